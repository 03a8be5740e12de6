// RTSP client connections against GStreamer's RTSP server and the scripted
// peer: requests and answers, interleaved data, credentials, refusals,
// malformed answers, watermarks, timers and freeing at awkward moments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "client_fixture.h"
#include "qx_test.h"
#include "relaycast.h"

using rctest::Client;
using rctest::Peer;
using std::chrono::milliseconds;

namespace {

std::string Url(const Peer &p, const std::string &path) {
  return "rtsp://127.0.0.2:" + std::to_string(p.port()) + path;
}

uint32_t Bit(int m) { return 1u << m; }

// The first media control of an SDP, made absolute with the content base.
std::string MediaControl(const std::string &sdp, const std::string &base) {
  size_t m = sdp.find("m=video");
  size_t at = sdp.find("a=control:", m);
  if (m == std::string::npos || at == std::string::npos) return std::string();
  std::string v = sdp.substr(at + 10, sdp.find_first_of("\r\n", at) - at - 10);
  if (v.find("rtsp://") == 0) return v;
  return base + (base.empty() || base.back() == '/' ? "" : "/") + v;
}

}  // namespace

TEST(RelaycastRtsp, PlaysOverTcpFromGstreamerWithInterleavedData) {
  if (!rctest::GstAvailable()) GTEST_SKIP() << "GStreamer RTSP server or x264enc not installed";
  Peer peer("gst_rtsp_peer.py", "", "none");
  ASSERT_GT(peer.port(), 0);
  Client c;
  std::string url = Url(peer, "/h264");
  ASSERT_TRUE(c.Connect(url));
  ASSERT_TRUE(c.WaitConnected());

  ASSERT_EQ(c.Request(RTSP_METHOD_OPTIONS, url), 200);
  uint32_t want = Bit(RTSP_METHOD_OPTIONS) | Bit(RTSP_METHOD_DESCRIBE) | Bit(RTSP_METHOD_SETUP) |
                  Bit(RTSP_METHOD_PLAY) | Bit(RTSP_METHOD_TEARDOWN);
  EXPECT_EQ(c.LastAnswer().publicMask & want, want);

  rtsp_request_header h;
  rtsp_request_header_init(&h, c.conn);
  h.accept = "application/sdp";
  ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url, &h), 200);
  rctest::Answer d = c.LastAnswer();
  ASSERT_NE(d.body.find("m=video"), std::string::npos);
  std::string track = MediaControl(d.body, d.contentBase.empty() ? url : d.contentBase);
  ASSERT_FALSE(track.empty());

  rtsp_request_header_init(&h, c.conn);
  h.lower_transport = RTSP_LOWER_TRANSPORT_TCP;
  h.interleaved[0] = 0;
  h.interleaved[1] = 1;
  ASSERT_EQ(c.Request(RTSP_METHOD_SETUP, track, &h), 200);
  rctest::Answer s = c.LastAnswer();
  ASSERT_TRUE(s.hasTransport);
  EXPECT_EQ(s.transport.lower_transport, RTSP_LOWER_TRANSPORT_TCP);
  EXPECT_EQ(s.transport.interleaved[0], 0);
  EXPECT_EQ(s.transport.interleaved[1], 1);
  EXPECT_FALSE(s.session.empty());
  EXPECT_EQ(rtsp_get_session_timeout(c.conn), s.sessionTimeout);

  // The session id is carried on without the caller naming it.
  ASSERT_EQ(c.Request(RTSP_METHOD_PLAY, url), 200);
  ASSERT_TRUE(qxtest::WaitFor([&] { return c.FrameBytes() > 20000; }, milliseconds(20000)));
  for (const rctest::Frame &f : c.Frames()) {
    ASSERT_NE(f.data, "MISMATCH");
    ASSERT_GE(f.data.size(), 12u);
    if (f.channel == 0) {
      EXPECT_EQ(static_cast<unsigned char>(f.data[0]) & 0xc0, 0x80) << "RTP version 2";
    }
  }
  EXPECT_EQ(c.errorReason.load(), 0);
  c.Free();
  EXPECT_EQ(c.callbacksAfterFree.load(), 0);
}

