// ICMP echo delay check bound to an interface, and the Internet checksum.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net_internal.h"
#include "qorvex_log.h"
#include "qx_net.h"

namespace {

using qxnet::Clock;
using qxnet::Fd;

// The whole ICMP message, its 8-byte header included, which leaves 56 zero bytes of payload.
constexpr int kEchoSize = 64;
constexpr int kRecvBuffer = 65536;
constexpr int kIcmpHeader = 8;
constexpr int kPacketRead = 2048;  // an echo reply with any IP options fits
// Waits for one round's reply: the n-th wait of a round lasts n seconds;
// packets that are not the reply may cost at most this many waits.
constexpr int kWaitsPerRound = 4;

// Waits up to `seconds` for a packet on fd: 1 ready, 0 timed out, -1 error.
int WaitReadable(int fd, int seconds) {
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Set up again on every pass because select may change both the set and the time. An
    // interrupted wait therefore starts over at its full length.
    struct timeval tv {seconds, 0};
    int r = select(fd + 1, &set, nullptr, nullptr, &tv);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

// One's complement sum of 16-bit words, inverted. Words 0xFFFF and 0x0002 add up to 0x10001, fold
// to 0x0002 and give 0xFFFD. The words are taken in memory order, so the result is stored in the
// packet without a byte swap.
unsigned short cal_chksum(const void *data, int length) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  unsigned long sum = 0;
  for (; length > 1; length -= 2, p += 2) {
    uint16_t w;
    // memcpy allows `data` to start at any address, aligned or not.
    std::memcpy(&w, p, 2);
    sum += w;
  }
  if (length == 1) {
    uint16_t w = 0;
    std::memcpy(&w, p, 1);  // the odd byte at the lower address of a word
    sum += w;
  }
  while (sum >> 16) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<unsigned short>(~sum);
}

// Returns 0 once every round has its reply and -1 at the first failure, leaving the totals of
// earlier rounds in place. Both totals are added to, not set, so the caller must initialise them;
// either pointer may be null. A count of 0 sends nothing and returns 0.
int CheckNetDelay(int interfaceIndex, const char *ip, int *totalMsOut, int *repliesOut, int count,
                  int timeoutSeconds) {
  QORVEX_LOG(QX_LOG_INFO, "CheckNetDelay _cIp=%s", ip ? ip : "(null)");
  in_addr target{};
  if (ip == nullptr || inet_pton(AF_INET, ip, &target) != 1) return -1;
  const std::string name = qxnet::DelayInterfaceName(interfaceIndex);
  Fd fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd.ok()) return -1;
  // Limits sending only; the waits for replies have their own lengths. Zero, also used for
  // negative values, means that a send has no time limit.
  struct timeval sendTimeout {timeoutSeconds > 0 ? timeoutSeconds : 0, 0};
  int rcvbuf = kRecvBuffer;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) < 0 ||
      setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) < 0 ||
      setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) < 0)
    return -1;

  unsigned char request[kEchoSize] = {};
  struct icmp *echo = reinterpret_cast<struct icmp *>(request);
  echo->icmp_type = ICMP_ECHO;
  echo->icmp_code = 0;
  // A raw ICMP socket also receives replies meant for other processes, and this id tells ours
  // apart. It is written and compared in the same byte order, so it needs no conversion.
  const uint16_t id = static_cast<uint16_t>(getpid() & 0xFFFF);
  echo->icmp_id = id;
  echo->icmp_seq = 0;
  // Must come after the other fields and while the checksum field is still zero. The finished
  // packet is then sent unchanged in every round.
  echo->icmp_cksum = cal_chksum(request, sizeof request);
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_addr = target;
  // Taken once for all rounds: each reply adds the time since this point, so replies at 10 ms and
  // 25 ms add 35 to the total.
  const auto start = Clock::now();

  for (int round = 0; round < count; ++round) {
    if (sendto(fd.get(), request, sizeof request, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
      QORVEX_LOG(QX_LOG_ERROR, "%s send data error %d", __func__, errno);
      return -1;
    }
    bool answered = false;
    // Stray packets make the loop wait again, for 1, 2, 3 and then 4 seconds, so a round lasts
    // about 10 seconds at most. A wait that sees no packet at all ends the whole check.
    for (int waits = 1; !answered; ++waits) {
      if (waits > kWaitsPerRound) {
        QORVEX_LOG(QX_LOG_ERROR, "too many icmp packet %d ", waits);
        return -1;
      }
      int r = WaitReadable(fd.get(), waits);
      if (r <= 0) {
        QORVEX_LOG(QX_LOG_ERROR, "%s select error %d", __func__, r < 0 ? errno : 0);
        return -1;
      }
      unsigned char packet[kPacketRead];
      struct sockaddr_in from {};
      socklen_t fromLen = sizeof from;
      ssize_t n = recvfrom(fd.get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
      if (n < 0) {
        QORVEX_LOG(QX_LOG_ERROR, "%s recv data error %d", __func__, errno);
        return -1;
      }
      char fromText[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
      if (from.sin_addr.s_addr != target.s_addr) {
        QORVEX_LOG(QX_LOG_INFO, "%s receive %s data", __func__, fromText);
        continue;
      }
      // The raw socket hands over the IP header too.
      if (n < static_cast<ssize_t>(sizeof(struct ip))) continue;
      const struct ip *iph = reinterpret_cast<const struct ip *>(packet);
      // ip_hl counts 32-bit words: 5 means 20 bytes, and IP options make it larger. The ICMP
      // header is read only if 8 bytes remain after that, so a packet without options needs at
      // least 28.
      const ssize_t headerLen = static_cast<ssize_t>(iph->ip_hl) * 4;
      if (headerLen < static_cast<ssize_t>(sizeof(struct ip)) || n - headerLen < kIcmpHeader) {
        QORVEX_LOG(QX_LOG_INFO, "%s icmp packet size err", __func__);
        continue;
      }
      const struct icmp *reply = reinterpret_cast<const struct icmp *>(packet + headerLen);
      QORVEX_LOG(QX_LOG_INFO, "ip:%s,icmp->icmp_type:%d,icmp->icmp_id:%d", fromText, reply->icmp_type,
                 reply->icmp_id);
      if (reply->icmp_type != ICMP_ECHOREPLY || reply->icmp_id != id) continue;
      answered = true;
      if (repliesOut) ++*repliesOut;
      if (totalMsOut)
        *totalMsOut += static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
  }
  return 0;
}
