// File helpers: the backup copy with cancel, paths and directories, disk use.
#define QX_SRC "src/file"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "qorvex_internal.h"
#include "qx_dvrmem.h"
#include "qx_file.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_file.h"

// The GUI status block of the GUI transport library; it resolves from the
// process once that library is loaded, and stays null without it.
extern "C" void *g_ptGuiSysStatus __attribute__((weak));

namespace {

constexpr const char *kModule = "libqorvex";
constexpr const char *kScsiHost = "/dev/scsi/host";
constexpr int kRecordPathMax = 22;
constexpr int kFileKindRecord = 2;
constexpr int kDeleteSizeMin = 16;
constexpr int kDeleteSizeMax = 1024;

#define FILE_LOG(level, ...)                                              \
  do {                                                                    \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, kModule, (level), __VA_ARGS__); \
  } while (0)

std::atomic<unsigned char *> g_statusBlock{nullptr};  // a block of the caller's, for tests
std::atomic<int> g_retryWaitMs{90};

// A block set through qx_file_set_status_block wins over the GUI one. The weak symbol needs two
// steps: its address is null when nothing defines it, and the pointer stored in it can be null as
// well.
unsigned char *status_block() {
  if (unsigned char *b = g_statusBlock.load()) return b;
  if (&g_ptGuiSysStatus == nullptr) return nullptr;
  return static_cast<unsigned char *>(g_ptGuiSysStatus);
}

// The word is not aligned and another process writes it: copy it in and
// out byte-wise, never through a uint32_t pointer.
uint32_t read_cancel_word(const unsigned char *block) {
  uint32_t v;
  // This fence binds only the compiler: it keeps the copy loop's repeated polls from being served
  // by an earlier read.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(&v, block + COPY_CANCEL_OFFSET, sizeof v);
  return v;
}

void write_cancel_word(unsigned char *block, uint32_t v) {
  std::memcpy(block + COPY_CANCEL_OFFSET, &v, sizeof v);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A single remembered path, shared by Set_Dir and Get_Dir under the lock. The set flag tells a
// stored empty text from nothing stored.
struct DirMemo {
  std::mutex lock;
  char text[QX_DIR_TEXT_MAX + 1] = "";
  bool set = false;
};
DirMemo &dir_memo() {
  static DirMemo *m = new DirMemo;
  return *m;
}
std::atomic<int> g_deleteFileSize{kDeleteSizeMin};

// One copy's open files and buffer; every exit releases what was obtained.
struct CopyJob {
  int src = -1;
  int dst = -1;
  void *buffer = nullptr;
  bool aligned = false;  // valloc'd: direct I/O is possible
  bool srcDirect = false;
  bool dstDirect = false;
  const char *dstPath = nullptr;
  bool dstCreated = false;

  ~CopyJob() {
    // The buffer's origin decides how it is released: valloc memory goes to free, while the
    // fallback came from dvrMalloc and must go to dvrFree.
    close_both();
    if (aligned)
      std::free(buffer);
    else if (buffer)
      dvrFree(buffer);
  }
  // Resetting each descriptor to -1 makes a second call harmless, which matters because fail and
  // copy_file call this before the destructor does. The destination is synced while it is still
  // open.
  void close_both() {
    if (dst >= 0) {
      vfs_fsync(dst);
      vfs_Close(dst);
      dst = -1;
    }
    if (src >= 0) {
      vfs_Close(src);
      src = -1;
    }
  }
  // A failed copy leaves nothing that could pass for a good one.
  int fail(int code) {
    close_both();
    // dstCreated is set only after the destination was opened, so an earlier failure never deletes
    // a file that was there before.
    if (dstCreated) vfs_Unlink(dstPath);
    return code;
  }
};

}  // namespace

void qx_file_set_status_block(void *block) { g_statusBlock = static_cast<unsigned char *>(block); }
void qx_file_set_retry_wait(int millis) { g_retryWaitMs = millis; }

// Without a status block the answer is 0, so a copy then runs to its end.
int GetCopyCtrlStatus(void) {
  unsigned char *b = status_block();
  return (b != nullptr && read_cancel_word(b) == COPY_CANCEL_REQUEST) ? 1 : 0;
}

void SetCopyCtrlStatus(int flag) {
  unsigned char *b = status_block();
  // Values other than 0 and 1 are ignored and leave a pending request as it is.
  if (b == nullptr || (flag != 0 && flag != 1)) return;
  write_cancel_word(b, flag ? COPY_CANCEL_REQUEST : 0);
}

