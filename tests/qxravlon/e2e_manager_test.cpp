// The private-protocol plug-in loaded by the real manager from
// "./module.txt" at position 0, against the device simulator on 127.0.0.2:
// host channels of several devices, logon in both forms, frames at the
// host's package callback byte for byte, state changes and refusals at the
// channel callback.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feedbay.h"
#include "feedbay_internal.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"
#include "qx_watchdog.h"
#include "qxr_device_sim.h"
#include "qxravlon_devcmd.h"

extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

using qxrtest::DeviceSim;
using std::chrono::milliseconds;

std::mutex g_lock;
std::map<int, std::vector<std::string>> g_frames;          // host channel: frames of the main stream
std::map<int, std::vector<std::pair<int64_t, intptr_t>>> g_events;  // host channel: kind and id, value

int64_t Key(int kind, int id) { return static_cast<int64_t>(kind) << 32 | static_cast<uint32_t>(id); }

std::map<int, std::vector<std::string>> g_notices;  // host channel: texts of the alarm notices (0x3c1)

int OnChannel(int kind, int id, void *value, TIpChan *chan) {
  std::lock_guard<std::mutex> g(g_lock);
  if (kind == IPCHAN_MESSAGE && id == MSG_ALARM_NOTICE_TO_HOST && value) {
    // The 344-byte record lives for the call only: type at word 2, text from word 21.
    const int32_t *w = static_cast<const int32_t *>(value);
    g_notices[TIPCHAN_HEAD(chan)->m_iChanNo].push_back(std::to_string(w[2]) + reinterpret_cast<const char *>(w + 21));
  }
  g_events[TIPCHAN_HEAD(chan)->m_iChanNo].emplace_back(Key(kind, id), reinterpret_cast<intptr_t>(value));
  return 0;
}

int OnPackage(int number, int stream, void *package) {
  if (stream != 0) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, package, sizeof bytes);
  std::lock_guard<std::mutex> g(g_lock);
  g_frames[number].emplace_back(static_cast<const char *>(package) + DATACENTER_PACK_HEAD, bytes);
  return 0;
}

size_t FrameCount(int number) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_frames[number].size();
}

std::string Numbers(int number) {
  std::lock_guard<std::mutex> g(g_lock);
  std::string out;
  for (const std::string &f : g_frames[number]) {
    uint32_t no;
    std::memcpy(&no, f.data() + 12, 4);
    out += " " + std::to_string(no);
  }
  return out;
}

bool Has(int number, int kind, int id, intptr_t *value = nullptr) {
  std::lock_guard<std::mutex> g(g_lock);
  for (const auto &e : g_events[number])
    if (e.first == Key(kind, id)) {
      if (value) *value = e.second;
      return true;
    }
  return false;
}

bool LogHas(const DeviceSim &sim, const std::string &what) {
  for (const std::string &l : sim.Log())
    if (l.find(what) != std::string::npos) return true;
  return false;
}

class ManagerLoadsPrivatePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the plug-in opens a raw packet socket: needs root";
    {
      std::lock_guard<std::mutex> g(g_lock);  // the tests share one process
      g_frames.clear();
      g_events.clear();
      g_notices.clear();
    }
    qxrtest::HostCallbacks::Reset();
    ASSERT_TRUE(qxtest::WriteFile("module.txt", std::string(QXR_PLUGIN) + "*"));
    TIpChanInitPara cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.m_iMaxBitRate = 0x7fffffff;
    ASSERT_EQ(0, Init(&cfg));
    ASSERT_NE(nullptr, gIpChanMan.m_pModule[0]);
    EXPECT_STREQ("Qorvex", gIpChanMan.m_pModule[0]->m_cModuleName);
    SetCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(OnPackage));
    started_ = true;
  }
  void TearDown() override {
    for (TIpChan *c : chans_) DestroyChannel(c);
    if (started_) UnInit();
  }

  TIpChan *Create(int number, const DeviceSim &sim, int devChannel, int stream = 0, const char *pw = "admin",
                  int enable = 1) {
    return CreateAt(number, sim.devicePort(), "admin", devChannel, stream, pw, enable);
  }
  TIpChan *CreateAt(int number, int port, const char *user, int devChannel, int stream = 0, const char *pw = "admin",
                    int enable = 1) {
    TIpChanPara p;
    std::memset(&p, 0, sizeof p);
    p.m_iChanNo = number;
    p.m_iDevChannel = devChannel;
    TIpChanInfor &i = p.m_tInfor;
    i.m_iEnable = enable;
    i.m_iServerType = 0;
    i.m_iStream = stream;
    i.m_iPort = port;
    std::strcpy(i.m_strIp, "127.0.0.2");
    std::strcpy(i.m_strUserName, user);
    std::strcpy(i.m_strUserPsw, pw);
    TIpChan *c = CreateChannel(&p);
    if (c) {
      __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
      chans_.push_back(c);
    }
    return c;
  }
  std::string FramesFile(const std::string &name, const std::vector<std::string> &frames) {
    std::string path = qxtest::WorkDir() + "/" + name;
    EXPECT_TRUE(qxrtest::WriteFrames(path, frames));
    return path;
  }

  // Destroys a channel the test made, at once.
  void Destroy(TIpChan *c) {
    for (auto it = chans_.begin(); it != chans_.end(); ++it)
      if (*it == c) {
        chans_.erase(it);
        break;
      }
    EXPECT_EQ(0, DestroyChannel(c));
  }

  bool started_ = false;
  std::vector<TIpChan *> chans_;
};

