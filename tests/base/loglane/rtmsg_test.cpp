#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qx_system.h"
#include "qx_test.h"
#include "qxhost_monitor.h"
#include "qxmem.h"
#include "rt_print.h"
#include "rtmsg.h"
#include "rtmsg_internal.h"
#include "thread_info.h"

namespace {
bool g_privateMounts = false;
int g_helper = -1;
}  // namespace

// The tmpfs mounts of these tests stay inside a mount namespace of their
// own, which the runner's helper (forked next) shares.
extern "C" void qx_test_before_threads(void) {
  if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    g_privateMounts = true;
  QxMem_Init();
  qxtest::WriteFile("TODO", "");
  g_helper = QxSystemInit();
}

namespace {

std::string MountType(const std::string &path) {
  std::ifstream f("/proc/self/mountinfo");
  std::string line, type;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::string id, parent, dev, root, point, rest;
    s >> id >> parent >> dev >> root >> point;
    if (point != path) continue;
    // Fields after " - " are the type and source.
    size_t dash = line.find(" - ");
    std::istringstream t(line.substr(dash + 3));
    t >> type;
  }
  return type;
}

std::string Strip(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class RtMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_privateMounts) GTEST_SKIP() << "needs a private mount namespace (root)";
    ASSERT_GT(g_helper, 0);
    Init("/mnt/rtmsg");
  }
  void TearDown() override {
    RtMsg_UnInit();
    for (const auto &d : mounted_)
      if (!MountType(d).empty()) umount2(d.c_str(), MNT_DETACH);
  }
  void Init(const std::string &directory) {
    ASSERT_EQ(RtMsg_Init(directory.c_str(), 1), 0);
    dir_ = Strip(qxtest::RootPath(directory)) + "/";
    mounted_.push_back(Strip(dir_));
  }
  std::string File(const std::string &name) { return qxtest::ReadFile(dir_ + name); }
  // Writes "cfg" while the task does not read it, then applies it.
  int SetCfg(const std::string &text) {
    rtmsg_hold_cfg(true);
    bool written = qxtest::WriteFile(dir_ + "cfg", text);
    int rc = inner_AnalyCfgFile();
    rtmsg_hold_cfg(false);
    EXPECT_TRUE(written);
    return rc;
  }
  std::string dir_;
  std::vector<std::string> mounted_;
};

std::atomic<int> g_dumps{0};
int CountingDump(char *buffer, int size) {
  std::snprintf(buffer, static_cast<size_t>(size), "dump number %d\n", ++g_dumps);
  return 0;
}
int StaticDump(char *buffer, int size) {
  std::snprintf(buffer, static_cast<size_t>(size), "static\n");
  return 0;
}

std::atomic<int> g_putResult{1};
void Lines() {
  RtMsg_PutLine("first %d\n", 1);
  g_putResult = RtMsg_PutLine("second\n");
}

TEST_F(RtMsgTest, StartUpMountsAndCreatesTheFiles) {
  EXPECT_EQ(MountType(Strip(dir_)), "tmpfs");
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // only the host creates files here
  EXPECT_EQ(File("cfg"), "2 5 500");
  for (const char *name : {"log", "threads", "rt_printf"})
    EXPECT_TRUE(qxtest::FileExists(dir_ + name)) << name;
  EXPECT_NE(fpThreadFile, nullptr);
  EXPECT_GE(g_iRtGlobalfd, 1);
  EXPECT_EQ(RtMsg_Init("/mnt/rtmsg", 1), -1);  // already running
  EXPECT_EQ(RtMsg_Init(nullptr, 1), -1);
  // The task polls the host's monitors every second.
  EXPECT_TRUE(qxtest::WaitFor([] { return qxhost_threadmonitor_calls() > 0; }));
  EXPECT_GT(qxhost_signalflag_calls(), 0);
}

