// Analytics channel switch, advanced and target settings, rule headers and
// the event records of the rules. A handler parses into a cleared local
// record, locates its target (a miss ends it with -1, nothing stored),
// stores, and reports the record with its tail {scene, rule, 1}.
//
// Each message's layout is its field map (field_map.h): argument positions
// after a point list follow the count the device sent, and a position at or
// past argc reads as missing (0), however large the count. A stored point
// count never exceeds the points the record holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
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

// Words of the records that the handlers fill themselves (the rest come
// from the field maps below).
constexpr int kSizeWord = 0;          // the record's size in bytes
constexpr int kTwLine = 11;           // tripwire: the line's two points, w11 to w14
constexpr int kTwFixed = 15;          // tripwire: 10 in the RULEEVENT0 form
constexpr int kTwCount = 17;          // tripwire: points in the list
constexpr int kTwPoints = 18;         // tripwire: the list, w18 on
constexpr int kDbCount1 = 15;         // double tripwire: first line's count,
constexpr int kDbPoints1 = 16;        // its points,
constexpr int kDbCount2 = 32;         // the second line's count,
constexpr int kDbPoints2 = 33;        // its points
constexpr int kPerimCount = 14;
constexpr int kPerimPoints = 15;
constexpr int kOabLoiCount = 9;       // abandoned/loitering: count, then points
constexpr int kParkCount = 10;        // parking and running: count, then points
constexpr int kRunMaxSize = 9;        // m_iMaxSize
constexpr int kRunTargetTypeCheck = 27;
constexpr int kRunDisplayTarget = 28;
constexpr int kOscCount = 11;         // objects removed/left: main area count,
constexpr int kOscPoints = 12;        // its points,
constexpr int kOscSubArea = 28;       // sub-area j from w28 + 17 j
constexpr int kAlertCount = 16;
constexpr int kAlertPointWords = 17;
constexpr int kCddCount = 21;
constexpr int kCddPoints = 22;
constexpr int kCddFixed = 40;         // 2, then 1
constexpr int kSvdLineCount = 9;
constexpr int kSvdLinesAt = 13;       // four words a line

// What a message names besides its record.
struct MsgHead {
  int32_t chn;  // wire number
  int32_t scene;
  int32_t rule;
  int32_t enable;
  int32_t valid;  // the rule header's in-use flag
};
// A message parsed: its head and the N words of its record.
template <size_t N>
struct Parsed {
  MsgHead head;
  int32_t w[N];
};
static_assert(offsetof(Parsed<1>, w) == sizeof(MsgHead), "record words follow the head");

constexpr From kAfter = From::kAfterList;

constexpr FieldRow Chn(int pos) { return QXR_FIELD(MsgHead, chn, pos); }
constexpr FieldRow Scene(int pos, From from = From::kFixed) { return QXR_FIELD(MsgHead, scene, pos, Conv::kInt, from); }
constexpr FieldRow RuleNo(int pos) { return QXR_FIELD(MsgHead, rule, pos); }
constexpr FieldRow Enable(int pos) { return QXR_FIELD(MsgHead, enable, pos); }
constexpr FieldRow Valid(int pos) { return QXR_FIELD(MsgHead, valid, pos); }
// Record word `word` from argument `pos`.
constexpr FieldRow W(int word, int pos, From from = From::kFixed) {
  return MakeField(pos, sizeof(MsgHead) + 4 * static_cast<size_t>(word), 4, Conv::kInt, from);
}

// ------------------------------------------------------------ field maps
// One table a message, in wire order; kAfter rows count on from the point
// list's count as sent.

using Advanced = Parsed<VCA_ADVANCED_WORDS>;  // CFGADV
constexpr auto kAdvancedMap = MapOf<Advanced>({
    Chn(0),    W(0, 1),   W(1, 2),   W(2, 3),   W(3, 4),   W(4, 5),   W(5, 6),   W(6, 7),   W(9, 8),   W(10, 9),
    W(7, 10),  W(8, 11),  W(11, 12), Scene(13), W(12, 14), W(13, 15), W(14, 16), W(15, 17), W(16, 18), W(17, 19),
});

