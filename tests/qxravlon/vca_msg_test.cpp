// Analytics channel, rule and event messages and the smart-alert messages:
// one row per message and case (text in, result, reports with their record
// words, what the stores hold afterwards), run through the command tree
// in-process on a device of four channels.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/alarm_ids.h"
#include "msg_rows.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

constexpr int kParam = NVS_EVENT_PARAM;
constexpr int kAlarm = NVS_EVENT_ALARM;

// `count` point words "x:y", x from `first` on, y = x + 100.
std::string Pts(int count, int first = 1) {
  // Starts with a TAB, so it can be appended directly to a count: "\t2" + Pts(2, 50) gives 2,
  // 50:150 and 51:151. Fixed sums make it easy to see in a report which point a word came from.
  std::string s;
  for (int i = 0; i < count; ++i) s += "\t" + std::to_string(first + i) + ":" + std::to_string(first + i + 100);
  return s;
}

// Rows send one message text each and check the result, the reports and, where a lambda is given,
// the stores. The accessors below reach into the stores of a device channel, while reports name
// host channels such as 10 for channel 0 and 11 for channel 1. Channels 2 and 3 have no stream, so
// their stores are the one place where a change there can be seen.
class QxrVcaMsgs : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override {
    // Record lengths in ints, which bound the word indices used in the rows: a tripwire has 37, so
    // its last index is 36. The rule records end in scene, rule and, for most, the valid flag; the
    // tripwire has them at 34, 35 and 36. A record that grows or loses a field needs its number
    // here changed along with the indices in the rows.
    return {{QXR_PARAM_VCA_ADVANCED, 19}, {QXR_PARAM_VCA_TARGET, 15},  {QXR_PARAM_VCA_TRIPWIRE, 37},
            {QXR_PARAM_VCA_DBTRIPWIRE, 52}, {QXR_PARAM_VCA_PERIMETER, 34}, {QXR_PARAM_VCA_OABLOI, 30},
            {QXR_PARAM_VCA_PARK, 30},     {QXR_PARAM_VCA_RUN, 32},     {QXR_PARAM_VCA_OSC7, 82},
            {QXR_PARAM_VCA_OSC8, 82},     {QXR_PARAM_VCA_ALERT, 84},   {QXR_PARAM_VCA_CDD, 45},
            {QXR_PARAM_VCA_SVD, 32},      {QXR_PARAM_VCA_AVD, 28},     {QXR_SALERT_LIST, 2},
            {QXR_SALERT_CFGCHN, 2},       {QXR_SALERT_PERIMETER, 13},  {QXR_SALERT_TRIPWIRE, 9},
            {QXR_SALERT_ALARM, 10},       {QXR_SALERT_NAMES, 8},       {QXR_SALERT_LINK, 8},
            {QXR_SALERT_WL_GRADES, 2},    {QXR_SALERT_WL_PARAM, 4},    {QXR_SALERT_SCHEDULE, 4},
            {QXR_SALERT_EVENTSET, 2},     {QXR_SALERT_TIMESEG, 3},     {QXR_SALERT_DRAWLINE, 73}};
  }
  std::map<int, int> RecordBytes() const override {
    // Lengths in bytes, for records that are no whole number of ints. The rule header has three
    // ints and then the name of sixteen bytes with its NUL: 12 + 17 = 29.
    return {{QXR_PARAM_VCA_RULE, 29}, {QXR_SALERT_LINKMODE, 11}};
  }
  // index is the position in the store and not the scene number of the message: scene 31 is found
  // at index 1, scene 0 at index 0.
  VcaScene &Scene(int c, int index) { return Rec(c).m_stIpcVcaParm.m_stScene[index]; }
  VcaRule &Rule(int c, int index, int r) { return Scene(c, index).m_stRule[r]; }
  SAlertAll &Alert(int c) { return Rec(c).m_stSAlert; }
  // The name begins behind the three ints for scene, rule and valid flag. It is read up to its
  // NUL, so the record must contain one.
  static std::string Name(const Ev &e) { return std::string(reinterpret_cast<const char *>(e.words.data()) + 12); }
};

