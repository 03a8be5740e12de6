// Device messages: alarm and motion parameters (query replies and the
// confirmations of settings), the alarm-link cache, privacy covers and the
// smart motion detection. Values go to the channel's record (both streams
// share it) when the device holds one for the channel; a value for any other
// channel is passed over. Each row binds a keyword path (after "INNER\t")
// to its handler.

#include <cstddef>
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
#include "other_osd.h"
#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Turns the words of alarm-related device messages into fields of the device's channel records,
// and passes many of the values on as reports. A row of the table at the end picks a handler,
// which usually just calls a shared helper with the target field as a member pointer and a report
// code. The helper runs CheckCall first, because that stands before any use of `user`, then reads
// arguments by position, stores them and reports. Settings name a wire number, which SplitWire
// turns into channel and stream; list and range replies count channels directly. Alarm links also
// go into a per-device cache, and from there to device-wide words or the analytics store.
constexpr int kListChannels = 16;       // list replies of one value per channel
constexpr int kThresholdChannels = 32;  // the threshold list reply
constexpr int kCoverChannels = 32;
// The grid message is the wire number plus these rows, 1 + 18 = 19 words, which is the field count
// in its two table rows.
constexpr int kGridRows = 18;
constexpr int kLinkKindGroup2 = 2;  // alarm type of the device-wide link words
constexpr int kLinkAudio = 0;
constexpr int kLink18 = 18;
constexpr int kLink22 = 22;
constexpr int kPdPointsFirst = 5;  // argument of the first dome-cover point
// The buffer for such a field is one byte longer, 16 in all, to leave room for the terminating
// zero.
constexpr int kSmdPointChars = 15;  // a point field of the points word
constexpr int kSplitTooLong = -2;   // SplitString: a field reached its size

int Min(int a, int b) { return a < b ? a : b; }

// Drops the stream part of the wire number, since both streams share one record. The result can be
// null, so callers test it; they also run WireInRange on the number before coming here.
VideoParam *WireRecord(NvsItem *item, int wire) { return ChannelRecord(item, SplitWire(item, wire).channel); }

using Field = int32_t VideoParam::*;

// ------------------------------------------------------------ field maps
// A cover rectangle: four values from its first argument.
constexpr auto kCoverRectMap = MapOf<CoverRect>({
    QXR_FIELD(CoverRect, m_usLeft, 0, Conv::kHalf),  QXR_FIELD(CoverRect, m_usTop, 1, Conv::kHalf),
    QXR_FIELD(CoverRect, m_usRight, 2, Conv::kHalf), QXR_FIELD(CoverRect, m_usBottom, 3, Conv::kHalf),
});

// PDVIDEOCOV: 0 wire, then the area; its points from argument 5.
constexpr auto kDomeCoverMap = MapOf<PDCoverArea>({
    QXR_FIELD(PDCoverArea, m_iAreaNo, 1),
    QXR_FIELD(PDCoverArea, m_iParam1, 2),
    QXR_FIELD(PDCoverArea, m_iParam2, 3),
    QXR_FIELD(PDCoverArea, m_iPointNum, 4),
});

// SMD_ALARM_AREA (positions of the confirmation; the query reply has a word
// in front): 0 wire, then the rectangle and the polygon count; per polygon
// a point count and a points word follow.
constexpr auto kSmdAreaMap = MapOf<SmdAlarmArea>({
    QXR_FIELD(SmdAlarmArea, m_ui32Left, 1),   QXR_FIELD(SmdAlarmArea, m_ui32Top, 2),
    QXR_FIELD(SmdAlarmArea, m_ui32Right, 3),  QXR_FIELD(SmdAlarmArea, m_ui32Bottom, 4),
    QXR_FIELD(SmdAlarmArea, m_ui32AreaNum, 5),
});

// ALARMLINK: 0 channel, 1 alarm type, 4 link type, then the three link
// parameters.
constexpr auto kAlarmLinkMap = MapOf<AlarmLinkParam>({
    QXR_FIELD(AlarmLinkParam, m_iChannel, 0), QXR_FIELD(AlarmLinkParam, m_iKind, 1),
    QXR_FIELD(AlarmLinkParam, m_iLinkType, 4), QXR_FIELD(AlarmLinkParam, m_iPara1, 5),
    QXR_FIELD(AlarmLinkParam, m_iPara2, 6),   QXR_FIELD(AlarmLinkParam, m_iPara3, 7),
});

// ALARMLINK_EX: the three parameters of the link method (argument 7).
constexpr auto kLinkExParamMap = MapOf<VcaLinkParam>({
    QXR_FIELD(VcaLinkParam, m_iParam1, 8),
    QXR_FIELD(VcaLinkParam, m_iParam2, 9),
    QXR_FIELD(VcaLinkParam, m_iParam3, 10),
});

// One value per channel from channel 0, for `count` channels; reports
// `code` per channel when non-zero. The result of the last report, -1 for
// no channel; 0 when nothing is reported.
int ListReply(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, int count,
              Field field, int code) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  // A device with 4 channels and a `count` of 16 gives 4, and further words are ignored. With no
  // channels the loop does not run and the starting value of `result` is returned.
  count = Min(count, item->m_iChannelNum);
  int result = code ? QXR_ERR : QXR_OK;
  for (int i = 0; i < count; ++i) {
    // The argument position is the channel number itself. A list shorter than the channel count
    // writes 0 to the remaining channels instead of leaving their old values.
    const int v = ArgInt(argv, argc, i);
    if (VideoParam *p = ChannelRecord(item, i)) p->*field = v;
    // The report does not depend on the record: a channel the device holds no record for is still
    // reported. Each pass overwrites `result`, so an earlier failure is hidden by a later success.
    if (code) result = ReportChnAlarm(item, i, code, v);
  }
  return result;
}

