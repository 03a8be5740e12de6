/*
 * Puts the value of QX_ROOTDIR before absolute paths and leaves relative ones alone, either in a
 * caller's buffer or as a string.
 */
#include "qx_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char *qx_rootpath(const char *path, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return nullptr;
  buf[0] = '\0';
  if (path == nullptr) return nullptr;
  const char *root = (path[0] == '/') ? std::getenv("QX_ROOTDIR") : nullptr;
  if (root == nullptr) root = "";
  int n = std::snprintf(buf, size, "%s%s", root, path);
  // snprintf returns the full length, so 8 characters do not fit a size of 8; the result is then
  // emptied, not cut.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return nullptr;
  }
  return buf;
}

namespace qx {
std::string RootPath(const char *path) {
  if (path == nullptr) return std::string();
  const char *root = (path[0] == '/') ? std::getenv("QX_ROOTDIR") : nullptr;
  std::string out = root ? root : "";
  out += path;
  return out;
}
}  // namespace qx
