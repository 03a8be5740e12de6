// The interface as the kernel sees it: default gateway by netlink, link
// state, IPv4 address, netmask and MAC; the IPv6 address in use from the
// host's list.
#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net_internal.h"
#include "qorvex_log.h"
#include "qx_net.h"
#include "qxhost_sys.h"

namespace {

using qxnet::Fd;

constexpr int kNetlinkBuffer = 16384;
// Limit for each wait on the socket, not for the whole dump.
constexpr int kNetlinkWaitMs = 2000;
constexpr int kMainTable = RT_TABLE_MAIN;  // 254
constexpr int kMaxEth = 8;
constexpr int kMiiStatusReg = 1;
constexpr int kMiiBits = 0x16;
constexpr int kMiiLinkUp = 0x04;
constexpr int kPrivateLinkCmd = 10;
constexpr int kIpv6ListMax = 16;

bool InterfaceRequest(const char *name, struct ifreq *ifr) {
  // A name that does not fit is refused, since a shortened one could match a different interface.
  if (name == nullptr || std::strlen(name) >= IFNAMSIZ) return false;
  std::memset(ifr, 0, sizeof *ifr);
  std::snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", name);
  return true;
}

// The IPv4 address of an interface query (SIOCGIFADDR, SIOCGIFNETMASK).
bool QueryAddress(int fd, const char *name, unsigned long request, char *out) {
  struct ifreq ifr;
  if (!InterfaceRequest(name, &ifr) || ioctl(fd, request, &ifr) < 0) return false;
  // Address and netmask share one union in ifreq, so reading ifr_addr serves both requests.
  const auto *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
  return inet_ntop(AF_INET, &sin->sin_addr, out, QX_IPV4_TEXT_SIZE) != nullptr;
}

// The whole netlink message at `off` of the `len` bytes received, or null.
const struct nlmsghdr *NetlinkAt(const char *buf, size_t len, size_t off) {
  // The caller steps by aligned lengths and may land past the end: a last message of 45 bytes
  // moves on by 48. Testing `off > len` first keeps the unsigned subtraction from wrapping around.
  if (off > len || len - off < sizeof(struct nlmsghdr)) return nullptr;
  const auto *h = reinterpret_cast<const struct nlmsghdr *>(buf + off);
  // The lower limit also keeps the caller's loop moving, as a length of 0 would leave it on the
  // same message for ever.
  if (h->nlmsg_len < sizeof(struct nlmsghdr) || h->nlmsg_len > len - off) return nullptr;
  return h;
}

// One route of the dump: a default IPv4 route of the main table through
// interface `index` gives its gateway.
bool DefaultGateway(const struct nlmsghdr *h, int index, in_addr *gateway) {
  const auto *rt = static_cast<const struct rtmsg *>(NLMSG_DATA(h));
  if (rt->rtm_family != AF_INET || rt->rtm_table != kMainTable || rt->rtm_dst_len != 0) return false;
  int len = static_cast<int>(RTM_PAYLOAD(h));
  // A default route usually carries no RTA_DST at all, so its absence counts as a match; one that
  // is present must be zero.
  bool hasGw = false, onIf = false, defaultDst = true;
  for (const struct rtattr *a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    switch (a->rta_type) {
      case RTA_OIF:
        if (RTA_PAYLOAD(a) >= sizeof(int)) {
          int oif;
          std::memcpy(&oif, RTA_DATA(a), sizeof oif);
          onIf = oif == index;
        }
        break;
      case RTA_GATEWAY:
        if (RTA_PAYLOAD(a) >= sizeof *gateway) {
          // Written as soon as the attribute is met, even if the route is rejected later, so the
          // value means something only when the function returns true.
          std::memcpy(gateway, RTA_DATA(a), sizeof *gateway);
          hasGw = true;
        }
        break;
      case RTA_DST:
        if (RTA_PAYLOAD(a) >= sizeof(in_addr)) {
          in_addr dst;
          std::memcpy(&dst, RTA_DATA(a), sizeof dst);
          defaultDst = dst.s_addr == 0;
        }
        break;
      default:
        break;
    }
  }
  // All three are judged after the loop because the attributes may come in any order.
  return hasGw && onIf && defaultDst;
}

}  // namespace

