// Shared helpers of the ONVIF plug-in: threads, locks, the list, tagged
// allocation, address and URL helpers, value and codec maps.
#define ONVIF_SRC "common"
#include <arpa/inet.h>
#include <ctype.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "plugkit/thread_start.h"
#include "util/onvif_helpers.h"
#include "thread_info.h"

// The host's global allocator, when the host process supplies one.
extern "C" void *qxmem_GlobalAlloc(unsigned int size) __attribute__((weak));
// Being weak, this is null when the host does not define it, so PoolFree must test it before the
// call.
extern "C" void qxmem_GlobalFree(void *block) __attribute__((weak));

namespace onvif {

namespace {
// Read by every thread that builds a link-local address, set by a host
// command: readers keep the text they got, so each name set stays.
std::atomic<const char *> g_linkLocalName{"eth0"};
// Set by the debug timer, read by the data threads.
std::atomic<long> g_tzMtoff{0};
}  // namespace

/* ---- threads ---- */

int ThreadInit(ThreadHandle *handle) {
  if (!handle) return -1;
  // The values -1 and 0 mark a handle without a thread. ThreadCreateWithStack refuses a handle
  // whose id is not 0, so this setup must come first.
  handle->state = -1;
  handle->id = 0;
  return 0;
}

// The handle changes only after a successful start, so it can be used again after a failure.
// Refused arguments give -1, and a failed start gives the code from StartThread.
int ThreadCreateWithStack(ThreadHandle *handle, void *(*body)(void *), void *arg,
                          size_t stackSize) {
  if (!handle || !body || handle->id != 0) return -1;
  pthread_t id;
  int rc = plugkit::StartThread(body, arg, stackSize, &id);
  if (rc != 0) return rc;
  // The new thread may already be running here, so its body must not count on finding its id in
  // the handle.
  handle->id = id;
  handle->state = 0;
  return 0;
}

int ThreadCreate(ThreadHandle *handle, void *(*body)(void *), void *arg) {
  return ThreadCreateWithStack(handle, body, arg, 0);
}

// The id stays in the handle after detaching, so ThreadInit must run again before the handle can
// start another thread.
int ThreadDetach(ThreadHandle *handle) {
  if (!handle || handle->id == 0) return -1;
  return pthread_detach(handle->id);
}

void ThreadBanner(const char *name, int line, const char *file) {
  // Threads of the plug-in start at once: the count is shared with them.
  int before = __atomic_fetch_add(&g_iProcThreadNum, 1, __ATOMIC_RELAXED);
  // The count has already gone up, with or without an output file, so banner numbers follow thread
  // starts rather than lines written.
  if (!fpThreadFile || before >= THRINFO_MAX_BANNERS) return;
  time_t now = time(nullptr);
  char when[32];
  // ctime_r needs at least 26 bytes and ends its text with a newline, so none is added below.
  ctime_r(&now, when);
  fputs(when, fpThreadFile);
  fprintf(fpThreadFile, "%d, PID = %d, PPID = %d, Thread ID = %lu, Thread Name: %s\r\n",
          before + 1, getpid(), getppid(), static_cast<unsigned long>(syscall(SYS_gettid)),
          name ? name : "");
  fprintf(fpThreadFile, "Created at line %d, file %s\r\n", line, file ? file : "");
  fprintf(fpThreadFile, "%s\r\n", std::string(81, '=').c_str());
  fflush(fpThreadFile);
}

/* ---- Guard ---- */

// Recursive: a thread that holds an object may run a helper that takes the
// same object's guard again.
int GuardInit(Guard *guard) {
  if (!guard) return -1;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&guard->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Lock, unlock and try-lock return -1 until this is set, so a zeroed Guard is refused rather
  // than used.
  guard->inited = 1;
  return 0;
}

namespace {
// Counts successful locks of the current thread over all guards, repeats included: one guard taken
// twice and another once makes 3.
thread_local int t_guardsHeld = 0;
std::atomic<void (*)(void)> g_guardReleaseHook{nullptr};
}  // namespace

int GuardsHeld(void) { return t_guardsHeld; }

// There is one hook for the whole process; a new one replaces the last, and null turns it off.
void GuardSetReleaseHook(void (*hook)(void)) { g_guardReleaseHook = hook; }

int GuardLock(Guard *guard) {
  if (!guard || !guard->inited) return -1;
  const int rc = pthread_mutex_lock(&guard->mutex);
  if (rc == 0) ++t_guardsHeld;
  return rc;
}

int GuardUnlock(Guard *guard) {
  if (!guard || !guard->inited) return -1;
  const int rc = pthread_mutex_unlock(&guard->mutex);
  // The hook runs only when the thread's last hold is gone, and after the mutex is released, so it
  // starts with no guard held by this thread. Inner unlocks of a recursive hold do not trigger it.
  if (rc == 0 && --t_guardsHeld == 0) {
    // The pointer is loaded once, so clearing the hook from another thread cannot make it null
    // between the test and the call.
    if (void (*hook)(void) = g_guardReleaseHook.load()) hook();
  }
  return rc;
}

// A guard busy in another thread gives a nonzero code and leaves the count alone; unlock only
// after a 0.
int GuardTryLock(Guard *guard) {
  if (!guard || !guard->inited) return -1;
  const int rc = pthread_mutex_trylock(&guard->mutex);
  if (rc == 0) ++t_guardsHeld;
  return rc;
}

/* ---- tagged allocation ---- */

// The tag sits in the 4 bytes right before the caller's block; the header
// is padded so the block keeps the alignment malloc gives.
constexpr size_t kPoolHead = alignof(max_align_t);

void *PoolMalloc(size_t size) {
  // Keeps size plus header within the 32-bit size that the host allocator takes. Without this the
  // cast below could wrap to a small block.
  if (size > 0xfffffff0u - kPoolHead) return nullptr;
  unsigned char *p = nullptr;
  uint32_t tag = 0;
  if (qxmem_GlobalAlloc) {
    p = static_cast<unsigned char *>(qxmem_GlobalAlloc(static_cast<unsigned>(size + kPoolHead)));
    tag = 1;
  }
  // Reached both when the host has no allocator and when its allocator returned null. The tag
  // records which one served the block, so the two can be mixed within one process.
  if (!p) {
    p = static_cast<unsigned char *>(malloc(size + kPoolHead));
    tag = 2;
  }
  if (!p) return nullptr;
  memcpy(p + kPoolHead - 4, &tag, 4);
  return p + kPoolHead;
}

// Takes only pointers that came from PoolMalloc, because it reads the tag in front of the block. A
// block with any other tag is left alone.
void PoolFree(void *block) {
  if (!block) return;
  unsigned char *p = static_cast<unsigned char *>(block) - kPoolHead;
  uint32_t tag;
  memcpy(&tag, p + kPoolHead - 4, 4);
  if (tag == 1) {
    if (qxmem_GlobalFree) qxmem_GlobalFree(p);
  } else if (tag == 2) {
    free(p);
  }
}

/* ---- list ---- */

adt_dlist *adt_dlist_create(int elementSize) {
  if (elementSize <= 0) return nullptr;
  adt_dlist *list = static_cast<adt_dlist *>(PoolMalloc(sizeof(adt_dlist)));
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "malloc fail");
    return nullptr;
  }
  list->head = list->tail = nullptr;
  list->elementSize = elementSize;
  list->count = 0;
  // Default attributes: unlike a Guard, this mutex is not recursive, so a thread must not lock the
  // list twice.
  pthread_mutex_init(&list->mutex, nullptr);
  return list;
}