// A channel range, then one value per channel of the range, the value of
// channel c at 1 + c - first (a missing one reads 0). Channels below 0 take
// their values and store and report nothing. `lastResult`: the result of
// the last report (-1 when none was made) instead of 0.
int RangeReply(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, Field field,
               int code, bool lastResult) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const char *range = Arg(argv, argc, 0);
  // Without a range word there is nothing to place, and the message counts as handled: 0 is
  // returned even when `lastResult` is set.
  if (!range) return QXR_OK;
  const int n = item->m_iChannelNum;
  const Range rg = ParseRange(range, n);
  int result = lastResult ? QXR_ERR : QXR_OK;
  // Channels past the device's last are cut off here. With rg.first 2, rg.last 5 and n 4, channel
  // 2 takes argument 1, channel 3 takes argument 2, and the values for 4 and 5 are left unread.
  for (int c = FirstStored(rg); c <= rg.last && c < n; ++c) {
    const int v = ArgInt(argv, argc, RangeArgAt(rg, c, 1, 1, argc));
    if (VideoParam *p = ChannelRecord(item, c)) p->*field = v;
    if (code) {
      int rr = ReportChnAlarm(item, c, code, v);
      // Without `lastResult` the outcome of the reports is dropped and the handler returns 0.
      if (lastResult) result = rr;
    }
  }
  return result;
}

// A confirmation of one value: wire number and value; stored in the channel
// the wire number names and reported with `code` (0: no report).
int OneValue(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, int at,
             Field field, int code) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  // `at` is 0 where the wire number comes first and 1 where another word precedes it; the value is
  // the word right after it.
  const int wire = ArgInt(argv, argc, at);
  const int v = ArgInt(argv, argc, at + 1);
  // A wire number out of range ends the call before anything is stored or reported.
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d", wire);
    return QXR_ERR_STATE;
  }
  // A channel without a record only skips the store; the report below still goes out, under the
  // full wire number so that the stream is kept.
  if (VideoParam *p = WireRecord(item, wire)) p->*field = v;
  return ReportChnAlarm(item, wire, code, v);
}

}  // namespace

// ------------------------------------------------------- alarm inputs
int _gAlarmInport_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  // The check has to come before the read of m_iAlarmInNum through `user`. ListReply runs it a
  // second time, under the same name.
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  // ListReply lowers this once more to the channel count, so 8 alarm inputs on a 4-channel device
  // fill 4 records.
  const int count = Min(static_cast<NvsItem *>(user)->m_iAlarmInNum, kListChannels);
  return ListReply(__func__, frame, text, argv, argc, user, count, &VideoParam::m_iAlarmInputEnable, 0);
}

// Stores one alarm-input type per channel and reports nothing. Unlike ListReply, a short list does
// not write 0: with four channels and inputs and the words 1 and 0, the records get 1, 0, 1, 1.
int _gAlarmInLH_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  // Kept before the loop as the fallback for missing words; with no words at all it is 0, and
  // every channel visited gets 0.
  const int first = ArgInt(argv, argc, 0);
  QXR_LOGI("line is %d func is %s iAlarmInType is %d \n", __LINE__, __func__, first);
  // Three limits apply together: the alarm inputs, the length of the list reply and the channels
  // of the device. The smallest one wins.
  const int count = Min(Min(item->m_iAlarmInNum, kListChannels), item->m_iChannelNum);
  for (int i = 0; i < count; ++i) {
    // A channel without its own value takes the first.
    const char *word = Arg(argv, argc, i);
    const int v = word ? qx_atoi(word) : first;
    QXR_LOGI("line is %d func is %s iAlarmInType is %d _argv[%d]=  is %s \n", __LINE__, __func__, v, i,
             word ? word : "");
    if (VideoParam *p = ChannelRecord(item, i)) p->m_iAlarmInType = v;
  }
  return QXR_OK;
}

// The range form of the reply above. Code 0 means store only, and a missing value here reads 0
// instead of repeating the first.
int _gAlarmInLHEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return RangeReply(__func__, frame, text, argv, argc, user, &VideoParam::m_iAlarmInType, 0, false);
}

// Stores and reports the enable of one alarm input. It differs from OneValue in its result: the
// outcome of the report is not returned, so a valid wire number gives QXR_OK.
int _sAlarmInport_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  const int enable = ArgInt(argv, argc, 1);
  QXR_LOGI("line is %d func is %s iChannelNo %d iAlarmInEn is %d \n", __LINE__, __func__, wire, enable);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d iAlarmInEn  = %d", wire, enable);
    return QXR_ERR_STATE;
  }
  if (VideoParam *p = WireRecord(item, wire)) p->m_iAlarmInputEnable = enable;
  // Reported to the stream the message names (not always to the first).
  ReportChnAlarm(item, wire, QXR_ALARM_INPORT_ENABLE, enable);
  return QXR_OK;
}

// Stores the level as sent but reports it inverted, so the record and the report hold opposite
// values for the same message. As in the handler above, the outcome of the report is not returned.
int _sAlarmInLHP_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  const int level = ArgInt(argv, argc, 1);
  QXR_LOGI("line is %d func is %s iChannelNo is %d iAlarmInType is %d \n", __LINE__, __func__, wire, level);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d iAlarmInType  = %d", wire, level);
    return QXR_ERR_STATE;
  }
  if (VideoParam *p = WireRecord(item, wire)) p->m_iAlarmInType = level;
  // A sent 0 is reported as 1 and any other value as 0. Code that compares the report with
  // m_iAlarmInType has to allow for this.
  ReportChnAlarm(item, wire, QXR_ALARM_INPORT_LEVEL, level == 0 ? 1 : 0);
  return QXR_OK;
}

