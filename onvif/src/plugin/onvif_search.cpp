// LAN search threads and found-device delivery. The threads start with the
// first search the manager asks for and run while the plug-in is up.
#define ONVIF_SRC "onvif_search"
#include "plugin/onvif_search.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_discovery.h"
#include "plugkit/report_gate.h"
#include "util/onvif_helpers.h"
#include "vendor/dahua.h"
#include "vendor/hikvision.h"
#include "vendor/multicast.h"
#include "vendor/seetong.h"

namespace onvif {

namespace {

constexpr size_t kManagerRecordSize = 1972;  // the manager's copy of a found device

std::atomic<int> g_searchRequest{0};
std::atomic<int> g_hkSearchRequest{0};
std::atomic<int> g_dhSearchRequest{0};
std::atomic<int> g_seetongSearchRequest{0};
std::mutex g_startLock;
// Each loop clears its flag when it ends (UnInit), so that the first
// search after a new Init starts it again.
std::atomic<int> g_onvifLoop{0};
std::atomic<int> g_hkLoop{0};
std::atomic<int> g_dhLoop{0};
std::atomic<int> g_seetongLoop{0};
// The loops sleep on it between passes: a request, a switch or the stop
// wakes them.
OnvifWake &g_searchWake = *new OnvifWake;
constexpr int kVendorSearchMs = 1000;  // the vendor searches' cadence
constexpr int kIdleMs = 3600 * 1000;   // nothing to do until woken
// Found devices go to the manager through this gate, and only while the
// search is open: UnInit closes it and drains the gate, and a search loop
// that outlives UnInit's wait calls the manager no more.
plugkit::ReportGate &g_foundGate = *new plugkit::ReportGate;
std::atomic<bool> g_searchClosed{false};

bool StartLoop(std::atomic<int> &flag, void *(*body)(void *)) {
  if (flag.load()) return true;
  flag = 1;
  if (!OnvifStartLoop(body, nullptr)) {
    flag = 0;
    ONVIF_LOG(ONVIF_LOG_ERROR, "SearchThread create failed!\n");
    return false;
  }
  return true;
}

}  // namespace

bool OnvifSearchStart(void) {
  std::lock_guard<std::mutex> lock(g_startLock);
  g_searchClosed.store(false, std::memory_order_seq_cst);
  hk_Init();
  dh_Init();
  SeeTong_Init();
  g_tSearchCtx.InnerSerchProcess = InnerSerchProcess;
  return StartLoop(g_onvifLoop, TaskOnvifSearchProcess) && StartLoop(g_hkLoop, TaskHKSearchProcess) &&
         StartLoop(g_dhLoop, TaskDHSearchProcess) && StartLoop(g_seetongLoop, TaskSeeTongSearchProcess);
}

int OnvifSearchThreadsStarted(void) {
  return g_onvifLoop.load() && g_hkLoop.load() && g_dhLoop.load() && g_seetongLoop.load();
}

int OnvifSearchLoopsRunning(void) {
  return g_onvifLoop.load() + g_hkLoop.load() + g_dhLoop.load() + g_seetongLoop.load();
}

void OnvifSearchWake(void) {
  if (g_hkLoop.load() || g_dhLoop.load() || g_seetongLoop.load()) MulticastShutdown();
  g_searchWake.Signal();
}

void OnvifSearchKick(void) { g_searchWake.Signal(); }

void OnvifSearchClose(void) {
  // A delivery counts itself in the gate before it looks at the mark, and
  // the mark is set before the gate is drained: each sees the other.
  g_searchClosed.store(true, std::memory_order_seq_cst);
  g_foundGate.Drain();
}

bool OnvifSearchClosed(void) { return g_searchClosed.load(std::memory_order_seq_cst); }

int nvs_SearchNvs(int) {
  // Started by Init; a loop that could not start then is tried again.
  if (g_iOnvifInited) OnvifSearchStart();
  g_searchRequest = 1;
  g_searchWake.Signal();
  return 0;
}

int nvs_SearchStop(int) {
  g_searchRequest = 0;
  return 0;
}

int InnerSerchProcess(void *module, SearchRecord *record) {
  if (!module || !record) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in _pModule[%p] == NULL || _pNvs[%p] == NULL!\n", module,
              static_cast<void *>(record));
    return -1;
  }
  auto *m = static_cast<NvsModule *>(module);
  if (!m->m_cbSearch) return 0;
  plugkit::ReportGate::Pass pass(g_foundGate);
  if (OnvifSearchClosed()) return 0;
  void *buffer = calloc(1, kManagerRecordSize);
  if (!buffer) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in malloc failed!\n");
    return -1;
  }
  memcpy(buffer, record, sizeof(SearchRecord));
  m->m_cbSearch(m, static_cast<SearchRecord *>(buffer));
  free(buffer);
  return 0;
}

