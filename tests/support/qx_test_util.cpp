/*
 * Implements the tests' helpers for files, bounded polling, shell commands, network set-up and
 * thread inspection. The network helpers go through Run and judge its status, while the thread
 * helpers read this process's entries in /proc, mostly through ReadFile.
 */
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "qx_test.h"

namespace qxtest {

std::string RootPath(const std::string &path) { return Root() + path; }

bool WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

// A file that cannot be opened reads as "", which the /proc readers below rely on when a thread
// has ended.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string &path) { ::unlink(path.c_str()); }

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Results of mkdir are ignored, so
// directories that exist already do no harm.
void MakeDirs(const std::string &path) {
  std::string cur;
  std::stringstream s(path);
  std::string part;
  while (std::getline(s, part, '/')) {
    if (part.empty()) {
      if (cur.empty()) cur = "/";
      continue;
    }
    if (!cur.empty() && cur.back() != '/') cur += '/';
    cur += part;
    ::mkdir(cur.c_str(), 0755);
  }
}

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so a condition met during the final sleep still counts and a zero timeout looks
  // once.
  return done();
}

std::string Run(const std::string &command, int *status) {
  std::string out;
  FILE *p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  // This is the wait status of pclose, not the bare exit code: exit 3 arrives as 768.
  if (status) *status = st;
  return out;
}

bool WaitLinksUp(const std::string &links, pid_t ns) {
  std::string where = ns > 0 ? " -p " + std::to_string(ns) : "";
  int st = 0;
  Run(QX_SUPPORT_DIR "/links_up.sh" + where + " " + links, &st);
  return st == 0;
}

std::set<std::string> ThreadIds() {
  std::set<std::string> out;
  if (DIR *d = ::opendir("/proc/self/task")) {
    while (dirent *e = ::readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

long ThreadSleeps(const std::set<std::string> &threads) {
  // The leading newline keeps the key from matching inside "nonvoluntary_ctxt_switches:".
  static const char kKey[] = "\nvoluntary_ctxt_switches:";
  long n = 0;
  for (const std::string &t : threads) {
    std::string status = ReadFile("/proc/self/task/" + t + "/status");
    size_t at = status.find(kKey);
    if (at != std::string::npos) n += std::atol(status.c_str() + at + sizeof kKey - 1);
  }
  return n;
}

uintptr_t FutexWord(long tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const std::string call = ReadFile(task + "/syscall");
  char *end = nullptr;
  if (std::strtol(call.c_str(), &end, 10) != SYS_futex) {
    // Under a user-mode emulator (the 32-bit ARM tests run under qemu) the
    // line holds the host's call numbers and addresses: there the kernel's
    // name of the wait tells, while the thread stays in that call.
    if (ReadFile(task + "/wchan").rfind("futex", 0) != 0 || ReadFile(task + "/syscall") != call) return 0;
  }
  // The line starts with the call number in decimal, then its arguments in hex; end stands just
  // after the number, so this reads the first argument, the futex address.
  return std::strtoull(end, nullptr, 16);
}

long ThisThread() { return syscall(SYS_gettid); }

bool OwnLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int st = 0;
  // A new network namespace starts with its loopback down; the command acts on it because a child
  // process inherits the caller's namespace.
  Run("ip link set lo up", &st);
  return st == 0;
}

}  // namespace qxtest
