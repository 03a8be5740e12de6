// Directory scans, string checks and clean-ups, address checks.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "other_internal.h"
#include "other_text.h"
#include "qx_dvrmem.h"
#include "qx_string.h"

namespace {

// Text and path helpers that mostly work in place on the caller's buffers. Both directory filters
// check their arguments and then share one scan, differing in name size, callback form and
// logging. The address checks try IPv6 first and fall back to a strict parser for four decimal
// numbers. Clean-ups build their result in a work buffer and copy it back, zero-filling what was
// removed. No state is kept between calls.
constexpr const char *kPoolPath = "src/other";
constexpr int kCutMax = 256;
constexpr int kComFields = 4;
constexpr int kComFieldSize = 32;
constexpr int kIpNumberMax = 99999;  // larger numbers only need to read as "too big"

// Walks the directory (or the single path) and offers every full path that
// fits in `nameSize` - 1 characters; accepted ones are copied out until the
// capacity is reached.
template <typename Accept>
int scan(const char *path, char *names, size_t nameSize, int *count, Accept accept, bool logEach) {
  // The count is both input and output: it holds the capacity on entry, so it must be read before
  // the number stored replaces it. Error returns leave it untouched.
  const int capacity = *count;
  int stored = 0;
  struct stat st;
  if (stat(path, &st) != 0) return -2;
  auto offer = [&](const std::string &full) {
    if (logEach) OTHER_LOG(QX_LOG_INFO, "%d,  %s %s", stored, path, full.c_str());
    // The filter runs before the capacity test, so it still sees every offered path once the
    // output is full.
    if (accept(full.c_str()) && stored < capacity) {
      std::snprintf(names + static_cast<size_t>(stored) * nameSize, nameSize, "%s", full.c_str());
      ++stored;
    }
  };
  if (!S_ISDIR(st.st_mode)) {
    offer(path);
    *count = stored;
    return stored;
  }
  DIR *dir = opendir(path);
  if (dir == nullptr) {
    OTHER_LOG(QX_LOG_ERROR, "[%s:%d]-src_path=%s errno=%d errStr=%s\n", __func__, __LINE__, path, errno,
              std::strerror(errno));
    return -3;
  }
  std::string base = path;
  if (base.back() != '/') base += '/';
  // Entries come in readdir order, unsorted, and "." and ".." are offered like any other name.
  // Subdirectories are not entered.
  while (struct dirent *e = readdir(dir)) {
    std::string full = base + e->d_name;
    // A path that is too long is skipped, since a truncated one would name a different file.
    if (full.size() < nameSize) offer(full);
  }
  closedir(dir);
  *count = stored;
  return stored;
}

// Four dot-separated decimal numbers (each capped at kIpNumberMax + 1).
bool four_numbers(const char *text, int n[4]) {
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // Stops accumulating once the cap is passed, so a long run of digits cannot overflow, yet
      // the remaining digits are still consumed.
      if (v <= kIpNumberMax) v = v * 10 + (*p - '0');
      ++p;
    }
    n[i] = static_cast<int>(v > kIpNumberMax ? kIpNumberMax + 1 : v);
    if (i < 3 && *p++ != '.') return false;
  }
  return *p == '\0';
}

bool is_ipv6(const char *text) {
  unsigned char buf[16];
  return inet_pton(AF_INET6, text, buf) == 1;
}

}  // namespace

int file_filter(FileFilterFn filter, const char *path, char (*names)[FILE_FILTER_NAME_SIZE], int *count) {
  if (filter == nullptr || path == nullptr || names == nullptr || count == nullptr || *count <= 0) {
    OTHER_LOG(QX_LOG_ERROR, "[%s:%d]-max_file_num=%d\n", __func__, __LINE__, count ? *count : 0);
    return -1;
  }
  int len = static_cast<int>(std::strlen(path));
  if (len < 1 || len > 254) {
    OTHER_LOG(QX_LOG_ERROR, "[%s:%d]-len=%d\n", __func__, __LINE__, len);
    return -4;
  }
  return scan(path, &names[0][0], FILE_FILTER_NAME_SIZE, count,
              [&](const char *full) { return filter(full) != 0; }, false);
}

