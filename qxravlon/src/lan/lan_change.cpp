// IP-address and MAC change of devices on the LAN: the command texts go to
// the device groups (and, for IPv4, the broadcast address) on every local
// interface; an IP change then waits up to 4 s for the device's RESULT.
// Each send picks its interface on the channel's own socket: the routing
// table is left alone.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "lan/lan.h"
#include "net/qx_udp.h"
#include "qx_net.h"
#include "qx_string.h"

namespace qxravlon {

namespace {

// Builds tab-separated command texts from a request and sends them over UDP channels that are made
// on first use. For an answered change, Change notes the device and the new address, sends, and
// polls a result word that the parser sets from the receive side. changeLock keeps IP changes
// apart for their whole length, while resultLock is held just for short reads and writes of the
// outcome. The MAC change and the no-reply change end after sending.
constexpr int kPending = 255;
// 100 steps of 40 ms make up the 4 s wait.
constexpr int kWaitSteps = 100;
constexpr int kWaitStepMs = 40;
constexpr int kMaxFields = 32;
constexpr int kAnswerMax = 2047;
const char *const kGroups[] = {"::ffff:234.56.78.9", "::ffff:239.255.255.250"};
const char *const kChangeNames[] = {"XCHGIP", "XMODAD", "XCHGIPV6", "XMODADVI"};

// Two words carry the outcome. result is what Change polls, and a 0 there ends the wait early;
// pending keeps the latest code, with 255 meaning that no answer has counted yet.
struct ChangeState {
  std::mutex changeLock;  // one IP change at a time
  std::mutex resultLock;  // result words and texts against the parser
  std::atomic<int> busy{0};
  std::atomic<int> result{0};
  int pending = kPending;
  char device[40] = "";
  char newIp[64] = "";
  std::mutex channelLock;
  CmdUdp *channels[4] = {nullptr, nullptr, nullptr, nullptr};  // 6002..6005
};

ChangeState &G() {
  static ChangeState *s = new ChangeState;  // used by receive threads until the process ends
  return *s;
}

CmdUdp *Channel(int port) {
  ChangeState &g = G();
  // Ports 6002 to 6005 map to entries 0 to 3, so port 6004 uses entry 2. Another port would fall
  // outside the array.
  const int i = port - QXR_CHANGE_PORT;
  std::lock_guard<std::mutex> l(g.channelLock);
  if (!g.channels[i]) {
    CmdUdp *c = new (std::nothrow) CmdUdp;
    if (!c) return nullptr;
    // The two ports whose changes expect a RESULT get the parser as callback; the other two just
    // send.
    const bool answered = port == QXR_CHANGE_PORT || port == QXR_CHANGE6_PORT;
    c->active = answered ? nvs_IsChangingIp : nullptr;
    QXCUDP_Init(c, port, answered ? cbkUdpChangeIpRecv : nullptr, nullptr, 0, 0);
    g.channels[i] = c;
  }
  // The receive thread makes the socket: wait for it (at most a second).
  return QXCUDP_BoundPort(g.channels[i]) > 0 ? g.channels[i] : nullptr;
}

// Sends the texts through one interface; `broadcast` adds 255.255.255.255.
void SendOn(CmdUdp *c, const char *ifName, const std::string *texts, int count, bool broadcast) {
  const int index = static_cast<int>(if_nametoindex(ifName));
  // if_nametoindex gives 0 for an interface that does not exist, and such a name is passed over.
  if (index <= 0) return;
  ip_mreqn m{};
  m.imr_ifindex = index;
  // IP_UNICAST_IF wants the index in network byte order, while imr_ifindex above takes it in host
  // order.
  const int uc = static_cast<int>(htonl(static_cast<uint32_t>(index)));
  if (setsockopt(c->mainSocket, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0 ||
      setsockopt(c->mainSocket, IPPROTO_IP, IP_UNICAST_IF, &uc, sizeof uc) != 0)
    QXR_LOGI("%s, %d, interface %s not selected", __func__, __LINE__, ifName);
  for (int t = 0; t < count; ++t)
    for (const char *g : kGroups)
      QXCUDP_SendData(c, g, QXR_DEVICE_UDP_PORT, texts[t].data(), static_cast<int>(texts[t].size()), 0);
  if (!broadcast) return;
  // Linux refuses a send to the broadcast address on a socket without SO_BROADCAST.
  int on = 1;
  if (setsockopt(c->mainSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    QXR_LOGI("%s, %d, setsockopt SO_BROADCAST error", __func__, __LINE__);
  for (int t = 0; t < count; ++t)
    QXCUDP_SendData(c, "255.255.255.255", QXR_DEVICE_UDP_PORT, texts[t].data(), static_cast<int>(texts[t].size()), 0);
}

// Sends on bond1, bond0 (when flagged), then eth<stop> down to eth<start>.
// Returns the last Ethernet lookup (-1 without IPv4 address), or 0.
int SendAll(CmdUdp *c, const std::string *texts, int count, bool ipv6, bool checkV4, bool broadcast) {
  QxrEthScan scan = qxr_GetEthID(ipv6);
  char name[16];
  for (int b = 1; b >= 0; --b) {
    if (!scan.bond[b]) continue;
    std::snprintf(name, sizeof name, "bond%d", b);
    SendOn(c, name, texts, count, broadcast);
  }
  int last = 0;
  if (scan.start < 0 || scan.stop < 0) return last;
  // With start 0 and stop 1, eth1 is served before eth0, so the returned value tells about eth0.
  for (int e = scan.stop; e >= scan.start; --e) {
    std::snprintf(name, sizeof name, "eth%d", e);
    // The MAC change passes false here and so also reaches interfaces that have no IPv4 address.
    if (checkV4) {
      last = qxr_HasIpv4(name) ? 0 : -1;
      if (last != 0) continue;
    }
    SendOn(c, name, texts, count, broadcast);
  }
  return last;
}

bool Fields(const char *const *texts, const size_t *sizes, int n) {
  for (int i = 0; i < n; ++i)
    if (!qxr_PlainField(texts[i], sizes[i])) return false;
  return true;
}

// Fails if one field is refused or t[1] is not a dotted IPv4 address. Both texts carry the same
// fields and differ in the command word; t[5] goes to the very end, behind t[6] and the fixed
// number.
bool V4Texts(const QxrChangeIpReq *r, std::string out[2]) {
  const char *const t[] = {r->t[0], r->t[1], r->t[2], r->t[3], r->t[4], r->t[5], r->t[6]};
  const size_t sz[] = {40, 40, 40, 40, 40, 40, 40};
  in_addr a{};
  if (!Fields(t, sz, 7) || inet_pton(AF_INET, r->t[1], &a) != 1) return false;
  static const char *const kCmd[] = {"XCHGIP", "XMODAD"};
  for (int k = 0; k < 2; ++k) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "IP\tIP\tNEWM4V00\tCMD\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t20160113\t%s\n\n\n", kCmd[k],
                  r->t[0], r->t[1], r->t[2], r->t[3], r->t[4], r->t[6], r->t[5]);
    out[k] = buf;
  }
  return true;
}

// Runs one change with answer: texts out, then up to 4 s for the RESULT.
int Change(int port, const std::string texts[2], const char *device, const char *newIp, bool ipv6) {
  ChangeState &g = G();
  std::lock_guard<std::mutex> hold(g.changeLock);
  if (g.result.load() == kPending) {
    QXR_LOGE("0xff == g_tChgIp.m_s32Res");
    return -2;
  }
  CmdUdp *c = Channel(port);
  if (!c) {
    QXR_LOGE("NULL == ChgIPCmdUdp");
    return -2;
  }
  QXR_LOGI("%s %d cChangeIpCmd=%s", __func__, __LINE__, texts[0].c_str());
  {
    // Device and address must be in place before the texts go out, because the parser compares an
    // answer with them and a quick one can arrive during the send.
    std::lock_guard<std::mutex> l(g.resultLock);
    g.result.store(kPending, std::memory_order_release);
    g.pending = kPending;
    std::snprintf(g.device, sizeof g.device, "%s", device);
    std::snprintf(g.newIp, sizeof g.newIp, "%s", newIp);
  }
  g.busy = 1;
  SendAll(c, texts, 2, ipv6, true, !ipv6);
  // Only a 0 from the parser ends this early. If a device answers with code 3 after 200 ms, the
  // loop still runs its 100 steps and 3 is returned then, unless a success replaces it.
  for (int i = 0; i < kWaitSteps && g.result.load(std::memory_order_acquire) == kPending; ++i) qxr_SleepPeriod(kWaitStepMs);
  g.busy = 0;
  int ret;
  {
    std::lock_guard<std::mutex> l(g.resultLock);
    ret = g.pending == kPending ? -1 : g.pending;
    // Stores something other than 255, which the check at the top of the next change relies on.
    g.result.store(ret);
  }
  QXR_LOGI("%s %d iRet=%d", __func__, __LINE__, ret);
  return ret;
}

// Addresses compared as parsed, so that two spellings of one IPv6 address
// match.
bool SameAddress(const char *a, const char *b) {
  in6_addr x{}, y{};
  in_addr u{}, v{};
  // Texts that are not both IPv4 are compared as IPv6, where ::1 and 0:0:0:0:0:0:0:1 are equal. A
  // text that does not parse matches nothing.
  if (inet_pton(AF_INET, a, &u) == 1 && inet_pton(AF_INET, b, &v) == 1) return u.s_addr == v.s_addr;
  return inet_pton(AF_INET6, a, &x) == 1 && inet_pton(AF_INET6, b, &y) == 1 && std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

int nvs_IsChangingIp(void) { return G().busy.load(); }

int NvsChangeIp(void *req) {
  if (!req) {
    QXR_LOGE("NULL == tChgIp");
    return -3;
  }
  const auto *r = static_cast<const QxrChangeIpReq *>(req);
  std::string texts[2];
  if (!V4Texts(r, texts)) return -1;
  return Change(QXR_CHANGE_PORT, texts, r->t[0], r->t[1], false);
}

int NvsChangeIpv6(void *req) {
  if (!req) return -1;
  const auto *r = static_cast<const QxrChangeIp6Req *>(req);
  const char *const t[] = {r->t0, r->t1, r->t2, r->t3, r->t4, r->t5};
  const size_t sz[] = {40, 64, 64, 64, 40, 40};
  // IsValidIPv6 is taken to return 0 for a good address, so a non-zero value refuses the request.
  if (!Fields(t, sz, 6) || IsValidIPv6(r->t1) != 0) return -1;
  std::string texts[2];
  static const char *const kCmd[] = {"XCHGIPV6", "XMODADVI"};
  for (int k = 0; k < 2; ++k) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "IP\tIP\tNEWM4V00\tCMD\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\t20160113\n\n\n", kCmd[k],
                  r->t0, r->t1, r->prefix, r->t2, r->t3, r->t4, r->t5);
    texts[k] = buf;
  }
  QXR_LOGI("%s %d cChangeIpv6Cmd=%s", __func__, __LINE__, texts[0].c_str());
  return Change(QXR_CHANGE6_PORT, texts, r->t0, r->t1, true);
}

int nvs_ChangeIpNoRep(void *req) {
  if (!req) return -3;
  std::string texts[2];
  if (!V4Texts(static_cast<const QxrChangeIpReq *>(req), texts)) return -1;
  ChangeState &g = G();
  // Waits for a running IP change to finish, which can take its full 4 s.
  std::lock_guard<std::mutex> hold(g.changeLock);
  CmdUdp *c = Channel(QXR_CHANGE_NOREPLY_PORT);
  if (!c) return -2;
  return SendAll(c, texts, 2, false, true, true);
}

int nvs_IpcChangeMac(void *, void *req) {
  if (!req) {
    QXR_LOGE("NULL == tChgMac");
    return -1;
  }
  const auto *r = static_cast<const QxrChangeMacReq *>(req);
  const char *const t[] = {r->t0, r->t1};
  const size_t sz[] = {40, 40};
  if (!Fields(t, sz, 2)) return -1;
  CmdUdp *c = Channel(QXR_CHANGE_MAC_PORT);
  if (!c) {
    QXR_LOGE("NULL == g_CmdUdp");
    return -1;
  }
  char buf[256];
  std::snprintf(buf, sizeof buf, "IP\tIP\tNEWM4V00\tCMD\tXCHGMAC\t%s\t%s\t%d\t%d\t20160113\n\n\n", r->t0, r->t1, r->a,
                r->b);
  std::string text = buf;
  // Its own channel and socket options: no lock against the IP changes.
  SendAll(c, &text, 1, false, false, false);
  // Says that the text was handed on for sending, not that a device took the new address.
  return 0;
}

void cbkUdpChangeIpRecv(const char *payload, int len, const char *from, int, int, int, const char *) {
  // Frames passed on by nvs_RawMsgRecv have no sender and end here.
  if (!payload || len <= 0 || !from || !from[0]) return;
  // Copies up to the first null or 2047 bytes, so the split can cut the text in place and the
  // received buffer stays untouched.
  std::string text(payload, strnlen(payload, static_cast<size_t>(len < kAnswerMax ? len : kAnswerMax)));
  const size_t end = text.find("\n\n\n");
  if (end == std::string::npos) return;
  text.resize(end);
  char *f[kMaxFields];
  const int n = qxr_Split(&text[0], '\t', f, kMaxFields);
  // A valid answer has CMD in field 1, the command in 2, RESULT in 3, the device in 4 and the code
  // in 5. The count is tested first because the fields behind it would not be set.
  if (n < 5 || std::strcmp(f[1], "CMD") != 0 || std::strcmp(f[3], "RESULT") != 0) return;
  bool known = false;
  for (const char *name : kChangeNames) known = known || std::strcmp(f[2], name) == 0;
  if (!known) return;
  ChangeState &g = G();
  QXR_LOGI("%s %d _u16DstPort=%d,g_tChgIp.m_u8Ip=%s,_uIpAddress=%s", __func__, __LINE__, 0, g.newIp, from);
  std::lock_guard<std::mutex> l(g.resultLock);
  // An answer without a code field counts as code 0.
  const int code = n > 5 ? qx_atoi(f[5]) : 0;
  if (std::strcmp(f[4], g.device) != 0) return;
  // Success counts only when it comes from the new address, which shows that the device is
  // reachable there. A 0 from elsewhere is ignored and the wait goes on.
  if (code == 0 && SameAddress(from, g.newIp)) {
    g.pending = 0;
    g.result.store(0, std::memory_order_release);
  } else if (code != 0) {
    // result is left alone, so Change keeps waiting and picks this code up at the end.
    g.pending = code;
  }
}

void qxr_ChangeClose(void) {
  ChangeState &g = G();
  std::lock_guard<std::mutex> l(g.channelLock);
  for (CmdUdp *&c : g.channels) {
    if (!c) continue;
    QXCUDP_Close(c);
    delete c;
    // The emptied entry lets Channel make a new one after the next Init.
    c = nullptr;
  }
}

}  // namespace qxravlon
