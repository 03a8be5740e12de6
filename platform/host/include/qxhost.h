/* Services of the host application that the system calls. This is our own
 * layer in place of the recorder's host; tests use it to see what the system
 * asked of the host (qxhost_test.h). */
#ifndef QXHOST_H
#define QXHOST_H

#include <stdio.h>
#include "qx_export.h"
#include "qxhost_rbtree.h"

QX_BEGIN_DECLS

/* Debug stream for assertion lines; NULL until the host sets it. */
QX_API extern FILE *fpDebugFile;

/* Byte ring: a fixed-size byte queue, safe for several writers and one
 * reader, never blocking. A write stores all of its bytes or none of them, so
 * fixed-size records are always kept whole; its result is the number of bytes
 * accepted (0 when the ring is full, -1 for bad arguments). */
typedef struct QxHostRing QxHostRing;
QX_API void *ringbuf_Create(int size, int flag);
QX_API int ringbuf_Destroy(void *ring);
QX_API int ringbuf_Write(int length, const void *data, void *ring);
QX_API int ringbuf_Read(int length, void *buffer, void *ring);
QX_API int ringbuf_DataSize(void *ring);

/* Global allocator of the host. */
QX_API void *qxmem_GlobalAlloc(unsigned int size);
QX_API void qxmem_GlobalFree(void *block);

QX_END_DECLS

#endif
