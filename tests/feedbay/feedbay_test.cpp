// Manager start-up, plug-in loader, shut-down and channel records, against
// fake plug-ins loaded from "./module.txt".
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "fake_plugin.h"
#include "feedbay_fixture.h"
#include "feedbay.h"
#include "feedbay_internal.h"
#include "qx_test.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"

namespace {

using fbtest::Fake;
using fbtest::ResetFakes;

// Linux lists one directory per thread of the process under this path, so the entry count less "."
// and ".." is the thread count. It includes threads the manager did not start, so tests compare it
// with an earlier count instead of a fixed number.
int Tasks() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Zeroed first, so whatever is not set below reads as empty or 0. The two directory servers differ
// in address and port, which lets a test tell their records apart. The bit rate is 100 * 1048576 =
// 104857600.
TIpChanInitPara Config() {
  TIpChanInitPara p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.m_cDdnsAddr1, sizeof p.m_cDdnsAddr1, "ddns1.example");
  std::snprintf(p.m_cDdnsAddr2, sizeof p.m_cDdnsAddr2, "ddns2.example");
  p.m_iDdnsPort1 = 8001;
  p.m_iDdnsPort2 = 8002;
  std::snprintf(p.m_cDdnsAccount1, sizeof p.m_cDdnsAccount1, "acct1");
  std::snprintf(p.m_cDdnsPassword1, sizeof p.m_cDdnsPassword1, "pw1");
  p.m_iMaxBitRate = 100 << 20;
  return p;
}

// The values differ from each other on purpose of checking: stream 1, channel 3, net mode 2, ports
// 8080 and 5000. CreateConnectsWithTheConnectionRecord finds each at a fixed offset, so two
// swapped fields show up. Changing a value here means changing it there.
TIpChanPara Para(int chanNo, int type, const char *ip = "192.168.1.20", int enable = 1) {
  TIpChanPara p;
  std::memset(&p, 0, sizeof p);
  p.m_iChanNo = chanNo;
  p.m_iDevChannel = 3;
  p.m_iAudioSample = 8000;
  TIpChanInfor &i = p.m_tInfor;
  i.m_iEnable = enable;
  i.m_iServerType = type;
  std::snprintf(i.m_strIp, sizeof i.m_strIp, "%s", ip);
  std::snprintf(i.m_strProxy, sizeof i.m_strProxy, "proxy.example");
  i.m_iStream = 1;
  i.m_iChannel = 3;
  i.m_iNetMode = 2;
  i.m_iConnectMode = 0;
  i.m_iPort = 8080;
  std::memset(i.m_strUserName, 'u', sizeof i.m_strUserName);  // a full field, no terminator
  std::snprintf(i.m_strUserPsw, sizeof i.m_strUserPsw, "secret");
  std::snprintf(i.m_strVdecPsw, sizeof i.m_strVdecPsw, "vdec");
  std::snprintf(i.m_strMultIp, sizeof i.m_strMultIp, "239.1.2.3");
  i.m_iMultPort = 5000;
  std::snprintf(i.m_strRtspUrl, sizeof i.m_strRtspUrl, "rtsp://cam/stream1");
  std::snprintf(p.m_strSubStream, sizeof p.m_strSubStream, "sub");
  return p;
}

// One call of HostCallback; the opaque third argument is dropped.
struct Event {
  int kind, id;
  TIpChan *chan;
};
// Filled by HostCallback without a lock, so read it after DestroyChannel has returned. SetUp
// empties it for the next test.
std::vector<Event> g_events;
int HostCallback(int kind, int id, void *, TIpChan *chan) {
  g_events.push_back({kind, id, chan});
  return 0;
}