// --------------------------------------------------- video loss, motion
int _gAlarmVideolost_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  // The code is non-zero, so each channel of the reply is reported and the handler's result is
  // that of the last report.
  return ListReply(__func__, frame, text, argv, argc, user, kListChannels, &VideoParam::m_iAlarmVideoLostEnable,
                   QXR_ALARM_LOST_ENABLE);
}

// Returns the result of the last report, and QXR_ERR when the range covers no channel of the
// device. The motion range reply further down passes false and returns 0 in that case.
int _gAlarmVideolostEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return RangeReply(__func__, frame, text, argv, argc, user, &VideoParam::m_iAlarmVideoLostEnable,
                    QXR_ALARM_LOST_ENABLE, true);
}

int _sAlarmVideolost_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return OneValue(__func__, frame, text, argv, argc, user, 0, &VideoParam::m_iAlarmVideoLostEnable,
                  QXR_ALARM_LOST_ENABLE);
}

int _gMotionDetection_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return ListReply(__func__, frame, text, argv, argc, user, kListChannels, &VideoParam::m_iMotionDetectEnable,
                   QXR_ALARM_MOTION_ENABLE);
}

// Reports each channel like the video-loss range reply but ignores the outcomes: once the call
// check passes, the result is 0.
int _gMotionDetectionEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return RangeReply(__func__, frame, text, argv, argc, user, &VideoParam::m_iMotionDetectEnable,
                    QXR_ALARM_MOTION_ENABLE, false);
}

int _sMotionDetection_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return OneValue(__func__, frame, text, argv, argc, user, 0, &VideoParam::m_iMotionDetectEnable,
                  QXR_ALARM_MOTION_ENABLE);
}

// The car enable has a field and a report code of its own, so it changes independently of
// m_iMotionDetectEnable.
int _sMotionDetectionCar_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return OneValue(__func__, frame, text, argv, argc, user, 0, &VideoParam::m_iMotionCarDetectEnable,
                  QXR_ALARM_MOTION_CAR_ENABLE);
}

// The query reply carries a word before the wire number.
int _gMotionDetectionCar_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  // With `at` 1 the wire number is argument 1 and the value argument 2. The reply is reported with
  // the same code as the confirmation, so a receiver cannot tell the two apart by code.
  return OneValue(__func__, frame, text, argv, argc, user, 1, &VideoParam::m_iMotionCarDetectEnable,
                  QXR_ALARM_MOTION_CAR_ENABLE);
}

// Reads up to 32 channels where the enable lists stop at 16, and only stores, because the code is
// 0.
int _gThreshold_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return ListReply(__func__, frame, text, argv, argc, user, kThresholdChannels, &VideoParam::m_iMotionThreshold, 0);
}

int _gThreshold_Ex_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return RangeReply(__func__, frame, text, argv, argc, user, &VideoParam::m_iMotionThreshold, 0, false);
}

// Stricter than OneValue: a channel without a record is an error here and produces no report, and
// a wire number out of range gives QXR_ERR instead of QXR_ERR_STATE.
int _sThreshold_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  if (!WireInRange(item, wire)) return QXR_ERR;
  VideoParam *p = WireRecord(item, wire);
  if (!p) return QXR_ERR;
  p->m_iMotionThreshold = ArgInt(argv, argc, 1);
  return ReportChnAlarm(item, wire, QXR_ALARM_MOTION_THRESHOLD, p->m_iMotionThreshold);
}

namespace {

// The wire number and 18 row masks of the motion grid; `report`: the
// confirmation (stores the cells too and reports them).
int MotionGrid(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool report) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  // A query reply for an unknown wire number is passed over as handled, while a confirmation for
  // one is an error. The missing record below is treated the same way.
  if (!WireInRange(item, wire)) return report ? QXR_ERR : QXR_OK;
  VideoParam *p = WireRecord(item, wire);
  if (!p) return report ? QXR_ERR : QXR_OK;
  for (int row = 0; row < kGridRows; ++row) {
    // Row r comes from argument 1 + r, so the last row, 17, is argument 18. A row missing from the
    // message reads 0 and clears its mask.
    p->m_iMotionArea[row] = ArgInt(argv, argc, 1 + row);
    QXR_LOGI("line is %d function is %s i = %d iChnNo = %d *iTmpValue = %d\n", __LINE__, name, row, wire,
             p->m_iMotionArea[row]);
  }
  // A query reply stops at the masks; m_cMotionAreaCell is left as it was.
  if (!report) return QXR_OK;
  // Has to follow the loop, because the cells are worked out from the row masks just stored. The
  // report then carries the cells, not the masks.
  ChnMdAreaShift(0, p->m_iMotionArea, &p->m_cMotionAreaCell[0][0]);
  return ReportChnAlarm(item, wire, QXR_ALARM_MOTION_GRID, RecordOf(p->m_cMotionAreaCell));
}

}  // namespace

int _gMotion_Detection_Area_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return MotionGrid(__func__, frame, text, argv, argc, user, false);
}

int _sMotion_Detection_Area_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return MotionGrid(__func__, frame, text, argv, argc, user, true);
}

// ------------------------------------------------------------ alarm links
}  // namespace qxrmsg

// Updates or adds one link in the device's cache, keyed by channel, type and link type. Entries
// fill from the front and channel -1 marks a free one, so the first free entry ends the search: a
// key not met before it is not in the cache. This needs unused entries to hold -1, not 0, and
// removing an entry from the middle would break it. Returns QXR_ERR when the cache is full and the
// key is new.
int _AlarmLink_setParam(NvsItem *item, int channel, int type, int linkType, int param1, int param2, int param3) {
  if (!item || channel < 0 || channel >= item->m_iChannelNum) {
    QXR_LOGE("param error\n");
    return QXR_ERR;
  }
  for (AlarmLinkParam &e : item->m_stAlarmLinkCache) {
    // All three parts of the key must match; the same alarm type with another link type gets an
    // entry of its own.
    if (e.m_iChannel == channel && e.m_iKind == type && e.m_iLinkType == linkType) {
      e.m_iPara1 = param1;
      e.m_iPara2 = param2;
      e.m_iPara3 = param3;
      return QXR_OK;
    }
    if (e.m_iChannel == -1) {
      // The values follow the member order of AlarmLinkParam. Reordering its int members would
      // still compile but put values in the wrong fields.
      e = AlarmLinkParam{channel, type, linkType, param1, param2, param3};
      return QXR_OK;
    }
  }
  return QXR_ERR;
}

