// Device messages: device identity, system, template and record-query messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_gComNum_Handle)
QXR_MSG_UNBUILT(_gIpcAutoReboot_Handle)
QXR_MSG_UNBUILT(_gCurrenttemplate_Handle)
QXR_MSG_UNBUILT(_gTemPlateMap_Handle)
QXR_MSG_UNBUILT(_gTemPlateName_Handle)
QXR_MSG_UNBUILT(_gTemPlateNameEx_Handle)
QXR_MSG_UNBUILT(_gIpcZortaAbility_Handle)
QXR_MSG_UNBUILT(_gIpcZortaMoudle_Handle)
QXR_MSG_UNBUILT(_gNvsType_handle)
QXR_MSG_UNBUILT(_gDeviceAbstract_handle)
QXR_MSG_UNBUILT(_gProductModel_handle)
QXR_MSG_UNBUILT(_gFactoryID_handle)
QXR_MSG_UNBUILT(_gBarCode_handle)
QXR_MSG_UNBUILT(_gDiskInfo_Handle)
QXR_MSG_UNBUILT(_gIpc_SystemType_handle)
QXR_MSG_UNBUILT(_gIpc_BaseAttr_handle)
QXR_MSG_UNBUILT(_gDomePTZ_handle)
QXR_MSG_UNBUILT(_gDevmodel_handle)
QXR_MSG_UNBUILT(_sFtpUpdate_Handle)
QXR_MSG_UNBUILT(_sIpcAutoReboot_Handle)
QXR_MSG_UNBUILT(_sCurrenttemplate_Handle)
QXR_MSG_UNBUILT(_sTemPlateMap_Handle)
QXR_MSG_UNBUILT(_sIpcZortaEnable_Handle)
QXR_MSG_UNBUILT(_sDomePTZ_handle)
QXR_MSG_UNBUILT(_sTime_isDaylight_Enable_handle)
QXR_MSG_UNBUILT(_sDZParam_Handle)
QXR_MSG_UNBUILT(_gRecRemoteQuery_handle)
QXR_MSG_UNBUILT(_sDZParam_Query_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tCOMNUM", 0, _gComNum_Handle},
    {"PARAGET\tAUTOREBOOT", 0, _gIpcAutoReboot_Handle},
    {"PARAGET\tCURRENTTEMPLATE", 0, _gCurrenttemplate_Handle},
    {"PARAGET\tTEMPLATEMAP", 0, _gTemPlateMap_Handle},
    {"PARAGET\tTEMPLATENAME", 0, _gTemPlateName_Handle},
    {"PARAGET\tTEMPLATENAMEEX", 0, _gTemPlateNameEx_Handle},
    {"PARAGET\tZORTA", 0, _gIpcZortaAbility_Handle},
    {"PARAGET\tZORTAPARA", 0, _gIpcZortaMoudle_Handle},
    {"PARAGET\tNVSTYPE", 0, _gNvsType_handle},
    {"PARAGET\tDEVICEABSTRACT", 0, _gDeviceAbstract_handle},
    {"PARAGET\tPRODUCTMODEL", 0, _gProductModel_handle},
    {"PARAGET\tFACTORYID", 0, _gFactoryID_handle},
    {"PARAGET\tBARCODE", 0, _gBarCode_handle},
    {"PARAGET\tDISK\tINFO", 0, _gDiskInfo_Handle},
    {"PARAGET\tSYSTEMTYPE", 0, _gIpc_SystemType_handle},
    {"PARAGET\tIPCATTR", 0, _gIpc_BaseAttr_handle},
    {"PARAGET\tDOMEPTZ", 0, _gDomePTZ_handle},
    {"PARAGET\tDEVMODEL", 0, _gDevmodel_handle},
    {"PARASET\tFTPUPDATE", 0, _sFtpUpdate_Handle},
    {"PARASET\tAUTOREBOOT", 0, _sIpcAutoReboot_Handle},
    {"PARASET\tCURRENTTEMPLATE", 0, _sCurrenttemplate_Handle},
    {"PARASET\tTEMPLATEMAP", 0, _sTemPlateMap_Handle},
    {"PARASET\tZORTA", 0, _sIpcZortaEnable_Handle},
    {"PARASET\tDOMEPTZ", 0, _sDomePTZ_handle},
    {"PARAGET\tTIME\tDST", 0, _sTime_isDaylight_Enable_handle},
    {"PARASET\tTIME\tDST", 0, _sTime_isDaylight_Enable_handle},
    {"PARASET\tDZPARAM", 0, _sDZParam_Handle},
    {"CMD\tLOCALSTORE\tQUERYFILES", 0, _gRecRemoteQuery_handle},
    {"CMD\tQUERYDZPARAM", 0, _sDZParam_Query_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgIdentity = {"identity", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
