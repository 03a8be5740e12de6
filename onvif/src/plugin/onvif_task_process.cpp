// Logon and connection state machine: the state thread, the per-device
// job, the connect step of a channel object and the disconnect paths.
#define ONVIF_SRC "onvif_task_process"
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_motion.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_talk.h"
#include "soap/onvif_osd.h"
#include "soap/onvif_soap.h"
#include "vendor/hikvision.h"
#include "vendor/seetong.h"
#include "plugin/rtsp_client.h"

namespace onvif {

namespace {

struct TableLock {
  TableLock() { pthread_mutex_lock(&g_tNvsItemCtrl.mutex); }
  ~TableLock() { pthread_mutex_unlock(&g_tNvsItemCtrl.mutex); }
};

TNvsCtrl *Dev(TVChan *c) { return c && c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr; }

int LocalZoneHours() { return static_cast<int>(-GetTimeZone() / 3600); }

int SetClockNow(TVChan *chan) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return inner_SetTime(chan, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                       LocalZoneHours());
}

OnvifWake &g_stateWake = *new OnvifWake;

// A source that refuses the session (a 4xx answer) is reported to the
// manager as a refused logon is, with the reason. Refused credentials count
// towards a camera's account lock: after one the source is not asked again
// before a delay that doubles with each such refusal in a row. Any other
// refusal is tried again on the next pass (a camera that still holds an
// earlier session answers 453 until that session times out).
struct Refusal {
  int status;  // 0: any other 4xx
  int reason;  // value of 0x309
  int firstDelay, maxDelay;  // s; 0: no delay
};
const Refusal kRefusals[] = {
    {401, 1, 30, 900},  // wrong user or password
    {403, 2, 30, 900},  // account or address refused
    {453, 4, 0, 0},     // not enough bandwidth: the camera's sessions are taken
    {ONVIF_STATUS_NO_SOCKETS, ONVIF_REASON_NO_SOCKETS, 0, 0},  // no sockets here for the tracks
    {0, 5, 0, 0},       // path, method or transport refused
};

void RefusedSource(TVChan *chan, int status) {
  const Refusal *r = &kRefusals[sizeof(kRefusals) / sizeof(kRefusals[0]) - 1];
  for (const Refusal &k : kRefusals)
    if (k.status == status) r = &k;
  if (r->firstDelay > 0) {
    const int n = chan->m_iRefusals < 30 ? ++chan->m_iRefusals : chan->m_iRefusals;
    long delay = r->firstDelay;
    for (int i = 1; i < n && delay < r->maxDelay; ++i) delay *= 2;
    if (delay > r->maxDelay) delay = r->maxDelay;
    chan->m_lRetryAt = OnvifUptime() + delay;
    ONVIF_LOG(ONVIF_LOG_ERROR, "channel %d stream %d refused with %d (%d in a row): next try in %ld s\n",
              chan->m_iChan, chan->m_iStream, status, n, delay);
  } else {
    ONVIF_LOG(ONVIF_LOG_ERROR, "channel %d stream %d refused with %d\n", chan->m_iChan, chan->m_iStream, status);
  }
  SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_LOGON_FAILED, ONVIF_VAL(r->reason));
}

// A URL source that did not connect and was not refused (no server, no
// answer, or one nobody can read) is reported as an unreachable camera is,
// each time it is tried.
void UnreachableSource(TVChan *chan) {
  SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_LOGON_FAILED, ONVIF_VAL(ONVIF_REASON_UNREACHABLE));
}

// Report to every object of the device that has bound channels.
void ReportDevice(TNvsCtrl *nvs, int id, int value) { SendParamToAllChan(nvs, NVS_EVENT_CONNECT, id, ONVIF_VAL(value)); }

}  // namespace

void OnvifStateWake(void) { g_stateWake.Signal(); }

int inner_SetTime(TVChan *chan, int year, int month, int day, int hour, int minute, int second, int zone) {
  TNvsCtrl *nvs = Dev(chan);
  if (!nvs) return -1;
  if (nvs->m_iNvsType == 1) return 0;
  struct tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  time_t when = LocalMakeTime(&t);
  struct tm utc;
  gmtime_r(&when, &utc);
  ONVIF_LOG(ONVIF_LOG_INFO, "year %d, mon %d, day %d, hour %d, mim %d, sec %d\n", year, month, day, hour, minute,
            second);
  int rc = onvif_SetSystemDateAndTime(chan, &utc, zone);
  if (rc != 0 && rc != 401) ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_SetSystemDateAndTime error!\n");
  return rc;
}

