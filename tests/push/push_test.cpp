// The push plug-in driven through its module table, with callbacks that
// record what the manager would receive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feedbay_module.h"
#include "push_frames.h"
#include "qx_test.h"
#include "qx_watchdog.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"
#include "ravelon_push.h"

extern "C" NvsModule *Init(int deviceCount, cbEvent event, cbData data, cbSearch search);

namespace {

using pushtest::Bytes;
using pushtest::Frame;

struct Event {
  TIpChan *chan;
  int count, kind, msg;
  intptr_t value;
  std::vector<int32_t> record;  // the pointed-to ints of 0x303 and 18
};

struct Delivery {
  TIpChan *chan;
  int count, length, type;
  int32_t word0;
  int16_t word6;
  Bytes bytes;
};

std::mutex g_lock;
std::vector<Event> g_events;
std::vector<Delivery> g_data;

int OnEvent(TIpChan **chans, int count, int kind, int msg, void *value) {
  Event e{chans[0], count, kind, msg, reinterpret_cast<intptr_t>(value), {}};
  if (kind == NVS_EVENT_CONNECT && msg == MSG_VIDEO_HEADER)
    e.record.assign(static_cast<int32_t *>(value), static_cast<int32_t *>(value) + 4);
  if (kind == NVS_EVENT_PARAM && msg == 18)
    e.record.assign(static_cast<int32_t *>(value), static_cast<int32_t *>(value) + 4);
  std::lock_guard<std::mutex> g(g_lock);
  g_events.push_back(e);
  return 0;
}

int OnData(TIpChan **chans, int count, void *package, int length, int type) {
  auto *p = static_cast<unsigned char *>(package);
  Delivery d{chans[0], count, length, type, 0, 0, Bytes(p + 8, p + 8 + length)};
  std::memcpy(&d.word0, p, 4);
  std::memcpy(&d.word6, p + 6, 2);
  std::lock_guard<std::mutex> g(g_lock);
  g_data.push_back(std::move(d));
  return 0;
}

// The host starts the memory pools before it loads any plug-in.
extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

// A stand-in for the manager's channel record: only the published numbers
// are read, the mapped one in the first word and the host's own further on.
struct FakeChan {
  explicit FakeChan(int host = 3) {
    int32_t mapped = host >= 10000 && host <= 10999 ? host - 10000 : host;
    std::memcpy(record, &mapped, sizeof mapped);
    std::memcpy(record + TIPCHAN_OFF_HOSTCHANNO, &host, sizeof host);
  }
  alignas(void *) unsigned char record[TIPCHAN_OFF_HOSTCHANNO + 64] = {};
};

TIpChan *Chan(FakeChan &c) { return reinterpret_cast<TIpChan *>(&c); }

// What the callbacks recorded, emptied before each test: the tests of the
// program share one process.
void ClearRecords() {
  std::lock_guard<std::mutex> g(g_lock);
  g_events.clear();
  g_data.clear();
}

class PushTable : public ::testing::Test {
 protected:
  void SetUp() override { ClearRecords(); }
};

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = Init(13, OnEvent, OnData, nullptr);
    ASSERT_NE(table_, nullptr);
    handle_ = Connect(chan_);
    ASSERT_NE(handle_, nullptr);
    ClearRecords();
  }

  void *Connect(FakeChan &c) {
    TNVSITEM item{};
    return table_->module_Connect(&item, Chan(c));
  }

  // The push arrives in a buffer of its exact size, so a read past it is caught.
  int Push(const Bytes &b, void *handle = nullptr) {
    Bytes exact(b.begin(), b.end());
    PushData d{exact.empty() ? static_cast<const void *>("") : exact.data(), static_cast<int32_t>(exact.size())};
    return table_->module_DoCmd(handle ? handle : handle_, NVS_CMD_PUSH_DATA, &d);
  }

  NvsModule *table_ = nullptr;
  FakeChan chan_;
  void *handle_ = nullptr;
};

Bytes Body(const Bytes &frame) { return Bytes(frame.begin(), frame.end() - PUSH_TRAILER); }

