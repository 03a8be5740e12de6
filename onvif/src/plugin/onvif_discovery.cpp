// Discovery list and found-device reports, local interfaces.
#define ONVIF_SRC "onvif_discovery"
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_discovery.h"

namespace onvif {

// Turns WS-Discovery answers into entries of a shared device list and into reports to the search
// callback, and lists the recorder's own network addresses. ProcessProbeMatch parses one answer,
// merges it into the list by UUID and reports it; ProbeGetDeviceInfo later asks the listed devices
// without a manufacturer for one and reports them again. Both fill the one record in g_tSearchCtx,
// while list elements are read and written under the list's own lock. The interface functions walk
// the system's address list, and LocalIfCacheRefresh keeps the result for the own-address check
// made during discovery.
static_assert(sizeof(NvsLookInfo) == 344, "NvsLookInfo is 344 bytes");

// Null until the first ProbeMatch with a usable address creates it, so ProbeGetDeviceInfo and the
// lookups check for null first.
adt_dlist *g_tNvsLookList = nullptr;

namespace {

constexpr int kMaxListed = 128;
// The recorder's own addresses as last listed: refreshed by the threads
// that subscribe to events and open listeners, read by the discovery.
std::mutex g_localIfLock;
char g_localIf[32][40];
int g_localIfCount = 0;

// False for every host until LocalIfCacheRefresh has run once, as the count starts at 0.
bool IsLocalAddress(const char *host) {
  std::lock_guard<std::mutex> lock(g_localIfLock);
  for (int i = 0; i < g_localIfCount; ++i)
    if (if_ip_equal(g_localIf[i], host)) return true;
  return false;
}

// The element under the list lock whose UUID is `uuid`, or null.
NvsLookInfo *FindByUuidLocked(adt_dlist *list, const char *uuid) {
  // The returned pointer is meant for use under the same lock; callers copy the element or write
  // to it before they unlock.
  adt_dlist_node *n = adt_dlist_head(list);
  for (int i = 0, size = adt_dlist_size(list); n && i < size; ++i, n = adt_dlist_next(n)) {
    auto *e = static_cast<NvsLookInfo *>(adt_dlist_getdata(n));
    if (strcmp(e->m_cUUID, uuid) == 0) return e;
  }
  return nullptr;
}

// Builds the list key from the part after the last colon plus "0": "urn:uuid:12ab-34" gives
// "12ab-340". An endpoint without a colon is used whole. Lookups compare exactly, so each key has
// to be built this way.
std::string UuidKey(const char *endpoint) {
  const char *colon = strrchr(endpoint, ':');
  return std::string(colon ? colon + 1 : endpoint) + "0";
}

// The 15 characters after "name/" in the scopes.
std::string ScopeName(const char *scopes) {
  // The cut is by length, not at a space, so a short name can carry the start of the next scope
  // with it. Callers therefore compare only the leading characters.
  const char *p = scopes ? strstr(scopes, "name/") : nullptr;
  return p ? std::string(p + 5, strnlen(p + 5, 15)) : std::string();
}

// Pairs each vendor's switch with that vendor's name, so a name counts only while its own switch
// is on.
bool VendorClaims(const char *scopes) {
  std::string name = ScopeName(scopes);
  return (dh_GetConnectEnable() && name.compare(0, 5, "Dahua") == 0) ||
         (hk_GetConnectEnable() && name.compare(0, 9, "HIKVISION") == 0);
}

void Report(SearchRecord *rec) {
  if (g_tSearchCtx.InnerSerchProcess) g_tSearchCtx.InnerSerchProcess(g_tSearchCtx.m_pArg, rec);
}

void FillFromElement(SearchRecord *rec, const NvsLookInfo &e) {
  StrlCpy(rec->m_cUUID, e.m_cUUID, sizeof(rec->m_cUUID));
  StrlCpy(rec->m_strServerType, "NVT", sizeof(rec->m_strServerType));
  rec->m_iChanNum = 1;  /* the value the manager copies for ONVIF devices */
  rec->m_iActivation = 1;
}

void GatewayOf(const char *ip, char *out, size_t size) {
  std::string s(ip);
  size_t dot = s.rfind('.');
  StrlCpy(out, dot == std::string::npos ? "" : (s.substr(0, dot) + ".1").c_str(), size);
}


}  // namespace

// 0 is returned in one case only, a device not yet listed that VendorClaims accepts. The -1 at the
// end also follows a successful report, so it does not by itself mean failure.
int ProcessProbeMatch(const ProbeMatchInfo &match, const char *ifName) {
  const char *scopes = match.scopes;
  if (scopes && (strstr(scopes, "Recorder") || strstr(scopes, "Storage"))) return -1;
  SearchRecord *rec = &g_tSearchCtx.m_tRecord;
  char hardware[64] = "", mac[32] = "";
  if (scopes) {
    std::string all(scopes);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find(' ', pos);
      std::string item = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      // The first scope item that yields a value wins; once the buffer is filled, later items are
      // not asked.
      if (!hardware[0]) inner_ScopeHardware(item.c_str(), hardware, sizeof(hardware));
      if (!mac[0]) inner_ScopeMac(item.c_str(), mac, sizeof(mac));
      if (end == std::string::npos) break;
      pos = end + 1;
    }
  }
  // The record is reused by each match, so what the previous device left must be cleared before
  // this one is filled in.
  memset(rec, 0, sizeof(*rec));
  StrlCpy(rec->m_strDevModel, hardware, sizeof(rec->m_strDevModel));
  StrlCpy(rec->m_cMac, mac, sizeof(rec->m_cMac));

