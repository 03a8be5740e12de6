/*
 * Wraps command texts and stream payloads in frames for a connection's send function, and cuts
 * received bytes back into frames. AnalyzeRecvBuf reads the magic and the length from the receive
 * ring, waits until the frame is complete, has Parse hand it to the parser for its kind, and only
 * then removes it. Bytes that start no known frame are dropped one at a time until a magic is
 * found. The parser table and the trace switch are shared by the whole process. What a closed
 * connection left in its ring is worked through before its loss is reported.
 */
#include "wire/qxr_frames.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "net/rngbuf.h"
#include "plugkit/byte_reader.h"
#include "qx_path.h"
#include "base/qxr_ids.h"
#include "wire/qxr_secrets.h"

namespace qxravlon {

using plugkit::StoreU16le;
using plugkit::StoreU32le;

// The table is built at the first call and handed out by reference, so a caller can replace an
// entry. Parse answers 0 for an entry that is null, and the frame is then removed as if handled.
QxrFrameParsers &qxr_FrameParsers() {
  static QxrFrameParsers parsers{AnalyzeCmd, AnalyzeData, nullptr, nullptr};
  return parsers;
}

// ------------------------------------------------------------------ trace
namespace {
std::atomic<int> g_traceOn{0};
std::atomic<int64_t> g_traceChecked{-1};
std::atomic<void (*)(const char *)> g_traceSink{nullptr};
}  // namespace

// Looks for the switch file about once per uptime second and answers from g_traceOn in between,
// which spares the send path a stat for each command.
bool qxr_TraceOn() {
  int64_t now = qxr_UptimeSec();
  if (g_traceChecked.load(std::memory_order_relaxed) != now) {
    g_traceChecked.store(now, std::memory_order_relaxed);
    struct stat st {};
    g_traceOn.store(stat(qx::RootPath("/dvrfile/qxravelon_cmd").c_str(), &st) == 0 ? 1 : 0);
  }
  return g_traceOn.load() != 0;
}

void qxr_Trace(const char *direction, const char *peer, const char *text) {
  if (!text || !qxr_TraceOn()) return;
  const char *shown = text;
  size_t plen = peer ? std::strlen(peer) : 0;
  // The line names the peer already, so a leading peer and tab are cut: with peer cam, "cam\tX" is
  // shown as X, while "cam1\tX" stays whole.
  if (plen && std::strncmp(text, peer, plen) == 0 && text[plen] == '\t') shown = text + plen + 1;
  std::string line = std::string("qxravelon_cmd ") + direction + " " + (peer ? peer : "") + ": " +
                     qxr_MaskSecrets(shown);
  if (auto sink = g_traceSink.load()) sink(line.c_str());
  QXR_LOGI("%s", line.c_str());
}

void qxr_SetTraceSinkForTest(void (*sink)(const char *line)) { g_traceSink.store(sink); }
void qxr_TraceRecheckForTest() { g_traceChecked.store(-1); }

// ---------------------------------------------------------------- senders
namespace {

// A head of `magic` with the total length at `lenOffset` (and the body
// length at `bodyLenOffset` when not negative), then the body.
bool BuildFrame(uint32_t magic, int lenOffset, int bodyLenOffset, int maxFrame, const void *body, int len,
                std::string *out) {
  if (len < 0 || QXR_HEAD_LEN + len > maxFrame) return false;
  // The zeros stand in the head bytes that no field below writes. The stored total counts head and
  // body, so maxFrame has to stay within 65535 for the 16-bit fields.
  out->assign(static_cast<size_t>(QXR_HEAD_LEN + len), '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(&(*out)[0]);
  StoreU32le(p, magic);
  StoreU16le(p + lenOffset, static_cast<uint16_t>(QXR_HEAD_LEN + len));
  if (bodyLenOffset >= 0) StoreU16le(p + bodyLenOffset, static_cast<uint16_t>(len));
  if (len) std::memcpy(p + QXR_HEAD_LEN, body, static_cast<size_t>(len));
  return true;
}

}  // namespace

bool qxr_BuildCmdFrame(const char *text, int len, std::string *out) {
  return BuildFrame(QXR_CMD_MAGIC, QXR_CMD_LEN_OFFSET, QXR_CMD_TEXTLEN_OFFSET, QXR_CMD_MAX_FRAME, text, len, out);
}

bool qxr_BuildDataFrame(const void *payload, int len, std::string *out) {
  return BuildFrame(QXR_DATA_MAGIC, QXR_DATA_LEN_OFFSET, -1, QXR_DATA_MAX_FRAME, payload, len, out);
}

int _inner_SendCmd(qx_connection *conn, const char *text, int len) {
  if (!conn || !text || len < 0) {
    QXR_LOGE("pThis=%p,_pcBuf=%p,_iLen=%d", static_cast<void *>(conn), static_cast<const void *>(text), len);
    return QXR_ERR_ARG;
  }
  std::string frame;
  if (!qxr_BuildCmdFrame(text, len, &frame)) {
    QXR_LOGE("_iLen=%d,sizeof(cmdHead)=%d,>=3000", len, QXR_HEAD_LEN);
    return QXR_ERR_OBJECT;
  }
  // The text need not be terminated, hence the copy bounded by len; the test spares that copy
  // while tracing is off.
  if (qxr_TraceOn()) qxr_Trace("->", conn->peerAddress, std::string(text, static_cast<size_t>(len)).c_str());
  if (!conn->connection_send) {
    QXR_LOGE("pThis->connection_send=%p", reinterpret_cast<void *>(conn->connection_send));
    return QXR_ERR_STATE;
  }
  return conn->connection_send(conn, frame.data(), static_cast<int>(frame.size())) < 0 ? QXR_ERR_SEND : QXR_OK;
}

int _inner_SendData(qx_connection *conn, const void *payload, int len) {
  if (!conn || !payload || len < 0) {
    QXR_LOGE("pThis=%p,_ucBuf=%p,_iLength=%d", static_cast<void *>(conn), payload, len);
    return QXR_ERR_ARG;
  }
  std::string frame;
  if (!qxr_BuildDataFrame(payload, len, &frame)) {
    QXR_LOGE("_iLength=%d,sizeof(DATAHEAD)=%d,>=1024", len, QXR_HEAD_LEN);
    return QXR_ERR_OBJECT;
  }
  if (!conn->connection_send) {
    QXR_LOGE("pThis->connection_send=%p", reinterpret_cast<void *>(conn->connection_send));
    return QXR_ERR_STATE;
  }
  if (conn->connection_send(conn, frame.data(), static_cast<int>(frame.size())) < 0) {
    QXR_LOGE("connection_send error");
    return QXR_ERR_SEND;
  }
  return QXR_OK;
}

// --------------------------------------------------------------- extractor
namespace {

// Skips one byte that starts no known frame. On a data connection stray
// bytes break only a frame being assembled: that one is dropped and a key
// frame asked for; between frames nothing is lost.
void DropForResync(qx_connection *conn, bool *inRun, bool *counted) {
  rngbuf_Skip(conn->m_RcvRngBuf, 1);
  VideoChannel *vc = conn->type == QXCONN_DATA ? conn->channel : nullptr;
  if (!vc) return;
  const bool video = vc->m_iWaitHeader == 0;
  if (video || vc->m_iPicPieces > 0) videochannel_resetframe(vc);
  if (video) nvs_ForceIFrame(vc);
  ++vc->m_iResyncBytes;
  // With 3 stray bytes, a whole frame and 2 more stray bytes in one call, m_iResyncBytes grows by
  // 5, the header errors by 2 and the resyncs by 1: inRun ends at a complete frame, counted lasts
  // for the call.
  if (!*inRun) ++vc->m_iStats[NVS_STAT_HEADER_ERRORS];
  if (!*counted) ++vc->m_iStats[NVS_STAT_RESYNCS];
  *inRun = true;
  *counted = true;
}

// room is the number of bytes readable from frame on and may exceed total. The directory parser
// gets the frame with its head, the other two get the body.
int Parse(qx_connection *conn, uint32_t magic, const unsigned char *frame, int total, int room) {
  QxrFrameParsers &p = qxr_FrameParsers();
  const unsigned char *body = frame + QXR_HEAD_LEN;
  int len = total - QXR_HEAD_LEN;
  switch (magic) {
    case QXR_CMD_MAGIC:
      return p.command ? p.command(conn, reinterpret_cast<const char *>(body), room - QXR_HEAD_LEN, len) : 0;
    case QXR_DATA_MAGIC:
      return p.data ? p.data(conn, body, room - QXR_HEAD_LEN, len) : 0;
    default:
      return p.directory ? p.directory(conn, frame, total) : 0;
  }
}

}  // namespace

int AnalyzeRecvBuf(qx_connection *conn, FrameGate *gate, bool *stopped) {
  if (stopped) *stopped = false;
  if (!conn || !conn->m_RcvRngBuf) return QXR_NOTHING_TO_DO;
  rngbuf *ring = conn->m_RcvRngBuf;
  // The receive side stores its last bytes before it sets the close reason:
  // a connection closed when the pass starts has all its bytes in the ring.
  const bool closedAtStart = conn->closeReason.load() != QXCONN_OPEN;
  if (rngbuf_IsEmpty(ring)) {
    if (!closedAtStart) {
      qx_connection_resume(conn);
      return QXR_NOTHING_TO_DO;
    }
    // Setting the reason back to open keeps the same loss from being reported again by the next
    // call.
    conn->closeReason.store(QXCONN_OPEN);
    return QXR_CONNECTION_LOST;
  }
  const int capacity = rngbuf_Capacity(ring);
  int result = QXR_NOTHING_TO_DO;
  bool inRun = false, counted = false, waiting = true;
  while (rngbuf_DataLen(ring) > QXR_HEAD_LEN) {
    // The gate is asked before anything is removed, so a refusal leaves the ring as it is. Whole
    // frames may still be in it, so waiting turns false to keep them from the drop at the end.
    if (gate && !gate->Take()) {
      if (stopped) *stopped = true;
      waiting = false;
      break;
    }
    unsigned char head[QXR_HEAD_LEN];
    rngbuf_Peek(ring, head, QXR_HEAD_LEN);
    plugkit::ByteReader h(head, sizeof head);
    uint32_t magic = h.u32le();
    long total;
    if (magic == QXR_CMD_MAGIC) {
      h.seek(QXR_CMD_LEN_OFFSET);
      total = h.u16le();
    } else if (magic == QXR_DATA_MAGIC) {
      h.seek(QXR_DATA_LEN_OFFSET);
      total = h.u16le();
    } else if (magic == QXR_DIR_MAGIC) {
      h.seek(QXR_DIR_LEN_OFFSET);
      total = static_cast<long>(h.u32le());
    } else {
      DropForResync(conn, &inRun, &counted);
      continue;
    }
    const int stored = rngbuf_DataLen(ring);
    // With a capacity of 4096 and 100 bytes stored, a total of 300 waits for more. A total of 5000
    // could never fit, so like 0 it is taken for a false head and the search goes on one byte
    // further.
    if (total > stored && total < capacity) break;  // wait for the rest
    if (total == 0 || total >= capacity) {
      rngbuf_Skip(ring, 1);
      continue;
    }
    inRun = false;
    int r;
    const int n = static_cast<int>(total);
    if (rngbuf_ContiguousLen(ring) >= n) {
      r = Parse(conn, magic, rngbuf_ReadPtr(ring), n, rngbuf_ContiguousLen(ring));
    } else if (n <= QXR_WRAP_COPY_LIMIT) {
      // The extra byte keeps room above n even for a frame of the full limit.
      unsigned char copy[QXR_WRAP_COPY_LIMIT + 1];
      rngbuf_Peek(ring, copy, n);
      r = Parse(conn, magic, copy, n, static_cast<int>(sizeof copy));
    } else {
      // A long frame across the ring's end is copied whole, not lost.
      static thread_local std::vector<unsigned char> copy;
      if (copy.size() < static_cast<size_t>(n)) copy.resize(static_cast<size_t>(n));
      rngbuf_Peek(ring, copy.data(), n);
      r = Parse(conn, magic, copy.data(), n, n);
    }
    // Removed after parsing, since the parser may read straight from the ring's memory, and before
    // the result is tested, so a frame that failed is not parsed again.
    rngbuf_Skip(ring, n);
    if (r < 0) {
      result = r;
      waiting = false;
      break;
    }
  }
  qx_connection_resume(conn);
  // A connection that closed during this call keeps its remaining bytes, since some may have come
  // in after the loop; the next call deals with them.
  if (result == QXR_CONNECTION_LOST || conn->closeReason.load() == QXCONN_OPEN) return result;
  // Closed: what is left of a frame can never complete. Drop it, so the
  // next pass finds the ring empty and reports the loss.
  if (closedAtStart && waiting) rngbuf_Skip(ring, rngbuf_DataLen(ring));
  return -1;
}

}  // namespace qxravlon
