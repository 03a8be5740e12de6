/*
 * Checks the text channels behind rt_printf by printing into a registered channel, reading it back
 * with get_msg and comparing the stored text. Printing is switched by the rt_debug directory, and
 * its mode.txt picks keywords and a terminal to mirror to. A change to either counts only after
 * rt_JudgePrintEn has run, so the files are changed first. Channels, switches and the debug stream
 * are global to the process and outlast a single test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorvex_internal.h"
#include "qx_alone.h"
#include "qx_log.h"
#include "qx_test.h"
#include "qxhost.h"
#include "qxmem.h"
#include "rt_print.h"
#include "rtmsg.h"

namespace {

class RtPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QxMem_Init();
    // The second argument chooses what a full channel does: 1 wraps to the start, 0 drops the new
    // line.
    number_ = RtMsgEx_Reg("trace", 1);
    ASSERT_GE(number_, 1);
    channel_ = rt_channel(number_);
    ASSERT_NE(channel_, nullptr);
  }
  // Printing off again for the next test of the process.
  void TearDown() override {
    // rmdir removes only an empty directory, so mode.txt goes first; without the last call
    // g_iRtPrintEn would keep the value of the finished test.
    unlink("rt_debug/mode.txt");
    rmdir("rt_debug");
    rt_JudgePrintEn();
  }
  static std::string Text(RtMsgExChannel *ch) {
    std::vector<char> buf(RTMSGEX_TEXT_USED);
    EXPECT_EQ(get_msg(ch, buf.data(), static_cast<int>(buf.size())), 0);
    return buf.data();
  }
  static void PrintOn() {
    qxtest::MakeDirs(qxtest::WorkDir() + "/rt_debug");
    rt_JudgePrintEn();
    ASSERT_EQ(g_iRtPrintEn, 1);
  }
  // Makes `channel_` the global channel of Rt_PrintfNoGlobalfd.
  void MakeGlobal() { g_iRtGlobalfd = number_; }
  int number_ = 0;
  RtMsgExChannel *channel_ = nullptr;
};

TEST_F(RtPrintTest, LinesCarryTimePrefixAndLineEnd) {
  PrintOn();
  // A message that ends in both characters, in either order, is kept; a lone one gets its missing
  // partner, so lf\n becomes lf\n\r.
  struct {
    const char *message;
    const char *stored;
  } cases[] = {{"plain", "plain\r\n"},    {"lf\n", "lf\n\r"},    {"crlf\r\n", "crlf\r\n"},
               {"cr\r", "cr\r\n"},        {"lfcr\n\r", "lfcr\n\r"}};
  for (const auto &c : cases) {
    ASSERT_EQ(rt_printf(number_, "%s", c.message), 0);
    std::string text = Text(channel_);
    std::string tail = text.substr(text.rfind(']') + 1);
    EXPECT_EQ(tail, c.stored) << c.message;
  }
  std::string text = Text(channel_);
  int y, mo, d, h, mi, sec, used = 0;
  long tid;
  // %n stores how many characters were read but does not count as a conversion, hence 7; used then
  // points at the message.
  ASSERT_EQ(std::sscanf(text.c_str(), "[%4d/%2d/%2d %2d:%2d:%2d %ld]%n", &y, &mo, &d, &h, &mi, &sec,
                        &tid, &used),
            7)
      << text.substr(0, 60);
  EXPECT_EQ(text.substr(static_cast<size_t>(used), 7), "plain\r\n");
  // A line is cut to 4095 characters, line end included.
  std::string longText(5000, 'z');
  rt_printf(number_, "%s", longText.c_str());
  std::string all = Text(channel_);
  size_t start = all.rfind('[');
  EXPECT_EQ(all.size() - start, 4095u);
  EXPECT_EQ(all.substr(all.size() - 2), "\r\n");
}

TEST_F(RtPrintTest, WithoutDebugDirectoryLinesGoToTheLog) {
  rt_JudgePrintEn();
  ASSERT_EQ(g_iRtPrintEn, 0);
  EXPECT_EQ(rt_printf(number_, "quiet"), 0);  // logging is off too
  EXPECT_EQ(Text(channel_), "");

  qxtest::WriteFile(qxtest::RootPath("/dvrfile/logman"), "dbgprint=1\n");
  qxtest::WriteFile(qxtest::RootPath("/tmp/tty.logman"), "");
  logman_init();
  ASSERT_EQ(qx_GetLogmanEnable(), 1);
  EXPECT_EQ(rt_printf(number_, "to the log %d", 42), 0);
  EXPECT_EQ(Text(channel_), "");
  // With logging on the line goes to tty.logman and the channel stays empty; the file is polled
  // because the line may arrive after rt_printf has returned.
  EXPECT_TRUE(qxtest::WaitFor([] {
    return qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman")).find("to the log 42") !=
           std::string::npos;
  }));
}

TEST_F(RtPrintTest, FullChannelWrapsOrDrops) {
  PrintOn();
  int plain = RtMsgEx_Reg("nowrap", 0);
  ASSERT_GE(plain, 1);
  for (int n : {number_, plain}) {
    RtMsgExChannel *ch = rt_channel(n);
    std::memset(ch->m_strText, 'x', 65530);
    ch->m_iPos = 65530;
    ch->m_strText[65530] = '\0';
    rt_printf(n, "0123456789");
  }
  std::string wrapped = Text(channel_);
  EXPECT_EQ(RtMsgEx_gFlag(channel_, RTMSGEX_FLAG_WRAPPED), 1);
  // The older tail comes first, then the new line.
  ASSERT_GT(wrapped.size(), 40u);
  EXPECT_EQ(wrapped.substr(0, 10), "xxxxxxxxxx");
  EXPECT_EQ(wrapped.substr(wrapped.size() - 12), "0123456789\r\n");
  // The x filling holds no '[', so this finds the new line; stored from the buffer's start, its
  // length equals the next write position.
  size_t newLine = wrapped.find('[');
  EXPECT_EQ(wrapped.size() - newLine, static_cast<size_t>(channel_->m_iPos));

  RtMsgExChannel *ch = rt_channel(plain);
  EXPECT_EQ(ch->m_iPos, 65530);
  EXPECT_EQ(RtMsgEx_gFlag(ch, RTMSGEX_FLAG_WRAPPED), 0);
  EXPECT_EQ(Text(ch), std::string(65530, 'x'));
}

TEST_F(RtPrintTest, GetMsgChecksItsArguments) {
  char *text = nullptr;
  size_t size = 0;
  FILE *debug = open_memstream(&text, &size);
  fpDebugFile = debug;
  std::vector<char> buf(RTMSGEX_TEXT_USED);
  EXPECT_EQ(get_msg(nullptr, buf.data(), RTMSGEX_TEXT_USED), -1);
  EXPECT_EQ(get_msg(channel_, nullptr, RTMSGEX_TEXT_USED), -2);
  EXPECT_EQ(get_msg(channel_, buf.data(), RTMSGEX_TEXT_USED - 1), -1);
  // The global pointer is cleared before the stream closes, or later output would go to a closed
  // stream. text and size are final once fclose has returned.
  fpDebugFile = nullptr;
  std::fclose(debug);
  std::string lines(text, size);
  std::free(text);
  EXPECT_NE(lines.find("src/rt_print: "), std::string::npos);
  EXPECT_NE(lines.find(": get_msg: Assertion '_pst != NULL' failed.\r\n"), std::string::npos);
  EXPECT_NE(lines.find("Assertion '_strBuf != NULL' failed."), std::string::npos);
  // Empty slots dump nothing.
  EXPECT_EQ(get_msg7(buf.data(), RTMSGEX_TEXT_USED), 0);
}

// A channel is never unregistered: this takes every slot left in the process.
TEST_F(RtPrintTest, SlotTable) {
  QX_TEST_ALONE();
  int before = find_empty_pointer();
  ASSERT_GE(before, 1);
  std::vector<int> numbers;
  for (int n; (n = RtMsgEx_Reg("more", 1)) > 0;) numbers.push_back(n);
  EXPECT_EQ(find_empty_pointer(), -1);
  EXPECT_EQ(RtMsgEx_Reg("more", 1), -10);
  // Numbers from before up to RT_CHANNELS - 1 were free: with 10 slots and 3 as the first free
  // one, 7 calls succeed.
  EXPECT_EQ(static_cast<int>(numbers.size()), RT_CHANNELS - before);
  EXPECT_EQ(RtMsgEx_Reg(nullptr, 1), -1);
  EXPECT_EQ(insert_global_pointer(RT_CHANNELS, nullptr), -1);
}

TEST_F(RtPrintTest, KeywordsSelectGlobalLines) {
  MakeGlobal();
  PrintOn();
  // Without mode.txt every keyword passes.
  EXPECT_EQ(Rt_PrintfNoGlobalfd("anything", "all %d", 1), 0);
  EXPECT_NE(Text(channel_).find("all 1"), std::string::npos);

  qxtest::WriteFile("rt_debug/mode.txt", "net disk\n");
  rt_JudgePrintEn();
  // The call returns 0 for a refused keyword as well, so only the channel text shows the
  // difference.
  EXPECT_EQ(Rt_PrintfNoGlobalfd("usb", "usb line"), 0);  // does not pass
  EXPECT_EQ(Rt_PrintfNoGlobalfd("disk", "disk line"), 0);
  std::string text = Text(channel_);
  EXPECT_EQ(text.find("usb line"), std::string::npos);
  EXPECT_NE(text.find("disk line"), std::string::npos);

  // Printing off: the answer is whether the keyword passes.
  rmdir((qxtest::WorkDir() + "/rt_debug").c_str());
  unlink("rt_debug/mode.txt");
  rmdir("rt_debug");
  rt_JudgePrintEn();
  EXPECT_EQ(g_iRtPrintEn, 0);
}

TEST_F(RtPrintTest, MirrorsToATerminalOnly) {
  MakeGlobal();
  PrintOn();
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt must both run before the other end of the pseudo-terminal can be opened.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pts = ptsname(master);
  // The text before the colon is the terminal path and the words after it are the keywords, as in
  // /dev/pts/5:disk.
  qxtest::WriteFile("rt_debug/mode.txt", pts + ":disk");
  rt_JudgePrintEn();
  EXPECT_EQ(Rt_PrintfNoGlobalfd("disk", "mirrored %s", "line"), 0);
  std::string seen;
  ASSERT_TRUE(qxtest::WaitFor([&] {
    pollfd p{master, POLLIN, 0};
    char buf[512];
    // A zero timeout drains only what is ready; seen grows across calls because the line may come
    // in pieces.
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find("mirrored line") != std::string::npos;
  }));
  close(master);

  // A path that is not a terminal is neither created nor truncated.
  qxtest::WriteFile("victim", "keep me");
  // The path here is victim; /dev/pts/ after the colon must not make it pass as a terminal.
  qxtest::WriteFile("rt_debug/mode.txt", "victim:/dev/pts/ disk");
  rt_JudgePrintEn();
  Rt_PrintfNoGlobalfd("disk", "not mirrored");
  EXPECT_EQ(qxtest::ReadFile("victim"), "keep me");
  // This path begins like a terminal's but resolves to /tmp/created.
  qxtest::WriteFile("rt_debug/mode.txt", "/dev/pts/../../tmp/created:disk");
  rt_JudgePrintEn();
  EXPECT_FALSE(qxtest::FileExists("/tmp/created"));
}

}  // namespace