namespace qxrmsg {

namespace {

// Caches the link, then finds its owner. Type 2 links with a known link type go to a device-wide
// word and end here; the rest, including type 2 links of other kinds, go on to the analytics
// store. `confirm` selects the set or get form of that last step and decides whether the
// device-wide word is reported.
int AlarmLink(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool confirm) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int chn = ArgInt(argv, argc, 0);
  // Argument 0 is compared with the channel count directly: this message carries a plain channel
  // number, without a stream part.
  if (chn < 0 || chn >= item->m_iChannelNum) {
    QXR_LOGE("iChannelNo=%d,not support", chn);
    return QXR_ERR_STATE;
  }
  AlarmLinkParam l{};
  ParseFields(MsgArgs{argv, argc, 0}, kAlarmLinkMap, &l);
  const int type = l.m_iKind, linkType = l.m_iLinkType, param1 = l.m_iPara1;
  if (!confirm) QXR_LOGI("%s %d, type=%d, linktype=%d", name, __LINE__, type, linkType);
  // The result is not used: with a full cache the link is still routed to its owner below.
  _AlarmLink_setParam(item, chn, type, linkType, param1, l.m_iPara2, l.m_iPara3);
  if (type == kLinkKindGroup2) {
    NvsDeviceInfo &d = item->m_stDevInfo;
    if (!confirm) {
      // A query reply knows two device-wide words, audio and link type 18. For other link types
      // `word` stays null and control falls through to the analytics store.
      int32_t *word = linkType == kLinkAudio ? &d.m_iAlarmLinkAudioEnable
                      : linkType == kLink18  ? &d.m_iAlarmLinkEnable18
                                             : nullptr;
      if (word) {
        *word = param1;
        QXR_LOGI("%s %d iEnable=%d, add=%p ", name, __LINE__, param1, static_cast<void *>(word));
        return QXR_OK;
      }
    } else {
      struct Link {
        int linkType;
        int32_t NvsDeviceInfo::*word;
        int code;
      };
      // A further device-wide link for confirmations needs only a row here: its link type, the
      // word it sets and the code it is reported with.
      static const Link kLinks[] = {
          {kLink22, &NvsDeviceInfo::m_iAlarmLinkEnable22, QXR_PARAM_LINK_ENABLE22},
          {kLink18, &NvsDeviceInfo::m_iAlarmLinkEnable18, QXR_PARAM_LINK_ENABLE18},
          {kLinkAudio, &NvsDeviceInfo::m_iAlarmLinkAudioEnable, QXR_PARAM_LINK_AUDIO},
      };
      // Inside this loop `l` is the table row and hides the parsed AlarmLinkParam of the same
      // name, which is why the value comes from param1, copied out earlier.
      for (const Link &l : kLinks) {
        if (l.linkType != linkType) continue;
        d.*l.word = param1;
        if (linkType == kLinkAudio)
          QXR_LOGI("%s %d audio iEnable=%d, addr=%p", name, __LINE__, param1, static_cast<void *>(&(d.*l.word)));
        // The word belongs to the whole device, so the last confirmation wins whichever channel it
        // named; the report still goes out under that channel. Its outcome is not returned.
        ReportChnParam(item, chn, l.code, param1);
        return QXR_OK;
      }
    }
  }
  // Every other link belongs to the analytics store.
  return confirm ? _inner_SetVcaAlarmLink(argv, argc, item, type) : _inner_GetVcaAlarmLink(argv, argc, item, type);
}

}  // namespace

int _gAlarmLink_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return AlarmLink(__func__, frame, text, argv, argc, user, false);
}

int _sAlarmLink_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return AlarmLink(__func__, frame, text, argv, argc, user, true);
}

