// Display channels, control codes, the display clock, picture-in-picture and
// electronic zoom, run against the media interface model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "media_test_util.h"
#include "qx_alone.h"
#include "qx_test.h"
#include "qxhost.h"

namespace {

const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 0x88, 0x42};  // the model paints luma 0x42

class Display : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mt::StartAll()); }
  void TearDown() override { mt::StopAll(); }
  static MimodelPort Port(int layer, int chn) {
    MimodelPort p;
    mimodel_port_state(layer, chn, &p);
    return p;
  }
  static std::string Status() {
    std::vector<char> text(16384);
    qxmedia_GetDebugInfo(text.data(), static_cast<int>(text.size()));
    return text.data();
  }
};

TEST_F(Display, WindowsAreAlignedAndReadBackVerticalFirst) {
  int rect[4] = {10, 10, 703, 575};
  ASSERT_EQ(qxmedia_SetVoChnRect(0, 3, rect), 0);
  MimodelPort p = Port(0, 3);
  EXPECT_EQ(p.attr.dispWin.x, 8);
  EXPECT_EQ(p.attr.dispWin.y, 8);
  EXPECT_EQ(p.attr.dispWin.width, 700);
  EXPECT_EQ(p.attr.dispWin.height, 572);
  EXPECT_EQ(p.attr.srcWidth, 700);
  EXPECT_EQ(p.attr.srcHeight, 572);
  int set[4] = {8, 16, 700, 572}, got[4];
  ASSERT_EQ(qxmedia_SetVoChnRect(0, 3, set), 0);
  ASSERT_EQ(qxmedia_GetVoChnRect(0, 3, got), 0);
  EXPECT_EQ(got[0], 16);
  EXPECT_EQ(got[1], 8);
  EXPECT_EQ(got[2], 700);
  EXPECT_EQ(got[3], 572);
  EXPECT_EQ(qxmedia_SetVoChnRect(0, 3, nullptr), -1);
  EXPECT_EQ(qxmedia_GetVoChnRect(0, 3, nullptr), -1);
  // A decoder that feeds the window follows its new size.
  int ch = mt::Create(0, 1920, 1080);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 3), 0);
  int small[4] = {0, 0, 480, 272};
  ASSERT_EQ(qxmedia_SetVoChnRect(0, 3, small), 0);
  MimodelVdec v;
  mimodel_vdec_state(ch, &v);
  EXPECT_EQ(v.outWidth, 480);
  EXPECT_EQ(v.outHeight, 272);
}

TEST_F(Display, FailedWindowChangesLeaveTheLastFiveNotes) {
  for (int i = 0; i < 6; ++i) {
    int rect[4] = {1800 + 4 * i, 0, 400, 300};  // past the 1920-wide layer
    EXPECT_NE(qxmedia_SetVoChnRect(0, 2, rect), 0);
  }
  std::string text = Status();
  size_t notes = text.find("\nSetVoChnRect Info\n");
  ASSERT_NE(notes, std::string::npos);
  EXPECT_EQ(text.find("LTWH:(1800,"), std::string::npos) << text;  // the oldest is gone
  for (int i = 1; i < 6; ++i) {
    std::string note = "InDev:0,InChn:2,Layer:0,Chn:2,LTWH:(" + std::to_string(1800 + 4 * i) +
                       ",0,400,300),Ret:0XA00F2003,Time:[";
    EXPECT_NE(text.find(note, notes), std::string::npos) << note << "\n" << text;
  }
  EXPECT_LT(notes, text.find("hdmi_sink:"));
}

