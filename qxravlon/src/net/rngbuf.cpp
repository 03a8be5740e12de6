/*
 * Moves bytes through a circular buffer with two indexes that wrap at size. Put copies in and then
 * advances writeIdx; Peek copies out without consuming, and Skip advances readIdx. A reader can
 * also work in place with ContiguousLen and ReadPtr, then Skip. Transfers are clamped to the room
 * or data present and return the count moved, so callers must handle short results.
 */
#include "net/rngbuf.h"

#include <cstring>
#include <new>

#include "qx_dvrmem.h"

namespace qxravlon {

rngbuf *rngbuf_Create(int capacity) {
  if (capacity <= 0) return nullptr;
  void *mem = dvrMalloc(sizeof(rngbuf), __FILE__, __LINE__);
  if (!mem) return nullptr;
  rngbuf *r = new (mem) rngbuf;
  r->size = capacity + 1;
  r->buf = static_cast<unsigned char *>(dvrMalloc(static_cast<unsigned>(r->size), __FILE__, __LINE__));
  if (!r->buf) {
    // Placement new built the struct, so its destructor is called by hand before the raw memory
    // goes back.
    r->~rngbuf();
    dvrFree(mem);
    return nullptr;
  }
  r->writeIdx.store(0);
  r->readIdx.store(0);
  return r;
}

void rngbuf_Destroy(rngbuf *ring) {
  if (!ring) return;
  dvrFree(ring->buf);
  ring->~rngbuf();
  dvrFree(ring);
}

void rngbuf_Reset(rngbuf *ring) {
  if (!ring) return;
  ring->readIdx.store(0, std::memory_order_release);
  ring->writeIdx.store(0, std::memory_order_release);
}

int rngbuf_DataLen(const rngbuf *ring) {
  if (!ring) return 0;
  int w = ring->writeIdx.load(std::memory_order_acquire);
  int r = ring->readIdx.load(std::memory_order_acquire);
  // With size 9, writeIdx 2 and readIdx 7 the data wraps: 2 + 9 - 7 = 4 bytes.
  return w >= r ? w - r : w + ring->size - r;
}

int rngbuf_IsEmpty(const rngbuf *ring) { return rngbuf_DataLen(ring) == 0 ? 1 : 0; }

int rngbuf_Capacity(const rngbuf *ring) { return ring ? ring->size - 1 : 0; }

int rngbuf_FreeLen(const rngbuf *ring) { return ring ? ring->size - 1 - rngbuf_DataLen(ring) : 0; }

int rngbuf_Put(rngbuf *ring, const void *data, int n) {
  if (!ring || !data || n <= 0) return 0;
  int room = rngbuf_FreeLen(ring);
  if (n > room) n = room;
  int w = ring->writeIdx.load(std::memory_order_relaxed);
  // With size 9, w 7 and n 4, two bytes go to the end, two to the start, and writeIdx becomes 2.
  int first = ring->size - w < n ? ring->size - w : n;
  std::memcpy(ring->buf + w, data, static_cast<size_t>(first));
  if (n > first) std::memcpy(ring->buf, static_cast<const unsigned char *>(data) + first, static_cast<size_t>(n - first));
  // Stored after both copies, so a reader that sees the new index also sees the bytes.
  ring->writeIdx.store((w + n) % ring->size, std::memory_order_release);
  return n;
}

int rngbuf_Peek(const rngbuf *ring, void *dst, int n) {
  if (!ring || !dst || n <= 0) return 0;
  int have = rngbuf_DataLen(ring);
  if (n > have) n = have;
  int r = ring->readIdx.load(std::memory_order_relaxed);
  int first = ring->size - r < n ? ring->size - r : n;
  std::memcpy(dst, ring->buf + r, static_cast<size_t>(first));
  if (n > first) std::memcpy(static_cast<unsigned char *>(dst) + first, ring->buf, static_cast<size_t>(n - first));
  return n;
}

int rngbuf_Skip(rngbuf *ring, int n) {
  if (!ring || n <= 0) return 0;
  int have = rngbuf_DataLen(ring);
  if (n > have) n = have;
  int r = ring->readIdx.load(std::memory_order_relaxed);
  // Hands the bytes back to the writer, so in-place reading must be finished first.
  ring->readIdx.store((r + n) % ring->size, std::memory_order_release);
  return n;
}

int rngbuf_ContiguousLen(const rngbuf *ring) {
  if (!ring) return 0;
  int have = rngbuf_DataLen(ring);
  int r = ring->readIdx.load(std::memory_order_relaxed);
  int toEnd = ring->size - r;
  return have < toEnd ? have : toEnd;
}

const unsigned char *rngbuf_ReadPtr(const rngbuf *ring) {
  return ring ? ring->buf + ring->readIdx.load(std::memory_order_relaxed) : nullptr;
}

}  // namespace qxravlon
