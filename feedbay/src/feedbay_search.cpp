// LAN search: the search command asks the first one or two plug-ins, each
// found device reaches the host's search callback as a SearchReport, and the
// search ends for the host with exactly one null report: when the asked
// plug-ins have finished, when the host stops it, or when the timer's
// countdown runs out.
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

namespace {

// The type each plug-in was started with (-1: not asked), so that each is
// stopped with its own. Guarded by the search mutex.
int g_iAskedType[FEEDBAY_MAX_MODULES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
bool g_bFinished[FEEDBAY_MAX_MODULES];

struct SearchLock {
  SearchLock() { pthread_mutex_lock(&gIpChanMan.m_tSearchMutex); }
  ~SearchLock() { pthread_mutex_unlock(&gIpChanMan.m_tSearchMutex); }
  SearchLock(const SearchLock &) = delete;
  SearchLock &operator=(const SearchLock &) = delete;
};

template <size_t D, size_t S>
void copy_text(char (&dst)[D], const char (&src)[S]) {
  size_t n = strnlen(src, S);
  if (n > D - 1) n = D - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void make_report(const NvsModule *m, const SearchRecord *r, SearchReport *o) {
  std::memset(o, 0, sizeof *o);
  copy_text(o->m_cMac, r->m_cMac);
  copy_text(o->m_cMask, r->m_cMask);
  copy_text(o->m_cGateWay, r->m_cGateWay);
  copy_text(o->m_cAddr2, r->m_cAddr2);
  o->m_iModuleType = m->m_iModuleType;
  copy_text(o->m_cIp, r->m_cIp);
  o->m_iPort = r->m_iPort;
  o->m_iChanNum = r->m_iChanNum;
  copy_text(o->m_cUUID, r->m_cUUID);
  copy_text(o->m_strServerType, r->m_strServerType);
  copy_text(o->m_cText264, r->m_cText264);
  copy_text(o->m_cName, r->m_cName);
  std::memcpy(o->m_iValue344, r->m_iValue344, sizeof o->m_iValue344);
  for (int i = 0; i < 4; ++i) copy_text(o->m_cText356[i], r->m_cText356[i]);
  std::memcpy(o->m_iValue516, r->m_iValue516, sizeof o->m_iValue516);
  o->m_iActivation = r->m_iActivation;
  copy_text(o->m_cText528, r->m_cText528);
  copy_text(o->m_cIpv6, r->m_cIpv6);
  o->m_iValue656 = r->m_iValue656;
  copy_text(o->m_cText660, r->m_cText660);
  copy_text(o->m_cText724, r->m_cText724);
  copy_text(o->m_strDevModel, r->m_strDevModel);
  copy_text(o->m_strBarcode, r->m_strBarcode);
  copy_text(o->m_strEthName, r->m_strEthName);
}

void call_host(SearchReport *report) {
  auto cb = reinterpret_cast<FeedbaySearchCb>(gIpChanMan.m_pSearchCallback);
  if (cb != nullptr) cb(report);
}

// Ends the search for the host: one null report, then no callback. Under
// the search mutex.
void end_search() {
  gIpChanMan.m_iSearchLeft = -1;
  __atomic_store_n(&gIpChanMan.m_iLiveTime, -1, __ATOMIC_RELAXED);
  gIpChanMan.m_iSearchType = -1;
  gIpChanMan.m_iSearchModuleType = -1;
  call_host(nullptr);
  gIpChanMan.m_pSearchCallback = nullptr;
  for (int &t : g_iAskedType) t = -1;
}

int ask(int pos, int type) {
  NvsModule *m = gIpChanMan.m_pModule[pos];
  g_iAskedType[pos] = type;
  g_bFinished[pos] = false;
  return feedbay_module_SerchNvs(m, type);
}

int start_search(FeedbaySearchCb cb, int type) {
  SearchLock lock;
  if (gIpChanMan.m_iLiveTime != -1 || gIpChanMan.m_pSearchCallback != nullptr) return -1;
  for (int &t : g_iAskedType) t = -1;
  const int modules = gIpChanMan.m_iModuleNum;
  NvsModule *p0 = modules > 0 ? gIpChanMan.m_pModule[0] : nullptr;
  NvsModule *p1 = modules > 1 ? gIpChanMan.m_pModule[1] : nullptr;
  int asked = 0, answer = 0;
  if (type >= 0 && type <= 3) {
    if (p0 != nullptr) answer = ask(0, type), ++asked;
  } else {
    if (p0 != nullptr) answer = ask(0, type == 4 ? 4 : 0), ++asked;
    if (p1 != nullptr) answer = ask(1, type), ++asked;
  }
  const int countdown = asked == 0 ? 11 : (answer <= 0 ? 10 : answer + 1);
  gIpChanMan.m_iSearchLeft = asked;
  __atomic_store_n(&gIpChanMan.m_iLiveTime, countdown, __ATOMIC_RELAXED);
  gIpChanMan.m_iSearchModuleType = 0xff;
  gIpChanMan.m_iSearchType = type;
  gIpChanMan.m_pSearchCallback = reinterpret_cast<void *>(cb);
  return 0;
}

}  // namespace

int feedbay_SearchDev(void *arg) {
  if (arg == nullptr) return -1;
  FeedbaySearchCmd cmd;
  std::memcpy(&cmd, arg, sizeof cmd);
  if (cmd.m_iType == -1) {
    LOGI("%s, %d, stop search", __func__, __LINE__);
    if (__atomic_load_n(&gIpChanMan.m_iLiveTime, __ATOMIC_RELAXED) == -1) return 0;
    SearchLock lock;
    if (gIpChanMan.m_iLiveTime == -1) return 0;  // ended meanwhile: its null report was sent
    feedbay_StopSerch(gIpChanMan.m_iSearchModuleType, gIpChanMan.m_iSearchType);
    end_search();
    return 0;
  }
  const int live = __atomic_load_n(&gIpChanMan.m_iLiveTime, __ATOMIC_RELAXED);
  LOGI("feedbay_SearchDev  gIpChanMan.m_iLiveTime:%d ", live);
  if (live != -1) {
    LOGI("%s, %d, searching, delay search", __func__, __LINE__);
    return -1;
  }
  int ret = start_search(cmd.m_pCallback, cmd.m_iType);
  LOGI("%s, %d, search end, iRet = %d", __func__, __LINE__, ret);
  return ret;
}

// Under the search mutex.
void feedbay_StopSerch(int moduleType, int searchType) {
  LOGI("feedbay_StopSerch  gIpChanMan.m_iModuleNum:%d ", gIpChanMan.m_iModuleNum);
  if (moduleType == 0xff) {
    for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i) {
      NvsModule *m = gIpChanMan.m_pModule[i];
      // Only the asked plug-ins search, each with the type it was given.
      if (m == nullptr || m->module_StopSerchNvs == nullptr || g_iAskedType[i] == -1) continue;
      m->module_StopSerchNvs(g_iAskedType[i]);
    }
  } else if (moduleType >= 0 && moduleType < FEEDBAY_MAX_MODULES) {
    feedbay_module_StopSerchNvs(gIpChanMan.m_pModule[moduleType], searchType);
  }
  gIpChanMan.m_iSearchLeft = -1;
  __atomic_store_n(&gIpChanMan.m_iLiveTime, -1, __ATOMIC_RELAXED);
  gIpChanMan.m_iSearchType = -1;
  gIpChanMan.m_iSearchModuleType = -1;
  LOGI("feedbay_StopSerch  end############");
}

int feedbay_serchevent(const NvsModule *module, const SearchRecord *record) {
  if (module == nullptr) return 0;
  InReport inside;  // a plug-in's report, as the channel reports are
  SearchLock lock;
  const int type = gIpChanMan.m_iSearchType;
  if (record != nullptr) {
    if (gIpChanMan.m_pSearchCallback == nullptr) return 0;
    if (module->m_iModuleType == NVS_MODULE_ONVIF && (type == 1 || type == 2)) return 0;
    if (type == 4 && strncmp(record->m_strEthName, "eth1", sizeof record->m_strEthName) != 0) return 0;
    SearchReport report;
    make_report(module, record, &report);
    LOGI("%s %d type=%d m_cIp:%s, m_strDevModel:%s, m_strBarcode:%s, m_strEthName:%s", __func__,
         __LINE__, type, report.m_cIp, report.m_strDevModel, report.m_strBarcode, report.m_strEthName);
    call_host(&report);
    return 0;
  }
  if (gIpChanMan.m_iLiveTime == -1) return 0;
  bool ends = false;
  if (gIpChanMan.m_iSearchModuleType == 0xff) {
    // Each asked plug-in counts once; others are not waited for.
    int pos = -1;
    for (int i = 0; i < FEEDBAY_MAX_MODULES && pos < 0; ++i)
      if (gIpChanMan.m_pModule[i] == module && g_iAskedType[i] != -1 && !g_bFinished[i]) pos = i;
    if (pos < 0) return 0;
    g_bFinished[pos] = true;
    ends = --gIpChanMan.m_iSearchLeft <= 0;
  } else {
    ends = module->m_iModuleType == gIpChanMan.m_iSearchModuleType;
  }
  if (ends) end_search();
  return 0;
}

// One second of the countdown; the search ends when it runs out.
void inner_SearchTick(void) {
  SearchLock lock;
  int live = gIpChanMan.m_iLiveTime;
  if (live == -1) return;
  if (live > 0) __atomic_store_n(&gIpChanMan.m_iLiveTime, --live, __ATOMIC_RELAXED);
  if (live != 0) return;
  feedbay_StopSerch(gIpChanMan.m_iSearchModuleType, gIpChanMan.m_iSearchType);
  end_search();
}

// Shut-down: a running search ends for the host as any other.
void inner_SearchAbort(void) {
  SearchLock lock;
  if (gIpChanMan.m_iLiveTime == -1) return;
  feedbay_StopSerch(gIpChanMan.m_iSearchModuleType, gIpChanMan.m_iSearchType);
  end_search();
}
