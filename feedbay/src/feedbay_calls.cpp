// The call rule's machinery (feedbay_internal.h): what a thread holds while
// it calls the host or a plug-in, the deferred callouts of the record
// mutex, the connection lock that hands its changes to its holder, stream
// record references, the intake's references and the slot calls' holds of a
// handle.
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "feedbay_internal.h"

namespace {

// Things of the manager's this thread holds or is inside of that forbid a
// wait for a connection lock: record mutexes, connection locks, reports,
// slot calls.
thread_local int t_noWait = 0;
// Reports of a plug-in this thread is inside of.
thread_local int t_inReport = 0;
// Record mutexes this thread holds, and the callouts it deferred meanwhile.
thread_local int t_chanLocks = 0;
thread_local std::vector<std::function<void()>> t_outbox;
// Slot calls this thread has in flight, per record: a disconnect made from
// inside one of them cannot wait for it.
thread_local std::vector<std::pair<const TIpChan *, int>> t_slotUses;

using ConnQueue = std::deque<std::function<void()>>;

void flush_outbox() {
  // A callout may take a record mutex and defer more: those run next.
  while (t_chanLocks == 0 && !t_outbox.empty()) {
    std::vector<std::function<void()>> now;
    now.swap(t_outbox);
    for (auto &fn : now) fn();
  }
}

int &own_uses(const TIpChan *rec) {
  for (auto &e : t_slotUses)
    if (e.first == rec) return e.second;
  t_slotUses.emplace_back(rec, 0);
  return t_slotUses.back().second;
}

void forget_use(const TIpChan *rec) {
  auto &v = t_slotUses;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].first == rec && v[i].second == 0) {
      v[i] = v.back();
      v.pop_back();
      return;
    }
}

int own_count(const TIpChan *rec) {
  for (const auto &e : t_slotUses)
    if (e.first == rec) return e.second;
  return 0;
}

// Short waits for other threads' brief holds (a follower's reference, a
// slot call): a yield first, then naps.
void pause_for(int round) {
  if (round < 16)
    sched_yield();
  else
    usleep(round < 200 ? 200 : 1000);
}

void free_stream_record(TIpChan *rec) {
  TIpChan *main = rec->m_pParentChan;
  pthread_mutex_destroy(&rec->m_tMutex);
  feedbay_free(rec);
  if (main != nullptr) main->m_iStreamsAlive.sub(1, std::memory_order_release);
}

}  // namespace

bool inner_MayWait(void) { return t_noWait == 0; }

NoWait::NoWait() { ++t_noWait; }
NoWait::~NoWait() { --t_noWait; }

// ---------------------------------------------------------------- record mutex

ChanLock::ChanLock(TIpChan *c) : m(&c->m_tMutex) {
  pthread_mutex_lock(m);
  ++t_chanLocks;
  ++t_noWait;
}

ChanLock::~ChanLock() {
  --t_noWait;
  --t_chanLocks;
  pthread_mutex_unlock(m);
  flush_outbox();
}

ChanTry::ChanTry(TIpChan *c) : m(nullptr) {
  if (pthread_mutex_trylock(&c->m_tMutex) != 0) return;
  m = &c->m_tMutex;
  ++t_chanLocks;
  ++t_noWait;
}

ChanTry::~ChanTry() {
  if (m == nullptr) return;
  --t_noWait;
  --t_chanLocks;
  pthread_mutex_unlock(m);
  flush_outbox();
}

ChanUnlocked::ChanUnlocked(TIpChan *c) : m(t_chanLocks == 1 ? &c->m_tMutex : nullptr) {
  // Only a single hold is let go: a deeper one belongs to a caller that
  // counts on it.
  if (m == nullptr) return;
  --t_noWait;
  --t_chanLocks;
  pthread_mutex_unlock(m);
  // What was deferred under it goes out first, in the order it was asked
  // for, before the call this opening is made for.
  flush_outbox();
}

ChanUnlocked::~ChanUnlocked() {
  if (m == nullptr) return;
  pthread_mutex_lock(m);
  ++t_chanLocks;
  ++t_noWait;
}

bool inner_HoldsChanLock(void) { return t_chanLocks > 0; }

void inner_Defer(std::function<void()> fn) {
  if (t_chanLocks == 0) {
    fn();
    return;
  }
  t_outbox.push_back(std::move(fn));
}

FieldLock::FieldLock(const TIpChan *c)
    : m(&inner_MainOf(const_cast<TIpChan *>(c))->m_tFieldMutex) {
  pthread_mutex_lock(m);
}

FieldLock::~FieldLock() { pthread_mutex_unlock(m); }

// ---------------------------------------------------------------- connection lock

