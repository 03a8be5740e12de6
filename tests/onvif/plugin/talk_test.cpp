// Talk over the back-channel from the plug-in's side: codec ids, the
// per-device guard, G.711 batching and the reports, against the scripted
// back-channel camera.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_talk.h"
#include "qx_peer.h"
#include "qx_test.h"

using namespace onvif;

namespace {

using std::chrono::milliseconds;

std::mutex g_lock;
std::vector<std::pair<int, int>> g_events;
std::vector<std::vector<int>> g_lists;  // 0x604 pairs
// What the host does from inside a report (when set), on the reporting
// thread, after the report is recorded.
std::function<void(int kind, int id)> g_inside;

int Record(TIpChan **, int, int kind, int id, void *msg) {
  std::function<void(int, int)> inside;
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_events.emplace_back(kind, id);
    if (id == MSG_TALK_AENC_LIST && msg) {
      std::vector<int> v;
      for (const int *p = static_cast<const int *>(msg); p[0] != -1; p += 2) {
        v.push_back(p[0]);
        v.push_back(p[1]);
      }
      g_lists.push_back(v);
    }
    inside = g_inside;
  }
  if (inside) inside(kind, id);
  return 0;
}

std::vector<std::pair<int, int>> Events() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_events;
}

bool SeenEvent(int kind, int id) {
  for (auto &e : Events())
    if (e.first == kind && e.second == id) return true;
  return false;
}

bool WaitEvent(int kind, int id) {
  return qxtest::WaitFor(
      [&] {
        for (auto &e : Events())
          if (e.first == kind && e.second == id) return true;
        return false;
      },
      milliseconds(10000));
}

// One logged-on device with two channel objects.
struct Device {
  TNvsItemCtrl row{};
  TNvsCtrl *dev;
  TVChan *chan[2];
  explicit Device(const std::string &url, int connectType = 0) {
    dev = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
    TalkGuardInit(&dev->m_tTalkGuard);
    snprintf(dev->m_tNvsInfo.m_strUserName, sizeof(dev->m_tNvsInfo.m_strUserName), "admin");
    snprintf(dev->m_tNvsInfo.m_strUserPsw, sizeof(dev->m_tNvsInfo.m_strUserPsw), "secret");
    row.m_ptNvsItem = dev;
    row.m_iLogonState = 2;
    for (TVChan *&c : chan) {
      c = static_cast<TVChan *>(calloc(1, sizeof(TVChan)));
      c->m_ptItem = &row;
      c->m_iConnectType = connectType;
      snprintf(c->m_pcRtspUri, sizeof(c->m_pcRtspUri), "%s", url.c_str());
    }
    OnvifSetEventCb(Record);
    std::lock_guard<std::mutex> l(g_lock);
    g_events.clear();
    g_lists.clear();
  }
  ~Device() {
    nvs_Talk(chan[0], nullptr, 0);
    qxtest::WaitFor([&] { return voxlaneSessionsGone(); }, milliseconds(10000));
    for (TVChan *c : chan) free(c);
    free(dev);
  }
  static bool voxlaneSessionsGone();
};

}  // namespace

#include "talk_session.h"
bool Device::voxlaneSessionsGone() { return voxlane::g_liveSessions.load() == 0; }

TEST(OnvifTalk, CodecIdsBetweenPluginAndTalkLibrary) {
  struct Case {
    int kind, own, lib;
  } both[] = {{ONVIF_CODEC_AUDIO, 1, RTP_AUDIO_ENC_PCMA},
              {ONVIF_CODEC_AUDIO, 2, RTP_AUDIO_ENC_PCMU},
              {ONVIF_CODEC_AUDIO, 22, RTP_AUDIO_ENC_AAC},
              {ONVIF_CODEC_AUDIO, 35, 8},
              {ONVIF_CODEC_VIDEO, 21, 0},
              {ONVIF_CODEC_VIDEO, 23, 2},
              {ONVIF_CODEC_VIDEO, 41, 3}};
  for (const Case &k : both) {
    int out = -5;
    EXPECT_EQ(encoder_type_transform_qx2rtp(k.kind, k.own, &out), 0);
    EXPECT_EQ(out, k.lib);
    EXPECT_EQ(encoder_type_transform_rtp2qx(k.kind, k.lib, &out), 0);
    EXPECT_EQ(out, k.own);
  }
  int out = -5;
  EXPECT_EQ(encoder_type_transform_qx2rtp(ONVIF_CODEC_AUDIO, 3, &out), -1);
  EXPECT_EQ(encoder_type_transform_rtp2qx(ONVIF_CODEC_AUDIO, 7, &out), -1) << "G.722 has no own id";
  EXPECT_EQ(out, -5);
}

