// Run-time print channels: text rings in memory that libloglane dumps into
// files of the message directory.
#define QX_SRC "src/rt_print"
#include "rt_print.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "qx_assert.h"
#include "qx_log.h"
#include "qorvex_internal.h"

// Formats messages as single lines with a time and thread prefix and appends them to numbered
// in-memory channels, each guarded by its own mutex. Printers and the get_msg readers fetch
// channels from one table of atomic pointers. Printing to channels stays off until rt_JudgePrintEn
// finds the debug directory; each later call picks up changes to the enable flag, the keyword
// filter and the terminal mirror. The keyword printer takes the state lock first and a channel
// lock second, so code holding a channel lock must not take the state lock.
int g_iRtPrintEn = 0;
// Holds a channel number counted from 1, not a file descriptor; 0 selects no channel.
int g_iRtGlobalfd = 0;

namespace {

constexpr const char *kDebugDir = "./rt_debug";
constexpr const char *kModeFile = "./rt_debug/mode.txt";
constexpr const char *kTerminalPrefix = "/dev/pts/";
constexpr int kLast = RTMSGEX_TEXT_USED - 1;  // the area's last byte stays NUL

std::atomic<RtMsgExChannel *> g_channels[RT_CHANNELS];

struct PrintState {
  std::mutex lock;  // keywords and mirror; refreshed while others print
  char keywords[RT_KEYWORD_SIZE] = {};
  bool allKeywords = false;
  // Modification time of the mode file last looked at; zero makes the next check read the file
  // again.
  timespec modeTime{};
  FILE *mirror = nullptr;
};

PrintState &state() {
  static PrintState *s = new PrintState;  // printers may run until exit
  return *s;
}

struct ChannelLock {
  explicit ChannelLock(RtMsgExChannel *c) : ch(c) { pthread_mutex_lock(&ch->m_tMutex); }
  ~ChannelLock() { pthread_mutex_unlock(&ch->m_tMutex); }
  RtMsgExChannel *ch;
};

bool print_enabled() { return __atomic_load_n(&g_iRtPrintEn, __ATOMIC_ACQUIRE) != 0; }

// Numbers count from 1 while the table counts from 0: channel 1 is slot 0. Null means out of range
// or an empty slot.
RtMsgExChannel *channel_of(int number) {
  if (number < 1 || number > RT_CHANNELS) return nullptr;
  return g_channels[number - 1].load();
}

void rt_FormatTimePrefix(char *out, size_t size) {
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  std::snprintf(out, size, "[%04d/%02d/%02d %02d:%02d:%02d %ld]", tmv.tm_year + 1900,
                tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                static_cast<long>(syscall(SYS_gettid)));
}

// Prefix + message + line end, at most RT_LINE_MAX characters; the length.
size_t format_line(char *line, const char *format, va_list ap) {
  rt_FormatTimePrefix(line, RT_LINE_MAX + 1);
  size_t len = std::strlen(line);
  size_t room = RT_LINE_MAX - 2 - len;  // keep two characters for the line end
  int n = std::vsnprintf(line + len, room + 1, format, ap);
  // vsnprintf returns the length it wanted, not what it stored: with room 100 and a message of 250
  // it returns 250, and len may grow only by 100.
  if (n > 0) len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
  line[len] = '\0';
  char last = len > 0 ? line[len - 1] : '\0';
  char before = len > 1 ? line[len - 2] : '\0';
  // A line end is completed to two characters in whichever order it began: "a\n" becomes "a\n\r",
  // "a\r" becomes "a\r\n", and a finished pair stays as it is.
  if (last == '\n') {
    if (before != '\r') line[len++] = '\r';
  } else if (last == '\r') {
    if (before != '\n') line[len++] = '\n';
  } else {
    line[len++] = '\r';
    line[len++] = '\n';
  }
  line[len] = '\0';
  return len;
}

int rt_WriteChannel(RtMsgExChannel *ch, const char *text, size_t length) {
  ChannelLock g(ch);
  int pos = ch->m_iPos;
  if (pos < 0 || pos > kLast) pos = 0;
  // An exact fit is allowed: with 10 bytes left and length 10, pos becomes kLast and the NUL lands
  // on the reserved last byte.
  if (static_cast<size_t>(kLast - pos) >= length) {
    std::memcpy(ch->m_strText + pos, text, length);
    pos += static_cast<int>(length);
  } else if (qx_rtchannel_flag(ch, RTMSGEX_FLAG_WRAP)) {
    // The new text overwrites the oldest. What lies behind its NUL is kept, and the WRAPPED flag
    // tells get_msg to read that part first.
    std::memcpy(ch->m_strText, text, length);
    qx_rtchannel_set_flag(ch, RTMSGEX_FLAG_WRAPPED, 1);
    pos = static_cast<int>(length);
  }  // else the text is dropped
  ch->m_iPos = pos;
  ch->m_strText[pos] = '\0';
  ch->m_strText[kLast] = '\0';
  return 0;
}

// The caller holds s.lock, since a printer may be writing to the mirror.
void close_mirror(PrintState &s) {
  if (s.mirror != nullptr) std::fclose(s.mirror);
  s.mirror = nullptr;
}

// Only an existing terminal is opened, never created or truncated: the path
// comes from a file.
FILE *open_terminal(const char *path) {
  if (std::strncmp(path, kTerminalPrefix, std::strlen(kTerminalPrefix)) != 0) return nullptr;
  // A path such as /dev/pts/../x would pass the prefix test yet leave that directory.
  if (std::strstr(path, "..") != nullptr) return nullptr;
  int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!isatty(fd)) {
    ::close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

RtMsgExChannel *rt_channel(int number) { return channel_of(number); }

// Returns a slot index from 0, not a channel number, and reserves nothing: threads that register
// channels at the same time must serialise this call with insert_global_pointer.
int find_empty_pointer(void) {
  for (int i = 0; i < RT_CHANNELS; ++i)
    if (g_channels[i].load() == nullptr) return i;
  return -1;
}

// Replaces whatever the slot held without freeing it; a null channel empties the slot.
int insert_global_pointer(int slot, RtMsgExChannel *channel) {
  if (slot < 0 || slot >= RT_CHANNELS) return -1;
  g_channels[slot].store(channel);
  return 0;
}

int rt_printf(int channel, const char *format, ...) {
  if (format == nullptr) return -1;
  char line[RT_LINE_MAX + 1];
  va_list ap;
  va_start(ap, format);
  size_t len = format_line(line, format, ap);
  va_end(ap);
  RtMsgExChannel *ch = channel_of(channel);
  if (ch != nullptr && print_enabled()) return rt_WriteChannel(ch, line, len);
  // The line goes through "%s" because a percent sign in the finished text would otherwise be read
  // as a format.
  if (qx_GetLogmanEnable()) return qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, "%s", line);
  return 0;
}

// Returns 0 when the filter blocks the keyword and 1 when it passes but nothing can be printed.
// After printing, the result is that of the channel write or, with a mirror, of its flush.
int Rt_PrintfNoGlobalfd(const char *keyword, const char *format, ...) {
  PrintState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The keyword is searched for inside the configured text, so with "net,disk" both "disk" and
  // "dis" pass.
  bool pass = s.allKeywords || (keyword != nullptr && std::strstr(s.keywords, keyword) != nullptr);
  RtMsgExChannel *ch = channel_of(__atomic_load_n(&g_iRtGlobalfd, __ATOMIC_ACQUIRE));
  if (!pass || !print_enabled() || ch == nullptr || format == nullptr) return pass ? 1 : 0;
  char line[RT_LINE_MAX + 1];
  va_list ap;
  va_start(ap, format);
  size_t len = format_line(line, format, ap);
  va_end(ap);
  int rc = rt_WriteChannel(ch, line, len);
  if (s.mirror != nullptr) {
    std::fwrite(line, 1, len, s.mirror);
    rc = std::fflush(s.mirror);
  }
  return rc;
}

int rt_JudgePrintEn(void) {
  PrintState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  struct stat st;
  if (::stat(kDebugDir, &st) != 0) {
    __atomic_store_n(&g_iRtPrintEn, 0, __ATOMIC_RELEASE);
    close_mirror(s);
    s.modeTime = timespec{};  // read the file again when printing comes back
    return 0;
  }
  __atomic_store_n(&g_iRtPrintEn, 1, __ATOMIC_RELEASE);
  if (::stat(kModeFile, &st) != 0) {
    // Without a mode file every keyword passes, even a null one; an open mirror stays open.
    s.keywords[0] = '\0';
    s.allKeywords = true;
    s.modeTime = timespec{};
    return 0;
  }
  if (st.st_mtim.tv_sec == s.modeTime.tv_sec && st.st_mtim.tv_nsec == s.modeTime.tv_nsec)
    return 0;
  s.modeTime = st.st_mtim;
  FILE *f = std::fopen(kModeFile, "r");
  if (f == nullptr) return 0;
  char text[RT_KEYWORD_SIZE] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  s.allKeywords = false;
  std::memcpy(s.keywords, text, sizeof s.keywords);
  if (std::strstr(text, kTerminalPrefix) != nullptr) {
    close_mirror(s);
    char *colon = std::strchr(text, ':');
    // "/dev/pts/3:net" mirrors to /dev/pts/3 and leaves "net" as the keywords. With nothing before
    // or after the colon, the whole text stays the keyword list and no mirror is opened.
    if (colon != nullptr && colon != text && colon[1] != '\0') {
      *colon = '\0';
      std::snprintf(s.keywords, sizeof s.keywords, "%s", colon + 1);
      s.mirror = open_terminal(text);
    }
  }
  return 0;
}

int get_msg(RtMsgExChannel *_pst, char *_strBuf, int size) {
  QX_CHECK(_pst != NULL, -1);
  QX_CHECK(_strBuf != NULL, -2);
  // The buffer must hold a full text area, because the copies below are not checked against size.
  if (size < RTMSGEX_TEXT_USED) return -1;
  ChannelLock g(_pst);
  int pos = _pst->m_iPos;
  if (pos < 0 || pos > kLast) pos = 0;
  size_t out = 0;
  // Older text starts behind the NUL at pos. If kLast were 100 and pos 30, at most 69 older bytes
  // and then 30 newer ones are copied, leaving room for the NUL.
  if (qx_rtchannel_flag(_pst, RTMSGEX_FLAG_WRAPPED) && pos < kLast) {
    const char *older = _pst->m_strText + pos + 1;
    size_t n = strnlen(older, static_cast<size_t>(kLast - pos - 1));
    std::memcpy(_strBuf, older, n);
    out = n;
  }
  std::memcpy(_strBuf + out, _pst->m_strText, static_cast<size_t>(pos));
  out += static_cast<size_t>(pos);
  _strBuf[out] = '\0';
  _strBuf[size - 1] = '\0';
  return 0;
}

// An empty slot returns 0 as success does, but leaves the buffer untouched. The suffix is the slot
// index, so get_msg0 reads channel 1.
#define QX_GET_MSG(n)                                        \
  int get_msg##n(char *buffer, int size) {                   \
    RtMsgExChannel *ch = g_channels[n].load();               \
    return ch == nullptr ? 0 : get_msg(ch, buffer, size);    \
  }
QX_GET_MSG(0)
QX_GET_MSG(1)
QX_GET_MSG(2)
QX_GET_MSG(3)
QX_GET_MSG(4)
QX_GET_MSG(5)
QX_GET_MSG(6)
QX_GET_MSG(7)
