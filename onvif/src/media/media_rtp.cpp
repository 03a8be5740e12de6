// RTP checks and dispatch of one stream, interleaved frames, receiver
// reports.
#include <string.h>

#include "media/media_stream.h"
#include "plugkit/byte_reader.h"
#include "util/onvif_helpers.h"

namespace onvif {

// Takes RTP from the RTSP connection to the codec parsers. AnalyseInterleaved cuts the byte stream
// into '$' frames and passes video to AnalyseVRtpData and audio to AnalyseARtpData. The video path
// strips the header through RtpSessionPayload, RtpPayload and GetRtpHeader, checks sequence and
// timestamp, then calls the depacketiser's parsePacket. Sequence number, last timestamp, marker
// and skip state live in OnvifMedia between packets, so their update order matters.
// RtcpMakeReceiverReport stands apart and only fills a buffer.
#define ONVIF_SRC "media_rtp.cpp"

namespace {

void Report(OnvifMedia *m, int event, int message, void *value) {
  if (m->m_ptHooks && m->m_ptHooks->report) m->m_ptHooks->report(m->m_pOwner, event, message, value);
}

}  // namespace

// Fills h and answers the offset of the payload, or -1. The version is stored but not judged here;
// RtpSessionPayload does that.
int GetRtpHeader(const uint8_t *packet, int length, RtpHeader *h) {
  if (!packet || !h || length < 12) return -1;
  plugkit::ByteReader r(packet, static_cast<size_t>(length));
  const uint8_t flags = r.u8(), type = r.u8();
  h->version = flags >> 6;
  h->padding = (flags >> 5) & 1;
  h->extension = (flags >> 4) & 1;
  h->csrcCount = flags & 0x0f;
  h->marker = type >> 7;
  h->payloadType = type & 0x7f;
  h->sequence = r.u16be();
  h->timestamp = r.u32be();
  h->ssrc = r.u32be();
  // Two CSRCs give 12 + 8 = 20. With an extension of 3 words its length is read at 22, and the
  // payload starts at 20 + 4 + 12 = 36.
  int hl = 12 + 4 * h->csrcCount;
  if (h->extension) {
    // The extension's length in words sits after its 16-bit profile.
    if (!r.seek(static_cast<size_t>(hl) + 2)) return -1;
    const int words = r.u16be();
    if (!r.ok()) return -1;
    hl += 4 + 4 * words;
  }
  // A packet that ends with its header counts as an error, not as an empty payload.
  if (hl >= length) return -1;
  return hl;
}

int RtpPayload(const uint8_t *packet, int length, RtpHeader *h, int *offset) {
  int hl = GetRtpHeader(packet, length, h);
  if (hl < 1) return -1;
  int end = length;
  if (h->padding) {
    // The last byte tells how many padding bytes there are, itself included: 100 bytes with a
    // 12-byte header and padding 4 leave 84. Padding may use up the whole payload, which gives
    // length 0.
    int pad = packet[length - 1];
    if (pad > end - hl) return -1;
    end -= pad;
  }
  *offset = hl;
  return end - hl;
}

int MediaCountFailure(OnvifMedia *m) {
  // The old value is compared, so counting from 0 the 101st call resets the source. The answer 1
  // tells the caller to stop reading.
  if (m->m_iFreamLostCount++ > 99) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: ChannelDataError reset source!==========\n");
    ChannelDataError(m);
    return 1;
  }
  return 0;
}

int RtpSessionPayload(const uint8_t *packet, int length, uint32_t *sessionSsrc, RtpHeader *h,
                      int *offset, const char *kind) {
  // RTCP types 200 to 204 would otherwise read as a marker bit with payload types 72 to 76. The
  // second byte is read before any length check, so the caller must have checked the size.
  if (packet[1] >= 200 && packet[1] <= 204) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "*******************%s rtcp package ucPayloadType:%d\n", kind,
              packet[1]);
    return -1;
  }
  int len = RtpPayload(packet, length, h, offset);
  // The length is tested first, because h may be unset after a failure.
  if (len < 0 || h->version != 2) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: Get Header Error\n");
    return -1;
  }
  // Only the source of this session feeds the stream.
  if (*sessionSsrc == 0) {
    *sessionSsrc = h->ssrc;
  } else if (h->ssrc != *sessionSsrc) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "%s packet of a foreign source %08x dropped\n", kind, h->ssrc);
    return RTP_FOREIGN;
  }
  return len;
}

