// The host code the plug-in calls besides the manager's callbacks: the gate
// hook of command 0xf00f7 (before a full report, with its channel, and
// before the command frames of a device, with none), a playback session's
// data and message callbacks and a record query's entries and end
// callbacks. From inside each, the host calls slots of the same device: on
// the calling thread, and on another thread it waits for. Every call
// returns and answers as it does outside; a hang ends the process with
// every thread's stack. Against the device simulator with the plug-in's
// threads running (Init once per test process; each test is a process of
// its own under CTest).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/qxr_devcmd.h"
#include "cmd/qxr_settings.h"
#include "qx_test.h"
#include "qx_watchdog.h"
#include "qxr_test_util.h"
#include "qxravlon_devcmd.h"

using namespace qxrtest;
using std::chrono::milliseconds;

namespace {

// The host code the plug-in calls, by kind.
enum Kind { kReportGate, kReceiveGate, kVodData, kVodClosed, kQueryEntries, kQueryEnd, kKinds };
const char *const kNames[kKinds] = {"the gate hook before a full report", "the gate hook before command frames",
                                    "the playback data callback",         "the playback message callback",
                                    "the record-query entries callback",  "the record-query end callback"};
constexpr int kTimes = 2;  // probes per kind

class HostCalls : public ::testing::Test {
 protected:
  static HostCalls *self_;

