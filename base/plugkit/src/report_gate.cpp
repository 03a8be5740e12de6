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

// A call in flight costs two atomic steps: the mutex is taken only while a
// drainer waits. A drainer counts itself before it reads the count, a call
// leaving counts down before it reads the drainers (both sequentially
// consistent), so one of the two sees the other.
void ReportGate::Enter() {
  ++MineOf(this);
  count_.fetch_add(1, std::memory_order_seq_cst);
}

void ReportGate::Leave() {
  if (--MineOf(this) == 0) Forget(this);
  count_.fetch_sub(1, std::memory_order_seq_cst);
  if (drainers_.load(std::memory_order_seq_cst) > 0) {
    // Under the lock: the drainer checks and sleeps under it, so the wake
    // cannot fall between the two; and a drainer that wakes may let the
    // gate's owner go.
    std::lock_guard<std::mutex> l(m_);
    cv_.notify_all();
  }
}

int ReportGate::Mine() const {
  for (const auto &e : t_mine)
    if (e.first == this) return e.second;
  return 0;
}

void ReportGate::Drain() {
  const int mine = Mine();
  std::unique_lock<std::mutex> l(m_);
  drainers_.fetch_add(1, std::memory_order_seq_cst);
  cv_.wait(l, [&] { return count_.load(std::memory_order_seq_cst) <= mine; });
  drainers_.fetch_sub(1, std::memory_order_seq_cst);
}

int ReportGate::InFlight() { return count_.load(std::memory_order_seq_cst); }

}  // namespace plugkit