void *TaskOnvifSearchProcess(void *) {
  ThreadBanner("TaskOnvifSearchProcess", __LINE__, __FILE__);
  while (g_iOnvifInited) {
    const unsigned seen = g_searchWake.Seen();
    int expected = 1;
    if (g_searchRequest.compare_exchange_strong(expected, 0)) {
      g_hkSearchRequest = 1;
      g_dhSearchRequest = 1;
      g_seetongSearchRequest = 1;
      g_searchWake.Signal();  // the vendor loops probe now
      ONVIF_LOG(ONVIF_LOG_INFO, "ptLookInfo->m_iStat = %d\n", 1);
      onvif_Probe();
      ONVIF_LOG(ONVIF_LOG_INFO, "end\n");
    }
    // Vendor searches go out about once a second while switched on; with
    // none on, the loop sleeps until a request or a switch.
    const bool vendors = hk_GetConnectEnable() || dh_GetConnectEnable() || SeeTong_GetConnectEnable();
    g_searchWake.Wait(seen, vendors ? kVendorSearchMs : kIdleMs);
    if (!g_iOnvifInited) break;
    ONVIF_LOG(ONVIF_LOG_TRACE, "TaskOnvifSearchProcess doing\n");
    if (hk_GetConnectEnable()) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "g_hk_connect_enable = %d", hk_GetConnectEnable());
      hk_SendSearch();
    }
    if (dh_GetConnectEnable()) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "g_dh_connect_enable = %d", dh_GetConnectEnable());
      dh_SendSearch();
    }
    if (SeeTong_GetConnectEnable()) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "g_SeeTong_connect_enable = %d", SeeTong_GetConnectEnable());
      SeeTong_SendSearch();
    }
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "g_iOnvifInit =  %d\n", g_iOnvifInited.load());
  g_onvifLoop = 0;
  return nullptr;
}

void *TaskHKSearchProcess(void *) {
  ThreadBanner("TaskHKSearchProcess", __LINE__, __FILE__);
  hk_Init();
  while (g_iOnvifInited) {
    const unsigned seen = g_searchWake.Seen();
    int expected = 1;
    if (g_hkSearchRequest.compare_exchange_strong(expected, 0)) {
      ONVIF_LOG(ONVIF_LOG_INFO, "g_hk_connect_enable = %d", hk_GetConnectEnable());
      if (hk_GetConnectEnable()) hk_Probe();
    }
    g_searchWake.Wait(seen, kIdleMs);  // a request or the stop wakes it
  }
  g_hkLoop = 0;
  return nullptr;
}

void *TaskDHSearchProcess(void *) {
  ThreadBanner("TaskDHSearchProcess", __LINE__, __FILE__);
  dh_Init();
  while (g_iOnvifInited) {
    const unsigned seen = g_searchWake.Seen();
    int expected = 1;
    if (g_dhSearchRequest.compare_exchange_strong(expected, 0)) {
      ONVIF_LOG(ONVIF_LOG_INFO, "g_dh_connect_enable = %d", dh_GetConnectEnable());
      if (dh_GetConnectEnable()) dh_Probe();
    }
    g_searchWake.Wait(seen, kIdleMs);  // a request or the stop wakes it
  }
  g_dhLoop = 0;
  return nullptr;
}

void *TaskSeeTongSearchProcess(void *) {
  ThreadBanner("TaskSeeTongSearchProcess", __LINE__, __FILE__);
  SeeTong_Init();
  while (g_iOnvifInited) {
    const unsigned seen = g_searchWake.Seen();
    int expected = 1;
    if (g_seetongSearchRequest.compare_exchange_strong(expected, 0)) {
      ONVIF_LOG(ONVIF_LOG_INFO, "g_SeeTong_connect_enable = %d", SeeTong_GetConnectEnable());
      if (SeeTong_GetConnectEnable()) SeeTong_Search();
    }
    g_searchWake.Wait(seen, kIdleMs);  // a request or the stop wakes it
  }
  g_seetongLoop = 0;
  return nullptr;
}

}  // namespace onvif