// Each test starts with the manager down and ends through TearDown, which shuts it down and checks
// that nothing leaked. A test may therefore return with channels and plug-ins still up.
class Manager : public ::testing::Test {
 protected:
  // The handles are not closed, so the fake libraries stay mapped after the manager drops its own
  // references, and their counters can still be read after UnInit. Loading them by full path first
  // also lets a later dlopen of the bare file name find the loaded copy.
  static void SetUpTestSuite() {
    QxMem_Init();
    for (const char *name : {"libfakecam.so", "libqxravlon.so", "libfakepush.so", "libfakenull.so",
                             "libfakenoinit.so"})
      dlopen((std::string(FAKE_PLUGIN_DIR) + "/" + name).c_str(), RTLD_NOW);
  }
  // The thread baseline has to be taken before the test calls Init, or the manager's threads would
  // count as part of it.
  void SetUp() override {
    ResetFakes();
    baseTasks_ = Tasks();
    g_events.clear();
  }
  // UnInit also runs here after a failed Init or after the test's own UnInit, so it must cope with
  // a manager that is already down. The hub counts are absolute: one object left by a channel
  // fails the test.
  void TearDown() override {
    UnInit();
    EXPECT_EQ(inner_ThreadCount(), 0);
    EXPECT_EQ(qxhost_datacenter_count(), 0) << "every data centre released";
    EXPECT_EQ(qxhost_fifo_count(), 0) << "every fifo released";
  }
  // ASSERT_TRUE returns from the enclosing function and so needs one that returns void, which is
  // why this is apart from InitWith. A failed write ends List alone; InitWith still goes on to
  // Init.
  void List(const std::string &text) { ASSERT_TRUE(qxtest::WriteFile("module.txt", text)); }
  int InitWith(const std::string &text) {
    List(text);
    TIpChanInitPara cfg = Config();
    return Init(&cfg);
  }
  int baseTasks_ = 0;
};

// Relies on there being no module.txt in the working directory when the test starts. The failed
// Init must leave the process with the same number of threads as before.
TEST_F(Manager, WithoutModuleListInitFailsAndStartsNothing) {
  TIpChanInitPara cfg = Config();
  EXPECT_EQ(Init(&cfg), -1);
  EXPECT_EQ(inner_ThreadCount(), 0);
  EXPECT_EQ(Tasks(), baseTasks_);
  EXPECT_EQ(Init(nullptr), -1);
}

// A plug-in's place in the list is its index in m_pModule. The event callback depends on the
// plug-in, while the data and search callbacks are checked on the ordinary one.
TEST_F(Manager, LoadsEveryPluginAndGivesThePrivateOneItsOwnCallback) {
  ASSERT_EQ(InitWith("libqxravlon.so*libfakecam.so*libfakepush.so*"), 0);
  EXPECT_EQ(gIpChanMan.m_iModuleNum, 3);
  FakeState *priv = Fake("libqxravlon.so");
  FakeState *cam = Fake("libfakecam.so");
  ASSERT_TRUE(priv && cam);
  EXPECT_EQ(priv->initDeviceCount, 13);
  EXPECT_EQ(gIpChanMan.m_pModule[0], &priv->table);
  EXPECT_EQ(gIpChanMan.m_pModule[1], &cam->table);
  EXPECT_EQ(priv->table.m_cbEvent, &inchannel_enevt_qxravlon);
  EXPECT_EQ(cam->table.m_cbEvent, &inchannel_enevt_default);
  EXPECT_EQ(cam->table.m_cbData, &feedbay_dataevent);
  EXPECT_EQ(cam->table.m_cbSearch, &feedbay_serchevent);
  // Plug-in 0 receives the two directory-server records after each load.
  ASSERT_EQ(priv->ddns.size(), 6u);
  // Three plug-ins load and position 0 gets two records after each, so 3 * 2 = 6. Entries 0 and 1
  // are the first pair, type 1 before type 2.
  EXPECT_EQ(priv->ddnsTypes[0], 1);
  EXPECT_EQ(priv->ddnsTypes[1], 2);
  EXPECT_STREQ(priv->ddns[0].m_cAddr, "ddns1.example");
  EXPECT_EQ(priv->ddns[0].m_iPort, 8001);
  EXPECT_STREQ(priv->ddns[0].m_cAccount, "acct1");
  EXPECT_STREQ(priv->ddns[1].m_cAddr, "ddns2.example");
  EXPECT_EQ(cam->ddns.size(), 0u);
  // The same 8 is expected with a single plug-in in the second-Init test, so the number does not
  // grow with the list.
  EXPECT_EQ(inner_ThreadCount(), 8);
}

struct ListCase {
  const char *name;
  std::string text;
  int moduleNum;      // -1: the list is refused
  int loadedFakecam;  // Init calls the fake camera plug-in sees
};

