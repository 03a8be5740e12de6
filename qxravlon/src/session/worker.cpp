// The receive worker: one thread drains every connection of the plug-in,
// the command connection of each device and the data connection of each of
// its streams, and between them serves the streams that owe a full
// parameter report (one manager channel per stream and pass).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "dir/ddns.h"
#include "net/qx_connection.h"
#include "session/session.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

constexpr int kBusyPauseUs = 50;
constexpr int kOwedPauseUs = 1000;  // a report the host holds back is offered again
// Idle, the worker waits for a connection to post work; the deadline is only
// a safety net for work that arrives without a post.
constexpr int kIdleWaitMs = 2000;

std::atomic<int> g_workerTid{0};

// Serves the next manager channel a stream owes its report; true when the
// stream still owes one to somebody.
bool ServeReport(VideoChannel *vc) {
  int slot = -1;
  for (int i = 0; i < NVS_MAX_LINKS && slot < 0; ++i)
    if (vc->m_pReportTo[i]) slot = i;
  if (slot < 0) return false;
  TIpChan *target = vc->m_pReportTo[slot];
  if (nvs_CallHostHook(target) != 0) return true;  // the host holds it back
  if (!vc->m_iNotWanted) SendAllParamToAll(target, vc, vc->m_iReportFlag[slot]);
  vc->m_pReportTo[slot] = nullptr;
  vc->m_iReportFlag[slot] = 0;
  for (TIpChan *r : vc->m_pReportTo)
    if (r) return true;
  return false;
}

// One pass over a device's connections (its work lock held); false when
// none of them had anything to extract.
bool ServeDevice(NvsItem *nvs, bool *owing) {
  if (nvs->m_ChanMap == 0 && nvs->m_iNoChannel == 0 && nvs->m_iUpgradeFlag == 0) return false;
  bool busy = false;
  nvs_SetWorkerInside(1);
  if (nvs->m_CmdConnect) {
    int r = AnalyzeRecvBuf(nvs->m_CmdConnect, 1);
    if (r == QXR_CONNECTION_LOST) {
      QXR_LOGI("%s  nvs_CmdError \n", __func__);
      nvs_ResetSession(nvs);
      nvs_WakeDirectory();
    } else if (r != QXR_NOTHING_TO_DO) {
      busy = true;
    }
  }
  bool owed = false;  // an earlier stream of this device still owes reports
  for (VideoChannel *vc = nvs->m_ptVideoChan, *next = nullptr; vc; vc = next) {
    next = vc->m_ptNext;
    if (vc->m_iReleasePending) continue;
    if (vc->m_iIpChanNum <= 0 && vc->m_iStreamType != NVS_STREAM_PLAYBACK) continue;
    if (vc->m_Connect) {
      int r = AnalyzeRecvBuf(vc->m_Connect, 0);
      if (r < 0 && !vc->m_iReleasePending) {
        nvs_CloseVideoChannel(vc);
        vc->m_iDisReason = DIS_REASON_DATA_ANALYZE_ERR;
      }
      if (r != QXR_NOTHING_TO_DO) busy = true;
    }
    if (vc->m_iReportPending == 1 && vc->m_iStreamType != NVS_STREAM_THIRD && !vc->m_iReleasePending) {
      if (ServeReport(vc)) {
        owed = true;
      } else if (!owed) {
        // The last receiver got its report: a key frame makes the picture
        // decodable for them at once.
        vc->m_iReportPending = 0;
        nvs_ForceIFrame(vc);
      }
    }
  }
  nvs_SetWorkerInside(0);
  nvs_ReleasePendingStreams(nvs);
  if (owed) *owing = true;
  return busy;
}

}  // namespace

int nvs_WorkerThreadId(void) { return g_workerTid.load(); }

void TskNvsCmdDataProess(const std::atomic<bool> &stop) {
  thread_record_add("TskNvsCmdDataProess");
  g_workerTid.store(static_cast<int>(syscall(SYS_gettid)));
  while (nvs_IsRunning() && !stop.load()) {
    const int num = nvs_GetNvsNum();
    bool busy = false, owing = false;
    for (int i = 0; i < num; ++i) {
      NvsItem *nvs = nvs_PoolSlot(i);
      if (!nvs) continue;
      // A device another thread holds is served at the next pass.
      if (!nvs_WorkTryLock(nvs)) {
        owing = true;
        continue;
      }
      if (nvs_PoolSlot(i) == nvs) {
        if (ServeDevice(nvs, &owing)) busy = true;
        nvs_NoteNetCost(nvs);
      }
      // What the pass reported goes out now, with the lock let go.
      nvs_WorkUnlock(nvs);
    }
    nvs_ServeDirectory();
    // A short pause between busy passes; with nothing to do, a wait for the
    // next post.
    if (busy)
      usleep(kBusyPauseUs);
    else if (owing)
      usleep(kOwedPauseUs);
    else
      qxr_Doze(kIdleWaitMs, QXR_WAKE_WORKER);
  }
  QXR_LOGI("########################%s     EXIT#######################\n", __func__);
  g_workerTid.store(0);
  thread_record_remove();
}

void nvs_DumpLastCmd(FILE *f) {
  if (!f) return;
  char last[QXR_MSG_BUF];
  nvs_GetLastCmd(last, sizeof last);
  std::fprintf(f, "qxravlon, thID=%d LastCmd=%s\n", nvs_WorkerThreadId(), last);
}

}  // namespace qxravlon