// Directories up to 255 characters are accepted, and the mount and unmount
// commands always name the whole directory.
TEST_F(RtMsgTest, LongDirectoriesMountWhereTheySay) {
  RtMsg_UnInit();
  std::string longDir = "/mnt/rtmsg/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/";
  longDir += std::string(255 - longDir.size(), 'c');
  ASSERT_EQ(longDir.size(), 255u);
  EXPECT_EQ(RtMsg_Init((longDir + "d").c_str(), 1), -1);
  std::string full = qxtest::RootPath(longDir);
  EXPECT_NE(rtmsg_mount_command(full, 1).find("'" + full + "'"), std::string::npos);
  EXPECT_NE(rtmsg_umount_command(full).find("'" + full + "'"), std::string::npos);
  Init(longDir);
  EXPECT_EQ(MountType(full), "tmpfs");
  EXPECT_EQ(RtMsg_Reg("mod", StaticDump), 0);
  EXPECT_TRUE(qxtest::FileExists(full + "/mod"));
  RtMsg_UnInit();
  EXPECT_EQ(MountType(full), "");  // unmounted again
  // A quote in the directory stays part of the name.
  Init("/mnt/rtmsg/it's");
  EXPECT_EQ(MountType(qxtest::RootPath("/mnt/rtmsg/it's")), "tmpfs");
}

TEST_F(RtMsgTest, DirectoryWithoutSlashHoldsTheModules) {
  EXPECT_EQ(RtMsg_Reg("plain", StaticDump), 0);
  EXPECT_TRUE(qxtest::FileExists(qxtest::RootPath("/mnt/rtmsg/plain")));
  EXPECT_EQ(rtmsg_directory(), qxtest::RootPath("/mnt/rtmsg/"));
}

TEST_F(RtMsgTest, RegistrationLimits) {
  EXPECT_EQ(RtMsg_Reg("a23456789012345678901", StaticDump), -1);  // 21 characters
  EXPECT_EQ(RtMsg_Reg("a2345678901234567890", StaticDump), 0);   // 20
  EXPECT_EQ(RtMsg_Reg(nullptr, StaticDump), -1);
  EXPECT_EQ(RtMsg_Reg("nofunc", nullptr), -1);
  EXPECT_EQ(RtMsg_Reg("../up", StaticDump), -1);
  int count = static_cast<int>(rtmsg_module_names().size());
  for (int i = count; i < RTMSG_MODULES_MAX; ++i)
    ASSERT_EQ(RtMsg_Reg(("m" + std::to_string(i)).c_str(), StaticDump), 0) << i;
  EXPECT_EQ(RtMsg_Reg("the64th", StaticDump), -1);
  EXPECT_EQ(RtMsg_RegV2("the64th", Lines), -1);
  EXPECT_EQ(static_cast<int>(rtmsg_module_names().size()), RTMSG_MODULES_MAX);
}

TEST_F(RtMsgTest, ModulesAreRewrittenPeriodically) {
  ASSERT_EQ(RtMsg_Reg("counter", CountingDump), 0);
  ASSERT_EQ(RtMsg_RegV2("lines", Lines), 0);
  ASSERT_TRUE(qxtest::WaitFor([&] { return g_dumps.load() >= 2; }, std::chrono::seconds(30)));
  // The task may be rewriting the file right now: read it once it is whole.
  std::string text;
  EXPECT_TRUE(qxtest::WaitFor([&] {
    text = File("counter");
    return text.find("dump number") == 0 && text.back() == '\n';
  }));
  EXPECT_EQ(text.find("dump number", 1), std::string::npos);  // replaced, not appended
  EXPECT_TRUE(qxtest::WaitFor([&] { return File("lines") == "first 1\nsecond\n"; }));
  EXPECT_EQ(g_putResult.load(), 0);
  EXPECT_EQ(RtMsg_PutLine("not from the task\n"), -1);
}

TEST_F(RtMsgTest, IntervalZeroStopsRewritesButNotFlush) {
  ASSERT_EQ(SetCfg("0 5 500"), 0);
  ASSERT_EQ(RtMsg_Reg("quiet", StaticDump), 0);
  for (int i = 0; i < 3; ++i) {
    rtmsg_kick();
    usleep(100000);
  }
  EXPECT_EQ(File("quiet"), "");
  EXPECT_EQ(RtMsg_FlushProcMsg(), 0);
  EXPECT_EQ(File("quiet"), "static\n");
}

