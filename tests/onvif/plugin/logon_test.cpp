// The logon and connect steps of ONVIF channels through the plug-in's state
// machine, against the fake camera on 127.0.0.2.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "plugin/onvif_attr.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_search.h"
#include "soap/onvif_soap.h"
#include "qx_alone.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"

using namespace onvif;

namespace {

using std::chrono::milliseconds;

struct Event {
  int kind, id;
  intptr_t value;
  TIpChan *to;  // the first manager channel it went to
};
std::mutex g_lock;
std::vector<Event> g_events;
// Pictures delivered, by the first manager channel they went to.
std::map<TIpChan *, long> g_frames;
void ClearEvents() {
  std::lock_guard<std::mutex> l(g_lock);
  g_events.clear();
  g_frames.clear();
}
// While set, the "manager" holds on to this stream's refresh record until
// the stream's removal has done its work (unbound its channel and counted
// itself out of the device): a removal then waits for the report, or has
// returned.
std::atomic<void *> g_refreshHeldFor{nullptr};
// Calls naming Ip(1) under way, and those that began after its removal
// returned (g_oneRemoved).
std::atomic<int> g_toOneNow{0}, g_toOneAfter{0};
std::atomic<bool> g_oneRemoved{false};

// While set, the "manager" takes its time with a bit rate reported to this
// channel: it answers once the test lets it (or after 20 s), and says
// meanwhile that it holds the report.
std::atomic<TIpChan *> g_slowBitRateTo{nullptr};
std::atomic<bool> g_bitRateLetGo{false};
std::atomic<bool> g_bitRateHeld{false};

bool MotionTo(TIpChan *to) {
  std::lock_guard<std::mutex> l(g_lock);
  for (const Event &e : g_events)
    if (e.to == to && e.kind == NVS_EVENT_ALARM && e.id == CHN_ATTR_MOTION_STATE && e.value == 1) return true;
  return false;
}

// While set, the "manager" answers a sub stream's bit-rate report to this
// channel by asking the main stream's encoder type, from inside the report.
std::atomic<TIpChan *> g_callBackFromSubBitRateTo{nullptr};
std::atomic<void *> g_callBackMain{nullptr};
std::atomic<NvsModule *> g_callBackModule{nullptr};
std::atomic<bool> g_callBackAsked{false};
std::atomic<int> g_callBackAnswer{1}, g_callBackValue{-1};

TIpChan *Ip(int n);

// Counts a call naming Ip(1) while it runs.
class ToOne {
 public:
  ToOne(TIpChan **chans, int count) {
    for (int i = 0; i < count && !on_; ++i) on_ = chans[i] == Ip(1);
    if (!on_) return;
    if (g_oneRemoved.load()) ++g_toOneAfter;
    ++g_toOneNow;
  }
  ~ToOne() {
    if (on_) --g_toOneNow;
  }

 private:
  bool on_ = false;
};

int OnEvent(TIpChan **chans, int count, int kind, int id, void *msg) {
  ToOne one(chans, count);
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (count > 0) g_events.push_back({kind, id, reinterpret_cast<intptr_t>(msg), chans[0]});
  }
  if (void *held = g_refreshHeldFor.load(); held && kind == NVS_EVENT_PARAM && id == CHN_ATTR_CHN_REFRESH) {
    TNvsCtrl *dev = static_cast<TVChan *>(held)->m_ptItem->m_ptNvsItem;
    qxtest::WaitFor(
        [&] {
          return BoundCount(static_cast<TVChan *>(held)) == 0 &&
                 __atomic_load_n(&dev->m_iDisconnecting, __ATOMIC_ACQUIRE) == 0;
        },
        milliseconds(60000));
  }
  if (count > 0 && kind == NVS_EVENT_PARAM && id == MSG_STREAM2_OFFSET + CHN_ATTR_BIT_RATE &&
      chans[0] == g_callBackFromSubBitRateTo.load() && !g_callBackAsked.exchange(true)) {
    int venc = -1;
    g_callBackAnswer = g_callBackModule.load()->module_GetAttribute(g_callBackMain.load(), CHN_ATTR_VENC_TYPE, &venc);
    g_callBackValue = venc;
  }
  if (count > 0 && kind == NVS_EVENT_PARAM && id == CHN_ATTR_BIT_RATE && chans[0] == g_slowBitRateTo.load()) {
    g_bitRateHeld = true;
    qxtest::WaitFor([] { return g_bitRateLetGo.load(); }, milliseconds(20000));
    g_bitRateHeld = false;
  }
  return 0;
}
int OnData(TIpChan **chans, int count, void *, int, int) {
  ToOne one(chans, count);
  std::lock_guard<std::mutex> l(g_lock);
  if (count > 0) ++g_frames[chans[0]];
  return 0;
}
long Frames(TIpChan *to) {
  std::lock_guard<std::mutex> l(g_lock);
  return g_frames[to];
}
// Found devices the search callback got, and those it got once the plug-in's
// UnInit had returned (g_searchStopped).
std::atomic<int> g_found{0}, g_foundAfterStop{0};
std::atomic<bool> g_searchStopped{false};
int OnSearch(const NvsModule *, const SearchRecord *) {
  if (g_searchStopped.load()) ++g_foundAfterStop;
  ++g_found;
  return 0;
}

std::vector<intptr_t> Values(int kind, int id) {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<intptr_t> out;
  for (const Event &e : g_events)
    if (e.kind == kind && e.id == id) out.push_back(e.value);
  return out;
}

// Values of the reports that went to manager channel `to`.
std::vector<intptr_t> ValuesTo(TIpChan *to, int kind, int id) {
  std::lock_guard<std::mutex> l(g_lock);
  std::vector<intptr_t> out;
  for (const Event &e : g_events)
    if (e.to == to && e.kind == kind && e.id == id) out.push_back(e.value);
  return out;
}

TIpChan *Ip(int n) {
  static int chans[8];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

// The plug-in (started once a process) with a channel bound to the camera's
// main stream: the channel's handle, or null.
void *Connect(const FakeCamera &cam, NvsModule **module) {
  NvsModule *m = *module = Init(13, OnEvent, OnData, OnSearch);
  if (!m) return nullptr;
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  StrlCpy(it.m_serIP, "127.0.0.2", sizeof(it.m_serIP));
  it.m_iPort = cam.port();
  StrlCpy(it.m_strUserName, "admin", sizeof(it.m_strUserName));
  StrlCpy(it.m_strUserPsw, "secret", sizeof(it.m_strUserPsw));
  return m->module_Connect(&it, Ip(1));
}

// Ends a test that has the process to itself: the loops end, the Notify
// listener's with them, before the process does. A thread still in an
// exchange then would leave its crypto library state behind.
void EndPlugin() {
  if (NvsModule *m = OnvifModule()) m->module_Uninit();
}

}  // namespace

// Destroying a channel (and so the host's exit) does not wait for a camera
// that answers a byte at a time during the logon.
TEST(OnvifLogon, DisconnectDoesNotWaitForASlowCamera) {
  FakeCamera cam(LogonCameraConfig("\"dribble\": {\"ops\": [\"device_GetCapabilities\"], \"interval\": 0.5, \"limit\": 20}"));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([&] { return !cam.Requests("device_GetCapabilities").empty(); }, milliseconds(30000)));
  usleep(300000);  // well inside the slow answer
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count(), 2000);
}

// A camera that offers only Media 2 (no Media entry among its capabilities,
// Media operations refused) streams through Media 2, logged on once.
TEST(OnvifLogon, Media2OnlyCameraStreamsThroughMedia2) {
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("\"use\": {\"device_GetCapabilities\": \"device_GetCapabilities_nomedia.xml\", "
                        "\"device_GetServices\": \"device_GetServices_media2only.xml\"}, "
                        "\"refuse_services\": [\"media\"]",
                        rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x300).empty(); }, milliseconds(20000)));
  EXPECT_FALSE(cam.Requests("media2_GetProfiles").empty());
  EXPECT_FALSE(cam.Requests("media2_GetStreamUri").empty());
  // one clock setting at the logon, one when the main stream connected
  EXPECT_LE(cam.Requests("device_SetSystemDateAndTime").size(), 2u);
  EXPECT_TRUE(Values(0, 0x309).empty());
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
}

