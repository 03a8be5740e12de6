// Smart-alert and video-analytics builders. Each turns the host's record
// into one text (a few into two) in the common form; the rule builders then
// arm the rule on the device (schedule enable, weekly schedules, alarm-link
// snapshot). Nothing is kept: the device's confirmations fill the stores.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_motion.h"
#include "cmd/qxr_vca.h"
#include "device/device.h"
#include "qx_string.h"

namespace qxravlon {

using qxrcmd::CmdText;

namespace {

constexpr int kSceneFlag = 0x10000;  // scene fields of the smart-alert texts
constexpr int kPoints = 8;
constexpr int kAlertPoints = 32;
// 4 + 8 * 8 bytes. The rule records use the same size: a list at 0x3c is followed by the next at
// 0x80.
constexpr int kLineRecordBytes = 68;  // a point count and 8 points
constexpr int kDrawLines = 4;
constexpr int kDrawLineScene = 284;
constexpr int kDrawLinesMax = 511;  // characters of the lines text
constexpr int kScheduleKind = 4;
constexpr int kWeekdays = 7;
constexpr int kAllValues = 0x7fffffff;
// This scene and rule pair is special in two places: nvs_SetVcaRuleAlert replaces its values by
// kAllValues, and nvs_SetVcaAlmLinkParam refuses it.
constexpr int kTemplateScene = 31, kTemplateRule = 10;
constexpr int kRuleNameBytes = 16;
constexpr int kLinkTextMax = 256;  // the text of the host's 292-byte link record
constexpr int kEquipNoVca = 1;     // equipment type without analytics messages

// Word at byte offset `off` of a host record.
int W(const void *rec, int off) {
  // Copying the bytes allows any offset, aligned or not; nvs_SetSAlertTemplateNo reads a word at
  // offset 3. The record's size is not checked, so it must reach past the highest offset used.
  int32_t v;
  std::memcpy(&v, static_cast<const char *>(rec) + off, sizeof v);
  return v;
}
// Unsigned, so a byte of 200 is sent as 200 and not as a negative number.
int B(const void *rec, int off) { return static_cast<const unsigned char *>(rec)[off]; }

// Follows both pointers, so it may run only after one of the ready checks has passed.
int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

// The common checks with a record: -2 for a missing record, handle, device
// or connection, -3 when not logged on.
NvsItem *Ready(VideoChannel *vc, const void *rec, int *why) {
  // The record is tested before the device, so a missing record gives this code whatever state the
  // device is in. The reason is written whenever null is returned, and builders pass it on as
  // their result.
  if (!rec) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(vc ? vc->m_pNvs : nullptr));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  return qxrcmd::Usable(vc, why, QXR_ERR_OBJECT);
}

// The points of a list (count at `off`, points after it): at most `max`,
// a point equal to an earlier one skipped.
std::vector<std::pair<int, int>> Distinct(const void *rec, int off, int max) {
  std::vector<std::pair<int, int>> pts;
  // The limit counts points read, not points kept: 10 points with a limit of 8, two of the first 8
  // being repeats, leave 6. A zero or negative count gives an empty list.
  for (int j = 0; j < W(rec, off) && j < max; ++j) {
    const std::pair<int, int> p{W(rec, off + 4 + 8 * j), W(rec, off + 8 + 8 * j)};
    bool seen = false;
    for (const auto &q : pts) seen = seen || q == p;
    if (!seen) pts.push_back(p);
  }
  return pts;
}

// Appends a point list: the count of points written, then each "x:y".
void PointList(CmdText &t, const void *rec, int off, int max) {
  const auto pts = Distinct(rec, off, max);
  // The count must come from the filtered list, not from the record, or it would not match the
  // pairs behind it. Points 1:1, 2:2, 1:1 are sent as 2, 1:1, 2:2.
  t.Int(static_cast<int>(pts.size()));
  for (const auto &p : pts) t.Pair(p.first, p.second);
}

int SendLogged(NvsItem *nvs, CmdText &t, const char *fn) {
  // The text is logged after the send and whatever its result, so a failed command shows up in the
  // log too.
  int r = t.Send(nvs);
  QXR_LOGI("%s %d  cBuf = %s ", fn, __LINE__, t.text());
  return r;
}

// The common start of a smart-alert text: device channel and scene.
template <typename F>
int SAlert(VideoChannel *vc, const void *rec, const char *path, int sceneOff, F fields) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, path);
  // The flag is or-ed into the scene, so scene 3 goes out as 0x10003. The builder's own fields
  // follow these two; a text with another field order can't use this helper.
  t.Int(DeviceChn(vc, nvs)).Int(W(rec, sceneOff) | kSceneFlag);
  fields(t);
  return SendLogged(nvs, t, path);
}

// The rule builders refuse a device that is not logged on with -3; those
// named so also a device without analytics messages.
NvsItem *RuleReady(VideoChannel *vc, const void *rec, int *why, bool refuseEquip) {
  NvsItem *nvs = Ready(vc, rec, why);
  // Same test as in NoVcaRefused but with another result code, which the host sees; the two are
  // not interchangeable.
  if (nvs && refuseEquip && nvs->m_iEquipType == kEquipNoVca) {
    QXR_LOGE("m_iLogonState=%d,m_iEquipType=%d", nvs->m_iLogonState, nvs->m_iEquipType);
    *why = QXR_ERR_OBJECT;
    return nullptr;
  }
  return nvs;
}
NvsItem *NoVcaRefused(VideoChannel *vc, const void *rec, int *why) {
  NvsItem *nvs = Ready(vc, rec, why);
  if (nvs && nvs->m_iEquipType == kEquipNoVca) {
    QXR_LOGE("pNvs->m_iEquipType:%d", nvs->m_iEquipType);
    *why = QXR_ERR_STATE;
    return nullptr;
  }
  return nvs;
}

void Fields(CmdText &t, const void *rec, std::initializer_list<int> offs) {
  // The order of the offsets is the order on the wire and usually differs from the order in the
  // record. Moving an entry changes the meaning of the text without any error here.
  for (int off : offs) t.Int(W(rec, off));
}

}  // namespace

