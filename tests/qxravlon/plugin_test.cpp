// The plug-in as the manager sees it, in-process: Init, the module table's
// slots and callbacks, against the device simulator on 127.0.0.2. Logon in
// both forms and the session texts, heartbeats, the data-connection
// announce, frames byte for byte, the full report, and the faults a device
// can cause. Init runs once per test process (each test is its own
// process under CTest); a time scale runs the long waits fast.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/qxr_clock.h"
#include "net/qx_connection.h"
#include "plugkit/frame_package.h"
#include "qx_daylight.h"
#include "qx_test.h"
#include "qxr_test_util.h"

using namespace qxrtest;
using std::chrono::milliseconds;

namespace {

struct Event {
  std::vector<int> chans;
  int kind;
  int code;
  intptr_t value;
  // The records of the connected report (MAC text) and the stream header,
  // read during the call: a value that points is valid only then.
  std::vector<char> record;
};

struct Delivered {
  std::vector<int> chans;
  std::string bytes;
  int type;
};

class Plugin : public ::testing::Test {
 protected:
  static Plugin *self_;

  static int OnEvent(TIpChan **chans, int count, int kind, int code, void *value) {
    Plugin *p = self_;
    if (!p) return 0;
    Event e{{}, kind, code, reinterpret_cast<intptr_t>(value), {}};
    for (int i = 0; i < count; ++i) e.chans.push_back(chans[i] ? *reinterpret_cast<int32_t *>(chans[i]) : -1);
    const char *rec = static_cast<const char *>(value);
    if (kind == NVS_EVENT_CONNECT && code == MSG_CONNECT_SUCCESS && rec) e.record.assign(rec, rec + strnlen(rec, 40));
    if (kind == NVS_EVENT_CONNECT && code == MSG_VIDEO_HEADER && rec) e.record.assign(rec, rec + 4 * sizeof(int32_t));
    std::lock_guard<std::mutex> g(p->lock_);
    p->events_.push_back(e);
    return code == MSG_BITRATE_ADMIT ? p->admit.load() : 0;
  }

  static int OnData(TIpChan **chans, int count, void *pkg, int len, int type) {
    Plugin *p = self_;
    if (!p) return 0;
    Delivered d{{}, std::string(reinterpret_cast<char *>(plugkit::PackageData(pkg)), static_cast<size_t>(len)), type};
    EXPECT_EQ(len, plugkit::PackageBytes(pkg)) << "word 0 holds the frame's bytes";
    for (int i = 0; i < count; ++i) d.chans.push_back(*reinterpret_cast<int32_t *>(chans[i]));
    std::lock_guard<std::mutex> g(p->lock_);
    p->frames_.push_back(d);
    return 0;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "Init opens a raw packet socket: needs root";
    self_ = this;
    module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, nullptr);
    ASSERT_NE(nullptr, module);
  }
  void TearDown() override {
    if (module) Module_Uninit();
    qxr_SetTimeScaleForTest(1);
    self_ = nullptr;
  }

  static TNVSITEM Item(const DeviceSim &sim, int chn = 0, int stream = 0, const char *user = "admin",
                       const char *pw = "admin") {
    TNVSITEM it;
    std::memset(&it, 0, sizeof it);
    std::strcpy(it.m_serIP, "127.0.0.2");
    it.m_iPort = sim.devicePort();
    it.m_serChan = chn;
    it.m_serStream = stream;
    std::strcpy(it.m_strUserName, user);
    std::strcpy(it.m_strUserPsw, pw);
    return it;
  }
  VideoChannel *Connect(TNVSITEM it, HostChan &h) {
    return static_cast<VideoChannel *>(module->module_Connect(&it, h.chan()));
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  std::vector<Event> With(int code) {
    std::vector<Event> out;
    for (const Event &e : Events())
      if (e.code == code && e.kind != NVS_EVENT_BRACKET) out.push_back(e);
    return out;
  }
  std::vector<Delivered> Frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_.size();
  }
  // Frame numbers delivered so far.
  std::vector<uint32_t> FrameNumbers() {
    std::vector<uint32_t> out;
    for (const Delivered &d : Frames()) {
      plugkit::FrameHead h;
      if (plugkit::ReadFrameHead(d.bytes.data(), &h)) out.push_back(h.frameNo);
    }
    return out;
  }
  // The device's last log lines, for a failure's message.
  static std::string Tail(const DeviceSim &sim, size_t n = 12) {
    auto log = sim.Log();
    std::string out;
    for (size_t i = log.size() > n ? log.size() - n : 0; i < log.size(); ++i) out += "\n  " + log[i];
    return out;
  }
  static bool TextHas(const DeviceSim &sim, const std::string &what) {
    for (const std::string &t : sim.Texts())
      if (t.find(what) != std::string::npos) return true;
    return false;
  }
  static bool LogHas(const DeviceSim &sim, const std::string &what, int times = 1) {
    int n = 0;
    for (const std::string &l : sim.Log()) n += l.find(what) != std::string::npos;
    return n >= times;
  }
  // Command texts the device received, heartbeats left out.
  static std::vector<std::string> Texts(const DeviceSim &sim) {
    std::vector<std::string> out;
    for (const std::string &t : sim.Texts())
      if (!t.empty()) out.push_back(t);
    return out;
  }
  std::string FramesFile(const std::vector<std::string> &frames) {
    std::string path = qxtest::WorkDir() + "/frames.bin";
    EXPECT_TRUE(WriteFrames(path, frames));
    return path;
  }

  // Host channel records live as long as the fixture: the plug-in's
  // threads may still report to them until Module_Uninit in TearDown.
  HostChan &Host(int id) {
    hosts_.emplace_back(id);
    return hosts_.back();
  }

  std::deque<HostChan> hosts_;
  NvsModule *module = nullptr;
  std::atomic<int> admit{0};
  std::mutex lock_;
  std::vector<Event> events_;
  std::vector<Delivered> frames_;
};

Plugin *Plugin::self_ = nullptr;