// The host switches Media 2 on while a logon waits for the camera's list of
// services: the logon, which reads the switch once the list came, streams
// the camera (which offers both) through Media 2. Run under ThreadSanitizer
// too: the command's thread and the logon's share the switch.
TEST(OnvifLogon, Media2SwitchSetWhileALogonReadsTheServices) {
  ClearEvents();
  const std::string hold = qxtest::WorkDir() + "/hold_services";
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("\"delay\": {\"ops\": [\"device_GetServices\"], \"seconds\": 600, \"while\": \"" +
                                       hold + "\", \"hold\": true}",
                                   rtsp.port()));
  ASSERT_TRUE(cam.ok());
  // The switch starts off and is left off; the held answer lasts until the
  // test lets it go.
  struct Setting {
    const int was = g_iSoapExchangeSeconds;
    Setting() {
      g_iSoapExchangeSeconds = 600;
      Switch(0);
    }
    ~Setting() {
      Switch(0);
      g_iSoapExchangeSeconds = was;
    }
    static int Switch(int mask) { return nvs_DoCmd(nullptr, CHN_ATTR_ONVIF_PARAM, &mask); }
  } setting;
  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([&] { return !cam.Requests("device_GetServices").empty(); }, milliseconds(30000)));
  int on = 1;
  EXPECT_EQ(0, m->module_DoCmd(nullptr, CHN_ATTR_ONVIF_PARAM, &on));
  qxtest::RemoveFile(hold);
  EXPECT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x300).empty(); }, milliseconds(30000)));
  EXPECT_FALSE(cam.Requests("media2_GetStreamUri").empty());
  EXPECT_TRUE(cam.Requests("media_GetStreamUri").empty());
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
}

// Without a media service that gives profiles the logon ends in a failure
// reported to the channel (0x309, nothing to play), and is not repeated.
TEST(OnvifLogon, NoUsableMediaServiceEndsTheLogon) {
  const char *cases[] = {
      // neither service offered
      "\"use\": {\"device_GetCapabilities\": \"device_GetCapabilities_nomedia.xml\", "
      "\"device_GetServices\": \"device_GetServices_nomedia.xml\"}",
      // both offered, both refuse
      "\"refuse_services\": [\"media\", \"media2\"]",
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    ClearEvents();
    FakeCamera cam(LogonCameraConfig(c));
    ASSERT_TRUE(cam.ok());
    NvsModule *m;
    void *h = Connect(cam, &m);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x309).empty(); }, milliseconds(20000)));
    EXPECT_EQ(Values(0, 0x309)[0], 9);
    size_t logons = cam.Requests("device_GetCapabilities").size();
    usleep(2500000);  // a state pass
    EXPECT_EQ(cam.Requests("device_GetCapabilities").size(), logons);
    EXPECT_TRUE(Values(0, 0x300).empty());
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}

// A camera that still holds the recorder's earlier session answers SETUP
// with 453 until that session times out. Each refusal is reported
// (0x309, 4) and the stream is asked for again at the state pass's pace,
// so its pictures come within a few seconds of the camera letting go, not
// after a wait that grows with every refusal.
TEST(OnvifLogon, CameraHoldingAnEarlierSessionStreamsSoonAfterItLetsGo) {
  ClearEvents();
  const std::string held = qxtest::WorkDir() + "/held_session";
  ASSERT_TRUE(qxtest::WriteFile(held, ""));
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "held_session", "{log} 127.0.0.2 " + held);
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x309).empty(); }, milliseconds(30000)));
  // Held for 5 s: the camera lets go just after a refusal that came 5 s or
  // more after the first.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point first = Clock::now();
  size_t seen = 1;
  ASSERT_TRUE(qxtest::WaitFor(
      [&] {
        const size_t n = Values(0, 0x309).size();
        const bool fresh = n > seen;
        seen = n;
        return fresh && Clock::now() - first >= std::chrono::seconds(5);
      },
      milliseconds(60000)));
  const Clock::time_point recovered = Clock::now();
  qxtest::RemoveFile(held);
  EXPECT_EQ(Frames(Ip(1)), 0);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0; }, milliseconds(60000)));
  const double seconds = std::chrono::duration<double>(Clock::now() - recovered).count();
  EXPECT_LE(seconds, 5.0) << "the first pictures came " << seconds << " s after the camera let go";
  for (intptr_t r : Values(0, 0x309)) EXPECT_EQ(r, 4);
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
}

// The bandwidth sum follows the stream: nothing before the connect, the
// camera's 4096 kbit/s (512 kB/s) while it streams, nothing after. The
// manager asks it, and calls the slots that look at the channel's state,
// from threads of its own while the state thread connects (here a thread
// that does so all along): run under ThreadSanitizer too.
TEST(OnvifLogon, NetCostFollowsTheStreamWhileTheStateThreadConnects) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  struct Manager {
    std::atomic<bool> stop{false};
    std::atomic<void *> handle{nullptr};
    std::atomic<int> odd{-1};  // a sum that is neither
    std::thread thread;
    ~Manager() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } manager;
  manager.thread = std::thread([m, &manager] {
    int zone[8] = {};
    while (!manager.stop.load()) {
      const int cost = m->module_GetNetCost();
      if (cost != 0 && cost != 512) manager.odd = cost;
      void *h = manager.handle.load();
      if (h && cost == 0) {  // slots that answer -1 until the stream is up
        m->module_SetColorToGray(h, 0);
        m->module_DoCmd(h, NVS_CMD_TIME_ZONE, zone);
        m->module_DoCmd(h, NVS_CMD_REBOOT, nullptr);
      }
      usleep(500);
    }
  });
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  manager.handle = h;
  EXPECT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x300).empty(); }, milliseconds(20000)));
  EXPECT_TRUE(qxtest::WaitFor([&] { return m->module_GetNetCost() == 512; }, milliseconds(20000)))
      << m->module_GetNetCost();
  manager.handle = nullptr;
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  EXPECT_EQ(m->module_GetNetCost(), 0);
  EXPECT_EQ(manager.odd.load(), -1);
}

// The manager may ask for a parameter refresh and drop the channel while the
// job runs: the job's pass of the sub stream then reads the device's service
// addresses, which the last disconnect empties. Here the manager holds on to
// the main stream's record until the disconnect has unbound the channel, so
// the disconnect comes while the job reports: it returns once the record is
// out, and nothing the job sends after names the channel. Run under
// ThreadSanitizer too.
TEST(OnvifLogon, RefreshJobAndTheLastDisconnect) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x300).empty(); }, milliseconds(20000)));
  struct Hold {
    explicit Hold(void *h) { g_refreshHeldFor = h; }
    ~Hold() { g_refreshHeldFor = nullptr; }
  } hold(h);
  int stream = 0;
  EXPECT_EQ(m->module_DoCmd(h, NVS_CMD_REFRESH, &stream), 0);
  ASSERT_TRUE(qxtest::WaitFor([] { return !Values(1, CHN_ATTR_CHN_REFRESH).empty(); }, milliseconds(20000)));
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  g_oneRemoved = true;
  EXPECT_EQ(0, g_toOneNow.load()) << "a report naming the channel was under way when DisConnect returned";
  TVChan *chan = static_cast<TVChan *>(h);
  EXPECT_TRUE(qxtest::WaitFor([chan] { return __atomic_load_n(&chan->m_iRefreshPid, __ATOMIC_ACQUIRE) == 0; },
                              milliseconds(20000)))
      << "the job ends";
  EXPECT_EQ(0, g_toOneAfter.load()) << "the job named the channel after its DisConnect returned";
  g_oneRemoved = false;
}