// --------------------------------------------------------------- smart alert
int nvs_SetSAlertCfgChn(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tALERT\tCFGCHN");
  // This text has no scene field, so it is built without SAlert.
  t.Int(DeviceChn(vc, nvs)).Int(W(rec, 0)).Int(W(rec, 4));
  return SendLogged(nvs, t, __func__);
}

int nvs_SetSAlertPerimeter(VideoChannel *vc, const void *rec) {
  return SAlert(vc, rec, "PROXY\tPARASET\tALERT\tPERIMETER", 48, [rec](CmdText &t) {
    // The single bytes at the front of the record are read with B, the words from offset 8 on with
    // W. The 2 and the 1 are fixed and don't come from the host.
    t.Int(B(rec, 0)).Int(W(rec, 8)).Int(B(rec, 1)).Int(B(rec, 2)).Int(B(rec, 3)).Int(B(rec, 4)).Int(2).Int(1);
    t.Raw(" ");  // the device's own form: a blank after the fixed 1
    t.Int(W(rec, 12)).Int(W(rec, 16)).Int(B(rec, 7));
    // Seven words, 20 to 44; the scene follows at 48 and was already written by SAlert.
    for (int off = 20; off <= 44; off += 4) t.Int(W(rec, off));
  });
}

int nvs_SetSAlertTripwire(VideoChannel *vc, const void *rec) {
  return SAlert(vc, rec, "PROXY\tPARASET\tALERT\tTRIPWIRE", 32, [rec](CmdText &t) {
    // Close to the perimeter text but not the same: the second field comes from word 12, and no
    // blank follows the fixed 1.
    t.Int(B(rec, 0)).Int(W(rec, 12)).Int(B(rec, 1)).Int(B(rec, 2)).Int(B(rec, 3)).Int(B(rec, 4)).Int(2).Int(1);
    t.Int(W(rec, 8)).Int(W(rec, 16)).Int(W(rec, 20)).Int(B(rec, 7)).Int(W(rec, 24)).Int(W(rec, 28));
  });
}

int nvs_SetSAlertLink(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  // Read once, since the switched-off case builds two texts from the same values.
  const int chn = DeviceChn(vc, nvs), scene = W(rec, 24) | kSceneFlag, linkOn = W(rec, 16);
  CmdText t(nvs, "PROXY\tPARASET\tALERT\tALARMLINK");
  t.Int(chn).Int(scene).Int(W(rec, 28)).Int(B(rec, 0)).Int(linkOn).Int(W(rec, 12)).Int(W(rec, 20));
  t.Int(B(rec, 1)).Int(B(rec, 2)).Int(W(rec, 4)).Int(B(rec, 3));
  int r = SendLogged(nvs, t, __func__);
  // With the link on, one text is enough. Otherwise the result returned below is that of the
  // second text.
  if (linkOn != 0) return r;
  // A link switched off is sent once more with the fixed tail 5, 1, 0, 0.
  CmdText off(nvs, "PROXY\tPARASET\tALERT\tALARMLINK");
  off.Int(chn).Int(scene).Int(W(rec, 28)).Int(B(rec, 0)).Int(0).Int(W(rec, 12)).Int(W(rec, 20));
  off.Int(5).Int(1).Int(0).Int(0);
  return SendLogged(nvs, off, __func__);
}

int nvs_SetSAlertAlarmSch(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tALERT\tALARM_SCHEDULE");
  // The scene is the third field here, behind a byte of the record, which is why SAlert does not
  // fit.
  t.Int(DeviceChn(vc, nvs)).Int(B(rec, 0)).Int(W(rec, 8) | kSceneFlag).Int(B(rec, 1)).Int(B(rec, 2)).Int(W(rec, 4));
  return SendLogged(nvs, t, __func__);
}

int nvs_SetSAlertEventEnable(VideoChannel *vc, const void *rec) {
  return SAlert(vc, rec, "PROXY\tPARASET\tALERT\tEVENTSET", 4, [rec](CmdText &t) { t.Int(W(rec, 0)); });
}

int nvs_SetSAlertSceneTimeSeg(VideoChannel *vc, const void *rec) {
  return SAlert(vc, rec, "PROXY\tPARASET\tALERT\tSCENETIMESEG", 8,
                [rec](CmdText &t) { t.Int(W(rec, 0)).Int(W(rec, 4)); });
}

int nvs_SetSAlertTemplateNo(VideoChannel *vc, const void *rec) {
  // The scene is a word right behind three single bytes, at the odd offset 3.
  return SAlert(vc, rec, "PROXY\tPARASET\tALERT\tLINKMODE", 3,
                [rec](CmdText &t) { t.Int(B(rec, 0)).Int(B(rec, 1)).Int(B(rec, 2)); });
}

int nvs_SetSAlertDrawLine(VideoChannel *vc, const void *rec) {
  return SAlert(vc, rec, "PROXY\tPARASET\tALERT\tDRAWLINE", kDrawLineScene, [rec](CmdText &t) {
    const int lines = W(rec, 8);
    t.Int(W(rec, 0)).Int(W(rec, 4)).Int(lines).Raw("\t0:0");
    std::string text;
    for (int i = 0; i < lines && i < kDrawLines; ++i) {
      // The line records start at 12, 80, 148 and 216, and the fourth ends at 284, where the scene
      // is stored.
      const int off = 12 + kLineRecordBytes * i;
      const auto pts = Distinct(rec, off, kPoints);
      // A line with points 1,2 and 3,4 becomes a TAB and 2, then 1:2 and 3:4, each behind a TAB.
      // Raw gets the finished text, so the TABs are written here.
      std::string line = "\t" + std::to_string(pts.size());
      for (const auto &p : pts) line += "\t" + std::to_string(p.first) + ":" + std::to_string(p.second);
      // A line is added whole or not at all, so the text never stops inside a point. The first
      // line that doesn't fit also ends the list, even if a later one is shorter.
      if (text.size() + line.size() > static_cast<size_t>(kDrawLinesMax)) break;
      text += line;
    }
    t.Raw(text.c_str());
  });
}