// Answers 0 for packets taken and for those passed over on purpose; anything else is counted as a
// failure by AnalyseInterleaved.
int AnalyseVRtpData(OnvifMedia *m, const uint8_t *packet, int length) {
  if (!m || !packet || length < 12) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "========warnning start!\n");
    return -1;
  }
  RtpHeader h;
  int off = 0;
  int len = RtpSessionPayload(packet, length, &m->m_uiVSsrc, &h, &off, "video");
  // Tested before the sign check, so a foreign packet is not counted as a failure.
  if (len == RTP_FOREIGN) return 0;
  if (len < 0) return -1;
  if (m->m_ptVideoParam->m_iVencType == ONVIF_VENC_MPEG4) return -1;
  const int pt = h.payloadType;
  const MediaDepacketiser *depack = MediaVideoDepacketiser(m, pt);
  if (depack && !depack->parsePacket) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: video type %s is not supported!==========\n",
              depack->encoding);
    return -1;
  }
  if (!depack) {
    // Other payloads share the sequence space: keep following it.
    if (!m->m_bHaveVSeq || h.sequence == static_cast<uint16_t>(m->m_usVSeqNo + 1)) {
      // Only the next number in order is followed. After a gap the old number stays, so the next
      // video packet still reveals the loss.
      m->m_usVSeqNo = h.sequence;
      m->m_bHaveVSeq = 1;
    }
    ONVIF_LOG(ONVIF_LOG_ERROR, "video payload type %d is none of the session's (H.264 %d, H.265 %d)\n", pt,
              m->m_iH264Pt, m->m_iH265Pt);
    return 0;
  }
  const int venc = depack->codec;

  // Sequence: every packet is checked, also across frames, so a lost frame
  // start is seen.
  if (m->m_bHaveVSeq) {
    // The signed 16-bit difference survives the wrap: after 65535, number 0 gives 0. After 10,
    // number 13 gives 2 lost packets and a repeated 10 gives -1.
    int16_t d = static_cast<int16_t>(h.sequence - static_cast<uint16_t>(m->m_usVSeqNo + 1));
    if (d < 0) return 0;  // duplicate or late: already given up
    if (d > 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: rtp pkg is lost,m_usVSeqNo[%u] usSeqNo[%u]!==========\n",
                m->m_usVSeqNo, h.sequence);
      // A frame whose last packet came is whole: only the next one broke.
      if (m->m_bLastMarker && h.timestamp != m->m_uiLastRtpTime && m->m_pVideoBuf &&
          m->m_iVideoLen > 0)
        SendPreviousFrame(m);
      // Must come after the whole frame above was sent, or that frame would be thrown away as
      // well.
      MediaDropPending(m);
      ++m->m_ullDropped;
      m->m_iWaitIFrame = 1;
      m->m_bSkipFrame = 1;
      // The frame in which the gap was noticed may lack its start, so all its packets are skipped
      // by timestamp.
      m->m_uiSkipRtpTime = h.timestamp;
      m->m_bFuActive = 0;
    }
  }
  m->m_usVSeqNo = h.sequence;
  m->m_bHaveVSeq = 1;
  // Updated only now, because the gap handling above needs the marker of the packet before.
  m->m_bLastMarker = h.marker;

  m->m_uiRtpTime = h.timestamp;
  if (m->m_bSkipFrame) {
    if (h.timestamp == m->m_uiSkipRtpTime) {
      // Kept current while skipping, so the timestamp of the next frame is compared with the
      // skipped one.
      m->m_uiLastRtpTime = h.timestamp;
      m->m_bHaveRtpTime = 1;
      return 0;
    }
    m->m_bSkipFrame = 0;
  }
  // A new timestamp closes the previous frame even if its marker packet never set the end.
  if (!m->m_bHaveRtpTime || h.timestamp != m->m_uiLastRtpTime) {
    m->m_bFuActive = 0;
    if (m->m_pVideoBuf && m->m_iVideoLen > 0) SendPreviousFrame(m);
  }
  if (MediaOpenVideo(m) != 0) return -1;
  if (venc != m->m_ptVideoParam->m_iVencType) {
    m->m_ptVideoParam->m_iVencType = venc;
    // The codec number itself travels in the pointer argument; the hook must not dereference it.
    Report(m, NVS_EVENT_PARAM, CHN_ATTR_VENC_TYPE, reinterpret_cast<void *>(static_cast<intptr_t>(venc)));
  }
  int ret = depack->parsePacket(m, packet + off, len, &h);
  if (ret != 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "%s packet of %d bytes (sequence %u) not taken\n", depack->encoding, len, h.sequence);
  // Also done after a failed parse, so the next packet of this frame does not look like the start
  // of a new one.
  m->m_uiLastRtpTime = m->m_uiRtpTime;
  m->m_bHaveRtpTime = 1;
  if (ret != 0) return ret;
  if (m->m_uiMediaFlags & MEDIA_FLAG_NALUEND) m->m_uiFrameRtpTime = h.timestamp;
  return 0;
}

