// Base services on their hot paths: pool allocation, the log call with
// logging off and on, and handing a job to an idle pooled worker.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qx_thread.h"
#include "qxmem.h"

namespace {

void PoolAllocFree(benchmark::State &state) {
  QxMem_Init();
  static int h = QxMem_Open("bench", nullptr, 0);
  unsigned size = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    void *p = QxMem_Alloc(h, size);
    benchmark::DoNotOptimize(p);
    QxMem_Free(p);
  }
}
BENCHMARK(PoolAllocFree)->Arg(16)->Arg(1024)->Arg(65536);

void MallocFree(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(MallocFree)->Arg(16)->Arg(1024)->Arg(65536);

void DvrMallocFree(benchmark::State &state) {
  QxMem_Init();
  for (auto _ : state) {
    void *p = dvrMalloc(64, "feedbay/src/feedbay.cpp", __LINE__);
    benchmark::DoNotOptimize(p);
    dvrFree(p);
  }
}
BENCHMARK(DvrMallocFree);

void LogCallOff(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(qx_printftomem(nullptr, "m", 0, "x %d", 1));
}
BENCHMARK(LogCallOff);

// Logging on into a ring that a writer drains to /dev/null-like output.
void LogCallOn(benchmark::State &state) {
  static bool ready = [] {
    char dir[] = "/tmp/qxbench.XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    std::string root = dir;
    setenv("QX_ROOTDIR", root.c_str(), 1);
    system(("mkdir -p " + root + "/dvrfile " + root + "/tmp && echo dbgprint=1 > " + root +
            "/dvrfile/logman && : > " + root + "/tmp/tty.logman")
               .c_str());
    QxMem_Init();
    logman_init();
    return true;
  }();
  if (!ready) state.SkipWithError("no temporary directory");
  for (auto _ : state)
    benchmark::DoNotOptimize(qx_printftomem(nullptr, "bench", 0, "value %d %s", 42, "text"));
}
BENCHMARK(LogCallOn);

std::atomic<int> g_ran{0};
void *Job(void *) {
  ++g_ran;
  return nullptr;
}

// Round trip: hand a job to the idle worker and wait until it has run.
void PoolJobLatency(benchmark::State &state) {
  QxMem_Init();
  pthread_t t;
  CreateThreadInPool(&t, Job, nullptr);  // starts the worker
  while (g_ran.load() < 1) usleep(100);
  usleep(10000);
  for (auto _ : state) {
    int before = g_ran.load();
    CreateThreadInPool(&t, Job, nullptr);
    while (g_ran.load() == before) {
    }
  }
}
BENCHMARK(PoolJobLatency)->UseRealTime();

}  // namespace
