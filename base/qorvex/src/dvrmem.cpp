// Memory accounting by module: source path -> named pool of libqxmem.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qxmem.h"
#include "qorvex_internal.h"

namespace {

// One pool of the table. A negative handle means not opened yet; limit is handed to QxMem_Open and
// stays 0 for the built-in rows.
struct MemModuleEntry {
  int handle;
  unsigned int limit;
  char pattern[DVRMEM_PATTERN_MAX + 1];
};

// One word per module; each occurs in the source paths of its module and in
// none of the modules listed before it. Base library files first, so that
// e.g. "thread_info" wins over the library's directory.
const char *const kBuiltin[DVRMEM_BUILTIN_ROWS] = {
    "thread_info", "rtmsg",    "rt_print",   "safe_circle_queue", "qx_system", "common_fun",
    "iniparser",   "dictionary", "feedbay/", "onvif/",            "voxlane/",  "qxravlon/",
    "push/",       "avplane/", "qxcurl/",    "panelbus/",         "cgishim/",  "qxencrypt/",
    "qxsecu/",     "qxtime/",  "other/",     "qorvex/",           "loglane/",  "qxmem/",
    "gui/",        "record/",  "playback/",  "network/",          "storage/",  "config/",
    "alarm/",      "ptz/",     "upgrade/",   "user/",             "log/",      "disk/",
    "preview/",    "decode/",  "encode/",    "audio/",            "p2p/",      "cloud/",
    "web/"};

// Rows below count are searched in order, and the row at count is the next one dvrRegMem fills.
// The general row lies outside that search and serves as the fallback.
struct ModuleTable {
  std::mutex lock;
  MemModuleEntry rows[DVRMEM_ROWS];
  int count = DVRMEM_BUILTIN_ROWS;
  ModuleTable() {
    // Zeroing first guarantees the terminator, since strncpy writes none when a pattern fills all
    // DVRMEM_PATTERN_MAX characters.
    std::memset(rows, 0, sizeof rows);
    for (int i = 0; i < DVRMEM_ROWS; ++i) rows[i].handle = -1;
    for (int i = 0; i < DVRMEM_BUILTIN_ROWS; ++i)
      std::strncpy(rows[i].pattern, kBuiltin[i], DVRMEM_PATTERN_MAX);
    std::strncpy(rows[DVRMEM_GENERAL_ROW].pattern, "generalDvr", DVRMEM_PATTERN_MAX);
  }
};

ModuleTable &table() {
  // Built on first use and never destroyed, so allocations made while the process is shutting down
  // still find the table.
  static ModuleTable *t = new ModuleTable;
  return *t;
}

// Opens the pool on first use and reuses its handle afterwards. The caller must hold the table
// lock. A failed open leaves the handle at -1, so the next request for this module tries again.
int open_row(MemModuleEntry &row) {
  if (row.handle >= 0) return row.handle;
  int h = QxMem_Open(row.pattern, nullptr, row.limit);
  if (h < 0) {
    int code = QxMem_Error();
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR, "%s %d err code = %d", "dvrGetMemHd",
                     __LINE__, code);
    return -1;
  }
  row.handle = h;
  return h;
}

// Takes the wrapper's own name and line along with the caller's file and line, so the log shows
// both places. The error code is fetched before any logging call runs.
void log_alloc_failure(const char *func, int srcLine, const char *file, int line) {
  int code = QxMem_Error();
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR, "%s %d fname:%s, line=%d, err code = %d",
                   func, srcLine, file ? file : "", line, code);
}

}  // namespace

const char *dvrmem_builtin_pattern(int row) {
  return (row >= 0 && row < DVRMEM_BUILTIN_ROWS) ? kBuiltin[row] : nullptr;
}

// Picks the first row whose pattern occurs anywhere in file, so the order of rows decides between
// several matches. "src/file", for example, contains none of the built-in words and goes to the
// general row unless a registered pattern matches it. A null file gives -1.
int dvrGetMemHd(const char *file) {
  if (file == nullptr) return -1;
  ModuleTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  for (int i = 0; i < t.count && i < DVRMEM_GENERAL_ROW; ++i)
    if (std::strstr(file, t.rows[i].pattern) != nullptr) return open_row(t.rows[i]);
  return open_row(t.rows[DVRMEM_GENERAL_ROW]);
}

// Registered patterns come after the built-in ones, so they only catch paths that no earlier row
// matches. Registering a pattern twice uses a second row that the first one hides. A pattern that
// is too long is cut, which makes it match more paths.
int dvrRegMem(const char *pattern, unsigned int limit) {
  if (pattern == nullptr) return -1;
  ModuleTable &t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.count >= DVRMEM_GENERAL_ROW) return -1;
  MemModuleEntry &row = t.rows[t.count];
  std::memset(row.pattern, 0, sizeof row.pattern);
  std::strncpy(row.pattern, pattern, DVRMEM_PATTERN_MAX);
  row.limit = limit;
  row.handle = -1;
  ++t.count;
  return 0;
}

void *dvrMalloc(unsigned int size, const char *file, int line) {
  int h = dvrGetMemHd(file);
  if (h < 0) return nullptr;
  // Only the low 16 bits of the handle are passed on; the other wrappers do the same.
  void *p = QxMem_Alloc(h & 0xffff, size);
  if (p == nullptr) log_alloc_failure(__func__, __LINE__, file, line);
  return p;
}

void *dvrCalloc(unsigned int count, unsigned int size, const char *file, int line) {
  int h = dvrGetMemHd(file);
  if (h < 0) return nullptr;
  void *p = QxMem_Calloc(h & 0xffff, count, size);
  if (p == nullptr) log_alloc_failure(__func__, __LINE__, file, line);
  return p;
}

// The pool is looked up from the calling file, also when block exists already. If that lookup
// fails, block is left untouched.
void *dvrRealloc(void *block, unsigned int size, const char *file, int line) {
  int h = dvrGetMemHd(file);
  if (h < 0) return nullptr;
  void *p = QxMem_Realloc(h & 0xffff, block, size);
  // A null result for size 0 is not treated as a failed allocation.
  if (p == nullptr && size != 0) log_alloc_failure(__func__, __LINE__, file, line);
  return p;
}

char *dvrStrdup(const char *text, const char *file, int line) {
  int h = dvrGetMemHd(file);
  if (h < 0) return nullptr;
  char *p = QxMem_Dup(h & 0xffff, text);
  if (p == nullptr) log_alloc_failure(__func__, __LINE__, file, line);
  return p;
}

int dvrFree(void *block) {
  if (block == nullptr) return 0;
  // Clear the first byte only of a block that is really ours and has data:
  // a foreign pointer is never written, and a 0-byte block's first byte is
  // its trailer.
  const auto *h = reinterpret_cast<const QxMemBlockHead *>(static_cast<char *>(block) -
                                                           sizeof(QxMemBlockHead));
  // The clearing has to come before QxMem_Free, because the block is no longer ours to write
  // afterwards.
  if (h->magic == QXMEM_MAGIC_LIVE && h->length > 0) *static_cast<char *>(block) = 0;
  int r = QxMem_Free(block);
  if (r != 0) {
    int code = QxMem_Error();
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR, "%s %d err _ptr = %p code = %d",
                     __func__, __LINE__, block, code);
  }
  return r;
}

// Blocks from here carry no QxMemBlockHead, so they go back through dvrFree_libc and not through
// dvrFree.
void *dvrMalloc_libc(unsigned int size) { return std::malloc(size); }
void dvrFree_libc(void *block) { std::free(block); }
int debug_memrecord_enable(void) { return 0; }
