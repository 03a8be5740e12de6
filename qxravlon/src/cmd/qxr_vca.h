// Smart-alert and video-analytics commands: the builders of the host's
// smart-alert and analytics attributes, the schedule and alarm-link steps
// that arm a rule, and the analytics control commands. Records are the
// host's, read by byte offset (32-bit little-endian words). Every text
// names the handle's device channel (no stream offset).
#ifndef QXR_VCA_H
#define QXR_VCA_H

#include "cmd/qxr_motion.h"
#include "device/device.h"

namespace qxravlon {

// Smart alert (scene fields go out with bit 16 set).
int nvs_SetSAlertCfgChn(VideoChannel *vc, const void *rec);
int nvs_SetSAlertPerimeter(VideoChannel *vc, const void *rec);
int nvs_SetSAlertTripwire(VideoChannel *vc, const void *rec);
int nvs_SetSAlertLink(VideoChannel *vc, const void *rec);
int nvs_SetSAlertAlarmSch(VideoChannel *vc, const void *rec);
int nvs_SetSAlertEventEnable(VideoChannel *vc, const void *rec);
int nvs_SetSAlertSceneTimeSeg(VideoChannel *vc, const void *rec);
int nvs_SetSAlertTemplateNo(VideoChannel *vc, const void *rec);
int nvs_SetSAlertDrawLine(VideoChannel *vc, const void *rec);

// Analytics rules.
int nvs_SetVcaEvent0Tripwire(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleDBTripwire(VideoChannel *vc, const void *rec);
int nvs_SetVcaEvent2Perimeter(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleOablOi(VideoChannel *vc, const void *rec);
int nvs_SetVcaRulePark(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleRun(VideoChannel *vc, const void *rec);
int nvs_SetVcaOSC7(VideoChannel *vc, const void *rec);
int nvs_SetVcaOSC8(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleAvd(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleCap(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleCpc(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleCdd(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleSvd(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleAad(VideoChannel *vc, const void *rec);
int nvs_SetVcaRules(VideoChannel *vc, const void *rec);
int nvs_SetVcaRuleAlert(VideoChannel *vc, const void *rec);

// Analytics channel settings, schedules, templates and links.
int nvs_SetVcaEnable(VideoChannel *vc, int on);
int nvs_SetVcaAttrNop(VideoChannel *vc, const void *rec);
int nvs_SetVcaCfgTarget(VideoChannel *vc, const void *rec);
int nvs_SetVcaAnyCruiSetype(VideoChannel *vc, const void *rec);
int nvs_SetVcaSceneTimeseg(VideoChannel *vc, const void *rec);
int nvs_SetVcaAlarmEnable(VideoChannel *vc, const void *rec);
int nvs_SetVcaAlarmSegment(VideoChannel *vc, const void *rec);
int nvs_SetVcaAlertTemplate(VideoChannel *vc, const void *rec);
int nvs_SetVcaAlertMultiStage(VideoChannel *vc, const void *rec);
// The record's link type 12 and event types 14 and 15 are rewritten in
// place (0, 13, 14), as the device expects them.
int nvs_SetVcaAlmLinkParam(VideoChannel *vc, void *rec);
int nvs_SetTemplateMap(VideoChannel *vc, int templateNo);

// The arming steps of a rule (device, device channel, rule, event, scene).
int nvs_SetIpcVcaScheduleEnable(NvsItem *nvs, int chn, int rule, int eventType, int scene);
int nvs_SetIpcVcaAlarmSegment(NvsItem *nvs, int chn, int rule, int eventType, int weekday, int scene);
int nvs_SetIpcVcaScheduleAndLink(NvsItem *nvs, int chn, int rule, int eventType, int scene);
int nvs_SetIpcAlarmLinkSnap(NvsItem *nvs, int chn, int rule, int eventType, int scene);
int nvs_SetIpc7X24hAlarmLinkSnap(NvsItem *nvs, int chn, int rule, int eventType, int scene);

// Control commands of the command slot.
int nvs_VcaReboot(VideoChannel *vc);
// {[0], [4] alarm bit, [8] alarm type}: bits 16-19 of the type clear make
// it an analytics alarm, otherwise a smart-alert alarm.
int nvs_VcaAlarmClear(VideoChannel *vc, const void *rec);
int nvs_VcaSuspend(VideoChannel *vc, int on);

#define NVS_CMD_VCA_REBOOT 0x300
#define NVS_CMD_VCA_ALARM_CLEAR 0x301
#define NVS_CMD_VCA_SUSPEND 0x368

// The attribute rows of these builders; *count receives their number.
const NvsAttrRow *nvs_VcaAttributes(int *count);

}  // namespace qxravlon

#endif
