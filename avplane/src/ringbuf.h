// Byte ring of the audio pipeline: a locked FIFO of fixed capacity that either
// drops its oldest bytes when a write does not fit (overwrite) or makes the
// writer wait for the reader. These are the library's own calls; the shared
// library also exports them under the C names ringbuf_*, bound inside it, so
// a host ring of the same names elsewhere in the process is left alone.
#ifndef AVPLANE_RINGBUF_H
#define AVPLANE_RINGBUF_H

#include <cstdint>

namespace avring {

struct RingBuf;

constexpr int kAudioRingBytes = 1 << 20;  // every ring of the audio pipeline

RingBuf *ringbuf_Create(int capacity, int overwrite);
int ringbuf_Destroy(RingBuf *ring);
int ringbuf_DataSize(RingBuf *ring);
// The capacity when stored; -1 for a NULL argument or a bad ring; the
// length itself (nothing stored) when it is not positive.
int ringbuf_Write(int length, const void *data, RingBuf *ring);
// Bytes copied out (0 when empty); -1 for a NULL argument or a bad ring.
int ringbuf_Read(int length, void *buffer, RingBuf *ring);
int ringbuf_Clear(RingBuf *ring);

// Positions, for tests: running byte counts since the last reset.
void ringbuf_Positions(RingBuf *ring, uint32_t *read, uint32_t *write);
void ringbuf_SetPositionsForTest(RingBuf *ring, uint32_t read, uint32_t write);

}  // namespace avring

#endif
