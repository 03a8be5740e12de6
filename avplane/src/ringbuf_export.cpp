// The ring's C names, compiled into the shared library only: the library's
// own code calls avring:: directly, and the static library that tests link
// beside the host's ring has no second definition of these names.
#include "qx_media_ringbuf.h"
#include "ringbuf.h"

using avring::RingBuf;

extern "C" {

void *ringbuf_Create(int size, int flag) { return avring::ringbuf_Create(size, flag); }
int ringbuf_Destroy(void *ring) { return avring::ringbuf_Destroy(static_cast<RingBuf *>(ring)); }
int ringbuf_Write(int length, const void *data, void *ring) {
  return avring::ringbuf_Write(length, data, static_cast<RingBuf *>(ring));
}
int ringbuf_Read(int length, void *buffer, void *ring) {
  return avring::ringbuf_Read(length, buffer, static_cast<RingBuf *>(ring));
}
int ringbuf_DataSize(void *ring) { return avring::ringbuf_DataSize(static_cast<RingBuf *>(ring)); }
int ringbuf_Clear(void *ring) { return avring::ringbuf_Clear(static_cast<RingBuf *>(ring)); }

}  // extern "C"
