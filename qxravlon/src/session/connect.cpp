// Channel connect and disconnect: a manager channel is linked to the stream
// of a device (the device record found among those in use, or a new one),
// and the texts that announce and withdraw a stream's data connection.
#include <strings.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "qxravlon_devcmd.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "plugkit/report_gate.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

extern "C" int RtMsg_WriteLog(int level, const char *format, ...) __attribute__((weak));

namespace {

constexpr int kConnectModeName1 = 1, kConnectModeName2 = 2, kConnectModeName4 = 4;
constexpr int kConnectModeAddress = 0, kConnectModeAddress6 = 3;
constexpr int kUserCompare = 40;
constexpr int kProductSubStream = 0x80000;
constexpr int kFullAnnounceFlag = 257;
constexpr int kBackoffStep = 10, kBackoffMax = 99;

thread_local int t_workerInside = 0;

bool SameText(const char *a, const char *b, size_t width) { return std::strncmp(a, b, width) == 0; }

bool IsAdmin(const char *user) {
  return strncasecmp(user, "admin", kUserCompare) == 0;
}

// Whether the caller's record names the same device as a device's copy.
bool NvsIsOne(const TNVSITEM &req, const TNVSITEM &dev) {
  if (req.m_iCoonectMod != dev.m_iCoonectMod) {
    QXR_LOGI("%s %d m_iCoonectMod", "NvsIsOne", __LINE__);
    return false;
  }
  const int mode = req.m_iCoonectMod;
  if (mode == kConnectModeName1 || mode == kConnectModeName2 || mode == kConnectModeName4) {
    if (!SameText(req.m_serName, dev.m_serName, sizeof req.m_serName)) {
      QXR_LOGI("%s %d m_serName", "NvsIsOne", __LINE__);
      return false;
    }
    if (mode != kConnectModeName2 && req.m_iPort != dev.m_iPort) {
      QXR_LOGI("%s %d m_iPort", "NvsIsOne", __LINE__);
      return false;
    }
  } else {
    if (!SameText(req.m_serIP, dev.m_serIP, sizeof req.m_serIP)) {
      QXR_LOGI("%s %d m_serIP", "NvsIsOne", __LINE__);
      return false;
    }
    if (req.m_serProxy[0] != '\0' && !SameText(req.m_serProxy, dev.m_serProxy, sizeof req.m_serProxy)) {
      QXR_LOGI("%s %d m_serProxy", "NvsIsOne", __LINE__);
      return false;
    }
    if (req.m_iPort != dev.m_iPort) {
      QXR_LOGI("%s %d m_iPort", "NvsIsOne", __LINE__);
      return false;
    }
  }
  if (IsAdmin(dev.m_strUserName)) {
    if (!IsAdmin(req.m_strUserName)) {
      QXR_LOGI("%s %d m_strUserName", "NvsIsOne", __LINE__);
      return false;
    }
  } else if (!SameText(req.m_strUserName, dev.m_strUserName, kUserCompare)) {
    QXR_LOGI("%s %d m_strUserName11", "NvsIsOne", __LINE__);
    return false;
  }
  if (!SameText(req.m_strUserPsw, dev.m_strUserPsw, sizeof req.m_strUserPsw)) {
    QXR_LOGI("%s %d m_strUserPsw", "NvsIsOne", __LINE__);
    return false;
  }
  if (req.m_serNetmode != dev.m_serNetmode) {
    QXR_LOGI("%s %d m_serNetmode", "NvsIsOne", __LINE__);
    return false;
  }
  return true;
}

bool UnusableAddress(const TNVSITEM &item) {
  if (item.m_iCoonectMod != kConnectModeAddress && item.m_iCoonectMod != kConnectModeAddress6) return false;
  static const char *const kRefused[] = {"0.0.0.0", "127.0.0.1", "::", "::1", ""};
  for (const char *r : kRefused)
    if (SameText(item.m_serIP, r, sizeof item.m_serIP)) return true;
  return false;
}

int ChanId(const TIpChan *chan) { return chan ? *reinterpret_cast<const int32_t *>(chan) : -1; }

// A new stream record of the device for (channel, stream), in its list.
VideoChannel *NewStream(NvsItem *nvs, int chn, int stream) {
  VideoChannel *vc = videochannel_get(nvs);
  if (!vc) {
    QXR_LOGE("ipcerr\n");
    return nullptr;
  }
  vc->m_iIpChanNum = 0;
  for (TIpChan *&l : vc->m_IpChan) l = nullptr;
  for (TIpChan *&r : vc->m_pReportTo) r = nullptr;
  vc->m_iReportPending = 0;
  vc->m_iReleasePending = 0;
  vc->m_iNotWanted = 0;
  vc->m_iDataState = NVS_DATA_CLOSED;
  vc->m_iReportStage = 0;
  vc->m_iCloseRequest = 0;
  vc->m_iNoDataSecs = 0;
  vc->m_iDisReason = 0;
  vc->m_iDataReConCnt = 0;
  vc->m_iForceICount = 0;
  vc->m_llLastForceI = 0;
  vc->m_iLastFrameNo = 0;
  vc->m_iState = 0;
  vc->m_Connect = nullptr;
  videochannel_addtolist(nvs, vc);
  vc->m_iConnectChn = chn;
  vc->m_iStreamType = stream;
  nvs_SetChnNo(vc, stream, chn);
  return vc;
}

// Queues the full report of a streaming stream for a newly linked channel.
void OweReport(VideoChannel *vc, TIpChan *chan) {
  vc->m_iReportPending = 1;
  vc->m_iReportStage = 2;
  for (TIpChan *r : vc->m_pReportTo)
    if (r == chan) return;
  for (int i = 0; i < NVS_MAX_LINKS; ++i) {
    if (!vc->m_pReportTo[i]) {
      vc->m_pReportTo[i] = chan;
      vc->m_iReportFlag[i] = 0;
      return;
    }
  }
  qxr_Wake(QXR_WAKE_WORKER);
}

// Unbinds a manager channel from its stream (work lock held); the last
// channel of the stream gives the stream up, the last of the device logs
// it off.
void Unlink(NvsItem *nvs, VideoChannel *vc, TIpChan *chan) {
  QXR_LOGI("%s(%d)", "DelLinkToChan", __LINE__);
  int found = -1;
  for (int i = 0; i < vc->m_iIpChanNum && i < NVS_MAX_LINKS; ++i)
    if (vc->m_IpChan[i] == chan) found = i;
  for (int i = 0; i < NVS_MAX_LINKS; ++i)
    if (vc->m_pReportTo[i] == chan) vc->m_pReportTo[i] = nullptr;
  // Reports already made name the channel still: they check it again.
  videochannel_unbound(vc);
  if (found < 0) {
    if (RtMsg_WriteLog) RtMsg_WriteLog(3, "%s,%d,_pIpChan=%p,not found!!\n", __func__, __LINE__, static_cast<void *>(chan));
    return;
  }
  for (int i = found; i + 1 < NVS_MAX_LINKS; ++i) vc->m_IpChan[i] = vc->m_IpChan[i + 1];
  vc->m_IpChan[NVS_MAX_LINKS - 1] = nullptr;
  videochannel_unlinked(vc, found);
  QXR_LOGI("11pVideoChan->m_iIpChanNum == %d", vc->m_iIpChanNum);
  --vc->m_iIpChanNum;
  QXR_LOGI("22pVideoChan->m_iIpChanNum == %d", vc->m_iIpChanNum);
  // A talk or an upgrade the channel owned is no longer reported to it; its
  // talk ends.
  if (nvs->m_pCmdChan == chan) {
    if (nvs->m_iTalkPending) nvs_Talk(vc, chan, 0);
    nvs->m_pCmdChan = nullptr;
  }
  if (vc->m_iIpChanNum == 0) VideoChannel_DisConnect(vc);
  if (nvs->m_ChanMap != 0) --nvs->m_ChanMap;
  if (nvs->m_ChanMap == 0 && nvs->m_iUpgradeFlag != 1) NvsLogOff(nvs);
}

}  // namespace