int Cmd(TIpChan *c, int id, void *arg = nullptr) { return TIPCHAN_HEAD(c)->m_pDoCmd(id, arg, c); }

// The hook record of the plug-in's command 0xf00f7: {id, user word, function}.
struct HookRecord {
  int32_t id;
  void *user;
  int (*fn)(TIpChan *target, void *user);
};
constexpr int kHookCommand = 0xf00f7;

// Two channels of one device (digest logon) and a second device that
// hands out a key with its first refusal (keyed logon): every channel's
// frames arrive whole and in order at the package callback, and each is
// reported connected.
TEST_F(ManagerLoadsPrivatePlugin, LiveVideoOfSeveralDevicesAndChannels) {
  auto a = qxrtest::MakeFrames(25, 10, 300, 12000);
  auto b = qxrtest::MakeFrames(25, 5, 100, 4000, 1000);
  DeviceSim one("--channels 2 --heartbeat 0.3 --fps 50 --frames " + FramesFile("a.bin", a));
  DeviceSim two("--channels 1 --heartbeat 0.3 --fps 50 --refuse-reason 3 --refuse-key K3yK3y12 --frames " +
                FramesFile("b.bin", b));
  ASSERT_TRUE(one.ok() && two.ok());
  ASSERT_NE(nullptr, Create(1, one, 0));
  ASSERT_NE(nullptr, Create(2, one, 1));
  ASSERT_NE(nullptr, Create(3, two, 0));

  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount(1) >= a.size() && FrameCount(2) >= a.size() &&
                                           FrameCount(3) >= b.size(); },
                              milliseconds(30000)))
      << FrameCount(1) << " " << FrameCount(2) << " " << FrameCount(3) << Numbers(1);
  for (int number : {1, 2, 3}) {
    const auto &sent = number == 3 ? b : a;
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_TRUE(g_frames[number][i] == sent[i]) << "channel " << number << " frame " << i;
  }
  EXPECT_TRUE(LogHas(one, "logon ok digest"));
  EXPECT_TRUE(LogHas(two, "logon refused 3"));
  EXPECT_TRUE(LogHas(two, "logon ok keyed"));
  EXPECT_TRUE(LogHas(one, "announce 0 7 0") && LogHas(one, "announce 1 7 0")) << "one data connection a channel";
  for (int number : {1, 2, 3})
    EXPECT_TRUE(qxtest::WaitFor([&] { return Has(number, IPCHAN_CONNECTED, 0); })) << number;
}

// A refused password reaches the host as the logon failure with its
// reason; a closed data connection is reported and the stream comes back.
TEST_F(ManagerLoadsPrivatePlugin, RefusalAndAClosedDataConnection) {
  auto frames = qxrtest::MakeFrames(20, 5, 200, 2000);
  DeviceSim good("--channels 1 --heartbeat 0.3 --fps 50 --loop --frames " + FramesFile("f.bin", frames));
  DeviceSim bad("--channels 1 --heartbeat 0.3");
  ASSERT_TRUE(good.ok() && bad.ok());
  ASSERT_NE(nullptr, Create(1, good, 0));
  ASSERT_NE(nullptr, Create(2, bad, 0, 0, "wrong"));
  intptr_t reason = 0;
  ASSERT_TRUE(qxtest::WaitFor([&] { return Has(2, IPCHAN_MESSAGE, 0x30f, &reason); }, milliseconds(20000)));
  EXPECT_EQ(1, reason) << "user or password refused";
  EXPECT_EQ(0u, FrameCount(2));

  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount(1) >= 5; }, milliseconds(20000)));
  ASSERT_EQ("ok", good.Control("close data"));
  ASSERT_TRUE(qxtest::WaitFor([&] {
    int announces = 0;
    for (const std::string &l : good.Log()) announces += l.find("announce 0") != std::string::npos;
    return announces >= 2;
  }, milliseconds(20000)));
  const size_t n = FrameCount(1);
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount(1) > n + 5; }, milliseconds(20000)));
}

