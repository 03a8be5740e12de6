// String, number, check and time-text helpers.
#define QX_SRC "src/common_fun"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "qx_assert.h"
#include "qx_calendar.h"
#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qx_names.h"
#include "qx_path.h"
#include "qx_string.h"
#include "qorvex_log.h"
#include "qxhost_text.h"
#include "qxtime.h"

// The command runner of this library; resolved at run time.
extern "C" int QxSystem(const char *command) __attribute__((weak));

namespace {

constexpr int kSplitCmpFields = 256;
constexpr int kSplitCmpFieldMax = 1 << 16;
constexpr int kConvertMax = 2047;
constexpr int kTaskNameMax = 32;
constexpr int kTaskPidsMax = 16;
constexpr int kTimeDigitsMax = 31;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ConvertText(int (*convert)(const char *, char *, int), int enable, char *text, int size) {
  if (text == nullptr) return -1;
  if (enable != 1) return static_cast<int>(std::strlen(text));
  if (size <= 0) return -1;
  char copy[kConvertMax + 1];
  std::strncpy(copy, text, kConvertMax);
  copy[kConvertMax] = '\0';
  std::memset(text, 0, static_cast<size_t>(size));
  return convert(copy, text, size);
}

// Single quotes around a word for the shell, with ' written as '\''.
std::string ShellQuote(const char *word) {
  std::string q = "'";
  for (const char *p = word; *p; ++p) {
    if (*p == '\'')
      q += "'\\''";
    else
      q += *p;
  }
  return q + "'";
}

}  // namespace

// ---- copying and trimming ----

char *strncopy(char *dst, const char *src, int n) {
  if (dst == nullptr || src == nullptr || n < 0) return dst;
  std::strncpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
  return dst;
}

char *qx_strncpy(char *dst, unsigned int dstSize, const char *src, unsigned int n) {
  if (dst == nullptr || dstSize == 0) return dst;
  if (src == nullptr) {
    dst[0] = '\0';
    return dst;
  }
  size_t limit = dstSize - 1 < n ? dstSize - 1 : n;
  size_t len = strnlen(src, limit);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
  return dst;
}

int qx_rtrim(char *text) {
  if (text == nullptr) return -1;
  int i = static_cast<int>(std::strlen(text)) - 1;
  while (i >= 0 && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    text[i--] = '\0';
  return i;
}

int qx_strst(const char *text, const char *oldText, const char *newText, char *out) {
  if (text == nullptr || oldText == nullptr || newText == nullptr || out == nullptr) return -1;
  const size_t oldLen = std::strlen(oldText), newLen = std::strlen(newText);
  if (oldLen == 0 || newLen == 0) return 0;
  size_t o = 0;
  for (const char *p = text; *p;) {
    if (std::strncmp(p, oldText, oldLen) == 0) {
      std::memcpy(out + o, newText, newLen);
      o += newLen;
      p += oldLen;
    } else {
      out[o++] = *p++;
    }
  }
  return static_cast<int>(o);
}

void StringReplace(char *text, int from, int to) {
  if (text == nullptr) return;
  for (char *p = text; *p; ++p)
    if (*p == static_cast<char>(from)) *p = static_cast<char>(to);
}

int StringReplaceSub(char *text, int size, const char *oldText, const char *newText) {
  if (text == nullptr || oldText == nullptr || newText == nullptr || size <= 0 || oldText[0] == '\0')
    return -1;
  char *src = static_cast<char *>(dvrMalloc(static_cast<unsigned>(size), __FILE__, __LINE__));
  char *dst = static_cast<char *>(dvrMalloc(static_cast<unsigned>(size), __FILE__, __LINE__));
  if (src == nullptr || dst == nullptr) {
    if (src) dvrFree(src);
    if (dst) dvrFree(dst);
    return -1;
  }
  const size_t cap = static_cast<size_t>(size) - 1;
  const size_t oldLen = std::strlen(oldText), newLen = std::strlen(newText);
  size_t n = strnlen(text, cap);
  std::memcpy(src, text, n);
  src[n] = '\0';
  size_t o = 0;
  for (const char *p = src; *p && o < cap;) {
    if (std::strncmp(p, oldText, oldLen) == 0) {
      size_t k = newLen < cap - o ? newLen : cap - o;
      std::memcpy(dst + o, newText, k);
      o += k;
      p += oldLen;  // the search goes on after the inserted text
    } else {
      dst[o++] = *p++;
    }
  }
  dst[o] = '\0';
  std::memcpy(text, dst, o + 1);
  dvrFree(src);
  dvrFree(dst);
  return 0;
}

char *ReverseString(char *text) {
  if (text == nullptr) return text;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n / 2; ++i) std::swap(text[i], text[n - 1 - i]);
  return text;
}

