// Event intake: connection states, bit-rate admission, video headers and
// the parameter, alarm, talk and serial reports, sent from the plug-ins'
// own threads.
#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include "feedbay_fixture.h"
#include "qxhost.h"
#include "qxhost_vca.h"

namespace fbtest {
namespace {

intptr_t V(void *p) { return reinterpret_cast<intptr_t>(p); }
void *P(intptr_t v) { return reinterpret_cast<void *>(v); }

// Runs `fn` on a thread of its own, as a plug-in reports.
template <typename F>
void FromPlugin(F fn) {
  std::thread t(fn);
  t.join();
}

TEST_F(Intake, GuardDropsReportsWithoutListOrCallback) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  cbEvent ev = gIpChanMan.m_pModule[0]->m_cbEvent;
  TIpChan *list[2] = {c, nullptr};
  EXPECT_EQ(ev(list, 0, 0, MSG_CONNECT_SUCCESS, nullptr), 0);
  EXPECT_EQ(ev(nullptr, 1, 0, MSG_CONNECT_SUCCESS, nullptr), 0);
  TIpChan *nullFirst[2] = {nullptr, c};
  EXPECT_EQ(ev(nullFirst, 2, 0, MSG_CONNECT_SUCCESS, nullptr), 0);
  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, static_cast<IpChanCallback>(nullptr), __ATOMIC_RELEASE);
  EXPECT_EQ(ev(list, 1, 0, MSG_CONNECT_SUCCESS, nullptr), 0);
  EXPECT_EQ(c->m_iSata.load(), 1) << "nothing changed";
  EXPECT_TRUE(Host().Take().empty());
}

TEST_F(Intake, ConnectionStatesReachTheHost) {
  Start("libqxravlon.so*libfakecam.so*");
  TIpChan *c = Channel(1, 1);
  ASSERT_NE(c, nullptr);
  void *handle = c->m_pMchan.load();
  ASSERT_NE(handle, nullptr);

  FromPlugin([&] {
    Event(1, c, 0, MSG_CONNECT_SUCCESS, nullptr);
    Event(1, c, 0, MSG_CONNECT_SUCCESS, nullptr);
  });
  EXPECT_EQ(c->m_iSata.load(), 2);
  EXPECT_EQ(Host().Count(IPCHAN_CONNECTED, 0), 1) << "the second report is ignored";

  // Connection lost: the ONVIF plug-in's code is not kept, the private one's is.
  FromPlugin([&] { Event(1, c, 0, MSG_CONNECT_ING, P(7)); });
  EXPECT_EQ(c->m_iSata.load(), 3);
  EXPECT_EQ(c->m_iConnectFail.load(), 3);
  EXPECT_EQ(c->m_iCmdFailReason.load(), 0);
  EXPECT_EQ(c->m_iDataFailReason.load(), 5);
  EXPECT_EQ(c->m_pMchan.load(), handle) << "the plug-in reconnects with its handle";
  EXPECT_EQ(Host().Count(IPCHAN_DISCONNECTED, 0), 1);
  EXPECT_EQ(qxhost_calls("vca_SetAnyFlag"), 2);
  FromPlugin([&] { Event(0, c, 0, MSG_CONNECT_ING, P(7)); });
  EXPECT_EQ(c->m_iCmdFailReason.load(), 7);
  EXPECT_EQ(c->m_iDataFailReason.load(), 5);

  FromPlugin([&] { Event(1, c, 0, MSG_CONNECT_SUCCESS, nullptr); });
  EXPECT_EQ(c->m_iSata.load(), 2);
  EXPECT_EQ(c->m_iCmdFailReason.load(), 0);
  EXPECT_EQ(Host().Count(IPCHAN_CONNECTED, 0), 2);

  // Logon refused: reasons only, the state stays.
  FromPlugin([&] { Event(1, c, 0, MSG_LOGON_FAILED, P(4)); });
  EXPECT_EQ(c->m_iSata.load(), 2);
  EXPECT_EQ(c->m_iCmdFailReason.load(), 4);
  EXPECT_EQ(c->m_iDataFailReason.load(), 5);
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, 0x30f), 1);

  // Data connection in progress, then a hard error: the handle is gone.
  FromPlugin([&] { Event(0, c, 0, MSG_DATA_CONNECTING, P(9)); });
  EXPECT_EQ(c->m_iConnectFail.load(), 4);
  EXPECT_EQ(c->m_iDataFailReason.load(), 9);
  FromPlugin([&] { Event(1, c, 0, MSG_CONNECT_ERROR, nullptr); });
  EXPECT_EQ(c->m_iSata.load(), 3);
  EXPECT_EQ(c->m_iConnectFail.load(), 5);
  EXPECT_EQ(c->m_pMchan.load(), nullptr);

  // 0x308 exempts the channel from the no-data restart.
  FromPlugin([&] { Event(0, c, 0, MSG_HEART_EXEMPT, nullptr); });
  EXPECT_EQ(c->m_iHeartExempt.load(), 1);
}

