// A host that calls back into the manager from inside every callback it
// gets (tests/feedbay/reentry_host.h), over the real ONVIF plug-in: two
// channels of two fake cameras, a display bound to each so that the preview
// workers serve them, the timer running and the plug-in's threads reporting
// and delivering frames all the while. Meanwhile one camera holds the answer
// to a setting sent from the test's own thread, and during that hold a
// preview worker asks that stream for a key frame and the timer restarts
// the stream for want of data. Every call returns, and answers as it does
// outside a callback; a call that hangs, or callbacks that stop coming, end
// the process through the host's watchdog with every thread's stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "feedbay_internal.h"
#include "manager_support.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qxhost_display.h"
#include "reentry_host.h"

namespace mgrtest {
namespace {

using std::chrono::milliseconds;

const char kSetEncoder[] = "media_SetVideoEncoderConfiguration";
const char kKeyFrame[] = "media_SetSynchronizationPoint";

// The callbacks the ONVIF plug-in's channels bring (the event message, 8,
// comes of no report of this plug-in).
const std::vector<int> kKinds = {
    IPCHAN_CONNECTED,
    IPCHAN_DISCONNECTED,
    IPCHAN_MESSAGE,
    fbtest::HostKind(FEEDBAY_CB_CONFIGURED),
    fbtest::HostKind(FEEDBAY_CB_WORKER_ALIVE),
    fbtest::HostKind(FEEDBAY_CB_NO_VIDEO),
    fbtest::HostKind(FEEDBAY_CB_KEEPALIVE),
    fbtest::HostKind(FEEDBAY_CB_PACKAGE),
    fbtest::HostKind(FEEDBAY_CB_TIMER_GATE),
};
constexpr int kTimes = 2;  // calls back per callback kind, on each channel

class OnvifManagerReentry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rtsp_.ok());
    held_ = std::make_unique<Camera>(StreamUri(rtsp_.port()), std::vector<std::string>{kSetEncoder});
    other_ = std::make_unique<Camera>(StreamUri(rtsp_.port()));
    ASSERT_TRUE(held_->ok() && other_->ok());
    CountFrames();
    std::string why;
    ASSERT_TRUE(StartManager(&why)) << why;
    started_ = true;
  }

  void TearDown() override {
    EndRun(host_, [this] { Stop(); });
  }

  void Stop() {
    if (started_) StopManager();
    started_ = false;
  }

  // Channels 1 and 2 of the two cameras, a display bound to each, armed
  // before they connect.
  void Channels(fbtest::ReentryOptions options) {
    options.connection = Connection;
    // The changed information names the camera's own address as a proxy:
    // another connection to the same camera, which takes it.
    options.changedInfo = [](const TIpChanInfor &now) {
      TIpChanInfor changed = now;
      std::strcpy(changed.m_strProxy, now.m_strProxy[0] ? "" : "127.0.0.2");
      return changed;
    };
    host_ = std::make_unique<fbtest::ReentryHost>(std::move(options));
    int no = 1;
    for (Camera *cam : {held_.get(), other_.get()}) {
      TIpChanPara p = CameraChannel(no++, cam->port());
      p.m_tInfor.m_iEnable = 0;  // switched on once armed
      TIpChan *c = CreateChannel(&p);
      ASSERT_NE(c, nullptr);
      chans_.push_back(c);
    }
    host_->Arm(chans_[0], chans_[1], chans_[0]->m_iSlot, chans_[1]->m_iSlot);
    for (size_t i = 0; i < chans_.size(); ++i) {
      const int port = i == 0 ? held_->port() : other_->port();
      ASSERT_TRUE(host_->ShowAndSwitchOn(chans_[i], CameraChannel(0, port).m_tInfor));
    }
  }

  static int Bind(TIpChan *c, TVo *vo) {
    TVoBindRequest bind{vo, nullptr};
    return Cmd(c, IPCHAN_CMD_BIND, &bind);
  }

  // The host's own thread meanwhile: the channel information set as it is
  // (the configured callback), now and then changed, and the streams
  // started where they ended.
  void Tick() {
    ++ticks_;
    for (TIpChan *c : chans_) {
      // The held stream's restart waits for the held setting with its
      // connection lock held: the host's thread leaves it alone meanwhile.
      if (c == chans_[0] && holding_.load()) continue;
      // Now and then the information of a connected channel changed: a
      // disconnect the host asked for, and a new connection (one that is
      // let connect before the next, also on a slow machine).
      host_->Refresh(c, ticks_ % 100 == (c == chans_[0] ? 0 : 50) && Connection(c) != 0);
    }
  }

  // Waits for `done` under the watchdog: a look that hangs ends the
  // process, a condition that has not come within qxtest::kAwait fails.
  void Await(const std::string &what, const std::function<bool()> &done) {
    ASSERT_TRUE(host_->Await(what, done)) << what;
  }

  qxtest::PeerScript rtsp_{"rtsp_script_peer.py", "stream", "{log}"};
  std::unique_ptr<Camera> held_, other_;
  bool started_ = false;
  std::vector<TIpChan *> chans_;
  std::unique_ptr<fbtest::ReentryHost> host_;
  std::atomic<bool> holding_{false};
  int ticks_ = 0;
};

