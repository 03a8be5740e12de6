// Text, date and record helpers; dates against Python's datetime, address
// checks against its ipaddress module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "other_text.h"
#include "qx_test.h"
#include "qxmem.h"

// Checks the text, date, address, scan and record helpers, mostly through tables of inputs with
// wanted results. For weekdays, day arithmetic, IP addresses and masks the wanted results come
// from a Python script: the test writes its cases one per line, runs the script, and reads the
// answers back in the same order. Case lists and script output must therefore stay in step line by
// line. The remaining tests use fixed expectations, including edge cases such as null pointers,
// full buffers and unknown codes. The memory pool is set up below before any test runs.
extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

// Both files are overwritten on each call, so calls can't overlap. A failing script is reported
// here without stopping the test; callers stop when reading the answers fails.
std::string Python(const std::string &script, const std::string &input) {
  std::string in = qxtest::WorkDir() + "/py_in", py = qxtest::WorkDir() + "/py.py";
  qxtest::WriteFile(in, input);
  qxtest::WriteFile(py, script);
  int status = -1;
  std::string out = qxtest::Run("/usr/bin/python3 " + py + " < " + in, &status);
  EXPECT_EQ(0, status) << out;
  return out;
}

TEST(Dates, WeekdaysAndDayArithmeticAgreeWithDatetime) {
  std::mt19937 g(7);
  // The fixed seed makes the random cases the same in each run, so a failure can be repeated.
  std::ostringstream in;
  // Year, month, day and days to add, chosen around leap rules and year ends: 2024-02-28 + 2 is
  // March 1, 1900-02-28 + 1 is March 1 since 1900 is no leap year, and 2000-02-28 + 1 is February
  // 29. Year 9998 is the last whose next day but one year-end still fits datetime.
  std::vector<std::vector<int>> cases = {{2026, 12, 13, 0}, {2024, 2, 28, 2}, {2023, 12, 31, 1}, {1900, 2, 28, 1},
                                         {2000, 2, 28, 1},  {1, 1, 1, 0},     {9998, 12, 31, 1}};
  for (int i = 0; i < 400; ++i) {
    // Years up to 9000 plus at most 2999 days stay below datetime's limit of 9999, and days up to
    // 28 exist in every month.
    int y = 1 + static_cast<int>(g() % 9000), m = 1 + static_cast<int>(g() % 12);
    int d = 1 + static_cast<int>(g() % 28), days = static_cast<int>(g() % 3000);
    cases.push_back({y, m, d, days});
  }
  for (auto &c : cases) in << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << '\n';
  std::string out = Python(
      "import sys, datetime, calendar\n"
      "for line in sys.stdin:\n"
      "    y, m, d, n = map(int, line.split())\n"
      "    a = datetime.date(y, m, d)\n"
      "    b = a + datetime.timedelta(days=n)\n"
      "    print(a.weekday(), b.year, b.month, b.day, calendar.monthrange(y, m)[1])\n",
      in.str());
  std::istringstream res(out);
  for (auto &c : cases) {
    int wd, y2, m2, d2, mdays;
    ASSERT_TRUE(res >> wd >> y2 >> m2 >> d2 >> mdays);
    EXPECT_EQ(wd, CaculateWeekDay(c[0], c[1], c[2])) << c[0] << '-' << c[1] << '-' << c[2];
    // CaculateAfterDay changes its arguments in place, so it works on copies and the case stays
    // intact for the messages.
    int y = c[0], m = c[1], d = c[2];
    ASSERT_EQ(0, CaculateAfterDay(&y, &m, &d, c[3]));
    EXPECT_EQ(std::vector<int>({y2, m2, d2}), std::vector<int>({y, m, d})) << c[0] << '-' << c[1] << '-' << c[2] << '+' << c[3];
    // GetMonthDays takes the month before the year, unlike the two functions above.
    EXPECT_EQ(mdays, GetMonthDays(c[1], c[0]));
  }
  // A Sunday, checked without Python: weekdays count from Monday as 0 to Sunday as 6, as datetime
  // does. The -1 for bad dates lies outside that range.
  EXPECT_EQ(6, CaculateWeekDay(2026, 12, 13));
  for (auto bad : std::vector<std::vector<int>>{{-1, 1, 1}, {2000, 13, 1}, {2000, 1, 32}})
    EXPECT_EQ(-1, CaculateWeekDay(bad[0], bad[1], bad[2]));
  int y = 2000, m = 1, d = 1;
  EXPECT_EQ(-1, CaculateAfterDay(&y, &m, &d, -1));
  EXPECT_EQ(-1, CaculateAfterDay(nullptr, &m, &d, 1));
  // A month outside 1 to 12 gives 0 days, not -1.
  EXPECT_EQ(0, GetMonthDays(0, 2000));
  EXPECT_EQ(0, GetMonthDays(13, 2000));
}

