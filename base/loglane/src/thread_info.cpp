// Thread registry: a red-black tree of ThrInfo records keyed by kernel tid.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "qx_dvrmem.h"
#include "thread_info.h"

// Keeps at most one record per thread, added by the thread itself through ThrInfo_DoRecord and
// removed by it through ThrInfo_Clear. One mutex guards the tree and a changed flag. Both calls
// set the flag and producing the listing clears it, which lets ThrInfo_Save leave the file alone
// when nothing has happened since.
FILE *fpThreadFile = nullptr;
int g_iProcThreadNum = 0;

namespace {

constexpr const char *kSrc = "src/thread_info";

struct Registry {
  std::mutex lock;
  rb_root root = RB_ROOT_INIT;
  bool changed = false;
};

// Allocated on first use and not deleted, so threads still running while static objects are
// destroyed can use the lock and the tree.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

int current_tid() { return static_cast<int>(syscall(SYS_gettid)); }

// The caller must hold the lock. The count is of nodes visited, hit or miss: with root 50 and
// children 30 and 70, looking for 70 or for 60 gives 2.
ThrInfo *find_locked(Registry &r, long tid, int *comparisons) {
  int n = 0;
  rb_node *node = r.root.rb_node;
  while (node != nullptr) {
    ++n;
    ThrInfo *info = rb_entry(node, ThrInfo, node);
    if (tid > info->threadId)
      node = node->rb_right;
    else if (tid < info->threadId)
      node = node->rb_left;
    else {
      if (comparisons) *comparisons = n;
      return info;
    }
  }
  if (comparisons) *comparisons = n;
  return nullptr;
}

// Appends to a bounded text; returns false once the buffer is full.
struct Listing {
  char *buf;
  int size;
  int used = 0;
  bool add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (used >= size) return false;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf + used, static_cast<size_t>(size - used), format, ap);
    va_end(ap);
    if (n < 0) return false;
    used += n;
    // vsnprintf returns the length it wanted, not what it wrote. With size 10 and used 6, a
    // 4-character text loses its last character to the terminator, so reaching size already counts
    // as full.
    if (used >= size) {
      used = size;
      return false;
    }
    return true;
  }
};

}  // namespace

int ThrInfo_DoRecord(const char *name, int line, void *argument) {
  if (name == nullptr) return -1;
  auto *info = static_cast<ThrInfo *>(dvrCalloc(1, sizeof(ThrInfo), kSrc, __LINE__));
  if (info == nullptr) {
    int e = errno;
    std::printf("Error. if(NULL == pstInfo) -[%s:%d]-iErr=-10 errno=%d errstr=%s ", __func__,
                __LINE__, e, std::strerror(e));
    return -10;
  }
  info->threadId = current_tid();
  std::snprintf(info->name, sizeof info->name, "%s", name);
  info->startTime = time(nullptr);
  info->line = line;
  info->argument = argument;

  Registry &r = registry();
  std::unique_lock<std::mutex> g(r.lock);
  r.changed = true;
  // Holds the address of the child pointer to fill, so the first record, which goes into the root
  // pointer, needs no special case.
  rb_node **link = &r.root.rb_node;
  rb_node *parent = nullptr;
  while (*link != nullptr) {
    parent = *link;
    ThrInfo *cur = rb_entry(parent, ThrInfo, node);
    if (info->threadId > cur->threadId)
      link = &parent->rb_right;
    else if (info->threadId < cur->threadId)
      link = &parent->rb_left;
    else {
      g.unlock();
      dvrFree(info);  // the first record of a thread stays
      return 0;
    }
  }
  rb_link_node(&info->node, parent, link);
  rb_insert_color(&info->node, &r.root);
  return 0;
}

int ThrInfo_Clear(void) {
  Registry &r = registry();
  ThrInfo *info;
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.changed = true;
    info = find_locked(r, current_tid(), nullptr);
    // Once unlinked under the lock, the record cannot be found by another thread, so it can be
    // freed after the lock is released.
    if (info != nullptr) rb_erase(&info->node, &r.root);
  }
  if (info != nullptr) dvrFree(info);
  return 0;
}

int ThrInfo_GetDebugInfo(char *buffer, int size) {
  if (buffer == nullptr) return -1;
  if (size <= 0) return 0;
  buffer[0] = '\0';
  Listing out{buffer, size};
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  bool room = out.add("Index\tThrId\tLine\t%-11stime\t\t\t\tName\n", "Arg");
  int index = 0;
  // Postorder lists children before their parent: 30 and 70 under root 50 come out as 30, 70, 50.
  // The walk stops at the first row that does not fit.
  for (rb_node *n = rb_first_postorder(&r.root); room && n != nullptr; n = rb_next_postorder(n)) {
    const ThrInfo *info = rb_entry(n, ThrInfo, node);
    char when[32];
    time_t t = info->startTime;
    if (ctime_r(&t, when) == nullptr) when[0] = '\0';
    // The 24 characters taken from the ctime_r text leave out its newline, keeping the name on the
    // same row.
    room = out.add("%d\t%ld\t%d\t%-11p%.24s\t%s\n", ++index, static_cast<long>(info->threadId),
                   info->line, info->argument, when, info->name);
  }
  // Cleared under the lock that covered the walk, so a thread recorded just afterwards sets it
  // again.
  r.changed = false;
  return out.used;
}

int ThrInfo_Save(const char *path) {
  if (path == nullptr) return -1;
  {
    Registry &r = registry();
    // Released before ThrInfo_GetDebugInfo is called, because that takes the same non-recursive
    // mutex and would deadlock.
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.changed) return 0;
  }
  std::vector<char> text(THRINFO_SAVE_BUFFER);
  int n = ThrInfo_GetDebugInfo(text.data(), THRINFO_SAVE_BUFFER);
  FILE *fp = std::fopen(path, "w");
  if (fp == nullptr) {
    int e = errno;
    std::printf("Error. if(NULL == fp) -[%s:%d]-iErr=-10 errno=%d errstr=%s ", __func__, __LINE__,
                e, std::strerror(e));
    return -10;
  }
  if (n > 0) std::fwrite(text.data(), 1, static_cast<size_t>(n), fp);
  std::fclose(fp);
  return 0;
}

int ThrInfo_SearchForTest(long threadId, int *comparisons) {
  int count = 0;
  bool found = false;
  ThrInfo copy{};
  {
    // Copy the record out under the lock: it may be cleared right after.
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    ThrInfo *info = find_locked(r, threadId, &count);
    if (info != nullptr) {
      copy = *info;
      found = true;
    }
  }
  if (comparisons != nullptr) *comparisons = count;
  if (found) {
    char when[32];
    time_t t = copy.startTime;
    if (ctime_r(&t, when) == nullptr) when[0] = '\0';
    std::printf("%d times compare cost to find ThreadId=%ld Name=%s Line=%d time=%s", count,
                static_cast<long>(copy.threadId), copy.name, copy.line, when);
  } else {
    std::printf("can't find thread whose id is %d\n", static_cast<int>(threadId));
  }
  return 0;
}
