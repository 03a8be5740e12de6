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

int as_int(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
int state(const TIpChan *c) { return c->m_iSata.load(); }

// The plug-in at a list position when it has a DoCmd slot.
NvsModule *module_with_cmd(int pos) {
  if (pos >= gIpChanMan.m_iModuleNum || pos >= FEEDBAY_MAX_MODULES) return nullptr;
  NvsModule *m = gIpChanMan.m_pModule[pos];
  return m != nullptr && m->module_DoCmd != nullptr ? m : nullptr;
}

int forward(TIpChan *c, int id, void *arg) {
  SlotLink link(c);
  if (!link) return -1;
  return feedbay_module_DoCmd(link.module, link.handle, id, arg);
}

// A command of `module` with the channel's handle, NULL when it has none.
int with_handle(NvsModule *module, TIpChan *c, int id, void *arg) {
  SlotLink link(c);
  return feedbay_module_DoCmd(module, link.handle, id, arg);
}

// A command to the plug-in with the handle of one of the channel's streams.
int forward_stream(TIpChan *chan, int stream, int id, void *arg) {
  if (stream == 0) return forward(chan, id, arg);
  StreamHold s(chan, stream);
  return s.p != nullptr ? forward(s.p, id, arg) : -1;
}

// A start of a channel's stream (0 main, 1 second, 2 third) that is refused
// without a camera: its answer, or kConnGo when it would connect. It reads
// what start_held reads and changes nothing; the connection lock held, or
// free with no change waiting, so that the stream records stay linked.
int start_refusal(TIpChan *chan, int stream) {
  const int type = inner_ServerType(chan);
  TIpChan *second = chan->m_pSIpChan.load();
  // A server-type-3 channel takes its second stream's connection from the
  // sub-stream text; an empty text fails only there.
  if (type == NVS_SERVER_TYPE_VIA_ONVIF && second != nullptr && chan->m_cSubStream[0].load() == '\0') return -1;
  if (stream == 2 && type != 0) return -1;
  // A stream record that is connecting or connected, or none to be had.
  const int busy = stream == 1 ? 1 : 0;
  TIpChan *rec = chan;  // the record to connect; NULL: one yet to be made
  if (stream != 0) {
    if (inner_ChanEnabled(chan) != 1) return busy;
    rec = stream == 1 ? second : chan->m_pPicIpChan.load();
    const int s = rec != nullptr ? state(rec) : 0;
    if (s == 1 || s == 2) return busy;
  }
  TNVSITEM item;
  {
    FieldLock f(chan);
    item = (rec != nullptr ? rec : chan)->m_FeedbayMsg;
  }
  if (stream == 1 && rec != nullptr && type == NVS_SERVER_TYPE_VIA_ONVIF) {
    char text[sizeof chan->m_cSubStream];
    qx::LoadEach(text, chan->m_cSubStream, sizeof text);
    inner_SubStreamPart(text, 0, item.m_serIP, sizeof item.m_serIP);  // as start_held sets it
  }
  // A stream record takes the channel's enable word as it starts; a new one
  // has the channel's plug-in and no handle.
  const bool refused =
      rec != nullptr ? inner_StartRefused(rec->m_pModule.load(), rec->m_pMchan.load(), inner_ChanEnabled(chan), item)
                     : inner_StartRefused(chan->m_pModule.load(), nullptr, inner_ChanEnabled(chan), item);
  std::memset(&item, 0, sizeof item);
  return refused ? -1 : kConnGo;
}

// Start of a channel's stream, with the channel's connection lock held, so
// that the stream record stays while it is started.
int start_held(TIpChan *chan, int stream) {
  // The second stream's connection is rebuilt from the text first, for
  // every stream form (an empty text is refused).
  if (inner_ServerType(chan) == NVS_SERVER_TYPE_VIA_ONVIF && chan->m_pSIpChan.load() != nullptr) {
    const int r = inner_ResetSubRtsprul(chan);
    if (r != 0) return r;
  }
  const int refused = start_refusal(chan, stream);
  if (refused != kConnGo) return refused;
  TIpChan *target = chan;
  if (stream != 0) {
    target = inner_GetStreamClone(chan, stream);
    if (target == nullptr) return stream == 1 ? 1 : 0;  // memory ran short
  }
  return inner_StartVenc(target, 0);
}

int stop_held(TIpChan *chan, int stream) {
  if (stream != 2) return inner_StopVenc(chan);
  if (chan->m_pModule.load() == nullptr) {
    LOGI("%s   ERROR 0\n", __func__);
    return -1;
  }
  inner_DropClone(chan, &chan->m_pPicIpChan, 2);
  return 0;
}

// Handed to the holder of the connection lock, a start or stop is made as
// it lets go, and answered 0 here; a refusal that needs no camera is
// answered at once all the same.
int start_stream(TIpChan *chan, int stream) {
  return inner_ConnRun(
      chan, [chan, stream] { return chan->m_iDestroyed.load() ? -1 : start_held(chan, stream); }, 0,
      [chan, stream] { return start_refusal(chan, stream); });
}

int stop_stream(TIpChan *chan, int stream) {
  return inner_ConnRun(
      chan, [chan, stream] { return chan->m_iDestroyed.load() ? 0 : stop_held(chan, stream); }, 0,
      // Without a plug-in, its refusal (and log line).
      [chan, stream] { return chan->m_pModule.load() == nullptr ? stop_held(chan, stream) : kConnGo; });
}

int bind(TIpChan *c, void *arg) {
  if (arg == nullptr) return -1;
  ChanLock lock(c);
  return BindVOToChan(c, static_cast<const TVoBindRequest *>(arg));
}

int bind_connected(TIpChan *c, void *arg) {
  const auto *req = static_cast<const TVoBindRequest *>(arg);
  if (req == nullptr || req->m_pVo == nullptr || state(c) != 2 || inner_ChanEnabled(c) != 1)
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
  const int out = c->m_iAudioHandle.exchange(-1);
  if (out >= 0) QxAO_Stop(out);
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

int stream_state(TIpChan *chan, int stream, void *arg) {
  if (arg == nullptr) return -1;
  StreamHold s(chan, stream);
  const TIpChan *rec = stream == 0 ? chan : s.p;
  if (rec == nullptr) return -1;
  const int32_t v = state(rec) == 2 ? 1 : 0;
  std::memcpy(arg, &v, sizeof v);
  return 0;
}

int ptz(TIpChan *c, void *arg) {
  SlotLink link(c);
  if (arg == nullptr || !link) return -1;
  FeedbayPtzCmd rec;
  std::memcpy(&rec, arg, sizeof rec);
  if (rec.m_pComNum == nullptr) return -1;
  return feedbay_module_PtzContorl(link.module, link.handle, rec.m_iFormat, rec.m_iValue, *rec.m_pComNum,
                                   rec.m_pData);
}

int upgrade(TIpChan *c, void *arg) {
  SlotLink link(c);
  if (!link) return -1;
  c->m_iUpgradeTime.store(fb_get_uptime());
  c->m_iUpgrade.store(0x1FF);
  return feedbay_module_DoCmd(link.module, link.handle, IPCHAN_CMD_UPGRADE, arg);
}

int change_mac(TIpChan *c, void *arg) {
  NvsModule *m = c->m_pModule.load();
  if (m == nullptr) {
    LOGE("%s %d MACCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", "inner_ChangeDevMac", __LINE__);
    return -1;
  }
  return with_handle(m, c, NVS_CMD_CHANGE_MAC, arg);
}

// Commands a plug-in serves with a channel's handle go only to a channel of
// that plug-in: another plug-in's handle means nothing to it.
int own_plugin_cmd(TIpChan *c, int pos, int id, void *arg) {
  NvsModule *m = module_with_cmd(pos);
  if (m == nullptr || c->m_pModule.load() != m) return -1;
  return with_handle(m, c, id, arg);
}

int every_plugin(int id, void *arg) {
  pthread_mutex_lock(&gIpChanMan.m_tSearchMutex);
  for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i)
    if (NvsModule *m = module_with_cmd(i)) feedbay_module_DoCmd(m, nullptr, id, arg);
  pthread_mutex_unlock(&gIpChanMan.m_tSearchMutex);
  return 0;
}

int set_time_zone(TIpChan *c, void *arg) {
  SlotLink link(c);
  if (link && state(c) == 2) {
    LOGI("===inner_SetTimeZone\n");
    feedbay_module_DoCmd(link.module, link.handle, IPCHAN_CMD_TIME_ZONE, arg);
  }
  return 1;
}

// The camera clock from ours, set early in a second so that both tick
// together.
int set_channel_time(TIpChan *c) {
  if (c->m_pModule.load() == nullptr || c->m_pMchan.load() == nullptr || state(c) != 2) return 1;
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
  SlotLink link(c);
  if (!link) return 1;  // lost while waiting for the second
  feedbay_module_SetTime(link.module, link.handle, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec);
  return 1;
}

int DoCmd_do(int id, void *arg, TIpChan *chan) {
  int reduced = id;
  int stream = 0;  // the addressed stream; its record is followed under the channel's lock
  if (id > MSG_STREAM2_OFFSET && id <= MSG_STREAM3_OFFSET) {
    reduced = id - MSG_STREAM2_OFFSET;
    stream = 1;
    if (chan->m_pSIpChan.load() == nullptr && reduced != IPCHAN_CMD_START &&
        reduced != IPCHAN_CMD_STREAM_REFRESH)
      return -1;
  } else if (id > MSG_STREAM3_OFFSET) {
    reduced = id - MSG_STREAM3_OFFSET;
    stream = 2;
    if (chan->m_pPicIpChan.load() == nullptr && (reduced != IPCHAN_CMD_START || inner_ServerType(chan) != 0))
      return -1;
  }
  switch (reduced) {
    case IPCHAN_CMD_START: return start_stream(chan, stream);
    case IPCHAN_CMD_STOP: return stop_stream(chan, stream);
    case IPCHAN_CMD_KEY_FRAME: return inner_ForceIFrame(chan);
    case IPCHAN_CMD_SNAPSHOT: return inner_Snap(chan, arg);
    case IPCHAN_CMD_STREAM_STATE: return stream_state(chan, stream, arg);
    case IPCHAN_CMD_BIND: return bind(chan, arg);
    case IPCHAN_CMD_UNBIND: return UnBindVOToChan(chan, static_cast<TVo *>(arg));
    case IPCHAN_CMD_AUDIO_ON: return audio_on(chan, arg);
    case IPCHAN_CMD_AUDIO_OFF: return audio_off(chan);
    case IPCHAN_CMD_RESERVED_14:
    case IPCHAN_CMD_RESERVED_15:
    case IPCHAN_CMD_RESERVED_F0000: return 2;
    case IPCHAN_CMD_ZOOM: return inner_Zoom(chan, static_cast<const TVoBindRequest *>(arg));
    case IPCHAN_CMD_BIND_CONNECTED: return bind_connected(chan, arg);
    case IPCHAN_CMD_COUNT: chan->m_iCmdCount.add(1); return 0;
    case IPCHAN_CMD_VDEC_GONE: return inner_CheckVdecDestroy(chan);
    case IPCHAN_CMD_RING_ATTACH: return ring_attach(chan, stream, arg);
    case IPCHAN_CMD_RING_DETACH: return ring_detach(chan);
    case IPCHAN_CMD_PTZ: return ptz(chan, arg);
    case IPCHAN_CMD_AUTO_FOCUS:
    case IPCHAN_CMD_REBOOT:
    case IPCHAN_CMD_REBOOT2: return forward(chan, reduced, nullptr);
    case IPCHAN_CMD_VCA_RESTART:
      if (chan->m_iVcaEnable.load() == 2) forward(chan, reduced, nullptr);
      return 0;
    case IPCHAN_CMD_VCA_ALARM_CLEAR: {
      const int vca = chan->m_iVcaEnable.load();
      LOGI(" %s : %d  m_iVcaEnable : %d ", "inner_CmdVcaAlarmStatClr", __LINE__, vca);
      if (vca != 1) forward(chan, reduced, arg);
      return 0;
    }
    case IPCHAN_CMD_CONNECT_CHANGE: chan->m_iConnectChanges.add(1); return 0;
    case IPCHAN_CMD_VCA_304:
      if (chan->m_iVcaEnable.load() != 2) return -1;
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
      const int r = with_handle(m, chan, IPCHAN_CMD_ONVIF_IP, arg);
      LOGI("%s, %d, iRet = %d", "inner_ChangeOnvifIp", __LINE__, r);
      return r;
    }
    case IPCHAN_CMD_BATCH_START: return every_plugin(NVS_CMD_BATCH_START, arg);
    case IPCHAN_CMD_BATCH_STOP: return every_plugin(NVS_CMD_BATCH_STOP, arg);
    case IPCHAN_CMD_CHANGE_MAC: return change_mac(chan, arg);
    case IPCHAN_CMD_DISPLAY_ENABLE:
      chan->m_iDisplayEnable.store(as_int(arg));
      return -1;
    case IPCHAN_CMD_PIC_HEADER:
      LOGI("%s,%d,_pIpChan=%p,stream=%d,_pArg=%p", __func__, __LINE__, static_cast<void *>(chan), stream,
           arg);
      return forward_stream(chan, stream, reduced, arg);
    case IPCHAN_CMD_IP_SILENT: return own_plugin_cmd(chan, 0, IPCHAN_CMD_IP_SILENT, arg);
    case IPCHAN_CMD_STREAM_REFRESH: {
      NvsModule *m = module_with_cmd(1);
      if (m == nullptr || chan->m_pModule.load() != m) return -1;
      int32_t n = stream;  // the plug-in reads the stream through the argument
      with_handle(m, chan, IPCHAN_CMD_STREAM_REFRESH, &n);
      return 0;
    }
    case IPCHAN_CMD_IPV6: {
      NvsModule *m = chan->m_pModule.load();
      if (m == nullptr) return -1;
      return with_handle(m, chan, IPCHAN_CMD_IPV6, arg);
    }
    case IPCHAN_CMD_NET_NAME: return every_plugin(IPCHAN_CMD_NET_NAME, arg);
    case IPCHAN_CMD_TIME_ZONE: return set_time_zone(chan, arg);
    case IPCHAN_CMD_SIGNAL_DUMP: return feedbay_GetSignalInfo(static_cast<FILE *>(arg));
    case IPCHAN_CMD_DEBUG: return inner_DebugByName(static_cast<const FeedbayDebugCmd *>(arg));
    default: return forward(chan, reduced, arg);
  }
}

}  // namespace

int feedbay_DoCmd(int cmd, void *arg, TIpChan *chan) {
  chan = inner_EntryChan(chan);
  if (chan == nullptr) return -1;
  return DoCmd_do(cmd, arg, chan);
}

void inner_DropClone(TIpChan *owner, qx::Shared<TIpChan *> *slot, int stream) {
  TIpChan *p;
  {
    ChanLock lock(owner);
    p = inner_StreamUnlink(owner, slot);
  }
  if (p == nullptr) return;
  inner_CallHost(owner, IPCHAN_DISCONNECTED, stream, nullptr);
  inner_Disconnect(p);
  inner_StreamUnref(p);
}
