// Device messages: video content analysis messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1. The scene, template,
// diagnosis, list, pause and alarm handlers are in msg_vca_scene.cpp.

#include "msg_common.h"
#include "msg_vca_scene.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_vca_gCfgChn_Handle)
QXR_MSG_UNBUILT(_vca_CfgChnEx_Handle)
QXR_MSG_UNBUILT(_vca_gCfgAdv_Handle)
QXR_MSG_UNBUILT(_vca_gCfgTarget_Handle)
QXR_MSG_UNBUILT(_vca_gRuleSet_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent0_Handle)
QXR_MSG_UNBUILT(_vca_gTripWire_Handle)
QXR_MSG_UNBUILT(_vca_gMulitTrip_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent2_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent3_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent4_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent5_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent7_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent8_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent10_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent13_Handle)
QXR_MSG_UNBUILT(_vca_gRuleEvent14_Handle)
QXR_MSG_UNBUILT(_vca_gProTect_Handle)
QXR_MSG_UNBUILT(_vca_sCfgChn_Handle)
QXR_MSG_UNBUILT(_vca_sCfgAdv_Handle)
QXR_MSG_UNBUILT(_vca_sCfgTarget_Handle)
QXR_MSG_UNBUILT(_vca_sRuleSet_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent0_Handle)
QXR_MSG_UNBUILT(_vca_sTripWire_Handle)
QXR_MSG_UNBUILT(_vca_sMulitTrip_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent2_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent3_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent4_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent5_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent7_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent8_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent10_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent13_Handle)
QXR_MSG_UNBUILT(_vca_sRuleEvent14_Handle)
QXR_MSG_UNBUILT(_vca_sProTect_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tVCALIST", 3, _vca_gVcaList_Handle},
    {"PARAGET\tANYSCENE", 4, _vca_gAnyScene_Handle},
    {"PARAGET\tVCA\tCFGCHN", 0, _vca_gCfgChn_Handle},
    {"PARAGET\tVCA\tCFGCHN_EX", 0, _vca_CfgChnEx_Handle},
    {"PARAGET\tVCA\tCFGADV", 0, _vca_gCfgAdv_Handle},
    {"PARAGET\tVCA\tCFGTARGET", 0, _vca_gCfgTarget_Handle},
    {"PARAGET\tVCA\tRULESET", 0, _vca_gRuleSet_Handle},
    {"PARAGET\tVCA\tRULEEVENT0", 0, _vca_gRuleEvent0_Handle},
    {"PARAGET\tVCA\tTRIPWIRE", 0, _vca_gTripWire_Handle},
    {"PARAGET\tVCA\tMULITTRIP", 0, _vca_gMulitTrip_Handle},
    {"PARAGET\tVCA\tRULEEVENT2", 0, _vca_gRuleEvent2_Handle},
    {"PARAGET\tVCA\tRULEEVENT3", 0, _vca_gRuleEvent3_Handle},
    {"PARAGET\tVCA\tRULEEVENT4", 0, _vca_gRuleEvent4_Handle},
    {"PARAGET\tVCA\tRULEEVENT5", 0, _vca_gRuleEvent5_Handle},
    {"PARAGET\tVCA\tRULEEVENT7", 0, _vca_gRuleEvent7_Handle},
    {"PARAGET\tVCA\tRULEEVENT8", 0, _vca_gRuleEvent8_Handle},
    {"PARAGET\tVCA\tRULEEVENT10", 0, _vca_gRuleEvent10_Handle},
    {"PARAGET\tVCA\tRULEEVENT13", 0, _vca_gRuleEvent13_Handle},
    {"PARAGET\tVCA\tRULEEVENT14", 0, _vca_gRuleEvent14_Handle},
    {"PARAGET\tVCA\tPROTECT", 0, _vca_gProTect_Handle},
    {"PARAGET\tVCA\tVIDEODIAGNOSE", 8, _vca_gVideoDiagnose_Handle},
    {"PARAGET\tVCA\tAUDIODIAGNOSE", 7, _vca_gAudioDiagnose_Handle},
    {"PARAGET\tANYCRUISETYPE", 2, _vca_gAnyCruiseType_Handle},
    {"PARAGET\tSCENETIMESEG", 7, _vca_gScenetimeseg_Handle},
    {"PARAGET\tCURRENTSCENE", 2, _vca_gCurrentScene_Handle},
    {"PARAGET\tALERTTEMPLATENAME", 6, _vca_gAlertTemplateName_Handle},
    {"PARAGET\tVCA\tFLASHNUM", 10, _vca_WhiteFlashCnt_Handle},
    {"PARAGET\tVCA\tALERTTEMPLATE", 6, _vca_gAlertTemplate_Handle},
    {"PARAGET\tVCA\tALERTMULTISTAGE", 10, _vca_gAlertMultiStage_Handle},
    {"PARASET\tANYSCENE", 4, _vca_sAnyScene_Handle},
    {"PARASET\tVCA\tCFGCHN", 0, _vca_sCfgChn_Handle},
    {"PARASET\tVCA\tCFGADV", 0, _vca_sCfgAdv_Handle},
    {"PARASET\tVCA\tCFGTARGET", 0, _vca_sCfgTarget_Handle},
    {"PARASET\tVCA\tRULESET", 0, _vca_sRuleSet_Handle},
    {"PARASET\tVCA\tRULEEVENT0", 0, _vca_sRuleEvent0_Handle},
    {"PARASET\tVCA\tTRIPWIRE", 0, _vca_sTripWire_Handle},
    {"PARASET\tVCA\tMULITTRIP", 0, _vca_sMulitTrip_Handle},
    {"PARASET\tVCA\tRULEEVENT2", 0, _vca_sRuleEvent2_Handle},
    {"PARASET\tVCA\tRULEEVENT3", 0, _vca_sRuleEvent3_Handle},
    {"PARASET\tVCA\tRULEEVENT4", 0, _vca_sRuleEvent4_Handle},
    {"PARASET\tVCA\tRULEEVENT5", 0, _vca_sRuleEvent5_Handle},
    {"PARASET\tVCA\tRULEEVENT7", 0, _vca_sRuleEvent7_Handle},
    {"PARASET\tVCA\tRULEEVENT8", 0, _vca_sRuleEvent8_Handle},
    {"PARASET\tVCA\tRULEEVENT10", 0, _vca_sRuleEvent10_Handle},
    {"PARASET\tVCA\tRULEEVENT13", 0, _vca_sRuleEvent13_Handle},
    {"PARASET\tVCA\tRULEEVENT14", 0, _vca_sRuleEvent14_Handle},
    {"PARASET\tVCA\tPROTECT", 0, _vca_sProTect_Handle},
    {"PARASET\tVCA\tVIDEODIAGNOSE", 8, _vca_sVideoDiagnose_Handle},
    {"PARASET\tVCA\tAUDIODIAGNOSE", 7, _vca_sAudioDiagnose_Handle},
    {"PARASET\tANYCRUISETYPE", 2, _vca_sAnyCruiseType_Handle},
    {"PARASET\tSCENETIMESEG", 7, _vca_sScenetimeseg_Handle},
    {"PARASET\tVCA\tALERTTEMPLATE", 6, _vca_sAlertTemplate_Handle},
    {"PARASET\tVCA\tALERTMULTISTAGE", 10, _vca_sAlertMultiStage_Handle},
    {"CMD\tSUSPENDVCA", 3, _vca_Suspendvca_Handle},
    {"ALARM\tVCA", 10, _alarm_Vca_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgVca = {"vca", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
