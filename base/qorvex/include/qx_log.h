/* The system's log call. Logging is off unless the switch file
 * "/dvrfile/logman" exists with a non-zero "dbgprint"; lines then pass the
 * "filter" and "invert" substrings of that file, go through a 512 KiB ring of
 * the host and are written to "/tmp/tty.logman" by the writer thread. */
#ifndef QX_LOG_H
#define QX_LOG_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define QX_LOG_INFO 0
#define QX_LOG_ERROR 0xff0000

#define LOGMAN_RECORD_SIZE 1024
#define LOGMAN_RING_SIZE 524288
#define LOGMAN_SLOTS 8
#define LOGMAN_SLOT_TEXT 255

/* One line into the log ring; `ignored` and `level` are not read. 0 when the
 * line passed the filters, -1 when logging is off, `format` is NULL or the
 * filters drop the line. */
QX_API int qx_printftomem(void *ignored, const char *module, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
QX_API int qx_GetLogmanEnable(void);
QX_API int logman_init(void);
QX_API int qx_OutLogToLogmanEnable(void);
QX_API int logman_read_config(void);
QX_API int logman_set_filter(int n, const char *text);
QX_API int logman_set_invert(int n, const char *text);
QX_API int logman_match_filter(const char *line);
/* One line straight to "/dev/console", ignoring the switch file. */
QX_API int qx_printf_tocon(const char *module, const char *function, int lineNo,
                           const char *format, ...) __attribute__((format(printf, 4, 5)));

QX_END_DECLS

#endif
