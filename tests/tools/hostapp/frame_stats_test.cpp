// What the host program reads from frame packages: header checks, the codec
// of the video units, and the counts behind its figures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "feedbay_module.h"
#include "frame_stats.h"

using hostapp::Codec;
using hostapp::FrameInfo;
using hostapp::StreamCounter;
using Bytes = std::vector<unsigned char>;

namespace {

// A package as the manager hands it over: byte count, header, video, audio,
// trailer.
Bytes Package(const Bytes &video, uint8_t type = 0, uint32_t no = 1, uint32_t stamp = 0, uint16_t audioNum = 0,
              uint16_t audioLen = 0) {
  FrameHeader h{};
  h.u32Magic = FRAME_MAGIC;
  h.u8FrameType = type;
  h.u32FrameNo = no;
  h.u32TimeStamp = stamp;
  h.u32VideoLen = static_cast<uint32_t>(video.size());
  h.u16AudioNum = audioNum;
  h.u16AudioLen = audioLen;
  h.u32FrameSize = static_cast<uint32_t>(sizeof h + video.size() + audioNum * audioLen);
  uint32_t bytes = h.u32FrameSize + 8;
  Bytes p(8 + bytes);
  std::memcpy(p.data(), &bytes, 4);
  std::memcpy(p.data() + 8, &h, sizeof h);
  if (!video.empty()) std::memcpy(p.data() + 8 + sizeof h, video.data(), video.size());
  std::memcpy(p.data() + 8 + h.u32FrameSize, "FEOF", 4);
  return p;
}

FrameHeader *Header(Bytes &p) { return reinterpret_cast<FrameHeader *>(p.data() + 8); }

}  // namespace

TEST(HostAppFrames, CodecFromTheVideoUnits) {
  struct Case {
    const char *name;
    Bytes video;
    Codec want;
  } cases[] = {
      // Time SEI, SPS, PPS, IDR.
      {"h264 key frame",
       {0, 0, 0, 1, 0x06, 0xF0, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88},
       Codec::kH264},
      // Prefix SEI, VPS, SPS.
      {"h265 key frame",
       {0, 0, 0, 1, 0x4E, 0x01, 0xF0, 0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 1},
       Codec::kH265},
      // An encoder's user-data SEI (06 05) reads like an H.265 unit; with no
      // parameter set nothing is decided.
      {"h264 inter frame", {0, 0, 0, 1, 0x06, 0x05, 0x11, 0, 0, 0, 1, 0x41, 0x9A}, Codec::kUnknown},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, Codec::kMjpeg},
      {"start code cut off", {0, 0, 0, 1}, Codec::kUnknown},
      {"empty", {}, Codec::kUnknown},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, hostapp::CodecOfVideo(c.video.data(), c.video.size())) << c.name;
    Bytes p = Package(c.video);
    FrameInfo f;
    ASSERT_TRUE(hostapp::ReadFramePackage(p.data(), &f)) << c.name;
    EXPECT_EQ(c.want, f.codec) << c.name;
  }
}

TEST(HostAppFrames, HeaderFieldsAndSizeChecks) {
  Bytes p = Package({0, 0, 0, 1, 0x67, 1, 2, 3}, 1, 77, 123456, 2, 84);
  FrameInfo f;
  ASSERT_TRUE(hostapp::ReadFramePackage(p.data(), &f));
  EXPECT_EQ(1, f.type);
  EXPECT_EQ(77u, f.frameNo);
  EXPECT_EQ(123456u, f.timeStamp);
  EXPECT_EQ(8u, f.videoLen);
  EXPECT_EQ(32u + 8 + 168 + 8, f.bytes);

  struct Bad {
    const char *name;
    void (*spoil)(Bytes &);
  } bad[] = {
      {"byte count below a header", [](Bytes &b) { uint32_t n = 31; std::memcpy(b.data(), &n, 4); }},
      {"wrong magic", [](Bytes &b) { Header(b)->u32Magic = 0x01000000; }},
      {"video longer than the frame", [](Bytes &b) { Header(b)->u32VideoLen += 1; }},
      {"frame longer than the package", [](Bytes &b) { Header(b)->u32FrameSize += 1; }},
      // 65535 blocks of 65535 bytes pass 32 bits of a frame size only by wrapping.
      {"audio blocks beyond any frame", [](Bytes &b) { Header(b)->u16AudioNum = Header(b)->u16AudioLen = 0xFFFF; }},
  };
  for (const Bad &c : bad) {
    Bytes q = p;
    c.spoil(q);
    EXPECT_FALSE(hostapp::ReadFramePackage(q.data(), &f)) << c.name;
  }
}

TEST(HostAppFrames, CountsRatesAndLosses) {
  StreamCounter s(40);
  FrameInfo f;
  f.bytes = 1000;
  // 1, 2, then 5 (two numbers and two 40 ms steps missing), then a restart at 1.
  const uint32_t nos[] = {1, 2, 5, 1, 2};
  const uint32_t stamps[] = {1000, 1040, 1160, 5000, 5040};
  for (int i = 0; i < 5; ++i) {
    f.frameNo = nos[i];
    f.timeStamp = stamps[i];
    f.codec = i == 0 ? Codec::kH264 : Codec::kUnknown;
    s.Add(f, 10.0 + 0.1 * i);
  }
  s.AddBad();
  StreamCounter::Figures fig = s.Take(11.0);
  EXPECT_EQ(5u, fig.frames);
  EXPECT_EQ(5000u, fig.bytes);
  EXPECT_EQ(2u, fig.lostByNumber);
  EXPECT_EQ(2u, fig.lostByTime);  // the restart's jump is no loss of this stream
  EXPECT_EQ(1u, fig.bad);
  EXPECT_EQ(Codec::kH264, fig.codec);  // kept once seen
  EXPECT_DOUBLE_EQ(10.0, fig.first);
  EXPECT_DOUBLE_EQ(5.0, fig.fps);      // 5 frames in the second since the first
  EXPECT_DOUBLE_EQ(40.0, fig.kbps);
  // The next window starts empty; the totals stay.
  fig = s.Take(12.0);
  EXPECT_EQ(5u, fig.frames);
  EXPECT_DOUBLE_EQ(0.0, fig.fps);
}