// A camera that closes, or answers junk to, a clock read sent without
// credentials, but answers it with them, logs on and plays its stream.
TEST(OnvifLogon, CameraThatSpoilsAnAnonymousClockReadStreams) {
  for (const char *kind : {"drop", "garbled"}) {
    SCOPED_TRACE(kind);
    ClearEvents();
    qxtest::PeerScript rtsp("rtsp_script_peer.py", "plain", "{log}");
    ASSERT_TRUE(rtsp.ok());
    FakeCamera cam(LogonCameraConfig(std::string("\"anonymous_clock\": \"") + kind + "\"", rtsp.port()));
    ASSERT_TRUE(cam.ok());
    NvsModule *m;
    void *h = Connect(cam, &m);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x300).empty(); }, milliseconds(20000)));
    EXPECT_NE(rtsp.log().find("PLAY rtsp://"), std::string::npos);
    EXPECT_TRUE(Values(0, 0x309).empty());
    bool spoiled = false;
    for (const std::string &r : cam.Requests("device_GetSystemDateAndTime"))
      spoiled = spoiled || FakeCamera::Field(r, "anonymous_clock") == kind;
    EXPECT_TRUE(spoiled) << "the camera was read without credentials";
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}

// A refresh talks to the camera holding only the stream it reads: while a
// slow camera answers the main stream's encoder settings, the sub stream of
// the same device keeps coming (the data threads skip a device they cannot
// lock, so one held across the answer would stop both streams).
TEST(OnvifLogon, RefreshOfOneStreamLeavesTheOtherStreaming) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
  ASSERT_TRUE(rtsp.ok());
  // Slow from the refresh on: the connect steps read the same settings.
  const std::string slow = qxtest::WorkDir() + "/slow_encoder";
  const std::string config = "media_GetVideoEncoderConfiguration", options = config + "Options";
  FakeCamera cam(LogonCameraConfig("\"delay\": {\"ops\": [\"" + config + "\", \"" + options +
                                       "\"], \"seconds\": 2, \"while\": \"" + slow + "\"}",
                                   rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  TNVSITEM subItem = CameraItem("127.0.0.2", cam.port(), 0);
  subItem.m_serStream = 1;
  void *sub = m->module_Connect(&subItem, Ip(2));
  ASSERT_NE(sub, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0 && Frames(Ip(2)) > 0; }, milliseconds(30000)))
      << Frames(Ip(1)) << " main and " << Frames(Ip(2)) << " sub pictures";
  ASSERT_TRUE(qxtest::WriteFile(slow, ""));
  const size_t configs = cam.Requests(config).size(), optionsAsked = cam.Requests(options).size();
  TVChan *chan = static_cast<TVChan *>(h);
  int stream = 0;
  ASSERT_EQ(m->module_DoCmd(h, NVS_CMD_REFRESH, &stream), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return cam.Requests(config).size() > configs; }, milliseconds(20000)));
  // The job's first question is out: until the camera has answered it the
  // job asks nothing else, so the pictures counted while no other question
  // came and the job still runs came during that answer.
  const long before = Frames(Ip(2));
  long now = before;
  bool pending = true;
  qxtest::WaitFor(
      [&] {
        now = Frames(Ip(2));
        pending = __atomic_load_n(&chan->m_iRefreshPid, __ATOMIC_ACQUIRE) != 0 &&
                  cam.Requests(config).size() == configs + 1 && cam.Requests(options).size() == optionsAsked;
        return now >= before + 5 || !pending;
      },
      milliseconds(30000));
  EXPECT_TRUE(pending) << "the answer came with " << now - before << " sub pictures meanwhile";
  EXPECT_GE(now, before + 5);
  qxtest::RemoveFile(slow);
  EXPECT_EQ(m->module_DisConnect(sub, Ip(2)), 0);
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  EXPECT_TRUE(qxtest::WaitFor([chan] { return __atomic_load_n(&chan->m_iRefreshPid, __ATOMIC_ACQUIRE) == 0; },
                              milliseconds(20000)))
      << "the job ends";
  // every picture went back to the host's hub
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
}

// A camera that answers junk at once, with credentials too, is reported as
// an unreachable one is (0x309, 5) after every logon try. A try costs two
// requests (without credentials, then with them) and a device sits out the
// state pass after one, so the camera is asked no more often than when a
// try was a single request each pass (about 1.95 s): however many requests
// the logon makes of a camera that answers.
TEST(OnvifLogon, UnreadableCameraIsReportedAndTriedAsAnUnreachableOne) {
  for (const char *kind : {"random", "deep_xml"}) {
    SCOPED_TRACE(kind);
    ClearEvents();
    FakeCamera cam(LogonCameraConfig(std::string("\"junk\": \"") + kind + "\""));
    ASSERT_TRUE(cam.ok());
    const auto start = std::chrono::steady_clock::now();
    NvsModule *m;
    void *h = Connect(cam, &m);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(qxtest::WaitFor([] { return !Values(0, 0x309).empty(); }, milliseconds(20000)));
    ASSERT_TRUE(qxtest::WaitFor([] { return Values(0, 0x309).size() >= 4; }, milliseconds(40000)));
    // Requests first: each one counted belongs to a try reported since, or
    // to the one try under way; the time after, so that it is not short.
    const size_t requests = cam.Requests().size();
    const std::vector<intptr_t> reasons = Values(0, 0x309);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(requests, 2 * (reasons.size() + 1));
    // One pass each 1.95 s at the most; the connect's wake may cut short
    // the pass it lands in, which is one try more.
    EXPECT_LE(requests, 4 + seconds / 1.95) << seconds << " s";
    for (intptr_t r : reasons) EXPECT_EQ(r, 5);
    EXPECT_TRUE(Values(0, 0x300).empty());
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}

// A second manager channel is bound to a stream while the logon reads the
// device's streams (here while the camera holds the answer to the logon's
// question about that stream's encoder): the bind writes nothing the logon
// reads without the stream's lock, and both channels get the pictures. Run
// under ThreadSanitizer too.
TEST(OnvifLogon, ChannelBoundWhileTheLogonReadsItsStream) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
  ASSERT_TRUE(rtsp.ok());
  const std::string hold = qxtest::WorkDir() + "/hold_options", options = "media_GetVideoEncoderConfigurationOptions";
  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  FakeCamera cam(LogonCameraConfig("\"delay\": {\"ops\": [\"" + options + "\"], \"seconds\": 60, \"while\": \"" + hold +
                                       "\", \"hold\": true}",
                                   rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *h = Connect(cam, &m);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([&] { return !cam.Requests(options).empty(); }, milliseconds(30000)));
  EXPECT_TRUE(Values(0, 0x300).empty()) << "the logon waits for the answer";
  TNVSITEM item = CameraItem("127.0.0.2", cam.port(), 0);
  void *again = m->module_Connect(&item, Ip(2));
  qxtest::RemoveFile(hold);
  EXPECT_EQ(again, h);
  EXPECT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0; }, milliseconds(30000)));  // to both
  EXPECT_EQ(2, BoundCount(static_cast<TVChan *>(h)));
  EXPECT_EQ(m->module_DisConnect(h, Ip(2)), 0);
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
}