// Alarms the device notifies on its own reach the host on the channel the
// wire number names: the latches of the alarm objects and the notice
// records. The plug-in keeps the states: a stream connected later is told
// them in its full report.
TEST_F(ManagerLoadsPrivatePlugin, DeviceAlarmsReachTheHostAndLaterStreams) {
  DeviceSim sim("--channels 3 --heartbeat 0.3 --synthetic 200 --alarms 0.1");
  ASSERT_TRUE(sim.ok());
  TIpChan *one = Create(1, sim, 0);
  TIpChan *two = Create(2, sim, 1);
  ASSERT_TRUE(one && two);
  auto latched = [](const qx::Shared<int32_t> &field, int v) { return field.load() == v; };
  ASSERT_TRUE(qxtest::WaitFor([&] { return latched(one->m_iAlarmIn, 1) && latched(two->m_iVideoLoss, 1); },
                              milliseconds(20000)));
  ASSERT_TRUE(qxtest::WaitFor([&] {
    return Has(1, IPCHAN_MESSAGE, MSG_SMART_ALARM_TO_HOST) && Has(2, IPCHAN_MESSAGE, MSG_ALARM_NOTICE_TO_HOST);
  }, milliseconds(20000)));
  {
    std::lock_guard<std::mutex> g(g_lock);
    ASSERT_FALSE(g_notices[2].empty());
    EXPECT_EQ("7\tdoor", g_notices[2].front());
  }
  ASSERT_EQ("ok", sim.Control("alarms off"));
  // Channel 2 of the device has no stream yet: its state is only kept.
  ASSERT_EQ("ok", sim.Control("msg cmd INNER\\tALARM\\tMOTIONDETECT_CAR\\t2\\t5"));
  ASSERT_EQ("ok", sim.Control("msg cmd INNER\\tALARM\\tMOTIONDETECT_CAR\\t1\\t6"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return latched(two->m_iVehicleMotion, 6); }, milliseconds(20000)));
  TIpChan *later = Create(3, sim, 2);
  ASSERT_NE(nullptr, later);
  EXPECT_TRUE(qxtest::WaitFor([&] { return latched(later->m_iVehicleMotion, 5); }, milliseconds(20000)))
      << later->m_iVehicleMotion.load();
  EXPECT_TRUE(LogHas(sim, "alarms 1"));
}

