// H.264 (RFC 6184) and H.265 (RFC 7798) payloads to Annex-B units in the
// stream's video buffer.
#include <string.h>

#include "media/media_sps.h"
#include "media/media_stream.h"
#include "media/video_size.h"
#include "plugkit/base64.h"
#include "plugkit/byte_reader.h"
#include "util/onvif_helpers.h"

namespace onvif {

// Turns RTP payloads into units behind start codes in the stream's video buffer. MediaH264Packet
// and MediaH265Packet lead to one analyser each, which sorts a payload by its type into a single
// unit, an aggregate or a fragment. The unit code sets m_iFrameType and the NALUEND and PARAMSETS
// flags, reads the picture size from an SPS and adds parameter sets from the session description
// when a key picture comes without them. Fragments must come in order, as m_bFuActive and
// hevcFuType carry over from the start fragment.
#define ONVIF_SRC "media_h26x.cpp"

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

void Report(OnvifMedia *m, int event, int message, void *value) {
  if (m->m_ptHooks && m->m_ptHooks->report) m->m_ptHooks->report(m->m_pOwner, event, message, value);
}

// Start code, then the unit.
void WriteUnit(OnvifMedia *m, const uint8_t *unit, int length) {
  // Results are not checked because a failed write marks the frame broken, and CombineAVToFream
  // then refuses it.
  MediaWriteVideo(m, kStartCode, 4);
  MediaWriteVideo(m, unit, length);
}

// Position of 00 00 00 01 in the bytes, or -1.
int FindStartCode(const uint8_t *p, int length) {
  // Finds only the four-byte form; 00 00 01 alone is not a match, and fewer than 4 bytes give -1.
  for (int i = 0; i + 4 <= length; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) return i;
  }
  return -1;
}

// New picture size from a parameter set: stores and reports it.
void UpdateSize(OnvifMedia *m, int width, int height, int venc, bool full) {
  MediaParam &vp = *m->m_ptVideoParam;
  int code = -1;
  int dim[2] = {width, height};
  int norm = vp.m_iInputNorm;
  // The first call goes in with code -1 and the dimensions, the second runs with the code found,
  // and both may rewrite dim and norm. What gets compared and stored is therefore dim, not the raw
  // width and height.
  inner_VideoSizeConvert(&code, dim, &norm);
  if (code >= 0) inner_VideoSizeConvert(&code, dim, &norm);
  bool changed;
  if (full) {
    changed = (code >= 0 && code != vp.m_iVideoSize) || norm != vp.m_iInputNorm || dim[0] != vp.m_iWidth ||
              dim[1] != vp.m_iHeight || vp.m_iVencType != venc || vp.m_VideoDim.m_iType != venc;
  } else {
    // An SPS from an aggregate changes nothing unless a size code was found, and it leaves encoder
    // type and frame rate alone.
    changed = code >= 0 && (code != vp.m_iVideoSize || norm != vp.m_iInputNorm);
  }
  if (!changed) return;
  vp.m_iInputNorm = norm;
  vp.m_iVideoSize = code;
  if (dim[0] > 0 && dim[1] > 0) {
    vp.m_iWidth = dim[0];
    vp.m_iHeight = dim[1];
  }
  vp.m_VideoDim.m_iWidth = vp.m_iWidth;
  vp.m_VideoDim.m_iHeight = vp.m_iHeight;
  if (full) {
    vp.m_iVencType = venc;
    vp.m_VideoDim.m_iType = venc;
    vp.m_VideoDim.m_iFrameRate = vp.m_iFrameRate;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "==========m_iWidth:%d, m_iHeight:%d, iVideoSize:%d==========\n", vp.m_iWidth,
            vp.m_iHeight, vp.m_iVideoSize);
  Report(m, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, &vp.m_VideoDim);
}

