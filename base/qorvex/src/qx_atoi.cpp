/*
 * Turns decimal text into int or long long through one shared strtoll call, with null read as 0
 * and out-of-range input clamped to the long long limits and logged if logging is on.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "qx_log.h"
#include "qx_string.h"

static long long parse(const char *text) {
  // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this call's.
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE && qx_GetLogmanEnable())
    qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR, "[%s:%d]-under/over flow occurs\n",
                   __func__, __LINE__);
  return v;
}

int qx_atoi(const char *text) {
  if (text == nullptr) return 0;
  // Keeps the low 32 bits instead of clamping: 4294967297 gives 1.
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(parse(text))));
}

long long qx_atoll(const char *text) {
  if (text == nullptr) return 0;
  return parse(text);
}
