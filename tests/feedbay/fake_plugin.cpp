// A protocol plug-in for the manager's tests: every slot the manager uses
// in these tests records its call; answers are programmable through the
// shared state.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <list>
#include <new>
#include <string>

#include <cstdio>

#include "fake_plugin.h"

namespace {
#pragma GCC diagnostic ignored "-Wunused-function"  // the variant without Init uses none

FakeState &S() {
  static FakeState *s = new FakeState;
  return *s;
}

void note(const std::string &what) {
  std::lock_guard<std::mutex> g(S().lock);
  S().calls.push_back(what);
}

// The plug-in's own work, under workLock when the test models it.
struct Work {
  Work() {
    if (S().modelWork.load()) held = std::unique_lock<std::mutex>(S().workLock);
  }
  std::unique_lock<std::mutex> held;
};

// With FAKE_STREAM set, each connection reports itself connected and sends
// 25 frames a second from a thread of its own until it is disconnected (for
// the host program; the hub is looked up in the host process). With
// stormRounds set, each connection runs a storm instead (below). A
// connection's threads end before its DisConnect returns.
struct Stream {
  void *handle;
  std::atomic<bool> stop{false};
  std::atomic<bool> dataStop{false};  // a storm's data thread ends before its last report
  std::atomic<bool> dataDone{false};
  std::thread thread;
  std::thread data;
};
std::list<Stream> &Streams() {
  static auto *l = new std::list<Stream>;
  return *l;
}

// Connections disconnected from inside one of their own reports: their
// thread ends after DisConnect returned, and is joined later.
std::list<Stream> &Ending() {
  static std::list<Stream> *list = new std::list<Stream>;
  return *list;
}

void stop_streams(std::list<Stream> &gone) {
  const std::thread::id self = std::this_thread::get_id();
  for (auto it = gone.begin(); it != gone.end();) {
    Stream &st = *it;
    st.stop = true;
    const bool own = st.thread.get_id() == self || st.data.get_id() == self;
    // As a plug-in does, DisConnect waits for the reports of other threads;
    // the one it was called from inside ends after it returns.
    if (st.thread.joinable() && st.thread.get_id() != self) st.thread.join();
    if (st.data.joinable() && st.data.get_id() != self) st.data.join();
    if (!own) {
      ++it;
      continue;
    }
    auto next = std::next(it);
    std::lock_guard<std::mutex> g(S().lock);
    Ending().splice(Ending().end(), gone, it);
    it = next;
  }
}

// The host's package hub, looked up in the host process.
struct Hub {
  using Create = void *(*)(int);
  using Ref = int (*)(void *);
  Create create = reinterpret_cast<Create>(dlsym(RTLD_DEFAULT, "datacenter_CreatePackage"));
  Ref refer = reinterpret_cast<Ref>(dlsym(RTLD_DEFAULT, "datacenter_PackageRefer"));
  Ref release = reinterpret_cast<Ref>(dlsym(RTLD_DEFAULT, "datacenter_PackageRelease"));
  bool ok() const { return create && refer && release; }
};

// Frame n of a stream, of `type` (0 an I-frame), with `video` bytes and
// `audioNum` blocks of 164 bytes, as a camera's data thread delivers it; the
// caller owns one reference.
void *make_frame(const Hub &hub, uint32_t n, int type, int video, int audioNum) {
  const int audioLen = 164;
  const int content = 32 + video + audioNum * audioLen;
  void *pkg = hub.create(content + 8);
  if (pkg == nullptr) return nullptr;
  hub.refer(pkg);
  FrameHeader h{};
  h.u32Magic = FRAME_MAGIC;
  h.u32FrameSize = static_cast<uint32_t>(content);
  h.u8FrameType = static_cast<uint8_t>(type);
  h.u32FrameNo = n;
  h.u32TimeStamp = 40 * n;
  h.u32VideoLen = static_cast<uint32_t>(video);
  h.u16AudioNum = static_cast<uint16_t>(audioNum);
  h.u16AudioLen = static_cast<uint16_t>(audioNum ? audioLen : 0);
  h.u8AudioType = 1;
  std::memcpy(static_cast<char *>(pkg) + 8, &h, sizeof h);
  std::memset(static_cast<char *>(pkg) + 8 + 32, static_cast<int>(n), static_cast<size_t>(content - 32));
  std::memcpy(static_cast<char *>(pkg) + 8 + content, "FEOF", 4);
  return pkg;
}

void run_stream(TIpChan *chan, std::atomic<bool> *stop) {
  Hub hub;
  TIpChan *list[1] = {chan};
  // A camera takes a while to answer; the host sets its callback meanwhile.
  for (int i = 0; i < 5 && !*stop; ++i) usleep(100000);
  S().table.m_cbEvent(list, 1, 0, 0x300, nullptr);
  int32_t dim[4] = {1920, 1080, 41, 25};
  S().table.m_cbEvent(list, 1, 0, 0x303, dim);
  // A VCA report without a store row, and a traffic-camera report.
  S().table.m_cbEvent(list, 1, 1, 0x700, reinterpret_cast<void *>(1));
  int32_t its[2] = {9, 16};
  S().table.m_cbEvent(list, 1, 1, 0x4003, its);
  for (uint32_t n = 0; !*stop && hub.ok(); ++n) {
    void *pkg = make_frame(hub, n, 0, 5000, 0);
    if (pkg == nullptr) break;
    S().table.m_cbData(list, 1, pkg, 32 + 5000 + 8, 0);
    hub.release(pkg);
    usleep(40000);
  }
}

void *word(intptr_t v) { return reinterpret_cast<void *>(v); }

// A storm's event thread: for `rounds` rounds, what a busy camera reports
// about one stream: its state, video header, parameters and texts, alarms
// with the face-alarm block, traffic-camera parameters, talk and upgrade
// progress, now and then a lost connection and a logon failure. A
// main-stream connection ends lost for good: as a camera's plug-in does, it
// ends the data thread first; its last report drops the handle, and the
// thread ends there.
void storm_events(TIpChan *chan, int stream, int rounds, bool packFailed, int pauseUs, Stream *st) {
  std::atomic<bool> *stop = &st->stop;
  const cbEvent report = S().table.m_cbEvent;
  TIpChan *list[1] = {chan};
  // As a camera's plug-in does, a stream being disconnected starts no
  // report: DisConnect waits only for the one in flight.
  auto ev = [&](int kind, int id, void *msg) {
    if (!stop->load()) report(list, 1, kind, id, msg);
  };
  int32_t face[86] = {};
  int32_t marks[66] = {};
  int32_t size[102] = {};
  char text[64] = {};
  for (int r = 0; r < rounds && !*stop; ++r) {
    if (pauseUs > 0 && r > 0) usleep(static_cast<useconds_t>(pauseUs));
    {
      Work w;  // the round's own work: no report under it
      std::snprintf(text, sizeof text, "fake %d.%d", stream, r);
      marks[1] = r & 1;
    }
    ev(NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
    int32_t dim[4] = {r % 2 ? 1280 : 704, r % 2 ? 720 : 576, 21, 20 + r % 6};
    ev(NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, dim);
    for (int id : {CHN_ATTR_FRAME_RATE, CHN_ATTR_IFRAME_RATE, CHN_ATTR_VIDEO_QUALITY, CHN_ATTR_BIT_RATE,
                   CHN_ATTR_INPUT_NORM, CHN_ATTR_ENCODE_TYPE, CHN_ATTR_AUDIO_ENC_TYPE, CHN_ATTR_STREAM_TYPE})
      ev(NVS_EVENT_PARAM, id, word(20 + r % 6));
    const int code = r % 2 ? 9 : 5;
    if (FAKE_MODULE_TYPE == 0) {  // the private protocol reports a three-stream record
      size[1] = size[35] = size[69] = code;
      ev(NVS_EVENT_PARAM, CHN_ATTR_VIDEO_SIZE, size);
    } else {
      ev(NVS_EVENT_PARAM, CHN_ATTR_VIDEO_SIZE, word(code));
    }
    ev(NVS_EVENT_PARAM, CHN_ATTR_VERSION, text);
    ev(NVS_EVENT_PARAM, CHN_ATTR_PARAM_54, text);
    int32_t words[6] = {r, r + 1, 21, r + 3, r + 4, r + 5};
    ev(NVS_EVENT_PARAM, CHN_ATTR_VDEC_STANDARD, words);
    for (int id : {CHN_ATTR_INSTANT_BRIGHTNESS, CHN_ATTR_PARAM_6003, CHN_ATTR_GUARD_VOLUME,
                   CHN_ATTR_VENDOR_LIGHT, CHN_ATTR_VENDOR_HUMAN, CHN_ATTR_C2B_WLC})
      ev(NVS_EVENT_PARAM, id, words);
    ev(NVS_EVENT_PARAM, MSG_DEVICE_TYPE, word(r & 1));
    ev(NVS_EVENT_PARAM, CHN_ATTR_WATERMARK, marks);
    int32_t encoders[5] = {1, 8000, 22, 16000, -1};
    ev(NVS_EVENT_PARAM, MSG_TALK_AENC_LIST, encoders);
    for (int id : {CHN_ATTR_MOTION_STATE, CHN_ATTR_ALARM_IN_STATE, CHN_ATTR_VLOST_STATE, CHN_ATTR_COVER_STATE,
                   CHN_ATTR_VEHICLE_MOTION_STATE, CHN_ATTR_MOTION_ENABLE, CHN_ATTR_MD_CAR_ENABLE,
                   CHN_ATTR_ALARM_IN_ENABLE, CHN_ATTR_ALARM_IN_LEVEL, CHN_ATTR_ALARM_WORD_258,
                   CHN_ATTR_ALARM_WORD_259})
      ev(NVS_EVENT_ALARM, id, word(r & 1));
    // The face alarm, a smart alarm whose whole record is kept, a rule alarm.
    face[0] = r & 1;
    face[2] = 20;
    face[3] = 20;
    face[4] = 0;
    face[10] = r;
    ev(NVS_EVENT_ALARM, CHN_ATTR_SMART_ALARM, face);
    face[2] = 4;
    face[3] = 9;
    ev(NVS_EVENT_ALARM, CHN_ATTR_SMART_ALARM, face);
    face[3] = 3;
    face[4] = r % 14;
    ev(NVS_EVENT_ALARM, CHN_ATTR_SMART_ALARM, face);
    ev(NVS_EVENT_ALARM, MSG_ALERT_ALARM, words);
    ev(NVS_EVENT_PARAM, MSG_ITS_PARAM3, words);  // the traffic-camera block
    ev(NVS_EVENT_TALK, MSG_TALK_CONNECTED, nullptr);
    ev(NVS_EVENT_UPGRADE, MSG_UPGRADE_PROGRESS, word(r % 100));
    if (packFailed) ev(NVS_EVENT_CONNECT, MSG_PACK_FAILED, word(r));
    if (r % 8 == 3) ev(NVS_EVENT_CONNECT, MSG_HEART_EXEMPT, nullptr);
    if (r % 5 == 4) {
      ev(NVS_EVENT_CONNECT, MSG_LOGON_FAILED, word(2));
      ev(NVS_EVENT_CONNECT, MSG_CONNECT_ING, word(1));
      ev(NVS_EVENT_CONNECT, MSG_DATA_CONNECTING, word(3));
      ev(NVS_EVENT_CONNECT, MSG_DATA_CLOSED, word(4));
    }
    std::this_thread::yield();
  }
  if (stream != 0) return;
  st->dataStop = true;
  while (!st->dataDone && !*stop) std::this_thread::yield();
  if (!*stop) ev(NVS_EVENT_CONNECT, MSG_CONNECT_ERROR, nullptr);
}

// A storm's data thread: frames with audio, two for each round.
void storm_frames(TIpChan *chan, int rounds, Stream *st) {
  Hub hub;
  TIpChan *list[1] = {chan};
  for (uint32_t n = 0; n < 2u * static_cast<uint32_t>(rounds) && !st->stop && !st->dataStop && hub.ok();
       ++n) {
    void *pkg;
    {
      Work w;
      pkg = make_frame(hub, n, n % 10 == 0 ? 0 : 1, 600, 1);
    }
    if (pkg == nullptr) break;
    S().table.m_cbData(list, 1, pkg, 32 + 600 + 164 + 8, 0);
    hub.release(pkg);
    std::this_thread::yield();
  }
  st->dataDone = true;
}

void *fake_Connect(TNVSITEM *item, TIpChan *chan) {
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.connectCalls;
  std::memcpy(&s.lastItem, item, sizeof s.lastItem);
  s.lastChan = chan;
  s.calls.push_back("connect");
  if (s.connectRefuses) return nullptr;
  void *handle = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + s.connectCalls));
  if (s.stormRounds > 0) {
    ++s.storms;
    Streams().emplace_back();
    Stream &st = Streams().back();
    st.handle = handle;
    st.thread = std::thread(storm_events, chan, item->m_serStream, s.stormRounds, s.stormPackFailed,
                            s.stormRoundUs, &st);
    st.data = std::thread(storm_frames, chan, s.stormRounds, &st);
  } else if (std::getenv("FAKE_STREAM") != nullptr) {
    Streams().emplace_back();
    Stream &st = Streams().back();
    st.handle = handle;
    st.thread = std::thread(run_stream, chan, &st.stop);
  }
  return handle;
}

