// Channel commands (the entry point m_pDoCmd): stream addressing of ids
// above 0x100000, stream start and stop, display and snapshot commands,
// audio preview and byte rings, talk, search, the network and clock
// commands, the camera commands handed to the channel's plug-in, and the
// debug dumps. An id no row names goes to the channel's own plug-in.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost.h"

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

constexpr int kClockSlackMs = 100;  // the camera clock is set early in a second
constexpr int kSpecialChannels = 10000;

int as_int(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
void *handle(const TIpChan *c) { return __atomic_load_n(&c->m_pMchan, __ATOMIC_RELAXED); }
int state(const TIpChan *c) { return __atomic_load_n(&c->m_iSata, __ATOMIC_RELAXED); }

// The plug-in at a list position when it has a DoCmd slot.
NvsModule *module_with_cmd(int pos) {
  if (pos >= gIpChanMan.m_iModuleNum || pos >= FEEDBAY_MAX_MODULES) return nullptr;
  NvsModule *m = gIpChanMan.m_pModule[pos];
  return m != nullptr && m->module_DoCmd != nullptr ? m : nullptr;
}

int forward(TIpChan *c, int id, void *arg) {
  void *h = handle(c);
  if (c->m_pModule == nullptr || h == nullptr) return -1;
  return feedbay_module_DoCmd(c->m_pModule, h, id, arg);
}

// Start of a channel's stream: 0 main, 1 second, 2 third.
int start_stream(TIpChan *chan, int stream) {
  // A server-type-3 channel takes its second stream's connection from the
  // sub-stream text; an empty text fails only there.
  if (chan->m_FeedbayInfor.m_iServerType == NVS_SERVER_TYPE_VIA_ONVIF && chan->m_pSIpChan != nullptr) {
    int r = inner_ResetSubRtsprul(chan);
    if (r != 0) return r;
  }
  if (stream == 2 && chan->m_FeedbayInfor.m_iServerType != 0) return -1;
  TIpChan *target = chan;
  if (stream != 0) {
    ChanLock lock(chan);
    target = inner_GetStreamClone(chan, stream);
    int s = target ? state(target) : 0;
    if (target == nullptr || s == 1 || s == 2) return stream == 1 ? 1 : 0;
  }
  ChanLock lock(chan);
  return inner_StartVenc(target, 0);
}

int stop_stream(TIpChan *chan, int stream) {
  ChanLock lock(chan);
  if (stream != 2) return inner_StopVenc(chan);
  if (chan->m_pModule == nullptr) {
    LOGI("%s   ERROR 0\n", __func__);
    return -1;
  }
  if (chan->m_pPicIpChan == nullptr) return 0;
  inner_DropClone(chan, &chan->m_pPicIpChan, 2);
  return 0;
}

int bind(TIpChan *c, void *arg) {
  if (arg == nullptr) return -1;
  const int special = c->m_iHostChanNo - kSpecialChannels;
  if (special >= 0 && special <= 999) c->m_iLogicNo = special;
  ChanLock lock(c);
  return BindVOToChan(c, static_cast<const TVoBindRequest *>(arg));
}

int bind_connected(TIpChan *c, void *arg) {
  const auto *req = static_cast<const TVoBindRequest *>(arg);
  if (req == nullptr || req->m_pVo == nullptr || state(c) != 2 || c->m_FeedbayInfor.m_iEnable != 1)
    return -1;
  ChanLock lock(c);
  return BindVOToChan(c, req);
}

void drop_user(TIpChan *c) {
  // A detach without an attach must not hide a later attach.
  if (c->m_iRingUsers > 0) --c->m_iRingUsers;
}

int audio_on(TIpChan *c, void *arg) {
  ChanLock lock(c);
  c->m_iAudioPreview = 1;
  c->m_iAudioDevice = as_int(arg);
  c->m_iAudioResume = 0;
  ++c->m_iRingUsers;
  inner_PreviewWake();
  return 0;
}

int audio_off(TIpChan *c) {
  ChanLock lock(c);
  c->m_iAudioPreview = 0;
  if (c->m_iAudioHandle >= 0) QxAO_Stop(c->m_iAudioHandle);
  __atomic_store_n(&c->m_iAudioHandle, -1, __ATOMIC_RELAXED);
  c->m_iAudioOutBlock = 0;
  c->m_iAudioResume = 0;
  drop_user(c);
  return 0;
}

int ring_attach(TIpChan *c, int stream, void *ring) {
  if (stream == 2) return -1;
  ChanLock lock(c);
  c->m_pRing[stream] = ring;
  ++c->m_iRingUsers;
  inner_PreviewWake();
  return 0;
}

int ring_detach(TIpChan *c) {
  ChanLock lock(c);
  c->m_pRing[0] = c->m_pRing[1] = nullptr;
  drop_user(c);
  return 0;
}

int stream_state(TIpChan *rec, void *arg) {
  if (arg == nullptr || rec == nullptr) return -1;
  const int32_t v = state(rec) == 2 ? 1 : 0;
  std::memcpy(arg, &v, sizeof v);
  return 0;
}

int ptz(TIpChan *c, void *arg) {
  if (arg == nullptr || c->m_pModule == nullptr || handle(c) == nullptr) return -1;
  FeedbayPtzCmd rec;
  std::memcpy(&rec, arg, sizeof rec);
  if (rec.m_pComNum == nullptr) return -1;
  return feedbay_module_PtzContorl(c->m_pModule, handle(c), rec.m_iFormat, rec.m_iValue,
                                   *rec.m_pComNum, rec.m_pData);
}

int upgrade(TIpChan *c, void *arg) {
  if (c->m_pModule == nullptr || handle(c) == nullptr) return -1;
  __atomic_store_n(&c->m_iUpgradeTime, fb_get_uptime(), __ATOMIC_RELAXED);
  __atomic_store_n(&c->m_iUpgrade, 0x1FF, __ATOMIC_RELAXED);
  return forward(c, IPCHAN_CMD_UPGRADE, arg);
}

int change_mac(TIpChan *c, void *arg) {
  if (c->m_pModule == nullptr) {
    LOGE("%s %d MACCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", "inner_ChangeDevMac", __LINE__);
    return -1;
  }
  return feedbay_module_DoCmd(c->m_pModule, handle(c), NVS_CMD_CHANGE_MAC, arg);
}

// Commands a plug-in serves with a channel's handle go only to a channel of
// that plug-in: another plug-in's handle means nothing to it.
int own_plugin_cmd(TIpChan *c, int pos, int id, void *arg) {
  NvsModule *m = module_with_cmd(pos);
  if (m == nullptr || c->m_pModule != m) return -1;
  return feedbay_module_DoCmd(m, handle(c), id, arg);
}

int every_plugin(int id, void *arg) {
  pthread_mutex_lock(&gIpChanMan.m_tSearchMutex);
  for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i)
    if (NvsModule *m = module_with_cmd(i)) feedbay_module_DoCmd(m, nullptr, id, arg);
  pthread_mutex_unlock(&gIpChanMan.m_tSearchMutex);
  return 0;
}

