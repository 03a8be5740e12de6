// The ONVIF plug-in loaded by the real manager from "./module.txt": an RTSP
// URL channel made by the host reaches GStreamer's RTSP server and its
// frames come out of the manager's package callback as the server encoded
// them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "feedbay.h"
#include "feedbay_internal.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"

// The namespace change acts on the calling thread alone and later threads inherit it, so it has to
// come before any thread starts. EnterNetns remembers its outcome, and the tests ask again only to
// learn whether it worked and why not.
extern "C" void qx_test_before_threads(void) { e2e::EnterNetns(nullptr); }

namespace {

using std::chrono::milliseconds;

// Guards g_events, which the host callback fills while the test thread polls Count. The capture
// has a lock of its own.
std::mutex g_lock;
std::vector<std::pair<int, int>> g_events;  // host callback: kind, id
e2e::Capture g_capture;

int OnChannel(int kind, int id, void *, TIpChan *) {
  std::lock_guard<std::mutex> g(g_lock);
  g_events.emplace_back(kind, id);
  return 0;
}

// Capture::Add copies what it needs out of the package, so nothing here points into the caller's
// buffer after the return.
int OnPackage(int, int stream, void *package) {
  if (stream == 0) g_capture.Add(package);
  return 0;
}

int Count(int kind) {
  std::lock_guard<std::mutex> g(g_lock);
  int n = 0;
  for (const auto &e : g_events) n += e.first == kind;
  return n;
}

TEST(ManagerLoadsOnvifPlugin, UrlChannelFramesReachTheHost) {
  std::string why;
  // The first condition to fail ends the test's run and leaves its reason in `why`.
  if (!e2e::EnterNetns(&why) || !e2e::ToolsAvailable(&why)) GTEST_SKIP() << why;
  const std::string work = qxtest::WorkDir();
  const std::string tee = work + "/tee", portFile = work + "/server.port";
  qxtest::MakeDirs(tee);
  // The leading exec makes Python take over the shell's process, so the signals Process sends
  // reach the server itself.
  e2e::Process server("exec /usr/bin/python3 " ONVIF_PEERS_DIR "/gst_rtsp_peer.py --tee " + tee + " " + portFile +
                          " digest 127.0.0.2",
                      work + "/server.out");
  // The port file doubles as the sign that the server is up, and the URL below takes its port from
  // it.
  ASSERT_TRUE(qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, milliseconds(30000)));

  QxMem_Init();
  // The ONVIF plug-in at position 1; position 0 names one that is not there.
  ASSERT_TRUE(qxtest::WriteFile("module.txt", std::string("libqxravlon.so*") + ONVIF_PLUGIN + "*"));
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 0x7fffffff;
  ASSERT_EQ(Init(&cfg), 0);
  // RTLD_NOW resolves all symbols at once, so a plug-in with an unresolved one fails here with the
  // loader's own text. The dlclose gives back just the reference taken here.
  void *lib = dlopen(ONVIF_PLUGIN, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  dlclose(lib);
  ASSERT_NE(gIpChanMan.m_pModule[1], nullptr);
  EXPECT_STREQ(gIpChanMan.m_pModule[1]->m_cModuleName, "ONVIF");
  SetCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(OnPackage));

  TIpChanPara para;
  std::memset(&para, 0, sizeof para);
  para.m_iChanNo = 3;
  para.m_tInfor.m_iEnable = 1;
  para.m_tInfor.m_iServerType = 1;
  para.m_tInfor.m_iNetMode = 1;  // UDP
  std::string url = "rtsp://127.0.0.2:" + qxtest::ReadFile(portFile) + "/h264_pcma";
  // Strictly less leaves room for the terminating null that strcpy writes.
  ASSERT_LT(url.size(), sizeof para.m_tInfor.m_strIp);
  std::strcpy(para.m_tInfor.m_strIp, url.c_str());
  std::strcpy(para.m_tInfor.m_strUserName, "admin");
  std::strcpy(para.m_tInfor.m_strUserPsw, "secret");
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  // The channel already exists, so the callback goes in as one atomic store. Release order lets a
  // thread that loads it with acquire order see everything written before it.
  __atomic_store_n(&TIPCHAN_HEAD(chan)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);

  // CheckFrames wants 30 to 50 ms between frames, so 75 of them span roughly 2.2 to 3.7 seconds.
  // That leaves 25 to spare over the 50 CompareVideo asks for, which it counts from the first key
  // frame.
  bool enough = qxtest::WaitFor([] { return g_capture.Count() >= 75 && g_capture.KeyFrames() > 0; },
                                milliseconds(40000));
  EXPECT_GT(Count(IPCHAN_CONNECTED), 0);
  // Teardown comes before the ASSERT below, which would otherwise leave the test with the channel
  // and the manager still running.
  EXPECT_EQ(DestroyChannel(chan), 0);
  UnInit();
  for (const std::string &f : g_capture.Faults()) ADD_FAILURE() << f;
  ASSERT_TRUE(enough) << g_capture.Count() << " frames reached the host";
  std::vector<e2e::Frame> frames = g_capture.Frames();
  EXPECT_EQ(e2e::CheckFrames(frames, e2e::Video::H264, e2e::Audio::Pcma), "");
  EXPECT_EQ(e2e::CompareVideo(frames, e2e::Video::H264, e2e::Files(tee, "h264_pcma.", ".video"), 50), "");
  // A-law takes one byte a sample, so 8000 bytes are one second at 8 kHz.
  EXPECT_EQ(e2e::CompareAudio(frames, e2e::Audio::Pcma, e2e::Files(tee, "h264_pcma.", ".audio"), 8000), "");
}

