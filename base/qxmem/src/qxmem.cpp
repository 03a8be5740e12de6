// Pool table and guarded blocks.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "qxmem.h"
#include "qxmem_internal.h"

namespace {

// One slot of the table; its index is the handle. The lock guards the counters, while the name,
// functions and limit are fixed once the pool is open. Nothing clears inUse again, so an open
// handle stays valid.
struct Pool {
  std::atomic<bool> inUse{false};
  char name[QXMEM_NAME_MAX + 1] = {};
  void *(*alloc)(unsigned int) = nullptr;
  void (*release)(void *) = nullptr;
  uint32_t limit = 0;
  // Sum of the rounded data lengths; the 12 bytes of header and trailer per block do not count
  // towards the limit.
  uint32_t bytesInUse = 0;
  int32_t blocks = 0;
  // Blocks whose trailer had been overwritten by the time they were freed.
  int32_t damagedTrailers = 0;
  std::mutex lock;
};

std::atomic<Pool *> g_table{nullptr};
std::mutex g_openLock;
std::mutex g_initLock;
// One unguarded process-wide word, as callers read it right after a failure.
std::atomic<int> g_lastError{0};

void *libc_alloc(unsigned int n) { return std::malloc(n); }
void libc_free(void *p) { std::free(p); }

// Null for a handle out of range, a slot not open or a missing table. The acquire load pairs with
// the release store in QxMem_Open, so a pool seen as open has all its fields set.
Pool *pool_of(int handle) {
  Pool *table = g_table.load(std::memory_order_acquire);
  if (table == nullptr || handle < 0 || handle >= QXMEM_POOL_COUNT) return nullptr;
  Pool *p = &table[handle];
  return p->inUse.load(std::memory_order_acquire) ? p : nullptr;
}

// The pointer must come from QxMem_Alloc; for any other, this lands on memory that is not a
// header.
QxMemBlockHead *head_of(void *data) {
  return reinterpret_cast<QxMemBlockHead *>(static_cast<char *>(data) - sizeof(QxMemBlockHead));
}

uint32_t read_trailer(const QxMemBlockHead *h) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const char *>(h + 1) + h->length, sizeof v);
  return v;
}

}  // namespace

void qxmem_set_error(int code) { g_lastError.store(code, std::memory_order_relaxed); }

static_assert(sizeof(QxMemBlockHead) == 8, "block header is 8 bytes");

// Repeated calls keep the existing table and return 0, so several users can each call it.
int QxMem_Init(void) {
  std::lock_guard<std::mutex> g(g_initLock);
  if (g_table.load(std::memory_order_acquire) != nullptr) return 0;
  Pool *table = new (std::nothrow) Pool[QXMEM_POOL_COUNT];
  if (table == nullptr) return -1;
  g_table.store(table, std::memory_order_release);
  return 0;
}

int QxMem_Open(const char *name, const QxMemFuncs *functions, unsigned int limit) {
  Pool *table = g_table.load(std::memory_order_acquire);
  if (table == nullptr) {
    qxmem_set_error(QXMEM_ERR_NOT_INIT);
    return -1;
  }
  // Makes finding and claiming a slot one step, so two threads cannot take the same one.
  std::lock_guard<std::mutex> g(g_openLock);
  for (int h = 0; h < QXMEM_POOL_COUNT; ++h) {
    Pool &p = table[h];
    if (p.inUse) continue;
    std::lock_guard<std::mutex> pg(p.lock);
    // Longer names are cut to 32 characters; without a name, slot 7 becomes "MemHnd007".
    if (name != nullptr)
      std::snprintf(p.name, sizeof p.name, "%s", name);
    else
      std::snprintf(p.name, sizeof p.name, "MemHnd%03d", h);
    // The functions are taken as a pair or not at all, so that a block is never released by a
    // different allocator from the one that made it.
    if (functions != nullptr && functions->alloc != nullptr && functions->free != nullptr) {
      p.alloc = functions->alloc;
      p.release = functions->free;
    } else {
      p.alloc = libc_alloc;
      p.release = libc_free;
    }
    p.limit = limit ? limit : QXMEM_DEFAULT_LIMIT;
    p.bytesInUse = 0;
    p.blocks = 0;
    p.damagedTrailers = 0;
    // Must be the last store: from here on pool_of hands the slot out without taking any lock.
    p.inUse.store(true, std::memory_order_release);
    return h;
  }
  qxmem_set_error(QXMEM_ERR_NO_HANDLE);
  return -1;
}

