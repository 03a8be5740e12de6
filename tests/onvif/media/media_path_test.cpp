// Media path on hand-made RTP packets: depacketisation, frame packages,
// losses and malformed input.
#include <gtest/gtest.h>

#include <random>

#include "media_harness.h"

namespace {

// Annex B start code. RTP payloads carry units without it, so it appears in the expected video but
// not in the packets built here.
const Bytes kSc = {0, 0, 0, 1};
// A small valid SPS (Baseline 320 x 240) and PPS.
const Bytes kSps = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc8, 0xf1, 0x62, 0xe4, 0x80};
const Bytes kPps = {0x68, 0xcb, 0x83, 0xcb, 0x20};
// Session description form of kSps and kPps, base64 coded, for the tests where the parameter sets
// do not come in the stream.
const char *kSprop = "packetization-mode=1;sprop-parameter-sets=Z0LAHtkBQfsBEAAAAwAQAAADA8jxYuSA,aMuDyyA=;profile-level-id=42c01e";

// The result is n + 1 bytes long, because the header byte comes on top of the filled payload.
// Different seeds keep units apart, so a swapped or repeated unit shows up in the comparisons.
Bytes Nal(uint8_t header, size_t n, uint8_t seed = 1) { return Cat({{header}, Fill(n, seed)}); }

// FU-A fragments of one unit, at most `mtu` payload bytes each.
std::vector<Bytes> FuA(const Bytes &unit, size_t mtu) {
  // The unit's header byte is not sent as such, so pos starts at 1: its upper three bits go into
  // the FU indicator and its type into the FU header, and the receiver has to join them again.
  // With mtu 1400 a unit of 5001 bytes gives fragments of 1398, 1398, 1398 and 806 bytes.
  std::vector<Bytes> out;
  size_t pos = 1;
  while (pos < unit.size()) {
    // Two of the mtu bytes are the FU indicator and FU header, so mtu must be larger than 2 for
    // pos to advance.
    size_t n = std::min(mtu - 2, unit.size() - pos);
    uint8_t h = static_cast<uint8_t>(unit[0] & 0x1f);
    // 0x80 is the start bit and 0x40 the end bit. A unit that fits in one fragment would get both,
    // so callers pass units longer than the mtu.
    if (pos == 1) h |= 0x80;
    if (pos + n == unit.size()) h |= 0x40;
    out.push_back(Cat({{static_cast<uint8_t>((unit[0] & 0xe0) | 28), h},
                       Bytes(unit.begin() + static_cast<long>(pos), unit.begin() + static_cast<long>(pos + n))}));
    pos += n;
  }
  return out;
}

// Numbers and stamps packets for one stream into h, which must outlive it. Tests that build a
// packet by hand have to move seq and ts themselves, otherwise the next FrameOf looks like a gap
// or a different frame.
struct Sender {
  Harness &h;
  uint16_t seq = 100;
  uint32_t ts = 90000;
  int pt = 96;
  // Sends the packets of one frame and moves the clock 40 ms on.
  void FrameOf(const std::vector<Bytes> &payloads, std::vector<uint16_t> skip = {}) {
    for (size_t i = 0; i < payloads.size(); ++i) {
      // The number is used up even for a skipped packet; that hole is how the receiver learns of
      // the loss. The values in skip are positions in payloads, not sequence numbers.
      uint16_t s = seq++;
      bool drop = false;
      for (uint16_t k : skip) drop |= k == i;
      if (drop) continue;
      RtpOpts o;
      // The marker goes on the last packet of the list. If that one is skipped, the frame goes out
      // without a marker.
      o.marker = i + 1 == payloads.size();
      h.Video(Rtp(pt, s, ts, payloads[i], o));
    }
    // 40 ms on the 90 kHz video clock is 3600 ticks.
    ts += 3600;
  }
  // A frame is delivered when a packet with a later stamp arrives, so without this call the last
  // frame of a test would stay in the buffer. It uses a sequence number but leaves ts alone.
  void Flush() { h.Video(Rtp(pt, seq++, ts, Nal(0x09, 1))); }  // AUD: closes the frame, dropped
};

// The three packets of the first frame share a stamp and must come out as one I-frame (type 0),
// the next one as a P-frame (type 1).
TEST(MediaH264, SingleUnitsMakeAnnexBFramesWithHeaderAndTrailer) {
  Harness h;
  Sender s{h};
  Bytes idr = Nal(0x65, 900), p1 = Nal(0x41, 300, 9);
  s.FrameOf({kSps, kPps, idr});
  s.FrameOf({p1});
  s.Flush();
  ASSERT_EQ(2u, h.frames.size());
  const Frame &f0 = h.frames[0], &f1 = h.frames[1];
  EXPECT_EQ(0, f0.type);
  EXPECT_EQ(1u, f0.no);
  EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, kSc, idr}), f0.video);
  EXPECT_FALSE(f0.sei.empty()) << "every I-frame carries the time SEI";
  // Start code, SEI unit type 6, payload type 0xF0, size 0x10, then the tag: 4 + 3 + 4 = 11 bytes.
  // The length has to be given because the start code contains zero bytes.
  EXPECT_EQ(0, memcmp(f0.sei.data(), "\0\0\0\1\x06\xF0\x10QXST", 11));
  EXPECT_EQ(1, f1.type);
  EXPECT_EQ(2u, f1.no);
  EXPECT_EQ(Cat({kSc, p1}), f1.video);
  EXPECT_TRUE(f1.sei.empty());
  // The RTP step of 3600 ticks must turn into 40 ms in the frame header.
  EXPECT_EQ(f0.ts + 40, f1.ts);
  // The SPS gave the picture size.
  auto sizes = h.Reports(0, 0x303);
  ASSERT_EQ(1u, sizes.size());
  EXPECT_EQ(320, sizes[0].dim.m_iWidth);
  EXPECT_EQ(240, sizes[0].dim.m_iHeight);
  EXPECT_EQ(21, sizes[0].dim.m_iType);
}

