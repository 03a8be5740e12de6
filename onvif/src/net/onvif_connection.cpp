// TCP and UDP connections of the channel objects.
#define ONVIF_SRC "onvif_connection"
#include "net/onvif_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "plugkit/resolve.h"

namespace onvif {

// Gives an OnvifConnect its behaviour: InitConnection picks TCP or UDP functions for its pointers
// and creates its stores, and later calls go through those pointers. Incoming data is signalled by
// the epoll thread; TCP reads pass through the task list to a worker that fills the ring, while
// UDP datagrams go straight into the receive FIFO. Sends try the socket first and leave what TCP
// could not take in the send FIFO, which is drained when the socket turns writable. The
// connection's lock guards socket, state, error and stores. A UDP connection must be bound before
// it is connected, and UnInitConnection comes last.
static int TcpRecvEpool(OnvifConnect *conn);
static int TcpSendEpool(OnvifConnect *conn);
static int UdpRecvEpool(OnvifConnect *conn);
static int UdpSendEpool(OnvifConnect *conn);
// Stands in RecvBuffer for both types and reports 0 bytes: received data stays in the ring or the
// receive FIFO, where the consumer takes it.
static int NoRecvBuffer(OnvifConnect *, const void *, int) { return 0; }
static int TcpSendBuffer(OnvifConnect *conn, const void *data, int length);
static int UdpSendBuffer(OnvifConnect *conn, const void *data, int length);
static int UdpBind(OnvifConnect *conn, const char *address);
static int TcpConnect(OnvifConnect *conn, const char *host, int port);
static int UdpConnect(OnvifConnect *conn, const char *address, int port);
static int CloseSocket(OnvifConnect *conn);
static int JoinMulticast(OnvifConnect *conn, const struct sockaddr *interfaceAddress);

// Recomputes the epoll mask from the send FIFO and the stall flag, so it has to be called after
// either has changed.
int OnvifConnRearmLocked(OnvifConnect *conn);
void OnvifConnNotify(OnvifConnect *conn);

namespace {
// Atomic because the setter may run while another thread is inside ConnectionFinishCloses, which
// reads it once per call.
std::atomic<int> g_closeWaitMs{500};
}  // namespace

// Zero or a negative value means no wait: ConnectionFinishCloses then closes its sockets in the
// first pass without polling.
void ConnectionSetCloseWait(int ms) { g_closeWaitMs = ms > 0 ? ms : 0; }

// Reads m_tLock.inited before anything is set, so the structure must start out zeroed or come from
// an earlier use. Socket and store pointers are overwritten, not released: a connection used
// before has to be closed and passed through UnInitConnection first.
int InitConnection(OnvifConnect *conn, int type, int localPort, struct TVChan *owner) {
  if (!conn || (type != ONVIF_CONN_TCP && type != ONVIF_CONN_UDP)) return -1;
  // The lock outlives UnInitConnection, so a connection that is initialised again keeps the one it
  // has.
  if (!conn->m_tLock.inited) GuardInit(&conn->m_tLock);
  GuardHold hold(&conn->m_tLock);
  conn->m_iSocket = -1;
  conn->m_iType = type;
  conn->m_iState = 0;
  conn->m_iError = 0;
  conn->m_iLastRecv = conn->m_iLastDiscard = 0;
  // Lets UnInitConnection do its work again after a reuse.
  conn->m_iReleased = 0;
  conn->m_ptSendEntry = conn->m_ptRecvEntry = nullptr;
  conn->m_iSendOffset = conn->m_iRecvOffset = 0;
  memset(conn->m_pcRAddr, 0, sizeof(conn->m_pcRAddr));
  memset(conn->m_pcLAddr, 0, sizeof(conn->m_pcLAddr));
  conn->m_iLPort = localPort;
  conn->m_iRPort = 0;
  conn->m_ptOwner = owner;
  conn->m_uiEpollMask = 0;
  conn->m_iRecvStalled = 0;
  conn->print_sign = conn->epoll_sign = conn->m_iRecvBytes = conn->m_iRecvPackets = 0;
  conn->SendBuffer = type == ONVIF_CONN_TCP ? TcpSendBuffer : UdpSendBuffer;
  conn->RecvBuffer = NoRecvBuffer;
  conn->RecvEpool = type == ONVIF_CONN_TCP ? TcpRecvEpool : UdpRecvEpool;
  conn->SendEpool = type == ONVIF_CONN_TCP ? TcpSendEpool : UdpSendEpool;
  // TCP has neither a bind nor a multicast join; callers must check the type or the pointer before
  // calling these two.
  conn->m_Bind = type == ONVIF_CONN_TCP ? nullptr : UdpBind;
  conn->Connect = type == ONVIF_CONN_TCP ? TcpConnect : UdpConnect;
  conn->Close = CloseSocket;
  conn->JoinMulticast = type == ONVIF_CONN_TCP ? nullptr : JoinMulticast;
  // TCP is a byte stream and goes into a ring; UDP keeps datagram borders, so each datagram
  // becomes an entry of its own in a FIFO.
  if (type == ONVIF_CONN_TCP) {
    conn->m_ptRing = cbuf_create(ONVIF_RING_SIZE);
    conn->m_ptRecvFifo = nullptr;
  } else {
    conn->m_ptRing = nullptr;
    conn->m_ptRecvFifo = data_buffer_init(ONVIF_FIFO_LIMIT);
    if (!conn->m_ptRecvFifo) ONVIF_LOG(ONVIF_LOG_ERROR, "data_buffer_init ERROR\n");
  }
  conn->m_ptSendFifo = data_buffer_init(ONVIF_FIFO_LIMIT);
  if (!conn->m_ptSendFifo) ONVIF_LOG(ONVIF_LOG_ERROR, "data_buffer_init ERROR\n");
  return 0;
}

// Frees the stores but does not close the socket, so Close comes first. A second call finds
// m_iReleased set and returns 0.
int UnInitConnection(OnvifConnect *conn) {
  if (!conn) return -1;
  if (conn->m_iReleased || !conn->m_tLock.inited) return 0;
  // No event or queued read of the connection is served after this.
  ConnectionForget(conn);
  // Taken only after ConnectionForget has returned: that call waits for the epoll thread and the
  // workers, which need this lock to finish, so holding it earlier would deadlock.
  GuardHold hold(&conn->m_tLock);
  data_buffer_free(conn->m_ptSendFifo);
  data_buffer_free(conn->m_ptRecvFifo);
  if (conn->m_ptRecvEntry) data_entry_free(conn->m_ptRecvEntry);
  if (conn->m_ptSendEntry) data_entry_free(conn->m_ptSendEntry);
  cbuf_free(conn->m_ptRing);
  conn->m_ptSendFifo = conn->m_ptRecvFifo = nullptr;
  conn->m_ptRecvEntry = conn->m_ptSendEntry = nullptr;
  conn->m_ptRing = nullptr;
  conn->m_iSendOffset = conn->m_iRecvOffset = 0;
  conn->m_ptOwner = nullptr;
  conn->m_iReleased = 1;
  return 0;
}

// Copies the full sockaddr_in6 whatever the family; for an IPv4 socket the caller has to read the
// result as a sockaddr_in, going by the family field.
int ConnectionGetLocalAddr(OnvifConnect *conn, struct sockaddr_in6 *out) {
  if (!conn || !out) return -1;
  GuardHold hold(&conn->m_tLock);
  memcpy(out, &conn->m_tLocalAddr, sizeof(*out));
  return 0;
}

// Records the code and closes the socket, after which sends and worker tasks turn back early.
// Queued data stays in the stores until the next connect or UnInitConnection clears it.
int ConnectionSetError(OnvifConnect *conn, int code) {
  if (!conn) return -1;
  conn->m_iError = code;
  if (conn->m_iSocket >= 0) {
    // Must come before close: EpollDel needs the descriptor that is still in m_iSocket.
    if (conn->m_iState == 2) EpollDel(conn);
    close(conn->m_iSocket);
    conn->m_iSocket = -1;
  }
  conn->m_iState = 0;
  return 0;
}

// Writes a numeric address to out, resolving a host name if needed. The name itself is copied
// first, so an address is passed through unchanged and needs no lookup.
int DnsIpToIp(const char *name, char *out, int outLength) {
  if (!name || !out || outLength <= 0) return -1;
  StrlCpy(out, name, static_cast<size_t>(outLength));
  if (IsIpv4(name) || IsIpv6(name)) return 0;
  char host[256];
  StrlCpy(host, name, sizeof(host));
  int rc = plugkit::ResolveHost(host, out, static_cast<size_t>(outLength));
  if (rc != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "resolving %s: error %d : %s\n", host, rc, gai_strerror(rc));
    return -1;
  }
  return 0;
}

