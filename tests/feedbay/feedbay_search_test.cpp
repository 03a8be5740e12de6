// LAN search through the plug-ins, the one-second clock, talk and the
// no-video watcher.
#include <time.h>

#include <atomic>
#include <thread>

#include "feedbay_fixture.h"

namespace fbtest {
namespace {

struct Found {
  std::mutex lock;
  std::vector<SearchReport> reports;
  int ends = 0;
};
Found &F() {
  static Found *f = new Found;
  return *f;
}
int OnFound(SearchReport *r) {
  std::lock_guard<std::mutex> g(F().lock);
  if (r == nullptr)
    ++F().ends;
  else
    F().reports.push_back(*r);
  return 0;
}
int Ends() {
  std::lock_guard<std::mutex> g(F().lock);
  return F().ends;
}
size_t Reports() {
  std::lock_guard<std::mutex> g(F().lock);
  return F().reports.size();
}

// Talk audio the host puts in a talk's data centre.
void PushTalk(void *centre, const char (&bytes)[5]) {
  void *pkg = datacenter_CreatePackage(4);
  datacenter_PackageRefer(pkg);
  std::memcpy(static_cast<char *>(pkg) + 8, bytes, 4);
  datacenter_PushPackage(pkg, centre);
  datacenter_PackageRelease(pkg);
}

SearchRecord Record(const char *ip, const char *eth) {
  SearchRecord r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.m_cIp, sizeof r.m_cIp, "%s", ip);
  std::snprintf(r.m_strEthName, sizeof r.m_strEthName, "%s", eth);
  std::memset(r.m_cMac, 'm', sizeof r.m_cMac);  // no terminator in its field
  std::snprintf(r.m_strDevModel, sizeof r.m_strDevModel, "model");
  r.m_iPort = 8000;
  return r;
}

class Search : public Intake {
 protected:
  void SetUp() override {
    Intake::SetUp();
    std::lock_guard<std::mutex> g(F().lock);
    F().reports.clear();
    F().ends = 0;
  }
  // Plug-in 0 private (module type 0), plug-in 1 ONVIF (module type 1).
  void StartTwo() {
    Start("libqxravlon.so*libfakecam.so*");
    priv = Fake("libqxravlon.so");
    cam = Fake("libfakecam.so");
    for (FakeState *f : {priv, cam}) {
      f->found.clear();
      f->searchTypes.clear();
      f->stopTypes.clear();
      f->searchAnswer = 2;
      f->searchEnds = true;
    }
    chan = Channel(1, 0);
    ASSERT_NE(chan, nullptr);
  }
  int Cmd(int type) {
    FeedbaySearchCmd cmd{OnFound, type};
    return chan->m_pDoCmd(IPCHAN_CMD_SEARCH, &cmd, chan);
  }
  void Join() {
    JoinFake("libqxravlon.so");
    JoinFake("libfakecam.so");
  }
  FakeState *priv = nullptr, *cam = nullptr;
  TIpChan *chan = nullptr;
};

TEST_F(Search, TwoPluginsAnswerAndTheHostHearsOneEnd) {
  StartTwo();
  priv->found = {Record("10.0.0.2", "eth0")};
  cam->found = {Record("10.0.0.3", "eth0"), Record("10.0.0.4", "eth1")};
  priv->searchEnds = false;  // its end comes below, so the search surely still runs
  ASSERT_EQ(Cmd(5), 0);
  EXPECT_EQ(priv->searchTypes, std::vector<int>{0});
  EXPECT_EQ(cam->searchTypes, std::vector<int>{5});
  EXPECT_EQ(Cmd(5), -1) << "a search runs";
  Join();
  feedbay_serchevent(&priv->table, nullptr);
  EXPECT_EQ(Ends(), 1);
  ASSERT_EQ(Reports(), 3u);
  std::lock_guard<std::mutex> g(F().lock);
  // The two plug-ins report from their own threads, in any order.
  const SearchReport *found = nullptr;
  for (const auto &r : F().reports)
    if (std::string(r.m_cIp) == "10.0.0.2") found = &r;
  ASSERT_NE(found, nullptr);
  const SearchReport &r = *found;
  EXPECT_STREQ(r.m_cIp, "10.0.0.2");
  EXPECT_EQ(r.m_iModuleType, 0);
  EXPECT_EQ(r.m_iPort, 8000);
  EXPECT_EQ(std::string(r.m_cMac), std::string(31, 'm')) << "cut at its width less one";
  EXPECT_STREQ(r.m_strDevModel, "model");
  EXPECT_EQ(__atomic_load_n(&gIpChanMan.m_iLiveTime, __ATOMIC_RELAXED), -1);
}

TEST_F(Search, StopGivesEachPluginItsOwnType) {
  StartTwo();
  priv->searchEnds = cam->searchEnds = false;
  ASSERT_EQ(Cmd(5), 0);
  Join();
  EXPECT_EQ(Ends(), 0);
  ASSERT_EQ(Cmd(-1), 0);
  EXPECT_EQ(priv->stopTypes, std::vector<int>{0});
  EXPECT_EQ(cam->stopTypes, std::vector<int>{5});
  EXPECT_EQ(Ends(), 1);
  EXPECT_EQ(Cmd(-1), 0) << "nothing to stop";
  EXPECT_EQ(Ends(), 1);
  // Records after the end are dropped.
  SearchRecord late = Record("10.0.0.9", "eth0");
  feedbay_serchevent(&cam->table, &late);
  feedbay_serchevent(&cam->table, nullptr);
  EXPECT_EQ(Reports(), 0u);
  EXPECT_EQ(Ends(), 1);
}

TEST_F(Search, FiltersBySearchType) {
  StartTwo();
  // Types 0 to 3 ask plug-in 0 only; ONVIF records are dropped in 1 and 2.
  cam->found = {Record("10.0.0.3", "eth0")};
  priv->found = {Record("10.0.0.2", "eth0")};
  ASSERT_EQ(Cmd(2), 0);
  EXPECT_TRUE(cam->searchTypes.empty());
  Join();
  EXPECT_EQ(Ends(), 1);
  SearchRecord onvif = Record("10.0.0.5", "eth0");
  priv->searchEnds = false;
  ASSERT_EQ(Cmd(3), 0);
  Join();
  feedbay_serchevent(&cam->table, &onvif);  // an ONVIF record during type 3
  feedbay_serchevent(&priv->table, nullptr);
  EXPECT_EQ(Ends(), 2);
  EXPECT_EQ(Reports(), 3u) << "two private records and the ONVIF one of type 3";

  // Type 4: both are asked with 4 and only replies from eth1 pass.
  {
    std::lock_guard<std::mutex> g(F().lock);
    F().reports.clear();
  }
  priv->searchEnds = true;
  cam->found = {Record("10.0.0.3", "eth0"), Record("10.0.0.4", "eth1")};
  priv->searchTypes.clear();
  ASSERT_EQ(Cmd(4), 0);
  EXPECT_EQ(priv->searchTypes, std::vector<int>{4});
  EXPECT_EQ(cam->searchTypes.back(), 4);
  Join();
  EXPECT_EQ(Ends(), 3);
  std::lock_guard<std::mutex> g(F().lock);
  ASSERT_EQ(F().reports.size(), 1u);
  EXPECT_STREQ(F().reports[0].m_cIp, "10.0.0.4");
}

TEST_F(Search, CountdownEndsASearchNobodyFinished) {
  StartTwo();
  priv->searchEnds = cam->searchEnds = false;
  cam->searchAnswer = 1;  // countdown 2 s
  ASSERT_EQ(Cmd(5), 0);
  EXPECT_EQ(__atomic_load_n(&gIpChanMan.m_iLiveTime, __ATOMIC_RELAXED), 2);
  Join();
  ASSERT_TRUE(qxtest::WaitFor([] { return Ends() == 1; }));
  EXPECT_EQ(priv->stopTypes, std::vector<int>{0});
  EXPECT_EQ(cam->stopTypes, std::vector<int>{5});
  usleep(1200000);
  EXPECT_EQ(Ends(), 1) << "exactly one end";
  cam->searchAnswer = 0;
  ASSERT_EQ(Cmd(5), 0);
  EXPECT_EQ(__atomic_load_n(&gIpChanMan.m_iLiveTime, __ATOMIC_RELAXED), 10);
  UnInit();
  EXPECT_EQ(Ends(), 2) << "shut-down ends the running search";
}

int g_gate = 0;
int Gate() { return __atomic_load_n(&g_gate, __ATOMIC_RELAXED); }

TEST_F(Search, TimerRestartsAChannelWithoutData) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  TIpChan *off = Channel(2, 0, 0);
  ASSERT_TRUE(c && off);
  __atomic_store_n(&g_iVLostCnt, 0, __ATOMIC_RELAXED);
  const int L = inner_NoDataLimit();
  EXPECT_EQ(L, 130);
  const int connects = cam->connectCalls;
  __atomic_store_n(&g_iNoData[c->m_iSlot][0], L - 2, __ATOMIC_RELAXED);
  __atomic_store_n(&g_iNoData[off->m_iSlot][0], 50, __ATOMIC_RELAXED);
  auto connectCalls = [&] {
    std::lock_guard<std::mutex> g(cam->lock);
    return cam->connectCalls;
  };
  ASSERT_TRUE(qxtest::WaitFor([&] { return connectCalls() > connects; }));
  EXPECT_EQ(Host().Count(IPCHAN_DISCONNECTED, 0), 1);
  EXPECT_EQ(__atomic_load_n(&g_iNoData[off->m_iSlot][0], __ATOMIC_RELAXED), 0) << "disabled";

