// GUI transport between real processes. Each test runs in an IPC namespace
// and a working directory of its own; the test process only orchestrates,
// and every library call happens in forked children (a server and a client,
// as the host application and the GUI process are).
#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qx_child.h"
#include "panelbus.h"
#include "qx_file.h"
#include "qx_test.h"
#include "qxmem.h"
#include "qxhost_file.h"

extern "C" void qx_test_before_threads(void) { QxMem_Init(); }

namespace {

using qxtest::Child;
using qxtest::Gate;

constexpr int kKey = 0x5a17;
constexpr int kForever = GUITX_WAIT_FOREVER;

std::atomic<int> g_fakeSeconds{0};
std::atomic<int> g_fakeStep{1};
// A clock that moves on by itself each time it is read, so time-outs end
// after a few readings instead of seconds.
int FakeUptime() { return g_fakeSeconds.fetch_add(g_fakeStep.load()); }

unsigned char Pattern(size_t i, int seed) { return static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 11)) & 0xff); }

std::vector<unsigned char> Patterned(size_t n, int seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = Pattern(i, seed);
  return v;
}

// Sends `data` in pieces of the given sizes, cycling through them.
std::string SendAll(int h, const std::vector<unsigned char> &data, const std::vector<int> &pieces) {
  size_t done = 0;
  for (size_t k = 0; done < data.size(); ++k) {
    int n = std::min<int>(pieces[k % pieces.size()], static_cast<int>(data.size() - done));
    int rc = GuiTxSend(h, data.data() + done, n, kForever);
    if (rc != n) return qxtest::Failure(__LINE__, "GuiTxSend", std::to_string(rc) + " of " + std::to_string(n));
    done += static_cast<size_t>(n);
  }
  return "";
}

std::string ReceiveAll(int h, size_t total, int seed, const std::vector<int> &pieces) {
  std::vector<unsigned char> got(total);
  size_t done = 0;
  for (size_t k = 0; done < total; ++k) {
    int n = std::min<int>(pieces[k % pieces.size()], static_cast<int>(total - done));
    int rc = GuiTxRcv(h, got.data() + done, n, kForever);
    if (rc != n) return qxtest::Failure(__LINE__, "GuiTxRcv", std::to_string(rc) + " of " + std::to_string(n));
    done += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < total; ++i)
    if (got[i] != Pattern(i, seed)) return qxtest::Failure(__LINE__, "pattern", "byte " + std::to_string(i));
  return "";
}

// "name value" lines of the layout probe.
std::map<std::string, std::string> Probe(const char *which) {
  std::string out = qxtest::Run(std::string(QX_GUI_PROBE) + " " + which);
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp != std::string::npos) fields[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return fields;
}

// The key file as another program of the recorder would make it.
void MakeKeyFile() {
  qxtest::MakeDirs("guibmp/main");
  qxtest::WriteFile(GUITX_KEY_PATH, "");
}

// Another program's set of one semaphore on our key: the creator cannot
// have its set of 16, so the pipes poll.
bool TakeSemaphoreKey() {
  MakeKeyFile();
  return semget(ftok(GUITX_KEY_PATH, 'b'), 1, IPC_CREAT | 0600) >= 0;
}

class GuiTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "cannot make an IPC namespace (needs root)";
    char dir[256];
    std::snprintf(dir, sizeof dir, "%s/gui.XXXXXX", qxtest::WorkDir().c_str());
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(qxtest::WorkDir().c_str()), 0); }
};