TEST_F(QxrVcaMsgs, ChannelSwitchAdvancedAndTarget) {
  // A value that no message here sends, so that the 0 checked after the target confirmation proves
  // the word was overwritten.
  Scene(1, 0).m_stTarget[0] = 77;
  // Stored 2 means on, 0 off, and a channel is on when both masks have its bit. In CFGCHN_EX the
  // bits count from the start of the range: with -5:99 channel 0 uses bit 5, so 96 covers channels
  // 0 and 1 and 32 leaves just channel 0. CFGCHN with three fields names a single channel instead.
  // In CFGADV the eighth and ninth values land in words 9 and 10, the tenth and eleventh in words
  // 7 and 8.
  std::vector<Row> rows = {
      // Mask 5, no local mask (all bits): channels 0 and 2 on; channels 2
      // and 3 have no stream, so only their stores change.
      {"PARAGET\tVCA\tCFGCHN\t5", QXR_ERR, {{kParam, 0x350, {10}, 2, {}}, {kParam, 0x350, {11}, 0, {}}},
       [&] {
         // Bit 2 of mask 5 is set, bit 3 is not. The row still ends in QXR_ERR although both
         // stores were written.
         EXPECT_EQ(2, Rec(2).m_stIpcVcaParm.m_iVcaChnEn);
         EXPECT_EQ(0, Rec(3).m_stIpcVcaParm.m_iVcaChnEn);
       }},
      {"PARAGET\tVCA\tCFGCHN\t5\t4", QXR_ERR, {{kParam, 0x350, {10}, 0, {}}, {kParam, 0x350, {11}, 0, {}}},
       [&] { EXPECT_EQ(2, Rec(2).m_stIpcVcaParm.m_iVcaChnEn); }},
      {"PARAGET\tVCA\tCFGCHN\t1\t1\t0", 0, {{kParam, 0x350, {11}, 2, {}}}, nullptr},
      {"PARAGET\tVCA\tCFGCHN\t9\t1\t0", QXR_ERR, {}, nullptr},
      {"PARASET\tVCA\tCFGCHN\t1", 0, {{kParam, 0x350, {10}, 2, {}}},
       [&] { EXPECT_EQ(2, Rec(0).m_stIpcVcaParm.m_iVcaChnEn); }},
      {"PARASET\tVCA\tCFGCHN\t5\t0", 0, {{kParam, 0x350, {15}, 0, {}}},
       [&] { EXPECT_EQ(0, Rec(1).m_stIpcVcaParm.m_iVcaChnEn); }},
      // -5:99 covers channels 0..3, with the masks' bits 5 to 8.
      {"PARAGET\tVCA\tCFGCHN_EX\t-5:99\t96\t32", QXR_ERR_OBJECT,
       {{kParam, 0x350, {10}, 2, {}}, {kParam, 0x350, {11}, 0, {}}},
       [&] { EXPECT_EQ(0, Rec(3).m_stIpcVcaParm.m_iVcaChnEn); }},
      {"PARAGET\tVCA\tCFGCHN_EX\t-2147483648:1\t3\t3", 0,
       {{kParam, 0x350, {10}, 2, {}}, {kParam, 0x350, {11}, 2, {}}}, nullptr},
      {"PARAGET\tVCA\tCFGCHN_EX\t3:1\t3\t3", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tCFGCHN_EX", 0, {}, nullptr},
      {"PARAGET\tVCA\tCFGADV\t1" + Seq(12, 1) + "\t31" + Seq(6, 14), 0,
       {{kParam, 0x352, {11}, 0, {{0, 1}, {6, 7}, {7, 10}, {8, 11}, {9, 8}, {10, 9}, {11, 12}, {12, 14}, {17, 19},
                                  {18, 31}}}},
       [&] { EXPECT_EQ(19, Scene(1, 1).m_stAdvanced[17]); }},
      // The confirmation reports any scene and stores nothing.
      {"PARASET\tVCA\tCFGADV\t0" + Seq(12, 1) + "\t5", 0, {{kParam, 0x352, {10}, 0, {{0, 1}, {18, 5}}}},
       [&] { EXPECT_EQ(0, Scene(0, 0).m_stAdvanced[0]); }},
      {"PARAGET\tVCA\tCFGADV\t0" + Seq(12, 1) + "\t5", QXR_ERR, {}, nullptr},
      {"PARASET\tVCA\tCFGTARGET\t1\t9\t10\t12\t13\t11\t0", 0,
       {{kParam, 0x353, {11}, 0, {{0, 0}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 0}}}},
       [&] {
         EXPECT_EQ(0, Scene(1, 0).m_stTarget[0]);
         // The fifth value, 11, belongs in word 11 and the third and fourth in 12 and 13; stored
         // in message order they would be shifted.
         EXPECT_EQ(13, Scene(1, 0).m_stTarget[13]);
       }},
      {"PARAGET\tVCA\tCFGTARGET\t4\t9\t10\t12\t13\t11\t0", QXR_ERR, {}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrVcaMsgs, RuleHeaders) {
  // Has to be set before the rows run: the cut in the second row must respect whole UTF-8
  // characters.
  dev.item->m_iCharset = NVS_CHARSET_UTF8;
  // The second name has fifteen letters and then a character of two bytes, which would take bytes
  // 16 and 17. It is dropped, and the x behind it does not move up into the free byte. Rule 10 is
  // accepted for scene 0 but refused for scene 31, and rule 11 is refused for scene 0. A message
  // that stops after the rule number gives QXR_ERR_STATE, a rule out of range QXR_ERR.
  std::vector<Row> rows = {
      // Thirty characters keep sixteen and the NUL.
      {"PARAGET\tVCA\tRULESET\t0\t3\tabcdefghijklmnopqrstuvwxyz0123\t1\t0", 0,
       {{kParam, 0x357, {10}, 0, {{0, 0}, {1, 3}, {2, 1}}}},
       [&] {
         // The report and the store are checked apart, because each holds its own copy of the
         // shortened name.
         EXPECT_EQ("abcdefghijklmnop", Name(g_events.at(0)));
         EXPECT_STREQ("abcdefghijklmnop", Rule(0, 0, 3).m_cRuleName);
         EXPECT_EQ(1, Rule(0, 0, 3).m_iValid);
       }},
      // A two-byte character that would end past byte 16 is left out whole.
      {"PARASET\tVCA\tRULESET\t1\t2\tabcdefghijklmno\xc3\xa9x\t0\t31", 0,
       {{kParam, 0x357, {11}, 0, {{0, 31}, {1, 2}, {2, 0}}}},
       [&] { EXPECT_STREQ("abcdefghijklmno", Rule(1, 1, 2).m_cRuleName); }},
      {"PARAGET\tVCA\tRULESET\t0\t10\tx\t1\t0", 0, {{kParam, 0x357, {10}, 0, {{1, 10}}}}, nullptr},
      {"PARAGET\tVCA\tRULESET\t0\t10\tx\t1\t31", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tRULESET\t0\t11\tx\t1\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tRULESET\t0\t3", QXR_ERR_STATE, {}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrVcaMsgs, RuleEvents) {
  // Gives the rule another event type beforehand, so that the 7 and later the 8 show that the
  // messages replace it.
  Rule(0, 0, 6).m_eEventType = 4;
  // In most of these records word 0 is the byte offset of the scene: 136 = 4 * 34 for the
  // tripwire, 196 = 4 * 49 for the double one. Limits differ by message: a tripwire with ten
  // points keeps eight, while a perimeter with nine or none is refused. Points announced but not
  // present refuse the message as well. The fields behind a point list are found by the announced
  // count, so skipping by the kept count would read points as later fields.
  std::vector<Row> rows = {
      // Equal start and end points: count 0, reported all the same.
      {"PARASET\tVCA\tRULEEVENT0\t0\t2\t1" + Seq(9, 3) + "\t5:6\t5:6\t0", 0,
       {{kParam, 0x358, {10}, 0, {{0, 136}, {1, 3}, {2, 10}, {3, 11}, {4, 4}, {15, 10}, {17, 0}, {34, 0}, {35, 2}, {36, 1}}}},
       [&] {
         // Event type and valid flag are set by the message itself; no rule header was sent for
         // this rule.
         EXPECT_EQ(0, Rule(0, 0, 2).m_eEventType);
         EXPECT_EQ(1, Rule(0, 0, 2).m_iValid);
       }},
      {"PARASET\tVCA\tRULEEVENT0\t0\t2\t1" + Seq(9, 3) + "\t5:6", QXR_ERR_STATE, {}, nullptr},
      // Ten points announced: eight kept, the stored count is eight.
      {"PARAGET\tVCA\tTRIPWIRE\t0\t0\t4\t1" + Seq(9, 4) + "\t10" + Pts(10), 0,
       {{kParam, 0x358, {10}, 0, {{11, 1}, {12, 101}, {13, 2}, {14, 102}, {17, 8}, {32, 8}, {33, 108}, {35, 4}}}},
       [&] { EXPECT_EQ(8, Rule(0, 0, 4).m_stTripwire[17]); }},
      {"PARAGET\tVCA\tTRIPWIRE\t0\t0\t4\t1" + Seq(9, 4) + "\t3" + Pts(2), QXR_ERR, {}, nullptr},
      // The second count follows the tenth point of the first line.
      {"PARAGET\tVCA\tMULITTRIP\t1\t31\t5\t1" + Seq(11, 4) + "\t10" + Pts(10) + "\t2" + Pts(2, 50), 0,
       {{kParam, 0x359, {11}, 0, {{0, 196}, {15, 8}, {16, 1}, {32, 2}, {33, 50}, {36, 151}, {49, 31}, {50, 5}}}},
       [&] { EXPECT_EQ(1, Rule(1, 1, 5).m_eEventType); }},
      {"PARAGET\tVCA\tMULITTRIP\t1\t31\t5\t1" + Seq(11, 4) + "\t-1", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tRULEEVENT2\t0\t1\t1" + Seq(10, 3) + "\t3" + Pts(3) + "\t0\t77\t78", 0,
       {{kParam, 0x35a, {10}, 0, {{0, 124}, {7, 3}, {12, 77}, {13, 78}, {14, 3}, {19, 3}, {31, 0}, {32, 1}}}},
       [&] { EXPECT_EQ(2, Rule(0, 0, 1).m_eEventType); }},
      {"PARAGET\tVCA\tRULEEVENT2\t0\t1\t1" + Seq(10, 3) + "\t9" + Pts(9), QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tRULEEVENT2\t0\t1\t1" + Seq(10, 3) + "\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tRULEEVENT3\t0\t1\t1" + Seq(5, 3) + "\t9" + Pts(9), QXR_ERR_STATE, {}, nullptr},
      // The scene and later fields follow the points as counted.
      {"PARAGET\tVCA\tRULEEVENT3\t0\t7\t1" + Seq(5, 3) + "\t2" + Pts(2) + "\t0\t60\t61\t62", 0,
       {{kParam, 0x35b, {10}, 0, {{1, 7}, {3, 60}, {4, 61}, {9, 2}, {26, 62}, {27, 0}, {28, 7}}}}, nullptr},
      {"PARASET\tVCA\tRULEEVENT4\t1\t8\t1" + Seq(5, 3) + "\t1" + Pts(1) + "\t31\t70\t71\t72", 0,
       {{kParam, 0x35c, {11}, 0, {{1, 5}, {7, 70}, {9, 72}, {10, 1}, {27, 31}}}}, nullptr},
      {"PARASET\tVCA\tRULEEVENT5\t1\t8\t1" + Seq(5, 3) + "\t0", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tVCA\tRULEEVENT5\t1\t8\t1" + Seq(5, 3) + "\t1" + Pts(1) + "\t0\t80\t81\t82\t83\t84", 0,
       {{kParam, 0x35d, {11}, 0, {{6, 80}, {8, 81}, {9, 82}, {27, 84}, {28, 83}, {29, 0}}}}, nullptr},
      // Events 7 and 8 share one record; sub-areas follow the points read.
      {"PARAGET\tVCA\tRULEEVENT7\t0\t6\t1" + Seq(7, 3) + "\t2" + Pts(2) + "\t2\t1" + Pts(1, 40) + "\t8" +
           Pts(8, 60) + "\t0",
       0,
       {{kParam, 0x35e, {10}, 0, {{0, 316}, {11, 2}, {28, 1}, {29, 40}, {45, 8}, {46, 60}, {79, 0}, {80, 6}}}},
       [&] { EXPECT_EQ(7, Rule(0, 0, 6).m_eEventType); }},
      {"PARAGET\tVCA\tRULEEVENT8\t0\t6\t1" + Seq(7, 3) + "\t1" + Pts(1) + "\t0\t0", 0,
       {{kParam, 0x35f, {10}, 0, {{28, 0}, {80, 6}}}},
       [&] {
         // Same rule and same record as in the event 7 row above, now taken over by event 8.
         EXPECT_EQ(8, Rule(0, 0, 6).m_eEventType);
         // Event 7 had left a sub-area with one point in this word. A message with no sub-areas
         // has to clear the count, or the old area would seem to belong to event 8.
         EXPECT_EQ(0, Rule(0, 0, 6).m_stOsc[28]);
       }},
      {"PARAGET\tVCA\tRULEEVENT8\t0\t6\t1" + Seq(7, 3) + "\t-2", QXR_ERR, {}, nullptr},
      // Enable 0 stores the record and keeps the event type.
      {"PARAGET\tVCA\tPROTECT\t0\t0\t9\t0" + Seq(14, 4) + "\t32" + Pts(32), 0,
       {{kParam, 0x36b, {10}, 0, {{0, 324}, {16, 32}, {17, 1}, {80, 132}, {81, 0}, {82, 9}}}},
       [&] {
         // The message had enable 0, so the rule does not become an alert-area rule.
         EXPECT_EQ(VCA_EVENT_NONE, Rule(0, 0, 9).m_eEventType);
         // The last y of 32 points: the count is in word 16, the points fill words 17 to 80, and
         // point 32 is 32:132. It is stored in spite of the 0 in the enable field.
         EXPECT_EQ(132, Rule(0, 0, 9).m_stAlert[80]);
       }},
      {"PARAGET\tVCA\tPROTECT\t0\t0\t9\t1" + Seq(14, 4) + "\t33" + Pts(33), QXR_ERR, {}, nullptr},
      {"PARAGET\tVCA\tRULEEVENT10\t1\t4\t5\t6\t7", 0,
       {{kParam, 0x361, {11}, 0, {{0, 0}, {1, 5}, {3, 6}, {4, 7}, {23, 0}, {24, 0}, {25, 4}, {26, 1}, {27, 0}}}},
       [&] { EXPECT_EQ(0, Scene(1, 0).m_iAvdMode); }},
      {"PARAGET\tVCA\tRULEEVENT13\t0\t2\t0\t3\t4\t2" + Pts(2) + "\t31\t90\t91", 0,
       {{kParam, 0x364, {10}, 0, {{0, 168}, {1, 90}, {20, 91}, {21, 2}, {22, 1}, {38, 3}, {40, 2}, {42, 31}, {43, 2}}}},
       [&] { EXPECT_EQ(90, Scene(0, 1).m_stCdd[1]); }},
      {"PARAGET\tVCA\tRULEEVENT13\t0\t2\t0\t3\t4\t1" + Pts(1), QXR_ERR, {}, nullptr},
      // A count near the largest integer: the positions after it read as
      // missing, the missing points refuse the message.
      {"PARASET\tVCA\tRULEEVENT13\t0\t2\t0\t3\t4\t2147483647" + Pts(2), QXR_ERR, {}, nullptr},
      {"PARASET\tVCA\tRULEEVENT13\t0\t2\t0\t3\t4\t-1", QXR_ERR, {}, nullptr},
      // Six lines: four are parsed and the last five fields follow them.
      {"PARASET\tVCA\tRULEEVENT14\t1\t3\t0\t3\t4\t5\t6\t7\t8\t6" + std::string("\t2\t1:2\t3:4\t2\t5:6\t7:8") +
           "\t2\t9:10\t11:12\t2\t13:14\t15:16\t20\t21\t22\t23\t0",
       0,
       {{kParam, 0x365, {11}, 0, {{0, 116}, {3, 23}, {9, 4}, {10, 20}, {12, 22}, {13, 1}, {28, 16}, {29, 0}, {30, 3}}}},
       [&] { EXPECT_EQ(16, Scene(1, 0).m_stSvd[28]); }},
      {"PARASET\tVCA\tRULEEVENT14\t1\t3\t0\t3\t4\t5\t6\t7\t8\t1\t3\t1:2\t3:4", QXR_ERR, {}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrVcaMsgs, SmartAlertSettings) {
  // Rows share the stores, so order matters: the five template names change the count to 5 and
  // still report the 11 and 12 of the row before. Scenes use the low 16 bits, 65537 being scene 1.
  // Fields that end up in one byte lose their upper bits: 257 is reported as 1 and 260 as 4.
  // White-light grades count from one, so grade 2 is stored at index 1, and 0 and 4 are refused.
  // Sums such as 1 | 3 << 8 are ints made of four packed bytes, lowest byte first.
  std::vector<Row> rows = {
      {"PARAGET\tALERTLIST\tx\t1\t1\t5", 0, {{kParam, 0x700, {11}, 0, {{0, 5}, {1, 1}}}},
       [&] { EXPECT_EQ(5, Alert(1).m_iAlertList[1]); }},
      {"PARAGET\tALERTLIST\tx\t1\t2\t5", QXR_ERR, {}, nullptr},
      // Channels 0..20 on four channels: 0..3, each with its own bit.
      {"PARAGET\tALERT\tCFGCHN\tx\t0:20\t5\t3", QXR_ERR_OBJECT,
       {{kParam, 0x701, {10}, 0, {{0, 1}, {1, 1}}}, {kParam, 0x701, {11}, 0, {{0, 0}, {1, 1}}}},
       [&] {
         // Channel 2 has its bit in 5 but not in 3, hence enabled and not local. It has no stream
         // and so no report; the store is the only trace.
         EXPECT_EQ(1, Alert(2).m_iEnable);
         EXPECT_EQ(0, Alert(2).m_iIsLocalType);
       }},
      {"PARAGET\tALERT\tCFGCHN\tx\t3:1\t5\t3", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERT\tCFGCHN\tx\t-2000000000:1\t2\t2", 0,
       {{kParam, 0x701, {10}, 0, {{0, 0}}}, {kParam, 0x701, {11}, 0, {{0, 1}, {1, 1}}}}, nullptr},
      {"PARAGET\tALERT\tCFGCHN\tx", QXR_ERR, {}, nullptr},
      {"PARASET\tALERT\tCFGCHN\t0\t1\t7", 0, {{kParam, 0x701, {10}, 0, {{0, 1}, {1, 7}}}}, nullptr},
      {"PARASET\tALERT\tCFGCHN\t5\t1\t7", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERT\tWHITELIGHTMODE\tx\t0\t1\t5", 0, {{kParam, 0x707, {10}, 0, {{0, 5}, {1, 1}}}},
       [&] { EXPECT_EQ(1, Alert(0).m_stWhiteLight[1].m_iEventType); }},
      {"PARAGET\tALERT\tWHITELIGHTPARA\tx\t0\t1\t2\t257\t30\t4\t5\t60", 0,
       {{kParam, 0x708, {10}, 0, {{0, 2 | 1 << 8 | 4 << 16 | 5 << 24}, {1, 30}, {2, 60}, {3, 1}}}},
       [&] { EXPECT_EQ(30, Alert(0).m_stWhiteLight[1].m_stGrade[1].m_iFlashNum); }},
      {"PARAGET\tALERT\tWHITELIGHTPARA\tx\t0\t1\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERT\tWHITELIGHTPARA\tx\t0\t1\t4", QXR_ERR, {}, nullptr},
      // A scene of 65537 is scene 1.
      {"PARASET\tALERT\tEVENTSET\t0\t65537\t9", 0, {{kParam, 0x70a, {10}, 0, {{0, 9}, {1, 1}}}},
       [&] { EXPECT_EQ(9, Alert(0).m_stScene[1].m_iSAEnType); }},
      {"PARASET\tALERT\tEVENTSET\t0\t4\t9", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERT\tSCENETIMESEG\tx\t1\t3\t1\t600", 0, {{kParam, 0x70b, {11}, 0, {{0, 1}, {1, 600}, {2, 3}}}},
       nullptr},
      // Field 4 and field 11 land in different first ints of the two blocks.
      {"PARAGET\tALERT\tTRIPWIRE\tx\t0\t2" + Seq(14, 1), 0,
       {{kParam, 0x703, {10}, 0, {{0, 1 | 3 << 8 | 4 << 16 | 5 << 24}, {1, 6 | 7 << 8 | 8 << 16 | 12 << 24},
                                  {2, 9}, {3, 2}, {7, 14}, {8, 2}}}},
       nullptr},
      {"PARASET\tALERT\tPERIMETER\t0\t3" + Seq(18, 1), 0,
       {{kParam, 0x702, {10}, 0, {{0, 1 | 3 << 8 | 4 << 16 | 5 << 24}, {2, 2}, {3, 9}, {5, 12}, {11, 18}, {12, 3}}}},
       nullptr},
      {"PARAGET\tALERT\tTEMPLATE\tx\t0\t0\t1\t11,12", 0,
       {{kParam, 0x705, {10}, 0, {{0, 2}, {1, 11}, {2, 12}, {3, 0}, {6, 0}, {7, 1}}}}, nullptr},
      // Five names: only the count changes.
      {"PARAGET\tALERT\tTEMPLATE\tx\t0\t0\t1\t1,2,3,4,5", 0,
       {{kParam, 0x705, {10}, 0, {{0, 5}, {1, 11}, {2, 12}}}}, nullptr},
      {"PARAGET\tALERT\tTEMPLATE\tx\t0\t0\t1", 0, {{kParam, 0x705, {10}, 0, {{0, 0}}}}, nullptr},
      {"PARAGET\tALERT\tLINKMODE\tx\t0\t2\t1\t3\t260", 0, {{kParam, 0x70c, {10}, 0, {{0, 1 | 3 << 8 | 4 << 16 | 2 << 24}}}},
       [&] { EXPECT_EQ(4, Alert(0).m_stScene[2].m_stEvent[1].m_iLinkMode); }},
      {"PARAGET\tALERT\tLINKMODE\tx\t0\t0\t2\t3\t4", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERT\tALARM_SCHEDULE\tx\t0\t1\t3\t0\t6\t127", 0,
       {{kParam, 0x709, {10}, 0, {{0, 1 | 6 << 16}, {1, 127}, {2, 3}, {3, 0}}}}, nullptr},
      {"PARASET\tALERT\tALARM_SCHEDULE\t0\t2\t3\t0\t6\t127", QXR_ERR, {}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrVcaMsgs, SmartAlertRegionsLinksAndAlarms) {
  // A reference, so the lambdas see the event as it is after their own row. It is channel 1, scene
  // 0, event 1, which the DRAWLINE and ALARMLINK rows address.
  const SAlertEvent &ev = Alert(1).m_stScene[0].m_stEvent[1];
  // A refused message can leave traces here. The second row announces three points and brings two:
  // it fails, but the count 3 is already stored. The third row has the range 5:0, reads no region
  // and therefore reports that 3 again, so these rows cannot be reordered. Link type 23 is
  // accepted and 24 refused. A list such as 4,5 gives its first number, 4. The head 300 appears in
  // a report as its low byte, 44.
  std::vector<Row> rows = {
      // Regions 0:5 read four at most; ten points keep eight, and the next
      // count follows the tenth.
      {"PARAGET\tALERT\tDRAWLINE\tx\t1\t0\t1\t7\t8\t0:5\t10" + Pts(10) + "\t2" + Pts(2, 40), 0,
       {{kParam, 0x70d, {11}, 0, {{0, 1}, {1, 7}, {3, 8}, {4, 1}, {19, 108}, {20, 2}, {21, 40}, {71, 0}, {72, 1}}}},
       [&] {
         // Ten points were sent. The second region is still read correctly because its count is
         // looked for behind the tenth point and not behind the eighth.
         EXPECT_EQ(8, ev.m_stLineArea.m_stRegion[0].m_iPointNum);
         // The range 0:5 asks for more regions than the message brings; those without a count are
         // stored as empty and do not fail the message.
         EXPECT_EQ(0, ev.m_stLineArea.m_stRegion[2].m_iPointNum);
       }},
      {"PARASET\tALERT\tDRAWLINE\t1\t0\t1\t7\t8\t0:0\t3" + Pts(2), QXR_ERR, {},
       [&] { EXPECT_EQ(3, ev.m_stLineArea.m_stRegion[0].m_iPointNum); }},
      {"PARASET\tALERT\tDRAWLINE\t1\t0\t1\t7\t8\t5:0", 0,
       {{kParam, 0x70d, {11}, 0, {{1, 7}, {3, 3}}}}, nullptr},
      // Group 3: refused, the head stays.
      {"PARAGET\tALERT\tALARMLINK\tx\t1\t0\t1\t300\t3", QXR_ERR, {},
       [&] { EXPECT_EQ(300 & 0xff, ev.m_iAlarmLinkHead); }},
      {"PARAGET\tALERT\tALARMLINK\tx\t1\t0\t1\t5\t2\t61\t62\t24", QXR_ERR, {}, nullptr},
      {"PARAGET\tALERT\tALARMLINK\tx\t1\t0\t1\t5\t2\t61\t62\t2\t4,5\t700\t9", 0,
       {{kParam, 0x706, {11}, 0, {{0, 5 | 2 << 8 | 4 << 16 | 9 << 24}, {1, 700}, {2, 1}, {3, 61}, {4, 2}, {5, 62},
                                  {6, 0}, {7, 1}}}},
       [&] { EXPECT_EQ(4, ev.m_stAlarmLink[2].m_stLink[2].m_cParam1); }},
      {"PARASET\tALERT\tALARMLINK\t1\t0\t1\t300\t0\t1\t2\t23\t8\t9\t10", 0,
       {{kParam, 0x706, {11}, 0, {{0, (300 & 0xff) | 23 << 8 | 8 << 16 | 10 << 24}}}},
       [&] { EXPECT_EQ(300, ev.m_iAlarmLinkHead); }},
      {"CMD\tALARM\tALERT\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"CMD\tALARM\tALERT\t5\t1\t4000000000\t1\t4\t261\t6\t1:2:3:4:5", 0,
       {{kAlarm, 0x704, {15}, 0, {{0, 1}, {2, 1}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {9, 4}}}}, nullptr},
      {"CMD\tALARM\tALERT\t0\t1\t2\t1", 0, {{kAlarm, 0x704, {10}, 0, {{6, 0}, {9, 0}}}}, nullptr},
  };
  // The alarm rows close the table. Device channel 5 is reported as host channel 15, 261 arrives
  // as 5, and of 1:2:3:4:5 the first and the fourth number are checked, in words 6 and 9. Without
  // that last field both words are 0.
  Run(rows);
}

}  // namespace