TEST_F(Plugin, TableAndPools) {
  EXPECT_EQ(NVS_MODULE_PRIVATE, module->m_iModuleType);
  EXPECT_STREQ("Qorvex", module->m_cModuleName);
  EXPECT_EQ(14, module->m_iNum);
  EXPECT_EQ(15, qx_connection_count(QXCONN_POOL_COMMAND));
  EXPECT_EQ(42, qx_connection_count(QXCONN_POOL_DATA));
  EXPECT_EQ(42, videochannel_total());
  EXPECT_EQ(module, Init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, nullptr)) << "a second Init keeps the table";
  EXPECT_NE(nullptr, module->module_Connect);
  EXPECT_EQ(nullptr, module->module_SetOsdChannnelTitlePara);
  EXPECT_TRUE(qxtest::WaitFor([] { return thread_record_count() == 4; }))
      << "receive worker, heartbeat, state and directory thread";
  EXPECT_EQ(0, module->module_GetNetCost());
  char small[8] = "xxxxxxx";
  EXPECT_EQ(0, module->module_GetDebug(small, static_cast<int>(0x80000000)));
  EXPECT_STREQ("xxxxxxx", small) << "a negative size writes nothing into the buffer";
  EXPECT_EQ(0, module->module_GetDebug(nullptr, -1));
}

// The main road: digest logon, the session texts in their order, the
// heartbeat, the announce, the report bracket and frames byte for byte.
TEST_F(Plugin, LogonSessionTextsReportAndFrames) {
  auto frames = MakeFrames(30, 10, 300, 9000);
  DeviceSim sim("--channels 1 --heartbeat 0.2 --frames " + FramesFile(frames));
  ASSERT_TRUE(sim.ok());
  HostChan &host = Host(7);
  VideoChannel *vc = Connect(Item(sim), host);
  ASSERT_NE(nullptr, vc);

  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() >= frames.size(); }, milliseconds(20000)))
      << FrameCount() << " frames";
  auto got = Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(got[i].bytes == frames[i]) << "frame " << i;
    EXPECT_EQ(frames[i][8], got[i].type) << "frame " << i;
    EXPECT_EQ(std::vector<int>{7}, got[i].chans);
  }

  const std::string p = "127.0.0.2\t";
  auto texts = Texts(sim);
  ASSERT_GE(texts.size(), 8u);
  EXPECT_EQ(p + "IP\tUSER\tLOGON\t" + Digest("admin") + "\t" + Digest("admin") + "\t\t0\tUTF-8\t1\n\n\n", texts[0]);
  std::vector<std::string> session;
  for (const std::string &t : texts)
    if (t.find("INNER\tCONNECT") == std::string::npos && t.find("FORCE_IFRAME") == std::string::npos)
      session.push_back(t);
  ASSERT_GE(session.size(), 7u);
  const int calendar = GetNvrSalorCalenderEnable();
  EXPECT_EQ(p + "PROXY\tPARASET\tTIME\tTIMEZONE\t" + std::to_string(qx_getCurTimeZone(0)) + "\n\n\n", session[1]);
  EXPECT_EQ(p + "PROXY\tPARASET\tCOMMONENABLE\t45066\t2147483647\t" + std::to_string(calendar ? calendar : 2) +
                "\n\n\n",
            session[2]);
  EXPECT_TRUE(std::regex_match(session[3], std::regex("127\\.0\\.0\\.2\tPROXY\tCMD\tSETUPLOCALTIME"
                                                      "\t20[0-9]{2}\t[0-9]+\t[0-9]+\t[0-9]+\t[0-9]+\t[0-9]+\n\n\n")))
      << session[3];
  EXPECT_EQ(p + "PROXY\tCMD\tGETPARAM\t1183\t0\t1001\n\n\n", session[4]);
  EXPECT_EQ(p + "PROXY\tCMD\tGETPARAM\t1170\t0\t1001\n\n\n", session[5]);
  EXPECT_EQ(p + "PROXY\tCMD\tGETPARAM\t1135\t0\t1001\n\n\n", session[6]);
  EXPECT_TRUE(LogHas(sim, "announce 0 7 0")) << "wire 0, the device's connection id, flag 0";
  EXPECT_TRUE(qxtest::WaitFor([&] {
    int beats = 0;
    for (const std::string &t : sim.Texts()) beats += t.empty();
    return beats >= 2;
  })) << "empty heartbeat frames once a second";
  // A key frame is asked for main and sub stream at the stream's header.
  EXPECT_NE(std::find(texts.begin(), texts.end(), p + "PROXY\tCMD\tFORCE_IFRAME\t0\n\n\n"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), p + "PROXY\tCMD\tFORCE_IFRAME\t1\n\n\n"), texts.end());

  // Reports: the admission asked once, then one bracketed full report that
  // ends with the connected report.
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_CONNECT_SUCCESS).empty(); }));
  auto all = Events();
  std::vector<std::pair<int, int>> seq;
  for (const Event &e : all) seq.emplace_back(e.kind, e.code);
  auto at = [&](int kind, int code) {
    return std::find(seq.begin(), seq.end(), std::make_pair(kind, code)) - seq.begin();
  };
  const auto admitAt = at(NVS_EVENT_CONNECT, MSG_BITRATE_ADMIT), begin = at(NVS_EVENT_BRACKET, 0),
             end = at(NVS_EVENT_BRACKET, 1), connected = at(NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS);
  ASSERT_LT(end, static_cast<long>(seq.size()));
  EXPECT_LT(admitAt, begin);
  EXPECT_EQ(std::make_pair(1, 0x30f), seq[static_cast<size_t>(begin) + 1]);
  EXPECT_EQ(connected + 1, end) << "the connected report closes the report";
  const std::vector<char> &mac = all[static_cast<size_t>(connected)].record;
  EXPECT_EQ(std::string("00:11:22:33:44:55"), std::string(mac.begin(), mac.end()))
      << "the value points at the MAC text (valid during the call only)";
  for (auto i = begin; i <= end; ++i) EXPECT_EQ(std::vector<int>{7}, all[static_cast<size_t>(i)].chans);
  const auto header = at(NVS_EVENT_CONNECT, MSG_VIDEO_HEADER);
  EXPECT_LT(header, begin) << "the stream header is reported when it arrives";
  ASSERT_EQ(4 * sizeof(int32_t), all[static_cast<size_t>(header)].record.size());
  int32_t dim[4];
  std::memcpy(dim, all[static_cast<size_t>(header)].record.data(), sizeof dim);
  EXPECT_EQ(1920, dim[0]);
  EXPECT_EQ(1080, dim[1]);
  EXPECT_EQ(21, dim[2]) << "encoder type 0 stands for 21";
  EXPECT_EQ(25, dim[3]);

  // The status text names the stream and its device.
  std::vector<char> status(16384);
  EXPECT_EQ(0, module->module_GetDebug(status.data(), static_cast<int>(status.size())));
  std::string text(status.data());
  EXPECT_NE(std::string::npos, text.find("Tcp Client"));
  EXPECT_NE(std::string::npos, text.find("\t7\t0\tMAIN\t")) << text;
  EXPECT_NE(std::string::npos, text.find("127.0.0.2:" + std::to_string(sim.devicePort()))) << text;
  EXPECT_NE(std::string::npos, text.find("2=LOGON_SUCCESS"));
  char cut[120];
  EXPECT_EQ(0, module->module_GetDebug(cut, sizeof cut));
  EXPECT_LT(std::strlen(cut), sizeof cut);
  EXPECT_EQ(std::string::npos, std::string(cut).find("Tcp Client")) << "cut after the last piece that fit";

  // Bandwidth in use: the connected main stream's bit rate, once the plug-in
  // has served the device again.
  UnderWorkLock(vc, [vc](NvsItem *) { return videoparam_find(vc)->m_stMainParam.m_iBitRate = 512; });
  EXPECT_TRUE(qxtest::WaitFor([&] { return module->module_GetNetCost() == 512; })) << module->module_GetNetCost();
  // A negative rate from the device costs nothing; it takes nothing off the sum.
  UnderWorkLock(vc, [vc](NvsItem *) { return videoparam_find(vc)->m_stMainParam.m_iBitRate = -512; });
  EXPECT_TRUE(qxtest::WaitFor([&] { return module->module_GetNetCost() == 0; })) << module->module_GetNetCost();
  EXPECT_EQ(0, module->module_DisConnect(vc, host.chan()));
  EXPECT_EQ(0, module->module_GetNetCost());
  EXPECT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "withdraw 0") && TextHas(sim, "\tUSER\tLOGOFF\t"); }))
      << "the last channel withdraws its stream and logs the device off" << Tail(sim);
}

