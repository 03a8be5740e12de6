/*
 * Checks the conversions between a video size code and a width and height, in both directions,
 * with the order of the code list, decode weights, portrait and wide layouts, and frame rate
 * masks. WH reads the size for one norm and code and serves the first two tests. The expected
 * numbers pin exact codes, list positions and roundings, so a reordered list or a changed rounding
 * shows up here.
 */
#include <gtest/gtest.h>

#include "other.h"

namespace {

struct Size {
  int w, h;
};
// Both fields start at -1, so an output the call leaves unwritten shows up in the caller's
// comparison.
Size WH(int norm, int code) {
  Size s{-1, -1};
  EXPECT_EQ(0, VideoSize2WidthHeight(norm, code, &s.w, &s.h));
  return s;
}

// The norm can change the height of a code: 0x0 has 144 lines under norm 0 and 112 under norm 1.
// Codes 4 and 5 show the fallback, 704 x 576 or, under norm 1, 704 x 480. A custom code carries
// its own size, so the odd norm 7 does not matter.
TEST(VideoSize, CodeToWidthHeight) {
  struct {
    int norm, code, w, h;
  } const cases[] = {
      {0, 0x0, 176, 144},       {1, 0x0, 176, 112},        {1, 0x2, 352, 240},
      {0x11, 0x2, 352, 240},    {0x50, 0x2, 352, 288},     {2, 0x2, 704, 576},  // other norm: default
      {2, 0x200, 704, 576},     {1, 0x200, 960, 480},      {2, 0xC, 1920, 1080},
      {1, 0x830, 4096, 2160},   {0, 0x100230, 1200, 1920}, {0, 0x10000B, 704, 576},
      {1, 0x10000B, 704, 480},  {0, 4, 704, 576},          {1, 5, 704, 480},
      {7, VIDEOSIZE_CUSTOM_CODE(1000, 500), 1000, 500},
  };
  for (const auto &c : cases) {
    Size s = WH(c.norm, c.code);
    EXPECT_EQ(c.w, s.w) << c.norm << " " << std::hex << c.code;
    EXPECT_EQ(c.h, s.h) << c.norm << " " << std::hex << c.code;
  }
  int w = 5;
  // One null output makes the call write neither: it still returns 0, and w keeps its 5.
  EXPECT_EQ(0, VideoSize2WidthHeight(0, 2, &w, nullptr));
  EXPECT_EQ(5, w);
}

TEST(VideoSize, WidthHeightToCode) {
  EXPECT_EQ(3, WidthHeight2VideoSize(0, 1920, 1000));
  EXPECT_EQ(512, WidthHeight2VideoSize(1, 1920, 1000));
  EXPECT_EQ(9, WidthHeight2VideoSize(0, 1919, 1080));
  EXPECT_EQ(12, WidthHeight2VideoSize(0, 2048, 1536));
  EXPECT_EQ(12, WidthHeight2VideoSize(0, 2560, 2048));
  EXPECT_EQ(9, WidthHeight2VideoSize(0, 1280, 720));
  EXPECT_EQ(9, WidthHeight2VideoSize(0, 1920, 500));
  EXPECT_EQ(4, WidthHeight2VideoSize(0, 720, 100));
  EXPECT_EQ(0x100230, WidthHeight2VideoSize(0, 1200, 1920));
  EXPECT_EQ(2048, WidthHeight2VideoSize(1, 3840, 2160));

  // 0x40F002C0 is 0x40000000 + (480 << 15) + 704.
  EXPECT_EQ(0x40F002C0, Play_WithHeightToVideoSize(704, 480));
  EXPECT_EQ(12, Play_WithHeightToVideoSize(1920, 1088));
  EXPECT_EQ(0x10000C, Play_WithHeightToVideoSize(1088, 1920));
  EXPECT_EQ(4, Play_WithHeightToVideoSize(720, 576));
  EXPECT_EQ(0x820, Play_WithHeightToVideoSize(3296, 2472));
  // WidthHeight2VideoSize gives 12 for this same size; here it is kept exactly, as a custom code.
  EXPECT_EQ(VIDEOSIZE_CUSTOM_CODE(2560, 2048), Play_WithHeightToVideoSize(2560, 2048));
  // Every listed size maps back to its own code.
  for (int code : {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 0x200, 0x210, 0x830, 0x100009, 0x100220}) {
    // Codes that share a size cannot all come back: under norm 0 both 4 and 0x10000B give 704 x
    // 576, and neither is in this list.
    Size s = WH(0, code);
    EXPECT_EQ(code, Play_WithHeightToVideoSize(s.w, s.h)) << std::hex << code;
  }
}

TEST(VideoSize, ListIndexCompareAndAcceptance) {
  EXPECT_EQ(0, VideoSizeIndex(0x830));
  EXPECT_EQ(33, VideoSizeIndex(0x0));
  EXPECT_EQ(34, VideoSizeIndex(0x999));
  // The result is the second code's position minus the first's: 33 for 0x0 less 1 for 0x800 gives
  // 32.
  EXPECT_EQ(32, CmpVideoSize(0x800, 0x0));
  EXPECT_EQ(-32, CmpVideoSize(0x0, 0x800));
  EXPECT_EQ(0, CmpVideoSize(0xC, 0xC));

  int out[40];
  EXPECT_EQ(3, GetVideoList(0xC, 0x230, out, 40));  // from 0x230 down to 0xC
  EXPECT_EQ(0x230, out[0]);
  EXPECT_EQ(0x100230, out[1]);
  EXPECT_EQ(0xC, out[2]);
  EXPECT_EQ(1, GetVideoList(0x830, 0x0, out, 40));  // reversed range: one code
  EXPECT_EQ(0x0, out[0]);
  EXPECT_EQ(34, GetVideoList(0x0, 0x999, out, 40));  // unknown "to" counts as index 0
  EXPECT_EQ(0x830, out[0]);
  EXPECT_EQ(0x0, out[33]);
  EXPECT_EQ(3, GetVideoList(0x0, 0x830, out, 3));
  EXPECT_EQ(1, GetVideoList(0x0, 0x830, nullptr, 3));

  EXPECT_EQ(0, IsInVideoList(5));
  EXPECT_EQ(0, IsInVideoList(0x100800));
  EXPECT_EQ(0, IsInVideoList(VIDEOSIZE_CUSTOM_CODE(10, 10)));
  EXPECT_EQ(-1, IsInVideoList(14));
  EXPECT_EQ(-1, IsInVideoList(static_cast<int>(0xFFFFFFFF)));
}

TEST(VideoSize, DecodeWeights) {
  EXPECT_EQ(8, VideoSize2Weight(30000));
  EXPECT_EQ(500, VideoSize2Weight(2073600));
  EXPECT_EQ(100, VideoSize2Weight(307200));
  EXPECT_EQ(0, VideoSize2Weight(0));
  EXPECT_EQ(0, VideoSize2Weight(-1));
  EXPECT_EQ(2650, VideoSize2Weight(12288000));
  // This matches growth in proportion to the value before: 20000000 * 2650 / 12288000 = 4313.1,
  // cut to 4313.
  EXPECT_EQ(4313, VideoSize2Weight(20000000));
  EXPECT_EQ(1000, VideoDimToSize(1920, 1080, 60));
  EXPECT_EQ(500, VideoDimToSize(1920, 1080, 30));
  EXPECT_EQ(7, GetVideoSizeByIndex(0));
  EXPECT_EQ(560, GetVideoSizeByIndex(24));
  EXPECT_EQ(0, GetVideoSizeByIndex(25));
  EXPECT_EQ(0, GetVideoSizeByIndex(-1));
}

TEST(VideoSize, PortraitAndWide) {
  EXPECT_EQ(1, IsLobbyByWH(1728, 3072));
  EXPECT_EQ(1, IsLobbyByWH(600, 800));   // 800 * 3 >= 600 * 4
  EXPECT_EQ(2, IsLobbyByWH(3840, 1080));
  EXPECT_EQ(0, IsLobbyByWH(1920, 1080));
  EXPECT_EQ(1, IsLobbyBySize(0x10000C));
  EXPECT_EQ(0, IsLobbyBySize(0xC));
  EXPECT_EQ(0, IsLobbyBySize(0x100800));  // accepted but not a listed portrait code
  EXPECT_EQ(2, IsLobbyBySize(VIDEOSIZE_CUSTOM_CODE(3840, 1080)));
  EXPECT_EQ(1, IsLobbyBySize(VIDEOSIZE_CUSTOM_CODE(1080, 1920)));

  const TVoRect src{0, 0, 1920, 1080};
  TVoRect dst{};
  // The width follows from the full height, 1080 * 1080 / 1920 = 607.5, cut to 607; x centres it
  // at (1920 - 607) / 2 = 656.
  ChangeLobbyVoRect(&src, &dst, 1, 1080, 1920);
  EXPECT_EQ(656, dst.m_iX);
  EXPECT_EQ(0, dst.m_iY);
  EXPECT_EQ(607, dst.m_iWidth);
  EXPECT_EQ(1080, dst.m_iHeight);

  const TVoRect cell{100, 100, 400, 300};
  ChangeLobbyVoRect(&cell, &dst, 2, 3840, 1080);
  EXPECT_EQ(100, dst.m_iX);
  EXPECT_EQ(400, dst.m_iWidth);
  EXPECT_EQ(112, dst.m_iHeight);  // 400 * 1080 / 3840
  // Centred in the cell: 100 + (300 - 112) / 2 = 194.
  EXPECT_EQ(194, dst.m_iY);
  const TVoRect thin{0, 0, 100, 90};
  ChangeLobbyVoRect(&thin, &dst, 2, 8000, 1000);
  EXPECT_EQ(64, dst.m_iHeight);  // kept visible
  // dst still holds the 64 of the call before, so reading 300 proves that the cell was copied.
  ChangeLobbyVoRect(&cell, &dst, 2, 800, 100);  // narrow video: unchanged
  EXPECT_EQ(300, dst.m_iHeight);
  ChangeLobbyVoRect(&src, &dst, 1, 1080, 0);  // no height: a copy, no division
  EXPECT_EQ(1920, dst.m_iWidth);
  ChangeLobbyVoRect(&src, nullptr, 1, 1080, 1920);
}

TEST(VideoSize, FrameRatesAndEncoderSwitches) {
  // The position in this array is the bit number. It is not in rising order: 12, 18 and 24 sit in
  // bits 9 to 11, after 60 in bit 8.
  const int rates[] = {1, 5, 10, 15, 20, 25, 30, 50, 60, 12, 18, 24};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(1 << i, FrameRate2Binary(rates[i]));
    EXPECT_EQ(rates[i], Binary2FrameRate(1 << i));
  }
  EXPECT_EQ(0, FrameRate2Binary(7));
  EXPECT_EQ(0, Binary2FrameRate(0));
  EXPECT_EQ(0, Binary2FrameRate(3));
  int list[12];
  ASSERT_EQ(2, OTHER_GetFrameRateList(0x41, list));
  EXPECT_EQ(30, list[0]);
  EXPECT_EQ(1, list[1]);
  // Bits 12 to 15 name no rate, so the result just fills the 12 entries of list. The order is by
  // rate, not by bit: 60 leads although 24 has the higher bit.
  ASSERT_EQ(12, OTHER_GetFrameRateList(0xFFFF, list));
  EXPECT_EQ(60, list[0]);
  EXPECT_EQ(1, list[11]);
  EXPECT_EQ(0, OTHER_GetFrameRateList(0, list));
  EXPECT_EQ(0, OTHER_GetFrameRateList(0x41, nullptr));

  // The two GUI switches are not inverses: 41 becomes 3 for the GUI, and 3 goes back as 1.
  struct {
    int (*fn)(int);
    int in, out;
  } const sw[] = {
      {GetVencType, 41, 1},    {GetVencType, 23, 3},    {GetVencType, 99, 99},   {GetVencType, 1, 0},
      {GetVencTypeEx, 2, 31},  {GetVencTypeEx, 99, 99}, {GetVencTypeEx, 0, 21},
      {GuiVideoEncodeTypeSwitch, 3, 1}, {GuiVideoEncodeTypeSwitch, 23, 3},
      {GuiVideoEncodeTypeSwitch, 41, 0}, {VideoEncodeType2GuiSwitch, 41, 3},
      {VideoEncodeType2GuiSwitch, 23, 23}, {VideoEncodeType2GuiSwitch, 0, 1},
  };
  for (const auto &c : sw) EXPECT_EQ(c.out, c.fn(c.in)) << c.in;
}

}  // namespace
