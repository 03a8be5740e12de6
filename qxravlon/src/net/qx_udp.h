// UDP command channel of the LAN search and IP change: the object that
// owns the receiving sockets (one dual-stack socket, or one per network
// interface) and hands each datagram's payload to a callback. The search
// itself comes later; until then the object is set up without sockets.
#ifndef QXR_UDP_H
#define QXR_UDP_H

#include <pthread.h>

#define QXCUDP_SLOTS 8

typedef void (*CmdUdpRecv)(const char *payload, int len, const char *fromAddress, int fromPort, int localPort,
                           int socket, const char *ifName);

struct CmdUdpSlot {
  int inUse;
  int socket;  // -1 none
  int ifIndex;
  char ifName[64];
};

struct CmdUdp {
  int port;
  int mainSocket;    // -1 in per-interface mode
  int perInterface;  // 1: one socket per network interface
  CmdUdpSlot slots[QXCUDP_SLOTS];
  CmdUdpRecv callback;
  void *user;
  int (*active)(void);  // while it answers 0 nothing is read
};

// Fills the object: port, callback, mode; slots empty.
void QXCUDP_Init(CmdUdp *obj, int port, CmdUdpRecv callback, void *user, int ignored, int perInterface);
// Closes every socket of the object.
void QXCUDP_Close(CmdUdp *obj);

#endif