// Resolution check of an H.264 SPS (bytes after the NAL header).
void H264Resolution(OnvifMedia *m, const uint8_t *unit, int length, bool aggregated) {
  if (length <= 0) return;
  uint8_t rbsp[ONVIF_PARAMSET_MAX];
  size_t n = NalUnescape(unit, static_cast<size_t>(length), rbsp, sizeof(rbsp));
  BitReader r;
  BitsInit(&r, rbsp, n);
  SpsInfo sps;
  memset(&sps, 0, sizeof(sps));
  if (sps_decode(&r, &sps) != 0) return;
  // A progressive 1920x1080 stream codes 120 by 68 macroblocks, so h is 68 * 16 = 1088. Cropping
  // is not applied, and the margin of 12 below lets a stored 1080 count as equal.
  const int w = sps.pic_width_in_mbs * 16;
  const int h = sps.pic_height_in_map_units * (2 - sps.frame_mbs_only_flag) * 16;
  const MediaParam &vp = *m->m_ptVideoParam;
  const bool near = vp.m_iWidth - w < 13 && w - vp.m_iWidth < 13 && vp.m_iHeight - h < 13 &&
                    h - vp.m_iHeight < 13;
  // For an aggregate a matching size is enough; otherwise both stored types must be H.264 too, or
  // the update runs to correct them.
  if (near && (aggregated || (vp.m_iVencType == ONVIF_VENC_H264 &&
                              vp.m_VideoDim.m_iType == ONVIF_VENC_H264)))
    return;
  UpdateSize(m, w, h, ONVIF_VENC_H264, !aggregated);
}

// Parameter sets from the session description before an IRAP unit; answers
// 0 to write the unit, 1 to drop it.
int ParamSetsBeforeIdr(OnvifMedia *m, bool h264Fragment) {
  // Sets already seen in the stream win, and the flag set below keeps the session's sets from
  // being written again while it stands.
  if (m->m_uiMediaFlags & MEDIA_FLAG_PARAMSETS) return 0;
  uint8_t a[ONVIF_PARAMSET_MAX], b[ONVIF_PARAMSET_MAX], c[ONVIF_PARAMSET_MAX];
  int la = 0, lb = 0, lc = 0;
  if (GetSpsFromSdp(m, a, &la, b, &lb, c, &lc) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "no usable parameter sets in the session's format parameters (%zu characters)\n",
              strlen(m->m_tH26x.fmtp));
    return 1;
  }
  if (la > 0) WriteUnit(m, a, la);
  if (lb > 0) WriteUnit(m, b, lb);
  if (lc > 0) WriteUnit(m, c, lc);
  m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
  if (h264Fragment && la > 1) H264Resolution(m, a + 1, la - 1, false);
  return 0;
}

// One complete H.264 unit (single packet or aggregated); answers 0.
void H264Unit(OnvifMedia *m, const uint8_t *unit, int length, bool aggregated) {
  const int type = unit[0] & 0x1f;
  switch (type) {
    case 1:
      m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
      m->m_iFrameType = 1;
      WriteUnit(m, unit, length);
      break;
    case 5:
      // A refused IDR leaves frame type and flags as they were; without an SPS and PPS it could
      // not be decoded.
      if (ParamSetsBeforeIdr(m, false) != 0) return;
      m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
      m->m_iFrameType = 0;
      WriteUnit(m, unit, length);
      break;
    case 7:
      H264Resolution(m, unit + 1, length - 1, aggregated);
      m->m_iFrameType = 0;
      // Tells ParamSetsBeforeIdr that a following IDR needs no sets from the session.
      m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
      WriteUnit(m, unit, length);
      break;
    case 8:
      m->m_iFrameType = 0;
      m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
      WriteUnit(m, unit, length);
      break;
    // Other types, such as a delimiter (9) or a SEI (6) inside an aggregate, are left out of the
    // frame.
    default:
      break;
  }
}

// SEI carrying an Annex-B stream behind it: keep what follows the start code.
void H264SeiUnit(OnvifMedia *m, const uint8_t *unit, int length) {
  int sc = FindStartCode(unit, length);
  if (sc < 0) {
    ONVIF_LOG(ONVIF_LOG_TRACE, " tNaluPackage.m_pcNaluData is NULL ZZZ!!!");
    return;
  }
  // The bytes carry their own start code, so none is added. The byte after it decides the frame
  // type: 0x65 & 0x1f is 5, an IDR, which gives 0.
  MediaWriteVideo(m, unit + sc, length - sc);
  m->m_iFrameType = (sc + 4 < length && (unit[sc + 4] & 0x1f) == 5) ? 0 : 1;
  m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
}

