// One-shot commands to a device in the common form: PTZ bytes to its serial
// port, stream encryption, reboot, auto focus, picture and device defaults,
// video-data and FTP-update texts, audio samples, the daylight-saving rule,
// the account password and recovery contact, the feature switch, volumes,
// and the query for recordings stored on the device.
#include <cstring>
#include <initializer_list>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "device/device.h"
#include "device/param.h"
#include "qx_md5.h"
#include "qxtime.h"
#include "session/session.h"

namespace qxravlon {

namespace {

using qxrcmd::CmdText;

constexpr int kSerialSingleBase = 100000;
constexpr int kSerialChannelBase = 256;
constexpr int kNvsTypeSingle = 10001;
constexpr int kAccountField = 128;
constexpr int kKeyChars = 8;

int DeviceChannel(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

// The common refusals: -2 without handle, device or connection; `offline`
// when the device is not logged on.
NvsItem *Ready(VideoChannel *vc, int offline, int *why) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  return qxrcmd::Usable(vc, why, offline);
}

// A plain command "<path>" plus int fields, common refusals with -4 offline.
int Simple(VideoChannel *vc, const char *path, std::initializer_list<int> fields) {
  // Holds the refusal code that Ready sets when it returns null; it is not read otherwise.
  int why = 0;
  NvsItem *nvs = Ready(vc, QXR_ERR_STATE, &why);
  if (!nvs) return why;
  CmdText t(nvs, path);
  // A field that no longer fits is remembered in t, and Send then returns the refusal, so the loop
  // needs no check of its own.
  for (int f : fields) t.Int(f);
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, t.text());
  return t.Send(nvs);
}

// Converts only the week in bits 16 to 23 and leaves the other bits alone. Week 1 in 0x03010200
// becomes 2, giving 0x03020200; week 4 in 0x03040200 becomes 0, giving 0x03000200. Any week above
// 4 also ends up as 0, the last one.
int Rule(int packed) {
  // The device counts weeks 1-4 and 0 for the last; the recorder 0-3 and 4.
  unsigned u = static_cast<unsigned>(packed);
  unsigned week = (u >> 16) & 0xff;
  week = week <= 3 ? week + 1 : 0;
  return static_cast<int>((u & 0xff00ffffu) | (week << 16));
}

// One account text as the device expects it: DES + base64 with the logon
// key, or as it is. Empty on failure.
void AccountText(const NvsItem *nvs, const char *in, char *out) {
  // The record's text may fill its array without a NUL, so the length is bounded by the array
  // size.
  size_t n = strnlen(in, sizeof(NvsPasswordRecord::m_cText[0]));
  if (nvs->m_NVSInfo.m_iUseKey == NVS_KEY_USE) {
    unsigned char key[kKeyChars + 1] = {};
    // At most 8 key characters are taken. A shorter key is padded with the zeros from the
    // initializer, and the ninth byte stays zero as terminator.
    std::memcpy(key, nvs->m_NVSInfo.m_cLogonKey, strnlen(nvs->m_NVSInfo.m_cLogonKey, kKeyChars));
    if (EncryptSrcToDesToBase64(out, kAccountField, key, reinterpret_cast<const unsigned char *>(in),
                                static_cast<int>(n)) < 0)
      out[0] = '\0';
    std::memset(key, 0, sizeof key);
    return;
  }
  // The plain copy needs n to be below kAccountField, the size of the caller's buffer, to leave
  // room for the NUL.
  std::memcpy(out, in, n);
  out[n] = '\0';
}

}  // namespace