// The host's connect and the manager's restart of a sub stream may bind the
// main and the sub stream of one camera channel at the same moment: each of
// the channel's objects is made once, every bind drives the object the
// device holds, and both channels get the pictures. Each camera channel is
// bound so once, its two binds let go together; run under ThreadSanitizer
// too.
TEST(OnvifLogon, TwoBindsOfOneCameraChannelAtOnceShareItsObjects) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  // The device's row is there before the binds race: only the channel's
  // objects are new to them.
  static int host[2 * ONVIF_MAX_CHAN + 1];
  auto to = [](int i) { return reinterpret_cast<TIpChan *>(&host[i]); };
  TNVSITEM first = CameraItem("127.0.0.2", cam.port(), 0);
  first.m_serChan = ONVIF_MAX_CHAN - 1;
  void *held = m->module_Connect(&first, to(2 * ONVIF_MAX_CHAN));
  ASSERT_NE(held, nullptr);
  TNvsCtrl *nvs = static_cast<TVChan *>(held)->m_ptItem->m_ptNvsItem;
  std::vector<std::pair<void *, TIpChan *>> bound;
  for (int ch = 0; ch < ONVIF_MAX_CHAN - 1; ++ch) {
    SCOPED_TRACE(ch);
    void *h[2] = {nullptr, nullptr};
    std::atomic<int> ready{0};
    auto bind = [&](int stream) {
      TNVSITEM it = CameraItem("127.0.0.2", cam.port(), 0);
      it.m_serChan = ch;
      it.m_serStream = stream;
      ++ready;
      while (ready.load() < 2) {
      }
      h[stream] = m->module_Connect(&it, to(2 * ch + stream));
    };
    std::thread a(bind, 0), b(bind, 1);
    a.join();
    b.join();
    for (int s = 0; s < 2; ++s) {
      ASSERT_NE(h[s], nullptr);
      EXPECT_EQ(h[s], ChanSlot(nvs, s, ch)) << "stream " << s << " bound an object the device does not hold";
      bound.emplace_back(h[s], to(2 * ch + s));
    }
  }
  EXPECT_TRUE(qxtest::WaitFor([&] { return Frames(to(0)) > 0 && Frames(to(1)) > 0; }, milliseconds(30000)))
      << Frames(to(0)) << " main and " << Frames(to(1)) << " sub pictures";
  for (const auto &b : bound) EXPECT_EQ(m->module_DisConnect(b.first, b.second), 0);
  EXPECT_EQ(m->module_DisConnect(held, to(2 * ONVIF_MAX_CHAN)), 0);
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
}

namespace {

// A camera with two streams and Notify events, its settings answers held
// while a file exists.
struct EventCamera {
  EventCamera(const std::string &name, const std::string &host, const std::string &hold)
      : rtsp("rtsp_script_peer.py", "stream", "{log} " + host),
        dir(qxtest::WorkDir() + "/" + name),
        cam(Config(dir, hold, rtsp.port()), host) {}
  static std::string Config(const std::string &dir, const std::string &hold, int rtspPort) {
    mkdir(dir.c_str(), 0700);
    return LogonCameraConfig("\"events\": {\"dir\": \"" + dir + "\"}, \"fail\": {\"events_CreatePullPointSubscription\": 400}, "
                             "\"delay\": {\"ops\": [\"media_SetVideoEncoderConfiguration\"], \"seconds\": 600, "
                             "\"while\": \"" + hold + "\", \"hold\": true}",
                             rtspPort);
  }
  // A motion Notify for the camera's latest subscription.
  void PostMotion() {
    const std::string msg =
        "<wsnt:NotificationMessage><wsnt:SubscriptionReference><wsa5:Address>{SUBREF}</wsa5:Address>"
        "</wsnt:SubscriptionReference><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
        "ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message "
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" UtcTime=\"2026-01-01T00:00:00Z\"><tt:Source/><tt:Data>"
        "<tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
        "</wsnt:NotificationMessage>";
    ASSERT_TRUE(qxtest::WriteFile(dir + "/.tmp", msg));
    ASSERT_EQ(0, rename((dir + "/.tmp").c_str(), (dir + "/notify-" + std::to_string(++posted) + ".xml").c_str()));
  }
  // Notify requests the listener answered.
  size_t Answered() const {
    size_t n = 0;
    for (const std::string &r : cam.Requests("notify_sent")) n += FakeCamera::Field(r, "status") == "200";
    return n;
  }
  qxtest::PeerScript rtsp;
  std::string dir;
  FakeCamera cam;
  int posted = 0;
};

// A call that waits for a held answer, on a thread of its own; the answer
// is let go and the thread joined on every way out.
class Released {
 public:
  Released(const std::string &hold, std::function<void()> call) : hold_(hold), thread_(std::move(call)) {}
  ~Released() { join(); }
  void join() {
    qxtest::RemoveFile(hold_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string hold_;
  std::thread thread_;
};

bool Subscribed(void *h) {
  TVChan *c = static_cast<TVChan *>(h);
  GuardHold hold(&c->m_tLock);
  return c->m_tEventManager.m_iSubScribeFlag == 1;
}

}  // namespace

// A settings change that a slow camera answers holds only the stream it
// changes: the device's other stream keeps streaming, and neither a Notify
// for the held stream nor the listener that takes it waits for the answer,
// so another camera's event is delivered at once. The Notify for the held
// stream is delivered once the answer came. A change for the sub stream
// leaves the main stream streaming the same way.
TEST(OnvifLogon, SlowSettingsAnswerHoldsOnlyItsOwnStream) {
  QX_TEST_ALONE();  // the Notify listener starts with the first Init
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here (the listener's port is fixed)";
  ClearEvents();
  // The held answers last until the test lets them go.
  g_iSoapExchangeSeconds = 600;
  ASSERT_TRUE(qxtest::WriteFile(qxtest::WorkDir() + "/onvifnotify", ""));
  const std::string hold = qxtest::WorkDir() + "/hold_settings";
  EventCamera a("a", "127.0.0.2", hold), b("b", "127.0.0.3", hold);
  ASSERT_TRUE(a.rtsp.ok() && a.cam.ok() && b.rtsp.ok() && b.cam.ok());
  NvsModule *m;
  void *main = Connect(a.cam, &m);
  ASSERT_NE(main, nullptr);
  TNVSITEM item = CameraItem("127.0.0.2", a.cam.port(), 0);
  item.m_serStream = 1;
  void *sub = m->module_Connect(&item, Ip(2));
  item = CameraItem("127.0.0.3", b.cam.port(), 0);
  void *other = m->module_Connect(&item, Ip(3));
  ASSERT_TRUE(sub && other);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0 && Frames(Ip(2)) > 0 && Frames(Ip(3)) > 0; },
                              milliseconds(30000)));
  ASSERT_EQ(0, m->module_SetMotionAlarmEnable(main, reinterpret_cast<void *>(1)));
  ASSERT_EQ(0, m->module_SetMotionAlarmEnable(other, reinterpret_cast<void *>(1)));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Subscribed(main) && Subscribed(other); }, milliseconds(30000)));

  // Settings of the main stream, their answer held.
  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  const std::string set = "media_SetVideoEncoderConfiguration";
  const size_t sets = a.cam.Requests(set).size();
  std::atomic<int> rc{1};
  Released change(hold, [&] { rc = m->module_SetBitRate(main, 1024); });
  ASSERT_TRUE(qxtest::WaitFor([&] { return a.cam.Requests(set).size() == sets + 1; }, milliseconds(30000)));
  a.PostMotion();
  EXPECT_TRUE(qxtest::WaitFor([&] { return a.Answered() == 1; }, milliseconds(30000)))
      << "the listener answered the held stream's Notify";
  b.PostMotion();
  const auto moved = [](TIpChan *to) {
    auto v = ValuesTo(to, NVS_EVENT_ALARM, CHN_ATTR_MOTION_STATE);
    return std::find(v.begin(), v.end(), 1) != v.end();
  };
  EXPECT_TRUE(qxtest::WaitFor([&] { return moved(Ip(3)); }, milliseconds(30000))) << "the other camera's event";
  const long subBefore = Frames(Ip(2));
  EXPECT_TRUE(qxtest::WaitFor([&] { return Frames(Ip(2)) >= subBefore + 5; }, milliseconds(30000)))
      << Frames(Ip(2)) - subBefore << " sub pictures while the answer was held";
  EXPECT_EQ(1, rc.load()) << "the answer is still held";
  change.join();
  EXPECT_EQ(0, rc.load());
  EXPECT_TRUE(qxtest::WaitFor([&] { return moved(Ip(1)); }, milliseconds(30000))) << "the held stream's event";

  // Settings of the sub stream through the main stream's handle, once the
  // main stream (which the change made reconnect) streams again.
  const long mainAgain = Frames(Ip(1));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(Ip(1)) > mainAgain; }, milliseconds(30000)));
  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  rc = 1;
  Released changeSub(hold, [&] { rc = m->module_SetBitRate(main, static_cast<int>(CHN_ATTR_STREAM2_BIT | 256u)); });
  ASSERT_TRUE(qxtest::WaitFor([&] { return a.cam.Requests(set).size() == sets + 2; }, milliseconds(30000)))
      << "the change ended with " << rc.load();
  const long mainBefore = Frames(Ip(1));
  EXPECT_TRUE(qxtest::WaitFor([&] { return Frames(Ip(1)) >= mainBefore + 5; }, milliseconds(30000)))
      << Frames(Ip(1)) - mainBefore << " main pictures while the sub stream's answer was held";
  EXPECT_EQ(1, rc.load()) << "the answer is still held";
  changeSub.join();
  EXPECT_EQ(0, rc.load());

  EXPECT_EQ(m->module_DisConnect(other, Ip(3)), 0);
  EXPECT_EQ(m->module_DisConnect(sub, Ip(2)), 0);
  EXPECT_EQ(m->module_DisConnect(main, Ip(1)), 0);
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
  EndPlugin();
}

