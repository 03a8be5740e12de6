// The log call and its writer thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "qx_assert.h"
#include "qx_log.h"
#include "qx_path.h"
#include "qx_thread.h"
#include "qx_string.h"
#include "qx_threadrecord.h"
#include "qxhost.h"

namespace {

// Turns log calls into fixed-size records, passes them through a ring buffer and has a background
// thread append them to a terminal file. The switch file turns logging on by existing and supplies
// the print value and filter texts. A caller checks two atomic switches, builds and filters its
// record, then queues it without writing to the output itself. The thread drains the ring and
// polls the switch file. All state sits in one shared Logger, with separate locks for tables,
// output and console.
constexpr const char *kSwitchFile = "/dvrfile/logman";
constexpr const char *kOutputFile = "/tmp/tty.logman";
constexpr const char *kConsole = "/dev/console";

struct Logger {
  std::atomic<int> enabled{0};   // switch word
  std::atomic<int> print{0};     // "dbgprint" value
  std::shared_mutex tablesLock;  // filter and invert tables
  char filters[LOGMAN_SLOTS][LOGMAN_SLOT_TEXT + 1] = {};
  char inverts[LOGMAN_SLOTS][LOGMAN_SLOT_TEXT + 1] = {};
  std::mutex lock;  // guards writers and the output stream
  int writers = 0;
  FILE *output = nullptr;
  // Created when the output first opens and kept from then on, so a thread that has loaded the
  // pointer can go on using it after logging stops.
  std::atomic<void *> ring{nullptr};
  std::mutex consoleLock;
  FILE *console = nullptr;
};

Logger &logger() {
  static Logger *l = new Logger;  // used by threads until the process ends
  return *l;
}

long kernel_tid() { return static_cast<long>(syscall(SYS_gettid)); }

// Leaves the stream open while a writer is counted, since the logging thread prints to it without
// holding the lock. A stream left open this way is reused by the next configuration read.
void close_output_if_idle(Logger &lg) {
  std::lock_guard<std::mutex> g(lg.lock);
  if (lg.writers == 0 && lg.output != nullptr) {
    std::fclose(lg.output);
    lg.output = nullptr;
  }
}

// The output is opened for writing at its end and never created; a planted
// symbolic link is not followed.
FILE *open_output() {
  std::string path = qx::RootPath(kOutputFile);
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "r+");
  if (f == nullptr) ::close(fd);
  return f;
}

void copy_slot(char *slot, const char *text) {
  std::snprintf(slot, LOGMAN_SLOT_TEXT + 1, "%s", text);
}

}  // namespace

int qx_GetLogmanEnable(void) { return logger().enabled.load(std::memory_order_relaxed); }

// A null text empties the slot, which the matcher then skips. A slot set here lasts until the next
// configuration read, which wipes both tables.
int logman_set_filter(int n, const char *text) {
  if (n < 0 || n >= LOGMAN_SLOTS) return 0;
  Logger &lg = logger();
  std::unique_lock<std::shared_mutex> g(lg.tablesLock);
  lg.filters[n][0] = '\0';
  if (text != nullptr) copy_slot(lg.filters[n], text);
  return 0;
}

int logman_set_invert(int n, const char *text) {
  if (n < 0 || n >= LOGMAN_SLOTS || text == nullptr) return 0;
  Logger &lg = logger();
  std::unique_lock<std::shared_mutex> g(lg.tablesLock);
  lg.inverts[n][0] = '\0';
  copy_slot(lg.inverts[n], text);
  return 0;
}

// A line passes if it contains a set filter, or no filter is set, and it contains no set invert
// text. With filter "net" and invert "idle", "net up" passes, while "net idle" and "disk up" do
// not.
int logman_match_filter(const char *line) {
  if (line == nullptr) return 0;
  Logger &lg = logger();
  std::shared_lock<std::shared_mutex> g(lg.tablesLock);
  bool anySet = false, found = false;
  for (const auto &f : lg.filters) {
    if (f[0] == '\0') continue;
    anySet = true;
    if (std::strstr(line, f) != nullptr) {
      found = true;
      break;
    }
  }
  if (anySet && !found) return 0;
  for (const auto &inv : lg.inverts)
    if (inv[0] != '\0' && std::strstr(line, inv) != nullptr) return 0;
  return 1;
}

int logman_read_config(void) {
  Logger &lg = logger();
  // Printing is off while the tables are rebuilt, so new calls return early; the new value is
  // stored only once the tables and output have been dealt with.
  lg.print.store(0);
  close_output_if_idle(lg);
  std::string path = qx::RootPath(kSwitchFile);
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  int print = 0;
  {
    std::unique_lock<std::shared_mutex> g(lg.tablesLock);
    std::memset(lg.filters, 0, sizeof lg.filters);
    std::memset(lg.inverts, 0, sizeof lg.inverts);
    int nf = 0, ni = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      char *eq = std::strchr(line, '=');
      if (eq == nullptr) continue;
      char *value = eq + 1;
      value[std::strcspn(value, "\r")] = '\0';
      value[std::strcspn(value, "\n")] = '\0';
      // Only the start of the name counts, so "filter1=net" and "filter=net" both put "net" in the
      // next free slot. An empty value still uses up a slot, and entries past LOGMAN_SLOTS are
      // dropped.
      if (std::strncmp(line, "dbg", 3) == 0) {
        print = qx_atoi(value);
      } else if (std::strncmp(line, "filter", 6) == 0) {
        if (nf < LOGMAN_SLOTS) copy_slot(lg.filters[nf++], value);
      } else if (std::strncmp(line, "invert", 6) == 0) {
        if (ni < LOGMAN_SLOTS) copy_slot(lg.inverts[ni++], value);
      }
    }
  }
  std::fclose(f);
  if (print == 0) {
    close_output_if_idle(lg);
  } else {
    std::lock_guard<std::mutex> g(lg.lock);
    if (lg.output == nullptr) {
      lg.output = open_output();
      if (lg.output != nullptr && lg.ring.load() == nullptr)
        lg.ring.store(ringbuf_Create(LOGMAN_RING_SIZE, 1));
    }
  }
  lg.print.store(print);
  return 0;
}