int nvs_PtzContorl(VideoChannel *vc, const unsigned char *data, int len, int port) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs) return QXR_ERR_ARG;
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("m_iLogonState=%d", nvs->m_iLogonState);
    return QXR_ERR_STATE;
  }
  if (!data) {
    QXR_LOGE("cData:%p", static_cast<const void *>(data));
    return QXR_ERR_ARG;
  }
  // The device reads one serial write of at most 63 bytes: more is refused,
  // never cut.
  if (len < 0 || len > NVS_PTZ_MAX_BYTES) {
    QXR_LOGE("len:%d", len);
    return QXR_ERR_ARG;
  }
  const int n = nvs->m_iChannelNum;
  QXR_LOGI("%s, %d, m_iChan = %d, m_iChannelNum = %d, m_iDigitalChanNum = %d", __func__, __LINE__, vc->m_iChan, n,
           nvs->m_iDigitalChanNum);
  // Stream numbers from m_iChannelNum up keep target 0. With four channels, channel 2 gives 2 +
  // 256 = 258. On a device with a single channel that is not digital, channel 0 gives 100000 for
  // kNvsTypeSingle, and port + 1 for other types, so port 0 is sent as 1. The port argument
  // matters in that last case only.
  int target = 0;
  if (vc->m_iChan < n) {
    if (vc->m_iChan < n - nvs->m_iDigitalChanNum && n < 2)
      target = nvs->m_iNvsType == kNvsTypeSingle ? vc->m_iChan + kSerialSingleBase : port + 1;
    else
      target = vc->m_iChan + kSerialChannelBase;
  }
  CmdText t(nvs, "PROXY\tCMD\tCOMSEND");
  // The count goes first, then each byte as an unsigned decimal field, then the target. The two
  // bytes 0xFF 0x01 become the fields 2, 255, 1 and the target.
  t.Int(len);
  for (int i = 0; i < len; ++i) t.Int(data[i]);
  t.Int(target);
  return t.Send(nvs);
}

int Nvs_SetEncrypt(VideoChannel *vc, const char *password) {
  int why = 0;
  NvsItem *nvs = Ready(vc, QXR_ERR_STATE, &why);
  if (!nvs) return why;
  if (!password) return QXR_ERR_ARG;
  // Without a parameter record the mode falls back to 1 for a non-empty password.
  VideoParam *vp = videoparam_find(vc);
  int enable = 0;
  // An empty password sends enable 0 and leaves the stored mode as it is. A non-empty one raises a
  // stored 0 to 1 but keeps another mode already set, so a stored 2 is sent as 2.
  if (password[0]) {
    if (vp && vp->m_iVideoEncrypt == 0) vp->m_iVideoEncrypt = 1;
    enable = vp ? vp->m_iVideoEncrypt : 1;
  }
  // Neither the password nor the text is logged.
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOENCRYPT");
  // A password with TAB, CR or LF is refused by Text, and Send then returns QXR_ERR_ARG.
  t.Int(DeviceChannel(vc, nvs)).Int(enable).Text(password);
  return t.Send(nvs);
}

int nvs_IpcReboot(VideoChannel *vc) { return Simple(vc, "PROXY\tCMD\tREBOOT", {}); }

int nvs_AutoFoucs(VideoChannel *vc) { return Simple(vc, "PROXY\tCMD\tAUTOFOUCS", {}); }

int nvs_CameraParaToDefault(VideoChannel *vc, int value) {
  // The field list is built before Simple makes its checks, so the device must be tested here
  // first. The 0 used without a device is never sent, because Simple refuses that case.
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  return Simple(vc, "PROXY\tCMD\tDEFAULTPARA", {value, nvs ? DeviceChannel(vc, nvs) : 0});
}

int nvs_IpcVideoData(VideoChannel *vc, const char *text) {
  int why = 0;
  NvsItem *nvs = Ready(vc, QXR_ERR_STATE, &why);
  if (!nvs) return why;
  if (!text) return QXR_ERR_ARG;
  CmdText t(nvs, "PROXY\tPARASET\tVIDEODATA");
  // The whole text travels as one field, so a caller cannot pass several fields joined by TABs.
  t.Text(text);
  return t.Send(nvs);
}

int nvs_FtpUpdate(VideoChannel *vc, const char *text) {
  if (!vc) return QXR_ERR_ARG;
  // Only the handle, device and connection are checked here; the logon state is not.
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs || !text) return QXR_ERR_ARG;
  QXR_LOGI("%s  ,%d, _pcFileName = %s\n", __func__, __LINE__, text);
  CmdText t(nvs, "PROXY");
  t.Text(text);
  return t.Send(nvs);
}