int Fomatfile_filter(FormatFilterFn filter, const char *path, char (*names)[FORMAT_FILTER_NAME_SIZE],
                     int *count, void *argument) {
  if (filter == nullptr || path == nullptr || names == nullptr || count == nullptr || *count <= 0 ||
      argument == nullptr || std::strlen(path) >= FORMAT_FILTER_NAME_SIZE)
    return -1;
  return scan(path, &names[0][0], FORMAT_FILTER_NAME_SIZE, count,
              [&](const char *full) { return filter(full, argument) != 0; }, true);
}

// Gives 0 for equal strings and -256 when they differ at a real character. If one is a prefix of
// the other, the result is the signed value of the next character: "ab" against "abc" gives -99,
// and the reverse gives 99.
int strcmpx(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return -256;
  size_t i = 0;
  while (a[i] == b[i]) {
    if (a[i] == '\0') return 0;
    ++i;
  }
  if (a[i] == '\0' || b[i] == '\0')
    return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
  return -256;
}

// Ignores a UTF-8 byte order mark that only one side carries. The longer string is stripped first,
// and the other only if it is then the longer one. Strings of equal length are compared as they
// stand.
int strcmpxUTF8(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return -256;
  auto skip_bom = [](const char *s) {
    for (unsigned char c : {0xEF, 0xBB, 0xBF})
      if (static_cast<unsigned char>(*s) == c) ++s;
    return s;
  };
  if (std::strlen(a) > std::strlen(b)) {
    a = skip_bom(a);
    if (std::strlen(b) > std::strlen(a)) b = skip_bom(b);
  } else if (std::strlen(b) > std::strlen(a)) {
    b = skip_bom(b);
    if (std::strlen(a) > std::strlen(b)) a = skip_bom(a);
  }
  return strcmpx(a, b);
}

// Ignores case, and unlike strstr finds nothing for an empty part.
char *inner_stristr(const char *text, const char *part) {
  if (text == nullptr || part == nullptr || part[0] == '\0') return nullptr;
  size_t n = std::strlen(part);
  for (const char *p = text; *p; ++p)
    if (strncasecmp(p, part, n) == 0) return const_cast<char *>(p);
  return nullptr;
}

// Works on exactly `length` bytes and does not stop at a NUL. Removing "-" from the five bytes
// "a-b-c" leaves "abc" and two zero bytes; if nothing is removed, no terminator is added.
int StrFilter(char *text, int length, const char *set, int setLength) {
  if (text == nullptr || set == nullptr) return -1;
  if (length <= 0 || setLength <= 0) return 0;
  auto *work = static_cast<char *>(dvrMalloc(static_cast<unsigned>(length), kPoolPath, __LINE__));
  if (work == nullptr) return -1;
  int kept = 0;
  for (int i = 0; i < length; ++i)
    if (std::memchr(set, text[i], static_cast<size_t>(setLength)) == nullptr) work[kept++] = text[i];
  std::memset(work + kept, 0, static_cast<size_t>(length - kept));
  std::memcpy(text, work, static_cast<size_t>(length));
  dvrFree(work);
  return 0;
}

int ConverStrUpperToLower(char *text, int length) {
  if (text == nullptr) return -1;
  for (int i = 0; i < length; ++i) text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  return 0;
}

int OTHER_CutIllegalChar(char *text, int length) {
  if (text == nullptr || length <= 0) return 0;
  // Only the first 256 bytes are cleaned; anything after them stays as it was.
  if (length > kCutMax) length = kCutMax;
  char work[kCutMax];
  int kept = 0;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII and line ends survive. NUL bytes are kept too, so data behind an embedded
    // terminator keeps its separation.
    if ((c >= 32 && c <= 126) || c == '\r' || c == '\n' || c == 0) work[kept++] = static_cast<char>(c);
  }
  std::memset(work + kept, 0, static_cast<size_t>(length - kept));
  std::memcpy(text, work, static_cast<size_t>(length));
  return 0;
}