// The logon's alone: it holds the row, and no stream of the device runs.
void OnvifAddrUpdate(TNvsCtrl *nvs) {
  if (!nvs) return;
  OnvifCfg *cfg = &nvs->m_tOnvifCfg;
  auto fix = [](char *addr) { LinkLocalAddrFollowNetCard(addr, ONVIF_ADDR_LEN); };
  if (cfg->m_ptServices)
    for (int i = 0; i < ONVIF_MAX_SERVICES; ++i) fix(cfg->m_ptServices->Service[i].XAddr);
  if (OnvifCapabilities *c = cfg->m_ptCapabilities) {
    fix(c->AnalyticsXAddr);
    fix(c->DeviceXAddr);
    fix(c->EventsXAddr);
    fix(c->ImagingXAddr);
    fix(c->MediaXAddr);
    fix(c->PTZXAddr);
  }
}

// A clock read that ends the logon at once: nothing answered, nothing
// readable did, or no socket could be made.
static bool EndsLogon(int rc) {
  return rc == ONVIF_UNREACHABLE || rc == ONVIF_UNREADABLE || rc == ONVIF_NO_DESCRIPTORS;
}

int NvsLogon(TNvsCtrl *nvs) {
  if (!nvs) return -1;
  OnvifAddrUpdate(nvs);
  if (nvs->m_iNvsType == 1) {
    nvs->m_iChanNum = 16;
  } else if (nvs->m_iNvsType == 0) {
    int rc = onvif_GetDeviceTime(nvs);
    if (rc == ONVIF_UNREACHABLE || rc == ONVIF_NO_DESCRIPTORS) return rc;
    if (rc != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "GetDeviceTime %s:%d user %s failed %d\n", nvs->m_pcConnectIp,
                nvs->m_iConnectPort, nvs->m_tNvsInfo.m_strUserName, rc);
      // A factory-new Hikvision camera has ONVIF off: switch it on first.
      // Without that protocol a clock read left unreadable with credentials
      // too is given up at once, as no answer is: a camera that spoils only
      // anonymous reads has been asked with them already.
      if (rc == ONVIF_UNREADABLE && !hk_GetConnectEnable()) return rc;
      if (hk_Onvif(nvs) == -1) return rc == ONVIF_UNREADABLE ? rc : -1;
      if (EndsLogon(rc = onvif_GetDeviceTime(nvs))) return rc;
    }
    int ch = nvs->m_tNvsInfo.m_serChan;
    if (ch < 0 || ch >= 16) ch = 0;
    TVChan *clk = ChanSlot(nvs, nvs->m_tNvsInfo.m_serStream == 1 ? 1 : 0, ch);
    if (clk) {
      rc = SetClockNow(clk);
      if (rc == 401) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "inner_SetTime Unauthorized!\n");
        return 401;
      }
      if (rc != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "inner_SetTime Failed!\n");
    }
    if (EndsLogon(rc = onvif_GetDeviceTime(nvs))) return rc;
    rc = onvif_GetCapabilities(nvs);
    if (rc != 0) {
      onvif_GetDeviceTime(nvs);
      rc = onvif_GetCapabilities(nvs);
      if (rc != 0) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetCapabilities %s!\n", rc == 401 ? "Unauthorized" : "Failed");
        return rc == 401 ? 401 : -1;
      }
    }
    if (onvif_GetServices(nvs) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetServices failed\n");
    if (onvif_GetDeviceInfo(nvs) == 401) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetDeviceInfo Unauthorized!\n");
      return 401;
    }
    if (onvif_GetScopes(nvs) == -1) ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetScopes error!\n");
    if (!nvs->m_tOnvifCfg.cMac[0] && onvif_GetNetworkInterfaces(nvs) == -1)
      ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetNetworkInterfaces error!\n");
    rc = onvif_GetVideoSources(nvs);
    if (rc != 0) {
      onvif_GetDeviceTime(nvs);
      rc = onvif_GetVideoSources(nvs);
      if (rc == 401) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetVideoSources Unauthorized!\n");
        return 401;
      }
      if (rc != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetVideoSources Failed!\n");
    }
    rc = onvif_GetProfiles(nvs);
    if (rc == ONVIF_NO_MEDIA) {
      // Nothing to play, and asking again will not change that: the logon
      // ends here, as with refused credentials.
      ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetProfiles: no usable media service\n");
      inner_SetRowLogonState(nvs, ONVIF_LOGON_NO_MEDIA);
      return -1;
    }
    if (rc != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetProfiles %s!\n", rc == 401 ? "Unauthorized" : "Failed");
      return rc == 401 ? 401 : -1;
    }
  } else {
    return -1;
  }
  TNvsItemCtrl *row = GetNvsItemCtrl(nvs->m_iItemIndex);
  if (row) {
    TableLock lock;
    SetRowLogonState(row, ONVIF_LOGON_DONE);
    row->m_iIsUse = 1;
  }
  return 0;
}

