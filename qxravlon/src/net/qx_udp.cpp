/*
 * Exchanges commands over UDP behind a 10-byte head and makes the reliable ones arrive in order by
 * keeping one datagram per peer in flight. udp_AddCommand queues a datagram and sends it at once
 * if the queue was empty; the schedule thread resends it or gives up. The receive thread
 * acknowledges reliable datagrams, passes payloads to the callback, and on an acknowledgement
 * drops the queue's head and sends the next. The peer list is guarded by the object's listLock,
 * the interface slots of every object by one global lock. QXCUDP_Init must come first, and
 * QXCUDP_Close joins both threads before it closes sockets.
 */
#include "net/qx_udp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "plugkit/byte_reader.h"

namespace qxravlon {

// A complete datagram as sent, head included, so a resend repeats the same bytes and the same
// sequence number.
struct UdpPacket {
  unsigned char data[QXCUDP_HEAD + QXCUDP_MAX_PAYLOAD];
  int size;  // head + payload
  // Kept per packet because a peer is known by its address alone: commands to different ports of
  // one address share a queue.
  int port;
  UdpPacket *next;
};

// Send state for one address. It outlives an empty queue, so numbering goes on and the time-out is
// kept; all times are in the scaled seconds of Now().
struct UdpPeer {
  char address[46];
  uint16_t sequence;
  // Sends of the packet at the head of the queue, the first one included.
  uint16_t tries;
  double timeout;
  double lastSend;
  // Only meaningful while a packet is queued; SendHead renews it with each send.
  double deadline;
  UdpPacket *packets;
  int queued;
  UdpPeer *next;
};

namespace {

// Bounds of a peer's time-out in scaled seconds; a new peer starts at the upper one.
constexpr double kTimeoutMax = 4.0;
constexpr double kTimeoutMin = 0.4;
// When the head runs out of sends with more than this many queued (98 or more, of at most 102),
// the whole peer is removed instead of one packet.
constexpr int kGiveUpWholePeer = 97;
constexpr int kSelectMs = 100;
const char *const kGroups[] = {"234.56.78.9", "239.255.255.250"};

std::mutex g_slotLock;  // the slots of every object

// Seconds of the monotonic clock, run faster by the plug-in's time scale so
// that tests see the 4-s time-outs pass quickly.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9) * qxr_TimeScale();
}

void Put16(unsigned char *p, unsigned v) { plugkit::StoreU16le(p, static_cast<uint16_t>(v)); }

// Multi-byte fields are little-endian: sequence 5, flag 1 and length 300 give BE BE E5 E5 05 00 01
// 00 2C 01.
void FillHead(unsigned char *h, unsigned sequence, unsigned flag, unsigned len) {
  h[0] = 0xBE;
  h[1] = 0xBE;
  h[2] = 0xE5;
  h[3] = 0xE5;
  Put16(h + 4, sequence);
  Put16(h + 6, flag);
  Put16(h + 8, len);
}

// A socket address for an IPv4 or IPv6 text: IPv4 goes out as its mapped
// form when the socket is IPv6, so one helper serves both socket kinds.
bool MakeAddress(int socket, const char *text, int port, sockaddr_storage *sa, socklen_t *len) {
  // The mapped form relies on this: ten zero bytes must stand before the two 0xff bytes.
  std::memset(sa, 0, sizeof *sa);
  sockaddr_storage own{};
  socklen_t ownLen = sizeof own;
  const bool v6Socket = getsockname(socket, reinterpret_cast<sockaddr *>(&own), &ownLen) == 0 && own.ss_family == AF_INET6;
  in_addr a4{};
  in6_addr a6{};
  auto *s6 = reinterpret_cast<sockaddr_in6 *>(sa);
  if (inet_pton(AF_INET, text, &a4) == 1) {
    if (v6Socket) {
      s6->sin6_family = AF_INET6;
      s6->sin6_port = htons(static_cast<uint16_t>(port));
      s6->sin6_addr.s6_addr[10] = s6->sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&s6->sin6_addr.s6_addr[12], &a4, 4);
      *len = sizeof *s6;
    } else {
      auto *s4 = reinterpret_cast<sockaddr_in *>(sa);
      s4->sin_family = AF_INET;
      s4->sin_port = htons(static_cast<uint16_t>(port));
      s4->sin_addr = a4;
      *len = sizeof *s4;
    }
    return true;
  }
  // An IPv6 text cannot be reached from an IPv4 socket, so that pair fails and SendTo returns -1.
  if (inet_pton(AF_INET6, text, &a6) == 1 && v6Socket) {
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(static_cast<uint16_t>(port));
    s6->sin6_addr = a6;
    *len = sizeof *s6;
    return true;
  }
  return false;
}

