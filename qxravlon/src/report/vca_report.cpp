// The analytics and smart-alert sections of the full report: every value of
// the channel's stores, with the codes and records the device messages
// report, so the host's store is complete even when the device described
// its set-up before the stream existed. Records are built in cleared
// buffers on the stack and are valid only during the report.

#include <cstdint>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "qxhost_vca.h"
#include "report/report.h"

namespace qxravlon {

namespace {

// The list loop reads m_iVcaList[0] to [98], so the stored list must hold at least this many
// entries.
constexpr int kVcaListEntries = 99;
constexpr int kVcaModelListValue = 5;  // the list value of analytics product models
// Written into word 0 of the rebuilt diagnosis records. 96 bytes are 24 words and 60 bytes are 15,
// which covers the highest words Diagnosis fills: 22 for video and 13 for audio.
constexpr int kAvdBytes = 96, kAadBytes = 60;
constexpr int kDiagPairs = 5;  // w5: the first {value, value} pair
constexpr int kVideoDiagTypes = 9, kAudioDiagTypes = 5;
constexpr int kTemplateRule = 10;
constexpr int kStageType = 5;
constexpr int kAlarmLinkRecords = 11;
// The link record is sent at its full width: nine words are set and the other 64 stay zero.
constexpr int kLinkRecordWords = 73;
constexpr int kSceneNameBytes = 31;
constexpr int kRuleNameBytes = 17;

// Binds the stream and the target for one section. Unlike the sender in the full report it hands
// back the result of nvs_ReportChan, which the analytics section uses for its own return value.
struct Out {
  TIpChan *target;
  VideoChannel *vc;
  int Send(int code, ReportValue value) const { return nvs_ReportChan(vc, target, NVS_EVENT_PARAM, code, value); }
  template <typename T>
  int Ptr(int code, const T &rec) const {
    return Send(code, RecordOf(rec));
  }
};

// Words of a store record followed by a tail.
template <size_t N, size_t T>
int WithTail(const Out &o, int code, const int32_t (&rec)[N], const int32_t (&tail)[T]) {
  // The tail starts right behind the record, so its place depends on the store field's declared
  // width: the 70 words of m_stEvent27 and a tail of 4 make 74. Widening a store array moves the
  // tail in the record the host receives.
  int32_t buf[N + T];
  std::memcpy(buf, rec, sizeof rec);
  std::memcpy(buf + N, tail, sizeof tail);
  return o.Ptr(code, buf);
}

// Common checks of both sections: -2 to -5, logged.
int Check(const char *name, VideoChannel *vc, VideoParam **p) {
  // The order matters: each test makes the next one possible, and the store is looked up only for
  // a stream with a channel and a device. *p is left untouched when an earlier test fails.
  if (!vc) {
    QXR_LOGE("%s", name);
    return QXR_ERR_ARG;
  }
  if (vc->m_iIpChanNum <= 0) {
    QXR_LOGE("pVideoChan->m_iIpChanNum = %d.", vc->m_iIpChanNum);
    return QXR_ERR_OBJECT;
  }
  if (!vc->m_pNvs) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(vc->m_pNvs));
    return QXR_ERR_STATE;
  }
  *p = videoparam_find(vc);
  if (!*p) {
    QXR_LOGE("ipcerr\n");
    return QXR_ERR_SEND;
  }
  return QXR_OK;
}

// Shifting by a negative count or by 32 and more is undefined, and the audio index comes from a
// stored word. Such an index sets no bit: Bit(3) is 8, Bit(32) is 0.
uint32_t Bit(int32_t n) { return n >= 0 && n < 32 ? 1u << n : 0u; }

