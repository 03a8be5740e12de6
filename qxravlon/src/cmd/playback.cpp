// Playback sessions (stream type 3, one data connection each, announced by
// the state thread with the session's parameters) and backup sessions: a
// device session without manager channel that queries and plays back
// recordings.
#include <cstring>
#include <memory>
#include <vector>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "device/device.h"
#include "device/outbox.h"
#include "media/media.h"
#include "plugkit/report_gate.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

namespace {

constexpr const char *kVodNames[RVCL_COUNT] = {"RVCL_NO",   "RVCL_START", "RVCL_PAUSE", "RVCL_PLAY", "RVCL_STOP",
                                               "RVCL_FAST", "RVCL_SLOW",  "RVCL_STEP",  "RVCL_SEEK"};
constexpr int kVodText = 64;

static_assert(sizeof(NvsVodParam) == sizeof(VideoChannel::m_stPlayback.m_cRequest), "parameter copy");

NvsVodParam *Param(VideoChannel *vc) { return reinterpret_cast<NvsVodParam *>(vc->m_stPlayback.m_cRequest); }

// Set while the playback control slot runs on this thread: a session it
// ends (STOP, or a START that replaces it) is told so before the slot
// returns, since the host frees what it keeps for the session then.
thread_local int t_endsBeforeReturn = 0;

// The parameter text with the part after the last colon behind "TM:"
// replaced by the device channel.
void ParamText(const NvsVodParam *p, int chn, char *out) {
  std::memcpy(out, p->m_cText, kVodText);
  out[kVodText - 1] = '\0';
  char *tm = std::strstr(out, "TM:");
  char *colon = tm ? std::strrchr(tm, ':') : nullptr;
  if (!colon) return;
  colon[1] = '\0';
  size_t used = static_cast<size_t>(colon + 1 - out);
  std::snprintf(colon + 1, kVodText - used, "%d", chn);
}

}  // namespace

// The session's callbacks go out through the device's outbox, in the order
// they were made and with no lock held: the host may call any slot from
// inside them, on its own thread or another. The session's last call is its
// message callback; every piece of data the session handed on before it
// comes first. A piece passes the session record's gate and is dropped once
// the session has ended; a session the control slot ends is told so by the
// slot's thread, after the pieces in flight on other threads and before the
// slot returns.
void nvs_VodMsgCallback(VideoChannel *vc, int msgType) {
  if (!vc || vc->m_iStreamType != NVS_STREAM_PLAYBACK) return;
  NvsVodMsgCb cb = Param(vc)->m_pfMsg;
  QXR_LOGI("%s: m_iVodId=%d,_iMsgType=%d\n", __func__, vc->m_stPlayback.m_iVodId, msgType);
  if (!cb) return;
  // Called once per session end.
  Param(vc)->m_pfMsg = nullptr;
  const int wire = vc->m_iChan, vodId = vc->m_stPlayback.m_iVodId;
  if (t_endsBeforeReturn) {
    nvs_HostCallBeforeReturn(videochannel_gate(vc), [cb, wire, vodId, msgType] { cb(wire, vodId, msgType); });
    return;
  }
  nvs_OutboxHostCall(vc->m_pNvs, [cb, wire, vodId, msgType] {
    cb(wire, vodId, msgType);
    return 0;
  });
}