TEST_F(Intake, ErrorOnASecondStreamRecordTellsNobody) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_pDoCmd(0x100001, nullptr, c), 0) << "second stream created and connected";
  TIpChan *s = c->m_pSIpChan.load();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_iSata.load(), 1);
  EXPECT_EQ(c->m_pDoCmd(0x100001, nullptr, c), 1) << "already connecting";
  Host().Clear();
  qxhost_calls_reset();
  FromPlugin([&] { Event(0, s, 0, MSG_CONNECT_ERROR, nullptr); });
  EXPECT_EQ(s->m_iSata.load(), 3);
  EXPECT_EQ(s->m_pMchan.load(), nullptr);
  EXPECT_TRUE(Host().Take().empty());
  EXPECT_EQ(qxhost_calls("vca_SetAnyFlag"), 0);
  FromPlugin([&] { Event(0, s, 0, MSG_CONNECT_SUCCESS, nullptr); });
  EXPECT_EQ(Host().Count(IPCHAN_CONNECTED, 1), 1) << "connected notice names stream 1";
}

// The host removes a channel while the plug-in's lost-for-good report for
// it is still running: the record keeps its handle until the report is done
// with it, so the removal goes through the plug-in's DisConnect, which
// returns only once its reports in flight are, and never frees the record
// under the report.
TEST_F(Intake, ChannelRemovedDuringItsErrorReportOutlivesTheReport) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  std::atomic<bool> reportDone{false}, removed{false}, disconnecting{false}, fired{false};
  std::thread remover;
  {
    std::lock_guard<std::mutex> g(cam->lock);
    cam->onDisconnect = [&] {
      disconnecting = true;
      qxtest::WaitFor([&] { return reportDone.load(); });
    };
  }
  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().onEvent = [&](const HostEvent &e) {
      // The report's own notice; the removal's notice comes from the remover.
      if (e.kind != IPCHAN_DISCONNECTED || e.chan != c || fired.exchange(true)) return;
      remover = std::thread([&] {
        EXPECT_EQ(DestroyChannel(c), 0);
        removed = true;
      });
      qxtest::WaitFor([&] { return removed || disconnecting; });
    };
  }
  std::thread plugin([&] {
    Event(0, c, 0, MSG_CONNECT_ERROR, nullptr);
    reportDone = true;
  });
  plugin.join();
  remover.join();
  EXPECT_TRUE(fired);
  std::lock_guard<std::mutex> g(cam->lock);
  EXPECT_EQ(cam->disconnectCalls, 1) << "the removal waited for the report through DisConnect";
  cam->onDisconnect = nullptr;
}

