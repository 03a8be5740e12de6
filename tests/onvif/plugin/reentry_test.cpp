// The plug-in seen from a fake manager that answers reports and frames by
// calling slots back, as the manager does through the host: from inside
// every call it gets it calls a table of slots on the same handle, and
// checks each answer against the one the same call gives outside a report.
// And the lifetimes: once DisConnect has returned, no report or frame names
// the channel, whichever thread was reporting meanwhile. Against the fake
// camera (tests/peers/onvif_camera) and the scripted RTSP peer; a hang ends
// the process through a watchdog with every thread's stack.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "plugin/onvif_attr.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_ptz.h"
#include "plugin/onvif_report.h"
#include "soap/onvif_soap.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "qx_asan.h"
#include "qx_watchdog.h"
#include "qxhost_datacenter.h"


using namespace onvif;

namespace {

using std::chrono::milliseconds;

// ---- the fake manager: every call it gets ----

struct Call {
  bool frame = false;
  int kind = -1, id = -1;
  std::vector<TIpChan *> to;  // the channels it names
};

std::mutex g_lock;
std::vector<Call> g_calls;  // ended calls

// What the manager does from inside a call (not inside one it made itself
// from there), on the calling thread: set while the plug-in runs.
using Inside = std::function<void(const Call &)>;
std::atomic<Inside *> g_inside{nullptr};
thread_local int t_depth = 0;

// Calls naming a channel not yet ended, by channel.
std::map<TIpChan *, int> g_inFlight;
// Channels whose DisConnect has returned, and the calls that named one
// later.
std::set<TIpChan *> g_removed;
std::vector<std::string> g_late;

// The manager's channel records: each test takes new ones, never one used
// before. A record whose DisConnect has returned is poisoned under
// AddressSanitizer: the manager frees it then, and every call reads the
// records it names, as the manager does.
struct alignas(16) Record16 {
  int number;
};
Record16 g_records[64];
std::atomic<int> g_nextRecord{0};

TIpChan *NewIp() {
  int n = g_nextRecord++;
  if (n >= 64) {
    ADD_FAILURE() << "more channel records than a test program has";
    n = 63;
  }
  g_records[n].number = n;
  return reinterpret_cast<TIpChan *>(&g_records[n]);
}

void Touch(TIpChan *const *chans, int count) {
  for (int i = 0; i < count; ++i) (void)*reinterpret_cast<const volatile int *>(chans[i]);
}

// Marks a channel removed: its DisConnect has just returned on this thread.
// Answers the calls naming it that were under way then.
int Removed(TIpChan *ip) {
  std::lock_guard<std::mutex> l(g_lock);
  g_removed.insert(ip);
  QX_POISON(ip, sizeof(Record16));
  auto it = g_inFlight.find(ip);
  return it == g_inFlight.end() ? 0 : it->second;
}

int Record(TIpChan **chans, int count, bool frame, int kind, int id) {
  Call c;
  c.frame = frame;
  c.kind = kind;
  c.id = id;
  if (count > 0) c.to.assign(chans, chans + count);
  {
    std::lock_guard<std::mutex> l(g_lock);
    for (TIpChan *t : c.to) {
      ++g_inFlight[t];
      if (g_removed.count(t)) {
        char line[96];
        snprintf(line, sizeof(line), "%s 0x%x names channel %p after its removal", frame ? "frame" : "report",
                 static_cast<unsigned>(id), static_cast<void *>(t));
        g_late.push_back(line);
      }
    }
  }
  Touch(chans, count);
  if (t_depth == 0 && count > 0) {
    ++t_depth;
    if (Inside *in = g_inside.load()) (*in)(c);
    --t_depth;
  }
  std::lock_guard<std::mutex> l(g_lock);
  for (TIpChan *t : c.to) --g_inFlight[t];
  g_calls.push_back(std::move(c));
  return 0;  // admits every bit rate
}

int OnEvent(TIpChan **chans, int count, int kind, int id, void *) { return Record(chans, count, false, kind, id); }
int OnData(TIpChan **chans, int count, void *, int, int) { return Record(chans, count, true, -1, -1); }
int OnSearch(const NvsModule *, const SearchRecord *) { return 0; }

bool Names(const Call &c, TIpChan *ch) {
  for (TIpChan *t : c.to)
    if (t == ch) return true;
  return false;
}

size_t Count(TIpChan *ch, bool frame, int kind = -1, int id = -1) {
  std::lock_guard<std::mutex> l(g_lock);
  size_t n = 0;
  for (const Call &c : g_calls)
    n += Names(c, ch) && c.frame == frame && (frame || (c.kind == kind && (id < 0 || c.id == id)));
  return n;
}

std::vector<std::string> Late() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_late;
}