// Covers how the list is split at '*', trimmed and limited. A list over a limit is refused as a
// whole: with ten names, or one of 256 characters, not even the valid libfakecam.so entries are
// loaded.
TEST_F(Manager, ModuleListVariants) {
  std::string nine, ten;
  for (int i = 0; i < 9; ++i) nine += "libfakecam.so*";
  ten = nine + "libfakecam.so*";
  const ListCase cases[] = {
      {"final newline is not an entry", "libfakecam.so*\n", 1, 1},
      {"blank entries skipped", "  *\n*libfakecam.so*\t \n", 1, 1},
      {"names trimmed", "\nlibfakecam.so *", 1, 1},
      {"nine names and a newline", nine + "\n", 9, 9},
      {"ten names", ten, -1, 0},
      {"name of 256 characters", std::string(256, 'n') + "*libfakecam.so*", -1, 0},
      {"list of 3400 bytes", "libfakecam.so*" + std::string(3400, ' '), -1, 0},
      {"missing, no Init, null Init skipped",
       "libnothere.so*libfakenoinit.so*libfakenull.so*libfakecam.so*", 4, 1},
  };
  // The fakes are reset per test, not per case, so their counters keep growing through the loop
  // and each case compares against values taken just before its Init. Fake may give null, which
  // counts as zero.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeState *cam = Fake("libfakecam.so");
    int before = cam ? cam->initCalls : 0;
    size_t ddnsBefore = cam ? cam->ddns.size() : 0;
    // A refused list is not a failed Init: the result is still 0, and the refusal shows as
    // m_iModuleNum being -1.
    ASSERT_EQ(InitWith(c.text), 0);
    EXPECT_EQ(gIpChanMan.m_iModuleNum, c.moduleNum);
    cam = Fake("libfakecam.so");
    EXPECT_EQ((cam ? cam->initCalls : 0) - before, c.loadedFakecam);
    // Entries that fail to load keep their position as a null pointer, so the camera plug-in stays
    // at index 3 and is not moved down to 0. Server types select plug-ins by position, so closing
    // the gaps would send channels to the wrong one.
    if (c.moduleNum == 4) {
      EXPECT_EQ(gIpChanMan.m_pModule[0], nullptr);
      EXPECT_EQ(gIpChanMan.m_pModule[1], nullptr);
      EXPECT_EQ(gIpChanMan.m_pModule[2], nullptr);
      ASSERT_NE(gIpChanMan.m_pModule[3], nullptr);
      EXPECT_EQ(Fake("libfakenull.so")->initCalls, 1);
      DdnsPair pair{};
      EXPECT_EQ(inner_SetModule(0, &pair), -1) << "no plug-in 0";
      EXPECT_EQ(cam->ddns.size(), ddnsBefore) << "plug-in 1 gets no directory records";
    }
    // Needed before the next case, because Init refuses to run while the manager is up.
    UnInit();
    EXPECT_EQ(inner_ThreadCount(), 0);
  }
}

// The same library loads through its full path but gets the default callback, so the match is on
// the whole list entry and not on the last part of the path.
TEST_F(Manager, PrivateVariantNeedsTheExactFileName) {
  ASSERT_EQ(InitWith(std::string(FAKE_PLUGIN_DIR) + "/libqxravlon.so*"), 0);
  ASSERT_NE(gIpChanMan.m_pModule[0], nullptr);
  EXPECT_EQ(gIpChanMan.m_pModule[0]->m_cbEvent, &inchannel_enevt_default);
}

// Mode 0666 adds write permission for group and others. The outcome is the same as for a malformed
// list: Init returns 0 and m_iModuleNum is -1.
TEST_F(Manager, ListWritableByOthersLoadsNothing) {
  List("libfakecam.so*");
  ASSERT_EQ(chmod("module.txt", 0666), 0);
  TIpChanInitPara cfg = Config();
  ASSERT_EQ(Init(&cfg), 0);
  EXPECT_EQ(gIpChanMan.m_iModuleNum, -1);
}

