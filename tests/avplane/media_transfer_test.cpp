// Decoder clipping and frame transfer, run against the media interface model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "media_test_util.h"

namespace {

const uint8_t kFrame42[] = {0, 0, 0, 1, 0x65, 0x88, 0x42};  // the model paints luma 0x42
const uint8_t kFrame10[] = {0, 0, 0, 1, 0x65, 0x88, 0x10};

class FrameTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mt::StartAll()); }
  void TearDown() override { mt::StopAll(); }
  static MimodelPort Port(int chn) {
    MimodelPort p;
    mimodel_port_state(0, chn, &p);
    return p;
  }
  // A decoder of w x h for logical channel `log`, with the scaler of the
  // same number that clipping cuts at.
  static int ClipDecoder(int w, int h, int log) {
    int ch = mt::Create(0, w, h, log);
    EXPECT_EQ(media_StartDivp(ch, 1920, 1920), 0);
    return ch;
  }
  static MiRect Crop(int divp) {
    MimodelDivp d;
    mimodel_divp_state(divp, &d);
    return d.crop;
  }
  // Decoder -> window, with one frame shown.
  static int Shown(int chn, int w, int h, const uint8_t *frame, size_t len) {
    EXPECT_EQ(mt::Window(0, chn, 0, 0, w, h), 0);
    int ch = mt::Create(0, w, h);
    EXPECT_EQ(media_VdecBindOutput(ch, 0, chn), 0);
    EXPECT_EQ(media_VdecSendStream(ch, frame, static_cast<int>(len), 100 + chn, 1), 0);
    EXPECT_EQ(mimodel_wait_idle(5000), 0);
    return ch;
  }
};

TEST_F(FrameTransfer, ClipByThousandths) {
  int ch = ClipDecoder(1920, 1080, 3);
  ASSERT_EQ(ch, 0);
  // The model's 1920 x 1080 decoder has a 1920 x 1088 picture.
  const struct {
    int rect[4];
    MiRect crop;
  } cases[] = {
      // 1088 / 2 = 544 is a whole 16-pixel step: no widening.
      {{0, 0, 500, 500}, {0, 0, 960, 544}},
      // 9 pixels, 9 past a step: widened by 16 from x 9 down to 0, never
      // wrapping; the scaler then raises the width to 64.
      {{5, 0, 5, 1000}, {0, 0, 64, 1088}},
      // 540 mod 16 = 12: 16 more lines, starting 16 higher.
      {{0, 250, 1000, 497}, {0, 256, 1920, 556}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(media_VdecStartClipSide(3, c.rect), 0) << c.rect[0] << "," << c.rect[3];
    MiRect r = Crop(ch);
    EXPECT_EQ(r.x, c.crop.x) << c.rect[0] << "," << c.rect[3];
    EXPECT_EQ(r.y, c.crop.y) << c.rect[0] << "," << c.rect[3];
    EXPECT_EQ(r.width, c.crop.width) << c.rect[0] << "," << c.rect[3];
    EXPECT_EQ(r.height, c.crop.height) << c.rect[0] << "," << c.rect[3];
  }
  ASSERT_EQ(media_VdecStopClipSide(3), 0);
  EXPECT_EQ(Crop(ch).width, 0);
  // Pictures above 1920 are cut in scaler coordinates of at most 1920.
  int big = ClipDecoder(3840, 2144, 4);
  int whole[4] = {0, 0, 1000, 1000};
  ASSERT_EQ(media_VdecStartClipSide(4, whole), 0);
  MiRect r = Crop(big);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1920);
  EXPECT_EQ(media_VdecStartClipSide(3, nullptr), -1);
  EXPECT_EQ(media_VdecStartClipSide(9, whole), -1);  // no decoder for it
  EXPECT_EQ(media_VdecStopClipSide(9), -1);
}

TEST_F(FrameTransfer, ClipByPixels) {
  ASSERT_EQ(ClipDecoder(1920, 1080, 2), 0);
  ASSERT_EQ(ClipDecoder(3840, 2144, 5), 1);
  const struct {
    int log, rect[4];
    MiRect crop;
  } cases[] = {
      {2, {101, 51, 99, 49}, {100, 50, 100, 52}},
      {2, {1900, 0, 100, 100}, {1816, 0, 104, 104}},      // kept inside the right edge
      {2, {0, 0, 1920, 1088}, {0, 0, 1920, 1088}},        // the whole picture
      {5, {1920, 0, 960, 100}, {960, 0, 482, 92}},        // brought within 1920
  };
  for (const auto &c : cases) {
    ASSERT_EQ(qxmedia_VdecStartClip_Abs(c.log, 0, c.rect), 0) << c.rect[0];
    MiRect r = Crop(media_GetLogChnToVdecChn(c.log));
    EXPECT_EQ(r.x, c.crop.x) << c.rect[0];
    EXPECT_EQ(r.y, c.crop.y) << c.rect[0];
    EXPECT_EQ(r.width, c.crop.width) << c.rect[0];
    EXPECT_EQ(r.height, c.crop.height) << c.rect[0];
  }
  mimodel_log_clear();
  int rect[4] = {0, 0, 64, 64};
  EXPECT_EQ(qxmedia_VdecStartClip_Abs(2, 1, rect), -1);
  EXPECT_EQ(qxmedia_VdecStartClip_Abs(2, 0, nullptr), -1);
  EXPECT_EQ(mimodel_log_count(nullptr), 0);
  EXPECT_EQ(qxmedia_VdecStartClip_Abs(40, 0, rect), -1);
}

