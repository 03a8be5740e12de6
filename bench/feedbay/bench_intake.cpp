// Frame intake cost per package: the push into a bound channel's centres
// and the statistics, without plug-ins or threads.
#include <benchmark/benchmark.h>

#include <cstring>

#include "feedbay_internal.h"
#include "qxhost_datacenter.h"

namespace {

// Pushes one prepared package again and again into a hand-made channel with two data centres and
// one bound fifo, so that the loop costs little beyond feedbay_dataevent itself.
void BM_FrameIntake(benchmark::State &state) {
  TIpChan *chan = static_cast<TIpChan *>(calloc(1, sizeof(TIpChan)));
  chan->m_pDataCenter[0] = datacenter_Create(1);
  chan->m_pMirrorCenter = datacenter_Create(0x10001);
  chan->m_iMirrorEnable.store(1);
  void *fifo = datacenter_MakeFifo(5, 100);  // one reader, as the preview binds
  datacenter_BindFifo(fifo, chan->m_pDataCenter[0]);
  const int video = static_cast<int>(state.range(0));
  void *pkg = datacenter_CreatePackage(32 + video + 8);
  // The benchmark's own reference keeps the package alive while the fifo is cleared and refilled;
  // it is given back after the fifo is destroyed.
  datacenter_PackageRefer(pkg);
  FrameHeader h;
  std::memset(&h, 0, sizeof h);
  h.u32Magic = FRAME_MAGIC;
  h.u32FrameSize = static_cast<uint32_t>(32 + video);
  h.u32VideoLen = static_cast<uint32_t>(video);
  std::memcpy(static_cast<char *>(pkg) + DATACENTER_PACK_HEAD, &h, sizeof h);
  TIpChan *list[1] = {chan};
  for (auto _ : state) {
    feedbay_dataevent(list, 1, pkg, 32 + video + 8, 0);
    // No thread reads the fifo, so it is emptied here when it reaches the 100 packages it was made
    // for.
    if (datacenter_GetFifoPackNum(fifo) >= 100) datacenter_ClearFifo(fifo);
  }
  state.SetItemsProcessed(state.iterations());
  datacenter_DestroyFifo(fifo);
  datacenter_PackageRelease(pkg);
  datacenter_Destroy(chan->m_pDataCenter[0]);
  datacenter_Destroy(chan->m_pMirrorCenter);
  free(chan);
}
BENCHMARK(BM_FrameIntake)->Arg(1000)->Arg(200000);

}  // namespace
