// DES (FIPS 46-3) in ECB mode with the system's own padding. The bits of
// every byte are numbered from the least significant bit, which is standard
// DES over bit-reversed bytes; the standard tables below number bits from 1
// at the most significant end of a block.
#include <cstring>

#include "other_codec.h"
#include "qx_md5.h"

namespace {

// Encrypts and decrypts byte buffers with DES, block by block, and wraps the result in base64 for
// text use. A call builds the round keys once with KeySchedule, then takes the blocks through
// Load, Crypt and Store. Only a partial last block is padded: zeros, then the number of added
// bytes in the final byte; input that is a multiple of eight gets no extra block. The base64
// wrappers use fixed stack buffers and so limit their input. The tables are constant and no state
// is kept between calls.
constexpr unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIP: kIP moves bit 58 to place 1, and the 58th entry here is 1, which moves it
// back.
constexpr unsigned char kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                   38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                   36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                   34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                  12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                  22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Positions 8, 16 and so on to 64 are absent. As Load reverses the bits of a byte, they are the
// top bits of the key bytes, so keys differing only there are equivalent, and 7-bit ASCII
// characters count in full.
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of a key half, so the halves are back at their start after
// round 16.
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 laid end to end, indexed as row * 16 + column.
constexpr unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr int kBlock = 8;
// 128 cipher bytes give 172 base64 characters, which with the terminator fit in kWrapBuffer.
constexpr int kWrapCipherMax = 128;
constexpr int kWrapBuffer = 256;
// 128 characters decode to at most 96 bytes, or 12 cipher blocks, so that is the most
// DecodeBase64toDesToSrc can take back.
constexpr int kWrapTextMax = 128;  // base64 input shorter than this + 1

// Picks table entries (1 = most significant of an inBits-wide value).
uint64_t Permute(uint64_t in, int inBits, const unsigned char *table, int n) {
  uint64_t out = 0;
  // Entry 58 of a 64-bit value is read by shifting right 6. inBits must be the width the table is
  // numbered for; the result is n bits, right-aligned, with the first entry on top.
  for (int i = 0; i < n; ++i) out = out << 1 | ((in >> (inBits - table[i])) & 1);
  return out;
}

unsigned char ReverseBits(unsigned char b) {
  // Swaps nibbles, then bit pairs, then single bits: 0x01 becomes 0x10, 0x40 and at last 0x80.
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// Bytes with their bits numbered from the least significant bit, as a block.
uint64_t Load(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 0; i < kBlock; ++i) v = v << 8 | ReverseBits(p[i]);
  return v;
}

void Store(uint64_t v, unsigned char *p) {
  // Runs from the last byte back because the low byte of v belongs there; this makes Store the
  // exact inverse of Load.
  for (int i = kBlock - 1; i >= 0; --i, v >>= 8) p[i] = ReverseBits(static_cast<unsigned char>(v));
}

struct Schedule {
  uint64_t k[16];  // 48-bit round keys
};

// Reads eight key bytes without a length check, so the caller must supply that many. The rotations
// add up from round to round, which is why c and d live outside the loop.
Schedule KeySchedule(const unsigned char *key) {
  Schedule s;
  uint64_t cd = Permute(Load(key), 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int r = 0; r < 16; ++r) {
    for (int i = 0; i < kShifts[r]; ++i) {
      // A rotation within 28 bits: bit 27 comes round to bit 0, and the mask drops what moved past
      // the half.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    s.k[r] = Permute(static_cast<uint64_t>(c) << 28 | d, 56, kPC2, 48);
  }
  return s;
}

uint32_t Feistel(uint32_t r, uint64_t k) {
  uint64_t x = Permute(r, 32, kE, 48) ^ k;
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned six = static_cast<unsigned>(x >> (42 - 6 * i)) & 0x3F;
    // The outer two bits choose the row and the inner four the column. Six bits 110101 give row 3
    // and column 10, entry 58, which is 3 in the first box.
    unsigned row = (six & 0x20) >> 4 | (six & 1);
    unsigned col = (six >> 1) & 0xF;
    out = out << 4 | kS[i][row * 16 + col];
  }
  return static_cast<uint32_t>(Permute(out, 32, kP, 32));
}

uint64_t Crypt(uint64_t block, const Schedule &s, bool decrypt) {
  uint64_t x = Permute(block, 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  for (int i = 0; i < 16; ++i) {
    // Decryption is the same network with the round keys taken in reverse order.
    uint32_t next = l ^ Feistel(r, s.k[decrypt ? 15 - i : i]);
    l = r;
    r = next;
  }
  // The halves go back swapped, undoing the last round's exchange; without it the reversed keys
  // would not decrypt.
  return Permute(static_cast<uint64_t>(r) << 32 | l, 64, kFP, 64);
}

void Fail(unsigned char *out, int outSize) {
  // Leaves an empty string for a caller that ignores the return value and reads out as text.
  if (out && outSize >= 1) out[0] = 0;
}

}  // namespace

int DES_Encrypt(unsigned char *out, int outSize, const unsigned char *key, const unsigned char *in,
                int length) {
  if (out == nullptr) return -1;
  if (key == nullptr || in == nullptr || length < 1) {
    Fail(out, outSize);
    return -1;
  }
  const int full = length / kBlock * kBlock;
  // 13 bytes give full = 8 and padded = 16; 16 bytes give 16 for both, so no padding block
  // follows.
  const int padded = length % kBlock ? full + kBlock : full;
  if (outSize < padded) {
    Fail(out, outSize);
    return -1;
  }
  const Schedule s = KeySchedule(key);
  for (int i = 0; i < full; i += kBlock) Store(Crypt(Load(in + i), s, false), out + i);
  if (padded > full) {
    const int r = length - full;
    unsigned char last[kBlock] = {0};
    std::memcpy(last, in + full, static_cast<size_t>(r));
    // One to seven bytes remain here, so the last position is free for the count: with 5 left over
    // it holds 3, after two zeros.
    last[kBlock - 1] = static_cast<unsigned char>(kBlock - r);
    Store(Crypt(Load(last), s, false), out + full);
  }
  return padded;
}

int DES_Decrypt(unsigned char *out, int outSize, const unsigned char *key, const unsigned char *in,
                int length) {
  if (out == nullptr) return -1;
  // Only the size needed before the last block can be checked now; the exact length is known once
  // the padding has been read.
  if (key == nullptr || in == nullptr || length < kBlock || length % kBlock != 0 ||
      outSize < length - kBlock) {
    Fail(out, outSize);
    return -1;
  }
  const Schedule s = KeySchedule(key);
  const int head = length - kBlock;
  for (int i = 0; i < head; i += kBlock) Store(Crypt(Load(in + i), s, true), out + i);
  unsigned char last[kBlock];
  // Decrypted into a local block, since out may have room for the kept bytes but not for all
  // eight.
  Store(Crypt(Load(in + head), s, true), last);
  // A final byte of 3 keeps 5 bytes; 0, or 8 and above, keeps all 8. Whole-block plaintext
  // therefore comes back in full only if its last byte is not 1 to 7, as holds for printable text.
  const int keep = last[kBlock - 1] <= 7 ? kBlock - last[kBlock - 1] : kBlock;
  if (head + keep > outSize) {
    std::memset(out, 0, static_cast<size_t>(head));  // no half-finished plaintext left behind
    Fail(out, outSize);
    return -1;
  }
  std::memcpy(out + head, last, static_cast<size_t>(keep));
  return head + keep;
}

int EncryptSrcToDesToBase64(char *out, int outSize, const unsigned char *key,
                            const unsigned char *in, int length) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  if (in == nullptr) return -1;
  unsigned char cipher[kWrapBuffer];
  int n = DES_Encrypt(cipher, sizeof cipher, key, in, length);
  // Besides refusing failures this bounds the base64 text, so the input may be at most 128 bytes
  // long.
  if (n < 0 || n > kWrapCipherMax) return -1;
  char text[kWrapBuffer];
  int len = other::Base64Encode(cipher, static_cast<size_t>(n), text, sizeof text);
  if (len < 0 || len + 1 > outSize) return -1;
  std::memcpy(out, text, static_cast<size_t>(len) + 1);
  return len;
}

int DecodeBase64toDesToSrc(char *out, int outSize, const unsigned char *key, const char *in,
                           int length) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  // Too long a text is an error, while an absent or empty one gives an empty result and 0.
  if (length >= kWrapTextMax + 1) return -1;
  if (in == nullptr || length <= 0 || in[0] == '\0') return 0;
  unsigned char cipher[kWrapBuffer];
  int n = base64_decode_s(cipher, sizeof cipher, nullptr, in, length);
  if (n <= 0) return -1;
  int plain = DES_Decrypt(reinterpret_cast<unsigned char *>(out), outSize, key, cipher, n);
  if (plain < 0) {
    out[0] = '\0';
    return -1;
  }
  // Plaintext that fills out exactly gets no terminator, so callers must go by the returned
  // length.
  if (plain < outSize) out[plain] = '\0';
  return plain;
}
