// Sockets of a channel object: one TCP connection for the RTSP session (and
// interleaved media) and UDP connections for RTP and RTCP, each with its own
// receive store, watched by one epoll thread; two workers do the TCP reads.
#ifndef ONVIF_CONNECTION_H
#define ONVIF_CONNECTION_H

#include <netinet/in.h>
#include <stdint.h>

#include "net/data_linked_list.h"
#include "util/onvif_helpers.h"

namespace onvif {

#define ONVIF_CONN_TCP 0
#define ONVIF_CONN_UDP 1
#define ONVIF_RING_SIZE 614400
#define ONVIF_FIFO_LIMIT 614400
#define ONVIF_UDP_DATAGRAM_MAX 131072
/* Result of a connect whose socket could not be made because the process
 * or the system ran out of descriptors (else -1 on a failure). */
#define ONVIF_CONN_NO_DESCRIPTORS (-24)

struct TVChan;
struct OnvifConnect;

typedef int (*ConnOp)(struct OnvifConnect *conn);
typedef int (*ConnSendOp)(struct OnvifConnect *conn, const void *data, int length);
typedef int (*ConnAddrOp)(struct OnvifConnect *conn, const char *address);
typedef int (*ConnConnectOp)(struct OnvifConnect *conn, const char *address, int port);
typedef int (*ConnJoinOp)(struct OnvifConnect *conn, const struct sockaddr *interfaceAddress);

typedef struct OnvifConnect {
  int m_iSocket;
  char m_pcLAddr[40];
  char m_pcRAddr[40];
  int m_iLPort; /* 0: system's choice; negative: no bind */
  int m_iRPort;
  struct sockaddr_in6 m_tLocalAddr; /* 28 bytes, IPv4 or IPv6 */
  struct sockaddr_in6 m_tDestAddr;
  int m_iType;  /* ONVIF_CONN_TCP or ONVIF_CONN_UDP */
  int m_iState; /* 0 closed, 2 open */
  int m_iError; /* 0 usable, -1 receive failure or peer close, -2 send failure */
  int m_iLastRecv;
  int m_iLastDiscard;
  int m_iReleased;
  cbuf *m_ptRing;            /* TCP */
  data_buffer *m_ptRecvFifo; /* UDP */
  data_buffer *m_ptSendFifo; /* both: bytes a send could not take at once */
  data_entry *m_ptSendEntry;
  int m_iSendOffset;
  data_entry *m_ptRecvEntry;
  int m_iRecvOffset;
  struct TVChan *m_ptOwner;
  Guard m_tLock;
  /* operations */
  ConnOp RecvEpool;
  ConnOp SendEpool;
  ConnSendOp RecvBuffer;
  ConnSendOp SendBuffer;
  ConnAddrOp m_Bind;
  ConnConnectOp Connect;
  ConnOp Close;
  ConnJoinOp JoinMulticast;
  /* epoll bookkeeping: interest mask in force, and a TCP ring that was full
   * when the worker last read (reading resumes once a consumer frees room) */
  uint32_t m_uiEpollMask;
  int m_iRecvStalled;
  /* diagnostics */
  int print_sign;
  int epoll_sign;
  int m_iRecvBytes;
  int m_iRecvPackets;
} OnvifConnect;

typedef struct ConnectTask {
  OnvifConnect *conn;
  int kind; /* 0 receive, 1 send */
} ConnectTask;

int InitConnection(OnvifConnect *conn, int type, int localPort, struct TVChan *owner);
int UnInitConnection(OnvifConnect *conn);
int ConnectionGetLocalAddr(OnvifConnect *conn, struct sockaddr_in6 *out);
/* Caller holds the lock. */
int ConnectionSetError(OnvifConnect *conn, int code);
/* After a consumer took bytes from the TCP ring (lock held or not): resumes
 * reading when the ring had been full. */
void ConnectionRecvResume(OnvifConnect *conn);

/* How long the orderly end of a TCP connection waits for its peer to close
 * (500 ms; tests lengthen it). */
void ConnectionSetCloseWait(int ms);
/* Closes a connection in two steps, so that the wait for the peer holds no
 * lock. A TCP connection in good order is written shut (what was written
 * last, a TEARDOWN, reaches the peer before the reset of the zero-linger
 * close would discard it) and its socket taken out: the answer, which the
 * caller hands to ConnectionFinishCloses. Any other socket is closed at once
 * (-1). The connection is closed from here on either way. */
int ConnectionDetachForClose(OnvifConnect *conn);
/* Reads and drops what the peers of sockets taken by ConnectionDetachForClose
 * still send until each has closed, or the close wait has passed since the
 * call, and closes them: all together, so that closes made at once wait once. */
void ConnectionFinishCloses(const int *sockets, int count);

int DnsIpToIp(const char *name, char *out, int outLength);
int CheckPort(int port);
/* The same for a UDP port (multicast client ports are UDP). */
int CheckUdpPort(int port);

int OnvifEpollStart(void);
int EpollAdd(OnvifConnect *conn, int mode);
int EpollDel(OnvifConnect *conn);
/* Before a connection's stores go: no event fetched earlier and no queued
 * or running worker task of it is served afterwards. Called without the
 * connection's lock. */
void ConnectionForget(OnvifConnect *conn);
int TaskListCreate(void);
int TaskListPush(const ConnectTask *task);
int TaskListPop(ConnectTask *out);
/* The two connection workers (started by Init, or by tests). */
void *phtread_EpoolConnect(void *arg);
/* Starts the epoll thread and both workers once per process (tests and Init
 * share it). 0 or -1. */
int OnvifConnectionLayerStart(void);

/* Called (when set) after new bytes reached a connection's receive store,
 * outside the connection lock; the media path fills it. */
typedef void (*OnvifRecvNotify)(OnvifConnect *conn);
void OnvifSetRecvNotify(OnvifRecvNotify fn);

}  // namespace onvif

#endif
