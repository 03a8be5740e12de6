/* Upgrade log: one line per firmware upgrade step, appended to
 * "<configuration path>log/upgrade.log" and synchronised before the call
 * returns; and two fixed answers the host asks of the base library. */
#ifndef QX_UPGRADE_H
#define QX_UPGRADE_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define UPGRADE_LOG_PATH_MAX 64 /* bytes of the log file's path */
#define UPGRADE_LOG_LINE_MAX 511

/* Appends "[y-m-d h:m:s][first][second][third]\n"; the fputs result (0 or
 * more), or -1 for a NULL text, a path that does not fit, an open, a write,
 * a synchronisation or a close failure. */
QX_API int upgrade_WriteLog(const char *first, const char *second, const char *third);
/* Removes the log file; 0. */
QX_API int upgrade_UnlinkLog(void);
/* The host's factory auto-test state. */
QX_API int get_NvrAutoTestState(void);
/* 0: no fish-eye support. */
QX_API int getFishEyeEnable(void);

QX_END_DECLS

#endif
