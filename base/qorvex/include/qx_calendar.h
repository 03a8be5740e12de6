/* Persian (Shamsi) calendar of libqorvex, astronomical form: a year begins
 * on the day of the March equinox as seen at Tehran in apparent solar time.
 * Conversions go through Julian days (day boundary at noon); astronomy is in
 * degrees and double precision (Meeus, Astronomical Algorithms). Date
 * triples are {year, month 1..12, day}. */
#ifndef QX_CALENDAR_H
#define QX_CALENDAR_H

#include <time.h>

#include "qx_export.h"

QX_BEGIN_DECLS

/* Angles and small functions. */
QX_API double astor(double a); /* arc-seconds to radians */
QX_API double dtr(double a);
QX_API double rtd(double a);
QX_API double fixangle(double a); /* [0, 360) */
QX_API double fixangr(double a);  /* [0, 2 pi) */
QX_API double dsin(double a);
QX_API double dcos(double a);
QX_API double mod(double a, double b);  /* a - b * floor(a / b) */
QX_API double amod(double a, double b); /* 1..b */

/* Astronomy. */
QX_API double obliqeq(double jd);
QX_API void nutation(double *dPsi, double *dEps, double jd);
QX_API void ecliptoeq(double *ra, double *dec, double jd, double lon, double lat);
QX_API double deltat(double year);
/* out[12]: mean longitude, mean anomaly, eccentricity, equation of centre,
 * true longitude, true anomaly, radius vector, apparent longitude, right
 * ascension, declination, apparent right ascension, apparent declination. */
QX_API void sunpos(double out[12], double jd);
QX_API double equationOfTime(double jd);
/* which: 0 March equinox, 1 June solstice, 2 September equinox, 3 December
 * solstice. */
QX_API double equinox(int year, int which);

/* Calendars. */
QX_API int leap_gregorian(int year);
QX_API int MiladiIsLeap(int year);
QX_API double gregorian_to_jd(int year, int month, int day);
QX_API void jd_to_gregorian(int out[3], double jd);
QX_API double tehran_equinox(int year);
QX_API double tehran_equinox_jd(int year);
QX_API void persiana_year(int *year, double *equinoxJd, double jd);
QX_API double persiana_to_jd(int year, int month, double day);
QX_API void jd_to_persiana(int out[3], double jd);
QX_API double persian_to_jd(int year, int month, int day);
QX_API void jd_to_persian(int out[3], double jd);
QX_API int leap_persiana(int year);
QX_API int leap_persian(int year);
QX_API int GuiGetShamsiMaxDaysForMon(int year, int month);
/* 0, or -1 for a NULL out. */
QX_API int MiladiToShamsi(int out[3], int year, int month, int day);
QX_API int ShamsiToMiladi(int out[3], int year, int month, int day);
/* kind 1 Gregorian to Persian, 2 Persian to Gregorian: 0, -1 for a NULL out,
 * -103 for another kind. */
QX_API int conversionDate(int kind, int year, int month, int day, int out[3]);
/* tm_year, tm_mon and tm_mday taken as full year, month 1..12 and day. */
QX_API int MiladiToShamsi_tm(struct tm *tmv);
QX_API int ShamsiToMiladi_tm(struct tm *tmv);

/* A rule on the Persian calendar (the week-th weekday of a month; weekday
 * 1..7, 7 = Sunday) as a Gregorian rule out = {year, month, week, weekday}. */
QX_API int ShamsiToMiladi_DaylightSaving(int year, int month, int week, int weekday, int out[4]);
/* How many times a weekday (0 = Sunday) occurs in a Persian month: 4 or 5. */
QX_API int MiladiMonthNUM(int year, int month, int weekday);

QX_END_DECLS

#endif
