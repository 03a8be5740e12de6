// CRC-32 (IEEE 802.3, reflected polynomial 0x04C11DB7, as zlib).
#include <pthread.h>

#include "qx_md5.h"

namespace {

// Computes CRC-32 one byte at a time from a 256-entry table that pthread_once builds on first use.
// GetCRCCode presets and inverts the register itself; GetCRCCodeEx does neither, so a caller
// splitting data into pieces seeds 0xFFFFFFFF and inverts after the last piece.
uint32_t g_crcTable[256];
pthread_once_t g_crcOnce = PTHREAD_ONCE_INIT;

// Built once for every thread: a CRC taken before the host's CRC32() call is
// still right.
void BuildTable() {
  constexpr uint32_t kPoly = 0x04C11DB7;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = Reflect(i, 8) << 24;
    // For i = 128 the reflected start value is 1 << 24; seven shifts bring it to bit 31, the
    // eighth leaves kPoly, and reflecting that stores 0xEDB88320.
    for (int b = 0; b < 8; ++b) v = (v << 1) ^ ((v & 0x80000000u) ? kPoly : 0);
    g_crcTable[i] = Reflect(v, 32);
  }
}

uint32_t Update(uint32_t crc, const void *data, int length) {
  pthread_once(&g_crcOnce, BuildTable);
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (int i = 0; i < length; ++i) crc = (crc >> 8) ^ g_crcTable[(crc ^ p[i]) & 0xFF];
  return crc;
}

}  // namespace

void CRC32(void) { pthread_once(&g_crcOnce, BuildTable); }

uint32_t Reflect(uint32_t value, int bits) {
  uint32_t out = 0;
  for (int i = 0; i < bits && i < 32; ++i)
    if (value & (1u << i)) out |= 1u << (bits - 1 - i);
  return out;
}

uint32_t GetCRCCode(const void *data, int length) {
  if (data == nullptr) return 0;
  return Update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}

uint32_t _getCRC(const void *data, int length) { return GetCRCCode(data, length); }

int GetCRCCodeEx(const void *data, int length, uint32_t *crc) {
  if (data == nullptr || crc == nullptr) return 1;
  *crc = Update(*crc, data, length);
  return 1;
}
