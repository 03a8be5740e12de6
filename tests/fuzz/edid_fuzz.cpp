// The preferred timing of a monitor's EDID, as the display start reads it.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qx_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> edid(data, data + size);
  int info[3] = {0, 0, 0};
  media_GetVideoInfo(info, edid.empty() ? nullptr : edid.data(), static_cast<int>(edid.size()));
  return 0;
}