int nvs_VodData(VideoChannel *vc, const void *data, int len) {
  if (!vc || vc->m_iStreamType != NVS_STREAM_PLAYBACK || vc->m_iReleasePending || len < 0) return 0;
  NvsVodDataCb cb = Param(vc)->m_pfData;
  if (!cb) return 0;
  // The piece lives in the connection's ring: the host gets a copy.
  auto piece = std::make_shared<std::vector<unsigned char>>(static_cast<const unsigned char *>(data),
                                                            static_cast<const unsigned char *>(data) + len);
  const int wire = vc->m_iChan, vodId = vc->m_stPlayback.m_iVodId;
  const uint32_t use = videochannel_generation(vc);
  NvsItem *device = vc->m_pNvs;
  nvs_OutboxHostCall(
      device,
      [cb, wire, vodId, vc, use, piece, device] {
        // Passed before the session is checked: a slot that ends it after
        // the check tells the host only once this call is through.
        plugkit::ReportGate *gate = videochannel_gate(vc);
        if (!gate) return 0;
        plugkit::ReportGate::Pass pass(*gate);
        // A session that ended meanwhile (the host refused a piece before
        // this one, or stopped it) gets nothing more.
        if (videochannel_generation(vc) != use) return 0;
        // Counted, as the frames with the manager are: the heartbeat gives
        // the stream more time.
        __atomic_fetch_add(&vc->m_iInCallback, 1, __ATOMIC_RELAXED);
        if (device) __atomic_fetch_add(&device->m_iBusy, 1, __ATOMIC_RELAXED);
        const int answer = cb(wire, vodId, piece->data(), static_cast<int>(piece->size()), vc);
        __atomic_fetch_sub(&vc->m_iInCallback, 1, __ATOMIC_RELAXED);
        if (device) __atomic_fetch_sub(&device->m_iBusy, 1, __ATOMIC_RELAXED);
        return answer;
      },
      [vc, use, vodId](int answer) {
        // A non-zero answer ends the session, if it still lasts.
        if (answer == 0) return;
        NvsItem *nvs = videochannel_lockowner_at(vc, use);
        if (!nvs) return;
        if (vc->m_iStreamType == NVS_STREAM_PLAYBACK && vc->m_stPlayback.m_iVodId == vodId && !vc->m_iReleasePending)
          VideoChannel_DisConnect(vc);
        nvs_WorkUnlock(nvs);
      });
  return 0;
}