// Address text of a sender; an IPv4-mapped sender gives its IPv4 text.
void AddressText(const sockaddr_storage &sa, char *out, size_t size, int *port) {
  out[0] = '\0';
  *port = 0;
  if (sa.ss_family == AF_INET) {
    const auto &s4 = reinterpret_cast<const sockaddr_in &>(sa);
    inet_ntop(AF_INET, &s4.sin_addr, out, static_cast<socklen_t>(size));
    *port = ntohs(s4.sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto &s6 = reinterpret_cast<const sockaddr_in6 &>(sa);
    // Without this an IPv4 sender would show up in its mapped spelling, and FindPeer would not
    // match its acknowledgement to the peer queued under the plain IPv4 text.
    if (IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr))
      inet_ntop(AF_INET, &s6.sin6_addr.s6_addr[12], out, static_cast<socklen_t>(size));
    else
      inet_ntop(AF_INET6, &s6.sin6_addr, out, static_cast<socklen_t>(size));
    *port = ntohs(s6.sin6_port);
  }
}

int SendTo(int socket, const char *address, int port, const unsigned char *data, int size) {
  sockaddr_storage sa;
  socklen_t len = 0;
  if (socket < 0 || !MakeAddress(socket, address, port, &sa, &len)) return -1;
  return static_cast<int>(sendto(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                                 reinterpret_cast<sockaddr *>(&sa), len));
}

// Needs listLock held. The texts are compared as they are, so two spellings of one IPv6 address
// count as two peers.
UdpPeer *FindPeer(CmdUdp *obj, const char *address) {
  for (UdpPeer *p = obj->peers; p; p = p->next)
    if (std::strcmp(p->address, address) == 0) return p;
  return nullptr;
}

// Under the list lock.
void SendHead(CmdUdp *obj, UdpPeer *peer) {
  UdpPacket *pk = peer->packets;
  if (!pk) return;
  ++peer->tries;
  peer->lastSend = Now();
  peer->deadline = peer->lastSend + peer->timeout;
  // The result is not looked at: a failed send uses up one try and is repeated at the deadline
  // like a lost datagram.
  SendTo(obj->mainSocket, peer->address, pk->port, pk->data, pk->size);
  // The schedule thread may be sleeping towards a later deadline and has to work out its wait
  // again.
  obj->listChanged.notify_all();
}

// Resets the tries for the next packet but leaves the deadline alone, so callers that keep the
// peer follow up with SendHead.
void DropHead(UdpPeer *peer) {
  UdpPacket *pk = peer->packets;
  if (!pk) return;
  peer->packets = pk->next;
  --peer->queued;
  delete pk;
  peer->tries = 0;
}

void FreePeer(UdpPeer *peer) {
  while (peer->packets) DropHead(peer);
  delete peer;
}

void RemovePeer(CmdUdp *obj, UdpPeer *peer) {
  for (UdpPeer **p = &obj->peers; *p; p = &(*p)->next) {
    if (*p != peer) continue;
    *p = peer->next;
    FreePeer(peer);
    return;
  }
}

void AckReceived(CmdUdp *obj, const char *address, unsigned sequence) {
  std::lock_guard<std::mutex> g(obj->listLock);
  UdpPeer *peer = FindPeer(obj, address);
  if (!peer || !peer->packets) return;
  // Only the head is in flight, so a late acknowledgement of a packet already dropped does not
  // match and removes nothing.
  if (plugkit::LoadU16le(peer->packets->data + 4) == sequence) {
    DropHead(peer);
    if (peer->packets) SendHead(obj, peer);
  }
  double rtt = 2.0 * (Now() - peer->lastSend);
  peer->timeout = rtt < kTimeoutMin ? kTimeoutMin : rtt > kTimeoutMax ? kTimeoutMax : rtt;
}

