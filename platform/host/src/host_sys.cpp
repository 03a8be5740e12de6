// Configuration getters and services of the host for the base libraries'
// network, time-zone and system helpers; every call is recorded.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qxhost_sys.h"
#include "qxhost_test.h"

// Answers configuration, disk, address and user queries from one in-memory state. The qxhost_set_
// functions fill that state, the getters read it under its mutex, and qxhost_sys_reset restores
// the start values. Cfg_gNetConfig and Cfg_gMediaDevice instead hand out pointers into it, so a
// caller's writes change the state itself. Service calls such as rec_PauseAllFile only leave an
// entry in the call record and report 0.
TDaylightConfig g_TDaylightConfig = {0, 10000, 0, 0, 60};

namespace {

struct Disk {
  int state = 0;
  // Keeps a disk without a mount path apart from one whose path is empty text; only the first
  // makes disk_GetSataMntPath fail when the state is not 0.
  bool hasPath = false;
  std::string path;
};

struct Ipv6List {
  std::vector<TIpv6Address> entries;
  int method = 0;
};

// The initial values are repeated in qxhost_sys_reset; change both together, or a reset gives a
// different state from a fresh start.
struct HostSys {
  std::mutex lock;
  int channels = 16;
  TNetConfig net{};
  TMediaDevice media{1};
  std::map<std::string, Ipv6List> ipv6;
  std::string user;
  bool hasUser = false;
  int calendar = 0;
  Disk disks[QXHOST_DISKS];
  int swapMax = 512;
  int swapHigh = 64;
};

HostSys &sys() {
  static HostSys *s = new HostSys;  // used from any thread until exit
  return *s;
}

}  // namespace

int Cfg_gChannelNumber(void) {
  std::lock_guard<std::mutex> g(sys().lock);
  return sys().channels;
}

// Only index 0 exists. The pointer keeps its target for the life of the process; qxhost_sys_reset
// rewrites the struct behind it.
TNetConfig *Cfg_gNetConfig(int index) { return index == 0 ? &sys().net : nullptr; }
TMediaDevice *Cfg_gMediaDevice(int index) { return index == 0 ? &sys().media : nullptr; }

// Returns how many addresses were written, so 0 covers bad arguments, an unknown interface and an
// empty list alike. With three stored and max 2, the loop breaks at n == 2 and returns 2.
int NetDevice_GetIpv6AddressList(const char *interfaceName, TIpv6Address *list, int max) {
  qxhost_record("NetDevice_GetIpv6AddressList", "%s %d", interfaceName ? interfaceName : "(null)", max);
  if (interfaceName == nullptr || list == nullptr || max <= 0) return 0;
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.ipv6.find(interfaceName);
  if (it == s.ipv6.end()) return 0;
  int n = 0;
  for (const auto &e : it->second.entries) {
    if (n == max) break;
    list[n++] = e;
  }
  return n;
}

int NetGetCurIpv6Method(const char *interfaceName) {
  if (interfaceName == nullptr) return 0;
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.ipv6.find(interfaceName);
  return it == s.ipv6.end() ? 0 : it->second.method;
}

// Only records the block; g_TDaylightConfig is not changed. A null block returns first and leaves
// no entry.
int Cfg_sDaylightSaving(const TDaylightConfig *block) {
  if (block == nullptr) return -1;
  qxhost_record("Cfg_sDaylightSaving", "zone %d dst %d start 0x%08x end 0x%08x minutes %d",
                block->m_iZone, block->m_iDstEnable, block->m_uStart, block->m_uEnd,
                block->m_iDstMinutes);
  return 0;
}

const char *UKCmd_GetUser(void) {
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  // The text stays valid until the next qxhost_set_user, as the host's own.
  return s.hasUser ? s.user.c_str() : nullptr;
}

// Text is cut to 399 characters here. The numbers in front take at most 47 more, so the total
// stays within the 511 that qxhost_record keeps.
int log_Write(int source, int type, int mask, int event, const char *format, ...) {
  char text[400] = "";
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  qxhost_record("log_Write", "%d %d 0x%x %d %s", source, type, mask, event, text);
  return 0;
}

