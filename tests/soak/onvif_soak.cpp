// Long-running checks of the ONVIF plug-in against the loopback peers
// (GStreamer's RTSP server, the fake ONVIF camera in front of it) in a
// network namespace of its own; run by scripts/soak, never by CTest.
// Each check prints its figures as "soak <name>: ..." lines.
//   QX_SOAK_CYCLES    connect/disconnect cycles (default 1000)
//   QX_SOAK_RESTARTS  camera kills and restarts mid-stream (default 50)
//   QX_SOAK_MINUTES   minutes of the 16-channel run (default 10)
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "fake_camera.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"

using namespace onvif;

// The memory pools are set up as the host program does before it loads the
// plug-in (its threads are recorded in them).
extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  e2e::EnterNetns(nullptr);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const int kChannels = 16;

int Env(const char *name, int fallback) {
  const char *v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

TIpChan *Ip(int n) {
  static int chans[kChannels + 1];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}
int IndexOf(TIpChan *c) {
  for (int i = 0; i <= kChannels; ++i)
    if (Ip(i) == c) return i;
  return -1;
}

// Per manager channel: connect reports, frames, and frames missing from the
// numbering (a new session starts again at 1).
struct ChannelStats {
  std::atomic<int> connects{0}, disconnects{0};
  std::atomic<long> frames{0}, lost{0};
  uint32_t last = 0;
};
ChannelStats g_stats[kChannels + 1];
std::mutex g_lock;

int OnEvent(TIpChan **chans, int count, int kind, int id, void *) {
  for (int i = 0; i < count; ++i) {
    int n = IndexOf(chans[i]);
    if (n < 0 || kind != 0) continue;
    if (id == 0x300) ++g_stats[n].connects;
    if (id == 0x301) ++g_stats[n].disconnects;
  }
  return 0;
}
int OnData(TIpChan **chans, int count, void *package, int, int) {
  uint32_t number;
  memcpy(&number, static_cast<const uint8_t *>(package) + 8 + 12, 4);
  std::lock_guard<std::mutex> l(g_lock);
  for (int i = 0; i < count; ++i) {
    int n = IndexOf(chans[i]);
    if (n < 0) continue;
    ChannelStats &s = g_stats[n];
    if (s.last && number != 1 && number > s.last + 1) s.lost += number - s.last - 1;
    s.last = number;
    ++s.frames;
  }
  return 0;
}
int OnSearch(const NvsModule *, const SearchRecord *) { return 0; }

long RssKb() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  fclose(f);
  return kb;
}
// Bytes the allocator has handed out and not had back: a leak shows here
// even where the allocator's arenas and free lists keep RSS from moving.
long HeapKb() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}
int Fds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A peer process that writes a port file once it listens; killed at once
// (no goodbye to its clients) and started again by Restart.
class Peer {
 public:
  Peer(const std::string &name, std::function<std::string()> command) : name_(name), command_(command) {}
  bool Start() {
    const std::string portFile = qxtest::WorkDir() + "/" + name_ + ".port";
    unlink(portFile.c_str());
    proc_.reset(new e2e::Process("exec " + command_(), qxtest::WorkDir() + "/" + name_ + ".out"));
    return qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, milliseconds(30000));
  }
  bool Restart() {
    proc_->Signal(SIGKILL);
    proc_.reset();
    return Start();
  }

 private:
  std::string name_;
  std::function<std::string()> command_;
  std::unique_ptr<e2e::Process> proc_;
};

// GStreamer's RTSP server on 127.0.0.2 on a port of its choosing, kept on
// restarts (the namespace is private, so the port stays ours).
class Server : public Peer {
 public:
  Server()
      : Peer("server", [this] {
          return "/usr/bin/python3 " ONVIF_PEERS_DIR "/gst_rtsp_peer.py --copies " + std::to_string(kChannels) +
                 " --port " + std::to_string(port_) + " " +
                 qxtest::WorkDir() + "/server.port none 127.0.0.2";
        }) {
    if (Start()) port_ = atoi(qxtest::ReadFile(qxtest::WorkDir() + "/server.port").c_str());
  }
  bool ok() const { return port_ > 0; }
  std::string Url(const std::string &mount) const {
    return "rtsp://127.0.0.2:" + std::to_string(port_) + "/" + mount;
  }

 private:
  int port_ = 0;
};