int ConverStrLowerToUper(char *text) {
  if (text == nullptr) return -1;
  for (char *p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return 0;
}

char *qx_strchr(const char *text, int c) {
  return text ? const_cast<char *>(std::strchr(text, c)) : nullptr;
}

int OnCharLeft(const char *text, int sep, char *out) {
  if (text == nullptr || out == nullptr) return -1;
  const char *at = std::strchr(text, sep);
  size_t n = at && sep ? static_cast<size_t>(at - text) : 0;
  std::memmove(out, text, n);
  out[n] = '\0';
  return 0;
}

int OnCharRight(const char *text, int sep, char *out) {
  if (text == nullptr || out == nullptr) return -1;
  const char *at = std::strchr(text, sep);
  if (at == nullptr || sep == 0) {
    out[0] = '\0';
    return 0;
  }
  size_t n = std::strlen(at + 1);
  std::memmove(out, at + 1, n + 1);  // out may be text itself
  return 0;
}

// ---- splitting ----

int SplitString(const char *text, const char *sep, void *fields, int fieldSize, int maxFields) {
  if (text == nullptr || sep == nullptr || fields == nullptr) return -1;
  if (fieldSize < 1 || maxFields < 1) return -1;
  if (*text == '\0') return 0;
  char *block = static_cast<char *>(fields);
  const char s = sep[0];
  int field = 0, pos = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == s) {
      if (field + 1 >= maxFields) return -3;
      ++field;
      pos = 0;
      continue;
    }
    block[static_cast<size_t>(field) * static_cast<size_t>(fieldSize) + static_cast<size_t>(pos)] = *p;
    if (++pos >= fieldSize) return -2;
  }
  return field + 1;
}

int SplitStrCmp(const char *text, const char *sep, int fieldSize, SplitStrCmpCallback callback, void *arg) {
  if (text == nullptr || sep == nullptr || callback == nullptr || fieldSize < 1 || fieldSize > kSplitCmpFieldMax)
    return -1;
  const unsigned size = static_cast<unsigned>(kSplitCmpFields * fieldSize);
  void *block = dvrCalloc(1, size, __FILE__, __LINE__);
  if (block == nullptr) return -1;
  int count = SplitString(text, sep, block, fieldSize, kSplitCmpFields);
  int ret;
  if (count < 0) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-iCount = %d", __func__, __LINE__, count);
    ret = -1;
  } else {
    ret = callback(block, count, arg);
  }
  dvrFree(block);
  return ret;
}

int strtoken_r(char *text, const char *delim, char **tokens, int max) {
  if (max < 1 || text == nullptr || delim == nullptr || tokens == nullptr || delim[0] == '\0') return -1;
  tokens[0] = text;
  for (int i = 1; i <= max; ++i) {
    char *at = std::strstr(tokens[i - 1], delim);
    if (at == nullptr) {
      tokens[i] = nullptr;
      return i;
    }
    *at = '\0';
    tokens[i] = at + 1;
  }
  return max;
}

