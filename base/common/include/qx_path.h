/* Fixed absolute paths of the system go through the root prefix taken from
 * the environment variable QX_ROOTDIR (unset or empty: the real path), so a
 * test can run the libraries against a directory of its own. */
#ifndef QX_PATH_H
#define QX_PATH_H

#include <stddef.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* Writes the prefixed form of `path` into `buf` and returns `buf`; returns
 * NULL (and an empty text) when it does not fit. Relative paths are kept. */
char *qx_rootpath(const char *path, char *buf, size_t size);

#ifdef __cplusplus
}
namespace qx {
std::string RootPath(const char *path);
}
#endif

#endif
