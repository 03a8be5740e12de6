// Host byte ring: all-or-nothing writes keep fixed-size records whole, and a
// writer never waits for the reader.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "qxhost.h"
#include "qxhost_test.h"

// Moves bytes through a fixed-size circular buffer under one mutex. Writers append at a tail
// worked out from head and used, and readers consume from head; keeping a count instead of a tail
// index tells a full ring from an empty one. The caller owns the handle until ringbuf_Destroy,
// after which no thread may use it.
struct QxHostRing {
  std::mutex lock;
  std::vector<unsigned char> data;
  size_t head = 0;  // next byte to read
  size_t used = 0;
  explicit QxHostRing(size_t n) : data(n) {}
};

void *ringbuf_Create(int size, int flag) {
  qxhost_record("ringbuf_Create", "%d %d", size, flag);
  if (size <= 0) return nullptr;
  return new (std::nothrow) QxHostRing(static_cast<size_t>(size));
}

int ringbuf_Destroy(void *ring) {
  if (ring == nullptr) return -1;
  delete static_cast<QxHostRing *>(ring);
  return 0;
}

// Returns 0 with nothing written when length exceeds the free space. With capacity 8, head 6 and
// used 0, writing 4 puts 2 bytes at index 6 and 2 at index 0.
int ringbuf_Write(int length, const void *data, void *ring) {
  if (ring == nullptr || data == nullptr || length < 0) return -1;
  auto *r = static_cast<QxHostRing *>(ring);
  std::lock_guard<std::mutex> g(r->lock);
  size_t cap = r->data.size();
  size_t n = static_cast<size_t>(length);
  if (n > cap - r->used) return 0;
  size_t tail = (r->head + r->used) % cap;
  size_t first = n < cap - tail ? n : cap - tail;
  std::memcpy(&r->data[tail], data, first);
  std::memcpy(&r->data[0], static_cast<const unsigned char *>(data) + first, n - first);
  r->used += n;
  return length;
}

// Takes what is there, up to length. Reading 3 after that write copies 2 and then 1, leaving head
// 1 and used 1.
int ringbuf_Read(int length, void *buffer, void *ring) {
  if (ring == nullptr || buffer == nullptr || length < 0) return -1;
  auto *r = static_cast<QxHostRing *>(ring);
  std::lock_guard<std::mutex> g(r->lock);
  size_t cap = r->data.size();
  size_t n = static_cast<size_t>(length) < r->used ? static_cast<size_t>(length) : r->used;
  size_t first = n < cap - r->head ? n : cap - r->head;
  std::memcpy(buffer, &r->data[r->head], first);
  std::memcpy(static_cast<unsigned char *>(buffer) + first, &r->data[0], n - first);
  r->head = (r->head + n) % cap;
  r->used -= n;
  return static_cast<int>(n);
}

int ringbuf_DataSize(void *ring) {
  if (ring == nullptr) return 0;
  auto *r = static_cast<QxHostRing *>(ring);
  std::lock_guard<std::mutex> g(r->lock);
  return static_cast<int>(r->used);
}