  static int OnEvent(TIpChan **chans, int count, int kind, int code, void *) {
    if (self_) self_->Reported(chans, count, kind == NVS_EVENT_BRACKET && code == 0);
    return 0;
  }
  static int OnData(TIpChan **, int, void *, int, int) { return 0; }
  static int Hook(TIpChan *chan, void *user) {
    if (!self_ || user != self_) return 0;
    return self_->Gate(chan);
  }
  static int VodData(int, int vodId, const void *data, int len, ::VideoChannel *) {
    if (!self_) return 0;
    self_->Piece(vodId, std::string(static_cast<const char *>(data), static_cast<size_t>(len)));
    self_->Probe(kVodData);
    return vodId == kRefusedVod ? 1 : 0;  // a non-zero answer ends the session
  }
  static int VodMsg(int, int vodId, int msg) {
    if (!self_) return 0;
    self_->Closed(vodId, msg);
    self_->Probe(kVodClosed);
    return 0;
  }
  static int Entries(intptr_t, intptr_t entries, intptr_t count, intptr_t) {
    if (!self_) return 0;
    std::vector<std::string> files;
    const RecFileInfo *e = reinterpret_cast<const RecFileInfo *>(entries);
    for (intptr_t i = 0; i < count && e; ++i) files.emplace_back(e[i].m_cFileName);
    self_->Files(files);
    self_->Probe(kQueryEntries);
    return 0;
  }
  static int End(intptr_t, intptr_t, intptr_t code) {
    if (!self_) return 0;
    self_->Ended(static_cast<int>(code));
    self_->Probe(kQueryEnd);
    return 0;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "Init opens a raw packet socket: needs root";
    self_ = this;
    module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, nullptr);
    ASSERT_NE(nullptr, module);
  }
  void TearDown() override {
    armed_.store(false);
    // No probe runs the test's code any more once this holds.
    EXPECT_TRUE(qxtest::WaitFor([this] { return probing_.load() == 0; }));
    if (module) {
      NvsHookRecord off{0, nullptr, nullptr};
      module->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, &off);
      Module_Uninit();
    }
    self_ = nullptr;
  }

  // From inside the host code: the slots on this thread, then on another
  // thread this one waits for; both under the watchdog.
  void Probe(Kind k) {
    probing_.fetch_add(1);
    if (armed_.load() && probes_[k].fetch_add(1) < kTimes) {
      SlotAnswers here, there;
      {
        qxtest::Watched w(dog_, std::string("slots on the same thread inside ") + kNames[k]);
        here = AskSlots(module, handle_);
      }
      {
        qxtest::Watched w(dog_, std::string("slots on another thread that ") + kNames[k] + " waits for");
        std::thread other([&] { there = AskSlots(module, handle_); });
        other.join();
      }
      std::lock_guard<std::mutex> g(lock_);
      if (!(here == outside_)) differ_.push_back(std::string(kNames[k]) + ", same thread: " + here.Text());
      if (!(there == outside_)) differ_.push_back(std::string(kNames[k]) + ", other thread: " + there.Text());
      done_[k] += 1;
    }
    probing_.fetch_sub(1);
  }

  int Gate(TIpChan *chan) {
    Probe(chan ? kReportGate : kReceiveGate);
    if (!chan) return 0;
    const int id = *reinterpret_cast<int32_t *>(chan);
    std::lock_guard<std::mutex> g(lock_);
    ++gateAsked_[id];
    return holdBack_ == id ? 1 : 0;
  }
  void Reported(TIpChan **chans, int count, bool fullReport) {
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < count; ++i) {
      if (!chans[i]) continue;
      const int id = *reinterpret_cast<int32_t *>(chans[i]);
      ++reports_[id];
      if (fullReport) ++fullReports_[id];
    }
  }
  void Piece(int vodId, const std::string &p) {
    std::lock_guard<std::mutex> g(lock_);
    pieces_[vodId].push_back(p);
    if (closed_.count(vodId)) afterClose_.push_back(vodId);
  }
  void Closed(int vodId, int msg) {
    std::lock_guard<std::mutex> g(lock_);
    closed_[vodId] = msg;
  }
  void Files(const std::vector<std::string> &f) {
    std::lock_guard<std::mutex> g(lock_);
    files_.push_back(f);
  }
  void Ended(int code) {
    std::lock_guard<std::mutex> g(lock_);
    ends_.push_back(code);
  }
  // What `read` gives of the members under lock_.
  template <typename F>
  auto Locked(F read) {
    std::lock_guard<std::mutex> g(lock_);
    return read();
  }
  int Done(Kind k) {
    std::lock_guard<std::mutex> g(lock_);
    return done_[k];
  }

  static constexpr int kRefusedVod = 6;
  NvsModule *module = nullptr;
  qxtest::Watchdog dog_;
  std::atomic<bool> armed_{false};
  std::atomic<int> probing_{0};
  std::atomic<int> probes_[kKinds] = {};
  void *handle_ = nullptr;
  SlotAnswers outside_;
  std::mutex lock_;  // the members below
  int done_[kKinds] = {};
  std::vector<std::string> differ_;
  int holdBack_ = -1;  // the channel whose full report the gate holds back
  std::map<int, int> gateAsked_, reports_, fullReports_;  // by channel id
  std::map<int, std::vector<std::string>> pieces_;
  std::map<int, int> closed_;
  std::vector<int> afterClose_;  // sessions that got data after their message
  std::vector<std::vector<std::string>> files_;
  std::vector<int> ends_;
};

HostCalls *HostCalls::self_ = nullptr;

