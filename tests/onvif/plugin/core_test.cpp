// Plug-in entry, device table and the connection state machine.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_search.h"
#include "relaycast.h"
#include "qx_test.h"
#include "rtsp_peer.h"

using namespace onvif;

namespace {

TIpChan *Ip(int n) {
  static int chans[300];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

TNVSITEM Item(const char *ip, int chan = 0, int stream = 0) {
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  strcpy(it.m_serIP, ip);
  it.m_iPort = 80;
  it.m_serChan = chan;
  it.m_serStream = stream;
  strcpy(it.m_strUserName, "admin");
  strcpy(it.m_strUserPsw, "secret");
  return it;
}

TNvsItemCtrl *RowOf(void *h) { return static_cast<TVChan *>(h)->m_ptItem; }

std::mutex g_lock;
std::vector<std::pair<int, int>> g_events;
std::atomic<int> g_refuse{0};

int Record(TIpChan **, int count, int kind, int id, void *) {
  std::lock_guard<std::mutex> l(g_lock);
  if (count > 0) g_events.emplace_back(kind, id);
  return kind == 0 && id == 0x304 ? g_refuse.load() : 0;
}
int Data(TIpChan **, int, void *, int, int) { return 0; }
int Search(const NvsModule *, const SearchRecord *) { return 0; }

std::vector<std::pair<int, int>> g_sizes;  // of the 0x303 reports
std::vector<intptr_t> g_refusals;          // values of the 0x309 reports
// Bit-rate admissions (0x304) answered, and how many may be: while that
// limit is not -1, a connect's admission waits until the test allows it, so
// the tries a peer saw are counted between two of them however slowly the
// test runs (under g_lock).
int g_admissions = 0, g_admitLimit = -1;
std::condition_variable g_admitChange;

int RecordValues(TIpChan **, int count, int kind, int id, void *msg) {
  std::unique_lock<std::mutex> l(g_lock);
  if (count > 0) g_events.emplace_back(kind, id);
  if (kind == 0 && id == 0x304) {
    g_admitChange.wait(l, [] { return g_admitLimit < 0 || g_admissions < g_admitLimit; });
    ++g_admissions;
  }
  if (kind == 0 && id == 0x303) {
    const int *dim = static_cast<const int *>(msg);
    g_sizes.emplace_back(dim[0], dim[1]);
  }
  if (kind == 0 && id == 0x309) g_refusals.push_back(reinterpret_cast<intptr_t>(msg));
  return 0;
}

bool Seen(int kind, int id) {
  std::lock_guard<std::mutex> l(g_lock);
  for (auto &e : g_events)
    if (e.first == kind && e.second == id) return true;
  return false;
}

// The plug-in and its device table live as long as the process: each test
// starts with nothing recorded and ends as the manager's UnInit leaves the
// plug-in, with no channel bound and the plug-in stopped, so the next Init
// takes its callbacks and the rows are free.
class PlugIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> l(g_lock);
    g_events.clear();
    g_sizes.clear();
    g_refusals.clear();
    g_refuse = 0;
    g_admissions = 0;
    g_admitLimit = -1;
  }
  void TearDown() override {
    for (int i = 0; i < NvsTableRows(); ++i) {
      pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
      TNvsCtrl *nvs = GetNvsItemCtrl(i)->m_ptNvsItem;
      pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
      if (!nvs) continue;
      for (int s = 0; s < 2; ++s)
        for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
          TVChan *ch = ChanSlot(nvs, s, c);
          while (ch) {
            TIpChan *bound = nullptr;
            {
              GuardHold hold(&ch->m_tLock);
              if (ch->m_iIpChanNum > 0) bound = ch->m_ptIpChan[0];
            }
            if (!bound || nvs_DisConnect(ch, bound) != 0) break;
          }
        }
    }
    if (NvsModule *m = OnvifModule()) m->module_Uninit();
  }
};

}  // namespace

class OnvifEntry : public PlugIn {};
class OnvifDeviceTable : public PlugIn {};
class OnvifStateMachine : public PlugIn {};

int Tasks() {
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}

