// Frame intake: packages from the plug-ins' threads reach the data centres
// and the host's data callback; sizes a package declares are checked against
// what it holds; composite snapshots answer the channel's request.
#include <time.h>

#include <atomic>
#include <thread>

#include "feedbay_fixture.h"
#include "qxhost.h"

namespace fbtest {
namespace {

std::atomic<int> g_packages{0};
int PackageCb(int, int, void *) {
  ++g_packages;
  return 0;
}

int Deliver(TIpChan *c, void *pkg) {
  TIpChan *list[1] = {c};
  uint32_t bytes;
  std::memcpy(&bytes, pkg, 4);
  return feedbay_dataevent(list, 1, pkg, static_cast<int>(bytes), 0);
}

// A fifo bound to a channel's centre, counting what the centre receives.
struct Tap {
  explicit Tap(void *centre) : centre(centre), fifo(datacenter_MakeFifo(1, 10000)) {
    datacenter_BindFifo(fifo, centre);
  }
  ~Tap() { datacenter_DestroyFifo(fifo); }
  int Count() { return datacenter_GetFifoPackNum(fifo); }
  void *centre, *fifo;
};

TEST_F(Intake, FramesReachCentresAndHostFromSeveralThreads) {
  Start("libfakecam.so*");
  g_packages = 0;
  SetCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(PackageCb));
  std::vector<TIpChan *> chans;
  std::vector<std::unique_ptr<Tap>> taps;
  for (int i = 0; i < 4; ++i) {
    chans.push_back(Channel(i + 1, 0));
    ASSERT_NE(chans.back(), nullptr);
    taps.emplace_back(new Tap(chans.back()->m_pDataCenter[0]));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 100; ++n) {
        void *pkg = MakeFrame(1000);
        Deliver(chans[static_cast<size_t>(t)], pkg);
        datacenter_PackageRelease(pkg);  // the plug-in's own reference
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(g_packages.load(), 400);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(taps[static_cast<size_t>(i)]->Count(), 100);
    EXPECT_EQ(chans[static_cast<size_t>(i)]->m_iPackCount.load(), 100);
    // The intake reset the no-data count; the timer thread may have counted
    // one second since.
    EXPECT_LE(__atomic_load_n(&g_iNoData[chans[static_cast<size_t>(i)]->m_iSlot][0], __ATOMIC_RELAXED), 1);
  }
  taps.clear();
  EXPECT_EQ(qxhost_package_count(), 0) << "the intake keeps no reference";
}

TEST_F(Intake, PackagesThatDeclareMoreThanTheyHoldAreDropped) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  Tap tap(c->m_pDataCenter[0]);
  TIpChan *list[1] = {c};
  void *good = MakeFrame(100);
  EXPECT_EQ(feedbay_dataevent(list, 0, good, 140, 0), 0);
  EXPECT_EQ(feedbay_dataevent(list, 1, good, 0, 0), 0);
  EXPECT_EQ(tap.Count(), 0) << "count 0 or length 0 pushes nothing";
  Deliver(c, good);
  EXPECT_EQ(tap.Count(), 1);
  datacenter_PackageRelease(good);