void inner_ConnInit(TIpChan *main) {
  pthread_mutex_init(&main->m_tConnMutex, nullptr);
  pthread_cond_init(&main->m_tConnCond, nullptr);
  main->m_iConnDepth = 0;
  main->m_pConnQueue = new ConnQueue;
}

void inner_ConnDestroy(TIpChan *main) {
  delete static_cast<ConnQueue *>(main->m_pConnQueue);
  main->m_pConnQueue = nullptr;
  pthread_cond_destroy(&main->m_tConnCond);
  pthread_mutex_destroy(&main->m_tConnMutex);
}

namespace {

enum Take { kTaken, kBusy, kRefused };

ConnQueue &queue_of(TIpChan *main) { return *static_cast<ConnQueue *>(main->m_pConnQueue); }

// Makes up to `n` of the changes handed over, oldest first; this thread
// holds the lock once (depth 1) and its mutex, which is let go around each.
void run_handed(TIpChan *main, size_t n) {
  ConnQueue &queue = queue_of(main);
  for (; n > 0 && main->m_iConnDepth == 1 && !queue.empty(); --n) {
    std::function<void()> change = std::move(queue.front());
    queue.pop_front();
    pthread_mutex_unlock(&main->m_tConnMutex);
    change();
    pthread_mutex_lock(&main->m_tConnMutex);
  }
}

// The lock taken afresh by this thread: the changes handed over before come
// first, in their order.
void took(TIpChan *main, pthread_t self) {
  main->m_tConnOwner = self;
  main->m_iConnDepth = 1;
  ++t_noWait;
  run_handed(main, SIZE_MAX);
}

// Takes the lock: again when this thread holds it, else after a wait (for
// a thread that may wait, or when `wait` says it must). A thread that may not
// wait takes it in no other case, even when it is free: a report's thread
// that disconnected a channel would wait for the reports of others that
// might be doing the same for its own. It hands `change` over instead
// (kBusy): the holder makes it as it lets go, or, with the lock free, the
// clock's thread (inner_ConnService). From inside a report a change is
// handed over even when this thread holds the lock: it is made once the
// report has returned, so no record the report names goes under it. Nor
// does the holder make a change at once while changes handed over before
// it wait: it queues it behind them, so that a channel's changes are made
// in the order asked.
// Before a change is handed over, `refusal` may answer it (kRefused, the
// answer in *answer) while nothing stands before it: the lock free and no
// change waiting, so that nothing can change what it reads until the
// change would be made.
Take conn_take(TIpChan *main, std::function<void()> *change, bool wait,
               const std::function<int()> *refusal = nullptr, int *answer = nullptr) {
  const pthread_t self = pthread_self();
  pthread_mutex_lock(&main->m_tConnMutex);
  const bool mine = main->m_iConnDepth > 0 && pthread_equal(main->m_tConnOwner, self);
  if (mine && (wait || (t_inReport == 0 && queue_of(main).empty()))) {
    ++main->m_iConnDepth;
    pthread_mutex_unlock(&main->m_tConnMutex);
    ++t_noWait;
    return kTaken;
  }
  if (!wait && !inner_MayWait()) {
    const bool free = main->m_iConnDepth == 0;
    if (refusal != nullptr && *refusal && free && queue_of(main).empty()) {
      const int r = (*refusal)();
      if (r != kConnGo) {
        pthread_mutex_unlock(&main->m_tConnMutex);
        *answer = r;
        return kRefused;
      }
    }
    if (change != nullptr) queue_of(main).push_back(std::move(*change));
    pthread_mutex_unlock(&main->m_tConnMutex);
    if (free) inner_ConnWake();
    return kBusy;
  }
  while (main->m_iConnDepth > 0) pthread_cond_wait(&main->m_tConnCond, &main->m_tConnMutex);
  took(main, self);
  pthread_mutex_unlock(&main->m_tConnMutex);
  return kTaken;
}

}  // namespace

void inner_ConnLeave(TIpChan *rec) {
  TIpChan *main = inner_MainOf(rec);
  pthread_mutex_lock(&main->m_tConnMutex);
  // The last hold makes the changes handed over meanwhile, a few at a time:
  // the rest go to the next holder (first thing it does) or the clock's
  // thread, so that threads waiting for the lock get their turn.
  constexpr size_t kChangesPerHold = 4;
  run_handed(main, kChangesPerHold);
  const bool free = --main->m_iConnDepth == 0;
  const bool more = free && !queue_of(main).empty();
  if (free) pthread_cond_broadcast(&main->m_tConnCond);
  pthread_mutex_unlock(&main->m_tConnMutex);
  --t_noWait;
  if (more) inner_ConnWake();
}

bool inner_ConnPending(TIpChan *rec) {
  TIpChan *main = inner_MainOf(rec);
  pthread_mutex_lock(&main->m_tConnMutex);
  const bool pending = !queue_of(main).empty();
  pthread_mutex_unlock(&main->m_tConnMutex);
  return pending;
}