// The host's UnInit while a stream is still bound and its event thread pulls
// the camera's events: UnInit returns once that thread has ended the
// subscription and left, so nothing of the plug-in asks the camera or calls
// the host after it. The pull the thread is in when UnInit comes may be one
// the camera holds: UnInit waits for it to end, at its deadline.
TEST(OnvifLogon, UnInitWaitsForTheEventThread) {
  QX_TEST_ALONE();  // the stream stays bound past the plug-in's end
  ClearEvents();
  const std::string events = qxtest::WorkDir() + "/events", hold = qxtest::WorkDir() + "/hold_pull";
  mkdir(events.c_str(), 0700);
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log} 127.0.0.2");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("\"events\": {\"dir\": \"" + events +
                                       "\"}, \"delay\": {\"ops\": [\"subscription_PullMessages\", "
                                       "\"events_PullMessages\"], \"seconds\": 600, \"while\": \"" +
                                       hold + "\", \"hold\": true}",
                                   rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *main = Connect(cam, &m);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0; }, milliseconds(30000)));
  // The event thread's exchanges, a held pull's included, end within 2 s.
  struct Deadline {
    const int was = g_iSoapExchangeSeconds;
    Deadline() { g_iSoapExchangeSeconds = 2; }
    ~Deadline() { g_iSoapExchangeSeconds = was; }
  } deadline;
  ASSERT_EQ(0, m->module_SetMotionAlarmEnable(main, reinterpret_cast<void *>(1)));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Subscribed(main) && !cam.Requests("subscription_PullMessages").empty(); },
                              milliseconds(30000)));
  // From here each pull is held until its deadline.
  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  const size_t pulls = cam.Requests("subscription_PullMessages").size();
  ASSERT_TRUE(qxtest::WaitFor([&] { return cam.Requests("subscription_PullMessages").size() > pulls; },
                              milliseconds(30000)));
  ASSERT_TRUE(cam.Requests("subscription_Unsubscribe").empty());

  m->module_Uninit();
  EXPECT_EQ(1u, cam.Requests("subscription_Unsubscribe").size()) << "the subscription was ended before UnInit returned";
  TVChan *c = static_cast<TVChan *>(main);
  {
    GuardHold stream(&c->m_tLock);
    EXPECT_EQ(0, c->m_tEventManager.m_iEventThread) << "the event run is over";
    EXPECT_EQ(0, c->m_tEventManager.m_iSubScribeFlag);
  }
  // The channel goes afterwards, as a host may let it: its connection ends
  // before the process does.
  EXPECT_EQ(0, m->module_DisConnect(main, Ip(1)));
}

// A device removed while a settings change of its stream is under way (here
// the manager takes its time with the report of the bit rate the camera
// took, which the change makes once it has let go of the stream): the
// removal waits for that report without holding the device's row, so the
// Notify listener, which looks at every logged-on row, delivers another
// camera's event at once.
TEST(OnvifLogon, RemovalWaitingForAStreamHoldsNoOtherCamerasEvents) {
  QX_TEST_ALONE();  // the Notify listener starts with the first Init
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here (the listener's port is fixed)";
  ClearEvents();
  ASSERT_TRUE(qxtest::WriteFile(qxtest::WorkDir() + "/onvifnotify", ""));
  const std::string never = qxtest::WorkDir() + "/never";  // no answer is held
  EventCamera a("a", "127.0.0.2", never), b("b", "127.0.0.3", never);
  ASSERT_TRUE(a.rtsp.ok() && a.cam.ok() && b.rtsp.ok() && b.cam.ok());
  NvsModule *m;
  void *main = Connect(a.cam, &m);
  ASSERT_NE(main, nullptr);
  TNVSITEM item = CameraItem("127.0.0.3", b.cam.port(), 0);
  void *other = m->module_Connect(&item, Ip(3));
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0 && Frames(Ip(3)) > 0; }, milliseconds(30000)));
  ASSERT_TRUE(qxtest::WaitFor([] { return !ValuesTo(Ip(1), NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS).empty(); },
                              milliseconds(30000)))
      << "the main stream's full report is made";
  ASSERT_EQ(0, m->module_SetMotionAlarmEnable(other, reinterpret_cast<void *>(1)));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Subscribed(other); }, milliseconds(30000)));

  std::atomic<int> rc{1}, removed{1};
  // The manager answers, and the calls are joined, on every way out.
  struct Slow {
    Slow() {
      g_bitRateLetGo = false;
      g_slowBitRateTo = Ip(1);
    }
    ~Slow() { join(); }
    void join() {
      g_bitRateLetGo = true;
      if (change.joinable()) change.join();
      if (removal.joinable()) removal.join();
      g_slowBitRateTo = nullptr;
    }
    std::thread change, removal;
  } slow;
  slow.change = std::thread([&] { rc = m->module_SetBitRate(main, 1024); });
  EXPECT_TRUE(qxtest::WaitFor([] { return g_bitRateHeld.load(); }, milliseconds(30000)));
  slow.removal = std::thread([&] { removed = m->module_DisConnect(main, Ip(1)); });
  EXPECT_TRUE(qxtest::WaitFor([main] { return BoundCount(static_cast<TVChan *>(main)) == 0; }, milliseconds(30000)))
      << "the removal has begun";
  b.PostMotion();
  EXPECT_TRUE(qxtest::WaitFor([] { return MotionTo(Ip(3)); }, milliseconds(30000))) << "the other camera's event";
  EXPECT_TRUE(g_bitRateHeld.load()) << "the event came only once the removed device's stream was let go";
  slow.join();
  EXPECT_EQ(0, rc.load());
  EXPECT_EQ(0, removed.load());
  EXPECT_EQ(m->module_DisConnect(other, Ip(3)), 0);
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
  EndPlugin();
}

// The manager asks for key frames and starts and stops talks on a stream
// while the stream reconnects and while its device is removed: a request
// works from copies of what it needs, taken under the locks that guard them
// (a reconnect rewrites the stream's address, the removal empties the
// device's), and one queued before the removal is not sent after it. Run
// under ThreadSanitizer too.
TEST(OnvifLogon, KeyFramesAndTalksRacingAReconnectAndARemoval) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m;
  void *main = Connect(cam, &m);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0; }, milliseconds(30000)));
  // Key frames and talks from threads of their own, as the manager's
  // callers ask for them.
  struct Manager {
    std::atomic<bool> stop{false};
    std::thread keyFrames, talks;
    ~Manager() { join(); }
    void join() {
      stop = true;
      if (keyFrames.joinable()) keyFrames.join();
      if (talks.joinable()) talks.join();
    }
  } manager;
  manager.keyFrames = std::thread([m, main, &manager] {
    while (!manager.stop.load()) {
      m->module_ForceIFrame(main);
      usleep(2000);
    }
  });
  manager.talks = std::thread([m, main, &manager] {
    while (!manager.stop.load()) {
      if (m->module_Talk(main, Ip(1), 1) == 0) m->module_Talk(main, Ip(1), 0);
      usleep(2000);
    }
  });
  // Reconnects asked for as a camera's size change asks for them.
  TVChan *chan = static_cast<TVChan *>(main);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const size_t uris = cam.Requests("media_GetStreamUri").size();
    {
      GuardHold hold(&chan->m_tLock);
      chan->m_iMediaFlag |= ONVIF_MEDIA_RECONNECT;
    }
    ASSERT_TRUE(qxtest::WaitFor([&] { return cam.Requests("media_GetStreamUri").size() > uris; }, milliseconds(30000)));
    const long frames = Frames(Ip(1));
    ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(Ip(1)) > frames; }, milliseconds(30000)));
  }
  EXPECT_FALSE(cam.Requests("media_SetSynchronizationPoint").empty());
  EXPECT_EQ(m->module_DisConnect(main, Ip(1)), 0);
  manager.join();
  EXPECT_EQ(m->module_ForceIFrame(main), -1) << "the removed stream takes no request";
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
}