TEST_F(GuiTransport, OpenAndConnectFollowTheDescriptorRules) {
  Gate opened, connected;
  Child server([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxOpen(kKey, 0), -1);  // not attached yet
    CHILD_REQUIRE_EQ(GuiTxSend(7, "x", 1, 1), -1);
    CHILD_REQUIRE_EQ(GuiTxUninit(), -1);
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);  // attached once only
    for (int id = 0; id < 8; ++id) CHILD_REQUIRE_EQ(GuiTxOpen(kKey, id), 7 - id);
    CHILD_REQUIRE_EQ(GuiTxOpen(kKey, 3), -1);     // this key and id are open
    CHILD_REQUIRE_EQ(GuiTxOpen(kKey + 1, 9), -1);  // all eight taken
    CHILD_REQUIRE_EQ(GuiTxClose(5), 0);           // id 2
    CHILD_REQUIRE_EQ(GuiTxClose(5), -1);
    CHILD_REQUIRE_EQ(GuiTxOpen(kKey + 1, 2), 5);
    opened.Open();
    CHILD_REQUIRE(connected.Wait() == 1);
    return "";
  });
  Child client([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxConnect(kKey, 3), -1);  // not attached yet
    CHILD_REQUIRE(opened.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    struct Case {
      int key, id, want;
    } cases[] = {
        {kKey, 3, 12},      // server end 4
        {kKey, 3, -1},      // its client end is open
        {kKey, 2, -1},      // that server end was closed
        {kKey + 1, 2, 13},  // the pipe opened in its place
        {kKey, 0, 15},
        {kKey, 99, -1},
        {kKey + 7, 0, -1},
        {kKey, 16, -1},
        {kKey, -1, -1},
        {kKey, 9, -1},  // the extra segment is not attached
    };
    for (const Case &c : cases) {
      if (GuiTxConnect(c.key, c.id) != c.want)
        return qxtest::Failure(__LINE__, "GuiTxConnect", std::to_string(c.key) + "/" + std::to_string(c.id));
    }
    CHILD_REQUIRE_EQ(GuiTxReConnect(kKey, 3), 12);  // takes the open end over
    char b[4];
    for (int h : {-1, 32, 11 /* never connected */, 16})
      if (GuiTxSend(h, "abc", 3, 1) != -1 || GuiTxRcv(h, b, 3, 1) != -1)
        return qxtest::Failure(__LINE__, "bad handle accepted", std::to_string(h));
    CHILD_REQUIRE_EQ(GuiTxSend(12, nullptr, 3, 1), -1);
    CHILD_REQUIRE_EQ(GuiTxRcv(12, nullptr, 3, 1), -1);
    CHILD_REQUIRE_EQ(GuiTxSend(12, "abc", -1, 1), -1);
    connected.Open();
    return "";
  });
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.Finish(), "");
}

struct TransferCase {
  const char *name;
  bool extra;    // the extra segment (semaphores always)
  bool polling;  // the main segment without a semaphore set
};
// Test names show the case, not the bytes of its pointer.
void PrintTo(const TransferCase &c, std::ostream *os) { *os << c.name; }

class GuiTransfer : public GuiTransport, public ::testing::WithParamInterface<TransferCase> {};