TEST_F(OnvifEntry, ModuleTable) {
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_iModuleType, 1);
  EXPECT_STREQ(m->m_cModuleName, "ONVIF");
  EXPECT_EQ(m->m_iNum, 26);
  EXPECT_EQ(m->module_SetOsdChannnelTitlePara, nullptr);
  EXPECT_EQ(m->module_ChangeIp, nullptr);
  EXPECT_EQ(m->module_SetNetCardConfig, nullptr);
  EXPECT_NE(m->module_Connect, nullptr);
  EXPECT_EQ(m->m_cbEvent, &Record);
  const size_t loops = OnvifLoopThreadsHeld();
  EXPECT_EQ(Init(13, Record, Data, Search), m);  // same table, nothing restarted
  EXPECT_EQ(OnvifLoopThreadsHeld(), loops);
  EXPECT_EQ(m->module_GetNetCost(), 0);
  TNVSITEM it = Item("127.0.0.2");
  void *h = m->module_Connect(&it, Ip(1));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  char buf[8];
  EXPECT_EQ(GetRtMsgDebugInfo(buf, 0), -1);
}

// Init starts every loop of the plug-in (the RTSP library's, the
// connection layer, the data, key-frame, state and heartbeat loops and the
// four search loops), with no channel and no search asked for; UnInit ends
// the plug-in's own loops and the next Init starts them again.
TEST_F(OnvifEntry, InitStartsTheLoopsAndUnInitEndsThem) {
  using std::chrono::seconds;
  // The RTSP library's client and the connection layer start with the first
  // Init of the process and stay.
  const bool first = !rtsp_client_running();
  const int before = Tasks();
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(rtsp_client_running());
  EXPECT_TRUE(OnvifSearchThreadsStarted());
  // two data loops, the key-frame, state and heartbeat loops, four search loops
  EXPECT_EQ(OnvifLoopThreadsHeld(), 9u);
  EXPECT_GE(Tasks(), before + 9 + (first ? 3 : 0)) << "plus the epoll thread and two read workers";
  const int started = Tasks();
  m->module_Uninit();
  EXPECT_EQ(OnvifModule(), nullptr);
  EXPECT_EQ(OnvifLoopThreadsHeld(), 0u);
  EXPECT_TRUE(qxtest::WaitFor([&] { return Tasks() <= started - 9 && !OnvifSearchThreadsStarted(); }, seconds(30)))
      << Tasks() << " threads, " << started << " before";
  m->module_Uninit();  // a second stop does nothing
  ASSERT_EQ(Init(13, Record, Data, Search), m);
  EXPECT_TRUE(OnvifSearchThreadsStarted());
  EXPECT_EQ(OnvifLoopThreadsHeld(), 9u);
  TNVSITEM it = Item("127.0.0.2");
  void *h = m->module_Connect(&it, Ip(2));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m->module_DisConnect(h, Ip(2)), 0);
}

// Short jobs (an Unsubscribe per disconnect) run as counted loops: an
// ended one must be joined before UnInit, or each keeps its stack for good.
TEST_F(OnvifEntry, EndedShortJobsAreJoinedAtTheNextStart) {
  static std::atomic<int> done{0};
  auto job = [](void *) -> void * {
    ++done;
    return nullptr;
  };
  done = 0;
  const size_t before = OnvifLoopThreadsHeld();
  int started = 0;
  auto run = [&] {
    if (!OnvifStartLoop(job, nullptr)) return false;
    ++started;
    return qxtest::WaitFor([&] { return done.load() == started; }, std::chrono::seconds(30));
  };
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(run());
  // A thread leaves its start routine a little after its body; each start
  // joins those that have left, so a few more starts bring the count down,
  // and without the joins it only grows.
  EXPECT_TRUE(qxtest::WaitFor([&] { return run() && OnvifLoopThreadsHeld() <= before + 2; }, std::chrono::seconds(30)))
      << OnvifLoopThreadsHeld() << " held, " << before << " before";
  OnvifStopLoops();
  EXPECT_EQ(OnvifLoopThreadsHeld(), 0u);
}