TEST(RelaycastRtsp, PlaysOverUdpFromGstreamerOnTheConnectionsAddresses) {
  if (!rctest::GstAvailable()) GTEST_SKIP() << "GStreamer RTSP server or x264enc not installed";
  Peer peer("gst_rtsp_peer.py", "", "none");
  ASSERT_GT(peer.port(), 0);
  Client c;
  std::string url = Url(peer, "/h264");
  ASSERT_TRUE(c.Connect(url));
  ASSERT_TRUE(c.WaitConnected());
  sockaddr_storage local{}, remote{};
  socklen_t llen = 0, rlen = 0;
  ASSERT_EQ(rtsp_get_local_addr(c.conn, &local, &llen), 0);
  ASSERT_EQ(rtsp_get_peer_addr(c.conn, &remote, &rlen), 0);
  ASSERT_EQ(local.ss_family, AF_INET);
  EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&remote)->sin_port, htons(static_cast<uint16_t>(peer.port())));

  // An even port pair on the connection's own address.
  udpskt *rtp = nullptr, *rtcp = nullptr;
  int port = 0;
  for (int attempt = 0; attempt < 20 && !rtcp; ++attempt) {
    udpskt_close(rtp);
    rtp = nullptr;
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = *reinterpret_cast<sockaddr_in *>(&local);
    a.sin_port = 0;
    bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t alen = sizeof(a);
    getsockname(probe, reinterpret_cast<sockaddr *>(&a), &alen);
    close(probe);
    port = ntohs(a.sin_port) & ~1;
    a.sin_port = htons(static_cast<uint16_t>(port));
    rtp = udpskt_open1(reinterpret_cast<sockaddr *>(&a), 28, 0, 0);
    a.sin_port = htons(static_cast<uint16_t>(port + 1));
    if (rtp) rtcp = udpskt_open1(reinterpret_cast<sockaddr *>(&a), 28, 0, 0);
  }
  ASSERT_TRUE(rtp && rtcp);

  rtsp_request_header h;
  rtsp_request_header_init(&h, c.conn);
  h.accept = "application/sdp";
  ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url, &h), 200);
  rctest::Answer d = c.LastAnswer();
  std::string track = MediaControl(d.body, d.contentBase.empty() ? url : d.contentBase);
  rtsp_request_header_init(&h, c.conn);
  h.lower_transport = RTSP_LOWER_TRANSPORT_UDP;
  h.client_port[0] = port;
  h.client_port[1] = port + 1;
  ASSERT_EQ(c.Request(RTSP_METHOD_SETUP, track, &h), 200);
  rctest::Answer s = c.LastAnswer();
  ASSERT_TRUE(s.hasTransport);
  ASSERT_EQ(s.transport.lower_transport, RTSP_LOWER_TRANSPORT_UDP);
  ASSERT_GT(s.transport.server_port[0], 0);
  // The server's media sockets may send from another loopback address than
  // the one it listens on: only the RTCP socket is connected here.
  ASSERT_NE(udpskt_connect1(rtcp, reinterpret_cast<sockaddr *>(&remote), 28, s.transport.server_port[1]), 0);
  static const unsigned char keepOpen[4] = {0xCE, 0xFA, 0xED, 0xFE};
  iovec iov{const_cast<unsigned char *>(keepOpen), 4};
  EXPECT_EQ(udpskt_writev(rtcp, &iov, 1), 4);
  ASSERT_EQ(c.Request(RTSP_METHOD_PLAY, url), 200);
  unsigned char pkt[2048];
  int n = udpskt_recv(rtp, pkt, sizeof(pkt), 10000);
  ASSERT_GE(n, 12);
  EXPECT_EQ(pkt[0] & 0xc0, 0x80);
  EXPECT_EQ(pkt[1] & 0x7f, 96);
  c.Request(RTSP_METHOD_TEARDOWN, url);
  udpskt_close(rtp);
  udpskt_close(rtcp);
}

TEST(RelaycastRtsp, AnswersGstreamerChallengesWithCredentials) {
  if (!rctest::GstAvailable()) GTEST_SKIP() << "GStreamer RTSP server or x264enc not installed";
  for (const char *mode : {"basic", "digest"}) {
    SCOPED_TRACE(mode);
    Peer peer("gst_rtsp_peer.py", "", mode);
    ASSERT_GT(peer.port(), 0);
    Client c;
    std::string url = Url(peer, "/h264");
    ASSERT_TRUE(c.Connect(url));
    ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), 401);
    ASSERT_EQ(rtsp_client_set_user_info(c.conn, "admin", "secret", 401), 0);
    ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), 200);
    EXPECT_NE(c.LastAnswer().body.find("m=video"), std::string::npos);
  }
}

