// Seetong search (in network namespaces) and device session (on loopback)
// against the fake camera of tests/peers/seetong_device.py.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/onvif_core.h"
#include "plugin/onvif_discovery.h"
#include "plugin/onvif_types.h"
#include "qx_peer.h"
#include "qx_test.h"
#include "util/onvif_helpers.h"
#include "vendor/multicast.h"
#include "vendor/seetong.h"
#include "vendor_netns.h"

using namespace onvif;

namespace {

// ---- the fake camera's log ----

std::vector<std::string> Lines(const qxtest::PeerScript &p, const std::string &type) {
  std::vector<std::string> out;
  // The log holds one JSON object per line, and a line counts if it contains this text exactly,
  // blank included. Lines come back whole and in log order, for Field to take apart.
  std::string all = p.log(), tag = "\"type\": \"" + type + "\"";
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    // The last line may lack its line feed while the camera is still writing; it is then taken up
    // to the end and the loop stops.
    std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.find(tag) != std::string::npos) out.push_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string Field(const std::string &line, const std::string &key) {
  size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return "<none>";
  // Skips the key with its two quotes, the colon and the blank: for "code" that is 4 + 4 = 8
  // characters.
  at += key.size() + 4;
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  if (line[at] == '[') {
    // Counts the depth, since attribute lists nest: for [["a", "1"], ["b", "2"]] the depth returns
    // to 0 only at the last bracket. Brackets inside strings count too, which works as long as
    // they are balanced, as in "[0:00:00-23:59:59],".
    int depth = 0;
    size_t e = at;
    for (; e < line.size(); ++e) {
      if (line[e] == '[') ++depth;
      if (line[e] == ']' && --depth == 0) break;
    }
    return line.substr(at, e - at + 1);
  }
  return line.substr(at, line.find_first_of(",}", at) - at);
}

// Requests of one message code, in order.
std::vector<std::string> Requests(const qxtest::PeerScript &p, const std::string &code) {
  std::vector<std::string> out;
  for (const std::string &l : Lines(p, "request"))
    if (Field(l, "code") == code) out.push_back(l);
  return out;
}

bool WaitFor(const std::function<bool()> &done, int ms = 30000) {
  // At the default of 30000 ms the condition is tried 1500 times, 20 ms apart, and once more at
  // the end. Only the sleeping is counted, so a slow condition lengthens the wait.
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    usleep(20000);
  }
  return done();
}

// ---- search ----

std::vector<SearchRecord> g_found;
int Collect(void *, SearchRecord *r) {
  g_found.push_back(*r);
  return 0;
}

class SeetongSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vendortest::MakeNamespaces()) GTEST_SKIP() << "no network namespace here";
    MulticastSetSecondMs(1000);  // full seconds: a loaded machine may take more than 1 s to answer
    SeeTong_ResetForTest();
    SeeTong_Init();
    SeeTong_SetSearchTarget("10.78.0.255");
    g_found.clear();
    g_tSearchCtx.InnerSerchProcess = Collect;
    g_tSearchCtx.m_pArg = &g_found;
  }
  void TearDown() override { g_tSearchCtx.InnerSerchProcess = nullptr; }
  static std::unique_ptr<qxtest::PeerScript> Camera(const std::string &extra) {
    // Extra holds further JSON members without a leading comma; the comma is added only when there
    // are any, to keep the object valid.
    std::string cfg = "'{\"udp\": true, \"ip\": \"10.78.0.2\"" + (extra.empty() ? "" : ", " + extra) + "}'";
    std::unique_ptr<qxtest::PeerScript> p;
    // The camera is started inside the peer namespace, so that its sockets belong to that side and
    // the search really crosses the link.
    vendortest::InPeerNs([&] { p.reset(new qxtest::PeerScript("seetong_device.py", cfg, "{log}")); });
    return p;
  }
  // One complete search: the first call sends the request and gathers the answers, the second
  // passes the gathered records to Collect. Calling only the second reports what is left in the
  // list.
  static void Search() {
    EXPECT_GT(SeeTong_Search(), 0);
    ASSERT_EQ(0, SeeTong_SendSearch());
  }
};

