// base64 (RFC 4648 alphabet, "=" padding): the encoder, the decoder as the
// system has always had it, its bounded strict form for outside input, and
// the two older text variants.
#include <cstring>

#include "other_codec.h"
#include "qx_dvrmem.h"
#include "qx_md5.h"

namespace {

// Turns bytes into base64 text and back, four characters for three bytes. The three encoders share
// EncodeGroups and differ in size checks and the closing NUL. base64_decode and base64_decode_s
// walk the text with HasGroup, DecodeGroup and SkipLineBreak, and differ in how they treat limits,
// bad characters and padding. DecodeBase64 has its own loop over FindInTable, does not skip line
// breaks and returns a pool block. No state is kept between calls.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr unsigned char kBad = 255;
constexpr int kDecodeBlockSize = 512;
constexpr const char *kPoolPath = "src/md5";

// "=" gives kBad too, so the callers have to look for padding themselves.
unsigned char Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kBad;
}

// One group of four characters; returns the bytes it yields (1..3).
int DecodeGroup(const char g[4], unsigned char out[3]) {
  unsigned char v[4];
  for (int i = 0; i < 4; ++i) v[i] = Value(g[i]);
  // Padding has the value 255, which spoils only bytes that the returned count leaves out. "TWE="
  // gives 19, 22 and 4: 19 << 2 | 22 >> 4 is 77, 22 << 4 | 4 >> 2 cut to a byte is 97, and the
  // count is 2.
  out[0] = static_cast<unsigned char>(v[0] << 2 | v[1] >> 4);
  out[1] = static_cast<unsigned char>(v[1] << 4 | v[2] >> 2);
  out[2] = static_cast<unsigned char>(v[2] << 6 | v[3]);
  if (g[2] == '=') return 1;
  if (g[3] == '=') return 2;
  return 3;
}

// Characters available at `pos`, up to NUL or the limit.
bool HasGroup(const char *in, size_t pos, size_t limit) {
  // Stops at the NUL, so nothing behind it is read. A tail of one to three characters is no group
  // and ends the caller's loop.
  for (size_t i = 0; i < 4; ++i)
    if (pos + i >= limit || in[pos + i] == '\0') return false;
  return true;
}

// Takes at most one CR and then one LF. The callers use it after a group, so a break inside a
// group is not skipped.
size_t SkipLineBreak(const char *in, size_t pos, size_t limit) {
  if (pos < limit && in[pos] == '\r') ++pos;
  if (pos < limit && in[pos] == '\n') ++pos;
  return pos;
}

// Writes the characters only (no NUL); returns their count.
size_t EncodeGroups(const unsigned char *in, size_t length, char *out) {
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    unsigned b0 = in[i];
    // Missing input bytes count as 0, and the tests below write "=" in their places: 77, 97
    // becomes "TWE=".
    unsigned b1 = i + 1 < length ? in[i + 1] : 0;
    unsigned b2 = i + 2 < length ? in[i + 2] : 0;
    out[o++] = kAlphabet[b0 >> 2];
    out[o++] = kAlphabet[(b0 & 3) << 4 | b1 >> 4];
    out[o++] = i + 1 < length ? kAlphabet[(b1 & 15) << 2 | b2 >> 6] : '=';
    out[o++] = i + 2 < length ? kAlphabet[b2 & 63] : '=';
  }
  return o;
}

}  // namespace

int other::Base64Encode(const unsigned char *in, size_t length, char *out, size_t outSize) {
  if (out == nullptr || (in == nullptr && length > 0)) return -1;
  // Whole groups plus the NUL: 4 bytes need (4 + 2) / 3 * 4 + 1 = 9.
  if (outSize < (length + 2) / 3 * 4 + 1) return -1;
  size_t o = EncodeGroups(in, length, out);
  out[o] = '\0';
  return static_cast<int>(o);
}

int base64_encode(char *out, int *outLength, const void *in, int length) {
  if (out == nullptr || outLength == nullptr || in == nullptr || length < 0) return 0;
  size_t n = static_cast<size_t>(length);
  // The real buffer size is not known here. The size passed is just what Base64Encode demands, so
  // the caller must provide that much room.
  int r = other::Base64Encode(static_cast<const unsigned char *>(in), n, out, (n + 2) / 3 * 4 + 1);
  *outLength = r;
  return r;
}

