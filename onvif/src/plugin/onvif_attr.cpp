// Attribute and command slots of the module table.
#define ONVIF_SRC "onvif_attr"
#include "plugin/onvif_attr.h"

#include <stdint.h>
#include <string.h>

#include "feedbay_module.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_ipchange.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_settings.h"
#include "plugin/onvif_talk.h"
#include "util/onvif_helpers.h"
#include "vendor/dahua.h"
#include "vendor/hikvision.h"
#include "vendor/seetong.h"

namespace onvif {

static_assert(sizeof(TIpChangeV4) == sizeof(VendorIpChangeRecord), "one IPv4 change record for every path");

namespace {

constexpr int kTimeZoneWord = 4;  // the zone is the fifth int of the manager's record

TNvsCtrl *Device(TVChan *c) { return c && c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr; }
bool UrlSource(TVChan *c) { return Device(c) && Device(c)->m_iNvsType == 1; }
// The slots run on the manager's threads; the stream's state is written
// under the object's lock and read atomically.
int State(TVChan *c) { return ConnectState(c); }
bool Streaming(TVChan *c) { return c && State(c) == 2; }
int AsInt(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }

int NotSupported(int id) {
  ONVIF_LOG(ONVIF_LOG_INFO, "iMsgID = %d  ,now it`s not support !!\n", id);
  ONVIF_LOG(ONVIF_LOG_INFO, "Add interface to add here  !!\n");
  return -1;
}

// The manager's answer buffers: the model text and the MAC text fields.
constexpr size_t kModelAnswer = 64;
constexpr size_t kMacAnswer = 40;

// A text of the ONVIF cache, cut to the answer's size and terminated: the
// cache field may be full, and the answer is smaller than some texts. The
// logon writes the cache under the device's row lock, which it holds across
// its exchanges: the copy waits for it.
template <size_t N>
int CopyText(TVChan *chan, const char (&text)[N], void *answer, size_t answerSize) {
  GuardHold row(&chan->m_ptItem->m_tLock);
  size_t n = strnlen(text, N);
  if (n >= answerSize) n = answerSize - 1;
  memcpy(answer, text, n);
  static_cast<char *>(answer)[n] = 0;
  return -1;  // what the manager has always been answered for these ids
}

int Activate(void *chan, const VendorActivateRecord *rec) {
  if (!rec) return -1;
  if (hk_assert_bylock(rec->m_strMac) == 0) return hk_activate(chan, rec);
  if (dh_assert_bylock(rec->m_strMac) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in IPC is not support to active!\n");
    return -1;
  }
  return dh_activate(chan, rec);
}

// Neither vendor protocol carries a DNS server: an address change that
// asked for one says it was not set.
int VendorChangeIp(const VendorIpChangeRecord *rec, int (*change)(const VendorIpChangeRecord *)) {
  int rc = change(rec);
  if (rc == VENDOR_DONE && rec->m_strDNS[0]) {
    ONVIF_LOG(ONVIF_LOG_INFO, "address changed; the DNS server %.39s was not set\n", rec->m_strDNS);
    return VENDOR_DONE_NO_DNS;
  }
  return rc;
}

int ChangeIp(void *arg) {
  auto *rec = static_cast<const VendorIpChangeRecord *>(arg);
  if (!rec) return -1;
  if (!VendorTextFits(rec->m_strMac, sizeof(rec->m_strMac)) || !VendorTextFits(rec->m_strDNS, sizeof(rec->m_strDNS))) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in address change record: a text does not end inside its field\n");
    return -1;
  }
  if (hk_assert_bylock(rec->m_strMac) == 0) return VendorChangeIp(rec, hk_ChangeIp);
  if (dh_assert_bylock(rec->m_strMac) != 0) return onvif_ChangeIp(static_cast<const TIpChangeV4 *>(arg));
  return VendorChangeIp(rec, dh_ChangeIp);
}

int Reboot(TVChan *chan) {
  if (!Device(chan) || UrlSource(chan)) return -1;
  GuardHold hold(&chan->m_tLock);  // the reboot asks for a streaming object
  return onvif_SystemReboot(chan);
}

// The encoder parameters of the channel and its sub stream, read again in
// a pooled job; one job per channel at a time.
int Refresh(TVChan *chan, int cmd) {
  if (!Device(chan) || UrlSource(chan)) return -1;
  const int state = State(chan);
  ONVIF_LOG(ONVIF_LOG_INFO, "ptVChan=%p _iCid=%d ptVChan->m_iConnectStat=%d\n", static_cast<void *>(chan), cmd, state);
  if (state != 2) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in error\n");
    return -1;
  }
  int idle = 0;
  if (!__atomic_compare_exchange_n(&chan->m_iRefreshPid, &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in error ptVChan->m_iRefreshPid!=0\n");
    return -1;
  }
  int rc = OnvifStartPoolJob(onvif_chn_refresh_thread, chan) ? 0 : -1;
  if (rc != 0) {
    __atomic_store_n(&chan->m_iRefreshPid, 0, __ATOMIC_RELEASE);
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in error ptVChan->m_iRefreshPid!=0\n");
  }
  return rc;
}

int TimeZone(TVChan *chan, void *arg) {
  if (!Device(chan) || UrlSource(chan) || !arg || !Streaming(chan)) return -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "start!\n");
  int zone = 0;
  memcpy(&zone, static_cast<const char *>(arg) + kTimeZoneWord * sizeof(int), sizeof(zone));
  nvs_SetTimeZone(chan, zone);
  return 0;
}

