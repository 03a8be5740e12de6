// What the engine of the private-protocol plug-in and its device-message
// handlers need of each other: the records they share (device, stream
// channel, parameter record), the handler convention, the reporters, the
// look-ups and the senders. Handlers run on the receive worker with the
// device's m_tWorkLock held and take no lock of their own.
#ifndef QXR_ENGINE_H
#define QXR_ENGINE_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdint>

#include "feedbay_module.h"
#include "qxravlon.h"

// The two records the public device-command header names stay global types;
// everything else of the plug-in lives in namespace qxravlon.
struct NvsItem;
struct VideoChannel;

namespace qxravlon {

struct qx_connection;
struct VideoParam;

// ---------------------------------------------------------------- results
#define QXR_OK 0
#define QXR_ERR (-1)          // generic failure
#define QXR_ERR_ARG (-2)      // missing or bad argument
#define QXR_ERR_OBJECT (-3)   // missing object
#define QXR_ERR_STATE (-4)    // wrong state, channel beyond the device's count
#define QXR_ERR_SEND (-5)     // send failed
#define QXR_NOTHING_TO_DO 100
#define QXR_CONNECTION_LOST (-10000)  // the session was torn down: stop dispatching

// ----------------------------------------------------------- device states
enum NvsLogonState {
  NOT_LOGON = 0,
  LOGON_RETRY = 1,
  LOGON_SUCCESS = 2,
  LOGON_FAIL = 3,
  LOGON_ING = 4,
  LOGON_DENY = 5,
};
#define NVS_LOGON_STATE_COUNT 6

enum NvsLogonFailReason {
  CONNECTFAIL_ERRUSERPW = 1,
  CONNECTFAIL_IPSHIELD = 2,
  CONNECTFAIL_LOCKED = 3,
  CONNECTFAIL_MAXCONNECT = 4,
  CONNECTFAIL_NETERROR = 5,
  CONNECTFAIL_MAXBITRATE = 6,
  CONNECT_ERR_LACK_PERFORMANCE = 7,
  CONNECT_ERR_ENCODETYPE = 9,
  CONNECT_ERR_ENCRYPT = 10,
  CONNECT_ERR_NO_CHANNEL = 11,  // the device has no channel of this number
  CONNECT_ERR_NO_ROOM = 12,     // every device record of the plug-in is in use
};

enum NvsDisReason {
  DIS_REASON_NO_ERR = 0,
  DIS_REASON_CONNECT_ERR = 1,
  DIS_REASON_LOGON_FAILD = 2,
  DIS_REASON_HREATBEAT_TIMEOUT = 3,
  DIS_REASON_DATA_ANALYZE_ERR = 4,
  DIS_REASON_NO_STREAM = 5,
  DIS_REASON_BITRATE_OVERLOAD = 7,
};

// Names of the tables above, for the status text ("" for a value without one).
const char *nvs_LogonStateName(int state);
const char *nvs_FailReasonName(int reason);
const char *nvs_DisReasonName(int reason);

// Credential encoding word of the connection record (m_NVSInfo.m_iUseKey).
enum NvsUseKey { NVS_KEY_NONE = 0, NVS_KEY_USE = 1, NVS_KEY_REFUSED = 2 };

// Text encoding of a device (m_iCharset).
enum NvsCharset { NVS_CHARSET_GB2312 = 1, NVS_CHARSET_UTF8 = 2 };

// Stream types of a stream channel.
enum NvsStreamType {
  NVS_STREAM_MAIN = 0,
  NVS_STREAM_SUB = 1,
  NVS_STREAM_THIRD = 2,
  NVS_STREAM_PLAYBACK = 3,
};
#define NVS_STREAM_NONE 0x7fffffff  // a search that matches nothing
#define NVS_ALL_CHANNELS 0x7fffffff  // wire number of a message for every channel

// Data-connection states of a stream channel (m_iDataState).
enum NvsDataState {
  NVS_DATA_CLOSED = 1,
  NVS_DATA_STREAMING = 2,
  NVS_DATA_ANNOUNCED = 4,
  NVS_DATA_REJECTED = 5,
};

// Close causes of a stream channel (m_iState), reported with 0x30a / 0x30c.
enum NvsCloseCause {
  NVS_CLOSE_NONE = 0,
  NVS_CLOSE_LOGGED_ON = 4,
  NVS_CLOSE_LOGGED_OFF = 5,
  NVS_CLOSE_NOT_WANTED = 6,
  NVS_CLOSE_NO_CONNECTION = 7,
};

#define NVS_DEFAULT_CHANNELS 16  // m_iChannelNum and m_iRealVidChnNum until reported
#define NVS_MAX_LINKS 13         // manager channels of one stream
#define NVS_ALARM_LINKS 100
#define NVS_TALK_CODERS 40
#define NVS_COMENABLE_SLOTS 8
#define NVS_VIDEO_SIZES 32

// ------------------------------------------------------------ wire numbers
// A stream of a device is named on the wire by one number, N being the
// device's m_iChannelNum and c the channel: main c, sub N + c, third 4N + c,
// playback 3N + c (250 while N <= 64). The size messages name the third
// stream 8N + c instead.
#define NVS_THIRD_STREAM_INDEX 4
#define NVS_THIRD_STREAM_INDEX_SIZE 8
#define NVS_PLAYBACK_WIRE 250

// The wire number of (stream type, channel); -1 for a negative argument or
// a stream type above 3.
int nvs_WireChannel(int channelNum, int streamType, int chn);
// The same in the numbering of the size messages (third stream 8N + c).
int nvs_WireChannelSize(int channelNum, int streamType, int chn);
// Stream index of a wire number: wire / N (N taken as 255 when 0), with the
// index 4 given as NVS_STREAM_THIRD; other indexes (8 among them) unchanged.
int inner_GetVideoStreamType(int wire, int channelNum);
// Channel of a wire number: wire mod N, 0 while N is 0.
int nvs_WireToChannel(int wire, int channelNum);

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

// --------------------------------------------------------- stream channel
// One stream of one device that a manager channel uses or a playback
// opened. Its address is the handle the Connect slot returns.
struct VideoChannel {
  int32_t m_iInUse;
  int32_t m_iChan;  // wire number
  TIpChan *m_IpChan[NVS_MAX_LINKS];
  int32_t m_iIpChanNum;
  int32_t m_iNotWanted;  // the manager refused the stream's bit rate
  TIpChan *m_pReportTo[NVS_MAX_LINKS];
  int32_t m_iReportFlag[NVS_MAX_LINKS];
  int32_t m_iReportPending;
  qxravlon::qx_connection *m_Connect;
  int32_t m_iTickCount;
  int32_t m_iDataState;
  int32_t m_iInCallback;
  int32_t m_iCloseRequest;
  void *m_pVideoPack;  // package being assembled
  void *m_pPicPack;
  int32_t m_iPicPieces, m_iPicLen;
  int32_t m_iWaitHeader;
  int32_t m_iFrameLen;
  int32_t m_iDropFrame;
  int32_t m_iFrameCheck;
  int32_t m_iLastFrameNo;
  int32_t m_iForceICount;
  int64_t m_llLastForceI;
  int32_t m_iStats[10];
  NvsItem *m_pNvs;
  int32_t m_iReportStage;
  int32_t m_iNoReport;
  int32_t m_iState;  // last close cause
  VideoChannel *m_ptPoolNext;
  int32_t m_iStreamType;
  int32_t m_iConnectChn;
  VideoChannel *m_ptNext;    // next of the device's list
  VideoChannel **m_pptPrev;  // the link that points here
  int32_t m_iDisReason;
  int32_t m_iDataReConCnt;
  int32_t m_iFrameCount;
  int32_t m_iRetryTick;
  int32_t m_iBackoff;
  int32_t m_iResyncBytes;
  int32_t m_iNoDataSecs;  // seconds without a frame of the stream
  // Released while the receive worker was inside its extraction or its walk
  // of the device's streams: the worker releases it when it is done.
  int32_t m_iReleasePending;
  int32_t m_iFlag;
  struct {
    int32_t m_iVodId;
    int32_t m_iCommand;
    int32_t m_iStarted;
    alignas(void *) uint8_t m_cRequest[152 + 2 * sizeof(void *)];  // the request's parameters
    int32_t m_iSeek[3];
    int32_t m_iSpeed;
    int32_t m_iSpeed2;
  } m_stPlayback;
};

namespace qxravlon {

// Indexes of VideoChannel.m_iStats.
enum NvsFrameStat {
  NVS_STAT_WAIT_DROPS = 0,
  NVS_STAT_PACK_FAILS,
  NVS_STAT_TRAILER_LEN,
  NVS_STAT_TRAILER_FRAME,
  NVS_STAT_OVERFLOWS,
  NVS_STAT_RESYNCS,
  NVS_STAT_HEADER_ERRORS,
  NVS_STAT_FRAME_GAPS,
  NVS_STAT_IFRAMES,
  NVS_STAT_PFRAMES,
};

// ----------------------------------------------------------------- device
typedef struct NvsTalkCoder {
  int32_t m_iEncType, m_iSample;
} NvsTalkCoder;

typedef struct AlarmLinkParam {  // channel -1: empty
  int32_t m_iChannel, m_iKind, m_iLinkType, m_iPara1, m_iPara2, m_iPara3;
} AlarmLinkParam;

typedef struct ComEnableSlot {
  int32_t m_iSessionId, m_iEnableID, m_iEnableValue, m_iReserved;
} ComEnableSlot;

// The device's IPC-attribute block (120 bytes on the target).
typedef struct NvsIpcAttr {
  int32_t m_iProductModel;
  int32_t m_iReserved0;
  int64_t m_lLangList;
  uint8_t m_cOemStat;
  uint8_t m_cReserved1;
  uint16_t m_usChannelNum;
  uint8_t m_cReserved2[80];
  char m_cDZVer[16]; /* at 100: the host reads the block by offset */
  uint8_t m_cReserved3[4];
} NvsIpcAttr;
static_assert(sizeof(NvsIpcAttr) == 120, "IPC-attribute block is 120 bytes");

// Record-query callbacks of the host (four and three values; a value may
// be a record pointer).
typedef int (*NvsRecQueryCb4)(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
typedef int (*NvsRecQueryCb3)(intptr_t a, intptr_t b, intptr_t c);

// What the device says about itself; cleared at logoff and session reset.
typedef struct NvsDeviceInfo {
  struct {
    int32_t m_iWeekday, m_iTime;  // m_iWeekday -1: not reported yet
  } m_stAutoReboot;
  char m_cFactoryID[32];
  char m_cDevName[64];
  int32_t m_iComNum[2];
  int32_t m_iMaxVideoSize;
  uint8_t m_cFrameRateListValid;
  int32_t m_iDhcp;  // wired flag * 256 + Wi-Fi flag
  int32_t m_iIpcLaserEnable, m_iIpcWLEnable, m_iIpcVoiceTime, m_iIpcSalorCalender;
  int32_t m_iAlarmLinkEnable18, m_iAlarmLinkEnable22, m_iAlarmLinkAudioEnable;
  uint8_t m_cVcaSuspend[2];
  int32_t m_iSysWord[12], m_iSysBits, m_iVcaDevFlag[2];
} NvsDeviceInfo;

}  // namespace qxravlon

struct NvsItem {
  TNVSITEM m_NVSInfo;  // copy of the manager's record; m_cLogonKey, m_iUseKey inside
  int32_t m_iAddrResolved;
  char m_cConnectIp[64];
  char m_cConnectMac[40];
  char m_cDevModel[64];
  int32_t m_iConnectPort;
  int32_t m_iUsed;
  int32_t m_iLogoffFlag;
  int32_t m_iUpgradeFlag;
  int32_t m_iUpgradeTimeout;
  int32_t m_iNoChannel;
  int64_t m_iLogonNextRetry;  // monotonic ms (qxr_UptimeMs); 0: now
  uint32_t m_ChanMap;
  char m_cVersion[64];
  char m_cDevVer[64];
  int32_t m_iProductModle;
  int32_t m_iNvsType;
  int32_t m_iHeartTime;  // -1: none announced
  int32_t m_iChannelNum;
  int32_t m_iAlarmInNum, m_iAlarmOutNum;
  char m_cCmdPrefix[128];
  qxravlon::qx_connection *m_CmdConnect;
  int32_t m_iHeartCount;
  int32_t m_iHeartTimeout;
  int32_t m_iWaitCount;
  int32_t m_iUrgent;  // > 0: served first by the state thread (nvs_SetUrgent, nvs_IsUrgent)
  int32_t m_iNetCost;  // bit rate its streams use, as last noted (nvs_NoteNetCost)
  int32_t m_iLogonState;
  int32_t m_iTalkPending;  // 1 from a talk start until its stop (sent again at logon)
  int32_t m_iTalkEnc, m_iTalkSample;
  int32_t m_iTalkState;  // the device's side: 0 none, 1 asked for, 2 talking
  TIpChan *m_pCmdChan;   // owner of the talk session and of a running upgrade
  int32_t m_iTalkCoderNum;  // 0 in a new record
  qxravlon::NvsTalkCoder m_stTalkCoder[NVS_TALK_CODERS];  // all -1 in a new record
  int32_t m_iIndex;
  int32_t m_iBusy;
  pthread_mutex_t m_tWorkLock;
  pthread_mutex_t m_tLogoffLock;
  int32_t m_iCharset;
  int32_t m_iDigitalChanNum;
  NvsItem *m_ptNextFree;
  int32_t m_iInFreeList;  // 1 while on the free list
  int32_t m_iEquipType;
  int32_t m_iPasswdErrTimseStat;
  int32_t m_iFailReported;
  int32_t m_iLogonFailReason;
  qxravlon::ITSCamParam *m_ptITSCamParam;
  int32_t m_iVideoCovFlag;
  VideoChannel *m_ptVideoChan;
  int32_t m_iVideoChanNum;
  int32_t m_iRealVidChnNum;
  int32_t m_iIpcSupportClould;
  qxravlon::NvsIpcAttr m_stIpcAttr;
  char m_cBarCode[64];
  qxravlon::VideoParam *m_pstVidParam;
  qxravlon::NvsDeviceInfo m_stDevInfo;
  qxravlon::AlarmLinkParam m_stAlarmLinkCache[NVS_ALARM_LINKS];
  int32_t m_iDisReason;
  int32_t m_iReConCnt;
  // Handler-kept words of the device.
  int32_t m_iCmdId;  // the connection id data connections present
  int32_t m_iBackupSession;
  uint32_t m_uiSessionGen;  // counts logoffs and reuses: a stale backup record is refused
  // Session control: common-enable requests and the remote record query.
  int32_t m_iComEnableLastId;
  qxravlon::ComEnableSlot m_stComEnable[NVS_COMENABLE_SLOTS];
  int32_t m_iComEnableTypes[5];  // enable types the device answers session requests for
  int32_t m_iComEnableSession;   // last session number taken (-1: none yet)
  int32_t m_iRemoteQueryId;
  int32_t m_iRemoteQueryChan;
  qxravlon::NvsRecQueryCb4 m_pfRecQuery4;
  qxravlon::NvsRecQueryCb3 m_pfRecQuery3;
};

namespace qxravlon {

// ------------------------------------------------------ module-level state
// The plug-in's module table (callbacks in m_cbEvent etc.); m_iNum is the
// size of the device pool.
extern NvsModule gQxNvsModule;
int nvs_GetNvsNum(void);
// 1 in single-device ("DVR") mode.
int nvs_IsDvrMode(void);
void nvs_SetDvrMode(int on);
// The plug-in's parser frame, run by the dispatcher.
ppf_frame *nvs_ParserFrame(void);
void nvs_SetParserFrame(ppf_frame *frame);

// Keeps the event-callback copy and the two session hooks: the logon
// finished step (called as hook(device, 0, 0)) and the session reset. 0, or
// -1 for a NULL argument.
typedef int (*NvsLogonHook)(NvsItem *nvs, int a, int b);
typedef int (*NvsResetHook)(NvsItem *nvs);
int nvs_ProtocalParse_Init(cbEvent event, NvsLogonHook logonFinished, NvsResetHook resetSession);
NvsLogonHook nvs_LogonHook(void);
NvsResetHook nvs_ResetHook(void);

// ---------------------------------------------------------- device records
// The state thread looks for urgent devices without their work locks: the
// flag is read and written atomically (a hint; the work is done locked).
inline void nvs_SetUrgent(NvsItem *nvs, int urgent) { __atomic_store_n(&nvs->m_iUrgent, urgent, __ATOMIC_RELAXED); }
inline bool nvs_IsUrgent(const NvsItem *nvs) { return __atomic_load_n(&nvs->m_iUrgent, __ATOMIC_RELAXED) > 0; }

int nvs_PoolInit(int num);  // the pool's index table of num slots
NvsItem *get_nvsItem(void);
int NvsLogOff(NvsItem *nvs);
int nvs_IsValidItem(const NvsItem *p);
void nvs_ResetDeviceState(NvsItem *nvs);
int qx_printnvs(const TNVSITEM *rec);
// Frees every record (in use or on the free list) after their connections
// were given back; the plug-in's unload.
void nvs_PoolDestroy(void);
// The record in slot i of the index table, or NULL (for walkers).
NvsItem *nvs_PoolSlot(int i);
pthread_mutex_t *nvs_PoolMutex(void);

// ----------------------------------------------------------- stream channels
int videochannel_poolinit(int count);
VideoChannel *videochannel_get(NvsItem *nvs);
int videochannel_addtolist(NvsItem *nvs, VideoChannel *vc);
int videochannel_removefromlist(NvsItem *nvs, VideoChannel *vc);
VideoChannel *videochannel_search(NvsItem *nvs, int chn, int streamType);
VideoChannel *videochannel_search_vod(NvsItem *nvs, int vodId, int streamType);
void videochannel_setstate(VideoChannel *vc, int state);
void videochannel_setflag(VideoChannel *vc, int flag);
typedef int (*VideoChannelVisit)(VideoChannel *vc, TIpChan *ipChan, void *arg);
int videochannel_foreach(VideoChannelVisit fn, void *arg);
int nvs_SetChnNo(VideoChannel *vc, int streamType, int chn);
// Drops the frame being assembled and waits for the next frame header.
void videochannel_resetframe(VideoChannel *vc);
// Pool figures (free, total) for diagnostics and tests.
int videochannel_freenum(void);
int videochannel_total(void);

// --------------------------------------------------------- parameter records
// Why videoparam_creat gave no array.
enum VideoParamError {
  VIDEOPARAM_OK = 0,
  VIDEOPARAM_BAD_COUNT = -1,    // count outside 1..512
  VIDEOPARAM_OVER_BUDGET = -2,  // all devices together would exceed 4 x m_iNum
  VIDEOPARAM_NO_MEMORY = -3,
  VIDEOPARAM_SHARED_BUSY = -4,  // DVR mode: the shared array has another count
};
#define VIDEOPARAM_MAX_COUNT 512
#define VIDEOPARAM_CACHE_SECONDS 60

// An array of `count` records with their defaults, or NULL with the reason
// in *error (may be NULL).
VideoParam *videoparam_creat(int count, int *error);
int videoparam_free(VideoParam *array, int count);
VideoParam *videoparam_find(VideoChannel *vc);
VideoParam *videoparam_find_ex(int chn, NvsItem *nvs);
void videoparam_num_modify(int oldCount, int newCount);
int videoparam_count(void);       // gVideoParamNum
int videoparam_cachecount(void);  // arrays waiting in the cache
int ITSCamParam_Init(ITSCamParam *p);

// --------------------------------------------------------------- reporters
// Reports go through the module table's cbEvent; values that are records
// travel as pointers, so they are pointer-sized.
int nvs_ReportEvent(TIpChan *single, TIpChan **list, int count, int kind, int code, intptr_t value);
// The event-callback copy ReportIpChanMsg calls (kept by nvs_ProtocalParse_Init).
void nvs_SetEventCopy(cbEvent event);
int ReportIpChanMsg(TIpChan *chan, int kind, int code, intptr_t value);
int ReportChnMsg(NvsItem *nvs, int wireChn, int kind, int code, intptr_t value);
int ReportChnParam(NvsItem *nvs, int wireChn, int code, intptr_t value);
int ReportChnAlarm(NvsItem *nvs, int wireChn, int code, intptr_t value);
int ReportNvsParam(NvsItem *nvs, int code, intptr_t value);
int _inner_SendCmdToNvs(NvsItem *nvs, int code, intptr_t value);
void ReportChanMsg(void *ignored, VideoChannel *chan, int code);
void SendChanMsgToAll(NvsItem *nvs, int wireChn);

// Host hook of the full report: the host registers {id, user word,
// function}; a non-zero answer holds the report back for a later pass.
typedef int (*NvsHostHook)(TIpChan *hostChannel, void *user);
void nvs_SetHostHook(int id, void *user, NvsHostHook fn);
int nvs_CallHostHook(TIpChan *hostChannel);

// ------------------------------------------------------------------ senders
int _inner_SendCmd(qx_connection *conn, const char *text, int len);
int _inner_SendData(qx_connection *conn, const void *payload, int len);
// Sends the logoff text of the device on its command connection (the user
// name in the encoding of the logon); after a logon that succeeded the next
// logon starts without key.
int inner_NvsLogOff(NvsItem *nvs);
// Sends the logon text: the credentials as digests (with the device's key
// once it handed one out); -2 without device or command connection.
int inner_SendLogon(NvsItem *nvs);
// The plain send of a text behind a 20-byte command head (heartbeat,
// directory): -1 NULL, -2 text + 20 reaching 1440, -3 no send operation, -4
// the send failed.
int nvs_SendCmd(qx_connection *conn, const char *text, int len);

// ------------------------------------------------------- message handlers
// A device-message handler: the words after the keyword path in argv (NULL
// from argc on), and the receiving device as `user` (an NvsItem).
typedef ppf_handler NvsMsgHandler;

// One registered message: its keyword path (without the leading "INNER\t"),
// the argument fields the message carries when whole (for the truncation
// sweep; 0 where no handler reads any yet) and its handler.
struct NvsMsgEntry {
  const char *path;
  int fields;
  NvsMsgHandler handler;
};
struct NvsMsgFamily {
  const char *name;
  const NvsMsgEntry *entries;
  int count;
};
// Every family of device messages, in registration order.
const NvsMsgFamily *nvs_MsgFamilies(int *count);
// Registers the end words and every device-message path; -1 for NULL.
int nvs_CmdRegister(ppf_frame *frame);

// Shared functions of the handler families.
void *inner_GetVcaAlarmLinkAddr(int channel, int sceneId, int rule, NvsItem *item, int linkType);
int inner_VcaAlarmLinkTypeIndex(int linkType);
// The part of a channel's analytics store a message addresses: kind
// VCA_ADDR_CHANNEL the IpcVcaParam, VCA_ADDR_SCENE the VcaScene of scene 0
// or 31, VCA_ADDR_RULE rule 0..10 of it; NULL for anything else.
#define VCA_ADDR_CHANNEL 0
#define VCA_ADDR_SCENE 1
#define VCA_ADDR_RULE 2
#define VCA_ANY_RULE 0x7fffffff
void *inner_GetVcaParamAddr(int wire, int sceneId, int rule, NvsItem *item, int kind);
// The device's multi-part privacy-mask flag (the host's thread writes it,
// the receive worker reads it).
void nvs_SetVideoCovFlag(NvsItem *item, int on);
int nvs_VideoCovFlag(const NvsItem *item);
int nvs_RecQueryCallback(NvsItem *item, intptr_t a, intptr_t b, intptr_t c);
int nvs_RecQueryCallback2(NvsItem *item, intptr_t a, intptr_t b, intptr_t c, intptr_t d);

// ----------------------------------------------------- reception, dispatch
int AnalyzeCmd(qx_connection *conn, const char *text, int room, int len);
int DispatchCmdText(NvsItem *nvs, VideoChannel *chan, const char *text, int len);
// Copies the last dispatched message (secrets masked) into out.
void nvs_GetLastCmd(char *out, int size);

// ------------------------------------------------------------- the module
// 1 from the moment Init has filled the table until Module_Uninit.
int nvs_IsRunning(void);
// C linkage: the entry keeps its global name.
extern "C" QX_API NvsModule *Init(int deviceCount, cbEvent event, cbData data, cbSearch search);
void Module_Uninit(void);
int Module_GetDebug(void *out, int size);
int Module_GetNetCost(void);
// Notes the bit rate the device's wanted main and sub streams use, for
// Module_GetNetCost (work lock held). The manager asks for the sum while a
// plug-in thread holds some device's work lock: it reads these notes, never
// another device's streams, so no thread waits for a second work lock.
void nvs_NoteNetCost(NvsItem *nvs);
// Kernel thread id of the receive worker (0 while it does not run).
int nvs_WorkerThreadId(void);
// Wakes the directory thread (a device addressed by name is looked up).
void nvs_WakeDirectory(void);
// The plug-in's own thread table (150 entries, diagnostics).
void thread_record_add(const char *name);
void thread_record_remove(void);
int thread_record_count(void);

// ---------------------------------------------------- logon and sessions
// Tears the session down; the device waits for a new logon.
int nvs_ResetSession(NvsItem *nvs);
// The logon completion (event 0): logged on, the session texts sent.
int nvs_PPF_Process(NvsItem *nvs, int event, int unused);
// 1 when the manager refuses (or cannot be asked about) the stream's bit
// rate, 0 when it admits it.
int IsNoNeedConnect(VideoChannel *vc, int withRate);
// 0 when the stream's numbers fit the device, else -1.
int nvs_ChkChnNo(VideoChannel *vc, int streamType, int channel);
// 1 when plain-text credentials may be sent (marker file set by the
// installer); otherwise a logon always carries digests.
int nvs_PlainLogonAllowed(void);

// The worker threads.
void TskNvsStatProess(const std::atomic<bool> &stop);
void TskNvsHeartProess(const std::atomic<bool> &stop);
void TskNvsCmdDataProess(const std::atomic<bool> &stop);

// --------------------------------------------------- channel connections
void *nvs_Connect(TNVSITEM *item, TIpChan *chan);
int nvs_DisConnect(void *handle, TIpChan *chan);
int AddLinkToChan(VideoChannel *vc, TIpChan *chan);
// Withdraws and closes the stream and gives the record back; inside the
// receive worker's extraction or stream walk it is only marked.
int VideoChannel_DisConnect(VideoChannel *vc);
// Releases the streams of a device that were marked while the worker was
// inside them.
void nvs_ReleasePendingStreams(NvsItem *nvs);
int nvs_ConnectVideo(VideoChannel *vc, int streamType);
int nvs_DisConnectVideo(VideoChannel *vc);
void nvs_CloseVideoChannel(VideoChannel *vc);
// The worker is inside a device's connections (releases are deferred).
void nvs_SetWorkerInside(int inside);
int nvs_WorkerInside(void);

// ----------------------------------------------------------- media path
#define NVS_MAX_PIECE 0x200000       // a data piece above this is refused
#define NVS_BIG_PIECE 0x100000       // a data piece above this is logged
#define NVS_MAX_FRAME 0x200000       // frame and video size limit of a header
#define NVS_PIC_MAX_PIECES 1440      // a picture ends after this many pieces
int AnalyzeData(qx_connection *conn, const unsigned char *payload, int room, int len);
int inner_ResetFrameAssembly(VideoChannel *vc);
void ReportChanData(VideoChannel *vc, void *pkg, int len, int frameType);
int nvs_ReportPicHeader(VideoChannel *vc, const void *header);

// -------------------------------------------------------------- reports
// The full parameter report of a stream to one manager channel.
void SendAllParamToAll(TIpChan *target, VideoChannel *vc, int flag);
// The capability record of message 0x1010 (140 bytes).
typedef struct NvsAbility {
  int32_t m_iReserved;  // 0
  int32_t m_iGroup;
  int32_t m_iAbility;
  char m_cValue[128];
} NvsAbility;
static_assert(sizeof(NvsAbility) == 140, "the capability record is 140 bytes");
// The capability block of the full report: the light-function list (0x55)
// and every capability record (0x1010) of the stream's channel, to `host`
// alone when it is not NULL. 0, or -2/-3/-4 without stream, device or
// parameter record.
int FuncAbCallBack(TIpChan *host, VideoChannel *vc);
// Fills a channel's light-function list from the product model unless the
// device sent its own (product model 0x94 always takes the table's).
int Inner_Ablity_SetC2BByPM(NvsItem *item, int wire);
// OSD positions between a stream's picture and its reference (the main
// stream's size for it); the grid form gives (index, -1).
void _inner_XyToPos(NvsItem *item, int wire, int x, int y, int *out1, int *out2, int toStream);
void XyToPos(VideoChannel *vc, int x, int y, int *out1, int *out2);
void nvs_DumpLastCmd(FILE *f);

// The analytics and smart-alert sections of the full report: every value
// of the channel's stores, to `target` alone (every channel of the stream
// for NULL). -2 to -5 for a missing stream, channel, device or record.
int Vca_SendAllParamToAll(TIpChan *target, VideoChannel *vc);
int SAlert_SendAllParamToAll(TIpChan *target, VideoChannel *vc);
// The smart-alert locator: kind 0 the channel's SAlertAll, 1 the scene, 2
// the (scene, event type) record; NULL for anything out of range.
#define SALERT_ADDR_CHANNEL 0
#define SALERT_ADDR_SCENE 1
#define SALERT_ADDR_EVENT 2
void *inner_GetVcaSAlertParamAddr(int channel, NvsItem *item, int scene, int eventType, int kind);

// ------------------------------------------ builders of the common form
// Key-frame request: at most one text per stream every 2 s, later ones
// counted and sent by the heartbeat thread.
int nvs_ForceIFrame(VideoChannel *vc);
int nvs_ForceIFrame_inner(VideoChannel *vc);
int nvs_SetTime(VideoChannel *vc, int year, int month, int day, int hour, int minute, int second);
int nvs_SetTimeZone(VideoChannel *vc, int zone);
int nvs_SetIpcSalorCalender(VideoChannel *vc, int enable);
int nvs_GetCommonParaWithSession(NvsItem *nvs, VideoChannel *vc, int typeId, int x);
// The module slots of these builders: they hold the device's work lock, so
// the command connection cannot be given back while they send.
int nvs_SlotSetTime(void *h, int year, int month, int day, int hour, int minute, int second);
int nvs_SlotSetTimeZone(void *h, int zone);
int nvs_SlotForceIFrame(void *h);

// --------------------------------------------------- raw and UDP layers
void *nvs_RawHandle(void);
int nvs_RawMsgRecv(const unsigned char *payload, int len, const unsigned char *sourceMac, void *context);

}  // namespace qxravlon

#endif