void nvs_SetWorkerInside(int inside) { t_workerInside = inside; }
int nvs_WorkerInside(void) { return t_workerInside; }

int AddLinkToChan(VideoChannel *vc, TIpChan *chan) {
  if (!vc || vc->m_iIpChanNum >= NVS_MAX_LINKS) return -1;
  QXR_LOGI("%s(%d):pVideoChan->m_iIpChanNum :%d", __func__, __LINE__, vc->m_iIpChanNum);
  videochannel_linked(vc, vc->m_iIpChanNum);
  vc->m_IpChan[vc->m_iIpChanNum++] = chan;
  if (vc->m_iIpChanNum == 1) {
    QXR_LOGI("%s,%d,%s:start\n", __FILE__, __LINE__, "VideoChannel_Connect");
    vc->m_iDataState = NVS_DATA_CLOSED;
    vc->m_iReportStage = 0;
  }
  return 0;
}

void *nvs_Connect(TNVSITEM *itemIn, TIpChan *chan) {
  QXR_LOGI("%s\n", __func__);
  if (!itemIn) return nullptr;
  if (UnusableAddress(*itemIn)) return nullptr;
  TNVSITEM item;
  std::memcpy(&item, itemIn, sizeof item);
  if (item.m_serStream < NVS_STREAM_MAIN || item.m_serStream > NVS_STREAM_PLAYBACK || item.m_serChan < 0) {
    QXR_LOGI("stream type = %d, chn = %d", item.m_serStream, item.m_serChan);
    return nullptr;
  }
  const int chn = item.m_serChan, stream = item.m_serStream;
  void *result = nullptr;
  NvsItem *nvs = nullptr;
  // Why the channel is refused, told once no lock is held: before this
  // call returns (the manager may destroy a refused channel at once).
  int refusal = 0;
  if (chan) {
    QXR_LOGI("%s %d user=%s chan=%d stream=%d", __func__, __LINE__, item.m_strUserName, ChanId(chan), stream);
    const int num = nvs_IsDvrMode() ? 1 : nvs_GetNvsNum();
    for (int i = 0; i < num && !nvs; ++i) {
      NvsItem *cand = nvs_PoolSlot(i);
      if (!cand) continue;
      nvs_WorkLock(cand);
      // Logged off while this call waited for its lock: not a device in use.
      if (nvs_PoolSlot(i) != cand) {
        nvs_WorkUnlock(cand);
        continue;
      }
      QXR_LOGI("%s %d ", "NvsIsOne", __LINE__);
      qx_printnvs(&item);
      qx_printnvs(&cand->m_NVSInfo);
      if (NvsIsOne(item, cand->m_NVSInfo)) {
        nvs = cand;
        break;
      }
      nvs_WorkUnlock(cand);
      if (nvs_IsDvrMode()) {
        nvs_WakeDirectory();
        return nullptr;  // single-device mode: another device holds slot 0
      }
    }
  }
  if (nvs) {
    // An existing device, its work lock held.
    bool refuse = false;
    if (nvs->m_iLogonState == LOGON_SUCCESS) {
      if (stream == NVS_STREAM_SUB && !(nvs->m_iProductModle & kProductSubStream)) {
        QXR_LOGI("%s, %d, m_iProductModle = %x", __func__, __LINE__, nvs->m_iProductModle);
        refuse = true;
      } else if (chn >= nvs->m_iChannelNum) {
        refuse = true;
        refusal = CONNECT_ERR_NO_CHANNEL;
      }
    } else if (nvs->m_iLogonState == LOGON_RETRY) {
      nvs->m_iPasswdErrTimseStat = 0;
    }
    if (!refuse) {
      QXR_LOGI("%s, %d, pNvs = %p, m_serStream = %d, m_serChan = %d", __func__, __LINE__, static_cast<void *>(nvs),
               stream, chn);
      VideoChannel *vc = videochannel_search(nvs, chn, stream);
      bool refusedBefore = false;
      if (!vc) {
        vc = NewStream(nvs, chn, stream);
        refusedBefore = vc && stream == NVS_STREAM_MAIN && nvs->m_iLogonState == LOGON_RETRY && nvs->m_iFailReported;
      } else {
        QXR_LOGI("%s, %d, pNvs = %p, m_serStream = %d, m_serChan = %d  m_iChan = %d m_iConnectChn = %d ", __func__,
                 __LINE__, static_cast<void *>(nvs), stream, chn, vc->m_iChan, vc->m_iConnectChn);
      }
      // A channel that cannot be linked gets no handle: it would never see
      // a frame or a report.
      if (vc && AddLinkToChan(vc, chan) == 0) {
        if (refusedBefore) {
          QXR_LOGI("logon refused before: user=%s chan=%d stream=%d", nvs->m_NVSInfo.m_strUserName, ChanId(chan),
                   stream);
          // To the channel as bound to the new stream.
          nvs_ReportChan(vc, chan, NVS_EVENT_CONNECT, MSG_LOGON_FAILED, CONNECTFAIL_ERRUSERPW);
        }
        ++nvs->m_ChanMap;
        nvs_SetUrgent(nvs, 1);
        if (vc->m_iDataState == NVS_DATA_STREAMING) {
          OweReport(vc, chan);
        } else {
          nvs_AskAdmission(vc, 0);
          vc->m_iState = 0;
          vc->m_iDataReConCnt = 0;
        }
        result = vc;
      } else if (vc && vc->m_iIpChanNum == 0) {
        VideoChannel_DisConnect(vc);
      }
    }
    nvs_NoteNetCost(nvs);
    nvs_WorkUnlock(nvs);
  } else {
    NvsItem *fresh = get_nvsItem();
    if (fresh) {
      nvs_WorkLock(fresh);
      std::memcpy(&fresh->m_NVSInfo, &item, sizeof item);
      fresh->m_NVSInfo.m_iUseKey = NVS_KEY_NONE;
      std::memset(fresh->m_NVSInfo.m_cLogonKey, 0, sizeof fresh->m_NVSInfo.m_cLogonKey);
      QXR_LOGI("%s %d stream %d chn %d", __func__, __LINE__, stream, chn);
      bool ok = true;
      VideoChannel *vc = nullptr;
      if (chan) {
        vc = NewStream(fresh, chn, stream);
        if (vc && AddLinkToChan(vc, chan) == 0)
          ++fresh->m_ChanMap;
        else
          ok = false;
      }
      if (ok) {
        fresh->m_iUsed = 1;
        fresh->m_iLogonState = LOGON_RETRY;
        nvs_SetUrgent(fresh, 1);
        fresh->m_iCharset = NVS_CHARSET_GB2312;
        fresh->m_iAddrResolved = 0;
        fresh->m_iDisReason = 0;
        fresh->m_iReConCnt = 0;
        fresh->m_iLogonNextRetry = 0;
        fresh->m_iNoChannel = chan ? 0 : 1;
        nvs_ResetDeviceState(fresh);
        result = chan ? static_cast<void *>(vc) : static_cast<void *>(fresh);
        QXR_LOGI("###################%s   index:%d\n", __func__, fresh->m_iIndex);
        nvs_WorkUnlock(fresh);
      } else {
        // No stream record: the device goes back to the pool at once, under
        // its work lock like every logoff.
        NvsLogOff(fresh);
        nvs_WorkUnlock(fresh);
      }
    } else if (chan) {
      // Every device record is in use: the host learns why this one waits.
      refusal = CONNECT_ERR_NO_ROOM;
    }
  }
  if (refusal && chan) ReportIpChanMsg(chan, NVS_EVENT_CONNECT, MSG_LOGON_FAILED, refusal);
  nvs_WakeDirectory();
  qxr_Wake(QXR_WAKE_STATE);
  qxr_Wake(QXR_WAKE_HEART);
  QXR_LOGI("%s %d %s user=%s -> %p", __func__, __LINE__, item.m_serIP, item.m_strUserName, result);
  std::memset(item.m_strUserPsw, 0, sizeof item.m_strUserPsw);
  return result;
}