// Tests a port by binding a throwaway IPv4 socket to it: 0 when the bind works, -2 out of range,
// -1 without a socket, -3 when the bind fails. The socket is closed again, so the answer holds
// only for that moment and reserves nothing.
static int ProbePort(int port, int type) {
  // Port 0 is refused because bind would take it as a request for any free port and succeed.
  if (port < 1 || port > 65535) return -2;
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 ? 0 : -3;
  close(fd);
  return rc;
}

int CheckPort(int port) { return ProbePort(port, SOCK_STREAM); }
int CheckUdpPort(int port) { return ProbePort(port, SOCK_DGRAM); }

// Address text to socket address; family from the classification.
static int FillAddr(const char *text, int port, sockaddr_in6 *out, socklen_t *len) {
  memset(out, 0, sizeof(*out));
  // The size of the kind gives the family, 1 for IPv4 and 2 for IPv6. The sign parts group
  // addresses, positive, from plain ones; 0 is text that is no address.
  int kind = is_valid_multi(text);
  if (kind == 2 || kind == -2) {
    out->sin6_family = AF_INET6;
    out->sin6_port = htons(static_cast<uint16_t>(port));
    char host[64];
    StrlCpy(host, text, sizeof(host));
    // inet_pton does not take a zone suffix, so it is cut off and turned into the scope id:
    // "fe80::1%eth0" is parsed as "fe80::1" with the index of eth0. An unknown interface name
    // gives index 0, meaning no scope.
    char *pct = strchr(host, '%');
    if (pct) {
      *pct = 0;
      out->sin6_scope_id = if_nametoindex(pct + 1);
    }
    if (inet_pton(AF_INET6, host, &out->sin6_addr) != 1) return -1;
    *len = sizeof(sockaddr_in6);
    return kind;
  }
  if (kind == 1 || kind == -1) {
    sockaddr_in *a4 = reinterpret_cast<sockaddr_in *>(out);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, text, &a4->sin_addr) != 1) return -1;
    *len = sizeof(sockaddr_in);
    return kind;
  }
  return 0;
}

