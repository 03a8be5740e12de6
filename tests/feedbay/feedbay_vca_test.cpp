// VCA reports into the host's store and on to the host; VCA settings into
// the store first and the store's view to the camera; traffic-camera blocks.
#include "feedbay_fixture.h"
#include "qxhost_vca.h"

namespace fbtest {
namespace {

void *V(intptr_t v) { return reinterpret_cast<void *>(v); }

std::mutex g_cbLock;
int g_vcaNotices = 0;
int OnVca(int, int what, void *) {
  std::lock_guard<std::mutex> g(g_cbLock);
  g_vcaNotices += what == 9;
  return 0;
}

// A rule-kind record: `words` int32 words with scene, rule and flag last.
std::vector<int32_t> KindRecord(int words, int scene, int rule, int flag, int fill) {
  std::vector<int32_t> w(static_cast<size_t>(words), fill);
  w[words - 3] = scene;
  w[words - 2] = rule;
  w[words - 1] = flag;
  return w;
}

class Vca : public Intake {
 protected:
  void SetUp() override {
    Intake::SetUp();
    qxhost_vca_reset();
    {
      std::lock_guard<std::mutex> g(g_cbLock);
      g_vcaNotices = 0;
    }
    Start("libfakecam.so*");
    SetCallBack(FEEDBAY_CB_VCA, reinterpret_cast<void *>(OnVca));
    cam_ = Fake("libfakecam.so");
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->slotCalls.clear();
    cam_->recordBytes.clear();
  }
  TIpChan *Connected(int no) {
    TIpChan *c = Channel(no, 0);
    if (c != nullptr) Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    return c;
  }
  std::vector<SlotCall> Sent() {
    std::lock_guard<std::mutex> g(cam_->lock);
    std::vector<SlotCall> out;
    out.swap(cam_->slotCalls);
    return out;
  }
  void Keep(int id, int bytes) {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->recordBytes[id] = bytes;
  }
  int Notices() {
    std::lock_guard<std::mutex> g(g_cbLock);
    return g_vcaNotices;
  }
  std::vector<int> HostIds() {
    std::vector<int> ids;
    for (const auto &e : Host().Take())
      if (e.kind == IPCHAN_MESSAGE) ids.push_back(e.id);
    return ids;
  }
  FakeState *cam_ = nullptr;
};

int32_t Word(const SlotCall &s, int index) {
  int32_t w = 0;
  std::memcpy(&w, s.data.data() + 4 * index, 4);
  return w;
}

TEST_F(Vca, ReportsGoIntoTheStoreThenToTheHost) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  Host().Clear();
  auto trip = KindRecord(37, 2, 5, 1, 0x11);
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_TRIPWIRE, trip.data());
  EXPECT_EQ(HostIds(), (std::vector<int>{MSG_VCA_SCENE, MSG_VCA_TRIPWIRE}))
      << "scene notice, then the report";
  int32_t body[34];
  ASSERT_EQ(qxhost_vca_entry("Tripwire", 1, 2, 5, body, sizeof body), 136);
  EXPECT_EQ(body[0], 0x11);
  EXPECT_EQ(qxhost_calls("vca_ChangeSceneAny"), 1);

  // A store refusal keeps the report from the host.
  Host().Clear();
  qxhost_vca_answer("vca_SetDBTripwireParameter", -1);
  auto db = KindRecord(52, 0, 1, 1, 0);
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_DB_TRIPWIRE, db.data());
  EXPECT_TRUE(HostIds().empty());

  // No row: forwarded; another kind than 1: dropped; cruise type: stored only.
  Event(0, c, NVS_EVENT_PARAM, 0x700, V(3));
  Event(0, c, NVS_EVENT_ALARM, 0x701, V(3));
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_CRUISE_TYPE, V(2));
  EXPECT_EQ(HostIds(), (std::vector<int>{0x700}));
  EXPECT_EQ(qxhost_calls("vca_SetAnyCruiseType"), 1);

  // A failed refresh stores and forwards nothing.
  Host().Clear();
  qxhost_vca_set_enable(1, 0, -1);
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_ENABLE, V(2));
  EXPECT_EQ(qxhost_calls("vca_SetChannelEnable"), 0);
  EXPECT_TRUE(HostIds().empty());
}

