// The plug-in's slots called back from inside its own reports and frames,
// as a host does from inside the manager's callbacks: on the thread that
// reports and, while that one waits, on another. Against the device
// simulator with the plug-in's threads running (Init once per test
// process; each test is a process of its own under CTest).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

#include "cmd/qxr_devcmd.h"
#include "cmd/qxr_settings.h"
#include "device/outbox.h"
#include "plugkit/frame_package.h"
#include "qx_test.h"
#include "qx_watchdog.h"
#include "qxr_test_util.h"

using namespace qxrtest;
using std::chrono::milliseconds;

namespace {

// A thread of the host's that runs a call while the reporting thread waits
// for it.
class OtherThread {
 public:
  OtherThread() : thread_([this] { Serve(); }) {}
  ~OtherThread() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // False when the call has not returned in time: it waits for something
  // the waiting thread holds (it still runs, and ends once that is let go).
  bool Run(std::function<void()> call) {
    std::unique_lock<std::mutex> g(lock_);
    const long ticket = ++posted_;
    jobs_.push_back(std::move(call));
    cv_.notify_all();
    return cv_.wait_for(g, qxtest::kAwait, [&] { return done_ >= ticket; });
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      g.unlock();
      job();
      g.lock();
      ++done_;
      cv_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  long posted_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

class Reentry : public ::testing::Test {
 protected:
  // What the callbacks run from inside a report (its event kind) or a frame
  // (kind -1), with the channel ids it names.
  using Inside = std::function<void(int kind, const std::vector<int> &ids)>;

  static Reentry *self_;

  static int OnEvent(TIpChan **chans, int count, int kind, int, void *) {
    if (self_) self_->Got(kind, chans, count);
    return 0;
  }
  static int OnData(TIpChan **chans, int count, void *package, int, int) {
    if (!self_) return 0;
    plugkit::FrameHead h;
    if (count > 0 && chans[0] && plugkit::ReadFrameHead(plugkit::PackageData(package), &h)) {
      std::lock_guard<std::mutex> g(self_->lock_);
      const int id = *reinterpret_cast<int32_t *>(chans[0]);
      if (id >= 0 && id < kIds) self_->numbers_[id].push_back(h.frameNo);
    }
    self_->Got(kFrame, chans, count);
    return 0;
  }

  void Got(int kind, TIpChan **chans, int count) {
    const bool frame = kind == kFrame;
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(chans[i] ? *reinterpret_cast<int32_t *>(chans[i]) : -1);
    Inside inside;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (int id : ids)
        if (id >= 0 && id < kIds) ++(frame ? frames_ : reports_)[id];
      inside = inside_;
      if (inside) ++running_;
    }
    if (!inside) return;
    inside(kind, ids);
    std::lock_guard<std::mutex> g(lock_);
    --running_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "Init opens a raw packet socket: needs root";
    self_ = this;
    module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, nullptr);
    ASSERT_NE(nullptr, module);
  }
  void TearDown() override {
    StopInside();
    if (module) Module_Uninit();
    self_ = nullptr;
  }

  void SetInside(Inside f) {
    std::lock_guard<std::mutex> g(lock_);
    inside_ = std::move(f);
  }
  // No call runs the test's code any more once this returns.
  void StopInside() {
    SetInside(nullptr);
    EXPECT_TRUE(qxtest::WaitFor([this] {
      std::lock_guard<std::mutex> g(lock_);
      return running_ == 0;
    }));
  }
  int Frames(int id) {
    std::lock_guard<std::mutex> g(lock_);
    return frames_[id];
  }
  int Reports(int id) {
    std::lock_guard<std::mutex> g(lock_);
    return reports_[id];
  }
  // The numbers of the frames a channel got, in their order.
  std::vector<uint32_t> Numbers(int id) {
    std::lock_guard<std::mutex> g(lock_);
    return numbers_[id];
  }

