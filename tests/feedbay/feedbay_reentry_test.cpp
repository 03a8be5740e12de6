// A host that calls back into the manager from inside every callback it
// gets (reentry_host.h), over the fake plug-in: two channels connected, a
// display bound to each so that its preview worker serves it, the timer
// running, and the plug-in's own threads reporting and delivering frames
// all the while. Every call returns, and answers as it does outside a
// callback.
#include <chrono>
#include <future>
#include <memory>

#include "feedbay_fixture.h"
#include "reentry_helpers.h"
#include "reentry_host.h"

namespace fbtest {
namespace {

constexpr int kTimes = 3;  // calls back per callback kind, on each channel

// The callbacks that come with the fake plug-in.
const std::vector<int> kKinds = {
    IPCHAN_CONNECTED,
    IPCHAN_DISCONNECTED,
    IPCHAN_MESSAGE,
    HostKind(FEEDBAY_CB_CONFIGURED),
    HostKind(FEEDBAY_CB_WORKER_ALIVE),
    HostKind(FEEDBAY_CB_EVENT_MSG),
    HostKind(FEEDBAY_CB_NO_VIDEO),
    HostKind(FEEDBAY_CB_KEEPALIVE),
    HostKind(FEEDBAY_CB_PACKAGE),
    HostKind(FEEDBAY_CB_TIMER_GATE),
};

class ManagerReentry : public Intake {
 protected:
  void SetUp() override {
    Intake::SetUp();
    inner_PreviewHold(0);
    inner_SetUptimeSource(FastUptime);
    Start("libqxravlon.so*libfakecam.so*");
    cam_ = Fake("libfakecam.so");
    ASSERT_NE(cam_, nullptr);
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->stormRounds = 10;  // a main-stream connection then ends lost for good
    cam_->stormPackFailed = true;
    cam_->stormRoundUs = 2000;
    cam_->modelWork = true;
  }

  void TearDown() override {
    EndRun(host_, [this] { Intake::TearDown(); });
    inner_SetUptimeSource(nullptr);
  }

  // Two channels of the camera plug-in with a display each, armed, then
  // switched on: their connections, and with them the plug-in's threads,
  // start once the host's callbacks are in.
  void Channels(ReentryOptions options) {
    options.connection = Connection;
    host_ = std::make_unique<ReentryHost>(std::move(options));
    for (int no : {1, 2}) {
      TIpChanPara p = Para(no, 1, "192.168.1.20", 0);
      std::snprintf(p.m_strSubStream, sizeof p.m_strSubStream, "192.168.1.%d", 40 + no);
      TIpChan *c = CreateChannel(&p);
      ASSERT_NE(c, nullptr);
      chans_.push_back(c);
    }
    host_->Arm(chans_[0], chans_[1], chans_[0]->m_iSlot, chans_[1]->m_iSlot);
    for (TIpChan *c : chans_) {
      TIpChanInfor on;
      std::memset(&on, 0, sizeof on);
      on.m_iEnable = 1;
      on.m_iServerType = 1;
      std::snprintf(on.m_strIp, sizeof on.m_strIp, "192.168.1.%d", 20 + TIPCHAN_HEAD(c)->m_iChanNo);
      on.m_iPort = 80;
      std::snprintf(on.m_strVdecPsw, sizeof on.m_strVdecPsw, "key");
      ASSERT_TRUE(host_->ShowAndSwitchOn(c, on));
    }
  }

  // The host's own thread meanwhile: the channel information set as it is
  // (the configured callback), and a stream started where the plug-in's
  // connection ended; with `restarts`, now and then the information changed
  // (a disconnect the host asked for).
  void Tick() {
    ++ticks_;
    for (TIpChan *c : chans_) host_->Refresh(c, restarts_ && ticks_ % 10 == 0);
  }

  void Run() {
    host_->Baseline([this] { Tick(); });
    host_->Drive(kKinds, kTimes, [this] { Tick(); });
    host_->Disarm();
    EXPECT_TRUE(host_->Mismatches().empty()) << host_->Report();
  }

  FakeState *cam_ = nullptr;
  bool restarts_ = false;
  int ticks_ = 0;
  std::vector<TIpChan *> chans_;
  std::unique_ptr<ReentryHost> host_;
};

// Getters, setters and commands from inside every callback, on the channel
// the callback is about and on the other one.
TEST_F(ManagerReentry, EveryCallbackCallsBackAndGetsTheAnswersOfOutside) {
  Channels(ReentryOptions{});
  Run();
}

// The same while the connections change: now and then, from inside a
// callback, the channel information set as it is and changed and a stream
// stopped and started, and from the host's own thread the information
// changed. None of them hangs; the other calls answer as outside.
TEST_F(ManagerReentry, ConnectionChangesFromInsideCallbacks) {
  ReentryOptions o;
  o.connectionChanges = true;
  restarts_ = true;
  Channels(std::move(o));
  Run();
}

[[gnu::noinline]] void HangHere() {
  std::promise<void> never;
  never.get_future().wait();
}

// What a hang ends in: the process is aborted at once, naming the call
// that hung, with every thread's stack (gdb's, which names the functions,
// where gdb is installed).
TEST(ReentryWatchdog, AHungCallEndsTheProcessWithItsNameAndEveryStack) {
  std::string expected = "a call has not returned.*thread [0-9]+: \"a call that never returns\"";
  if (!qxtest::Run("command -v gdb").empty()) expected += ".*HangHere";
  EXPECT_DEATH(
      {
        qxtest::Watchdog dog(std::chrono::milliseconds(300));
        qxtest::Watched call(dog, "a call that never returns");
        HangHere();
      },
      expected);
}

}  // namespace
}  // namespace fbtest
