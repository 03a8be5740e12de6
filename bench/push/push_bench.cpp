// Frames a push channel checks and delivers per second, whole and in pieces.
#include <benchmark/benchmark.h>

#include "feedbay_module.h"
#include "push_frames.h"
#include "qxmem.h"

// C linkage carries no parameter types, so the linker would not notice if this declaration drifted
// from the definition.
extern "C" NvsModule *Init(int deviceCount, cbEvent event, cbData data, cbSearch search);

namespace {

int OnEvent(TIpChan **, int, int, int, void *) { return 0; }
int OnData(TIpChan **, int, void *, int, int) { return 0; }

void PushFrames(benchmark::State &state) {
  QxMem_Init();
  NvsModule *t = Init(13, OnEvent, OnData, nullptr);
  int32_t chan[16] = {1};
  TNVSITEM item{};
  void *h = t->module_Connect(&item, reinterpret_cast<TIpChan *>(chan));
  const int payload = static_cast<int>(state.range(0));
  const size_t piece = static_cast<size_t>(state.range(1));
  pushtest::Bytes frames[25];
  // Built before the clock runs; the first frame differs from the other 24 in its first argument.
  for (uint32_t i = 0; i < 25; ++i) frames[i] = pushtest::Frame(i == 0 ? 0 : 1, i, payload);
  uint32_t n = 0;
  for (auto _ : state) {
    pushtest::Bytes &f = frames[n % 25];
    // Each time round, the numbers at byte 12 move on, so the second round carries 25 to 49
    // instead of repeating 0 to 24.
    if (n % 25 == 0) {
      for (uint32_t i = 0; i < 25; ++i) pushtest::Put32(&frames[i][12], n + i);
    }
    // Piece size 0 means the whole frame. A 100,040-byte frame in 1400-byte pieces takes 72 calls,
    // the last with 640 bytes.
    size_t step = piece ? piece : f.size();
    for (size_t at = 0; at < f.size(); at += step) {
      size_t len = std::min(step, f.size() - at);
      PushData d{f.data() + at, static_cast<int32_t>(len)};
      if (t->module_DoCmd(h, NVS_CMD_PUSH_DATA, &d) != 0) state.SkipWithError("push refused");
    }
    ++n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (payload + 40));
  state.SetItemsProcessed(state.iterations());
  t->module_DisConnect(h, reinterpret_cast<TIpChan *>(chan));
}

}  // namespace

// {payload bytes, piece size (0: whole frame)}
BENCHMARK(PushFrames)->Args({4000, 0})->Args({100000, 0})->Args({100000, 1400})->Args({1000000, 0});