TEST(Dates, AgesAndClockTexts) {
  // Ages on both sides of each limit: up to 17 is type 0, 18 to 40 type 1, 41 to 65 type 2, from
  // 66 type 3.
  for (auto c : std::vector<std::pair<int, int>>{{0, 0}, {17, 0}, {18, 1}, {40, 1}, {41, 2}, {65, 2}, {66, 3}})
    EXPECT_EQ(c.second, AgeToAgetype(c.first)) << c.first;
  time_t shifted = 0;
  time_t before = time(nullptr);
  // The return value is the same constant with or without a pointer; the time itself comes through
  // the argument.
  EXPECT_EQ(RTC_TIME_RESULT, GetRtcTimeSeconds(&shifted));
  EXPECT_EQ(RTC_TIME_RESULT, GetRtcTimeSeconds(nullptr));
  struct tm local;
  localtime_r(&before, &local);
  // The result is the UTC time plus the local offset, so in a zone one hour ahead it is 3600
  // larger than time(). Two seconds are allowed because the clock is read twice.
  EXPECT_NEAR(static_cast<double>(before + local.tm_gmtoff), static_cast<double>(shifted), 2.0);

  char text[32];
  EXPECT_EQ(-1, Alm_GetCurTime(nullptr, 10));
  ASSERT_EQ(0, Alm_GetCurTime(text, sizeof text));
  ASSERT_EQ(16u, std::strlen(text));
  time_t now = time(nullptr);
  localtime_r(&now, &local);
  // The text starts with two digits each for year, month, day and weekday. Here Sunday is 0, so
  // 2026-12-13 gives 26121300. The other eight characters are checked by length alone.
  char head[64];
  std::snprintf(head, sizeof head, "%02d%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                local.tm_wday);
  EXPECT_EQ(std::string(head), std::string(text, 8));
}

TEST(Addresses, ChecksAgreeWithIpaddress) {
  // Includes limits on both sides (223 and 224, 254 and 255), wrong counts of numbers, blanks,
  // IPv6 forms and leading zeros. The empty text is a case too, which is why the script drops just
  // the piece after the last newline.
  const std::vector<std::string> texts = {
      "192.168.1.10", "10.0.0.1", "0.0.0.0", "1.2.3.254", "1.2.3.255", "223.255.255.1", "224.0.0.1", "239.1.1.1",
      "240.0.0.1", "255.255.255.255", "256.1.1.1", "1.256.1.1", "1.1.1.300", "1.2.3", "1.2.3.4.5", "1.2.3.x",
      "a.b.c.d", "", " 1.2.3.4", "1.2.3.4 ", "-1.2.3.4", "1..2.3", "::1", "fe80::1", "2001:db8::8:800:200c:417a",
      "::ffff:192.168.1.1", "1::2::3", "gggg::1", "99999999999.1.1.1", "01.02.03.004"};
  std::string in;
  for (auto &t : texts) in += t + "\n";
  // Expected per text from ipaddress: 0 valid, 12001 multicast or reserved
  // first number, 12003 numbers past their range, -1 not an address; then
  // the address rewritten without leading zeros ("-" when there is none).
  std::string out = Python(
      "import sys, ipaddress, re\n"
      "for t in sys.stdin.read().split('\\n')[:-1]:\n"
      "    try:\n"
      "        ipaddress.IPv6Address(t); print(0, '-'); continue\n"
      "    except ValueError: pass\n"
      "    if not re.fullmatch(r'[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+', t): print(-1, '-'); continue\n"
      "    n = [int(x) for x in t.split('.')]\n"
      "    plain = '.'.join(str(x) for x in n)\n"
      "    if 224 <= n[0] <= 255: print(12001, plain); continue\n"
      "    try: a = ipaddress.IPv4Address(plain)\n"
      "    except ValueError: print(12003, plain); continue\n"
      "    print(12003 if n[3] == 255 else 0, plain)\n",
      in);
  std::istringstream res(out);
  for (auto &t : texts) {
    int want;
    std::string plain;
    ASSERT_TRUE(res >> want >> plain) << out;
    EXPECT_EQ(want, Valid_IP(t.c_str())) << "'" << t << "'";
    // Filter_IP rewrites its buffer, so each text gets a copy.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", t.c_str());
    // A dash with result 0 marks a valid IPv6 address; a dash with -1 marks text that isn't four
    // numbers.
    if (plain == "-" && want == 0) {
      EXPECT_EQ(0, Filter_IP(buf, sizeof buf));  // IPv6 left alone
      EXPECT_EQ(t, buf);
    } else if (plain == "-") {
      EXPECT_EQ(-1, Filter_IP(buf, sizeof buf)) << t;
    } else if (plain.size() > 16) {
      EXPECT_EQ(-1, Filter_IP(buf, sizeof buf)) << t;  // a number no address has
    } else {
      EXPECT_EQ(0, Filter_IP(buf, sizeof buf)) << t;
      EXPECT_EQ(plain, buf);
    }
  }
  char small[8] = "1.2.3.4";
  // The address has 7 characters and needs 8 bytes.
  EXPECT_EQ(-1, Filter_IP(small, 7));  // no room for the terminator
  EXPECT_EQ(-1, Valid_IP(nullptr));

  // Masks: a run of ones then zeros, not 0 or all ones; the address's host
  // part not all ones (its network's broadcast address).
  std::vector<std::pair<uint32_t, uint32_t>> masks = {
      {0xC0A801FF, 0xFFFFFF00}, {0xC0A80101, 0xFFFFFF00}, {0xC0A80101, 0xFF00FF00}, {0x0A000001, 0},
      {0x0A000001, 0xFFFFFFFF}, {0x0A000001, 0x80000000}, {0x7FFFFFFF, 0x80000000}, {0x0AFFFFFE, 0xFFFFFFFE},
      {0x0AFFFFFF, 0xFFFFFFFE}, {0xC0A80180, 0xFFFFFF80}, {0xC0A8017F, 0xFFFFFF80}, {0xC0A80101, 0xFFFFFE01}};
  std::string mi;
  for (auto &p : masks) mi += std::to_string(p.first) + " " + std::to_string(p.second) + "\n";
  // The address is masked before the network is built, because ipaddress refuses a network with
  // host bits set. A mask with gaps raises ValueError and counts as -1.
  std::string mo = Python(
      "import sys, ipaddress\n"
      "for line in sys.stdin:\n"
      "    a, m = map(int, line.split())\n"
      "    if m in (0, 0xFFFFFFFF): print(-1); continue\n"
      "    try: net = ipaddress.IPv4Network((a & m, str(ipaddress.IPv4Address(m))))\n"
      "    except ValueError: print(-1); continue\n"
      "    print(-1 if ipaddress.IPv4Address(a) == net.broadcast_address else 0)\n",
      mi);
  std::istringstream mres(mo);
  for (auto &p : masks) {
    int want;
    ASSERT_TRUE(mres >> want);
    EXPECT_EQ(want, Valid_IPMask(p.first, p.second)) << std::hex << p.first << " " << p.second;
  }
  // The lowest and the third byte change places; the second and the top byte stay, as 0xAA shows
  // in the next check.
  EXPECT_EQ(0x00332211u, BGR2RGB(0x00112233u));
  EXPECT_EQ(0xAA332211u, RGB2BGR(0xAA112233u));
}

TEST(Strings, ComparisonsAndCleanUps) {
  // Two differing characters give -256, whichever is larger. If one text merely ends first, the
  // result is the code of the other's next character, negative when the first text is shorter: 'c'
  // is 99. A null text also gives -256.
  struct {
    const char *a, *b;
    int want;
  } cmps[] = {{"abc", "abd", -256}, {"ab", "abc", -99}, {"abc", "ab", 99}, {"abc", "abc", 0}, {"", "", 0},
              {nullptr, "a", -256}};
  for (auto &c : cmps) EXPECT_EQ(c.want, strcmpx(c.a, c.b)) << (c.a ? c.a : "null") << "/" << c.b;
  EXPECT_EQ(0, strcmpxUTF8("\xEF\xBB\xBFname", "name"));
  EXPECT_EQ(0, strcmpxUTF8("name", "\xEF\xBB\xBFname"));
  EXPECT_EQ(0, strcmpxUTF8("\xEF\xBB\xBFname", "\xEF\xBB\xBFname"));
  // 'f' sorts after 'e' and the result is still negative, so it tells difference, not order.
  EXPECT_EQ(-256, strcmpxUTF8("\xEF\xBB\xBFnamf", "name"));

  const char *hay = "Camera ONVIF Profile";
  EXPECT_EQ(hay + 7, inner_stristr(hay, "onvif"));
  EXPECT_EQ(nullptr, inner_stristr(hay, "rtsp"));
  // Unlike strstr, an empty search text finds nothing.
  EXPECT_EQ(nullptr, inner_stristr(hay, ""));

  char t[12] = "a-b_c-d";
  // Three of the 7 bytes are filtered out, the remaining four move up, and the freed end is filled
  // with zeros.
  EXPECT_EQ(0, StrFilter(t, 7, "-_", 2));
  EXPECT_EQ(0, std::memcmp("abcd\0\0\0", t, 7));
  EXPECT_EQ(-1, StrFilter(nullptr, 3, "x", 1));
  char u[] = "MiXeD";
  // The length limits the change: the final D lies beyond the first 3 characters and keeps its
  // case.
  EXPECT_EQ(0, ConverStrUpperToLower(u, 3));
  EXPECT_STREQ("mixeD", u);

  char dirty[300];
  std::memset(dirty, 'z', sizeof dirty);
  // The three control bytes 0x01, 0x7F and 0x1B are to vanish while CR and LF stay. 11 bytes
  // shrink to 8, so three of the z bytes move up behind them.
  std::memcpy(dirty, "ok\x01\x7f\r\nend\x1b!", 11);
  EXPECT_EQ(0, OTHER_CutIllegalChar(dirty, 300));
  EXPECT_EQ(0, std::memcmp("ok\r\nend!zzz", dirty, 11));
  EXPECT_EQ('z', dirty[256]);  // at most 256 bytes are touched

  EXPECT_EQ(1, if_has_bad_character("na;me", "<>;"));
  EXPECT_EQ(0, if_has_bad_character("name", "<>;"));
  // A null text counts as bad, so a caller that rejects on 1 rejects it as well.
  EXPECT_EQ(1, if_has_bad_character(nullptr, "x"));
  // Up to three pieces are allowed, each shorter than 3 characters: cde has 3 and fails, and
  // a,b,c,d has four pieces and fails.
  EXPECT_EQ(0, IsStringTooLong("ab,cd,ef", ",", 3, 3));
  EXPECT_EQ(-1, IsStringTooLong("ab,cde,f", ",", 3, 3));
  EXPECT_EQ(-1, IsStringTooLong("a,b,c,d", ",", 3, 3));

  // Just the last extension is replaced, and a name without one gets it appended. pic.jpeg has 8
  // characters and needs 9 bytes; with a size of 8 the call fails and leaves the name as it was.
  struct {
    const char *name, *ext;
    int size, want;
    const char *result;
  } exts[] = {{"pic.jpg", "bmp", 16, 0, "pic.bmp"}, {"a.b.c", "txt", 16, 0, "a.b.txt"}, {"noext", "png", 16, 0, "noext.png"},
              {"pic.jpg", "jpeg", 8, -1, "pic.jpg"}, {"pic.jpg", "jpeg", 9, 0, "pic.jpeg"}};
  for (auto &e : exts) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", e.name);
    EXPECT_EQ(e.want, chext(buf, e.size, e.ext)) << e.name;
    EXPECT_STREQ(e.result, buf);
  }
  EXPECT_EQ(-2, chext(nullptr, 4, "x"));

  TComPara com{};
  // Parity is stored as its letter, data and stop bits as numbers, so 8 and not the digit '8'. No
  // text gives -1 and a fifth field -2.
  ASSERT_EQ(0, ComString2Struct("9600,N,8,1", &com));
  EXPECT_EQ(9600, com.m_iBaudRate);
  EXPECT_EQ('N', com.m_cParity);
  EXPECT_EQ(8, com.m_cDataBits);
  EXPECT_EQ(1, com.m_cStopBits);
  EXPECT_EQ(-1, ComString2Struct("", &com));
  EXPECT_EQ(-2, ComString2Struct("1,2,3,4,5", &com));
}

