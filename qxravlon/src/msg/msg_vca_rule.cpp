// Analytics channel switch, advanced and target settings, rule headers and
// the event records of the rules. A handler parses into a cleared local
// record, locates its target (a miss ends it with -1, nothing stored),
// stores, and reports the record with its tail {scene, rule, 1}.
//
// Argument positions after a point list follow the count the device sent;
// they are computed in 64 bits, and a position at or past argc reads as
// missing (0), however large the count. A stored point count never exceeds
// the points the record holds.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_vca_scene.h"
#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

constexpr int kPoints = 8;        // points kept per list
constexpr int kAlertPoints = 32;  // the alert area keeps 32
constexpr int kOscSubAreas = 3;
constexpr int kOscAreaWords = 17;  // count and eight points
constexpr int kSvdLines = 4;
constexpr int kSvdLineWord = 2;  // first word of an SVD line
constexpr int kRuleNameBytes = 17;
constexpr int kEnabled = 1;
constexpr int kVcaOn = 2;  // the switch as stored and reported

// Event types a rule record selects.
enum {
  kEvTripwire = 0,
  kEvDBTripwire = 1,
  kEvPerimeter = 2,
  kEvOabLoi = 3,
  kEvPark = 4,
  kEvRun = 5,
  kEvOsc7 = 7,
  kEvOsc8 = 8,
  kEvAlert = 22,
};

// The arguments with positions that may lie anywhere.
struct Args {
  char **argv;
  int argc;
  bool Has(long long i) const { return i >= 0 && i < argc && argv[i]; }
  int Int(long long i) const { return Has(i) ? qx_atoi(argv[i]) : 0; }
  const char *Str(long long i) const { return Has(i) ? argv[i] : nullptr; }
};

int Kept(int count, int max) { return count < 0 ? 0 : (count > max ? max : count); }

// Reads `count` point words from `pos`, keeping at most `max` into
// words[0..2max-1]. A missing point gives false unless `zeroMissing`.
bool ReadPoints(const Args &a, long long pos, int count, int max, int32_t *words, bool zeroMissing) {
  const int n = Kept(count, max);
  for (int i = 0; i < n; ++i) {
    const char *w = a.Str(pos + i);
    if (!w) {
      if (zeroMissing) continue;
      return false;
    }
    ParsePoint(w, &words[2 * i], &words[2 * i + 1]);
  }
  return true;
}

VcaRule *RuleOf(NvsItem *item, int chn, int scene, int rule) {
  return static_cast<VcaRule *>(inner_GetVcaParamAddr(chn, scene, rule, item, VCA_ADDR_RULE));
}
VcaScene *SceneAt(NvsItem *item, int chn, int scene) {
  return static_cast<VcaScene *>(inner_GetVcaParamAddr(chn, scene, VCA_ANY_RULE, item, VCA_ADDR_SCENE));
}

// A record of N words followed by its tail, built on the stack and reported.
template <size_t N, size_t T>
int ReportWithTail(NvsItem *item, int chn, int code, const int32_t (&rec)[N], const int32_t (&tail)[T]) {
  int32_t out[N + T];
  std::memcpy(out, rec, sizeof rec);
  std::memcpy(out + N, tail, sizeof tail);
  return ReportChnParam(item, chn, code, reinterpret_cast<intptr_t>(out));
}

// Steps 3 to 6 of a rule event: locate the rule, set its event type when
// enabled, store the record and report it.
template <size_t N>
int FinishRule(NvsItem *item, int chn, int scene, int rule, int enable, int eventType, bool setsValid,
               int32_t (VcaRule::*field)[N], const int32_t (&rec)[N], int code) {
  VcaRule *r = RuleOf(item, chn, scene, rule);
  if (!r) return QXR_ERR;
  if (enable == kEnabled) {
    r->m_eEventType = eventType;
    if (setsValid) r->m_iValid = 1;
  }
  std::memcpy(r->*field, rec, sizeof rec);
  const int32_t tail[3] = {scene, rule, 1};
  return ReportWithTail(item, chn, code, rec, tail);
}

