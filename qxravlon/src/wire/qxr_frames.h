// Command and data frames: the 20-byte heads, the two senders, and the
// extractor that takes whole frames out of a connection's receive ring and
// hands each to its parser.
#ifndef QXR_FRAMES_H
#define QXR_FRAMES_H

#include <string>

#include "device/device.h"
#include "net/qx_connection.h"
#include "base/qxr_ids.h"

namespace qxravlon {

// The parsers the extractor hands frames to. `room` is the number of bytes
// readable at the pointer, `len` the length from the head less 20 (negative
// for a head shorter than itself).
struct QxrFrameParsers {
  int (*command)(qx_connection *conn, const char *text, int room, int len);
  int (*data)(qx_connection *conn, const unsigned char *payload, int room, int len);
  // A directory packet, head included.
  int (*directory)(qx_connection *conn, const unsigned char *packet, int len);
  // A text reply on the directory connection (whole, not cut to 2047).
  int (*directoryText)(qx_connection *conn, const char *text, int len);
};
// The parsers in use: AnalyzeCmd and AnalyzeData; directory packets and
// replies are dropped (NULL) until the directory client sets its own.
QxrFrameParsers &qxr_FrameParsers();

// The senders: a text or a payload behind its 20-byte head on a connection.
int _inner_SendCmd(qx_connection *conn, const char *text, int len);
int _inner_SendData(qx_connection *conn, const void *payload, int len);
// The plain send of a text behind a 20-byte command head (heartbeat,
// directory): -1 NULL, -2 text + 20 reaching 1440, -3 no send operation, -4
// the send failed.
int nvs_SendCmd(qx_connection *conn, const char *text, int len);

// The default parsers, of the layers above: device messages (msg/) and
// stream data (media/). After a lost piece of stream data the extractor
// asks for a key frame (cmd/).
int AnalyzeCmd(qx_connection *conn, const char *text, int room, int len);
int AnalyzeData(qx_connection *conn, const unsigned char *payload, int room, int len);
int nvs_ForceIFrame(VideoChannel *vc);

// Builds a whole frame (head and body) into `out`; false when it is longer
// than a frame the plug-in may send.
bool qxr_BuildCmdFrame(const char *text, int len, std::string *out);
bool qxr_BuildDataFrame(const void *payload, int len, std::string *out);

// Asked by the extractor before it takes each frame: false leaves that
// frame and the ones after it in the ring for a later call.
class FrameGate {
 public:
  virtual bool Take() = 0;

 protected:
  ~FrameGate() = default;
};

// 100 when nothing more can be done now; a negative parser result; -1 when
// the connection was closed while frames were processed; -10000 when it is
// lost. With a gate, each frame is taken only when the gate says so;
// *stopped (when given) tells whether the gate left one waiting. The
// receive worker's gates are the host's receive gate (the hook of command
// 0xf00f7, which the worker asks with no lock held) and the room in the
// device's outbox.
int AnalyzeRecvBuf(qx_connection *conn, FrameGate *gate = nullptr, bool *stopped = nullptr);

// Command trace: while the marker "/dvrfile/qxravelon_cmd" exists every
// text sent and dispatched is logged, secrets masked. The marker is looked
// at once a second.
bool qxr_TraceOn();
void qxr_Trace(const char *direction, const char *peer, const char *text);
// Tests: receive the trace lines, and look at the marker again now.
void qxr_SetTraceSinkForTest(void (*sink)(const char *line));
void qxr_TraceRecheckForTest();

}  // namespace qxravlon

#endif