// Both IDR units belong to one picture, so the sets from the session go in front of the first and
// are not repeated before the second.
TEST(MediaH264, IdrGetsParameterSetsFromTheSessionOnce) {
  Harness h;
  strcpy(h.m.m_tH26x.fmtp, kSprop);
  Sender s{h};
  Bytes a = Nal(0x65, 50, 3), b = Nal(0x65, 60, 4);
  s.FrameOf({a, b});
  s.Flush();
  ASSERT_EQ(1u, h.frames.size());
  EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, kSc, a, kSc, b}), h.frames[0].video);
}

// A decoder cannot start on an IDR without SPS and PPS, so the first frame is discarded. Numbering
// must still begin at 1 with the second frame, or a reader would take the discarded one for a
// loss.
TEST(MediaH264, IdrWithoutAnyParameterSetsIsDropped) {
  Harness h;
  Sender s{h};
  s.FrameOf({Nal(0x65, 50)});
  s.FrameOf({kSps, kPps, Nal(0x65, 50)});
  s.Flush();
  ASSERT_EQ(1u, h.frames.size());
  EXPECT_EQ(1u, h.frames[0].no) << "the dropped unit left no frame behind";
}

TEST(MediaH264, FuAAndStapAReassembleExactly) {
  Harness h;
  Sender s{h};
  Bytes idr = Nal(0x65, 5000, 5);
  // STAP-A: type 24 (0x18), then a 16-bit length before each unit. Both sets are shorter than 256
  // bytes, so the high length byte is 0. The packet takes 1 + 2 + 24 + 2 + 5 = 34 bytes.
  std::vector<Bytes> pk = {Cat({{0x18}, {0, static_cast<uint8_t>(kSps.size())}, kSps, {0, static_cast<uint8_t>(kPps.size())}, kPps})};
  for (const Bytes &f : FuA(idr, 1400)) pk.push_back(f);
  s.FrameOf(pk);
  Bytes p = Nal(0x41, 3000, 6);
  s.FrameOf(FuA(p, 1400));
  s.Flush();
  ASSERT_EQ(2u, h.frames.size());
  EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, kSc, idr}), h.frames[0].video);
  EXPECT_EQ(Cat({kSc, p}), h.frames[1].video);
}

TEST(MediaH264, MalformedAggregatesAndFragmentsAreRefused) {
  Harness h;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 40)});
  // STAP-A whose size runs past the packet.
  EXPECT_EQ(-1, h.Video(Rtp(96, s.seq++, s.ts, {0x18, 0x00, 0x40, 0x41, 0x01})));
  // The length 0x0040 claims 64 bytes where two are left. Besides the error return, the stream
  // goes back to waiting for a key frame.
  EXPECT_EQ(1, h.m.m_iWaitIFrame);
  // Unsupported packet types (MTAP, FU-B).
  for (uint8_t t : {0x1a, 0x1d, 0x00}) EXPECT_EQ(-1, h.Video(Rtp(96, s.seq++, s.ts, {t, 0x85, 1, 2})));
  // A continuation without its start fragment adds nothing.
  s.ts += 3600;
  // 0x7c marks an FU-A packet. FU header 0x01 has neither start nor end bit and 0x41 has the end
  // bit, so no fragment opens a unit. The new stamp set just before separates these bytes from the
  // earlier key frame, which makes a buffer length of 0 meaningful.
  h.Video(Rtp(96, s.seq++, s.ts, {0x7c, 0x01, 9, 9, 9}));
  h.Video(Rtp(96, s.seq++, s.ts, {0x7c, 0x41, 9, 9, 9}));
  EXPECT_EQ(0, h.m.m_iVideoLen);
}

TEST(MediaRtp, LossInsideAFrameDropsItAndWaitsForTheNextKeyFrame) {
  Harness h;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 100)});
  // 4000 payload bytes make fragments of 1398, 1398 and 1204; index 1 is the middle one, so both
  // the start and the end of the unit still arrive.
  s.FrameOf(FuA(Nal(0x41, 4000, 2), 1400), {1});  // middle packet lost
  s.FrameOf({Nal(0x41, 200, 3)});
  s.FrameOf({kSps, kPps, Nal(0x65, 100, 4)});
  s.FrameOf({Nal(0x41, 200, 5)});
  s.Flush();
  // Five frames are sent and two are missing from the result: the damaged one and the P-frame
  // after it, which refers to it. Delivery resumes with the second key frame.
  ASSERT_EQ(3u, h.frames.size());
  EXPECT_EQ(0, h.frames[0].type);
  EXPECT_EQ(0, h.frames[1].type) << "P-frames after the loss wait for the key frame";
  EXPECT_EQ(1, h.frames[2].type);
}