TEST(RelaycastRtsp, ChoosesTheAnswerToEachChallenge) {
  struct Case {
    const char *scenario;
    int status;         // of the DESCRIBE sent with credentials
    const char *must;   // in the request log ("" for none)
    const char *never;  // never in the request log
  } cases[] = {
      {"basic", 200, "Authorization: Basic YWRtaW46c2VjcmV0", "Digest"},
      {"digest", 200, "Authorization: Digest username=\"admin\"", "Basic"},
      {"digest_qop", 200, "opaque=\"op42\", qop=auth, nc=00000001", "Basic"},
      {"sha256", 200, "algorithm=SHA-256", "Basic"},
      {"md5sess", 200, "algorithm=MD5-sess", "Basic"},
      {"basic_then_digest", 200, "Authorization: Digest", "Authorization: Basic"},
      // A stale nonce is answered again with the new one, not taken as a refusal.
      {"stale", 200, "nonce=\"4567cdef\"", "Basic"},
      // A Digest challenge without nonce cannot be answered safely, and a
      // 401 without any challenge asks for nothing: the password stays home.
      {"digest_nononce", 401, "", "Authorization"},
      {"no_challenge", 401, "", "Authorization"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.scenario);
    Peer peer("rtsp_script_peer.py", k.scenario, "{log}");
    ASSERT_GT(peer.port(), 0);
    Client c;
    std::string url = Url(peer, "/live");
    ASSERT_TRUE(c.Connect(url));
    // Credentials given before any challenge are not sent.
    ASSERT_EQ(rtsp_client_set_user_info(c.conn, "admin", "secret", 401), 0);
    ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), 401);
    ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), std::string(k.scenario) == "stale" ? 401 : k.status);
    if (std::string(k.scenario) == "stale") {
      ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), k.status);
    }
    std::string log = peer.log();
    std::string first = log.substr(0, log.find("----"));
    EXPECT_EQ(first.find("Authorization"), std::string::npos);
    if (*k.must) {
      EXPECT_NE(log.find(k.must), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(k.never), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(c.errorReason.load(), 0);
  }
}

TEST(RelaycastRtsp, RefusedCredentialsEndTheConnectionInsteadOfLooping) {
  Peer peer("rtsp_script_peer.py", "digest", "{log}");
  Client c;
  std::string url = Url(peer, "/live");
  ASSERT_TRUE(c.Connect(url));
  ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), 401);
  ASSERT_EQ(rtsp_client_set_user_info(c.conn, "admin", "wrong", 401), 0);
  EXPECT_EQ(c.Request(RTSP_METHOD_DESCRIBE, url), 401);
  ASSERT_TRUE(c.WaitError());
  EXPECT_EQ(c.errorReason.load(), RTSP_ERR_AUTH);
  EXPECT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_DESCRIBE, url.c_str(), nullptr, nullptr, 0), -1);
}

