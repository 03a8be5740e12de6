/*
 * Sends and receives raw Ethernet frames of one ethertype over a link-layer socket. qxraw_Create
 * opens the socket and starts a thread in Receive, which polls, reads a frame and passes it to
 * qxraw_Deliver, so handlers run on that thread. Sending happens on the caller's thread:
 * qxraw_SendMsg looks up the interface, has qxraw_FillFrame build the frame and sends it. The two
 * sides share the socket and the ethertype, both set before the thread starts, while the handlers
 * are atomics because qxraw_SetEvent may swap them at run time.
 */
#include "net/qx_raw.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/qxr_log.h"
#include "plugkit/byte_reader.h"
#include "plugkit/worker_thread.h"
#include "qx_log.h"

namespace qxravlon {

#define QXRAW_LOGI(...)                                                        \
  do {                                                                         \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, "qxraw", QX_LOG_INFO, __VA_ARGS__); \
  } while (0)

struct QxRaw {
  int socket = -1;
  int ethertype = 0;
  std::atomic<QxRawEvent> rcvEvent{nullptr};
  std::atomic<QxRawEvent> secondEvent{nullptr};
  plugkit::WorkerThread receiver;
};

namespace {

// Head and largest payload together, 14 + 2034 = 2048; recv cuts a longer frame to this size.
constexpr int kFrameMax = 2048;
constexpr int kPollMs = 100;

// The frame's ethertype, big-endian after the two addresses; 0 for a frame
// too short to hold it.
int EtherType(const unsigned char *frame, int len) {
  plugkit::ByteReader r(frame, len > 0 ? static_cast<size_t>(len) : 0);
  r.skip(12);
  return r.u16be();
}

// Reads frames until stopped; a poll time-out lets the stop take effect
// without waiting for the next frame.
void Receive(QxRaw *raw, const std::atomic<bool> &stop) {
  unsigned char frame[kFrameMax];
  while (!stop.load()) {
    pollfd p{raw->socket, POLLIN, 0};
    int n = poll(&p, 1, kPollMs);
    // A time-out and an interrupted poll both go back to the stop check, so an idle thread notices
    // a stop within about 100 ms.
    if (n <= 0) continue;
    std::memset(frame, 0, sizeof frame);
    // Non-blocking even after poll, so that a readiness that yields no frame cannot hold the
    // thread past a stop.
    ssize_t len = recv(raw->socket, frame, sizeof frame, MSG_DONTWAIT);
    if (len < 0) continue;
    // Loaded once, so the log line and the delivery see the same handler even if it is swapped in
    // between.
    QxRawEvent handler = raw->rcvEvent.load();
    QXRAW_LOGI("%s %d h_proto=%d,%d,m_pRcvEvent=%p,iDataLen=%d", __func__, __LINE__,
               EtherType(frame, static_cast<int>(len)),
               raw->ethertype, reinterpret_cast<void *>(handler), static_cast<int>(len));
    qxraw_Deliver(frame, static_cast<int>(len), raw->ethertype, handler, raw);
  }
}

}  // namespace

int qxraw_FillFrame(unsigned char *frame, const unsigned char destMac[6], const unsigned char srcMac[6], int ethertype,
                    const void *payload, int len) {
  if (!frame || !destMac || !srcMac || (!payload && len > 0) || len < 0) return -1;
  // A longer payload is cut, not refused: 3000 bytes give a 2048-byte frame.
  if (len > QXRAW_MAX_PAYLOAD) len = QXRAW_MAX_PAYLOAD;
  std::memcpy(frame, destMac, 6);
  std::memcpy(frame + 6, srcMac, 6);
  // Network byte order, high byte first: 0x8083 is written as 0x80, 0x83.
  frame[12] = static_cast<unsigned char>(ethertype >> 8);
  frame[13] = static_cast<unsigned char>(ethertype);
  if (len > 0) std::memcpy(frame + QXRAW_HEAD, payload, static_cast<size_t>(len));
  return QXRAW_HEAD + len;
}

