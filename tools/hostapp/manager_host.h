// The host side of the manager, shared by the commands that load it: the
// host channel API bound from the library, its start with an open bandwidth
// budget, and the channel text of the command line and config files.
#ifndef QXHOSTAPP_MANAGER_HOST_H
#define QXHOSTAPP_MANAGER_HOST_H

#include <functional>
#include <string>
#include <vector>

#include "feedbay.h"

namespace hostapp {

struct ManagerApi {
  int (*init)(TIpChanInitPara *) = nullptr;
  int (*uninit)() = nullptr;
  int (*setCallBack)(int, void *) = nullptr;
  TIpChan *(*create)(TIpChanPara *) = nullptr;
  int (*destroy)(TIpChan *) = nullptr;
};

// Loads the manager library and binds the host channel API; false (with a
// line on stderr) when the library or one of the calls is missing.
bool LoadManager(const std::string &library, ManagerApi *api);

// Init with the directory servers set below (if any) and an open bandwidth
// budget; false (with a line on stderr) when the manager refuses to start.
bool StartManager(const ManagerApi &api);
// The directory server (or, with `second`, the second service) the next
// StartManager hands over: "HOST:PORT[:ACCOUNT]", the password from
// QX_DIRECTORY_PASSWORD. False for a malformed text.
bool SetDirectoryServer(const std::string &server, bool second);

// The ONVIF plug-in's module table: the second library of ./module.txt,
// already loaded by the manager; null when there is none.
NvsModule *OnvifModule();

// Whether `text` is an IPv6 address.
bool IsIpv6(const std::string &text);

// A channel of the command line, "number:type:address[:port[:user[::stream[:url]]]]"
// (`fromFile` false; its password field, if there, must be empty), or a
// line of a channel file, "number type address [port [user [password
// [stream [url]]]]]". The password is `password` unless the file line gives
// one. Every field is checked; false after a message naming the field.
bool ParseChannel(const char *command, const std::string &text, bool fromFile, const std::string &password,
                  TIpChanPara *p);

// Options of the commands that show cameras: --lib, --seconds, --user,
// --password, --udp, --tcp, --require-frames, --directory, --directory2
// and the cameras themselves (a private device may be "NAME@MODE", looked
// up by name on the directory server).
// User and password default to QX_CAMERA_USER ("admin") and
// QX_CAMERA_PASSWORD (CameraPassword).
struct CameraOptions {
  std::string library;
  int seconds = 10;
  int netMode = 0;
  bool requireFrames = false;
  std::string user, password;
  std::vector<std::string> cameras;
  // Filled by CheckCameras: the address a camera named by a host name
  // resolved to (empty for the others).
  std::vector<std::string> addresses;
};
// `extra` may take a command's own option at args[i] (advancing i past its
// value) and answers whether it did. False after a message on an unknown
// option or a camera count outside 1 to the channel table's size.
bool ParseCameraArgs(const char *command, const std::vector<std::string> &args, CameraOptions *o,
                     const std::function<bool(const std::vector<std::string> &, size_t &)> &extra = nullptr);
// Checks the first `count` cameras of `o` as channel records and resolves
// the host names among their addresses (the plug-ins connect by address
// only), printing the address each name gets; false after a message naming
// the first bad one: also an address field that is neither an IPv4 or IPv6
// address nor a host name that resolves.
bool CheckCameras(const char *command, CameraOptions *o, size_t count);
// Camera `n` of `o` (after CheckCameras) as the record of channel n + 1:
// "rtsp://..." is a stream reached by its URL through the ONVIF plug-in (a
// user may be in it, never a password), "private:ADDRESS:PORT[/CHANNEL]" a
// private-protocol device's channel, anything else an ONVIF camera's
// ADDRESS[:PORT]. `what` describes it without the password.
bool CameraChannel(const CameraOptions &o, size_t n, TIpChanPara *p, std::string *what);

// Loads and starts the manager and creates channel 1 for the first camera
// of `o` with `callback` set. Null after a message (the manager stopped
// again), with the command's exit code in *exitCode.
TIpChan *OpenOneCamera(const char *command, const CameraOptions &o, IpChanCallback callback, ManagerApi *api,
                       std::string *what, int *exitCode);

// Seconds of the monotonic clock.
double MonotonicSeconds();
// From now on SIGINT and SIGTERM only raise the flag StopRequested reads.
void CatchStopSignals();
bool StopRequested();
// Wakes a main loop waiting in WaitForWake (async-signal-safe; callbacks
// call it when something the loop looks at changed).
void WakeMain();
// Sleeps up to `seconds` or until WakeMain; true when woken.
bool WaitForWake(double seconds);

// Alarm reports as they arrive. A host message that carries an alarm (the
// device's notice, an analytics alarm) as one line, or "" for any other id.
std::string AlarmMessageText(int id, const void *value);
// The channels' alarm objects: Poll reads each one and hands a line for
// every answer that changed (the motion object's answer is read once, so
// each report shows).
class AlarmPoller {
 public:
  void Poll(const std::vector<TIpChan *> &chans, const std::function<void(int chanNo, const std::string &)> &line);

 private:
  std::vector<std::vector<int>> states_;
};

}  // namespace hostapp

#endif
