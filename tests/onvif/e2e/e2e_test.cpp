// The plug-in's main job end to end, each case in a network namespace of its
// own: RTSP URL and ONVIF channels against GStreamer's RTSP server (and the
// fake ONVIF camera), frames checked byte for byte against the server's own
// encoder output.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "e2e_support.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"

using namespace onvif;

extern "C" void qx_test_before_threads(void) { e2e::EnterNetns(nullptr); }

namespace {

using e2e::Audio;
using e2e::Video;
using std::chrono::milliseconds;

struct Event {
  int kind, id;
  intptr_t value;
};
std::mutex g_lock;
std::vector<Event> g_events;
e2e::Capture g_capture;

int OnEvent(TIpChan **, int count, int kind, int id, void *msg) {
  std::lock_guard<std::mutex> l(g_lock);
  if (count > 0) g_events.push_back({kind, id, reinterpret_cast<intptr_t>(msg)});
  return 0;
}
int OnData(TIpChan **, int count, void *package, int, int) {
  if (count > 0) g_capture.Add(package);
  return 0;
}
int OnSearch(const NvsModule *, const SearchRecord *) { return 0; }

int Count(int kind, int id) {
  std::lock_guard<std::mutex> l(g_lock);
  int n = 0;
  for (const Event &e : g_events) n += e.kind == kind && e.id == id;
  return n;
}

std::vector<Event> Events() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_events;
}

TIpChan *Ip(int n) {
  static int chans[8];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

// Group and base port of the server's multicast pool.
const char kGroup[] = "239.255.42.5";
const int kMultPort = 5010;

// A multicast channel takes the server's pool.
TNVSITEM Item(const std::string &ip, int port, int transport, const char *password) {
  TNVSITEM it = CameraItem(ip, port, transport, password);
  if (transport == 2) {
    StrlCpy(it.m_serMultIP, kGroup, sizeof(it.m_serMultIP));
    it.m_iMultPort = kMultPort;
  }
  return it;
}

// The namespaces are private: the camera takes a fixed port, so that its
// service addresses can be written into its answers up front.
const int kCameraPort = 8080;

std::string CameraCommand(const std::string &config) {
  return "/usr/bin/python3 " ONVIF_PEER_DIR "/fake_camera.py " + config;
}

bool CameraUp() {
  return qxtest::WaitFor([] { return qxtest::FileExists(qxtest::WorkDir() + "/camera.port"); },
                         milliseconds(15000));
}

// QX_E2E_TRACE=1 turns the plug-in's trace log on (root's
// /mnt/rtmsg/onvif_client.log; keep it with QX_KEEP_TMP=1).
void TraceOnRequest() {
  if (getenv("QX_E2E_TRACE") == nullptr) return;
  qxtest::MakeDirs(qxtest::RootPath("/mnt/rtmsg"));
  qxtest::WriteFile("ravlononvif_dbg", "");
  qxtest::WriteFile("ravlononvif_dbg1", "");
}

bool Prerequisites(std::string *why) { return e2e::EnterNetns(why) && e2e::ToolsAvailable(why); }

// GStreamer's RTSP server with its encoders' output teed into the work
// directory; in a namespace of its own behind a veth pair for multicast.
class Server {
 public:
  Server(const char *auth, bool ownNetns)
      : host_(ownNetns ? e2e::PeerNetns::PeerAddress() : "127.0.0.2") {
    const std::string work = qxtest::WorkDir();
    dir = work + "/tee";
    events = work + "/server.events";
    qxtest::MakeDirs(dir);
    std::string portFile = work + "/server.port";
    std::string cmd = "exec /usr/bin/python3 " ONVIF_PEERS_DIR "/gst_rtsp_peer.py --tee " + dir + " --events " +
                      events + " " + portFile + " " + auth + " " + host_;
    proc_.reset(new e2e::Process(ownNetns ? e2e::PeerNetns::Wrap(cmd) : cmd, work + "/server.out"));
    if (ownNetns && !e2e::PeerNetns::Link(proc_->pid(), &why)) return;
    if (qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, milliseconds(30000)))
      port_ = atoi(qxtest::ReadFile(portFile).c_str());
    else
      why = "the server did not start: " + qxtest::ReadFile(work + "/server.out");
  }
  bool ok() const { return port_ > 0; }
  const std::string &host() const { return host_; }
  std::string Url(const std::string &mount) const {
    return "rtsp://" + host_ + ":" + std::to_string(port_) + "/" + mount;
  }
  // Lines of the server's event log that start with `prefix`.
  int Lines(const std::string &prefix) const {
    int n = 0;
    std::string text = qxtest::ReadFile(events);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      n += text.compare(at, prefix.size(), prefix) == 0;
      at = end + 1;
    }
    return n;
  }
  void Signal(int sig) { proc_->Signal(sig); }
  pid_t pid() const { return proc_->pid(); }
  std::string dir, events, why;

 private:
  std::string host_;
  int port_ = 0;
  std::unique_ptr<e2e::Process> proc_;
};

