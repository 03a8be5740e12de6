// Log lines of the private-protocol plug-in: module tag "ravelon_qx", only
// while logging is switched on; error lines begin "Error. -[function:line]-".
// Never pass a password, digest or key to these.
#ifndef QXR_LOG_H
#define QXR_LOG_H

#include "qx_log.h"

namespace qxravlon {

#define QXR_LOG_TAG "ravelon_qx"

#define QXR_LOGI(...)                                                            \
  do {                                                                           \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, QXR_LOG_TAG, QX_LOG_INFO, __VA_ARGS__); \
  } while (0)

#define QXR_LOGE(fmt, ...)                                                           \
  do {                                                                               \
    if (qx_GetLogmanEnable())                                                        \
      qx_printftomem(nullptr, QXR_LOG_TAG, QX_LOG_ERROR, "Error. -[%s:%d]-" fmt, __func__, \
                     __LINE__, ##__VA_ARGS__);                                       \
  } while (0)

}  // namespace qxravlon

#endif