TEST(RelaycastRtsp, DeliversRefusalsAndServerQuirks) {
  {
    SCOPED_TRACE("refusals");
    Peer setup("rtsp_script_peer.py", "refuse_setup", "{log}");
    Client c;
    std::string url = Url(setup, "/live");
    ASSERT_TRUE(c.Connect(url));
    rtsp_request_header h;
    rtsp_request_header_init(&h, c.conn);
    h.lower_transport = RTSP_LOWER_TRANSPORT_TCP;
    h.interleaved[0] = 0;
    h.interleaved[1] = 1;
    EXPECT_EQ(c.Request(RTSP_METHOD_SETUP, url + "/track1", &h), 461);
    EXPECT_EQ(c.LastAnswer().method, RTSP_METHOD_SETUP);
    EXPECT_EQ(c.LastAnswer().reason, "Unsupported Transport");
    EXPECT_EQ(c.statusSeen.load(), 1);

    Peer play("rtsp_script_peer.py", "refuse_play", "{log}");
    Client p;
    ASSERT_TRUE(p.Connect(Url(play, "/live")));
    EXPECT_EQ(p.Request(RTSP_METHOD_PLAY, Url(play, "/live")), 454);
    EXPECT_EQ(p.errorReason.load(), 0);
  }
  {
    SCOPED_TRACE("lower-case headers, UDP transport, session carried on");
    Peer peer("rtsp_script_peer.py", "lower_headers", "{log}");
    Client c;
    std::string url = Url(peer, "/live");
    ASSERT_TRUE(c.Connect(url));
    rtsp_request_header h;
    rtsp_request_header_init(&h, c.conn);
    h.lower_transport = RTSP_LOWER_TRANSPORT_UDP;
    h.client_port[0] = 30000;
    h.client_port[1] = 30001;
    ASSERT_EQ(c.Request(RTSP_METHOD_SETUP, url + "/track2", &h), 200);
    rctest::Answer a = c.LastAnswer();
    EXPECT_EQ(a.session, "S1234");
    EXPECT_EQ(a.sessionTimeout, 30);
    EXPECT_EQ(rtsp_get_session_timeout(c.conn), 30);
    ASSERT_TRUE(a.hasTransport);
    EXPECT_EQ(a.transport.lower_transport, RTSP_LOWER_TRANSPORT_UDP);
    EXPECT_EQ(a.transport.client_port[0], 30000);
    EXPECT_EQ(a.transport.server_port[0], 6970);
    EXPECT_EQ(a.transport.server_port[1], 6971);
    EXPECT_EQ(a.transport.has_ssrc, 1);
    EXPECT_EQ(a.transport.ssrc, 0x1A2B3C4Du);
    ASSERT_EQ(c.Request(RTSP_METHOD_PLAY, url), 200);
    std::string log = peer.log();
    EXPECT_NE(log.find("Transport: RTP/AVP;unicast;client_port=30000-30001"), std::string::npos);
    EXPECT_NE(log.find("PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: relaycast-test\r\nSession: S1234"),
              std::string::npos)
        << log;
  }
  {
    SCOPED_TRACE("interleaved channels changed by the server");
    Peer peer("rtsp_script_peer.py", "plain", "{log}");
    Client c;
    std::string url = Url(peer, "/live");
    ASSERT_TRUE(c.Connect(url));
    rtsp_request_header h;
    rtsp_request_header_init(&h, c.conn);
    h.lower_transport = RTSP_LOWER_TRANSPORT_TCP;
    h.interleaved[0] = 2;
    h.interleaved[1] = 3;
    ASSERT_EQ(c.Request(RTSP_METHOD_SETUP, url + "/track2", &h), 200);
    EXPECT_EQ(c.LastAnswer().transport.interleaved[0], 4);
    EXPECT_EQ(c.LastAnswer().transport.interleaved[1], 5);
  }
  struct Quirk {
    const char *scenario;
    int method;
    const char *reason;
  } quirks[] = {
      {"odd_cseq", RTSP_METHOD_OPTIONS, "OK"},   // CSeq not ours: the oldest request
      {"split_line", RTSP_METHOD_OPTIONS, "OK"}, // status line in two pieces
      {"no_reason", RTSP_METHOD_DESCRIBE, ""},
  };
  for (const Quirk &q : quirks) {
    SCOPED_TRACE(q.scenario);
    Peer peer("rtsp_script_peer.py", q.scenario, "{log}");
    Client c;
    ASSERT_TRUE(c.Connect(Url(peer, "/live")));
    ASSERT_EQ(c.Request(q.method, Url(peer, "/live")), 200);
    EXPECT_EQ(c.LastAnswer().method, q.method);
    EXPECT_EQ(c.LastAnswer().reason, q.reason);
  }
}

TEST(RelaycastRtsp, MalformedAnswersCloseTheConnection) {
  struct Case {
    const char *scenario;
    size_t readHigh;
    int reason;
  } cases[] = {
      {"bad_status", 0, RTSP_ERR_PROTOCOL},     {"bad_code", 0, RTSP_ERR_PROTOCOL},
      {"bad_length", 0, RTSP_ERR_PROTOCOL},     {"no_colon", 0, RTSP_ERR_PROTOCOL},
      {"endless_head", 0, RTSP_ERR_PROTOCOL},   {"huge_length", 0, RTSP_ERR_WATERMARK},
      {"big_interleaved", 4096, RTSP_ERR_WATERMARK}, {"big_sdp", 4096, RTSP_ERR_WATERMARK},
      {"close_early", 0, RTSP_ERR_CLOSED},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.scenario);
    Peer peer("rtsp_script_peer.py", k.scenario, "{log}");
    Client c(k.readHigh);
    std::string url = Url(peer, "/live");
    ASSERT_TRUE(c.Connect(url));
    int method = std::string(k.scenario) == "big_sdp" ? RTSP_METHOD_DESCRIBE : RTSP_METHOD_OPTIONS;
    EXPECT_EQ(c.Request(method, url), -1);
    ASSERT_TRUE(c.WaitError());
    EXPECT_EQ(c.errorReason.load(), k.reason);
    EXPECT_EQ(c.Answers(), 0u);
    EXPECT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_OPTIONS, url.c_str(), nullptr, nullptr, 0), -1);
  }
}

