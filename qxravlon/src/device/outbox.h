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
  // The channels named, each with the record it is bound to (NULL: none)
  // and that record's use and unbind counts when they were copied.
  int count = 0;
  TIpChan *chans[NVS_MAX_LINKS] = {};
  VideoChannel *recs[NVS_MAX_LINKS] = {};
  uint32_t gens[NVS_MAX_LINKS] = {};
  uint32_t unbinds[NVS_MAX_LINKS] = {};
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

  void Add(TIpChan *chan, VideoChannel *vc);
};

// Sends the entry about the device (NULL: about none, in an outbox of its
// own) now when this thread holds no work lock and nothing of the device
// waits, with the record read where it is, and returns the manager's
// answer; else keeps it with a copy of the record for later and returns 0.
int nvs_OutboxPost(NvsItem *nvs, OutboxEntry &&entry, const ReportValue &value);
// The copy of the event callback (device/report.cpp).
cbEvent nvs_EventCopy(void);
// The receive worker (on: from its start, off: at its end, the plug-in's
// unload) sends an outbox it took over until it is empty, and what other
// threads left; they send what the outbox held when they took it over and
// leave the rest to it (while it runs).
void nvs_OutboxSteadySender(bool on);
// Sends what other threads left (the receive worker, with no lock held).
void nvs_OutboxSendLeft(void);
// Tests: the entries waiting in the device's outbox.
size_t nvs_OutboxQueuedForTest(NvsItem *nvs);
// A call of the host's callbacks about the device, after what the device's
// outbox holds and with no lock of the plug-in held: now when this thread
// holds no work lock and nothing of the device waits, else once it has let
// go of its last one (or by the thread sending the outbox). `answered`,
// when given, gets the call's answer; it runs with no lock held either.
void nvs_OutboxHostCall(NvsItem *nvs, std::function<int()> call, std::function<void(int)> answered = nullptr);

}  // namespace qxravlon

#endif