int H264Fu(OnvifMedia *m, const uint8_t *p, int length) {
  const uint8_t fuh = p[1];
  const bool start = fuh & 0x80, end = fuh & 0x40;
  const int type = fuh & 0x1f;
  // Rebuilds the unit header from the indicator's top three bits and the fragment's type: 7C 85
  // gives 0x60 | 5 = 0x65.
  const uint8_t header = static_cast<uint8_t>((p[0] & 0xe0) | type);
  const uint8_t *data = p + 2;
  const int dlen = length - 2;
  if (!start && !m->m_bFuActive) return 0;  // no start seen: nothing to continue
  switch (type) {
    case 1:
    case 9:
    case 5:
    case 7:
    case 8:
      if (start) {
        if (type == 5) {
          if (ParamSetsBeforeIdr(m, true) != 0) {
            // Clearing the flag makes the remaining fragments of this unit fall out at the check
            // above.
            m->m_bFuActive = 0;
            return 0;
          }
        }
        if (type == 7 || type == 8) {
          m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
        } else {
          // The slice stays open until its end fragment sets the flag again.
          m->m_uiMediaFlags &= ~MEDIA_FLAG_NALUEND;
        }
        MediaWriteVideo(m, kStartCode, 4);
        MediaWriteVideo(m, &header, 1);
        m->m_bFuActive = 1;
      } else if (end && type != 7 && type != 8) {
        m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
      }
      MediaWriteVideo(m, data, dlen);
      m->m_iFrameType = (type == 1 || type == 9) ? 1 : 0;
      break;
    case 6:
      if (start) {
        ONVIF_LOG(ONVIF_LOG_TRACE, "in <<Start>>");
        int sc = FindStartCode(data, dlen);
        // The start code is looked for only in the first fragment, so a SEI without one there is
        // skipped up to the next start.
        if (sc < 0) {
          ONVIF_LOG(ONVIF_LOG_TRACE, "is NULL ZZZ");
          m->m_bFuActive = 0;
          return 0;
        }
        MediaWriteVideo(m, data + sc, dlen - sc);
        m->m_iFrameType = (sc + 4 < dlen && (data[sc + 4] & 0x1f) == 5) ? 0 : 1;
        m->m_bFuActive = 1;
      } else {
        ONVIF_LOG(ONVIF_LOG_TRACE, "in <<%s>>", end ? "End" : "Middle");
        if (end) m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
        MediaWriteVideo(m, data, dlen);
      }
      break;
    case 0:
      if (start) {
        int sc = -1;
        // Type 0 fragments carry a ready start code of 4 or 3 bytes, so the data is written
        // unchanged and sc points at the unit header behind it.
        if (dlen >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) sc = 4;
        else if (dlen >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) sc = 3;
        if (sc < 0) {
          m->m_bFuActive = 0;
          return 0;
        }
        m->m_uiMediaFlags &= ~MEDIA_FLAG_NALUEND;
        bool sps = sc < dlen && (data[sc] & 0x1f) == 7;
        if (sps) H264Resolution(m, data + sc + 1, dlen - sc - 1, false);
        m->m_iFrameType = sps ? 0 : 1;
        m->m_bFuActive = 1;
      } else if (end) {
        m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
      }
      MediaWriteVideo(m, data, dlen);
      break;
    default:
      ONVIF_LOG(ONVIF_LOG_TRACE, "==========warnning: unregnized fream type %u!==========\n", type);
      return 0;
  }
  if (end) m->m_bFuActive = 0;
  return 0;
}

// ---- H.265 ----

inline int HevcType(const uint8_t *unit) { return (unit[0] & 0x7e) >> 1; }
inline bool HevcSlice(int t) { return t <= 9 || (t >= 16 && t <= 21); }
inline bool HevcIrap(int t) { return t >= 16 && t <= 21; }
inline bool HevcIdr(int t) { return t == 19 || t == 20; }

