// Time zones and daylight saving: the host's rule block, a year's
// transitions, the zone change with its "/etc/TZ" text, the daily change
// limit and the Persian-calendar rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "daylight_internal.h"
#include "qorvex_log.h"
#include "qx_calendar.h"
#include "qx_daylight.h"
#include "qx_path.h"
#include "qxhost_sys.h"
#include "qxmem.h"
#include "qxtime.h"

namespace {

std::mutex g_dstLock;  // guards every use of the host block here

constexpr int kHhmmMin = QXT_ZONE_MIN;
constexpr int kHhmmMax = QXT_ZONE_MAX;
constexpr int kTzTextSize = 128;
constexpr int kErrArg = -2;
constexpr int kErrOff = -5;
constexpr int kLastWeek = 5;
constexpr int kLogSource = 3;
constexpr int kLogMask = 0xfff0;
constexpr long long kWindowSeconds = 86399;

// Packed rule word: month - 1, week - 1, weekday, hour from the top byte down.
struct Rule {
  int month, week, weekday, hour;
};
Rule Unpack(uint32_t w, bool weekIsItself) {
  Rule r;
  r.month = static_cast<int>(w >> 24) + 1;
  const int week = static_cast<int>((w >> 16) & 0xFF);
  r.week = weekIsItself ? (week == 0 ? kLastWeek : week) : week + 1;
  r.weekday = static_cast<int>((w >> 8) & 0xFF);
  r.hour = static_cast<int>(w & 0xFF);
  return r;
}

void SetStart(qxt_tzset *rec, const Rule &r) {
  rec->m_iStartMon = r.month;
  rec->m_iStartWeek = r.week;
  rec->m_iStartWday = r.weekday;
  rec->m_iStartHour = r.hour;
  rec->m_iStartMin = rec->m_iStartSec = rec->m_iStartSpare = 0;
}

void SetEnd(qxt_tzset *rec, const Rule &r) {
  rec->m_iEndMon = r.month;
  rec->m_iEndWeek = r.week;
  rec->m_iEndWday = r.weekday;
  rec->m_iEndHour = r.hour;
  rec->m_iEndMin = rec->m_iEndSec = rec->m_iEndSpare = 0;
}

// The host block as a record; the caller holds g_dstLock.
qxt_tzset FromHostBlock() {
  qxt_tzset rec{};
  rec.m_iZone = g_TDaylightConfig.m_iZone;
  rec.m_iDstEnable = g_TDaylightConfig.m_iDstEnable;
  rec.m_iDstMinutes = g_TDaylightConfig.m_iDstMinutes;
  SetStart(&rec, Unpack(g_TDaylightConfig.m_uStart, false));
  SetEnd(&rec, Unpack(g_TDaylightConfig.m_uEnd, false));
  return rec;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// UTC seconds of a rule's day and hour in `year`; false when the clock
// cannot hold it (a year past 2038 with a 32-bit time_t). A transition sits
// on a whole minute, so -1 from mktime is never a real one.
bool Transition(int year, int month, int week, int weekday, int hour, int isdst, int64_t *at) {
  struct tm first;
  if (time_GetUtcByDate(year, month, 1, 0, 0, 0, 0, &first) == static_cast<time_t>(-1)) return false;
  int day = time_GetMdayByWeekAndWdayEx(week, weekday, first.tm_wday, DaysInMonth(year, month));
  time_t t = time_GetUtcByDate(year, month, day, hour, 0, 0, isdst, nullptr);
  if (t == static_cast<time_t>(-1)) return false;
  *at = t;
  return true;
}

bool RuleOk(int week, int weekday) { return week >= 1 && week <= kLastWeek && weekday >= 0 && weekday <= 6; }

// Zone code in seconds east of UTC; false for a code of neither form.
bool ZoneOffset(int zone, long long *seconds) {
  if (zone >= QX_ZONE_HOUR_MIN && zone <= QX_ZONE_HOUR_MAX) {
    *seconds = (zone - 100) * 3600LL;
    return true;
  }
  if (zone >= kHhmmMin && zone <= kHhmmMax) {
    const int hhmm = zone - QXT_ZONE_UTC;
    *seconds = (hhmm / 100) * 3600LL + (hhmm % 100) * 60LL;
    return true;
  }
  return false;
}

// A code with a row of its own in libqxtime's zone table: the zic text,
// which refuses unlisted zones, is made only for those.
bool ZoneListed(int zone) {
  qxt_tzset rec{};
  rec.m_iZone = zone;
  char text[64];
  return qxt_tzset_to_zicstr(&rec, text, sizeof text) == QXT_OK;
}

// Writes the whole text as a new "/etc/TZ": a temporary file beside it,
// then rename, so the zone file is never left empty or cut.
bool WriteTzFile(const std::string &text) {
  const std::string path = qx::RootPath(QX_TZ_FILE);
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// The daily change limit; its uptime comes from get_uptime.
std::mutex g_zoneCountLock;
int g_iZoneDayCnt = 0;
long long g_zoneWindowStart = 0;

}  // namespace

int time_GetDaylightConfigV2(qxt_tzset *rec, const uint32_t *packed) {
  if (rec == nullptr) return -1;
  if (packed == nullptr) {
    std::lock_guard<std::mutex> g(g_dstLock);
    *rec = FromHostBlock();
    return 0;
  }
  qxt_tzset r{};
  r.m_iZone = 0;
  r.m_iDstEnable = static_cast<int32_t>(packed[0]);
  r.m_iDstMinutes = static_cast<int32_t>(packed[1]);
  SetStart(&r, Unpack(packed[2], true));
  SetEnd(&r, Unpack(packed[3], true));
  *rec = r;
  return 0;
}

int time_GetDaylightConfig(qxt_tzset *rec) { return time_GetDaylightConfigV2(rec, nullptr); }

int time_GetMdayByWeekAndWdayEx(int week, int weekday, int weekdayOfDay1, int daysInMonth) {
  int day = 1 + (weekday - weekdayOfDay1);
  if (weekday - weekdayOfDay1 < 0) day += 7;
  day += (week - 1) * 7;
  if (day > daysInMonth) day -= 7;
  return day;
}

time_t time_GetUtcByDate(int year, int month, int day, int hour, int minute, int second, int isdst,
                         struct tm *tmOut) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = isdst;
  struct tm keep = t;
  time_t result = mktime(&t);
  if (result < 0) {
    t = keep;
    t.tm_isdst = 0;
    result = mktime(&t);
  }
  if (tmOut != nullptr) QxMem_Copy(tmOut, sizeof *tmOut, &t, sizeof t);
  return result;
}

int time_GetDaylightTransPosV2(int year, DaylightTransPos *out, const qxt_tzset *rec) {
  if (out == nullptr || rec == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "Error. -[%s:%d]-Invalid param", __func__, __LINE__);
    return kErrArg;
  }
  if (rec->m_iDstEnable == 0) {
    QORVEX_LOG(QX_LOG_ERROR, "Error. -[%s:%d]-Daylight disable", __func__, __LINE__);
    return kErrOff;
  }
  if (rec->m_iStartMon < 1 || rec->m_iStartMon > 12) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]stDaylight->dst_start.month = %d ERR", __func__, __LINE__,
               rec->m_iStartMon);
    return kErrArg;
  }
  if (rec->m_iEndMon < 1 || rec->m_iEndMon > 12) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]stDaylight->dst_stop.month = %d ERR", __func__, __LINE__,
               rec->m_iEndMon);
    return kErrArg;
  }
  if (!RuleOk(rec->m_iStartWeek, rec->m_iStartWday) || !RuleOk(rec->m_iEndWeek, rec->m_iEndWday)) {
    QORVEX_LOG(QX_LOG_ERROR, "Error. -[%s:%d]-Invalid param", __func__, __LINE__);
    return kErrArg;
  }
  if (!Transition(year, rec->m_iStartMon, rec->m_iStartWeek, rec->m_iStartWday, rec->m_iStartHour, 0,
                  &out->m_llStart) ||
      !Transition(year, rec->m_iEndMon, rec->m_iEndWeek, rec->m_iEndWday, rec->m_iEndHour, 1,
                  &out->m_llEnd)) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]year %d is outside the clock", __func__, __LINE__, year);
    return kErrArg;
  }
  out->m_iOffset = rec->m_iDstMinutes * 60;
  return 0;
}