#define QXR_RULE_CHECK(name)                                  \
  int r_ = CheckCall(name, frame, text, argv, argc, user);    \
  if (r_ != QXR_OK) return r_;                                \
  NvsItem *item = static_cast<NvsItem *>(user);               \
  const Args a{argv, argc}

// ----------------------------------------------------------- the switch
int CfgChnReply(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  if (argc >= 3) {
    const int chn = a.Int(0);
    const int value = a.Int(1) == 1 ? kVcaOn : 0;
    if (!videoparam_find_ex(chn, item)) return QXR_ERR;
    if (VideoParam *p = ChannelRecord(item, SplitWire(item, chn).channel)) p->m_stIpcVcaParm.m_iVcaChnEn = value;
    return ReportChnParam(item, chn, QXR_PARAM_VCA_ENABLE, value);
  }
  const uint32_t enabled = static_cast<uint32_t>(a.Int(0));
  const char *a1 = a.Str(1);
  const uint32_t local = a1 && *a1 ? static_cast<uint32_t>(qx_atoi(a1)) : 0xffffffffu;
  QXR_LOGI("%s (%d)  iBitVcaChnEn=%d  iBitIsLocal=%d   pThis->m_iChannelNum=%d", name, __LINE__,
           static_cast<int>(enabled), static_cast<int>(local), item->m_iChannelNum);
  for (int i = 0; i < item->m_iChannelNum; ++i) {
    const uint32_t bit = 1u << (i < 31 ? i : 31);
    const int value = (enabled & bit) && (local & bit) ? kVcaOn : 0;
    QXR_LOGI("%s (%d)  chn%d  iVcaChnEn=%d", name, __LINE__, i, value);
    VideoParam *p = ChannelRecord(item, i);
    if (!p) continue;
    p->m_stIpcVcaParm.m_iVcaChnEn = value;
    ReportChnParam(item, i, QXR_PARAM_VCA_ENABLE, value);
  }
  return QXR_ERR;
}

int CfgChnConfirm(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const char *a1 = a.Str(1);
  const bool pair = a1 && *a1;
  const int chn = pair ? a.Int(0) : 0;
  const int value = (pair ? qx_atoi(a1) : a.Int(0)) == 1 ? kVcaOn : 0;
  if (chn >= 0)
    if (VideoParam *p = ChannelRecord(item, SplitWire(item, chn).channel)) p->m_stIpcVcaParm.m_iVcaChnEn = value;
  return ReportChnParam(item, chn, QXR_PARAM_VCA_ENABLE, value);
}

// ------------------------------------------------- advanced and target
int CfgAdv(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0);
  int32_t rec[VCA_ADVANCED_WORDS] = {};
  for (int i = 0; i <= 6; ++i) rec[i] = a.Int(1 + i);
  rec[7] = a.Int(10);
  rec[8] = a.Int(11);
  rec[9] = a.Int(8);
  rec[10] = a.Int(9);
  rec[11] = a.Int(12);
  for (int i = 12; i <= 17; ++i) rec[i] = a.Int(2 + i);
  const int scene = a.Int(13);
  if (reply) {
    VcaScene *s = SceneAt(item, chn, scene);
    if (!s) return QXR_ERR;
    std::memcpy(s->m_stAdvanced, rec, sizeof rec);
  }
  const int32_t tail[1] = {scene};
  return ReportWithTail(item, chn, QXR_PARAM_VCA_ADVANCED, rec, tail);
}

int CfgTarget(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0);
  int32_t rec[VCA_TARGET_WORDS] = {};
  rec[9] = a.Int(1);
  rec[10] = a.Int(2);
  rec[12] = a.Int(3);
  rec[13] = a.Int(4);
  rec[11] = a.Int(5);
  const int scene = a.Int(6);
  VcaScene *s = SceneAt(item, chn, scene);
  if (!s) return QXR_ERR;
  std::memcpy(s->m_stTarget, rec, sizeof rec);
  const int32_t tail[1] = {scene};
  return ReportWithTail(item, chn, QXR_PARAM_VCA_TARGET, rec, tail);
}

