/* Per-second hooks of the host that the run-time message task calls: the
 * thread monitor and the signal flags. Our host only counts the calls. */
#ifndef QXHOST_MONITOR_H
#define QXHOST_MONITOR_H

#include "qx_export.h"

QX_BEGIN_DECLS

QX_API void threadmonitor_debug(int memRecordFlag);
QX_API void InitSignalFlag(void);
/* How often each was called, and the last flag threadmonitor_debug got. */
QX_API int qxhost_threadmonitor_calls(void);
QX_API int qxhost_threadmonitor_last_flag(void);
QX_API int qxhost_signalflag_calls(void);

QX_END_DECLS

#endif
