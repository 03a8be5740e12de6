// Talk against GStreamer's ONVIF RTSP server with an audio back-channel:
// what its back-channel sink receives must be what was sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qx_peer.h"
#include "qx_test.h"
#include "relaycast.h"
#include "talk_peer.h"

using namespace vxtest;
using std::chrono::milliseconds;

namespace {

// Asks a short Python script whether the server side can run here. A failed import, a missing
// class or an initialisation error ends Python with a non-zero status, and a missing element gives
// 3, so zero means that the bindings, the ONVIF server class and both elements were found. The
// script's error output is discarded.
bool GstOnvifAvailable() {
  int status = 0;
  qxtest::Run("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer','1.0');"
              "from gi.repository import Gst, GstRtspServer; Gst.init(None); GstRtspServer.RTSPOnvifServer;"
              "import sys; sys.exit(0 if Gst.ElementFactory.find('rtppcmadepay') and "
              "Gst.ElementFactory.find('jpegenc') else 3)\" 2>/dev/null",
              &status);
  return status == 0;
}

// Makes repeatable noise from a linear congruential generator: the same seed gives the same bytes,
// so a sink file can be compared exactly. The top byte of the state is taken because the low bits
// of such a generator repeat after short periods. The unsigned arithmetic wraps by design.
std::string Audio(size_t n, int seed) {
  std::string s;
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(x >> 24));
  }
  return s;
}

// Sends `audio` in 320-byte buffers, one per `pace`.
void Feed(Probe &talk, const std::string &audio, int encoder, milliseconds pace) {
  // The last buffer may be shorter: 20000 bytes make 62 full buffers and one of 160. At 8000
  // one-byte samples a second, 320 bytes last 40 ms, so a 5 ms pace sends faster than real time.
  for (size_t off = 0; off < audio.size(); off += 320) {
    size_t n = std::min<size_t>(320, audio.size() - off);
    EXPECT_EQ(talk.Send(audio.data() + off, static_cast<int>(n), encoder, 8000), 0);
    std::this_thread::sleep_for(pace);
  }
}

// ADTS frames (AAC LC, 16 kHz, mono) of the given AU sizes, and the raw AUs
// they carry.
void AdtsFrames(const std::vector<int> &sizes, int seed, std::vector<std::string> *frames, std::string *units) {
  for (int n : sizes) {
    std::string au = Audio(static_cast<size_t>(n), ++seed);
    // The ADTS length counts the 7-byte header too and is split over three header bytes. For a
    // 300-byte AU it is 307: the top two bits are 0, the middle byte is 307 >> 3 = 38, and the low
    // three bits are 3. The field has 13 bits, so an AU may have at most 8184 bytes.
    int len = n + 7;
    const char head[7] = {'\xFF', '\xF1', static_cast<char>(0x40 | 8 << 2), static_cast<char>(0x40 | (len >> 11 & 3)),
                          static_cast<char>(len >> 3), static_cast<char>((len & 7) << 5 | 0x1F), '\xFC'};
    frames->push_back(std::string(head, 7) + au);
    *units += au;
  }
}

class TalkGst : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the loop is not started and the test body does not run.
    if (!GstOnvifAvailable()) GTEST_SKIP() << "GStreamer's ONVIF RTSP server is not installed";
    vxtest::Setup(20);
  }
};

}  // namespace