TEST_F(PushTable, InitBuildsTheTable) {
  NvsModule *t = Init(13, OnEvent, OnData, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->m_iModuleType, NVS_MODULE_PUSH);
  EXPECT_STREQ(t->m_cModuleName, "Decoder-push");
  EXPECT_EQ(t->m_iNum, 13);
  void *slots[NVS_MODULE_SLOTS];
  std::memcpy(slots, &t->module_SetTime, sizeof slots);
  int filled = 0;
  for (void *s : slots) filled += s != nullptr;
  EXPECT_EQ(filled, 51);
  EXPECT_EQ(t->module_ChangeIp, nullptr);
  EXPECT_EQ(t->module_SetNetCardConfig, nullptr);
  EXPECT_EQ(t->m_cbEvent, OnEvent);
  EXPECT_EQ(t->m_cbData, OnData);
  EXPECT_EQ(t->m_cbSearch, nullptr);
  EXPECT_EQ(t->module_GetDebug(nullptr, 0), 0);
  t->module_Uninit();

  NvsModule *again = Init(5, nullptr, nullptr, nullptr);
  EXPECT_EQ(again, t);
  EXPECT_EQ(again->m_iNum, 5);
  EXPECT_EQ(again->m_cbEvent, nullptr);
}

TEST_F(PushTable, ConnectReportsAndSlotsRunOut) {
  NvsModule *t = Init(13, OnEvent, OnData, nullptr);
  FakeChan chans[14];
  std::vector<void *> handles;
  TNVSITEM item{};
  for (int i = 0; i < 13; ++i) {
    void *h = t->module_Connect(&item, Chan(chans[i]));
    ASSERT_NE(h, nullptr) << i;
    for (void *other : handles) EXPECT_NE(h, other);
    handles.push_back(h);
  }
  ASSERT_EQ(g_events.size(), 39u);
  const int expect[3][3] = {{NVS_EVENT_PARAM, 5, 0}, {NVS_EVENT_PARAM, 9, 1},
                            {NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, 0}};
  for (int i = 0; i < 3; ++i) {
    const Event &e = g_events[36 + i];
    EXPECT_EQ(e.chan, Chan(chans[12]));
    EXPECT_EQ(e.count, 1);
    EXPECT_EQ(e.kind, expect[i][0]);
    EXPECT_EQ(e.msg, expect[i][1]);
    EXPECT_EQ(e.value, expect[i][2]);
  }
  EXPECT_EQ(t->module_Connect(&item, Chan(chans[13])), nullptr);

  // A freed slot is handed out again; DisConnect takes NULL too.
  EXPECT_EQ(t->module_DisConnect(handles[4], Chan(chans[4])), 0);
  EXPECT_EQ(t->module_DisConnect(nullptr, nullptr), 0);
  EXPECT_EQ(t->module_Connect(&item, Chan(chans[13])), handles[4]);

  // Never more than 32 slots.
  t = Init(40, OnEvent, OnData, nullptr);
  FakeChan many[33];
  int got = 0;
  for (FakeChan &c : many) got += t->module_Connect(&item, Chan(c)) != nullptr;
  EXPECT_EQ(got, PUSH_SLOTS);
}

TEST_F(PushTest, WholeFramesAreDeliveredAsPackages) {
  Bytes key = Frame(0, 100, 1000);
  Bytes p1 = Frame(1, 101, 300, /*lowOnly=*/true);  // trailer: 0xffff, then the total
  Bytes p2 = Frame(1, 102, 0x12345);                // total above 16 bits: both halves
  EXPECT_EQ(Push(key), 0);
  EXPECT_EQ(Push(pushtest::WithPrefix(p1)), 0);
  EXPECT_EQ(Push(p2), 0);
  ASSERT_EQ(g_data.size(), 3u);
  const Bytes *frames[] = {&key, &p1, &p2};
  for (int i = 0; i < 3; ++i) {
    const Delivery &d = g_data[i];
    int length = static_cast<int>(frames[i]->size()) - PUSH_TRAILER;
    EXPECT_EQ(d.chan, Chan(chan_));
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.length, length);
    EXPECT_EQ(d.word0, length);
    EXPECT_EQ(d.type, i == 0 ? 0 : 1);
    EXPECT_EQ(d.word6, d.type);
    EXPECT_EQ(d.bytes, Body(*frames[i]));
  }
  EXPECT_EQ(qxhost_package_count(), 0);  // every reference dropped
}

