/* File and directory helpers of libqorvex: the backup copy with a cancel
 * that the GUI gives through its status block, path helpers, disk use and
 * physical-memory maps. File access of the copy goes through the host's file
 * layer. */
#ifndef QX_FILE_H
#define QX_FILE_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define COPY_CHUNK_SIZE (512 * 1024)
#define COPY_FLUSH_BYTES (10 * 1024 * 1024)
#define COPY_WRITE_TRIES 10
/* Copy-cancel word of the GUI status block: its byte offset (not aligned)
 * and the value of a cancel request. */
#define COPY_CANCEL_OFFSET 1523
#define COPY_CANCEL_REQUEST 256
#define QX_PATH_MAX 256 /* bytes of a built path, terminator included */
#define QX_DIR_TEXT_MAX 64

/* Results of copy_file. */
#define COPY_OK 0
#define COPY_ERR_SOURCE_OPEN (-1)
#define COPY_ERR_DEST_OPEN (-2)
#define COPY_ERR_WRITE (-3)
#define COPY_ERR_READ (-4)
#define COPY_ERR_BUFFER (-5)
#define COPY_ERR_SOURCE_DIRECT (-6)
#define COPY_ERR_DEST_DIRECT (-7)
#define COPY_ERR_SOURCE_STAT (-8)

/* Copies length bytes of src to dst (negative: the whole source). dstRecord
 * is the host's descriptor of a backup device (a VfsFileRecord), used only
 * for a dst containing "/dev/scsi/host". With cancellable set, a cancel
 * request stops the copy before the next chunk, removes dst and returns 0.
 * The cancel word is cleared when a cancellable copy starts and ends. A
 * failed copy removes its partial destination. dst gets mode 0644. */
QX_API int copy_file(const char *src, const char *dst, void *dstRecord, long long length,
                     int cancellable);
/* 1 when the status block is attached and a cancel is requested, else 0. */
QX_API int GetCopyCtrlStatus(void);
/* 1 requests a cancel, 0 clears it; other values do nothing. */
QX_API void SetCopyCtrlStatus(int flag);
/* vfs_Read / vfs_Write repeated while they fail with EINTR. */
QX_API int safe_read(int fd, void *buffer, int size);
QX_API int safe_write(int fd, const void *buffer, int size);

/* Pointer to the last character when it is c, else NULL. */
QX_API char *last_char_is(const char *text, int c);
/* path "/" name in a new QX_PATH_MAX-byte block of the host's global
 * allocator (release with qxmem_GlobalFree); NULL when it does not fit or no
 * memory: a path is never cut. */
QX_API char *concat_path_file(const char *path, const char *name);
/* NULL for "." and "..", else concat_path_file. */
QX_API char *concat_subpath_file(const char *path, const char *name);
/* Deletes a file or a whole tree; 0 (also for a missing path), -1 when
 * something was not removed. */
QX_API int remove_file(const char *path);
QX_API int is_dir(const char *path);
/* 1 for a directory holding only directories that are empty in this sense. */
QX_API int is_empty_dir(const char *path);
/* In place: the part after the last "/"; -1 for NULL or a path longer than
 * 255 characters. */
QX_API int extract_file_name(char *path);
/* In place: the directory part, ending in "/"; -1 as above. */
QX_API int extract_file_path(char *path);
QX_API int make_dir(const char *path);
QX_API int Set_Dir(const char *path);
/* Copies the remembered directory into out (65 bytes) and forgets it. */
QX_API int Get_Dir(char *out);
QX_API int SetDeletelFileSize(int size);
/* Disk use of the tree, in bytes or (flags 0x200 / 0x400 / 0x800) KiB, MiB
 * or GiB rounded up; flag 1 follows a symbolic link given as the path. */
QX_API unsigned int du(const char *path, int flags);

QX_API int HI_Open(const char *path, int flags);
QX_API int HI_Close(int fd);
QX_API void *HI_MMap(void *address, unsigned int length, int protection, int flags, int fd,
                     long offset);
QX_API int HI_MUnMap(void *address, unsigned int length);
/* Address of length bytes of physical memory ("/dev/mem"), sharing a
 * mapping that holds the whole range; 0 on failure or for length 0. */
QX_API void *memmap(unsigned long physical, unsigned long length);
/* Drops a reference of the mapping holding address; 0, or -1. */
QX_API int memunmap(void *address);
QX_API void *mmapfile(const char *path, int length);
QX_API void *mmapfile_r(const char *path, int length);

QX_END_DECLS

#endif