int nvs_CmdPlayAudio(VideoChannel *vc, const NvsPlayAudio *rec) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !rec) {
    QXR_LOGE("ptChan=%p,_pValue=%p", static_cast<void *>(vc), static_cast<const void *>(rec));
    return QXR_ERR_ARG;
  }
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  VideoParam *vp = videoparam_find(vc);
  if (!vp) {
    QXR_LOGE("findVideoParam fail ");
    return QXR_ERR_STATE;
  }
  // The first count bounds the indexes that may be sent. The second is where the indexes of type 1
  // samples begin.
  const int total = vp->m_stAudioSampleCount[0];
  const int samples = vp->m_stAudioSampleCount[1];
  QXR_LOGI("%s %d SampleNum:%d ", __func__, __LINE__, samples);
  QXR_LOGI("%s,%d,m_iAudioID=%d", __func__, __LINE__, rec->m_iAudioID);
  int index = -1;
  // A valid id wins over the name. NVS_AUDIO_CLIPS is let through even when it lies beyond the
  // device's count; any other id leads to the search by name.
  if ((rec->m_iAudioID >= 0 && rec->m_iAudioID < total) || rec->m_iAudioID == NVS_AUDIO_CLIPS) {
    index = rec->m_iAudioID;
  } else {
    // By name: the whole name must match; no match is an error, never
    // sample 0.
    char name[sizeof rec->m_cName + 1] = {};
    // The extra zero byte terminates a name that fills the whole record field.
    std::memcpy(name, rec->m_cName, sizeof rec->m_cName);
    const int first = rec->m_iType == 1 ? NVS_AUDIO_BUILTIN_CLIPS : 0;
    // The test of name[0] stops an empty name from matching an unused entry whose name is empty
    // too.
    for (int i = first; name[0] && i < NVS_AUDIO_CLIPS; ++i) {
      const char *entry = vp->m_stAudioInfo[i].m_strName;
      if (strncmp(entry, name, sizeof vp->m_stAudioInfo[i].m_strName) != 0) continue;
      QXR_LOGI("%s %d i:%d find  name:%s", __func__, __LINE__, i, name);
      // Type 1 names lie in the table from NVS_AUDIO_BUILTIN_CLIPS on, while the device numbers
      // them right after the other samples. With samples at 5, the third type 1 slot becomes 2 + 5
      // = 7.
      index = rec->m_iType == 1 ? i - NVS_AUDIO_BUILTIN_CLIPS + samples : i;
      break;
    }
  }
  // Also catches a name found in a table slot beyond what the device reports, so such an index is
  // not sent.
  if (index < 0 || (index >= total && index != NVS_AUDIO_CLIPS)) {
    QXR_LOGE("can not find fitname %.64s  ", rec->m_cName);
    return QXR_ERR_SEND;
  }
  CmdText t(nvs, "PROXY\tCMD\tPLAYAUDIOSAMPLE");
  t.Int(DeviceChannel(vc, nvs)).Int(rec->m_iType).Int(index).Int(rec->m_iValue);
  QXR_LOGI("%s %d cBuf:%s", __func__, __LINE__, t.text());
  return t.Send(nvs);
}