  // While callback 771 answers non-zero the clock does nothing.
  __atomic_store_n(&g_gate, 1, __ATOMIC_RELAXED);
  SetCallBack(FEEDBAY_CB_TIMER_GATE, reinterpret_cast<void *>(Gate));
  int before = __atomic_load_n(&g_iNoData[c->m_iSlot][0], __ATOMIC_RELAXED);
  usleep(2500000);
  EXPECT_LE(__atomic_load_n(&g_iNoData[c->m_iSlot][0], __ATOMIC_RELAXED), before + 1);
  __atomic_store_n(&g_gate, 0, __ATOMIC_RELAXED);

  // A channel its plug-in exempted is not restarted.
  TIpChan *list[1] = {c};
  std::thread([&] { gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, 0, MSG_HEART_EXEMPT, nullptr); }).join();
  const int now = connectCalls();
  __atomic_store_n(&g_iNoData[c->m_iSlot][0], L - 1, __ATOMIC_RELAXED);
  usleep(2500000);
  EXPECT_EQ(connectCalls(), now);
  __atomic_store_n(&g_iVLostCnt, 40, __ATOMIC_RELAXED);
}

// A channel made in the slot a destroyed one had starts with nothing of
// it: no seconds without data, which would restart it early or report its
// video lost at the first poll.
TEST_F(Search, AChannelInAFreedSlotCountsItsOwnSecondsWithoutData) {
  Start("libfakecam.so*");
  TIpChan *old = Channel(1, 0);
  ASSERT_NE(old, nullptr);
  const int slot = old->m_iSlot;
  // The clock counts nothing meanwhile (a pass under way adds at most one).
  __atomic_store_n(&g_gate, 1, __ATOMIC_RELAXED);
  SetCallBack(FEEDBAY_CB_TIMER_GATE, reinterpret_cast<void *>(Gate));
  const int L = inner_NoDataLimit();
  __atomic_store_n(&g_iNoData[slot][0], L - 2, __ATOMIC_RELAXED);
  __atomic_store_n(&g_iNoData[slot][1], L - 2, __ATOMIC_RELAXED);
  ASSERT_EQ(DestroyChannel(old), 0);
  TIpChan *fresh = Channel(1, 0);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(fresh->m_iSlot, slot);
  EXPECT_LE(__atomic_load_n(&g_iNoData[slot][0], __ATOMIC_RELAXED), 1);
  EXPECT_LE(__atomic_load_n(&g_iNoData[slot][1], __ATOMIC_RELAXED), 1);
  SetCallBack(FEEDBAY_CB_TIMER_GATE, nullptr);
  __atomic_store_n(&g_gate, 0, __ATOMIC_RELAXED);
}

