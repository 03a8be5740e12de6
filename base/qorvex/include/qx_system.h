/* Shell-command runner. The host process is large and multi-threaded, so it
 * never forks for a command: QxSystemInit forks one small helper process at
 * start-up, before any thread exists, and shares 52 command slots with it.
 * QxSystem hands a command to the helper and waits for its exit status;
 * QxPipeOpen gives a stream on a command's output through a FIFO.
 *
 * The command text is written to the log: never put a credential in it. */
#ifndef QX_SYSTEM_H
#define QX_SYSTEM_H

#include <stdio.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define QXSYSTEM_SLOTS 52
#define QXSYSTEM_CMD_MAX 512 /* a command has at most 511 characters */
#define QXSYSTEM_FIFO_FORMAT "/tmpfile/qx_pipe_file_%d.pipe"

/* Call once, before threads exist; the working directory must hold the key
 * file "TODO". Returns the helper's process id, or -1. A second call while
 * the runner is set up ends the runner and returns -1. */
QX_API int QxSystemInit(void);
QX_API void QxSystemUninit(void);
/* The command's wait status as system() gives it (exit code 3 gives 768), or
 * -1: NULL command, runner not set up, command of 512 characters or more, all
 * slots busy, or the helper gone. */
QX_API int QxSystem(const char *command);
/* A stream on the command's output ("r" modes only), or NULL. */
QX_API FILE *QxPipeOpen(const char *command, const char *mode);
QX_API int QxPipeClose(FILE *stream);

/* popen built on vfork; a child never inherits another open command stream. */
QX_API FILE *qx_popen(const char *command, const char *mode);
QX_API int qx_pclose(FILE *stream);

QX_END_DECLS

#endif