TEST(OnvifTalk, GuardHasOneOwnerPerDevice) {
  TalkGuard g;
  TalkGuardInit(&g);
  TVChan *a = reinterpret_cast<TVChan *>(0x10), *b = reinterpret_cast<TVChan *>(0x20);
  ASSERT_EQ(TalkGuardAcquire(&g, a), 0);
  EXPECT_EQ(TalkGuardAcquire(&g, b), -1);
  EXPECT_EQ(nvs_talk_resource_incref(&g), 0);
  nvs_talk_resource_decref(&g);
  TalkGuardRelease(&g, b);
  EXPECT_EQ(g.m_ptOwner, a) << "only the owner or anyone (null) releases";
  TalkGuardRelease(&g, a);
  EXPECT_EQ(g.m_ptOwner, nullptr) << "never opened: freed without ending a talk";
  EXPECT_EQ(nvs_talk_resource_incref(&g), -1);
  EXPECT_EQ(TalkGuardAcquire(&g, b), 0);
  TalkGuardRelease(&g, nullptr);
  EXPECT_EQ(g.m_ptOwner, nullptr);
  pthread_mutex_destroy(&g.m_tMutex);
}

TEST(OnvifTalkPeer, BatchesG711AndOwnsTheDevice) {
  voxlane::g_tickMs = 20;
  rtsp_client_start(1);
  qxtest::PeerScript peer("rtsp_talk_peer.py", "ok", "{log}");
  ASSERT_TRUE(peer.ok());
  std::string url = "rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/talk";
  Device d(url, 2);  // a multicast stream talks over TCP
  ASSERT_EQ(nvs_Talk(d.chan[0], nullptr, 1), 0);
  EXPECT_EQ(nvs_Talk(d.chan[1], nullptr, 1), -1) << "the device talks through one channel";
  ASSERT_TRUE(WaitEvent(NVS_EVENT_TALK, MSG_TALK_CONNECTED));
  ASSERT_TRUE(WaitEvent(NVS_EVENT_PARAM, MSG_TALK_AENC_LIST));
  {
    std::lock_guard<std::mutex> l(g_lock);
    ASSERT_EQ(g_lists.size(), 1u);
    EXPECT_EQ(g_lists[0], (std::vector<int>{ONVIF_TALK_G711U, 8000, ONVIF_TALK_G711A, 8000}));
  }
  EXPECT_EQ(d.chan[0]->m_iTalkEnc, ONVIF_TALK_G711U) << "the first accepted format until one is set";

  // 164-byte packages: a 4-byte head and 160 bytes of audio.
  std::string audio;
  for (int p = 0; p < 3; ++p) {
    unsigned char pkg[164] = {0xAA, 0xBB, 0xCC, 0xDD};
    for (int i = 0; i < 160; ++i) pkg[4 + i] = static_cast<unsigned char>(p * 160 + i);
    audio.append(reinterpret_cast<char *>(pkg) + 4, 160);
    EXPECT_EQ(nvs_TalkingSend(d.chan[0], pkg, sizeof(pkg)), 0);
    EXPECT_EQ(d.chan[0]->m_italklen, p == 1 ? 0 : 160);
  }
  auto packets = [&] {
    std::vector<std::string> out;
    std::string log = peer.log();
    for (size_t at = log.find("RTP "); at != std::string::npos; at = log.find("RTP ", at + 1)) {
      size_t end = log.find('\n', at);
      std::string line = log.substr(at, end - at);
      out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
  };
  ASSERT_TRUE(qxtest::WaitFor([&] { return !packets().empty(); }, milliseconds(30000)));
  std::string hex;
  for (unsigned char c : audio.substr(0, 320)) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", c);
    hex += b;
  }
  ASSERT_EQ(packets().size(), 1u) << "two packages make one send of 320 bytes";
  EXPECT_EQ(packets()[0], hex);
  EXPECT_NE(peer.log().find("RTP 0 "), std::string::npos) << "mu-law as chosen";

  // AAC goes out whole, at once, labelled as AAC: one AU behind its AU
  // header (16 bits of headers; size 50, index 0), with the packer's own
  // type as this camera offers no AAC.
  d.chan[0]->m_iTalkEnc = ONVIF_TALK_AAC;
  unsigned char aac[50] = {0x21, 0x10, 0x05};
  EXPECT_EQ(nvs_TalkingSend(d.chan[0], aac, sizeof(aac)), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return packets().size() == 2; }, milliseconds(30000)));
  EXPECT_EQ(packets()[1].size(), 2 * (4 + sizeof(aac)));
  EXPECT_EQ(packets()[1].compare(0, 14, "00100190211005"), 0);
  EXPECT_NE(peer.log().find("RTP 100 "), std::string::npos) << peer.log();

  // Bad input and a device that is not logged on.
  EXPECT_EQ(nvs_TalkingSend(nullptr, audio.data(), 10), -1);
  EXPECT_EQ(nvs_TalkingSend(d.chan[0], nullptr, 10), -1);
  EXPECT_EQ(nvs_TalkingSend(d.chan[0], audio.data(), 0), -1);
  d.row.m_iLogonState = 1;
  EXPECT_EQ(nvs_TalkingSend(d.chan[0], audio.data(), 164), -1);
  d.row.m_iLogonState = 2;

  // A stop from the other channel still ends the device's talk.
  EXPECT_EQ(nvs_Talk(d.chan[1], nullptr, 0), 0);
  EXPECT_TRUE(WaitEvent(NVS_EVENT_TALK, MSG_TALK_CLOSED));
  EXPECT_TRUE(qxtest::WaitFor([&] { return peer.log().find("REQ TEARDOWN") != std::string::npos; },
                              milliseconds(30000)));
  EXPECT_EQ(nvs_Talk(d.chan[1], nullptr, 1), 0) << "free again";
}

