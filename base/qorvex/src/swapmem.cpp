// Swap file on one of the recorder's disks, through the outside script.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qorvex_log.h"
#include "qx_path.h"
#include "qx_sysinfo.h"
#include "qx_system.h"
#include "qxhost_sys.h"
#include "sysinfo_internal.h"

namespace {

constexpr int kNoDisk = -1;
constexpr int kDiskKind = 1;
constexpr int kAgentWaitMs = 2000;
constexpr int kUpgradesPaused = 0;
constexpr int kUpgradesRun = 1;

// Remembers the disk of a successful swapmem_Start. It is not derived from /proc/swaps, so a swap
// that was already active when the process began is not known here.
int g_swapDisk = kNoDisk;

// One shell word: the text in single quotes, each ' written as '\''.
std::string Quoted(const std::string &text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string Script() { return Quoted(qx::RootPath(QX_SWAP_SCRIPT)); }

// Runs a command; true when it exited with code 0.
bool RunOk(const std::string &command) {
  int status = QxSystem(command.c_str());
  // WIFEXITED rules out a command ended by a signal, whose status holds no exit code.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Forgets the disk without running the script, so an active swap stays on.
void sysinfo_reset(void) {
  g_swapDisk = kNoDisk;
  sysinfo_reset_idle();
}

// The outputs are written only when 0 is returned, and each may be null. No matching swap is also
// a success, with all three values 0.
int swapmem_Check(int *runningOut, int *sizeOut, int *usedOut) {
  int running = 0, size = 0, used = 0, ret = 0;
  FILE *f = std::fopen(qx::RootPath("/proc/swaps").c_str(), "r");
  if (f == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d fopen wrong", __func__, __LINE__);
    return -1;
  }
  char line[512];
  // The first read passes over the heading of /proc/swaps and the second gets the first entry.
  // Later entries are not looked at.
  if (std::fgets(line, sizeof line, f) != nullptr && std::fgets(line, sizeof line, f) != nullptr &&
      std::strstr(line, QX_SWAP_FILE_MARK) != nullptr) {
    char file[256], type[64];
    // The widths 255 and 63 leave one byte for the terminator in each buffer. Size and use are in
    // kB.
    int n = std::sscanf(line, "%255s\t%63s\t%d\t%d", file, type, &size, &used);
    if (n != 4) {
      QORVEX_LOG(QX_LOG_ERROR, "%s %d sscanf(%s) return error: %d", __func__, __LINE__, line, n);
      size = used = 0;
      ret = -2;
    } else {
      running = 1;
    }
  }
  std::fclose(f);
  if (ret == 0) {
    if (runningOut) *runningOut = running;
    if (sizeOut) *sizeOut = size;
    if (usedOut) *usedOut = used;
  }
  QORVEX_LOG(QX_LOG_INFO, "%s %d iRet=%d iStat=%d iSize=%d iUsed=%d", __func__, __LINE__, ret, running, size,
             used);
  return ret;
}

// A negative disk asks for the first one whose state is above 2. Returns -2 when a swap is already
// recorded, -3 without a usable disk or mount path, and -4 when the script fails.
int swapmem_Start(int disk) {
  if (g_swapDisk != kNoDisk) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d swap is running", __func__, __LINE__);
    return -2;
  }
  if (disk < 0 && disk_GetDiskNum(kDiskKind) > 0) {
    for (int d = 0; d < QX_SWAP_DISKS; ++d) {
      if (disk_GetState(d) > 2) {
        disk = d;
        break;
      }
    }
  }
  // Also catches a negative disk for which the search above found nothing.
  if (disk < 0 || disk >= QX_SWAP_DISKS) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d no valid disk", __func__, __LINE__);
    return -3;
  }
  char path[QXHOST_MNTPATH_SIZE] = "";
  int ret = disk_GetSataMntPath(disk, kDiskKind, path);
  QORVEX_LOG(QX_LOG_INFO, "%s %d _iDiskNo=%d iRet = %d", __func__, __LINE__, disk, ret);
  // Ends the string inside the buffer before it is read, whatever the call stored there.
  path[sizeof path - 1] = '\0';
  if (ret != QXHOST_MNTPATH_OK || path[0] == '\0') {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d get mntpath error", __func__, __LINE__);
    return -3;
  }
  const std::string command = Script() + " start " + Quoted(path) + " " + std::to_string(cfg_gSwapMaxsize());
  if (!RunOk(command)) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d %s run failed", __func__, __LINE__, command.c_str());
    return -4;
  }
  g_swapDisk = disk;
  return 0;
}

int swapmem_Stop(int disk) {
  // A negative disk would match "no swap" (-1) and stop a swap never started.
  if (disk < 0 || disk >= QX_SWAP_DISKS) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d param wrong", __func__, __LINE__);
    return -1;
  }
  if (g_swapDisk != disk) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d swap is not running on this", __func__, __LINE__);
    return -2;
  }
  int running = 0, size = 0, used = 0;
  bool paused = false;
  // The use is in kB, so the configured level counts in MB: a level of 64 is reached at 65536 kB.
  // If the check fails, the script runs without the pause.
  if (swapmem_Check(&running, &size, &used) == 0 && used >= cfg_gSwapHighLv() * 1024) {
    qx_cmd_UpgradeSetChnStat(kUpgradesPaused);
    paused = true;
    QxSystem("killall " QX_CLOUD_AGENT);
    // Gives the agent two seconds to end and release its memory before the script runs.
    sysinfo_sleep(kAgentWaitMs);
  }
  int ret = 0;
  const std::string command = Script() + " stop";
  if (RunOk(command)) {
    // Cleared only on success, so after a failed stop the same disk can be passed again.
    g_swapDisk = kNoDisk;
  } else {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d %s run failed", __func__, __LINE__, command.c_str());
    ret = -3;
  }
  // Runs after a failed stop too; otherwise upgrades would stay paused.
  if (paused) qx_cmd_UpgradeSetChnStat(kUpgradesRun);
  QORVEX_LOG(QX_LOG_INFO, "%s %d _iDiskNo=%d iRet = %d", __func__, __LINE__, disk, ret);
  return ret;
}
