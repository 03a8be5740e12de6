// The full parameter report of a stream, row by row, against a device whose
// every stored word differs (each word of the channel's parameter record
// holds its own index): the rows in order with their kinds, codes, targets
// and values; the capability, analytics and smart-alert sections between
// the dome rows and the common-enable row; the stream password as a text
// that ends; the sub stream's values for a sub-stream slot; nothing at all
// without a parameter record. Then the analytics and smart-alert sections
// on their own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/alarm_ids.h"
#include "msg_rows.h"
#include "qxhost_vca.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

// The kinds under short names, because kind and code together identify a row: code 1 is the end
// marker under kBracket and a parameter row under kParam.
constexpr int kParam = NVS_EVENT_PARAM, kAlarm = NVS_EVENT_ALARM, kConnect = NVS_EVENT_CONNECT;
constexpr int kBracket = NVS_EVENT_BRACKET;

// Rows that hand out a block are compared by address, so the expected value is the place inside
// the device's own record. A copy with equal contents would not match.
intptr_t P(const void *p) { return reinterpret_cast<intptr_t>(p); }

// Fixture for the whole report: SetUp gives the record its distinct values, MainRows lists what
// must come out of them, and the tests compare that list with the calls gathered in g_events.
class QxrFullReport : public MsgTableTest {
 protected:
  // Words to keep for each code whose row is checked by content instead of by address. Each count
  // must exceed the highest word index MainRows names for that code: 0x141 is checked up to word 4
  // and so needs 5, 0x54 up to word 15 and so needs 16.
  std::map<int, int> RecordWords() const override {
    return {{0x1082, 2}, {0x141, 5}, {0x142, 2}, {0x41, 2}, {0x380, 16}, {0x54, 16}, {0x100054, 16}};
  }
  void SetUp() override {
    MsgTableTest::SetUp();
    NvsItem *d = dev.item;
    main0 = videochannel_search(d, 0, NVS_STREAM_MAIN);
    sub0 = videochannel_search(d, 0, NVS_STREAM_SUB);
    // Adds channel 20 behind the channel the main stream already has (10). With two channels
    // linked, a row for the asking channel alone can be told from one that goes to both.
    main0->m_IpChan[main0->m_iIpChanNum++] = h20.chan();
    // Every word of channel 0's record differs from every other.
    VideoParam &p = Rec(0);
    // The fill starts at m_stCap and leaves whatever lies before it in the record as it was.
    char *from = reinterpret_cast<char *>(&p.m_stCap);
    const size_t words = (sizeof(VideoParam) - offsetof(VideoParam, m_stCap)) / 4;
    // Word i gets 1000 + i: the first word of m_stCap is 1000, the next 1001. A row that reads a
    // neighbouring field therefore shows a wrong value. memcpy writes the words without treating
    // the record as an array of int32_t.
    for (size_t i = 0; i < words; ++i) {
      const int32_t v = static_cast<int32_t>(1000 + i);
      std::memcpy(from + 4 * i, &v, 4);
    }
    // From here on single fields are set again, so these lines must stay after the fill. The
    // template index has to be a real one, since the fill would leave a number of 1000 or more;
    // MainRows relies on this 3 for the 0x3500 row and for m_stCamTemplate[3].
    p.m_stMainParam.m_iCurTemplate = 3;
    p.m_stMainParam.m_iFeatureValid = 1;
    p.m_stSubParam.m_iFeatureValid = 1;
    // The top bit marks a state that has been reported, and the 0x203 row goes out with the value
    // as stored, top bit included. SubStreamSlotAndMissingRecords stores a plain 5 and expects no
    // such row.
    p.m_iWhiteLightState = static_cast<int32_t>(0x80000005u);
    // A negative position that the report must raise to 0 in the record;
    // RowsInOrderToTheSlotsChannel checks it after the send.
    p.m_OsdText[0].m_iTop = -1;
    // With no NUL in the field, the report has to end the text itself. The 0x54 row shows it: word
    // 0 is 0x6b6b6b6b, but word 15 is 0x006b6b6b, so byte 63 of the 64 is the NUL.
    std::memset(p.m_cEncryptPsw, 'k', sizeof p.m_cEncryptPsw);  // fills its field: no NUL
    std::strcpy(d->m_cConnectMac, "00:11:22:33:44:55");
    std::strcpy(d->m_cDevModel, "model-x");
    std::strcpy(d->m_cVersion, "v1.2");
    // The device's own fields get numbers below 1000, the lowest value of the fill, and different
    // from each other. A row that should read the device but reads the channel record, or the
    // wrong device field, cannot match by chance.
    d->m_iNvsType = 77;
    d->m_iAlarmOutNum = 6;
    d->m_iIpcSupportClould = 81;
    d->m_stDevInfo.m_iMaxVideoSize = 88;
    d->m_stDevInfo.m_iAlarmLinkEnable22 = 221;
    d->m_stDevInfo.m_iAlarmLinkAudioEnable = 222;
    d->m_stDevInfo.m_iAlarmLinkEnable18 = 223;
    d->m_stDevInfo.m_iIpcLaserEnable = 61;
    d->m_stDevInfo.m_iIpcWLEnable = 62;
    d->m_stDevInfo.m_iIpcVoiceTime = 67;
    d->m_stDevInfo.m_iIpcSalorCalender = 68;
    d->m_stDevInfo.m_iDhcp = 92;
  }

