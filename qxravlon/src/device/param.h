// The parameter records of a device's channels (VideoParam and its parts)
// and the traffic-camera block: what the messages write and the full report
// reads.
#ifndef QXR_DEVICE_PARAM_H
#define QXR_DEVICE_PARAM_H

#include <cstdint>

#include "device/device.h"

namespace qxravlon {

// ------------------------------------------------------- parameter records
typedef struct VideoSizeSlot {
  int32_t m_iThirdStream;  // 1 in the third slot of a report with a third-stream size
  int32_t m_iVideoSize;
  int32_t m_iVideoList[NVS_VIDEO_SIZES];  // -1 after the last code
} VideoSizeSlot;

// The three-stream size record (main, sub, third), reported as codes 0/0x10.
typedef struct VideoSizeInfo {
  VideoSizeSlot m_stSlot[3];
} VideoSizeInfo;

// {width, height, video encoder type, frame rate}: the stream header (0x303).
typedef struct VideoHeaderInfo {
  int32_t m_iWidth;
  int32_t m_iHeight;
  int32_t m_iVencType;
  int32_t m_iFrameRate;
} VideoHeaderInfo;

typedef struct CoverRect {
  uint16_t m_usLeft, m_usTop, m_usRight, m_usBottom;
} CoverRect;

typedef struct OsdTitle {  // 0x101
  int32_t m_iLeft, m_iTop, m_iColor;  // colour 0x00RRGGBB
  char m_strText[256];
  int32_t m_iDevPosX, m_iDevPosY;
} OsdTitle;

typedef struct OsdTime {  // 0x111
  int32_t m_iLeft, m_iTop, m_iColor, m_iFormate, m_iSeparator, m_iDevPosX, m_iDevPosY, m_iExFormat;
} OsdTime;

typedef struct OsdText {  // 0x121
  int32_t m_iLeft, m_iTop, m_iColor;
  char m_strText[512];
  int32_t m_iLayNo, m_iReserved, m_iDevPosX, m_iDevPosY;
} OsdText;

typedef struct OsdLogo {  // 0x131
  int32_t m_iEnable, m_iLeft, m_iTop, m_iReserved[3], m_iDevPosX, m_iDevPosY;
} OsdLogo;

#define NVS_TEXT_OSDS 5

// One camera-parameter template, 160 bytes; each entry is reported with
// its own code (single values by value, the others as records).
typedef struct CamWhiteBalance {
  int32_t m_iAutoEnable, m_iWBR, m_iWBG, m_iWBB, m_iWBMode;
} CamWhiteBalance;
typedef struct CamTemplate {
  int32_t m_iTemplateNo;
  int32_t m_iBrightness;  // 0x3027
  int32_t m_iContrast;    // 0x3028
  int32_t m_iSaturation;  // 0x3029
  int32_t m_iChroma;      // 0x302a
  int32_t m_iSmartIR;     // 0x3017
  int32_t m_stShutter[4];     // 0x3004
  int32_t m_stGain[4];        // 0x3005
  int32_t m_stBrightCtrl[4];  // 0x300c
  int32_t m_iReserved[3];
  CamWhiteBalance m_stWhiteBalance;  // 0x300d
  int32_t m_stNoise[3];              // 0x3008
  int32_t m_stWideDynamic[3];        // 0x3001
  int32_t m_stDayNightMode[3];       // 0x3016
  int32_t m_stImageStyle[3];         // 0x3006: auto enable, style, flag
  int32_t m_stSceneMode[2];          // 0x3013: auto enable, mode
} CamTemplate;
static_assert(sizeof(CamTemplate) == 160, "a camera template is 160 bytes");

typedef struct RoiArea {  // 0x40
  int32_t m_iRoiNo;
  int32_t m_iRoiPara[7];
} RoiArea;

// One feature module record (0x81): a count, the module number, the fields
// per entry, then 16 entries; 196 bytes, read by the manager as they stand.
typedef struct ZortaEntry {
  int32_t m_iPara1, m_iPara2;
  uint8_t m_cPara0, m_cPara3, m_cPara4, m_cPara5;  // 0xff: not applicable
} ZortaEntry;
typedef struct ZortaModule {
  uint8_t m_cCount, m_cModule, m_cFields, m_cReserved;
  ZortaEntry m_stEntry[16];
} ZortaModule;
static_assert(sizeof(ZortaModule) == 196, "a feature module record is 196 bytes");

// One audio clip of the device (0x5106), 84 bytes.
#define NVS_AUDIO_CLIPS 100
#define NVS_AUDIO_BUILTIN_CLIPS 20
typedef struct AudioInfoEntry {
  int32_t m_iIndex;
  int32_t m_iType;  // 0: a built-in clip
  int32_t m_iValue2, m_iValue3;
  char m_strName[68];  // at most 63 characters
} AudioInfoEntry;
static_assert(sizeof(AudioInfoEntry) == 84, "an audio clip record is 84 bytes");

// What one live stream (main or sub) of a channel keeps.
typedef struct VideoGroupParam {
  int32_t m_iVideoMode;  // input norm, code 1
  int32_t m_iFrameRate;
  int32_t m_iIFrameRate;
  int32_t m_iBitRate;  // device unit; also the admission value
  int32_t m_iVideoQuality;
  int32_t m_iEncodeType;
  int32_t m_iEncStreamType;
  int32_t m_iVencType;       // 21 in a new record
  int32_t m_iVencProfile;
  int32_t m_iFrameRateMask;  // 0x21; 0x3f in a new record
  int32_t m_iVideoEncodeList[16];  // 0x20; {0, 100 x 15} in a new record
  int32_t m_iWidth, m_iHeight;
  VideoHeaderInfo m_VideoHeader;  // as the device's stream header said
  VideoHeaderInfo m_stStreamPara;
  VideoSizeInfo m_stVideoSize;
  CoverRect m_stVideoCover[4];
  int32_t m_iCurTemplate;
  int32_t m_iTemplateMap;
  CamTemplate m_stCamTemplate[8];
  RoiArea m_stRoi[8];
  int32_t m_iFeatureAbility;  // 0x80 value and its valid flag
  int32_t m_iFeatureValid;
} VideoGroupParam;

// Capability values of a channel, written by the capability messages and
// read by the capability report.
typedef struct VideoCapability {
  int32_t m_iC2BValue[3];
  int32_t m_iC2BListSet, m_iC2BFunList;
  int32_t m_iDomeWord[4];
  int32_t m_iNetWord, m_iRecWord, m_iIpcConFlag, m_iIpcConWord;
  int32_t m_iAVideoWord[10];
  char m_cOsdFontList[1024];
  int32_t m_iAlarmWord[4];
  int32_t m_iAlarmBits, m_iMotionAlarmWord, m_iAlarmShared;
  int32_t m_iOnvifBits;
  int32_t m_iOnvifFlag;      // 1 in a new record
  int32_t m_iOnvifPoint;     // 0 in a new record
  int32_t m_iMutexWord, m_iMutexBits;
  int32_t m_iSAlertWord[3];
  int32_t m_iSysWord[12], m_iSysBits;
  int32_t m_iVcaWord[28], m_iVcaBits, m_iVcaFlag, m_iSmartCfgFlag, m_iVcaListFlag;
  int32_t m_iCapWord;        // 3 in a new record
  int32_t m_iCap1302;
} VideoCapability;

// ----- video content analysis store of a channel (shared by its streams)
#define VCA_RULES 11
#define VCA_SCENES 2
#define VCA_SCENE_ID_MAIN 0
#define VCA_SCENE_ID_SECOND 31
#define VCA_LINK_TABLES 2
#define VCA_LINK_RULES 33
#define VCA_LINK_METHODS 24
#define VCA_LINK_TYPE_RULE 4
#define VCA_LINK_TYPE_FACE 20
#define VCA_EVENT_NONE 99

typedef struct VcaRule {
  int32_t m_iRuleID;
  char m_cRuleName[17];
  int32_t m_iValid;
  int32_t m_eEventType;  // 99: none
  int32_t m_stTripwire[34];
  int32_t m_stDBTripwire[49];
  int32_t m_stPerimeter[31];
  int32_t m_stOsc[79];
  int32_t m_stOabLoi[27];
  int32_t m_stPark[27];
  int32_t m_stRun[29];
  int32_t m_stAlert[81];
  int32_t m_stEvent27[70];
} VcaRule;

typedef struct VcaLinkParam {
  int32_t m_iParam1, m_iParam2, m_iParam3;
} VcaLinkParam;

typedef struct VcaAlarmLink {  // 312 bytes
  int32_t m_iChannel, m_iSceneNo, m_iLinkType, m_iRuleNo, m_iReserved, iLinkType;
  VcaLinkParam m_stLink[VCA_LINK_METHODS];
} VcaAlarmLink;

typedef struct VcaDiagItem {
  int32_t m_iWords[5];
} VcaDiagItem;

#define VCA_STAGE_LEVELS 4
#define VCA_STAGE_METHODS 18
// One stage level of a multi-stage alert: words by link method.
typedef struct VcaAlertStage {
  int32_t m_iSecond;
  int32_t m_iUnused;
  int32_t m_iLinkType[VCA_STAGE_METHODS];  // the method itself at its own index
  int32_t m_iParam1[VCA_STAGE_METHODS];
  int32_t m_iParam2[VCA_STAGE_METHODS];
  int32_t m_iParam3;
} VcaAlertStage;

#define VCA_TIME_SEGS 16
// One scene time segment (code 0x356 reports it in another order).
typedef struct VcaTimeSeg {
  int32_t Type, Weekday, Segment, Enable, SceneID, Times;
} VcaTimeSeg;

typedef struct VcaScene {
  int32_t m_stTarget[14];
  VcaRule m_stRule[VCA_RULES];
  int32_t m_stAdvanced[18];
  char m_cSceneName[32];
  int32_t m_iAnyType;
  int32_t m_stAvd[24];
  int32_t m_stAad[15];
  int32_t m_stSvd[29];
  int32_t m_stCdd[42];
  int32_t m_iSceneNo;  // 0 or 31
  int32_t m_stAlertTemplate[3];
  VcaAlertStage m_stAlertStage[VCA_STAGE_LEVELS];
  int32_t m_stTemplateName[5][3];
  int32_t m_iAvdMode;
  VcaDiagItem m_stVideoDiag[9];
  VcaDiagItem m_stAudioDiag[5];
  VcaAlarmLink m_stAlarmLink[VCA_LINK_TABLES][VCA_LINK_RULES];
  int32_t m_iAnyExtType[3];
} VcaScene;

typedef struct IpcVcaParam {
  int32_t m_iVcaChnEn;
  int32_t m_iCurSceneNO;
  VcaScene m_stScene[VCA_SCENES];
  int32_t m_iCruiseSet;
  int32_t m_iAnyCruiseType;  // 1 in a new record
  VcaTimeSeg m_stTimeSeg[VCA_TIME_SEGS];
  int32_t m_iVcaList[99];
} IpcVcaParam;

// ----- smart-alert configuration of a channel (shared by its streams).
// Byte fields keep the low 8 bits of what the device sent; the other words
// are the device's and are passed on unread.
#define SALERT_SCENES 4
#define SALERT_EVENT_TYPES 2
#define SALERT_GRADES 3
#define SALERT_REGIONS 4
#define SALERT_POINTS 8
#define SALERT_GROUPS 3
#define SALERT_LINK_TYPES 24
#define SALERT_NAMES 5

typedef struct SAlertLightGrade {  // 12 bytes, reported whole (0x708)
  uint8_t m_iLevel, m_iDefaultMode, m_iFicker, m_iAlways;
  int32_t m_iFlashNum;
  int32_t m_iTimes;
} SAlertLightGrade;
typedef struct SAlertWhiteLight {
  int32_t m_iEventType;
  int32_t m_iSupportGrade;
  SAlertLightGrade m_stGrade[SALERT_GRADES];
} SAlertWhiteLight;
typedef struct SAlertPoint {
  int32_t m_iX, m_iY;
} SAlertPoint;
typedef struct SAlertRegion {
  int32_t m_iPointNum;  // never above the points held
  SAlertPoint m_stPoint[SALERT_POINTS];
} SAlertRegion;
typedef struct SAlertLineArea {  // 284 bytes, reported whole (0x70d)
  int32_t m_iEventType, m_iPara1, m_iPara2;
  SAlertRegion m_stRegion[SALERT_REGIONS];
} SAlertLineArea;
typedef struct SAlertLink {
  uint8_t m_cLinkType, m_cParam1, m_cParam3, m_cReserved;
  int32_t m_iParam2;
} SAlertLink;
typedef struct SAlertLinkGroup {
  int32_t m_iGroup, m_iGroupPara1, m_iGroupPara2;
  SAlertLink m_stLink[SALERT_LINK_TYPES];
} SAlertLinkGroup;
typedef struct SAlertEvent {
  int32_t m_iNameNum;
  int32_t m_iAlertName[SALERT_NAMES];
  uint8_t m_cLinkEventType, m_cTemplateNo, m_iLinkMode, m_cReserved;  // link mode (0x70c)
  uint8_t m_cSchKind, m_cSchEventType, m_cSchIndex, m_cReserved2;     // schedule (0x709)
  int32_t m_iWeekEnable;
  SAlertLineArea m_stLineArea;
  int32_t m_iAlarmLinkHead;
  SAlertLinkGroup m_stAlarmLink[SALERT_GROUPS];
} SAlertEvent;
typedef struct SAlertTripwire {  // 32 bytes (0x703)
  uint8_t m_cValue[8];
  int32_t m_iValue[6];
} SAlertTripwire;
typedef struct SAlertPerimeter {  // 48 bytes (0x702)
  uint8_t m_cValue[8];
  int32_t m_iValue[10];
} SAlertPerimeter;
typedef struct SAlertScene {
  int32_t m_iSAEnType;
  SAlertEvent m_stEvent[SALERT_EVENT_TYPES];
  int32_t m_iEnable, m_iTimeSeg;  // the scene's time segment (0x70b)
  SAlertTripwire m_stTripwire;
  SAlertPerimeter m_stPerimeter;
} SAlertScene;
typedef struct SAlertAll {
  int32_t m_iEnable;
  int32_t m_iIsLocalType;
  int32_t m_iAlertList[SALERT_EVENT_TYPES];
  SAlertWhiteLight m_stWhiteLight[SALERT_EVENT_TYPES];
  SAlertScene m_stScene[SALERT_SCENES];
} SAlertAll;
static_assert(sizeof(SAlertLightGrade) == 12, "a white-light grade is 12 bytes");
static_assert(sizeof(SAlertLineArea) == 284, "the drawn-region block is 284 bytes");
static_assert(sizeof(SAlertTripwire) == 32, "the tripwire block is 32 bytes");
static_assert(sizeof(SAlertPerimeter) == 48, "the perimeter block is 48 bytes");

// The parameters of one device channel. A device owns an array of
// m_iRealVidChnNum records, record k for channel k, in one block.
struct VideoParam {
  // Meaningful in an array's first record only: the cache of freed arrays.
  VideoParam *m_ptCacheNext;
  VideoParam *m_ptCachePrev;
  int32_t m_iCacheCount;   // records of the array
  int64_t m_llCacheExpiry;  // uptime seconds while the array waits in the cache