// An IDR needs parameter sets in its frame (from the session when the
// frame has none); other random-access pictures get them when the session
// has them and are kept either way, as the stream's sets are in force.
int HevcSetsBefore(OnvifMedia *m, int type) {
  if (HevcIdr(type)) return ParamSetsBeforeIdr(m, false);
  if (!(m->m_uiMediaFlags & MEDIA_FLAG_PARAMSETS) && m->m_tH26x.fmtp[0] != '\0') ParamSetsBeforeIdr(m, false);
  return 0;
}

int HevcUnit(OnvifMedia *m, const uint8_t *unit, int length) {
  const int type = HevcType(unit);
  if (HevcSlice(type)) {
    if (HevcIrap(type)) {
      if (HevcSetsBefore(m, type) != 0) return 0;
      m->m_iFrameType = 0;
    } else {
      m->m_iFrameType = 1;
    }
    m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
    WriteUnit(m, unit, length);
  } else if (type == 32 || type == 34 || type == 33) {
    if (type == 33) {
      uint8_t scratch[ONVIF_PARAMSET_MAX];
      // The unit header is 2 bytes long. An SPS with nothing behind it gives -1, and the unit is
      // then not written.
      int r = AnalyseResolution(m, unit + 2, scratch, length - 2);
      if (r != 0) return r;
    }
    m->m_iFrameType = 0;
    m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
    WriteUnit(m, unit, length);
  } else if (type == 39 || type == 40) {
    // The length test keeps the compare inside the unit. A SEI with this mark is skipped; others
    // are written without touching frame type or flags.
    if (length >= 14 && memcmp(unit + 10, "QXST", 4) == 0) return 0;
    WriteUnit(m, unit, length);
  } else {
    ONVIF_LOG(ONVIF_LOG_TRACE, "==========warnning: unregnized fream type %u!==========\n", type);
  }
  return 0;
}

int HevcFu(OnvifMedia *m, const uint8_t *p, int length) {
  const uint8_t fuh = p[2];
  const bool start = fuh & 0x80, end = fuh & 0x40;
  // The type is kept from the start fragment, so later fragments follow the branch the unit began
  // with.
  if (start) m->m_tH26x.hevcFuType = fuh & 0x3f;
  else if (!m->m_bFuActive) return 0;
  const int type = m->m_tH26x.hevcFuType;
  // Puts the real type back in the header: 62 01 with type 19 gives (0x62 & 0x81) | 0x26 = 0x26,
  // then 01.
  const uint8_t header[2] = {static_cast<uint8_t>((p[0] & 0x81) | (type << 1)), p[1]};
  const uint8_t *data = p + 3;
  const int dlen = length - 3;
  int ret = 0;
  if (HevcSlice(type)) {
    if (start) {
      if (HevcIrap(type) && HevcSetsBefore(m, type) != 0) {
        m->m_bFuActive = 0;
        return 0;
      }
      m->m_uiMediaFlags &= ~MEDIA_FLAG_NALUEND;
      MediaWriteVideo(m, kStartCode, 4);
      MediaWriteVideo(m, header, 2);
      m->m_bFuActive = 1;
    } else if (end) {
      if (HevcIrap(type)) ONVIF_LOG(ONVIF_LOG_TRACE, ": FU-A I frame package is full!\n");
      m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
    }
    MediaWriteVideo(m, data, dlen);
    m->m_iFrameType = HevcIrap(type) ? 0 : 1;
  } else if (type >= 32 && type <= 34) {
    uint8_t scratch[ONVIF_PARAMSET_MAX];
    if (type == 33 && start) {
      // A fragment's data has no unit header in front, so nothing is skipped here, unlike in
      // HevcUnit.
      ret = AnalyseResolution(m, data, scratch, dlen);
      if (ret == 0) m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
    } else if (type == 32 && !(m->m_uiMediaFlags & MEDIA_FLAG_PARAMSETS)) {
      // Some cameras put the SPS behind the VPS inside one fragment.
      int a = FindStartCode(data, dlen);
      if (a >= 0 && a + 6 <= dlen && HevcType(data + a + 4) == 33) {
        int b = FindStartCode(data + a + 4, dlen - a - 4);
        // b counts from the SPS header to the next start code. With a = 20 and that code at 60, b
        // is 60 - 24 = 36, so 34 bytes from offset 26 are read. An SPS with no start code behind
        // it is not examined.
        if (b >= 0 && b > 2 && AnalyseResolution(m, data + a + 6, scratch, b - 2) == 0)
          m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
      }
    }
    if (start) {
      m->m_uiMediaFlags |= MEDIA_FLAG_PARAMSETS;
      MediaWriteVideo(m, kStartCode, 4);
      MediaWriteVideo(m, header, 2);
      m->m_bFuActive = 1;
    } else if (end) {
      m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
    }
    MediaWriteVideo(m, data, dlen);
    m->m_iFrameType = 0;
  } else {
    ONVIF_LOG(ONVIF_LOG_TRACE, "==========warnning: unregnized fream type %u!==========\n", type);
    m->m_bFuActive = 0;
    return 0;
  }
  if (end) m->m_bFuActive = 0;
  return ret;
}

