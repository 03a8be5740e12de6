// The process's cached wall time and uptime, refreshed by the host.
#include <sys/sysinfo.h>

#include <atomic>
#include <ctime>

#include "daylight_internal.h"
#include "qx_daylight.h"

namespace {
std::atomic<long long> g_wallTime{0};     // 0 until setmytime
std::atomic<long long> g_uptime{0};       // 0 until set_uptime
// A negative value means no override; 0 is a valid one.
std::atomic<long long> g_uptimeOverride{-1};

long long SystemUptime() {
  struct sysinfo si;
  // Seconds since boot, or 0 if the call fails.
  return sysinfo(&si) == 0 ? static_cast<long long>(si.uptime) : 0;
}
}  // namespace

// Once setmytime has run, the time stands still between its calls. Before that each call asks the
// system.
time_t getmytime(time_t *out) {
  long long cached = g_wallTime.load(std::memory_order_relaxed);
  time_t now = cached != 0 ? static_cast<time_t>(cached) : time(nullptr);
  if (out != nullptr) *out = now;
  return now;
}

void setmytime(void) { g_wallTime.store(static_cast<long long>(time(nullptr)), std::memory_order_relaxed); }

void set_uptime(void) { g_uptime.store(SystemUptime(), std::memory_order_relaxed); }

// The override comes first, then the cached value, then the system. Arguments are accepted and
// ignored.
int get_uptime(...) {
  long long v = g_uptimeOverride.load(std::memory_order_relaxed);
  if (v >= 0) return static_cast<int>(v);
  v = g_uptime.load(std::memory_order_relaxed);
  return static_cast<int>(v > 0 ? v : SystemUptime());
}

// Passing a negative number removes the override.
void qorvex_set_uptime_override(long long seconds) {
  g_uptimeOverride.store(seconds, std::memory_order_relaxed);
}