struct Row {
  const char *name;
  const char *mount;
  int transport;  // 0 TCP-interleaved, 1 UDP, 2 multicast
  const char *auth;
  Video video;
  Audio audio;
  bool onvif;  // through the fake ONVIF camera, else an RTSP URL channel
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class Stream : public ::testing::TestWithParam<Row> {};

// Connects, collects about three seconds of frames, disconnects, then
// compares.
TEST_P(Stream, FramesMatchTheServersEncoders) {
  const Row &r = GetParam();
  std::string why;
  if (!Prerequisites(&why)) GTEST_SKIP() << why;
  // Multicast needs the server in a namespace of its own. The plug-in puts
  // the camera's host into the stream address the camera hands out, so the
  // camera runs where the server runs, on the same address.
  const bool own = r.transport == 2;
  const std::string host = own ? e2e::PeerNetns::PeerAddress() : "127.0.0.2";
  Server server(r.auth, own);
  ASSERT_TRUE(server.ok()) << server.why;
  TraceOnRequest();
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  std::unique_ptr<e2e::Process> camera;
  TNVSITEM item;
  if (r.onvif) {
    std::string cmd = CameraCommand(e2e::CameraConfig(host, kCameraPort, server.Url(r.mount)));
    if (own) cmd = e2e::PeerNetns::Enter(server.pid()) + " " + cmd;
    camera.reset(new e2e::Process("exec " + cmd, qxtest::WorkDir() + "/camera.out"));
    ASSERT_TRUE(CameraUp()) << qxtest::ReadFile(qxtest::WorkDir() + "/camera.out");
    item = Item(host, kCameraPort, r.transport, "secret");
  } else {
    item = Item(server.Url(r.mount), 0, r.transport, "secret");
  }
  void *h = m->module_Connect(&item, Ip(1));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Count(0, 0x300) > 0; }, milliseconds(30000)))
      << "not connected";
  bool enough = qxtest::WaitFor([] { return g_capture.Count() >= 75 && g_capture.KeyFrames() > 0; },
                                milliseconds(30000));
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  for (const std::string &f : g_capture.Faults()) ADD_FAILURE() << f;
  // the plug-in keeps no package once the stream is down
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_package_count() == 0; }, milliseconds(30000)));
  ASSERT_TRUE(enough) << g_capture.Count() << " frames delivered";

  // parameters first, then the connection
  std::vector<Event> ev = Events();
  size_t connected = 0, params = 0;
  while (connected < ev.size() && !(ev[connected].kind == 0 && ev[connected].id == 0x300)) ++connected;
  for (size_t i = 0; i < connected; ++i) params += ev[i].kind == 1;
  EXPECT_GT(params, 0u) << "no parameter report before 0x300";
  EXPECT_EQ(Count(0, 0x309), 0);

  std::vector<e2e::Frame> frames = g_capture.Frames();
  EXPECT_EQ(e2e::CheckFrames(frames, r.video, r.audio), "");
  std::string base = std::string(r.mount) + ".";
  EXPECT_EQ(e2e::CompareVideo(frames, r.video, e2e::Files(server.dir, base, ".video"), 50), "");
  if (r.audio != Audio::None) {
    EXPECT_EQ(e2e::CompareAudio(frames, r.audio, e2e::Files(server.dir, base, ".audio"),
                                r.audio == Audio::Aac ? 1000 : 8000),
              "");
  }
}