// The value of one fmtp parameter (up to ';' or the end) into out.
bool FmtpValue(const char *fmtp, const char *name, char *out, size_t size) {
  const size_t nl = strlen(name);
  for (const char *p = fmtp; (p = strstr(p, name)) != nullptr; p += nl) {
    // The name must start the text or follow a separator and lead to '=', so a longer name ending
    // the same way is passed over.
    if (p != fmtp && p[-1] != ';' && p[-1] != ' ' && p[-1] != '\t') continue;
    const char *v = p + nl;
    while (*v == ' ') ++v;
    if (*v != '=') continue;
    ++v;
    // Cuts only at ';', which keeps the '=' padding of base64 in the value.
    size_t n = strcspn(v, ";");
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\r' || v[n - 1] == '\n')) --n;
    // A value that does not fit is refused, not cut, as half a parameter set is of no use.
    if (n >= size) {
      ONVIF_LOG(ONVIF_LOG_ERROR, " nMaxlen = %zu\n", n);
      return false;
    }
    memcpy(out, v, n);
    out[n] = '\0';
    return true;
  }
  return false;
}

// Decodes one base64 parameter set; kept when its type is one of the
// wanted and it fits.
int DecodeSet(const char *text, size_t len, uint8_t *out, bool hevc, int wantA, int wantB) {
  // 0 means no usable set, and callers then skip it; the type check keeps a set from landing in
  // the wrong slot.
  if (len == 0 || len > 511) return 0;
  int n = plugkit::Base64Decode(text, len, out, ONVIF_PARAMSET_MAX);
  if (n < 1 || n >= ONVIF_PARAMSET_MAX) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "warnning: spslen is not enough!\n");
    return 0;
  }
  int t = hevc ? ((out[0] & 0x7e) >> 1) : (out[0] & 0x1f);
  return (t == wantA || t == wantB) ? n : 0;
}

}  // namespace

