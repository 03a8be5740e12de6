// Audio RTP: G.711 and DVI4 kept as they come, AAC rewritten into ADTS
// frames, one per access unit.
#include <ctype.h>
#include <event2/buffer.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "media/media_stream.h"
#include "plugkit/byte_reader.h"
#include "util/onvif_helpers.h"

namespace onvif {

// Turns the audio RTP packets of one stream into a byte buffer the recorder can use, and tells the
// owner when codec or sample rate changes. AnalyseARtpData is the entry for each packet: it
// settles the codec, drops buffered data when the format changes, creates the buffer and then
// calls the depacketiser chosen for the codec. Those parsers append to m_pAudioBuf and so rely on
// that preparation. MediaAacFmtp should run before the first AAC packet, since the field widths
// and the ADTS header come from the values it leaves in m_tAac.
#define ONVIF_SRC "media_audio.cpp"

namespace {

void Report(OnvifMedia *m, int event, int message, void *value) {
  if (m->m_ptHooks && m->m_ptHooks->report) m->m_ptHooks->report(m->m_pOwner, event, message, value);
}
inline void *IntValue(int v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

// Pointer and length are reset together; the null pointer makes the next packet create a new
// buffer.
void FreeAudio(OnvifMedia *m) {
  if (m->m_pAudioBuf) evbuffer_free(m->m_pAudioBuf);
  m->m_pAudioBuf = nullptr;
  m->m_iAudioLen = 0;
}

void SetG711(OnvifMedia *m, int enc) {
  MediaParam &vp = *m->m_ptVideoParam;
  if (vp.m_iAEnc == enc) return;
  vp.m_iAEnc = enc;
  // -1 marks a free slot. The codec is added at the first one unless it is found earlier; with a
  // full list nothing is added, but the codec type is still reported.
  for (int &e : vp.m_iAEncList) {
    if (e == enc) break;
    if (e == -1) {
      e = enc;
      ONVIF_LOG(ONVIF_LOG_INFO, "m_iAEncList %d %d %d %d ", vp.m_iAEncList[0], vp.m_iAEncList[1],
                vp.m_iAEncList[2], vp.m_iAEncList[3]);
      Report(m, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_LIST, vp.m_iAEncList);
      break;
    }
  }
  Report(m, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_TYPE, IntValue(enc));
}

int Append(OnvifMedia *m, const void *data, int length) {
  int r = WriteDataToEvbuffer(m->m_pAudioBuf, data, length, &m->m_iAudioLen);
  if (r != 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "audio block of %d bytes not kept: %d bytes pending, limit %d\n", length,
              m->m_iAudioLen, MAX_ONVIF_BIG_FRAME_SIZE);
  return r;
}

int AppendAu(OnvifMedia *m, const uint8_t *au, int length) {
  if (length <= 0) return 0;
  // The ADTS length field has 13 bits and counts the 7 header bytes, so the largest unit is 8184
  // bytes (8184 + 7 = 8191). A larger one is dropped with result 0, which lets the remaining units
  // of the packet go on.
  if (length + 7 > 0x1fff) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: access unit of %d bytes dropped==========\n", length);
    return 0;
  }
  uint8_t adts[7];
  MakeAdtsHeader(m, adts, length + 7);
  int r = Append(m, adts, 7);
  if (r == 0) r = Append(m, au, length);
  return r;
}

// Reads n bits (n <= 32) MSB first from p at *bit; false past `bits`.
bool ReadBits(const uint8_t *p, int bits, int *bit, int n, uint32_t *out) {
  // Checked before anything is read, so a failed read leaves *bit where it was. A width of 0
  // succeeds and gives 0.
  if (n < 0 || *bit + n > bits) return false;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++*bit) v = v << 1 | ((p[*bit >> 3] >> (7 - (*bit & 7))) & 1u);
  *out = v;
  return true;
}

int AacGeneric(OnvifMedia *m, const uint8_t *p, int length) {
  if (length < 2) return -1;
  const int headerBits = plugkit::ByteReader(p, 2).u16be();  // AU-headers-length
  // Rounded up to whole bytes: 16 header bits take 2 bytes, 20 take 3. The access units start
  // right after them.
  const int headerBytes = (headerBits + 7) / 8;
  if (2 + headerBytes > length) return -1;
  const uint8_t *hdr = p + 2;
  const uint8_t *data = p + 2 + headerBytes;
  const int dataLen = length - 2 - headerBytes;
  const int sizeLen = m->m_tAac.sizeLength;
  // Without size fields the rest of the packet is one unit. Past this point sizeLen is above 0, so
  // each successful pass moves `bit` and the loop ends.
  if (sizeLen <= 0 || headerBits == 0) return AppendAu(m, data, dataLen);
  // Sizes are compared unsigned with what is left, so `used` only grows and
  // stays within the packet whatever a size field holds.
  int bit = 0;
  uint32_t used = 0;
  const uint32_t total = dataLen > 0 ? static_cast<uint32_t>(dataLen) : 0;
  bool first = true;
  while (bit < headerBits) {
    uint32_t size = 0, index = 0;
    const int idxLen = first ? m->m_tAac.indexLength : m->m_tAac.indexDeltaLength;
    // With widths 13 and 3, a header of 0x0A40 gives size 328 and index 0. The index is read only
    // to step over it. A header cut short ends the loop and keeps the units already appended.
    if (!ReadBits(hdr, headerBits, &bit, sizeLen, &size) || !ReadBits(hdr, headerBits, &bit, idxLen, &index))
      break;
    first = false;
    // used never exceeds total, so the subtraction cannot wrap. Units appended before the bad one
    // stay in the buffer.
    if (size > total - used) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: AU size %u past the packet==========\n", size);
      return -1;
    }
    int r = AppendAu(m, data + used, static_cast<int>(size));
    if (r != 0) return r;
    used += size;
  }
  return 0;
}

