// Connection changes at the edges of the call rule: entry points called
// with a stream record, changes asked for while earlier ones wait, start
// refusals known without a camera, the host's decryption in a worker's
// pass, and the log line of a refused channel information.
#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "preview_fixture.h"
#include "qx_log.h"
#include "qx_watchdog.h"

namespace fbtest {
namespace {

int Get(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pGetAttribute(id, v, c); }
int Set(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pSetAttribute(id, v, c); }
int Cmd(TIpChan *c, int id, void *v) { return TIPCHAN_HEAD(c)->m_pDoCmd(id, v, c); }
int Load(TIpChan *c, int type) { return TIPCHAN_HEAD(c)->m_pGetLoad(type, c); }

// The clock's own pass stays away from the channels (it takes their
// connection locks now and then); it still makes the changes handed to it.
int HoldClock(void) { return 1; }

struct ClockHeld {
  ClockHeld() { SetCallBack(FEEDBAY_CB_TIMER_GATE, reinterpret_cast<void *>(HoldClock)); }
  ~ClockHeld() { SetCallBack(FEEDBAY_CB_TIMER_GATE, nullptr); }
};

// Waits until the changes handed over for a channel are made: the lock is
// taken once they are (the host's thread may wait for it).
void Settle(TIpChan *c) { ConnHold hold(c); }

void OnHost(std::function<void(const HostEvent &)> hook) {
  std::lock_guard<std::mutex> g(Host().lock);
  Host().onEvent = std::move(hook);
}

TIpChanInfor Carrier(const char *address) {
  TIpChanInfor i;
  std::memset(&i, 0, sizeof i);
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", address);
  return i;
}

std::string SubStreamAddress(TIpChan *c) {
  char text[256] = {};
  EXPECT_EQ(Get(c, CHN_ATTR_SUB_STREAM, text), 0);
  return std::string(text, strnlen(text, 39));
}

// ---------------------------------------------------------------- stream records

// What a call answered: its result and the bytes that count.
struct Answer {
  int ret;
  std::vector<int32_t> out;
  bool operator==(const Answer &o) const { return ret == o.ret && out == o.out; }
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
  os << a.ret;
  for (int32_t w : a.out) os << " " << w;
  return os;
}

Answer Words(int ret, const void *p, size_t bytes) {
  Answer a{ret, std::vector<int32_t>(bytes / 4)};
  std::memcpy(a.out.data(), p, a.out.size() * 4);
  return a;
}

// Which record of the channel `main` a plug-in handle belongs to: 0 main,
// 1 second, 2 third stream, -1 none of them.
int32_t Which(TIpChan *main, void *h) {
  if (h == nullptr) return -1;
  if (h == main->m_pMchan.load()) return 0;
  for (int s : {1, 2}) {
    StreamHold rec(main, s);
    if (rec.p != nullptr && h == rec.p->m_pMchan.load()) return s;
  }
  return -1;
}

// The entry points a record carries, called with `rec` of the channel
// `main`: getters, setters, commands (the connection changes last, stops
// at the end) and the load query.
struct Row {
  std::string name;
  std::function<Answer(TIpChan *rec, TIpChan *main, FakeState *plugin)> call;
};

Answer Getter(TIpChan *rec, int id, size_t bytes, int32_t word0 = 0) {
  int32_t v[sizeof(TIpChanInfor) / 4 + 1] = {word0};
  return Words(Get(rec, id, v), v, bytes);
}

// The plug-in handle of the last slot call, as the record it belongs to.
int32_t LastHandle(FakeState *f, TIpChan *main) {
  std::lock_guard<std::mutex> g(f->lock);
  return f->slotCalls.empty() ? -2 : Which(main, f->slotCalls.back().handle);
}

std::vector<Row> EntryRows() {
  std::vector<Row> rows;
  auto add = [&](std::string name, std::function<Answer(TIpChan *, TIpChan *, FakeState *)> f) {
    rows.push_back(Row{std::move(name), std::move(f)});
  };
  for (int id : {CHN_ATTR_CONFIGURED, CHN_ATTR_SERVER_TYPE, CHN_ATTR_ENABLE, MSG_STREAM2_OFFSET + CHN_ATTR_ENABLE,
                 CHN_ATTR_VDEC_FAILED, CHN_ATTR_FRAME_RATE, MSG_STREAM2_OFFSET + CHN_ATTR_FRAME_RATE})
    add("getter " + std::to_string(id), [id](TIpChan *r, TIpChan *, FakeState *) { return Getter(r, id, 4); });
  add("getter channel information",
      [](TIpChan *r, TIpChan *, FakeState *) { return Getter(r, CHN_ATTR_CHANNEL_INFO, sizeof(TIpChanInfor)); });
  add("getter sub-stream text",
      [](TIpChan *r, TIpChan *, FakeState *) { return Getter(r, CHN_ATTR_SUB_STREAM, 256); });
  add("getter stream figures", [](TIpChan *r, TIpChan *, FakeState *) { return Getter(r, IPCHAN_ATTR_RATE, 12); });
  for (int32_t sel : {0, 1, 2})
    add("getter package count " + std::to_string(sel),
        [sel](TIpChan *r, TIpChan *, FakeState *) { return Getter(r, CHN_ATTR_PACK_COUNT, 4, sel); });
  add("getter alarm object", [](TIpChan *r, TIpChan *main, FakeState *) {
    TAlarmRequest q{FEEDBAY_ALARM_ID_COVER, nullptr};
    const int ret = Get(r, CHN_ATTR_ALARM_OBJECT, &q);
    return Answer{ret, {q.m_pAlarm != nullptr && q.m_pAlarm->m_pChan == main}};
  });
  for (int type : {0, 2, 3})
    add("load " + std::to_string(type), [type](TIpChan *r, TIpChan *, FakeState *) { return Answer{Load(r, type), {}}; });

  add("setter frame rate", [](TIpChan *r, TIpChan *main, FakeState *f) {
    const int ret = Set(r, CHN_ATTR_FRAME_RATE, V(25));
    return Answer{ret, {LastHandle(f, main)}};
  });
  add("setter second-stream frame rate", [](TIpChan *r, TIpChan *main, FakeState *f) {
    const int ret = Set(r, MSG_STREAM2_OFFSET + CHN_ATTR_FRAME_RATE, V(25));
    return Answer{ret, {LastHandle(f, main)}};
  });
  add("setter video size", [](TIpChan *r, TIpChan *main, FakeState *f) {
    unsigned char rec[408] = {};
    const int32_t code = 9;
    std::memcpy(rec + 4, &code, sizeof code);
    const int ret = Set(r, CHN_ATTR_VIDEO_SIZE, rec);
    return Answer{ret, {LastHandle(f, main)}};
  });
  add("setter decoding password", [](TIpChan *r, TIpChan *, FakeState *) {
    char text[] = "";
    return Answer{Set(r, CHN_ATTR_VDEC_PASSWORD, text), {}};
  });

  for (int id : {IPCHAN_CMD_STREAM_STATE, MSG_STREAM2_OFFSET + IPCHAN_CMD_STREAM_STATE,
                 MSG_STREAM3_OFFSET + IPCHAN_CMD_STREAM_STATE})
    add("command " + std::to_string(id), [id](TIpChan *r, TIpChan *, FakeState *) {
      int32_t v = -7;
      const int ret = Cmd(r, id, &v);
      return Answer{ret, {v}};
    });
  add("command key frame", [](TIpChan *r, TIpChan *, FakeState *) { return Answer{Cmd(r, IPCHAN_CMD_KEY_FRAME, nullptr), {}}; });
  add("command PTZ", [](TIpChan *r, TIpChan *main, FakeState *f) {
    int32_t com = 1;
    unsigned char data[16] = {};
    FeedbayPtzCmd p{&com, 0, 0, 0, data};
    const int ret = Cmd(r, IPCHAN_CMD_PTZ, &p);
    return Answer{ret, {LastHandle(f, main)}};
  });
  for (int id : {IPCHAN_CMD_PIC_HEADER, MSG_STREAM2_OFFSET + IPCHAN_CMD_PIC_HEADER,
                 MSG_STREAM3_OFFSET + IPCHAN_CMD_PIC_HEADER})
    add("command picture header " + std::to_string(id), [id](TIpChan *r, TIpChan *main, FakeState *f) {
      unsigned char buf[64] = {};
      const int ret = Cmd(r, id, buf);
      return Answer{ret, {LastHandle(f, main)}};
    });
  add("command count", [](TIpChan *r, TIpChan *, FakeState *) { return Answer{Cmd(r, IPCHAN_CMD_COUNT, nullptr), {}}; });
  for (int id : {IPCHAN_CMD_START, MSG_STREAM2_OFFSET + IPCHAN_CMD_START, MSG_STREAM3_OFFSET + IPCHAN_CMD_START})
    add("command start " + std::to_string(id), [id](TIpChan *r, TIpChan *, FakeState *) { return Answer{Cmd(r, id, nullptr), {}}; });

  add("setter channel information unchanged", [](TIpChan *r, TIpChan *main, FakeState *) {
    TIpChanInfor info;
    EXPECT_EQ(Get(main, CHN_ATTR_CHANNEL_INFO, &info), 0);
    return Answer{Set(r, CHN_ATTR_CHANNEL_INFO, &info), {}};
  });
  add("setter 0xFFF unchanged", [](TIpChan *r, TIpChan *main, FakeState *) {
    TIpChanInfor info;
    EXPECT_EQ(Get(main, CHN_ATTR_CHANNEL_INFO, &info), 0);
    return Answer{Set(r, CHN_ATTR_CHANNEL_INFO_SET, &info), {}};
  });
  add("setter sub-stream text", [](TIpChan *r, TIpChan *, FakeState *) {
    TIpChanInfor carrier = Carrier("192.168.1.60");
    return Answer{Set(r, CHN_ATTR_SUB_STREAM, &carrier), {}};
  });
  for (int id : {MSG_STREAM3_OFFSET + IPCHAN_CMD_STOP, IPCHAN_CMD_STOP})
    add("command stop " + std::to_string(id), [id](TIpChan *r, TIpChan *, FakeState *) { return Answer{Cmd(r, id, nullptr), {}}; });
  return rows;
}

class StreamRecordCalls : public Intake {
 protected:
  void SetUp() override {
    Intake::SetUp();
    Start("libqxravlon.so*");  // the private protocol has a third stream
    plugin_ = Fake("libqxravlon.so");
    ASSERT_NE(plugin_, nullptr);
  }