// ------------------------------------------------------------ rule header
int RuleSet(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), rule = a.Int(1), valid = a.Int(3), scene = a.Int(4);
  if (scene == VCA_SCENE_ID_SECOND && rule == 10) return QXR_ERR;  // the alert template's slot
  const char *rawName = a.Str(2);
  if (!rawName) {
    QXR_LOGE("Rulsname NULL");
    return QXR_ERR_STATE;
  }
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  std::snprintf(buf, sizeof buf, "%s", rawName);
  qx_TextGB2312ToUtf8(item->m_iCharset == NVS_CHARSET_GB2312 ? 1 : 0, buf, sizeof buf);
  buf[sizeof buf - 1] = '\0';
  // Cut to 16 bytes without splitting a character: the stored name keeps
  // its NUL within the 17 bytes.
  int len = static_cast<int>(std::strlen(buf));
  if (len >= kRuleNameBytes) {
    int at = kRuleNameBytes - 1;
    while (at > 0 && (static_cast<unsigned char>(buf[at]) & 0xC0) == 0x80) --at;
    std::memset(buf + at, 0, sizeof buf - static_cast<size_t>(at));
  }
  VcaRule *r = RuleOf(item, chn, scene, rule);
  if (!r) return QXR_ERR;
  r->m_iRuleID = rule;
  std::memcpy(r->m_cRuleName, buf, kRuleNameBytes);
  r->m_iValid = valid;
  if (reply)
    QXR_LOGI("%s(%d) iScene = %d m_iValid = %d   m_iRuleID = %d  m_cRuleName = %s ", name, __LINE__, scene, r->m_iValid,
             r->m_iRuleID, r->m_cRuleName);
  VcaRuleHeadRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.m_iSceneNo = scene;
  rec.m_iRuleID = rule;
  rec.m_iValid = valid;
  std::memcpy(rec.m_cRuleName, buf, kRuleNameBytes);
  return ReportChnParam(item, chn, QXR_PARAM_VCA_RULE, reinterpret_cast<intptr_t>(&rec));
}

// ------------------------------------------------------------ rule events
int Event0(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), rule = a.Int(1), enable = a.Int(2);
  int32_t rec[VCA_TRIPWIRE_WORDS] = {};
  rec[0] = VCA_TRIPWIRE_WORDS * 4;
  rec[1] = a.Int(3);
  rec[4] = a.Int(4);
  rec[5] = a.Int(5);
  rec[6] = a.Int(6);
  rec[7] = a.Int(7);
  rec[9] = a.Int(8);
  rec[10] = a.Int(9);
  rec[2] = a.Int(10);
  rec[3] = a.Int(11);
  if (!a.Has(12) || !a.Has(13)) {
    QXR_LOGE("Rulsname NULL");
    return QXR_ERR_STATE;
  }
  ParsePoint(a.Str(12), &rec[11], &rec[12]);
  ParsePoint(a.Str(13), &rec[13], &rec[14]);
  rec[15] = 10;
  rec[17] = rec[11] == rec[13] && rec[12] == rec[14] ? 0 : 2;
  rec[18] = rec[11];
  rec[19] = rec[12];
  rec[20] = rec[13];
  rec[21] = rec[14];
  const int scene = a.Int(14);
  return FinishRule(item, chn, scene, rule, enable, kEvTripwire, true, &VcaRule::m_stTripwire, rec,
                    QXR_PARAM_VCA_TRIPWIRE);
}

int TripWire(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), scene = a.Int(1), rule = a.Int(2), enable = a.Int(3);
  int32_t rec[VCA_TRIPWIRE_WORDS] = {};
  rec[0] = VCA_TRIPWIRE_WORDS * 4;
  rec[1] = a.Int(4);
  rec[2] = a.Int(9);
  rec[3] = a.Int(10);
  rec[6] = a.Int(5);
  rec[7] = a.Int(6);
  rec[9] = a.Int(7);
  rec[10] = a.Int(8);
  rec[15] = a.Int(11);
  rec[16] = a.Int(12);
  const int count = a.Int(13);
  rec[17] = Kept(count, kPoints);
  if (!ReadPoints(a, 14, count, kPoints, &rec[18], false)) return QXR_ERR;
  rec[11] = rec[18];
  rec[12] = rec[19];
  rec[13] = rec[20];
  rec[14] = rec[21];
  return FinishRule(item, chn, scene, rule, enable, kEvTripwire, true, &VcaRule::m_stTripwire, rec,
                    QXR_PARAM_VCA_TRIPWIRE);
}