void *QxMem_Alloc(int handle, unsigned int length) {
  Pool *p = pool_of(handle);
  if (p == nullptr) {
    qxmem_set_error(QXMEM_ERR_HANDLE);
    return nullptr;
  }
  // A length this close to 4 GiB would wrap the rounded size; no pool can
  // hold it.
  if (length > UINT32_MAX - 15u) {
    qxmem_set_error(QXMEM_ERR_LIMIT);
    return nullptr;
  }
  // 5 bytes become 8, and the block takes 20 with its header and trailer. Length 0 is allowed and
  // gives a 12-byte block without data.
  uint32_t rounded = (length + 3u) & ~3u;
  // Held across the allocation so that the limit check and the counting stay one step. A pool's
  // own alloc function must therefore not allocate from the same pool.
  std::lock_guard<std::mutex> g(p->lock);
  // Added in 64 bits, since a 32-bit sum could wrap and slip under the limit.
  if (static_cast<uint64_t>(p->bytesInUse) + rounded > p->limit) {
    qxmem_set_error(QXMEM_ERR_LIMIT);
    return nullptr;
  }
  auto *h = static_cast<QxMemBlockHead *>(p->alloc(rounded + 12u));
  if (h == nullptr) return nullptr;
  h->magic = QXMEM_MAGIC_LIVE;
  h->handle = static_cast<uint16_t>(handle);
  h->length = rounded;
  uint32_t trailer = QXMEM_TRAILER;
  std::memcpy(reinterpret_cast<char *>(h + 1) + rounded, &trailer, sizeof trailer);
  p->bytesInUse += rounded;
  p->blocks += 1;
  return h + 1;
}

void *QxMem_Calloc(int handle, unsigned int count, unsigned int size) {
  // 65536 times 65536 would be 0 in 32 bits and yield an empty block; in 64 bits it is refused.
  uint64_t total = static_cast<uint64_t>(count) * size;
  if (total > UINT32_MAX) {
    if (pool_of(handle) == nullptr)
      qxmem_set_error(QXMEM_ERR_HANDLE);
    else
      qxmem_set_error(QXMEM_ERR_LIMIT);
    return nullptr;
  }
  void *data = QxMem_Alloc(handle, static_cast<unsigned int>(total));
  if (data != nullptr) std::memset(data, 0, static_cast<size_t>(total));
  return data;
}

// Checks a block's header; on failure sets the error and returns null.
static Pool *checked_pool(QxMemBlockHead *h) {
  if (h->magic != QXMEM_MAGIC_LIVE) {
    qxmem_set_error(QXMEM_ERR_MAGIC);
    return nullptr;
  }
  Pool *p = pool_of(h->handle);
  if (p == nullptr) qxmem_set_error(QXMEM_ERR_HANDLE);
  return p;
}

// Frees into the pool named in the header, so no handle is needed. Null counts as success; a
// header that is not live gives -1 and leaves the block alone.
int QxMem_Free(void *pointer) {
  if (pointer == nullptr) return 0;
  QxMemBlockHead *h = head_of(pointer);
  Pool *p = checked_pool(h);
  if (p == nullptr) return -1;
  {
    std::lock_guard<std::mutex> g(p->lock);
    p->bytesInUse -= h->length;
    p->blocks -= 1;
    // An overrun is only counted, for QxMem_Rtmsg to show; the block is still freed and the result
    // is still 0.
    if (read_trailer(h) != QXMEM_TRAILER) p->damagedTrailers += 1;
  }
  // Has to be written before the release, after which the memory belongs to the allocator.
  h->magic = QXMEM_MAGIC_FREED;
  p->release(h);
  return 0;
}