// The argument names fit H.264. For H.265, sps holds the VPS, pps the SPS and pps2 the PPS. A
// result of 0 means a parameter was found, so the lengths must still be checked for 0.
int GetSpsFromSdp(OnvifMedia *m, uint8_t *sps, int *spsLength, uint8_t *pps, int *ppsLength,
                  uint8_t *pps2, int *pps2Length) {
  if (!m || !sps || !spsLength || !pps || !ppsLength || !pps2 || !pps2Length) return -1;
  *spsLength = *ppsLength = *pps2Length = 0;
  if (m->m_tH26x.fmtp[0] == '\0') {
    ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning:fmtp is NULL!\n");
    return -1;
  }
  // Has room for three texts of 511 characters, the most DecodeSet takes, two commas and the end:
  // 1533 + 2 + 1 = 1536.
  char value[1536];
  if (m->m_ptVideoParam->m_iVencType == ONVIF_VENC_H265) {
    // H.265 carries its sets apart: VPS, SPS and PPS, written in that order.
    char vps[512], spsText[512], ppsText[512];
    bool have = false;
    if (FmtpValue(m->m_tH26x.fmtp, "sprop-vps", vps, sizeof(vps))) {
      *spsLength = DecodeSet(vps, strlen(vps), sps, true, 32, 32);
      have = true;
    }
    if (FmtpValue(m->m_tH26x.fmtp, "sprop-sps", spsText, sizeof(spsText))) {
      *ppsLength = DecodeSet(spsText, strlen(spsText), pps, true, 33, 33);
      have = true;
    }
    if (FmtpValue(m->m_tH26x.fmtp, "sprop-pps", ppsText, sizeof(ppsText))) {
      *pps2Length = DecodeSet(ppsText, strlen(ppsText), pps2, true, 34, 34);
      have = true;
    }
    if (!have) {
      ONVIF_LOG(ONVIF_LOG_ERROR, ": not found sprop-parameter-sets!");
      return -1;
    }
    return 0;
  }
  if (!FmtpValue(m->m_tH26x.fmtp, "sprop-parameter-sets", value, sizeof(value))) {
    ONVIF_LOG(ONVIF_LOG_ERROR, ": not found sprop-parameter-sets!");
    return -1;
  }
  const char *p = value;
  uint8_t *outs[3] = {sps, pps, pps2};
  int *lens[3] = {spsLength, ppsLength, pps2Length};
  // The first entry must be an SPS (7), the next two PPS (8), and further entries are ignored.
  // With two entries pps2Length stays 0.
  for (int i = 0; i < 3 && *p; ++i) {
    size_t n = strcspn(p, ",");
    *lens[i] = DecodeSet(p, n, outs[i], false, i == 0 ? 7 : 8, i == 0 ? 7 : 8);
    p += n;
    if (*p == ',') ++p;
  }
  ONVIF_LOG(ONVIF_LOG_TRACE, "sps:%d pps:%d pps2:%d\n", *spsLength, *ppsLength, *pps2Length);
  return 0;
}

int MediaSizeFromSdp(OnvifMedia *m) {
  if (!m) return -1;
  const int venc = m->m_ptVideoParam->m_iVencType;
  if (venc != ONVIF_VENC_H264 && venc != ONVIF_VENC_H265) return -1;
  uint8_t a[ONVIF_PARAMSET_MAX], b[ONVIF_PARAMSET_MAX], c[ONVIF_PARAMSET_MAX];
  int la = 0, lb = 0, lc = 0;
  if (GetSpsFromSdp(m, a, &la, b, &lb, c, &lc) != 0) return -1;
  if (venc == ONVIF_VENC_H265) {
    // VPS, SPS, PPS: the SPS is the second, after its 2-byte header.
    if (lb <= 2) return -1;
    uint8_t scratch[ONVIF_PARAMSET_MAX];
    // AnalyseResolution sets the frame type to 0; no frame data is being read here, so the old
    // value is put back.
    const int frameType = m->m_iFrameType;
    AnalyseResolution(m, b + 2, scratch, lb - 2);
    m->m_iFrameType = frameType;
  } else {
    if (la <= 1) return -1;
    H264Resolution(m, a + 1, la - 1, false);
  }
  // Answers by the stored size, so a size known before this call also counts as success.
  return m->m_ptVideoParam->m_iWidth > 0 && m->m_ptVideoParam->m_iHeight > 0 ? 0 : -1;
}

int AnalyseH264Data(OnvifMedia *m, const uint8_t *p, int length) {
  // Two bytes are the least a fragment needs, as H264Fu reads p[1].
  if (!m || !p || length < 2) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "H.264 payload of %d bytes, needs at least 2\n", length);
    return -1;
  }
  const int type = p[0] & 0x1f;
  if ((type >= 1 && type <= 23)) {
    if (type == 6) H264SeiUnit(m, p, length);
    else H264Unit(m, p, length, false);
    return 0;
  }
  if (type == 24) {
    plugkit::ByteReader r(p, static_cast<size_t>(length));
    r.skip(1);
    while (r.remaining() > 0) {
      if (r.remaining() < 2) break;  // trailing byte: no room for another size
      const int off = static_cast<int>(r.pos());
      const int size = r.u16be();
      ONVIF_LOG(ONVIF_LOG_TRACE, " :type 24 usTmpLen:%d==========\n\n\n", size);
      // off is where the size field stands. In a payload of 30 bytes with off 1, a unit may have
      // up to 30 - 1 - 2 = 27. A bad size ends the packet, with the units before it already
      // handled.
      if (size == 0 || size > length - off - 2) {
        m->m_iWaitIFrame = 1;
        ONVIF_LOG(ONVIF_LOG_ERROR, "H.264 aggregation unit at byte %d says %d bytes, %d left\n", off, size,
                  length - off - 2);
        return -1;
      }
      H264Unit(m, r.cursor(), size, true);
      r.skip(static_cast<size_t>(size));
    }
    return 0;
  }
  if (type == 28) return H264Fu(m, p, length);
  ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: Package Type %u is not support!==========\n", type);
  // The payload's data is lost, so frames are held back until the next one of type 0.
  m->m_iWaitIFrame = 1;
  return -1;
}

