// Reads a fuzz input as the harnesses need it: small integers, and the
// rest split into length-prefixed pieces (packets, lines, chunks).
#ifndef QX_FUZZ_INPUT_H
#define QX_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  bool Empty() const { return left_ == 0; }
  size_t Left() const { return left_; }
  uint8_t Byte() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  // The high byte first (the two reads of one expression are unsequenced).
  uint16_t U16() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }
  // The next piece: a 16-bit big-endian length, then that many bytes (or
  // what is left).
  std::vector<uint8_t> Piece() {
    size_t n = U16();
    if (n > left_) n = left_;
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return out;
  }
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> out(p_, p_ + left_);
    p_ += left_;
    left_ = 0;
    return out;
  }
  // The rest as a terminated text (stops at a NUL byte in the input).
  std::string RestText() {
    std::vector<uint8_t> r = Rest();
    return std::string(r.begin(), r.end()).c_str();
  }

 private:
  const uint8_t *p_;
  size_t left_;
};

#endif