TEST_F(Search, OrphanedSecondStreamIsDropped) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  {
    ConnHold hold(c);
    ASSERT_EQ(inner_StartSubStream(c), 0);
  }
  TIpChan *s = c->m_pSIpChan.load();
  TIpChan *list[1] = {s};
  std::thread([&] { gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, 0, MSG_CONNECT_SUCCESS, nullptr); }).join();
  // The host hears of it once the record is unlinked.
  ASSERT_TRUE(qxtest::WaitFor([&] { return c->m_pSIpChan.load() == nullptr; }));
  EXPECT_TRUE(qxtest::WaitFor([&] { return Host().Count(IPCHAN_DISCONNECTED, 1) == 1; }));
  EXPECT_EQ(Host().Count(IPCHAN_DISCONNECTED, 1), 1);
}

TEST_F(Search, TalkMovesTheHostsAudioToThePlugin) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  cam->talkCalls.clear();
  cam->talkData.clear();
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  void *centre = datacenter_Create(0x7001);
  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_STOP, nullptr, c), -1) << "idle";
  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, nullptr, c), -1) << "no centre";
  ASSERT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), 0);
  EXPECT_EQ(c->m_iTalkState.load(), 2);
  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), -1) << "twice";
  EXPECT_EQ(cam->talkCalls, std::vector<int>{1});

  TIpChan *list[1] = {c};
  std::thread([&] { gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, 3, MSG_TALK_CONNECTED, nullptr); }).join();
  EXPECT_EQ(c->m_iTalkState.load(), 1);
  for (int i = 0; i < 12; ++i) PushTalk(centre, "abcd");
  ASSERT_TRUE(qxtest::WaitFor([&] {
    std::lock_guard<std::mutex> g(cam->lock);
    return cam->talkData.size() == 12;
  }));
  EXPECT_EQ(cam->talkData[0], "abcd");
  ASSERT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_STOP, nullptr, c), 0);
  EXPECT_EQ(cam->talkCalls, (std::vector<int>{1, 0}));
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0) << "unbound";

  // A start the camera never confirms ends by itself at its deadline.
  ASSERT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), 0);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 1);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  c->m_llTalkDeadline.store(static_cast<int64_t>(ts.tv_sec) * 1000);
  ASSERT_TRUE(qxtest::WaitFor([&] { return c->m_iTalkState.load() == 0; }));
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0);

  // The talk error of the camera ends a talk too.
  ASSERT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), 0);
  std::thread([&] { gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, 3, MSG_TALK_ERROR, nullptr); }).join();
  EXPECT_EQ(c->m_iTalkState.load(), 0);
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, MSG_TALK_ERROR), 1);
  std::thread([&] { gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, 3, MSG_TALK_CONNECTED, nullptr); }).join();
  EXPECT_EQ(c->m_iTalkState.load(), 0) << "a confirmation without a request changes nothing";
  datacenter_Destroy(centre);
}