// Appends when node is null or the tail, otherwise inserts right after node. The element is
// copied, and a null element gives a zeroed payload. The list's mutex is not taken here, so
// callers sharing a list hold adt_dlist_lock around the call.
adt_dlist_node *adt_dlist_add(adt_dlist *list, adt_dlist_node *node, const void *element) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "dlist is null");
    return nullptr;
  }
  // Header and payload share one allocation, so adt_dlist_getdata finds the data at node + 1 and
  // one PoolFree releases both.
  adt_dlist_node *n =
      static_cast<adt_dlist_node *>(PoolMalloc(sizeof(adt_dlist_node) + list->elementSize));
  if (!n) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "adt_dlist_add, malloc node failed");
    return nullptr;
  }
  if (element)
    memcpy(n + 1, element, list->elementSize);
  else
    memset(n + 1, 0, list->elementSize);
  if (!node || node == list->tail) {
    n->next = nullptr;
    n->prev = list->tail;
    if (list->tail)
      list->tail->next = n;
    else
      list->head = n;
    list->tail = n;
  } else {
    n->prev = node;
    n->next = node->next;
    // node is not the tail in this branch, so its next pointer is not null.
    node->next->prev = n;
    node->next = n;
  }
  list->count++;
  return n;
}

// The node must belong to this list. It is freed together with its data, so a loop that removes
// while walking has to fetch adt_dlist_next first.
int adt_dlist_remove(adt_dlist *list, adt_dlist_node *node) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "dlist is null");
    return 0;
  }
  if (!node) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "node is null");
    return 0;
  }
  if (node->prev)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  list->count--;
  PoolFree(node);
  return 1;
}

