/*
 * Starts the running program again with a filter naming the current test, then polls the new
 * process until it ends or a deadline passes. The new process reaches the same call, finds a
 * single test to run and gets true, which ends the recursion. The first process turns a bad
 * outcome into a test failure and gets false, so its caller can skip the body.
 */
#include "qx_alone.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern char **environ;

namespace qxtest {

bool AloneOrRunAgain() {
  testing::UnitTest *unit = testing::UnitTest::GetInstance();
  if (unit->test_to_run_count() <= 1) return true;
  const testing::TestInfo *info = unit->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this program to run the test alone";
    return false;
  }
  self[n] = '\0';
  char *argv[] = {self, &filter[0], nullptr};
  std::fflush(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot start " << self;
    return false;
  }
  // Longer than any test waits for its condition.
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int status = 0;
  pid_t done;
  // WNOHANG gives 0 while the process still runs, which lets the loop watch the deadline.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    kill(pid, SIGKILL);
    // Collects the killed process so that no zombie stays behind.
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the test run alone (process " << pid << ") did not end";
  } else if (done < 0) {
    ADD_FAILURE() << "lost the test run alone (process " << pid << ")";
  } else if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the test run alone (process " << pid << ") ended by signal "
                  << WTERMSIG(status);
  } else if (WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the test failed run alone (process " << pid << ", its output above)";
  }
  return false;
}

}  // namespace qxtest
