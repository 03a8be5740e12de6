// A named, joinable worker thread of a plug-in. The thread records itself in
// the system's thread registry while it runs, and Stop() asks it to end and
// waits for it, so a plug-in can be unloaded without threads left behind.
#ifndef PLUGKIT_WORKER_THREAD_H
#define PLUGKIT_WORKER_THREAD_H

#include <atomic>
#include <functional>
#include <thread>

namespace plugkit {

class WorkerThread {
 public:
  using Body = std::function<void(const std::atomic<bool> &stop)>;

  WorkerThread() = default;
  ~WorkerThread() { Stop(); }
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;

  // Starts `body` on a new thread named `name` (cut to 15 characters for
  // the kernel); the body loops until the flag it is given turns true.
  // False when a thread already runs or none could be created.
  bool Start(const char *name, Body body);
  // Sets the stop flag and joins; nothing when no thread runs. Not to be
  // called from the thread itself.
  void Stop();
  // Sets the stop flag only: a body that sleeps on its own condition is
  // woken after this (so it sees the flag) and then joined with Stop().
  void RequestStop() { stop_.store(true); }
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace plugkit

#endif