// Returns 0 when the route dump was read to its end, whether or not a gateway was found. Without
// one gatewayOut stays as it was, so a caller has to preset it to tell the cases apart. The buffer
// needs QX_IPV4_TEXT_SIZE bytes.
int get_gateway(char *gatewayOut, const char *interfaceName) {
  if (gatewayOut == nullptr || interfaceName == nullptr) return -1;
  const unsigned index = if_nametoindex(interfaceName);
  Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.ok()) return -1;
  struct {
    struct nlmsghdr h;
    struct rtmsg r;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
  req.h.nlmsg_type = RTM_GETROUTE;
  // NLM_F_DUMP asks for the whole routing table, which may arrive in several reads; the choice of
  // the route is made here, in DefaultGateway.
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 0;
  req.h.nlmsg_pid = static_cast<uint32_t>(getpid());
  req.r.rtm_family = AF_INET;
  if (send(fd.get(), &req, req.h.nlmsg_len, 0) < 0) return -1;

  std::vector<char> buf(kNetlinkBuffer);
  in_addr gateway{};
  bool found = false, finished = false;
  while (!finished) {
    struct pollfd pfd {fd.get(), POLLIN, 0};
    int r = poll(&pfd, 1, kNetlinkWaitMs);
    if (r < 0 && errno == EINTR) continue;
    ssize_t n = r > 0 ? recv(fd.get(), buf.data(), buf.size(), 0) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      QORVEX_LOG(QX_LOG_ERROR, "SOCK READ: %s", r == 0 ? "timed out" : std::strerror(errno));
      return -1;
    }
    const size_t len = static_cast<size_t>(n);
    for (size_t off = 0; const struct nlmsghdr *h = NetlinkAt(buf.data(), len, off);
         off += NLMSG_ALIGN(h->nlmsg_len)) {
      // Stop at the end mark: another message in the same buffer would otherwise set `finished`
      // again from its own flags.
      if (finished) break;
      if (h->nlmsg_seq != req.h.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        QORVEX_LOG(QX_LOG_ERROR, "%s", "Error in recieved packet");
        return -1;
      }
      // The first match wins. Index 0 means the interface name is unknown, so no route is compared
      // with it.
      if (h->nlmsg_type == RTM_NEWROUTE && !found && index != 0)
        found = DefaultGateway(h, static_cast<int>(index), &gateway);
      // A dump ends with NLMSG_DONE; a message without the multi flag is a complete answer by
      // itself.
      finished = h->nlmsg_type == NLMSG_DONE || !(h->nlmsg_flags & NLM_F_MULTI);
    }
  }
  if (found) inet_ntop(AF_INET, &gateway, gatewayOut, QX_IPV4_TEXT_SIZE);
  return 0;
}

// Returns 0 for link up, 1 for link down, 2 if neither query was answered, -1 for a number outside
// 0 to 8 and -2 without a socket.
int DetectEth0(int n) {
  if (n < 0 || n > kMaxEth) return -1;
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return -2;
  char name[IFNAMSIZ];
  std::snprintf(name, sizeof name, "eth%d", n);
  struct ifreq ifr;
  InterfaceRequest(name, &ifr);
  struct ethtool_value link {};
  link.cmd = ETHTOOL_GLINK;
  ifr.ifr_data = reinterpret_cast<char *>(&link);
  if (ioctl(fd.get(), SIOCETHTOOL, &ifr) == 0) return link.data ? 0 : 1;

  // No answer from ethtool: ask the PHY's status register.
  InterfaceRequest(name, &ifr);
  // The MII data lies inside ifr itself. SIOCGMIIPHY fills in the PHY's id, which SIOCGMIIREG then
  // uses, so ifr must not be cleared between the two calls.
  auto *mii = reinterpret_cast<struct mii_ioctl_data *>(&ifr.ifr_data);
  if (ioctl(fd.get(), SIOCGMIIPHY, &ifr) < 0) {
    std::fprintf(stderr, "SIOCGMIIPHY on %s failed: %s\n", name, std::strerror(errno));
    return 2;
  }
  mii->reg_num = kMiiStatusReg;
  if (ioctl(fd.get(), SIOCGMIIREG, &ifr) < 0) {
    std::fprintf(stderr, "SIOCGMIIREG on %s failed: %s\n", name, std::strerror(errno));
    return 2;
  }
  // Of the three bits in the mask only 0x04 may be set: a masked value of 0x04 means up, while
  // 0x14 or 0x06 counts as down.
  return (mii->val_out & kMiiBits) == kMiiLinkUp ? 0 : 1;
}

