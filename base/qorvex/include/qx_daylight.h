/* Time zones and daylight saving of libqorvex, and the process's cached wall
 * time and uptime.
 *
 * The recorder keeps its zone and daylight-saving rule in the host's block
 * g_TDaylightConfig (qxhost_sys.h), read and written here only under this
 * library's lock. Zone codes, two forms: 10000 plus the signed offset as
 * hhmm (8800 = UTC-12:00 .. 11400 = UTC+14:00, 10530 = UTC+05:30), or whole
 * hours 88 (UTC-12) .. 113 (UTC+13); 114 is not accepted here.
 *
 * Transitions are computed with mktime in the process's local zone, so the
 * process's TZ must be the zone of the rule (on the target the C library
 * reads it from "/etc/TZ"). */
#ifndef QX_DAYLIGHT_H
#define QX_DAYLIGHT_H

#include <stdint.h>
#include <time.h>

#include "qx_export.h"
#include "qxtime.h"

QX_BEGIN_DECLS

#define QX_ZONE_HOUR_MIN 88
#define QX_ZONE_HOUR_MAX 113
#define QX_ZONE_CHANGES_PER_DAY 20
#define QX_TZ_FILE "/etc/TZ"
/* Operation-log events of a zone change, with and without a logged-on user. */
#define QX_EVENT_ZONE_USER 3223
#define QX_EVENT_ZONE 3018

/* A year's transitions. */
typedef struct DaylightTransPos {
  int32_t m_iOffset; /* daylight offset in seconds */
  int64_t m_llStart; /* UTC seconds of the start */
  int64_t m_llEnd;   /* UTC seconds of the end */
} DaylightTransPos;

/* A daylight-saving rule on the Persian calendar. */
typedef struct TPersianDstRule {
  int32_t m_iYear;    /* Persian year */
  int32_t m_iMonth;   /* 1..12 */
  int32_t m_iWeek;    /* 0 = first .. 4 = fifth or last */
  int32_t m_iWeekday; /* 0 = Sunday .. 6 */
  int32_t m_iHour;    /* 0..23 */
} TPersianDstRule;
QX_ASSERT_SIZE32(TPersianDstRule, 20);

/* Fills rec from the host block (packed NULL: zone, daylight on, minutes,
 * rules with month and week from their packed fields plus one), or from the
 * caller's four words {daylight on, minutes, start, end} whose week field is
 * the week itself (1..4, 0 = last); the zone is then 0. 0, or -1 for a NULL
 * rec. */
QX_API int time_GetDaylightConfigV2(qxt_tzset *rec, const uint32_t *packed);
QX_API int time_GetDaylightConfig(qxt_tzset *rec);
/* Transitions of the Gregorian year under rec's rules (start in local
 * standard time, end in local daylight time, hours only). 0; -2 for a NULL
 * argument or a rule month, week or weekday out of range; -5 when daylight
 * saving is off. */
QX_API int time_GetDaylightTransPosV2(int year, DaylightTransPos *out, const qxt_tzset *rec);
QX_API int time_GetDaylightTransPos(int year, DaylightTransPos *out);
/* Day of the month of the week-th (5 = last) weekday. */
QX_API int time_GetMdayByWeekAndWdayEx(int week, int weekday, int weekdayOfDay1, int daysInMonth);
/* mktime of a local date with the given daylight flag (retried with flag 0
 * when negative); the broken-down result goes to tmOut when given. */
QX_API time_t time_GetUtcByDate(int year, int month, int day, int hour, int minute, int second,
                                int isdst, struct tm *tmOut);

/* Changes the zone: writes the POSIX TZ text of the zone with the host's
 * daylight rule to "/etc/TZ" (a whole new file), stores the code in the host
 * block and saves it, writes the operation log (source, `text`), with
 * recording paused around the change. 0; -1 for a code outside both forms or
 * without a zone of its own (nothing happens then), or when the text could
 * not be made or written (nothing is stored). */
QX_API int qx_setCurTimeZone(int zone, int source, const char *text);
/* The zone code of the host block; with wholeHours non-zero a whole-hour
 * code 8800..11300 comes back as 88..113. Pass 0 for the hhmm form. */
QX_API int qx_getCurTimeZone(int wholeHours);
/* 0 when one more zone change is allowed now (and counts it), -1 when 20
 * were made within the current day of uptime. */
QX_API int qx_isSetZoneEnable(void);
/* 1 when the local offset from UTC differs from the zone's own (daylight
 * saving in force), 0 when it equals it or the zone code is invalid. */
QX_API int qx_time_isInDaylight(void);

/* UTC time of a Persian rule in its year at the rule's hour, local standard
 * time. 0; -1 NULL or a field out of range; -2 no weekday; -3 no such day;
 * -4 the date conversion failed. */
QX_API int getTimeByDSTParam(const TPersianDstRule *rule, time_t *out);
/* Weekday (0 = Sunday) of a Gregorian (calendar 1) or Persian (2) date,
 * stored in out and returned; -1 for another calendar or a NULL out. */
QX_API int getWeekByDate(int calendar, int year, int month, int day, int *out);

/* Cached wall time (time() until setmytime), also stored in out. */
QX_API time_t getmytime(time_t *out);
QX_API void setmytime(void);
/* Caches the system uptime; get_uptime gives the cached seconds, or the live
 * uptime while none is cached. Callers may pass an argument; it is not
 * read. */
QX_API void set_uptime(void);
#ifdef __cplusplus
QX_API int get_uptime(...);
#else
QX_API int get_uptime();
#endif
/* The local offset from UTC in seconds (east positive). */
QX_API int get_localtz_timediff(void);
/* The host's Persian-calendar switch. */
QX_API int GetNvrSalorCalenderEnable(void);

QX_END_DECLS

#endif