// The gap is noticed on a packet that already has the new stamp. The key frame before it had
// arrived whole, marker included, so it must be delivered and not thrown away with the damaged
// frame.
TEST(MediaRtp, LossOfAFrameStartIsSeenAndTheCompletePreviousFrameKept) {
  Harness h;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 100)});
  s.FrameOf(FuA(Nal(0x41, 3000, 2), 1400), {0});  // first packet of the frame lost
  s.FrameOf({Nal(0x41, 200, 3)});
  s.FrameOf({kSps, kPps, Nal(0x65, 100, 4)});
  s.Flush();
  ASSERT_EQ(2u, h.frames.size());
  EXPECT_EQ(0, h.frames[0].type);
  EXPECT_EQ(0, h.frames[1].type);
  EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, kSc, Nal(0x65, 100, 4)}), h.frames[1].video);
}

TEST(MediaRtp, ReorderedAndDuplicatePackets) {
  Harness h;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 100)});
  uint32_t ts = s.ts;
  Bytes a = Nal(0x41, 10, 1), b = Nal(0x41, 10, 2);
  uint16_t q = s.seq;
  // Sent by hand in the order q, q, q + 2, q + 1. The repeat must change nothing, the jump to q +
  // 2 counts as a loss, and q + 1 comes too late to repair it because packets are not held back
  // for sorting.
  h.Video(Rtp(96, q, ts, a));
  h.Video(Rtp(96, q, ts, a));  // duplicate: ignored
  h.Video(Rtp(96, static_cast<uint16_t>(q + 2), ts, b));
  h.Video(Rtp(96, static_cast<uint16_t>(q + 1), ts, b));  // late: ignored
  EXPECT_EQ(1, h.m.m_iWaitIFrame);
  // Continue after q + 2, the highest number sent, so that the next frame adds no second gap.
  s.seq = static_cast<uint16_t>(q + 3);
  s.ts += 3600;
  s.FrameOf({Nal(0x41, 10, 3)});
  s.Flush();
  // Just the first key frame is left; the later P-frames are held off because no new key frame
  // follows.
  ASSERT_EQ(1u, h.frames.size());
}

TEST(MediaRtp, UnknownPayloadTypeKeepsTheSequenceAndSequenceWraps) {
  Harness h;
  Sender s{h};
  // SPS and PPS take 65534 and 65535, the foreign payload type gets 0 and the IDR gets 1. Both the
  // wrap and the skipped packet must count as consecutive.
  s.seq = 65534;
  s.FrameOf({kSps, kPps});
  h.Video(Rtp(99, s.seq++, s.ts - 3600, {1, 2, 3}));  // not ours: skipped, not a gap
  // FrameOf has already moved the clock, so it is set back to give the IDR the stamp of its
  // parameter sets. The marker on the PPS packet must not have closed the frame.
  s.ts -= 3600;
  s.FrameOf({Nal(0x65, 30)});
  s.FrameOf({Nal(0x41, 30)});
  s.Flush();
  ASSERT_EQ(2u, h.frames.size());
  EXPECT_EQ(0, h.m.m_iWaitIFrame);
}

TEST(MediaRtp, CsrcExtensionAndPaddingAreSkipped) {
  Harness h;
  Bytes idr = Nal(0x65, 77);
  RtpOpts o;
  // Three CSRC words, a 4-byte extension header and two extension words put the payload at 12 + 12
  // + 4 + 8 = 36, with 5 padding bytes behind it. Any wrong offset would show in the exact
  // comparison of the units.
  o.csrc = 3;
  o.extWords = 2;
  o.padding = 5;
  h.Video(Rtp(96, 1, 1000, kSps, o));
  h.Video(Rtp(96, 2, 1000, kPps, o));
  h.Video(Rtp(96, 3, 1000, idr, o));
  h.Video(Rtp(96, 4, 4600, Nal(0x09, 1)));
  ASSERT_EQ(1u, h.frames.size());
  EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, kSc, idr}), h.frames[0].video);

  // Padding larger than the payload, extension past the end, version 1.
  Bytes bad = Rtp(96, 5, 4600, {0x41, 1});
  // Sets the padding bit and claims 40 padding bytes, far more than the two payload bytes.
  bad[0] |= 0x20;
  bad.back() = 40;
  EXPECT_EQ(-1, h.Video(bad));
  // 0x90 is version 2 with the extension bit. The extension length of 9 words needs 36 bytes, and
  // one byte follows.
  Bytes ext = {0x90, 96, 0, 6, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0xBE, 0xDE, 0x00, 0x09, 1};
  EXPECT_EQ(-1, h.Video(ext));
  Bytes v1 = Rtp(96, 6, 4600, {0x41, 1});
  // The top two bits are the version; 0x40 makes it 1.
  v1[0] = 0x40;
  EXPECT_EQ(-1, h.Video(v1));
}

TEST(MediaRtp, PacketsOfAForeignSourceAreIgnored) {
  Harness h;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 10)});
  RtpOpts o;
  o.ssrc = 0xdeadbeef;
  // Sequence number 7 is far from the 103 the stream expects. If the source were not checked
  // first, this packet would count as a gap and stop delivery until the next key frame.
  h.Video(Rtp(96, 7, s.ts, Nal(0x41, 10), o));
  EXPECT_EQ(0, h.m.m_iWaitIFrame);
  s.FrameOf({Nal(0x41, 10)});
  s.Flush();
  EXPECT_EQ(2u, h.frames.size());
}