  // The rows a target receives from a main-stream slot of channel 0.
  std::vector<Want> MainRows(int t) {
    // Expected values are read from the record when this is called, so SetUp must have run and a
    // test must make its changes to the record first.
    NvsItem *d = dev.item;
    VideoParam &p = Rec(0);
    VideoGroupParam &m = p.m_stMainParam, &s = p.m_stSubParam;
    // Most rows go to the asking channel only. The few marked `all` (0x6007, 0x6008 and the
    // connect row 0x300) go to both channels of the stream, even though one channel asked.
    const std::vector<int> to{t}, all{10, 20};
    // Each entry is kind, code, targets, value, then pairs of word index and word content. Where
    // pairs are given the value is left 0. Bit rates are reported times eight, widened before the
    // multiplication so that the product cannot overflow an int.
    std::vector<Want> w = {
        {kBracket, 0, to, 0, {}},
        {kParam, 0x30f, to, 1, {}},
        {kParam, 0x1088, to, P(d->m_cConnectMac), {}},
        {kParam, 0x1087, to, P(d->m_cDevModel), {}},
        {kConnect, 0x303, to, P(&m.m_VideoHeader), {}},
        {kParam, 0x10, to, P(&m.m_stVideoSize), {}},
        {kParam, 0, to, P(&m.m_stVideoSize), {}},
        {kParam, 1, to, m.m_iVideoMode, {}},
        {kParam, 0x21, to, m.m_iFrameRateMask, {}},
        {kParam, 2, to, m.m_iFrameRate, {}},
        {kParam, 3, to, m.m_iIFrameRate, {}},
        {kParam, 4, to, m.m_iVideoQuality, {}},
        {kParam, 5, to, m.m_iVencType, {}},
        {kParam, 6, to, m.m_iEncodeType, {}},
        {kParam, 0x20, to, P(m.m_iVideoEncodeList), {}},
        {kParam, 0x53, to, p.m_iSensorFlipMirror, {}},
        {kParam, 0xb, to, 88, {}},
        {kParam, 0xe, to, p.m_iAudioSample, {}},
        {kParam, 0xf, to, P(&p.m_iAudioSampleListCnt), {}},
        {kParam, 0xd, to, m.m_iVencProfile, {}},
        {kParam, 8, to, m.m_iEncStreamType, {}},
        {kParam, 7, to, static_cast<intptr_t>(m.m_iBitRate) * 8, {}},
        {kParam, 9, to, p.m_iAudioCoder, {}},
        {kParam, 0x603, to, p.m_iFirstAudioCoder, {}},
        {kParam, 0x11, to, P(&p.m_iAudioCoderListCnt), {}},
        {kParam, 0x50, to, P(&p.m_iHue), {}},
        {kParam, 0x56, to, P(p.m_stDayNight), {}},
        {kParam, 0x110, to, p.m_iOsdTimeEable, {}},
        {kParam, 0x111, to, P(&p.m_OsdTime), {}},
        {kParam, 0x100, to, p.m_iOsdChanTitleEable, {}},
        {kParam, 0x101, to, P(&p.m_OsdChanTitle), {}},
        {kParam, 0x1070, to, 77, {}},
        {kParam, 0x1082, to, 0, {{0, 4}, {1, 6}}},
        {kParam, 0x39c, to, 0, {}},
        {kParam, 0x120, to, p.m_iOsdTextEable, {}},
    };
    for (int k = 0; k < 5; ++k) w.push_back({kParam, 0x121, to, P(&p.m_OsdText[k]), {}});
    for (int k = 0; k < 4; ++k) {
      const CoverRect &r = m.m_stVideoCover[k];
      // The record stores the corners of a cover, while the row carries its index, left, top,
      // width and height. A cover from left 100 to right 260 would be reported with 160 in word 3.
      w.push_back({kParam, 0x141, to, 0, {{0, k}, {1, r.m_usLeft}, {2, r.m_usTop}, {3, r.m_usRight - r.m_usLeft},
                                           {4, r.m_usBottom - r.m_usTop}}});
    }
    std::vector<Want> more = {
        {kAlarm, 0x202, to, P(&p.m_cMotionAreaCell[0][0]), {}},
        {kAlarm, 0x201, to, p.m_iMotionThreshold, {}},
        {kAlarm, 0x200, to, p.m_iMotionDetectEnable, {}},
        {kAlarm, 0x223, to, p.m_iMotionAlarmState, {}},
        {kAlarm, 0x226, to, p.m_iMotionCarAlarmState, {}},
        {kAlarm, 0x203, to, p.m_iWhiteLightState, {}},
        {kAlarm, 0x224, to, p.m_iVideoLostState, {}},
        {kAlarm, 0x210, to, p.m_iAlarmVideoLostEnable, {}},
        {kAlarm, 0x220, to, p.m_iAlarmInputEnable, {}},
        {kAlarm, 0x221, to, 0, {}},
        {kAlarm, 0x222, to, p.m_iAlarmInportState, {}},
        {kAlarm, 0x230, to, p.m_iAlarmVideoCoverEnable, {}},
        {kAlarm, 0x231, to, p.m_iVideoCoverState, {}},
        {kParam, 0x1006, to, P(d->m_cVersion), {}},
        {kParam, 0x49, to, p.m_iVideoEncrypt, {}},
        {kParam, 0x54, to, 0, {{0, 0x6b6b6b6b}, {15, 0x006b6b6b}}},
        {kParam, 0x5201, to, 221, {}},
        {kParam, 0x5202, to, 222, {}},
        {kParam, 0x5203, to, 223, {}},
    };
    // Rows are compared by position, so the order of these appends is part of what is tested.
    w.insert(w.end(), more.begin(), more.end());
    for (int k = 0; k < 4; ++k) w.push_back({kParam, 0x142, to, 0, {{0, k}, {1, p.m_iFontSize[k]}}});
    for (int k = 0; k < 8; ++k) w.push_back({kParam, 0x40, to, P(&m.m_stRoi[k]), {}});
    w.push_back({kParam, 0x41, to, 0, {{0, 3}, {1, p.m_iVolumeOut[0]}}});
    w.push_back({6, 6, to, p.m_iComEnable12010, {}});
    // 3 is the m_iCurTemplate that SetUp stored; the template rows below must come from that same
    // template.
    w.push_back({kParam, 0x3500, to, 3, {}});
    w.push_back({kParam, 0x3502, to, m.m_iTemplateMap, {}});
    // The template is read as a flat run of words. Words 1 to 5 are reported by value, the blocks
    // from word 6 on by address. The rows follow the report's order, not the order of the words.
    int32_t *tw = reinterpret_cast<int32_t *>(&m.m_stCamTemplate[3]);  // 40 words
    std::vector<Want> tpl = {
        {kParam, 0x3004, to, P(&tw[6]), {}},  {kParam, 0x3005, to, P(&tw[10]), {}},
        {kParam, 0x3008, to, P(&tw[26]), {}}, {kParam, 0x300c, to, P(&tw[14]), {}},
        {kParam, 0x3027, to, tw[1], {}},      {kParam, 0x3028, to, tw[2], {}},
        {kParam, 0x3029, to, tw[3], {}},      {kParam, 0x302a, to, tw[4], {}},
        {kParam, 0x3001, to, P(&tw[29]), {}}, {kParam, 0x3016, to, P(&tw[32]), {}},
        {kParam, 0x300d, to, P(&tw[21]), {}}, {kParam, 0x3006, to, P(&tw[35]), {}},
        {kParam, 0x3013, to, P(&tw[38]), {}}, {kParam, 0x3017, to, tw[5], {}},
    };
    w.insert(w.end(), tpl.begin(), tpl.end());
    for (int k = 0; k < 24; ++k) w.push_back({kParam, 0x143, to, P(p.m_stPDVideoCover[k]), {}});
    std::vector<Want> tail = {
        {kParam, 0x55, to, p.m_iC2GFunList, {}},
        {kParam, 0x380, to, 0, {{0, 0}, {15, 0}}},
        {kParam, 0x5100, to, P(p.m_iWord5100), {}},
        {kParam, 0x6000, to, 61, {}},
        {kParam, 0x6001, to, 62, {}},
        {kParam, 0x6009, to, p.m_iFillLightMode, {}},
        {kParam, 0x6010, to, p.m_sVideoHDParaMode, {}},
        {kParam, 0x42, to, p.m_iComEnable1010, {}},
        {kParam, 0x1081, to, 81, {}},
        {kParam, 0x18, to, 0, {}},
        {kParam, 0x810, to, p.m_iSmdEncEn, {}},
        {kParam, 0x811, to, p.m_iSmdImageEn, {}},
        {kParam, 0x812, to, P(p.m_stSmdAlarmArea), {}},
        {kParam, 0x813, to, p.m_iSmdSceneEn, {}},
        {kParam, 0x6006, to, p.m_iComEnable14006, {}},
        {kParam, 0x6005, to, p.m_iInfraredLampPara, {}},
        {kParam, 0x6004, to, P(p.m_stWhiteLightCtrl), {}},
        {kParam, 0x6007, all, 67, {}},
        {kParam, 0x6008, all, 68, {}},
    };
    w.insert(w.end(), tail.begin(), tail.end());
    // The last of these nine rows is where the capability, analytics and smart-alert sections
    // begin. They are not listed here; the test takes them out before it compares.
    for (int k = 0; k < 9; ++k) w.push_back({kParam, 0x815, to, P(p.m_stDomePtz[k]), {}});
    // The sub stream's rows use the main stream's codes plus 0x100000: frame rate is 2 for the
    // main stream and 0x100002 here. The values come from the sub stream's parameters, except
    // 0x100049 and 0x100054, which repeat the channel's encryption fields.
    std::vector<Want> end = {
        {kParam, 0x6002, to, p.m_iComEnableE002, {}},
        {kParam, 0x80, to, m.m_iFeatureAbility, {}},
        {kParam, 0x81, to, P(p.m_stFeatureModule), {}},
        {kParam, 0x604, to, P(d->m_stTalkCoder), {}},
        {kParam, 0x100000, to, P(&s.m_stVideoSize), {}},
        {kParam, 0x100002, to, s.m_iFrameRate, {}},
        {kParam, 0x100021, to, s.m_iFrameRateMask, {}},
        {kParam, 0x100006, to, s.m_iEncodeType, {}},
        {kParam, 0x100007, to, static_cast<intptr_t>(s.m_iBitRate) * 8, {}},
        {kParam, 0x100004, to, s.m_iVideoQuality, {}},
        {kParam, 0x100008, to, s.m_iEncStreamType, {}},
        {kParam, 0x100003, to, s.m_iIFrameRate, {}},
        {kParam, 0x100010, to, P(&s.m_stVideoSize), {}},
        {kParam, 0x100049, to, p.m_iVideoEncrypt, {}},
        {kParam, 0x100054, to, 0, {{0, 0x6b6b6b6b}, {15, 0x006b6b6b}}},
        {kParam, 0x10000d, to, s.m_iVencProfile, {}},
        {kParam, 0x100020, to, P(s.m_iVideoEncodeList), {}},
        {kParam, 0x100080, to, s.m_iFeatureAbility, {}},
        {kParam, 0x9002, to, 92, {}},
        {kParam, 0x1302, to, p.m_stCap.m_iCap1302, {}},
        {kConnect, 0x300, all, P(d->m_cConnectMac), {}},
        {kBracket, 1, to, 0, {}},
    };
    w.insert(w.end(), end.begin(), end.end());
    return w;
  }