int if_has_bad_character(const char *text, const char *set) {
  // A missing argument counts as bad, so callers reject it.
  if (text == nullptr || set == nullptr) return 1;
  return std::strpbrk(text, set) != nullptr ? 1 : 0;
}

// Both limits are exclusive for what they count: with maxField 4, "abc" passes and "abcd" fails,
// and maxFields 3 allows two separators, hence three fields. Only the first character of
// `separator` is used.
int IsStringTooLong(const char *text, const char *separator, int maxField, int maxFields) {
  if (text == nullptr || separator == nullptr) return -1;
  int run = 0, separators = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == separator[0]) {
      run = 0;
      if (++separators >= maxFields) return -1;
    } else if (++run >= maxField) {
      return -1;
    }
  }
  return 0;
}

int chext(char *name, int size, const char *extension) {
  if (name == nullptr || extension == nullptr) return -2;
  char *dot = std::strrchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  // The sum covers stem, dot, extension and terminator: "a.jpeg" changed to "png" needs 1 + 1 + 3
  // + 1 = 6 bytes. The test comes before any write, so a failure leaves the name intact. The
  // extension is passed without its dot.
  if (size <= 0 || stem + 1 + std::strlen(extension) + 1 > static_cast<size_t>(size)) return -1;
  name[stem] = '.';
  std::strcpy(name + stem + 1, extension);
  return 0;
}

int ComString2Struct(const char *text, TComPara *record) {
  if (text == nullptr || text[0] == '\0' || record == nullptr) return -1;
  char fields[kComFields][kComFieldSize];
  // Fields absent from the text then read as 0 or an empty character.
  std::memset(fields, 0, sizeof fields);
  int n = SplitString(text, ",", fields, kComFieldSize, kComFields);
  if (n < 0) return -2;
  // atoi needs a terminator even when a field fills its whole slot.
  for (auto &f : fields) f[kComFieldSize - 1] = '\0';
  // "9600,N,8,1" yields 9600, 'N', 8 and 1.
  record->m_iBaudRate = std::atoi(fields[0]);
  record->m_cParity = fields[1][0];
  record->m_cDataBits = static_cast<int8_t>(std::atoi(fields[2]));
  record->m_cStopBits = static_cast<int8_t>(std::atoi(fields[3]));
  return 0;
}

int Valid_IP(const char *text) {
  if (text == nullptr) return -1;
  if (is_ipv6(text)) return 0;
  int n[4];
  if (!four_numbers(text, n)) return -1;
  if (n[0] >= 224 && n[0] <= 255) return IP_ERR_CLASS;
  if (n[0] > 255 || n[1] > 255 || n[2] > 255 || n[3] > 254) return IP_ERR_RANGE;
  return 0;
}

int Filter_IP(char *text, int size) {
  if (text == nullptr || size <= 0) return -1;
  if (is_ipv6(text)) return 0;
  int n[4];
  if (!four_numbers(text, n)) return -1;
  for (int v : n)
    if (v > kIpNumberMax) return -1;
  char out[64];
  std::snprintf(out, sizeof out, "%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
  // `size` must include the terminator; a result that does not fit leaves the text unchanged.
  if (std::strlen(out) >= static_cast<size_t>(size)) return -1;
  std::strcpy(text, out);
  return 0;
}

int Valid_IPMask(uint32_t address, uint32_t mask) {
  if (mask == 0 || mask == 0xFFFFFFFFu) return -1;
  uint32_t inverted = ~mask;
  // Adding 1 to an unbroken run of low ones clears them all: 0xFFFFFF00 inverts to 0xFF, and 0xFF
  // & 0x100 is 0. 0xFF00FF00 leaves 0x00FF0000 and is refused.
  if ((inverted & (inverted + 1)) != 0) return -1;  // ones, then zeros
  if ((address & inverted) == inverted) return -1;  // host part all ones
  return 0;
}

// Swaps the lowest and third bytes and keeps the other two, so 0x00112233 becomes 0x00332211.
// Applying it twice restores the value, which is why both directions share it.
uint32_t BGR2RGB(uint32_t c) { return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }
uint32_t RGB2BGR(uint32_t c) { return BGR2RGB(c); }
