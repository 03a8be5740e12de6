// "status": runs a few pooled jobs and prints the pool statistics and the
// thread list.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_dvrmem.h"
#include "qx_thread.h"
#include "qxmem.h"
#include "thread_info.h"

namespace {

std::atomic<int> g_jobsDone{0};

void *Job(void *arg) {
  int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  void *block = dvrMalloc(static_cast<unsigned>(64 * (n + 1)), __FILE__, __LINE__);
  usleep(20000);
  dvrFree(block);
  ++g_jobsDone;
  return nullptr;
}

int Status(const std::vector<std::string> &args) {
  int jobs = 8;
  if (args.size() == 2 && args[0] == "--jobs") jobs = std::stoi(args[1]);
  dvrRegMem("hostapp", 0);  // the program's own accounting pool
  for (int i = 0; i < jobs; ++i) {
    pthread_t t;
    if (CreateThreadInPool(&t, Job, reinterpret_cast<void *>(static_cast<intptr_t>(i))) != 0)
      std::fprintf(stderr, "job %d was not started\n", i);
  }
  for (int waited = 0; g_jobsDone.load() < jobs && waited < 500; ++waited) usleep(10000);
  std::printf("jobs done: %d of %d\n\n", g_jobsDone.load(), jobs);

  std::vector<char> text(32768);
  QxMem_Rtmsg(text.data(), static_cast<int>(text.size()));
  std::printf("== memory pools\n%s\n", text.data());
  ThrInfo_GetDebugInfo(text.data(), static_cast<int>(text.size()));
  std::printf("== threads\n%s\n", text.data());
  return g_jobsDone.load() == jobs ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(status, "status", "[--jobs N]  run N pooled jobs, show pools and threads",
                  Status);