// Returns 0 only when logging goes from off to on. The configuration is read at that moment, so an
// edit to a file that stays in place goes unnoticed until a check has found the file missing and a
// later one finds it again.
int qx_OutLogToLogmanEnable(void) {
  Logger &lg = logger();
  std::string path = qx::RootPath(kSwitchFile);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    lg.enabled.store(0);
    return -1;
  }
  if (lg.enabled.load() != 0) return -1;
  logman_read_config();
  lg.enabled.store(1);
  return 0;
}

int qx_printftomem(void *, const char *module, int, const char *format, ...) {
  Logger &lg = logger();
  if (lg.enabled.load(std::memory_order_relaxed) == 0 ||
      lg.print.load(std::memory_order_relaxed) == 0 || format == nullptr)
    return -1;
  char timeText[256];
  qx_time_text(timeText, sizeof timeText);
  char message[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, 1023, format, ap);  // at most 1022 characters
  va_end(ap);
  char record[LOGMAN_RECORD_SIZE];
  // The whole array goes into the ring, so the bytes after the text are cleared rather than left
  // as stack contents.
  std::memset(record, 0, sizeof record);
  // Lines longer than the record are cut.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
  std::snprintf(record, sizeof record, "%s [%ld %s]%s", timeText, kernel_tid(),
                module ? module : "", message);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  if (!logman_match_filter(record)) return -1;
  // One record must stay one output line. Filtering came first, so filter texts are matched
  // against the original tabs and line breaks.
  for (char *p = record; *p; ++p)
    if (*p == '\r' || *p == '\t' || *p == '\n') *p = ' ';
  record[LOGMAN_RECORD_SIZE - 1] = '\0';
  {
    std::lock_guard<std::mutex> g(lg.lock);
    ++lg.writers;
  }
  if (void *ring = lg.ring.load()) ringbuf_Write(LOGMAN_RECORD_SIZE, record, ring);
  {
    std::lock_guard<std::mutex> g(lg.lock);
    --lg.writers;
  }
  return 0;
}

// Copies queued records to the output and checks the switch file about once
// a second. While logging is off nothing can be queued, so it only wakes for
// that check.
static void *logman_thread(void *) {
  char buffer[LOGMAN_RECORD_SIZE] = {};
  ThrInfo_DoRecord("logman_thread", __LINE__, nullptr);
  Logger &lg = logger();
  timespec checked;
  clock_gettime(CLOCK_MONOTONIC, &checked);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - checked.tv_sec >= 1) {
      checked = now;
      qx_OutLogToLogmanEnable();
    }
    void *ring = lg.ring.load();
    bool wrote = false;
    FILE *out = nullptr;
    if (lg.enabled.load() != 0 && ring != nullptr) {
      std::lock_guard<std::mutex> g(lg.lock);
      out = lg.output;
      // The count keeps the stream open during the prints below, which run without the lock so
      // that a slow terminal does not hold up callers.
      if (out != nullptr) ++lg.writers;
    }
    if (out != nullptr) {
      // Only this thread reads the ring and reopens the output, so the stream
      // stays valid while the writer count is held.
      while (ringbuf_DataSize(ring) >= LOGMAN_RECORD_SIZE &&
             ringbuf_Read(LOGMAN_RECORD_SIZE, buffer, ring) == LOGMAN_RECORD_SIZE) {
        buffer[LOGMAN_RECORD_SIZE - 1] = '\0';
        std::fprintf(out, "%s\n", buffer);
        wrote = true;
      }
      if (wrote) std::fflush(out);
      std::lock_guard<std::mutex> g(lg.lock);
      --lg.writers;
    }
    // After writing, the loop looks again at once. An idle pass sleeps 10 ms with logging on and
    // one second with it off.
    if (!wrote) usleep(lg.enabled.load() != 0 ? 10000 : 1000000);
  }
  return nullptr;
}

int logman_init(void) {
  // Called directly so that logging can start without waiting for the thread's first check.
  qx_OutLogToLogmanEnable();
  pthread_t t;
  if (__pthread_create(&t, nullptr, logman_thread, nullptr) == 0) pthread_detach(t);
  return 0;
}

// Prints whatever the switch file and filters say. The console opens on first use and stays open;
// a failed open returns -1 and is tried again on the next call. The lock is held throughout, so
// lines from different threads do not mix.
int qx_printf_tocon(const char *module, const char *function, int lineNo, const char *format,
                    ...) {
  Logger &lg = logger();
  std::lock_guard<std::mutex> g(lg.consoleLock);
  if (lg.console == nullptr) {
    std::string path = qx::RootPath(kConsole);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    lg.console = fdopen(fd, "r+");
    if (lg.console == nullptr) {
      ::close(fd);
      return -1;
    }
  }
  char timeText[256];
  qx_time_text(timeText, sizeof timeText);
  char message[1024] = "";
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, 1023, format, ap);
    va_end(ap);
  }
  std::fprintf(lg.console, "%s [%ld %s] %s:%d %s\n", timeText, kernel_tid(), module ? module : "",
               function ? function : "", lineNo, message);
  std::fflush(lg.console);
  return 0;
}