int nvs_IpcRecRemoteQuery(NvsItem *nvs, VideoChannel *vc, const NvsRecQuery *q) {
  // A given stream decides the device, and the nvs argument is then ignored; it counts only when
  // vc is null.
  if (vc) nvs = vc->m_pNvs;
  if (!nvs || !q || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  // A query not marked valid counts as success: nothing is sent and the callbacks stay unchanged.
  if (q->m_iValid != 1) return QXR_OK;
  // Without a stream the channel of the session's own record stands in.
  const int wire = vc ? vc->m_iChan : nvs->m_NVSInfo.m_serChan;
  // A query by channel sends its number as given; other kinds map the wire number to a channel
  // first.
  const int chn = q->m_iQueryKind == NVS_QUERY_KIND_CHANNEL ? q->m_iChannel : nvs_WireToChannel(wire, nvs->m_iChannelNum);
  int64_t offset = 0;
  // When the time difference cannot be had, the times go out unshifted instead of the query
  // failing.
  if (qxt_get_time_diff(&offset) != 0) offset = 0;
  QXR_LOGI("%s %d iChn = %d, pNvs->m_iChannelNum = %d", __func__, __LINE__, chn, nvs->m_iChannelNum);
  QXR_LOGI("%s %d pQuery->m_uiPageSize = %d", __func__, __LINE__, static_cast<int>(q->m_uiPageSize));
  char text1[sizeof q->m_cText1 + 1] = {}, text2[sizeof q->m_cText2 + 1] = {};
  std::memcpy(text1, q->m_cText1, sizeof q->m_cText1);
  std::memcpy(text2, q->m_cText2, sizeof q->m_cText2);
  CmdText t(nvs, "PROXY\tCMD\tLOCALSTORE\tQUERYFILES");
  // Both ends are moved by the same offset, so the length of the searched span does not change.
  t.Int(chn).Int(q->m_cByte162).Int64(q->m_iBeginTime + offset).Int64(q->m_iEndTime + offset);
  t.Int(static_cast<int>(q->m_uiPageSize)).Int(q->m_iWord320).Int(q->m_cByte161).Int64(q->m_llValue);
  // Fields are told apart by position: each empty text still writes its TAB, which keeps the query
  // id and kind in their places.
  t.Text(text1).Text(text2).Int(0).Int(0).Text("").Text("").Text("").Text("").Int(q->m_iQueryId).Int(q->m_iQueryKind);
  // Checked before the callbacks are replaced, so a refused text leaves those of an earlier query
  // in place.
  if (t.Status() != QXR_OK) return t.Status();
  // The answers go to this query's callbacks from now on.
  nvs->m_pfRecQuery4 = reinterpret_cast<NvsRecQueryCb4>(q->m_pfEntries);
  nvs->m_pfRecQuery3 = reinterpret_cast<NvsRecQueryCb3>(q->m_pfEnd);
  nvs->m_iRemoteQueryId = q->m_iQueryId;
  nvs->m_iRemoteQueryChan = q->m_iChannel;
  QXR_LOGI("%s %d  cBuf = %s ", __func__, __LINE__, t.text());
  // The callbacks, id and channel are stored before this send, so that an answer arriving quickly
  // already finds them.
  int ret = t.Send(nvs);
  if (ret != QXR_OK) {
    // No answer is expected after a failed send, so the caller's callbacks are dropped.
    nvs->m_pfRecQuery4 = nullptr;
    nvs->m_pfRecQuery3 = nullptr;
  }
  return ret;
}

int nvs_SetNetTimeZone(VideoChannel *vc, const NvsDstRecord *rec) {
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs || !rec) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  CmdText t(nvs, "PROXY\tPARASET\tTIME\tDST");
  t.Int(rec->m_iEnable).Int(rec->m_iExtra).Int(Rule(rec->m_iStartRule)).Int(Rule(rec->m_iEndRule));
  QXR_LOGI("%s %d cBuf = %s  ", __func__, __LINE__, t.text());
  int ret = t.Send(nvs);
  // The DST text carries no zone, so the zone follows as a command of its own through the main
  // stream of channel 0. The value returned is the result of the DST text.
  nvs_SetTimeZone(videochannel_search(nvs, 0, NVS_STREAM_MAIN), rec->m_iTimeZone);
  return ret;
}

// ------------------------------------------- device, account and volumes
int nvs_SetIpcParaDefault(VideoChannel *vc, int value) {
  int why = 0;
  // The text is the same as in nvs_CameraParaToDefault, but a device that is not logged on gives
  // QXR_ERR_OBJECT here and QXR_ERR_STATE there.
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tDEFAULTPARA");
  t.Int(value).Int(DeviceChannel(vc, nvs));
  return t.Send(nvs);
}