// The fake ONVIF camera on 127.0.0.2:8080, handing out `rtsp` as its
// stream address.
class Camera : public Peer {
 public:
  static const int kPort = 8080;
  explicit Camera(const std::string &rtsp)
      : Peer("camera", [rtsp] {
          return "/usr/bin/python3 " ONVIF_PEER_DIR "/fake_camera.py " + e2e::CameraConfig("127.0.0.2", kPort, rtsp);
        }),
        ok_(Start()) {}
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// An RTSP URL channel (`port` 0), or an ONVIF channel of the camera at
// `address`:`port`.
TNVSITEM Item(const std::string &address, int transport, int port = 0) {
  return CameraItem(address, port, transport);
}

NvsModule *Module() {
  static NvsModule *m = Init(kChannels, OnEvent, OnData, OnSearch);
  return m;
}

bool Ready(std::string *why) { return e2e::EnterNetns(why) && e2e::ToolsAvailable(why); }

}  // namespace

// Connect, first frame, disconnect, in turn an RTSP URL channel (H.265 over
// UDP, H.264 + PCMA over TCP) and an ONVIF channel of the fake camera (TCP,
// UDP): memory and descriptors flat at the end.
TEST(Soak, ConnectCycles) {
  std::string why;
  if (!Ready(&why)) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.ok());
  Camera camera(server.Url("h264_pcma"));
  ASSERT_TRUE(camera.ok());
  NvsModule *m = Module();
  const int cycles = Env("QX_SOAK_CYCLES", 1000);
  long rss0 = 0, rssMid = 0, heap0 = 0, heapMid = 0;
  int fd0 = 0, fdMid = 0, failed[2] = {0, 0}, count[2] = {0, 0};
  double worst[2] = {0, 0}, total[2] = {0, 0}, worstDown = 0, totalDown = 0;
  const int settled = std::min(10, cycles / 2);  // after the pools and caches have settled
  const int middle = std::max(settled, cycles / 2);
  auto begin = Clock::now();
  for (int i = 0; i < cycles; ++i) {
    if (i == settled) {
      rss0 = RssKb();
      heap0 = HeapKb();
      fd0 = Fds();
    }
    if (i == middle) {
      rssMid = RssKb();
      heapMid = HeapKb();
      fdMid = Fds();
    }
    const int onvif = i / 2 % 2;  // URL, URL, ONVIF, ONVIF, ...
    TNVSITEM item = onvif ? Item("127.0.0.2", i % 2, Camera::kPort)
                          : Item(server.Url(i % 2 ? "h264_pcma" : "h265"), i % 2);
    long before = g_stats[1].frames;
    auto start = Clock::now();
    void *h = m->module_Connect(&item, Ip(1));
    if (!h || !qxtest::WaitFor([&] { return g_stats[1].frames > before; }, milliseconds(30000))) ++failed[onvif];
    ++count[onvif];
    const double first = std::chrono::duration<double>(Clock::now() - start).count();
    worst[onvif] = std::max(worst[onvif], first);
    total[onvif] += first;
    auto down = Clock::now();
    if (h) m->module_DisConnect(h, Ip(1));
    const double teardown = std::chrono::duration<double>(Clock::now() - down).count();
    worstDown = std::max(worstDown, teardown);
    totalDown += teardown;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  sleep(1);
  long rss1 = RssKb(), heap1 = HeapKb();
  int fd1 = Fds();
  printf("soak connect_cycles: %d cycles (%d RTSP URL, %d ONVIF), %d and %d without a frame, %.0f s\n", cycles,
         count[0], count[1], failed[0], failed[1], wall);
  printf("soak connect_first_frame: first frame on average %.2f s, slowest %.2f s (RTSP URL); %.2f s, %.2f s "
         "(ONVIF, with the logon)\n",
         total[0] / std::max(1, count[0]), worst[0], total[1] / std::max(1, count[1]), worst[1]);
  printf("soak connect_teardown: disconnect on average %.3f s, slowest %.3f s\n", totalDown / std::max(1, cycles),
         worstDown);
  printf("soak connect_memory: rss %ld kB after %d cycles, %ld kB after %d, %ld kB at the end\n", rss0, settled,
         rssMid, middle, rss1);
  // glibc's per-thread caches hold freed blocks as in use and fill up over
  // the run; with them off (scripts/soak) the figure is exact.
  const char *tunables = getenv("GLIBC_TUNABLES");
  const bool exact = tunables && strstr(tunables, "glibc.malloc.tcache_count=0");
  printf("soak connect_heap: %ld kB allocated after %d cycles, %ld kB after %d, %ld kB at the end%s\n", heap0,
         settled, heapMid, middle, heap1, exact ? " (per-thread caches off)" : "");
  printf("soak connect_fds: %d after %d cycles, %d after %d, %d at the end\n", fd0, settled, fdMid, middle, fd1);
  printf("soak connect_packages: %d packages held at the end\n", qxhost_package_count());
  EXPECT_EQ(failed[0] + failed[1], 0);
  EXPECT_LE(fd1, fd0);
  if (exact) {
    EXPECT_LE(heap1, heap0 + 16) << "allocated memory grew over the cycles";
  }
  EXPECT_EQ(qxhost_package_count(), 0);
}

