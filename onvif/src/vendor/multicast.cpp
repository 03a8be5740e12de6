// One-shot multicast/broadcast exchanges on a private libevent loop.
#define ONVIF_SRC "vendor/multicast"
#include "vendor/multicast.h"

#include <arpa/inet.h>
#include <errno.h>
#include <event2/event.h>
#include <event2/util.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "util/onvif_helpers.h"

namespace onvif {

namespace {

// Sends a request from one socket per local interface address and hands the datagrams that arrive
// to the caller's callback until the time is up. MulticastInteraction serves one target, and
// MulticastInteraction2 serves a series of them within one loop run. Both block and run the loop
// on the calling thread, so reply callbacks run there too, before the call returns. An Exchange
// carries the state of one call; concurrent calls share the socket pair, through which
// MulticastShutdown wakes the loops, and the length of a second.
std::mutex g_pairLock;
// Read end and write end of the wake-up pair. It is made on first use and then kept, with -1
// meaning not made yet.
int g_pair[2] = {-1, -1};
std::atomic<int> g_secondMs{1000};

struct SockNode {
  struct event *ev;
  int fd;
};

// Per-read buffers, made once per exchange.
struct ReadBuffers {
  char data[MULTICAST_BUF_SIZE];
  char control[1024];
};

// State of one call, reached by the callbacks through their `arg`. It does not free `base` itself:
// the call that made it does so, after the events on it are freed.
struct Exchange {
  MulticastRequest *req = nullptr;
  // Kept on the heap because the buffers exceed 64 KB. The nothrow form yields null on failure,
  // which the callers test before they use it.
  std::unique_ptr<ReadBuffers> bufs{new (std::nothrow) ReadBuffers};
  struct event_base *base = nullptr;
  sockaddr_storage target{};
  socklen_t targetLen = 0;
  const char *buf = nullptr;  // request bytes when req->buf is null
  int len = 0;
  std::vector<SockNode> sockets;
  char ifname[IF_NAMESIZE + 1] = "";  // interface of the last datagram read
};

int EnsurePair() {
  std::lock_guard<std::mutex> lock(g_pairLock);
  if (g_pair[0] >= 0) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " socketpair failed <%s>\n", strerror(errno));
    return -1;
  }
  g_pair[0] = sv[0];
  g_pair[1] = sv[1];
  return 0;
}

// Removes wake-up bytes left from an earlier shutdown, which would otherwise end the new exchange
// as soon as its loop started. The pair is non-blocking, so the read fails once it is empty and
// the loop stops.
void DrainPair() {
  char c;
  for (;;) {
    ssize_t n = read(g_pair[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
  }
}

// Leaves the byte unread on purpose of the wake-up: the descriptor stays readable, so loops of
// other threads waiting on the same pair see it as well.
void ShutdownCb(evutil_socket_t, short, void *arg) {
  ONVIF_LOG(ONVIF_LOG_INFO, " event_base_loopexit\n");
  event_base_loopexit(static_cast<struct event_base *>(arg), nullptr);
}

// Serves both the socket bound to the target and the sending sockets. It reads until recvmsg
// fails, which on these non-blocking sockets is how an empty queue shows. A datagram of length 0
// is still delivered.
void ReadEventCb(evutil_socket_t fd, short, void *arg) {
  auto *ex = static_cast<Exchange *>(arg);
  ReadBuffers *b = ex->bufs.get();
  for (;;) {
    sockaddr_storage from{};
    iovec iov{b->data, MULTICAST_MAX_PAYLOAD};
    // Built afresh for each datagram, because recvmsg overwrites the name and control lengths with
    // what it received.
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = b->control;
    msg.msg_controllen = sizeof(b->control);
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) break;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      unsigned index = 0;
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo pi;
        // Copied out rather than read in place, since control data need not be aligned for the
        // structure.
        memcpy(&pi, CMSG_DATA(c), sizeof(pi));
        index = static_cast<unsigned>(pi.ipi_ifindex);
        char dst[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &pi.ipi_addr, dst, sizeof(dst));
        ONVIF_LOG(ONVIF_LOG_TRACE, " MulticastInteraction <%s:%d:%d>\n", dst, static_cast<int>(n), pi.ipi_ifindex);
      } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo pi;
        memcpy(&pi, CMSG_DATA(c), sizeof(pi));
        index = pi.ipi6_ifindex;
      }
      // Index 0 means that this control message carried no interface. An index that has no name
      // any more gives an empty name.
      if (index && !if_indextoname(index, ex->ifname)) ex->ifname[0] = 0;
    }
    b->data[n] = 0;  // the buffer holds the largest payload plus this byte
    if (ex->req->reply) {
      char host[INET6_ADDRSTRLEN] = "";
      getnameinfo(reinterpret_cast<sockaddr *>(&from), msg.msg_namelen, host, sizeof(host), nullptr, 0,
                  NI_NUMERICHOST);
      ex->req->reply(b->data, static_cast<int>(n), host, ex->ifname, ex->req->arg);
      ONVIF_LOG(ONVIF_LOG_TRACE, " MulticastInfo ethname:%s len:%d\n", ex->ifname, static_cast<int>(n));
    }
  }
}