int qx_strnchr(const char *buffer, int length, int sep, const char **starts, int *lengths, int max) {
  if (buffer == nullptr || starts == nullptr || lengths == nullptr || length <= 0 || max < 0) return -1;
  int runs = 0;
  for (int i = 0; i < length;) {
    if (buffer[i] == static_cast<char>(sep)) {
      ++i;
      continue;
    }
    int start = i;
    while (i < length && buffer[i] != static_cast<char>(sep)) ++i;
    if (runs <= max) {
      starts[runs] = buffer + start;
      lengths[runs] = i - start;
    }
    ++runs;
  }
  return runs;
}

int spilt_strcmp(const char *const *strings, int n, const char *text) {
  if (strings == nullptr || text == nullptr) return -1;
  for (int i = 0; i < n; ++i)
    if (strings[i] && std::strcmp(strings[i], text) == 0) return 0;
  return -1;
}

int split_intcmp(const char *const *strings, int n, int value) {
  if (strings == nullptr) return -1;
  for (int i = 0; i < n; ++i)
    if (strings[i] && qx_atoi(strings[i]) == value) return 0;
  return -1;
}

// ---- numbers ----

int qx_atou8(const char *text) {
  if (text == nullptr) return 0;
  int v = std::atoi(text);
  return v >= 0 && v <= 255 ? v : 0;
}

char *itoa(int value, char *out, ...) {
  if (out == nullptr) return out;
  std::snprintf(out, 11, "%u", static_cast<unsigned>(value));
  return out;
}

int to_base64(char *out, const void *data, int length, int *outLength) {
  if (out == nullptr || data == nullptr || length < 0) return -1;
  const unsigned char *in = static_cast<const unsigned char *>(data);
  int o = 0;
  for (int i = 0; i < length; i += 3) {
    unsigned b0 = in[i], b1 = i + 1 < length ? in[i + 1] : 0, b2 = i + 2 < length ? in[i + 2] : 0;
    out[o++] = kBase64[b0 >> 2];
    out[o++] = kBase64[(b0 & 3) << 4 | b1 >> 4];
    out[o++] = i + 1 < length ? kBase64[(b1 & 15) << 2 | b2 >> 6] : '=';
    out[o++] = i + 2 < length ? kBase64[b2 & 63] : '=';
  }
  out[o] = '\0';
  if (outLength) *outLength = o;
  return o;
}

int pow1(int base, int exp) {
  if (base < 0 || exp < 0) return 0;
  uint32_t r = 1;
  for (int i = 0; i < exp; ++i) r *= static_cast<uint32_t>(base);
  return static_cast<int>(r);
}

int decimal2binary(long long value, int *bits) {
  if (bits == nullptr) return -2;
  unsigned long long v = static_cast<unsigned long long>(value);
  int n = 0;
  while (v) {
    bits[n++] = static_cast<int>(v & 1);
    v >>= 1;
  }
  return n;
}

int binary2decimal(int n, const int *bits) {
  if (bits == nullptr) return -1;
  uint32_t v = 0;
  for (int i = 0; i < n && i < 32; ++i)
    if (bits[i]) v |= 1u << i;
  return static_cast<int>(v);
}

int binary2decimalEx(int nBits, const int *bits, unsigned int *words) {
  if (bits == nullptr || words == nullptr || nBits < 0) return -1;
  const int nWords = (nBits + 31) / 32;
  if (nWords > 5) return -1;
  for (int i = 0; i < nBits; ++i)
    if (bits[i]) words[i / 32] += 1u << (i % 32);
  return 0;
}

int Netbinary2decimalEx(int nBits, const int *rows, unsigned int *words) {
  if (rows == nullptr || words == nullptr || nBits < 0) return -1;
  for (int i = 0; i < nBits; ++i)
    if (rows[i]) words[i / 32] += 1u << (i % 32);
  return 0;
}