  VideoCapability m_stCap;
  VideoGroupParam m_stMainParam;
  VideoGroupParam m_stSubParam;

  // Channel-wide values (kept once, beside the main stream's).
  int32_t m_iHue, m_iLum, m_iContrast, m_iSaturation;  // 0x50
  int32_t m_iAudioCoder, m_iFirstAudioCoder;
  int32_t m_iAudioCoderListCnt;   // 3 in a new record
  int32_t m_iAudioCoderList[16];  // {1, 2, 3, -1} in a new record
  int32_t m_iAudioSample;         // Hz; 0 until the device reports
  int32_t m_iAudioSampleListCnt;
  int32_t m_iAudioSampleList[16];
  int32_t m_iVolumeCtrl[5];
  int32_t m_iVolumeOut[2];
  int32_t m_stAudioSampleCount[4];
  AudioInfoEntry m_stAudioInfo[NVS_AUDIO_CLIPS];  // 0x5106: built-in clips 0-19, the others 20-99
  int32_t m_iSensorFlipMirror;  // bit 0 flip, bit 1 mirror
  int32_t m_stDayNight[7];
  OsdTitle m_OsdChanTitle;  // m_iTop -1 in a new record
  int32_t m_iOsdChanTitleEable;
  OsdTime m_OsdTime;  // m_iTop -1 in a new record
  int32_t m_iOsdTimeEable;
  OsdText m_OsdText[NVS_TEXT_OSDS];  // record 0: m_iTop -1; m_iLayNo = index
  int32_t m_iOsdTextEable;
  OsdLogo m_OsdLogo;
  int32_t m_iOsdLogoEable;
  int32_t m_iFontSize[5];
  char m_cEncryptPsw[64];  // stream password; never logged
  int32_t m_iEncryptEnable;
  int32_t m_iVideoEncrypt;  // encryption type 0, 1 or 2 (0x49)
  int32_t m_iComEnable12010, m_iComEnable1010, m_iComEnableE002;
  int32_t m_iWhiteLightState;
  int32_t m_iC2GListSet, m_iC2GFunList;
  int32_t m_stWhiteLightCtrl[4];
  int32_t m_iInfraredLampCtrl, m_iInfraredLampType, m_iInfraredLampPara;
  int32_t m_iInfraredCtrlSpt;    // the device answered the lamp-control query
  int32_t m_iWhiteLightCtrlSpt;  // the device answered the white-light control query
  int32_t m_iFillLightMode;
  int32_t m_sVideoHDParaMode;
  int32_t m_iAlarmInputEnable, m_iAlarmInType, m_iAlarmInportState;
  int32_t m_iVideoLostState, m_iAlarmVideoLostEnable;
  int32_t m_iMotionAlarmState, m_iMotionCarAlarmState;
  int32_t m_iMotionDetectEnable, m_iMotionCarDetectEnable, m_iMotionThreshold;
  int32_t m_iMotionArea[18];
  uint8_t m_cMotionAreaCell[18][22];
  int32_t m_iAlarmVideoCoverEnable, m_iVideoCoverState;
  int32_t m_stPDVideoCover[24][20];  // 24 areas of 80 bytes
  int32_t m_iSmdEncEn, m_iSmdImageEn, m_iSmdSceneEn;
  int32_t m_stSmdAlarmArea[73];  // 292 bytes
  int32_t m_iAudioSampleCodec;
  ZortaModule m_stFeatureModule[2];  // modules 1 and 2 (0x81)
  int32_t m_stDomePtz[9][20];        // nine 80-byte records
  int32_t m_iWord5100[16];           // first word -1 in a new record
  int32_t m_stFlashNum[15];
  int32_t m_iVcaListSum, m_iEnFaceQx, m_iEnFaceST;
  int32_t m_iVcaEnable;  // 1 in a new record
  int32_t m_iFamilyMarker;  // first record: 1 for the product family marked at logon

  IpcVcaParam m_stIpcVcaParm;
  SAlertAll m_stSAlert;
  int32_t m_iComEnable14006;  // common enable 0x14006 (infrared control), reported as 0x6006
};

// The group of a live stream (NULL for other stream types or a NULL record).
VideoGroupParam *videoparam_group(VideoParam *vp, int streamType);

// One device's traffic-camera parameters (the 608-byte block the manager
// keeps per main channel has the same layout).
struct ITSCamParam {
  uint8_t m_cReport4000[40];
  int32_t m_iJpegSize[2];  // 0x4001
  uint8_t m_cTable4002[12][16];
  int32_t m_iWords4003[2];  // 9 and 16 after a reset
  int32_t m_iWord4004;      // 1
  char m_cText4004[256];    // "00001"
  int32_t m_iWord4005;      // 1
  char m_cText4005a[64];    // "00001"
  char m_cText4005b[32];    // "00001"
};
static_assert(sizeof(ITSCamParam) == 608, "the traffic-camera block is 608 bytes");

}  // namespace qxravlon
#endif
