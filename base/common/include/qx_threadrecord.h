/* The two calls of libloglane's thread registry (thread_info.h) that every
 * long-running thread body makes, libqorvex's among them: ThrInfo_DoRecord
 * first, ThrInfo_Clear last. Declared here so that libqorvex needs no
 * libloglane header; the calls resolve against the library the host loaded. */
#ifndef QX_THREADRECORD_H
#define QX_THREADRECORD_H

#include "qx_export.h"

QX_BEGIN_DECLS

QX_API int ThrInfo_DoRecord(const char *name, int line, void *argument);
QX_API int ThrInfo_Clear(void);

QX_END_DECLS

#endif
