// One-shot device commands of the private-protocol plug-in: talk, PTZ bytes,
// reboot and defaults, audio samples, the firmware upgrade, time and time
// zone, account and volume commands, the record query, playback sessions and
// backup sessions.
#ifndef QXR_DEVCMD_H
#define QXR_DEVCMD_H

#include <cstddef>
#include <cstdint>

#include "device/device.h"
#include "qxravlon_devcmd.h"

namespace qxravlon {

static_assert(offsetof(NvsPlayAudio, m_iValue) == 80, "value word at 80");
static_assert(sizeof(RecFileInfo) == 200, "a record-file entry is 200 bytes");
static_assert(offsetof(RecFileInfo, m_cFileName) == 52, "file name at 52");
static_assert(offsetof(RecFileInfo, m_iFileSize) == 116, "file size at 116");
static_assert(offsetof(NvsVodParam, m_cTextE) == 88, "text E at 88");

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

}  // namespace qxravlon

#endif
