// Bounded strings and multi-dimensional arrays over the pools.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "qxmem.h"

// The result can be a record without text: if only the second allocation fails, capacity is 0 and
// text is null. QxString_Copy and QxString_Cat refuse such a record, and QxString_Destroy accepts
// it.
QxString *QxString_Create(int handle, const char *text, unsigned int capacity) {
  if (text == nullptr || capacity == 0) return nullptr;
  auto *record = static_cast<QxString *>(QxMem_Alloc(handle, sizeof(QxString)));
  if (record == nullptr) return nullptr;
  record->text = static_cast<char *>(QxMem_Alloc(handle, capacity));
  if (record->text == nullptr) {
    record->capacity = 0;
    return record;
  }
  record->capacity = capacity;
  std::strncpy(record->text, text, capacity);
  // strncpy writes no terminator when the text fills the buffer: "hello" with capacity 4 ends up
  // as "hel".
  record->text[capacity - 1] = '\0';
  return record;
}

// Wraps a buffer that stays the caller's and keeps its content up to the last byte.
// QxString_Destroy suits such a record only if both it and the buffer came from a pool.
int QxString_Init(QxString *record, char *buffer, unsigned int capacity) {
  if (record == nullptr || buffer == nullptr || capacity == 0) return -1;
  record->text = buffer;
  record->capacity = capacity;
  buffer[capacity - 1] = '\0';
  return 0;
}

int QxString_Destroy(QxString *record) {
  if (record == nullptr) return -1;
  // The text goes first, while the record that points to it can still be read; its result is the
  // one reported.
  int result = QxMem_Free(record->text);
  QxMem_Free(record);
  return result;
}

int QxString_Copy(QxString *destination, const QxString *source, unsigned int count) {
  // A count equal to the capacity is allowed; the last byte copied is then replaced by the
  // terminator.
  if (destination == nullptr || source == nullptr || destination->text == nullptr ||
      source->text == nullptr || count == 0 || count > destination->capacity)
    return -1;
  std::strncpy(destination->text, source->text, count);
  destination->text[destination->capacity - 1] = '\0';
  return 0;
}

int QxString_Cat(QxString *destination, const QxString *source, unsigned int count) {
  if (destination == nullptr || source == nullptr || destination->text == nullptr ||
      source->text == nullptr || count == 0 || destination->capacity == 0)
    return -1;
  size_t cap = destination->capacity;
  // The bounded scan treats a text without a terminator as full, and it is refused below.
  size_t len = strnlen(destination->text, cap);
  if (len >= cap - 1) return -1;
  // One byte is kept for the terminator: capacity 8 holding "abc" leaves room for 4. A longer
  // source is cut and the call still returns 0.
  size_t room = cap - 1 - len;
  size_t n = count < room ? count : room;
  std::strncat(destination->text, source->text, n);
  destination->text[cap - 1] = '\0';
  return 0;
}

namespace {
// Reads `count` int sizes from the argument list; the product, or 0 when it
// does not fit 32 bits or a size is not positive.
uint32_t read_sizes(QxArray *record, int count, va_list ap) {
  uint64_t product = 1;
  for (int i = 0; i < count; ++i) {
    int size = va_arg(ap, int);
    record->sizes[i] = size;
    if (size <= 0) product = 0;
    product *= static_cast<uint64_t>(size > 0 ? size : 0);
    // Checked at every step, so the 64-bit product cannot overflow: it is below 2^32 before it
    // meets a size below 2^31. Once 0 it stays 0, but the loop goes on so that all sizes are
    // stored.
    if (product > UINT32_MAX) product = 0;
  }
  return static_cast<uint32_t>(product);
}

uint32_t byte_size(int elementSize, uint32_t product) {
  uint64_t total = static_cast<uint64_t>(static_cast<uint32_t>(elementSize)) * product;
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}
}  // namespace

// Stores the sizes in the record and leaves its other fields alone. Returns the bytes needed, or 0
// when they do not fit 32 bits; exactly count ints must follow.
int _QxArray_GetSize(QxArray *record, int elementSize, int count, ...) {
  if (record == nullptr || elementSize == 0 || count < 1 || count > QXARRAY_MAX_DIMS) return 0;
  va_list ap;
  va_start(ap, count);
  uint32_t product = read_sizes(record, count, ap);
  va_end(ap);
  return static_cast<int>(byte_size(elementSize, product));
}

QxArray *QxArray_Create(int handle, int elementSize, int count, ...) {
  if (elementSize <= 0 || count < 1 || count > QXARRAY_MAX_DIMS) return nullptr;
  auto *record = static_cast<QxArray *>(QxMem_Alloc(handle, sizeof(QxArray)));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof *record);
  va_list ap;
  va_start(ap, count);
  uint32_t product = read_sizes(record, count, ap);
  va_end(ap);
  record->elementSize = elementSize;
  record->count = count;
  uint32_t bytes = byte_size(elementSize, product);
  // Sizes that give no valid byte count, or a failed allocation, still return a record; its data
  // is null and QxArray_GetItem then returns null.
  record->data = bytes ? QxMem_Alloc(handle, bytes) : nullptr;
  return record;
}

// Lays the sizes over memory that the caller provides; it must be large enough, as its length is
// not known here.
int QxArray_Init(QxArray *record, void *data, int elementSize, int count, ...) {
  if (record == nullptr || data == nullptr || elementSize == 0 || count < 1 ||
      count > QXARRAY_MAX_DIMS)
    return -1;
  std::memset(record, 0, sizeof *record);
  va_list ap;
  va_start(ap, count);
  read_sizes(record, count, ap);
  va_end(ap);
  record->data = data;
  record->elementSize = elementSize;
  record->count = count;
  return 0;
}

// Fewer indices than dimensions are accepted, the rest counting as 0, so one index into a table
// gives the start of a row.
void *QxArray_GetItem(const QxArray *record, int count, ...) {
  if (record == nullptr || count < 1 || count > record->count || record->data == nullptr)
    return nullptr;
  int dims = record->count;
  uint64_t offset = 0;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    int64_t index = va_arg(ap, int);
    int64_t size = record->sizes[i];
    // An index out of range is moved to the nearest valid one: with size 4, 9 becomes 3 and -2
    // becomes 0.
    if (index >= size) index = size - 1;
    if (index < 0) index = 0;
    uint64_t stride = 1;
    for (int j = i + 1; j < dims; ++j) stride *= static_cast<uint64_t>(record->sizes[j]);
    // The last dimension varies fastest: in a 3 by 4 array, item (2, 1) is 2 * 4 + 1 = 9, which is
    // 72 bytes in for 8-byte elements.
    offset += static_cast<uint64_t>(index) * stride;
  }
  va_end(ap);
  return static_cast<char *>(record->data) + offset * static_cast<uint64_t>(record->elementSize);
}

int QxArray_Destroy(QxArray *record) {
  if (record == nullptr) return -1;
  int result = QxMem_Free(record->data);
  QxMem_Free(record);
  return result;
}
