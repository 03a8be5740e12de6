/*
 * Watches a test from a thread of its own, which wakes about every 250 ms and asks Check for a
 * reason to stop. Begin and End keep the table of calls in flight, while Expect and Progress keep
 * a goal and the time it last moved. When a call or the goal has stalled, Fire prints the reason,
 * the test's report and the stacks, then aborts; Await prints the same kind of report but returns
 * false. lock_ guards the calls, the callbacks and the stop flag, and the progress time is atomic.
 */
#include "qx_watchdog.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qxtest {
namespace {

using Clock = std::chrono::steady_clock;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Flushed at once, because gdb and the signal handler write to the same descriptor without going
// through stdio, and their output must follow this text.
void Say(const std::string &text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

long Tid() { return syscall(SYS_gettid); }

// gdb on PATH, or "".
std::string FindGdb() {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr && *path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string file = (dir.empty() ? "." : dir) + "/gdb";
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return "";
}

// gdb attached to this process from a child: every thread's backtrace on
// stderr. False when gdb could not run or did not finish.
bool GdbStacks(const std::string &gdb) {
  // Where the kernel lets only a process's ancestors trace it, a child may
  // still attach once allowed to.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // Taken before the fork, since getpid in the child would name the child.
  const std::string pid = std::to_string(getpid());
  std::vector<std::string> args = {gdb, "-p", pid, "-batch", "-nx", "-q", "-ex", "set pagination off",
                                   "-ex", "info threads", "-ex", "thread apply all bt"};
  // The pointers lead into the strings of args, which must stay unchanged until exec. Both are
  // built before the fork because allocating in the child could wait for a lock that another
  // thread held at that moment.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {  // only async-signal-safe calls until exec
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // Polls up to 1200 times with 50 ms sleeps; a blocking waitpid would let a stuck gdb hold up the
  // watchdog for good.
  for (int waited = 0; waited < 60000; waited += 50) {
    const pid_t r = waitpid(child, &status, WNOHANG);
    // A failed exec ends in 127 and so counts as a failure here, which sends PrintStacks to the
    // signal method.
    if (r == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    usleep(50000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  Say("*** watchdog: gdb did not finish within 60 s\n");
  return false;
}

std::atomic<int> g_answered{0};

// Runs in the signalled thread, or by a direct call for the thread that prints.
// backtrace_symbols_fd writes straight to the descriptor, without the malloc that
// backtrace_symbols needs; the flag is set last, when the frames are out.
void OnStackSignal(int) {
  void *frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  g_answered.store(1);
}

// Without gdb: each thread's name and the backtrace it takes of itself on a
// signal (a thread that cannot take the signal now says nothing).
void SignalStacks() {
  const int sig = SIGRTMIN + 7;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStackSignal;
  // Lets system calls that can be restarted go on after the handler, so that fewer threads see
  // EINTR.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return;
  std::vector<long> tids;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') tids.push_back(std::strtol(e->d_name, nullptr, 10));
  closedir(d);
  for (long tid : tids) {
    char comm[64] = "?";
    if (FILE *f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/comm").c_str(), "r")) {
      if (std::fgets(comm, sizeof comm, f) != nullptr) comm[std::strcspn(comm, "\n")] = '\0';
      std::fclose(f);
    }
    Say("\nThread " + std::to_string(tid) + " (" + comm + ")" + (tid == Tid() ? ", the watchdog" : "") +
        ":\n");
    if (tid == Tid()) {
      OnStackSignal(0);
      continue;
    }
    // Cleared before each signal, or the answer of the thread before would end the wait at once.
    // Waiting for one thread at a time keeps the backtraces apart.
    g_answered.store(0);
    // Fails for a thread that has ended since the directory was read; it is skipped.
    if (syscall(SYS_tgkill, getpid(), tid, sig) != 0) continue;
    int waited = 0;
    while (g_answered.load() == 0 && waited < 2000) {
      usleep(1000);
      ++waited;
    }
    if (g_answered.load() == 0) Say("  (no backtrace: the thread did not take the signal)\n");
  }
}

}  // namespace

Watchdog::Watchdog(std::chrono::milliseconds stall) : stall_(stall) {
  // The first backtrace loads the unwinder: not in a signal handler later.
  void *frame[1];
  backtrace(frame, 1);
  progress_.store(Now());
  // Started last, when the members that Run and Check read are ready.
  thread_ = std::thread([this] { Run(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  // Wakes Run at once instead of at its next tick; lock_ is free by now, as Run needs it to leave
  // its wait.
  wake_.notify_all();
  thread_.join();
}

// Tokens only grow, so the map keeps calls in the order they began; Check relies on this to find
// the innermost one.
uint64_t Watchdog::Begin(std::string what) {
  std::lock_guard<std::mutex> g(lock_);
  const uint64_t token = next_++;
  calls_.emplace(token, Call{std::move(what), Tid(), Clock::now()});
  return token;
}

void Watchdog::End(uint64_t token) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.erase(token);
}

void Watchdog::Expect(std::function<std::string()> missing) {
  {
    std::lock_guard<std::mutex> g(lock_);
    missing_ = std::move(missing);
  }
  Progress();
}

void Watchdog::Progress() { progress_.store(Now()); }

void Watchdog::SetReport(std::function<std::string()> report) {
  std::lock_guard<std::mutex> g(lock_);
  report_ = std::move(report);
}

bool Watchdog::Await(const std::string &what, const std::function<bool()> &done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    {
      // Covers the look alone: it ends before the sleep below, so a long wait made of short looks
      // is not taken for a stalled call.
      Watched look(*this, what);
      if (done()) return true;
    }
    // Tested after the look, so done is asked at least once even with a zero limit.
    if (Clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", std::chrono::duration<double>(limit).count());
  std::function<std::string()> report;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Copied under the lock and called outside it, so a report may itself use the watchdog; lock_
    // cannot be taken twice by one thread.
    report = report_;
  }
  Say("\n*** watchdog: " + what + ": not within " + secs + " s\n");
  if (report) Say(report());
  Say("*** watchdog: the stack of every thread follows\n");
  PrintStacks();
  return false;
}

// Returns the reason to fire, or "" when nothing has stalled. Stalled calls come first; the goal
// is looked at only when there are none.
std::string Watchdog::Check() {
  const auto now = Clock::now();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", std::chrono::duration<double>(stall_).count());
  std::function<std::string()> missing;
  {
    std::lock_guard<std::mutex> g(lock_);
    bool stalled = false;
    // An outer call counts too: with a stall of 40 s, one begun 40 s ago trips this even if a call
    // nested in it began 2 s ago, and the message then names the nested one.
    for (const auto &c : calls_) stalled = stalled || now - c.second.since >= stall_;
    if (stalled) {
      // Each thread's innermost call (its latest) is where it waits.
      std::map<long, const Call *> inner;
      // Later tokens overwrite earlier ones of the same thread. The pointers lead into calls_, so
      // they hold only while the lock does.
      for (const auto &c : calls_) inner[c.second.thread] = &c.second;
      std::string why = "a call has not returned for " + std::string(secs) +
                        " s; calls in flight, the innermost of each thread:";
      for (const auto &t : inner) {
        char age[32];
        std::snprintf(age, sizeof age, "%.1f", std::chrono::duration<double>(now - t.second->since).count());
        why += "\n    thread " + std::to_string(t.first) + ": \"" + t.second->what + "\" for " + age + " s";
      }
      return why;
    }
    missing = missing_;
  }
  if (!missing) return "";
  const int64_t idle = Now() - progress_.load();
  if (idle < std::chrono::duration_cast<std::chrono::nanoseconds>(stall_).count()) return "";
  const std::string what = missing();
  // A goal already reached may stay idle for as long as it likes.
  if (what.empty()) return "";
  return "no progress for " + std::string(secs) + " s; still missing: " + what;
}

void Watchdog::Run() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    wake_.wait_for(g, std::chrono::milliseconds(250));
    if (stop_) break;
    // Check and Fire take lock_ themselves, so holding it here would deadlock.
    g.unlock();
    const std::string why = Check();
    if (!why.empty()) Fire(why);
    g.lock();
  }
}

void Watchdog::Fire(const std::string &why) {
  static std::atomic<bool> firing{false};
  if (firing.exchange(true)) {
    // pause returns after a handled signal, hence the loop; a second caller must neither return
    // nor mix its output with the first.
    for (;;) pause();  // the first one aborts
  }
  std::function<std::string()> report;
  {
    std::lock_guard<std::mutex> g(lock_);
    report = report_;
  }
  Say("\n*** watchdog: " + why + "\n");
  if (report) Say(report());
  Say("*** watchdog: the stack of every thread follows\n");
  PrintStacks();
  // The reason is repeated after the stacks, which may be long, so that it also stands at the end
  // of the log.
  Say("\n*** watchdog: " + why + "\n*** watchdog: aborting the test process\n");
  std::abort();
}

void Watchdog::PrintStacks() {
  const std::string gdb = FindGdb();
  if (!gdb.empty() && GdbStacks(gdb)) return;
  Say(gdb.empty() ? "*** watchdog: no gdb here; each thread's own backtrace instead\n"
                  : "*** watchdog: gdb failed; each thread's own backtrace instead\n");
  SignalStacks();
}

}  // namespace qxtest