  static TNVSITEM Item(const DeviceSim &sim) {
    TNVSITEM it;
    std::memset(&it, 0, sizeof it);
    std::strcpy(it.m_serIP, "127.0.0.2");
    it.m_iPort = sim.devicePort();
    std::strcpy(it.m_strUserName, "admin");
    std::strcpy(it.m_strUserPsw, "admin");
    return it;
  }
  void *Connect(const DeviceSim &sim, HostChan &h) {
    TNVSITEM it = Item(sim);
    return module->module_Connect(&it, h.chan());
  }
  // Opens the device's second stream for `h` and closes it again, `inSlot`
  // set around the Connect, until `held` says the host's code caught the
  // slot's thread sending the outbox. The worker may be sending it when the
  // slot lets go of the lock; then the slot's thread sends nothing: another
  // round.
  void OpenSecondStreamInSlot(const DeviceSim &sim, HostChan &h, std::atomic<bool> &inSlot,
                              const std::atomic<bool> &held) {
    TNVSITEM second = Item(sim);
    second.m_serStream = 1;
    for (int round = 0; round < 20 && !held.load(); ++round) {
      inSlot.store(true);
      void *h2 = module->module_Connect(&second, h.chan());
      inSlot.store(false);
      ASSERT_NE(nullptr, h2);
      EXPECT_EQ(0, module->module_DisConnect(h2, h.chan()));
    }
  }
  static bool Names(const std::vector<int> &ids, int id) {
    for (int i : ids)
      if (i == id) return true;
    return false;
  }

  NvsModule *module = nullptr;
  std::mutex lock_;
  Inside inside_;
  int running_ = 0;  // calls inside the test's code
  static constexpr int kIds = 64;
  static constexpr int kFrame = -1;
  int frames_[kIds] = {}, reports_[kIds] = {};  // by channel id
  std::vector<uint32_t> numbers_[kIds];
};

Reentry *Reentry::self_ = nullptr;

// Frames and alarm reports of a streaming device, and the full report a
// second channel gets: from inside each, the slots answer as they do
// outside, on the reporting thread and on another while it waits.
TEST_F(Reentry, SlotsCalledFromInsideAnswerAsOutside) {
  qxtest::ScopeWatch dog("a slot called from inside a report or a frame");
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 300 --alarms 0.2");
  ASSERT_TRUE(sim.ok());
  HostChan a(7), b(8);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= 5 && Reports(7) >= 20; }, qxtest::kAwait));
  // Settings stay unanswered from now on: no answer begets another report.
  ASSERT_EQ("ok", sim.Control("silence-sets on"));
  const SlotAnswers outside = AskSlots(module, h);
  EXPECT_EQ(0, outside.setting);
  EXPECT_EQ(0, outside.command);
  EXPECT_EQ(0, outside.keyFrame);
  EXPECT_EQ("00:11:22:33:44:55", outside.macText);

  OtherThread other;
  std::mutex seenLock;
  std::vector<std::string> differ;
  std::atomic<int> fromFrames{0}, fromReports{0};
  std::atomic<bool> stuck{false};
  SetInside([&](int kind, const std::vector<int> &ids) {
    const bool frame = kind == kFrame;
    if (!Names(ids, 7) && !Names(ids, 8)) return;
    const SlotAnswers here = AskSlots(module, h);
    // Owned by the call too: one that does not return in time ends later.
    auto there = std::make_shared<SlotAnswers>();
    if (!stuck.load() && !other.Run([this, h, there] { *there = AskSlots(module, h); })) {
      stuck.store(true);
      ADD_FAILURE() << "slots called on another thread while a " << (frame ? "frame" : "report")
                    << " was with the manager did not return";
    }
    std::lock_guard<std::mutex> g(seenLock);
    if (!(here == outside)) differ.push_back("same thread: " + here.Text());
    if (!stuck.load() && !(*there == outside)) differ.push_back("other thread: " + there->Text());
    ++(frame ? fromFrames : fromReports);
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return fromFrames.load() >= 40 && fromReports.load() >= 20; },
                              qxtest::kAwait))
      << fromFrames.load() << " frames, " << fromReports.load() << " reports";
  // A second channel joins the stream: the full report to it, from the
  // receive worker, with the slots called from inside every row.
  const int before = fromReports.load();
  ASSERT_EQ(h, Connect(sim, b));
  EXPECT_TRUE(qxtest::WaitFor([&] { return fromReports.load() >= before + 60 && Reports(8) >= 60; },
                              qxtest::kAwait))
      << Reports(8) << " reports to the second channel";
  StopInside();
  EXPECT_TRUE(differ.empty()) << differ.size() << " answers differ from outside (" << outside.Text()
                              << "), the first: " << differ.front();
  EXPECT_EQ(0, module->module_DisConnect(h, b.chan()));
  EXPECT_EQ(0, module->module_DisConnect(h, a.chan()));
}