  // XAddrs: up to 32 "http://" addresses separated by spaces.
  bool haveV4 = false, haveV6 = false;
  const char *x = match.xaddrs ? match.xaddrs : "";
  for (int k = 0; k < 32; ++k) {
    const char *start = strstr(x, "http://");
    if (!start) break;
    const char *end = strchr(start, ' ');
    size_t len = end ? static_cast<size_t>(end - start) : strlen(start);
    // At most 255 characters are kept, which fits the 256-byte path buffer with its terminator.
    // The search still resumes after the full address, not after the cut.
    std::string url(start, len > 255 ? 255 : len);
    x = end ? end : start + len;
    char proto[16], cred[64], host[128], path[256];
    int port = -1;
    UrlSplit(proto, sizeof(proto), cred, sizeof(cred), host, sizeof(host), &port, path, sizeof(path), url.c_str());
    // An address without a port gets HTTP's default, 80.
    if (port <= 0) port = 80;
    int type = GetIpType(host);
    if (type < 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "illegal address %s", host);
      continue;
    }
    if (IsLocalAddress(host)) ONVIF_LOG(ONVIF_LOG_INFO, "local address %s", host);
    // This kind of address is kept apart and sets neither flag, so a match that offers nothing
    // else is rejected below.
    if (type == 3) {
      StrlCpy(rec->m_cText528, host, sizeof(rec->m_cText528));
    } else if (type == 2 || (type == 1 && !IsIpv4(host))) {
      if (!haveV6) {
        StrlCpy(rec->m_cIpv6, host, sizeof(rec->m_cIpv6));
        rec->m_iPort = port;
        haveV6 = true;
      }
    } else if (!haveV4) {
      StrlCpy(rec->m_cIp, host, sizeof(rec->m_cIp));
      rec->m_iPort = port;
      // Mask and gateway are assumed, not learned from the device: a 24-bit network whose gateway
      // ends in .1.
      StrlCpy(rec->m_cMask, "255.255.255.0", 16);
      GatewayOf(host, rec->m_cGateWay, sizeof(rec->m_cGateWay));
      GatewayOf(host, rec->m_cAddr2, sizeof(rec->m_cAddr2));
      haveV4 = true;
    }
  }
  if (!haveV4 && !haveV6) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "this url have no vaild message");
    return -1;
  }
  if (!g_tNvsLookList) g_tNvsLookList = adt_dlist_create(sizeof(NvsLookInfo));
  if (!g_tNvsLookList) return -1;

  // A match without an endpoint leaves this zeroed: it is reported with an empty UUID and never
  // listed.
  NvsLookInfo elem;
  memset(&elem, 0, sizeof(elem));
  if (match.endpoint && match.endpoint[0]) {
    std::string key = UuidKey(match.endpoint);
    // Works on a copy, so the comparing and logging below run without the list lock.
    if (inner_FindLookInfoByUuid(g_tNvsLookList, key.c_str(), &elem) == 0) {
      if (elem.m_cManufacturer[0]) StrlCpy(rec->m_cName, elem.m_cManufacturer, sizeof(rec->m_cName));
      // An address family absent from this match keeps its listed value.
      if (rec->m_cIp[0] && !if_ip_equal(rec->m_cIp, elem.m_cIp)) StrlCpy(elem.m_cIp, rec->m_cIp, sizeof(elem.m_cIp));
      if (rec->m_cIpv6[0] && !if_ip_equal(rec->m_cIpv6, elem.m_cIpv6))
        StrlCpy(elem.m_cIpv6, rec->m_cIpv6, sizeof(elem.m_cIpv6));
      if (strcmp(elem.m_Hardware, hardware) != 0) {
        ONVIF_LOG(ONVIF_LOG_INFO, "This IPC->old_Hardware = %s new_Hardware = %s\n", elem.m_Hardware, hardware);
        StrlCpy(elem.m_Hardware, hardware, sizeof(elem.m_Hardware));
      }
      if (strcmp(elem.m_cMac, mac) != 0) {
        ONVIF_LOG(ONVIF_LOG_INFO, "This IPC->old_Mac = %s new_Mac = %s\n", elem.m_cMac, mac);
        StrlCpy(elem.m_cMac, mac, sizeof(elem.m_cMac));
      }
      elem.m_iPort = rec->m_iPort;
      // Either switch is enough here for either name, unlike in VendorClaims. A name found this
      // way replaces the listed manufacturer in the report, not in the list.
      if ((dh_GetConnectEnable() || hk_GetConnectEnable()) && scopes && strstr(scopes, "name")) {
        std::string name = ScopeName(scopes);
        if (name.compare(0, 5, "Dahua") == 0 || name.compare(0, 9, "HIKVISION") == 0)
          StrlCpy(rec->m_cName, name.c_str(), sizeof(rec->m_cName));
      }
      adt_dlist_lock(g_tNvsLookList);
      // Looked up again because the element may have left the list since the copy was taken. Only
      // the fields settled here are written back: copying the whole element could undo a
      // manufacturer that ProbeGetDeviceInfo stored in the meantime.
      NvsLookInfo *live = FindByUuidLocked(g_tNvsLookList, elem.m_cUUID);
      if (live) {
        StrlCpy(live->m_cIp, elem.m_cIp, sizeof(live->m_cIp));
        StrlCpy(live->m_cIpv6, elem.m_cIpv6, sizeof(live->m_cIpv6));
        StrlCpy(live->m_cMac, elem.m_cMac, sizeof(live->m_cMac));
        StrlCpy(live->m_Hardware, elem.m_Hardware, sizeof(live->m_Hardware));
        live->m_iPort = elem.m_iPort;
        // onvif_FindLookInfoByIp uses this time to prefer the entry seen last.
        live->m_iUpTime = static_cast<int>(OnvifUptime());
      }
      adt_dlist_unlock(g_tNvsLookList);
      if (!live) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "This IPC(new_ipAddr = %s) had be changed IP_addr,But now it can`t be updated !",
                  rec->m_cIp);
        return -1;
      }
      ONVIF_LOG(ONVIF_LOG_INFO, "inner_UpdateNvsToList ok !");
    } else {
      StrlCpy(elem.m_cIp, rec->m_cIp, sizeof(elem.m_cIp));
      StrlCpy(elem.m_cIpv6, rec->m_cIpv6, sizeof(elem.m_cIpv6));
      StrlCpy(elem.m_Hardware, hardware, sizeof(elem.m_Hardware));
      StrlCpy(elem.m_cMac, mac, sizeof(elem.m_cMac));
      elem.m_iPort = rec->m_iPort;
      if (strlen(match.endpoint) < sizeof(elem.m_cUUID)) StrlCpy(elem.m_cUUID, key.c_str(), sizeof(elem.m_cUUID));
      // Must come before the add and the report: a device claimed here is neither listed nor
      // reported, so its next answer takes this branch again.
      if (VendorClaims(scopes)) return 0;
      elem.m_iUpTime = static_cast<int>(OnvifUptime());
      adt_dlist_lock(g_tNvsLookList);
      // When the list is full the element is left out, but the device is still reported below.
      if (adt_dlist_size(g_tNvsLookList) <= kMaxListed) adt_dlist_add(g_tNvsLookList, nullptr, &elem);
      adt_dlist_unlock(g_tNvsLookList);
    }
  }
  FillFromElement(rec, elem);
  StrlCpy(rec->m_strEthName, ifName ? ifName : "", sizeof(rec->m_strEthName));
  Report(rec);
  return -1;
}