// Value of `name`=... in an fmtp line (case-insensitive name), up to ';'.
bool FmtpParam(const char *fmtp, const char *name, std::string *out) {
  if (!fmtp) return false;
  size_t n = strlen(name);
  for (const char *p = fmtp; *p; ++p) {
    // A name counts only at the start or after ';' or a space, and must be followed by '='. Thus
    // "indexLength" is found neither inside a longer word nor in "indexLengthX=3".
    if (p != fmtp && p[-1] != ';' && p[-1] != ' ') continue;
    if (strncasecmp(p, name, n) != 0 || p[n] != '=') continue;
    const char *v = p + n + 1;
    size_t len = strcspn(v, "; \r\n");
    *out = std::string(v, len);
    return true;
  }
  return false;
}

// A number of 0..max; a missing or other value gives `fallback`.
int FmtpInt(const char *fmtp, const char *name, int fallback, int max) {
  std::string v;
  if (!FmtpParam(fmtp, name, &v) || v.empty()) return fallback;
  char *end;
  long x = strtol(v.c_str(), &end, 10);
  // The whole text must be a number: "13x" is refused, and so is 17 when max is 16. An overflowing
  // number comes back from strtol as a limit value and fails the range test.
  if (*end == 0 && x >= 0 && x <= max) return static_cast<int>(x);
  ONVIF_LOG(ONVIF_LOG_ERROR, "fmtp %s=%s out of range, %d taken\n", name, v.c_str(), fallback);
  return fallback;
}

// Bits [from, from + n) of a hex text, or -1 when it is too short.
int HexBits(const std::string &hex, int from, int n) {
  int v = 0;
  // Four bits per digit, highest first. In "1210" bits 0 to 4 are 00010, giving 2, and bits 9 to
  // 12 are 0010, also 2.
  for (int b = from; b < from + n; ++b) {
    size_t digit = static_cast<size_t>(b / 4);
    if (digit >= hex.size() || !isxdigit(static_cast<unsigned char>(hex[digit]))) return -1;
    char c = hex[digit];
    int d = c <= '9' ? c - '0' : (tolower(c) - 'a' + 10);
    v = v << 1 | ((d >> (3 - b % 4)) & 1);
  }
  return v;
}

}  // namespace

int MakeAdtsHeader(OnvifMedia *m, uint8_t *h, int frameLength) {
  static const int kRates[11] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025};
  // 11 is the ADTS index for 8000 Hz; a rate missing from the table, 0 included, also ends up
  // there.
  int sfi = 11;
  const int rate = m ? m->m_ptVideoParam->m_iAudioSample : 0;
  for (int i = 0; i < 11; ++i)
    if (kRates[i] == rate) sfi = i;
  const int object = (m && m->m_tAac.object >= 1 && m->m_tAac.object <= 4) ? m->m_tAac.object : 2;
  const int chans = (m && m->m_tAac.channels >= 1 && m->m_tAac.channels <= 7) ? m->m_tAac.channels : 2;
  // For object 2, 44100 Hz, 2 channels and a 335-byte frame, bytes 2 to 5 become 0x50, 0x80, 0x29
  // and 0xFF. The 0xF1 says that no checksum follows, which is why the header has 7 bytes.
  h[0] = 0xFF;
  h[1] = 0xF1;
  h[2] = static_cast<uint8_t>(((object - 1) & 3) << 6 | sfi << 2 | ((chans >> 2) & 1));
  h[3] = static_cast<uint8_t>((chans & 3) << 6 | ((frameLength >> 11) & 3));
  h[4] = static_cast<uint8_t>((frameLength >> 3) & 0xff);
  h[5] = static_cast<uint8_t>((frameLength & 7) << 5 | 0x1f);
  h[6] = 0xFC;
  return 0;
}