TEST_F(Display, ControlCodes) {
  ASSERT_EQ(mt::Window(0, 4, 0, 0, 352, 288), 0);
  int ch = mt::Create(0, 352, 288);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 4), 0);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_DISABLE), 0);
  EXPECT_FALSE(Port(0, 4).enabled);
  mimodel_log_clear();
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_ENABLE), 0);
  auto log = mt::Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "MI_DISP_EnableInputPort(0 4) = 0");
  EXPECT_EQ(log[1], "MI_DISP_SetInputPortSyncMode(0 4 2) = 0");
  // Paused, a window shows a new frame only when stepped.
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_PAUSE), 0);
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 1, 1), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  EXPECT_EQ(Port(0, 4).framesShown, 0u);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_STEP), 0);
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 2, 1), 0);
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 3, 1), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  EXPECT_EQ(Port(0, 4).framesShown, 1u);
  EXPECT_EQ(Port(0, 4).framePts, 2u);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_RESUME), 0);
  EXPECT_FALSE(Port(0, 4).paused);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_HIDE), 0);
  EXPECT_TRUE(Port(0, 4).hidden);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_SHOW), 0);
  EXPECT_FALSE(Port(0, 4).hidden);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_CLEAR), 0);
  EXPECT_EQ(Port(0, 4).clears, 1);
  EXPECT_FALSE(Port(0, 4).hasFrame);
  EXPECT_GE(mt::Find(mt::Log(), "MI_DISP_ClearInputPortBuffer(0 4 1) = 0"), 0);
  // Unknown codes, and pause, resume and step on the picture-in-picture
  // layer, are refused without a call.
  mimodel_log_clear();
  for (int code : {MEDIA_VO_CTRL_PAUSE, MEDIA_VO_CTRL_RESUME, MEDIA_VO_CTRL_STEP})
    EXPECT_EQ(qxmedia_SetVoChnCtrl(21, 0, code), -1) << code;
  EXPECT_EQ(qxmedia_SetVoChnCtrl(0, 4, 8), -1);
  EXPECT_EQ(qxmedia_SetVoChnCtrl(0, 4, -1), -1);
  EXPECT_EQ(mimodel_log_count(nullptr), 0);
  // A failing call's result is returned; enable stops before the sync mode.
  mimodel_fault("MI_DISP_EnableInputPort", 4, 0x1234, 1);
  EXPECT_EQ(qxmedia_SetVoChnCtrl(0, 4, MEDIA_VO_CTRL_ENABLE), 0x1234);
  EXPECT_EQ(mimodel_log_count("MI_DISP_SetInputPortSyncMode"), 0);
}

TEST(DisplayClock, NoTwoCallersGetTheSameValue) {
  QX_TEST_ALONE();  // the clock counts from 0 for the life of the process
  constexpr int kPerThread = 20000;
  std::vector<uint64_t> a(kPerThread), b(kPerThread);
  auto take = [](int chn, std::vector<uint64_t> *out) {
    for (auto &v : *out) ASSERT_EQ(qxmedia_GetVochnPts(0, chn, &v), 0);
  };
  std::thread t1(take, 0, &a), t2(take, 5, &b);
  t1.join();
  t2.join();
  std::set<uint64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 2u * kPerThread);
  EXPECT_EQ(*all.rbegin(), 2u * kPerThread - 1);
  uint64_t next = 0, after = 0;
  ASSERT_EQ(qxmedia_GetVochnPts(21, 3, &next), 0);
  ASSERT_EQ(qxmedia_GetVochnPts(0, 9, &after), 0);
  EXPECT_EQ(after, next + 1);
  EXPECT_EQ(qxmedia_GetVochnPts(0, 0, nullptr), -1);
}

TEST_F(Display, PictureInPictureLayer) {
  ASSERT_EQ(qxmedia_GetPipBindDev(), -1);
  ASSERT_EQ(qxmedia_EnablePipLevelEx(21, 0, 0, 0), 0);  // 720 x 480
  EXPECT_EQ(qxmedia_GetPipBindDev(), 0);
  MimodelDisp d;
  mimodel_disp_state(0, &d);
  EXPECT_TRUE(d.layerBound[1]);
  EXPECT_TRUE(d.layerEnabled[1]);
  EXPECT_EQ(d.layer[1].dispWin.width, 720);
  EXPECT_EQ(d.layer[1].width, 720);
  EXPECT_EQ(d.layer[1].height, 480);
  EXPECT_EQ(d.layer[1].pixelFormat, 0);
  int rect[4] = {0, 0, 360, 240};
  ASSERT_EQ(qxmedia_SetVoChnRect(21, 0, rect), 0);
  int ch = mt::Create(0, 704, 576);
  ASSERT_EQ(media_VdecBindOutput(ch, 21, 0), 0);
  MiChnPort pip{MI_MOD_DISP, 0, 16, 0}, src;  // where the SoC takes picture-in-picture binds
  ASSERT_EQ(mimodel_bind_source(&pip, &src), 0);
  EXPECT_EQ(src.chnId, ch);
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 9, 1), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  MimodelPort p = Port(1, 0);
  ASSERT_TRUE(p.hasFrame);
  EXPECT_EQ(p.frameWidth, 360);
  EXPECT_EQ(p.frameHeight, 240);
  EXPECT_FALSE(Port(0, 0).hasFrame);
  // Disabling the main device takes the picture-in-picture layer bound to it.
  ASSERT_EQ(media_DisableVo(0), 0);
  mimodel_disp_state(0, &d);
  EXPECT_FALSE(d.layerEnabled[0]);
  EXPECT_FALSE(d.layerBound[0]);
  EXPECT_FALSE(d.layerEnabled[1]);
  EXPECT_FALSE(Port(0, 7).enabled);
  ASSERT_EQ(qxmedia_DisablePipLevel(21), 0);
  EXPECT_EQ(qxmedia_GetPipBindDev(), -1);
  mimodel_disp_state(0, &d);
  EXPECT_FALSE(d.layerBound[1]);
  // A layer bound to neither device cannot be unbound: both tries fail.
  mimodel_log_clear();
  EXPECT_NE(qxmedia_DisablePipLevel(21), 0);
  auto log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_DISP_UnBindVideoLayer(1 0) = 0xa00f2005"), 0);
  EXPECT_GE(mt::Find(log, "MI_DISP_UnBindVideoLayer(1 1) = 0xa00f2005"), 0);
  // A refused size code leaves the layer off.
  EXPECT_EQ(qxmedia_EnablePipLevelEx(21, 0, 0, 999), -1);
  EXPECT_EQ(qxmedia_GetPipBindDev(), -1);
}