// ------------------------------------------------------------- arming steps
namespace {

// The schedule steps check only the device, its connection and the logon.
int ArmReady(const NvsItem *nvs) {
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pNvs:%p", static_cast<const void *>(nvs));
    return QXR_ERR_ARG;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  return QXR_OK;
}

}  // namespace

// The channel is already the device's own number, as the rule builders pass it; it must not be
// converted again. The third field, 1, is the enable value, so this step can only switch on.
int nvs_SetIpcVcaScheduleEnable(NvsItem *nvs, int chn, int rule, int eventType, int scene) {
  QXR_LOGI("%s %d    _iChan  = %d _iRuleId = %d  _iEventType = %d  _iEnable =  %d         _iSceneId = %d start!\n",
           __func__, __LINE__, chn, rule, eventType, 1, scene);
  const int why = ArmReady(nvs);
  if (why != QXR_OK) return why;
  CmdText t(nvs, "PROXY\tPARASET\tSCHEDULE_ENABLE");
  t.Int(chn).Int(kScheduleKind).Int(1).Int(rule).Int(eventType).Int(0).Int(scene);
  return t.Send(nvs);
}

int nvs_SetIpcVcaAlarmSegment(NvsItem *nvs, int chn, int rule, int eventType, int weekday, int scene) {
  QXR_LOGI("%s %d    _iChannelNo  = %d _iRuleId = %d  _iEventType = %d         _iWeekDay =  %d start!\n", __func__,
           __LINE__, chn, rule, eventType, weekday);
  const int why = ArmReady(nvs);
  if (why != QXR_OK) return why;
  CmdText t(nvs, "PROXY\tPARASET\tALARM_SCHEDULE");
  t.Int(chn).Int(kScheduleKind).Int(rule).Int(eventType).Int(weekday);
  // Four time segments: the first covers the whole day and is on, the other three are empty and
  // off. nvs_SetVcaAlarmSegment sends the same form with the host's times.
  t.Raw("\t00:00:23:59:1\t00:00:00:00:0\t00:00:00:00:0\t00:00:00:00:0");
  t.Int(scene);
  return t.Send(nvs);
}

int nvs_SetIpcAlarmLinkSnap(NvsItem *nvs, int chn, int rule, int eventType, int scene) {
  // Unlike the two schedule steps, this one does not test the logon.
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("ptNvs=%p", static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  CmdText t(nvs, "PROXY\tPARASET\tALARMLINK");
  t.Int(chn).Int(kScheduleKind).Int(rule).Int(eventType).Int(5).Int(1).Int(0).Int(0).Int(scene);
  int r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf %s", __func__, __LINE__, t.text());
  return r;
}

int nvs_SetIpc7X24hAlarmLinkSnap(NvsItem *nvs, int chn, int rule, int eventType, int scene) {
  if (!nvs) {
    QXR_LOGE("_pNvs =%p", static_cast<void *>(nvs));
    return QXR_OK;
  }
  // Sends nine texts: the enable, one schedule for each weekday 0 to 6, and the link. The first
  // eight results are dropped, so a failed schedule doesn't stop the rest, and the caller sees
  // only the link's result.
  nvs_SetIpcVcaScheduleEnable(nvs, chn, rule, eventType, scene);
  for (int day = 0; day < kWeekdays; ++day) nvs_SetIpcVcaAlarmSegment(nvs, chn, rule, eventType, day, scene);
  return nvs_SetIpcAlarmLinkSnap(nvs, chn, rule, eventType, scene);
}

int nvs_SetIpcVcaScheduleAndLink(NvsItem *nvs, int chn, int rule, int eventType, int scene) {
  // Both texts are sent even if the first fails. The results are or-ed, so two different errors
  // can merge into a third value: -2 and -3 give -1. The result tells failure from success, not
  // which step failed or why. No weekly schedules are sent here.
  const int a = nvs_SetIpcVcaScheduleEnable(nvs, chn, rule, eventType, scene);
  return a | nvs_SetIpcAlarmLinkSnap(nvs, chn, rule, eventType, scene);
}

// ------------------------------------------------------------ analytics rules
namespace {

// A rule text: "PARASET\tVCA\t<name>" and the device channel.
struct Rule {
  NvsItem *nvs;
  int chn;
  CmdText t;
  // The members are set in the order they are declared. Both pointers must have passed a ready
  // check, as the channel is worked out here.
  Rule(NvsItem *n, VideoChannel *vc, const char *name) : nvs(n), chn(DeviceChn(vc, n)), t(n, Path(name).c_str()) {
    t.Int(chn);
  }
  static std::string Path(const char *name) { return std::string("PROXY\tPARASET\tVCA\t") + name; }
  int Send(const char *fn) { return SendLogged(nvs, t, fn); }
};

// A weekly-armed rule: the text, then the arming step, whose result is
// the builder's.
template <typename F>
int WeeklyRule(VideoChannel *vc, const void *rec, bool refuseEquip, const char *name, int sceneOff, int ruleOff,
               int eventType, F fields) {
  int why = 0;
  NvsItem *nvs = RuleReady(vc, rec, &why, refuseEquip);
  if (!nvs) return why;
  Rule r(nvs, vc, name);
  // The callback adds everything behind the device channel, including the rule and scene numbers
  // where the text wants them. The two offsets given to this function serve only the arming step,
  // so they must point at the same words.
  fields(r.t);
  const int sent = r.Send(name);
  // Two failures are told apart: if the text itself was refused, the rule is not armed; if only
  // the send failed, arming is still tried and its result is returned.
  if (sent != QXR_OK && r.t.Status() != QXR_OK) return sent;  // a refused text arms nothing
  return nvs_SetIpc7X24hAlarmLinkSnap(nvs, r.chn, W(rec, ruleOff), eventType, W(rec, sceneOff));
}

}  // namespace

int nvs_SetVcaEvent0Tripwire(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = RuleReady(vc, rec, &why, false);
  if (!nvs) {
    QXR_LOGE("pChan:%p pNvs:%p _pValue %p ", static_cast<void *>(vc), static_cast<void *>(vc ? vc->m_pNvs : nullptr),
             rec);
    return why;
  }
  // The rule goes out in two texts, RULEEVENT0 with the line's two end points and TRIPWIRE with a
  // point list. Neither result is kept; the caller gets the one from arming.
  Rule a(nvs, vc, "RULEEVENT0");
  Fields(a.t, rec, {0x8c, 0x90, 0x04, 0x10, 0x14, 0x18, 0x1c, 0x24, 0x28, 0x08, 0x0c});
  a.t.Pair(W(rec, 0x2c), W(rec, 0x30)).Pair(W(rec, 0x34), W(rec, 0x38)).Int(W(rec, 0x88));
  a.Send(__func__);
  Rule b(nvs, vc, "TRIPWIRE");
  // Here the scene comes first, while the text above ends with it. The last word, 0x44, is the
  // point count for the pairs that follow.
  Fields(b.t, rec, {0x88, 0x8c, 0x90, 0x04, 0x18, 0x1c, 0x24, 0x28, 0x08, 0x0c, 0x3c, 0x40, 0x44});
  // Repeated points are kept here, unlike in PointList. Eight points of 8 bytes from 0x48 end at
  // 0x88, where the scene is stored, so reading more would send other fields as points.
  for (int i = 0; i < W(rec, 0x44) && i < kPoints; ++i) b.t.Pair(W(rec, 0x48 + 8 * i), W(rec, 0x4c + 8 * i));
  b.Send(__func__);
  return nvs_SetIpc7X24hAlarmLinkSnap(nvs, a.chn, W(rec, 0x8c), 0, W(rec, 0x88));
}

int nvs_SetVcaRuleDBTripwire(VideoChannel *vc, const void *rec) {
  return WeeklyRule(vc, rec, true, "MULITTRIP", 0xc4, 0xc8, 1, [rec](CmdText &t) {
    Fields(t, rec, {0xc4, 0xc8, 0xcc, 0x04, 0x18, 0x1c, 0x24, 0x28, 0x08, 0x0c, 0x2c, 0x30, 0x38, 0x34});
    // Two lists of 68 bytes each, the second ending at 0xc4, where the scene starts.
    PointList(t, rec, 0x3c, kPoints);
    PointList(t, rec, 0x80, kPoints);
  });
}

int nvs_SetVcaEvent2Perimeter(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = RuleReady(vc, rec, &why, false);
  if (!nvs) return why;
  Rule a(nvs, vc, "RULEEVENT2");
  Fields(a.t, rec, {0x80, 0x84, 0x1c, 0x20, 0x28, 0x2c, 0x04, 0x08, 0x14, 0x18, 0x0c, 0x10});
  PointList(a.t, rec, 0x38, kPoints);
  // Must be copied after the point list and before the first tail, so that both texts share
  // everything up to here.
  CmdText second = a.t;  // the same text with the other tail
  a.t.Int(0);
  a.Send(__func__);
  // The second text ends with the scene and two more words where the first has a plain 0.
  second.Int(W(rec, 0x7c)).Int(W(rec, 0x30)).Int(W(rec, 0x34));
  second.Send(nvs);
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, second.text());
  return nvs_SetIpc7X24hAlarmLinkSnap(nvs, a.chn, W(rec, 0x80), 2, W(rec, 0x7c));
}

