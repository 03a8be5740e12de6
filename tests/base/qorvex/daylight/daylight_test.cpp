// Daylight-saving transitions against glibc: the TZ text libqxtime makes for
// a record is given to glibc (TZ) and to zdump, which must see the same
// instants that the rule computation finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "daylight_internal.h"
#include "qx_daylight.h"
#include "qx_test.h"
#include "qxhost_sys.h"
#include "qxhost_test.h"
#include "qxtime.h"

namespace {

// Sets the process zone for one test and puts the old one back.
class ZoneTest : public testing::Test {
 protected:
  // The old TZ is copied into a string because the pointer from getenv may stop being valid once
  // UseZone calls setenv. hadTz_ keeps an unset TZ apart from an empty one, which TearDown must
  // restore differently.
  void SetUp() override {
    const char *tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    qxhost_sys_reset();
    qxhost_calls_reset();
    daylight_reset_zone_count();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    qorvex_set_uptime_override(-1);
    qxhost_sys_reset();
  }
  // Both steps are needed: localtime_r, unlike localtime, is not required to look at TZ again, so
  // without tzset it could go on using the zone set before.
  static void UseZone(const std::string &tz) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

// Builds an enabled rule. The zone is 10000 plus the offset east of UTC as hhmm, so 10545 is
// +05:45 and 9500 is -05:00. Months count from 1, week 5 means the last one, weekday 0 is Sunday,
// and the end hour is read on the daylight clock.
qxt_tzset Record(int zone, int minutes, int sMon, int sWeek, int sWday, int sHour, int eMon, int eWeek,
                 int eWday, int eHour) {
  qxt_tzset r{};
  r.m_iZone = zone;
  r.m_iDstEnable = 1;
  r.m_iDstMinutes = minutes;
  r.m_iStartMon = sMon;
  r.m_iStartWeek = sWeek;
  r.m_iStartWday = sWday;
  r.m_iStartHour = sHour;
  r.m_iEndMon = eMon;
  r.m_iEndWeek = eWeek;
  r.m_iEndWday = eWday;
  r.m_iEndHour = eHour;
  return r;
}

std::string TzText(const qxt_tzset &r) {
  char buf[128] = "";
  EXPECT_EQ(0, qxt_tzset_to_tzstr(&r, buf, sizeof buf));
  return buf;
}

// Instants of the year at which zdump sees daylight saving begin and end.
struct ZdumpYear {
  std::vector<long long> starts, ends;
};
// Runs zdump over one year and keeps the UTC side of each line. zdump prints a line for the last
// second before a change and one for the change itself, so the instant of a change is the line
// where isdst differs from the line before.
ZdumpYear Zdump(const std::string &tz, int year) {
  std::string out = qxtest::Run("zdump -v -c " + std::to_string(year) + "," + std::to_string(year + 1) +
                                " '" + tz + "' 2>&1");
  static const std::regex line(R"((\w{3} \w{3} +\d+ \d\d:\d\d:\d\d \d+) UT = .* isdst=(\d))");
  ZdumpYear z;
  int prev = -1;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    struct tm t {};
    if (strptime(m[1].str().c_str(), "%a %b %d %H:%M:%S %Y", &t) == nullptr) continue;
    // timegm reads the fields as UTC whatever TZ holds; mktime would shift them by the local zone.
    const long long at = timegm(&t);
    const int dst = std::stoi(m[2].str());
    if (prev == 0 && dst == 1) z.starts.push_back(at);
    if (prev == 1 && dst == 0) z.ends.push_back(at);
    prev = dst;
  }
  return z;
}

bool DstAt(long long t) {
  time_t v = static_cast<time_t>(t);
  struct tm lt;
  localtime_r(&v, &lt);
  return lt.tm_isdst > 0;
}

// Each rule is checked against zdump's instants and against localtime_r in the seconds around
// them. In the first case the start is 10 March 2024, 02:00 at -05:00, or 07:00 UTC, and the end
// is 3 November, 02:00 on the daylight clock at -04:00, or 06:00 UTC.
TEST_F(ZoneTest, TransitionsAgreeWithGlibcAndZdump) {
  struct {
    const char *what;
    qxt_tzset rec;
    int year;
  } const cases[] = {
      {"US second Sunday of March", Record(9500, 60, 3, 2, 0, 2, 11, 1, 0, 2), 2024},
      {"EU last Sundays", Record(10100, 60, 3, 5, 0, 2, 10, 5, 0, 3), 2023},
      {"EU last Sundays, five Sundays in March", Record(10100, 60, 3, 5, 0, 2, 10, 5, 0, 3), 2024},
      {"southern hemisphere", Record(11000, 60, 10, 1, 0, 2, 4, 1, 0, 3), 2024},
      {"New Zealand", Record(11200, 60, 9, 5, 0, 2, 4, 1, 0, 3), 2025},
      {"half-hour zone", Record(10930, 60, 10, 1, 0, 2, 4, 1, 0, 3), 2024},
      {"half-hour zone west", Record(9670, 60, 3, 2, 0, 2, 11, 1, 0, 2), 2024},
      {"45-minute zone", Record(10545, 60, 3, 2, 0, 2, 11, 1, 0, 2), 2024},
      {"half-hour amount", Record(9200, 30, 3, 2, 0, 2, 11, 1, 0, 2), 2024},
      {"two-hour amount", Record(10100, 120, 3, 5, 0, 2, 10, 5, 0, 3), 2024},
      {"90-minute amount", Record(10200, 90, 4, 1, 5, 0, 10, 5, 4, 23), 2024},
      {"last Monday of February 2100 (28 days)", Record(9500, 60, 2, 5, 1, 2, 11, 1, 0, 2), 2100},
      {"last Tuesday of February 2000 (29 days)", Record(9500, 60, 2, 5, 2, 2, 11, 1, 0, 2), 2000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tz = TzText(c.rec);
    UseZone(tz);
    DaylightTransPos pos{};
    // A 32-bit time_t (armhf) cannot hold the year: refused, never wrapped.
    if (sizeof(time_t) == 4 && c.year > 2037) {
      EXPECT_EQ(-2, time_GetDaylightTransPosV2(c.year, &pos, &c.rec)) << tz;
      continue;
    }
    ASSERT_EQ(0, time_GetDaylightTransPosV2(c.year, &pos, &c.rec)) << tz;
    EXPECT_EQ(c.rec.m_iDstMinutes * 60, pos.m_iOffset);
    ZdumpYear z = Zdump(tz, c.year);
    ASSERT_EQ(1u, z.starts.size()) << tz;
    ASSERT_EQ(1u, z.ends.size()) << tz;
    EXPECT_EQ(z.starts[0], pos.m_llStart) << tz;
    EXPECT_EQ(z.ends[0], pos.m_llEnd) << tz;
    // Daylight saving covers the start instant but not the end instant, so the second before each
    // must still show the earlier state.
    EXPECT_FALSE(DstAt(pos.m_llStart - 1));
    EXPECT_TRUE(DstAt(pos.m_llStart));
    EXPECT_TRUE(DstAt(pos.m_llEnd - 1));
    EXPECT_FALSE(DstAt(pos.m_llEnd));
  }
}

TEST_F(ZoneTest, RuleDaysAndTheHostBlock) {
  struct {
    // first is the weekday of the 1st and days the length of the month. In the row for 28 days the
    // first Sunday is 1 + (0 - 3 + 7) % 7 = 5; the fifth would be 5 + 28 = 33, past the end, so
    // the answer steps back a week to 26.
    int week, weekday, first, days, day;
  } const days[] = {
      {2, 0, 5, 31, 10},  // March 2024 begins on a Friday: second Sunday is the 10th
      {5, 0, 0, 31, 29},  // October 2023 begins on a Sunday: last Sunday is the 29th
      {5, 0, 5, 31, 31},  // five Sundays: the fifth
      {5, 0, 3, 28, 26},  // February 2023: four Sundays, the fourth
      {1, 3, 3, 30, 1},
  };
  for (const auto &d : days)
    EXPECT_EQ(d.day, time_GetMdayByWeekAndWdayEx(d.week, d.weekday, d.first, d.days)) << d.week;

  // The host packs month - 1 and week - 1; the rule is the EU one.
  g_TDaylightConfig = TDaylightConfig{1, 10100, 0x02040002u, 0x09040003u, 60};
  qxt_tzset rec{};
  ASSERT_EQ(0, time_GetDaylightConfig(&rec));
  EXPECT_EQ(10100, rec.m_iZone);
  // The start word 0x02040002 reads from its top byte as month 2 + 1 = 3, week 4 + 1 = 5, weekday
  // 0 and hour 2.
  EXPECT_EQ(3, rec.m_iStartMon);
  EXPECT_EQ(5, rec.m_iStartWeek);
  EXPECT_EQ(0, rec.m_iStartWday);
  EXPECT_EQ(2, rec.m_iStartHour);
  EXPECT_EQ(10, rec.m_iEndMon);
  EXPECT_EQ(3, rec.m_iEndHour);
  UseZone(TzText(rec));
  DaylightTransPos pos{};
  ASSERT_EQ(0, time_GetDaylightTransPos(2024, &pos));
  EXPECT_EQ(1711846800, pos.m_llStart);  // 2024-03-31 01:00 UTC
  EXPECT_EQ(1729990800, pos.m_llEnd);    // 2024-10-27 01:00 UTC

  // A caller's block: the week field is the week itself, 0 the last.
  const uint32_t packed[4] = {1, 30, 0x02000102u, 0x09020003u};
  // The block holds the switch, the minutes, the start and the end, but no zone, so the 10100 left
  // in rec must be cleared. In 0x02000102 the month byte still counts from 0, giving March, while
  // week 0 becomes 5.
  ASSERT_EQ(0, time_GetDaylightConfigV2(&rec, packed));
  EXPECT_EQ(0, rec.m_iZone);
  EXPECT_EQ(30, rec.m_iDstMinutes);
  EXPECT_EQ(5, rec.m_iStartWeek);
  EXPECT_EQ(1, rec.m_iStartWday);
  EXPECT_EQ(2, rec.m_iEndWeek);
  EXPECT_EQ(-1, time_GetDaylightConfigV2(nullptr, packed));

  const qxt_tzset bad[] = {Record(10100, 60, 13, 5, 0, 2, 10, 5, 0, 3), Record(10100, 60, 3, 5, 0, 2, 0, 5, 0, 3),
                           Record(10100, 60, 3, 6, 0, 2, 10, 5, 0, 3), Record(10100, 60, 3, 5, 0, 2, 10, 5, 7, 3)};
  for (const auto &b : bad) EXPECT_EQ(-2, time_GetDaylightTransPosV2(2024, &pos, &b));
  EXPECT_EQ(-2, time_GetDaylightTransPosV2(2024, nullptr, &bad[0]));
  qxt_tzset off = Record(10100, 60, 3, 5, 0, 2, 10, 5, 0, 3);
  off.m_iDstEnable = 0;
  EXPECT_EQ(-5, time_GetDaylightTransPosV2(2024, &pos, &off));
}

// Reads the recorded host calls by index, oldest first, until an index has no record.
std::vector<std::string> HostCalls() {
  std::vector<std::string> calls;
  char buf[512];
  for (int i = 0; qxhost_call_text(i, buf, sizeof buf) == 0; ++i) calls.push_back(buf);
  return calls;
}

TEST_F(ZoneTest, ZoneChangeWritesTzTextStoresAndLogs) {
  const std::string tzFile = qxtest::RootPath("/etc/TZ");
  struct {
    // A zone may come in the short whole-hour form: 105 is stored as 10500, and 88 as 8800, which
    // is 10000 - 1200 or -12:00. TZ text counts the offset west of UTC, hence the minus sign for
    // zones east of it.
    int zone;
    const char *text;
    int stored;
  } const cases[] = {{11400, "LINT-14:00\n", 11400}, {105, "YEKT-05:00\n", 10500},
                     {10545, "NPT-05:45\n", 10545},  {88, "IDLW+12:00\n", 8800}};
  for (const auto &c : cases) {
    ASSERT_EQ(0, qx_setCurTimeZone(c.zone, 1, "zone")) << c.zone;
    EXPECT_EQ(c.text, qxtest::ReadFile(tzFile));
    EXPECT_EQ(c.stored, g_TDaylightConfig.m_iZone);
    EXPECT_EQ(c.stored, qx_getCurTimeZone(0));
  }

  // With daylight saving the rule goes into the text, and glibc reads it.
  g_TDaylightConfig = TDaylightConfig{1, 10000, 0x02040002u, 0x09040003u, 60};
  qxhost_set_user("admin");
  qxhost_calls_reset();
  // The daylight rule already in the configuration is joined to the new zone, so the summer offset
  // is +01:00 plus 60 minutes, +02:00.
  ASSERT_EQ(0, qx_setCurTimeZone(10100, 7, "GMT+01:00"));
  std::string text = qxtest::ReadFile(tzFile);
  EXPECT_EQ("CET-01:00:00CEST-02:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00\n", text);
  UseZone(text.substr(0, text.size() - 1));
  time_t july = 1719835200;  // 2024-07-01 12:00 UTC
  struct tm lt;
  localtime_r(&july, &lt);
  EXPECT_EQ(14, lt.tm_hour);

  // Recording paused first and restarted last; the store and the log between.
  std::vector<std::string> calls = HostCalls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("rec_PauseAllFile: ", calls[0]);
  EXPECT_EQ(0u, calls[1].find("Cfg_sDaylightSaving: zone 10100 dst 1"));
  // The second argument leads the log record, and with a user set the name follows the text after
  // a tab.
  EXPECT_EQ("log_Write: 7 3 0xfff0 3223 GMT+01:00\tadmin", calls[2]);
  EXPECT_EQ("rec_RestartAllFile: ", calls[3]);

  qxhost_set_user(nullptr);
  qxhost_calls_reset();
  ASSERT_EQ(0, qx_setCurTimeZone(110, 2, "Sydney"));
  EXPECT_EQ(1, qxhost_calls("log_Write"));
  EXPECT_EQ("log_Write: 2 3 0xfff0 3018 Sydney", HostCalls()[2]);

  // No other file than the zone file is left in its directory.
  EXPECT_EQ("TZ\n", qxtest::Run("ls '" + qxtest::RootPath("/etc") + "'"));
}

TEST_F(ZoneTest, RefusedAndFailedZoneChangesStoreNothing) {
  const std::string tzFile = qxtest::RootPath("/etc/TZ");
  ASSERT_EQ(0, qx_setCurTimeZone(10800, 1, "first"));
  const std::string before = qxtest::ReadFile(tzFile);
  qxhost_calls_reset();

  // Outside both forms, or in range without a zone of its own: nothing happens.
  for (int zone : {114, 87, 8799, 11401, 10015, 9930, 0, -100}) {
    // 114 and 87 lie just outside the short form, 11401 and 8799 just outside the long one. 10015
    // is in range but means +00:15, which is no zone here, and 9930 is 10000 - 70, where 70 is no
    // valid count of minutes.
    EXPECT_EQ(-1, qx_setCurTimeZone(zone, 1, "x")) << zone;
  }
  EXPECT_EQ(0, qxhost_calls(nullptr));
  EXPECT_EQ(before, qxtest::ReadFile(tzFile));
  EXPECT_EQ(10800, g_TDaylightConfig.m_iZone);

  // A rule that makes no TZ text: -1, recording restarted, nothing stored.
  g_TDaylightConfig.m_iDstEnable = 1;
  g_TDaylightConfig.m_uStart = 0x0C000002u;  // month 13
  g_TDaylightConfig.m_uEnd = 0x09040003u;
  // The rule is found bad only after recording has been paused, so this path must restart it as
  // well; the zone file and the stored code stay as the first change left them.
  EXPECT_EQ(-1, qx_setCurTimeZone(10100, 1, "bad rule"));
  EXPECT_EQ(before, qxtest::ReadFile(tzFile));
  EXPECT_EQ(10800, g_TDaylightConfig.m_iZone);
  EXPECT_EQ(0, qxhost_calls("Cfg_sDaylightSaving"));
  EXPECT_EQ(0, qxhost_calls("log_Write"));
  EXPECT_EQ(1, qxhost_calls("rec_PauseAllFile"));
  EXPECT_EQ(1, qxhost_calls("rec_RestartAllFile"));

  // The zone file cannot be replaced: -1, and the code is not stored.
  g_TDaylightConfig.m_iDstEnable = 0;
  qxtest::RemoveFile(tzFile);
  // A directory with something in it takes the place of the file, so no file can be renamed over
  // it and it can't be removed as an empty one.
  qxtest::MakeDirs(tzFile + "/busy");
  qxhost_calls_reset();
  EXPECT_EQ(-1, qx_setCurTimeZone(10100, 1, "no file"));
  EXPECT_EQ(10800, g_TDaylightConfig.m_iZone);
  EXPECT_EQ(0, qxhost_calls("Cfg_sDaylightSaving"));
  EXPECT_EQ(1, qxhost_calls("rec_RestartAllFile"));
  EXPECT_EQ("TZ\n", qxtest::Run("ls '" + qxtest::RootPath("/etc") + "'"));  // no temporary left
  qxtest::Run("rm -rf '" + tzFile + "'");
}

TEST_F(ZoneTest, WholeHourFormsAndDailyLimit) {
  struct {
    int stored, wholeHours, result;
  } const cases[] = {{10530, 1, 10530}, {10800, 1, 108}, {10800, 0, 10800}, {8800, 1, 88},
                     {11300, 1, 113},   {11400, 1, 11400}, {9570, 1, 9570}, {10000, 1, 100}};
  // Whole hours come back in the short form if it can hold them: 10800 becomes 108 and 11300
  // becomes 113. 11400 would be 114, beyond the short range, and stays long, as do 10530 and 9570
  // because of their minutes.
  for (const auto &c : cases) {
    g_TDaylightConfig.m_iZone = c.stored;
    EXPECT_EQ(c.result, qx_getCurTimeZone(c.wholeHours)) << c.stored;
  }

  // The limit is counted in uptime, fixed here at 5000. The day runs from the first accepted
  // change, so 5000 + 86399 still belongs to it and 5000 + 86400 begins a new one.
  qorvex_set_uptime_override(5000);
  for (int i = 0; i < QX_ZONE_CHANGES_PER_DAY; ++i) EXPECT_EQ(0, qx_isSetZoneEnable()) << i;
  EXPECT_EQ(-1, qx_isSetZoneEnable());
  qorvex_set_uptime_override(5000 + 86399);
  EXPECT_EQ(-1, qx_isSetZoneEnable());
  qorvex_set_uptime_override(5000 + 86400);
  EXPECT_EQ(0, qx_isSetZoneEnable());  // a new day of changes
  for (int i = 1; i < QX_ZONE_CHANGES_PER_DAY; ++i) EXPECT_EQ(0, qx_isSetZoneEnable());
  EXPECT_EQ(-1, qx_isSetZoneEnable());
}

TEST_F(ZoneTest, DaylightInForceFollowsTheLocalOffset) {
  g_TDaylightConfig.m_iZone = 10100;
  UseZone("CET-01:00");
  EXPECT_EQ(0, qx_time_isInDaylight());
  EXPECT_EQ(3600, get_localtz_timediff());
  // This TZ has no daylight rule, so tm_isdst is 0; the answer 1 comes from the local offset, 7200
  // seconds, being larger than the 3600 of the stored zone.
  UseZone("CEST-02:00");
  EXPECT_EQ(1, qx_time_isInDaylight());
  g_TDaylightConfig.m_iZone = 102;  // whole-hour form
  EXPECT_EQ(0, qx_time_isInDaylight());
  g_TDaylightConfig.m_iZone = 10200;
  EXPECT_EQ(0, qx_time_isInDaylight());
  UseZone("ACST-09:30");
  // 930 must be split into 9 hours and 30 minutes, 34200 seconds, to equal the local offset.
  g_TDaylightConfig.m_iZone = 10930;
  EXPECT_EQ(0, qx_time_isInDaylight());
  UseZone("NST+03:30");
  g_TDaylightConfig.m_iZone = 9670;  // -03:30 as hhmm: 10000 - 330
  EXPECT_EQ(0, qx_time_isInDaylight());
  g_TDaylightConfig.m_iZone = 12;  // not a zone code
  EXPECT_EQ(0, qx_time_isInDaylight());
}

TEST_F(ZoneTest, PersianRule) {
  int w = -1;
  // The first argument picks the calendar, 1 Gregorian and 2 Persian. The weekday, counted from
  // Sunday as 0, is both returned and stored through the pointer.
  EXPECT_EQ(3, getWeekByDate(1, 2024, 3, 20, &w));  // a Wednesday
  EXPECT_EQ(3, w);
  EXPECT_EQ(3, getWeekByDate(2, 1403, 1, 1, &w));   // the same day
  EXPECT_EQ(0, getWeekByDate(2, 1403, 7, 1, &w));   // 2024-09-22, a Sunday
  EXPECT_EQ(-1, getWeekByDate(3, 1403, 1, 1, &w));
  EXPECT_EQ(-1, getWeekByDate(1, 2024, 1, 1, nullptr));

  UseZone("IRST-03:30");
  struct {
    // The rule holds year, month, week, weekday and hour, with weeks from 0 and 4 for the last. 1
    // Farvardin 1403 is a Wednesday, so week 0 and weekday 5 give 3 Farvardin, 22 March, while
    // week 1 and weekday 3 give 8 Farvardin, 27 March.
    TPersianDstRule rule;
    int y, m, d, h;
  } const cases[] = {
      {{1403, 1, 0, 5, 0}, 2024, 3, 22, 0},    // first Friday of Farvardin
      {{1403, 1, 1, 3, 23}, 2024, 3, 27, 23},  // second Wednesday
      {{1403, 7, 4, 2, 12}, 2024, 10, 15, 12}, // Mehr has four Tuesdays: the last one
      {{1403, 7, 4, 1, 1}, 2024, 10, 21, 1},   // and five Mondays: the fifth
      {{1403, 12, 4, 0, 5}, 2025, 3, 16, 5},   // Esfand of a leap year
  };
  for (const auto &c : cases) {
    time_t t = 0;
    ASSERT_EQ(0, getTimeByDSTParam(&c.rule, &t)) << c.rule.m_iMonth;
    struct tm lt;
    localtime_r(&t, &lt);
    EXPECT_EQ(c.y, lt.tm_year + 1900) << c.rule.m_iMonth << " " << c.rule.m_iWeek;
    EXPECT_EQ(c.m, lt.tm_mon + 1) << c.rule.m_iMonth << " " << c.rule.m_iWeek;
    EXPECT_EQ(c.d, lt.tm_mday) << c.rule.m_iMonth << " " << c.rule.m_iWeek;
    EXPECT_EQ(c.h, lt.tm_hour);
    EXPECT_EQ(0, lt.tm_min);
  }
  const TPersianDstRule bad[] = {{1403, 0, 0, 0, 0}, {1403, 13, 0, 0, 0}, {1403, 1, 5, 0, 0},
                                 {1403, 1, -1, 0, 0}, {1403, 1, 0, 7, 0}, {1403, 1, 0, 0, 24}};
  for (const auto &b : bad) {
    time_t t = 0;
    EXPECT_EQ(-1, getTimeByDSTParam(&b, &t));
  }
  time_t t;
  EXPECT_EQ(-1, getTimeByDSTParam(nullptr, &t));
}

TEST_F(ZoneTest, TimeCaches) {
  time_t out = 0;
  const time_t before = time(nullptr);
  const time_t live = getmytime(&out);
  EXPECT_EQ(live, out);
  EXPECT_GE(live, before);
  setmytime();
  const time_t cached = getmytime(nullptr);
  EXPECT_LE(cached, time(nullptr));
  EXPECT_GE(cached, before);

  qorvex_set_uptime_override(123);
  EXPECT_EQ(123, get_uptime());
  EXPECT_EQ(123, get_uptime(0));  // callers may pass an argument
  qorvex_set_uptime_override(-1);
  // With the override gone, get_uptime follows the real uptime again; the tolerance of 2 covers a
  // second that passes between the readings.
  set_uptime();
  int64_t up = 0;
  qxt_get_uptime(&up);
  EXPECT_NEAR(static_cast<double>(up), get_uptime(), 2.0);

  qxhost_set_calendar(1);
  EXPECT_EQ(1, GetNvrSalorCalenderEnable());
  qxhost_set_calendar(0);
  EXPECT_EQ(0, GetNvrSalorCalenderEnable());
}

}  // namespace