int MulitTrip(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), scene = a.Int(1), rule = a.Int(2), enable = a.Int(3);
  int32_t rec[VCA_DBTRIPWIRE_WORDS] = {};
  rec[0] = VCA_DBTRIPWIRE_WORDS * 4;
  rec[1] = a.Int(4);
  rec[2] = a.Int(9);
  rec[3] = a.Int(10);
  rec[6] = a.Int(5);
  rec[7] = a.Int(6);
  rec[9] = a.Int(7);
  rec[10] = a.Int(8);
  rec[11] = a.Int(11);
  rec[12] = a.Int(12);
  rec[14] = a.Int(13);
  rec[13] = a.Int(14);
  const int n1 = a.Int(15);
  if (n1 < 0) return QXR_ERR;
  rec[15] = Kept(n1, kPoints);
  if (!ReadPoints(a, 16, n1, kPoints, &rec[16], false)) return QXR_ERR;
  const long long second = 16LL + n1;
  const int n2 = a.Int(second);
  if (n2 < 0) return QXR_ERR;
  rec[32] = Kept(n2, kPoints);
  if (!ReadPoints(a, second + 1, n2, kPoints, &rec[33], false)) return QXR_ERR;
  return FinishRule(item, chn, scene, rule, enable, kEvDBTripwire, false, &VcaRule::m_stDBTripwire, rec,
                    QXR_PARAM_VCA_DBTRIPWIRE);
}

int Event2(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), rule = a.Int(1), enable = a.Int(2);
  int32_t rec[VCA_PERIMETER_WORDS] = {};
  rec[0] = VCA_PERIMETER_WORDS * 4;
  rec[1] = a.Int(7);
  rec[2] = a.Int(8);
  rec[3] = a.Int(11);
  rec[4] = a.Int(12);
  rec[5] = a.Int(9);
  rec[6] = a.Int(10);
  rec[7] = a.Int(3);
  rec[8] = a.Int(4);
  rec[10] = a.Int(5);
  rec[11] = a.Int(6);
  const int n = a.Int(13);
  if (n < 1 || n > kPoints) return QXR_ERR;
  rec[14] = n;
  if (!ReadPoints(a, 14, n, kPoints, &rec[15], false)) return QXR_ERR;
  const int scene = a.Int(14LL + n);
  rec[12] = a.Int(15LL + n);
  rec[13] = a.Int(16LL + n);
  return FinishRule(item, chn, scene, rule, enable, kEvPerimeter, false, &VcaRule::m_stPerimeter, rec,
                    QXR_PARAM_VCA_PERIMETER);
}

// RULEEVENT3, 4 and 5 share the count at a8 (1 to 8) and the points from a9.
bool AreaCount(const char *name, const Args &a, int *n) {
  *n = a.Int(8);
  if (*n < 1 || *n > kPoints) {
    QXR_LOGE("iPointNum= %d \n", *n);
    (void)name;
    return false;
  }
  return true;
}

int Event3(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  int n = 0;
  if (!AreaCount(name, a, &n)) return QXR_ERR_STATE;
  const int chn = a.Int(0), rule = a.Int(1), enable = a.Int(2);
  int32_t rec[VCA_OABLOI_WORDS] = {};
  rec[0] = VCA_OABLOI_WORDS * 4;
  rec[1] = a.Int(7);
  rec[3] = a.Int(10LL + n);
  rec[4] = a.Int(11LL + n);
  rec[5] = a.Int(5);
  rec[6] = a.Int(6);
  rec[7] = a.Int(3);
  rec[8] = a.Int(4);
  rec[9] = n;
  if (!ReadPoints(a, 9, n, kPoints, &rec[10], false)) return QXR_ERR;
  rec[26] = a.Int(12LL + n);
  const int scene = a.Int(9LL + n);
  return FinishRule(item, chn, scene, rule, enable, kEvOabLoi, false, &VcaRule::m_stOabLoi, rec, QXR_PARAM_VCA_OABLOI);
}