TEST(RelaycastRtsp, KeepsGoingPastFramesRequestsAndOddHeadersOfTheServer) {
  {
    SCOPED_TRACE("interleaved frame before the answer");
    Peer peer("rtsp_script_peer.py", "interleaved_first", "{log}");
    Client c;
    ASSERT_TRUE(c.Connect(Url(peer, "/live")));
    ASSERT_EQ(c.Request(RTSP_METHOD_OPTIONS, Url(peer, "/live")), 200);
    EXPECT_EQ(c.LastAnswer().publicMask, Bit(RTSP_METHOD_OPTIONS) | Bit(RTSP_METHOD_PLAY));
    std::vector<rctest::Frame> f = c.Frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].channel, 3);
    EXPECT_EQ(f[0].data, "abcde");
  }
  {
    SCOPED_TRACE("request of the server answered 501");
    Peer peer("rtsp_script_peer.py", "server_request", "{log}");
    Client c;
    ASSERT_TRUE(c.Connect(Url(peer, "/live")));
    ASSERT_EQ(c.Request(RTSP_METHOD_OPTIONS, Url(peer, "/live")), 200);
    ASSERT_TRUE(qxtest::WaitFor([&] { return peer.log().find("RTSP/1.0 501") != std::string::npos; }));
    EXPECT_NE(peer.log().find("CSeq: 77"), std::string::npos);
  }
  {
    SCOPED_TRACE("empty Session and out-of-range ports are left out");
    Peer peer("rtsp_script_peer.py", "bad_session", "{log}");
    Client c;
    ASSERT_TRUE(c.Connect(Url(peer, "/live")));
    ASSERT_EQ(c.Request(RTSP_METHOD_OPTIONS, Url(peer, "/live")), 200);
    EXPECT_TRUE(c.LastAnswer().session.empty());
    EXPECT_FALSE(c.LastAnswer().hasTransport);
    EXPECT_EQ(c.errorReason.load(), 0);
  }
  {
    SCOPED_TRACE("a description larger than one read");
    Peer peer("rtsp_script_peer.py", "big_sdp", "{log}");
    Client c;
    ASSERT_TRUE(c.Connect(Url(peer, "/live")));
    ASSERT_EQ(c.Request(RTSP_METHOD_DESCRIBE, Url(peer, "/live")), 200);
    EXPECT_GT(c.LastAnswer().body.size(), 10000u);
    EXPECT_NE(c.LastAnswer().body.find("a=control:track2"), std::string::npos);
  }
}

TEST(RelaycastRtsp, RefusesRequestsThatCannotGoOnTheWire) {
  Peer peer("rtsp_script_peer.py", "plain", "{log}");
  Client c(0, 64);
  std::string url = Url(peer, "/live");
  ASSERT_TRUE(c.Connect(url));
  ASSERT_TRUE(c.WaitConnected());
  rtsp_request_header h;
  rtsp_request_header_init(&h, c.conn);
  h.user_agent = "x\r\nInjected: 1";
  EXPECT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_OPTIONS, url.c_str(), &h, nullptr, 0), -1);
  EXPECT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_OPTIONS, (url + "\r\nX: 1").c_str(), nullptr, nullptr, 0),
            -1);
  EXPECT_EQ(rtsp_client_send_request(c.conn, 0, url.c_str(), nullptr, nullptr, 0), -1);
  EXPECT_EQ(rtsp_client_send_request(c.conn, 12, url.c_str(), nullptr, nullptr, 0), -1);
  rtsp_request_header_init(&h, c.conn);
  h.lower_transport = RTSP_LOWER_TRANSPORT_TCP;  // channels missing
  EXPECT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_SETUP, url.c_str(), &h, nullptr, 0), -1);
  c.refuseAll = true;
  EXPECT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_PLAY, url.c_str(), nullptr, nullptr, 0), -1);
  c.refuseAll = false;
  // Above the write watermark nothing is queued, not even a part.
  char big[100] = {0};
  iovec iov[2] = {{big, 40}, {big, 60}};
  EXPECT_EQ(rtsp_writev(c.conn, iov, 2), -1);
  Client ok;  // default watermarks
  ASSERT_TRUE(ok.Connect(url));
  // The password of a URL never reaches the request line.
  std::string withUser = "rtsp://admin:secret@127.0.0.2:" + std::to_string(peer.port()) + "/live";
  ASSERT_EQ(ok.Request(RTSP_METHOD_OPTIONS, withUser), 200);
  std::string log = peer.log();
  EXPECT_EQ(log.find("Injected"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("PLAY"), std::string::npos);
  EXPECT_NE(log.find("OPTIONS " + url + " RTSP/1.0"), std::string::npos) << log;
}