int qxraw_Deliver(const unsigned char *frame, int len, int ethertype, QxRawEvent handler, void *context) {
  if (!frame || !handler || len <= QXRAW_HEAD) return 0;
  if (EtherType(frame, len) != ethertype) return 0;
  // The pointers lead into the caller's frame buffer, which Receive overwrites with the next
  // frame, so a handler must copy what it wants to keep.
  handler(frame + QXRAW_HEAD, len - QXRAW_HEAD, frame + 6, context);
  return 1;
}

QxRaw *qxraw_Create(int ethertype, int *error) {
  if (error) *error = 0;
  QxRaw *raw = new (std::nothrow) QxRaw;
  if (!raw) {
    if (error) *error = QXRAW_ERR_NULL;
    return nullptr;
  }
  raw->ethertype = ethertype;
  raw->socket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(static_cast<uint16_t>(ethertype)));
  if (raw->socket < 0) {
    QXRAW_LOGI("%s %d raw socket: %s", __func__, __LINE__, std::strerror(errno));
    delete raw;
    if (error) *error = QXRAW_ERR_SOCKET;
    return nullptr;
  }
  // The thread reads the socket and the ethertype without a lock, so both must be set by now.
  if (!raw->receiver.Start("TskQxRawRcvProc", [raw](const std::atomic<bool> &stop) { Receive(raw, stop); })) {
    close(raw->socket);
    delete raw;
    if (error) *error = QXRAW_ERR_THREAD;
    return nullptr;
  }
  return raw;
}

int qxraw_SetEvent(int which, QxRawEvent handler, QxRaw *raw) {
  if (!raw) return QXRAW_ERR_NULL;
  if (which == 1) {
    // A null handler stops delivery only: frames are still read, and qxraw_Deliver drops them.
    raw->rcvEvent.store(handler);
  } else if (which == 2) {
    raw->secondEvent.store(handler);
  } else {
    return QXRAW_ERR_EVENT;
  }
  return 0;
}

int qxraw_SendMsg(const void *payload, int len, const char *ifName, const unsigned char destMac[6], int broadcast,
                  QxRaw *raw) {
  if (!raw || !payload || !ifName || !destMac || len < 0) return QXRAW_ERR_NULL;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifName);
  if (ioctl(raw->socket, SIOCGIFHWADDR, &ifr) != 0) return -1;
  unsigned char frame[QXRAW_HEAD + QXRAW_MAX_PAYLOAD];
  unsigned char own[6];
  // Copied out before the next ioctl, because the hardware address and the interface index share
  // one union in ifreq.
  std::memcpy(own, ifr.ifr_hwaddr.sa_data, 6);
  const int frameLen = qxraw_FillFrame(frame, destMac, own, raw->ethertype, payload, len);
  if (ioctl(raw->socket, SIOCGIFINDEX, &ifr) != 0) return -1;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(static_cast<uint16_t>(raw->ethertype));
  to.sll_ifindex = ifr.ifr_ifindex;
  to.sll_hatype = ARPHRD_ETHER;
  // The flag changes only this field; the frame still goes to destMac, so a broadcast needs the
  // broadcast address there.
  to.sll_pkttype = broadcast == 1 ? PACKET_BROADCAST : PACKET_OTHERHOST;
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, destMac, 6);
  int ret = static_cast<int>(
      sendto(raw->socket, frame, static_cast<size_t>(frameLen), 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
  QXRAW_LOGI("%s,%d,iRet=%d", __func__, __LINE__, ret);
  return ret;
}

int qxraw_Destroy(QxRaw *raw) {
  if (!raw) return QXRAW_ERR_NULL;
  // The thread must have ended before the socket is closed and the context freed, as it uses both.
  raw->receiver.Stop();
  if (raw->socket >= 0) close(raw->socket);
  delete raw;
  return 0;
}

}  // namespace qxravlon
