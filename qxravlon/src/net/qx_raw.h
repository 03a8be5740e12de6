// Raw Ethernet messaging: one link-layer socket for the private ethertype,
// frames sent to a MAC address on a named interface, and a receive thread
// that hands every matching frame's payload to a handler.
#ifndef QXR_RAW_H
#define QXR_RAW_H

#include <cstdint>

namespace qxravlon {

#define QXRAW_ETHERTYPE 0x8083
#define QXRAW_MAX_PAYLOAD 2034
#define QXRAW_HEAD 14

#define QXRAW_ERR_NULL (-189001)
#define QXRAW_ERR_EVENT (-189002)
#define QXRAW_ERR_SOCKET (-189003)
#define QXRAW_ERR_OPEN (-189004)
#define QXRAW_ERR_THREAD (-189006)

struct QxRaw;
typedef int (*QxRawEvent)(const unsigned char *payload, int len, const unsigned char *sourceMac, void *context);

// A context with its socket open and its receive thread started, or NULL
// (code through error when given): opening needs the right to open raw
// packet sockets.
QxRaw *qxraw_Create(int ethertype, int *error);
// which 1: the receive handler; 2: a second event that is kept, never called.
int qxraw_SetEvent(int which, QxRawEvent handler, QxRaw *context);
// Sends at most 2034 payload bytes to destMac on the named interface.
int qxraw_SendMsg(const void *payload, int len, const char *ifName, const unsigned char destMac[6], int broadcast,
                  QxRaw *context);
// Stops and joins the receive thread, closes the socket, frees the context.
int qxraw_Destroy(QxRaw *context);

// Writes the frame head and at most 2034 payload bytes into frame (room for
// QXRAW_HEAD + QXRAW_MAX_PAYLOAD bytes); the frame's length, or -1.
int qxraw_FillFrame(unsigned char *frame, const unsigned char destMac[6], const unsigned char srcMac[6], int ethertype,
                    const void *payload, int len);
// Hands a received frame's payload to the handler when the frame is of the
// ethertype and carries at least one payload byte; 1 when handed over.
int qxraw_Deliver(const unsigned char *frame, int len, int ethertype, QxRawEvent handler, void *context);

}  // namespace qxravlon

#endif
