// Picture builders: the four picture values, the camera parameters of the
// stream's current template, day/night and the supplementary lights, flip
// and mirror, and the device-state request. Every text names the handle's
// device channel (no stream offset).
#include <cstring>
#include <initializer_list>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_devcmd.h"
#include "cmd/qxr_motion.h"
#include "cmd/qxr_picture.h"
#include "cmd/qxr_settings.h"
#include "device/device.h"
#include "device/param.h"

namespace qxravlon {

using qxrcmd::CmdText;

namespace {

// The message has five value fields whatever the setter supplies; CameraPara fills the missing
// ones with 0.
constexpr int kCameraValues = 5;
constexpr int kTypeDefaults = 23;
constexpr int kTemplateDefaults = 255;
constexpr int kTypeRefresh = 99;
constexpr int kPictureWords = 4;
constexpr int kPictureDefault = 128;
// Unsigned on purpose: a negative word cast to unsigned becomes very large, so one comparison
// refuses both -1 and 256.
constexpr unsigned kPictureLimit = 256;
constexpr int kLampLevelMax = 10;
constexpr int kLightModeMax = 3;
constexpr int kLightLevelMax = 10;

int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

int SendLogged(NvsItem *nvs, CmdText &t) {
  int r = t.Send(nvs);
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, t.text());
  return r;
}

// The camera-parameter message: channel, template, type, five values.
// `tmpl` < 0 reads the stream's current template (main or sub stream only).
int CameraPara(VideoChannel *vc, int tmpl, int type, const int32_t *values, int count, int offline) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, offline);
  if (!nvs) return why;
  // Template 255 is sent as given, yet it still requires the cached group to exist. An explicit
  // template such as the 0 of nvs_SetFresh skips the cache.
  if (tmpl < 0 || tmpl == kTemplateDefaults) {
    VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType);
    if (!g) {
      QXR_LOGI("ipcerr, %s,%d\n", __func__, __LINE__);
      return QXR_ERR;
    }
    if (tmpl < 0) tmpl = g->m_iCurTemplate;
  }
  CmdText t(nvs, "PROXY\tPARASET\tCAMERAPARA");
  t.Int(DeviceChn(vc, nvs)).Int(tmpl).Int(type);
  // Testing the index against count allows a null values pointer when count is 0. The pair {1,
  // 128} goes out as 1 128 0 0 0.
  for (int i = 0; i < kCameraValues; ++i) t.Int(i < count ? values[i] : 0);
  return SendLogged(nvs, t);
}

// A record builder of the current template: NULL record -2.
int CameraRecord(VideoChannel *vc, int type, const int32_t *rec, int words, int offline) {
  // A null handle is let through, because CameraPara refuses it, and the log line here has to read
  // vc->m_pNvs.
  if (vc && !rec) {
    QXR_LOGE("pChan:%p pNvs:%p record : %p", static_cast<void *>(vc), static_cast<void *>(vc->m_pNvs),
             static_cast<const void *>(rec));
    return QXR_ERR_ARG;
  }
  return CameraPara(vc, -1, type, rec, words, offline);
}

// A single value of the current template goes out as {1, value}.
int CameraValue(VideoChannel *vc, int type, int value, int offline) {
  const int32_t v[2] = {1, value};
  return CameraPara(vc, -1, type, v, 2, offline);
}

// One picture word after the availability rule: 0 or -1 when it cannot be
// had (then the caller refuses).
bool PictureWord(int32_t *word, int32_t cached) {
  // A word is replaced when it lies outside 0 to 255, or when it is 0 while the cached value is
  // more than 25 away from 0. With 128 cached, 0 becomes 128; with 20 cached, 0 stays 0.
  const bool replace = static_cast<uint32_t>(*word) >= kPictureLimit || (*word == 0 && (cached > 25 || cached < -25));
  if (!replace) return true;
  // A cached 0 counts as no value, so a word of 300 with 0 cached is refused, while with 20 cached
  // it becomes 20.
  if (cached == 0) return false;
  *word = cached;
  return true;
}