TEST_F(Intake, BitRateAdmissionIsAnsweredIn64Bits) {
  // One plug-in of cost 8; a budget of 81,920 holds (8 + 2) x 8192 exactly.
  Start("libfakecam.so*", 81920);
  FakeState *cam = Fake("libfakecam.so");
  cam->netCost = 8;
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  int r = -1;
  FromPlugin([&] { r = Event(0, c, 0, MSG_BITRATE_ADMIT, P(2)); });
  EXPECT_EQ(r, 0);
  FromPlugin([&] { r = Event(0, c, 0, MSG_BITRATE_ADMIT, P(3)); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c->m_iDataFailReason.load(), 6);
  EXPECT_EQ(Host().Count(IPCHAN_DISCONNECTED, 0), 1);
  FromPlugin([&] { r = Event(0, c, 0, MSG_BITRATE_ADMIT, P(3)); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(qxhost_calls("SysNotify"), 1) << "one notice per run of refusals";
  FromPlugin([&] { Event(0, c, 0, MSG_BITRATE_ADMIT, P(1)); });
  FromPlugin([&] { Event(0, c, 0, MSG_BITRATE_ADMIT, P(3)); });
  EXPECT_EQ(qxhost_calls("SysNotify"), 2) << "an admission re-arms it";

  // Costs whose product wraps a 32-bit int never admit a stream.
  cam->netCost = 0x7fffffff;
  FromPlugin([&] { r = Event(0, c, 0, MSG_BITRATE_ADMIT, P(0x7fffffff)); });
  EXPECT_EQ(r, 1);
  cam->netCost = 0x40000;  // x 8192 = 2^31
  FromPlugin([&] { r = Event(0, c, 0, MSG_BITRATE_ADMIT, P(0)); });
  EXPECT_EQ(r, 1);
  cam->netCost = 8;

  // A raise refused on a stream that plays (a setting's admission) keeps
  // it connected: no disconnect notice, no failure reason, and its state
  // takes later reports as before.
  FromPlugin([&] { Event(0, c, 0, MSG_CONNECT_SUCCESS, nullptr); });
  ASSERT_EQ(c->m_iSata.load(), 2);
  Host().Clear();
  FromPlugin([&] { r = Event(0, c, 0, MSG_BITRATE_ADMIT, P(3)); });
  EXPECT_EQ(r, 1) << "still refused";
  EXPECT_EQ(c->m_iSata.load(), 2);
  EXPECT_EQ(c->m_iDataFailReason.load(), 0);
  EXPECT_EQ(Host().Count(IPCHAN_DISCONNECTED, 0), 0);
  FromPlugin([&] { Event(0, c, 0, MSG_CONNECT_ING, nullptr); });
  EXPECT_EQ(Host().Count(IPCHAN_DISCONNECTED, 0), 1);
  FromPlugin([&] { Event(0, c, 0, MSG_CONNECT_SUCCESS, nullptr); });
  EXPECT_EQ(Host().Count(IPCHAN_CONNECTED, 0), 1) << "connected again";
}

TEST_F(Intake, VideoHeaderOfMainAndSecondStream) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_pDoCmd(0x100001, nullptr, c), 0);
  TIpChan *s = c->m_pSIpChan.load();
  ASSERT_NE(s, nullptr);
  int32_t dim[4] = {1280, 720, 41, 25};
  int32_t none[4] = {0, 0, 41, 25};
  FromPlugin([&] { Event(0, c, 0, MSG_VIDEO_HEADER, none); });
  EXPECT_TRUE(Host().Take().empty()) << "zero size ignored";

  FromPlugin([&] { Event(0, c, 0, MSG_VIDEO_HEADER, dim); });
  EXPECT_EQ(c->m_iWidth.load(), 1280);
  EXPECT_EQ(c->m_iFrameRate.load(), 25);
  EXPECT_EQ(c->m_iStreamChange.load(), 1);
  std::vector<HostEvent> ev = Host().Take();
  std::vector<int> ids;
  for (const auto &e : ev) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<int>{2, 5, 0, 0x1002}));
  ASSERT_EQ(ev[2].record.size(), 408u);
  int32_t code[3];
  for (int k = 0; k < 3; ++k) std::memcpy(&code[k], &ev[2].record[4 + 136 * k], 4);
  EXPECT_EQ(code[0], code[1]);
  EXPECT_EQ(code[1], code[2]);
  EXPECT_NE(code[0], 0);
  EXPECT_EQ(ev[3].value, V(dim));

  Host().Clear();
  int32_t sub[4] = {640, 360, 31, 15};
  FromPlugin([&] { Event(0, s, 0, MSG_VIDEO_HEADER, sub); });
  EXPECT_EQ(c->m_iSubWidth.load(), 640);
  EXPECT_EQ(c->m_iSubHeight.load(), 360);
  EXPECT_EQ(c->m_isVencType.load(), 2);
  EXPECT_EQ(c->m_iStreamChange.load(), 2);
  ids.clear();
  for (const auto &e : Host().Take()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<int>{0x100002, 0x100005, 0x100000, 0x101002}));
}

