// Reports to the manager: every one goes through the module table's event
// callback with the list of manager channels it concerns, by way of the
// device's outbox (device/outbox.cpp).
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/outbox.h"
#include "device/param.h"
#include "base/qxr_ids.h"
#include "qxhost_datacenter.h"

namespace qxravlon {

namespace {

// Builds outbox entries for parameter, alarm, connection, frame and admission reports and hands
// them to the outbox functions. A device-level call first resolves a wire number or stream type to
// a stream record, then names that record's manager channels in one entry, and the outbox decides
// whether it goes out now or waits. Reports naming channels bound to no record are sent at once
// instead. Two callback sources exist, the module table's and the copy held here, and each path
// checks the one its entry is marked for. The host hook is kept separately under its own lock.
std::atomic<cbEvent> g_eventCopy{nullptr};

struct HostHook {
  int id;
  void *user;
  NvsHostHook fn;
};
// Guards the three hook fields as one unit, so a reader cannot pair a new function with an old
// user pointer.
std::mutex g_hookLock;
HostHook g_hostHook{0, nullptr, nullptr};

// The links of the device's stream channels of one stream type, at most 13.
void CollectLinks(NvsItem *nvs, int streamType, OutboxEntry *e) {
  // Appends to what the entry already names and stops at NVS_MAX_LINKS in total, so a later stream
  // may be named in part. Each channel is added with its record, which the outbox needs to tell
  // whether the binding still holds.
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc && e->count < NVS_MAX_LINKS; vc = vc->m_ptNext) {
    if (vc->m_iStreamType != streamType) continue;
    for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS && e->count < NVS_MAX_LINKS; ++k)
      e->Add(vc->m_IpChan[k], vc);
  }
}

OutboxEntry Event(int kind, int code) {
  OutboxEntry e;
  e.kind = kind;
  e.code = code;
  return e;
}

}  // namespace

void nvs_SetEventCopy(cbEvent event) { g_eventCopy.store(event); }
cbEvent nvs_EventCopy(void) { return g_eventCopy.load(); }

// Channels bound to no record are named only while the call about them
// runs (a Connect refusing its channel): no gate covers them, so the report
// goes out on this thread before that call returns, never later.
int nvs_ReportEvent(TIpChan *single, TIpChan **list, int count, int kind, int code, ReportValue value) {
  OutboxEntry e = Event(kind, code);
  // A single channel takes precedence; list and count are then not read.
  if (single) {
    e.Add(single, nullptr);
  } else {
    for (int i = 0; i < count && i < NVS_MAX_LINKS; ++i) e.Add(list[i], nullptr);
  }
  if (!gQxNvsModule.m_cbEvent) return -1;
  return nvs_OutboxSendNow(std::move(e), value);
}

// Names either the one channel given or all the channels linked to the stream, in one entry rather
// than one per channel. Returns QXR_ERR_ARG for a NULL stream and -1 when the module table has no
// event callback.
int nvs_ReportChan(VideoChannel *vc, TIpChan *single, int kind, int code, ReportValue value) {
  if (!vc) return QXR_ERR_ARG;
  OutboxEntry e = Event(kind, code);
  if (single) {
    e.Add(single, vc);
  } else {
    for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS; ++k) e.Add(vc->m_IpChan[k], vc);
  }
  if (!gQxNvsModule.m_cbEvent) return -1;
  return nvs_OutboxPost(vc->m_pNvs, std::move(e), value);
}

// Goes through the copy of the event callback, so that copy is what gets tested for NULL, not the
// module table's entry.
int ReportIpChanMsg(TIpChan *chan, int kind, int code, ReportValue value) {
  OutboxEntry e = Event(kind, code);
  e.Add(chan, nullptr);
  e.eventCopy = true;
  if (!g_eventCopy.load()) return -1;
  return nvs_OutboxSendNow(std::move(e), value);
}

int nvs_ReportOwner(NvsItem *nvs, int kind, int code, ReportValue value) {
  if (!nvs || !nvs->m_pCmdChan) return QXR_ERR_ARG;
  // The record the owner is bound to, for its gate; an owner bound to none
  // of the device's streams is told as it is.
  VideoChannel *bound = nullptr;
  // The outer loop ends once a record is found, so the owner is paired with the first stream in
  // list order that holds it.
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc && !bound; vc = vc->m_ptNext)
    for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS; ++k)
      if (vc->m_IpChan[k] == nvs->m_pCmdChan) bound = vc;
  OutboxEntry e = Event(kind, code);
  e.Add(nvs->m_pCmdChan, bound);
  e.eventCopy = true;
  if (!g_eventCopy.load()) return -1;
  return nvs_OutboxPost(nvs, std::move(e), value);
}