  VideoChannel *main0 = nullptr, *sub0 = nullptr;
  HostChan h20{20};
};

// A code alone does not prove that a row belongs to a section: 0x55, 0x380 and 0x39c also occur
// among the rows of MainRows. The caller therefore applies this only to rows between the last
// 0x815 and the first 0x6002.
bool InSections(int code) {
  return code == 0x1010 || code == 0x55 || (code >= 0x350 && code <= 0x39e) || code == 0x5200 || (code >= 0x700 && code <= 0x70d);
}

TEST_F(QxrFullReport, RowsInOrderToTheSlotsChannel) {
  const std::vector<Want> want = MainRows(20);
  SendAllParamToAll(h20.chan(), main0, 0);
  // The capability, analytics and smart-alert sections lie between the
  // last dome row and the common-enable row.
  size_t last815 = 0, row6002 = 0;
  // Finds the last 0x815 and the first 0x6002. Index 0 can stand for "not found" because the
  // report opens with the begin marker; if 0x6002 is absent, the assertion after the loop stops
  // the test.
  for (size_t i = 0; i < g_events.size(); ++i) {
    if (g_events[i].code == 0x815) last815 = i;
    if (g_events[i].code == 0x6002 && !row6002) row6002 = i;
  }
  ASSERT_LT(last815, row6002);
  std::vector<Ev> rows;
  int vca = 0, alert = 0;
  for (size_t i = 0; i < g_events.size(); ++i) {
    const Ev &e = g_events[i];
    if (i > last815 && i < row6002) {
      EXPECT_TRUE(InSections(e.code)) << Show(e);
      EXPECT_EQ(std::vector<int>{20}, e.chans) << Show(e);
      // Counts a code that occurs once per section, so a missing section and one sent twice both
      // show.
      vca += e.code == QXR_PARAM_VCA_ENABLE;
      alert += e.code == QXR_SALERT_CFGCHN;
      continue;
    }
    rows.push_back(e);
  }
  EXPECT_EQ(1, vca) << "the analytics section";
  EXPECT_EQ(1, alert) << "the smart-alert section";
  // Must stop the test on a mismatch, since the loop after it indexes both lists with the same i.
  ASSERT_EQ(want.size(), rows.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(Matches(want[i], rows[i])) << "row " << i << ": " << Show(rows[i]);
  EXPECT_EQ(0, Rec(0).m_OsdText[0].m_iTop) << "a first text overlay at -1 is reported at 0";
}

// A channel queued at stream start gets the overlays placed for the
// stream's size; one linked later keeps the positions as stored.
TEST_F(QxrFullReport, OverlayPositionsFollowTheStreamOnlyAtStreamStart) {
  VideoParam &p = Rec(0);
  p.m_OsdTime.m_iDevPosX = p.m_OsdChanTitle.m_iDevPosX = 300;
  p.m_OsdTime.m_iDevPosY = p.m_OsdChanTitle.m_iDevPosY = 200;
  // -7 marks a position nobody has computed, so the first send can be seen to leave it alone and
  // the second to replace it.
  p.m_OsdTime.m_iLeft = p.m_OsdTime.m_iTop = p.m_OsdChanTitle.m_iLeft = p.m_OsdChanTitle.m_iTop = -7;
  SendAllParamToAll(h20.chan(), main0, 0);
  EXPECT_EQ(-7, p.m_OsdTime.m_iLeft);
  EXPECT_EQ(-7, p.m_OsdChanTitle.m_iTop);
  int left = 0, top = 0;
  // The expected place comes from the same conversion for the same stream, so the test does not
  // depend on the stream's size. The assertion below makes sure that the result differs from the
  // -7 marker.
  XyToPos(main0, 300, 200, &left, &top);
  ASSERT_NE(-7, left);
  // The last argument is the only difference from the send above: 1 stands for stream start and
  // places the overlays, 0 keeps them as stored.
  SendAllParamToAll(h20.chan(), main0, 1);
  EXPECT_EQ(left, p.m_OsdTime.m_iLeft);
  EXPECT_EQ(top, p.m_OsdTime.m_iTop);
  EXPECT_EQ(left, p.m_OsdChanTitle.m_iLeft);
  EXPECT_EQ(top, p.m_OsdChanTitle.m_iTop);
}

TEST_F(QxrFullReport, SubStreamSlotAndMissingRecords) {
  VideoParam &p = Rec(0);
  p.m_iWhiteLightState = 5;  // not reported yet: no white-light row
  SendAllParamToAll(h14.chan(), sub0, 1);
  ASSERT_FALSE(g_events.empty());
  // Gives the first row of that kind and code, or null. The pointer leads into g_events and is
  // good only until the list is cleared.
  auto find = [](int kind, int code) -> const Ev * {
    for (const Ev &e : g_events)
      if (e.kind == kind && e.code == code) return &e;
    return nullptr;
  };
  ASSERT_NE(nullptr, find(kConnect, 0x303));
  EXPECT_EQ(P(&p.m_stSubParam.m_VideoHeader), find(kConnect, 0x303)->value);
  EXPECT_EQ(p.m_stSubParam.m_iVideoMode, find(kParam, 1)->value);
  EXPECT_EQ(static_cast<intptr_t>(p.m_stSubParam.m_iBitRate) * 8, find(kParam, 7)->value);
  EXPECT_EQ(nullptr, find(kAlarm, 0x203));
  EXPECT_EQ(kBracket, g_events.back().kind);
  EXPECT_EQ(1, g_events.back().code);

  // Without a parameter record (or for the third stream) nothing goes out,
  // not even a begin marker.
  g_events.clear();
  // The record is put back before the third-stream call, so the silence there comes from the
  // stream and not from the absent record. The device also gets its own pointer back for teardown.
  VideoParam *held = dev.item->m_pstVidParam;
  dev.item->m_pstVidParam = nullptr;
  SendAllParamToAll(h10.chan(), main0, 0);
  dev.item->m_pstVidParam = held;
  VideoChannel *third = dev.Stream(1, NVS_STREAM_THIRD, {&h20});
  SendAllParamToAll(h20.chan(), third, 0);
  EXPECT_TRUE(g_events.empty());
}

// ------------------------------------------------ the two sections alone
class QxrSections : public MsgTableTest {
 protected:
  // Words kept per code, enough for the highest index read below: word 27 of the 28 for
  // QXR_PARAM_VCA_AVD, and the full eight words of a QXR_SALERT_LINK row.
  std::map<int, int> RecordWords() const override {
    return {{QXR_PARAM_VCA_LIST, 2}, {QXR_PARAM_VCA_AVD, 28}, {QXR_PARAM_VCA_AAD, 18}, {QXR_PARAM_VCA_LINK, 9},
            {QXR_SALERT_LINK, 8},    {QXR_SALERT_WL_PARAM, 4}};
  }
  // Unlike QxrFullReport, the record is not filled, so the tests start from a fresh store and set
  // only the fields they look at.
  void SetUp() override {
    MsgTableTest::SetUp();
    main0 = videochannel_search(dev.item, 0, NVS_STREAM_MAIN);
    main0->m_IpChan[main0->m_iIpChanNum++] = h20.chan();
  }
  void TearDown() override {
    // The link mask outlives a test, so the full one, with all 24 type bits set, is restored for
    // whatever runs next.
    qxhost_vca_salert_links(0xffffffu);
    MsgTableTest::TearDown();
  }
  // Rows with this code in the order sent, whatever their kind. The pointers lead into g_events,
  // so ask again after each clear and new send.
  std::vector<const Ev *> Of(int code) {
    std::vector<const Ev *> out;
    for (const Ev &e : g_events)
      if (e.code == code) out.push_back(&e);
    return out;
  }
  VideoChannel *main0 = nullptr;
  HostChan h20{20};
};

TEST_F(QxrSections, AnalyticsOfAFreshStoreAndItsRebuiltDiagnosis) {
  IpcVcaParam &v = Rec(0).m_stIpcVcaParm;
  VideoChannel *unlinked = dev.Stream(2, NVS_STREAM_MAIN, {});
  EXPECT_EQ(QXR_ERR_OBJECT, Vca_SendAllParamToAll(nullptr, unlinked));
  EXPECT_EQ(QXR_ERR_ARG, Vca_SendAllParamToAll(nullptr, nullptr));
  g_events.clear();
  ASSERT_EQ(0, Vca_SendAllParamToAll(h20.chan(), main0));
  // Rule headers only, 55 zero links, templates from scene 31 only.
  EXPECT_EQ(22u, Of(QXR_PARAM_VCA_RULE).size());
  EXPECT_EQ(0u, Of(QXR_PARAM_VCA_TRIPWIRE).size());
  EXPECT_EQ(55u, Of(QXR_PARAM_VCA_LINK).size());
  EXPECT_EQ(12u, Of(QXR_PARAM_VCA_STAGE).size());
  EXPECT_EQ(5u, Of(QXR_PARAM_VCA_TEMPLATE_NAME).size());
  EXPECT_EQ(99u, Of(QXR_PARAM_VCA_LIST).size());
  EXPECT_EQ(16u, Of(QXR_PARAM_VCA_TIME_SEG).size());
  for (const Ev &e : g_events) ASSERT_EQ(std::vector<int>{20}, e.chans) << Show(e);

  // Mode 1 with one enabled item of type 2: bits gather report by report.
  VcaScene &s = v.m_stScene[0];
  s.m_iAvdMode = 1;
  // In a diagnosis item, word 2 is the switch, as turning it off further down shows; the 7 in word
  // 3 is expected back in word 9 of the report.
  s.m_stVideoDiag[2].m_iWords[2] = 1;
  s.m_stVideoDiag[2].m_iWords[3] = 7;
  s.m_stAudioDiag[1] = VcaDiagItem{{5, 1, 1, 9, 0}};
  v.m_stScene[0].m_stRule[4].m_eEventType = 2;
  v.m_stScene[1].m_stRule[6].m_eEventType = 27;
  dev.item->m_iProductModle = 130;
  g_events.clear();
  Vca_SendAllParamToAll(h20.chan(), main0);
  auto avd = Of(QXR_PARAM_VCA_AVD);
  ASSERT_EQ(10u, avd.size());  // nine for scene 0, the stored record of scene 31
  // Word 1 gains a low bit with each of the nine reports: 1 after the first, 7 after the third,
  // 0x1ff after the ninth. Bit 16 joins by the third, once the enabled item 2 has been taken in,
  // which gives 0x10007 and finally 0x101ff.
  EXPECT_EQ(1, avd[0]->words[1]);
  EXPECT_EQ(0x10007, avd[2]->words[1]);
  EXPECT_EQ(0x101ff, avd[8]->words[1]);
  EXPECT_EQ(7, avd[8]->words[9]);
  EXPECT_EQ(1, avd[8]->words[27]);
  auto aad = Of(QXR_PARAM_VCA_AAD);
  ASSERT_EQ(10u, aad.size());
  EXPECT_EQ(0x10003, aad[4]->words[1]) << "type words 0 and 1, item 1 enabled";
  EXPECT_EQ(1u, Of(QXR_PARAM_VCA_PERIMETER).size());
  EXPECT_EQ(1u, Of(QXR_PARAM_VCA_EVENT27).size());
  for (const Ev *e : Of(QXR_PARAM_VCA_LIST)) EXPECT_EQ((std::vector<int32_t>{0, 5}), e->words);

  // The device turns the item off: the next report has its switch off.
  s.m_stVideoDiag[2].m_iWords[2] = 0;
  s.m_stAudioDiag[1].m_iWords[2] = 0;
  g_events.clear();
  Vca_SendAllParamToAll(h20.chan(), main0);
  // The word is built anew for each report: without the switch, 0x101ff becomes 0x1ff and the
  // audio word 0x10003 becomes 3. A bit kept from the previous report would show here.
  EXPECT_EQ(0x1ff, Of(QXR_PARAM_VCA_AVD)[8]->words[1]);
  EXPECT_EQ(0x3, Of(QXR_PARAM_VCA_AAD)[4]->words[1]);
}

TEST_F(QxrSections, SmartAlertCountsAndLinkTypes) {
  SAlertAll &a = Rec(0).m_stSAlert;
  a.m_stWhiteLight[1].m_iSupportGrade = 5;
  // One entry with distinct numbers, at scene 2, event 1, group 1, link 2, so that its row can be
  // recognised by content further down.
  a.m_stScene[2].m_stEvent[1].m_stAlarmLink[1].m_stLink[2] = SAlertLink{9, 4, 6, 0, 700};
  a.m_stScene[2].m_stEvent[1].m_iAlarmLinkHead = 0x1ff;
  EXPECT_EQ(QXR_ERR_OBJECT, SAlert_SendAllParamToAll(nullptr, dev.Stream(2, NVS_STREAM_MAIN, {})));
  g_events.clear();
  ASSERT_EQ(0, SAlert_SendAllParamToAll(h20.chan(), main0));
  EXPECT_EQ(3u, Of(QXR_SALERT_WL_PARAM).size());
  // Four scenes, two events, three groups and 24 link types: 576 rows while the mask lets every
  // type through.
  EXPECT_EQ(4u * 2 * 3 * 24, Of(QXR_SALERT_LINK).size());
  // The total leaves no room for unexpected rows: 8 single ones, then for each scene 4 and, for
  // each of its two events, 4 plus 72 links (3 groups of 24). That makes 8 + 4 * 156 = 632.
  EXPECT_EQ(2 + 1 + 2 + 3 + 4 * (4 + 2 * (4 + 72)), static_cast<int>(g_events.size()));

  // Only link type 2 stays on, so one row in 24 remains: 24 rows, one per group. Scene 2, event 1,
  // group 1 is then at (2 * 2 + 1) * 3 + 1 = 16.
  qxhost_vca_salert_links(1u << 2);
  g_events.clear();
  SAlert_SendAllParamToAll(h20.chan(), main0);
  auto links = Of(QXR_SALERT_LINK);
  ASSERT_EQ(24u, links.size());
  // Scene 2, event 1, group 1: the entry's bytes, 0 at +8, the group as
  // stored (0: the device never sent it).
  const Ev *e = links[(2 * 2 + 1) * 3 + 1];
  // Word 0 packs four bytes, 0x060402ff: the low byte of the stored head 0x1ff, then 2, 4 and 6.
  // The entry's first number, 9, does not appear in the row. The last two words name scene 2 and
  // event 1.
  EXPECT_EQ((std::vector<int32_t>{0xff | 2 << 8 | 4 << 16 | 6 << 24, 700, 0, 0, 0, 0, 2, 1}), e->words);
  // An empty mask drops the link rows, while the section's other rows still go to the asking
  // channel alone.
  qxhost_vca_salert_links(0);
  g_events.clear();
  SAlert_SendAllParamToAll(h20.chan(), main0);
  EXPECT_TRUE(Of(QXR_SALERT_LINK).empty());
  for (const Ev &x : g_events) ASSERT_EQ(std::vector<int>{20}, x.chans) << Show(x);
}

}  // namespace
