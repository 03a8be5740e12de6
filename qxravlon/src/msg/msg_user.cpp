// Device messages: user and logon messages.
// Each row binds a keyword path (after "INNER\t") to its handler. No log
// line holds a password or the logon key.

#include <cstring>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "qx_md5.h"
#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Reasons of a refused logon as the device gives them.
enum DeviceRefusal {
  REFUSED_NONE = -1,
  REFUSED_USER = 1,
  REFUSED_PASSWORD = 2,
  REFUSED_KEY_OFFERED = 3,
  REFUSED_LOCKED = 4,
  REFUSED_ADDRESS = 5,
};
constexpr int kPasswdErrSeen = 1, kPasswdErrConfirmed = 2;
constexpr int kKeyDecoded = 16;      // a longer key is cut to this
constexpr int kKeyTextMax = 24;      // base64 characters read: 16 bytes and padding
constexpr int kPasswdText = 32;
constexpr int kPasswdCipherMax = 128;  // base64 characters of one password text

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// The key the device offers, decoded from its first 24 base64 characters
// into 16 bytes (the rest zero); the first 8 are the key.
void TakeKey(NvsItem *nvs, const char *text) {
  unsigned char decoded[kKeyDecoded + 4] = {};
  char bounded[kKeyTextMax + 1] = {};
  std::memcpy(bounded, text, strnlen(text, kKeyTextMax));
  int got = 0;
  if (base64_decode_s(decoded, sizeof decoded, &got, bounded, -1) < 0) std::memset(decoded, 0, sizeof decoded);
  std::memcpy(nvs->m_NVSInfo.m_cLogonKey, decoded, 8);
  std::memset(decoded, 0, sizeof decoded);
}

}  // namespace

int _user_LogonFailed_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  int &useKey = nvs->m_NVSInfo.m_iUseKey;
  if (useKey == NVS_KEY_REFUSED) nvs->m_iPasswdErrTimseStat = kPasswdErrConfirmed;
  const int reason = Arg(argv, argc, 0) ? ArgInt(argv, argc, 0) : REFUSED_NONE;
  switch (reason) {
    case REFUSED_NONE:
      if (useKey == NVS_KEY_NONE) useKey = NVS_KEY_REFUSED;
      break;
    case REFUSED_USER:
    case REFUSED_PASSWORD:
      if (useKey == NVS_KEY_NONE) {
        useKey = NVS_KEY_REFUSED;
        nvs_SetUrgent(nvs, 1);
        if (nvs->m_iPasswdErrTimseStat == 0) nvs->m_iPasswdErrTimseStat = kPasswdErrSeen;
      } else if (useKey == NVS_KEY_USE) {
        useKey = NVS_KEY_REFUSED;
        if (reason == REFUSED_PASSWORD && nvs->m_iPasswdErrTimseStat == kPasswdErrSeen)
          nvs->m_iPasswdErrTimseStat = kPasswdErrConfirmed;
      }
      nvs->m_iLogonFailReason = CONNECTFAIL_ERRUSERPW;
      if (nvs->m_iFailReported == 0) {
        nvs->m_iFailReported = 1;
        _inner_SendCmdToNvs(nvs, MSG_LOGON_FAILED, CONNECTFAIL_ERRUSERPW);
      }
      break;
    case REFUSED_KEY_OFFERED:
      if (useKey == NVS_KEY_NONE && Arg(argv, argc, 3)) {
        nvs_SetUrgent(nvs, 1);
        TakeKey(nvs, Arg(argv, argc, 3));
        useKey = NVS_KEY_USE;
        if (nvs->m_iPasswdErrTimseStat == 0) nvs->m_iPasswdErrTimseStat = kPasswdErrSeen;
      } else if (useKey == NVS_KEY_USE) {
        // The keyed logon itself was refused: its credentials are wrong, and
        // the device waits out the back-off of a wrong password rather than
        // being asked again every few seconds.
        if (Arg(argv, argc, 3)) TakeKey(nvs, Arg(argv, argc, 3));
        nvs->m_iPasswdErrTimseStat = kPasswdErrConfirmed;
        nvs->m_iLogonFailReason = CONNECTFAIL_ERRUSERPW;
        _inner_SendCmdToNvs(nvs, MSG_LOGON_FAILED, CONNECTFAIL_ERRUSERPW);
      }
      break;
    case REFUSED_LOCKED:
      nvs->m_iLogonFailReason = CONNECTFAIL_LOCKED;
      _inner_SendCmdToNvs(nvs, MSG_LOGON_FAILED, CONNECTFAIL_LOCKED);
      nvs->m_iPasswdErrTimseStat = kPasswdErrConfirmed;
      break;
    case REFUSED_ADDRESS:
      // The device will not take this address soon: back off as after a
      // wrong password.
      nvs->m_iLogonFailReason = CONNECTFAIL_IPSHIELD;
      _inner_SendCmdToNvs(nvs, MSG_LOGON_FAILED, CONNECTFAIL_IPSHIELD);
      nvs->m_iPasswdErrTimseStat = kPasswdErrConfirmed;
      break;
    default:
      break;
  }
  if (nvs->m_iPasswdErrTimseStat == kPasswdErrConfirmed) {
    // Each stream's own channels learn that they are not to be watched for
    // data while the device waits out its back-off.
    for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext)
      if (vc->m_iIpChanNum > 0)
        nvs_ReportChan(vc, nullptr, NVS_EVENT_CONNECT, MSG_HEART_EXEMPT, 0);
  }
  QXR_LOGI("%s %d %s user=%s reason=%d key mode=%d passwd state=%d fail=%d", __func__, __LINE__, nvs->m_cConnectIp,
           nvs->m_NVSInfo.m_strUserName, reason, useKey, nvs->m_iPasswdErrTimseStat, nvs->m_iLogonFailReason);
  return QXR_CONNECTION_LOST;
}