int fake_DisConnect(void *handle, TIpChan *) {
  FakeState &s = S();
  std::unique_lock<std::mutex> g(s.lock);
  std::list<Stream> gone;
  for (auto it = Streams().begin(); it != Streams().end(); ++it) {
    if (it->handle != handle) continue;
    gone.splice(gone.end(), Streams(), it);
    break;
  }
  std::function<void()> hook = s.onDisconnect;
  g.unlock();  // the stream's threads report through the manager meanwhile
  stop_streams(gone);
  if (hook) hook();
  g.lock();
  ++s.disconnectCalls;
  s.calls.push_back("disconnect");
  if (s.disconnectFailures > 0) {
    --s.disconnectFailures;
    return -1;
  }
  return 0;
}

int fake_SetMoudAttribute(NvsModule *self, int type, void *rec) {
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (self != &s.table) return -1;
  DdnsServerRecord r;
  std::memcpy(&r, rec, sizeof r);
  s.ddns.push_back(r);
  s.ddnsTypes.push_back(type);
  s.calls.push_back("setmoud " + std::to_string(type));
  return 0;
}

int record_slot(const char *name, void *h, int id, intptr_t value, const void *data, size_t bytes) {
  Work w;
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  SlotCall c{name, h, id, value, {}};
  if (data != nullptr && bytes > 0) {
    const auto *b = static_cast<const unsigned char *>(data);
    c.data.assign(b, b + bytes);
  }
  s.slotCalls.push_back(std::move(c));
  return s.slotAnswer;
}

