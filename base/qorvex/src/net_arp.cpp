// ARP on the recorder's interface: the duplicate-address probe of CheckIp
// and the watch for another host that uses our MAC (CheckMac).
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/if_ether.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "net_internal.h"
#include "qorvex_log.h"
#include "qx_net.h"
#include "qxhost_sys.h"

namespace {

using qxnet::Clock;
using qxnet::Fd;

// ArpPacket's field sizes and the MAC comparisons rest on this length, so OpenArp refuses an
// interface whose hardware address is not 6 bytes long.
constexpr int kMacLen = 6;
constexpr int kIpLen = 4;
constexpr int kBondPorts = 4;  // ports of bond0

// ARP packet for Ethernet and IPv4 as it travels after the link header.
struct __attribute__((packed)) ArpPacket {
  uint16_t hrd, pro;
  uint8_t hln, pln;
  uint16_t op;
  uint8_t sha[kMacLen];
  uint8_t sip[kIpLen];
  uint8_t tha[kMacLen];
  uint8_t tip[kIpLen];
};
static_assert(sizeof(ArpPacket) == 28, "ARP for Ethernet and IPv4");

using Mac = std::array<uint8_t, kMacLen>;

std::mutex g_arpLock;  // one probe at a time
std::atomic<int> g_listening{0};
// Switch set by IfIRecvArp and read by CheckMac. It starts at 0, so CheckMac gives -2 until
// somebody turns it on.
std::atomic<int> g_recvArp{0};

// Counts a watch as listening while it lives.
struct Listening {
  Listening() { ++g_listening; }
  ~Listening() { --g_listening; }
};

std::string MacText(const uint8_t *m) {
  char t[QX_MAC_TEXT_SIZE];
  std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

std::string IpText(const uint8_t *ip) {
  char t[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, ip, t, sizeof t);
  return t;
}

// A packet socket for ARP bound to the interface, with our hardware
// address; the interface must be up and do ARP.
struct ArpSocket {
  Fd fd;
  int ifindex = 0;
  Mac mac{};
};

bool OpenArp(const char *name, ArpSocket *s) {
  if (name == nullptr || std::strlen(name) >= IFNAMSIZ) return false;
  // SOCK_DGRAM leaves the link header to the kernel: reads start at the ARP packet itself, and
  // sends take the destination from sockaddr_ll. That is why ArpPacket has no Ethernet fields.
  s->fd.reset(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (!s->fd.ok()) return false;
  struct ifreq ifr {};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
  if (ioctl(s->fd.get(), SIOCGIFINDEX, &ifr) < 0) return false;
  // Copy the index before the next ioctl: index and flags share one union in ifreq, so
  // SIOCGIFFLAGS overwrites it.
  s->ifindex = ifr.ifr_ifindex;
  if (ioctl(s->fd.get(), SIOCGIFFLAGS, &ifr) < 0) return false;
  const int flags = ifr.ifr_flags;
  if (!(flags & IFF_UP) || (flags & (IFF_LOOPBACK | IFF_NOARP))) return false;
  struct sockaddr_ll me {};
  me.sll_family = AF_PACKET;
  me.sll_protocol = htons(ETH_P_ARP);
  me.sll_ifindex = s->ifindex;
  if (bind(s->fd.get(), reinterpret_cast<sockaddr *>(&me), sizeof me) < 0) return false;
  // Once the socket is bound, getsockname also reports the interface's hardware address, which
  // saves a separate query for the MAC.
  socklen_t len = sizeof me;
  if (getsockname(s->fd.get(), reinterpret_cast<sockaddr *>(&me), &len) < 0 || me.sll_halen != kMacLen)
    return false;
  std::memcpy(s->mac.data(), me.sll_addr, kMacLen);
  return true;
}

// Broadcasts one request for `target` in duplicate-address form.
bool SendProbe(const ArpSocket &s, const in_addr &target) {
  // Zeroing leaves the sender IP and target MAC empty. With no sender IP the request claims no
  // address, so neighbours do not enter our MAC for the address under test.
  ArpPacket p{};
  p.hrd = htons(ARPHRD_ETHER);
  p.pro = htons(ETH_P_IP);
  p.hln = kMacLen;
  p.pln = kIpLen;
  p.op = htons(ARPOP_REQUEST);
  std::memcpy(p.sha, s.mac.data(), kMacLen);
  std::memcpy(p.tip, &target, kIpLen);
  struct sockaddr_ll to {};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = s.ifindex;
  to.sll_halen = kMacLen;
  std::memset(to.sll_addr, 0xFF, kMacLen);
  return sendto(s.fd.get(), &p, sizeof p, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
         static_cast<ssize_t>(sizeof p);
}

// The next ARP request or reply for Ethernet and IPv4 before the deadline.
bool NextArp(const ArpSocket &s, Clock::time_point deadline, ArpPacket *p) {
  for (;;) {
    // The remaining time is worked out afresh on each pass, so interrupts and unrelated ARP
    // traffic cannot stretch the wait past the deadline.
    const int wait = qxnet::MillisLeft(deadline);
    if (wait <= 0) return false;
    struct pollfd pfd {s.fd.get(), POLLIN, 0};
    int r = poll(&pfd, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    struct sockaddr_ll from {};
    socklen_t fromLen = sizeof from;
    // Short Ethernet frames are padded, so a read may offer more than 28 bytes; the datagram
    // socket drops what does not fit in the packet.
    ssize_t n = recvfrom(s.fd.get(), p, sizeof *p, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n < static_cast<ssize_t>(sizeof *p) || from.sll_pkttype == PACKET_OUTGOING) continue;
    if (p->hrd != htons(ARPHRD_ETHER) || p->pro != htons(ETH_P_IP) || p->hln != kMacLen ||
        p->pln != kIpLen)
      continue;
    if (p->op != htons(ARPOP_REQUEST) && p->op != htons(ARPOP_REPLY)) continue;
    return true;
  }
}

// Dotted text is taken directly; anything else goes through a blocking getaddrinfo, of which the
// first result counts. The AF_INET hint is what makes the cast to sockaddr_in valid. CheckIp calls
// this before it sets its deadline, so lookup time is not part of its timeout.
bool ResolveIpv4(const char *text, in_addr *out) {
  if (inet_pton(AF_INET, text, out) == 1) return true;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// The recorder's own MACs from the host (stored with octets reversed).
std::vector<Mac> OwnMacs(int *cards) {
  std::vector<Mac> macs;
  const TMediaDevice *media = Cfg_gMediaDevice(0);
  const TNetConfig *net = Cfg_gNetConfig(0);
  *cards = media ? media->m_iNetCardNum : 0;
  if (net == nullptr) return macs;
  for (int i = 0; i < *cards && i < QXHOST_NET_CARDS; ++i) {
    Mac m;
    // Reverses the octets: stored byte 5 becomes m[0] and stored byte 0 becomes m[5], the order in
    // which they appear in a packet.
    for (int b = 0; b < kMacLen; ++b) m[b] = net->m_ucMac[i][kMacLen - 1 - b];
    macs.push_back(m);
  }
  return macs;
}

}  // namespace

namespace qxnet {

// Indexes 0 to 3 are the ports of bond0 and 4 upwards belong to bond1, each only if that bond is
// configured. With the first bond alone, 2 gives bond0 and 5 gives eth5. Without a configuration
// it is plain ethN.
std::string ArpInterfaceName(int n) {
  const TNetConfig *c = Cfg_gNetConfig(0);
  const bool bonding = c && c->m_iBonding, second = c && c->m_iSecondBond;
  char name[IFNAMSIZ];
  if (bonding && n < kBondPorts) return "bond0";
  if (n >= kBondPorts && second) return "bond1";
  std::snprintf(name, sizeof name, "eth%d", n);
  return name;
}

// Same mapping as ArpInterfaceName but counted from 1, hence `<=` here and `n - 1` below: with
// bonding on, 4 is still bond0, and without it 4 means eth3.
std::string DelayInterfaceName(int n) {
  const TNetConfig *c = Cfg_gNetConfig(0);
  const bool bonding = c && c->m_iBonding, second = c && c->m_iSecondBond;
  char name[IFNAMSIZ];
  if (bonding && n <= kBondPorts) return "bond0";
  if (second && n > kBondPorts) return "bond1";
  std::snprintf(name, sizeof name, "eth%d", n - 1);
  return name;
}

int MillisLeft(Clock::time_point deadline) {
  // The cast drops fractions of a millisecond, so the last partial millisecond already counts as
  // expired and NextArp stops there.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace qxnet

int qxnet_arp_listening(void) { return g_listening.load(); }

// Returns -1 if the probe could not be made, 0 if nobody answered, 1 for one counted reply and 2
// for more. A replyLimit below 1 sets no limit, so the call listens until the deadline. When
// given, macTexts needs QX_ARP_MACS rows; rows without a reply are left untouched.
int CheckIp(int interfaceIndex, const char *ip, char (*macTexts)[QX_MAC_TEXT_SIZE], int timeoutSeconds,
            int replyLimit) {
  if (interfaceIndex < 0 || ip == nullptr) return -1;
  // Held until return, so a second CheckIp waits for the whole listening time of the first.
  // CheckMac does not take this lock.
  std::lock_guard<std::mutex> g(g_arpLock);
  int cards = 0;
  const std::vector<Mac> own = OwnMacs(&cards);
  const int timeout = timeoutSeconds > 1 ? timeoutSeconds : 1;
  ArpSocket s;
  in_addr target{};
  if (!OpenArp(qxnet::ArpInterfaceName(interfaceIndex).c_str(), &s) || !ResolveIpv4(ip, &target)) return -1;
  if (!SendProbe(s, target)) return -1;
  const int sent = 1;
  // Counted only after the request has gone out. A reply arriving in between is not lost, because
  // the bound socket queues it.
  Listening listening;

  std::string kept[QX_ARP_MACS];
  int received = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  ArpPacket p;
  while ((replyLimit < 1 || received < replyLimit) && NextArp(s, deadline, &p)) {
    // Only a packet whose sender claims the probed address counts, and never one that carries the
    // MAC of the interface we sent from.
    if (std::memcmp(p.sip, &target, kIpLen) != 0 || std::memcmp(p.sha, s.mac.data(), kMacLen) == 0)
      continue;
    bool isOwn = false;
    for (const Mac &m : own) isOwn = isOwn || std::memcmp(m.data(), p.sha, kMacLen) == 0;
    // With two or more cards on the recorder, another of its own ports may answer for the address;
    // that is no foreign host, so it is dropped.
    if (cards >= 2 && isOwn) continue;
    if (received < QX_ARP_MACS) {
      const std::string text = MacText(p.sha);
      bool repeat = false;
      // A host that answers twice counts once. Senders A, A, B give received 1, a skip, then 2,
      // and the result is 2. The comparison needs the texts kept for macTexts; without that array
      // nothing is stored to compare with.
      for (int i = 0; i < received && macTexts != nullptr; ++i) repeat = repeat || kept[i] == text;
      if (repeat) {
        QORVEX_LOG(QX_LOG_INFO, "%s,%d,same same same!!!", __func__, __LINE__);
        continue;
      }
      if (macTexts != nullptr) {
        kept[received] = text;
        std::snprintf(macTexts[received], QX_MAC_TEXT_SIZE, "%s", text.c_str());
      }
    }
    // Replies beyond QX_ARP_MACS are still counted, though their MACs are neither stored nor
    // compared.
    ++received;
    QORVEX_LOG(QX_LOG_INFO, "%s,%d,received=%d +1", __func__, __LINE__, received);
  }
  if (received < sent) return 0;
  return received == sent ? 1 : 2;
}

void IfIRecvArp(int flag) { g_recvArp.store(flag != 0); }

// Returns 1 with the other host's address in peerIpOut, 0 if no clash showed up in time, -1 on bad
// input or a failed setup, and -2 while IfIRecvArp has reception off. peerIpOut must hold
// QX_IPV4_TEXT_SIZE bytes and is not written on -1 or -2.
int CheckMac(const char *ipText, const char *interfaceName, char *peerIpOut, int timeoutSeconds) {
  if (ipText == nullptr || interfaceName == nullptr || peerIpOut == nullptr) return -1;
  in_addr target{};
  if (inet_pton(AF_INET, ipText, &target) != 1) return -1;
  // One byte more than a MAC, because GetNetInterFaceMac puts a terminator behind the six octets.
  unsigned char ownMac[kMacLen + 1];
  if (GetNetInterFaceMac(ownMac, interfaceName) != 0) return -1;
  char ownIpText[QX_IPV4_TEXT_SIZE] = "";
  in_addr ownIp{};
  // An interface without an IPv4 address is no error: ownIp then stays zero, and the loop drops
  // zero senders anyway.
  if (get_local_address(ownIpText, nullptr, interfaceName) == 0) inet_pton(AF_INET, ownIpText, &ownIp);

  ArpSocket s;
  if (!OpenArp(interfaceName, &s) || !SendProbe(s, target)) return -1;
  if (!g_recvArp.load()) return -2;
  Listening listening;

  peerIpOut[0] = '\0';
  int count = 0;
  const int timeout = timeoutSeconds > 1 ? timeoutSeconds : 1;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  ArpPacket p;
  while (count == 0 && NextArp(s, deadline, &p)) {
    uint32_t sender;
    std::memcpy(&sender, p.sip, kIpLen);
    // A clash is our MAC in use with a foreign IP. Packets from other MACs, probes without a
    // sender IP and our own address are passed over.
    if (std::memcmp(p.sha, ownMac, kMacLen) != 0 || sender == 0 || sender == ownIp.s_addr) continue;
    count = 1;
    const std::string src = IpText(p.sip), dst = IpText(p.tip);
    QORVEX_LOG(QX_LOG_INFO, "check mac: _csrcIp== %s  _cdstIp == %s ", src.c_str(), dst.c_str());
    for (int i = 0; i < kMacLen; ++i) QORVEX_LOG(QX_LOG_INFO, "mac check:%c", p.sha[i]);
    std::snprintf(peerIpOut, QX_IPV4_TEXT_SIZE, "%s", dst.c_str());
    // A packet about the address we asked for is our own question answered,
    // not a clash; otherwise the sender is the other host.
    if (peerIpOut[0] == '\0' || std::strcmp(peerIpOut, ipText) == 0) {
      // Clearing the count keeps the loop listening for a real clash until the deadline.
      count = 0;
      peerIpOut[0] = '\0';
    } else if (src != "0.0.0.0") {
      std::snprintf(peerIpOut, QX_IPV4_TEXT_SIZE, "%s", src.c_str());
    }
  }
  if (count) QORVEX_LOG(QX_LOG_INFO, "mac check dev:%s", interfaceName);
  return count ? 1 : 0;
}
