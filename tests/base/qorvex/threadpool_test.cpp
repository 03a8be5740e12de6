/*
 * Submits jobs through CreateThreadInPool and checks which thread runs them: a pooled worker, a
 * thread of their own, or a worker that ran a job before. Jobs report through atomics, which the
 * tests poll with qxtest::WaitFor, and the registry text from ThrInfo_GetDebugInfo shows which
 * threads are present. The last test covers __pthread_create on its own, without the pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "qx_test.h"
#include "qx_thread.h"
#include "qxmem.h"
#include "qorvex_internal.h"
#include "thread_info.h"

namespace {

// Jobs that wait until released.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0}, finished{0};
};

void *Blocking(void *arg) {
  auto *l = static_cast<Latch *>(arg);
  ++l->started;
  {
    std::unique_lock<std::mutex> g(l->m);
    // The predicate lets a job that gets here after notify_all pass straight through, and sends a
    // spurious wakeup back to waiting.
    l->cv.wait(g, [l] { return l->open; });
  }
  ++l->finished;  // last touch of the latch
  return nullptr;
}

// Each new thread starts with its own 0, so reading 42 proves that an earlier MarkThread job ran
// on the same thread.
thread_local int t_marker = 0;
std::atomic<int> g_seenMarker{-1};
// Never reset: the waits for exactly 1, 2 and 3 hold only while no other test gets a MarkThread
// job to run.
std::atomic<int> g_done{0};

void *MarkThread(void *) {
  g_seenMarker = t_marker;
  t_marker = 42;
  // Counted last, so a test that sees the new count also sees the marker stored above.
  ++g_done;
  return nullptr;
}

class ThreadPoolTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QxMem_Init()); }
};

TEST_F(ThreadPoolTest, ThirtyThirdJobGetsAThreadOfItsOwn) {
  Latch latch;
  std::vector<pthread_t> outs(33);
  // No job can end before the latch opens, so 32 of them keep 32 workers occupied when the last
  // one is submitted.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(0, CreateThreadInPool(&outs[i], Blocking, &latch));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<pthread_t>(-1), outs[i]) << i;
  EXPECT_NE(static_cast<pthread_t>(-1), outs[32]);
  ASSERT_TRUE(qxtest::WaitFor([&] { return latch.started.load() == 33; }));
  {
    std::lock_guard<std::mutex> g(latch.m);
    latch.open = true;
  }
  latch.cv.notify_all();
  // The latch lives on this stack frame, so every job must be done with it before the test
  // returns.
  ASSERT_TRUE(qxtest::WaitFor([&] { return latch.finished.load() == 33; }));
}

TEST_F(ThreadPoolTest, IdleWorkerIsReusedThenRetired) {
  threadpool_set_timing(1, 100);  // retire after 1 s idle instead of 30
  pthread_t out;
  ASSERT_EQ(0, CreateThreadInPool(&out, MarkThread, nullptr));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_done.load() == 1; }));
  ASSERT_EQ(0, CreateThreadInPool(&out, MarkThread, nullptr));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_done.load() == 2; }));
  EXPECT_EQ(42, g_seenMarker.load());  // same worker thread
  // Wait until the worker has left the registry, then submit again.
  auto workers = [] {
    std::vector<char> buf(32768);
    ThrInfo_GetDebugInfo(buf.data(), static_cast<int>(buf.size()));
    return std::string(buf.data()).find("MyThreadTask") != std::string::npos;
  };
  ASSERT_TRUE(qxtest::WaitFor([&] { return !workers(); }, std::chrono::seconds(30)));
  ASSERT_EQ(0, CreateThreadInPool(&out, MarkThread, nullptr));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_done.load() == 3; }));
  EXPECT_EQ(0, g_seenMarker.load());  // a newly started worker
}

TEST_F(ThreadPoolTest, RejectsMissingArguments) {
  pthread_t out;
  EXPECT_EQ(-1, CreateThreadInPool(nullptr, MarkThread, nullptr));
  EXPECT_EQ(-1, CreateThreadInPool(&out, nullptr, nullptr));
  // The scheduler starts with the first call even when it is refused.
  ASSERT_TRUE(qxtest::WaitFor([] {
    std::vector<char> buf(32768);
    ThrInfo_GetDebugInfo(buf.data(), static_cast<int>(buf.size()));
    return std::string(buf.data()).find("ThrPoolSchld") != std::string::npos;
  }));
}

TEST_F(ThreadPoolTest, ManyJobsAllRunOnce) {
  // Static, so that the lambda needs no capture and converts to a plain function pointer.
  static std::atomic<int> runs{0};
  auto job = [](void *) -> void * {
    ++runs;
    return nullptr;
  };
  pthread_t out;
  for (int i = 0; i < 500; ++i) ASSERT_EQ(0, CreateThreadInPool(&out, job, nullptr));
  ASSERT_TRUE(qxtest::WaitFor([] { return runs.load() == 500; }, std::chrono::seconds(20)));
}

TEST(PthreadCreate, SerialisedCreate) {
  pthread_t t;
  static std::atomic<int> ran{0};
  ASSERT_EQ(0, __pthread_create(&t, nullptr, [](void *) -> void * {
              ++ran;
              return nullptr;
            }, nullptr));
  pthread_join(t, nullptr);
  EXPECT_EQ(1, ran.load());
}

}  // namespace