std::string Lines(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &l : v) s += l + "\n";
  return s;
}

// While in scope, `fn` runs from inside every call.
class InsideScope {
 public:
  explicit InsideScope(Inside fn) : fn_(std::move(fn)) { g_inside = &fn_; }
  ~InsideScope() {
    g_inside = nullptr;
    // A call that read the hook may still run it: the hook goes once no
    // call is under way.
    qxtest::WaitFor([] {
      std::lock_guard<std::mutex> l(g_lock);
      for (const auto &f : g_inFlight)
        if (f.second > 0) return false;
      return true;
    });
  }
  InsideScope(const InsideScope &) = delete;
  InsideScope &operator=(const InsideScope &) = delete;

 private:
  Inside fn_;
};

TVChan *Chan(void *h) { return static_cast<TVChan *>(h); }
TNvsCtrl *Device(void *h) { return Chan(h)->m_ptItem->m_ptNvsItem; }
int State(void *h) { return __atomic_load_n(&Chan(h)->m_iConnectStat, __ATOMIC_ACQUIRE); }
unsigned Resets(void *h) {
  GuardHold hold(&Chan(h)->m_tLock);
  return Chan(h)->m_uResets;
}

// A camera whose video encoder changes are held while `hold` exists (held
// answers last until the test lets them go), streaming both streams.
struct Camera {
  explicit Camera(const std::string &holdOp = "media_SetVideoEncoderConfiguration", const std::string &extra = "")
      : cam(LogonCameraConfig((extra.empty() ? "" : extra + ", ") + "\"delay\": {\"ops\": [\"" + holdOp +
                                  "\"], \"seconds\": 600, \"while\": \"" + hold + "\", \"hold\": true}",
                              rtsp.port())) {
    g_iSoapExchangeSeconds = 600;
  }
  ~Camera() {
    qxtest::RemoveFile(hold);
    g_iSoapExchangeSeconds = 10;
  }
  bool ok() const { return rtsp.ok() && cam.ok(); }
  // The channel's handle for stream `stream` of camera channel 0, or null.
  void *Connect(NvsModule *m, TIpChan *ip, int stream) {
    TNVSITEM it = CameraItem("127.0.0.2", cam.port(), 0);
    it.m_serStream = stream;
    return m->module_Connect(&it, ip);
  }
  const std::string hold = qxtest::WorkDir() + "/hold";
  qxtest::PeerScript rtsp{"rtsp_script_peer.py", "stream", "{log}"};
  FakeCamera cam;
};

// A bit-rate change of a stream, made on a thread of its own, whose
// encoder answer the camera holds until Release() (or the end of the scope).
class HeldBitRate {
 public:
  HeldBitRate(Camera &camera, NvsModule *m, void *stream) : camera_(camera) {
    qxtest::WriteFile(camera_.hold, "");
    sets_ = camera_.cam.Requests(kSet).size();
    thread_ = std::thread([this, m, stream] { answer_ = m->module_SetBitRate(stream, 1536); });
  }
  ~HeldBitRate() { Release(); }
  // Whether the change reached the camera (whose answer is now held; a
  // slot called back meanwhile on the stream waits under the watchdog).
  bool Sent() { return qxtest::WaitFor([&] { return camera_.cam.Requests(kSet).size() > sets_; }, qxtest::kAwait); }
  void Release() {
    qxtest::RemoveFile(camera_.hold);
    if (thread_.joinable()) thread_.join();
  }
  // 1 while the answer is held, then the slot's answer.
  int answer() const { return answer_.load(); }

 private:
  static constexpr const char *kSet = "media_SetVideoEncoderConfiguration";
  Camera &camera_;
  size_t sets_ = 0;
  std::atomic<int> answer_{1};
  std::thread thread_;
};

NvsModule *Plugin() {
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  // The tests' own callbacks, also when the plug-in was started before.
  OnvifSetEventCb(OnEvent);
  OnvifSetDataCb(OnData);
  return m;
}

