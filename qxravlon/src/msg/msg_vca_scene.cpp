// Analytics store locator and the scene, cruise, time-segment, template,
// diagnosis, flash, list, pause, alarm and alarm-link messages. A handler
// parses into cleared locals, locates its target (a miss ends it with -1,
// nothing stored), stores, and reports a record built on its stack.

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/qxr_text.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_vca_scene.h"
#include "qx_string.h"

namespace qxravlon {

namespace {

// Turns analytics messages, whose arguments arrive as an argv array of text, into stored device
// state and, for many of them, a packed report. Thin handlers with the common frame signature pass
// to shared workers, and a flag separates the two variants where they differ. A worker checks the
// call, reads arguments by position, often through field maps, and resolves wire and scene to an
// address through one locator. It then copies the values into the slot found and hands a
// fixed-layout record to the reporter. The alarm link functions sit outside the handler namespace
// and make their own argument checks, but follow the same path.
constexpr int kTemplateScene = VCA_SCENE_ID_SECOND;  // only scene 31 rule 10 reports templates
constexpr int kTemplateRule = 10;
constexpr int kSceneNameBytes = 32;
constexpr int kSceneWordChars = 31;
constexpr int kReplyModeWords = 3;
constexpr int kConfirmModeWords = 4;
constexpr int kVideoDiagTypes = 9;
constexpr int kAudioDiagTypes = 5;
// The byte sizes open the diagnosis records and must match the word counts below: 24 words of 4
// bytes make 96, and 15 make 60.
constexpr int kAvdBytes = 96;
constexpr int kAadBytes = 60;
constexpr int kAvdWords = 24;
constexpr int kAadWords = 15;
constexpr int kDiagPairs = 5;  // w5: the first {value, value} pair
constexpr uint32_t kAadEnableBit = 0x10000;
constexpr int kEnableShift = 16;
constexpr int kTemplateNames = 5;
constexpr int kFlashPairs = 3;
// Three leading words, then two modes, each with two groups of three values: 3 + 2 * 2 * 3 = 15.
constexpr int kFlashWords = 15;
constexpr int kVcaListEntries = 99;
constexpr int kVcaListFace = 9;
constexpr int kVcaListOne = 1;
constexpr uint32_t kSysBit8 = 1u << 8;
constexpr uint32_t kListBit9 = 1u << 9;
// Counts the tabs and characters but not the final NUL, so the text field needs at least 255
// bytes.
constexpr int kAlarmTextMax = 254;
constexpr int kVcaAlarmType = 4;
// The link report fills the first nine words; the rest stay zero from the array initialiser.
constexpr int kLinkRecordWords = 73;
constexpr int kAnyTypeMethod = 12;  // link method 0 stands for 12

// The cast matches only VCA_ADDR_SCENE, for which the locator returns a VcaScene; kind and cast
// have to change together. The result is null when wire or scene does not resolve.
VcaScene *SceneOf(NvsItem *item, int wire, int scene) {
  return static_cast<VcaScene *>(inner_GetVcaParamAddr(wire, scene, VCA_ANY_RULE, item, VCA_ADDR_SCENE));
}
// Scene 0 is passed because the locator checks the scene id for every kind, although the channel
// address does not depend on it.
IpcVcaParam *ChannelOf(NvsItem *item, int wire) {
  return static_cast<IpcVcaParam *>(inner_GetVcaParamAddr(wire, 0, VCA_ANY_RULE, item, VCA_ADDR_CHANNEL));
}

#pragma pack(push, 1)
// Packing puts m_iExt at offset 39, right after the 31-byte name. With default alignment it would
// move to 40 and the record would grow to 56 bytes. Because m_iExt is unaligned, it is filled by
// memcpy.
struct SceneModeRecord {  // 0x354, 52 bytes
  int32_t m_iSceneNo;
  int32_t m_iAnyType;
  char m_cName[31];
  int32_t m_iExt[3];
  char m_cZero;
};
#pragma pack(pop)
static_assert(sizeof(SceneModeRecord) == 52, "the scene mode record is 52 bytes");

}  // namespace

// --------------------------------------------------------------- locator
void *inner_GetVcaParamAddr(int wire, int sceneId, int rule, NvsItem *item, int kind) {
  // Device, wire and scene are checked before the kind is looked at, so a caller that wants only
  // the channel must still pass a scene id that exists.
  if (!item || wire < 0 || wire > item->m_iRealVidChnNum) return nullptr;
  if (sceneId != VCA_SCENE_ID_MAIN && sceneId != VCA_SCENE_ID_SECOND) return nullptr;
  VideoParam *vp = videoparam_find_ex(wire, item);
  if (!vp) return nullptr;
  IpcVcaParam &vca = vp->m_stIpcVcaParm;
  // The scene id is not an index: the main id selects entry 0 and the second id entry 1. The check
  // above has already ruled out other ids.
  VcaScene &scene = vca.m_stScene[sceneId == VCA_SCENE_ID_MAIN ? 0 : 1];
  switch (kind) {
    case VCA_ADDR_CHANNEL:
      return &vca;
    case VCA_ADDR_SCENE:
      return &scene;
    case VCA_ADDR_RULE:
      // The rule is range-checked for this kind alone, which is why the scene and channel lookups
      // can pass VCA_ANY_RULE.
      return rule >= 0 && rule < VCA_RULES ? &scene.m_stRule[rule] : nullptr;
    default:
      return nullptr;
  }
}

int _vca_IsVcaProductModel(int value) {
  // Thirteen entries are in use and the last three are -1 padding. The loop skips the padding, so
  // a value of -1 yields 0 rather than a match.
  static const int kModels[16] = {128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 144, -1, -1, -1};
  for (int m : kModels)
    if (m == value && m != -1) return 1;
  return 0;
}

// Normalises the wire's link method and filters it: 0 becomes 12, the five listed values pass
// unchanged, and others give -1. The caller uses the result as an index into m_stLink, so a new
// case here also needs a slot there.
int VcaLinkMethod(int method) {
  if (method == 0) method = kAnyTypeMethod;
  switch (method) {
    case 9:
    case 10:
    case 12:
    case 15:
    case 16:
      return method;
    default:
      return -1;
  }
}

// Decides whether a link message of this type may go on with the rule number it carries. Only
// VCA_LINK_TYPE_RULE succeeds, and it leaves *rule as the caller set it. The face type sets *rule
// to -1 and still returns an error, and so does a channel that does not resolve.
int _inner_GetRuleId(int wire, int type, int *rule, NvsItem *item) {
  if (type < 0 || !rule) {
    QXR_LOGI("%s[%d],_iType = %d", __func__, __LINE__, type);
    return QXR_ERR;
  }
  if (!ChannelOf(item, wire)) return QXR_ERR;
  if (type == VCA_LINK_TYPE_FACE) {
    *rule = -1;
    return QXR_ERR;
  }
  if (type == VCA_LINK_TYPE_RULE) {
    QXR_LOGI("%s[%d],*_iPara= %d", __func__, __LINE__, *rule);
    return QXR_OK;
  }
  QXR_LOGI("%s[%d],_iType= %d", __func__, __LINE__, type);
  return QXR_ERR;
}

namespace {

// The analytics alarm link: 0 channel, 2 rule, 3 reserved word, 4 link
// method, then its three parameters; 8 must be 0.
constexpr auto kVcaLinkParamMap = qxrmsg::MapOf<VcaLinkParam>({
    QXR_FIELD(VcaLinkParam, m_iParam1, 5),
    QXR_FIELD(VcaLinkParam, m_iParam2, 6),
    QXR_FIELD(VcaLinkParam, m_iParam3, 7),
});

// Shared by both alarm link entry points. It validates rule, method and type before looking up the
// link slot, so a rejected message changes nothing. The confirm flag affects only the stored
// reserved word and the log text.
int VcaAlarmLinkMsg(const char *name, char **argv, int argc, NvsItem *item, int type, bool confirm) {
  if (!argv || !item) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  using qxrmsg::ArgInt;
  const int chn = ArgInt(argv, argc, 0);
  int rule = ArgInt(argv, argc, 2);
  // The tables hold rules 0 to 32.
  if (rule < 0 || rule >= VCA_LINK_RULES || ArgInt(argv, argc, 8) != 0) return QXR_ERR;
  // Normalised before use, so a message with method 0 is stored and reported as method 12.
  const int method = VcaLinkMethod(ArgInt(argv, argc, 4));
  if (method < 0) return QXR_ERR;
  int r = _inner_GetRuleId(chn, type, &rule, item);
  if (r != QXR_OK) {
    QXR_LOGI("%s[%d], iRet = %d", name, __LINE__, r);
    return r;
  }
  VcaAlarmLink *link = static_cast<VcaAlarmLink *>(inner_GetVcaAlarmLinkAddr(chn, 0, rule, item, type));
  // A missing slot ends the message with QXR_OK, unlike the other lookups here: nothing is stored
  // or reported, yet the caller sees success.
  if (!link) return QXR_OK;
  const int reserved = ArgInt(argv, argc, 3);
  VcaLinkParam params{};
  qxrmsg::ParseFields(qxrmsg::MsgArgs{argv, argc, 0}, kVcaLinkParamMap, &params);
  link->m_iChannel = chn;
  link->m_iSceneNo = 0;
  // Two similar names: m_iLinkType holds the alarm type passed by the caller, while iLinkType, set
  // below, holds the link method.
  link->m_iLinkType = type;
  link->m_iRuleNo = rule;
  // A confirmation shifts 13 to 14 and 14 to 15 in the stored copy; other values, and all values
  // of a reply, are kept as received. The report below still carries the unshifted number.
  link->m_iReserved = confirm && (reserved == 13 || reserved == 14) ? reserved + 1 : reserved;
  link->iLinkType = method;
  // Parameters are kept per method, so storing method 9 leaves those of method 10 in place.
  // iLinkType tells which method came last.
  link->m_stLink[method] = params;
  QXR_LOGI("%s %d iChnNO = %d iSceneNO = %d iRuleId = %d m_iType = %d         m_iReserved = %d iLinkType = %d "
           "iParam1 = %d m_iParam2 = %d m_iParam3 = %d%s",
           name, __LINE__, chn, 0, rule, type, link->m_iReserved, method, params.m_iParam1, params.m_iParam2,
           params.m_iParam3, confirm ? "  " : "");
  int32_t rec[kLinkRecordWords] = {chn,  type, rule, reserved, method, params.m_iParam1, params.m_iParam2,
                                   params.m_iParam3, 0};
  // The record names the channel; the report goes to the first stream.
  ReportChnParam(item, 0, QXR_PARAM_VCA_LINK, RecordOf(rec));
  return QXR_OK;
}

}  // namespace

int _inner_GetVcaAlarmLink(char **argv, int argc, NvsItem *item, int type) {
  return VcaAlarmLinkMsg(__func__, argv, argc, item, type, false);
}

int _inner_SetVcaAlarmLink(char **argv, int argc, NvsItem *item, int type) {
  return VcaAlarmLinkMsg(__func__, argv, argc, item, type, true);
}

namespace qxrmsg {

namespace {

// ------------------------------------------------------------ field maps
// Most messages start with the wire number, the scene and the rule.
struct SceneHead {
  // Filled by kSceneHeadMap and unpacked with structured bindings in the workers, so the order of
  // these members matters: swapping two would silently swap the bound names.
  int32_t chn, scene, rule;
};
constexpr auto kSceneHeadMap = MapOf<SceneHead>({
    QXR_FIELD(SceneHead, chn, 0),
    QXR_FIELD(SceneHead, scene, 1),
    QXR_FIELD(SceneHead, rule, 2),
});

// SCENETIMESEG: 0 wire, then the segment in wire order.
constexpr auto kTimeSegMap = MapOf<VcaTimeSeg>({
    QXR_FIELD(VcaTimeSeg, Type, 1),    QXR_FIELD(VcaTimeSeg, Weekday, 2), QXR_FIELD(VcaTimeSeg, Segment, 3),
    QXR_FIELD(VcaTimeSeg, SceneID, 4), QXR_FIELD(VcaTimeSeg, Enable, 5),  QXR_FIELD(VcaTimeSeg, Times, 6),
});

// VIDEODIAGNOSE and AUDIODIAGNOSE after the head: 3 a word, 4 the type,
// 5 the enable, then the type's values (audio: one).
constexpr auto kVideoDiagMap = MapOf<VcaDiagItem>({
    QXR_FIELD(VcaDiagItem, m_iWords[0], 3), QXR_FIELD(VcaDiagItem, m_iWords[1], 4),
    QXR_FIELD(VcaDiagItem, m_iWords[2], 5), QXR_FIELD(VcaDiagItem, m_iWords[3], 6),
    QXR_FIELD(VcaDiagItem, m_iWords[4], 7),
});
// One value fewer than the video map, so m_iWords[4] stays zero in the cleared item and is stored
// that way.
constexpr auto kAudioDiagMap = MapOf<VcaDiagItem>({
    QXR_FIELD(VcaDiagItem, m_iWords[0], 3), QXR_FIELD(VcaDiagItem, m_iWords[1], 4),
    QXR_FIELD(VcaDiagItem, m_iWords[2], 5), QXR_FIELD(VcaDiagItem, m_iWords[3], 6),
});

// ALERTTEMPLATENAME after the head: template number (1 to 5), alert name,
// set flag.
using TemplateName = int32_t[3];
// Each field gives the argument position, the byte offset in the array and the size, so arguments
// 3, 4 and 5 land in words 0, 1 and 2.
constexpr auto kTemplateNameMap =
    MapOf<TemplateName>({MakeField(3, 0, 4), MakeField(4, 4, 4), MakeField(5, 8, 4)});

// SUSPENDVCA: 0 wire, then the two pause bytes.
using Pause = uint8_t[2];
constexpr auto kPauseMap = MapOf<Pause>({MakeField(1, 0, 1, Conv::kByte), MakeField(2, 1, 1, Conv::kByte)});

// ALARM VCA: 0 wire, then the alarm's words (the text is built apart).
constexpr auto kVcaAlarmMap = MapOf<AlarmNotifyInfo>({
    QXR_FIELD(AlarmNotifyInfo, m_iState, 1),    QXR_FIELD(AlarmNotifyInfo, m_iWord1, 2),
    QXR_FIELD(AlarmNotifyInfo, m_iWords[0], 3), QXR_FIELD(AlarmNotifyInfo, m_iWords[1], 4),
    QXR_FIELD(AlarmNotifyInfo, m_iWords[2], 5), QXR_FIELD(AlarmNotifyInfo, m_iWords[3], 6),
    QXR_FIELD(AlarmNotifyInfo, m_iWords[4], 7), QXR_FIELD(AlarmNotifyInfo, m_iWords[5], 8),
    QXR_FIELD(AlarmNotifyInfo, m_iLast, 9),
});

SceneHead HeadOf(char **argv, int argc) {
  SceneHead h{};
  ParseFields(MsgArgs{argv, argc, 0}, kSceneHeadMap, &h);
  return h;
}

// Opens a handler: a failed check returns its code at once, otherwise item is declared for the
// code that follows. It relies on the enclosing function naming its parameters frame, text, argv,
// argc and user, and it declares r_, so it fits once per scope and cannot be the body of an
// unbraced if.
#define QXR_VCA_CHECK(name)                                               \
  int r_ = CheckCall(name, frame, text, argv, argc, user);                \
  if (r_ != QXR_OK) return r_;                                            \
  NvsItem *item = static_cast<NvsItem *>(user)

// ------------------------------------------------------------ scene mode
int AnyScene(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool confirm) {
  QXR_VCA_CHECK(name);
  const int chn = ArgInt(argv, argc, 0);
  const int sceneNo = ArgInt(argv, argc, 1);
  char sceneName[256];
  std::memset(sceneName, 0, sizeof sceneName);
  if (const char *a2 = Arg(argv, argc, 2)) {
    std::snprintf(sceneName, sizeof sceneName, "%s", a2);
    // The conversion works in place in a buffer much larger than the stored name, so text that
    // grows in UTF-8 has room. Cutting to the stored size comes afterwards, because the limit
    // applies to the converted bytes.
    qx_TextGB2312ToUtf8(Charset(item), sceneName, sizeof sceneName);
    sceneName[sizeof sceneName - 1] = '\0';
    CutUtf8(sceneName, kSceneNameBytes);
  }
  int mode = 0;
  int32_t ext[3] = {0, 0, 0};
  const char *a3 = Arg(argv, argc, 3);
  // Without a comma the whole argument is the mode, and the three extra words stay zero.
  if (!a3 || !std::strchr(a3, ',')) {
    mode = qx_atoi(a3);
  } else {
    int commas = 0;
    for (const char *p = a3; *p; ++p) commas += *p == ',';
    // A confirmation may carry four words, a reply three. For "5,1,2,3" a confirmation passes a
    // limit of 4 and can fill all three extra words; a reply passes 3, so the third extra word
    // stays zero. The limit must not exceed the four rows of words.
    const int allowed = confirm ? (commas + 1 < kConfirmModeWords ? commas + 1 : kConfirmModeWords) : kReplyModeWords;
    char words[kConfirmModeWords][kSceneWordChars + 1];
    std::memset(words, 0, sizeof words);
    const int n = SplitString(a3, ",", words, sizeof words[0], allowed);
    QXR_LOGI("%s(%d) iModNum %d param=%s%s", name, __LINE__, n, a3, confirm ? "" : " ");
    if (n > 0) {
      mode = qx_atoi(words[0]);
      // Word 0 is the mode, so word i goes to ext[i - 1]; the bound of 3 matches the size of ext.
      for (int i = 1; i < n && i <= 3; ++i) ext[i - 1] = qx_atoi(words[i]);
    }
  }
  if (!confirm)
    QXR_LOGI("%s,%d, iChannelNo = %d iScene = %d iAnyType = %d iAnyType1 = %d.", name, __LINE__, chn, sceneNo, mode,
             ext[0]);
  VcaScene *scene = SceneOf(item, chn, sceneNo);
  if (!scene) return QXR_ERR;
  scene->m_iAnyType = mode;
  std::memcpy(scene->m_cSceneName, sceneName, kSceneNameBytes);
  std::memcpy(scene->m_iAnyExtType, ext, sizeof ext);
  item->m_iEquipType = 0;
  QXR_LOGI("%s,%d, iChannelNo = %d iScene = %d iAnyType = %d.iAnyExtType=%d %d %d", name, __LINE__, chn, sceneNo, mode,
           ext[0], ext[1], ext[2]);
  SceneModeRecord rec;
  // Clears the record so that m_cZero, which is not assigned below, goes out as 0.
  std::memset(&rec, 0, sizeof rec);
  rec.m_iSceneNo = sceneNo;
  rec.m_iAnyType = mode;
  // The record's name field is one byte shorter than the stored name, hence its own size here and
  // not kSceneNameBytes.
  std::memcpy(rec.m_cName, sceneName, sizeof rec.m_cName);
  std::memcpy(rec.m_iExt, ext, sizeof ext);
  return ReportChnParam(item, chn, QXR_PARAM_VCA_SCENE_MODE, RecordOf(rec));
}

// Serves both cruise handlers. Besides the type it sets m_iCruiseSet, which marks that a value has
// been received, even when the type is 0.
int AnyCruise(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(name);
  const int chn = ArgInt(argv, argc, 0);
  IpcVcaParam *vca = ChannelOf(item, chn);
  if (!vca) return QXR_ERR;
  vca->m_iAnyCruiseType = ArgInt(argv, argc, 1);
  vca->m_iCruiseSet = 1;
  int32_t type = vca->m_iAnyCruiseType;  // reported as a pointer to the type
  return ReportChnParam(item, chn, QXR_PARAM_VCA_CRUISE, RecordOf(type));
}

int TimeSeg(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(name);
  const int chn = ArgInt(argv, argc, 0);
  VcaTimeSeg seg{};
  ParseFields(MsgArgs{argv, argc, 0}, kTimeSegMap, &seg);
  // Checked before storing because the segment indexes the table below. Weekdays run from 0 to 6.
  if (seg.Segment < 0 || seg.Segment >= VCA_TIME_SEGS || seg.Weekday < 0 || seg.Weekday > 6) return QXR_ERR;
  IpcVcaParam *vca = ChannelOf(item, chn);
  if (!vca) return QXR_ERR;
  // The slot is chosen by segment alone; the weekday travels inside the entry and does not select
  // one.
  vca->m_stTimeSeg[seg.Segment] = seg;
  // The report uses a different order from the wire: enable, scene and times come first, then
  // type, weekday and segment.
  int32_t rec[6] = {seg.Enable, seg.SceneID, seg.Times, seg.Type, seg.Weekday, seg.Segment};
  return ReportChnParam(item, chn, QXR_PARAM_VCA_TIME_SEG, RecordOf(rec));
}

// Gates both the log line and the report of the template and stage messages. It does not gate the
// store.
bool TemplateSlot(int scene, int rule) { return scene == kTemplateScene && rule == kTemplateRule; }

int AlertTemplate(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(name);
  const auto [chn, sceneNo, rule] = HeadOf(argv, argc);
  // The type and set words start at -1, which stays in place when argument 4 is absent and so
  // differs from a received 0.
  int32_t tpl[3] = {ArgInt(argv, argc, 3), -1, -1};
  if (Arg(argv, argc, 4)) {
    tpl[1] = ArgInt(argv, argc, 4);
    tpl[2] = ArgInt(argv, argc, 5);
  }
  if (TemplateSlot(sceneNo, rule))
    QXR_LOGI("%s %d iChannelNo = %d iScene = %d iRuleID = %d m_iTemplateNO = %d m_iType = %d m_iSet = %d", name,
             __LINE__, chn, sceneNo, rule, tpl[0], tpl[1], tpl[2]);
  item->m_iEquipType = 0;
  VcaScene *scene = SceneOf(item, chn, sceneNo);
  if (!scene) return QXR_ERR;
  std::memcpy(scene->m_stAlertTemplate, tpl, sizeof tpl);
  // The template is already stored here. For a scene and rule other than the reporting pair,
  // QXR_ERR means only that no report went out.
  if (!TemplateSlot(sceneNo, rule)) return QXR_ERR;
  // Scene and rule belong in words 9 and 10, after six zero words.
  int32_t rec[11] = {tpl[0], tpl[1], tpl[2], 0, 0, 0, 0, 0, 0, sceneNo, rule};
  return ReportChnParam(item, chn, QXR_PARAM_VCA_TEMPLATE, RecordOf(rec));
}

int AlertStage(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(name);
  const auto [chn, sceneNo, rule] = HeadOf(argv, argc);
  const int tno = ArgInt(argv, argc, 3), type = ArgInt(argv, argc, 4), level = ArgInt(argv, argc, 5);
  const int second = ArgInt(argv, argc, 6), method = ArgInt(argv, argc, 7), param1 = ArgInt(argv, argc, 8);
  int param2 = 0, param3 = 0;
  if (const char *a9 = Arg(argv, argc, 9)) {
    // With method 0 and first parameter 1 the second parameter is stored one higher: "4" becomes
    // 5. The sum is made in long long and then held to the 32-bit range, so the largest int does
    // not overflow.
    param2 = HoldInt32(static_cast<long long>(qx_atoi(a9)) + (method == 0 && param1 == 1 ? 1 : 0));
    param3 = -1;
  }
  if (TemplateSlot(sceneNo, rule))
    QXR_LOGI("%s %d iChannelNo = %d iScene = %d iRuleID = %d m_iTemplateNO = %d m_iType = %d m_iAlarmLevel = %d "
             "m_iSecond= %d m_iLinkType = %d m_iParam1 = %d m_iParam2= %d m_iParam3 = %d ",
             name, __LINE__, chn, sceneNo, rule, tno, type, level, second, method, param1, param2, param3);
  // Runs before the scene lookup, so the type is reset even when the scene is not found.
  item->m_iEquipType = 0;
  VcaScene *scene = SceneOf(item, chn, sceneNo);
  if (!scene) return QXR_ERR;
  // Type 0 uses level slot 0 whatever level it states: type 0 with level 3 is stored in slot 0,
  // while the report still says level 3.
  const int stageLevel = type == 0 ? 0 : level;
  if (stageLevel < 0 || stageLevel >= VCA_STAGE_LEVELS || method < 0 || method >= VCA_STAGE_METHODS) return QXR_ERR;
  VcaAlertStage &st = scene->m_stAlertStage[stageLevel];
  st.m_iSecond = second;
  st.m_iLinkType[method] = method;
  st.m_iParam1[method] = param1;
  st.m_iParam2[method] = param2;
  // Unlike the first two parameters, the third is held once per level, so each method's message
  // overwrites it.
  st.m_iParam3 = param3;
  if (!TemplateSlot(sceneNo, rule)) return QXR_ERR;
  int32_t rec[12] = {tno, type, 1, level, second, method, param1, param2, param3, sceneNo, rule, 0};
  return ReportChnParam(item, chn, QXR_PARAM_VCA_STAGE, RecordOf(rec));
}

// Stores one diagnosis item by type and reports it in a record laid out for all nine types, with
// only this type's bit and value pair filled in. The reply flag additionally sets m_iAvdMode.
int VideoDiag(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_VCA_CHECK(name);
  const auto [chn, sceneNo, rule] = HeadOf(argv, argc);
  VcaDiagItem d{};
  ParseFields(MsgArgs{argv, argc, 0}, kVideoDiagMap, &d);
  const int type = d.m_iWords[1], enable = d.m_iWords[2];
  if (type < 0 || type >= kVideoDiagTypes) return QXR_ERR;
  VcaScene *scene = SceneOf(item, chn, sceneNo);
  if (!scene) return QXR_ERR;
  scene->m_stVideoDiag[type] = d;
  if (reply) scene->m_iAvdMode = 1;
  int32_t rec[kAvdWords + 4] = {};
  rec[0] = kAvdBytes;
  // The enable is a device value: shifted as an unsigned word.
  rec[1] = static_cast<int32_t>((1u << type) | (static_cast<uint32_t>(enable) << kEnableShift));
  rec[3] = d.m_iWords[0];
  // Pairs start at word 5, so type 8 uses words 21 and 22, just below the closing word 23. Raising
  // kVideoDiagTypes would run into that word and needs a longer record.
  rec[kDiagPairs + 2 * type] = d.m_iWords[3];
  rec[kDiagPairs + 2 * type + 1] = d.m_iWords[4];
  rec[kAvdWords - 1] = 1;
  rec[kAvdWords] = sceneNo;
  rec[kAvdWords + 1] = rule;
  rec[kAvdWords + 2] = 1;
  rec[kAvdWords + 3] = 1;
  return ReportChnParam(item, chn, QXR_PARAM_VCA_AVD, RecordOf(rec));
}

int AudioDiag(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(name);
  const auto [chn, sceneNo, rule] = HeadOf(argv, argc);
  VcaDiagItem d{};
  ParseFields(MsgArgs{argv, argc, 0}, kAudioDiagMap, &d);
  const int type = d.m_iWords[1], enable = d.m_iWords[2];
  if (type < 0 || type >= kAudioDiagTypes) {
    QXR_LOGI("%s, %d, iType = %d", name, __LINE__, type);
    return QXR_ERR;
  }
  VcaScene *scene = SceneOf(item, chn, sceneNo);
  if (!scene) return QXR_ERR;
  scene->m_stAudioDiag[type] = d;
  int32_t rec[kAadWords + 3] = {};
  rec[0] = kAadBytes;
  // Only an enable of exactly 1 sets the flag bit, unlike the video record, which shifts the whole
  // value. Type 3 with enable 1 gives 8 + 65536 = 65544; with enable 2 it gives 8.
  rec[1] = static_cast<int32_t>((1u << type) + (enable == 1 ? kAadEnableBit : 0u));
  rec[3] = d.m_iWords[0];
  // Audio has one value per type, so the second word of each pair stays zero. Type 4 uses word 13,
  // and scene and rule follow from word 15.
  rec[kDiagPairs + 2 * type] = d.m_iWords[3];
  rec[kAadWords] = sceneNo;
  rec[kAadWords + 1] = rule;
  rec[kAadWords + 2] = 1;
  return ReportChnParam(item, chn, QXR_PARAM_VCA_AAD, RecordOf(rec));
}

}  // namespace

// The wrappers pass their own __func__, so log lines from a shared worker name the handler that
// was called.
int _vca_gAnyScene_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AnyScene(__func__, f, t, argv, argc, u, false); }
int _vca_sAnyScene_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AnyScene(__func__, f, t, argv, argc, u, true); }
int _vca_gAnyCruiseType_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AnyCruise(__func__, f, t, argv, argc, u); }
int _vca_sAnyCruiseType_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AnyCruise(__func__, f, t, argv, argc, u); }
int _vca_gScenetimeseg_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return TimeSeg(__func__, f, t, argv, argc, u); }
int _vca_sScenetimeseg_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return TimeSeg(__func__, f, t, argv, argc, u); }
int _vca_gAlertTemplate_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AlertTemplate(__func__, f, t, argv, argc, u); }
int _vca_sAlertTemplate_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AlertTemplate(__func__, f, t, argv, argc, u); }
int _vca_gAlertMultiStage_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AlertStage(__func__, f, t, argv, argc, u); }
int _vca_sAlertMultiStage_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AlertStage(__func__, f, t, argv, argc, u); }
// For video the reply variant is the one passing true, the reverse of the scene handlers, where
// true marks a confirmation.
int _vca_gVideoDiagnose_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return VideoDiag(__func__, f, t, argv, argc, u, true); }
int _vca_sVideoDiagnose_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return VideoDiag(__func__, f, t, argv, argc, u, false); }
int _vca_gAudioDiagnose_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AudioDiag(__func__, f, t, argv, argc, u); }
int _vca_sAudioDiagnose_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return AudioDiag(__func__, f, t, argv, argc, u); }

