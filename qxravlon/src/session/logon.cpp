// Logon and logoff texts, the session reset and the logon completion.
//
// Credentials leave the recorder as digests: base64 of MD5 of the user name
// and of the password, or, once the device handed out a key, of the
// lower-case user name and of the password each followed by the key. Plain
// credentials (connect mode 2, or a key mode the device left unknown) go out
// only when the installer allows them; otherwise the digest form is sent.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "net/qx_connection.h"
#include "net/rngbuf.h"
#include "qx_daylight.h"
#include "qx_md5.h"
#include "qx_path.h"
#include "session/session.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

constexpr int kDigestSize = 128;
constexpr int kConnectModeDirectoryText = 2;
constexpr int kProductSubStream = 0x80000;
constexpr int kFamilyFirst = 0x2000, kFamilyLast = 0x20FF;
// The three parameter groups asked at logon, with their session id.
constexpr int kLogonParams[] = {0x49f, 0x492, 0x46f};
constexpr int kLogonParamSession = 0x3e9;

// base64(MD5(a followed by b)), or "" when it cannot be made.
std::string DigestOf(const char *a, int aLen, const unsigned char *b, int bLen) {
  char out[kDigestSize] = "";
  if (EncryptStrToMd5ToBase64(a, aLen, reinterpret_cast<const char *>(b), bLen, out, sizeof out) < 0) out[0] = '\0';
  return out;
}

int FieldLen(const char *text, size_t width) { return static_cast<int>(strnlen(text, width)); }

}  // namespace

int nvs_PlainLogonAllowed(void) {
  struct stat st {};
  return stat(qx::RootPath("/dvrfile/qxravlon_plain_logon").c_str(), &st) == 0 ? 1 : 0;
}

int inner_SendLogon(NvsItem *nvs) {
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pNvs=%p", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  const TNVSITEM &rec = nvs->m_NVSInfo;
  const char *user = rec.m_strUserName;
  const char *pw = rec.m_strUserPsw;
  const int userLen = FieldLen(user, sizeof rec.m_strUserName);
  const int pwLen = FieldLen(pw, sizeof rec.m_strUserPsw);
  int mode = rec.m_iUseKey;
  const bool plainAsked = rec.m_iCoonectMod == kConnectModeDirectoryText || (mode != NVS_KEY_NONE && mode != NVS_KEY_USE);
  std::string userField, pwField, mark = "1";
  // An address a directory named is not trusted with the password in clear.
  const int connectMode = rec.m_iCoonectMod;
  const bool directoryNamed = connectMode == 1 || connectMode == kConnectModeDirectoryText || connectMode == 4;
  if (plainAsked && !directoryNamed && nvs_PlainLogonAllowed()) {
    userField.assign(user, static_cast<size_t>(userLen));
    pwField.assign(pw, static_cast<size_t>(pwLen));
    mark.clear();
  } else if (mode == NVS_KEY_USE) {
    unsigned char key[8];
    std::memcpy(key, rec.m_cLogonKey, sizeof key);
    char lower[sizeof rec.m_strUserName] = "";
    for (int i = 0; i < userLen; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(user[i])));
    userField = DigestOf(lower, userLen, key, sizeof key);
    pwField = DigestOf(pw, pwLen, key, sizeof key);
  } else {
    userField = DigestOf(user, userLen, nullptr, 0);
    pwField = DigestOf(pw, pwLen, nullptr, 0);
  }
  char name[sizeof rec.m_serName + 1] = "";
  std::memcpy(name, rec.m_serName, sizeof rec.m_serName);
  std::string text = std::string(nvs->m_cCmdPrefix) + "\tIP\tUSER\tLOGON\t" + userField + "\t" + pwField + "\t" +
                     name + "\t0\tUTF-8\t" + mark + "\n\n\n";
  QXR_LOGI("%s %d logon %s, key mode %d", __func__, __LINE__, nvs->m_cConnectIp, mode);
  int ret = _inner_SendCmd(nvs->m_CmdConnect, text.c_str(), static_cast<int>(text.size()));
  std::memset(&text[0], 0, text.size());
  QXR_LOGI("%s %d iRet = %d", __func__, __LINE__, ret);
  return ret;
}

