// Decoder channels, decoder-to-display binding, display device and HDMI, run
// against the media interface model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "media_test_util.h"
#include "qx_alone.h"
#include "qx_test.h"
#include "qxhost.h"
#include "qxhost_media.h"

namespace {

// Runs the library's decoder, binding, display and HDMI calls, then checks them against the
// model's state and its ordered call log. A decoder case usually sets a window, creates a decoder,
// binds the two, sends kFrame and reads the port back after mimodel_wait_idle. The display cases
// look at HDMI start, size codes, colour settings and hot-plug, and at what reaches the host
// through HostCb. The cases share one model per process, which StopAll empties after each fixture
// case, so a case must build everything it relies on.
const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 0x88, 0x42};  // last byte: the luma the model paints

// Copies the library's display event into the host's own struct, whose last pair stays 0. Cases
// then read the result back from the host with qxhost_media_last_display.
void HostCb(MediaDispInfo i) {
  QxHostDispInfo h{i.event, i.width, i.height, i.rate, {0, 0}};
  qxhost_media_display(h);
}

class Video : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the start because starting the display can already report to the host.
    ASSERT_EQ(qxmedia_RegCallBack(0, HostCb), 0);
    ASSERT_TRUE(mt::StartAll());
  }
  void TearDown() override { mt::StopAll(); }
  MimodelPort Port(int layer, int chn) {
    MimodelPort p;
    mimodel_port_state(layer, chn, &p);
    return p;
  }
};

TEST_F(Video, DecoderFeedsAWindowAndTheWindowKeepsItsFrame) {
  ASSERT_EQ(mt::Window(0, 3, 0, 0, 704, 576), 0);
  int ch = mt::Create(0, 1920, 1080, 5);
  ASSERT_EQ(ch, 0);
  EXPECT_EQ(media_GetLogChnToVdecChn(5), 0);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 3), 0);
  // 1920 <= 8 x 704: the decoder scales by itself.
  MimodelVdec v;
  ASSERT_EQ(mimodel_vdec_state(ch, &v), 0);
  EXPECT_EQ(v.outWidth, 704);
  EXPECT_EQ(v.outHeight, 576);
  // 1920 x 1088 x 3 / 2 is 3133440 bytes, well above the cap of 0x100000 (1048576).
  EXPECT_EQ(v.bufSize, 0x100000u);  // 1920 x 1088 x 3 / 2 capped
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 1234, 0), 0);
  // Sending only queues the stream; the port is read after the model has finished with it.
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  MimodelPort p = Port(0, 3);
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.syncMode, 2);
  EXPECT_EQ(p.attr.srcWidth, 704);
  ASSERT_TRUE(p.hasFrame);
  EXPECT_EQ(p.frameWidth, 704);
  EXPECT_EQ(p.frameHeight, 576);
  EXPECT_EQ(p.frameOrigin, ch);
  EXPECT_EQ(p.framePts, 1234u);
  EXPECT_EQ(p.frameLuma, 0x42);
  // Unbinding stops the flow; the port keeps showing the last frame.
  ASSERT_EQ(media_VdecUnBindOutput(ch, 0, 3), 0);
  // An unbound decoder still accepts streams, so status 0 does not mean shown: PTS 99 never
  // reaches the window.
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 99, 0), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  p = Port(0, 3);
  EXPECT_EQ(p.framePts, 1234u);
  EXPECT_EQ(p.framesShown, 1u);
  EXPECT_EQ(media_DestoryVdec(ch, 0), 0);
  EXPECT_EQ(mimodel_vdec_state(ch, &v), -1);
}

