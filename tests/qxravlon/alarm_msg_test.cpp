// Alarm notifications, alarm and motion parameters, the alarm-link cache,
// privacy covers, SMD and the analytics scene, template, diagnosis, list,
// pause and alarm messages: one row per message and case (text in, result,
// reports with their record words, what the records hold afterwards), run
// through the command tree in-process. Then the analytics locator and the
// store's defaults.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/alarm_ids.h"
#include "msg/msg_common.h"
#include "msg_rows.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

// The text of a notification record (86 words, text from word 21).
std::string RecordText(const Ev &e) {
  if (e.words.size() < 86) return "<none>";
  // Word 21 is byte 84 of the record. The string is built from a C pointer, so it ends at the
  // first zero byte and the record has to hold one after the text.
  return std::string(reinterpret_cast<const char *>(&e.words[21]));
}

// Fixture for the rows below. Rows of one test share the device, and what a message stored is
// still there for the next row, so several checks depend on the order of the rows.
class QxrAlarmMsgs : public MsgTableTest {
 protected:
  // Gives, for each report code that carries a record, how many 32-bit words that record has. A
  // row that checks word n needs a count above n here: the text records are listed with 86 because
  // rows look at word 85. A new row with record words needs its code in this map.
  std::map<int, int> RecordWords() const override {
    return {{QXR_ALARM_NOTIFY, 86},      {QXR_ALARM_VCA, 86},            {QXR_PARAM_COVER_MAIN, 18},
            {QXR_PARAM_COVER_SUB, 18},   {QXR_PARAM_PD_COVER, 20},       {QXR_PARAM_SMD_AREA, 73},
            {QXR_PARAM_VCA_LINK, 73},    {QXR_PARAM_VCA_SCENE_MODE, 13}, {QXR_PARAM_VCA_CRUISE, 1},
            {QXR_PARAM_VCA_TIME_SEG, 6}, {QXR_PARAM_VCA_TEMPLATE, 11},   {QXR_PARAM_VCA_STAGE, 12},
            {QXR_PARAM_VCA_AVD, 28},     {QXR_PARAM_VCA_AAD, 18},        {QXR_PARAM_FLASH_NUM, 15},
            {QXR_ALARM_MOTION_GRID, 1}};
  }
  // The index is the position in the scene array, not the scene number of the messages. Position 0
  // is scene 0 and position 1 is scene 31, so a message for scene 31 is checked through Scene(c,
  // 1).
  VcaScene &Scene(int c, int index) { return Rec(c).m_stIpcVcaParm.m_stScene[index]; }
  // Puts a tab before each copy, so the result can be appended straight to a message: Repeat(2,
  // "0") gives "\t0\t0".
  static std::string Repeat(int count, const std::string &word) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "\t" + word;
    return s;
  }
};

constexpr int kAlarm = NVS_EVENT_ALARM;
constexpr int kParam = NVS_EVENT_PARAM;