int SetVChannelParam(TVChan *chan) {
  TNvsCtrl *nvs = Dev(chan);
  if (!nvs) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  if (nvs->m_iNvsType == 0) {
    if (onvif_GetVideoEncoderConfiguration(chan) != 0) {
      // The camera's usual size stands in until its encoder can be read.
      v->m_iWidth = v->m_VideoDim.m_iWidth = 1920;
      v->m_iHeight = v->m_VideoDim.m_iHeight = 1088;
      v->m_iVideoSize = 12;
    }
    if (v->m_iAudioSample < 1 && onvif_GetAudioEncoderConfiguration(chan) != 0) v->m_iAudioSample = 8000;
    onvif_GetVideoEncoderConfigurationOptions(chan);
    onvif_GetAudioEncoderConfigurationOptions(chan);
    onvif_AVParamCheck(chan);
    if (onvif_GetImagingSettings(chan) != 0)
      for (int *p : {&v->m_iHue, &v->m_iLum, &v->m_iContrast, &v->m_iSaturation})
        if (*p < 1) *p = 130;
    if (chan->m_iStream == 0 && onvif_GetOsdInfo(chan) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetOsdInfo error\n");
    if (onvif_GetMotionAnalytics(chan) != 0) ONVIF_LOG(ONVIF_LOG_INFO, "no motion analytics\n");
    v->m_iMediaType = 3;
    if (onvif_GetAudioDecoderConfigurationOptions(chan) != 0)
      ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetAudioDecoderConfigurationOptions error\n");
    // The sub stream's settings go into the main stream's report: they are
    // read under the sub stream's lock (after the main stream's, the order
    // everywhere), which its own threads and its settings changes hold.
    TVChan *sub = GetSubVChannel(chan);
    if (sub && sub != chan) {
      GuardHold subHold(&sub->m_tLock);
      onvif_GetVideoEncoderConfiguration(sub);
      onvif_GetVideoEncoderConfigurationOptions(sub);
      if (sub->m_tVideoParam.m_iAudioSample < 1 && onvif_GetAudioEncoderConfiguration(sub) != 0)
        sub->m_tVideoParam.m_iAudioSample = 8000;
    }
    return 0;
  }
  if (nvs->m_iNvsType == 1) {
    // Until the stream's own parameter sets come, the size is the one of
    // the description's (stored and reported by the media path); without
    // them nothing is reported rather than a made-up size.
    if (MediaSizeFromSdp(&chan->m_tMedia) == 0)
      ONVIF_LOG(ONVIF_LOG_INFO, "==========m_iWidth:%d, m_iHeight:%d, iVideoSize:%d==========\n", v->m_iWidth,
                v->m_iHeight, v->m_iVideoSize);
    v->m_iFrameRate = 25;
    v->m_VideoDim.m_iFrameRate = 25;
    v->m_VideoDim.m_iType = v->m_iVencType;
    StrlCpy(v->m_OsdChanTitle.m_strText, "--", sizeof(v->m_OsdChanTitle.m_strText));
    for (TOsdText &t : v->m_OsdText) StrlCpy(t.m_strText, "--", sizeof(t.m_strText));
    v->m_iMediaType = 3;
    return 0;
  }
  return -1;
}

int RtspConnectVideo(TVChan *chan) {
  TNvsCtrl *nvs = Dev(chan);
  if (!nvs) return -1;
  if (nvs->m_iNvsType == 0) {
    int rc = onvif_GetStreamUri(chan);
    if (rc == ONVIF_NO_DESCRIPTORS) chan->m_iRefusedStatus = ONVIF_STATUS_NO_SOCKETS;
    if (rc != 0) return -1;
  }
  if (RtspInit(chan) != 0) return -1;
  if (rtsp_connect(&chan->m_tRtspClient, chan->m_pcRtspUri, RTSP_USER_AGENT) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp connect error!\n");
    RtspClose(&chan->m_tRtspClient);
    RtspUnInit(chan);
    return -1;
  }
  if (nvs->m_iNvsType == 1 && chan->m_tRtspClient.p_private) {
    // The first connect of a URL source names its camera by address; the
    // Notify listener copies the name under the row, readers that do not
    // hold the row the copy published for them.
    GuardHold row(&chan->m_ptItem->m_tLock);
    if (strstr(nvs->m_pcConnectIp, "rtsp://")) {
      StrlCpy(nvs->m_pcConnectIp, chan->m_tRtspClient.p_private->p_host, sizeof(nvs->m_pcConnectIp));
      NvsPublishAddress(nvs);
    }
  }
  if (RtspSendOptions(chan) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "RtspSendOptions error!\n");
    return -1;
  }
  if (RtspSendDescribe(chan) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "RtspSendDescribe error!\n");
    return -1;
  }
  if (RtspSendSetup(chan) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "RtspSendSetup error!\n");
    return -1;
  }
  RtspSendInvalidData(chan);
  if (RtspSendPlay(chan) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "RtspSendPlay error!\n");
    return -1;
  }
  return 0;
}

