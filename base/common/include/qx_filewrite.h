/* Whole-file writes that never leave a half-written file or a window in
 * which a secret file has wider rights than asked. */
#ifndef QX_FILEWRITE_H
#define QX_FILEWRITE_H

#ifdef __cplusplus
#include <sys/types.h>

#include <cstddef>

namespace qx {

/* Writes data to a new file beside path, created exclusively with mode 0600
 * before any byte goes in, then widened to `mode` when that is wider and
 * renamed over path. 0, or -1 (nothing left behind, path untouched). */
int WriteFileReplace(const char *path, const void *data, size_t length, mode_t mode);

}  // namespace qx
#endif

#endif
