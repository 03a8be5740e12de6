// What a thread holds while it calls another layer: handles kept across a
// reconnect made from inside a report, stream records followed without the
// channel's locks while they come and go, the plug-ins published before the
// first channel, and display bindings read and moved under one lock.
#include <atomic>
#include <thread>

#include "feedbay_fixture.h"
#include "preview_fixture.h"

namespace fbtest {
namespace {

// A lost-for-good report tells the host; while the notice is out, the
// host's own thread reconnects the channel. The new connection's handle
// stays: the report drops only the handle it was about.
TEST_F(Intake, LostForGoodReportKeepsTheHandleOfAReconnectMadeMeanwhile) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  void *first = c->m_pMchan.load();
  ASSERT_NE(first, nullptr);
  std::atomic<bool> fired{false}, reconnected{false};
  std::thread host;
  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().onEvent = [&](const HostEvent &e) {
      if (e.kind != IPCHAN_DISCONNECTED || e.chan != c || fired.exchange(true)) return;
      host = std::thread([&] {
        EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, c), 0);
        EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_START, nullptr, c), 0);
        reconnected = true;
      });
      EXPECT_TRUE(qxtest::WaitFor([&] { return reconnected.load(); }));
    };
  }
  std::thread plugin([&] { Event(0, c, 0, MSG_CONNECT_ERROR, nullptr); });
  plugin.join();
  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().onEvent = nullptr;  // the shut-down's notices find this frame gone
  }
  ASSERT_TRUE(fired);
  host.join();
  void *now = c->m_pMchan.load();
  EXPECT_NE(now, nullptr) << "the reconnect's handle was dropped with the lost one";
  EXPECT_NE(now, first);
  std::lock_guard<std::mutex> g(cam->lock);
  EXPECT_EQ(cam->connectCalls, 2);
}

// The same reconnect asked for from inside the notice: the report's thread
// hands it over, and it follows the report.
TEST_F(Intake, ReconnectAskedFromInsideALostForGoodReportFollowsIt) {
  Start("libfakecam.so*");
  FakeState *cam = Fake("libfakecam.so");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  std::atomic<bool> fired{false};
  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().onEvent = [&](const HostEvent &e) {
      if (e.kind != IPCHAN_DISCONNECTED || e.chan != c || fired.exchange(true)) return;
      EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, c), 0);
      EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_START, nullptr, c), 0);
    };
  }
  std::thread plugin([&] { Event(0, c, 0, MSG_CONNECT_ERROR, nullptr); });
  plugin.join();
  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().onEvent = nullptr;
  }
  ASSERT_TRUE(fired);
  EXPECT_TRUE(qxtest::WaitFor([&] {
    std::lock_guard<std::mutex> g(cam->lock);
    return cam->connectCalls == 2;
  }));
  EXPECT_TRUE(qxtest::WaitFor([&] { return c->m_pMchan.load() != nullptr; })) << "connected again";
}

// The host reads a second stream's getters and state while another thread
// starts and stops that stream: each answer comes from a live record or
// says there is none (ASan and TSan watch the records). The churn goes on
// until the reader has made its reads, so they overlap however the two
// threads are scheduled.
TEST_F(Intake, StreamRecordsFollowedWhileTheyComeAndGo) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  constexpr int kRounds = 300, kReads = 300;
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; i < kRounds || reads.load() < kReads; ++i) {
      c->m_pDoCmd(MSG_STREAM2_OFFSET + IPCHAN_CMD_START, nullptr, c);
      c->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, c);
      c->m_pDoCmd(IPCHAN_CMD_START, nullptr, c);
    }
    stop = true;
  });
  while (!stop) {
    int32_t v = 7;
    const int r = c->m_pGetAttribute(MSG_STREAM2_OFFSET + CHN_ATTR_ENABLE, &v, c);
    if (r == 0) EXPECT_TRUE(v == 0 || v == 1) << v;
    int32_t sel = 1;
    if (c->m_pGetAttribute(CHN_ATTR_PACK_COUNT, &sel, c) == 0) EXPECT_GE(sel, -1);
    int32_t state = 7;
    if (c->m_pDoCmd(MSG_STREAM2_OFFSET + IPCHAN_CMD_STREAM_STATE, &state, c) == 0)
      EXPECT_TRUE(state == 0 || state == 1) << state;
    char dump[FEEDBAY_DUMP_SIZE];
    EXPECT_EQ(c->m_pDoCmd(IPCHAN_CMD_DUMP, dump, c), 0);
    ++reads;
  }
  churn.join();
  EXPECT_GT(reads.load(), 0);
}