int fake_SetAttribute(void *h, int id, void *value) {
  FakeState &s = S();
  size_t bytes = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.setAttrId = id;
    s.setAttrHandle = h;
    auto it = s.recordBytes.find(id);
    if (it != s.recordBytes.end() && value != nullptr) bytes = static_cast<size_t>(it->second);
  }
  record_slot("SetAttribute", h, id, reinterpret_cast<intptr_t>(value), value, bytes);
  return 7;
}

int fake_GetAttribute(void *h, int id, void *value) {
  int answer;
  int32_t w;
  {
    std::lock_guard<std::mutex> g(S().lock);
    answer = S().getAttrAnswer;
    w = S().getAttrWord;
  }
  if (value != nullptr) {
    Work work;
    std::memcpy(value, &w, sizeof w);
  }
  record_slot("GetAttribute", h, id, reinterpret_cast<intptr_t>(value), nullptr, 0);
  return answer;
}

int fake_ChangeIp(void *rec) {
  return record_slot("ChangeIp", nullptr, 0, reinterpret_cast<intptr_t>(rec), nullptr, 0);
}

int fake_SetNetCardConfig(void *rec) {
  return record_slot("SetNetCardConfig", nullptr, 0, reinterpret_cast<intptr_t>(rec), nullptr, 0);
}

