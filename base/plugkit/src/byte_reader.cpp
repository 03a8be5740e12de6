/*
 * Reads fields front to back through one position: each read asks take() first, and moves on only
 * when the bytes are there.
 */
#include "plugkit/byte_reader.h"

namespace plugkit {

// Never moves the position. A failure sticks, since has() tests ok_ first, so even a short field
// that would fit reads as 0 afterwards.
bool ByteReader::take(size_t n) {
  if (!has(n)) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() {
  if (!take(1)) return 0;
  return p_[pos_++];
}

uint16_t ByteReader::u16le() {
  if (!take(2)) return 0;
  uint16_t v = LoadU16le(p_ + pos_);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u32le() {
  if (!take(4)) return 0;
  uint32_t v = LoadU32le(p_ + pos_);
  pos_ += 4;
  return v;
}

uint16_t ByteReader::u16be() {
  if (!take(2)) return 0;
  uint16_t v = static_cast<uint16_t>((p_[pos_] << 8) | p_[pos_ + 1]);
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u32be() {
  if (!take(4)) return 0;
  uint32_t v = (static_cast<uint32_t>(p_[pos_]) << 24) | (static_cast<uint32_t>(p_[pos_ + 1]) << 16) |
               (static_cast<uint32_t>(p_[pos_ + 2]) << 8) | p_[pos_ + 3];
  pos_ += 4;
  return v;
}

bool ByteReader::bytes(void *out, size_t n) {
  if (!take(n)) return false;
  // With n of 0 either pointer may be null, which memcpy does not allow.
  if (n) std::memcpy(out, p_ + pos_, n);
  pos_ += n;
  return true;
}

bool ByteReader::skip(size_t n) {
  if (!take(n)) return false;
  pos_ += n;
  return true;
}

bool ByteReader::seek(size_t offset) {
  // An offset equal to size_ is accepted and leaves nothing to read; seeking cannot revive a
  // failed reader.
  if (!ok_ || offset > size_) {
    ok_ = false;
    return false;
  }
  pos_ = offset;
  return true;
}

}  // namespace plugkit