TEST_F(SeetongSearch, AnswersBecomeRecordsAndTheDeviceListKeepsThePort) {
  // Two answers, after another recorder's request and a broken datagram.
  auto cam = Camera("\"answers\": 2, \"ptz_ports\": [6001]");
  ASSERT_TRUE(cam->ok());
  EXPECT_EQ(0, SeeTong_IsSeeTongDevice("10.78.0.2"));
  Search();
  // Both answers come from the same camera and each becomes a record, while the device list has
  // one entry per address.
  ASSERT_EQ(2u, g_found.size());
  for (const SearchRecord &r : g_found) {
    EXPECT_STREQ("TS2104000123", r.m_cUUID);
    EXPECT_STREQ("33:22:11:3c:0b:00", r.m_cMac);
    EXPECT_STREQ("10.78.0.2", r.m_cIp);
    EXPECT_STREQ("255.255.255.0", r.m_cMask);
    EXPECT_STREQ("10.78.0.1", r.m_cGateWay);
    EXPECT_EQ(6001, r.m_iPort);
    EXPECT_EQ(1, r.m_iActivation);
    EXPECT_EQ(1, r.m_iChanNum);
    EXPECT_STREQ("NVT", r.m_strServerType);
    EXPECT_STREQ("***", r.m_cName);
    EXPECT_STREQ("vr0", r.m_strEthName);
  }
  EXPECT_EQ(1, SeeTong_IsSeeTongDevice("10.78.0.2"));
  // The port outlives the report: the pass that empties the search records leaves the device list
  // alone.
  EXPECT_EQ(6001, inner_GetDevicePort("10.78.0.2"));
  EXPECT_EQ(0, SeeTong_IsSeeTongDevice("10.78.0.9"));
  EXPECT_EQ(0, SeeTong_IsSeeTongDevice(nullptr));
  // The request: the fake saw one search request of the right header.
  auto searches = Lines(*cam, "search");
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ("[[\"Msg_type\", \"SYSTEM_SEARCHIPC_MESSAGE\"], [\"Msg_code\", \"1\"], [\"Msg_flag\", \"0\"]]",
            Field(searches[0], "header"));
  // The list was emptied by the report pass.
  g_found.clear();
  SeeTong_SendSearch();
  EXPECT_TRUE(g_found.empty());
}

