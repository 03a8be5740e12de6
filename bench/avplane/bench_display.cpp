// Display work on the media interface model: a 16-tile picture join into
// 1920 x 1080 and a frame copy between two 1920 x 1080 windows, and, apart,
// the model's own copies (2-D blit, buffer blit) beside a plain memcpy of the
// same bytes, so the library's share can be told from the model's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media_test_util.h"

namespace {

// The static runs the start-up once per process, however often the benchmarks are entered, and
// keeps its result. A failed start is not tried again.
bool Started() {
  static bool ok = mt::StartAll();
  return ok;
}

// Sixteen small JPEG pictures of different colours, made by ffmpeg.
const std::vector<std::vector<uint8_t>> &Pictures() {
  // Built on first use and kept, so the encoder runs happen once and outside the timed loops. On a
  // failure the list is shorter than 16, which the join benchmark checks.
  static std::vector<std::vector<uint8_t>> pics = [] {
    std::vector<std::vector<uint8_t>> out;
    char dir[] = "/tmp/qxbench.XXXXXX";
    if (mkdtemp(dir) == nullptr) return out;
    for (int i = 0; i < 16; ++i) {
      std::string path = std::string(dir) + "/" + std::to_string(i) + ".jpg";
      char colour[16];
      // Red rises and green falls by 16 per picture, both staying within a byte: picture 1 is
      // 0x10EF80 and picture 15 is 0xF00F80.
      std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", i * 16, 255 - i * 16, 128);
      // Sixteen pictures 120 wide fill the 1920 of the joined picture exactly, at its full height.
      std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i color=c=" + std::string(colour) +
                        ":s=120x1080 -frames:v 1 " + path;
      if (std::system(cmd.c_str()) != 0) break;
      std::ifstream in(path, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Each file goes as soon as it is read, because rmdir below removes only an empty directory.
      unlink(path.c_str());
    }
    rmdir(dir);
    return out;
  }();
  return pics;
}

void BM_Join16Tiles1080p(benchmark::State &state) {
  if (!Started() || Pictures().size() != 16) {
    state.SkipWithError("start-up or pictures failed");
    return;
  }
  // The library may enter a benchmark function several times while it settles the iteration count;
  // the static keeps one channel for all those runs.
  static int jpeg = mt::Create(4, 120, 1080);
  mt::Window(0, 0, 0, 0, 1920, 1080);
  qxmedia_SetVoChnCtrl(0, 0, MEDIA_VO_CTRL_ENABLE);
  MediaJoinInfo info{};
  info.s32VdecChn = jpeg;
  info.u32VideoW = 120;
  info.u32VideoH = 1080;
  info.u32FinWidth = 1920;
  info.u32FinHeight = 1080;
  info.m_iPicCnt = 16;
  // The entries point into the static picture list, which outlives the timed loop, so nothing is
  // copied.
  for (int i = 0; i < 16; ++i)
    info.astPicInfo[i] = MediaJoinPic{Pictures()[i].data(), static_cast<int>(Pictures()[i].size()),
                                      {0, 0, 0}, 120, 1080};
  for (auto _ : state)
    if (qx_meida_JoinPic(&info) != 0) state.SkipWithError("join failed");
}
// Wall time is used so that work done on other threads counts as well.
BENCHMARK(BM_Join16Tiles1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFrameBetweenWindows1080p(benchmark::State &state) {
  if (!Started()) {
    state.SkipWithError("start-up failed");
    return;
  }
  // The windows, the decoder and its binding to window 1 are set up on the first entry and reused
  // later. Window 2 is only the target of the copy.
  static int dec = [] {
    mt::Window(0, 1, 0, 0, 1920, 1080);
    mt::Window(0, 2, 0, 0, 1920, 1080);
    int d = mt::Create(0, 1920, 1080);
    media_VdecBindOutput(d, 0, 1);
    return d;
  }();
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x42};
  for (auto _ : state) {
    state.PauseTiming();  // a decoded frame to copy: the model's decode
    media_VdecSendStream(dec, frame, sizeof frame, 0, 1);
    // The wait comes before the timer resumes, so that the decode does not run into the measured
    // copy.
    mimodel_wait_idle(5000);
    state.ResumeTiming();
    if (qxmedia_CopyVpssFrame(0, 1, 0, 2) != 0) state.SkipWithError("copy failed");
  }
  // Each copy counts as 1920 * 1088 * 3 / 2 = 3133440 bytes, with 1088 rows rather than 1080.
  state.SetBytesProcessed(state.iterations() * 1920 * 1088 * 3 / 2);
}
BENCHMARK(BM_CopyFrameBetweenWindows1080p)->Unit(benchmark::kMicrosecond);

// The model's own copies, and memcpy of the same bytes for scale.
void BM_ModelBlit16Bit1080p(benchmark::State &state) {
  uint64_t a = 0, b = 0;
  // Two bytes per pixel make 4147200 bytes, and the row stride below is 1920 * 2 = 3840.
  const int bytes = 1920 * 1080 * 2;
  MI_SYS_MMA_Alloc(nullptr, bytes, &a);
  MI_SYS_MMA_Alloc(nullptr, bytes, &b);
  MiGfxSurface src{a, MI_PIXFMT_ARGB1555, 1920, 1080, 3840}, dst{b, MI_PIXFMT_ARGB1555, 1920, 1080, 3840};
  MiRect all{0, 0, 1920, 1080};
  uint16_t fence;
  // Source and target cover the same full rectangle, so no scaling is asked for. The fence is not
  // used afterwards.
  for (auto _ : state) MI_GFX_BitBlit(&src, &all, &dst, &all, &fence);
  state.SetBytesProcessed(state.iterations() * bytes);
  MI_SYS_MMA_Free(a);
  MI_SYS_MMA_Free(b);
}
BENCHMARK(BM_ModelBlit16Bit1080p)->Unit(benchmark::kMicrosecond);

void BM_ModelBufferBlitTwoPlane1080p(benchmark::State &state) {
  MiChnPort port{MI_MOD_DISP, 0, 3, 0};
  MiBufConf conf{MI_PIXFMT_YUV420SP, 1920, 1080, 0};
  MiBufInfo x, y;
  MiBufHandle hx, hy;
  // Both buffers are taken from the same port and held through the whole loop, so the timing
  // contains only the blits. They are handed back after it.
  MI_SYS_ChnInputPortGetBuf(&port, &conf, &x, &hx, 100);
  MI_SYS_ChnInputPortGetBuf(&port, &conf, &y, &hy, 100);
  MiRect all{0, 0, 1920, 1080};
  for (auto _ : state) MI_SYS_BufBlitPa(&y, &all, &x, &all);
  // A full-size luma plane and a chroma plane of half that size make 3110400 bytes per blit.
  state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 3 / 2);
  MI_SYS_ChnInputPortPutBuf(hx, &x, 1);
  MI_SYS_ChnInputPortPutBuf(hy, &y, 1);
}
BENCHMARK(BM_ModelBufferBlitTwoPlane1080p)->Unit(benchmark::kMicrosecond);

void BM_Memcpy1080p16Bit(benchmark::State &state) {
  // Filling both vectors touches their memory before timing starts, so the first copy does not pay
  // for mapping it. The size equals that of the 16-bit blit, which makes the two rates comparable.
  std::vector<uint8_t> a(1920 * 1080 * 2, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    // Keeps the compiler from dropping a copy whose result is never read.
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_Memcpy1080p16Bit)->Unit(benchmark::kMicrosecond);

}  // namespace
