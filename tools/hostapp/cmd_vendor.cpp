// "activate" and "ipchange": a found camera of a vendor protocol gets its
// first password, or new IPv4 settings. The manager is loaded with the
// plug-ins of "./module.txt"; the ONVIF plug-in (second in the list) gets
// its vendor searches switched on, a LAN search finds the camera, then the
// request goes through the manager as the host sends it. The password comes
// from QX_CAMERA_PASSWORD or --password and is never printed. Exit status: 0 done, 1
// failed (refused), 2 bad arguments, 3 address changed but not the DNS
// server, 4 no answer from the camera.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "feedbay.h"
#include "hostapp.h"
#include "manager_host.h"

namespace {

using hostapp::IsIpv4;
using hostapp::IsMac;

constexpr int kVendorSwitch = 0x9001;  // plug-in command: vendor protocols on (bit 1)

std::mutex g_lock;
std::string g_wanted;
std::atomic<bool> g_seen{false};
std::atomic<bool> g_ended{false};

bool SameMac(const char *a, const std::string &b) { return strncasecmp(a, b.c_str(), 17) == 0 && b.size() >= 17; }

int OnFound(SearchReport *r) {
  if (r == nullptr) {
    g_ended = true;
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  if (SameMac(r->m_cMac, g_wanted)) {
    g_seen = true;
    std::printf("found: %s mac %.31s activated %d\n", r->m_cIp, r->m_cMac, r->m_iActivation);
    std::fflush(stdout);
  }
  return 0;
}

void Copy(char *dst, size_t size, const std::string &src) { std::snprintf(dst, size, "%s", src.c_str()); }

// A value that does not fit its field is refused: a cut password would
// leave the camera with a password the user never typed.
bool Fits(const char *what, const std::string &value, size_t field) {
  if (value.size() < field) return true;
  std::fprintf(stderr, "%s is %zu characters long; at most %zu fit: nothing was sent\n", what, value.size(),
               field - 1);
  return false;
}

// The plug-in's results of an address change (the manager hands them on).
constexpr int kDoneNoDns = 1;    // done; the protocol has no DNS server field
constexpr int kRefused = -1;     // the camera refused (password, state)
constexpr int kNoAnswer = -2;    // no answer in time
constexpr int kExitNoDns = 3;
constexpr int kExitNoAnswer = 4;

int Run(const std::vector<std::string> &args, bool activate) {
  std::vector<std::string> pos;
  std::string library = hostapp::ManagerLibraryPath(), dns;
  int seconds = 15;
  hostapp::CameraPassword camPassword;
  for (size_t i = 0; i < args.size(); ++i) {
    if (camPassword.TakeOption(args, i)) continue;
    if (args[i] == "--lib" && i + 1 < args.size())
      library = args[++i];
    else if (args[i] == "--seconds" && i + 1 < args.size()) {
      if (!hostapp::ParseNumber(activate ? "activate" : "ipchange", "--seconds", args[++i], 1,
                                hostapp::kMaxRunSeconds, &seconds))
        return 2;
    }
    else if (args[i] == "--dns" && i + 1 < args.size())
      dns = args[++i];
    else
      pos.push_back(args[i]);
  }
  if (pos.size() != (activate ? 2u : 5u)) {
    std::fprintf(stderr, activate ? "usage: activate MAC USER\n" : "usage: ipchange MAC IP MASK GATEWAY USER\n");
    return 2;
  }
  const std::string &password = camPassword.value();
  if (password.empty()) {
    std::fprintf(stderr, "give the camera's %s password in QX_CAMERA_PASSWORD or --password\n",
                 activate ? "new" : "admin");
    return 2;
  }
  if (!IsMac(pos[0])) {
    std::fprintf(stderr, "%s is not a MAC address (six hexadecimal pairs joined by ':')\n", pos[0].c_str());
    return 2;
  }
  if (!activate) {
    const char *names[4] = {"IP", "MASK", "GATEWAY", "--dns"};
    const std::string *values[4] = {&pos[1], &pos[2], &pos[3], &dns};
    for (int i = 0; i < 4; ++i)
      if ((i < 3 || !dns.empty()) && !IsIpv4(*values[i])) {
        std::fprintf(stderr, "%s %s is not a dotted IPv4 address\n", names[i], values[i]->c_str());
        return 2;
      }
  }
  {
    const size_t field = activate ? sizeof(TIpChanInfor::m_strUserName) : 40;
    const size_t pwField = activate ? sizeof(TIpChanInfor::m_strUserPsw) : 40;
    if (!Fits("the user name", pos.back(), field) || !Fits("the password", password, pwField))
      return 2;
  }
  g_wanted = pos[0];
  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  auto uninit = api.uninit;
  auto create = api.create;
  auto destroy = api.destroy;
  NvsModule *onvif = hostapp::OnvifModule();
  int on = 2;
  if (onvif == nullptr || onvif->module_DoCmd == nullptr || onvif->module_DoCmd(nullptr, kVendorSwitch, &on) != 0) {
    std::fprintf(stderr, "no ONVIF plug-in at the second place of ./module.txt\n");
    uninit();
    return 1;
  }
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  TIpChan *chan = create(&p);
  if (chan == nullptr) {
    uninit();
    return 1;
  }
  FeedbaySearchCmd cmd{OnFound, 5};
  int r = TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_SEARCH, &cmd, chan);
  for (int waited = 0; r == 0 && !g_seen && !g_ended && waited < seconds * 10; ++waited) usleep(100000);
  int rc = 1;
  if (!g_seen) {
    std::fprintf(stderr, "camera %s not found\n", g_wanted.c_str());
  } else if (activate) {
    struct {
      TIpChanInfor info;
      char mac[40];
    } rec;
    std::memset(&rec, 0, sizeof rec);
    rec.info.m_iServerType = 1;  // the ONVIF plug-in's place in the list
    Copy(rec.info.m_strUserName, sizeof rec.info.m_strUserName, pos[1]);
    Copy(rec.info.m_strUserPsw, sizeof rec.info.m_strUserPsw, password);
    Copy(rec.mac, sizeof rec.mac, pos[0]);
    int a = TIPCHAN_HEAD(chan)->m_pSetAttribute(CHN_ATTR_ACTIVATE, &rec, chan);
    std::memset(&rec, 0, sizeof rec);
    // The manager answers 1 for done and 2 for any failure.
    rc = a == 1 ? 0 : 1;
    std::printf("activation %s\n", rc == 0 ? "done" : "failed (the camera refused or did not answer)");
  } else {
    char rec[7][40];
    std::memset(rec, 0, sizeof rec);
    const std::string values[7] = {pos[0], pos[1], pos[2], pos[3], dns, pos[4], password};
    for (int i = 0; i < 7; ++i) Copy(rec[i], sizeof rec[i], values[i]);
    int c = TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_ONVIF_IP, rec, chan);
    std::memset(rec, 0, sizeof rec);
    if (c == 0) {
      rc = 0;
      std::printf("address change done\n");
    } else if (c == kDoneNoDns) {
      rc = kExitNoDns;
      std::printf("address change done; the DNS server was not changed (the camera's protocol does not carry one)\n");
    } else if (c == kNoAnswer) {
      rc = kExitNoAnswer;
      std::printf("address change failed: no answer from the camera\n");
    } else {
      rc = 1;
      std::printf("address change failed%s\n", c == kRefused ? ": the camera refused" : "");
    }
  }
  FeedbaySearchCmd stop{OnFound, -1};
  TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_SEARCH, &stop, chan);
  destroy(chan);
  uninit();
  return rc;
}

int Activate(const std::vector<std::string> &args) { return Run(args, true); }
int IpChange(const std::vector<std::string> &args) { return Run(args, false); }

}  // namespace

QXHOSTAPP_COMMAND(activate, "activate",
                  "MAC USER [--seconds N] [--password PASS]  find a factory-new camera by a LAN search and give "
                  "it its first account (password from QX_CAMERA_PASSWORD or --password)",
                  Activate);
QXHOSTAPP_COMMAND(ipchange, "ipchange",
                  "MAC IP MASK GATEWAY USER [--dns ADDR] [--seconds N] [--password PASS]  find a camera by a LAN "
                  "search and set its IPv4 address (its password from QX_CAMERA_PASSWORD or --password)",
                  IpChange);
