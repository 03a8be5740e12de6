// The TZ texts are checked against glibc (TZ=<text>) and the zic texts
// against zic itself: both must give the offsets and changes of the record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qx_test.h"
#include "qxtime.h"

namespace {

struct Rule {
  int mon, week, wday, hour, min, sec;
};

qxt_tzset Record(int zone, int dstMinutes, Rule start = {}, Rule end = {}) {
  qxt_tzset r;
  std::memset(&r, 0, sizeof r);
  r.m_iZone = zone;
  r.m_iDstEnable = dstMinutes > 0;
  r.m_iDstMinutes = dstMinutes;
  r.m_iStartMon = start.mon;
  r.m_iStartWeek = start.week;
  r.m_iStartWday = start.wday;
  r.m_iStartHour = start.hour;
  r.m_iStartMin = start.min;
  r.m_iStartSec = start.sec;
  r.m_iEndMon = end.mon;
  r.m_iEndWeek = end.week;
  r.m_iEndWday = end.wday;
  r.m_iEndHour = end.hour;
  r.m_iEndMin = end.min;
  r.m_iEndSec = end.sec;
  return r;
}

std::string TzText(const qxt_tzset &r) {
  char buf[160] = "";
  EXPECT_EQ(0, qxt_tzset_to_tzstr(&r, buf, sizeof buf));
  return buf;
}

// Independent calendar arithmetic for the expected change instants.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
int DaysInMonth(int y, int m) {
  static const int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : n[m - 1];
}
// Local wall-clock seconds (as if UTC) of a rule in a year.
int64_t RuleLocal(int year, const Rule &r) {
  int64_t first = DaysFromCivil(year, r.mon, 1);
  int w1 = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int d = 1 + (r.wday - w1 + 7) % 7 + 7 * (r.week - 1);
  if (d > DaysInMonth(year, r.mon)) d -= 7;
  return (DaysFromCivil(year, r.mon, d)) * 86400 + r.hour * 3600 + r.min * 60 + r.sec;
}

int MinutesEast(int code) {
  int hhmm = code - 10000;
  int s = hhmm < 0 ? -1 : 1;
  hhmm *= s;
  return s * (hhmm / 100 * 60 + hhmm % 100);
}

long OffsetAt(int64_t t, int *isdst = nullptr) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  localtime_r(&tt, &tmv);
  if (isdst) *isdst = tmv.tm_isdst;
  return tmv.tm_gmtoff;
}

struct DstCase {
  const char *what;
  int zone, amount;
  Rule start, end;
};

