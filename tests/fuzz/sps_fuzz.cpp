// Sequence parameter sets of H.264 and H.265 as they come in a stream or a
// session description: unescaped, then read to a picture size.
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "media/media_sps.h"

using namespace onvif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  uint8_t kind = in.Byte();
  std::vector<uint8_t> unit = in.Rest();
  std::vector<uint8_t> rbsp(unit.size() ? unit.size() : 1);
  size_t n = NalUnescape(unit.data(), unit.size(), rbsp.data(), rbsp.size());
  rbsp.resize(n);
  BitReader r;
  BitsInit(&r, rbsp.data(), rbsp.size());
  if (kind & 1) {
    int width = 0, height = 0;
    ff_hevc_decode_nal_sps(&r, &width, &height);
  } else {
    SpsInfo sps;
    memset(&sps, 0, sizeof sps);
    sps_decode(&r, &sps);
  }
  return 0;
}
