// The receive worker: one thread drains every connection of the plug-in,
// the command connection of each device and the data connection of each of
// its streams, and then serves the streams that owe a full parameter
// report (one manager channel per stream and pass). A device whose outbox
// is full (another thread sends it and is held in the manager or the host)
// is left alone until it has room: its bytes wait in the connections'
// rings and sockets, and the device waits for them.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <utility>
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

// The host's gate (the hook registered with command 0xf00f7) is asked at
// its points: before each frame of a device's command connection (about no
// channel) and before each full report (about the channel it goes to). It
// is host code, called as the plug-in calls the host (nvs_CallHost): the
// host may call any slot from inside it, on its own thread or another, and
// a connection change it asks for is made after it. So the pass lets go of
// the device's work lock around it (what the pass made so far goes out
// first) and takes it again after; a question about a channel passes the
// stream record's gate, as a report does, and is asked only while the
// channel is still bound in the binding it was owed the report for.

// One pass over a device: its work lock (held once), its slot and session.
struct DevicePass {
  NvsItem *nvs;
  int slot;
  uint32_t session;
  // Lets go of the lock, asks the gate, takes the lock again: false when
  // the device was logged off meanwhile (its lock is then let go).
  // `vc` (in the use `use`) is the stream whose report `target` (in the
  // binding `binding`) is owed; NULL for the command connection.
  bool Ask(VideoChannel *vc, uint32_t use, TIpChan *target, uint32_t binding, int *answer) {
    nvs_ReleasePendingStreams(nvs);
    nvs_WorkUnlock(nvs);
    *answer = -1;
    if (!vc) {
      *answer = nvs_CallHostHook(nullptr);
    } else if (plugkit::ReportGate *gate = videochannel_gate(vc)) {
      // Passed before the channel is checked, as a report is: a
      // DisConnect that unbinds it after the check waits for this call.
      plugkit::ReportGate::Pass pass(*gate);
      bool bound = false;
      if (NvsItem *owner = videochannel_lockowner_at(vc, use)) {
        uint32_t now = 0;
        bound = videochannel_linkof(vc, target, &now) && now == binding;
        nvs_WorkUnlock(owner);
      }
      if (bound) *answer = nvs_CallHostHook(target);
    }
    nvs_WorkLock(nvs);
    if (nvs_PoolSlot(slot) == nvs && nvs->m_uiSessionGen == session) return true;
    nvs_WorkUnlock(nvs);
    return false;
  }
};

// Whether the pass may add to the device's outbox: what it makes goes out
// as it ends, unless another thread sends the outbox meanwhile; then only
// while there is room.
bool MayAdd(NvsItem *nvs) { return nvs_OutboxHasRoom(nvs) || !nvs_OutboxSentElsewhere(nvs); }

// Before each frame the extractor takes: room in the device's outbox, and
// for the command connection, with the hook set, one question per frame.
class Gate : public FrameGate {
 public:
  Gate(NvsItem *nvs, bool asks) : nvs_(nvs), asks_(asks) {}
  bool Take() override {
    if (!MayAdd(nvs_)) {
      full_ = true;
      return false;
    }
    if (!asks_) return true;
    if (allowed_ > 0) {
      --allowed_;
      return true;
    }
    ask_ = true;
    return false;
  }
  void Allow() { allowed_ = 1; }
  // Why the last call stopped: the outbox is full, or the hook is to be asked.
  bool Full() const { return full_; }
  bool MustAsk() const { return ask_; }
  void Again() { full_ = ask_ = false; }

 private:
  NvsItem *nvs_;
  bool asks_;
  int allowed_ = 0;
  bool full_ = false, ask_ = false;
};

enum class Served { kDone, kOwed, kGone };

// Serves the next manager channel a stream owes its report: kOwed when the
// stream still owes one to somebody, kGone when the device was logged off
// while the hook was asked (its lock let go).
Served ServeReport(DevicePass &p, VideoChannel *vc, uint32_t use) {
  int slot = -1;
  for (int i = 0; i < NVS_MAX_LINKS && slot < 0; ++i)
    if (vc->m_pReportTo[i]) slot = i;
  if (slot < 0) return Served::kDone;
  TIpChan *target = vc->m_pReportTo[slot];
  uint32_t binding = 0;
  if (!videochannel_linkof(vc, target, &binding)) {
    vc->m_pReportTo[slot] = nullptr;  // owed to a channel no longer bound: nobody to tell
  } else if (nvs_HostHookSet()) {
    int answer = -1;
    if (!p.Ask(vc, use, target, binding, &answer)) return Served::kGone;
    // Released, or its channel let go of, while the hook was asked.
    if (videochannel_generation(vc) != use || vc->m_iReleasePending) return Served::kDone;
    uint32_t now = 0;
    if (vc->m_pReportTo[slot] != target || !videochannel_linkof(vc, target, &now) || now != binding)
      return Served::kOwed;
    if (answer != 0) return Served::kOwed;  // the host holds it back
  }
  if (vc->m_pReportTo[slot] && !vc->m_iNotWanted) SendAllParamToAll(target, vc, vc->m_iReportFlag[slot]);
  vc->m_pReportTo[slot] = nullptr;
  vc->m_iReportFlag[slot] = 0;
  for (TIpChan *r : vc->m_pReportTo)
    if (r) return Served::kOwed;
  return Served::kDone;
}