  // The channel connected with its second and third stream; the stream
  // `pending` (1, 2 or none) connecting, its report still to come.
  void Streams(TIpChan *c, int pending) {
    if (c->m_pMchan.load() == nullptr) ASSERT_EQ(Cmd(c, IPCHAN_CMD_START, nullptr), 0);
    Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    ASSERT_EQ(Cmd(c, MSG_STREAM2_OFFSET + IPCHAN_CMD_START, nullptr), 0);
    ASSERT_EQ(Cmd(c, MSG_STREAM3_OFFSET + IPCHAN_CMD_START, nullptr), 0);
    for (int s : {1, 2}) {
      StreamHold rec(c, s);
      ASSERT_NE(rec.p, nullptr);
      if (s != pending) Event(0, rec.p, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    }
  }

  // Each row on channel `a` through its own record, then on `b` through its
  // stream record `rec`: the two channels are alike and go through the
  // same changes, so the answers are the same.
  void Compare(TIpChan *a, TIpChan *b, TIpChan *rec, const std::string &where) {
    for (const Row &row : EntryRows()) {
      const Answer own = row.call(a, a, plugin_);
      const Answer via = row.call(rec, b, plugin_);
      EXPECT_EQ(via, own) << row.name << " through the " << (rec->m_iSubStreamFlag == 1 ? "second" : "third")
                          << "-stream record, " << where;
    }
  }

  FakeState *plugin_ = nullptr;
};

// A stream record that the reports name carries its channel's entry points:
// the host calls each with it from inside the stream's report and from its
// own thread, and gets what the channel's own record answers. Stopping or
// starting through it takes the main record's connection lock.
TEST_F(StreamRecordCalls, EveryEntryPointAnswersAsThroughTheMainRecord) {
  qxtest::ScopeWatch dog("calls through stream records");
  ClockHeld clock;
  TIpChan *a = Channel(1, 0), *b = Channel(2, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int stream : {1, 2}) {
    SCOPED_TRACE(stream == 1 ? "second stream" : "third stream");
    Streams(a, 0);
    Streams(b, stream);
    TIpChan *rec = stream == 1 ? b->m_pSIpChan.load() : b->m_pPicIpChan.load();
    std::atomic<int> reports{0};
    OnHost([&](const HostEvent &e) {
      if (e.kind != IPCHAN_CONNECTED || e.chan != rec || reports.exchange(1) != 0) return;
      Compare(a, b, rec, "inside its connection report");
    });
    Event(0, rec, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    OnHost(nullptr);
    EXPECT_EQ(reports.load(), 1);
    Settle(a);
    Settle(b);

    Streams(a, 0);
    Streams(b, 0);
    StreamHold held(b, stream);  // the host's record stays while the stop drops it
    ASSERT_NE(held.p, nullptr);
    Compare(a, b, held.p, "from the host's thread");
  }
}

// ---------------------------------------------------------------- order of changes

struct Configured {
  static std::function<void()> &Hook() {
    static auto *h = new std::function<void()>;
    return *h;
  }
  static int Callback(int, int) {
    if (Hook()) Hook()();
    return 0;
  }
};

// From inside a report the host asks for a restart (a changed channel
// information) and a sub-stream text T1; both are handed over. While the
// restart runs, the host gets a callback on that thread and asks for T2.
// The changes are made in the order asked: T2 last.
TEST_F(Intake, ChangesAskedWhileEarlierOnesWaitFollowThem) {
  const struct {
    const char *callback;
    bool disconnect;  // 0x100 of the restart's disconnect, else callback 6
  } cases[] = {{"channel callback 0x100", true}, {"host callback 6", false}};
  qxtest::ScopeWatch dog("changes asked while earlier ones wait");
  Start("libfakecam.so*");
  ClockHeld clock;
  int no = 1;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.callback);
    TIpChan *c = Channel(no++, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->m_pMchan.load(), nullptr);
    std::atomic<bool> asked{false}, again{false};
    std::atomic<int> lateAnswer{-9};
    const std::thread::id reporter = std::this_thread::get_id();  // the report's
    auto second = [&] {
      if (again.exchange(true)) return;
      EXPECT_NE(std::this_thread::get_id(), reporter);
      // The first two are both asked for by now.
      EXPECT_TRUE(qxtest::WaitFor([&] { return asked.load(); }));
      TIpChanInfor t2 = Carrier("10.0.0.2");
      lateAnswer = Set(c, CHN_ATTR_SUB_STREAM, &t2);
    };
    if (!k.disconnect) Configured::Hook() = second;
    SetCallBack(FEEDBAY_CB_CONFIGURED, reinterpret_cast<void *>(Configured::Callback));
    OnHost([&](const HostEvent &e) {
      if (e.chan != c) return;
      if (e.kind == IPCHAN_DISCONNECTED && e.id == 0 && k.disconnect) second();
      if (e.kind != IPCHAN_MESSAGE || e.id != CHN_ATTR_FRAME_RATE || asked.load()) return;
      TIpChanInfor info;
      EXPECT_EQ(Get(c, CHN_ATTR_CHANNEL_INFO, &info), 0);
      info.m_iPort += 1;
      EXPECT_EQ(Set(c, CHN_ATTR_CHANNEL_INFO, &info), 0);
      TIpChanInfor t1 = Carrier("10.0.0.1");
      EXPECT_EQ(Set(c, CHN_ATTR_SUB_STREAM, &t1), 0);
      asked = true;
    });
    Event(0, c, NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE, V(25));
    ASSERT_TRUE(qxtest::WaitFor([&] { return again.load(); })) << "the restart's callback never came";
    Settle(c);
    OnHost(nullptr);
    SetCallBack(FEEDBAY_CB_CONFIGURED, nullptr);
    Configured::Hook() = nullptr;
    EXPECT_EQ(lateAnswer.load(), 0);
    EXPECT_EQ(SubStreamAddress(c), "10.0.0.2") << "the text asked for last";
  }
}

// ---------------------------------------------------------------- start refusals

// A start refused without a camera answers the same from inside a report
// (another channel's) as from the host's thread.
TEST_F(Intake, StartRefusalsAnswerAtOnceInsideAReport) {
  struct Case {
    const char *name;
    const char *list;   // the plug-ins; the reporting camera first
    int type;           // of the channel started
    const char *ip;
    int enable;
    const char *subStream;
    int startFirst;     // a start made before, 0 none
    int cmd;
    int answer;
  };
  const int kSecond = MSG_STREAM2_OFFSET + IPCHAN_CMD_START;
  const char kTwo[] = "libqxravlon.so*libfakecam.so*", kCam[] = "libfakecam.so*";
  const Case cases[] = {
      {"disabled", kTwo, 1, "192.168.1.30", 0, "", 0, IPCHAN_CMD_START, -1},
      {"disabled, second stream", kTwo, 1, "192.168.1.30", 0, "", 0, kSecond, 1},
      {"unspecified address", kTwo, 1, "0.0.0.0", 1, "", 0, IPCHAN_CMD_START, -1},
      {"loopback address", kTwo, 1, "127.0.0.1", 1, "", 0, kSecond, -1},
      {"connected already", kTwo, 1, "192.168.1.30", 1, "", 0, IPCHAN_CMD_START, -1},
      {"second stream started already", kTwo, 1, "192.168.1.30", 1, "", kSecond, kSecond, 1},
      {"empty sub-stream text", kTwo, NVS_SERVER_TYPE_VIA_ONVIF, "192.168.1.30", 1, "", kSecond,
       IPCHAN_CMD_START, -1},
      {"empty sub-stream text, second stream", kTwo, NVS_SERVER_TYPE_VIA_ONVIF, "192.168.1.30", 1, "",
       kSecond, kSecond, -1},
      {"no plug-in", kCam, NVS_SERVER_TYPE_VIA_ONVIF, "192.168.1.30", 1, "192.168.1.31", 0, IPCHAN_CMD_START, -1},
  };
  qxtest::ScopeWatch dog("start refusals inside and outside a report");
  const char *running = nullptr;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (running != k.list) {
      if (running != nullptr) {
        UnInit();
        ResetFakes();
      }
      Start(k.list);
      running = k.list;
    }
    ClockHeld clock;
    TIpChan *reporter = Channel(1, 0);
    ASSERT_NE(reporter, nullptr);
    TIpChanPara p = Para(2, k.type, k.ip, k.enable);
    std::snprintf(p.m_strSubStream, sizeof p.m_strSubStream, "%s", k.subStream);
    TIpChan *c = CreateChannel(&p);
    ASSERT_NE(c, nullptr);
    if (k.startFirst != 0) EXPECT_EQ(Cmd(c, k.startFirst, nullptr), 0);

    std::atomic<int> inside{-9};
    OnHost([&](const HostEvent &e) {
      if (e.chan == reporter && e.kind == IPCHAN_MESSAGE && e.id == CHN_ATTR_FRAME_RATE)
        inside = Cmd(c, k.cmd, nullptr);
    });
    Event(0, reporter, NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE, V(25));
    OnHost(nullptr);
    Settle(c);
    EXPECT_EQ(inside.load(), k.answer) << "inside a report";
    EXPECT_EQ(Cmd(c, k.cmd, nullptr), k.answer) << "from the host's thread";
    EXPECT_EQ(DestroyChannel(c), 0);
    EXPECT_EQ(DestroyChannel(reporter), 0);
  }
}

// ---------------------------------------------------------------- decryption order

std::atomic<int> g_alive{0}, g_videoBack{0};
struct SeenAtDecryption {
  int alive, videoBack, keyFrames;
};
std::vector<SeenAtDecryption> g_seen;
FakeState *g_cam = nullptr;

int CountKeyFrames() {
  std::lock_guard<std::mutex> g(g_cam->lock);
  return static_cast<int>(std::count(g_cam->calls.begin(), g_cam->calls.end(), "iframe"));
}

// In one pass a worker tells the host it is alive (7) and that the channel
// shows video again (9), and asks the camera for a key frame for a new
// decoder, before the host decrypts the pass's frame (5).
TEST_F(PreviewTest, DecryptionFollowsTheNoticesAndKeyFrameOfItsPass) {
  TIpChan *c = Live(1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->m_iSlot, 0);
  ASSERT_EQ(Bind(c, Display(1)), 0);
  char key[] = "key";
  Set(c, CHN_ATTR_VDEC_PASSWORD, key);
  Serve(c);  // the fifo bound

  // The camera's picture grows: the next visit makes a new decoder.
  int32_t dim[4] = {1920, 1080, kH264, 25};
  Event(1, c, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
  FrameSpec f;
  f.type = 0;
  f.crypt = 2;
  f.seq = 1;
  f.video = Bytes(100, 0xEE);
  Queue(c->m_pDataCenter[0], BuildFrame(f));
  {
    ChanLock l(c);
    c->m_iFetchStarted = 1;
    c->m_llNextFetch = ms_;
  }
  c->m_iNoVideo.store(1);  // the host was told "no video"

  g_cam = cam_;
  {
    std::lock_guard<std::mutex> g(cam_->lock);
    cam_->calls.clear();
  }
  g_alive = g_videoBack = 0;
  g_seen.clear();
  SetCallBack(FEEDBAY_CB_WORKER_ALIVE, reinterpret_cast<void *>(+[](int) { return ++g_alive; }));
  SetCallBack(FEEDBAY_CB_NO_VIDEO, reinterpret_cast<void *>(+[](int, int on) { return g_videoBack += on == 0; }));
  SetCallBack(FEEDBAY_CB_STREAM_CRYPT,
              reinterpret_cast<void *>(+[](unsigned char *, int, unsigned, const char *, int) {
                g_seen.push_back({g_alive.load(), g_videoBack.load(), CountKeyFrames()});
                return 0;
              }));
  inner_PreviewReset(0);
  inner_PreviewPass(0, 1);
  ASSERT_EQ(g_seen.size(), 1u) << "the frame was decrypted";
  EXPECT_EQ(g_seen[0].alive, 1) << "callback 7 before the decryption";
  EXPECT_EQ(g_seen[0].videoBack, 1) << "callback 9 before the decryption";
  EXPECT_EQ(g_seen[0].keyFrames, 1) << "the key-frame request before the decryption";
}

// ---------------------------------------------------------------- log line

// A refused channel information writes the replacement's own line too:
// the old and the new address, never a password.
TEST_F(Intake, RefusedChannelInformationIsLogged) {
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/dvrfile/logman"), "dbgprint=1\n"));
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/tmp/tty.logman"), ""));
  logman_init();
  Start("libfakecam.so*");
  TIpChan *c = Channel(3, 0);
  ASSERT_NE(c, nullptr);
  TIpChanInfor info;
  ASSERT_EQ(Get(c, CHN_ATTR_CHANNEL_INFO, &info), 0);
  info.m_iServerType = 7;  // no such plug-in
  std::snprintf(info.m_strIp, sizeof info.m_strIp, "10.9.9.9");
  std::snprintf(info.m_strUserName, sizeof info.m_strUserName, "admin");
  std::snprintf(info.m_strUserPsw, sizeof info.m_strUserPsw, "Refused77");
  EXPECT_EQ(Set(c, CHN_ATTR_CHANNEL_INFO, &info), -1);
  const std::string line = "chn 3 ret -1 enable 1 changed 0 ip 192.168.1.20 -> 10.9.9.9 user admin";
  EXPECT_TRUE(qxtest::WaitFor([&] {
    return qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman")).find(line) != std::string::npos;
  }, std::chrono::seconds(5))) << qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman"));
  EXPECT_EQ(qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman")).find("Refused77"), std::string::npos);
}

}  // namespace
}  // namespace fbtest
