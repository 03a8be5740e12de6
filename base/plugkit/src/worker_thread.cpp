/*
 * Runs a body on a thread that shares stop_ with its owner; the object must outlive the thread,
 * which the join in Stop() ensures.
 */
#include "plugkit/worker_thread.h"

#include <pthread.h>

#include <string>
#include <system_error>

#include "thread_info.h"

namespace plugkit {

bool WorkerThread::Start(const char *name, Body body) {
  // A body that has returned still counts as running until Stop() joins it.
  if (thread_.joinable() || !body) return false;
  // Clears the flag left by an earlier Stop() before the new body can read it.
  stop_.store(false);
  std::string label = name ? name : "plugkit";
  try {
    thread_ = std::thread([this, label, body = std::move(body)]() {
      pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
      ThrInfo_DoRecord(label.substr(0, THRINFO_NAME_SIZE - 1).c_str(), __LINE__, nullptr);
      body(stop_);
      ThrInfo_Clear();
    });
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void WorkerThread::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  thread_.join();
}

}  // namespace plugkit
