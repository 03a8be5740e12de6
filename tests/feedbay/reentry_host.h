// A fake host that calls back into the manager from inside every callback
// it gets: the channel callback of two channels and the host callbacks 6, 7,
// 8, 9, 15, 770 and 771. From each callback it calls a table of getters, setters
// and commands on the same channel and on the other one (never
// DestroyChannel), and checks every answer against what the same call gives
// outside any callback. A watchdog ends the process, naming the call and
// printing every thread's stack, when a call hangs or the callbacks stop
// coming.
//
// It knows the manager only by its public headers: the manager's tests use
// it over the fake plug-in, and the plug-ins' end-to-end tests can use it
// over the real ones (their program adds ${FEEDBAY_REENTRY_SOURCES}, this
// host and its watchdog, to its sources and tests/feedbay to its include
// path).
//
// Use, from the test's thread: after the manager's Init, create the
// channels and Arm(a, b) (the callbacks go in and count, but do not call
// back yet), Baseline() (the answers outside any callback, each taken
// while the channel stays connected; then the callbacks call back),
// Drive() until every callback kind of interest has called back often
// enough, Disarm() before the manager's UnInit (or End() with it), then
// look at Mismatches(). Calls of the test's own thread go through Watch().
// Destroy the host after UnInit.
#ifndef REENTRY_HOST_H
#define REENTRY_HOST_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "feedbay.h"
#include "qx_watchdog.h"
#include "qxhost_display.h"

namespace fbtest {

// What a call answered: its result and the bytes it wrote that count (a
// text without its end, or a record's first bytes).
struct Answer {
  int ret = 0;
  std::vector<unsigned char> out;
  std::string Text() const { return std::string(out.begin(), out.end()); }
  std::string Show() const;
  bool operator==(const Answer &o) const { return ret == o.ret && out == o.out; }
};

enum class Check {
  kEqual,        // the answer and the bytes of one of the baselines
  kNotMinusOne,  // any answer but -1 (calls that change the connection)
  kAny,          // only that it returns
  kCustom,       // Rule::custom says
};

struct Rule {
  Check check = Check::kEqual;
  // A text that must not be empty, in the baseline and in every answer.
  bool nonEmpty = false;
  // The check holds while the channel stays connected across the call;
  // when its connection changed meanwhile, the answer is one of `offline`
  // (what the call answers without a connection) or the baseline's. A
  // lock that was busy still shows: the answer of a call on a connected
  // channel is checked in full.
  bool whileConnected = false;
  std::vector<int> offline;
  // For kCustom: "" when `got` is right, else why not.
  std::function<std::string(const Answer &got, const std::vector<Answer> &baseline)> custom;
};

struct ReentryCall {
  std::string name;
  std::function<Answer(TIpChan *chan)> call;
  Rule rule;
  bool changesConnection = false;  // the second table: made now and then, not in every re-entry
};

// Callback kinds: the channel callback's own kinds (IPCHAN_CONNECTED,
// IPCHAN_DISCONNECTED, IPCHAN_MESSAGE, ...) and the host callbacks of
// SetCallBack as HostKind(id).
constexpr int kHostCallback = 0x10000000;
constexpr int HostKind(int id) { return kHostCallback | id; }
std::string KindName(int kind);

struct Mismatch {
  int kind;
  bool same;  // on the channel the callback was about
  std::string call;
  Answer got;
  std::vector<Answer> baseline;
  std::string why;
  std::string Show() const;
};

struct ReentryOptions {
  // The channel's connection now: a value that names it (a new connection
  // gets a new one), 0 while the channel is not connected. Each call is
  // bracketed by it and by the connection callbacks of the main stream: the
  // same connection before and after, and no such callback in between,
  // mean the channel stayed connected throughout. The default asks the
  // stream-state command (1 connected, else 0), which cannot tell one
  // connection from the next: a test that can read the record's handle
  // passes its own.
  std::function<uintptr_t(TIpChan *)> connection;
  // How long a call may hang, or the callbacks wanted by Drive() stay away.
  std::chrono::milliseconds stall{qxtest::kStall};
  // The second table too: now and then, from inside a callback, the channel
  // information set to its current value and to a changed one, and the
  // stream stopped and started.
  bool connectionChanges = false;
  int changeEvery = 8;  // re-entries per call of the second table
  // At most one such call per channel in this time, as a host changes a
  // channel's connection now and then, not on every report of a camera.
  std::chrono::milliseconds changeGap{20};
  // The changed channel information; by default the current one with the
  // port one up (a real plug-in's test gives one its peer still accepts).
  std::function<TIpChanInfor(const TIpChanInfor &)> changedInfo;
  std::vector<std::string> skip;  // rows left out, by name
  // Callback kinds that are counted but never called back from (to look
  // past a known fault).
  std::vector<int> countOnly;
  int workers = 4;  // preview workers: callbacks 7 and 15 name worker k, which serves slots k + 4n
};

class ReentryHost {
 public:
  explicit ReentryHost(ReentryOptions options = {});
  ~ReentryHost();  // after the manager's UnInit
  ReentryHost(const ReentryHost &) = delete;
  ReentryHost &operator=(const ReentryHost &) = delete;