int nvs_SetVcaRuleOablOi(VideoChannel *vc, const void *rec) {
  return WeeklyRule(vc, rec, true, "RULEEVENT3", 0x6c, 0x70, 3, [rec](CmdText &t) {
    Fields(t, rec, {0x70, 0x74, 0x1c, 0x20, 0x14, 0x18, 0x04});
    // The list lies from 0x24 to 0x67, and the word at 0x68 closes the text. The scene comes after
    // the points here, not before them.
    PointList(t, rec, 0x24, kPoints);
    Fields(t, rec, {0x6c, 0x0c, 0x10, 0x68});
  });
}

int nvs_SetVcaRulePark(VideoChannel *vc, const void *rec) {
  return WeeklyRule(vc, rec, true, "RULEEVENT4", 0x6c, 0x70, 4, [rec](CmdText &t) {
    Fields(t, rec, {0x70, 0x74, 0x0c, 0x10, 0x04, 0x08, 0x14});
    // The points end at 0x6b, right before the scene word at 0x6c.
    PointList(t, rec, 0x28, kPoints);
    Fields(t, rec, {0x6c, 0x1c, 0x20, 0x24});
  });
}

int nvs_SetVcaRuleRun(VideoChannel *vc, const void *rec) {
  return WeeklyRule(vc, rec, true, "RULEEVENT5", 0x74, 0x78, 5, [rec](CmdText &t) {
    Fields(t, rec, {0x78, 0x7c, 0x0c, 0x10, 0x04, 0x08, 0x14});
    PointList(t, rec, 0x28, kPoints);
    // The two words between the points and the scene, 0x6c and 0x70, are sent last and in reverse
    // order.
    Fields(t, rec, {0x74, 0x18, 0x20, 0x24, 0x70, 0x6c});
  });
}

namespace {

// Objects removed or left. The second frame the older devices were sent
// (the same text again behind the terminator) is malformed and never sent.
int Osc(VideoChannel *vc, const void *rec, const char *name, int eventType) {
  return WeeklyRule(vc, rec, true, name, 0x13c, 0x140, eventType, [rec](CmdText &t) {
    Fields(t, rec, {0x140, 0x144, 0x0c, 0x10, 0x18, 0x1c, 0x20, 0x24});
    t.Int(0);
    PointList(t, rec, 0x2c, kPoints);
    // Counts the lists up to the first empty one. With point counts 5, 0 and 4 only the first list
    // is sent, as the gap hides the third.
    const int n = W(rec, 0x70) <= 0 ? 0 : W(rec, 0xb4) <= 0 ? 1 : W(rec, 0xf8) <= 0 ? 2 : 3;
    t.Int(n);
    // The lists start at 0x70, 0xb4 and 0xf8; the third ends at 0x13c, where the scene is.
    for (int i = 0; i < n; ++i) PointList(t, rec, 0x70 + 0x44 * i, kPoints);
    t.Int(0);
  });
}

}  // namespace