TEST_F(RtMsgTest, BadCfgIsRepaired) {
  for (const char *bad : {"2 6 500", "2 5", "1001 5 500", "2 5 10001", ""}) {
    EXPECT_EQ(SetCfg(bad), -1) << bad;
    EXPECT_EQ(File("cfg"), "2 5 500") << bad;
  }
  char fields[3][16];
  EXPECT_EQ(inner_SplitStringToArray("  4  5\t6 7\n", &fields[0][0], 3, 16), 3);
  EXPECT_STREQ(fields[2], "6");
}

// A module whose dump, made on a thread marked for it, keeps the registry's
// lock until the test opens the gate.
struct Gate {
  std::mutex lock;
  std::condition_variable cv;
  bool entered = false, open = false;
};
Gate *g_gate = nullptr;
thread_local bool t_stopsAtGate = false;
int GateDump(char *buffer, int size) {
  if (t_stopsAtGate && g_gate != nullptr) {
    std::unique_lock<std::mutex> l(g_gate->lock);
    g_gate->entered = true;
    g_gate->cv.notify_all();
    g_gate->cv.wait(l, [] { return g_gate->open; });
  }
  std::snprintf(buffer, static_cast<size_t>(size), "gate\n");
  return 0;
}

// A hold asked for while the task's read of "cfg" is under way (the read
// waits for the registry, which a module's dump keeps on another thread)
// waits it out: a line written once the hold has returned is the writer's
// to read, and the task never repairs it first.
TEST_F(RtMsgTest, HoldWaitsOutAReadUnderWay) {
  // Without rewrites, the task takes the registry only to read "cfg". A
  // pass that began before has ended once two more have.
  ASSERT_EQ(SetCfg("0 5 500"), 0);
  const int passes = qxhost_threadmonitor_calls();
  ASSERT_TRUE(qxtest::WaitFor([&] {
    rtmsg_kick();
    return qxhost_threadmonitor_calls() >= passes + 2;
  }));
  ASSERT_EQ(RtMsg_Reg("gate", GateDump), 0);
  Gate gate;
  g_gate = &gate;
  std::atomic<long> probeTid{0}, holderTid{0};
  std::atomic<bool> written{false};
  struct Threads {
    Gate &gate;
    std::thread dumper, probe, holder;
    void Open() {
      {
        std::lock_guard<std::mutex> l(gate.lock);
        gate.open = true;
      }
      gate.cv.notify_all();
    }
    ~Threads() {
      Open();
      for (std::thread *t : {&dumper, &probe, &holder})
        if (t->joinable()) t->join();
      g_gate = nullptr;
      rtmsg_hold_cfg(false);
    }
  } threads{gate, {}, {}, {}};
  threads.dumper = std::thread([] {
    t_stopsAtGate = true;
    RtMsg_FlushProcMsg();
  });
  {
    std::unique_lock<std::mutex> l(gate.lock);
    ASSERT_TRUE(gate.cv.wait_for(l, std::chrono::seconds(30), [&] { return gate.entered; }));
  }
  // A thread waiting for the registry shows its lock's word.
  threads.probe = std::thread([&] {
    probeTid = qxtest::ThisThread();
    rtmsg_module_names();
  });
  uintptr_t word = 0;
  ASSERT_TRUE(
      qxtest::WaitFor([&] { return probeTid.load() != 0 && (word = qxtest::FutexWord(probeTid.load())) != 0; }));
  // The task's next pass: its read of "cfg" waits for the registry.
  const auto taskWaits = [&] {
    for (const std::string &t : qxtest::ThreadIds()) {
      const long tid = std::atol(t.c_str());
      if (tid != probeTid.load() && qxtest::FutexWord(tid) == word) return true;
    }
    return false;
  };
  ASSERT_TRUE(qxtest::WaitFor([&] {
    rtmsg_kick();
    return taskWaits();
  }));
  const int waiting = qxhost_threadmonitor_calls();
  threads.holder = std::thread([&] {
    holderTid = qxtest::ThisThread();
    rtmsg_hold_cfg(true);
    qxtest::WriteFile(dir_ + "cfg", "2 6 500");
    written = true;
  });
  // The hold has returned and the bad line is written, or the hold waits
  // for the registry as the read does.
  ASSERT_TRUE(qxtest::WaitFor(
      [&] { return written.load() || (holderTid.load() != 0 && qxtest::FutexWord(holderTid.load()) == word); }));
  threads.Open();
  threads.holder.join();
  ASSERT_TRUE(written.load());
  ASSERT_TRUE(qxtest::WaitFor([&] { return qxhost_threadmonitor_calls() > waiting; })) << "the task's pass ends";
  EXPECT_EQ(inner_AnalyCfgFile(), -1) << "the task read the line written under the hold, and repaired it";
  EXPECT_EQ(File("cfg"), "2 5 500");
}