// Patterned data both ways, far beyond one ring, in piece sizes that do not
// line up with the ring; the client has the segment at another address.
TEST_P(GuiTransfer, PatternedDataBothWays) {
  const TransferCase &tc = GetParam();
  constexpr size_t kBytes = 300 * 1024 + 17;
  if (tc.polling) {
    ASSERT_TRUE(TakeSemaphoreKey());
  }
  const int openId = 1;
  const int connectId = tc.extra ? openId + 8 : openId;
  const int serverHandle = tc.extra ? 23 : 7;
  const int clientHandle = tc.extra ? 31 : 15;
  Gate done;
  Child server([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    if (tc.extra) CHILD_REQUIRE_EQ(GuiTxExInit(), 0);
    // Where this process sees the status block, for the client to compare.
    uintptr_t mine = reinterpret_cast<uintptr_t>(g_ptGuiSysStatus);
    std::memcpy(g_pGuiPrivateData, &mine, sizeof mine);
    int h = tc.extra ? GuiTxExOpen(kKey, openId) : GuiTxOpen(kKey, openId);
    CHILD_REQUIRE_EQ(h, serverHandle);
    GuiTxWaitConnector(h, kForever);
    std::string r = SendAll(h, Patterned(kBytes, 1), {5000, 7, 2048, 1, 3000});
    if (r.empty()) r = ReceiveAll(h, kBytes, 2, {4096, 100, 2047});
    CHILD_REQUIRE(done.Wait() == 1);
    return r;
  });
  Child client([&]() -> std::string {
    // A segment of the same size attached first takes the place where the
    // server has its segment, so the client's lands elsewhere.
    int spacer = shmget(IPC_PRIVATE, GUITX_SHM_SIZE, 0600);
    CHILD_REQUIRE(spacer >= 0 && shmat(spacer, nullptr, 0) != reinterpret_cast<void *>(-1));
    shmctl(spacer, IPC_RMID, nullptr);
    GuiTxWaitServerStart(kKey, connectId, kForever);  // not attached: returns at once
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    if (tc.extra) CHILD_REQUIRE_EQ(GuiTxExInit(), 0);
    GuiTxWaitServerStart(kKey, connectId, kForever);
    uintptr_t theirs;
    std::memcpy(&theirs, g_pGuiPrivateData, sizeof theirs);
    CHILD_REQUIRE(theirs != reinterpret_cast<uintptr_t>(g_ptGuiSysStatus));
    int h = GuiTxConnect(kKey, connectId);
    CHILD_REQUIRE_EQ(h, clientHandle);
    std::string r = ReceiveAll(h, kBytes, 1, {3000, 1, 2048, 6000});
    if (r.empty()) r = SendAll(h, Patterned(kBytes, 2), {777, 2049, 10000});
    done.Open();
    return r;
  });
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.Finish(), "");
  auto main = Probe("main");
  EXPECT_EQ(main["bitmap"], tc.polling || tc.extra ? "0x0000" : "0x8080");
  EXPECT_EQ(main["semset"], tc.polling ? "1" : "16");
}

