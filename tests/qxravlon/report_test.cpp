// Reports to the manager: which manager channels a report reaches, with
// which kind, code and value.
#include <gtest/gtest.h>

#include <vector>

#include "base/qxr_ids.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

using Ids = std::vector<int>;

TEST(QxrReports, ChannelReportsReachTheStreamsLinks) {
  Reports rec;
  Device dev(4);
  HostChan m2(10), s2a(20), s2b(21);
  dev.Stream(2, NVS_STREAM_MAIN, {&m2});
  dev.Stream(2, NVS_STREAM_SUB, {&s2a, &s2b});
  dev.Stream(3, NVS_STREAM_MAIN);  // nobody linked

  // Wire N + 2 names the sub stream of channel 2.
  EXPECT_EQ(0, ReportChnMsg(dev.item, 4 + 2, NVS_EVENT_PARAM, 7, 8192));
  EXPECT_EQ(0, ReportChnParam(dev.item, 2, 7, 1024));
  EXPECT_EQ(0, ReportChnAlarm(dev.item, 2, 0x200, 1));
  auto all = rec.all();
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ((Ids{20, 21}), all[0].chans);
  EXPECT_EQ(NVS_EVENT_PARAM, all[0].kind);
  EXPECT_EQ(8192, all[0].value);
  EXPECT_EQ((Ids{10}), all[1].chans);
  EXPECT_EQ(NVS_EVENT_ALARM, all[2].kind);

  struct Row {
    int wire;
    int result;
  } rows[] = {
      {1, QXR_ERR_OBJECT},  // no stream channel
      {3, QXR_ERR},         // nobody linked
      {4 * 4 + 2, QXR_ERR_OBJECT},
  };
  for (const Row &r : rows) EXPECT_EQ(r.result, ReportChnMsg(dev.item, r.wire, 1, 7, 0)) << r.wire;
  EXPECT_EQ(QXR_ERR_ARG, ReportChnMsg(nullptr, 0, 1, 7, 0));
  dev.item->m_iRealVidChnNum = 2;  // channel 2 beyond the records held
  EXPECT_EQ(QXR_ERR_STATE, ReportChnMsg(dev.item, 2, 1, 7, 0));
  EXPECT_EQ(QXR_ERR_ARG, ReportChnParam(dev.item, 2, 7, 0));
  dev.item->m_iRealVidChnNum = 4;
  dev.item->m_iChannelNum = 0;  // no count yet: nothing divides by it
  EXPECT_EQ(QXR_ERR_OBJECT, ReportChnMsg(dev.item, 300, 1, 7, 0));
  EXPECT_EQ(3u, rec.all().size());
}

TEST(QxrReports, DeviceReportsPreferMainStreams) {
  Reports rec;
  Device dev(16);
  std::vector<std::unique_ptr<HostChan>> hosts;
  HostChan sub(99);
  dev.Stream(0, NVS_STREAM_SUB, {&sub});
  EXPECT_EQ(0, _inner_SendCmdToNvs(dev.item, QXR_MSG_LOGON_FAILED, 3));
  ASSERT_EQ(1u, rec.all().size());
  EXPECT_EQ((Ids{99}), rec.all()[0].chans) << "only sub streams: they are told";
  EXPECT_EQ(NVS_EVENT_CONNECT, rec.all()[0].kind);
  // Fourteen main-stream links: the first thirteen are told.
  for (int c = 0; c < 7; ++c) {
    hosts.emplace_back(new HostChan(100 + 2 * c));
    hosts.emplace_back(new HostChan(101 + 2 * c));
    dev.Stream(c, NVS_STREAM_MAIN, {hosts[hosts.size() - 2].get(), hosts.back().get()});
  }
  rec.clear();
  EXPECT_EQ(0, _inner_SendCmdToNvs(dev.item, 0x30d, 1));
  auto all = rec.all();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(13u, all[0].chans.size());
  for (int id : all[0].chans) EXPECT_GE(id, 100);
  Device empty(2);
  EXPECT_EQ(QXR_ERR_OBJECT, _inner_SendCmdToNvs(empty.item, 0x30d, 1));
  EXPECT_EQ(QXR_ERR_ARG, _inner_SendCmdToNvs(nullptr, 0x30d, 1));
}