// Numbers in these messages count main streams 0 to 3 and sub streams 4 to 7, and the expected
// receiver is 10 plus that number. So 5 reaches 15 while the value is stored in Rec(1), and 8 or
// -1 is answered with QXR_ERR_STATE.
TEST_F(QxrAlarmMsgs, Notifications) {
  // INPORT 4 is not read as channel 0's sub stream: it answers 0, reports nothing and leaves
  // Rec(0) as it was, whereas VIDEOCOVER 4 does store into Rec(0). The length limit of NOTIFY
  // counts the tab before the text: 1 + 253 characters make the 254 that fit, 1 + 254 are refused.
  std::vector<Row> rows = {
      {"ALARM\tINPORT\t4\t1", 0, {}, [&] { EXPECT_EQ(0, Rec(0).m_iAlarmInportState); }},
      {"ALARM\tINPORT\t1\t1", 0, {{kAlarm, 0x222, {11}, 1, {}}}, [&] { EXPECT_EQ(1, Rec(1).m_iAlarmInportState); }},
      // Wire 5 is channel 1's sub stream.
      {"ALARM\tMOTIONDETECT\t5\t1", 0, {{kAlarm, 0x223, {15}, 1, {}}},
       [&] { EXPECT_EQ(1, Rec(1).m_iMotionAlarmState); }},
      {"ALARM\tMOTIONDETECT\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"ALARM\tMOTIONDETECT\t-1\t1", QXR_ERR_STATE, {}, nullptr},
      // Stored even where no stream is open; the report finds no channel.
      {"ALARM\tMOTIONDETECT\t3\t2", QXR_ERR_OBJECT, {}, [&] { EXPECT_EQ(2, Rec(3).m_iMotionAlarmState); }},
      {"ALARM\tMOTIONDETECT_CAR\t0\t1", 0, {{kAlarm, 0x226, {10}, 1, {}}},
       [&] { EXPECT_EQ(1, Rec(0).m_iMotionCarAlarmState); }},
      {"ALARM\tVIDEOLOST\t1", 0, {{kAlarm, 0x224, {11}, 0, {}}}, nullptr},
      {"ALARM\tVIDEOCOVER\t4\t3", 0, {{kAlarm, 0x231, {14}, 3, {}}}, [&] { EXPECT_EQ(3, Rec(0).m_iVideoCoverState); }},
      {"ALARM\tNOTIFY\t3\t1\t1", 0, {{kAlarm, 0x231, {11}, 1, {}}}, [&] { EXPECT_EQ(1, Rec(1).m_iVideoCoverState); }},
      {"ALARM\tNOTIFY\t29\t0\t1", 0, {{kAlarm, 0x258, {10}, 1, {}}}, nullptr},
      {"ALARM\tNOTIFY\t30\t4\t0", 0, {{kAlarm, 0x259, {14}, 0, {}}}, nullptr},
      {"ALARM\tNOTIFY\t7\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"ALARM\tNOTIFY\t7\t1\t1\tab\tcd", 0, {{kAlarm, 0x261, {11}, 0, {{0, 1}, {1, 0}, {2, 7}, {85, 0}}}},
       [&] { EXPECT_EQ("\tab\tcd", RecordText(g_events.at(0))); }},
      {"ALARM\tNOTIFY\t7\t1\t1", 0, {{kAlarm, 0x261, {11}, 0, {{2, 7}}}},
       [&] { EXPECT_EQ("", RecordText(g_events.at(0))); }},
      // 254 characters fit, 255 do not.
      {"ALARM\tNOTIFY\t7\t0\t1\t" + std::string(253, 'x'), 0, {{kAlarm, 0x261, {10}, 0, {{0, 1}}}},
       [&] { EXPECT_EQ(254u, RecordText(g_events.at(0)).size()); }},
      {"ALARM\tNOTIFY\t7\t0\t1\t" + std::string(254, 'x'), QXR_ERR, {}, nullptr},
      {"ALARM\tNOTIFY\t7\t0\t1" + Repeat(200, "abc"), QXR_ERR, {}, nullptr},
  };
  Run(rows);
}

// A reply (PARAGET) brings values for several channels, a confirmation (PARASET) names one stream.
// In the ALARM_VIDEOLOST reply channels 2 and 3 have no open stream: the row expects
// QXR_ERR_OBJECT, yet the reports for 0 and 1 are made and Rec(3) still gets its value. ALM_IN_LHP
// stores the type as sent but reports 1 for type 0 and 0 for type 2.
TEST_F(QxrAlarmMsgs, AlarmAndMotionParameters) {
  // Fewer inputs than the four channels. The first reply carries four ones, but with three inputs
  // it fills Rec(0) to Rec(2) and leaves Rec(3) at 0.
  dev.item->m_iAlarmInNum = 3;
  // Eighteen words in all, one here and seventeen zeros. 2097153 is 0x200001, so bits 0 and 21 are
  // set, the two ends of the first row of cells.
  std::string grid = "PARASET\tMOTION_DETECTION_AREA\t0\t2097153" + Repeat(17, "0");
  std::vector<Row> rows = {
      {"PARAGET\tALARM_INPORT\t1\t1\t1\t1", 0, {},
       [&] {
         EXPECT_EQ(1, Rec(2).m_iAlarmInputEnable);
         EXPECT_EQ(0, Rec(3).m_iAlarmInputEnable);
       }},
      // A channel without its own value takes the first.
      {"PARAGET\tALM_IN_LH\t1\t0", 0, {},
       [&] {
         // Rec(2) has no value of its own in the message and takes the 1 of the first. Rec(3) lies
         // past the three inputs and stays 0 instead of taking that 1.
         EXPECT_EQ(1, Rec(0).m_iAlarmInType);
         EXPECT_EQ(0, Rec(1).m_iAlarmInType);
         EXPECT_EQ(1, Rec(2).m_iAlarmInType);
         EXPECT_EQ(0, Rec(3).m_iAlarmInType);
       }},
      {"PARASET\tALM_IN_LHP\t1\t0", 0, {{kAlarm, 0x221, {11}, 1, {}}}, nullptr},
      {"PARASET\tALM_IN_LHP\t4\t2", 0, {{kAlarm, 0x221, {14}, 0, {}}}, [&] { EXPECT_EQ(2, Rec(0).m_iAlarmInType); }},
      // Reported to the stream the confirmation names.
      {"PARASET\tALARM_INPORT\t5\t1", 0, {{kAlarm, 0x220, {15}, 1, {}}},
       [&] { EXPECT_EQ(1, Rec(1).m_iAlarmInputEnable); }},
      {"PARASET\tALARM_INPORT\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"PARAGET\tALARM_VIDEOLOST\t1\t0\t1\t1", QXR_ERR_OBJECT,
       {{kAlarm, 0x210, {10}, 1, {}}, {kAlarm, 0x210, {11}, 0, {}}},
       [&] { EXPECT_EQ(1, Rec(3).m_iAlarmVideoLostEnable); }},
      {"PARAGET\tALARM_VIDEOLOST_EX\t3:1\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tMOTION_DETECTION_EX\t0:1\t1\t1", 0, {{kAlarm, 0x200, {10}, 1, {}}, {kAlarm, 0x200, {11}, 1, {}}},
       nullptr},
      // The channels below 0 take the first values; the last is cut to N - 1.
      {"PARAGET\tTHRESHOLD_EX\t-3:9\t7\t8\t9\t10\t11\t12\t13\t14", 0, {},
       [&] {
         // The values are counted from the start of the range, even where it is below 0: -3 takes
         // 7, -2 takes 8, -1 takes 9, so channel 0 gets 10 and channel 3 gets 13. The 14 belongs
         // to channel 4 and is dropped.
         EXPECT_EQ(10, Rec(0).m_iMotionThreshold);
         EXPECT_EQ(13, Rec(3).m_iMotionThreshold);
       }},
      // A channel past the last argument reads its value as 0.
      {"PARAGET\tTHRESHOLD_EX\t2:3\t5", 0, {},
       [&] {
         // Channel 2 takes the 5. Rec(3) held 13 after the row before, so the 0 expected there
         // shows that a missing value is written as 0 and does not leave the old one standing.
         EXPECT_EQ(5, Rec(2).m_iMotionThreshold);
         EXPECT_EQ(0, Rec(3).m_iMotionThreshold);
       }},
      {"PARAGET\tTHRESHOLD\t1\t2\t3\t4\t5", 0, {}, [&] { EXPECT_EQ(4, Rec(3).m_iMotionThreshold); }},
      {"PARASET\tTHRESHOLD\t1\t40", 0, {{kAlarm, 0x201, {11}, 40, {}}}, nullptr},
      {"PARASET\tTHRESHOLD\t9\t4", QXR_ERR, {}, nullptr},
      {"PARASET\tMOTION_DETECTION\t4\t1", 0, {{kAlarm, 0x200, {14}, 1, {}}}, nullptr},
      {"PARASET\tMOTION_DETECTION_CAR\t1\t1", 0, {{kAlarm, 0x205, {11}, 1, {}}}, nullptr},
      {"PARAGET\tMOTION_DETECTION_CAR\t0\t5\t0", 0, {{kAlarm, 0x205, {15}, 0, {}}},
       [&] { EXPECT_EQ(0, Rec(1).m_iMotionCarDetectEnable); }},
      {"PARAGET\tMOTION_DETECTION_CAR\t0\t99\t1", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tALARM_VIDEOLOST\t-1\t1", QXR_ERR_STATE, {}, nullptr},
      {grid, 0, {{kAlarm, 0x202, {10}, 0, {{0, 1}}}},
       [&] {
         // The row word is kept as it came and is also spread over the cells, bit n into cell n:
         // bits 0 and 21 give cells 0 and 21, and cell 1 between them stays 0.
         EXPECT_EQ(0x200001, Rec(0).m_iMotionArea[0]);
         EXPECT_EQ(1, Rec(0).m_cMotionAreaCell[0][0]);
         EXPECT_EQ(0, Rec(0).m_cMotionAreaCell[0][1]);
         EXPECT_EQ(1, Rec(0).m_cMotionAreaCell[0][21]);
         EXPECT_EQ(0, Rec(0).m_cMotionAreaCell[1][0]);
       }},
      {"PARAGET\tMOTION_DETECTION_AREA\t1\t4194303", 0, {},
       [&] {
         // 4194303 is 0x3fffff, all of bits 0 to 21. If the reply were spread over the cells like
         // the confirmation above, the first cell would be 1.
         EXPECT_EQ(4194303, Rec(1).m_iMotionArea[0]);
         EXPECT_EQ(0, Rec(1).m_cMotionAreaCell[0][0]) << "the query reply keeps the cells";
       }},
      {"PARAGET\tMOTION_DETECTION_AREA\t8\t1", 0, {}, nullptr},
      {"PARASET\tMOTION_DETECTION_AREA\t8\t1", QXR_ERR, {}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrAlarmMsgs, AlarmLinks) {
  const NvsDeviceInfo &d = dev.item->m_stDevInfo;
  // -1 marks an entry as free. 0 is a real channel number, so entries left at 0 would look like
  // links of channel 0.
  for (AlarmLinkParam &a : dev.item->m_stAlarmLinkCache) a.m_iChannel = -1;  // as the engine connects it
  // A reference into the record that stays bound while the rows run: channel 1, first scene, rule
  // 3. The rows that address this rule change it one after the other.
  VcaAlarmLink &rule3 = Scene(1, 0).m_stAlarmLink[0][3];
  std::vector<Row> rows = {
      {"PARASET\tALARMLINK\t1\t2\t0\t0\t22\t1\t0\t0\t0", 0, {{kParam, 0x5201, {11}, 1, {}}},
       [&] {
         // A link of kind 2 goes to two places: the enable for its link type in the device
         // information, and a cache entry keyed by channel, kind and link type. This is the first
         // link, so it takes entry 0.
         EXPECT_EQ(1, d.m_iAlarmLinkEnable22);
         const AlarmLinkParam &c = dev.item->m_stAlarmLinkCache[0];
         EXPECT_EQ((std::vector<int>{1, 2, 22, 1, 0, 0}),
                   (std::vector<int>{c.m_iChannel, c.m_iKind, c.m_iLinkType, c.m_iPara1, c.m_iPara2, c.m_iPara3}));
       }},
      {"PARASET\tALARMLINK\t0\t2\t0\t0\t0\t1\t0\t0\t0", 0, {{kParam, 0x5202, {10}, 1, {}}},
       [&] { EXPECT_EQ(1, d.m_iAlarmLinkAudioEnable); }},
      {"PARAGET\tALARMLINK\t0\t2\t0\t0\t18\t5\t0\t0\t0", 0, {}, [&] { EXPECT_EQ(5, d.m_iAlarmLinkEnable18); }},
      // Link 22 of the reply is the analytics reader's, which takes type 4 only;
      // the cache entry is updated in place.
      {"PARAGET\tALARMLINK\t1\t2\t0\t0\t22\t7\t0\t0\t0", QXR_ERR, {},
       [&] {
         // The cache is written although the message ends in QXR_ERR. Three different links came
         // before (channel 1 type 22, channel 0 types 0 and 18) and hold entries 0 to 2. Entry 3
         // still being free shows that this message reused entry 0 and added nothing.
         EXPECT_EQ(7, dev.item->m_stAlarmLinkCache[0].m_iPara1);
         EXPECT_EQ(-1, dev.item->m_stAlarmLinkCache[3].m_iChannel);
       }},
      {"PARAGET\tALARMLINK\t4\t2\t0\t0\t0\t1\t0\t0\t0", QXR_ERR_STATE, {}, nullptr},
      // Analytics link of rule 3: method 0 stands for 12; reported to the first
      // stream with the channel in the record.
      {"PARAGET\tALARMLINK\t1\t4\t3\t0\t0\t5\t6\t7\t0", 0,
       {{kParam, 0x5200, {10}, 0, {{0, 1}, {1, 4}, {2, 3}, {3, 0}, {4, 12}, {5, 5}, {6, 6}, {7, 7}, {8, 0}}}},
       [&] {
         // Link type 0 is turned into 12 before it is stored, so the parameters 5, 6 and 7 land in
         // m_stLink[12] and not in m_stLink[0]. The report names 12 as well.
         EXPECT_EQ(1, rule3.m_iChannel);
         EXPECT_EQ(12, rule3.iLinkType);
         EXPECT_EQ(6, rule3.m_stLink[12].m_iParam2);
       }},
      {"PARASET\tALARMLINK\t1\t4\t3\t13\t9\t1\t2\t3\t0", 0, {{kParam, 0x5200, {10}, 0, {{3, 13}, {4, 9}}}},
       [&] { EXPECT_EQ(14, rule3.m_iReserved); }},
      {"PARAGET\tALARMLINK\t1\t4\t33\t0\t9\t1\t2\t3\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK\t1\t4\t-1\t0\t9\t1\t2\t3\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK\t1\t4\t3\t0\t11\t1\t2\t3\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK\t1\t4\t3\t0\t9\t1\t2\t3\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK\t1\t20\t3\t0\t9\t1\t2\t3\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK_EX\t1\t0\t0\t0\t4\t2\t9\t0\t1\t2\t3", 0, {},
       [&] {
         // This form keeps the 9 as it was sent. The ALARMLINK confirmation above stores its 13 as
         // 14 in the same field while reporting 13. Link type 0 stands for 12 here too.
         const VcaAlarmLink &l = Scene(1, 0).m_stAlarmLink[0][2];
         EXPECT_EQ(9, l.m_iReserved);
         EXPECT_EQ(3, l.m_stLink[12].m_iParam3);
       }},
      {"PARAGET\tALARMLINK_EX\t1\t31\t0\t0\t4\t2\t9\t0\t1\t2\t3", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK_EX\t1\t0\t0\t0\t4\t33\t9\t0\t1\t2\t3", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK_EX\t1\t0\t0\t0\t4\t2\t9\t3\t1\t2\t3", QXR_ERR, {}, nullptr},
      {"PARAGET\tALARMLINK_EX\t1\t0\t0\t0\t2\t0\t0\t22\t6", 0, {}, [&] { EXPECT_EQ(6, d.m_iAlarmLinkEnable22); }},
      // Every link parameter lands in its own word of the cache entry.
      {"PARASET\tALARMLINK\t1\t2\t0\t0\t18\t5\t6\t7\t0", 0, {{kParam, 0x5203, {11}, 5, {}}},
       [&] {
         // The position in the cache depends on how many links the earlier rows added, so the
         // entry is looked up by its key. Counting the matches also catches a second entry for the
         // same link.
         int found = 0;
         for (const AlarmLinkParam &c : dev.item->m_stAlarmLinkCache) {
           if (c.m_iChannel != 1 || c.m_iKind != 2 || c.m_iLinkType != 18) continue;
           ++found;
           EXPECT_EQ((std::vector<int>{5, 6, 7}), (std::vector<int>{c.m_iPara1, c.m_iPara2, c.m_iPara3}));
         }
         EXPECT_EQ(1, found);
       }},
  };
  Run(rows);
  // The cache holds 100 links; the 101st distinct one is not kept, a
  // cached one is still updated.
  for (AlarmLinkParam &a : dev.item->m_stAlarmLinkCache) a.m_iChannel = -1;
  // The link type i makes the hundred keys distinct, and i % 4 keeps the channel within the
  // device. As the cache was emptied first, link i lands in entry i.
  for (int i = 0; i < NVS_ALARM_LINKS; ++i) EXPECT_EQ(0, _AlarmLink_setParam(dev.item, i % 4, 4, i, 1, 2, 3));
  EXPECT_EQ(-1, _AlarmLink_setParam(dev.item, 0, 4, 500, 1, 2, 3));
  // Channel 3 and type 99 are the key of the last link from the loop, since 99 % 4 is 3. It is
  // found in entry 99, so the full cache does not matter.
  EXPECT_EQ(0, _AlarmLink_setParam(dev.item, 3, 4, 99, 9, 9, 9));
  EXPECT_EQ(9, dev.item->m_stAlarmLinkCache[99].m_iPara1);
  EXPECT_EQ(-1, _AlarmLink_setParam(dev.item, 4, 4, 1, 1, 2, 3));
  EXPECT_EQ(-1, _AlarmLink_setParam(nullptr, 0, 4, 1, 1, 2, 3));
}

TEST_F(QxrAlarmMsgs, PrivacyCoversAndSmd) {
  // Reads one cover rectangle as left, top, right, bottom. Stream 0 is the main stream, anything
  // else the sub stream. The index is one less than the number in the message name: VIDEOCOV is 0,
  // VIDEOCOV2 is 1, VIDEOCOV3 is 2.
  auto cover = [&](int c, int stream, int i) {
    const CoverRect &r = (stream ? Rec(c).m_stSubParam : Rec(c).m_stMainParam).m_stVideoCover[i];
    return std::vector<int>{r.m_usLeft, r.m_usTop, r.m_usRight, r.m_usBottom};
  };
  // Records hold the edges, while reports hold the number of the rectangle, left, top, width and
  // height: 10, 10, 110, 60 is stored as such and reported as 10, 10, 100, 50. A sub stream's
  // report uses 0x100141 where a main stream's uses 0x141.
  std::vector<Row> rows = {
      // Main rectangles of the four channels, then the sub stream's of channel 0.
      {"PARAGET\tVIDEOCOV2" + Seq(20, 1), 0, {},
       [&] {
         // Four values per channel: channel 3 starts after twelve of them and takes 13 to 16. The
         // last four go to channel 0's sub stream, and channel 1's sub stream, with nothing left
         // for it, stays at zeros.
         EXPECT_EQ((std::vector<int>{13, 14, 15, 16}), cover(3, 0, 1));
         EXPECT_EQ((std::vector<int>{17, 18, 19, 20}), cover(0, 1, 1));
         EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), cover(1, 1, 1));
       }},
      {"PARAGET\tVIDEOCOV\t10\t20\t10\t50", 0, {}, [&] { EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), cover(0, 0, 0)); }},
      {"PARAGET\tVIDEOCOV3_EX\t1:1\t10\t20\t10\t50\t70000\t1\t2\t3", 0, {},
       [&] {
         // The left and right edges are equal, which the plain VIDEOCOV reply above stores as four
         // zeros. The form with a channel range keeps such a rectangle as sent.
         EXPECT_EQ((std::vector<int>{10, 20, 10, 50}), cover(1, 0, 2));
         // The edges are 16 bits wide, so 70000 is cut to 4464.
         EXPECT_EQ((std::vector<int>{70000 & 0xffff, 1, 2, 3}), cover(1, 1, 2));
       }},
      {"PARASET\tVIDEOCOV\t5\t10\t10\t110\t60", 0,
       {{kParam, 0x100141, {15}, 0, {{0, 0}, {1, 10}, {2, 10}, {3, 100}, {4, 50}}}},
       [&] { EXPECT_EQ((std::vector<int>{10, 10, 110, 60}), cover(1, 1, 0)); }},
      // Nine values: two rectangles; a degenerate one reports zeros.
      {"PARASET\tVIDEOCOV\t0\t1\t2\t3\t4\t5\t5\t5\t9\t99", 0,
       {{kParam, 0x141, {10}, 0, {{0, 0}, {3, 2}}}, {kParam, 0x141, {10}, 0, {{0, 1}, {1, 0}, {3, 0}, {4, 0}}}},
       nullptr},
      {"PARASET\tVIDEOCOV\t8\t1\t2\t3\t4", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tVIDEO_COVER\t1\t1", 0, {{kAlarm, 0x230, {11}, 1, {}}},
       [&] { EXPECT_EQ(1, Rec(1).m_iAlarmVideoCoverEnable); }},
      {"PARASET\tPDVIDEOCOV\t1\t2\t5\t6\t2\t30\t40:50", 0,
       {{kParam, 0x143, {11}, 0, {{0, 2}, {1, 5}, {2, 6}, {3, 2}, {4, 30}, {5, 0}, {6, 40}, {7, 50}, {8, 0}}}},
       [&] {
         // Covers are numbered from 1 in the message and kept from 0, so number 2 is entry 1 and
         // number 24 is entry 23. Numbers 0 and 25 are refused.
         EXPECT_EQ(2, Rec(1).m_stPDVideoCover[1][0]);
         // Each point fills two words, starting at word 4. "30" has no second half and becomes 30,
         // 0; "40:50" then fills words 6 and 7.
         EXPECT_EQ(50, Rec(1).m_stPDVideoCover[1][7]);
       }},
      {"PARAGET\tPDVIDEOCOV\t0\t24\t0\t0\t0", 0, {}, [&] { EXPECT_EQ(24, Rec(0).m_stPDVideoCover[23][0]); }},
      {"PARASET\tPDVIDEOCOV\t1\t25\t5\t6\t0", QXR_ERR_SEND, {}, nullptr},
      {"PARASET\tPDVIDEOCOV\t1\t0\t5\t6\t0", QXR_ERR_SEND, {}, nullptr},
      {"PARASET\tPDVIDEOCOV\t1\t2\t5\t6\t9" + Repeat(9, "1:1"), -6, {}, nullptr},
      {"PARASET\tPDVIDEOCOV\t1\t2\t5\t6\t3\t1:1", QXR_ERR, {}, nullptr},
      {"PARASET\tPDVIDEOCOV\t9\t2\t5\t6\t0", QXR_ERR_STATE, {}, nullptr},
      {"PARAGET\tSMD_ENCODE\t0\t0:4\t1\t1\t1\t1\t1", 0, {}, [&] { EXPECT_EQ(1, Rec(3).m_iSmdEncEn); }},
      {"PARAGET\tSMD_SCENE\t0\t-2:1\t1\t2\t3\t4", 0, {},
       [&] {
         // The range starts at -2, so the values 1 and 2 fall on channels that do not exist and
         // channel 0 takes the third value.
         EXPECT_EQ(3, Rec(0).m_iSmdSceneEn);
         EXPECT_EQ(4, Rec(1).m_iSmdSceneEn);
       }},
      {"PARASET\tSMD_IMAGE\t5\t1", 0, {{kParam, 0x811, {15}, 1, {}}}, [&] { EXPECT_EQ(1, Rec(1).m_iSmdImageEn); }},
      {"PARASET\tSMD_ENCODE\t0\t1", 0, {{kParam, 0x810, {10}, 1, {}}}, nullptr},
      {"PARASET\tSMD_SCENE\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tSMD_SCENE\t-4\t1", QXR_ERR_STATE, {}, nullptr},
      // The second polygon lists fewer points than the first.
      {"PARASET\tSMD_ALARM_AREA\t1\t0\t0\t100\t100\t2\t3\t1:2,3:4,5:6\t1\t7:8", 0,
       {{kParam, 0x812, {11}, 0, {{2, 100}, {4, 2}, {5, 3}, {6, 1}, {11, 6}, {12, 0}, {22, 1}, {23, 7}, {24, 8}, {25, 0}}}},
       [&] { EXPECT_EQ(3, Rec(1).m_stSmdAlarmArea[5]); }},
      // A points word with a field too long is not read.
      // A stated count above the eight points a polygon holds is stored as 8.
      {"PARAGET\tSMD_ALARM_AREA\t0\t0\t0\t0\t9\t9\t1\t20\t1:2,3:4", 0, {},
       [&] {
         // Word 5 is the point count of the first polygon, and its points follow as pairs from
         // word 6. The two points present fill words 6 to 9, and the rest stay 0 although the
         // count says 8. With room for eight points a polygon takes 17 words, which is why the
         // second one's count is checked at word 22.
         EXPECT_EQ(8, Rec(0).m_stSmdAlarmArea[5]);
         EXPECT_EQ(4, Rec(0).m_stSmdAlarmArea[9]);
         EXPECT_EQ(0, Rec(0).m_stSmdAlarmArea[10]);
       }},
      {"PARASET\tSMD_ALARM_AREA\t1\t0\t0\t100\t100\t2\t3\t1:2,3:4,5:6", QXR_ERR, {}, nullptr},
      // Each side of the rectangle in its own word, in both forms.
      {"PARASET\tSMD_ALARM_AREA\t1\t11\t12\t13\t14\t0", 0,
       {{kParam, 0x812, {11}, 0, {{0, 11}, {1, 12}, {2, 13}, {3, 14}, {4, 0}}}}, nullptr},
      {"PARAGET\tSMD_ALARM_AREA\t0\t1\t21\t22\t23\t24\t0", 0, {},
       [&] {
         // The reply has one more number in front than the confirmation, so its channel is the
         // second one, here 1. The five words are the four sides and the number of polygons.
         const int32_t *a = Rec(1).m_stSmdAlarmArea;
         EXPECT_EQ((std::vector<int>{21, 22, 23, 24, 0}), (std::vector<int>(a, a + 5)));
       }},
      {"PARASET\tSMD_ALARM_AREA\t1\t0\t0\t1\t1\t1\t2\t123456789012345678:1,2:2", 0,
       {{kParam, 0x812, {11}, 0, {{5, 2}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}}}, nullptr},
  };
  Run(rows);
  // While the host sends a mask in several parts, confirmations are passed over.
  nvs_SetVideoCovFlag(dev.item, 1);
  // The 1 is the left edge stored by the earlier row that set channel 0 to 1, 2, 3, 4. Had this
  // confirmation been taken, it would be 7. The message still answers 0 and makes no report.
  Run({{"PARASET\tVIDEOCOV\t0\t7\t7\t8\t8", 0, {}, [&] { EXPECT_EQ(1, cover(0, 0, 0)[0]); }}});
  nvs_SetVideoCovFlag(dev.item, 0);
}

