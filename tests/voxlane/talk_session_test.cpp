// The talk session against a scripted back-channel camera: the request
// sequence, RTP on the wire over TCP and UDP, errors, credentials and
// keep-alives.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qx_peer.h"
#include "qx_test.h"
#include "relaycast.h"
#include "talk_peer.h"
#include "talk_session.h"

using namespace vxtest;
using std::chrono::milliseconds;

namespace {

std::string Url(const qxtest::PeerScript &p) { return "rtsp://127.0.0.2:" + std::to_string(p.port()) + "/talk"; }

// Byte i is (7 * i + seed) modulo 256, so seed 1 starts 1, 8, 15. As 7 is odd, the pattern takes
// 256 bytes to repeat, and different small seeds give different bytes at the same place, which
// exposes lost or swapped buffers.
std::string Tone(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff));
  return s;
}

// Hands the whole log to the predicate on each poll, for up to ten seconds. The predicate must
// therefore accept a log that is still growing and test for "at least" rather than "exactly".
bool WaitLog(const qxtest::PeerScript &p, const std::function<bool(const std::string &)> &done) {
  return qxtest::WaitFor([&] { return done(p.log()); }, milliseconds(10000));
}

class TalkSession : public ::testing::Test {
 protected:
  void SetUp() override { vxtest::Setup(20); }
  // Runs after the probes local to the test body have been destroyed, and their destructors end
  // open talks. A session still counted here was therefore not freed.
  void TearDown() override { EXPECT_TRUE(SessionsGone()); }
};

}  // namespace

TEST_F(TalkSession, SendsBackChannelAudioOverTcpAndUdp) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "interleaved TCP" : "UDP");
    // A new peer for each mode gives an empty log, so the packet and request counts below start
    // from zero.
    qxtest::PeerScript peer("rtsp_talk_peer.py", "ok", "{log}");
    ASSERT_TRUE(peer.ok());
    Probe talk;
    ASSERT_EQ(talk.Start(Url(peer), mode), 0);
    // Start sets the record up before connecting, and it is the set-up that refuses here. The next
    // line calls talk_start directly to reach its own check.
    EXPECT_EQ(talk.Start(Url(peer), mode), -2) << "a record with a session cannot be set up again";
    EXPECT_EQ(talk_start(&talk.rec, Url(peer).c_str(), mode, "", ""), -1) << "talk is connected";
    ASSERT_TRUE(talk.WaitPlay());
    // The abilities are reported after the play.
    ASSERT_TRUE(qxtest::WaitFor([&] { return talk.abilityCalls.load() > 0; }));
    std::vector<TalkAbility> ab = talk.Abilities();
    ASSERT_EQ(ab.size(), 2u) << "PCMU/8000 and PCMA/8000; PCMA/16000 has no encoder";
    EXPECT_EQ(ab[0].m_iEncoder, RTP_AUDIO_ENC_PCMU);
    EXPECT_EQ(ab[0].m_iPayloadType, 0);
    EXPECT_EQ(ab[1].m_iEncoder, RTP_AUDIO_ENC_PCMA);
    EXPECT_EQ(ab[1].m_iClockRate, 8000);

    // 3 buffers: 320 bytes, 1600 bytes (two packets), 160 bytes.
    std::string a = Tone(320, 1), b = Tone(1600, 2), c = Tone(160, 3);
    for (const std::string *d : {&a, &b, &c}) EXPECT_EQ(talk.Send(d->data(), static_cast<int>(d->size()), RTP_AUDIO_ENC_PCMA, 8000), 0);
    // The 1600-byte buffer takes two packets, so three buffers make four. The exact count is
    // checked after the wait.
    ASSERT_TRUE(WaitLog(peer, [](const std::string &l) { return Packets(l).size() >= 4; }));
    std::vector<Packet> pk = Packets(peer.log());
    ASSERT_EQ(pk.size(), 4u);
    std::string got;
    for (size_t i = 0; i < pk.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pk[i].pt, 8);
      EXPECT_EQ(pk[i].via, mode == 0 ? "TCP 4" : "UDP") << "the back-channel's interleaved RTP channel is 4";
      // The marker bit is set on the first packet of the talk and on no later one, even where a
      // new buffer starts.
      EXPECT_EQ(pk[i].marker, i == 0 ? 1 : 0);
      EXPECT_EQ(pk[i].ssrc, pk[0].ssrc);
      if (i) {
        // Sequence numbers have 16 bits. The cast keeps the difference at 1 when the number goes
        // from 65535 to 0.
        EXPECT_EQ(static_cast<uint16_t>(pk[i].seq - pk[i - 1].seq), 1);
        // The step equals the previous packet's size: the packet after the 320-byte one is 320
        // ticks later. Both timestamps are unsigned 32-bit values, so a wrap between them does no
        // harm.
        EXPECT_EQ(pk[i].ts - pk[i - 1].ts, pk[i - 1].payload.size()) << "one tick per G.711 byte";
      }
      got += pk[i].payload;
    }
    // Joining the payloads checks order and completeness whatever the place where the long buffer
    // was split.
    EXPECT_EQ(got, a + b + c);

    EXPECT_EQ(talk.End(), 0);
    EXPECT_EQ(talk.End(), 0) << "a second end does nothing";
    EXPECT_EQ(talk.Send(a.data(), 10, RTP_AUDIO_ENC_PCMA, 8000), -1);
    // The TEARDOWN reaches the peer's log some time after End returns, so the method list must not
    // be read before this.
    ASSERT_TRUE(WaitLog(peer, [](const std::string &l) { return Count(Requests(l), "TEARDOWN") == 1; }));
    EXPECT_TRUE(SessionsGone());

    std::vector<Request> r = Requests(peer.log());
    std::vector<std::string> methods;
    for (const Request &q : r) methods.push_back(q.method);
    // The exact list also rules out a repeated request or a keep-alive during this short talk.
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}));
    EXPECT_EQ(r[0].headers["user-agent"], "RTSP CLIENT/1.0");
    EXPECT_EQ(r[1].headers["user-agent"], "RTSP CLIENT/1.0.0");
    EXPECT_EQ(r[1].headers["require"], "www.onvif.org/ver20/backchannel");
    EXPECT_EQ(r[1].headers["accept"], "application/sdp");
    EXPECT_EQ(r[2].url, Url(peer) + "/back") << "only the back-channel is set up";
    EXPECT_EQ(r[2].headers["require"], "www.onvif.org/ver20/backchannel");
    EXPECT_EQ(r[3].headers["require"], "www.onvif.org/ver20/backchannel");
    EXPECT_EQ(r[3].headers["session"], "7A6B5C4D");
    const std::string &tr = r[2].headers["transport"];
    if (mode == 0) {
      EXPECT_NE(tr.find("RTP/AVP/TCP"), std::string::npos) << tr;
      // Agrees with the "TCP 4" seen on the packets: RTP uses the first channel of the pair.
      EXPECT_NE(tr.find("interleaved=4-5"), std::string::npos) << tr;
    } else {
      size_t at = tr.find("client_port=");
      ASSERT_NE(at, std::string::npos) << tr;
      // Skips the 12 characters of "client_port="; atoi then stops at the first character that is
      // not a digit.
      int port = atoi(tr.c_str() + at + 12);
      EXPECT_EQ(port % 2, 0);
      // The bounds are the first and last even ports that the client's port counter gives out.
      EXPECT_GE(port, 30000);
      EXPECT_LE(port, 49998);
      std::string l = peer.log();
      size_t n = 0;
      // Counts the peer's PUNCH lines, which are expected in UDP mode alone; four of them must
      // have been logged.
      for (size_t p = l.find("PUNCH"); p != std::string::npos; p = l.find("PUNCH", p + 1)) ++n;
      EXPECT_EQ(n, 4u);
    }
    EXPECT_EQ(talk.errors.load(), 0);
  }
}

