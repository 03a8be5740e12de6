#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qorvex_internal.h"
#include "qx_alone.h"
#include "qx_system.h"
#include "qx_test.h"
#include "qxmem.h"

namespace {
int g_helper = -1;
}

// The helper is forked here, before GoogleTest runs; a short FIFO limit
// keeps that failure path quick.
extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  qxtest::WriteFile("TODO", "");
  qxsystem_set_limits(10.0, 3.0);
  g_helper = QxSystemInit();
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLong(20);

// Lets blocked commands end and joins their threads, also when a check
// failed half-way.
struct Release {
  std::vector<std::thread> &threads;
  ~Release() {
    qxtest::WriteFile("go", "");
    for (auto &t : threads)
      if (t.joinable()) t.join();
  }
};

std::string ReadAll(FILE *f) {
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

std::string FifoPath(int n) {
  char name[64];
  std::snprintf(name, sizeof name, QXSYSTEM_FIFO_FORMAT, n);
  return qxtest::RootPath(name);
}

// Slot words are shared with the helper: read them atomically.
int Busy(int i) { return __atomic_load_n(&qxsystem_slots()[i].busy, __ATOMIC_ACQUIRE); }
int Done(int i) { return __atomic_load_n(&qxsystem_slots()[i].done, __ATOMIC_ACQUIRE); }

class QxSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(g_helper, 0);
    qxtest::RemoveFile("go");  // left by an earlier test's Release
  }
};

// The helper sleeps until a command is handed to it: a helper that scans
// its slots on a short pause gives up the processor at every pause.
TEST_F(QxSystemTest, HelperSleepsUntilACommandComes) {
  auto sleeps = [] {
    std::string status = qxtest::ReadFile("/proc/" + std::to_string(g_helper) + "/status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 25);
  };
  const long before = sleeps();
  ASSERT_GE(before, 0);
  usleep(2000000);
  EXPECT_LT(sleeps() - before, 10);
  // ...and a command handed to it still runs at once.
  auto start = Clock::now();
  EXPECT_EQ(QxSystem("exit 5"), 5 << 8);
  EXPECT_LT(Clock::now() - start, kLong);
}

TEST_F(QxSystemTest, ReturnsTheWaitStatus) {
  struct {
    const char *command;
    int status;
  } cases[] = {{"true", 0}, {"exit 3", 768}, {"false", 256}, {"no-such-command-here", 127 << 8}};
  for (const auto &c : cases) EXPECT_EQ(QxSystem(c.command), c.status) << c.command;
  EXPECT_EQ(QxSystem(nullptr), -1);
}

TEST_F(QxSystemTest, CommandLengthLimit) {
  std::string run = "echo ran > ran.txt #";
  run.resize(511, 'x');
  EXPECT_EQ(QxSystem(run.c_str()), 0);
  EXPECT_EQ(qxtest::ReadFile("ran.txt"), "ran\n");
  std::string tooLong = run + "x";
  EXPECT_EQ(QxSystem(tooLong.c_str()), -1);
  EXPECT_EQ(QxPipeOpen(tooLong.c_str(), "r"), nullptr);
}

// The segment is owner-only and already marked for removal, so it goes
// away with the host and its helper.
TEST_F(QxSystemTest, SegmentIsOwnerOnly) {
  EXPECT_LT(shmget(ftok("TODO", 'a'), 0, 0), 0);
  std::ifstream f("/proc/sysvipc/shm");
  std::string line;
  std::getline(f, line);
  int found = 0;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    long key, id, size, cpid, lpid, nattch, uid;
    std::string perms;
    s >> key >> id >> perms >> size >> cpid >> lpid >> nattch >> uid;
    if (cpid != getpid()) continue;
    ++found;
    EXPECT_EQ(std::stoi(perms, nullptr, 8) & 0777, 0600);
    EXPECT_EQ(uid, static_cast<long>(geteuid()));
    EXPECT_EQ(key, 0);  // removed: no one else can look it up
    EXPECT_EQ(nattch, 2);  // the host and the helper
  }
  EXPECT_EQ(found, 1);
}

// A command that does not end blocks only its own caller.
TEST_F(QxSystemTest, HangingCommandDoesNotBlockOthers) {
  std::atomic<int> slowStatus{-2};
  std::vector<std::thread> slow;
  {
    Release release{slow};
    slow.emplace_back(
        [&] { slowStatus = QxSystem("while [ ! -e go ]; do sleep 0.05; done; exit 7"); });
    ASSERT_TRUE(qxtest::WaitFor([] { return Busy(0) == 1; }, kLong));
    EXPECT_EQ(QxSystem("exit 5"), 5 << 8);
    EXPECT_EQ(slowStatus.load(), -2);
  }
  EXPECT_EQ(slowStatus.load(), 7 << 8);
}