TEST(RelaycastRtsp, ConnectFailsCleanly) {
  rctest::StartLoop();
  rtsp_client_connect_cfg *cfg = rtsp_client_connect_cfg_new();
  ASSERT_NE(cfg, nullptr);
  for (const char *bad : {"http://127.0.0.2/", "rtsp://", "rtsp://127.0.0.2:99999/", "rtsp://127.0.0.2:0/",
                          "rtsp://[::1/x", "rtsp://127.0.0.2:55x/"})
    EXPECT_EQ(rtsp_client_connect_cfg_set_url(cfg, bad), -1) << bad;
  EXPECT_EQ(rtsp_client_connect(cfg), nullptr) << "no URL set";
  rtsp_client_connect_cfg_free(cfg);

  // A port nobody listens on: bound once, then closed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  Client c;
  ASSERT_TRUE(c.Connect("rtsp://127.0.0.2:" + std::to_string(ntohs(a.sin_port)) + "/x"));
  ASSERT_TRUE(c.WaitError());
  EXPECT_EQ(c.errorReason.load(), RTSP_ERR_CONNECT);
}

TEST(RelaycastRtsp, FreeWhileRequestsArePending) {
  {
    SCOPED_TRACE("from another thread, the server silent, a timer armed");
    Peer peer("rtsp_script_peer.py", "silent", "{log}");
    Client c;
    std::string url = Url(peer, "/live");
    ASSERT_TRUE(c.Connect(url));
    ASSERT_TRUE(c.WaitConnected());
    ASSERT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_OPTIONS, url.c_str(), nullptr, nullptr, 0), 0);
    static std::atomic<int> fired{0};
    ASSERT_EQ(rtsp_add_timer2(c.conn, 100, [](void *) { ++fired; }, nullptr), 0);
    c.Free();
    usleep(400 * 1000);
    rctest::DrainLoop();
    EXPECT_EQ(fired.load(), 0);
    EXPECT_EQ(c.callbacksAfterFree.load(), 0);
  }
  {
    SCOPED_TRACE("inside the answer of the first of two requests");
    Peer peer("rtsp_script_peer.py", "plain", "{log}");
    Client c;
    std::string url = Url(peer, "/live");
    ASSERT_TRUE(c.Connect(url));
    // The connection is freed on the loop thread: both requests must be out
    // before the first answer may free it.
    c.freeGate = false;
    c.freeInResponse = true;
    ASSERT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_OPTIONS, url.c_str(), nullptr, nullptr, 0), 0);
    ASSERT_EQ(rtsp_client_send_request(c.conn, RTSP_METHOD_DESCRIBE, url.c_str(), nullptr, nullptr, 0), 0);
    c.freeGate = true;
    ASSERT_TRUE(qxtest::WaitFor([&] { return c.Answers() == 1; }, milliseconds(30000)));
    // The second request left before the free: its answer must find nobody.
    qxtest::WaitFor([&] { return peer.log().find("DESCRIBE") != std::string::npos; }, milliseconds(2000));
    usleep(300 * 1000);
    rctest::DrainLoop();
    EXPECT_EQ(c.Answers(), 1u);
    EXPECT_EQ(c.callbacksAfterFree.load(), 0);
    c.conn = nullptr;
  }
}

namespace {

struct TimerProbe {
  std::atomic<int> runs{0};
  std::atomic<bool> onLoop{true};
  pthread_t caller;
  rtsp_connection *conn = nullptr;
  int rearm = 0;
  bool freeConn = false;
};

void TimerFn(void *arg) {
  TimerProbe *p = static_cast<TimerProbe *>(arg);
  if (pthread_equal(pthread_self(), p->caller)) p->onLoop = false;
  ++p->runs;
  if (p->rearm > 0) {
    --p->rearm;
    rtsp_add_timer2(p->conn, 20, TimerFn, p);
  }
  if (p->freeConn) rtsp_connection_free(p->conn);
}

}  // namespace