TEST(MediaRtp, NothingACameraSendsReadsPastAPacket) {
  Harness h;
  strcpy(h.m.m_tH26x.fmtp, kSprop);
  // Payloads that reach different parsers: a plain SPS, a STAP-A, an FU-A start, and H.265 units,
  // fragments and aggregates. They are also sent under payload types they do not belong to.
  std::vector<Bytes> samples = {kSps, Cat({{0x18, 0, 5}, kPps, {0, 3, 0x65, 1, 2}}), FuA(Nal(0x65, 3000), 1400)[0],
                                {0x40, 0x01, 0x26, 1, 2}, {0x62, 0x01, 0x93, 5, 6}, {0x60, 0x01, 0, 5, 0x42, 0x01, 1, 0x40}};
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  for (int pt : {96, 98, 26}) {
    uint16_t seq = 1;
    for (const Bytes &s : samples) {
      Bytes pkt = Rtp(pt, seq, seq * 3000u, s);
      for (size_t n = 0; n <= pkt.size(); ++n) {
        // A copy of exactly n bytes places the end of the packet at the end of the buffer, where a
        // memory checker can notice a read beyond it.
        Bytes cut(pkt.begin(), pkt.begin() + static_cast<long>(n));
        h.Video(cut);
        h.Audio(cut);
      }
      ++seq;
    }
    for (int i = 0; i < 3000; ++i) {
      Bytes junk(rng() % 64);
      for (uint8_t &b : junk) b = static_cast<uint8_t>(rng());
      // The integer division gives five packets in a row the same stamp, so junk also piles up
      // inside a frame instead of starting a new one each time.
      Bytes pkt = Rtp(pt, seq++, static_cast<uint32_t>(i / 5 * 3000), junk);
      h.Video(pkt);
      h.Audio(pkt);
    }
  }
  // Return values are ignored above; the test fails through a crash or a memory checker report.
  SUCCEED();
}

TEST(MediaFrame, TrailerTimeStampsAndNumbering) {
  Harness h;
  Sender s{h};
  // 4 + 964 video bytes: a frame of 1000 bytes without SEI (a P-frame at count 0).
  s.FrameOf({Nal(0x41, 963)});
  s.Flush();
  ASSERT_EQ(1u, h.frames.size());
  const Bytes &raw = h.frames[0].raw;
  // Start code and unit take 968 bytes, so 32 of the 1000 are not video. A P-frame is accepted
  // here as the very first frame: waiting for a key frame starts after a loss, not at the
  // beginning.
  EXPECT_EQ(1000u, h.frames[0].size);
  EXPECT_EQ(Bytes({'F', 'E', 'O', 'F', 0x00, 0x00, 0xF0, 0x03}), Bytes(raw.end() - 8, raw.end()));

  // Stamps: 40 ms steps, a stamp that did not move by 10 ms gets +40, and
  // the RTP clock wrapping keeps the ms stamps running.
  Harness w;
  Sender t{w};
  // The fourth frame lands on 0xFFFFFFFF and the fifth on 3599, so the 32-bit clock wraps in the
  // middle of the loop.
  t.ts = 0xFFFFFFFFu - 3 * 3600;
  for (int i = 0; i < 6; ++i) t.FrameOf({Nal(0x41, 10)});
  // After the loop ts is 3600 past the last frame. Taking off 3150 leaves 450 ticks, which is 5 ms
  // and so below the 10 ms limit.
  t.ts -= 3600 - 450;  // 5 ms after the last frame
  t.FrameOf({Nal(0x41, 10)});
  t.Flush();
  ASSERT_EQ(7u, w.frames.size());
  for (size_t i = 1; i < w.frames.size(); ++i) {
    EXPECT_EQ(w.frames[i - 1].ts + 40, w.frames[i].ts) << i;
    EXPECT_EQ(w.frames[i - 1].no + 1, w.frames[i].no);
  }
}

TEST(MediaFrame, SeiOnKeyFramesAndEveryFifthFrame) {
  Harness h;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 10)});
  for (int i = 0; i < 9; ++i) s.FrameOf({Nal(0x41, 10)});
  s.Flush();
  ASSERT_EQ(10u, h.frames.size());
  for (size_t i = 0; i < h.frames.size(); ++i) {
    // Frame numbers start at 1, so indexes 4 and 9 are the fifth and tenth frame. Index 0 has the
    // SEI because it is a key frame.
    bool want = i == 0 || (i + 1) % 5 == 0;
    EXPECT_EQ(want, !h.frames[i].sei.empty()) << i;
  }
  // The SEI payload unescaped: "QXST", 1, 8, 0xFED3, 4, time, 0x80.
  Bytes esc(h.frames[0].sei.begin() + 7, h.frames[0].sei.end()), raw;
  int zeros = 0;
  for (uint8_t b : esc) {
    // A 3 after two zeros was inserted so that the payload cannot imitate a start code. It is
    // dropped and the zero count starts again. The time bytes may contain such zeros, so the raw
    // length is not fixed without this step.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    raw.push_back(b);
  }
  // The 16 bytes announced by the size field 0x10, plus the closing 0x80.
  ASSERT_EQ(17u, raw.size());
  // The 16-bit fields are little endian, so 0xFED3 reads D3 FE. The four time bytes at 12 to 15
  // are not compared.
  EXPECT_EQ(Bytes({'Q', 'X', 'S', 'T', 1, 0, 8, 0, 0xD3, 0xFE, 4, 0}), Bytes(raw.begin(), raw.begin() + 12));
  EXPECT_EQ(0x80, raw[16]);
}

