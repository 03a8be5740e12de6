// Timer list: one thread runs the due callbacks on a schedule of 185-ms
// ticks, sleeping through the ticks at which no timer is due.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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
  std::condition_variable changed;  // the list changed, or the soft dog was fed
  bool kicked = false;              // under lock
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

using Steady = std::chrono::steady_clock;
constexpr Steady::duration kTick = std::chrono::microseconds(QX_TIMER_TICK_US);

// The next tick after `tick` at which a timer of the list is due; false
// with no timer in the list. Under the lock.
bool next_due(const TimerList &t, uint32_t tick, uint32_t *due) {
  bool any = false;
  uint32_t best = 0;
  for (const TimerNode *n = t.head; n != nullptr; n = n->next) {
    if (n->item.period == 0) continue;
    const uint32_t ahead = n->item.period - tick % n->item.period;
    if (!any || ahead < best) best = ahead;
    any = true;
  }
  *due = tick + best;
  return any;
}

// Ticks follow an absolute schedule (tick n at base + n ticks), so slow
// callbacks do not add up to drift; a pass that falls more than a tick
// behind starts a new schedule. The thread wakes only at a tick where a
// timer is due, or when the list changes or the soft dog is fed.
void *pthread_timer(void *) {
  ThrInfo_DoRecord("pthread_timer", __LINE__, nullptr);
  TimerList &t = timers();
  std::unique_lock<std::mutex> g(t.lock);
  Steady::time_point base = Steady::now();
  uint32_t baseTick = t.tick;
  for (;;) {
    t.softDog.store(0);
    uint32_t due;
    const bool any = next_due(t, t.tick, &due);
    const Steady::time_point at = base + (due - baseTick) * kTick;
    if (any)
      t.changed.wait_until(g, at, [&t] { return t.kicked; });
    else
      t.changed.wait(g, [&t] { return t.kicked; });
    t.kicked = false;
    const Steady::time_point now = Steady::now();
    if (!any || now < at) {
      // Woken before the due tick: count the ticks that passed, then look
      // at the list again.
      uint32_t passed = baseTick + static_cast<uint32_t>((now - base) / kTick);
      if (any && static_cast<int32_t>(passed - due) >= 0) passed = due - 1;
      if (static_cast<int32_t>(passed - t.tick) > 0) t.tick = passed;
      continue;
    }
    if (now - at > kTick) {
      base = now;
      baseTick = due;
    }
    t.tick = due;
    for (TimerNode *n = t.head; n != nullptr; n = n->next) {
      if (n->item.period != 0 && due % n->item.period == 0) {
        t.runCount.fetch_add(1);
        t.lastCallback.store(n->item.callback);
        n->item.callback(n->item.arg);
      }
    }
  }
  return nullptr;
}

void kick(TimerList &t) {
  t.kicked = true;
  t.changed.notify_one();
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
  kick(t);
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
  kick(t);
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

// The timer thread clears the dog when it wakes: woken here, it shows that
// it is alive although no timer may be due for a while.
void timer_IncreaseDog(void) {
  TimerList &t = timers();
  t.softDog.fetch_add(1);
  std::unique_lock<std::mutex> g(t.lock, std::defer_lock);
  if (!on_timer_thread(t)) g.lock();
  kick(t);
}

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