TEST(QxrReports, ValuesThatArePointersStayWhole) {
  Reports rec;
  Device dev(2);
  HostChan main0(1), main1(2), sub0(3);
  VideoChannel *vc0 = dev.Stream(0, NVS_STREAM_MAIN, {&main0});
  dev.Stream(1, NVS_STREAM_MAIN, {&main1});
  dev.Stream(0, NVS_STREAM_SUB, {&sub0});
  EXPECT_EQ(0, ReportNvsParam(dev.item, QXR_MSG_OSD_TIME, 0));
  auto osd = rec.with(QXR_MSG_OSD_TIME);
  ASSERT_EQ(2u, osd.size()) << "main streams only";
  for (const Report &r : osd) {
    int chn = r.chans[0] == 1 ? 0 : 1;
    EXPECT_EQ(reinterpret_cast<intptr_t>(&dev.item->m_pstVidParam[chn].m_OsdTime), r.value);
  }
  EXPECT_EQ(0, ReportNvsParam(dev.item, 0x1070, 5));
  EXPECT_EQ(2u, rec.with(0x1070).size());

  std::snprintf(dev.item->m_cConnectMac, sizeof dev.item->m_cConnectMac, "00:11:22:33:44:55");
  dev.item->m_iLogonFailReason = CONNECTFAIL_LOCKED;
  vc0->m_iState = NVS_CLOSE_NOT_WANTED;
  rec.clear();
  ReportChanMsg(nullptr, vc0, MSG_CONNECT_SUCCESS);
  ReportChanMsg(nullptr, vc0, MSG_CONNECT_ING);
  ReportChanMsg(nullptr, vc0, QXR_MSG_DATA_CLOSED);
  ReportChanMsg(nullptr, vc0, MSG_CONNECT_ERROR);
  auto all = rec.all();
  ASSERT_EQ(4u, all.size());
  EXPECT_EQ(reinterpret_cast<intptr_t>(dev.item->m_cConnectMac), all[0].value);
  EXPECT_STREQ("00:11:22:33:44:55", reinterpret_cast<const char *>(all[0].value));
  EXPECT_EQ(CONNECTFAIL_LOCKED, all[1].value);
  EXPECT_EQ(NVS_CLOSE_NOT_WANTED, all[2].value);
  EXPECT_EQ(reinterpret_cast<intptr_t>(dev.item->m_cConnectMac), all[3].value);

  rec.clear();
  SendChanMsgToAll(dev.item, 2);  // N + 0: sub stream of channel 0
  ASSERT_EQ(1u, rec.all().size());
  EXPECT_EQ((Ids{3}), rec.all()[0].chans);
  EXPECT_EQ(QXR_MSG_PACK_FAILED, rec.all()[0].code);
  EXPECT_EQ(1, rec.all()[0].value);

  // Without records the time-OSD report stops at once.
  Device bare(2, false);
  HostChan b(7);
  bare.Stream(0, NVS_STREAM_MAIN, {&b});
  EXPECT_EQ(QXR_ERR_STATE, ReportNvsParam(bare.item, QXR_MSG_OSD_TIME, 0));
}

TEST(QxrReports, SingleChannelAndTheManagersAnswer) {
  Reports rec;
  HostChan a(1), b(2), c(3);
  TIpChan *list[2] = {a.chan(), b.chan()};
  rec.answer = 1;  // e.g. a refused bit rate
  EXPECT_EQ(1, nvs_ReportEvent(c.chan(), list, 2, 0, MSG_BITRATE_ADMIT, 512));
  EXPECT_EQ((Ids{3}), rec.all()[0].chans) << "the single channel replaces the list";
  EXPECT_EQ(1, nvs_ReportEvent(nullptr, list, 2, 0, MSG_BITRATE_ADMIT, 512));
  EXPECT_EQ((Ids{1, 2}), rec.all()[1].chans);
  EXPECT_EQ(1, ReportIpChanMsg(b.chan(), 3, 0x600, 0));
  EXPECT_EQ((Ids{2}), rec.all()[2].chans);
  gQxNvsModule.m_cbEvent = nullptr;
  EXPECT_EQ(-1, nvs_ReportEvent(nullptr, list, 2, 0, 0x300, 0));
}

// A report made while a channel was bound, still waiting when the channel
// is let go of and a channel is bound again at the same address (the host
// destroyed it and made another, or connected it again), names neither: the
// new binding is another channel. The other channel of the stream gets it.
TEST(QxrReports, AWaitingReportNamesNoChannelBoundAgainAtItsAddress) {
  Reports rec;
  Device dev(1);
  HostChan a(10), b(11);
  VideoChannel *vc = dev.Stream(0, NVS_STREAM_MAIN);
  ASSERT_EQ(0, AddLinkToChan(vc, a.chan()));
  ASSERT_EQ(0, AddLinkToChan(vc, b.chan()));
  dev.item->m_ChanMap = 2;  // one let go of leaves the device in use
  nvs_WorkLock(dev.item);  // what is reported waits until it is let go
  EXPECT_EQ(0, ReportChnParam(dev.item, 0, 7, 1024));
  EXPECT_EQ(0, nvs_DisConnect(vc, a.chan()));
  ASSERT_EQ(0, AddLinkToChan(vc, a.chan()));  // the same address, bound again
  EXPECT_TRUE(rec.all().empty());
  nvs_WorkUnlock(dev.item);
  const auto all = rec.with(7);
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ((Ids{11}), all[0].chans);
}

}  // namespace