TEST_F(SeetongSearch, OnlyTheAnsweringHostCountsAndAMovedPortIsFollowed) {
  struct Case {
    const char *name;
    std::string config;
    size_t records;
    // A listed camera without a port has 0, so 0 and -1 differ: the last case expects port 0 and
    // still a known device.
    int port;  // device-list port of 10.78.0.2, -1: not listed
  } cases[] = {
      {"answer claims another address", "\"answer_ip\": \"10.78.0.7\"", 0, -1},
      {"a second host claims the camera's address", "\"spoof_ip\": \"10.78.0.3\", \"ptz_ports\": [6002]", 1, 6002},
      {"a second host answers for the camera's MAC after it",
       "\"spoof_ip\": \"10.78.0.3\", \"rogue_search\": \"after\", \"ptz_ports\": [6002]", 1, 6002},
      {"no port in the answer", "\"ptz_ports\": [null]", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SeeTong_ResetForTest();
    g_found.clear();
    auto cam = Camera(c.config);
    ASSERT_TRUE(cam->ok());
    Search();
    EXPECT_EQ(c.records, g_found.size());
    EXPECT_EQ(c.port, inner_GetDevicePort("10.78.0.2"));
    // Neither the address claimed in an answer nor the second host may enter the device list,
    // whichever case runs.
    EXPECT_EQ(-1, inner_GetDevicePort("10.78.0.7"));
    EXPECT_EQ(-1, inner_GetDevicePort("10.78.0.3"));
    for (const SearchRecord &r : g_found) EXPECT_STREQ("10.78.0.2", r.m_cIp);
    EXPECT_EQ(c.port >= 0 ? 1 : 0, SeeTong_IsSeeTongDevice("10.78.0.2"));
  }
  // A camera that moves its service between two searches.
  SeeTong_ResetForTest();
  // The camera gives 6003 in the first search and 7004 in the second. There is no reset in
  // between, so the listed entry itself has to be updated.
  auto cam = Camera("\"ptz_ports\": [6003, 7004]");
  ASSERT_TRUE(cam->ok());
  Search();
  EXPECT_EQ(6003, inner_GetDevicePort("10.78.0.2"));
  Search();
  EXPECT_EQ(7004, inner_GetDevicePort("10.78.0.2"));
}

TEST(SeetongDeviceList, HoldsAtMost130Cameras) {
  SeeTong_ResetForTest();
  for (int i = 0; i < SEETONG_MAX_DEVICES; ++i)
    ASSERT_EQ(0, inner_AddDevice(("10.1.0." + std::to_string(i)).c_str(), i));
  EXPECT_EQ(-1, inner_AddDevice("10.2.0.1", 1));
  EXPECT_EQ(0, inner_AddDevice("10.1.0.5", 99));  // a listed one is still updated
  EXPECT_EQ(99, inner_GetDevicePort("10.1.0.5"));
  SeeTong_ResetForTest();
}

TEST(SeetongSwitch, FollowsBitTwoOfTheMask) {
  // Masks 0 and 2 give 0, masks 4 and 6 give 1. The 2 and the 6 show that the neighbouring bit has
  // no influence, and the final 0 leaves the switch off.
  for (int mask : {0, 2, 4, 6, 0}) {
    EXPECT_EQ(0, SeeTong_SetConnectEnable(mask));
    EXPECT_EQ((mask >> 2) & 1, SeeTong_GetConnectEnable());
  }
}

// ---- session ----

struct Recorder {
  // Guards the three vectors, which the loop thread fills while the test thread waits on them or
  // reads them.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<int> caps;
  std::vector<SeetongLightCfg> lights;
  std::vector<SeetongHumanCfg> humans;
  std::function<void(int)> hook;  // runs inside the callback, on the loop thread

  static int Cb(int type, void *user, void *data) {
    auto *r = static_cast<Recorder *>(user);
    // Runs before the lock is taken, so a hook may block or close the session without stopping the
    // test thread from using the recorder.
    if (r->hook) r->hook(type);
    std::lock_guard<std::mutex> l(r->lock);
    // For a capability the pointer itself carries the number. For the other two types it points to
    // a record, which is copied before the callback returns.
    if (type == SEETONG_CB_CAPABILITY) r->caps.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    if (type == SEETONG_CB_LIGHT) r->lights.push_back(*static_cast<SeetongLightCfg *>(data));
    if (type == SEETONG_CB_HUMAN) r->humans.push_back(*static_cast<SeetongHumanCfg *>(data));
    r->cv.notify_all();
    return 0;
  }
  // Waits until at least these many callbacks of each kind have come since the recorder was made,
  // not since this call. To wait for a new one, a test passes the earlier count plus one. False
  // means the time ran out.
  bool WaitCounts(size_t caps_, size_t lights_, size_t humans_, int ms = 8000) {
    std::unique_lock<std::mutex> l(lock);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] {
      return caps.size() >= caps_ && lights.size() >= lights_ && humans.size() >= humans_;
    });
  }
};

