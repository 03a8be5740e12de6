// Logger and shared helpers of the ONVIF plug-in. Internal to the plug-in:
// nothing here is exported from the shared library.
#ifndef ONVIF_HELPERS_H
#define ONVIF_HELPERS_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace onvif {

/* Log levels of OnvifLog. */
#define ONVIF_LOG_INFO 0
#define ONVIF_LOG_ERROR 0xff0000
#define ONVIF_LOG_TRACE 5656

int OnvifLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int RtspcLog(int level, const char *prefix, const char *suffix, const char *format, va_list args);
int RtspcLogLevel(int level, int *out);
void RtspcLogLevelPoll(void);
void LogTruncateIfLarge(FILE *stream);
void DebugSwitchPoll(void);
/* For tests: the RTSP-library log level last polled. */
int RtspcGetLogLevel(void);

/* Threads */
typedef struct ThreadHandle {
  int state;
  pthread_t id;
} ThreadHandle;
int ThreadInit(ThreadHandle *handle);
int ThreadCreateWithStack(ThreadHandle *handle, void *(*body)(void *), void *arg, size_t stackSize);
int ThreadCreate(ThreadHandle *handle, void *(*body)(void *), void *arg);
int ThreadDetach(ThreadHandle *handle);
/* Banner in the thread register file, written at the start of long-running
 * or detached threads. */
void ThreadBanner(const char *name, int line, const char *file);

/* Lock that does nothing until initialised. */
typedef struct Guard {
  pthread_mutex_t mutex;
  int inited;
} Guard;
int GuardInit(Guard *guard);
int GuardLock(Guard *guard);
int GuardUnlock(Guard *guard);
int GuardTryLock(Guard *guard);
/* Guards the calling thread holds (each hold of a recursive one counts). */
int GuardsHeld(void);
/* Runs on a thread each time it lets go of the last guard it held: the
 * plug-in sends there what it gathered for the manager while it held them. */
void GuardSetReleaseHook(void (*hook)(void));

/* Locked doubly-linked list of fixed-size elements. The plug-in's own list,
 * with C++ linkage so it never meets the host's list of the same name. */
typedef struct adt_dlist_node {
  struct adt_dlist_node *next;
  struct adt_dlist_node *prev;
  /* element bytes follow */
} adt_dlist_node;
typedef struct adt_dlist {
  adt_dlist_node *head;
  adt_dlist_node *tail;
  int elementSize;
  int count;
  pthread_mutex_t mutex;
} adt_dlist;
adt_dlist *adt_dlist_create(int elementSize);
adt_dlist_node *adt_dlist_add(adt_dlist *list, adt_dlist_node *node, const void *element);
int adt_dlist_remove(adt_dlist *list, adt_dlist_node *node);
adt_dlist_node *adt_dlist_head(adt_dlist *list);
adt_dlist_node *adt_dlist_next(adt_dlist_node *node);
int adt_dlist_size(adt_dlist *list);
void *adt_dlist_getdata(adt_dlist_node *node);
int adt_dlist_lock(adt_dlist *list);
int adt_dlist_unlock(adt_dlist *list);

/* Tagged allocation: 4-byte tag in front (1 host allocator, 2 malloc). */
void *PoolMalloc(size_t size);
void PoolFree(void *block);

/* Addresses and URLs */
int IsIpv4(const char *text);
int IsIpv6(const char *text);
int GetIpType(const char *text);
int is_valid_multi(const char *text);
int if_ip_equal(const char *a, const char *b);
size_t StrlCpy(char *dst, const char *src, size_t size);
int UrlSplit(char *protocol, int protocolSize, char *credentials, int credentialsSize, char *host,
             int hostSize, int *port, char *path, int pathSize, const char *url);
int UrlDecode(char *text, char **query);
const char *GetLinkLocalNetCardName(void);
int SetLinkLocalNetCardName(const char *name);
/* libqorvex exports a ReverseMAC of its own (":" only); the plug-in's, which
 * also takes "-", keeps a symbol of its own so both live in one program. */
#define ReverseMAC OnvifReverseMAC
int ReverseMAC(char *text, int size);
int HexEncode(const unsigned char *bytes, int count, char *text, int size);

/* Time zone */
void SetTimeZoneMtoff(void);
long GetTimeZoneMtoff(void);
void SetTimeZone(void);
/* mktime, one thread at a time with SetTimeZone (both rebuild the C
 * library's zone). */
time_t LocalMakeTime(struct tm *t);
long GetTimeZone(void);

/* Cell-motion bitmap codec (PackBits + base64). Encode answers the text
 * length, or -1 when the text does not fit or more cells are given than the
 * codec can carry. Decode answers the number of cells written. */
int CellBitsEncode(const unsigned char *cells, int count, char *text, int size);
int CellBitsDecode(const char *text, int length, unsigned char *cells, int size);

/* Values and codecs */
float ExchangeValue(float x, float a, float b, float c, float d);
int inner_IntCompare(const void *a, const void *b);
int str2profile(const char *text);
const char *profile2str(int profile);
int Str2VencType(const char *text);
int Str2EncodingIndex(const char *text);
const char *EncodingIndex2Str(int index);
int Str2AudioType(const char *text);
const char *AudioType2Str(int type);


int onvif_GetVersion(char *text);

/* Seconds since boot. */
long OnvifUptime(void);
/* Tests: seconds added to OnvifUptime, to pass long delays at once. */
extern std::atomic<long> g_lOnvifUptimeSkew;

/* Wake-up of threads that sleep between passes: a waiter that read the
 * count before its pass and then waits is woken by any signal since, so no
 * signal is lost, whatever the number of waiters. The plug-in's threads
 * never end, so an instance must never be destroyed: make it with new. */
class OnvifWake {
 public:
  unsigned Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }
  void Signal() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++count_;
    }
    cond_.notify_all();
  }
  /* Until a signal after `seen`, or `ms` milliseconds. */
  void Wait(unsigned seen, int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    cond_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return count_ != seen; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  unsigned count_ = 0;
};

/* Guard holder for C++ callers. */
class GuardHold {
 public:
  explicit GuardHold(Guard *g) : g_(g) { GuardLock(g_); }
  ~GuardHold() { GuardUnlock(g_); }
  GuardHold(const GuardHold &) = delete;
  GuardHold &operator=(const GuardHold &) = delete;

 private:
  Guard *g_;
};

#define ONVIF_LOG(level, fmt, ...) \
  OnvifLog((level), "%s %d %s " fmt, "src/" ONVIF_SRC, __LINE__, __func__, ##__VA_ARGS__)

}  // namespace onvif

#endif