TEST_F(Plugin, KeyedLogonAfterARefusalThatCarriesAKey) {
  DeviceSim sim("--refuse-reason 3 --refuse-key K3yK3y12 --password s3cret --heartbeat 0.5");
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim, 0, 0, "Admin", "s3cret"), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "logon ok keyed"); }, milliseconds(30000)));
  auto texts = Texts(sim);
  std::vector<std::string> logons;
  for (const std::string &t : texts)
    if (t.find("\tUSER\tLOGON\t") != std::string::npos) logons.push_back(t);
  ASSERT_GE(logons.size(), 2u);
  EXPECT_EQ("127.0.0.2\tIP\tUSER\tLOGON\t" + Digest("Admin") + "\t" + Digest("s3cret") + "\t\t0\tUTF-8\t1\n\n\n",
            logons[0]);
  EXPECT_EQ("127.0.0.2\tIP\tUSER\tLOGON\t" + Digest("adminK3yK3y12") + "\t" + Digest("s3cretK3yK3y12") +
                "\t\t0\tUTF-8\t1\n\n\n",
            logons[1])
      << "the keyed form: lower-case user name and password, each followed by the key";
  EXPECT_TRUE(With(MSG_LOGON_FAILED).empty()) << "a key offer is not a failure to report";
}

// Three devices at once, each refusing with its own reason.
TEST_F(Plugin, RefusedLogonsReportTheirReason) {
  struct Row {
    int deviceReason;
    int reported;  // 0x309 value
    bool exempt;   // 0x308: the channel is not watched for data during the back-off
  } rows[] = {{1, CONNECTFAIL_ERRUSERPW, false}, {4, CONNECTFAIL_LOCKED, true}, {5, CONNECTFAIL_IPSHIELD, true}};
  std::vector<std::unique_ptr<DeviceSim>> sims;
  std::vector<HostChan *> hosts;
  for (const Row &r : rows) {
    sims.emplace_back(new DeviceSim("--heartbeat 0 --refuse-reason " + std::to_string(r.deviceReason)));
    hosts.push_back(&Host(10 + r.deviceReason));
    ASSERT_TRUE(sims.back()->ok());
    ASSERT_NE(nullptr, Connect(Item(*sims.back()), *hosts.back()));
  }
  ASSERT_TRUE(qxtest::WaitFor([&] { return With(MSG_LOGON_FAILED).size() >= 3; }, milliseconds(30000)));
  for (const Row &r : rows) {
    const int id = 10 + r.deviceReason;
    int failed = 0, exempt = 0;
    for (const Event &e : Events()) {
      if (e.chans != std::vector<int>{id}) continue;
      if (e.code == MSG_LOGON_FAILED && e.kind == NVS_EVENT_CONNECT) {
        EXPECT_EQ(r.reported, e.value) << "device reason " << r.deviceReason;
        ++failed;
      }
      exempt += e.code == MSG_HEART_EXEMPT;
    }
    EXPECT_GE(failed, 1) << r.deviceReason;
    EXPECT_EQ(r.exempt, exempt > 0) << r.deviceReason;
  }
  for (const Event &e : With(MSG_HEART_EXEMPT))
    EXPECT_TRUE(e.chans == std::vector<int>{14} || e.chans == std::vector<int>{15}) << "only its own channels";
}

