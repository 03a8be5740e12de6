// The heartbeat thread: once a second an empty command frame to every
// logged-on device, and the checks that its command connection and its
// streams still deliver. It only sets flags; the state thread acts on them.
#include <time.h>

#include <vector>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

namespace {

constexpr int kPassMs = 1000;
constexpr int kIdleMs = 60000;  // no device in use: a connect wakes it
constexpr int kHeartLimit = 20;      // seconds of command silence
constexpr int kHeartLimitBusy = 60;  // while a frame is being handed over
constexpr int kNoDataLimit = 180;    // seconds without data on a stream
constexpr int kBusyPasses = 2;       // busy passes skipped before waiting for the lock
constexpr int kBusyWaitMs = 200;     // then the longest wait for it
constexpr int kConnectModeDirectoryText = 2;

void Supervise(NvsItem *nvs) {
  if (nvs->m_iLogonState == LOGON_SUCCESS && nvs->m_CmdConnect) {
    if (nvs_SendCmd(nvs->m_CmdConnect, "", 0) < 0)
      QXR_LOGI("%s,%d,m_cConnectIp=%s,heart err", __func__, __LINE__, nvs->m_cConnectIp);
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) return;
  if (nvs->m_iUpgradeFlag) {
    if (nvs->m_iUpgradeTimeout-- <= 0) {
      if (nvs->m_ChanMap == 0) nvs->m_iLogoffFlag = 1;
      nvs->m_iUpgradeFlag = 0;
    }
    QXR_LOGI("%s %d m_iUpgradeFlag=%d m_iUpgradeTimeout=%d m_iLogoffFlag=%d", __func__, __LINE__, nvs->m_iUpgradeFlag,
             nvs->m_iUpgradeTimeout, nvs->m_iLogoffFlag);
    return;
  }
  if (nvs->m_iHeartTime >= 0 || nvs->m_NVSInfo.m_iCoonectMod == kConnectModeDirectoryText) {
    const int limit = __atomic_load_n(&nvs->m_iBusy, __ATOMIC_RELAXED) > 0 ? kHeartLimitBusy : kHeartLimit;
    if (nvs->m_iHeartCount++ > limit) {
      QXR_LOGI("%s, %d, nvs_CmdError \n", __func__, __LINE__);
      nvs->m_iHeartTimeout = 1;
      return;
    }
  }
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) {
    if (vc->m_iForceICount != 0) nvs_ForceIFrame_inner(vc);
    if (vc->m_iDataState != NVS_DATA_STREAMING || vc->m_iStreamType == NVS_STREAM_PLAYBACK ||
        __atomic_load_n(&vc->m_iInCallback, __ATOMIC_RELAXED))
      continue;
    if (vc->m_iNoDataSecs++ > kNoDataLimit) {
      QXR_LOGI("%s %d nvs_DataError iLiveTime = %d iStreamType = %d\n", __func__, __LINE__, vc->m_iNoDataSecs,
               vc->m_iStreamType);
      vc->m_iCloseRequest = 1;
    }
  }
}

}  // namespace

void TskNvsHeartProess(const std::atomic<bool> &stop) {
  thread_record_add("TskNvsHeartProess");
  std::vector<unsigned char> busy;
  while (nvs_IsRunning() && !stop.load()) {
    const int num = nvs_GetNvsNum();
    busy.resize(static_cast<size_t>(num > 0 ? num : 0));
    bool any = false;
    for (int i = 0; i < num && !stop.load(); ++i) {
      NvsItem *nvs = nvs_PoolSlot(i);
      if (!nvs) continue;
      any = true;
      unsigned char &b = busy[static_cast<size_t>(i)];
      // The words supervised here (logon state, counters, the stream list,
      // the command connection) belong to the device's work lock. A busy
      // device is skipped a few passes, then waited for a bounded time, so
      // one device held up never holds up the others.
      if (!nvs_WorkTryLock(nvs)) {
        if (++b <= kBusyPasses) continue;
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kBusyWaitMs * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        if (!nvs_WorkTimedLock(nvs, &until)) continue;
      }
      b = 0;
      // Logged off while this pass waited: nothing to supervise.
      if (nvs_PoolSlot(i) == nvs) {
        Supervise(nvs);
        nvs_NoteNetCost(nvs);
      }
      nvs_WorkUnlock(nvs);
    }
    // Passes count seconds, so a pass is never cut short; without a device
    // in use the next connect wakes the thread.
    if (any)
      qxr_Doze(kPassMs);
    else
      qxr_Doze(kIdleMs, QXR_WAKE_HEART);
  }
  QXR_LOGI("########################%s     EXIT#######################\n", __func__);
  thread_record_remove();
}

}  // namespace qxravlon
