// Calls into the base libraries. Seconds of uptime come from libqorvex,
// which may be absent from an older host: that one is bound weakly and read
// from the system instead.
#include <sys/sysinfo.h>

#include "feedbay_internal.h"
#include "other.h"

extern "C" long get_uptime(void) __attribute__((weak));

int fb_GetVencType(int code) { return GetVencType(code); }
int fb_IsInVideoList(int code) { return IsInVideoList(code); }
int fb_Play_WithHeightToVideoSize(int width, int height) {
  return Play_WithHeightToVideoSize(width, height);
}

int fb_get_uptime(void) {
  if (get_uptime != nullptr) return static_cast<int>(get_uptime());
  struct sysinfo si;
  return sysinfo(&si) == 0 ? static_cast<int>(si.uptime) : 0;
}