adt_dlist_node *adt_dlist_head(adt_dlist *list) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "dlist is null");
    return nullptr;
  }
  return list->head;
}

adt_dlist_node *adt_dlist_next(adt_dlist_node *node) { return node ? node->next : nullptr; }

int adt_dlist_size(adt_dlist *list) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "dlist is null");
    return 0;
  }
  return list->count;
}

// The pointer leads into the node itself and is valid only until that node is removed.
void *adt_dlist_getdata(adt_dlist_node *node) { return node ? static_cast<void *>(node + 1) : nullptr; }

int adt_dlist_lock(adt_dlist *list) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "dlist is null");
    return 0;
  }
  return pthread_mutex_lock(&list->mutex);
}

int adt_dlist_unlock(adt_dlist *list) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "dlist is null");
    return 0;
  }
  return pthread_mutex_unlock(&list->mutex);
}

/* ---- addresses ---- */

int IsIpv4(const char *text) {
  struct in_addr a;
  return text && inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int IsIpv6(const char *text) {
  struct in6_addr a;
  return text && inet_pton(AF_INET6, text, &a) == 1 ? 1 : 0;
}

// Gives 1 for IPv4, also when written in IPv6-mapped form, 3 for link-local IPv6, 2 for other IPv6
// and -1 for null or bad text.
int GetIpType(const char *text) {
  if (!text) return -1;
  if (IsIpv4(text)) return 1;
  struct in6_addr a;
  if (inet_pton(AF_INET6, text, &a) != 1) return -1;
  if (IN6_IS_ADDR_V4MAPPED(&a)) return 1;
  // Link-local is a 10-bit prefix, so only the top two bits of the second byte count: fe80 to febf
  // match, fec0 does not.
  if (a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80) return 3;
  return 2;
}

// The size of the result tells the family and the sign tells multicast: an IPv4 first byte of 239
// gives 1, one of 10 gives -1, and IPv6 gives 2 or -2. Bad or null text gives 0.
int is_valid_multi(const char *text) {
  struct in_addr a4;
  struct in6_addr a6;
  if (text && inet_pton(AF_INET, text, &a4) == 1) {
    unsigned first = ntohl(a4.s_addr) >> 24;
    return first >= 224 && first <= 239 ? 1 : -1;
  }
  if (text && inet_pton(AF_INET6, text, &a6) == 1) return a6.s6_addr[0] == 0xff ? 2 : -2;
  ONVIF_LOG(ONVIF_LOG_ERROR, "the ip is illegal!");
  return 0;
}

// Both texts as IPv6 bytes (IPv4 as its mapped form); false for bad text.
static bool ToV6(const char *text, struct in6_addr *out) {
  struct in_addr a4;
  if (inet_pton(AF_INET, text, &a4) == 1) {
    memset(out, 0, sizeof(*out));
    out->s6_addr[10] = 0xff;
    out->s6_addr[11] = 0xff;
    memcpy(&out->s6_addr[12], &a4, 4);
    return true;
  }
  return inet_pton(AF_INET6, text, out) == 1;
}

// Compares the 16 address bytes, not the text, so different spellings of one IPv6 address match,
// and an IPv4 address equals its mapped form. Invalid text counts as not equal.
int if_ip_equal(const char *a, const char *b) {
  if (!a || !b) return 0;
  struct in6_addr x, y;
  if (!ToV6(a, &x) || !ToV6(b, &y)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "invalid address %s / %s", a, b);
    return 0;
  }
  return memcmp(&x, &y, sizeof(x)) == 0 ? 1 : 0;
}

