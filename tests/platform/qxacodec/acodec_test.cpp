// The codec plug-in against Debian's sox and ffmpeg: G.711 bytes as ffmpeg
// encodes them, our frames decoded by both tools, and their output decoded
// by us.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "qx_codec_util.h"
#include "qx_test.h"
#include "qx_tone.h"

namespace {

using qxtest::Codec;

std::string Path(const char *name) { return qxtest::WorkDir() + "/" + name; }

std::vector<int16_t> Sweep() {  // every 16-bit value once
  std::vector<int16_t> v(65536);
  for (int i = 0; i < 65536; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
  return v;
}

// The frames' payloads without their heads, one after another.
std::vector<uint8_t> Payloads(const std::vector<std::vector<uint8_t>> &frames, size_t head) {
  std::vector<uint8_t> out;
  for (const auto &f : frames) out.insert(out.end(), f.begin() + static_cast<long>(head), f.end());
  return out;
}

std::vector<int16_t> Concat(Codec &c, const std::vector<std::vector<uint8_t>> &frames) {
  std::vector<int16_t> out;
  for (const auto &f : frames) {
    auto pcm = c.Decode(f);
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  return out;
}

struct G711Case {
  int law;
  const char *ffmpegFormat, *soxType;
};

TEST(Acodec, G711MatchesFfmpegAndBothToolsDecodeIt) {
  for (const G711Case &c : {G711Case{0, "alaw", "al"}, G711Case{1, "mulaw", "ul"}}) {
    SCOPED_TRACE(c.ffmpegFormat);
    Codec codec(QX_ACODEC_G711, c.law);
    auto sweep = Sweep();
    auto frames = codec.Encode(sweep);
    ASSERT_EQ(frames.size(), 65536u / 320);
    EXPECT_EQ(frames[0].size(), 324u);
    auto ours = Payloads(frames, QX_ACODEC_G711_HEAD);
    ASSERT_TRUE(qxtest::WriteBytes(Path("sweep.raw"), sweep.data(), ours.size() * 2));
    int st = 0;
    qxtest::Run(std::string("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i ") + Path("sweep.raw") +
                    " -f " + c.ffmpegFormat + " " + Path("ff.g711"), &st);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(qxtest::ReadBytes(Path("ff.g711")) == ours) << "bytes differ from ffmpeg's";

    // Both tools decode our bytes to exactly what our decoder gives.
    ASSERT_TRUE(qxtest::WriteBytes(Path("ours.g711"), ours.data(), ours.size()));
    auto decoded = Concat(codec, frames);
    qxtest::Run(std::string("ffmpeg -v error -y -f ") + c.ffmpegFormat + " -ar 8000 -ac 1 -i " +
                    Path("ours.g711") + " -f s16le " + Path("ff.pcm"), &st);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(qxtest::ReadPcm(Path("ff.pcm")) == decoded);
    qxtest::Run(std::string("sox -t ") + c.soxType + " -r 8000 -c 1 " + Path("ours.g711") +
                    " -t s16 " + Path("sox.pcm"), &st);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(qxtest::ReadPcm(Path("sox.pcm")) == decoded);
    // And a decoded sample re-encodes to its own code.
    EXPECT_TRUE(Payloads(codec.Encode(decoded), QX_ACODEC_G711_HEAD) == ours);
  }
}

// A frame of our layout around bytes a tool encoded (one frame, state 0).
std::vector<uint8_t> Frame(uint8_t b0, uint8_t b1, int samples, const std::vector<uint8_t> &data,
                           size_t head) {
  std::vector<uint8_t> f(head, 0);
  f[0] = b0;
  f[1] = b1;
  f[2] = static_cast<uint8_t>(samples);
  f[3] = static_cast<uint8_t>(samples >> 8);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(Acodec, OurDecodersTakeWhatTheToolsEncode) {
  auto tone = qxtest::Sine(440, 8000, 16000);
  ASSERT_TRUE(qxtest::WriteBytes(Path("tone.raw"), tone.data(), tone.size() * 2));
  int st = 0;
  // G.711 from ffmpeg: our decoder and ffmpeg's give the same samples.
  qxtest::Run("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i " + Path("tone.raw") + " -f alaw " +
                  Path("t.al") + " && ffmpeg -v error -y -f alaw -ar 8000 -ac 1 -i " + Path("t.al") +
                  " -f s16le " + Path("t.pcm"), &st);
  ASSERT_EQ(st, 0);
  Codec g711(QX_ACODEC_G711, 0);
  auto alaw = qxtest::ReadBytes(Path("t.al"));
  ASSERT_EQ(alaw.size(), tone.size());
  std::vector<int16_t> ours;
  for (size_t at = 0; at < alaw.size(); at += 320) {
    std::vector<uint8_t> part(alaw.begin() + static_cast<long>(at), alaw.begin() + static_cast<long>(at + 320));
    auto pcm = g711.Decode(Frame(0x01, 0, 320, part, QX_ACODEC_G711_HEAD));
    ours.insert(ours.end(), pcm.begin(), pcm.end());
  }
  EXPECT_TRUE(ours == qxtest::ReadPcm(Path("t.pcm")));

  // IMA ADPCM from sox, as one frame that starts from the zero state.
  qxtest::Run("sox -t s16 -r 8000 -c 1 " + Path("tone.raw") + " -t ima " + Path("t.ima") +
                  " && sox -t ima -r 8000 -c 1 " + Path("t.ima") + " -t s16 " + Path("t2.pcm"), &st);
  ASSERT_EQ(st, 0);
  Codec adpcm(QX_ACODEC_ADPCM);
  auto ima = qxtest::ReadBytes(Path("t.ima"));
  auto pcm = adpcm.Decode(Frame(0x01, 0x02, static_cast<int>(ima.size() * 2), ima, QX_ACODEC_ADPCM_HEAD));
  EXPECT_GT(qxtest::SnrDb(tone, pcm), 25);
  // sox rounds its own decoder's steps a little differently: close, not equal.
  EXPECT_GT(qxtest::SnrDb(qxtest::ReadPcm(Path("t2.pcm")), pcm), 30);
}

TEST(Acodec, AdpcmFramesWithoutHeadsAreOneStreamForSoxAndFfmpeg) {
  auto tone = qxtest::Sine(440, 8000, 16000);
  Codec codec(QX_ACODEC_ADPCM);
  auto frames = codec.Encode(tone);
  ASSERT_EQ(frames.size(), 50u);
  EXPECT_EQ(frames[0].size(), 168u);
  auto stream = Payloads(frames, QX_ACODEC_ADPCM_HEAD);
  ASSERT_TRUE(qxtest::WriteBytes(Path("s.ima"), stream.data(), stream.size()));
  auto decoded = Concat(codec, frames);  // each frame from its own head
  EXPECT_GT(qxtest::SnrDb(tone, decoded), 25);
  int st = 0;
  qxtest::Run("sox -t ima -r 8000 -c 1 " + Path("s.ima") + " -t s16 " + Path("sox.pcm"), &st);
  ASSERT_EQ(st, 0);
  EXPECT_GT(qxtest::SnrDb(tone, qxtest::ReadPcm(Path("sox.pcm"))), 25);
  EXPECT_GT(qxtest::SnrDb(decoded, qxtest::ReadPcm(Path("sox.pcm"))), 30);
  qxtest::Run("ffmpeg -v error -y -f u8 -ar 8000 -ac 1 -c:a adpcm_ima_ssi -i " + Path("s.ima") +
                  " -f s16le " + Path("ff.pcm"), &st);
  ASSERT_EQ(st, 0);
  EXPECT_GT(qxtest::SnrDb(tone, qxtest::ReadPcm(Path("ff.pcm"))), 25);
  EXPECT_TRUE(qxtest::ReadPcm(Path("ff.pcm")) == decoded);
}

TEST(Acodec, AacTravelsBothWaysAsAdts) {
  auto tone = qxtest::Sine(1000, 48000, 48000);
  Codec codec(QX_ACODEC_AAC, 0, 48000, 1024);
  auto frames = codec.Encode(tone);
  ASSERT_GT(frames.size(), 40u);
  std::vector<uint8_t> adts;
  for (const auto &f : frames) {
    ASSERT_EQ(f[0], 0xFF);
    adts.insert(adts.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(qxtest::WriteBytes(Path("ours.aac"), adts.data(), adts.size()));
  int st = 0;
  qxtest::Run("ffmpeg -v error -y -i " + Path("ours.aac") + " -f s16le -ac 1 " + Path("ff.pcm"), &st);
  ASSERT_EQ(st, 0);
  EXPECT_NEAR(qxtest::ToneHz(qxtest::ReadPcm(Path("ff.pcm")), 48000, 4800), 1000, 5);

  // ffmpeg's ADTS frames through our decoder.
  ASSERT_TRUE(qxtest::WriteBytes(Path("tone.raw"), tone.data(), tone.size() * 2));
  qxtest::Run("ffmpeg -v error -y -f s16le -ar 48000 -ac 1 -i " + Path("tone.raw") +
                  " -c:a aac -f adts " + Path("ff.aac"), &st);
  ASSERT_EQ(st, 0);
  auto theirs = qxtest::ReadBytes(Path("ff.aac"));
  std::vector<int16_t> decoded;
  for (size_t at = 0; at + 7 <= theirs.size();) {
    size_t len = ((theirs[at + 3] & 3u) << 11) | (theirs[at + 4] << 3) | (theirs[at + 5] >> 5);
    ASSERT_GE(len, 7u);
    auto pcm = codec.Decode(std::vector<uint8_t>(theirs.begin() + static_cast<long>(at),
                                                 theirs.begin() + static_cast<long>(at + len)));
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    at += len;
  }
  EXPECT_NEAR(qxtest::ToneHz(decoded, 48000, 4800), 1000, 5);
}

TEST(Acodec, RefusesWhatItDoesNotServe) {
  void *lib = dlopen(QX_ACODEC_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto encInit = reinterpret_cast<int (*)(AudioEncoderRec *)>(dlsym(lib, "qx_audio_encoder_init"));
  AudioEncoderRec rec{};
  rec.type = 2;  // no such codec: the record stays empty
  EXPECT_EQ(encInit(&rec), -1);
  EXPECT_EQ(rec.openEncoder, nullptr);
  Codec g711(QX_ACODEC_G711);
  // A frame whose head counts more samples than it carries is refused.
  auto frame = Frame(0x01, 0, 320, std::vector<uint8_t>(100, 0xD5), QX_ACODEC_G711_HEAD);
  AudioDecoderRec dec{};
  dec.type = QX_ACODEC_G711;
  reinterpret_cast<int (*)(AudioDecoderRec *)>(dlsym(lib, "qx_audio_decoder_init"))(&dec);
  AudioCoderOpenParam p{1, 1, 0, 0, 0, 0, 0, 0};
  void *h = nullptr;
  ASSERT_EQ(dec.openDecoder(&p, &h), 0);
  const uint8_t *in = frame.data();
  int left = static_cast<int>(frame.size()), out = 8192, aux = 0;
  std::vector<uint8_t> pcm(8192);
  EXPECT_NE(dec.frameDecode(h, &in, &left, pcm.data(), &out, &aux), 0);
  EXPECT_EQ(left, static_cast<int>(frame.size()));
  dec.closeDecoder(h);
}

}  // namespace
