// "search": loads the manager with the plug-ins of "./module.txt" and runs a
// LAN search the way the host does, through a channel's search command, and
// prints every device found until the search ends.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "feedbay.h"
#include "hostapp.h"
#include "manager_host.h"

namespace {

constexpr int kVendorSwitch = 0x9001;  // ONVIF plug-in command: vendor protocols and H.265
constexpr int kMaxType = 5;  // 0/5 everything, 1 and 2 a directory's list, 3 IPv6, 4 eth1

std::atomic<int> g_found{0};
std::atomic<bool> g_ended{false};
std::mutex g_seenLock;
std::set<std::string> g_seen;  // a device answers once per destination and pass: listed once

// The kind a device states, else the protocol of the plug-in that found it.
std::string Kind(const SearchReport *r) {
  std::string kind(r->m_strServerType, strnlen(r->m_strServerType, 31));
  if (!kind.empty()) return kind;
  switch (r->m_iModuleType) {
    case NVS_MODULE_PRIVATE: return "private";
    case NVS_MODULE_ONVIF: return "onvif";
    case NVS_MODULE_PUSH: return "push";
    default: return "module" + std::to_string(r->m_iModuleType);
  }
}

int OnFound(SearchReport *r) {
  if (r == nullptr) {
    g_ended = true;
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(g_seenLock);
    const std::string key = std::to_string(r->m_iModuleType) + "|" + std::string(r->m_cIp, strnlen(r->m_cIp, sizeof r->m_cIp)) +
                            "|" + std::to_string(r->m_iPort) + "|" + std::string(r->m_cMac, strnlen(r->m_cMac, sizeof r->m_cMac));
    if (!g_seen.insert(key).second) return 0;
  }
  ++g_found;
  std::printf("found: %s port %d mac %.31s model %.63s kind %s name %.31s via %.63s (module %d)"
              " id %.39s channels %d activation %d barcode %.31s ipv6 %.63s\n",
              r->m_cIp, r->m_iPort, r->m_cMac, r->m_strDevModel, Kind(r).c_str(), r->m_cName,
              r->m_strEthName, r->m_iModuleType, r->m_cUUID, r->m_iChanNum, r->m_iActivation, r->m_strBarcode,
              r->m_cIpv6);
  std::fflush(stdout);
  return 0;
}

int Search(const std::vector<std::string> &args) {
  std::string library = hostapp::ManagerLibraryPath();
  int type = 5;
  int seconds = 30;
  int vendors = 7;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--lib" && more) {
      library = args[++i];
    } else if (a == "--type" && more) {
      if (!hostapp::ParseNumber("search", a, args[++i], 0, kMaxType, &type)) return 2;
    } else if (a == "--seconds" && more) {
      if (!hostapp::ParseNumber("search", a, args[++i], 0, hostapp::kMaxRunSeconds, &seconds)) return 2;
    } else if ((a == "--directory" || a == "--directory2") && more) {
      if (!hostapp::SetDirectoryServer(args[++i], a == "--directory2")) {
        std::fprintf(stderr, "search: want %s HOST:PORT[:ACCOUNT]\n", a.c_str());
        return 2;
      }
    } else if (a == "--vendors" && more) {
      if (!hostapp::ParseNumber("search", a, args[++i], 0, 7, &vendors, 0)) return 2;
    } else {
      std::fprintf(stderr, "search: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  hostapp::ManagerApi api;
  if (!hostapp::LoadManager(library, &api) || !hostapp::StartManager(api)) return 1;
  auto uninit = api.uninit;
  auto create = api.create;
  auto destroy = api.destroy;
  // The vendor searches of the ONVIF plug-in (Hikvision and Dahua, Seetong)
  // are switched as the host switches them; without the plug-in, none.
  NvsModule *onvif = hostapp::OnvifModule();
  if (onvif != nullptr && onvif->module_DoCmd != nullptr) onvif->module_DoCmd(nullptr, kVendorSwitch, &vendors);
  // The search command is a channel command: a disabled channel carries it.
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iChanNo = 0;
  TIpChan *chan = create(&p);
  if (chan == nullptr) {
    std::fprintf(stderr, "no channel to carry the search\n");
    uninit();
    return 1;
  }
  FeedbaySearchCmd cmd{OnFound, type};
  int r = TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_SEARCH, &cmd, chan);
  if (r != 0) {
    std::fprintf(stderr, "search refused (%d)\n", r);
  } else {
    for (int waited = 0; !g_ended && waited < seconds * 10; ++waited) usleep(100000);
    if (!g_ended) {
      FeedbaySearchCmd stop{OnFound, -1};
      TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_SEARCH, &stop, chan);
    }
    std::printf("search ended: %d found\n", g_found.load());
  }
  destroy(chan);
  uninit();
  return r == 0 ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(search, "search",
                  "[--type N] [--seconds N] [--vendors MASK] [--lib PATH] [--directory HOST:PORT[:ACCOUNT]]  run a LAN "
                  "search through the plug-ins of ./module.txt and print every device found (MASK: the ONVIF plug-in's "
                  "vendor switch, bit 1 Hikvision and Dahua, bit 2 Seetong, bit 0 H.265; 7 by default)",
                  Search);