TEST_F(QxSystemTest, AllSlotsBusyFailsAtOnce) {
  std::vector<std::thread> holders;
  Release release{holders};
  for (int i = 0; i < QXSYSTEM_SLOTS; ++i)
    holders.emplace_back([] { QxSystem("while [ ! -e go ]; do sleep 0.05; done"); });
  ASSERT_TRUE(qxtest::WaitFor([] {
    for (int i = 0; i < QXSYSTEM_SLOTS; ++i)
      if (Busy(i) == 0) return false;
    return true;
  }, kLong));
  auto start = Clock::now();
  EXPECT_EQ(QxSystem("true"), -1);
  EXPECT_EQ(QxPipeOpen("true", "r"), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // no waiting for a slot
  qxtest::WriteFile("go", "");
  for (auto &t : holders) t.join();
  EXPECT_EQ(QxSystem("true"), 0);
}

TEST_F(QxSystemTest, PipeStreamsUseOwnerOnlyFifos) {
  FILE *a = QxPipeOpen("echo first; sleep 0.2; echo more", "r");
  ASSERT_NE(a, nullptr);
  FILE *b = QxPipeOpen("echo second", "r");
  ASSERT_NE(b, nullptr);
  int na = Done(0), nb = Done(1);
  EXPECT_EQ(nb, na + 1);
  struct stat st;
  ASSERT_EQ(stat(FifoPath(na).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(b), "second\n");
  EXPECT_EQ(ReadAll(a), "first\nmore\n");
  EXPECT_EQ(QxPipeClose(a), 0);
  EXPECT_EQ(QxPipeClose(b), 0);
  EXPECT_FALSE(qxtest::FileExists(FifoPath(na)));
  EXPECT_FALSE(qxtest::FileExists(FifoPath(nb)));
  // The helper frees the slots once both readers are gone.
  EXPECT_TRUE(qxtest::WaitFor([] { return Busy(0) == 0 && Busy(1) == 0; }, kLong));
  EXPECT_EQ(QxPipeClose(a), -1);  // no longer a runner stream
  EXPECT_EQ(QxPipeOpen("true", "w"), nullptr);
}

// A reader that closes early ends the copy; the slot comes back.
TEST_F(QxSystemTest, EarlyCloseFreesTheSlot) {
  FILE *f = QxPipeOpen("yes", "r");
  ASSERT_NE(f, nullptr);
  char line[8];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "y\n");
  EXPECT_EQ(QxPipeClose(f), 0);
  EXPECT_TRUE(qxtest::WaitFor([] { return Busy(0) == 0; }, kLong));
}

// A caller that never opens its FIFO: the helper gives up after its limit
// and reports the failure, and other commands run meanwhile.
TEST_F(QxSystemTest, UnopenedFifoTimesOut) {
  QxSystemSlot &s = qxsystem_slots()[QXSYSTEM_SLOTS - 1];
  std::snprintf(s.command, sizeof s.command, "echo never read");
  s.mode = 1;
  s.reader = -1;
  s.done = 0;
  __atomic_store_n(&s.busy, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&s.request, 1, __ATOMIC_RELEASE);
  ASSERT_TRUE(
      qxtest::WaitFor([&] { return __atomic_load_n(&s.done, __ATOMIC_ACQUIRE) > 0; }, kLong));
  int n = s.done;
  EXPECT_TRUE(qxtest::FileExists(FifoPath(n)));
  // The helper's scan goes on while that FIFO waits for its reader.
  EXPECT_EQ(QxSystem("exit 2"), 2 << 8);
  EXPECT_EQ(__atomic_load_n(&s.pipeState, __ATOMIC_ACQUIRE), 0);
  EXPECT_TRUE(qxtest::WaitFor(
      [&] { return __atomic_load_n(&s.pipeState, __ATOMIC_ACQUIRE) == -1; }, kLong));
  EXPECT_FALSE(qxtest::FileExists(FifoPath(n)));
  // The failed set-up leaves the slot to its caller, this test.
  __atomic_store_n(&s.busy, 0, __ATOMIC_RELEASE);
}

// A helper that is gone answers -1 instead of hanging the callers.
TEST_F(QxSystemTest, DeadHelperFailsInsteadOfHanging) {
  QX_TEST_ALONE();  // the helper cannot be started again in this process
  ASSERT_EQ(kill(g_helper, SIGKILL), 0);
  auto start = Clock::now();
  EXPECT_EQ(QxSystem("true"), -1);
  EXPECT_EQ(QxPipeOpen("echo x", "r"), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