INSTANTIATE_TEST_SUITE_P(Modes, GuiTransfer,
                         ::testing::Values(TransferCase{"Semaphores", false, false},
                                           TransferCase{"Polling", false, true},
                                           TransferCase{"ExtraSegment", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The segment as another program reads it: offsets, states, sizes, modes.
TEST_F(GuiTransport, LayoutAsAnotherProgramSeesIt) {
  Gate created, ready, clientRead, probed;
  Child server([&]() -> std::string {
    GuiTxSetGroup(4242);
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    created.Open();
    CHILD_REQUIRE_EQ(GuiTxExInit(), 0);
    CHILD_REQUIRE_EQ(GuiTxOpen(kKey, 3), 7);
    CHILD_REQUIRE_EQ(GuiTxOpen(kKey, 4), 6);
    CHILD_REQUIRE_EQ(GuiTxExOpen(kKey, 1), 23);
    GuiTxWaitConnector(7, kForever);
    CHILD_REQUIRE_EQ(GuiTxSend(7, "ABCDEFGH", 8, kForever), 8);
    static_cast<unsigned char *>(g_ptDvrVideoStaForGui)[0] = 0x11;
    static_cast<unsigned char *>(g_ptDvrAlarmStaForGui)[0] = 0x22;
    static_cast<unsigned char *>(g_pGuiPrivateData)[0] = 0x33;
    ready.Open();
    CHILD_REQUIRE(probed.Wait() == 1);
    return "";
  });
  Child client([&]() -> std::string {
    CHILD_REQUIRE(created.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    GuiTxWaitServerStart(kKey, 3, kForever);
    CHILD_REQUIRE_EQ(GuiTxConnect(kKey, 3), 15);
    char b[3];
    CHILD_REQUIRE_EQ(GuiTxRcv(15, b, 3, kForever), 3);  // 5 of 8 bytes left
    clientRead.Open();
    CHILD_REQUIRE(probed.Wait() == 1);
    return "";
  });
  ASSERT_EQ(ready.Wait(), 1);
  ASSERT_EQ(clientRead.Wait(), 1);
  auto m = Probe("main");
  auto x = Probe("extra");
  probed.Open();
  probed.Open();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.Finish(), "");

  EXPECT_EQ(m["size"], "38360");
  EXPECT_EQ(m["mode"], "660");
  EXPECT_EQ(m["gid"], "4242");
  EXPECT_EQ(m["magic"], "0x0132691a");
  EXPECT_EQ(m["zero"], "0");
  // open key id writers write-ring read-ring
  EXPECT_EQ(m["slot7"], std::to_string(1) + " " + std::to_string(kKey) + " 3 0 15 7");
  EXPECT_EQ(m["slot6"], std::to_string(1) + " " + std::to_string(kKey) + " 4 0 14 6");
  EXPECT_EQ(m["slot15"], "1 0 0 0 7 15");
  EXPECT_EQ(m["slot14"], "0 0 0 0 0 0");
  EXPECT_EQ(m["slot0"], "0 0 0 0 0 0");
  // receiver state, sender state, read offset, write offset, first bytes
  EXPECT_EQ(m["ring15"], "1 1 3 8 41424344");
  EXPECT_EQ(m["ring7"], "1 1 0 0 00000000");
  EXPECT_EQ(m["ring14"], "2 1 0 0 00000000");  // pipe 6 has no client yet
  EXPECT_EQ(m["ring6"], "1 2 0 0 00000000");
  EXPECT_EQ(m["bitmap"], "0x80c0");  // handles 6, 7 and 15
  EXPECT_EQ(m["cancel"], "0");
  EXPECT_EQ(m["sysword12"], "0");
  EXPECT_EQ(m["videosta"], "11");
  EXPECT_EQ(m["alarmsta"], "22");
  EXPECT_EQ(m["private"], "33");
  EXPECT_EQ(m["semset"], "16");
  EXPECT_EQ(m["semmode"], "660");
  EXPECT_EQ(m["semgid"], "4242");

  EXPECT_EQ(x["size"], "33416");
  EXPECT_EQ(x["magic"], "0x0132691a");
  EXPECT_EQ(x["slot7"], std::to_string(1) + " " + std::to_string(kKey) + " 1 0 15 7");
  EXPECT_EQ(x["semset"], "16");

  std::string shm = qxtest::Run("ipcs -m");
  std::string sem = qxtest::Run("ipcs -s");
  EXPECT_NE(shm.find(" 660 "), std::string::npos) << shm;
  EXPECT_NE(shm.find(" 38360 "), std::string::npos) << shm;
  EXPECT_NE(shm.find(" 33416 "), std::string::npos) << shm;
  EXPECT_NE(sem.find(" 16 "), std::string::npos) << sem;
}

// One end resets; its send waits until the peer answers, by a send or by a
// receive (which goes on only when it waits without limit).
TEST_F(GuiTransport, ResetHandshake) {
  Gate connected, resetDone, probed, pinged, answered, step;
  Child server([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    int h = GuiTxOpen(kKey, 0);
    GuiTxWaitConnector(h, kForever);
    connected.Open();
    // 1: the peer reset; our send finds it and answers.
    CHILD_REQUIRE(probed.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxSend(h, "pong", 4, kForever), 4);
    char b[8] = {};
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b, 4, kForever), 4);
    CHILD_REQUIRE(std::memcmp(b, "ping", 4) == 0);
    pinged.Open();
    // 2: a receive with a time-out answers the reset and fails.
    CHILD_REQUIRE(step.Wait() == 2);
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b, 4, 5), -1);
    answered.Open();
    // 3: a receive without limit answers it and goes on.
    CHILD_REQUIRE(step.Wait() == 3);
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b, 5, kForever), 5);
    CHILD_REQUIRE(std::memcmp(b, "again", 5) == 0);
    return "";
  });
  Child client([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    GuiTxWaitServerStart(kKey, 0, kForever);
    int h = GuiTxConnect(kKey, 0);
    CHILD_REQUIRE_EQ(h, 15);
    CHILD_REQUIRE(connected.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxReset(h), 0);
    char b[8] = {};
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b, 4, kForever), 0);  // our own reset is pending
    resetDone.Open();
    // Blocks until the server's send answers the reset.
    CHILD_REQUIRE_EQ(GuiTxSend(h, "ping", 4, kForever), 4);
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b, 4, kForever), 4);
    CHILD_REQUIRE(std::memcmp(b, "pong", 4) == 0);
    // A reset now would also clear "ping" if it were still unread.
    CHILD_REQUIRE(pinged.Wait() == 1);

    CHILD_REQUIRE_EQ(GuiTxReset(h), 0);
    step.Open(2);
    CHILD_REQUIRE(answered.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxSend(h, "xxxx", 4, kForever), 4);  // answered: no wait
    // The server's failed receive left these bytes unread; a new reset
    // clears them before the last exchange.
    CHILD_REQUIRE_EQ(GuiTxReset(h), 0);
    step.Open(3);
    CHILD_REQUIRE_EQ(GuiTxSend(h, "again", 5, kForever), 5);
    return "";
  });
  ASSERT_EQ(resetDone.Wait(), 1);
  auto m = Probe("main");
  EXPECT_EQ(m["ring15"].substr(0, 5), "3 3 0");    // the client's read ring
  EXPECT_EQ(m["ring7"].substr(0, 7), "-3 -3 0");  // its write ring
  probed.Open();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.Finish(), "");
}