TEST_F(Video, LargeDecoderIntoSmallWindowGoesThroughAScaler) {
  // 3840 x 2160 cannot be created (area must stay below 8294400); the rule
  // kept is the decoder's, and 3840 x 2144 exercises the same chain.
  EXPECT_EQ(mt::Create(0, 3840, 2160), -1);
  ASSERT_EQ(mt::Window(0, 1, 0, 0, 240, 135), 0);
  // 3840 x 2144 is 8232960, just under the limit, while 3840 x 2160 is exactly 8294400 and so is
  // refused.
  int ch = mt::Create(0, 3840, 2144);
  ASSERT_GE(ch, 0);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 1), 0);
  MimodelVdec v;
  mimodel_vdec_state(ch, &v);
  // The decoder shrinks by at most 8: 3840 / 8 = 480 is still twice the window's 240, so a scaler
  // must do the rest.
  EXPECT_EQ(v.outWidth, 480);
  EXPECT_EQ(v.outHeight, 268);  // max(2144 / 8, 134) + 1, even
  MimodelDivp d;
  // Scalers are handed out from number 1 and do not follow the window number: windows 2 and 6 also
  // get scaler 1 in later cases.
  ASSERT_EQ(mimodel_divp_state(1, &d), 0);
  EXPECT_EQ(d.crop.width, 480);
  EXPECT_EQ(d.crop.height, 268);
  EXPECT_EQ(d.outWidth, 240);
  // The window's 135 lines are rounded down to an even 134.
  EXPECT_EQ(d.outHeight, 134);
  MiChnPort disp{MI_MOD_DISP, 0, 1, 0}, src;
  ASSERT_EQ(mimodel_bind_source(&disp, &src), 0);
  EXPECT_EQ(src.modId, MI_MOD_DIVP);
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 7, 1), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  MimodelPort p = Port(0, 1);
  ASSERT_TRUE(p.hasFrame);
  EXPECT_EQ(p.frameWidth, 240);
  EXPECT_EQ(p.frameHeight, 134);
  // The origin stays the decoder even though the scaler is what feeds the window.
  EXPECT_EQ(p.frameOrigin, ch);
  // Rebinding the window to a decoder that fits releases the scaler.
  int small = mt::Create(0, 640, 360);
  // 640 is within 8 x 240 and 360 within 8 x 135, so no scaler is needed. The new bind replaces
  // the old chain without an explicit unbind.
  ASSERT_EQ(media_VdecBindOutput(small, 0, 1), 0);
  EXPECT_EQ(mimodel_divp_state(1, &d), -1);
  ASSERT_EQ(mimodel_bind_source(&disp, &src), 0);
  EXPECT_EQ(src.modId, MI_MOD_VDEC);
  EXPECT_EQ(src.chnId, small);
  EXPECT_EQ(mimodel_bind_count(), 1);  // no stale decoder-to-scaler bind
}

// Each window needs a scaler, since 1920 is more than 8 x 128 = 1024. Five binds succeed and the
// sixth finds none left, which fails the bind but not the decoder.
TEST_F(Video, SixthSmallWindowFindsNoScaler) {
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(mt::Window(0, i, 0, 0, 128, 64), 0);
    int ch = mt::Create(0, 1920, 1080);
    ASSERT_EQ(ch, i);
    int r = media_VdecBindOutput(ch, 0, i);
    if (i < 5) {
      EXPECT_EQ(r, 0) << i;
    } else {
      EXPECT_NE(r, 0);
      char text[2048];
      qxmedia_GetDebugInfo(text, sizeof text);
      // Decoder 5 is still listed as created after its failed bind. The row is matched with its
      // tabs, so a change to the column layout shows up here.
      EXPECT_NE(std::strstr(text, "5\tCreate\t1920 * 1080\tH264\t1\t-1\t"), nullptr) << text;
    }
  }
  // Destroying a bound decoder unbinds it first and frees its scaler.
  EXPECT_EQ(media_DestoryVdec(0, 0), 0);
  MimodelDivp d;
  EXPECT_EQ(mimodel_divp_state(1, &d), -1);
  // The same bind that failed in the loop now succeeds with the scaler that decoder 0 gave back.
  EXPECT_EQ(media_VdecBindOutput(5, 0, 5), 0);
}