// Records the current scene number on the channel as received and sends no report; readers have to
// fetch it from the channel parameters.
int _vca_gCurrentScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(__func__);
  const int sceneNo = ArgInt(argv, argc, 1);
  QXR_LOGI("%s %d CurrentScene = %d", __func__, __LINE__, sceneNo);
  IpcVcaParam *vca = ChannelOf(item, ArgInt(argv, argc, 0));
  if (!vca) return QXR_ERR;
  vca->m_iCurSceneNO = sceneNo;
  QXR_LOGI("%s %d   pstEventParam->m_iCurSceneNO = %d CurrentScene = %d ", __func__, __LINE__, vca->m_iCurSceneNO,
           sceneNo);
  return QXR_OK;
}

int _vca_gAlertTemplateName_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(__func__);
  const auto [chn, sceneNo, rule] = HeadOf(argv, argc);
  TemplateName entry = {};
  ParseFields(MsgArgs{argv, argc, 0}, kTemplateNameMap, &entry);
  QXR_LOGI("%s %d iChannelNo = %d iScene = %d iRuleID = %d m_iTemplateNO = %d m_iAletName = %d m_iSetEnable = %d",
           __func__, __LINE__, chn, sceneNo, rule, entry[0], entry[1], entry[2]);
  item->m_iEquipType = 0;
  VcaScene *scene = SceneOf(item, chn, sceneNo);
  if (!scene) return QXR_ERR;
  // Template numbers count from 1 and slots from 0, so template 5 goes to slot 4. The check has to
  // come before the subtraction is used as an index.
  if (entry[0] < 1 || entry[0] > kTemplateNames) return QXR_ERR;
  std::memcpy(scene->m_stTemplateName[entry[0] - 1], entry, sizeof entry);
  return QXR_OK;
}

