#include <cstring>

#include "qx_string.h"

int SplitStringToArrayEx(const char *text, const char *sep, char (*fields)[SPLIT_FIELD_SIZE],
                         int maxFields) {
  if (text == nullptr || sep == nullptr || fields == nullptr || sep[0] == '\0') return -1;
  const size_t sepLen = std::strlen(sep);
  int count = 0;
  const char *rest = text;
  while (*rest != '\0') {
    if (count >= maxFields - 1) return -1;  // this field would reach the limit
    const char *hit = std::strstr(rest, sep);
    if (hit == nullptr) {
      // Trailing text without a separator counts as one empty field.
      fields[count][0] = '\0';
      return count + 1;
    }
    size_t n = static_cast<size_t>(hit - rest);
    if (n >= SPLIT_FIELD_SIZE) return -2;
    std::memcpy(fields[count], rest, n);
    fields[count][n] = '\0';
    ++count;
    rest = hit + sepLen;
  }
  return count;
}
