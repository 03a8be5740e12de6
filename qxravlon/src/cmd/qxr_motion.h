// What a device detects and hides: motion detection (switch, threshold,
// grid, vehicles), privacy masks of the picture and of dome scenes, regions
// of interest, smart motion detection and the weekly alarm schedules. Every
// text names the handle's device channel (no stream offset).
#ifndef QXR_MOTION_H
#define QXR_MOTION_H

#include "device/device.h"

namespace qxravlon {

#define NVS_MD_ROWS 18
#define NVS_MD_COLS 22

// The host's privacy-mask request (slot 16), 18 words; words 5 to 16 unused.
typedef struct NvsCoverArea {
  int32_t m_iAreaCnt;  // 0 to 3
  int32_t m_iLeft, m_iTop, m_iWidth, m_iHeight;
  int32_t m_iReserved[12];
  int32_t m_iAreaSum;  // areas of this request
} NvsCoverArea;

int nvs_SetMotionAlarmEnable(VideoChannel *vc, int on);
int nvs_SetMotionAlarmThreshold(VideoChannel *vc, int threshold);
// grid: 18 rows x 22 columns of one byte, 0 or 1.
int nvs_SetMotionAlarmArea(VideoChannel *vc, const uint8_t *grid);
// A width or height of 0 clears the area, in the request as well.
int nvs_SetVideoCovArea(VideoChannel *vc, NvsCoverArea *area);
// {scene, value, value, point count, 8 points}, the dome cover layout.
int nvs_SetPDVideoCovArea(VideoChannel *vc, const int32_t *area);
int nvs_SetMDCarEnable(VideoChannel *vc, const int32_t *words);  // two words
int nvs_SetRoiCnf(VideoChannel *vc, const int32_t *words);       // eight words
int nvs_SetSmt_Enc(VideoChannel *vc, int v);
int nvs_SetSmt_Image(VideoChannel *vc, int v);
int nvs_SetSmt_Scene(VideoChannel *vc, int v);
// The SMD alarm-area layout: five words, the first polygon's point count,
// its eight points.
int nvs_SetSmt_Alarm(VideoChannel *vc, const int32_t *area);
// Weekly schedules, texts in the device's schedule syntax.
int nvs_SetMdSegment(VideoChannel *vc, const char *text);
int nvs_SetVlSegment(VideoChannel *vc, const char *text);
int nvs_SetPortSegment(VideoChannel *vc, const char *text);
int nvs_SetOdSegment(VideoChannel *vc, const char *text);
// 1 when a schedule text may be sent: printable characters only (no TAB,
// CR, LF or other control character), not empty.
int nvs_ScheduleTextOk(const char *text);

// Attribute ids of these builders.
#define NVS_ATTR_ROI 0x40
#define NVS_ATTR_PD_COVER 0x143
#define NVS_ATTR_MD_SCHEDULE 0x204
#define NVS_ATTR_MD_CAR 0x205
#define NVS_ATTR_VL_SCHEDULE 0x212
#define NVS_ATTR_PORT_SCHEDULE 0x225
#define NVS_ATTR_OD_SCHEDULE 0x234
#define NVS_ATTR_SMD_ENCODE 0x810
#define NVS_ATTR_SMD_IMAGE 0x811
#define NVS_ATTR_SMD_AREA 0x812
#define NVS_ATTR_SMD_SCENE 0x813

// The attribute rows of these builders; *count receives their number.
typedef int (*NvsAttrBuilder)(VideoChannel *vc, void *value);
typedef struct NvsAttrRow {
  int id;
  NvsAttrBuilder builder;
} NvsAttrRow;
const NvsAttrRow *nvs_MotionAttributes(int *count);
// Slots 16, 32, 33 and 34.
void nvs_FillMotionSlots(NvsModule *t);

}  // namespace qxravlon

#endif