// A start the camera does not confirm in time is dropped. One the plug-in
// took is ended at the plug-in too, as a stop ends it, so that the plug-in's
// device is free again; one it refused (its device talks through another
// channel) asks nothing of it: a stop would end that other talk.
TEST_F(Search, TalkGivenUpIsEndedAtThePluginThatTookIt) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  void *centre = datacenter_Create(0x7003);
  const struct {
    const char *name;
    int answer;  // of the plug-in's Talk(1)
    std::vector<int> calls;
  } cases[] = {{"taken", 0, {1, 0}}, {"refused", -1, {1}}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    {
      std::lock_guard<std::mutex> g(cam->lock);
      cam->talkCalls.clear();
      cam->talkStartAnswer = k.answer;
    }
    EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), k.answer);
    c->m_llTalkDeadline.store(0);
    ASSERT_TRUE(qxtest::WaitFor([&] { return c->m_iTalkState.load() == 0; }));
    EXPECT_EQ(qxhost_datacenter_fifos(centre), 0);
    std::lock_guard<std::mutex> g(cam->lock);
    EXPECT_EQ(cam->talkCalls, k.calls);
  }
  {
    std::lock_guard<std::mutex> g(cam->lock);
    cam->talkStartAnswer = 0;
  }
  datacenter_Destroy(centre);
}

// A second stream started while the channel talks has no talk of its own:
// the talk error of its connection leaves the channel's talk alone.
TEST_F(Search, SecondStreamStartsWithoutTheChannelsTalk) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  void *centre = datacenter_Create(0x7001);
  ASSERT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), 0);
  auto report = [](TIpChan *rec, int id) {
    TIpChan *list[1] = {rec};
    std::thread([&] { gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, 3, id, nullptr); }).join();
  };
  report(c, MSG_TALK_CONNECTED);
  ASSERT_EQ(c->m_pDoCmd(0x100001, nullptr, c), 0);
  TIpChan *s;
  {
    ChanLock lock(c);
    s = c->m_pSIpChan.load();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_iTalkState.load(), 0);
    EXPECT_EQ(s->m_pTalkCenter.load(), nullptr);
  }
  report(s, MSG_TALK_ERROR);
  EXPECT_EQ(c->m_iTalkState.load(), 1);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 1) << "the channel's talk fifo stays bound";
  PushTalk(centre, "abcd");
  ASSERT_TRUE(qxtest::WaitFor([&] {
    std::lock_guard<std::mutex> g(cam->lock);
    return cam->talkData.size() == 1;
  }));
  ASSERT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_STOP, nullptr, c), 0);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0);
  datacenter_Destroy(centre);
}

