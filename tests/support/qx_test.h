// Helpers for the tests: the per-process root and working directory, files,
// and bounded waits.
#ifndef QX_TEST_H
#define QX_TEST_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace qxtest {

// The root prefix of this test process (QX_ROOTDIR) and its working dir.
const std::string &Root();
const std::string &WorkDir();
// Root() + path, for fixed absolute paths of the system.
std::string RootPath(const std::string &path);

bool WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
void RemoveFile(const std::string &path);
void MakeDirs(const std::string &path);

// Polls `done` every 10 ms until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()> &done,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// Runs a shell command and returns its output.
std::string Run(const std::string &command, int *status = nullptr);

// Waits until the links named in `links` (separated by spaces) are up with
// their carrier seen, here or in the network namespace of process `ns`:
// until then a veth end drops what is sent on it. False after 30 s.
bool WaitLinksUp(const std::string &links, pid_t ns = 0);

// Moves this process into a network namespace of its own with its loopback
// up (for a test whose listener takes a fixed port). False when there is
// none here.
bool OwnLoopback();

// Ids of this process's threads.
std::set<std::string> ThreadIds();
// How often the threads gave up the processor of their own accord (sleeps,
// waits): a thread that polls does so at every poll.
long ThreadSleeps(const std::set<std::string> &threads);
// This process's thread `tid`: the futex word it sleeps on (a mutex's, or a
// condition's), 0 while it is not asleep in a futex wait. The waiters of
// one mutex all sleep on its word (under a user-mode emulator, on the
// host's address of it).
uintptr_t FutexWord(long tid);
// The calling thread's id, as ThreadIds() and FutexWord() name threads.
long ThisThread();

}  // namespace qxtest

#endif