// Several channels of one device: main and sub stream, and a second channel
// joining the streaming main stream, which gets a full report of its own.
TEST_F(Plugin, SeveralChannelsOfOneDevice) {
  auto frames = MakeFrames(40, 10, 200, 3000);
  DeviceSim sim("--channels 2 --heartbeat 0.5 --loop --fps 50 --frames " + FramesFile(frames));
  HostChan &main1 = Host(1), &sub1 = Host(2), &main2 = Host(3), &other = Host(4);
  VideoChannel *m = Connect(Item(sim, 0, 0), main1);
  VideoChannel *s = Connect(Item(sim, 0, 1), sub1);
  ASSERT_NE(nullptr, m);
  ASSERT_NE(nullptr, s);
  EXPECT_NE(m, s);
  ASSERT_TRUE(qxtest::WaitFor([&] { return With(MSG_CONNECT_SUCCESS).size() >= 2; }, milliseconds(30000)));
  EXPECT_TRUE(LogHas(sim, "announce 0 7 0") && LogHas(sim, "announce 2 7 0")) << "main wire 0, sub wire N + 0 = 2";
  {
    // The sub stream is reported connected without a full report.
    int brackets = 0;
    for (const Event &e : Events()) brackets += e.kind == NVS_EVENT_BRACKET && e.chans == std::vector<int>{2};
    EXPECT_EQ(0, brackets);
  }
  const size_t before = Events().size();
  VideoChannel *m2 = Connect(Item(sim, 0, 0), main2);
  EXPECT_EQ(m, m2) << "the same stream, the same handle";
  ASSERT_TRUE(qxtest::WaitFor([&] {
    for (const Event &e : Events())
      if (e.kind == NVS_EVENT_BRACKET && e.code == 1 && e.chans == std::vector<int>{3}) return true;
    return false;
  }));
  auto all = Events();
  int toFirst = 0, direct = 0;
  for (size_t i = before; i < all.size(); ++i) {
    if (all[i].chans == std::vector<int>{1}) ++toFirst;
    if (all[i].code == 0x6007 || all[i].code == 0x6008) {
      ++direct;
      EXPECT_EQ((std::vector<int>{1, 3}), all[i].chans) << "these two go to every channel of the stream";
    }
  }
  EXPECT_EQ(0, toFirst) << "the first channel gets no second report";
  EXPECT_EQ(2, direct);
  ASSERT_TRUE(qxtest::WaitFor([&] {
    for (const Delivered &d : Frames())
      if (d.chans == std::vector<int>{1, 3}) return true;
    return false;
  })) << "frames go to both channels of the main stream";
  // A different device address is a different device.
  TNVSITEM elsewhere = Item(sim);
  elsewhere.m_iPort += 100;
  VideoChannel *o = Connect(elsewhere, other);
  ASSERT_NE(nullptr, o);
  EXPECT_NE(m->m_pNvs, o->m_pNvs);
}

// Faults on the data connection. Stray bytes between frames cost nothing;
// stray bytes inside a frame, a frame-number gap and a frame longer than
// its header says drop frames until the next I-frame, and each such drop
// asks the device for one.
TEST_F(Plugin, DataFaultsDropOnlyWhatTheyBreak) {
  DeviceSim sim("--channels 1 --heartbeat 0.5");
  HostChan &host = Host(1);
  VideoChannel *vc = Connect(Item(sim), host);
  ASSERT_NE(nullptr, vc);
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "announce 0"); }, milliseconds(30000)));
  // A device cuts each frame into pieces of its own; no piece holds the
  // end of one frame and the start of the next.
  int files = 0;
  auto send = [&](const std::vector<std::string> &f, int piece) {
    for (const std::string &frame : f) {
      std::string path = qxtest::WorkDir() + "/part" + std::to_string(files++) + ".bin";
      ASSERT_TRUE(WriteFrames(path, {frame}));
      ASSERT_EQ("ok", sim.Control("pieces data " + path + " " + std::to_string(piece)));
    }
  };
  auto hex = [](const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  auto keyAsks = [&] {
    int asks = 0;
    for (const std::string &t : Texts(sim)) asks += t.find("FORCE_IFRAME\t0\n") != std::string::npos;
    return asks;
  };
  send({MakeFrame(1, 0, 2000), MakeFrame(2, 1, 3000)}, 700);
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == 2; }));
  const int asksAtStart = keyAsks();
  // Between frames, again and again: every frame arrives.
  for (uint32_t no = 3; no <= 6; ++no) {
    ASSERT_EQ("ok", sim.Control("garbage data 57"));
    send({MakeFrame(no, 1, 500)}, 200);
  }
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == 6; })) << FrameCount();
  EXPECT_GT(vc->m_iResyncBytes, 0);
  // Inside a frame: frame 7 is broken, 8 cannot be decoded without it, the
  // I-frame 9 is delivered; a key frame is asked for.
  const std::string seven = MakeFrame(7, 1, 800);
  const std::string cut = DataFrame(seven.substr(0, 300)), rest = DataFrame(seven.substr(300));
  ASSERT_EQ("ok", sim.Control("raw data " + hex(cut + std::string(33, '\x42') + rest)));
  send({MakeFrame(8, 1, 500), MakeFrame(9, 0, 500)}, 1400);
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == 7; }));
  ASSERT_TRUE(qxtest::WaitFor([&] { return keyAsks() > asksAtStart; })) << Tail(sim);
  // A gap: 11 is missing.
  send({MakeFrame(12, 1, 500), MakeFrame(13, 1, 500), MakeFrame(14, 0, 1500)}, 400);
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == 8; }));
  // A frame whose pieces pass what its header announced.
  std::string longer = MakeFrame(15, 1, 600);
  longer.insert(100, 50, 'x');
  send({longer, MakeFrame(16, 1, 300), MakeFrame(17, 0, 300)}, 1400);
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == 9; }));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 9, 14, 17}), FrameNumbers());
  EXPECT_EQ(1, vc->m_iStats[NVS_STAT_FRAME_GAPS]);
  EXPECT_EQ(1, vc->m_iStats[NVS_STAT_OVERFLOWS] + vc->m_iStats[NVS_STAT_TRAILER_LEN]);
  EXPECT_GE(vc->m_iStats[NVS_STAT_WAIT_DROPS], 3);
}