// Getters, setters and commands from inside every callback, on the channel
// the callback is about and on the other one, now and then the channel
// information changed and the streams stopped and started from inside too.
// Midway the first camera holds the answer to a bit-rate setting of the
// test's thread for at least 5 s; during the hold its display is bound
// again, so that its preview worker asks for a key frame, and the no-data
// limit is lowered, so that the timer restarts its stream (the restart
// waits for the setting in flight). Slots called back on the held stream
// meanwhile wait for the answer, then answer as outside.
TEST_F(OnvifManagerReentry, EveryCallbackCallsBackWhileACameraHoldsASettingsAnswer) {
  fbtest::ReentryOptions o;
  o.connectionChanges = true;
  o.changeGap = milliseconds(3000);  // each change may be a new logon
  // A PTZ stop's answer depends on how long ago the last PTZ request went
  // out, not on where it is made from. The frame rate and the video size
  // are each three camera exchanges under the stream's lock: made from
  // inside every frame they keep that lock busy, and on a loaded machine a
  // stream that lost its connection waits that long to connect again.
  o.skip = {"command PTZ", "setter 0x2 frame rate", "setter 0 video size"};
  Channels(std::move(o));
  TIpChan *a = chans_[0];
  host_->Baseline([this] { Tick(); });

  // The held setting, sent from a thread of the test's own. The callbacks
  // call back on the other channel only meanwhile: the manager's threads,
  // which the test waits for, would wait for the answer in them (the calls
  // back on the held stream are made before and after).
  host_->Quiet(a, true);
  holding_ = true;
  const long long holdStart = NowMs();
  HeldSetting setting(*held_, a, kSetEncoder);
  Await("the held setting's request at the camera", [&] { return setting.Sent(); });

  // The preview worker binds the display again and asks for a key frame.
  const size_t keys = held_->Requests(kKeyFrame);
  host_->Watch("unbinding the held channel's display", [&] { Cmd(a, IPCHAN_CMD_UNBIND, host_->Display(0)); });
  Await("the worker letting the held channel's decoder go", [&] { return Cmd(a, IPCHAN_CMD_VDEC_GONE, nullptr) == 0; });
  host_->Watch("binding the held channel's display again", [&] { EXPECT_EQ(Bind(a, host_->Display(0)), 0); });
  Await("the key frame the worker asked for, at the camera", [&] { return held_->Requests(kKeyFrame) > keys; });

  // The timer's no-data restart of the held stream.
  const int vlost = __atomic_load_n(&g_iVLostCnt, __ATOMIC_RELAXED);
  const int limit = 2;
  const int lower = vlost - (inner_NoDataLimit() - limit);
  host_->Watch("lowering the no-data limit", [&] { Set(a, CHN_ATTR_VLOST_INTERVAL, V(lower)); });
  Await("the timer's no-data restart of the held stream",
        [&] { return __atomic_load_n(&g_iNoData[a->m_iSlot][0], __ATOMIC_RELAXED) >= limit; });
  EXPECT_EQ(-7, setting.answer()) << "the setting's answer is still held";
  host_->Watch("raising the no-data limit again", [&] { Set(a, CHN_ATTR_VLOST_INTERVAL, V(vlost)); });

  // At least 5 s of hold, then the answer.
  while (NowMs() - holdStart < 5000) {
    host_->Watch("the test's tick", [this] { Tick(); });
    std::this_thread::sleep_for(milliseconds(50));
  }
  host_->Watch("the held setting", [&] { setting.Join(); });
  EXPECT_NE(-1, setting.answer());
  holding_ = false;
  host_->Quiet(a, false);

  host_->Drive(kKinds, kTimes, [this] { Tick(); });
  host_->Disarm();
  EXPECT_TRUE(host_->Mismatches().empty()) << host_->Report();
  std::printf("%s", host_->Report().c_str());
}

}  // namespace
}  // namespace mgrtest