// The device's capability messages become the capability records of a
// channel that joins the stream (its full report), in the manager's cache of
// function parameters: every group the device named, from the first record
// of the burst (audio-video) to the last (recording).
TEST_F(ManagerLoadsPrivatePlugin, CapabilitiesReachAJoiningChannel) {
  DeviceSim sim("--channels 1 --heartbeat 0.3 --synthetic 200");
  ASSERT_TRUE(sim.ok());
  TIpChan *first = Create(1, sim, 0);
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Has(1, IPCHAN_CONNECTED, 0); }, milliseconds(20000)));
  for (const char *m : {"0\\t12\\t9\\t2", "2147483647\\t20\\t109\\t4", "0\\t8\\t3\\t6", "0\\t23\\t4\\t1",
                        "0\\t16\\t13\\t7"})
    ASSERT_EQ("ok", sim.Control(std::string("msg cmd INNER\\tPARAGET\\tFUNCASSEMBLE\\t") + m));
  // The joining channel's report holds what the plug-in has stored when the
  // channel joins; a capability handled later is never reported by itself.
  // Messages of one connection are handled in order: once this alarm is
  // latched, the capabilities are kept.
  ASSERT_EQ("ok", sim.Control("msg cmd INNER\\tALARM\\tMOTIONDETECT_CAR\\t0\\t3"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return first->m_iVehicleMotion.load() == 3; },
                              milliseconds(20000)));
  // A stream that is running reports to a channel that joins it at once,
  // and the manager drops what comes for a channel without its callback: the
  // host creates the channel off, sets the callback, then switches it on.
  TIpChan *joining = Create(2, sim, 0, 0, "admin", 0);
  ASSERT_NE(nullptr, joining);
  TIpChanInfor on;
  {
    ChanLock lock(joining);
    on = inner_InforOf(joining);
  }
  on.m_iEnable = 1;
  ASSERT_EQ(0, TIPCHAN_HEAD(joining)->m_pSetAttribute(CHN_ATTR_CHANNEL_INFO, &on, joining));
  auto value = [&](int group, int function) {
    unsigned char rec[140] = {};
    int32_t head[3] = {0, group, function};
    std::memcpy(rec, head, sizeof head);
    GetIpChnFuncAsData(joining->m_iLogicNo, 0, rec);
    return std::string(reinterpret_cast<const char *>(rec + 12), strnlen(reinterpret_cast<const char *>(rec + 12), 32));
  };
  // The recording group is the last of the burst.
  EXPECT_TRUE(qxtest::WaitFor([&] { return value(20, 109) == "4"; }, milliseconds(20000))) << value(20, 109);
  const struct {
    int group, function;
    const char *text, *why;
  } kRecords[] = {
      {12, 9, "2", "audio-video"},
      {21, 12, "1", "function 9 of the audio-video group brings ability 12"},
      {21, 5, "1", "set by the device abstract"},
      {23, 4, "1", "mutual exclusion"},
      {8, 3, "6", "dome template list"},
      {16, 13, "7", "system"},
      {20, 109, "4", "recording, sent for all channels"},
      {21, 12 + 100, "", "no such key"},
  };
  for (const auto &r : kRecords)
    EXPECT_EQ(r.text, value(r.group, r.function)) << r.group << "/" << r.function << " " << r.why;
}

// Device commands through the manager's channel commands: a firmware
// upgrade that the device rebuilds identical while the channel follows the
// progress, a record query whose answers reach the host's callbacks, and a
// playback session whose pieces reach the host's playback callbacks.
TEST_F(ManagerLoadsPrivatePlugin, UpgradeRecordQueryAndPlayback) {
  DeviceSim sim("--channels 1 --heartbeat 0.3 --records r1.264:1:100:10:20 --playback-pieces 2");
  ASSERT_TRUE(sim.ok());
  TIpChan *c = Create(1, sim, 0);
  ASSERT_NE(nullptr, c);
  // Logged on once the stream is announced (the device sends no video here).
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "announce 0"); }, milliseconds(20000)));
  IpChanDoCmd cmd = TIPCHAN_HEAD(c)->m_pDoCmd;

  std::string fw(3000, '\0');
  for (size_t i = 0; i < fw.size(); ++i) fw[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(qxtest::WriteFile("fw.bin", fw));
  char name[] = "fw.bin";
  ASSERT_EQ(0, cmd(IPCHAN_CMD_UPGRADE, name, c));
  EXPECT_TRUE(qxtest::WaitFor([&] { return sim.Control("upgrade").find(" finished") != std::string::npos; }))
      << sim.Control("upgrade");
  EXPECT_EQ(0u, sim.Control("upgrade").find("ok 3000 "));
  EXPECT_TRUE(qxtest::WaitFor([&] { return c->m_iUpgrade.load() == 100; }));

  NvsRecQuery q{};
  q.m_iValid = 1;
  q.m_pfEntries = qxrtest::HostCallbacks::Entries;
  q.m_pfEnd = qxrtest::HostCallbacks::End;
  ASSERT_EQ(0, cmd(IPCHAN_CMD_RECORD_QUERY, &q, c));
  ASSERT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::QueryEnds() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"r1.264"}, qxrtest::HostCallbacks::Files());

  NvsVodRequest r{};
  r.m_iVodId = 1;
  r.m_iCommand = RVCL_START;
  r.m_stParam.m_pfData = qxrtest::HostCallbacks::VodData;
  ASSERT_EQ(0, cmd(IPCHAN_CMD_PLAYBACK, &r, c));
  ASSERT_TRUE(qxtest::WaitFor([] { return qxrtest::HostCallbacks::Pieces().size() == 2; }));
  EXPECT_EQ(std::string(100, 'P'), qxrtest::HostCallbacks::Pieces()[0]);
  r.m_iCommand = RVCL_STOP;
  EXPECT_EQ(0, cmd(IPCHAN_CMD_PLAYBACK, &r, c));
}