// Northern and southern rules, half-hour and 45-minute zones, every amount.
const DstCase kDstCases[] = {
    {"CET", 10100, 60, {3, 5, 0, 2, 0, 0}, {10, 5, 0, 3, 0, 0}},
    {"PST 30 min", 9200, 30, {3, 2, 0, 2, 0, 0}, {11, 1, 0, 2, 0, 0}},
    {"PST", 92, 60, {3, 2, 0, 2, 0, 0}, {11, 1, 0, 2, 0, 0}},
    {"AEST south", 11000, 60, {10, 1, 0, 2, 0, 0}, {4, 1, 0, 3, 0, 0}},
    {"NZST south", 11200, 60, {9, 5, 0, 2, 0, 0}, {4, 1, 0, 3, 0, 0}},
    {"ACST half-hour south", 10930, 60, {10, 1, 0, 2, 0, 0}, {4, 1, 0, 3, 0, 0}},
    {"BRT south midnight", 9700, 60, {10, 3, 0, 0, 0, 0}, {2, 3, 0, 0, 0, 0}},
    {"NST half-hour west", 9670, 60, {3, 2, 0, 2, 0, 0}, {11, 1, 0, 2, 0, 0}},
    {"VET 90 min", 9570, 90, {4, 1, 6, 1, 30, 0}, {9, 4, 6, 1, 0, 0}},
    {"NPT 45 min", 10545, 60, {4, 2, 3, 4, 15, 0}, {9, 5, 3, 3, 0, 0}},
    {"IST 30 min", 10530, 30, {3, 3, 5, 0, 0, 0}, {10, 3, 5, 0, 0, 0}},
    {"IRST", 10330, 60, {3, 3, 4, 0, 0, 0}, {9, 3, 6, 0, 0, 0}},
    {"EGT to zero", 9900, 60, {3, 5, 0, 0, 0, 0}, {10, 5, 0, 1, 0, 0}},
    {"EGT 120", 99, 120, {3, 5, 0, 0, 0, 0}, {10, 5, 0, 1, 0, 0}},
    {"FNT 120 fixed text", 9800, 120, {3, 5, 0, 0, 0, 0}, {10, 5, 0, 1, 0, 0}},
    {"FNT 60", 9800, 60, {3, 5, 0, 0, 0, 0}, {10, 5, 0, 1, 0, 0}},
    {"GMT", 100, 60, {3, 5, 0, 1, 0, 0}, {10, 5, 0, 2, 0, 0}},
    {"IDLW", 8800, 60, {3, 5, 0, 2, 0, 0}, {10, 5, 0, 3, 0, 0}},
    {"LINT 120", 11400, 120, {3, 5, 0, 2, 0, 0}, {10, 5, 0, 3, 0, 0}},
    {"MSK week 1 Monday", 10300, 60, {3, 1, 1, 2, 0, 0}, {10, 1, 1, 3, 0, 0}},
};

// Checks the zone now in TZ against the record over two years: the offsets
// on both sides of every change, with the change at the rule's local time.
void ExpectZoneFollowsRecord(const DstCase &c) {
  int zone = c.zone < 1000 ? c.zone * 100 : c.zone;
  const long stdOff = MinutesEast(zone) * 60L;
  const long dstOff = stdOff + c.amount * 60L;
  for (int year : {2025, 2026}) {
    int64_t on = RuleLocal(year, c.start) - stdOff;   // start: standard local time
    int64_t off = RuleLocal(year, c.end) - dstOff;    // end: daylight local time
    int dst = -1;
    EXPECT_EQ(stdOff, OffsetAt(on - 1, &dst)) << c.what << " " << year << " before start";
    EXPECT_EQ(0, dst);
    EXPECT_EQ(dstOff, OffsetAt(on, &dst)) << c.what << " " << year << " at start";
    EXPECT_EQ(1, dst);
    EXPECT_EQ(dstOff, OffsetAt(off - 1)) << c.what << " " << year << " before end";
    EXPECT_EQ(stdOff, OffsetAt(off, &dst)) << c.what << " " << year << " at end";
    EXPECT_EQ(0, dst);
  }
}

const int kAllZones[] = {8800, 8900, 9000, 9100, 9200, 9300, 9400, 9500, 9570, 9600, 9670, 9700,
                         9800, 9900, 10000, 10100, 10200, 10300, 10330, 10400, 10430, 10500,
                         10530, 10545, 10600, 10630, 10700, 10800, 10900, 10930, 11000, 11100,
                         11200, 11300, 11400};

void UseZone(const std::string &tz) {
  setenv("TZ", tz.c_str(), 1);
  tzset();
}

std::string ZicPath() {
  for (const char *p : {"/usr/sbin/zic", "/usr/bin/zic", "/sbin/zic"})
    if (qxtest::FileExists(p)) return p;
  return "zic";
}