int nvs_SetVcaOSC7(VideoChannel *vc, const void *rec) { return Osc(vc, rec, "RULEEVENT7", 7); }
int nvs_SetVcaOSC8(VideoChannel *vc, const void *rec) { return Osc(vc, rec, "RULEEVENT8", 8); }

int nvs_SetVcaRuleAvd(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  const int chn = DeviceChn(vc, nvs);
  int r = QXR_OK;
  // This builder does not refuse the equipment type without analytics messages but sends it a
  // short text of its own.
  if (nvs->m_iEquipType == kEquipNoVca) {
    Rule t(nvs, vc, "RULEEVENT10");
    t.t.Int(W(rec, 0x04)).Int(0).Int(1).Int(W(rec, 0x10));
    r = t.Send(__func__);
  } else if (nvs->m_iEquipType == 0) {
    // One text for each of the two items. Bit i of the word at 0x04 is its switch, so 0x42 turns
    // on both. Its two values lie at 0x14 + 8 * i: 0x1c and 0x20 for item 1, 0x44 and 0x48 for
    // item 6.
    for (int i : {1, 6}) {
      Rule t(nvs, vc, "VIDEODIAGNOSE");
      t.t.Int(W(rec, 0x60)).Int(8).Int(W(rec, 0x0c)).Int(i).Int((W(rec, 0x04) >> i) & 1);
      t.t.Int(W(rec, 0x14 + 8 * i)).Int(W(rec, 0x18 + 8 * i));
      r = t.Send(__func__);
    }
  } else {
    return QXR_OK;  // nothing is sent for another equipment type
  }
  // Reached by both kinds of text. The arming result is dropped; the caller gets that of the rule
  // text, which for the pair above is the second one.
  nvs_SetIpcVcaScheduleAndLink(nvs, chn, W(rec, 0x64), 10, W(rec, 0x60));
  return r;
}

int nvs_SetVcaRuleCap(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = NoVcaRefused(vc, rec, &why);
  if (!nvs) return why;
  Rule t(nvs, vc, "CAPADVANCE");
  // The text is sent without any arming step, so no schedule or link is changed.
  Fields(t.t, rec, {0x30, 0x08, 0x14, 0x18, 0x1c, 0x20, 0x24, 0x28});
  return t.Send(__func__);
}

int nvs_SetVcaRuleCpc(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = NoVcaRefused(vc, rec, &why);
  if (!nvs) return why;
  Rule t(nvs, vc, "CPCADVANCE");
  Fields(t.t, rec, {0xb0, 0x04, 0x08, 0x0c, 0x10, 0x14});
  // Two lists back to back, ending at 0xb0, the word sent as the first field. This rule is not
  // armed either.
  PointList(t.t, rec, 0x28, kPoints);
  PointList(t.t, rec, 0x6c, kPoints);
  return t.Send(__func__);
}

int nvs_SetVcaRuleCdd(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = RuleReady(vc, rec, &why, true);
  if (!nvs) return why;
  Rule t(nvs, vc, "RULEEVENT13");
  // Arming comes before the rule text here, the reverse of WeeklyRule, and its result is dropped.
  // A failed arming therefore doesn't hold back the rule.
  nvs_SetIpcVcaScheduleAndLink(nvs, t.chn, W(rec, 0xac), 13, W(rec, 0xa8));
  Fields(t.t, rec, {0xac, 0xb0, 0x98, 0x9c});
  PointList(t.t, rec, 0x54, kPoints);
  Fields(t.t, rec, {0xa8, 0x04, 0x50});
  return t.Send(__func__);
}

int nvs_SetVcaRuleSvd(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = RuleReady(vc, rec, &why, true);
  if (!nvs) return why;
  Rule t(nvs, vc, "RULEEVENT14");
  nvs_SetIpcVcaScheduleAndLink(nvs, t.chn, W(rec, 0x78), 14, W(rec, 0x74));
  // The last of these words, 0x24, is the number of lines that follow.
  Fields(t.t, rec, {0x78, 0x7c, 0x14, 0x18, 0x1c, 0x20, 0x04, 0x08, 0x24});
  // Each line text below ends with a TAB instead of starting with one, so the first one needs its
  // separator here. With no lines, the tail follows directly.
  t.t.Raw("\t");
  // Each line is 16 bytes, two points of two words; four lines from 0x34 end at 0x74, where the
  // scene is. The leading 2 is the number of points in a line.
  for (int i = 0; i < W(rec, 0x24) && i < 4; ++i) {
    const int off = 0x34 + 16 * i;
    // Large enough for four numbers of 11 characters each with their separators.
    char line[64];
    std::snprintf(line, sizeof line, "%d\t%d:%d\t%d:%d\t", 2, W(rec, off), W(rec, off + 4), W(rec, off + 8),
                  W(rec, off + 12));
    t.t.Raw(line);
  }
  char tail[80];
  // No TAB in front, as the last line text or the lone TAB has already set it.
  std::snprintf(tail, sizeof tail, "%d\t%d\t%d\t%d\t%d", W(rec, 0x28), W(rec, 0x2c), W(rec, 0x30), W(rec, 0x0c),
                W(rec, 0x74));
  t.t.Raw(tail);
  return t.Send(__func__);
}

