// Test harness of the media path: a counting package hub, recorded reports
// and deliveries, RTP packet builders and a frame parser.
#ifndef MEDIA_HARNESS_H
#define MEDIA_HARNESS_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "media/media_stream.h"

using namespace onvif;

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Bytes step by 7 modulo 256: Fill(3, 250) gives 250, 1, 8. The pattern repeats only after 256
// bytes, so lost or swapped pieces show up in a comparison.
inline Bytes Fill(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

struct RtpOpts {
  bool marker = false;
  // Number of CSRC entries of 4 bytes; it is put into the low four header bits, so 0 to 15.
  int csrc = 0;
  // Total padding bytes, including the last one that holds the count.
  int padding = 0;
  int extWords = -1;  // -1: no extension
  uint32_t ssrc = 0x11223344;
};

// Builds the 12-byte RTP header in network byte order, then the optional parts. With csrc 2 and
// padding 4 the first byte is 0x80 | 0x20 | 2 = 0xA2; marker with pt 96 makes the second 0xE0. pt
// must stay below 128 or it would set the marker bit.
inline Bytes Rtp(int pt, uint16_t seq, uint32_t ts, const Bytes &payload, RtpOpts o = RtpOpts()) {
  Bytes p = {static_cast<uint8_t>(0x80 | (o.padding ? 0x20 : 0) | (o.extWords >= 0 ? 0x10 : 0) | o.csrc),
             static_cast<uint8_t>((o.marker ? 0x80 : 0) | pt),
             static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
             static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
             static_cast<uint8_t>(o.ssrc >> 24), static_cast<uint8_t>(o.ssrc >> 16),
             static_cast<uint8_t>(o.ssrc >> 8), static_cast<uint8_t>(o.ssrc)};
  for (int i = 0; i < o.csrc * 4; ++i) p.push_back(0xCC);
  if (o.extWords >= 0) {
    // 0xBEDE marks the one-byte header extension form. The length counts 32-bit words after these
    // 4 bytes, so extWords 0 gives a bare extension header.
    Bytes e = {0xBE, 0xDE, 0, static_cast<uint8_t>(o.extWords)};
    p.insert(p.end(), e.begin(), e.end());
    for (int i = 0; i < o.extWords * 4; ++i) p.push_back(0xEE);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // Padding 4 becomes three zero bytes and then a 4.
  for (int i = 1; i < o.padding; ++i) p.push_back(0);
  if (o.padding) p.push_back(static_cast<uint8_t>(o.padding));
  return p;
}

struct Frame {
  Bytes raw;  // whole package
  uint32_t size = 0, no = 0, ts = 0, videoLen = 0;
  int type = -1;
  uint16_t audioNum = 0, audioLen = 0;
  uint8_t audioType = 0;
  Bytes video, audio;  // video after the SEI block when there is one
  Bytes sei;
};

// The top byte is widened before the shift; as an int, a value from 0x80 up would run into the
// sign bit.
inline uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Checks the layout of one package and splits it.
inline Frame ParseFrame(const Bytes &pkg) {
  // A package is an 8-byte prefix, a 32-byte header, video, audio and an 8-byte trailer. With 100
  // bytes of video and 2 audio blocks of 160, size is 32 + 100 + 320 = 452 and the package has 468
  // bytes.
  Frame f;
  f.raw = pkg;
  EXPECT_GE(pkg.size(), 8u + 40u);
  // EXPECT does not stop the function, so this return keeps the header reads inside the buffer.
  if (pkg.size() < 48) return f;
  const uint8_t *p = pkg.data() + 8;
  EXPECT_EQ(Le32(pkg.data()), pkg.size() - 8);
  EXPECT_EQ(Le32(p), 0x02000000u);
  f.size = Le32(p + 4);
  f.type = p[8];
  EXPECT_EQ(Le16(pkg.data() + 6), f.type);
  f.no = Le32(p + 12);
  f.ts = Le32(p + 16);
  f.videoLen = Le32(p + 20);
  f.audioNum = Le16(p + 24);
  f.audioLen = Le16(p + 26);
  f.audioType = p[28];
  EXPECT_EQ(f.size, 32u + f.videoLen + f.audioNum * f.audioLen);
  EXPECT_EQ(pkg.size(), 8u + f.size + 8u);
  // The trailer and the copies below rely on the lengths in the header, so they are skipped when
  // those do not fit the package.
  if (pkg.size() != 8u + f.size + 8u) return f;
  const uint8_t *t = p + f.size;
  EXPECT_EQ(0, memcmp(t, "FEOF", 4));
  // The length is stored high half first, each half little-endian: 0x1234D is the bytes 01 00 4D
  // 23.
  EXPECT_EQ(static_cast<uint32_t>(Le16(t + 4)) << 16 | Le16(t + 6), f.size + 8);
  Bytes video(p + 32, p + 32 + f.videoLen);
  // Our own SEI block (QXST) is split off.
  size_t seiEnd = 0;
  // Accepts the block as an H.264 SEI unit (0x06) or an H.265 prefix SEI unit (0x4E 0x01), in both
  // cases with payload type 0xF0.
  if (video.size() > 12 && memcmp(video.data(), "\0\0\0\1", 4) == 0 &&
      ((video[4] == 0x06 && video[5] == 0xF0) || (video[4] == 0x4E && video[5] == 0x01 && video[6] == 0xF0))) {
    // Starts behind the block's own start code. The block ends at the next four-byte start code;
    // without one it takes the whole video and f.video stays empty.
    size_t next = 4;
    while (next + 4 <= video.size() && memcmp(video.data() + next, "\0\0\0\1", 4) != 0) ++next;
    seiEnd = next + 4 <= video.size() ? next : video.size();
  }
  f.sei.assign(video.begin(), video.begin() + static_cast<long>(seiEnd));
  f.video.assign(video.begin() + static_cast<long>(seiEnd), video.end());
  f.audio.assign(p + 32 + f.videoLen, p + f.size);
  return f;
}

struct Report {
  int event, message;
  // The raw argument as a number; what it pointed to may be gone, so dim and list hold copies for
  // the two messages that need them.
  intptr_t value;
  MediaVideoDim dim;
  std::vector<int> list;
};

class Harness {
 public:
  MediaParam param;  // the stream's format record, as the plug-in's object holds it
  OnvifMedia m;
  std::vector<Frame> frames;
  std::vector<Report> reports;
  // The value OnDeliver returns to the stream; at 0 the delivery is not recorded either.
  int bound = 1;
  bool failCreate = false;
  int cleans = 0;

  Harness() {
    MediaParamInit(&param);
    MediaInit(&m, &kHooks, this, &param);
    m.m_ptPack = &kOps;
    // Test packets must carry these payload types, 96 for H.264 and 98 for H.265.
    m.m_iH264Pt = 96;
    m.m_iH265Pt = 98;
    m.m_iVRtspStep = 90000;
  }
  ~Harness() {
    // The reset comes before the check, so packages it releases do not count as leaked. Live() is
    // shared by all harnesses, so two alive at once would see each other's packages.
    MediaReset(&m);
    EXPECT_EQ(Live(), 0) << "packages leaked";
  }
  int Video(const Bytes &pkt) { return AnalyseVRtpData(&m, pkt.data(), static_cast<int>(pkt.size())); }
  int Audio(const Bytes &pkt) { return AnalyseARtpData(&m, pkt.data(), static_cast<int>(pkt.size())); }
  std::vector<Report> Reports(int event, int message) const {
    std::vector<Report> out;
    for (const Report &r : reports)
      if (r.event == event && r.message == message) out.push_back(r);
    return out;
  }
  static int &Live() {
    static int live = 0;
    return live;
  }

 private:
  static void OnReport(void *owner, int event, int message, void *value) {
    Harness *h = static_cast<Harness *>(owner);
    Report r{event, message, reinterpret_cast<intptr_t>(value), {}, {}};
    if (event == 0 && message == 0x303) r.dim = *static_cast<MediaVideoDim *>(value);
    if (event == 1 && message == 17) r.list.assign(static_cast<int *>(value), static_cast<int *>(value) + 16);
    h->reports.push_back(r);
  }
  static int OnDeliver(void *owner, void *package, int length, int type) {
    Harness *h = static_cast<Harness *>(owner);
    if (h->bound == 0) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(package);
    EXPECT_EQ(static_cast<int>(Le32(p)), length);
    EXPECT_EQ(Le16(p + 6), type);
    // length leaves out the 8-byte prefix. The bytes are copied, so the Frame outlives the
    // package.
    h->frames.push_back(ParseFrame(Bytes(p, p + 8 + length)));
    return h->bound;
  }
  static void OnClean(void *owner) { ++static_cast<Harness *>(owner)->cleans; }
  static void *Create(int length, int, const char *) {
    // The creating harness is not known here: a global switch serves tests.
    if (FailNext()) return nullptr;
    uint8_t *p = static_cast<uint8_t *>(calloc(1, 8 + static_cast<size_t>(length) + sizeof(int)));
    uint32_t w = static_cast<uint32_t>(length);
    memcpy(p, &w, 4);
    // The count starts at 0: a package needs a Refer before its Release. A Release alone would
    // take it to -1, never free it, and the destructor would report it.
    Refs()[p] = 0;
    ++Live();
    return p;
  }
  static int Refer(void *p) { return ++Refs()[p]; }
  static void Release(void *p) {
    auto it = Refs().find(p);
    // On a pointer that is unknown or already freed, ASSERT fails the test and returns before
    // anything is freed again.
    ASSERT_NE(it, Refs().end());
    if (--it->second == 0) {
      Refs().erase(it);
      free(p);
      --Live();
    }
  }
  static std::map<void *, int> &Refs() {
    static std::map<void *, int> refs;
    return refs;
  }

 public:
  // Create only reads this switch, so every creation fails until the test sets it back to false;
  // left on, it also affects later tests in the process.
  static bool &FailNext() {
    static bool fail = false;
    return fail;
  }

 private:
  static constexpr MediaHooks kHooks = {OnReport, OnDeliver, OnClean};
  static constexpr MediaPackOps kOps = {Create, Refer, Release};
};

#endif
