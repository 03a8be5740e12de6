// The real manager with the real ONVIF plug-in over fake cameras: the test
// program is the host (the plug-in it loads from "./module.txt" resolves the
// base and host calls against it), the cameras are the fake ONVIF camera of
// tests/peers on 127.0.0.2, their streams come from the scripted RTSP peer.
// Also: the host's decoder stand-in counting frames per channel, and an
// intake watch that sees every report and frame the plug-in hands the
// manager, and every Connect and DisConnect of the manager.
#ifndef ONVIF_MANAGER_SUPPORT_H
#define ONVIF_MANAGER_SUPPORT_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "feedbay.h"
#include "reentry_helpers.h"

namespace mgrtest {

// A fake ONVIF camera process. `rtsp`: the stream address its answers name;
// `holdOps`: operations whose answers the camera holds while hold() exists
// (as a slow camera does), let go of within 20 ms once it is removed;
// `extra`: more members of its configuration.
class Camera {
 public:
  explicit Camera(const std::string &rtsp, const std::vector<std::string> &holdOps = {},
                  const std::string &extra = "");
  ~Camera();
  Camera(const Camera &) = delete;
  Camera &operator=(const Camera &) = delete;
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string &hold() const { return hold_; }
  void Hold();
  void Release();
  // Requests of operation `op` logged so far.
  size_t Requests(const std::string &op) const;
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string hold_, log_;
};

// A bit-rate setting of a channel, sent from a thread of its own, whose
// answer the camera holds from the start until Release() (or the end of the
// scope); Join() waits for the setting's answer after the release.
class HeldSetting {
 public:
  HeldSetting(Camera &camera, TIpChan *chan, const std::string &op);
  ~HeldSetting() { Join(); }
  HeldSetting(const HeldSetting &) = delete;
  HeldSetting &operator=(const HeldSetting &) = delete;
  // Whether the setting's request reached the camera.
  bool Sent() const { return camera_.Requests(op_) > sent_; }
  void Join();
  // -7 while the answer is held, then the setter's.
  int answer() const { return answer_.load(); }

 private:
  Camera &camera_;
  const std::string op_;
  size_t sent_;
  std::atomic<int> answer_{-7};
  std::thread thread_;
};

// The RTSP address of the scripted peer's stream on `port`.
std::string StreamUri(int port);

// Starts the manager with the ONVIF plug-in at list position 1 (position 0
// names a plug-in that is not there); false with the reason.
bool StartManager(std::string *why);
void StopManager();

// The ONVIF camera at `port` on 127.0.0.2, as the host's channel `number`
// (enabled; the host's interleaved RTSP). Its callback word is left empty.
TIpChanPara CameraChannel(int number, int port);
// A disabled channel (it never connects): keeps a table slot taken.
TIpChanPara IdleChannel(int number);

// A channel made from `p` with a host callback that takes every event (a
// channel without one has its reports dropped), switched on only then;
// NULL when it was refused.
TIpChan *OpenChannel(TIpChanPara p);

int Get(TIpChan *c, int id, void *v);
int Set(TIpChan *c, int id, void *v);
int Cmd(TIpChan *c, int id, void *v);
inline void *V(intptr_t v) { return reinterpret_cast<void *>(v); }

using fbtest::Connection;

// ---- the host's decoders ----

// Installs the decoder stand-in's counter (before any decoder is made).
void CountFrames();
// Frames the decoders of host channel `logic` took so far.
long long DecodedFrames(int logic);

// ---- the intake watch ----

// Puts the watch between the plug-in and the manager: the plug-in is
// started with the watch's callbacks (which pass everything on to the
// manager's intake) before the manager starts it, and its Connect and
// DisConnect slots are wrapped. Call before StartManager.
bool WatchIntake(std::string *why);

// What the watch saw.
struct Call {
  bool frame = false;
  int kind = -1, id = -1;
};
// Called (when set) for every report and frame naming `chan` before it is
// passed on, on the plug-in's thread; it may wait, the report stays in flight.
using Inside = std::function<void(const Call &call, TIpChan *chan)>;
void SetInside(Inside fn);  // nullptr: none; waits for calls of the previous one to end
// Reports and frames that named a record after its DisConnect had returned
// (or were under way on another thread then), one line each.
std::vector<std::string> LateCalls();
// DisConnect calls begun / returned for a record.
int DisconnectsBegun(TIpChan *chan);
int DisconnectsEnded(TIpChan *chan);
// Reports of `kind` and `id` seen naming `chan` (-1: any id).
int Reports(TIpChan *chan, int kind, int id);

// Milliseconds of the steady clock.
long long NowMs();

}  // namespace mgrtest

#endif
