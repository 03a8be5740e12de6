// Device outboxes: what the plug-in tells the manager about a device (its
// reports and frames), and the calls of the host's own callbacks about it
// (playback, record queries), wait here while the thread that made them
// holds a work lock, and go out in the order they were made, one device's
// entries sent by one thread at a time, with no lock of the plug-in held:
// the manager and the host may call any slot back from inside, on this
// thread or another.
//
// An entry copies the channels bound to its records and the record its
// value points at when it is made. When it is sent it first passes the
// gates of those records, then checks that the channels are still bound
// (a DisConnect unbinds under the work lock, then drains the gate): a
// channel unbound since is left out, so none is named once its DisConnect
// has returned, and a channel let go of and bound again (or made again at
// the same address) meanwhile is another binding, left out as well. The
// gates are passed when an entry goes out, not when it is made: a
// DisConnect never waits for entries queued behind a call the manager has
// not returned from.
//
// An outbox is bounded (kOutboxMostEntries, outbox.h), counting what a
// sender has taken over: while another thread sends it, the receive worker
// takes no more of the device than there is room for (session/worker.cpp),
// so a sender held in the host holds back the device's connections, not the
// plug-in's memory.
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "device/device.h"
#include "device/outbox.h"
#include "plugkit/report_gate.h"
#include "qxhost_datacenter.h"