using Target = Parsed<VCA_TARGET_WORDS>;  // CFGTARGET
constexpr auto kTargetMap = MapOf<Target>({Chn(0), W(9, 1), W(10, 2), W(12, 3), W(13, 4), W(11, 5), Scene(6)});

// RULESET: a2 is the rule's name.
constexpr auto kRuleSetMap = MapOf<MsgHead>({Chn(0), RuleNo(1), Valid(3), Scene(4)});

using Tripwire = Parsed<VCA_TRIPWIRE_WORDS>;
// RULEEVENT0: a12 start point, a13 end point.
constexpr auto kEvent0Map = MapOf<Tripwire>({
    Chn(0), RuleNo(1), Enable(2), W(1, 3), W(4, 4), W(5, 5), W(6, 6),
    W(7, 7), W(9, 8),  W(10, 9),  W(2, 10), W(3, 11), Scene(14),
});
// TRIPWIRE: a13 count, a14 on the points.
constexpr auto kTripwireMap = MapOf<Tripwire>({
    Chn(0),  Scene(1), RuleNo(2), Enable(3), W(1, 4),  W(6, 5),   W(7, 6),
    W(9, 7), W(10, 8), W(2, 9),   W(3, 10),  W(15, 11), W(16, 12),
});

using DBTripwire = Parsed<VCA_DBTRIPWIRE_WORDS>;
// MULITTRIP: a15 first count, a16 on its points; the second count right
// after them, then its points.
constexpr auto kDBTripwireMap = MapOf<DBTripwire>({
    Chn(0),   Scene(1), RuleNo(2), Enable(3), W(1, 4),   W(6, 5),   W(7, 6),   W(9, 7),
    W(10, 8), W(2, 9),  W(3, 10),  W(11, 11), W(12, 12), W(14, 13), W(13, 14),
});

using Perimeter = Parsed<VCA_PERIMETER_WORDS>;
// RULEEVENT2: a13 count (1 to 8), a14 on the points.
constexpr auto kPerimeterMap = MapOf<Perimeter>({
    Chn(0),  RuleNo(1), Enable(2), W(7, 3),  W(8, 4),  W(10, 5),          W(11, 6),          W(1, 7),
    W(2, 8), W(5, 9),   W(6, 10),  W(3, 11), W(4, 12), Scene(14, kAfter), W(12, 15, kAfter), W(13, 16, kAfter),
});

// RULEEVENT3, 4 and 5: a8 count (1 to 8), a9 on the points.
constexpr int kAreaCountAt = 8;
constexpr int kAreaPointsAt = 9;
using OabLoi = Parsed<VCA_OABLOI_WORDS>;
constexpr auto kOabLoiMap = MapOf<OabLoi>({
    Chn(0),  RuleNo(1),        Enable(2),        W(7, 3),          W(8, 4),           W(5, 5),
    W(6, 6), W(1, 7),          Scene(9, kAfter), W(3, 10, kAfter), W(4, 11, kAfter),  W(26, 12, kAfter),
});
using Park = Parsed<VCA_PARK_WORDS>;
constexpr auto kParkMap = MapOf<Park>({
    Chn(0),  RuleNo(1), Enable(2),        W(3, 3),          W(4, 4),          W(1, 5),
    W(2, 6), W(5, 7),   Scene(9, kAfter), W(7, 10, kAfter), W(8, 11, kAfter), W(9, 12, kAfter),
});
using Run = Parsed<VCA_RUN_WORDS>;
constexpr auto kRunMap = MapOf<Run>({
    Chn(0),           RuleNo(1),        Enable(2),
    W(3, 3),          W(4, 4),          W(1, 5),
    W(2, 6),          W(5, 7),          Scene(9, kAfter),
    W(6, 10, kAfter), W(8, 11, kAfter), W(kRunMaxSize, 12, kAfter),
    W(kRunDisplayTarget, 13, kAfter),   W(kRunTargetTypeCheck, 14, kAfter),
});

using Osc = Parsed<VCA_OSC_WORDS>;
// RULEEVENT7 and 8: a10 main area count, a11 on its points; then the
// number of sub-areas, each a count and its points; the scene after the
// last sub-area read.
constexpr auto kOscMap = MapOf<Osc>({
    Chn(0), RuleNo(1), Enable(2), W(3, 3), W(4, 4), W(6, 5), W(7, 6), W(8, 7), W(9, 8), W(10, 9),
});