namespace {

// The main and the sub stream of one camera, streaming. The camera holds the
// answer of a video encoder change while `holdSet` exists, and the answer of
// the main stream's pass's last question (asked before it reads the sub
// stream) while `holdLast` exists. Held answers last until the test lets
// them go.
struct HeldSubStreamChange {
  const std::string holdSet = qxtest::WorkDir() + "/hold_set", holdLast = qxtest::WorkDir() + "/hold_last";
  const std::string set = "media_SetVideoEncoderConfiguration", last = "media_GetAudioDecoderConfigurationOptions";
  qxtest::PeerScript rtsp{"rtsp_script_peer.py", "stream", "{log}"};
  std::unique_ptr<FakeCamera> cam;
  NvsModule *m = nullptr;
  void *main = nullptr, *sub = nullptr;

  HeldSubStreamChange() { g_iSoapExchangeSeconds = 600; }
  ~HeldSubStreamChange() { g_iSoapExchangeSeconds = 10; }

  ::testing::AssertionResult Start() {
    ClearEvents();
    if (!rtsp.ok()) return ::testing::AssertionFailure() << "no RTSP peer";
    auto held = [](const std::string &op, const std::string &file) {
      return "{\"ops\": [\"" + op + "\"], \"seconds\": 600, \"while\": \"" + file + "\", \"hold\": true}";
    };
    cam.reset(new FakeCamera(
        LogonCameraConfig("\"delay\": [" + held(set, holdSet) + ", " + held(last, holdLast) + "]", rtsp.port())));
    if (!cam->ok()) return ::testing::AssertionFailure() << "no camera";
    main = Connect(*cam, &m);
    TNVSITEM item = CameraItem("127.0.0.2", cam->port(), 0);
    item.m_serStream = 1;
    sub = main ? m->module_Connect(&item, Ip(2)) : nullptr;
    if (!sub) return ::testing::AssertionFailure() << "not connected";
    if (!qxtest::WaitFor([] { return Frames(Ip(1)) > 0 && Frames(Ip(2)) > 0; }, milliseconds(30000)))
      return ::testing::AssertionFailure() << "no pictures";
    if (!qxtest::WriteFile(holdSet, "") || !qxtest::WriteFile(holdLast, ""))
      return ::testing::AssertionFailure() << "no hold files";
    return ::testing::AssertionSuccess();
  }
  // The main stream reconnects (as a camera's size change asks it to) once
  // the change is asked of the camera; true once its pass asks its last
  // question.
  bool ReconnectMainDuringTheChange(size_t setsBefore, size_t lastBefore) {
    if (!qxtest::WaitFor([&] { return cam->Requests(set).size() == setsBefore + 1; }, milliseconds(30000)))
      return false;
    TVChan *chan = static_cast<TVChan *>(main);
    {
      GuardHold h(&chan->m_tLock);
      chan->m_iMediaFlag |= ONVIF_MEDIA_RECONNECT;
    }
    return qxtest::WaitFor([&] { return cam->Requests(last).size() > lastBefore; }, milliseconds(30000));
  }
  // Both streams deliver again; then both are disconnected and leave nothing.
  void StreamAgainAndStop() {
    const long mainFrames = Frames(Ip(1)), subFrames = Frames(Ip(2));
    EXPECT_TRUE(qxtest::WaitFor([&] { return Frames(Ip(1)) > mainFrames && Frames(Ip(2)) > subFrames; },
                                milliseconds(30000)));
    EXPECT_EQ(m->module_DisConnect(sub, Ip(2)), 0);
    EXPECT_EQ(m->module_DisConnect(main, Ip(1)), 0);
    EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
  }
};

}  // namespace

// A main stream reconnects while a settings change addressed to its sub
// stream waits for the camera's answer: the main stream's pass reads the sub
// stream's settings from the camera, and reports them, under the sub
// stream's lock (taken after its own, the order everywhere), never beside
// the change. Here the camera holds the change's answer, and the pass's last
// question before the sub stream's until the change is done. Both streams
// stream again afterwards. Run under ThreadSanitizer too.
TEST(OnvifLogon, MainStreamReconnectsWhileASubStreamChangeWaitsForTheCamera) {
  HeldSubStreamChange h;
  ASSERT_TRUE(h.Start());
  Released lastAnswer(h.holdLast, [] {});  // let go on every way out
  const size_t sets = h.cam->Requests(h.set).size(), lastAsked = h.cam->Requests(h.last).size();
  std::atomic<int> rc{1};
  Released change(h.holdSet,
                  [&] { rc = h.m->module_SetBitRate(h.main, static_cast<int>(CHN_ATTR_STREAM2_BIT | 256u)); });
  ASSERT_TRUE(h.ReconnectMainDuringTheChange(sets, lastAsked));
  EXPECT_EQ(1, rc.load()) << "the change's answer is still held";
  change.join();
  EXPECT_EQ(0, rc.load());
  lastAnswer.join();
  h.StreamAgainAndStop();
}

// A settings change of the sub stream reports the bit rate the camera took,
// and the manager answers by calling a slot of the main stream back, from
// inside the report, while the main stream's pass holds the main stream and
// waits for the sub stream. The report goes out once the change has let go
// of the sub stream, so the pass can go on; the slot waits for the main
// stream as anywhere, and answers as it does outside a report.
TEST(OnvifLogon, SlotCalledBackFromASubStreamReportWaitsForTheMainStream) {
  HeldSubStreamChange h;
  struct CallBackOff {
    ~CallBackOff() { g_callBackFromSubBitRateTo = nullptr; }
  } off;
  ASSERT_TRUE(h.Start());
  g_callBackModule = h.m;
  g_callBackMain = h.main;
  g_callBackAsked = false;
  g_callBackAnswer = 1;
  g_callBackFromSubBitRateTo = Ip(2);

  Released lastAnswer(h.holdLast, [] {});  // let go on every way out
  const size_t sets = h.cam->Requests(h.set).size(), lastAsked = h.cam->Requests(h.last).size();
  std::atomic<int> rc{1};
  Released change(h.holdSet, [&] { rc = h.m->module_SetBitRate(h.sub, 256); });
  // The main stream reconnects; its pass holds the main stream from here on.
  ASSERT_TRUE(h.ReconnectMainDuringTheChange(sets, lastAsked));
  qxtest::RemoveFile(h.holdSet);  // the change's report comes, and the call back
  ASSERT_TRUE(qxtest::WaitFor([] { return g_callBackAsked.load(); }, milliseconds(30000)));
  EXPECT_EQ(1, g_callBackAnswer.load()) << "the slot waits for the main stream's pass";
  lastAnswer.join();  // the pass goes on to the sub stream, and lets the main stream go
  EXPECT_TRUE(qxtest::WaitFor([] { return g_callBackAnswer.load() != 1; }, milliseconds(30000)));
  int venc = -1;
  EXPECT_EQ(0, h.m->module_GetAttribute(h.main, CHN_ATTR_VENC_TYPE, &venc));
  EXPECT_EQ(0, g_callBackAnswer.load());
  EXPECT_EQ(venc, g_callBackValue.load()) << "the answer outside a report";
  EXPECT_TRUE(qxtest::WaitFor([&] { return rc.load() != 1; }, milliseconds(30000)));
  change.join();
  EXPECT_EQ(0, rc.load());
  h.StreamAgainAndStop();
}

