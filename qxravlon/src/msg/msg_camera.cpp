// Camera-parameter templates and the infrared lamp: single template entries
// ("CAMERAPARA"), the stream's current template ("CURRENTTEMPLATE", whose
// change reports every entry of the template) and the lamp parameter
// ("DOMEPARA").
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg_capability.h"
#include "msg/msg_common.h"
#include "msg/msg_device.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

constexpr int kTemplates = 8;
constexpr int kTemplateDefaults = 255;  // the answer to a restore-defaults request
// Wire number, template, entry type and five values; all eight must be present even for an entry
// that uses fewer values.
constexpr int kCameraWords = 8;
constexpr int kDomeWords = 6;
constexpr int kLampSelector = 19;
// Result for a message that is well formed but names an entry or selector not kept here, or a
// day/night entry that the dome manages itself.
constexpr int kIgnored = -8;
constexpr int kCodeDefaults = 0x5001;
constexpr int kCodeCurrentTemplate = 0x3500;
constexpr int kCodeLamp = 0x6005;
constexpr int kDomeSelfSwitch = 2;

// One template entry: its device type, report code, field offset and
// number of values (1: a single value, reported by value).
struct EntryRow {
  int type;
  int code;
  size_t offset;
  int values;
};
#define QXR_ENTRY(type, code, field, n) {type, code, offsetof(CamTemplate, field), n}
// Messages find a row by type, reports by code. The value count may not exceed 5, the number of
// values AnalyseCameraPara reads, and each field must consist of 32-bit words because Field treats
// it as an int32_t array.
const EntryRow kEntries[] = {
    QXR_ENTRY(1, 0x3001, m_stWideDynamic, 3), QXR_ENTRY(4, 0x3004, m_stShutter, 4),
    QXR_ENTRY(5, 0x3005, m_stGain, 4),        QXR_ENTRY(6, 0x3006, m_stImageStyle, 3),
    QXR_ENTRY(8, 0x3008, m_stNoise, 3),       QXR_ENTRY(12, 0x300c, m_stBrightCtrl, 4),
    QXR_ENTRY(13, 0x300d, m_stWhiteBalance, 5), QXR_ENTRY(19, 0x3013, m_stSceneMode, 2),
    QXR_ENTRY(22, 0x3016, m_stDayNightMode, 3), QXR_ENTRY(26, 0x3017, m_iSmartIR, 1),
    QXR_ENTRY(39, 0x3027, m_iBrightness, 1),  QXR_ENTRY(40, 0x3028, m_iContrast, 1),
    QXR_ENTRY(41, 0x3029, m_iSaturation, 1),  QXR_ENTRY(42, 0x302a, m_iChroma, 1),
};
#undef QXR_ENTRY

// The order in which a current-template change reports the template.
const int kBroadcast[] = {0x3004, 0x3005, 0x3008, 0x3027, 0x3028, 0x3029,
                          0x302a, 0x3001, 0x3016, 0x3006, 0x3013, 0x300d};

const EntryRow *EntryOfType(int type) {
  for (const EntryRow &e : kEntries)
    if (e.type == type) return &e;
  return nullptr;
}
// _inner_SendCameraParaToAll dereferences the result unchecked, so each code in kBroadcast needs a
// row in kEntries.
const EntryRow *EntryOfCode(int code) {
  for (const EntryRow &e : kEntries)
    if (e.code == code) return &e;
  return nullptr;
}

int32_t *Field(CamTemplate *t, const EntryRow &e) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(t) + e.offset);
}

int ReportEntry(NvsItem *item, int wire, CamTemplate *t, const EntryRow &e) {
  int32_t *f = Field(t, e);
  // A single value travels as a plain number, a longer entry as pointer and size: four values make
  // 16 bytes.
  if (e.values == 1) return ReportChnParam(item, wire, e.code, *f);
  return ReportChnParam(item, wire, e.code, ReportValue(f, sizeof *f * static_cast<size_t>(e.values)));
}

bool Missing(char **argv, int argc, int words) {
  for (int i = 0; i < words; ++i) {
    if (!Arg(argv, argc, i)) {
      QXR_LOGE("i = %d", i);
      return true;
    }
  }
  return false;
}