using Alert = Parsed<VCA_ALERT_WORDS>;
// PROTECT: a18 count (1 to 32), a19 on the points.
constexpr auto kAlertMap = MapOf<Alert>({
    Chn(0),   Scene(1), RuleNo(2), Enable(3), W(7, 4),   W(8, 5),   W(10, 6),  W(11, 7),  W(1, 8),
    W(2, 9),  W(5, 10), W(6, 11),  W(3, 12),  W(4, 13),  W(12, 14), W(13, 15), W(14, 16), W(15, 17),
});

using Avd = Parsed<VCA_AVD_WORDS>;  // RULEEVENT10
constexpr auto kAvdMap = MapOf<Avd>({Chn(0), RuleNo(1), W(1, 2), W(3, 3), W(4, 4)});

using Cdd = Parsed<VCA_CDD_WORDS>;
// RULEEVENT13: a5 count, a6 on the points.
constexpr auto kCddMap = MapOf<Cdd>({
    Chn(0), RuleNo(1), W(38, 3), W(39, 4), Scene(6, kAfter), W(1, 7, kAfter), W(20, 8, kAfter),
});

using Svd = Parsed<VCA_SVD_WORDS>;
// RULEEVENT14: a9 number of lines, three arguments a line from a10; the
// kAfter rows follow the lines parsed (three places each).
constexpr auto kSvdMap = MapOf<Svd>({
    Chn(0),           RuleNo(1),        W(5, 3),          W(6, 4),         W(7, 5),          W(8, 6),
    W(1, 7),          W(2, 8),          W(10, 10, kAfter), W(11, 11, kAfter), W(12, 12, kAfter), W(3, 13, kAfter),
    Scene(14, kAfter),
});

// ------------------------------------------------------------ helpers
int Kept(int count, int max) { return count < 0 ? 0 : (count > max ? max : count); }

// Reads `count` point words from `pos`, keeping at most `max` into
// words[0..2max-1]. A missing point gives false unless `zeroMissing`.
bool ReadPoints(const MsgArgs &a, long long pos, int count, int max, int32_t *words, bool zeroMissing) {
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
  return ReportChnParam(item, chn, code, RecordOf(out));
}

// The last steps of a rule event: locate the rule, set its event type when
// enabled, store the record and report it.
template <size_t N>
int FinishRule(NvsItem *item, const Parsed<N> &m, int eventType, bool setsValid, int32_t (VcaRule::*field)[N],
               int code) {
  const MsgHead &h = m.head;
  VcaRule *r = RuleOf(item, h.chn, h.scene, h.rule);
  if (!r) return QXR_ERR;
  if (h.enable == kEnabled) {
    r->m_eEventType = eventType;
    if (setsValid) r->m_iValid = 1;
  }
  std::memcpy(r->*field, m.w, sizeof m.w);
  const int32_t tail[3] = {h.scene, h.rule, 1};
  return ReportWithTail(item, h.chn, code, m.w, tail);
}

// Stores a scene-wide record of a message and reports it with {scene, rule, 1}.
template <size_t N>
int FinishScene(NvsItem *item, const Parsed<N> &m, int32_t (VcaScene::*field)[N], int code) {
  VcaScene *s = SceneAt(item, m.head.chn, m.head.scene);
  if (!s) return QXR_ERR;
  std::memcpy(s->*field, m.w, sizeof m.w);
  const int32_t tail[3] = {m.head.scene, m.head.rule, 1};
  return ReportWithTail(item, m.head.chn, code, m.w, tail);
}

#define QXR_RULE_CHECK(name)                                  \
  int r_ = CheckCall(name, frame, text, argv, argc, user);    \
  if (r_ != QXR_OK) return r_;                                \
  NvsItem *item = static_cast<NvsItem *>(user);               \
  const MsgArgs a{argv, argc, 0}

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
  Advanced m{};
  ParseFields(a, kAdvancedMap, &m);
  if (reply) {
    VcaScene *s = SceneAt(item, m.head.chn, m.head.scene);
    if (!s) return QXR_ERR;
    std::memcpy(s->m_stAdvanced, m.w, sizeof m.w);
  }
  const int32_t tail[1] = {m.head.scene};
  return ReportWithTail(item, m.head.chn, QXR_PARAM_VCA_ADVANCED, m.w, tail);
}