// The family field lies at the same place in both address types, so it can be read before the real
// type is known. For any other family the text is empty and port keeps its old value.
static void AddrText(const sockaddr_in6 *a, char *out, size_t size, int *port) {
  out[0] = 0;
  if (a->sin6_family == AF_INET6) {
    inet_ntop(AF_INET6, &a->sin6_addr, out, static_cast<socklen_t>(size));
    if (port) *port = ntohs(a->sin6_port);
  } else if (a->sin6_family == AF_INET) {
    const sockaddr_in *a4 = reinterpret_cast<const sockaddr_in *>(a);
    inet_ntop(AF_INET, &a4->sin_addr, out, static_cast<socklen_t>(size));
    if (port) *port = ntohs(a4->sin_port);
  }
}

// Ties the socket to one network card when the address is of type 3. A failure is only logged, and
// the connection goes on without the tie.
static void BindLinkLocal(int fd, const char *text) {
  if (GetIpType(text) != 3) return;
  const char *ifname = GetLinkLocalNetCardName();
  if (!ifname) return;
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname, static_cast<socklen_t>(strlen(ifname) + 1)) != 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "SO_BINDTODEVICE %s errno %d\n", ifname, errno);
}

// Called before connect, because TCP settles its window scaling from the receive buffer during the
// handshake.
static void SetBuffers(int fd) {
  int rcv = 131072, snd = 65536;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof(snd));
  // Linger on with zero seconds makes close drop unsent TCP data and reset the connection. That is
  // why ConnectionDetachForClose first shuts the writing side and leaves the close to
  // ConnectionFinishCloses.
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

// After 30 s of silence the kernel probes every 3 s and gives up after 3 unanswered probes, so a
// vanished peer is noticed after about 30 + 3 * 3 = 39 s. The worker's read then fails and the
// connection is closed.
static void SetTcpKeepAlive(int fd) {
  int on = 1, idle = 30, intvl = 3, cnt = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof(cnt));
}

// Leaves m_iState and the epoll set alone: the caller removes a registered socket with EpollDel
// beforehand and sets the state itself. Repeating it does no harm, since the descriptor is -1
// afterwards.
static void CloseFd(OnvifConnect *conn) {
  if (conn->m_iSocket >= 0) close(conn->m_iSocket);
  conn->m_iSocket = -1;
}

static void ReadLocal(OnvifConnect *conn) {
  socklen_t len = sizeof(conn->m_tLocalAddr);
  if (getsockname(conn->m_iSocket, reinterpret_cast<sockaddr *>(&conn->m_tLocalAddr), &len) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "getsockname error\n");
    return;
  }
  // The port is read but not kept: m_iLPort stays as InitConnection set it.
  int port = 0;
  AddrText(&conn->m_tLocalAddr, conn->m_pcLAddr, sizeof(conn->m_pcLAddr), &port);
}

// Drops what an earlier use of the connection left queued. A half-sent entry goes too, as its
// remainder would mean nothing to a new peer.
static void EmptyStores(OnvifConnect *conn) {
  if (conn->m_ptRecvFifo && data_buffer_clean(conn->m_ptRecvFifo) != 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "data_buffer_clean ERROR!\n");
  if (conn->m_ptSendFifo && data_buffer_clean(conn->m_ptSendFifo) != 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "data_buffer_clean ERROR!\n");
  if (conn->m_ptSendEntry) data_entry_free(conn->m_ptSendEntry);
  conn->m_ptSendEntry = nullptr;
  conn->m_iSendOffset = 0;
}

