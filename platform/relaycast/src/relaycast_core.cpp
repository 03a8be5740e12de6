// Event loop, log hooks and utilities of the RTSP/RTP client library.
#include <event2/event.h>
#include <event2/thread.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "relaycast.h"
#include "relaycast_internal.h"

namespace {

std::mutex g_logLock;
rtsp_log_fn g_logger = nullptr;
rtsp_log_level_fn g_levelQuery = nullptr;

std::mutex g_loopLock;
event_base *g_base = nullptr;
std::atomic<int> g_running{0};
std::atomic<bool> g_haveLoopTid{false};
pthread_t g_loopTid;

pthread_mutexattr_t g_recursive;
pthread_once_t g_recursiveOnce = PTHREAD_ONCE_INIT;

void InitRecursive() {
  pthread_mutexattr_init(&g_recursive);
  pthread_mutexattr_settype(&g_recursive, PTHREAD_MUTEX_RECURSIVE);
}

struct AttrInit {
  AttrInit() { pthread_once(&g_recursiveOnce, InitRecursive); }
} g_attrInit;

void *LoopThread(void *arg) {
  event_base *base = static_cast<event_base *>(arg);
  // libevent writes without MSG_NOSIGNAL: a peer that closes mid-write
  // must give this thread EPIPE, never end the host process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  g_loopTid = pthread_self();
  g_haveLoopTid = true;
  // Runs for the life of the process; EVLOOP_NO_EXIT_ON_EMPTY keeps it
  // waiting while no connection or timer is registered.
  event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
  g_running = 0;
  return nullptr;
}

struct TimerArg {
  event *ev;
  void (*fn)(void *);
  void *arg;
};

void TimerFired(evutil_socket_t, short, void *p) {
  TimerArg *t = static_cast<TimerArg *>(p);
  void (*fn)(void *) = t->fn;
  void *arg = t->arg;
  event_free(t->ev);
  delete t;
  fn(arg);
}

}  // namespace

namespace relaycast {

event_base *LoopBase() {
  std::lock_guard<std::mutex> lock(g_loopLock);
  return g_running ? g_base : nullptr;
}

bool OnLoopThread() { return g_haveLoopTid && pthread_equal(g_loopTid, pthread_self()); }

}  // namespace relaycast

extern "C" {

pthread_mutexattr_t *rtsp_attr_recursive = &g_recursive;

int rtsp_log_reg(rtsp_log_fn logger, rtsp_log_level_fn levelQuery) {
  if ((logger == nullptr) != (levelQuery == nullptr)) return -1;
  std::lock_guard<std::mutex> lock(g_logLock);
  g_logger = logger;
  g_levelQuery = levelQuery;
  return 0;
}

void rtsp_log(int level, const char *function, int line, const char *format, ...) {
  if (!format) return;
  rtsp_log_fn logger;
  rtsp_log_level_fn query;
  {
    std::lock_guard<std::mutex> lock(g_logLock);
    logger = g_logger;
    query = g_levelQuery;
  }
  if (!logger || !query) return;
  int code = 0;
  if (query(level, &code) != 0) return;
  char prefix[160];
  snprintf(prefix, sizeof(prefix), "[%s:%d] ", function ? function : "?", line);
  va_list args;
  va_start(args, format);
  logger(code, prefix, nullptr, format, args);
  va_end(args);
}

int rtsp_client_start(int threads) {
  if (threads < 1 || threads > 8) return -1;
  std::lock_guard<std::mutex> lock(g_loopLock);
  if (g_running) return 0;
  static std::once_flag threadsOnce;
  std::call_once(threadsOnce, [] { evthread_use_pthreads(); });
  if (!g_base) {
    // A timer never fires before its delay: libevent's default clock is the
    // coarse one (a few ms steps), and a cached loop time would date a timer
    // armed from another thread back to the loop's last wake-up.
    event_config *cfg = event_config_new();
    if (!cfg) return -1;
    event_config_set_flag(cfg, EVENT_BASE_FLAG_PRECISE_TIMER);
    event_config_set_flag(cfg, EVENT_BASE_FLAG_NO_CACHE_TIME);
    g_base = event_base_new_with_config(cfg);
    event_config_free(cfg);
    if (!g_base) return -1;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  g_running = 1;
  int rc = pthread_create(&tid, &attr, LoopThread, g_base);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    g_running = 0;
    return -1;
  }
  return 0;
}

int rtsp_client_running(void) { return g_running.load(); }

int rtsp_loop_add_timer(int ms, void (*fn)(void *), void *arg) {
  if (!fn || ms < 0) return -1;
  std::lock_guard<std::mutex> lock(g_loopLock);
  if (!g_running || !g_base) return -1;
  TimerArg *t = new (std::nothrow) TimerArg{nullptr, fn, arg};
  if (!t) return -1;
  t->ev = evtimer_new(g_base, TimerFired, t);
  if (!t->ev) {
    delete t;
    return -1;
  }
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (evtimer_add(t->ev, &tv) != 0) {
    event_free(t->ev);
    delete t;
    return -1;
  }
  return 0;
}

int rtsp_atoi(const char *text) { return text ? atoi(text) : 0; }

size_t rtsp_strlcpy(char *dst, const char *src, size_t size) {
  size_t n = src ? strlen(src) : 0;
  if (dst && size > 0) {
    size_t k = n < size - 1 ? n : size - 1;
    if (k) memcpy(dst, src, k);
    dst[k] = 0;
  }
  return n;
}

}  // extern "C"
