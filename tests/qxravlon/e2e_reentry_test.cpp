// A host that calls back into the manager from inside every callback it
// gets (tests/feedbay/reentry_host.h), over the private-protocol plug-in
// loaded by the real manager from "./module.txt" and the device simulator
// on 127.0.0.2: two channels of one device streaming, a display bound to
// each so that its preview worker serves it, the plug-in's receive worker,
// state and heartbeat threads reporting and handing frames on all the
// while. Every call returns and answers as it does outside a callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "feedbay.h"
#include "feedbay_internal.h"
#include "qx_test.h"
#include "qxmem.h"
#include "qxr_device_sim.h"
#include "reentry_helpers.h"
#include "reentry_host.h"

extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

using fbtest::Connection;
using fbtest::FastUptime;
using fbtest::HostKind;
using fbtest::ReentryHost;
using fbtest::ReentryOptions;
using qxrtest::DeviceSim;

constexpr int kTimes = 3;  // calls back per callback kind, on each channel

// The callbacks the private plug-in's channels bring: the channel callback
// (connected, reports), the configured notice, no video, a worker's alive
// and keep-alive notices, the frames and the timer's gate. The event
// message (8) comes only of a package the hub cannot give: counted, not
// waited for.
const std::vector<int> kKinds = {
    IPCHAN_CONNECTED,
    IPCHAN_MESSAGE,
    HostKind(FEEDBAY_CB_CONFIGURED),
    HostKind(FEEDBAY_CB_WORKER_ALIVE),
    HostKind(FEEDBAY_CB_NO_VIDEO),
    HostKind(FEEDBAY_CB_KEEPALIVE),
    HostKind(FEEDBAY_CB_PACKAGE),
    HostKind(FEEDBAY_CB_TIMER_GATE),
};

int Cmd(TIpChan *c, int id, void *arg) { return TIPCHAN_HEAD(c)->m_pDoCmd(id, arg, c); }

fbtest::Answer Word(int ret) {
  fbtest::Answer a;
  a.ret = ret;
  return a;
}

// Rows of the host's table whose answers read otherwise over this plug-in,
// in place of the host's own (left out by name). While a channel's
// connection changes, the plug-in's slots answer what they answer without
// a session: -2 for a device without its command connection or a stream
// without its data connection, -3 for a channel neither connected nor
// connecting, -4 for a device not logged on.
const std::vector<int> kPluginOffline = {-1, -2, -3, -4};
constexpr int kSendFailed = -5;  // a send that finds no room, or a closing connection

struct OwnRow {
  const char *replaces;
  const char *why;
  std::function<fbtest::Answer(TIpChan *)> call;
  std::vector<int> offline;
  bool orSendFailed;  // a full send queue, also while connected
};

std::vector<OwnRow> OwnRows() {
  return {
      // The plug-in keeps no model text of its devices: the text it
      // answers, empty, is still the one of outside.
      {"getter 0x1087 model text", "as outside, empty",
       [](TIpChan *c) {
         char text[4096] = {};
         fbtest::Answer a;
         a.ret = TIPCHAN_HEAD(c)->m_pGetAttribute(CHN_ATTR_IPC_DEVMOEL, text, c);
         a.out.assign(text, text + strnlen(text, sizeof text - 1));
         return a;
       },
       kPluginOffline, false},
      // The header goes out on the stream's data connection: sent from
      // inside every callback, faster than the device reads, the
      // connection's send queue can be full (the send fails; no lock is
      // waited for).
      {"command picture header", "or a full send queue",
       [](TIpChan *c) {
         std::vector<unsigned char> buf(4096, 0);
         return Word(Cmd(c, IPCHAN_CMD_PIC_HEADER, buf.data()));
       },
       kPluginOffline, true},
      {"command key frame", "the plug-in's answers without a session",
       [](TIpChan *c) { return Word(Cmd(c, IPCHAN_CMD_KEY_FRAME, nullptr)); }, kPluginOffline, false},
      {"command PTZ", "the plug-in's answers without a session",
       [](TIpChan *c) {
         int32_t com = 1;
         unsigned char data[64] = {};
         FeedbayPtzCmd p{&com, 0, 0, 0, data};
         return Word(Cmd(c, IPCHAN_CMD_PTZ, &p));
       },
       kPluginOffline, false},
      {"setter 0 video size", "the plug-in's answers without a session",
       [](TIpChan *c) {
         std::vector<unsigned char> rec(408, 0);
         const int32_t code = 9;  // 1280 x 720
         std::memcpy(rec.data() + 4, &code, sizeof code);
         return Word(TIPCHAN_HEAD(c)->m_pSetAttribute(CHN_ATTR_VIDEO_SIZE, rec.data(), c));
       },
       kPluginOffline, false},
  };
}

void AddOwnRows(ReentryHost &host) {
  for (const OwnRow &r : OwnRows()) {
    fbtest::Rule rule;
    rule.whileConnected = true;
    rule.offline = r.offline;
    if (r.orSendFailed) {
      // Sent or not, whatever became of the connection meanwhile.
      rule.offline.push_back(kSendFailed);
      rule.offline.push_back(0);
      rule.check = fbtest::Check::kCustom;
      rule.custom = [](const fbtest::Answer &got, const std::vector<fbtest::Answer> &base) -> std::string {
        // Sent or not, as outside (whose send may have found the queue
        // full too).
        if (got.ret == kSendFailed || got.ret == 0) return "";
        for (const fbtest::Answer &b : base)
          if (b == got) return "";
        return "not the answer outside a callback";
      };
    }
    host.Add(fbtest::ReentryCall{std::string(r.replaces) + " (" + r.why + ")", r.call, rule, false});
  }
}