int nvs_DisConnect(void *handle, TIpChan *chan) {
  QXR_LOGI("%s,%d,%s:start\n", __FILE__, __LINE__, __func__);
  VideoChannel *vc = static_cast<VideoChannel *>(handle);
  if (!vc) {
    if (RtMsg_WriteLog) RtMsg_WriteLog(3, "%s,%d,pVideo=NULL\n", __func__, __LINE__);
    return 0;
  }
  // A stream released meanwhile (its device logged off) has no device and
  // nothing left to unlink.
  NvsItem *nvs = videochannel_lockowner(vc);
  QXR_LOGI("pvideo = %p, pnvs = %p", handle, static_cast<void *>(nvs));
  if (nvs) {
    Unlink(nvs, vc, chan);
    nvs_NoteNetCost(nvs);
    nvs_WorkUnlock(nvs);
  } else if (RtMsg_WriteLog) {
    RtMsg_WriteLog(3, "%s,%d,pNvs=NULL\n", __func__, __LINE__);
  }
  // Reports and frames that copied the channel before it was unbound and
  // are with the manager on other threads end before this returns; later
  // ones find it unbound. One this thread is inside (the manager called
  // back from it) ends after.
  if (plugkit::ReportGate *gate = videochannel_gate(vc)) gate->Drain();
  return 0;
}