int CfgTarget(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Target m{};
  ParseFields(a, kTargetMap, &m);
  VcaScene *s = SceneAt(item, m.head.chn, m.head.scene);
  if (!s) return QXR_ERR;
  std::memcpy(s->m_stTarget, m.w, sizeof m.w);
  const int32_t tail[1] = {m.head.scene};
  return ReportWithTail(item, m.head.chn, QXR_PARAM_VCA_TARGET, m.w, tail);
}

// ------------------------------------------------------------ rule header
int RuleSet(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_RULE_CHECK(name);
  MsgHead h{};
  ParseFields(a, kRuleSetMap, &h);
  if (h.scene == VCA_SCENE_ID_SECOND && h.rule == 10) return QXR_ERR;  // the alert template's slot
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
  VcaRule *r = RuleOf(item, h.chn, h.scene, h.rule);
  if (!r) return QXR_ERR;
  r->m_iRuleID = h.rule;
  std::memcpy(r->m_cRuleName, buf, kRuleNameBytes);
  r->m_iValid = h.valid;
  if (reply)
    QXR_LOGI("%s(%d) iScene = %d m_iValid = %d   m_iRuleID = %d  m_cRuleName = %s ", name, __LINE__, h.scene,
             r->m_iValid, r->m_iRuleID, r->m_cRuleName);
  VcaRuleHeadRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.m_iSceneNo = h.scene;
  rec.m_iRuleID = h.rule;
  rec.m_iValid = h.valid;
  std::memcpy(rec.m_cRuleName, buf, kRuleNameBytes);
  return ReportChnParam(item, h.chn, QXR_PARAM_VCA_RULE, RecordOf(rec));
}

// ------------------------------------------------------------ rule events
int TripwireLine(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Tripwire m{};
  ParseFields(a, kEvent0Map, &m);
  m.w[kSizeWord] = sizeof m.w;
  if (!a.Has(12) || !a.Has(13)) {
    QXR_LOGE("Rulsname NULL");
    return QXR_ERR_STATE;
  }
  int32_t *line = &m.w[kTwLine];
  ParsePoint(a.Str(12), &line[0], &line[1]);
  ParsePoint(a.Str(13), &line[2], &line[3]);
  m.w[kTwFixed] = 10;
  m.w[kTwCount] = line[0] == line[2] && line[1] == line[3] ? 0 : 2;
  std::memcpy(&m.w[kTwPoints], line, 4 * sizeof line[0]);
  return FinishRule(item, m, kEvTripwire, true, &VcaRule::m_stTripwire, QXR_PARAM_VCA_TRIPWIRE);
}

int TripwireList(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Tripwire m{};
  ParseFields(a, kTripwireMap, &m);
  m.w[kSizeWord] = sizeof m.w;
  const int count = a.Int(13);
  m.w[kTwCount] = Kept(count, kPoints);
  if (!ReadPoints(a, 14, count, kPoints, &m.w[kTwPoints], false)) return QXR_ERR;
  std::memcpy(&m.w[kTwLine], &m.w[kTwPoints], 4 * sizeof m.w[0]);  // the first two points make the line
  return FinishRule(item, m, kEvTripwire, true, &VcaRule::m_stTripwire, QXR_PARAM_VCA_TRIPWIRE);
}

int DoubleTripwire(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  DBTripwire m{};
  ParseFields(a, kDBTripwireMap, &m);
  m.w[kSizeWord] = sizeof m.w;
  const int n1 = a.Int(15);
  if (n1 < 0) return QXR_ERR;
  m.w[kDbCount1] = Kept(n1, kPoints);
  if (!ReadPoints(a, 16, n1, kPoints, &m.w[kDbPoints1], false)) return QXR_ERR;
  const long long second = 16LL + n1;
  const int n2 = a.Int(second);
  if (n2 < 0) return QXR_ERR;
  m.w[kDbCount2] = Kept(n2, kPoints);
  if (!ReadPoints(a, second + 1, n2, kPoints, &m.w[kDbPoints2], false)) return QXR_ERR;
  return FinishRule(item, m, kEvDBTripwire, false, &VcaRule::m_stDBTripwire, QXR_PARAM_VCA_DBTRIPWIRE);
}

int PerimeterRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int n = a.Int(13);
  if (n < 1 || n > kPoints) return QXR_ERR;
  Perimeter m{};
  ParseFields(a, kPerimeterMap, &m, n);
  m.w[kSizeWord] = sizeof m.w;
  m.w[kPerimCount] = n;
  if (!ReadPoints(a, 14, n, kPoints, &m.w[kPerimPoints], false)) return QXR_ERR;
  return FinishRule(item, m, kEvPerimeter, false, &VcaRule::m_stPerimeter, QXR_PARAM_VCA_PERIMETER);
}

// RULEEVENT3, 4 and 5: the count is tested before any other field (-4 out
// of 1 to 8), then the map and the points after the count word.
template <size_t N, size_t M>
int ParseArea(const MsgArgs &a, const FieldMap<Parsed<N>, M> &map, int countWord, Parsed<N> *m) {
  const int n = a.Int(kAreaCountAt);
  if (n < 1 || n > kPoints) {
    QXR_LOGE("iPointNum= %d \n", n);
    return QXR_ERR_STATE;
  }
  ParseFields(a, map, m, n);
  m->w[kSizeWord] = sizeof m->w;
  m->w[countWord] = n;
  return ReadPoints(a, kAreaPointsAt, n, kPoints, &m->w[countWord + 1], false) ? QXR_OK : QXR_ERR;
}

int OabLoiRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  OabLoi m{};
  const int r = ParseArea(a, kOabLoiMap, kOabLoiCount, &m);
  if (r != QXR_OK) return r;
  return FinishRule(item, m, kEvOabLoi, false, &VcaRule::m_stOabLoi, QXR_PARAM_VCA_OABLOI);
}

int ParkRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Park m{};
  const int r = ParseArea(a, kParkMap, kParkCount, &m);
  if (r != QXR_OK) return r;
  return FinishRule(item, m, kEvPark, false, &VcaRule::m_stPark, QXR_PARAM_VCA_PARK);
}

int RunRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Run m{};
  const int r = ParseArea(a, kRunMap, kParkCount, &m);
  if (r != QXR_OK) return r;
  QXR_LOGI("%s %d iChannelNo = %d iRuleNo = %d iScene = %d m_iMaxSize = %d m_iDisplayTarget = %d m_iTargetTypeCheck = %d ",
           name, __LINE__, m.head.chn, m.head.rule, m.head.scene, m.w[kRunMaxSize], m.w[kRunDisplayTarget],
           m.w[kRunTargetTypeCheck]);
  return FinishRule(item, m, kEvRun, false, &VcaRule::m_stRun, QXR_PARAM_VCA_RUN);
}

int AlertRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  const int n = a.Int(18);
  if (n < 1 || n > kAlertPoints) {
    QXR_LOGI("%s, %d, iPointNum= %d", name, __LINE__, n);
    return QXR_ERR;
  }
  Alert m{};
  ParseFields(a, kAlertMap, &m);
  m.w[kSizeWord] = sizeof m.w;
  m.w[kAlertCount] = n;
  if (!ReadPoints(a, 19, n, kAlertPoints, &m.w[kAlertPointWords], false)) return QXR_ERR;
  return FinishRule(item, m, kEvAlert, false, &VcaRule::m_stAlert, QXR_PARAM_VCA_ALERT);
}

// The video diagnosis of scene 0; its record has no size word.
int AvdRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Avd m{};
  ParseFields(a, kAvdMap, &m);
  VcaScene *s = static_cast<VcaScene *>(
      inner_GetVcaParamAddr(m.head.chn, VCA_SCENE_ID_MAIN, m.head.rule, item, VCA_ADDR_SCENE));
  if (!s) return QXR_ERR;
  std::memcpy(s->m_stAvd, m.w, sizeof m.w);
  s->m_iAvdMode = 0;
  const int32_t tail[4] = {0, m.head.rule, 1, 0};
  return ReportWithTail(item, m.head.chn, QXR_PARAM_VCA_AVD, m.w, tail);
}

int CddRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_RULE_CHECK(name);
  const int n = a.Int(5);
  if (reply && (n < 2 || n > 32)) {
    QXR_LOGI("%s : %d iMainPointNum = %d the  value is invalid!!", name, __LINE__, n);
    return QXR_ERR;
  }
  if (n < 0) return QXR_ERR;
  Cdd m{};
  ParseFields(a, kCddMap, &m, n);
  m.w[kSizeWord] = sizeof m.w;
  m.w[kCddCount] = Kept(n, kPoints);
  if (!ReadPoints(a, 6, n, kPoints, &m.w[kCddPoints], false)) return QXR_ERR;
  m.w[kCddFixed] = 2;
  m.w[kCddFixed + 1] = 1;
  return FinishScene(item, m, &VcaScene::m_stCdd, QXR_PARAM_VCA_CDD);
}

int SvdRule(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(name);
  Svd m{};
  const int lines = a.Int(9);
  int parsed = 0;
  for (; parsed < lines && parsed < kSvdLines; ++parsed) {
    const long long at = 10LL + 3 * parsed;
    if (a.Int(at) != kSvdLineWord) return QXR_ERR;
    int32_t *w = &m.w[kSvdLinesAt + 4 * parsed];
    // A line with a missing point stays zero.
    const char *p1 = a.Str(at + 1);
    const char *p2 = a.Str(at + 2);
    if (!p1 || !p2 || std::sscanf(p1, "%d:%d", &w[0], &w[1]) != 2 || std::sscanf(p2, "%d:%d", &w[2], &w[3]) != 2)
      w[0] = w[1] = w[2] = w[3] = 0;
  }
  ParseFields(a, kSvdMap, &m, 3LL * parsed);
  m.w[kSizeWord] = sizeof m.w;
  m.w[kSvdLineCount] = Kept(lines, kSvdLines);
  return FinishScene(item, m, &VcaScene::m_stSvd, QXR_PARAM_VCA_SVD);
}

// Objects removed or left (RULEEVENT7 and 8 share the record).
int _inner_Osc_Handle(char **argv, int argc, int code, NvsItem *item) {
  const MsgArgs a{argv, argc, 0};
  Osc m{};
  ParseFields(a, kOscMap, &m);
  m.w[kSizeWord] = sizeof m.w;
  const int n = a.Int(10);
  if (n < 0) return QXR_ERR;
  m.w[kOscCount] = Kept(n, kPoints);
  ReadPoints(a, 11, n, kPoints, &m.w[kOscPoints], true);
  long long pos = 11LL + n;
  const int subs = a.Int(pos++);
  for (int j = 0; j < subs && j < kOscSubAreas; ++j) {
    const int c = a.Int(pos++);
    if (c < 0) return QXR_ERR;
    m.w[kOscSubArea + kOscAreaWords * j] = Kept(c, kPoints);
    ReadPoints(a, pos, c, kPoints, &m.w[kOscSubArea + 1 + kOscAreaWords * j], true);
    pos += Kept(c, kPoints);  // the sub-areas' later fields follow the points parsed
  }
  m.head.scene = a.Int(pos);
  const int event = code == QXR_PARAM_VCA_OSC7 ? kEvOsc7 : kEvOsc8;
  return FinishRule(item, m, event, false, &VcaRule::m_stOsc, code);
}

int OscChecked(const char *name, ppf_frame *f, const char *t, char **v, int c, void *u, int code) {
  const int r = CheckCall(name, f, t, v, c, u);
  return r != QXR_OK ? r : _inner_Osc_Handle(v, c, code, static_cast<NvsItem *>(u));
}

}  // namespace

