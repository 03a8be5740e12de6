// The analytics scene, template, diagnosis, list, pause and alarm handlers
// (msg_vca_scene.cpp), bound by the analytics table of msg_vca.cpp.
#ifndef QXR_MSG_VCA_SCENE_H
#define QXR_MSG_VCA_SCENE_H

#include "qxr_engine.h"

namespace qxrmsg {

int _vca_gVcaList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAnyScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gVideoDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAudioDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAnyCruiseType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gScenetimeseg_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gCurrentScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAlertTemplateName_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_WhiteFlashCnt_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAlertTemplate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_gAlertMultiStage_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAnyScene_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sVideoDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAudioDiagnose_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAnyCruiseType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sScenetimeseg_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAlertTemplate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_sAlertMultiStage_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _vca_Suspendvca_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);
int _alarm_Vca_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item);

}  // namespace qxrmsg

#endif
