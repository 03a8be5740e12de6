// The live preview under load: a full channel table of 4 Mbit/s H.264
// channels at 25 frames/s, each bound to a display, fed by a plug-in thread
// at the camera's pace while the manager's four workers hand the frames to
// the host's decoders. Reports the CPU the manager spends per channel
// (the process's time less the feeding thread's) and how evenly each
// decoder receives its frames (deviation of the send intervals from 40 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feedbay_internal.h"
#include "qxhost_datacenter.h"
#include "qxhost_display.h"
#include "qxmem.h"

namespace {

// Runs the real manager between a fake camera and fake decoders. Stub media functions are
// installed and the manager started; channels are then created, reported as connected and bound to
// displays, after which a feeder thread pushes frames through the camera plug-in's data callback.
// The frames come out in VdecSend, which notes the time while recording is on. After a warm-up one
// window is measured, the CPU and interval figures are worked out, and everything is taken down in
// reverse, feeder first.
constexpr int kChannels = FEEDBAY_MAX_CHANNELS;
constexpr int kFps = 25;
constexpr int kFrameMs = 1000 / kFps;
constexpr int kBitRate = 4 << 20;
// 4194304 bits/s is 524288 bytes/s, which over 25 frames gives 20971 bytes a frame.
constexpr int kFrameBytes = kBitRate / 8 / kFps;
constexpr int kCamera = 1;  // the camera plug-in's place in the list

double Seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Send times per decoder handle, from the host's decoder objects.
struct Sends {
  // Guards the vectors in at; recording is atomic because VdecSend tests it before taking the
  // lock.
  std::mutex lock;
  std::vector<std::vector<double>> at{64};
  std::atomic<bool> recording{false};
};
Sends g_sends;
std::atomic<int> g_nextHandle{0};

// Wrapping at 64 keeps each handle a valid index into g_sends.at: the 65th decoder created would
// share slot 0.
int VdecCreate(void *, const TVdecPara *, int) { return g_nextHandle++ % 64; }
void VdecFree(void *, int) {}
int VdecSend(void *, int handle, const void *, int, uint32_t) {
  if (g_sends.recording) {
    // Read before the lock, so that waiting for another worker does not show up as jitter.
    const double now = Seconds(CLOCK_MONOTONIC);
    std::lock_guard<std::mutex> g(g_sends.lock);
    g_sends.at[static_cast<size_t>(handle)].push_back(now);
  }
  return 0;
}
int VoBind(void *, int, int, const QxVoRect *) { return 0; }
int VoUnbind(void *, int, int) { return 0; }
int VoRect(void *, int, const QxVoRect *) { return 0; }
int VoZoom(void *, int, const QxVoRect *) { return 0; }
// The manager takes no reports for a channel without a host callback.
int HostCallback(int, int, void *, TIpChan *) { return 0; }
// The streams are clear: the host's decryption is never asked.
int NoDecrypt(unsigned char *, int, unsigned, const char *, int) { return 0; }

// Builds one package holding header, video and 8 trailing bytes, of which the first four are the
// end mark. The frame size in the header leaves those 8 out. The caller owns one reference and
// must release it.
void *Frame(uint32_t seq, bool key, const std::vector<unsigned char> &video) {
  const int content = static_cast<int>(sizeof(FrameHeader) + video.size());
  void *pkg = datacenter_CreatePackage(content + 8);
  datacenter_PackageRefer(pkg);
  auto *d = static_cast<unsigned char *>(pkg) + DATACENTER_PACK_HEAD;
  FrameHeader h;
  std::memset(&h, 0, sizeof h);
  h.u32Magic = FRAME_MAGIC;
  h.u32FrameSize = static_cast<uint32_t>(content);
  h.u8FrameType = key ? 0 : 1;
  h.u32FrameNo = seq;
  h.u32TimeStamp = seq * kFrameMs;
  h.u32VideoLen = static_cast<uint32_t>(video.size());
  std::memcpy(d, &h, sizeof h);
  std::memcpy(d + sizeof h, video.data(), video.size());
  std::memcpy(d + content, "FEOF", 4);
  return pkg;
}

void BM_PreviewFullTable(benchmark::State &state) {
  char dir[] = "/tmp/bench_preview.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
    state.SkipWithError("no working directory");
    return;
  }
  setenv("QX_ROOTDIR", dir, 1);
  // The order sets the module indexes: the private plug-in takes 0 and the camera 1, which is
  // kCamera.
  const std::string list = std::string(FAKE_PRIVATE) + "*" + FAKE_CAMERA + "*";
  FILE *f = std::fopen("module.txt", "w");
  std::fputs(list.c_str(), f);
  std::fclose(f);

  QxMem_Init();
  QxHostMediaBackend backend{};
  backend.vdec_create = VdecCreate;
  backend.vdec_free = VdecFree;
  backend.vdec_send = VdecSend;
  backend.vo_bind = VoBind;
  backend.vo_unbind = VoUnbind;
  backend.vo_rect = VoRect;
  backend.vo_zoom = VoZoom;
  // The stubs go in before Init, so no decoder or display is opened without them. The table is a
  // local variable and is withdrawn at the end of the run.
  qxhost_media_set_backend(&backend);
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 100 << 20;
  if (Init(&cfg) != 0) {
    state.SkipWithError("manager start-up failed");
    return;
  }