class SeetongSession : public ::testing::Test {
 protected:
  void SetUp() override {
    Seetong_SetSecondMs(100);  // heartbeat tick 1 s, read time-out 1.5 s
    // Sessions are counted for the whole process, so the tests compare with the number before they
    // opened any.
    baseline_ = Seetong_LiveSessions();
  }
  void TearDown() override {
    if (session_) Seetong_DisConnection(session_);
    session_ = nullptr;
    // Every session goes back to the loop thread and is freed there.
    EXPECT_TRUE(WaitFor([&] { return Seetong_LiveSessions() == baseline_; }));
    Seetong_SetFactoryPassword("");
    Seetong_SetDefaultPassword("907318");
  }
  std::unique_ptr<qxtest::PeerScript> Camera(const std::string &extra) {
    std::string cfg = "'{\"ip\": \"127.0.0.2\"" + (extra.empty() ? "" : ", " + extra) + "}'";
    auto p = std::unique_ptr<qxtest::PeerScript>(new qxtest::PeerScript("seetong_device.py", cfg, "{log}"));
    // Seetong_Connection takes no port, so the session must find it in the device list. Adding the
    // same address again replaces the port of the camera before.
    if (p->ok()) inner_AddDevice("127.0.0.2", p->port());
    return p;
  }
  // The default password contains characters that XML reserves, so each logon also exercises the
  // escaping.
  void Open(const char *password = "Cam<&'pw") {
    session_ = Seetong_Connection("127.0.0.2", 1, "admin", password, Recorder::Cb, &rec_);
    ASSERT_NE(nullptr, session_);
  }
  static void ExpectLight(const SeetongLightCfg &c, int mode, int ctrl, int val) {
    EXPECT_EQ(mode, c.m_iLightMode);
    EXPECT_EQ(ctrl, c.m_iLightCtrl);
    EXPECT_EQ(val, c.m_iLightVal);
  }
  int baseline_ = 0;
  Recorder rec_;
  SeetongParam *session_ = nullptr;
};

TEST_F(SeetongSession, LogsOnHandsOverTheKeyAndDeliversTheCameraSettings) {
  qxtest::MakeDirs(qxtest::RootPath("/mnt/rtmsg"));
  // The switch files must exist before the poll that looks for them; the client log read at the
  // end of this test depends on it. They are removed and polled again there, so that later tests
  // run without this logging.
  qxtest::WriteFile("ravlononvif_dbg", "");
  qxtest::WriteFile("ravlononvif_dbg1", "");
  DebugSwitchPoll();
  // Messages arrive in five-byte pieces.
  auto cam = Camera("\"split\": true, \"light\": [1, 1, 60], \"human\": [1, 0, 1, 0]");
  ASSERT_TRUE(cam->ok());
  Open();
  ASSERT_TRUE(rec_.WaitCounts(1, 1, 1));
  EXPECT_EQ(SEETONG_CAP_LIGHT_MODE | SEETONG_CAP_HUMAN_FORM | SEETONG_CAP_LIGHT_AUDIO_ALARM, rec_.caps[0]);
  ExpectLight(rec_.lights[0], 2, 0, 60);  // wire mode 1 is mode 2, control swapped
  EXPECT_EQ(1, rec_.humans[0].m_iHumanDetEnable);
  EXPECT_EQ(0, rec_.humans[0].m_iShowAlarmCount);
  EXPECT_EQ(1, rec_.humans[0].m_iLightAlarmEnable);
  EXPECT_EQ(0, rec_.humans[0].m_iAudioAlarmEnable);

  auto logon = Lines(*cam, "logon");
  ASSERT_EQ(1u, logon.size());
  EXPECT_EQ("admin", Field(logon[0], "user"));
  EXPECT_EQ("Cam<&'pw", Field(logon[0], "password"));  // escaped on the wire, intact at the camera
  EXPECT_EQ("1", Field(logon[0], "method"));
  auto key = Lines(*cam, "key");
  ASSERT_EQ(1u, key.size());
  std::string rand = Field(key[0], "value");
  EXPECT_EQ("32", Field(key[0], "length"));
  ASSERT_EQ(32u, rand.size());
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char ch : rand) EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch))) << rand;
  // The settings were asked for enciphered.
  ASSERT_EQ(1u, Requests(*cam, "1300").size());
  EXPECT_EQ("true", Field(Requests(*cam, "1300")[0], "enciphered"));
  EXPECT_EQ("true", Field(Requests(*cam, "1417")[0], "enciphered"));
  // Heartbeats follow every tick.
  EXPECT_TRUE(WaitFor([&] { return Lines(*cam, "heartbeat").size() >= 2; }));

  // Neither the password nor the key text reaches the log.
  std::string log = qxtest::ReadFile(qxtest::RootPath("/mnt/rtmsg/onvif_client.log"));
  // Proves first that the log was written at all; in an empty one the searches that follow would
  // find nothing and prove nothing.
  EXPECT_NE(std::string::npos, log.find("seetong"));
  EXPECT_EQ(std::string::npos, log.find("Cam<&"));
  EXPECT_EQ(std::string::npos, log.find(rand));
  EXPECT_EQ(std::string::npos, log.find("kq27wm304851pxzd"));
  unlink("ravlononvif_dbg");
  unlink("ravlononvif_dbg1");
  DebugSwitchPoll();
}

