// Clock, uptimes, 64-bit second counts and their text form.
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "qxtime.h"

// The record is shared as raw 32-bit words, so its size of 17 * 4 = 68 bytes must not change.
static_assert(sizeof(qxt_tzset) == 68, "qxt_tzset is 17 words");

namespace {
// Used for both writing and parsing, so text written here can be read back by the functions below.
constexpr const char *kTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr int kTimeTextSize = 20;  // "YYYY-MM-DD hh:mm:ss" + NUL
}  // namespace

int qxt_get_time(int64_t *now) {
  if (now == nullptr) return QXT_EINVAL;
  time_t t = time(nullptr);
  // The caller's value is written only after this test, so a failure leaves it unchanged.
  if (t == static_cast<time_t>(-1)) return QXT_ESYS;
  *now = static_cast<int64_t>(t);
  return QXT_OK;
}

int qxt_set_time(const int64_t *t) {
  if (t == nullptr || *t < 1) return QXT_EINVAL;
  int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*t)));
  if (low <= 0) return QXT_EINVAL;
  struct timeval tv {};
  tv.tv_sec = low;
  // The null second argument leaves the kernel's time-zone setting alone.
  if (settimeofday(&tv, nullptr) != 0) return QXT_ESYS;
  return QXT_OK;
}

int qxt_get_timetm(struct tm *out, int utc) {
  // Values other than 0 and 1 are refused rather than taken as true.
  if (out == nullptr || (utc != 0 && utc != 1)) return QXT_EINVAL;
  time_t t = time(nullptr);
  if (t == static_cast<time_t>(-1)) return QXT_ESYS;
  // The _r forms fill the caller's structure instead of a static one shared between threads.
  struct tm *r = utc ? gmtime_r(&t, out) : localtime_r(&t, out);
  return r ? QXT_OK : QXT_ECONV;
}

int qxt_set_timetm(const struct tm *local) {
  if (local == nullptr) return QXT_EINVAL;
  // mktime normalises the structure it is given, so it works on a copy and the caller's stays as
  // it was. The caller's tm_isdst is used as given and affects the result.
  struct tm copy = *local;
  time_t t = mktime(&copy);
  if (t == static_cast<time_t>(-1)) return QXT_ECONV;
  struct timeval tv {};
  tv.tv_sec = t;
  if (settimeofday(&tv, nullptr) != 0) return QXT_ESYS;
  return QXT_OK;
}

int qxt_get_timezone(struct timezone *out) {
  if (out == nullptr) return QXT_EINVAL;
  struct timeval tv;
  // Only the zone is wanted; the time lands in a local and is dropped.
  if (gettimeofday(&tv, out) != 0) return QXT_ESYS;
  return QXT_OK;
}

int qxt_set_timezone(const struct timezone *zone) {
  if (zone == nullptr) return QXT_EINVAL;
  struct timeval tv;
  // The current time is read so that it can be passed back with the zone. On Linux the first call
  // after boot that gives a zone without a time would shift the clock by that zone.
  if (gettimeofday(&tv, nullptr) != 0) return QXT_ESYS;
  if (settimeofday(&tv, zone) != 0) return QXT_ESYS;
  return QXT_OK;
}

int qxt_get_timeval(struct timeval *out) {
  if (out == nullptr) return QXT_EINVAL;
  return gettimeofday(out, nullptr) == 0 ? QXT_OK : QXT_ESYS;
}

int qxt_get_timespec(struct timespec *out) {
  if (out == nullptr) return QXT_EINVAL;
  // The wall clock, so the value jumps when the clock is set.
  return clock_gettime(CLOCK_REALTIME, out) == 0 ? QXT_OK : QXT_ESYS;
}

int qxt_get_uptime(int64_t *out) {
  if (out == nullptr) return QXT_EINVAL;
  struct sysinfo si;
  if (sysinfo(&si) != 0) return QXT_ESYS;
  *out = static_cast<int64_t>(si.uptime);
  return QXT_OK;
}

// Fractions of a millisecond are cut off: 12 s and 345678901 ns give 12345.
int qxt_get_uptime_ms(int64_t *out) {
  if (out == nullptr) return QXT_EINVAL;
  struct timespec ts;
  // The raw clock through the system call itself: it does not jump with NTP.
  if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC_RAW, &ts) != 0) return QXT_ESYS;
  *out = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return QXT_OK;
}

int qxt_time_after(int64_t a, int64_t b) { return a > b; }
int qxt_time_before(int64_t a, int64_t b) { return a < b; }
int qxt_time_after_eq(int64_t a, int64_t b) { return a >= b; }
int qxt_time_before_eq(int64_t a, int64_t b) { return a <= b; }
// Both ends count as inside. If start is later than end, the result is 0 for every t.
int qxt_time_in_range(int64_t t, int64_t start, int64_t end) { return start <= t && t <= end; }