// A device's state pass or a refresh runs on the shared pool: stopping the
// loops (UnInit) returns only once no such job is inside the plug-in.
TEST_F(OnvifEntry, StopWaitsForPoolJobs) {
  static std::atomic<bool> done{false};
  auto job = [](void *) -> void * {
    usleep(300000);
    done = true;
    return nullptr;
  };
  ASSERT_TRUE(OnvifStartPoolJob(job, nullptr));
  OnvifStopLoops();
  EXPECT_TRUE(done.load());
}

// The bandwidth sum reads each row's logon state under the table's lock,
// where the state thread writes it (ThreadSanitizer sees the race
// otherwise).
TEST_F(OnvifEntry, NetCostReadsTheLogonStateUnderTheTableLock) {
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  TNvsItemCtrl *row = GetNvsItemCtrl(0);
  ASSERT_NE(row, nullptr);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
      row->m_iLogonState = i & 1;
      pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
    }
  });
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(m->module_GetNetCost(), 0);  // no device behind the row
  stop = true;
  writer.join();
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  row->m_iLogonState = 0;
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
}

// The bandwidth sum adds what each stream noted from its camera's bit rate.
// A camera that announces the largest rate on every stream saturates the sum
// instead of wrapping it; a negative rate counts nothing. The device is the
// test's own, entered in a free row as logged on with no manager channel
// bound, so the plug-in's threads pass over it.
TEST_F(OnvifEntry, NetCostSumSaturates) {
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  TNvsItemCtrl *row = nullptr;
  int index = -1;
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  for (int i = 0; i < NvsTableRows() && !row; ++i) {
    TNvsItemCtrl *r = GetNvsItemCtrl(i);
    if (!r->m_ptNvsItem && !r->m_ptNvsInfo) row = r, index = i;
  }
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  ASSERT_NE(row, nullptr);
  constexpr int kStreams = 2 * ONVIF_MAX_CHAN;
  auto nvs = std::make_unique<TNvsCtrl>();
  auto chans = std::make_unique<TVChan[]>(kStreams);
  nvs->m_iItemIndex = index;
  nvs->m_iChanNum = ONVIF_MAX_CHAN;
  for (int i = 0; i < kStreams; ++i) {
    TVChan *ch = &chans[i];
    InitVChannel(ch);
    ch->m_ptItem = row;
    ch->m_iChan = i % ONVIF_MAX_CHAN;
    ch->m_iStream = i / ONVIF_MAX_CHAN;
    (ch->m_iStream == 0 ? nvs->m_ptMainChan : nvs->m_ptSubChan)[ch->m_iChan] = ch;
  }
  auto enter = [&](TNvsCtrl *device, int state) {
    GuardHold hold(&row->m_tLock);
    pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
    row->m_ptNvsItem = device;
    row->m_iLogonState = state;
    pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  };
  enter(nvs.get(), ONVIF_LOGON_DONE);
  const struct {
    int bitRate;
    int sum;
  } cases[] = {{4096, kStreams * 512}, {INT_MAX, INT_MAX}, {-4096, 0}};
  for (const auto &c : cases) {
    for (int i = 0; i < kStreams; ++i) {
      // noted as by a streaming, bound object, then left idle for the threads
      TVChan *ch = &chans[i];
      GuardHold hold(&ch->m_tLock);
      ch->m_iConnectStat = 2;
      ch->m_iIpChanNum = 1;
      ch->m_tVideoParam.m_iBitRate = c.bitRate;
      NoteNetCost(ch);
      ch->m_iConnectStat = 0;
      ch->m_iIpChanNum = 0;
    }
    EXPECT_EQ(m->module_GetNetCost(), c.sum) << "bit rate " << c.bitRate;
  }
  enter(nullptr, ONVIF_LOGON_IDLE);
}

TEST_F(OnvifEntry, TooManyDevices) { EXPECT_EQ(Init(65, Record, Data, Search), nullptr); }