TEST_F(Intake, ParameterReportsCarryTheStreamInTheirId) {
  Start("libfakecam.so*libqxravlon.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_pDoCmd(0x100001, nullptr, c), 0);
  TIpChan *s = c->m_pSIpChan.load();
  TIpChan *third = nullptr;
  {
    ConnHold hold(c);  // stream records change under the connection lock
    third = inner_GetStreamClone(c, 2);
  }
  ASSERT_NE(third, nullptr);
  TIpChan *all[3] = {c, s, third};
  FromPlugin([&] { gIpChanMan.m_pModule[0]->m_cbEvent(all, 3, 1, 2, P(25)); });
  std::vector<HostEvent> ev = Host().Take();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].id, 2);
  EXPECT_EQ(ev[1].id, 0x100002);
  EXPECT_EQ(ev[2].id, 2) << "third stream keeps the id";
  EXPECT_EQ(s->m_iFrameRate.load(), 25);

  // A size code from the ONVIF form reaches the host as a 408-byte record.
  Host().Clear();
  FromPlugin([&] { Event(0, c, 1, 0, P(9)); });
  ev = Host().Take();
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0].record.size(), 408u);
  for (int off : {4, 140, 276}) {
    int32_t v;
    std::memcpy(&v, &ev[0].record[static_cast<size_t>(off)], 4);
    EXPECT_EQ(v, 9) << off;
  }
  EXPECT_EQ(c->m_iVideoSize.load(), 9);
  EXPECT_EQ(qxhost_calls("vca_SetVideoAtt"), 1);

  // The private form passes its own record; an unusable code reaches nobody.
  Host().Clear();
  FromPlugin([&] { Event(0, c, 1, 0, P(-1)); });
  EXPECT_TRUE(Host().Take().empty());
  EXPECT_EQ(c->m_iVideoSize.load(), 9);
  int32_t rec[102] = {};
  rec[1] = 13;
  FromPlugin([&] { Event(1, c, 1, 0, rec); });
  EXPECT_EQ(c->m_iVideoSize.load(), 13);
  FromPlugin([&] { Event(1, c, 1, 0, nullptr); });
  ASSERT_EQ(Host().Count(IPCHAN_MESSAGE, 0), 1);
  EXPECT_EQ(Host().Take()[0].value, V(rec));

  // Camera version text, cut at 63 characters.
  std::string longText(100, 'v');
  FromPlugin([&] { Event(0, c, 1, 0x1006, const_cast<char *>(longText.c_str())); });
  char version[sizeof c->m_cReport1006];
  qx::LoadEach(version, c->m_cReport1006, sizeof version);
  EXPECT_EQ(std::string(version), std::string(63, 'v'));
}

