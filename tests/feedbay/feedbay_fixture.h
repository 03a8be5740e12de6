// Fixture of the manager's intake tests: a manager loaded with fake
// plug-ins, channels whose host callback records what the host hears, and
// packages built the way the plug-ins build them.
#ifndef FEEDBAY_FIXTURE_H
#define FEEDBAY_FIXTURE_H

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_plugin.h"
#include "feedbay.h"
#include "feedbay_internal.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxhost_test.h"
#include "qxmem.h"

namespace fbtest {

inline FakeState *Fake(const char *file) {
  void *h = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto fn = reinterpret_cast<FakeStateFn>(dlsym(h, "fake_state"));
  dlclose(h);
  return fn ? fn() : nullptr;
}

// Every fake back to its state at load, and no plug-in list: the tests of a
// program share one process.
inline void ResetFakes() {
  for (const char *file : {"libfakecam.so", "libqxravlon.so", "libfakepush.so", "libfakenull.so"}) {
    void *h = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) continue;
    if (auto fn = reinterpret_cast<FakeResetFn>(dlsym(h, "fake_reset"))) fn();
    dlclose(h);
  }
  unlink("module.txt");
}

inline void JoinFake(const char *file) {
  void *h = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return;
  auto fn = reinterpret_cast<FakeJoinFn>(dlsym(h, "fake_join"));
  if (fn) fn();
  dlclose(h);
}

// What the host's channel callback received.
struct HostEvent {
  int kind, id;
  intptr_t value;
  TIpChan *chan;
  std::vector<unsigned char> record;  // 408 bytes for size reports
};

struct HostLog {
  std::mutex lock;
  std::vector<HostEvent> events;
  std::function<void(const HostEvent &)> onEvent;  // runs on the caller's thread, no lock held
  std::vector<HostEvent> Take() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  int Count(int kind, int id) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (const auto &e : events) n += e.kind == kind && e.id == id;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
  }
};
HostLog &Host();

int HostCallback(int kind, int id, void *value, TIpChan *chan);

inline TIpChanInitPara Config(int maxBitRate = 100 << 20) {
  TIpChanInitPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iMaxBitRate = maxBitRate;
  return p;
}

inline TIpChanPara Para(int chanNo, int type, const char *ip = "192.168.1.20", int enable = 1) {
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iChanNo = chanNo;
  TIpChanInfor &i = p.m_tInfor;
  i.m_iEnable = enable;
  i.m_iServerType = type;
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", ip);
  i.m_iPort = 80;
  return p;
}

// A frame package of the hub: header, `video` bytes of video, the trailer.
// The caller owns one reference.
void *MakeFrame(int video, int audioNum = 0, int audioLen = 0);
// A package whose data is exactly `payload` after a frame header that
// declares `frameSize` and `audioNum` blocks.
void *MakeRaw(const std::vector<unsigned char> &payload, uint32_t frameSize, int audioNum);

class Intake : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Loads the list and starts the manager.
  void Start(const std::string &list, int maxBitRate = 100 << 20);
  // A channel with the host callback set.
  TIpChan *Channel(int chanNo, int type, int enable = 1);
  // Calls the event callback the way the plug-in at list position `pos` does.
  int Event(int pos, TIpChan *chan, int kind, int id, void *msg);
  // The host switches a connected channel's VCA in its store; the preview
  // worker, which keeps the channel's copy, takes it on its next pass.
  void SwitchVca(TIpChan *chan, int enable);
};

}  // namespace fbtest

#endif