TEST_F(Vca, ChannelsNotTakingTheCamerasVcaGetOnlyListAndScene) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  qxhost_vca_set_enable(1, 1, 0);
  Host().Clear();
  auto trip = KindRecord(37, 0, 0, 1, 0);
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_TRIPWIRE, trip.data());
  int32_t list[2] = {4, 5};
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_LIST, list);
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_CURRENT_SCENE, V(3));
  EXPECT_EQ(c->m_iVcaEnable.load(), 1);
  EXPECT_EQ(qxhost_calls("vca_SetTripwireParameter"), 0);
  EXPECT_EQ(qxhost_calls("vca_SetList"), 1);
  EXPECT_EQ(qxhost_calls("vca_SetCurrentSceneNO"), 1);
  EXPECT_TRUE(HostIds().empty());
}

// Mode 1 with mask 0x10005: detector 0 (the lowest bit) is enabled, its
// words and word 3 come from the report, the rest is the stored record.
TEST_F(Vca, VideoDiagnosisChangesOneDetector) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  int32_t stored[24];
  for (int i = 0; i < 24; ++i) stored[i] = 100 + i;
  stored[1] = 0x2;
  qxhost_vca_put("Avd", 1, 0, 7, stored, sizeof stored);
  int32_t rep[28] = {};
  for (int i = 0; i < 24; ++i) rep[i] = 500 + i;
  rep[1] = 0x10005;
  rep[24] = 0;   // scene
  rep[25] = 7;   // rule
  rep[26] = 3;
  rep[27] = 1;   // mode
  Event(0, c, NVS_EVENT_PARAM, MSG_VCA_AVD, rep);
  int32_t now[24];
  ASSERT_EQ(qxhost_vca_entry("Avd", 1, 0, 7, now, sizeof now), 96);
  EXPECT_EQ(now[1], 0x3);
  EXPECT_EQ(now[3], 503);
  EXPECT_EQ(now[5], 505);
  EXPECT_EQ(now[6], 506);
  EXPECT_EQ(now[7], 107) << "detector 1 untouched";
  EXPECT_EQ(now[2], 102);
}

TEST_F(Vca, RuleSettingsWriteTheStoreThenSendItsView) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  auto set = [&](int id, void *v) { return TIPCHAN_HEAD(c)->m_pSetAttribute(id, v, c); };
  auto trip = KindRecord(37, 1, 4, 0, 0x22);

  // VCA off: stored, nothing to the camera.
  EXPECT_EQ(set(MSG_VCA_TRIPWIRE, trip.data()), 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(qxhost_vca_entry("Tripwire", 1, 1, 4, nullptr, 136), 136);

  // The store wants the host told: callback 513, nothing to the camera.
  qxhost_vca_answer("vca_SetTripwireParameter", 1);
  EXPECT_EQ(set(MSG_VCA_TRIPWIRE, trip.data()), 1);
  EXPECT_EQ(Notices(), 1);
  EXPECT_TRUE(Sent().empty());
  qxhost_vca_answer("vca_SetTripwireParameter", 0);

  // VCA on the camera: the stored body with the stored rule enable.
  SwitchVca(c, 2);
  int32_t enable = 1;
  unsigned char entry[21] = {};
  std::memcpy(entry + 17, &enable, 4);
  qxhost_vca_put("rule", 1, 1, 4, entry, sizeof entry);
  qxhost_vca_answer("vca_SetTripwireParameter", 2);
  EXPECT_EQ(set(MSG_VCA_TRIPWIRE, trip.data()), 2) << "any other answer is a failure";
  EXPECT_TRUE(Sent().empty());
  qxhost_vca_answer("vca_SetTripwireParameter", 0);
  Keep(MSG_VCA_TRIPWIRE, 148);
  EXPECT_EQ(set(MSG_VCA_TRIPWIRE, trip.data()), 1);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, MSG_VCA_TRIPWIRE);
  EXPECT_EQ(Word(sent[0], 0), 0x22) << "the store keeps what was just set";
  EXPECT_EQ(Word(sent[0], 34), 1);
  EXPECT_EQ(Word(sent[0], 35), 4);
  EXPECT_EQ(Word(sent[0], 36), 1) << "flag word: the rule enable from the store";

  // A rule whose store answers 1 still goes to a camera-VCA channel.
  qxhost_vca_answer("vca_SetRuleParameter", 1);
  unsigned char rec[29] = {};
  EXPECT_EQ(set(MSG_VCA_RULE, rec), 1);
  EXPECT_EQ(Notices(), 2);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, MSG_VCA_RULE);
  qxhost_vca_answer("vca_SetRuleParameter", -1);
  EXPECT_EQ(set(MSG_VCA_RULE, rec), -1);
  EXPECT_TRUE(Sent().empty());

  // Picture-stream alarm: in range it sets the cell; VCA type 14 does not.
  int32_t pic[3] = {98, 13, 5};
  EXPECT_EQ(set(CHN_ATTR_PIC_ALARM, pic), 1);
  EXPECT_EQ(c->m_iSmartState[13][98].load(), 5);
  EXPECT_EQ(c->m_iSmartCount[13][98].load(), 1);
  int32_t bad[3] = {0, 14, 5};
  EXPECT_EQ(set(CHN_ATTR_PIC_ALARM, bad), 1);
  int32_t neg[3] = {-1, 0, 5};
  EXPECT_EQ(set(CHN_ATTR_PIC_ALARM, neg), 1);
  EXPECT_EQ(c->m_iSmartState[0][0].load(), 0);
}