const Row kRows[] = {
    {"TcpH264PcmaDigest", "h264_pcma", 0, "digest", Video::H264, Audio::Pcma, false},
    {"UdpH265PcmuBasic", "h265_pcmu", 1, "basic", Video::H265, Audio::Pcmu, false},
    {"MulticastMjpegAac", "mjpeg_aac", 2, "none", Video::Mjpeg, Audio::Aac, false},
    {"TcpMjpegPcmuBasic", "mjpeg_pcmu", 0, "basic", Video::Mjpeg, Audio::Pcmu, false},
    {"UdpH264AacDigest", "h264_aac", 1, "digest", Video::H264, Audio::Aac, false},
    {"MulticastH265PcmaDigest", "h265_pcma", 2, "digest", Video::H265, Audio::Pcma, false},
    {"TcpH265Aac", "h265_aac", 0, "none", Video::H265, Audio::Aac, false},
    {"UdpMjpegPcma", "mjpeg_pcma", 1, "none", Video::Mjpeg, Audio::Pcma, false},
    {"MulticastH264PcmuBasic", "h264_pcmu", 2, "basic", Video::H264, Audio::Pcmu, false},
    {"OnvifTcpH264PcmaDigest", "h264_pcma", 0, "digest", Video::H264, Audio::Pcma, true},
    {"OnvifUdpH264AacBasic", "h264_aac", 1, "basic", Video::H264, Audio::Aac, true},
    {"OnvifMulticastH264PcmuDigest", "h264_pcmu", 2, "digest", Video::H264, Audio::Pcmu, true},
};

INSTANTIATE_TEST_SUITE_P(Loopback, Stream, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A refused password: the ONVIF logon reports 0x309 with value 1 to the
// bound channel and never opens a stream; an RTSP URL channel stays
// unconnected (the server refuses every request).
TEST(Credentials, WrongPasswordIsReported) {
  std::string why;
  if (!Prerequisites(&why)) GTEST_SKIP() << why;
  Server server("digest", false);
  ASSERT_TRUE(server.ok()) << server.why;
  TraceOnRequest();
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  e2e::Process camera("exec " + CameraCommand(e2e::CameraConfig("127.0.0.2", kCameraPort, server.Url("h264_pcma"))),
                      qxtest::WorkDir() + "/camera.out");
  ASSERT_TRUE(CameraUp());
  TNVSITEM onvif = Item("127.0.0.2", kCameraPort, 0, "wrong");
  void *h = m->module_Connect(&onvif, Ip(1));
  ASSERT_NE(h, nullptr);
  TNVSITEM url = Item(server.Url("h264_pcma"), 0, 0, "wrong");
  void *u = m->module_Connect(&url, Ip(2));
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Count(0, 0x309) > 0; }, milliseconds(20000)));
  for (const Event &e : Events()) {
    if (e.kind == 0 && e.id == 0x309) {
      EXPECT_EQ(e.value, 1);
    }
  }
  usleep(3000000);  // a few more state passes
  EXPECT_EQ(Count(0, 0x300), 0);
  EXPECT_EQ(g_capture.Count(), 0u);
  std::string log = qxtest::ReadFile(qxtest::WorkDir() + "/camera.log");
  EXPECT_EQ(log.find("GetStreamUri"), std::string::npos) << "a refused logon went on to the stream";
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  EXPECT_EQ(m->module_DisConnect(u, Ip(2)), 0);
}