// Compiles zic texts in one zic run, each zone "local" renamed "z<i>";
// returns the directory of the compiled zones.
std::string CompileZic(const std::vector<std::string> &texts, const std::string &name) {
  std::string dir = qxtest::WorkDir() + "/zic-" + name;
  qxtest::MakeDirs(dir);
  std::string all;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string t = texts[i];
    size_t at = t.find("Zone local ");
    EXPECT_NE(std::string::npos, at) << t;
    if (at != std::string::npos) t.replace(at, 10, "Zone z" + std::to_string(i));
    for (size_t r = t.find("qxrule"); r != std::string::npos; r = t.find("qxrule", r + 1))
      t.replace(r, 6, "qxrule" + std::to_string(i));
    all += t;
  }
  std::string src = dir + "/src";
  EXPECT_TRUE(qxtest::WriteFile(src, all));
  int status = -1;
  std::string out = qxtest::Run(ZicPath() + " -d " + dir + "/out " + src + " 2>&1", &status);
  EXPECT_EQ(0, status) << all << out;
  return dir + "/out/";
}

TEST(QxtTzText, EdgeCases) {
  EXPECT_EQ("GMT-00:00", TzText(Record(100, 0)));
  EXPECT_EQ("IDLW+12:00", TzText(Record(8800, 0)));
  EXPECT_EQ("GMT-00:00", TzText(Record(10015, 0)));  // unlisted zone without DST
  const Rule s{3, 5, 0, 2, 0, 0}, e{10, 5, 0, 3, 0, 0};
  EXPECT_EQ("CET-01:00:00CEST-02:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00",
            TzText(Record(10100, 60, s, e)));
  EXPECT_EQ(0, TzText(Record(9200, 30, s, e)).rfind("PST+08:00:00PDT+07:30:00,", 0));
  EXPECT_EQ(0, TzText(Record(9900, 60, s, e)).rfind("EGT+01:00:00EGST-00:00:00,", 0));
  EXPECT_EQ(0, TzText(Record(9900, 120, s, e)).rfind("EGT+01:00:00EGST-01:00:00,", 0));
  EXPECT_EQ(0, TzText(Record(9800, 120, s, e)).rfind("FNT+02:00:00FNDT-00:00:00,", 0));
  EXPECT_EQ(0, TzText(Record(10545, 60, s, e)).rfind("NPT-05:45:00NPDT-06:45:00,", 0));
  EXPECT_EQ(0, TzText(Record(9200, 45, s, e)).rfind("PST+08:00:00PDT+07:30:00,", 0));  // counts as 30

  char buf[64] = "untouched";
  qxt_tzset bad = Record(10100, 60, {3, 6, 0, 2, 0, 0}, e);
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_tzstr(&bad, buf, sizeof buf));
  bad = Record(10100, 60, s, {10, 5, 7, 3, 0, 0});
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_tzstr(&bad, buf, sizeof buf));
  bad = Record(10015, 60, s, e);
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_tzstr(&bad, buf, sizeof buf));
  EXPECT_STREQ("untouched", buf);
  qxt_tzset ok = Record(10100, 60, s, e);
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_tzstr(&ok, buf, 0));
  EXPECT_EQ(0, qxt_tzset_to_tzstr(&ok, buf, 8));  // cut to the buffer
  EXPECT_STREQ("CET-01:", buf);
}

TEST(QxtTzText, GlibcFollowsTheRecordWithoutDst) {
  for (int zone : kAllZones) {
    UseZone(TzText(Record(zone, 0)));
    int dst = -1;
    EXPECT_EQ(MinutesEast(zone) * 60L, OffsetAt(1751371200, &dst)) << zone;  // 2025-07-01
    EXPECT_EQ(MinutesEast(zone) * 60L, OffsetAt(1735732800)) << zone;        // 2025-01-01
    EXPECT_EQ(0, dst);
  }
}

TEST(QxtTzText, GlibcFollowsTheRecordWithDst) {
  for (const DstCase &c : kDstCases) {
    std::string tz = TzText(Record(c.zone, c.amount, c.start, c.end));
    UseZone(tz);
    SCOPED_TRACE(tz);
    ExpectZoneFollowsRecord(c);
  }
}

