// Heartbeat of the streaming objects (keep-alive, receiver reports, the
// silent-stream drop) and the forced key frames, carried out away from the
// manager's thread.
#define ONVIF_SRC "onvif_heart_process"
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_events.h"
#include "plugin/onvif_report.h"
#include "plugin/rtsp_client.h"

namespace onvif {

namespace {

const int kStreamSilence = 20;  // s without a frame before a stream is dropped
const int kKeepAlivePasses = 5;  // of the 2-s heartbeat
const size_t kForceIMax = 100;  // queued requests beyond which new ones are dropped

TNvsCtrl *Dev(TVChan *c) { return c && c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr; }

int RowState(TNvsItemCtrl *row) {
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  int state = row->m_iLogonState;
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  return state;
}

// Key-frame requests: created once, before the thread that serves them.
struct ForceIQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<TVChan *> list;
};
ForceIQueue *g_forceI = nullptr;
std::once_flag g_forceIOnce;
std::atomic<ForceIFrameFn> g_forceIRequest{nullptr};

OnvifWake &g_heartWake = *new OnvifWake;

ForceIQueue *Queue() {
  std::call_once(g_forceIOnce, [] { g_forceI = new ForceIQueue(); });
  return g_forceI;
}

}  // namespace

int SendRtcpReceiverReport(TVChan *chan, int track) {
  if (!chan || (track != 0 && track != 1)) return -1;
  OnvifConnect *conn = track == 0 ? &chan->m_tVRtcpConnect : &chan->m_tARtcpConnect;
  if (!conn->m_tLock.inited || conn->m_iReleased || conn->m_iState != 2 || conn->m_iSocket < 0 ||
      !conn->SendBuffer)
    return -1;
  const OnvifMedia &m = chan->m_tMedia;
  uint32_t source = track == 0 ? m.m_uiVSsrc : m.m_uiASsrc;
  if (source == 0) source = track == 0 ? chan->m_tRtspClient.m_uiVSsrc : chan->m_tRtspClient.m_uiASsrc;
  uint32_t sequence = track == 0 ? m.m_usVSeqNo : m.m_usASeqNo;
  uint8_t packet[RTCP_RR_SIZE];
  RtcpMakeReceiverReport(packet, htonl(source), sequence, htonl(chan->m_uiRtcpSsrc));
  return conn->SendBuffer(conn, packet, RTCP_RR_SIZE) == RTCP_RR_SIZE ? 0 : -1;
}

int ChannelHeartProcess(TVChan *chan) {
  if (!chan) return 100;
  if (GuardTryLock(&chan->m_tLock) != 0) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "here.\n");
    return 100;
  }
  if (chan->m_iConnectStat == 2) {
    // One keep-alive every fifth pass (10 s), sooner when the session's
    // time-out would run out before that.
    int every = kKeepAlivePasses;
    const int timeout = chan->m_tRtspClient.i_session_timeout;
    if (timeout > 0 && timeout / 4 < every) every = timeout / 4 > 0 ? timeout / 4 : 1;
    if (++chan->m_iHeartCount >= every) {
      chan->m_iHeartCount = 0;
      RtspSendParameter(chan);
    }
    const bool udp = chan->m_iConnectType == 1 || chan->m_iConnectType == 2;
    const int now = static_cast<int>(time(nullptr));
    if ((chan->m_iTrackMask & 2) && now - chan->m_iVRtcpTime > 1) {
      chan->m_iVRtcpTime = now;
      if (udp) SendRtcpReceiverReport(chan, 0);
    }
    if ((chan->m_iTrackMask & 4) && now - chan->m_iARtcpTime > 1) {
      chan->m_iARtcpTime = now;
      if (udp) SendRtcpReceiverReport(chan, 1);
    }
    const long up = OnvifUptime();
    if ((chan->m_iLastFrameTime > 0 && up - chan->m_iLastFrameTime > kStreamSilence) || (chan->m_iMediaFlag & ONVIF_MEDIA_RECONNECT)) {
      chan->m_iMediaFlag &= ~ONVIF_MEDIA_RECONNECT;
      ONVIF_LOG(ONVIF_LOG_INFO, "NONONONO channel %d stream %d\n", chan->m_iChan, chan->m_iStream);
      inner_DisConnectVChannel(chan);
      SetConnectState(chan, 1);  // the state thread connects it again
    }
  }
  TNvsCtrl *nvs = Dev(chan);
  if (nvs && nvs->m_iNvsType == 0) ChannelEventProcess(chan);
  GuardUnlock(&chan->m_tLock);
  return 0;
}