// Why a Connect is refused (no such channel on the device, no free device
// record) reaches the manager before that Connect returns: the host may
// destroy the refused channel at once, and DestroyChannel calls no
// DisConnect for a channel without a handle. Each refusal is made while
// another thread is inside the host's callback for a refusal of its own, and
// its channel is destroyed as soon as CreateChannel has returned; the
// channel callback never hears of it after that (and under AddressSanitizer
// no freed record is read).
struct Refusals {
  std::mutex lock;
  std::set<const TIpChan *> destroyed;
  std::vector<std::string> late;  // reports to a channel once destroyed
  std::map<const TIpChan *, int> told;  // refusals told, by channel
  std::thread::id blocker;
  std::atomic<bool> inside{false}, release{false};
};
Refusals *g_refusals = nullptr;

int OnRefusal(int kind, int id, void *value, TIpChan *chan) {
  Refusals &r = *g_refusals;
  {
    std::lock_guard<std::mutex> g(r.lock);
    if (r.destroyed.count(chan)) r.late.push_back(std::to_string(kind) + "/" + std::to_string(id));
    if (kind == IPCHAN_MESSAGE && id == MSG_CMD_FAIL_REASON) ++r.told[chan];
    if (std::this_thread::get_id() != r.blocker || kind != IPCHAN_MESSAGE || id != MSG_CMD_FAIL_REASON) return 0;
  }
  // The blocker's own refusal: held in the host until the others are done.
  if (!r.inside.exchange(true)) qxtest::WaitFor([&r] { return r.release.load(); }, milliseconds(120000));
  (void)value;
  return 0;
}

TEST_F(ManagerLoadsPrivatePlugin, ARefusalIsToldBeforeConnectReturns) {
  Refusals r;
  g_refusals = &r;
  DeviceSim sim("--channels 1 --heartbeat 0.3");
  ASSERT_TRUE(sim.ok());
  ASSERT_NE(nullptr, Create(1, sim, 0));
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "announce 0"); }, milliseconds(20000))) << "logged on";
  // Every other device record in use: backup sessions (no channel) with
  // devices nobody answers for (port 9).
  NvsModule *module = gIpChanMan.m_pModule[0];
  constexpr int kBackupLogon = 0x2100;
  std::vector<TNVSITEM> items(NVS_INIT_DEVICE_COUNT);
  std::vector<NvsBackupCtrl> backups(items.size());
  for (size_t n = 0; n < items.size(); ++n) {
    std::memset(&items[n], 0, sizeof items[n]);
    std::strcpy(items[n].m_serIP, "127.0.0.2");
    items[n].m_iPort = 9;
    std::snprintf(items[n].m_strUserName, sizeof items[n].m_strUserName, "user%zu", n);
    backups[n] = NvsBackupCtrl{nullptr, &items[n], 0};
    ASSERT_EQ(0, module->module_SetAttribute(nullptr, kBackupLogon, &backups[n])) << n;
  }

  // The blocker asks for a channel the device does not have, from a thread
  // of its own, with its callback in place: held inside the callback.
  TIpChan *blocker = Create(40, sim, 5);
  ASSERT_NE(nullptr, blocker);
  __atomic_store_n(&TIPCHAN_HEAD(blocker)->m_pCallback, &OnRefusal, __ATOMIC_RELEASE);
  std::thread t([&] {
    {
      std::lock_guard<std::mutex> g(r.lock);
      r.blocker = std::this_thread::get_id();
    }
    Cmd(blocker, IPCHAN_CMD_START);
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return r.inside.load(); }, qxtest::kAwait));

  struct Case {
    const char *why;
    int port;
    const char *user;
    int devChannel;
  } cases[] = {
      {"no such channel on the device", sim.devicePort(), "admin", 6},
      {"no free device record", 9, "nobody", 0},
  };
  int number = 50;
  for (const Case &c : cases) {
    TIpChan *chan = CreateAt(number++, c.port, c.user, c.devChannel);
    ASSERT_NE(nullptr, chan) << c.why;
    {
      std::lock_guard<std::mutex> g(r.lock);
      r.destroyed.erase(chan);  // made where a destroyed one was
    }
    __atomic_store_n(&TIPCHAN_HEAD(chan)->m_pCallback, &OnRefusal, __ATOMIC_RELEASE);
    Destroy(chan);
    std::lock_guard<std::mutex> g(r.lock);
    r.destroyed.insert(chan);  // from here on nothing may reach it
  }
  r.release.store(true);
  t.join();

  // A last refusal with its callback in place: told before its START
  // returns, and after anything made before it.
  TIpChan *probe = CreateAt(number, 9, "probe", 0);
  ASSERT_NE(nullptr, probe);
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.destroyed.erase(probe);  // made where a destroyed one was
  }
  __atomic_store_n(&TIPCHAN_HEAD(probe)->m_pCallback, &OnRefusal, __ATOMIC_RELEASE);
  Cmd(probe, IPCHAN_CMD_START);
  {
    std::lock_guard<std::mutex> g(r.lock);
    EXPECT_LE(1, r.told[probe]) << "the refusal of the START";
    EXPECT_TRUE(r.late.empty()) << r.late.size() << " reports to destroyed channels, the first " << r.late.front();
  }
  Destroy(probe);
  Destroy(blocker);
  g_refusals = nullptr;
}