// Scene 0 turning a feature off: each enabled rule 0 to 10 goes out with
// enable 0 first, then the scene, the template enable and the cruise.
TEST_F(Vca, SceneSwitchesItsRulesOffFirst) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  SwitchVca(c, 2);
  unsigned char stored[48] = {};
  int32_t oldFlags = 0x11;
  std::memcpy(stored + 32, &oldFlags, 4);
  qxhost_vca_put("scene", 1, 0, 0, stored, sizeof stored);
  for (int r : {2, 5, 11}) {
    unsigned char entry[21] = {};
    entry[0] = static_cast<unsigned char>(r);
    int32_t on = 1;
    std::memcpy(entry + 17, &on, 4);
    qxhost_vca_put("rule", 1, 0, r, entry, sizeof entry);
  }
  Keep(MSG_VCA_RULE, 29);
  unsigned char scene[51] = {};
  int32_t flags = 0x10;  // bit 0 cleared
  std::memcpy(scene + 4, &flags, 4);
  EXPECT_EQ(TIPCHAN_HEAD(c)->m_pSetAttribute(MSG_VCA_SCENE, scene, c), 1);
  auto sent = Sent();
  std::vector<int> ids;
  for (const auto &s : sent) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<int>{MSG_VCA_RULE, MSG_VCA_RULE, MSG_VCA_SCENE,
                                   CHN_ATTR_ALERT_TEMPLATE_ENABLE, MSG_VCA_CRUISE_TYPE,
                                   MSG_VCA_SCENE_TIME}));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(Word(sent[0], 1), 2);
  EXPECT_EQ(Word(sent[0], 2), 0) << "sent with enable 0";
  EXPECT_EQ(sent[0].data[12], 2) << "with the stored parameters";
  EXPECT_EQ(Word(sent[1], 1), 5);
}

