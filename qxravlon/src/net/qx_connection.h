// Connection layer: every TCP connection of the plug-in (device command and
// data connections, the directory connection) and its datagram sockets run
// over qx_connection records from two fixed pools. A record owns a receive
// ring and a send ring; sockets are non-blocking, a connect in progress is
// completed by the poller thread, and a connected socket is served by the
// host's event loop, which calls back when it is readable or writable.
#ifndef QXR_CONNECTION_H
#define QXR_CONNECTION_H

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>

#include "net/rngbuf.h"

// The device and stream a connection belongs to (device/ defines them).
struct NvsItem;
struct VideoChannel;

namespace qxravlon {

// Connection types (below 100 a stream connection).
enum QxConnType {
  QXCONN_COMMAND = 0,
  QXCONN_DATA = 1,
  QXCONN_DIRECTORY = 3,  // blocking connect
  QXCONN_DATAGRAM = 100,
};

enum QxConnState { QXCONN_IDLE = 0, QXCONN_CONNECTING = 1, QXCONN_CONNECTED = 2 };

// Close reasons.
#define QXCONN_OPEN 0
#define QXCONN_RECV_CLOSED (-1)
#define QXCONN_SEND_FAILED (-2)

// Pools.
#define QXCONN_POOL_COMMAND 0  // command and directory connections
#define QXCONN_POOL_DATA 1

// Ring capacities and socket buffers.
#define QXCONN_CMD_RECV_RING 131072
#define QXCONN_DATA_RECV_RING 262144
#define QXCONN_SEND_RING 65536
#define QXCONN_SOCK_RCVBUF 131072
#define QXCONN_SOCK_RCVBUF_DGRAM 65536
#define QXCONN_SOCK_SNDBUF 65536

// Result of Inner_DoConnectFinsh when the loop refuses the socket.
#define QXCONN_LOOP_REFUSED (-6)

struct qx_connection {
  void *loop;
  NvsItem *owner;
  VideoChannel *channel;
  void *user;
  qx_connection *nextFree;
  int index;
  std::atomic<int> socket;  // -1 before the state turns idle
  char peerAddress[64];
  int peerPort;
  int localPort;
  std::atomic<int> state;
  std::atomic<int> closeReason;
  int type;
  sockaddr_in localAddr4;
  sockaddr_in peerAddr4;
  sockaddr_in6 localAddr6;
  sockaddr_in6 peerAddr6;
  rngbuf *m_RcvRngBuf;
  int rcvSize;
  rngbuf *m_SndRngBuf;
  int sndSize;
  int (*connection_flush)(qx_connection *conn);
  int (*connection_recv)(qx_connection *conn);
  int (*connection_send)(qx_connection *conn, const void *data, int len);
  int (*connection_close)(qx_connection *conn);
  int (*connection_connect)(qx_connection *conn, const char *address, int port);
  pthread_mutex_t mutex;
  // A readable event found the receive ring full: the frame extractor reads
  // again once it has made room (events are edge-triggered).
  std::atomic<int> recvStalled;
  int pool;
  int inPool;  // 1 while on the pool's free list
};

int qx_connections_init(int commandCount, int dataCount);
// Stops the poller thread (the pools stay); for the plug-in's unload.
void qx_connections_stop(void);
qx_connection *qx_get_connection(int pool, int sendSize, int receiveSize);
int qx_init_connection(qx_connection *conn, int unused1, int unused2, int type, int localPort,
                       NvsItem *owner, VideoChannel *channel, void *user);
void qx_free_connection(qx_connection *conn, int pool);
int qx_close_connection(qx_connection *conn);
int qx_connection_send(qx_connection *conn, const void *data, int len);
int qx_connection_setdev(const char *name);
// Reads again when a readable event found the receive ring full; called by
// the frame extractor once it has made room.
void qx_connection_resume(qx_connection *conn);
void Connect_EventProc(int fd, int events, void *conn);
// The records of a pool (for walkers) and its free count.
qx_connection *qx_connection_at(int pool, int index);
int qx_connection_count(int pool);
int qx_connection_freenum(int pool);

}  // namespace qxravlon

#endif