int rec_PauseAllFile(void) {
  qxhost_record("rec_PauseAllFile", "%s", "");
  return 0;
}

int rec_RestartAllFile(void) {
  qxhost_record("rec_RestartAllFile", "%s", "");
  return 0;
}

int Cfg_GetCalenderEnable(void) {
  std::lock_guard<std::mutex> g(sys().lock);
  return sys().calendar;
}

// Counts the disks whose state is not 0; kind is only recorded. Recording with s.lock held works
// because qxhost_record takes just its own lock and never comes back for this one.
int disk_GetDiskNum(int kind) {
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  int n = 0;
  for (const auto &d : s.disks) n += d.state != 0;
  qxhost_record("disk_GetDiskNum", "%d -> %d", kind, n);
  return n;
}

int disk_GetState(int disk) {
  if (disk < 0 || disk >= QXHOST_DISKS) return 0;
  std::lock_guard<std::mutex> g(sys().lock);
  return sys().disks[disk].state;
}

// path must have room for QXHOST_MNTPATH_SIZE bytes, since that is the bound given to snprintf;
// longer text is cut. On failure path is left untouched.
int disk_GetSataMntPath(int disk, int kind, char *path) {
  qxhost_record("disk_GetSataMntPath", "%d %d", disk, kind);
  if (disk < 0 || disk >= QXHOST_DISKS || path == nullptr) return -1;
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  const Disk &d = s.disks[disk];
  if (d.state == 0 || !d.hasPath) return -1;
  std::snprintf(path, QXHOST_MNTPATH_SIZE, "%s", d.path.c_str());
  return QXHOST_MNTPATH_OK;
}

int cfg_gSwapMaxsize(void) {
  std::lock_guard<std::mutex> g(sys().lock);
  return sys().swapMax;
}

int cfg_gSwapHighLv(void) {
  std::lock_guard<std::mutex> g(sys().lock);
  return sys().swapHigh;
}

int qx_cmd_UpgradeSetChnStat(int state) {
  qxhost_record("qx_cmd_UpgradeSetChnStat", "%d", state);
  return 0;
}

void qxhost_sys_reset(void) {
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  s.channels = 16;
  s.net = TNetConfig{};
  s.media = TMediaDevice{1};
  s.ipv6.clear();
  s.user.clear();
  s.hasUser = false;
  s.calendar = 0;
  for (auto &d : s.disks) d = Disk{};
  s.swapMax = 512;
  s.swapHigh = 64;
  g_TDaylightConfig = TDaylightConfig{0, 10000, 0, 0, 60};
}

void qxhost_set_channel_number(int n) {
  std::lock_guard<std::mutex> g(sys().lock);
  sys().channels = n;
}

// Replaces the interface's whole list. A null list or n <= 0 makes the range empty, so the
// interface keeps its method but has no addresses.
void qxhost_set_ipv6_addresses(const char *interfaceName, const TIpv6Address *list, int n, int method) {
  if (interfaceName == nullptr) return;
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  Ipv6List &l = s.ipv6[interfaceName];
  l.entries.assign(list, list + (list != nullptr && n > 0 ? n : 0));
  l.method = method;
}

void qxhost_set_user(const char *user) {
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  // A std::string cannot be built from a null pointer, so null is kept as hasUser = false and
  // makes UKCmd_GetUser return null.
  s.hasUser = user != nullptr;
  s.user = user ? user : "";
}

void qxhost_set_calendar(int on) {
  std::lock_guard<std::mutex> g(sys().lock);
  sys().calendar = on;
}

void qxhost_set_disk(int disk, int state, const char *mountPath) {
  if (disk < 0 || disk >= QXHOST_DISKS) return;
  HostSys &s = sys();
  std::lock_guard<std::mutex> g(s.lock);
  s.disks[disk].state = state;
  s.disks[disk].hasPath = mountPath != nullptr;
  s.disks[disk].path = mountPath ? mountPath : "";
}

void qxhost_set_swap(int maxSize, int highLevel) {
  std::lock_guard<std::mutex> g(sys().lock);
  sys().swapMax = maxSize;
  sys().swapHigh = highLevel;
}
