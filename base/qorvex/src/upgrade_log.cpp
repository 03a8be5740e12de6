// Upgrade log in the host's configuration directory.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "qx_log.h"
#include "qx_upgrade.h"
#include "qxhost_device.h"

namespace {

constexpr const char *kModule = "libqorvex";

// The log's path; false when it does not fit (a cut path would name
// another file).
bool log_path(char (&path)[UPGRADE_LOG_PATH_MAX]) {
  const char *dir = Cfg_gConfigPath();
  if (dir == nullptr) return false;
  // The format puts no separator in, so the directory must end in one: "/cfg/" gives
  // "/cfg/log/upgrade.log". snprintf returns the length the full path needs, so a result equal to
  // the buffer size already means a cut path.
  int n = std::snprintf(path, sizeof path, "%slog/upgrade.log", dir);
  return n > 0 && n < static_cast<int>(sizeof path);
}

}  // namespace

// Appends one time-stamped line and returns the non-negative result of fputs, or -1 when an
// argument is null or a step on the path or file fails.
int upgrade_WriteLog(const char *first, const char *second, const char *third) {
  if (first == nullptr || second == nullptr || third == nullptr) return -1;
  char path[UPGRADE_LOG_PATH_MAX];
  if (!log_path(path)) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, kModule, QX_LOG_ERROR, "%s %d path too long", __func__, __LINE__);
    return -1;
  }
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char line[UPGRADE_LOG_LINE_MAX + 1];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-3; the fields are not
  // zero-padded.
  std::snprintf(line, sizeof line, "[%d-%d-%d %d:%d:%d][%s][%s][%s]\n", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, first, second, third);
  FILE *f = std::fopen(path, "a+");
  if (f == nullptr) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, kModule, QX_LOG_ERROR, "%s %d fileopen error", __func__, __LINE__);
    return -1;
  }
  int r = std::fputs(line, f);
  // The flush has to come before the fsync below, which only sees bytes that have left the stdio
  // buffer.
  if (r < 0 || std::fflush(f) != 0) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, kModule, QX_LOG_ERROR, "%s %d fputs error", __func__, __LINE__);
    std::fclose(f);
    return -1;
  }
  // A line that did not reach the flash is not written.
  bool synced = fsync(fileno(f)) == 0;
  if (std::fclose(f) != 0) synced = false;
  if (!synced) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, kModule, QX_LOG_ERROR, "%s %d fsync error", __func__, __LINE__);
    return -1;
  }
  return r;
}

// Returns 0 whether or not there was a log to remove.
int upgrade_UnlinkLog(void) {
  char path[UPGRADE_LOG_PATH_MAX];
  if (log_path(path)) unlink(path);
  return 0;
}

int get_NvrAutoTestState(void) { return qx_cmd_gAutoTestState(); }

int getFishEyeEnable(void) { return 0; }