TEST_F(OnvifDeviceTable, RefusesBadRecords) {
  NvsTableInit(26);
  struct Case {
    const char *name;
    TNVSITEM item;
  } cases[] = {
      {"stream 2", Item("127.0.0.2", 0, 2)}, {"channel 16", Item("127.0.0.2", 16)},
      {"127.0.0.1", Item("127.0.0.1")},      {"0.0.0.0", Item("0.0.0.0")},
      {"not an address", Item("camera")},     {"mode 2", Item("127.0.0.2")},
      {"mode 1 no url", Item("127.0.0.2")},   {"multicast no group", Item("127.0.0.2")},
      {"multicast unicast group", Item("127.0.0.2")},
  };
  cases[5].item.m_iCoonectMod = 2;
  cases[6].item.m_iCoonectMod = 1;
  cases[7].item.m_serNetmode = 2;
  cases[8].item.m_serNetmode = 2;
  strcpy(cases[8].item.m_serMultIP, "10.0.0.1");
  for (Case &c : cases) {
    EXPECT_EQ(nvs_Connect(&c.item, Ip(0)), nullptr) << c.name;
  }
  for (int i = 0; i < NvsTableRows(); ++i) EXPECT_EQ(GetNvsItemCtrl(i)->m_iChanMap, 0);
}

TEST_F(OnvifDeviceTable, SharingBindingAndRelease) {
  NvsTableInit(26);
  TNVSITEM a = Item("127.0.0.2");
  void *h1 = nvs_Connect(&a, Ip(1));
  void *h2 = nvs_Connect(&a, Ip(2));
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1, h2);  // same device, same stream: one object, two channels
  TNvsItemCtrl *row = RowOf(h1);
  EXPECT_EQ(row->m_iChanMap, 2);
  EXPECT_EQ(static_cast<TVChan *>(h1)->m_iIpChanNum, 2);
  TNVSITEM other = Item("127.0.0.3");
  void *h3 = nvs_Connect(&other, Ip(3));
  ASSERT_NE(h3, nullptr);
  EXPECT_NE(RowOf(h3), row);
  // a channel not bound to the object: refused, and no count changes, also
  // on the manager's second try
  EXPECT_EQ(nvs_DisConnect(h1, Ip(9)), -1);
  EXPECT_EQ(nvs_DisConnect(h1, Ip(9)), -1);
  EXPECT_EQ(row->m_iChanMap, 2);
  EXPECT_EQ(nvs_DisConnect(h1, Ip(1)), 0);
  EXPECT_EQ(row->m_iChanMap, 1);
  EXPECT_EQ(row->m_iIsUse, 1);
  EXPECT_NE(row->m_ptNvsInfo, nullptr);
  EXPECT_EQ(nvs_DisConnect(h1, Ip(2)), 0);
  EXPECT_EQ(row->m_iChanMap, 0);
  EXPECT_EQ(row->m_ptNvsInfo, nullptr);
  EXPECT_NE(row->m_ptNvsItem, nullptr);  // records stay for reuse
  EXPECT_EQ(nvs_DisConnect(h1, Ip(2)), -1);
  // the released row is taken again, with its objects
  void *again = nvs_Connect(&a, Ip(4));
  EXPECT_EQ(again, h1);
  EXPECT_EQ(nvs_DisConnect(again, Ip(4)), 0);
  EXPECT_EQ(nvs_DisConnect(h3, Ip(3)), 0);
}

// Reports and the data threads copy an object's bound channels while the
// manager binds and unbinds them: the list and its count change under the
// list's lock only (ThreadSanitizer sees the race otherwise).
TEST_F(OnvifDeviceTable, BoundListCopiedWhileTheLastChannelUnbinds) {
  NvsTableInit(26);
  TNVSITEM a = Item("127.0.0.2");
  std::atomic<bool> stop{false};
  std::atomic<TVChan *> object{nullptr};
  std::thread reader([&] {
    TIpChan *list[ONVIF_MAX_BOUND];
    while (!stop.load())
      if (TVChan *c = object.load()) CopyBoundList(c, list);
  });
  for (int i = 0; i < 200; ++i) {
    void *h = nvs_Connect(&a, Ip(1));
    ASSERT_NE(h, nullptr);
    object = static_cast<TVChan *>(h);
    EXPECT_EQ(nvs_DisConnect(h, Ip(1)), 0);
  }
  stop = true;
  reader.join();
}