// Over UDP the stream keeps itself alive (GET_PARAMETER/SET_PARAMETER, RTCP
// receiver reports); a server that falls silent is dropped after the
// time-out (0x301) and connected again once it answers.
TEST(Supervision, KeepAliveReportsAndReconnect) {
  std::string why;
  if (!Prerequisites(&why)) GTEST_SKIP() << why;
  Server server("none", false);
  ASSERT_TRUE(server.ok()) << server.why;
  TraceOnRequest();
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  TNVSITEM item = Item(server.Url("h264_pcma"), 0, 1, "secret");
  void *h = m->module_Connect(&item, Ip(1));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Count(0, 0x300) == 1 && g_capture.Count() > 25; }, milliseconds(30000)));
  // one keep-alive every fifth heartbeat pass (10 s), reports every pass
  // (the keep-alive's two requests reach the server's log one after the other)
  ASSERT_TRUE(qxtest::WaitFor([&] { return server.Lines("GET_PARAMETER") > 0 && server.Lines("SET_PARAMETER") > 0; },
                              milliseconds(20000)));
  EXPECT_GE(server.Lines("RR "), 2);
  EXPECT_EQ(Count(0, 0x301), 0);

  server.Signal(SIGSTOP);
  size_t before = g_capture.Count();
  ASSERT_TRUE(qxtest::WaitFor([] { return Count(0, 0x301) > 0; }, milliseconds(40000)));
  server.Signal(SIGCONT);
  ASSERT_TRUE(qxtest::WaitFor([&] { return Count(0, 0x300) == 2 && g_capture.Count() > before + 25; },
                              milliseconds(30000)))
      << Count(0, 0x300) << " connects, " << Count(0, 0x301) << " drops, " << Count(0, 0x309) << " failures, "
      << g_capture.Count() - before << " frames since the server stopped";
  for (const std::string &f : g_capture.Faults()) ADD_FAILURE() << f;
  // the second session starts afresh: numbering from 1, a key frame first
  std::vector<e2e::Frame> frames = g_capture.Frames();
  size_t restart = before;
  while (restart < frames.size() && frames[restart].number != 1) ++restart;
  ASSERT_LT(restart, frames.size()) << "no frame numbered 1 after the reconnect";
  EXPECT_EQ(frames[restart].type, 0);
  std::vector<e2e::Frame> second(frames.begin() + restart, frames.end());
  EXPECT_EQ(e2e::CheckFrames(second, Video::H264, Audio::Pcma), "");
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
}

}  // namespace

namespace {

// DVI4 audio (no GStreamer payloader) with H.264 from a scripted server,
// behind SHA-256 Digest: audio blocks hold exactly the payload bytes sent.
class Dvi4 : public ::testing::TestWithParam<int> {};

TEST_P(Dvi4, BlocksCarryThePayloadBytes) {
  const int transport = GetParam();
  std::string why;
  if (!Prerequisites(&why)) GTEST_SKIP() << why;
  const std::string work = qxtest::WorkDir();
  const std::string video = work + "/source.h264", audio = work + "/sent.dvi4", portFile = work + "/server.port";
  int status = 0;
  qxtest::Run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 -c:v libx264"
              " -g 10 -bf 0 -pix_fmt yuv420p -f h264 " + video,
              &status);
  ASSERT_EQ(status, 0) << "ffmpeg could not make the source video";
  e2e::Process server("exec /usr/bin/python3 " ONVIF_PEERS_DIR "/rtsp_media_peer.py " + portFile + " " + video +
                          " " + audio + " sha256 127.0.0.2",
                      work + "/server.out");
  ASSERT_TRUE(qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, milliseconds(30000)));
  TraceOnRequest();
  NvsModule *m = Init(13, OnEvent, OnData, OnSearch);
  ASSERT_NE(m, nullptr);
  TNVSITEM item = Item("rtsp://127.0.0.2:" + qxtest::ReadFile(portFile) + "/live", 0, transport, "secret");
  void *h = m->module_Connect(&item, Ip(1));
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Count(0, 0x300) > 0; }, milliseconds(30000))) << "not connected";
  bool enough = qxtest::WaitFor([] { return g_capture.Count() >= 75 && g_capture.KeyFrames() > 0; },
                                milliseconds(30000));
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  for (const std::string &f : g_capture.Faults()) ADD_FAILURE() << f;
  ASSERT_TRUE(enough) << g_capture.Count() << " frames delivered";
  std::vector<e2e::Frame> frames = g_capture.Frames();
  EXPECT_EQ(e2e::CheckFrames(frames, Video::H264, Audio::Dvi4), "");
  for (const e2e::Frame &f : frames) {
    if (f.audioNum > 0) {
      ASSERT_EQ(f.audioLen, 168) << "8 kHz DVI4 goes in blocks of 164 bytes";
    }
  }
  EXPECT_EQ(e2e::CompareVideo(frames, Video::H264, {video}, 50), "");
  EXPECT_EQ(e2e::CompareAudio(frames, Audio::Dvi4, {audio}, 8000), "");
}

INSTANTIATE_TEST_SUITE_P(Sha256Digest, Dvi4, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param == 0 ? "Tcp" : "Udp"; });

}  // namespace