struct JoinArg {
  int fd;
  const sockaddr_storage *target;
};

// Called once per interface address, it joins the group on that interface: IPv4 names the
// interface by its address, IPv6 by its index. A failure is only traced, as it is normal for a
// broadcast target, which is no group, and for a second IPv4 address on an interface already
// joined.
void JoinMember(const void *sa, const char *ifname, void *arg) {
  auto *j = static_cast<JoinArg *>(arg);
  auto *ifa = static_cast<const sockaddr *>(sa);
  if (ifa->sa_family != j->target->ss_family) return;
  if (ifa->sa_family == AF_INET) {
    ip_mreq m{};
    m.imr_multiaddr = reinterpret_cast<const sockaddr_in *>(j->target)->sin_addr;
    m.imr_interface = reinterpret_cast<const sockaddr_in *>(ifa)->sin_addr;
    if (setsockopt(j->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0)
      ONVIF_LOG(ONVIF_LOG_TRACE, " setsockopt IP_ADD_MEMBERSHIP failed <%s>\n", strerror(errno));
  } else {
    ipv6_mreq m{};
    m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6 *>(j->target)->sin6_addr;
    m.ipv6mr_interface = if_nametoindex(ifname);
    if (setsockopt(j->fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof(m)) != 0)
      ONVIF_LOG(ONVIF_LOG_TRACE, " setsockopt IPV6_JOIN_GROUP failed <%s>\n", strerror(errno));
  }
}

// Receive socket bound to the target group (or broadcast address) and port.
int CreateReadFd(const sockaddr_storage &target, socklen_t len) {
  int family = target.ss_family;
  if (family != AF_INET && family != AF_INET6) return -1;
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  JoinArg j{fd, &target};
  ForEachInterface(JoinMember, &j);
  int on = 1, off = 0;
  if (family == AF_INET) {
    // Without this option the kernel does not report the arrival interface that ReadEventCb looks
    // up, so failing to set it fails the socket.
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, " setsockopt IP_PKTINF failed <%s>\n", strerror(errno));
      close(fd);
      return -1;
    }
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof(off));
  } else {
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on)) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "setsockopt IPV6_RECVPKTINFO failed <%s>\n", strerror(errno));
      close(fd);
      return -1;
    }
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof(off));
  }
  // Has to precede bind. It lets several exchanges, or other programs that set the same options,
  // listen on the same address and port.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0)
    ONVIF_LOG(ONVIF_LOG_TRACE, " setsockopt SO_REUSE failed <%s>\n", strerror(errno));
  if (bind(fd, reinterpret_cast<const sockaddr *>(&target), len) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "bind failed <%s>\n", strerror(errno));
    close(fd);
    return -1;
  }
  // ReadEventCb reads until nothing is left, so a blocking descriptor would hang the loop there.
  if (evutil_make_socket_nonblocking(fd) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "evutil_make_socket_nonblocking failed <%s>\n", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Called for each interface address, it opens a socket, registers it for replies and sends the
// request from it. Addresses of another family than the target are skipped. A failed send is only
// traced, so the other interfaces still get their turn.
void SendMcast(const void *sa, const char *, void *arg) {
  auto *ex = static_cast<Exchange *>(arg);
  auto *ifa = static_cast<const sockaddr *>(sa);
  if (!ex->base) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " param.base = NULL error\n");
    return;
  }
  if (ifa->sa_family != ex->target.ss_family) return;
  int fd = socket(ifa->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " socket fd = %d error\n", fd);
    return;
  }
  int on = 1, off = 0;
  if (ifa->sa_family == AF_INET) {
    in_addr a = reinterpret_cast<const sockaddr_in *>(ifa)->sin_addr;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof(a)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof(off)) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
      ONVIF_LOG(ONVIF_LOG_TRACE, " setsockopt failed <%s>\n", strerror(errno));
  } else {
    // For a link-local address the scope id is the index of its interface.
    unsigned scope = reinterpret_cast<const sockaddr_in6 *>(ifa)->sin6_scope_id;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &scope, sizeof(scope)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof(off)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on)) != 0)
      ONVIF_LOG(ONVIF_LOG_TRACE, " setsockopt failed <%s>\n", strerror(errno));
  }
  // Bound to the interface's address, a broadcast leaves through this
  // interface too (the multicast option covers only groups).
  socklen_t alen = ifa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // The interface address carries no port, so the kernel picks a free one. Answers sent back to
  // the request's source arrive on this same socket.
  if (bind(fd, ifa, alen) != 0) ONVIF_LOG(ONVIF_LOG_TRACE, " bind to the interface failed <%s>\n", strerror(errno));
  if (evutil_make_socket_nonblocking(fd) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "setsockopt evutil_make_socket_nonblocking failed <%s>\n", strerror(errno));
    close(fd);
    return;
  }
  struct event *ev = event_new(ex->base, fd, EV_READ | EV_PERSIST, ReadEventCb, ex);
  if (!ev || event_add(ev, nullptr) != 0) {
    if (ev) event_free(ev);
    close(fd);
    return;
  }
  // From here the exchange owns the event and the descriptor, and RunAndRelease frees them.
  ex->sockets.push_back({ev, fd});
  // A request given in `req` takes precedence over the one supplied with the current target.
  const char *buf = ex->req->buf ? ex->req->buf : ex->buf;
  int len = ex->req->buf ? ex->req->len : ex->len;
  if (sendto(fd, buf, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&ex->target), ex->targetLen) < 0)
    ONVIF_LOG(ONVIF_LOG_TRACE, " sendto failed <%s>\n", strerror(errno));
}