// The private plug-in's parameters-allowed flag goes to the host's VCA store
// for main records and on to the host as every report does, although it
// shares its id with the logon failure's reason: the reason the host reads
// through the getter stays the one the failure left.
TEST_F(Intake, ParametersAllowedFlagIsPassedOnAndLeavesTheFailureReason) {
  Start("libfakecam.so*libqxravlon.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_pDoCmd(0x100001, nullptr, c), 0);
  TIpChan *s = c->m_pSIpChan.load();
  ASSERT_NE(s, nullptr);
  FromPlugin([&] { Event(1, c, 0, MSG_LOGON_FAILED, P(4)); });
  Host().Clear();
  qxhost_calls_reset();
  TIpChan *both[2] = {c, s};
  for (int flag : {1, 0})
    FromPlugin([&] { gIpChanMan.m_pModule[1]->m_cbEvent(both, 2, 1, MSG_CMD_FAIL_REASON, P(flag)); });
  std::vector<std::tuple<int, int, intptr_t, TIpChan *>> got;
  for (const HostEvent &e : Host().Take()) got.emplace_back(e.kind, e.id, e.value, e.chan);
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, intptr_t, TIpChan *>>{{IPCHAN_MESSAGE, 0x30f, 1, c},
                                                                          {IPCHAN_MESSAGE, 0x10030f, 1, s},
                                                                          {IPCHAN_MESSAGE, 0x30f, 0, c},
                                                                          {IPCHAN_MESSAGE, 0x10030f, 0, s}}));
  std::vector<std::string> allowed;
  char text[256];
  for (int i = 0; qxhost_call_text(i, text, sizeof text) == 0; ++i)
    if (std::strncmp(text, "vca_SetNvsParamAllow: ", 22) == 0) allowed.push_back(text + 22);
  const std::string logic = std::to_string(c->m_iLogicNo);
  EXPECT_EQ(allowed, (std::vector<std::string>{logic + " 1", logic + " 0"})) << "main record only";
  int32_t reason[4] = {};
  ASSERT_EQ(c->m_pGetAttribute(CHN_ATTR_FAIL_REASON, reason, c), 0);
  EXPECT_EQ(reason[0], 4);
}

TEST_F(Intake, AlarmsLatchAndSmartAlarmTablesStayInRange) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  FromPlugin([&] {
    Event(0, c, 2, 0x222, P(1));
    Event(0, c, 2, 0x223, P(1));
    Event(0, c, 2, 0x231, P(1));
  });
  EXPECT_EQ(c->m_iAlarmIn.load(), 1);
  EXPECT_EQ(c->m_iMotion.load(), 1);
  EXPECT_EQ(c->m_iVideoCover.load(), 1);
  EXPECT_TRUE(Host().Take().empty()) << "latches are not forwarded";

  int32_t alarm[86] = {};
  alarm[0] = 1;  // state
  alarm[2] = 4;  // rule alarm
  alarm[3] = 5;  // sub-kind
  alarm[4] = 3;  // rule
  FromPlugin([&] { Event(0, c, 2, 0x240, alarm); });
  EXPECT_EQ(c->m_iSmartState[3][5].load(), 1);
  EXPECT_EQ(c->m_iSmartCount[3][5].load(), 1);
  for (auto [rule, sub] : {std::pair<int, int>{14, 5}, {3, 99}, {-1, 5}, {3, -1}}) {
    alarm[3] = sub;
    alarm[4] = rule;
    FromPlugin([&] { Event(0, c, 2, 0x240, alarm); });
  }
  EXPECT_EQ(Host().Count(IPCHAN_MESSAGE, 0x3c0), 5) << "every smart alarm is forwarded";
  EXPECT_EQ(c->m_iSmartCount[3][5].load(), 1);

  // Face alarm: the rising edge sets m_iPreState once.
  int32_t face[86] = {};
  face[2] = 20;
  face[3] = 20;
  face[0] = 1;
  FromPlugin([&] { Event(0, c, 2, 0x240, face); });
  EXPECT_EQ(c->m_iFaceAlarm[20].load(), 1);
  FromPlugin([&] { Event(0, c, 2, 0x240, face); });
  EXPECT_EQ(c->m_iFaceAlarm[20].load(), 0);

  // Disconnection clears the connection's alarm state.
  FromPlugin([&] { Event(0, c, 0, MSG_CONNECT_ING, nullptr); });
  EXPECT_EQ(c->m_iAlarmIn.load(), 0);
  EXPECT_EQ(c->m_iMotion.load(), 0);
  EXPECT_EQ(c->m_iVideoLoss.load(), 1);
  EXPECT_EQ(c->m_iSmartState[3][5].load(), 0);
}