int _vca_WhiteFlashCnt_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(__func__);
  const int chn = ArgInt(argv, argc, 0);
  if (!WireInRange(item, chn)) {
    QXR_LOGE("iChannelNo=%d,not support", chn);
    return QXR_ERR_STATE;
  }
  int32_t rec[kFlashWords] = {};
  rec[0] = ArgInt(argv, argc, 1);
  const int mode = ArgInt(argv, argc, 2);
  // The mode picks the group offset below, so a value other than 0 or 1 falls back to 0 to stay
  // inside the record.
  rec[1] = mode == 0 || mode == 1 ? mode : 0;
  rec[2] = ArgInt(argv, argc, 3);
  // Pairs the message holds, at most three, whatever count it states.
  for (int i = 0; i < kFlashPairs && i < rec[2] && 5 + 2 * i < argc; ++i) {
    // The two values of a pair go to separate groups of three. Mode 0 uses words 3 to 5 and 9 to
    // 11, mode 1 words 6 to 8 and 12 to 14. With argc 8 and a stated count of 3, two pairs are
    // read, and word 2 still says 3.
    rec[3 + 3 * rec[1] + i] = ArgInt(argv, argc, 4 + 2 * i);
    rec[9 + 3 * rec[1] + i] = ArgInt(argv, argc, 5 + 2 * i);
  }
  // A missing channel record skips the store but not the report. The copy replaces all 15 words,
  // so values of the other mode become zero.
  if (VideoParam *p = ChannelRecord(item, SplitWire(item, chn).channel))
    std::memcpy(p->m_stFlashNum, rec, sizeof rec);
  return ReportChnParam(item, chn, QXR_PARAM_FLASH_NUM, RecordOf(rec));
}