// ---- the slots the manager calls back ----

uint32_t NoRepeats() {
  // Every PTZ request a second apart from the last: none is a repeat.
  static std::atomic<uint32_t> now{0};
  return now += 2000;
}

// One slot call's answer: its result and what it wrote.
struct Answer {
  int rc;
  std::string bytes;
  bool operator==(const Answer &o) const { return rc == o.rc && bytes == o.bytes; }
};

struct Slot {
  const char *name;
  Answer (*call)(NvsModule *m, void *h);
};

Answer Plain(int rc) { return {rc, ""}; }

Answer AttributeText(NvsModule *m, void *h, int id) {
  char text[64];
  memset(text, 0, sizeof(text));
  const int rc = m->module_GetAttribute(h, id, text);
  return {rc, text};
}

Answer AttributeInt(NvsModule *m, void *h, int id) {
  int v = 0;
  const int rc = m->module_GetAttribute(h, id, &v);
  return {rc, std::to_string(v)};
}

const Slot kSlots[] = {
    {"frame rate", [](NvsModule *m, void *h) {
       int rate;
       {
         GuardHold hold(&Chan(h)->m_tLock);
         rate = Chan(h)->m_tVideoParam.m_iFrameRate;
       }
       return Plain(m->module_SetFrameRate(h, rate > 0 ? rate : 25));
     }},
    {"PTZ stop", [](NvsModule *m, void *h) {
       TPtzCmd stop{PTZ_STOP, 0, 0, 0, 0};
       return Plain(m->module_PtzContorl(h, 0, 0, 0, &stop));
     }},
    {"model", [](NvsModule *m, void *h) { return AttributeText(m, h, CHN_ATTR_IPC_DEVMOEL); }},
    {"MAC", [](NvsModule *m, void *h) { return AttributeText(m, h, MSG_IPC_DEVMAC); }},
    {"encoder type", [](NvsModule *m, void *h) { return AttributeInt(m, h, CHN_ATTR_VENC_TYPE); }},
    {"video cover alarm", [](NvsModule *m, void *h) {
       return Plain(m->module_SetAttribute(h, CHN_ATTR_PARAM_230, nullptr));
     }},
    {"time zone command", [](NvsModule *m, void *h) {
       int record[8] = {0, 0, 0, 0, 10800, 0, 0, 0};
       return Plain(m->module_DoCmd(h, NVS_CMD_TIME_ZONE, record));
     }},
    {"key frame", [](NvsModule *m, void *h) { return Plain(m->module_ForceIFrame(h)); }},
};

// The table's answers on one handle.
std::vector<Answer> RunTable(NvsModule *m, void *h, qxtest::Watchdog *dog) {
  std::vector<Answer> out;
  for (const Slot &s : kSlots) {
    qxtest::Watched w(*dog, std::string("slot \"") + s.name + "\" called back");
    out.push_back(s.call(m, h));
  }
  return out;
}

}  // namespace