int Event4(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  int n = 0;
  if (!AreaCount(name, a, &n)) return QXR_ERR_STATE;
  const int chn = a.Int(0), rule = a.Int(1), enable = a.Int(2);
  int32_t rec[VCA_PARK_WORDS] = {};
  rec[0] = VCA_PARK_WORDS * 4;
  rec[1] = a.Int(5);
  rec[2] = a.Int(6);
  rec[3] = a.Int(3);
  rec[4] = a.Int(4);
  rec[5] = a.Int(7);
  rec[7] = a.Int(10LL + n);
  rec[8] = a.Int(11LL + n);
  rec[9] = a.Int(12LL + n);
  rec[10] = n;
  if (!ReadPoints(a, 9, n, kPoints, &rec[11], false)) return QXR_ERR;
  const int scene = a.Int(9LL + n);
  return FinishRule(item, chn, scene, rule, enable, kEvPark, false, &VcaRule::m_stPark, rec, QXR_PARAM_VCA_PARK);
}

int Event5(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  int n = 0;
  if (!AreaCount(name, a, &n)) return QXR_ERR_STATE;
  const int chn = a.Int(0), rule = a.Int(1), enable = a.Int(2);
  int32_t rec[VCA_RUN_WORDS] = {};
  rec[0] = VCA_RUN_WORDS * 4;
  rec[1] = a.Int(5);
  rec[2] = a.Int(6);
  rec[3] = a.Int(3);
  rec[4] = a.Int(4);
  rec[5] = a.Int(7);
  rec[6] = a.Int(10LL + n);
  rec[8] = a.Int(11LL + n);
  rec[9] = a.Int(12LL + n);
  rec[10] = n;
  if (!ReadPoints(a, 9, n, kPoints, &rec[11], false)) return QXR_ERR;
  rec[27] = a.Int(14LL + n);
  rec[28] = a.Int(13LL + n);
  const int scene = a.Int(9LL + n);
  QXR_LOGI("%s %d iChannelNo = %d iRuleNo = %d iScene = %d m_iMaxSize = %d m_iDisplayTarget = %d m_iTargetTypeCheck = %d ",
           name, __LINE__, chn, rule, scene, rec[9], rec[28], rec[27]);
  return FinishRule(item, chn, scene, rule, enable, kEvRun, false, &VcaRule::m_stRun, rec, QXR_PARAM_VCA_RUN);
}

int _inner_Osc_Handle(char **argv, int argc, int code, NvsItem *item) {
  const Args a{argv, argc};
  const int chn = a.Int(0), rule = a.Int(1), enable = a.Int(2);
  int32_t rec[VCA_OSC_WORDS] = {};
  rec[0] = VCA_OSC_WORDS * 4;
  rec[3] = a.Int(3);
  rec[4] = a.Int(4);
  for (int i = 0; i < 5; ++i) rec[6 + i] = a.Int(5 + i);
  const int n = a.Int(10);
  if (n < 0) return QXR_ERR;
  rec[11] = Kept(n, kPoints);
  ReadPoints(a, 11, n, kPoints, &rec[12], true);
  long long pos = 11LL + n;
  const int subs = a.Int(pos++);
  for (int j = 0; j < subs && j < kOscSubAreas; ++j) {
    const int c = a.Int(pos++);
    if (c < 0) return QXR_ERR;
    rec[28 + kOscAreaWords * j] = Kept(c, kPoints);
    ReadPoints(a, pos, c, kPoints, &rec[29 + kOscAreaWords * j], true);
    pos += Kept(c, kPoints);  // the sub-areas' later fields follow the points parsed
  }
  const int scene = a.Int(pos);
  const int event = code == QXR_PARAM_VCA_OSC7 ? kEvOsc7 : kEvOsc8;
  return FinishRule(item, chn, scene, rule, enable, event, false, &VcaRule::m_stOsc, rec, code);
}