TEST_F(HostCalls, SlotsCalledFromInsideAnswerAsOutside) {
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 300 --alarms 0.2 --records a.264:1:4096:1000:2000 "
                "--playback-pieces 3");
  ASSERT_TRUE(sim.ok());
  TNVSITEM it;
  std::memset(&it, 0, sizeof it);
  std::strcpy(it.m_serIP, "127.0.0.2");
  it.m_iPort = sim.devicePort();
  std::strcpy(it.m_strUserName, "admin");
  std::strcpy(it.m_strUserPsw, "admin");
  HostChan a(7), b(8);
  NvsHookRecord hook{0, this, Hook};
  ASSERT_EQ(0, module->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, &hook));
  handle_ = module->module_Connect(&it, a.chan());
  ASSERT_NE(nullptr, handle_);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return fullReports_[7] >= 1 && reports_[7] >= 20; }); },
                              milliseconds(60000)));
  // Settings stay unanswered from now on: no answer begets another report.
  ASSERT_EQ("ok", sim.Control("silence-sets on"));
  outside_ = AskSlots(module, handle_);
  EXPECT_EQ(0, outside_.setting);
  EXPECT_EQ(0, outside_.command);
  EXPECT_EQ("00:11:22:33:44:55", outside_.macText);
  armed_.store(true);

  // The gate holds the full report of a joining channel back while it
  // answers non-zero, and lets it go once it answers 0.
  {
    std::lock_guard<std::mutex> g(lock_);
    holdBack_ = 8;
  }
  ASSERT_EQ(handle_, module->module_Connect(&it, b.chan()));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return gateAsked_[8]; }) >= 3; }, milliseconds(60000)));
  EXPECT_EQ(0, Locked([&] { return fullReports_[8]; })) << "a full report the gate holds back";
  {
    std::lock_guard<std::mutex> g(lock_);
    holdBack_ = -1;
  }
  EXPECT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return fullReports_[8]; }) >= 1; }, milliseconds(60000)));

  // Two record queries.
  for (int id : {1, 2}) {
    NvsRecQuery q{};
    q.m_iQueryId = id;
    q.m_iValid = 1;
    q.m_uiPageSize = 20;
    q.m_pfEntries = Entries;
    q.m_pfEnd = End;
    ASSERT_EQ(0, module->module_DoCmd(handle_, NVS_CMD_REC_QUERY, &q));
    ASSERT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return ends_.size(); }) == static_cast<size_t>(id); },
                                milliseconds(60000)));
  }
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"a.264"}, {"a.264"}}), Locked([&] { return files_; }));
  EXPECT_EQ((std::vector<int>{NVS_REC_QUERY_END, NVS_REC_QUERY_END}), Locked([&] { return ends_; }));

  // Two playback sessions: the host stops the first, and ends the second by
  // refusing its first piece.
  auto play = [&](int vodId) {
    NvsVodRequest r{};
    r.m_iVodId = vodId;
    r.m_iCommand = RVCL_START;
    std::strcpy(r.m_stParam.m_cText, "a.264:TM:20261215:0");
    r.m_stParam.m_iValueB = 1;
    r.m_stParam.m_pfData = VodData;
    r.m_stParam.m_pfMsg = VodMsg;
    return module->module_DoCmd(handle_, NVS_CMD_VOD_CTRL, &r);
  };
  ASSERT_EQ(0, play(5));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return pieces_[5].size(); }) == 3; }, milliseconds(60000)));
  NvsVodRequest stop{};
  stop.m_iVodId = 5;
  stop.m_iCommand = RVCL_STOP;
  EXPECT_EQ(0, module->module_DoCmd(handle_, NVS_CMD_VOD_CTRL, &stop));
  ASSERT_EQ(0, play(kRefusedVod));
  EXPECT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return closed_.size(); }) == 2; }, milliseconds(60000)));
  EXPECT_EQ((std::map<int, int>{{5, NVS_VOD_MSG_CLOSED}, {kRefusedVod, NVS_VOD_MSG_CLOSED}}),
            Locked([&] { return closed_; }));
  EXPECT_EQ(std::string(100, 'P'), Locked([&] { return pieces_[5].front(); }));
  EXPECT_EQ(1u, Locked([&] { return pieces_[kRefusedVod].size(); })) << "a refused piece ends the session";
  EXPECT_TRUE(Locked([&] { return afterClose_.empty(); })) << "the message callback is a session's last call";

  EXPECT_TRUE(qxtest::WaitFor([&] {
    for (int k = 0; k < kKinds; ++k)
      if (Done(static_cast<Kind>(k)) < kTimes) return false;
    return true;
  }, milliseconds(60000)));
  armed_.store(false);
  ASSERT_TRUE(qxtest::WaitFor([this] { return probing_.load() == 0; }));
  for (int k = 0; k < kKinds; ++k) EXPECT_EQ(kTimes, Done(static_cast<Kind>(k))) << kNames[k];
  const std::vector<std::string> differ = Locked([&] { return differ_; });
  EXPECT_TRUE(differ.empty()) << differ.size() << " answers differ from outside (" << outside_.Text()
                              << "), the first: " << differ.front();
  EXPECT_EQ(0, module->module_DisConnect(handle_, b.chan()));
  EXPECT_EQ(0, module->module_DisConnect(handle_, a.chan()));
}