int time_GetDaylightTransPos(int year, DaylightTransPos *out) {
  qxt_tzset rec;
  time_GetDaylightConfig(&rec);
  return time_GetDaylightTransPosV2(year, out, &rec);
}

int qx_setCurTimeZone(int zone, int source, const char *text) {
  long long offset;
  if (!ZoneOffset(zone, &offset)) return -1;
  if (zone <= QX_ZONE_HOUR_MAX) zone *= 100;
  if (!ZoneListed(zone)) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d zone %d has no zone text", __func__, __LINE__, zone);
    return -1;
  }
  rec_PauseAllFile();
  bool stored = false;
  {
    std::lock_guard<std::mutex> g(g_dstLock);
    qxt_tzset rec = FromHostBlock();
    rec.m_iZone = zone;
    char tz[kTzTextSize];
    if (qxt_tzset_to_tzstr(&rec, tz, sizeof tz) == QXT_OK && WriteTzFile(std::string(tz) + "\n")) {
      g_TDaylightConfig.m_iZone = zone;
      Cfg_sDaylightSaving(&g_TDaylightConfig);
      stored = true;
    }
  }
  const char *what = text ? text : "";
  QORVEX_LOG(QX_LOG_INFO, " %s %d cBuf = %s", __func__, __LINE__, what);
  if (stored) {
    if (const char *user = UKCmd_GetUser())
      log_Write(source, kLogSource, kLogMask, QX_EVENT_ZONE_USER, "%s\t%s", what, user);
    else
      log_Write(source, kLogSource, kLogMask, QX_EVENT_ZONE, "%s", what);
  }
  rec_RestartAllFile();
  return stored ? 0 : -1;
}

