// The video size, encoder, frame-rate, picture, audio, volume and JPEG size
// messages, one row per message and case: the text in, the handler's
// result, the reports (kind, code, manager channels, value or record words)
// and what the records hold afterwards; the range replies of every family
// in one table. Then the builders' refusals, the attribute queries from the
// cache and the session slots, in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/qxr_clock.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_settings.h"
#include "msg/msg_common.h"
#include "msg_rows.h"
#include "qxr_test_util.h"

using namespace qxrtest;

namespace {

class QxrSettingMsgs : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override {
    const int sizeWords = sizeof(VideoSizeInfo) / 4;
    return {{0, sizeWords}, {MSG_STREAM2_OFFSET, sizeWords}, {0x22, 3}, {MSG_STREAM2_OFFSET + 0x22, 3},
            {0x50, 4},      {0x5104, 4},                     {0x41, 2}, {0x4001, 2},
            {0x5100, 2},    {0x701, 2}};
  }
};

constexpr int kSub = MSG_STREAM2_OFFSET;

TEST_F(QxrSettingMsgs, VideoSizes) {
  std::vector<Row> rows = {
      {"PARASET\tVIDEOSIZE\t5\t9", 0, {{1, kSub, {15}, 0, {{35, 9}, {1, 0}, {68, 0}}}},
       [&] { EXPECT_EQ(9, Rec(1).m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize); }},
      {"PARASET\tVIDEOSIZE\t33\t11", 0, {{1, 0, {11}, 0, {{68, 1}, {69, 11}, {1, 0}}}},
       [&] { EXPECT_EQ(11, Rec(1).m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoSize); }},
      {"PARASET\tVIDEOSIZE\t1\t13", 0, {{1, 0, {11}, 0, {{0, 0}, {1, 13}, {68, 0}}}},
       [&] { EXPECT_EQ(13, Rec(1).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize); }},
      {"PARASET\tVIDEOSIZE\t12\t9", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tVIDEOSIZE\t-1\t9", QXR_ERR_STATE, {}, nullptr},
      // 9 groups of 4: main, sub, six passed over, third.
      {"PARAGET\tVIDEOSIZE" + Seq(36, 100), QXR_ERR_OBJECT,
       {{1, 0, {10}, 0, {{1, 100}, {68, 0}}}, {1, 0, {11}, 0, {{1, 101}}}, {1, 0, {10}, 0, {{68, 1}, {69, 132}}},
        {1, 0, {11}, 0, {{68, 1}, {69, 133}, {1, 0}}}},
       [&] {
         EXPECT_EQ(103, Rec(3).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize);
         EXPECT_EQ(105, Rec(1).m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize);
         EXPECT_EQ(133, Rec(1).m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoSize);
       }},
      {"PARAGET\tVIDEOSIZE_EX\t1:2\t5\t6\t7\t8", 0, {},
       [&] {
         EXPECT_EQ(6, Rec(2).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize);
         EXPECT_EQ(8, Rec(2).m_stMainParam.m_stVideoSize.m_stSlot[1].m_iVideoSize);
       }},
      {"PARAGET\tVIDEOSIZE_LIST\t0\t40" + Seq(40, 1), 0, {},
       [&] {
         const int32_t *l = Rec(0).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoList;
         EXPECT_EQ(31, l[30]);
         EXPECT_EQ(-1, l[31]);
       }},
      {"PARAGET\tVIDEOSIZE_LIST\t32\t5\t1\t2\t3", 0, {},
       [&] {
         const int32_t *l = Rec(0).m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoList;
         EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 0, 0, -1}), std::vector<int32_t>(l, l + 6));
       }},
      // The confirmation reports the list of the stream it names.
      {"PARASET\tVIDEOSIZE_LIST\t5\t2\t7\t8", 0, {{1, kSub + 0x22, {15}, 0, {{0, 7}, {1, 8}, {2, -1}}}}, nullptr},
      {"PARASET\tVIDEOSIZE_LIST\t1\t0", 0, {{1, 0x22, {11}, 0, {{0, -1}, {1, 2}}}}, nullptr},
      {"PARAGET\tMAXVIDEOSIZE", 0, {}, [&] { EXPECT_EQ(0, dev.item->m_stDevInfo.m_iMaxVideoSize); }},
      {"PARASET\tMAXVIDEOSIZE\t19", 0, {}, [&] { EXPECT_EQ(19, dev.item->m_stDevInfo.m_iMaxVideoSize); }},
  };
  Rec(1).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoList[1] = 2;
  Rec(1).m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoList[2] = 3;
  Run(rows);
}