// Every wait ends at its time-out; the clock is a fake one that moves on
// each time it is read. Without an answer the resetting end's send gives up
// with 0.
TEST_F(GuiTransport, TimeOutsEndEveryWait) {
  Gate serverDone, done;
  Child server([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    int h = GuiTxOpen(kKey, 0);
    int idle = GuiTxOpen(kKey, 1);
    Reg_UK_get_uptime(FakeUptime);
    GuiTxWaitConnector(idle, 2);  // nobody connects
    GuiTxWaitConnector(h, kForever);
    std::vector<unsigned char> big(5000, 'z');
    // The client reads nothing: one ring's worth goes in, then the time-out.
    CHILD_REQUIRE_EQ(GuiTxSend(h, big.data(), 5000, 2), GUITX_RING_DATA);
    char b[4];
    // Semaphore mode: one wait of at most a second, then the time-out.
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b, 4, 1), 0);
    serverDone.Open();
    CHILD_REQUIRE(done.Wait() == 1);
    return "";
  });
  Child client([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    Reg_UK_get_uptime(FakeUptime);
    GuiTxWaitServerStart(kKey, 7, 2);  // never opened
    GuiTxWaitServerStart(kKey, 0, kForever);
    int h = GuiTxConnect(kKey, 0);
    CHILD_REQUIRE_EQ(h, 15);
    CHILD_REQUIRE(serverDone.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxReset(h), 0);
    CHILD_REQUIRE_EQ(GuiTxSend(h, "x", 1, 2), 0);  // the reset is never answered
    done.Open();
    return "";
  });
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.Finish(), "");
}

struct CloseCase {
  const char *name;
  bool polling;
};
void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }
class GuiClose : public GuiTransport, public ::testing::WithParamInterface<CloseCase> {};