// The host's gate hook, asked before a joining channel's full report,
// restarts that channel's stream while another thread holds the channel's
// connection lock and disconnects it (its DisConnect waits for what names
// the channel, the hook's question included): the restart is made after
// the hook, and neither thread waits for the other.
constexpr int kRaceChannel = 2;
struct HookRace {
  std::atomic<TIpChan *> watched{nullptr};
  std::atomic<bool> asked{false}, disconnecting{false}, restarted{false};
  std::atomic<int> restart{99};
  std::thread::id stopper;
  qxtest::Watchdog dog;
};
HookRace *g_race = nullptr;

int RaceHook(TIpChan *target, void *user) {
  HookRace &h = *static_cast<HookRace *>(user);
  // The second channel, known by its number: it may be asked about before
  // CreateChannel has returned.
  if (target == nullptr || TIPCHAN_HEAD(target)->m_iChanNo != kRaceChannel || h.asked.exchange(true)) return 0;
  h.watched.store(target);
  qxtest::WaitFor([&h] { return h.disconnecting.load(); }, qxtest::kAwait);
  qxtest::Watched w(h.dog, "a connection change from inside the gate hook");
  h.restart.store(Cmd(target, IPCHAN_CMD_START));
  h.restarted.store(true);
  return 0;
}

int OnRaceChannel(int kind, int id, void *value, TIpChan *chan) {
  // The stopper's thread holds the channel's connection lock here, right
  // before the plug-in's DisConnect.
  HookRace *h = g_race;
  if (h && kind == IPCHAN_DISCONNECTED && chan == h->watched.load() && std::this_thread::get_id() == h->stopper)
    h->disconnecting.store(true);
  return OnChannel(kind, id, value, chan);
}

TEST_F(ManagerLoadsPrivatePlugin, GateHookChangesAConnectionItsDisConnectWaitsFor) {
  static HookRace h;  // the channel's callback may run until UnInit
  g_race = &h;
  h.stopper = std::this_thread::get_id();
  DeviceSim sim("--channels 1 --heartbeat 0.3 --synthetic 300");
  ASSERT_TRUE(sim.ok());
  ASSERT_NE(nullptr, Create(1, sim, 0));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount(1) >= 5; }, qxtest::kAwait));
  NvsModule *module = gIpChanMan.m_pModule[0];
  HookRecord rec{0, &h, RaceHook};
  ASSERT_EQ(0, module->module_DoCmd(nullptr, kHookCommand, &rec));

  // A second channel joins the streaming stream: the hook is asked before
  // its full report.
  TIpChan *two = Create(kRaceChannel, sim, 0);
  ASSERT_NE(nullptr, two);
  __atomic_store_n(&TIPCHAN_HEAD(two)->m_pCallback, &OnRaceChannel, __ATOMIC_RELEASE);
  ASSERT_TRUE(qxtest::WaitFor([&] { return h.asked.load(); }, qxtest::kAwait));
  ASSERT_EQ(two, h.watched.load());
  {
    qxtest::Watched w(h.dog, "STOP of the channel the gate hook restarts");
    Cmd(two, IPCHAN_CMD_STOP);
  }
  EXPECT_TRUE(h.restarted.load());
  EXPECT_EQ(0, h.restart.load()) << "asked for from inside the hook: made after it";
  const size_t frames = FrameCount(2);
  EXPECT_TRUE(qxtest::WaitFor([&] { return FrameCount(2) >= frames + 5; }, qxtest::kAwait))
      << "the restart was made";
  HookRecord off{0, nullptr, nullptr};
  EXPECT_EQ(0, module->module_DoCmd(nullptr, kHookCommand, &off));
}

}  // namespace