// The handle matters only for a null pointer; an existing block stays in its own pool. Length 0
// frees the block and returns null. When no larger block can be had, null is returned and the old
// block remains valid.
void *QxMem_Realloc(int handle, void *pointer, unsigned int length) {
  if (pointer == nullptr) return QxMem_Alloc(handle, length);
  if (length == 0) return QxMem_Free(pointer) == 0 ? nullptr : pointer;
  QxMemBlockHead *h = head_of(pointer);
  if (checked_pool(h) == nullptr) return nullptr;
  // Compares with the rounded length, so a block made for 6 bytes grows to 8 in place. Shrinking
  // never moves or trims it.
  if (h->length >= length) return pointer;
  void *fresh = QxMem_Alloc(h->handle, length);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, pointer, h->length);
  if (QxMem_Free(pointer) != 0) {
    QxMem_Free(fresh);
    return nullptr;
  }
  return fresh;
}

// Reading clears the word, so a second call returns 0 unless something failed in between. Threads
// share it and can take each other's codes.
int QxMem_Error(void) { return g_lastError.exchange(0, std::memory_order_relaxed); }

void *QxMem_Copy(void *destination, unsigned int destinationLength, const void *source,
                 unsigned int sourceLength) {
  if (sourceLength > destinationLength) {
    qxmem_set_error(QXMEM_ERR_COPY);
    return nullptr;
  }
  if (sourceLength > 0 && (destination == nullptr || source == nullptr)) return nullptr;
  // The two ranges may overlap.
  if (sourceLength > 0) std::memmove(destination, source, sourceLength);
  return destination;
}

char *QxMem_Dup(int handle, const char *text) {
  if (text == nullptr) {
    qxmem_set_error(QXMEM_ERR_MAGIC);
    return nullptr;
  }
  size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX - 15u) {
    qxmem_set_error(QXMEM_ERR_LIMIT);
    return nullptr;
  }
  auto *copy = static_cast<char *>(QxMem_Alloc(handle, static_cast<unsigned int>(n)));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

namespace {
// Appends to a bounded buffer; once full, later text is dropped.
struct TextOut {
  char *buf;
  size_t size;
  size_t used = 0;
  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (used + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf + used, size - used, format, ap);
    va_end(ap);
    if (n < 0) return;
    used += static_cast<size_t>(n);
    // vsnprintf returns the length the whole text needed, so a cut text would push the position
    // past the end; it is set back onto the terminator, and later calls then return at once.
    if (used >= size) used = size - 1;
  }
};
}  // namespace

int QxMem_Rtmsg(char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  TextOut out{buffer, static_cast<size_t>(size)};
  buffer[0] = '\0';
  out.add("[.ID]:%-32s%-25s%-17s\n", "Name", "MemUsed/Limit", "AllocCnt/Errors");
  uint32_t totalBytes = 0;
  long long totalBlocks = 0;
  int totalErrors = 0;
  Pool *table = g_table.load(std::memory_order_acquire);
  for (int h = 0; table != nullptr && h < QXMEM_POOL_COUNT; ++h) {
    Pool &p = table[h];
    if (!p.inUse) continue;
    uint32_t used, limit;
    int32_t blocks, damaged;
    {
      // The counters are copied under the lock so that they belong together, and the formatting is
      // done after it is released.
      std::lock_guard<std::mutex> g(p.lock);
      used = p.bytesInUse;
      limit = p.limit;
      blocks = p.blocks;
      damaged = p.damagedTrailers;
    }
    out.add("[%03d]:%-32s%-10d/%-14d%-8d/%-8d\n", h, p.name, static_cast<int>(used),
            static_cast<int>(limit), blocks, damaged);
    totalBytes += used;
    totalBlocks += blocks;
    totalErrors += damaged;
  }
  out.add("Total memsize : %d, alloccnt : %lld, errors : %d\n", static_cast<int>(totalBytes),
          totalBlocks, totalErrors);
  return 0;
}