// Stores one link of the extended query reply and reports nothing. Arguments read: 0 channel, 1
// scene, 4 alarm type, 5 entry for rule links, 6 a word kept as sent, 7 link type, 8 to 10 its
// parameters. Unlike the shorter ALARMLINK form it does not touch the alarm-link cache.
int _gAlarmLinkEx_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  QXR_LOGI("%s[%d],ptNvs->m_iChannelNum = %d", __func__, __LINE__, item->m_iChannelNum);
  const int chn = ArgInt(argv, argc, 0);
  if (chn < 0 || chn >= item->m_iChannelNum) {
    QXR_LOGE("iChannelNo=%d, not support", chn);
    return QXR_ERR_STATE;
  }
  const int type = ArgInt(argv, argc, 4);
  const int linkType = ArgInt(argv, argc, 7);
  QXR_LOGI("%s[%d]iType=%d, iLinkType=%d", __func__, __LINE__, type, linkType);
  // Device-wide links are settled before the scene test below, so for them argument 1 is not
  // looked at. Their enable is argument 8, the first link parameter.
  if (type == kLinkKindGroup2 && (linkType == kLink22 || linkType == kLink18)) {
    (linkType == kLink22 ? item->m_stDevInfo.m_iAlarmLinkEnable22 : item->m_stDevInfo.m_iAlarmLinkEnable18) =
        ArgInt(argv, argc, 8);
    return QXR_OK;
  }
  // Accepts only the main scene, refuses face links, and needs an analytics store for the channel.
  // The store is looked up last, once the cheaper tests have passed.
  if (ArgInt(argv, argc, 1) != VCA_SCENE_ID_MAIN || type == VCA_LINK_TYPE_FACE ||
      !inner_GetVcaParamAddr(chn, 0, VCA_ANY_RULE, item, VCA_ADDR_CHANNEL))
    return QXR_ERR;
  // Only rule links are told apart by argument 5; the other types use entry 0 whatever that
  // argument says.
  const int entry = type == VCA_LINK_TYPE_RULE ? ArgInt(argv, argc, 5) : 0;
  VcaAlarmLink *link = static_cast<VcaAlarmLink *>(inner_GetVcaAlarmLinkAddr(chn, 0, entry, item, type));
  if (!link) return QXR_ERR;
  // The link type as sent is not the index into m_stLink; VcaLinkMethod translates it. A negative
  // result must end the call here, before the record is changed and before it is used as an index.
  const int method = VcaLinkMethod(ArgInt(argv, argc, 7));
  if (method < 0) return QXR_ERR;
  link->m_iChannel = chn;
  link->m_iSceneNo = 0;
  // Two members with similar names differ in meaning: m_iLinkType takes the alarm type, and
  // iLinkType, set below, takes the translated method.
  link->m_iLinkType = type;
  link->m_iRuleNo = 0;
  link->m_iReserved = ArgInt(argv, argc, 6);
  link->iLinkType = method;
  // Fills the slot of this method only, so parameters stored earlier for other methods of the same
  // link stay in place.
  ParseFields(MsgArgs{argv, argc, 0}, kLinkExParamMap, &link->m_stLink[method]);
  QXR_LOGI("%s %d iChnNO = %d iSceneNO = %d iFaceLibKey = %d m_iType = %d             m_iReserved = %d iLinkType = %d "
           "iParam1 = %d m_iParam2 = %d m_iParam3 = %d              _iFlag = %d ",
           __func__, __LINE__, chn, 0, entry, type, link->m_iReserved, method, link->m_stLink[method].m_iParam1,
           link->m_stLink[method].m_iParam2, link->m_stLink[method].m_iParam3, 0);
  return QXR_OK;
}

// ---------------------------------------------------------- privacy covers
namespace {

// Reads four words starting at argument `at`. The negative shift moves the map's positions 0 to 3
// forward: with `at` 5 they become 5 to 8. Each value keeps its low 16 bits, so 70000 is stored as
// 4464, and a missing word is stored as 0.
void StoreRect(CoverRect &r, char **argv, int argc, int at) {
  ParseFields(MsgArgs{argv, argc, -at}, kCoverRectMap, &r);
}

// Rectangle `index` of every channel: the main streams' first, then the
// sub streams'; four values per channel while whole rectangles remain.
int CoverList(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, int index) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int count = Min(item->m_iChannelNum, kCoverChannels);
  // Not reset between the passes: the sub streams' rectangles start where the main streams' ended.
  // With 4 channels and 32 words, pass 0 reads arguments 0 to 15 and pass 1 reads 16 to 31.
  int k = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The test k + 3 < argc lets only whole rectangles through. With 18 words, four are read, and
    // the two words left over at k = 16 are ignored.
    for (int c = 0; c < count && k + 3 < argc; ++c, k += 4) {
      VideoGroupParam *g = videoparam_group(ChannelRecord(item, c), pass);
      // A channel without a group still uses up its four words, because the loop step advances
      // `k`; otherwise the later channels would take the wrong rectangles.
      if (!g) continue;
      CoverRect &rect = g->m_stVideoCover[index];
      StoreRect(rect, argv, argc, k);
      // Compared after the cut to 16 bits. A rectangle without width or height is cleared
      // completely, so left 100 and right 100 store four zeros whatever top and bottom are.
      if (rect.m_usLeft == rect.m_usRight || rect.m_usTop == rect.m_usBottom) rect = CoverRect{0, 0, 0, 0};
    }
  }
  return QXR_OK;
}

// The same for a channel range, each pass while whole rectangles remain;
// the channels below 0 take their four values and store nothing.
// Degenerate rectangles are kept as sent.
int CoverRange(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, int index) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const char *range = Arg(argv, argc, 0);
  if (!range) return QXR_OK;
  const int n = item->m_iChannelNum;
  const Range rg = ParseRange(range, n);
  // Argument 0 is the range, so the rectangles start at 1.
  int k = 1;
  for (int pass = 0; pass < 2; ++pass) {
    // RangePass supplies the channel and the argument its rectangle starts at; `pass` is captured
    // by reference and so names the stream of the current pass.
    auto store = [&](int c, int at) {
      VideoGroupParam *g = videoparam_group(ChannelRecord(item, c), pass);
      if (g) StoreRect(g->m_stVideoCover[index], argv, argc, at);
    };
    // `k` goes in by address so that the second pass can go on where the first stopped. For two
    // channels the rectangles start at 1 and 5, then at 9 and 13, which makes 17 words with the
    // range.
    RangePass(rg, n, argc, &k, store, 4);
  }
  return QXR_OK;
}

}  // namespace

// The number in the message name is one more than the cover index: VIDEOCOV fills rectangle 0 and
// VIDEOCOV4 rectangle 3.
int _gVideoCov_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverList(__func__, f, t, argv, argc, u, 0); }
int _gVideoCov2_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverList(__func__, f, t, argv, argc, u, 1); }
int _gVideoCov3_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverList(__func__, f, t, argv, argc, u, 2); }
int _gVideoCov4_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverList(__func__, f, t, argv, argc, u, 3); }
// The range forms use the same indexes, 1 to 3, as the list forms of the same number.
int _gVideoCov2Ex_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverRange(__func__, f, t, argv, argc, u, 1); }
int _gVideoCov3Ex_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverRange(__func__, f, t, argv, argc, u, 2); }
int _gVideoCov4Ex_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return CoverRange(__func__, f, t, argv, argc, u, 3); }