TEST_F(PushTest, FrameInPiecesIsAssembled) {
  Bytes key = Frame(0, 7, 5000);
  Bytes body = Body(key), trailer(key.end() - PUSH_TRAILER, key.end());
  // Header and part of the payload, the middle, then the trailer alone.
  EXPECT_EQ(Push(Bytes(body.begin(), body.begin() + 40)), 0);
  EXPECT_EQ(Push(Bytes(body.begin() + 40, body.end())), 0);
  EXPECT_TRUE(g_data.empty());
  EXPECT_EQ(Push(trailer), 0);
  // The next frame: its last piece carries payload and trailer but no header.
  Bytes p = Frame(1, 8, 200);
  EXPECT_EQ(Push(Bytes(p.begin(), p.begin() + 100)), 0);
  EXPECT_EQ(Push(Bytes(p.begin() + 100, p.end())), 0);
  ASSERT_EQ(g_data.size(), 2u);
  EXPECT_EQ(g_data[0].bytes, body);
  EXPECT_EQ(g_data[0].type, 0);
  EXPECT_EQ(g_data[1].bytes, Body(p));
  EXPECT_EQ(g_data[1].type, 1);
}

Bytes WithHeaderLength(Bytes f, uint32_t length) {
  pushtest::Put32(&f[4], length);
  return f;
}

Bytes WithTrailerTotal(Bytes f, uint32_t total) {
  pushtest::PutTrailer(&f[f.size() - PUSH_TRAILER], total);
  return f;
}

Bytes WithMagic(Bytes f, uint32_t magic) {
  pushtest::Put32(&f[0], magic);
  return f;
}

Bytes TooLong() {
  // A key frame one byte over the bound, sizes consistent.
  return Frame(0, 11, PUSH_MAX_FRAME - PUSH_FRAME_HEADER + 1);
}

Bytes Short() {
  Bytes b(16, 0);
  pushtest::Put32(&b[0], PUSH_FRAME_MAGIC);
  pushtest::Put32(&b[4], 16);
  b.resize(24);
  pushtest::PutTrailer(&b[16], 24);
  return b;
}

struct BadCase {
  const char *name;
  std::vector<std::pair<Bytes, int>> pushes;  // each push and its result
};

TEST_F(PushTest, BadFramesAreRefusedUntilTheNextKeyFrame) {
  const Bytes p11 = Frame(1, 11, 500);
  const BadCase cases[] = {
      {"sequence skips one", {{Frame(1, 12, 500), PUSH_ERR_FRAME}}},
      {"trailer total off by one", {{WithTrailerTotal(p11, 500 + 32 + 8 + 1), PUSH_ERR_TOTAL}}},
      {"header length beyond the data", {{WithHeaderLength(p11, 32 + 500 + 16), PUSH_ERR_FRAME}}},
      {"header length short of the data", {{WithHeaderLength(p11, 32 + 400), PUSH_ERR_FRAME}}},
      {"no frame magic", {{WithMagic(p11, 0x01000000), PUSH_ERR_FRAME}}},
      {"frame shorter than its header", {{Short(), PUSH_ERR_FRAME}}},
      {"frame over the bound", {{TooLong(), PUSH_ERR_TOO_LONG}}},
      {"missing trailer", {{Body(p11), 0}, {Frame(1, 12, 500), PUSH_ERR_TOTAL}}},
      {"no trailer within the bound",
       {{Body(Frame(1, 11, 1 << 20)), 0}, {Bytes((1 << 20) - 64, 1), 0}, {Bytes(64, 2), PUSH_ERR_TOO_LONG}}},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(table_->module_DisConnect(handle_, Chan(chan_)), 0);
    handle_ = Connect(chan_);
    ASSERT_NE(handle_, nullptr);
    g_data.clear();
    ASSERT_EQ(Push(Frame(0, 10, 100)), 0);
    for (const auto &p : c.pushes) EXPECT_EQ(Push(p.first), p.second);
    EXPECT_EQ(g_data.size(), 1u);
    // Refused, whole or in pieces, until a key frame starts.
    EXPECT_EQ(Push(Frame(1, 11, 100)), PUSH_ERR_RESYNC);
    EXPECT_EQ(Push(Bytes(50, 3)), PUSH_ERR_RESYNC);
    EXPECT_EQ(Push(Frame(1, 12, 100)), PUSH_ERR_RESYNC);
    EXPECT_EQ(g_data.size(), 1u);
    EXPECT_EQ(Push(Frame(0, 40, 100)), 0);
    EXPECT_EQ(Push(Frame(1, 41, 100)), 0);
    ASSERT_EQ(g_data.size(), 3u);
    EXPECT_EQ(g_data[1].bytes, Body(Frame(0, 40, 100)));
  }
}