// The manager asks a channel's camera model and MAC from a thread of its own
// while the logon reads them from the camera into the device's cache: the
// slot copies them under the device's row, which the logon holds. Run under
// ThreadSanitizer too.
TEST(OnvifLogon, ModelAndMacAskedWhileTheLogonWritesThem) {
  ClearEvents();
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera cam(LogonCameraConfig("", rtsp.port()));
  ASSERT_TRUE(cam.ok());
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  std::atomic<void *> handle{nullptr};
  std::atomic<bool> stop{false};
  std::string mac;
  std::thread manager([&] {
    char answer[64];
    while (!stop.load()) {
      if (void *h = handle.load()) {
        m->module_GetAttribute(h, CHN_ATTR_IPC_DEVMOEL, answer);
        m->module_GetAttribute(h, MSG_IPC_DEVMAC, answer);
        mac = answer;
      }
      usleep(200);
    }
  });
  void *h = Connect(cam, &m);
  handle = h;
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(qxtest::WaitFor([] { return !Values(0, MSG_CONNECT_SUCCESS).empty(); }, milliseconds(30000)));
  stop = true;
  manager.join();
  EXPECT_FALSE(mac.empty()) << "the MAC the logon read";
  if (h) EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
}

// The host connects channels of two cameras from two threads at the same
// moment, again and again (a disconnected device's row is free for the
// next): each camera gets a row of its own, and every channel is bound to
// its own camera. Run under ThreadSanitizer too.
TEST(OnvifLogon, TwoCamerasConnectedAtOnceGetARowEach) {
  ClearEvents();
  FakeCamera a(LogonCameraConfig()), b(LogonCameraConfig(), "127.0.0.3");
  ASSERT_TRUE(a.ok() && b.ok());
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const char *hosts[2] = {"127.0.0.2", "127.0.0.3"};
    const int ports[2] = {a.port(), b.port()};
    void *h[2] = {nullptr, nullptr};
    std::atomic<int> ready{0};
    auto bind = [&](int i) {
      TNVSITEM it = CameraItem(hosts[i], ports[i], 0);
      ++ready;
      while (ready.load() < 2) {
      }
      h[i] = m->module_Connect(&it, Ip(1 + i));
    };
    std::thread ta(bind, 0), tb(bind, 1);
    ta.join();
    tb.join();
    ASSERT_TRUE(h[0] && h[1]);
    TNvsItemCtrl *rows[2];
    for (int i = 0; i < 2; ++i) {
      rows[i] = static_cast<TVChan *>(h[i])->m_ptItem;
      GuardHold hold(&rows[i]->m_tLock);
      EXPECT_STREQ(hosts[i], rows[i]->m_ptNvsItem->m_tNvsInfo.m_serIP) << "channel " << i << " bound to another camera";
    }
    EXPECT_NE(rows[0], rows[1]);
    EXPECT_EQ(m->module_DisConnect(h[0], Ip(1)), 0);
    EXPECT_EQ(m->module_DisConnect(h[1], Ip(2)), 0);
  }
}

namespace {

// The thread asleep waiting for `lock` (a futex wait on the mutex's word),
// by id; empty when none is.
std::string WaiterFor(Guard *lock) {
  for (const std::string &t : qxtest::ThreadIds())
    if (qxtest::FutexWord(std::stol(t)) == reinterpret_cast<uintptr_t>(&lock->mutex)) return t;
  return "";
}

}  // namespace

// A stream's event thread gets the camera's answer to its subscription while
// the stream's device is removed and the device's row is bound to another
// camera with other credentials (the test holds the stream's lock from the
// answer until both are done, as a slow moment of the thread would). The
// thread starts no further exchange for the reset stream: it ends the
// subscription the camera made, with the credentials it was made with, and
// ends; the first camera never gets the second camera's user name. By pull
// point and by Notify. Run under ThreadSanitizer too.
TEST(OnvifLogon, EventThreadOfARemovedStreamSignsNothingForTheNextCamera) {
  QX_TEST_ALONE();  // the Notify listener starts with the first Init
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here (the listener's port is fixed)";
  ASSERT_TRUE(qxtest::WriteFile(qxtest::WorkDir() + "/onvifnotify", ""));
  struct Case {
    const char *name, *op, *config;
  } cases[] = {
      {"pull point", "events_CreatePullPointSubscription", ""},
      {"notify", "events_Subscribe", ", \"fail\": {\"events_CreatePullPointSubscription\": 400}"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ClearEvents();
    const std::string hold = qxtest::WorkDir() + "/hold_subscription", events = qxtest::WorkDir() + "/events";
    mkdir(events.c_str(), 0700);
    ASSERT_TRUE(qxtest::WriteFile(hold, ""));
    qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
    ASSERT_TRUE(rtsp.ok());
    FakeCamera a(LogonCameraConfig("\"events\": {\"dir\": \"" + events + "\"}, \"delay\": {\"ops\": [\"" + k.op +
                                       "\"], \"seconds\": 600, \"while\": \"" + hold + "\", \"hold\": true}" +
                                       k.config,
                                   rtsp.port()));
    FakeCamera b(LogonCameraConfig("\"user\": \"bob\", \"password\": \"bobsecret\""), "127.0.0.3");
    ASSERT_TRUE(a.ok() && b.ok());
    NvsModule *m;
    void *main = Connect(a, &m);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0; }, milliseconds(30000)));
    ASSERT_EQ(0, m->module_SetMotionAlarmEnable(main, reinterpret_cast<void *>(1)));
    ASSERT_TRUE(qxtest::WaitFor([&] { return !a.Requests(k.op).empty(); }, milliseconds(30000)));

    TVChan *chan = static_cast<TVChan *>(main);
    TNvsItemCtrl *row = chan->m_ptItem;
    std::string thread;
    size_t before = 0;
    // The second camera is bound from a thread of its own, which the test
    // waits for without ordering anything: ThreadSanitizer sees only what
    // the plug-in orders.
    std::atomic<void *> other{nullptr};
    std::atomic<bool> bound{false};
    std::thread bind;
    {
      GuardHold stream(&chan->m_tLock);
      qxtest::RemoveFile(hold);
      ASSERT_TRUE(qxtest::WaitFor([&] { return !(thread = WaiterFor(&chan->m_tLock)).empty(); }, milliseconds(30000)))
          << "the event thread has the answer and waits for its stream";
      before = a.Requests().size();
      ASSERT_EQ(0, m->module_DisConnect(main, Ip(1)));
      bind = std::thread([&] {
        TNVSITEM it = CameraItem("127.0.0.3", b.port(), 0, "bobsecret");
        StrlCpy(it.m_strUserName, "bob", sizeof(it.m_strUserName));
        it.m_serChan = 1;
        other.store(m->module_Connect(&it, Ip(2)), std::memory_order_relaxed);
        bound.store(true, std::memory_order_relaxed);
      });
      EXPECT_TRUE(qxtest::WaitFor([&] { return bound.load(std::memory_order_relaxed); }, milliseconds(30000)));
    }
    EXPECT_TRUE(qxtest::WaitFor([&] { return !qxtest::FileExists("/proc/self/task/" + thread); }, milliseconds(30000)))
        << "the event thread ended";
    bind.join();
    ASSERT_NE(other.load(), nullptr);
    EXPECT_EQ(row, static_cast<TVChan *>(other.load())->m_ptItem) << "the second camera took the removed device's row";

    // The subscription made after the removal is ended, signed as it was
    // made; nothing else is asked of the camera after its removal.
    ASSERT_TRUE(qxtest::WaitFor([&] { return !a.Requests("subscription_Unsubscribe").empty(); }, milliseconds(30000)));
    const std::vector<std::string> all = a.Requests();
    for (const std::string &r : all) EXPECT_FALSE(BodyHas(r, ">bob<")) << FakeCamera::Field(r, "op");
    std::vector<std::string> after;
    for (size_t i = before; i < all.size(); ++i)
      after.push_back(FakeCamera::Field(all[i], "op") + " by " + FakeCamera::Field(all[i], "wsse_user"));
    EXPECT_EQ(std::vector<std::string>({"subscription_Unsubscribe by admin"}), after);
    EXPECT_EQ(m->module_DisConnect(other.load(), Ip(2)), 0);
  }
  EndPlugin();
}