TEST_F(SeetongSession, WritesSettingsAndReadsThemBack) {
  auto cam = Camera("");
  ASSERT_TRUE(cam->ok());
  Open();
  ASSERT_TRUE(rec_.WaitCounts(1, 1, 1));

  // A round trip: mode 2 with control 0 goes out as mode 1 with control 1, and the answer read
  // back is turned into 2 and 0 again. The value 70 passes unchanged.
  SeetongLightCfg light{2, 0, 70};
  ASSERT_EQ(0, Seetong_SetLightConfig(session_, &light));
  ExpectLight(light, 1, 1, 70);  // the caller's record holds the wire values
  // After the light is written both settings are delivered anew, so the counts for light and human
  // each rise from 1 to 2. The write of the human settings below then brings its third.
  ASSERT_TRUE(rec_.WaitCounts(1, 2, 2));
  ExpectLight(rec_.lights[1], 2, 0, 70);
  auto set = Requests(*cam, "1301");
  ASSERT_EQ(1u, set.size());
  EXPECT_EQ("true", Field(set[0], "enciphered"));
  EXPECT_EQ("[[\"LightMode\", \"1\"], [\"LightCtrl\", \"1\"], [\"LightVal\", \"70\"]]", Field(set[0], "attrs"));

  SeetongHumanCfg human{0, 1, 0, 1};
  ASSERT_EQ(0, Seetong_SetHumanDetectionConfig(session_, &human));
  ASSERT_TRUE(rec_.WaitCounts(1, 2, 3));
  {
    std::lock_guard<std::mutex> l(rec_.lock);
    const SeetongHumanCfg &h = rec_.humans.back();
    EXPECT_EQ(0, h.m_iHumanDetEnable);
    EXPECT_EQ(1, h.m_iShowAlarmCount);
    EXPECT_EQ(0, h.m_iLightAlarmEnable);
    EXPECT_EQ(1, h.m_iAudioAlarmEnable);
  }
  auto hset = Requests(*cam, "1416");
  ASSERT_EQ(1u, hset.size());
  // The caller's four values 0, 1, 0, 1 go into Enable, ShowAlarmCount, LightAlarmEnable and
  // AudioAlarmEnable. The remaining attributes are fixed and sent along with every write of these
  // settings seen here.
  EXPECT_EQ("[[\"Enable\", \"0\"], [\"ShowAlarmCount\", \"1\"], [\"DetectionSens\", \"25\"], "
            "[\"LightAlarmEnable\", \"0\"], [\"Lightduration\", \"30\"], [\"LightSchedulEMode\", \"1\"], "
            "[\"LightAlarmPeriodNum\", \"1\"], [\"LightAlarmPeriod\", \"[0:00:00-23:59:59],\"], "
            "[\"AudioAlarmEnable\", \"1\"], [\"AudioAlarmTimes\", \"3\"], [\"AudioSchEduleMode\", \"2\"], "
            "[\"AudioAlarmPerioDNum\", \"1\"], [\"AudioAlarmPeriod\", \"[00:00:00-23:59:59],\"]]",
            Field(hset[0], "attrs"));

  // Defaults: light {0, 1, 50} goes out as "0", "0", "50", then {1, 1, 1, 1}.
  ASSERT_EQ(0, Seetong_SetDefParam(session_));
  // The light is written first, so once the second human request is in the log, the second light
  // request at index 1 is there too.
  ASSERT_TRUE(WaitFor([&] { return Requests(*cam, "1416").size() == 2; }));
  EXPECT_EQ("[[\"LightMode\", \"0\"], [\"LightCtrl\", \"0\"], [\"LightVal\", \"50\"]]",
            Field(Requests(*cam, "1301")[1], "attrs"));
  EXPECT_NE(std::string::npos, Field(Requests(*cam, "1416")[1], "attrs").find("[\"Enable\", \"1\"], [\"ShowAlarmCount\", \"1\"]"));

  // A plain read asks again and delivers again.
  size_t before;
  {
    std::lock_guard<std::mutex> l(rec_.lock);  // the loop thread may still deliver
    before = rec_.lights.size();
  }
  ASSERT_EQ(0, Seetong_GetLightConfig(session_));
  // Waits for one light more than were counted before the request, as earlier deliveries would
  // satisfy a fixed number.
  ASSERT_TRUE(rec_.WaitCounts(1, before + 1, 1));
  EXPECT_EQ(-1, Seetong_SetLightConfig(session_, nullptr));
  EXPECT_EQ(-1, Seetong_SetHumanDetectionConfig(nullptr, &human));
  EXPECT_EQ(-1, Seetong_GetHumanDetectionConfig(nullptr));
  EXPECT_EQ(-1, Seetong_SetDefParam(nullptr));
  EXPECT_EQ(-1, Seetong_DisConnection(nullptr));
}