bool OwesReport(const VideoChannel *vc) {
  return vc->m_iReportPending == 1 && vc->m_iStreamType != NVS_STREAM_THIRD && !vc->m_iReleasePending;
}

// One pass over a device's connections and the reports its streams owe,
// its work lock held (and held again at the end, unless the device was
// logged off meanwhile: then false in *locked). Returns whether any
// connection had something to extract.
bool ServeDevice(NvsItem *nvs, int slot, bool *owing, bool *locked) {
  *locked = true;
  if (nvs->m_ChanMap == 0 && nvs->m_iNoChannel == 0 && nvs->m_iUpgradeFlag == 0) return false;
  DevicePass p{nvs, slot, nvs->m_uiSessionGen};
  bool busy = false;
  if (nvs->m_CmdConnect) {
    Gate gate(nvs, nvs_HostHookSet());
    for (qx_connection *cmd = nvs->m_CmdConnect; cmd; cmd = nvs->m_CmdConnect) {
      gate.Again();
      nvs_SetWorkerInside(1);
      const int r = AnalyzeRecvBuf(cmd, &gate);
      nvs_SetWorkerInside(0);
      if (r == QXR_CONNECTION_LOST) {
        QXR_LOGI("%s  nvs_CmdError \n", __func__);
        nvs_ResetSession(nvs);
        nvs_WakeDirectory();
        break;
      }
      if (r != QXR_NOTHING_TO_DO) busy = true;
      if (gate.Full()) {
        // The device's outbox is full: nothing more of it this pass.
        *owing = true;
        nvs_ReleasePendingStreams(nvs);
        return busy;
      }
      if (!gate.MustAsk() || r < 0) break;
      int answer = -1;
      if (!p.Ask(nullptr, 0, nullptr, 0, &answer)) {
        *locked = false;
        return busy;
      }
      if (answer != 0) {
        *owing = true;  // the host holds the frames back
        break;
      }
      gate.Allow();
    }
  }
  // The data connections, under the lock throughout.
  Gate room(nvs, false);
  nvs_SetWorkerInside(1);
  for (VideoChannel *vc = nvs->m_ptVideoChan, *next = nullptr; vc; vc = next) {
    next = vc->m_ptNext;
    if (vc->m_iReleasePending) continue;
    if (vc->m_iIpChanNum <= 0 && vc->m_iStreamType != NVS_STREAM_PLAYBACK) continue;
    if (vc->m_Connect) {
      room.Again();
      int r = AnalyzeRecvBuf(vc->m_Connect, &room);
      if (r < 0 && !vc->m_iReleasePending) {
        nvs_CloseVideoChannel(vc);
        vc->m_iDisReason = DIS_REASON_DATA_ANALYZE_ERR;
      }
      if (r != QXR_NOTHING_TO_DO) busy = true;
      if (room.Full()) *owing = true;
    }
  }
  nvs_SetWorkerInside(0);
  nvs_ReleasePendingStreams(nvs);
  // The streams that owe a full report, in list order: one channel each.
  // Each is checked again as its turn comes, since a question to the host's
  // gate lets go of the lock; a stream that comes meanwhile is served at the
  // next pass.
  std::vector<std::pair<VideoChannel *, uint32_t>> owe;
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext)
    if (OwesReport(vc)) owe.emplace_back(vc, videochannel_generation(vc));
  bool owed = false;  // an earlier stream of this device still owes reports
  for (const auto &o : owe) {
    VideoChannel *vc = o.first;
    if (videochannel_generation(vc) != o.second || vc->m_pNvs != nvs || !OwesReport(vc)) continue;
    // While another thread holds the outbox, a full report waits for room
    // as a frame does.
    if (!MayAdd(nvs)) {
      *owing = true;
      break;
    }
    const Served s = ServeReport(p, vc, o.second);
    if (s == Served::kGone) {
      *locked = false;
      return busy;
    }
    if (s == Served::kOwed) {
      owed = true;
    } else if (!owed && videochannel_generation(vc) == o.second && OwesReport(vc)) {
      // The last receiver got its report: a key frame makes the picture
      // decodable for them at once.
      vc->m_iReportPending = 0;
      nvs_ForceIFrame(vc);
    }
  }
  if (owed) *owing = true;
  return busy;
}

}  // namespace

int nvs_WorkerThreadId(void) { return g_workerTid.load(); }

void TskNvsCmdDataProess(const std::atomic<bool> &stop) {
  thread_record_add("TskNvsCmdDataProess");
  g_workerTid.store(static_cast<int>(syscall(SYS_gettid)));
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
      bool locked = true;
      if (nvs_PoolSlot(i) == nvs) {
        if (ServeDevice(nvs, i, &owing, &locked)) busy = true;
        if (locked) nvs_NoteNetCost(nvs);
      }
      // What the pass reported goes out now, with the lock let go.
      if (locked) nvs_WorkUnlock(nvs);
    }
    nvs_ServeDirectory();
    // What other threads left in the outboxes, with no lock held.
    nvs_OutboxSendLeft();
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