  // Registers the host callbacks and writes the channel callback of both
  // channels (their slots in the channel table: the order of creation in a
  // new manager). Until Baseline() the callbacks only count.
  void Arm(TIpChan *a, TIpChan *b, int slotA = 0, int slotB = 1);
  // From the test's thread, outside any callback: every call on both
  // channels, each at a moment the channel is connected throughout it;
  // `tick` runs between tries (e.g. to start a stream that ended). Then the
  // callbacks call back.
  void Baseline(const std::function<void()> &tick = nullptr);
  // Runs `tick` on the test's thread until each of `kinds` has called back
  // at least `n` times on the same and on the other channel (a callback
  // that names no channel, 771, on the other one only).
  void Drive(const std::vector<int> &kinds, int n, const std::function<void()> &tick);
  // No more calls from the callbacks; waits for those in flight.
  void Disarm();
  // While a channel is quiet the callbacks call back on the other one only
  // (they still count): e.g. while a camera holds an answer that the
  // channel's slots wait for, the manager's threads may go on to what the
  // test waits for. Returns once no callback calls back on it.
  void Quiet(TIpChan *chan, bool quiet);

  // Sets a channel's information to what it holds (no restart): the
  // configured callback comes. -1, doing nothing, before Baseline() has
  // read it.
  int SetInfoUnchanged(TIpChan *chan);
  // Sets it to the other of its current and changed information (a
  // restart); -1 as above.
  int SetInfoChanged(TIpChan *chan);
  // The host's own round on a channel: its information set again (changed
  // when `change`: a disconnect the host asks for), then its stream
  // started where its connection ended.
  void Refresh(TIpChan *chan, bool change);

  // Binds a display of the host's own to `chan` (a preview worker then
  // serves it) and switches the channel on with `on`, under the watchdog.
  // False when the bind is refused.
  bool ShowAndSwitchOn(TIpChan *chan, const TIpChanInfor &on);
  TVo *Display(size_t i) const { return displays_.at(i); }
  // Ends the run: no more calls back, `stop` (the manager's UnInit) under
  // the watchdog, then the displays go.
  void End(const std::function<void()> &stop);

  // A call of the test's own thread under the watchdog.
  template <class F>
  auto Watch(const std::string &what, F &&f) {
    qxtest::Watched w(watchdog_, what);
    return f();
  }
  // The test's thread waits for `done` (qxtest::Watchdog::Await).
  bool Await(const std::string &what, const std::function<bool()> &done) { return watchdog_.Await(what, done); }

  int Reentries(int kind, bool same) const;
  long Calls() const { return calls_.load(); }
  std::vector<Mismatch> Mismatches() const;
  // Calls back per kind, and the mismatches: for a failure message.
  std::string Report() const;
  const std::vector<ReentryCall> &Table() const { return table_; }
  // A row of the test's own; before Baseline().
  void Add(ReentryCall row);

  // The callbacks (for a test that registers them itself).
  static int OnChannel(int kind, int id, void *value, TIpChan *chan);
  static int OnConfigured(int logic, int configured);
  static int OnWorkerAlive(int code);
  static int OnEventMsg(int logic, int b, int c, int d);
  static int OnNoVideo(int logic, int on);
  static int OnKeepAlive(int a, int worker);
  static int OnPackage(int number, int stream, void *package);
  static int OnTimerGate(void);  // 0: the timer's pass goes on

 private:
  struct Chan {
    TIpChan *chan = nullptr;
    int number = -1;
    int slot = -1;
    std::atomic<unsigned> gen{0};  // connection callbacks of the main stream
    TIpChanInfor info[2];          // current and changed, from Baseline()
    std::atomic<bool> known{false};  // info[] is set
    std::atomic<int> which{0};       // the one last set
    std::atomic<bool> quiet{false};  // not called back on
    std::atomic<int> inside{0};      // callbacks calling back on it now
  };
  struct Stats {
    long seen = 0, same = 0, other = 0, nested = 0;
  };

  void Callback(int kind, int number, int worker);
  void Reenter(int kind, int side, Chan &c, bool same);
  Answer Run(const ReentryCall &row, Chan &c, bool *stable, const std::string &where);
  uintptr_t Connection(TIpChan *chan);
  std::string Judge(size_t row, int side, const Answer &got, bool stable) const;
  std::string Missing() const;
  void BuildTable();
  int SideOf(const TIpChan *chan) const;

  ReentryOptions options_;
  std::vector<ReentryCall> table_;
  std::vector<std::array<std::vector<Answer>, 2>> baseline_;  // per row and channel
  Chan chans_[2];
  std::atomic<bool> reentering_{false};
  std::atomic<int> active_{0};  // callbacks calling back now
  std::atomic<long> calls_{0};
  mutable std::atomic<long> loose_{0};  // calls whose connection changed meanwhile: checked loosely
  std::atomic<unsigned> changes_{0};
  std::atomic<long long> lastChange_[2] = {{0}, {0}};  // steady-clock ms per side
  mutable std::mutex lock_;  // the members below; never held across a call
  std::map<int, Stats> stats_;
  std::vector<Mismatch> mismatches_;
  long mismatchCount_ = 0;
  std::vector<int> goalKinds_;
  int goalN_ = 0;
  std::string baselinePending_;  // what Baseline() waits for
  std::vector<TVo *> displays_;  // the test's thread only
  // Last: destroyed first, so its thread never reads the members above
  // while they go.
  qxtest::Watchdog watchdog_;
};

// Ends a test's run: with a host, its End(stop), then the host goes;
// without one, stop() alone.
inline void EndRun(std::unique_ptr<ReentryHost> &host, const std::function<void()> &stop) {
  if (!host) return stop();
  host->End(stop);
  host.reset();
}

}  // namespace fbtest

#endif