int decimal2binaryEx(const unsigned int *words, int *bits, int nBits) {
  if (words == nullptr || bits == nullptr) return -2;
  const int nWords = nBits > 0 ? (nBits + 31) / 32 : 0;
  if (nWords > 16) return -3;
  for (int w = 0; w < nWords; ++w) {
    unsigned v = words[w];
    for (int i = 0; v; ++i, v >>= 1) bits[32 * w + i] = static_cast<int>(v & 1);
  }
  return nWords;
}

int db_Str2Trigger(unsigned long long set[4], const char *hex) {
  if (set == nullptr || hex == nullptr) return -1;
  const int n = static_cast<int>(strnlen(hex, 64));
  for (int i = 0; i < n; ++i) {
    int nibble = n - 1 - i;  // the last character is the lowest nibble
    set[nibble / 16] |= static_cast<unsigned long long>(HexValue(hex[i])) << (4 * (nibble % 16));
  }
  return 0;
}

int db_Trigger2Str(const unsigned long long set[4], char text[64]) {
  if (set == nullptr || text == nullptr) return -1;
  int o = 0;
  bool started = false;
  for (int nibble = 63; nibble >= 0 && o < 63; --nibble) {
    unsigned v = static_cast<unsigned>(set[nibble / 16] >> (4 * (nibble % 16))) & 0xF;
    if (!started && v == 0) continue;
    started = true;
    text[o++] = "0123456789ABCDEF"[v];
  }
  text[o] = '\0';
  return 0;
}

int db_SetTriggerBit(unsigned long long set[4], unsigned long long bit) {
  if (set == nullptr) return -1;
  if (bit <= 255) set[bit / 64] |= 1ULL << (bit % 64);
  return 0;
}

int db_ClrTriggerBit(unsigned long long set[4], unsigned long long bit) {
  if (set == nullptr) return -1;
  if (bit <= 255) set[bit / 64] &= ~(1ULL << (bit % 64));
  return 0;
}

int db_GetTriggerBit(const unsigned long long set[4], unsigned long long bit) {
  if (set == nullptr || bit > 255) return 0;
  return static_cast<int>((set[bit / 64] >> (bit % 64)) & 1);
}

// ---- checks and searches ----

int check_string(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  return std::strpbrk(text, "#%:\\'\"") == nullptr;
}

int check_string_ascii(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p >= 128 || *p < 0x20 || *p == 0x7F) return 0;
  return 1;
}

int check_visual_string(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    bool ok = (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p >= 128;
    if (!ok) return 0;
  }
  return 1;
}

int FindPosByFlag(const void *buffer, int length, const void *pattern, int patternLength) {
  if (buffer == nullptr || pattern == nullptr || length <= 0 || patternLength <= 0 || patternLength > length)
    return -1;
  const void *at = memmem(buffer, static_cast<size_t>(length), pattern, static_cast<size_t>(patternLength));
  return at ? static_cast<int>(static_cast<const char *>(at) - static_cast<const char *>(buffer)) : -1;
}

int FindPosByFlag_Fast(const void *buffer, int length, const void *pattern, int patternLength, int a, int b) {
  if (buffer == nullptr || pattern == nullptr || length <= 0 || patternLength <= 0) return -1;
  const unsigned char *buf = static_cast<const unsigned char *>(buffer);
  for (int i = 0; i + patternLength < length; ++i) {
    if (std::memcmp(buf + i, pattern, static_cast<size_t>(patternLength)) != 0) continue;
    unsigned char next = buf[i + patternLength];
    if (next == static_cast<unsigned char>(a) || next == static_cast<unsigned char>(b)) return i;
  }
  return -1;
}