// From inside every report and every fifth frame the fake manager calls the
// table of slots back on the same handle, on the reporting thread: settings, PTZ,
// model and MAC, encoder type, the video cover switch, a command and a key
// frame. Meanwhile the camera holds the answer to a settings change of the
// main stream for as long as the test lets it (a slot of the main stream
// called back meanwhile waits for it), the state thread sends the sub
// stream's full report, a pooled refresh job reports the sub stream's
// encoder, and the data threads and the heartbeat run. Every answer given
// inside a call equals the answer outside one (compared while the stream
// streamed throughout the call), and nothing waits for ever. Run under
// AddressSanitizer and ThreadSanitizer too.
TEST(OnvifReentry, SlotsCalledBackFromInsideReportsAndFramesAnswerAsOutside) {
  // What the manager saw from inside: rounds compared, and the answers that
  // differed.
  struct Seen {
    std::mutex lock;
    std::map<void *, int> rounds;
    std::map<std::string, int> kinds;  // frame, report 0x..
    std::vector<std::string> wrong;
  } seen;
  PtzRepeatClockSet(NoRepeats);
  qxtest::Watchdog dog;
  Camera camera;
  ASSERT_TRUE(camera.ok());
  NvsModule *m = Plugin();
  ASSERT_NE(m, nullptr);
  TIpChan *ipMain = NewIp(), *ipSub = NewIp();
  void *main = camera.Connect(m, ipMain, 0);
  void *sub = camera.Connect(m, ipSub, 1);
  ASSERT_TRUE(main && sub);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Count(ipMain, true) > 0 && Count(ipSub, true) > 0; }, milliseconds(60000)));
  ASSERT_TRUE(qxtest::WaitFor([&] { return Count(ipMain, false, 0, MSG_CONNECT_SUCCESS) > 0; }, milliseconds(60000)))
      << "the main stream's full report";

  const std::map<void *, std::vector<Answer>> outside = {{main, RunTable(m, main, &dog)},
                                                         {sub, RunTable(m, sub, &dog)}};
  for (const auto &o : outside) {
    EXPECT_EQ(0, o.second[0].rc) << "the frame rate is taken";
    EXPECT_FALSE(o.second[2].bytes.empty()) << "the model is known";
  }

  const std::map<TIpChan *, void *> handles = {{ipMain, main}, {ipSub, sub}};
  // Frames come some 25 a second a stream, and a round holds the stream's
  // lock for most of its exchanges: rounds from inside every frame would
  // hold it nearly all the time, while the state pass only tries it (an
  // object held is left to the next pass). A round from every fifth frame
  // leaves it free most of the time, as a host calling back now and then
  // does; until the sub stream's full report has come, no frame calls the
  // sub stream back.
  std::atomic<bool> subFrames{false};
  std::map<void *, int> frames;  // under seen.lock
  std::unique_ptr<InsideScope> inside(new InsideScope([&](const Call &c) {
    auto h = handles.find(c.to[0]);
    if (h == handles.end()) return;
    if (c.frame) {
      if (h->second == sub && !subFrames) return;
      std::lock_guard<std::mutex> l(seen.lock);
      if (frames[h->second]++ % 5 != 0) return;
    }
    const unsigned resets = Resets(h->second);
    const bool before = State(h->second) == 2;
    const std::vector<Answer> got = RunTable(m, h->second, &dog);
    // Answers depend on the stream's state: compared only when it
    // streamed throughout the round.
    if (!before || State(h->second) != 2 || Resets(h->second) != resets) return;
    const std::vector<Answer> &want = outside.at(h->second);
    std::lock_guard<std::mutex> l(seen.lock);
    ++seen.rounds[h->second];
    char kind[32];
    snprintf(kind, sizeof(kind), c.frame ? "frame" : "report 0x%x", static_cast<unsigned>(c.id));
    ++seen.kinds[kind];
    for (size_t i = 0; i < got.size(); ++i)
      if (!(got[i] == want[i]))
        seen.wrong.push_back(std::string(kSlots[i].name) + " inside " + kind + ": " + std::to_string(got[i].rc) +
                             " \"" + got[i].bytes + "\", outside " + std::to_string(want[i].rc) + " \"" +
                             want[i].bytes + "\"");
  }));
  dog.SetReport([&] {
    std::lock_guard<std::mutex> l(seen.lock);
    std::string s = "rounds: main " + std::to_string(seen.rounds[main]) + ", sub " + std::to_string(seen.rounds[sub]) +
                    "\n";
    for (const auto &k : seen.kinds) s += "  " + k.first + ": " + std::to_string(k.second) + "\n";
    return s;
  });

  // A settings change of the main stream, its answer held by the camera.
  HeldBitRate change(camera, m, main);
  ASSERT_TRUE(change.Sent());

  // The sub stream's full report from the state thread, and its encoder
  // read again by a pooled job, while the answer is held. (A data thread
  // inside a main-stream frame made before the change waits in a slot of
  // the main stream until the answer comes.)
  {
    GuardHold hold(&Chan(sub)->m_tLock);
    Chan(sub)->m_iParamPending = 1;
  }
  OnvifStateWake();
  int stream = 0;
  ASSERT_EQ(0, m->module_DoCmd(sub, NVS_CMD_REFRESH, &stream));
  auto missing = [&](int frames, int mainRounds) {
    std::lock_guard<std::mutex> l(seen.lock);
    std::string what;
    if (seen.kinds["frame"] < frames) what += " frames";
    if (seen.kinds["report 0x300"] < 1) what += " the full report";
    if (seen.kinds["report 0x17"] < 1) what += " the refresh record";
    if (seen.rounds[main] < mainRounds) what += " rounds on the main stream";
    return what;
  };
  ASSERT_TRUE(dog.Await("the sub stream's reports while the answer is held", [&] { return missing(0, 0).empty(); }))
      << "missing:" << missing(0, 0);
  EXPECT_EQ(1, change.answer()) << "the change's answer is still held";
  subFrames = true;

  // The answer comes; the main stream's own reports come, and its full
  // report from the state thread, which also reports the sub stream's
  // capabilities.
  change.Release();
  EXPECT_EQ(0, change.answer());
  {
    GuardHold hold(&Chan(main)->m_tLock);
    Chan(main)->m_iParamPending = 1;
  }
  OnvifStateWake();
  EXPECT_TRUE(dog.Await("rounds once the answer came", [&] { return missing(5, 20).empty(); }))
      << "missing:" << missing(5, 20);

  {
    std::lock_guard<std::mutex> l(seen.lock);
    EXPECT_TRUE(seen.wrong.empty()) << seen.wrong.size() << " answers differed:\n" << Lines(seen.wrong);
  }
  inside.reset();  // no slot is called on a handle whose DisConnect has begun
  EXPECT_EQ(0, m->module_DisConnect(sub, ipSub));
  EXPECT_EQ(0, m->module_DisConnect(main, ipMain));
  PtzRepeatClockSet(nullptr);
}