// Several entries can share an address, for example after a device took over another's. The one
// with the latest uptime is copied out: of entries at 100 and 250, the one at 250. On a tie the
// earlier in the list stays.
int onvif_FindLookInfoByIp(adt_dlist *list, const char *ip, NvsLookInfo *out) {
  if (!list || !ip || !out) return -1;
  int rc = -1;
  adt_dlist_lock(list);
  adt_dlist_node *n = adt_dlist_head(list);
  for (int i = 0, size = adt_dlist_size(list); n && i < size; ++i, n = adt_dlist_next(n)) {
    auto *e = static_cast<NvsLookInfo *>(adt_dlist_getdata(n));
    // The rc test comes first so that the first hit is taken without reading the caller's possibly
    // unset `out`.
    if (strcmp(e->m_cIp, ip) == 0 && (rc != 0 || e->m_iUpTime > out->m_iUpTime)) {
      *out = *e;
      rc = 0;
    }
  }
  adt_dlist_unlock(list);
  return rc;
}

int inner_FindLookInfoByUuid(adt_dlist *list, const char *uuid, NvsLookInfo *out) {
  if (!list || !uuid || !out) return -1;
  adt_dlist_lock(list);
  NvsLookInfo *e = FindByUuidLocked(list, uuid);
  if (e) *out = *e;
  adt_dlist_unlock(list);
  return e ? 0 : -1;
}