TEST(MediaClip, RectangleTable) {
  ASSERT_EQ(media_InitDec(), 0);
  int *six = media_GetLogChnClipRect(6);
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(media_GetLogChnClipRect(70), six);
  EXPECT_EQ(media_GetLogChnClipRect(63), media_GetLogChnClipRect(127));
  EXPECT_EQ(media_GetLogChnClipRect(128), nullptr);
  EXPECT_EQ(media_GetLogChnClipRect(-1), nullptr);
  six[2] = 500;
  ASSERT_EQ(media_InitDec(), 0);
  EXPECT_EQ(six[2], 0);
}

TEST_F(FrameTransfer, DecodedFrameIntoAHostBuffer) {
  int ch = Shown(0, 352, 288, kFrame42, sizeof kFrame42);
  void *virt = nullptr, *desc = nullptr;
  coach *c = media_initCoach(180, 100, &virt, &desc);
  ASSERT_NE(c, nullptr);
  // The chain ends at the window: its shown frame, scaled to 176 x 100.
  ASSERT_EQ(media_VdecGetStreamData(ch, c, 176, 100), 0);
  EXPECT_EQ(c->frame.width, 176);
  EXPECT_EQ(c->frame.height, 100);
  EXPECT_EQ(c->frame.pixelFormat, MI_PIXFMT_YUV420SP);
  EXPECT_EQ(c->frame.stride, 176u);
  EXPECT_EQ(c->frame.pts, 100u);
  auto *luma = static_cast<uint8_t *>(virt);
  EXPECT_EQ(luma[0], 0x42);
  EXPECT_EQ(luma[99 * 176 + 175], 0x42);
  EXPECT_EQ(luma[176 * 100], 128);  // chroma right after the luma lines
  // A picture larger than the host's buffer is refused, not written past it.
  EXPECT_EQ(media_VdecGetStreamData(ch, c, 352, 288), -1);
  EXPECT_EQ(media_DestoryCoach(&c), 0);
  // A chain that yields nothing: five tries, 10 ms apart.
  int idle = mt::Create(0, 352, 288);
  mimodel_log_clear();
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(media_VdecGetStreamData(idle, nullptr, 176, 100), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start)
                .count();
  EXPECT_EQ(mimodel_log_count("MI_SYS_ChnOutputPortGetBuf"), 5);
  EXPECT_GE(ms, 45);
  EXPECT_EQ(mimodel_mma_blocks(), 1);  // the colour coach only
}