TEST_F(PushTest, ShortAndPrefixOnlyPushes) {
  // A prefix marker with less than the prefix behind it.
  for (int n = 4; n < 8; ++n) {
    Bytes b = {'N', 'V', 'S', 0, 9, 9, 9};
    b.resize(static_cast<size_t>(n));
    EXPECT_EQ(Push(b), PUSH_ERR_SHORT) << n;
  }
  EXPECT_EQ(Push(Bytes{'N', 'V', 'S', 0, 0, 0, 0, 0}), 0);  // the prefix alone
  EXPECT_EQ(Push(Bytes{'N'}), 0);                         // a byte of data
  EXPECT_EQ(Push(Bytes{'F', 'E', 'O', 'F', 0, 0, 0, 9}), PUSH_ERR_TOTAL);
  PushData negative{"x", -1};
  EXPECT_EQ(table_->module_DoCmd(handle_, NVS_CMD_PUSH_DATA, &negative), PUSH_ERR_SHORT);
  EXPECT_TRUE(g_data.empty());
}

TEST_F(PushTest, SequenceIsNotCheckedOnChannel10000) {
  FakeChan exempt(10000);  // 0 in the first word
  void *h = Connect(exempt);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Push(Frame(0, 1, 10), h), 0);
  EXPECT_EQ(Push(Frame(1, 5, 10), h), 0);
  EXPECT_EQ(Push(Frame(1, 3, 10), h), 0);
  EXPECT_EQ(Push(Frame(1, 5, 10)), PUSH_ERR_FRAME);  // the other channel is checked
  EXPECT_EQ(g_data.size(), 3u);
}

TEST_F(PushTest, CommandArguments) {
  EXPECT_EQ(table_->module_DoCmd(handle_, 0xF0008, nullptr), 0);
  EXPECT_EQ(table_->module_DoCmd(handle_, NVS_CMD_PUSH_DATA, nullptr), PUSH_ERR_NO_CHANNEL);
  PushData noData{nullptr, 10};
  EXPECT_EQ(table_->module_DoCmd(handle_, NVS_CMD_PUSH_DATA, &noData), PUSH_ERR_NO_CHANNEL);
  Bytes f = Frame(0, 1, 10);
  PushData d{f.data(), static_cast<int32_t>(f.size())};
  EXPECT_EQ(table_->module_DoCmd(nullptr, NVS_CMD_PUSH_DATA, &d), PUSH_ERR_NO_CHANNEL);
  int foreign = 0;
  EXPECT_EQ(table_->module_DoCmd(&foreign, NVS_CMD_PUSH_DATA, &d), PUSH_ERR_NO_CHANNEL);
  ASSERT_EQ(table_->module_DisConnect(handle_, Chan(chan_)), 0);
  EXPECT_EQ(table_->module_DoCmd(handle_, NVS_CMD_PUSH_DATA, &d), PUSH_ERR_NO_CHANNEL);
  handle_ = Connect(chan_);
  Init(13, nullptr, OnData, nullptr);  // rebuilt without an event callback
  EXPECT_EQ(table_->module_DoCmd(handle_, NVS_CMD_PUSH_DATA, &d), PUSH_ERR_NO_CHANNEL);
  EXPECT_TRUE(g_data.empty());
}

