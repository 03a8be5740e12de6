// Persian (Shamsi) calendar in its astronomical form and the solar
// astronomy it needs (Meeus, Astronomical Algorithms).
#include <cmath>
#include <cstring>

#include "qx_calendar.h"
#include "qx_log.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kJ2000 = 2451545.0;
// Time units for the series below, in days. The polynomials take their time argument in centuries
// or millennia from J2000, so a coefficient only makes sense together with the unit its function
// divides by.
constexpr double kJulianCentury = 36525.0;
constexpr double kJulianMillennium = kJulianCentury * 10;
// Julian day of the midnight that begins 1 January of year 1. Julian days start at noon, so
// midnights end in .5; gregorian_to_jd(1, 1, 1) returns exactly this number.
constexpr double kGregorianEpoch = 1721425.5;
// Zero point for numbering Persian years. persiana_year divides the distance from here by
// kTropicalYear and rounds, and persiana_to_jd runs the same relation backwards for its first
// guess, so the two constants belong together.
constexpr double kPersianEpoch = 1948320.5;
constexpr double kTropicalYear = 365.24219878;
constexpr double kTehranOffset = 0.14583333333333334;  // 52.5 degrees east, in days
constexpr double kArcsecToRad = 4.84813681109536e-6;

// Laskar's terms of the mean obliquity, arc-seconds.
constexpr double kObliquityTerms[10] = {-4680.93, -1.55, 1999.25, -51.38, -249.67,
                                        -39.05,   7.12,  27.87,   5.79,   2.45};

// Nutation: multiples of D, M, M', F, Omega and the coefficients of
// longitude and obliquity (0.0001 arc-seconds, with their T terms).
constexpr signed char kNutArgs[63][5] = {
    {0, 0, 0, 0, 1},   {-2, 0, 0, 2, 2}, {0, 0, 0, 2, 2},   {0, 0, 0, 0, 2},   {0, 1, 0, 0, 0},
    {0, 0, 1, 0, 0},   {-2, 1, 0, 2, 2}, {0, 0, 0, 2, 1},   {0, 0, 1, 2, 2},   {-2, -1, 0, 2, 2},
    {-2, 0, 1, 0, 0},  {-2, 0, 0, 2, 1}, {0, 0, -1, 2, 2},  {2, 0, 0, 0, 0},   {0, 0, 1, 0, 1},
    {2, 0, -1, 2, 2},  {0, 0, -1, 0, 1}, {0, 0, 1, 2, 1},   {-2, 0, 2, 0, 0},  {0, 0, -2, 2, 1},
    {2, 0, 0, 2, 2},   {0, 0, 2, 2, 2},  {0, 0, 2, 0, 0},   {-2, 0, 1, 2, 2},  {0, 0, 0, 2, 0},
    {-2, 0, 0, 2, 0},  {0, 0, -1, 2, 1}, {0, 2, 0, 0, 0},   {2, 0, -1, 0, 1},  {-2, 2, 0, 2, 2},
    {0, 1, 0, 0, 1},   {-2, 0, 1, 0, 1}, {0, -1, 0, 0, 1},  {0, 0, 2, -2, 0},  {2, 0, -1, 2, 1},
    {2, 0, 1, 2, 2},   {0, 1, 0, 2, 2},  {-2, 1, 1, 0, 0},  {0, -1, 0, 2, 2},  {2, 0, 0, 2, 1},
    {2, 0, 1, 0, 0},   {-2, 0, 2, 2, 2}, {-2, 0, 1, 2, 1},  {2, 0, -2, 0, 1},  {2, 0, 0, 0, 1},
    {0, -1, 1, 0, 0},  {-2, -1, 0, 2, 1}, {-2, 0, 0, 0, 1}, {0, 0, 2, 2, 1},   {-2, 0, 2, 0, 1},
    {-2, 1, 0, 2, 1},  {0, 0, 1, -2, 0}, {-1, 0, 1, 0, 0},  {-2, 1, 0, 0, 0},  {1, 0, 0, 0, 0},
    {0, 0, 1, 2, 0},   {-1, -1, 1, 0, 0}, {0, 1, 1, 0, 0},  {0, -1, 1, 2, 2},  {2, -1, -1, 2, 2},
    {0, 0, -2, 2, 2},  {0, 0, 3, 2, 2},  {2, -1, 0, 2, 2}};
