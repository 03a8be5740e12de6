// Reports to the manager: the full parameter report, capability bits,
// UTF-8 cutting of OSD texts, the Seetong parameter callback, and what a
// thread kept for later against a binding undone meanwhile.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "qx_test.h"

using namespace onvif;

namespace {

struct Report {
  int count, kind, id;
  intptr_t value;
  std::string text;  // capability value or OSD text
  std::vector<int> ints;
};
std::vector<Report> g_reports;

int Record(TIpChan **, int count, int kind, int id, void *msg) {
  Report r{count, kind, id, reinterpret_cast<intptr_t>(msg), "", {}};
  if (id == 0x1010) {
    auto *m = static_cast<FuncAbilityMsg *>(msg);
    r.ints = {m->channel, m->ifunc_atype, m->ifunc_btype};
    r.text = m->cparam;
  } else if (id == 0x101) {
    r.text = static_cast<TOsdTitle *>(msg)->m_strText;
  } else if (id == 0x604) {
    for (const int *p = static_cast<int *>(msg); r.ints.size() < 80 && *p != -1; p += 2)
      r.ints.insert(r.ints.end(), p, p + 2);
  } else if (id == 0x9030 || id == 0x9031) {
    r.ints.assign(static_cast<int *>(msg), static_cast<int *>(msg) + (id == 0x9030 ? 3 : 4));
  }
  g_reports.push_back(r);
  return 0;
}

TIpChan *Ip(int n) {
  static int chans[8];
  return reinterpret_cast<TIpChan *>(&chans[n]);
}

TNVSITEM Item(int chan, int stream) {
  TNVSITEM it;
  memset(&it, 0, sizeof(it));
  it.m_iType = 1;
  strcpy(it.m_serIP, "127.0.0.2");
  it.m_iPort = 80;
  it.m_serChan = chan;
  it.m_serStream = stream;
  strcpy(it.m_strUserName, "admin");
  return it;
}

const Report *Find(int kind, int id) {
  for (const Report &r : g_reports)
    if (r.kind == kind && r.id == id) return &r;
  return nullptr;
}

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    NvsTableInit(26);
    OnvifSetEventCb(Record);
    TNVSITEM main = Item(0, 0);
    chan = static_cast<TVChan *>(nvs_Connect(&main, Ip(1)));
    ASSERT_NE(chan, nullptr);
    nvs = chan->m_ptItem->m_ptNvsItem;
    g_reports.clear();
  }
  // The device table lives for the process: the next test binds again.
  void TearDown() override {
    if (chan) {
      EXPECT_EQ(nvs_DisConnect(chan, Ip(1)), 0);
    }
  }
  TVChan *chan = nullptr;
  TNvsCtrl *nvs = nullptr;
};

TEST_F(Reports, FullReportEndsWithConnectedAndFixesSubStreamValues) {
  // without a sub-stream object: no sub-stream ids at all
  TVChan *sub = nvs->m_ptSubChan[0];
  ASSERT_NE(sub, nullptr);  // made with the main object
  nvs->m_ptSubChan[0] = nullptr;
  SendAllParamToIpChan(chan, 0);
  nvs->m_ptSubChan[0] = sub;
  for (const Report &r : g_reports) EXPECT_LT(r.id, 0x100000) << std::hex << r.id;
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().kind, 0);
  EXPECT_EQ(g_reports.back().id, 0x300);
  EXPECT_EQ(g_reports.back().count, 1);

  sub->m_tVideoParam.m_iEncodeType = 5;
  sub->m_tVideoParam.m_iBitRate = 0;
  sub->m_tVideoParam.m_iFrameRate = 0;
  sub->m_tVideoParam.m_iVideoSize = 0;
  g_reports.clear();
  SendAllParamToIpChan(chan, 0);
  ASSERT_NE(Find(1, 0x100006), nullptr);
  EXPECT_EQ(Find(1, 0x100006)->value, 0);
  EXPECT_EQ(Find(1, 0x100007)->value, 128);
  EXPECT_EQ(Find(1, 0x100002)->value, 15);
  EXPECT_EQ(Find(1, 0x100000), nullptr);  // size 0 is not reported
  EXPECT_EQ(g_reports.back().id, 0x300);
}