TEST_F(SeetongSession, ReconnectsAfterTheCameraDropsTheConnectionAndKeepsTheKeyText) {
  auto cam = Camera("\"drop_after_human\": true");
  ASSERT_TRUE(cam->ok());
  Open();
  ASSERT_TRUE(rec_.WaitCounts(1, 1, 1));
  // Freed at the next tick, a new logon at the one after.
  ASSERT_TRUE(WaitFor([&] { return Lines(*cam, "key").size() >= 2; }));
  auto keys = Lines(*cam, "key");
  EXPECT_EQ(Field(keys[0], "value"), Field(keys[1], "value"));
  EXPECT_EQ("2", Field(keys[1], "connection"));
  ASSERT_TRUE(rec_.WaitCounts(2, 2, 2));
  // Normal again: heartbeats on the new connection.
  EXPECT_TRUE(WaitFor([&] {
    // The log still holds the first connection's heartbeats, so the connection number has to be
    // checked.
    for (const std::string &l : Lines(*cam, "heartbeat"))
      if (Field(l, "connection") == "2") return true;
    return false;
  }));
}

TEST_F(SeetongSession, AHostileOrSilentCameraIsReconnected) {
  for (const char *mode : {"silent", "oversize", "bad_magic", "garbage"}) {
    SCOPED_TRACE(mode);
    auto cam = Camera(std::string("\"hostile\": \"") + mode + "\"");
    ASSERT_TRUE(cam->ok());
    Open();
    // A second logon shows that the session gave up the connection and came back by itself. No key
    // line and no capability callback means that none of the attempts got past the logon.
    EXPECT_TRUE(WaitFor([&] { return Lines(*cam, "logon").size() >= 2; })) << cam->log();
    EXPECT_TRUE(Lines(*cam, "key").empty());
    EXPECT_EQ(0u, rec_.caps.size());
    // Closed in each pass, since the next one opens a new session in the same member and TearDown
    // closes only the last.
    Seetong_DisConnection(session_);
    session_ = nullptr;
  }
}