// Row i goes with row i of kNutArgs, so the two tables must keep the same order. Columns 0 and 1
// are the sine coefficient for longitude and its change per century, columns 2 and 3 the cosine
// coefficient for obliquity and its change per century.
constexpr double kNutCoeff[63][4] = {
    {-171996, -174.2, 92025, 8.9}, {-13187, -1.6, 5736, -3.1}, {-2274, -0.2, 977, -0.5},
    {2062, 0.2, -895, 0.5},       {1426, -3.4, 54, -0.1},     {712, 0.1, -7, 0},
    {-517, 1.2, 224, -0.6},       {-386, -0.4, 200, 0},       {-301, 0, 129, -0.1},
    {217, -0.5, -95, 0.3},        {-158, 0, 0, 0},            {129, 0.1, -70, 0},
    {123, 0, -53, 0},             {63, 0, 0, 0},              {63, 0.1, -33, 0},
    {-59, 0, 26, 0},              {-58, -0.1, 32, 0},         {-51, 0, 27, 0},
    {48, 0, 0, 0},                {46, 0, -24, 0},            {-38, 0, 16, 0},
    {-31, 0, 13, 0},              {29, 0, 0, 0},              {29, 0, -12, 0},
    {26, 0, 0, 0},                {-22, 0, 0, 0},             {21, 0, -10, 0},
    {17, -0.1, 0, 0},             {16, 0, -8, 0},             {-16, 0.1, 7, 0},
    {-15, 0, 9, 0},               {-13, 0, 7, 0},             {-12, 0, 6, 0},
    {11, 0, 0, 0},                {-10, 0, 5, 0},             {-8, 0, 3, 0},
    {7, 0, -3, 0},                {-7, 0, 0, 0},              {-7, 0, 3, 0},
    {-7, 0, 3, 0},                {6, 0, 0, 0},               {6, 0, -3, 0},
    {6, 0, -3, 0},                {-6, 0, 3, 0},              {-6, 0, 3, 0},
    {5, 0, 0, 0},                 {-5, 0, 3, 0},              {-5, 0, 3, 0},
    {-5, 0, 3, 0},                {4, 0, 0, 0},               {4, 0, 0, 0},
    {4, 0, 0, 0},                 {-4, 0, 0, 0},              {-4, 0, 0, 0},
    {-4, 0, 0, 0},                {3, 0, 0, 0},               {-3, 0, 0, 0},
    {-3, 0, 0, 0},                {-3, 0, 0, 0},              {-3, 0, 0, 0},
    {-3, 0, 0, 0},                {-3, 0, 0, 0},              {-3, 0, 0, 0}};

// Observed Delta T (seconds) every two years from 1620; the last two values
// are those of 2000 and 2002.
constexpr double kDeltaT[] = {
    121,  112,  103,  95,   88,   82,   77,   72,   68,   63,   60,   56,   53,   51,   48,   46,
    44,   42,   40,   38,   35,   33,   31,   29,   26,   24,   22,   20,   18,   16,   14,   12,
    11,   10,   9,    8,    7,    7,    7,    7,    7,    7,    8,    8,    9,    9,    9,    9,
    9,    10,   10,   10,   10,   10,   10,   10,   10,   11,   11,   11,   11,   11,   12,   12,
    12,   12,   13,   13,   13,   14,   14,   14,   14,   15,   15,   15,   15,   15,   16,   16,
    16,   16,   16,   16,   16,   16,   15,   15,   14,   13,   13.1, 12.5, 12.2, 12,   12,   12,
    12,   12,   12,   11.9, 11.6, 11,   10.2, 9.2,  8.2,  7.1,  6.2,  5.6,  5.4,  5.3,  5.4,  5.6,
    5.9,  6.2,  6.5,  6.8,  7.1,  7.3,  7.5,  7.6,  7.7,  7.3,  6.2,  5.2,  2.7,  1.4,  -1.2, -2.8,
    -3.8, -4.8, -5.5, -5.3, -5.6, -5.7, -5.9, -6,   -6.3, -6.5, -6.2, -4.7, -2.8, -0.1, 2.6,  5.3,
    7.7,  10.4, 13.3, 16,   18.2, 20.2, 21.1, 22.4, 23.5, 23.8, 24.3, 24,   23.9, 23.9, 23.7, 24,
    24.3, 25.3, 26.2, 27.3, 28.2, 29.1, 30,   30.7, 31.4, 32.2, 33.1, 34,   35,   36.5, 38.3, 40.2,
    42.2, 44.5, 46.5, 48.5, 50.5, 52.2, 53.8, 54.9, 55.8, 56.9, 58.3, 60,   61.6, 63,   65,   66.6};
