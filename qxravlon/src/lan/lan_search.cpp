// LAN search: the search text goes out on every interface with an IPv4
// address (multicast groups, broadcast, IPv6 groups and a raw frame), and
// every answer becomes a found-device record for the manager.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "lan/lan.h"
#include "net/qx_raw.h"
#include "net/qx_udp.h"
#include "qx_net.h"
#include "qx_string.h"

namespace qxravlon {

namespace {

// Runs the LAN device search from the first probe to the callback. nvs_SearchNvs records the
// search in the shared NsLook state, then sends the probe on the chosen interfaces through one UDP
// channel. Replies come back through cbkUdpSerchRecv, which cuts them into messages, turns each
// valid one into a SearchRecord and hands it to the callback. The type, liveTime and ctrl values
// gate both sides, so clearing them ends sending and silences late replies. qxr_SearchInit has to
// run first, because a LAN search without a channel returns -1.
const char kSearchText[] = "IP\tIP\tNEWM4V00\tCMD\tSEEKNVSS\t20160113\n\n\n";
const char *const kGroups4[] = {"234.56.78.9", "239.255.255.250", "255.255.255.255"};
const char *const kGroups6[] = {"ff02::234:56:78:9", "ff02::239.255.255.250"};
constexpr int kKindServer = 4;
constexpr int kKindDc = 18;
constexpr int kMaxFields = 256;
constexpr int kLanLive = 7;
constexpr int kEth1Live = 4;
const unsigned char kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool IsLanType(int t) {
  return t == QXR_SEARCH_LAN || t == QXR_SEARCH_LAN6 || t == QXR_SEARCH_ETH1 || t == QXR_SEARCH_LAN_ALL ||
         t == QXR_SEARCH_EVERYTHING;
}

// The array size is deduced, so a long value is cut to fit and stays terminated; a null source
// gives an empty string.
template <size_t N>
void Put(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

// The search on one interface, through the search channel's socket bound
// to it (port 6001, so answers to the source port come back to it).
int SendOn(const char *ifName, bool v4, bool v6) {
  NsLook &s = qxr_Search();
  const int sock = QXCUDP_SlotSocket(s.channel, ifName);
  if (sock < 0) return -1;
  int ret = -1;
  const unsigned index = if_nametoindex(ifName);
  if (v4) {
    int on = 1;
    ip_mreqn m{};
    m.imr_ifindex = static_cast<int>(index);
    if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      QXR_LOGI("%s,%d,u8ErrLine=%d,_pcSrcIp=%s,send error", __func__, __LINE__, 7, ifName);
    for (const char *g : kGroups4)
      ret = udp_PostCommand(sock, g, QXR_DEVICE_UDP_PORT, kSearchText, sizeof kSearchText - 1, 0);
    QxRaw *raw = static_cast<QxRaw *>(nvs_RawHandle());
    if (raw) qxraw_SendMsg(kSearchText, sizeof kSearchText - 1, ifName, kBroadcastMac, 1, raw);
  }
  if (v6) {
    int idx = static_cast<int>(index);
    setsockopt(sock, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof idx);
    for (const char *g : kGroups6) ret = udp_PostCommand(sock, g, QXR_DEVICE_UDP_PORT, kSearchText, sizeof kSearchText - 1, 0);
  }
  // Each send overwrites ret, so this is the result of the last group only; the raw frame's result
  // is not part of it.
  return ret;
}

// The IPv4 (and IPv6) search on the interfaces of the scan; returns the
// last address lookup (0 found, -1 not).
int SendSearch(int selection, bool v4, bool v6) {
  NsLook &s = qxr_Search();
  int last = -1;
  char name[16];
  if (selection != QXR_SEARCH_ALL) {
    std::snprintf(name, sizeof name, "eth%d", selection);
    last = qxr_HasIpv4(name) ? 0 : -1;
    // Two passes repeat the probe, as UDP may lose one; testing ctrl lets a stop take effect
    // between them.
    if (last == 0)
      for (int pass = 0; pass < 2 && s.ctrl.load(); ++pass) SendOn(name, v4, v6);
    return last;
  }
  QxrEthScan scan = qxr_GetEthID(false);
  for (int b = 0; b < 2 && s.ctrl.load(); ++b) {
    if (!scan.bond[b]) continue;
    std::snprintf(name, sizeof name, "bond%d", b);
    last = 0;
    SendOn(name, v4, v6);
  }
  int from = 0, to = 3;
  // bond0 stands for eth0 and eth1, bond1 for eth2 and eth3, so ports under a bond are not
  // searched again. With bond0 alone the range is 2 to 3; with both it is 2 to 1 and the loop does
  // not run.
  if (scan.bond[0] || scan.bond[1]) {
    from = scan.bond[0] ? 2 : 0;
    to = scan.bond[1] ? 1 : 3;
  }
  for (int e = from; e <= to && s.ctrl.load(); ++e) {
    std::snprintf(name, sizeof name, "eth%d", e);
    // An interface without an IPv4 address is skipped even when only the IPv6 search was asked
    // for.
    last = qxr_HasIpv4(name) ? 0 : -1;
    if (last != 0) continue;
    for (int pass = 0; pass < 2 && s.ctrl.load(); ++pass) SendOn(name, v4, v6);
  }
  return last;
}

}  // namespace

bool qxr_HasIpv4(const char *ifName) {
  char ip[16] = "";
  return get_local_address(ip, nullptr, ifName) == 0 && ip[0] && std::strcmp(ip, "0.0.0.0") != 0;
}

// Cuts the text in place, so the parts point into it and live only as long as it does. Empty
// fields are kept: "a", tab, tab, "b" gives three parts. Once max is reached the last part keeps
// the rest uncut, so max 2 gives "a" and tab "b".
int qxr_Split(char *text, char sep, char **parts, int max) {
  if (!text || !parts || max < 1) return -1;
  int n = 0;
  parts[n++] = text;
  for (char *p = text; *p && n < max; ++p) {
    if (*p != sep) continue;
    *p = '\0';
    parts[n++] = p + 1;
  }
  return n;
}

NsLook &qxr_Search() {
  static NsLook *s = new NsLook;  // read by receive threads until the process ends
  return *s;
}

QxrEthScan qxr_GetEthID(bool ipv6) {
  QxrEthScan scan;
  char name[16];
  for (int b = 0; b < 2; ++b) {
    std::snprintf(name, sizeof name, "bond%d", b);
    char v6[64] = "";
    const bool has = ipv6 ? NetDevice_GetIpv6AddressUsed(v6, nullptr, name) == 0 : qxr_HasIpv4(name);
    if (has) {
      scan.bond[b] = 1;
      continue;
    }
    // Ports are looked at only when their bond has no address. start keeps the first hit and stop
    // the last: with IPv4 on eth1 and eth3 alone they end as 1 and 3. For IPv6 the ports count
    // without an address check.
    for (int e = 2 * b; e <= 2 * b + 1; ++e) {
      std::snprintf(name, sizeof name, "eth%d", e);
      if (!ipv6 && !qxr_HasIpv4(name)) continue;
      scan.stop = e;
      if (scan.start < 0) scan.start = e;
    }
  }
  return scan;
}

// Tabs and line ends separate fields and messages in the text commands, so a value holding one
// would shift the fields after it. Empty text passes.
bool qxr_PlainField(const char *text, size_t size) {
  if (!text) return false;
  const size_t n = strnlen(text, size);
  if (n == size) return false;  // not terminated within its field
  return std::strpbrk(text, "\t\r\n") == nullptr;
}

bool qxr_SearchRecordFrom(char **f, int n, const char *from, const char *ifName, SearchRecord *r) {
  // The length test comes first because f[12] is read below. Our own probe, if heard back, fails
  // here: its field 4 is SEEKNVSS, not NVSS.
  if (n < 13 || std::strcmp(f[3], "CMD") != 0 || std::strcmp(f[4], "NVSS") != 0) return false;
  const int kind = qx_atoi(f[12]);
  if (kind != kKindServer && kind != kKindDc) return false;
  // Fields past the thirteenth are optional; a missing one reads as empty text or 0.
  auto F = [&](int i) { return i < n ? f[i] : ""; };
  auto I = [&](int i) { return i < n ? qx_atoi(f[i]) : 0; };
  std::memset(r, 0, sizeof *r);
  Put(r->m_cMac, F(5));
  Put(r->m_cMask, F(6));
  Put(r->m_cGateWay, F(7));
  Put(r->m_cAddr2, F(8));
  Put(r->m_cUUID, F(15));
  in_addr a4{};
  // The address comes from field 35 if filled, else from the sender if that is an IPv4 address,
  // else from field 0. An IPv6 sender therefore falls through to field 0.
  if (n > 35 && f[35][0])
    Put(r->m_cIp, f[35]);
  else if (from && inet_pton(AF_INET, from, &a4) == 1)
    Put(r->m_cIp, from);
  else
    Put(r->m_cIp, F(0));
  r->m_iPort = I(10);
  r->m_iChanNum = I(9);
  Put(r->m_cName, kind == kKindServer ? "S-NVS" : "H-DC");
  r->m_iValue344[0] = I(11);
  r->m_iValue344[1] = I(13);
  for (int k = 0; k < 4; ++k) Put(r->m_cText356[k], F(16 + k));
  r->m_iValue516[0] = I(20);
  r->m_iValue516[1] = I(21);
  // A reply too short to hold this field gets 2, not the 0 that I() would give.
  r->m_iActivation = n > 23 ? qx_atoi(f[23]) : 2;
  Put(r->m_cText528, F(30));
  Put(r->m_cIpv6, F(31));
  r->m_iValue656 = I(32);
  Put(r->m_cText660, F(33));
  Put(r->m_cText724, F(34));
  Put(r->m_strDevModel, F(25));
  Put(r->m_strBarcode, F(27));
  Put(r->m_strEthName, ifName);
  // Drops a sub-interface suffix, so eth0.100 is reported as eth0.
  if (char *dot = std::strchr(r->m_strEthName, '.')) *dot = '\0';
  return true;
}

void cbkUdpSerchRecv(const char *payload, int len, const char *from, int fromPort, int localPort, int socket,
                     const char *ifName) {
  // The IP-change handler sees every datagram before the search filters, since it shares this
  // channel and may be waiting when no search runs.
  cbkUdpChangeIpRecv(payload, len, from, fromPort, localPort, socket, ifName);
  NsLook &s = qxr_Search();
  if (!payload || len <= 0 || !ifName || !ifName[0] || !IsLanType(s.type.load())) return;
  std::string text(payload, strnlen(payload, static_cast<size_t>(len)));
  size_t pos = 0;
  // One datagram may hold several messages. pos never passes the end of the text, so the
  // subtraction cannot wrap; an unterminated tail is dropped.
  while (text.size() - pos >= 11) {
    const size_t end = text.find("\n\n\n", pos);
    if (end == std::string::npos) break;
    std::string msg = text.substr(pos, end - pos);
    pos = end + 3;
    char *fields[kMaxFields];
    const int n = qxr_Split(&msg[0], '\t', fields, kMaxFields);
    SearchRecord rec;
    if (!qxr_SearchRecordFrom(fields, n, from, ifName, &rec)) continue;
    if (s.type.load() == QXR_SEARCH_ETH1) QXR_LOGI("%s, %d, %s %s %s", __func__, __LINE__, rec.m_cIp, rec.m_strEthName, ifName);
    // The state is read again because a stop may arrive while a datagram is being worked through.
    // The record is on this stack, so the callback must copy what it keeps.
    if (s.liveTime.load() >= 0 && IsLanType(s.type.load()) && s.callback) s.callback(s.module, &rec);
  }
}

int nvs_IsSearching(void) { return qxr_Search().ctrl.load() || nvs_IsChangingIp(); }

void qxr_SearchInit(NvsModule *module, cbSearch callback) {
  NsLook &s = qxr_Search();
  s.module = module;
  s.callback = callback;
  s.type = -1;
  s.liveTime = -1;
  s.ctrl = 0;
  // A repeated init reuses the channel, which qxr_SearchClose closes but does not free.
  if (!s.channel) s.channel = new (std::nothrow) CmdUdp;
  if (!s.channel) {
    QXR_LOGI("pUdpSerchConnect malloc failed");
    return;
  }
  s.channel->active = nvs_IsSearching;
  QXCUDP_Init(s.channel, QXR_SEARCH_PORT, cbkUdpSerchRecv, nullptr, 2, 1);
}

void qxr_SearchClose(void) {
  NsLook &s = qxr_Search();
  s.ctrl = 0;
  s.type = -1;
  s.liveTime = -1;
  if (s.channel) QXCUDP_Close(s.channel);
}

int nvs_DirectorySearch(int type);  // directory client

int nvs_SearchNvs(int type) {
  QXR_LOGI("nvs_SearchNvs   _iType  :%d  \n", type);
  if (type < 0 || type >= 65536) return 0;
  NsLook &s = qxr_Search();
  s.listRequested = 0;
  // Set before anything is sent, because answers can arrive during sending and are dropped while
  // liveTime is negative or the type is not a LAN one.
  s.liveTime = 18;
  s.type = type;
  int ret = 0;
  if (type == QXR_SEARCH_DIR_BINARY || type == QXR_SEARCH_DIR_TEXT || type == QXR_SEARCH_EVERYTHING) {
    ret = nvs_DirectorySearch(type);
    // Only the search for everything goes on to the LAN part, and only if the directory part did
    // not fail; its result is then replaced by the LAN live time.
    if (ret < 0 || type != QXR_SEARCH_EVERYTHING) return ret;
  }
  if (!IsLanType(type)) return 0;
  if (!s.channel) return -1;
  s.selection = type == QXR_SEARCH_ETH1 ? 1 : QXR_SEARCH_ALL;
  QXCUDP_UpdateNetIf(s.channel, type == QXR_SEARCH_ETH1 ? "eth1" : nullptr);
  // SendSearch tests ctrl before each send, so with it still 0 nothing would go out.
  s.ctrl = 1;
  if (type == QXR_SEARCH_ETH1) {
    SendSearch(1, true, false);
    ret = kEth1Live;
  } else if (type == QXR_SEARCH_LAN6) {
    SendSearch(QXR_SEARCH_ALL, false, true);
    ret = kLanLive;
  } else {
    SendSearch(QXR_SEARCH_ALL, true, true);
    ret = kLanLive;
  }
  s.liveTime = ret;
  return ret;
}

int nvs_SearchStop(int type) {
  NsLook &s = qxr_Search();
  QXR_LOGI("%s  _iType:%d  NsLook.m_iTYpe:%d\n", __func__, type, s.type.load());
  // The manager may stop with another type than it started with: a stop
  // ends whatever search runs.
  s.liveTime = -1;
  s.type = -1;
  s.ctrl = 0;
  return 0;
}

}  // namespace qxravlon
