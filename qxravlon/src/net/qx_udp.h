// UDP command channel of the LAN search and the IP change: an object that
// owns its receiving sockets (one dual-stack socket, or one socket bound to
// each network interface), a receive thread that hands every datagram's
// payload to a callback, and the reliable list through which it sends:
// every datagram carries a 10-byte head; reliable ones are queued per peer,
// sent up to four times and acknowledged by the peer.
#ifndef QXR_UDP_H
#define QXR_UDP_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "plugkit/worker_thread.h"

namespace qxravlon {

#define QXCUDP_SLOTS 8
#define QXCUDP_MAGIC 0xE5E5BEBEu
#define QXCUDP_HEAD 10
#define QXCUDP_MAX_PAYLOAD 1024
#define QXCUDP_SEND_MAX 1008  // what QXCUDP_SendData takes of a payload
#define QXCUDP_PEER_QUEUE 102
#define QXCUDP_MAX_SENDS 4

typedef void (*CmdUdpRecv)(const char *payload, int len, const char *fromAddress, int fromPort, int localPort,
                           int socket, const char *ifName);

struct CmdUdpSlot {
  int inUse;
  int socket;  // -1 none
  int ifIndex;
  char ifName[64];
};

struct UdpPeer;

struct CmdUdp {
  int port = 0;
  int mainSocket = -1;  // -1 in per-interface mode
  int perInterface = 0; // 1: one socket per network interface
  CmdUdpSlot slots[QXCUDP_SLOTS] = {};
  CmdUdpRecv callback = nullptr;
  void *user = nullptr;
  int (*active)(void) = nullptr;  // while it answers 0 nothing is read
  // Wakes the receive thread for a change of slots or of `active`, or to
  // stop: it otherwise sleeps until a datagram comes.
  int wakeFd = -1;

  // The reliable list: peers with their queues, served by the schedule
  // thread, which sleeps until the earliest deadline or a change.
  std::mutex listLock;
  std::condition_variable listChanged;
  UdpPeer *peers = nullptr;
  std::atomic<int> ready{0};  // the main socket (if any) is set up
  plugkit::WorkerThread recvThread, scheduleThread;
};

// Fills the object (port, callback, mode, empty peer list), clears the
// slots and starts the receive thread, which makes the main socket in
// single-socket mode. Port 0 lets the system choose (tests).
void QXCUDP_Init(CmdUdp *obj, int port, CmdUdpRecv callback, void *user, int ignored, int perInterface);
// Wakes every object's receive thread to look at its `active` answer again:
// called where that answer turns, so a receiver never polls for it.
void QXCUDP_WakeAll(void);
// A dual-stack socket on the port with the search groups joined, bound to
// the named interface when one is given; negative when none can be made.
int QXCUDP_Init_socket(int port, const char *ifName);
// Per-interface mode: refresh the slots from the system's interfaces (all,
// or only `name`). 0, or -1 for a NULL object or an unreadable list.
int QXCUDP_UpdateNetIf(CmdUdp *obj, const char *name);
// Gives interface `name` a slot with a socket ("lo" is ignored); -1 when
// all slots are taken.
int QXCUDP_AddNetIf(CmdUdp *obj, const char *name, int index);
// Sends a payload (cut to 1008 bytes) to address:port on the main socket,
// reliably when `reliable` is 1. The list's result; -1 without main socket.
int QXCUDP_SendData(CmdUdp *obj, const char *address, int port, const void *data, int len, int reliable);
// Stops both threads and closes every socket; the peer list is freed.
void QXCUDP_Close(CmdUdp *obj);
// The socket of the slot named `ifName`, or -1.
int QXCUDP_SlotSocket(CmdUdp *obj, const char *ifName);
// The port the main socket (or else the first slot) is bound to; waits up
// to a second for the receive thread to make the main socket.
int QXCUDP_BoundPort(CmdUdp *obj);

// One plain datagram with the head (flag 0, the given sequence) to an IPv4
// or IPv6 address text; len 0 is an acknowledgement. The sendto result.
int udp_PostCommand(int socket, const char *address, int port, const void *payload, int len, int sequence);
// Queues a reliable datagram for the peer (or posts a plain one): -1 for a
// NULL argument, a failed allocation or a full queue.
int udp_AddCommand(CmdUdp *obj, int socket, const char *address, int port, const void *payload, int len,
                   int reliable);
// Handles the head of a received datagram: acknowledges a reliable one,
// takes an acknowledgement. 10 when a payload is to be delivered, else 0.
// Acknowledgements go out on `socket`, the one the datagram came in on.
int udp_RecvCommand(CmdUdp *obj, int socket, const unsigned char *data, int len, const char *fromAddress,
                    int fromPort);
// The peer's current retransmission time-out in seconds, or -1 (tests).
double udp_PeerTimeout(CmdUdp *obj, const char *address);
// Datagrams queued for the peer (tests).
int udp_QueueLen(CmdUdp *obj, const char *address);

}  // namespace qxravlon

#endif
