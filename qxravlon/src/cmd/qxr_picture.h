// What a device shows: the picture values, the camera parameters of the
// stream's current template, day/night and supplementary lights, flip and
// mirror, and the on-screen display. Texts go to a device that asks for
// GB2312 converted, within the field widths the device reads.
#ifndef QXR_PICTURE_H
#define QXR_PICTURE_H

#include "cmd/qxr_motion.h"
#include "device/device.h"

namespace qxravlon {

// Camera parameters of the handle stream's current template (records of
// the manager, words in message order).
int nvs_SetAutoGain(VideoChannel *vc, const int32_t *rec);
int nvs_SetImageStyle(VideoChannel *vc, const int32_t *rec);
int nvs_SetBrightCtrl(VideoChannel *vc, const int32_t *rec);
int nvs_SetDayNight(VideoChannel *vc, const int32_t *rec);
int nvs_SetBrightness(VideoChannel *vc, int v);
int nvs_SetContrast(VideoChannel *vc, int v);
int nvs_SetChroma(VideoChannel *vc, int v);
int nvs_SetWideDynamic(VideoChannel *vc, const int32_t *rec);
int nvs_SetShutSpeed(VideoChannel *vc, const int32_t *rec);
int nvs_SetNoiseLevel(VideoChannel *vc, const int32_t *rec);
int nvs_SetWhiteBalance(VideoChannel *vc, const int32_t *rec);
int nvs_SetSceneMode(VideoChannel *vc, const int32_t *rec);
int nvs_SetSmartIR(VideoChannel *vc, int v);
int nvs_SetSaturation(VideoChannel *vc, int v);
int nvs_SetFresh(VideoChannel *vc);  // template 0, refresh
int nvs_SetCameraParaDefault(VideoChannel *vc);
int nvs_SetCurrentTemp(VideoChannel *vc);
int nvs_SetCameraFrthwithBrightness(VideoChannel *vc, const int32_t *rec);  // seven words as given
int nvs_SetColorToGray_V2(VideoChannel *vc, const int32_t *rec);
int nvs_SetC2BInfraredLamp(VideoChannel *vc, int packedLevels);
// {mode 0..3, time range (end h, end m, start h, start m bytes), level 0..10, value}
int nvs_SetC2BWhiteLightMode(VideoChannel *vc, const int32_t *rec);

// The four picture values {hue, brightness, contrast, saturation}: a word
// of 256 or more, or a 0 while the device holds a larger value, takes the
// device's value (written back into rec).
int nvs_SetVideoPara(VideoChannel *vc, int32_t *rec);
int nvs_SetVideoParaDefault(VideoChannel *vc);
// Command 0xf0013: picture values, camera parameters and templates to
// their defaults (the three results OR-ed).
int nvs_PictureToDefault(VideoChannel *vc);
int nvs_SetSensorFlip(VideoChannel *vc, int mask);    // bit 0
int nvs_SetSensorMirror(VideoChannel *vc, int mask);  // bit 1
int nvs_SetWhiteLightMode(VideoChannel *vc, int mode);
int nvs_SetViLuminance(VideoChannel *vc);

// ------------------------------------------------------------------ OSD
// OSD positions between a stream's picture and its reference (the main
// stream's size for it); the grid form gives (index, -1). Defined with the
// OSD messages (msg/).
void _inner_XyToPos(NvsItem *item, int wire, int x, int y, int *out1, int *out2, int toStream);
void XyToPos(VideoChannel *vc, int x, int y, int *out1, int *out2);
// The manager's OSD text record (slot 27).
typedef struct NvsOsdTextRec {
  int32_t m_iWord0, m_iWord1;
  int32_t m_iColor;  // 0x00RRGGBB
  char m_cText[512];
  int32_t m_iMode;  // 0 one line, 1..4 multi-line
  int32_t m_iFurther;
} NvsOsdTextRec;
int _inner_nvs_SetOsdType(VideoChannel *vc, int x, int y, int type, int display);
int _inner_nvs_SetOSDTypeColor(VideoChannel *vc, int type, int colour);
int _inner_nvs_SetOsdChannnelTitleText(VideoChannel *vc, const char *title);
int _inner_nvs_SetOsdWordoverlay(VideoChannel *vc, int a, int b, const char *text);
int _inner_nvs_SetOsdMultiWordoverlay(VideoChannel *vc, const NvsOsdTextRec *rec);
// Date format of the time OSD: the packed format's low byte, the separator,
// the rest of the format, the handle channel. A separator with TAB, CR or
// LF is refused.
int nvs_SetDateFormat(VideoChannel *vc, int packed, const char *separator);
int nvs_SetOsdDisplay(VideoChannel *vc, const int32_t *rec);  // {enable, x, y, type}
int nvs_SetOsdColor(VideoChannel *vc, const int32_t *rec);    // {type, colour}
int nvs_SetOsdTitle(VideoChannel *vc, char *title);           // cut in place to 64 bytes
int nvs_SetOsdTime(VideoChannel *vc, int packed);             // format << 16 | separator
int nvs_SetOsdLogCfg(VideoChannel *vc, const int32_t *rec);   // {display, x, y}
int nvs_SetOsdTextCfg(VideoChannel *vc, const NvsOsdTextRec *rec);
int nvs_SetOsdFontSize(VideoChannel *vc, const int32_t *rec);  // {item, size}
// Common enable item of a channel (items 0x100b and 0xb00a: every channel).
int nvs_SetCommonEnable(VideoChannel *vc, int value, int item);

// Device commands and setters of no topic of their own (attribute rows and
// command rows of the handle).
int nvs_SendSnapShot(VideoChannel *vc, int value);
int nvs_Set3DPos(VideoChannel *vc, const int32_t *rec);  // every refusal -1
int nvs_SetIpcCallAnyScene(VideoChannel *vc, const int32_t *rec);
int nvs_SetIpcAsenorCorrect(VideoChannel *vc, int value);
int nvs_SetEnHeatMapReal(VideoChannel *vc, int value);
int nvs_SetAlarmOutPortStat(VideoChannel *vc, const int32_t *rec);  // {-, port, state}
int nvs_SetAutoTest(VideoChannel *vc);                              // an empty command frame
int nvs_SetChannelWaterMarker(VideoChannel *vc, const void *rec);   // word 1, text from byte 8
// {word 0, word 1, name from byte 8}; equipment type 1 is refused (-4).
int nvs_SetAnyScene(VideoChannel *vc, const void *rec);
// Corridor zoom: {-, word 1, -, word 3, ..., text at byte 16400}; a channel
// without parameter record sends nothing and gives 0.
int nvs_SetDZParam(VideoChannel *vc, const void *rec);
int nvs_SetDZParamQuery(VideoChannel *vc, const int32_t *rec);
// Helmet rule; arms the rule (event 30) before its own text goes out.
int nvs_SetHelmet(VideoChannel *vc, const void *rec);
int nvs_SetDomePtz(VideoChannel *vc, const int32_t *rec);
int nvs_SetIpcAutoReboot(VideoChannel *vc, const int32_t *rec);
int nvs_SetGetDataPara(VideoChannel *vc, const int32_t *rec);
const NvsAttrRow *nvs_MiscAttributes(int *count);
const NvsAttrRow *nvs_MiscCommands(int *count);
// Words only recorded, read by nothing else: the network-card mode (slot
// 52, value 0 or 1) and the batch-action word (5 from a start of kind 1 to
// 3, 0 from a stop of such a kind; the handle may be absent).
int nvs_SetNetCardConfig(void *value);
int nvs_NetCardMode(void);
void nvs_NetCardModeReset(void);
int nvs_BatchActionStart(VideoChannel *vc, int kind);
int nvs_BatchActionStop(VideoChannel *vc, int kind);
int nvs_BatchActionWord(void);

// The attribute rows of these builders, and their module slots.
const NvsAttrRow *nvs_PictureAttributes(int *count);
const NvsAttrRow *nvs_OsdAttributes(int *count);
void nvs_FillPictureSlots(NvsModule *t);  // slot 2
void nvs_FillOsdSlots(NvsModule *t);      // slots 17 to 28 (21 and 22 stay empty)

}  // namespace qxravlon

#endif
