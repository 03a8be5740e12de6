/*
 * Checks the table in which a thread records its name, a line number and an argument, and which
 * can be listed as text or saved to a file. The fixture brings up the memory pools before each
 * case and clears the main thread's record afterwards, while worker threads clear their own before
 * they end. The last case uses no fixture, because it needs a process where the pools are still
 * down.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qx_alone.h"
#include "qx_test.h"
#include "qxmem.h"
#include "thread_info.h"

namespace {

std::string Listing() {
  std::vector<char> buf(32768);
  int n = ThrInfo_GetDebugInfo(buf.data(), static_cast<int>(buf.size()));
  // A zero or negative result becomes an empty string, so a failed listing shows up as missing
  // text in the callers.
  return std::string(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
}

class ThrInfoTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QxMem_Init()); }
  // A thread's first record stays until it clears it: the next case would
  // find this one's.
  void TearDown() override { ThrInfo_Clear(); }
};

TEST_F(ThrInfoTest, RecordListAndClear) {
  ASSERT_EQ(0, ThrInfo_DoRecord("first_name", 11, reinterpret_cast<void *>(0x1234)));
  ASSERT_EQ(0, ThrInfo_DoRecord("second_name", 22, nullptr));  // first record stays
  std::string text = Listing();
  EXPECT_EQ(0u, text.find("Index\tThrId\tLine\tArg        time\t\t\t\tName\n"));
  long tid = syscall(SYS_gettid);
  std::regex line("1\t" + std::to_string(tid) +
                  R"(\t11\t0x1234     \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\tfirst_name\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_EQ(std::string::npos, text.find("second_name"));
  EXPECT_EQ(0, ThrInfo_Clear());
  EXPECT_EQ(std::string::npos, Listing().find("first_name"));
  EXPECT_EQ(0, ThrInfo_Clear());  // nothing recorded: still 0
}

TEST_F(ThrInfoTest, ManyThreadsInPostOrder) {
  // Threads record themselves and wait, so all are listed at once.
  std::atomic<int> recorded{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 40; ++i)
    ts.emplace_back([&, i] {
      ThrInfo_DoRecord(("worker" + std::to_string(i)).c_str(), i, nullptr);
      ++recorded;
      while (!release) usleep(1000);
      ThrInfo_Clear();
    });
  ASSERT_TRUE(qxtest::WaitFor([&] { return recorded.load() == 40; }));
  std::string text = Listing();
  // The tab before and the newline after make the match exact: without them "worker1" would also
  // be found in "worker10".
  for (int i = 0; i < 40; ++i)
    EXPECT_NE(std::string::npos, text.find("\tworker" + std::to_string(i) + "\n"));
  int comparisons = 0;
  long mine = syscall(SYS_gettid);
  ThrInfo_DoRecord("main", 1, nullptr);
  // The result alone does not show that the id was found, since an unknown id also gives 0; the
  // comparison count is what matters here.
  EXPECT_EQ(0, ThrInfo_SearchForTest(mine, &comparisons));
  EXPECT_GE(comparisons, 1);
  EXPECT_LE(comparisons, 12);  // balanced: about 2 log2(41)
  release = true;
  for (auto &t : ts) t.join();
  text = Listing();
  EXPECT_EQ(std::string::npos, text.find("worker"));
}

TEST_F(ThrInfoTest, SaveWritesOnlyAfterAChange) {
  std::string path = qxtest::WorkDir() + "/threads.txt";
  ThrInfo_DoRecord("saver", 1, nullptr);
  ASSERT_EQ(0, ThrInfo_Save(path.c_str()));
  EXPECT_NE(std::string::npos, qxtest::ReadFile(path).find("saver"));
  // The marker text shows whether the next save writes: nothing was recorded or cleared since the
  // last one, so it must survive.
  qxtest::WriteFile(path, "untouched");
  ASSERT_EQ(0, ThrInfo_Save(path.c_str()));
  EXPECT_EQ("untouched", qxtest::ReadFile(path));
  ThrInfo_Clear();
  ASSERT_EQ(0, ThrInfo_Save(path.c_str()));
  EXPECT_EQ(std::string::npos, qxtest::ReadFile(path).find("saver"));
  EXPECT_EQ(-1, ThrInfo_Save(nullptr));
  // A fresh record gives the save something to write; with no change it could return 0 without
  // trying the bad path.
  ThrInfo_DoRecord("again", 1, nullptr);
  EXPECT_EQ(-10, ThrInfo_Save("/nonexistent-dir/x"));
}

TEST_F(ThrInfoTest, BoundedListingAndBadArguments) {
  ThrInfo_DoRecord("x", 1, nullptr);
  char small[10];
  EXPECT_EQ(10, ThrInfo_GetDebugInfo(small, sizeof small));
  EXPECT_EQ(-1, ThrInfo_GetDebugInfo(nullptr, 10));
  EXPECT_EQ(-1, ThrInfo_DoRecord(nullptr, 1, nullptr));
  // Starting at -1 shows that the search sets the count even for an id it does not hold.
  int comparisons = -1;
  EXPECT_EQ(0, ThrInfo_SearchForTest(999999999, &comparisons));
  EXPECT_GE(comparisons, 0);
}

TEST(ThrInfoNoMemory, RecordFailsWithoutThePools) {
  QX_TEST_ALONE();  // the pools, once up, stay for the process
  EXPECT_EQ(-10, ThrInfo_DoRecord("nopool", 1, nullptr));
  EXPECT_EQ(nullptr, fpThreadFile);
  EXPECT_EQ(0, g_iProcThreadNum);
}

}  // namespace