int inner_ConnectVChannel(TVChan *chan) { return chan ? RtspConnectVideo(chan) : -1; }

int RtspDisConnectVideo(TVChan *chan) {
  if (!chan) return -1;
  if (chan->m_iConnectType == 1 || chan->m_iConnectType == 2) {
    OnvifConnect *udp[] = {&chan->m_tVRtpConnect, &chan->m_tVRtcpConnect, &chan->m_tARtpConnect,
                           &chan->m_tARtcpConnect};
    for (OnvifConnect *c : udp)
      if (c->m_tLock.inited && !c->m_iReleased && c->m_iSocket >= 0 && c->Close) c->Close(c);
  }
  RtspClose(&chan->m_tRtspClient);
  RtspUnInit(chan);
  return 0;
}

int inner_DisConnectVChannel(TVChan *chan) {
  if (!chan) return -1;
  TNvsCtrl *nvs = Dev(chan);
  if (nvs) TalkGuardRelease(&nvs->m_tTalkGuard, chan);
  bool streaming = chan->m_iConnectStat == 2;
  RtspDisConnectVideo(chan);
  if (streaming) SendParamToIpChan(chan, NVS_EVENT_CONNECT, chan->m_iUnBind ? MSG_CONNECT_ERROR : MSG_CONNECT_ING, ONVIF_VAL(0));
  ResetVChannel(chan);
  NoteNetCost(chan);
  return 0;
}

int DisConnectVChannel(TVChan *chan) {
  if (!chan) return -1;
  GuardHold hold(&chan->m_tLock);
  return inner_DisConnectVChannel(chan);
}

int NvsLogoff(TNvsCtrl *nvs) {
  if (!nvs) return -1;
  TNvsItemCtrl *row = GetNvsItemCtrl(nvs->m_iItemIndex);
  if (row) {
    TableLock lock;
    SetRowLogonState(row, ONVIF_LOGON_IDLE);
  }
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (!ch) continue;
      // The state is the state thread's too: read under the object's lock.
      GuardHold hold(&ch->m_tLock);
      if (ch->m_iConnectStat == 2) inner_DisConnectVChannel(ch);
      ResetVChannel(ch);
    }
  return 0;
}

