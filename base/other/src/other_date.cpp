// Date arithmetic and time texts.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "other_internal.h"
#include "other_text.h"

namespace {
// Calendar arithmetic on plain year, month and day integers, together with clock readings in local
// time. The day-adding loop carries month by month through GetMonthDays, which relies on this
// Gregorian leap rule. The functions keep no state between calls.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
}  // namespace

int CaculateWeekDay(int year, int month, int day) {
  int w = -1;
  if (year >= 0 && month <= 12 && day <= 31) {
    int y = year, m = month;
    if (m == 1 || m == 2) {
      m += 12;
      --y;
    }
    // Monday comes out as 0 and Sunday as 6, with January and February counted as months 13 and 14
    // of the year before. 2024-01-01 gives 1 + 26 + 8 + 2023 + 505 - 20 + 5 = 2548, and 2548 % 7 =
    // 0.
    w = (day + 2 * m + 3 * (m + 1) / 5 + y + y / 4 - y / 100 + y / 400) % 7;
    if (w < 0) w += 7;
  }
  OTHER_LOG(QX_LOG_INFO, "[%s %d] iRet=%d", __func__, __LINE__, w);
  return w;
}

int GetMonthDays(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && leap(year)) ? 29 : kDays[month - 1];
}

int CaculateAfterDay(int *year, int *month, int *day, int days) {
  if (year == nullptr || month == nullptr || day == nullptr || *year < 0 || days < 0 || *month > 12 ||
      *day > 31)
    return -1;
  OTHER_LOG(QX_LOG_INFO, "[%s %d] %04d-%02d-%02d", __func__, __LINE__, *year, *month, *day);
  long long d = static_cast<long long>(*day) + days;
  int m = *month, y = *year;
  // 2024-01-31 plus 30 days starts as day 61, becomes 30 in February, then 1 in March.
  while (d > GetMonthDays(m, y)) {
    d -= GetMonthDays(m, y);
    if (++m == 13) {
      m = 1;
      ++y;
    }
  }
  *year = y;
  *month = m;
  *day = static_cast<int>(d);
  OTHER_LOG(QX_LOG_INFO, "[%s %d] %04d-%02d-%02d", __func__, __LINE__, *year, *month, *day);
  return 0;
}

int AgeToAgetype(int age) {
  if (age < 18) return 0;
  if (age <= 40) return 1;
  if (age <= 65) return 2;
  return 3;
}

int GetRtcTimeSeconds(time_t *seconds) {
  if (seconds != nullptr) {
    struct tm epoch = {};
    epoch.tm_year = 70;
    epoch.tm_mday = 1;
    // Lets mktime work out daylight saving itself. Subtracting local 1970 midnight turns the clock
    // into local seconds: at UTC+8 mktime gives -28800, so 28800 is added.
    epoch.tm_isdst = -1;
    *seconds = time(nullptr) - mktime(&epoch);
  }
  return RTC_TIME_RESULT;
}

int Alm_GetCurTime(char *text, int size) {
  if (text == nullptr) return -1;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Sixteen digits, so 17 bytes hold it whole; the weekday counts from Sunday as 0.
  std::snprintf(text, static_cast<size_t>(size > 0 ? size : 0), "%02d%02d%02d%02d%02d%02d%02d%02d",
                t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(tv.tv_usec / 10000));
  return 0;
}
