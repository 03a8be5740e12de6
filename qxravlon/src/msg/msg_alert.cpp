// Device messages: smart-alert messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_alter_gAlertList_handle)
QXR_MSG_UNBUILT(_alter_gCfgChn_handle)
QXR_MSG_UNBUILT(_alter_gPerimeter_handle)
QXR_MSG_UNBUILT(_alter_gTripwire_handle)
QXR_MSG_UNBUILT(_alter_gTemplate_handle)
QXR_MSG_UNBUILT(_alter_gAlarmLink_handle)
QXR_MSG_UNBUILT(_alter_gWhiteLightMode_handle)
QXR_MSG_UNBUILT(_alter_gWhiteLightPara_handle)
QXR_MSG_UNBUILT(_alter_gAlarmSch_handle)
QXR_MSG_UNBUILT(_alter_gEventSet_handle)
QXR_MSG_UNBUILT(_alter_gSceneTimeSeg_handle)
QXR_MSG_UNBUILT(_alter_gLinkMode_handle)
QXR_MSG_UNBUILT(_alter_gDrawLine_handle)
QXR_MSG_UNBUILT(_alter_sCfgChn_handle)
QXR_MSG_UNBUILT(_alter_sPerimeter_handle)
QXR_MSG_UNBUILT(_alter_sTripwire_handle)
QXR_MSG_UNBUILT(_alter_sAlarmLink_handle)
QXR_MSG_UNBUILT(_alter_sAlarmSch_handle)
QXR_MSG_UNBUILT(_alter_sEventSet_handle)
QXR_MSG_UNBUILT(_alter_sSceneTimeSeg_handle)
QXR_MSG_UNBUILT(_alter_sLinkMode_handle)
QXR_MSG_UNBUILT(_alter_sDrawLine_handle)
QXR_MSG_UNBUILT(_alter_AlarmAlert_handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tALERTLIST", 0, _alter_gAlertList_handle},
    {"PARAGET\tALERT\tCFGCHN", 0, _alter_gCfgChn_handle},
    {"PARAGET\tALERT\tPERIMETER", 0, _alter_gPerimeter_handle},
    {"PARAGET\tALERT\tTRIPWIRE", 0, _alter_gTripwire_handle},
    {"PARAGET\tALERT\tTEMPLATE", 0, _alter_gTemplate_handle},
    {"PARAGET\tALERT\tALARMLINK", 0, _alter_gAlarmLink_handle},
    {"PARAGET\tALERT\tWHITELIGHTMODE", 0, _alter_gWhiteLightMode_handle},
    {"PARAGET\tALERT\tWHITELIGHTPARA", 0, _alter_gWhiteLightPara_handle},
    {"PARAGET\tALERT\tALARM_SCHEDULE", 0, _alter_gAlarmSch_handle},
    {"PARAGET\tALERT\tEVENTSET", 0, _alter_gEventSet_handle},
    {"PARAGET\tALERT\tSCENETIMESEG", 0, _alter_gSceneTimeSeg_handle},
    {"PARAGET\tALERT\tLINKMODE", 0, _alter_gLinkMode_handle},
    {"PARAGET\tALERT\tDRAWLINE", 0, _alter_gDrawLine_handle},
    {"PARASET\tALERT\tCFGCHN", 0, _alter_sCfgChn_handle},
    {"PARASET\tALERT\tPERIMETER", 0, _alter_sPerimeter_handle},
    {"PARASET\tALERT\tTRIPWIRE", 0, _alter_sTripwire_handle},
    {"PARASET\tALERT\tALARMLINK", 0, _alter_sAlarmLink_handle},
    {"PARASET\tALERT\tALARM_SCHEDULE", 0, _alter_sAlarmSch_handle},
    {"PARASET\tALERT\tEVENTSET", 0, _alter_sEventSet_handle},
    {"PARASET\tALERT\tSCENETIMESEG", 0, _alter_sSceneTimeSeg_handle},
    {"PARASET\tALERT\tLINKMODE", 0, _alter_sLinkMode_handle},
    {"PARASET\tALERT\tDRAWLINE", 0, _alter_sDrawLine_handle},
    {"CMD\tALARM\tALERT", 0, _alter_AlarmAlert_handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgAlert = {"alert", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