int AcceptAll(const char *) { return 1; }
int AcceptTxt(const char *p) { return std::strstr(p, ".txt") != nullptr; }
int AcceptWithArg(const char *p, void *arg) { return std::strstr(p, static_cast<const char *>(arg)) != nullptr; }

// The count argument goes in as the number of rows in names and comes out as the number filled, so
// it is set again before each call that depends on it.
TEST(Scans, FiltersFillUpToTheirCapacity) {
  std::string dir = qxtest::WorkDir() + "/scan";
  qxtest::MakeDirs(dir);
  for (const char *f : {"a.txt", "b.txt", "c.txt", "d.log"}) qxtest::WriteFile(dir + "/" + f, "x");
  char names[8][FILE_FILTER_NAME_SIZE];
  int count = 8;
  EXPECT_EQ(3, file_filter(AcceptTxt, dir.c_str(), names, &count));
  EXPECT_EQ(3, count);
  // Compared as a set because a directory is read in no particular order.
  std::set<std::string> got;
  for (int i = 0; i < count; ++i) got.insert(names[i]);
  EXPECT_EQ((std::set<std::string>{dir + "/a.txt", dir + "/b.txt", dir + "/c.txt"}), got);
  count = 2;
  // Three files match but two rows are offered, so the scan stops at two. The path with a trailing
  // slash works as well.
  EXPECT_EQ(2, file_filter(AcceptTxt, (dir + "/").c_str(), names, &count));
  count = 8;
  // Four files plus the two directory entries make 6.
  EXPECT_EQ(6, file_filter(AcceptAll, dir.c_str(), names, &count));  // "." and ".." too
  count = 8;
  EXPECT_EQ(1, file_filter(AcceptAll, (dir + "/d.log").c_str(), names, &count));  // a file itself
  EXPECT_EQ(dir + "/d.log", names[0]);
  count = 0;
  EXPECT_EQ(-1, file_filter(AcceptAll, dir.c_str(), names, &count));
  count = 8;
  EXPECT_EQ(-2, file_filter(AcceptAll, (dir + "/none").c_str(), names, &count));
  EXPECT_EQ(-4, file_filter(AcceptAll, std::string(300, 'x').c_str(), names, &count));

  char small[4][FORMAT_FILTER_NAME_SIZE];
  count = 4;
  char arg[] = ".log";
  std::string rel = "scan";  // relative, so paths stay below 64 characters
  // The extra argument is handed through to the callback, which here searches for it. The relative
  // path resolves because the test runs inside its working directory.
  EXPECT_EQ(1, Fomatfile_filter(AcceptWithArg, rel.c_str(), small, &count, arg));
  EXPECT_STREQ("scan/d.log", small[0]);
  EXPECT_EQ(-1, Fomatfile_filter(AcceptWithArg, rel.c_str(), small, &count, nullptr));
  EXPECT_EQ(-1, Fomatfile_filter(AcceptWithArg, std::string(64, 'x').c_str(), small, &count, arg));
}

