// Datagram sockets of the RTP and RTCP tracks, IPv4 and IPv6.
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "relaycast_internal.h"

// Wraps a non-blocking datagram socket in a small handle. udpskt_open1 binds the local address and
// udpskt_connect1 sets the peer, which has to happen before udpskt_writev because that call names
// no destination. The family recorded at opening decides how a peer address is converted. The
// handle owns the descriptor until udpskt_close.
struct udpskt {
  int fd;
  int family;
};

namespace {

// The length must cover the structure of the family, since callers cast the pointer to it and read
// it whole.
bool AddrOk(const sockaddr *addr, socklen_t len) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET) return len >= sizeof(sockaddr_in);
  if (addr->sa_family == AF_INET6) return len >= sizeof(sockaddr_in6);
  return false;
}

}  // namespace

extern "C" {

udpskt *udpskt_open1(const struct sockaddr *addr, socklen_t len, int flags, int rcvbuf) {
  if (!AddrOk(addr, len) || flags != 0) return nullptr;
  int family = addr->sa_family;
  int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (family == AF_INET6) {
    // The wildcard serves IPv4 servers too (mapped addresses).
    const sockaddr_in6 *a6 = reinterpret_cast<const sockaddr_in6 *>(addr);
    // Only the wildcard address takes IPv4 traffic as well; a specific IPv6 address stays IPv6
    // only. The option has to be set before bind.
    int v6only = IN6_IS_ADDR_UNSPECIFIED(&a6->sin6_addr) ? 0 : 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
  }
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  // The caller's len may be larger, for instance that of a sockaddr_storage, so bind gets the
  // exact size for the family.
  socklen_t bindLen = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (bind(fd, addr, bindLen) != 0) {
    // Logged before close, which could change errno.
    RC_LOG(RTSP_LOG_WARN, "udp bind failed: %s\n", strerror(errno));
    close(fd);
    return nullptr;
  }
  udpskt *s = new (std::nothrow) udpskt{fd, family};
  // The descriptor has no owner if the allocation failed, so it would leak without this close.
  if (!s) close(fd);
  return s;
}

// Returns 1 on success and 0 on failure. `port` is in host byte order and replaces any port inside
// `addr`.
int udpskt_connect1(udpskt *s, const struct sockaddr *addr, socklen_t len, int port) {
  if (!s || !AddrOk(addr, len) || port < 1 || port > 65535) return 0;
  sockaddr_storage to{};
  socklen_t toLen = 0;
  if (s->family == AF_INET6) {
    sockaddr_in6 *a6 = reinterpret_cast<sockaddr_in6 *>(&to);
    if (addr->sa_family == AF_INET6) {
      *a6 = *reinterpret_cast<const sockaddr_in6 *>(addr);
    } else {
      // IPv4 server on a dual-stack socket: ::ffff:a.b.c.d
      a6->sin6_family = AF_INET6;
      // The ten bytes before these are already zero from the initialisation of `to`, which
      // completes the mapped prefix.
      a6->sin6_addr.s6_addr[10] = 0xff;
      a6->sin6_addr.s6_addr[11] = 0xff;
      memcpy(&a6->sin6_addr.s6_addr[12], &reinterpret_cast<const sockaddr_in *>(addr)->sin_addr, 4);
    }
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    toLen = sizeof(sockaddr_in6);
  } else {
    sockaddr_in *a4 = reinterpret_cast<sockaddr_in *>(&to);
    if (addr->sa_family == AF_INET) {
      *a4 = *reinterpret_cast<const sockaddr_in *>(addr);
    } else {
      const sockaddr_in6 *a6 = reinterpret_cast<const sockaddr_in6 *>(addr);
      // An IPv4 socket can reach an IPv6 address only if that is a mapped one; its last four bytes
      // are then the IPv4 address.
      if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) return 0;
      a4->sin_family = AF_INET;
      memcpy(&a4->sin_addr, &a6->sin6_addr.s6_addr[12], 4);
    }
    a4->sin_port = htons(static_cast<uint16_t>(port));
    toLen = sizeof(sockaddr_in);
  }
  // On a datagram socket this sends nothing. It sets the default destination and makes the kernel
  // drop datagrams from other senders.
  return connect(s->fd, reinterpret_cast<sockaddr *>(&to), toLen) == 0 ? 1 : 0;
}

int udpskt_writev(udpskt *s, const struct iovec *iov, int count) {
  if (!s || !iov || count <= 0 || count > IOV_MAX) return -1;
  msghdr msg{};
  // msghdr wants a non-const pointer, but sendmsg does not write to the array. All pieces leave as
  // one datagram.
  msg.msg_iov = const_cast<iovec *>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  ssize_t n;
  do {
    n = sendmsg(s->fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A full send buffer also ends here as -1, because the socket does not block.
  return n < 0 ? -1 : static_cast<int>(n);
}

int udpskt_recv(udpskt *s, void *buf, int len, int timeout_ms) {
  if (!s || !buf || len < 0) return -1;
  // With a timeout of 0 or less there is no wait; only a datagram already queued is returned.
  if (timeout_ms > 0) {
    pollfd p{s->fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
  }
  ssize_t n;
  do {
    n = recv(s->fd, buf, static_cast<size_t>(len), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // 0 is an empty datagram and not an end of stream. A datagram longer than len is cut and its
  // rest is lost.
  return n < 0 ? -1 : static_cast<int>(n);
}

// Null is accepted. The handle is freed here and must not be used afterwards.
void udpskt_close(udpskt *s) {
  if (!s) return;
  close(s->fd);
  delete s;
}

}  // extern "C"
