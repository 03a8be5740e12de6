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

template <size_t N>
bool Put(char (&dst)[N], const std::string &s) {
  if (s.size() >= N) return false;
  std::snprintf(dst, N, "%s", s.c_str());
  return true;
}

int ByManager(const std::vector<std::string> &a) {
  Ip4Request r{};
  for (size_t i = 1; i < a.size() && i <= 5; ++i)
    if (!Put(r.t[i - 1], a[i])) return 2;
  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(hostapp::ManagerLibraryPath(), &api) || !hostapp::StartManager(api)) return 1;
  TIpChanPara p{};
  TIpChan *chan = api.create(&p);  // a disabled channel carries the command
  int ret = chan ? TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_CHANGE_IP, &r, chan) : -1;
  std::printf("change %s to %s: result %d\n", r.t[0], r.t[1], ret);
  if (chan) api.destroy(chan);
  api.uninit();
  return 0;
}

int NoEvent(TIpChan **, int, int, int, void *) { return 0; }

int ByPlugin(const std::vector<std::string> &a) {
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
    r.prefix = a.size() > 3 ? std::atoi(a[3].c_str()) : 64;
    if (!Put(r.device, a[1]) || !Put(r.address, a[2]) || (a.size() > 4 && !Put(r.gateway, a[4]))) return 2;
    ret = m->module_DoCmd(nullptr, kCmdIpv6, &r);
  } else {
    MacRequest r{};
    if (!Put(r.device, a[1]) || !Put(r.mac, a[2])) return 2;
    ret = m->module_DoCmd(nullptr, NVS_CMD_CHANGE_MAC, &r);
  }
  std::printf("change %s to %s: result %d\n", a[1].c_str(), a[2].c_str(), ret);
  if (m->module_Uninit) m->module_Uninit();
  return 0;
}

int Change(const std::vector<std::string> &args) {
  if (args.size() < 3 || (args[0] != "ip" && args[0] != "ip6" && args[0] != "mac")) {
    std::fprintf(stderr, "want ip|ip6|mac DEVICE NEW ...\n");
    return 2;
  }
  const int r = args[0] == "ip" ? ByManager(args) : ByPlugin(args);
  if (r == 2) std::fprintf(stderr, "a text is too long\n");
  return r;
}

}  // namespace

QXHOSTAPP_COMMAND(qxr_change, "qxr-change",
                  "ip DEVICE ADDRESS [MASK [GATEWAY [DNS]]] | ip6 DEVICE ADDRESS [PREFIX [GATEWAY]] | "
                  "mac DEVICE MAC  give a private-protocol device on the LAN a new address (waits up to 4 s "
                  "for its answer)",
                  Change);
