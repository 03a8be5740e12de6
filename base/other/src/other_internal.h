// Shared bits of libother's sources.
#ifndef OTHER_INTERNAL_H
#define OTHER_INTERNAL_H

#include "qx_log.h"

// Logs through the shared memory log, evaluating the arguments only while logging is enabled;
// do-while makes it one statement.
#define OTHER_LOG(level, ...)                                        \
  do {                                                               \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, "other", (level), __VA_ARGS__); \
  } while (0)

#endif
