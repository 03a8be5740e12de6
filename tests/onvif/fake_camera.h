// Test harness: the fake ONVIF camera of tests/peers and a device record
// wired the way the plug-in core wires one.
#ifndef ONVIF_FAKE_CAMERA_H
#define ONVIF_FAKE_CAMERA_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plugin/onvif_types.h"

using namespace onvif;

class FakeCamera {
 public:
  // `config` holds extra top-level JSON members (without braces), e.g.
  // "\"auth\": \"wsse\", \"vars\": {...}".
  explicit FakeCamera(const std::string &config, const std::string &host = "127.0.0.2");
  ~FakeCamera();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base() const;  // http://host:port
  // Logged requests, one JSON object per line.
  std::vector<std::string> Requests() const;
  std::vector<std::string> Requests(const std::string &op) const;
  static std::string Field(const std::string &line, const std::string &key);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string host_, log_;
};

// Link-local cameras, in a network namespace of the test's own
// (qxtest::OwnLoopback first): the veth end `iface` carries fe80::2. False
// when it cannot be made.
bool AddLinkLocalInterface(const std::string &iface);

// A fake camera reached at its link-local address: every connection made to
// [fe80::2%iface]:port() is passed on to 127.0.0.2:`to`, both ways, until
// the relay is destroyed.
class LinkLocalRelay {
 public:
  LinkLocalRelay(const std::string &iface, int to);
  ~LinkLocalRelay();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // http://[fe80::2%`iface`]:port(), with the interface the caller names.
  std::string base(const std::string &iface) const;

 private:
  void Accept();
  void Pass(int client);
  int listen_ = -1, port_ = 0, to_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> passes_;  // the acceptor's
};

// Sets the link-local interface name for the scope, and back to eth0 after.
class LinkLocalName {
 public:
  explicit LinkLocalName(const char *name);
  ~LinkLocalName();
};

// A device record with its item-table row and channel objects.
struct TestDevice {
  TNvsCtrl dev{};
  TNvsItemCtrl row{};
  TVChan main[ONVIF_MAX_CHAN]{};
  TVChan sub[ONVIF_MAX_CHAN]{};
  TestDevice(const std::string &ip, int port, const char *user, const char *password);
  ~TestDevice();
};

// The caches as a logon fills them: Media, Imaging and the Media 2 service
// address of the camera, and the device's media version.
void PrepareMedia(TestDevice &d, const FakeCamera &cam, int mediaVer);

// The fake camera the encoder, settings and OSD tests talk to: WS-Security
// credentials and the service address and stream URI its answers name;
// `stateful`: it keeps what it is set to; `extra`: more members.
std::string CameraConfig(const std::string &extra = "", bool stateful = false);

// The fake camera a whole logon runs against: WS-Security credentials and
// every service address announced on another host, which the plug-in
// rewrites to the address and port it was given (the stream address keeps
// its own port, `rtspPort`); `extra`: more members.
std::string LogonCameraConfig(const std::string &extra = "", int rtspPort = 554);

// The manager's record of a channel: the ONVIF camera at `address`:`port`,
// or the RTSP URL `address`; user admin.
TNVSITEM CameraItem(const std::string &address, int port, int transport, const char *password = "secret");

// A device logged on as far as its profiles (slots 0 and 16 bound): the
// caches of PrepareMedia, the video sources and the profiles read.
void LogonProfiles(TestDevice &d, const FakeCamera &cam, int mediaVer);

// Reports made through SendParamToIpChan, recorded from Start on. Pointer
// values of known records are copied as ints.
struct ParamReport {
  int count, kind, id;
  intptr_t value;
  std::vector<int> ints;
};
namespace reportlog {
// `answer` gives the callback's result (e.g. to refuse an admission).
void Start(int (*answer)(int kind, int id, intptr_t value) = nullptr);
std::vector<ParamReport> All();
std::vector<ParamReport> Of(int kind, int id);
}  // namespace reportlog

// Whether a logged request line holds `text` in its body (the log is JSON:
// quotes come escaped).
bool BodyHas(const std::string &line, const std::string &text);

std::string JsonVars(const std::map<std::string, std::string> &vars);

#endif
