// Process-wide records of the plug-in core that device control uses: the
// item table, the connect suspension, the search context and the link-local
// address helpers.
#define ONVIF_SRC "onvif_core"
#include <string.h>

#include <string>

#include "plugin/onvif_types.h"

namespace onvif {

// With null rows and a count of 0, GetNvsItemCtrl answers null for every index until the table is
// set up.
NvsItemTable g_tNvsItemCtrl = {nullptr, 0, PTHREAD_MUTEX_INITIALIZER};
std::atomic<int> g_iConnectSuspend{0};
std::atomic<int> g_iOnvifH265{0};
SearchCtx g_tSearchCtx;

TNvsItemCtrl *GetNvsItemCtrl(int index) {
  if (!g_tNvsItemCtrl.rows || index < 0 || index >= __atomic_load_n(&g_tNvsItemCtrl.count, __ATOMIC_RELAXED))
    return nullptr;
  return &g_tNvsItemCtrl.rows[index];
}

// Copies user name and password under the lock of the device's row, so a writer holding that lock
// cannot change one between the two copies. The device must not be null.
void NvsCredentialsCopy(TNvsCtrl *device, char *user, size_t userSize, char *password, size_t passwordSize) {
  TNvsItemCtrl *row = GetNvsItemCtrl(device->m_iItemIndex);
  // The row may hold another device by now, or none; its lock then says nothing about this device,
  // and the copy goes ahead without it.
  if (row && __atomic_load_n(&row->m_ptNvsItem, __ATOMIC_ACQUIRE) != device) row = nullptr;
  if (row) GuardLock(&row->m_tLock);
  StrlCpy(user, device->m_tNvsInfo.m_strUserName, userSize);
  StrlCpy(password, device->m_tNvsInfo.m_strUserPsw, passwordSize);
  if (row) GuardUnlock(&row->m_tLock);
}

static void CopyOut(const std::string &s, char *out, int size) {
  if (!out || size <= 0) return;
  StrlCpy(out, s.c_str(), static_cast<size_t>(size));
}

void LinkLocalUrlAddNetCard(const char *addr, int length, char *out, int size) {
  if (!addr || !out || size <= 0) return;
  // Working on an own copy lets `out` be the same buffer as `addr`. A length of 0 or less gives an
  // empty text.
  std::string in(addr, strnlen(addr, length > 0 ? static_cast<size_t>(length) : 0));
  CopyOut(in, out, size);
  size_t lb = in.find('[');
  // The bracket must come within the first 16 characters, where a host follows the scheme; one
  // further along is not taken for the host.
  if (lb == std::string::npos || lb >= 16) return;
  size_t rb = in.find(']', lb);
  if (rb == std::string::npos) return;
  std::string host = in.substr(lb + 1, rb - lb - 1);
  if (host.find('%') != std::string::npos || GetIpType(host.c_str()) != 3) return;
  size_t slash = in.find('/', rb);
  if (slash == std::string::npos) return;
  std::string rebuilt = in.substr(0, lb) + "[" + host + "%" + GetLinkLocalNetCardName() + "]";
  // Text between the bracket and the slash is kept only when it starts with a colon, as a port
  // does.
  if (rb + 1 < in.size() && in[rb + 1] == ':') rebuilt += in.substr(rb + 1, slash - rb - 1);
  rebuilt += in.substr(slash);
  if (rebuilt.size() > 383) rebuilt.resize(383);
  CopyOut(rebuilt, out, size);
}

void LinkLocalUrlChangeNetCard(const char *addr, int length, char *out, int size) {
  if (!addr || !out || size <= 0) return;
  std::string in(addr, strnlen(addr, length > 0 ? static_cast<size_t>(length) : 0));
  CopyOut(in, out, size);
  size_t lb = in.find('[');
  if (lb == std::string::npos) return;
  size_t rb = in.find(']', lb);
  size_t pct = in.find('%', lb);
  // A percent sign behind the closing bracket belongs to the path, not to the host.
  if (rb == std::string::npos || pct == std::string::npos || pct > rb) return;
  std::string host = in.substr(lb + 1, pct - lb - 1);
  if (host.size() >= 64 || !IsIpv6(host.c_str())) return;
  std::string rebuilt = in.substr(0, pct) + "%" + GetLinkLocalNetCardName() + in.substr(rb);
  // A result too long is dropped whole, and `out` keeps the unchanged address instead of a cut
  // one.
  if (rebuilt.size() > 127) return;
  CopyOut(rebuilt, out, size);
}

void LinkLocalAddrNow(const char *cached, char *out, int size) {
  // Emptied first, so that a null `cached` yields an empty text.
  if (out && size > 0) out[0] = 0;
  if (cached) LinkLocalUrlChangeNetCard(cached, ONVIF_ADDR_LEN, out, size);
}

void LinkLocalAddrFollowNetCard(char *addr, int size) {
  if (!addr || size <= 0) return;
  char out[ONVIF_ADDR_LEN];
  LinkLocalUrlChangeNetCard(addr, size, out, sizeof(out));
  // The buffer is written only when the interface really changed its text.
  if (strncmp(addr, out, static_cast<size_t>(size)) != 0) StrlCpy(addr, out, static_cast<size_t>(size));
}

}  // namespace onvif