// The run-time dump never waits, for a camera or a lock. A logon whose
// camera takes its time holds its device's row, a connect waiting for its
// camera's answer holds its stream, and another thread holds a streaming
// device's row and stream; a dump asked for meanwhile comes at once, with a
// line in its format for every stream of a logged-on device that streams or
// is connecting, the held ones included (a device still logging on has no
// lines yet).
TEST(OnvifLogon, DumpWaitsForNoCamera) {
  QX_TEST_ALONE();  // the exchanges' time limit is set before the plug-in starts
  ClearEvents();
  g_iSoapExchangeSeconds = 600;  // the held answers last until the test lets them go
  const std::string hold = qxtest::WorkDir() + "/hold_dump";
  auto held = [&hold](const char *ops) {
    return LogonCameraConfig(std::string("\"delay\": {\"ops\": [") + ops + "], \"seconds\": 600, \"while\": \"" + hold +
                             "\", \"hold\": true}");
  };
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log} 127.0.0.2");
  ASSERT_TRUE(rtsp.ok());
  FakeCamera streaming(LogonCameraConfig("", rtsp.port()));
  FakeCamera connecting(held("\"media_GetStreamUri\", \"media2_GetStreamUri\""), "127.0.0.3");
  FakeCamera logging(held("\"device_GetCapabilities\""), "127.0.0.4");
  ASSERT_TRUE(streaming.ok() && connecting.ok() && logging.ok());
  NvsModule *m;
  void *a = Connect(streaming, &m);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Frames(Ip(1)) > 0; }, milliseconds(30000)));

  ASSERT_TRUE(qxtest::WriteFile(hold, ""));
  TNVSITEM item = CameraItem("127.0.0.3", connecting.port(), 0);
  void *b = m->module_Connect(&item, Ip(2));
  item = CameraItem("127.0.0.4", logging.port(), 0);
  void *c = m->module_Connect(&item, Ip(3));
  ASSERT_TRUE(b && c);
  auto asked = [](const FakeCamera &cam, const char *op) { return !cam.Requests(op).empty(); };
  ASSERT_TRUE(qxtest::WaitFor(
      [&] {
        return (asked(connecting, "media_GetStreamUri") || asked(connecting, "media2_GetStreamUri")) &&
               asked(logging, "device_GetCapabilities");
      },
      milliseconds(30000)));

  // Another thread holds the streaming device's stream and row meanwhile.
  TVChan *streamA = static_cast<TVChan *>(a);
  std::atomic<bool> holding{false}, dumped{false};
  std::thread holder([&] {
    GuardHold stream(&streamA->m_tLock);
    GuardHold row(&streamA->m_ptItem->m_tLock);
    holding = true;
    qxtest::WaitFor([&] { return dumped.load(); }, milliseconds(60000));
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return holding.load(); }, milliseconds(30000)));
  std::string text;  // the dump's, written before `dumped`
  {
    Released dump(hold, [&] {
      char buf[8192];
      GetRtMsgDebugInfo(buf, sizeof(buf));
      text = buf;
      dumped = true;
    });
    EXPECT_TRUE(qxtest::WaitFor([&] { return dumped.load(); }, milliseconds(20000))) << "the dump waits";
    EXPECT_TRUE(qxtest::FileExists(hold)) << "the dump came while the answers were held";
  }
  dumped = true;
  holder.join();
  const std::string streamingLine = "\t127.0.0.2\t" + std::to_string(streaming.port()) + "\t0\t0\t2\t";
  const std::string connectingLine = "\t127.0.0.3\t" + std::to_string(connecting.port()) + "\t0\t0\t1\t-1\t-1\n";
  EXPECT_NE(text.find(streamingLine), std::string::npos) << text;
  EXPECT_NE(text.find(connectingLine), std::string::npos) << text;
  EXPECT_EQ(text.find("\t127.0.0.4\t"), std::string::npos) << "a device logging on has no lines\n" << text;
  EXPECT_EQ(text.find("busy"), std::string::npos) << text;
  // Head, columns, one line per stream in the line format, tail.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "------------------------------onvif info------------------------------");
  EXPECT_EQ(lines[1], "nvs\tip\t\tport\tchn\tstream\tstate\theart\tfifo");
  for (int i = 2; i < 4; ++i) {
    int row, port, chn, stream, state, heart, fifo, end = 0;
    char ip[40];
    EXPECT_EQ(8, sscanf(lines[i].c_str(), "%d\t%39[^\t]\t%d\t%d\t%d\t%d\t%d\t%d%n", &row, ip, &port, &chn, &stream,
                        &state, &heart, &fifo, &end))
        << lines[i];
    EXPECT_EQ(static_cast<size_t>(end), lines[i].size()) << lines[i];
  }
  EXPECT_EQ(lines[4], "----------------------------------------------------------------------");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(m->module_DisConnect(c, Ip(3)), 0);
  EXPECT_EQ(m->module_DisConnect(b, Ip(2)), 0);
  EXPECT_EQ(m->module_DisConnect(a, Ip(1)), 0);
  EndPlugin();
}

// The manager's UnInit while the search asks the devices it found for their
// maker, each of which takes its time to answer: the search stops asking, and
// once UnInit has returned no found device reaches the search callback. The
// search runs in a network namespace of the test's own, where it finds no
// interface to probe on and goes straight to the devices already listed.
TEST(OnvifSearch, NoFoundDeviceAfterUnInit) {
  QX_TEST_ALONE();  // the network namespace is the process's from here on
  if (!qxtest::OwnLoopback()) GTEST_SKIP() << "no network namespace here";
  FakeCamera cam("\"auth\": \"none\", \"vars\": {\"MAKER\": \"FakeCam\"}, "
                 "\"delay\": {\"ops\": [\"device_GetDeviceInformation\"], \"seconds\": 2}");
  ASSERT_TRUE(cam.ok());
  // Listed, their maker not yet asked: more than UnInit waits for.
  if (!g_tNvsLookList) g_tNvsLookList = adt_dlist_create(sizeof(NvsLookInfo));
  ASSERT_NE(g_tNvsLookList, nullptr);
  for (int i = 0; i < 20; ++i) {
    NvsLookInfo e{};
    StrlCpy(e.m_cIp, "127.0.0.2", sizeof(e.m_cIp));
    e.m_iPort = cam.port();
    snprintf(e.m_cUUID, sizeof(e.m_cUUID), "slow-device-%d", i);
    adt_dlist_lock(g_tNvsLookList);
    adt_dlist_add(g_tNvsLookList, nullptr, &e);
    adt_dlist_unlock(g_tNvsLookList);
  }
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(0, m->module_SerchNvs(0));
  ASSERT_TRUE(qxtest::WaitFor([&] { return g_found.load() >= 1; }, milliseconds(30000)))
      << "the first device's maker";
  m->module_Uninit();
  g_searchStopped = true;
  // A search loop left running would go on to the next device.
  EXPECT_TRUE(qxtest::WaitFor([] { return g_foundAfterStop.load() > 0 || OnvifSearchLoopsRunning() == 0; },
                              milliseconds(60000)));
  EXPECT_EQ(g_foundAfterStop.load(), 0);
  EXPECT_LT(cam.Requests("device_GetDeviceInformation").size(), 20u) << "the search stopped asking";
}