int nvs_SetVcaRuleAad(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = NoVcaRefused(vc, rec, &why);
  if (!nvs) return why;
  int r = QXR_OK;
  for (int i = 0; i < 2; ++i) {
    Rule t(nvs, vc, "AUDIODIAGNOSE");
    // Bit i of the word at 0x04 switches item i, whose value is at 0x14 or 0x1c. With a word of 2,
    // item 0 is sent as 0 and item 1 as 1.
    t.t.Int(W(rec, 0x3c)).Int(9).Int(W(rec, 0x0c)).Int(i).Int((W(rec, 0x04) >> i) & 1).Int(W(rec, 0x14 + 8 * i));
    r = t.Send(__func__);
  }
  // Arms the rule once for both texts. The result returned is that of the second text.
  nvs_SetIpcVcaScheduleAndLink(nvs, DeviceChn(vc, nvs), W(rec, 0x40), 16, W(rec, 0x3c));
  return r;
}

int nvs_SetVcaRules(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  // Filled with zeros and longer than the 16 bytes copied, so a name that uses its whole field
  // still ends. The conversion works in this same buffer.
  char name[kRuleNameBytes * 2 + 1] = {};
  std::memcpy(name, static_cast<const char *>(rec) + 12, kRuleNameBytes);  // always ends
  qx_TextUtf8ToGB2312(nvs->m_iCharset == NVS_CHARSET_GB2312 ? 1 : 0, name, kRuleNameBytes + 1);
  // Cuts the converted name back to at most 16 bytes.
  name[kRuleNameBytes] = '\0';
  Rule t(nvs, vc, "RULESET");
  t.t.Int(W(rec, 0x04)).Text(name).Int(W(rec, 0x08));  // a TAB, CR or LF refuses the text
  // Only equipment type 0 gets the extra last field; for the others the text ends one field
  // earlier.
  if (nvs->m_iEquipType == 0) t.t.Int(W(rec, 0x00));
  return t.Send(__func__);
}

int nvs_SetVcaRuleAlert(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = RuleReady(vc, rec, &why, true);
  if (!nvs) return why;
  Rule t(nvs, vc, "PROTECT");
  nvs_SetIpcVcaScheduleAndLink(nvs, t.chn, W(rec, 0x148), 22, W(rec, 0x144));
  // For the pair 31 and 10 the fifteen words below all go out as 0x7fffffff. The scene, the rule
  // number and the point list still come from the record.
  const bool all = W(rec, 0x144) == kTemplateScene && W(rec, 0x148) == kTemplateRule;
  t.t.Int(W(rec, 0x144)).Int(W(rec, 0x148));
  for (int off : {0x14c, 0x1c, 0x20, 0x28, 0x2c, 0x04, 0x08, 0x14, 0x18, 0x0c, 0x10, 0x30, 0x34, 0x38, 0x3c})
    t.t.Int(all ? kAllValues : W(rec, off));
  // Up to 32 points: 4 + 32 * 8 bytes from 0x40 end at 0x144, where the scene is.
  PointList(t.t, rec, 0x40, kAlertPoints);
  return t.Send(__func__);
}

// ---------------------------------------------------- channel settings
int nvs_SetVcaEnable(VideoChannel *vc, int on) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  // Only the low 16 bits name the model here, so bits above them don't affect the test.
  const int model = nvs->m_iProductModle & 0xffff;
  if (model == 0xd0 || model == 0xd1) {
    QXR_LOGE("un support vca");
    return QXR_ERR_STATE;
  }
  CmdText t(nvs, "PROXY\tPARASET\tVCA\tCFGCHN");
  // The value is sent as the host gave it; nvs_VcaSuspend, in contrast, reduces its own to 0 or 1.
  t.Int(DeviceChn(vc, nvs)).Int(on);
  return SendLogged(nvs, t, __func__);
}

// Sends nothing and reports success, even without a device or a record, so a host that sets this
// attribute gets no error.
int nvs_SetVcaAttrNop(VideoChannel *, const void *) { return QXR_OK; }

int nvs_SetVcaCfgTarget(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tVCA\tCFGTARGET");
  t.Int(DeviceChn(vc, nvs));
  Fields(t, rec, {0x24, 0x28, 0x30, 0x34, 0x2c, 0x38});
  return SendLogged(nvs, t, __func__);
}

int nvs_SetVcaAnyCruiSetype(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tANYCRUISETYPE");
  t.Int(DeviceChn(vc, nvs)).Int(W(rec, 0));
  return SendLogged(nvs, t, __func__);
}

int nvs_SetVcaSceneTimeseg(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  const int mode = W(rec, 0x0c);
  // The record's length counts only outside modes 1 and 2, which have fixed lengths. In mode 1, a
  // host value of 100 is replaced by 3600.
  int length = W(rec, 0x08);
  if (mode == 1) length = 3600;
  if (mode == 2) length = 5947;
  CmdText t(nvs, "PROXY\tPARASET\tSCENETIMESEG");
  t.Int(DeviceChn(vc, nvs)).Int(mode).Int(W(rec, 0x10)).Int(W(rec, 0x14)).Int(W(rec, 0x04)).Int(W(rec, 0x00));
  // Only mode 3 has a text; the others send the field empty.
  t.Int(length).Raw(mode == 3 ? "\t0:3600" : "\t");
  return SendLogged(nvs, t, __func__);
}

int nvs_SetVcaAlarmEnable(VideoChannel *vc, const void *rec) {
  QXR_LOGI("%s %d %s start!\n", "src/nvs_protocal_parse", __LINE__, __func__);
  // Tested ahead of Ready, which would answer a missing record with another code.
  if (!rec) {
    QXR_LOGE("");
    return QXR_ERR_STATE;
  }
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tSCHEDULE_ENABLE");
  // The same text as in nvs_SetIpcVcaScheduleEnable, but with the enable value taken from the
  // record at 0x0c, so this one can also switch off.
  t.Int(DeviceChn(vc, nvs)).Int(kScheduleKind).Int(W(rec, 0x0c)).Int(W(rec, 0x04)).Int(W(rec, 0x08)).Int(0);
  t.Int(W(rec, 0x14));
  return SendLogged(nvs, t, __func__);
}

