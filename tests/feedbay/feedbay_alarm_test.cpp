// Alarm objects polled by the host: creation and registration, the answer of
// each type, the video-loss debounce and polls racing the plug-ins' reports.
#include <atomic>
#include <thread>

#include "feedbay_fixture.h"
#include "qxhost_vca.h"

namespace fbtest {
namespace {

std::mutex g_regLock;
std::vector<std::pair<int, TAlarm *>> g_registered;

int OnAlarmer(int logic, int type, void *obj) {
  std::lock_guard<std::mutex> g(g_regLock);
  if (type == TALARM_ALARM_IN) g_registered.emplace_back(logic, static_cast<TAlarm *>(obj));
  return 0;
}

void *V(intptr_t v) { return reinterpret_cast<void *>(v); }
TAlarm *Obj(TIpChan *c, int index) { return TIPCHAN_HEAD(c)->m_pAlarm[index]; }
int Poll(TIpChan *c, int index) {
  TAlarm *o = Obj(c, index);
  return o->m_pGetState(o);
}

// The host's gate of the manager's clock (callback 771), closed: counts the
// passes it held back.
std::atomic<int> g_heldPasses{0};
int HoldClock() {
  ++g_heldPasses;
  return 1;
}

class Alarms : public Intake {
 protected:
  void SetUp() override {
    Intake::SetUp();
    qxhost_vca_reset();
    Start("libfakecam.so*");
    SetCallBack(FEEDBAY_CB_ALARMER_REGISTER, reinterpret_cast<void *>(OnAlarmer));
    std::lock_guard<std::mutex> g(g_regLock);
    g_registered.clear();
  }
  void Alarm(TIpChan *c, int id, intptr_t v) { Event(0, c, NVS_EVENT_ALARM, id, V(v)); }
};

TEST_F(Alarms, EveryChannelGetsItsObjectsAndRegistersItsAlarmInput) {
  TIpChan *c = Channel(7, 0);
  ASSERT_NE(c, nullptr);
  const int types[] = {TALARM_MOTION, TALARM_VEHICLE_MOTION, TALARM_VIDEO_LOSS, TALARM_ALARM_IN,
                       TALARM_VIDEO_COVER};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(Obj(c, i), nullptr);
    EXPECT_EQ(Obj(c, i)->m_iType, types[i]);
    EXPECT_EQ(Obj(c, i)->m_pChan, c);
  }
  for (int s = 0; s < 2; ++s)
    for (int r = 0; r < 14; ++r) {
      TAlarm *o = Obj(c, FEEDBAY_ALARM_VCA(s, r));
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->m_iType, TALARM_VCA_RULE);
      EXPECT_EQ(o->m_iStream, s);
      EXPECT_EQ(o->m_iRule, r);
      EXPECT_NE(o->m_pGetInfo(o), nullptr);
    }
  EXPECT_EQ(Obj(c, FEEDBAY_ALARM_NONE)->m_iType, TALARM_NONE);
  {
    std::lock_guard<std::mutex> g(g_regLock);
    ASSERT_EQ(g_registered.size(), 1u);
    EXPECT_EQ(g_registered[0].first, 7);
    EXPECT_EQ(g_registered[0].second, Obj(c, FEEDBAY_ALARM_INPUT));
  }
  EXPECT_EQ(qxhost_calls("SetVcaFeedbay"), 1);

  // Host numbers from 10000 on get none.
  TIpChan *big = Channel(10003, 0);
  ASSERT_NE(big, nullptr);
  for (TAlarm *o : TIPCHAN_HEAD(big)->m_pAlarm) EXPECT_EQ(o, nullptr);

  // The alarm-input report hands the host the pair {value, object}.
  Alarm(c, 0x221, 1);
  auto events = Host().Take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, 0x1050);
}