static int TcpConnect(OnvifConnect *conn, const char *host, int port) {
  if (!conn || !host) return -1;
  char text[64];
  // Done before the lock is taken, since a name lookup can block for long. On failure the text may
  // still be the host name, which the address check below then turns down.
  if (DnsIpToIp(host, text, sizeof(text)) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "DnsIpToIp error!\n");
  GuardHold hold(&conn->m_tLock);
  StrlCpy(conn->m_pcRAddr, text, sizeof(conn->m_pcRAddr));
  conn->m_iRPort = port;
  // An open connection has to be closed before it can connect again.
  if (conn->m_iState != 0) return -1;
  socklen_t alen = 0;
  int kind = FillAddr(text, port, &conn->m_tDestAddr, &alen);
  if (kind == 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "_pcIP illegal!\n");
    return -1;
  }
  // A failed inet_pton also answers -1, the same value as a plain IPv4 address. FillAddr sets the
  // length only on success, so a length still 0 tells the two apart.
  if (kind < -2 || kind > 2 || alen == 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "inet_pton error\n");
    return -1;
  }
  if (conn->m_iSocket < 0) {
    conn->m_iSocket = socket(conn->m_tDestAddr.sin6_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (conn->m_iSocket < 0) {
      // Saved at once because the log call may change errno, which still decides the return value.
      const int err = errno;
      ONVIF_LOG(ONVIF_LOG_ERROR, "socket build error %d\n", err);
      return err == EMFILE || err == ENFILE ? ONVIF_CONN_NO_DESCRIPTORS : -1;
    }
  }
  int fd = conn->m_iSocket;
  // Non-blocking lets connect return at once so that poll can limit the wait. The worker relies on
  // it later as well: its recv passes no flags and must end with EAGAIN once the socket is
  // drained.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  SetBuffers(fd);
  BindLinkLocal(fd, text);
  // A connect that succeeds at once, as it may on the same host, skips the wait.
  if (connect(fd, reinterpret_cast<sockaddr *>(&conn->m_tDestAddr), alen) != 0) {
    if (errno != EINPROGRESS) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "connect error sock_family = %d  iRet = %d\n", conn->m_tDestAddr.sin6_family,
                errno);
      CloseFd(conn);
      return -1;
    }
    // poll, not select: the host may hold descriptors above FD_SETSIZE.
    pollfd p{fd, POLLOUT, 0};
    int rc;
    // Waits up to 3 s with the connection's lock held, so other calls on this connection wait too.
    // A signal starts the wait over with the full time.
    do {
      rc = poll(&p, 1, 3000);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "connect %s:%d timed out\n", conn->m_pcRAddr, port);
      CloseFd(conn);
      return -1;
    }
    int err = 0;
    socklen_t elen = sizeof(err);
    // poll also reports a refused connection as ready, so readiness alone proves nothing; SO_ERROR
    // holds the real outcome.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "connect %s:%d failed %d\n", conn->m_pcRAddr, port, err);
      CloseFd(conn);
      return -1;
    }
    if (!(p.revents & POLLOUT)) {
      CloseFd(conn);
      return -7;
    }
  }
  SetTcpKeepAlive(fd);
  // Stores and stall flag are reset before EpollAdd because the mask is worked out from them:
  // leftover send data would ask for EPOLLOUT, and a stall flag still set would leave out EPOLLIN.
  EmptyStores(conn);
  conn->m_iState = 2;
  conn->m_iError = 0;
  conn->m_iRecvStalled = 0;
  if (EpollAdd(conn, 3) != 0) {
    // The socket never entered the epoll set, so closing it and resetting the state is enough.
    CloseFd(conn);
    conn->m_iError = 0;
    conn->m_iState = 0;
    return -1;
  }
  ReadLocal(conn);
  return 0;
}