// A failure returns a negative value, which is also true in a plain condition, so callers should
// compare with 1. Setting the clock moves the moment at which the delay ends.
int qxt_time_delay(int64_t start, int32_t delay) {
  int64_t now;
  if (qxt_get_time(&now) != QXT_OK) return QXT_ECONV;
  return now >= start + delay;
}

// Measured against whole seconds since boot, so setting the clock does not affect it. As above, an
// error is nonzero.
int qxt_uptime_delay(int64_t start, int32_t delay) {
  int64_t now;
  if (qxt_get_uptime(&now) != QXT_OK) return QXT_ECONV;
  return now >= start + delay;
}

int qxt_get_time_diff(int64_t *diff) {
  if (diff == nullptr) return QXT_EINVAL;
  time_t t = time(nullptr);
  if (t == static_cast<time_t>(-1)) return QXT_ESYS;
  struct tm tmv;
  // The offset comes from the broken-down local time and so includes daylight saving: a zone at
  // UTC+1 gives 3600 in winter and 7200 in summer.
  if (localtime_r(&t, &tmv) == nullptr) return QXT_ECONV;
  *diff = static_cast<int64_t>(tmv.tm_gmtoff);
  return QXT_OK;
}

int qxt_tm_to_time(const struct tm *local, int64_t *out) {
  if (local == nullptr || out == nullptr) return QXT_EINVAL;
  // The copy absorbs the changes mktime makes while normalising, for example 32 January turning
  // into 1 February.
  struct tm copy = *local;
  time_t t = mktime(&copy);
  if (t == static_cast<time_t>(-1)) return QXT_ECONV;
  *out = static_cast<int64_t>(t);
  return QXT_OK;
}

int qxt_time_to_tm(const int64_t *t, struct tm *out) {
  if (t == nullptr || out == nullptr) return QXT_EINVAL;
  time_t tt = static_cast<time_t>(*t);
  if (static_cast<int64_t>(tt) != *t) return QXT_ECONV;  // past a 32-bit time_t
  return localtime_r(&tt, out) ? QXT_OK : QXT_ECONV;
}

int qxt_timetm_to_str(const struct tm *tmv, char *buf, int size) {
  // The size is checked before anything is written, so a refused call leaves the buffer untouched.
  if (tmv == nullptr || buf == nullptr || size < kTimeTextSize) return QXT_EINVAL;
  if (strftime(buf, static_cast<size_t>(size), kTimeFormat, tmv) == 0) return QXT_ESYS;
  return QXT_OK;
}

int qxt_time_to_str(const int64_t *t, char *buf, int size) {
  if (t == nullptr || buf == nullptr || size < kTimeTextSize) return QXT_EINVAL;
  struct tm tmv;
  time_t tt = static_cast<time_t>(*t);
  // Catches values that time_t cannot hold, which the cast would otherwise change silently.
  if (static_cast<int64_t>(tt) != *t) return QXT_ECONV;
  if (localtime_r(&tt, &tmv) == nullptr) return QXT_ECONV;
  if (strftime(buf, static_cast<size_t>(size), kTimeFormat, &tmv) == 0) return QXT_ECONV;
  return QXT_OK;
}

int qxt_str_to_timetm(const char *text, struct tm *out) {
  if (text == nullptr || out == nullptr) return QXT_EINVAL;
  char head[kTimeTextSize];
  // Characters after the 19th are ignored, so "2024-01-02 03:04:05.678" parses like the text
  // without the fraction. strncpy may leave the copy unterminated, hence the explicit terminator.
  std::strncpy(head, text, kTimeTextSize - 1);
  head[kTimeTextSize - 1] = '\0';
  struct tm tmv;
  // strptime sets only the fields its format names, so the others must start at a known value;
  // tm_isdst stays 0.
  std::memset(&tmv, 0, sizeof tmv);
  const char *end = strptime(head, kTimeFormat, &tmv);
  if (end == nullptr) return QXT_ESYS;
  *out = tmv;
  return QXT_OK;
}

int qxt_str_to_time(const char *text, int64_t *out) {
  if (text == nullptr || out == nullptr) return QXT_EINVAL;
  struct tm tmv;
  if (qxt_str_to_timetm(text, &tmv) != QXT_OK) return QXT_ECONV;
  // The parser leaves 0 here, which would tell mktime that the text is standard time. A summer
  // time would then come out an hour late; -1 makes it look up the rule for that date.
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  if (t == static_cast<time_t>(-1)) return QXT_ECONV;
  *out = static_cast<int64_t>(t);
  return QXT_OK;
}