TEST_F(PushTest, SettingsAreEchoed) {
  using Setter = int (*)(void *, int);
  const struct {
    Setter NvsModule::*slot;
    int msg;
  } echoes[] = {
      {&NvsModule::module_SetInputNorm, 1},  {&NvsModule::module_SetFrameRate, 2},
      {&NvsModule::module_SetIFrameRate, 3}, {&NvsModule::module_SetVideoQuality, 4},
      {&NvsModule::module_SetEncodeType, 6}, {&NvsModule::module_SetBitRate, 7},
      {&NvsModule::module_SetVideoProfile, 13}, {&NvsModule::module_SetAudioSample, 14},
  };
  for (const auto &e : echoes) {
    g_events.clear();
    EXPECT_EQ((table_->*e.slot)(handle_, static_cast<int>(0x80000019u)), 0) << e.msg;
    ASSERT_EQ(g_events.size(), 1u) << e.msg;
    EXPECT_EQ(g_events[0].chan, Chan(chan_));
    EXPECT_EQ(g_events[0].kind, NVS_EVENT_PARAM);
    EXPECT_EQ(g_events[0].msg, e.msg);
    EXPECT_EQ(g_events[0].value, 0x19);
    EXPECT_EQ((table_->*e.slot)(nullptr, 1), -1) << e.msg;
  }

  g_events.clear();
  EXPECT_EQ(table_->module_SetVencType(handle_, 96), 0);
  EXPECT_EQ(table_->module_ForceIFrame(handle_), 0);
  EXPECT_EQ(table_->module_SetAttribute(handle_, 14, reinterpret_cast<void *>(16000)), 0);
  int32_t standard[4] = {1, 2, 3, 4};
  EXPECT_EQ(table_->module_SetAttribute(handle_, 18, standard), 0);
  EXPECT_EQ(table_->module_SetAttribute(handle_, 18, nullptr), -1);
  EXPECT_EQ(table_->module_SetAttribute(handle_, 99, nullptr), -1);
  ASSERT_EQ(g_events.size(), 5u);
  EXPECT_EQ(g_events[0].kind, NVS_EVENT_CONNECT);
  EXPECT_EQ(g_events[0].msg, MSG_CONNECT_SUCCESS);
  EXPECT_EQ(g_events[1].msg, 5);
  EXPECT_EQ(g_events[1].value, 96);
  EXPECT_EQ(g_events[2].msg, 21);
  EXPECT_EQ(g_events[2].value, 0);
  EXPECT_EQ(g_events[3].msg, 14);
  EXPECT_EQ(g_events[3].value, 16000);
  EXPECT_EQ(g_events[4].msg, 18);
  EXPECT_EQ(g_events[4].record, std::vector<int32_t>({1, 2, 3, 4}));

  // Sizes: the code without bit 31, then the header with the venc type.
  const struct {
    uint32_t code;
    int msg, width, height;
  } sizes[] = {{0x80000009u, 9, 1280, 720}, {4, 4, 720, 576},         {5, 5, 720, 288},
               {12, 12, 1920, 1080},        {0x100230, 0x100230, 1200, 1920}, {1024, 1024, 2560, 1920},
               {2, 2, 352, 288},  // from the size table of the base library
               {0x40000000u | 800u | 600u << 15, static_cast<int>(0x40000000u | 800u | 600u << 15), 800, 600}};
  for (const auto &s : sizes) {
    g_events.clear();
    void *value = reinterpret_cast<void *>(static_cast<intptr_t>(static_cast<int32_t>(s.code)));
    EXPECT_EQ(table_->module_SetVideoSize(handle_, value), 0);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].kind, NVS_EVENT_PARAM);
    EXPECT_EQ(g_events[0].msg, 0);
    EXPECT_EQ(g_events[0].value, s.msg);
    EXPECT_EQ(g_events[1].msg, MSG_VIDEO_HEADER);
    EXPECT_EQ(g_events[1].record, std::vector<int32_t>({s.width, s.height, 96, 25}));
  }

  // Nothing to do for the rest; talk is refused.
  EXPECT_EQ(table_->module_Talk(handle_, Chan(chan_), 1), -1);
  EXPECT_EQ(table_->module_SetTime(handle_, 2026, 1, 2, 3, 4, 5), 0);
  EXPECT_EQ(table_->module_SetOsdTitle(handle_, nullptr), 0);
  EXPECT_EQ(table_->module_PtzContorl(handle_, 1, 2, 3, nullptr), 0);

  // A disconnected slot reports nothing.
  ASSERT_EQ(table_->module_DisConnect(handle_, Chan(chan_)), 0);
  g_events.clear();
  EXPECT_EQ(table_->module_SetBitRate(handle_, 5), -1);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(PushTest, SlotsWorkInParallel) {
  FakeChan other(4);
  void *h2 = Connect(other);
  ASSERT_NE(h2, nullptr);
  auto feed = [this](void *h, int *failures) {
    for (uint32_t seq = 0; seq < 200; ++seq)
      if (Push(Frame(seq % 25 == 0 ? 0 : 1, seq, 64 + static_cast<int>(seq)), h) != 0) ++*failures;
  };
  int f1 = 0, f2 = 0;
  std::thread a(feed, handle_, &f1), b(feed, h2, &f2);
  for (int i = 0; i < 200; ++i) table_->module_SetFrameRate(handle_, i);
  a.join();
  b.join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
  int first = 0, second = 0;
  for (const Delivery &d : g_data) (d.chan == Chan(chan_) ? first : second)++;
  EXPECT_EQ(first, 200);
  EXPECT_EQ(second, 200);
}