// Stores up to four rectangles for the one stream the wire number names and reports each of them
// separately. The record keeps corners while the report carries position and size. When
// nvs_VideoCovFlag is non-zero, nothing is stored or reported and the handler still returns
// QXR_OK.
int _sVideoCover_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d", wire);
    return QXR_ERR_STATE;
  }
  // Counts whole rectangles after the wire number: 17 words give 4 and 10 words give 2, with one
  // word left over. With no words at all, -1 / 4 truncates to 0, so the loop does not run.
  const int rects = Min((argc - 1) / 4, 4);
  const int flag = nvs_VideoCovFlag(item);
  QXR_LOGI("%s %d ptNvs = %p   ptNvs->m_iVideoCovFlag  =%d ", __func__, __LINE__, user, flag);
  const Wire w = SplitWire(item, wire);
  // The rectangle's report says which stream it belongs to through its code as well as through the
  // wire number.
  const int code = w.stream == NVS_STREAM_MAIN ? QXR_PARAM_COVER_MAIN : QXR_PARAM_COVER_SUB;
  // May be null, which skips only the store; the reports below are made from the arguments.
  VideoGroupParam *g = videoparam_group(ChannelRecord(item, w.channel), w.stream);
  for (int i = 0; i < rects; ++i) {
    if (flag) {
      QXR_LOGI("%s(%d) num is %d BBBBBB now is setting videocover  \n", __func__, __LINE__, i);
      continue;
    }
    // Rectangle 2, for example, starts at argument 9 and ends at 12.
    const int at = 1 + 4 * i;
    if (g) StoreRect(g->m_stVideoCover[i], argv, argc, at);
    VideoCoverReport rep;
    // Clears the size and position too, so that a rectangle without area is reported as its index
    // and zeros.
    std::memset(&rep, 0, sizeof rep);
    // Taken from the arguments again and not from the stored corners, which hold only 16 bits.
    const int left = ArgInt(argv, argc, at), top = ArgInt(argv, argc, at + 1);
    // Differences of two device words.
    const int width = HoldInt32(static_cast<long long>(ArgInt(argv, argc, at + 2)) - left);
    // Subtracted in 64 bits, because the difference of two 32-bit words can leave the range of
    // int. Top 100 and bottom 300 give a height of 200.
    const int height = HoldInt32(static_cast<long long>(ArgInt(argv, argc, at + 3)) - top);
    rep.m_iIndex = i;
    // Only the report is zeroed here. The stored rectangle keeps its corners as sent, unlike in
    // CoverList.
    if (width != 0 && height != 0) {
      rep.m_iLeft = left;
      rep.m_iTop = top;
      rep.m_iWidth = width;
      rep.m_iHeight = height;
    }
    ReportChnParam(item, wire, code, RecordOf(rep));
  }
  return QXR_OK;
}

// Despite the similar name this has nothing to do with the rectangles above: it stores and reports
// the enable of the cover alarm.
int _sVideo_Cover_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return OneValue(__func__, frame, text, argv, argc, user, 0, &VideoParam::m_iAlarmVideoCoverEnable,
                  QXR_ALARM_COVER_ENABLE);
}

namespace {

// Builds the whole area in a local record and copies it to the channel only after the tests and
// the point loop have passed, so a rejected message leaves the stored area unchanged. Each kind of
// failure has its own return value. `report` is set for the confirmation, which passes on the same
// record.
int DomeCover(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool report) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  PDCoverArea rec;
  // Points past the sent count stay 0 in the copy, which wipes points left over from a longer
  // earlier outline.
  std::memset(&rec, 0, sizeof rec);
  ParseFields(MsgArgs{argv, argc, 0}, kDomeCoverMap, &rec);
  const int area = rec.m_iAreaNo, points = rec.m_iPointNum;
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  // Areas are numbered from 1; the store below uses area - 1 as its index, so 0 must be refused
  // here.
  if (area < 1 || area > QXR_PD_AREAS) {
    QXR_LOGE("iAreaNo=%d,error", area);
    return QXR_ERR_SEND;
  }
  // The count bounds the loop that writes m_stPoint, so it has to be tested before the loop. A
  // count of 0 is accepted and stores an area without points.
  if (points < 0 || points > QXR_PD_POINTS) {
    QXR_LOGE("iPointNum=%d,error", points);
    return -6;
  }
  for (int j = 0; j < points; ++j) {
    // One missing point rejects the message as a whole, instead of storing a shorter outline.
    const char *word = Arg(argv, argc, kPdPointsFirst + j);
    if (!word) {
      QXR_LOGE("point %d missing", j);
      return QXR_ERR;
    }
    ParsePoint(word, &rec.m_stPoint[j].m_iX, &rec.m_stPoint[j].m_iY);
  }
  // Copies raw bytes over one element of m_stPDVideoCover, so that element must be at least as
  // large as PDCoverArea and laid out like it.
  if (VideoParam *p = WireRecord(item, wire)) std::memcpy(p->m_stPDVideoCover[area - 1], &rec, sizeof rec);
  if (!report) return QXR_OK;
  return ReportChnParam(item, wire, QXR_PARAM_PD_COVER, RecordOf(rec));
}

}  // namespace

int _gPDVideoCov_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return DomeCover(__func__, f, t, argv, argc, u, false); }
int _sPDVideoCov_Handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return DomeCover(__func__, f, t, argv, argc, u, true); }