int ChannelHeartTask(TNvsCtrl *nvs) {
  if (!nvs) return 100;
  TNvsItemCtrl *row = GetNvsItemCtrl(nvs->m_iItemIndex);
  if (!row || RowState(row) != 2) return 100;
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (ch) ChannelHeartProcess(ch);
    }
  return 0;
}

void OnvifHeartWake(void) { g_heartWake.Signal(); }

void *TaskOnvifHeartProcess(void *) {
  ThreadBanner("TaskOnvifHeartProcess", __LINE__, __FILE__);
  while (g_iOnvifInited) {
    const unsigned seen = g_heartWake.Seen();
    int rows = NvsTableRows();
    for (int i = 0; i < rows; ++i) {
      TNvsItemCtrl *row = GetNvsItemCtrl(i);
      if (!row || GuardTryLock(&row->m_tLock) != 0) continue;
      if (row->m_ptNvsItem && RowState(row) == 2) ChannelHeartTask(row->m_ptNvsItem);
      GuardUnlock(&row->m_tLock);
    }
    g_heartWake.Wait(seen, 2000);
  }
  return nullptr;
}

/* ---- forced key frames ---- */

void ForceIFrameSetRequest(ForceIFrameFn fn) { g_forceIRequest = fn; }

int ForceIQueueInit(void) { return Queue() ? 0 : -1; }

void ForceIQueueWake(void) {
  ForceIQueue *q = Queue();
  std::lock_guard<std::mutex> hold(q->lock);
  q->wake.notify_all();
}

int ForceIQueuePush(TVChan *chan) {
  ForceIQueue *q = Queue();
  std::lock_guard<std::mutex> hold(q->lock);
  if (q->list.size() > kForceIMax) return -1;
  q->list.push_back(chan);
  q->wake.notify_one();
  return 0;
}

TVChan *ForceIQueuePop(void) {
  ForceIQueue *q = Queue();
  std::lock_guard<std::mutex> hold(q->lock);
  if (q->list.empty()) return nullptr;
  TVChan *chan = q->list.front();
  q->list.pop_front();
  return chan;
}

namespace {


int SyncPoint(TVChan *, const MediaSlot &slot) { return onvif_SetSynchronizationPoint(slot); }

// What a request needs of the device (its media address, version, profile
// token and credentials), copied under the row's lock: the last disconnect
// empties it, a reused row and the next logon write it anew.
bool KeyFrameSlot(TVChan *chan, MediaSlot *slot) {
  GuardHold row(&chan->m_ptItem->m_tLock);
  return ResolveMediaSlot(chan, slot);
}

}  // namespace

// The manager asks from its preview worker: the request is admitted on the
// stream's state, read without the stream's lock (a settings exchange may
// hold that across a slow answer), and queued; the key-frame thread asks
// the camera.
int nvs_ForceIFrame(void *handle) {
  TVChan *chan = static_cast<TVChan *>(handle);
  TNvsCtrl *nvs = Dev(chan);
  if (!chan || !nvs || nvs->m_iNvsType == 1 || ConnectState(chan) != 2) return -1;
  // A full queue drops the request silently.
  if (ForceIQueuePush(chan) != 0) ONVIF_LOG(ONVIF_LOG_TRACE, "key-frame queue full\n");
  return 0;
}

int ForceIFrameDo(TVChan *chan) {
  if (!chan || !chan->m_ptItem) return -1;
  // Requests queued before a disconnect (up to a queue's worth) are not
  // sent after it.
  if (ConnectState(chan) != 2) return -1;
  ForceIFrameFn request = g_forceIRequest.load();
  if (!request) request = SyncPoint;
  MediaSlot slot;
  int rc = KeyFrameSlot(chan, &slot) ? request(chan, slot) : -1;
  TVChan *sub = chan->m_iStream == 0 ? GetSubVChannel(chan) : nullptr;
  MediaSlot subSlot;
  if (sub && KeyFrameSlot(sub, &subSlot)) request(sub, subSlot);
  return rc;
}

void *TaskOnvifForeceIProcess(void *) {
  ThreadBanner("TaskOnvifForeceIProcess", __LINE__, __FILE__);
  ForceIQueue *q = Queue();
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(q->lock);
      q->wake.wait(hold, [q] { return !q->list.empty() || !g_iOnvifInited.load(std::memory_order_acquire); });
      if (!g_iOnvifInited.load(std::memory_order_acquire)) break;
    }
    // The camera requests run outside the queue's lock.
    while (TVChan *chan = ForceIQueuePop()) ForceIFrameDo(chan);
  }
  return nullptr;
}

}  // namespace onvif
