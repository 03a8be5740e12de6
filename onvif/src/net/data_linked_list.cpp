// Block FIFO and byte ring of the receive path.
#define ONVIF_SRC "data_linked_list"
#include "net/data_linked_list.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "util/onvif_helpers.h"

namespace onvif {

namespace {

// Holds received bytes in two forms: a mutex-guarded list of copied blocks, and a byte ring that
// takes no lock itself. Blocks enter at the newest end and leave at the oldest, and a running byte
// total enforces the limit. The ring's writer asks for the contiguous room, stores bytes at the
// write position and then advances it; reading, peeking and skipping share one routine. The list's
// record is viewed as an entry here, so the end links need no null checks.
inline data_entry *Sentinel(data_buffer *f) { return reinterpret_cast<data_entry *>(f); }

}  // namespace

data_buffer *data_buffer_init(int maxBytes) {
  if (maxBytes <= 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ERROR data_size_max = %d\n", maxBytes);
    return nullptr;
  }
  data_buffer *f = static_cast<data_buffer *>(calloc(1, sizeof(data_buffer)));
  if (!f) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ERROR calloc = NULL\n");
    return nullptr;
  }
  f->first = f->last = Sentinel(f);
  f->buffer_data_max = maxBytes;
  pthread_mutex_init(&f->mutex, nullptr);
  return f;
}

int data_insert_head(data_buffer *fifo, const void *data, int length) {
  if (!fifo || !data || length <= 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ERROR\n");
    return -1;
  }
  // The block is allocated and filled before the lock is taken, which keeps the copy out of the
  // locked section.
  data_entry *e = static_cast<data_entry *>(malloc(sizeof(data_entry) + static_cast<size_t>(length)));
  if (!e) return -1;
  e->size = e->length = length;
  memcpy(e->bytes, data, static_cast<size_t>(length));
  pthread_mutex_lock(&fifo->mutex);
  // A block that does not fit is refused and the queued ones stay: with a limit of 100 and 80
  // held, 30 bytes exceed the 20 left. Subtracting avoids overflow in the sum.
  if (length > fifo->buffer_data_max - fifo->buffer_data_size || fifo->buffer_data_size > INT_MAX - length) {
    pthread_mutex_unlock(&fifo->mutex);
    free(e);
    ONVIF_LOG(ONVIF_LOG_TRACE, "ERROR ptdata_buffer is full\n");
    return -1;
  }
  data_entry *s = Sentinel(fifo);
  e->prev = s;
  e->next = fifo->first;  // the former newest, or the sentinel
  fifo->first->prev = e;
  fifo->first = e;
  if (fifo->last == s) fifo->last = e;
  fifo->buffer_data_size += length;
  pthread_mutex_unlock(&fifo->mutex);
  return 0;
}

data_entry *data_get_tail(data_buffer *fifo) {
  if (!fifo) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ERROR fifo = NULL\n");
    return nullptr;
  }
  pthread_mutex_lock(&fifo->mutex);
  data_entry *s = Sentinel(fifo);
  data_entry *e = fifo->last;
  if (e == s) {
    pthread_mutex_unlock(&fifo->mutex);
    return nullptr;
  }
  // Unlinks the oldest block, making its newer neighbour the last one. The block then belongs to
  // the caller, who releases it with data_entry_free.
  fifo->last = e->prev;
  e->prev->next = s;
  if (fifo->last == s) fifo->first = s;
  fifo->buffer_data_size -= e->length;
  if (fifo->buffer_data_size < 0)
    ONVIF_LOG(ONVIF_LOG_TRACE, "ERROR ptdata_buffer->buffer_data_size = %d\n", fifo->buffer_data_size);
  pthread_mutex_unlock(&fifo->mutex);
  e->next = e->prev = nullptr;
  return e;
}

int buffer_empty(data_buffer *fifo) {
  if (!fifo) return -1;
  pthread_mutex_lock(&fifo->mutex);
  // Answers 1 when a block is waiting and 0 when there is none.
  int held = fifo->last != Sentinel(fifo) ? 1 : 0;
  pthread_mutex_unlock(&fifo->mutex);
  return held;
}

static void FreeBlocks(data_buffer *fifo) {
  data_entry *s = Sentinel(fifo);
  data_entry *e = fifo->last;
  while (e != s) {
    data_entry *newer = e->prev;
    free(e);
    e = newer;
  }
  fifo->first = fifo->last = s;
  fifo->buffer_data_size = 0;
}

int data_buffer_clean(data_buffer *fifo) {
  if (!fifo) return -1;
  pthread_mutex_lock(&fifo->mutex);
  FreeBlocks(fifo);
  pthread_mutex_unlock(&fifo->mutex);
  return 0;
}