// Returns the full source length, so a result of size or more means the copy was cut. The copy is
// terminated whenever size is not 0, and a null source empties it.
size_t StrlCpy(char *dst, const char *src, size_t size) {
  if (!src) {
    if (dst && size) dst[0] = 0;
    return 0;
  }
  size_t len = strlen(src);
  if (dst && size) {
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
  }
  return len;
}

// Takes an explicit length because UrlSplit passes pieces from the middle of a string. A null or
// zero-sized target is skipped, which lets UrlSplit callers leave out parts they do not want.
static void CopyCut(char *dst, int size, const char *src, size_t len) {
  if (!dst || size <= 0) return;
  size_t n = len < static_cast<size_t>(size - 1) ? len : static_cast<size_t>(size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Outputs are cleared first, so a part the URL lacks reads as empty and a missing port as -1. An
// authority of "u:p@cam:554" gives credentials "u:p", host "cam" and port 554. Parts that are too
// long are cut without an error; only a null url gives -1.
int UrlSplit(char *protocol, int protocolSize, char *credentials, int credentialsSize, char *host,
             int hostSize, int *port, char *path, int pathSize, const char *url) {
  if (protocol && protocolSize > 0) protocol[0] = 0;
  if (credentials && credentialsSize > 0) credentials[0] = 0;
  if (host && hostSize > 0) host[0] = 0;
  if (path && pathSize > 0) path[0] = 0;
  if (port) *port = -1;
  if (!url) return -1;
  const char *colon = strchr(url, ':');
  // Text without a colon is taken whole as the path.
  if (!colon) {
    CopyCut(path, pathSize, url, strlen(url));
    return 0;
  }
  CopyCut(protocol, protocolSize, url, static_cast<size_t>(colon - url));
  const char *p = colon + 1;
  for (int i = 0; i < 2 && *p == '/'; ++i) ++p;
  // Ends the authority. The searches for '@', ']' and ':' stop here, so the same characters in a
  // path or query are not mistaken for separators. The path keeps its leading '/' or '?'.
  const char *end = p + strcspn(p, "/?");
  if (*end) CopyCut(path, pathSize, end, strlen(end));
  // credentials up to the last '@' of the authority
  const char *at = nullptr;
  for (const char *q = p; q < end; ++q)
    if (*q == '@') at = q;
  // With "u:a@b@cam" the credentials become "u:a@b", so a password may hold a plain '@'.
  if (at) {
    CopyCut(credentials, credentialsSize, p, static_cast<size_t>(at - p));
    p = at + 1;
  }
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the ']'. The
  // brackets are not copied to host.
  if (*p == '[') {
    const char *close = static_cast<const char *>(memchr(p, ']', static_cast<size_t>(end - p)));
    if (!close) {
      CopyCut(host, hostSize, p, static_cast<size_t>(end - p));
      return 0;
    }
    CopyCut(host, hostSize, p + 1, static_cast<size_t>(close - p - 1));
    if (close + 1 < end && close[1] == ':' && port) *port = atoi(close + 2);
    return 0;
  }
  const char *pc = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
  if (pc) {
    CopyCut(host, hostSize, p, static_cast<size_t>(pc - p));
    // atoi stops at the '/' or '?' after the digits; a colon with no digits gives port 0.
    if (port) *port = atoi(pc + 1);
  } else {
    CopyCut(host, hostSize, p, static_cast<size_t>(end - p));
  }
  return 0;
}

static int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in place and cuts the text at the first '?' or '#'. For "a%20b?x=1" text becomes "a b"
// and query points at "x=1" in the same buffer, still encoded. An escape cut short by the end
// returns 0 with the part decoded so far; one with non-hex digits is copied as it stands.
int UrlDecode(char *text, char **query) {
  if (!text) return 0;
  if (query) *query = nullptr;
  char *stop = text + strcspn(text, "?#");
  if (query && *stop) {
    // When '#' comes first, a later '?' still starts the query: "a#b?c" gives "c".
    char *q = *stop == '?' ? stop : strchr(stop, '?');
    if (q) *query = q + 1;
  }
  // Three characters become one, so w never overtakes r and unread text is not overwritten.
  char *r = text, *w = text;
  while (r < stop) {
    if (*r == '%') {
      if (r + 2 >= stop) {
        *w = 0;
        return 0;
      }
      int h = HexVal(r[1]), l = HexVal(r[2]);
      if (h >= 0 && l >= 0) {
        *w++ = static_cast<char>(h * 16 + l);
        r += 3;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = 0;
  return 1;
}

// The text stays valid for the life of the process, even after another name is set, so callers may
// keep the pointer.
const char *GetLinkLocalNetCardName(void) { return g_linkLocalName.load(std::memory_order_acquire); }

int SetLinkLocalNetCardName(const char *name) {
  if (!name) return -1;
  static std::mutex lock;
  // Entries are never erased and the set is never destroyed. Its nodes do not move on insert, so
  // text handed out earlier stays put.
  static std::set<std::string> &names = *new std::set<std::string>;
  // Names longer than 19 characters are cut.
  char clipped[20];
  StrlCpy(clipped, name, sizeof(clipped));
  std::lock_guard<std::mutex> hold(lock);
  // insert returns the existing entry for a repeated name, so memory grows only with distinct
  // names. The release store pairs with the acquire load in the getter.
  g_linkLocalName.store(names.insert(clipped).first->c_str(), std::memory_order_release);
  return 0;
}

// Reverses the groups in place and joins them with colons: "aa-bb-cc" becomes "cc:bb:aa". Text
// without a separator is left as it is and still returns 0.
int ReverseMAC(char *text, int size) {
  if (!text || size <= 0) return -1;
  size_t len = strlen(text);
  if (len >= static_cast<size_t>(size)) return -1;
  std::string groups[6];
  int n = 0;
  bool sawSep = false;
  std::string cur;
  // The loop includes the terminating NUL, which closes the last group.
  for (size_t i = 0; i <= len; ++i) {
    char c = text[i];
    if (c == ':' || c == '-' || c == 0) {
      if (c != 0 && i > 0) sawSep = true;
      if (n < 6) groups[n++] = cur.substr(0, 15);
      cur.clear();
      // Text after the sixth group is dropped.
      if (c == 0 || n >= 6) break;
    } else {
      cur += c;
    }
  }
  if (!sawSep) return 0;
  std::string out;
  for (int i = n - 1; i >= 0; --i) {
    out += groups[i];
    if (i) out += ':';
  }
  StrlCpy(text, out.c_str(), static_cast<size_t>(size));
  return 0;
}

// Appends to the text already in the buffer, so the caller must terminate it first, with an empty
// string for a fresh start. Only whole pairs are written. The result is 2 * count even when cut:
// two bytes into an empty buffer of size 4 write one pair but return 4.
int HexEncode(const unsigned char *bytes, int count, char *text, int size) {
  static const char kHex[] = "0123456789abcdef";
  if (!bytes || !text || size <= 0 || count < 0) return 0;
  size_t used = strnlen(text, static_cast<size_t>(size));
  for (int i = 0; i < count; ++i) {
    if (used + 2 >= static_cast<size_t>(size)) break;
    text[used++] = kHex[bytes[i] >> 4];
    text[used++] = kHex[bytes[i] & 15];
    text[used] = 0;
  }
  return 2 * count;
}

/* ---- time ---- */

void SetTimeZoneMtoff(void) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  g_tzMtoff.store(t.tm_gmtoff, std::memory_order_relaxed);
}

// Seconds east of UTC with summer time included, the opposite sign to GetTimeZone. It is 0 until
// SetTimeZoneMtoff runs and changes only when that runs again.
long GetTimeZoneMtoff(void) { return g_tzMtoff.load(std::memory_order_relaxed); }

// The C library's tzset frees and rebuilds its zone text, and mktime runs
// it too: the plug-in's threads call them one at a time.
static std::mutex &TzLock() {
  // Never destroyed, so threads still running at process exit can lock it.
  static std::mutex &lock = *new std::mutex;
  return lock;
}

void SetTimeZone(void) {
  std::lock_guard<std::mutex> hold(TzLock());
  tzset();
}

time_t LocalMakeTime(struct tm *t) {
  std::lock_guard<std::mutex> hold(TzLock());
  return mktime(t);
}

// As the C library's `timezone` (seconds west of UTC, summer time left out),
// but from the reentrant conversion: that global is rewritten by every
// tzset of any thread.
long GetTimeZone(void) {
  // localtime_r is not required to reread the zone setting, so tzset runs first.
  SetTimeZone();
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  if (t.tm_isdst > 0) {
    // In summer time now: half a year on (or back) is standard time.
    time_t other = now + 183 * 86400;
    struct tm o;
    localtime_r(&other, &o);
    if (o.tm_isdst > 0) {
      other = now - 183 * 86400;
      localtime_r(&other, &o);
    }
    // If both samples report summer time, the current offset is kept.
    if (o.tm_isdst <= 0) t = o;
  }
  // tm_gmtoff counts east, so the sign flips: a zone 8 hours ahead of UTC gives -28800.
  return -static_cast<long>(t.tm_gmtoff);
}

std::atomic<long> g_lOnvifUptimeSkew{0};

// Based on the monotonic clock, so setting the wall clock does not move it. Only differences mean
// anything, and a change of the skew shifts later readings.
long OnvifUptime(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) + g_lOnvifUptimeSkew;
}

/* ---- values and codecs ---- */

float ExchangeValue(float x, float a, float b, float c, float d) {
  // An empty source range would divide by zero below.
  if (a == b) return 0;
  // Maps x linearly from a..b to c..d: 5 in 0..10 becomes 50 in 0..100. Nothing is clamped, so 12
  // becomes 120.
  float fRet = c + (x - a) * (d - c) / (b - a);
  ONVIF_LOG(ONVIF_LOG_TRACE, "fRet = %.9G", static_cast<double>(fRet));
  return fRet;
}

// Compares instead of subtracting, since a difference of two ints can overflow and turn the order
// round.
int inner_IntCompare(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The result is the index that profile2str takes back. The match is exact in case, and null or
// unknown text gives -1.
int str2profile(const char *text) {
  static const char *const k[] = {"Baseline", "Main", "High"};
  for (int i = 0; text && i < 3; ++i)
    if (strcmp(text, k[i]) == 0) return i;
  ONVIF_LOG(ONVIF_LOG_ERROR, "str2profile error!");
  return -1;
}

const char *profile2str(int profile) {
  static const char *const k[] = {"Baseline", "Main", "High"};
  return profile >= 0 && profile < 3 ? k[profile] : nullptr;
}

namespace {
struct VencRow {
  const char *text;
  int type;
};
// Row order matters: Str2EncodingIndex and EncodingIndex2Str use the position, while Str2VencType
// uses the type. "H265" is index 3 but type 23. A new row goes at the end and needs the 4 raised
// in both index functions.
const VencRow kVenc[] = {{"H264", 21}, {"JPEG", 41}, {"MPV4-ES", 31}, {"H265", 23}};
const VencRow kAudio[] = {{"PCMA", 1}, {"PCMU", 2}, {"DVI4", 3}, {"G726", 36}, {"MP4A-LATM", 22}};
}  // namespace

int Str2VencType(const char *text) {
  for (const auto &r : kVenc)
    if (text && strcmp(text, r.text) == 0) return r.type;
  return -1;
}

int Str2EncodingIndex(const char *text) {
  for (int i = 0; i < 4; ++i)
    if (text && strcmp(text, kVenc[i].text) == 0) return i;
  return -1;
}

const char *EncodingIndex2Str(int index) { return index >= 0 && index < 4 ? kVenc[index].text : nullptr; }

int Str2AudioType(const char *text) {
  for (const auto &r : kAudio)
    if (text && strcmp(text, r.text) == 0) return r.type;
  return -1;
}

const char *AudioType2Str(int type) {
  for (const auto &r : kAudio)
    if (r.type == type) return r.text;
  return nullptr;
}

/* ---- version ---- */

int onvif_GetVersion(char *text) {
  if (!text) return -1;
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Fixed when this source is compiled, so the version shows that day and not the day of the call.
  const char *date = __DATE__;  // "Mmm dd yyyy"
  int month = 1;
  for (int i = 0; i < 12; ++i)
    if (strncmp(date, kMonths[i], 3) == 0) month = i + 1;
  // __DATE__ pads a one-digit day with a space, which atoi skips; " 5" is then printed as "05".
  int day = atoi(date + 4);
  int year = atoi(date + 7);
  // The caller's buffer must hold 32 bytes, as no size is passed in.
  snprintf(text, 32, "ONVIFC_V1.0.0.%04d%02d%02d", year, month, day);
  ONVIF_LOG(ONVIF_LOG_INFO, "%s : version = %s", __func__, text);
  return 0;
}

}  // namespace onvif
