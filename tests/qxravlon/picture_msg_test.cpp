// The capability, OSD, image, lighting, region, camera-template, common
// enable, watermark and stream-encryption messages, one row per message and
// case (text in, result, reports, records afterwards), and the capability
// records the full report sends.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "msg_capability.h"
#include "msg_rows.h"
#include "qxr_ids.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

constexpr int kAbilityWords = sizeof(NvsAbility) / 4;

class QxrPictureMsgs : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override {
    return {{QXR_PARAM_ABILITY, kAbilityWords},
            {0x101, static_cast<int>(sizeof(OsdTitle) / 4)},
            {0x111, static_cast<int>(sizeof(OsdTime) / 4)},
            {0x121, static_cast<int>(sizeof(OsdText) / 4)},
            {0x131, static_cast<int>(sizeof(OsdLogo) / 4)},
            {0x142, 2},
            {0x56, 7},
            {0x6004, 4},
            {0x40, 8},
            {0x100040, 8},
            {0x3004, 4},
            {0x3005, 4},
            {0x300c, 4},
            {0x3008, 3},
            {0x3001, 3},
            {0x3016, 3},
            {0x3006, 3},
            {0x3013, 2},
            {0x300d, 5},
            {0x5001, 6},
            {0x144, 66},
            {0x54, 16}};
  }
  // The capability records reported, as "group/function=value".
  static std::vector<std::string> Abilities() {
    std::vector<std::string> out;
    for (const Ev &e : g_events) {
      if (e.code != QXR_PARAM_ABILITY || e.words.size() < 3) continue;
      const char *text = reinterpret_cast<const char *>(e.words.data() + 3);
      out.push_back(std::to_string(e.words[1]) + "/" + std::to_string(e.words[2]) + "=" +
                    std::string(text, strnlen(text, 128)));
    }
    return out;
  }
  static bool Has(const std::vector<std::string> &list, const std::string &item) {
    for (const std::string &s : list)
      if (s == item) return true;
    return false;
  }
};

