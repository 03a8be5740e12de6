// Host program: starts the base services in the recorder's start-up order
// and shows their state.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qx_thread.h"
#include "qxhost.h"
#include "qxmem.h"
#include "thread_info.h"

namespace {

std::atomic<int> g_jobsDone{0};

void *Job(void *arg) {
  int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  // A little accounted memory, so the pool statistics show the module.
  void *block = dvrMalloc(static_cast<unsigned>(64 * (n + 1)), "tools/hostapp/job", __LINE__);
  usleep(20000);
  dvrFree(block);
  ++g_jobsDone;
  return nullptr;
}

void Usage() {
  std::printf(
      "usage: qxhostapp [--jobs N]\n"
      "Starts the base services (memory pools, logger) in start-up order, runs N pooled\n"
      "jobs and prints the pool statistics and the thread list.\n");
}

}  // namespace

int main(int argc, char **argv) {
  int jobs = 8;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else {
      Usage();
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  fpDebugFile = stderr;

  // Start-up order of the recorder: memory library, then the logger.
  if (QxMem_Init() != 0) {
    std::fprintf(stderr, "QxMem_Init failed\n");
    return 1;
  }
  logman_init();
  ThrInfo_DoRecord("qxhostapp_main", __LINE__, nullptr);
  qx_printftomem(nullptr, "qxhostapp", QX_LOG_INFO, "host started, %d jobs", jobs);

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