// Runs the loop for the exchange time, then releases every socket.
void RunAndRelease(Exchange &ex, int timeout) {
  // With the default second and a timeout of 5 this is 5000 ms, so 5 s and 0 us. With a second of
  // 250 ms it is 1250 ms, so 1 s and 250000 us. A timeout of zero or less ends the loop almost at
  // once.
  int ms = g_secondMs.load() * (timeout > 0 ? timeout : 0);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  event_base_loopexit(ex.base, &tv);
  event_base_dispatch(ex.base);
  for (SockNode &n : ex.sockets) {
    // The event goes first, as freeing it takes the descriptor out of the loop while that is still
    // open.
    event_free(n.ev);
    close(n.fd);
  }
  ex.sockets.clear();
}

}  // namespace

void MulticastSetSecondMs(int ms) { g_secondMs = ms > 0 ? ms : 1000; }
int MulticastGetSecondMs(void) { return g_secondMs.load(); }

// Accepts numeric IPv4 or IPv6 text and never asks a name server. `addr` must have room for a
// sockaddr_storage, the size checked before the copy. The outputs are left untouched on failure.
int numberip2struct(const char *ip, int port, void *addr, unsigned *addrLen) {
  if (!ip || !addr || !addrLen) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  addrinfo *res = nullptr;
  if (getaddrinfo(ip, service, &hints, &res) != 0 || !res) return -1;
  int rc = -1;
  if (res->ai_addrlen <= sizeof(sockaddr_storage)) {
    memcpy(addr, res->ai_addr, res->ai_addrlen);
    *addrLen = static_cast<unsigned>(res->ai_addrlen);
    rc = 0;
  }
  freeaddrinfo(res);
  return rc;
}

int ForEachInterface(MulticastIfFn fn, void *arg) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      auto *a = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
      if (a->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) continue;
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto *a = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr);
      const in6_addr &x = a->sin6_addr;
      if (IN6_IS_ADDR_MULTICAST(&x) || IN6_IS_ADDR_UNSPECIFIED(&x) || IN6_IS_ADDR_LOOPBACK(&x) ||
          IN6_IS_ADDR_SITELOCAL(&x))
        continue;
    } else {
      continue;
    }
    fn(i->ifa_addr, i->ifa_name ? i->ifa_name : "", arg);
  }
  freeifaddrs(list);
  return 0;
}