int inner_NvsLogOff(NvsItem *nvs) {
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pNvs:%p m_CmdConnect maybe NULL", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  TNVSITEM &rec = nvs->m_NVSInfo;
  const char *user = rec.m_strUserName;
  const int userLen = FieldLen(user, sizeof rec.m_strUserName);
  char field[256] = "";
  if (rec.m_iUseKey == NVS_KEY_NONE) {
    int outLen = 0;
    base64_encode(field, &outLen, user, userLen);
  } else if (rec.m_iUseKey == NVS_KEY_USE) {
    unsigned char key[8];
    std::memcpy(key, rec.m_cLogonKey, sizeof key);
    if (EncryptSrcToDesToBase64(field, sizeof field, key, reinterpret_cast<const unsigned char *>(user), userLen) < 0)
      field[0] = '\0';
  }
  // The next logon after a session that was logged on starts without key.
  if (nvs->m_iLogonState == LOGON_SUCCESS) rec.m_iUseKey = NVS_KEY_NONE;
  std::string text = std::string(nvs->m_cCmdPrefix) + "\tIP\tUSER\tLOGOFF\t" + field + "\n\n\n";
  return _inner_SendCmd(nvs->m_CmdConnect, text.c_str(), static_cast<int>(text.size()));
}

int nvs_ResetSession(NvsItem *nvs) {
  if (!nvs) return QXR_ERR_ARG;
  QXR_LOGI("%s %d %s", __func__, __LINE__, nvs->m_cConnectIp);
  inner_NvsLogOff(nvs);
  if (qx_connection *cmd = nvs->m_CmdConnect) {
    if (cmd->connection_close) cmd->connection_close(cmd);
    // Nothing the closed session still holds is dispatched: the rest of an
    // answer would log on a device over a connection that is gone. The
    // close it may have seen is dealt with by this reset.
    if (cmd->m_RcvRngBuf) rngbuf_Skip(cmd->m_RcvRngBuf, rngbuf_DataLen(cmd->m_RcvRngBuf));
    cmd->closeReason.store(QXCONN_OPEN);
  }
  ITSCamParam_Init(nvs->m_ptITSCamParam);
  nvs->m_iLogonState = LOGON_RETRY;
  nvs->m_iCharset = NVS_CHARSET_GB2312;
  for (VideoChannel *vc = nvs->m_ptVideoChan, *next = nullptr; vc; vc = next) {
    next = vc->m_ptNext;
    if (vc->m_iStreamType == NVS_STREAM_PLAYBACK) {
      VideoChannel_DisConnect(vc);
      continue;
    }
    if (vc->m_Connect && vc->m_Connect->connection_close) vc->m_Connect->connection_close(vc->m_Connect);
    ReportChanMsg(nullptr, vc, MSG_CONNECT_ING);
    inner_ResetFrameAssembly(vc);
    if (vc->m_iIpChanNum > 0) {
      nvs_ReportChan(vc, nullptr, NVS_EVENT_PARAM, QXR_MSG_SESSION_RESET, 0);
      vc->m_iDataState = NVS_DATA_CLOSED;
      vc->m_iReportStage = 0;
      vc->m_iNoReport = 0;
    }
  }
  videoparam_free(nvs->m_pstVidParam, nvs->m_iRealVidChnNum);
  nvs->m_pstVidParam = nullptr;
  std::memset(&nvs->m_stDevInfo, 0, sizeof nvs->m_stDevInfo);
  nvs->m_stDevInfo.m_stAutoReboot.m_iWeekday = -1;
  nvs->m_iRealVidChnNum = NVS_DEFAULT_CHANNELS;
  return QXR_OK;
}