namespace {

// A DisConnect on a thread of its own while the fake manager holds a report
// or frame naming the channel: the held call waits until the removal has
// done its work (unbound the channel, counted itself out of the device);
// the removal then waits for calls of other threads that name its channel,
// or has returned.
class Removal {
 public:
  Removal(NvsModule *m, void *h, TIpChan *ip) : m_(m), h_(h), ip_(ip) {}
  ~Removal() { Join(); }
  // From inside the held call, on a thread of the plug-in.
  void Start() {
    std::lock_guard<std::mutex> l(lock_);
    thread_ = std::thread([this] {
      started_ = true;
      rc_ = m_->module_DisConnect(h_, ip_);
      inFlight_ = Removed(ip_);
    });
  }
  // From inside the held call, while the test's thread waits for the
  // removal under the watchdog.
  void Hold() {
    TNvsCtrl *dev = Device(h_);
    qxtest::WaitFor(
        [&] {
          return started_.load() && BoundCount(Chan(h_)) == 0 &&
                 __atomic_load_n(&dev->m_iDisconnecting, __ATOMIC_ACQUIRE) == 0;
        },
        qxtest::kAwait);
  }
  void Join() {
    std::thread t;
    {
      std::lock_guard<std::mutex> l(lock_);
      t.swap(thread_);
    }
    if (t.joinable()) t.join();
  }
  int rc() const { return rc_; }
  // Calls naming the channel still under way when DisConnect returned.
  int inFlight() const { return inFlight_; }

 private:
  NvsModule *m_;
  void *h_;
  TIpChan *ip_;
  std::mutex lock_;  // the thread is started on a thread of the plug-in, joined on the test's
  std::thread thread_;
  std::atomic<bool> started_{false};
  int rc_ = 1, inFlight_ = -1;  // written before the thread ends
};

// The main stream on `ipMain`, and the sub stream on `ipSub` when asked,
// streaming.
struct Streams {
  Camera camera;
  NvsModule *m = Plugin();
  TIpChan *ipMain = NewIp(), *ipSub = NewIp();
  void *main = nullptr, *sub = nullptr;
  explicit Streams(const std::string &extra = "") : camera("none", extra) {}
  ::testing::AssertionResult Start(bool withSub, bool frames = true) {
    if (!camera.ok() || !m) return ::testing::AssertionFailure() << "no camera or plug-in";
    main = camera.Connect(m, ipMain, 0);
    sub = withSub ? camera.Connect(m, ipSub, 1) : nullptr;
    if (!main || (withSub && !sub)) return ::testing::AssertionFailure() << "not connected";
    if (frames && !qxtest::WaitFor([&] { return Count(ipMain, true) > 0 && (!withSub || Count(ipSub, true) > 0); },
                                   milliseconds(60000)))
      return ::testing::AssertionFailure() << "no pictures";
    return ::testing::AssertionSuccess();
  }
};

}  // namespace