int nvs_SetVcaAlarmSegment(VideoChannel *vc, const void *rec) {
  if (!rec) {
    QXR_LOGE("");
    return QXR_ERR_STATE;
  }
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tALARM_SCHEDULE");
  t.Int(DeviceChn(vc, nvs)).Int(kScheduleKind).Int(W(rec, 0x04)).Int(W(rec, 0x08)).Int(W(rec, 0x10));
  // Four segments of 20 bytes, five words each, from 0x28 on. The words 8, 0, 17, 30 and 1 become
  // 08:00:17:30:1 behind a TAB. The values are not checked against the clock.
  for (int s = 0; s < 4; ++s) {
    const int off = 0x28 + 20 * s;
    char seg[64];
    std::snprintf(seg, sizeof seg, "\t%02d:%02d:%02d:%02d:%01d", W(rec, off), W(rec, off + 4), W(rec, off + 8),
                  W(rec, off + 12), W(rec, off + 16));
    t.Raw(seg);
  }
  t.Int(W(rec, 0x14));
  return SendLogged(nvs, t, __func__);
}

namespace {

NvsItem *TemplateReady(VideoChannel *vc, const void *rec, int *why) {
  if (!rec) {
    QXR_LOGE("_pArg=%p", rec);
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan=%p", static_cast<void *>(vc));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  // A missing logon and the wrong equipment type share one result code here, so only the log tells
  // them apart.
  if (nvs->m_iLogonState != LOGON_SUCCESS || nvs->m_iEquipType == kEquipNoVca) {
    QXR_LOGE("m_iLogonState=%d,m_iEquipType=%d", nvs->m_iLogonState, nvs->m_iEquipType);
    *why = QXR_ERR_OBJECT;
    return nullptr;
  }
  return nvs;
}

}  // namespace

int nvs_SetVcaAlertTemplate(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = TemplateReady(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tVCA\tALERTTEMPLATE");
  t.Int(DeviceChn(vc, nvs)).Int(W(rec, 0x24)).Int(W(rec, 0x28)).Int(W(rec, 0x00));
  // A -1 at 0x08 leaves out both fields, not only the second, and the text ends two fields
  // earlier.
  if (W(rec, 0x08) != -1) t.Int(W(rec, 0x04)).Int(W(rec, 0x08));
  return SendLogged(nvs, t, __func__);
}

int nvs_SetVcaAlertMultiStage(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = TemplateReady(vc, rec, &why);
  if (!nvs) return why;
  QXR_LOGI("%s %d set iSence %d Rule %d  m_iTemplateNO = %d m_iType = %d m_iAlarmLevel = %d m_iSecond = %d  "
           "m_iLinkType = %d m_iParam1 = %d m_iParam2 = %d",
           __func__, __LINE__, W(rec, 0x24), W(rec, 0x28), W(rec, 0), W(rec, 4), W(rec, 0xc), W(rec, 0x10),
           W(rec, 0x14), W(rec, 0x18), W(rec, 0x1c));
  CmdText t(nvs, "PROXY\tPARASET\tVCA\tALERTMULTISTAGE");
  t.Int(DeviceChn(vc, nvs)).Int(W(rec, 0x24)).Int(W(rec, 0x28));
  // The word at 0x08 is skipped and does not go to the device.
  Fields(t, rec, {0x00, 0x04, 0x0c, 0x10, 0x14, 0x18, 0x1c, 0x20});
  return SendLogged(nvs, t, __func__);
}

int nvs_SetVcaAlmLinkParam(VideoChannel *vc, void *rec) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!vc || !rec || !nvs) {
    QXR_LOGE("pChan=%p", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  auto get = [rec](int off) { return W(rec, off); };
  // Writes into the host's own record. The changes made below stay there after the call, which is
  // why the parameter is not const.
  auto set = [rec](int off, int v) { std::memcpy(static_cast<char *>(rec) + off, &v, sizeof v); };
  if (get(0x20) == kTemplateScene && get(0x08) == kTemplateRule) return QXR_ERR;
  QXR_LOGI("%s %d", "_AlarmLink_getParam", __LINE__);
  // Must come before the test for 0 below, so that a 12 also takes its parameters from the cache.
  if (get(0x10) == 12) set(0x10, 0);
  const int chn = get(0x00);
  if (get(0x04) == 2 && get(0x10) == 0) {
    // Guards only the cache lookup. With a channel out of range the text is still sent, with the
    // host's own parameters.
    if (chn < 0 || chn >= nvs->m_iChannelNum) {
      QXR_LOGE("param error\n");
    } else {
      for (const AlarmLinkParam &l : nvs->m_stAlarmLinkCache) {
        // The first matching entry wins and replaces both parameters. If none matches, the values
        // of the record stay.
        if (l.m_iChannel != chn || l.m_iKind != 2 || l.m_iLinkType != 0) continue;
        set(0x18, l.m_iPara2);
        set(0x1c, l.m_iPara3);
        break;
      }
    }
  }
  // The two cases must exclude each other: a 15 becomes 14 and must not go on to 13.
  if (get(0x0c) == 14)
    set(0x0c, 13);
  else if (get(0x0c) == 15)
    set(0x0c, 14);
  char text[kLinkTextMax + 1];
  // The text starts at 0x24 and fills the rest of the record, 36 + 256 = 292 bytes.
  std::memcpy(text, static_cast<const char *>(rec) + 0x24, kLinkTextMax);
  text[kLinkTextMax] = '\0';  // the record's text may lack its end
  CmdText t(nvs, "PROXY\tPARASET\tALARMLINK");
  // The channel sent is that of the handle; the one in the record served only the cache lookup.
  t.Int(DeviceChn(vc, nvs));
  Fields(t, rec, {0x04, 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1c, 0x20});
  t.Text(text);
  QXR_LOGI("%s %d %s ", __func__, __LINE__, t.text());
  return t.Send(nvs);
}

int nvs_SetTemplateMap(VideoChannel *vc, int templateNo) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tTEMPLATEMAP");
  // The closing TAB sends an empty last field.
  t.Int(DeviceChn(vc, nvs)).Int(0).Int(0).Int(1).Int(templateNo).Raw("\t");
  QXR_LOGI("%s %d  cbuf : %s\n", __func__, __LINE__, t.text());
  return t.Send(nvs);
}

// ---------------------------------------------------------- control commands
int nvs_VcaReboot(VideoChannel *vc) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tVCA\tREBOOT");
  t.Int(DeviceChn(vc, nvs));
  return t.Send(nvs);
}

