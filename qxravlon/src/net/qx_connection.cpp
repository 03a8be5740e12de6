// Connection pools, non-blocking connects, and the receive and flush work
// done on the host event loop's thread.
#include "net/qx_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "net/rngbuf.h"
#include "plugkit/worker_thread.h"
#include "qx_dvrmem.h"
#include "qxhost_loop.h"

namespace qxravlon {

namespace {

// Wait times of the connect poller: the longest sleep with nothing connecting, the timeout of one
// poll round, and the short sleep after a scan that met a locked record.
constexpr int kPollerIdleMs = 1000;
constexpr int kPollerPollMs = 50;
constexpr int kPollerBusyMs = 10;

// One fixed array of records with a free list threaded through nextFree. The mutex guards the
// list, freeCount and the counters; freeCount is the length of the list. Code that needs both
// locks takes this mutex before a record's own.
struct Pool {
  qx_connection *records = nullptr;
  int count = 0;
  int freeCount = 0;
  qx_connection *freeHead = nullptr;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  unsigned long takes = 0;
  unsigned long ringAllocs = 0;
};

struct Layer {
  void *loop = nullptr;
  Pool pools[2];
  char device[32] = "eth0";
  plugkit::WorkerThread poller;
  // Wakes the poller when a connect is left in progress, or to stop.
  std::mutex wakeLock;
  std::condition_variable wake;
  // Remembers a wake that comes while the poller is between its scan and its wait, so that the
  // notify is not lost.
  bool kicked = false;    // under wakeLock
  bool stopping = false;  // under wakeLock
  // Set once the loop, both pools and the poller exist; from then on an init call only restarts
  // the poller.
  bool ready = false;
};

Layer &L() {
  static Layer *layer = new Layer;  // used by threads until the process ends
  return *layer;
}

// Holds the record mutex for a scope. That mutex has default attributes, so a thread must not take
// it twice: code that holds it calls the inner_ functions, not conn_recv, conn_flush or the public
// calls, which lock for themselves.
struct RecordLock {
  explicit RecordLock(qx_connection *c) : c_(c) { pthread_mutex_lock(&c_->mutex); }
  ~RecordLock() { pthread_mutex_unlock(&c_->mutex); }
  qx_connection *c_;
};

// Ends the record's socket, if it has one, and marks the record idle. The callers hold the record
// mutex. closeReason is left as it was, and the rings keep their bytes until the next connect
// resets them or the record is freed.
void inner_close(qx_connection *c) {
  if (c->socket >= 0) {
    // A close resets the connection (linger 0), which would discard what
    // the kernel has not sent yet: a withdraw or logoff text just written.
    // With bytes unsent the close is an orderly one.
    int unsent = 0;
    if (ioctl(c->socket, SIOCOUTQNSD, &unsent) == 0 && unsent > 0) {
      // Switches off the zero linger that tcp_connect set, so the kernel goes on sending after the
      // close.
      linger lg{0, 0};
      setsockopt(c->socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    // The loop lets go of the descriptor while it is still open; after the close the same number
    // could belong to another socket.
    QxLoop_DelFd(c->loop, c->socket);
    ::close(c->socket);
  }
  // The descriptor goes before the state says idle: a reader that trusts
  // the idle state never picks up a closed (and maybe reused) descriptor.
  c->socket.store(-1);
  c->state.store(QXCONN_IDLE);
  qxr_Wake(QXR_WAKE_WORKER);  // the worker reports the loss
}

void inner_closeWithReason(qx_connection *c, int reason) {
  // The reason is stored before the state turns idle and the worker is woken, so whoever sees the
  // idle state finds the reason in place.
  c->closeReason.store(reason);
  inner_close(c);
}

int tcp_setnonblock(int fd) {
  if (fd < 0) {
    QXR_LOGI("Socket  INVALID");
    return -1;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    QXR_LOGI("fcntl F_GETFL is faild");
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    QXR_LOGI("fcntl F_SETFL is faild");
    return -1;
  }
  return 0;
}

void tcp_setkeepalive(int fd) {
  if (fd < 0) return;
  // A silent peer is given up after about 39 seconds: 30 idle, then 3 probes 3 seconds apart.
  int on = 1, idle = 30, interval = 3, probes = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Fills localPort and the address of the matching family from the socket. If getsockname fails,
// the old values stay.
void ReadLocalAddress(qx_connection *c) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(c->socket, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return;
  if (ss.ss_family == AF_INET) {
    std::memcpy(&c->localAddr4, &ss, sizeof c->localAddr4);
    c->localPort = ntohs(c->localAddr4.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    std::memcpy(&c->localAddr6, &ss, sizeof c->localAddr6);
    c->localPort = ntohs(c->localAddr6.sin6_port);
  }
}

// Prepares a connected socket and hands it to the event loop. Both connect functions end here with
// the record mutex held, so an event that arrives early waits in conn_recv or conn_flush until the
// setup is complete. Returns QXCONN_LOOP_REFUSED if the loop does not take the descriptor,
// otherwise the result of setting the send buffer size.
int Inner_DoConnectFinsh(qx_connection *c) {
  if (!c) return -5;
  int stream = c->type < QXCONN_DATAGRAM;
  int rcv = stream ? QXCONN_SOCK_RCVBUF : QXCONN_SOCK_RCVBUF_DGRAM, snd = QXCONN_SOCK_SNDBUF;
  setsockopt(c->socket, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  int rc = setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
  if (stream) tcp_setkeepalive(c->socket);
  // Bytes left from an earlier session must not be parsed as, or sent into, the new one.
  rngbuf_Reset(c->m_RcvRngBuf);
  rngbuf_Reset(c->m_SndRngBuf);
  c->recvStalled.store(0);
  // inner_recv, inner_send and qx_connection_send refuse to work under any other reason, so a
  // reason left by the last loss has to be cleared here.
  c->closeReason.store(QXCONN_OPEN);
  tcp_setnonblock(c->socket);
  int ret = QxLoop_SetFd(c->loop, c->socket, QXLOOP_READ | QXLOOP_WRITE, Connect_EventProc, c, 0);
  if (ret != 0) {
    // The loop holds nothing to remove, and the caller learns of the failure from the return
    // value, so the descriptor is closed directly, without inner_close and its wake of the worker.
    QXR_LOGI("%s %d ret %d", __func__, __LINE__, ret);
    ::close(c->socket);
    c->socket = -1;
    c->closeReason.store(QXCONN_OPEN);
    c->state.store(QXCONN_IDLE);
    return QXCONN_LOOP_REFUSED;
  }
  return rc;
}

// Connects in steps. The first call usually starts a non-blocking connect and returns -1 with the
// state CONNECTING; the poller later sets CONNECTED, and the next call then finishes the setup and
// returns 0. So -1 alone does not mean failure: the state tells a pending connect from a lost one.
int tcp_connect(qx_connection *c, const char *address, int port) {
  if (!c || !address) {
    QXR_LOGI("%s %d %d ", __func__, __LINE__, port);
    return -1;
  }
  RecordLock g(c);
  int st = c->state.load();
  // The poller only changes the state; buffers, rings and loop registration are done here, on the
  // caller's thread. Calling again on a connected record repeats this and empties both rings.
  if (st == QXCONN_CONNECTED) return Inner_DoConnectFinsh(c) == 0 ? 0 : -1;
  if (st == QXCONN_CONNECTING) return -1;

  std::snprintf(c->peerAddress, sizeof c->peerAddress, "%s", address);
  c->peerPort = port;
  in_addr a4{};
  in6_addr a6{};
  int family;
  if (inet_pton(AF_INET, address, &a4) == 1) {
    family = AF_INET;
  } else if (inet_pton(AF_INET6, address, &a6) == 1) {
    family = AF_INET6;
  } else {
    // A name here would become 0.0.0.0, the local host: names are resolved
    // before a connect.
    QXR_LOGE("not an address: %s", address);
    return -1;
  }
  if (c->socket < 0) {
    c->socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->socket < 0) return -1;
    // Linger on with zero time makes a close reset the connection at once; inner_close lifts this
    // when bytes are still unsent.
    linger lg{1, 0};
    if (setsockopt(c->socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
      inner_close(c);
      return -1;
    }
    // A directory connection stays blocking, so its connect is decided within this call, while the
    // record mutex is held. Inner_DoConnectFinsh makes it non-blocking afterwards.
    if (c->type != QXCONN_DIRECTORY) tcp_setnonblock(c->socket);
  }
  int r;
  if (family == AF_INET) {
    std::memset(&c->peerAddr4, 0, sizeof c->peerAddr4);
    c->peerAddr4.sin_family = AF_INET;
    c->peerAddr4.sin_port = htons(static_cast<uint16_t>(port));
    c->peerAddr4.sin_addr = a4;
    r = ::connect(c->socket, reinterpret_cast<sockaddr *>(&c->peerAddr4), sizeof c->peerAddr4);
  } else {
    std::memset(&c->peerAddr6, 0, sizeof c->peerAddr6);
    c->peerAddr6.sin6_family = AF_INET6;
    c->peerAddr6.sin6_port = htons(static_cast<uint16_t>(port));
    c->peerAddr6.sin6_addr = a6;
    // A link-local address is valid only on one interface, so the kernel needs the index of the
    // device set by qx_connection_setdev.
    if (IN6_IS_ADDR_LINKLOCAL(&a6)) c->peerAddr6.sin6_scope_id = if_nametoindex(L().device);
    r = ::connect(c->socket, reinterpret_cast<sockaddr *>(&c->peerAddr6), sizeof c->peerAddr6);
  }
  if (r == 0) {
    c->state.store(QXCONN_CONNECTED);
    ReadLocalAddress(c);
    return Inner_DoConnectFinsh(c) == 0 ? 0 : -1;
  }
  if (errno == EINPROGRESS) {
    // The local address is already chosen when the connect is under way, so it can be read before
    // the peer answers.
    c->state.store(QXCONN_CONNECTING);
    ReadLocalAddress(c);
    {
      std::lock_guard<std::mutex> w(L().wakeLock);
      // Set under wakeLock, which the poller holds while it tests the flag. The poller may wake
      // before this function releases the record; its trylock then fails and it scans again after
      // kPollerBusyMs.
      L().kicked = true;
    }
    L().wake.notify_one();
    return -1;
  }
  QXR_LOGI("sssssssssss, %s,%d.", __func__, __LINE__);
  inner_close(c);
  return -1;
}

// Opens an IPv4 datagram socket. Nothing is connected in the kernel: the peer address is only
// stored for the sendto in inner_send, and the state becomes CONNECTED at once. An open socket is
// closed first, so the call also serves to reopen.
int udp_connect(qx_connection *c, const char *address, int port) {
  if (!c || !address) return -1;
  RecordLock g(c);
  QXR_LOGI("%s   type:%d\n", __func__, c->type);
  if (c->socket >= 0) inner_close(c);
  c->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (c->socket < 0) {
    QXR_LOGI("CMD UDP: socket");
    return -1;
  }
  // With a local port of 0 or below no bind is made, and the kernel picks a port when one is
  // needed.
  if (c->localPort > 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(c->localPort));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(c->socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      QXR_LOGI("CMD UDP :bind");
      ::close(c->socket);
      c->socket = -1;
      return -1;
    }
  }
  std::snprintf(c->peerAddress, sizeof c->peerAddress, "%s", address);
  c->peerPort = port;
  std::memset(&c->peerAddr4, 0, sizeof c->peerAddr4);
  c->peerAddr4.sin_family = AF_INET;
  c->peerAddr4.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &c->peerAddr4.sin_addr);
  for (const char *group : {"234.56.78.9", "239.255.255.250"}) {
    ip_mreq m{};
    inet_pton(AF_INET, group, &m.imr_multiaddr);
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    // A failed join is only logged; the socket still works for datagrams sent straight to this
    // host.
    if (setsockopt(c->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
      QXR_LOGI("%s %d CMD UDP :setsockopt", __func__, __LINE__);
  }
  c->state.store(QXCONN_CONNECTED);
  return Inner_DoConnectFinsh(c);
}

// Reads what the socket holds into the free space of the receive ring
// until it would block. Runs under the record mutex.
int inner_recv(qx_connection *c) {
  rngbuf *ring = c->m_RcvRngBuf;
  if (c->closeReason.load() != QXCONN_OPEN || !ring || c->socket < 0) return -1;
  bool stream = c->type < QXCONN_DATAGRAM;
  bool got = false;
  for (;;) {
    // Only code under the record mutex moves the write index, so a relaxed load will do. The
    // ring's reader moves the read index, and the acquire load makes its progress visible before
    // that space is overwritten.
    int w = ring->writeIdx.load(std::memory_order_relaxed);
    int r = ring->readIdx.load(std::memory_order_acquire);
    // Free bytes in one run from the write index. One byte always stays free, because equal
    // indexes mean an empty ring. With size 8: w=5, r=3 gives 3 up to the end; w=5, r=0 gives 2,
    // since filling index 7 would wrap w onto r; w=2, r=5 gives 2.
    int space = w >= r ? ring->size - w - (r == 0 ? 1 : 0) : r - w - 1;
    if (space <= 0) {
      // The rest waits in the kernel. The flag tells qx_connection_resume that reading must be
      // started again once the ring has room.
      c->recvStalled.store(1);
      qxr_Wake(QXR_WAKE_WORKER);
      return got ? 0 : -2;
    }
    ssize_t n;
    if (stream) {
      n = ::recv(c->socket, ring->buf + w, static_cast<size_t>(space), 0);
    } else {
      socklen_t alen = sizeof c->localAddr4;
      n = ::recvfrom(c->socket, ring->buf + w, static_cast<size_t>(space), 0,
                     reinterpret_cast<sockaddr *>(&c->localAddr4), &alen);
    }
    // Zero bytes is an empty datagram, but on a stream it means the peer has closed, which falls
    // through to the close below.
    if (n > 0 || (n == 0 && !stream)) {
      // The release store comes after the bytes are in the buffer, so a reader that sees the new
      // index also sees the data.
      ring->writeIdx.store((w + static_cast<int>(n)) % ring->size, std::memory_order_release);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (got) qxr_Wake(QXR_WAKE_WORKER);
      return got ? 0 : -2;
    }
    QXR_LOGI("sssssssssss, %s,%d.", __func__, __LINE__);
    inner_closeWithReason(c, QXCONN_RECV_CLOSED);
    return -1;
  }
}

// Writes what waits in the send ring until it is empty or the socket would
// block. Runs under the record mutex.
int inner_send(qx_connection *c) {
  rngbuf *ring = c->m_SndRngBuf;
  if (!ring) return 0;
  bool stream = c->type < QXCONN_DATAGRAM;
  for (;;) {
    if (c->closeReason.load() != QXCONN_OPEN || c->socket < 0) {
      QXR_LOGI("sssssssssss, %s,%d.", __func__, __LINE__);
      return 0;
    }
    // Only the run up to the buffer's end is offered, so waiting bytes that wrap round take a
    // second turn of the loop.
    int part = rngbuf_ContiguousLen(ring);
    if (part == 0) return 0;
    const unsigned char *p = rngbuf_ReadPtr(ring);
    ssize_t n = stream ? ::send(c->socket, p, static_cast<size_t>(part), MSG_NOSIGNAL)
                       : ::sendto(c->socket, p, static_cast<size_t>(part), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr *>(&c->peerAddr4), sizeof c->peerAddr4);
    if (n > 0) {
      rngbuf_Skip(ring, static_cast<int>(n));
      if (n < part) return 0;  // the rest goes at the next writable event
      continue;
    }
    if (n == 0) {
      QXR_LOGI("sssssssssss, %s,%d.", __func__, __LINE__);
      return -2;
    }
    if (!stream) {
      rngbuf_Skip(ring, part);  // the datagram is dropped
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    QXR_LOGI(" %s %d errno %d", __func__, __LINE__, errno);
    // Any other error on a stream is final: the record is closed and the worker reports it.
    inner_closeWithReason(c, QXCONN_SEND_FAILED);
    return 0;
  }
}

int conn_recv(qx_connection *c) {
  if (!c) return -1;
  RecordLock g(c);
  return inner_recv(c);
}

int conn_flush(qx_connection *c) {
  if (!c) return 0;
  RecordLock g(c);
  return inner_send(c);
}

// Completes connects left in progress: collects the CONNECTING records, polls their sockets for
// writability without holding any lock, then settles each one under its mutex. It only ever tries
// a record's mutex, so one busy record cannot hold up the others.
void PollerBody(const std::atomic<bool> &stop) {
  Layer &l = L();
  std::vector<pollfd> fds;
  std::vector<qx_connection *> recs;
  while (!stop.load()) {
    fds.clear();
    recs.clear();
    bool skipped = false;
    for (Pool &p : l.pools) {
      for (int i = 0; i < p.count; ++i) {
        qx_connection *c = &p.records[i];
        if (c->state.load() != QXCONN_CONNECTING) continue;
        if (pthread_mutex_trylock(&c->mutex) != 0) {
          skipped = true;
          continue;
        }
        if (c->state.load() == QXCONN_CONNECTING && c->socket > 0) {
          // fds and recs grow together, so the same index names a socket and its record.
          fds.push_back(pollfd{c->socket, POLLOUT, 0});
          recs.push_back(c);
        }
        pthread_mutex_unlock(&c->mutex);
      }
    }
    if (fds.empty()) {
      // Nothing connecting: wait for the next connect; a record that was
      // busy at the scan is looked at again soon.
      std::unique_lock<std::mutex> w(l.wakeLock);
      l.wake.wait_for(w, std::chrono::milliseconds(skipped ? kPollerBusyMs : kPollerIdleMs),
                      [&l] { return l.kicked || l.stopping; });
      l.kicked = false;
      continue;
    }
    // The short timeout lets a connect that began after the scan join the next round.
    int n = ::poll(fds.data(), fds.size(), kPollerPollMs);
    if (n <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      qx_connection *c = recs[i];
      if (pthread_mutex_trylock(&c->mutex) != 0) continue;
      // The record was unlocked during the poll and may have been closed or connected anew, so
      // both its state and its descriptor must still match.
      if (c->state.load() == QXCONN_CONNECTING && c->socket == fds[i].fd) {
        int err = 0;
        socklen_t len = sizeof err;
        // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded.
        getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          QXR_LOGI("%s,%d. socket = %d, err = %d", __func__, __LINE__, c->socket.load(), err);
          inner_close(c);
        } else {
          // The socket is not in the event loop yet; the next tcp_connect call on this record puts
          // it there.
          c->state.store(QXCONN_CONNECTED);
        }
      }
      pthread_mutex_unlock(&c->mutex);
    }
  }
}

// The loop thread reads a record's operations without its lock (an event
// for a socket being closed may still come while the record is taken
// again): an operation already in place is left unwritten, so the same
// record re-initialised never changes what a concurrent event calls.
template <typename F>
void SetOp(F *&slot, F *op) {
  if (slot != op) slot = op;
}

void InstallOps(qx_connection *c) {
  SetOp(c->connection_flush, conn_flush);
  SetOp(c->connection_recv, conn_recv);
  SetOp(c->connection_send, qx_connection_send);
  SetOp(c->connection_close, qx_close_connection);
  SetOp(c->connection_connect, c->type < QXCONN_DATAGRAM ? tcp_connect : udp_connect);
}

}  // namespace

// Builds the loop, both pools and the poller on the first call. Later calls ignore the counts and
// only start the poller if it is not running. A count of 0 or less still gives one record.
int qx_connections_init(int commandCount, int dataCount) {
  Layer &l = L();
  if (l.ready) {
    // Set up again after the plug-in's unload: the pools stay, the poller
    // starts again.
    if (!l.poller.running() && !l.poller.Start("qxr_tcpconnect", PollerBody)) return -1;
    return 0;
  }
  int ret = QxLoop_Create(&l.loop, 6);
  QXR_LOGI("%s %d ret %d", __func__, __LINE__, ret);
  if (ret != 0) return -1;
  int counts[2] = {commandCount, dataCount};
  for (int j = 0; j < 2; ++j) {
    Pool &p = l.pools[j];
    int n = counts[j] > 0 ? counts[j] : 1;
    void *mem = dvrMalloc(static_cast<unsigned>(sizeof(qx_connection) * static_cast<size_t>(n)), __FILE__, __LINE__);
    if (!mem) {
      QXR_LOGI("%s %d qx_connections malloc error, j = %d", __func__, __LINE__, j);
      return -1;
    }
    std::memset(mem, 0, sizeof(qx_connection) * static_cast<size_t>(n));
    p.records = static_cast<qx_connection *>(mem);
    p.count = n;
    p.freeCount = n;
    p.freeHead = &p.records[0];
    for (int i = 0; i < n; ++i) {
      qx_connection *c = new (&p.records[i]) qx_connection;
      c->socket = -1;
      c->localPort = -1;
      c->state.store(QXCONN_IDLE);
      c->closeReason.store(QXCONN_OPEN);
      c->recvStalled.store(0);
      c->connection_close = qx_close_connection;
      c->connection_flush = conn_flush;
      c->connection_recv = conn_recv;
      c->connection_send = qx_connection_send;
      c->index = i;
      c->pool = j;
      // Marks the record as free, so that freeing one that was never taken does nothing.
      c->inPool = 1;
      // Chains the records in index order: with n = 3, 0 leads to 1, 1 to 2, and 2 ends the list.
      c->nextFree = i + 1 < n ? &p.records[i + 1] : nullptr;
      pthread_mutex_init(&c->mutex, nullptr);
    }
  }
  if (!l.poller.Start("qxr_tcpconnect", PollerBody)) {
    QXR_LOGI("pthread_create TskRetry error\n");
    return -1;
  }
  l.ready = true;
  return 0;
}

void qx_connections_stop(void) {
  {
    std::lock_guard<std::mutex> w(L().wakeLock);
    // This flag only ends the poller's sleep; its loop is left through the stop flag of the
    // thread. It is cleared after Stop, or a restarted poller would not sleep between scans.
    L().stopping = true;
  }
  L().wake.notify_all();
  L().poller.Stop();
  std::lock_guard<std::mutex> w(L().wakeLock);
  L().stopping = false;
}

// Takes the first free record and gives it rings, or returns null if the pool is empty or a ring
// cannot be made. The record leaves the list only after both rings exist, so a failure leaves it
// at the head, and a ring already made is kept for the next try.
qx_connection *qx_get_connection(int pool, int sendSize, int receiveSize) {
  if (pool != QXCONN_POOL_COMMAND && pool != QXCONN_POOL_DATA) return nullptr;
  Pool &p = L().pools[pool];
  pthread_mutex_lock(&p.mutex);
  qx_connection *c = p.freeHead;
  if (!c) {
    pthread_mutex_unlock(&p.mutex);
    return nullptr;
  }
  pthread_mutex_lock(&c->mutex);
  if (!c->m_RcvRngBuf) {
    c->m_RcvRngBuf = rngbuf_Create(receiveSize);
    if (!c->m_RcvRngBuf) QXR_LOGI("%s,%d,get m_RcvRngBuf err!!!", __func__, __LINE__);
    c->rcvSize = receiveSize;
  }
  if (c->m_RcvRngBuf && !c->m_SndRngBuf) {
    c->m_SndRngBuf = rngbuf_Create(sendSize);
    if (!c->m_SndRngBuf) QXR_LOGI("%s,%d,get m_SndRngBuf err!!!", __func__, __LINE__);
    c->sndSize = sendSize;
  }
  if (!c->m_RcvRngBuf || !c->m_SndRngBuf) {
    pthread_mutex_unlock(&c->mutex);
    pthread_mutex_unlock(&p.mutex);
    return nullptr;
  }
  ++p.ringAllocs;
  c->loop = L().loop;
  c->closeReason.store(QXCONN_OPEN);  // nothing of the last user's session
  c->recvStalled.store(0);
  c->inPool = 0;
  pthread_mutex_unlock(&c->mutex);
  p.freeHead = c->nextFree;
  c->nextFree = nullptr;
  --p.freeCount;
  ++p.takes;
  pthread_mutex_unlock(&p.mutex);
  return c;
}

// Binds a taken record to its user before a connect; the two unnamed sizes are ignored. localPort
// matters for datagram types, which bind to it; a stream connect overwrites it with the real port.
int qx_init_connection(qx_connection *conn, int, int, int type, int localPort, NvsItem *owner,
                       VideoChannel *channel, void *user) {
  if (!conn) return -1;
  QXR_LOGI("%s  start   \n", __func__);
  RecordLock g(conn);
  conn->type = type;
  conn->localPort = localPort;
  conn->owner = owner;
  conn->channel = channel;
  conn->user = user;
  // The type must be set by now, as it decides between tcp_connect and udp_connect.
  InstallOps(conn);
  QXR_LOGI("%s   itype:%d    \n", __func__, type);
  return 0;
}

// Returns a record to its pool and destroys its rings. The socket and state are not touched, so
// the caller closes the connection first. The record goes to the head of the list and is the next
// one taken.
void qx_free_connection(qx_connection *conn, int pool) {
  if (!conn) return;
  if (pool != QXCONN_POOL_COMMAND && pool != QXCONN_POOL_DATA) {
    QXR_LOGI("%s    _iFlag:%d  error \n", __func__, pool);
    return;
  }
  QXR_LOGI("%s    index:%d  \n", __func__, conn->index);
  Pool &p = L().pools[pool];
  pthread_mutex_lock(&p.mutex);
  pthread_mutex_lock(&conn->mutex);
  if (conn->inPool || conn->pool != pool) {  // freed twice, or not this pool's
    pthread_mutex_unlock(&conn->mutex);
    pthread_mutex_unlock(&p.mutex);
    return;
  }
  rngbuf_Destroy(conn->m_RcvRngBuf);
  rngbuf_Destroy(conn->m_SndRngBuf);
  conn->m_RcvRngBuf = nullptr;
  conn->m_SndRngBuf = nullptr;
  conn->owner = nullptr;
  conn->channel = nullptr;
  conn->user = nullptr;
  conn->inPool = 1;
  pthread_mutex_unlock(&conn->mutex);
  conn->nextFree = p.freeHead;
  p.freeHead = conn;
  ++p.freeCount;
  pthread_mutex_unlock(&p.mutex);
}

int qx_close_connection(qx_connection *conn) {
  if (!conn) return -1;
  RecordLock g(conn);
  inner_close(conn);
  return 0;
}

// Queues one frame and writes as much as the socket takes. 0 means the whole frame was accepted,
// not that it has left the host; -1 means bad arguments, a closed record, no room, or a loss
// during the write.
int qx_connection_send(qx_connection *conn, const void *data, int len) {
  if (!conn || !data || len < 0) {
    QXR_LOGI("sssssssssss, %s,%d.", __func__, __LINE__);
    return -1;
  }
  RecordLock g(conn);
  if (!conn->m_SndRngBuf || conn->closeReason.load() != QXCONN_OPEN) {
    QXR_LOGI("sssssssssss, %s,%d.", __func__, __LINE__);
    return -1;
  }
  // Older bytes go out first, which keeps the order and makes room before the free space is
  // measured.
  inner_send(conn);
  // A frame is queued whole or not at all: a part would leave the peer in
  // the middle of a frame.
  if (rngbuf_FreeLen(conn->m_SndRngBuf) < len) {
    QXR_LOGI("sssssssssss, %s,%d. iPutLen=%d, DataLen=%d", __func__, __LINE__,
             rngbuf_FreeLen(conn->m_SndRngBuf), len);
    return -1;
  }
  rngbuf_Put(conn->m_SndRngBuf, data, len);
  inner_send(conn);
  // Bytes the socket could not take yet stay queued for the next writable
  // event; the frame counts as sent.
  return conn->closeReason.load() == QXCONN_OPEN ? 0 : -1;
}

int qx_connection_setdev(const char *name) {
  if (name) std::snprintf(L().device, sizeof L().device, "%s", name);
  return 0;
}

// Restarts reading after the ring was full. The exchange lets one of several callers do it, and
// clearing the flag before the read keeps a new stall set by that read.
void qx_connection_resume(qx_connection *conn) {
  if (conn && conn->recvStalled.exchange(0) && conn->connection_recv) conn->connection_recv(conn);
}

// Runs on the loop thread for each event of a registered socket. Each operation takes the record
// mutex itself; if the read closes the connection, the flush finds the record closed and does
// nothing.
void Connect_EventProc(int, int events, void *arg) {
  qx_connection *c = static_cast<qx_connection *>(arg);
  if (!c) return;
  if ((events & QXLOOP_READ) && c->connection_recv) c->connection_recv(c);
  if ((events & QXLOOP_WRITE) && c->connection_flush) c->connection_flush(c);
}

// Gives the record by position whether it is taken or free, so a caller walking the pool has to
// check its state.
qx_connection *qx_connection_at(int pool, int index) {
  if (pool != QXCONN_POOL_COMMAND && pool != QXCONN_POOL_DATA) return nullptr;
  Pool &p = L().pools[pool];
  return index >= 0 && index < p.count ? &p.records[index] : nullptr;
}

int qx_connection_count(int pool) {
  return pool == QXCONN_POOL_COMMAND || pool == QXCONN_POOL_DATA ? L().pools[pool].count : 0;
}

int qx_connection_freenum(int pool) {
  return pool == QXCONN_POOL_COMMAND || pool == QXCONN_POOL_DATA ? L().pools[pool].freeCount : 0;
}

}  // namespace qxravlon