// The camera refuses a talk while it is being started: the plug-in's Talk(1)
// reports the talk error from a thread of its own and returns once the
// manager has handled it. The talk ends for good: its fifo no longer takes
// the host's audio, no centre is kept, and the next start reaches the
// camera.
TEST_F(Search, TalkErrorWhileTheStartIsInProgressEndsTheTalk) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  void *centre = datacenter_Create(0x7001);
  {
    std::lock_guard<std::mutex> g(cam->lock);
    cam->talkCalls.clear();
    cam->talkErrorsOnStart = 1;
  }
  c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c);
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, MSG_TALK_ERROR), 1) << "the host heard of the refusal";
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0) << "the talk fifo is unbound from the host's centre";
  EXPECT_EQ(c->m_pTalkCenter.load(), nullptr);
  EXPECT_EQ(c->m_iTalkState.load(), 0);

  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), 0) << "the next start";
  {
    std::lock_guard<std::mutex> g(cam->lock);
    EXPECT_EQ(cam->talkCalls, (std::vector<int>{1, 1}));
  }
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 1);
  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_STOP, nullptr, c), 0);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0);
  datacenter_Destroy(centre);
}

// A plug-in's thread reports a talk error while the manager binds the talk
// fifo for a start (a report of the last talk's end, late): the talk ends
// whole, with no fifo left bound to the host's centre and no centre kept, and
// the next start reaches the camera.
struct TalkRace {
  TIpChan *chan;
  void *talkFifo;
  std::thread reporter;
  std::atomic<bool> handled{false};
};

void ReportTalkErrorDuringBind(void *fifo, void *, void *arg) {
  auto *r = static_cast<TalkRace *>(arg);
  if (fifo != r->talkFifo || r->reporter.joinable()) return;
  r->reporter = std::thread([r] {
    TIpChan *list[1] = {r->chan};
    gIpChanMan.m_pModule[0]->m_cbEvent(list, 1, NVS_EVENT_TALK, MSG_TALK_ERROR, nullptr);
    r->handled = true;
  });
  // Room for the report to land here, where the binding is under way; a
  // start that keeps the report out meanwhile lets it land right after.
  qxtest::WaitFor([r] { return r->handled.load(); }, std::chrono::milliseconds(300));
}

TEST_F(Search, TalkErrorReportedWhileAStartBindsItsFifoEndsTheTalk) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  void *centre = datacenter_Create(0x7002);
  TalkRace race{c, c->m_pTalkFifo, {}};
  qxhost_datacenter_on_bind(ReportTalkErrorDuringBind, &race);
  c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c);
  ASSERT_TRUE(race.reporter.joinable());
  race.reporter.join();
  qxhost_datacenter_on_bind(nullptr, nullptr);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0) << "the talk fifo is unbound from the host's centre";
  EXPECT_EQ(c->m_pTalkCenter.load(), nullptr);
  EXPECT_EQ(c->m_iTalkState.load(), 0);
  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_START, &centre, c), 0) << "the next start";
  {
    std::lock_guard<std::mutex> g(cam->lock);
    EXPECT_EQ(cam->talkCalls.size(), 2u);
  }
  EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_TALK_STOP, nullptr, c), 0);
  EXPECT_EQ(qxhost_datacenter_fifos(centre), 0);
  datacenter_Destroy(centre);
}

std::atomic<int> g_noVideo{0};
int NoVideoCb(int, int state) {
  if (state == 1) ++g_noVideo;
  return 0;
}

TEST_F(Search, NoVideoNoticeWhenTheDisplayComesBack) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  SetCallBack(FEEDBAY_CB_NO_VIDEO, reinterpret_cast<void *>(NoVideoCb));
  g_noVideo = 0;
  pthread_mutex_lock(&c->m_tMutex);
  c->m_iTVoNum.store(1);  // one display bound
  c->m_iNoVideo.store(0);
  pthread_mutex_unlock(&c->m_tMutex);
  // The watcher passes once a second and skips a busy channel: on a loaded
  // machine it may not see the switched-off display before it is switched on
  // again, so the display goes off and on until the notice comes.
  bool noticed = false;
  for (int round = 0; round < 20 && !noticed; ++round) {
    pthread_mutex_lock(&c->m_tMutex);
    c->m_iDisplayEnable.store(0);
    pthread_mutex_unlock(&c->m_tMutex);
    usleep(1500000);  // the watcher latches the switched-off display
    pthread_mutex_lock(&c->m_tMutex);
    c->m_iDisplayEnable.store(1);
    pthread_mutex_unlock(&c->m_tMutex);
    noticed = qxtest::WaitFor([] { return g_noVideo.load() == 1; }, std::chrono::milliseconds(10000));
  }
  ASSERT_TRUE(noticed);
  usleep(1500000);
  EXPECT_EQ(g_noVideo.load(), 1) << "once";
  pthread_mutex_lock(&c->m_tMutex);
  c->m_iTVoNum.store(0);
  pthread_mutex_unlock(&c->m_tMutex);
}

}  // namespace
}  // namespace fbtest
