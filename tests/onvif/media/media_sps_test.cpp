// Sequence parameter set readers: sizes of real layouts, bounds, and
// streams cut anywhere.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "media/media_sps.h"

using namespace onvif;

namespace {

// MSB-first bit writer for SPS fixtures.
class Bits {
 public:
  // Writes the low n bits of v, for n up to 32.
  Bits &u(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  // Exp-Golomb code: v + 1 in binary, after as many zeros as it has bits behind its first one. For
  // v = 4 this is 5 = 101, written 00101. The 64-bit sum keeps the largest v from wrapping to 0.
  Bits &ue(uint32_t v) {
    uint64_t x = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) bit(0);
    for (int i = len; i >= 0; --i) bit((x >> i) & 1);
    return *this;
  }
  Bits &zeros(int n) {
    for (int i = 0; i < n; ++i) bit(0);
    return *this;
  }
  // Ends the data with the stop bit and zeros up to a full byte, so it has to be the last call on
  // a writer. No emulation prevention bytes are added.
  std::vector<uint8_t> done() {
    bit(1);  // rbsp stop bit
    while (n_ % 8) bit(0);
    return b_;
  }

 private:
  void bit(int v) {
    // A new zero byte is opened at every eighth bit, so clear bits just need counting.
    if (n_ % 8 == 0) b_.push_back(0);
    if (v) b_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  std::vector<uint8_t> b_;
  int n_ = 0;
};

// Main profile, 1920 x 1080 (68 map units, cropped by 4 at the bottom).
std::vector<uint8_t> Sps1080(int profile = 77) {
  Bits b;
  b.u(8, profile).u(4, 0).u(4, 0).u(8, 40).ue(0);
  // Profiles from 100 on insert chroma format, bit depths, the bypass flag and the scaling matrix
  // flag. Leaving them out would shift all the fields behind.
  if (profile > 99) b.ue(1).ue(0).ue(0).u(1, 0).u(1, 0);
  // 119 and 67 are sent as size minus 1: 120 * 16 = 1920 and 68 * 16 = 1088. The bottom crop of 4
  // counts in steps of two lines, which leaves 1080.
  b.ue(0).ue(0).ue(2).ue(1).u(1, 0).ue(119).ue(67).u(1, 1).u(1, 1).u(1, 1).ue(0).ue(0).ue(0).ue(4).u(1, 0);
  return b.done();
}

int Decode(const std::vector<uint8_t> &d, SpsInfo *sps) {
  // Cleared first, so that values seen afterwards come from this call.
  memset(sps, 0, sizeof(*sps));
  BitReader r;
  BitsInit(&r, d.data(), d.size());
  return sps_decode(&r, sps);
}

TEST(Sps, H264SizesOfMainAndHighProfiles) {
  for (int profile : {77, 100}) {
    SpsInfo sps;
    ASSERT_EQ(0, Decode(Sps1080(profile), &sps)) << profile;
    EXPECT_EQ(120, sps.pic_width_in_mbs);
    EXPECT_EQ(68, sps.pic_height_in_map_units);
    EXPECT_EQ(1, sps.frame_mbs_only_flag);
    EXPECT_EQ(4, sps.crop_bottom);
    EXPECT_EQ(1, sps.parsed);
  }
}

TEST(Sps, H264ScalingMatrixIsReadThrough) {
  // High profile with a sequence scaling matrix: list 0 explicit (all
  // deltas 0 = flat 8), list 1 asks for the default, the rest fall back.
  Bits b;
  b.u(8, 100).u(8, 0).u(8, 40).ue(0).ue(1).ue(0).ue(0).u(1, 0).u(1, 1);
  b.u(1, 1);
  for (int i = 0; i < 16; ++i) b.ue(0);  // se 0 sixteen times
  // Signed code 16 stands for -8, which takes the running scale from 8 to 0. A 0 at the first
  // entry selects the default list.
  b.u(1, 1).ue(16);                      // delta -8: next scale 0 at j 0
  // With chroma format 1 there are eight lists; the remaining six have their present flag clear.
  for (int i = 2; i < 8; ++i) b.u(1, 0);
  b.ue(0).ue(0).ue(2).ue(1).u(1, 0).ue(39).ue(29).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
  SpsInfo sps;
  ASSERT_EQ(0, Decode(b.done(), &sps));
  EXPECT_EQ(8, sps.scaling4x4[0][15]);
  EXPECT_EQ(6, sps.scaling4x4[1][0]);  // default intra list
  EXPECT_EQ(40, sps.pic_width_in_mbs);
  EXPECT_EQ(30, sps.pic_height_in_map_units);
}

TEST(Sps, H264FieldsOutOfRangeFail) {
  struct Case {
    const char *name;
    std::vector<uint8_t> data;
  };
  // The fields before the named one are in range, so the refusal comes from that field. The stop
  // bit and fill bits follow it directly.
  std::vector<Case> cases = {
      {"chroma 4", Bits().u(8, 100).u(8, 0).u(8, 40).ue(0).ue(4).done()},
      {"sps id 512", Bits().u(8, 77).u(8, 0).u(8, 40).ue(512).done()},
      {"poc type 3", Bits().u(8, 77).u(8, 0).u(8, 40).ue(0).ue(0).ue(3).done()},
      {"17 ref frames", Bits().u(8, 77).u(8, 0).u(8, 40).ue(0).ue(0).ue(2).ue(17).done()},
      {"32 leading zeros", Bits().u(8, 77).u(8, 0).u(8, 40).zeros(32).u(1, 1).u(32, 0).done()},
      {"absurd width", Bits().u(8, 77).u(8, 0).u(8, 40).ue(0).ue(0).ue(2).ue(1).u(1, 0).ue(100000).ue(10).done()},
      {"256 poc offsets", Bits().u(8, 77).u(8, 0).u(8, 40).ue(0).ue(0).ue(1).u(1, 0).ue(0).ue(0).ue(256).done()},
  };
  for (const Case &c : cases) {
    SpsInfo sps;
    EXPECT_EQ(-1, Decode(c.data, &sps)) << c.name;
  }
}

TEST(Sps, H264CutAnywhereNeverReadsPast) {
  std::vector<uint8_t> full = Sps1080(100);
  for (size_t n = 0; n <= full.size(); ++n) {
    // Heap copy of exactly n bytes so a read past it is caught.
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    SpsInfo sps;
    // The result is not checked, because some cuts still leave enough for a decode; the point is
    // which bytes are touched.
    Decode(cut, &sps);
  }
  BitReader r;
  BitsInit(&r, nullptr, 0);
  // Reading from an empty buffer gives zeros, so parsers can run past the end and find out later.
  EXPECT_EQ(0u, BitsRead(&r, 32));
  EXPECT_EQ(-1, sps_decode(nullptr, nullptr));
}

std::vector<uint8_t> HevcSps(int subLayers, int width, int height) {
  Bits b;
  b.u(4, 0).u(3, subLayers - 1).u(1, 1);
  // General profile fields of 88 bits; with the byte before and the level byte after, the first 13
  // bytes have a fixed layout.
  b.u(2, 0).u(1, 0).u(5, 1).u(32, 0x60000000).u(4, 0xb).zeros(44);  // general profile
  b.u(8, 120);
  // For the lower sub-layers: no profile, but a level. This is why one level byte each follows
  // after the alignment.
  for (int i = 0; i < subLayers - 1; ++i) b.u(1, 0).u(1, 1);
  // Alignment is written as 2-bit pairs up to eight entries, and just when there is more than one
  // sub-layer. For three layers, 2 + 6 pairs fill 16 bits.
  if (subLayers > 1)
    for (int i = subLayers - 1; i < 8; ++i) b.u(2, 0);
  for (int i = 0; i < subLayers - 1; ++i) b.u(8, 90);
  b.ue(0).ue(1).ue(static_cast<uint32_t>(width)).ue(static_cast<uint32_t>(height));
  b.u(1, 0);
  return b.done();
}

TEST(Sps, HevcSizeWithOneAndThreeSubLayers) {
  for (int layers : {1, 3}) {
    std::vector<uint8_t> d = HevcSps(layers, 1920, 1080);
    BitReader r;
    BitsInit(&r, d.data(), d.size());
    int w = 0, h = 0;
    ASSERT_EQ(0, ff_hevc_decode_nal_sps(&r, &w, &h));
    EXPECT_EQ(1920, w) << layers;
    EXPECT_EQ(1080, h) << layers;
  }
}

TEST(Sps, HevcCutInsideProfileGivesNoSize) {
  std::vector<uint8_t> d = HevcSps(1, 1280, 720);
  for (size_t n = 0; n < d.size(); ++n) {
    std::vector<uint8_t> cut(d.begin(), d.begin() + static_cast<long>(n));
    BitReader r;
    BitsInit(&r, cut.data(), cut.size());
    int w = -1, h = -1;
    int ret = ff_hevc_decode_nal_sps(&r, &w, &h);
    // Up to 11 bytes the data ends inside the general profile. That is not an error, but the size
    // must stay untouched at -1. Results of longer cuts are not checked.
    if (n < 12) {
      EXPECT_EQ(0, ret) << n;
      EXPECT_EQ(-1, w) << n;
    }
  }
  // sps_max_sub_layers 8 is refused.
  std::vector<uint8_t> bad = Bits().u(4, 0).u(3, 7).done();
  BitReader r;
  BitsInit(&r, bad.data(), bad.size());
  int w, h;
  EXPECT_EQ(-1, ff_hevc_decode_nal_sps(&r, &w, &h));
}

TEST(Sps, UnescapeDropsPreventionBytes) {
  // The 3 at index 2 and the one at index 6 follow two zeros and are dropped. The last 3 stays:
  // the zero count restarts after a dropped byte, so it has one zero before it, although the
  // output shows three.
  const uint8_t in[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x03};
  uint8_t out[16];
  size_t n = NalUnescape(in, sizeof(in), out, sizeof(out));
  const uint8_t want[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03};
  ASSERT_EQ(sizeof(want), n);
  EXPECT_EQ(0, memcmp(out, want, n));
}

}  // namespace
