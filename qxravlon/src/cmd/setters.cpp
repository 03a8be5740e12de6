// Encoder, audio, video-mode, alarm-input and stream setters. Each compares
// the requested value with what the device last confirmed (the parameter
// record is written only by the device's answers) and sends nothing when
// they are equal; otherwise one text in the common form.
#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_settings.h"
#include "device/device.h"
#include "device/param.h"

namespace qxravlon {

using qxrcmd::CmdText;
using qxrcmd::Plain;
using qxrcmd::Second;

namespace {

// Example: a request of 4096 goes out as 512. The division is an integer one, so 100 becomes 12
// and the remainder is lost.
constexpr int kBitRateUnit = 8;  // the device counts bit rates in units 8 times larger
// With N = 4 and handle channel 1, the snapshot wire number is 1 + 8 * 4 = 33.
constexpr int kSnapshotStreamFactor = 8;  // snapshot sizes go to wire m_iChan + 8N
constexpr int kEncryptTypes = 3;

// Wire number of a value-addressed stream: the handle's, plus N for bit 31.
int ValueChn(const VideoChannel *vc, const NvsItem *nvs, int v) {
  // Example with m_iChan 1 and N = 4: a plain value addresses wire 1, the same value with bit 31
  // set addresses wire 5.
  return vc->m_iChan + (Second(v) ? nvs->m_iChannelNum : 0);
}

// The handle's channel without its stream offset; 0 while N is 0.
int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) {
  return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum);
}

// The handle's own stream group (main for stream type 0, sub for 1).
VideoGroupParam *OwnGroup(VideoChannel *vc) { return videoparam_group(videoparam_find(vc), vc->m_iStreamType); }

int Send(NvsItem *nvs, CmdText &t) {
  int r = t.Send(nvs);
  // The function name and line printed here are those of this helper for each setter that uses it,
  // so the logged text is what tells the commands apart. The send result is passed back unchanged.
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, t.text());
  return r;
}

// Frame rate and I-frame interval: the unchanged value is answered before
// the logon state is looked at.
int StreamValue(VideoChannel *vc, int v, int32_t VideoGroupParam::*field, const char *path) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs) return QXR_ERR_ARG;
  VideoGroupParam *g = OwnGroup(vc);
  if (!g) {
    QXR_LOGE("ipcerr pFrameRate : %p\n", static_cast<void *>(g));
    return QXR_ERR_OBJECT;
  }
  // The whole argument is compared, bit 31 included. Such a value is negative, so it does not
  // match a stored non-negative one and is sent.
  if (g->*field == v) return QXR_OK;
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    return QXR_ERR_STATE;
  }
  CmdText t(nvs, path);
  t.Int(ValueChn(vc, nvs, v)).Int(Plain(v));
  return Send(nvs, t);
}

// The device of a setter of one value per channel when `sent` differs from
// what the channel's record holds; else NULL with the result (0 for an
// unchanged value).
int ChannelWord(VideoChannel *vc, int sent, int32_t VideoParam::*field, const char *what, NvsItem **out) {
  *out = nullptr;
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  // Without a usable device the reason is already in `why`; *out stays NULL, which tells the
  // caller to send nothing.
  if (!nvs) return why;
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("%s:%p", what, static_cast<void *>(p));
    return QXR_ERR_STATE;
  }
  if (p->*field == sent) {
    QXR_LOGE("*%s = %d _iValue = %d ", what, p->*field, sent);
    return QXR_OK;
  }
  *out = nvs;
  // This result equals the one for an unchanged value. Only the device in *out says that a text
  // has to be sent.
  return QXR_OK;
}

// Sent with the device channel unless the record already holds `sent`.
int ChannelValue(VideoChannel *vc, int sent, int32_t VideoParam::*field, const char *path, const char *what) {
  NvsItem *nvs = nullptr;
  int r = ChannelWord(vc, sent, field, what, &nvs);
  // The test is on the device and not on r, because r is QXR_OK both when nothing has changed and
  // when the value must go out.
  if (!nvs) return r;
  CmdText t(nvs, path);
  // `sent` goes out exactly as it was compared: bit 31 is neither cleared nor used to pick a
  // stream. Setters that need it cleared call ChannelWord and build their own text.
  t.Int(DeviceChn(vc, nvs)).Int(sent);
  return Send(nvs, t);
}