TEST(MediaFrame, UnboundStreamsAndFailedPackagesLeakNothing) {
  Harness h;
  h.bound = 0;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 10)});
  s.FrameOf({Nal(0x41, 10)});
  s.Flush();
  EXPECT_TRUE(h.frames.empty());

  Harness g;
  Sender t{g};
  t.FrameOf({kSps, kPps, Nal(0x65, 10)});
  // The flag is reached through the class, so it is not tied to g and has to be cleared again
  // below. The P-frame's packet is what closes the key frame, so the failure hits the key frame's
  // package, and the P-frames after it must wait for the next one.
  Harness::FailNext() = true;
  t.FrameOf({Nal(0x41, 10)});
  Harness::FailNext() = false;
  EXPECT_EQ(1, g.m.m_iWaitIFrame);
  t.FrameOf({Nal(0x41, 10)});
  t.FrameOf({kSps, kPps, Nal(0x65, 10)});
  t.Flush();
  ASSERT_EQ(1u, g.frames.size());
  EXPECT_EQ(0, g.frames[0].type);
}

// ---- H.265 ----

Bytes Hevc(int type, size_t n, uint8_t seed = 1) { return Cat({{static_cast<uint8_t>(type << 1), 0x01}, Fill(n, seed)}); }

TEST(MediaH265, UnitsFragmentsAndAggregates) {
  Harness h;
  Sender s{h};
  s.pt = 98;
  // The H.265 type sits in bits 1 to 6 of the first byte: 32, 33 and 34 are VPS, SPS and PPS, 19
  // is an IDR and 1 an ordinary trailing picture.
  Bytes vps = Hevc(32, 20), pps = Hevc(34, 6), idr = Hevc(19, 3000, 4), trail = Hevc(1, 50, 5);
  Bytes sps = Hevc(33, 20);
  // IDR as FU (types 49), parameter sets in one aggregation packet.
  Bytes ap = {0x60, 0x01};
  for (const Bytes *u : {&vps, &sps, &pps}) {
    ap.push_back(0);
    ap.push_back(static_cast<uint8_t>(u->size()));
    ap.insert(ap.end(), u->begin(), u->end());
  }
  std::vector<Bytes> pk = {ap};
  // Starts at 2 because the two-byte unit header is not sent in fragments. The 3000 bytes give
  // three packets with FU headers 0x93 (start), 0x13 and 0x53 (end).
  for (size_t pos = 2; pos < idr.size(); pos += 1000) {
    size_t n = std::min<size_t>(1000, idr.size() - pos);
    uint8_t fu = 19 | (pos == 2 ? 0x80 : 0) | (pos + n == idr.size() ? 0x40 : 0);
    pk.push_back(Cat({{0x62, 0x01, fu}, Bytes(idr.begin() + static_cast<long>(pos), idr.begin() + static_cast<long>(pos + n))}));
  }
  s.FrameOf(pk);
  s.FrameOf({trail});
  s.Flush();
  ASSERT_EQ(2u, h.frames.size());
  EXPECT_EQ(Cat({kSc, vps, kSc, sps, kSc, pps, kSc, idr}), h.frames[0].video);
  EXPECT_EQ(0, h.frames[0].type);
  // The H.265 unit header has two bytes (4E 01), so this prefix is one byte longer than the H.264
  // one.
  EXPECT_EQ(0, memcmp(h.frames[0].sei.data(), "\0\0\0\1\x4E\x01\xF0\x10QXST", 12));
  EXPECT_EQ(Cat({kSc, trail}), h.frames[1].video);
  EXPECT_EQ(1, h.frames[1].type);
}

TEST(MediaH265, IdrNeedsParameterSetsInBandOrFromTheSession) {
  Harness h;
  Sender s{h};
  s.pt = 98;
  Bytes idr = Hevc(19, 40);
  s.FrameOf({idr});  // no sets anywhere: dropped
  s.FrameOf({Hevc(32, 5), Hevc(33, 5), Hevc(34, 5), idr});
  s.Flush();
  ASSERT_EQ(1u, h.frames.size());

  Harness g;
  // Unlike H.264, the session gives the three sets as separate parameters. They must be written in
  // the order VPS, SPS, PPS before the IDR.
  strcpy(g.m.m_tH26x.fmtp, "sprop-vps=QAEMAf//;sprop-sps=QgEB;sprop-pps=RAHA");
  g.param.m_iVencType = 23;
  Sender t{g};
  t.pt = 98;
  t.FrameOf({idr});
  t.Flush();
  ASSERT_EQ(1u, g.frames.size());
  EXPECT_EQ(Cat({kSc, {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff}, kSc, {0x42, 0x01, 0x01}, kSc, {0x44, 0x01, 0xc0}, kSc, idr}),
            g.frames[0].video);
}

TEST(MediaH265, MiddleFragmentIsAppendedWithoutStartCode) {
  Harness h;
  Sender s{h};
  s.pt = 98;
  s.FrameOf({Hevc(32, 5), Hevc(33, 5), Hevc(34, 5)});
  uint16_t q = s.seq;
  // Back to the stamp of the parameter sets, so that the fragments below join the same frame.
  s.ts -= 3600;
  h.Video(Rtp(98, q, s.ts, {0x62, 0x01, 0x93, 0xAA}));
  h.Video(Rtp(98, static_cast<uint16_t>(q + 1), s.ts, {0x62, 0x01, 0x13, 0xBB}));
  h.Video(Rtp(98, static_cast<uint16_t>(q + 2), s.ts, {0x62, 0x01, 0x53, 0xCC}));
  s.seq = static_cast<uint16_t>(q + 3);
  s.ts += 3600;
  s.Flush();
  ASSERT_EQ(1u, h.frames.size());
  Bytes v = h.frames[0].video;
  // The unit header 26 01 is rebuilt once from type 19, and the three one-byte fragments follow
  // each other directly. A start code before BB or CC would split the unit.
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x26, 0x01, 0xAA, 0xBB, 0xCC}), Bytes(v.end() - 9, v.end()));
  // Types 50 and above are refused.
  EXPECT_EQ(-1, AnalyseHEVCData(&h.m, Bytes({0x64, 0x01, 0}).data(), 3));
}

