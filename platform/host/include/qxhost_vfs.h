/* The host's file layer, as far as the system uses it: buffered streams. */
#ifndef QXHOST_VFS_H
#define QXHOST_VFS_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* disk: the host's disk selector (0 = the file system as it stands).
 * Returns a stream handle or NULL. */
QX_API void *vfs_fopen(int disk, const char *path, const char *mode);
/* As fread: the number of whole items read. */
QX_API int vfs_fread(void *buffer, int size, int count, void *stream);
QX_API int vfs_fclose(void *stream);

QX_END_DECLS

#endif