// DisConnect called on the reporting thread from inside what names the
// channel returns, and nothing names the channel afterwards: from inside a
// frame (the stream goes on for the other channels), from inside the first
// row of a joining channel's full report (the rest of it waits to go out),
// and from inside a report to the last channel (the device is logged off).
TEST_F(Reentry, DisConnectFromInsideReturnsAndNothingNamesTheChannelAfter) {
  qxtest::ScopeWatch dog("DisConnect from inside a report or a frame");
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 300 --alarms 0.2");
  ASSERT_TRUE(sim.ok());
  HostChan a(7), b(8), c(9);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(h, Connect(sim, b));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= 5 && Frames(8) >= 5; }, qxtest::kAwait));

  struct Stop {
    HostChan *chan;
    int kind;  // what it is stopped from inside: kFrame or an event kind
    std::atomic<bool> done{false};
    std::atomic<int> answer{99};
    std::atomic<int> late{0};  // calls naming the channel once DisConnect returned
  };
  Stop stops[3];
  stops[0].chan = &a;
  stops[0].kind = kFrame;
  stops[1].chan = &c;
  stops[1].kind = NVS_EVENT_BRACKET;
  stops[2].chan = &b;
  stops[2].kind = NVS_EVENT_ALARM;
  std::atomic<int> next{0};
  std::atomic<int> armed{1};  // stops that may happen now
  SetInside([&](int kind, const std::vector<int> &ids) {
    for (Stop &s : stops)
      if (s.done.load() && Names(ids, s.chan->words[0])) ++s.late;
    int i = next.load();
    if (i >= armed.load()) return;
    Stop &s = stops[i];
    if (kind != s.kind || !Names(ids, s.chan->words[0])) return;
    if (!next.compare_exchange_strong(i, i + 1)) return;  // once, on one thread
    s.answer.store(module->module_DisConnect(h, s.chan->chan()));
    s.done.store(true);
  });
  auto goesOnFor = [&](int id) {
    const int frames = Frames(id);
    return qxtest::WaitFor([&] { return Frames(id) >= frames + 10; }, qxtest::kAwait);
  };
  ASSERT_TRUE(qxtest::WaitFor([&] { return stops[0].done.load(); }, qxtest::kAwait));
  ASSERT_TRUE(goesOnFor(8)) << "the stream goes on for the other channel";
  // A third channel joins and leaves at the start of its full report.
  armed.store(2);
  ASSERT_EQ(h, Connect(sim, c));
  ASSERT_TRUE(qxtest::WaitFor([&] { return stops[1].done.load(); }, qxtest::kAwait));
  ASSERT_TRUE(goesOnFor(8)) << "what was made after the report went out after it";
  armed.store(3);
  ASSERT_TRUE(qxtest::WaitFor([&] { return stops[2].done.load(); }, qxtest::kAwait));
  ASSERT_TRUE(qxtest::WaitFor(
      [&] {
        for (const std::string &t : sim.Texts())
          if (t.find("\tUSER\tLOGOFF\t") != std::string::npos) return true;
        return false;
      },
      qxtest::kAwait))
      << "the last channel gone, the device is logged off";
  StopInside();
  for (const Stop &s : stops) {
    EXPECT_EQ(0, s.answer.load()) << s.chan->words[0];
    EXPECT_EQ(0, s.late.load()) << "named after its DisConnect returned: " << s.chan->words[0];
  }
  EXPECT_EQ(0, module->module_GetNetCost());
}