// The order of the plug-in's calls into the host: the gate hook's answers
// and the reports they let through, and a playback session's message
// callback against the slot that ends the session.
class HostOrder : public ::testing::Test {
 protected:
  static HostOrder *self_;
  // One call into the host: a hook question (with its channel, -1 for none,
  // and its answer) or a report (with the first channel it names).
  struct Call {
    bool hook;
    int chan;
    int value;  // the hook's answer, or the report's kind
    int code;
  };
  static constexpr int kEveryFrame = 1 << 30;

  static int OnEvent(TIpChan **chans, int count, int kind, int code, void *) {
    if (self_ && count > 0 && chans[0]) self_->Log(Call{false, *reinterpret_cast<int32_t *>(chans[0]), kind, code});
    return 0;
  }
  static int OnData(TIpChan **, int, void *, int, int) { return 0; }
  static int Hook(TIpChan *chan, void *user) {
    if (!self_ || user != self_) return 0;
    return self_->Gate(chan ? *reinterpret_cast<int32_t *>(chan) : -1);
  }
  static int VodData(int, int vodId, const void *, int, ::VideoChannel *) {
    if (self_) self_->Piece(vodId);
    return 0;
  }
  static int VodMsg(int, int vodId, int msg) {
    if (!self_) return 0;
    std::lock_guard<std::mutex> g(self_->lock_);
    self_->told_[vodId].push_back(msg);
    return 0;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "Init opens a raw packet socket: needs root";
    self_ = this;
    module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, nullptr);
    ASSERT_NE(nullptr, module);
  }
  void TearDown() override {
    release_.store(true);
    if (module) {
      NvsHookRecord off{0, nullptr, nullptr};
      module->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, &off);
      Module_Uninit();
    }
    self_ = nullptr;
  }

  void Log(const Call &c) {
    std::lock_guard<std::mutex> g(lock_);
    log_.push_back(c);
  }
  int Gate(int chan) {
    std::lock_guard<std::mutex> g(lock_);
    int answer = 0;
    if (chan < 0 && commandFrames_ != kEveryFrame) answer = commandFrames_-- > 0 ? 0 : 1;
    if (chan >= 0 && chan == holdOnce_) {
      holdOnce_ = -1;
      answer = 1;
    }
    log_.push_back(Call{true, chan, answer, 0});
    return answer;
  }
  void Piece(int vodId) {
    bool hold = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      ++pieces_[vodId];
      if (!told_[vodId].empty()) afterTold_.push_back(vodId);
      hold = vodId == holdVod_ && pieces_[vodId] == 1;
    }
    if (!hold) return;
    // The sender of the device's outbox is held here.
    heldInPiece_.store(true);
    qxtest::WaitFor([this] { return release_.load(); }, milliseconds(120000));
  }
  template <typename F>
  auto Locked(F read) {
    std::lock_guard<std::mutex> g(lock_);
    return read();
  }
  // The calls logged that are hook questions, or reports naming `chan`.
  std::vector<Call> Calls(int chan) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Call> out;
    for (const Call &c : log_)
      if (c.hook || c.chan == chan) out.push_back(c);
    return out;
  }

  void *Connect(const DeviceSim &sim, HostChan &h) {
    TNVSITEM it;
    std::memset(&it, 0, sizeof it);
    std::strcpy(it.m_serIP, "127.0.0.2");
    it.m_iPort = sim.devicePort();
    std::strcpy(it.m_strUserName, "admin");
    std::strcpy(it.m_strUserPsw, "admin");
    return module->module_Connect(&it, h.chan());
  }
  int Vod(void *h, int vodId, int command) {
    NvsVodRequest r{};
    r.m_iVodId = vodId;
    r.m_iCommand = command;
    if (command == RVCL_START) {
      std::strcpy(r.m_stParam.m_cText, "a.264:TM:20261215:0");
      r.m_stParam.m_iValueB = 1;
      r.m_stParam.m_pfData = VodData;
      r.m_stParam.m_pfMsg = VodMsg;
    }
    return module->module_DoCmd(h, NVS_CMD_VOD_CTRL, &r);
  }

  NvsModule *module = nullptr;
  std::mutex lock_;  // the members below
  std::vector<Call> log_;
  int commandFrames_ = kEveryFrame;  // command frames the hook lets through
  int holdOnce_ = -1;                // the channel whose first question it answers 1
  int holdVod_ = -1;                 // the session whose first piece is held
  std::map<int, int> pieces_;
  std::map<int, std::vector<int>> told_;  // message callbacks, by session
  std::vector<int> afterTold_;            // sessions that got a piece after their message
  std::atomic<bool> heldInPiece_{false}, release_{false};
};