// deltat reads entry i + 1 as well as entry i. For the year 2000 i is 190, so entry 191, the value
// of 2002, must exist even though its weight is then zero.
static_assert(sizeof kDeltaT / sizeof kDeltaT[0] == 192, "1620 to 2002 in steps of two years");

// Mean equinoxes and solstices: polynomials in Y before 1000 and after.
constexpr double kJde0Before1000[4][5] = {
    {1721139.29189, 365242.13740, 0.06134, 0.00111, -0.00071},
    {1721233.25401, 365241.72562, -0.05323, 0.00907, 0.00025},
    {1721325.70455, 365242.49558, -0.11677, -0.00297, 0.00074},
    {1721414.39987, 365242.88257, -0.00769, -0.00933, -0.00006}};
// Rows in both tables follow the `which` argument of equinox: March equinox, June solstice,
// September equinox, December solstice.
constexpr double kJde0After1000[4][5] = {
    {2451623.80984, 365242.37404, 0.05169, -0.00411, -0.00057},
    {2451716.56767, 365241.62603, 0.00325, 0.00888, -0.00030},
    {2451810.21715, 365242.01767, -0.11575, 0.00337, 0.00078},
    {2451900.05952, 365242.74049, -0.06223, -0.00823, 0.00032}};
// Periodic terms {A, B, C}: A cos(B + C T).
constexpr double kEquinoxTerms[24][3] = {
    {485, 324.96, 1934.136},  {203, 337.23, 32964.467}, {199, 342.08, 20.186},
    {182, 27.85, 445267.112}, {156, 73.14, 45036.886},  {136, 171.52, 22518.443},
    {77, 222.54, 65928.934},  {74, 296.72, 3034.906},   {70, 243.58, 9037.513},
    {58, 119.81, 33718.147},  {52, 297.17, 150.678},    {50, 21.02, 2281.226},
    {45, 247.54, 29929.562},  {44, 325.15, 31555.956},  {29, 60.93, 4443.417},
    {18, 155.12, 67555.328},  {17, 288.79, 4562.452},   {16, 198.04, 62894.029},
    {14, 199.76, 31436.921},  {12, 95.39, 14577.848},   {12, 287.11, 31931.756},
    {12, 320.81, 34777.259},  {9, 227.73, 1222.114},    {8, 15.45, 16859.074}};

// Persian month lengths: 31 days for months 1..6, 30 for 7..11, 29 or 30
// for the last.
constexpr int kPersianMonthDays[12] = {31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30, 29};

// Weekday of a Julian day, 0 = Sunday.
int WeekdayOf(double jd) { return static_cast<int>(mod(std::floor(jd + 1.5), 7)); }

// Days in a Persian month, or 0 when the month is outside 1..12. Callers use the 0 as their sign
// of a bad month. Only month 12 needs the leap test, which is costly because it searches for two
// equinoxes.
int PersianMonthDays(int year, int month) {
  if (month < 1 || month > 12) return 0;
  if (month == 12 && leap_persian(year)) return 30;
  return kPersianMonthDays[month - 1];
}

}  // namespace

double astor(double a) { return a * kArcsecToRad; }
double dtr(double a) { return a * kPi / 180.0; }
double rtd(double a) { return a * 180.0 / kPi; }
// Brings an angle into 0 up to, but not including, 360. Rounding down instead of toward zero makes
// negative angles come out right: -30 gives floor(-0.083) = -1 and so 330.
double fixangle(double a) { return a - 360.0 * std::floor(a / 360.0); }
double fixangr(double a) { return a - 2 * kPi * std::floor(a / (2 * kPi)); }
double dsin(double a) { return std::sin(dtr(a)); }
double dcos(double a) { return std::cos(dtr(a)); }
// Remainder that takes the sign of b, unlike fmod and the % operator: mod(-1, 7) is 6. The weekday
// and calendar cycle sums rely on this for days before their epoch.
double mod(double a, double b) { return a - b * std::floor(a / b); }
// Remainder counted from 1 to b instead of from 0: amod(7, 7) is 7 and amod(8, 7) is 1.
double amod(double a, double b) { return mod(a - 1, b) + 1; }