// The caller passes its own name, because __func__ in this shared body would give the same name
// for both setters.
int Flip(VideoChannel *vc, int value, const char *path, const char *name) {
  QXR_LOGI("%s  _iEnable :%d  pChan :%p\n", name, value, static_cast<void *>(vc));
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why;
  CmdText t(nvs, path);
  t.Int(DeviceChn(vc, nvs)).Int(value);
  int r = SendLogged(nvs, t);
  QXR_LOGI("line : %d function : %s iRet : %d\n", __LINE__, name, r);
  return r;
}

// Handle, device, command connection present (-2) and logged on (-3).
NvsItem *Ready(VideoChannel *vc, const void *rec, bool needRec, int *why) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!vc || !nvs || (needRec && !rec)) {
    QXR_LOGE("_ptChan=%p", static_cast<void *>(vc));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    *why = QXR_ERR_OBJECT;
    return nullptr;
  }
  return nvs;
}

}  // namespace

// In these setters the first number is the type field of the message and the second is how many
// words are read from the record, which must hold at least that many. The last argument is the
// code handed to Usable, and it differs between them.
int nvs_SetAutoGain(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 5, rec, 4, QXR_ERR_STATE); }
int nvs_SetImageStyle(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 6, rec, 3, QXR_ERR_OBJECT); }
int nvs_SetBrightCtrl(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 12, rec, 4, QXR_ERR_STATE); }
int nvs_SetDayNight(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 22, rec, 3, QXR_ERR_STATE); }
int nvs_SetBrightness(VideoChannel *vc, int v) { return CameraValue(vc, 39, v, QXR_ERR_STATE); }
int nvs_SetContrast(VideoChannel *vc, int v) { return CameraValue(vc, 40, v, QXR_ERR_STATE); }
int nvs_SetChroma(VideoChannel *vc, int v) { return CameraValue(vc, 42, v, QXR_ERR_STATE); }
int nvs_SetWideDynamic(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 1, rec, 3, QXR_ERR_STATE); }
int nvs_SetShutSpeed(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 4, rec, 4, QXR_ERR_STATE); }
int nvs_SetNoiseLevel(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 8, rec, 3, QXR_ERR_STATE); }
int nvs_SetWhiteBalance(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 13, rec, 5, QXR_ERR_OBJECT); }
int nvs_SetSceneMode(VideoChannel *vc, const int32_t *rec) { return CameraRecord(vc, 19, rec, 2, QXR_ERR_OBJECT); }
int nvs_SetSmartIR(VideoChannel *vc, int v) { return CameraValue(vc, 26, v, QXR_ERR_STATE); }
int nvs_SetSaturation(VideoChannel *vc, int v) { return CameraValue(vc, 41, v, QXR_ERR_STATE); }

// Names template 0 directly, so it works without the parameter cache, unlike nvs_SetCameraPara99,
// which sends the same type for the current template.
int nvs_SetFresh(VideoChannel *vc) { return CameraPara(vc, 0, kTypeRefresh, nullptr, 0, QXR_ERR_STATE); }

int nvs_SetCameraPara99(VideoChannel *vc) { return CameraPara(vc, -1, kTypeRefresh, nullptr, 0, QXR_ERR_STATE); }

// After the channel the message reads 255 23 1 1 0 0 0.
int nvs_SetCameraParaDefault(VideoChannel *vc) {
  const int32_t v[2] = {1, 1};
  return CameraPara(vc, kTemplateDefaults, kTypeDefaults, v, 2, QXR_ERR_STATE);
}

// Sends the cached template number back to the device. The cache is read and not changed.
int nvs_SetCurrentTemp(VideoChannel *vc) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why;
  VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType);
  if (!g) {
    QXR_LOGI("ipcerr, %s,%d\n", __func__, __LINE__);
    return QXR_ERR;
  }
  CmdText t(nvs, "PROXY\tPARASET\tCURRENTTEMPLATE");
  t.Int(DeviceChn(vc, nvs)).Int(g->m_iCurTemplate);
  return SendLogged(nvs, t);
}

