/*
 * Runs a function in a forked process and brings its failure text back through a pipe; an empty
 * text means success. Finish reads that pipe to its end, collects the process and clears the
 * handles, so a result can be fetched once. Gate passes single bytes through a pipe of its own,
 * with a time limit on the wait.
 */
#include "qx_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qxtest {

std::string Failure(int line, const char *what, const std::string &detail) {
  std::string text = "line " + std::to_string(line) + ": " + what;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

Child::Child(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // fork copies unwritten stdio buffers, and without this both processes would print them.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    std::string failure = body();
    if (!failure.empty() && write(fds[1], failure.data(), failure.size()) < 0) {
    }
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the parent.
    _exit(failure.empty() ? 0 : 1);
  }
  // While the parent held this write end, read would not see end of file after the child exits.
  close(fds[1]);
  report_ = fds[0];
}

Child::~Child() {
  if (pid_ > 0) Finish(1);
}

Child::Child(Child &&other) noexcept : pid_(other.pid_), report_(other.report_) {
  // Clearing the source keeps its destructor from finishing the child now owned here.
  other.pid_ = -1;
  other.report_ = -1;
}

Child &Child::operator=(Child &&other) noexcept {
  if (this != &other) {
    if (pid_ > 0) Finish(1);
    pid_ = other.pid_;
    report_ = other.report_;
    other.pid_ = -1;
    other.report_ = -1;
  }
  return *this;
}

std::string Child::Finish(int seconds) {
  if (pid_ <= 0) return "child did not start";
  std::string text;
  time_t end = time(nullptr) + seconds;
  bool killed = false;
  for (;;) {
    struct pollfd p = {report_, POLLIN, 0};
    // The limit covers the whole call, not each read: with 5 seconds given and 2 gone, poll waits
    // 3000 ms.
    int left = static_cast<int>(end - time(nullptr));
    if (left <= 0 || poll(&p, 1, left * 1000) <= 0) {
      kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    char buf[512];
    ssize_t n = read(report_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(report_);
  report_ = -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (killed) return "child timed out" + (text.empty() ? "" : ": " + text);
  if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
  // The body's own text wins over the bare exit status.
  if (WEXITSTATUS(status) != 0) return text.empty() ? "child exit " + std::to_string(WEXITSTATUS(status)) : text;
  return "";
}

Gate::Gate() {
  if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

Gate::~Gate() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void Gate::Open(char value) {
  if (write(fds_[1], &value, 1) != 1) {
  }
}

int Gate::Wait(int millis) {
  struct pollfd p = {fds_[0], POLLIN, 0};
  if (poll(&p, 1, millis) <= 0) return -1;
  char v;
  return read(fds_[0], &v, 1) == 1 ? v : -1;
}

}  // namespace qxtest