// Main-record values compared with the whole argument and sent
// value-addressed.
int MainValue(VideoChannel *vc, int v, int32_t VideoGroupParam::*field, const char *path, const char *what) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("%s:%p", what, static_cast<void *>(p));
    return QXR_ERR_STATE;
  }
  // The comparison uses the main group even for a handle of another stream; the stream matters
  // only for the wire number in the text.
  if (p->m_stMainParam.*field == v) {
    QXR_LOGE("*%s = %d _iValue = %d ", what, p->m_stMainParam.*field, v);
    return QXR_OK;
  }
  CmdText t(nvs, path);
  // Example with m_iChan 1 and N = 4: the argument 0x80000002 is sent as wire 5, value 2.
  t.Int(ValueChn(vc, nvs, v)).Int(Plain(v));
  return Send(nvs, t);
}

}  // namespace

int nvs_SetFrameRate(VideoChannel *vc, int v) {
  return StreamValue(vc, v, &VideoGroupParam::m_iFrameRate, "PROXY\tPARASET\tFRAMERATE");
}

int nvs_SetIFrameRate(VideoChannel *vc, int v) {
  return StreamValue(vc, v, &VideoGroupParam::m_iIFrameRate, "PROXY\tPARASET\tIFRAMERATE");
}

// No stored value is consulted here, so a repeated request with the same rate is sent again.
int nvs_SetBitRate(VideoChannel *vc, int v) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tBITRATE");
  // Bit 31 is cleared before the division; dividing the raw argument would turn a second-stream
  // request into a negative rate.
  t.Int(ValueChn(vc, nvs, v)).Int(Plain(v) / kBitRateUnit);
  return Send(nvs, t);
}

int nvs_SetAideoEnType(VideoChannel *vc, int v) {
  NvsItem *nvs = nullptr;
  // ChannelWord compares the argument as given, while the text below carries it with bit 31
  // cleared. ChannelValue would send the uncleared word.
  int r = ChannelWord(vc, v, &VideoParam::m_iAudioCoder, "piAEnc", &nvs);
  if (!nvs) return r;
  CmdText t(nvs, "PROXY\tPARASET\tAUDIOCODER");
  t.Int(DeviceChn(vc, nvs)).Int(Plain(v));
  return Send(nvs, t);
}

int nvs_SetEncodeType(VideoChannel *vc, int v) {
  return MainValue(vc, v, &VideoGroupParam::m_iEncodeType, "PROXY\tPARASET\tENCODETYPE", "piEncodeMode");
}

int nvs_SetAudioSample(VideoChannel *vc, int v) {
  NvsItem *nvs = nullptr;
  int r = ChannelWord(vc, v, &VideoParam::m_iAudioSample, "piAudioSample", &nvs);
  if (!nvs) return r;
  CmdText t(nvs, "PROXY\tPARASET\tAUDIOSAMPLE");
  t.Pair(vc->m_iChan, vc->m_iChan).Int(Plain(v));
  return Send(nvs, t);
}

int nvs_SetInputNorm(VideoChannel *vc, int v) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  // The mode is looked up in the group of the handle's own stream. Bit 31 of the argument is
  // cleared for the text but does not move the request to the second stream.
  VideoGroupParam *g = OwnGroup(vc);
  if (!g) {
    QXR_LOGE("ipcerr.");
    return QXR_ERR_STATE;
  }
  if (g->m_iVideoMode == v) {
    QXR_LOGE("");
    return QXR_OK;
  }
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOMODE");
  t.Int(Plain(v)).Int(vc->m_iChan);  // the channel comes last here
  return Send(nvs, t);
}

// Accepted without any effect: no argument is looked at, nothing is sent, and even a NULL handle
// gives QXR_OK.
int nvs_SetColorToGray(VideoChannel *, int) { return QXR_OK; }

