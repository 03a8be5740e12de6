// GB2312 <-> UTF-8 through iconv.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "qxhost_test.h"
#include "qxhost_text.h"

namespace {

int Convert(const char *to, const char *from, const char *src, char *dst, int dstSize) {
  if (dst == nullptr || dstSize <= 0) return -1;
  dst[0] = '\0';
  if (src == nullptr) return -1;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  char *in = const_cast<char *>(src);
  size_t inLeft = std::strlen(src);
  char *out = dst;
  size_t outLeft = static_cast<size_t>(dstSize) - 1;  // room for the terminator
  // Stops at the first character that does not convert or does not fit:
  // whole characters only, never a cut sequence.
  (void)iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  *out = '\0';
  return static_cast<int>(out - dst);
}

}  // namespace

int GB2312ToUTF8(const char *src, char *dst, int dstSize) {
  qxhost_record("GB2312ToUTF8", "%d", dstSize);
  return Convert("UTF-8", "GB2312", src, dst, dstSize);
}

int UTF8ToGB2312(const char *src, char *dst, int dstSize) {
  qxhost_record("UTF8ToGB2312", "%d", dstSize);
  return Convert("GB2312", "UTF-8", src, dst, dstSize);
}
