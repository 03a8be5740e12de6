// The receive worker: one thread drains every connection of the plug-in,
// the command connection of each device and the data connection of each of
// its streams, and between them serves the streams that owe a full
// parameter report (one manager channel per stream and pass).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/outbox.h"
#include "dir/ddns.h"
#include "net/qx_connection.h"
#include "plugkit/report_gate.h"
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

// The host's gate (the hook registered with command 0xf00f7), asked with
// no lock of the plug-in held: the host may call any slot from inside it, on
// its own thread or another. A pass that would ask it under a device's work
// lock holds the work back instead and notes the question; the worker asks
// it once it has let go of the lock, and a later pass acts on the answer
// while what it was asked about is still the same (the stream record in the
// same use, the channel still owed its report and still bound).
class HostGate {
 public:
  // A report's question: -1 none asked yet, else the gate's answer.
  int ReportAnswer(const VideoChannel *vc, TIpChan *target) const {
    const uint32_t use = videochannel_generation(vc);
    for (const Question &q : answered_)
      if (q.vc == vc && q.use == use && q.target == target) return q.answer;
    return -1;
  }
  void AskReport(VideoChannel *vc, TIpChan *target) {
    questions_.push_back(Question{vc, videochannel_generation(vc), videochannel_unbinds(vc), target, -1});
  }
  // The command connections' frames: the answer of the last question, -1
  // when none is at hand.
  int ReceiveAnswer() const { return receive_; }
  void AskReceive() { receiveAsked_ = true; }

  // Between passes, no lock held: asks what the pass noted.
  void Ask() {
    receive_ = receiveAsked_ ? nvs_CallHostHook(nullptr) : -1;
    receiveAsked_ = false;
    answered_.clear();
    for (Question &q : questions_) {
      // Passed before the channel is checked, as a report is: a
      // DisConnect that unbinds it after the check waits for this call.
      plugkit::ReportGate *gate = videochannel_gate(q.vc);
      if (!gate) continue;
      plugkit::ReportGate::Pass pass(*gate);
      if (videochannel_generation(q.vc) != q.use || videochannel_unbinds(q.vc) != q.unbinds) continue;
      q.answer = nvs_CallHostHook(q.target);
      answered_.push_back(q);
    }
    questions_.clear();
  }

 private:
  struct Question {
    VideoChannel *vc;
    uint32_t use, unbinds;
    TIpChan *target;
    int answer;
  };
  std::vector<Question> questions_, answered_;
  bool receiveAsked_ = false;
  int receive_ = -1;
};

// Serves the next manager channel a stream owes its report; true when the
// stream still owes one to somebody.
bool ServeReport(VideoChannel *vc, HostGate &gate) {
  int slot = -1;
  for (int i = 0; i < NVS_MAX_LINKS && slot < 0; ++i)
    if (vc->m_pReportTo[i]) slot = i;
  if (slot < 0) return false;
  TIpChan *target = vc->m_pReportTo[slot];
  if (nvs_HostHookSet() && gate.ReportAnswer(vc, target) != 0) {
    gate.AskReport(vc, target);  // the host holds it back, or has not been asked
    return true;
  }
  if (!vc->m_iNotWanted) SendAllParamToAll(target, vc, vc->m_iReportFlag[slot]);
  vc->m_pReportTo[slot] = nullptr;
  vc->m_iReportFlag[slot] = 0;
  for (TIpChan *r : vc->m_pReportTo)
    if (r) return true;
  return false;
}

// One pass over a device's connections (its work lock held); false when
// none of them had anything to extract.
bool ServeDevice(NvsItem *nvs, bool *owing, HostGate &gate) {
  if (nvs->m_ChanMap == 0 && nvs->m_iNoChannel == 0 && nvs->m_iUpgradeFlag == 0) return false;
  bool busy = false;
  nvs_SetWorkerInside(1);
  if (nvs->m_CmdConnect) {
    // The host's gate holds the frames back until it has answered 0.
    bool held = false;
    const int r = AnalyzeRecvBuf(nvs->m_CmdConnect, nvs_HostHookSet() && gate.ReceiveAnswer() != 0, &held);
    // Asked again while frames come, so that its answer stays fresh.
    if (held || (r != QXR_NOTHING_TO_DO && nvs_HostHookSet())) gate.AskReceive();
    if (held) *owing = true;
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
      if (ServeReport(vc, gate)) {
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
  HostGate gate;
  nvs_OutboxSteadySender(true);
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
        if (ServeDevice(nvs, &owing, gate)) busy = true;
        nvs_NoteNetCost(nvs);
      }
      // What the pass reported goes out now, with the lock let go.
      nvs_WorkUnlock(nvs);
    }
    nvs_ServeDirectory();
    // What other threads left in the outboxes, with no lock held.
    nvs_OutboxSendLeft();
    // What the pass held back for the host's gate: asked now, acted on in
    // the next pass.
    gate.Ask();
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
  nvs_OutboxSteadySender(false);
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