TEST_F(Plugin, ClosedConnectionsAreBuiltAgain) {
  auto frames = MakeFrames(20, 5, 200, 1000);
  DeviceSim sim("--channels 1 --heartbeat 0.5 --loop --fps 50 --frames " + FramesFile(frames));
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() >= 5; }, milliseconds(30000)));

  // The data connection: closed, reported, announced again.
  ASSERT_EQ("ok", sim.Control("close data"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_DATA_CONNECTING).empty(); }));
  EXPECT_EQ(NVS_CLOSE_LOGGED_ON, With(MSG_DATA_CONNECTING)[0].value);
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "announce 0", 2); }, milliseconds(30000)));
  size_t n = FrameCount();
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() > n + 5; }));

  // The command connection: the session is reset and logged on again.
  ASSERT_EQ("ok", sim.Control("close cmd"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_CONNECT_ING).empty(); }));
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "logon ok", 2); }, milliseconds(30000)));
  n = FrameCount();
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() > n + 5; }, milliseconds(30000)));
}

// A device that falls silent is reset after its heartbeat time (22 passes)
// and logged on again once it answers.
TEST_F(Plugin, SilenceResetsTheSessionAfterTheHeartbeatTime) {
  auto frames = MakeFrames(20, 5, 200, 1000);
  DeviceSim sim("--channels 1 --heartbeat 0.05 --loop --fps 50 --frames " + FramesFile(frames));
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() >= 3; }, milliseconds(30000)));
  qxr_SetTimeScaleForTest(10);  // heartbeat passes of 100 ms
  ASSERT_EQ("ok", sim.Control("silence on"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_CONNECT_ING).empty(); }, milliseconds(30000)));
  // The device logs the LOGOFF when it reads it, which may be after the report.
  EXPECT_TRUE(qxtest::WaitFor([&] { return TextHas(sim, "\tUSER\tLOGOFF\t"); }, milliseconds(30000)))
      << "the reset logs the device off";
  ASSERT_EQ("ok", sim.Control("silence off"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "logon ok", 2); }, milliseconds(20000)));
  const size_t n = FrameCount();
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() > n + 3; }, milliseconds(30000)));
}

// A stream that stops delivering is closed after 180 heartbeat passes and
// opened again; the device sends its frames on the new connection.
TEST_F(Plugin, NoDataClosesTheStreamAfterItsTime) {
  auto frames = MakeFrames(10, 5, 200, 1000);
  DeviceSim sim("--channels 1 --heartbeat 0.02 --frames " + FramesFile(frames));
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == frames.size(); }, milliseconds(30000)));
  qxr_SetTimeScaleForTest(30);  // 180 passes in 6 s; the device's heartbeats every 20 ms
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_DATA_CONNECTING).empty(); }, milliseconds(20000)));
  EXPECT_TRUE(With(MSG_CONNECT_ING).empty()) << "the command connection stays";
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() == 2 * frames.size(); }, milliseconds(30000)));
  EXPECT_TRUE(LogHas(sim, "announce 0", 2));
}

// A locked account, an address the device refuses and a keyed logon refused
// again make the device wait 12,000 state-thread ticks (10 minutes) before
// it logs on again, as a wrong password does: a device is never hammered.
TEST_F(Plugin, RefusalsThatLastWaitOutTheBackOff) {
  struct Row {
    const char *options;
    int reason;        // reported with 0x309
    int logonsBefore;  // logons sent before the back-off starts
  } rows[] = {
      {"--refuse-reason 4", CONNECTFAIL_LOCKED, 1},
      {"--refuse-reason 5 --refuse-times 3", CONNECTFAIL_IPSHIELD, 1},
      {"--refuse-reason 3 --refuse-key K3yK3y12 --refuse-times 3", CONNECTFAIL_ERRUSERPW, 2},
  };
  const size_t n = sizeof rows / sizeof rows[0];
  std::vector<std::unique_ptr<DeviceSim>> sims;
  for (size_t i = 0; i < n; ++i) {
    sims.emplace_back(new DeviceSim(std::string("--channels 1 --heartbeat 0.5 ") + rows[i].options));
    ASSERT_TRUE(sims.back()->ok());
    ASSERT_NE(nullptr, Connect(Item(*sims.back()), Host(30 + static_cast<int>(i))));
  }
  auto failedFor = [&](int id) {
    std::vector<intptr_t> out;
    for (const Event &e : With(MSG_LOGON_FAILED))
      if (e.chans == std::vector<int>{id} && e.kind == NVS_EVENT_CONNECT) out.push_back(e.value);
    return out;
  };
  auto logons = [&](const DeviceSim &sim) {
    int count = 0;
    for (const std::string &t : Texts(sim)) count += t.find("\tUSER\tLOGON\t") != std::string::npos;
    return count;
  };
  for (size_t i = 0; i < n; ++i) {
    const int id = 30 + static_cast<int>(i);
    ASSERT_TRUE(qxtest::WaitFor([&] { return !failedFor(id).empty(); }, milliseconds(20000))) << rows[i].options;
    EXPECT_EQ(rows[i].reason, failedFor(id)[0]) << rows[i].options;
    EXPECT_EQ(rows[i].logonsBefore, logons(*sims[i])) << rows[i].options;
  }
  qxr_SetTimeScaleForTest(200);  // 12,000 ticks of 0.25 ms; without a back-off a logon every 5 ms
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(qxtest::WaitFor([&] { return logons(*sims[i]) > rows[i].logonsBefore; }, milliseconds(40000)))
        << rows[i].options;
  const auto waited = std::chrono::steady_clock::now() - start;
  qxr_SetTimeScaleForTest(1);
  EXPECT_GE(waited, milliseconds(2500)) << "no logon before the back-off passed";
  EXPECT_FALSE(With(MSG_HEART_EXEMPT).empty()) << "their channels are not watched for data meanwhile";
}