// An ONVIF channel made by the host: a bit-rate setting through the
// manager reaches the fake camera, which keeps at most 6144 kbit/s, and the
// manager's channel ends with the camera's value, not the request.
TEST(ManagerLoadsOnvifPlugin, SettingReachesTheCameraAndItsValueComesBack) {
  std::string why;
  if (!e2e::EnterNetns(&why) || !e2e::ToolsAvailable(&why)) GTEST_SKIP() << why;
  const std::string work = qxtest::WorkDir();
  const std::string portFile = work + "/server.port";
  // No --tee here: this test compares no frames and only needs a stream the channel can connect
  // to.
  e2e::Process server("exec /usr/bin/python3 " ONVIF_PEERS_DIR "/gst_rtsp_peer.py " + portFile + " none 127.0.0.2",
                      work + "/server.out");
  ASSERT_TRUE(qxtest::WaitFor([&] { return qxtest::FileExists(portFile); }, milliseconds(30000)));
  const std::string base = "http://127.0.0.2:8080";
  // Adds quotes but escapes nothing, so values must hold no quote or backslash.
  auto q = [](const std::string &t) { return "\"" + t + "\""; };
  std::string vars;
  for (const char *svc : {"MEDIA", "DEVICE", "EVENTS", "IMAGING", "PTZ", "ANALYTICS"}) {
    static const std::map<std::string, std::string> kPath = {
        {"MEDIA", "/onvif/Media"},   {"DEVICE", "/onvif/device_service"}, {"EVENTS", "/onvif/Events"},
        {"IMAGING", "/onvif/Imaging"}, {"PTZ", "/onvif/PTZ"},             {"ANALYTICS", "/onvif/Analytics"}};
    vars += q(std::string(svc) + "_XADDR") + ": " + q(base + kPath.at(svc)) + ", ";
  }
  // The last entry carries no comma, since JSON allows none before the closing brace.
  vars += q("TZ") + ": " + q("CST-8") + ", " + q("MAKER") + ": " + q("FakeCam") + ", " + q("BASE") + ": " +
          q(base) + ", " + q("RTSP_URI") + ": " + q("rtsp://127.0.0.2:" + qxtest::ReadFile(portFile) + "/h264");
  const std::string camLog = work + "/camera.log";
  qxtest::WriteFile(work + "/camera.json",
                    "{\"host\": \"127.0.0.2\", \"port\": 8080, \"port_file\": " + q(work + "/camera.port") +
                        ", \"log\": " + q(camLog) + ", \"fixtures\": " + q(ONVIF_PEER_DIR "/fixtures") +
                        ", \"user\": \"admin\", \"password\": \"secret\", \"auth\": \"wsse\", "
                        "\"stateful\": true, \"clamp\": {\"BitrateLimit\": [64, 6144]}, \"vars\": {" +
                        vars + "}}");
  e2e::Process camera("exec /usr/bin/python3 " ONVIF_PEER_DIR "/fake_camera.py " + work + "/camera.json",
                      work + "/camera.out");
  ASSERT_TRUE(qxtest::WaitFor([&] { return qxtest::FileExists(work + "/camera.port"); }, milliseconds(30000)))
      << qxtest::ReadFile(work + "/camera.out");

  QxMem_Init();
  ASSERT_TRUE(qxtest::WriteFile("module.txt", std::string("libqxravlon.so*") + ONVIF_PLUGIN + "*"));
  TIpChanInitPara cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.m_iMaxBitRate = 0x7fffffff;
  ASSERT_EQ(Init(&cfg), 0);
  TIpChanPara para;
  std::memset(&para, 0, sizeof para);
  para.m_iChanNo = 2;
  para.m_tInfor.m_iEnable = 1;
  para.m_tInfor.m_iServerType = 1;
  para.m_tInfor.m_iPort = 8080;
  std::strcpy(para.m_tInfor.m_strIp, "127.0.0.2");
  std::strcpy(para.m_tInfor.m_strUserName, "admin");
  std::strcpy(para.m_tInfor.m_strUserPsw, "secret");
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  __atomic_store_n(&TIPCHAN_HEAD(chan)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
  bool connected = qxtest::WaitFor([] { return Count(IPCHAN_CONNECTED) > 0; }, milliseconds(40000));
  // Stays at -2 when the channel never connects, which cannot pass for an accepted setting.
  int result = -2;
  if (connected) {
    // The parameter read before the stream has reported the camera's 4096.
    qxtest::WaitFor([&] { return chan->m_iBitRate.load() == 4096; }, milliseconds(5000));
    // The new bit rate travels in the pointer argument itself and does not point to a number.
    result = TIPCHAN_HEAD(chan)->m_pSetAttribute(CHN_ATTR_BIT_RATE, reinterpret_cast<void *>(8000), chan);
    qxtest::WaitFor([&] { return chan->m_iBitRate.load() == 6144; }, milliseconds(5000));
  }
  // Read before DestroyChannel, after which the channel must not be touched.
  const int kept = chan->m_iBitRate.load();
  EXPECT_EQ(DestroyChannel(chan), 0);
  UnInit();
  ASSERT_TRUE(connected) << qxtest::ReadFile(camLog);
  EXPECT_GE(result, 0);  // the manager passed it on
  EXPECT_EQ(6144, kept);
  std::string log = qxtest::ReadFile(camLog);
  // The camera's log must show the 8000 as asked for, which proves that the 6144 came from the
  // camera's limit and not from a cut made before sending.
  EXPECT_NE(std::string::npos, log.find("<tt:BitrateLimit>8000</tt:BitrateLimit>"));
}

}  // namespace
