// The push plug-in loaded by the real manager from "./module.txt", fed
// through the channel command as the host feeds it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "feedbay.h"
#include "feedbay_internal.h"
#include "push_frames.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"
#include "ravelon_push.h"

namespace {

using pushtest::Bytes;
using pushtest::Frame;

// Runs the push plug-in inside the real channel manager and watches both ends. SetUp writes the
// module list and starts the manager; each test then creates a channel and drives it through the
// function pointers in its head, m_pDoCmd for commands and frames and m_pSetAttribute for
// settings. What comes back arrives in OnChannel and OnPackage, which append to two global lists
// that the tests compare. The lists outlive a test, so they are emptied in SetUp and again
// wherever earlier reports would disturb a count.
struct HostEvent {
  int kind, id;
  intptr_t value;
};
struct HostPackage {
  int logic, stream;
  Bytes bytes;
  int16_t type;
};
std::mutex g_lock;
std::vector<HostEvent> g_events;
std::vector<HostPackage> g_packages;

// The value is stored as an integer and not followed, because for plain settings the pointer
// itself carries the number, such as 16000.
int OnChannel(int kind, int id, void *value, TIpChan *) {
  std::lock_guard<std::mutex> g(g_lock);
  g_events.push_back({kind, id, reinterpret_cast<intptr_t>(value)});
  return 0;
}

// A package starts with an 8-byte head: a 32-bit length at offset 0 and a 16-bit type at offset 6.
// The length counts only the data after the head. The data is copied because the tests look at it
// after this call has returned.
int OnPackage(int logic, int stream, void *package) {
  auto *p = static_cast<unsigned char *>(package);
  int32_t bytes;
  int16_t type;
  std::memcpy(&bytes, p, sizeof bytes);
  std::memcpy(&type, p + 6, sizeof type);
  std::lock_guard<std::mutex> g(g_lock);
  g_packages.push_back({logic, stream, Bytes(p + 8, p + 8 + bytes), type});
  return 0;
}

// The server type is what ties the channel to the push plug-in; all fields not set here stay zero.
TIpChanPara PushChannel(int number) {
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iChanNo = number;
  p.m_tInfor.m_iEnable = 1;
  p.m_tInfor.m_iServerType = NVS_MODULE_PUSH;
  return p;
}

class PushManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QxMem_Init(); }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_lock);  // the tests share one process
      g_events.clear();
      g_packages.clear();
    }
    // Positions 0 and 1 name plug-ins that are not there; push stays third.
    ASSERT_TRUE(qxtest::WriteFile("module.txt", std::string("libqxravlon.so*libonvifravlon.so*") +
                                                    PUSH_PLUGIN + "*"));
    TIpChanInitPara cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // The largest 32-bit signed value, so no bit rate used in these tests exceeds it.
    cfg.m_iMaxBitRate = 0x7fffffff;
    ASSERT_EQ(Init(&cfg), 0);
    SetCallBack(FEEDBAY_CB_PACKAGE, reinterpret_cast<void *>(OnPackage));
  }
  void TearDown() override { UnInit(); }

  static int Push(TIpChan *chan, const Bytes &b) {
    // The bytes are copied to a block of their own that lives only until the command returns, so
    // the plug-in has to take what it needs during the call.
    Bytes exact(b.begin(), b.end());
    PushData d{exact.data(), static_cast<int32_t>(exact.size())};
    return TIPCHAN_HEAD(chan)->m_pDoCmd(NVS_CMD_PUSH_DATA, &d, chan);
  }
};

TEST_F(PushManager, LoadedAtPositionTwoAndConnectsPushChannels) {
  // The two libraries that are not there still count, which keeps push at index 2.
  ASSERT_EQ(gIpChanMan.m_iModuleNum, 3);
  NvsModule *m = gIpChanMan.m_pModule[2];
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_iModuleType, NVS_MODULE_PUSH);
  EXPECT_STREQ(m->m_cModuleName, "Decoder-push");
  EXPECT_EQ(m->m_iNum, NVS_INIT_DEVICE_COUNT);

  TIpChanPara para = PushChannel(5);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  EXPECT_EQ(chan->m_pModule.load(), m);
  EXPECT_NE(chan->m_pMchan.load(), nullptr);
  EXPECT_EQ(DestroyChannel(chan), 0);
}