int ChannelStateProcess(TVChan *chan) {
  if (!chan || GuardTryLock(&chan->m_tLock) != 0) return 100;
  TNvsCtrl *nvs = Dev(chan);
  int result = 0;
  do {
    // A channel logged off has nothing to do here. The device's addresses
    // are not read for it either: the last disconnect resets them under
    // the device's lock only, once it has logged off every channel. Only
    // the logon rewrites them (the other streams read them meanwhile under
    // their own locks): each exchange adapts its copy to the link-local
    // interface.
    if (!nvs || (chan->m_iConnectStat == 0 && !chan->m_iParamPending)) {
      result = 100;
      break;
    }
    if (chan->m_iChan >= nvs->m_iChanNum) {
      ONVIF_LOG(ONVIF_LOG_INFO, "warnning iChan[%d] is more than ChannelNum[%d]\n", chan->m_iChan, nvs->m_iChanNum);
      result = 100;
      break;
    }
    if (chan->m_iConnectStat == 1) {
      if (chan->m_lRetryAt > OnvifUptime()) {
        result = 100;  // a refusing source waits for its next try
        break;
      }
      if (StreamClosing(chan) > 0) {
        result = 100;  // the last session's end still waits for the camera
        break;
      }
      if (nvs->m_iNvsType == 0) {
        if (SetVChannelParam(chan) != 0) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "SetVChannelParam error!\n");
          inner_DisConnectVChannel(chan);
          SetConnectState(chan, 1);
          result = -1;
          break;
        }
        chan->m_iParamPending = 1;
      }
      bool refused = false;
      if (chan->m_iIpChanNum > 0) {
        // The answer decides the connect: the stream's lock is let go of
        // while the manager is asked (a reset meanwhile refuses).
        QuestionScope question(chan);
        refused = SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_BITRATE_ADMIT, ONVIF_VAL(chan->m_tVideoParam.m_iBitRate / 8)) != 0;
      }
      if (!refused && chan->m_iConnectStat == 1) {
        int venc = chan->m_tVideoParam.m_iVencType;
        if (nvs->m_iNvsType == 0 && venc != 21 && venc != 23 && venc != 41) {
          result = -1;
          break;
        }
        chan->m_iRefusedStatus = 0;
        int rc = inner_ConnectVChannel(chan);
        if (rc != 0) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "inner_ConnectVChannel error ptVChan->m_iChan %d!\n", chan->m_iChan);
          inner_DisConnectVChannel(chan);
          SetConnectState(chan, 1);
          if (chan->m_iRefusedStatus) RefusedSource(chan, chan->m_iRefusedStatus);
          else if (nvs->m_iNvsType == 1) UnreachableSource(chan);
          result = rc;
          break;
        }
        ONVIF_LOG(ONVIF_LOG_INFO, "channel %d stream %d connected\n", chan->m_iChan, chan->m_iStream);
        SetConnectState(chan, 2);
        NoteNetCost(chan);
        chan->m_iRefusals = 0;
        chan->m_lRetryAt = 0;
        if (nvs->m_iNvsType == 0 && chan->m_iStream == 0) SetClockNow(chan);
        SetLastFrameTime(chan, static_cast<int>(OnvifUptime()));
        OnvifMediaStart(chan);
        OnvifDataWake();
        if (nvs->m_iNvsType == 1) {
          ONVIF_LOG(ONVIF_LOG_INFO, "+++++++++++++++ptVChan->m_iChan = %d\n", chan->m_iChan);
          if (SetVChannelParam(chan) != 0) {
            inner_DisConnectVChannel(chan);
            SetConnectState(chan, 1);
            result = -1;
            break;
          }
          chan->m_iParamPending = 1;
        }
      }
    }
    if (chan->m_iParamPending) {
      if (chan->m_iConnectStat == 2) {
        SendAllParamToIpChan(chan, 0);
        chan->m_iParamPending = 0;
      }
    }
  } while (false);
  NoteNetCost(chan);  // what the pass left, for the bandwidth sum
  GuardUnlock(&chan->m_tLock);
  return result;
}