int nvs_VodControlProc(VideoChannel *vc) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || vc->m_iStreamType != NVS_STREAM_PLAYBACK) {
    QXR_LOGE("pNvs=%p", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  auto &pb = vc->m_stPlayback;
  if (pb.m_iCommand == RVCL_STOP) {
    VideoChannel_DisConnect(vc);
    return QXR_OK;
  }
  if (!vc->m_Connect) return QXR_ERR_ARG;
  const NvsVodParam *p = Param(vc);
  if (pb.m_iCommand == RVCL_START) pb.m_iStarted = 1;
  char text[kVodText];
  ParamText(p, vc->m_iConnectChn, text);
  int cont = 1, seek = -1, speed = 0, a = p->m_iValueA, c = p->m_iValueC;
  const char *time = "";
  char suffix[8] = "", tail[96] = "";
  switch (pb.m_iCommand) {
    case RVCL_START:
      cont = 0;
      speed = p->m_iValueB;
      time = "0:0:0:0";
      std::snprintf(suffix, sizeof suffix, "\t0");
      if (p->m_iValueD != 0)
        std::snprintf(tail, sizeof tail, "\t%d:%.63s", p->m_iValueD, p->m_cTextE);
      else
        std::snprintf(tail, sizeof tail, "\t%d:", p->m_iValueD);
      break;
    case RVCL_PAUSE:
      break;
    case RVCL_PLAY:
      speed = pb.m_iSpeed ? pb.m_iSpeed : (p->m_iValueB ? p->m_iValueB : 1);
      break;
    case RVCL_FAST:
    case RVCL_SLOW:
    case RVCL_STEP:
      speed = pb.m_iSpeed;
      break;
    case RVCL_SEEK:
      seek = pb.m_iSeek[2];
      speed = -1;
      a = 0;
      break;
    default:
      cont = 0;
      seek = 0;
      a = 0;
      c = 0;
      break;
  }
  // Host texts that would shift the fields are refused.
  if (!qxrcmd::TextFieldOk(text) || !qxrcmd::TextFieldOk(tail + 1)) return QXR_ERR_ARG;
  char buf[1024];
  int len = std::snprintf(buf, sizeof buf, "%s\t%s\t%d\t1\t%d\t%s\t%d\t%d\t%d\t%d\t%d\t%s\t\t%d%s%s\n\n\n",
                          nvs->m_cCmdPrefix, "IP\tINNER\tCONNECT", vc->m_iChan, nvs->m_iCmdId, text, cont, seek,
                          speed, c, a, time, 1, suffix, tail);
  if (len <= 0 || len >= static_cast<int>(sizeof buf)) return QXR_ERR_OBJECT;
  int ret = _inner_SendCmd(vc->m_Connect, buf, len);
  QXR_LOGI("%s %d pChan=%p, _iStreamType = %d iRet = %d  buf %s ", __func__, __LINE__, static_cast<void *>(vc),
           vc->m_iStreamType, ret, buf);
  return ret;
}

namespace {

// The slot's scope on this thread (see t_endsBeforeReturn).
struct EndsBeforeReturn {
  EndsBeforeReturn() { ++t_endsBeforeReturn; }
  ~EndsBeforeReturn() { --t_endsBeforeReturn; }
  EndsBeforeReturn(const EndsBeforeReturn &) = delete;
  EndsBeforeReturn &operator=(const EndsBeforeReturn &) = delete;
};

}  // namespace

// Runs under the device's work lock (the command slot holds it).
int nvs_VodRemoteCtrl(NvsItem *nvs, VideoChannel *vc, const NvsVodRequest *req) {
  EndsBeforeReturn scope;
  if (vc) nvs = vc->m_pNvs;
  const bool stop = req && req->m_iCommand == RVCL_STOP;
  if (!nvs || !req || req->m_iCommand < 0 || req->m_iCommand >= RVCL_COUNT) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return stop ? QXR_OK : QXR_ERR_ARG;
  }
  const int cmd = req->m_iCommand;
  const int chn = vc ? vc->m_iConnectChn : nvs->m_NVSInfo.m_serChan;
  QXR_LOGI("%s: VodCmd=%s(%d), enter\n", __func__, kVodNames[cmd], req->m_iVodId);
  VideoChannel *s = videochannel_search_vod(nvs, req->m_iVodId, NVS_STREAM_PLAYBACK);
  int ret = QXR_OK;
  if (cmd == RVCL_START) {
    if (s) {
      QXR_LOGI("%s: VodCmd=%s(%d), find same m_iVodId\n", __func__, kVodNames[cmd], req->m_iVodId);
      VideoChannel_DisConnect(s);
    }
    s = videochannel_get(nvs);
    if (!s) {
      QXR_LOGI("%s: VodCmd=%s(%d), videochannel_get failed\n", __func__, kVodNames[cmd], req->m_iVodId);
      ret = QXR_ERR;
    } else {
      std::memcpy(s->m_stPlayback.m_cRequest, &req->m_stParam, sizeof req->m_stParam);
      s->m_stPlayback.m_iSpeed = req->m_stParam.m_iValueB;
      s->m_stPlayback.m_iCommand = RVCL_START;
      s->m_iStreamType = NVS_STREAM_PLAYBACK;
      s->m_stPlayback.m_iStarted = 0;
      s->m_stPlayback.m_iVodId = req->m_iVodId;
      s->m_iDataState = NVS_DATA_CLOSED;
      s->m_iNotWanted = 0;
      s->m_iConnectChn = chn;
      nvs_SetChnNo(s, NVS_STREAM_PLAYBACK, chn);
      videochannel_addtolist(nvs, s);
    }
  } else if (!s) {
    QXR_LOGI("%s: VodCmd=%s(%d), pVideoChan is NULL\n", __func__, kVodNames[cmd], req->m_iVodId);
    ret = QXR_ERR;
  } else if (!s->m_Connect) {
    QXR_LOGI("%s: VodCmd=%s(%d), m_Connect is NULL\n", __func__, kVodNames[cmd], req->m_iVodId);
  } else if (!s->m_stPlayback.m_iStarted) {
    // Announced with START once connected; nothing to send before.
  } else if (cmd == RVCL_NO) {
    QXR_LOGI("%s: VodCmd=%d, not support\n", __func__, cmd);
    ret = QXR_ERR;
  } else {
    int32_t w[3];
    std::memcpy(w, &req->m_stParam, sizeof w);
    s->m_stPlayback.m_iCommand = cmd;
    if (cmd == RVCL_FAST || cmd == RVCL_SLOW || cmd == RVCL_STEP) {
      s->m_stPlayback.m_iSpeed = w[0];
      s->m_stPlayback.m_iSpeed2 = w[1];
    } else if (cmd == RVCL_SEEK) {
      std::memcpy(s->m_stPlayback.m_iSeek, w, sizeof w);
    }
    ret = nvs_VodControlProc(s);
  }
  return stop ? QXR_OK : ret;
}