// Mode 0 sends the stored video record as it is. Mode 1 rebuilds it in the store and sends it
// after each of the nine types, so every record holds the types so far and the last one holds them
// all. Any other mode sends no video record. Audio is rebuilt and sent in every mode.
void Diagnosis(const Out &o, VcaScene &s, int scene) {
  if (s.m_iAvdMode == 0) {
    const int32_t tail[4] = {scene, 8, 1, 0};
    WithTail(o, QXR_PARAM_VCA_AVD, s.m_stAvd, tail);
  } else if (s.m_iAvdMode == 1) {
    // Rebuilt from a cleared record on every report: a switch the device
    // turned off is reported off (w3 is the device's and stays).
    const int32_t w3 = s.m_stAvd[3];
    std::memset(s.m_stAvd, 0, sizeof s.m_stAvd);
    s.m_stAvd[3] = w3;
    for (int t = 0; t < kVideoDiagTypes; ++t) {
      const VcaDiagItem &d = s.m_stVideoDiag[t];
      s.m_stAvd[0] = kAvdBytes;
      // The low half collects one bit per type, the high half the item's word 2, all by OR. If
      // word 2 is 1 for type 0 and 2 for type 1, the word is 0x10001 after the first pass and
      // 0x30003 after the second.
      s.m_stAvd[1] = static_cast<int32_t>(static_cast<uint32_t>(s.m_stAvd[1]) | Bit(t) |
                                          (static_cast<uint32_t>(d.m_iWords[2]) << 16));
      // Each type owns two words from word 5 on: type 0 has words 5 and 6, type 8 has words 21 and
      // 22.
      s.m_stAvd[kDiagPairs + 2 * t] = d.m_iWords[3];
      s.m_stAvd[kDiagPairs + 2 * t + 1] = d.m_iWords[4];
      const int32_t tail[4] = {scene, 8, 1, 1};
      WithTail(o, QXR_PARAM_VCA_AVD, s.m_stAvd, tail);
    }
  }
  // Nothing is saved across this clear, unlike the video record: word 3 is set again from the item
  // on each pass.
  std::memset(s.m_stAad, 0, sizeof s.m_stAad);
  for (int t = 0; t < kAudioDiagTypes; ++t) {
    const VcaDiagItem &d = s.m_stAudioDiag[t];
    s.m_stAad[0] = kAadBytes;
    // The bit number is the item's own word 1, not the loop index as for video. An item out of
    // range adds no bit but still sends its record.
    uint32_t bits = static_cast<uint32_t>(s.m_stAad[1]) | Bit(d.m_iWords[1]);
    if (d.m_iWords[2] == 1) bits |= 0x10000u;
    s.m_stAad[1] = static_cast<int32_t>(bits);
    s.m_stAad[3] = d.m_iWords[0];
    // The step is two words as for video, but only the first of each pair is filled. The second
    // stays zero from the clear above.
    s.m_stAad[kDiagPairs + 2 * t] = d.m_iWords[3];
    const int32_t tail[3] = {scene, 9, 1};
    WithTail(o, QXR_PARAM_VCA_AAD, s.m_stAad, tail);
  }
}

// Runs for the second scene only, which is why the scene id in these records is fixed instead of
// passed in.
void Templates(const Out &o, const VcaScene &s) {
  for (const auto &name : s.m_stTemplateName) {
    const int32_t rec[5] = {name[0], name[1], name[2], VCA_SCENE_ID_SECOND, kTemplateRule};
    o.Ptr(QXR_PARAM_VCA_TEMPLATE_NAME, rec);
  }
  const int32_t tpl[11] = {s.m_stAlertTemplate[0], s.m_stAlertTemplate[1], s.m_stAlertTemplate[2], 0, 0, 0, 0, 0, 0,
                           VCA_SCENE_ID_SECOND, kTemplateRule};
  o.Ptr(QXR_PARAM_VCA_TEMPLATE, tpl);
  // These numbers index m_iParam1 and m_iParam2 directly and also go out as the method, so a new
  // one must fit both arrays.
  static const int kMethods[3] = {0, 9, 10};
  for (int level = 0; level < VCA_STAGE_LEVELS; ++level) {
    const VcaAlertStage &st = s.m_stAlertStage[level];
    for (int m : kMethods) {
      // Three records go out per level. For level 2 and method 9 the row is 5, 1, 1, 2, the
      // seconds, 9, the two parameters at index 9, -1, the scene, 10 and 0. The second word is 0
      // for level 0 alone.
      const int32_t rec[12] = {kStageType, level == 0 ? 0 : 1, 1, level, st.m_iSecond, m, st.m_iParam1[m],
                               st.m_iParam2[m], -1, VCA_SCENE_ID_SECOND, kTemplateRule, 0};
      o.Ptr(QXR_PARAM_VCA_STAGE, rec);
    }
  }
}