// Language 1 gives Chinese texts and 2 English ones. An unlisted code still returns 0 and writes
// the language's word for unknown; -1 is for a null buffer.
TEST(Attributes, TextsOfDocumentsGroupsAndPlaces) {
  char t[64];
  // The three functions have the same signature, so one table can drive them through a pointer.
  // Place codes hold the province in the upper 16 bits and the city in the lower: 0x2C0003 is
  // province 0x2C, city 3.
  struct {
    int (*fn)(int, int, char *, int);
    int language, code;
    const char *want;
  } cases[] = {
      {GetIDTypeStr, 2, 0, "Unknown"},      {GetIDTypeStr, 2, 1, "COME"},        {GetIDTypeStr, 1, 2, "身份证"},
      {GetIDTypeStr, 2, 4, "Stuff ID"},     {GetIDTypeStr, 2, 5, "unknown"},     {GetRaceStr, 2, 1, "HAN"},
      {GetRaceStr, 1, 1, "汉族"},           {GetRaceStr, 2, 2, "MONGOLS"},       {GetRaceStr, 2, 3, "HUI"},
      {GetRaceStr, 2, 41, "TAJIKE"},        {GetRaceStr, 2, 43, "WUZIBIEKE"},    {GetRaceStr, 2, 56, "ZINUO"},
      {GetRaceStr, 2, 1000, "ETHNIC"},      {GetRaceStr, 1, 99, "未知"},         {GetRaceStr, 2, 57, "unknown"},
      {GetNativeStr, 2, 0xB0001, "Beijing Shixiaqu"}, {GetNativeStr, 1, 0xB0001, "北京市 市辖区"},
      {GetNativeStr, 2, 0x520002, "Aomen Lidao"},     {GetNativeStr, 2, 0x2C0003, "Guangdong Shenzhen"},
      {GetNativeStr, 2, 0xB0000, "Beijing"},  // a province code alone: its name once
      {GetNativeStr, 2, 0xB0063, "unknown"},  {GetNativeStr, 1, 0x990000, "未知"},
  };
  for (auto &c : cases) {
    ASSERT_EQ(0, c.fn(c.language, c.code, t, sizeof t));
    EXPECT_STREQ(c.want, t) << std::hex << c.code;
  }
  // Every province row of the table.
  struct {
    int code;
    const char *name;
  } provinces[] = {{0xB, "Beijing"},   {0xC, "Tianjin"},    {0xD, "Hebei"},        {0xE, "Shanxi"},
                   {0xF, "Neimenggu"}, {0x15, "Liaoning"},  {0x16, "Jilin"},       {0x17, "Heilongjiang"},
                   {0x1F, "Shanghai"}, {0x20, "Jiangsu"},   {0x21, "Zhejiang"},    {0x22, "Anhui"},
                   {0x23, "Fujian"},   {0x24, "Jiangxi"},   {0x25, "Shandong"},    {0x29, "Henan"},
                   {0x2A, "Hubei"},    {0x2B, "Hunan"},     {0x2C, "Guangdong"},   {0x2D, "Guangxi"},
                   {0x2E, "Hainan"},   {0x32, "Chongqing"}, {0x33, "Sichuan"},     {0x34, "Guizhou"},
                   {0x35, "Yunnan"},   {0x36, "Xizang"},    {0x3D, "Shaanxi"},     {0x3E, "Gansu"},
                   {0x3F, "Qinghai"},  {0x40, "Ningxia"},   {0x41, "Xinjiang"},    {0x47, "Taiwan"},
                   {0x51, "Xianggang"}, {0x52, "Aomen"}};
  for (auto &p : provinces) {
    // Shifting leaves the city part zero, so 0xB becomes 0xB0000 and the province name stands
    // alone.
    GetNativeStr(2, p.code << 16, t, sizeof t);
    EXPECT_STREQ(p.name, t);
  }
  char tiny[5];
  // The text is cut to four characters and a terminator, not refused.
  GetNativeStr(2, 0xB0001, tiny, sizeof tiny);
  EXPECT_STREQ("Beij", tiny);
  EXPECT_EQ(-1, GetRaceStr(2, 1, nullptr, 4));
  EXPECT_EQ(-1, GetNativeStr(2, 1, nullptr, 4));
}