// A device whose description cannot be taken (more channels than the
// parameter records hold) ends its session at once: reset once, nothing of
// the rest of its answer is read, a reason for the host and a wait before
// the next try. A later description is capped to what records can hold.
TEST_F(Plugin, DescriptionsBeyondTheRecords) {
  int id = 50;
  for (const char *channels : {"57", "2147483647"}) {
    SCOPED_TRACE(channels);
    DeviceSim sim(std::string("--heartbeat 0.2 --channels ") + channels);
    ASSERT_TRUE(sim.ok());
    HostChan &host = Host(++id);
    VideoChannel *vc = Connect(Item(sim), host);
    ASSERT_NE(nullptr, vc);
    auto failed = [&] {
      std::vector<intptr_t> out;
      for (const Event &e : With(MSG_LOGON_FAILED))
        if (e.chans == std::vector<int>{id}) out.push_back(e.value);
      return out;
    };
    ASSERT_TRUE(qxtest::WaitFor([&] { return !failed().empty(); }, milliseconds(20000))) << Tail(sim);
    EXPECT_EQ(CONNECT_ERR_LACK_PERFORMANCE, failed()[0]);
    NvsItem *nvs = vc->m_pNvs;
    // The answer arrived whole and is handled in one pass under the lock.
    pthread_mutex_lock(&nvs->m_tWorkLock);
    const int state = nvs->m_iLogonState, reason = nvs->m_iLogonFailReason;
    const bool waits = nvs->m_iLogonNextRetry > qxr_UptimeMs() + 10000;
    const int left = nvs->m_CmdConnect ? rngbuf_DataLen(nvs->m_CmdConnect->m_RcvRngBuf) : 0;
    pthread_mutex_unlock(&nvs->m_tWorkLock);
    EXPECT_EQ(LOGON_RETRY, state) << "never taken as logged on";
    EXPECT_EQ(CONNECT_ERR_LACK_PERFORMANCE, reason);
    EXPECT_TRUE(waits) << "the next try waits";
    EXPECT_EQ(0, left) << "the rest of the answer is gone";
    ASSERT_TRUE(qxtest::WaitFor([&] { return TextHas(sim, "\tUSER\tLOGOFF\t"); })) << Tail(sim);
    int logoffs = 0;
    for (const std::string &t : Texts(sim)) logoffs += t.find("\tUSER\tLOGOFF\t") != std::string::npos;
    EXPECT_EQ(1, logoffs) << "one reset";
    EXPECT_FALSE(LogHas(sim, "announce")) << Tail(sim);
    for (const Event &e : With(MSG_CONNECT_SUCCESS)) EXPECT_NE(std::vector<int>{id}, e.chans);
    EXPECT_EQ(0, module->module_DisConnect(vc, host.chan()));
  }

  // Logged on with one channel, the device describes itself again with
  // counts no record set holds: they are capped, the session stays.
  DeviceSim sim("--heartbeat 0.2 --channels 1");
  HostChan &host = Host(60);
  VideoChannel *vc = Connect(Item(sim), host);
  ASSERT_NE(nullptr, vc);
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "announce 0"); }, milliseconds(20000))) << Tail(sim);
  ASSERT_EQ("ok", sim.Control("msg cmd INNER\\tPARAGET\\tDEVICEABSTRACT\\t2147483647\\t2147483647\\t-5\\t"
                              "00:11:22:33:44:55\\t0\\t0\\t0\\t0\\t2147483647"));
  ASSERT_EQ("ok", sim.Control("msg cmd INNER\\tPARAGET\\tVIDEOSIZE\\t2147483646\\t1"));
  NvsItem *nvs = vc->m_pNvs;
  ASSERT_TRUE(qxtest::WaitFor([&] {
    pthread_mutex_lock(&nvs->m_tWorkLock);
    const bool changed = nvs->m_iChannelNum != 1;
    pthread_mutex_unlock(&nvs->m_tWorkLock);
    return changed;
  }));
  pthread_mutex_lock(&nvs->m_tWorkLock);
  EXPECT_EQ(VIDEOPARAM_MAX_COUNT, nvs->m_iChannelNum);
  EXPECT_EQ(1, nvs->m_iRealVidChnNum) << "never more than the records held";
  EXPECT_EQ(VIDEOPARAM_MAX_COUNT, nvs->m_iAlarmInNum);
  EXPECT_EQ(0, nvs->m_iAlarmOutNum);
  EXPECT_EQ(VIDEOPARAM_MAX_COUNT, nvs->m_iDigitalChanNum);
  EXPECT_EQ(LOGON_SUCCESS, nvs->m_iLogonState);
  pthread_mutex_unlock(&nvs->m_tWorkLock);
}

// A device that names channel ranges, counts and lists far outside its
// channels, twice a second, never holds up the receive worker: frames keep
// flowing, a message after them is handled, and the stop returns.
TEST_F(Plugin, HostileRangesNeverHoldUpTheWorker) {
  auto frames = MakeFrames(20, 5, 200, 1000);
  DeviceSim sim("--channels 2 --heartbeat 0.5 --loop --fps 50 --frames " + FramesFile(frames));
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() >= 5; }, milliseconds(30000))) << Tail(sim);

  const char *const hostile[] = {
      "PARAGET\\tAUDIOSAMPLELIST\\t-2147483648:0\\t1\\t1",
      "PARAGET\\tAUDIOCODER_EX\\t-2147483648:0\\t1",
      "PARAGET\\tVIDEOMODE_EX\\t-2147483648:0\\t1",
      "PARAGET\\tVIDEOPARAEX\\t-2147483648:0\\t1\\t2\\t3\\t4",
      "PARAGET\\tVIDEOSIZE_EX\\t-2147483648:2147483647\\t1",
      "PARAGET\\tFRAMERATE_EX\\t2147483648:-1\\t1",
      "PARAGET\\tTHRESHOLD_EX\\t-2147483648:2147483647\\t1",
      "PARAGET\\tVIDEOCOV2_EX\\t-99999999999:99999999999\\t1\\t2\\t3\\t4",
      "PARAGET\\tSMD_SCENE\\t0\\t-2147483648:2147483647\\t1",
      "PARAGET\\tCOLORPARA_EX\\t-2147483648:-2147483648\\t1",
      "PARAGET\\tVCA\\tCFGCHN_EX\\t-2147483648:2147483647\\t1\\t1",
      "PARAGET\\tALERT\\tCFGCHN\\t0\\t-2147483648:2147483647\\t1\\t1",
      "PARAGET\\tALERT\\tDRAWLINE\\t0\\t0\\t0\\t0\\t0\\t0\\t-2147483648:2147483647\\t2147483647\\t1:1",
      "PARAGET\\tAUDIOSAMPLE\\t2147483647:-2147483648\\t1",
      "PARAGET\\tFRAMERATELIST\\t0\\t2147483647\\t25",
      "PARAGET\\tTEMPLATENAMEEX\\t0\\t2147483647\\tday",
  };
  std::string texts;
  for (const char *text : hostile) texts += (texts.empty() ? "INNER\\t" : "|INNER\\t") + std::string(text);
  ASSERT_EQ("ok", sim.Control("every 0.5 cmd " + texts));
  ASSERT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "\tevery 3"); })) << Tail(sim);
  const size_t n = FrameCount();
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() >= n + 50; }, milliseconds(20000)))
      << "frames stopped at " << FrameCount() << " of " << n + 50 << Tail(sim);

  ASSERT_EQ("ok", sim.Control("msg cmd INNER\\tPARASET\\tVOLUMECTRL\\t0\\t2\\t7"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(0x41).empty(); }, milliseconds(20000)))
      << "a later message is handled" << Tail(sim);

  std::atomic<bool> done{false};
  std::thread stop([&] {
    Module_Uninit();
    done = true;
  });
  const bool ended = qxtest::WaitFor([&] { return done.load(); }, milliseconds(20000));
  if (!ended) stop.detach();
  module = nullptr;
  ASSERT_TRUE(ended) << "the stop did not return";
  stop.join();
}