TEST(OnvifTalkPeer, LibraryErrorReportsErrorThenClosed) {
  voxlane::g_tickMs = 20;
  rtsp_client_start(1);
  qxtest::PeerScript peer("rtsp_talk_peer.py", "close_after_play", "{log}");
  ASSERT_TRUE(peer.ok());
  Device d("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/talk", 1);
  ASSERT_EQ(nvs_Talk(d.chan[0], nullptr, 1), 0);
  ASSERT_TRUE(WaitEvent(NVS_EVENT_TALK, MSG_TALK_CLOSED));
  std::vector<int> talk;
  for (auto &e : Events())
    if (e.first == NVS_EVENT_TALK) talk.push_back(e.second);
  EXPECT_EQ(talk, (std::vector<int>{MSG_TALK_CONNECTED, MSG_TALK_ERROR, MSG_TALK_CLOSED}));
  EXPECT_EQ(d.dev->m_tTalkGuard.m_ptOwner, nullptr);
}

// The host starts a talk on the device's other channel from inside the
// report of the last talk's error: the device is free by then. (The channel
// that talked takes a new talk once the talk library has let go of its
// session, right after the report.)
TEST(OnvifTalkPeer, DeviceFreeInsideTheErrorReport) {
  voxlane::g_tickMs = 20;
  rtsp_client_start(1);
  qxtest::PeerScript peer("rtsp_talk_peer.py", "close_after_play", "{log}");
  ASSERT_TRUE(peer.ok());
  Device d("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/talk", 1);
  std::atomic<int> answer{1};
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_inside = [&](int kind, int id) {
      int none = 1;
      if (kind == NVS_EVENT_TALK && id == MSG_TALK_ERROR && answer.compare_exchange_strong(none, 2))
        answer = nvs_Talk(d.chan[1], nullptr, 1);
    };
  }
  ASSERT_EQ(nvs_Talk(d.chan[0], nullptr, 1), 0);
  EXPECT_TRUE(qxtest::WaitFor([&] { return answer.load() <= 0; }, milliseconds(30000)));
  EXPECT_EQ(answer.load(), 0) << "the start from inside the error report";
  {
    std::lock_guard<std::mutex> l(g_lock);
    g_inside = nullptr;
  }
  // The error's report went first, then the closed one, which the error's
  // thread sends once the report the start was made in has returned.
  ASSERT_TRUE(WaitEvent(NVS_EVENT_TALK, MSG_TALK_CLOSED));
  std::vector<int> talk;
  for (auto &e : Events())
    if (e.first == NVS_EVENT_TALK) talk.push_back(e.second);
  ASSERT_GE(talk.size(), 3u);
  EXPECT_EQ(std::vector<int>(talk.begin(), talk.begin() + 3),
            (std::vector<int>{MSG_TALK_CONNECTED, MSG_TALK_ERROR, MSG_TALK_CLOSED}));
}

// The camera ends each talk (it closes the session after PLAY) while the
// recorder starts the next one as soon as the device takes one: the next
// talk sets the talk record up only once the last one's end is done with
// it. Run under ThreadSanitizer too.
TEST(OnvifTalkPeer, TalkStartedAgainAsTheCameraEndsTheLastOne) {
  voxlane::g_tickMs = 20;
  rtsp_client_start(1);
  qxtest::PeerScript peer("rtsp_talk_peer.py", "close_after_play", "{log}");
  ASSERT_TRUE(peer.ok());
  Device d("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/talk", 1);
  auto errors = [] {
    int n = 0;
    for (auto &e : Events()) n += e.first == NVS_EVENT_TALK && e.second == MSG_TALK_ERROR;
    return n;
  };
  // Each start is tried again at once until the device takes it.
  const auto until = std::chrono::steady_clock::now() + milliseconds(60000);
  for (int started = 0; started < 10;) {
    if (nvs_Talk(d.chan[0], nullptr, 1) == 0) ++started;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << started << " talks started";
  }
  EXPECT_TRUE(qxtest::WaitFor([&] { return errors() == 10; }, milliseconds(30000)));
}

