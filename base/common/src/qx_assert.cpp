/*
 * Reports a failed assertion on the host's debug stream and formats the local time as text. A
 * failed assertion does not stop the program: control goes back to the caller, and without a
 * stream nothing is written.
 */
#include "qx_assert.h"

#include <cstdio>
#include <ctime>

// The host's debug stream; the host may not provide one.
extern "C" FILE *fpDebugFile __attribute__((weak));

void qx_assert_fail(const char *src, int line, const char *func, const char *expr) {
  // An undefined weak symbol has a null address, so the address is tested before its value is
  // read.
  FILE *out = &fpDebugFile != nullptr ? fpDebugFile : nullptr;
  if (out == nullptr) return;
  char now[64];
  time_t t = time(nullptr);
  if (ctime_r(&t, now) == nullptr) now[0] = '\0';
  std::fprintf(out, "%s%s: %d: %s: Assertion '%s' failed.\r\n", now, src ? src : "", line,
               func ? func : "", expr ? expr : "");
  std::fflush(out);
}

void qx_time_text(char *buf, unsigned size) {
  if (buf == nullptr || size == 0) return;
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  std::snprintf(buf, size, "[%04d/%02d/%02d %02d:%02d:%02d]", tmv.tm_year + 1900, tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}
