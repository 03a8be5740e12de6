// Seetong input: search answers into the found-device records and the
// device list, or a device session's TCP stream (framed plain and
// enciphered XML texts) through the session's receive path, which answers
// into a buffer and hands settings to a callback. The first byte picks the
// reader; for a stream the next 32 bytes are the session's key text.
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_types.h"
#include "vendor/seetong.h"

using namespace onvif;

namespace {
int Found(void *, SearchRecord *) { return 0; }
int Settings(int, void *, void *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    g_tSearchCtx.InnerSerchProcess = Found;
    SeeTong_Init();
    return true;
  }();
  (void)ready;
  FuzzInput in(data, size);
  if (in.Byte() & 1) {
    char rand[33] = {0};
    for (int i = 0; i < 32; ++i) rand[i] = static_cast<char>('0' + in.Byte() % 10);
    std::vector<uint8_t> stream = in.Rest();
    inner_SeetongFeed(rand, reinterpret_cast<const char *>(stream.data()), static_cast<int>(stream.size()), Settings,
                      nullptr);
    return 0;
  }
  while (!in.Empty()) {
    std::vector<uint8_t> d = in.Piece();
    inner_SearchRes(reinterpret_cast<const char *>(d.data()), static_cast<int>(d.size()), "10.78.0.2", "eth0",
                    nullptr);
  }
  SeeTong_SendSearch();
  SeeTong_ResetForTest();
  return 0;
}
