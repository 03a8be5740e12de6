// "status": runs a few pooled jobs and prints the pool statistics, the
// thread list, the command runner and the run-time message modules.
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_dvrmem.h"
#include "qx_path.h"
#include "qx_system.h"
#include "qx_thread.h"
#include "qxmem.h"
#include "rtmsg.h"
#include "thread_info.h"

namespace {

// Each job holds one accounted block while it sleeps, then counts itself in this atomic, which
// pool threads raise and Status polls. Status checks its arguments, starts the jobs and waits for
// the counter, then prints section after section through one reused text buffer. It returns 0 when
// the counter equals the number of jobs asked for, 1 when it does not and 2 for bad arguments.
std::atomic<int> g_jobsDone{0};
constexpr int kMaxJobs = 1000;  // each takes about 20 ms; the run waits 5 s at most

void *Job(void *arg) {
  // The job number travels in the pointer value itself, so no argument has to outlive the starting
  // loop.
  int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  // Sizes differ by job: job 0 takes 64 bytes, job 7 takes 512.
  void *block = dvrMalloc(static_cast<unsigned>(64 * (n + 1)), __FILE__, __LINE__);
  usleep(20000);
  dvrFree(block);
  // Counted only after the free, so once Status sees the full count every job's block has been
  // given back.
  ++g_jobsDone;
  return nullptr;
}

// The program's own run-time message module: its memory pools.
int DumpPools(char *buffer, int size) { return QxMem_Rtmsg(buffer, size); }

// Module files of the message directory: everything but the registry's own.
void ShowModules() {
  std::string dir = qx::RootPath(hostapp::MessageDirectory());
  std::printf("== run-time message modules (%s)\n", dir.c_str());
  const std::vector<std::string> own = {"log", "cfg", "threads", "rtmsg_RunTimeProc",
                                        "rtmsg_RunTimePrinter"};
  std::vector<std::string> names;
  // A directory that cannot be opened is listed as "0 modules", not reported as an error.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] == '.' || std::find(own.begin(), own.end(), name) != own.end()) continue;
      names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto &name : names) {
    struct stat st;
    // A size of -1 marks a name that stat failed on, such as a file removed since readdir returned
    // it.
    long size = stat((dir + "/" + name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    std::printf("  %-20s %8ld bytes\n", name.c_str(), size);
  }
  std::printf("%zu modules\n\n", names.size());
}

int Status(const std::vector<std::string> &args) {
  int jobs = 8;
  if (args.size() == 2 && args[0] == "--jobs") {
    if (!hostapp::ParseNumber("status", args[0], args[1], 1, kMaxJobs, &jobs)) return 2;
  } else if (!args.empty()) {
    std::fprintf(stderr, "status: want [--jobs N]\n");
    return 2;
  }
  dvrRegMem("hostapp", 0);  // the program's own accounting pool
  for (int i = 0; i < jobs; ++i) {
    pthread_t t;
    // A job that fails to start still counts in the target, so the wait below runs to its limit
    // and the command returns 1.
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

  std::printf("== command runner\nhelper process %d; QxSystem(\"exit 3\") = %d\n\n",
              hostapp::CommandHelperPid(), QxSystem("exit 3"));
  RtMsg_Reg("hostapp_pools", DumpPools);
  RtMsg_WriteLog(0, "status ran %d jobs\n", jobs);
  RtMsg_FlushProcMsg();
  ShowModules();
  // Read afresh: a job that ended after the wait still counts, even if "jobs done" showed fewer.
  return g_jobsDone.load() == jobs ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(status, "status", "[--jobs N]  run N pooled jobs (1 to 1000), show pools and threads",
                  Status);