// Retransmission: sleeps on the list's condition until the earliest
// deadline of a peer in flight, or until something is queued or acked.
void Schedule(CmdUdp *obj, const std::atomic<bool> &stop) {
  std::unique_lock<std::mutex> l(obj->listLock);
  while (!stop.load()) {
    const double now = Now();
    // With nothing in flight the thread still looks again after one scaled second.
    double earliest = now + 1.0;
    for (UdpPeer *p = obj->peers, *next = nullptr; p; p = next) {
      // Taken now because RemovePeer may free p in this round.
      next = p->next;
      if (!p->packets) continue;
      if (p->deadline > now) {
        if (p->deadline < earliest) earliest = p->deadline;
        continue;
      }
      // The first send counts too, so there are three resends. With a time-out staying at 4 s, a
      // packet goes out at 0, 4, 8 and 12 s and is given up at 16 s.
      if (p->tries < QXCUDP_MAX_SENDS) {
        SendHead(obj, p);
      } else if (p->queued > kGiveUpWholePeer) {
        // The sequence counter goes with the peer, so the next command to this address starts
        // again at 1.
        RemovePeer(obj, p);
        continue;
      } else {
        DropHead(p);
        if (p->packets) SendHead(obj, p);
      }
      if (p->packets && p->deadline < earliest) earliest = p->deadline;
    }
    // Deadlines are in scaled seconds but the condition waits in real time, hence the division.
    // The added millisecond rounds up, so the thread does not wake just short of a deadline:
    // 0.2505 s becomes 251 ms. The cap of 1000 ms also bounds the sleep when no notification
    // comes.
    const double wait = (earliest - now) / qxr_TimeScale();
    const auto ms = std::chrono::milliseconds(wait < 0.001 ? 1 : wait > 1.0 ? 1000 : static_cast<long>(wait * 1000) + 1);
    obj->listChanged.wait_for(l, ms);
  }
}

void Receive(CmdUdp *obj, const std::atomic<bool> &stop) {
  if (!obj->perInterface) {
    obj->mainSocket = QXCUDP_Init_socket(obj->port, nullptr);
    if (obj->mainSocket < 0) QXR_LOGI("%s %d QXCUDP_Init_socket failed!", __func__, __LINE__);
  }
  // Set even when the socket could not be made, so that QXCUDP_BoundPort does not wait in vain.
  obj->ready.store(1);
  if (!obj->perInterface && obj->mainSocket < 0) return;
  // The largest datagram (head and payload) and its NUL.
  unsigned char buf[QXCUDP_HEAD + QXCUDP_MAX_PAYLOAD + 1];
  while (!stop.load()) {
    // Datagrams arriving meanwhile stay in the sockets' buffers, as far as these have room, and
    // are read once the answer changes.
    if (obj->active && obj->active() == 0) {
      usleep(10000);
      continue;
    }
    std::vector<pollfd> fds;
    std::vector<const char *> names;
    CmdUdpSlot copy[QXCUDP_SLOTS];
    if (obj->mainSocket >= 0) {
      fds.push_back({obj->mainSocket, POLLIN, 0});
      names.push_back("");
    }
    {
      std::lock_guard<std::mutex> g(g_slotLock);
      // Working on a copy keeps the lock free during poll and the callback, which may therefore
      // call the slot functions. The names collected below point into this copy and hold for one
      // round only.
      std::memcpy(copy, obj->slots, sizeof copy);
    }
    for (const CmdUdpSlot &s : copy) {
      if (!s.inUse || s.socket < 0) continue;
      fds.push_back({s.socket, POLLIN, 0});
      names.push_back(s.ifName);
    }
    if (fds.empty()) {
      usleep(kSelectMs * 1000);
      continue;
    }
    // The time-out also bounds how long a new slot, a changed `active` answer or a stop goes
    // unnoticed.
    if (poll(fds.data(), fds.size(), kSelectMs) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      // MSG_TRUNC makes recvfrom return the datagram's real length, so an oversize one is
      // recognised and dropped rather than delivered cut. One byte is held back for the NUL.
      ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf - 1, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr *>(&from), &fromLen);
      if (n <= 0 || n > static_cast<ssize_t>(sizeof buf - 1)) continue;  // errors and oversize datagrams
      buf[n] = '\0';
      char address[INET6_ADDRSTRLEN];
      int port = 0;
      AddressText(from, address, sizeof address, &port);
      const int head = udp_RecvCommand(obj, fds[i].fd, buf, static_cast<int>(n), address, port);
      // Runs on the receive thread with no lock held. Acknowledgements and datagrams without the
      // marker give head 0, and a bare head has no payload to hand over.
      if (head > 0 && n > head && obj->callback)
        obj->callback(reinterpret_cast<char *>(buf) + head, static_cast<int>(n) - head, address, port, obj->port,
                      fds[i].fd, names[i]);
    }
  }
}

}  // namespace