TEST_F(TalkSession, PayloadTypeFollowsTheBackChannel) {
  struct Case {
    int encoder, rate, pt;
  } cases[] = {
      {RTP_AUDIO_ENC_PCMA, 8000, 8},
      {RTP_AUDIO_ENC_PCMU, 8000, 0},
      {RTP_AUDIO_ENC_PCMA, 16000, 97},  // the description's PCMA/16000
      {99, 8000, 8},                    // unknown: A-law's type
  };
  // PLAY answered late: the early audio surely comes before it.
  qxtest::PeerScript peer("rtsp_talk_peer.py", "slow_play", "{log}");
  ASSERT_TRUE(peer.ok());
  // The four talks share one peer and one log, so this remembers how many packets the earlier
  // talks left there.
  size_t seen = 0;
  for (const Case &k : cases) {
    // Packs both numbers into one trace value: encoder 99 at 8000 shows as 9908000.
    SCOPED_TRACE(k.encoder * 100000 + k.rate);
    Probe talk;
    // Audio before PLAY is dropped silently.
    ASSERT_EQ(talk.Start(Url(peer), 0), 0);
    // Returns 0 although nothing goes out, so a caller cannot tell from the result that the audio
    // was dropped.
    EXPECT_EQ(talk.Send("early", 5, k.encoder, k.rate), 0);
    ASSERT_TRUE(talk.WaitPlay());
    std::string d = Tone(160, k.pt);
    talk.Send(d.data(), 160, k.encoder, k.rate);
    ASSERT_TRUE(WaitLog(peer, [&](const std::string &l) { return Packets(l).size() > seen; }));
    std::vector<Packet> pk = Packets(peer.log());
    // Exactly one more packet than before: had the early bytes been queued and sent after PLAY,
    // there would be two.
    ASSERT_EQ(pk.size(), seen + 1);
    EXPECT_EQ(pk.back().pt, k.pt);
    EXPECT_EQ(pk.back().payload, d);
    seen = pk.size();
  }
}