TEST_F(TalkGst, BackChannelSinkGetsTheBytesOverTcpAndUdp) {
  std::string dir = qxtest::WorkDir();
  qxtest::PeerScript peer("gst_talk_peer.py", "--events " + dir + "/events " + dir, "");
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char *mount;
    int encoder;
    int mode;
    int rate;
  } cases[] = {{"pcma", RTP_AUDIO_ENC_PCMA, 0, 8000},
               {"pcmu", RTP_AUDIO_ENC_PCMU, 1, 8000},
               {"aac", RTP_AUDIO_ENC_AAC, 0, 16000},
               {"aac", RTP_AUDIO_ENC_AAC, 1, 16000}};
  // AAC: ADTS frames in, raw AUs out of GStreamer's depayloader; a 2000-byte
  // AU goes in fragments.
  std::vector<std::string> frames;
  std::string units;
  // The seven AUs hold 6244 bytes and their frames 6293. The sink must hold the smaller number,
  // since the headers are not carried.
  AdtsFrames({300, 1, 2000, 700, 1396, 1397, 450}, 40, &frames, &units);
  // UDP is checked on the wire against the scripted camera.
  int aacMedia = 0, n = 0, teardowns = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.mount) + (k.mode ? " udp" : " tcp"));
    const bool aac = k.encoder == RTP_AUDIO_ENC_AAC;
    // The two G.711 cases use seeds 1 and 2, so audio delivered to the wrong mount would not
    // match.
    std::string audio = aac ? units : Audio(8000, ++n);
    Probe talk;
    ASSERT_EQ(talk.Start("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/" + k.mount, k.mode), 0);
    ASSERT_TRUE(talk.WaitPlay());
    // The abilities are reported after the play.
    ASSERT_TRUE(qxtest::WaitFor([&] { return talk.abilityCalls.load() > 0; }));
    std::vector<TalkAbility> ab = talk.Abilities();
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0].m_iEncoder, k.encoder);
    EXPECT_EQ(ab[0].m_iClockRate, k.rate);
    if (aac) {
      for (const std::string &f : frames) {
        EXPECT_EQ(talk.Send(f.data(), static_cast<int>(f.size()), k.encoder, k.rate), 0);
        std::this_thread::sleep_for(milliseconds(5));
      }
    } else {
      Feed(talk, audio, k.encoder, milliseconds(5));
    }
    // Each media of a mount writes a file of its own.
    int media = aac ? ++aacMedia : 1;
    // AAC is played twice, so its second run reads aac.2.talk; the G.711 mounts are played once
    // and use number 1.
    std::string file = dir + "/" + k.mount + "." + std::to_string(media) + ".talk";
    EXPECT_TRUE(qxtest::WaitFor([&] { return qxtest::ReadFile(file).size() >= audio.size(); }))
        << qxtest::ReadFile(file).size() << " bytes reached the sink";
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary bytes.
    EXPECT_TRUE(qxtest::ReadFile(file) == audio) << "the sink holds other bytes";
    // The events file gathers the teardowns of the whole loop, so the third case must wait for
    // three of them.
    ++teardowns;
    talk.End();
    EXPECT_TRUE(qxtest::WaitFor(
        [&] {
          std::string ev = qxtest::ReadFile(dir + "/events");
          int c = 0;
          for (size_t p = ev.find("TEARDOWN"); p != std::string::npos; p = ev.find("TEARDOWN", p + 1)) ++c;
          return c >= teardowns;
        },
        milliseconds(30000)));
    EXPECT_TRUE(SessionsGone());
    EXPECT_EQ(talk.errors.load(), 0);
  }
}

TEST_F(TalkGst, KeepAlivesOutlastTheSessionTimeout) {
  // Replaces the fixture's 20 ms tick with a slower one before the session starts.
  vxtest::Setup(250);
  std::string dir = qxtest::WorkDir();
  qxtest::PeerScript peer("gst_talk_peer.py", "--timeout 1 --events " + dir + "/events " + dir, "");
  ASSERT_TRUE(peer.ok());
  // 2.5 s of audio in real time: longer than the 1 s session time-out.
  std::string audio = Audio(20000, 9);
  Probe talk;
  ASSERT_EQ(talk.Start("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/pcma", 0), 0);
  ASSERT_TRUE(talk.WaitPlay());
  Feed(talk, audio, RTP_AUDIO_ENC_PCMA, milliseconds(40));
  std::string file = dir + "/pcma.1.talk";
  EXPECT_TRUE(qxtest::WaitFor([&] { return qxtest::ReadFile(file).size() >= audio.size(); }))
      << qxtest::ReadFile(file).size() << " bytes reached the sink";
  EXPECT_TRUE(qxtest::ReadFile(file) == audio);
  // The events are read before End, so the keep-alives counted here were sent while the talk was
  // running.
  std::string ev = qxtest::ReadFile(dir + "/events");
  int alive = 0;
  for (size_t p = ev.find("GET_PARAMETER"); p != std::string::npos; p = ev.find("GET_PARAMETER", p + 1)) ++alive;
  EXPECT_GE(alive, 3) << ev;
  EXPECT_EQ(talk.errors.load(), 0);
  talk.End();
  EXPECT_TRUE(SessionsGone());
}