// The talk formats go as the {codec, rate} pairs the manager reads, and
// only once the camera has named some: an unread list would replace those
// a talk session learned.
TEST_F(Reports, FullReportCarriesTheTalkFormatsOnlyOnceRead) {
  SendAllParamToIpChan(chan, 0);
  EXPECT_EQ(Find(1, 0x604), nullptr);
  chan->m_iTalkCodec[0][0] = 20;
  chan->m_iTalkCodec[0][1] = 8000;
  chan->m_iTalkCodec[1][0] = 21;
  chan->m_iTalkCodec[1][1] = 16000;
  chan->m_iTalkCodec[2][0] = chan->m_iTalkCodec[2][1] = -1;
  chan->m_iTalkCodecNum = 2;
  g_reports.clear();
  SendAllParamToIpChan(chan, 0);
  chan->m_iTalkCodecNum = 0;
  ASSERT_NE(Find(1, 0x604), nullptr);
  EXPECT_EQ(Find(1, 0x604)->ints, (std::vector<int>{20, 8000, 21, 16000}));
}

TEST_F(Reports, CapabilityBitOfTheDeviceCountsForEveryChannel) {
  nvs->m_iCapbility |= 1 << 7;
  onvif_SendCapbility(chan);
  int seen = 0;
  for (const Report &r : g_reports) {
    if (r.id != 0x1010) continue;
    ++seen;
    EXPECT_EQ(r.ints[1], 21);
    if (r.ints[2] == 7) {
      EXPECT_EQ(r.text, "1");
    }
  }
  EXPECT_EQ(seen, 21);
}

TEST_F(Reports, TitleCutBeforeAnIncompleteCharacterAndUnboundGoesWithCountZero) {
  TOsdTitle title{};
  memset(title.m_strText, 'a', 253);
  title.m_strText[253] = '\xe4';  // first two bytes of a three-byte character
  title.m_strText[254] = '\xb8';
  EXPECT_EQ(SendParamToIpChan(chan, 1, 0x101, &title), 0);
  ASSERT_NE(Find(1, 0x101), nullptr);
  EXPECT_EQ(Find(1, 0x101)->text.size(), 253u);
  EXPECT_EQ(SendParamToIpChan(chan, 1, 0x121, nullptr), -1);

  TNVSITEM other = Item(1, 0);
  TVChan *lone = static_cast<TVChan *>(nvs_Connect(&other, Ip(3)));
  ASSERT_NE(lone, nullptr);
  ASSERT_EQ(nvs_DisConnect(lone, Ip(3)), 0);
  g_reports.clear();
  SendParamToIpChan(lone, 1, 2, reinterpret_cast<void *>(25));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].count, 0);
}

