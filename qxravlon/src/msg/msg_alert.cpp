// Device messages: smart-alert configuration and the smart-alert alarm.
// A query reply ("PARAGET") carries the wire channel in field 1; the
// acknowledgement ("PARASET") in field 0, every later field one place
// earlier. Each handler finds its record with the smart-alert locator (a
// miss ends it with -1, nothing stored), stores, and reports the record
// built in a zeroed buffer.

#include <cstdint>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "qx_string.h"

namespace qxravlon {

void *inner_GetVcaSAlertParamAddr(int channel, NvsItem *item, int scene, int eventType, int kind) {
  if (!item || channel < 0 || channel > item->m_iRealVidChnNum) return nullptr;
  if (scene < 0 || scene >= SALERT_SCENES || eventType < 0 || eventType >= SALERT_EVENT_TYPES) return nullptr;
  VideoParam *p = videoparam_find_ex(channel, item);
  if (!p) return nullptr;
  SAlertAll &all = p->m_stSAlert;
  switch (kind) {
    case SALERT_ADDR_CHANNEL:
      return &all;
    case SALERT_ADDR_SCENE:
      return &all.m_stScene[scene];
    case SALERT_ADDR_EVENT:
      return &all.m_stScene[scene].m_stEvent[eventType];
    default:
      return nullptr;
  }
}

namespace qxrmsg {

namespace {

constexpr int kMaxNames = 8;
constexpr int kStoredNames = 4;  // five or more names: only the count is kept
constexpr int kAlarmOutType = 2;  // link type whose parameter 1 is a list

// The fields of one message form: f(k) is the query-reply field k.
struct Fields {
  char **argv;
  int argc;
  int shift;  // 0 for a reply, 1 for an acknowledgement
  const char *Str(long long k) const {
    const long long i = k - shift;
    return i >= 0 && i < argc ? argv[i] : nullptr;
  }
  int Int(long long k) const { return qx_atoi(Str(k)); }
  int Scene(long long k) const { return Int(k) & 0xffff; }  // builders add 0x10000
  uint8_t Byte(long long k) const { return static_cast<uint8_t>(Int(k) & 0xff); }
};

template <typename T>
int Report(NvsItem *item, int wire, int code, const T &rec) {
  return ReportChnParam(item, wire, code, reinterpret_cast<intptr_t>(&rec));
}

#define QXR_ALERT_CHECK(name, reply)                          \
  int r_ = CheckCall(name, frame, text, argv, argc, user);    \
  if (r_ != QXR_OK) return r_;                                \
  NvsItem *item = static_cast<NvsItem *>(user);               \
  const Fields f{argv, argc, (reply) ? 0 : 1};                \
  const int wire = f.Int(1)

SAlertAll *ChannelOf(NvsItem *item, int wire, int eventType) {
  return static_cast<SAlertAll *>(inner_GetVcaSAlertParamAddr(wire, item, 0, eventType, SALERT_ADDR_CHANNEL));
}
SAlertScene *SceneOf(NvsItem *item, int wire, int scene) {
  return static_cast<SAlertScene *>(inner_GetVcaSAlertParamAddr(wire, item, scene, 0, SALERT_ADDR_SCENE));
}
SAlertEvent *EventOf(NvsItem *item, int wire, int scene, int e) {
  return static_cast<SAlertEvent *>(inner_GetVcaSAlertParamAddr(wire, item, scene, e, SALERT_ADDR_EVENT));
}

int AlertList(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  const int e = f.Int(2), value = f.Int(3);
  SAlertAll *all = ChannelOf(item, wire, e);
  if (!all) return QXR_ERR;
  all->m_iAlertList[e] = value;
  const int32_t rec[2] = {value, e};
  return Report(item, wire, QXR_SALERT_LIST, rec);
}

int CfgChnReply(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  (void)wire;
  const char *range = f.Str(1);
  if (!range) return QXR_ERR;  // no channel range: nothing to report
  const int n = item->m_iChannelNum;
  const char *colon = std::strchr(range, ':');
  int first = qx_atoi(range);
  int last = colon ? qx_atoi(colon + 1) : 0;
  if (first >= n) first = n - 1;
  if (last > n) last = n - 1;
  if (first < 0) first = 0;  // a negative first would run the loop for ever
  const uint32_t enable = static_cast<uint32_t>(f.Int(2)), local = static_cast<uint32_t>(f.Int(3));
  QXR_LOGI("%s(%d) iChannelStart %d iChannelEnd %d  iBitVcaChnEn %d >>>>>>>>>> ", name, __LINE__, first, last,
           static_cast<int>(enable));
  int result = QXR_ERR;
  for (int i = 0; i <= last - first; ++i) {
    const int b = i % 32;
    const int32_t rec[2] = {static_cast<int32_t>((enable >> b) & 1u), static_cast<int32_t>((local >> b) & 1u)};
    QXR_LOGI("%s(%d) iChn = %d  iVcaChnEn %d  iEnType = %d >>>>>>>>>>>>>> ", name, __LINE__, first + i, rec[0], rec[1]);
    SAlertAll *all = ChannelOf(item, first + i, 0);
    if (!all) continue;
    all->m_iEnable = rec[0];
    all->m_iIsLocalType = rec[1];
    result = Report(item, first + i, QXR_SALERT_CFGCHN, rec);
  }
  return result;
}

int CfgChnConfirm(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, false);
  SAlertAll *all = ChannelOf(item, wire, 0);
  if (!all) return QXR_ERR;
  all->m_iEnable = f.Int(2);
  all->m_iIsLocalType = f.Int(3);
  const int32_t rec[2] = {all->m_iEnable, all->m_iIsLocalType};
  return Report(item, wire, QXR_SALERT_CFGCHN, rec);
}

int WhiteLightMode(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  const int e = f.Int(2);
  SAlertAll *all = ChannelOf(item, wire, e);
  if (!all) return QXR_ERR;
  all->m_stWhiteLight[e].m_iEventType = e;
  all->m_stWhiteLight[e].m_iSupportGrade = f.Int(3);
  const int32_t rec[2] = {all->m_stWhiteLight[e].m_iSupportGrade, e};
  return Report(item, wire, QXR_SALERT_WL_GRADES, rec);
}

int WhiteLightPara(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  const int e = f.Int(2), grade = f.Int(3);
  SAlertAll *all = ChannelOf(item, wire, e);
  if (!all) return QXR_ERR;
  if (grade < 1 || grade > SALERT_GRADES) return QXR_ERR;
  SAlertLightGrade &g = all->m_stWhiteLight[e].m_stGrade[grade - 1];
  g.m_iLevel = static_cast<uint8_t>(grade);
  g.m_iDefaultMode = f.Byte(4);
  g.m_iFlashNum = f.Int(5);
  g.m_iFicker = f.Byte(6);
  g.m_iAlways = f.Byte(7);
  g.m_iTimes = f.Int(8);
  struct {
    SAlertLightGrade grade;
    int32_t e;
  } rec{g, e};
  return Report(item, wire, QXR_SALERT_WL_PARAM, rec);
}

int EventSet(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  sc->m_iSAEnType = f.Int(3);
  const int32_t rec[2] = {sc->m_iSAEnType, s};
  return Report(item, wire, QXR_SALERT_EVENTSET, rec);
}

int SceneTimeSeg(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  sc->m_iEnable = f.Int(3);
  sc->m_iTimeSeg = f.Int(4);
  const int32_t rec[3] = {sc->m_iEnable, sc->m_iTimeSeg, s};
  return Report(item, wire, QXR_SALERT_TIMESEG, rec);
}

int Tripwire(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  SAlertTripwire t;
  std::memset(&t, 0, sizeof t);
  t.m_cValue[0] = f.Byte(3);
  t.m_iValue[1] = f.Int(4);
  for (int i = 0; i < 6; ++i) t.m_cValue[1 + i] = f.Byte(5 + i);
  t.m_iValue[0] = f.Int(11);
  t.m_iValue[2] = f.Int(12);
  t.m_iValue[3] = f.Int(13);
  t.m_cValue[7] = f.Byte(14);
  t.m_iValue[4] = f.Int(15);
  t.m_iValue[5] = f.Int(16);
  sc->m_stTripwire = t;
  struct {
    SAlertTripwire block;
    int32_t scene;
  } rec{t, s};
  return Report(item, wire, QXR_SALERT_TRIPWIRE, rec);
}

int Perimeter(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  SAlertPerimeter p;
  std::memset(&p, 0, sizeof p);
  p.m_cValue[0] = f.Byte(3);
  p.m_iValue[0] = f.Int(4);
  for (int i = 0; i < 6; ++i) p.m_cValue[1 + i] = f.Byte(5 + i);
  p.m_iValue[1] = f.Int(11);
  p.m_iValue[2] = f.Int(12);
  p.m_cValue[7] = f.Byte(13);
  for (int i = 0; i < 7; ++i) p.m_iValue[3 + i] = f.Int(14 + i);
  sc->m_stPerimeter = p;
  struct {
    SAlertPerimeter block;
    int32_t scene;
  } rec{p, s};
  return Report(item, wire, QXR_SALERT_PERIMETER, rec);
}

int Template(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  const int s = f.Scene(2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  // A missing list counts as empty.
  int32_t names[kMaxNames] = {};
  int n = 0;
  if (const char *list = f.Str(4)) {
    for (const char *p = *list ? list : nullptr; p && n < kMaxNames;) {
      names[n++] = qx_atoi(p);
      p = std::strchr(p, ',');
      if (p) ++p;
    }
  }
  ev->m_iNameNum = n;
  if (n <= kStoredNames)
    for (int i = 0; i < n; ++i) {
      ev->m_iAlertName[i] = names[i];
      QXR_LOGI("%s %d m_iAlertName[%d] = %d", name, __LINE__, i, names[i]);
    }
  int32_t rec[8] = {ev->m_iNameNum};
  std::memcpy(&rec[1], ev->m_iAlertName, sizeof ev->m_iAlertName);
  rec[6] = s;
  rec[7] = e;
  return Report(item, wire, QXR_SALERT_NAMES, rec);
}

int LinkMode(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  ev->m_cLinkEventType = static_cast<uint8_t>(e);
  ev->m_cTemplateNo = f.Byte(4);
  ev->m_iLinkMode = f.Byte(5);
  SAlertLinkModeRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.m_cEventType = ev->m_cLinkEventType;
  rec.m_cTemplateNo = ev->m_cTemplateNo;
  rec.m_cLinkMode = ev->m_iLinkMode;
  rec.m_iScene = s;
  rec.m_iEventType = e;
  return Report(item, wire, QXR_SALERT_LINKMODE, rec);
}

int AlarmSch(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  if (f.Int(2) != 1) return QXR_ERR;  // the only schedule kind
  const int s = f.Scene(3), e = f.Int(4);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  ev->m_cSchKind = 1;
  ev->m_cSchEventType = static_cast<uint8_t>(e);
  ev->m_cSchIndex = f.Byte(5);
  ev->m_iWeekEnable = f.Int(6);
  const uint8_t head[4] = {ev->m_cSchKind, ev->m_cSchEventType, ev->m_cSchIndex, 0};
  int32_t rec[4] = {0, ev->m_iWeekEnable, s, e};
  std::memcpy(&rec[0], head, sizeof head);
  return Report(item, wire, QXR_SALERT_SCHEDULE, rec);
}

int DrawLine(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  SAlertLineArea &area = ev->m_stLineArea;
  area.m_iEventType = e;
  area.m_iPara1 = f.Int(4);
  area.m_iPara2 = f.Int(5);
  // A missing region range reads no region.
  long long regions = 0;
  if (const char *range = f.Str(6)) {
    const char *colon = std::strchr(range, ':');
    const long long first = qx_atoi(range), last = colon ? qx_atoi(colon + 1) : 0;
    regions = last < first ? 0 : last - first + 1;
    if (regions > SALERT_REGIONS) regions = SALERT_REGIONS;
  }
  long long pos = 7;
  for (int r = 0; r < regions; ++r) {
    SAlertRegion &reg = area.m_stRegion[r];
    const int count = f.Int(pos++);
    reg.m_iPointNum = count < 0 ? 0 : (count > SALERT_POINTS ? SALERT_POINTS : count);
    for (int i = 0; i < reg.m_iPointNum; ++i) {
      const char *w = f.Str(pos + i);
      if (!w) return QXR_ERR;
      ParsePoint(w, &reg.m_stPoint[i].m_iX, &reg.m_stPoint[i].m_iY);
    }
    pos += count < 0 ? 0 : count;  // the next count follows every listed point
  }
  struct {
    SAlertLineArea block;
    int32_t scene, e;
  } rec{area, s, e};
  return Report(item, wire, QXR_SALERT_DRAWLINE, rec);
}

int AlarmLink(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = f.Scene(2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  ev->m_iAlarmLinkHead = reply ? f.Byte(4) : f.Int(4);
  const int group = f.Int(5);
  if (group < 0 || group >= SALERT_GROUPS) return QXR_ERR;
  SAlertLinkGroup &g = ev->m_stAlarmLink[group];
  g.m_iGroup = group;
  g.m_iGroupPara1 = f.Int(6);
  g.m_iGroupPara2 = f.Int(7);
  const int type = f.Int(8);
  if (type < 0 || type >= SALERT_LINK_TYPES) return QXR_ERR;
  SAlertLink &l = g.m_stLink[type];
  l.m_cLinkType = static_cast<uint8_t>(type);
  // The alarm-output list of link type 2 keeps its first number (qx_atoi
  // stops at the comma).
  l.m_cParam1 = f.Byte(9);
  if (reply && type == kAlarmOutType) QXR_LOGI("%s %d pcAlarmOut = %d ", name, __LINE__, l.m_cParam1);
  l.m_iParam2 = f.Int(10);
  l.m_cParam3 = f.Byte(11);
  const uint8_t head[4] = {static_cast<uint8_t>(ev->m_iAlarmLinkHead & 0xff), l.m_cLinkType, l.m_cParam1, l.m_cParam3};
  int32_t rec[8] = {0, l.m_iParam2, e, g.m_iGroupPara1, group, g.m_iGroupPara2, s, e};
  std::memcpy(&rec[0], head, sizeof head);
  return Report(item, wire, QXR_SALERT_LINK, rec);
}

}  // namespace

int _alter_AlarmAlert_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  QXR_LOGI(" %s : %d  (ALERTALM)", __func__, __LINE__);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  SAlertAlarm rec;
  std::memset(&rec, 0, sizeof rec);
  rec.m_iState = ArgInt(argv, argc, 1);
  rec.m_uTid = static_cast<uint32_t>(ArgInt(argv, argc, 2));
  rec.m_iEventType = ArgInt(argv, argc, 3);
  rec.m_iPara1 = ArgInt(argv, argc, 4);
  rec.m_iPara2 = ArgInt(argv, argc, 5) & 0xff;
  rec.m_iPara3 = ArgInt(argv, argc, 6);
  // Up to four numbers separated by ":"; a missing field gives none.
  const char *p = Arg(argv, argc, 7);
  for (int i = 0; p && i < 4; ++i) {
    rec.m_iPara4[i] = qx_atoi(p);
    p = std::strchr(p, ':');
    if (p) ++p;
  }
  QXR_LOGI(" %s : %d  (ALERTALM) m_iState : %d  m_uTid: %u  m_iEventType :%d ", __func__, __LINE__, rec.m_iState,
           rec.m_uTid, rec.m_iEventType);
  return ReportChnAlarm(item, wire, QXR_SALERT_ALARM, reinterpret_cast<intptr_t>(&rec));
}

#define QXR_ALERT_BIND(h, body) \
  int h(ppf_frame *fr, const char *t, char **argv, int argc, void *u) { return body; }

QXR_ALERT_BIND(_alter_gAlertList_handle, AlertList(__func__, fr, t, argv, argc, u))
QXR_ALERT_BIND(_alter_gCfgChn_handle, CfgChnReply(__func__, fr, t, argv, argc, u))
QXR_ALERT_BIND(_alter_sCfgChn_handle, CfgChnConfirm(__func__, fr, t, argv, argc, u))
QXR_ALERT_BIND(_alter_gWhiteLightMode_handle, WhiteLightMode(__func__, fr, t, argv, argc, u))
QXR_ALERT_BIND(_alter_gWhiteLightPara_handle, WhiteLightPara(__func__, fr, t, argv, argc, u))
QXR_ALERT_BIND(_alter_gEventSet_handle, EventSet(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sEventSet_handle, EventSet(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gSceneTimeSeg_handle, SceneTimeSeg(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sSceneTimeSeg_handle, SceneTimeSeg(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gTripwire_handle, Tripwire(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sTripwire_handle, Tripwire(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gPerimeter_handle, Perimeter(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sPerimeter_handle, Perimeter(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gTemplate_handle, Template(__func__, fr, t, argv, argc, u))
QXR_ALERT_BIND(_alter_gLinkMode_handle, LinkMode(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sLinkMode_handle, LinkMode(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gAlarmSch_handle, AlarmSch(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sAlarmSch_handle, AlarmSch(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gDrawLine_handle, DrawLine(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sDrawLine_handle, DrawLine(__func__, fr, t, argv, argc, u, false))
QXR_ALERT_BIND(_alter_gAlarmLink_handle, AlarmLink(__func__, fr, t, argv, argc, u, true))
QXR_ALERT_BIND(_alter_sAlarmLink_handle, AlarmLink(__func__, fr, t, argv, argc, u, false))

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tALERTLIST", 4, _alter_gAlertList_handle},
    {"PARAGET\tALERT\tCFGCHN", 4, _alter_gCfgChn_handle},
    {"PARAGET\tALERT\tPERIMETER", 21, _alter_gPerimeter_handle},
    {"PARAGET\tALERT\tTRIPWIRE", 17, _alter_gTripwire_handle},
    {"PARAGET\tALERT\tTEMPLATE", 5, _alter_gTemplate_handle},
    {"PARAGET\tALERT\tALARMLINK", 12, _alter_gAlarmLink_handle},
    {"PARAGET\tALERT\tWHITELIGHTMODE", 4, _alter_gWhiteLightMode_handle},
    {"PARAGET\tALERT\tWHITELIGHTPARA", 9, _alter_gWhiteLightPara_handle},
    {"PARAGET\tALERT\tALARM_SCHEDULE", 7, _alter_gAlarmSch_handle},
    {"PARAGET\tALERT\tEVENTSET", 4, _alter_gEventSet_handle},
    {"PARAGET\tALERT\tSCENETIMESEG", 5, _alter_gSceneTimeSeg_handle},
    {"PARAGET\tALERT\tLINKMODE", 6, _alter_gLinkMode_handle},
    {"PARAGET\tALERT\tDRAWLINE", 43, _alter_gDrawLine_handle},
    {"PARASET\tALERT\tCFGCHN", 3, _alter_sCfgChn_handle},
    {"PARASET\tALERT\tPERIMETER", 20, _alter_sPerimeter_handle},
    {"PARASET\tALERT\tTRIPWIRE", 16, _alter_sTripwire_handle},
    {"PARASET\tALERT\tALARMLINK", 11, _alter_sAlarmLink_handle},
    {"PARASET\tALERT\tALARM_SCHEDULE", 6, _alter_sAlarmSch_handle},
    {"PARASET\tALERT\tEVENTSET", 3, _alter_sEventSet_handle},
    {"PARASET\tALERT\tSCENETIMESEG", 4, _alter_sSceneTimeSeg_handle},
    {"PARASET\tALERT\tLINKMODE", 5, _alter_sLinkMode_handle},
    {"PARASET\tALERT\tDRAWLINE", 42, _alter_sDrawLine_handle},
    {"CMD\tALARM\tALERT", 8, _alter_AlarmAlert_handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgAlert = {"alert", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