HostOrder *HostOrder::self_ = nullptr;

// The gate hook is asked before each command frame of a device and before
// each full report, and its answer holds for that frame or report: one yes
// lets one frame through, and the report follows its yes with no other call
// into the host between them.
TEST_F(HostOrder, GateHookAskedAtItsPointsAndActedOnAtOnce) {
  DeviceSim sim("--channels 1 --heartbeat 0 --synthetic 300");
  ASSERT_TRUE(sim.ok());
  NvsHookRecord hook{0, this, Hook};
  ASSERT_EQ(0, module->module_DoCmd(nullptr, NVS_CMD_HOST_HOOK, &hook));
  HostChan a(7), b(8);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  // Full reports begun (bracket 0) or ended (bracket 1).
  auto fullReports = [&](int chan, int bracket = 0) {
    int n = 0;
    for (const Call &c : Calls(chan)) n += !c.hook && c.value == NVS_EVENT_BRACKET && c.code == bracket;
    return n;
  };
  ASSERT_TRUE(qxtest::WaitFor([&] { return fullReports(7, 1) == 1; }, milliseconds(60000)));

  // Three alarm messages in one write; the hook lets one frame through.
  auto alarms = [&] {
    int n = 0;
    for (const Call &c : Calls(7)) n += !c.hook && c.value == NVS_EVENT_ALARM;
    return n;
  };
  auto heldAsks = [&] {
    int n = 0;
    for (const Call &c : Calls(7)) n += c.hook && c.chan < 0 && c.value != 0;
    return n;
  };
  {
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
    commandFrames_ = 1;
  }
  ASSERT_EQ("ok", sim.Control("pack cmd INNER\\tALARM\\tINPORT\\t0\\t1|INNER\\tALARM\\tINPORT\\t0\\t0|"
                              "INNER\\tALARM\\tINPORT\\t0\\t1"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return heldAsks() >= 3; }, milliseconds(60000))) << "asked again while held";
  EXPECT_EQ(1, alarms()) << "one frame for one yes";
  {
    std::lock_guard<std::mutex> g(lock_);
    commandFrames_ = kEveryFrame;
  }
  ASSERT_TRUE(qxtest::WaitFor([&] { return alarms() == 3; }, milliseconds(60000)));
  // Each alarm report follows a yes of its own.
  int yes = 0;
  for (const Call &c : Calls(7)) {
    if (c.hook && c.chan < 0 && c.value == 0) ++yes;
    if (!c.hook && c.value == NVS_EVENT_ALARM) EXPECT_LE(1, std::exchange(yes, 0)) << "yes answers before a frame";
  }

  // A channel joins the stream: its full report waits for the hook's yes
  // and comes right after it.
  {
    std::lock_guard<std::mutex> g(lock_);
    log_.clear();
    holdOnce_ = 8;
  }
  ASSERT_EQ(h, Connect(sim, b));
  ASSERT_TRUE(qxtest::WaitFor([&] { return fullReports(8) == 1; }, milliseconds(60000)));
  const std::vector<Call> calls = Calls(8);
  std::vector<std::string> seen;
  bool heldBack = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call &c = calls[i];
    seen.push_back(c.hook ? "hook(" + std::to_string(c.chan) + ")=" + std::to_string(c.value)
                          : "report " + std::to_string(c.value) + "/" + std::to_string(c.code));
    if (c.hook && c.chan == 8 && c.value != 0) heldBack = true;
    if (!c.hook && c.value == NVS_EVENT_BRACKET && c.code == 0) {
      ASSERT_GT(i, 0u);
      const Call &before = calls[i - 1];
      EXPECT_TRUE(before.hook && before.chan == 8 && before.value == 0)
          << "the full report right after the hook's yes: " << ::testing::PrintToString(seen);
      break;
    }
    EXPECT_TRUE(c.hook) << "nothing reaches the channel before its report: " << ::testing::PrintToString(seen);
  }
  EXPECT_TRUE(heldBack) << "the first answer held the report back";
  EXPECT_EQ(0, module->module_DisConnect(h, b.chan()));
  EXPECT_EQ(0, module->module_DisConnect(h, a.chan()));
}