// The recorder may change its format during a talk: later audio is packed
// and labelled as what it now is.
TEST_F(TalkSession, ChangedFormatIsPackedAndLabelledAfresh) {
  qxtest::PeerScript peer("rtsp_talk_peer.py", "ok", "{log}");
  ASSERT_TRUE(peer.ok());
  Probe talk;
  ASSERT_EQ(talk.Start(Url(peer), 0), 0);
  ASSERT_TRUE(talk.WaitPlay());
  // The AAC buffer is a bare AU of 60 equal bytes without an ADTS header, so it must come out
  // unchanged behind its AU header.
  std::string mu = Tone(160, 3), aac(60, '\x21'), a = Tone(160, 4);
  talk.Send(mu.data(), 160, RTP_AUDIO_ENC_PCMU, 8000);
  talk.Send(aac.data(), 60, RTP_AUDIO_ENC_AAC, 16000);
  talk.Send(a.data(), 160, RTP_AUDIO_ENC_PCMA, 16000);
  ASSERT_TRUE(WaitLog(peer, [](const std::string &l) { return Packets(l).size() >= 3; }));
  std::vector<Packet> pk = Packets(peer.log());
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_EQ(pk[0].pt, 0);
  EXPECT_EQ(pk[0].payload, mu);
  EXPECT_EQ(pk[1].pt, 100) << "AAC, which this camera does not offer: the packer's type";
  // The first two bytes give the length of the AU headers in bits, 0x0010 = 16. The next two hold
  // a 13-bit size and a 3-bit index: 60 << 3 = 480 = 0x01E0. The explicit length 4 is needed
  // because the literal starts with a zero byte.
  EXPECT_EQ(pk[1].payload, std::string("\x00\x10\x01\xE0", 4) + aac) << "AU header: 60 bytes, index 0";
  EXPECT_EQ(pk[1].marker, 1);
  EXPECT_EQ(pk[2].pt, 97) << "the description's PCMA/16000";
  EXPECT_EQ(pk[2].payload, a);
}

TEST_F(TalkSession, StaticTypesWithoutNamesGiveNoAbilities) {
  qxtest::PeerScript peer("rtsp_talk_peer.py", "static_only", "{log}");
  ASSERT_TRUE(peer.ok());
  Probe talk;
  ASSERT_EQ(talk.Start(Url(peer), 1), 0);
  ASSERT_TRUE(talk.WaitPlay());
  std::string d = Tone(160, 5);
  talk.Send(d.data(), 160, RTP_AUDIO_ENC_PCMU, 8000);
  ASSERT_TRUE(WaitLog(peer, [](const std::string &l) { return !Packets(l).empty(); }));
  // The payload type is still found without an rtpmap line; what is lost is the report of
  // abilities.
  EXPECT_EQ(Packets(peer.log())[0].pt, 0);
  EXPECT_EQ(talk.abilityCalls.load(), 0);
}

// Covers failures before and after PLAY. In both cases the client frees the session by itself,
// reports one error and leaves a record that can be used again.
TEST_F(TalkSession, FailuresEndInTheErrorCallback) {
  struct Case {
    const char *scenario;
    int mode;
    bool played;
  } cases[] = {
      {"no_backchannel", 0, false}, {"no_backchannel", 1, false}, {"refuse_setup", 0, false},
      {"refuse_setup", 1, false},   {"multicast", 1, false},   {"close_after_play", 0, true},
      {"close_after_play", 1, true}, {"digest_wrong", 0, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.scenario) + (k.mode ? " udp" : " tcp"));
    qxtest::PeerScript peer("rtsp_talk_peer.py", k.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    Probe talk;
    ASSERT_EQ(talk.Start(Url(peer), k.mode), 0);
    ASSERT_TRUE(talk.WaitError());
    EXPECT_EQ(talk.plays.load(), k.played ? 1 : 0);
    EXPECT_EQ(talk.Send("abcd", 4, RTP_AUDIO_ENC_PCMA, 8000), -1);
    EXPECT_TRUE(SessionsGone()) << "freed without talk_end";
    // Checked once the session is freed, so a second error from it would already have been
    // counted.
    EXPECT_EQ(talk.errors.load(), 1);
    // The failed session's requests, before a new one adds its own.
    std::vector<Request> r = Requests(peer.log());
    EXPECT_EQ(Count(r, "PLAY"), k.played ? 1 : 0);
    EXPECT_EQ(talk.End(), 0) << "ending after an error is harmless";
    EXPECT_EQ(talk.Start(Url(peer), k.mode), 0) << "the record can be set up and started again";
    talk.End();
    if (std::string(k.scenario) == "digest_wrong") {
      // Once without credentials, once with them; a second refusal ends it.
      std::vector<Request> first(r.begin(), r.begin() + 3);
      EXPECT_EQ(Count(first, "DESCRIBE"), 2);
      ASSERT_GE(r.size(), 3u);
      EXPECT_EQ(r[1].headers.count("authorization"), 0u);
      EXPECT_EQ(r[2].headers["authorization"].compare(0, 7, "Digest "), 0);
    }
  }
}