// -------------------------------------------------- smart motion detection
namespace {

// A word not read, a channel range, one enable per channel of the range.
int SmdRange(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, Field field) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  // Argument 1, because the word in front is passed over; the enables therefore start at 2.
  const char *range = Arg(argv, argc, 1);
  if (!range) return QXR_OK;
  const int n = item->m_iChannelNum;
  // Unlike RangeReply, which returns 0, a device without channels is an error here.
  if (n <= 0) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  // Channel first + i takes argument 2 + i (a missing one reads 0); the
  // channels below 0 take theirs and store nothing.
  const Range rg = ParseRange(range, n);
  for (int c = FirstStored(rg); c <= rg.last && c < n; ++c) {
    // With rg.first 3, channel 3 reads argument 2 and channel 5 reads argument 4.
    const int v = ArgInt(argv, argc, RangeArgAt(rg, c, 2, 1, argc));
    if (VideoParam *p = ChannelRecord(item, c)) p->*field = v;
    QXR_LOGI("%s %d i : %d  + ChnStart : %d  = %d iEnable = %d \n", name, __LINE__,
             HoldInt32(static_cast<long long>(c) - rg.first), rg.first, c, v);
  }
  // The span is subtracted in 64 bits because the bounds come from the message and can lie too far
  // apart for int.
  QXR_LOGI("%s %d iChnStart : %d  iChnEnd = %d iEnable = %d iRange = %d \n", name, __LINE__, rg.first, rg.last, 0,
           HoldInt32(static_cast<long long>(rg.last) - rg.first));
  return QXR_OK;
}

// The counterpart of OneValue for values reported through ReportChnParam; the wire number is
// always argument 0. A channel without a record is still reported, and the result is that of the
// report.
int SmdValue(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, Field field,
             int code) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  const int v = ArgInt(argv, argc, 1);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d", wire);
    return QXR_ERR_STATE;
  }
  if (VideoParam *p = WireRecord(item, wire)) p->*field = v;
  QXR_LOGI("%s %d iChn = %d iEnable = %d \n", name, __LINE__, wire, v);
  return ReportChnParam(item, wire, code, v);
}

// Wire number, left, top, right, bottom, polygon count, then per polygon a
// point count and a points word "x:y,x:y,...". `at`: the wire number's
// argument (the query reply has a word before it).
int SmdArea(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, int at,
            bool report) {
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, at);
  // The wire number is tested before the rest is parsed, so a message for an unknown channel
  // leaves no trace but the log line.
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d", wire);
    return QXR_ERR_STATE;
  }
  SmdAlarmArea rec;
  // Polygons and points the message does not fill stay 0, and the copy at the end replaces the
  // whole earlier area with them.
  std::memset(&rec, 0, sizeof rec);
  // The map is written for the confirmation; with `at` 1 the shift of -1 reads each field one
  // place later, so the left edge comes from argument 2.
  ParseFields(MsgArgs{argv, argc, -at}, kSmdAreaMap, &rec);
  QXR_LOGI("%s %d iChn = %d m_ui32Left = %u m_ui32Top = %u m_ui32Right = %u m_ui32Bottom = %u\n", name, __LINE__, wire,
           rec.m_ui32Left, rec.m_ui32Top, rec.m_ui32Right, rec.m_ui32Bottom);
  QXR_LOGI("%s %d stRect.m_ui32AreaNum = %d", name, __LINE__, static_cast<int>(rec.m_ui32AreaNum));
  // The loop stops at the number of polygons the record holds, whatever count was sent. A sent -1
  // becomes a very large unsigned number and is bounded the same way.
  for (uint32_t i = 0; i < rec.m_ui32AreaNum && i < QXR_SMD_POLYGONS; ++i) {
    // Each polygon takes two words. With `at` 1, polygon 2 has its count at argument 11 and its
    // points at 12.
    const char *count = Arg(argv, argc, at + 6 + 2 * static_cast<int>(i));
    const char *points = Arg(argv, argc, at + 7 + 2 * static_cast<int>(i));
    // A missing word rejects the whole message; the polygons read so far are only in the local
    // record and are dropped with it.
    if (!count || !points) {
      QXR_LOGI("%s %d _argv is null", name, __LINE__);
      return QXR_ERR;
    }
    SmdPolygon &poly = rec.m_Polygon[i];
    // The stored count never exceeds the points the polygon holds.
    const int want = qx_atoi(count);
    // A count of 12 becomes 8 and a count of -3 becomes 0. The number of points in the word does
    // not correct it.
    poly.m_iPointNum = want < 0 ? 0 : Min(want, QXR_SMD_POINTS);
    char fields[QXR_SMD_POINTS][kSmdPointChars + 1];
    // Fields that SplitString does not fill must read as empty strings, since the loop below tells
    // them by their first character.
    std::memset(fields, 0, sizeof fields);
    // A field too long breaks the word: its points stay 0. More than eight
    // fields keep the first eight.
    if (SplitString(points, ",", fields, sizeof fields[0], QXR_SMD_POINTS) == kSplitTooLong) continue;
    // The count decides, not the word: with a count of 3 and "1:2,3:4" the third point stays 0,
    // and with a count of 1 the second pair is ignored.
    for (int j = 0; j < poly.m_iPointNum; ++j)
      if (fields[j][0]) ParsePoint(fields[j], &poly.m_stPoint[j].m_iX, &poly.m_stPoint[j].m_iY);
  }
  // Reached only when every announced polygon that fits the record had both its words. The bytes
  // are copied as they are, so m_stSmdAlarmArea must match the layout of SmdAlarmArea.
  if (VideoParam *p = WireRecord(item, wire)) std::memcpy(p->m_stSmdAlarmArea, &rec, sizeof rec);
  if (!report) return QXR_OK;
  return ReportChnParam(item, wire, QXR_PARAM_SMD_AREA, RecordOf(rec));
}

}  // namespace