TEST_F(Manager, SecondInitFailsAndUnInitInitNeverLeavesTwoThreadSets) {
  ASSERT_EQ(InitWith("libfakecam.so*"), 0);
  char list[1024];
  ASSERT_TRUE(qxtest::WaitFor([&] {  // the timer and the four workers have written theirs
    inner_ThreadListCopy(list, sizeof list);
    int lines = 0;
    // Each registered thread contributes one line, so counting newlines counts threads that have
    // written theirs. The wait ensures the list is filled before the refused Init is seen to clear
    // it.
    for (const char *c = list; *c; ++c) lines += *c == '\n';
    return lines == 5;
  }));
  TIpChanInitPara cfg = Config();
  EXPECT_EQ(Init(&cfg), -1);
  inner_ThreadListCopy(list, sizeof list);
  EXPECT_STREQ(list, "") << "the refused Init still clears the thread list";
  EXPECT_EQ(inner_ThreadCount(), 8);
  // Counted before UnInit: a joined thread's task entry can outlive the join
  // for a moment (seen under qemu-user), so a count right after it can be high.
  const int idle = Tasks() - 8;  // without the manager's threads
  EXPECT_EQ(UnInit(), 0);
  EXPECT_TRUE(qxtest::WaitFor([&] { return Tasks() == idle; })) << "threads joined: " << Tasks();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Init(&cfg), 0);
    EXPECT_EQ(Tasks(), idle + 8);
    EXPECT_EQ(UnInit(), 0);
    // A thread left running would stay.
    EXPECT_TRUE(qxtest::WaitFor([&] { return Tasks() == idle; })) << "threads joined: " << Tasks();
  }
  ASSERT_EQ(Init(&cfg), 0);
  // Init ran once at the start, three times in the loop and once just above, 1 + 3 + 1 = 5; the
  // refused call did not reach the plug-in. The last run is still up, so there is one Uninit
  // fewer, 4.
  EXPECT_EQ(Fake("libfakecam.so")->initCalls, 5) << "the plug-in's Init runs again";
  EXPECT_EQ(Fake("libfakecam.so")->uninitCalls, 4);
  // The threads add their own lines after they start, so the name can appear some time after Init
  // has returned.
  EXPECT_TRUE(qxtest::WaitFor([&] {
    inner_ThreadListCopy(list, sizeof list);
    return std::strstr(list, "TskIpSerchTimer") != nullptr;
  }));
}

TEST_F(Manager, SetCallBackAndManagerAttribute) {
  ASSERT_EQ(InitWith("libfakecam.so*libqxravlon.so*"), 0);
  int dummy;
  EXPECT_EQ(SetCallBack(3, &dummy), 0);
  EXPECT_EQ(SetCallBack(10, &dummy), 0);
  EXPECT_EQ(SetCallBack(FEEDBAY_CB_SERIAL, &dummy), 0);
  EXPECT_EQ(gIpChanMan.m_pCbSerial, &dummy);
  FakeState *priv = Fake("libqxravlon.so");
  // The id is 0x100000 + 0x2101. The private plug-in is second in this list, at position 1, and
  // receives just the low part, 0x2101, with a null handle because no channel is involved.
  EXPECT_EQ(SetAttribute(0x102101, &dummy), 7);
  EXPECT_EQ(priv->setAttrId, 0x2101);
  EXPECT_EQ(priv->setAttrHandle, nullptr);
  EXPECT_EQ(SetAttribute(0x2105, &dummy), -1);
  EXPECT_EQ(SetAttribute(0x20FF, &dummy), -1);
  UnInit();
  TIpChanInitPara cfg = Config();
  ASSERT_EQ(Init(&cfg), 0);
  EXPECT_EQ(gIpChanMan.m_pCbSerial, nullptr) << "Init clears 4, 5 and 257";
}

