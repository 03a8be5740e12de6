#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "qx_test.h"
#include "qx_timer.h"
#include "qxmem.h"
#include "thread_info.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counter {
  std::atomic<int> fired{0};
  std::mutex lock;
  std::vector<Clock::time_point> when;
};

void *Count(void *arg) {
  auto *c = static_cast<Counter *>(arg);
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->when.push_back(Clock::now());
  }
  c->fired.fetch_add(1);
  return nullptr;
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { QxMem_Init(); }
  // Leaves the list empty again, so each test starts with no list.
  void TearDown() override {
    for (auto &item : added_) del_timer(&item);
  }
  // add_timer, or init_timer on -2, as the list's users do.
  int Add(timer_item item) {
    int rc = add_timer(&item);
    if (rc == -2) rc = init_timer(&item);
    if (rc == 0) added_.push_back(item);
    return rc;
  }
  // Counters outlive TearDown's del_timer: the timer thread may still fire
  // into one until then, after the test body's locals are gone.
  Counter &NewCounter() { return counters_.emplace_back(); }
  std::vector<timer_item> added_;
  std::deque<Counter> counters_;
};

TEST_F(TimerTest, AddAnswersMinusTwoUntilInit) {
  Counter &c = NewCounter();
  timer_item item{1, Count, &c};
  EXPECT_EQ(add_timer(&item), -2);
  EXPECT_EQ(del_timer(&item), -2);
  EXPECT_EQ(search_timer(&item), nullptr);
  ASSERT_EQ(init_timer(&item), 0);
  added_.push_back(item);
  EXPECT_EQ(init_timer(&item), -2);  // the list exists
  EXPECT_TRUE(qxtest::WaitFor([&] { return c.fired.load() >= 3; }));
}

TEST_F(TimerTest, BadItemsAreRefused) {
  Counter &c = NewCounter();
  timer_item zeroPeriod{0, Count, &c}, noCallback{1, nullptr, &c};
  for (const timer_item *bad : {static_cast<const timer_item *>(nullptr),
                                static_cast<const timer_item *>(&zeroPeriod),
                                static_cast<const timer_item *>(&noCallback)}) {
    EXPECT_EQ(init_timer(bad), -1);
    EXPECT_EQ(add_timer(bad), -1);
    EXPECT_EQ(del_timer(bad), -1);
  }
}

// Period 1 fires about every 185 ms; the schedule is absolute, so the
// firings cannot come early and do not drift.
TEST_F(TimerTest, FiresEveryPeriodOfTicks) {
  Counter &fast = NewCounter(), &slow = NewCounter();
  ASSERT_EQ(Add({1, Count, &fast}), 0);
  ASSERT_EQ(Add({3, Count, &slow}), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return fast.fired.load() >= 7; }, std::chrono::seconds(30)));
  std::lock_guard<std::mutex> g(fast.lock);
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(fast.when[6] - fast.when[0]);
  // The first firing may itself come up to a tick late on a loaded machine
  // while the later ones keep the schedule, so the span can be a tick short.
  EXPECT_GE(span.count(), 5 * 185);
  EXPECT_LT(span.count(), 6 * 185 * 4);
  int f = fast.fired.load(), s = slow.fired.load();
  EXPECT_GE(s, f / 3 - 2);
  EXPECT_LE(s, f / 3 + 2);
}

TEST_F(TimerTest, DeleteNeedsAllThreeFieldsEqual) {
  Counter &a = NewCounter(), &b = NewCounter();
  timer_item item{2, Count, &a};
  ASSERT_EQ(Add(item), 0);
  timer_item otherArg{2, Count, &b};
  EXPECT_EQ(del_timer(&otherArg), 0);  // removes nothing
  timer_item *found = search_timer(&item);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->arg, &a);
  EXPECT_EQ(search_timer(&otherArg), nullptr);
  EXPECT_EQ(del_timer(&item), 0);
  EXPECT_EQ(search_timer(&item), nullptr);
  added_.clear();
  // The list is empty again: add answers -2 and init installs the timer
  // without a second timer thread.
  EXPECT_EQ(add_timer(&item), -2);
  ASSERT_EQ(Add(item), 0);
  EXPECT_TRUE(qxtest::WaitFor([&] { return a.fired.load() >= 1; }));
  std::vector<char> text(32768);
  ThrInfo_GetDebugInfo(text.data(), static_cast<int>(text.size()));
  std::string list = text.data();
  size_t first = list.find("pthread_timer");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(list.find("pthread_timer", first + 1), std::string::npos);
}

TEST_F(TimerTest, SoftDogIsClearedByTheTimerThread) {
  Counter &c = NewCounter();
  ASSERT_EQ(Add({1, Count, &c}), 0);
  timer_IncreaseDog();
  timer_IncreaseDog();
  EXPECT_TRUE(qxtest::WaitFor([] { return timer_GetSoftDog() == 0; }));
}

// The timer thread sleeps through the ticks at which nothing is due (one
// that ticks every 185 ms gives up the processor at every tick), and a fed
// soft dog still wakes it.
TEST_F(TimerTest, SleepsThroughTicksWithNothingDue) {
  static std::atomic<long> tid{0};
  auto note = [](void *) -> void * {
    tid = syscall(SYS_gettid);
    return nullptr;
  };
  timer_item once{1, note, nullptr};
  ASSERT_EQ(Add(once), 0);
  ASSERT_TRUE(qxtest::WaitFor([] { return tid.load() != 0; }));
  ASSERT_EQ(del_timer(&once), 0);
  added_.clear();
  Counter &c = NewCounter();
  ASSERT_EQ(Add({50, Count, &c}), 0);  // due every 9.25 s
  const std::set<std::string> timer{std::to_string(tid.load())};
  usleep(200000);
  const long before = qxtest::ThreadSleeps(timer);
  usleep(2000000);
  EXPECT_LT(qxtest::ThreadSleeps(timer) - before, 5);
  timer_IncreaseDog();
  EXPECT_TRUE(qxtest::WaitFor([] { return timer_GetSoftDog() == 0; }));
}

TEST_F(TimerTest, DebugTextIsCutToItsBuffer) {
  Counter &c = NewCounter();
  ASSERT_EQ(Add({1, Count, &c}), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return c.fired.load() >= 1; }));
  char big[512];
  timer_GetDebug(big, sizeof big);
  EXPECT_NE(std::strstr(big, "------------------- timer start -------------------\ncount = "),
            nullptr);
  EXPECT_NE(std::strstr(big, "-------------------- timer end --------------------\n"), nullptr);
  char small[40];
  std::memset(small, 'x', sizeof small);
  timer_GetDebug(small, sizeof small);
  EXPECT_EQ(small[39], '\0');
  EXPECT_EQ(std::strlen(small), 39u);
  timer_GetDebug(nullptr, 40);  // nothing happens
}

TEST_F(TimerTest, OutsideTickRunsDueTimersOnTheirOwnThreads) {
  Counter &c = NewCounter();
  // The timer thread would need minutes to reach tick 1000.
  ASSERT_EQ(Add({1000, Count, &c}), 0);
  for (int i = 1; i < 1000; ++i) timer_schedule();
  usleep(50000);
  EXPECT_EQ(c.fired.load(), 0);
  timer_schedule();  // the schedule tick reaches 1000
  EXPECT_TRUE(qxtest::WaitFor([&] { return c.fired.load() == 1; }));
}

}  // namespace