TEST_F(TalkSession, AnswersChallengesWithDigestFirst) {
  struct Case {
    const char *scenario;
    const char *scheme;
  } cases[] = {{"digest", "Digest "}, {"digest_basic", "Digest "}, {"basic", "Basic "}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.scenario);
    qxtest::PeerScript peer("rtsp_talk_peer.py", k.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    Probe talk;
    ASSERT_EQ(talk.Start(Url(peer), 0), 0);
    ASSERT_TRUE(talk.WaitPlay());
    std::vector<Request> r = Requests(peer.log());
    // OPTIONS, DESCRIBE, SETUP and PLAY make at least four requests, and a challenged one is sent
    // again on top of these.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0].headers.count("authorization"), 0u) << "nothing is sent before a challenge";
    EXPECT_EQ(r.back().method, "PLAY");
    // A missing header reads as an empty string, which fails the comparison and does not throw.
    // Checking PLAY shows that the credentials are still sent after the request that was
    // challenged.
    EXPECT_EQ(r.back().headers["authorization"].compare(0, strlen(k.scheme), k.scheme), 0)
        << r.back().headers["authorization"];
  }
}

TEST_F(TalkSession, KeepAlivesFollowTheSessionTimeout) {
  struct Case {
    const char *scenario;
    std::vector<std::string> methods;  // the first keep-alives
  } cases[] = {
      {"ok_t2", {"GET_PARAMETER", "GET_PARAMETER"}},
      {"nopublic_t2", {"GET_PARAMETER", "GET_PARAMETER"}},
      {"param501_t2", {"GET_PARAMETER", "SET_PARAMETER"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.scenario);
    qxtest::PeerScript peer("rtsp_talk_peer.py", k.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    Probe talk;
    ASSERT_EQ(talk.Start(Url(peer), 0), 0);
    ASSERT_TRUE(talk.WaitPlay());
    // Six requests are needed because the first four open the talk, which puts the first two
    // keep-alives at indexes 4 and 5. The lambda's zero counts as "not yet".
    auto alive = [](const std::string &l) {
      std::vector<Request> r = Requests(l);
      return r.size() >= 6 ? r.size() : 0;
    };
    ASSERT_TRUE(WaitLog(peer, alive));
    std::vector<Request> r = Requests(peer.log());
    EXPECT_EQ(r[4].method, k.methods[0]);
    // In the param501_t2 scenario the second keep-alive changes to SET_PARAMETER, while the other
    // two scenarios stay with GET_PARAMETER.
    EXPECT_EQ(r[5].method, k.methods[1]);
    EXPECT_EQ(r[4].headers["session"], "7A6B5C4D");
    EXPECT_EQ(talk.errors.load(), 0);
  }
}

TEST_F(TalkSession, EndBeforeAnyAnswerCallsNothingBack) {
  qxtest::PeerScript peer("rtsp_talk_peer.py", "ok", "{log}");
  ASSERT_TRUE(peer.ok());
  Probe talk;
  ASSERT_EQ(talk.Start(Url(peer), 0), 0);
  EXPECT_EQ(talk.End(), 0);
  // Waiting for the session to be freed comes before reading the counters, as a callback could
  // otherwise still arrive after the check.
  EXPECT_TRUE(SessionsGone());
  EXPECT_EQ(talk.plays.load() + talk.errors.load() + talk.abilityCalls.load(), 0);
  // Unreachable camera: the error callback, then a clean record.
  Probe dead;
  ASSERT_EQ(dead.Start("rtsp://127.0.0.2:1/x", 0), 0);
  EXPECT_TRUE(dead.WaitError());
  // Start returns -2 when the set-up is refused, so -1 shows that the record was accepted again
  // after the error and that talk_start rejected the mode.
  EXPECT_EQ(dead.Start("rtsp://127.0.0.2:1/x", 2), -1) << "unsupported net mode";
  // A null record is refused with -1 by the four functions called from here on, before any session
  // exists for them.
  EXPECT_EQ(talk_start(nullptr, "rtsp://x/", 0, "", ""), -1);
  EXPECT_EQ(talk_send(nullptr, "x", 1, 5, 8000), -1);
  EXPECT_EQ(talk_end(nullptr), -1);
  EXPECT_EQ(rtsp_nvs_talk_struct_init(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}