  SetCallBack(FEEDBAY_CB_STREAM_CRYPT, reinterpret_cast<void *>(NoDecrypt));
  std::vector<TIpChan *> chans;
  std::vector<TVo *> displays;
  for (int n = 0; n < kChannels; ++n) {
    TIpChanPara p;
    std::memset(&p, 0, sizeof p);
    p.m_iChanNo = n + 1;
    p.m_tInfor.m_iEnable = 1;
    p.m_tInfor.m_iServerType = kCamera;
    std::snprintf(p.m_tInfor.m_strIp, sizeof p.m_tInfor.m_strIp, "192.168.1.%d", 20 + n);
    p.m_tInfor.m_iPort = 80;
    TIpChan *c = CreateChannel(&p);
    if (c == nullptr) {
      state.SkipWithError("channel not created");
      return;
    }
    TIPCHAN_HEAD(c)->m_pCallback = HostCallback;
    TIpChan *one[1] = {c};
    // Plays the camera plug-in's part: first the connection, then the picture size and frame rate,
    // both through the event callback the manager gave the module.
    gIpChanMan.m_pModule[kCamera]->m_cbEvent(one, 1, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    int32_t dim[4] = {1920, 1080, 21, kFps};
    gIpChanMan.m_pModule[kCamera]->m_cbEvent(one, 1, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
    // Tiles of 480 by 270, four to a row: n = 5 lands at x 480, y 270.
    const QxVoRect r{(n % 4) * 480, (n / 4) * 270, 480, 270};
    TVo *vo = qxhost_vo_create(n, 0, &r);
    TVoBindRequest req{vo, nullptr};
    TIPCHAN_HEAD(c)->m_pDoCmd(IPCHAN_CMD_BIND, &req, c);
    chans.push_back(c);
    displays.push_back(vo);
  }

  // The cameras: every 40 ms a frame for each channel, a key frame each 2 s.
  const std::vector<unsigned char> video(kFrameBytes, 0x5a);
  std::atomic<bool> stop{false};
  std::atomic<double> feederCpu{0};
  std::thread feeder([&] {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    for (uint32_t seq = 0; !stop; ++seq) {
      for (TIpChan *c : chans) {
        void *pkg = Frame(seq, seq % (2 * kFps) == 0, video);
        TIpChan *one[1] = {c};
        uint32_t bytes;
        std::memcpy(&bytes, pkg, 4);
        gIpChanMan.m_pModule[kCamera]->m_cbData(one, 1, pkg, static_cast<int>(bytes) + 8, 0);
        // Drops the feeder's own reference; from here on the package lives as long as the
        // manager's fifos and workers need it.
        datacenter_PackageRelease(pkg);
      }
      // Published once per round, because the measuring thread cannot read this thread's CPU clock
      // through the same clock id.
      feederCpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
      // The deadline moves by a fixed 40 ms whatever the round cost, so delays do not add up.
      // Nanoseconds carry over: 980000000 plus 40000000 becomes one second more and 20000000.
      next.tv_nsec += kFrameMs * 1000000L;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  });

  // Warm-up: the workers start once the fifos fill, then settle to the pace.
  usleep(3000000);
  const double seconds = 5;
  for (auto _ : state) {
    const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double feed0 = feederCpu;
    g_sends.recording = true;
    usleep(static_cast<useconds_t>(seconds * 1e6));
    g_sends.recording = false;
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    // Whatever the process used beyond the feeder is charged to the manager, including the stub
    // decoders.
    const double managerCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (feederCpu - feed0);
    state.SetIterationTime(wall);

    std::vector<double> dev;
    size_t frames = 0;
    {
      // Still needed after recording is off: a worker that saw the flag set may be adding its time
      // now.
      std::lock_guard<std::mutex> g(g_sends.lock);
      for (const auto &times : g_sends.at) {
        frames += times.size();
        // Starts at 1, since a first send has no interval. Sends 43 ms apart give a deviation of 3
        // ms.
        for (size_t i = 1; i < times.size(); ++i)
          dev.push_back(std::fabs((times[i] - times[i - 1]) * 1000 - kFrameMs));
      }
    }
    std::sort(dev.begin(), dev.end());
    double sum = 0;
    for (double d : dev) sum += d;
    // Percent of one core: 1.5 s of CPU in a 5 s window with 15 channels would give 2.
    state.counters["cpu_per_chan_%"] = managerCpu / wall / kChannels * 100;
    state.counters["frames_per_chan_s"] = static_cast<double>(frames) / kChannels / wall;
    state.counters["jitter_mean_ms"] = dev.empty() ? 0 : sum / static_cast<double>(dev.size());
    // Nearest entry of the sorted list: 200 values give index 198, and a single value gives index
    // 0.
    state.counters["jitter_p99_ms"] = dev.empty() ? 0 : dev[dev.size() * 99 / 100];
    state.counters["jitter_max_ms"] = dev.empty() ? 0 : dev.back();
  }

  stop = true;
  // The feeder uses the channels and the module callback, so it has to be finished before either
  // is destroyed.
  feeder.join();
  for (size_t n = 0; n < chans.size(); ++n) {
    // The channel lets go of its display before either of the two is destroyed.
    TIPCHAN_HEAD(chans[n])->m_pDoCmd(IPCHAN_CMD_UNBIND, displays[n], chans[n]);
    DestroyChannel(chans[n]);
    qxhost_vo_destroy(displays[n]);
  }
  UnInit();
  qxhost_media_set_backend(nullptr);
  std::error_code ec;
  // Leaves the directory before deleting it; the error code form keeps a failed clean-up from
  // throwing.
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(dir, ec);
}
// A single iteration, because g_sends is not cleared between windows and a second one would mix in
// the first one's times.
BENCHMARK(BM_PreviewFullTable)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
