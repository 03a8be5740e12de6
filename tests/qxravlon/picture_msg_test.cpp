// The capability, OSD, image, lighting, region, camera-template, common
// enable, watermark and stream-encryption messages, one row per message and
// case (text in, result, reports, records afterwards), and the capability
// records the full report sends.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/qxr_ids.h"
#include "device/alarm_ids.h"
#include "msg/msg_capability.h"
#include "msg_rows.h"
#include "other.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

constexpr int kAbilityWords = sizeof(NvsAbility) / 4;

// Fixture for the picture messages, on the four-channel device of MsgTableTest. As the rows show,
// numbers 0 to 3 in a message mean main streams and 4 to 7 sub streams, so 5 is the sub stream of
// channel 1. Only channels 0 and 1 have host channels (10, 11, 14, 15), so a message that changes
// just the record of channel 2 or 3 is expected to report nothing.
class QxrPictureMsgs : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override {
    // Each count is how many 32-bit words Record copies from the value pointer, so it must not
    // exceed the record's real size. List a code only if its value points to a record: codes such
    // as 0x3027 or 0x53 carry a plain number in the pointer, and an entry here would make Record
    // read from that number as an address. Rows can check word indexes only for codes listed here.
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
            {0x54, 16},
            {0x103, 16}};
  }
  // The capability records reported, as "group/function=value".
  static std::vector<std::string> Abilities() {
    // Reads g_events, so clear that list before the call under test; otherwise records of earlier
    // messages are mixed in.
    std::vector<std::string> out;
    for (const Ev &e : g_events) {
      // Words 1 and 2 are the group and the function, so a copy shorter than three words is
      // skipped; a report with a null value has no words at all.
      if (e.code != QXR_PARAM_ABILITY || e.words.size() < 3) continue;
      // The value text starts at word 3, which is byte 12 of the record.
      const char *text = reinterpret_cast<const char *>(e.words.data() + 3);
      // strnlen ends the text at 128 bytes if no NUL comes first. A record for group 16, function
      // 13 with text "7" becomes "16/13=7".
      out.push_back(std::to_string(e.words[1]) + "/" + std::to_string(e.words[2]) + "=" +
                    std::string(text, strnlen(text, 128)));
    }
    return out;
  }
  // Compares whole strings, so "12/9=2" does not match a reported "12/9=20".
  static bool Has(const std::vector<std::string> &list, const std::string &item) {
    for (const std::string &s : list)
      if (s == item) return true;
    return false;
  }
};

