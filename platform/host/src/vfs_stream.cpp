// Buffered file streams of the host's file layer, over the C library.
#include <cstdio>

#include "qxhost_test.h"
#include "qxhost_vfs.h"

// Wraps C library streams as opaque pointers, turning null arguments into failure results before
// they reach the library.
void *vfs_fopen(int disk, const char *path, const char *mode) {
  qxhost_record("vfs_fopen", "%d %s %s", disk, path ? path : "(null)", mode ? mode : "(null)");
  if (path == nullptr || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}

// The result counts whole items, not bytes; 0 can mean end of file, an error or rejected
// arguments.
int vfs_fread(void *buffer, int size, int count, void *stream) {
  if (buffer == nullptr || stream == nullptr || size <= 0 || count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                     static_cast<FILE *>(stream)));
}

int vfs_fclose(void *stream) {
  if (stream == nullptr) return -1;
  return std::fclose(static_cast<FILE *>(stream));
}