int nvs_VcaAlarmClear(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, &why);
  if (!nvs) return why;
  const int type = W(rec, 0x08);
  // Bits 16 to 19 pick the command: type 5 clears a VCA alarm, type 0x10002 a smart alert. The two
  // texts also order their fields differently.
  const bool vca = (static_cast<unsigned>(type) & 0xf0000u) == 0;
  CmdText t(nvs, vca ? "PROXY\tCMD\tVCA\tALARMSTATCLR" : "PROXY\tCMD\tALERT\tALARMSTATCLR");
  t.Int(DeviceChn(vc, nvs));
  if (vca) {
    t.Int(W(rec, 0x00)).Int(W(rec, 0x04)).Int(type);
  } else {
    const int bit = W(rec, 0x04);
    // The alert text wants a mask, not a number: 3 becomes 8. Numbers outside 0 to 30 give 0, as
    // shifting by them would not yield a usable int.
    t.Int(type).Int(bit >= 0 && bit < 31 ? 1 << bit : 0).Int(0);
  }
  QXR_LOGI(" %s : %d (ALERTALM) cbuf : %s ", __func__, __LINE__, t.text());
  return t.Send(nvs);
}

int nvs_VcaSuspend(VideoChannel *vc, int on) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  if (nvs->m_iEquipType == kEquipNoVca) {
    QXR_LOGE("pNvs->m_iEquipType:%d", nvs->m_iEquipType);
    return QXR_ERR_STATE;
  }
  // Both stored values are cleared before the send and stay cleared if it fails.
  nvs->m_stDevInfo.m_cVcaSuspend[0] = nvs->m_stDevInfo.m_cVcaSuspend[1] = 0;
  CmdText t(nvs, "PROXY\tCMD\tSUSPENDVCA");
  t.Int(DeviceChn(vc, nvs)).Int(on ? 1 : 0);
  return t.Send(nvs);
}

// ------------------------------------------------------------ attribute rows
namespace {

// The number travels in the pointer itself; nothing is read from that address.
int AsInt(void *value) { return static_cast<int>(reinterpret_cast<intptr_t>(value)); }
template <int (*F)(VideoChannel *, const void *)>
int ByRecord(VideoChannel *vc, void *value) {
  return F(vc, value);
}
template <int (*F)(VideoChannel *, int)>
int ByValue(VideoChannel *vc, void *value) {
  return F(vc, AsInt(value));
}
// Written by hand because ByRecord takes only functions with a const record, and this one changes
// it.
int LinkParam(VideoChannel *vc, void *value) { return nvs_SetVcaAlmLinkParam(vc, value); }

// The rows are not sorted by number, as 0x3502 and 0x5200 stand before 0x701, so a search must not
// rely on order. A setter that takes a plain number needs ByValue.
const NvsAttrRow kRows[] = {
    {0x241, ByRecord<nvs_SetVcaAlarmEnable>},     {0x242, ByRecord<nvs_SetVcaAlarmSegment>},
    {0x350, ByValue<nvs_SetVcaEnable>},           {0x352, ByRecord<nvs_SetVcaAttrNop>},
    {0x353, ByRecord<nvs_SetVcaCfgTarget>},       {0x355, ByRecord<nvs_SetVcaAnyCruiSetype>},
    {0x356, ByRecord<nvs_SetVcaSceneTimeseg>},    {0x357, ByRecord<nvs_SetVcaRules>},
    {0x358, ByRecord<nvs_SetVcaEvent0Tripwire>},  {0x359, ByRecord<nvs_SetVcaRuleDBTripwire>},
    {0x35a, ByRecord<nvs_SetVcaEvent2Perimeter>}, {0x35b, ByRecord<nvs_SetVcaRuleOablOi>},
    {0x35c, ByRecord<nvs_SetVcaRulePark>},        {0x35d, ByRecord<nvs_SetVcaRuleRun>},
    {0x35e, ByRecord<nvs_SetVcaOSC7>},            {0x35f, ByRecord<nvs_SetVcaOSC8>},
    {0x361, ByRecord<nvs_SetVcaRuleAvd>},         {0x362, ByRecord<nvs_SetVcaRuleCap>},
    {0x363, ByRecord<nvs_SetVcaRuleCpc>},         {0x364, ByRecord<nvs_SetVcaRuleCdd>},
    {0x365, ByRecord<nvs_SetVcaRuleSvd>},         {0x366, ByRecord<nvs_SetVcaRuleAad>},
    {0x36b, ByRecord<nvs_SetVcaRuleAlert>},       {0x397, ByRecord<nvs_SetVcaAlertTemplate>},
    {0x39b, ByRecord<nvs_SetVcaAlertMultiStage>}, {0x3502, ByValue<nvs_SetTemplateMap>},
    {0x5200, LinkParam},                          {0x701, ByRecord<nvs_SetSAlertCfgChn>},
    {0x702, ByRecord<nvs_SetSAlertPerimeter>},    {0x703, ByRecord<nvs_SetSAlertTripwire>},
    {0x706, ByRecord<nvs_SetSAlertLink>},         {0x709, ByRecord<nvs_SetSAlertAlarmSch>},
    {0x70a, ByRecord<nvs_SetSAlertEventEnable>},  {0x70b, ByRecord<nvs_SetSAlertSceneTimeSeg>},
    {0x70c, ByRecord<nvs_SetSAlertTemplateNo>},   {0x70d, ByRecord<nvs_SetSAlertDrawLine>},
};

}  // namespace

const NvsAttrRow *nvs_VcaAttributes(int *count) {
  // The count may be left out by passing null. The table is static, so the pointer stays valid and
  // the caller must not free it.
  if (count) *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

}  // namespace qxravlon