  struct Case {
    const char *name;
    uint32_t frameSize, videoLen;
    uint16_t audioNum, audioLen;
  };
  const Case cases[] = {
      {"frame size past the byte count", 1000, 10, 0, 0},
      {"video past the byte count", 50, 1000, 0, 0},
      {"audio blocks past the byte count", 50, 10, 100, 100},
      {"huge video length", 50, 0xffffffffu, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    void *pkg = MakeFrame(20);
    FrameHeader h;
    auto *d = static_cast<unsigned char *>(pkg) + DATACENTER_PACK_HEAD;
    std::memcpy(&h, d, sizeof h);
    h.u32FrameSize = k.frameSize;
    h.u32VideoLen = k.videoLen;
    h.u16AudioNum = k.audioNum;
    h.u16AudioLen = k.audioLen;
    std::memcpy(d, &h, sizeof h);
    Deliver(c, pkg);
    EXPECT_EQ(tap.Count(), 1);
    datacenter_PackageRelease(pkg);
  }
  void *tiny = datacenter_CreatePackage(10);  // shorter than a frame header
  datacenter_PackageRefer(tiny);
  Deliver(c, tiny);
  EXPECT_EQ(tap.Count(), 1);
  datacenter_PackageRelease(tiny);
}

TEST_F(Intake, PerSecondStatistics) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  // Two frames counted in the previous second; this one closes it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    c->m_llStatSecond.store(time(nullptr) - 1);
    c->m_iFramesNow.store(2);
    c->m_iKbitsNow.store(20);
    int idx = c->m_iHistIdx.load();
    void *pkg = MakeFrame(1240);  // 1280 bytes: 10 kbit
    Deliver(c, pkg);
    datacenter_PackageRelease(pkg);
    if (c->m_iHistIdx.load() == idx) continue;  // a second boundary passed meanwhile
    EXPECT_EQ(c->m_iFramesHist[idx].load(), 3);
    EXPECT_EQ(c->m_iKbitsHist[idx].load(), 30);
    EXPECT_EQ(c->m_iFramesNow.load(), 0);
    break;
  }
  // A gap of several seconds restarts the counts without an entry.
  int idx = c->m_iHistIdx.load();
  c->m_llStatSecond.store(time(nullptr) - 4);
  c->m_iFramesNow.store(7);
  void *pkg = MakeFrame(10);
  Deliver(c, pkg);
  datacenter_PackageRelease(pkg);
  EXPECT_EQ(c->m_iHistIdx.load(), idx);
  EXPECT_EQ(c->m_iFramesNow.load(), 0);

  // The rate query averages the five entries.
  for (int i = 0; i < 5; ++i) {
    c->m_iFramesHist[i].store(25);
    c->m_iKbitsHist[i].store(1000 + i);
  }
  int32_t out[3];
  EXPECT_EQ(c->m_pGetAttribute(IPCHAN_ATTR_RATE, out, c), 0);
  EXPECT_EQ(out[2], -20150917) << "not connected";
  // Connected and sized as the plug-in reports it (the manager's threads
  // read both).
  Event(0, c, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr);
  Event(0, c, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_SIZE, reinterpret_cast<void *>(9));
  EXPECT_EQ(c->m_pGetAttribute(IPCHAN_ATTR_RATE, out, c), 0);
  EXPECT_EQ(out[0], 25);
  EXPECT_EQ(out[1], 1002);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(c->m_pGetAttribute(IPCHAN_ATTR_RATE, nullptr, c), -1);
}

// Composite snapshot payload: {0, count}, segments {H-byte header with D at
// 16, D bytes}, then the addition header with a type-6 segment holding the id.
std::vector<unsigned char> Snapshot(int id, const std::vector<std::string> &pics, int count = -1,
                                    int magic = 0xabcd) {
  std::vector<unsigned char> p(8, 0);
  int32_t n = count < 0 ? static_cast<int32_t>(pics.size()) : count;
  std::memcpy(&p[4], &n, 4);
  for (const auto &pic : pics) {
    unsigned char head[32] = {};
    int32_t H = 32, D = static_cast<int32_t>(pic.size());
    std::memcpy(head, &H, 4);
    std::memcpy(head + 16, &D, 4);
    p.insert(p.end(), head, head + 32);
    p.insert(p.end(), pic.begin(), pic.end());
  }
  int32_t add[3] = {magic, 1, 12 + 4 + 12};
  const auto *a = reinterpret_cast<const unsigned char *>(add);
  p.insert(p.end(), a, a + 12);
  uint16_t seg[2] = {6, 12};
  const auto *s = reinterpret_cast<const unsigned char *>(seg);
  p.insert(p.end(), s, s + 4);
  int32_t attr[3] = {id, 0, 0};
  const auto *t = reinterpret_cast<const unsigned char *>(attr);
  p.insert(p.end(), t, t + 12);
  return p;
}

TEST_F(Intake, CompositeSnapshotAnswersTheRequest) {
  Start("libfakecam.so*");
  TIpChan *c = Channel(1, 0);
  ASSERT_NE(c, nullptr);
  TIpChan *pic;
  {
    ConnHold hold(c);  // stream records change under the connection lock
    pic = inner_GetStreamClone(c, 2);
  }
  ASSERT_NE(pic, nullptr);
  pic->m_iSnapId.store(77);
  Tap tap(c->m_pDataCenter[2]);

  auto deliver = [&](const std::vector<unsigned char> &payload) {
    void *pkg = MakeRaw(payload, static_cast<uint32_t>(32 + payload.size()), 4);
    std::thread plugin([&] { Deliver(pic, pkg); });
    plugin.join();
    datacenter_PackageRelease(pkg);
  };
  void *msg = qxmem_GlobalAlloc(600);
  c->m_pSnapMsg.store(msg);
  deliver(Snapshot(76, {"JPEG-one", "two"}));
  EXPECT_EQ(tap.Count(), 1) << "another id is an ordinary picture";
  EXPECT_EQ(c->m_pSnapMsg.load(), msg);
  std::vector<std::string> nine(9, "x");
  deliver(Snapshot(77, nine));
  EXPECT_EQ(tap.Count(), 2) << "nine pictures are not a snapshot";
  deliver(Snapshot(77, {"JPEG-one"}, -1, 0xabce));
  EXPECT_EQ(tap.Count(), 3) << "bad addition-header magic";

  deliver(Snapshot(77, {"JPEG-one", "two"}));
  EXPECT_EQ(tap.Count(), 3) << "the answer is not pushed";
  EXPECT_EQ(c->m_pSnapMsg.load(), nullptr);
  ASSERT_EQ(Host().Count(IPCHAN_SNAP_OK, 0), 1);
  int32_t len;
  void *pkg;
  std::memcpy(&len, static_cast<char *>(msg) + FEEDBAY_SNAPMSG_LEN_AT, 4);
  std::memcpy(&pkg, static_cast<char *>(msg) + FEEDBAY_SNAPMSG_PACK_AT, sizeof pkg);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::string(static_cast<char *>(pkg) + 8, 8), "JPEG-one");
  datacenter_PackageRelease(pkg);  // the host's now
  qxmem_GlobalFree(msg);

  // The display snapshot's completion without a result frees the message.
  c->m_pSnapMsg.store(qxmem_GlobalAlloc(600));
  EXPECT_EQ(feedbay_SnapShotBack(c, nullptr, nullptr), -1);
  EXPECT_EQ(c->m_pSnapMsg.load(), nullptr);
}