TEST_F(Manager, CreateConnectsWithTheConnectionRecord) {
  ASSERT_EQ(InitWith("libqxravlon.so*libfakecam.so*"), 0);
  // Counted before the channel exists, so the checks below measure what this one channel adds and
  // later gives back.
  int centres = qxhost_datacenter_count(), fifos = qxhost_fifo_count();
  TIpChanPara p = Para(7, 1);
  TIpChan *c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  FakeState *cam = Fake("libfakecam.so");
  ASSERT_EQ(cam->connectCalls, 1);
  EXPECT_EQ(cam->lastChan, c);
  EXPECT_EQ(c->m_iSata.load(), 1);
  EXPECT_NE(c->m_pMchan.load(), nullptr);

  // The 624 bytes the plug-in received, field by field at their offsets.
  const auto *b = reinterpret_cast<const unsigned char *>(&cam->lastItem);
  // Reads by byte offset instead of member name, so a moved or resized member fails here even if
  // both sides still compile. memcpy avoids alignment and aliasing trouble.
  auto word = [&](size_t off) {
    int32_t v;
    std::memcpy(&v, b + off, 4);
    return v;
  };
  auto text = [&](size_t off) { return std::string(reinterpret_cast<const char *>(b + off)); };
  EXPECT_EQ(sizeof cam->lastItem, 624u);
  EXPECT_EQ(word(0), 1);
  EXPECT_EQ(text(4), "") << "connect mode 0: no name";
  EXPECT_EQ(text(44), "192.168.1.20");
  EXPECT_EQ(text(84), "proxy.example");
  EXPECT_EQ(word(124), 2);
  EXPECT_EQ(word(128), 0);
  EXPECT_EQ(word(132), 8080);
  EXPECT_EQ(word(136), 3);
  EXPECT_EQ(word(140), 1);
  EXPECT_EQ(text(144), std::string(21, 'u')) << "the 21-byte field is cut at its width";
  EXPECT_EQ(text(185), "secret");
  EXPECT_EQ(text(226), "vdec");
  // The three texts above start 41 bytes apart, at 144, 185 and 226, so the last one ends at 266.
  // The 53 bytes up to the word at 320 must be zero, so that no leftover memory reaches the
  // plug-in.
  for (size_t i = 267; i < 320; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(word(320), 0);
  EXPECT_EQ(word(324), 5000);
  EXPECT_EQ(text(328), "239.1.2.3");
  EXPECT_EQ(text(368), "rtsp://cam/stream1");

  // The published head.
  const auto *head = TIPCHAN_HEAD(c);
  EXPECT_EQ(head->m_iChanNo, 7);
  EXPECT_EQ(head->m_pSetAttribute, &feedbay_SetSetAttribute);
  EXPECT_EQ(head->m_pGetAttribute, &feedbay_GetSetAttribute);
  EXPECT_EQ(head->m_pDoCmd, &feedbay_DoCmd);
  EXPECT_EQ(head->m_pGetLoad, &inner_GetChnLoad);

  // Five data centres and two fifos in the hub.
  EXPECT_EQ(qxhost_datacenter_count(), centres + 5);
  EXPECT_EQ(qxhost_fifo_count(), fifos + 2);
  // The hub finds data centres by number. Each of the five is registered under the channel number
  // plus its own offset, for example 7 + 0x20000 = 131079, so those of one channel do not collide.
  for (int n : {7, 7 + 0x20000, 7 + 0xa0000, 7 + 0x10000, 7 + 0xb0000})
    EXPECT_NE(qxhost_datacenter_find(n), nullptr) << n;

  // Installed after creation, so events from connecting are not recorded. The channel is already
  // visible to the manager's threads, hence the atomic store with release order.
  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &HostCallback, __ATOMIC_RELEASE);
  ASSERT_EQ(DestroyChannel(c), 0);
  EXPECT_EQ(cam->disconnectCalls, 1);
  // No second or third stream record was created, so the main stream, id 0, is the one that
  // reports.
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].kind, IPCHAN_DISCONNECTED);
  EXPECT_EQ(g_events[0].id, 0);
  EXPECT_EQ(qxhost_datacenter_count(), centres);
  EXPECT_EQ(qxhost_fifo_count(), fifos);
  EXPECT_EQ(DestroyChannel(c), -1) << "a destroyed record is not live";
}