int AnalyseARtpData(OnvifMedia *m, const uint8_t *packet, int length) {
  if (!m || !packet || length < 12) return -1;
  RtpHeader h;
  int off = 0;
  int len = RtpSessionPayload(packet, length, &m->m_uiASsrc, &h, &off, "audio");
  // A foreign packet is ignored before any stream state below is changed.
  if (len == RTP_FOREIGN) return 0;
  if (len < 0) return -1;
  m->m_usASeqNo = h.sequence;
  MediaParam &vp = *m->m_ptVideoParam;
  const int pt = h.payloadType;
  // A static payload type names its codec whatever the session said.
  if (const MediaDepacketiser *fixed = MediaStaticAudioDepacketiser(pt)) {
    if (fixed->codec == ONVIF_AENC_DVI4) vp.m_iAEnc = ONVIF_AENC_DVI4;
    else SetG711(m, fixed->codec);
  }

  // Data of the old format is discarded before the new one is buffered. A new payload type with
  // the same codec also clears the buffer but reports nothing.
  if (pt != m->m_iAudioPt || m->m_iReportedAEnc != vp.m_iAEnc) {
    FreeAudio(m);
    m->m_iExtraAudioLen = 0;  // no frame mixes two formats
    m->m_iAudioPt = pt;
    if (m->m_iReportedAEnc != vp.m_iAEnc) {
      m->m_iReportedAEnc = vp.m_iAEnc;
      Report(m, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_TYPE, IntValue(vp.m_iAEnc));
    }
  }
  if (vp.m_iAudioSample != 0 && vp.m_iAudioSample != m->m_iLastAudioSample) {
    FreeAudio(m);
    m->m_iExtraAudioLen = 0;
    ONVIF_LOG(ONVIF_LOG_INFO, "==========last asample [%d] change to asample[%d]!==========\n",
              m->m_iLastAudioSample, vp.m_iAudioSample);
    m->m_iLastAudioSample = vp.m_iAudioSample;
    // AAC rates other than 32000 and 48000 are remembered but not reported: 44100 stays silent for
    // AAC, while 8000 for G.711 is passed on.
    if (!(vp.m_iAEnc == ONVIF_AENC_AAC && vp.m_iAudioSample != 32000 && vp.m_iAudioSample != 48000))
      Report(m, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_SAMPLE, IntValue(vp.m_iAudioSample));
  }
  if (!m->m_pAudioBuf) {
    m->m_pAudioBuf = evbuffer_new();
    if (!m->m_pAudioBuf) return -1;
    m->m_iAudioLen = 0;
    // Held-over bytes go in first so they stay ahead of this packet's data. Their length is
    // cleared even if the write failed, so they are not tried again.
    if (vp.m_iAEnc != ONVIF_AENC_AAC && m->m_iExtraAudioLen > 0) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "==========  extra audio data write!==========\n");
      if (Append(m, m->m_acExtraAudio, m->m_iExtraAudioLen) != 0)
        ONVIF_LOG(ONVIF_LOG_ERROR, "%d held-over audio bytes not kept\n", m->m_iExtraAudioLen);
      m->m_iExtraAudioLen = 0;
    }
  }
  // An empty payload stops only here, so a format change it announces has already taken effect.
  if (len == 0) return 0;
  // The chosen entry is kept until the codec changes. The pass-through entry has codec -1, so for
  // an unnamed codec the lookup is normally repeated with each packet.
  if (!m->m_ptAudioDepack || m->m_ptAudioDepack->codec != vp.m_iAEnc)
    m->m_ptAudioDepack = MediaAudioDepacketiser(m, vp.m_iAEnc);
  return m->m_ptAudioDepack->parsePacket(m, packet + off, len, &h);
}

int MediaRawAudioPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *) {
  int r = Append(m, payload, length);
  if (r == 0) ++m->m_iAudioPktCount;
  return r;
}

int MediaAacGenericPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *) {
  return AacGeneric(m, payload, length);
}

int MediaAacLatmPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *) {
  int skip = 0;
  while (skip < length && payload[skip] == 0xFF) ++skip;
  // The length prefix is a run of 0xFF bytes closed by one other byte: for FF 2C the data starts
  // at byte 2. The length is not added up; everything after it is one unit. A payload of nothing
  // but 0xFF is kept whole.
  if (skip < length) ++skip;
  else skip = 0;
  return AppendAu(m, payload + skip, length - skip);
}

int MediaAacFmtp(OnvifMedia *m, const char *fmtp) {
  // An access unit and the AU-header section both fit in 16 bits (one
  // packet), so no field of an AU header is ever wider.
  MediaAacContext &aac = m->m_tAac;
  aac.sizeLength = FmtpInt(fmtp, "sizeLength", 13, 16);
  aac.indexLength = FmtpInt(fmtp, "indexLength", 3, 16);
  aac.indexDeltaLength = FmtpInt(fmtp, "indexDeltaLength", 3, 16);
  std::string cfg;
  if (FmtpParam(fmtp, "config", &cfg)) {
    // mpeg4-generic: AudioSpecificConfig; MP4A-LATM: StreamMuxConfig,
    // whose AudioSpecificConfig starts at bit 15.
    int at = aac.latm ? 15 : 0;
    // "1210" gives object 2 and 2 channels from bit 0; for LATM "400024203fc0" gives the same from
    // bit 15. A config that is too short yields -1 and, like an out-of-range value, leaves the
    // earlier setting in place.
    int object = HexBits(cfg, at, 5), channels = HexBits(cfg, at + 9, 4);
    if (object >= 1 && object <= 4) aac.object = object;
    if (channels >= 1 && channels <= 7) aac.channels = channels;
  }
  return 0;
}

}  // namespace onvif