// Runs one call of the device's Seetong session under its lock; -1 when
// the device has no session.
template <typename Call>
int WithSeetong(TNvsCtrl *nvs, Call call) {
  if (!nvs) return -1;
  pthread_mutex_lock(&nvs->m_tSeetongLock);
  auto *session = static_cast<SeetongParam *>(nvs->m_pSeetong);
  int rc = session ? call(session) : -1;
  pthread_mutex_unlock(&nvs->m_tSeetongLock);
  return rc;
}

// The session turns the record into wire values in place: it gets a copy,
// so the host's record stays as the host wrote it.
template <typename Cfg>
int SetSeetongConfig(TVChan *chan, const void *value, int (*set)(SeetongParam *, Cfg *)) {
  if (!chan || !value) return -1;
  return WithSeetong(Device(chan), [&](SeetongParam *s) {
    Cfg cfg;
    memcpy(&cfg, value, sizeof(cfg));
    return set(s, &cfg);
  });
}

}  // namespace

int nvs_SetAttribute(void *h, int id, void *value) {
  ONVIF_LOG(ONVIF_LOG_INFO, "_iAid = %x start!\n", static_cast<unsigned>(id));
  TVChan *chan = static_cast<TVChan *>(h);
  switch (id) {
    case CHN_ATTR_PARAM_230:
      if (!chan) return -1;
      if (Device(chan) && !UrlSource(chan)) {
        // The heartbeat starts or stops the event thread from it; both read
        // it under the channel's lock, as the other alarm switches.
        GuardHold hold(&chan->m_tLock);
        chan->m_tVideoParam.m_iAlarmVideoCoverEnable = AsInt(value);
        ONVIF_LOG(ONVIF_LOG_INFO, " ptVChan = %p m_iAlarmVideoCoverEnable = %d!\n", h, AsInt(value));
      }
      return 0;
    case NVS_ATTR_TALK_ENCODER:
    case NVS_ATTR_TALK_SAMPLE:
      if (!chan) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "nvs_SetTalkPara ERROR !!\n");
        return -1;
      }
      {
        const int v = AsInt(value);
        bool enc = id == NVS_ATTR_TALK_ENCODER;
        TalkFormatSet(chan, enc ? &v : nullptr, enc ? nullptr : &v);
        ONVIF_LOG(ONVIF_LOG_INFO, "%s %d!\n", enc ? "Encode" : "SampleRate", v);
      }
      return 0;
    case CHN_ATTR_VENDOR_LIGHT: return SetSeetongConfig<SeetongLightCfg>(chan, value, Seetong_SetLightConfig);
    case CHN_ATTR_VENDOR_HUMAN:
      return SetSeetongConfig<SeetongHumanCfg>(chan, value, Seetong_SetHumanDetectionConfig);
    case NVS_ATTR_VENDOR_DEFAULTS:
      return chan ? WithSeetong(Device(chan), [](SeetongParam *s) { return Seetong_SetDefParam(s); }) : -1;
    default:
      return NotSupported(id);
  }
}