TEST(QxtTzText, ParseEdgeCases) {
  qxt_tzset r;
  ASSERT_EQ(0, qxt_tzstr_to_tzset("CST-08:00:00CDT-09:00:00,M4.1.0/02:00:00,M10.5.0/03:00:00", &r));
  EXPECT_EQ(10800, r.m_iZone);
  EXPECT_EQ(1, r.m_iDstEnable);
  EXPECT_EQ(60, r.m_iDstMinutes);
  EXPECT_EQ(4, r.m_iStartMon);
  EXPECT_EQ(10, r.m_iEndMon);
  EXPECT_EQ(5, r.m_iEndWeek);
  EXPECT_EQ(3, r.m_iEndHour);

  ASSERT_EQ(0, qxt_tzstr_to_tzset("IST-05:30", &r));
  EXPECT_EQ(10530, r.m_iZone);
  EXPECT_EQ(0, r.m_iDstEnable);
  ASSERT_EQ(0, qxt_tzstr_to_tzset("XST+03:00,M3.5.0,M10.5.0", &r));  // rules without a daylight offset
  EXPECT_EQ(9700, r.m_iZone);
  EXPECT_EQ(0, r.m_iDstEnable);

  qxt_tzset keep = Record(12345, 0);
  struct {
    const char *text;
    int result;
  } const refused[] = {
      {"PST8PDT", QXT_ECONV},                       // no sign
      {"", QXT_EINVAL},
      {"ABC+15:00", QXT_EINVAL},                    // zone code 8500
      {"ABC-08", QXT_ECONV},                        // minutes missing
      {"CET-01:00CEST-02:00,M3.5.0/02,M10.5.0", QXT_ECONV},  // time without minutes
      {"CET-01:00CEST-02:00,3.5.0,M10.5.0", QXT_ECONV},      // M missing
      {"CET-01:00CEST-02:00,M13.5.0,M10.5.0", QXT_EINVAL},
      {"CET-01:00CEST-02:00,M3.6.0,M10.5.0", QXT_EINVAL},
      {"CET-01:00CEST-02:00,M3.5.7,M10.5.0", QXT_EINVAL},
      {"CET-01:00CEST-02:00,M3.5.0/25:00:00,M10.5.0", QXT_EINVAL},
      {"CET-01:00CEST-02:00,M3.5.0/02:60:00,M10.5.0", QXT_EINVAL},
      {"CET-02:00CEST-01:00", QXT_EINVAL},          // negative daylight amount
      {"CET-01:00CEST-15:00", QXT_EINVAL},          // daylight code out of range
  };
  for (const auto &c : refused) {
    qxt_tzset out = keep;
    EXPECT_EQ(c.result, qxt_tzstr_to_tzset(c.text, &out)) << c.text;
    EXPECT_EQ(0, std::memcmp(&out, &keep, sizeof out)) << c.text;
  }
  EXPECT_EQ(QXT_EINVAL, qxt_tzstr_to_tzset(nullptr, &r));
  EXPECT_EQ(QXT_EINVAL, qxt_tzstr_to_tzset("IST-05:30", nullptr));
}

TEST(QxtTzText, WrittenTextsReadBackToTheRecord) {
  for (const DstCase &c : kDstCases) {
    qxt_tzset in = Record(c.zone, c.amount, c.start, c.end);
    qxt_tzset out;
    std::string tz = TzText(in);
    int zone = c.zone < 1000 ? c.zone * 100 : c.zone;
    if (MinutesEast(zone) + c.amount > 14 * 60) {  // daylight code beyond 11400
      EXPECT_EQ(QXT_EINVAL, qxt_tzstr_to_tzset(tz.c_str(), &out)) << tz;
      continue;
    }
    ASSERT_EQ(0, qxt_tzstr_to_tzset(tz.c_str(), &out)) << tz;
    EXPECT_EQ(c.zone < 1000 ? c.zone * 100 : c.zone, out.m_iZone) << tz;
    EXPECT_EQ(1, out.m_iDstEnable) << tz;
    EXPECT_EQ(c.amount, out.m_iDstMinutes) << tz;
    EXPECT_EQ(c.start.mon, out.m_iStartMon);
    EXPECT_EQ(c.end.wday, out.m_iEndWday);
  }
  for (int zone : kAllZones) {
    qxt_tzset out;
    std::string tz = TzText(Record(zone, 0));
    ASSERT_EQ(0, qxt_tzstr_to_tzset(tz.c_str(), &out)) << tz;
    EXPECT_EQ(zone, out.m_iZone) << tz;
    EXPECT_EQ(0, out.m_iDstEnable);
  }
}

