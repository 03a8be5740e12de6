// Report codes and report records of the alarm, motion, privacy-cover, SMD
// and analytics messages. Sizes are those of the 32-bit target (no pointer
// inside, so they hold everywhere).
#ifndef QXR_MSG_ALARM_IDS_H
#define QXR_MSG_ALARM_IDS_H

#include <cstdint>

#include "device/device.h"

struct NvsItem;

namespace qxravlon {

// Alarm reports (kind 2).
#define QXR_ALARM_MOTION_ENABLE 0x200
#define QXR_ALARM_MOTION_THRESHOLD 0x201
#define QXR_ALARM_MOTION_GRID 0x202
#define QXR_ALARM_MOTION_CAR_ENABLE 0x205
#define QXR_ALARM_LOST_ENABLE 0x210
#define QXR_ALARM_INPORT_ENABLE 0x220
#define QXR_ALARM_INPORT_LEVEL 0x221
#define QXR_ALARM_INPORT_STATE 0x222
#define QXR_ALARM_MOTION_STATE 0x223
#define QXR_ALARM_LOST_STATE 0x224
#define QXR_ALARM_MOTION_CAR_STATE 0x226
#define QXR_ALARM_COVER_ENABLE 0x230
#define QXR_ALARM_COVER_STATE 0x231
#define QXR_ALARM_VCA 0x240
#define QXR_ALARM_NOTIFY_29 0x258
#define QXR_ALARM_NOTIFY_30 0x259
#define QXR_ALARM_NOTIFY 0x261

// Parameter reports (kind 1).
#define QXR_PARAM_COVER_MAIN 0x141
#define QXR_PARAM_COVER_SUB 0x100141
#define QXR_PARAM_PD_COVER 0x143
#define QXR_PARAM_SMD_ENCODE 0x810
#define QXR_PARAM_SMD_IMAGE 0x811
#define QXR_PARAM_SMD_AREA 0x812
#define QXR_PARAM_SMD_SCENE 0x813
#define QXR_PARAM_LINK_ENABLE22 0x5201
#define QXR_PARAM_LINK_AUDIO 0x5202
#define QXR_PARAM_LINK_ENABLE18 0x5203
#define QXR_PARAM_VCA_LINK 0x5200
#define QXR_PARAM_FLASH_NUM 0x5105
#define QXR_PARAM_VCA_SCENE_MODE 0x354
#define QXR_PARAM_VCA_CRUISE 0x355
#define QXR_PARAM_VCA_TIME_SEG 0x356
#define QXR_PARAM_VCA_AVD 0x361
#define QXR_PARAM_VCA_AAD 0x366
#define QXR_PARAM_VCA_SUSPEND 0x368
#define QXR_PARAM_VCA_TEMPLATE 0x397
#define QXR_PARAM_VCA_STAGE 0x39b
#define QXR_PARAM_VCA_ENABLE 0x350
#define QXR_PARAM_VCA_ADVANCED 0x352
#define QXR_PARAM_VCA_TARGET 0x353
#define QXR_PARAM_VCA_RULE 0x357
#define QXR_PARAM_VCA_TRIPWIRE 0x358
#define QXR_PARAM_VCA_DBTRIPWIRE 0x359
#define QXR_PARAM_VCA_PERIMETER 0x35a
#define QXR_PARAM_VCA_OABLOI 0x35b
#define QXR_PARAM_VCA_PARK 0x35c
#define QXR_PARAM_VCA_RUN 0x35d
#define QXR_PARAM_VCA_OSC7 0x35e
#define QXR_PARAM_VCA_OSC8 0x35f
#define QXR_PARAM_VCA_CDD 0x364
#define QXR_PARAM_VCA_SVD 0x365
#define QXR_PARAM_VCA_LIST 0x36a
#define QXR_PARAM_VCA_ALERT 0x36b
#define QXR_PARAM_VCA_EVENT27 0x396
#define QXR_PARAM_VCA_TEMPLATE_NAME 0x39c
#define QXR_PARAM_VCA_CUR_SCENE 0x39e

// Smart-alert reports (kind 1; the alarm 0x704 is kind 2).
#define QXR_SALERT_LIST 0x700
#define QXR_SALERT_CFGCHN 0x701
#define QXR_SALERT_PERIMETER 0x702
#define QXR_SALERT_TRIPWIRE 0x703
#define QXR_SALERT_ALARM 0x704
#define QXR_SALERT_NAMES 0x705
#define QXR_SALERT_LINK 0x706
#define QXR_SALERT_WL_GRADES 0x707
#define QXR_SALERT_WL_PARAM 0x708
#define QXR_SALERT_SCHEDULE 0x709
#define QXR_SALERT_EVENTSET 0x70a
#define QXR_SALERT_TIMESEG 0x70b
#define QXR_SALERT_LINKMODE 0x70c
#define QXR_SALERT_DRAWLINE 0x70d

// Records of the analytics rule reports with their tails.
#pragma pack(push, 1)
typedef struct VcaRuleHeadRecord {  // 0x357, 29 bytes
  int32_t m_iSceneNo;
  int32_t m_iRuleID;
  int32_t m_iValid;
  char m_cRuleName[17];
} VcaRuleHeadRecord;
typedef struct SAlertLinkModeRecord {  // 0x70c, 11 bytes
  uint8_t m_cEventType, m_cTemplateNo, m_cLinkMode;
  int32_t m_iScene;
  int32_t m_iEventType;
} SAlertLinkModeRecord;
#pragma pack(pop)
static_assert(sizeof(VcaRuleHeadRecord) == 29, "the rule header record is 29 bytes");
static_assert(sizeof(SAlertLinkModeRecord) == 11, "the link-mode record is 11 bytes");

// The smart-alert alarm (0x704), 40 bytes.
typedef struct SAlertAlarm {
  int32_t m_iState;
  uint32_t m_uTid;
  int32_t m_iEventType;
  int32_t m_iPara1, m_iPara2, m_iPara3;
  int32_t m_iPara4[4];
} SAlertAlarm;
static_assert(sizeof(SAlertAlarm) == 40, "the smart-alert alarm record is 40 bytes");

// The words of the analytics event records (the store's arrays).
#define VCA_TRIPWIRE_WORDS 34
#define VCA_DBTRIPWIRE_WORDS 49
#define VCA_PERIMETER_WORDS 31
#define VCA_OSC_WORDS 79
#define VCA_OABLOI_WORDS 27
#define VCA_PARK_WORDS 27
#define VCA_RUN_WORDS 29
#define VCA_ALERT_WORDS 81
#define VCA_EVENT27_WORDS 70
#define VCA_AVD_WORDS 24
#define VCA_AAD_WORDS 15
#define VCA_SVD_WORDS 29
#define VCA_CDD_WORDS 42
#define VCA_TARGET_WORDS 14
#define VCA_ADVANCED_WORDS 18

// A general notification (0x261) and the analytics alarm (0x240): 86 words.
typedef struct AlarmNotifyInfo {
  int32_t m_iState;  // the analytics alarm: its first value
  int32_t m_iWord1;
  int32_t m_iType;  // 4 for the analytics alarm
  int32_t m_iWords[18];
  char m_cDefaultMsg[256];  // TAB before every further word
  int32_t m_iLast;
} AlarmNotifyInfo;
static_assert(sizeof(AlarmNotifyInfo) == 344, "a notification record is 344 bytes");

// One cover rectangle as reported (0x141 / 0x100141): 18 words.
typedef struct VideoCoverReport {
  int32_t m_iIndex, m_iLeft, m_iTop, m_iWidth, m_iHeight;
  int32_t m_iReserved[13];
} VideoCoverReport;
static_assert(sizeof(VideoCoverReport) == 72, "a cover report is 72 bytes");

#define QXR_PD_AREAS 24
#define QXR_PD_POINTS 8
typedef struct QxrPoint {
  int32_t m_iX, m_iY;
} QxrPoint;
// One dome cover (0x143), stored at index area - 1.
typedef struct PDCoverArea {
  int32_t m_iAreaNo;
  int32_t m_iParam1, m_iParam2;
  int32_t m_iPointNum;
  QxrPoint m_stPoint[QXR_PD_POINTS];
} PDCoverArea;
static_assert(sizeof(PDCoverArea) == 80, "a dome cover is 80 bytes");

#define QXR_SMD_POLYGONS 4
#define QXR_SMD_POINTS 8
typedef struct SmdPolygon {
  int32_t m_iPointNum;
  QxrPoint m_stPoint[QXR_SMD_POINTS];
} SmdPolygon;
typedef struct SmdAlarmArea {  // 0x812
  uint32_t m_ui32Left, m_ui32Top, m_ui32Right, m_ui32Bottom, m_ui32AreaNum;
  SmdPolygon m_Polygon[QXR_SMD_POLYGONS];
} SmdAlarmArea;
static_assert(sizeof(SmdAlarmArea) == 292, "an SMD alarm area is 292 bytes");

// Link method of an analytics alarm link: 0 stands for 12; only 9, 10, 12,
// 15 and 16 are taken (-1 for any other).
int VcaLinkMethod(int method);
// The analytics alarm links that the alarm-link reply and confirmation hand
// on: kept in the channel's analytics store and reported.
int _inner_GetVcaAlarmLink(char **argv, int argc, NvsItem *item, int type);
int _inner_SetVcaAlarmLink(char **argv, int argc, NvsItem *item, int type);
int _inner_GetRuleId(int wire, int type, int *rule, NvsItem *item);
// Enters a link into the device's alarm-link cache: 0, or -1 for a bad
// channel or a full cache.
int _AlarmLink_setParam(NvsItem *item, int channel, int type, int linkType, int param1, int param2, int param3);
int _vca_IsVcaProductModel(int value);

}  // namespace qxravlon

#endif
