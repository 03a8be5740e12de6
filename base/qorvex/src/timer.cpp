// Timer list: one thread ticking every 185 ms runs the due callbacks.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

#include "qx_threadrecord.h"
#include "qx_timer.h"

namespace {

struct TimerNode {
  timer_item item;
  TimerNode *next;
};

struct TimerList {
  std::mutex lock;
  TimerNode *head = nullptr;  // null: no list
  std::atomic<bool> threadStarted{false};
  pthread_t thread{};
  uint32_t tick = 0;
  std::atomic<uint32_t> scheduleTick{0};
  std::atomic<uint32_t> softDog{0};
  std::atomic<uint32_t> runCount{0};
  std::atomic<timer_func> lastCallback{nullptr};
};

TimerList &timers() {
  static TimerList *t = new TimerList;  // the timer thread uses it until exit
  return *t;
}

bool valid(const timer_item *item) {
  return item != nullptr && item->period != 0 && item->callback != nullptr;
}

bool same(const timer_item &a, const timer_item &b) {
  return a.period == b.period && a.callback == b.callback && a.arg == b.arg;
}

void add_ns(timespec &t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
}

bool later(const timespec &a, const timespec &b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Ticks follow an absolute schedule, so slow callbacks do not add up to
// drift; a pass that falls more than a tick behind starts a new schedule.
void *pthread_timer(void *) {
  ThrInfo_DoRecord("pthread_timer", __LINE__, nullptr);
  TimerList &t = timers();
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    uint32_t tick;
    {
      std::lock_guard<std::mutex> g(t.lock);
      tick = ++t.tick;
    }
    t.softDog.store(0);
    add_ns(next, QX_TIMER_TICK_US * 1000L);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec limit = next;
    add_ns(limit, QX_TIMER_TICK_US * 1000L);
    if (later(now, limit)) next = now;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    std::lock_guard<std::mutex> g(t.lock);
    for (TimerNode *n = t.head; n != nullptr; n = n->next) {
      if (n->item.period != 0 && tick % n->item.period == 0) {
        t.runCount.fetch_add(1);
        t.lastCallback.store(n->item.callback);
        n->item.callback(n->item.arg);
      }
    }
  }
  return nullptr;
}

struct TimerJob {
  timer_func callback;
  void *arg;
};

void *pthread_fuc(void *p) {
  TimerJob *job = static_cast<TimerJob *>(p);
  job->callback(job->arg);
  delete job;
  return nullptr;
}

bool on_timer_thread(TimerList &t) {
  return t.threadStarted.load() && pthread_equal(pthread_self(), t.thread);
}

}  // namespace

int init_timer(const timer_item *item) {
  if (!valid(item)) return -1;
  TimerList &t = timers();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.head != nullptr) return -2;
  TimerNode *node = new (std::nothrow) TimerNode{*item, nullptr};
  if (node == nullptr) return -3;
  t.head = node;
  if (!t.threadStarted) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&t.thread, &attr, pthread_timer, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      t.head = nullptr;
      delete node;
      return -3;
    }
    t.threadStarted.store(true);
  }
  return 0;
}

int add_timer(const timer_item *item) {
  if (!valid(item)) return -1;
  TimerList &t = timers();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.head == nullptr) return -2;
  TimerNode *node = new (std::nothrow) TimerNode{*item, nullptr};
  if (node == nullptr) return -4;
  TimerNode *last = t.head;
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return 0;
}

int del_timer(const timer_item *item) {
  if (!valid(item)) return -1;
  TimerList &t = timers();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.head == nullptr) return -2;
  for (TimerNode **link = &t.head; *link != nullptr; link = &(*link)->next) {
    if (same((*link)->item, *item)) {
      TimerNode *gone = *link;
      *link = gone->next;
      delete gone;
      break;
    }
  }
  return 0;
}

timer_item *search_timer(const timer_item *item) {
  if (item == nullptr || item->callback == nullptr) return nullptr;
  TimerList &t = timers();
  // Walk under the mutex so a concurrent del_timer cannot free a node under
  // us; callbacks (which run with the mutex held) walk without it.
  std::unique_lock<std::mutex> g(t.lock, std::defer_lock);
  if (!on_timer_thread(t)) g.lock();
  for (TimerNode *n = t.head; n != nullptr; n = n->next)
    if (same(n->item, *item)) return &n->item;
  return nullptr;
}

int timer_schedule(void) {
  TimerList &t = timers();
  uint32_t tick = t.scheduleTick.fetch_add(1) + 1;
  std::lock_guard<std::mutex> g(t.lock);
  for (TimerNode *n = t.head; n != nullptr; n = n->next) {
    if (n->item.period == 0 || tick % n->item.period != 0) continue;
    TimerJob *job = new (std::nothrow) TimerJob{n->item.callback, n->item.arg};
    if (job == nullptr) continue;  // this firing is dropped
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    if (pthread_create(&th, &attr, pthread_fuc, job) != 0) delete job;
    pthread_attr_destroy(&attr);
  }
  return 0;
}

uint32_t timer_GetSoftDog(void) { return timers().softDog.load(); }

void timer_IncreaseDog(void) { timers().softDog.fetch_add(1); }

void timer_GetDebug(char *text, int size) {
  if (text == nullptr || size <= 0) return;
  TimerList &t = timers();
  std::snprintf(text, static_cast<size_t>(size),
                "------------------- timer start -------------------\n"
                "count = %d, func = 0x%lx\n"
                "-------------------- timer end --------------------\n",
                static_cast<int>(t.runCount.load()),
                reinterpret_cast<unsigned long>(t.lastCallback.load()));
}