// The caller's seven words fill the fields that CameraPara would compose: template, type and five
// values. Neither the current template nor the cache is consulted.
int nvs_SetCameraFrthwithBrightness(VideoChannel *vc, const int32_t *rec) {
  if (!rec) {
    QXR_LOGE("_pValue=%p", static_cast<const void *>(rec));
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs) return QXR_ERR_ARG;
  // Devices of equip type 1 are refused with the same code as those not logged on; the log line
  // shows which of the two applied.
  if (nvs->m_iLogonState != LOGON_SUCCESS || nvs->m_iEquipType == 1) {
    QXR_LOGE("m_iLogonState=%d, m_iEquipType=%d", nvs->m_iLogonState, nvs->m_iEquipType);
    return QXR_ERR_OBJECT;
  }
  CmdText t(nvs, "PROXY\tPARASET\tCAMERAPARA");
  t.Int(DeviceChn(vc, nvs));
  for (int i = 0; i < 7; ++i) t.Int(rec[i]);
  int r = t.Send(nvs);
  QXR_LOGI(" %s %d cBuf=%s\n", __func__, __LINE__, t.text());
  return r;
}

int nvs_SetColorToGray_V2(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tCOLORPARA");
  t.Int(DeviceChn(vc, nvs));
  for (int i = 0; i < 6; ++i) t.Int(rec[i]);
  // Six words go out unchanged, then a fixed 0, then the seventh word raised by one, so the record
  // must hold seven words.
  t.Int(0).Int(rec[6] + 1);
  return SendLogged(nvs, t);
}

// The value packs four lamp levels, one per byte, and goes out as a single number once they have
// been checked.
int nvs_SetC2BInfraredLamp(VideoChannel *vc, int value) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs) {
    QXR_LOGE("_ptChan=%p", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  if (!Ready(vc, nullptr, false, &why)) return why;
  for (int i = 0; i < 4; ++i) {
    // Shifting an unsigned copy keeps the sign out of the result. 0x0a050300 gives levels 0, 3, 5
    // and 10 and passes; 0x0b000000 fails at the fourth byte with 11. A negative value has a top
    // byte of at least 128 and is refused.
    const int level = static_cast<int>((static_cast<uint32_t>(value) >> (8 * i)) & 0xffu);
    if (level > kLampLevelMax) {
      QXR_LOGI("%s(%d): iValue=%d, i=%d, error!", __func__, __LINE__, value, i);
      return QXR_ERR;
    }
  }
  CmdText t(nvs, "PROXY\tPARASET\tDOMEPARA");
  t.Int(DeviceChn(vc, nvs)).Int(19).Int(0).Int(value).Int(0).Int(0);
  return SendLogged(nvs, t);
}

int nvs_SetC2BWhiteLightMode(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, &why);
  if (!nvs) return why;
  const int mode = rec[0], level = rec[2];
  // The second word packs a time range, from the high byte down: end hour, end minute, start hour,
  // start minute. 0x12000600 is 06:00 to 18:00.
  const uint32_t range = static_cast<uint32_t>(rec[1]);
  const int endH = static_cast<int>(range >> 24), endM = static_cast<int>((range >> 16) & 0xffu);
  const int startH = static_cast<int>((range >> 8) & 0xffu), startM = static_cast<int>(range & 0xffu);
  const bool before = startH < endH || (startH == endH && startM < endM);
  // The order of the times matters in mode 3 alone, where the start must come before the end. A
  // range over midnight, such as 18:00 to 06:00 (0x06001200), is refused there, and so are equal
  // times.
  if (mode < 0 || mode > kLightModeMax || level < 0 || level > kLightLevelMax || (mode == 3 && !before)) return QXR_ERR;
  CmdText t(nvs, "PROXY\tPARASET\tWIGHTLIGHTCONTRL");
  t.Int(DeviceChn(vc, nvs)).Int(rec[0]).Int(rec[1]).Int(rec[2]).Int(rec[3]);
  return SendLogged(nvs, t);
}

