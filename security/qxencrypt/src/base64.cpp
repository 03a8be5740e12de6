// base64 with the RFC 4648 alphabet and "=" padding, bounded by the
// caller's output size.
#include "qxencrypt.h"

namespace {

// The position of a character is its value. Sextet is the inverse, so the two must change
// together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of one character; anything outside the alphabet counts as 0.
unsigned Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

int qx_base64_encode_size(int n) { return n > 0 ? (n + 2) / 3 * 4 : 0; }

// An upper bound, since padding is not looked at: the four characters "TQ==" give 3 although they
// decode to one byte.
int qx_base64_decode_size(int n) { return n > 0 ? n * 3 / 4 : 0; }

int qx_base64_encode(const unsigned char *data, int length, char *out, int outSize) {
  if (data == nullptr || out == nullptr || length <= 0) return 0;
  int o = 0;
  for (int i = 0; i < length && o + 4 <= outSize; i += 3) {
    int left = length - i;
    // Up to three bytes form a 24-bit number, with missing bytes as 0. The single byte 0x4D gives
    // 0x4D0000, whose first two sextets are 19 and 16, so the output is "TQ==".
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    if (left > 1) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (left > 2) v |= data[i + 2];
    out[o] = kAlphabet[v >> 18];
    out[o + 1] = kAlphabet[(v >> 12) & 63];
    out[o + 2] = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o + 3] = left > 2 ? kAlphabet[v & 63] : '=';
    o += 4;
  }
  return o;
}

int qx_base64_decode(const char *text, int length, unsigned char *out, int outSize) {
  if (text == nullptr || out == nullptr || length <= 0) return 0;
  int o = 0;
  // Three free bytes are required even for a padded group, so a one-byte buffer gets nothing from
  // "TQ==". One to three characters left at the end are ignored.
  for (int i = 0; i + 4 <= length && o + 3 <= outSize; i += 4) {
    const char *g = text + i;
    unsigned v = Sextet(g[0]) << 18 | Sextet(g[1]) << 12 | Sextet(g[2]) << 6 | Sextet(g[3]);
    out[o++] = static_cast<unsigned char>(v >> 16);
    if (g[2] == '=') break;
    out[o++] = static_cast<unsigned char>(v >> 8);
    if (g[3] == '=') break;
    out[o++] = static_cast<unsigned char>(v);
  }
  return o;
}