TEST_F(Reports, SeetongCallbackTurnsDataIntoReports) {
  EXPECT_EQ(SetSeeTongParamCbk(0, nvs, reinterpret_cast<void *>(5)), 0);
  std::vector<std::vector<int>> caps;
  for (const Report &r : g_reports)
    if (r.id == 0x1010) caps.push_back({r.ints[1], r.ints[2], std::stoi(r.text)});
  EXPECT_EQ(caps, (std::vector<std::vector<int>>{{1, 104, 5}, {21, 115, 1}}));

  g_reports.clear();
  EXPECT_EQ(SetSeeTongParamCbk(0, nvs, nullptr), 0);  // no light: no second record
  EXPECT_EQ(g_reports.size(), 1u);

  int light[3] = {1, 2, 3}, human[4] = {1, 0, 1, 9};
  g_reports.clear();
  SetSeeTongParamCbk(1, nvs, light);
  SetSeeTongParamCbk(2, nvs, human);
  ASSERT_NE(Find(1, 0x9030), nullptr);
  EXPECT_EQ(Find(1, 0x9030)->ints, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Find(1, 0x9031)->ints, (std::vector<int>{1, 0, 1, 9}));
  g_reports.clear();
  EXPECT_EQ(SetSeeTongParamCbk(1, nvs, nullptr), -1);
  EXPECT_EQ(SetSeeTongParamCbk(7, nvs, light), -1);
  EXPECT_EQ(SetSeeTongParamCbk(0, nullptr, nullptr), -1);
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace

// ---- calls kept for later, and a binding undone and made again ----

namespace {

struct Took {
  bool frame;
  int id;
  std::vector<TIpChan *> to;
};
std::mutex g_tookLock;
std::vector<Took> g_took;
// The report of this id stays in the host's callback until let go.
constexpr int kHeldId = 0x2;
std::atomic<bool> g_holding{false}, g_letGo{false};

void Note(bool frame, int id, TIpChan **chans, int count) {
  std::lock_guard<std::mutex> l(g_tookLock);
  g_took.push_back({frame, id, std::vector<TIpChan *>(chans, chans + count)});
}

int TakeReport(TIpChan **chans, int count, int, int id, void *) {
  Note(false, id, chans, count);
  if (id == kHeldId && !g_letGo.load()) {
    g_holding = true;
    qxtest::WaitFor([] { return g_letGo.load(); }, std::chrono::seconds(60));
  }
  return 0;
}

int TakeFrame(TIpChan **chans, int count, void *, int, int) {
  Note(true, -1, chans, count);
  return 0;
}

std::atomic<int> g_packageRefs{0};
int Refer(void *) { return ++g_packageRefs; }
void Drop(void *) { --g_packageRefs; }
const MediaPackOps kPackOps = {nullptr, Refer, Drop};

TIpChan *NewRecord() {
  static int records[16];
  static int next = 0;
  return reinterpret_cast<TIpChan *>(&records[next++ % 16]);
}

}  // namespace

// A thread that holds a lock keeps its reports and frames, and sends them
// once it lets go; the host holds the first of them in its callback. Meanwhile
// the manager disconnects a channel of another stream and connects it again,
// and the same stream object comes back for it. What was kept for the old
// binding does not reach the new one: no connected report before the stream
// connects, no old frame in its data centre. A channel bound all along still
// gets them.
TEST(KeptCalls, ReachOnlyTheBindingTheyWereMadeFor) {
  NvsTableInit(26);
  OnvifSetEventCb(TakeReport);
  struct Case {
    const char *name;
    bool shared;  // a second channel stays bound to the stream
  } cases[] = {
      {"the device's one channel; its row goes to another camera", false},
      {"one of two channels of the stream, bound to it again", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TIpChan *rebound = NewRecord(), *stays = NewRecord(), *elsewhere = NewRecord();
    TNVSITEM camera = Item(0, 0);
    TVChan *stream = static_cast<TVChan *>(nvs_Connect(&camera, rebound));
    ASSERT_NE(stream, nullptr);
    if (k.shared) ASSERT_EQ(nvs_Connect(&camera, stays), stream);
    TNVSITEM busy = Item(0, 0);
    busy.m_iPort = 81;
    TVChan *held = static_cast<TVChan *>(nvs_Connect(&busy, elsewhere));
    ASSERT_NE(held, nullptr);
    g_holding = g_letGo = false;

    int package = 0;
    std::thread flusher([&] {
      GuardHold hold(&held->m_tLock);
      SendParamToIpChan(held, NVS_EVENT_PARAM, kHeldId, ONVIF_VAL(25));
      SendParamToIpChan(stream, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, ONVIF_VAL(0));
      SendFrameToIpChan(stream, TakeFrame, &package, 4, 0, &kPackOps);
    });
    ASSERT_TRUE(qxtest::WaitFor([] { return g_holding.load(); }, std::chrono::seconds(30)));
    ASSERT_EQ(nvs_DisConnect(stream, rebound), 0);
    TNVSITEM next = camera;
    if (!k.shared) next.m_iPort = 82;  // another camera
    EXPECT_EQ(nvs_Connect(&next, rebound), stream) << "the object comes back for the channel";
    {
      std::lock_guard<std::mutex> l(g_tookLock);
      g_took.clear();
    }
    g_letGo = true;
    flusher.join();

    bool connectedToStays = false, frameToStays = false;
    for (const Took &t : g_took) {
      for (TIpChan *to : t.to) {
        EXPECT_NE(to, rebound) << (t.frame ? std::string("a frame") : "report " + std::to_string(t.id))
                               << " kept for the old binding";
        if (to == stays) (t.frame ? frameToStays : connectedToStays) = true;
      }
    }
    EXPECT_EQ(connectedToStays, k.shared);
    EXPECT_EQ(frameToStays, k.shared);
    EXPECT_EQ(g_packageRefs.load(), 0) << "the kept frame's reference is let go of";

    EXPECT_EQ(nvs_DisConnect(stream, rebound), 0);
    if (k.shared) EXPECT_EQ(nvs_DisConnect(stream, stays), 0);
    EXPECT_EQ(nvs_DisConnect(held, elsewhere), 0);
  }
}