int udp_PostCommand(int socket, const char *address, int port, const void *payload, int len, int sequence) {
  if (!address || len < 0) return -1;
  if (len > QXCUDP_MAX_PAYLOAD) len = QXCUDP_MAX_PAYLOAD;
  unsigned char d[QXCUDP_HEAD + QXCUDP_MAX_PAYLOAD];
  FillHead(d, static_cast<unsigned>(sequence), 0, static_cast<unsigned>(len));
  if (len > 0 && payload) std::memcpy(d + QXCUDP_HEAD, payload, static_cast<size_t>(len));
  int ret = SendTo(socket, address, port, d, QXCUDP_HEAD + len);
  QXR_LOGI("%s %d _skt = %d, iRet = %d", __func__, __LINE__, socket, ret);
  return ret;
}

int udp_AddCommand(CmdUdp *obj, int socket, const char *address, int port, const void *payload, int len,
                   int reliable) {
  if (!obj || !address || len < 0 || (len > 0 && !payload)) return -1;
  // Plain datagrams bypass the list: sequence 0, no resend and no acknowledgement.
  if (!reliable) return udp_PostCommand(socket, address, port, payload, len, 0);
  if (len > QXCUDP_MAX_PAYLOAD) len = QXCUDP_MAX_PAYLOAD;
  std::lock_guard<std::mutex> g(obj->listLock);
  UdpPeer *peer = FindPeer(obj, address);
  if (!peer) {
    peer = new (std::nothrow) UdpPeer{};
    if (!peer) return -1;
    std::snprintf(peer->address, sizeof peer->address, "%s", address);
    peer->timeout = kTimeoutMax;
    UdpPeer **tail = &obj->peers;
    while (*tail) tail = &(*tail)->next;
    *tail = peer;
  }
  // The limit includes the packet in flight; a full queue refuses the new command and keeps the
  // old ones.
  if (peer->queued >= QXCUDP_PEER_QUEUE) return -1;
  auto *pk = new (std::nothrow) UdpPacket;
  if (!pk) return -1;
  ++peer->sequence;  // wraps at 65535
  FillHead(pk->data, peer->sequence, 1, static_cast<unsigned>(len));
  if (len > 0) std::memcpy(pk->data + QXCUDP_HEAD, payload, static_cast<size_t>(len));
  pk->size = QXCUDP_HEAD + len;
  pk->port = port;
  pk->next = nullptr;
  UdpPacket **tail = &peer->packets;
  while (*tail) tail = &(*tail)->next;
  *tail = pk;
  // Sent now only if nothing was in flight; otherwise it waits until those before it are
  // acknowledged or given up. The 0 returned means queued, not delivered.
  if (++peer->queued == 1) SendHead(obj, peer);
  return 0;
}

int udp_RecvCommand(CmdUdp *obj, int socket, const unsigned char *data, int len, const char *fromAddress,
                    int fromPort) {
  if (!obj || !data || len < QXCUDP_HEAD) return 0;
  if (data[0] != 0xBE || data[1] != 0xBE || data[2] != 0xE5 || data[3] != 0xE5) return 0;
  // After the four marker bytes: sequence, flag and length, little-endian.
  plugkit::ByteReader head(data + 4, 6);
  const unsigned sequence = head.u16le();
  const unsigned flag = head.u16le();
  const unsigned length = head.u16le();
  // Every copy is acknowledged, since a repeat means the earlier answer may have been lost.
  // Repeats are not filtered out, so the callback can see the same command twice.
  if (flag == 1) {
    // Acked on the socket it came in on: in per-interface mode too.
    udp_PostCommand(socket, fromAddress, fromPort, nullptr, 0, static_cast<int>(sequence));
    return QXCUDP_HEAD;
  }
  // An acknowledgement is a datagram whose flag is not 1 and whose length is 0; its sequence is
  // that of the datagram it answers.
  if (length == 0) {
    AckReceived(obj, fromAddress, sequence);
    return 0;
  }
  return QXCUDP_HEAD;
}

