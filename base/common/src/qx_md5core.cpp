/*
 * Computes MD5 over data that may arrive in pieces. The caller owns the state, the bit count and
 * the 64-byte buffer, and passes the same three to Md5Start, then Md5Feed as often as needed, then
 * Md5Finish. Md5Digest runs that sequence for data that is already whole, and Md5Hex turns the
 * digest into text.
 */
#include "qx_md5core.h"

#include <cstring>

namespace qx {
namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  // Bytes are joined low byte first, so the result does not depend on the processor's byte order
  // or on the block's alignment.
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t tmp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + x[g], kShift[i / 16][i % 4]);
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Start(uint32_t state[4], uint64_t *bits, unsigned char buffer[64]) {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  *bits = 0;
  std::memset(buffer, 0, 64);
}

void Md5Feed(uint32_t state[4], uint64_t *bits, unsigned char buffer[64], const void *data,
             size_t length) {
  if (data == nullptr || length == 0) return;
  const unsigned char *in = static_cast<const unsigned char *>(data);
  // The bit count also tells how full the buffer is: 480 bits are 60 bytes, so index is 60 and 4
  // bytes are free. Feeding 10 bytes then completes one block and leaves 6 at the buffer's start.
  size_t index = static_cast<size_t>(*bits >> 3) & 0x3F;
  *bits += static_cast<uint64_t>(length) << 3;
  size_t partLen = 64 - index;
  size_t i = 0;
  if (length >= partLen) {
    std::memcpy(&buffer[index], in, partLen);
    Transform(state, buffer);
    // Whole blocks are hashed straight from the input; i + 63 < length holds just while 64 bytes
    // remain.
    for (i = partLen; i + 63 < length; i += 64) Transform(state, &in[i]);
    index = 0;
  }
  std::memcpy(&buffer[index], &in[i], length - i);
}

void Md5Finish(uint32_t state[4], uint64_t *bits, unsigned char buffer[64], unsigned char digest[16]) {
  unsigned char count[8];
  // The length is saved before padding, because Md5Feed adds the padding to *bits as well.
  for (int i = 0; i < 8; ++i) count[i] = static_cast<unsigned char>(*bits >> (8 * i));
  static const unsigned char kPadding[64] = {0x80};
  size_t index = static_cast<size_t>(*bits >> 3) & 0x3f;
  // Padding ends at byte 56 of a block, so the 8 length bytes fill it exactly. Index 55 needs 1
  // byte, while index 56 needs 64 and runs into another block.
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  Md5Feed(state, bits, buffer, kPadding, padLen);
  Md5Feed(state, bits, buffer, count, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
}

void Md5Digest(const void *data, size_t length, unsigned char digest[16]) {
  uint32_t state[4];
  uint64_t bits;
  unsigned char buffer[64];
  Md5Start(state, &bits, buffer);
  Md5Feed(state, &bits, buffer, data, length);
  Md5Finish(state, &bits, buffer, digest);
}

void Md5Hex(const unsigned char digest[16], char text[33]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[32] = '\0';
}

}  // namespace qx