TEST_F(Video, ChannelAllocation) {
  // Type 0 fills channels 0 to 15, lowest first. Type 4 below has its own two, 16 and 17, which it
  // still gets when the first sixteen are taken.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(mt::Create(0, 352, 288), i);
  EXPECT_EQ(mt::Create(3, 352, 288), -1);
  EXPECT_EQ(mt::Create(4, 640, 480), 16);
  EXPECT_EQ(mt::Create(4, 640, 480), 17);
  EXPECT_EQ(mt::Create(4, 640, 480), -1);
  EXPECT_EQ(mt::Create(1, 640, 480), -1);  // MJPEG is not decoded
  // Frees one channel in the middle, so the next creation has to find and reuse number 3.
  EXPECT_EQ(media_DestoryVdec(3, 0), 0);
  EXPECT_EQ(mt::Create(2, 352, 288), 3);  // MPEG4 is taken as H.264
  // A SoC refusal at creation frees nothing and keeps the channel free.
  mimodel_fault("MI_VDEC_CreateChn", -1, 0x55, 1);
  // The fault is still armed after this, as destroying does not call MI_VDEC_CreateChn. Channel 4
  // is the only free one of its range, so the second creation below returns 4 only if the refused
  // one did not keep it.
  EXPECT_EQ(media_DestoryVdec(4, 0), 0);
  EXPECT_EQ(mt::Create(0, 352, 288), -1);
  EXPECT_EQ(mt::Create(0, 352, 288), 4);
}

TEST_F(Video, FailedStartUndoesTheCreation) {
  mimodel_fault("MI_VDEC_StartChn", -1, 0x66, 1);
  EXPECT_EQ(mt::Create(0, 352, 288, 7), -1);
  MimodelVdec v;
  EXPECT_EQ(mimodel_vdec_state(0, &v), -1);  // stopped and destroyed again
  // The entry for logical channel 7 must go as well, or lookups would lead to a decoder that no
  // longer exists.
  EXPECT_EQ(media_GetLogChnToVdecChn(7), -1);
  EXPECT_EQ(mt::Create(0, 352, 288, 7), 0);
  EXPECT_EQ(mimodel_vdec_state(0, &v), 0);
  EXPECT_TRUE(v.started);
  EXPECT_EQ(v.userDepth, 2);
  EXPECT_EQ(v.totalDepth, 4);
}

TEST_F(Video, RefusedSocBindLeavesNoTrace) {
  ASSERT_EQ(mt::Window(0, 4, 0, 0, 640, 360), 0);
  int ch = mt::Create(0, 640, 360);
  mimodel_fault("MI_SYS_BindChnPort2", -1, 0x99, 1);
  EXPECT_NE(media_VdecBindOutput(ch, 0, 4), 0);
  MediaChnPort disp{MEDIA_MOD_DISP, 0, 4, 0}, found;
  // Asks the library's own record of binds, while mimodel_bind_count asks the SoC model. After a
  // refusal neither may hold the bind.
  EXPECT_EQ(media_Sys_GetBindbyDest(&disp, &found), -1);
  EXPECT_EQ(mimodel_bind_count(), 0);
  EXPECT_EQ(media_VdecBindOutput(ch, 0, 4), 0);
  // Unbinding a decoder that is not bound is refused by its status.
  int other = mt::Create(0, 640, 360);
  // Window 4 is fed by the first decoder, so this refusal must leave that bind in place: the count
  // stays 1.
  EXPECT_EQ(media_VdecUnBindOutput(other, 0, 4), -1);
  EXPECT_EQ(mimodel_bind_count(), 1);
}

TEST_F(Video, BackInputRebindsThroughTheScaler) {
  ASSERT_EQ(mt::Window(0, 6, 0, 0, 100, 60), 0);
  int ch = mt::Create(0, 1920, 1080);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 6), 0);  // decoder -> scaler 1 -> window 6
  int other = mt::Create(0, 1920, 1080);
  // The window is named, but the bind that changes is the one into the scaler behind it.
  EXPECT_EQ(qxmedia_VdecUnBindBackInput(ch, 0, 6), 0);  // drops decoder -> scaler
  MiChnPort sc{MI_MOD_DIVP, 0, 1, 0}, src;
  EXPECT_EQ(mimodel_bind_source(&sc, &src), -1);
  EXPECT_EQ(qxmedia_VdecBindBackInput(other, 0, 6), 0);
  ASSERT_EQ(mimodel_bind_source(&sc, &src), 0);
  EXPECT_EQ(src.chnId, other);
  // A negative display device is accepted as a no-op, not reported as an error.
  EXPECT_EQ(qxmedia_VdecBindBackInput(other, -1, 6), 0);  // nothing to do
}