TEST(QxtZicText, DaysLettersAndRefusals) {
  char buf[256];
  qxt_tzset r = Record(10100, 60, {3, 2, 0, 2, 0, 0}, {10, 5, 0, 3, 0, 0});
  ASSERT_EQ(0, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
  EXPECT_STREQ(
      "Rule qxrule min max - Mar Sun>=8 2:00 1:00 ES\n"
      "Rule qxrule min max - Oct lastSun 3:00 0 E\n"
      "Zone local 1:00 qxrule C%sT\n\n",
      buf);
  r = Record(10545, 0);
  ASSERT_EQ(0, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
  EXPECT_STREQ("Zone local 5:45 - NPT\n\n", buf);

  std::strcpy(buf, "untouched");
  r = Record(10015, 0);
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
  r = Record(10100, 60, {13, 1, 0, 2, 0, 0}, {10, 5, 0, 3, 0, 0});
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
  r = Record(10100, 60, {3, 0, 0, 2, 0, 0}, {10, 5, 0, 3, 0, 0});
  EXPECT_EQ(QXT_EINVAL, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
  EXPECT_STREQ("untouched", buf);
}

TEST(QxtZicText, ZicCompilesWhatTheRecordSaysWithoutDst) {
  std::vector<std::string> texts;
  for (int zone : kAllZones) {
    qxt_tzset r = Record(zone, 0);
    char buf[256];
    ASSERT_EQ(0, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
    texts.push_back(buf);
  }
  std::string dir = CompileZic(texts, "std");
  for (size_t i = 0; i < texts.size(); ++i) {
    UseZone(dir + "z" + std::to_string(i));
    EXPECT_EQ(MinutesEast(kAllZones[i]) * 60L, OffsetAt(1751371200)) << texts[i];
    EXPECT_EQ(MinutesEast(kAllZones[i]) * 60L, OffsetAt(1735732800)) << texts[i];
  }
}

TEST(QxtZicText, ZicCompilesWhatTheRecordSaysWithDst) {
  std::vector<std::string> texts;
  for (const DstCase &c : kDstCases) {
    qxt_tzset r = Record(c.zone, c.amount, c.start, c.end);
    char buf[512];
    ASSERT_EQ(0, qxt_tzset_to_zicstr(&r, buf, sizeof buf));
    texts.push_back(buf);
  }
  std::string dir = CompileZic(texts, "dst");
  for (size_t i = 0; i < texts.size(); ++i) {
    const DstCase &c = kDstCases[i];
    SCOPED_TRACE(texts[i]);
    UseZone(dir + "z" + std::to_string(i));
    ExpectZoneFollowsRecord(c);
    // The abbreviations come out as the zone's own names; VET's standard
    // letter spells VST.
    if (c.zone == 9570) continue;
    const int zone = c.zone < 1000 ? c.zone * 100 : c.zone;
    time_t t = static_cast<time_t>(RuleLocal(2025, c.start) - MinutesEast(zone) * 60L - 1);
    struct tm tmv;
    localtime_r(&t, &tmv);
    std::string tz = TzText(Record(c.zone, c.amount, c.start, c.end));
    EXPECT_EQ(tz.substr(0, tz.find_first_of("+-")), tmv.tm_zone);
  }
}

}  // namespace