int Alert(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), scene = a.Int(1), rule = a.Int(2), enable = a.Int(3);
  int32_t rec[VCA_ALERT_WORDS] = {};
  rec[0] = VCA_ALERT_WORDS * 4;
  rec[1] = a.Int(8);
  rec[2] = a.Int(9);
  rec[3] = a.Int(12);
  rec[4] = a.Int(13);
  rec[5] = a.Int(10);
  rec[6] = a.Int(11);
  rec[7] = a.Int(4);
  rec[8] = a.Int(5);
  rec[10] = a.Int(6);
  rec[11] = a.Int(7);
  for (int i = 0; i < 4; ++i) rec[12 + i] = a.Int(14 + i);
  const int n = a.Int(18);
  if (n < 1 || n > kAlertPoints) {
    QXR_LOGI("%s, %d, iPointNum= %d", name, __LINE__, n);
    return QXR_ERR;
  }
  rec[16] = n;
  if (!ReadPoints(a, 19, n, kAlertPoints, &rec[17], false)) return QXR_ERR;
  return FinishRule(item, chn, scene, rule, enable, kEvAlert, false, &VcaRule::m_stAlert, rec, QXR_PARAM_VCA_ALERT);
}

int Event10(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), rule = a.Int(1);
  int32_t rec[VCA_AVD_WORDS] = {};
  rec[1] = a.Int(2);
  rec[3] = a.Int(3);
  rec[4] = a.Int(4);
  VcaScene *s = static_cast<VcaScene *>(inner_GetVcaParamAddr(chn, VCA_SCENE_ID_MAIN, rule, item, VCA_ADDR_SCENE));
  if (!s) return QXR_ERR;
  std::memcpy(s->m_stAvd, rec, sizeof rec);
  s->m_iAvdMode = 0;
  const int32_t tail[4] = {0, rule, 1, 0};
  return ReportWithTail(item, chn, QXR_PARAM_VCA_AVD, rec, tail);
}

int Event13(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), rule = a.Int(1);
  const int n = a.Int(5);
  if (reply && (n < 2 || n > 32)) {
    QXR_LOGI("%s : %d iMainPointNum = %d the  value is invalid!!", name, __LINE__, n);
    return QXR_ERR;
  }
  if (n < 0) return QXR_ERR;
  int32_t rec[VCA_CDD_WORDS] = {};
  rec[0] = VCA_CDD_WORDS * 4;
  rec[1] = a.Int(7LL + n);
  rec[20] = a.Int(8LL + n);
  rec[21] = Kept(n, kPoints);
  if (!ReadPoints(a, 6, n, kPoints, &rec[22], false)) return QXR_ERR;
  rec[38] = a.Int(3);
  rec[39] = a.Int(4);
  rec[40] = 2;
  rec[41] = 1;
  const int scene = a.Int(6LL + n);
  VcaScene *s = SceneAt(item, chn, scene);
  if (!s) return QXR_ERR;
  std::memcpy(s->m_stCdd, rec, sizeof rec);
  const int32_t tail[3] = {scene, rule, 1};
  return ReportWithTail(item, chn, QXR_PARAM_VCA_CDD, rec, tail);
}

int Event14(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int chn = a.Int(0), rule = a.Int(1);
  int32_t rec[VCA_SVD_WORDS] = {};
  rec[0] = VCA_SVD_WORDS * 4;
  rec[1] = a.Int(7);
  rec[2] = a.Int(8);
  for (int i = 0; i < 4; ++i) rec[5 + i] = a.Int(3 + i);
  const int lines = a.Int(9);
  rec[9] = lines;
  int parsed = 0;
  for (; parsed < lines && parsed < kSvdLines; ++parsed) {
    const long long at = 10LL + 3 * parsed;
    if (a.Int(at) != kSvdLineWord) return QXR_ERR;
    int32_t *w = &rec[13 + 4 * parsed];
    // A line with a missing point stays zero.
    const char *p1 = a.Str(at + 1);
    const char *p2 = a.Str(at + 2);
    if (!p1 || !p2 || std::sscanf(p1, "%d:%d", &w[0], &w[1]) != 2 || std::sscanf(p2, "%d:%d", &w[2], &w[3]) != 2)
      w[0] = w[1] = w[2] = w[3] = 0;
  }
  rec[9] = Kept(lines, kSvdLines);
  const long long p = 10LL + 3 * parsed;
  rec[10] = a.Int(p);
  rec[11] = a.Int(p + 1);
  rec[12] = a.Int(p + 2);
  rec[3] = a.Int(p + 3);
  const int scene = a.Int(p + 4);
  VcaScene *s = SceneAt(item, chn, scene);
  if (!s) return QXR_ERR;
  std::memcpy(s->m_stSvd, rec, sizeof rec);
  const int32_t tail[3] = {scene, rule, 1};
  return ReportWithTail(item, chn, QXR_PARAM_VCA_SVD, rec, tail);
}

}  // namespace

