/*
 * Replaces a file in one step: the data goes to a temporary file beside the target, is synced and
 * then renamed over it, so a reader finds either the old content or the new.
 */
#include "qx_filewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qx {

int WriteFileReplace(const char *path, const void *data, size_t length, mode_t mode) {
  if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) return -1;
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);  // O_EXCL, mode 0600
  if (fd < 0) return -1;
  const char *p = static_cast<const char *>(data);
  size_t left = length;
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (ok && (mode & 0777) != 0600) ok = fchmod(fd, mode & 0777) == 0;
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) {
    // unlink may change errno, and the caller should still see the value from before the cleanup.
    int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

}  // namespace qx
