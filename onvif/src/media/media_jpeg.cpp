// RTP/JPEG (RFC 2435): rebuilds a baseline JPEG file from the packets of
// each picture.
#include <string.h>

#include "media/media_stream.h"
#include "media/video_size.h"
#include "plugkit/byte_reader.h"
#include "util/onvif_helpers.h"

namespace onvif {

// Turns each picture's RTP/JPEG fragments back into a JPEG byte stream. MediaJpegPacket notes the
// marker bit and passes the payload to AnalyseJpegData, which reads the headers and lets TrackSize
// follow the dimensions. The fragment at offset 0 makes it synthesise the whole JPEG header, from
// SOI to SOS, and write that ahead of the scan data; later fragments are appended as they come.
// The state in m_tJpeg links the packets: whether a picture was started, and the last quantization
// tables received, so packets must be handed over in sequence order.
#define ONVIF_SRC "media_jpeg.cpp"

namespace {

// Base tables of RFC 2435 Appendix A, in zig-zag order.
const uint8_t kLumaQ[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                            26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                            56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                            95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const uint8_t kChromaQ[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Typical Huffman tables of ITU-T T.81 Annex K.3.
const uint8_t kDcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// A bits array holds the number of codes of each length from 1 to 16, so its sum must equal the
// count given to Dht: 12 for the DC tables, 162 for the AC ones.
const uint8_t kDcChmBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
const uint8_t kAcChmBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChmVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

// Append buffer for the JPEG header, without a bounds check. The largest header built here, with
// two 16-bit quantization tables and a restart interval, takes 739 bytes: 2 SOI, 266 DQT, 6 DRI,
// 19 SOF0, 432 DHT and 14 SOS. Recount before adding segments. w() writes the high byte first, as
// JPEG lengths and sizes require.
struct Out {
  uint8_t buf[2048];
  int n = 0;
  void put(const void *d, int len) {
    memcpy(buf + n, d, static_cast<size_t>(len));
    n += len;
  }
  void b(int v) { buf[n++] = static_cast<uint8_t>(v); }
  void w(int v) {
    b(v >> 8);
    b(v & 0xff);
  }
};

// Writes one DHT segment. The length counts itself (2), the class byte, the 16 counts and the
// values, but not the marker. The high half of cls is 0 for DC and 1 for AC, the low half is the
// table number.
void Dht(Out &o, int cls, const uint8_t *bits, const uint8_t *vals, int count) {
  o.b(0xFF);
  o.b(0xC4);
  o.w(3 + 16 + count);
  o.b(cls);
  o.put(bits, 16);
  o.put(vals, count);
}

// Q 1..99 scale the base tables (RFC 2435 Appendix A).
void MakeTables(int q, uint8_t *luma, uint8_t *chroma) {
  int f = q < 1 ? 1 : q > 99 ? 99 : q;
  // The scale is a percentage: q 50 gives 100 and leaves the tables alone, q 75 gives 50, so the
  // first luma entry becomes (16 * 50 + 50) / 100 = 8.
  int s = f < 50 ? 5000 / f : 200 - f * 2;
  for (int i = 0; i < 64; ++i) {
    int l = (kLumaQ[i] * s + 50) / 100, c = (kChromaQ[i] * s + 50) / 100;
    // Entries must stay within 1 to 255: a divisor of 0 is invalid and a larger one does not fit
    // an 8-bit table. At q 99 the scale is 2, so 16 rounds down to 0 and is raised to 1.
    luma[i] = static_cast<uint8_t>(l < 1 ? 1 : l > 255 ? 255 : l);
    chroma[i] = static_cast<uint8_t>(c < 1 ? 1 : c > 255 ? 255 : c);
  }
}

// Compares the size in the packet with the recorded one and, when the size code or norm differs,
// stores the new values and reports them. It runs for continuation packets too, so the early
// return is the usual path.
void TrackSize(OnvifMedia *m, int width, int height) {
  MediaParam &vp = *m->m_ptVideoParam;
  if (width == vp.m_iWidth && height == vp.m_iHeight) return;
  // The code starts at -1, and one that is still negative after the conversion means no usable
  // size: the recorded parameters then stay untouched.
  int code = -1;
  int dim[2] = {width, height};
  int norm = vp.m_iInputNorm;
  inner_VideoSizeConvert(&code, dim, &norm);
  if (code >= 0) inner_VideoSizeConvert(&code, dim, &norm);
  if (code < 0 || (code == vp.m_iVideoSize && norm == vp.m_iInputNorm)) return;
  vp.m_iVideoSize = code;
  vp.m_iInputNorm = norm;
  if (width > 0 && height > 0) {
    vp.m_iWidth = width;
    vp.m_iHeight = height;
  }
  // m_VideoDim is filled before the hook runs, because the hook receives a pointer to it.
  vp.m_VideoDim.m_iWidth = vp.m_iWidth;
  vp.m_VideoDim.m_iHeight = vp.m_iHeight;
  vp.m_VideoDim.m_iType = vp.m_iVencType;
  if (m->m_ptHooks && m->m_ptHooks->report) m->m_ptHooks->report(m->m_pOwner, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, &vp.m_VideoDim);
  ONVIF_LOG(ONVIF_LOG_INFO, "jpeg video resolution changed :m_iWidth:%d, m_iHeight:%d, iVideoSize:%d",
            vp.m_iWidth, vp.m_iHeight, code);
}

}  // namespace

int AnalyseJpegData(OnvifMedia *m, const uint8_t *p, int length) {
  if (!m || !p) return -1;
  if (length < 8) return -1;
  plugkit::ByteReader r(p, static_cast<size_t>(length));
  r.skip(1);  // type-specific
  // Read in a statement of its own, since the operands of | have no fixed evaluation order and the
  // reader moves on with each call. Bytes 00 05 78 give offset 1400.
  const uint32_t offsetHigh = r.u8();
  const uint32_t offset = offsetHigh << 16 | r.u16be();  // 24-bit fragment offset
  const int type = r.u8(), q = r.u8();
  // Sizes travel in units of 8 pixels: 240 stands for 1920, and 255 * 8 = 2040 is the largest
  // value.
  const int width = r.u8() * 8, height = r.u8() * 8;
  int interval = 0;
  if (type >= 64 && type < 128) {
    // Restart marker header: the interval, then the first and last bits and
    // the count.
    interval = r.u16be();
    r.skip(2);
    if (!r.ok()) return -1;
  }
  int pos = static_cast<int>(r.pos());
  TrackSize(m, width, height);

  // Dropping a continuation without a start answers 0, so the caller does not take it for an
  // error.
  if (offset != 0) {
    // Continuation: only of a picture whose start was seen.
    if (!m->m_tJpeg.picture) return 0;
    return MediaWriteVideo(m, p + pos, length - pos) == 0 ? 0 : -1;
  }

  uint8_t luma[128], chroma[128];
  int precision = 0;
  bool tables = false;
  // From 128 on, the tables travel in the stream, in a header found only in the packet at offset
  // 0.
  if (q >= 128) {
    // Quantization table header: MBZ, precision, 16-bit length.
    r.skip(1);
    precision = r.u8();
    const int tlen = r.u16be();
    if (!r.ok()) return -1;
    pos = static_cast<int>(r.pos());
    // A length of 0 refers to tables sent earlier for the same q. They are kept in m_tJpeg,
    // together with their q, for that case.
    if (tlen > 0) {
      if (length < pos + tlen || tlen > static_cast<int>(sizeof(m->m_tJpeg.tables))) return -1;
      memcpy(m->m_tJpeg.tables, p + pos, static_cast<size_t>(tlen));
      m->m_tJpeg.tablesLen = tlen;
      m->m_tJpeg.tablesQ = q;
      pos += tlen;
    } else if (m->m_tJpeg.tablesQ != q || m->m_tJpeg.tablesLen == 0) {
      // Clearing the flag also discards this picture's continuations, which could not follow a
      // header that was never written.
      m->m_tJpeg.picture = 0;  // tables of an earlier picture that never came
      return 0;
    }
    // Bit 0 of precision widens the luma table to 16-bit entries, bit 1 the chroma table. With
    // precision 1 the stored data must hold at least 128 + 64 = 192 bytes.
    const int l0 = (precision & 1) ? 128 : 64, l1 = (precision & 2) ? 128 : 64;
    if (m->m_tJpeg.tablesLen < l0 + l1) return -1;
    memcpy(luma, m->m_tJpeg.tables, static_cast<size_t>(l0));
    memcpy(chroma, m->m_tJpeg.tables + l0, static_cast<size_t>(l1));
    tables = true;
  } else if (q >= 1 && q <= 99) {
    MakeTables(q, luma, chroma);
    tables = true;
  }

  Out o;
  o.b(0xFF);
  o.b(0xD8);
  if (tables) {
    for (int t = 0; t < 2; ++t) {
      // precision stays 0 for computed tables, so only the 64 bytes MakeTables filled are copied.
      const bool wide = precision & (1 << t);
      const int len = wide ? 128 : 64;
      o.b(0xFF);
      o.b(0xDB);
      o.w(3 + len);
      o.b((wide ? 0x10 : 0) | t);
      o.put(t == 0 ? luma : chroma, len);
    }
  }
  if (interval > 0) {
    o.b(0xFF);
    o.b(0xDD);
    o.w(4);
    o.w(interval);
  }
  // Types 64 to 127 repeat 0 to 63 with restart markers, so bit 6 is dropped: 65 is sampled like
  // 1. Type 0 has luma factors 2x1 (0x21), the others get 2x2 (0x22).
  const int base = type & 0x3f;
  o.b(0xFF);
  o.b(0xC0);
  o.w(17);
  o.b(8);
  // SOF0 puts the height before the width. The component ids 0, 1 and 2 that follow must match
  // those in sos below.
  o.w(height);
  o.w(width);
  o.b(3);
  o.b(0);
  o.b(base == 0 ? 0x21 : 0x22);
  o.b(0);
  o.b(1);
  o.b(0x11);
  o.b(1);
  o.b(2);
  o.b(0x11);
  o.b(1);
  Dht(o, 0x00, kDcLumBits, kDcVals, 12);
  Dht(o, 0x10, kAcLumBits, kAcLumVals, 162);
  Dht(o, 0x01, kDcChmBits, kDcVals, 12);
  Dht(o, 0x11, kAcChmBits, kAcChmVals, 162);
  const uint8_t sos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00, 0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};
  o.put(sos, 14);
  // From here on, continuation fragments of this picture are accepted.
  m->m_tJpeg.picture = 1;
  if (MediaWriteVideo(m, o.buf, o.n) != 0) return -1;
  return MediaWriteVideo(m, p + pos, length - pos) == 0 ? 0 : -1;
}

int MediaJpegPacket(OnvifMedia *m, const uint8_t *payload, int length, const RtpHeader *h) {
  // Set before parsing, so the end of the picture is noted even when the payload is dropped.
  // AnalyseVRtpData tests this flag after a successful parse.
  if (h->marker) m->m_uiMediaFlags |= MEDIA_FLAG_NALUEND;
  m->m_iFrameType = 0;
  return AnalyseJpegData(m, payload, length);
}

}  // namespace onvif