int set_time_zone(TIpChan *c, void *arg) {
  if (c->m_pModule != nullptr && handle(c) != nullptr && state(c) == 2) {
    LOGI("===inner_SetTimeZone\n");
    feedbay_module_DoCmd(c->m_pModule, handle(c), IPCHAN_CMD_TIME_ZONE, arg);
  }
  return 1;
}

// The camera clock from ours, set early in a second so that both tick
// together.
int set_channel_time(TIpChan *c) {
  if (c->m_pModule == nullptr || handle(c) == nullptr || state(c) != 2) return 1;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int ms = static_cast<int>(tv.tv_usec / 1000);
  while (ms > kClockSlackMs) {
    usleep(30000);
    gettimeofday(&tv, nullptr);
    ms = static_cast<int>(tv.tv_usec / 1000);
  }
  LOGI("%s %d iMs = %d", "inner_SetChannelTime", __LINE__, ms);
  struct tm tm;
  time_t now = tv.tv_sec;
  localtime_r(&now, &tm);
  LOGI("%s %d date = %d:%d:%d", "inner_SetChannelTime", __LINE__, tm.tm_hour, tm.tm_min, tm.tm_sec);
  feedbay_module_SetTime(c->m_pModule, handle(c), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
  return 1;
}

int DoCmd_do(int id, void *arg, TIpChan *chan) {
  int reduced = id;
  int stream = 0;
  TIpChan *rec = chan;  // the stream record of the addressed stream
  if (id > MSG_STREAM2_OFFSET && id <= MSG_STREAM3_OFFSET) {
    reduced = id - MSG_STREAM2_OFFSET;
    stream = 1;
    rec = chan->m_pSIpChan;
    if (rec == nullptr && reduced != IPCHAN_CMD_START && reduced != IPCHAN_CMD_STREAM_REFRESH) return -1;
  } else if (id > MSG_STREAM3_OFFSET) {
    reduced = id - MSG_STREAM3_OFFSET;
    stream = 2;
    rec = chan->m_pPicIpChan;
    if (rec == nullptr && (reduced != IPCHAN_CMD_START || chan->m_FeedbayInfor.m_iServerType != 0))
      return -1;
  }
  switch (reduced) {
    case IPCHAN_CMD_START: return start_stream(chan, stream);
    case IPCHAN_CMD_STOP: return stop_stream(chan, stream);
    case IPCHAN_CMD_KEY_FRAME:
      if (chan->m_pModule == nullptr || handle(chan) == nullptr) return -1;
      feedbay_module_ForceIFrame(chan->m_pModule, handle(chan));
      return 0;
    case IPCHAN_CMD_SNAPSHOT: return inner_Snap(chan, arg);
    case IPCHAN_CMD_STREAM_STATE: return stream_state(rec, arg);
    case IPCHAN_CMD_BIND: return bind(chan, arg);
    case IPCHAN_CMD_UNBIND: return UnBindVOToChan(chan, static_cast<TVo *>(arg));
    case IPCHAN_CMD_AUDIO_ON: return audio_on(chan, arg);
    case IPCHAN_CMD_AUDIO_OFF: return audio_off(chan);
    case IPCHAN_CMD_RESERVED_14:
    case IPCHAN_CMD_RESERVED_15:
    case IPCHAN_CMD_RESERVED_F0000: return 2;
    case IPCHAN_CMD_ZOOM: return inner_Zoom(chan, static_cast<const TVoBindRequest *>(arg));
    case IPCHAN_CMD_BIND_CONNECTED: return bind_connected(chan, arg);
    case IPCHAN_CMD_COUNT: __atomic_add_fetch(&chan->m_iCmdCount, 1, __ATOMIC_RELAXED); return 0;
    case IPCHAN_CMD_VDEC_GONE: return inner_CheckVdecDestroy(chan);
    case IPCHAN_CMD_RING_ATTACH: return ring_attach(chan, stream, arg);
    case IPCHAN_CMD_RING_DETACH: return ring_detach(chan);
    case IPCHAN_CMD_PTZ: return ptz(chan, arg);
    case IPCHAN_CMD_AUTO_FOCUS:
    case IPCHAN_CMD_REBOOT:
    case IPCHAN_CMD_REBOOT2: return forward(chan, reduced, nullptr);
    case IPCHAN_CMD_VCA_RESTART:
      if (__atomic_load_n(&chan->m_iVcaEnable, __ATOMIC_RELAXED) == 2) forward(chan, reduced, nullptr);
      return 0;
    case IPCHAN_CMD_VCA_ALARM_CLEAR: {
      const int vca = __atomic_load_n(&chan->m_iVcaEnable, __ATOMIC_RELAXED);
      LOGI(" %s : %d  m_iVcaEnable : %d ", "inner_CmdVcaAlarmStatClr", __LINE__, vca);
      if (vca != 1) forward(chan, reduced, arg);
      return 0;
    }
    case IPCHAN_CMD_CONNECT_CHANGE: __atomic_add_fetch(&chan->m_iConnectChanges, 1, __ATOMIC_RELAXED); return 0;
    case IPCHAN_CMD_VCA_304:
      if (__atomic_load_n(&chan->m_iVcaEnable, __ATOMIC_RELAXED) != 2) return -1;
      return forward(chan, reduced, arg);
    case IPCHAN_CMD_SCENE_CALL:
    case IPCHAN_CMD_SENSOR_FIX:
    case IPCHAN_CMD_RECORD_QUERY:
    case IPCHAN_CMD_PLAYBACK:
    case IPCHAN_CMD_DEFAULTS:
    case IPCHAN_CMD_FTP_UPGRADE: return forward(chan, reduced, arg);
    case IPCHAN_CMD_F0015: return forward(chan, NVS_CMD_F001A, arg);
    case IPCHAN_CMD_PREVIEW_STREAM: return inner_CmdChangePreviewStream(chan, as_int(arg));
    case IPCHAN_CMD_SEARCH: return feedbay_SearchDev(arg);
    case IPCHAN_CMD_DUMP: return inner_DumpChannels(static_cast<char *>(arg));
    case IPCHAN_CMD_SET_TIME: return set_channel_time(chan);
    case IPCHAN_CMD_NOP: return 0;
    case IPCHAN_CMD_CHANGE_IP:
      return feedbay_module_ChangeIp(gIpChanMan.m_iModuleNum > 0 ? gIpChanMan.m_pModule[0] : nullptr, arg);
    case IPCHAN_CMD_TALK_START: return inner_TalkStart(chan, arg);
    case IPCHAN_CMD_TALK_STOP: return inner_TalkStop(chan);
    case IPCHAN_CMD_UPGRADE: return upgrade(chan, arg);
    case IPCHAN_CMD_NET_CARD:
      return feedbay_module_SetNetCardConfig(gIpChanMan.m_iModuleNum > 0 ? gIpChanMan.m_pModule[0] : nullptr,
                                             arg);
    case IPCHAN_CMD_ONVIF_IP: {
      NvsModule *m = module_with_cmd(1);
      if (m == nullptr) return -1;
      const int r = feedbay_module_DoCmd(m, handle(chan), IPCHAN_CMD_ONVIF_IP, arg);
      LOGI("%s, %d, iRet = %d", "inner_ChangeOnvifIp", __LINE__, r);
      return r;
    }
    case IPCHAN_CMD_BATCH_START: return every_plugin(NVS_CMD_BATCH_START, arg);
    case IPCHAN_CMD_BATCH_STOP: return every_plugin(NVS_CMD_BATCH_STOP, arg);
    case IPCHAN_CMD_CHANGE_MAC: return change_mac(chan, arg);
    case IPCHAN_CMD_DISPLAY_ENABLE:
      __atomic_store_n(&chan->m_iDisplayEnable, as_int(arg), __ATOMIC_RELAXED);
      return -1;
    case IPCHAN_CMD_PIC_HEADER:
      LOGI("%s,%d,_pIpChan=%p,_pArg=%p", __func__, __LINE__, static_cast<void *>(rec), arg);
      return forward(rec, reduced, arg);
    case IPCHAN_CMD_IP_SILENT: return own_plugin_cmd(chan, 0, IPCHAN_CMD_IP_SILENT, arg);
    case IPCHAN_CMD_STREAM_REFRESH: {
      NvsModule *m = module_with_cmd(1);
      if (m == nullptr || chan->m_pModule != m) return -1;
      int32_t n = stream;  // the plug-in reads the stream through the argument
      feedbay_module_DoCmd(m, handle(chan), IPCHAN_CMD_STREAM_REFRESH, &n);
      return 0;
    }
    case IPCHAN_CMD_IPV6:
      if (chan->m_pModule == nullptr) return -1;
      return feedbay_module_DoCmd(chan->m_pModule, handle(chan), IPCHAN_CMD_IPV6, arg);
    case IPCHAN_CMD_NET_NAME: return every_plugin(IPCHAN_CMD_NET_NAME, arg);
    case IPCHAN_CMD_TIME_ZONE: return set_time_zone(chan, arg);
    case IPCHAN_CMD_SIGNAL_DUMP: return feedbay_GetSignalInfo(static_cast<FILE *>(arg));
    case IPCHAN_CMD_DEBUG: return inner_DebugByName(static_cast<const FeedbayDebugCmd *>(arg));
    default: return forward(chan, reduced, arg);
  }
}

}  // namespace

int feedbay_DoCmd(int cmd, void *arg, TIpChan *chan) {
  if (chan == nullptr) return -1;
  return DoCmd_do(cmd, arg, chan);
}

void inner_DropClone(TIpChan *owner, TIpChan **slot, int stream) {
  TIpChan *p = *slot;
  inner_CallHost(owner, IPCHAN_DISCONNECTED, stream, nullptr);
  void *h = __atomic_load_n(&p->m_pMchan, __ATOMIC_RELAXED);
  if (h != nullptr) feedbay_module_DisConnect(p->m_pModule, h, p);
  p->m_pMchan = nullptr;
  *slot = nullptr;
  pthread_mutex_destroy(&p->m_tMutex);
  feedbay_free(p);
}
