// The RTSP client of a channel object against the scripted peer and
// GStreamer's RTSP server on 127.0.0.2.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "util/onvif_helpers.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "qx_test.h"
#include "plugin/rtsp_client.h"
#include "rtsp_peer.h"

using namespace onvif;

using rtsptest::Channel;
using rtsptest::Peer;

namespace {

struct Report {
  int kind, id;
  long value;
};
std::mutex g_reportLock;
std::vector<Report> g_reports;

int RecordEvent(TIpChan **, int, int kind, int id, void *msg) {
  std::lock_guard<std::mutex> l(g_reportLock);
  g_reports.push_back({kind, id, reinterpret_cast<long>(msg)});
  return 0;
}

std::string Url(const Peer &p, const char *path = "/cam") {
  return "rtsp://127.0.0.2:" + std::to_string(p.port()) + path;
}

// Requests the peer received, in order.
std::vector<std::string> Requests(const Peer &p) {
  std::vector<std::string> out;
  std::string log = p.log();
  size_t at = 0, sep;
  while ((sep = log.find("----\n", at)) != std::string::npos) {
    out.push_back(log.substr(at, sep - at));
    at = sep + 5;
  }
  return out;
}

}  // namespace

// Each scenario: how far the session gets and what the requests carry.
TEST(RtspClient, ScriptedPeer) {
  OnvifSetEventCb(RecordEvent);
  struct Case {
    const char *scenario;
    int lastStep;         // 5 = played
    const char *mustHave; // in the requests, or ""
    const char *mustNot;  // never in the requests, or ""
  } cases[] = {
      {"digest", 5, "Authorization: Digest username=\"admin\"", "Basic "},
      {"digest_qop", 5, "qop=auth, nc=00000001", "Basic "},
      {"sha256", 5, "algorithm=\"SHA-256\"", "Basic "},
      {"md5sess", 5, "algorithm=MD5-sess", "Basic "},
      {"basic_then_digest", 5, "Authorization: Digest", "Basic "},
      {"basic", 5, "Authorization: Basic YWRtaW46c2VjcmV0", "Digest "},
      {"digest_nononce", 0, "", "Authorization"},
      {"no_challenge", 1, "", "Authorization"},
      {"refuse_setup", 2, "", ""},
      {"refuse_play", 4, "PLAY ", ""},
      {"big_sdp", 5, "SETUP rtsp://", ""},
      {"split_line", 5, "", ""},
      {"no_reason", 5, "", ""},
      {"lower_headers", 5, "Session: S1234\r\n", ""},
      {"no_media", 1, "DESCRIBE ", "PLAY "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    Peer peer("rtsp_script_peer.py", c.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    Channel ch(0, "admin", "secret");
    ASSERT_EQ(ch.Open(Url(peer)), 0);
    int step = -1;
    int rc = ch.Play(&step);
    EXPECT_EQ(step, c.lastStep);
    EXPECT_EQ(rc == 0, c.lastStep == 5);
    ch.Close();
    std::string all;
    for (const std::string &r : Requests(peer)) all += r;
    if (*c.mustHave) {
      EXPECT_NE(all.find(c.mustHave), std::string::npos) << all;
    }
    if (*c.mustNot) {
      EXPECT_EQ(all.find(c.mustNot), std::string::npos) << all;
    }
    EXPECT_EQ(all.find("secret"), std::string::npos);
  }
}

TEST(RtspClient, SessionDetails) {
  OnvifSetEventCb(RecordEvent);
  Peer peer("rtsp_script_peer.py", "odd_cseq", "{log}");
  ASSERT_TRUE(peer.ok());
  Channel ch(0, "admin", "secret");
  ASSERT_EQ(ch.Open(Url(peer, "/cam?token=1")), 0);
  ASSERT_EQ(ch.Play(), 0);
  TRtspClient *c = &ch.chan->m_tRtspClient;
  // two tracks: video interleaved 0-1, audio renumbered by the answer to 4-5
  EXPECT_EQ(ch.chan->m_iTrackMask, 6);
  EXPECT_EQ(c->m_iARtpChan, 4);
  EXPECT_EQ(c->m_iARtcpChan, 5);
  EXPECT_EQ(c->m_uiVSsrc, 0x1A2B3C4Du);
  EXPECT_EQ(c->i_session_timeout, 30);
  EXPECT_EQ(ch.chan->m_tVideoParam.m_iVencType, 21);
  EXPECT_EQ(ch.chan->m_iH264Pt, 96);
  EXPECT_EQ(ch.chan->m_tVideoParam.m_iAEnc, 1);
  EXPECT_EQ(ch.chan->m_tVideoParam.m_iAudioSample, 8000);
  EXPECT_EQ(c->m_iVRtspStep, 90000);
  ASSERT_EQ(RtspSendParameter(ch.chan), 0);
  ch.Close();
  ASSERT_TRUE(qxtest::WaitFor([&] { return Requests(peer).size() >= 8; }));
  std::vector<std::string> req = Requests(peer);
  // OPTIONS went with CSeq 1, the peer answered 7: DESCRIBE carries 8
  EXPECT_NE(req[0].find("CSeq: 1\r\n"), std::string::npos);
  EXPECT_NE(req[1].find("CSeq: 8\r\n"), std::string::npos);
  // SETUP URLs: Content-Base + control
  EXPECT_EQ(req[2].rfind("SETUP rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/cam?token=1/track1 ", 0), 0u)
      << req[2];
  EXPECT_NE(req[3].find("Session: S1234\r\n"), std::string::npos);
  EXPECT_NE(req[4].find("Range: npt=0.000-"), std::string::npos);
  // keep-alive: both parameter methods, then TEARDOWN
  EXPECT_EQ(req[5].rfind("GET_PARAMETER ", 0), 0u);
  EXPECT_EQ(req[6].rfind("SET_PARAMETER ", 0), 0u);
  EXPECT_EQ(req.back().rfind("TEARDOWN ", 0), 0u);
  std::lock_guard<std::mutex> l(g_reportLock);
  bool listed = false, aenc = false;
  for (const Report &r : g_reports) {
    listed = listed || (r.kind == 1 && r.id == 17);
    aenc = aenc || (r.kind == 1 && r.id == 9 && r.value == 1);
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(aenc);
}

TEST(RtspClient, KeepAliveWithoutParameterMethods) {
  Peer peer("rtsp_script_peer.py", "no_params", "{log}");
  ASSERT_TRUE(peer.ok());
  Channel ch(1, "admin", "secret");
  ASSERT_EQ(ch.Open(Url(peer)), 0);
  ASSERT_EQ(ch.Play(), 0);
  // UDP: an even RTP port and the next one for RTCP
  EXPECT_EQ(ch.chan->m_tVRtpConnect.m_iLPort % 2, 0);
  EXPECT_EQ(ch.chan->m_tVRtcpConnect.m_iLPort, ch.chan->m_tVRtpConnect.m_iLPort + 1);
  ASSERT_EQ(RtspSendParameter(ch.chan), 0);
  ch.Close();
  ASSERT_TRUE(qxtest::WaitFor([&] { return Requests(peer).size() >= 7; }));
  std::vector<std::string> req = Requests(peer);
  EXPECT_NE(req[2].find("client_port=" + std::to_string(ch.chan->m_tVRtpConnect.m_iLPort)), std::string::npos);
  EXPECT_EQ(req[5].rfind("OPTIONS ", 0), 0u) << req[5];
}

TEST(RtspClient, LoggedUriHasNoPassword) {
  qxtest::WriteFile(qxtest::WorkDir() + "/ravlononvif_dbg", "1");
  qxtest::MakeDirs(qxtest::RootPath("/mnt/rtmsg"));
  DebugSwitchPoll();
  Peer peer("rtsp_script_peer.py", "digest", "{log}");
  ASSERT_TRUE(peer.ok());
  Channel ch(0, "admin", "secret");
  std::string url = "rtsp://viewer:hunter2@127.0.0.2:" + std::to_string(peer.port()) + "/cam";
  ASSERT_EQ(ch.Open(url), 0);
  ch.Play();
  ch.Close();
  std::string log = qxtest::ReadFile(qxtest::RootPath("/mnt/rtmsg/onvif_client.log"));
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

// The real server: both codecs, TCP-interleaved and UDP, Basic and Digest.
TEST(RtspClient, GstreamerServer) {
  std::string why;
  if (!rtsptest::GstAvailable(&why)) GTEST_SKIP() << why;
  struct Case {
    const char *auth;
    const char *path;
    int transport;
    const char *password;
    bool plays;
  } cases[] = {
      {"digest", "/h264", 0, "secret", true},
      {"digest", "/h265", 1, "secret", true},
      {"basic", "/h264", 1, "secret", true},
      {"basic", "/h265", 0, "secret", true},
      {"digest", "/h264", 0, "wrong", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.auth) + c.path + " transport " + std::to_string(c.transport));
    Peer peer("gst_rtsp_peer.py", "", c.auth);
    ASSERT_TRUE(peer.ok());
    Channel ch(c.transport, "admin", c.password);
    ASSERT_EQ(ch.Open(Url(peer, c.path)), 0);
    int step = -1;
    EXPECT_EQ(ch.Play(&step) == 0, c.plays) << "stopped at step " << step;
    if (!c.plays) continue;
    EXPECT_EQ(ch.chan->m_tVideoParam.m_iVencType, strcmp(c.path, "/h265") == 0 ? 23 : 21);
    // media arrive: RTP version 2 in interleaved frames or datagrams
    bool media = qxtest::WaitFor(
        [&] {
          if (c.transport == 0) {
            OnvifConnect *t = &ch.chan->m_tRtspConnect;
            GuardHold h(&t->m_tLock);
            unsigned char head[5];
            return cbuf_find(t->m_ptRing, '$') && cbuf_peek(t->m_ptRing, head, 5) == 5 && (head[4] >> 6) == 2;
          }
          OnvifConnect *u = &ch.chan->m_tVRtpConnect;
          data_entry *e = data_get_tail(u->m_ptRecvFifo);
          bool ok = e && e->length > 12 && (e->bytes[0] >> 6) == 2;
          if (e) data_entry_free(e);
          return ok;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(media);
    EXPECT_EQ(RtspSendParameter(ch.chan), 0);
    ch.Close();
  }
}

// A UDP track whose RTP and RTCP sockets cannot be opened (descriptors run
// out) is not set up: no SETUP with a port nobody reads goes out, and with
// no track set up the connect fails with its own reason.
TEST(RtspClient, UdpTracksWithoutSocketsAreNotSetUp) {
  Peer peer("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(peer.ok());
  Channel ch(1, "admin", "secret");
  ASSERT_EQ(ch.Open(Url(peer)), 0);
  ASSERT_EQ(RtspSendOptions(ch.chan), 0);
  ASSERT_EQ(RtspSendDescribe(ch.chan), 0);
  // Every descriptor below a lowered limit taken: no socket can open.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int top = dup(0);
  ASSERT_GE(top, 0);
  close(top);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(top + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
  int rc = RtspSendSetup(ch.chan);
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(ch.chan->m_iRefusedStatus, ONVIF_STATUS_NO_SOCKETS);
  EXPECT_EQ(ch.chan->m_iTrackMask, 0);
  for (const std::string &r : Requests(peer)) EXPECT_NE(r.compare(0, 6, "SETUP "), 0) << r;
  // With descriptors back, the same session sets its tracks up.
  EXPECT_EQ(RtspSendSetup(ch.chan), 0);
  EXPECT_EQ(ch.chan->m_iTrackMask, 6);
  ch.Close();
}

namespace {

// The SETUP requests the peer received, in order, and whether PLAY came
// after the last of them.
std::vector<std::string> Setups(const Peer &p, bool *playAfter) {
  std::vector<std::string> setups;
  *playAfter = false;
  for (const std::string &r : Requests(p)) {
    if (r.compare(0, 6, "SETUP ") == 0) {
      setups.push_back(r);
      *playAfter = false;
    } else if (r.compare(0, 5, "PLAY ") == 0 && !setups.empty()) {
      *playAfter = true;
    }
  }
  return setups;
}

// The URL of a request: its first line between the method and " RTSP/1.0".
std::string RequestUrl(const std::string &request) {
  size_t sp = request.find(' ');
  size_t end = request.find(" RTSP/1.0");
  if (sp == std::string::npos || end == std::string::npos || end < sp) return "?";
  return request.substr(sp + 1, end - sp - 1);
}

}  // namespace

// RFC 2326 C.1.1: a stream without "a=control" is set up at the aggregate
// URL, the Content-Base of the DESCRIBE answer or else the request URL;
// never at an empty URL, which a camera refuses. The stream then plays:
// PLAY follows the SETUPs and the video arrives on its interleaved channel.
TEST(RtspClient, StreamWithoutControlIsSetUpAtTheAggregateUrl) {
  OnvifSetEventCb(RecordEvent);
  struct Case {
    const char *scenario;
    const char *path;
    // SETUP URLs after the request URL ("/" is the Content-Base the peer
    // sends, the request URL and "/"); "" is the request URL itself
    std::vector<std::string> setups;
    int trackMask;
  } cases[] = {
      {"no_control", "/cam?token=1", {"/"}, 2},
      {"no_control_no_base", "/cam?token=1", {""}, 2},
      {"video_no_control", "/cam", {"/", "/track2"}, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    Peer peer("rtsp_script_peer.py", c.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    Channel ch(0, "admin", "secret");
    std::string url = Url(peer, c.path);
    ASSERT_EQ(ch.Open(url), 0);
    int step = -1;
    EXPECT_EQ(ch.Play(&step), 0) << "stopped at step " << step;
    EXPECT_EQ(ch.chan->m_iTrackMask, c.trackMask);
    bool playAfter = false;
    std::vector<std::string> setups = Setups(peer, &playAfter);
    ASSERT_EQ(setups.size(), c.setups.size());
    for (size_t i = 0; i < setups.size(); ++i) EXPECT_EQ(RequestUrl(setups[i]), url + c.setups[i]) << setups[i];
    EXPECT_NE(setups[0].find("interleaved=0-1"), std::string::npos) << setups[0];
    EXPECT_TRUE(playAfter);
    // the video arrives: an interleaved frame on channel 0 holding RTP
    bool media = qxtest::WaitFor(
        [&] {
          OnvifConnect *t = &ch.chan->m_tRtspConnect;
          GuardHold h(&t->m_tLock);
          unsigned char head[5];
          return cbuf_peek(t->m_ptRing, head, 5) == 5 && head[0] == '$' && head[1] == 0 && (head[4] >> 6) == 2;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(media);
    ch.Close();
  }
}

// A description of 500 video streams and two audio streams costs two SETUPs:
// the first video stream on the video channels or ports, the first audio
// stream on the audio ones, in the order of the description; the codecs
// are theirs. The others are logged once, with their number.
TEST(RtspClient, OnlyTheFirstVideoAndAudioStreamAreSetUp) {
  OnvifSetEventCb(RecordEvent);
  qxtest::WriteFile(qxtest::WorkDir() + "/ravlononvif_dbg", "1");
  qxtest::MakeDirs(qxtest::RootPath("/mnt/rtmsg"));
  DebugSwitchPoll();
  const std::string logFile = qxtest::RootPath("/mnt/rtmsg/onvif_client.log");
  const char *note = "499 video and 1 audio skipped";
  int runs = 0;
  for (int transport : {0, 1}) {
    SCOPED_TRACE("transport " + std::to_string(transport));
    Peer peer("rtsp_script_peer.py", "many_video", "{log}");
    ASSERT_TRUE(peer.ok());
    Channel ch(transport, "admin", "secret");
    ASSERT_EQ(ch.Open(Url(peer)), 0);
    int step = -1;
    EXPECT_EQ(ch.Play(&step), 0) << "stopped at step " << step;
    ++runs;
    TVChan *chan = ch.chan;
    TRtspClient *c = &chan->m_tRtspClient;
    EXPECT_EQ(chan->m_iTrackMask, 6);
    bool playAfter = false;
    std::vector<std::string> setups = Setups(peer, &playAfter);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(RequestUrl(setups[0]), Url(peer, "/cam/track1"));
    EXPECT_EQ(RequestUrl(setups[1]), Url(peer, "/cam/audio1"));
    EXPECT_TRUE(playAfter);
    if (transport == 0) {
      EXPECT_NE(setups[0].find("interleaved=0-1\r\n"), std::string::npos) << setups[0];
      EXPECT_NE(setups[1].find("interleaved=2-3\r\n"), std::string::npos) << setups[1];
      EXPECT_EQ(c->m_iVRtpChan, 0);
      EXPECT_EQ(c->m_iVRtcpChan, 1);
      EXPECT_EQ(c->m_iARtpChan, 4);  // as the peer's answer renumbered them
      EXPECT_EQ(c->m_iARtcpChan, 5);
    } else {
      int v = chan->m_tVRtpConnect.m_iLPort, a = chan->m_tARtpConnect.m_iLPort;
      EXPECT_NE(setups[0].find("client_port=" + std::to_string(v) + "-" + std::to_string(v + 1)), std::string::npos)
          << setups[0];
      EXPECT_NE(setups[1].find("client_port=" + std::to_string(a) + "-" + std::to_string(a + 1)), std::string::npos)
          << setups[1];
      EXPECT_EQ(chan->m_tVRtcpConnect.m_iLPort, v + 1);
      EXPECT_EQ(chan->m_tARtcpConnect.m_iLPort, a + 1);
    }
    // the codecs of the streams set up, not of the last ones described
    EXPECT_EQ(chan->m_tVideoParam.m_iVencType, 21);
    EXPECT_EQ(chan->m_iH264Pt, 96);
    EXPECT_EQ(chan->m_iH265Pt, -1);
    EXPECT_EQ(chan->m_tVideoParam.m_iAEnc, 1);
    EXPECT_EQ(chan->m_iAudioPt, 8);
    EXPECT_EQ(c->m_iVRtspStep, 90000);
    ch.Close();
    std::string log = qxtest::ReadFile(logFile);
    int notes = 0;
    for (size_t at = 0; (at = log.find(note, at)) != std::string::npos; at += strlen(note)) ++notes;
    EXPECT_EQ(notes, runs) << "one note per description";
  }
}
