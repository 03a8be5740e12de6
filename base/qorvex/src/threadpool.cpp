// Pool of up to 32 workers for short jobs; idle workers retire after 30 s.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "qx_thread.h"
#include "qx_threadrecord.h"
#include "qorvex_internal.h"

namespace {

// Job word states; any other value is the entry of a job.
constexpr intptr_t kFree = -1;
// The slot is taken but its entry is not stored yet; the new worker waits through this state.
constexpr intptr_t kStarting = -2;
// Set by the scheduler to make an idle worker leave its loop.
constexpr intptr_t kExit = -3;
constexpr intptr_t kIdle = 0;

// The job word is the hand-over point between the pool and one worker. A slot outlives its threads
// and is used again once the word is back at kFree.
struct ThreadPoolSlot {
  std::atomic<int> run{0};
  std::atomic<time_t> lastActive{0};
  pthread_t worker{};
  std::atomic<intptr_t> job{kFree};
  std::atomic<void *> arg{nullptr};
  // Wakes the worker when its job word changes, instead of a 1 ms poll.
  std::mutex wakeLock;
  std::condition_variable wake;
};

struct Pool {
  int workers = 0;
  ThreadPoolSlot slots[QX_POOL_SLOTS];
  std::mutex lock;
};

// Never destroyed: detached workers wait on its condition variables until the
// process ends.
Pool &g_pool = *new Pool;
std::once_flag g_poolOnce;
std::mutex g_createLock;
std::atomic<int> g_idleSeconds{30};
std::atomic<int> g_passMillis{2000};

void notify(ThreadPoolSlot &s) {
  // The worker tests the job word under this lock before it waits. Taking it here keeps the signal
  // from falling between that test and the wait, where it would be lost.
  std::lock_guard<std::mutex> g(s.wakeLock);
  s.wake.notify_one();
}

bool waiting_state(intptr_t j) { return j == kIdle || j == kFree || j == kStarting; }

void *MyThreadTask(void *p) {
  auto &s = *static_cast<ThreadPoolSlot *>(p);
  ThrInfo_DoRecord("MyThreadTask", __LINE__, p);
  while (s.run.load()) {
    intptr_t j = s.job.load(std::memory_order_acquire);
    if (j == kExit) break;
    if (waiting_state(j)) {
      std::unique_lock<std::mutex> l(s.wakeLock);
      // Also returns after 100 ms without a signal; the loop then looks at both words again.
      s.wake.wait_for(l, std::chrono::milliseconds(100), [&] {
        return !waiting_state(s.job.load(std::memory_order_acquire)) || !s.run.load();
      });
      continue;
    }
    auto entry = reinterpret_cast<QxJobEntry>(j);
    entry(s.arg.load(std::memory_order_acquire));
    // Stored before the word turns idle, so the scheduler cannot pair an idle slot with the time
    // of an older job.
    s.lastActive.store(time(nullptr));
    s.job.store(kIdle, std::memory_order_release);
  }
  // Only now may CreateThreadInPool start another thread on this slot.
  s.job.store(kFree, std::memory_order_release);
  ThrInfo_Clear();
  return nullptr;
}

void *ThrPoolSchld(void *p) {
  auto &pool = *static_cast<Pool *>(p);
  ThrInfo_DoRecord("ThrPoolSchld", __LINE__, p);
  for (;;) {
    usleep(static_cast<useconds_t>(g_passMillis.load()) * 1000u);
    // CreateThreadInPool holds the same lock, so no job can be handed to a worker that is being
    // retired in this pass.
    std::lock_guard<std::mutex> g(pool.lock);
    time_t now = time(nullptr);
    for (auto &s : pool.slots) {
      // With 30 seconds and a last job at 100, the test is 129 < now, so the worker retires from
      // 130 on.
      if (s.job.load() == kIdle && s.lastActive.load() + g_idleSeconds.load() - 1 < now) {
        s.job.store(kExit, std::memory_order_release);
        s.run.store(0);
        pool.workers -= 1;
        notify(s);
      }
    }
  }
  return nullptr;
}

void start_pool() {
  pthread_t t;
  pthread_create(&t, nullptr, ThrPoolSchld, &g_pool);
}

// The argument goes in before the entry. The release store of the job word pairs with the worker's
// acquire load; in the other order a worker could run the new entry with the old argument.
void give_job(ThreadPoolSlot &s, QxJobEntry entry, void *arg) {
  s.lastActive.store(time(nullptr));
  s.arg.store(arg, std::memory_order_release);
  s.job.store(reinterpret_cast<intptr_t>(entry), std::memory_order_release);
  notify(s);
}

}  // namespace

void threadpool_set_timing(int idleSeconds, int passMillis) {
  g_idleSeconds.store(idleSeconds);
  g_passMillis.store(passMillis);
}

int __pthread_create(pthread_t *thread, const pthread_attr_t *attributes, QxJobEntry entry,
                     void *arg) {
  // Makes thread creations through this function run one at a time.
  std::lock_guard<std::mutex> g(g_createLock);
  return pthread_create(thread, attributes, entry, arg);
}

// Tries an idle worker first, then a new worker in a free slot, then a thread outside the pool.
// Pool jobs report an all-ones thread value, and the outside thread is detached, so the caller can
// join neither.
int CreateThreadInPool(pthread_t *threadOut, QxJobEntry entry, void *arg) {
  std::call_once(g_poolOnce, start_pool);
  if (threadOut == nullptr || entry == nullptr) return -1;
  std::lock_guard<std::mutex> g(g_pool.lock);
  int freeSlot = -1;
  for (int i = 0; i < QX_POOL_SLOTS; ++i) {
    ThreadPoolSlot &s = g_pool.slots[i];
    intptr_t j = s.job.load(std::memory_order_acquire);
    if (j == kIdle) {
      give_job(s, entry, arg);
      *threadOut = static_cast<pthread_t>(-1);
      return 0;
    }
    // The scan goes on after a free slot, because an idle worker further along is preferred.
    if (j == kFree) freeSlot = i;
  }
  if (freeSlot >= 0) {
    ThreadPoolSlot &s = g_pool.slots[freeSlot];
    s.run.store(1);
    s.arg.store(arg);
    s.job.store(kStarting, std::memory_order_release);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&s.worker, &attr, MyThreadTask, &s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      // Gives the slot back, or it would stay in kStarting and be lost to the pool.
      s.job.store(kFree, std::memory_order_release);
      return -1;
    }
    g_pool.workers += 1;
    give_job(s, entry, arg);
    *threadOut = static_cast<pthread_t>(-1);
    return 0;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t own;
  // Reached when no slot is idle or free. This thread ends with its entry and is not counted in
  // workers.
  int rc = pthread_create(&own, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return -1;
  *threadOut = own;
  return 0;
}