// The range reply: channels first..last, clamped at both ends (a negative
// first starts at 0).
int _vca_CfgChnEx_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(__func__);
  const char *a0 = a.Str(0);
  if (!a0) return QXR_OK;
  Range range = ParseRange(a0, item->m_iChannelNum);
  if (range.first < 0) range.first = 0;
  const uint32_t enabled = static_cast<uint32_t>(a.Int(1)), local = static_cast<uint32_t>(a.Int(2));
  int result = QXR_ERR;
  for (int i = 0; i <= range.last - range.first; ++i) {
    const uint32_t bit = 1u << (i % 32);
    const int value = (enabled & bit) && (local & bit) ? kVcaOn : 0;
    QXR_LOGI("%s(%d) iVcaChnEn %d >>>>>>>>>>>>>> ", __func__, __LINE__, value);
    const int chn = range.first + i;
    if (VideoParam *p = ChannelRecord(item, chn)) p->m_stIpcVcaParm.m_iVcaChnEn = value;
    result = ReportChnParam(item, chn, QXR_PARAM_VCA_ENABLE, value);
  }
  return result;
}

#define QXR_BIND(h, body) \
  int h(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return body; }

QXR_BIND(_vca_gCfgChn_Handle, CfgChnReply(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sCfgChn_Handle, CfgChnConfirm(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gCfgAdv_Handle, CfgAdv(__func__, f, t, argv, argc, u, true))
QXR_BIND(_vca_sCfgAdv_Handle, CfgAdv(__func__, f, t, argv, argc, u, false))
QXR_BIND(_vca_gCfgTarget_Handle, CfgTarget(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sCfgTarget_Handle, CfgTarget(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleSet_Handle, RuleSet(__func__, f, t, argv, argc, u, true))
QXR_BIND(_vca_sRuleSet_Handle, RuleSet(__func__, f, t, argv, argc, u, false))
QXR_BIND(_vca_gRuleEvent0_Handle, Event0(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent0_Handle, Event0(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gTripWire_Handle, TripWire(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sTripWire_Handle, TripWire(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gMulitTrip_Handle, MulitTrip(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sMulitTrip_Handle, MulitTrip(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleEvent2_Handle, Event2(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent2_Handle, Event2(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleEvent3_Handle, Event3(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent3_Handle, Event3(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleEvent4_Handle, Event4(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent4_Handle, Event4(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleEvent5_Handle, Event5(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent5_Handle, Event5(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleEvent10_Handle, Event10(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent10_Handle, Event10(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gRuleEvent13_Handle, Event13(__func__, f, t, argv, argc, u, true))
QXR_BIND(_vca_sRuleEvent13_Handle, Event13(__func__, f, t, argv, argc, u, false))
QXR_BIND(_vca_gRuleEvent14_Handle, Event14(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sRuleEvent14_Handle, Event14(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_gProTect_Handle, Alert(__func__, f, t, argv, argc, u))
QXR_BIND(_vca_sProTect_Handle, Alert(__func__, f, t, argv, argc, u))

#define QXR_OSC(h, code)                                                      \
  int h(ppf_frame *frame, const char *text, char **argv, int argc, void *user) { \
    int r_ = CheckCall(#h, frame, text, argv, argc, user);                    \
    if (r_ != QXR_OK) return r_;                                              \
    return _inner_Osc_Handle(argv, argc, code, static_cast<NvsItem *>(user)); \
  }
QXR_OSC(_vca_gRuleEvent7_Handle, QXR_PARAM_VCA_OSC7)
QXR_OSC(_vca_sRuleEvent7_Handle, QXR_PARAM_VCA_OSC7)
QXR_OSC(_vca_gRuleEvent8_Handle, QXR_PARAM_VCA_OSC8)
QXR_OSC(_vca_sRuleEvent8_Handle, QXR_PARAM_VCA_OSC8)

}  // namespace qxrmsg

}  // namespace qxravlon
