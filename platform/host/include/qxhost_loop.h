/* The host's event loop: one thread that watches registered sockets and
 * calls back when one is readable or writable. */
#ifndef QXHOST_LOOP_H
#define QXHOST_LOOP_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define QXLOOP_READ 1  /* readable, or closed / failed (a read then says why) */
#define QXLOOP_WRITE 2 /* writable */

/* Called on the loop's thread with the registered socket, the QXLOOP_* bits
 * that hold now and the registration's argument. */
typedef void (*QxLoopCallback)(int fd, int events, void *arg);

/* Creates a loop and starts its thread; 0 and *handle filled, -1 otherwise.
 * `threads` is accepted for the host's signature (one thread serves). */
QX_API int QxLoop_Create(void **handle, int threads);
/* Registers fd for `events` (QXLOOP_* bits); registering a socket again
 * replaces its callback and argument. Events are edge-triggered: a callback
 * reads or writes until the socket would block, and is called again when
 * new data arrives or room is made. `flags` is not read. 0 or -1. */
QX_API int QxLoop_SetFd(void *handle, int fd, int events, QxLoopCallback callback, void *arg,
                        int flags);
/* Removes fd before it is closed; 0, or -1 when it was not registered. A
 * callback already under way for fd may still finish after this returns,
 * so `arg` must stay valid (the callers keep their records in pools). */
QX_API int QxLoop_DelFd(void *handle, int fd);

QX_END_DECLS

#endif
