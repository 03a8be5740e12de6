// Session descriptions of talk sessions: bounds, control URLs, track
// selection and the back-channel's ability list.
#include <gtest/gtest.h>

#include <string>

#include "relaycast.h"
#include "talk_sdp.h"
#include "talk_session.h"

using namespace voxlane;

namespace {

// Passes the length explicitly, so the parser is given the bounds of the text and need not look
// for a terminator.
std::unique_ptr<SdpSession> Parse(const std::string &text, const char *base = "rtsp://cam/live/") {
  return SdpParse(base, text.data(), text.size());
}

// Has no connection or control line, so a test that appends its own decides what the session level
// says. It ends with a line break, ready for the next line.
const char kHead[] = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=x\r\nt=0 0\r\n";

}  // namespace

TEST(TalkSdp, ControlUrls) {
  struct Case {
    const char *base;
    const char *session;  // session-level lines
    const char *control;
    const char *want;
  } cases[] = {
      {"rtsp://cam/live/", "", "track2", "rtsp://cam/live/track2"},
      {"rtsp://cam/live", "", "track2", "rtsp://cam/live/track2"},
      {"rtsp://cam/live//", "", "track2", "rtsp://cam/live/track2"},
      {"rtsp://cam/live/", "", "rtsp://other/x", "rtsp://other/x"},
      {"rtsp://cam/live/", "a=control:rtsp://agg/s/\r\n", "t", "rtsp://agg/s/t"},
      {"rtsp://cam/live/", "a=control:*\r\n", "t", "rtsp://cam/live/t"},
      {"rtsp://cam/a?x=1", "", "t?y=2", "rtsp://cam/a?x=1/t"},
      {"rtsp://cam/a?x=1", "", "t", "rtsp://cam/a?x=1/t"},
  };
  // The session lines stand before the m= line, which makes them session level. There, an absolute
  // control URL replaces the base, while "*" leaves it in place.
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.base) + " + " + k.control);
    std::string text = std::string(kHead) + k.session + "m=audio 0 RTP/AVP 0\r\na=control:" + k.control +
                       "\r\na=sendonly\r\n";
    auto s = Parse(text, k.base);
    ASSERT_EQ(s->mediaCount, 1);
    EXPECT_EQ(s->media[0]->control, k.want);
  }
}

TEST(TalkSdp, KeepsTenMediaOfFortyFormats) {
  std::string text = kHead;
  std::string pts;
  // Fifty entries run through 96 to 125 and then start again at 96. With 30 different numbers,
  // reaching the limit of forty shows that repeats take places of their own.
  for (int i = 0; i < 50; ++i) pts += " " + std::to_string(96 + i % 30);
  text += "m=video 0 RTP/AVP" + pts + "\r\na=rtpmap:96 H264/90000\r\n";
  // One video and eleven audio media make twelve. Video has index 0, so audio number i lands at
  // index i and the last one kept is m9 on port 1009.
  for (int i = 1; i < 12; ++i)
    text += "m=audio " + std::to_string(1000 + i) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:m" +
            std::to_string(i) + "\r\na=sendonly\r\n";
  auto s = Parse(text);
  ASSERT_EQ(s->mediaCount, kSdpMaxMedia);
  EXPECT_EQ(s->media[0]->formatCount, kSdpMaxFormats);
  EXPECT_EQ(s->media[9]->control, "rtsp://cam/live/m9");
  const SdpMedia *sel[kTrackCount];
  SdpSelectTracks(*s, sel);
  ASSERT_NE(sel[kTrackBackChannel], nullptr);
  EXPECT_EQ(sel[kTrackBackChannel]->port, 1009) << "the last kept media, the eleventh and later ignored";
}