TEST_F(SeetongSession, TheFactoryPasswordLogsOnWithTheCamerasDefault) {
  struct Case {
    const char *factory, *cameraDefault, *given, *sent;
  } cases[] = {
      {"", "907318", "", ""},                    // no factory password set: nothing replaced
      {"Factory1", "907318", "Factory1", "907318"},
      {"Factory1", "555aaa", "Factory1", "555aaa"},
      {"Factory1", "907318", "Other", "Other"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    // Both are set before the session opens, so that its first logon already uses them.
    Seetong_SetFactoryPassword(c.factory);
    Seetong_SetDefaultPassword(c.cameraDefault);
    auto cam = Camera("");
    ASSERT_TRUE(cam->ok());
    Open(c.given);
    ASSERT_TRUE(WaitFor([&] { return !Lines(*cam, "logon").empty(); }));
    EXPECT_EQ(c.sent, Field(Lines(*cam, "logon")[0], "password"));
    Seetong_DisConnection(session_);
    session_ = nullptr;
  }
  EXPECT_EQ(-1, Seetong_SetKeyConstant("short"));
}

TEST_F(SeetongSession, RequestsFailWithoutAConnection) {
  inner_AddDevice("127.0.0.2", 1);  // nothing listens there
  // Opening succeeds although nobody listens: the connection is made in the background and its
  // failure shows only later, when requests return -1. An address that cannot be read is refused
  // at once with a null session.
  session_ = Seetong_Connection("127.0.0.2", 0, "admin", "x", Recorder::Cb, &rec_);
  ASSERT_NE(nullptr, session_);
  // Refused: the next tick frees the connection and requests fail.
  EXPECT_TRUE(WaitFor([&] { return Seetong_GetLightConfig(session_) == -1; }));
  EXPECT_EQ(nullptr, Seetong_Connection("not an address", 0, "admin", "x", Recorder::Cb, &rec_));
  EXPECT_EQ(nullptr, Seetong_Connection(nullptr, 0, "admin", "x", Recorder::Cb, &rec_));
}

TEST_F(SeetongSession, IsFreedOnlyAfterTheCallbackThatRunsReturns) {
  auto cam = Camera("");
  ASSERT_TRUE(cam->ok());
  // 1. Closed from another thread while the loop thread sits in the
  // session's callback: the callback finishes on live memory.
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  // Holds the loop thread in the capability callback, the first to arrive. Waiting on cv gives up
  // m, so the test thread can look at inside and set release.
  rec_.hook = [&](int type) {
    if (type != SEETONG_CB_CAPABILITY) return;
    std::unique_lock<std::mutex> l(m);
    inside = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  Open();
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(8), [&] { return inside; }));
  }
  // Returns while the callback is still blocked, so closing only marks the end of the session and
  // does not wait for it.
  ASSERT_EQ(0, Seetong_DisConnection(session_));
  session_ = nullptr;
  // Time for a session freed too early to show up in the count.
  usleep(100000);
  EXPECT_EQ(baseline_ + 1, Seetong_LiveSessions());  // still in use by the callback
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitFor([&] { return Seetong_LiveSessions() == baseline_; }));
  // No further callback of the closed session: the light answer is not delivered.
  usleep(300000);
  // Read without the recorder's lock: the session is gone, so no thread writes to the vector any
  // more.
  EXPECT_TRUE(rec_.lights.empty());

  // 2. Closed from inside its own callback.
  Recorder self;
  SeetongParam *s = nullptr;
  std::mutex sl;
  self.hook = [&](int type) {
    // The loop thread may get here before Seetong_Connection has returned. The test holds sl until
    // s is assigned, so the hook waits and cannot miss its only capability callback with s still
    // null.
    std::lock_guard<std::mutex> l(sl);
    if (type == SEETONG_CB_CAPABILITY && s) {
      Seetong_DisConnection(s);
      s = nullptr;
    }
  };
  {
    std::lock_guard<std::mutex> l(sl);
    s = Seetong_Connection("127.0.0.2", 0, "admin", "x", Recorder::Cb, &self);
    ASSERT_NE(nullptr, s);
  }
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(sl);
    // Both conditions are needed: s becomes null inside the callback, but the session is freed
    // only after that callback has returned.
    return s == nullptr && Seetong_LiveSessions() == baseline_;
  }));

  // 3. Opened and closed at once, many times, while the camera answers.
  for (int i = 0; i < 20; ++i) {
    // The hook from the first part is still installed, but release stays true, so it lets each
    // callback pass at once.
    SeetongParam *quick = Seetong_Connection("127.0.0.2", 0, "admin", "x", Recorder::Cb, &rec_);
    ASSERT_NE(nullptr, quick);
    // Pauses of 0 to 9.5 ms in steps of 0.5 ms, so that the close meets different stages of
    // connecting and logging on.
    usleep(static_cast<useconds_t>(i * 500));
    Seetong_DisConnection(quick);
  }
  // A session is freed once its callback in flight returned: none of them
  // still runs this test's hook, whose state lives in this frame.
  EXPECT_TRUE(WaitFor([&] { return Seetong_LiveSessions() == baseline_; }));
}

