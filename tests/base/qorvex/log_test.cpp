#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qx_alone.h"
#include "qx_log.h"
#include "qx_test.h"
#include "qxmem.h"

namespace {

const std::string kSwitch = "/dvrfile/logman";
const std::string kOut = "/tmp/tty.logman";

std::vector<std::string> OutputLines() {
  std::vector<std::string> lines;
  std::stringstream s(qxtest::ReadFile(qxtest::RootPath(kOut)));
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// Switches logging on with the given switch file and starts the writer.
void StartLogging(const std::string &switchText, bool withOutput = true) {
  ASSERT_EQ(0, QxMem_Init());  // the writer thread records itself
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath(kSwitch), switchText));
  if (withOutput) {
    ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath(kOut), ""));
  }
  ASSERT_EQ(0, logman_init());
}

bool OutputHolds(const std::string &text) {
  return qxtest::ReadFile(qxtest::RootPath(kOut)).find(text) != std::string::npos;
}

// The logger keeps its ring, its writer threads, its output and console
// streams and its switch word for the life of the process (there is no stop):
// the cases that switch it on or open the console run alone; the others find
// the switch file gone, logging off and the tables empty.
class Log : public testing::Test {
 protected:
  void SetUp() override {
    qxtest::RemoveFile(qxtest::RootPath(kSwitch));
    qxtest::RemoveFile(qxtest::RootPath(kOut));
    qx_OutLogToLogmanEnable();
    for (int n = 0; n < LOGMAN_SLOTS; ++n) {
      logman_set_filter(n, nullptr);
      logman_set_invert(n, "");
    }
  }
};

TEST_F(Log, OffWithoutSwitchFile) {
  EXPECT_EQ(-1, qx_OutLogToLogmanEnable());
  EXPECT_EQ(0, qx_GetLogmanEnable());
  EXPECT_EQ(-1, qx_printftomem(nullptr, "mod", 0, "hello"));
}

TEST_F(Log, SwitchOnWithZeroPrintWordStillDropsLines) {
  QX_TEST_ALONE();
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath(kSwitch), "dbgprint=0\n"));
  EXPECT_EQ(0, qx_OutLogToLogmanEnable());
  EXPECT_EQ(1, qx_GetLogmanEnable());
  EXPECT_EQ(-1, qx_printftomem(nullptr, "mod", 0, "hello"));
  EXPECT_EQ(-1, qx_OutLogToLogmanEnable());  // already on: nothing reread
  qxtest::RemoveFile(qxtest::RootPath(kSwitch));
  EXPECT_EQ(-1, qx_OutLogToLogmanEnable());
  EXPECT_EQ(0, qx_GetLogmanEnable());
}

// While logging is off the writer only wakes to look for the switch file;
// once the file is there, lines reach the output.
TEST_F(Log, WriterSleepsWhileLoggingIsOff) {
  QX_TEST_ALONE();
  ASSERT_EQ(0, QxMem_Init());
  // ThreadSanitizer starts a helper thread with the process's first thread:
  // start one here so that only the writer is new below.
  std::thread([] {}).join();
  std::set<std::string> before = qxtest::ThreadIds();
  ASSERT_EQ(0, logman_init());
  std::set<std::string> writer;
  for (const std::string &t : qxtest::ThreadIds())
    if (!before.count(t)) writer.insert(t);
  ASSERT_EQ(1u, writer.size());
  usleep(50000);
  long start = qxtest::ThreadSleeps(writer);
  usleep(500000);
  EXPECT_LT(qxtest::ThreadSleeps(writer) - start, 5);
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath(kOut), ""));
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath(kSwitch), "dbgprint=1\n"));
  ASSERT_TRUE(qxtest::WaitFor([] { return qx_GetLogmanEnable() == 1; }));
  EXPECT_EQ(0, qx_printftomem(nullptr, "m", 0, "awake"));
  EXPECT_TRUE(qxtest::WaitFor([] { return OutputHolds("]awake"); }));
}

TEST_F(Log, LineFormatOneLinePerCall) {
  QX_TEST_ALONE();
  StartLogging("dbgprint=1\n");
  EXPECT_EQ(0, qx_printftomem(nullptr, "feedbay", QX_LOG_ERROR, "a\rb\tc\nd %d", 7));
  EXPECT_EQ(-1, qx_printftomem(nullptr, "feedbay", 0, nullptr));
  ASSERT_TRUE(qxtest::WaitFor([] { return OutputHolds("a b c d 7"); }));
  auto lines = OutputLines();
  ASSERT_EQ(1u, lines.size());
  std::regex form(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] \[\d+ feedbay\]a b c d 7)");
  EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
}