// Makes the UDP socket. The address chooses the family and is remembered in m_pcRAddr, where
// JoinMulticast looks for the group; only a group address is bound itself, a plain one leads to a
// bind on all local addresses.
static int UdpBind(OnvifConnect *conn, const char *address) {
  if (!conn || !address) return -1;
  char text[64];
  if (DnsIpToIp(address, text, sizeof(text)) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "DnsIpToIp error!\n");
  int kind = is_valid_multi(text);
  if (kind == 0 || kind < -2 || kind > 2) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "_pcIP illegal!\n");
    return -1;
  }
  GuardHold hold(&conn->m_tLock);
  StrlCpy(conn->m_pcRAddr, text, sizeof(conn->m_pcRAddr));
  bool v6 = kind == 2 || kind == -2;
  // Binding again replaces the old socket, which leaves the epoll set before it is closed.
  if (conn->m_iSocket >= 0) {
    if (conn->m_iState == 2) EpollDel(conn);
    CloseFd(conn);
    conn->m_iState = 0;
  }
  conn->m_iSocket = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (conn->m_iSocket < 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "CMD UDP: socket\n");
    return -1;
  }
  int fd = conn->m_iSocket;
  SetBuffers(fd);
  BindLinkLocal(fd, text);
  // With a negative port the socket stays unbound and the system assigns a port at the first send.
  if (conn->m_iLPort >= 0) {
    sockaddr_in6 a{};
    socklen_t alen;
    // Binding to the group address keeps out datagrams sent to the same port for other
    // destinations. SO_REUSEADDR, set before bind, lets several sockets share the group's port.
    if (kind == 1 || kind == 2) {
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
      if (FillAddr(text, conn->m_iLPort, &a, &alen) == 0) {
        CloseFd(conn);
        return -1;
      }
    } else if (v6) {
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(conn->m_iLPort));
      a.sin6_addr = in6addr_any;
      alen = sizeof(sockaddr_in6);
    } else {
      sockaddr_in *a4 = reinterpret_cast<sockaddr_in *>(&a);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(static_cast<uint16_t>(conn->m_iLPort));
      a4->sin_addr.s_addr = htonl(INADDR_ANY);
      alen = sizeof(sockaddr_in);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), alen) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "CMD UDP :bind %d errno %d\n", conn->m_iLPort, errno);
      CloseFd(conn);
      return -1;
    }
    socklen_t len = sizeof(conn->m_tLocalAddr);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&conn->m_tLocalAddr), &len) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "CMD UDP :getsockname\n");
      CloseFd(conn);
      return -1;
    }
    // Writes the real port back. With m_iLPort 0 the system might choose 40000; m_iLPort is then
    // 40000, and a later bind asks for that same port.
    AddrText(&conn->m_tLocalAddr, conn->m_pcLAddr, sizeof(conn->m_pcLAddr), &conn->m_iLPort);
  }
  EmptyStores(conn);
  conn->m_iError = 0;
  conn->m_iState = 2;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // A zero mask makes OnvifConnRearmLocked return without touching epoll. UdpConnect registers the
  // socket, and no datagram is read before that.
  conn->m_uiEpollMask = 0;  // not yet in the epoll set
  return 0;
}

// Needs the socket made by UdpBind. Calling it again with another peer works, because EpollAdd
// modifies a registration that already exists.
static int UdpConnect(OnvifConnect *conn, const char *address, int port) {
  if (!conn || !address) return -1;
  char text[64];
  if (DnsIpToIp(address, text, sizeof(text)) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "DnsIpToIp error!\n");
  GuardHold hold(&conn->m_tLock);
  if (conn->m_iSocket < 0) return -1;
  StrlCpy(conn->m_pcRAddr, text, sizeof(conn->m_pcRAddr));
  conn->m_iRPort = port;
  int kind = is_valid_multi(text);
  if (kind == -1 || kind == -2) {
    // The peer is remembered for sends but the socket is not connect()ed:
    // cameras often send their media from another address than the one
    // their RTSP service answers on, and a connected socket would drop them.
    sockaddr_in6 a;
    socklen_t alen = 0;
    if (FillAddr(text, port, &a, &alen) == 0) return -1;
    memcpy(&conn->m_tDestAddr, &a, sizeof(a));
  } else if (kind != 1 && kind != 2) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "_pcIP illegal!\n");
    return -1;
  }
  // Entries in the send FIFO carry no address of their own, so data queued for the previous peer
  // must not go to the new one.
  EmptyStores(conn);
  conn->m_iError = 0;
  conn->m_iState = 2;
  if (EpollAdd(conn, 0) != 0) {
    CloseFd(conn);
    conn->m_iError = 0;
    conn->m_iState = 0;
    return -1;
  }
  return 0;
}

// Joins the group stored in m_pcRAddr, so UdpBind or UdpConnect must have set it. There is no
// matching leave: the kernel ends the membership when the socket is closed.
static int JoinMulticast(OnvifConnect *conn, const struct sockaddr *interfaceAddress) {
  if (!conn) return -1;
  GuardHold hold(&conn->m_tLock);
  if (conn->m_iSocket < 0) return -1;
  if (IsIpv6(conn->m_pcRAddr)) {
    // The interface index stays 0, so the system picks the card; interfaceAddress counts for IPv4
    // only.
    ipv6_mreq m{};
    if (inet_pton(AF_INET6, conn->m_pcRAddr, &m.ipv6mr_multiaddr) != 1 ||
        setsockopt(conn->m_iSocket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof(m)) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "IPV6 ERROR!\n");
      return -1;
    }
    return 0;
  }
  ip_mreq m{};
  if (inet_pton(AF_INET, conn->m_pcRAddr, &m.imr_multiaddr) != 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "IPV4 ERROR!\n");
    return -1;
  }
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (interfaceAddress && interfaceAddress->sa_family == AF_INET)
    m.imr_interface = reinterpret_cast<const sockaddr_in *>(interfaceAddress)->sin_addr;
  if (setsockopt(conn->m_iSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "IPV4 ERROR!\n");
    return -1;
  }
  return 0;
}

