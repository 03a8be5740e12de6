// A preview worker serves the channels of table slots k, k + 4, ...: while
// one camera holds the answer to a setting of its stream, the worker that
// serves that stream's channel goes on serving its other slot. The held
// stream's display is bound again meanwhile, so the worker asks the held
// stream for a key frame (the request is queued, the worker does not wait
// for the camera), and the other channel's frames keep reaching its decoder
// while the answer is still held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "feedbay_internal.h"
#include "manager_support.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qx_watchdog.h"
#include "qxhost_display.h"

namespace mgrtest {
namespace {

using std::chrono::milliseconds;

const char kSetEncoder[] = "media_SetVideoEncoderConfiguration";
const char kKeyFrame[] = "media_SetSynchronizationPoint";

int Bind(TIpChan *c, TVo *vo) {
  TVoBindRequest bind{vo, nullptr};
  return Cmd(c, IPCHAN_CMD_BIND, &bind);
}

TEST(OnvifManagerWorker, KeepsServingItsOtherSlotWhileACameraHoldsAnAnswer) {
  qxtest::Watchdog dog;
  qxtest::PeerScript rtsp("rtsp_script_peer.py", "stream", "{log}");
  ASSERT_TRUE(rtsp.ok());
  Camera held(StreamUri(rtsp.port()), {kSetEncoder}), other(StreamUri(rtsp.port()));
  ASSERT_TRUE(held.ok() && other.ok());
  CountFrames();
  // Made first, destroyed last: after the manager has stopped.
  const QxVoRect rect = {0, 0, 960, 540};
  TVo *va = qxhost_vo_create(1, 0, &rect), *vb = qxhost_vo_create(2, 0, &rect);
  struct Displays {
    TVo *a, *b;
    ~Displays() {
      qxhost_vo_destroy(a);
      qxhost_vo_destroy(b);
    }
  } displays{va, vb};
  std::string why;
  ASSERT_TRUE(StartManager(&why)) << why;
  struct Stop {
    ~Stop() { StopManager(); }
  } stop;

  // The held camera's channel in slot 0, the other one in slot 4: both
  // served by worker 0 (slots 1 to 3 hold channels that never connect).
  std::vector<TIpChan *> chans;
  for (int no = 1; no <= 5; ++no) {
    TIpChanPara p = no == 1 ? CameraChannel(no, held.port()) : no == 5 ? CameraChannel(no, other.port()) : IdleChannel(no);
    chans.push_back(OpenChannel(p));
    ASSERT_NE(chans.back(), nullptr);
  }
  TIpChan *a = chans[0], *b = chans[4];
  ASSERT_EQ(a->m_iSlot % FEEDBAY_DEVICE_THREADS, b->m_iSlot % FEEDBAY_DEVICE_THREADS);
  ASSERT_EQ(0, Bind(a, va));
  ASSERT_EQ(0, Bind(b, vb));
  const int la = a->m_iLogicNo, lb = b->m_iLogicNo;
  ASSERT_TRUE(qxtest::WaitFor([&] { return DecodedFrames(la) > 0 && DecodedFrames(lb) > 0; }, milliseconds(60000)))
      << "frames at both decoders";

  // The setting, its answer held by the camera, from a thread of the test's.
  HeldSetting setting(held, a, kSetEncoder);
  ASSERT_TRUE(qxtest::WaitFor([&] { return setting.Sent(); }, milliseconds(60000)));

  // The held stream's display bound again: the worker lets the decoder go,
  // binds the stream again and asks it for a key frame.
  const size_t keys = held.Requests(kKeyFrame);
  ASSERT_EQ(0, Cmd(a, IPCHAN_CMD_UNBIND, va));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Cmd(a, IPCHAN_CMD_VDEC_GONE, nullptr) == 0; }, milliseconds(60000)));
  const long long before = DecodedFrames(lb);
  const long long rebound = NowMs();
  ASSERT_EQ(0, Bind(a, va));
  {
    qxtest::Watched w(dog, "the host's key-frame request of the held stream");
    EXPECT_EQ(0, Cmd(a, IPCHAN_CMD_KEY_FRAME, nullptr));
  }
  const bool served = dog.Await("frames of the other channel", [&] { return DecodedFrames(lb) > before + 25; });
  const long long servedMs = NowMs() - rebound;
  EXPECT_TRUE(served) << "the worker stopped serving its other slot";
  EXPECT_TRUE(qxtest::WaitFor([&] { return held.Requests(kKeyFrame) > keys; }, milliseconds(60000)))
      << "the key frames asked for reach the camera";
  EXPECT_EQ(-7, setting.answer()) << "the answer was no longer held when the frames had come";
  std::printf("25 frames of the other channel reached its decoder %lld ms after the held stream's display was "
              "bound again\n", servedMs);

  {
    qxtest::Watched w(dog, "the held setting");
    setting.Join();
  }
  EXPECT_NE(-1, setting.answer());
  for (TIpChan *c : chans) EXPECT_EQ(0, DestroyChannel(c));
}

}  // namespace
}  // namespace mgrtest