namespace qxravlon {

namespace {

thread_local int t_held = 0;                       // work locks this thread holds
thread_local std::vector<NvsItem *> t_touched;     // devices it left entries for
thread_local bool t_steady = false;                // the receive worker
thread_local std::vector<const NvsItem *> t_handing;  // devices whose entry it hands on now
std::atomic<bool> g_steadyRuns{false};             // the receive worker runs

// Host calls this thread makes before its slot returns.
struct BeforeReturn {
  plugkit::ReportGate *gate;
  std::function<void()> call;
};
thread_local std::vector<BeforeReturn> t_beforeReturn;

struct Outbox {
  std::mutex lock;
  std::deque<OutboxEntry> queue;
  bool sending = false;  // a thread sends the queue; others only add to it
  // What it holds, what a sender took over and has not sent included.
  std::atomic<size_t> entries{0}, bytes{0};
};

void Hold(Outbox &b, const OutboxEntry &e) {
  b.entries.fetch_add(1, std::memory_order_relaxed);
  b.bytes.fetch_add(e.weight, std::memory_order_relaxed);
}

void LetGo(Outbox &b, const OutboxEntry &e) {
  b.entries.fetch_sub(1, std::memory_order_relaxed);
  b.bytes.fetch_sub(e.weight, std::memory_order_relaxed);
}

struct Boxes {
  std::mutex lock;
  std::unordered_map<const NvsItem *, std::unique_ptr<Outbox>> byDevice;
};

Boxes &B() {
  static Boxes *b = new Boxes;  // used by threads until the process ends
  return *b;
}

// The record keeps its outbox at hand: a frame does not look it up. The
// table outlives the records (one at the same address later gets it back).
Outbox &BoxOf(NvsItem *nvs) {
  if (nvs)
    if (void *cached = __atomic_load_n(&nvs->m_pOutbox, __ATOMIC_ACQUIRE)) return *static_cast<Outbox *>(cached);
  Boxes &b = B();
  std::lock_guard<std::mutex> g(b.lock);
  std::unique_ptr<Outbox> &box = b.byDevice[nvs];
  if (!box) box.reset(new Outbox);
  if (nvs) __atomic_store_n(&nvs->m_pOutbox, static_cast<void *>(box.get()), __ATOMIC_RELEASE);
  return *box;
}

// Whether the entry's channel i is still bound to its record in the use and
// the binding it was made for.
bool StillBound(const OutboxEntry &e, int i) {
  if (!e.bound[i]) return false;
  VideoChannel *vc = e.recs[i];
  NvsItem *nvs = videochannel_lockowner_at(vc, e.gens[i]);
  if (!nvs) return false;
  uint32_t binding = 0;
  const bool bound = videochannel_linkof(vc, e.chans[i], &binding) && binding == e.bindings[i];
  nvs_WorkUnlock(nvs);
  return bound;
}

// The entry's channels that may still be named (its gates passed).
int StillNamed(const OutboxEntry &e, TIpChan **out) {
  int n = 0;
  for (int i = 0; i < e.count; ++i) {
    VideoChannel *vc = e.recs[i];
    if (!vc || (videochannel_generation(vc) == e.gens[i] &&
                (videochannel_unbinds(vc) == e.unbinds[i] || StillBound(e, i))))
      out[n++] = e.chans[i];
  }
  return n;
}

// The devices whose entry this thread hands on, for a scope.
struct Handing {
  explicit Handing(const NvsItem *nvs) { t_handing.push_back(nvs); }
  ~Handing() { t_handing.pop_back(); }
  Handing(const Handing &) = delete;
  Handing &operator=(const Handing &) = delete;
};

// The manager's answer to an admission question, applied to the stream
// that asked if it still waits for it.
void Answer(const OutboxEntry &e, int answer) {
  NvsItem *nvs = videochannel_lockowner_at(e.asker, e.askerGen);
  if (!nvs) return;
  int starting = 0;
  if (videochannel_answered(e.asker, e.ticket, &starting)) {
    if (starting) {
      if (answer == 1) e.asker->m_iNotWanted = 1;
      nvs_StreamAdmitted(e.asker);
    } else {
      e.asker->m_iNotWanted = answer < 0 ? 1 : answer;
    }
  }
  nvs_WorkUnlock(nvs);
}

// One entry to the manager (or the host); the callback's answer, -1
// without callback.
int Send(OutboxEntry &e) {
  Handing handing(e.device);
  if (e.type == OutboxEntry::kHost) {
    const int answer = nvs_CallHost(e.hostCall);
    if (e.answered) e.answered(answer);
    return answer;
  }
  plugkit::ReportGate *gates[NVS_MAX_LINKS];
  int gateCount = 0;
  for (int i = 0; i < e.count; ++i) {
    plugkit::ReportGate *g = e.recs[i] ? videochannel_gate(e.recs[i]) : nullptr;
    bool have = !g;
    for (int k = 0; k < gateCount && !have; ++k) have = gates[k] == g;
    if (!have) gates[gateCount++] = g;
  }
  // Passed before the channels are checked: a DisConnect that unbinds one
  // after the check waits for this call.
  for (int k = 0; k < gateCount; ++k) gates[k]->Enter();
  TIpChan *list[NVS_MAX_LINKS] = {};
  const int n = StillNamed(e, list);
  int answer = -1;
  if (n == 0 && e.count > 0) {
    answer = 0;  // nobody left to tell (or to ask: nobody to refuse the stream)
  } else if (e.type == OutboxEntry::kFrame) {
    cbData cb = gQxNvsModule.m_cbData;
    // The heartbeat gives a stream in the middle of a hand-over more time.
    // Counts, not flags: the record may be given back and taken again
    // before the manager returns.
    VideoChannel *vc = e.recs[0];
    if (vc) __atomic_fetch_add(&vc->m_iInCallback, 1, __ATOMIC_RELAXED);
    if (e.device) __atomic_fetch_add(&e.device->m_iBusy, 1, __ATOMIC_RELAXED);
    if (cb) answer = cb(list, n, e.package.get(), e.len, e.frameType);
    if (vc) __atomic_fetch_sub(&vc->m_iInCallback, 1, __ATOMIC_RELAXED);
    if (e.device) __atomic_fetch_sub(&e.device->m_iBusy, 1, __ATOMIC_RELAXED);
  } else {
    cbEvent cb = e.eventCopy ? nvs_EventCopy() : gQxNvsModule.m_cbEvent;
    if (cb) answer = cb(list, n, e.kind, e.code, reinterpret_cast<void *>(e.word));
  }
  for (int k = 0; k < gateCount; ++k) gates[k]->Leave();
  e.package.reset();
  if (e.type == OutboxEntry::kQuestion) Answer(e, answer);
  return answer;
}

// The outboxes other threads left to the receive worker.
struct Left {
  std::mutex lock;
  std::vector<Outbox *> boxes;
};
Left &L() {
  static Left *l = new Left;  // used by threads until the process ends
  return *l;
}

// Sends the device's queue; the caller has marked it as the sender. The
// receive worker (and any thread while the worker does not run) sends until
// the queue is empty. Another thread sends what the queue held when it took
// over, its own entries with what came before them, and leaves what came
// meanwhile to the worker: a slot's thread (the manager's, under its
// connection lock) is not held for as long as a stream goes on.
void SendQueued(Outbox &b) {
  for (bool first = true;; first = false) {
    std::unique_lock<std::mutex> g(b.lock);
    if (b.queue.empty()) {
      b.sending = false;
      return;
    }
    if (!first && !t_steady && g_steadyRuns.load()) {
      b.sending = false;
      break;
    }
    // Made only when there is something to send: a deque allocates.
    std::deque<OutboxEntry> batch;
    batch.swap(b.queue);
    g.unlock();
    for (OutboxEntry &e : batch) {
      Send(e);
      LetGo(b, e);
    }
  }
  {
    std::lock_guard<std::mutex> g(L().lock);
    L().boxes.push_back(&b);
  }
  qxr_Wake(QXR_WAKE_WORKER);
}

void RunBeforeReturn() {
  while (t_held == 0 && !t_beforeReturn.empty()) {
    std::vector<BeforeReturn> now;
    now.swap(t_beforeReturn);
    for (BeforeReturn &r : now) {
      if (r.gate) r.gate->Drain();
      nvs_CallHost([&r] {
        r.call();
        return 0;
      });
    }
  }
}

void SendTouched() {
  while (!t_touched.empty()) {
    std::vector<NvsItem *> devices;
    devices.swap(t_touched);
    for (NvsItem *nvs : devices) {
      Outbox &b = BoxOf(nvs);
      {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.sending || b.queue.empty()) continue;
        b.sending = true;
      }
      SendQueued(b);
    }
  }
}

// False when there is no memory for the copy: the report is dropped.
bool KeepRecord(OutboxEntry &e, const ReportValue &v) {
  if (!v.rec || v.size == 0) return true;
  const size_t words = (v.size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  e.copy.reset(new (std::nothrow) std::max_align_t[words]);
  if (!e.copy) return false;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(e.copy.get());
  std::memcpy(bytes, v.rec, v.size);
  if (v.inner && v.pointerAt + sizeof(void *) <= v.size && v.pointeeAt <= v.size) {
    void *to = bytes + v.pointeeAt;
    std::memcpy(bytes + v.pointerAt, &to, sizeof to);
  }
  e.word = reinterpret_cast<intptr_t>(bytes);
  e.weight += v.size;
  return true;
}

// The manager's slot wrapper, where the process has the manager.
extern "C" int feedbay_module_DoCmd(NvsModule *m, void *h, int cmd, void *arg) __attribute__((weak));

int HostTrampoline(void *call, int, void *) { return (*static_cast<const std::function<int()> *>(call))(); }

}  // namespace

void OutboxPackage::reset(void *package) {
  if (p_) datacenter_PackageRelease(p_);
  p_ = package;
}

void OutboxEntry::Add(TIpChan *chan, VideoChannel *vc) {
  if (count >= NVS_MAX_LINKS) return;
  chans[count] = chan;
  recs[count] = vc;
  gens[count] = vc ? videochannel_generation(vc) : 0;
  unbinds[count] = vc ? videochannel_unbinds(vc) : 0;
  bound[count] = vc && videochannel_linkof(vc, chan, &bindings[count]);
  ++count;
}

int nvs_CallHost(const std::function<int()> &call) {
  if (!call) return 0;
  if (!feedbay_module_DoCmd) return call();
  // A table whose one slot makes the call: the wrapper marks the thread for
  // the manager around it.
  static NvsModule *const table = [] {
    NvsModule *t = new NvsModule();
    t->module_DoCmd = HostTrampoline;
    return t;
  }();
  return feedbay_module_DoCmd(table, const_cast<std::function<int()> *>(&call), 0, nullptr);
}

int nvs_OutboxSendNow(OutboxEntry &&e, const ReportValue &value) {
  if (t_held > 0) return -1;
  e.word = value.word;
  e.device = nullptr;
  return Send(e);
}

bool nvs_OutboxHasRoom(NvsItem *nvs) {
  const Outbox &b = BoxOf(nvs);
  return b.entries.load(std::memory_order_relaxed) + kOutboxFrameMost <= kOutboxMostEntries &&
         b.bytes.load(std::memory_order_relaxed) < kOutboxMostBytes;
}

bool nvs_OutboxSentElsewhere(NvsItem *nvs) {
  Outbox &b = BoxOf(nvs);
  std::lock_guard<std::mutex> g(b.lock);
  return b.sending;
}

bool nvs_MayAwaitDevice(const NvsItem *nvs) {
  if (t_steady) return false;
  for (const NvsItem *d : t_handing)
    if (d == nvs) return false;
  return true;
}

int nvs_OutboxPost(NvsItem *nvs, OutboxEntry &&e, const ReportValue &value) {
  e.word = value.word;
  e.device = nvs;
  if (e.type == OutboxEntry::kFrame) e.weight = static_cast<size_t>(e.len > 0 ? e.len : 0);
  Outbox &b = BoxOf(nvs);
  if (t_held == 0) {
    std::unique_lock<std::mutex> l(b.lock);
    if (!b.sending && b.queue.empty()) {
      // Nothing before it and no lock held: out at once, its record read
      // where it is.
      b.sending = true;
      l.unlock();
      const int answer = Send(e);
      SendQueued(b);
      return answer;
    }
    if (!KeepRecord(e, value)) return -1;
    Hold(b, e);
    b.queue.push_back(std::move(e));
    const bool mine = !b.sending;
    b.sending = true;
    l.unlock();
    if (mine) SendQueued(b);
    return 0;
  }
  if (!KeepRecord(e, value)) return -1;
  {
    std::lock_guard<std::mutex> g(b.lock);
    Hold(b, e);
    b.queue.push_back(std::move(e));
  }
  for (NvsItem *t : t_touched)
    if (t == nvs) return 0;
  t_touched.push_back(nvs);
  return 0;
}

void nvs_OutboxSteadySender(bool on) {
  t_steady = on;
  g_steadyRuns.store(on);
}

size_t nvs_OutboxQueuedForTest(NvsItem *nvs) {
  Outbox &b = BoxOf(nvs);
  std::lock_guard<std::mutex> g(b.lock);
  return b.queue.size();
}

size_t nvs_OutboxHeldForTest(NvsItem *nvs) { return BoxOf(nvs).entries.load(); }

void nvs_OutboxSendLeft(void) {
  std::vector<Outbox *> boxes;
  {
    std::lock_guard<std::mutex> g(L().lock);
    boxes.swap(L().boxes);
  }
  for (Outbox *b : boxes) {
    {
      std::lock_guard<std::mutex> g(b->lock);
      if (b->sending || b->queue.empty()) continue;
      b->sending = true;
    }
    SendQueued(*b);
  }
}

void nvs_OutboxHostCall(NvsItem *nvs, std::function<int()> call, std::function<void(int)> answered) {
  OutboxEntry e;
  e.type = OutboxEntry::kHost;
  e.hostCall = std::move(call);
  e.answered = std::move(answered);
  nvs_OutboxPost(nvs, std::move(e), ReportValue(0));
}

void nvs_WorkLock(NvsItem *nvs) {
  pthread_mutex_lock(&nvs->m_tWorkLock);
  ++t_held;
}

bool nvs_WorkTryLock(NvsItem *nvs) {
  if (pthread_mutex_trylock(&nvs->m_tWorkLock) != 0) return false;
  ++t_held;
  return true;
}

bool nvs_WorkTimedLock(NvsItem *nvs, const timespec *until) {
  if (pthread_mutex_timedlock(&nvs->m_tWorkLock, until) != 0) return false;
  ++t_held;
  return true;
}

void nvs_HostCallBeforeReturn(plugkit::ReportGate *gate, std::function<void()> call) {
  t_beforeReturn.push_back(BeforeReturn{gate, std::move(call)});
  RunBeforeReturn();
}

void nvs_WorkUnlock(NvsItem *nvs) {
  pthread_mutex_unlock(&nvs->m_tWorkLock);
  if (--t_held > 0) return;
  t_held = 0;
  SendTouched();
  RunBeforeReturn();
}

void nvs_OutboxDropAll(void) {
  Boxes &b = B();
  std::lock_guard<std::mutex> g(b.lock);
  for (auto &box : b.byDevice) {
    std::deque<OutboxEntry> dropped;
    std::lock_guard<std::mutex> q(box.second->lock);
    dropped.swap(box.second->queue);
    for (const OutboxEntry &e : dropped) LetGo(*box.second, e);
  }
}

}  // namespace qxravlon