// ------------------------------------------------ calls back from inside
// The manager may answer a frame or a report by calling the plug-in back on
// the same thread (the host's callback runs inside the manager's), or on
// another one meanwhile.

// A manager that calls back from inside what it gets. The callbacks run
// `inside` (set by the test) and record which channel each call named.
struct Callee {
  static Callee *self;
  std::function<void(bool frame)> inside;
  std::mutex lock;
  std::vector<TIpChan *> named;  // every channel a report or frame named, in order
  std::vector<Bytes> frames;     // what the frames carried

  static int Event(TIpChan **chans, int count, int, int, void *) {
    self->Named(chans, count);
    if (self->inside) self->inside(false);
    return 0;
  }
  static int Data(TIpChan **chans, int count, void *package, int length, int) {
    self->Named(chans, count);
    {
      auto *p = static_cast<unsigned char *>(package);
      std::lock_guard<std::mutex> g(self->lock);
      self->frames.emplace_back(p + 8, p + 8 + length);
    }
    if (self->inside) self->inside(true);
    return 0;
  }
  void Named(TIpChan **chans, int count) {
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < count; ++i) named.push_back(chans[i]);
  }
  size_t NamedCount() {
    std::lock_guard<std::mutex> g(lock);
    return named.size();
  }
};
Callee *Callee::self = nullptr;