int ConnectionDetachForClose(OnvifConnect *conn) {
  if (!conn) return -1;
  GuardHold hold(&conn->m_tLock);
  int pending = 0;
  // Only for the log line: the number of bytes that arrived but were never read.
  if (conn->m_iSocket >= 0) ioctl(conn->m_iSocket, FIONREAD, &pending);
  ONVIF_LOG(ONVIF_LOG_TRACE, "close %s:%d err %d ring %d/%d wraps %d/%d recv %d packets %d pending %d\n",
            conn->m_pcRAddr, conn->m_iRPort, conn->m_iError, conn->m_ptRing ? conn->m_ptRing->pToBuf : 0,
            conn->m_ptRing ? conn->m_ptRing->pFromBuf : 0, conn->m_ptRing ? conn->m_ptRing->iToCircle : 0,
            conn->m_ptRing ? conn->m_ptRing->iFromCircle : 0, conn->m_iRecvBytes, conn->m_iRecvPackets, pending);
  // Comes before the socket is taken out or closed, as EpollDel works on m_iSocket.
  if (conn->m_iState == 2 && conn->m_iSocket >= 0) EpollDel(conn);
  int taken = -1;
  if (conn->m_iType == ONVIF_CONN_TCP && conn->m_iState == 2 && conn->m_iSocket >= 0 && conn->m_iError == 0) {
    // Sends the end of the stream behind everything the kernel has already accepted, while the
    // reading side stays open for the peer's answer. Entries still in the send FIFO are not part
    // of that.
    shutdown(conn->m_iSocket, SHUT_WR);
    taken = conn->m_iSocket;
    // From here the caller owns the descriptor, and a worker task still queued finds no socket and
    // returns.
    conn->m_iSocket = -1;
  }
  conn->m_iState = 0;
  if (conn->m_iSocket >= 0) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "ptConnect->m_iSocket[%d] ptConnect[%p] start!\n", conn->m_iSocket,
              static_cast<void *>(conn));
    CloseFd(conn);
  }
  return taken;
}

// Takes over the descriptors and closes each one. Negative entries are skipped, so results of
// ConnectionDetachForClose can be passed on unchecked.
void ConnectionFinishCloses(const int *sockets, int count) {
  if (!sockets || count <= 0) return;
  std::vector<pollfd> open;
  for (int i = 0; i < count; ++i)
    if (sockets[i] >= 0) open.push_back(pollfd{sockets[i], POLLIN, 0});
  const long wait = g_closeWaitMs.load();
  timespec start;
  // The monotonic clock keeps the deadline right when the system time is changed.
  clock_gettime(CLOCK_MONOTONIC, &start);
  char sink[2048];
  while (!open.empty()) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 10.9 s to 11.1 s gives 1000 -
    // 800 = 200 ms.
    const long ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (ms >= wait) break;
    // Waits only for what is left: 120 ms into a 500 ms wait, poll gets 380.
    const int rc = poll(open.data(), open.size(), static_cast<int>(wait - ms));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    for (size_t i = 0; i < open.size();) {
      bool ended = false;
      if (open[i].revents) {
        // One read a wake: a peer that keeps sending still ends at the deadline.
        const ssize_t n = recv(open[i].fd, sink, sizeof(sink), MSG_DONTWAIT);
        // 0 means the peer has closed, and a real error ends the socket as well. EAGAIN or EINTR
        // only means nothing was read this time.
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
      if (ended) {
        close(open[i].fd);
        // The last entry moves into the gap and i stays put, so the moved entry is still checked
        // in this pass.
        open[i] = open.back();
        open.pop_back();
      } else {
        open[i].revents = 0;
        ++i;
      }
    }
  }
  // These peers did not finish in time; the zero linger makes this close a reset.
  for (const pollfd &p : open) close(p.fd);
}

// Detach holds the lock, the wait for the peer does not, so other threads can use the connection
// meanwhile.
static int CloseSocket(OnvifConnect *conn) {
  if (!conn) return -1;
  const int taken = ConnectionDetachForClose(conn);
  if (taken >= 0) ConnectionFinishCloses(&taken, 1);
  return 0;
}

// ---- receive ----

