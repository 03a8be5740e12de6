// Long-running checks of the ONVIF plug-in against GStreamer's RTSP server
// in a network namespace of its own; run by scripts/soak, never by CTest.
// Each check prints its figures as "soak <name>: ..." lines.
//   QX_SOAK_CYCLES   connect/disconnect cycles (default 1000)
//   QX_SOAK_STALLS   server stalls mid-stream (default 50)
//   QX_SOAK_MINUTES  minutes of the 16-channel run (default 10)
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"

using namespace onvif;

extern "C" void qx_test_before_threads(void) { e2e::EnterNetns(nullptr); }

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
int Fds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// GStreamer's RTSP server on 127.0.0.2 (a port of its choosing).
class Server {
 public:
  Server() {
    const std::string work = qxtest::WorkDir();
    std::string portFile = work + "/server.port";
    unlink(portFile.c_str());
    std::string cmd = "exec /usr/bin/python3 " ONVIF_PEERS_DIR "/gst_rtsp_peer.py --tee " + work +
                      " --events " + work + "/server.events " + portFile + " none 127.0.0.2";
    proc_.reset(new e2e::Process(cmd, work + "/server.out"));
    if (qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, milliseconds(30000)))
      port_ = atoi(qxtest::ReadFile(portFile).c_str());
  }
  bool ok() const { return port_ > 0; }
  std::string Url(const std::string &mount) const {
    return "rtsp://127.0.0.2:" + std::to_string(port_) + "/" + mount;
  }
  void Signal(int sig) { proc_->Signal(sig); }

 private:
  int port_ = 0;
  std::unique_ptr<e2e::Process> proc_;
};

TNVSITEM Item(const std::string &url, int transport) {
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  StrlCpy(it.m_serIP, url.c_str(), sizeof(it.m_serIP));
  it.m_serNetmode = transport;
  StrlCpy(it.m_strUserName, "admin", sizeof(it.m_strUserName));
  StrlCpy(it.m_strUserPsw, "secret", sizeof(it.m_strUserPsw));
  return it;
}

NvsModule *Module() {
  static NvsModule *m = Init(kChannels, OnEvent, OnData, OnSearch);
  return m;
}

bool Ready(std::string *why) { return e2e::EnterNetns(why) && e2e::ToolsAvailable(why); }

}  // namespace

// Connect, first frame, disconnect: memory and descriptors flat at the end.
TEST(Soak, ConnectCycles) {
  std::string why;
  if (!Ready(&why)) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.ok());
  NvsModule *m = Module();
  const int cycles = Env("QX_SOAK_CYCLES", 1000);
  long rss0 = 0;
  int fd0 = 0, failed = 0;
  double worst = 0;
  for (int i = 0; i < cycles; ++i) {
    if (i == 10) {  // after the pools and caches have settled
      rss0 = RssKb();
      fd0 = Fds();
    }
    TNVSITEM item = Item(server.Url(i % 2 ? "h264_pcma" : "h265"), i % 2);
    long before = g_stats[1].frames;
    auto start = Clock::now();
    void *h = m->module_Connect(&item, Ip(1));
    if (!h || !qxtest::WaitFor([&] { return g_stats[1].frames > before; }, milliseconds(20000))) ++failed;
    worst = std::max(worst, std::chrono::duration<double>(Clock::now() - start).count());
    if (h) m->module_DisConnect(h, Ip(1));
  }
  sleep(1);
  long rss1 = RssKb();
  int fd1 = Fds();
  printf("soak connect_cycles: %d cycles, %d without a frame, slowest first frame %.2f s\n", cycles, failed, worst);
  printf("soak connect_memory: rss %ld kB after 10 cycles, %ld kB at the end\n", rss0, rss1);
  printf("soak connect_fds: %d after 10 cycles, %d at the end\n", fd0, fd1);
  printf("soak connect_packages: %d packages held at the end\n", qxhost_package_count());
  EXPECT_EQ(failed, 0);
  EXPECT_LE(fd1, fd0);
}

// The server stops mid-stream and comes back: every stall is reported and
// every return reconnects.
TEST(Soak, ServerStalls) {
  std::string why;
  if (!Ready(&why)) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.ok());
  NvsModule *m = Module();
  const int stalls = Env("QX_SOAK_STALLS", 50);
  TNVSITEM item = Item(server.Url("h264_pcma"), 0);
  ChannelStats &s = g_stats[2];
  void *h = m->module_Connect(&item, Ip(2));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([&] { return s.frames > 25; }, milliseconds(30000)));
  int missed = 0;
  double worstLoss = 0, worstBack = 0;
  for (int i = 0; i < stalls; ++i) {
    int down = s.disconnects, up = s.connects;
    server.Signal(SIGSTOP);
    auto t0 = Clock::now();
    bool lost = qxtest::WaitFor([&] { return s.disconnects > down; }, milliseconds(60000));
    worstLoss = std::max(worstLoss, std::chrono::duration<double>(Clock::now() - t0).count());
    server.Signal(SIGCONT);
    auto t1 = Clock::now();
    long frames = s.frames;
    bool back = qxtest::WaitFor([&] { return s.connects > up && s.frames > frames + 5; }, milliseconds(60000));
    worstBack = std::max(worstBack, std::chrono::duration<double>(Clock::now() - t1).count());
    missed += !(lost && back);
  }
  m->module_DisConnect(h, Ip(2));
  printf("soak stalls: %d stalls, %d not reported or not reconnected\n", stalls, missed);
  printf("soak stall_detect: slowest loss report %.1f s after the stall\n", worstLoss);
  printf("soak stall_reconnect: slowest reconnect with frames %.1f s after the return\n", worstBack);
  EXPECT_EQ(missed, 0);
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
    TNVSITEM item = Item(server.Url(mounts[i % 4]), i % 2);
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