// Stores one template entry and, for a set message (isSet 1), reports it when its template is the
// one in use. The checks run from the cheapest to the record lookup, and each failure has its own
// result code.
int AnalyseCameraPara(NvsItem *item, char **argv, int argc, int isSet) {
  if (!item || !argv) {
    QXR_LOGE("");
    return QXR_ERR_ARG;
  }
  if (Missing(argv, argc, kCameraWords)) return QXR_ERR_OBJECT;
  const int wire = ArgInt(argv, argc, 0), tmpl = ArgInt(argv, argc, 1), type = ArgInt(argv, argc, 2);
  int32_t v[5];
  for (int i = 0; i < 5; ++i) v[i] = ArgInt(argv, argc, 3 + i);
  // A restore-defaults answer is only passed on as a report; no template is changed, and isSet
  // plays no part. It has to be handled before the range check below, which would refuse 255.
  if (tmpl == kTemplateDefaults) {
    if (!WireInRange(item, wire)) return QXR_ERR;
    int32_t rec[6] = {v[0], 1, v[1], 0, 0, 0};
    int r = ReportChnParam(item, wire, kCodeDefaults, RecordOf(rec));
    QXR_LOGI("iRet= %d ,%d %s", r, __LINE__, __func__);
    return r;
  }
  if (tmpl < 0 || tmpl >= kTemplates) {
    QXR_LOGE("iTemplateIndex = %d\n", tmpl);
    return QXR_ERR_STATE;
  }
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChnNo = %d\n", wire);
    return QXR_ERR_SEND;
  }
  const Wire w = SplitWire(item, wire);
  VideoParam *p = ChannelRecord(item, w.channel);
  if (!p) return -6;
  VideoGroupParam *g = w.stream == 0 ? &p->m_stMainParam : &p->m_stSubParam;
  CamTemplate *t = &g->m_stCamTemplate[tmpl];
  // Written before the type is looked up, so the template is numbered even if the entry is then
  // ignored.
  t->m_iTemplateNo = tmpl;
  const EntryRow *e = EntryOfType(type);
  if (!e) return kIgnored;
  // Keeps the mode that GroupSphere put into the templates when the dome announced that it
  // switches day and night itself.
  if (type == 22 && p->m_stCap.m_iDomeWord[3] == kDomeSelfSwitch) return kIgnored;
  int32_t *f = Field(t, *e);
  // A single-value entry takes its value from argument 4 (v[1]), whereas longer entries start at
  // argument 3 (v[0]).
  if (e->values == 1) {
    *f = v[1];
  } else {
    for (int i = 0; i < e->values; ++i) f[i] = v[i];
    // For the noise entry the pair 1, 0 is stored as 0, 1; the third value is kept as received.
    // The report below therefore shows the changed pair.
    if (type == 8 && v[0] == 1 && v[1] == 0) {
      f[0] = 0;
      f[1] = 1;
    }
  }
  // Entries of other templates are stored silently. They are reported when
  // _inner_AnalyseCurrentTempMsg makes their template current.
  if (isSet == 1 && tmpl == g->m_iCurTemplate) ReportEntry(item, wire, t, *e);
  return QXR_OK;
}

int AnalyseDomePara(NvsItem *item, char **argv, int argc, int isSet) {
  if (!item || !argv) return QXR_ERR_ARG;
  if (Missing(argv, argc, kDomeWords)) return QXR_ERR_OBJECT;
  int wire = ArgInt(argv, argc, 0);
  if (wire == NVS_ALL_CHANNELS) wire = 0;
  const int selector = ArgInt(argv, argc, 1), second = ArgInt(argv, argc, 2);
  const int para = ArgInt(argv, argc, 3);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChnNo = %d\n", wire);
    return QXR_ERR_SEND;
  }
  VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel);
  if (!p) return -6;
  if (selector != kLampSelector) return kIgnored;
  // A nonzero second word is accepted but changes nothing.
  if (second != 0) return QXR_OK;
  // The parameter is stored first, then reported as ability 103 of group 1, with the number as
  // text because the ability record holds a character array. If that report fails, the lamp report
  // is not sent, though the stored value stays.
  p->m_iInfraredLampType = 0;
  p->m_iInfraredLampPara = para;
  NvsAbility a{};
  a.m_iGroup = 1;
  a.m_iAbility = 103;
  std::snprintf(a.m_cValue, sizeof a.m_cValue, "%d", para);
  QXR_LOGI("%s,%d, ifunc_atype : %d  ifunc_btype : %d  para : %s \n", __func__, __LINE__, a.m_iGroup, a.m_iAbility,
           a.m_cValue);
  int r = ReportChnParam(item, wire, QXR_PARAM_ABILITY, RecordOf(a));
  if (r != 0) return r;
  if (isSet == 1) ReportChnParam(item, wire, kCodeLamp, para);
  return QXR_OK;
}

}  // namespace

