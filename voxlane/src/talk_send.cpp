// Talk audio out: RTP packets of the back-channel over UDP, or interleaved
// frames on the RTSP connection, and the client UDP port pairs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/uio.h>

#include <new>

#include "talk_session.h"

#define VX_LOG(level, ...) rtsp_log(level, __func__, __LINE__, __VA_ARGS__)

namespace voxlane {

namespace {
constexpr int kUdpPieces = 9;
constexpr size_t kUdpArea = 200;
constexpr int kTcpPieces = 1009;
constexpr size_t kTcpArea = 11240;
constexpr int kTcpFlushPieces = 999;  // flush once more pieces are gathered
constexpr size_t kTcpFlushRoom = 1004;  // or less room is left in the area
constexpr int kPortAttempts = 5;
constexpr int kDrainBytes = 1024;
}  // namespace

struct SendBuffer {
  int transport;
  int maxPieces;
  size_t areaSize;
  std::vector<iovec> iov;
  std::vector<uint8_t> area;
  size_t areaUsed = 0;
  // TCP: the current packet's head entry and byte count.
  int head = -1;
  int packetBytes = 0;
  size_t complete = 0;  // pieces of whole packets gathered
  rtsp_connection *conn = nullptr;
  int channel = 0;
  udpskt *sock = nullptr;
  bool failed = false;

