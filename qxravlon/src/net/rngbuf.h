// Byte ring of a connection. One byte always stays free, so a ring created
// for `capacity` bytes holds at most that many. The receive ring has one
// writer (the event loop's thread) and one reader (the receive worker), each
// index published with release/acquire ordering; the send ring is used
// under the connection's mutex only.
#ifndef QXR_RNGBUF_H
#define QXR_RNGBUF_H

#include <atomic>

namespace qxravlon {

struct rngbuf {
  unsigned char *buf;
  int size;  // capacity + 1
  std::atomic<int> writeIdx;
  std::atomic<int> readIdx;
};

rngbuf *rngbuf_Create(int capacity);
void rngbuf_Destroy(rngbuf *ring);
void rngbuf_Reset(rngbuf *ring);
int rngbuf_IsEmpty(const rngbuf *ring);
int rngbuf_DataLen(const rngbuf *ring);
int rngbuf_FreeLen(const rngbuf *ring);
int rngbuf_Capacity(const rngbuf *ring);
int rngbuf_Put(rngbuf *ring, const void *data, int n);
int rngbuf_Peek(const rngbuf *ring, void *dst, int n);
int rngbuf_Skip(rngbuf *ring, int n);
// Bytes stored from the read index to the end of the buffer (the part that
// can be read in place), and a pointer to them.
int rngbuf_ContiguousLen(const rngbuf *ring);
const unsigned char *rngbuf_ReadPtr(const rngbuf *ring);

}  // namespace qxravlon

#endif
