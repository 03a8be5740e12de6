// Picture join and 2-D fill: JPEG pictures made by ffmpeg, one solid colour
// each, decoded on the model's JPEG decoder channel and composed into one
// display buffer; the tests read the colours of the shown frame.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media_test_util.h"
#include "qx_test.h"

namespace {

struct Rgb {
  int r, g, b;
};

// One small JPEG of a solid colour, made by ffmpeg at build time.
const std::vector<uint8_t> &Jpeg(const std::string &colour) {
  static std::map<std::string, std::vector<uint8_t>> read;
  auto it = read.find(colour);
  if (it != read.end()) return it->second;
  std::string bytes = qxtest::ReadFile(std::string(AVPLANE_JPEG_DIR) + "/" + colour + ".jpg");
  EXPECT_GT(bytes.size(), 100u) << colour;
  return read[colour] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class Join : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mt::StartAll());
    jpegChn_ = mt::Create(4, 640, 360);
    ASSERT_EQ(jpegChn_, 16);
    ASSERT_EQ(mt::Window(0, 0, 0, 0, 1920, 1080), 0);
    ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 0, MEDIA_VO_CTRL_ENABLE), 0);
  }
  void TearDown() override { mt::StopAll(); }

  MediaJoinInfo Info(const std::vector<const std::vector<uint8_t> *> &pics, int finW, int finH,
                     int tileW = 640, int tileH = 360, int videoW = 1920, int videoH = 1080) {
    MediaJoinInfo info{};
    info.s32VdecChn = jpegChn_;
    info.u32VideoW = videoW;
    info.u32VideoH = videoH;
    info.s32VoDev = 0;
    info.s32VoChn = 0;
    info.u32FinWidth = finW;
    info.u32FinHeight = finH;
    info.m_iPicCnt = static_cast<int>(pics.size());
    for (size_t i = 0; i < pics.size(); ++i) {
      info.astPicInfo[i].pData = pics[i]->data();
      info.astPicInfo[i].u32Len = static_cast<int>(pics[i]->size());
      info.astPicInfo[i].u32SubWidth = tileW;
      info.astPicInfo[i].u32SubHeight = tileH;
    }
    return info;
  }

  // The colour the window shows at (x, y), and the shown frame's size.
  void Shown() {
    int size = 0;
    ASSERT_EQ(mimodel_port_rgb(0, 0, nullptr, 0, &w_, &h_), 0);
    size = w_ * h_ * 3;
    rgb_.resize(static_cast<size_t>(size));
    ASSERT_EQ(mimodel_port_rgb(0, 0, rgb_.data(), size, &w_, &h_), 0);
  }
  Rgb At(int x, int y) const {
    const uint8_t *p = &rgb_[(static_cast<size_t>(y) * w_ + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  }
  static bool Is(Rgb c, int r, int g, int b) {
    return std::abs(c.r - r) < 24 && std::abs(c.g - g) < 24 && std::abs(c.b - b) < 24;
  }
  static std::string Text(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  }

  int jpegChn_ = -1;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> rgb_;
};

TEST_F(Join, ThreePicturesSideBySide) {
  auto info = Info({&Jpeg("red"), &Jpeg("lime"), &Jpeg("blue")}, 1920, 1080);
  ASSERT_EQ(qx_meida_JoinPic(&info), 0);
  Shown();
  EXPECT_EQ(w_, 1920);
  EXPECT_EQ(h_, 1080);
  EXPECT_TRUE(Is(At(320, 180), 255, 0, 0)) << Text(At(320, 180));
  EXPECT_TRUE(Is(At(960, 180), 0, 255, 0)) << Text(At(960, 180));
  EXPECT_TRUE(Is(At(1600, 359), 0, 0, 255)) << Text(At(1600, 359));
  EXPECT_TRUE(Is(At(1919, 0), 0, 0, 255));
  EXPECT_TRUE(Is(At(960, 360), 0, 0, 0)) << Text(At(960, 360));  // below the tiles: filled black
  MimodelPort p;
  mimodel_port_state(0, 0, &p);
  EXPECT_EQ(p.attr.srcWidth, 1920);
  // Only the display buffer's frame and the colour coach stay allocated.
  EXPECT_EQ(mimodel_mma_blocks(), 1);
}

// With the frame 1000 wide the second tile is cut at the edge and the third,
// which would start at 1280, is left out: nothing is drawn past the buffer.
TEST_F(Join, TilesAreCutAtTheFrameEdge) {
  auto info = Info({&Jpeg("red"), &Jpeg("lime"), &Jpeg("blue")}, 1000, 1080);
  mimodel_log_clear();
  ASSERT_EQ(qx_meida_JoinPic(&info), 0);
  Shown();
  EXPECT_EQ(w_, 1000);
  EXPECT_TRUE(Is(At(320, 100), 255, 0, 0));
  EXPECT_TRUE(Is(At(999, 100), 0, 255, 0)) << Text(At(999, 100));
  auto log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_GFX_BitBlit(fmt 10 [0,0,360,360]->[640,0,360,360]) = 0"), 0);
  EXPECT_LT(mt::Find(log, "MI_GFX_BitBlit(fmt 10 [0,0,640,360]->[1280,"), 0);
  EXPECT_EQ(mimodel_log_count("MI_VDEC_SendStream"), 2);  // the third is not decoded
  int fills = 0, tiles = 0;
  for (const auto &e : log) {
    if (e.rfind("MI_GFX_BitBlit(fmt 10 [0,0,128,16]->[0,0,1000,1080]) = 0", 0) == 0) ++fills;
    else if (e.rfind("MI_GFX_BitBlit(", 0) == 0) ++tiles;
  }
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(tiles, 2);
}

TEST_F(Join, LobbyFit) {
  // Portrait pictures: drawn 202 wide, centred at x 219 of each tile.
  auto portrait = Info({&Jpeg("red"), &Jpeg("lime")}, 1280, 360, 640, 360, 720, 1280);
  ASSERT_EQ(qx_meida_JoinPic(&portrait), 0);
  Shown();
  EXPECT_TRUE(Is(At(218, 180), 0, 0, 0)) << Text(At(218, 180));
  EXPECT_TRUE(Is(At(219, 180), 255, 0, 0)) << Text(At(219, 180));
  EXPECT_TRUE(Is(At(420, 180), 255, 0, 0));
  EXPECT_TRUE(Is(At(421, 180), 0, 0, 0)) << Text(At(421, 180));
  EXPECT_TRUE(Is(At(640 + 219, 10), 0, 255, 0));
  // Very wide pictures (9 x 3840 > 16 x 1080): 640 x 180 at y 90.
  auto wide = Info({&Jpeg("blue"), &Jpeg("red")}, 1280, 360, 640, 360, 3840, 1080);
  ASSERT_EQ(qx_meida_JoinPic(&wide), 0);
  Shown();
  EXPECT_TRUE(Is(At(100, 89), 0, 0, 0));
  EXPECT_TRUE(Is(At(100, 90), 0, 0, 255));
  EXPECT_TRUE(Is(At(100, 269), 0, 0, 255));
  EXPECT_TRUE(Is(At(100, 270), 0, 0, 0));
  EXPECT_TRUE(Is(At(700, 180), 255, 0, 0));
  // The fit itself; a picture of no size keeps the tile and divides by nothing.
  const struct {
    int lobby, videoW, videoH;
    int out[4];
  } cases[] = {
      {1, 720, 1280, {219, 0, 202, 360}},  {2, 3840, 1080, {0, 90, 640, 180}},
      {1, 0, 0, {0, 0, 640, 360}},         {2, 0, 0, {0, 0, 640, 360}},
      {2, 900, 100, {0, 0, 640, 360}},     {0, 720, 1280, {0, 0, 640, 360}},
  };
  const int tile[4] = {0, 0, 640, 360};
  for (const auto &c : cases) {
    int out[4];
    ASSERT_EQ(media_ChangeLobbyRect(tile, out, c.lobby, c.videoW, c.videoH), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.out[i]) << c.lobby << " " << c.videoW << " " << i;
  }
  EXPECT_EQ(media_ChangeLobbyRect(nullptr, const_cast<int *>(tile), 1, 1, 1), -1);
  // A 0 x 0 source size is no lobby class: the join draws whole tiles.
  auto none = Info({&Jpeg("red"), &Jpeg("lime")}, 1280, 360, 640, 360, 0, 0);
  ASSERT_EQ(qx_meida_JoinPic(&none), 0);
  Shown();
  EXPECT_TRUE(Is(At(0, 0), 255, 0, 0));
}

TEST_F(Join, APictureThatNeverDecodesIsSkipped) {
  std::vector<uint8_t> junk(300, 0x5A);
  auto info = Info({&Jpeg("red"), &junk, &Jpeg("blue")}, 1920, 360);
  ASSERT_EQ(qx_meida_JoinPic(&info), 0);
  Shown();
  EXPECT_TRUE(Is(At(320, 180), 255, 0, 0));
  EXPECT_TRUE(Is(At(960, 180), 0, 0, 0)) << Text(At(960, 180));
  EXPECT_TRUE(Is(At(1600, 180), 0, 0, 255));
}

// A send that fails half way ends the join: the half-built frame is dropped,
// the window keeps what it showed, nothing stays allocated.
TEST_F(Join, AFailedSendShowsNoHalfBuiltFrame) {
  auto first = Info({&Jpeg("lime")}, 1920, 1080);
  ASSERT_EQ(qx_meida_JoinPic(&first), 0);
  MimodelPort before;
  mimodel_port_state(0, 0, &before);
  // The second picture is larger than the decoder's stream buffer.
  std::vector<uint8_t> huge(640 * 360 * 2 + 1, 0xFF);
  auto info = Info({&Jpeg("red"), &huge, &Jpeg("blue")}, 1920, 1080);
  EXPECT_EQ(qx_meida_JoinPic(&info), static_cast<int>(0xA0082003));
  EXPECT_EQ(mimodel_log_count("MI_VDEC_SendStream"), 3);
  MimodelPort after;
  mimodel_port_state(0, 0, &after);
  EXPECT_EQ(after.framesShown, before.framesShown);
  Shown();
  EXPECT_TRUE(Is(At(100, 100), 0, 255, 0));
  EXPECT_EQ(mimodel_mma_blocks(), 1);
  auto good = Info({&Jpeg("red"), &Jpeg("blue")}, 1920, 1080);
  EXPECT_EQ(qx_meida_JoinPic(&good), 0);  // the decoder works again
}

TEST_F(Join, ArgumentsAndThePictureBound) {
  EXPECT_EQ(qx_meida_JoinPic(nullptr), -1);
  auto info = Info({&Jpeg("red")}, 640, 360);
  info.m_iPicCnt = 0;
  EXPECT_EQ(qx_meida_JoinPic(&info), -1);
  info.m_iPicCnt = MEDIA_JOIN_MAX_PICS + 1;
  mimodel_log_clear();
  EXPECT_EQ(qx_meida_JoinPic(&info), -1);
  EXPECT_EQ(mimodel_log_count(nullptr), 0);
  EXPECT_EQ(qx_meida_JoinOnePic(nullptr), -1);
  EXPECT_EQ(qx_meida_JoinMultiPic(nullptr), -1);
  // One picture fills the whole frame: sizes rounded to 4 and to even.
  info = Info({&Jpeg("red")}, 1003, 601);
  ASSERT_EQ(qx_meida_JoinPic(&info), 0);
  Shown();
  EXPECT_EQ(w_, 1000);
  EXPECT_EQ(h_, 600);
  EXPECT_TRUE(Is(At(999, 599), 255, 0, 0));
  EXPECT_EQ(media_Bitblit(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(media_FillColor(nullptr), -1);
}

// The fill covers a frame of any size from the 128 x 16 coach, within its
// stride: the line padding is not touched.
TEST_F(Join, FillCoversTheFrame) {
  MiChnPort port{MI_MOD_DISP, 0, 1, 0};
  MiBufConf conf{MI_PIXFMT_ARGB1555, 100, 30, 0};
  MiBufInfo b;
  MiBufHandle h;
  ASSERT_EQ(MI_SYS_ChnInputPortGetBuf(&port, &conf, &b, &h, 100), 0);
  ASSERT_EQ(b.stride[0], 224);  // 112 pixels
  auto *bytes = static_cast<uint8_t *>(b.virAddr[0]);
  std::memset(bytes, 0xFF, static_cast<size_t>(b.stride[0]) * 30);
  ASSERT_EQ(media_FillColor(&b), 0);
  int black = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) {
      uint16_t v;
      std::memcpy(&v, bytes + y * b.stride[0] + 2 * x, 2);
      black += v == 0x8000;
    }
  EXPECT_EQ(black, 100 * 30);
  EXPECT_EQ(bytes[200], 0xFF);
  EXPECT_EQ(MI_SYS_ChnInputPortPutBuf(h, &b, 1), 0);
}

}  // namespace
