// "sysinfo": memory, CPU and flash use and the swap state, as the host's
// status pages show them.
#include <cstdio>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_sysinfo.h"

namespace {

// Takes the readings one after another and prints each as it comes, with the CPU timer switched on
// just for the CPU part. The interval reading needs a GetCpuTimer call on both sides of the
// one-second CalCPUDataTimer.
int SysInfo(const std::vector<std::string> &args) {
  if (!args.empty()) {
    std::fprintf(stderr, "sysinfo: no arguments\n");
    return 2;
  }
  TMemInfo mem{};
  const double memUsed = GetMemInfoV2(&mem);
  std::printf("memory     %.1f %% used of %u kB (free %u kB, buffers %u kB, cached %u kB)\n", memUsed,
              mem.m_uTotal, mem.m_uFree, mem.m_uLine4, mem.m_uLine5);
  SwitchCpuTimer(1);
  GetCpuTimer();
  const int cpuRead = CalCPUDataTimer();  // one second
  GetCpuTimer();
  double idle = 0, iowait = 0;
  if (cpuRead == 0) std::printf("cpu        %.1f %% busy over one second\n", GetCpuInfo());
  if (GetCpuInfoNew(&idle, &iowait) == 0) std::printf("cpu        %.1f %% idle, %.1f %% iowait\n", idle, iowait);
  SwitchCpuTimer(0);
  std::printf("flash      %.1f %% of the root file system\n", GetFlashInfo());
  int running = 0, size = 0, used = 0;
  // When the check fails the label is left out, and the line stays empty if running is still 0.
  if (swapmem_Check(&running, &size, &used) == 0)
    std::printf("swap file  %s", running ? "running" : "not running");
  if (running) std::printf(", %d kB, %d kB used", size, used);
  std::printf("\n");
  // Only the interval CPU reading and a negative memory figure decide failure; the other readings
  // do not change the exit status.
  return cpuRead == 0 && memUsed >= 0 ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(sysinfo, "sysinfo", " memory, CPU and flash use and the swap file", SysInfo);
