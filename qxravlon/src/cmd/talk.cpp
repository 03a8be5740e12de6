// Talk: one manager channel owns a device's talk session at a time; the
// start and stop are texts on the command connection, the audio goes as
// "NVS"-prefixed data frames on the same connection.
#include <arpa/inet.h>

#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

constexpr int kTalkPrefix = 8;  // "NVS", 0, the device address
constexpr int kMaxTalkEnc = 51;
constexpr int kTalkRateUnit = 8000;

NvsItem *DeviceOf(VideoChannel *vc) { return vc ? vc->m_pNvs : nullptr; }

int SendTalkText(NvsItem *nvs, bool start) {
  if (!nvs || nvs->m_iLogonState != LOGON_SUCCESS || !nvs->m_CmdConnect) {
    QXR_LOGE("ptNvs=%p", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  qxrcmd::CmdText t(nvs, start ? "PROXY\tCMD\tTALK\tBEGIN" : "PROXY\tCMD\tTALK\tEND");
  if (start && nvs->m_iTalkEnc >= 1 && nvs->m_iTalkSample >= 1) t.Int(nvs->m_iTalkEnc).Int(nvs->m_iTalkSample);
  return t.Send(nvs);
}

// The checks of the two talk setters: 0 when the value may be stored.
int TalkSetterCheck(VideoChannel *vc, bool valueOk) {
  NvsItem *nvs = DeviceOf(vc);
  if (!valueOk || (nvs && nvs->m_iTalkPending)) return QXR_ERR;
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  return QXR_OK;
}

}  // namespace

int nvs_StartTalk(NvsItem *nvs) {
  if (nvs) QXR_LOGI("%s(%d):m_iTalkEnc=%d, m_iTalkSample=%d", __func__, __LINE__, nvs->m_iTalkEnc, nvs->m_iTalkSample);
  // Asked for before the text goes out: the answer may be handled at once.
  const int before = nvs ? nvs->m_iTalkState : 0;
  if (nvs) nvs->m_iTalkState = 1;
  int ret = SendTalkText(nvs, true);
  if (ret != QXR_OK && nvs) nvs->m_iTalkState = before;
  return ret;
}

int nvs_StopTalk(NvsItem *nvs) { return SendTalkText(nvs, false); }

int nvs_Talk(VideoChannel *vc, TIpChan *owner, int start) {
  NvsItem *nvs = DeviceOf(vc);
  if (!nvs) {
    QXR_LOGE("pChan = %p", static_cast<void *>(vc));
    return QXR_ERR;
  }
  if (start == 1) {
    if (nvs->m_iTalkPending) return nvs->m_pCmdChan == owner ? QXR_OK : QXR_ERR;
    nvs->m_pCmdChan = owner;
    nvs->m_iTalkPending = 1;
    return nvs_StartTalk(nvs);
  }
  if (!nvs->m_iTalkPending) return QXR_OK;
  if (nvs->m_pCmdChan != owner) return QXR_ERR;
  nvs->m_pCmdChan = nullptr;
  nvs->m_iTalkPending = 0;
  nvs->m_iTalkState = 0;
  nvs->m_iTalkEnc = -1;
  nvs->m_iTalkSample = -1;
  return nvs_StopTalk(nvs);
}

int nvs_TalkingSend(VideoChannel *vc, const void *data, int len) {
  NvsItem *nvs = DeviceOf(vc);
  if (!nvs || !data || len < 0) {
    QXR_LOGE("pChan = %p", static_cast<void *>(vc));
    return QXR_ERR;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("pNvs->m_iLogonState = %d", nvs->m_iLogonState);
    return QXR_ERR;
  }
  if (!nvs->m_CmdConnect) {
    QXR_LOGE("senderr\n");
    return QXR_ERR;
  }
  if (QXR_HEAD_LEN + kTalkPrefix + len > NVS_TALK_MAX_FRAME) {
    QXR_LOGE("_u32SendLength = %d", len + kTalkPrefix);
    return QXR_ERR_ARG;
  }
  unsigned char payload[NVS_TALK_MAX_FRAME];
  std::memcpy(payload, "NVS", 4);
  in_addr a{};
  // The address as an integer whose most significant byte is the first
  // octet, stored little-endian like every field of the frame.
  uint32_t ip = inet_pton(AF_INET, nvs->m_NVSInfo.m_serIP, &a) == 1 ? ntohl(a.s_addr) : 0;
  for (int i = 0; i < 4; ++i) payload[4 + i] = static_cast<unsigned char>(ip >> (8 * i));
  std::memcpy(payload + kTalkPrefix, data, static_cast<size_t>(len));
  if (!nvs->m_CmdConnect->connection_send) {
    QXR_LOGE("senderr\n");
    return QXR_ERR_OBJECT;
  }
  return _inner_SendData(nvs->m_CmdConnect, payload, kTalkPrefix + len) == QXR_OK ? QXR_OK : QXR_ERR_STATE;
}

int nvs_SetTalkEnctype(VideoChannel *vc, int enc) {
  int r = TalkSetterCheck(vc, enc >= 1 && enc <= kMaxTalkEnc);
  if (r == QXR_OK) vc->m_pNvs->m_iTalkEnc = enc;
  return r;
}

int nvs_SetTalkSample(VideoChannel *vc, int rate) {
  int r = TalkSetterCheck(vc, rate > 0 && rate % kTalkRateUnit == 0);
  if (r == QXR_OK) vc->m_pNvs->m_iTalkSample = rate;
  return r;
}

// ------------------------------------------------------------ module slots
namespace {

// The PTZ slot: the manager's value word is the byte count, its serial port
// number the port; the protocol format is not used by this protocol.
int SlotPtz(void *h, int /*format*/, int value, int comNum, void *data) {
  return qxrcmd::Locked(h, [&](VideoChannel *vc) {
    return nvs_PtzContorl(vc, static_cast<const unsigned char *>(data), value, comNum);
  });
}

// Talk and its audio run under the device's work lock, so neither reaches a
// connection the device gave back at a logoff.
int SlotTalk(void *h, TIpChan *chan, int start) {
  return qxrcmd::Locked(h, [&](VideoChannel *vc) { return nvs_Talk(vc, chan, start); });
}

int SlotTalkData(void *h, void *data, int len) {
  return qxrcmd::Locked(h, [&](VideoChannel *vc) { return nvs_TalkingSend(vc, data, len); });
}

int SlotEncrypt(void *h, void *rec) {
  return qxrcmd::Locked(h, [&](VideoChannel *vc) { return Nvs_SetEncrypt(vc, static_cast<const char *>(rec)); });
}

}  // namespace

void nvs_FillDeviceSlots(NvsModule *t) {
  t->module_PtzContorl = SlotPtz;
  t->module_Talk = SlotTalk;
  t->module_SendTalkData = SlotTalkData;
  t->module_SetEncrypt = SlotEncrypt;
}

}  // namespace qxravlon