// Every header of a composite snapshot is bounded by the declared size and by
// the package's own bytes; packages are exactly as long as their byte count,
// so a read past them is caught by the address sanitizer.
TEST_F(Intake, CompositeSnapshotParserBounds) {
  auto with = [](std::vector<unsigned char> p, size_t at, int32_t v) {
    std::memcpy(&p[at], &v, 4);
    return p;
  };
  const std::vector<unsigned char> ok = Snapshot(5, {"abcdef", "gh"});
  const uint32_t okSize = static_cast<uint32_t>(32 + ok.size());
  struct Case {
    const char *name;
    std::vector<unsigned char> payload;
    uint32_t frameSize;
    int expect;
  };
  std::vector<unsigned char> cut(ok.begin(), ok.begin() + 30);  // ends inside picture 1
  std::vector<unsigned char> addCut(ok.begin(), ok.end() - 10);  // inside the addition header
  const Case cases[] = {
      {"whole", ok, okSize, 0},
      {"nine pictures", with(ok, 4, 9), okSize, -2},
      {"negative count", with(ok, 4, -1), okSize, -2},
      {"header length past frame size", with(ok, 8, 100000), okSize, -2},
      {"negative header length", with(ok, 8, -4), okSize, -2},
      {"data past the package", with(ok, 8 + 16, 5000), 0x7fffffff, -3},
      {"data past frame size", ok, 8 + 32 + 3, -4},
      {"negative data length", with(ok, 8 + 16, -1), okSize, -4},
      {"package ends in a picture", cut, 0x7fffffff, -3},
      {"addition header past the package", addCut, okSize, -5},
      {"only the count", std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0}, 8, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    void *pkg = MakeRaw(k.payload, k.frameSize, 4);
    SnapInfo info;
    EXPECT_EQ(feedbay_AnalyComSnap(pkg, &info), k.expect);
    datacenter_PackageRelease(pkg);
  }
  EXPECT_EQ(feedbay_AnalyComSnap(nullptr, nullptr), -1);
  void *pkg = MakeRaw(ok, okSize, 4);
  SnapInfo info;
  ASSERT_EQ(feedbay_AnalyComSnap(pkg, &info), 0);
  EXPECT_EQ(info.m_iPicNum, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.m_pPic[1].m_pData), 2), "gh");
  int32_t attr[3];
  EXPECT_EQ(feedbay_AnalyAddAttr(info.m_pAddHeader, info.m_iAddLen, attr, sizeof attr, 6), 0);
  EXPECT_EQ(attr[0], 5);
  EXPECT_EQ(feedbay_AnalyAddAttr(info.m_pAddHeader, 11, attr, sizeof attr, 6), -1);
  EXPECT_EQ(feedbay_AnalyAddAttr(info.m_pAddHeader, 20, attr, sizeof attr, 6), -2);
  EXPECT_EQ(feedbay_AnalyAddAttr(info.m_pAddHeader, info.m_iAddLen, attr, sizeof attr, 7), -1);
  datacenter_PackageRelease(pkg);

  // A segment running past the addition header.
  unsigned char add[20] = {};
  int32_t head[3] = {0xabcd, 1, 20};
  std::memcpy(add, head, 12);
  uint16_t seg[2] = {6, 200};
  std::memcpy(add + 12, seg, 4);
  EXPECT_EQ(feedbay_AnalyAddAttr(add, 20, attr, sizeof attr, 6), -6);
}

}  // namespace
}  // namespace fbtest