double udp_PeerTimeout(CmdUdp *obj, const char *address) {
  std::lock_guard<std::mutex> g(obj->listLock);
  UdpPeer *p = FindPeer(obj, address);
  return p ? p->timeout : -1;
}

int udp_QueueLen(CmdUdp *obj, const char *address) {
  std::lock_guard<std::mutex> g(obj->listLock);
  UdpPeer *p = FindPeer(obj, address);
  return p ? p->queued : 0;
}

int QXCUDP_Init_socket(int port, const char *ifName) {
  int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    QXR_LOGI("%s %d CMD UDP: socket", __func__, __LINE__);
    return -1;
  }
  int off = 0, on = 1;
  // IPV6_V6ONLY off lets the one socket take IPv4 as well and must be set before bind. The reuse
  // options let several sockets hold the same port, as per-interface mode needs.
  if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
    QXR_LOGI("%s %d setsockopt error", __func__, __LINE__);
  // The interface first: the socket then only sees what arrives there.
  if (ifName && ifName[0] &&
      setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifName, static_cast<socklen_t>(std::strlen(ifName) + 1)) != 0)
    QXR_LOGI("%s %d CMD UDP :setsockopt SO_BINDTODEVICE Error", __func__, __LINE__);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  a.sin6_addr = in6addr_any;
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) QXR_LOGI("%s %d CMD UDP :bind Error", __func__, __LINE__);
  if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) != 0)
    QXR_LOGI("%s %d CMD UDP :setsockopt IP_MULTICAST_LOOP Error", __func__, __LINE__);
  if (setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &on, sizeof on) != 0)
    QXR_LOGI("%s %d CMD UDP :setsockopt IPV6_MULTICAST_LOOP Error", __func__, __LINE__);
  // Index 0 leaves the choice of interface for the group membership to the system.
  const unsigned ifIndex = ifName && ifName[0] ? if_nametoindex(ifName) : 0;
  for (const char *group : kGroups) {
    ip_mreqn m{};
    inet_pton(AF_INET, group, &m.imr_multiaddr);
    m.imr_ifindex = static_cast<int>(ifIndex);
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
      QXR_LOGI("%s %d CMD UDP :setsockopt", __func__, __LINE__);
  }
  return s;
}

void QXCUDP_Init(CmdUdp *obj, int port, CmdUdpRecv callback, void *user, int, int perInterface) {
  if (!obj) return;
  obj->port = port;
  obj->mainSocket = -1;
  obj->perInterface = perInterface;
  obj->callback = callback;
  obj->user = user;
  // Cleared before the thread starts, so a waiter sees only the signal of the new thread.
  obj->ready.store(0);
  {
    std::lock_guard<std::mutex> g(g_slotLock);
    for (CmdUdpSlot &s : obj->slots) {
      std::memset(&s, 0, sizeof s);
      s.socket = -1;
    }
  }
  {
    std::lock_guard<std::mutex> g(obj->listLock);
    while (obj->peers) {
      UdpPeer *p = obj->peers;
      obj->peers = p->next;
      FreePeer(p);
    }
  }
  // The thread reads the port, mode, callback and slots, so all of them are filled in before this
  // point.
  if (!obj->recvThread.Start("TskUdpCmdRecvV2", [obj](const std::atomic<bool> &stop) { Receive(obj, stop); })) {
    QXR_LOGI("%s %d PthreadCmdRecv  thread creation failed!", __func__, __LINE__);
    return;
  }
  QXR_LOGI("%s %d PthreadCmdRecv thread creation successed!", __func__, __LINE__);
  if (!obj->scheduleThread.Start("udp_cmdSchedule", [obj](const std::atomic<bool> &stop) { Schedule(obj, stop); }))
    QXR_LOGI("%s %d cmdSchedule  thread creation failed!", __func__, __LINE__);
}