// The three query replies share SmdRange and differ only in the field they fill; none of them
// reports.
int _gSmd_Encode_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdRange(__func__, f, t, argv, argc, u, &VideoParam::m_iSmdEncEn); }
int _gSmd_Image_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdRange(__func__, f, t, argv, argc, u, &VideoParam::m_iSmdImageEn); }
int _gSmd_Scene_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdRange(__func__, f, t, argv, argc, u, &VideoParam::m_iSmdSceneEn); }
// The confirmations set the same fields as the query replies, for one channel, and each adds the
// code its value is reported with.
int _sSmd_Encode_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdValue(__func__, f, t, argv, argc, u, &VideoParam::m_iSmdEncEn, QXR_PARAM_SMD_ENCODE); }
int _sSmd_Image_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdValue(__func__, f, t, argv, argc, u, &VideoParam::m_iSmdImageEn, QXR_PARAM_SMD_IMAGE); }
int _sSmd_Scene_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdValue(__func__, f, t, argv, argc, u, &VideoParam::m_iSmdSceneEn, QXR_PARAM_SMD_SCENE); }
// The query reply has a word before the wire number, hence position 1, and is only stored; the
// confirmation below starts at 0 and is reported too.
int _gSmd_AlarmArea_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdArea(__func__, f, t, argv, argc, u, 1, false); }
int _sSmd_AlarmArea_handle(ppf_frame *f, const char *t, char **argv, int argc, void *u) { return SmdArea(__func__, f, t, argv, argc, u, 0, true); }

namespace {

// The count in a row is the length of a whole message, not a minimum the handlers enforce.
// VIDEOCOV as a setting has 17: the wire number and four rectangles of four words. SMD_ALARM_AREA
// has 15 as a query reply and 14 as a confirmation, the difference being the word in front. A new
// handler takes effect only once it has a row here.
const NvsMsgEntry kEntries[] = {
    {"PARAGET\tALARMLINK", 9, _gAlarmLink_Handle},
    {"PARAGET\tALARMLINK_EX", 11, _gAlarmLinkEx_Handle},
    {"PARAGET\tMOTION_DETECTION_CAR", 3, _gMotionDetectionCar_Handle},
    {"PARAGET\tMOTION_DETECTION", 16, _gMotionDetection_Handle},
    {"PARAGET\tMOTION_DETECTION_EX", 5, _gMotionDetectionEX_Handle},
    {"PARAGET\tALARM_VIDEOLOST", 16, _gAlarmVideolost_Handle},
    {"PARAGET\tALARM_VIDEOLOST_EX", 5, _gAlarmVideolostEX_Handle},
    {"PARAGET\tVIDEOCOV", 32, _gVideoCov_Handle},
    {"PARAGET\tVIDEOCOV2", 32, _gVideoCov2_Handle},
    {"PARAGET\tVIDEOCOV3", 32, _gVideoCov3_Handle},
    {"PARAGET\tVIDEOCOV4", 32, _gVideoCov4_Handle},
    {"PARAGET\tVIDEOCOV2_EX", 17, _gVideoCov2Ex_Handle},
    {"PARAGET\tVIDEOCOV3_EX", 17, _gVideoCov3Ex_Handle},
    {"PARAGET\tVIDEOCOV4_EX", 17, _gVideoCov4Ex_Handle},
    {"PARAGET\tPDVIDEOCOV", 13, _gPDVideoCov_Handle},
    {"PARAGET\tALM_IN_LH", 16, _gAlarmInLH_Handle},
    {"PARAGET\tALM_IN_LH_EX", 5, _gAlarmInLHEX_Handle},
    {"PARAGET\tALARM_INPORT", 16, _gAlarmInport_Handle},
    {"PARAGET\tMOTION_DETECTION_AREA", 19, _gMotion_Detection_Area_Handle},
    {"PARAGET\tTHRESHOLD", 32, _gThreshold_Handle},
    {"PARAGET\tTHRESHOLD_EX", 5, _gThreshold_Ex_Handle},
    {"PARAGET\tSMD_ENCODE", 6, _gSmd_Encode_handle},
    {"PARAGET\tSMD_IMAGE", 6, _gSmd_Image_handle},
    {"PARAGET\tSMD_ALARM_AREA", 15, _gSmd_AlarmArea_handle},
    {"PARAGET\tSMD_SCENE", 6, _gSmd_Scene_handle},
    {"PARASET\tALARMLINK", 9, _sAlarmLink_Handle},
    {"PARASET\tMOTION_DETECTION_CAR", 2, _sMotionDetectionCar_Handle},
    {"PARASET\tMOTION_DETECTION", 2, _sMotionDetection_Handle},
    {"PARASET\tALARM_VIDEOLOST", 2, _sAlarmVideolost_Handle},
    {"PARASET\tVIDEO_COVER", 2, _sVideo_Cover_Handle},
    {"PARASET\tVIDEOCOV", 17, _sVideoCover_Handle},
    {"PARASET\tPDVIDEOCOV", 13, _sPDVideoCov_Handle},
    {"PARASET\tALM_IN_LHP", 2, _sAlarmInLHP_Handle},
    {"PARASET\tALARM_INPORT", 2, _sAlarmInport_Handle},
    {"PARASET\tMOTION_DETECTION_AREA", 19, _sMotion_Detection_Area_Handle},
    {"PARASET\tTHRESHOLD", 2, _sThreshold_Handle},
    {"PARASET\tSMD_ENCODE", 2, _sSmd_Encode_handle},
    {"PARASET\tSMD_IMAGE", 2, _sSmd_Image_handle},
    {"PARASET\tSMD_ALARM_AREA", 14, _sSmd_AlarmArea_handle},
    {"PARASET\tSMD_SCENE", 2, _sSmd_Scene_handle},
};

}  // namespace
}  // namespace qxrmsg

// The count follows from the array, so added rows need no change here. A const object at namespace
// scope is local to its source file unless an extern declaration is in view, so such a declaration
// must stay included for other files to link to this one.
const NvsMsgFamily kMsgAlarm = {"alarm", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
