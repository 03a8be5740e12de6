// The talk library's session description reader: a DESCRIBE answer's SDP
// against a base URL, then the track choice and the back channel's
// abilities, as the talk session uses them.
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "talk_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  static const char *const kBases[] = {"rtsp://192.168.1.64:554/talk", "rtsp://[fe80::1]/a/b/", ""};
  const char *base = kBases[in.Byte() % 3];
  std::vector<uint8_t> text = in.Rest();
  auto sdp = voxlane::SdpParse(base, reinterpret_cast<const char *>(text.data()), text.size());
  if (!sdp) return 0;
  const voxlane::SdpMedia *tracks[voxlane::kTrackCount] = {};
  voxlane::SdpSelectTracks(*sdp, tracks);
  if (tracks[voxlane::kTrackBackChannel]) voxlane::SdpAbilities(*tracks[voxlane::kTrackBackChannel]);
  return 0;
}