TEST_F(RtMsgTest, LevelAndLineLimits) {
  ASSERT_EQ(SetCfg("2 3 3"), 0);
  EXPECT_EQ(RtMsg_WriteLog(4, "level four"), -1);
  EXPECT_EQ(RtMsg_WriteLog(3, "level three"), 0);
  EXPECT_EQ(RtMsg_WriteLog(6, "level six"), -1);
  EXPECT_EQ(RtMsg_WriteLog(0, nullptr), -1);
  EXPECT_EQ(RtMsg_WriteLog(0, "second"), 0);
  unlink((dir_ + "log").c_str());
  EXPECT_EQ(RtMsg_WriteLog(0, "third"), 0);
  EXPECT_EQ(RtMsg_WriteLog(0, "fourth"), -1);  // the limit holds for the run
}

TEST_F(RtMsgTest, LogLinesGetTheirLineEnds) {
  struct {
    const char *format;
    const char *stored;
  } cases[] = {{"lf\n", "lf\n\r"}, {"crlf\r\n", "crlf\r\n"}, {"cr\r", "cr\r\n"}, {"none", "none\r\n"}};
  std::string expected;
  for (const auto &c : cases) {
    // The line end follows the format itself, so the case is the format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    ASSERT_EQ(RtMsg_WriteLog(1, c.format), 0);
#pragma GCC diagnostic pop
    expected += c.stored;
  }
  std::string log = File("log");
  std::string body;
  for (size_t at = 0; (at = log.find('[', at)) != std::string::npos;) {
    size_t close = log.find(']', at);
    size_t next = log.find('[', close);
    body += log.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1);
    at = close;
  }
  EXPECT_EQ(body, expected);
  EXPECT_EQ(log.substr(0, 1), "[");
  EXPECT_EQ(log[20], ']');  // "[YYYY/MM/DD hh:mm:ss]"
}

// A format longer than 509 characters: the message is cut, never the
// conversion it ends with.
TEST_F(RtMsgTest, LongFormatIsCutAfterFormatting) {
  std::string format(505, 'f');
  format += "%s%d";
  format += std::string(20, 'g');
  ASSERT_EQ(RtMsg_WriteLog(0, format.c_str(), "arg", 12345), 0);
  std::string log = File("log");
  std::string message = log.substr(21);
  EXPECT_EQ(message, std::string(505, 'f') + "arg1" + "\r\n");
}

std::atomic<int> g_printed{0};
void PrintMemory(FILE *out, const char *argument) {
  ++g_printed;
  std::fprintf(out, "printed [%s]\n", argument);
}

TEST_F(RtMsgTest, PrinterServesRequestsOnce) {
  ASSERT_TRUE(qxtest::WaitFor([] { return __atomic_load_n(&g_pRtmsgPrintInfoList, __ATOMIC_ACQUIRE) != nullptr; }));
  EXPECT_EQ(rtmsg_RunTimePrinterRegister("memstat", PrintMemory), 0);
  EXPECT_EQ(rtmsg_RunTimePrinterRegister(nullptr, PrintMemory), -1);
  ASSERT_TRUE(qxtest::WriteFile(dir_ + "rtmsg_RunTimeProc", "mem\n\nout.txt\n"));
  // Kick on every poll: a kick that lands just before the printer naps is
  // only seen at its next pass.
  ASSERT_TRUE(qxtest::WaitFor([&] {
    rtmsg_kick();
    return File("out.txt") == "printed []\n";
  }));
  EXPECT_TRUE(qxtest::WaitFor([&] { return File("rtmsg_RunTimeProc") == "mem\n\nout.txt\n#\n"; }));
  rtmsg_kick();
  usleep(300000);
  rtmsg_kick();
  usleep(300000);
  EXPECT_EQ(g_printed.load(), 1);

  // An empty name selects the default output file.
  ASSERT_TRUE(qxtest::WriteFile(dir_ + "rtmsg_RunTimeProc", "memstat\nargs\n\n"));
  EXPECT_TRUE(qxtest::WaitFor([&] {
    rtmsg_kick();
    return File("rtmsg_RunTimePrinter") == "printed [args]\n";
  }));
}