// Returns 0 once the exchange has run, even if nothing was sent or answered, and -1 when it could
// not be set up.
int MulticastInteraction(MulticastRequest *req) {
  ONVIF_LOG(ONVIF_LOG_INFO, " start\n");
  if (!req || EnsurePair() != 0) return -1;
  DrainPair();
  Exchange ex;
  ex.req = req;
  if (!ex.bufs) return -1;
  unsigned len = 0;
  if (numberip2struct(req->ip, req->port, &ex.target, &len) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " numberip2struct error\n");
    return -1;
  }
  ex.targetLen = len;
  ex.base = event_base_new();
  if (!ex.base) return -1;
  int rfd = CreateReadFd(ex.target, ex.targetLen);
  if (rfd < 0) {
    event_base_free(ex.base);
    return -1;
  }
  struct event *rev = event_new(ex.base, rfd, EV_READ | EV_PERSIST, ReadEventCb, &ex);
  struct event *sev = rev ? event_new(ex.base, g_pair[0], EV_READ | EV_PERSIST, ShutdownCb, ex.base) : nullptr;
  if (!rev || !sev || event_add(rev, nullptr) != 0 || event_add(sev, nullptr) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " event_new error\n");
    if (sev) event_free(sev);
    if (rev) event_free(rev);
    close(rfd);
    event_base_free(ex.base);
    return -1;
  }
  // Answers that arrive before the loop starts wait in the socket queues, so sending first loses
  // none of the waiting time.
  ForEachInterface(SendMcast, &ex);
  RunAndRelease(ex, req->timeout);
  // The listening socket is not in `ex.sockets` here, so it is released separately. The base goes
  // last, after the events that refer to it.
  event_free(sev);
  event_free(rev);
  close(rfd);
  event_base_free(ex.base);
  return 0;
}

// Sends to the targets one after the other and then waits once for the answers to them all, so the
// timeout is not multiplied by their number. A target that cannot be set up is skipped and the
// next one is asked for.
int MulticastInteraction2(MulticastRequest *req, MulticastNextTarget next, void *genArg) {
  ONVIF_LOG(ONVIF_LOG_INFO, " start\n");
  if (!req || !next || EnsurePair() != 0) return -1;
  DrainPair();
  Exchange ex;
  ex.req = req;
  if (!ex.bufs) return -1;
  ex.base = event_base_new();
  if (!ex.base) return -1;
  struct event *sev = event_new(ex.base, g_pair[0], EV_READ | EV_PERSIST, ShutdownCb, ex.base);
  if (!sev || event_add(sev, nullptr) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " event_new error\n");
    if (sev) event_free(sev);
    event_base_free(ex.base);
    return -1;
  }
  char ip[64];
  int port = 0, len = 0;
  const char *buf = nullptr;
  while (next(ip, sizeof(ip), &port, &buf, &len, genArg) == 0) {
    ip[sizeof(ip) - 1] = 0;
    unsigned alen = 0;
    if (numberip2struct(ip, port, &ex.target, &alen) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, " numberip2struct error\n");
      continue;
    }
    ex.targetLen = alen;
    int rfd = CreateReadFd(ex.target, ex.targetLen);
    if (rfd < 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, " create_read_fd error\n");
      continue;
    }
    struct event *rev = event_new(ex.base, rfd, EV_READ | EV_PERSIST, ReadEventCb, &ex);
    if (!rev || event_add(rev, nullptr) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, " event_new error\n");
      if (rev) event_free(rev);
      close(rfd);
      continue;
    }
    // Adding the listening socket to the list lets RunAndRelease free it along with the sending
    // ones.
    ex.sockets.push_back({rev, rfd});
    // Used by SendMcast during the next call only, so the generator may reuse its request memory
    // when it is asked for another target.
    ex.buf = buf;
    ex.len = len;
    ForEachInterface(SendMcast, &ex);
  }
  RunAndRelease(ex, req->timeout);
  event_free(sev);
  event_base_free(ex.base);
  return 0;
}

// Sends a byte whose value nobody looks at, as it is the readable descriptor that ends the loops.
// Before the first exchange there is no pair and nothing is sent.
void MulticastShutdown(void) {
  ONVIF_LOG(ONVIF_LOG_INFO, " MulticastShutdown\n");
  std::lock_guard<std::mutex> lock(g_pairLock);
  if (g_pair[1] >= 1) {
    ssize_t n = send(g_pair[1], "t", 1, MSG_NOSIGNAL);
    (void)n;
  }
}

}  // namespace onvif