TEST_F(Display, DisableOfAnInvalidDevicePrintsTheAssertion) {
  std::string path = qxtest::WorkDir() + "/debug.txt";
  fpDebugFile = std::fopen(path.c_str(), "w");
  ASSERT_NE(fpDebugFile, nullptr);
  EXPECT_EQ(media_DisableVo(5), -1);
  std::fclose(fpDebugFile);
  fpDebugFile = nullptr;
  std::string text = qxtest::ReadFile(path);
  EXPECT_NE(text.find("src/qx_media_vio: "), std::string::npos) << text;
  EXPECT_NE(text.find("Assertion 'CHECK_VODEV(_s32VoDev) == qx_success' failed.\r\n"),
            std::string::npos);
  // A port that cannot be disabled stops the disable with its result.
  mimodel_fault("MI_DISP_DisableInputPort", 6, 0x77, 1);
  EXPECT_EQ(media_DisableVo(0), 0x77);
  MimodelDisp d;
  mimodel_disp_state(0, &d);
  EXPECT_TRUE(d.layerEnabled[0]);
}

// 2560 x 1440 shown in a 960 x 540 window: scaler 0 carries the picture, the
// decoder outputs 1920 x 1440, and zooms crop at the scaler.
TEST_F(Display, ZoomThroughScalerZero) {
  ASSERT_EQ(mt::Window(0, 1, 0, 0, 960, 540), 0);
  ASSERT_EQ(qxmedia_SetVoChnCtrl(0, 1, MEDIA_VO_CTRL_ENABLE), 0);
  int ch = mt::Create(0, 2560, 1440);
  ASSERT_GE(ch, 0);
  mimodel_log_clear();
  ASSERT_EQ(qxmedia_EnterEzoom(ch, 0, 1, 1), 0);
  auto log = mt::Log();
  int create = mt::Find(log, "MI_DIVP_CreateChn(0 max 1920x1920 ");
  int out = mt::Find(log, "MI_DIVP_SetOutputPortAttr(0 960x540 ", create);
  int dec = mt::Find(log, "MI_VDEC_SetOutputPortAttr(" + std::to_string(ch) + " 1920x1440)", out);
  int bind1 = mt::Find(log, "MI_SYS_BindChnPort2([8,0," + std::to_string(ch) + ",0]->[12,0,0,0]", dec);
  int bind2 = mt::Find(log, "MI_SYS_BindChnPort2([12,0,0,0]->[15,0,1,0]", bind1);
  EXPECT_TRUE(create >= 0 && out > create && dec > out && bind1 > dec && bind2 > bind1);
  ASSERT_EQ(media_VdecSendStream(ch, kFrame, sizeof kFrame, 5, 1), 0);
  ASSERT_EQ(mimodel_wait_idle(5000), 0);
  MimodelPort p = Port(0, 1);
  ASSERT_TRUE(p.hasFrame);
  EXPECT_EQ(p.frameWidth, 960);
  EXPECT_EQ(p.frameHeight, 540);
  // The top-left quarter of the picture: 0.75 of it across (1920 / 2560).
  int zoom[4] = {640, 360, 1280, 720};
  ASSERT_EQ(media_SetEzoom(0, 1, zoom), 0);
  MimodelDivp d;
  ASSERT_EQ(mimodel_divp_state(0, &d), 0);
  EXPECT_EQ(d.crop.x, 480);
  EXPECT_EQ(d.crop.y, 360);
  EXPECT_EQ(d.crop.width, 960);
  EXPECT_EQ(d.crop.height, 720);
  int tiny[4] = {0, 0, 10, 2};  // raised to the scaler's least crop
  ASSERT_EQ(media_SetEzoom(0, 1, tiny), 0);
  mimodel_divp_state(0, &d);
  EXPECT_EQ(d.crop.width, 64);
  EXPECT_EQ(d.crop.height, 4);
  EXPECT_EQ(media_SetEzoom(0, 1, nullptr), -1);
  ASSERT_EQ(qxmedia_ExitEzoom(ch, 0, 1), 0);
  EXPECT_EQ(mimodel_bind_count(), 0);
  EXPECT_EQ(mimodel_divp_state(0, &d), -1);
  EXPECT_EQ(qxmedia_ExitEzoom(-1, 0, 1), -1);
  EXPECT_NE(qxmedia_ExitEzoom(ch, 0, 1), 0);  // nothing feeds it now
  EXPECT_EQ(media_SetEzoom(0, 1, zoom), -1);
}

