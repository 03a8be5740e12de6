// Device messages: alarm notifications.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_alarm_Notify_Handle)
QXR_MSG_UNBUILT(_alarm_Inport_Handle)
QXR_MSG_UNBUILT(_alarm_VideoLost_Handle)
QXR_MSG_UNBUILT(_alarm_MotionDetect_Handle)
QXR_MSG_UNBUILT(_alarm_MotionCarDetect_Handle)
QXR_MSG_UNBUILT(_alarm_VideoCov_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"ALARM\tNOTIFY", 0, _alarm_Notify_Handle},
    {"ALARM\tINPORT", 0, _alarm_Inport_Handle},
    {"ALARM\tVIDEOLOST", 0, _alarm_VideoLost_Handle},
    {"ALARM\tMOTIONDETECT", 0, _alarm_MotionDetect_Handle},
    {"ALARM\tMOTIONDETECT_CAR", 0, _alarm_MotionCarDetect_Handle},
    {"ALARM\tVIDEOCOVER", 0, _alarm_VideoCov_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgAlarmNotify = {"alarm notify", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