// The range reply: channels first..last, an end of N or more the last
// channel; channel c takes bit (c - first) mod 32 of the masks. The
// channels below 0 store and report nothing.
int _vca_CfgChnEx_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_RULE_CHECK(__func__);
  const char *a0 = a.Str(0);
  if (!a0) return QXR_OK;
  const Range range = ParseRange(a0, item->m_iChannelNum);
  const uint32_t enabled = static_cast<uint32_t>(a.Int(1)), local = static_cast<uint32_t>(a.Int(2));
  int result = QXR_ERR;
  for (int chn = FirstStored(range); chn <= range.last; ++chn) {
    const uint32_t bit = 1u << RangeBit(range, chn);
    const int value = (enabled & bit) && (local & bit) ? kVcaOn : 0;
    QXR_LOGI("%s(%d) iVcaChnEn %d >>>>>>>>>>>>>> ", __func__, __LINE__, value);
    if (VideoParam *p = ChannelRecord(item, chn)) p->m_stIpcVcaParm.m_iVcaChnEn = value;
    result = ReportChnParam(item, chn, QXR_PARAM_VCA_ENABLE, value);
  }
  return result;
}

// The handlers of the family's table: the query reply ("g") and the
// confirmation ("s") of each message.
int _vca_gCfgChn_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgChnReply(__func__, f, t, v, c, u);
}
int _vca_sCfgChn_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgChnConfirm(__func__, f, t, v, c, u);
}
int _vca_gCfgAdv_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgAdv(__func__, f, t, v, c, u, true);
}
int _vca_sCfgAdv_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgAdv(__func__, f, t, v, c, u, false);
}
int _vca_gCfgTarget_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgTarget(__func__, f, t, v, c, u);
}
int _vca_sCfgTarget_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgTarget(__func__, f, t, v, c, u);
}
int _vca_gRuleSet_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return RuleSet(__func__, f, t, v, c, u, true);
}
int _vca_sRuleSet_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return RuleSet(__func__, f, t, v, c, u, false);
}
int _vca_gRuleEvent0_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return TripwireLine(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent0_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return TripwireLine(__func__, f, t, v, c, u);
}
int _vca_gTripWire_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return TripwireList(__func__, f, t, v, c, u);
}
int _vca_sTripWire_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return TripwireList(__func__, f, t, v, c, u);
}
int _vca_gMulitTrip_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return DoubleTripwire(__func__, f, t, v, c, u);
}
int _vca_sMulitTrip_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return DoubleTripwire(__func__, f, t, v, c, u);
}
int _vca_gRuleEvent2_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return PerimeterRule(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent2_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return PerimeterRule(__func__, f, t, v, c, u);
}
int _vca_gRuleEvent3_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return OabLoiRule(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent3_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return OabLoiRule(__func__, f, t, v, c, u);
}
int _vca_gRuleEvent4_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return ParkRule(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent4_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return ParkRule(__func__, f, t, v, c, u);
}
int _vca_gRuleEvent5_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return RunRule(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent5_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return RunRule(__func__, f, t, v, c, u);
}
int _vca_gRuleEvent10_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AvdRule(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent10_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AvdRule(__func__, f, t, v, c, u);
}
int _vca_gRuleEvent13_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CddRule(__func__, f, t, v, c, u, true);
}
int _vca_sRuleEvent13_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CddRule(__func__, f, t, v, c, u, false);
}
int _vca_gRuleEvent14_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return SvdRule(__func__, f, t, v, c, u);
}
int _vca_sRuleEvent14_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return SvdRule(__func__, f, t, v, c, u);
}
int _vca_gProTect_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AlertRule(__func__, f, t, v, c, u);
}
int _vca_sProTect_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AlertRule(__func__, f, t, v, c, u);
}

int _vca_gRuleEvent7_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return OscChecked(__func__, f, t, v, c, u, QXR_PARAM_VCA_OSC7);
}
int _vca_sRuleEvent7_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return OscChecked(__func__, f, t, v, c, u, QXR_PARAM_VCA_OSC7);
}
int _vca_gRuleEvent8_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return OscChecked(__func__, f, t, v, c, u, QXR_PARAM_VCA_OSC8);
}
int _vca_sRuleEvent8_Handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return OscChecked(__func__, f, t, v, c, u, QXR_PARAM_VCA_OSC8);
}

}  // namespace qxrmsg

}  // namespace qxravlon