class PrivateReentry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the plug-in opens a raw packet socket: needs root";
    inner_PreviewHold(0);
    inner_SetUptimeSource(FastUptime);
    ASSERT_TRUE(qxtest::WriteFile("module.txt", std::string(QXR_PLUGIN) + "*"));
    TIpChanInitPara cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.m_iMaxBitRate = 0x7fffffff;
    ASSERT_EQ(0, Init(&cfg));
    started_ = true;
    ASSERT_NE(nullptr, gIpChanMan.m_pModule[0]);
    // Two channels of one device, its video made up by the simulator;
    // settings stay unanswered, so that the settings the host makes from
    // inside the callbacks beget no reports of their own.
    sim_ = std::make_unique<DeviceSim>("--channels 2 --heartbeat 0.3 --synthetic 400 --fps 25");
    ASSERT_TRUE(sim_->ok());
    ASSERT_EQ("ok", sim_->Control("silence-sets on"));
  }

  void TearDown() override {
    EndRun(host_, [this] { Stop(); });
    inner_SetUptimeSource(nullptr);
  }

  void Stop() {
    for (TIpChan *c : chans_) DestroyChannel(c);
    chans_.clear();
    if (started_) UnInit();
    started_ = false;
  }

  // The private plug-in's channel information: the device on the
  // simulator, main stream, or (the changed one) its second stream, which
  // the simulator serves as well.
  TIpChanInfor Info(int enable) const {
    TIpChanInfor i;
    std::memset(&i, 0, sizeof i);
    i.m_iEnable = enable;
    i.m_iServerType = 0;
    i.m_iStream = 0;
    i.m_iPort = sim_->devicePort();
    std::strcpy(i.m_strIp, "127.0.0.2");
    std::strcpy(i.m_strUserName, "admin");
    std::strcpy(i.m_strUserPsw, "admin");
    return i;
  }

  // Two channels of the device with a display each, armed, then switched
  // on: their connections, and with them the plug-in's threads, start once
  // the host's callbacks are in.
  void Channels(ReentryOptions options) {
    options.connection = Connection;
    // A third-stream start on these channels starts the device's third
    // stream (the row is for channels that have none).
    options.skip.push_back("command third-stream start (server type read)");
    for (const OwnRow &r : OwnRows()) options.skip.push_back(r.replaces);
    options.changedInfo = [](const TIpChanInfor &now) {
      TIpChanInfor other = now;
      other.m_iStream = now.m_iStream == 0 ? 1 : 0;
      return other;
    };
    host_ = std::make_unique<ReentryHost>(std::move(options));
    AddOwnRows(*host_);
    for (int no : {1, 2}) {
      TIpChanPara p;
      std::memset(&p, 0, sizeof p);
      p.m_iChanNo = no;
      p.m_iDevChannel = no - 1;
      p.m_tInfor = Info(0);
      TIpChan *c = CreateChannel(&p);
      ASSERT_NE(c, nullptr);
      chans_.push_back(c);
    }
    host_->Arm(chans_[0], chans_[1], chans_[0]->m_iSlot, chans_[1]->m_iSlot);
    for (TIpChan *c : chans_) ASSERT_TRUE(host_->ShowAndSwitchOn(c, Info(1)));
  }

  // The host's own thread meanwhile: the channel information set as it is
  // (the configured callback) and a stream started where its connection
  // ended; now and then the device closes its data connections (the
  // channels lose their video and get it back), and with `restarts_` the
  // information is changed (a disconnect the host asked for).
  void Tick() {
    ++ticks_;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastClose_ >= kCloseEvery) {
      lastClose_ = now;
      sim_->Control("close data");
    }
    for (TIpChan *c : chans_) host_->Refresh(c, restarts_ && ticks_ % 10 == 0);
  }

  void Run(std::vector<int> kinds) {
    host_->Baseline([this] { Tick(); });
    host_->Drive(kinds, kTimes, [this] { Tick(); });
    host_->Disarm();
    EXPECT_TRUE(host_->Mismatches().empty()) << host_->Report();
  }

  // How often the device closes its data connections (by the clock: a
  // tick takes long where the host's callbacks run slowly).
  static constexpr std::chrono::milliseconds kCloseEvery{400};
  std::chrono::steady_clock::time_point lastClose_ = std::chrono::steady_clock::now();
  bool started_ = false;
  bool restarts_ = false;
  int ticks_ = 0;
  std::unique_ptr<DeviceSim> sim_;
  std::vector<TIpChan *> chans_;
  std::unique_ptr<ReentryHost> host_;
};

// Getters, setters and commands from inside every callback, on the channel
// the callback is about and on the other one.
TEST_F(PrivateReentry, EveryCallbackCallsBackAndGetsTheAnswersOfOutside) {
  Channels(ReentryOptions{});
  Run(kKinds);
}

// The same while the connections change: now and then, from inside a
// callback, the channel information set as it is and changed and a stream
// stopped and started, and from the host's own thread the information
// changed. None of them hangs; the other calls answer as outside.
TEST_F(PrivateReentry, ConnectionChangesFromInsideCallbacks) {
  ReentryOptions o;
  o.connectionChanges = true;
  restarts_ = true;
  Channels(std::move(o));
  std::vector<int> kinds = kKinds;
  kinds.push_back(IPCHAN_DISCONNECTED);
  Run(kinds);
}

}  // namespace