void *Onvif_ChnState_Thread(void *arg) {
  TNvsItemCtrl *row = static_cast<TNvsItemCtrl *>(arg);
  TNvsCtrl *nvs = row ? row->m_ptNvsItem : nullptr;
  if (!nvs) return nullptr;
  int logon = 0;
  int chanMap, state;
  {
    TableLock lock;
    chanMap = row->m_iChanMap;
    state = row->m_iLogonState;
  }
  if (chanMap < 1) {
    ONVIF_LOG(ONVIF_LOG_INFO, "ptNvs->m_iChanMap = %d\n", chanMap);
  } else {
    if (state == ONVIF_LOGON_WANTED) {
      GuardHold hold(&row->m_tLock);
      logon = NvsLogon(nvs);
      if (logon != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "NVS logon faild!\n");
    }
    {
      TableLock lock;
      state = row->m_iLogonState;
    }
    // A device released meanwhile (its row free for another camera, whose
    // logon fills the same cache) is left at once.
    auto loggedOn = [row] {
      TableLock lock;
      return row->m_iLogonState == ONVIF_LOGON_DONE;
    };
    if (logon == 0 && state != ONVIF_LOGON_REFUSED && state != ONVIF_LOGON_LOCKED && state != ONVIF_LOGON_NO_MEDIA) {
      for (int s = 0; s < 2; ++s)
        for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
          TVChan *ch = ChanSlot(nvs, s, c);
          if (ch && loggedOn()) ChannelStateProcess(ch);
        }
    }
  }
  GuardHold hold(&row->m_tLock);
  nvs->m_lStateJob = 0;
  // A try at a camera that answers junk costs two requests (without, then
  // with credentials): sitting out the next pass keeps such a camera at one
  // request a pass.
  nvs->m_iStateRest = logon == ONVIF_UNREADABLE ? 1 : 0;
  {
    TableLock lock;
    state = row->m_iLogonState;
  }
  if (state == ONVIF_LOGON_REFUSED) ReportDevice(nvs, MSG_LOGON_FAILED, ONVIF_REASON_REFUSED);
  else if (state == ONVIF_LOGON_LOCKED) ReportDevice(nvs, MSG_LOGON_FAILED, ONVIF_REASON_LOCKED);
  else if (state == ONVIF_LOGON_NO_MEDIA) ReportDevice(nvs, MSG_LOGON_FAILED, ONVIF_REASON_NO_MEDIA);
  else if (logon == ONVIF_UNREACHABLE || logon == ONVIF_UNREADABLE)
    ReportDevice(nvs, MSG_LOGON_FAILED, ONVIF_REASON_UNREACHABLE);
  else if (logon == ONVIF_NO_DESCRIPTORS) ReportDevice(nvs, MSG_LOGON_FAILED, ONVIF_REASON_NO_SOCKETS);
  return nullptr;
}

int StartChnStateTask(TNvsItemCtrl *row) {
  if (!row || !row->m_ptNvsItem) return -1;
  TNvsCtrl *nvs = row->m_ptNvsItem;
  {
    TableLock lock;
    if (row->m_iChanMap < 1) return 100;
  }
  if (nvs->m_lStateJob) return 0;
  if (nvs->m_iStateRest > 0) {
    --nvs->m_iStateRest;
    return 0;
  }
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (!ch) continue;
      // Binding sets both under the object's lock alone; an object held
      // meanwhile is left to the job, whose pass tries it again.
      if (GuardTryLock(&ch->m_tLock) == 0) {
        const bool idle = ch->m_iConnectStat != 1 && !ch->m_iParamPending;
        GuardUnlock(&ch->m_tLock);
        if (idle) continue;
      }
      nvs->m_lStateJob = 1;
      if (!OnvifStartPoolJob(Onvif_ChnState_Thread, row)) {
        nvs->m_lStateJob = 0;
        return 100;
      }
      return 0;
    }
  return 0;
}

