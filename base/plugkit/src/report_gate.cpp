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

}  // namespace

void ReportGate::Enter() {
  std::lock_guard<std::mutex> l(m_);
  ++count_;
  ++MineOf(this);
}

void ReportGate::Leave() {
  if (--MineOf(this) == 0) Forget(this);
  std::lock_guard<std::mutex> l(m_);
  --count_;
  // Under the lock: a drainer that wakes may let the gate's owner go.
  cv_.notify_all();
}

int ReportGate::Mine() const {
  for (const auto &e : t_mine)
    if (e.first == this) return e.second;
  return 0;
}

void ReportGate::Drain() {
  const int mine = Mine();
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [&] { return count_ <= mine; });
}

int ReportGate::InFlight() {
  std::lock_guard<std::mutex> l(m_);
  return count_;
}

}  // namespace plugkit