// Each rule sends its head record, valid or not, and then the one event record its type selects.
// The tail names the scene and the rule, so the host can match the two.
void Rules(const Out &o, const VcaScene &s, int scene) {
  for (const VcaRule &r : s.m_stRule) {
    VcaRuleHeadRecord head;
    std::memset(&head, 0, sizeof head);
    head.m_iSceneNo = scene;
    head.m_iRuleID = r.m_iRuleID;
    head.m_iValid = r.m_iValid;
    std::memcpy(head.m_cRuleName, r.m_cRuleName, kRuleNameBytes);
    o.Ptr(QXR_PARAM_VCA_RULE, head);
    const int32_t tail[3] = {scene, r.m_iRuleID, 1};
    switch (r.m_eEventType) {
      case 0: WithTail(o, QXR_PARAM_VCA_TRIPWIRE, r.m_stTripwire, tail); break;
      case 1: WithTail(o, QXR_PARAM_VCA_DBTRIPWIRE, r.m_stDBTripwire, tail); break;
      case 2: WithTail(o, QXR_PARAM_VCA_PERIMETER, r.m_stPerimeter, tail); break;
      case 3: WithTail(o, QXR_PARAM_VCA_OABLOI, r.m_stOabLoi, tail); break;
      case 4: WithTail(o, QXR_PARAM_VCA_PARK, r.m_stPark, tail); break;
      case 5: WithTail(o, QXR_PARAM_VCA_RUN, r.m_stRun, tail); break;
      // Types 7 and 8 share one stored record and differ only in the code they are sent under.
      case 7: WithTail(o, QXR_PARAM_VCA_OSC7, r.m_stOsc, tail); break;
      case 8: WithTail(o, QXR_PARAM_VCA_OSC8, r.m_stOsc, tail); break;
      case 22: WithTail(o, QXR_PARAM_VCA_ALERT, r.m_stAlert, tail); break;
      case 27: {
        const int32_t tail27[4] = {scene, r.m_iRuleID, 1, 0};  // 74 words in all
        WithTail(o, QXR_PARAM_VCA_EVENT27, r.m_stEvent27, tail27);
        break;
      }
      // A type without a case sends only its head record. That is logged and does not stop the
      // remaining rules.
      default:
        QXR_LOGI("%s%d iRuleType = %d ", __func__, __LINE__, r.m_eEventType);
        break;
    }
  }
}

int Vca_AlarmLink_MsgCallback(const Out &o, int scene, const VcaScene *s) {
  if (!s) return QXR_ERR;
  static const int kMethods[5] = {9, 10, 12, 15, 16};
  // Stays an error when no record was sent. Otherwise it is the result of the last send, not a
  // summary of them all.
  int result = QXR_ERR;
  for (int i = 0; i < kAlarmLinkRecords; ++i) {
    const VcaAlarmLink &l = s->m_stAlarmLink[0][i];
    if (l.m_iSceneNo != scene && l.m_iRuleNo != i) continue;
    for (int m : kMethods) {
      // Five records go out per link, one for each method. The method number stands in word 4 and
      // picks the entry of m_stLink that fills words 5 to 7; the scene follows in word 8.
      int32_t rec[kLinkRecordWords] = {l.m_iChannel, l.m_iLinkType, l.m_iRuleNo, l.m_iReserved, m,
                                       l.m_stLink[m].m_iParam1, l.m_stLink[m].m_iParam2, l.m_stLink[m].m_iParam3,
                                       l.m_iSceneNo};
      result = o.Ptr(QXR_PARAM_VCA_LINK, rec);
    }
  }
  return result;
}

}  // namespace