TEST_F(FrameTransfer, HostPictureOntoADisplayChannel) {
  void *virt = nullptr, *desc = nullptr;
  coach *c = media_initCoach(64, 32, &virt, &desc);
  ASSERT_NE(c, nullptr);
  auto *px = static_cast<uint16_t *>(virt);
  for (int i = 0; i < 64 * 32; ++i) px[i] = 0xFC00;  // opaque red
  // An unfed window takes it directly, scaled to the window.
  ASSERT_EQ(mt::Window(0, 2, 0, 0, 320, 180), 0);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 2, MEDIA_VO_CTRL_ENABLE), 0);
  ASSERT_EQ(media_VpssSendStreamData(0, 2, c), 0);
  std::vector<uint8_t> rgb(320 * 180 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(mimodel_port_rgb(0, 2, rgb.data(), static_cast<int>(rgb.size()), &w, &h), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 180);
  EXPECT_EQ(rgb[(179 * 320 + 319) * 3], 255);
  EXPECT_EQ(rgb[(179 * 320 + 319) * 3 + 1], 0);
  // A fed window takes it at the start of its chain: the decoder's input.
  int ch = Shown(3, 352, 288, kFrame42, sizeof kFrame42);
  uint32_t before = Port(3).framesShown;
  mimodel_log_clear();
  ASSERT_EQ(media_VpssSendStreamData(0, 3, c), 0);
  EXPECT_GE(mt::Find(mt::Log(), "MI_SYS_ChnInputPortGetBuf([8,0," + std::to_string(ch) +
                                    ",0] 352x288 fmt 10 1000)"),
            0);
  EXPECT_EQ(Port(3).framesShown, before + 1);
  // A stuck window does not hold the host for ever.
  mimodel_inbuf_block(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(media_VpssSendStreamData(0, 2, c), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  mimodel_inbuf_block(0);
  ASSERT_EQ(mt::Window(0, 4, 0, 0, 0, 0), 0);
  EXPECT_EQ(media_VpssSendStreamData(0, 4, c), -1);
  EXPECT_EQ(media_VpssSendStreamData(0, 2, nullptr), -1);
  EXPECT_EQ(media_DestoryCoach(&c), 0);
  EXPECT_EQ(mimodel_mma_blocks(), 1);
}

TEST_F(FrameTransfer, FrameFromOneChainIntoAnother) {
  int a = Shown(0, 352, 288, kFrame42, sizeof kFrame42);
  Shown(1, 352, 288, kFrame10, sizeof kFrame10);
  ASSERT_EQ(Port(1).frameLuma, 0x10);
  ASSERT_EQ(media_VdecGetDataSend2Vpss(0, 1, a), 0);
  EXPECT_EQ(Port(1).frameLuma, 0x42);
  EXPECT_EQ(Port(1).framesShown, 2u);
  // A refused injection gives the frame back.
  mimodel_fault("MI_SYS_ChnPortInjectBuf", -1, 0x99, 1);
  EXPECT_EQ(media_VdecGetDataSend2Vpss(0, 1, a), 0x99);
  EXPECT_EQ(mimodel_mma_blocks(), 1);
}

TEST_F(FrameTransfer, CopyBetweenDisplayChannels) {
  int a = Shown(0, 352, 288, kFrame42, sizeof kFrame42);
  ASSERT_EQ(mt::Window(0, 5, 0, 0, 704, 576), 0);
  mimodel_log_clear();
  ASSERT_EQ(qxmedia_CopyVpssFrame(0, 0, 0, 5), 0);
  auto log = mt::Log();
  int get = mt::Find(log, "MI_SYS_ChnOutputPortGetBuf([8,0," + std::to_string(a) + ",0]) = 0");
  int off = mt::Find(log, "MI_DISP_DisableInputPort(0 5) = 0", get);
  int set = mt::Find(log, "MI_DISP_SetInputPortAttr(0 5 [0,0,704,576] src 352x288) = 0", off);
  int on = mt::Find(log, "MI_DISP_EnableInputPort(0 5) = 0", set);
  int sync = mt::Find(log, "MI_DISP_SetInputPortSyncMode(0 5 2) = 0", on);
  int buf = mt::Find(log, "MI_SYS_ChnInputPortGetBuf([15,0,5,0] 352x288 fmt 11 100) = 0", sync);
  EXPECT_TRUE(get >= 0 && off > get && set > off && on > set && sync > on && buf > sync);
  MimodelPort p = Port(5);
  ASSERT_TRUE(p.hasFrame);
  EXPECT_EQ(p.frameWidth, 352);
  EXPECT_EQ(p.frameLuma, 0x42);
  std::vector<uint8_t> rgb(352 * 288 * 3);
  int w, h;
  ASSERT_EQ(mimodel_port_rgb(0, 5, rgb.data(), static_cast<int>(rgb.size()), &w, &h), 0);
  EXPECT_EQ(rgb[(287 * 352 + 351) * 3], 0x42);  // the last line of chroma was copied too
  // Through a scaler the decoder behind it is found; a smaller target is
  // refused, nothing is shown and the frame goes back.
  ASSERT_EQ(mt::Window(0, 6, 0, 0, 100, 60), 0);
  int b = mt::Create(0, 1920, 1080);
  ASSERT_EQ(media_VdecBindOutput(b, 0, 6), 0);
  ASSERT_EQ(media_VdecSendStream(b, kFrame42, sizeof kFrame42, 1, 1), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  ASSERT_EQ(mt::Window(0, 7, 0, 0, 176, 144), 0);
  EXPECT_EQ(qxmedia_CopyVpssFrame(0, 6, 0, 7), -1);
  EXPECT_FALSE(Port(7).hasFrame);
  EXPECT_EQ(mimodel_mma_blocks(), 1);
  EXPECT_EQ(qxmedia_CopyVpssFrame(0, 8, 0, 7), -1);  // nothing feeds window 8
}

TEST_F(FrameTransfer, ScalerDepth) {
  ASSERT_EQ(media_StartDivp(3, 1920, 1920), 0);
  const struct {
    int depth, user;
  } cases[] = {{9, 4}, {5, 4}, {3, 3}, {0, 0}};
  for (const auto &c : cases) {
    ASSERT_EQ(qxmedia_VpssSetDepth(3, 0, c.depth), 0);
    MiChnPort port{MI_MOD_DIVP, 0, 3, 0};
    int user = -1, total = -1;
    ASSERT_EQ(mimodel_port_depth(&port, &user, &total), 0);
    EXPECT_EQ(user, c.user) << c.depth;
    EXPECT_EQ(total, 5);
  }
  EXPECT_NE(qxmedia_VpssSetDepth(4, 0, 2), 0);  // no such scaler
}

}  // namespace