// Passes on the result of a driver-specific ioctl, whose meaning depends on the driver of eth0; -1
// also stands for a failed socket.
int DetectEth0Ex(void) {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return -1;
  struct ifreq ifr;
  InterfaceRequest("eth0", &ifr);
  int command[2] = {kPrivateLinkCmd, 0};
  ifr.ifr_data = reinterpret_cast<char *>(command);
  return ioctl(fd.get(), SIOCDEVPRIVATE, &ifr);
}

// Either output may be null to skip it, as CheckMac does with the mask. The address is written
// first, so a failed mask query returns -1 with ipOut already filled.
int get_local_address(char *ipOut, char *maskOut, const char *interfaceName) {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return -1;
  if (ipOut != nullptr && !QueryAddress(fd.get(), interfaceName, SIOCGIFADDR, ipOut)) return -1;
  if (maskOut != nullptr && !QueryAddress(fd.get(), interfaceName, SIOCGIFNETMASK, maskOut)) return -1;
  return 0;
}

// macOut needs 7 bytes: six octets in transmission order and a terminator. Since an octet may
// itself be zero, compare it by length and not as a string.
int GetNetInterFaceMac(unsigned char *macOut, const char *interfaceName) {
  if (macOut == nullptr) return -1;
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  struct ifreq ifr;
  if (!fd.ok() || !InterfaceRequest(interfaceName, &ifr) || ioctl(fd.get(), SIOCGIFHWADDR, &ifr) < 0) return -1;
  std::memcpy(macOut, ifr.ifr_hwaddr.sa_data, 6);
  macOut[6] = '\0';
  return 0;
}

int NetDevice_GetIpv6AddressUsed(char *addrOut, int *prefixOut, const char *interfaceName) {
  if (addrOut == nullptr || interfaceName == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d PARA is NULL.", __func__, __LINE__);
    return -1;
  }
  TIpv6Address list[kIpv6ListMax];
  const int n = NetDevice_GetIpv6AddressList(interfaceName, list, kIpv6ListMax);
  QORVEX_LOG(QX_LOG_INFO, "%s %d CurIpv6AddrCnt:%d", __func__, __LINE__, n);
  const int method = NetGetCurIpv6Method(interfaceName);
  const TIpv6Address *best = nullptr;
  // A negative count from the list call skips the loop and ends in -1; a count above the array
  // size is cut to it.
  for (int i = 0; i < n && i < kIpv6ListMax; ++i) {
    if (list[i].m_iMethod != method) continue;
    // Terminate the text before strcmp reads it; `best` points to an entry that has already been
    // through this step.
    list[i].m_cAddr[sizeof list[i].m_cAddr - 1] = '\0';
    // Picks the lowest text, not the lowest number: an address ending in ::10 comes before the
    // same one ending in ::2. The choice thus does not depend on the order of the list.
    if (best == nullptr || std::strcmp(list[i].m_cAddr, best->m_cAddr) < 0) best = &list[i];
  }
  if (best == nullptr) return -1;
  std::snprintf(addrOut, QX_IP_TEXT_SIZE, "%s", best->m_cAddr);
  if (prefixOut) *prefixOut = best->m_iPrefix;
  return 0;
}
