// Thread monitor and signal-flag hooks of the host: counted, nothing more.
#include <atomic>

#include "qxhost_monitor.h"

namespace {
std::atomic<int> g_monitorCalls{0};
std::atomic<int> g_monitorFlag{0};
std::atomic<int> g_signalCalls{0};
}  // namespace

void threadmonitor_debug(int memRecordFlag) {
  g_monitorFlag.store(memRecordFlag);
  g_monitorCalls.fetch_add(1);
}

void InitSignalFlag(void) { g_signalCalls.fetch_add(1); }

int qxhost_threadmonitor_calls(void) { return g_monitorCalls.load(); }
int qxhost_threadmonitor_last_flag(void) { return g_monitorFlag.load(); }
int qxhost_signalflag_calls(void) { return g_signalCalls.load(); }