int base64_decode(void *out, int *outLength, const char *in, int length) {
  (void)length;  // the text runs to its NUL
  if (out == nullptr || outLength == nullptr || in == nullptr) return 0;
  unsigned char *o = static_cast<unsigned char *>(out);
  size_t pos = 0, n = 0;
  const size_t noLimit = static_cast<size_t>(-1);
  while (HasGroup(in, pos, noLimit)) {
    unsigned char bytes[3];
    int k = DecodeGroup(in + pos, bytes);
    std::memcpy(o + n, bytes, static_cast<size_t>(k));
    n += static_cast<size_t>(k);
    // Unlike base64_decode_s, this goes on after a padded group: "TQ==TQ==" decodes to two bytes.
    pos = SkipLineBreak(in, pos + 4, noLimit);
  }
  o[n] = 0;
  *outLength = static_cast<int>(n);
  return static_cast<int>(n);
}

int base64_decode_s(void *out, int outSize, int *outLength, const char *in, int inLength) {
  if (out == nullptr || outSize < 1) return -1;
  unsigned char *o = static_cast<unsigned char *>(out);
  // Emptied before the remaining checks, so a failure leaves an empty text. outLength is not
  // written on failure.
  o[0] = 0;
  if (in == nullptr) return -1;
  const size_t limit = inLength < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(inLength);
  const size_t capacity = static_cast<size_t>(outSize) - 1;  // room for the NUL
  size_t pos = 0, n = 0;
  while (HasGroup(in, pos, limit)) {
    const char *g = in + pos;
    bool padded = g[2] == '=' || g[3] == '=';
    for (int i = 0; i < 4; ++i) {
      // "=" may stand last, or in the last two places together: "TWE=" and "TQ==" pass, "TQ=x" and
      // "T===" do not.
      bool padOk = (i == 3 && g[3] == '=') || (i == 2 && g[2] == '=' && g[3] == '=');
      if (Value(g[i]) == kBad && !padOk) {
        o[0] = 0;
        return -1;
      }
    }
    unsigned char bytes[3];
    int k = DecodeGroup(g, bytes);
    // Tested before the copy, so n stays within capacity and the NUL fits at o[n]. An outSize of 4
    // takes one full group; 3 refuses it.
    if (n + static_cast<size_t>(k) > capacity) {
      o[0] = 0;
      return -1;
    }
    std::memcpy(o + n, bytes, static_cast<size_t>(k));
    n += static_cast<size_t>(k);
    pos = SkipLineBreak(in, pos + 4, limit);
    if (padded) break;  // padding ends the data
  }
  o[n] = 0;
  if (outLength) *outLength = static_cast<int>(n);
  return static_cast<int>(n);
}

int EncodeBase64(char *out, const char *text) {
  if (out == nullptr || text == nullptr) return 0;
  EncodeGroups(reinterpret_cast<const unsigned char *>(text), std::strlen(text), out);
  return 0;
}

// strchr also finds the terminating NUL, which the test on c excludes. An unknown character gives
// 0, the same as 'A', so the result does not tell them apart.
int FindInTable(char c) {
  const char *p = std::strchr(kAlphabet, c);
  return c != '\0' && p ? static_cast<int>(p - kAlphabet) : 0;
}

unsigned char *DecodeBase64(const char *text) {
  if (text == nullptr) return nullptr;
  unsigned char *out = static_cast<unsigned char *>(dvrMalloc(kDecodeBlockSize, kPoolPath, __LINE__));
  if (out == nullptr) return nullptr;
  std::memset(out, 0, kDecodeBlockSize);
  const size_t groups = std::strlen(text) / 4;
  const size_t capacity = kDecodeBlockSize - 1;  // keeps the block terminated
  size_t n = 0;
  for (size_t g = 0; g < groups && n < capacity; ++g) {
    const char *p = text + 4 * g;
    int v[4];
    int valid = 4;
    for (int i = 0; i < 4; ++i) {
      if (p[i] == '=') {
        // Place of the first "=". v is set only below it, and the tests on valid keep the other
        // entries unread.
        valid = i;
        break;
      }
      v[i] = FindInTable(p[i]);
    }
    unsigned char bytes[3] = {0, 0, 0};
    if (valid >= 2) bytes[0] = static_cast<unsigned char>(v[0] << 2 | v[1] >> 4);
    if (valid >= 3) bytes[1] = static_cast<unsigned char>(v[1] << 4 | v[2] >> 2);
    if (valid >= 4) bytes[2] = static_cast<unsigned char>(v[2] << 6 | v[3]);
    int k = valid >= 2 ? valid - 1 : 0;
    // 511 is 170 * 3 + 1, so a long text is cut after the first byte of group 171, and the zero
    // fill supplies the terminator.
    for (int i = 0; i < k && n < capacity; ++i) out[n++] = bytes[i];
    if (valid < 4) break;  // stops at the first "="
  }
  return out;
}
