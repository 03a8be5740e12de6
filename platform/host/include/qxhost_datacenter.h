/* Package hub of the host: reference-counted packages, numbered data
 * centres, and fifos bound to data centres. Every call is safe from any
 * thread; handles are checked, so a stale or foreign handle is refused
 * rather than followed.
 *
 * A package's first word holds its byte count (after creation: the capacity
 * asked for), bytes 6-7 the frame type, and its data starts at byte 8. A new
 * package holds no reference: its creator takes one with
 * datacenter_PackageRefer and drops it with datacenter_PackageRelease (or
 * allocator_free); the last release frees it. */
#ifndef QXHOST_DATACENTER_H
#define QXHOST_DATACENTER_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define DATACENTER_PACK_HEAD 8

/* A data centre by number. Creating a number that exists hands out the same
 * centre with one more reference; each datacenter_Destroy drops one, the
 * last frees it and unbinds its fifos. */
QX_API void *datacenter_Create(int number);
QX_API int datacenter_Destroy(void *centre);
/* The centre of a number that exists (created here, or by the peer process
 * for a number shared with qxhost_datacenter_span), or NULL; no reference
 * is taken. */
QX_API void *datacenter_Get(int number);

/* A fifo keeping at most `capacity` packages (the oldest is dropped when a
 * push finds it full); `priority` is kept for the host's own use. */
QX_API void *datacenter_MakeFifo(int priority, int capacity);
/* Unbinds and clears the fifo, then frees it. */
QX_API int datacenter_DestroyFifo(void *fifo);
QX_API int datacenter_BindFifo(void *fifo, void *centre);
QX_API int datacenter_UnBindFifo(void *fifo, void *centre);
QX_API int datacenter_ClearFifo(void *fifo);
QX_API int datacenter_GetFifoPackNum(void *fifo);
/* The oldest queued package or NULL; the caller then owns one reference. */
QX_API void *datacenter_GetPackFromFifo(void *fifo);
/* Delivers the package to every fifo bound to the centre (each takes its own
 * reference); the caller keeps its reference. 0, or -1 for a bad handle. */
QX_API int datacenter_PushPackage(void *package, void *centre);

QX_API void *datacenter_CreatePackage(int length);
QX_API void *datacenter_CreatePackageSignlocat(int length, int line, const char *tag);
QX_API int datacenter_PackageRefer(void *package);
QX_API int datacenter_PackageRelease(void *package);
/* Drops one reference, as datacenter_PackageRelease. */
QX_API void allocator_free(void *package);

/* For tests and the host program: the centre of a number (no reference
 * taken) or NULL, and the counts of live centres, fifos and packages. */
QX_API void *qxhost_datacenter_find(int number);
QX_API int qxhost_datacenter_count(void);
QX_API int qxhost_fifo_count(void);
QX_API int qxhost_package_count(void);
/* Number of the fifos bound to a centre; -1 for a bad handle. */
QX_API int qxhost_datacenter_fifos(void *centre);
/* For tests: fn(fifo, centre, arg) runs at the start of every bind of a
 * fifo, on the binding thread with no lock of the hub held (NULL: none). */
typedef void (*QxHostBindHook)(void *fifo, void *centre, void *arg);
QX_API void qxhost_datacenter_on_bind(QxHostBindHook fn, void *arg);

/* Shares the centres of the given numbers with the hub of another process,
 * over `fd`, a connected stream socket (e.g. one end of a socketpair made
 * before a fork): creating one of them here creates it there too, and a
 * package pushed into one here is also delivered to the fifos bound to it
 * there (as a copy). Centres that already exist are announced at once. One
 * peer per process; 0, or -1 when one is set already or the arguments are
 * bad. The hub reads the peer on a thread of its own until the socket
 * closes. */
QX_API int qxhost_datacenter_span(int fd, const int *numbers, int count);

QX_END_DECLS

#endif
