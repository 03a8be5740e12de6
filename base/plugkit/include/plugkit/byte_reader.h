// Bounded reading and writing of wire fields. Every read is checked against
// the bytes that are really there: a read past the end yields 0 and marks
// the reader failed, so a parser reads all its fields and tests ok() once.
#ifndef PLUGKIT_BYTE_READER_H
#define PLUGKIT_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plugkit {

class ByteReader {
 public:
  ByteReader(const void *data, size_t size)
      : p_(static_cast<const uint8_t *>(data)), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool ok() const { return ok_; }
  // True when n more bytes can be read.
  bool has(size_t n) const { return ok_ && n <= size_ - pos_; }
  // Pointer to the unread bytes (valid for remaining() bytes).
  const uint8_t *cursor() const { return p_ + pos_; }

  uint8_t u8();
  uint16_t u16le();
  uint32_t u32le();
  uint16_t u16be();
  uint32_t u32be();
  // Copies n bytes; on a short read copies nothing and fails.
  bool bytes(void *out, size_t n);
  bool skip(size_t n);
  // Moves to an absolute offset inside the data.
  bool seek(size_t offset);

 private:
  bool take(size_t n);
  const uint8_t *p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Little-endian field reads at a fixed offset of a buffer the caller has
// already checked to be long enough.
inline uint16_t LoadU16le(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32le(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline void StoreU16le(void *p, uint16_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32le(void *p, uint32_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace plugkit

#endif
