// A protocol plug-in for the manager's tests: every slot the manager uses
// in these tests records its call; answers are programmable through the
// shared state.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// With FAKE_STREAM set, each connection reports itself connected and sends
// 25 frames a second from a thread of its own until it is disconnected (for
// the host program; the hub is looked up in the host process).
struct Stream {
  void *handle;
  std::atomic<bool> stop{false};
  std::thread thread;
};
std::list<Stream> &Streams() {
  static auto *l = new std::list<Stream>;
  return *l;
}

void run_stream(TIpChan *chan, std::atomic<bool> *stop) {
  using Create = void *(*)(int);
  using Ref = int (*)(void *);
  auto create = reinterpret_cast<Create>(dlsym(RTLD_DEFAULT, "datacenter_CreatePackage"));
  auto refer = reinterpret_cast<Ref>(dlsym(RTLD_DEFAULT, "datacenter_PackageRefer"));
  auto release = reinterpret_cast<Ref>(dlsym(RTLD_DEFAULT, "datacenter_PackageRelease"));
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
  const int video = 5000;
  for (uint32_t n = 0; !*stop && create && refer && release; ++n) {
    void *pkg = create(32 + video + 8);
    if (pkg == nullptr) break;
    refer(pkg);
    FrameHeader h{};
    h.u32Magic = FRAME_MAGIC;
    h.u32FrameSize = 32 + video;
    h.u32FrameNo = n;
    h.u32VideoLen = video;
    std::memcpy(static_cast<char *>(pkg) + 8, &h, sizeof h);
    std::memcpy(static_cast<char *>(pkg) + 8 + 32 + video, "FEOF", 4);
    S().table.m_cbData(list, 1, pkg, 32 + video + 8, 0);
    release(pkg);
    usleep(40000);
  }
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
  if (std::getenv("FAKE_STREAM") != nullptr) {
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
  for (auto it = Streams().begin(); it != Streams().end(); ++it) {
    if (it->handle != handle) continue;
    it->stop = true;
    g.unlock();  // the stream thread reports through the manager meanwhile
    it->thread.join();
    g.lock();
    Streams().erase(it);
    break;
  }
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
  if (value != nullptr) std::memcpy(value, &w, sizeof w);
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
  {
    std::lock_guard<std::mutex> g(S().lock);
    t.swap(S().threads);
  }
  for (auto &th : t) th.join();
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

int fake_Talk(void *, TIpChan *, int start) {
  std::lock_guard<std::mutex> g(S().lock);
  S().talkCalls.push_back(start);
  return 0;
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