// Repeats only when a signal interrupted the call. A short count is returned as it is, and the
// caller has to deal with the rest.
int safe_read(int fd, void *buffer, int size) {
  int n;
  do {
    n = vfs_Read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int safe_write(int fd, const void *buffer, int size) {
  int n;
  do {
    n = vfs_Write(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Copies length bytes, or the whole source when length is negative. When cancellable is set, the
// loop polls the cancel word before each chunk. A copy stopped by the user also returns COPY_OK,
// with the partial destination removed.
int copy_file(const char *src, const char *dst, void *dstRecord, long long length, int cancellable) {
  if (src == nullptr || dst == nullptr) return COPY_ERR_SOURCE_STAT;
  struct stat st;
  // Both lookups must fail before the source counts as missing; vfs_Stat is tried only after
  // rec_Stat.
  if (rec_Stat(src, &st) != 0 && vfs_Stat(src, &st) != 0) {
    FILE_LOG(QX_LOG_ERROR, "[%s:%d]-src=%s errno=%d\n", __func__, __LINE__, src, errno);
    return COPY_ERR_SOURCE_STAT;
  }
  if (length < 0) length = static_cast<long long>(st.st_size);

  CopyJob job;
  job.dstPath = dst;
  // valloc returns page-aligned memory, which direct I/O needs. With the dvrMalloc fallback,
  // aligned stays false and both files are opened through the page cache.
  job.buffer = valloc(COPY_CHUNK_SIZE);
  job.aligned = job.buffer != nullptr;
  if (!job.aligned) job.buffer = dvrMalloc(COPY_CHUNK_SIZE, QX_SRC, __LINE__);
  if (job.buffer == nullptr) {
    FILE_LOG(QX_LOG_ERROR, "[%s:%d]-malloc error. errno=%d\n", __func__, __LINE__, errno);
    return COPY_ERR_BUFFER;
  }

  auto *record = static_cast<VfsFileRecord *>(dstRecord);
  VfsFileRecord own;
  // Only a destination under the SCSI host path is opened with a record. Elsewhere the caller's
  // record is dropped, and where one is needed but absent, a local one is filled in, its path cut
  // to 22 characters.
  if (std::strstr(dst, kScsiHost) == nullptr) {
    record = nullptr;
  } else if (record == nullptr) {
    std::memset(&own, 0, sizeof own);
    own.m_iKind = kFileKindRecord;
    own.m_llLength = length;
    std::snprintf(own.m_cPath, sizeof own.m_cPath, "%.*s", kRecordPathMax, dst);
    std::snprintf(own.m_cDevType, sizeof own.m_cDevType, "sdv");
    record = &own;
  }

  if (cancellable) SetCopyCtrlStatus(0);  // a cancel left over is not for this copy

  // Direct I/O where the device takes it, else the page cache.
  auto open_file = [](VfsFileRecord *rec, const char *path, int flags, bool tryDirect, bool &direct) {
    // A refused direct open is not an error: the same path is opened again without the flag, and
    // direct tells the caller which mode it got.
    int fd = tryDirect ? vfs_Open(rec, path, flags | O_DIRECT) : -1;
    direct = fd >= 0;
    return fd >= 0 ? fd : vfs_Open(rec, path, flags);
  };
  job.dst = open_file(record, dst, O_WRONLY | O_CREAT | O_TRUNC, job.aligned, job.dstDirect);
  if (job.dst < 0) {
    FILE_LOG(QX_LOG_ERROR, "[%s:%d]-des=%s errno=%d\n", __func__, __LINE__, dst, errno);
    return COPY_ERR_DEST_OPEN;
  }
  job.dstCreated = true;
  // Stores the destination path for a later Get_Dir.
  Set_Dir(dst);
  // The source tries direct I/O only if the destination got it, so direct reads are never paired
  // with a cached destination.
  job.src = open_file(nullptr, src, O_RDONLY, job.dstDirect, job.srcDirect);
  if (job.src < 0) {
    FILE_LOG(QX_LOG_ERROR, "[%s:%d]-src=%s errno=%d\n", __func__, __LINE__, src, errno);
    return job.fail(COPY_ERR_SOURCE_OPEN);
  }

  auto *buf = static_cast<char *>(job.buffer);
  long long remain = length;
  long long total = 0;
  // Starts positive so that a length of 0, which never enters the loop, does not look like a read
  // error below.
  int lastRead = 1;
  while (remain > 0 && !(cancellable && GetCopyCtrlStatus())) {
    int chunk = COPY_CHUNK_SIZE;
    // A remainder of exactly COPY_CHUNK_SIZE is still a full block and stays direct; only a
    // smaller one gets here.
    if (remain < COPY_CHUNK_SIZE) {
      chunk = static_cast<int>(remain);
      // Direct I/O needs whole blocks: the short last chunk goes through the
      // page cache.
      if (job.srcDirect) {
        // F_SETFL replaces the status flags, so passing the bare access mode clears O_DIRECT on
        // the open descriptor.
        if (vfs_fcntl(job.src, F_SETFL, O_RDONLY) < 0) {
          std::perror("fcntl");
          FILE_LOG(QX_LOG_ERROR, "[%s:%d]-errno=%d\n", __func__, __LINE__, errno);
          return job.fail(COPY_ERR_SOURCE_DIRECT);
        }
        job.srcDirect = false;
      }
      if (job.dstDirect) {
        if (vfs_fcntl(job.dst, F_SETFL, O_WRONLY) < 0) {
          std::perror("fcntl");
          FILE_LOG(QX_LOG_ERROR, "[%s:%d]-errno=%d\n", __func__, __LINE__, errno);
          return job.fail(COPY_ERR_DEST_DIRECT);
        }
        job.dstDirect = false;
      }
    }
    lastRead = safe_read(job.src, buf, chunk);
    // Zero means the source ended before length was reached; it leaves the loop without counting
    // as an error. A negative result is handled after the loop.
    if (lastRead <= 0) break;
    int done = 0;
    for (int tries = 0;;) {
      int n = safe_write(job.dst, buf + done, lastRead - done);
      // A partial write moves done forward but still uses up a try. If 60 of 100 bytes are
      // written, the next attempt sends the remaining 40 from buf + 60. The count of tries starts
      // again with each chunk.
      if (n > 0) done += n;
      if (done >= lastRead) break;
      ++tries;
      FILE_LOG(QX_LOG_ERROR, "[%s:%d]-retry=%d iRet=%d iLen=%d iReadSize=%d\n", __func__, __LINE__,
               tries, n, done, lastRead);
      if (tries >= COPY_WRITE_TRIES) {
        FILE_LOG(QX_LOG_ERROR, "[%s:%d]-src=%s dst=%s errno=%d\n", __func__, __LINE__, src, dst, errno);
        return job.fail(COPY_ERR_WRITE);
      }
      usleep(static_cast<useconds_t>(g_retryWaitMs.load()) * 1000);
    }
    long long before = total;
    total += lastRead;
    remain -= lastRead;
    // The quotient changes only when a multiple of COPY_FLUSH_BYTES is reached or passed. Going
    // from 0.9 to 1.1 times that amount changes it from 0 to 1 and syncs, which limits how much
    // unwritten data piles up.
    if (total / COPY_FLUSH_BYTES != before / COPY_FLUSH_BYTES) vfs_fsync(job.dst);
  }
  if (lastRead < 0) {
    FILE_LOG(QX_LOG_ERROR, "[%s:%d]-src=%s des=%s errno=%d\n", __func__, __LINE__, src, dst, errno);
    return job.fail(COPY_ERR_READ);
  }
  // Syncs and closes before the mode is changed or the file removed; the destructor then finds
  // nothing left to close.
  job.close_both();
  chmod(dst, 0644);
  // Testing remain keeps a finished copy when the request arrives only after the last chunk.
  if (cancellable && remain > 0 && GetCopyCtrlStatus()) {
    vfs_Unlink(dst);
    FILE_LOG(QX_LOG_INFO, "%s user cancel! %s", __func__, dst);
  }
  // Clears the request that was just served, so it does not linger in the shared block.
  if (cancellable) SetCopyCtrlStatus(0);
  return COPY_OK;
}

// Returns a pointer to the last character inside text itself, or null when it differs or text is
// null or empty.
char *last_char_is(const char *text, int c) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  const char *last = text + std::strlen(text) - 1;
  return *last == c ? const_cast<char *>(last) : nullptr;
}

// Joins with exactly one slash at the seam: "/mnt/" and "//a" give "/mnt/a". A null or empty path
// counts as having no slash, so "a" becomes "/a". The caller releases the result with
// qxmem_GlobalFree.
char *concat_path_file(const char *path, const char *name) {
  if (path == nullptr) path = "";
  if (name == nullptr) name = "";
  while (*name == '/') ++name;
  const char *sep = last_char_is(path, '/') ? "" : "/";
  char *out = static_cast<char *>(qxmem_GlobalAlloc(QX_PATH_MAX));
  if (out == nullptr) return nullptr;
  int n = std::snprintf(out, QX_PATH_MAX, "%s%s%s", path, sep, name);
  // An overlong result is refused rather than returned cut, since a cut path could name a
  // different file.
  if (n < 0 || n >= QX_PATH_MAX) {
    FILE_LOG(QX_LOG_ERROR, "[%s:%d]-path too long: %s/%s\n", __func__, __LINE__, path, name);
    qxmem_GlobalFree(out);
    return nullptr;
  }
  return out;
}

char *concat_subpath_file(const char *path, const char *name) {
  // Refusing the two special names keeps a directory walk from descending into itself or its
  // parent.
  if (name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) return nullptr;
  return concat_path_file(path, name);
}

// Deletes a file or a whole tree. A path that does not exist counts as success. After a failed
// entry the walk goes on and removes what it can, but the result stays -1.
int remove_file(const char *path) {
  if (path == nullptr) return -1;
  struct stat st;
  // lstat looks at a symbolic link itself, so the link is unlinked and the tree it points to is
  // left alone.
  if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 ? 0 : -1;
  DIR *dir = opendir(path);
  if (dir == nullptr) return -1;
  int result = 0;
  while (struct dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    char *sub = concat_subpath_file(path, e->d_name);
    if (sub == nullptr) {  // never remove a cut path: it may name another file
      result = -1;
      continue;
    }
    if (remove_file(sub) != 0) result = -1;
    qxmem_GlobalFree(sub);
  }
  closedir(dir);
  if (rmdir(path) != 0) result = -1;
  return result;
}

// Because of lstat, a symbolic link to a directory gives 0 when the path names the link itself.
int is_dir(const char *path) {
  struct stat st;
  return (path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

// Counts a directory as empty when its tree holds nothing but directories. For a file the
// recursive call fails the is_dir test and returns 0, which ends the walk at once.
int is_empty_dir(const char *path) {
  if (path == nullptr || std::strlen(path) >= QX_PATH_MAX || !is_dir(path)) return 0;
  DIR *dir = opendir(path);
  if (dir == nullptr) return 0;
  int empty = 1;
  while (struct dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    char *sub = concat_path_file(path, e->d_name);
    bool ok = sub != nullptr && is_empty_dir(sub);
    qxmem_GlobalFree(sub);
    if (!ok) {
      empty = 0;
      break;
    }
  }
  closedir(dir);
  return empty;
}

int extract_file_name(char *path) {
  if (path == nullptr || std::strlen(path) > QX_PATH_MAX - 1) return -1;
  const char *slash = std::strrchr(path, '/');
  // Source and target overlap, hence memmove; the extra 1 carries the terminator along. "/a/b.txt"
  // becomes "b.txt", and a path without a slash stays unchanged.
  if (slash != nullptr) std::memmove(path, slash + 1, std::strlen(slash + 1) + 1);
  return 0;
}

// Cuts path in place to its directory part, ending in a slash. "/a/b.txt" becomes "/a/" and a bare
// "b.txt" becomes empty. An existing directory is kept whole and gains a slash if it has none, so
// the buffer needs room for one more character.
int extract_file_path(char *path) {
  if (path == nullptr) return -1;
  size_t n = std::strlen(path);
  if (n > QX_PATH_MAX - 1) return -1;
  if (is_dir(path)) {
    if (n > 0 && path[n - 1] != '/') {
      if (n + 1 > QX_PATH_MAX - 1) return -1;
      path[n] = '/';
      path[n + 1] = '\0';
    }
    return 0;
  }
  // Without dropping the trailing slash first, strrchr would find that one and the last component
  // would stay. If "/x/y" is no directory, "/x/y/" becomes "/x/".
  if (n > 0 && path[n - 1] == '/') path[--n] = '\0';
  char *slash = std::strrchr(path, '/');
  if (slash != nullptr)
    slash[1] = '\0';
  else
    path[0] = '\0';
  return 0;
}

// Creates only the last component, so the parent must exist. A directory already in place counts
// as success and has its mode brought to 0755.
int make_dir(const char *path) {
  if (path == nullptr || path[0] == '\0') return -1;
  if (mkdir(path, 0777) == 0) return 0;
  struct stat st;
  if (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    if ((st.st_mode & 07777) != 0755) {
      FILE_LOG(QX_LOG_INFO, "%s existed, and it's a direct.Now will chage its mode!\n", path);
      chmod(path, 0755);
    }
    return 0;
  }
  if (errno != EEXIST && mkdir(path, 0755) == 0) return 0;
  return -1;
}

int Set_Dir(const char *path) {
  if (path == nullptr) return -1;
  DirMemo &m = dir_memo();
  std::lock_guard<std::mutex> g(m.lock);
  // A path longer than QX_DIR_TEXT_MAX is cut, and a new call replaces a text not yet fetched.
  std::snprintf(m.text, sizeof m.text, "%s", path);
  m.set = true;
  return 0;
}

int Get_Dir(char *out) {
  DirMemo &m = dir_memo();
  std::lock_guard<std::mutex> g(m.lock);
  if (out == nullptr || !m.set) return -1;
  // Copies the whole array whatever the text length, so out must hold QX_DIR_TEXT_MAX + 1 bytes.
  // The text can be fetched once; until the next Set_Dir further calls return -1.
  std::memcpy(out, m.text, sizeof m.text);
  m.text[0] = '\0';
  m.set = false;
  return 0;
}

int SetDeletelFileSize(int size) {
  // Out-of-range sizes are clamped, not refused: 5 becomes 16 and 2000 becomes 1024.
  if (size < kDeleteSizeMin) size = kDeleteSizeMin;
  if (size > kDeleteSizeMax) size = kDeleteSizeMax;
  g_deleteFileSize = size;
  return 0;
}

int qx_file_delete_size(void) { return g_deleteFileSize; }

namespace {

// Blocks of 512 bytes below path (path itself included).
unsigned long long do_du(const char *path, bool follow) {
  struct stat st;
  int r = follow ? stat(path, &st) : lstat(path, &st);
  if (r != 0) {
    FILE_LOG(QX_LOG_ERROR, "[%s.%s.%d]Stat file %s error, errno = %d.", QX_SRC, __func__, __LINE__,
             path, errno);
    return 0;
  }
  unsigned long long blocks = static_cast<unsigned long long>(st.st_blocks);
  if (!S_ISDIR(st.st_mode)) return blocks;
  DIR *dir = opendir(path);
  // A directory that cannot be read still contributes its own blocks.
  if (dir == nullptr) return blocks;
  const char *sep = last_char_is(path, '/') ? "" : "/";
  while (struct dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strncmp(e->d_name, "..", 2) == 0) continue;
    char sub[QX_PATH_MAX];
    int n = std::snprintf(sub, sizeof sub, "%s%s%s", path, sep, e->d_name);
    if (n < 0 || n >= static_cast<int>(sizeof sub)) {
      FILE_LOG(QX_LOG_ERROR, "[%s.%s.%d]Stat file %s/%s error, errno = %d.", QX_SRC, __func__, __LINE__,
               path, e->d_name, ENAMETOOLONG);
      continue;
    }
    // Entries below the top are never followed through symbolic links, whatever the caller chose,
    // so a link back to a parent cannot make the walk endless.
    blocks += do_du(sub, false);
  }
  closedir(dir);
  return blocks;
}

}  // namespace

// Bit 0 of flags follows path if it is a link. The highest of the three unit bits wins: 0x800 for
// GiB, 0x400 for MiB, 0x200 for KiB, and bytes with none of them.
unsigned int du(const char *path, int flags) {
  if (path == nullptr) return 0;
  unsigned long long bytes = do_du(path, (flags & 1) != 0) * 512ULL;
  unsigned long long unit = 1;
  if (flags & 0x800)
    unit = 1ULL << 30;
  else if (flags & 0x400)
    unit = 1ULL << 20;
  else if (flags & 0x200)
    unit = 1ULL << 10;
  // Rounds up to whole units: 3 blocks are 1536 bytes, and with 0x200 that gives (1536 + 1023) /
  // 1024 = 2.
  return static_cast<unsigned int>((bytes + unit - 1) / unit);
}