// Answers how many bytes were used up; the caller must present the rest again with more data
// behind it. Bytes 24 00 05 78 announce 1400 bytes on channel 0, a frame of 1404 in all.
int AnalyseInterleaved(OnvifMedia *m, const MediaChannels *ch, const uint8_t *data, int length,
                       int *failed) {
  if (failed) *failed = 0;
  if (!m || !ch || !data || length <= 0) return 0;
  int pos = 0;
  while (pos < length) {
    const void *dollar = memchr(data + pos, '$', static_cast<size_t>(length - pos));
    if (!dollar) return length;
    pos = static_cast<int>(static_cast<const uint8_t *>(dollar) - data);
    // The header itself is still incomplete, so the '$' is kept for the next call.
    if (length - pos < 4) return pos;
    // '$', the channel, the 16-bit length of the packet that follows.
    plugkit::ByteReader head(data + pos + 1, 3);
    const int c = head.u8();
    const int plen = head.u16be();
    if (c != ch->video && c != ch->videoRtcp && c != ch->audio && c != ch->audioRtcp) {
      // This '$' belongs to text or an unknown channel, so its length field means nothing. The
      // search resumes one byte further.
      ++pos;  // RTSP answers share the connection
      continue;
    }
    if (length - pos - 4 < plen) return pos;
    const uint8_t *pkt = data + pos + 4;
    if (c == ch->video) {
      if (AnalyseVRtpData(m, pkt, plen) != 0) {
        ONVIF_LOG(ONVIF_LOG_TRACE,
                  "===warnning: analyse video data rng[%d]  rtsp[%x %d] error ====\n", length - pos, c, plen);
        if (MediaCountFailure(m)) {
          if (failed) *failed = 1;
          // The rejected packet counts as used, so it is not parsed again after the reset.
          return pos + 4 + plen;
        }
      }
    } else if (c == ch->audio) {
      if (AnalyseARtpData(m, pkt, plen) != 0)
        ONVIF_LOG(ONVIF_LOG_TRACE, "interleaved audio packet of %d bytes not taken\n", plen);
    }
    // RTCP frames arrive here unread and are stepped over.
    pos += 4 + plen;
  }
  return pos;
}

// Builds a compound of 52 bytes: a receiver report with one block (8 words, length field 7) and an
// SDES packet from byte 32 (5 words, length field 4). Bytes 12 to 15, 20 to 31 and 49 to 51 are
// not written and keep what the caller put there.
void RtcpMakeReceiverReport(uint8_t *p, uint32_t ssrc, uint32_t sequence, uint32_t sender) {
  if (!p) return;
  p[0] = 0x81;
  p[1] = 201;
  p[2] = 0;
  p[3] = 7;
  memcpy(p + 4, &sender, 4);
  memcpy(p + 8, &ssrc, 4);
  p[16] = static_cast<uint8_t>(sequence >> 24);
  p[17] = static_cast<uint8_t>(sequence >> 16);
  p[18] = static_cast<uint8_t>(sequence >> 8);
  p[19] = static_cast<uint8_t>(sequence);
  p[32] = 0x81;
  p[33] = 202;
  p[34] = 0;
  p[35] = 4;
  memcpy(p + 36, &sender, 4);
  // SDES item 1 is CNAME; its 7 bytes carry no terminator, the length byte delimits them.
  p[40] = 1;
  p[41] = 7;
  memcpy(p + 42, "Private", 7);
}

}  // namespace onvif