int qx_getCurTimeZone(int wholeHours) {
  int zone;
  {
    std::lock_guard<std::mutex> g(g_dstLock);
    zone = g_TDaylightConfig.m_iZone;
  }
  if (wholeHours && zone % 100 == 0 && zone >= kHhmmMin && zone < kHhmmMax) return zone / 100;
  return zone;
}

int qx_isSetZoneEnable(void) {
  std::lock_guard<std::mutex> g(g_zoneCountLock);
  const long long now = get_uptime();
  if (g_iZoneDayCnt == 0 || now - g_zoneWindowStart > kWindowSeconds) {
    g_iZoneDayCnt = 0;
    g_zoneWindowStart = now;
  }
  int ret = -1;
  if (g_iZoneDayCnt < QX_ZONE_CHANGES_PER_DAY) {
    ++g_iZoneDayCnt;
    ret = 0;
  }
  QORVEX_LOG(QX_LOG_INFO, "%s %d g_iZoneDayCnt = %d iRet = %d \n", __func__, __LINE__, g_iZoneDayCnt, ret);
  return ret;
}

int qx_time_isInDaylight(void) {
  const int zone = qx_getCurTimeZone(0);
  long long zoneOffset;
  if (!ZoneOffset(zone, &zoneOffset)) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d err: zone:%d", __func__, __LINE__, zone);
    return 0;
  }
  int64_t now = 0;
  qxt_get_time_diff(&now);
  QORVEX_LOG(QX_LOG_INFO, "%s %d now:%lld zone:%lld", __func__, __LINE__, static_cast<long long>(now),
             zoneOffset);
  return now != zoneOffset ? 1 : 0;
}

int getWeekByDate(int calendar, int year, int month, int day, int *out) {
  if (out == nullptr) return -1;
  double jd;
  if (calendar == 1) jd = gregorian_to_jd(year, month, day);
  else if (calendar == 2) jd = persian_to_jd(year, month, day);
  else return -1;
  *out = static_cast<int>(mod(std::floor(jd + 1.5), 7));
  return *out;
}

int getTimeByDSTParam(const TPersianDstRule *rule, time_t *out) {
  if (rule == nullptr || out == nullptr) return -1;
  if (rule->m_iMonth < 1 || rule->m_iMonth > 12 || rule->m_iWeek < 0 || rule->m_iWeek > 4 ||
      rule->m_iWeekday < 0 || rule->m_iWeekday > 6 || rule->m_iHour < 0 || rule->m_iHour > 23)
    return -1;
  int first;
  if (getWeekByDate(2, rule->m_iYear, rule->m_iMonth, 1, &first) < 0) return -2;
  int day = 1 + (rule->m_iWeekday - first);
  if (day < 1) day += 7;
  day += rule->m_iWeek * 7;
  const int days = GuiGetShamsiMaxDaysForMon(rule->m_iYear, rule->m_iMonth);
  if (day > days) day -= 7;
  if (day > days) return -3;
  int g[3];
  if (conversionDate(2, rule->m_iYear, rule->m_iMonth, day, g) != 0) return -4;
  *out = time_GetUtcByDate(g[0], g[1], g[2], rule->m_iHour, 0, 0, 0, nullptr);
  return 0;
}

int get_localtz_timediff(void) {
  int64_t diff = 0;
  qxt_get_time_diff(&diff);
  return static_cast<int>(diff);
}

int GetNvrSalorCalenderEnable(void) { return Cfg_GetCalenderEnable(); }

void daylight_reset_zone_count(void) {
  std::lock_guard<std::mutex> g(g_zoneCountLock);
  g_iZoneDayCnt = 0;
  g_zoneWindowStart = 0;
}
