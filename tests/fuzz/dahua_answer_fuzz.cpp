// Dahua answers: search replies (DHIP JSON, and whatever answers the
// binary broadcast) into the found-device records, and exchange replies
// read as encryption information (with the key built from it) and as
// address-change answers. The first byte picks the sender (the camera's
// address or another) and the reader; the rest are datagrams, one
// length-prefixed piece each.
#include <stdint.h>

#include <vector>

#include "fuzz_input.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_types.h"
#include "vendor/dahua.h"

using namespace onvif;

namespace {
int Found(void *, SearchRecord *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    g_tSearchCtx.InnerSerchProcess = Found;
    dh_Init();
    return true;
  }();
  (void)ready;
  FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const char *host = (mode & 2) ? "10.78.0.9" : "10.78.0.2";
  while (!in.Empty()) {
    std::vector<uint8_t> d = in.Piece();
    const char *buf = reinterpret_cast<const char *>(d.data());
    if (mode & 1)
      inner_DhSessionReply(buf, static_cast<int>(d.size()), host);
    else
      inner_DhSearchReply(buf, static_cast<int>(d.size()), host, "eth0");
  }
  dh_SendSearch();
  dh_ResetForTest();
  return 0;
}