// A peer that closes mid-transfer ends the transfer with the bytes moved.
TEST_P(GuiClose, PeerClosingMidTransferEndsIt) {
  if (GetParam().polling) {
    ASSERT_TRUE(TakeSemaphoreKey());
  }
  constexpr int kBig = 100000;
  Gate refused, clientDone;
  Child server([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    int h = GuiTxOpen(kKey, 2);
    GuiTxWaitConnector(h, kForever);
    std::vector<unsigned char> data = Patterned(kBig, 3);
    int sent = GuiTxSend(h, data.data(), kBig, kForever);
    CHILD_REQUIRE(sent >= 10000 && sent <= 10000 + GUITX_RING_DATA);
    CHILD_REQUIRE_EQ(GuiTxSend(h, data.data(), 10, kForever), -1);  // closed pipe
    refused.Open();
    // The other way: the receiver gets what came before the close.
    CHILD_REQUIRE(clientDone.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxSend(h, data.data(), 5000, kForever), 5000);
    CHILD_REQUIRE_EQ(GuiTxClose(h), 0);
    return "";
  });
  Child client([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    GuiTxWaitServerStart(kKey, 2, kForever);
    int h = GuiTxConnect(kKey, 2);
    std::string r = ReceiveAll(h, 10000, 3, {10000});
    if (!r.empty()) return r;
    CHILD_REQUIRE_EQ(GuiTxClose(h), 0);
    // Reconnect, and be closed on while waiting for more than comes.
    CHILD_REQUIRE(refused.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxConnect(kKey, 2), h);
    clientDone.Open();
    std::vector<unsigned char> b(kBig);
    CHILD_REQUIRE_EQ(GuiTxRcv(h, b.data(), kBig, kForever), 5000);
    for (int i = 0; i < 5000; ++i) CHILD_REQUIRE(b[i] == Pattern(i, 3));
    return "";
  });
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(client.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, GuiClose,
                         ::testing::Values(CloseCase{"Semaphores", false}, CloseCase{"Polling", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A segment on our key that is not ours is refused, whatever it holds.
TEST_F(GuiTransport, ForeignSegmentsAreRefused) {
  MakeKeyFile();
  key_t key = ftok(GUITX_KEY_PATH, 'a');
  struct Case {
    const char *name;
    int size;
    uint32_t magic;
  } cases[] = {{"smaller", 4096, GUITX_MAGIC}, {"larger", GUITX_SHM_SIZE + 8, GUITX_MAGIC},
               {"other magic", GUITX_SHM_SIZE, 0xdeadbeef}};
  for (const Case &c : cases) {
    int id = shmget(key, static_cast<size_t>(c.size), IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0) << c.name;
    void *p = shmat(id, nullptr, 0);
    std::memcpy(p, &c.magic, sizeof c.magic);
    shmdt(p);
    Child app([&]() -> std::string {
      CHILD_REQUIRE_EQ(GuiTxInit(), -1);
      CHILD_REQUIRE(g_ptGuiSysStatus == nullptr);
      CHILD_REQUIRE_EQ(GuiTxOpen(kKey, 0), -1);
      return "";
    });
    EXPECT_EQ(app.Finish(), "") << c.name;
    shmctl(id, IPC_RMID, nullptr);
  }
  // Any other existing segment can be attached by key.
  key_t otherKey = ftok(GUITX_KEY_PATH, 'z');
  int other = shmget(otherKey, 100, IPC_CREAT | 0600);
  ASSERT_GE(other, 0);
  void *mine = shmat(other, nullptr, 0);
  static_cast<char *>(mine)[99] = 'q';
  Child app([&]() -> std::string {
    auto *p = static_cast<char *>(GuiGetShmAddr(otherKey, 100));
    CHILD_REQUIRE(p != nullptr && p[99] == 'q');
    CHILD_REQUIRE(GuiGetShmAddr(otherKey, 200) == nullptr);  // larger than it is
    CHILD_REQUIRE(GuiGetShmAddr(ftok(GUITX_KEY_PATH, 'y'), 100) == nullptr);
    CHILD_REQUIRE(GuiGetShmAddr(IPC_PRIVATE, 100) == nullptr);  // names no segment
    return "";
  });
  EXPECT_EQ(app.Finish(), "");
  shmdt(mine);
  shmctl(other, IPC_RMID, nullptr);
}

// The key file is made with system calls: no shell or PATH is needed.
TEST_F(GuiTransport, KeyFileAndUninit) {
  Child app([&]() -> std::string {
    unsetenv("PATH");
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    struct stat st;
    CHILD_REQUIRE(lstat(GUITX_KEY_PATH, &st) == 0 && S_ISREG(st.st_mode));
    CHILD_REQUIRE(g_ptGuiSysStatus != nullptr);
    CHILD_REQUIRE_EQ(GuiTxUninit(), 0);
    CHILD_REQUIRE(g_ptGuiSysStatus == nullptr && g_ptDvrVideoStaForGui == nullptr);
    CHILD_REQUIRE_EQ(GuiTxUninit(), -1);
    CHILD_REQUIRE_EQ(GuiTxExUninit(), -1);
    return "";
  });
  EXPECT_EQ(app.Finish(), "");
  // The segment is gone; its semaphore set stays.
  EXPECT_EQ(Probe("main")["error"], "no-segment");
  EXPECT_GE(semget(ftok(GUITX_KEY_PATH, 'b'), 0, 0), 0);
}

// libqorvex's copy control sees the cancel word that the GUI process sets
// through its own attachment of the status block, and clears it there.
Gate *g_copyStarted;
Gate *g_cancelSet;
void BlockAtFirstRead(long long total) {
  static bool once = false;
  if (once || total <= 0) return;
  once = true;
  g_copyStarted->Open();
  g_cancelSet->Wait();
}

TEST_F(GuiTransport, CopyCancelWordCrossesProcesses) {
  Gate set, seen, cleared, copyStarted, cancelSet;
  g_copyStarted = &copyStarted;
  g_cancelSet = &cancelSet;
  Child gui([&]() -> std::string {
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    unsigned char *block = static_cast<unsigned char *>(g_ptGuiSysStatus);
    uint32_t word = COPY_CANCEL_REQUEST;
    std::memcpy(block + GUITX_SYS_COPY_CANCEL, &word, sizeof word);
    set.Open();
    CHILD_REQUIRE(cleared.Wait() == 1);
    std::memcpy(&word, block + GUITX_SYS_COPY_CANCEL, sizeof word);
    CHILD_REQUIRE_EQ(word, 0u);
    // Cancel a running copy.
    CHILD_REQUIRE(copyStarted.Wait() == 1);
    word = COPY_CANCEL_REQUEST;
    std::memcpy(block + GUITX_SYS_COPY_CANCEL, &word, sizeof word);
    cancelSet.Open();
    CHILD_REQUIRE(seen.Wait() == 1);
    std::memcpy(&word, block + GUITX_SYS_COPY_CANCEL, sizeof word);
    CHILD_REQUIRE_EQ(word, 0u);  // the copy cleared it after honouring it
    return "";
  });
  Child app([&]() -> std::string {
    CHILD_REQUIRE_EQ(GetCopyCtrlStatus(), 0);  // no block yet
    CHILD_REQUIRE(set.Wait() == 1);
    CHILD_REQUIRE_EQ(GuiTxInit(), 0);
    CHILD_REQUIRE_EQ(GetCopyCtrlStatus(), 1);
    SetCopyCtrlStatus(0);
    cleared.Open();
    std::vector<unsigned char> data = Patterned(3 * COPY_CHUNK_SIZE + 5, 9);
    CHILD_REQUIRE(qxtest::WriteFile("src.bin", std::string(data.begin(), data.end())));
    qxhost_vfs_set_read_hook(BlockAtFirstRead);
    CHILD_REQUIRE_EQ(copy_file("src.bin", "dst.bin", nullptr, -1, 1), 0);
    CHILD_REQUIRE(!qxtest::FileExists("dst.bin"));  // cancelled, nothing left
    seen.Open();
    return "";
  });
  EXPECT_EQ(gui.Finish(), "");
  EXPECT_EQ(app.Finish(), "");
}

}  // namespace