  SendBuffer(int t, int pieces, size_t areaBytes)
      : transport(t), maxPieces(pieces), areaSize(areaBytes), area(areaBytes) {
    iov.reserve(static_cast<size_t>(pieces));
  }
  void Reset() {
    iov.clear();
    areaUsed = 0;
    head = -1;
    packetBytes = 0;
    complete = 0;
    failed = false;
  }
  // Copies a piece into the area; nullptr when it does not fit.
  void *Copy(const void *p, size_t n) {
    if (areaUsed + n > areaSize) return nullptr;
    uint8_t *dst = area.data() + areaUsed;
    memcpy(dst, p, n);
    areaUsed += n;
    return dst;
  }
};

namespace {

// Adds a piece to the vector (copied into the area when asked); false, and
// the packet failed, when the area is full.
bool Gather(SendBuffer *b, const void *piece, int length, int flags) {
  const void *p = piece;
  if (flags & RTP_PIECE_COPY) {
    p = b->Copy(piece, static_cast<size_t>(length));
    if (!p) {
      b->failed = true;
      return false;
    }
  }
  b->iov.push_back({const_cast<void *>(p), static_cast<size_t>(length)});
  return true;
}

int UdpWriter(const void *piece, int length, int flags, void *buffer) {
  SendBuffer *b = static_cast<SendBuffer *>(buffer);
  if (b->failed) return -1;
  if (static_cast<int>(b->iov.size()) >= kUdpPieces) {
    b->failed = true;
    return -1;
  }
  if (!Gather(b, piece, length, flags)) return -1;
  if (flags & RTP_PIECE_LAST) {
    int rc = udpskt_writev(b->sock, b->iov.data(), static_cast<int>(b->iov.size()));
    b->Reset();
    if (rc < 0) VX_LOG(RTSP_LOG_WARN, "udpskt_writev\n");
  }
  return 0;
}

// Writes the whole packets gathered (a cut one would break the framing).
int TcpFlush(SendBuffer *b) {
  int rc = 0;
  if (b->complete && rtsp_writev(b->conn, b->iov.data(), static_cast<int>(b->complete)) < 0) {
    VX_LOG(RTSP_LOG_WARN, "rtsp_writev\n");
    rc = -1;
  }
  b->Reset();
  return rc;
}

int TcpWriter(const void *piece, int length, int flags, void *buffer) {
  SendBuffer *b = static_cast<SendBuffer *>(buffer);
  if (b->failed) return -1;
  // A piece and, for a new packet, its frame head must fit.
  if (static_cast<int>(b->iov.size()) + 2 > b->maxPieces) {
    b->failed = true;
    return -1;
  }
  if (b->head < 0) {
    void *h = b->Copy("\0\0\0\0", 4);
    if (!h) {
      b->failed = true;
      return -1;
    }
    b->head = static_cast<int>(b->iov.size());
    b->iov.push_back({h, 4});
    b->packetBytes = 0;
  }
  if (!Gather(b, piece, length, flags)) return -1;
  b->packetBytes += length;
  if (flags & RTP_PIECE_LAST) {
    uint8_t *h = static_cast<uint8_t *>(b->iov[static_cast<size_t>(b->head)].iov_base);
    h[0] = '$';
    h[1] = static_cast<uint8_t>(b->channel);
    h[2] = static_cast<uint8_t>(b->packetBytes >> 8);
    h[3] = static_cast<uint8_t>(b->packetBytes);
    b->head = -1;
    b->complete = b->iov.size();
    if (static_cast<int>(b->iov.size()) > kTcpFlushPieces || b->areaSize - b->areaUsed < kTcpFlushRoom)
      return TcpFlush(b);
  }
  return 0;
}

uint16_t FirstSequence(void *) { return 0; }

// The payload type for the encoder: the library's, or the back-channel's
// format of the same name and rate.
int PayloadType(rtsp_session *s, int encoder, int sampleRate) {
  int pt = 8;
  const char *name = "PCMA";
  if (!rtp_get_pt_info(encoder, &pt, &name)) {
    VX_LOG(RTSP_LOG_WARN, "rtp_get_pt_info encode %d, will set default PCMA 8\n", encoder);
    if (!rtp_get_pt_info(RTP_AUDIO_ENC_PCMA, &pt, &name)) {
      pt = 8;
      name = "PCMA";
    }
  }
  const SdpMedia *m = s->selected[kTrackBackChannel];
  if (m && s->description) {
    for (int i = 0; i < m->formatCount; ++i) {
      const SdpFormat &f = m->formats[i];
      if (!f.name.empty() && strcasecmp(f.name.c_str(), name) == 0 && f.clockRate == sampleRate) {
        pt = f.payloadType;
        break;
      }
    }
  }
  return pt;
}

sockaddr_storage LocalAddress(rtsp_session *s, int port, socklen_t *len) {
  sockaddr_storage a{};
  *len = sizeof(a);
  if (!s->conn || rtsp_get_local_addr(s->conn, &a, len) != 0) {
    sockaddr_in6 *w = reinterpret_cast<sockaddr_in6 *>(&a);
    memset(&a, 0, sizeof(a));
    w->sin6_family = AF_INET6;
    w->sin6_addr = in6addr_any;
    *len = sizeof(sockaddr_in6);
  }
  if (a.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = htons(static_cast<uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in *>(&a)->sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

bool OpenClientPorts(rtsp_session *s, TrackState *t) {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    int port = rtsp_client_get_udp_port();
    socklen_t len;
    sockaddr_storage a = LocalAddress(s, port, &len);
    udpskt *rtp = udpskt_open1(reinterpret_cast<sockaddr *>(&a), len, 0, 0);
    a = LocalAddress(s, port + 1, &len);
    udpskt *rtcp = udpskt_open1(reinterpret_cast<sockaddr *>(&a), len, 0, 0);
    if (rtp && rtcp) {
      t->rtp = rtp;
      t->rtcp = rtcp;
      t->clientPort[0] = port;
      t->clientPort[1] = port + 1;
      return true;
    }
    VX_LOG(RTSP_LOG_WARN, "udpskt_open1\n");
    if (rtp) udpskt_close(rtp);
    if (rtcp) udpskt_close(rtcp);
  }
  VX_LOG(RTSP_LOG_ERROR, "udpskt_open err no 5\n");
  return false;
}

void SendBufferFree(rtsp_session *s) {
  delete s->sendBuf;
  s->sendBuf = nullptr;
}

int rtsp_talk_data_process(rtsp_session *s, int encoder, int sampleRate, const void *data, int length) {
  if (!s) {
    VX_LOG(RTSP_LOG_ERROR, "sess is NULL\n");
    return 0;
  }
  if (!data) {
    VX_LOG(RTSP_LOG_ERROR, "audio_data is NULL\n");
    return 0;
  }
  if (length <= 0) {
    VX_LOG(RTSP_LOG_ERROR, "audio_len is err\n");
    return 0;
  }
  std::lock_guard<std::mutex> lock(s->sendLock);
  if (!s->sendBuf) {
    if (s->transport == kTransportTcp)
      s->sendBuf = new (std::nothrow) SendBuffer(kTransportTcp, kTcpPieces, kTcpArea);
    else if (s->transport == kTransportUdp)
      s->sendBuf = new (std::nothrow) SendBuffer(kTransportUdp, kUdpPieces, kUdpArea);
    else
      VX_LOG(RTSP_LOG_ERROR, "unsupported net mode %d\n", s->transport);
  }
  SendBuffer *b = s->sendBuf;
  if (!b) {
    VX_LOG(RTSP_LOG_ERROR, "sess->talk_iov_info is null\n");
    return 0;
  }
  if (s->state.load() != kStatePlaying) return 0;
  // A new encoder or rate (the recorder changed its choice) gets a context
  // of its own: the packets must be labelled as what they carry.
  if (s->rtp && (s->rtpEncoder != encoder || s->rtpRate != sampleRate)) {
    rtp_ctx_free(s->rtp);
    s->rtp = nullptr;
  }
  if (!s->rtp) {
    s->rtpEncoder = encoder;
    s->rtpRate = sampleRate;
    rtp_ctx_config cfg{};
    cfg.encoder = encoder;
    cfg.get_u16 = FirstSequence;
    cfg.writer = b->transport == kTransportTcp ? TcpWriter : UdpWriter;
    s->rtp = rtp_ctx_new(&cfg, b);
    if (!s->rtp) {
      // Unknown to the packer: sent as A-law as the payload type says.
      cfg.encoder = RTP_AUDIO_ENC_PCMA;
      s->rtp = rtp_ctx_new(&cfg, b);
    }
    if (s->rtp) rtp_set_pt(s->rtp, PayloadType(s, encoder, sampleRate));
  }
  if (!s->rtp) {
    VX_LOG(RTSP_LOG_ERROR, "sess->talk_rtp_ctx is null\n");
    return 0;
  }
  const TrackState &t = s->tracks[kTrackBackChannel];
  b->Reset();
  if (b->transport == kTransportTcp) {
    b->conn = s->conn;
    b->channel = t.interleaved[0];
    if (rtp_pack_data(s->rtp, data, length) != 0) VX_LOG(RTSP_LOG_WARN, "rtp_pack_data\n");
    TcpFlush(b);
  } else {
    b->sock = t.rtp;
    if (!b->sock) return 0;
    if (rtp_pack_data(s->rtp, data, length) != 0) VX_LOG(RTSP_LOG_WARN, "rtp_pack_data\n");
    uint8_t drop[kDrainBytes];
    if (t.rtp) udpskt_recv(t.rtp, drop, sizeof(drop), 0);
    if (t.rtcp) udpskt_recv(t.rtcp, drop, sizeof(drop), 0);
  }
  return 0;
}

}  // namespace voxlane