// Splits the wire number into channel and stream type. With 4 channels, wire 6 gives 6 % 4 =
// channel 2 and 6 / 4 = type 1. The results differ by cause: QXR_ERR_OBJECT when no such stream is
// open, QXR_ERR_STATE when the channel is beyond the parameter records, QXR_ERR when no manager
// channel is linked.
int ReportChnMsg(NvsItem *nvs, int wireChn, int kind, int code, ReportValue value) {
  if (!nvs) return QXR_ERR_ARG;
  const int n = nvs->m_iChannelNum;
  const int c = nvs_WireToChannel(wireChn, n);
  const int s = inner_GetVideoStreamType(wireChn, n);
  VideoChannel *vc = c >= 0 && s >= NVS_STREAM_MAIN && s <= NVS_STREAM_PLAYBACK ? videochannel_search(nvs, c, s) : nullptr;
  if (!vc) return QXR_ERR_OBJECT;
  if (c >= nvs->m_iRealVidChnNum) return QXR_ERR_STATE;
  if (vc->m_iIpChanNum <= 0) return QXR_ERR;
  return nvs_ReportChan(vc, nullptr, kind, code, value);
}

// Checks the record range before the stream search, so a channel past the records yields
// QXR_ERR_ARG here whether or not its stream is open.
int ReportChnParam(NvsItem *nvs, int wireChn, int code, ReportValue value) {
  if (!nvs || nvs_WireToChannel(wireChn, nvs->m_iChannelNum) >= nvs->m_iRealVidChnNum) return QXR_ERR_ARG;
  return ReportChnMsg(nvs, wireChn, NVS_EVENT_PARAM, code, value);
}

int ReportChnAlarm(NvsItem *nvs, int wireChn, int code, ReportValue value) {
  return ReportChnMsg(nvs, wireChn, NVS_EVENT_ALARM, code, value);
}

// Sends one report per main stream that has linked channels and returns the result of the last
// one, or QXR_ERR when none qualified.
int ReportNvsParam(NvsItem *nvs, int code, ReportValue value) {
  if (!nvs) return QXR_ERR_ARG;
  int result = QXR_ERR;
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) {
    ReportValue v = value;
    // The caller's value is replaced by each channel's own time overlay record. A stream without a
    // record ends the walk; reports already posted stand.
    if (code == QXR_MSG_OSD_TIME) {
      VideoParam *vp = videoparam_find_ex(vc->m_iConnectChn, nvs);
      if (!vp) return QXR_ERR_STATE;
      if (nvs_WireToChannel(vc->m_iConnectChn, nvs->m_iChannelNum) >= nvs->m_iRealVidChnNum) return QXR_ERR_STATE;
      v = RecordOf(vp->m_OsdTime);
    }
    if (vc->m_iStreamType == NVS_STREAM_MAIN && vc->m_iIpChanNum > 0)
      result = nvs_ReportChan(vc, nullptr, NVS_EVENT_PARAM, code, v);
  }
  return result;
}

int _inner_SendCmdToNvs(NvsItem *nvs, int code, ReportValue value) {
  if (!nvs) return QXR_ERR_ARG;
  OutboxEntry e = Event(NVS_EVENT_CONNECT, code);
  CollectLinks(nvs, NVS_STREAM_MAIN, &e);
  // Sub streams are used only when no main stream has a linked channel, so a device open on both
  // is reported through its main links alone.
  if (e.count == 0) CollectLinks(nvs, NVS_STREAM_SUB, &e);
  if (e.count == 0) return QXR_ERR_OBJECT;
  if (code == QXR_MSG_LOGON_FAILED && nvs->m_iLogonFailReason == CONNECTFAIL_ERRUSERPW) {
    for (int i = 0; i < e.count; ++i)
      QXR_LOGI("logon refused: user=%s chan=%d stream=%d host=%d", nvs->m_NVSInfo.m_strUserName,
               nvs->m_NVSInfo.m_serChan, nvs->m_NVSInfo.m_serStream,
               e.chans[i] ? *reinterpret_cast<const int32_t *>(e.chans[i]) : -1);
  }
  if (!gQxNvsModule.m_cbEvent) return -1;
  return nvs_OutboxPost(nvs, std::move(e), value);
}

// The value sent depends on the code: the stream's state for data connection codes, the logon
// failure reason while connecting, and the connect MAC record for the rest.
void ReportChanMsg(void *, VideoChannel *chan, int code) {
  if (!chan || !chan->m_pNvs) return;
  NvsItem *nvs = chan->m_pNvs;
  if (chan->m_iConnectChn >= nvs->m_iRealVidChnNum) return;
  if (chan->m_iIpChanNum <= 0) return;
  if (code == QXR_MSG_DATA_CLOSED || code == QXR_MSG_DATA_CONNECTING)
    nvs_ReportChan(chan, nullptr, NVS_EVENT_CONNECT, code, chan->m_iState);
  else if (code == MSG_CONNECT_ING)
    nvs_ReportChan(chan, nullptr, NVS_EVENT_CONNECT, code, nvs->m_iLogonFailReason);
  else
    nvs_ReportChan(chan, nullptr, NVS_EVENT_CONNECT, code, RecordOf(nvs->m_cConnectMac));
}