TEST_F(OnvifDeviceTable, BindLimitAndMulticastPorts) {
  NvsTableInit(26);
  TNVSITEM a = Item("127.0.0.2");
  void *h = nullptr;
  for (int i = 0; i < 256; ++i) h = nvs_Connect(&a, Ip(i));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(nvs_Connect(&a, Ip(256)), nullptr);  // the 257th
  EXPECT_EQ(RowOf(h)->m_iChanMap, 256);
  TNVSITEM m = Item("127.0.0.5", 0, 1);
  m.m_serNetmode = 2;
  m.m_iMultPort = 45000;
  strcpy(m.m_serMultIP, "239.255.42.42");
  TVChan *c = static_cast<TVChan *>(nvs_Connect(&m, Ip(1)));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_iVRtpPort, 45004);
  EXPECT_EQ(c->m_iVRtcpPort, 45009);
  EXPECT_EQ(c->m_iARtpPort, 45010);
  EXPECT_EQ(c->m_iARtcpPort, 45011);
  EXPECT_STREQ(c->m_cMulticastIp, "239.255.42.42");
}

// An RTSP URL source through the state machine against the real server:
// parameters, then the connection; a refused bit rate keeps it idle.
TEST_F(OnvifStateMachine, UrlSourceConnects) {
  std::string why;
  if (!rtsptest::GstAvailable(&why)) GTEST_SKIP() << why;
  rtsptest::Peer peer("gst_rtsp_peer.py", "", "digest");
  ASSERT_TRUE(peer.ok());
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  std::string url = "rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/h264";
  g_refuse = 1;
  TNVSITEM refused = Item(url.c_str());
  refused.m_serNetmode = 1;
  TVChan *r = static_cast<TVChan *>(m->module_Connect(&refused, Ip(7)));
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Seen(0, 0x304); }, std::chrono::milliseconds(30000)));
  usleep(3000000);  // more state passes: still asked, never connected
  EXPECT_FALSE(Seen(0, 0x300));
  EXPECT_EQ(r->m_iConnectStat, 1);
  EXPECT_EQ(m->module_DisConnect(r, Ip(7)), 0);
  g_refuse = 0;
  TNVSITEM it = Item(url.c_str());
  TVChan *c = static_cast<TVChan *>(m->module_Connect(&it, Ip(8)));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(qxtest::WaitFor([] { return Seen(0, 0x300); }, std::chrono::milliseconds(20000)));
  EXPECT_EQ(c->m_iConnectStat, 2);
  EXPECT_TRUE(Seen(0, 0x303));
  EXPECT_TRUE(Seen(1, 5));
  EXPECT_EQ(m->module_GetNetCost(), 192);
  // the last unbind ends the session (its 0x302 goes out with no channel
  // left, so the manager drops it)
  EXPECT_EQ(m->module_DisConnect(c, Ip(8)), 0);
  EXPECT_EQ(c->m_iConnectStat, 0);
  EXPECT_EQ(c->m_tRtspClient.p_private, nullptr);
}

// Before its stream brings parameter sets, an RTSP URL source reports the
// size of the description's own (640x480 here), never a made-up one.
TEST_F(OnvifStateMachine, UrlSourceSizeComesFromTheDescription) {
  rtsptest::Peer peer("rtsp_script_peer.py", "plain", "{log}");
  ASSERT_TRUE(peer.ok());
  NvsModule *m = Init(13, RecordValues, Data, Search);
  ASSERT_NE(m, nullptr);
  std::string url = "rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/cam";
  TNVSITEM it = Item(url.c_str());
  TVChan *c = static_cast<TVChan *>(m->module_Connect(&it, Ip(1)));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Seen(0, 0x300); }, std::chrono::milliseconds(20000)));
  {
    std::lock_guard<std::mutex> l(g_lock);
    ASSERT_FALSE(g_sizes.empty());
    for (const auto &s : g_sizes) EXPECT_EQ(s, std::make_pair(640, 480));
  }
  EXPECT_EQ(c->m_tVideoParam.m_iWidth, 640);
  EXPECT_EQ(m->module_DisConnect(c, Ip(1)), 0);
}

namespace {

// Connection attempts a scripted peer saw: each begins with an OPTIONS
// request without credentials.
int Attempts(const rtsptest::Peer &peer) {
  int n = 0;
  std::string log = peer.log();
  for (size_t at = 0, end; (end = log.find("----\n", at)) != std::string::npos; at = end + 5) {
    std::string req = log.substr(at, end - at);
    n += req.compare(0, 8, "OPTIONS ") == 0 && req.find("Authorization:") == std::string::npos;
  }
  return n;
}

size_t Refusals() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_refusals.size();
}

