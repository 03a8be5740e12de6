// What the reporters hand the device outboxes (device/outbox.cpp): one call
// into the manager, with the channels it names as bound to their records,
// or one call of the host's own callbacks.
#ifndef QXR_OUTBOX_H
#define QXR_OUTBOX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "device/device.h"

namespace plugkit {
class ReportGate;
}

namespace qxravlon {

// A reference on a frame package of the host's hub, dropped with the entry.
class OutboxPackage {
 public:
  OutboxPackage() = default;
  ~OutboxPackage() { reset(); }
  OutboxPackage(OutboxPackage &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  OutboxPackage &operator=(OutboxPackage &&o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  OutboxPackage(const OutboxPackage &) = delete;
  OutboxPackage &operator=(const OutboxPackage &) = delete;
  // Takes over a reference the caller holds (or drops the one held).
  void reset(void *package = nullptr);
  void *get() const { return p_; }

 private:
  void *p_ = nullptr;
};

struct OutboxEntry {
  // kHost: a call of the host's own callbacks (a playback session's, a
  // record query's), which names no channel.
  enum Type { kEvent, kFrame, kQuestion, kHost };
  Type type = kEvent;
  NvsItem *device = nullptr;  // whose outbox it waits in
  // The channels named, each with the record it is bound to (NULL: none),
  // that record's use and unbind counts when they were copied, and the
  // channel's binding then (`bound` false: not bound yet).
  int count = 0;
  TIpChan *chans[NVS_MAX_LINKS] = {};
  VideoChannel *recs[NVS_MAX_LINKS] = {};
  uint32_t gens[NVS_MAX_LINKS] = {};
  uint32_t unbinds[NVS_MAX_LINKS] = {};
  uint32_t bindings[NVS_MAX_LINKS] = {};
  bool bound[NVS_MAX_LINKS] = {};
  // An event (a question is one too).
  int kind = 0, code = 0;
  intptr_t word = 0;
  bool eventCopy = false;  // through the copy of the event callback
  std::unique_ptr<std::max_align_t[]> copy;  // the record the value points at
  // A frame.
  OutboxPackage package;
  int len = 0, frameType = 0;
  // A question: the stream whose admission it asks.
  VideoChannel *asker = nullptr;
  uint32_t askerGen = 0, ticket = 0;
  // A host call, with no lock held; then `answered` with its answer.
  std::function<int()> hostCall;
  std::function<void(int)> answered;
  // Bytes it counts against its outbox's room (a frame, a record copy).
  size_t weight = 0;

  void Add(TIpChan *chan, VideoChannel *vc);
};

// Sends the entry about the device (NULL: about none, in an outbox of its
// own) now when this thread holds no work lock and nothing of the device
// waits, with the record read where it is, and returns the manager's
// answer; else keeps it with a copy of the record for later and returns 0.
int nvs_OutboxPost(NvsItem *nvs, OutboxEntry &&entry, const ReportValue &value);
// Sends the entry now, on this thread, past every outbox: a report about a
// call in progress (a refused Connect) that must reach the manager before
// the call returns. This thread holds no work lock (else it is dropped,
// -1); it names channels bound to no record.
int nvs_OutboxSendNow(OutboxEntry &&entry, const ReportValue &value);
// What a device's outbox may hold (entries, and bytes of frames and record
// copies), counting what a thread has taken over and not yet sent. While
// another thread sends a device's outbox, the receive worker takes the
// device's next frame (or serves a full report) only while the outbox has
// room for the most one frame of a stream makes (the frame and, at the
// stream's start, its admission question and its connected report): frames
// keep the entries within kOutboxMostEntries and the bytes within
// kOutboxMostBytes and one frame; a full report (or a device message that
// makes many reports at once) may go past by what it makes. Meanwhile the
// device's bytes wait in the connection's ring and socket, as when a frame
// was handed on slowly. Otherwise what the worker's pass makes goes out as
// the pass ends (one pass of a device takes at most its connections' rings).
constexpr size_t kOutboxMostEntries = 64;
constexpr size_t kOutboxMostBytes = 4u << 20;
constexpr size_t kOutboxFrameMost = 4;
bool nvs_OutboxHasRoom(NvsItem *nvs);
// Whether a thread sends the device's outbox now (asked by the receive
// worker in its pass, where it sends none: another thread).
bool nvs_OutboxSentElsewhere(NvsItem *nvs);
// Whether this thread may wait for what the receive worker reads of the
// device (an answer of the device): not the worker itself, nor a thread
// that is handing on an entry of that device's outbox (the worker takes
// nothing more of the device while its outbox is full).
bool nvs_MayAwaitDevice(const NvsItem *nvs);
// The copy of the event callback (device/report.cpp).
cbEvent nvs_EventCopy(void);
// The receive worker (on: from its start, off: at its end, the plug-in's
// unload) sends an outbox it took over until it is empty, and what other
// threads left; they send what the outbox held when they took it over and
// leave the rest to it (while it runs).
void nvs_OutboxSteadySender(bool on);
// Sends what other threads left (the receive worker, with no lock held).
void nvs_OutboxSendLeft(void);
// Tests: the entries waiting in the device's outbox; what it holds,
// counting what a thread has taken over and not yet sent.
size_t nvs_OutboxQueuedForTest(NvsItem *nvs);
size_t nvs_OutboxHeldForTest(NvsItem *nvs);
// A call of the host's callbacks about the device, after what the device's
// outbox holds and with no lock of the plug-in held: now when this thread
// holds no work lock and nothing of the device waits, else once it has let
// go of its last one (or by the thread sending the outbox). `answered`,
// when given, gets the call's answer; it runs with no lock held either.
void nvs_OutboxHostCall(NvsItem *nvs, std::function<int()> call, std::function<void(int)> answered = nullptr);
// A call of the host's callbacks that ends what a slot was asked to end (a
// playback session the slot stops or replaces): made by this thread before
// the slot returns, once it has let go of its last work lock (now when it
// holds none), after the calls in flight through `gate` on other threads.
void nvs_HostCallBeforeReturn(plugkit::ReportGate *gate, std::function<void()> call);
// Calls host code (the hook of command 0xf00f7, the playback and record
// query callbacks) as the manager calls a plug-in's slot: for the manager
// the thread is then inside a call of its own, as inside a report, so a
// connection change the host asks for from inside is made after it, never
// waited for (this thread may be inside a gate that change's DisConnect
// drains). Directly when the process has no manager.
int nvs_CallHost(const std::function<int()> &call);

}  // namespace qxravlon

#endif