int fake_SetTime(void *h, int year, int month, int day, int hour, int minute, int second) {
  const int32_t t[6] = {year, month, day, hour, minute, second};
  return record_slot("SetTime", h, 0, 0, t, sizeof t);
}

int fake_PtzContorl(void *h, int format, int value, int comNum, void *data) {
  const int32_t w[3] = {format, value, comNum};
  return record_slot("PtzContorl", h, 0, reinterpret_cast<intptr_t>(data), w, sizeof w);
}

int fake_GetDebug(void *a, int b) {
  record_slot("GetDebug", a, b, 0, nullptr, 0);
  std::lock_guard<std::mutex> g(S().lock);
  return S().debugAnswer;
}

int fake_DoCmd(void *h, int cmd, void *arg) {
  // The stream refresh passes its stream number through the argument.
  const bool word = cmd == 0xF00F2 && arg != nullptr;
  return record_slot("DoCmd", h, cmd, reinterpret_cast<intptr_t>(arg), word ? arg : nullptr, word ? 4 : 0);
}

int fake_SetEncrypt(void *h, void *text) {
  return record_slot("SetEncrypt", h, 0, reinterpret_cast<intptr_t>(text), text,
                     text ? std::strlen(static_cast<const char *>(text)) + 1 : 0);
}