int VideoChannel_DisConnect(VideoChannel *vc) {
  QXR_LOGI("%s,%d,%s:start\n", __FILE__, __LINE__, __func__);
  if (!vc) return -1;
  if (nvs_WorkerInside()) {
    // The worker is inside this device's connections: it releases the
    // stream when it is out.
    vc->m_iReleasePending = 1;
    return 0;
  }
  QXR_LOGI("%s:m_iStreamType=%d,m_iConnectChn=%d\n", __func__, vc->m_iStreamType, vc->m_iConnectChn);
  if (vc->m_iStreamType == NVS_STREAM_PLAYBACK) nvs_VodMsgCallback(vc, NVS_VOD_MSG_CLOSED);
  if (vc->m_Connect) {
    nvs_DisConnectVideo(vc);
    if (vc->m_Connect->connection_close) vc->m_Connect->connection_close(vc->m_Connect);
    qx_free_connection(vc->m_Connect, QXCONN_POOL_DATA);
    vc->m_Connect = nullptr;
  }
  inner_ResetFrameAssembly(vc);
  vc->m_iReleasePending = 0;
  if (vc->m_pNvs) videochannel_removefromlist(vc->m_pNvs, vc);
  return 0;
}

void nvs_ReleasePendingStreams(NvsItem *nvs) {
  if (!nvs) return;
  for (VideoChannel *vc = nvs->m_ptVideoChan, *next = nullptr; vc; vc = next) {
    next = vc->m_ptNext;
    if (vc->m_iReleasePending) VideoChannel_DisConnect(vc);
  }
}