TEST(RelaycastRtsp, ConnectionTimersFireOnceOnTheLoop) {
  Peer peer("rtsp_script_peer.py", "silent", "{log}");
  Client c;
  ASSERT_TRUE(c.Connect(Url(peer, "/live")));
  TimerProbe once, chain;
  once.caller = chain.caller = pthread_self();
  once.conn = chain.conn = c.conn;
  chain.rearm = 2;  // re-armed from inside, as a ticking timer is
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(rtsp_add_timer2(c.conn, 100, TimerFn, &once), 0);
  ASSERT_EQ(rtsp_add_timer2(c.conn, 10, TimerFn, &chain), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return once.runs == 1 && chain.runs == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
  usleep(200 * 1000);
  EXPECT_EQ(once.runs.load(), 1);
  EXPECT_EQ(chain.runs.load(), 3);
  EXPECT_TRUE(once.onLoop && chain.onLoop);
  EXPECT_EQ(rtsp_add_timer2(c.conn, -1, TimerFn, &once), -1);
  EXPECT_EQ(rtsp_add_timer2(c.conn, 10, nullptr, &once), -1);

  // A timer may free its own connection.
  TimerProbe last;
  last.caller = pthread_self();
  last.conn = c.conn;
  last.freeConn = true;
  c.freed = true;
  ASSERT_EQ(rtsp_add_timer2(c.conn, 10, TimerFn, &last), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return last.runs == 1; }));
  rctest::DrainLoop();
  c.conn = nullptr;
  EXPECT_EQ(c.callbacksAfterFree.load(), 0);
}

TEST(RelaycastRtsp, MethodAndReasonTexts) {
  struct {
    int method;
    const char *text;
  } methods[] = {{RTSP_METHOD_OPTIONS, "OPTIONS"},     {RTSP_METHOD_DESCRIBE, "DESCRIBE"},
                 {RTSP_METHOD_SETUP, "SETUP"},         {RTSP_METHOD_PLAY, "PLAY"},
                 {RTSP_METHOD_PAUSE, "PAUSE"},         {RTSP_METHOD_TEARDOWN, "TEARDOWN"},
                 {RTSP_METHOD_GET_PARAMETER, "GET_PARAMETER"}, {RTSP_METHOD_SET_PARAMETER, "SET_PARAMETER"},
                 {0, "UNKNOWN"},                       {99, "UNKNOWN"}};
  for (const auto &m : methods) EXPECT_STREQ(rtsp_get_method_string(m.method), m.text);
  EXPECT_STREQ(rtsp_get_reason_text(401), "Unauthorized");
  EXPECT_STREQ(rtsp_get_reason_text(461), "Unsupported transport");
  EXPECT_STREQ(rtsp_get_reason_text(999), "Unknown");
}

namespace {

struct PipeWrite {
  int fd = -1;
  std::atomic<int> result{0};
  std::atomic<int> error{0};
  std::atomic<bool> done{false};
};

void WriteOnLoop(void *arg) {
  PipeWrite *w = static_cast<PipeWrite *>(arg);
  // A plain write, as libevent makes it: no MSG_NOSIGNAL.
  ssize_t n = write(w->fd, "x", 1);
  w->error = n < 0 ? errno : 0;
  w->result = static_cast<int>(n);
  w->done = true;
}

}  // namespace

// A write on the loop thread to a peer that has closed gets EPIPE; the
// process lives whatever the host does with SIGPIPE (here its default,
// which ends the process).
TEST(RelaycastRtsp, LoopWritesToAClosedPeerDoNotRaiseSigpipe) {
  rctest::StartLoop();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  PipeWrite w;
  w.fd = sv[0];
  ASSERT_EQ(rtsp_loop_add_timer(0, WriteOnLoop, &w), 0);
  EXPECT_TRUE(qxtest::WaitFor([&] { return w.done.load(); }));
  rctest::DrainLoop();
  sigaction(SIGPIPE, &old, nullptr);
  close(sv[0]);
  EXPECT_EQ(w.result.load(), -1);
  EXPECT_EQ(w.error.load(), EPIPE);
}