// The record holds hue, brightness, contrast and saturation and is also an output: words that had
// to be replaced are written back. Without a cache, or for a stream above NVS_STREAM_SUB, nothing
// is changed or sent.
int nvs_SetVideoPara(VideoChannel *vc, int32_t *rec) {
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs || !rec) return QXR_ERR_ARG;
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  VideoParam *p = videoparam_find(vc);
  if (!p || vc->m_iStreamType > NVS_STREAM_SUB) {
    QXR_LOGE("pstViCnf:%p", static_cast<void *>(p));
    return QXR_ERR_STATE;
  }
  // The cache lists the values in the order the message sends them.
  const int32_t cached[kPictureWords] = {p->m_iHue, p->m_iLum, p->m_iContrast, p->m_iSaturation};
  // Replacement works on a copy, so when one word cannot be had the caller's record is left
  // untouched.
  int32_t words[kPictureWords];
  std::memcpy(words, rec, sizeof words);
  // This is the order in which the message sends the words. A word depends on its own cached value
  // alone, so the order does not change the result.
  for (int k : {1, 2, 3, 0}) {
    if (!PictureWord(&words[k], cached[k])) {
      QXR_LOGE("%s,%d,%s VideoPara not available!!\n", "src/nvs_protocal_parse", __LINE__,
               "_inner_VeidoParaAvailableConvert");
      QXR_LOGE("iRet:%d", QXR_ERR);
      return QXR_ERR;
    }
  }
  std::memcpy(rec, words, sizeof words);
  // A second range test is needed because a replacement comes from the cache, which may itself be
  // out of range: with -30 cached, a word of 0 becomes -30 and stops here. The record has already
  // been updated by then.
  for (int32_t w : words) {
    if (static_cast<uint32_t>(w) >= kPictureLimit) {
      QXR_LOGE("video para err:%d", w);
      return QXR_ERR_SEND;
    }
  }
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOPARA");
  // Hue is the first word of the record but the last field of the message.
  t.Int(DeviceChn(vc, nvs)).Int(words[1]).Int(words[2]).Int(words[3]).Int(words[0]);
  return SendLogged(nvs, t);
}

// 128 is in range and not 0, so no word is replaced by a cached one. The cache must still exist,
// as nvs_SetVideoPara requires it.
int nvs_SetVideoParaDefault(VideoChannel *vc) {
  int32_t rec[kPictureWords] = {kPictureDefault, kPictureDefault, kPictureDefault, kPictureDefault};
  return nvs_SetVideoPara(vc, rec);
}

int nvs_PictureToDefault(VideoChannel *vc) {
  // The bitwise operator runs the three resets even if one fails, which || would not do; their
  // order is not fixed by the language. The codes are merged bit by bit, so -2 and -3 give -1:
  // test the result for zero and do not read it as a particular code.
  return nvs_SetVideoParaDefault(vc) | nvs_CameraParaToDefault(vc, 0) | nvs_SetCameraParaDefault(vc);
}

// Flip is bit 0 of the mask and mirror is bit 1: mask 2 sends flip 0 and mirror 1, and mask 3
// sends 1 for both.
int nvs_SetSensorFlip(VideoChannel *vc, int mask) {
  return Flip(vc, mask & 1, "PROXY\tPARASET\tSENSORFLIP", __func__);
}
int nvs_SetSensorMirror(VideoChannel *vc, int mask) {
  return Flip(vc, (mask >> 1) & 1, "PROXY\tPARASET\tSENSORMIRROR", __func__);
}

