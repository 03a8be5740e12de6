// Calls into the base libraries, and the clocks of the manager.
#include "feedbay_internal.h"
#include "other.h"
#include "qx_daylight.h"
#include "qxtime.h"

namespace {
// While these are null, the clocks fall back to the base libraries.
int (*g_uptimeSource)(void) = nullptr;
long long (*g_clockSource)(void) = nullptr;
}

int fb_GetVencType(int code) { return GetVencType(code); }
int fb_IsInVideoList(int code) { return IsInVideoList(code); }
int fb_Play_WithHeightToVideoSize(int width, int height) {
  return Play_WithHeightToVideoSize(width, height);
}

void inner_SetUptimeSource(int (*source)(void)) {
  // Release pairs with the acquire in fb_get_uptime: whatever the caller prepared before
  // installing the source is visible to a thread that calls it.
  __atomic_store_n(&g_uptimeSource, source, __ATOMIC_RELEASE);
}

int fb_get_uptime(void) {
  int (*source)(void) = __atomic_load_n(&g_uptimeSource, __ATOMIC_ACQUIRE);
  return source != nullptr ? source() : get_uptime();
}

void inner_SetClockSource(long long (*source)(void)) {
  __atomic_store_n(&g_clockSource, source, __ATOMIC_RELEASE);
}

long long inner_NowMs(void) {
  // Loaded once, so the null test and the call see the same pointer even if another thread
  // replaces it in between.
  long long (*source)(void) = __atomic_load_n(&g_clockSource, __ATOMIC_ACQUIRE);
  if (source != nullptr) return source();
  int64_t ms = 0;
  qxt_get_uptime_ms(&ms);
  return ms;
}