TEST_F(QxrPictureMsgs, CapabilityMessagesFillTheRecords) {
  const std::string all = std::to_string(NVS_ALL_CHANNELS);
  // The fields are channel, group, function and value. The rows share one device and run in order,
  // so a later row sees what an earlier one stored: function 11 of group 16 with value 2 must
  // leave the system bits at 0 before value 1 sets bit 11.
  std::vector<Row> rows = {
      {"PARAGET\tFUNCASSEMBLE\t8\t16\t13\t7", QXR_ERR_OBJECT, {}, nullptr},
      {"PARAGET\tFUNCASSEMBLE\t-1\t16\t13\t7", QXR_ERR_OBJECT, {}, nullptr},
      {"PARAGET\tFUNCASSEMBLE\t1\t1\t0\t1,3,5", 0, {},
       [&] {
         // The low byte is the function plus one and number n of the list sets bit 8 + n. Here
         // function 0 gives 0x01 and numbers 1, 3 and 5 give 0x0200, 0x0800 and 0x2000, together
         // 0x2A01. The next row has function 1 and number 0, hence 0x0102.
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
         // A message for all channels must reach the records of channels 2 and 3 too, although
         // these have no stream with a host channel.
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
  // These presets must stand before Run, since the checks inside the rows depend on them. With
  // every bit set, function 5 of group 21 with value 1 leaves -1, and with value 0 clears only bit
  // 4.
  Rec(1).m_stCap.m_iOnvifBits = -1;
  Rec(2).m_stDayNight[0] = 5;  // counts as 0
  // The 9 is a marker. The row for group 8, function 4 expects 0 here, which proves that the
  // template was written and not merely left at its initial value.
  Rec(2).m_stMainParam.m_stCamTemplate[7].m_stDayNightMode[0] = 9;
  // A day/night mode of 3 is taken over as it is, unlike the 5 of channel 2. The check after Run
  // finds it in a sub-stream template, so that message, though sent for channel 0, fills both
  // streams of other channels.
  Rec(3).m_stDayNight[0] = 3;
  Run(rows);
  EXPECT_EQ(3, Rec(3).m_stSubParam.m_stCamTemplate[0].m_stDayNightMode[0]);
  // A channel count of 0 never divides.
  dev.item->m_iChannelNum = 0;
  // Stays last, because the zero channel count remains on the device for whatever follows in this
  // test.
  EXPECT_EQ(QXR_ERR_OBJECT, ppf_RunCommand(frame, "INNER\tPARAGET\tFUNCASSEMBLE\t0\t16\t13\t7\t", dev.item));
}

TEST_F(QxrPictureMsgs, LightListFromProductModel) {
  // Models and the list word they lead to. 0x2F01 is low byte 1 with light functions 0, 1, 2, 3
  // and 5; 0x8C02 is low byte 2 with functions 2, 3 and 7. A list the device sent itself (0x0301)
  // is kept for model 0x20 but replaced for model 0x94.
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
    // 0x77 marks a word nobody has written. Model 0x0F returns -4 and must leave the marker in
    // place, while models 0xA5 and 0x100 succeed and must overwrite it with 0.
    Rec(0).m_iC2GFunList = c.ownList ? c.ownList : 0x77;
    EXPECT_EQ(c.result, Inner_Ablity_SetC2BByPM(dev.item, 4)) << std::hex << c.pm;
    EXPECT_EQ(c.word, Rec(0).m_iC2GFunList) << std::hex << c.pm;
  }
}

TEST_F(QxrPictureMsgs, CapabilityRecordsOfTheFullReport) {
  VideoChannel *vc = videochannel_search(dev.item, 1, NVS_STREAM_MAIN);
  ASSERT_NE(nullptr, vc);
  dev.item->m_iProductModle = 0x20;
  // Fills the records through the command tree, so the report below is checked against values that
  // took the normal path. Group 16, function 13 is sent twice, first 7 and then 0, to show what a
  // value that went back to 0 does to the report.
  for (const char *m : {"PARAGET\tFUNCASSEMBLE\t1\t16\t13\t7\t", "PARAGET\tFUNCASSEMBLE\t1\t16\t13\t0\t",
                        "PARAGET\tFUNCASSEMBLE\t1\t9\t9\t0\t", "PARAGET\tFUNCASSEMBLE\t1\t15\t0\t513\t",
                        "PARAGET\tFUNCASSEMBLE\t1\t12\t9\t2\t", "PARAGET\tFUNCASSEMBLE\t1\t20\t109\t4\t",
                        "PARAGET\tFUNCASSEMBLE\t1\t8\t3\t6\t", "PARAGET\tFUNCASSEMBLE\t1\t23\t4\t1\t"}) {
    std::string text = std::string("INNER\t") + m;
    ASSERT_EQ(0, ppf_RunCommand(frame, text.c_str(), dev.item)) << m;
  }
  // These two are written straight into the record instead of being sent as messages, so they must
  // be in place before FuncAbCallBack runs.
  Rec(1).m_stCap.m_iOnvifBits = (1 << 5) | (1 << 12);
  Rec(1).m_iVcaListSum = 1;
  // The messages above may have left reports, and the checks below take g_events[0] as the first
  // report of this call.
  g_events.clear();
  // 99 differs from the ids of the fixture's own channels, so a channel list of exactly {99} shows
  // that the report went to the target and not to the stream's linked host channel.
  HostChan target(99);
  ASSERT_EQ(0, FuncAbCallBack(target.chan(), vc));
  // The light-function list first, to the target alone.
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(QXR_PARAM_C2B_LIST, g_events[0].code);
  // No list was sent for channel 1, so the word comes from product model 0x20, as in
  // LightListFromProductModel.
  EXPECT_EQ(0x2F01, g_events[0].value);
  EXPECT_EQ(std::vector<int>{99}, g_events[0].chans);
  const std::vector<std::string> got = Abilities();
  // Has must be true for each entry except "16/13=0": a value of 0 in that word is left out of the
  // report rather than sent as 0.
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

TEST_F(QxrPictureMsgs, OsdMessages) {
  const int title = 0x101, time = 0x111, text = 0x121;
  // In an expected report the number before the index list is compared only when that list is
  // empty; with a list, Matches looks at the named words and ignores the 0 in front. In the title
  // and text records, words 0 and 1 are the X and Y position, and word 2 of the time and text
  // records is the colour.
  std::vector<Row> rows = {
      {"PARAGET\tOSDTEXT\tNAME_A\t0\tNAME_B\t0", 0, {},
       [&] {
         // The reply holds pairs of a name and a number, and the pairs fill the channels in turn
         // from channel 0. The _EX form in the next row names the channel before each text
         // instead.
         EXPECT_STREQ("NAME_A", Rec(0).m_OsdChanTitle.m_strText);
         EXPECT_STREQ("NAME_B", Rec(1).m_OsdChanTitle.m_strText);
       }},
      {"PARAGET\tOSDTEXT64_EX\t0\tX0\t1\tX1", 0, {}, [&] { EXPECT_STREQ("X1", Rec(1).m_OsdChanTitle.m_strText); }},
      // A confirmed name is cut to fit 65 bytes; the long text wins.
      {"PARASET\tOSDTEXT\t1\tshort\t-1\t" + std::string(80, 'n'), 0, {{1, 0x103, {11}, 0, {{0, 0x6e6e6e6e}}}},
       [&] { EXPECT_EQ(std::string(64, 'n'), Rec(1).m_OsdChanTitle.m_strText); }},
      {"PARASET\tOSDTEXT\t8\tshort", QXR_ERR, {}, nullptr},
      // Colours: BGR on the wire, RGB stored; kind 3 changes nothing.
      {"PARASET\tOSD_COLOR\t1\t2\t255", 0, {{1, time, {11}, 0, {{2, 0xff0000}}}}, nullptr},
      {"PARASET\tOSD_COLOR\t1\t3\t255", 0, {}, nullptr},
      {"PARAGET\tOSD_COLOR\t1\t1122867", 0, {},
       [&] {
         // 1122867 is 0x112233; swapping the outer bytes gives 0x332211.
         EXPECT_EQ(0x332211, Rec(0).m_OsdChanTitle.m_iColor);
         EXPECT_EQ(0, Rec(1).m_OsdChanTitle.m_iColor);  // a short reply sets black
       }},
      // Display: groups of four; the confirmation reports on the main wire.
      {"PARAGET\tOSD_DISPLAY\t0\t1\t5\t6\t1\t2\t7\t8\t1\t3\t9", 0, {},
       [&] {
         // After the channel come the groups (1, 5, 6, 1), (2, 7, 8, 1) and the incomplete (3, 9).
         // Kind 1 is the time, kind 2 the title. Y arrives one more than its stored value, so the
         // title's 8 becomes 7, and in a later row a Y of 0 becomes -1.
         EXPECT_EQ(1, Rec(0).m_iOsdTimeEable);
         EXPECT_EQ(5, Rec(0).m_OsdTime.m_iDevPosX);
         EXPECT_EQ(7, Rec(0).m_OsdChanTitle.m_iDevPosY);
         EXPECT_EQ(0, Rec(0).m_OsdLogo.m_iDevPosX);  // incomplete group
       }},
      {"PARASET\tOSD_DISPLAY\t5\t2\t10\t21\t1", 0,
       {{1, 0x100, {11}, 1, {}}, {1, title, {11}, 0, {{0, 10}, {1, 20}}}}, nullptr},
      {"PARASET\tOSD_DISPLAY\t2\t4\t10\t0\t1", 0, {},
       [&] { EXPECT_EQ(-1, Rec(2).m_OsdText[0].m_iDevPosY); }},
      {"PARASET\tOSD_FONTSIZE\t1\t2\t24", 0, {{1, 0x142, {11}, 0, {{0, 1}, {1, 24}}}}, nullptr},
      {"PARASET\tOSD_FONTSIZE\t5\t2\t24", QXR_ERR, {}, nullptr},
      {"PARASET\tOSD_FONTSIZE\t1\t6\t24", QXR_ERR, {}, nullptr},
      {"PARAGET\tOSD_FONTSIZE\t3\t10\t11", 0, {}, [&] { EXPECT_EQ(11, Rec(1).m_iFontSize[2]); }},
      {"PARASET\tWORDOVERLAY\t1\t30\t40\t5\thello", 0, {{1, text, {11}, 0, {{0, 30}, {1, 40}}}},
       [&] { EXPECT_STREQ("hello", Rec(1).m_OsdText[0].m_strText); }},
      {"PARASET\tWORDOVERLAY\t5\t30\t40\t5\thello", QXR_ERR, {}, nullptr},
      {"PARAGET\tWORDOVERLAY\t1\t30\t40", 0, {}, nullptr},
      {"PARASET\tMULTIWORDOVERLAY\t1\t3\t255\t0\t0\t7\t8\tAB\tCD", 0, {{1, text, {11}, 0, {{0, 7}, {1, 8}, {2, 0xff0000}}}},
       [&] {
         // Overlay number 3 is kept at index 2, and the text fields at the end of the message are
         // joined without a separator: "AB" and "CD" give "ABCD".
         EXPECT_STREQ("ABCD", Rec(1).m_OsdText[2].m_strText);
         EXPECT_EQ(2, Rec(1).m_OsdText[2].m_iLayNo);
       }},
      {"PARAGET\tMULTIWORDOVERLAY\t1\t6\t0\t0\t0\t7\t8\tAB", 0, {}, nullptr},
      {"PARASET\tMULTIWORDOVERLAY\t1\t1\t0\t0\t0\t7\t8\tAB", QXR_ERR, {}, nullptr},
      {"PARASET\tDATEFORMAT\t3\t-/\t2\t1", 0, {{1, time, {11}, 0, {{3, 3}, {4, '-'}, {7, 2}}}, {1, time, {10}, 0, {{3, 0}}}},
       nullptr},
  };
  Run(rows);
}

TEST_F(QxrPictureMsgs, OsdTextsFromGb2312) {
  dev.item->m_iCharset = NVS_CHARSET_GB2312;
  // "中" in GB2312 is D6 D0.
  std::vector<Row> rows = {
      {"PARAGET\tOSDTEXT\t\xD6\xD0\t0", 0, {}, [&] { EXPECT_STREQ("\xE4\xB8\xAD", Rec(0).m_OsdChanTitle.m_strText); }},
  };
  Run(rows);
  // The same two bytes are sent again. With the charset set to UTF-8 they must be stored
  // unconverted, even though D6 D0 is not a valid UTF-8 sequence.
  dev.item->m_iCharset = NVS_CHARSET_UTF8;
  Run({{"PARAGET\tOSDTEXT\t\xD6\xD0\t0", 0, {}, [&] { EXPECT_STREQ("\xD6\xD0", Rec(0).m_OsdChanTitle.m_strText); }}});
}

TEST_F(QxrPictureMsgs, OsdPositions) {
  int a = 0, b = 0;
  // Main stream of channel 0 at 1920x1080 (size code from the size table).
  int w = 0, h = 0;
  int code = 0;
  // Searches the first 64 size codes. The condition looks at the result of the previous pass, so
  // the loop ends with code still holding the match; the assertion after it stops the test if 1080
  // lines were not found.
  for (int c = 0; c < 64 && (w != 1920 || h != 1080); ++c) {
    code = c;
    VideoSize2WidthHeight(0, c, &w, &h);
  }
  ASSERT_EQ(1080, h);
  Rec(0).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize = code;
  // The sub stream gets the main stream's size, so a scaled conversion has ratio 1 until a smaller
  // size is set further down.
  Rec(0).m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize = code;
  struct Case {
    // toStream 1 converts from main-stream coordinates to those of the stream, 0 converts back.
    // For a grid model out1 is a single cell number and out2 is -1; otherwise they are X and Y.
    // The grid row works out as 8 * 1 + 2 = 10.
    int pm, x, y, toStream, out1, out2;
  } cases[] = {
      {0x20, 1000, 300, 1, 10, -1},       // grid: 8 * (1000 / 540) + 300 / 135
      {0x120, 1000, 300, 1, 1000, 300},   // bit 0x100: scaled (ratio 1)
      {0x20, 1000, -1, 1, 1000, -1},      // y of -1 passes
      {0x99, 640, 360, 0, 640, 360},
  };
  for (const Case &c : cases) {
    dev.item->m_iProductModle = c.pm;
    // Reset for each case, so that a result of the previous case cannot pass for this one.
    a = b = 0;
    _inner_XyToPos(dev.item, 0, c.x, c.y, &a, &b, c.toStream);
    EXPECT_EQ(c.out1, a) << std::hex << c.pm;
    EXPECT_EQ(c.out2, b) << std::hex << c.pm;
  }
  // A sub stream of half the size converts both ways against the main.
  int sw = 0, sh = 0, sub = 0;
  for (int c = 0; c < 64 && (sw != 960 || sh != 540); ++c) {
    sub = c;
    VideoSize2WidthHeight(0, c, &sw, &sh);
  }
  // The half-size checks run only if one of the 64 codes gave 540 lines.
  if (sh == 540) {
    dev.item->m_iProductModle = 0x99;
    Rec(0).m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize = sub;
    // 4 is the sub stream of channel 0. Towards the stream, 100 * 960 / 1920 = 50 and 50 * 540 /
    // 1080 = 25; the call with 0 doubles both numbers instead.
    _inner_XyToPos(dev.item, 4, 100, 50, &a, &b, 1);
    EXPECT_EQ(50, a);
    EXPECT_EQ(25, b);
    _inner_XyToPos(dev.item, 4, 100, 50, &a, &b, 0);
    EXPECT_EQ(200, a);
    EXPECT_EQ(100, b);
    VideoChannel *vc = videochannel_search(dev.item, 0, NVS_STREAM_SUB);
    // XyToPos takes the stream object instead of item and number, and must convert in the same
    // direction as toStream 1.
    XyToPos(vc, 100, 50, &a, &b);
    EXPECT_EQ(50, a);
  }
  // Nothing known, nothing written; no outputs, no crash.
  dev.item->m_iChannelNum = 0;
  a = b = 7;
  _inner_XyToPos(dev.item, 0, 1, 2, &a, &b, 1);
  _inner_XyToPos(dev.item, 0, 1, 2, nullptr, nullptr, 1);
}

// Numbers a device may put in any word (2147483648 arrives as INT32_MIN:
// qx_atoi keeps the low 32 bits). What the handlers compute from them stays
// inside its type: a sound value comes out as before, a hostile one is held
// to the 32-bit word the record keeps.
class QxrHostileNumbers : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override {
    // Only the records whose words the rows below check are copied. Reports such as 0x110 carry a
    // plain number and are compared by value.
    return {{0x111, static_cast<int>(sizeof(OsdTime) / 4)}, {QXR_PARAM_COVER_MAIN, 18}, {QXR_PARAM_VCA_STAGE, 12}};
  }
};

constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

TEST_F(QxrHostileNumbers, MessagesHoldTheirWords) {
  // Expected reports name words, not bytes, hence the division by 4. Y stands in two places of the
  // time record and both must hold the limited value.
  constexpr int kTop = offsetof(OsdTime, m_iTop) / 4, kDevY = offsetof(OsdTime, m_iDevPosY) / 4;
  // One below the top, so that the row for function 36 brings the count exactly to kMax and the
  // row for function 37 must leave it there.
  Rec(0).m_stCap.m_iSmartCfgFlag = kMax - 1;
  // Rows come in pairs around a limit. A Y of -2147483647 less one is exactly kMin; 2147483648
  // arrives as kMin and must stay there. In the first cover, 2147483646 - (-1) is exactly kMax,
  // while 2147483647 - (-10) would pass it and is held. Light function 23 sets bit 8 + 23 = 31,
  // which together with function 0 and low byte 1 gives 0x80000101.
  std::vector<Row> rows = {
      // The position Y of an overlay comes one more than it is.
      {"PARASET\tOSD_DISPLAY\t1\t1\t5\t-2147483647\t1", 0,
       {{1, 0x110, {11}, 1, {}}, {1, 0x111, {11}, 0, {{kTop, kMin}, {kDevY, kMin}}}}, nullptr},
      {"PARASET\tOSD_DISPLAY\t1\t1\t5\t2147483648\t1", 0,
       {{1, 0x110, {11}, 1, {}}, {1, 0x111, {11}, 0, {{kTop, kMin}, {kDevY, kMin}}}}, nullptr},
      {"PARAGET\tOSD_DISPLAY\t2\t2\t5\t-2147483648\t1", 0, {},
       [&] { EXPECT_EQ(kMin, Rec(2).m_OsdChanTitle.m_iDevPosY); }},
      // As a fuzzer sent it: a group of kind 0, nothing stored.
      {"PARAGET\tOSD_DISPLAY\t\t\t\t2147483648\t", 0, {}, nullptr},
      // The sensitivity is stored one less.
      {"PARAGET\tCOLORPARA_BYTYPE\t1\t0\t0\t0\t0\t0\t0\t0\t-2147483647", 0, {},
       [&] { EXPECT_EQ(kMin, Rec(1).m_stDayNight[6]); }},
      {"PARAGET\tCOLORPARA_BYTYPE\t2\t0\t0\t0\t0\t0\t0\t0\t2147483648", 0, {},
       [&] { EXPECT_EQ(kMin, Rec(2).m_stDayNight[6]); }},
      // A cover reports right - left and bottom - top.
      {"PARASET\tVIDEOCOV\t0\t-1\t-10\t2147483646\t2147483647", 0,
       {{1, QXR_PARAM_COVER_MAIN, {10}, 0, {{1, -1}, {2, -10}, {3, kMax}, {4, kMax}}}}, nullptr},
      {"PARASET\tVIDEOCOV\t0\t2147483647\t0\t-2147483648\t10", 0,
       {{1, QXR_PARAM_COVER_MAIN, {10}, 0, {{1, kMax}, {2, 0}, {3, kMin}, {4, 10}}}}, nullptr},
      // A stage's second parameter is one more for link type 0 and parameter 1.
      {"PARASET\tVCA\tALERTMULTISTAGE\t0\t31\t10\t1\t0\t3\t9\t0\t1\t2147483647", 0,
       {{1, QXR_PARAM_VCA_STAGE, {10}, 0, {{7, kMax}}}},
       [&] { EXPECT_EQ(kMax, Rec(0).m_stIpcVcaParm.m_stScene[1].m_stAlertStage[0].m_iParam2[0]); }},
      // The list sum runs over every value received.
      {"PARAGET\tVCALIST\t2\t2\t2147483647", 0, {}, nullptr},
      {"PARAGET\tVCALIST\t2\t3\t1", 0, {}, [&] { EXPECT_EQ(kMax, Rec(2).m_iVcaListSum); }},
      {"PARAGET\tVCALIST\t3\t2\t-2147483648", 0, {}, nullptr},
      {"PARAGET\tVCALIST\t3\t3\t-1", 0, {}, [&] { EXPECT_EQ(kMin, Rec(3).m_iVcaListSum); }},
      // A clip index from the top of the word lies outside the table.
      {"PARAGET\tAUDIOINFO\t1\t2147483647\t1\t0\t0\tbell", QXR_ERR, {}, nullptr},
      // Light function 23 is the top bit of the list word.
      {"PARAGET\tFUNCASSEMBLE\t1\t1\t0\t23,0", 0, {},
       [&] { EXPECT_EQ(static_cast<int32_t>(0x80000101u), Rec(1).m_iC2GFunList); }},
      // The count of smart functions stops at the top of its word.
      {"PARAGET\tFUNCASSEMBLE\t0\t9\t36\t1", 0, {}, [&] { EXPECT_EQ(kMax, Rec(0).m_stCap.m_iSmartCfgFlag); }},
      {"PARAGET\tFUNCASSEMBLE\t0\t9\t37\t1", 0, {}, [&] { EXPECT_EQ(kMax, Rec(0).m_stCap.m_iSmartCfgFlag); }},
  };
  Run(rows);
}

// Positions converted against sizes a device chose: small custom sizes,
// ratios far from 1, a header's negative height.
TEST_F(QxrHostileNumbers, OsdPositionsHoldTheirWords) {
  struct Case {
    const char *what;
    int pm;
    // mainSize goes to the main stream, subSize to the sub stream, and subHeight is the height
    // from the sub stream's header, which counts only when the main size is 0 by 0.
    int mainSize, subSize, subHeight;
    int wire, x, y;
    // For 8 lines the grid is 8 * (x / 4) + y / 1, so x = 100 and y = 3 give 203, and x = kMax
    // gives 4294967288, held to kMax. With a height of -8, y is divided by -1; kMin / -1 does not
    // fit an int, so kMax is expected.
    int out1, out2;
  } cases[] = {
      {"grid, 8 lines", 0x20, VIDEOSIZE_CUSTOM_CODE(16, 8), 0, 0, 1, 100, 3, 8 * 25 + 3, -1},
      {"grid, 8 lines, x at the top", 0x20, VIDEOSIZE_CUSTOM_CODE(16, 8), 0, 0, 1, kMax, 0, kMax, -1},
      {"grid, 8 lines, x and y at the bottom", 0x20, VIDEOSIZE_CUSTOM_CODE(16, 8), 0, 0, 1, kMin, kMin, kMin, -1},
      {"scaled 32767:1", 0x99, VIDEOSIZE_CUSTOM_CODE(1, 8), VIDEOSIZE_CUSTOM_CODE(32767, 8), 0, 5, 2, 5, 65534, 5},
      {"scaled 32767:1, x at the top", 0x99, VIDEOSIZE_CUSTOM_CODE(1, 8), VIDEOSIZE_CUSTOM_CODE(32767, 8), 0, 5,
       kMax, 5, kMax, 5},
      {"scaled 32767:1, x at the bottom", 0x99, VIDEOSIZE_CUSTOM_CODE(1, 8), VIDEOSIZE_CUSTOM_CODE(32767, 8), 0, 5,
       kMin, 5, kMin, 5},
      // No main size: the reference is the header's, here -8 lines.
      {"grid, header height -8", 0x20, VIDEOSIZE_CUSTOM_CODE(0, 0), VIDEOSIZE_CUSTOM_CODE(16, 8), -8, 5, 0, kMin,
       kMax, -1},
  };
  for (const Case &c : cases) {
    dev.item->m_iProductModle = c.pm;
    // All sizes are set anew for each case, because the cases share the record of channel 1: wire
    // 1 is its main stream and wire 5 its sub stream.
    Rec(1).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize = c.mainSize;
    Rec(1).m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize = c.subSize;
    Rec(1).m_stSubParam.m_iWidth = 16;
    Rec(1).m_stSubParam.m_iHeight = c.subHeight;
    int a = 0, b = 0;
    _inner_XyToPos(dev.item, c.wire, c.x, c.y, &a, &b, 1);
    EXPECT_EQ(c.out1, a) << c.what;
    EXPECT_EQ(c.out2, b) << c.what;
  }
}

TEST_F(QxrPictureMsgs, ImageLightAndRegionMessages) {
  std::vector<Row> rows = {
      // N = 4: modes 0..3, ranges in two words, then three blocks of four.
      {"PARAGET\tCOLORPARA\t1\t2\t3\t4\t" + std::to_string(0x01020304) + "\t" + std::to_string(0x05060708) +
           Seq(4, 10) + Seq(4, 20) + Seq(4, 30),
       0, {},
       [&] {
         // The range words hold one byte pair per channel, highest byte first: 0x01020304 gives 1,
         // 2 to channel 0 and 3, 4 to channel 1, and 0x05060708 starts with 5 for channel 2.
         // Channel 0 then takes the first number of each block of four: 10, 20 and 30.
         EXPECT_EQ((std::vector<int32_t>{1, 1, 2, 10, 20, 30}), std::vector<int32_t>(Rec(0).m_stDayNight, Rec(0).m_stDayNight + 6));
         EXPECT_EQ(3, Rec(1).m_stDayNight[1]);
         EXPECT_EQ(4, Rec(1).m_stDayNight[2]);
         EXPECT_EQ(5, Rec(2).m_stDayNight[1]);
       }},
      {"PARAGET\tCOLORPARA_EX\t2:9\t7\t8\t0\t1\t2\t3\t4\t5\t6", 0, {},
       [&] {
         // The number before the colon is the first channel, so the modes 7 and 8 go to channels 2
         // and 3.
         EXPECT_EQ(7, Rec(2).m_stDayNight[0]);
         EXPECT_EQ(8, Rec(3).m_stDayNight[0]);
       }},
      {"PARAGET\tCOLORPARA_BYTYPE\t1\t0\t0\t0\t0\t0\t0\t0\t0", 0, {}, [&] { EXPECT_EQ(-1, Rec(1).m_stDayNight[6]); }},
      {"PARASET\tCOLORPARA\t1\t2\t3\t4\t5\t6\t7\t0\t3", 0, {{1, 0x56, {11}, 0, {{0, 2}, {5, 7}, {6, 2}}}}, nullptr},
      {"PARASET\tCOLORPARA\t8\t2\t3\t4\t5\t6\t7\t0\t3", QXR_ERR_STATE, {}, nullptr},
      {"PARAGET\tCOLORPARALIST\t1\t5", 0, {}, [&] { EXPECT_EQ(0xB01, Rec(1).m_iC2GFunList); }},
      {"PARAGET\tCOLORPARALIST\t1\t0", 0, {},
       [&] {
         // An empty list still sets the flag, which keeps "the device sent a list with nothing in
         // it" apart from "no list was sent"; the choice by product model depends on that flag.
         EXPECT_EQ(0, Rec(1).m_iC2GFunList);
         EXPECT_EQ(1, Rec(1).m_iC2GListSet);
       }},
      {"PARAGET\tWIGHTLIGHTCONTRL\t1\t1\t0\t11\t0", QXR_ERR, {},
       [&] {
         // The message returns an error and the 11 is not stored, yet the support flag is set all
         // the same.
         EXPECT_EQ(1, Rec(1).m_iWhiteLightCtrlSpt);
         EXPECT_EQ(0, Rec(1).m_stWhiteLightCtrl[0]);
       }},
      {"PARAGET\tWIGHTLIGHTCONTRL\t1\t2\t0\t5\t6", 0, {{1, QXR_PARAM_ABILITY, {11}, 0, {{1, 1}, {2, 102}}}},
       [&] { EXPECT_EQ(5, Rec(1).m_stWhiteLightCtrl[2]); }},
      {"PARASET\tWIGHTLIGHTCONTRL\t1\t3\t0\t5\t6", 0, {{1, 0x6004, {11}, 0, {{0, 3}, {2, 5}, {3, 6}}}}, nullptr},
      {"PARASET\tWHITELIGHT\t1\t1", 0, {{2, 0x203, {11}, static_cast<intptr_t>(static_cast<int32_t>(0x80000001u)), {}}},
       nullptr},
      {"PARASET\tWHITELIGHT\t9\t1", QXR_ERR_STATE, {}, nullptr},
      {"PARAGET\tSENSORFLIP\t1\t1", 0, {}, nullptr},
      {"PARAGET\tSENSORMIRROR\t1\t1", 0, {}, [&] { EXPECT_EQ(3, Rec(0).m_iSensorFlipMirror); }},
      {"PARASET\tSENSORFLIP\t0\t0", 0, {{1, 0x53, {10}, 2, {}}}, nullptr},
      {"PARASET\tSENSORMIRROR\t9\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tVIDEOROI\t5\t3\t1\t2\t3\t4\t5\t6\t7", 0, {},
       [&] { EXPECT_EQ(7, Rec(1).m_stSubParam.m_stRoi[3].m_iRoiPara[6]); }},
      {"PARASET\tVIDEOROI\t5\t3\t1\t2\t3\t4\t5\t6\t7", 0, {{1, 0x100040, {15}, 0, {{0, 3}, {1, 1}}}}, nullptr},
      {"PARASET\tVIDEOROI\t1\t8\t1", QXR_ERR, {}, nullptr},
  };
  // The flip and mirror rows depend on their order. Flip sets bit 0 and mirror bit 1 of one word,
  // giving 3; switching flip off afterwards leaves 2, which is the value reported as 0x53.
  Run(rows);
}

TEST_F(QxrPictureMsgs, CameraTemplates) {
  // Makes template 2 the current one of this main stream. A PARASET for template 2 or 255 is then
  // reported, while one for template 3 returns 0 without a report. Function 39 is 0x27, reported
  // as 0x3027.
  Rec(1).m_stMainParam.m_iCurTemplate = 2;
  std::vector<Row> rows = {
      {"PARASET\tCAMERAPARA\t1\t2\t39\t1\t60\t0\t0\t0", 0, {{1, 0x3027, {11}, 60, {}}},
       [&] { EXPECT_EQ(60, Rec(1).m_stMainParam.m_stCamTemplate[2].m_iBrightness); }},
      {"PARASET\tCAMERAPARA\t1\t3\t39\t1\t61\t0\t0\t0", 0, {}, nullptr},
      {"PARAGET\tCAMERAPARA\t1\t2\t39\t1\t62\t0\t0\t0", 0, {}, nullptr},
      {"PARASET\tCAMERAPARA\t1\t2\t39\t1\t62\t0\t0", QXR_ERR_OBJECT, {}, nullptr},
      {"PARASET\tCAMERAPARA\t1\t255\t23\t4\t5\t0\t0\t0", 0, {{1, 0x5001, {11}, 0, {{0, 4}, {1, 1}, {2, 5}}}}, nullptr},
      {"PARASET\tCAMERAPARA\t1\t2\t8\t1\t0\t7\t0\t0", 0, {{1, 0x3008, {11}, 0, {{0, 0}, {1, 1}, {2, 7}}}}, nullptr},
      {"PARASET\tCAMERAPARA\t1\t2\t99\t0\t0\t0\t0\t0", -8, {}, nullptr},
      {"PARASET\tCAMERAPARA\t1\t8\t39\t1\t0\t0\t0\t0", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tCAMERAPARA\t8\t2\t39\t1\t0\t0\t0\t0", QXR_ERR_SEND, {}, nullptr},
      // A current-template change reports the template, entry by entry.
      {"PARASET\tCURRENTTEMPLATE\t5\t4", 0,
       {{1, 0x3500, {15}, 4, {}}, {1, 0x3004, {15}, 0, {{0, 0}}}, {1, 0x3005, {15}, 0, {{0, 0}}},
        {1, 0x3008, {15}, 0, {{0, 0}}}, {1, 0x3027, {15}, 9, {}}, {1, 0x3028, {15}, 0, {}}, {1, 0x3029, {15}, 0, {}},
        {1, 0x302a, {15}, 0, {}}, {1, 0x3001, {15}, 0, {{0, 0}}}, {1, 0x3016, {15}, 0, {{0, 0}}},
        {1, 0x3006, {15}, 0, {{0, 0}}}, {1, 0x3013, {15}, 0, {{0, 0}}}, {1, 0x300d, {15}, 0, {{0, 0}}}},
       [&] { EXPECT_EQ(4, Rec(1).m_stSubParam.m_iCurTemplate); }},
      {"PARAGET\tCURRENTTEMPLATE\t6\t1", QXR_ERR_STATE, {}, [&] { EXPECT_EQ(1, Rec(2).m_stSubParam.m_iCurTemplate); }},
      {"PARASET\tCURRENTTEMPLATE\t5\t8", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tDOMEPARA\t0\t19\t0\t2\t0\t0", 0,
       {{1, QXR_PARAM_ABILITY, {10}, 0, {{1, 1}, {2, 103}, {3, '2'}}}, {1, 0x6005, {10}, 2, {}}},
       [&] { EXPECT_EQ(2, Rec(0).m_iInfraredLampPara); }},
      {"PARAGET\tDOMEPARA\t0\t19\t0\t3\t0\t0", 0, {{1, QXR_PARAM_ABILITY, {10}, 0, {{3, '3'}}}}, nullptr},
      {"PARAGET\tDOMEPARA\t0\t18\t0\t3\t0\t0", -8, {}, nullptr},
  };
  // Gives the template that CURRENTTEMPLATE switches to a value of its own, so the 9 expected with
  // 0x3027 shows that the report reads template 4. RunRows compares number and order of reports,
  // so that row has to list all 13.
  Rec(1).m_stSubParam.m_stCamTemplate[4].m_iBrightness = 9;
  Run(rows);
}

TEST_F(QxrPictureMsgs, CommonEnablesWatermarkAndEncryption) {
  const std::string all = std::to_string(NVS_ALL_CHANNELS);
  // "YW" and "Jj" join to the base64 text "YWJj", which decodes to "abc". The word 0x72636573 is
  // the first four bytes of "secret" read as a little-endian number. The password record (0x54) is
  // expected before the switch (0x49). A PARAGET without a password fails and must keep the stored
  // one.
  std::vector<Row> rows = {
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x1018) + "\t3\t2", 0, {}, [&] { EXPECT_EQ(2, Rec(3).m_iFillLightMode); }},
      {"PARASET\tCOMMONENABLE\t" + std::to_string(0x1018) + "\t1\t2", 0, {{1, 0x6009, {10}, 2, {}}}, nullptr},
      {"PARASET\tCOMMONENABLE\t" + std::to_string(0x1018) + "\t" + all + "\t5", 0, {{1, 0x6009, {10}, 5, {}}},
       [&] { EXPECT_EQ(5, Rec(0).m_iFillLightMode); }},
      {"PARASET\tCOMMONENABLE\t" + std::to_string(0x5000) + "\t5\t1", 0, {{2, 0x200, {15}, 1, {}}}, nullptr},
      {"PARASET\tCOMMONENABLE\t" + std::to_string(0x12012) + "\t0\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x14006) + "\t1\t1", 0, {},
       [&] { EXPECT_EQ(1, Rec(1).m_iInfraredCtrlSpt); }},
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x75) + "\t1\t1", 0, {}, nullptr},
      {"PARASET\tCOMMONENABLE\t" + std::to_string(0x75) + "\t1\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x12075) + "\t0\t1\t77", QXR_ERR, {}, nullptr},
      // Watermark "abc" over two words, reported on wire 0.
      {"PARASET\tDIGITALWATERMARK\t2\t1\tYW\tJj", 0, {{1, 0x144, {10}, 0, {{0, 2}, {1, 1}}}}, nullptr},
      {"PARASET\tDIGITALWATERMARK\t2", QXR_ERR, {}, nullptr},
      {"PARASET\tVIDEOENCRYPT\t1\t1\tsecret", 0, {{1, 0x54, {11}, 0, {{0, 0x72636573}}}, {1, 0x49, {11}, 1, {}}},
       [&] { EXPECT_STREQ("secret", Rec(1).m_cEncryptPsw); }},
      {"PARAGET\tVIDEOENCRYPT\t1\t1", QXR_ERR, {}, [&] { EXPECT_STREQ("secret", Rec(1).m_cEncryptPsw); }},
      // A long password is kept as 63 bytes and a NUL.
      {"PARAGET\tVIDEOENCRYPT\t2\t1\t" + std::string(100, 'p'), 0, {},
       [&] { EXPECT_EQ(std::string(63, 'p'), Rec(2).m_cEncryptPsw); }},
      // The result is the last channel's, which nobody receives.
      {"PARASET\tVIDEOENCRYPT\t255\t0", QXR_ERR_OBJECT,
       {{1, 0x54, {10}, 0, {{0, 0}}}, {1, 0x49, {10}, 0, {}}, {1, 0x54, {11}, 0, {{0, 0}}}, {1, 0x49, {11}, 0, {}}},
       [&] { EXPECT_STREQ("", Rec(1).m_cEncryptPsw); }},
  };
  Run(rows);
  // Watermark text: decoded into a buffer sized from the input, then cut.
  std::string b64;
  // "QQQQ" decodes to the bytes 0x41, 0x04, 0x10, none of them zero, so the length measured below
  // is set by the cut and not by a NUL inside the text.
  for (int i = 0; i < 4; ++i) b64 += "\t" + std::string(252, 'Q');  // 4 x 252 base64 = 756 bytes
  g_events.clear();
  std::string msg = "INNER\tPARASET\tDIGITALWATERMARK\t0\t1" + b64 + "\t";
  EXPECT_EQ(0, ppf_RunCommand(frame, msg.c_str(), dev.item));
  // Stops the test before g_events[0] is read if there was no report.
  ASSERT_EQ(1u, g_events.size());
  // The text starts at word 2. The 66 words copied for 0x144 are 264 bytes, 8 before the text and
  // 256 of text, so a length of 255 means that the last byte is the NUL.
  const char *text = reinterpret_cast<const char *>(g_events[0].words.data() + 2);
  EXPECT_EQ(255u, strnlen(text, 256));
}