int nvs_SetInportEnable(VideoChannel *vc, int v) {
  return ChannelValue(vc, v, &VideoParam::m_iAlarmInputEnable, "PROXY\tPARASET\tALARM_INPORT", "iAlarmInEn");
}

int nvs_SetInputAlarmMode(VideoChannel *vc, int v) {
  // The argument is inverted before both the comparison and the send: 0 becomes 1, and any other
  // value becomes 0. The record therefore has to be read in the inverted sense too.
  return ChannelValue(vc, v == 0 ? 1 : 0, &VideoParam::m_iAlarmInType, "PROXY\tPARASET\tALM_IN_LHP", "iAlarmInType");
}

int nvs_SetAlarmVideoLostEnanle(VideoChannel *vc, int v) {
  return ChannelValue(vc, v, &VideoParam::m_iAlarmVideoLostEnable, "PROXY\tPARASET\tALARM_VIDEOLOST", "piAlarmVLE");
}

int nvs_SetAlarmODEnable(VideoChannel *vc, int v) {
  return ChannelValue(vc, v, &VideoParam::m_iAlarmVideoCoverEnable, "PROXY\tPARASET\tVIDEO_COVER", "piAlarmODE");
}

int _CheckVideoSize(VideoChannel *vc, int chn, int size) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !nvs->m_CmdConnect) return QXR_ERR;
  const int n = nvs->m_iChannelNum;
  // The test on n also keeps the modulo below from dividing by zero. Wire numbers from 2N on, such
  // as that of the snapshot stream, have no list here and are refused.
  if (n <= 0 || chn < 0 || chn >= 2 * n) return QXR_ERR;
  // Main and sub stream share one channel record. With N = 4, wire 6 is channel 2, and being at
  // least N it reads the sub list.
  VideoParam *p = videoparam_find_ex(chn % n, nvs);
  if (!p) return QXR_ERR;
  const int32_t *list = chn < n ? p->m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoList
                                : p->m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoList;
  for (int i = 0; i < NVS_VIDEO_SIZES; ++i) {
    QXR_LOGI("%s %d list[%d] = %d", __func__, __LINE__, i, list[i]);
    // A -1 ends the list early. It is tested before the match, so a requested size of -1 is never
    // found, and an empty list refuses every size.
    if (list[i] == -1) return QXR_ERR;
    if (list[i] == size) {
      if (i > 0) QXR_LOGI("%s %d FIND VIDEOSIZE BREAK ", __func__, __LINE__);
      return QXR_OK;
    }
  }
  return QXR_ERR;
}

int nvs_SetCorVideoSize(VideoChannel *vc, const NvsCorVideoSize *rec) {
  if (!rec) return QXR_ERR_ARG;
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  // The stream comes from the record's flag, not from bit 31 of the size. With N = 4, a handle
  // already on wire 5 with the flag set gives 9, which the size check refuses.
  const int chn = vc->m_iChan + (rec->m_iStreamFlag ? nvs->m_iChannelNum : 0);
  int r = _CheckVideoSize(vc, chn, rec->m_iVideoSize);
  // A size missing from the list is not sent. The check's result is logged, and the caller gets
  // QXR_ERR.
  if (r != QXR_OK) {
    QXR_LOGI("%s %d Chan= %d _iVideoSize= %d iRet = %d ", __func__, __LINE__, chn, rec->m_iVideoSize, r);
    return QXR_ERR;
  }
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOSIZE");
  t.Int(chn).Int(rec->m_iVideoSize);
  r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf = %s iRet = %d  ", __func__, __LINE__, t.text(), r);
  return r;
}