// The camera (its ONVIF service and its RTSP server) is killed mid-stream
// and started again on the same ports: every loss is reported within the
// silent-stream time-out and every return streams again within the
// reconnect time. In turn over TCP (the killed server's connection closes)
// and UDP (the stream just stops).
TEST(Soak, CameraRestarts) {
  std::string why;
  if (!Ready(&why)) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.ok());
  Camera camera(server.Url("h264_pcma"));
  ASSERT_TRUE(camera.ok());
  NvsModule *m = Module();
  const int restarts = Env("QX_SOAK_RESTARTS", 50);
  // A silent stream is dropped after 20 s (checked every 2 s); a reconnect
  // is a logon and a stream set-up, each exchange bounded by its own
  // time-outs, tried again by the state pass.
  const double kLossLimit = 24, kBackLimit = 30;
  ChannelStats &s = g_stats[2];
  int missed = 0, slow = 0;
  double worstLoss[2] = {0, 0}, worstBack = 0;
  for (int i = 0; i < restarts; ++i) {
    const int udp = i % 2;
    TNVSITEM item = Item("127.0.0.2", udp, Camera::kPort);
    void *h = m->module_Connect(&item, Ip(2));
    ASSERT_NE(h, nullptr);
    long frames = s.frames;
    if (!qxtest::WaitFor([&] { return s.frames > frames + 25; }, milliseconds(60000))) {
      ++missed;
      m->module_DisConnect(h, Ip(2));
      continue;
    }
    int down = s.disconnects, up = s.connects;
    auto t0 = Clock::now();
    bool restarted = server.Restart() && camera.Restart();
    bool lost = qxtest::WaitFor([&] { return s.disconnects > down; }, milliseconds(60000));
    double loss = std::chrono::duration<double>(Clock::now() - t0).count();
    worstLoss[udp] = std::max(worstLoss[udp], loss);
    auto t1 = Clock::now();
    frames = s.frames;
    bool back = qxtest::WaitFor([&] { return s.connects > up && s.frames > frames + 5; }, milliseconds(90000));
    double backSecs = std::chrono::duration<double>(Clock::now() - t1).count();
    worstBack = std::max(worstBack, backSecs);
    missed += !(restarted && lost && back);
    slow += loss > kLossLimit || backSecs > kBackLimit;
    m->module_DisConnect(h, Ip(2));
  }
  printf("soak restarts: %d kills and restarts, %d not reported or not reconnected, %d outside the time-outs\n",
         restarts, missed, slow);
  printf("soak restart_detect: slowest loss report %.1f s after the kill (TCP), %.1f s (UDP; limit %.0f s)\n",
         worstLoss[0], worstLoss[1], kLossLimit);
  printf("soak restart_reconnect: slowest reconnect with frames %.1f s after the loss report (limit %.0f s)\n",
         worstBack, kBackLimit);
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(slow, 0);
}

// Sixteen channels streaming at once: no frame missing from any numbering.
TEST(Soak, SixteenChannels) {
  std::string why;
  if (!Ready(&why)) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.ok());
  NvsModule *m = Module();
  const char *mounts[] = {"h264_pcma", "h265", "h264_aac", "mjpeg"};
  std::vector<void *> handles;
  for (int i = 1; i <= kChannels; ++i) {
    g_stats[i].lost = 0;
    g_stats[i].last = 0;
    // An address of its own per channel: the plug-in keeps one RTSP session
    // per address and transport, so these are sixteen separate streams.
    TNVSITEM item = Item(server.Url(std::to_string(i) + "/" + mounts[i % 4]), i % 2);
    handles.push_back(m->module_Connect(&item, Ip(i)));
  }
  const int minutes = Env("QX_SOAK_MINUTES", 10);
  long start[kChannels + 1];
  for (int i = 1; i <= kChannels; ++i) start[i] = g_stats[i].frames;
  sleep(static_cast<unsigned>(minutes * 60));
  for (int i = 1; i <= kChannels; ++i) m->module_DisConnect(handles[static_cast<size_t>(i - 1)], Ip(i));
  long frames = 0, lost = 0;
  int idle = 0;
  for (int i = 1; i <= kChannels; ++i) {
    long f = g_stats[i].frames - start[i];
    frames += f;
    lost += g_stats[i].lost;
    idle += f == 0;
  }
  printf("soak channels16: %d minutes, %ld frames, %ld lost, %d channels without frames\n", minutes, frames, lost,
         idle);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(idle, 0);
}
