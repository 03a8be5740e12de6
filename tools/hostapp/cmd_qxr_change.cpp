// "qxr-change": gives a private-protocol device on the LAN a new IPv4 or
// IPv6 address or a new MAC address. The IPv4 change goes through the
// manager of ./module.txt, as the host's does (the first plug-in's
// change slot); the IPv6 and MAC changes through the private plug-in's
// command slot, loaded on its own.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "feedbay.h"
#include "feedbay_module.h"
#include "hostapp.h"
#include "manager_host.h"
#include "security_api.h"

namespace {

constexpr int kCmdIpv6 = 0xf00f3;

struct Ip4Request {
  char t[7][40];  // device, address, mask, gateway, DNS, two spare texts
};
struct Ip6Request {
  char device[40];
  char address[64];
  int32_t prefix;
  char gateway[64];
  char dns[64];
  char spare[2][40];
};
struct MacRequest {
  char device[40];
  char mac[40];
  int32_t a, b;
};

// Lengths are checked before (Check).
template <size_t N>
void Put(char (&dst)[N], const std::string &s) {
  std::snprintf(dst, N, "%s", s.c_str());
}

// The result line; 0 is done, anything else failed (-1: refused or no
// answer within 4 s).
int Report(const std::string &device, const std::string &address, int result) {
  std::printf("change %s to %s: result %d\n", device.c_str(), address.c_str(), result);
  return result == 0 ? 0 : 1;
}

int ByManager(const std::vector<std::string> &a) {
  Ip4Request r{};
  for (size_t i = 1; i < a.size(); ++i) Put(r.t[i - 1], a[i]);
  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(hostapp::ManagerLibraryPath(), &api) || !hostapp::StartManager(api)) return 1;
  TIpChanPara p{};
  TIpChan *chan = api.create(&p);  // a disabled channel carries the command
  int ret = chan ? TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_CHANGE_IP, &r, chan) : -1;
  if (chan) api.destroy(chan);
  api.uninit();
  return Report(a[1], a[2], ret);
}

int NoEvent(TIpChan **, int, int, int, void *) { return 0; }

int ByPlugin(const std::vector<std::string> &a, int prefix) {
  if (hostapp::StartBase() != 0) return 1;
  void *lib = hostapp::OpenLibrary("libqxravlon.so");
  NvsModule *(*init)(int, cbEvent, cbData, cbSearch) = nullptr;
  if (!hostapp::FindEntry(lib, "Init", &init)) return 1;
  NvsModule *m = init(NVS_INIT_DEVICE_COUNT, NoEvent, nullptr, nullptr);
  if (!m || !m->module_DoCmd) {
    std::fprintf(stderr, "Init failed (raw packet sockets need CAP_NET_RAW)\n");
    return 1;
  }
  int ret;
  if (a[0] == "ip6") {
    Ip6Request r{};
    r.prefix = prefix;
    Put(r.device, a[1]);
    Put(r.address, a[2]);
    if (a.size() > 4) Put(r.gateway, a[4]);
    ret = m->module_DoCmd(nullptr, kCmdIpv6, &r);
  } else {
    MacRequest r{};
    Put(r.device, a[1]);
    Put(r.mac, a[2]);
    ret = m->module_DoCmd(nullptr, NVS_CMD_CHANGE_MAC, &r);
  }
  if (m->module_Uninit) m->module_Uninit();
  return Report(a[1], a[2], ret);
}

// Every text fits its field and has the form its place wants; false after
// a message.
bool Check(const std::vector<std::string> &a, int *prefix) {
  const std::string &kind = a[0];
  const size_t most = kind == "ip" ? 6 : kind == "ip6" ? 5 : 3;
  if (a.size() > most) {
    std::fprintf(stderr, "qxr-change: too many arguments for %s\n", kind.c_str());
    return false;
  }
  for (size_t i = 1; i < a.size(); ++i) {
    // Field widths: 40 bytes, and 64 for the IPv6 texts after the device.
    const size_t width = kind == "ip6" && i > 1 ? 64 : 40;
    if (a[i].size() >= width) {
      std::fprintf(stderr, "qxr-change: argument %zu is longer than %zu characters\n", i + 1, width - 1);
      return false;
    }
  }
  if (kind == "ip") {
    static const char *const kNames[] = {"", "", "ADDRESS", "MASK", "GATEWAY", "DNS"};
    for (size_t i = 2; i < a.size(); ++i)
      if (!hostapp::IsIpv4(a[i]) && !(i > 2 && a[i].empty())) {
        std::fprintf(stderr, "qxr-change: %s %s is not a dotted IPv4 address\n", kNames[i], a[i].c_str());
        return false;
      }
  } else if (kind == "ip6") {
    if (!hostapp::IsIpv6(a[2]) || (a.size() > 4 && !a[4].empty() && !hostapp::IsIpv6(a[4]))) {
      std::fprintf(stderr, "qxr-change: %s is not an IPv6 address\n", (hostapp::IsIpv6(a[2]) ? a[4] : a[2]).c_str());
      return false;
    }
    if (a.size() > 3 && !hostapp::ParseNumber("qxr-change", "PREFIX", a[3], 1, 128, prefix)) return false;
  } else if (!hostapp::IsMac(a[2])) {
    std::fprintf(stderr, "qxr-change: %s is not a MAC address (six hexadecimal pairs joined by ':')\n", a[2].c_str());
    return false;
  }
  return true;
}

int Change(const std::vector<std::string> &args) {
  if (args.size() < 3 || (args[0] != "ip" && args[0] != "ip6" && args[0] != "mac")) {
    std::fprintf(stderr, "want ip|ip6|mac DEVICE NEW ...\n");
    return 2;
  }
  int prefix = 64;
  if (!Check(args, &prefix)) return 2;
  return args[0] == "ip" ? ByManager(args) : ByPlugin(args, prefix);
}

}  // namespace

QXHOSTAPP_COMMAND(qxr_change, "qxr-change",
                  "ip DEVICE ADDRESS [MASK [GATEWAY [DNS]]] | ip6 DEVICE ADDRESS [PREFIX [GATEWAY]] | "
                  "mac DEVICE MAC  give a private-protocol device on the LAN a new address (waits up to 4 s "
                  "for its answer; exit 1 when the result is not 0)",
                  Change);