// ---- MJPEG ----

Bytes Jpeg(uint32_t offset, int type, int q, int w8, int h8, Bytes extra, Bytes scan) {
  // The 8-byte JPEG payload header: a zero byte, a 24-bit fragment offset, type, Q, then width and
  // height in units of 8 pixels, so 80 and 45 mean 640 x 360. Restart and table headers go into
  // extra, in that order.
  return Cat({{0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
               static_cast<uint8_t>(type), static_cast<uint8_t>(q), static_cast<uint8_t>(w8), static_cast<uint8_t>(h8)},
              extra, scan});
}

size_t Find(const Bytes &hay, const Bytes &needle, size_t from = 0) {
  auto it = std::search(hay.begin() + static_cast<long>(from), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

TEST(MediaJpeg, HeadersRebuiltFromThePayloadHeader) {
  Harness h;
  Sender s{h};
  s.pt = 26;
  // Quantisation table header with length 128, followed by two tables of 64 bytes.
  Bytes qt = Cat({{0, 0, 0, 128}, Fill(64, 1), Fill(64, 2)});
  Bytes scan1 = Fill(500, 3), scan2 = Fill(300, 4);
  // The second packet starts at offset 500, the size of scan1, and brings no tables; those come
  // with offset 0.
  s.FrameOf({Jpeg(0, 1, 255, 80, 45, qt, scan1), Jpeg(500, 1, 255, 80, 45, {}, scan2)});
  // Type 65 is type 1 with a restart header in front of the tables; the interval is 4.
  s.FrameOf({Jpeg(0, 65, 255, 80, 45, Cat({{0, 4, 0xff, 0xff}, qt}), scan1)});
  s.FrameOf({Jpeg(0, 1, 50, 80, 45, {}, scan1)});
  s.Flush();
  ASSERT_EQ(3u, h.frames.size());
  const Bytes &a = h.frames[0].video;
  // Segment length 0x43 is 67: two length bytes, one table number and 64 entries. The first table
  // therefore ends at 7 + 64 = 71, where the second segment begins.
  EXPECT_EQ(Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00}), Bytes(a.begin(), a.begin() + 7));
  EXPECT_EQ(Fill(64, 1), Bytes(a.begin() + 7, a.begin() + 71));
  EXPECT_EQ(Bytes({0xFF, 0xDB, 0x00, 0x43, 0x01}), Bytes(a.begin() + 71, a.begin() + 76));
  size_t sof = Find(a, {0xFF, 0xC0});
  ASSERT_NE(std::string::npos, sof);
  // 0x0168 is 360 lines and 0x0280 is 640 columns. Type 1 means 4:2:0, hence sampling 0x22 for the
  // first component and 0x11 for the other two.
  EXPECT_EQ(Bytes({0xFF, 0xC0, 0, 17, 8, 0x01, 0x68, 0x02, 0x80, 3, 0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1}),
            Bytes(a.begin() + static_cast<long>(sof), a.begin() + static_cast<long>(sof) + 19));
  EXPECT_EQ(4u, std::count(a.begin(), a.end(), 0xC4) >= 4 ? 4u : 0u);
  size_t sos = Find(a, {0xFF, 0xDA, 0x00, 0x0C});
  ASSERT_NE(std::string::npos, sos);
  // The SOS marker and its 12-byte segment take 14 bytes. Both fragments follow without a break,
  // and the end marker is added although no packet contained it.
  EXPECT_EQ(Cat({scan1, scan2, {0xFF, 0xD9}}), Bytes(a.begin() + static_cast<long>(sos) + 14, a.end()));
  EXPECT_EQ(0, h.frames[0].type);
  // Restart interval: DRI after the tables.
  EXPECT_NE(std::string::npos, Find(h.frames[1].video, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04}));
  // Q 50 gives the base tables of the payload format.
  const Bytes &c = h.frames[2].video;
  // Q 50 scales by 200 - 2 * 50 = 100 percent, so the base values appear unchanged, in zigzag
  // order.
  EXPECT_EQ(Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 16, 11, 12, 14, 12, 10, 16, 14}), Bytes(c.begin(), c.begin() + 15));
  EXPECT_EQ(Bytes({0xFF, 0xD9}), Bytes(c.end() - 2, c.end()));
  auto sizes = h.Reports(0, 0x303);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(640, sizes[0].dim.m_iWidth);
  EXPECT_EQ(360, sizes[0].dim.m_iHeight);
}

TEST(MediaJpeg, ShortPacketsAndMissingTablesAreRefused) {
  Harness h;
  h.param.m_iVencType = 41;
  // One byte less than the payload header needs.
  EXPECT_EQ(-1, AnalyseJpegData(&h.m, Bytes({0, 0, 0, 0, 1, 255, 80}).data(), 7));
  Bytes cutTables = Jpeg(0, 1, 255, 80, 45, {0, 0, 0, 128, 1, 2}, {});
  EXPECT_EQ(-1, AnalyseJpegData(&h.m, cutTables.data(), static_cast<int>(cutTables.size())));
  // Type 64 calls for a 4-byte restart header, and two bytes are there.
  Bytes cutRestart = Jpeg(0, 64, 10, 80, 45, {0, 4}, {});
  EXPECT_EQ(-1, AnalyseJpegData(&h.m, cutRestart.data(), static_cast<int>(cutRestart.size())));
  // Table length 0 with no tables seen yet: the picture is skipped.
  Bytes noTables = Jpeg(0, 1, 200, 80, 45, {0, 0, 0, 0}, Fill(10, 1));
  // With Q 200 the tables have to come from the stream, and length 0 refers to earlier ones.
  // Skipping the picture is not an error, so the result is 0 while nothing is buffered.
  EXPECT_EQ(0, AnalyseJpegData(&h.m, noTables.data(), static_cast<int>(noTables.size())));
  EXPECT_EQ(0, h.m.m_iVideoLen);
}