TEST_F(Alarms, LatchesAnswerAndMotionIsReadOnce) {
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  Alarm(c, 0x223, 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_MOTION), 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_MOTION), 0) << "read once";
  Alarm(c, 0x222, 1);
  Alarm(c, 0x226, 3);
  Alarm(c, 0x231, 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_INPUT), 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_VEHICLE), 3);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_COVER), 0) << "cover needs a connected channel";
  Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  Alarm(c, 0x231, 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_COVER), 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_NONE), 0);
  // A lost connection clears the latches.
  Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_INPUT), 0);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_VEHICLE), 0);

  // The alarm input's set method: what 0 and 1 reach the camera only when
  // connected; any other what does nothing.
  TAlarm *in = Obj(c, FEEDBAY_ALARM_INPUT);
  EXPECT_EQ(in->m_pSetAlarm(0, V(1), in), -1);
  Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  FakeState *cam = Fake("libfakecam.so");
  {
    std::lock_guard<std::mutex> g(cam->lock);
    cam->slotCalls.clear();
  }
  EXPECT_EQ(in->m_pSetAlarm(0, V(1), in), 0);
  EXPECT_EQ(in->m_pSetAlarm(1, V(2), in), 0);
  EXPECT_EQ(in->m_pSetAlarm(2, V(3), in), 0);
  std::lock_guard<std::mutex> g(cam->lock);
  ASSERT_EQ(cam->slotCalls.size(), 2u);
  EXPECT_EQ(cam->slotCalls[0].slot, "SetInportEnable");
  EXPECT_EQ(cam->slotCalls[1].slot, "SetInputAlarmMode");
  EXPECT_EQ(cam->slotCalls[1].value, 2);
}

// Channels in the last table slots each keep their own count.
TEST_F(Alarms, VideoLossDebounceCountsPerChannel) {
  TIpChan *chans[FEEDBAY_MAX_CHANNELS];
  for (int i = 0; i < FEEDBAY_MAX_CHANNELS; ++i) {
    chans[i] = Channel(i + 1, 0);
    ASSERT_NE(chans[i], nullptr);
  }
  TIpChan *refused = chans[12], *fine = chans[13];
  ASSERT_EQ(refused->m_iSlot, 12);
  Event(0, refused, NVS_EVENT_CONNECT, MSG_LOGON_FAILED, V(1));
  Event(0, fine, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  for (int i = 1; i < 40; ++i) {
    EXPECT_EQ(Poll(refused, FEEDBAY_ALARM_VLOSS), 0) << "poll " << i;
    EXPECT_EQ(Poll(fine, FEEDBAY_ALARM_VLOSS), 0);
  }
  EXPECT_EQ(Poll(refused, FEEDBAY_ALARM_VLOSS), 0x21) << "the 40th poll";
  EXPECT_EQ(Poll(refused, FEEDBAY_ALARM_VLOSS), 0x21);

  // Codes by cause, with the interval at 1 poll.
  TIPCHAN_HEAD(fine)->m_pSetAttribute(CHN_ATTR_VLOST_INTERVAL, V(1), fine);
  EXPECT_EQ(Poll(fine, FEEDBAY_ALARM_VLOSS), 0) << "connected";
  TIpChan *lost = chans[14];
  Event(0, lost, NVS_EVENT_CONNECT, MSG_CONNECT_ING, nullptr);
  EXPECT_EQ(Poll(lost, FEEDBAY_ALARM_VLOSS), 0x11) << "reported lost";
  lost->m_iVideoLoss.store(0);
  EXPECT_EQ(Poll(lost, FEEDBAY_ALARM_VLOSS), 0x31);
  // 120 s without data on the main stream: 0x41 with the start of the silence.
  // The clock owns the counts (it starts one at the first silent second):
  // it is held while the test stands in for it, from a pass it held back
  // on, when none of its passes runs any more.
  g_heldPasses = 0;
  SetCallBack(FEEDBAY_CB_TIMER_GATE, reinterpret_cast<void *>(HoldClock));
  ASSERT_TRUE(qxtest::WaitFor([] { return g_heldPasses.load() > 0; }));
  __atomic_store_n(&g_llNoDataSince[13][0], 1700000000, __ATOMIC_RELAXED);
  __atomic_store_n(&g_iNoData[13][0], 120, __ATOMIC_RELAXED);
  EXPECT_EQ(Poll(fine, FEEDBAY_ALARM_VLOSS), 0x41);
  EXPECT_EQ(Obj(fine, FEEDBAY_ALARM_VLOSS)->m_iDetail, 1700000000);
  __atomic_store_n(&g_iNoData[13][0], 0, __ATOMIC_RELAXED);
  SetCallBack(FEEDBAY_CB_TIMER_GATE, nullptr);
  // A disabled channel has no loss.
  TIpChan *off = chans[11];
  {
    FieldLock f(off);
    __atomic_store_n(&off->m_FeedbayInfor.m_iEnable, 0, __ATOMIC_RELAXED);
  }
  EXPECT_EQ(Poll(off, FEEDBAY_ALARM_VLOSS), 0);
  TIPCHAN_HEAD(fine)->m_pSetAttribute(CHN_ATTR_VLOST_INTERVAL, V(40), fine);
}

TEST_F(Alarms, VcaRuleObjectsAnswerTheColumnOfTheRulesEventType) {
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  SwitchVca(c, 2);
  auto smart = [&](int rule, int sub, int state) {
    int32_t rec[86] = {};
    rec[0] = state;
    rec[2] = 4;
    rec[3] = sub;
    rec[4] = rule;
    Alarm(c, 0x240, reinterpret_cast<intptr_t>(rec));
  };
  smart(3, 2, 1);
  smart(3, 9, 4);
  smart(3, 17, 6);
  smart(3, 13, 8);
  struct {
    int type, answer;
  } cases[] = {{2, 1}, {9, 6}, {17, 6}, {14, 8}, {6, 0}, {31, 0}, {5, 0}};
  for (const auto &k : cases) {
    qxhost_vca_answer("vca_GetChanRuleEventType", k.type);
    EXPECT_EQ(Poll(c, FEEDBAY_ALARM_VCA(0, 3)), k.answer) << "type " << k.type;
    EXPECT_EQ(Poll(c, FEEDBAY_ALARM_VCA(1, 3)), k.answer) << "type " << k.type;
  }
  qxhost_vca_answer("vca_GetChanRuleEventType", 2);
  SwitchVca(c, 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_VCA(0, 3)), 0) << "the camera's VCA is not used";

  // Lookup by id.
  struct {
    int32_t id;
    int result, index;
  } ids[] = {{5, 0, FEEDBAY_ALARM_COVER},
             {0x10020003, 0, FEEDBAY_ALARM_VCA(0, 3)},
             {0x1001000D, 0, FEEDBAY_ALARM_VCA(1, 13)},
             {0x1001000E, 0, FEEDBAY_ALARM_VCA(1, 0)},
             {0x10000103, -1, 0},
             {6, -1, 0},
             {static_cast<int32_t>(0x90000001u), -1, 0}};
  for (const auto &k : ids) {
    TAlarmRequest req{k.id, nullptr};
    EXPECT_EQ(feedbay_GetTAlarmInstance(&req, c), k.result) << std::hex << k.id;
    if (k.result == 0) {
      EXPECT_EQ(req.m_pAlarm, Obj(c, k.index)) << std::hex << k.id;
    }
  }
}

