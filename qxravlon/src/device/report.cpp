// Reports to the manager: every one goes through the module table's event
// callback with the list of manager channels it concerns.
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

std::atomic<cbEvent> g_eventCopy{nullptr};

struct HostHook {
  int id;
  void *user;
  NvsHostHook fn;
};
std::mutex g_hookLock;
HostHook g_hostHook{0, nullptr, nullptr};

// The links of the device's stream channels of one stream type, at most 13.
int CollectLinks(NvsItem *nvs, int streamType, TIpChan **out) {
  int n = 0;
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc && n < NVS_MAX_LINKS; vc = vc->m_ptNext) {
    if (vc->m_iStreamType != streamType) continue;
    for (int k = 0; k < vc->m_iIpChanNum && k < NVS_MAX_LINKS && n < NVS_MAX_LINKS; ++k) out[n++] = vc->m_IpChan[k];
  }
  return n;
}

}  // namespace

void nvs_SetEventCopy(cbEvent event) { g_eventCopy.store(event); }

int nvs_ReportEvent(TIpChan *single, TIpChan **list, int count, int kind, int code, intptr_t value) {
  TIpChan *one[NVS_MAX_LINKS] = {};
  if (single) {
    one[0] = single;
    list = one;
    count = 1;
  }
  cbEvent cb = gQxNvsModule.m_cbEvent;
  if (!cb) return -1;
  return cb(list, count, kind, code, reinterpret_cast<void *>(value));
}

int ReportIpChanMsg(TIpChan *chan, int kind, int code, intptr_t value) {
  TIpChan *one[1] = {chan};
  cbEvent cb = g_eventCopy.load();
  if (!cb) return -1;
  return cb(one, 1, kind, code, reinterpret_cast<void *>(value));
}

int ReportChnMsg(NvsItem *nvs, int wireChn, int kind, int code, intptr_t value) {
  if (!nvs) return QXR_ERR_ARG;
  const int n = nvs->m_iChannelNum;
  const int c = nvs_WireToChannel(wireChn, n);
  const int s = inner_GetVideoStreamType(wireChn, n);
  VideoChannel *vc = c >= 0 && s >= NVS_STREAM_MAIN && s <= NVS_STREAM_PLAYBACK ? videochannel_search(nvs, c, s) : nullptr;
  if (!vc) return QXR_ERR_OBJECT;
  if (c >= nvs->m_iRealVidChnNum) return QXR_ERR_STATE;
  if (vc->m_iIpChanNum <= 0) return QXR_ERR;
  return nvs_ReportEvent(nullptr, vc->m_IpChan, vc->m_iIpChanNum, kind, code, value);
}

int ReportChnParam(NvsItem *nvs, int wireChn, int code, intptr_t value) {
  if (!nvs || nvs_WireToChannel(wireChn, nvs->m_iChannelNum) >= nvs->m_iRealVidChnNum) return QXR_ERR_ARG;
  return ReportChnMsg(nvs, wireChn, NVS_EVENT_PARAM, code, value);
}

int ReportChnAlarm(NvsItem *nvs, int wireChn, int code, intptr_t value) {
  return ReportChnMsg(nvs, wireChn, NVS_EVENT_ALARM, code, value);
}

int ReportNvsParam(NvsItem *nvs, int code, intptr_t value) {
  if (!nvs) return QXR_ERR_ARG;
  int result = QXR_ERR;
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) {
    intptr_t v = value;
    if (code == QXR_MSG_OSD_TIME) {
      VideoParam *vp = videoparam_find_ex(vc->m_iConnectChn, nvs);
      if (!vp) return QXR_ERR_STATE;
      if (nvs_WireToChannel(vc->m_iConnectChn, nvs->m_iChannelNum) >= nvs->m_iRealVidChnNum) return QXR_ERR_STATE;
      v = reinterpret_cast<intptr_t>(&vp->m_OsdTime);
    }
    if (vc->m_iStreamType == NVS_STREAM_MAIN && vc->m_iIpChanNum > 0)
      result = nvs_ReportEvent(nullptr, vc->m_IpChan, vc->m_iIpChanNum, NVS_EVENT_PARAM, code, v);
  }
  return result;
}

int _inner_SendCmdToNvs(NvsItem *nvs, int code, intptr_t value) {
  if (!nvs) return QXR_ERR_ARG;
  TIpChan *main[NVS_MAX_LINKS] = {}, *sub[NVS_MAX_LINKS] = {};
  int nMain = CollectLinks(nvs, NVS_STREAM_MAIN, main);
  int nSub = CollectLinks(nvs, NVS_STREAM_SUB, sub);
  TIpChan **list = nMain ? main : sub;
  int count = nMain ? nMain : nSub;
  if (count == 0) return QXR_ERR_OBJECT;
  if (code == QXR_MSG_LOGON_FAILED && nvs->m_iLogonFailReason == CONNECTFAIL_ERRUSERPW) {
    for (int i = 0; i < count; ++i)
      QXR_LOGI("logon refused: user=%s chan=%d stream=%d host=%d", nvs->m_NVSInfo.m_strUserName,
               nvs->m_NVSInfo.m_serChan, nvs->m_NVSInfo.m_serStream,
               list[i] ? *reinterpret_cast<const int32_t *>(list[i]) : -1);
  }
  return nvs_ReportEvent(nullptr, list, count, NVS_EVENT_CONNECT, code, value);
}

void ReportChanMsg(void *, VideoChannel *chan, int code) {
  if (!chan || !chan->m_pNvs) return;
  NvsItem *nvs = chan->m_pNvs;
  if (chan->m_iConnectChn >= nvs->m_iRealVidChnNum) return;
  intptr_t value;
  if (code == QXR_MSG_DATA_CLOSED || code == QXR_MSG_DATA_CONNECTING)
    value = chan->m_iState;
  else if (code == MSG_CONNECT_ING)
    value = nvs->m_iLogonFailReason;
  else
    value = reinterpret_cast<intptr_t>(nvs->m_cConnectMac);
  if (chan->m_iIpChanNum > 0)
    nvs_ReportEvent(nullptr, chan->m_IpChan, chan->m_iIpChanNum, NVS_EVENT_CONNECT, code, value);
}

void SendChanMsgToAll(NvsItem *nvs, int wireChn) {
  if (!nvs || wireChn < 0) return;
  const int n = nvs->m_iChannelNum;
  VideoChannel *vc = videochannel_search(nvs, nvs_WireToChannel(wireChn, n),
                                         wireChn < n ? NVS_STREAM_MAIN : NVS_STREAM_SUB);
  if (!vc) {
    QXR_LOGI("ipcerr, %s,%d,_iChan=%d,m_iChannelNum=%d\n", __func__, __LINE__, wireChn, n);
    return;
  }
  if (vc->m_iIpChanNum > 0)
    nvs_ReportEvent(nullptr, vc->m_IpChan, vc->m_iIpChanNum, NVS_EVENT_CONNECT, QXR_MSG_PACK_FAILED, 1);
}

void nvs_SetHostHook(int id, void *user, NvsHostHook fn) {
  std::lock_guard<std::mutex> g(g_hookLock);
  g_hostHook = HostHook{id, user, fn};
}

int nvs_CallHostHook(TIpChan *hostChannel) {
  HostHook h;
  {
    std::lock_guard<std::mutex> g(g_hookLock);
    h = g_hostHook;
  }
  return h.fn ? h.fn(hostChannel, h.user) : 0;
}

}  // namespace qxravlon