TEST_F(Manager, ChannelNumbersServerTypesAndRefusals) {
  ASSERT_EQ(InitWith("libqxravlon.so*libfakecam.so*libfakepush.so*"), 0);
  FakeState *priv = Fake("libqxravlon.so");
  FakeState *cam = Fake("libfakecam.so");
  FakeState *push = Fake("libfakepush.so");

  TIpChanPara p = Para(10005, 0);
  TIpChan *c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  // The head carries the reduced number 5, while the data centres stay registered under the full
  // 10005.
  EXPECT_EQ(TIPCHAN_HEAD(c)->m_iChanNo, 5);
  EXPECT_NE(qxhost_datacenter_find(10005), nullptr);
  EXPECT_NE(qxhost_datacenter_find(10005 + 0x20000), nullptr);
  EXPECT_EQ(priv->connectCalls, 0) << "numbers from 10000 up are not connected at creation";
  EXPECT_EQ(c->m_pModule.load(), &priv->table);
  DestroyChannel(c);

  p = Para(11000, 0);
  c = CreateChannel(&p);
  // The reduction is more than subtracting 10000: 10005 gave 5, but 11000 gives 2. A small number
  // such as 20 is kept as it is.
  EXPECT_EQ(TIPCHAN_HEAD(c)->m_iChanNo, 2);
  DestroyChannel(c);
  p = Para(20, 0);
  c = CreateChannel(&p);
  EXPECT_EQ(TIPCHAN_HEAD(c)->m_iChanNo, 20);
  DestroyChannel(c);

  // Type 3 has no list entry of its own. The plug-in at position 1 serves it, yet the connection
  // record still says 3, so that plug-in can tell the two types apart.
  p = Para(1, 3);
  c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_pModule.load(), &cam->table) << "server type 3 is served by position 1";
  EXPECT_EQ(cam->lastItem.m_iType, 3);
  DestroyChannel(c);

  // Para fills a valid record and only the type is then changed, so the refusals of 4 and -1 come
  // from the range of the type.
  p = Para(1, 3);
  p.m_tInfor.m_iServerType = 4;
  EXPECT_EQ(CreateChannel(&p), nullptr);
  p.m_tInfor.m_iServerType = -1;
  EXPECT_EQ(CreateChannel(&p), nullptr);
  EXPECT_EQ(CreateChannel(nullptr), nullptr);

  // Loopback addresses connect only in push mode.
  int before = cam->connectCalls;
  // The record is created normally but left unconnected: no connect call and a null m_pMchan. The
  // same address with type 2 does connect, and the IPv6 loopback with type 1 does not, even in
  // connect mode 3.
  p = Para(2, 1, "127.0.0.1");
  c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cam->connectCalls, before);
  EXPECT_EQ(c->m_pMchan.load(), nullptr);
  DestroyChannel(c);
  p = Para(2, 2, "127.0.0.1");
  c = CreateChannel(&p);
  EXPECT_EQ(push->connectCalls, 1);
  DestroyChannel(c);
  p = Para(2, 1, "::1");
  p.m_tInfor.m_iConnectMode = 3;
  c = CreateChannel(&p);
  EXPECT_EQ(cam->connectCalls, before);
  DestroyChannel(c);

  // A refused connection marks the channel failed.
  cam->connectRefuses = true;
  p = Para(3, 1);
  // A refused connection does not fail the creation. The caller gets a record in state 3 with one
  // failure counted, and must destroy it like any other.
  c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_iSata.load(), 3);
  EXPECT_EQ(c->m_iConnectFail.load(), 1);
  cam->connectRefuses = false;
  DestroyChannel(c);
}

// The table holds 15 records, and a new one takes the lowest free slot, so channels created in
// order get slots 0 to 14.
TEST_F(Manager, FifteenSlotsReusedAfterDestroy) {
  ASSERT_EQ(InitWith("libfakecam.so*"), 0);
  std::vector<TIpChan *> chans;
  for (int i = 0; i < 15; ++i) {
    TIpChanPara p = Para(i, 0);
    TIpChan *c = CreateChannel(&p);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->m_iSlot, i);
    chans.push_back(c);
  }
  TIpChanPara p = Para(15, 0);
  EXPECT_EQ(CreateChannel(&p), nullptr) << "the 16th creation";
  ASSERT_EQ(DestroyChannel(chans[4]), 0);
  TIpChan *again = CreateChannel(&p);
  ASSERT_NE(again, nullptr);
  // Channel 15 lands in slot 4, the one just freed, so the slot says nothing about the channel
  // number.
  EXPECT_EQ(again->m_iSlot, 4);
  EXPECT_EQ(g_iIpChanLive, 15);
  // Create and destroy many times while the workers walk the table.
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(DestroyChannel(again), 0);
    again = CreateChannel(&p);
    ASSERT_NE(again, nullptr) << round;
  }
  FakeState *cam = Fake("libfakecam.so");
  // Already includes the destroys above. UnInit must add 15 to it: the 14 original channels still
  // alive and the last one made in slot 4.
  int disconnects = cam->disconnectCalls;
  UnInit();
  EXPECT_EQ(cam->disconnectCalls, disconnects + 15);
  EXPECT_EQ(g_iIpChanLive, 0);
  EXPECT_EQ(inner_ChanCount(), 0);
}