int data_buffer_free(data_buffer *fifo) {
  if (!fifo) return -1;
  pthread_mutex_lock(&fifo->mutex);
  FreeBlocks(fifo);
  pthread_mutex_unlock(&fifo->mutex);
  // No other thread may still use the list here, since the mutex and then the record go away.
  pthread_mutex_destroy(&fifo->mutex);
  free(fifo);
  return 0;
}

int data_entry_free(data_entry *entry) {
  if (!entry) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ERROR ptdata_entry = NULL\n");
    return -1;
  }
  free(entry);
  return 0;
}

cbuf *cbuf_create(int capacity) {
  // One extra byte is allocated so that a full ring differs from an empty one, whose positions are
  // equal; INT_MAX would overflow that addition.
  if (capacity <= 0 || capacity == INT_MAX) return nullptr;
  cbuf *r = static_cast<cbuf *>(calloc(1, sizeof(cbuf)));
  if (!r) return nullptr;
  r->buffer = static_cast<unsigned char *>(malloc(static_cast<size_t>(capacity) + 1));
  if (!r->buffer) {
    free(r);
    return nullptr;
  }
  r->size = capacity + 1;
  return r;
}

void cbuf_free(cbuf *ring) {
  if (!ring) return;
  free(ring->buffer);
  free(ring);
}

int cbuf_used(const cbuf *ring) {
  if (!ring) return 0;
  int d = ring->pToBuf - ring->pFromBuf;
  // A negative difference means the writer has wrapped: size 11, write 2, read 8 gives -6 + 11 = 5
  // bytes held.
  return d >= 0 ? d : d + ring->size;
}

// Copies up to n held bytes from R into dest (when given); consumes them
// when `consume` is set.
static int Take(cbuf *ring, void *dest, int n, bool consume) {
  if (!ring || n <= 0) return 0;
  int held = cbuf_used(ring);
  if (n > held) n = held;
  unsigned char *out = static_cast<unsigned char *>(dest);
  int r = ring->pFromBuf;
  int first = ring->size - r;  // run up to the end of the area
  if (first > n) first = n;
  if (out) memcpy(out, ring->buffer + r, static_cast<size_t>(first));
  int rest = n - first;
  if (rest > 0 && out) memcpy(out + first, ring->buffer, static_cast<size_t>(rest));
  if (consume) {
    // Reaching the end wraps the read position to the length of the second piece. With size 11,
    // read 8 and n 5, the pieces are 3 and 2 bytes and the position becomes 2; an exact fit gives
    // 0.
    if (r + first == ring->size) {
      ring->pFromBuf = rest;
      ring->iFromCircle++;
    } else {
      ring->pFromBuf = r + first;
    }
  }
  return n;
}

int cbuf_read(cbuf *ring, void *dest, int n) { return Take(ring, dest, n, true); }
int cbuf_peek(const cbuf *ring, void *dest, int n) { return Take(const_cast<cbuf *>(ring), dest, n, false); }
int cbuf_skip(cbuf *ring, int n) { return Take(ring, nullptr, n, true); }

int cbuf_find(cbuf *ring, unsigned char byte) {
  if (!ring) return 0;
  int held = cbuf_used(ring);
  int r = ring->pFromBuf;
  for (int i = 0; i < held; ++i) {
    int pos = r + i;
    if (pos >= ring->size) pos -= ring->size;
    if (ring->buffer[pos] == byte) {
      // Drops only the bytes before the match, so the byte itself is the next one read. Without a
      // match everything held is dropped.
      cbuf_skip(ring, i);
      return 1;
    }
  }
  cbuf_skip(ring, held);
  return 0;
}

int cbuf_write_room(const cbuf *ring) {
  if (!ring) return 0;
  int w = ring->pToBuf, r = ring->pFromBuf;
  if (r > w) return r - w - 1;
  // With the reader at 0, filling up to the end would wrap the writer onto it and look empty, so
  // one byte stays free: size 11, write 4 gives 6. With the reader at 3 the same writer gets 7,
  // though more room lies past the wrap.
  if (r == 0) return ring->size - w - 1;
  return ring->size - w;
}

void cbuf_write_advance(cbuf *ring, int n) {
  if (!ring || n <= 0) return;
  // n must not exceed what cbuf_write_room answered; a larger step could pass the reader, and the
  // position is wrapped only once.
  ring->pToBuf += n;
  if (ring->pToBuf >= ring->size) {
    ring->pToBuf -= ring->size;
    ring->iToCircle++;
  }
}

}  // namespace onvif