TEST_F(Video, DestroyOutOfRangePrintsTheAssertion) {
  std::string path = qxtest::WorkDir() + "/debug.txt";
  fpDebugFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(fpDebugFile, nullptr);
  // Channels run from 0 to 17, so 18 is the first number out of range.
  EXPECT_EQ(media_DestoryVdec(18, 0), -1);
  // Closing flushes the text to disk before it is read back; the pointer is then cleared so that
  // later output does not go to a closed file.
  std::fclose(fpDebugFile);
  fpDebugFile = nullptr;
  std::string text = qxtest::ReadFile(path);
  EXPECT_NE(text.find("src/qx_media_vdec: "), std::string::npos);
  EXPECT_NE(text.find("Assertion 'CHECK_VDEC_CHN(_s32ID)==qx_success' failed.\r\n"),
            std::string::npos);
}

TEST_F(Video, StartCodesAndCounters) {
  int ch = mt::Create(0, 352, 288);
  const uint8_t two[] = {0x12, 0x34};
  const uint8_t late[] = {0x01, 0, 0, 1, 0x65};
  const uint8_t bad[] = {0, 1, 0, 1, 0x65};
  // Two bytes without a start code are accepted, unlike the five bytes of `bad`. In `late` the
  // start code 0, 0, 1 begins one byte in, which is also accepted.
  EXPECT_EQ(media_VdecSendStream(ch, two, 2, 0, 0), 0);
  EXPECT_EQ(media_VdecSendStream(ch, late, sizeof late, 0, 0), 0);
  EXPECT_EQ(media_VdecSendStream(ch, bad, sizeof bad, 0, 0), 30004);
  EXPECT_EQ(media_VdecSendStream(18, late, sizeof late, 0, 0), -1);
  VdecCreatePara *p = media_GetGlobeVdecCrePara(ch);
  ASSERT_NE(p, nullptr);
  // The refused send counts both as a send and as a failure; the one to channel 18 does not show
  // up here.
  EXPECT_EQ(p->sendCount, 3u);
  EXPECT_EQ(p->sendFail, 1u);
  // A JPEG decoder takes pictures without start codes.
  int jpeg = mt::Create(4, 64, 64);
  EXPECT_EQ(media_VdecSendStream(jpeg, bad, sizeof bad, 0, 0), 0);
  // PTS 0xFFFFFFFE means "none" and widens to -2.
  mimodel_log_clear();
  EXPECT_EQ(media_VdecSendStream(ch, late, sizeof late, 0xFFFFFFFEu, 5), 0);
  auto log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_VDEC_SendStream(" + std::to_string(ch) + " len 5 pts -2 eof 1 rpt 0 wait 20)"), 0);
}