static int TcpRecvEpool(OnvifConnect *conn) {
  if (!conn) return -1;
  // Runs on the epoll thread and only queues the read, so one busy connection does not hold up the
  // others. The task is copied into the list, so a local variable will do.
  ConnectTask t{conn, 0};
  return TaskListPush(&t);
}

static int TcpSendEpool(OnvifConnect *conn) {
  if (!conn) return -1;
  // Kind 1 makes the worker call OnvifSendWork.
  ConnectTask t{conn, 1};
  return TaskListPush(&t);
}

// Worker side of a TCP read: read until the socket is drained or the ring is
// full. A full ring stops reading (TCP flow control holds the sender) until
// a consumer frees room; nothing is thrown away.
int OnvifTcpRecvWork(OnvifConnect *conn) {
  // Remembered so that the callback runs after the lock is released.
  bool got = false;
  {
    GuardHold hold(&conn->m_tLock);
    // The connection may have been closed between queuing the task and running it.
    if (conn->m_iError || conn->m_iSocket < 0 || !conn->m_ptRing) return 0;
    cbuf *r = conn->m_ptRing;
    for (;;) {
      // recv writes straight into the ring at pToBuf, so room has to be the unbroken stretch from
      // there, not the total free space. The loop comes back for the part after a wrap.
      int room = cbuf_write_room(r);
      if (room <= 0) {
        // With the flag set, the re-arm below leaves out EPOLLIN; otherwise the unread data would
        // wake a worker over and over for a full ring.
        conn->m_iRecvStalled = 1;
        break;
      }
      ssize_t n = recv(conn->m_iSocket, r->buffer + r->pToBuf, static_cast<size_t>(room), 0);
      if (n > 0) {
        cbuf_write_advance(r, static_cast<int>(n));
        conn->m_iRecvBytes += static_cast<int>(n);
        conn->m_iLastRecv = 0;
        got = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // -1 records that the peer closed, a positive value is the errno. It is stored before
      // ConnectionSetError, whose close could change errno.
      conn->m_iLastRecv = n == 0 ? -1 : errno;
      ConnectionSetError(conn, -1);
      break;
    }
    // The registration is one-shot, so without this no further event would arrive. After an error
    // the socket is already -1 and nothing is armed.
    if (conn->m_iSocket >= 0) OnvifConnRearmLocked(conn);
  }
  if (got) OnvifConnNotify(conn);
  return 0;
}

void ConnectionRecvResume(OnvifConnect *conn) {
  if (!conn) return;
  GuardHold hold(&conn->m_tLock);
  // Acts only on a reader that really stalled, so a consumer can call it after every read at
  // little cost.
  if (!conn->m_iRecvStalled || conn->m_iSocket < 0 || !conn->m_ptRing) return;
  if (cbuf_write_room(conn->m_ptRing) <= 0) return;
  // Cleared first because the new mask depends on it. Data that arrived during the stall is
  // reported as soon as the socket is armed again.
  conn->m_iRecvStalled = 0;
  OnvifConnRearmLocked(conn);
}

// Reads one datagram per event on the epoll thread itself. The registration is level-triggered, so
// datagrams still waiting raise the next event.
static int UdpRecvEpool(OnvifConnect *conn) {
  if (!conn) return -1;
  // Static because 128 KB is a lot for a stack, and one per thread so that callers do not share
  // it.
  static thread_local unsigned char buf[ONVIF_UDP_DATAGRAM_MAX];
  bool got = false;
  {
    GuardHold hold(&conn->m_tLock);
    if (conn->m_iError || conn->m_iSocket < 0) return 0;
    ssize_t n = recv(conn->m_iSocket, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      // Counted before the insert, so the totals include datagrams the FIFO then refuses.
      conn->m_iRecvBytes += static_cast<int>(n);
      conn->m_iRecvPackets++;
      if (!conn->m_ptRecvFifo || data_insert_head(conn->m_ptRecvFifo, buf, static_cast<int>(n)) != 0)
        ONVIF_LOG(ONVIF_LOG_TRACE, "data_insert_head ERROR!\n");
      else
        got = true;
    }
  }
  if (got) OnvifConnNotify(conn);
  return 0;
}

// ---- send ----

// Sends the pending send FIFO; caller holds the lock. 0 when drained, -2
// while data remains, -1 on a failure.
static int DrainSendLocked(OnvifConnect *conn) {
  for (;;) {
    // The entry being sent is kept outside the FIFO between calls, so a send cut short goes on
    // where it stopped.
    if (!conn->m_ptSendEntry) {
      if (!conn->m_ptSendFifo) return 0;
      conn->m_ptSendEntry = data_get_tail(conn->m_ptSendFifo);
      conn->m_iSendOffset = 0;
      if (!conn->m_ptSendEntry) return 0;
    }
    data_entry *e = conn->m_ptSendEntry;
    // If 600 of 1000 bytes went out, the offset is 600 and the next send starts there with 400
    // left.
    const unsigned char *p = e->bytes + conn->m_iSendOffset;
    size_t left = static_cast<size_t>(e->length - conn->m_iSendOffset);
    ssize_t n;
    if (conn->m_iType == ONVIF_CONN_TCP)
      n = send(conn->m_iSocket, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    else
      n = sendto(conn->m_iSocket, p, left, MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr *>(&conn->m_tDestAddr),
                 conn->m_tDestAddr.sin6_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Entry and offset stay as they are for the next call, when the socket is writable again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
      if (conn->m_iType == ONVIF_CONN_TCP) {
        // A stream with a gap is useless to the peer, so a TCP failure closes the connection,
        // whereas UDP loses just the one datagram.
        ConnectionSetError(conn, -2);
        return -1;
      }
      n = static_cast<ssize_t>(left);  // a datagram that cannot go is dropped
    }
    conn->m_iSendOffset += static_cast<int>(n);
    if (conn->m_iSendOffset >= e->length) {
      data_entry_free(e);
      conn->m_ptSendEntry = nullptr;
      conn->m_iSendOffset = 0;
    }
  }
}

// A result of 1 from buffer_empty is taken as data waiting, despite the name. The entry is checked
// as well, because the FIFO can be empty while its last entry is half sent.
static bool SendPendingLocked(OnvifConnect *conn) {
  return conn->m_ptSendEntry || (conn->m_ptSendFifo && buffer_empty(conn->m_ptSendFifo) == 1);
}

// Run by a worker for TCP and by the epoll thread for UDP, once the socket is writable.
int OnvifSendWork(OnvifConnect *conn) {
  GuardHold hold(&conn->m_tLock);
  if (conn->m_iError || conn->m_iSocket < 0) return -1;
  int rc = DrainSendLocked(conn);
  // Drops EPOLLOUT once nothing is pending; a UDP socket is nearly always writable and would
  // otherwise wake the epoll thread without end.
  if (conn->m_iSocket >= 0) OnvifConnRearmLocked(conn);
  return rc;
}

static int UdpSendEpool(OnvifConnect *conn) { return conn ? OnvifSendWork(conn) : -1; }

static int QueueLocked(OnvifConnect *conn, const unsigned char *data, int length) {
  if (!conn->m_ptSendFifo || data_insert_head(conn->m_ptSendFifo, data, length) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "data_insert_head error!\n");
    return -1;
  }
  // With data in the FIFO the new mask includes EPOLLOUT, which gets the queue sent later.
  OnvifConnRearmLocked(conn);
  return 0;
}

// Returning length means the bytes were accepted, sent or queued, not that they reached the peer.
// -1 means the connection is unusable or the data could not be queued.
static int TcpSendBuffer(OnvifConnect *conn, const void *data, int length) {
  if (!conn || !data || length <= 0) return -1;
  GuardHold hold(&conn->m_tLock);
  if (conn->m_iError || conn->m_iSocket < 0) return -1;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  // New data must line up behind what is waiting, or it would land in the middle of an earlier
  // message.
  if (SendPendingLocked(conn)) return QueueLocked(conn, p, length) == 0 ? length : -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    n = send(conn->m_iSocket, p, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == length) return length;
  if (n < 0) {
    // Nothing was taken, so the whole buffer is queued below.
    if (errno == EAGAIN || errno == EWOULDBLOCK) n = 0;
    else {
      ConnectionSetError(conn, -2);
      return -1;
    }
  }
  // Part taken: the rest goes out from the send FIFO when the socket can
  // take it, so the stream stays whole.
  if (QueueLocked(conn, p + n, length - static_cast<int>(n)) != 0) return -1;
  return length;
}

// A datagram goes out whole or not at all, so there is never a rest to queue. A failed send gives
// -1 and leaves the connection open.
static int UdpSendBuffer(OnvifConnect *conn, const void *data, int length) {
  if (!conn || !data || length <= 0) return -1;
  GuardHold hold(&conn->m_tLock);
  if (conn->m_iError || conn->m_iSocket < 0) return -1;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (SendPendingLocked(conn)) return QueueLocked(conn, p, length) == 0 ? length : -1;
  socklen_t alen = conn->m_tDestAddr.sin6_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // UdpConnect fills m_tDestAddr for a plain peer; without a usable family there is nowhere to
  // send.
  if (conn->m_tDestAddr.sin6_family != AF_INET && conn->m_tDestAddr.sin6_family != AF_INET6) return -1;
  ssize_t n = sendto(conn->m_iSocket, p, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<sockaddr *>(&conn->m_tDestAddr), alen);
  return n == length ? length : -1;
}

}  // namespace onvif
