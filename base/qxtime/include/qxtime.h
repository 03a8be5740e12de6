/* libqxtime: the system clock, uptimes, 64-bit second counts and their text
 * form, and the time-zone record with its POSIX TZ and zic texts.
 *
 * Results: 0 success, -2 bad argument, -3 a system call failed, -4 a
 * conversion failed. Nothing keeps state; every call runs in the caller's
 * thread. */
#ifndef QXTIME_H
#define QXTIME_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define QXT_OK 0
#define QXT_EINVAL (-2)
#define QXT_ESYS (-3)
#define QXT_ECONV (-4)

/* Zone codes: 10000 plus the signed offset east of UTC as hhmm (8800 =
 * UTC-12:00, 10530 = UTC+5:30, 10000 = UTC); the whole-hour codes 88..114
 * (100 = UTC) name the same zones as 8800..11400. */
#define QXT_ZONE_UTC 10000
#define QXT_ZONE_MIN 8800
#define QXT_ZONE_MAX 11400

/* Time-zone record shared with libqorvex and the host: 17 signed words. */
typedef struct qxt_tzset {
  int32_t m_iZone;       /* zone code */
  int32_t m_iDstEnable;  /* daylight saving on (0 or 1) */
  int32_t m_iDstMinutes; /* 30, 60, 90 or 120; any other value counts as 30 */
  int32_t m_iStartMon;   /* 1..12 */
  int32_t m_iStartWeek;  /* 1..5, 5 = last week */
  int32_t m_iStartWday;  /* 0 = Sunday .. 6 */
  int32_t m_iStartHour;
  int32_t m_iStartMin;
  int32_t m_iStartSec;
  int32_t m_iStartSpare;
  int32_t m_iEndMon;
  int32_t m_iEndWeek;
  int32_t m_iEndWday;
  int32_t m_iEndHour;
  int32_t m_iEndMin;
  int32_t m_iEndSec;
  int32_t m_iEndSpare;
} qxt_tzset;
QX_ASSERT_SIZE32(qxt_tzset, 68);

/* Clock. The setters change the machine's real-time clock (root only). */
QX_API int qxt_get_time(int64_t *now);
/* Sets the clock to the value's low 32 bits (a 32-bit target clock: values
 * past 2038-01-19 are refused with -2). */
QX_API int qxt_set_time(const int64_t *t);
/* utc: 0 local, 1 UTC. */
QX_API int qxt_get_timetm(struct tm *out, int utc);
QX_API int qxt_set_timetm(const struct tm *local);
QX_API int qxt_get_timezone(struct timezone *out);
QX_API int qxt_set_timezone(const struct timezone *zone);
QX_API int qxt_get_timeval(struct timeval *out);
QX_API int qxt_get_timespec(struct timespec *out);
/* Seconds since boot. */
QX_API int qxt_get_uptime(int64_t *out);
/* Raw monotonic clock in milliseconds. */
QX_API int qxt_get_uptime_ms(int64_t *out);

/* 1 or 0, compared as signed 64-bit values. */
QX_API int qxt_time_after(int64_t a, int64_t b);
QX_API int qxt_time_before(int64_t a, int64_t b);
QX_API int qxt_time_after_eq(int64_t a, int64_t b);
QX_API int qxt_time_before_eq(int64_t a, int64_t b);
/* 1 when start <= t <= end. */
QX_API int qxt_time_in_range(int64_t t, int64_t start, int64_t end);
/* 1 when now >= start + delay (clock time / uptime in seconds), else 0;
 * -4 when the clock cannot be read. */
QX_API int qxt_time_delay(int64_t start, int32_t delay);
QX_API int qxt_uptime_delay(int64_t start, int32_t delay);
/* The local offset from UTC now, in seconds (east positive). */
QX_API int qxt_get_time_diff(int64_t *diff);

QX_API int qxt_tm_to_time(const struct tm *local, int64_t *out);
QX_API int qxt_time_to_tm(const int64_t *t, struct tm *out);
/* "%Y-%m-%d %H:%M:%S"; the buffer must hold at least 20 bytes. */
QX_API int qxt_timetm_to_str(const struct tm *tmv, char *buf, int size);
QX_API int qxt_time_to_str(const int64_t *t, char *buf, int size);
/* Parses the first 19 characters as "%Y-%m-%d %H:%M:%S". */
QX_API int qxt_str_to_timetm(const char *text, struct tm *out);
/* The same to local seconds, daylight saving decided by the C library. */
QX_API int qxt_str_to_time(const char *text, int64_t *out);

/* Record to POSIX TZ text ("CET-01:00:00CEST-02:00:00,M3.5.0/02:00:00,
 * M10.5.0/03:00:00"), cut to `size`. A refused record leaves buf untouched. */
QX_API int qxt_tzset_to_tzstr(const qxt_tzset *rec, char *buf, int size);
/* POSIX TZ text ("hh:mm" offsets with signs) to record; only a fully
 * accepted text is written out. */
QX_API int qxt_tzstr_to_tzset(const char *text, qxt_tzset *rec);
/* Record to zic source text for a zone named "local". */
QX_API int qxt_tzset_to_zicstr(const qxt_tzset *rec, char *buf, int size);

QX_END_DECLS

#endif