// ------------------------------------------------------------------ backup
namespace {

// The device of a control record while the session it was made for lasts,
// with its work lock taken: -3 for a record that is not in the pool or was
// logged off since. The session words are the logoff's, which rewrites them
// under that lock; held, the session cannot end under the caller.
NvsItem *BackupDevice(NvsBackupCtrl *ctrl, int *why) {
  if (!ctrl) {
    QXR_LOGE("NULL == _pCtrl");
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  NvsItem *nvs = ctrl->m_pNvs;
  if (nvs_IsValidItem(nvs)) {
    nvs_WorkLock(nvs);
    if (nvs->m_uiSessionGen == ctrl->m_uiGeneration && nvs->m_iBackupSession) return nvs;
    nvs_WorkUnlock(nvs);
  }
  QXR_LOGE("_pCtrl->m_pNvs is invalid");
  *why = QXR_ERR_OBJECT;
  return nullptr;
}

int Logged(const char *fn, int ret, const NvsItem *nvs) {
  QXR_LOGI("%s,%d,iRet=%d,pNvs=%p", fn, __LINE__, ret, static_cast<const void *>(nvs));
  return ret;
}

}  // namespace

int nvs_BackupChannelLogon(NvsBackupCtrl *ctrl) {
  if (!ctrl) {
    QXR_LOGE("NULL == _pCtrl");
    return QXR_ERR_ARG;
  }
  ctrl->m_pNvs = nullptr;
  NvsItem *nvs = static_cast<NvsItem *>(nvs_Connect(static_cast<TNVSITEM *>(ctrl->m_pArg), nullptr));
  if (!nvs) return Logged(__func__, QXR_ERR, nvs);
  nvs_WorkLock(nvs);
  nvs->m_iBackupSession = 1;
  ctrl->m_uiGeneration = nvs->m_uiSessionGen;
  ctrl->m_pNvs = nvs;
  nvs_WorkUnlock(nvs);
  return Logged(__func__, QXR_OK, nvs);
}

int nvs_BackupChannelLogoff(NvsBackupCtrl *ctrl) {
  int why = 0;
  NvsItem *nvs = BackupDevice(ctrl, &why);
  if (!nvs) return Logged(__func__, why, nvs);
  NvsLogOff(nvs);
  nvs_WorkUnlock(nvs);
  ctrl->m_pNvs = nullptr;
  return Logged(__func__, QXR_OK, nvs);
}

int nvs_BackupChannelState(NvsBackupCtrl *ctrl) {
  int why = 0;
  NvsItem *nvs = BackupDevice(ctrl, &why);
  if (!nvs) return Logged(__func__, why, nvs);
  if (ctrl->m_pArg) *static_cast<int32_t *>(ctrl->m_pArg) = nvs->m_iLogonState;
  nvs_WorkUnlock(nvs);
  return Logged(__func__, QXR_OK, nvs);
}

int nvs_BackupChannelQuery(NvsBackupCtrl *ctrl) {
  int why = 0;
  NvsItem *nvs = BackupDevice(ctrl, &why);
  if (!nvs) return Logged(__func__, why, nvs);
  int ret = nvs_IpcRecRemoteQuery(nvs, nullptr, static_cast<const NvsRecQuery *>(ctrl->m_pArg));
  nvs_WorkUnlock(nvs);
  return Logged(__func__, ret, nvs);
}

int nvs_BackupChannelControl(NvsBackupCtrl *ctrl) {
  int why = 0;
  NvsItem *nvs = BackupDevice(ctrl, &why);
  if (!nvs) return Logged(__func__, why, nvs);
  int ret = nvs_VodRemoteCtrl(nvs, nullptr, static_cast<const NvsVodRequest *>(ctrl->m_pArg));
  nvs_WorkUnlock(nvs);
  return Logged(__func__, ret, nvs);
}

}  // namespace qxravlon