void *TaskOnvifStateProcess(void *) {
  ThreadBanner("TaskOnvifStateProcess", __LINE__, __FILE__);
  int polls = 0;
  while (g_iOnvifInited) {
    const unsigned seen = g_stateWake.Seen();
    int rows = NvsTableRows();
    for (int i = 0; i < rows; ++i) {
      if (g_iConnecting && g_iConnectWait < 20) {
        ++g_iConnectWait;
        usleep(10000);
        --i;
        continue;
      }
      g_iConnecting = 0;
      g_iConnectWait = 0;
      TNvsItemCtrl *row = nullptr;
      {
        TableLock lock;
        for (int k = 0; k < rows && !row; ++k)
          if (g_tNvsItemCtrl.rows[k].m_iNeedLogon > 0) row = &g_tNvsItemCtrl.rows[k];
        if (!row) row = &g_tNvsItemCtrl.rows[i];
      }
      if (GuardTryLock(&row->m_tLock) != 0) continue;
      if (!row->m_ptNvsItem) {
        GuardUnlock(&row->m_tLock);
        continue;
      }
      int before = g_iConnectSuspend--;
      if (before > 0) {
        ONVIF_LOG(ONVIF_LOG_INFO, "g_iConnectSuspend = %d\n", before - 1);
        GuardUnlock(&row->m_tLock);
        break;
      }
      g_iConnectSuspend = 0;
      if (StartChnStateTask(row) == 0) {
        TableLock lock;
        row->m_iNeedLogon = 0;
      }
      TNvsCtrl *nvs = row->m_ptNvsItem;
      bool bound;
      {
        TableLock lock;
        bound = row->m_iChanMap > 0;
      }
      if (bound && SeeTong_GetConnectEnable() && inner_SeetongShouldTry(nvs) && inner_IsSeetong(nvs)) {
        ONVIF_LOG(ONVIF_LOG_INFO, "try to connect seetong %s \n", nvs->m_tNvsInfo.m_serIP);
        inner_CreateSeetongConn(nvs);
      }
      TNvsItemCtrl *own = &g_tNvsItemCtrl.rows[i];
      bool again = false;
      if (row != own && own->m_ptNvsItem) {
        TableLock lock;
        again = own->m_iLogonState == ONVIF_LOGON_WANTED && own->m_iNeedLogon > 0;
      }
      GuardUnlock(&row->m_tLock);
      if (again) --i;
      usleep(10);
    }
    g_stateWake.Wait(seen, 1950);
    // the debug switches are looked at about every ten seconds
    if (++polls >= 5) {
      polls = 0;
      DebugSwitchPoll();
    }
  }
  return nullptr;
}

// ---- Seetong session glue ----

int inner_IsSeetong(TNvsCtrl *nvs) { return nvs && SeeTong_IsSeeTongDevice(nvs->m_tNvsInfo.m_serIP) ? 1 : 0; }

int inner_SeetongShouldTry(TNvsCtrl *nvs) {
  if (!nvs) return 0;
  long now = OnvifUptime();
  if (now - nvs->m_iLastTryToConnect < 6) return 0;
  nvs->m_iLastTryToConnect = static_cast<int>(now);
  pthread_mutex_lock(&nvs->m_tSeetongLock);
  bool none = nvs->m_pSeetong == nullptr;
  pthread_mutex_unlock(&nvs->m_tSeetongLock);
  return none ? 1 : 0;
}

static int SeetongCallback(int type, void *user, void *data) {
  return SetSeeTongParamCbk(type, static_cast<TNvsCtrl *>(user), data);
}

int inner_CreateSeetongConn(TNvsCtrl *nvs) {
  if (!nvs) return -1;
  pthread_mutex_lock(&nvs->m_tSeetongLock);
  if (!nvs->m_pSeetong) {
    const TNVSITEM &info = nvs->m_tNvsInfo;
    nvs->m_pSeetong = Seetong_Connection(info.m_serIP, info.m_iPort, info.m_strUserName, info.m_strUserPsw,
                                         SeetongCallback, nvs);
    if (!nvs->m_pSeetong)
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in Seetong_Connection %.39s user %.40s failed\n", info.m_serIP,
                info.m_strUserName);
  }
  int rc = nvs->m_pSeetong ? 0 : -1;
  pthread_mutex_unlock(&nvs->m_tSeetongLock);
  return rc;
}

int inner_DestroySeetongConn(TNvsCtrl *nvs) {
  if (!nvs) return -1;
  pthread_mutex_lock(&nvs->m_tSeetongLock);
  auto *session = static_cast<SeetongParam *>(nvs->m_pSeetong);
  nvs->m_pSeetong = nullptr;
  pthread_mutex_unlock(&nvs->m_tSeetongLock);
  return session ? Seetong_DisConnection(session) : 0;
}

}  // namespace onvif