int QXCUDP_AddNetIf(CmdUdp *obj, const char *name, int index) {
  if (!obj || !name || !name[0]) return -1;
  if (std::strcmp(name, "lo") == 0) return 0;
  std::lock_guard<std::mutex> g(g_slotLock);
  CmdUdpSlot *slot = nullptr;
  // A slot keeps its name while out of use, so an interface that comes back finds its old slot and
  // open socket.
  for (CmdUdpSlot &s : obj->slots)
    if (s.ifName[0] && std::strncmp(s.ifName, name, sizeof s.ifName - 1) == 0) slot = &s;
  if (!slot) {
    for (CmdUdpSlot &s : obj->slots)
      if (!slot && !s.ifName[0]) slot = &s;
    if (!slot) return -1;
    std::snprintf(slot->ifName, sizeof slot->ifName, "%.63s", name);
    slot->socket = -1;
  }
  // Also tries again for a known interface whose socket could not be made earlier.
  if (slot->socket < 0) slot->socket = QXCUDP_Init_socket(obj->port, slot->ifName);
  slot->inUse = 1;
  slot->ifIndex = index;
  return 0;
}

int QXCUDP_UpdateNetIf(CmdUdp *obj, const char *name) {
  if (!obj) return -1;
  if (!obj->perInterface) return 0;
  struct if_nameindex *list = if_nameindex();
  if (!list) return -1;
  {
    std::lock_guard<std::mutex> g(g_slotLock);
    // Slots are only marked here and revived below, so an interface that has gone keeps its socket
    // but Receive skips it. With `name` given, the other slots stay out of use. The lock is
    // released first because QXCUDP_AddNetIf takes it itself.
    for (CmdUdpSlot &s : obj->slots) s.inUse = 0;
  }
  for (struct if_nameindex *i = list; i->if_index != 0 && i->if_name; ++i)
    if (!name || std::strcmp(name, i->if_name) == 0) QXCUDP_AddNetIf(obj, i->if_name, static_cast<int>(i->if_index));
  if_freenameindex(list);
  return 0;
}

int QXCUDP_SendData(CmdUdp *obj, const char *address, int port, const void *data, int len, int reliable) {
  // Fails in per-interface mode, where there is no main socket. An empty payload is refused; sent
  // plainly it would read as an acknowledgement.
  if (!obj || obj->mainSocket < 0 || !data || !address || len <= 0) return -1;
  if (len > QXCUDP_SEND_MAX) len = QXCUDP_SEND_MAX;
  return udp_AddCommand(obj, obj->mainSocket, address, port, data, len, reliable);
}

// The socket still belongs to the object, so the caller must not close it.
int QXCUDP_SlotSocket(CmdUdp *obj, const char *ifName) {
  if (!obj || !ifName) return -1;
  std::lock_guard<std::mutex> g(g_slotLock);
  for (const CmdUdpSlot &s : obj->slots)
    if (s.inUse && std::strcmp(s.ifName, ifName) == 0) return s.socket;
  return -1;
}

int QXCUDP_BoundPort(CmdUdp *obj) {
  if (!obj) return -1;
  // The receive thread stores the main socket before it sets ready, so the socket may be read once
  // ready is seen.
  for (int i = 0; i < 100 && !obj->ready.load(); ++i) usleep(10000);
  int s = obj->mainSocket;
  sockaddr_in6 a{};
  socklen_t len = sizeof a;
  if (s < 0 || getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) return -1;
  return ntohs(a.sin6_port);
}

void QXCUDP_Close(CmdUdp *obj) {
  if (!obj) return;
  obj->recvThread.Stop();
  {
    std::lock_guard<std::mutex> g(obj->listLock);
    obj->listChanged.notify_all();
  }
  obj->scheduleThread.Stop();
  // Both threads have ended by now; Receive reads from this socket and the schedule thread resends
  // on it.
  if (obj->mainSocket >= 0) close(obj->mainSocket);
  obj->mainSocket = -1;
  std::lock_guard<std::mutex> g(g_slotLock);
  for (CmdUdpSlot &s : obj->slots) {
    if (s.socket >= 0) close(s.socket);
    s.socket = -1;
    s.inUse = 0;
    // An empty name is what marks a slot as free for QXCUDP_AddNetIf.
    s.ifName[0] = '\0';
  }
  // Taken while g_slotLock is still held; code that needs both locks must keep this order to avoid
  // a deadlock.
  std::lock_guard<std::mutex> l(obj->listLock);
  while (obj->peers) {
    UdpPeer *p = obj->peers;
    obj->peers = p->next;
    FreePeer(p);
  }
}

}  // namespace qxravlon