int nvs_SetWhiteLightMode(VideoChannel *vc, int mode) {
  int why = 0;
  NvsItem *nvs = Ready(vc, nullptr, false, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tWHITELIGHT");
  t.Int(DeviceChn(vc, nvs)).Int(mode);
  return SendLogged(nvs, t);
}

int nvs_SetViLuminance(VideoChannel *vc) {
  int why = 0;
  NvsItem *nvs = Ready(vc, nullptr, false, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tDEVICESTATE");
  // A fixed 0 is sent here, not the handle's channel.
  t.Int(0);
  return SendLogged(nvs, t);
}

namespace {

template <int (*F)(VideoChannel *, const int32_t *)>
int Rec(VideoChannel *vc, void *value) {
  return F(vc, static_cast<const int32_t *>(value));
}
template <int (*F)(VideoChannel *, int)>
int Val(VideoChannel *vc, void *value) {
  return F(vc, static_cast<int>(reinterpret_cast<intptr_t>(value)));
}
template <int (*F)(VideoChannel *)>
int NoArg(VideoChannel *vc, void *) {
  return F(vc);
}
// One attribute drives two commands. The mirror command is sent even if the flip fails, and the
// flip's result is the one returned.
int FlipMirror(VideoChannel *vc, void *value) {
  const int mask = static_cast<int>(reinterpret_cast<intptr_t>(value));
  const int r = nvs_SetSensorFlip(vc, mask);
  nvs_SetSensorMirror(vc, mask);
  return r;
}

// For most 0x30xx rows the low byte equals the type sent, as with 0x3027 and type 39. 0x3017
// breaks the pattern: its low byte is 23, the type nvs_SetCameraParaDefault uses, but it sends 26.
// Look the type up in the setter and do not derive it from the id.
const NvsAttrRow kPictureRows[] = {
    {0x3001, Rec<nvs_SetWideDynamic>},   {0x3004, Rec<nvs_SetShutSpeed>},
    {0x3005, Rec<nvs_SetAutoGain>},      {0x3006, Rec<nvs_SetImageStyle>},
    {0x3008, Rec<nvs_SetNoiseLevel>},    {0x300c, Rec<nvs_SetBrightCtrl>},
    {0x300d, Rec<nvs_SetWhiteBalance>},  {0x3013, Rec<nvs_SetSceneMode>},
    {0x3016, Rec<nvs_SetDayNight>},      {0x3017, Val<nvs_SetSmartIR>},
    {0x3027, Val<nvs_SetBrightness>},    {0x3028, Val<nvs_SetContrast>},
    {0x3029, Val<nvs_SetSaturation>},    {0x302a, Val<nvs_SetChroma>},
    {0x3500, NoArg<nvs_SetCurrentTemp>}, {0x3501, NoArg<nvs_SetFresh>},
    {0x5001, Rec<nvs_SetCameraFrthwithBrightness>},
    {0x56, Rec<nvs_SetColorToGray_V2>},  {0x6005, Val<nvs_SetC2BInfraredLamp>},
    {0x6004, Rec<nvs_SetC2BWhiteLightMode>},
    {0x53, FlipMirror},                  {0x203, Val<nvs_SetWhiteLightMode>},
    {0x57, NoArg<nvs_SetViLuminance>},
};

// The record is passed as writable because nvs_SetVideoPara stores the replaced words in it.
int SlotVideoPara(void *h, void *rec) {
  return qxrcmd::Locked(h, [rec](VideoChannel *vc) { return nvs_SetVideoPara(vc, static_cast<int32_t *>(rec)); });
}

}  // namespace

// The count may be omitted by passing null, but the rows have no end marker, so a caller that
// walks the table needs it.
const NvsAttrRow *nvs_PictureAttributes(int *count) {
  if (count) *count = static_cast<int>(sizeof kPictureRows / sizeof kPictureRows[0]);
  return kPictureRows;
}

void nvs_FillPictureSlots(NvsModule *t) { t->module_SetVideoPara = SlotVideoPara; }

}  // namespace qxravlon
