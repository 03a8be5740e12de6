// Run-time message registry: module files, levelled log, "cfg", and the
// run-time printer, in a memory file system mounted as the message directory.
#define QX_SRC "src/rtmsg"
#include "rtmsg.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "qx_assert.h"
#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qx_path.h"
#include "qx_shell.h"
#include "qx_string.h"
#include "qx_system.h"
#include "qx_thread.h"
#include "qxhost_dlist.h"
#include "qxhost_monitor.h"
#include "rt_print.h"
#include "rtmsg_internal.h"
#include "thread_info.h"

// Null until the printer thread creates the list, and rtmsg_RunTimePrinterRegister returns -1
// until then. RtMsg_UnInit leaves it in place, so printers registered once are still found after a
// restart.
void *g_pRtmsgPrintInfoList = nullptr;

namespace {

constexpr const char *kBaseDir = "/mnt/rtmsg";
constexpr const char *kDefaultCfg = "2 5 500";
constexpr int kDefaultInterval = 2, kDefaultLevel = 5, kDefaultLines = 200;
constexpr const char *kRequestFile = "rtmsg_RunTimeProc";
constexpr const char *kPrinterFile = "rtmsg_RunTimePrinter";
constexpr const char *kDebugFlag = "/tmp/dvrflag";
constexpr const char *kDebugStop = "/tmp/dvrstop";
constexpr size_t kFormatMax = 509;

// Exactly one of dump and lines is set, which inner_CreateNewModuInfo enforces. Copies share the
// FILE pointer and no destructor closes it; close_all does.
struct Module {
  std::string name;
  std::string path;
  FILE *file = nullptr;
  RtMsgDumpFunc dump = nullptr;
  RtMsgLineFunc lines = nullptr;
};

struct Registry {
  std::mutex regLock;  // modules, their rewrite, the dump buffers
  std::mutex logLock;  // the levelled log
  std::atomic<bool> initialised{false};
  std::string given;  // the directory as given, under the root prefix
  std::string dir;    // the same with a trailing '/'
  FILE *logFile = nullptr;
  FILE *cfgFile = nullptr;
  std::vector<Module> modules;
  std::atomic<int> interval{kDefaultInterval};
  std::atomic<int> levelLimit{kDefaultLevel};
  std::atomic<int> lineLimit{kDefaultLines};
  std::atomic<time_t> lastRewrite{0};
  bool holdCfg = false;  // under regLock: a pass reads "cfg" whole or not at all
  // Guarded by logLock. It is reset by RtMsg_Init alone, so once it reaches lineLimit the log
  // refuses lines until "cfg" raises the limit or the registry restarts.
  int linesWritten = 0;
  char *taskBuffer = nullptr;
  char *flushBuffer = nullptr;
  // Line buffer of the message task's line functions.
  char *lineBuffer = nullptr;
  int lineUsed = 0;
  std::atomic<bool> lineActive{false};
  std::atomic<pthread_t> lineOwner{};
  // Threads.
  std::mutex threadLock;
  std::condition_variable wake;
  bool stop = false;
  // A counter and not a flag: each sleeping thread compares it with the value it saw on entry, so
  // one kick wakes both threads and neither has to reset it.
  unsigned kicks = 0;
  bool taskStarted = false, printerStarted = false;
  pthread_t task{}, printer{};
};

Registry &reg() {
  static Registry *r = new Registry;  // threads use it until exit
  return *r;
}

// A message without arguments goes through "%s", so a percent sign in it is not taken for a
// conversion.
template <typename... A> void log_rtmsg(int level, const char *format, A... args) {
  if (!qx_GetLogmanEnable()) return;
  if constexpr (sizeof...(A) == 0)
    qx_printftomem(nullptr, "rtmsg", level, "%s", format);
  else
    qx_printftomem(nullptr, "rtmsg", level, format, args...);
}

// Sleeps up to `seconds`; false once the registry is stopping.
bool nap(double seconds) {
  Registry &r = reg();
  std::unique_lock<std::mutex> l(r.threadLock);
  unsigned kicks = r.kicks;
  // The predicate filters out spurious wake-ups. A kick ends the sleep early but still returns
  // true; with stop already set the call returns false at once.
  r.wake.wait_for(l, std::chrono::duration<double>(seconds),
                  [&] { return r.stop || r.kicks != kicks; });
  return !r.stop;
}

bool stopping() {
  Registry &r = reg();
  std::lock_guard<std::mutex> l(r.threadLock);
  return r.stop;
}

// Files of the directory are opened without following a planted link.
FILE *open_in_dir(const std::string &path, bool readToo) {
  int fd = ::open(path.c_str(), (readToo ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW |
                                    O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, readToo ? "w+" : "w");
  // When fdopen fails the descriptor still belongs to this function; on success fclose closes it
  // with the stream.
  if (f == nullptr) ::close(fd);
  return f;
}

void make_dirs(const std::string &path) {
  // Starts at 1 to skip the leading slash: "/mnt/rtmsg" makes "/mnt", then "/mnt/rtmsg". Errors
  // are ignored because a directory may already exist; opening the files shows whether the path is
  // usable.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}


bool valid_file_name(const char *name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

void close_file(FILE *&f) {
  if (f != nullptr) std::fclose(f);
  f = nullptr;
}

void write_default_cfg(Registry &r) {
  if (r.cfgFile == nullptr) return;
  std::fflush(r.cfgFile);
  if (ftruncate(fileno(r.cfgFile), 0) != 0) { /* rewritten below anyway */
  }
  std::rewind(r.cfgFile);
  std::fputs(kDefaultCfg, r.cfgFile);
  std::fflush(r.cfgFile);
}

void rewrite(Module &m, const char *text) {
  if (m.file == nullptr) return;
  // Flushing first keeps old buffered text from landing after the cut. The rewind is needed
  // because ftruncate leaves the file position alone, and writing at the old offset would fill the
  // gap before it with zero bytes.
  std::fflush(m.file);
  if (ftruncate(fileno(m.file), 0) != 0) return;
  std::rewind(m.file);
  std::fputs(text, m.file);
  std::fflush(m.file);
}

// The caller holds regLock. The buffer is allocated at first use and then kept, also across a
// restart; after a failed allocation the next call tries again.
char *dump_buffer(char *&slot) {
  if (slot == nullptr)
    slot = static_cast<char *>(dvrMalloc(RTMSG_BUFFER_SIZE, QX_SRC, __LINE__));
  return slot;
}

// Rewrites the modules under the registry mutex; line functions only from
// the message task.
void rewrite_modules(Registry &r, bool fromTask) {
  // Held while the modules' own functions run, so those must not call RtMsg_Reg,
  // RtMsg_FlushProcMsg or anything else that takes regLock: the mutex is not recursive.
  std::lock_guard<std::mutex> g(r.regLock);
  char *buffer = dump_buffer(fromTask ? r.taskBuffer : r.flushBuffer);
  for (Module &m : r.modules) {
    if (m.dump != nullptr) {
      if (buffer == nullptr) continue;
      // A dump function that writes nothing thus yields an empty file and not the text of the
      // module before it.
      std::memset(buffer, 0, RTMSG_BUFFER_SIZE);
      m.dump(buffer, RTMSG_BUFFER_SIZE);
      buffer[RTMSG_BUFFER_SIZE - 1] = '\0';
      rewrite(m, buffer);
    } else if (m.lines != nullptr && fromTask) {
      char *lines = dump_buffer(r.lineBuffer);
      if (lines == nullptr) continue;
      lines[0] = '\0';
      r.lineUsed = 0;
      // The owner is stored before lineActive is set, so a thread that sees the flag in
      // RtMsg_PutLine compares itself with the current owner.
      r.lineOwner.store(pthread_self());
      r.lineActive.store(true);
      m.lines();
      r.lineActive.store(false);
      lines[RTMSG_BUFFER_SIZE - 1] = '\0';
      rewrite(m, lines);
    }
  }
}

// The caller holds regLock. The file is opened before the entry is added, so a failed open leaves
// the list unchanged.
int add_module_locked(Registry &r, const char *name, RtMsgDumpFunc dump, RtMsgLineFunc lines) {
  if (r.modules.size() >= RTMSG_MODULES_MAX) return -1;
  Module m;
  m.name = name;
  m.path = r.dir + name;
  m.file = open_in_dir(m.path, false);
  if (m.file == nullptr) return -1;
  m.dump = dump;
  m.lines = lines;
  r.modules.push_back(m);
  return 0;
}

int register_module(const char *name, RtMsgDumpFunc dump, RtMsgLineFunc lines) {
  Registry &r = reg();
  if (name == nullptr || (dump == nullptr && lines == nullptr) || !r.initialised.load()) return -1;
  // A name of 20 characters passes and one of 21 is refused. The name becomes a file in the
  // message directory, hence the second test.
  if (std::strlen(name) > RTMSG_NAME_MAX || !valid_file_name(name)) return -1;
  std::lock_guard<std::mutex> g(r.regLock);
  return add_module_locked(r, name, dump, lines);
}

// Must not run on the task or printer thread, which it joins, nor with regLock held, since the
// task may need that lock to finish its pass.
void stop_threads(Registry &r) {
  {
    // Setting stop under the lock keeps nap from missing it between testing the predicate and
    // going to sleep. The lock is dropped before the joins because both threads take it in nap.
    std::lock_guard<std::mutex> l(r.threadLock);
    r.stop = true;
  }
  r.wake.notify_all();
  if (r.taskStarted) pthread_join(r.task, nullptr);
  if (r.printerStarted) pthread_join(r.printer, nullptr);
  std::lock_guard<std::mutex> l(r.threadLock);
  r.taskStarted = r.printerStarted = false;
  // Cleared only after both joins, so the threads of a later RtMsg_Init do not end at once.
  r.stop = false;
}

void close_all(Registry &r) {
  {
    std::lock_guard<std::mutex> g(r.regLock);
    for (Module &m : r.modules) close_file(m.file);
    r.modules.clear();
    if (fpThreadFile != nullptr) {
      FILE *f = fpThreadFile;
      // Cleared before the stream is closed, so whoever reads the pointer from here on gets null
      // and not a closed stream.
      fpThreadFile = nullptr;
      std::fclose(f);
    }
    close_file(r.cfgFile);
  }
  std::lock_guard<std::mutex> g(r.logLock);
  close_file(r.logFile);
}

// The line end a format gets: "\r" after a lone "\n", "\n" after a lone
// "\r", "\r\n" when it has neither.
const char *line_end_for(const char *format, size_t length) {
  char last = length > 0 ? format[length - 1] : '\0';
  char before = length > 1 ? format[length - 2] : '\0';
  if (last == '\n') return before == '\r' ? "" : "\r";
  if (last == '\r') return before == '\n' ? "" : "\n";
  return "\r\n";
}

// A debug stop is honoured only for a flag file of this process's user, so
// no one else can freeze the host's threads through /tmp.
bool debug_stop_armed() {
  std::string flag = qx::RootPath(kDebugFlag);
  struct stat st;
  return ::lstat(flag.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Holds the calling thread when the flag file is armed and the first 1023 bytes of the message
// contain the marker text. Removing the stop file lets the thread go on.
void debug_stop(const std::string &message) {
  if (!debug_stop_armed()) return;
  std::string text = message.substr(0, 1023);
  if (text.find("\xe5\xbc\x80\xe5\xa7\x8b") == std::string::npos) return;  // "开始"
  std::printf("\nstopped at %s\n", text.c_str());
  std::fflush(stdout);
  std::string flag = qx::RootPath(kDebugFlag), stop = qx::RootPath(kDebugStop);
  // link does not replace an existing name, so while one thread is held a second one fails here
  // and carries on.
  if (::link(flag.c_str(), stop.c_str()) != 0) return;  // only our own link holds us
  struct stat st;
  while (::stat(stop.c_str(), &st) == 0) usleep(1000);
}

}  // namespace

// ------------------------------------------------------------------ helpers

void rtmsg_kick() {
  // Cuts short the current sleep of both threads: the task makes its next pass and the printer
  // looks for a request without waiting out its nap.
  Registry &r = reg();
  {
    std::lock_guard<std::mutex> l(r.threadLock);
    ++r.kicks;
  }
  r.wake.notify_all();
}

// Taken under the lock the task reads "cfg" under: a read already under
// way ends before the hold begins.
void rtmsg_hold_cfg(bool hold) {
  Registry &r = reg();
  std::lock_guard<std::mutex> g(r.regLock);
  r.holdCfg = hold;
}

std::string rtmsg_directory() {
  Registry &r = reg();
  return r.initialised.load() ? r.dir : std::string();
}

std::vector<std::string> rtmsg_module_names() {
  Registry &r = reg();
  std::lock_guard<std::mutex> g(r.regLock);
  std::vector<std::string> names;
  // Names are copied under the lock, so the caller can use the list while modules come and go.
  for (const Module &m : r.modules) names.push_back(m.name);
  return names;
}

std::string rtmsg_mount_command(const std::string &directory, int sizeMiB) {
  // mode=0755: only the host may create files in the directory (the printer
  // acts on request files found there).
  std::string cmd = "mount -t tmpfs -o size=" + std::to_string(sizeMiB) + "M,mode=0755 tmpfs " +
                    qx::ShellQuote(directory);
  // The finished command is measured because quoting can lengthen the directory. An empty result
  // makes RtMsg_Init give up before it has changed anything.
  return cmd.size() < QXSYSTEM_CMD_MAX ? cmd : std::string();
}

std::string rtmsg_umount_command(const std::string &directory) {
  std::string cmd = "umount " + qx::ShellQuote(directory) + " 2>/dev/null";
  return cmd.size() < QXSYSTEM_CMD_MAX ? cmd : std::string();
}

FILE *inner_openMsgFile(const char *name) {
  Registry &r = reg();
  if (name == nullptr || r.dir.empty()) return nullptr;
  return open_in_dir(r.dir + name, false);
}

int inner_SplitStringToArray(const char *text, char *fields, int maxFields, int fieldSize) {
  if (text == nullptr || fields == nullptr || maxFields <= 0 || fieldSize <= 0) return 0;
  int count = 0;
  const char *p = text;
  const char *blanks = " \t\r\n";
  while (count < maxFields) {
    p += std::strspn(p, blanks);
    if (*p == '\0') break;
    size_t n = std::strcspn(p, blanks);
    // With a fieldSize of 4 the word "12345" is stored as "123". The scan still moves on by the
    // full word, so "45" does not turn up as the next field.
    size_t keep = n < static_cast<size_t>(fieldSize - 1) ? n : static_cast<size_t>(fieldSize - 1);
    char *out = fields + static_cast<size_t>(count) * static_cast<size_t>(fieldSize);
    std::memcpy(out, p, keep);
    out[keep] = '\0';
    ++count;
    p += n;
  }
  return count;
}

namespace {

bool parse_cfg(Registry &r) {
  char line[128] = "";
  std::fflush(r.cfgFile);
  std::rewind(r.cfgFile);
  if (std::fgets(line, sizeof line, r.cfgFile) == nullptr) line[0] = '\0';
  char fields[3][128];
  if (inner_SplitStringToArray(line, &fields[0][0], 3, 128) != 3) return false;
  int interval = qx_atoi(fields[0]), level = qx_atoi(fields[1]), lines = qx_atoi(fields[2]);
  // An interval of 0 is valid and turns the periodic rewrite off. The values are stored only after
  // all three pass, so a bad line changes none of them.
  if (interval < 0 || interval > 1000 || level < 0 || level > 5 || lines < 0 || lines > 10000)
    return false;
  r.interval.store(interval);
  r.levelLimit.store(level);
  r.lineLimit.store(lines);
  return true;
}

int analyse_cfg_locked(Registry &r) {
  if (r.cfgFile == nullptr) return -1;
  // A writer replaces the line by emptying the file first: read once more
  // before taking a half-written line for a bad one.
  if (parse_cfg(r)) return 0;
  // The wait happens with regLock held, so registrations and flushes are delayed by these 20 ms
  // too.
  usleep(20000);
  if (parse_cfg(r)) return 0;
  log_rtmsg(QX_LOG_ERROR, "cfg file error!\n");
  r.interval.store(kDefaultInterval);
  r.levelLimit.store(kDefaultLevel);
  r.lineLimit.store(kDefaultLines);
  log_rtmsg(QX_LOG_INFO, "defaultpath: %s\n", (r.dir + "cfg").c_str());
  // The bad text is replaced, so the next pass parses a good line and does not report the same
  // error each second.
  write_default_cfg(r);
  return -1;
}

}  // namespace

int inner_AnalyCfgFile(void) {
  Registry &r = reg();
  std::lock_guard<std::mutex> g(r.regLock);
  return analyse_cfg_locked(r);
}

int inner_CreateNewModuInfo(const char *name, RtMsgDumpFunc dump, RtMsgLineFunc lines) {
  if ((dump == nullptr) == (lines == nullptr)) return -1;  // exactly one
  return register_module(name, dump, lines);
}

// ---------------------------------------------------------------- interface

int RtMsg_Reg(const char *name, RtMsgDumpFunc dump) {
  if (dump == nullptr) return -1;
  return inner_CreateNewModuInfo(name, dump, nullptr);
}

int RtMsg_RegV2(const char *name, RtMsgLineFunc lines) {
  if (lines == nullptr) return -1;
  return inner_CreateNewModuInfo(name, nullptr, lines);
}

int RtMsg_PutLine(const char *format, ...) {
  Registry &r = reg();
  // Lines are accepted only from the thread that is running a line function. lineBuffer and
  // lineUsed are plain fields, so they are read after the thread check; that thread holds regLock.
  if (format == nullptr || !r.lineActive.load() ||
      !pthread_equal(r.lineOwner.load(), pthread_self()) || r.lineBuffer == nullptr)
    return -1;
  // One byte is kept for the terminator. With 65000 bytes used, room is 535: a text of 535 fits,
  // and one of 536 is cut and returns -1.
  int room = RTMSG_BUFFER_SIZE - 1 - r.lineUsed;
  if (room <= 0) return -1;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(r.lineBuffer + r.lineUsed, static_cast<size_t>(room) + 1, format, ap);
  va_end(ap);
  if (n < 0) return -1;
  if (n > room) {
    r.lineUsed = RTMSG_BUFFER_SIZE - 1;  // full: the text is cut
    return -1;
  }
  r.lineUsed += n;
  return 0;
}

int RtMsg_FlushProcMsg(void) {
  Registry &r = reg();
  {
    std::lock_guard<std::mutex> g(r.regLock);
    // Allocated ahead so that a lack of memory can be reported; rewrite_modules itself would only
    // skip the modules. The lock is released first because rewrite_modules takes it again.
    if (dump_buffer(r.flushBuffer) == nullptr) return -1;
  }
  rewrite_modules(r, false);
  // The task counts its interval from this time, so its next rewrite comes a full interval after
  // the flush.
  r.lastRewrite.store(time(nullptr));
  return 0;
}

int RtMsg_WriteLog(unsigned int level, const char *format, ...) {
  Registry &r = reg();
  if (level > 5 || !r.initialised.load() || format == nullptr) return -1;
  // The message is formatted whole and cut afterwards: cutting the format
  // could split a conversion from its argument.
  va_list ap, copy;
  va_start(ap, format);
  // The measuring pass uses up its argument list, so the second pass needs one of its own.
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&message[0], message.size() + 1, format, ap);
  va_end(ap);
  size_t formatLength = std::strlen(format);
  // The message is cut only when the format itself is over 509 characters; a short "%s" with a
  // long argument is written whole. The capped length also decides which two characters
  // line_end_for looks at.
  if (formatLength > kFormatMax) {
    formatLength = kFormatMax;
    if (message.size() > kFormatMax) message.resize(kFormatMax);
  }
  const char *ending = line_end_for(format, formatLength);
  bool written = false;
  {
    std::lock_guard<std::mutex> g(r.logLock);
    // With a level limit of 3, levels 0 to 3 are written. A line refused by either limit is not
    // counted, and the caller gets -1.
    if (r.logFile != nullptr && r.linesWritten < r.lineLimit.load() &&
        static_cast<int>(level) <= r.levelLimit.load()) {
      ++r.linesWritten;
      time_t t = time(nullptr);
      struct tm tmv;
      localtime_r(&t, &tmv);
      std::fprintf(r.logFile, "[%04d/%02d/%02d %02d:%02d:%02d]", tmv.tm_year + 1900,
                   tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
      std::fputs(message.c_str(), r.logFile);
      std::fputs(ending, r.logFile);
      std::fflush(r.logFile);
      written = true;
    }
  }
  if (!written) {
    log_rtmsg(QX_LOG_ERROR, "RtMsg_WriteLog fail\n");
    return -1;
  }
  // Called after logLock is released, so a thread held here does not block the others from
  // logging.
  debug_stop(message);
  return 0;
}

void codecoverage_debug(void) {}

void *RtMsg_WriteProcMsgTask(void *) {
  ThrInfo_DoRecord("RtMsg_WriteProcMsgTask", __LINE__, nullptr);
  Registry &r = reg();
  for (unsigned pass = 0; !stopping(); ++pass) {
    time_t now = time(nullptr);
    {
      std::lock_guard<std::mutex> g(r.regLock);
      // Read on each pass, so an edit of "cfg" takes effect within about a second without a
      // restart.
      if (!r.holdCfg) analyse_cfg_locked(r);
    }
    // If the clock is set back from 1000 to 400, the difference would stay negative for 600
    // seconds and no file would be rewritten. Moving the mark to 400 limits the wait to one
    // interval.
    if (now < r.lastRewrite.load()) r.lastRewrite.store(now);
    int interval = r.interval.load();
    if (interval != 0 && now - r.lastRewrite.load() >= interval) {
      r.lastRewrite.store(now);
      rewrite_modules(r, true);
    }
    // True on passes 0, 5, 10 and so on, about every five seconds unless kicks shorten the naps.
    if (pass % 5 == 0) rt_JudgePrintEn();
    threadmonitor_debug(debug_memrecord_enable());
    codecoverage_debug();
    InitSignalFlag();
    if (!nap(1.0)) break;
  }
  ThrInfo_Clear();
  return nullptr;
}

int rtmsg_RunTimePrinterRegister(const char *keyword, RtMsgPrintFunc print) {
  auto *list = static_cast<adt_dlist *>(__atomic_load_n(&g_pRtmsgPrintInfoList, __ATOMIC_ACQUIRE));
  if (keyword == nullptr || print == nullptr || list == nullptr) return -1;
  RtmsgPrintInfo entry;
  std::memset(&entry, 0, sizeof entry);
  // A keyword over 19 characters is cut here, and read_request_line cuts its lines to the same
  // length, so a long keyword still matches.
  std::snprintf(entry.m_strKeyWord, sizeof entry.m_strKeyWord, "%s", keyword);
  entry.m_pPrintFunc = print;
  // serve_request holds this lock while a print function runs, so another thread's registration
  // waits until that print is done.
  adt_dlist_lock(list);
  adt_dlist_node *node = adt_dlist_add(list, nullptr, &entry);
  adt_dlist_unlock(list);
  if (node == nullptr) {
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--adt_dlist_add error!_pKeyWord = %s \n",
              __func__, __LINE__, keyword);
    return -1;
  }
  return 0;
}

namespace {

// One line of a request, cut to the field size; false at the end of the file.
bool read_request_line(FILE *f, char *out) {
  char *line = nullptr;
  size_t cap = 0;
  // getline takes in the whole line, so the part beyond the field size is dropped and not read as
  // the next line. The buffer has to be freed even when the call fails.
  ssize_t n = getline(&line, &cap, f);
  if (n < 0) {
    std::free(line);
    return false;
  }
  size_t len = static_cast<size_t>(n);
  if (len > 0 && line[len - 1] == '\n') --len;
  if (len > RTMSG_KEYWORD_MAX) len = RTMSG_KEYWORD_MAX;
  std::memcpy(out, line, len);
  out[len] = '\0';
  std::free(line);
  return true;
}

void serve_request(Registry &r, const std::string &requestPath) {
  int fd = ::open(requestPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  FILE *req = fd >= 0 ? fdopen(fd, "r+") : nullptr;
  if (req == nullptr) {
    if (fd >= 0) ::close(fd);
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--creat rtmsg_RunTimeProc file fail\n", __func__,
              __LINE__);
    return;
  }
  char lines[4][RTMSG_KEYWORD_MAX + 1] = {};
  int count = 0;
  long position = 0;
  while (count < 4 && read_request_line(req, lines[count])) {
    ++count;
    if (count == 3) position = std::ftell(req);
  }
  char *done = lines[3];
  done[std::strcspn(done, "\r")] = '\0';
  // Three bare line ends give a position of 3, so an empty request is dropped here, as is one
  // already marked.
  if (count < 3 || std::strcmp(done, "#") == 0 || position < 4) {
    std::fclose(req);
    return;
  }
  const char *name = lines[2][0] != '\0' ? lines[2] : kPrinterFile;
  if (!valid_file_name(name)) {
    // The output must stay inside the message directory.
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--bad output name %s\n", __func__, __LINE__, name);
    std::fclose(req);
    return;
  }
  FILE *out = open_in_dir(r.dir + name, false);
  if (out == nullptr) {
    std::fclose(req);
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--creat rtmsg_RunTimePrinter file fail\n",
              __func__, __LINE__);
    return;
  }
  auto *list = static_cast<adt_dlist *>(__atomic_load_n(&g_pRtmsgPrintInfoList, __ATOMIC_ACQUIRE));
  size_t keyLength = std::strlen(lines[0]);
  bool found = false;
  adt_dlist_lock(list);
  for (adt_dlist_node *n = adt_dlist_head(list); n != nullptr; n = adt_dlist_next(n)) {
    auto *entry = static_cast<RtmsgPrintInfo *>(adt_dlist_getdata(n));
    // Only the length of the requested word is compared: "mem" also selects an entry "memory", and
    // the first match in list order is used.
    if (std::strncmp(entry->m_strKeyWord, lines[0], keyLength) != 0) continue;
    found = true;
    if (entry->m_pPrintFunc != nullptr) {
      entry->m_pPrintFunc(out, lines[1]);
      std::fseek(req, position, SEEK_SET);
      std::fputs("#\n", req);
    }
    break;
  }
  // No mark is written for an unknown keyword, so the request is tried again on the next round and
  // a printer registered meanwhile can serve it.
  if (!found)
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--can not find the node\n", __func__, __LINE__);
  // The output is closed before the request file, whose mark is normally still buffered, so a
  // client that sees "#" finds the output complete.
  std::fclose(out);
  std::fclose(req);
  adt_dlist_unlock(list);
}

}  // namespace

void *pthread_rtmsgRunTimePrinter(void *) {
  ThrInfo_DoRecord("pthread_rtmsgRunTimePrinter", __LINE__, nullptr);
  Registry &r = reg();
  // The list is published to the threads that register printers.
  if (__atomic_load_n(&g_pRtmsgPrintInfoList, __ATOMIC_ACQUIRE) == nullptr)
    __atomic_store_n(&g_pRtmsgPrintInfoList, adt_dlist_create(static_cast<int>(sizeof(RtmsgPrintInfo))),
                     __ATOMIC_RELEASE);
  if (__atomic_load_n(&g_pRtmsgPrintInfoList, __ATOMIC_ACQUIRE) == nullptr) {
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--RtmsgPrint list create failed.\n", __func__,
              __LINE__);
    log_rtmsg(QX_LOG_ERROR, "[%s]%d rtmsg_printf--pthread_rtmsgRunTimePrinter thread exit.\n",
              __func__, __LINE__);
    ThrInfo_Clear();
    return nullptr;
  }
  std::string requestPath = r.dir + kRequestFile;
  for (;;) {
    if (::access(requestPath.c_str(), F_OK) != 0) {
      log_rtmsg(QX_LOG_INFO, "[%s]%d rtmsg_printf--access rtmsg_RunTimeProc file fail\n", __func__,
                __LINE__);
      // Without a request file the thread looks again after ten seconds, or sooner when rtmsg_kick
      // wakes it.
      if (!nap(10.0)) break;
      continue;
    }
    serve_request(r, requestPath);
    if (!nap(1.0)) break;
  }
  ThrInfo_Clear();
  return nullptr;
}

int rtmsg_InitRunTimePrinter(void) {
  Registry &r = reg();
  if (!r.initialised.load()) return -1;
  // Held over the creation, so two callers cannot both start a printer; a later call finds it
  // running and returns 0.
  std::lock_guard<std::mutex> l(r.threadLock);
  if (r.printerStarted) return 0;
  int rc = __pthread_create(&r.printer, nullptr, pthread_rtmsgRunTimePrinter, nullptr);
  if (rc == 0) r.printerStarted = true;
  return rc;
}

int RtMsg_Init(const char *directory, int sizeMiB) {
  Registry &r = reg();
  if (directory == nullptr || std::strlen(directory) > RTMSG_DIR_MAX || directory[0] == '\0' ||
      sizeMiB < 0)
    return -1;
  if (r.initialised.load()) {
    log_rtmsg(QX_LOG_ERROR, "Error. -[%s:%d]-already initialised", __func__, __LINE__);
    return -1;
  }
  std::string given = qx::RootPath(directory);
  std::string umountCmd = rtmsg_umount_command(given);
  std::string mountCmd = rtmsg_mount_command(given, sizeMiB);
  if (umountCmd.empty() || mountCmd.empty()) {
    log_rtmsg(QX_LOG_ERROR, "Error. -[%s:%d]-directory too long: %s", __func__, __LINE__,
              directory);
    return -1;
  }
  r.given = given;
  r.dir = given.back() == '/' ? given : given + "/";
  // Removes a mount left by an earlier run; otherwise the new one would be stacked on top of it.
  QxSystem(umountCmd.c_str());
  make_dirs(qx::RootPath(kBaseDir));
  make_dirs(given);
  QxSystem(mountCmd.c_str());

  r.lastRewrite.store(time(nullptr));
  {
    std::lock_guard<std::mutex> g(r.regLock);
    r.modules.clear();
  }
  {
    std::lock_guard<std::mutex> g(r.logLock);
    r.linesWritten = 0;
    r.logFile = open_in_dir(r.dir + "log", false);
  }
  bool ok = r.logFile != nullptr;
  if (ok) {
    std::lock_guard<std::mutex> g(r.regLock);
    r.cfgFile = open_in_dir(r.dir + "cfg", true);
    if (r.cfgFile == nullptr) log_rtmsg(QX_LOG_ERROR, "cfgf error\n");
    FILE *threads = r.cfgFile != nullptr ? open_in_dir(r.dir + "threads", false) : nullptr;
    if (r.cfgFile != nullptr && threads == nullptr) log_rtmsg(QX_LOG_ERROR, "threads error\n");
    fpThreadFile = threads;
    ok = threads != nullptr;
  }
  if (ok) {
    r.interval.store(kDefaultInterval);
    r.levelLimit.store(kDefaultLevel);
    r.lineLimit.store(kDefaultLines);
    // Must come before the "rt_printf" registration and rtmsg_InitRunTimePrinter, which both
    // refuse to work while this is false.
    r.initialised.store(true);
    {
      std::lock_guard<std::mutex> g(r.regLock);
      write_default_cfg(r);
    }
    std::lock_guard<std::mutex> l(r.threadLock);
    r.stop = false;
    r.taskStarted = __pthread_create(&r.task, nullptr, RtMsg_WriteProcMsgTask, nullptr) == 0;
    ok = r.taskStarted;
  }
  if (ok) {
    // The global channel survives a restart of the registry; only its file
    // is registered again.
    int global = __atomic_load_n(&g_iRtGlobalfd, __ATOMIC_ACQUIRE);
    if (global >= 1 && global <= RT_CHANNELS) {
      static int (*const dumps[RT_CHANNELS])(char *, int) = {
          get_msg0, get_msg1, get_msg2, get_msg3, get_msg4, get_msg5, get_msg6, get_msg7};
      // Channels count from 1 and the table from 0, so channel 3 gets get_msg2.
      RtMsg_Reg("rt_printf", dumps[global - 1]);
    } else {
      global = RtMsgEx_Reg("rt_printf", 1);
      if (global > 0) __atomic_store_n(&g_iRtGlobalfd, global, __ATOMIC_RELEASE);
    }
  }
  // This cleanup fits a failure at any step above: stop_threads joins only threads that were
  // started, and close_all passes over streams that are null.
  if (!ok) {
    log_rtmsg(QX_LOG_ERROR, "rtmsg_init fail\n");
    r.initialised.store(false);
    stop_threads(r);
    close_all(r);
    QxSystem(umountCmd.c_str());
    return -1;
  }
  log_rtmsg(QX_LOG_INFO, "rtmsg_init over\n");
  rtmsg_InitRunTimePrinter();
  return 0;
}

void RtMsg_UnInit(void) {
  Registry &r = reg();
  // The exchange lets just one of several callers do the teardown; the others see false and
  // return.
  bool was = r.initialised.exchange(false);
  log_rtmsg(QX_LOG_INFO, "RtMsg_UnInit: %d\n", was ? 1 : 0);
  if (!was) return;
  // The threads end before the streams they use are closed, and the unmount comes last because
  // open files would keep the file system busy.
  stop_threads(r);
  close_all(r);
  std::string umountCmd = rtmsg_umount_command(r.given);
  if (!umountCmd.empty()) QxSystem(umountCmd.c_str());
}