TEST_F(PushManager, ChannelCommandChecksFrames) {
  TIpChanPara para = PushChannel(2);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  EXPECT_EQ(Push(chan, Frame(0, 50, 400)), PUSH_OK);
  EXPECT_EQ(Push(chan, Frame(1, 51, 400)), PUSH_OK);
  // 53 skips 52 and is refused. 54 would follow 53, but after a gap everything is refused until a
  // frame of type 0, which may start at a new number, here 60.
  EXPECT_EQ(Push(chan, Frame(1, 53, 400)), PUSH_ERR_FRAME);
  EXPECT_EQ(Push(chan, Frame(1, 54, 400)), PUSH_ERR_RESYNC);
  EXPECT_EQ(Push(chan, Frame(0, 60, 400)), PUSH_OK);
  // Other commands reach the plug-in too and do nothing there.
  EXPECT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(0xF00AA, nullptr, chan), 0);
  EXPECT_EQ(DestroyChannel(chan), 0);
  EXPECT_EQ(qxhost_package_count(), 0);
}

TEST_F(PushManager, HostChannel10000SkipsTheSequenceCheck) {
  // The manager maps host channels 10000 to 10999 to 0 to 999; only the
  // host's 10000 may skip numbers, not its neighbour nor the channel 0.
  struct {
    int host;
    int afterGap;
  } cases[] = {{10000, PUSH_OK}, {10001, PUSH_ERR_FRAME}, {0, PUSH_ERR_FRAME}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.host);
    TIpChanPara para = PushChannel(k.host);
    TIpChan *chan = CreateChannel(&para);
    ASSERT_NE(chan, nullptr);
    // Channels from 10000 on are connected by the host's start command.
    if (chan->m_pMchan.load() == nullptr) {
      ASSERT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_START, nullptr, chan), 0);
    }
    ASSERT_NE(chan->m_pMchan.load(), nullptr);
    // Host channels 10000 and 0 both end up as number 0, so only the host number kept beside it
    // can tell them apart.
    EXPECT_EQ(TIPCHAN_HEAD(chan)->m_iChanNo, k.host % 10000);
    EXPECT_EQ(TIPCHAN_HEAD(chan)->m_iHostChanNo, k.host);
    EXPECT_EQ(Push(chan, Frame(0, 1, 300)), PUSH_OK);
    EXPECT_EQ(Push(chan, Frame(1, 5, 300)), k.afterGap);
    // Going back from 5 to 3 passes only where numbers are not checked. On the other channels the
    // gap before it already left the stream waiting for a type 0 frame, hence the different error.
    EXPECT_EQ(Push(chan, Frame(1, 3, 300)), k.afterGap == PUSH_OK ? PUSH_OK : PUSH_ERR_RESYNC);
    EXPECT_EQ(DestroyChannel(chan), 0);
  }
}

TEST_F(PushManager, ReportsAndSettingsReachTheHost) {
  TIpChanPara para = PushChannel(6);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  // Reports made while the host had no callback on the record are dropped;
  // a restart of the stream connects again and reports to the host.
  __atomic_store_n(&TIPCHAN_HEAD(chan)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
  ASSERT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, chan), 0);
  // Cleared between stop and start, so that reports made by the stop do not count among the three
  // expected below.
  g_events.clear();
  ASSERT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_START, nullptr, chan), 0);
  // The order matters too: two messages come first, and the connected report closes the sequence.
  ASSERT_EQ(g_events.size(), 3u);
  EXPECT_EQ(g_events[0].kind, IPCHAN_MESSAGE);
  EXPECT_EQ(g_events[0].id, 5);
  EXPECT_EQ(g_events[0].value, 0);
  EXPECT_EQ(g_events[1].id, 9);
  EXPECT_EQ(g_events[1].value, 1);
  EXPECT_EQ(g_events[2].kind, IPCHAN_CONNECTED);
  EXPECT_EQ(chan->m_iSata.load(), 2);

  // The audio sample rate comes back as the device's answer.
  g_events.clear();
  // The rate travels in the pointer itself; it is not the address of a number.
  TIPCHAN_HEAD(chan)->m_pSetAttribute(14, reinterpret_cast<void *>(16000), chan);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].kind, IPCHAN_MESSAGE);
  EXPECT_EQ(g_events[0].id, 14);
  EXPECT_EQ(g_events[0].value, 16000);
  EXPECT_EQ(DestroyChannel(chan), 0);
}

