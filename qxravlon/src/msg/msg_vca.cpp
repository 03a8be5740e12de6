// Device messages: video content analysis messages.
// Each row binds a keyword path (after "INNER\t") to its handler and names
// the fields the message carries when whole. The channel, rule and event
// handlers are in msg_vca_rule.cpp; the scene, template, diagnosis, list,
// pause and alarm handlers in msg_vca_scene.cpp.

#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_vca_scene.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Routes video analysis messages to their handlers through one constant table, published at the
// end as the "vca" family. PARAGET rows take query replies and PARASET rows confirmations; five
// paths have a reply row alone, such as CFGCHN_EX and CURRENTSCENE. The two handlers of a path are
// not always interchangeable: the CFGADV reply stores its record before reporting it, while the
// confirmation only reports. For messages with a point list the field number can be the longest
// form. RULEEVENT2 has 14 arguments before its points, up to 8 points and 3 after them, so 25, yet
// a triangle sends only 20 and its handler accepts that.
const NvsMsgEntry kEntries[] = {
    {"PARAGET\tVCALIST", 3, _vca_gVcaList_Handle},
    {"PARAGET\tANYSCENE", 4, _vca_gAnyScene_Handle},
    {"PARAGET\tVCA\tCFGCHN", 3, _vca_gCfgChn_Handle},
    {"PARAGET\tVCA\tCFGCHN_EX", 3, _vca_CfgChnEx_Handle},
    {"PARAGET\tVCA\tCFGADV", 20, _vca_gCfgAdv_Handle},
    {"PARAGET\tVCA\tCFGTARGET", 7, _vca_gCfgTarget_Handle},
    {"PARAGET\tVCA\tRULESET", 5, _vca_gRuleSet_Handle},
    {"PARAGET\tVCA\tRULEEVENT0", 15, _vca_gRuleEvent0_Handle},
    {"PARAGET\tVCA\tTRIPWIRE", 22, _vca_gTripWire_Handle},
    {"PARAGET\tVCA\tMULITTRIP", 34, _vca_gMulitTrip_Handle},
    {"PARAGET\tVCA\tRULEEVENT2", 25, _vca_gRuleEvent2_Handle},
    {"PARAGET\tVCA\tRULEEVENT3", 21, _vca_gRuleEvent3_Handle},
    {"PARAGET\tVCA\tRULEEVENT4", 21, _vca_gRuleEvent4_Handle},
    {"PARAGET\tVCA\tRULEEVENT5", 23, _vca_gRuleEvent5_Handle},
    {"PARAGET\tVCA\tRULEEVENT7", 50, _vca_gRuleEvent7_Handle},
    {"PARAGET\tVCA\tRULEEVENT8", 50, _vca_gRuleEvent8_Handle},
    {"PARAGET\tVCA\tRULEEVENT10", 5, _vca_gRuleEvent10_Handle},
    {"PARAGET\tVCA\tRULEEVENT13", 17, _vca_gRuleEvent13_Handle},
    {"PARAGET\tVCA\tRULEEVENT14", 27, _vca_gRuleEvent14_Handle},
    {"PARAGET\tVCA\tPROTECT", 51, _vca_gProTect_Handle},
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
    {"PARASET\tVCA\tCFGCHN", 3, _vca_sCfgChn_Handle},
    {"PARASET\tVCA\tCFGADV", 20, _vca_sCfgAdv_Handle},
    {"PARASET\tVCA\tCFGTARGET", 7, _vca_sCfgTarget_Handle},
    {"PARASET\tVCA\tRULESET", 5, _vca_sRuleSet_Handle},
    {"PARASET\tVCA\tRULEEVENT0", 15, _vca_sRuleEvent0_Handle},
    {"PARASET\tVCA\tTRIPWIRE", 22, _vca_sTripWire_Handle},
    {"PARASET\tVCA\tMULITTRIP", 34, _vca_sMulitTrip_Handle},
    {"PARASET\tVCA\tRULEEVENT2", 25, _vca_sRuleEvent2_Handle},
    {"PARASET\tVCA\tRULEEVENT3", 21, _vca_sRuleEvent3_Handle},
    {"PARASET\tVCA\tRULEEVENT4", 21, _vca_sRuleEvent4_Handle},
    {"PARASET\tVCA\tRULEEVENT5", 23, _vca_sRuleEvent5_Handle},
    {"PARASET\tVCA\tRULEEVENT7", 50, _vca_sRuleEvent7_Handle},
    {"PARASET\tVCA\tRULEEVENT8", 50, _vca_sRuleEvent8_Handle},
    {"PARASET\tVCA\tRULEEVENT10", 5, _vca_sRuleEvent10_Handle},
    {"PARASET\tVCA\tRULEEVENT13", 17, _vca_sRuleEvent13_Handle},
    {"PARASET\tVCA\tRULEEVENT14", 27, _vca_sRuleEvent14_Handle},
    {"PARASET\tVCA\tPROTECT", 51, _vca_sProTect_Handle},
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

// The family holds a pointer to the rows, not a copy, which works because the table has static
// storage and lasts as long as the program. The row count is the table's size in bytes divided by
// the size of one row, 55 at present, so a row added or removed above needs no change here. That
// holds only while kEntries stays a true array in this source: sizeof on a pointer would compile
// and give a wrong count. The table's unnamed namespace keeps its name local, so other sources can
// reach the rows only through this object.
const NvsMsgFamily kMsgVca = {"vca", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