// Mean obliquity of the ecliptic in degrees, without nutation; callers that need the true value
// add the correction themselves.
double obliqeq(double jd) {
  // The unit of u is 10000 Julian years, as the coefficients require.
  const double u = (jd - kJ2000) / (kJulianCentury * 100);
  double eps = 23 + 26 / 60.0 + 21.448 / 3600.0;
  // The series only holds within 10000 years of J2000. Further away its high powers would run off,
  // so the constant J2000 value of about 23.4393 degrees is returned instead.
  if (std::fabs(u) < 1.0) {
    double v = u;
    for (double term : kObliquityTerms) {
      eps += term / 3600.0 * v;
      v *= u;
    }
  }
  return eps;
}

// Nutation in longitude and in obliquity, both in degrees. Either pointer may be null when the
// caller wants just the other value.
void nutation(double *dPsi, double *dEps, double jd) {
  const double t = (jd - kJ2000) / kJulianCentury;
  const double t2 = t * t, t3 = t2 * t;
  double ta[5] = {
      dtr(297.850363 + 445267.11148 * t - 0.0019142 * t2 + t3 / 189474.0),  // D
      dtr(357.52772 + 35999.05034 * t - 0.0001603 * t2 - t3 / 300000.0),   // M
      dtr(134.96298 + 477198.867398 * t + 0.0086972 * t2 + t3 / 56250.0),  // M'
      dtr(93.27191 + 483202.017538 * t - 0.0036825 * t2 + t3 / 327270.0),  // F
      dtr(125.04452 - 1934.136261 * t + 0.0020708 * t2 + t3 / 450000.0)};  // Omega
  // The arguments grow to thousands of radians (F turns 483202 degrees a century), so they are
  // reduced to one turn before being multiplied and summed.
  for (double &a : ta) a = fixangr(a);
  double dp = 0, de = 0;
  for (int i = 0; i < 63; ++i) {
    double ang = 0;
    for (int j = 0; j < 5; ++j) ang += kNutArgs[i][j] * ta[j];
    dp += (kNutCoeff[i][0] + kNutCoeff[i][1] * t) * std::sin(ang);
    de += (kNutCoeff[i][2] + kNutCoeff[i][3] * t) * std::cos(ang);
  }
  // The table unit is 0.0001 arc-seconds, hence 3600 * 10000 to reach degrees. The leading term,
  // -171996, amounts to -17.2 arc-seconds or about -0.0048 degrees.
  if (dPsi) *dPsi = dp / (3600.0 * 10000.0);
  if (dEps) *dEps = de / (3600.0 * 10000.0);
}

// Turns ecliptic longitude and latitude in degrees into right ascension (0 to 360) and declination
// (-90 to 90), using the mean obliquity of the date. Either output may be null.
void ecliptoeq(double *ra, double *dec, double jd, double lon, double lat) {
  const double eps = dtr(obliqeq(jd));
  const double l = dtr(lon), b = dtr(lat);
  if (ra)
    *ra = fixangle(rtd(std::atan2(std::cos(eps) * std::sin(l) - std::tan(b) * std::sin(eps), std::cos(l))));
  if (dec) *dec = rtd(std::asin(std::sin(eps) * std::sin(b) + std::cos(eps) * std::cos(b) * std::sin(l)));
}

// Difference between dynamical and universal time, in seconds. From 1620 to 2000 it interpolates
// the table: 1621 gives position 0.5, halfway between 121 and 112, so 116.5. Other years use
// polynomials in centuries from 2000.
double deltat(double year) {
  if (year >= 1620 && year <= 2000) {
    const double pos = (year - 1620) / 2;
    const int i = static_cast<int>(std::floor(pos));
    const double f = pos - i;
    return kDeltaT[i] + (kDeltaT[i + 1] - kDeltaT[i]) * f;
  }
  const double t = (year - 2000) / 100;
  if (year < 948) return 2177 + 497 * t + 44.1 * t * t;
  double dt = 102 + 102 * t + 25.3 * t * t;
  // Pulls the polynomial down for this century, with the correction fading to zero at 2100. For
  // 2010 the polynomial gives 112.45 and the correction is -33.3, leaving about 79.2 seconds.
  if (year > 2000 && year < 2100) dt += 0.37 * (year - 2100);
  return dt;
}