bool inner_ConnTry(TIpChan *rec) {
  TIpChan *main = inner_MainOf(rec);
  const pthread_t self = pthread_self();
  pthread_mutex_lock(&main->m_tConnMutex);
  bool taken = true;
  if (main->m_iConnDepth == 0) {
    took(main, self);
  } else if (pthread_equal(main->m_tConnOwner, self)) {
    ++main->m_iConnDepth;
    ++t_noWait;
  } else {
    taken = false;
  }
  pthread_mutex_unlock(&main->m_tConnMutex);
  return taken;
}

ConnHold::ConnHold(TIpChan *rec) : m(inner_MainOf(rec)) { conn_take(m, nullptr, true); }
ConnHold::~ConnHold() { inner_ConnLeave(m); }

int inner_ConnRun(TIpChan *rec, std::function<int()> change, int handed, std::function<int()> refusal) {
  TIpChan *main = inner_MainOf(rec);
  std::function<void()> later = [change] { change(); };
  int answer = handed;
  switch (conn_take(main, &later, false, &refusal, &answer)) {
    case kBusy: return handed;
    case kRefused: return answer;
    case kTaken: break;
  }
  const int r = change();
  inner_ConnLeave(main);
  return r;
}

// ---------------------------------------------------------------- stream records

TIpChan *inner_StreamRef(TIpChan *main, int stream) {
  if (main == nullptr || (stream != 1 && stream != 2)) return nullptr;
  qx::Shared<TIpChan *> &slot = stream == 1 ? main->m_pSIpChan : main->m_pPicIpChan;
  // Counted before the load: an unlink that follows waits for the count
  // (seq_cst on both sides), so the record outlives the reference's taking.
  main->m_iFollowers.add(1, std::memory_order_seq_cst);
  TIpChan *p = slot.load(std::memory_order_seq_cst);
  if (p != nullptr) p->m_iRefs.add(1, std::memory_order_relaxed);
  main->m_iFollowers.sub(1, std::memory_order_release);
  return p;
}

void inner_StreamUnref(TIpChan *rec) {
  if (rec == nullptr || rec->m_iSubStreamFlag == 0) return;
  if (rec->m_iRefs.sub(1, std::memory_order_acq_rel) == 0) free_stream_record(rec);
}

TIpChan *inner_StreamUnlink(TIpChan *main, qx::Shared<TIpChan *> *slot) {
  TIpChan *p = slot->exchange(nullptr, std::memory_order_seq_cst);
  if (p == nullptr) return nullptr;
  for (int round = 0; main->m_iFollowers.load(std::memory_order_seq_cst) != 0; ++round) pause_for(round);
  return p;
}

// ---------------------------------------------------------------- reports

InReport::InReport(TIpChan **c, int n) : chans(c), count(c != nullptr && n > 0 ? n : 0) {
  ++t_noWait;
  ++t_inReport;
  for (int i = 0; i < count; ++i)
    if (chans[i] != nullptr && chans[i]->m_iSubStreamFlag != 0) chans[i]->m_iRefs.add(1, std::memory_order_relaxed);
}

InReport::~InReport() {
  for (int i = 0; i < count; ++i)
    if (chans[i] != nullptr && chans[i]->m_iSubStreamFlag != 0) inner_StreamUnref(chans[i]);
  --t_inReport;
  --t_noWait;
}

// ---------------------------------------------------------------- slot calls

SlotLink::SlotLink(TIpChan *r) : rec(r), module(nullptr), handle(nullptr) {
  if (rec == nullptr) return;
  // Counted before the load: a disconnect detaches the handle, then waits
  // for the count (seq_cst on both sides).
  rec->m_iHandleUsers.add(1, std::memory_order_seq_cst);
  ++own_uses(rec);
  handle = rec->m_pMchan.load(std::memory_order_seq_cst);
  module = rec->m_pModule.load();
  if (handle == nullptr || module == nullptr) {
    module = nullptr;
    handle = nullptr;
  }
}

SlotLink::~SlotLink() {
  if (rec == nullptr) return;
  if (--own_uses(rec) == 0) forget_use(rec);
  rec->m_iHandleUsers.sub(1, std::memory_order_release);
}

void inner_Disconnect(TIpChan *rec) {
  void *h = rec->m_pMchan.exchange(nullptr, std::memory_order_seq_cst);
  if (h == nullptr) return;
  const int mine = own_count(rec);
  for (int round = 0; rec->m_iHandleUsers.load(std::memory_order_seq_cst) > mine; ++round) pause_for(round);
  feedbay_module_DisConnect(rec->m_pModule.load(), h, rec);
}
