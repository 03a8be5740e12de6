// The calls a plug-in makes into the manager about one of its streams
// (reports and frames, which name the manager channels bound to it), counted
// so that a removal can wait for them: once a binding is undone and the
// gate drained, no call in flight still names the unbound channel.
//
// A call enters the gate before it copies the stream's bound channels and
// leaves it after the manager's callback returns. Drain() waits until no
// other thread's call is in flight; calls this thread has in flight (the
// manager called the removal back from inside one of them) are left out,
// since they cannot end before the removal returns.
#ifndef PLUGKIT_REPORT_GATE_H
#define PLUGKIT_REPORT_GATE_H

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace plugkit {

class ReportGate {
 public:
  ReportGate() = default;
  ReportGate(const ReportGate &) = delete;
  ReportGate &operator=(const ReportGate &) = delete;

  void Enter();
  void Leave();
  // Waits for the calls of other threads; returns at once when none.
  void Drain();
  // Calls in flight, this thread's included.
  int InFlight();
  // This thread's calls in flight through the gate.
  int Mine() const;
  // Tests: called by Leave() on the leaving thread once its call no longer
  // counts and the gate is no longer touched.
  static void SetLeftHookForTest(void (*hook)());

  // A call for a scope.
  class Pass {
   public:
    explicit Pass(ReportGate &g) : g_(&g) { g_->Enter(); }
    ~Pass() { g_->Leave(); }
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;

   private:
    ReportGate *g_;
  };

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Calls in flight times two, plus 1 while a drainer waits (kDrainer).
  std::atomic<unsigned> state_{0};
  int drainers_ = 0;  // under m_
};

}  // namespace plugkit

#endif
