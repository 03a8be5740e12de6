// Calls into the base libraries that are resolved in the host process at
// run time. They are bound weakly so the manager still loads into a host
// that lacks one; each has a plain fallback then.
#include <sys/sysinfo.h>

#include "feedbay_internal.h"

extern "C" {
int GetVencType(int code) __attribute__((weak));
int IsInVideoList(int code) __attribute__((weak));
int Play_WithHeightToVideoSize(int width, int height) __attribute__((weak));
long get_uptime(void) __attribute__((weak));
}

int fb_GetVencType(int code) {
  if (GetVencType != nullptr) return GetVencType(code);
  switch (code) {
    case 41: return 1;
    case 31: return 2;
    case 23: return 3;
    case 99: return 99;
    default: return 0;
  }
}

int fb_IsInVideoList(int code) {
  if (IsInVideoList != nullptr) return IsInVideoList(code);
  return code == -1 ? -1 : 0;
}

int fb_Play_WithHeightToVideoSize(int width, int height) {
  if (Play_WithHeightToVideoSize != nullptr) return Play_WithHeightToVideoSize(width, height);
  return static_cast<int>((1u << 30) | (static_cast<unsigned>(width) & 0x7fff) |
                          ((static_cast<unsigned>(height) & 0x7fff) << 15));
}

int fb_get_uptime(void) {
  if (get_uptime != nullptr) return static_cast<int>(get_uptime());
  struct sysinfo si;
  return sysinfo(&si) == 0 ? static_cast<int>(si.uptime) : 0;
}