int fake_SetVideoSize(void *h, void *value) {
  size_t bytes;
  {
    std::lock_guard<std::mutex> g(S().lock);
    bytes = static_cast<size_t>(S().videoSizeRecordBytes);
  }
  return record_slot("SetVideoSize", h, 0, reinterpret_cast<intptr_t>(value), bytes ? value : nullptr,
                     bytes);
}

#define FAKE_INT_SLOT(name) \
  int fake_##name(void *h, int v) { return record_slot(#name, h, 0, v, nullptr, 0); }
#define FAKE_PTR_SLOT(name) \
  int fake_##name(void *h, void *v) { \
    return record_slot(#name, h, 0, reinterpret_cast<intptr_t>(v), nullptr, 0); \
  }
#define FAKE_REC_SLOT(name, bytes) \
  int fake_##name(void *h, void *v) { \
    return record_slot(#name, h, 0, reinterpret_cast<intptr_t>(v), v, v ? (bytes) : 0); \
  }
FAKE_INT_SLOT(SetFrameRate)
FAKE_INT_SLOT(SetIFrameRate)
FAKE_INT_SLOT(SetBitRate)
FAKE_INT_SLOT(SetVideoProfile)
FAKE_INT_SLOT(SetAideoEnType)
FAKE_INT_SLOT(SetStreamType)
FAKE_INT_SLOT(SetVideoQuality)
FAKE_INT_SLOT(SetEncodeType)
FAKE_INT_SLOT(SetAudioSample)
FAKE_INT_SLOT(SetVencType)
FAKE_INT_SLOT(SetInputNorm)
FAKE_INT_SLOT(SetColorToGray)
FAKE_PTR_SLOT(SetVideoPara)
FAKE_PTR_SLOT(SetVideoCovArea)
FAKE_REC_SLOT(SetOsdDisplay, 16)
FAKE_REC_SLOT(SetOsdColor, 8)
FAKE_PTR_SLOT(SetOsdTitle)
FAKE_PTR_SLOT(SetOsdTime)
FAKE_PTR_SLOT(SetOsdChannnelTitlePara)
FAKE_PTR_SLOT(SetOsdChannnelTitleEnable)
FAKE_PTR_SLOT(SetOsdTimePara)
FAKE_PTR_SLOT(SetOsdTimeEnable)
FAKE_PTR_SLOT(SetOsdLogPara)
FAKE_PTR_SLOT(SetOsdTextPara)
FAKE_PTR_SLOT(SetOsdTextEnable)
FAKE_PTR_SLOT(SetInportEnable)
FAKE_PTR_SLOT(SetInputAlarmMode)
FAKE_PTR_SLOT(SetAlarmVideoLostEnanle)
FAKE_PTR_SLOT(SetMotionAlarmEnable)
FAKE_PTR_SLOT(SetMotionAlarmThreshold)
FAKE_PTR_SLOT(SetMotionAlarmArea)