namespace {

// Payload bytes of the RTP packets the scripted camera logged before its
// first line that starts with `until` (all of them when empty), in order.
std::string Received(const std::string &log, const std::string &until = "") {
  std::string out;
  size_t stop = until.empty() ? std::string::npos : log.find("\n" + until);
  for (size_t at = log.find("RTP "); at != std::string::npos && at < stop; at = log.find("RTP ", at + 1)) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    std::string hex = line.substr(line.rfind(' ') + 1);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// One 20 ms G.711 package as the recorder hands it over: a 4-byte head,
// then 160 bytes of audio that follow on from the last package's.
std::string Package(int n) {
  std::string pkg("\x01\x02\xA0\x00", 4);
  for (int i = 0; i < 160; ++i) pkg += static_cast<char>((n * 160 + i) * 7 + 3);
  return pkg;
}

}  // namespace

// Every byte handed to the talk slot reaches the camera before the talk
// stops: the part of a batch still gathered goes out before the TEARDOWN
// (over TCP in order before it).
TEST(OnvifTalkPeer, StopSendsWhatIsGatheredFirst) {
  voxlane::g_tickMs = 20;
  rtsp_client_start(1);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode ? "UDP" : "TCP");
    qxtest::PeerScript peer("rtsp_talk_peer.py", "ok", "{log}");
    ASSERT_TRUE(peer.ok());
    Device d("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/talk", mode);
    ASSERT_EQ(nvs_Talk(d.chan[0], nullptr, 1), 0);
    ASSERT_TRUE(WaitEvent(NVS_EVENT_PARAM, MSG_TALK_AENC_LIST));
    // Five packages: two batches of 320 bytes and 160 bytes still gathered.
    std::string audio;
    for (int n = 1; n <= 5; ++n) {
      std::string pkg = Package(n);
      audio += pkg.substr(4);
      ASSERT_EQ(nvs_TalkingSend(d.chan[0], &pkg[0], static_cast<int>(pkg.size())), 0);
    }
    ASSERT_EQ(nvs_Talk(d.chan[0], nullptr, 0), 0);
    ASSERT_TRUE(WaitEvent(NVS_EVENT_TALK, MSG_TALK_CLOSED));
    ASSERT_TRUE(qxtest::WaitFor([&] { return Received(peer.log()).size() >= audio.size(); }, milliseconds(10000)))
        << peer.log();
    if (mode == 1) {
      // The datagrams of the last batch may trail the TEARDOWN's answer.
      ASSERT_TRUE(qxtest::WaitFor([&] { return Received(peer.log()) == audio; }, milliseconds(10000)))
          << peer.log();
    } else {
      ASSERT_TRUE(qxtest::WaitFor([&] { return peer.log().find("REQ TEARDOWN") != std::string::npos; },
                                  milliseconds(10000)));
      EXPECT_EQ(Received(peer.log(), "REQ TEARDOWN"), audio) << "all of it, in order, before the TEARDOWN";
    }
  }
}

// Audio handed over while the camera answers PLAY: the talk format that
// the answer sets on the RTSP loop is read safely by the sending thread
// (ThreadSanitizer sees the race otherwise), and the audio that follows
// goes out in that format.
TEST(OnvifTalkPeer, SendingWhileThePlayAnswerSetsTheFormat) {
  voxlane::g_tickMs = 20;
  rtsp_client_start(1);
  qxtest::PeerScript peer("rtsp_talk_peer.py", "ok", "{log}");
  ASSERT_TRUE(peer.ok());
  Device d("rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/talk", 0);
  ASSERT_EQ(nvs_Talk(d.chan[0], nullptr, 1), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int n = 0; !SeenEvent(NVS_EVENT_PARAM, MSG_TALK_AENC_LIST) || n < 100; ++n) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the camera never answered PLAY";
    std::string pkg = Package(n);
    // Refused until a format is known (none is set before the answer).
    nvs_TalkingSend(d.chan[0], &pkg[0], static_cast<int>(pkg.size()));
    usleep(2000);
  }
  ASSERT_TRUE(qxtest::WaitFor([&] { return !Received(peer.log()).empty(); }, milliseconds(60000)));
  EXPECT_NE(peer.log().find("RTP 0 "), std::string::npos) << "mu-law, the camera's first format";
  EXPECT_EQ(peer.log().find("RTP 8 "), std::string::npos);
}