// Returns -1 only when there is no list yet; devices that do not answer still count as handled and
// the result is 0.
int ProbeGetDeviceInfo(void) {
  if (!g_tNvsLookList) return -1;
  // Copy out what needs asking: no network exchange under the list lock.
  std::vector<NvsLookInfo> pending;
  adt_dlist_lock(g_tNvsLookList);
  adt_dlist_node *n = adt_dlist_head(g_tNvsLookList);
  for (int i = 0, size = adt_dlist_size(g_tNvsLookList); n && i < size; ++i, n = adt_dlist_next(n)) {
    auto *e = static_cast<NvsLookInfo *>(adt_dlist_getdata(n));
    if (!e->m_cManufacturer[0]) pending.push_back(*e);
  }
  adt_dlist_unlock(g_tNvsLookList);

  for (NvsLookInfo &e : pending) {
    // Each answer may take the exchange's whole time: UnInit does not wait
    // for the rest of the list.
    if (OnvifSearchClosed()) break;
    TNvsCtrl probe;
    memset(&probe, 0, sizeof(probe));
    // IPv4 is preferred; the IPv6 address serves devices without a valid IPv4 one.
    StrlCpy(probe.m_tNvsInfo.m_serIP, IsIpv4(e.m_cIp) ? e.m_cIp : e.m_cIpv6, sizeof(probe.m_tNvsInfo.m_serIP));
    char addr[ONVIF_ADDR_LEN];
    char maker[64] = "";
    // A failed endpoint, a failed exchange and an empty answer all end in "***". Being non-empty,
    // that mark keeps the device out of `pending` on later calls, so it is not asked again.
    if (SetEndPoint(&probe, e.m_iPort, addr, sizeof(addr)) != 0 ||
        inner_ProbeManufacturer(addr, maker, sizeof(maker)) != 0 || !maker[0])
      StrlCpy(maker, "***", sizeof(maker));
    StrlCpy(e.m_cManufacturer, maker, sizeof(e.m_cManufacturer));
    adt_dlist_lock(g_tNvsLookList);
    // The element may have gone during the exchange; the report below is made from the copy either
    // way.
    NvsLookInfo *live = FindByUuidLocked(g_tNvsLookList, e.m_cUUID);
    if (live) StrlCpy(live->m_cManufacturer, e.m_cManufacturer, sizeof(live->m_cManufacturer));
    adt_dlist_unlock(g_tNvsLookList);

    SearchRecord *rec = &g_tSearchCtx.m_tRecord;
    StrlCpy(rec->m_cName, e.m_cManufacturer, sizeof(rec->m_cName));
    FillFromElement(rec, e);
    StrlCpy(rec->m_cIp, e.m_cIp, sizeof(rec->m_cIp));
    StrlCpy(rec->m_cMac, e.m_cMac, sizeof(rec->m_cMac));
    StrlCpy(rec->m_strDevModel, e.m_Hardware, sizeof(rec->m_strDevModel));
    StrlCpy(rec->m_cIpv6, e.m_cIpv6, sizeof(rec->m_cIpv6));
    rec->m_iPort = e.m_iPort;
    // The callback gets a pointer to the shared record, which the next report overwrites, so it
    // has to copy what it wants to keep.
    Report(rec);
  }
  return 0;
}