void join_threads();

void fake_Uninit(void) {
  join_threads();
  note("uninit");
  std::lock_guard<std::mutex> g(S().lock);
  ++S().uninitCalls;
}

int fake_GetNetCost(void) { return S().netCost; }

int fake_ForceIFrame(void *) {
  note("iframe");
  return 0;
}

void join_threads() {
  std::vector<std::thread> t;
  std::list<Stream> gone;
  {
    std::lock_guard<std::mutex> g(S().lock);
    t.swap(S().threads);
    gone.splice(gone.end(), Streams());  // connections the manager dropped without DisConnect
    gone.splice(gone.end(), Ending());
  }
  for (auto &th : t) th.join();
  stop_streams(gone);
}

int fake_SerchNvs(int type) {
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.searchTypes.push_back(type);
  std::vector<SearchRecord> found = s.found;
  bool ends = s.searchEnds;
  const NvsModule *self = &s.table;
  cbSearch cb = s.table.m_cbSearch;
  // Results come from the plug-in's own thread, never from inside the slot.
  s.threads.emplace_back([found, ends, self, cb] {
    for (const auto &r : found) cb(self, &r);
    if (ends) cb(self, nullptr);
  });
  return s.searchAnswer;
}

int fake_StopSerchNvs(int type) {
  std::lock_guard<std::mutex> g(S().lock);
  S().stopTypes.push_back(type);
  return 0;
}

int fake_Talk(void *, TIpChan *chan, int start) {
  bool refuse = false;
  cbEvent report;
  int answer;
  {
    std::lock_guard<std::mutex> g(S().lock);
    S().talkCalls.push_back(start);
    answer = start == 1 ? S().talkStartAnswer : 0;
    if (start == 1 && S().talkErrorsOnStart > 0) {
      --S().talkErrorsOnStart;
      refuse = true;
    }
    report = S().table.m_cbEvent;
  }
  // The camera refuses the talk while it is being started: the plug-in's
  // own thread reports it, and Talk returns once the report was handled.
  if (refuse)
    std::thread([report, chan] {
      TIpChan *list[1] = {chan};
      report(list, 1, NVS_EVENT_TALK, MSG_TALK_ERROR, nullptr);
    }).join();
  return answer;
}