// Stores one capability entry by index, adjusting some values first, and sends no report. The
// running sum is updated before that adjustment and before the index check, so it counts raw
// values, including those of indexes that are not stored.
int _vca_gVcaList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(__func__);
  const int chn = ArgInt(argv, argc, 0), index = ArgInt(argv, argc, 1);
  int value = ArgInt(argv, argc, 2);
  VideoParam *p = videoparam_find_ex(chn, item);
  if (!p) return QXR_ERR;
  // A sum over every value a device sends: held, never wrapped to the
  // other sign (the analytics reporter reads only whether it is above 0).
  p->m_iVcaListSum = HoldInt32(static_cast<long long>(p->m_iVcaListSum) + value);
  QXR_LOGI("%d %s iVcaListSum:%d iParam[0]:%d iParam[1] :%d\n", __LINE__, __func__, p->m_iVcaListSum, index, value);
  if (index == kVcaListFace) {
    if (value == 2) {
      p->m_iEnFaceST = 1;
      QXR_LOGI("face m_iEnFaceST %d %d %s\n", p->m_iEnFaceST, __LINE__, __func__);
    } else if (value == 1) {
      // Value 1 raises its own flag and is then stored as 0, while value 2 raises the other flag
      // and is stored unchanged. Neither flag is cleared here.
      p->m_iEnFaceQx = 1;
      value = 0;
      QXR_LOGI("face m_iEnFaceQx %d %d %s\n", p->m_iEnFaceQx, __LINE__, __func__);
    }
  } else if (index == kVcaListOne && value >= 1) {
    value = 1;
  }
  IpcVcaParam *vca = ChannelOf(item, chn);
  if (!vca) return QXR_ERR;
  // An index outside 0 to 98 is accepted without storing, so an entry unknown to this table does
  // not fail the message.
  if (index < 0 || index >= kVcaListEntries) return QXR_OK;
  if (index == 0 && (static_cast<uint32_t>(p->m_stCap.m_iSysBits) & kSysBit8))
    value = static_cast<int>(static_cast<uint32_t>(value) & ~kListBit9);
  // Must follow the adjustments above, since readers of the list see the adjusted value: 768 at
  // index 0 becomes 256 when system bit 8 is set.
  vca->m_iVcaList[index] = value;
  return QXR_OK;
}

