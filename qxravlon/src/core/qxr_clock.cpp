/*
 * Uptime is the monotonic clock plus a shared offset, and worker sleeps are divided by a shared
 * scale; both are atomics, so tests can change them while threads run.
 */
#include "qxr_clock.h"

#include <atomic>
#include <ctime>

namespace qxravlon {

namespace {
std::atomic<int64_t> g_offset{0};
std::atomic<int> g_scale{1};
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
  // A large scale cannot shrink the period to nothing: 1 ms at scale 100 gives 10 us, raised to
  // 50.
  if (us < 50) us = 50;
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // An interrupted sleep leaves the unslept time in ts, so the next pass sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void qxr_SetTimeScaleForTest(int scale) { g_scale.store(scale > 0 ? scale : 1); }
int qxr_TimeScale() { return g_scale.load(std::memory_order_relaxed); }

}  // namespace qxravlon