int nvs_SetVideoSize(VideoChannel *vc, const VideoSizeInfo *rec) {
  if (!rec) return QXR_ERR_ARG;
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("piVideoSize:%p", static_cast<void *>(p));
    return QXR_ERR_STATE;
  }
  const VideoSizeSlot &snap = rec->m_stSlot[2];
  int chn = 0, size = 0;
  // One call sends at most one size. When the snapshot slot is marked, the code in slot 0 is
  // ignored.
  if (snap.m_iThirdStream) {
    const int cached = p->m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoSize;
    // Equality is tested before the size list, so a value the record already holds succeeds
    // without being looked up.
    if (cached == snap.m_iVideoSize) {
      QXR_LOGE("*piVideoSize = %d _iEnable = %d ", cached, snap.m_iVideoSize);
      return QXR_OK;
    }
    size = Plain(snap.m_iVideoSize);
    chn = vc->m_iChan + kSnapshotStreamFactor * nvs->m_iChannelNum;
    // The snapshot stream takes the sizes of the main stream's list.
    int r = _CheckVideoSize(vc, vc->m_iChan, size);
    if (r != QXR_OK) {
      QXR_LOGI("%s %d SnapChan= %d VideoSize= %d iRet = %d ", __func__, __LINE__, chn, size, r);
      return QXR_ERR;
    }
  } else {
    const int code = rec->m_stSlot[0].m_iVideoSize;
    const int cached = p->m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize;
    if (cached == code) {
      QXR_LOGE("*piVideoSize = %d _iEnable = %d ", cached, code);
      return QXR_OK;
    }
    size = Plain(code);
    // The raw code is needed here because its bit 31 selects the stream; `size` has already lost
    // that bit.
    chn = ValueChn(vc, nvs, code);
    int r = _CheckVideoSize(vc, chn, size);
    if (r != QXR_OK) {
      QXR_LOGI("%s %d Chan= %d VideoSize= %d iRet = %d ", __func__, __LINE__, chn, size, r);
      return QXR_ERR;
    }
  }
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOSIZE");
  t.Int(chn).Int(size);
  int r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf = %s iRet = %d  ", __func__, __LINE__, t.text(), r);
  return r;
}

int nvs_SetVideoProfile(VideoChannel *vc, int v) {
  return MainValue(vc, v, &VideoGroupParam::m_iVencProfile, "PROXY\tPARASET\tVENCPROFILE", "piProfile");
}

int nvs_SetVideoQuality(VideoChannel *vc, int v) {
  return MainValue(vc, v, &VideoGroupParam::m_iVideoQuality, "PROXY\tPARASET\tVIDEOQUALITY", "piQuality");
}

int nvs_SetStreamType(VideoChannel *vc, int v) {
  return StreamValue(vc, v, &VideoGroupParam::m_iEncStreamType, "PROXY\tPARASET\tSTREAMTYPE");
}

int nvs_SetVencType(VideoChannel *vc, int v) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why;
  VideoGroupParam *g = OwnGroup(vc);
  if (!g) {
    QXR_LOGE("ipcerr ");
    return QXR_ERR;
  }
  if (g->m_iVencType == Plain(v)) {
    QXR_LOGE("same");
    return QXR_OK;
  }
  CmdText t(nvs, "PROXY\tPARASET\tVENCTYPE");
  t.Int(ValueChn(vc, nvs, v)).Int(Plain(v));
  return Send(nvs, t);
}

int nvs_SetVencSliceType(VideoChannel *vc, const NvsSliceType *rec) {
  if (!rec) return QXR_ERR_ARG;
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tVENCSLICETYPE");
  // The parameter words go out unchecked and without comparison to stored values, in the order
  // wire number, slice type, slice parameter.
  t.Int(vc->m_iChan + (rec->m_iStreamFlag ? nvs->m_iChannelNum : 0)).Int(rec->m_iType).Int(rec->m_iPara);
  return t.Send(nvs);
}

int nvs_SetVieoEncryptType(VideoChannel *vc, int v) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  // The stream offset is removed first, so main and sub handles of a channel reach the same
  // record.
  VideoParam *p = videoparam_find_ex(DeviceChn(vc, nvs), nvs);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_OK;
  }
  // Nothing is sent to the device; the type is only kept in the record. Values outside 0 to 2
  // leave it unchanged, and the caller still gets QXR_OK, as it does when no record exists.
  if (v >= 0 && v < kEncryptTypes) p->m_iVideoEncrypt = v;
  return QXR_OK;
}

}  // namespace qxravlon