// ---- the plug-in's glue ----

TEST(SeetongGlue, ADeviceGetsOneSessionAtMostEverySixSeconds) {
  Seetong_SetSecondMs(100);
  qxtest::PeerScript cam("seetong_device.py", "'{\"ip\": \"127.0.0.2\"}'", "{log}");
  ASSERT_TRUE(cam.ok());
  SeeTong_ResetForTest();
  // Zeroed memory makes the session pointer start as null, meaning no session. The mutex still
  // needs its own initialisation, and the record is released with free to match calloc.
  auto *nvs = static_cast<TNvsCtrl *>(calloc(1, sizeof(TNvsCtrl)));
  pthread_mutex_init(&nvs->m_tSeetongLock, nullptr);
  snprintf(nvs->m_tNvsInfo.m_serIP, sizeof(nvs->m_tNvsInfo.m_serIP), "127.0.0.2");
  snprintf(nvs->m_tNvsInfo.m_strUserName, sizeof(nvs->m_tNvsInfo.m_strUserName), "admin");
  snprintf(nvs->m_tNvsInfo.m_strUserPsw, sizeof(nvs->m_tNvsInfo.m_strUserPsw), "pw");
  // Places the last attempt ten seconds back, beyond the six that must pass, so the first question
  // is answered with yes at any uptime.
  nvs->m_iLastTryToConnect = static_cast<int>(OnvifUptime()) - 10;

  EXPECT_EQ(0, inner_IsSeetong(nvs));
  inner_AddDevice("127.0.0.2", cam.port());
  EXPECT_EQ(1, inner_IsSeetong(nvs));
  // A yes also records the time of the attempt, which is why the same question right after it
  // gives 0.
  EXPECT_EQ(1, inner_SeetongShouldTry(nvs));
  EXPECT_EQ(0, inner_SeetongShouldTry(nvs));  // within six seconds
  int base = Seetong_LiveSessions();
  ASSERT_EQ(0, inner_CreateSeetongConn(nvs));
  void *first = nvs->m_pSeetong;
  // Succeeds without opening anything: the pointer stays the same, and the camera sees a single
  // logon.
  ASSERT_EQ(0, inner_CreateSeetongConn(nvs));  // one session per device
  EXPECT_EQ(first, nvs->m_pSeetong);
  EXPECT_TRUE(WaitFor([&] { return Lines(cam, "logon").size() == 1u && !Lines(cam, "key").empty(); }));
  // Moves the clock 7 s on, past the six, so that the 0 can only be due to the open session.
  g_lOnvifUptimeSkew += 7;
  EXPECT_EQ(0, inner_SeetongShouldTry(nvs));  // a session is open
  EXPECT_EQ(0, inner_DestroySeetongConn(nvs));
  EXPECT_EQ(nullptr, nvs->m_pSeetong);
  // Destroying a second time finds a null pointer and still counts as success.
  EXPECT_EQ(0, inner_DestroySeetongConn(nvs));
  g_lOnvifUptimeSkew += 7;
  EXPECT_EQ(1, inner_SeetongShouldTry(nvs));
  // Takes back the two steps of 7 s, since the skew is global and would shift the clock for later
  // tests.
  g_lOnvifUptimeSkew -= 14;
  // The session is freed on the loop thread some time after the close, so the test waits for that
  // before it releases the device record.
  EXPECT_TRUE(WaitFor([&] { return Seetong_LiveSessions() == base; }));
  pthread_mutex_destroy(&nvs->m_tSeetongLock);
  free(nvs);
  SeeTong_ResetForTest();
}

}  // namespace
