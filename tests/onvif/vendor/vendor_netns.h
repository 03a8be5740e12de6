// Two network namespaces joined by a veth pair: the test process's own
// (the recorder's side "vr0", 10.78.0.1) and a peer namespace held by a
// child process (the cameras' side "vc0", 10.78.0.2 and 10.78.0.3 for a
// second host). Multicast and broadcast never leave them.
#ifndef ONVIF_VENDOR_NETNS_H
#define ONVIF_VENDOR_NETNS_H

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qx_test.h"

namespace vendortest {

inline int &PeerNsFd() {
  static int fd = -1;
  return fd;
}

// Runs `fn` in a thread that lives in the peer namespace: sockets it makes
// and processes it starts belong there. The thread lives as long as the
// test process, since a peer started from it ends with it.
inline void InPeerNs(const std::function<void()> &fn) {
  // Never destroyed: the worker waits on them until the process ends.
  static std::mutex &lock = *new std::mutex;
  static std::condition_variable &cv = *new std::condition_variable;
  static const std::function<void()> *task = nullptr;
  static bool started = false;
  std::unique_lock<std::mutex> hold(lock);
  if (!started) {
    started = true;
    std::thread([] {
      bool inNs = setns(PeerNsFd(), CLONE_NEWNET) == 0;
      std::unique_lock<std::mutex> l(lock);
      for (;;) {
        cv.wait(l, [] { return task != nullptr; });
        if (inNs) (*task)();
        task = nullptr;
        cv.notify_all();
      }
    }).detach();
  }
  cv.wait(hold, [] { return task == nullptr; });
  task = &fn;
  cv.notify_all();
  cv.wait(hold, [&] { return task != &fn; });
}

inline bool MakeNamespaces() {
  static int made = -1;
  if (made != -1) return made == 1;
  made = 0;
  if (unshare(CLONE_NEWNET) != 0) return false;
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char c = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char c = 0;
  if (child < 0 || read(ready[0], &c, 1) != 1 || c != 1) return false;
  close(ready[0]);
  close(ready[1]);
  PeerNsFd() = open(("/proc/" + std::to_string(child) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  if (PeerNsFd() < 0) return false;
  int st = 0;
  qxtest::Run("ip link set lo up && ip link add vr0 type veth peer name vc0 netns " + std::to_string(child) +
                  " && ip addr add 10.78.0.1/24 dev vr0 && ip link set vr0 up",
              &st);
  if (st != 0) return false;
  InPeerNs([&] {
    qxtest::Run("ip link set lo up && ip addr add 10.78.0.2/24 dev vc0 && ip addr add 10.78.0.3/24 dev vc0 && "
                "ip link set vc0 up && ip route add 224.0.0.0/4 dev vc0",
                &st);
  });
  // What the first exchange sends before both ends are up is lost. A pair
  // that does not come up fails the first test (the others are skipped).
  if (st == 0 && !(qxtest::WaitLinksUp("vr0") && qxtest::WaitLinksUp("vc0", child))) {
    ADD_FAILURE() << "the veth pair vr0/vc0 did not come up";
    st = -1;
  }
  made = st == 0 ? 1 : 0;
  return made == 1;
}

}  // namespace vendortest

#endif
