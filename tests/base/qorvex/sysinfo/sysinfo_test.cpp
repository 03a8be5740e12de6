/*
 * Checks the readers of memory, CPU, process and swap figures and the starting and stopping of the
 * swap file. The figures come mostly from small proc files written under the test root, so the
 * expected results can be worked out by hand; one test reads the real machine instead. A hook
 * takes the place of sleeping, records each wait and can replace the stat file between two
 * readings. Swap changes run through a fake script and a fake killall that log their arguments,
 * and the command runner must be started after the PATH names the fake.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "daylight_internal.h"
#include "qx_sysinfo.h"
#include "qx_system.h"
#include "qx_test.h"
#include "qxhost_sys.h"
#include "qxhost_test.h"
#include "qxmem.h"
#include "sysinfo_internal.h"

namespace {

std::string g_fakeBin;

void WriteScript(const std::string &path, const std::string &body) {
  qxtest::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

std::string SwapLog() { return qxtest::RootPath("/swap.log"); }
std::string KillLog() { return qxtest::RootPath("/killall.log"); }

}  // namespace

// The fake killall comes first on the PATH that the runner's helper keeps.
extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  g_fakeBin = qxtest::WorkDir() + "/fakebin";
  qxtest::MakeDirs(g_fakeBin);
  WriteScript(g_fakeBin + "/killall", "printf '%s\\n' \"$@\" >> '" + KillLog() + "'\n");
  std::string path = g_fakeBin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  // The helper is forked in QxSystemInit with the environment of that moment, so a later setenv
  // would not reach it. The key file has to exist by then too, or no helper starts.
  setenv("PATH", path.c_str(), 1);
  qxtest::WriteFile("TODO", "");
  QxSystemInit();
}

namespace {

std::vector<int> g_sleeps;
std::string g_nextStat;

// Instead of sleeping: note the wait, and let /proc/stat move on.
void SleepHook(int ms) {
  g_sleeps.push_back(ms);
  if (!g_nextStat.empty()) qxtest::WriteFile(qxtest::RootPath("/proc/stat"), g_nextStat);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class SysInfo : public testing::Test {
 protected:
  void SetUp() override {
    qxhost_sys_reset();
    qxhost_calls_reset();
    sysinfo_reset();
    sysinfo_set_sleep_hook(SleepHook);
    g_sleeps.clear();
    g_nextStat.clear();
    qxtest::MakeDirs(qxtest::RootPath("/dvr"));
    // The fake script logs one argument per line and a closing -- after each call, so calls can be
    // told apart, and exits with the number in swap.rc, or 0 when that file is missing.
    WriteScript(qxtest::RootPath(QX_SWAP_SCRIPT),
                "printf '%s\\n' \"$@\" >> '" + SwapLog() + "'\necho -- >> '" + SwapLog() + "'\n"
                "exit $(cat '" + qxtest::RootPath("/swap.rc") + "' 2>/dev/null || echo 0)\n");
    for (const auto &f : {SwapLog(), KillLog(), qxtest::RootPath("/swap.rc")}) qxtest::RemoveFile(f);
  }
  void TearDown() override {
    sysinfo_set_sleep_hook(nullptr);
    qorvex_set_uptime_override(-1);
    qxhost_sys_reset();
  }
  static void Proc(const std::string &name, const std::string &text) {
    qxtest::WriteFile(qxtest::RootPath("/proc/" + name), text);
  }
};

TEST_F(SysInfo, MemoryFromMeminfo) {
  Proc("meminfo",
       "MemTotal:        1000000 kB\nMemFree:          250000 kB\nMemAvailable:     600000 kB\n"
       "Buffers:           12345 kB\nCached:           300000 kB\nSwapCached:            7 kB\n");
  TMemInfo m;
  // Filling with 0xFF shows that the zero fields are written and not just left alone.
  std::memset(&m, 0xFF, sizeof m);
  // Used is total minus free: (1000000 - 250000) / 1000000 is 75%. MemAvailable and the caches do
  // not count as free.
  EXPECT_DOUBLE_EQ(75.0, GetMemInfoV2(&m));
  EXPECT_EQ(1000000u, m.m_uTotal);
  EXPECT_EQ(0u, m.m_uZero0);
  EXPECT_EQ(250000u, m.m_uFree);
  EXPECT_EQ(0u, m.m_uZero1);
  EXPECT_EQ(12345u, m.m_uLine4);
  EXPECT_EQ(300000u, m.m_uLine5);
  uint32_t total = 0, free = 0;
  EXPECT_DOUBLE_EQ(75.0, GetMemInfo(&total, &free));
  EXPECT_EQ(1000000u, total);
  EXPECT_EQ(250000u, free);

  // Long names and units stay within their fields.
  Proc("meminfo", std::string(200, 'M') + ": 800 " + std::string(300, 'k') + "\nMemFree: 200 kB\n");
  EXPECT_DOUBLE_EQ(75.0, GetMemInfoV2(nullptr));

  qxtest::RemoveFile(qxtest::RootPath("/proc/meminfo"));
  EXPECT_DOUBLE_EQ(-1.0, GetMemInfo(&total, nullptr));
}

TEST_F(SysInfo, CpuUseOverOneSecond) {
  Proc("stat", "cpu  100 0 100 800 5 1 2 0 0 0\ncpu0 1 2 3 4\n");
  unsigned long c[7] = {};
  ASSERT_EQ(0, GetCpuData(c));
  EXPECT_EQ(100u, c[0]);
  EXPECT_EQ(800u, c[3]);
  EXPECT_EQ(2u, c[6]);

  // SleepHook puts this text in place between the two readings. Busy time grows by 50 + 10 + 40 =
  // 100 and idle by 100.
  g_nextStat = "cpu  150 10 140 900 5 1 2 0 0 0\n";
  EXPECT_EQ(0, CalCPUDataTimer());
  EXPECT_EQ(std::vector<int>{1000}, g_sleeps);  // the readings are a second apart
  EXPECT_DOUBLE_EQ(50.0, GetCpuInfo());          // 100 busy of 200
  double cpu = 0, mem = 0, flash = 0;
  Proc("meminfo", "MemTotal: 400 kB\nMemFree: 100 kB\n");
  GetSystemInfo(&cpu, &mem, &flash);
  EXPECT_DOUBLE_EQ(50.0, cpu);
  EXPECT_DOUBLE_EQ(75.0, mem);
  EXPECT_GE(flash, 0.0);
  EXPECT_LE(flash, 100.0);

  Proc("stat", "cpu");
  EXPECT_EQ(-1, GetCpuData(c));
  qxtest::RemoveFile(qxtest::RootPath("/proc/stat"));
  EXPECT_EQ(-1, GetCpuData(c));
  EXPECT_EQ(-1, GetCpuData(nullptr));
}

TEST_F(SysInfo, CpuIdleSincePreviousReading) {
  qorvex_set_uptime_override(100);
  // A first reading spans everything since boot: large counters must not
  // wrap the percentage.
  Proc("stat", "cpu  10000000 0 10000000 100000000 0 0 0 0\n");
  unsigned int idle = 999;
  EXPECT_EQ(8, GetCpuIdle(&idle));
  // 100000000 of 120000000 is 83.3%, cut to 83. Multiplying by 100 first gives 10000000000, more
  // than 32 bits hold.
  EXPECT_EQ(83u, idle);

  Proc("stat", "cpu  10000100 0 10000100 100000100 100 0 0 0\n");
  idle = 999;
  EXPECT_EQ(0, GetCpuIdle(&idle));  // same uptime second
  EXPECT_EQ(999u, idle);
  qorvex_set_uptime_override(101);
  EXPECT_EQ(8, GetCpuIdle(&idle));
  // User, system, idle and iowait each grew by 100; iowait is part of the total but not of idle.
  EXPECT_EQ(25u, idle);  // 100 idle of 400

  qorvex_set_uptime_override(102);
  Proc("stat", "cpu  10000100 0 10000100 100000100 100 0 0 0\n");
  EXPECT_EQ(8, GetCpuIdle(&idle));  // nothing moved: divided by 1
  EXPECT_EQ(0u, idle);

  // The uptime moves on before each new reading, since a call within the same second returns 0
  // without a new figure. A missing file returns 0 as well, unlike the -1 of GetCpuData.
  qorvex_set_uptime_override(103);
  Proc("stat", "intr 1 2 3\n");
  EXPECT_EQ(-1, GetCpuIdle(&idle));
  qorvex_set_uptime_override(104);
  qxtest::RemoveFile(qxtest::RootPath("/proc/stat"));
  EXPECT_EQ(0, GetCpuIdle(&idle));
}

TEST_F(SysInfo, CpuSamplesAndTheirShares) {
  Proc("stat", "cpu  1 2 3 4 5 6 7 8 9 10\n");
  uint64_t s[QX_CPU_COUNTERS] = {};
  ASSERT_EQ(0, _GetCpuStats(s));
  EXPECT_EQ(4u, s[QX_CPU_IDLE]);
  EXPECT_EQ(5u, s[QX_CPU_IOWAIT]);
  EXPECT_EQ(6u, s[QX_CPU_IRQ]);
  EXPECT_EQ(7u, s[QX_CPU_SOFTIRQ]);
  EXPECT_EQ(8u, s[QX_CPU_STEAL]);
  EXPECT_EQ(10u, s[QX_CPU_GUEST_NICE]);
  EXPECT_EQ(-1, _GetCpuStats(nullptr));

  EXPECT_EQ(0, SwitchCpuTimer(1));
  EXPECT_EQ(1, GetCpuTimerSwitchState());
  double idle = -1, iowait = -1;
  EXPECT_EQ(-1, GetCpuInfoNew(&idle, &iowait));  // both samples empty
  Proc("stat", "cpu  100 0 100 700 100 0 0 0 0 0\n");
  GetCpuTimer();
  EXPECT_EQ(1, g_stCpuInfo.m_iToggle);
  EXPECT_EQ(700u, g_stCpuInfo.m_ullSample[1][QX_CPU_IDLE]);
  Proc("stat", "cpu  150 0 150 850 150 0 0 0 0 0\n");
  GetCpuTimer();
  EXPECT_EQ(850u, g_stCpuInfo.m_ullSample[0][QX_CPU_IDLE]);
  ASSERT_EQ(0, GetCpuInfoNew(&idle, &iowait));
  // The totals are 1000 and 1300; idle went from 700 to 850 and iowait from 100 to 150.
  EXPECT_DOUBLE_EQ(50.0, idle);    // 150 of 300
  EXPECT_DOUBLE_EQ(100.0 / 6, iowait);
  Proc("stat", "cpu  200 0 200 1000 200 0 0 0 0 0\n");
  GetCpuTimer();  // overwrites the older sample: the order follows the totals
  // Sample 1 now holds the total 1600 and sample 0 holds 1300, so always subtracting sample 1 from
  // sample 0 would come out negative.
  ASSERT_EQ(0, GetCpuInfoNew(&idle, nullptr));
  EXPECT_DOUBLE_EQ(50.0, idle);

  SwitchCpuTimer(0);
  GetCpuTimer();
  // Sample 1 held 1000 before; switched off, it reads 0 and the timer call does not store the stat
  // file's value there.
  EXPECT_EQ(0u, g_stCpuInfo.m_ullSample[1][QX_CPU_IDLE]);
}

TEST_F(SysInfo, ProcessRssAndWhitespace) {
  qxtest::MakeDirs(qxtest::RootPath("/proc/77"));
  Proc("77/status", "Name:\tcam\nVmPeak:\t 9999 kB\nVmRSS:\t    1234 kB\nThreads:\t3\n");
  uint32_t record[8] = {0, 0, 0, 0, 0, 0, 0, 100};
  EXPECT_EQ(0, GetProcRss(77, record));
  // The figure is added to the field, not stored over it: 100 + 1234 = 1334, then 1334 + 1234 =
  // 2568.
  EXPECT_EQ(1334u, record[QX_RECORD_RSS_FIELD]);
  EXPECT_EQ(0, GetProcRss(77, record));
  EXPECT_EQ(2568u, record[QX_RECORD_RSS_FIELD]);
  EXPECT_EQ(0u, record[6]);
  EXPECT_EQ(-1, GetProcRss(78, record));
  EXPECT_EQ(-1, GetProcRss(77, nullptr));

  const char *text = " \t\r\n\v\fword ";
  EXPECT_STREQ("word ", skip_whitespace(text));
  EXPECT_STREQ("", skip_whitespace(""));
}

TEST_F(SysInfo, RealProcIsPlausible) {
  // Once against the machine itself, beside free and df.
  const std::string root = getenv("QX_ROOTDIR");
  // Without QX_ROOTDIR the real files are read. It is set again before the first check, so a
  // failed check cannot leave later tests on the real machine.
  unsetenv("QX_ROOTDIR");
  uint32_t total = 0, free = 0;
  const double used = GetMemInfo(&total, &free);
  unsigned long c[7] = {};
  const int cpu = GetCpuData(c);
  const double flash = GetFlashInfo();
  setenv("QX_ROOTDIR", root.c_str(), 1);

  std::istringstream freeOut(qxtest::Run("free -k | awk '/^Mem:/ {print $2}'"));
  unsigned long freeTotal = 0;
  freeOut >> freeTotal;
  EXPECT_EQ(freeTotal, total);
  EXPECT_GT(used, 0.0);
  EXPECT_LT(used, 100.0);
  EXPECT_LE(free, total);
  EXPECT_EQ(0, cpu);
  EXPECT_GT(c[0] + c[2] + c[3], 0u);
  // Everything not available to users counts as used (reserved blocks too).
  std::istringstream dfOut(qxtest::Run("df -P / | awk 'NR==2 {print $2, $4}'"));
  double dfTotal = 0, dfAvail = 0;
  dfOut >> dfTotal >> dfAvail;
  ASSERT_GT(dfTotal, 0.0);
  // The 2 points leave room for disk use that changes between the two readings.
  EXPECT_NEAR(100.0 * (dfTotal - dfAvail) / dfTotal, flash, 2.0);
}

// The return value says whether the table could be read: -1 without the file, -2 for an entry that
// does not parse. The running flag says whether a swapfile.dat is listed, so another swap
// partition leaves it 0.
TEST_F(SysInfo, SwapStateFromProcSwaps) {
  const std::string head = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
  int running = -1, size = -1, used = -1;
  Proc("swaps", head);
  EXPECT_EQ(0, swapmem_Check(&running, &size, &used));
  EXPECT_EQ(0, running);
  EXPECT_EQ(0, size);
  EXPECT_EQ(0, used);

  Proc("swaps", head + "/mnt/sata1/swapfile.dat                 file\t\t524284\t\t1024\t\t-2\n");
  EXPECT_EQ(0, swapmem_Check(&running, &size, &used));
  EXPECT_EQ(1, running);
  EXPECT_EQ(524284, size);
  EXPECT_EQ(1024, used);

  Proc("swaps", head + "/dev/sda2  partition\t\t999\t\t9\t\t-2\n");
  EXPECT_EQ(0, swapmem_Check(&running, &size, &used));
  EXPECT_EQ(0, running);

  Proc("swaps", head + "/mnt/" + std::string(400, 'x') + "/swapfile.dat file 1 1 -2\n");
  EXPECT_EQ(-2, swapmem_Check(&running, &size, &used));  // cut to its field, no overrun
  Proc("swaps", head + "swapfile.dat\n");
  EXPECT_EQ(-2, swapmem_Check(&running, &size, &used));
  qxtest::RemoveFile(qxtest::RootPath("/proc/swaps"));
  EXPECT_EQ(-1, swapmem_Check(&running, &size, &used));
}

TEST_F(SysInfo, SwapStartAndStopThroughTheScript) {
  Proc("swaps", "Filename Type Size Used Priority\n/mnt/b/swapfile.dat file 524284 1000 -2\n");
  qxhost_set_disk(0, 2, "/mnt/a");               // present, not usable
  // A blank, a quote and a command substitution must reach the script as one plain argument; a
  // file named pwned would show that a shell had run the inner command.
  const std::string odd = "/mnt/disk 1/it's $(touch pwned)";
  qxhost_set_disk(1, 3, odd.c_str());
  // -1 leaves the choice of disk to the call, which passes over disk 0 and takes disk 1.
  ASSERT_EQ(0, swapmem_Start(-1));
  EXPECT_EQ((std::vector<std::string>{"start", odd, "512", "--"}), Lines(qxtest::ReadFile(SwapLog())));
  EXPECT_FALSE(qxtest::FileExists(qxtest::WorkDir() + "/pwned"));
  EXPECT_EQ(-2, swapmem_Start(-1));

  // Stopping another disk, a negative one or one out of range runs nothing.
  qxtest::RemoveFile(SwapLog());
  EXPECT_EQ(-2, swapmem_Stop(0));
  EXPECT_EQ(-1, swapmem_Stop(-1));
  EXPECT_EQ(-1, swapmem_Stop(24));
  EXPECT_FALSE(qxtest::FileExists(SwapLog()));

  // Light swap use: the script alone.
  ASSERT_EQ(0, swapmem_Stop(1));
  EXPECT_EQ((std::vector<std::string>{"stop", "--"}), Lines(qxtest::ReadFile(SwapLog())));
  EXPECT_FALSE(qxtest::FileExists(KillLog()));
  EXPECT_EQ(0, qxhost_calls("qx_cmd_UpgradeSetChnStat"));
  EXPECT_EQ(-2, swapmem_Stop(1));  // no longer running
}

TEST_F(SysInfo, HeavySwapPausesUpgradesAndStopsTheCloudAgent) {
  qxhost_set_disk(4, 5, "/mnt/sata5");
  // 1 MiB is 1024 kB, the Used figure below, so reaching the level already counts as heavy.
  qxhost_set_swap(256, 1);  // high level 1 MiB
  ASSERT_EQ(0, swapmem_Start(4));
  Proc("swaps", "Filename Type Size Used Priority\n/mnt/sata5/swapfile.dat file 262140 1024 -2\n");
  qxhost_calls_reset();
  ASSERT_EQ(0, swapmem_Stop(4));
  EXPECT_EQ("aliyun.bin\n", qxtest::ReadFile(KillLog()));
  EXPECT_EQ(std::vector<int>{2000}, g_sleeps);
  EXPECT_EQ((std::vector<std::string>{"start", "/mnt/sata5", "256", "--", "stop", "--"}),
            Lines(qxtest::ReadFile(SwapLog())));
  char first[128], second[128];
  ASSERT_EQ(0, qxhost_call_text(0, first, sizeof first));
  ASSERT_EQ(0, qxhost_call_text(1, second, sizeof second));
  EXPECT_STREQ("qx_cmd_UpgradeSetChnStat: 0", first);
  EXPECT_STREQ("qx_cmd_UpgradeSetChnStat: 1", second);
}

TEST_F(SysInfo, SwapFailuresKeepTheState) {
  EXPECT_EQ(-3, swapmem_Start(-1));  // no disks
  EXPECT_EQ(-3, swapmem_Start(24));
  // A disk without a path, null or empty, is answered like no disk at all.
  qxhost_set_disk(2, 3, nullptr);    // its path cannot be had
  EXPECT_EQ(-3, swapmem_Start(2));
  qxhost_set_disk(2, 3, "");
  EXPECT_EQ(-3, swapmem_Start(2));

  qxhost_set_disk(2, 3, "/mnt/sata3");
  // The script now exits with 3, so the start fails with -4 and no disk is marked as running.
  qxtest::WriteFile(qxtest::RootPath("/swap.rc"), "3\n");
  EXPECT_EQ(-4, swapmem_Start(2));
  EXPECT_EQ(-2, swapmem_Stop(2));  // it never started
  qxtest::RemoveFile(qxtest::RootPath("/swap.rc"));
  ASSERT_EQ(0, swapmem_Start(2));

  Proc("swaps", "Filename Type Size Used Priority\n/mnt/sata3/swapfile.dat file 524284 900000 -2\n");
  qxtest::WriteFile(qxtest::RootPath("/swap.rc"), "1\n");
  qxhost_calls_reset();
  // A failed script leaves the swap marked as running, so a second stop can still succeed, and the
  // upgrades are resumed in spite of the failure.
  EXPECT_EQ(-3, swapmem_Stop(2));
  EXPECT_EQ(2, qxhost_calls("qx_cmd_UpgradeSetChnStat"));  // paused and resumed
  qxtest::RemoveFile(qxtest::RootPath("/swap.rc"));
  EXPECT_EQ(0, swapmem_Stop(2));  // still running on disk 2 until stopped
}

}  // namespace