TEST_F(Manager, DestroyWaitsUntilNoThreadHoldsTheRecord) {
  ASSERT_EQ(InitWith("libfakecam.so*"), 0);
  TIpChanPara p = Para(1, 0);
  TIpChan *c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  // Takes a hold on the record, which must be given back with inner_ChanPut; DestroyChannel waits
  // for that.
  TIpChan *held = inner_ChanGet(c->m_iSlot);  // as a manager thread holds it during a pass
  ASSERT_EQ(held, c);
  std::atomic<bool> done{false};
  std::thread host([&] {
    DestroyChannel(c);
    done = true;
  });
  ASSERT_TRUE(qxtest::WaitFor([&] {
    // A lookup that still finds the record takes another hold, so it is returned at once or the
    // destroy would never finish. When the slot is empty, inner_ChanPut is called with null.
    // Reading held is allowed because of the hold taken above.
    TIpChan *now = inner_ChanGet(held->m_iSlot);
    inner_ChanPut(now);
    return now == nullptr;
  })) << "out of the table at once";
  // Gives a destroy that wrongly ignores the hold 100 ms to finish. A slow machine can hide such
  // an error but cannot make a correct destroy fail.
  usleep(100000);
  EXPECT_FALSE(done) << "the record is not released while held";
  EXPECT_EQ(held->m_iLogicNo, 1);
  // Must come before the join: the host thread is waiting for this hold, and joining first would
  // block both for good.
  inner_ChanPut(held);
  host.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(Fake("libfakecam.so")->disconnectCalls, 1);
}

// The order matters because a disconnect still calls into the plug-in, which must not have been
// shut down by then. The call log is cleared after creation so that it holds just the two shutdown
// calls.
TEST_F(Manager, UnInitDisconnectsChannelsBeforePluginsUninit) {
  ASSERT_EQ(InitWith("libfakecam.so*"), 0);
  TIpChanPara p = Para(1, 0);
  ASSERT_NE(CreateChannel(&p), nullptr);
  FakeState *cam = Fake("libfakecam.so");
  cam->calls.clear();
  UnInit();
  ASSERT_EQ(cam->calls.size(), 2u);
  EXPECT_EQ(cam->calls[0], "disconnect");
  EXPECT_EQ(cam->calls[1], "uninit");
  TIpChanInitPara cfg = Config();
  ASSERT_EQ(Init(&cfg), 0);
  EXPECT_EQ(CreateChannel(&p) != nullptr, true) << "the table is usable again";
}

// The library is listed twice so that type 1 has a plug-in at position 1 and type 2 has none. The
// cases build on each other through the same info record and count restarts from the values taken
// here.
TEST_F(Manager, ChannelInformationReplacement) {
  ASSERT_EQ(InitWith("libfakecam.so*libfakecam.so*"), 0);
  TIpChanPara p = Para(1, 1);
  TIpChan *c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  FakeState *cam = Fake("libfakecam.so");
  int connects = cam->connectCalls, disconnects = cam->disconnectCalls;
  TIpChanInfor info = p.m_tInfor;  // the host's record as it was given
  ASSERT_EQ(inner_SetFeedbayInfor(c, &info), 0);
  EXPECT_EQ(cam->disconnectCalls, disconnects) << "identical content restarts nothing";
  std::snprintf(info.m_strVdecPsw, sizeof info.m_strVdecPsw, "other");
  ASSERT_EQ(inner_SetFeedbayInfor(c, &info), 0);
  EXPECT_EQ(cam->disconnectCalls, disconnects) << "a new decryption password restarts nothing";
  EXPECT_STREQ(c->m_FeedbayMsg.m_strVdecPsw, "other");
  std::snprintf(info.m_strIp, sizeof info.m_strIp, "192.168.1.99");
  ASSERT_EQ(inner_SetFeedbayInfor(c, &info), 0);
  // A new address restarts the stream: exactly one disconnect and one connect, with the new
  // address in the record the plug-in receives.
  EXPECT_EQ(cam->disconnectCalls, disconnects + 1);
  EXPECT_EQ(cam->connectCalls, connects + 1);
  EXPECT_STREQ(cam->lastItem.m_serIP, "192.168.1.99");
  info.m_iServerType = 2;  // no third entry in the list
  EXPECT_EQ(inner_SetFeedbayInfor(c, &info), -1);
  EXPECT_STREQ(c->m_FeedbayMsg.m_serIP, "192.168.1.99");
  info.m_iServerType = 1;
  info.m_iEnable = 0;
  ASSERT_EQ(inner_SetFeedbayInfor(c, &info), 0);
  EXPECT_EQ(cam->disconnectCalls, disconnects + 2) << "disabling stops the channel";
  EXPECT_EQ(c->m_pMchan.load(), nullptr);
}