TEST_F(QxrSettingMsgs, EncoderValues) {
  std::vector<Row> rows = {
      {"PARAGET\tFRAMERATE\t0\t30", 0, {},
       [&] {
         EXPECT_EQ(30, Rec(1).m_stMainParam.m_iFrameRate);
         EXPECT_EQ(25, Rec(3).m_stMainParam.m_iFrameRate);
         EXPECT_EQ(15, Rec(3).m_stSubParam.m_iFrameRate);
       }},
      {"PARAGET\tIFRAMERATE\t50\t50", 0, {},
       [&] {
         EXPECT_EQ(50, Rec(1).m_stMainParam.m_iIFrameRate);
         EXPECT_EQ(0, Rec(2).m_stMainParam.m_iIFrameRate);
       }},
      // Each stream with a channel is asked about its new bit rate.
      {"PARAGET\tBITRATE_EX\t1:3\t100\t200\t300\t400\t500\t600", 0,
       {{0, MSG_BITRATE_ADMIT, {11}, 100, {}}, {0, MSG_BITRATE_ADMIT, {15}, 400, {}}}, nullptr},
      {"PARASET\tBITRATE\t1\t1024", 0, {{1, 7, {11}, 8192, {}}, {0, MSG_BITRATE_ADMIT, {11}, 1024, {}}},
       [&] { EXPECT_EQ(1024, Rec(1).m_stMainParam.m_iBitRate); }},
      {"PARASET\tBITRATE\t6\t64", QXR_ERR_SEND, {}, [&] { EXPECT_EQ(64, Rec(2).m_stSubParam.m_iBitRate); }},
      {"PARASET\tBITRATE\t8\t64", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tENCODETYPE\t5\t1", 0, {{1, kSub + 6, {15}, 1, {}}},
       [&] { EXPECT_EQ(1, Rec(1).m_stSubParam.m_iEncodeType); }},
      {"PARASET\tENCODETYPE\t8\t1", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tFRAMERATE\t8\t25", QXR_ERR, {}, nullptr},
      {"PARASET\tFRAMERATE\t4\t12", 0, {{1, kSub + 2, {14}, 12, {}}}, nullptr},
      {"PARASET\tIFRAMERATE\t0\t75", 0, {{1, 3, {10}, 75, {}}}, nullptr},
      {"PARASET\tVIDEOQUALITY\t1\t3", 0, {{1, 4, {11}, 3, {}}}, nullptr},
      {"PARASET\tSTREAMTYPE\t5\t2", 0, {{1, kSub + 8, {15}, 2, {}}}, nullptr},
      {"PARASET\tVENCPROFILE\t0\t77", 0, {{1, 0xd, {10}, 77, {}}}, nullptr},
      {"PARASET\tVENCTYPE\t0\t3", 0, {{1, 5, {10}, 23, {}}}, [&] { EXPECT_EQ(23, Rec(0).m_stMainParam.m_iVencType); }},
      {"PARASET\tVENCTYPE\t0\t7", 0, {{1, 5, {10}, 21, {}}}, nullptr},
      {"PARASET\tVENCTYPE\t0", 0, {}, [&] { EXPECT_EQ(21, Rec(0).m_stMainParam.m_iVencType); }},
      {"PARASET\tVENCTYPE\t9\t1", QXR_ERR_STATE, {}, nullptr},
      // One index per wire number: main, then sub of each channel.
      {"PARAGET\tVENCTYPE\t1\t0\t3\t0\t2\t0\t0\t0", 0,
       {{1, 5, {10}, 41, {}}, {1, 5, {11}, 21, {}}, {1, kSub + 5, {14}, 31, {}}, {1, kSub + 5, {15}, 21, {}}},
       [&] {
         EXPECT_EQ(23, Rec(2).m_stMainParam.m_iVencType);
         EXPECT_EQ(31, Rec(0).m_stSubParam.m_iVencType);
       }},
      {"PARAGET\tVENCPROFILE\t0:8\t1", QXR_ERR, {}, nullptr},
      {"PARAGET\tVENCPROFILE\t4:5\t8\t9", 0, {{1, kSub + 0xd, {14}, 8, {}}, {1, kSub + 0xd, {15}, 9, {}}}, nullptr},
  };
  Run(rows);
}

TEST_F(QxrSettingMsgs, FrameRateListsVideoModeAndPicture) {
  std::vector<Row> rows = {
      {"PARAGET\tVIDEOMODE\t1\t0", 0,
       {{1, 1, {10}, 1, {}}, {1, 1, {11}, 0, {}}, {1, kSub + 1, {10}, 1, {}}, {1, kSub + 1, {11}, 0, {}}},
       [&] {
         EXPECT_EQ(0x7f, Rec(0).m_stSubParam.m_iFrameRateMask);
         EXPECT_EQ(0x3f, Rec(1).m_stMainParam.m_iFrameRateMask);
         EXPECT_EQ(1, Rec(2).m_stMainParam.m_iVideoMode) << "a missing mode takes the first";
       }},
      {"PARASET\tVIDEOMODE\t0\t5", 0,
       {{1, 0x21, {10}, 0x3f, {}}, {1, 0x30e, {10}, 25, {}}, {1, 1, {11}, 0, {}}, {1, 1, {15}, 0, {}}}, nullptr},
      {"PARASET\tVIDEOMODE\t0\t8", 0, {}, nullptr},
      {"PARAGET\tFRAMERATELIST\t0\t12", QXR_ERR_SEND, {}, nullptr},
      {"PARAGET\tFRAMERATELIST\t8\t1\t25", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tFRAMERATELIST\t5\t2\t60\t1", 0, {{1, kSub + 0x21, {15}, 0x101, {}}},
       [&] { EXPECT_EQ(0, dev.item->m_stDevInfo.m_cFrameRateListValid); }},
      {"PARAGET\tFRAMERATELIST\t0\t3\t25\t30\t7", 0, {},
       [&] {
         EXPECT_EQ(0x60, Rec(0).m_stMainParam.m_iFrameRateMask);
         EXPECT_EQ(1, dev.item->m_stDevInfo.m_cFrameRateListValid);
       }},
      // Once the device gave a list, the mode leaves the lists alone.
      {"PARAGET\tVIDEOMODE_EX\t0:0\t0", 0, {}, [&] { EXPECT_EQ(0x60, Rec(0).m_stMainParam.m_iFrameRateMask); }},
      {"PARAGET\tVIDEOPARA\t1\t2\t3\t4", 0, {},
       [&] {
         EXPECT_EQ(1, Rec(0).m_iLum);
         EXPECT_EQ(4, Rec(0).m_iHue);
         EXPECT_EQ(0, Rec(1).m_iContrast);
       }},
      {"PARASET\tVIDEOPARA\t5\t50\t60\t70\t80", 0, {{1, 0x50, {15}, 0, {{0, 80}, {1, 50}, {2, 60}, {3, 70}}}}, nullptr},
      {"PARASET\tVIDEOPARA\t9\t50\t60\t70\t80", QXR_ERR_STATE, {}, nullptr},
      {"PARAGET\tVIDEOENCODELIST\t0\t10", 0, {},
       [&] {
         const int32_t *l = Rec(0).m_stMainParam.m_iVideoEncodeList;
         EXPECT_EQ((std::vector<int32_t>{1, 3, 100}), std::vector<int32_t>(l, l + 3));
       }},
  };
  Rec(1).m_stMainParam.m_iFrameRateMask = 0x7f;
  Run(rows);
}

TEST_F(QxrSettingMsgs, AudioVolumeAndJpegSize) {
  std::vector<Row> rows = {
      {"PARAGET\tAUDIOCODER\t2\t1", 0, {},
       [&] {
         EXPECT_EQ(0, Rec(2).m_iAudioCoder);
         EXPECT_EQ(2, Rec(3).m_iFirstAudioCoder);
       }},
      {"PARAGET\tAUDIOCODER_LIST\t0\t2\t1\t22", 0, {},
       [&] {
         EXPECT_EQ(2, Rec(0).m_iAudioCoderListCnt);
         EXPECT_EQ(-1, Rec(0).m_iAudioCoderList[2]);
       }},
      {"PARASET\tAUDIOCODER\t0\t22", 0, {{1, 0x603, {10}, 22, {}}, {1, 9, {10}, 22, {}}},
       [&] { EXPECT_EQ(22, Rec(0).m_iAudioCoder); }},
      {"PARASET\tAUDIOCODER\t1\t22", 0, {}, [&] { EXPECT_EQ(1, Rec(1).m_iAudioCoder) << "22 is not in its list"; }},
      // A wire number beyond the streams changes and reports nothing.
      {"PARASET\tAUDIOCODER\t8\t1", QXR_ERR_STATE, {}, [&] { EXPECT_EQ(22, Rec(0).m_iFirstAudioCoder); }},
      {"PARASET\tAUDIOSAMPLE\t4:5\t16000", 0, {{1, 0xe, {10}, 16000, {}}, {1, 0xe, {11}, 16000, {}}},
       [&] { EXPECT_EQ(16000, Rec(1).m_iAudioSample); }},
      {"PARASET\tAUDIOSAMPLE\t4:9\t8000", 0, {}, [&] { EXPECT_EQ(16000, Rec(0).m_iAudioSample); }},
      {"PARAGET\tAUDIOSAMPLELIST\t0:1\t2\t8000\t16000", 0, {},
       [&] {
         EXPECT_EQ(2, Rec(1).m_iAudioSampleListCnt);
         EXPECT_EQ(-1, Rec(1).m_iAudioSampleList[2]);
       }},
      {"PARAGET\tAUDIOSAMPLECOUNT\t0\t120\t10\t0\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tAUDIOSAMPLECOUNT\t0\t30\t10\t15\t5", 0, {{1, 0x5104, {10}, 0, {{0, 30}, {1, 10}, {2, 15}, {3, 5}}}},
       [&] { EXPECT_EQ(15, Rec(0).m_stAudioSampleCount[2]); }},
      {"PARAGET\tAUDIOINFO\t1\t5\t1\t0\t0\tbell\t95\t1\t0\t0\thorn\t3\t0\t0\t0\tnever", QXR_ERR, {},
       [&] {
         EXPECT_STREQ("bell", Rec(1).m_stAudioInfo[25].m_strName);
         EXPECT_EQ(0, Rec(1).m_stAudioInfo[3].m_iIndex) << "entries after a bad one are not read";
       }},
      {"PARASET\tVOLUMECTRL\t0\t2\t7", 0, {{1, 0x41, {10}, 0, {{0, 3}, {1, 0}}}}, [&] { EXPECT_EQ(7, Rec(0).m_iVolumeCtrl[2]); }},
      {"PARASET\tVOLUMECTRL\t0\t4\t0", QXR_ERR, {}, nullptr},
      {"PARAGET\tVOLUMECTRL\t5\t4\t3", 0, {}, [&] { EXPECT_EQ(0, Rec(1).m_iVolumeCtrl[4]); }},
      {"PARASET\tVOLUMEOUT\t1\t30\t40", 0, {{1, 0x5100, {11}, 0, {{0, 30}, {1, 40}}}}, nullptr},
      {"PARAGET\tVOLUMEOUT\t8\t1\t2", QXR_ERR_STATE, {}, nullptr},
      {"PARASET\tJPEGSIZE\t3\t640\t480", 0, {{1, 0x4001, {10}, 0, {{0, 640}, {1, 480}}}},
       [&] {
         ASSERT_NE(nullptr, dev.item->m_ptITSCamParam);
         EXPECT_EQ(480, dev.item->m_ptITSCamParam->m_iJpegSize[1]);
       }},
  };
  Run(rows);
}

// Range replies place their values from the range's first channel on, as
// the device counted them: channels below 0 take their values and store and
// report nothing, an end of N or more is the last channel, numbers past an
// int count by their sign (the comments give what their low 32 bits would
// name). Argument k (1 .. 12 after the range) holds 100 + k; each case
// names, per channel, the argument that must reach it: 0 none (the channel
// keeps what it held), kPast a position past the message, which reads 0.
// The mask replies number the bits of their masks from the first channel.
TEST_F(QxrSettingMsgs, RangeRepliesHeldToTheChannels) {
  constexpr int kPast = -1;
  constexpr int32_t kKept = -7;
  struct Case {
    const char *range;
    int main[4], sub[4];  // encoder and video-size replies: main values, then sub values
    int mode[4];          // video mode, alarm ranges, SMD enables: argument 1 + c - first
    int picture[4];       // picture: the first of four arguments from 1 + 4(c - first)
    int coder[4];         // audio coder: one argument per channel with a record
    int list[4];          // audio sample list: 1 where a channel takes the list
    int cover[4], coverSub[4];  // covers: the first of the channel's four, main then sub
    int bit[4];                 // mask replies: 1 + the bit a channel takes (0: none)
  } cases[] = {
      {"1:3", {0, 1, 2, 3}, {0, 4, 5, 6}, {0, 1, 2, 3}, {0, 1, 5, 9}, {0, 1, 2, 3}, {0, 1, 1, 1}, {0, 1, 5, 9}, {},
       {0, 1, 2, 3}},
      {"-1:1", {2, 3, 0, 0}, {5, 6, 0, 0}, {2, 3, 0, 0}, {5, 9, 0, 0}, {1, 2, 0, 0}, {1, 1, 0, 0}, {5, 9, 0, 0}, {},
       {2, 3, 0, 0}},
      // Channel -1 takes the first of each pass; the sub pass finds nothing left.
      {"-1:0", {2, 0, 0, 0}, {4, 0, 0, 0}, {2, 0, 0, 0}, {5, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {5, 0, 0, 0}, {},
       {2, 0, 0, 0}},
      {"-3:0", {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 0, 0, 0}, {kPast, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {}, {},
       {4, 0, 0, 0}},
      {"-1:99999999999", {2, 3, 4, 5}, {7, 8, 9, 10}, {2, 3, 4, 5}, {5, 9, kPast, kPast}, {1, 2, 3, 4}, {1, 1, 1, 1},
       {5, 9, 0, 0}, {}, {2, 3, 4, 5}},
      // Values past the message: 0 where a reply reads them, none for the
      // replies that stop where the arguments end.
      {"-11:3", {12, 0, 0, 0}, {}, {12, kPast, kPast, kPast}, {kPast, kPast, kPast, kPast}, {1, 2, 3, 4},
       {1, 1, 1, 1}, {}, {}, {12, 13, 14, 15}},
      // The channels below 0 take every argument; bit 2147483648 mod 32.
      {"-2147483648:2", {}, {}, {kPast, kPast, kPast, 0}, {kPast, kPast, kPast, 0}, {1, 2, 3, 0}, {1, 1, 1, 0}, {},
       {}, {1, 2, 3, 0}},
      {"-2147483647:1", {}, {}, {kPast, kPast, 0, 0}, {kPast, kPast, 0, 0}, {1, 2, 0, 0}, {1, 1, 0, 0}, {}, {},
       {32, 1, 0, 0}},
      {"-4294967295:1", {}, {}, {kPast, kPast, 0, 0}, {kPast, kPast, 0, 0}, {1, 2, 0, 0}, {1, 1, 0, 0}, {}, {},
       {1, 2, 0, 0}},  // 1:1
      {"0:2147483647", {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {1, 5, 9, kPast}, {1, 2, 3, 4}, {1, 1, 1, 1},
       {1, 5, 9, 0}, {}, {1, 2, 3, 4}},
      {"5:9", {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
       {0, 0, 0, 5}, {0, 0, 0, 1}},
      {"4294967297:4294967299", {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
       {0, 0, 0, 1}, {0, 0, 0, 5}, {0, 0, 0, 1}},  // 1:3
      {"-3:-1", {}, {}, {}, {}, {}, {}, {}, {}, {}},
      {"3:1", {}, {}, {}, {}, {}, {}, {}, {}, {}},
      {"2:-4294967294", {}, {}, {}, {}, {}, {}, {}, {}, {}},  // 2:2
  };

  // The encoder replies' field in the stream groups; the video-size reply
  // (no field) writes slot 0 (main) and 1 (sub) of the main size record.
  using Field = int32_t VideoGroupParam::*;
  const struct {
    const char *path;
    Field field;
  } twoPass[] = {
      {"FRAMERATE_EX", &VideoGroupParam::m_iFrameRate},   {"IFRAMERATE_EX", &VideoGroupParam::m_iIFrameRate},
      {"BITRATE_EX", &VideoGroupParam::m_iBitRate},       {"VIDEOQUALITY_EX", &VideoGroupParam::m_iVideoQuality},
      {"ENCODETYPE_EX", &VideoGroupParam::m_iEncodeType}, {"STREAMTYPE_EX", &VideoGroupParam::m_iEncStreamType},
      {"VIDEOSIZE_EX", nullptr},
  };
  auto slot = [](VideoParam &v, Field f, int s) -> int32_t & {
    if (!f) return v.m_stMainParam.m_stVideoSize.m_stSlot[s].m_iVideoSize;
    return (s ? &v.m_stSubParam : &v.m_stMainParam)->*f;
  };
  auto value = [&](int arg) { return arg == 0 ? kKept : arg == kPast || arg > 12 ? 0 : 100 + arg; };
  auto want = [&](const int (&args)[4], int plus = 0) {
    std::vector<int32_t> v;
    for (int a : args) v.push_back(a == 0 || a == kPast ? value(a) : value(a + plus));
    return v;
  };
  auto got = [&](auto read) {
    std::vector<int32_t> v;
    for (int c = 0; c < 4; ++c) v.push_back(read(Rec(c)));
    return v;
  };
  auto text = [&](const char *path, const char *range) {
    return std::string("PARAGET\t") + path + "\t" + range + Seq(12, 101);
  };

  for (const Case &k : cases) {
    SCOPED_TRACE(k.range);
    for (const auto &r : twoPass) {
      for (int c = 0; c < 4; ++c) slot(Rec(c), r.field, 0) = slot(Rec(c), r.field, 1) = kKept;
      // The bit rate asks the manager about each stream it stored, with the
      // value stored: channels 0 and 1 have manager channels.
      std::vector<Want> asked;
      const int hosts[2][2] = {{10, 11}, {14, 15}};
      for (int s = 0; r.field == &VideoGroupParam::m_iBitRate && s < 2; ++s)
        for (int c = 0; c < 2; ++c)
          if (const int a = (s ? k.sub : k.main)[c])
            asked.push_back({0, MSG_BITRATE_ADMIT, {hosts[s][c]}, value(a), {}});
      Run({{text(r.path, k.range), 0, asked, [&] {
              EXPECT_EQ(want(k.main), got([&](VideoParam &v) { return slot(v, r.field, 0); })) << r.path << " main";
              EXPECT_EQ(want(k.sub), got([&](VideoParam &v) { return slot(v, r.field, 1); })) << r.path << " sub";
            }}});
    }

    for (int c = 0; c < 4; ++c) {
      VideoParam &v = Rec(c);
      v.m_stMainParam.m_iVideoMode = v.m_stSubParam.m_iVideoMode = kKept;
      v.m_iLum = v.m_iContrast = v.m_iSaturation = v.m_iHue = kKept;
      v.m_iAudioCoder = kKept;
      v.m_iAudioSampleListCnt = kKept;
    }
    Run({
        {text("VIDEOMODE_EX", k.range), 0, {},
         [&] {
           EXPECT_EQ(want(k.mode), got([](VideoParam &v) { return v.m_stMainParam.m_iVideoMode; }));
           EXPECT_EQ(want(k.mode), got([](VideoParam &v) { return v.m_stSubParam.m_iVideoMode; }));
         }},
        {text("VIDEOPARAEX", k.range), 0, {},
         [&] {
           EXPECT_EQ(want(k.picture), got([](VideoParam &v) { return v.m_iLum; }));
           EXPECT_EQ(want(k.picture, 1), got([](VideoParam &v) { return v.m_iContrast; }));
           EXPECT_EQ(want(k.picture, 2), got([](VideoParam &v) { return v.m_iSaturation; }));
           EXPECT_EQ(want(k.picture, 3), got([](VideoParam &v) { return v.m_iHue; }));
         }},
        {text("AUDIOCODER_EX", k.range), 0, {},
         [&] { EXPECT_EQ(want(k.coder), got([](VideoParam &v) { return v.m_iAudioCoder; })); }},
        // The count 101 keeps 15 rates, from 102 on.
        {text("AUDIOSAMPLELIST", k.range), 0, {},
         [&] {
           std::vector<int32_t> lists;
           for (int c = 0; c < 4; ++c) lists.push_back(k.list[c] ? 15 : kKept);
           EXPECT_EQ(lists, got([](VideoParam &v) { return v.m_iAudioSampleListCnt; }));
           for (int c = 0; c < 4; ++c)
             if (k.list[c]) {
               EXPECT_EQ(102, Rec(c).m_iAudioSampleList[0]) << c;
             }
         }},
    });

    // The replies that report each channel they reach: to channels 0 and 1
    // (the others have no manager channel, their report fails); the result
    // of the last report, -1 for none.
    auto reports = [&](const int (&reach)[4], const std::function<Want(int)> &of) {
      std::vector<Want> w;
      for (int c = 0; c < 2; ++c)
        if (reach[c]) w.push_back(of(c));
      return w;
    };
    auto lastReport = [&](const int (&reach)[4]) {
      int last = -1;
      for (int c = 0; c < 4; ++c)
        if (reach[c]) last = c;
      return last < 0 ? QXR_ERR : last < 2 ? QXR_OK : QXR_ERR_OBJECT;
    };

    // Alarm ranges: the value of argument 1 + c - first, a missing one 0.
    using Alarm = int32_t VideoParam::*;
    const struct {
      const char *path;
      Alarm field;
      int code;
      bool lastResult;
    } alarms[] = {
        {"ALM_IN_LH_EX", &VideoParam::m_iAlarmInType, 0, false},
        {"ALARM_VIDEOLOST_EX", &VideoParam::m_iAlarmVideoLostEnable, 0x210, true},
        {"MOTION_DETECTION_EX", &VideoParam::m_iMotionDetectEnable, 0x200, false},
        {"THRESHOLD_EX", &VideoParam::m_iMotionThreshold, 0, false},
    };
    for (const auto &a : alarms) {
      for (int c = 0; c < 4; ++c) Rec(c).*a.field = kKept;
      const std::vector<Want> sent =
          a.code ? reports(k.mode, [&](int c) { return Want{2, a.code, {10 + c}, value(k.mode[c]), {}}; })
                 : std::vector<Want>{};
      Run({{text(a.path, k.range), a.lastResult ? lastReport(k.mode) : 0, sent, [&] {
              EXPECT_EQ(want(k.mode), got([&](VideoParam &v) { return v.*a.field; })) << a.path;
            }}});
    }

    // SMD enables: a word, the range, then the enable of channel first + i
    // at 2 + i.
    const struct {
      const char *path;
      Alarm field;
    } smd[] = {{"SMD_ENCODE", &VideoParam::m_iSmdEncEn},
               {"SMD_IMAGE", &VideoParam::m_iSmdImageEn},
               {"SMD_SCENE", &VideoParam::m_iSmdSceneEn}};
    for (const auto &m : smd) {
      for (int c = 0; c < 4; ++c) Rec(c).*m.field = kKept;
      Run({{std::string("PARAGET\t") + m.path + "\tx\t" + k.range + Seq(12, 101), 0, {}, [&] {
              EXPECT_EQ(want(k.mode), got([&](VideoParam &v) { return v.*m.field; })) << m.path;
            }}});
    }

    // Covers: four values per channel, the main rectangles, then the sub
    // ones, while a whole rectangle remains.
    auto rect = [&](int arg) {
      return arg ? std::vector<int>{100 + arg, 101 + arg, 102 + arg, 103 + arg} : std::vector<int>{7, 7, 7, 7};
    };
    for (int index = 1; index < 4; ++index) {
      for (int c = 0; c < 4; ++c)
        Rec(c).m_stMainParam.m_stVideoCover[index] = Rec(c).m_stSubParam.m_stVideoCover[index] = {7, 7, 7, 7};
      const std::string path = "VIDEOCOV" + std::to_string(index + 1) + "_EX";
      Run({{text(path.c_str(), k.range), 0, {}, [&] {
              for (int c = 0; c < 4; ++c) {
                for (int s = 0; s < 2; ++s) {
                  const CoverRect &r = (s ? &Rec(c).m_stSubParam : &Rec(c).m_stMainParam)->m_stVideoCover[index];
                  EXPECT_EQ(rect((s ? k.coverSub : k.cover)[c]),
                            (std::vector<int>{r.m_usLeft, r.m_usTop, r.m_usRight, r.m_usBottom}))
                      << path << " channel " << c << (s ? " sub" : " main");
                }
              }
            }}});
    }

    // Mask replies, probed with the bit of each channel reached in turn (the
    // channel that takes it is the only one on), or every bit when the range
    // reaches none.
    auto mask = [](uint32_t m) { return "\t" + std::to_string(static_cast<int32_t>(m)); };
    std::vector<uint32_t> probes;
    for (int c = 0; c < 4; ++c)
      if (k.bit[c]) probes.push_back(1u << (k.bit[c] - 1));
    if (probes.empty()) probes.push_back(~0u);
    for (const uint32_t b : probes) {
      auto on = [&](int c) { return k.bit[c] && (b >> (k.bit[c] - 1) & 1u); };
      for (int c = 0; c < 4; ++c) Rec(c).m_stIpcVcaParm.m_iVcaChnEn = kKept;
      Run({{"PARAGET\tVCA\tCFGCHN_EX\t" + std::string(k.range) + mask(b) + mask(b), lastReport(k.bit),
            reports(k.bit, [&](int c) { return Want{1, 0x350, {10 + c}, on(c) ? 2 : 0, {}}; }), [&] {
              for (int c = 0; c < 4; ++c)
                EXPECT_EQ(!k.bit[c] ? kKept : on(c) ? 2 : 0, Rec(c).m_stIpcVcaParm.m_iVcaChnEn)
                    << "VCA mask " << b << " channel " << c;
            }}});
      // The smart alert keeps both bits: the local mask is the inverse.
      for (int c = 0; c < 4; ++c) Rec(c).m_stSAlert.m_iEnable = Rec(c).m_stSAlert.m_iIsLocalType = kKept;
      Run({{"PARAGET\tALERT\tCFGCHN\tx\t" + std::string(k.range) + mask(b) + mask(~b), lastReport(k.bit),
            reports(k.bit, [&](int c) { return Want{1, 0x701, {10 + c}, 0, {{0, on(c)}, {1, !on(c)}}}; }), [&] {
              for (int c = 0; c < 4; ++c) {
                const SAlertAll &al = Rec(c).m_stSAlert;
                const std::vector<int32_t> held{al.m_iEnable, al.m_iIsLocalType};
                std::vector<int32_t> wanted{kKept, kKept};
                if (k.bit[c]) wanted = {on(c), !on(c)};
                EXPECT_EQ(wanted, held) << "alert mask " << b << " channel " << c;
              }
            }}});
    }
  }
}

// A device whose channel count is still 0 and that holds no records:
// nothing divides, nothing is stored or reported.
TEST_F(QxrSettingMsgs, NoChannelsNoRecords) {
  Device bare(0, false);
  bare.item->m_iChannelNum = 0;
  bare.item->m_iRealVidChnNum = 0;
  const struct {
    const char *text;
    int result;
  } rows[] = {
      {"INNER\tPARASET\tVIDEOSIZE\t0\t9\t", QXR_ERR_STATE}, {"INNER\tPARASET\tBITRATE\t0\t9\t", QXR_ERR_STATE},
      {"INNER\tPARASET\tAUDIOCODER\t0\t9\t", QXR_ERR_STATE}, {"INNER\tPARASET\tVIDEOMODE\t1\t0\t", QXR_ERR_ARG},
      {"INNER\tPARAGET\tVENCTYPE\t1\t2\t3\t", QXR_OK},       {"INNER\tPARAGET\tVIDEOSIZE\t1\t2\t", QXR_ERR},
  };
  for (const auto &r : rows) EXPECT_EQ(r.result, ppf_RunCommand(frame, r.text, bare.item)) << r.text;
  EXPECT_TRUE(g_events.empty());
}

// ------------------------------------------------------------- builders
class QxrBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPlugin();
    conn = qx_get_connection(QXCONN_POOL_COMMAND, 4096, 4096);
    ASSERT_NE(nullptr, conn);
    qx_init_connection(conn, 0, 0, QXCONN_COMMAND, -1, dev.item, nullptr, nullptr);
    dev.item->m_CmdConnect = conn;
    std::strcpy(dev.item->m_cCmdPrefix, "10.0.0.9");
    main2 = dev.Stream(2, NVS_STREAM_MAIN);
    sub1 = dev.Stream(1, NVS_STREAM_SUB);
    vod = dev.Stream(1, NVS_STREAM_PLAYBACK);
  }
  void TearDown() override {
    dev.item->m_CmdConnect = nullptr;
    Release(conn, QXCONN_POOL_COMMAND);
  }
  Device dev{16};
  qx_connection *conn = nullptr;
  VideoChannel *main2 = nullptr, *sub1 = nullptr, *vod = nullptr;
};

TEST_F(QxrBuilders, RefusalsOfTheCommonForm) {
  VideoParam &p = dev.item->m_pstVidParam[2];
  p.m_stMainParam.m_iFrameRate = 25;
  p.m_stMainParam.m_iEncStreamType = 3;
  VideoSizeInfo size{};
  struct Row {
    const char *what;
    std::function<int()> call;
    int result;
  };
  // Logged off: nothing can be sent (no connection state needed for that).
  dev.item->m_iLogonState = NOT_LOGON;
  const Row offline[] = {
      {"frame rate without handle", [&] { return nvs_SetFrameRate(nullptr, 1); }, -2},
      {"frame rate of a playback", [&] { return nvs_SetFrameRate(vod, 1); }, -3},
      {"frame rate unchanged while offline", [&] { return nvs_SetFrameRate(main2, 25); }, 0},
      {"frame rate offline", [&] { return nvs_SetFrameRate(main2, 30); }, -4},
      {"stream type unchanged while offline", [&] { return nvs_SetStreamType(main2, 3); }, 0},
      {"stream type offline", [&] { return nvs_SetStreamType(main2, 1); }, -4},
      {"encoder type offline", [&] { return nvs_SetVencType(main2, 21); }, -4},
      {"bit rate offline", [&] { return nvs_SetBitRate(main2, 1); }, -3},
      {"audio sample offline", [&] { return nvs_SetAudioSample(main2, 1); }, -3},
      {"video size offline", [&] { return nvs_SetVideoSize(main2, &size); }, -3},
      {"video size without record", [&] { return nvs_SetVideoSize(main2, nullptr); }, -2},
      {"camera refresh offline", [&] { return nvs_SetCameraPara99(main2); }, -4},
      {"slice type offline", [&] { NvsSliceType s{}; return nvs_SetVencSliceType(main2, &s); }, -3},
      {"encryption type offline", [&] { return nvs_SetVieoEncryptType(main2, 1); }, -3},
  };
  for (const Row &r : offline) EXPECT_EQ(r.result, r.call()) << r.what;

  // Logged on, but the channel has no parameter record, or the stream is
  // not a live one.
  dev.item->m_iLogonState = LOGON_SUCCESS;
  VideoParam *held = dev.item->m_pstVidParam;
  const int real = dev.item->m_iRealVidChnNum;
  dev.item->m_iRealVidChnNum = 2;  // channel 2 has no record now
  const Row norecord[] = {
      {"audio coder", [&] { return nvs_SetAideoEnType(main2, 1); }, -4},
      {"encode type", [&] { return nvs_SetEncodeType(main2, 1); }, -4},
      {"profile", [&] { return nvs_SetVideoProfile(main2, 1); }, -4},
      {"quality", [&] { return nvs_SetVideoQuality(main2, 1); }, -4},
      {"video mode", [&] { return nvs_SetInputNorm(main2, 1); }, -4},
      {"alarm input", [&] { return nvs_SetInportEnable(main2, 1); }, -4},
      {"encoder type", [&] { return nvs_SetVencType(main2, 1); }, -1},
      {"stream type", [&] { return nvs_SetStreamType(main2, 1); }, -3},
      {"encryption type only kept", [&] { return nvs_SetVieoEncryptType(main2, 1); }, 0},
      {"video size", [&] { return nvs_SetVideoSize(main2, &size); }, -4},
      {"camera refresh of a playback", [&] { return nvs_SetCameraPara99(vod); }, -1},
  };
  for (const Row &r : norecord) EXPECT_EQ(r.result, r.call()) << r.what;
  dev.item->m_iRealVidChnNum = real;
  ASSERT_EQ(held, dev.item->m_pstVidParam);
}

TEST_F(QxrBuilders, SizeListCheck) {
  VideoParam &p2 = dev.item->m_pstVidParam[2];
  int32_t *mainList = p2.m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoList;
  mainList[0] = 4;
  mainList[1] = 9;
  mainList[2] = -1;
  int32_t *subList = p2.m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoList;
  subList[0] = -1;
  const struct {
    int chn, size, result;
  } rows[] = {
      {2, 4, 0}, {2, 9, 0}, {2, 13, -1}, {18, 4, -1} /* empty sub list */, {32, 4, -1}, {-2, 4, -1}, {50, 4, -1},
  };
  for (const auto &r : rows) EXPECT_EQ(r.result, _CheckVideoSize(main2, r.chn, r.size)) << r.chn << " " << r.size;
  // A full list without end mark: all 32 entries are looked at.
  for (int i = 0; i < NVS_VIDEO_SIZES; ++i) mainList[i] = 100 + i;
  EXPECT_EQ(0, _CheckVideoSize(main2, 2, 131));
  EXPECT_EQ(-1, _CheckVideoSize(main2, 2, 132));
}

// A host text is one field or nothing: TAB, CR and LF are refused, a text
// longer than the buffer is refused whole, neither reaches the send (a
// connection without send operation would answer -4).
TEST_F(QxrBuilders, HostTextsAreRefusedNotCut) {
  dev.item->m_iLogonState = LOGON_SUCCESS;
  auto send = conn->connection_send;
  conn->connection_send = nullptr;
  const std::string longText(1100, 'a');
  const struct {
    std::string text;
    int result;
  } rows[] = {
      {"title", -4},  // reaches the send, which has no operation here
      {"a\tb", -2},
      {"a\rb", -2},
      {"a\nb", -2},
      {"\n\n\n10.0.0.9\tPROXY\tCMD\tREBOOT", -2},
      {longText, -3},
      {std::string(1024 - 40, 'b'), -4},
  };
  for (const auto &r : rows) {
    qxrcmd::CmdText t(dev.item, "PROXY\tPARASET\tTITLE");
    t.Int(1).Text(r.text.c_str());
    EXPECT_EQ(r.result, t.Send(dev.item)) << r.text.size();
  }
  qxrcmd::CmdText t(dev.item, "PROXY\tPARASET\tTITLE");
  t.Int(3).Text("x");
  EXPECT_STREQ("10.0.0.9\tPROXY\tPARASET\tTITLE\t3\tx", t.text());
  conn->connection_send = send;
}

// ------------------------------------------------------- attribute queries
TEST_F(QxrBuilders, AttributesFromTheCache) {
  VideoParam &p = dev.item->m_pstVidParam[2];
  p.m_stMainParam.m_iVencType = 23;
  p.m_stSubParam.m_iVencType = 41;
  p.m_iMotionDetectEnable = 1;
  p.m_stAudioInfo[99].m_iIndex = 79;
  std::strcpy(p.m_stAudioInfo[99].m_strName, "last");
  p.m_stFeatureModule[1].m_cCount = 3;
  std::strcpy(dev.item->m_cDevModel, "IPC-Q1");
  int32_t out[64];
  auto fill = [&] { std::fill(out, out + 64, -7); };
  fill();
  EXPECT_EQ(0, nvs_GetAttribute(main2, 5, out));
  EXPECT_EQ(23, out[0]);
  EXPECT_EQ(0, nvs_GetAttribute(main2, NVS_ATTR_SUB + 5, out));
  EXPECT_EQ(41, out[0]);
  EXPECT_EQ(-4, nvs_GetAttribute(main2, 0x200005, out));
  EXPECT_EQ(0, nvs_GetAttribute(main2, NVS_ATTR_SUB + 0x200, out));
  EXPECT_EQ(1, out[0]) << "other sub-stream ids answer as the main";
  EXPECT_EQ(-1, nvs_GetAttribute(main2, 5, nullptr));
  EXPECT_EQ(-1, nvs_GetAttribute(nullptr, 5, out));
  fill();
  EXPECT_EQ(0, nvs_GetAttribute(main2, 0x7777, out));
  EXPECT_EQ(-7, out[0]) << "an unknown id leaves the answer alone";
  EXPECT_EQ(0, nvs_GetAttribute(main2, 0x1083, out));
  EXPECT_STREQ("QORVEX", reinterpret_cast<char *>(out));
  EXPECT_EQ(0, nvs_GetAttribute(main2, 0x1087, out));
  EXPECT_STREQ("IPC-Q1", reinterpret_cast<char *>(out));
  // Clip records: index + 20 for custom clips; nothing beyond 99.
  const struct {
    int index, flag;
    bool copied;
  } clips[] = {{150, 0, false}, {85, 1, false}, {79, 1, true}, {-1, 0, false}};
  for (const auto &c : clips) {
    fill();
    out[0] = c.index;
    out[1] = c.flag;
    EXPECT_EQ(0, nvs_GetAttribute(main2, 0x5106, out));
    EXPECT_EQ(c.copied ? 79 : c.index, out[0]) << c.index << "," << c.flag;
  }
  // Feature modules 1 and 2 by byte 1.
  fill();
  reinterpret_cast<uint8_t *>(out)[1] = 2;
  EXPECT_EQ(0, nvs_GetAttribute(main2, 0x81, out));
  EXPECT_EQ(3, reinterpret_cast<uint8_t *>(out)[0]);
  fill();
  reinterpret_cast<uint8_t *>(out)[1] = 3;
  EXPECT_EQ(0, nvs_GetAttribute(main2, 0x81, out));
  EXPECT_EQ(-7, out[1]);
  // The timer record: a target pointer, the size 16, a kind.
  dev.item->m_stDevInfo.m_stAutoReboot.m_iTime = 930;
  int32_t target = 0;
  struct {
    int32_t *target;
    int32_t size, kind;
  } timer{&target, 16, 0x83};
  EXPECT_EQ(0, nvs_GetAttribute(main2, 0x18, &timer));
  EXPECT_EQ(930, target);
  timer.target = nullptr;
  EXPECT_EQ(-1, nvs_GetAttribute(main2, 0x18, &timer));
}

TEST_F(QxrBuilders, EightSessionSlotsOldestReused) {
  NvsItem *n = dev.item;
  nvs_ComEnable_Init(n);
  EXPECT_EQ(-1, n->m_iComEnableSession);
  for (int i = 0; i < NVS_COMENABLE_SLOTS; ++i) {
    const int id = nvs_ComEnable_NewSessionId(n);
    EXPECT_EQ(i, id);
    ASSERT_EQ(0, nvs_ComEnable_AddCmd2CtrlBuf(id, n));
    qxr_ClockAdvanceForTest(1);
  }
  // The ninth takes the slot of the oldest request (session 0).
  const int slot0 = nvs_ComEnable_FindSlot(0, n);
  ASSERT_LE(0, slot0);
  ASSERT_EQ(0, nvs_ComEnable_AddCmd2CtrlBuf(8, n));
  EXPECT_EQ(-1, nvs_ComEnable_FindSlot(0, n));
  EXPECT_EQ(slot0, nvs_ComEnable_FindSlot(8, n));
  // An answer is ready only when its type and a value of 0 or more are in.
  EXPECT_EQ(-1, nvs_ComEnable_CheckReply(3, n, NVS_ENABLE_SESSION_TYPE));
  EXPECT_EQ(nvs_ComEnable_FindSlot(3, n), nvs_ComEnable_Answer(n, 3, NVS_ENABLE_SESSION_TYPE, 0));
  EXPECT_EQ(nvs_ComEnable_FindSlot(3, n), nvs_ComEnable_CheckReply(3, n, NVS_ENABLE_SESSION_TYPE));
  EXPECT_EQ(-1, nvs_ComEnable_CheckReply(3, n, 99));
  EXPECT_EQ(-1, nvs_ComEnable_Answer(n, -1, NVS_ENABLE_SESSION_TYPE, 5)) << "no session has the free mark";
  EXPECT_EQ(-1, nvs_ComEnable_Answer(n, 42, NVS_ENABLE_SESSION_TYPE, 5));
  EXPECT_EQ(-1, nvs_ComEnable_FindSlot(0, nullptr));
  EXPECT_EQ(-1, nvs_ComEnable_AddCmd2CtrlBuf(0, nullptr));
  // A type the device never answered is not asked.
  nvs_ComEnable_Init(n);
  int v = 5;
  EXPECT_EQ(-1, nvs_GetCommonEnableWithSession(main2, &v, NVS_ENABLE_SESSION_TYPE));
  EXPECT_EQ(0, v);
}


// The identity and type messages: values stored as the device states them,
// texts cut to their fields, language numbers only from the words sent.
class QxrIdentityMsgs : public MsgTableTest {
 protected:
  std::map<int, int> RecordWords() const override { return {}; }
};

TEST_F(QxrIdentityMsgs, IdentityAndTypeValues) {
  NvsItem *n = dev.item;
  const std::string longText(100, 'x');
  std::vector<Row> rows = {
      {"PARAGET\tNVSTYPE\t5", 0, {}, [&] { EXPECT_EQ(5, n->m_iNvsType); }},
      {"PARAGET\tPRODUCTMODEL\t524289", 0, {}, [&] {
         EXPECT_EQ(0x80001, n->m_iProductModle);
         EXPECT_EQ(0x80001, n->m_stIpcAttr.m_iProductModel);
       }},
      {"PARAGET\tFACTORYID\tF-1\t0\t0\t0", 0, {}, [&] { EXPECT_STREQ("F-1", n->m_stDevInfo.m_cFactoryID); }},
      {"PARAGET\tFACTORYID\t" + longText + "\t0\t0\t0", 0, {},
       [&] { EXPECT_EQ(std::string(31, 'x'), n->m_stDevInfo.m_cFactoryID); }},
      {"PARAGET\tBARCODE\tBC-7", 0, {}, [&] { EXPECT_STREQ("BC-7", n->m_cBarCode); }},
      {"PARAGET\tBARCODE\t" + longText, 0, {}, [&] { EXPECT_EQ(std::string(63, 'x'), n->m_cBarCode); }},
      {"PARAGET\tSYSTEMTYPE\t1\t3", 0, {}, [&] { EXPECT_EQ(3, n->m_stIpcAttr.m_cOemStat); }},
      {"PARAGET\tCOMNUM\t2\t1", 0, {}, [&] {
         EXPECT_EQ(2, n->m_stDevInfo.m_iComNum[0]);
         EXPECT_EQ(1, n->m_stDevInfo.m_iComNum[1]);
       }},
      // Languages: count 3, but the third number is past the last language.
      {"PARAGET\tIPCATTR\t0\t1\t1\tV2.1\t3\t0\t5\t63", 0, {}, [&] {
         EXPECT_EQ(static_cast<int64_t>((1ULL << 63) | (1ULL << 0) | (1ULL << 5)), n->m_stIpcAttr.m_lLangList);
         EXPECT_STREQ("V2.1", n->m_stIpcAttr.m_cDZVer);
       }},
      // A count beyond the languages there are: none taken.
      {"PARAGET\tIPCATTR\t0\t1\t0\t" + longText + "\t70\t1\t2\t3", 0, {}, [&] {
         EXPECT_EQ(0, n->m_stIpcAttr.m_lLangList);
         EXPECT_EQ(std::string(15, 'x'), n->m_stIpcAttr.m_cDZVer);
       }},
      // A count larger than the words sent: only the words there are.
      {"PARAGET\tIPCATTR\t0\t1\t0\tV\t9\t4", 0, {}, [&] { EXPECT_EQ(1 << 4, n->m_stIpcAttr.m_lLangList); }},
  };
  Run(rows);
}

}  // namespace
