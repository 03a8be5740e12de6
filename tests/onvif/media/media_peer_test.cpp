// The media path against GStreamer's payloaders: packets recorded from a
// real encoder and payloader are taken into frame packages, and the video
// in them must decode (ffmpeg) to the same frames as the encoder's own
// output.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>

#include "media_harness.h"
#include "qx_test.h"

namespace {

// The shell's command -v returns 0 when the tool can be found; its output is thrown away.
bool Have(const char *tool) {
  int status = 0;
  qxtest::Run(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

Bytes Load(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packets of an RFC 4571 framed file (rtpstreampay).
std::vector<Bytes> Packets(const Bytes &file) {
  // Each packet follows a 16-bit big-endian length, so 05 78 announces 1400 bytes. A packet cut
  // off at the end of the file is left out.
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + 2 <= file.size();) {
    size_t n = static_cast<size_t>(file[pos] << 8 | file[pos + 1]);
    if (pos + 2 + n > file.size()) break;
    out.emplace_back(file.begin() + static_cast<long>(pos + 2), file.begin() + static_cast<long>(pos + 2 + n));
    pos += 2 + n;
  }
  return out;
}

// Decodes the file and returns one checksum line per frame. Lines starting with '#' describe the
// stream and the tool, not the pictures, so they are removed before two results are compared. With
// a null format ffmpeg works out the input type itself.
std::string FrameMd5(const std::string &path, const char *format) {
  int status = 0;
  std::string out = qxtest::Run(std::string("ffmpeg -nostdin -v error ") + (format ? std::string("-f ") + format + " " : "") +
                                    "-i " + path + " -f framemd5 - 2>&1",
                                &status);
  EXPECT_EQ(0, status) << out;
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // Keeps a last line that has no newline at its end.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line[0] != '#') kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

struct Case {
  const char *name;
  const char *encoder;  // gst-launch elements after the raw video caps
  const char *payloader;
  int pt;
  const char *format;  // ffmpeg input format of the elementary stream
  // Serves both as the number of pictures to generate and as the number of frame packages
  // expected.
  size_t frames;
};

class MediaPeer : public ::testing::TestWithParam<Case> {};

TEST_P(MediaPeer, FramesDecodeLikeTheEncoderOutput) {
  if (!Have("gst-launch-1.0") || !Have("ffmpeg")) GTEST_SKIP() << "GStreamer or ffmpeg missing";
  const Case &c = GetParam();
  int status = 0;
  // The tee sends the output of a single encoder run to both files, so src.es and pkts.rtp hold
  // the same coded pictures and any difference must come from the media path. The queues let the
  // two branches run without blocking each other.
  std::string log = qxtest::Run(
      std::string("gst-launch-1.0 -q videotestsrc num-buffers=") + std::to_string(c.frames) +
          " pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! " + c.encoder +
          " ! tee name=t t. ! queue ! filesink location=src.es t. ! queue ! " + c.payloader +
          " mtu=1400 pt=" + std::to_string(c.pt) + " ! rtpstreampay ! filesink location=pkts.rtp 2>&1",
      &status);
  // An encoder or payloader plugin that is not installed ends here as a skip, not as a failure.
  if (status != 0) GTEST_SKIP() << "pipeline not available here: " << log;

  std::vector<Bytes> pk = Packets(Load("pkts.rtp"));
  // Guards against an empty or broken recording, which would leave the loop below with nothing to
  // test.
  ASSERT_GT(pk.size(), c.frames);
  Harness h;
  for (const Bytes &p : pk) ASSERT_EQ(0, h.Video(p));
  // One more packet with the next stamp closes the last frame.
  Bytes last = pk.back();
  RtpHeader rh;
  ASSERT_GT(GetRtpHeader(last.data(), static_cast<int>(last.size()), &rh), 0);
  RtpOpts o;
  // The closing packet must have the same SSRC and the next sequence number. Otherwise it would be
  // ignored as foreign or taken for a loss, and the last frame would not come out.
  o.ssrc = rh.ssrc;
  h.Video(Rtp(c.pt, static_cast<uint16_t>(rh.sequence + 1), rh.timestamp + 3600, {0x09, 0x10}, o));

  ASSERT_EQ(c.frames, h.frames.size());
  Bytes es;
  // Only the video part is joined; SEI, audio and package headers are not in the encoder's stream.
  for (const Frame &f : h.frames) es.insert(es.end(), f.video.begin(), f.video.end());
  {
    std::ofstream out("ours.es", std::ios::binary);
    out.write(reinterpret_cast<const char *>(es.data()), static_cast<long>(es.size()));
  }
  std::string want = FrameMd5("src.es", c.format), got = FrameMd5("ours.es", c.format);
  // Two empty results would compare equal, so one of them is checked first.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(want, got);
  EXPECT_EQ(0, h.frames[0].type);
  for (size_t i = 1; i < h.frames.size(); ++i) EXPECT_EQ(h.frames[i - 1].no + 1, h.frames[i].no);
}

// The short key frame distances (5 of 12 frames, 4 of 6) put several key frames into a recording.
// Byte-stream format makes src.es readable as a raw stream, and config-interval=-1 repeats the
// parameter sets with each IDR. The name at the start of a case becomes part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Payloaders, MediaPeer,
    ::testing::Values(
        Case{"h264", "x264enc key-int-max=5 bframes=0 speed-preset=ultrafast threads=1 ! video/x-h264,stream-format=byte-stream",
             "rtph264pay config-interval=-1", 96, "h264", 12},
        Case{"h265", "x265enc key-int-max=4 speed-preset=ultrafast tune=zerolatency ! video/x-h265,stream-format=byte-stream",
             "rtph265pay config-interval=-1", 98, "hevc", 6},
        Case{"mjpeg", "jpegenc quality=60", "rtpjpegpay", 26, "mjpeg", 4}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