// The manager refuses the stream's bit rate: nothing is announced, the
// stream is reported closed as not wanted.
TEST_F(Plugin, RefusedBitRateAdmission) {
  DeviceSim sim("--channels 1 --heartbeat 0.5");
  admit = 1;
  qxr_SetTimeScaleForTest(10);  // 200 ticks of 5 ms
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_BITRATE_ADMIT).empty(); }, milliseconds(30000)));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_DATA_CONNECTING).empty(); }, milliseconds(20000)));
  EXPECT_EQ(NVS_CLOSE_NOT_WANTED, With(MSG_DATA_CONNECTING)[0].value);
  EXPECT_EQ(0u, FrameCount());
  EXPECT_TRUE(With(MSG_CONNECT_SUCCESS).empty());
}

// A device that states a negative bit rate asks the manager for nothing:
// taken as it stands it would lower the sum the admission weighs.
TEST_F(Plugin, NegativeBitRateAdmitsNothing) {
  DeviceSim sim("--channels 1 --heartbeat 0.5 --state --bitrate -2147483648 --frames " +
                FramesFile(MakeFrames(10, 10, 300, 9000)));
  qxr_SetTimeScaleForTest(10);
  HostChan &host = Host(1);
  VideoChannel *vc = Connect(Item(sim), host);
  ASSERT_NE(nullptr, vc);
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_CONNECT_SUCCESS).empty(); }, milliseconds(30000)));
  ASSERT_EQ(INT32_MIN, videoparam_find(vc)->m_stMainParam.m_iBitRate) << "the device's word is kept";
  const auto asked = With(MSG_BITRATE_ADMIT);
  ASSERT_FALSE(asked.empty());
  for (const Event &e : asked) EXPECT_EQ(0, e.value);
  // Reported times 8, held within the report word on a 32-bit target.
  const long long times8 = INT32_MIN * 8LL;
  ASSERT_FALSE(With(CHN_ATTR_BIT_RATE).empty());
  EXPECT_EQ(static_cast<intptr_t>(std::max<long long>(times8, INTPTR_MIN)), With(CHN_ATTR_BIT_RATE)[0].value);
}

TEST_F(Plugin, ChannelLimitsAndSubStreamsOfADeviceWithoutOne) {
  DeviceSim sim("--channels 1 --heartbeat 0.5 --model 0");
  // The device answers its logon once every channel below has asked.
  ASSERT_EQ("ok", sim.Control("hold-logon on"));
  std::vector<HostChan *> hosts;
  VideoChannel *first = nullptr;
  for (int i = 0; i < NVS_MAX_LINKS; ++i) {
    hosts.push_back(&Host(20 + i));
    VideoChannel *vc = Connect(Item(sim), *hosts.back());
    ASSERT_NE(nullptr, vc);
    if (!first) first = vc;
    EXPECT_EQ(first, vc);
  }
  HostChan &fourteenth = Host(40);
  EXPECT_EQ(nullptr, Connect(Item(sim), fourteenth)) << "a channel that cannot be linked gets no handle";
  EXPECT_EQ(static_cast<uint32_t>(NVS_MAX_LINKS), first->m_pNvs->m_ChanMap);
  HostChan &sub = Host(41);
  VideoChannel *s = Connect(Item(sim, 0, 1), sub);
  ASSERT_NE(nullptr, s) << "asked before the device said it has no second stream";
  ASSERT_EQ("ok", sim.Control("hold-logon off"));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !With(MSG_CONNECT_ERROR).empty(); }, milliseconds(30000)));
  EXPECT_EQ(std::vector<int>{41}, With(MSG_CONNECT_ERROR)[0].chans);
  EXPECT_EQ(0, qxrtest::UnderWorkLock(s, [s](NvsItem *) { return s->m_iIpChanNum; }));
  HostChan &late = Host(42);
  EXPECT_EQ(nullptr, Connect(Item(sim, 0, 1), late)) << "once logged on, the device's answer holds";
  HostChan &beyond = Host(43);
  EXPECT_EQ(nullptr, Connect(Item(sim, 3, 0), beyond)) << "channel 3 of a one-channel device";
  TNVSITEM loopback = Item(sim);
  std::strcpy(loopback.m_serIP, "127.0.0.1");
  EXPECT_EQ(nullptr, module->module_Connect(&loopback, beyond.chan()));
}

