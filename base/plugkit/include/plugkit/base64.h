// Base64 of wire texts through the base library's bounded coder (the user
// includes the base library's headers). Cameras send parameter sets and
// bitmaps with and without "=" padding, so a text whose last group is short
// is padded here before decoding. Inline, so the calls resolve where the
// plug-in resolves the base library.
#ifndef PLUGKIT_BASE64_H
#define PLUGKIT_BASE64_H

#include <cstddef>
#include <string>

#include "qx_md5.h"

namespace plugkit {

// Decodes the first `len` characters of `text` into out (at most
// outSize - 1 bytes; a NUL follows them). The byte count, or -1 for a
// character outside the alphabet, a last group of one character, or output
// that does not fit.
inline int Base64Decode(const char *text, size_t len, void *out, int outSize) {
  if (!text || !out || outSize < 1) return -1;
  while (len > 0 && text[len - 1] == '=') --len;
  if (len % 4 == 1) return -1;  // six bits make no byte
  std::string padded(text, len);
  padded.append((4 - len % 4) % 4, '=');
  return base64_decode_s(out, outSize, nullptr, padded.c_str(), static_cast<int>(padded.size()));
}

// Encodes n bytes as a terminated text into out; the text length, or -1
// when it and its NUL do not fit outSize.
inline int Base64Encode(const void *in, int n, char *out, int outSize) {
  if (!out || n < 0 || (n > 0 && !in)) return -1;
  if ((n + 2) / 3 * 4 + 1 > outSize) return -1;
  if (n == 0) {
    out[0] = '\0';
    return 0;
  }
  int len = 0;
  base64_encode(out, &len, in, n);
  return len;
}

}  // namespace plugkit

#endif
