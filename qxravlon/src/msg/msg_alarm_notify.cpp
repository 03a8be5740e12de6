// Device messages: alarm notifications. The device sends them on its own
// when an alarm changes state; each keeps the state in the channel's record
// (both streams share it) and reports the change as an alarm report.
// Each row binds a keyword path (after "INNER\t") to its handler.

#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "msg/msg_common.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Notification types of "ALARM\tNOTIFY" that have a report of their own.
constexpr int kNotifyVideoCover = 3;
// A type 3 notice writes the same field and sends the same code as the VIDEOCOVER message, so
// either message updates the one cover state.
constexpr int kNotifyType29 = 29;
constexpr int kNotifyType30 = 30;
constexpr int kNotifyTextMax = 255;  // m_cDefaultMsg holds 255 characters and the NUL

// One state notification: wire number and state, stored in `field` of the
// channel the wire number names, reported with `code` to that stream.
int StateNotice(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user,
                int32_t VideoParam::*field, int code) {
  // The shared checks come first because the cast of user and the reads of argv below rely on
  // them; a failure is returned unchanged, with nothing stored or reported.
  int r = CheckCall(name, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int wire = ArgInt(argv, argc, 0);
  const int state = ArgInt(argv, argc, 1);
  // Checked before SplitWire, so a wire number outside the device's range is neither split into
  // channel and stream nor reported.
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  // The member pointer tells which notice is running, so this log line appears for the motion-car
  // state alone.
  if (field == &VideoParam::m_iMotionCarAlarmState)
    QXR_LOGI("%s %d iChannelNo %d  iAlarmState %d", name, __LINE__, wire, state);
  // Without a record for the channel the state is not stored, but the report below still goes out.
  // The report takes the full wire number and not the split channel, which keeps the stream the
  // device named.
  if (VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel)) p->*field = state;
  return ReportChnAlarm(item, wire, code, state);
}

}  // namespace

// Field 0 is a port number, not a wire channel, so it goes to ChannelRecord without SplitWire and
// is checked against the channel count.
int _alarm_Inport_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int port = ArgInt(argv, argc, 0);
  const int state = ArgInt(argv, argc, 1);
  QXR_LOGI("line is %d func is %s iPortNo is %d iAlarmState is %d ", __LINE__, __func__, port, state);
  // A port outside 0 to m_iChannelNum - 1 is dropped with QXR_OK, unlike the channel notices,
  // which return QXR_ERR_STATE. With 4 channels, port 3 is reported and port 4 is ignored.
  if (port < 0 || port >= item->m_iChannelNum) return QXR_OK;
  if (VideoParam *p = ChannelRecord(item, port)) p->m_iAlarmInportState = state;
  return ReportChnAlarm(item, port, QXR_ALARM_INPORT_STATE, state);
}

// This handler and the three below differ in the record field and the report code they hand to
// StateNotice; passing __func__ keeps their own names in its checks and logs.
int _alarm_MotionDetect_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return StateNotice(__func__, frame, text, argv, argc, user, &VideoParam::m_iMotionAlarmState, QXR_ALARM_MOTION_STATE);
}

int _alarm_MotionCarDetect_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return StateNotice(__func__, frame, text, argv, argc, user, &VideoParam::m_iMotionCarAlarmState,
                     QXR_ALARM_MOTION_CAR_STATE);
}

int _alarm_VideoCov_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return StateNotice(__func__, frame, text, argv, argc, user, &VideoParam::m_iVideoCoverState, QXR_ALARM_COVER_STATE);
}

int _alarm_VideoLost_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  return StateNotice(__func__, frame, text, argv, argc, user, &VideoParam::m_iVideoLostState, QXR_ALARM_LOST_STATE);
}

// Here the type comes first, so the wire channel is field 1 and the state field 2, one place later
// than in the other notices. Types with a report of their own leave through the switch; the rest
// are sent on as a record with their text.
int _alarm_Notify_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = static_cast<NvsItem *>(user);
  const int type = ArgInt(argv, argc, 0);
  const int wire = ArgInt(argv, argc, 1);
  const int state = ArgInt(argv, argc, 2);
  AlarmNotifyInfo info;
  // Zeroing the record makes the text an empty string when the message has no fields after the
  // state.
  std::memset(&info, 0, sizeof info);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  switch (type) {
    case kNotifyVideoCover:
      if (VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel)) p->m_iVideoCoverState = state;
      return ReportChnAlarm(item, wire, QXR_ALARM_COVER_STATE, state);
    case kNotifyType29:
      // Types 29 and 30 report the bare state and keep nothing in the channel's record.
      return ReportChnAlarm(item, wire, QXR_ALARM_NOTIFY_29, state);
    case kNotifyType30:
      return ReportChnAlarm(item, wire, QXR_ALARM_NOTIFY_30, state);
    default:
      break;
  }
  QXR_LOGI("<%s><%d> iChannelNo %d, _argc %d", __func__, __LINE__, wire, argc);
  info.m_iState = state;
  info.m_iType = type;
  int len = 0;
  // Joins the fields from 3 on, with a tab before each: "ab" and "c" become a text of 5
  // characters, starting with a tab.
  for (int i = 3; i < argc; ++i) {
    // The check at the end of each pass keeps len below kNotifyTextMax, so this subtraction cannot
    // wrap round.
    const size_t room = sizeof info.m_cDefaultMsg - static_cast<size_t>(len);
    int n = std::snprintf(info.m_cDefaultMsg + len, room, "\t%s", argv[i]);
    len += n;
    // snprintf returns the length the text would have had, so a cut-off text also shows up here. A
    // total of 254 characters passes; 255 ends the handler with an error and no report.
    if (n < 0 || len >= kNotifyTextMax) {
      QXR_LOGE("notification text of %d characters or more refused", kNotifyTextMax);
      return QXR_ERR;
    }
  }
  QXR_LOGI("iLen = %d, m_cDefaultMsg = %s", len, info.m_cDefaultMsg);
  return ReportChnAlarm(item, wire, QXR_ALARM_NOTIFY, RecordOf(info));
}

namespace {

// The path chooses the handler, so MOTIONDETECT and MOTIONDETECT_CAR need separate rows although
// their fields have the same layout.
const NvsMsgEntry kEntries[] = {
    {"ALARM\tNOTIFY", 5, _alarm_Notify_Handle},
    {"ALARM\tINPORT", 2, _alarm_Inport_Handle},
    {"ALARM\tVIDEOLOST", 2, _alarm_VideoLost_Handle},
    {"ALARM\tMOTIONDETECT", 2, _alarm_MotionDetect_Handle},
    {"ALARM\tMOTIONDETECT_CAR", 2, _alarm_MotionCarDetect_Handle},
    {"ALARM\tVIDEOCOVER", 2, _alarm_VideoCov_Handle},
};

}  // namespace
}  // namespace qxrmsg

// The row count is worked out from the array, so a new row in kEntries needs no change here.
const NvsMsgFamily kMsgAlarmNotify = {"alarm notify", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