// A channel number the device does not have and a device beyond the
// plug-in's records each get a failure reason of their own.
TEST_F(Plugin, ChannelsThatCannotBeServedGetTheirOwnReason) {
  DeviceSim sim("--channels 1 --heartbeat 0.5");
  ASSERT_TRUE(sim.ok());
  auto reasonsOf = [&](int id) {
    std::vector<intptr_t> out;
    for (const Event &e : With(MSG_LOGON_FAILED))
      if (e.chans == std::vector<int>{id}) out.push_back(e.value);
    return out;
  };
  // Asked before the device said how many channels it has.
  DeviceSim first("--channels 1 --heartbeat 0.5");
  ASSERT_TRUE(first.ok());
  HostChan &early = Host(70);
  ASSERT_NE(nullptr, Connect(Item(first, 3, 0), early));
  ASSERT_TRUE(qxtest::WaitFor([&] { return !reasonsOf(70).empty(); }, milliseconds(20000))) << Tail(first);
  EXPECT_EQ(CONNECT_ERR_NO_CHANNEL, reasonsOf(70)[0]);
  HostChan &main = Host(71);
  VideoChannel *vc = Connect(Item(sim, 0, 0), main);
  ASSERT_NE(nullptr, vc);
  ASSERT_TRUE(qxtest::WaitFor([&] {
    pthread_mutex_lock(&vc->m_pNvs->m_tWorkLock);
    const bool on = vc->m_pNvs->m_iLogonState == LOGON_SUCCESS;
    pthread_mutex_unlock(&vc->m_pNvs->m_tWorkLock);
    return on;
  }, milliseconds(20000))) << Tail(sim);
  EXPECT_TRUE(reasonsOf(71).empty());
  // Asked once the device is logged on.
  HostChan &late = Host(72);
  EXPECT_EQ(nullptr, Connect(Item(sim, 5, 0), late));
  ASSERT_EQ(1u, reasonsOf(72).size());
  EXPECT_EQ(CONNECT_ERR_NO_CHANNEL, reasonsOf(72)[0]);

  // Every device record in use: the next device is refused with its reason.
  // The refused early device may give its record back at any time, so more
  // devices are added until one is refused.
  int refused = -1;
  for (int i = 2; i < module->m_iNum + 2 && refused < 0; ++i) {
    TNVSITEM other = Item(sim);
    other.m_iPort += 10 * i;
    if (Connect(other, Host(80 + i)) == nullptr) refused = 80 + i;
  }
  ASSERT_GE(refused, 80 + module->m_iNum) << "a device was refused while records were free";
  ASSERT_EQ(1u, reasonsOf(refused).size());
  EXPECT_EQ(CONNECT_ERR_NO_ROOM, reasonsOf(refused)[0]);
}

// Uninit stops and joins the threads and gives every connection back;
// Init builds the plug-in again.
TEST_F(Plugin, UninitStopsEverythingAndInitBuildsAgain) {
  auto frames = MakeFrames(10, 5, 200, 1000);
  DeviceSim sim("--channels 1 --heartbeat 0.5 --loop --fps 50 --frames " + FramesFile(frames));
  HostChan &host = Host(1);
  ASSERT_NE(nullptr, Connect(Item(sim), host));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() >= 3; }, milliseconds(30000)));
  Module_Uninit();
  EXPECT_EQ(0, thread_record_count());
  EXPECT_EQ(0, nvs_IsRunning());
  EXPECT_EQ(qx_connection_count(QXCONN_POOL_COMMAND), qx_connection_freenum(QXCONN_POOL_COMMAND));
  EXPECT_EQ(qx_connection_count(QXCONN_POOL_DATA), qx_connection_freenum(QXCONN_POOL_DATA));
  EXPECT_EQ(nullptr, nvs_PoolSlot(0));
  EXPECT_TRUE(qxtest::WaitFor([&] { return LogHas(sim, "\tclosed\t", 2); })) << "both connections closed";
  const size_t n = FrameCount();
  usleep(200000);
  EXPECT_EQ(n, FrameCount()) << "nothing is delivered after the unload";

  module = Init(NVS_INIT_DEVICE_COUNT, OnEvent, OnData, nullptr);
  ASSERT_NE(nullptr, module);
  HostChan &again = Host(2);
  ASSERT_NE(nullptr, Connect(Item(sim), again));
  ASSERT_TRUE(qxtest::WaitFor([&] { return FrameCount() > n + 3; }, milliseconds(30000)));
}

// With no device the plug-in's threads sleep until work comes (a thread
// that polls gives up the processor at every poll), and Uninit ends them
// all: every wait ends at the stop, none is held by a pause.
TEST_F(Plugin, IdleThreadsSleepAndUninitEndsThem) {
  static const std::set<std::string> kNames = {"TskUdpCmdRecvV2", "udp_cmdSchedule", "TskQxRawRcvProc",
                                               "qxr_tcpconnect",  "TskNvsCmdData",   "TskNvsHeart",
                                               "TskNvsStat",      "TskNvsDDNS"};
  auto named = [] {
    std::set<std::string> out;
    for (const std::string &t : qxtest::ThreadIds()) {
      std::string comm = qxtest::ReadFile("/proc/self/task/" + t + "/comm");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (kNames.count(comm)) out.insert(t);
    }
    return out;
  };
  ASSERT_TRUE(qxtest::WaitFor([&] { return named().size() == kNames.size(); })) << named().size() << " threads";
  const std::set<std::string> mine = named();
  usleep(500000);  // start-up passes
  const long before = qxtest::ThreadSleeps(mine);
  usleep(3000000);
  EXPECT_LT(qxtest::ThreadSleeps(mine) - before, 20);

  std::atomic<bool> done{false};
  std::thread stop([&] {
    Module_Uninit();
    done = true;
  });
  const bool ended = qxtest::WaitFor([&] { return done.load(); }, milliseconds(60000));
  if (!ended) stop.detach();
  ASSERT_TRUE(ended) << "Uninit did not return";
  stop.join();
  module = nullptr;
  for (const std::string &t : mine) EXPECT_FALSE(qxtest::FileExists("/proc/self/task/" + t)) << "thread " << t;
}

// Without the right to open raw packet sockets Init gives no table.
TEST(PluginInit, NeedsTheRightToOpenRawSockets) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop the capability";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) _exit(3);
    data[0].effective &= ~(1u << CAP_NET_RAW);
    if (syscall(SYS_capset, &head, data) != 0) _exit(4);
    auto ev = [](TIpChan **, int, int, int, void *) { return 0; };
    gQxNvsModule.m_cbEvent = nullptr;  // the child's copy: an earlier test's Init filled it
    NvsModule *m = Init(NVS_INIT_DEVICE_COUNT, ev, nullptr, nullptr);
    _exit(m == nullptr && nvs_IsRunning() == 0 && gQxNvsModule.m_cbEvent == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
