// One-shot device commands of the private-protocol plug-in: talk, PTZ bytes,
// reboot and defaults, audio samples, the firmware upgrade, time and time
// zone, account and volume commands, the record query, playback sessions and
// backup sessions; and the records the host hands in for them. Offsets are
// those of the 32-bit target.
#ifndef QXR_DEVCMD_H
#define QXR_DEVCMD_H

#include <cstddef>
#include <cstdint>

#include "qxr_engine.h"

// ------------------------------------------------------------------ records
// Daylight-saving record of command 0xf00f6 (words 3 to 7 are read).
typedef struct NvsDstRecord {
  int32_t m_iReserved[3];
  int32_t m_iEnable;
  int32_t m_iTimeZone;
  int32_t m_iStartRule;  // month - 1, week (0-3, 4 last), weekday, hour: one byte each
  int32_t m_iEndRule;
  int32_t m_iExtra;
} NvsDstRecord;

// Play-audio record of attribute 0x5107.
typedef struct NvsPlayAudio {
  int32_t m_iAudioID;
  int32_t m_iType;  // 1: the custom sample list
  int32_t m_iReserved[2];
  char m_cName[64];  // from byte 16
  int32_t m_iValue;  // at byte 80
} NvsPlayAudio;
static_assert(offsetof(NvsPlayAudio, m_iValue) == 80, "value word at 80");

// Password record of attribute 0x9010: three texts of up to 32 bytes.
typedef struct NvsPasswordRecord {
  char m_cText[3][32];
} NvsPasswordRecord;

// Password-recovery record of attribute 0x88.
typedef struct NvsRecoverRecord {
  int32_t m_iReserved;
  int32_t m_iKind;
  char m_cContact[64];  // from byte 8
} NvsRecoverRecord;

// Record-query callbacks: the entries (query id, entries, count, total)
// and the end (0, query id, 0x100ca).
typedef int (*NvsRecEntriesCb)(intptr_t queryId, intptr_t entries, intptr_t count, intptr_t total);
typedef int (*NvsRecEndCb)(intptr_t zero, intptr_t queryId, intptr_t code);
#define NVS_REC_QUERY_END 0x100ca

// Record-query request of command 0x2010.
typedef struct NvsRecQuery {
  int32_t m_iReserved0[2];
  int32_t m_iQueryId;  // 8
  int32_t m_iReserved1[3];
  int32_t m_iChannel;  // 24: used by query kind 3
  uint8_t m_cReserved2[133];
  uint8_t m_cByte161;
  uint8_t m_cByte162;
  uint8_t m_cReserved3[13];
  int64_t m_llValue;     // 176
  int32_t m_iBeginTime;  // 184, seconds
  int32_t m_iEndTime;    // 188
  char m_cText1[64];     // 192
  char m_cText2[64];     // 256
  int32_t m_iWord320;
  uint32_t m_uiPageSize;  // 324
  int32_t m_iReserved4[4];
  NvsRecEntriesCb m_pfEntries;  // 344
  NvsRecEndCb m_pfEnd;          // 348
  int32_t m_iReserved5;
  int32_t m_iQueryKind;  // 356
  int32_t m_iValid;      // 360: must be 1
} NvsRecQuery;
#define NVS_QUERY_KIND_CHANNEL 3

// One recorded file of a query answer (200 bytes).
typedef struct RecFileInfo {
  int32_t m_iChannel;
  int32_t m_iZero;
  int32_t m_iDevRecType;
  uint8_t m_cOne;
  uint8_t m_cReserved[35];
  int32_t m_iRecType;  // 48: 3, 7 or 5
  char m_cFileName[32];
  uint8_t m_cReserved2[32];
  int32_t m_iFileSize;   // 116
  int32_t m_iBeginTime;  // 120
  int32_t m_iEndTime;    // 124
  uint8_t m_cReserved3[72];
} RecFileInfo;
static_assert(sizeof(RecFileInfo) == 200, "a record-file entry is 200 bytes");
static_assert(offsetof(RecFileInfo, m_cFileName) == 52, "file name at 52");
static_assert(offsetof(RecFileInfo, m_iFileSize) == 116, "file size at 116");

// Playback commands.
enum NvsVodCmd {
  RVCL_NO = 0,
  RVCL_START,
  RVCL_PAUSE,
  RVCL_PLAY,
  RVCL_STOP,
  RVCL_FAST,
  RVCL_SLOW,
  RVCL_STEP,
  RVCL_SEEK,
  RVCL_COUNT,
};
#define NVS_VOD_MSG_CLOSED 1

typedef int (*NvsVodDataCb)(int wireChan, int vodId, const void *data, int len, VideoChannel *vc);
typedef int (*NvsVodMsgCb)(int wireChan, int vodId, int msgType);

// The 160 parameter bytes of a playback request.
typedef struct NvsVodParam {
  char m_cText[64];  // ends in "TM:...:<channel>"
  int32_t m_iValueA;  // 64
  int32_t m_iReserved0;
  int32_t m_iValueB;  // 72
  int32_t m_iValueC;  // 76
  int32_t m_iReserved1;
  int32_t m_iValueD;  // 84
  char m_cTextE[64];  // 88
  NvsVodDataCb m_pfData;  // 152
  NvsVodMsgCb m_pfMsg;    // 156
} NvsVodParam;
static_assert(offsetof(NvsVodParam, m_cTextE) == 88, "text E at 88");
static_assert(sizeof(void *) != 4 || sizeof(NvsVodParam) == 160, "160 parameter bytes");

typedef struct NvsVodRequest {
  int32_t m_iVodId;
  NvsVodParam m_stParam;  // other commands: words 0-2 carry the arguments
  int32_t m_iCommand;
} NvsVodRequest;