TEST_F(Intake, SerialDataReachesTheHostOnlyWhole) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(4, 0);
  ASSERT_NE(c, nullptr);
  static std::mutex lock;
  static std::vector<std::string> got;
  got.clear();
  auto cb = +[](int chn, int com, int len, char *data) {
    std::lock_guard<std::mutex> g(lock);
    got.push_back(std::to_string(chn) + "/" + std::to_string(com) + "/" + std::string(data, len));
    return 0;
  };
  SetCallBack(FEEDBAY_CB_SERIAL, reinterpret_cast<void *>(cb));
  std::string d87(87, 'a'), d88(88, 'b');
  NvsComData ok{const_cast<char *>(d87.data()), 87, 2};
  NvsComData big{const_cast<char *>(d88.data()), 88, 2};
  NvsComData neg{const_cast<char *>(d87.data()), -1, 2};
  FromPlugin([&] {
    Event(0, c, 4, 0x500, &big);
    Event(0, c, 4, 0x500, &neg);
    Event(0, c, 4, 0x500, &ok);
  });
  ASSERT_TRUE(qxtest::WaitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return !got.empty();
  }));
  usleep(50000);
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "4/2/" + d87);
}

// With channels but no talk, serial data or display, the manager's threads
// sleep until there is work instead of polling for it.
TEST_F(Intake, IdleManagerThreadsDoNotPoll) {
  std::set<std::string> before = qxtest::ThreadIds();
  Start("libfakecam.so*");
  for (int i = 0; i < 15; ++i) ASSERT_NE(Channel(i, 0, 0), nullptr);
  std::set<std::string> mine;
  for (const std::string &t : qxtest::ThreadIds())
    if (!before.count(t)) mine.insert(t);
  ASSERT_GE(mine.size(), 8u) << "the manager's threads";
  usleep(100000);
  long start = qxtest::ThreadSleeps(mine);
  usleep(500000);
  // The one-second timer and no-video passes, and the idle look of each
  // channel worker, wake a few times; a poll would wake hundreds of times.
  EXPECT_LT(qxtest::ThreadSleeps(mine) - start, 40);
}

TEST_F(Intake, ConcurrentReportsForSeveralChannels) {
  Start("libfakecam.so*libqxravlon.so*");
  std::vector<TIpChan *> chans;
  for (int i = 0; i < 6; ++i) chans.push_back(Channel(i, i % 2));
  for (TIpChan *c : chans) ASSERT_NE(c, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      TIpChan *c = chans[static_cast<size_t>(t)];
      int pos = t % 2;
      for (int round = 0; round < 200; ++round) {
        Event(pos, c, 0, MSG_CONNECT_SUCCESS, nullptr);
        Event(pos, c, 1, 2, P(round));
        Event(pos, c, 2, 0x223, P(round & 1));
        Event(pos, c, 0, MSG_DATA_CONNECTING, P(1));
      }
      Event(pos, c, 0, MSG_CONNECT_SUCCESS, nullptr);
    });
  }
  for (auto &t : threads) t.join();
  for (TIpChan *c : chans) {
    EXPECT_EQ(c->m_iSata.load(), 2);
    EXPECT_EQ(c->m_iFrameRate.load(), 199);
  }
  EXPECT_EQ(Host().Count(IPCHAN_CONNECTED, 0), 6 * 201);
}

}  // namespace
}  // namespace fbtest
