// ONVIF cell-motion "ActiveCells": one bit per cell, PackBits, base64.
#define ONVIF_SRC "common"
#include <string.h>

#include <vector>

#include "plugkit/base64.h"
#include "util/onvif_helpers.h"

namespace onvif {

namespace {
// Turns a mask of one byte per cell into compact text and back. Encoding gathers cells into bits,
// shortens runs and then writes base64; decoding undoes these steps in reverse order with fixed
// stack buffers. Oversized input makes the encoder fail, while the decoder keeps what fits.
constexpr int kMaxPacked = 512;   // 4096 cells
constexpr int kMaxDecoded = 1024;

std::vector<unsigned char> PackBits(const unsigned char *in, int n) {
  std::vector<unsigned char> out;
  int i = 0;
  while (i < n) {
    // Only three or more equal bytes become a run; a pair stays in the literal block.
    if (i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]) {
      int len = 3;
      while (i + len < n && len < 128 && in[i + len] == in[i]) ++len;
      // The count wraps into one byte: 3 gives 254, which the decoder reads as 257 - 254 = 3.
      out.push_back(static_cast<unsigned char>(1 - len));
      out.push_back(in[i]);
      i += len;
      continue;
    }
    int start = i, len = 0;
    while (i < n && len < 128) {
      if (i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
      ++i;
      ++len;
    }
    out.push_back(static_cast<unsigned char>(len - 1));
    out.insert(out.end(), in + start, in + start + len);
  }
  return out;
}
}  // namespace

int CellBitsEncode(const unsigned char *cells, int count, char *text, int size) {
  if (!text || size <= 0) return -1;
  text[0] = 0;
  if (!cells || count < 0) return -1;
  int bytes = (count + 7) / 8;
  if (bytes > kMaxPacked) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "too many cells %d", count);
    return -1;
  }
  std::vector<unsigned char> packed(static_cast<size_t>(bytes), 0);
  // The first cell takes the top bit: cell 10 sets 0x20 in byte 1. Only the low bit of the input
  // counts.
  for (int c = 0; c < count; ++c)
    if (cells[c] & 1) packed[static_cast<size_t>(c / 8)] |= static_cast<unsigned char>(0x80 >> (c % 8));
  std::vector<unsigned char> comp = PackBits(packed.data(), bytes);
  int clen = static_cast<int>(comp.size());
  if (clen * 4 / 3 + 11 >= size) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "cell text too long %d", clen);
    return -1;
  }
  return plugkit::Base64Encode(comp.data(), clen, text, size);
}

int CellBitsDecode(const char *text, int length, unsigned char *cells, int size) {
  if (!text || !cells || length < 0 || size < 0) return 0;
  int len = length;
  for (int k = 0; k < 3 && len > 0 && text[len - 1] == '='; ++k) --len;
  unsigned char raw[kMaxDecoded + 1];  // and the decoder's NUL
  // A text longer than the decoder's buffer is cut to what fits.
  int maxChars = kMaxDecoded / 3 * 4;
  int n = plugkit::Base64Decode(text, static_cast<size_t>(len < maxChars ? len : maxChars), raw, sizeof raw);
  if (n < 0) return 0;
  unsigned char out[kMaxDecoded];
  int o = 0;
  for (int i = 0; i < n && o < kMaxDecoded;) {
    int ctl = raw[i++];
    // Control value 128 carries no data in PackBits, and the encoder's range of 129 to 255 for
    // runs leaves it out.
    if (ctl == 128) continue;
    if (ctl < 128) {
      int cnt = ctl + 1;
      if (cnt > n - i) cnt = n - i;
      if (cnt > kMaxDecoded - o) cnt = kMaxDecoded - o;
      memcpy(out + o, raw + i, static_cast<size_t>(cnt));
      o += cnt;
      // Skips the claimed length even when the copy was cut, which ends the loop.
      i += ctl + 1;
    } else {
      if (i >= n) break;
      int cnt = 257 - ctl;
      if (cnt > kMaxDecoded - o) cnt = kMaxDecoded - o;
      memset(out + o, raw[i++], static_cast<size_t>(cnt));
      o += cnt;
    }
  }
  // Cells past the returned count are left untouched.
  int total = 8 * o < size ? 8 * o : size;
  for (int c = 0; c < total; ++c) cells[c] = (out[c / 8] >> (7 - c % 8)) & 1;
  return total;
}

}  // namespace onvif