int fake_SendTalkData(void *, void *data, int length) {
  std::lock_guard<std::mutex> g(S().lock);
  S().talkData.emplace_back(static_cast<const char *>(data), static_cast<size_t>(length));
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FakeState *fake_state(void) { return &S(); }
// Waits for the plug-in's own threads.
extern "C" __attribute__((visibility("default"))) void fake_join(void) { join_threads(); }
// Back to the state at load, so a test does not see the calls of the tests
// that ran before it in the same process. Only while no manager holds the
// table.
extern "C" __attribute__((visibility("default"))) void fake_reset(void) {
  join_threads();
  FakeState &s = S();
  s.~FakeState();
  new (&s) FakeState;
}

#ifndef FAKE_NO_INIT
extern "C" __attribute__((visibility("default"))) NvsModule *Init(int deviceCount, cbEvent event,
                                                                  cbData data, cbSearch search) {
  FakeState &s = S();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(s.lock);
    hook = s.onInit;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.initCalls;
  s.initDeviceCount = deviceCount;
#ifdef FAKE_INIT_NULL
  (void)event, (void)data, (void)search;
  return nullptr;
#else
  NvsModule &t = s.table;
  std::memset(&t, 0, sizeof t);
  if (const char *ip = std::getenv("FAKE_SEARCH_IP")) {
    SearchRecord r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.m_cIp, sizeof r.m_cIp, "%.39s", ip);
    std::snprintf(r.m_cMac, sizeof r.m_cMac, "00:11:22:33:44:55");
    std::snprintf(r.m_strDevModel, sizeof r.m_strDevModel, "fake-model");
    std::snprintf(r.m_strEthName, sizeof r.m_strEthName, "eth0");
    r.m_iPort = 80;
    s.found = {r};
  }
  t.m_iModuleType = FAKE_MODULE_TYPE;
  std::strcpy(t.m_cModuleName, "fake");
  t.m_iNum = 2 * deviceCount;
  t.module_Connect = fake_Connect;
  t.module_DisConnect = fake_DisConnect;
  t.module_SetMoudAttribute = fake_SetMoudAttribute;
  t.module_SetAttribute = fake_SetAttribute;
  t.module_DoCmd = fake_DoCmd;
  t.module_GetAttribute = fake_GetAttribute;
  t.module_ChangeIp = fake_ChangeIp;
  t.module_SetNetCardConfig = fake_SetNetCardConfig;
  t.module_SetTime = fake_SetTime;
  t.module_PtzContorl = fake_PtzContorl;
  t.module_GetDebug = fake_GetDebug;
  t.module_SetEncrypt = fake_SetEncrypt;
  t.module_SetVideoSize = fake_SetVideoSize;
  t.module_SetFrameRate = fake_SetFrameRate;
  t.module_SetIFrameRate = fake_SetIFrameRate;
  t.module_SetBitRate = fake_SetBitRate;
  t.module_SetVideoProfile = fake_SetVideoProfile;
  t.module_SetAideoEnType = fake_SetAideoEnType;
  t.module_SetStreamType = fake_SetStreamType;
  t.module_SetVideoQuality = fake_SetVideoQuality;
  t.module_SetEncodeType = fake_SetEncodeType;
  t.module_SetAudioSample = fake_SetAudioSample;
  t.module_SetVencType = fake_SetVencType;
  t.module_SetInputNorm = fake_SetInputNorm;
  t.module_SetColorToGray = fake_SetColorToGray;
  t.module_SetVideoPara = fake_SetVideoPara;
  t.module_SetVideoCovArea = fake_SetVideoCovArea;
  t.module_SetOsdDisplay = fake_SetOsdDisplay;
  t.module_SetOsdColor = fake_SetOsdColor;
  t.module_SetOsdTitle = fake_SetOsdTitle;
  t.module_SetOsdTime = fake_SetOsdTime;
  t.module_SetOsdChannnelTitlePara = fake_SetOsdChannnelTitlePara;
  t.module_SetOsdChannnelTitleEnable = fake_SetOsdChannnelTitleEnable;
  t.module_SetOsdTimePara = fake_SetOsdTimePara;
  t.module_SetOsdTimeEnable = fake_SetOsdTimeEnable;
  t.module_SetOsdLogPara = fake_SetOsdLogPara;
  t.module_SetOsdTextPara = fake_SetOsdTextPara;
  t.module_SetOsdTextEnable = fake_SetOsdTextEnable;
  t.module_SetInportEnable = fake_SetInportEnable;
  t.module_SetInputAlarmMode = fake_SetInputAlarmMode;
  t.module_SetAlarmVideoLostEnanle = fake_SetAlarmVideoLostEnanle;
  t.module_SetMotionAlarmEnable = fake_SetMotionAlarmEnable;
  t.module_SetMotionAlarmThreshold = fake_SetMotionAlarmThreshold;
  t.module_SetMotionAlarmArea = fake_SetMotionAlarmArea;
  t.module_Uninit = fake_Uninit;
  t.module_GetNetCost = fake_GetNetCost;
  t.module_ForceIFrame = fake_ForceIFrame;
  t.module_SerchNvs = fake_SerchNvs;
  t.module_StopSerchNvs = fake_StopSerchNvs;
  t.module_Talk = fake_Talk;
  t.module_SendTalkData = fake_SendTalkData;
  t.m_cbEvent = event;
  t.m_cbData = data;
  t.m_cbSearch = search;
  return &t;
#endif
}
#endif