// Backup control record of attributes 0x2100-0x2104.
typedef struct NvsBackupCtrl {
  NvsItem *m_pNvs;
  void *m_pArg;  // TNVSITEM, NvsRecQuery, NvsVodRequest or int * (state)
  // Set by the logon: a record reused by another session no longer matches.
  uint32_t m_uiGeneration;
} NvsBackupCtrl;

// --------------------------------------------------------------- builders
int nvs_Talk(VideoChannel *vc, TIpChan *owner, int start);
int nvs_TalkingSend(VideoChannel *vc, const void *data, int len);
int nvs_StartTalk(NvsItem *nvs);
int nvs_StopTalk(NvsItem *nvs);
int nvs_SetTalkEnctype(VideoChannel *vc, int enc);
int nvs_SetTalkSample(VideoChannel *vc, int rate);
#define NVS_TALK_MAX_FRAME 1023

#define NVS_PTZ_MAX_BYTES 63
int nvs_PtzContorl(VideoChannel *vc, const unsigned char *data, int len, int port);
int Nvs_SetEncrypt(VideoChannel *vc, const char *password);
int nvs_IpcReboot(VideoChannel *vc);
int nvs_AutoFoucs(VideoChannel *vc);
int nvs_CameraParaToDefault(VideoChannel *vc, int value);
int nvs_IpcVideoData(VideoChannel *vc, const char *text);
int nvs_FtpUpdate(VideoChannel *vc, const char *text);
int nvs_CmdPlayAudio(VideoChannel *vc, const NvsPlayAudio *rec);
int nvs_IpcUpdate(VideoChannel *vc, const char *fileName);
int nvs_IpcRecRemoteQuery(NvsItem *nvs, VideoChannel *vc, const NvsRecQuery *q);
int nvs_SetNetTimeZone(VideoChannel *vc, const NvsDstRecord *rec);

int nvs_SetIpcParaDefault(VideoChannel *vc, int value);
int nvs_SetIpcPasswordRecover(VideoChannel *vc, const NvsRecoverRecord *rec);
int nvs_SetIpcZortaType(VideoChannel *vc, int value);
int nvs_SetPassWd(VideoChannel *vc, const NvsPasswordRecord *rec);
int nvs_SetVoVolume(VideoChannel *vc, const int32_t *rec);
int nvs_SetVolCtrl(VideoChannel *vc, const int32_t *rec);

int nvs_VodRemoteCtrl(NvsItem *nvs, VideoChannel *vc, const NvsVodRequest *req);
int nvs_VodControlProc(VideoChannel *vc);
void nvs_VodMsgCallback(VideoChannel *vc, int msgType);
// A playback piece to the session's data callback; non-zero ends it.
int nvs_VodData(VideoChannel *vc, const void *data, int len);

int nvs_BackupChannelLogon(NvsBackupCtrl *ctrl);
int nvs_BackupChannelLogoff(NvsBackupCtrl *ctrl);
int nvs_BackupChannelState(NvsBackupCtrl *ctrl);
int nvs_BackupChannelQuery(NvsBackupCtrl *ctrl);
int nvs_BackupChannelControl(NvsBackupCtrl *ctrl);

// ------------------------------------------------ firmware upgrade state
// One upgrade at a time for the whole plug-in; its file belongs to the
// device that started it and is read under the upgrade lock.
#define NVS_UPGRADE_CHUNK 984
#define NVS_UPGRADE_SECONDS 60
enum NvsUpgradeKind { NVS_UPGRADE_PRO = 1, NVS_UPGRADE_WEB = 2 };
int _inner_CmdSendUpgrateLength(NvsItem *item, int kind);
int _inner_CmdSendUpgrateData(NvsItem *item, unsigned index, int repeat);
// Ends the upgrade of `item` (file closed); nothing when another device owns it.
void nvs_UpgradeEnd(NvsItem *item);
// Chunk count and running sum (diagnostics and tests).
int nvs_UpgradeTotal(void);
uint32_t nvs_UpgradeSum(void);

// What a device's logoff ends: its talk, its upgrade, its record query.
void nvs_DeviceCmdsReset(NvsItem *nvs);

// Command ids and attribute ids that reach these builders.
#define NVS_CMD_AUTOFOCUS 0x101
#define NVS_CMD_REC_QUERY 0x2010
#define NVS_CMD_VOD_CTRL 0x2020
#define NVS_CMD_REBOOT 0xf000a
#define NVS_CMD_UPGRADE 0xf000b
#define NVS_CMD_REBOOT2 0xf0010
#define NVS_CMD_FTP_UPDATE 0xf0017
#define NVS_CMD_VIDEO_DATA 0xf001a
#define NVS_CMD_DEVICE_DEFAULT 0xf00f0
#define NVS_CMD_NET_TIMEZONE 0xf00f6
#define NVS_ATTR_VOLUME_CTRL 0x41
#define NVS_ATTR_ZORTA 0x80
#define NVS_ATTR_PASSWORD_RECOVER 0x88
#define NVS_ATTR_TALK_ENC 0x605
#define NVS_ATTR_TALK_SAMPLE 0x606
#define NVS_ATTR_BACKUP_LOGON 0x2100
#define NVS_ATTR_BACKUP_LOGOFF 0x2101
#define NVS_ATTR_BACKUP_STATE 0x2102
#define NVS_ATTR_BACKUP_QUERY 0x2103
#define NVS_ATTR_BACKUP_CONTROL 0x2104
#define NVS_ATTR_VOLUME_OUT 0x5100
#define NVS_ATTR_PLAY_AUDIO 0x5107
#define NVS_ATTR_PASSWORD 0x9010

// Module slots 37, 38, 39, 51 (under the device's work lock).
void nvs_FillDeviceSlots(NvsModule *t);

#endif
