// Byte ring of the audio pipeline.
#include "ringbuf.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "media_internal.h"

namespace avring {

namespace {
// Keeps a byte FIFO in one allocation: a small header with a mutex, then the storage. The read and
// write positions are running counts, so their difference is the fill and Offset turns either into
// an index. A write first resets or shrinks the positions, then copies, waits for room or drops
// the oldest bytes. Calls that use the positions hold the lock, and ringbuf_Destroy must come
// after the last of them.
constexpr uint32_t kReducePositionsAt = 0x20000000u;
const char kSource[] = "src/ringbuf";
}  // namespace

struct RingBuf {
  pthread_mutex_t lock;
  int overwrite;
  int capacity;
  uint32_t read;
  uint32_t write;
  uint8_t data[1];  // capacity bytes
};

namespace {

// Holds the lock for a scope, so early returns release it too; a copy would unlock twice.
class Hold {
 public:
  explicit Hold(RingBuf *r) : r_(r) { pthread_mutex_lock(&r_->lock); }
  ~Hold() { pthread_mutex_unlock(&r_->lock); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  RingBuf *r_;
};

// With capacity 8, position 11 gives index 3. The cast needs a position that fits an int, hence
// the reduction in ringbuf_Write.
int Offset(const RingBuf *r, uint32_t position) {
  return static_cast<int>(position) % r->capacity;
}

// Copies length bytes at the write position; the caller holds the lock and
// has made room.
void ringbuf_CopyIn(int length, const uint8_t *data, RingBuf *r) {
  int at = Offset(r, r->write);
  // Split at the end of the storage: with capacity 8, index 6 and 5 bytes, 2 go at the end and 3
  // at the start.
  int first = std::min(length, r->capacity - at);
  std::memcpy(r->data + at, data, static_cast<size_t>(first));
  if (length > first) std::memcpy(r->data, data + first, static_cast<size_t>(length - first));
  r->write += static_cast<uint32_t>(length);
}

}  // namespace

RingBuf *ringbuf_Create(int capacity, int overwrite) {
  if (capacity <= 0) return nullptr;
  size_t bytes = offsetof(RingBuf, data) + static_cast<size_t>(capacity);
  auto *r = static_cast<RingBuf *>(MppMem_Malloc(bytes, kSource, __LINE__));
  if (r == nullptr) return nullptr;
  if (pthread_mutex_init(&r->lock, nullptr) != 0) {
    MppMem_Free(r, kSource, __LINE__);
    return nullptr;
  }
  r->overwrite = overwrite;
  r->capacity = capacity;
  r->read = r->write = 0;
  return r;
}

int ringbuf_Destroy(RingBuf *ring) {
  if (ring == nullptr) return -1;
  pthread_mutex_destroy(&ring->lock);
  MppMem_Free(ring, kSource, __LINE__);
  return 0;
}

int ringbuf_DataSize(RingBuf *ring) {
  if (ring == nullptr) return 0;
  Hold h(ring);
  return static_cast<int>(ring->write - ring->read);
}

int ringbuf_Write(int length, const void *data, RingBuf *ring) {
  if (data == nullptr || ring == nullptr || ring->capacity <= 0) return -1;
  if (length <= 0) return length;
  auto *bytes = static_cast<const uint8_t *>(data);
  Hold h(ring);
  RingBuf *r = ring;
  if (r->write <= r->read) {
    r->read = r->write = 0;
  } else if (r->write >= kReducePositionsAt) {
    // Keep the positions small; their remainders stay as they are.
    uint32_t cap = static_cast<uint32_t>(r->capacity);
    // Both positions drop by the same multiple of the capacity, so the fill is unchanged too. With
    // capacity 0x100000, read 0x1FFFFF00 and write 0x20000100, k is 511 and they become 0xFFF00
    // and 0x100100.
    uint32_t k = std::min(r->read / cap, r->write / cap);
    r->read -= k * cap;
    r->write -= k * cap;
  }
  int used = static_cast<int>(r->write - r->read);
  if (length <= r->capacity - used) {
    ringbuf_CopyIn(length, bytes, r);
  } else if (r->overwrite == 0) {
    // The writer waits for the reader (never used by the audio pipeline).
    while (length > 0) {
      // Worked out again on each pass, since the reader may have moved on or reset both positions.
      // Read 4, write 12 and capacity 8 give -8 + 8 = 0.
      int space = static_cast<int>(r->read - r->write) + r->capacity;
      if (space > 0) {
        int n = std::min(space, length);
        ringbuf_CopyIn(n, bytes, r);
        bytes += n;
        length -= n;
      } else {
        // The reader needs the lock to make room; it is retaken because Hold's destructor will
        // unlock it.
        pthread_mutex_unlock(&r->lock);
        usleep(1000);
        pthread_mutex_lock(&r->lock);
      }
    }
  } else {
    if (length >= r->capacity) {
      r->read = r->write = 0;
      ringbuf_CopyIn(r->capacity, bytes + (length - r->capacity), r);
    } else {
      ringbuf_CopyIn(length, bytes, r);
    }
    // With capacity 8, read 4, write 10 and 5 new bytes, write becomes 15 and read 7, so the 3
    // oldest are dropped.
    r->read = r->write - static_cast<uint32_t>(r->capacity);  // full: the newest bytes
  }
  return r->capacity;
}

int ringbuf_Read(int length, void *buffer, RingBuf *ring) {
  if (buffer == nullptr || ring == nullptr || ring->capacity <= 0) return -1;
  if (length <= 0) return length;
  Hold h(ring);
  RingBuf *r = ring;
  if (r->read >= r->write) {
    r->read = r->write = 0;
    return 0;
  }
  int n = std::min(length, static_cast<int>(r->write - r->read));
  int at = Offset(r, r->read);
  int first = std::min(n, r->capacity - at);
  auto *out = static_cast<uint8_t *>(buffer);
  std::memcpy(out, r->data + at, static_cast<size_t>(first));
  if (n > first) std::memcpy(out + first, r->data, static_cast<size_t>(n - first));
  r->read += static_cast<uint32_t>(n);
  return n;
}

int ringbuf_Clear(RingBuf *ring) {
  if (ring == nullptr) return 0;
  Hold h(ring);
  ring->read = ring->write = 0;
  return 0;
}

void ringbuf_Positions(RingBuf *ring, uint32_t *read, uint32_t *write) {
  Hold h(ring);
  *read = ring->read;
  *write = ring->write;
}

void ringbuf_SetPositionsForTest(RingBuf *ring, uint32_t read, uint32_t write) {
  Hold h(ring);
  ring->read = read;
  ring->write = write;
}

}  // namespace avring
