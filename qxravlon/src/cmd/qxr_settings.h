// Setting commands of the private-protocol plug-in: the encoder, audio,
// video-mode and alarm-input setters, the stream and encoder commands, the
// attribute and command dispatch, the attribute queries and the session
// requests that ask the device for one value and wait for its answer.
#ifndef QXR_SETTINGS_H
#define QXR_SETTINGS_H

#include "device/device.h"
#include "device/param.h"

namespace qxravlon {

// ---------------------------------------------- setters of the module slots
// Values may carry bit 31: the second stream of the handle's channel (wire
// number m_iChan + N); the value sent has the bit cleared.
int nvs_SetFrameRate(VideoChannel *vc, int v);
int nvs_SetIFrameRate(VideoChannel *vc, int v);
int nvs_SetBitRate(VideoChannel *vc, int v);  // sent in the device's unit (divided by 8)
int nvs_SetAideoEnType(VideoChannel *vc, int v);
int nvs_SetEncodeType(VideoChannel *vc, int v);
int nvs_SetAudioSample(VideoChannel *vc, int v);
int nvs_SetInputNorm(VideoChannel *vc, int v);
int nvs_SetColorToGray(VideoChannel *vc, int v);
int nvs_SetInportEnable(VideoChannel *vc, int v);
int nvs_SetInputAlarmMode(VideoChannel *vc, int v);
int nvs_SetAlarmVideoLostEnanle(VideoChannel *vc, int v);
int nvs_SetAlarmODEnable(VideoChannel *vc, int v);
// The manager's corridor size record: word 1 second-stream flag, word 2 the
// size code.
typedef struct NvsCorVideoSize {
  int32_t m_iReserved;
  int32_t m_iStreamFlag;
  int32_t m_iVideoSize;
} NvsCorVideoSize;
int nvs_SetCorVideoSize(VideoChannel *vc, const NvsCorVideoSize *rec);
// 0 when `size` is in the size list of wire number `chn` (main list below
// N, sub list from N to 2N - 1), else -1.
int _CheckVideoSize(VideoChannel *vc, int chn, int size);

// The three-stream size record of slot 6 (main, sub, third): the stream's
// code in slot 0, the snapshot request in slot 2 (m_iThirdStream set).
int nvs_SetVideoSize(VideoChannel *vc, const VideoSizeInfo *rec);
int nvs_SetVideoProfile(VideoChannel *vc, int v);
int nvs_SetStreamType(VideoChannel *vc, int v);
int nvs_SetVideoQuality(VideoChannel *vc, int v);
int nvs_SetVencType(VideoChannel *vc, int v);
// {slice type, slice parameter, second-stream flag}
typedef struct NvsSliceType {
  int32_t m_iType;
  int32_t m_iPara;
  int32_t m_iStreamFlag;
} NvsSliceType;
int nvs_SetVencSliceType(VideoChannel *vc, const NvsSliceType *rec);
int nvs_SetVieoEncryptType(VideoChannel *vc, int v);
// Applies the stream's current camera template again (after every camera
// attribute).
int nvs_SetCameraPara99(VideoChannel *vc);

// ------------------------------------------------------------- dispatchers
// Attribute ids of the manager that reach a builder here.
#define NVS_ATTR_SLICE_TYPE 0x13
#define NVS_ATTR_ENCRYPT_TYPE 0x49
#define NVS_ATTR_TAMPER_ALARM 0x230
#define NVS_ATTR_NOTHING 0x235
#define NVS_ATTR_CAMERA_FIRST 0x3000  // camera attributes: the template refresh follows
#define NVS_ATTR_CAMERA_LAST 0x3500
#define NVS_ATTR_CORRIDOR_SIZE 0x9011
int nvs_SetAttribute(VideoChannel *vc, int id, void *value);

// Command ids of the command slot.
#define NVS_CMD_PIC_HEADER 0xf0018
#define NVS_CMD_PARA_DEFAULT 0xf0013
#define NVS_CMD_CHANGE_IP_NOREPLY 0xf00f1
#define NVS_CMD_CHANGE_IP6 0xf00f3
#define NVS_CMD_NET_DEVICE 0xf00f4
#define NVS_CMD_HOST_HOOK 0xf00f7
// The record of a hook registration (0xf00f7).
typedef struct NvsHookRecord {
  int32_t m_iId;  // 0 or 1; only hook 0 is called
  void *m_pUser;
  NvsHostHook m_pfHook;  // NULL switches the gate off
} NvsHookRecord;
int nvs_DoCmd(VideoChannel *vc, int id, void *arg);

// --------------------------------------------------------- attribute query
#define NVS_ATTR_SUB 0x100000     // an id plus this addresses the sub stream
#define NVS_ATTR_LIMIT 0x200000   // ids from here on (third stream) are refused
#define NVS_ATTR_SESSION_ENABLE 0x3c8
#define NVS_ENABLE_SESSION_TYPE 73845  // 0x12075, the answer to a session request
int nvs_GetAttribute(VideoChannel *vc, int id, void *out);

// Session requests: eight slots per device; a request files its session
// number, the device's answer fills the slot, the requester waits on a
// timed condition for it.
#define NVS_SESSION_TYPES 5
#define NVS_SESSION_WAIT_MS 9000
int nvs_ComEnable_FindSlot(int sessionId, NvsItem *block);
int nvs_ComEnable_ClearSlot(ComEnableSlot *slot);
int nvs_ComEnable_FreeOldest(NvsItem *block);
int nvs_ComEnable_NewSessionId(NvsItem *block);
int nvs_ComEnable_AddCmd2CtrlBuf(int sessionId, NvsItem *block);
int nvs_ComEnable_CheckReply(int sessionId, NvsItem *block, int type);
int nvs_ComEnable_WaitReply(int sessionId, NvsItem *block, int type);
// The answer handler: files (type, value) under the session number and
// wakes the waiters; marks the type as one the device answers. The slot
// index, or -1 when no slot holds the session.
int nvs_ComEnable_Answer(NvsItem *block, int sessionId, int type, int value);
// 0 answered; -1 type not supported or bad arguments; -2 no session number;
// -3 send failure; -4 no slot; -5 no answer in time; NVS_SESSION_NO_WAIT
// when this thread may not wait for the device's answer (the receive
// worker, which alone reads it, or a thread that holds the device's
// reception back): nothing is asked.
#define NVS_SESSION_NO_WAIT (-6)
int nvs_GetCommonEnableWithSession(VideoChannel *vc, int *out, int type);
int nvs_GetDome_PtzParam(VideoParam *p, void *out);
uint32_t nvs_GetTickMs(void);

// ------------------------------------------------------------ module slots
// What the module table holds: each runs its builder under the device's
// work lock.
void nvs_FillSettingSlots(NvsModule *t);

}  // namespace qxravlon

#endif