// The push plug-in answers a setting by reporting it back: set through the
// manager's setter, each comes back to the host's channel callback.
TEST_F(PushManager, SettingsComeBackAsReports) {
  TIpChanPara para = PushChannel(4);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  __atomic_store_n(&TIPCHAN_HEAD(chan)->m_pCallback, &OnChannel, __ATOMIC_RELEASE);
  ASSERT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_STOP, nullptr, chan), 0);
  ASSERT_EQ(TIPCHAN_HEAD(chan)->m_pDoCmd(IPCHAN_CMD_START, nullptr, chan), 0);
  ASSERT_EQ(chan->m_iSata.load(), 2);
  auto set = [&](int id, void *v) { return TIPCHAN_HEAD(chan)->m_pSetAttribute(id, v, chan); };
  // Gives the value of the first matching message since the list was last cleared, or -1 if there
  // is none, so a reported -1 would look like no report.
  auto value = [&](int id) {
    std::lock_guard<std::mutex> g(g_lock);
    for (const HostEvent &e : g_events)
      if (e.kind == IPCHAN_MESSAGE && e.id == id) return e.value;
    return static_cast<intptr_t>(-1);
  };
  g_events.clear();
  // The two number settings return 1, while the video size below returns 0 although it is reported
  // back as well.
  EXPECT_EQ(set(CHN_ATTR_FRAME_RATE, reinterpret_cast<void *>(12)), 1);
  EXPECT_EQ(set(CHN_ATTR_BIT_RATE, reinterpret_cast<void *>(2048)), 1);
  EXPECT_EQ(value(CHN_ATTR_FRAME_RATE), 12);
  EXPECT_EQ(value(CHN_ATTR_BIT_RATE), 2048);
  EXPECT_EQ(chan->m_iFrameRate.load(), 12);
  EXPECT_EQ(chan->m_iBitRate.load(), 2048);

  // Unlike the number settings, this one takes the address of a record, with the size code in its
  // second element.
  int32_t rec[102] = {};
  rec[1] = 9;  // 1280 x 720
  EXPECT_EQ(set(CHN_ATTR_VIDEO_SIZE, rec), 0);
  EXPECT_NE(value(CHN_ATTR_VIDEO_SIZE), -1);
  EXPECT_EQ(chan->m_iVideoSize.load(), 9) << "the reported code";
  EXPECT_NE(value(0x1002), -1) << "and the new picture size as a video header";
  EXPECT_EQ(chan->m_iWidth.load(), 1280);
  EXPECT_EQ(chan->m_iHeight.load(), 720);
  EXPECT_EQ(DestroyChannel(chan), 0);
}

TEST_F(PushManager, GoodFramesReachTheHostAsPackages) {
  TIpChanPara para = PushChannel(7);
  TIpChan *chan = CreateChannel(&para);
  ASSERT_NE(chan, nullptr);
  Bytes key = Frame(0, 1, 3000);
  EXPECT_EQ(Push(chan, key), PUSH_OK);
  EXPECT_EQ(Push(chan, Frame(1, 5, 700)), PUSH_ERR_FRAME);  // never delivered
  EXPECT_EQ(Push(chan, Frame(0, 9, 100)), PUSH_OK);
  // In pieces, the trailer alone last.
  Bytes next = Frame(1, 10, 700);
  // An unfinished frame is accepted with PUSH_OK too. The plug-in keeps it across calls, and the
  // package is complete once the trailer has come.
  EXPECT_EQ(Push(chan, Bytes(next.begin(), next.end() - PUSH_TRAILER)), PUSH_OK);
  EXPECT_EQ(Push(chan, Bytes(next.end() - PUSH_TRAILER, next.end())), PUSH_OK);
  // Of the numbers 1, 5, 9 and 10, the gap at 5 is refused and the type 0 frame 9 starts afresh,
  // so index 2 is the frame sent in two pieces.
  ASSERT_EQ(g_packages.size(), 3u);
  EXPECT_EQ(g_packages[0].logic, 7);
  EXPECT_EQ(g_packages[0].stream, 0);
  EXPECT_EQ(g_packages[0].type, 0);
  // The host gets the frame with its header but without the trailer.
  EXPECT_EQ(g_packages[0].bytes, Bytes(key.begin(), key.end() - PUSH_TRAILER));
  EXPECT_EQ(g_packages[2].type, 1);
  EXPECT_EQ(g_packages[2].bytes, Bytes(next.begin(), next.end() - PUSH_TRAILER));
  EXPECT_EQ(DestroyChannel(chan), 0);
}

}  // namespace