// A channel made while Init is still loading its plug-ins sees them all:
// the run flag that lets CreateChannel in is stored last (TSan watches the
// plug-in table and the limits). The first plug-in's start waits until the
// host has made a whole try meanwhile, so the tries overlap Init however the
// threads are scheduled.
TEST_F(Intake, InitPublishesItsPluginsBeforeTheFirstChannel) {
  ASSERT_TRUE(qxtest::WriteFile("module.txt", "libfakecam.so*libfakepush.so*"));
  FakeState *cam = Fake("libfakecam.so");
  std::atomic<bool> done{false};
  std::atomic<int> tries{0};
  std::atomic<TIpChan *> made{nullptr};
  {
    std::lock_guard<std::mutex> g(cam->lock);
    cam->onInit = [&] {
      const int before = tries.load();
      qxtest::WaitFor([&] { return tries.load() >= before + 2; });
    };
  }
  std::thread host([&] {
    TIpChanPara p = Para(1, 0);
    while (made == nullptr && !done) {
      made = CreateChannel(&p);
      ++tries;
    }
  });
  TIpChanInitPara cfg = Config();
  ASSERT_EQ(Init(&cfg), 0);
  {
    std::lock_guard<std::mutex> g(cam->lock);
    cam->onInit = nullptr;
  }
  ASSERT_TRUE(qxtest::WaitFor([&] { return made.load() != nullptr; }));
  done = true;
  host.join();
  EXPECT_EQ(made.load()->m_pModule.load(), gIpChanMan.m_pModule[0]);
  EXPECT_NE(made.load()->m_pMchan.load(), nullptr) << "connected through the plug-in it was made with";
}

// Zoom reads the display bindings that bind and unbind move on another
// thread (an unbind moves the last binding into the freed entry): under the
// record mutex on both sides (TSan watches the entries). The binder goes on
// until the zooms are made, so they overlap however the two threads are
// scheduled.
TEST_F(PreviewTest, ZoomWhileItsDisplayMovesAmongTheBindings) {
  TIpChan *c = Live(1);
  ASSERT_NE(c, nullptr);
  TVo *zoomed = Display(1), *other = Display(2);
  ASSERT_EQ(Bind(c, zoomed), 0);
  constexpr int kRounds = 300, kZooms = 300;
  std::atomic<int> zooms{0};
  std::atomic<bool> stop{false};
  std::thread binder([&] {
    for (int round = 0; round < kRounds || zooms.load() < kZooms; ++round) {
      Bind(c, other);
      Cmd(c, IPCHAN_CMD_UNBIND, zoomed);  // `other` moves to the first entry
      Bind(c, zoomed);
      Cmd(c, IPCHAN_CMD_UNBIND, other);   // `zoomed` moves back
    }
    stop = true;
  });
  FeedbayRect rect{0, 0, 960, 540};
  TVoBindRequest req{zoomed, &rect};
  while (!stop) {
    const int r = Cmd(c, IPCHAN_CMD_ZOOM, &req);
    EXPECT_TRUE(r == 0 || r == -1) << "bound or, for a moment, not: " << r;
    ++zooms;
  }
  binder.join();
  EXPECT_GT(zooms.load(), 0);
  EXPECT_EQ(Cmd(c, IPCHAN_CMD_ZOOM, &req), 0);
}

}  // namespace
}  // namespace fbtest