TEST_F(Manager, StreamRecordsAndLoadQuery) {
  ASSERT_EQ(InitWith("libfakecam.so*libfakecam.so*"), 0);
  TIpChanPara p = Para(1, 1);
  TIpChan *c = CreateChannel(&p);
  ASSERT_NE(c, nullptr);
  TIpChan *s;
  {
    ConnHold hold(c);  // callers hold the connection lock while they change the stream records
    // Index 0 is the main stream, which is the channel record itself, so just 1 and 2 have records
    // of their own.
    EXPECT_EQ(inner_GetStreamClone(c, 0), nullptr);
    EXPECT_EQ(inner_GetStreamClone(c, 3), nullptr);
    s = inner_GetStreamClone(c, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_pParentChan, c);
    EXPECT_EQ(s->m_iSubStreamFlag, 1);
    EXPECT_EQ(s->m_FeedbayMsg.m_serStream, 1);
    EXPECT_EQ(s->m_pDataCenter[0], c->m_pDataCenter[0]) << "shares the main record's hub objects";
    // A record is made on the first request and returned again afterwards, so repeated calls do
    // not add records.
    EXPECT_EQ(inner_GetStreamClone(c, 1), s);
    EXPECT_EQ(inner_StartSubStream(c), 0);
    EXPECT_NE(s->m_pMchan.load(), nullptr);
    ASSERT_NE(inner_GetStreamClone(c, 2), nullptr);
  }

  EXPECT_EQ(inner_GetChnLoad(0, c), 100);
  // Multiplication binds tighter than the shift, so this is 16 << 13 = 131072.
  EXPECT_EQ(inner_GetChnLoad(2, c), 2 * 8 << 13);
  EXPECT_EQ(inner_GetChnLoad(3, c), 25) << "not connected";
  // Set by hand to stand for a connected channel, since the fake sends no picture. The load then
  // follows the picture size instead of the fixed 25.
  c->m_iSata.store(2);
  // Width sits in the low 15 bits and height starts at bit 15, so 1280 by 720 is stored as 1280 +
  // 720 * 32768 = 23594240.
  c->m_iVideoSize.store(1280 | (720 << 15));
  EXPECT_EQ(inner_GetChnLoad(3, c), 222);
  c->m_iVideoSize.store(1 << 30);
  EXPECT_EQ(inner_GetChnLoad(3, c), 800);
  EXPECT_EQ(inner_GetChnLoad(9, c), 0);
  // The largest int. Scaling it up as above would not fit, so the result has to stop at that value
  // instead of wrapping to a negative load.
  Fake("libfakecam.so")->netCost = 0x7fffffff;
  EXPECT_EQ(inner_GetChnLoad(2, c), 0x7fffffff) << "no overflow";

  EXPECT_EQ(GetFrameInterval(nullptr, 0), 0);
  c->m_iFrameRate.store(0);
  // A rate of 0 must not be divided by; it gives a full second. Otherwise the interval is 1000 /
  // rate in milliseconds, so 25 gives 40.
  EXPECT_EQ(GetFrameInterval(c, 0), 1000);
  c->m_iFrameRate.store(25);
  EXPECT_EQ(GetFrameInterval(c, 0), 40);
  s->m_iFrameRate.store(10);
  // Stream 1 uses its own record's rate, 1000 / 10 = 100; the main record's 25 would have given
  // 40.
  EXPECT_EQ(GetFrameInterval(c, 1), 100);

  __atomic_store_n(&TIPCHAN_HEAD(c)->m_pCallback, &HostCallback, __ATOMIC_RELEASE);
  EXPECT_EQ(inner_ForceIFrame(c), 0);
  ASSERT_EQ(DestroyChannel(c), 0);
  // Disconnected: main, then the second and third stream records.
  ASSERT_EQ(g_events.size(), 3u);
  // The third stream record was created but not started by this test, and it still reports its
  // disconnect. Ids follow the stream order 0, 1, 2.
  EXPECT_EQ(g_events[1].id, 1);
  EXPECT_EQ(g_events[2].id, 2);
}

}  // namespace