// While it lives, connects are admitted only as far as it allows: the next
// one at once, each further one once Allow() lets it.
class AdmissionGate {
 public:
  AdmissionGate() {
    std::lock_guard<std::mutex> l(g_lock);
    g_admitLimit = g_admissions + 1;
  }
  ~AdmissionGate() {
    std::lock_guard<std::mutex> l(g_lock);
    g_admitLimit = -1;
    g_admitChange.notify_all();
  }
  AdmissionGate(const AdmissionGate &) = delete;
  AdmissionGate &operator=(const AdmissionGate &) = delete;
  void Allow() {
    std::lock_guard<std::mutex> l(g_lock);
    ++g_admitLimit;
    g_admitChange.notify_all();
  }
};

// While it lives, the plug-in's clock stands up to 10 minutes back: a delay
// the plug-in set before does not end meanwhile, however long the test waits.
class ClockSetBack {
 public:
  ClockSetBack() : back_(std::min(600L, OnvifUptime() - 1)) { g_lOnvifUptimeSkew -= back_; }
  ~ClockSetBack() { g_lOnvifUptimeSkew += back_; }
  ClockSetBack(const ClockSetBack &) = delete;
  ClockSetBack &operator=(const ClockSetBack &) = delete;

 private:
  const long back_;
};

}  // namespace

