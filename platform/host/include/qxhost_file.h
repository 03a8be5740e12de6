/* The host's descriptor-level file layer (which also knows the recorder's
 * own record files), as the system's file helpers use it, plus fault
 * injection for tests. */
#ifndef QXHOST_FILE_H
#define QXHOST_FILE_H

#include <sys/stat.h>

#include "qx_export.h"

QX_BEGIN_DECLS

/* Destination descriptor of a backup device. */
typedef struct VfsFileRecord {
  int m_iKind;             /* 2: a file copied from a record */
  long long m_llLength;    /* bytes */
  char m_cPath[23];        /* destination path, cut to 22 characters */
  char m_cDevType[8];      /* "sdv" */
} VfsFileRecord;

/* Status of one of the recorder's record files; -1 when the path is none. */
QX_API int rec_Stat(const char *path, struct stat *st);
QX_API int vfs_Stat(const char *path, struct stat *st);
/* open(2) with the given flags; a created file gets mode 0644. The record
 * is the destination descriptor of a backup device, or NULL. */
QX_API int vfs_Open(VfsFileRecord *record, const char *path, int flags);
QX_API int vfs_Read(int fd, void *buffer, int size);
QX_API int vfs_Write(int fd, const void *buffer, int size);
/* fcntl(fd, command, argument). */
QX_API int vfs_fcntl(int fd, int command, int argument);
QX_API int vfs_fsync(int fd);
QX_API int vfs_Close(int fd);
QX_API int vfs_Unlink(const char *path);
QX_API long long vfs_Seek(int fd, long long offset, int whence);

/* ---- for tests ---- */

/* Refuse opens that ask for direct I/O (EINVAL), as a device that cannot do
 * it does. */
QX_API void qxhost_vfs_refuse_direct(int refuse);
/* The next `count` writes store only half of what they were given (nothing
 * for one byte). */
QX_API void qxhost_vfs_short_writes(int count);
/* Reads fail (EIO) once `bytes` bytes have been read in all; -1 never. */
QX_API void qxhost_vfs_fail_reads_after(long long bytes);
/* Called after every successful vfs_Read with the bytes read so far in all
 * (NULL: none); a test may block in it to act at a known point. */
QX_API void qxhost_vfs_set_read_hook(void (*hook)(long long totalRead));
/* Restores the defaults above and the read counter. */
QX_API void qxhost_vfs_reset(void);

QX_END_DECLS

#endif
