// The log call of libqorvex's own lines: module "libqorvex", only while
// logging is switched on.
#ifndef QORVEX_LOG_H
#define QORVEX_LOG_H

#include "qx_log.h"

#define QORVEX_LOG(level, ...)                                                           \
  do {                                                                                   \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, "libqorvex", (level), __VA_ARGS__); \
  } while (0)

#endif
