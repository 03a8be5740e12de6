/*
 * Checks the conversion between Gregorian and Persian dates, mostly by way of Julian day numbers.
 * ToPersian and ToGregorian wrap the two array-based calls, so the tests can compare whole dates.
 * Known dates come first, then round trips over two centuries that hold the Persian, Gregorian and
 * Julian day functions against each other. Weekday counts, daylight saving rules and formatted
 * time texts build on the same conversions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "qx_calendar.h"
#include "qx_string.h"

namespace {

struct Date {
  int y, m, d;
  bool operator==(const Date &o) const { return y == o.y && m == o.m && d == o.d; }
};
// Lets a failed comparison print the date as y-m-d instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Date &d) { return os << d.y << "-" << d.m << "-" << d.d; }

Date ToPersian(Date g) {
  int o[3];
  EXPECT_EQ(0, MiladiToShamsi(o, g.y, g.m, g.d));
  return {o[0], o[1], o[2]};
}
Date ToGregorian(Date p) {
  int o[3];
  EXPECT_EQ(0, ShamsiToMiladi(o, p.y, p.m, p.d));
  return {o[0], o[1], o[2]};
}

TEST(PersianCalendar, FixedPoints) {
  EXPECT_EQ((Date{1403, 1, 1}), ToPersian({2024, 3, 20}));
  EXPECT_EQ((Date{2024, 3, 20}), ToGregorian({1403, 1, 1}));
  EXPECT_EQ((Date{1402, 12, 29}), ToPersian({2024, 3, 19}));
  // The year starts on the day of the equinox if it falls before noon in Tehran, else on the next
  // day. In 2025 it came at 09:01 UT, 12:31 at UTC+3:30, so March 21 is the first day.
  EXPECT_EQ((Date{1404, 1, 1}), ToPersian({2025, 3, 21}));  // equinox after Tehran noon
  EXPECT_EQ((Date{1403, 12, 30}), ToPersian({2025, 3, 20}));
  EXPECT_EQ((Date{1379, 1, 1}), ToPersian({2000, 3, 20}));
  EXPECT_EQ((Date{1357, 11, 22}), ToPersian({1979, 2, 11}));
  EXPECT_EQ(1, leap_persian(1403));
  EXPECT_EQ(0, leap_persian(1402));
  EXPECT_EQ(30, GuiGetShamsiMaxDaysForMon(1403, 7));
  EXPECT_EQ(31, GuiGetShamsiMaxDaysForMon(1403, 6));
  EXPECT_EQ(30, GuiGetShamsiMaxDaysForMon(1403, 12));
  EXPECT_EQ(29, GuiGetShamsiMaxDaysForMon(1402, 12));
  // A Julian day begins at noon, so .8167 lies 0.3167 days after midnight, which is 07:36.
  EXPECT_NEAR(2451623.8167, equinox(2000, 0), 0.001);  // 2000-03-20 07:36 TT (07:35 UT)
  EXPECT_NEAR(2451716.6, equinox(2000, 1), 0.05);
  EXPECT_EQ(1, MiladiIsLeap(2000));
  EXPECT_EQ(0, MiladiIsLeap(1900));
  EXPECT_DOUBLE_EQ(2451544.5, gregorian_to_jd(2000, 1, 1));
}

TEST(PersianCalendar, ConversionEntryPoints) {
  int o[3];
  EXPECT_EQ(-103, conversionDate(3, 2024, 3, 20, o));
  EXPECT_EQ(-1, conversionDate(1, 2024, 3, 20, nullptr));
  ASSERT_EQ(0, conversionDate(1, 2024, 3, 20, o));
  EXPECT_EQ((Date{1403, 1, 1}), (Date{o[0], o[1], o[2]}));
  ASSERT_EQ(0, conversionDate(2, 1403, 1, 1, o));
  EXPECT_EQ((Date{2024, 3, 20}), (Date{o[0], o[1], o[2]}));
  EXPECT_EQ(-1, MiladiToShamsi(nullptr, 2024, 1, 1));
  // o still holds 2024 from the conversion above, so the 0 shows that the call wrote its result.
  jd_to_persian(o, NAN);  // no day to find: returns at once
  EXPECT_EQ(0, o[0]);

  struct tm tmv {};
  // These calls take the full year and a month from 1 to 12, unlike the C library, which counts
  // years from 1900 and months from 0. Do not pass such a struct on to mktime.
  tmv.tm_year = 2024;
  tmv.tm_mon = 3;
  tmv.tm_mday = 20;
  ASSERT_EQ(0, MiladiToShamsi_tm(&tmv));
  EXPECT_EQ(1403, tmv.tm_year);
  EXPECT_EQ(1, tmv.tm_mon);
  EXPECT_EQ(1, tmv.tm_mday);
  ASSERT_EQ(0, ShamsiToMiladi_tm(&tmv));
  EXPECT_EQ(2024, tmv.tm_year);
  EXPECT_EQ(3, tmv.tm_mon);
  EXPECT_EQ(20, tmv.tm_mday);
  EXPECT_EQ(-1, MiladiToShamsi_tm(nullptr));
  EXPECT_EQ(-1, ShamsiToMiladi_tm(nullptr));
}

// Every Persian month of 1279..1479 (Gregorian 1900..2100): its first and
// last day convert to Gregorian and back, its length is the rule's, and the
// day after its last is the next month's first.
TEST(PersianCalendar, RoundTripsOverTwoCenturies) {
  int yearsChecked = 0;
  for (int y = 1279; y <= 1479; ++y) {
    int leapDays = 0;
    for (int m = 1; m <= 12; ++m) {
      const int days = GuiGetShamsiMaxDaysForMon(y, m);
      // For month 12 this compares days with itself; that length is checked after the loop,
      // against leap_persian.
      ASSERT_EQ(m <= 6 ? 31 : (m <= 11 ? 30 : days), days);
      const Date first{y, m, 1}, last{y, m, days};
      const double jdFirst = persian_to_jd(y, m, 1), jdLast = persian_to_jd(y, m, days);
      ASSERT_EQ(days - 1, jdLast - jdFirst) << first;
      const Date gFirst = ToGregorian(first), gLast = ToGregorian(last);
      ASSERT_EQ(first, ToPersian(gFirst)) << gFirst;
      ASSERT_EQ(last, ToPersian(gLast)) << gLast;
      // Both calendars must give the same Julian day for the same date.
      ASSERT_DOUBLE_EQ(jdFirst, gregorian_to_jd(gFirst.y, gFirst.m, gFirst.d));
      const Date next = m == 12 ? Date{y + 1, 1, 1} : Date{y, m + 1, 1};
      int g[3];
      jd_to_gregorian(g, jdLast + 1);
      ASSERT_EQ(next, ToPersian({g[0], g[1], g[2]})) << last;
      if (m == 12) leapDays = days;
    }
    // Nowruz always falls on March 19..22 in these centuries.
    const Date nowruz = ToGregorian({y, 1, 1});
    EXPECT_EQ(3, nowruz.m) << y;
    EXPECT_TRUE(nowruz.d >= 19 && nowruz.d <= 22) << nowruz;
    EXPECT_EQ(leap_persian(y) ? 30 : 29, leapDays);
    ++yearsChecked;
  }
  // Guards against a loop that ends early: 1279 to 1479 inclusive is 201 years.
  EXPECT_EQ(201, yearsChecked);
}

TEST(PersianCalendar, GregorianDaysRoundTrip) {
  // A Gregorian day of every month 1900..2100 (different days per month).
  for (int y = 1900; y <= 2100; ++y)
    for (int m = 1; m <= 12; ++m) {
      // The day stays within 1 to 28, so it exists in each month; January 1900 gives 1 + 13303 %
      // 28 = 4.
      const Date g{y, m, 1 + (y * 7 + m * 3) % 28};
      int back[3];
      jd_to_gregorian(back, gregorian_to_jd(g.y, g.m, g.d));
      ASSERT_EQ(g, (Date{back[0], back[1], back[2]}));
      const Date p = ToPersian(g);
      ASSERT_EQ(g, ToGregorian(p)) << p;
    }
}

TEST(PersianCalendar, WeekdayCountsOfAMonth) {
  // A month of 29 + k days holds k + 1 weekdays five times, from its first.
  for (int y : {1402, 1403, 1404, 1410}) {
    for (int m = 1; m <= 12; ++m) {
      const int days = GuiGetShamsiMaxDaysForMon(y, m);
      // Weekday from the Julian day, with 0 for Sunday: 1403-01-01 is 2460389.5, and 2460391 mod 7
      // = 3, a Wednesday.
      const int first = static_cast<int>(std::fmod(std::floor(persian_to_jd(y, m, 1) + 1.5), 7));
      int fives = 0;
      for (int wd = 0; wd < 7; ++wd) {
        // Despite its name the call takes a Persian year and month here.
        int n = MiladiMonthNUM(y, m, wd);
        ASSERT_TRUE(n == 4 || n == 5);
        if (n == 5) {
          ++fives;
          // The weekdays that occur five times are the first days - 28 of the month: a 31-day
          // month starting on Wednesday has them on Wednesday, Thursday and Friday.
          EXPECT_LT((wd - first + 7) % 7, days - 28) << y << "-" << m << " weekday " << wd;
        }
      }
      EXPECT_EQ(days - 28, fives) << y << "-" << m;
    }
  }
}

TEST(PersianCalendar, DaylightRuleToGregorian) {
  int out[4];
  // First Sunday of Farvardin 1403 is 5 Farvardin = Sunday 2024-03-24.
  ASSERT_EQ(0, ShamsiToMiladi_DaylightSaving(1403, 1, 1, 7, out));
  EXPECT_EQ(2024, out[0]);
  EXPECT_EQ(3, out[1]);
  // The result is a rule too, not a day: March 24 is the fourth Sunday of March 2024, after the
  // 3rd, 10th and 17th.
  EXPECT_EQ(4, out[2]);
  EXPECT_EQ(7, out[3]);
  // Second Wednesday of Farvardin 1403: 8 Farvardin = Wednesday 2024-03-27.
  ASSERT_EQ(0, ShamsiToMiladi_DaylightSaving(1403, 1, 2, 3, out));
  EXPECT_EQ(3, out[1]);
  EXPECT_EQ(4, out[2]);
  EXPECT_EQ(3, out[3]);
  // A fifth week past the month's end falls back to its last such weekday.
  ASSERT_EQ(0, ShamsiToMiladi_DaylightSaving(1402, 12, 5, 1, out));
  // This month runs from 2024-02-20 to 03-19 and has four Mondays, so the last one, March 18, is
  // used.
  EXPECT_EQ(2024, out[0]);
  EXPECT_EQ(3, out[1]);
  EXPECT_EQ(1, out[3]);
  EXPECT_EQ(-1, ShamsiToMiladi_DaylightSaving(1403, 1, 1, 7, nullptr));
}

TEST(PersianCalendar, CalendarTimeText) {
  // The expected clock times are UTC. tzset makes the C library read the changed TZ, which then
  // stays set for the rest of the process.
  setenv("TZ", "UTC0", 1);
  tzset();
  char out[64];
  // 2024-03-20 12:34:56 UTC
  EXPECT_STREQ("1403-01-01 12:34:56", CalTimeToString("Y-M-D H:I:S", out, 1710938096));
  EXPECT_STREQ("2024-03-20 12:34:56", TimeToString("Y-M-D H:I:S", out, 1710938096));
}

}  // namespace