TEST_F(Video, FullStreamBufferIsRetriedOnceThenReported) {
  int ch = mt::Create(0, 352, 288);  // buffer 0x80000
  ASSERT_GE(ch, 0);
  // Holding the decoder keeps the first 0x50000 bytes in its buffer. A second send would need
  // 0xA0000 in all, more than 0x80000.
  mimodel_vdec_hold(ch, 1);
  std::vector<uint8_t> big(0x50000, 0);
  // Turns the leading zeros into the start code 0, 0, 0, 1, without which the send would be
  // refused for another reason.
  big[3] = 1;
  EXPECT_EQ(media_VdecSendStream(ch, big.data(), static_cast<int>(big.size()), 0, 0), 0);
  mimodel_log_clear();
  EXPECT_EQ(media_VdecSendStream(ch, big.data(), static_cast<int>(big.size()), 0, 0),
            MI_ERR_VDEC_BUF_FULL);
  EXPECT_EQ(mimodel_log_count("MI_VDEC_SendStream"), 2);  // the one retry
  // Both attempts belong to one send, so the failure is counted once.
  EXPECT_EQ(media_GetGlobeVdecCrePara(ch)->sendFail, 1u);
  // Once the decoder drains, sends go through again.
  mimodel_vdec_hold(ch, 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  EXPECT_EQ(media_VdecSendStream(ch, big.data(), static_cast<int>(big.size()), 0, 0), 0);
}

TEST_F(Video, RepeatFrames) {
  ASSERT_EQ(mt::Window(0, 0, 0, 0, 352, 288), 0);
  int ch = mt::Create(0, 352, 288);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 0), 0);
  VdecRptStream s{kFrame, sizeof kFrame, 0, 77};
  ASSERT_EQ(qxmedia_VdecEnableRptFrame(ch, &s), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  ASSERT_EQ(qxmedia_VdecPushRptFrame(ch), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  // One picture comes from the stream given when repeat mode was enabled, one from the single
  // push.
  EXPECT_EQ(Port(0, 0).framesShown, 2u);
  EXPECT_EQ(qxmedia_VdecDisableRptFrame(ch), 0);
  // With repeat mode off every push fails, and that is reported.
  mimodel_log_clear();
  EXPECT_NE(qxmedia_VdecPushRptFrame(ch), 0);
  // One push makes five attempts at the SoC before it gives up.
  EXPECT_EQ(mimodel_log_count("MI_VDEC_DecRepeatFrame"), 5);
  VdecRptStream empty{kFrame, 0, 0, 0};
  EXPECT_EQ(qxmedia_VdecEnableRptFrame(ch, &empty), -1);
  EXPECT_EQ(qxmedia_VdecEnableRptFrame(18, &s), -1);
}

// Plain arithmetic, so no library start is needed. The limit does not simply rise as pictures
// shrink: 176 x 112 gives 150 but 88 x 56 only 37. A width or height of 0 or less gives 0.
TEST(MediaVdec, FrameRateLimit) {
  const struct {
    int w, h, fps;
  } cases[] = {{1920, 1080, 95}, {1280, 720, 130}, {704, 576, 150}, {176, 112, 150},
               {88, 56, 37},     {3840, 2160, 30}, {0, 10, 0},      {10, -1, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(qxmedia_GetMaxDecFrmRateByVideoSize(c.w, c.h), c.fps) << c.w << "x" << c.h;
}

TEST_F(Video, CropAndOutputSize) {
  ASSERT_EQ(mt::Window(0, 2, 0, 0, 100, 60), 0);
  int ch = mt::Create(0, 1920, 1080);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 2), 0);
  MediaChnPort sc{MEDIA_MOD_DIVP, 0, 1, 0};
  // Crop on, in absolute pixels, then x, y, width and height. Width 10 is raised to 64 and height
  // 2 to 4 while the right and bottom edges stay put: x = 110 - 64 = 46, y = 102 - 4 = 98.
  int abs[6] = {1, 1, 100, 100, 10, 2};
  ASSERT_EQ(media_PortSetCrop(&sc, abs, 0, 0), 0);
  MimodelDivp d;
  mimodel_divp_state(1, &d);
  EXPECT_EQ(d.crop.x, 46);
  EXPECT_EQ(d.crop.y, 98);  // bottom edge 102 kept
  EXPECT_EQ(d.crop.width, 64);
  EXPECT_EQ(d.crop.height, 4);
  // The second value 0 means thousandths of a picture size passed with the call, so without a size
  // it is refused. With 240 wide, 500 gives x 120 and width 120.
  int rel[6] = {1, 0, 500, 500, 500, 500};
  EXPECT_EQ(media_PortSetCrop(&sc, rel, 0, 0), -1);
  ASSERT_EQ(media_PortSetCrop(&sc, rel, 240, 136), 0);
  mimodel_divp_state(1, &d);
  EXPECT_EQ(d.crop.x, 120);  // half coordinates: 60, right edge 240
  EXPECT_EQ(d.crop.width, 120);
  MediaChnPort disp{MEDIA_MOD_DISP, 0, 2, 0};
  int none[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_EQ(media_PortSetCrop(&disp, none, 0, 0), 0);
  MediaChnPort dec{MEDIA_MOD_VDEC, 0, ch, 0};
  EXPECT_EQ(media_PortSetCrop(&dec, none, 0, 0), -1);
  // A decoder's output never grows past its picture.
  int other = mt::Create(0, 320, 240);
  MediaChnPort odec{MEDIA_MOD_VDEC, 0, other, 0};
  ASSERT_EQ(media_PortSetOutputSize(&odec, 640, 480), 0);
  MimodelVdec v;
  mimodel_vdec_state(other, &v);
  EXPECT_EQ(v.outWidth, 320);
  EXPECT_EQ(v.outHeight, 240);
  // A window that grows makes the scaler's output follow it.
  ASSERT_EQ(mt::Window(0, 2, 0, 0, 200, 100), 0);
  // mt::Window changes only the model, so the library has to be told to look at the window again.
  ASSERT_EQ(media_VochnResize(0, 2), 0);
  mimodel_divp_state(1, &d);
  EXPECT_EQ(d.outWidth, 200);
  EXPECT_EQ(d.outHeight, 100);
}

// ---- display device and HDMI ----

// HDMI is started once, at the first device start of the process, and stays
// up: the cases that watch that start run alone.
class MediaVo : public ::testing::Test {
 protected:
  // There is no SetUp because cases must set the EDID, sink or callback before the start, or take
  // its steps one by one.
  void TearDown() override { mt::StopAll(); }
};

TEST_F(MediaVo, EdidPreferredTiming) {
  const struct {
    int clock, hAct, hBlank, vAct, vBlank;
    bool preferred, header;
    int result, w, h, rate;
  } cases[] = {
      {14850, 1920, 280, 1080, 45, true, true, 0, 1920, 1080, 60},   // 148.5 MHz
      {7425, 1920, 720, 1080, 45, true, true, 0, 1920, 1080, 25},    // 74.25 MHz
      {7425, 1280, 370, 720, 30, true, true, 0, 1280, 720, 60},
      {13860, 1920, 280, 1080, 45, true, true, 0, 1920, 1080, 0},    // 56 Hz: no rate
      {14850, 1920, 280, 1080, 45, false, true, -1, 0, 0, 0},        // nothing preferred
      {14850, 1920, 280, 1080, 45, true, false, -2, 0, 0, 0},        // bad header
  };
  // The rate is the pixel clock over the total size with blanking: 148500000 / (2200 x 1125) = 60,
  // and 74250000 / (2640 x 1125) = 25. The clock is given in units of 10 kHz.
  for (const auto &c : cases) {
    auto e = mt::Edid(c.clock, c.hAct, c.hBlank, c.vAct, c.vBlank, c.preferred, c.header);
    int out[3] = {0, 0, 0};
    EXPECT_EQ(media_GetVideoInfo(out, e.data(), 128), c.result) << c.clock;
    if (c.result == 0) {
      EXPECT_EQ(out[0], c.w);
      EXPECT_EQ(out[1], c.h);
      EXPECT_EQ(out[2], c.rate) << c.clock;
    }
  }
  auto good = mt::Edid(14850, 1920, 280, 1080, 45);
  int out[3];
  EXPECT_EQ(media_GetVideoInfo(out, good.data(), 127), -1);  // no whole block
  EXPECT_EQ(media_GetVideoInfo(out, nullptr, 128), -1);
  EXPECT_EQ(media_GetVideoInfo(nullptr, good.data(), 128), -1);
}

TEST_F(MediaVo, InitStartsHdmiThenTellsTheHost) {
  QX_TEST_ALONE();
  auto e = mt::Edid(7425, 1920, 720, 1080, 45);  // a 1080p25 monitor
  mimodel_hdmi_set_edid(e.data(), 128, 1);
  ASSERT_EQ(qxmedia_RegCallBack(0, HostCb), 0);
  ASSERT_TRUE(mt::StartAll(273, 1));
  QxHostDispInfo info;
  ASSERT_EQ(qxhost_media_last_display(&info), 0);
  EXPECT_EQ(info.event, 0);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
  // The host hears the monitor's preferred 25 Hz, although the output itself is started at the
  // requested 1080p60.
  EXPECT_EQ(info.rate, 25);
  auto log = mt::Log();
  // Each search starts at the entry found before it. A missing entry gives -1, which makes the
  // later searches fail too, so the order check cannot pass by accident.
  int init = mt::Find(log, "MI_HDMI_Init(cb)");
  int stop = mt::Find(log, "MI_HDMI_Stop(0)", init);
  int set = mt::Find(log, "MI_HDMI_SetAttr(0 timing 9 ", stop);  // 1080p60
  int start = mt::Find(log, "MI_HDMI_Start(0)", set);
  int pub = mt::Find(log, "MI_DISP_SetPubAttr(0 bg 0x800080 intf 5 timing 16)", start);
  EXPECT_TRUE(init >= 0 && stop > init && set > stop && start > set && pub > start);
  EXPECT_LT(mt::Find(log, "MI_DISP_SetPubAttr(0 bg 0x800080 intf 2"), 0);  // HDMI only
  MimodelDisp d;
  mimodel_disp_state(0, &d);
  EXPECT_TRUE(d.enabled);
  EXPECT_TRUE(d.layerEnabled[0]);
  EXPECT_EQ(d.layer[0].width, 1920);
  MimodelHdmi h;
  mimodel_hdmi_state(&h);
  EXPECT_TRUE(h.started);
  EXPECT_EQ(h.current.value[0], 0x28);
  // 0 means HDMI was already up; the first start in a process returns 1.
  EXPECT_EQ(qxmedia_HdmiInit(273), 0);  // once only
}

TEST_F(MediaVo, BadEdidAtInitDoesNotCallTheHost) {
  auto e = mt::Edid(14850, 1920, 280, 1080, 45, true, false);
  mimodel_hdmi_set_edid(e.data(), 128, 1);
  ASSERT_EQ(qxmedia_RegCallBack(0, HostCb), 0);
  // Compared with its earlier value, not with 0, since other cases in the process may have raised
  // the count.
  int before = qxhost_media_display_count();
  ASSERT_TRUE(mt::StartAll());
  EXPECT_EQ(qxhost_media_display_count(), before);
}

TEST_F(MediaVo, SizeCodesAndOutputTypes) {
  QX_TEST_ALONE();
  ASSERT_EQ(qxmedia_VbInit(), 0);
  ASSERT_EQ(qxmedia_Init(), 0);
  // Called directly, without qxmedia_VoInit, so that this is the first HDMI start and its return
  // value can be seen.
  EXPECT_EQ(qxmedia_HdmiInit(273), 1);
  EXPECT_EQ(qxmedia_VoDevSize(0, 999, 1), -1);
  EXPECT_EQ(qxmedia_VoDevSize(1, 273, 1), -1);
  // 2560 x 1440 (timing 28) on HDMI and VGA: HDMI only.
  mimodel_log_clear();
  ASSERT_EQ(qxmedia_VoDevSize(0, 295, 3), 0);
  auto log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_DISP_SetPubAttr(0 bg 0x800080 intf 5 timing 28)"), 0);
  EXPECT_LT(mt::Find(log, "MI_DISP_SetPubAttr(0 bg 0x800080 intf 2"), 0);
  EXPECT_GE(mt::Find(log, "MI_HDMI_SetAttr(0 timing 17 "), 0);
  // 800 x 600 has no HDMI timing: 9 is used.
  mimodel_log_clear();
  ASSERT_EQ(qxmedia_VoDevSize(0, 2, 3), 0);
  log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_HDMI_SetAttr(0 timing 9 "), 0);
  int disable = mt::Find(log, "MI_DISP_Disable(0)");
  EXPECT_GE(disable, 0);
  // The device must be disabled before its new timing is set. VGA gets the real 800 x 600 timing
  // while HDMI falls back.
  EXPECT_GT(mt::Find(log, "MI_DISP_SetPubAttr(0 bg 0x800080 intf 2 timing 18)"), disable);
  // Code 274 is accepted with display timing 0.
  ASSERT_EQ(qxmedia_VoDevSize(0, 274, 1), 0);
  // An unknown output type is VGA and does not spoil the next start.
  ASSERT_EQ(qxmedia_VoDevSize(0, 273, 7), 0);
  MimodelDisp d;
  mimodel_disp_state(0, &d);
  EXPECT_EQ(d.intfMask, 1 << MI_DISP_INTF_VGA);
  EXPECT_EQ(qxmedia_VoDevSize(0, 273, 1), 0);
}

TEST_F(MediaVo, DviSinkAndColourSettings) {
  QX_TEST_ALONE();
  // Set before the start, which picks the HDMI output mode and audio from the sink's abilities.
  mimodel_hdmi_set_sink(1, 0, 0);
  ASSERT_TRUE(mt::StartAll(273, 3));
  MimodelHdmi h;
  mimodel_hdmi_state(&h);
  EXPECT_EQ(h.attr.outputMode, 2);
  EXPECT_EQ(h.attr.audioEnable, 0);
  int vga[5] = {40, 41, 42, 43, 0};
  // These selectors are not the output type codes: here 3 is VGA and 0 is HDMI, and 2 is refused.
  EXPECT_EQ(qxmedia_SetVoCSC(3, vga), 0);
  int hdmi[4] = {60, 61, 62, 63};
  EXPECT_EQ(qxmedia_SetVoCSC(0, hdmi), 0);
  EXPECT_EQ(qxmedia_SetVoCSC(2, hdmi), -1);
  EXPECT_EQ(qxmedia_SetVoCSC(0, nullptr), -1);
  MimodelDisp d;
  mimodel_disp_state(0, &d);
  EXPECT_EQ(d.vgaCsc.luma, 40);
  // None of the values passed in is 50 or 30, so the library supplies sharpness and gain itself.
  EXPECT_EQ(d.vgaCsc.sharpness, 50);
  EXPECT_EQ(d.vgaCsc.gain, 30);
  EXPECT_EQ(d.hdmiCsc.saturation, 63);
  // A restart applies the kept VGA settings again.
  mimodel_log_clear();
  ASSERT_EQ(qxmedia_VoDevSize(0, 272, 3), 0);
  EXPECT_EQ(mimodel_log_count("MI_DISP_SetVgaParam"), 1);
}

TEST_F(MediaVo, HotPlugReachesTheHostFromTheHdmiThread) {
  QX_TEST_ALONE();
  ASSERT_EQ(qxmedia_RegCallBack(0, HostCb), 0);
  ASSERT_TRUE(mt::StartAll());
  // Taken after the start, which may itself call the host.
  int before = qxhost_media_display_count();
  ASSERT_EQ(mimodel_hdmi_hotplug(MI_HDMI_EVENT_UNPLUG), 0);
  // The event is handled on the HDMI thread, so the host's record is read only after the wait.
  ASSERT_EQ(mimodel_hdmi_wait_events(5000), 0);
  QxHostDispInfo info;
  ASSERT_EQ(qxhost_media_last_display(&info), 0);
  EXPECT_EQ(info.event, 1);
  EXPECT_EQ(info.width, 0);
  MimodelHdmi h;
  mimodel_hdmi_state(&h);
  EXPECT_FALSE(h.started);
  // A new monitor: 720p60.
  auto e = mt::Edid(7425, 1280, 370, 720, 30);
  mimodel_hdmi_set_edid(e.data(), 128, 1);
  mimodel_log_clear();
  ASSERT_EQ(mimodel_hdmi_hotplug(MI_HDMI_EVENT_PLUG), 0);
  ASSERT_EQ(mimodel_hdmi_wait_events(5000), 0);
  ASSERT_EQ(qxhost_media_last_display(&info), 0);
  EXPECT_EQ(info.event, 0);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_EQ(info.rate, 60);
  EXPECT_EQ(qxhost_media_display_count(), before + 2);
  auto log = mt::Log();
  int stop = mt::Find(log, "MI_HDMI_Stop(0)");
  // The output goes back to 1080p60 (timing 9) although the monitor prefers 720p60; only the host
  // learns of the preference.
  EXPECT_GT(mt::Find(log, "MI_HDMI_SetAttr(0 timing 9 ", stop), stop);
  // A plug with an unreadable EDID still applies the format; the host gets 0s.
  mimodel_hdmi_set_edid(e.data(), 128, 0);
  ASSERT_EQ(mimodel_hdmi_hotplug(MI_HDMI_EVENT_PLUG), 0);
  ASSERT_EQ(mimodel_hdmi_wait_events(5000), 0);
  ASSERT_EQ(qxhost_media_last_display(&info), 0);
  EXPECT_EQ(info.event, 0);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(info.rate, 0);
  mimodel_hdmi_state(&h);
  EXPECT_TRUE(h.started);
}

TEST_F(MediaVo, EventsBeforeHdmiStartAreRefused) {
  QX_TEST_ALONE();
  EXPECT_EQ(media_HdmiEventProc(0, 0, nullptr, nullptr), -1);
  ASSERT_TRUE(mt::StartAll());
  // Once HDMI is up, an unknown event number is still refused.
  EXPECT_EQ(media_HdmiEventProc(0, 7, nullptr, nullptr), -1);
}

}  // namespace