TEST_F(QxrPictureMsgs, CapabilityMessagesFillTheRecords) {
  const std::string all = std::to_string(NVS_ALL_CHANNELS);
  std::vector<Row> rows = {
      {"PARAGET\tFUNCASSEMBLE\t8\t16\t13\t7", QXR_ERR_OBJECT, {}, nullptr},
      {"PARAGET\tFUNCASSEMBLE\t-1\t16\t13\t7", QXR_ERR_OBJECT, {}, nullptr},
      {"PARAGET\tFUNCASSEMBLE\t1\t1\t0\t1,3,5", 0, {},
       [&] {
         EXPECT_EQ(0x2A01, Rec(1).m_iC2GFunList);
         EXPECT_EQ(1, Rec(1).m_iC2GListSet);
       }},
      {"PARAGET\tFUNCASSEMBLE\t2\t1\t1\t0", 0, {}, [&] { EXPECT_EQ(0x0102, Rec(2).m_iC2GFunList); }},
      // Nine numbers: the first eight count; numbers that do not fit the
      // list word are dropped, never shifted past it.
      {"PARAGET\tFUNCASSEMBLE\t3\t1\t0\t0,1,2,3,4,5,6,7,8", 0, {}, [&] { EXPECT_EQ(0xFF01, Rec(3).m_iC2GFunList); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t1\t0\t2,40,-3", 0, {}, [&] { EXPECT_EQ(0x0401, Rec(0).m_iC2GFunList); }},
      {"PARAGET\tFUNCASSEMBLE\t" + all + "\t16\t13\t7", 0, {},
       [&] { EXPECT_EQ(7, dev.item->m_stDevInfo.m_iSysWord[1]); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t16\t11\t2", 0, {}, [&] { EXPECT_EQ(0, dev.item->m_stDevInfo.m_iSysBits); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t16\t11\t1", 0, {},
       [&] { EXPECT_EQ(1 << 11, dev.item->m_stDevInfo.m_iSysBits); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t9\t23\t5", 0, {}, nullptr},
      {"PARAGET\tFUNCASSEMBLE\t0\t9\t36\t1", 0, {}, [&] { EXPECT_EQ(1, Rec(0).m_stCap.m_iSmartCfgFlag); }},
      {"PARAGET\tFUNCASSEMBLE\t" + all + "\t20\t109\t3", 0, {},
       [&] {
         for (int c = 0; c < 4; ++c) EXPECT_EQ(3, Rec(c).m_stCap.m_iRecWord);
       }},
      {"PARAGET\tFUNCASSEMBLE\t1\t21\t5\t1", 0, {}, [&] { EXPECT_EQ(-1, Rec(1).m_stCap.m_iOnvifBits); }},
      {"PARAGET\tFUNCASSEMBLE\t1\t21\t5\t0", 0, {}, [&] { EXPECT_EQ(~(1 << 4), Rec(1).m_stCap.m_iOnvifBits); }},
      {"PARAGET\tFUNCASSEMBLE\t5\t12\t10\tArial,Song", 0, {}, [&] { EXPECT_STREQ("", Rec(1).m_stCap.m_cOsdFontList); }},
      {"PARAGET\tFUNCASSEMBLE\t1\t12\t10\tArial,Song", 0, {},
       [&] { EXPECT_STREQ("Arial,Song", Rec(1).m_stCap.m_cOsdFontList); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t12\t9\t4", 0, {}, [&] { EXPECT_EQ(4, Rec(0).m_stCap.m_iAVideoWord[2]); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t8\t4\t2", 0, {},
       [&] { EXPECT_EQ(0, Rec(2).m_stMainParam.m_stCamTemplate[7].m_stDayNightMode[0]); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t77\t1\t1", 0, {}, nullptr},
  };
  Rec(1).m_stCap.m_iOnvifBits = -1;
  Rec(2).m_stDayNight[0] = 5;  // counts as 0
  Rec(2).m_stMainParam.m_stCamTemplate[7].m_stDayNightMode[0] = 9;
  Rec(3).m_stDayNight[0] = 3;
  Run(rows);
  EXPECT_EQ(3, Rec(3).m_stSubParam.m_stCamTemplate[0].m_stDayNightMode[0]);
  // A channel count of 0 never divides.
  dev.item->m_iChannelNum = 0;
  EXPECT_EQ(QXR_ERR_OBJECT, ppf_RunCommand(frame, "INNER\tPARAGET\tFUNCASSEMBLE\t0\t16\t13\t7\t", dev.item));
}

TEST_F(QxrPictureMsgs, LightListFromProductModel) {
  struct Case {
    int pm;
    int ownList;  // 0: none sent
    int result;
    int word;
  } cases[] = {
      {0x20, 0, 0, 0x2F01},      {0x53, 0, 0, 0x0F01},   {0xA5, 0, 0, 0},         {0xF0, 0, 0, 0x8C02},
      {0x100, 0, 0, 0},          {0x0F, 0, -4, 0x77},    {0x20, 0x0301, 0, 0x0301}, {0x94, 0x0301, 0, 0x8C02},
      {0x10020, 0, 0, 0x2F01},  // the low 16 bits are the model
  };
  for (const Case &c : cases) {
    dev.item->m_iProductModle = c.pm;
    Rec(0).m_iC2GListSet = c.ownList ? 1 : 0;
    Rec(0).m_iC2GFunList = c.ownList ? c.ownList : 0x77;
    EXPECT_EQ(c.result, Inner_Ablity_SetC2BByPM(dev.item, 4)) << std::hex << c.pm;
    EXPECT_EQ(c.word, Rec(0).m_iC2GFunList) << std::hex << c.pm;
  }
}

TEST_F(QxrPictureMsgs, CapabilityRecordsOfTheFullReport) {
  VideoChannel *vc = videochannel_search(dev.item, 1, NVS_STREAM_MAIN);
  ASSERT_NE(nullptr, vc);
  dev.item->m_iProductModle = 0x20;
  for (const char *m : {"PARAGET\tFUNCASSEMBLE\t1\t16\t13\t7\t", "PARAGET\tFUNCASSEMBLE\t1\t16\t13\t0\t",
                        "PARAGET\tFUNCASSEMBLE\t1\t9\t9\t0\t", "PARAGET\tFUNCASSEMBLE\t1\t15\t0\t513\t",
                        "PARAGET\tFUNCASSEMBLE\t1\t12\t9\t2\t", "PARAGET\tFUNCASSEMBLE\t1\t20\t109\t4\t",
                        "PARAGET\tFUNCASSEMBLE\t1\t8\t3\t6\t", "PARAGET\tFUNCASSEMBLE\t1\t23\t4\t1\t"}) {
    std::string text = std::string("INNER\t") + m;
    ASSERT_EQ(0, ppf_RunCommand(frame, text.c_str(), dev.item)) << m;
  }
  Rec(1).m_stCap.m_iOnvifBits = (1 << 5) | (1 << 12);
  Rec(1).m_iVcaListSum = 1;
  g_events.clear();
  HostChan target(99);
  ASSERT_EQ(0, FuncAbCallBack(target.chan(), vc));
  // The light-function list first, to the target alone.
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(QXR_PARAM_C2B_LIST, g_events[0].code);
  EXPECT_EQ(0x2F01, g_events[0].value);
  EXPECT_EQ(std::vector<int>{99}, g_events[0].chans);
  const std::vector<std::string> got = Abilities();
  for (const char *want : {"16/13=0", "15/0=513", "12/9=2", "21/12=1", "20/109=4", "8/3=6", "23/4=1", "9/9=512",
                           "9/7=8", "21/5=1", "21/14=1", "21/18=1", "21/3=1"})
    EXPECT_EQ(std::string(want) != "16/13=0", Has(got, want)) << want;
  EXPECT_FALSE(Has(got, "21/0=1"));  // no dome cover area
  // Function 0 of the alarm group with bit 9 marks the ONVIF point, so
  // ability 18 follows.
  EXPECT_EQ(1, Rec(1).m_stCap.m_iOnvifPoint);
  // Without a linked channel nothing is reported.
  VideoChannel *lone = dev.Stream(3, NVS_STREAM_MAIN);
  g_events.clear();
  EXPECT_EQ(QXR_ERR_ARG, FuncAbCallBack(target.chan(), lone));
  EXPECT_TRUE(g_events.empty());
}

}  // namespace