// A slot's thread that lets go of the work lock sends what the device's
// outbox holds then (here the admission question of a channel that opens
// the device's second stream, whose answer the host gives slowly) and leaves the frames the receive
// worker queues meanwhile to the worker: the slot returns, however long the
// stream goes on. The host's callback waits until frames are queued behind
// its question; none of them may reach it on the slot's thread. The device
// is silent while the slot opens the stream, so that the worker, which
// sends the outbox while it hands on frames, is not sending it then; the
// callback lets the frames come again.
TEST_F(Reentry, ASlotSendsWhatWaitedAndLeavesLaterFramesToTheWorker) {
  qxtest::ScopeWatch dog("a slot's thread sending the outbox");
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 300 --fps 50");
  ASSERT_TRUE(sim.ok());
  HostChan a(7), b(8);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= 5; }, qxtest::kAwait));
  NvsItem *device = static_cast<VideoChannel *>(h)->m_pNvs;
  const std::thread::id slotThread = std::this_thread::get_id();
  std::atomic<bool> inSlot{false}, held{false};
  std::atomic<int> framesInSlot{0};
  SetInside([&](int kind, const std::vector<int> &) {
    if (std::this_thread::get_id() != slotThread || !inSlot.load()) return;
    if (kind == kFrame) {
      ++framesInSlot;
    } else if (!held.load()) {
      // The first report the slot's thread sends: frames pile up behind it.
      sim.Control("silence off");
      held.store(qxtest::WaitFor([&] { return nvs_OutboxQueuedForTest(device) >= 3; }, qxtest::kAwait));
    }
  });
  ASSERT_EQ("ok", sim.Control("silence on"));
  ASSERT_TRUE(qxtest::WaitFor(
      [&] { return nvs_OutboxQueuedForTest(device) == 0 && !nvs_OutboxSentElsewhere(device); }, qxtest::kAwait));
  OpenSecondStreamInSlot(sim, b, inSlot, held);
  StopInside();
  ASSERT_EQ("ok", sim.Control("silence off"));
  ASSERT_TRUE(held.load()) << "the slot's thread never sent a report while frames queued";
  EXPECT_EQ(0, framesInSlot.load()) << "frames queued after the slot took over were sent on its thread";
  const int frames = Frames(7);
  EXPECT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= frames + 10; }, qxtest::kAwait))
      << "the worker sends what the slot left";
  EXPECT_EQ(0, module->module_DisConnect(h, a.chan()));
}

// Another thread stops a channel while its full report goes out (and the
// frames and reports of a second channel flow): a call that names it ends
// before DisConnect returns, and none comes after.
TEST_F(Reentry, NothingNamesAChannelOnceDisConnectReturned) {
  qxtest::ScopeWatch dog("DisConnect while reports and frames go out on another thread");
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 1000 --alarms 0.1");
  ASSERT_TRUE(sim.ok());
  HostChan b(8), c(9);
  void *h = Connect(sim, b);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(8) >= 5; }, qxtest::kAwait));
  static std::atomic<bool> began{false};  // the DisConnect below has begun
  std::atomic<bool> gone{false};
  std::atomic<int> rows{0}, late{0};
  SetInside([&](int, const std::vector<int> &ids) {
    if (!Names(ids, 9)) return;
    if (gone.load()) ++late;
    // The second row waits until the DisConnect has begun, so that it
    // races the rest of the report.
    if (++rows == 2) qxtest::WaitFor([] { return began.load(); }, qxtest::kAwait);
    char mac[64];
    for (int i = 0; i < 20; ++i) module->module_GetAttribute(h, MSG_IPC_DEVMAC, mac);
    if (gone.load()) ++late;  // still with the manager once DisConnect returned
  });
  for (int round = 0; round < 8; ++round) {
    rows.store(0);
    began.store(false);
    gone.store(false);
    ASSERT_EQ(h, Connect(sim, c));
    ASSERT_TRUE(qxtest::WaitFor([&] { return rows.load() >= 1; }, qxtest::kAwait)) << "round " << round;
    videochannel_SetOwnerHookForTest([](VideoChannel *) { began.store(true); });
    EXPECT_EQ(0, module->module_DisConnect(h, c.chan()));
    videochannel_SetOwnerHookForTest(nullptr);
    gone.store(true);
    const int toB = Frames(8);
    ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(8) >= toB + 5; }, qxtest::kAwait));
  }
  StopInside();
  EXPECT_EQ(0, late.load());
  EXPECT_EQ(0, module->module_DisConnect(h, b.chan()));
}