// ---- audio ----

TEST(MediaAudio, G711BlocksAndCarriedTail) {
  Harness h;
  h.param.m_iAudioSample = 8000;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 10)});
  Bytes pcm = Fill(200, 9);
  h.Audio(Rtp(8, 1, 0, Bytes(pcm.begin(), pcm.begin() + 120)));
  h.Audio(Rtp(8, 2, 960, Bytes(pcm.begin() + 120, pcm.end())));
  // This packet closes the key frame, which takes the audio pending at that moment: 200 bytes give
  // two blocks of 80, and 40 stay behind.
  s.FrameOf({Nal(0x41, 10)});
  Bytes more = Fill(40, 50);
  h.Audio(Rtp(8, 3, 1920, more));
  s.FrameOf({Nal(0x41, 10)});
  s.Flush();
  ASSERT_EQ(3u, h.frames.size());
  const Frame &f = h.frames[0];
  EXPECT_EQ(1, f.audioType);
  EXPECT_EQ(2, f.audioNum);
  // Length of one block, 4 header bytes and 80 samples, not of all the audio in the frame.
  EXPECT_EQ(84, f.audioLen);
  EXPECT_EQ(Cat({{0, 1, 40, 0}, Bytes(pcm.begin(), pcm.begin() + 80), {0, 1, 40, 0}, Bytes(pcm.begin() + 80, pcm.begin() + 160)}),
            f.audio);
  // The 40 carried bytes and 40 new ones make the next frame's block.
  EXPECT_EQ(1, h.frames[1].audioNum);
  EXPECT_EQ(Cat({{0, 1, 40, 0}, Bytes(pcm.begin() + 160, pcm.end()), more}), h.frames[1].audio);
  // First A-law packet: the encoder list gets 1, then the encoder is reported.
  auto list = h.Reports(1, 17);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(1, list[0].list[0]);
  auto enc = h.Reports(1, 9);
  ASSERT_FALSE(enc.empty());
  EXPECT_EQ(1, enc[0].value);
}

TEST(MediaAudio, RateChangeDropsPendingAudio) {
  Harness h;
  h.param.m_iAudioSample = 8000;
  h.Audio(Rtp(0, 1, 0, Fill(160, 1)));
  EXPECT_EQ(160, h.m.m_iAudioLen);
  h.param.m_iAudioSample = 16000;
  h.Audio(Rtp(0, 2, 160, Fill(320, 2)));
  // Keeping the old samples would give 480 bytes and mix two rates in one block.
  EXPECT_EQ(320, h.m.m_iAudioLen);
  auto rate = h.Reports(1, 14);
  ASSERT_EQ(2u, rate.size());
  EXPECT_EQ(16000, rate[1].value);
  EXPECT_EQ(2, h.param.m_iAEnc);
}

TEST(MediaAudio, AacAccessUnitsEachBecomeOneAdtsFrame) {
  Harness h;
  h.param.m_iAEnc = 22;
  h.param.m_iAudioSample = 16000;
  h.m.m_tAac.channels = 2;
  Sender s{h};
  s.FrameOf({kSps, kPps, Nal(0x65, 10)});
  // The AU header has 13 bits of size and 3 bits of index, so 300 is sent as 300 << 3 = 0x0960.
  // The 0x0010 before it is the length of all AU headers in bits.
  Bytes au = Fill(300, 1);
  // One AU header of 16 bits: size 300 << 3.
  h.Audio(Rtp(97, 1, 0, Cat({{0x00, 0x10, 0x09, 0x60}, au})));
  // Three AUs in one packet.
  Bytes a1 = Fill(10, 2), a2 = Fill(20, 3), a3 = Fill(30, 4);
  h.Audio(Rtp(97, 2, 1024, Cat({{0x00, 0x30, 0x00, 0x50, 0x00, 0xA0, 0x00, 0xF0}, a1, a2, a3})));
  s.FrameOf({Nal(0x41, 10)});
  s.Flush();
  ASSERT_EQ(2u, h.frames.size());
  const Frame &f = h.frames[0];
  EXPECT_EQ(22, f.audioType);
  // One audio entry holds all four ADTS frames back to back; they are not counted one by one.
  EXPECT_EQ(1, f.audioNum);
  // Byte 2 is 0x40 for AAC-LC plus index 8 (16000 Hz) << 2 = 0x60. The frame length 307 includes
  // the 7 header bytes: 307 >> 3 is 0x26, and the low bits 3 << 5 with 0x1F give 0x7F.
  const Bytes head300 = {0xFF, 0xF1, 0x60, 0x80, 0x26, 0x7F, 0xFC};
  Bytes want = Cat({head300, au});
  for (const Bytes *a : {&a1, &a2, &a3}) {
    uint8_t hd[7];
    MakeAdtsHeader(&h.m, hd, static_cast<int>(a->size()) + 7);
    want = Cat({want, Bytes(hd, hd + 7), *a});
  }
  EXPECT_EQ(want, f.audio);
  EXPECT_EQ(0, h.frames[1].audioNum);
  EXPECT_EQ(0, h.frames[1].audioLen);

  // Sampling-frequency index by rate, channel configuration from the session.
  struct { int rate, channels; uint8_t b2, b3; } rows[] = {{48000, 2, 0x4C, 0x80}, {12000, 2, 0x64, 0x80}, {8000, 2, 0x6C, 0x80}, {8000, 1, 0x6C, 0x40}};
  for (auto r : rows) {
    h.param.m_iAudioSample = r.rate;
    h.m.m_tAac.channels = r.channels;
    uint8_t hd[7];
    MakeAdtsHeader(&h.m, hd, 307);
    EXPECT_EQ(r.b2, hd[2]) << r.rate;
    EXPECT_EQ(r.b3, hd[3]) << r.rate;
  }
  // An AU size past the packet is refused.
  EXPECT_EQ(-1, h.Audio(Rtp(97, 3, 2048, Cat({{0x00, 0x10, 0x09, 0x60}, Fill(100, 1)}))));
}

