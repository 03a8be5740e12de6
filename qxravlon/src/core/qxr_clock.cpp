#include "qxr_clock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<int64_t> g_offset{0};
}

int64_t qxr_UptimeSec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) + g_offset.load(std::memory_order_relaxed);
}

void qxr_ClockAdvanceForTest(int64_t seconds) { g_offset.fetch_add(seconds); }