int AnalyseHEVCData(OnvifMedia *m, const uint8_t *p, int length) {
  if (!m || !p || length < 3) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "H.265 payload of %d bytes, needs at least 3\n", length);
    return -1;
  }
  const int type = HevcType(p);
  if (type < 48) return HevcUnit(m, p, length);
  if (type == 48) {
    // Aggregation packet: 16-bit sizes, each followed by a unit.
    plugkit::ByteReader r(p, static_cast<size_t>(length));
    r.skip(2);
    while (r.remaining() > 0) {
      if (r.remaining() < 2) break;
      const int off = static_cast<int>(r.pos());
      const int size = r.u16be();
      // A unit needs at least its 2-byte header, which HevcType and the SPS offset rely on.
      if (size < 2 || size > length - off - 2) {
        m->m_iWaitIFrame = 1;
        ONVIF_LOG(ONVIF_LOG_ERROR, "H.265 aggregation unit at byte %d says %d bytes, needs 2 to %d\n", off, size,
                  length - off - 2);
        return -1;
      }
      int rc = HevcUnit(m, r.cursor(), size);
      // An SPS refused by HevcUnit also ends the aggregate; units behind it are not read.
      if (rc != 0) return rc;
      r.skip(static_cast<size_t>(size));
    }
    return 0;
  }
  if (type == 49) return HevcFu(m, p, length);
  ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: Package Type %u is not support!==========\n", type);
  m->m_iWaitIFrame = 1;
  return -1;
}

// Expects the bytes after the SPS header and a scratch of ONVIF_PARAMSET_MAX bytes. Missing or
// empty input gives -1; an SPS that cannot be decoded gives 0, so the caller still writes it and
// the old size stays. As a side effect the frame type becomes 0.
int AnalyseResolution(OnvifMedia *m, const uint8_t *unit, uint8_t *scratch, int length) {
  if (!m || !unit || !scratch || length <= 0) return -1;
  size_t n = NalUnescape(unit, static_cast<size_t>(length), scratch,
                         static_cast<size_t>(length < ONVIF_PARAMSET_MAX ? length : ONVIF_PARAMSET_MAX));
  if (n == 0) return -1;
  m->m_iFrameType = 0;
  BitReader r;
  BitsInit(&r, scratch, n);
  int w = 0, h = 0;
  if (ff_hevc_decode_nal_sps(&r, &w, &h) != 0 || w <= 0 || h <= 0) return 0;
  const MediaParam &vp = *m->m_ptVideoParam;
  const bool types = vp.m_iVencType == ONVIF_VENC_H265 && vp.m_VideoDim.m_iType == ONVIF_VENC_H265;
  // The size must match exactly here, while H264Resolution allows a difference of 12.
  if (w == vp.m_iWidth && h == vp.m_iHeight && types) return 0;
  UpdateSize(m, w, h, ONVIF_VENC_H265, true);
  ONVIF_LOG(ONVIF_LOG_INFO, "==========ptVChan->m_tVideoParam.m_VideoDim.m_iType = %d==========\n",
            vp.m_VideoDim.m_iType);
  return 0;
}

int MediaH26xFmtp(OnvifMedia *m, const char *fmtp) {
  // Kept as text within the field's size; GetSpsFromSdp parses it each time sets are needed.
  StrlCpy(m->m_tH26x.fmtp, fmtp, sizeof(m->m_tH26x.fmtp));
  return 0;
}

int MediaH264Packet(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *) {
  return AnalyseH264Data(m, payload, length);
}

int MediaH265Packet(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *) {
  return AnalyseHEVCData(m, payload, length);
}

}  // namespace onvif
