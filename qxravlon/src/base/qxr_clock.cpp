/*
 * Reads the monotonic clock with an adjustable offset and pauses threads for a period divided by
 * an adjustable scale. Dozers and wakers share one record under a single mutex, with a condition
 * variable and a posted flag for each sleeper kind. A wake posted while nobody dozes stays in its
 * flag and ends that sleeper's next doze at once. A stop overrides the flags until dozing is
 * started again.
 */
#include "base/qxr_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace qxravlon {

namespace {
std::atomic<int64_t> g_offset{0};
std::atomic<int> g_scale{1};

struct Sleepers {
  std::mutex lock;
  std::condition_variable cv[QXR_WAKE_COUNT];
  bool posted[QXR_WAKE_COUNT] = {};
  bool stopping = false;
};

Sleepers &S() {
  static Sleepers *s = new Sleepers;  // used by threads until exit
  return *s;
}
}  // namespace

int64_t qxr_UptimeSec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) + g_offset.load(std::memory_order_relaxed);
}

int64_t qxr_UptimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 +
         g_offset.load(std::memory_order_relaxed) * 1000;
}

void qxr_ClockAdvanceForTest(int64_t seconds) { g_offset.fetch_add(seconds); }

void qxr_SleepPeriod(int ms) {
  int scale = g_scale.load(std::memory_order_relaxed);
  int64_t us = static_cast<int64_t>(ms) * 1000 / (scale > 0 ? scale : 1);
  // Keeps a tiny period from turning the caller's loop into a busy one: 1 ms at scale 100 is 10
  // us, raised to 50.
  if (us < 50) us = 50;
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // A signal ends nanosleep early with the rest stored in ts, so the loop sleeps only what is
  // left.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void qxr_Doze(int ms, QxrSleeper who) {
  const int scale = g_scale.load(std::memory_order_relaxed);
  int64_t us = static_cast<int64_t>(ms) * 1000 / (scale > 0 ? scale : 1);
  if (us < 50) us = 50;
  // A number out of range dozes in the QXR_WAKE_NONE slot, which qxr_Wake never posts.
  const int k = who >= 0 && who < QXR_WAKE_COUNT ? who : QXR_WAKE_NONE;
  Sleepers &s = S();
  std::unique_lock<std::mutex> g(s.lock);
  s.cv[k].wait_for(g, std::chrono::microseconds(us), [&s, k] { return s.posted[k] || s.stopping; });
  s.posted[k] = false;
}

void qxr_Wake(QxrSleeper who) {
  if (who < 0 || who >= QXR_WAKE_NONE) return;
  Sleepers &s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.posted[who]) return;  // not taken yet: its sleeper is awake anyway
    s.posted[who] = true;
  }
  s.cv[who].notify_one();
}

void qxr_DozeStop() {
  Sleepers &s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = true;
  }
  for (std::condition_variable &c : s.cv) c.notify_all();
}

void qxr_DozeStart() {
  Sleepers &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.stopping = false;
}

void qxr_SetTimeScaleForTest(int scale) { g_scale.store(scale > 0 ? scale : 1); }
int qxr_TimeScale() { return g_scale.load(std::memory_order_relaxed); }

}  // namespace qxravlon