// The output file stays inside the message directory.
TEST_F(RtMsgTest, PrinterRefusesNamesLeavingTheDirectory) {
  ASSERT_TRUE(qxtest::WaitFor([] { return __atomic_load_n(&g_pRtmsgPrintInfoList, __ATOMIC_ACQUIRE) != nullptr; }));
  ASSERT_EQ(rtmsg_RunTimePrinterRegister("memstat", PrintMemory), 0);
  int before = g_printed.load();
  for (const char *name : {"../escaped", "sub/file", ".."}) {
    std::string request = std::string("memstat\n\n") + name + "\n";
    ASSERT_TRUE(qxtest::WriteFile(dir_ + "rtmsg_RunTimeProc", request));
    rtmsg_kick();
    usleep(300000);
    rtmsg_kick();
    usleep(300000);
    EXPECT_EQ(File("rtmsg_RunTimeProc"), request) << name;
  }
  EXPECT_FALSE(qxtest::FileExists(qxtest::RootPath("/mnt/escaped")));
  EXPECT_EQ(g_printed.load(), before);
}

TEST_F(RtMsgTest, FullChannelTableRegistersNoModule) {
  while (find_empty_pointer() >= 0) ASSERT_GT(RtMsgEx_Reg("chan", 1), 0);
  size_t modules = rtmsg_module_names().size();
  EXPECT_EQ(RtMsgEx_Reg("chan", 1), -10);
  EXPECT_EQ(rtmsg_module_names().size(), modules);
}

TEST_F(RtMsgTest, DebugStopWaitsOnlyForOwnFlag) {
  std::string flag = qxtest::RootPath("/tmp/dvrflag"), stop = qxtest::RootPath("/tmp/dvrstop");
  ASSERT_TRUE(qxtest::WriteFile(flag, ""));
  std::atomic<bool> returned{false};
  std::thread writer([&] {
    RtMsg_WriteLog(0, "\xe5\xbc\x80\xe5\xa7\x8b step %d", 1);  // "开始"
    returned = true;
  });
  ASSERT_TRUE(qxtest::WaitFor([&] { return qxtest::FileExists(stop); }));
  usleep(50000);
  EXPECT_FALSE(returned.load());
  unlink(stop.c_str());
  writer.join();
  EXPECT_TRUE(returned.load());

  // A flag file of another user is ignored.
  ASSERT_EQ(chown(flag.c_str(), 65534, 65534), 0);
  EXPECT_EQ(RtMsg_WriteLog(0, "\xe5\xbc\x80\xe5\xa7\x8b again"), 0);
  EXPECT_FALSE(qxtest::FileExists(stop));
}

TEST_F(RtMsgTest, UnInitStopsTheThreadsAndRestarts) {
  auto taskCount = [] {
    std::vector<char> text(32768);
    ThrInfo_GetDebugInfo(text.data(), static_cast<int>(text.size()));
    std::string list = text.data();
    int n = 0;
    for (size_t at = 0; (at = list.find("RtMsg_WriteProcMsgTask", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  EXPECT_TRUE(qxtest::WaitFor([&] { return taskCount() == 1; }));
  int channel = g_iRtGlobalfd;
  RtMsg_UnInit();
  EXPECT_EQ(taskCount(), 0);
  EXPECT_EQ(MountType(Strip(dir_)), "");
  EXPECT_EQ(fpThreadFile, nullptr);
  EXPECT_EQ(RtMsg_Reg("late", StaticDump), -1);
  EXPECT_EQ(RtMsg_WriteLog(0, "late"), -1);
  Init("/mnt/rtmsg");
  EXPECT_TRUE(qxtest::WaitFor([&] { return taskCount() == 1; }));
  EXPECT_EQ(g_iRtGlobalfd, channel);  // the global channel is kept
  EXPECT_TRUE(qxtest::FileExists(dir_ + "rt_printf"));
}

}  // namespace
