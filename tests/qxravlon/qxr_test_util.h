// Shared pieces of the private-protocol plug-in's tests: the plug-in's
// pools set up once per process, manager channel stand-ins, a recording
// event callback, devices with stream channels, and the device simulator.
#ifndef QXR_TEST_UTIL_H
#define QXR_TEST_UTIL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/module_state.h"
#include "base/results.h"
#include "cmd/qxr_picture.h"
#include "device/device.h"
#include "device/param.h"
#include "entry/module.h"
#include "msg/msg.h"
#include "msg/msg_capability.h"
#include "net/qx_connection.h"
#include "qxr_device_sim.h"
#include "report/report.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

using namespace qxravlon;

namespace qxrtest {

// Pools of the plug-in as Init makes them for the manager's 13 devices:
// m_iNum 14, 15 command and 42 data connections, 42 stream channels.
void SetUpPlugin();

// A manager channel record: the plug-in reads only its first word.
struct HostChan {
  explicit HostChan(int id) { words[0] = id; }
  TIpChan *chan() { return reinterpret_cast<TIpChan *>(words); }
  int32_t words[16] = {};
};

struct Report {
  std::vector<int> chans;  // channel ids
  int kind;
  int code;
  intptr_t value;
};

// Records every report of the module table's event callback.
class Reports {
 public:
  Reports();   // installs the recorder
  ~Reports();  // removes it
  std::vector<Report> all() const;
  std::vector<Report> with(int code) const;
  void clear();
  int answer = 0;  // what the callback returns

 private:
  static int Callback(TIpChan **chans, int count, int kind, int code, void *value);
  static Reports *current_;
  mutable std::mutex lock_;
  std::vector<Report> reports_;
};

// A device record from the pool, logged off when the test ends.
struct Device {
  explicit Device(int channels = 4, bool withParams = true);
  ~Device();
  NvsItem *item = nullptr;
  // A stream channel (channel, stream type) linked to the given manager
  // channels.
  VideoChannel *Stream(int chn, int streamType, std::vector<HostChan *> links = {});
};

// Writes a frame of the given magic with the length field set to `total`.
std::string CmdFrame(const std::string &text);
std::string DataFrame(const std::string &payload);

// The logon fields as the plug-in sends them (base64 of MD5, with the key
// appended when given; the user name in lower case then).
std::string Digest(const std::string &text);

// Reads a device's words under its work lock, as the plug-in's threads do
// (a running plug-in writes them from its worker and state threads).
template <typename F>
auto UnderWorkLock(VideoChannel *vc, F read) -> decltype(read(static_cast<NvsItem *>(nullptr))) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs) return read(nullptr);
  pthread_mutex_lock(&nvs->m_tWorkLock);
  auto value = read(nvs);
  pthread_mutex_unlock(&nvs->m_tWorkLock);
  return value;
}
inline bool LoggedOn(VideoChannel *vc) {
  return UnderWorkLock(vc, [](NvsItem *n) { return n && n->m_iLogonState == LOGON_SUCCESS; });
}

// A command connection to 127.0.0.2:port, connected; NULL on failure.
qx_connection *ConnectCommand(NvsItem *owner, int port);
void Release(qx_connection *conn, int pool);

// What the slots answer on a handle: a setting, a command, a key-frame
// request and two attributes the plug-in answers from its records (for the
// tests that compare a call made from inside the plug-in's calls out with
// the same call made outside).
struct SlotAnswers {
  int setting = 99, command = 99, keyFrame = 99, model = 99, mac = 99;
  std::string modelText, macText;
  bool operator==(const SlotAnswers &o) const {
    return setting == o.setting && command == o.command && keyFrame == o.keyFrame && model == o.model &&
           mac == o.mac && modelText == o.modelText && macText == o.macText;
  }
  std::string Text() const;
};
SlotAnswers AskSlots(NvsModule *m, void *h);

}  // namespace qxrtest

#endif