TEST_F(Log, FilterAndInvertSelectLinesIncludingByModule) {
  QX_TEST_ALONE();
  StartLogging("dbgprint=1\nfilter=onvif\ninvert=heart\n");
  EXPECT_EQ(0, qx_printftomem(nullptr, "x", 0, "onvif logon"));
  EXPECT_EQ(-1, qx_printftomem(nullptr, "x", 0, "onvif heartbeat"));
  EXPECT_EQ(-1, qx_printftomem(nullptr, "x", 0, "rtsp play"));
  EXPECT_EQ(0, qx_printftomem(nullptr, "onvif", 0, "by module"));
  EXPECT_EQ(0, qx_printftomem(nullptr, "x", 0, "onvif last"));
  ASSERT_TRUE(qxtest::WaitFor([] { return OutputHolds("onvif last"); }));
  auto lines = OutputLines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("onvif logon"));
  EXPECT_NE(std::string::npos, lines[1].find(" onvif]by module"));
}

TEST_F(Log, SwitchFileParsing) {
  // Nine filter lines (the ninth is ignored), a value holding "=", and
  // carriage returns at the end of values.
  std::string text = "dbgprint=2\r\n";
  for (int i = 1; i <= 9; ++i) text += "filter=f" + std::to_string(i) + "x\n";
  text += "invert=a=b\r\nnoise line\nother=1\n";
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath(kSwitch), text));
  ASSERT_EQ(0, logman_read_config());
  EXPECT_EQ(1, logman_match_filter("... f8x ..."));
  EXPECT_EQ(0, logman_match_filter("... f9x ..."));
  EXPECT_EQ(0, logman_match_filter("f1x and a=b"));
  EXPECT_EQ(1, logman_match_filter("f1x and a"));
  EXPECT_EQ(0, logman_match_filter(nullptr));
}

TEST_F(Log, FilterSetters) {
  EXPECT_EQ(1, logman_match_filter("anything"));  // no filter: kept
  logman_set_filter(3, "abc");
  EXPECT_EQ(0, logman_match_filter("xyz"));
  EXPECT_EQ(1, logman_match_filter("xabcx"));
  logman_set_filter(3, nullptr);  // clears the slot
  EXPECT_EQ(1, logman_match_filter("xyz"));
  logman_set_invert(0, "bad");
  EXPECT_EQ(0, logman_match_filter("a bad line"));
  logman_set_invert(0, nullptr);  // leaves the slot as it was
  EXPECT_EQ(0, logman_match_filter("a bad line"));
  EXPECT_EQ(0, logman_set_filter(8, "ignored"));
  std::string longText(400, 'q');
  logman_set_filter(0, longText.c_str());  // cut to 255 characters
  EXPECT_EQ(1, logman_match_filter(std::string(255, 'q').c_str()));
  EXPECT_EQ(0, logman_match_filter(std::string(254, 'q').c_str()));
}

TEST_F(Log, MissingOutputFileLogsNothingButAcceptsLines) {
  QX_TEST_ALONE();
  StartLogging("dbgprint=1\n", /*withOutput=*/false);
  EXPECT_EQ(0, qx_printftomem(nullptr, "m", 0, "lost"));
  EXPECT_FALSE(qxtest::FileExists(qxtest::RootPath(kOut)));  // never created
}

TEST_F(Log, OutputIsNotFollowedThroughASymlink) {
  QX_TEST_ALONE();
  std::string victim = qxtest::Root() + "/victim";
  ASSERT_TRUE(qxtest::WriteFile(victim, "precious\n"));
  ASSERT_EQ(0, symlink(victim.c_str(), qxtest::RootPath(kOut).c_str()));
  StartLogging("dbgprint=1\n", /*withOutput=*/false);
  qx_printftomem(nullptr, "m", 0, "line");
  usleep(200000);
  EXPECT_EQ("precious\n", qxtest::ReadFile(victim));
}

TEST_F(Log, LongMessagesAreCut) {
  QX_TEST_ALONE();
  StartLogging("dbgprint=1\n");
  std::string big(3000, 'z');
  EXPECT_EQ(0, qx_printftomem(nullptr, "m", 0, "%s", big.c_str()));
  EXPECT_EQ(0, qx_printftomem(nullptr, "m", 0, "end"));
  ASSERT_TRUE(qxtest::WaitFor([] { return OutputHolds("]end"); }));
  auto lines = OutputLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(1023u, lines[0].size());
}

TEST_F(Log, ConsoleLine) {
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/dev/console"), ""));
  EXPECT_EQ(0, qx_printf_tocon("mod", "fn", 12, "value %d", 5));
  EXPECT_EQ(0, qx_printf_tocon(nullptr, nullptr, 1, nullptr));
  std::string text = qxtest::ReadFile(qxtest::RootPath("/dev/console"));
  std::regex form(R"(\[[0-9/: ]+\] \[\d+ mod\] fn:12 value 5\n\[[0-9/: ]+\] \[\d+ \] :1 \n)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST_F(Log, ConsoleUnavailable) {
  QX_TEST_ALONE();
  EXPECT_EQ(-1, qx_printf_tocon("mod", "fn", 1, "x"));
}

}  // namespace