// Sends the channel-wide values first, then each scene, then cruise type and time segments. After
// the checks pass, the return value is the result of the last list row; failures of later rows are
// not returned. The store must be writable, because Diagnosis rebuilds records in it.
int Vca_SendAllParamToAll(TIpChan *target, VideoChannel *vc) {
  VideoParam *p = nullptr;
  int r = Check(__func__, vc, &p);
  if (r != QXR_OK) return r;
  const Out o{target, vc};
  IpcVcaParam &v = p->m_stIpcVcaParm;
  o.Send(QXR_PARAM_VCA_ENABLE, v.m_iVcaChnEn);
  o.Send(QXR_PARAM_VCA_CUR_SCENE, v.m_iCurSceneNO);
  // Only the low 16 bits name the model here. The same word carries higher flags, such as the
  // 0x80000 that nvs_Connect tests: 0x80123 becomes 0x123.
  const int model = static_cast<uint16_t>(vc->m_pNvs->m_iProductModle);
  const bool vcaModel = _vca_IsVcaProductModel(model) == 1;
  int result = QXR_ERR;
  for (int i = 0; i < kVcaListEntries; ++i) {
    int32_t pair[2] = {i, v.m_iVcaList[i]};
    // For an analytics model the stored list is not used and each pass sends the pair 0, 5. For
    // other models pass i sends i and its stored value.
    if (vcaModel) {
      pair[0] = 0;
      pair[1] = kVcaModelListValue;
      QXR_LOGI("%s %d iProductModle = %d MAIN = %d  SUB = %d ", __func__, __LINE__, model, 0, kVcaModelListValue);
    }
    result = o.Ptr(QXR_PARAM_VCA_LIST, pair);
  }
  for (int index = 0; index < VCA_SCENES; ++index) {
    VcaScene &s = v.m_stScene[index];
    const int scene = index == 0 ? VCA_SCENE_ID_MAIN : VCA_SCENE_ID_SECOND;
    const int32_t sceneTail[1] = {scene};
    WithTail(o, QXR_PARAM_VCA_ADVANCED, s.m_stAdvanced, sceneTail);
    WithTail(o, QXR_PARAM_VCA_TARGET, s.m_stTarget, sceneTail);
#pragma pack(push, 1)
    // Packed because the 31-byte name ends at byte 39: 4 + 4 + 31 + 12 + 1 is 52. With normal
    // alignment ext would move to byte 40 and the record would grow to 56 bytes.
    struct {
      int32_t scene, type;
      char name[kSceneNameBytes];
      int32_t ext[3];
      char zero;
    } mode;
#pragma pack(pop)
    static_assert(sizeof mode == 52, "the scene mode record is 52 bytes");
    std::memset(&mode, 0, sizeof mode);
    mode.scene = scene;
    mode.type = s.m_iAnyType;
    std::memcpy(mode.name, s.m_cSceneName, kSceneNameBytes);
    std::memcpy(mode.ext, s.m_iAnyExtType, sizeof mode.ext);
    o.Ptr(QXR_PARAM_VCA_SCENE_MODE, mode);
    Diagnosis(o, s, scene);
    const int32_t wideTail[3] = {scene, 0, 1};
    WithTail(o, QXR_PARAM_VCA_SVD, s.m_stSvd, wideTail);
    WithTail(o, QXR_PARAM_VCA_CDD, s.m_stCdd, wideTail);
    // Templates belong to the second scene only, and the alarm links below to the main scene only.
    if (scene == VCA_SCENE_ID_SECOND) Templates(o, s);
    Rules(o, s, scene);
    if (scene == VCA_SCENE_ID_MAIN) Vca_AlarmLink_MsgCallback(o, scene, &s);
  }
  // The same pointer form as the cruise-type message.
  int32_t cruise = v.m_iAnyCruiseType;
  o.Ptr(QXR_PARAM_VCA_CRUISE, cruise);
  for (int i = 0; i < VCA_TIME_SEGS; ++i) {
    const VcaTimeSeg &t = v.m_stTimeSeg[i];
    QXR_LOGI("%s %d Type:%d Weekday:%d Enable:%d SceneID:%d Times:%d ", "Vca_Scenetimeseg_MsgCallback", __LINE__, t.Type,
             t.Weekday, t.Enable, t.SceneID, t.Times);
    const int32_t rec[6] = {t.Enable, t.SceneID, t.Times, t.Type, t.Weekday, i};
    o.Ptr(QXR_PARAM_VCA_TIME_SEG, rec);
  }
  return result;
}