// Position of the sun at a dynamical-time Julian day; angles in degrees, distance in astronomical
// units. The slot numbers are part of the interface: equationOfTime reads the apparent right
// ascension from out[10], so the order must not change.
void sunpos(double out[12], double jd) {
  if (out == nullptr) return;
  const double t = (jd - kJ2000) / kJulianCentury, t2 = t * t;
  const double l0 = fixangle(280.46646 + 36000.76983 * t + 0.0003032 * t2);
  const double m = fixangle(357.52911 + 35999.05029 * t - 0.0001537 * t2);
  const double e = 0.016708634 - 0.000042037 * t - 0.0000001267 * t2;
  const double c = (1.914602 - 0.004817 * t - 0.000014 * t2) * dsin(m) +
                   (0.019993 - 0.000101 * t) * dsin(2 * m) + 0.000289 * dsin(3 * m);
  const double sunLong = l0 + c, sunAnomaly = m + c;
  const double sunR = 1.000001018 * (1 - e * e) / (1 + e * dcos(sunAnomaly));
  const double omega = 125.04 - 1934.136 * t;
  // Apparent longitude: the true longitude less a fixed amount for aberration and a small term for
  // nutation. The matching obliquity correction is in eps, so slots 10 and 11 use lambda with eps
  // while slots 8 and 9 use sunLong with eps0.
  const double lambda = sunLong - 0.00569 - 0.00478 * dsin(omega);
  const double eps0 = obliqeq(jd);
  const double eps = eps0 + 0.00256 * dcos(omega);
  out[0] = l0;
  out[1] = m;
  out[2] = e;
  out[3] = c;
  out[4] = sunLong;
  out[5] = sunAnomaly;
  out[6] = sunR;
  out[7] = lambda;
  // atan2 keeps the quadrant that a plain arctangent of the quotient would lose; fixangle then
  // moves its -180..180 result to 0..360.
  out[8] = fixangle(rtd(std::atan2(dcos(eps0) * dsin(sunLong), dcos(sunLong))));
  out[9] = rtd(std::asin(dsin(eps0) * dsin(sunLong)));
  out[10] = fixangle(rtd(std::atan2(dcos(eps) * dsin(lambda), dcos(lambda))));
  out[11] = rtd(std::asin(dsin(eps) * dsin(lambda)));
}

double equationOfTime(double jd) {
  // This longitude series runs in millennia, unlike the one in sunpos, which runs in centuries;
  // the coefficients are not interchangeable.
  const double tau = (jd - kJ2000) / kJulianMillennium;
  const double tau2 = tau * tau, tau3 = tau2 * tau, tau4 = tau3 * tau, tau5 = tau4 * tau;
  const double l0 = fixangle(280.4664567 + 360007.6982779 * tau + 0.03032028 * tau2 + tau3 / 49931 -
                             tau4 / 15300 - tau5 / 2000000);
  double sun[12];
  sunpos(sun, jd);
  double dPsi, dEps;
  nutation(&dPsi, &dEps, jd);
  const double epsilon = obliqeq(jd) + dEps;
  double e = l0 - 0.0057183 - sun[10] + dPsi * dcos(epsilon);
  e -= 20.0 * std::floor(e / 20.0);
  return e / (24 * 60);
}

// Julian day, in dynamical time, of an equinox or solstice of a Gregorian year. A `which` outside
// 0..3 is taken as 0, the March equinox.
double equinox(int year, int which) {
  if (which < 0 || which > 3) which = 0;
  const double(*tab)[5] = year < 1000 ? kJde0Before1000 : kJde0After1000;
  // Each table has its own origin: the early one counts millennia from year 0, the later one from
  // 2000, so 2024 gives 0.024. The table and y must be chosen by the same test.
  const double y = year < 1000 ? year / 1000.0 : (year - 2000) / 1000.0;
  const double *c = tab[which];
  const double jde0 = c[0] + c[1] * y + c[2] * y * y + c[3] * y * y * y + c[4] * y * y * y * y;
  const double t = (jde0 - kJ2000) / kJulianCentury;
  const double w = 35999.373 * t - 2.47;
  const double dl = 1 + 0.0334 * dcos(w) + 0.0007 * dcos(2 * w);
  double s = 0;
  for (const auto &term : kEquinoxTerms) s += term[0] * dcos(term[1] + term[2] * t);
  // The periodic terms are in units of 0.00001 day; the largest, 485, shifts the moment by about
  // seven minutes.
  return jde0 + 0.00001 * s / dl;
}

