// The frame package of the helper kit: headers and trailers written and
// read back, the header checks of a reader, and packages of the host's hub
// that never take more bytes than they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugkit/byte_reader.h"
#include "plugkit/frame_package.h"
#include "qxhost_datacenter.h"

namespace {

using plugkit::FrameHead;

// Builds a whole frame in memory: the header at 0, video bytes counting up from offset 32, and the
// trailer right behind frameSize bytes. frameSize therefore counts the header but not the trailer.
// Bytes after the video keep the filler 0x5a and stand in for audio. The caller must keep video
// within frameSize - 32, or the loop runs into the trailer and beyond.
std::vector<unsigned char> Frame(const FrameHead &h, int video) {
  std::vector<unsigned char> f(static_cast<size_t>(h.frameSize) + plugkit::kFrameTrailerLen, 0x5a);
  plugkit::WriteFrameHead(f.data(), h);
  for (int i = 0; i < video; ++i) f[32 + static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  plugkit::WriteFrameTrailer(f.data() + h.frameSize, h.frameSize);
  return f;
}

TEST(FramePackage, HeaderAndTrailerRoundTrip) {
  FrameHead h;
  // audioLen is the length of one audio block, not of all: 32 + 100 + 2 * 84 = 300.
  h.frameSize = 32 + 100 + 2 * 84;
  h.frameType = 1;
  h.frameNo = 0x01020304;
  h.timeStamp = 40;
  h.videoLen = 100;
  h.audioNum = 2;
  h.audioLen = 84;
  h.audioType = 2;
  std::vector<unsigned char> f = Frame(h, 100);
  const unsigned char magic[] = {0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(0, std::memcmp(f.data(), magic, 4)) << "the magic word 0x02000000, little-endian";
  FrameHead back;
  ASSERT_TRUE(plugkit::ReadFrameHead(f.data(), &back));
  EXPECT_EQ(h.frameSize, back.frameSize);
  EXPECT_EQ(h.frameNo, back.frameNo);
  EXPECT_EQ(h.audioNum, back.audioNum);
  EXPECT_EQ(h.audioType, back.audioType);
  EXPECT_EQ(1, plugkit::CheckFrameHead(back, 0x200000));
  // The trailer of a 1000-byte frame: "FEOF" 00 00 F0 03 (1008, high half first).
  unsigned char t[8];
  plugkit::WriteFrameTrailer(t, 1000);
  const unsigned char want[] = {'F', 'E', 'O', 'F', 0x00, 0x00, 0xF0, 0x03};
  EXPECT_EQ(0, std::memcmp(t, want, 8));
  EXPECT_TRUE(plugkit::IsFrameTrailer(t));
  EXPECT_EQ(1008u, plugkit::FrameTrailerTotal(t));
  // Each half is little-endian, but the high half comes first: 2 << 16 plus 0x10 gives 0x20010.
  const unsigned char big[] = {'F', 'E', 'O', 'F', 0x02, 0x00, 0x10, 0x00};
  EXPECT_EQ(0x20010u, plugkit::FrameTrailerTotal(big));
  const unsigned char lowOnly[] = {'F', 'E', 'O', 'F', 0xFF, 0xFF, 0x10, 0x00};
  EXPECT_EQ(0x10u, plugkit::FrameTrailerTotal(lowOnly)) << "high half 0xFFFF: the low half alone";
}

TEST(FramePackage, ReaderChecksWhatAHeaderSays) {
  struct Case {
    uint32_t frameSize, videoLen;
    uint16_t audioNum, audioLen;
    uint8_t type;
    int want;
  } cases[] = {
      {32 + 10, 10, 0, 0, 0, 0},
      {32 + 10 + 168, 10, 2, 84, 1, 1},
      {32, 0, 0, 0, 7, 7},                                  // another type byte as it stands
      {0x200001, 0x200001 - 32, 0, 0, 0, plugkit::kFrameTooLarge},
      {32, 0x200001, 0, 0, 0, plugkit::kVideoTooLarge},
      {32 + 10, 11, 0, 0, 0, plugkit::kFrameSizeMismatch},
      {32 + 10, 10, 0xffff, 0xffff, 0, plugkit::kFrameSizeMismatch},  // no wrap in the product
  };
  // A valid header returns its own type byte, and an error returns one of the constants. The row
  // with frameSize 32 and a huge videoLen breaks two rules, which pins the order: the video limit
  // is tested before the sum. In the last row 0xffff * 0xffff is 4294836225, more than the int
  // that both uint16_t factors are promoted to can hold.
  for (const Case &c : cases) {
    FrameHead h;
    h.frameSize = c.frameSize;
    h.videoLen = c.videoLen;
    h.audioNum = c.audioNum;
    h.audioLen = c.audioLen;
    h.frameType = c.type;
    EXPECT_EQ(c.want, plugkit::CheckFrameHead(h, 0x200000)) << c.frameSize << " " << c.videoLen;
  }
}

TEST(FramePackage, FindsTheFirstHeaderThatFitsWhole) {
  std::vector<unsigned char> d(80, 0x11);
  FrameHead h;
  h.frameSize = 32;
  plugkit::WriteFrameHead(d.data() + 7, h);
  EXPECT_EQ(7, plugkit::FindFrameHead(d.data(), 80));
  EXPECT_EQ(7, plugkit::FindFrameHead(d.data(), 40)) << "a header at len - 33 still fits";
  // The header would end exactly at byte 39, yet it is not reported: the last offset searched is
  // 39 - 33 = 6.
  EXPECT_EQ(-1, plugkit::FindFrameHead(d.data(), 39));
  EXPECT_EQ(-1, plugkit::FindFrameHead(d.data(), 32));
  EXPECT_EQ(-1, plugkit::FindFrameHead(nullptr, 0));
  // Bytes 00 00 02 before the real magic are not taken for it.
  std::vector<unsigned char> e(70, 0);
  e[2] = 0x02;
  // The zeros before offset 20 run straight into the three zeros that begin the magic, so a search
  // that skips ahead after a partial match must not step over the real start.
  plugkit::WriteFrameHead(e.data() + 20, h);
  EXPECT_EQ(20, plugkit::FindFrameHead(e.data(), 70));
}

TEST(FramePackage, PackagesHoldWhatTheyWereMadeFor) {
  // The count covers the whole process, so the test compares with this starting value and not with
  // 0.
  const int before = qxhost_package_count();
  {
    // The inner scope matters: p gives up its reference at the closing brace, and the count is
    // compared again right after it.
    plugkit::FramePackage p;
    ASSERT_TRUE(p.Create(12, __LINE__, "test"));
    EXPECT_EQ(12, plugkit::PackageBytes(p.package()));
    EXPECT_TRUE(p.Append("abcdefgh", 8));
    EXPECT_FALSE(p.Append("12345", 5)) << "13 bytes do not fit 12";
    EXPECT_EQ(8, p.used()) << "a refused append writes nothing";
    EXPECT_TRUE(p.Append("1234", 4));
    p.Finish(1);
    EXPECT_EQ(12, plugkit::PackageBytes(p.package()));
    // Finish(1) leaves its argument as a little-endian 16-bit value at byte 6 of the package,
    // ahead of the data.
    EXPECT_EQ(1, plugkit::LoadU16le(static_cast<unsigned char *>(p.package()) + 6));
    EXPECT_EQ(0, std::memcmp(plugkit::PackageData(p.package()), "abcdefgh1234", 12));
    EXPECT_EQ(before + 1, qxhost_package_count());
  }
  EXPECT_EQ(before, qxhost_package_count()) << "the last reference frees the package";
  void *raw = plugkit::PackageCreate(4, __LINE__, "test");
  ASSERT_NE(raw, nullptr);
  // Offset 2 plus 3 bytes ends at 5, past the 4 bytes held; offset 1 below ends exactly at 4 and
  // is accepted.
  EXPECT_FALSE(plugkit::PackageWrite(raw, 2, "abc", 3));
  EXPECT_FALSE(plugkit::PackageWrite(raw, -1, "a", 1));
  EXPECT_TRUE(plugkit::PackageWrite(raw, 1, "abc", 3));
  // A raw package has no owner object, so it must be released by hand for the count to return to
  // its start.
  plugkit::PackageRelease(raw);
  EXPECT_EQ(before, qxhost_package_count());
  EXPECT_EQ(nullptr, plugkit::PackageCreate(-1, __LINE__, "test"));
}

}  // namespace
