// Handlers of the talk, upgrade and command replies and of the system,
// template and record-query messages (bound in the command and identity
// tables).
#ifndef QXR_MSG_DEVICE_H
#define QXR_MSG_DEVICE_H

#include "device/device.h"

namespace qxravlon {

namespace qxrmsg {

#define QXR_MSG_DECL(name) int name(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
QXR_MSG_DECL(_cmd_TalkCoderList_Handle)
QXR_MSG_DECL(_cmd_TalkBeginOk_Handle)
QXR_MSG_DECL(_cmd_TalkEnd_Handle)
QXR_MSG_DECL(_cmd_TalkBeginError_Handle)
QXR_MSG_DECL(_cmd_TalkError_Handle)
QXR_MSG_DECL(_cmd_ConnectFailed_Handle)
QXR_MSG_DECL(_cmd_ProupGradeOk_Handle)
QXR_MSG_DECL(_cmd_UpgradeFirst_Handle)
QXR_MSG_DECL(_cmd_UpgradeNext_Handle)
QXR_MSG_DECL(_cmd_UpgradeRepeat_Handle)
QXR_MSG_DECL(_cmd_UpgradeFinish_Handle)
QXR_MSG_DECL(_cmd_UpgradeError_Handle)
QXR_MSG_DECL(_cmd_WebUpgradeOk_Handle)
QXR_MSG_DECL(_cmd_DeviceState_Handle)

QXR_MSG_DECL(_gIpcAutoReboot_Handle)
QXR_MSG_DECL(_gCurrenttemplate_Handle)
QXR_MSG_DECL(_gTemPlateMap_Handle)
QXR_MSG_DECL(_gTemPlateName_Handle)
QXR_MSG_DECL(_gTemPlateNameEx_Handle)
QXR_MSG_DECL(_gDomePTZ_handle)
QXR_MSG_DECL(_sFtpUpdate_Handle)
QXR_MSG_DECL(_sIpcAutoReboot_Handle)
QXR_MSG_DECL(_sCurrenttemplate_Handle)
QXR_MSG_DECL(_sTemPlateMap_Handle)
QXR_MSG_DECL(_sDomePTZ_handle)
QXR_MSG_DECL(_sTime_isDaylight_Enable_handle)
QXR_MSG_DECL(_sDZParam_Handle)
QXR_MSG_DECL(_gRecRemoteQuery_handle)
QXR_MSG_DECL(_sDZParam_Query_Handle)
#undef QXR_MSG_DECL

int inner_gTemPlateName_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item, int start);
// Reads a current-template message (camera-template messages).
int _inner_AnalyseCurrentTempMsg(NvsItem *item, char **argv, int argc);

}  // namespace qxrmsg

}  // namespace qxravlon

#endif