int leap_gregorian(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int MiladiIsLeap(int year) { return leap_gregorian(year); }

// Julian day of the midnight beginning a Gregorian date. The year is held as a double so that the
// divisions are rounded down, which also keeps years before 1 right. For 1 March 2024 the parts
// are 1721424.5 + 738395 + 505 - 20 + 5 + 61 = 2460370.5.
double gregorian_to_jd(int year, int month, int day) {
  const double y1 = year - 1;
  // The month formula counts February as 30 days, so from March on one day is taken back in a leap
  // year and two in a common year.
  const double c = month <= 2 ? 0 : (leap_gregorian(year) ? -1 : -2);
  return kGregorianEpoch - 1 + 365 * y1 + std::floor(y1 / 4) - std::floor(y1 / 100) + std::floor(y1 / 400) +
         std::floor((367.0 * month - 362) / 12 + c + day);
}

// Inverse of gregorian_to_jd for a day at any hour: the value is first moved back to its midnight.
// An infinite or NaN input gives 0, 0, 0. The year comes from peeling off cycles of 400, 100, 4
// and 1 years.
void jd_to_gregorian(int out[3], double jd) {
  if (out == nullptr) return;
  if (!std::isfinite(jd)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const double wjd = std::floor(jd - 0.5) + 0.5;
  const double depoch = wjd - kGregorianEpoch;
  const double quadricent = std::floor(depoch / 146097);
  const double dqc = mod(depoch, 146097);
  const double cent = std::floor(dqc / 36524);
  const double dcent = mod(dqc, 36524);
  const double quad = std::floor(dcent / 1461);
  const double dquad = mod(dcent, 1461);
  const double yindex = std::floor(dquad / 365);
  int year = static_cast<int>(quadricent * 400 + cent * 100 + quad * 4 + yindex);
  // A quotient of 4 occurs only on the last day of a 400-year or 4-year cycle, where the sum
  // already names the right year. For 31 December 2000 cent is 4 and the sum is 1600 + 400 = 2000;
  // adding one would give 2001.
  if (!(cent == 4 || yindex == 4)) ++year;
  const double yearday = wjd - gregorian_to_jd(year, 1, 1);
  // Puts back the days that February lacks against 30, so the month formula can be inverted. On 1
  // March 2024 yearday is 60 and the adjustment 1, giving (61 * 12 + 373) / 367 = 3.01, month 3.
  const double leapadj = wjd < gregorian_to_jd(year, 3, 1) ? 0 : (leap_gregorian(year) ? 1 : 2);
  const int month = static_cast<int>(std::floor(((yearday + leapadj) * 12 + 373) / 367));
  out[0] = year;
  out[1] = month;
  out[2] = static_cast<int>(wjd - gregorian_to_jd(year, month, 1)) + 1;
}

// Moment of the March equinox on Tehran's meridian. Delta T comes in seconds and is divided down
// to days to leave dynamical time; the equation of time and the longitude offset are then added.
double tehran_equinox(int year) {
  const double jde = equinox(year, 0);
  const double jd = jde - deltat(year) / (24 * 60 * 60);
  return jd + equationOfTime(jde) + kTehranOffset;
}

// Rounding down a Julian day goes back to the last noon, which applies the noon rule of the
// calendar: an equinox between one noon and the next gives the same number N, and the new year's
// first day begins at the following midnight, N + 0.5. For 1403 N is 2460389, so the day is 20
// March 2024.
double tehran_equinox_jd(int year) { return std::floor(tehran_equinox(year)); }

// Finds the Persian year holding jd, meaning the last Tehran equinox not after it, and reports the
// year number and that equinox's whole Julian day. Either output may be null.
void persiana_year(int *year, double *equinoxJd, double jd) {
  if (!std::isfinite(jd)) {  // no year to find: never loop on it
    if (year) *year = 0;
    if (equinoxJd) *equinoxJd = 0;
    return;
  }
  int g[3];
  jd_to_gregorian(g, jd);
  // Starting two Gregorian years back puts the first equinox before jd, since the Persian year
  // begins in March. In January 2024 the search starts at 2022 and steps once, to the equinox of
  // 2023.
  int guess = g[0] - 2;
  double e = tehran_equinox_jd(guess);
  while (e > jd) e = tehran_equinox_jd(--guess);
  for (;;) {
    const double next = tehran_equinox_jd(guess + 1);
    if (e <= jd && jd < next) break;
    e = next;
    ++guess;
  }
  // Rounding absorbs the small drift between true equinoxes and the mean year. For equinox 2460389
  // the quotient is close to 1402, so the year is 1403.
  if (year) *year = static_cast<int>(std::lround((e - kPersianEpoch) / kTropicalYear)) + 1;
  if (equinoxJd) *equinoxJd = e;
}

// Julian day of a Persian date, counted from the whole-number equinox day. A whole `day` therefore
// gives a whole number, the noon before that date; add half a day for its midnight, as
// persian_to_jd does. Month and day are not range-checked.
double persiana_to_jd(int year, int month, double day) {
  double guess = (kPersianEpoch - 1) + kTropicalYear * ((year - 1) - 1);
  int y = year - 1;
  double first = 0;
  // y starts one below the target so that the loop runs at least once and sets `first`. Each pass
  // aims about two days beyond the next equinox, which moves y on by one year without the risk of
  // landing just short.
  while (y < year) {
    persiana_year(&y, &first, guess);
    guess = first + kTropicalYear + 2;
  }
  // Days before the month: 31 each up to month 7, then 30 each plus the 6 extra days of the first
  // half. Both forms give 186 at month 7; month 8 gives 7 * 30 + 6 = 216.
  return first + (month <= 7 ? (month - 1) * 31 : (month - 1) * 30 + 6) + (day - 1);
}

void jd_to_persiana(int out[3], double jd) {
  if (out == nullptr) return;
  if (!std::isfinite(jd)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // Expects a midnight, as gregorian_to_jd returns, and leaves it unchanged. A time after noon
  // would be pushed on to the next midnight and so to the next date.
  jd = std::floor(jd) + 0.5;
  int year;
  persiana_year(&year, nullptr, jd);
  const double yday = std::floor(jd) - persiana_to_jd(year, 1, 1) + 1;
  // The first six months cover days 1 to 186. Rounding up keeps last days in their month: day 186
  // gives 186 / 31 = 6, and day 187 gives 181 / 30 rounded up, 7.
  const int month = static_cast<int>(yday <= 186 ? std::ceil(yday / 31) : std::ceil((yday - 6) / 30));
  out[0] = year;
  out[1] = month;
  out[2] = static_cast<int>(std::floor(jd) - persiana_to_jd(year, month, 1)) + 1;
}

// The half day moves the result from noon to the midnight that begins the date, matching
// gregorian_to_jd: 1403-1-1 gives 2460389.5.
double persian_to_jd(int year, int month, int day) { return persiana_to_jd(year, month, day + 0.5); }
void jd_to_persian(int out[3], double jd) { jd_to_persiana(out, jd); }

// A year is leap when its first day and the next year's lie 366 days apart. There is no fixed
// cycle; both new years are computed from their equinoxes.
int leap_persiana(int year) { return persiana_to_jd(year + 1, 1, 1) - persiana_to_jd(year, 1, 1) > 365; }
int leap_persian(int year) { return leap_persiana(year); }

int GuiGetShamsiMaxDaysForMon(int year, int month) { return PersianMonthDays(year, month); }

int MiladiToShamsi(int out[3], int year, int month, int day) {
  if (out == nullptr) return -1;
  jd_to_persian(out, gregorian_to_jd(year, month, day));
  return 0;
}

int ShamsiToMiladi(int out[3], int year, int month, int day) {
  if (out == nullptr) return -1;
  double jd;
  if (month < 0) {
    jd = persian_to_jd(year, month + 1, day) - (leap_persian(year - 1) ? 30 : 29);
  } else {
    jd = persian_to_jd(year, month, day);
  }
  jd_to_gregorian(out, jd);
  return 0;
}

// Picks the direction: 1 is Gregorian to Persian, 2 is Persian to Gregorian. A null `out` gives -1
// before the kind is looked at; an unknown kind gives -103 and leaves `out` untouched.
int conversionDate(int kind, int year, int month, int day, int out[3]) {
  if (out == nullptr) return -1;
  switch (kind) {
    case 1:
      return MiladiToShamsi(out, year, month, day);
    case 2:
      ShamsiToMiladi(out, year, month, day);
      return out[0] == -9999 ? -1 : 0;
    default:
      return -103;
  }
}

// Converts in place. tm_year must hold the full year and tm_mon a month from 1, not the C
// library's years since 1900 and months from 0. The weekday, day of year and time fields are left
// as they were.
int MiladiToShamsi_tm(struct tm *tmv) {
  if (tmv == nullptr) return -1;
  int d[3];
  MiladiToShamsi(d, tmv->tm_year, tmv->tm_mon, tmv->tm_mday);
  tmv->tm_year = d[0];
  tmv->tm_mon = d[1];
  tmv->tm_mday = d[2];
  return 0;
}

int ShamsiToMiladi_tm(struct tm *tmv) {
  if (tmv == nullptr) return -1;
  int d[3];
  ShamsiToMiladi(d, tmv->tm_year, tmv->tm_mon, tmv->tm_mday);
  tmv->tm_year = d[0];
  tmv->tm_mon = d[1];
  tmv->tm_mday = d[2];
  return 0;
}

// Translates a rule such as "second Friday of a Persian month" into the Gregorian year, month,
// week and weekday of the same day. Weekdays in the result run from 1 to 7 with Sunday as 7.
// Returns -1 for a null `out`, else 0.
int ShamsiToMiladi_DaylightSaving(int year, int month, int week, int weekday, int out[4]) {
  if (out == nullptr) return -1;
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, "%s %d in year=%d, mon=%d, week=%d, wday=%d",
                   __func__, __LINE__, year, month, week, weekday);
  int first = WeekdayOf(persian_to_jd(year, month, 1));
  if (first == 0) first = 7;
  // The double remainder keeps the step to the first matching weekday within 0..6. If the month
  // starts on weekday 3, the second weekday 5 is 1 + 2 + 7 = day 10; for weekday 1 the step is 5,
  // not -2.
  int day = 1 + ((weekday - first) % 7 + 7) % 7 + 7 * (week - 1);
  // A bad month gives 0 here, and the loop below is then skipped; without that test it would drive
  // the day down to zero or less. In a 30-day month a fifth occurrence on day 31 falls back to day
  // 24.
  const int days = PersianMonthDays(year, month);
  while (days > 0 && day > days) day -= 7;  // past the month: its last such weekday
  int g[3];
  ShamsiToMiladi(g, year, month, day);
  const int gFirst = WeekdayOf(gregorian_to_jd(g[0], g[1], 1));
  // Weekday from that of the first of the month. March 2024 starts on a Friday (5), so the 20th
  // gives (20 + 5 - 1) % 7 = 3, a Wednesday.
  int gWeekday = (g[2] + gFirst - 1) % 7;
  if (gWeekday == 0) gWeekday = 7;
  out[0] = g[0];
  out[1] = g[1];
  out[2] = (g[2] - 1) / 7 + 1;
  out[3] = gWeekday;
  if (qx_GetLogmanEnable()) {
    qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, "%s %d shamsi %d-%d-%d miladi %d-%d-%d", __func__,
                   __LINE__, year, month, day, g[0], g[1], g[2]);
    qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, "%s %d out year=%d, mon=%d, week=%d, wday=%d",
                   __func__, __LINE__, out[0], out[1], out[2], out[3]);
  }
  return 0;
}

// How often a weekday occurs in a Persian month, 4 or 5. Sunday must be passed as 0 here, since 7
// would match nothing. A month outside 1..12 also gives 4.
int MiladiMonthNUM(int year, int month, int weekday) {
  const int days = PersianMonthDays(year, month);
  if (days == 0) return 4;
  const int f = WeekdayOf(persian_to_jd(year, month, 1));
  // A month of 29 + k days holds k + 1 weekdays five times, from its first.
  if (weekday == f) return 5;
  // The remainder wraps the week: a 31-day month starting on Friday (5) has five each of 5, 6 and
  // 0.
  if (days >= 30 && weekday == (f + 1) % 7) return 5;
  if (days >= 31 && weekday == (f + 2) % 7) return 5;
  return 4;
}
