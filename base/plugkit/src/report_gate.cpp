#include "plugkit/report_gate.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace plugkit {

namespace {

// The gates this thread is inside of, with its depth in each: a thread
// rarely holds more than one or two, so a short list serves.
thread_local std::vector<std::pair<const ReportGate *, int>> t_mine;

int &MineOf(const ReportGate *g) {
  for (auto &e : t_mine)
    if (e.first == g) return e.second;
  t_mine.emplace_back(g, 0);
  return t_mine.back().second;
}

void Forget(const ReportGate *g) {
  t_mine.erase(std::remove_if(t_mine.begin(), t_mine.end(),
                              [g](const std::pair<const ReportGate *, int> &e) { return e.first == g && e.second == 0; }),
               t_mine.end());
}

constexpr unsigned kDrainer = 1;  // a drainer waits
constexpr unsigned kCall = 2;     // one call in flight

std::atomic<void (*)()> g_leftHook{nullptr};

void Left() {
  if (void (*hook)() = g_leftHook.load(std::memory_order_relaxed)) hook();
}

}  // namespace

void ReportGate::SetLeftHookForTest(void (*hook)()) { g_leftHook.store(hook); }

// A call in flight costs two atomic steps: the mutex is taken only while a
// drainer waits. The calls and the drainer mark share one word, so a call
// that leaves either counts down while no drainer waits (then the drainer,
// which marks the word before it reads the count, sees it gone) or sees the
// mark and counts down under the mutex, which the drainer needs to return:
// the gate is not touched after the count that lets a drainer go.
void ReportGate::Enter() {
  ++MineOf(this);
  state_.fetch_add(kCall, std::memory_order_seq_cst);
}

void ReportGate::Leave() {
  if (--MineOf(this) == 0) Forget(this);
  unsigned s = state_.load(std::memory_order_seq_cst);
  while ((s & kDrainer) == 0) {
    if (state_.compare_exchange_weak(s, s - kCall, std::memory_order_seq_cst)) {
      Left();
      return;
    }
  }
  {
    std::lock_guard<std::mutex> l(m_);
    state_.fetch_sub(kCall, std::memory_order_seq_cst);
    cv_.notify_all();
  }
  Left();
}

int ReportGate::Mine() const {
  for (const auto &e : t_mine)
    if (e.first == this) return e.second;
  return 0;
}

void ReportGate::Drain() {
  const unsigned mine = static_cast<unsigned>(Mine());
  std::unique_lock<std::mutex> l(m_);
  if (drainers_++ == 0) state_.fetch_or(kDrainer, std::memory_order_seq_cst);
  cv_.wait(l, [&] { return state_.load(std::memory_order_seq_cst) / kCall <= mine; });
  if (--drainers_ == 0) state_.fetch_and(~kDrainer, std::memory_order_seq_cst);
}

int ReportGate::InFlight() { return static_cast<int>(state_.load(std::memory_order_seq_cst) / kCall); }

}  // namespace plugkit
