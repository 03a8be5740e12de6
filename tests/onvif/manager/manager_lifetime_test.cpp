// Reports of the ONVIF plug-in's threads racing the host's DestroyChannel,
// through the real manager. The intake watch sits between the plug-in and
// the manager: it holds the report of each case, once it names the record
// to be removed, until DestroyChannel (on a thread of its own) has called
// DisConnect for that record, then passes it on. DisConnect returns only
// once the report is out, no report or frame names the record after
// DisConnect returned, and nothing touches the freed record (run under
// AddressSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "feedbay_internal.h"
#include "manager_support.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qx_watchdog.h"
#include "qxhost_datacenter.h"

namespace mgrtest {
namespace {

using std::chrono::milliseconds;

// DestroyChannel on a thread of its own, started from inside a held report
// or by the test.
class Destroyer {
 public:
  ~Destroyer() { Join(); }
  void Start(TIpChan *c) {
    std::lock_guard<std::mutex> g(lock_);
    if (!thread_.joinable())
      thread_ = std::thread([this, c] {
        tid_ = qxtest::ThisThread();
        rc_ = DestroyChannel(c);
        ended_ = true;
      });
  }
  void Join() {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(lock_);
      t.swap(thread_);
    }
    if (t.joinable()) t.join();
  }
  int rc() const { return rc_.load(); }
  // Asleep (waiting for a lock or a condition), or returned.
  bool WaitsOrEnded() const { return ended_.load() || (tid_.load() != 0 && qxtest::FutexWord(tid_.load()) != 0); }

 private:
  std::mutex lock_;  // started on a plug-in's thread, joined on the test's
  std::thread thread_;
  std::atomic<int> rc_{1};
  std::atomic<long> tid_{0};
  std::atomic<bool> ended_{false};
};

int StreamState(TIpChan *c, int stream) {
  int32_t v = 0;
  return Cmd(c, stream * MSG_STREAM2_OFFSET + IPCHAN_CMD_STREAM_STATE, &v) == 0 ? v : 0;
}

class OnvifManagerLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rtsp_.ok() && talk_.ok());
    std::string why;
    ASSERT_TRUE(WatchIntake(&why)) << why;
    ASSERT_TRUE(StartManager(&why)) << why;
    started_ = true;
  }
  void TearDown() override {
    SetInside(nullptr);
    if (started_) StopManager();
  }

  qxtest::PeerScript rtsp_{"rtsp_script_peer.py", "stream", "{log}"};
  qxtest::PeerScript talk_{"rtsp_talk_peer.py", "ok", "{log}"};  // a stream with an audio back-channel
  bool started_ = false;
};

// What a case has made: its camera, the channel to remove and the others.
struct Scene {
  Camera *cam = nullptr;
  TIpChan *chan = nullptr;
  std::vector<TIpChan *> others;  // removed after the case
  void *talkCentre = nullptr;
  std::thread helper;  // a call of the host's own thread that makes the report
};

