// Channels whose sockets cannot be made because descriptors ran out. The
// program takes its own descriptors away (a lowered limit, the rest held),
// so no other test's process is starved; the peers are processes of their
// own, started before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_camera.h"
#include "plugin/onvif_core.h"
#include "plugin/rtsp_client.h"
#include "qx_test.h"
#include "rtsp_peer.h"

using namespace onvif;
using std::chrono::milliseconds;

namespace {

// Holds every descriptor but `spare` below a lowered limit while it lives.
class Starve {
 public:
  explicit Starve(int spare) {
    getrlimit(RLIMIT_NOFILE, &old_);
    int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (base < 0) return;
    held_.push_back(base);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(base + 64);
    if (low.rlim_cur > old_.rlim_cur) low.rlim_cur = old_.rlim_cur;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      close(held_.back());
      held_.pop_back();
    }
  }
  ~Starve() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  Starve(const Starve &) = delete;
  Starve &operator=(const Starve &) = delete;

 private:
  rlimit old_{};
  std::vector<int> held_;
};

TIpChan *Ip(int n) {
  static int chans[8];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

// Connection reports (event 0) with their values. The bit-rate question,
// asked just before a stream connects, takes the descriptors when the test
// says so: the logon is done by then and the stream's sockets are next.
std::mutex g_lock;
std::vector<std::pair<int, intptr_t>> g_reports;
std::atomic<int> g_starveAtAdmission{-1};  // descriptors to leave, or -1
std::unique_ptr<Starve> g_starve;

int OnEvent(TIpChan **, int count, int kind, int id, void *msg) {
  if (count <= 0 || kind != 0) return 0;
  std::lock_guard<std::mutex> l(g_lock);
  g_reports.emplace_back(id, reinterpret_cast<intptr_t>(msg));
  const int spare = id == MSG_BITRATE_ADMIT ? g_starveAtAdmission.exchange(-1) : -1;
  if (spare >= 0) g_starve.reset(new Starve(spare));
  return 0;
}
int OnData(TIpChan **, int, void *, int, int) { return 0; }
int OnSearch(const NvsModule *, const SearchRecord *) { return 0; }

std::vector<intptr_t> Values(int id) {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<intptr_t> out;
  for (const auto &r : g_reports)
    if (r.first == id) out.push_back(r.second);
  return out;
}

void Reset() {
  std::lock_guard<std::mutex> l(g_lock);
  g_reports.clear();
  g_starve.reset();
  g_starveAtAdmission = -1;
}

// Gives the descriptors back: the next pass tries again.
void GiveBack() {
  std::lock_guard<std::mutex> l(g_lock);
  g_starve.reset();
}

std::string Url(const rtsptest::Peer &p) { return "rtsp://127.0.0.2:" + std::to_string(p.port()) + "/cam"; }

}  // namespace

// Descriptors for one UDP track only: a session whose video track gets none
// is not set up (with its audio alone it would count as streaming, and show
// nothing); one whose audio track gets none streams its video.
TEST(NoDescriptors, UdpSessionWithoutVideoSocketsIsNotSetUp) {
  struct Case {
    const char *scenario;  // the audio track described first, or the video track
    int rc, refused, tracks;
  } cases[] = {{"audio_first", -1, ONVIF_STATUS_NO_SOCKETS, -1}, {"plain", 0, 0, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    rtsptest::Peer peer("rtsp_script_peer.py", c.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    rtsptest::Channel ch(1, "admin", "secret");
    ASSERT_EQ(ch.Open(Url(peer)), 0);
    ASSERT_EQ(RtspSendOptions(ch.chan), 0);
    ASSERT_EQ(RtspSendDescribe(ch.chan), 0);
    int rc;
    {
      Starve starve(2);  // the RTP and RTCP sockets of one track
      rc = RtspSendSetup(ch.chan);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(ch.chan->m_iRefusedStatus, c.refused);
    if (c.tracks >= 0) {
      EXPECT_EQ(ch.chan->m_iTrackMask, c.tracks);
    }
    ch.Close();
  }
}

// A URL source that cannot make its sockets, the RTSP connection's (TCP)
// or a track's (UDP), is reported with the reason of its own, then connects
// once descriptors are back.
TEST(NoDescriptors, UrlSourceIsReportedWithItsOwnReason) {
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  struct Case {
    int netMode, spare;  // spare 1: the RTSP connection opens, the tracks' sockets do not
  } cases[] = {{0, 0}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.netMode ? "UDP" : "TCP");
    Reset();
    rtsptest::Peer peer("rtsp_script_peer.py", "plain", "{log}");
    ASSERT_TRUE(peer.ok());
    g_starveAtAdmission = c.spare;
    TNVSITEM it = CameraItem(Url(peer), 554, c.netMode);
    void *h = m->module_Connect(&it, Ip(1));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(qxtest::WaitFor([] { return !Values(MSG_LOGON_FAILED).empty(); }, milliseconds(30000)));
    GiveBack();
    EXPECT_EQ(Values(MSG_LOGON_FAILED)[0], ONVIF_REASON_NO_SOCKETS);
    EXPECT_TRUE(qxtest::WaitFor([] { return !Values(MSG_CONNECT_SUCCESS).empty(); }, milliseconds(30000)));
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}

// An ONVIF camera whose logon or whose stream address cannot be asked for
// lack of sockets is reported the same way (not as unreachable, not left
// unexplained), then connects once descriptors are back.
TEST(NoDescriptors, OnvifCameraIsReportedWithItsOwnReason) {
  rtsptest::Peer rtsp("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  // The first round keeps its descriptors. Besides showing the camera
  // connects, it lets the sanitizers' type checks meet the SOAP proxies:
  // the first look at a type reads its memory through a pipe, which a
  // round without descriptors could not make.
  enum Round { kWithDescriptors, kAtLogon, kAtStreamAddress };
  for (Round round : {kWithDescriptors, kAtLogon, kAtStreamAddress}) {
    SCOPED_TRACE(round == kWithDescriptors ? "with descriptors" : round == kAtLogon ? "logon" : "stream address");
    Reset();
    std::unique_ptr<Starve> starve;
    if (round == kAtLogon) starve.reset(new Starve(0));
    if (round == kAtStreamAddress) g_starveAtAdmission = 0;
    TNVSITEM it = CameraItem("127.0.0.2", cam.port(), 0);
    void *h = m->module_Connect(&it, Ip(1));
    ASSERT_NE(h, nullptr);
    if (round != kWithDescriptors) {
      ASSERT_TRUE(qxtest::WaitFor([] { return !Values(MSG_LOGON_FAILED).empty(); }, milliseconds(30000)));
      starve.reset();
      GiveBack();
      EXPECT_EQ(Values(MSG_LOGON_FAILED)[0], ONVIF_REASON_NO_SOCKETS);
    }
    EXPECT_TRUE(qxtest::WaitFor([] { return !Values(MSG_CONNECT_SUCCESS).empty(); }, milliseconds(30000)));
    if (round == kWithDescriptors) {
      EXPECT_TRUE(Values(MSG_LOGON_FAILED).empty());
    }
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}