int nvs_SetIpcPasswordRecover(VideoChannel *vc, const NvsRecoverRecord *rec) {
  int why = 0;
  NvsItem *nvs = rec ? qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT) : nullptr;
  // A missing record never reaches Usable and leaves why at 0, which would read as success, so it
  // gets its own code.
  if (!nvs) return rec ? why : QXR_ERR_ARG;
  char contact[sizeof rec->m_cContact + 1] = {};
  std::memcpy(contact, rec->m_cContact, sizeof rec->m_cContact);
  CmdText t(nvs, "PROXY\tUSER\tRESERVEPHONE");
  t.Int(rec->m_iKind).Int(0).Text(contact);
  // Text has already copied the contact into the command, so the local copy can be cleared before
  // the send.
  std::memset(contact, 0, sizeof contact);
  // The contact stays out of the log.
  QXR_LOGI("%s %d kind %d", __func__, __LINE__, rec->m_iKind);
  return t.Send(nvs);
}

int nvs_SetIpcZortaType(VideoChannel *vc, int value) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tZORTA");
  // Bit 31 of the value picks the second stream and is removed before sending. On channel 1 of a
  // four-channel device, 0x80000003 sends channel 5 and value 3.
  t.Int(vc->m_iChan + (qxrcmd::Second(value) ? nvs->m_iChannelNum : 0)).Int(qxrcmd::Plain(value));
  return t.Send(nvs);
}

int nvs_SetPassWd(VideoChannel *vc, const NvsPasswordRecord *rec) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !rec) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  QXR_LOGI("%s %d m_iUseKey = %d", __func__, __LINE__, nvs->m_NVSInfo.m_iUseKey);
  char field[3][kAccountField];
  // The three texts are converted alike and sent in the record's order.
  for (int i = 0; i < 3; ++i) AccountText(nvs, rec->m_cText[i], field[i]);
  CmdText t(nvs, "PROXY\tUSER\tMODIFYPWD");
  t.Text(field[0]).Text(field[1]).Text(field[2]);
  // The command holds its own copies by now, so the converted fields are no longer needed.
  std::memset(field, 0, sizeof field);
  // This function does not go through Present, and Send hands the connection on without a check,
  // so a missing one is refused here.
  if (!nvs->m_CmdConnect) return QXR_ERR_ARG;
  return t.Send(nvs);
}

namespace {

// Shared by both volume commands; rec must point to at least two values, sent in order after the
// channel. The caller chooses the code for a device that is not logged on.
int Volume(VideoChannel *vc, const int32_t *rec, const char *path, int offline) {
  int why = 0;
  NvsItem *nvs = rec ? qxrcmd::Usable(vc, &why, offline) : nullptr;
  if (!nvs) {
    // Only a missing record is logged here, since Usable has already logged its own refusals.
    if (!rec) QXR_LOGE("_pChan:%p _pstCtrl:%p", static_cast<void *>(vc), static_cast<const void *>(rec));
    return rec ? why : QXR_ERR_ARG;
  }
  CmdText t(nvs, path);
  t.Int(DeviceChannel(vc, nvs)).Int(rec[0]).Int(rec[1]);
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, t.text());
  return t.Send(nvs);
}

}  // namespace

int nvs_SetVoVolume(VideoChannel *vc, const int32_t *rec) {
  // A missing command connection counts as not logged on here.
  if (vc && vc->m_pNvs && !vc->m_pNvs->m_CmdConnect && rec) return QXR_ERR_OBJECT;
  // Without a handle, device or record, Volume still answers QXR_ERR_ARG.
  return Volume(vc, rec, "PROXY\tPARASET\tVOLUMEOUT", QXR_ERR_OBJECT);
}

// Here a missing command connection gives QXR_ERR_ARG, and only a device that is not logged on
// gives QXR_ERR_STATE.
int nvs_SetVolCtrl(VideoChannel *vc, const int32_t *rec) {
  return Volume(vc, rec, "PROXY\tPARASET\tVOLUMECTRL", QXR_ERR_STATE);
}

}  // namespace qxravlon