TEST_F(OnvifManagerLifetime, NoReportNamesARecordOnceItsDisconnectReturned) {
  qxtest::Watchdog dog;
  struct Case {
    const char *name;
    bool junk;       // a camera that answers every request with junk: its logon fails
    bool talkPeer;   // its stream is the peer with the audio back-channel
    bool sub;        // the channel's second stream too
    bool onSub;      // the report held names the second stream's record
    int kind, id;    // the report held
    // Whether DisConnect begins while the report is held: not when the
    // report comes from inside a slot call, which the removal waits for
    // before it calls DisConnect (the report is then held a moment only).
    bool overlaps;
    std::function<void(Scene &)> trigger;  // makes the report come
  } cases[] = {
      {"the refresh job's encoder record", false, false, true, false, NVS_EVENT_PARAM, CHN_ATTR_CHN_REFRESH,
       true, [](Scene &s) { EXPECT_EQ(0, Cmd(s.chan, IPCHAN_CMD_STREAM_REFRESH, nullptr)); }},
      // A second channel bound to the camera's main stream: the stream's full
      // report again, with the second stream's capabilities.
      {"the second stream's capabilities in the main stream's full report", false, false, true, true,
       NVS_EVENT_PARAM, CHN_ATTR_FUNC_ABILITY, true,
       [](Scene &s) {
         TIpChanPara p = CameraChannel(TIPCHAN_HEAD(s.chan)->m_iChanNo + 1, s.cam->port());
         TIpChan *more = OpenChannel(p);
         ASSERT_NE(more, nullptr);
         s.others.push_back(more);
       }},
      {"the device's logon failure, to every stream of the device", true, false, true, true, NVS_EVENT_CONNECT,
       MSG_LOGON_FAILED, true, [](Scene &) {}},
      // Ended by the host's thread: the end is reported from inside the
      // talk's slot call. (A talk that the removal ends is never reported:
      // the channel is unbound first.)
      {"a talk's end", false, true, false, false, NVS_EVENT_TALK, MSG_TALK_CLOSED, false,
       [](Scene &s) { s.helper = std::thread([&s] { Cmd(s.chan, IPCHAN_CMD_TALK_STOP, nullptr); }); }},
  };
  int number = 1;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Camera cam(StreamUri(k.talkPeer ? talk_.port() : rtsp_.port()), {}, k.junk ? "\"junk\": \"random\"" : "");
    ASSERT_TRUE(cam.ok());
    TIpChanPara p = CameraChannel(number, cam.port());
    number += 2;
    Scene s;
    s.cam = &cam;
    s.chan = OpenChannel(p);
    ASSERT_NE(s.chan, nullptr);
    const auto connected = [&](int stream) {
      return dog.Await("stream " + std::to_string(stream) + " connecting",
                       [&] { return StreamState(s.chan, stream) == 1; });
    };
    if (!k.junk) ASSERT_TRUE(connected(0));
    if (k.sub) {
      EXPECT_EQ(0, Cmd(s.chan, MSG_STREAM2_OFFSET + IPCHAN_CMD_START, nullptr));
      if (!k.junk) ASSERT_TRUE(connected(1));
    }
    if (k.talkPeer) {
      s.talkCentre = datacenter_Create(900);
      ASSERT_EQ(0, Cmd(s.chan, IPCHAN_CMD_TALK_START, &s.talkCentre));
      ASSERT_TRUE(qxtest::WaitFor([&] { return Reports(s.chan, NVS_EVENT_TALK, MSG_TALK_CONNECTED) > 0; },
                                  milliseconds(20000)));
    }
    TIpChan *target = k.onSub ? s.chan->m_pSIpChan.load() : s.chan;
    ASSERT_NE(target, nullptr);
    const int begun = DisconnectsBegun(target);

    Destroyer destroy;
    std::atomic<bool> held{false}, claimed{false}, overlapped{false};
    SetInside([&](const Call &c, TIpChan *named) {
      if (c.frame || c.kind != k.kind || c.id != k.id || named != target || claimed.exchange(true)) return;
      destroy.Start(s.chan);
      held = true;
      // The report stays in flight until the removal has called DisConnect
      // for the record, and waits inside it.
      overlapped = qxtest::WaitFor([&] { return DisconnectsBegun(target) > begun; },
                                   k.overlaps ? milliseconds(qxtest::kAwait) : milliseconds(200));
      if (overlapped) qxtest::WaitFor([&] { return destroy.WaitsOrEnded(); }, qxtest::kAwait);
    });
    k.trigger(s);
    EXPECT_TRUE(dog.Await("the report to hold", [&] { return held.load(); }));
    {
      qxtest::Watched w(dog, "the removal");
      destroy.Join();
      if (s.helper.joinable()) s.helper.join();
    }
    SetInside(nullptr);
    EXPECT_EQ(0, destroy.rc());
    if (k.overlaps) EXPECT_TRUE(overlapped.load()) << "DisConnect had not begun while the report was held";
    EXPECT_GE(DisconnectsEnded(target), 1);
    for (TIpChan *c : s.others) EXPECT_EQ(0, DestroyChannel(c));
    if (s.talkCentre != nullptr) datacenter_Destroy(s.talkCentre);
    const std::vector<std::string> late = LateCalls();
    std::string lines;
    for (const std::string &l : late) lines += l + "\n";
    EXPECT_TRUE(late.empty()) << lines;
  }
}

}  // namespace
}  // namespace mgrtest