int _user_LogonFinished_Handle(ppf_frame *frame, const char *text, char **, int, void *item) {
  if (!frame || !text || !item) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  QXR_LOGI("%s %d logon finished", __func__, __LINE__);
  if (NvsLogonHook hook = nvs_LogonHook()) hook(Item(item), 0, 0);
  return QXR_OK;
}

int _user_Activation_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  const int value = ArgInt(argv, argc, 0);
  const int state = value == 1 ? 1 : (value == 0 || value == 3) ? 0 : 2;
  int ret = _inner_SendCmdToNvs(Item(item), 0x30d, state);
  QXR_LOGI("%s %d iActivation:%d", __func__, __LINE__, state);
  return ret;
}

int _user_PassWd_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  struct {
    char m_cText1[kPasswdText];
    char m_cText2[kPasswdText];
    char m_cNewPassWd[kPasswdText];
  } rec;
  static_assert(sizeof rec == 96, "the password-change record is 96 bytes");
  std::memset(&rec, 0, sizeof rec);
  char *fields[3] = {rec.m_cText1, rec.m_cText2, rec.m_cNewPassWd};
  if (argc >= 3) {
    for (int i = 0; i < 3; ++i) {
      const char *a = Arg(argv, argc, i);
      if (!a) continue;
      if (nvs->m_NVSInfo.m_iUseKey == NVS_KEY_USE) {
        unsigned char key[8];
        std::memcpy(key, nvs->m_NVSInfo.m_cLogonKey, sizeof key);
        // Bounded before decoding: a longer word cannot hold a 32-byte text.
        const int len = static_cast<int>(strnlen(a, kPasswdCipherMax));
        DecodeBase64toDesToSrc(fields[i], kPasswdText, key, a, len);
      } else {
        qx_strncpy(fields[i], kPasswdText, a, static_cast<unsigned>(strnlen(a, kPasswdText)));
      }
    }
  }
  int ret = _inner_SendCmdToNvs(nvs, 0x9010, RecordOf(rec));
  if (ret != 0) QXR_LOGI("%s %d ", __func__, __LINE__);
  std::memset(&rec, 0, sizeof rec);
  return ret;
}

namespace {

const NvsMsgEntry kEntries[] = {
    {"USER\tLOGONFAILED", 4, _user_LogonFailed_Handle},
    {"LOGON\tFINISHED", 0, _user_LogonFinished_Handle},
    {"USER\tACTIVATION", 1, _user_Activation_Handle},
    {"USER\tMODIFYPWD", 3, _user_PassWd_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgUser = {"user", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
