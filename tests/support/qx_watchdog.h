// A watchdog for tests whose fault is a hang: it ends the process, with a
// clear message and the stack of every thread, when a watched call has not
// returned, or a goal the test waits for has made no progress, for a while.
// It measures progress, not the test's length: a slow but healthy run (a
// sanitizer's) keeps completing calls and so never trips it. The process is
// aborted, so CTest reports the failure at once instead of timing out.
#ifndef QX_WATCHDOG_H
#define QX_WATCHDOG_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A sanitizer slows every call several times over, and a CI machine may
// give the whole run two cores: there a healthy run takes longer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QX_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_TEST_SANITIZED 1
#endif

namespace qxtest {

#ifdef QX_TEST_SANITIZED
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif

// The limits of the tests whose fault is a hang, one set for all of them.
// kAwait: how long a test waits for a condition that a healthy run reaches
// in a few steps of its threads and peers (a request at a camera, a report,
// frames at a decoder, a call made on another thread returning). A wait
// that has not ended by then has failed.
constexpr std::chrono::seconds kAwait{20 * kSlowdown};
// kStall: how long a watched call may go without returning, and a goal
// without progress, before the watchdog calls it a hang. Twice kAwait: a
// wait made under the watchdog fails with its own message first, and a
// call that waits meanwhile for what the test holds until such a wait ends
// (a camera's held answer) returns within it.
constexpr std::chrono::seconds kStall{2 * kAwait};

class Watchdog {
 public:
  // `stall`: how long a watched call may go without returning, and a goal
  // without progress.
  explicit Watchdog(std::chrono::milliseconds stall = kStall);
  ~Watchdog();
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  // A call in flight, named for the report (what, on which thread); End
  // takes the token Begin gave.
  uint64_t Begin(std::string what);
  void End(uint64_t token);

  // A goal: `missing` tells what is still missing ("" once reached). While
  // something is missing, the goal must progress (Progress()) at least once
  // every `stall`. nullptr: no goal. `missing` is called from the
  // watchdog's thread, without any lock of the watchdog held.
  void Expect(std::function<std::string()> missing);
  void Progress();

  // Text printed before the stacks when the watchdog fires (e.g. what the
  // test has seen so far); called like `missing`.
  void SetReport(std::function<std::string()> report);

  // Waits until `done` holds, each look a watched call named `what` (a look
  // that hangs is a hang). False once `limit` has passed: then the report
  // and every thread's stack go to stderr, and the caller's assertion
  // fails.
  bool Await(const std::string &what, const std::function<bool()> &done, std::chrono::milliseconds limit = kAwait);

  // Prints `why`, the report and every thread's stack to stderr, then
  // aborts the process.
  [[noreturn]] void Fire(const std::string &why);

  // Every thread's stack, to stderr: gdb attached from a child process when
  // gdb is installed; otherwise each thread's name (/proc) and the
  // backtrace it takes of itself on a signal sent to it.
  static void PrintStacks();

 private:
  struct Call {
    std::string what;
    long thread;
    std::chrono::steady_clock::time_point since;
  };
  void Run();
  std::string Check();

  const std::chrono::milliseconds stall_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::map<uint64_t, Call> calls_;
  uint64_t next_ = 1;
  std::function<std::string()> missing_;
  std::function<std::string()> report_;
  std::atomic<int64_t> progress_{0};  // steady clock, ns
  std::thread thread_;
};

// A watched call for a scope.
class Watched {
 public:
  Watched(Watchdog &w, std::string what) : w_(w), token_(w.Begin(std::move(what))) {}
  ~Watched() { w_.End(token_); }
  Watched(const Watched &) = delete;
  Watched &operator=(const Watched &) = delete;

 private:
  Watchdog &w_;
  uint64_t token_;
};

// A watchdog over one scope (a test's body, a watched call of its own):
// fires when the scope has not ended within `limit`.
class ScopeWatch {
 public:
  explicit ScopeWatch(std::string what, std::chrono::milliseconds limit = kStall)
      : dog_(limit), call_(dog_, std::move(what)) {}

 private:
  Watchdog dog_;
  Watched call_;
};

}  // namespace qxtest

#endif