int qx_FindRunningTask(const char *_strTaskName, int *countOut, int *pidsOut) {
  QX_CHECK(NULL != _strTaskName, -1);
  if (countOut == nullptr) return -2;
  const size_t len = strnlen(_strTaskName, kTaskNameMax);
  if (len >= static_cast<size_t>(kTaskNameMax)) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-please input a task name less than 31!\n", __func__, __LINE__);
    return -10;
  }
  if (len == 0) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-please input a task name!\n", __func__, __LINE__);
    return -11;
  }
  char path[512];
  if (qx_rootpath("/tmpfile/findTaskXXXXXX", path, sizeof path) == nullptr) return -12;
  int fd = mkstemp(path);
  if (fd < 0) return -12;
  close(fd);

  // The name reaches the shell as one quoted word; the filter's own lines
  // and, except for sshd, those of shells are left out.
  std::string name = ShellQuote(_strTaskName);
  std::string cmd = "ps -eo pid,args | grep -F -e " + name + " | grep -v -e 'grep -F'";
  if (std::strcmp(_strTaskName, "sshd") != 0) cmd += " | grep -v -E '[0-9]+ (/bin/)?sh '";
  cmd += " > " + ShellQuote(path);
  if (QxSystem)
    QxSystem(cmd.c_str());
  else
    (void)std::system(cmd.c_str());

  FILE *f = std::fopen(path, "r");
  if (f == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-fail to open", __func__, __LINE__);
    unlink(path);
    return -13;
  }
  int count = 0;
  char line[512];
  while (count < kTaskPidsMax && std::fgets(line, sizeof line, f)) {
    char *p = line;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') continue;
    if (pidsOut) pidsOut[count] = std::atoi(p);
    ++count;
  }
  std::fclose(f);
  unlink(path);
  *countOut = count;
  return 0;
}

int qx_RWLockInit(pthread_rwlock_t *lock, void *ignored, const char *callerName, int callerLine) {
  (void)ignored;
  if (lock == nullptr) return -1;
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  int ret = pthread_rwlock_init(lock, &attr);
  pthread_rwlockattr_destroy(&attr);
  if (ret != 0)
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-%s error. iRet=%d", callerName ? callerName : "", callerLine, __func__,
               ret);
  return ret;
}

// ---- text conversion through the host ----

int qx_TextGB2312ToUtf8(int enable, char *text, int size) {
  return ConvertText(GB2312ToUTF8, enable, text, size);
}

int qx_TextUtf8ToGB2312(int enable, char *text, int size) {
  return ConvertText(UTF8ToGB2312, enable, text, size);
}

// ---- time texts and values ----

time_t StrToTime(const char *text) {
  if (text == nullptr) return static_cast<time_t>(-1);
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  if (std::sscanf(text, "%4d%2d%2d%2d%2d%2d", &tmv.tm_year, &tmv.tm_mon, &tmv.tm_mday, &tmv.tm_hour,
                  &tmv.tm_min, &tmv.tm_sec) != 6)
    return static_cast<time_t>(-1);
  tmv.tm_year -= 1900;
  tmv.tm_mon -= 1;
  tmv.tm_isdst = -1;
  return mktime(&tmv);
}

time_t StrToTimeEx(const char *text) {
  if (text == nullptr) return static_cast<time_t>(-1);
  char digits[kTimeDigitsMax + 1];
  int n = 0;
  for (const char *p = text; *p && n < kTimeDigitsMax; ++p)
    if (*p >= '0' && *p <= '9') digits[n++] = *p;
  digits[n] = '\0';
  QORVEX_LOG(QX_LOG_INFO, "%d:%s _strTm==%s,cBuf==%s", __LINE__, __func__, text, digits);
  return StrToTime(digits);
}

static char *FormatTime(const char *pattern, char *out, const struct tm &tmv, int year, int month, int day) {
  size_t o = 0;
  for (const char *p = pattern; *p; ++p) {
    int v;
    switch (*p) {
      case 'Y':
        o += static_cast<size_t>(std::sprintf(out + o, "%04d", year));
        continue;
      case 'y':
        v = year % 100;
        break;
      case 'M':
      case 'm':
        v = month;
        break;
      case 'D':
      case 'd':
        v = day;
        break;
      case 'H':
      case 'h':
        v = tmv.tm_hour;
        break;
      case 'I':
      case 'i':
        v = tmv.tm_min;
        break;
      case 'S':
      case 's':
        v = tmv.tm_sec;
        break;
      default:
        out[o++] = *p;
        continue;
    }
    o += static_cast<size_t>(std::sprintf(out + o, "%02d", v));
  }
  out[o] = '\0';
  return out;
}

