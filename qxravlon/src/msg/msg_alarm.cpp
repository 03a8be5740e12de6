// Device messages: alarm, motion, privacy-cover and smart-detection parameter messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_gAlarmLink_Handle)
QXR_MSG_UNBUILT(_gAlarmLinkEx_Handle)
QXR_MSG_UNBUILT(_gMotionDetectionCar_Handle)
QXR_MSG_UNBUILT(_gMotionDetection_Handle)
QXR_MSG_UNBUILT(_gMotionDetectionEX_Handle)
QXR_MSG_UNBUILT(_gAlarmVideolost_Handle)
QXR_MSG_UNBUILT(_gAlarmVideolostEX_Handle)
QXR_MSG_UNBUILT(_gVideoCov_Handle)
QXR_MSG_UNBUILT(_gVideoCov2_Handle)
QXR_MSG_UNBUILT(_gVideoCov3_Handle)
QXR_MSG_UNBUILT(_gVideoCov4_Handle)
QXR_MSG_UNBUILT(_gVideoCov2Ex_Handle)
QXR_MSG_UNBUILT(_gVideoCov3Ex_Handle)
QXR_MSG_UNBUILT(_gVideoCov4Ex_Handle)
QXR_MSG_UNBUILT(_gPDVideoCov_Handle)
QXR_MSG_UNBUILT(_gAlarmInLH_Handle)
QXR_MSG_UNBUILT(_gAlarmInLHEX_Handle)
QXR_MSG_UNBUILT(_gAlarmInport_Handle)
QXR_MSG_UNBUILT(_gMotion_Detection_Area_Handle)
QXR_MSG_UNBUILT(_gThreshold_Handle)
QXR_MSG_UNBUILT(_gThreshold_Ex_Handle)
QXR_MSG_UNBUILT(_gSmd_Encode_handle)
QXR_MSG_UNBUILT(_gSmd_Image_handle)
QXR_MSG_UNBUILT(_gSmd_AlarmArea_handle)
QXR_MSG_UNBUILT(_gSmd_Scene_handle)
QXR_MSG_UNBUILT(_sAlarmLink_Handle)
QXR_MSG_UNBUILT(_sMotionDetectionCar_Handle)
QXR_MSG_UNBUILT(_sMotionDetection_Handle)
QXR_MSG_UNBUILT(_sAlarmVideolost_Handle)
QXR_MSG_UNBUILT(_sVideo_Cover_Handle)
QXR_MSG_UNBUILT(_sVideoCover_Handle)
QXR_MSG_UNBUILT(_sPDVideoCov_Handle)
QXR_MSG_UNBUILT(_sAlarmInLHP_Handle)
QXR_MSG_UNBUILT(_sAlarmInport_Handle)
QXR_MSG_UNBUILT(_sMotion_Detection_Area_Handle)
QXR_MSG_UNBUILT(_sThreshold_Handle)
QXR_MSG_UNBUILT(_sSmd_Encode_handle)
QXR_MSG_UNBUILT(_sSmd_Image_handle)
QXR_MSG_UNBUILT(_sSmd_AlarmArea_handle)
QXR_MSG_UNBUILT(_sSmd_Scene_handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tALARMLINK", 0, _gAlarmLink_Handle},
    {"PARAGET\tALARMLINK_EX", 0, _gAlarmLinkEx_Handle},
    {"PARAGET\tMOTION_DETECTION_CAR", 0, _gMotionDetectionCar_Handle},
    {"PARAGET\tMOTION_DETECTION", 0, _gMotionDetection_Handle},
    {"PARAGET\tMOTION_DETECTION_EX", 0, _gMotionDetectionEX_Handle},
    {"PARAGET\tALARM_VIDEOLOST", 0, _gAlarmVideolost_Handle},
    {"PARAGET\tALARM_VIDEOLOST_EX", 0, _gAlarmVideolostEX_Handle},
    {"PARAGET\tVIDEOCOV", 0, _gVideoCov_Handle},
    {"PARAGET\tVIDEOCOV2", 0, _gVideoCov2_Handle},
    {"PARAGET\tVIDEOCOV3", 0, _gVideoCov3_Handle},
    {"PARAGET\tVIDEOCOV4", 0, _gVideoCov4_Handle},
    {"PARAGET\tVIDEOCOV2_EX", 0, _gVideoCov2Ex_Handle},
    {"PARAGET\tVIDEOCOV3_EX", 0, _gVideoCov3Ex_Handle},
    {"PARAGET\tVIDEOCOV4_EX", 0, _gVideoCov4Ex_Handle},
    {"PARAGET\tPDVIDEOCOV", 0, _gPDVideoCov_Handle},
    {"PARAGET\tALM_IN_LH", 0, _gAlarmInLH_Handle},
    {"PARAGET\tALM_IN_LH_EX", 0, _gAlarmInLHEX_Handle},
    {"PARAGET\tALARM_INPORT", 0, _gAlarmInport_Handle},
    {"PARAGET\tMOTION_DETECTION_AREA", 0, _gMotion_Detection_Area_Handle},
    {"PARAGET\tTHRESHOLD", 0, _gThreshold_Handle},
    {"PARAGET\tTHRESHOLD_EX", 0, _gThreshold_Ex_Handle},
    {"PARAGET\tSMD_ENCODE", 0, _gSmd_Encode_handle},
    {"PARAGET\tSMD_IMAGE", 0, _gSmd_Image_handle},
    {"PARAGET\tSMD_ALARM_AREA", 0, _gSmd_AlarmArea_handle},
    {"PARAGET\tSMD_SCENE", 0, _gSmd_Scene_handle},
    {"PARASET\tALARMLINK", 0, _sAlarmLink_Handle},
    {"PARASET\tMOTION_DETECTION_CAR", 0, _sMotionDetectionCar_Handle},
    {"PARASET\tMOTION_DETECTION", 0, _sMotionDetection_Handle},
    {"PARASET\tALARM_VIDEOLOST", 0, _sAlarmVideolost_Handle},
    {"PARASET\tVIDEO_COVER", 0, _sVideo_Cover_Handle},
    {"PARASET\tVIDEOCOV", 0, _sVideoCover_Handle},
    {"PARASET\tPDVIDEOCOV", 0, _sPDVideoCov_Handle},
    {"PARASET\tALM_IN_LHP", 0, _sAlarmInLHP_Handle},
    {"PARASET\tALARM_INPORT", 0, _sAlarmInport_Handle},
    {"PARASET\tMOTION_DETECTION_AREA", 0, _sMotion_Detection_Area_Handle},
    {"PARASET\tTHRESHOLD", 0, _sThreshold_Handle},
    {"PARASET\tSMD_ENCODE", 0, _sSmd_Encode_handle},
    {"PARASET\tSMD_IMAGE", 0, _sSmd_Image_handle},
    {"PARASET\tSMD_ALARM_AREA", 0, _sSmd_AlarmArea_handle},
    {"PARASET\tSMD_SCENE", 0, _sSmd_Scene_handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgAlarm = {"alarm", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
