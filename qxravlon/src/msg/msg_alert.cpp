// Device messages: smart-alert configuration and the smart-alert alarm.
// A query reply ("PARAGET") carries the wire channel in field 1; the
// acknowledgement ("PARASET") in field 0, every later field one place
// earlier. Each handler finds its record with the smart-alert locator (a
// miss ends it with -1, nothing stored), stores, and reports the record
// built in a zeroed buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "qx_string.h"

namespace qxravlon {

// Turns a channel, scene and event type into a pointer into the channel's own record, so what
// callers write through it is stored at once. The kind decides how deep the pointer goes, and the
// caller must cast the result to the type that belongs to that kind.
void *inner_GetVcaSAlertParamAddr(int channel, NvsItem *item, int scene, int eventType, int kind) {
  if (!item || channel < 0 || channel > item->m_iRealVidChnNum) return nullptr;
  // Both indexes are checked whatever the kind, so a caller that has no scene or event type must
  // pass a valid one; the helpers below pass 0.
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

// Parsing of a name list stops here, so the count stored for a longer list is 8.
constexpr int kMaxNames = 8;
constexpr int kStoredNames = 4;  // five or more names: only the count is kept
constexpr int kAlarmOutType = 2;  // link type whose parameter 1 is a list

// The fields of one message form: f.Int(k) is the query-reply field k
// (MsgArgs's shift is 1 for an acknowledgement).
int SceneAt(const MsgArgs &f, long long k) { return f.Int(k) & 0xffff; }  // builders add 0x10000
// Keeps the low eight bits, so 300 becomes 44 and -1 becomes 255.
uint8_t ByteAt(const MsgArgs &f, long long k) { return static_cast<uint8_t>(f.Int(k) & 0xff); }

// ------------------------------------------------------------ field maps
// Positions are those of the query reply.

// A byte and a word of the tripwire and perimeter blocks.
template <typename Block>
constexpr FieldRow B(int i, int pos) {
  // Byte i of the block sits i bytes into m_cValue, and the message position is independent of it:
  // in the tripwire map, position 14 fills byte 7.
  return MakeField(pos, offsetof(Block, m_cValue) + static_cast<size_t>(i), 1, Conv::kByte);
}
template <typename Block>
constexpr FieldRow I(int i, int pos) {
  // Words are four bytes apart, so word 2 of the tripwire block, sent at position 12, lands 8
  // bytes into m_iValue. Words are not sent in index order, so the position must be taken from the
  // map and never worked out from the index.
  return MakeField(pos, offsetof(Block, m_iValue) + 4 * static_cast<size_t>(i), 4);
}

// TRIPWIRE: 1 wire, 2 scene, then the block.
constexpr auto kTripwireMap = MapOf<SAlertTripwire>({
    B<SAlertTripwire>(0, 3),  I<SAlertTripwire>(1, 4),  B<SAlertTripwire>(1, 5),  B<SAlertTripwire>(2, 6),
    B<SAlertTripwire>(3, 7),  B<SAlertTripwire>(4, 8),  B<SAlertTripwire>(5, 9),  B<SAlertTripwire>(6, 10),
    I<SAlertTripwire>(0, 11), I<SAlertTripwire>(2, 12), I<SAlertTripwire>(3, 13), B<SAlertTripwire>(7, 14),
    I<SAlertTripwire>(4, 15), I<SAlertTripwire>(5, 16),
});

// PERIMETER: 1 wire, 2 scene, then the block.
constexpr auto kPerimeterMap = MapOf<SAlertPerimeter>({
    B<SAlertPerimeter>(0, 3),  I<SAlertPerimeter>(0, 4),  B<SAlertPerimeter>(1, 5),  B<SAlertPerimeter>(2, 6),
    B<SAlertPerimeter>(3, 7),  B<SAlertPerimeter>(4, 8),  B<SAlertPerimeter>(5, 9),  B<SAlertPerimeter>(6, 10),
    I<SAlertPerimeter>(1, 11), I<SAlertPerimeter>(2, 12), B<SAlertPerimeter>(7, 13), I<SAlertPerimeter>(3, 14),
    I<SAlertPerimeter>(4, 15), I<SAlertPerimeter>(5, 16), I<SAlertPerimeter>(6, 17), I<SAlertPerimeter>(7, 18),
    I<SAlertPerimeter>(8, 19), I<SAlertPerimeter>(9, 20),
});

// WHITELIGHTPARA: 1 wire, 2 event type, 3 grade (1 to 3), then the grade.
constexpr auto kLightGradeMap = MapOf<SAlertLightGrade>({
    QXR_FIELD(SAlertLightGrade, m_iDefaultMode, 4, Conv::kByte),
    QXR_FIELD(SAlertLightGrade, m_iFlashNum, 5),
    QXR_FIELD(SAlertLightGrade, m_iFicker, 6, Conv::kByte),
    QXR_FIELD(SAlertLightGrade, m_iAlways, 7, Conv::kByte),
    QXR_FIELD(SAlertLightGrade, m_iTimes, 8),
});

// ALARMLINK: 1 wire, 2 scene, 3 event type, 4 head, 5 group, then the
// group's two words, 8 the link type, then the link.
constexpr auto kLinkGroupMap = MapOf<SAlertLinkGroup>({
    QXR_FIELD(SAlertLinkGroup, m_iGroupPara1, 6),
    QXR_FIELD(SAlertLinkGroup, m_iGroupPara2, 7),
});
// The alarm-output list of link type 2 keeps its first number (qx_atoi
// stops at the comma).
constexpr auto kLinkMap = MapOf<SAlertLink>({
    QXR_FIELD(SAlertLink, m_cParam1, 9, Conv::kByte),
    QXR_FIELD(SAlertLink, m_iParam2, 10),
    QXR_FIELD(SAlertLink, m_cParam3, 11, Conv::kByte),
});

// ALERTALM (positions as sent): 0 wire, then the alarm; 7 holds up to four
// numbers separated by ":".
constexpr auto kAlarmMap = MapOf<SAlertAlarm>({
    QXR_FIELD(SAlertAlarm, m_iState, 1),
    QXR_FIELD(SAlertAlarm, m_uTid, 2),
    QXR_FIELD(SAlertAlarm, m_iEventType, 3),
    QXR_FIELD(SAlertAlarm, m_iPara1, 4),
    QXR_FIELD(SAlertAlarm, m_iPara2, 5, Conv::kLow8),
    QXR_FIELD(SAlertAlarm, m_iPara3, 6),
});

template <typename T>
int Report(NvsItem *item, int wire, int code, const T &rec) {
  // The handlers return this result as their own, so a failed report is also the outcome of the
  // message, although the values are already stored.
  return ReportChnParam(item, wire, code, RecordOf(rec));
}

// Declares item, f and wire in the calling function and may return from it, so it must come first
// in the body, and the function's parameters must be named frame, text, argv, argc and user. With
// a reply, f.Int(1) reads argv[1]; with an acknowledgement the shift of 1 makes the same call read
// argv[0]. The handlers can therefore use reply positions for both forms.
#define QXR_ALERT_CHECK(name, reply)                          \
  int r_ = CheckCall(name, frame, text, argv, argc, user);    \
  if (r_ != QXR_OK) return r_;                                \
  NvsItem *item = static_cast<NvsItem *>(user);               \
  const MsgArgs f{argv, argc, (reply) ? 0 : 1};               \
  const int wire = f.Int(1)

// The event type does not change the address returned here, but passing it has the locator check
// its range. Callers that go on to index a per-event array with it depend on that; those without
// an event type pass 0.
SAlertAll *ChannelOf(NvsItem *item, int wire, int eventType) {
  return static_cast<SAlertAll *>(inner_GetVcaSAlertParamAddr(wire, item, 0, eventType, SALERT_ADDR_CHANNEL));
}
// Event type 0 is there to pass the locator's check and has no effect on the scene address.
SAlertScene *SceneOf(NvsItem *item, int wire, int scene) {
  return static_cast<SAlertScene *>(inner_GetVcaSAlertParamAddr(wire, item, scene, 0, SALERT_ADDR_SCENE));
}
// A null result covers a bad channel, scene or event type as well as a channel without a record,
// so callers need no range checks of their own.
SAlertEvent *EventOf(NvsItem *item, int wire, int scene, int e) {
  return static_cast<SAlertEvent *>(inner_GetVcaSAlertParamAddr(wire, item, scene, e, SALERT_ADDR_EVENT));
}

int AlertList(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  const int e = f.Int(2), value = f.Int(3);
  SAlertAll *all = ChannelOf(item, wire, e);
  if (!all) return QXR_ERR;
  // The index comes straight from the message; the lookup above has to succeed before it is used.
  all->m_iAlertList[e] = value;
  // The reported pair has the value first and the event type second, the reverse of their order in
  // the message.
  const int32_t rec[2] = {value, e};
  return Report(item, wire, QXR_SALERT_LIST, rec);
}

// Unlike the other replies, field 1 holds a range of channels, so one message can update and
// report several. The range is read as text, and the number the check macro took from the same
// field is not used.
int CfgChnReply(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  (void)wire;
  const char *range = f.Str(1);
  if (!range) return QXR_ERR;  // no channel range: nothing to report
  // Channel c takes bit (c - first) mod 32; the channels below 0 have no
  // record and are passed over.
  const Range rg = ParseRange(range, item->m_iChannelNum);
  // Both fields are bit masks with one bit per channel. They are unsigned so that the right shift
  // brings in zeros even when bit 31 is set.
  const uint32_t enable = static_cast<uint32_t>(f.Int(2)), local = static_cast<uint32_t>(f.Int(3));
  QXR_LOGI("%s(%d) iChannelStart %d iChannelEnd %d  iBitVcaChnEn %d >>>>>>>>>> ", name, __LINE__, rg.first, rg.last,
           static_cast<int>(enable));
  // Stays an error until a channel with a record is found; after that it holds the result of the
  // last channel reported.
  int result = QXR_ERR;
  for (int c = FirstStored(rg); c <= rg.last; ++c) {
    const int b = RangeBit(rg, c);
    // For a range starting at channel 4, an enable mask of 5 (binary 101) turns on channels 4 and
    // 6 and turns off channel 5.
    const int32_t rec[2] = {static_cast<int32_t>((enable >> b) & 1u), static_cast<int32_t>((local >> b) & 1u)};
    QXR_LOGI("%s(%d) iChn = %d  iVcaChnEn %d  iEnType = %d >>>>>>>>>>>>>> ", name, __LINE__, c, rec[0], rec[1]);
    SAlertAll *all = ChannelOf(item, c, 0);
    // A channel without a record is skipped, and the rest of the range is still handled.
    if (!all) continue;
    all->m_iEnable = rec[0];
    all->m_iIsLocalType = rec[1];
    result = Report(item, c, QXR_SALERT_CFGCHN, rec);
  }
  return result;
}

// The acknowledgement names a single channel and carries its two values as plain numbers, not as
// bit masks, so it cannot share the reply's code. Both forms report the same code and the same
// pair.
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
  // The slot is chosen by event type and also stores that number. The grade settings in the slot
  // are left alone; the WHITELIGHTPARA reply fills those.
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
  // Grades count from 1 in the message and from 0 in the array, so grade 3 goes to slot 2. Without
  // this check, grade 0 would index in front of the array.
  if (grade < 1 || grade > SALERT_GRADES) return QXR_ERR;
  SAlertLightGrade &g = all->m_stWhiteLight[e].m_stGrade[grade - 1];
  // The level comes from field 3 and is not part of kLightGradeMap, so it has to be set by hand.
  // Setting it before the record is built puts it in the report too.
  g.m_iLevel = static_cast<uint8_t>(grade);
  ParseFields(f, kLightGradeMap, &g);
  // The grade does not contain its event type, so the report adds it behind the settings.
  struct {
    SAlertLightGrade grade;
    int32_t e;
  } rec{g, e};
  return Report(item, wire, QXR_SALERT_WL_PARAM, rec);
}

// Serves both the reply and the acknowledgement; the reply flag changes nothing but the field
// shift set up by the macro. The handlers below that take this flag work the same way, apart from
// AlarmLink, which also reads one field differently.
int EventSet(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = SceneAt(f, 2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  sc->m_iSAEnType = f.Int(3);
  // The scene is reported as masked by SceneAt, so the receiver gets the array index and not the
  // number with the added bit.
  const int32_t rec[2] = {sc->m_iSAEnType, s};
  return Report(item, wire, QXR_SALERT_EVENTSET, rec);
}

int SceneTimeSeg(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = SceneAt(f, 2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  sc->m_iEnable = f.Int(3);
  sc->m_iTimeSeg = f.Int(4);
  // The two settings come first and the scene last, though the message sends the scene before
  // them.
  const int32_t rec[3] = {sc->m_iEnable, sc->m_iTimeSeg, s};
  return Report(item, wire, QXR_SALERT_TIMESEG, rec);
}

int Tripwire(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = SceneAt(f, 2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  SAlertTripwire t;
  // The block is built in a zeroed local and then copied over the stored one, so bytes the map
  // does not set become 0 and nothing of the previous tripwire remains.
  std::memset(&t, 0, sizeof t);
  ParseFields(f, kTripwireMap, &t);
  sc->m_stTripwire = t;
  // The scene follows the block because the block itself does not say which scene it belongs to.
  struct {
    SAlertTripwire block;
    int32_t scene;
  } rec{t, s};
  return Report(item, wire, QXR_SALERT_TRIPWIRE, rec);
}

int Perimeter(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = SceneAt(f, 2);
  SAlertScene *sc = SceneOf(item, wire, s);
  if (!sc) return QXR_ERR;
  SAlertPerimeter p;
  std::memset(&p, 0, sizeof p);
  // The map decides which position fills which byte or word, and starts at 3 because the wire
  // channel and the scene come before the block. As with the tripwire, the finished block replaces
  // the stored one in a single assignment.
  ParseFields(f, kPerimeterMap, &p);
  sc->m_stPerimeter = p;
  struct {
    SAlertPerimeter block;
    int32_t scene;
  } rec{p, s};
  return Report(item, wire, QXR_SALERT_PERIMETER, rec);
}

// Reads a comma-separated list of numbers from field 4. "3,7" gives a count of 2 with 3 and 7
// stored; a list of six numbers gives a count of 6 and leaves the stored numbers as they were.
int Template(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  QXR_ALERT_CHECK(name, true);
  const int s = SceneAt(f, 2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  // A missing list counts as empty.
  int32_t names[kMaxNames] = {};
  int n = 0;
  if (const char *list = f.Str(4)) {
    // An empty list has to be caught here, since the loop body would otherwise count one number
    // for it. Moving past the comma leaves p on the next number, and strchr returning null ends
    // the loop after the last one.
    for (const char *p = *list ? list : nullptr; p && n < kMaxNames;) {
      names[n++] = qx_atoi(p);
      p = std::strchr(p, ',');
      if (p) ++p;
    }
  }
  // The count can be larger than the number of names stored, so code that walks m_iAlertName must
  // limit itself to kStoredNames as well.
  ev->m_iNameNum = n;
  if (n <= kStoredNames)
    for (int i = 0; i < n; ++i) {
      ev->m_iAlertName[i] = names[i];
      QXR_LOGI("%s %d m_iAlertName[%d] = %d", name, __LINE__, i, names[i]);
    }
  int32_t rec[8] = {ev->m_iNameNum};
  // Copies the whole stored array, including slots this message did not fill; the count in rec[0]
  // has to be read along with it.
  std::memcpy(&rec[1], ev->m_iAlertName, sizeof ev->m_iAlertName);
  rec[6] = s;
  rec[7] = e;
  return Report(item, wire, QXR_SALERT_NAMES, rec);
}

int LinkMode(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = SceneAt(f, 2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  // The event type is kept as a byte in the record, while the report carries it both as that byte
  // and as a full number.
  ev->m_cLinkEventType = static_cast<uint8_t>(e);
  ev->m_cTemplateNo = ByteAt(f, 4);
  ev->m_iLinkMode = ByteAt(f, 5);
  SAlertLinkModeRecord rec;
  // Cleared first so that any bytes not assigned below go out as zero.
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
  // The kind takes field 2, which moves the scene to field 3 and the event type to field 4, one
  // place later than in the other event messages. Another kind is refused before anything is
  // looked up or stored.
  if (f.Int(2) != 1) return QXR_ERR;  // the only schedule kind
  const int s = SceneAt(f, 3), e = f.Int(4);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  ev->m_cSchKind = 1;
  ev->m_cSchEventType = static_cast<uint8_t>(e);
  ev->m_cSchIndex = ByteAt(f, 5);
  ev->m_iWeekEnable = f.Int(6);
  const uint8_t head[4] = {ev->m_cSchKind, ev->m_cSchEventType, ev->m_cSchIndex, 0};
  // The first word is a placeholder for the four head bytes. Copying them in with memcpy keeps
  // their order in memory the same on any byte order, which shifting them into an integer would
  // not.
  int32_t rec[4] = {0, ev->m_iWeekEnable, s, e};
  std::memcpy(&rec[0], head, sizeof head);
  return Report(item, wire, QXR_SALERT_SCHEDULE, rec);
}

int DrawLine(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool reply) {
  QXR_ALERT_CHECK(name, reply);
  const int s = SceneAt(f, 2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  // A reference into the channel's record, so points are stored as they are read. A message that
  // ends early returns an error without a report, but what was read up to then stays stored.
  SAlertLineArea &area = ev->m_stLineArea;
  area.m_iEventType = e;
  area.m_iPara1 = f.Int(4);
  area.m_iPara2 = f.Int(5);
  // A missing region range reads no region.
  long long regions = 0;
  if (const char *range = f.Str(6)) {
    const char *colon = std::strchr(range, ':');
    // "1:4" gives four regions and "0:0" gives one; a last number below the first gives none.
    // Without a colon the last number counts as 0. The long long type keeps last - first + 1 from
    // overflowing for numbers near the limits of int.
    const long long first = qx_atoi(range), last = colon ? qx_atoi(colon + 1) : 0;
    regions = last < first ? 0 : last - first + 1;
    // The limit is the size of the region array that the loop below fills.
    if (regions > SALERT_REGIONS) regions = SALERT_REGIONS;
  }
  long long pos = 7;
  // Regions fill the array from slot 0 whatever number the range starts with, so "2:3" goes to
  // slots 0 and 1. Slots past the range keep their earlier contents.
  for (int r = 0; r < regions; ++r) {
    SAlertRegion &reg = area.m_stRegion[r];
    // The layout is a count followed by that many points, region after region. A count of 3 at
    // position 7 puts the points at 8 to 10 and the next count at 11.
    const int count = f.Int(pos++);
    // The stored number is held between 0 and the size of the point array, while the unclamped
    // count is still needed below to step over points that were not stored.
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
  const int s = SceneAt(f, 2), e = f.Int(3);
  SAlertEvent *ev = EventOf(item, wire, s, e);
  if (!ev) return QXR_ERR;
  // The reply is cut to its low byte and the acknowledgement is stored whole; the report sends the
  // low byte in both cases.
  ev->m_iAlarmLinkHead = reply ? ByteAt(f, 4) : f.Int(4);
  const int group = f.Int(5);
  // The group is used as an array index on the next line. The head has already been stored by now,
  // so a bad group ends the message without undoing that.
  if (group < 0 || group >= SALERT_GROUPS) return QXR_ERR;
  SAlertLinkGroup &g = ev->m_stAlarmLink[group];
  g.m_iGroup = group;
  ParseFields(f, kLinkGroupMap, &g);
  const int type = f.Int(8);
  if (type < 0 || type >= SALERT_LINK_TYPES) return QXR_ERR;
  // Each link type has its own slot in the group, so this message changes one link and leaves the
  // group's others alone. The group's two words are shared by them and are overwritten every time.
  SAlertLink &l = g.m_stLink[type];
  l.m_cLinkType = static_cast<uint8_t>(type);
  ParseFields(f, kLinkMap, &l);
  if (reply && type == kAlarmOutType) QXR_LOGI("%s %d pcAlarmOut = %d ", name, __LINE__, l.m_cParam1);
  const uint8_t head[4] = {static_cast<uint8_t>(ev->m_iAlarmLinkHead & 0xff), l.m_cLinkType, l.m_cParam1, l.m_cParam3};
  // The first word is filled from the head bytes below. The event type appears twice, in the third
  // word and again as the last one after the scene.
  int32_t rec[8] = {0, l.m_iParam2, e, g.m_iGroupPara1, group, g.m_iGroupPara2, s, e};
  std::memcpy(&rec[0], head, sizeof head);
  return Report(item, wire, QXR_SALERT_LINK, rec);
}

}  // namespace

// An alarm, not a setting: the wire channel is field 0 with no shift, the smart-alert record is
// not touched, and the report goes out as an alarm report. A channel out of range gives
// QXR_ERR_STATE here instead of QXR_ERR.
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
  // Zeroing matters for the list at the end: numbers that are not sent are reported as 0.
  std::memset(&rec, 0, sizeof rec);
  ParseFields(MsgArgs{argv, argc, 0}, kAlarmMap, &rec);
  // Up to four numbers separated by ":"; a missing field gives none.
  const char *p = Arg(argv, argc, 7);
  // "12:5:9" fills the first three entries and leaves the fourth at 0; a fifth number would be
  // ignored.
  for (int i = 0; p && i < 4; ++i) {
    rec.m_iPara4[i] = qx_atoi(p);
    p = std::strchr(p, ':');
    if (p) ++p;
  }
  QXR_LOGI(" %s : %d  (ALERTALM) m_iState : %d  m_uTid: %u  m_iEventType :%d ", __func__, __LINE__, rec.m_iState,
           rec.m_uTid, rec.m_iEventType);
  return ReportChnAlarm(item, wire, QXR_SALERT_ALARM, RecordOf(rec));
}

// The handlers of the family's table: the query reply ("g") and the
// acknowledgement ("s") of each message.
int _alter_gAlertList_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  // __func__ is passed from here so that the checks and logs of the shared code show the handler's
  // name and not the helper's.
  return AlertList(__func__, f, t, v, c, u);
}
int _alter_gCfgChn_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgChnReply(__func__, f, t, v, c, u);
}
int _alter_sCfgChn_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return CfgChnConfirm(__func__, f, t, v, c, u);
}
int _alter_gWhiteLightMode_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return WhiteLightMode(__func__, f, t, v, c, u);
}
int _alter_gWhiteLightPara_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return WhiteLightPara(__func__, f, t, v, c, u);
}
// The final argument must match the table row the handler is bound to: true under PARAGET, false
// under PARASET. With the wrong value each field would be read one place off.
int _alter_gEventSet_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return EventSet(__func__, f, t, v, c, u, true);
}
int _alter_sEventSet_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return EventSet(__func__, f, t, v, c, u, false);
}
int _alter_gSceneTimeSeg_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return SceneTimeSeg(__func__, f, t, v, c, u, true);
}
int _alter_sSceneTimeSeg_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return SceneTimeSeg(__func__, f, t, v, c, u, false);
}
int _alter_gTripwire_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return Tripwire(__func__, f, t, v, c, u, true);
}
int _alter_sTripwire_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return Tripwire(__func__, f, t, v, c, u, false);
}
int _alter_gPerimeter_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return Perimeter(__func__, f, t, v, c, u, true);
}
int _alter_sPerimeter_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return Perimeter(__func__, f, t, v, c, u, false);
}
// Has no acknowledgement partner, so Template takes no reply flag; the same holds for the alert
// list and the two white-light handlers.
int _alter_gTemplate_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return Template(__func__, f, t, v, c, u);
}
int _alter_gLinkMode_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return LinkMode(__func__, f, t, v, c, u, true);
}
int _alter_sLinkMode_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return LinkMode(__func__, f, t, v, c, u, false);
}
int _alter_gAlarmSch_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AlarmSch(__func__, f, t, v, c, u, true);
}
int _alter_sAlarmSch_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AlarmSch(__func__, f, t, v, c, u, false);
}
int _alter_gDrawLine_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return DrawLine(__func__, f, t, v, c, u, true);
}
int _alter_sDrawLine_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return DrawLine(__func__, f, t, v, c, u, false);
}
int _alter_gAlarmLink_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AlarmLink(__func__, f, t, v, c, u, true);
}
int _alter_sAlarmLink_handle(ppf_frame *f, const char *t, char **v, int c, void *u) {
  return AlarmLink(__func__, f, t, v, c, u, false);
}

namespace {

// A PARASET row has a number one lower than its PARAGET partner because the acknowledgement lacks
// the leading field: 21 and 20 for PERIMETER, whose last reply position is 20. When a handler
// starts reading a further field, its row has to be looked at together with the partner's.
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

// Pairs the table with its row count, taken from the array size so that the two cannot drift
// apart.
const NvsMsgFamily kMsgAlert = {"alert", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
