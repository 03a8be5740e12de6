// A protocol plug-in for the manager's tests: every slot the manager uses
// in these tests records its call; answers are programmable through the
// shared state.
#include <cstdint>
#include <cstring>
#include <string>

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

void *fake_Connect(TNVSITEM *item, TIpChan *chan) {
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.connectCalls;
  std::memcpy(&s.lastItem, item, sizeof s.lastItem);
  s.lastChan = chan;
  s.calls.push_back("connect");
  if (s.connectRefuses) return nullptr;
  return reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + s.connectCalls));
}

int fake_DisConnect(void *, TIpChan *) {
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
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

int fake_SetAttribute(void *h, int id, void *) {
  FakeState &s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.setAttrId = id;
  s.setAttrHandle = h;
  return 7;
}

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
  t.m_iModuleType = FAKE_MODULE_TYPE;
  std::strcpy(t.m_cModuleName, "fake");
  t.m_iNum = 2 * deviceCount;
  t.module_Connect = fake_Connect;
  t.module_DisConnect = fake_DisConnect;
  t.module_SetMoudAttribute = fake_SetMoudAttribute;
  t.module_SetAttribute = fake_SetAttribute;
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