// An AU size of 2^31 or more is past any packet: refused, and nothing from
// before the packet reaches the audio.
TEST(MediaAudio, AacHugeAccessUnitSizeIsRefused) {
  Harness h;
  h.param.m_iAEnc = 22;
  h.param.m_iAudioSample = 16000;
  // Taken as a signed 32-bit number the first size is -256, which would pass a test that looks
  // just for values that are too large. The second AU would fit by itself, but the packet is
  // refused as a whole.
  h.m.m_tAac.sizeLength = 32;
  h.m.m_tAac.indexLength = 0;
  h.m.m_tAac.indexDeltaLength = 0;
  // Two AU headers of 32 bits: 2^32 - 256, then 16.
  Bytes pkt = Rtp(97, 1, 0, Cat({{0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x10}, Fill(16, 9)}));
  EXPECT_EQ(-1, h.Audio(pkt));
  EXPECT_EQ(0, h.m.m_iAudioLen);
}

// ---- interleaved frames and receiver reports ----

TEST(MediaInterleaved, FramesAreTakenAndOtherBytesSkipped) {
  Harness h;
  MediaChannels ch = {0, 1, 2, 3};
  auto frame = [](int c, const Bytes &p) {
    return Cat({{'$', static_cast<uint8_t>(c), static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())}, p});
  };
  std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n";
  // Between the video frames are an RTSP answer without '$' framing and a frame for channel 7
  // filled with '$'. That frame must be skipped by its length, because searching it for the next
  // '$' would find false frame starts.
  Bytes stream = Cat({frame(0, Rtp(96, 1, 1000, kSps)), Bytes(answer.begin(), answer.end()),
                      frame(7, Bytes(20, '$')), frame(1, Bytes(8, 0)), frame(0, Rtp(96, 2, 1000, kPps)),
                      frame(0, Rtp(96, 3, 1000, Nal(0x65, 20))), frame(0, Rtp(96, 4, 4600, Nal(0x41, 20)))});
  size_t cut = stream.size() - 10;  // the last frame is incomplete
  int failed = -1;
  int used = AnalyseInterleaved(&h.m, &ch, stream.data(), static_cast<int>(cut), &failed);
  EXPECT_EQ(0, failed);
  size_t lastStart = stream.size() - (4 + Rtp(96, 4, 4600, Nal(0x41, 20)).size());
  // The return value is the number of bytes used up. It stops at the start of the incomplete
  // frame, so the caller can keep the rest and continue from there.
  EXPECT_EQ(static_cast<int>(lastStart), used);
  used += AnalyseInterleaved(&h.m, &ch, stream.data() + used, static_cast<int>(stream.size()) - used, &failed);
  EXPECT_EQ(static_cast<int>(stream.size()), used);
  // The last packet has stamp 4600 and closes the frame of stamp 1000; its own frame stays open.
  ASSERT_EQ(1u, h.frames.size());
  EXPECT_EQ(Cat({kSc, kSps, kSc, kPps, kSc, Nal(0x65, 20)}), h.frames[0].video);
}

TEST(MediaRtcp, ReceiverReportLayout) {
  uint8_t p[RTCP_RR_SIZE] = {};
  const uint8_t ssrc[4] = {0x11, 0x22, 0x33, 0x44}, me[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  uint32_t s, r;
  // The SSRCs are copied as bytes in network order, so they appear unchanged in the report on any
  // host. The sequence number 258 is a plain value and must be written big endian, as 1, 2.
  memcpy(&s, ssrc, 4);
  memcpy(&r, me, 4);
  RtcpMakeReceiverReport(p, s, 258, r);
  EXPECT_EQ(Bytes({0x81, 201, 0, 7, 0xA1, 0xB2, 0xC3, 0xD4, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 1, 2}), Bytes(p, p + 20));
  EXPECT_EQ(Bytes(12, 0), Bytes(p + 20, p + 32));
  // The SDES part has length 4, which means 5 words or 20 bytes: 4 header, 4 SSRC, then item 1
  // (CNAME) with length 7 and its text, and three zeros to end the list and fill the word.
  EXPECT_EQ(Bytes({0x81, 202, 0, 4, 0xA1, 0xB2, 0xC3, 0xD4, 1, 7, 'P', 'r', 'i', 'v', 'a', 't', 'e', 0, 0, 0}), Bytes(p + 32, p + 52));
  // A null buffer must simply be tolerated; a crash is the failure.
  RtcpMakeReceiverReport(nullptr, 1, 2, 3);
}

}  // namespace