int nvs_ConnectVideo(VideoChannel *vc, int streamType) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !vc->m_Connect) {
    QXR_LOGE("pNvs=%p", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  if (streamType == NVS_STREAM_PLAYBACK) return nvs_VodControlProc(vc);
  const int n = nvs->m_iChannelNum;
  const int w = vc->m_iChan;
  const int f = w >= 0 && w < 2 * n ? 0 : kFullAnnounceFlag;
  char buf[1024];
  int len = std::snprintf(buf, sizeof buf, "%s\t%s\t%d\t1\t%d\t\t%d", nvs->m_cCmdPrefix, "IP\tINNER\tCONNECT", w,
                          nvs->m_iCmdId, f);
  if (streamType == NVS_STREAM_THIRD && len > 0 && len < static_cast<int>(sizeof buf))
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "\t%d\t%d", 1,
                         videoparam_find(vc) ? 1 : 0);
  if (len > 0 && len < static_cast<int>(sizeof buf))
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "\n\n\n");
  if (len <= 0 || len >= static_cast<int>(sizeof buf)) return QXR_ERR_OBJECT;
  int ret = _inner_SendCmd(vc->m_Connect, buf, len);
  QXR_LOGI("%s %d _pChan = %p chn = %d _iStreamType = %d iRet = %d  buf %s ", __func__, __LINE__,
           static_cast<void *>(vc), w, streamType, ret, buf);
  return ret;
}

int nvs_DisConnectVideo(VideoChannel *vc) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !vc->m_Connect) {
    QXR_LOGE("pNvs=%p", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  char buf[256];
  int len = std::snprintf(buf, sizeof buf, "%s\t%s\t%d\t1%s", nvs->m_cCmdPrefix, "IP\tINNER\tDISCONNECT", vc->m_iChan,
                          "\n\n\n");
  if (len <= 0 || len >= static_cast<int>(sizeof buf)) return QXR_ERR_OBJECT;
  return _inner_SendCmd(vc->m_Connect, buf, len);
}

void nvs_CloseVideoChannel(VideoChannel *vc) {
  if (!vc) return;
  if (vc->m_iStreamType == NVS_STREAM_PLAYBACK) {
    VideoChannel_DisConnect(vc);
    return;
  }
  NvsItem *nvs = vc->m_pNvs;
  if (vc->m_iNotWanted) {
    vc->m_iState = NVS_CLOSE_NOT_WANTED;
    ReportChanMsg(nullptr, vc, MSG_DATA_CONNECTING);
  } else if (vc->m_Connect) {
    if (vc->m_Connect->connection_close) vc->m_Connect->connection_close(vc->m_Connect);
    if (!vc->m_iNoReport) {
      vc->m_iState = nvs && nvs->m_iLogonState == LOGON_SUCCESS ? NVS_CLOSE_LOGGED_ON : NVS_CLOSE_LOGGED_OFF;
      ReportChanMsg(nullptr, vc, MSG_DATA_CONNECTING);
    }
  } else {
    vc->m_iState = NVS_CLOSE_NO_CONNECTION;
    ReportChanMsg(nullptr, vc, MSG_DATA_CLOSED);
  }
  vc->m_iDataState = NVS_DATA_CLOSED;
  vc->m_iNoReport = 0;
  vc->m_iReportStage = 0;
  if (vc->m_iBackoff <= kBackoffMax) vc->m_iBackoff += kBackoffStep;
  // The reset clears the admission answer: the stream is asked again.
  inner_ResetFrameAssembly(vc);
}

}  // namespace qxravlon