// A report of another thread races the removal of the channel it names: the
// sub stream's capabilities, reported as part of the main stream's full
// report from the state thread; the device's logon failure, reported to
// every stream of the device under its row while the sub stream (not the
// device's last) is removed; and a talk's end. The fake manager holds the
// report until the removal has unbound the channel: DisConnect returns only
// once it is out, and nothing names the channel afterwards. Run under
// AddressSanitizer and ThreadSanitizer too.
TEST(OnvifReentry, NoReportNamesAChannelOnceItsDisconnectReturned) {
  qxtest::Watchdog dog;
  qxtest::PeerScript talkPeer("rtsp_talk_peer.py", "ok", "{log}");  // a camera with an audio back-channel
  ASSERT_TRUE(talkPeer.ok());
  struct Case {
    const char *name;
    const char *camera;  // extra members of the camera's configuration
    bool sub;            // both streams bound, the sub stream removed (else the main stream alone)
    bool frames;         // the streams stream first
    int kind, id;        // the report held
    // Makes the report come; `stop` may run on a thread of its own.
    std::function<void(Streams &, std::thread *stop)> trigger;
  } cases[] = {
      {"the sub stream's capabilities in the main stream's full report", "", true, true, NVS_EVENT_PARAM,
       CHN_ATTR_FUNC_ABILITY,
       [](Streams &s, std::thread *) {
         GuardHold hold(&Chan(s.main)->m_tLock);
         Chan(s.main)->m_iParamPending = 1;
         OnvifStateWake();
       }},
      {"the device's logon failure", "\"junk\": \"random\"", true, false, NVS_EVENT_CONNECT, MSG_LOGON_FAILED,
       [](Streams &, std::thread *) {}},
      {"a talk's end", "", false, true, NVS_EVENT_TALK, MSG_TALK_CLOSED,
       [&talkPeer](Streams &s, std::thread *stop) {
         // The talk goes to the camera with the back-channel.
         {
           GuardHold hold(&Chan(s.main)->m_tLock);
           snprintf(Chan(s.main)->m_pcRtspUri, sizeof(Chan(s.main)->m_pcRtspUri), "rtsp://127.0.0.2:%d/talk",
                    talkPeer.port());
         }
         ASSERT_EQ(0, s.m->module_Talk(s.main, s.ipMain, 1));
         ASSERT_TRUE(qxtest::WaitFor([&] { return Count(s.ipMain, false, NVS_EVENT_TALK, MSG_TALK_CONNECTED) > 0; },
                                     milliseconds(60000)));
         *stop = std::thread([&s] { s.m->module_Talk(s.main, s.ipMain, 0); });
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Streams s(k.camera);
    ASSERT_TRUE(s.Start(k.sub, k.frames));
    void *h = k.sub ? s.sub : s.main;
    TIpChan *ip = k.sub ? s.ipSub : s.ipMain;
    Removal removal(s.m, h, ip);
    std::atomic<bool> claimed{false}, held{false};
    {
      InsideScope inside([&](const Call &c) {
        if (c.frame || c.kind != k.kind || c.id != k.id || !Names(c, ip) || claimed.exchange(true)) return;
        removal.Start();
        held = true;
        removal.Hold();
      });
      std::thread stop;
      k.trigger(s, &stop);
      EXPECT_TRUE(dog.Await("the report to hold", [&] { return held.load(); }));
      {
        qxtest::Watched w(dog, "the removal");
        removal.Join();
      }
      if (stop.joinable()) stop.join();
    }
    EXPECT_EQ(0, removal.rc());
    EXPECT_EQ(0, removal.inFlight()) << "a call naming the channel was under way when DisConnect returned";
    // The other stream still streams, and the job or the logon tries go on:
    // none of what comes names the removed channel.
    void *other = k.sub ? s.main : s.sub;
    TIpChan *otherIp = k.sub ? s.ipMain : s.ipSub;
    if (k.frames && other) {
      const size_t frames = Count(otherIp, true);
      EXPECT_TRUE(qxtest::WaitFor([&] { return Count(otherIp, true) > frames + 25; }, milliseconds(60000)));
    }
    if (k.id == MSG_LOGON_FAILED) {
      const size_t failures = Count(otherIp, false, NVS_EVENT_CONNECT, MSG_LOGON_FAILED);
      EXPECT_TRUE(qxtest::WaitFor(
          [&] { return Count(otherIp, false, NVS_EVENT_CONNECT, MSG_LOGON_FAILED) > failures; }, milliseconds(60000)));
    }
    if (other) {
      EXPECT_EQ(0, s.m->module_DisConnect(other, otherIp));
    }
    EXPECT_TRUE(Late().empty()) << Lines(Late());
  }
}

// The manager answers a call by removing its channel from inside it, on the
// reporting thread: from inside a frame (a data thread), a report of the
// full report after a connect (the state thread) and a refresh record (a
// pooled job). DisConnect returns there, and nothing names the channel
// afterwards (not the rest of what the thread was sending). Run under
// AddressSanitizer and ThreadSanitizer too.
TEST(OnvifReentry, DisconnectFromInsideACallOnItsThread) {
  qxtest::Watchdog dog;
  struct Case {
    const char *name;
    bool frame;
    int kind, id;
    void (*trigger)(Streams &);
  } cases[] = {
      {"a frame", true, -1, -1, [](Streams &) {}},
      {"the full report", false, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_SIZE_LIST,
       [](Streams &s) {
         GuardHold hold(&Chan(s.main)->m_tLock);
         Chan(s.main)->m_iParamPending = 1;
         OnvifStateWake();
       }},
      {"a refresh record", false, NVS_EVENT_PARAM, CHN_ATTR_CHN_REFRESH,
       [](Streams &s) {
         int stream = 0;
         ASSERT_EQ(0, s.m->module_DoCmd(s.main, NVS_CMD_REFRESH, &stream));
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Streams s;
    ASSERT_TRUE(s.Start(false));
    std::atomic<bool> done{false};
    std::atomic<int> rc{1}, inFlight{-1};
    {
      InsideScope inside([&](const Call &c) {
        if (c.frame != k.frame || (!k.frame && (c.kind != k.kind || c.id != k.id)) || !Names(c, s.ipMain) ||
            done.load())
          return;
        qxtest::Watched w(dog, std::string("DisConnect from inside ") + k.name);
        rc = s.m->module_DisConnect(s.main, s.ipMain);
        inFlight = Removed(s.ipMain);
        done = true;
      });
      k.trigger(s);
      EXPECT_TRUE(dog.Await("the removal from inside", [&] { return done.load(); }));
    }
    EXPECT_EQ(0, rc.load());
    EXPECT_EQ(1, inFlight.load()) << "only the call it was made from";
    // The job has gone on meanwhile (and ends).
    EXPECT_TRUE(qxtest::WaitFor(
        [&] { return __atomic_load_n(&Chan(s.main)->m_iRefreshPid, __ATOMIC_ACQUIRE) == 0; }, milliseconds(60000)));
    EXPECT_TRUE(Late().empty()) << Lines(Late());
  }
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)))
      << "every picture went back to the host's hub";
  EXPECT_TRUE(Late().empty()) << Lines(Late());
}

// The manager asks for a key frame from its preview worker while the camera
// holds the answer to a settings change of the same stream (which holds the
// stream across the exchange): the request is queued at once, and the
// key-frame thread asks the camera meanwhile.
TEST(OnvifReentry, KeyFrameAskedWhileASettingsAnswerIsHeld) {
  qxtest::Watchdog dog;
  Camera camera;
  ASSERT_TRUE(camera.ok());
  NvsModule *m = Plugin();
  TIpChan *ip = NewIp();
  void *main = camera.Connect(m, ip, 0);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Count(ip, true) > 0; }, milliseconds(60000)));
  const std::string sync = "media_SetSynchronizationPoint";
  const size_t syncs = camera.cam.Requests(sync).size();
  HeldBitRate change(camera, m, main);
  ASSERT_TRUE(change.Sent());
  {
    qxtest::Watched w(dog, "ForceIFrame while the stream's settings answer is held");
    EXPECT_EQ(0, m->module_ForceIFrame(main));
  }
  EXPECT_TRUE(qxtest::WaitFor([&] { return camera.cam.Requests(sync).size() > syncs; }, milliseconds(30000)))
      << "the key-frame thread asks the camera";
  EXPECT_EQ(1, change.answer()) << "the change's answer is still held";
  change.Release();
  EXPECT_EQ(0, change.answer());
  EXPECT_EQ(0, m->module_DisConnect(main, ip));
}