TEST_F(QxrPictureMsgs, ChannelCountShrink) {
  // The number in the message is taken off the device's four channels, not off the current count:
  // 1 gives 3, and 3 afterwards gives 1, not 0. -2 and 4 are out of range and change nothing. An
  // accepted number reports 0x30f with 0 to both channels and then with 1, channel 11 before 10
  // each time.
  std::vector<Row> rows = {
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x12012) + "\t0\t-2", 0, {}, [&] { EXPECT_EQ(4, dev.item->m_iRealVidChnNum); }},
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x12012) + "\t0\t4", 0, {}, [&] { EXPECT_EQ(4, dev.item->m_iRealVidChnNum); }},
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x12012) + "\t0\t1", 0,
       {{1, 0x30f, {11}, 0, {}}, {1, 0x30f, {10}, 0, {}}, {1, 0x30f, {11}, 1, {}}, {1, 0x30f, {10}, 1, {}}},
       [&] {
         EXPECT_EQ(3, dev.item->m_iRealVidChnNum);
         // The two checks belong together: this one shows that all bits other than 12 are set, the
         // next that bit 12 is clear.
         EXPECT_EQ(~0, Rec(0).m_stCap.m_iOnvifBits | (1 << 12));
         EXPECT_EQ(0, Rec(0).m_stCap.m_iOnvifBits & (1 << 12));
       }},
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x12012) + "\t0\t3", 0,
       {{1, 0x30f, {11}, 0, {}}, {1, 0x30f, {10}, 0, {}}, {1, 0x30f, {11}, 1, {}}, {1, 0x30f, {10}, 1, {}}},
       [&] { EXPECT_EQ(1, dev.item->m_iRealVidChnNum); }},
      // A later smaller count never grows the channels past the records.
      {"PARAGET\tCOMMONENABLE\t" + std::to_string(0x12012) + "\t0\t2", 0,
       {{1, 0x30f, {11}, 0, {}}, {1, 0x30f, {10}, 0, {}}, {1, 0x30f, {11}, 1, {}}, {1, 0x30f, {10}, 1, {}}},
       [&] { EXPECT_LE(dev.item->m_iRealVidChnNum, dev.item->m_pstVidParam[0].m_iCacheCount); }},
  };
  Run(rows);
}

}  // namespace