// Fills one record per address, not per interface, and returns how many; 0 also stands for bad
// arguments or a failed system call.
int onvif_GetLocalIpEx(LocalIpRecord *records, int count) {
  if (!records || count < 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "bad buffer %p %d", static_cast<void *>(records), count);
    return 0;
  }
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int n = 0;
  for (struct ifaddrs *a = list; a && n < count; a = a->ifa_next) {
    // The system lists interfaces without an address with a null ifa_addr, so this test must
    // precede any look at the family.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = "";
    LocalIpRecord &r = records[n];
    if (a->ifa_addr->sa_family == AF_INET) {
      auto *sin = reinterpret_cast<struct sockaddr_in *>(a->ifa_addr);
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
      // 39 characters and the terminator fill the 40-byte fields. A longer text ends the listing,
      // and the records so far are kept.
      if (strlen(text) > 39 || strlen(a->ifa_name) > 39) break;
      memset(&r, 0, sizeof(r));
      // A sockaddr_in is exactly 16 bytes. The larger IPv6 form would not fit, so m_tAddr stays
      // zero in IPv6 records.
      memcpy(r.m_tAddr, sin, sizeof(r.m_tAddr));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(a->ifa_addr);
      const unsigned char *b = sin6->sin6_addr.s6_addr;
      // Skips multicast (ff..), ::1, :: and fec0::/10. Link-local addresses pass: in fe80::1 the
      // second byte masks to 0x80, while in fec0::1 it masks to 0xc0 and is skipped.
      if (b[0] == 0xff || IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr) ||
          (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0))
        continue;
      inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text));
      if (strlen(text) > 39 || strlen(a->ifa_name) > 39) break;
      memset(&r, 0, sizeof(r));
    } else {
      continue;
    }
    StrlCpy(r.m_cIp, text, sizeof(r.m_cIp));
    StrlCpy(r.m_cIfName, a->ifa_name, sizeof(r.m_cIfName));
    r.m_iIfId = -1;
    ++n;
  }
  freeifaddrs(list);
  return n;
}

// Writes the IPv4 addresses first, then one IPv6 entry per interface while room remains. An eth0
// with one IPv4 address thus appears twice: once with its address and index 0, once with "FE80::1"
// and its real index.
int onvif_GetLocalNetInterface(LocalNetIf *records, int count) {
  if (!records || count < 1) return 0;
  LocalIpRecord scratch[32];
  int got = onvif_GetLocalIpEx(scratch, 32);
  int n = 0;
  for (int i = 0; i < got && n < count; ++i) {
    if (!IsIpv4(scratch[i].m_cIp)) continue;
    LocalNetIf &r = records[n++];
    memset(&r, 0, sizeof(r));
    StrlCpy(r.m_cIp, scratch[i].m_cIp, sizeof(r.m_cIp));
    StrlCpy(r.m_cIfName, scratch[i].m_cIfName, sizeof(r.m_cIfName));
    // Stored in network byte order, as inet_pton writes it.
    inet_pton(AF_INET, r.m_cIp, &r.m_uAddr);
  }
  struct if_nameindex *idx = if_nameindex();
  if (!idx) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "if_nameindex() error !");
    return n;
  }
  // The array ends with an entry whose index is 0.
  for (struct if_nameindex *p = idx; p->if_index && n < count; ++p) {
    if (strcmp(p->if_name, "lo") == 0) continue;
    LocalNetIf &r = records[n++];
    memset(&r, 0, sizeof(r));
    // A fixed text, the same for each interface; m_iIndex and the name tell the entries apart.
    StrlCpy(r.m_cIp, "FE80::1", sizeof(r.m_cIp));
    r.m_iIndex = static_cast<int>(p->if_index);
    StrlCpy(r.m_cIfName, p->if_name, sizeof(r.m_cIfName));
  }
  if_freenameindex(idx);
  return n;
}

// `texts` needs room for 32 rows: the index stops at 31, and that last row can be written but is
// not counted, so the result is at most 31. The address filter is that of onvif_GetLocalIpEx.
int GetIp_linux(char (*texts)[40]) {
  if (!texts) return 0;
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int n = 0;
  for (struct ifaddrs *a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof(text));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(a->ifa_addr);
      const unsigned char *b = sin6->sin6_addr.s6_addr;
      if (b[0] == 0xff || IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr) ||
          (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0))
        continue;
      inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text));
    } else {
      continue;
    }
    if (strlen(text) > 39) break;
    StrlCpy(texts[n], text, 40);
    if (n < 31) ++n;
  }
  freeifaddrs(list);
  return n;
}

// `texts` is both work buffer and result for the caller. The system is asked before the lock is
// taken, so IsLocalAddress waits only for the copy. If the listing fails, the count becomes 0 and
// no host is taken for local until the next refresh.
int LocalIfCacheRefresh(char (*texts)[40]) {
  if (!texts) return 0;
  int n = GetIp_linux(texts);
  std::lock_guard<std::mutex> lock(g_localIfLock);
  for (int i = 0; i < n && i < 32; ++i) StrlCpy(g_localIf[i], texts[i], 40);
  g_localIfCount = n;
  return n;
}

int LocalIfCacheCount(void) {
  std::lock_guard<std::mutex> lock(g_localIfLock);
  return g_localIfCount;
}

}  // namespace onvif
