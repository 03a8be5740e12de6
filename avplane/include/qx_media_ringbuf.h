/* libavplane's byte ring, exported under the same names as the host's ring
 * and bound inside the library: the media library's own calls always reach
 * its own ring. ringbuf_Write returns the ring's capacity when the bytes were
 * stored (an overwrite ring drops its oldest bytes to make room). */
#ifndef QX_MEDIA_RINGBUF_H
#define QX_MEDIA_RINGBUF_H

#include "qx_export.h"

QX_BEGIN_DECLS

QX_API void *ringbuf_Create(int size, int flag);
QX_API int ringbuf_Destroy(void *ring);
QX_API int ringbuf_Write(int length, const void *data, void *ring);
QX_API int ringbuf_Read(int length, void *buffer, void *ring);
QX_API int ringbuf_DataSize(void *ring);
QX_API int ringbuf_Clear(void *ring);

QX_END_DECLS

#endif