char *TimeToString(const char *pattern, char *out, time_t t) {
  if (pattern == nullptr || out == nullptr) return out;
  if (t <= 0) t = time(nullptr);
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) {
    out[0] = '\0';
    return out;
  }
  return FormatTime(pattern, out, tmv, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
}

char *CalTimeToString(const char *pattern, char *out, time_t t) {
  if (pattern == nullptr || out == nullptr) return out;
  if (t <= 0) t = time(nullptr);
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) {
    out[0] = '\0';
    return out;
  }
  int year = tmv.tm_year + 1900, month = tmv.tm_mon + 1, day = tmv.tm_mday;
  QORVEX_LOG(QX_LOG_INFO, "%s %d before year=%d, mon=%d, mday=%d", __func__, __LINE__, year, month, day);
  int p[3];
  MiladiToShamsi(p, year, month, day);
  QORVEX_LOG(QX_LOG_INFO, "%s %d after year=%d, mon=%d, mday=%d", __func__, __LINE__, p[0], p[1], p[2]);
  return FormatTime(pattern, out, tmv, p[0], p[1], p[2]);
}

const char *const g_pcWday[7] = {qx::kWeekdayNames[0], qx::kWeekdayNames[1], qx::kWeekdayNames[2],
                                 qx::kWeekdayNames[3], qx::kWeekdayNames[4], qx::kWeekdayNames[5],
                                 qx::kWeekdayNames[6]};

const char *qx_ascWeek(int n) { return n >= 0 && n <= 6 ? g_pcWday[n] : nullptr; }

int qx_timespec_AsubB(const struct timespec *_pA, const struct timespec *_pB, struct timespec *_pRes) {
  QX_CHECK(NULL != _pA, -1);
  QX_CHECK(NULL != _pB, -2);
  QX_CHECK(NULL != _pRes, -3);
  if (qx_timespec_cmp(_pA, _pB) < 0) return -1;
  struct timespec r;
  r.tv_sec = _pA->tv_sec - _pB->tv_sec;
  r.tv_nsec = _pA->tv_nsec - _pB->tv_nsec;
  if (r.tv_nsec < 0) {
    r.tv_nsec += 1000000000L;
    --r.tv_sec;
  }
  *_pRes = r;
  return 0;
}

int qx_timespec_AaddB(const struct timespec *_pA, const struct timespec *_pB, struct timespec *_pRes) {
  QX_CHECK(NULL != _pA, -1);
  QX_CHECK(NULL != _pB, -2);
  QX_CHECK(NULL != _pRes, -3);
  struct timespec r;
  r.tv_sec = _pA->tv_sec + _pB->tv_sec;
  r.tv_nsec = _pA->tv_nsec + _pB->tv_nsec;
  if (r.tv_nsec > 999999999L) {
    r.tv_nsec -= 1000000000L;
    ++r.tv_sec;
  }
  *_pRes = r;
  return 0;
}

int qx_timespec_cmp(const struct timespec *_pA, const struct timespec *_pB) {
  QX_CHECK(NULL != _pA, -1);
  QX_CHECK(NULL != _pB, -2);
  if (_pA->tv_sec != _pB->tv_sec) return _pA->tv_sec > _pB->tv_sec ? 1 : -1;
  if (_pA->tv_nsec != _pB->tv_nsec) return _pA->tv_nsec > _pB->tv_nsec ? 1 : -1;
  return 0;
}

long long get_uptime_ms(void) {
  int64_t ms = 0;
  qxt_get_uptime_ms(&ms);
  return ms;
}