TEST_F(Vca, SwitchNeedsAConnectionToTurnOn) {
  TIpChan *idle = Channel(1, 0);
  TIpChan *c = Connected(2);
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(c, nullptr);
  auto sw = [](TIpChan *ch, int v) { return TIPCHAN_HEAD(ch)->m_pSetAttribute(MSG_VCA_ENABLE, V(v), ch); };
  EXPECT_EQ(sw(idle, 2), -1);
  EXPECT_EQ(qxhost_calls("vca_SetChannelEnable"), 0);
  EXPECT_EQ(sw(idle, 0), 0) << "off is allowed unconnected";

  qxhost_vca_answer("vca_IfCapEnable", 1);
  qxhost_vca_answer("vca_GetAnyCruiseType", 1);
  qxhost_vca_answer("vca_GetCruiseType", 3);
  EXPECT_EQ(sw(c, 2), 0);
  EXPECT_EQ(c->m_iVcaEnable.load(), 2);
  EXPECT_EQ(Notices(), 1);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, MSG_VCA_ENABLE);
  EXPECT_EQ(sent[0].value, 1);
  EXPECT_EQ(sent[1].id, MSG_VCA_CRUISE_TYPE);
  EXPECT_EQ(sent[2].id, MSG_VCA_SCENE_TIME);
  EXPECT_EQ(sw(c, 2), 0) << "same state again";
  EXPECT_TRUE(Sent().empty());
  // 1 turns the camera's output off in the channel's copy only: the store,
  // the host's, keeps 2, and the preview worker takes it back into the copy
  // on its next pass. The worker passes a channel under its lock, so the
  // copy is read under that lock, before the worker can come by.
  qxhost_calls_reset();
  {
    ChanLock l(c);
    EXPECT_EQ(sw(c, 1), 0);
    EXPECT_EQ(c->m_iVcaEnable.load(), 0) << "1 turns the camera's output off here only";
  }
  EXPECT_EQ(qxhost_calls("vca_SetChannelEnable"), 0);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(qxtest::WaitFor([&] { return c->m_iVcaEnable.load() == 2; }))
      << "the store's value comes back";

  // Host number 11000 keeps the state without the store or the camera;
  // 10000 to 10999 are refused.
  TIpChanPara p = Para(11000, 0, "192.168.1.21");
  TIpChan *local = CreateChannel(&p);
  ASSERT_NE(local, nullptr);
  __atomic_store_n(&TIPCHAN_HEAD(local)->m_pCallback, &HostCallback, __ATOMIC_RELEASE);
  qxhost_calls_reset();
  EXPECT_EQ(sw(local, 0), 0);
  EXPECT_EQ(qxhost_calls("vca_GetChannelEnable") + qxhost_calls("vca_SetChannelEnable"), 0);
  TIpChanPara q = Para(10004, 0, "192.168.1.22");
  TIpChan *refused = CreateChannel(&q);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(sw(refused, 0), -1);
}

TEST_F(Vca, TrafficBlockPerMainRecord) {
  TIpChan *c = Connected(1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(TIPCHAN_HEAD(c)->m_pDoCmd(0x100001, nullptr, c), 0);
  TIpChan *sub = c->m_pSIpChan.load();
  ASSERT_NE(sub, nullptr);
  __atomic_store_n(&TIPCHAN_HEAD(sub)->m_pCallback, &HostCallback, __ATOMIC_RELEASE);
  Host().Clear();
  TIpChan *both[2] = {c, sub};
  auto report = [&](int kind, int id, void *msg) {
    gIpChanMan.m_pModule[0]->m_cbEvent(both, 2, kind, id, msg);
  };
  int32_t p3[2] = {70, 80};
  report(NVS_EVENT_PARAM, MSG_ITS_PARAM3, p3);
  ASSERT_NE(c->m_pITSParam.load(), nullptr);
  EXPECT_EQ(sub->m_pITSParam.load(), nullptr) << "stream records have none";
  const unsigned char *b = c->m_pITSParam.load();
  int32_t w[3];
  std::memcpy(w, b + 240, 12);
  EXPECT_EQ(w[0], 70);
  EXPECT_EQ(w[1], 80);
  EXPECT_EQ(w[2], 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 252), "00001");
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 512), "00001");
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 576), "00001");
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, MSG_ITS_PARAM3), 2) << "both records, id unchanged";

  // Table entry 12a + 3b + c: (0, 3, 2) is the last; others outside 0 to 11
  // are refused.
  int32_t t[7] = {0, 3, 2, 1, 2, 3, 4};
  report(NVS_EVENT_PARAM, MSG_ITS_TABLE, t);
  int32_t entry[4];
  std::memcpy(entry, b + 224, 16);
  EXPECT_EQ(entry[3], 4);
  Host().Clear();
  const int32_t outside[][3] = {{1, 0, 0}, {0, 0, -1}, {0, 4, 0}, {-1, 0, 0}, {0x7fffffff, 0x7fffffff, 5}};
  for (const auto &abc : outside) {
    int32_t r[7] = {abc[0], abc[1], abc[2], 9, 9, 9, 9};
    report(NVS_EVENT_PARAM, MSG_ITS_TABLE, r);
  }
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, MSG_ITS_TABLE), 0);
  for (int i = 48; i < 240; i += 4) {
    int32_t x;
    std::memcpy(&x, b + i, 4);
    EXPECT_NE(x, 9) << "offset " << i;
  }
  report(NVS_EVENT_PARAM, 0x4100, V(1));
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, 0x4100), 2);
  report(NVS_EVENT_ALARM, MSG_ITS_PARAM0, V(1));
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, MSG_ITS_PARAM0), 0) << "kind 2 forwards nothing";
}

}  // namespace
}  // namespace fbtest