// The broadcast carries the twelve entries the template messages name; the
// backlight-control and smart-infrared entries go out in the full report.
int _inner_SendCameraParaToAll(NvsItem *item, int wire, int stream, int tmpl) {
  // The template index is used unchecked below, so the caller must pass 0..7. A stream without a
  // channel object gets no reports and returns QXR_ERR_STATE.
  VideoChannel *vc = videochannel_search(item, SplitWire(item, wire).channel, stream);
  if (!vc) {
    QXR_LOGE("NULL == pVideoChan");
    return QXR_ERR_STATE;
  }
  VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType);
  if (!g) {
    QXR_LOGE("NULL == pTmpCarmParam");
    return QXR_ERR_SEND;
  }
  CamTemplate *t = &g->m_stCamTemplate[tmpl];
  for (int code : kBroadcast) ReportEntry(item, wire, t, *EntryOfCode(code));
  return QXR_OK;
}

int _inner_AnalyseCurrentTempMsg(NvsItem *item, char **argv, int argc) {
  if (!item || !Arg(argv, argc, 0) || !Arg(argv, argc, 1)) {
    QXR_LOGE("pThis=%p,_cCmd=%p", static_cast<void *>(item), static_cast<void *>(argv));
    return QXR_ERR_ARG;
  }
  const int wire = ArgInt(argv, argc, 0), tmpl = ArgInt(argv, argc, 1);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChnNo=%d,2*pThis->m_iChannelNum=%d", wire, 2 * item->m_iChannelNum);
    return QXR_ERR_OBJECT;
  }
  if (tmpl < 0 || tmpl >= kTemplates) {
    QXR_LOGE("iCurrentTemp=%d", tmpl);
    return QXR_ERR_STATE;
  }
  const Wire w = SplitWire(item, wire);
  VideoGroupParam *target = videoparam_group(ChannelRecord(item, w.channel), w.stream);
  if (!target) {
    QXR_LOGE("NULL == piCurrentTemp");
    return -6;
  }
  // The group is also looked up through the stream channel and its own m_iStreamType, so the
  // choice is recorded there too, even if that type differs from w.stream.
  if (VideoChannel *vc = videochannel_search(item, w.channel, w.stream))
    if (VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType)) g->m_iCurTemplate = tmpl;
  target->m_iCurTemplate = tmpl;
  // The new template number goes out before its entries. Both it and the stored number remain even
  // when the broadcast below fails, for example because the stream has no channel.
  ReportChnParam(item, wire, kCodeCurrentTemplate, tmpl);
  int r = _inner_SendCameraParaToAll(item, wire, w.stream, tmpl);
  return r == QXR_OK ? QXR_OK : r;
}

// The call argument is expanded inside the conditional, so the parser runs only after CheckCall
// has accepted the arguments. #name hands the handler's own name to CheckCall.
#define QXR_CAMERA_HANDLER(name, call)                                                 \
  int name(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {    \
    int r = CheckCall(#name, frame, text, argv, argc, item);                           \
    return r != QXR_OK ? r : call;                                                     \
  }
// The last argument is isSet: with 0 the value is stored without its set report, with 1 that
// report may follow.
QXR_CAMERA_HANDLER(_gCamerapara_Handle, AnalyseCameraPara(static_cast<NvsItem *>(item), argv, argc, 0))
QXR_CAMERA_HANDLER(_sCamerapara_Handle, AnalyseCameraPara(static_cast<NvsItem *>(item), argv, argc, 1))
QXR_CAMERA_HANDLER(_gColorToGaryInfraredLampPara_Handle, AnalyseDomePara(static_cast<NvsItem *>(item), argv, argc, 0))
QXR_CAMERA_HANDLER(_sColorToGaryInfraredLampPara_Handle, AnalyseDomePara(static_cast<NvsItem *>(item), argv, argc, 1))
#undef QXR_CAMERA_HANDLER

}  // namespace qxrmsg

}  // namespace qxravlon
