/* Record of what the system asked of the host, for tests and the host
 * program's status. */
#ifndef QXHOST_TEST_H
#define QXHOST_TEST_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* Appends "name: <formatted arguments>" to the call record. */
QX_API void qxhost_record(const char *name, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Number of recorded calls of `name` (all calls for NULL). */
QX_API int qxhost_calls(const char *name);
/* Copies the recorded entry `index` (0 = oldest) into buf; -1 when absent. */
QX_API int qxhost_call_text(int index, char *buf, int size);
QX_API void qxhost_calls_reset(void);

QX_END_DECLS

#endif
