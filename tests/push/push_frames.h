// Frames of the system's frame layout, built for the push tests.
#ifndef PUSH_FRAMES_H
#define PUSH_FRAMES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "ravelon_push.h"

namespace pushtest {

using Bytes = std::vector<unsigned char>;

inline void Put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void Put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Trailer stating `total` (as two halves, or 0xffff and the low half).
inline void PutTrailer(unsigned char *p, uint32_t total, bool lowOnly = false) {
  std::memcpy(p, "FEOF", 4);
  Put16(p + 4, lowOnly ? 0xffff : total >> 16);
  Put16(p + 6, total & 0xffff);
}

// Header, `payload` bytes of a pattern, trailer.
inline Bytes Frame(int type, uint32_t seq, int payload, bool lowOnly = false) {
  Bytes f(PUSH_FRAME_HEADER + payload + PUSH_TRAILER);
  uint32_t frameLength = PUSH_FRAME_HEADER + payload;
  Put32(&f[0], PUSH_FRAME_MAGIC);
  Put32(&f[4], frameLength);
  f[8] = static_cast<unsigned char>(type);
  Put32(&f[12], seq);
  Put32(&f[16], seq * 40);  // time stamp, ms
  Put32(&f[20], static_cast<uint32_t>(payload));
  for (int i = 0; i < payload; ++i) f[PUSH_FRAME_HEADER + i] = static_cast<unsigned char>(seq + i * 7);
  PutTrailer(&f[frameLength], frameLength + PUSH_TRAILER, lowOnly);
  return f;
}

inline Bytes WithPrefix(const Bytes &frame) {
  Bytes b = {'N', 'V', 'S', 0, 1, 2, 3, 4};
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

}  // namespace pushtest

#endif
