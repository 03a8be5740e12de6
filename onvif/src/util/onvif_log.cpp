// The plug-in's own logger: marker files in the working directory switch it
// on, lines go to the run-time message directory's "onvif_client.log".
#define ONVIF_SRC "onvif_log"
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "util/onvif_helpers.h"
#include "qx_path.h"

namespace onvif {

namespace {

// Puts the plug-in's own log lines and those of the RTSP library into one shared file, with marker
// files in the working directory deciding whether they are written. DebugSwitchPoll looks for the
// markers, opens or closes the file and sets the flags. OnvifLog and RtspcLog first test the flags
// without the lock, so a switched-off call costs little, and then check the file under g_logMutex,
// because a poll may have closed it in between. The RTSP level has markers of its own, and
// RtspcLogLevel filters and translates by it.
constexpr const char *kMarkerAll = "ravlononvif_dbg";
constexpr const char *kMarkerTrace = "ravlononvif_dbg1";
constexpr const char *kLogFile = "/mnt/rtmsg/onvif_client.log";
// In bytes: 0x80000 is 524288. The size is tested before a line is written, so the file can pass
// this mark by that one line.
constexpr long kLogMax = 0x80000;

// Guards g_logFile and keeps the pieces of one line together. It is not recursive: code holding it
// must not call OnvifLog or RtspcLog.
std::mutex g_logMutex;
// Read without the lock on every log call, rewritten by the switch poll.
std::atomic<int> g_allLevels{0};
std::atomic<int> g_trace{0};
FILE *g_logFile = nullptr;
// The RTSP library's level: asked on its loop thread and the talk threads.
std::atomic<int> g_rtspLevel{0};

bool Exists(const char *path) { return access(path, F_OK) == 0; }

int Tid() { return static_cast<int>(syscall(SYS_gettid)); }

void LocalNow(struct tm *out) {
  time_t now = time(nullptr);
  // localtime_r need not read the zone again by itself, so it is refreshed first.
  SetTimeZone();
  localtime_r(&now, out);
}

// Line ends of the log are CR LF whatever the caller wrote.
std::string FixLineEnd(const char *format) {
  std::string f(format);
  size_t n = f.size();
  if (n >= 1 && f[n - 1] == '\n') {
    if (!(n >= 2 && f[n - 2] == '\r')) f += '\r';
  } else if (n >= 1 && f[n - 1] == '\r') {
    if (!(n >= 2 && f[n - 2] == '\n')) f += '\n';
  } else {
    f += "\r\n";
  }
  return f;
}

}  // namespace

void LogTruncateIfLarge(FILE *stream) {
  if (!stream) return;
  long size = -1;
  struct stat st;
  if (fstat(fileno(stream), &st) == 0) size = static_cast<long>(st.st_size);
  if (size < kLogMax) return;
  if (ftruncate(fileno(stream), 0) != 0) perror("ftruncate error!");
  rewind(stream);
  fflush(stream);
}

int OnvifLog(int level, const char *format, ...) {
  // With the trace marker alone, just the ONVIF_LOG_TRACE lines pass; g_allLevels lets through
  // whatever level comes. A filtered line answers 0, not an error.
  if (!((g_trace && level == ONVIF_LOG_TRACE) || g_allLevels)) return 0;
  std::lock_guard<std::mutex> lock(g_logMutex);
  if ((!g_trace && !g_allLevels) || !g_logFile || !format) return -1;
  LogTruncateIfLarge(g_logFile);
  std::string fmt = FixLineEnd(format);
  struct tm t;
  LocalNow(&t);
  const char *prefix;
  if (level == ONVIF_LOG_INFO)
    prefix = "\033[1;33m[%04d/%02d/%02d %02d:%02d:%02d %d]\033[0;39m";
  else if (level == ONVIF_LOG_ERROR)
    prefix = "\033[1;31m[%04d/%02d/%02d %02d:%02d:%02d %d]\033[0;31m";
  else
    prefix = "\033[1;39m[%04d/%02d/%02d %02d:%02d:%02d %d]\033[0;39m";
  fprintf(g_logFile, prefix, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
          t.tm_sec, Tid());
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // fmt differs from format at most by the added line end, so the arguments still match. The count
  // returned leaves out the time prefix.
  int n = vfprintf(g_logFile, fmt.c_str(), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  fflush(g_logFile);
  return n;
}

int RtspcLog(int level, const char *prefix, const char *suffix, const char *format, va_list args) {
  // The trace marker alone does not switch these lines on.
  if (!g_allLevels || !format) return -1;
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (!g_logFile) return -1;
  LogTruncateIfLarge(g_logFile);
  int colour;
  switch (level) {
    case 256: colour = 31; break;
    case 257: colour = 33; break;
    case 258: colour = 35; break;
    case 259: colour = 36; break;
    case 260: colour = 32; break;
    default: colour = 34; break;
  }
  struct tm t;
  LocalNow(&t);
  fprintf(g_logFile, "\033[1;%dm[%04d/%02d/%02d %02d:%02d:%02d %ld]\033[0;39m", colour,
          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
          static_cast<long>(Tid()));
  if (prefix) fputs(prefix, g_logFile);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vfprintf(g_logFile, format, args);
#pragma GCC diagnostic pop
  if (suffix) fputs(suffix, g_logFile);
  fflush(g_logFile);
  return 0;
}

int RtspcLogLevel(int level, int *out) {
  // With the level at 3, requests 1, 2 and 3 answer 256, 257 and 259, while 4 answers -1 and
  // leaves *out untouched.
  if (level > g_rtspLevel) return -1;
  int code;
  switch (level) {
    case 1: code = 256; break;
    case 2: code = 257; break;
    case 3: code = 259; break;
    case 4: code = 258; break;
    default: code = 260; break;
  }
  if (out) *out = code;
  return 0;
}

void RtspcLogLevelPoll(void) {
  static const char *const kMarkers[] = {"./rtspc_error", "./rtspc_warn",  "./rtspc_trace",
                                         "./rtspc_info",  "./rtspc_debug", "./rtspc_verbose"};
  int level = 0;
  // The first marker found wins: rtspc_error next to rtspc_debug gives level 1, not 5.
  for (int i = 0; i < 6; ++i) {
    if (Exists(kMarkers[i])) {
      level = i + 1;
      break;
    }
  }
  g_rtspLevel = level;
}

int RtspcGetLogLevel(void) { return g_rtspLevel; }

void DebugSwitchPoll(void) {
  SetTimeZoneMtoff();
  // Logged before the lock is taken, since OnvifLog locks g_logMutex itself and would deadlock
  // further down.
  ONVIF_LOG(ONVIF_LOG_INFO, "TimeZoneMtoff = %ld", GetTimeZoneMtoff());
  SetTimeZone();
  ONVIF_LOG(ONVIF_LOG_INFO, "timezone = %ld", GetTimeZone());
  std::lock_guard<std::mutex> lock(g_logMutex);
  RtspcLogLevelPoll();
  bool all = Exists(kMarkerAll);
  bool trace = Exists(kMarkerTrace);
  if (!all && !trace) {
    g_allLevels = 0;
    g_trace = 0;
    if (g_logFile) {
      fclose(g_logFile);
      g_logFile = nullptr;
    }
    return;
  }
  if (!g_logFile) {
    std::string path = qx::RootPath(kLogFile);
    // If the open fails the flags are still set: loggers then answer -1, and the next poll tries
    // again.
    g_logFile = fopen(path.c_str(), "a+");
  }
  g_allLevels = all ? 1 : 0;
  g_trace = trace ? 1 : 0;
}

}  // namespace onvif
