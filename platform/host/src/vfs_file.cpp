// Descriptor-level file layer of the host, over POSIX, with fault injection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "qxhost_file.h"
#include "qxhost_test.h"

namespace {
// Passes descriptor calls on to POSIX, logging most of them through qxhost_record, and injects
// faults a test has asked for. The controls at the end set process-wide atomics that open, read
// and write consult, so settings can change while other threads do I/O. Successful reads feed one
// running byte total, which drives both the read failure limit and the read hook.
std::atomic<bool> g_refuseDirect{false};
// Writes still to be cut short; each one cut takes one off the count.
std::atomic<int> g_shortWrites{0};
// Negative turns the limit off; 0 fails the very next read.
std::atomic<long long> g_failReadsAfter{-1};
// Summed over all descriptors since the last reset, not per file.
std::atomic<long long> g_totalRead{0};
std::atomic<void (*)(long long)> g_readHook{nullptr};
}  // namespace

int rec_Stat(const char *path, struct stat *st) {
  (void)st;
  qxhost_record("rec_Stat", "%s", path ? path : "(null)");
  errno = ENOENT;  // this host keeps no record files
  return -1;
}

int vfs_Stat(const char *path, struct stat *st) {
  if (path == nullptr || st == nullptr) return -1;
  return ::stat(path, st);
}

int vfs_Open(VfsFileRecord *record, const char *path, int flags) {
  if (record)
    qxhost_record("vfs_Open", "%s 0x%x record kind=%d length=%lld path=%s dev=%s", path ? path : "(null)",
                  flags, record->m_iKind, record->m_llLength, record->m_cPath, record->m_cDevType);
  else
    qxhost_record("vfs_Open", "%s 0x%x", path ? path : "(null)", flags);
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if ((flags & O_DIRECT) && g_refuseDirect) {
    errno = EINVAL;
    return -1;
  }
  // The mode counts only when the flags create a file; O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  return ::open(path, flags | O_CLOEXEC, 0644);
}

int vfs_Read(int fd, void *buffer, int size) {
  qxhost_record("vfs_Read", "%d %d", fd, size);
  long long limit = g_failReadsAfter;
  // Tested before reading, so the read that crosses the limit still succeeds in full: with limit
  // 100 and reads of 60, the total goes to 60, then 120, and the third read fails.
  if (limit >= 0 && g_totalRead >= limit) {
    errno = EIO;
    return -1;
  }
  ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
  if (n > 0) {
    long long total = g_totalRead += n;
    if (auto hook = g_readHook.load()) hook(total);
  }
  return static_cast<int>(n);
}

int vfs_Write(int fd, const void *buffer, int size) {
  qxhost_record("vfs_Write", "%d %d", fd, size);
  int shortWrites = g_shortWrites;
  // A failed exchange reloads shortWrites, so the loop ends with one short write claimed or with
  // none left; two threads can't claim the same one.
  while (shortWrites > 0 && !g_shortWrites.compare_exchange_weak(shortWrites, shortWrites - 1)) {
  }
  // shortWrites still holds the count before the decrement, so above 0 means this call claimed
  // one. A size of 7 becomes 3; a size of 1 becomes 0 and returns without a system call.
  if (shortWrites > 0) size /= 2;
  if (size == 0) return 0;
  return static_cast<int>(::write(fd, buffer, static_cast<size_t>(size)));
}

int vfs_fcntl(int fd, int command, int argument) {
  qxhost_record("vfs_fcntl", "%d %d %d", fd, command, argument);
  return ::fcntl(fd, command, argument);
}

int vfs_fsync(int fd) {
  qxhost_record("vfs_fsync", "%d", fd);
  return ::fsync(fd);
}

int vfs_Close(int fd) { return ::close(fd); }

int vfs_Unlink(const char *path) {
  qxhost_record("vfs_Unlink", "%s", path ? path : "(null)");
  if (path == nullptr) return -1;
  return ::unlink(path);
}

long long vfs_Seek(int fd, long long offset, int whence) {
  return static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), whence));
}

void qxhost_vfs_refuse_direct(int refuse) { g_refuseDirect = refuse != 0; }
void qxhost_vfs_short_writes(int count) { g_shortWrites = count; }
void qxhost_vfs_fail_reads_after(long long bytes) { g_failReadsAfter = bytes; }
void qxhost_vfs_set_read_hook(void (*hook)(long long)) { g_readHook = hook; }
void qxhost_vfs_reset(void) {
  g_refuseDirect = false;
  g_shortWrites = 0;
  g_failReadsAfter = -1;
  g_totalRead = 0;
  g_readHook = nullptr;
}