// The host polls while a plug-in thread reports and the connection comes
// and goes (run under ThreadSanitizer too).
TEST_F(Alarms, PollsRaceWithReports) {
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  SwitchVca(c, 2);
  std::atomic<bool> done{false};
  std::thread plugin([&] {
    int32_t rec[86] = {};
    rec[2] = 4;
    rec[3] = 2;
    for (int i = 0; i < 2000; ++i) {
      rec[0] = i & 1;
      rec[4] = i % 14;
      Alarm(c, 0x223, 1);
      Alarm(c, 0x222, i & 1);
      Alarm(c, 0x224, 1);
      Alarm(c, 0x231, 1);
      Alarm(c, 0x226, i & 1);
      Alarm(c, 0x240, reinterpret_cast<intptr_t>(rec));
      Event(0, c, NVS_EVENT_CONNECT, (i % 50) == 0 ? MSG_CONNECT_ING : MSG_CONNECT_SUCCESS, nullptr);
    }
    done = true;
  });
  qxhost_vca_answer("vca_GetChanRuleEventType", 2);
  long polls = 0;
  do {  // at least once: a loaded machine may run the whole plug-in loop first
    for (TAlarm *o : TIPCHAN_HEAD(c)->m_pAlarm) {
      int v = o->m_pGetState(o);
      EXPECT_GE(v, 0);
    }
    ++polls;
  } while (!done);
  plugin.join();
  EXPECT_GT(polls, 0);
  Alarm(c, 0x223, 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_MOTION), 1);
  EXPECT_EQ(Poll(c, FEEDBAY_ALARM_MOTION), 0);
}

}  // namespace
}  // namespace fbtest