TEST_F(QxrAlarmMsgs, AnalyticsScenesTemplatesAndDiagnosis) {
  std::string longName(40, 'n');
  // Too many mode words void all of them: four in the reply or five in the confirmation report
  // mode 0, but the message still answers 0 and the name is stored. Scenes are addressed by the
  // numbers 0 and 31; the row with scene 5 is refused.
  std::vector<Row> rows = {
      // The reply takes at most three mode words, the confirmation four.
      {"PARAGET\tANYSCENE\t0\t0\tlobby\t1,2,3,4", 0, {{kParam, 0x354, {10}, 0, {{0, 0}, {1, 0}}}},
       [&] { EXPECT_STREQ("lobby", Scene(0, 0).m_cSceneName); }},
      {"PARASET\tANYSCENE\t1\t31\t" + longName + "\t1,2,3,4", 0, {{kParam, 0x354, {11}, 0, {{0, 31}, {1, 1}}}},
       [&] {
         // The name of 40 characters is cut to 31 and still ends in a zero. Of the four mode words
         // the first becomes the type and the other three the extra types.
         const VcaScene &s = Scene(1, 1);
         EXPECT_EQ(31u, std::strlen(s.m_cSceneName));
         EXPECT_EQ(1, s.m_iAnyType);
         EXPECT_EQ((std::vector<int>{2, 3, 4}), std::vector<int>(s.m_iAnyExtType, s.m_iAnyExtType + 3));
         const Ev &e = g_events.at(0);
         // The extra types begin at byte 39 of the record, which is not a multiple of four, so
         // they are copied out instead of read through an int pointer. They end at byte 51, within
         // the 13 words (52 bytes) of this record. Byte 38, just before them, is still a character
         // of the name.
         int32_t ext[3];
         std::memcpy(ext, reinterpret_cast<const char *>(e.words.data()) + 39, sizeof ext);
         EXPECT_EQ(4, ext[2]);
         EXPECT_EQ('n', reinterpret_cast<const char *>(e.words.data())[38]);
         EXPECT_EQ(0, dev.item->m_iEquipType);
       }},
      {"PARASET\tANYSCENE\t1\t31\tx\t1,2,3,4,5", 0, {{kParam, 0x354, {11}, 0, {{1, 0}}}}, nullptr},
      {"PARAGET\tANYSCENE\t1\t5\tx\t7", QXR_ERR, {}, nullptr},
      {"PARAGET\tCURRENTSCENE\t0\t31", 0, {}, [&] { EXPECT_EQ(31, Rec(0).m_stIpcVcaParm.m_iCurSceneNO); }},
      {"PARASET\tANYCRUISETYPE\t1\t3", 0, {{kParam, 0x355, {11}, 0, {{0, 3}}}},
       [&] { EXPECT_EQ(1, Rec(1).m_stIpcVcaParm.m_iCruiseSet); }},
      {"PARAGET\tANYCRUISETYPE\t4\t3", QXR_ERR, {}, nullptr},
      {"PARAGET\tSCENETIMESEG\t0\t1\t2\t3\t4\t5\t6", 0,
       {{kParam, 0x356, {10}, 0, {{0, 5}, {1, 4}, {2, 6}, {3, 1}, {4, 2}, {5, 3}}}},
       [&] { EXPECT_EQ(5, Rec(0).m_stIpcVcaParm.m_stTimeSeg[3].Enable); }},
      {"PARAGET\tSCENETIMESEG\t0\t1\t7\t3\t4\t5\t6", QXR_ERR, {}, nullptr},
      {"PARASET\tSCENETIMESEG\t0\t1\t2\t16\t4\t5\t6", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tALERTTEMPLATE\t0\t0\t3\t2\t1\t1", QXR_ERR, {},
       [&] { EXPECT_EQ(2, Scene(0, 0).m_stAlertTemplate[0]); }},
      {"PARASET\tVCA\tALERTTEMPLATE\t0\t31\t10\t4", 0,
       {{kParam, 0x397, {10}, 0, {{0, 4}, {1, -1}, {2, -1}, {9, 31}, {10, 10}}}}, nullptr},
      {"PARASET\tVCA\tALERTMULTISTAGE\t0\t31\t10\t1\t0\t3\t9\t0\t1\t5", 0,
       {{kParam, 0x39b, {10}, 0, {{2, 1}, {3, 3}, {4, 9}, {5, 0}, {6, 1}, {7, 6}, {8, -1}, {9, 31}, {10, 10}}}},
       [&] {
         // The last argument, 5, is kept as 6, and word 7 of the report carries the 6 too. The
         // scene number 31 in the message leads to the second scene of the array.
         const VcaAlertStage &st = Scene(0, 1).m_stAlertStage[0];
         EXPECT_EQ(9, st.m_iSecond);
         EXPECT_EQ(6, st.m_iParam2[0]);
       }},
      {"PARAGET\tVCA\tALERTMULTISTAGE\t0\t0\t1\t1\t1\t3\t9\t17\t1", QXR_ERR, {},
       [&] {
         // Link type 17 has its own place in the stage, and 18 is refused two rows further on. The
         // message ends before the second parameter, which is then held as 0. The stage is stored
         // even though the row answers QXR_ERR.
         const VcaAlertStage &st = Scene(0, 0).m_stAlertStage[3];
         EXPECT_EQ(17, st.m_iLinkType[17]);
         EXPECT_EQ(0, st.m_iParam2[17]);
       }},
      {"PARAGET\tVCA\tALERTMULTISTAGE\t0\t31\t10\t1\t1\t4\t9\t0\t1\t5", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tALERTMULTISTAGE\t0\t31\t10\t1\t1\t1\t9\t18\t1\t5", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERTTEMPLATENAME\t0\t0\t1\t2\t7\t1", 0, {},
       [&] { EXPECT_EQ(7, Scene(0, 0).m_stTemplateName[1][1]); }},
      {"PARAGET\tALERTTEMPLATENAME\t0\t0\t1\t6\t7\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tVIDEODIAGNOSE\t0\t0\t0\t11\t3\t1\t21\t22", 0,
       {{kParam, 0x361, {10}, 0, {{0, 96}, {1, 0x10008}, {3, 11}, {11, 21}, {12, 22}, {23, 1}, {24, 0}, {27, 1}}}},
       [&] {
         // Word 1 of the report joins the enable in the upper half with one bit for the diagnosis
         // type: enable 1 and type 3 give 0x10000 | 0x8 = 0x10008. The audio row works alike, type
         // 2 giving 0x10004. The reply sets the mode to 1, the confirmation below to 0.
         EXPECT_EQ(1, Scene(0, 0).m_iAvdMode);
         EXPECT_EQ(22, Scene(0, 0).m_stVideoDiag[3].m_iWords[4]);
       }},
      // An enable from the device is shifted as an unsigned word.
      {"PARASET\tVCA\tVIDEODIAGNOSE\t0\t31\t0\t11\t0\t70000\t21\t22", 0,
       {{kParam, 0x361, {10}, 0, {{1, static_cast<int32_t>((70000u << 16) | 1u)}}}},
       [&] { EXPECT_EQ(0, Scene(0, 1).m_iAvdMode); }},
      {"PARAGET\tVCA\tVIDEODIAGNOSE\t0\t0\t0\t11\t9\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tVIDEODIAGNOSE\t0\t0\t0\t11\t-1\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tAUDIODIAGNOSE\t0\t0\t0\t11\t2\t1\t31", 0,
       {{kParam, 0x366, {10}, 0, {{0, 60}, {1, 0x10004}, {3, 11}, {9, 31}, {10, 0}, {15, 0}, {17, 1}}}}, nullptr},
      {"PARAGET\tVCA\tAUDIODIAGNOSE\t0\t0\t0\t11\t5\t1", QXR_ERR, {}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrAlarmMsgs, AnalyticsFlashListPauseAndAlarm) {
  // Set on channel 1 before the rows run. The VCALIST row that sends 1023 to this channel expects
  // bit 9 to be removed, leaving 511.
  Rec(1).m_stCap.m_iSysBits = 1 << 8;
  // The value of the pause report is filled in after the table through rows[9], the first
  // SUSPENDVCA row, so a row added or removed above it must change that index. In the last row the
  // text would be 1 + 200 + 1 + 60 = 262 characters: unlike NOTIFY, the alarm is still reported,
  // with empty text.
  std::vector<Row> rows = {
      // A count of nine pairs with one pair present writes one pair.
      {"PARAGET\tVCA\tFLASHNUM\t1\t7\t1\t9\t10\t11", 0,
       {{kParam, 0x5105, {11}, 0, {{0, 7}, {1, 1}, {2, 9}, {6, 10}, {7, 0}, {12, 11}, {13, 0}}}},
       [&] { EXPECT_EQ(11, Rec(1).m_stFlashNum[12]); }},
      {"PARAGET\tVCA\tFLASHNUM\t8\t7", QXR_ERR_STATE, {}, nullptr},
      {"PARAGET\tVCALIST\t0\t9\t1", 0, {},
       [&] {
         // For list entry 9 the value 1 turns on m_iEnFaceQx and leaves the entry itself at 0. The
         // next row's 2 does reach the entry and turns on m_iEnFaceST.
         EXPECT_EQ(0, Rec(0).m_stIpcVcaParm.m_iVcaList[9]);
         EXPECT_EQ(1, Rec(0).m_iEnFaceQx);
       }},
      {"PARAGET\tVCALIST\t0\t9\t2", 0, {},
       [&] {
         EXPECT_EQ(2, Rec(0).m_stIpcVcaParm.m_iVcaList[9]);
         EXPECT_EQ(1, Rec(0).m_iEnFaceST);
         // The 1 of the row before still counts here, which together with this row's 2 makes 3.
         EXPECT_EQ(3, Rec(0).m_iVcaListSum);
       }},
      {"PARAGET\tVCALIST\t0\t1\t5", 0, {}, [&] { EXPECT_EQ(1, Rec(0).m_stIpcVcaParm.m_iVcaList[1]); }},
      {"PARAGET\tVCALIST\t1\t0\t1023", 0, {}, [&] { EXPECT_EQ(1023 & ~512, Rec(1).m_stIpcVcaParm.m_iVcaList[0]); }},
      {"PARAGET\tVCALIST\t0\t120\t1", 0, {}, nullptr},
      {"PARAGET\tVCALIST\t0\t-1\t1", 0, {}, nullptr},
      {"PARAGET\tVCALIST\t4\t1\t1", QXR_ERR, {}, nullptr},
      {"CMD\tSUSPENDVCA\t1\t257\t2", 0, {{kParam, 0x368, {11}, 0, {}}},
       [&] {
         // The two pause states are single bytes, so 257 is kept as 1.
         EXPECT_EQ(1, dev.item->m_stDevInfo.m_cVcaSuspend[0]);
         EXPECT_EQ(2, dev.item->m_stDevInfo.m_cVcaSuspend[1]);
       }},
      {"CMD\tSUSPENDVCA\t9\t1\t1", QXR_ERR_STATE, {}, nullptr},
      {"ALARM\tVCA\t5\t1\t2\t3\t4\t5\t6\t7\t8\t9", 0,
       {{kAlarm, 0x240, {15}, 0, {{0, 1}, {1, 2}, {2, 4}, {3, 3}, {8, 8}, {9, 0}, {85, 9}}}},
       [&] { EXPECT_EQ("\t2\t3\t4\t5\t6\t7\t8\t9", RecordText(g_events.at(0))); }},
      {"ALARM\tVCA\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"ALARM\tVCA\t0\t1\t" + std::string(200, 'a') + "\t" + std::string(60, 'b'), 0,
       {{kAlarm, 0x240, {10}, 0, {{0, 1}}}}, [&] { EXPECT_EQ("", RecordText(g_events.at(0))); }},
  };
  // The pause report hands the two bytes of the device.
  rows[9].events[0].value = reinterpret_cast<intptr_t>(dev.item->m_stDevInfo.m_cVcaSuspend);
  Run(rows);
}

TEST_F(QxrAlarmMsgs, AnalyticsLocatorAndDefaults) {
  NvsItem *it = dev.item;
  IpcVcaParam &vca = Rec(1).m_stIpcVcaParm;
  // One lookup and the address it must give. INT_MAX as the rule shows that the channel and scene
  // kinds do not look at it. Number 4, a sub stream in the messages, is refused here, as are
  // scenes other than 0 and 31, rule 11 and an unknown kind.
  struct Case {
    int wire, scene, rule, kind;
    void *want;
  } cases[] = {
      {1, 0, INT_MAX, VCA_ADDR_CHANNEL, &vca},
      {1, 31, INT_MAX, VCA_ADDR_SCENE, &vca.m_stScene[1]},
      {1, 0, 10, VCA_ADDR_RULE, &vca.m_stScene[0].m_stRule[10]},
      {1, 0, 11, VCA_ADDR_RULE, nullptr},
      {1, 0, -1, VCA_ADDR_RULE, nullptr},
      {1, 1, 0, VCA_ADDR_SCENE, nullptr},
      {1, 30, 0, VCA_ADDR_SCENE, nullptr},
      {1, 32, 0, VCA_ADDR_SCENE, nullptr},
      {1, -1, 0, VCA_ADDR_SCENE, nullptr},
      {1, 0, 0, 3, nullptr},
      {4, 0, 0, VCA_ADDR_CHANNEL, nullptr},
      {-1, 0, 0, VCA_ADDR_CHANNEL, nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.want, inner_GetVcaParamAddr(c.wire, c.scene, c.rule, it, c.kind))
        << c.wire << " " << c.scene << " " << c.rule << " " << c.kind;
  EXPECT_EQ(nullptr, inner_GetVcaParamAddr(0, 0, 0, nullptr, VCA_ADDR_CHANNEL));
  // 140 lies between two accepted models and is refused, so the test is against particular numbers
  // and not a range.
  EXPECT_EQ(1, _vca_IsVcaProductModel(128));
  EXPECT_EQ(1, _vca_IsVcaProductModel(144));
  EXPECT_EQ(0, _vca_IsVcaProductModel(140));
  EXPECT_EQ(0, _vca_IsVcaProductModel(-1));

  // A record handed out again (same channel count) holds the defaults, not
  // the analytics of the device that had it.
  auto defaults = [](const VideoParam &p) {
    const IpcVcaParam &v = p.m_stIpcVcaParm;
    EXPECT_EQ(1, v.m_iAnyCruiseType);
    EXPECT_EQ(0, v.m_iCruiseSet);
    EXPECT_EQ(0, v.m_stScene[0].m_iSceneNo);
    EXPECT_EQ(31, v.m_stScene[1].m_iSceneNo);
    EXPECT_EQ(0, v.m_stScene[0].m_stAlarmLink[0][3].m_iChannel);
    EXPECT_EQ(0, v.m_stScene[1].m_stAlertStage[2].m_iSecond);
    for (const VcaScene &s : v.m_stScene)
      for (int r = 0; r < VCA_RULES; ++r) {
        // Each rule must carry its own index as its ID, so the default is not a block of zeros.
        EXPECT_EQ(r, s.m_stRule[r].m_iRuleID);
        EXPECT_EQ(VCA_EVENT_NONE, s.m_stRule[r].m_eEventType);
      }
  };
  // The last of the three records is the one checked, which shows that the defaults reach the end
  // of the block.
  VideoParam *a = videoparam_creat(3, nullptr);
  ASSERT_NE(nullptr, a);
  defaults(a[2]);
  // From here each changed field is one that the defaults check reads, so any of them surviving
  // the free and the new creation makes the second check fail.
  a[2].m_stIpcVcaParm.m_iAnyCruiseType = 5;
  a[2].m_stIpcVcaParm.m_iCruiseSet = 1;
  a[2].m_stIpcVcaParm.m_stScene[0].m_stAlarmLink[0][3].m_iChannel = 2;
  a[2].m_stIpcVcaParm.m_stScene[1].m_stAlertStage[2].m_iSecond = 9;
  a[2].m_stIpcVcaParm.m_stScene[0].m_stRule[4].m_eEventType = 2;
  videoparam_free(a, 3);
  VideoParam *b = videoparam_creat(3, nullptr);
  // This has to hold before the defaults are checked again: on a different block the old values
  // would be absent anyway, and the check would show nothing about reuse.
  ASSERT_EQ(a, b) << "the cached block is handed out again";
  defaults(b[2]);
  videoparam_free(b, 3);
}

}  // namespace