// A slot's thread that sends the device's outbox (the admission question
// of a channel that opens the device's second stream) is held in the host
// for 5 s while the device streams: the receive worker queues the device's
// frames up to the outbox's bound and then takes nothing more of it (its
// bytes wait in the connection and the device waits for them); once the
// host returns, every frame arrives, in order.
TEST_F(Reentry, ASenderHeldInTheHostHoldsTheDeviceBackNotItsFrames) {
  qxtest::ScopeWatch dog("a sender held in the host");
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 2000 --fps 50");
  ASSERT_TRUE(sim.ok());
  HostChan a(7), b(8);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= 5; }, milliseconds(60000)));
  NvsItem *device = static_cast<VideoChannel *>(h)->m_pNvs;
  const std::thread::id slotThread = std::this_thread::get_id();
  std::atomic<bool> inSlot{false}, held{false};
  std::atomic<size_t> most{0};
  std::atomic<int> framesMeanwhile{0};
  SetInside([&](int kind, const std::vector<int> &) {
    if (std::this_thread::get_id() != slotThread || !inSlot.load() || kind == kFrame || held.exchange(true)) return;
    // The first report the slot's thread sends: held here for 5 s, looking
    // at what the outbox holds meanwhile.
    const int before = Frames(7);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      const size_t now = nvs_OutboxHeldForTest(device);
      if (now > most.load()) most.store(now);
      std::this_thread::sleep_for(milliseconds(5));
    }
    framesMeanwhile.store(Frames(7) - before);
  });
  OpenSecondStreamInSlot(sim, b, inSlot, held);
  StopInside();
  ASSERT_TRUE(held.load()) << "the slot's thread never sent a report";
  EXPECT_EQ(0, framesMeanwhile.load()) << "a frame of the device went past the held sender";
  EXPECT_GE(kOutboxMostEntries, most.load()) << "what the outbox held while its sender was held";
  EXPECT_LE(kOutboxMostEntries / 2, most.load()) << "the worker queued frames up to the bound";
  const int frames = Frames(7);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= frames + 100; }, milliseconds(60000)))
      << "the stream goes on";
  const std::vector<uint32_t> numbers = Numbers(7);
  for (size_t i = 1; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i - 1] + 1, numbers[i]) << "frame " << i << " of " << numbers.size();
  EXPECT_EQ(0, module->module_DisConnect(h, a.chan()));
}

// The session-enable read waits for the device's answer, which only the
// receive worker reads: asked from inside a frame the worker hands on, it
// answers -1 at once and asks the device nothing, and reception goes on.
// Outside, it waits and answers 0 with the device's value.
TEST_F(Reentry, SessionReadOnTheReceiveWorkerFailsAtOnce) {
  qxtest::ScopeWatch dog("the session-enable read inside a frame");
  DeviceSim sim("--channels 1 --heartbeat 0.2 --synthetic 300 --state --session-value 5");
  ASSERT_TRUE(sim.ok());
  HostChan a(7);
  void *h = Connect(sim, a);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= 5; }, milliseconds(60000)));
  VideoChannel *vc = static_cast<VideoChannel *>(h);
  ASSERT_TRUE(qxtest::WaitFor([&] {
    return UnderWorkLock(vc, [](NvsItem *n) { return n && n->m_iComEnableTypes[0] == NVS_ENABLE_SESSION_TYPE; });
  })) << "the device says it answers the read";
  int out = -1;
  ASSERT_EQ(0, module->module_GetAttribute(h, NVS_ATTR_SESSION_ENABLE, &out));
  EXPECT_EQ(5, out) << "outside, the device's answer";
  auto requests = [&] {
    int n = 0;
    for (const std::string &t : sim.Texts()) n += t.find("GETCOMMONENABLE") != std::string::npos;
    return n;
  };
  const int asked = requests();

  std::atomic<bool> done{false};
  std::atomic<int> answer{99}, value{99}, framesBefore{0};
  SetInside([&](int kind, const std::vector<int> &) {
    if (kind != kFrame || done.load() || syscall(SYS_gettid) != nvs_WorkerThreadId()) return;
    framesBefore.store(Frames(7));
    int v = 99;
    answer.store(module->module_GetAttribute(h, NVS_ATTR_SESSION_ENABLE, &v));
    value.store(v);
    done.store(true);
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return done.load(); }, milliseconds(60000)));
  EXPECT_EQ(-1, answer.load()) << "a read that cannot be answered on this thread fails";
  EXPECT_EQ(0, value.load());
  ASSERT_TRUE(qxtest::WaitFor([&] { return Frames(7) >= framesBefore.load() + 10; }, milliseconds(60000)))
      << "reception goes on";
  StopInside();
  EXPECT_EQ(asked, requests()) << "nothing asked of the device";
  EXPECT_EQ(0, module->module_DisConnect(h, a.chan()));
}

}  // namespace