int nvs_GetAttribute(void *h, int id, void *answer) {
  ONVIF_LOG(ONVIF_LOG_INFO, "_pMChan = %p _iCid = 0x%x!\n", h, static_cast<unsigned>(id));
  TVChan *chan = static_cast<TVChan *>(h);
  TNvsCtrl *nvs = Device(chan);
  if (!nvs) return -1;
  if (id > MSG_STREAM2_OFFSET) {
    id -= MSG_STREAM2_OFFSET;
    if (nvs->m_iNvsType != 1) {
      chan = GetSubVChannel(chan);
      if (!chan) return -1;
    }
  }
  // The session reports what it reads as messages 0x9030 and 0x9031; the
  // manager asks with no answer buffer.
  if (id == CHN_ATTR_VENDOR_LIGHT) return WithSeetong(nvs, [](SeetongParam *s) { return Seetong_GetLightConfig(s); });
  if (id == CHN_ATTR_VENDOR_HUMAN)
    return WithSeetong(nvs, [](SeetongParam *s) { return Seetong_GetHumanDetectionConfig(s); });
  if (!answer) return -1;
  switch (id) {
    case CHN_ATTR_IPC_DEVMOEL: {
      const int rc = CopyText(chan, nvs->m_tOnvifCfg.cHardware, answer, kModelAnswer);
      ONVIF_LOG(ONVIF_LOG_INFO, ": MSG_IPC_DEVMOEL.hardware=%s\n", static_cast<const char *>(answer));
      return rc;
    }
    case MSG_IPC_DEVMAC: {
      const int rc = CopyText(chan, nvs->m_tOnvifCfg.cMac, answer, kMacAnswer);
      ONVIF_LOG(ONVIF_LOG_INFO, ": MSG_IPC_DEVMAC.mac=%s\n", static_cast<const char *>(answer));
      return rc;
    }
    case CHN_ATTR_VENC_TYPE: {
      if (nvs->m_iNvsType == 1) return -1;
      int v;
      {
        GuardHold hold(&chan->m_tLock);  // the state thread writes it
        v = chan->m_tVideoParam.m_iVencType;
      }
      memcpy(answer, &v, sizeof(v));
      return 0;
    }
    case CHN_ATTR_VIDEO_DIM: {
      if (nvs->m_iNvsType == 1) return -1;
      int v[2];
      {
        GuardHold hold(&chan->m_tLock);
        v[0] = chan->m_tVideoParam.m_VideoDim.m_iWidth;
        v[1] = chan->m_tVideoParam.m_VideoDim.m_iHeight;
      }
      memcpy(answer, v, sizeof(v));
      return 0;
    }
    default:
      return NotSupported(id);
  }
}

int nvs_DoCmd(void *h, int cmd, void *arg) {
  ONVIF_LOG(ONVIF_LOG_INFO, "start! _iCid = %X\n", static_cast<unsigned>(cmd));
  TVChan *chan = static_cast<TVChan *>(h);
  int rc = -1;
  switch (cmd) {
    case NVS_CMD_BATCH_START:
    case NVS_CMD_BATCH_STOP: rc = 0; break;
    case NVS_CMD_ACTIVATE: rc = Activate(h, static_cast<const VendorActivateRecord *>(arg)); break;
    case CHN_ATTR_ONVIF_PARAM: {
      if (!arg) break;
      int mask = *static_cast<const int *>(arg);
      onvif_SetH265Enable(mask);
      hk_SetConnectEnable(mask);
      const int dh = dh_SetConnectEnable(mask);
      const int seetong = SeeTong_SetConnectEnable(mask);
      OnvifSearchKick();  // the vendor searches start or stop at once
      rc = dh != 0 ? dh : seetong;
      break;
    }
    case NVS_CMD_REBOOT:
    case NVS_CMD_REBOOT2: rc = Reboot(chan); break;
    case NVS_CMD_CHANGE_IP: rc = ChangeIp(arg); break;
    case NVS_CMD_DEFAULTS:
      nvs_CameraParaToDefault(h);
      rc = 0;
      break;
    case NVS_CMD_REFRESH: rc = Refresh(chan, cmd); break;
    case NVS_CMD_CHANGE_IPV6: rc = arg ? onvif_ChangeIpV6(static_cast<const TIpChangeV6 *>(arg)) : -1; break;
    case NVS_CMD_LINK_LOCAL_NAME: rc = SetLinkLocalNetCardName(static_cast<const char *>(arg)); break;
    case NVS_CMD_TIME_ZONE: rc = TimeZone(chan, arg); break;
    case NVS_CMD_VERSION: rc = onvif_GetVersion(static_cast<char *>(arg)); break;
    default: break;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "end! iRet = %d\n", rc);
  return rc;
}

}  // namespace onvif
