// The analytics scene, template, diagnosis, list, pause and alarm handlers
// (msg_vca_scene.cpp), bound by the analytics table of msg_vca.cpp.
#ifndef QXR_MSG_VCA_SCENE_H
#define QXR_MSG_VCA_SCENE_H

namespace qxravlon {

namespace qxrmsg {

// Declares message handlers that share one signature, so a single table of function pointers can
// hold them all. The last argument is an untyped pointer that the scene handlers cast to NvsItem,
// so the caller must pass the device there. Arguments arrive as text in argv with their count, the
// wire number first. Handlers return QXR_OK or an error code; those that report return the
// reporter's result instead.
int _vca_gVcaList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Takes up to three comma-separated mode words, where its _vca_sAnyScene_Handle counterpart takes
// up to four.
int _vca_gAnyScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Also marks the scene's video diagnosis mode as set, which the s variant does not do.
int _vca_gVideoDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAudioDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Behaves the same as its s variant apart from the name in the log.
int _vca_gAnyCruiseType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Fails without storing when the segment or weekday is out of range.
int _vca_gScenetimeseg_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Stores only; a caller waiting for a report will not get one from this message.
int _vca_gCurrentScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Accepts template numbers 1 to 5 and stores without reporting.
int _vca_gAlertTemplateName_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Returns QXR_ERR_STATE for a wire out of range, where the scene handlers return QXR_ERR.
int _vca_WhiteFlashCnt_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Can return QXR_ERR after storing, when scene and rule are not the pair that is reported.
int _vca_gAlertTemplate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Like the template handler, it may store the stage and still return QXR_ERR.
int _vca_gAlertMultiStage_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Differs from the g variant in the mode words it accepts and in its logging; the stored fields
// and the report layout are the same.
int _vca_sAnyScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sVideoDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Same work as the g variant: one value per type, and an enable that counts only when it is 1.
int _vca_sAudioDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAnyCruiseType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sScenetimeseg_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAlertTemplate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAlertMultiStage_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Changes a setting of the whole device, although the message names a wire.
int _vca_Suspendvca_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// Sends an alarm, not a parameter report. An overlong text is left empty, and the alarm still goes
// out with its numeric words.
int _alarm_Vca_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);

// The channel, rule and event handlers (msg_vca_rule.cpp).
int _vca_CfgChnEx_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
// The handlers from here on keep the same signature as the scene group, so a change to it has to
// be made in both groups and in the table that binds them.
int _vca_gCfgAdv_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gCfgChn_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gCfgTarget_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gMulitTrip_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gProTect_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent0_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent10_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent13_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent14_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent2_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent3_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent4_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent5_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent7_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleEvent8_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gRuleSet_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gTripWire_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sCfgAdv_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sCfgChn_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sCfgTarget_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sMulitTrip_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sProTect_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent0_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent10_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent13_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent14_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent2_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent3_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent4_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent5_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent7_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleEvent8_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sRuleSet_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sTripWire_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);

}  // namespace qxrmsg

}  // namespace qxravlon

#endif