// A URL source that its server refuses is reported with the reason (0x309)
// at each refusal. Refused credentials (401, 403) are tried again only
// after a delay that doubles with each refusal, so a camera that locks
// accounts after failed logons is not hammered, and a new binding tries at
// once; any other refusal is tried again on the next state pass.
TEST_F(OnvifStateMachine, RefusedUrlSourceIsReportedAndRefusedCredentialsBackedOff) {
  NvsModule *m = Init(13, RecordValues, Data, Search);
  ASSERT_NE(m, nullptr);
  struct Case {
    const char *scenario, *password;
    int reason;
    bool waits;
  } cases[] = {
      {"digest", "wrong", 1, true},  // 401 to the answered challenge
      {"describe_403", "secret", 2, true},
      {"describe_404", "secret", 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario);
    rtsptest::Peer peer("rtsp_script_peer.py", c.scenario, "{log}");
    ASSERT_TRUE(peer.ok());
    {
      std::lock_guard<std::mutex> l(g_lock);
      g_events.clear();
      g_refusals.clear();
    }
    std::string url = "rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/cam";
    TNVSITEM it = Item(url.c_str());
    strcpy(it.m_strUserPsw, c.password);
    void *h = nullptr;
    {
      // The tries are counted while the next one waits for its admission.
      AdmissionGate gate;
      h = m->module_Connect(&it, Ip(1));
      ASSERT_NE(h, nullptr);
      ASSERT_TRUE(qxtest::WaitFor([] { return Refusals() > 0; }, std::chrono::milliseconds(20000)));
      {
        std::lock_guard<std::mutex> l(g_lock);
        EXPECT_EQ(g_refusals[0], c.reason);
      }
      EXPECT_EQ(Attempts(peer), 1);
      if (!c.waits) {
        // Tried again at the next pass, with no delay: with the plug-in's
        // clock set back, none would end while the test waits.
        ClockSetBack back;
        gate.Allow();
        ASSERT_TRUE(qxtest::WaitFor([&] { return Attempts(peer) == 2 && Refusals() == 2; },
                                    std::chrono::milliseconds(30000)));
        std::lock_guard<std::mutex> l(g_lock);
        EXPECT_EQ(g_refusals[1], c.reason);
      }
    }
    if (c.waits) {
      // 30 s until the second try, then 60 s: the state passes between do
      // not try (the plug-in's clock is moved on instead of waiting).
      usleep(2500000);
      EXPECT_EQ(Attempts(peer), 1);
      g_lOnvifUptimeSkew += 30;
      EXPECT_TRUE(qxtest::WaitFor([&] { return Attempts(peer) == 2 && Refusals() == 2; },
                                  std::chrono::milliseconds(30000)));
      g_lOnvifUptimeSkew += 30;
      usleep(2500000);
      EXPECT_EQ(Attempts(peer), 2);
      g_lOnvifUptimeSkew += 30;
      EXPECT_TRUE(qxtest::WaitFor([&] { return Attempts(peer) == 3; }, std::chrono::milliseconds(30000)));
      EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
      h = m->module_Connect(&it, Ip(1));
      ASSERT_NE(h, nullptr);
      EXPECT_TRUE(qxtest::WaitFor([&] { return Attempts(peer) == 4; }, std::chrono::milliseconds(30000)));
    }
    EXPECT_FALSE(Seen(0, 0x300));
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}

// A URL source that does not connect and is not refused (nothing listens,
// the server never answers, or answers bytes nobody can read) is reported
// as an unreachable camera is (0x309, 5) after each try, tried again at the
// usual pace, and connects once its server answers.
TEST_F(OnvifStateMachine, UnreachableUrlSourceIsReportedUntilItConnects) {
  NvsModule *m = Init(13, RecordValues, Data, Search);
  ASSERT_NE(m, nullptr);
  struct Case {
    const char *scenario;  // nullptr: a port nothing listens on
    size_t reports;        // waited for: tries go on
    bool connects;
  } cases[] = {
      {nullptr, 2, false},       {"silent", 1, false},    {"random_answer", 2, false},
      {"truncated", 2, false},   {"bad_status", 2, false}, {"garbled_first", 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario ? c.scenario : "closed port");
    std::unique_ptr<rtsptest::Peer> peer;
    if (c.scenario) {
      peer.reset(new rtsptest::Peer("rtsp_script_peer.py", c.scenario, "{log}"));
      ASSERT_TRUE(peer->ok());
    }
    {
      std::lock_guard<std::mutex> l(g_lock);
      g_events.clear();
      g_refusals.clear();
    }
    std::string url = "rtsp://127.0.0.2:" + std::to_string(peer ? peer->port() : 1) + "/cam";
    TNVSITEM it = Item(url.c_str());
    void *h = m->module_Connect(&it, Ip(1));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(qxtest::WaitFor([&] { return Refusals() >= c.reports; }, std::chrono::milliseconds(30000)));
    {
      std::lock_guard<std::mutex> l(g_lock);
      for (intptr_t r : g_refusals) EXPECT_EQ(r, 5);
    }
    if (c.connects) {
      // connected after it was reported, and nothing reported since
      EXPECT_TRUE(qxtest::WaitFor([] { return Seen(0, 0x300); }, std::chrono::milliseconds(30000)));
      std::lock_guard<std::mutex> l(g_lock);
      auto failed = std::find(g_events.begin(), g_events.end(), std::make_pair(0, 0x309));
      auto connected = std::find(g_events.begin(), g_events.end(), std::make_pair(0, 0x300));
      EXPECT_LT(failed, connected);
      EXPECT_EQ(g_refusals.size(), 1u);
    } else {
      EXPECT_FALSE(Seen(0, 0x300));
    }
    EXPECT_EQ(m->module_DisConnect(h, Ip(1)), 0);
  }
}

// A peer that answers PLAY and then streams random bytes without pause:
// the channel connects and its stop does not wait for the peer (the data
// pass over the endless stream is bounded).
TEST_F(OnvifStateMachine, StopDoesNotWaitForAStreamingPeer) {
  rtsptest::Peer peer("rtsp_script_peer.py", "random_play", "{log}");
  ASSERT_TRUE(peer.ok());
  NvsModule *m = Init(13, Record, Data, Search);
  ASSERT_NE(m, nullptr);
  std::string url = "rtsp://127.0.0.2:" + std::to_string(peer.port()) + "/cam";
  TNVSITEM it = Item(url.c_str());
  TVChan *c = static_cast<TVChan *>(m->module_Connect(&it, Ip(1)));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(qxtest::WaitFor([] { return Seen(0, 0x300); }, std::chrono::milliseconds(20000)));
  usleep(1000000);  // the garbage flows
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m->module_DisConnect(c, Ip(1)), 0);
  // A stop takes well under a second here; only a stop held by the stream
  // comes near this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