// A host frees what it keeps for a playback session once the slot that
// ends it returns: STOP, and a START that replaces the session, call the
// session's message callback (closed) before they return, also while
// another session's piece holds the sender of the device's outbox in the
// host. No piece of a session comes after its message callback.
TEST_F(HostOrder, PlaybackEndsToldBeforeTheSlotReturns) {
  DeviceSim sim("--channels 1 --heartbeat 0.2 --records a.264:1:4096:1000:2000 --playback-pieces 3");
  ASSERT_TRUE(sim.ok());
  HostChan a(7);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(qxtest::WaitFor([&] { return LoggedOn(static_cast<::VideoChannel *>(h)); }, milliseconds(60000)));
  auto told = [&](int vodId) { return Locked([&] { return told_[vodId]; }); };
  using Told = std::vector<int>;

  ASSERT_EQ(0, Vod(h, 1, RVCL_START));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return pieces_[1]; }) == 3; }, milliseconds(60000)));
  {
    std::lock_guard<std::mutex> g(lock_);
    holdVod_ = 2;
  }
  ASSERT_EQ(0, Vod(h, 2, RVCL_START));
  ASSERT_TRUE(qxtest::WaitFor([&] { return heldInPiece_.load(); }, milliseconds(60000)));

  EXPECT_EQ(0, Vod(h, 1, RVCL_STOP));
  EXPECT_EQ(Told{NVS_VOD_MSG_CLOSED}, told(1)) << "STOP";
  ASSERT_EQ(0, Vod(h, 1, RVCL_START));
  EXPECT_EQ(Told{NVS_VOD_MSG_CLOSED}, told(1)) << "a new session";
  ASSERT_EQ(0, Vod(h, 1, RVCL_START));
  EXPECT_EQ((Told{NVS_VOD_MSG_CLOSED, NVS_VOD_MSG_CLOSED}), told(1)) << "a START that replaces the session";

  release_.store(true);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Locked([&] { return pieces_[2]; }) == 3; }, milliseconds(60000)));
  EXPECT_EQ(0, Vod(h, 2, RVCL_STOP));
  EXPECT_EQ(Told{NVS_VOD_MSG_CLOSED}, told(2));
  EXPECT_TRUE(Locked([&] { return afterTold_.empty(); })) << "a piece after the session's message";
  EXPECT_EQ(0, module->module_DisConnect(h, a.chan()));
}

}  // namespace
