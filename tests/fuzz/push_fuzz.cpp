// The push plug-in's frame checks: pushes of the input's lengths through
// the channel command, on a channel that does or does not check sequence
// numbers (10000: the one that does not).
#include <string.h>

#include <vector>

#include "feedbay_module.h"
#include "fuzz_input.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"
#include "ravelon_push.h"

extern "C" NvsModule *Init(int deviceCount, cbEvent event, cbData data, cbSearch search);

namespace {

int OnEvent(TIpChan **, int, int, int, void *) { return 0; }
int OnData(TIpChan **, int, void *, int, int) { return 0; }

struct FakeChan {
  int32_t number;
  char rest[60];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static NvsModule *table = [] {
    QxMem_Init();
    return Init(1, OnEvent, OnData, nullptr);
  }();
  FuzzInput in(data, size);
  FakeChan chan{};
  chan.number = (in.Byte() & 1) ? 10000 : 3;
  TNVSITEM item{};
  void *handle = table->module_Connect(&item, reinterpret_cast<TIpChan *>(&chan));
  if (!handle) return 0;
  while (!in.Empty()) {
    std::vector<uint8_t> push = in.Piece();
    PushData d{push.empty() ? static_cast<const void *>("") : push.data(), static_cast<int32_t>(push.size())};
    table->module_DoCmd(handle, NVS_CMD_PUSH_DATA, &d);
  }
  table->module_DisConnect(handle, reinterpret_cast<TIpChan *>(&chan));
  if (qxhost_package_count() != 0) __builtin_trap();  // a package leaked
  return 0;
}