// ------------------------------------------------------------ smart alert
namespace {

int SAlert_DrawLine_MsgCallback(const Out &o, int scene, int e, const SAlertEvent *ev) {
  // The casts turn a negative scene or event into a large number, so one comparison rejects both
  // ends of the range.
  if (!ev || static_cast<unsigned>(scene) >= SALERT_SCENES || static_cast<unsigned>(e) >= SALERT_EVENT_TYPES)
    return QXR_ERR;
  struct {
    SAlertLineArea block;
    int32_t scene, e;
  } rec{ev->m_stLineArea, scene, e};
  const int r = o.Ptr(QXR_SALERT_DRAWLINE, rec);
  QXR_LOGI("%s %d VideoChan = %p _iSceneId = %d _iEventType = %d", __func__, __LINE__, static_cast<void *>(o.vc), scene,
           e);
  return r;
}

// Sends the scene's own records, then for each event type its names, link mode, schedule, line
// area and alarm links. Every record built here names its scene, and the event records their event
// type as well.
void SceneReports(const Out &o, const SAlertScene &s, int scene) {
  const int32_t set[2] = {s.m_iSAEnType, scene};
  o.Ptr(QXR_SALERT_EVENTSET, set);
  const int32_t seg[3] = {s.m_iEnable, s.m_iTimeSeg, scene};
  o.Ptr(QXR_SALERT_TIMESEG, seg);
  struct {
    SAlertTripwire block;
    int32_t scene;
  } trip{s.m_stTripwire, scene};
  o.Ptr(QXR_SALERT_TRIPWIRE, trip);
  struct {
    SAlertPerimeter block;
    int32_t scene;
  } peri{s.m_stPerimeter, scene};
  o.Ptr(QXR_SALERT_PERIMETER, peri);
  for (int e = 0; e < SALERT_EVENT_TYPES; ++e) {
    const SAlertEvent &ev = s.m_stEvent[e];
    // Word 0 is the count, words 1 to 5 are the room for names, and words 6 and 7 hold scene and
    // event type. A name array longer than five words would be partly overwritten by those two.
    int32_t names[8] = {ev.m_iNameNum};
    std::memcpy(&names[1], ev.m_iAlertName, sizeof ev.m_iAlertName);
    names[6] = scene;
    names[7] = e;
    o.Ptr(QXR_SALERT_NAMES, names);
    SAlertLinkModeRecord mode;
    std::memset(&mode, 0, sizeof mode);
    mode.m_cEventType = ev.m_cLinkEventType;
    mode.m_cTemplateNo = ev.m_cTemplateNo;
    mode.m_cLinkMode = ev.m_iLinkMode;
    mode.m_iScene = scene;
    mode.m_iEventType = e;
    o.Ptr(QXR_SALERT_LINKMODE, mode);
    const uint8_t sch[4] = {ev.m_cSchKind, ev.m_cSchEventType, ev.m_cSchIndex, 0};
    int32_t schedule[4] = {0, ev.m_iWeekEnable, scene, e};
    // The four bytes are copied over word 0 in memory order, so their places do not depend on the
    // byte order of the machine.
    std::memcpy(&schedule[0], sch, sizeof sch);
    o.Ptr(QXR_SALERT_SCHEDULE, schedule);
    SAlert_DrawLine_MsgCallback(o, scene, e, &ev);
    for (const SAlertLinkGroup &g : ev.m_stAlarmLink) {
      for (int t = 0; t < SALERT_LINK_TYPES; ++t) {
        // Types that vca_SAlert_CheckLinkType turns down send no record, so the host may see gaps
        // in the type numbers.
        if (!vca_SAlert_CheckLinkType(t)) continue;
        const SAlertLink &l = g.m_stLink[t];
        // The link type is the index, not the stored byte.
        const uint8_t head[4] = {static_cast<uint8_t>(ev.m_iAlarmLinkHead & 0xff), static_cast<uint8_t>(t), l.m_cParam1,
                                 l.m_cParam3};
        // Word 0 is only a placeholder until the four head bytes are copied over it. The second
        // parameter has a word of its own, while the first and third travel as bytes in the head.
        int32_t rec[8] = {0, l.m_iParam2, 0, g.m_iGroupPara1, g.m_iGroup, g.m_iGroupPara2, scene, e};
        std::memcpy(&rec[0], head, sizeof head);
        o.Ptr(QXR_SALERT_LINK, rec);
      }
    }
    QXR_LOGI("%s %d VideoChan = %p _iSceneId = %d _iEventType = %d", "SAlert_AlarmLink_MsgCallback", __LINE__,
             static_cast<void *>(o.vc), scene, e);
  }
}

}  // namespace

// Sends the channel-wide lists first, then every scene. Results of single sends are not looked at:
// once the checks pass it returns QXR_OK, unlike the analytics section.
int SAlert_SendAllParamToAll(TIpChan *target, VideoChannel *vc) {
  VideoParam *p = nullptr;
  int r = Check(__func__, vc, &p);
  if (r != QXR_OK) return r;
  const Out o{target, vc};
  const SAlertAll &a = p->m_stSAlert;
  for (int e = 0; e < SALERT_EVENT_TYPES; ++e) {
    const int32_t rec[2] = {a.m_iAlertList[e], e};
    o.Ptr(QXR_SALERT_LIST, rec);
  }
  const int32_t cfg[2] = {a.m_iEnable, a.m_iIsLocalType};
  o.Ptr(QXR_SALERT_CFGCHN, cfg);
  for (int e = 0; e < SALERT_EVENT_TYPES; ++e) {
    const int32_t rec[2] = {a.m_stWhiteLight[e].m_iSupportGrade, e};
    o.Ptr(QXR_SALERT_WL_GRADES, rec);
  }
  for (int e = 0; e < SALERT_EVENT_TYPES; ++e) {
    const SAlertWhiteLight &w = a.m_stWhiteLight[e];
    // The stored count is limited to the size of the table. A count of zero or below sends no
    // grade rows, though the count itself has already been reported above.
    for (int k = 0; k < w.m_iSupportGrade && k < SALERT_GRADES; ++k) {
      struct {
        SAlertLightGrade grade;
        int32_t e;
      } rec{w.m_stGrade[k], e};
      o.Ptr(QXR_SALERT_WL_PARAM, rec);
    }
  }
  for (int s = 0; s < SALERT_SCENES; ++s) SceneReports(o, a.m_stScene[s], s);
  return QXR_OK;
}

}  // namespace qxravlon