class PushFromInside : public ::testing::Test {
 protected:
  void SetUp() override {
    Callee::self = &callee_;
    table_ = Init(13, Callee::Event, Callee::Data, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    callee_.inside = nullptr;
    Init(13, OnEvent, OnData, nullptr);  // the other tests' recorder again
    Callee::self = nullptr;
  }
  void *Connect(FakeChan &c) {
    TNVSITEM item{};
    return table_->module_Connect(&item, Chan(c));
  }
  int Push(void *h, const Bytes &b) {
    PushData d{b.data(), static_cast<int32_t>(b.size())};
    return table_->module_DoCmd(h, NVS_CMD_PUSH_DATA, &d);
  }

  NvsModule *table_ = nullptr;
  Callee callee_;
};

// One step a host takes: a push, or a setting (answered by its report).
struct Step {
  Bytes push;
  int frameRate;  // -1: a push
};

int Take(NvsModule *t, void *h, const Step &s) {
  if (s.frameRate >= 0) return t->module_SetFrameRate(h, s.frameRate);
  PushData d{s.push.data(), static_cast<int32_t>(s.push.size())};
  return t->module_DoCmd(h, NVS_CMD_PUSH_DATA, &d);
}

TEST_F(PushFromInside, PushesAndSettingsAnswerAsOutside) {
  qxtest::ScopeWatch dog("a push or a setting from inside a frame or a report");
  const Bytes key = Frame(0, 1, 300);
  const Bytes third = Frame(1, 3, 200);
  const std::vector<Step> steps = {
      {Frame(1, 2, 100), -1},
      {{}, 25},
      {Bytes(third.begin(), third.end() - 28), -1},  // a frame in two pieces
      {Bytes(third.end() - 28, third.end()), -1},
      {Frame(1, 9, 100), -1},   // a gap: refused
      {Frame(1, 10, 100), -1},  // refused until a key frame
      {{}, 12},
      {Frame(0, 20, 400), -1},
      {Frame(1, 21, 50), -1},
      {pushtest::WithPrefix(Frame(1, 22, 60)), -1},
  };
  // Outside any report, one after the other, on a slot of its own.
  FakeChan outsideChan(5), insideChan(6);
  void *outside = Connect(outsideChan);
  ASSERT_NE(outside, nullptr);
  ASSERT_EQ(Push(outside, key), 0);
  std::vector<int> expected;
  for (const Step &s : steps) expected.push_back(Take(table_, outside, s));
  const std::vector<Bytes> outsideFrames = callee_.frames;
  callee_.frames.clear();

  // The same steps, each from inside the frame or report the last one gave
  // (the first from inside the key frame's delivery).
  void *h = Connect(insideChan);
  ASSERT_NE(h, nullptr);
  std::vector<int> answers(steps.size(), 99);
  size_t next = 0;
  int fromFrames = 0, fromReports = 0;
  callee_.inside = [&](bool frame) {
    while (next < steps.size()) {
      const size_t i = next++;
      (frame ? fromFrames : fromReports)++;
      answers[i] = Take(table_, h, steps[i]);
    }
  };
  EXPECT_EQ(Push(h, key), 0);
  callee_.inside = nullptr;
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(callee_.frames, outsideFrames);
  EXPECT_GT(fromFrames, 0);
  EXPECT_GT(fromReports, 0);
}

// The host stops the channel from inside what it was given.
struct StopCase {
  const char *name;
  bool inFrame;  // from inside a frame, else from inside a report
};

TEST_F(PushFromInside, DisConnectFromInsideReturnsAndNothingNamesTheChannelAfter) {
  qxtest::ScopeWatch dog("DisConnect from inside a frame or a report");
  const StopCase cases[] = {{"inside a frame", true}, {"inside a report", false}};
  for (const StopCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeChan chan(7);
    void *h = Connect(chan);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Push(h, Frame(0, 1, 100)), 0);
    bool stopped = false;
    int after = 0;  // what still named the channel once DisConnect returned
    int pushAfter = 0;
    callee_.inside = [&](bool frame) {
      if (stopped) {
        ++after;
        return;
      }
      if (frame != c.inFrame) return;
      EXPECT_EQ(table_->module_DisConnect(h, Chan(chan)), 0);
      stopped = true;
      pushAfter = Push(h, Frame(1, 3, 100));
    };
    const size_t before = callee_.NamedCount();
    if (c.inFrame)
      EXPECT_EQ(Push(h, Frame(1, 2, 100)), 0);
    else
      EXPECT_EQ(table_->module_SetVencType(h, 96), 0) << "as outside; its second report is not made";
    callee_.inside = nullptr;
    EXPECT_TRUE(stopped);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(pushAfter, PUSH_ERR_NO_CHANNEL) << "as a push after DisConnect answers outside";
    EXPECT_EQ(callee_.NamedCount(), before + 1) << "only the call DisConnect came from";
    EXPECT_EQ(table_->module_SetBitRate(h, 5), -1);
    EXPECT_EQ(callee_.NamedCount(), before + 1);
  }
}

// Another thread feeds frames and settings while the channel is stopped:
// once DisConnect has returned, no frame and no report names it.
TEST_F(PushFromInside, NothingNamesTheChannelOnceDisConnectReturned) {
  qxtest::ScopeWatch dog("DisConnect while another thread feeds the channel");
  for (int round = 0; round < 20; ++round) {
    FakeChan chan(8);
    void *h = Connect(chan);
    ASSERT_NE(h, nullptr);
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    callee_.inside = [&](bool) {
      ++calls;
      if (gone.load()) ++late;
    };
    std::thread feeder([&] {
      int r = Push(h, Frame(0, 0, 64));
      uint32_t seq = 1;
      for (int i = 1; r != PUSH_ERR_NO_CHANNEL; ++i)
        r = i % 5 == 0 ? (table_->module_ForceIFrame(h) == 0 ? 0 : PUSH_ERR_NO_CHANNEL) : Push(h, Frame(1, seq++, 64));
    });
    ASSERT_TRUE(qxtest::WaitFor([&] { return calls.load() > 10; }, qxtest::kAwait));
    EXPECT_EQ(table_->module_DisConnect(h, Chan(chan)), 0);
    gone.store(true);
    feeder.join();
    callee_.inside = nullptr;
    EXPECT_EQ(late.load(), 0) << "round " << round;
  }
}

}  // namespace