int nvs_PPF_Process(NvsItem *nvs, int event, int) {
  if (!nvs || event != 0) return 0;
  if (nvs->m_pstVidParam && nvs->m_ptVideoChan) {
    QXR_LOGI("%s  \n", "NvsLogOnFinished");
    for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) nvs_SetChnNo(vc, vc->m_iStreamType, vc->m_iConnectChn);
    QXR_LOGI("%s, %d, m_iChannelNum = %d, m_ChanMap = %lu", __func__, __LINE__, nvs->m_iChannelNum,
             static_cast<unsigned long>(nvs->m_ChanMap));
    if (!(nvs->m_iProductModle & kProductSubStream)) {
      // No second stream on this device: its sub-stream channels fail.
      for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) {
        if (vc->m_iStreamType != NVS_STREAM_SUB) continue;
        vc->m_iDataState = 0;
        vc->m_iReportStage = 0;
        ReportChanMsg(nullptr, vc, MSG_CONNECT_ERROR);
        for (TIpChan *&link : vc->m_IpChan) link = nullptr;
        const uint32_t links = static_cast<uint32_t>(vc->m_iIpChanNum > 0 ? vc->m_iIpChanNum : 0);
        if (nvs->m_ChanMap < links) QXR_LOGE("222m_iIpChanNum== %d", vc->m_iIpChanNum);
        nvs->m_ChanMap = nvs->m_ChanMap >= links ? nvs->m_ChanMap - links : 0;
        vc->m_iIpChanNum = 0;
      }
    }
  }
  bool logoff = false;
  if (nvs->m_ChanMap == 0) {
    if (nvs->m_iTalkPending == 0 && nvs->m_iNoChannel == 0) {
      // Nothing left to serve. The logoff gives the command connection back,
      // and this runs inside its extraction: the state thread does it.
      logoff = true;
      nvs->m_iLogoffFlag = 1;
    } else if (nvs->m_iTalkPending == 1) {
      QXR_LOGI("%s %d talk wanted: starts with talk", __func__, __LINE__);
    }
  }
  if ((nvs->m_iProductModle & 0xffff) >= kFamilyFirst && (nvs->m_iProductModle & 0xffff) <= kFamilyLast &&
      nvs->m_pstVidParam && nvs->m_iRealVidChnNum > 0)
    nvs->m_pstVidParam[0].m_iFamilyMarker = 1;
  nvs->m_iLogonState = LOGON_SUCCESS;
  nvs->m_iLogonFailReason = 0;
  nvs->m_iDisReason = 0;
  nvs_SetUrgent(nvs, 1);
  if (logoff) return 0;

  const int zone = qx_getCurTimeZone(0);
  const int calendar = GetNvrSalorCalenderEnable();
  QXR_LOGI("%s, %d, setsockopt SO_BROADCAST iEnNvrSalorCalender = %d", __func__, __LINE__, calendar);
  VideoChannel *main = videochannel_search(nvs, nvs->m_NVSInfo.m_serChan, NVS_STREAM_MAIN);
  nvs_SetTimeZone(main, zone);
  nvs_SetIpcSalorCalender(main, calendar);
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  nvs_SetTime(main, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  for (int type : kLogonParams) nvs_GetCommonParaWithSession(nvs, main, type, kLogonParamSession);
  nvs_WakeDirectory();
  return 0;
}

int nvs_ChkChnNo(VideoChannel *vc, int streamType, int channel) {
  if (!vc || streamType < 0 || channel < 0) {
    QXR_LOGE("ipcerr, _iSteamType = %d, iChnNo = %d\n", streamType, channel);
    return -1;
  }
  NvsItem *nvs = vc->m_pNvs;
  if (!nvs) {
    QXR_LOGE("ipcerr\n");
    return -1;
  }
  if (streamType == NVS_STREAM_PLAYBACK) return 0;
  if (streamType > NVS_STREAM_PLAYBACK) return -1;
  return channel < nvs->m_iChannelNum ? 0 : -1;
}

}  // namespace qxravlon