void SendChanMsgToAll(NvsItem *nvs, int wireChn) {
  if (!nvs || wireChn < 0) return;
  const int n = nvs->m_iChannelNum;
  // With 4 channels, wire 5 is not below 4, so it means channel 1 of the sub stream.
  VideoChannel *vc = videochannel_search(nvs, nvs_WireToChannel(wireChn, n),
                                         wireChn < n ? NVS_STREAM_MAIN : NVS_STREAM_SUB);
  if (!vc) {
    QXR_LOGI("ipcerr, %s,%d,_iChan=%d,m_iChannelNum=%d\n", __func__, __LINE__, wireChn, n);
    return;
  }
  if (vc->m_iIpChanNum > 0) nvs_ReportChan(vc, nullptr, NVS_EVENT_CONNECT, QXR_MSG_PACK_FAILED, 1);
}

void nvs_ReportFrame(VideoChannel *vc, void *package, int len, int frameType) {
  if (!vc || !package || vc->m_iIpChanNum <= 0 || !gQxNvsModule.m_cbData) return;
  OutboxEntry e;
  e.type = OutboxEntry::kFrame;
  for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS; ++k) e.Add(vc->m_IpChan[k], vc);
  // The entry's own reference: the caller drops its one when it likes.
  datacenter_PackageRefer(package);
  // The reference must be taken first, because reset takes over one reference and the entry's
  // destructor drops it.
  e.package.reset(package);
  e.len = len;
  e.frameType = frameType;
  nvs_OutboxPost(vc->m_pNvs, std::move(e), 0);
}

void nvs_AskAdmission(VideoChannel *vc, int starting) {
  if (!vc || !vc->m_pNvs || vc->m_iIpChanNum <= 0) {
    QXR_LOGE("pVideoChan=%p", static_cast<void *>(vc));
    // An ongoing stream with nobody to ask has its not-wanted mark cleared, unlike one whose wire
    // number leads nowhere, which is marked below.
    if (vc && !starting) vc->m_iNotWanted = 0;
    return;
  }
  NvsItem *nvs = vc->m_pNvs;
  // A stream starting asks for its own channels; otherwise the channels of
  // the stream its wire number names, and a stream that names none (or one
  // beyond the records held) is not wanted.
  VideoChannel *to = vc;
  if (!starting) {
    const int n = nvs->m_iChannelNum;
    const int c = nvs_WireToChannel(vc->m_iChan, n);
    const int s = inner_GetVideoStreamType(vc->m_iChan, n);
    to = c >= 0 && s >= NVS_STREAM_MAIN && s <= NVS_STREAM_PLAYBACK ? videochannel_search(nvs, c, s) : nullptr;
    if (!to || c >= nvs->m_iRealVidChnNum || to->m_iIpChanNum <= 0) {
      vc->m_iNotWanted = 1;
      return;
    }
  }
  OutboxEntry e = Event(NVS_EVENT_CONNECT, MSG_BITRATE_ADMIT);
  e.type = OutboxEntry::kQuestion;
  for (int k = 0; k < to->m_iIpChanNum && k < NVS_MAX_LINKS; ++k) e.Add(to->m_IpChan[k], to);
  // The channels asked may belong to another stream than the asker. The use count and ticket let a
  // late answer be matched to this use of the record and to the latest question. The ticket is
  // drawn only after the early returns, so a question that is not posted leaves the previous
  // ticket standing.
  e.asker = vc;
  e.askerGen = videochannel_generation(vc);
  e.ticket = videochannel_ask(vc, starting);
  nvs_OutboxPost(nvs, std::move(e), videoparam_admit_rate(vc));
}

// A call that copied the previous hook before this change may still be running after it returns,
// so the old user pointer has to stay valid until then.
void nvs_SetHostHook(int id, void *user, NvsHostHook fn) {
  std::lock_guard<std::mutex> g(g_hookLock);
  g_hostHook = HostHook{id, user, fn};
}

bool nvs_HostHookSet(void) {
  std::lock_guard<std::mutex> g(g_hookLock);
  return g_hostHook.fn != nullptr;
}

int nvs_CallHostHook(TIpChan *hostChannel) {
  HostHook h;
  {
    // The hook is copied and called with the lock released, so it may itself set or query the hook
    // without deadlocking. With no hook set the answer is 0.
    std::lock_guard<std::mutex> g(g_hookLock);
    h = g_hostHook;
  }
  if (!h.fn) return 0;
  return nvs_CallHost([&h, hostChannel] { return h.fn(hostChannel, h.user); });
}

}  // namespace qxravlon