int _vca_Suspendvca_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(__func__);
  const int chn = ArgInt(argv, argc, 0);
  if (!WireInRange(item, chn)) {
    QXR_LOGE("iChannelNo=%d,not support", chn);
    return QXR_ERR_STATE;
  }
  // Parsed straight into the device record, not a local, and the report refers to those same
  // bytes. The pair exists once per device; the wire number only passes the range check and labels
  // the report.
  ParseFields(MsgArgs{argv, argc, 0}, kPauseMap, &item->m_stDevInfo.m_cVcaSuspend);
  return ReportChnParam(item, chn, QXR_PARAM_VCA_SUSPEND, RecordOf(item->m_stDevInfo.m_cVcaSuspend));
}

int _alarm_Vca_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_VCA_CHECK(__func__);
  const int chn = ArgInt(argv, argc, 0);
  if (!WireInRange(item, chn)) {
    QXR_LOGE("iChannelNo=%d,not support", chn);
    return QXR_ERR_STATE;
  }
  AlarmNotifyInfo rec;
  std::memset(&rec, 0, sizeof rec);
  ParseFields(MsgArgs{argv, argc, 0}, kVcaAlarmMap, &rec);
  // Set after parsing; the type is fixed by this handler and is not read from the message.
  rec.m_iType = kVcaAlarmType;
  size_t len = 0;
  // The text repeats the arguments from position 2 on, each preceded by a tab; wire and state are
  // left out. Arguments "12" and "7" give a tab, 12, a tab and 7, five characters in all.
  for (int i = 2; i < argc; ++i) {
    // The extra 1 counts the leading tab, and it is also the length to copy below, where it covers
    // the NUL instead.
    const size_t n = std::strlen(argv[i]) + 1;
    if (len + n > static_cast<size_t>(kAlarmTextMax)) {
      rec.m_cDefaultMsg[0] = '\0';  // a text that would not fit is dropped whole
      break;
    }
    // Overwrites the NUL left by the previous argument, which joins the pieces into one string.
    rec.m_cDefaultMsg[len] = '\t';
    std::memcpy(rec.m_cDefaultMsg + len + 1, argv[i], n);  // with its NUL
    len += n;
  }
  return ReportChnAlarm(item, chn, QXR_ALARM_VCA, RecordOf(rec));
}

}  // namespace qxrmsg

}  // namespace qxravlon