// A decoder that feeds its window directly zooms by the display's window.
TEST_F(Display, ZoomByTheDisplayWindow) {
  ASSERT_EQ(mt::Window(0, 2, 0, 0, 640, 360), 0);
  int ch = mt::Create(0, 1280, 720);
  ASSERT_EQ(media_VdecBindOutput(ch, 0, 2), 0);  // decoder output 640 x 360
  int zoom[4] = {0, 0, 640, 360};
  ASSERT_EQ(media_SetEzoom(0, 2, zoom), 0);
  MimodelPort p = Port(0, 2);
  EXPECT_EQ(p.zoom.x, 0);
  EXPECT_EQ(p.zoom.width, 320);
  EXPECT_EQ(p.zoom.height, 180);
  // The port really shows that part: a frame whose top-left quarter is bright.
  MiChnPort port{MI_MOD_DISP, 0, 2, 0};
  MiBufConf conf{MI_PIXFMT_YUV420SP, 640, 360, 0};
  MiBufInfo b;
  MiBufHandle h;
  ASSERT_EQ(MI_SYS_ChnInputPortGetBuf(&port, &conf, &b, &h, 100), 0);
  auto *luma = static_cast<uint8_t *>(b.virAddr[0]);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) luma[y * b.stride[0] + x] = (x < 320 && y < 180) ? 200 : 20;
  std::memset(b.virAddr[1], 128, static_cast<size_t>(b.stride[1]) * 180);
  ASSERT_EQ(MI_SYS_ChnInputPortPutBuf(h, &b, 0), 0);
  std::vector<uint8_t> rgb(640 * 360 * 3);
  int w = 0, hgt = 0;
  ASSERT_EQ(mimodel_port_rgb(0, 2, rgb.data(), static_cast<int>(rgb.size()), &w, &hgt), 0);
  EXPECT_EQ(rgb[(359 * 640 + 639) * 3], 200);
  EXPECT_EQ(rgb[0], 200);
  // Entering zoom on a window as large as the picture binds directly.
  ASSERT_EQ(media_VdecUnBindOutput(ch, 0, 2), 0);
  ASSERT_EQ(mt::Window(0, 2, 0, 0, 1280, 720), 0);
  ASSERT_EQ(qxmedia_EnterEzoom(ch, 0, 2, 0), 0);
  MiChnPort disp{MI_MOD_DISP, 0, 2, 0}, src;
  ASSERT_EQ(mimodel_bind_source(&disp, &src), 0);
  EXPECT_EQ(src.modId, MI_MOD_VDEC);
  MimodelVdec v;
  mimodel_vdec_state(ch, &v);
  EXPECT_EQ(v.outWidth, 1280);
  ASSERT_EQ(qxmedia_ExitEzoom(ch, 0, 2), 0);
  EXPECT_EQ(mimodel_bind_count(), 0);
}

// Leaving zoom on a window fed through a cascade scaler gives that scaler
// back to its pool, so the next small window finds one.
TEST_F(Display, LeavingZoomReturnsACascadeScaler) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(mt::Window(0, i, 0, 0, 128, 64), 0);
    ASSERT_EQ(media_VdecBindOutput(mt::Create(0, 1920, 1080), 0, i), 0);
  }
  ASSERT_EQ(qxmedia_ExitEzoom(0, 0, 0), 0);
  EXPECT_EQ(mimodel_bind_count(), 8);
  ASSERT_EQ(mt::Window(0, 5, 0, 0, 128, 64), 0);
  EXPECT_EQ(media_VdecBindOutput(mt::Create(0, 1920, 1080), 0, 5), 0);
}

// The host's thread places windows, steps through control codes and reads
// the clock while monitors come and go on the HDMI thread.
TEST_F(Display, HostCallsBesideHotPlugEvents) {
  QX_TEST_ALONE();  // hot-plug events need the HDMI start of the process
  std::thread plug([] {
    for (int i = 0; i < 20; ++i) {
      mimodel_hdmi_hotplug(i % 2 ? MI_HDMI_EVENT_PLUG : MI_HDMI_EVENT_UNPLUG);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    int rect[4] = {4 * (i % 100), 0, 320, 180};
    ASSERT_EQ(qxmedia_SetVoChnRect(0, i % 16, rect), 0);
    qxmedia_SetVoChnCtrl(0, i % 16, i % 8);
    uint64_t pts;
    qxmedia_GetVochnPts(0, i % 16, &pts);
    if (i % 50 == 0) Status();
  }
  plug.join();
  ASSERT_EQ(mimodel_hdmi_wait_events(10000), 0);
}

}  // namespace