TEST(TalkSdp, MediaAttributesAndBadLines) {
  // The fmtp line for 97 comes before any m= line, so it has to be held until a media lists that
  // format.
  std::string text = std::string(kHead) + "c=IN IP4 239.0.0.1/300/-2\r\n" +
                     "a=fmtp:97 mode=30\r\n"
                     "m=audio 5000/2 RTP/AVP 0 97 abc 8\r\n"
                     "c=IN IP4 10.1.1.1/64\r\n"
                     "a=rtpmap:97 PCMA/16000/2\r\n"
                     "a=rtpmap:0 PCMU\r\n"
                     "a=rtpmap:99 G722/8000\r\n"
                     "a=fmtp:0 x=1\r\n"
                     "a=x-onvif-track:AUDIO002\r\n"
                     "a=sendrecv\r\n"
                     "=garbage\r\nx\r\n"
                     "m=text 0 RTP/AVP 0\r\na=control:skipped\r\n"
                     "m=video 0 RTP/SAVP 96\r\n"
                     "m=application 0 RTP/AVP 107\r\na=inactive\r\n";
  auto s = Parse(text);
  EXPECT_EQ(s->connection.address, "239.0.0.1");
  // Values out of range are replaced instead of clamped: a TTL of 300 becomes 16, and a count of
  // -2 becomes 1.
  EXPECT_EQ(s->connection.ttl, 16) << "a TTL above 255";
  EXPECT_EQ(s->connection.count, 1) << "a negative count";
  // The text media and the RTP/SAVP one are left out, so the application media follows the audio
  // at index 1.
  ASSERT_EQ(s->mediaCount, 2);
  const SdpMedia &m = *s->media[0];
  EXPECT_EQ(m.port, 5000);
  EXPECT_EQ(m.portCount, 2);
  // Parsing stops at "abc", so the 8 after it is lost as well. The rtpmap for 99 names a format
  // that is not in the list and adds none.
  ASSERT_EQ(m.formatCount, 2) << "the list ends at the first word that is not a number";
  EXPECT_EQ(m.formats[0].name, "PCMU");
  // An rtpmap with a name but no rate leaves the clock rate at 90000 and the channels at one.
  EXPECT_EQ(m.formats[0].clockRate, 90000);
  EXPECT_EQ(m.formats[0].channels, 1);
  EXPECT_EQ(m.formats[0].fmtp, "x=1");
  EXPECT_EQ(m.formats[1].name, "PCMA");
  EXPECT_EQ(m.formats[1].clockRate, 16000);
  EXPECT_EQ(m.formats[1].channels, 2);
  EXPECT_EQ(m.formats[1].fmtp, "mode=30") << "held fmtp lines go to their format";
  EXPECT_EQ(m.connection.ttl, 64);
  EXPECT_EQ(m.onvifTrack, "AUDIO002");
  EXPECT_EQ(m.direction, "sendrecv");
  EXPECT_TRUE(s->media[1]->control.empty()) << "lines of a skipped media are not taken";
  EXPECT_EQ(s->media[1]->direction, "inactive");
  const SdpMedia *sel[kTrackCount];
  SdpSelectTracks(*s, sel);
  // A sendrecv audio media fills both audio roles, and an inactive media fills none.
  EXPECT_EQ(sel[kTrackAudioIn], &m);
  EXPECT_EQ(sel[kTrackBackChannel], &m);
  EXPECT_EQ(sel[kTrackVideo], nullptr);
  EXPECT_EQ(sel[kTrackApplication], nullptr);
}

TEST(TalkSdp, AbilitiesMatchNameRateAndChannels) {
  std::string text = std::string(kHead) +
                     "m=audio 0 RTP/AVP 0 8 97 98 99 9\r\n"
                     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 pcma/8000\r\na=rtpmap:97 PCMA/16000\r\n"
                     "a=rtpmap:98 PCMU/8000/2\r\na=rtpmap:99 G726-32/8000\r\na=sendonly\r\n";
  auto s = Parse(text);
  // Six payload types give three abilities. Type 97 fails on its rate, 98 on its two channels, and
  // 9 has no rtpmap line; the lower-case "pcma" still matches.
  std::vector<TalkAbility> list = SdpAbilities(*s->media[0]);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].m_iEncoder, RTP_AUDIO_ENC_PCMU);
  EXPECT_EQ(list[0].m_iPayloadType, 0);
  EXPECT_EQ(list[1].m_iEncoder, RTP_AUDIO_ENC_PCMA);
  EXPECT_EQ(list[1].m_iClockRate, 8000);
  EXPECT_EQ(list[2].m_iEncoder, RTP_AUDIO_ENC_G726_32);
  EXPECT_EQ(list[2].m_iPayloadType, 99);

  // Static types without rtpmap lines have no name: nothing matches.
  auto bare = Parse(std::string(kHead) + "m=audio 0 RTP/AVP 0 8\r\na=sendonly\r\n");
  EXPECT_TRUE(SdpAbilities(*bare->media[0]).empty());
}

TEST(TalkSdp, ClientPortPairsWrapAround) {
  // The counter is shared by the process, so the test sets it first. The port is 30000 plus twice
  // the counter: 9999 gives 49998, and the next call starts again at 30000. Steps of two leave the
  // odd port for the pair's other half.
  rtsp_client_set_udp_counter(0);
  EXPECT_EQ(rtsp_client_get_udp_port(), 30000);
  EXPECT_EQ(rtsp_client_get_udp_port(), 30002);
  rtsp_client_set_udp_counter(9999);
  EXPECT_EQ(rtsp_client_get_udp_port(), 49998);
  EXPECT_EQ(rtsp_client_get_udp_port(), 30000);
}