TEST(Records, UuidsKeysAndPrimes) {
  char a[UUID_TEXT_SIZE], b[UUID_TEXT_SIZE];
  ASSERT_EQ(0, GetUuidStr(a, sizeof a));
  ASSERT_EQ(0, GetUuidStr(b, sizeof b));
  // The 4 and the [89ab] are the version and variant digits of a random UUID.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_STRNE(a, b);
  // The text is 36 characters long, so 36 bytes leave no room for the terminator.
  EXPECT_EQ(-1, GetUuidStr(a, 36));

  // The key contains local time, so the zone is fixed for the expected digits and released again
  // afterwards.
  setenv("TZ", "UTC", 1);
  tzset();
  // Starts zeroed because GetPdrKey keeps a UUID that is already present, as the second call
  // shows.
  TPdrKey r{};
  EXPECT_EQ(0, GetPdrKey(1700000000, &r));  // 2023-11-14 22:13 UTC
  EXPECT_TRUE(std::regex_match(r.m_cUuid, uuid));
  EXPECT_TRUE(std::regex_match(r.m_cKey, std::regex("202311142213_[0-9a-f]{32}"))) << r.m_cKey;
  // The key is 12 digits of time down to the minute, an underscore and 32 hex digits, so the ID
  // begins at 12 + 1 = 13.
  EXPECT_EQ(std::string(r.m_cKey + 13), r.m_cId);
  std::string kept = r.m_cUuid;
  EXPECT_EQ(0, GetPdrKey(1700000000, &r));
  EXPECT_EQ(kept, r.m_cUuid);
  EXPECT_EQ(0, GetPdrKey(0, nullptr));
  unsetenv("TZ");
  tzset();

  int p[1000];
  EXPECT_EQ(5, prime_list(p, 5));
  EXPECT_EQ(std::vector<int>({2, 3, 5, 7, 11}), std::vector<int>(p, p + 5));
  EXPECT_EQ(1000, prime_list(p, 1000));
  // 7919 is the 1000th prime, so the last slot confirms the whole run's length.
  EXPECT_EQ(7919, p[999]);
  EXPECT_EQ(-1, prime_list(p, 0));
  EXPECT_EQ(-1, prime_list(nullptr, 3));
}

}  // namespace
