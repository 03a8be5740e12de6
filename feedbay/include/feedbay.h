/* Host channel API of the IP-channel manager (libfeedbay): start-up and
 * shut-down, host callbacks, channel creation and destruction, and the
 * per-channel entry points that every channel record carries. */
#ifndef FEEDBAY_H
#define FEEDBAY_H

#include <stddef.h>
#include <stdint.h>
#include "feedbay_module.h"
#include "qx_chaninfo.h"
#include "qx_export.h"

QX_BEGIN_DECLS

#define FEEDBAY_MAX_CHANNELS 15
#define FEEDBAY_MAX_MODULES 10 /* at most 9 names in "./module.txt" */
#define FEEDBAY_MODULE_LIST "./module.txt"

/* Configuration record of Init. */
typedef struct TIpChanInitPara {
  int32_t m_iReserved[3];
  char m_cDdnsAddr1[64];
  char m_cDdnsAddr2[64];
  int32_t m_iDdnsPort1;
  int32_t m_iDdnsPort2;
  char m_cDdnsAccount1[16];
  char m_cDdnsAccount2[16];
  char m_cDdnsPassword1[16];
  char m_cDdnsPassword2[16];
  int32_t m_iMaxBitRate; /* bandwidth budget of the bit-rate admission */
} TIpChanInitPara;
QX_ASSERT_SIZE32(TIpChanInitPara, 216);

/* TIpChanInfor, the host's channel information, is in qx_chaninfo.h. */

/* The host's creation record; only the named fields are read. */
typedef struct TIpChanPara {
  int32_t m_iReserved0;
  int32_t m_iChanNo;      /* host channel number */
  int32_t m_iReserved1;
  int32_t m_iDevChannel;  /* device channel */
  int32_t m_iReserved2[4];
  int32_t m_iAudioSample; /* audio sample rate */
  char m_cReserved3[84];
  TIpChanInfor m_tInfor;
  char m_cReserved4[44];
  char m_strSubStream[256]; /* second stream: address[39], proxy[39], password[20] */
} TIpChanPara;
QX_ASSERT_SIZE32(TIpChanPara, 940);

/* Per-channel entry points and the host's channel event callback. */
typedef int (*IpChanSetAttr)(int id, void *value, TIpChan *chan);
typedef int (*IpChanGetAttr)(int id, void *value, TIpChan *chan);
typedef int (*IpChanDoCmd)(int cmd, void *arg, TIpChan *chan);
typedef int (*IpChanGetLoad)(int type, TIpChan *chan);
/* kind 0x101 connected / 0x100 disconnected (id: stream 0, 1 or 2, value 0);
 * kind 1: a message id and its value. */
typedef int (*IpChanCallback)(int kind, int id, void *value, TIpChan *chan);

/* The host's snapshot message: the manager writes the picture length (int32)
 * and the package holding the picture (a pointer) at these offsets, then
 * hands it back with kind 0x10 (0x11: no package for it). */
#define FEEDBAY_SNAPMSG_LEN_AT 452
#define FEEDBAY_SNAPMSG_PACK_AT 492
#define IPCHAN_SNAP_OK 0x10
#define IPCHAN_SNAP_FAILED 0x11

#define IPCHAN_CONNECTED 0x101
#define IPCHAN_DISCONNECTED 0x100
#define IPCHAN_MESSAGE 1

/* Alarm object: the host's alarm framework polls m_pGetState. The object
 * answers from the latches the camera's reports keep in the channel record;
 * objects live as long as their channel record. */
typedef struct TAlarm TAlarm;
typedef int (*TAlarmStateFn)(TAlarm *obj);
typedef void *(*TAlarmInfoFn)(TAlarm *obj);
/* Alarm input only: what 0 sets the input enable, 1 the input mode; any
 * other what does nothing and answers 0. -1 when the channel is not
 * connected, else the plug-in's answer. */
typedef int (*TAlarmSetFn)(int what, void *value, TAlarm *obj);
struct TAlarm {
  int32_t m_iType;             /* TALARM_* */
  TAlarmStateFn m_pGetState;
  TAlarmInfoFn m_pGetInfo;     /* VCA rule objects: the 24-byte alert-alarm block */
  TAlarmSetFn m_pSetAlarm;     /* alarm input only */
  TIpChan *m_pChan;
  int32_t m_iStream;           /* VCA rule objects: 0 main, 1 second stream */
  int32_t m_iRule;             /* VCA rule objects: 0 to 13 */
  int32_t m_iDetail;           /* video loss: when the silence began (epoch s) */
};
QX_ASSERT_SIZE32(TAlarm, 32);

#define TALARM_ALARM_IN 0x100
#define TALARM_MOTION 0x200        /* read once: a read clears the latch */
#define TALARM_VIDEO_LOSS 0x300    /* 0x41 no data, 0x21 refused logon, 0x11 reported, 0x31 other */
#define TALARM_VCA_RULE 0x400
#define TALARM_NONE 0x900          /* always 0 */
#define TALARM_VIDEO_COVER 0xa00
#define TALARM_VEHICLE_MOTION 0xb00

/* The channel record's alarm objects (host channel numbers below 10000;
 * NULL otherwise or when memory was short), by index. */
#define FEEDBAY_ALARM_MOTION 0
#define FEEDBAY_ALARM_VEHICLE 1
#define FEEDBAY_ALARM_VLOSS 2
#define FEEDBAY_ALARM_INPUT 3
#define FEEDBAY_ALARM_COVER 4
#define FEEDBAY_ALARM_VCA(stream, rule) (5 + 14 * (stream) + (rule))
#define FEEDBAY_ALARM_NONE 33
#define FEEDBAY_ALARM_OBJECTS 34

/* Lookup of an alarm object by id (feedbay_GetTAlarmInstance, the reading
 * of attribute 0x9000): id 5 the video-cover object; an id of 0x10000000 and
 * up a VCA rule object, byte 2 the stream (2 and up read as 0), byte 1 zero,
 * byte 0 the rule (14 and up read as 0). */
typedef struct TAlarmRequest {
  int32_t m_iId;
  TAlarm *m_pAlarm; /* the object found */
} TAlarmRequest;
QX_ASSERT_SIZE32(TAlarmRequest, 8);
#define FEEDBAY_ALARM_ID_COVER 5
#define FEEDBAY_ALARM_ID_VCA 0x10000000

/* The start of every channel record (16,704 bytes on the 32-bit target).
 * The host calls the entry points and writes m_pCallback after creation;
 * events for a record without it are dropped. m_pAlarm is the manager's:
 * the host reads it to poll the objects. The stream records that the
 * reports of a channel's second and third stream name carry the channel's
 * entry points: called with one, they act on the channel. */
typedef struct TIpChanHead {
  int32_t m_iChanNo; /* the logic channel number */
  IpChanSetAttr m_pSetAttribute;
  IpChanGetAttr m_pGetAttribute;
  IpChanDoCmd m_pDoCmd;
  IpChanGetLoad m_pGetLoad;
  IpChanCallback m_pCallback;
  TAlarm *m_pAlarm[FEEDBAY_ALARM_OBJECTS];
  /* The host's own number, before the mapping: host channels 10000 to 10999
   * carry 0 to 999 in m_iChanNo. At TIPCHAN_OFF_HOSTCHANNO, where plug-ins
   * read it. */
  int32_t m_iHostChanNo;
} TIpChanHead;

#define TIPCHAN_SIZE32 16704
#define TIPCHAN_OFF_CHANNO offsetof(TIpChanHead, m_iChanNo)             /* 0 */
#define TIPCHAN_OFF_SETATTR offsetof(TIpChanHead, m_pSetAttribute)      /* 4 */
#define TIPCHAN_OFF_GETATTR offsetof(TIpChanHead, m_pGetAttribute)      /* 8 */
#define TIPCHAN_OFF_DOCMD offsetof(TIpChanHead, m_pDoCmd)               /* 12 */
#define TIPCHAN_OFF_GETLOAD offsetof(TIpChanHead, m_pGetLoad)           /* 16 */
#define TIPCHAN_OFF_CALLBACK offsetof(TIpChanHead, m_pCallback)         /* 20 */
#define TIPCHAN_OFF_ALARMS offsetof(TIpChanHead, m_pAlarm)             /* 24 */
#define TIPCHAN_HEAD(chan) ((TIpChanHead *)(void *)(chan))

/* LAN search, command 0xF0001: the host's callback receives each found
 * device, then NULL exactly once when the search ends; type -1 stops a
 * running search. */
typedef int (*FeedbaySearchCb)(SearchReport *report);
typedef struct FeedbaySearchCmd {
  FeedbaySearchCb m_pCallback;
  int32_t m_iType;
} FeedbaySearchCmd;

/* Display binding (commands 0x10, 0x17 and zoom 0x16). TVo is the host's
 * display object; the rectangle is given in a 1920 x 1080 reference space
 * and scaled to the stream's picture. */
typedef struct TVo TVo;
typedef struct FeedbayRect {
  int32_t m_iLeft;
  int32_t m_iTop;
  int32_t m_iWidth;
  int32_t m_iHeight;
} FeedbayRect;
typedef struct TVoBindRequest {
  TVo *m_pVo;
  FeedbayRect *m_pRect; /* NULL: the whole picture (bind only) */
} TVoBindRequest;
#define FEEDBAY_MAX_DISPLAYS 16 /* displays bound to one channel */

/* PTZ, command 0x100: the serial port number is read through m_pComNum. */
typedef struct FeedbayPtzCmd {
  int32_t *m_pComNum;
  int32_t m_iReserved;
  int32_t m_iValue;
  int32_t m_iFormat;
  void *m_pData; /* the PTZ protocol data */
} FeedbayPtzCmd;
QX_ASSERT_SIZE32(FeedbayPtzCmd, 20);

/* Plug-in debug by library name, command 0xEFFFF: GetDebug(m_pValue,
 * m_iValue) of the first plug-in whose list name equals m_pLibName. */
typedef struct FeedbayDebugCmd {
  const char *m_pLibName;
  void *m_pValue; /* must not be NULL */
  int32_t m_iValue;
} FeedbayDebugCmd;
QX_ASSERT_SIZE32(FeedbayDebugCmd, 12);

/* The snapshot message (command 4) is the host's, from its global
 * allocator; the manager keeps it until the picture comes or a newer
 * command finds it older than 120 s, and frees it with qxmem_GlobalFree. */
#define FEEDBAY_SNAPMSG_WORD_AT 448 /* copied into the display's request */

/* Channel commands of the entry point m_pDoCmd. Results: 0 done, -1
 * refused, 2 for the reserved ids, the plug-in's answer for forwarded
 * commands. Ids from 0x100001 to 0x200000 address the second stream, ids
 * above 0x200000 the third; only start, stop, IPCHAN_CMD_STREAM_STATE,
 * IPCHAN_CMD_RING_ATTACH, IPCHAN_CMD_PIC_HEADER and IPCHAN_CMD_STREAM_REFRESH
 * tell the streams apart. An unlisted id goes to the channel's plug-in. */
#define IPCHAN_CMD_START 1           /* + 0x100000: second stream */
#define IPCHAN_CMD_STOP 2
#define IPCHAN_CMD_KEY_FRAME 3
#define IPCHAN_CMD_SNAPSHOT 4        /* the host's snapshot message */
#define IPCHAN_CMD_STREAM_STATE 5    /* int32 *: 1 connected, else 0 */
#define IPCHAN_CMD_BIND 0x10         /* TVoBindRequest * */
#define IPCHAN_CMD_UNBIND 0x11       /* TVo * */
#define IPCHAN_CMD_AUDIO_ON 0x12     /* value: the audio output device */
#define IPCHAN_CMD_AUDIO_OFF 0x13
#define IPCHAN_CMD_RESERVED_14 0x14  /* answers 2 */
#define IPCHAN_CMD_RESERVED_15 0x15  /* answers 2 */
#define IPCHAN_CMD_ZOOM 0x16         /* TVoBindRequest *: the display's zoom answer */
#define IPCHAN_CMD_BIND_CONNECTED 0x17 /* bind only when connected and enabled */
#define IPCHAN_CMD_COUNT 0x18        /* counts; 0 */
#define IPCHAN_CMD_VDEC_GONE 0x19    /* -1 while no display is bound but the decoder lives */
#define IPCHAN_CMD_RING_ATTACH 0x20  /* value: a host byte ring; + 0x100000: the second ring */
#define IPCHAN_CMD_RING_DETACH 0x21
#define IPCHAN_CMD_PTZ 0x100         /* FeedbayPtzCmd * */
#define IPCHAN_CMD_AUTO_FOCUS 0x101
#define IPCHAN_CMD_VCA_RESTART 0x300 /* sent only with VCA enable 2; 0 */
#define IPCHAN_CMD_VCA_ALARM_CLEAR 0x301 /* not sent with VCA enable 1; 0 */
#define IPCHAN_CMD_CONNECT_CHANGE 0x302 /* counts; 0 */
#define IPCHAN_CMD_SCENE_CALL 0x303
#define IPCHAN_CMD_VCA_304 0x304     /* only with VCA enable 2, else -1 */
#define IPCHAN_CMD_SENSOR_FIX 0x320
#define IPCHAN_CMD_PREVIEW_STREAM 0x400 /* value: 1 second stream, 0 main */
#define IPCHAN_CMD_RECORD_QUERY 0x2010
#define IPCHAN_CMD_PLAYBACK 0x2020
#define IPCHAN_CMD_RESERVED_F0000 0xF0000 /* answers 2 */
#define IPCHAN_CMD_SEARCH 0xF0001    /* FeedbaySearchCmd * */
#define IPCHAN_CMD_DUMP 0xF0002      /* char[FEEDBAY_DUMP_SIZE]: the channel table text */
#define IPCHAN_CMD_SET_TIME 0xF0003  /* the camera clock from ours; always 1 */
#define IPCHAN_CMD_NOP 0xF0005
#define IPCHAN_CMD_CHANGE_IP 0xF0006 /* to the first plug-in's ChangeIp */
#define IPCHAN_CMD_TALK_START 0xF0007 /* pointer to the data centre to send from */
#define IPCHAN_CMD_TALK_STOP 0xF0008
#define IPCHAN_CMD_REBOOT 0xF000A
#define IPCHAN_CMD_UPGRADE 0xF000B   /* progress then reads 0x1FF until a report */
#define IPCHAN_CMD_NET_CARD 0xF000E  /* to the first plug-in's SetNetCardConfig */
#define IPCHAN_CMD_ONVIF_IP 0xF000F  /* to the second plug-in */
#define IPCHAN_CMD_REBOOT2 0xF0010
#define IPCHAN_CMD_BATCH_START 0xF0011 /* to every plug-in as 0x306 */
#define IPCHAN_CMD_BATCH_STOP 0xF0012  /* to every plug-in as 0x307 */
#define IPCHAN_CMD_DEFAULTS 0xF0013
#define IPCHAN_CMD_CHANGE_MAC 0xF0014 /* to the plug-in as 0xF0019; no handle needed */
#define IPCHAN_CMD_F0015 0xF0015      /* to the plug-in as 0xF001A */
/* Stores the value as the display-enable word and answers -1 all the same:
 * hosts read the answer of this command as "taken". */
#define IPCHAN_CMD_DISPLAY_ENABLE 0xF0016
#define IPCHAN_CMD_FTP_UPGRADE 0xF0017
#define IPCHAN_CMD_PIC_HEADER 0xF0018
/* These two go only to a channel served by that plug-in, else -1. */
#define IPCHAN_CMD_IP_SILENT 0xF00F1     /* to the first plug-in */
#define IPCHAN_CMD_STREAM_REFRESH 0xF00F2 /* to the second plug-in; 0 */
#define IPCHAN_CMD_IPV6 0xF00F3
#define IPCHAN_CMD_NET_NAME 0xF00F4      /* to every plug-in, no handle; 0 */
#define IPCHAN_CMD_TIME_ZONE 0xF00F6     /* always 1 */
#define IPCHAN_CMD_DEBUG 0xEFFFF         /* FeedbayDebugCmd * */
#define IPCHAN_CMD_SIGNAL_DUMP 0xFFFFF   /* FILE *: the first plug-in's dump */
#define FEEDBAY_DUMP_SIZE 65536

/* Channel attributes of the entry point m_pGetAttribute: CHN_ATTR_* of
 * feedbay_module.h. 0 answered, 2 no such id (nothing written), -1 a failed
 * precondition (most ids need a connection handle); the plug-in queries
 * answer -2 for a NULL value and -3 when the channel is neither connected
 * nor connecting. */
#define IPCHAN_ATTR_RATE 0x58 /* int32[3]: frame rate, kbit/s, video-size code */
#define IPCHAN_RATE_NONE (-20150917) /* third word of 0x58 while not connected */

/* Host callbacks 5 and 16 decrypt a frame's payload in place. */
typedef int (*FeedbayStreamCrypt)(unsigned char *data, int length, unsigned int sequence,
                                  const char *password, int passwordLength);

/* Host callback ids of SetCallBack. Init clears 4, 5 and 257, so the host
 * registers after Init. */
#define FEEDBAY_CB_ALARMER_REGISTER 4 /* (logic, 0x100, alarm-input object) */
#define FEEDBAY_CB_STREAM_CRYPT 5     /* FeedbayStreamCrypt: 64 bytes of the payload */
#define FEEDBAY_CB_CONFIGURED 6       /* (logic, 1 configured / 0) */
#define FEEDBAY_CB_WORKER_ALIVE 7     /* (k * 0x10000 + 0x300) from preview worker k */
#define FEEDBAY_CB_EVENT_MSG 8
#define FEEDBAY_CB_NO_VIDEO 9         /* (logic, 1 no video / 0 video again) */
#define FEEDBAY_CB_KEEPALIVE 15       /* (50, k) from preview worker k */
#define FEEDBAY_CB_STREAM_CRYPT2 16   /* FeedbayStreamCrypt: a whole I-frame payload */
#define FEEDBAY_CB_SERIAL 257
#define FEEDBAY_CB_VCA 513
#define FEEDBAY_CB_PACKAGE 770
#define FEEDBAY_CB_TIMER_GATE 771

/* 0, or -1 (no memory pool, no "./module.txt", a thread or the serial ring
 * could not be started, or the manager already runs). */
QX_API int Init(TIpChanInitPara *para);
/* Stops the manager's threads, destroys every channel, then calls each
 * plug-in's Uninit slot. Always 0. Init may be called again afterwards. */
QX_API int UnInit(void);
/* Stores a host callback under its id; an unlisted id is ignored. Always 0. */
QX_API int SetCallBack(int id, void *callback);
/* Manager-level attribute: ids 0x2100 to 0x2104 (also with 0x100000 added)
 * go to the private-protocol plug-in; anything else answers -1. */
QX_API int SetAttribute(int id, void *value);
/* Frame interval in ms of a channel's stream (1: second stream); a stream
 * record stands for its channel. */
QX_API int GetFrameInterval(TIpChan *chan, int stream);
/* A new channel record, or NULL (no free slot, no memory, or a server type
 * outside the loaded list). An enabled channel is connected at once. */
QX_API TIpChan *CreateChannel(TIpChanPara *para);
/* Disconnects the channel and releases its record and slot once none of the
 * manager's threads can reach it. 0, or -1 for a record that is not live.
 * Call it from the host's thread, never from inside a manager callback. */
QX_API int DestroyChannel(TIpChan *chan);

/* Calls from inside a callback. The host may call any entry point but
 * DestroyChannel from inside any manager callback (a channel's callback,
 * the callbacks of SetCallBack, the search callback), on the same channel or
 * another, and gets what it would get outside the callback: the manager
 * calls the host holding no lock that an entry point waits for, but a
 * channel's connection lock, which only the changes of a connection take.
 * - Getters, commands and settings that read or forward never wait for a
 *   channel's connection; the getters the channel's own reports answer
 *   (0x89, 0x850, 0x1053, 0x1200, 0x5300, ...) and the table dump take no
 *   channel lock at all.
 * - A change of a channel's connection (the channel information 0xFFF and
 *   0x1000, the second stream's connection text 0x1053, the stream start
 *   and stop commands) asked for from inside a plug-in's report or frame
 *   (the channel callback, 8, 770, the search callback), or while another
 *   thread is changing that channel's connection and this thread may not
 *   wait for it, is made as soon as the report has returned or that thread
 *   is done, and answered 0 here. A refusal known without the camera is
 *   answered at once all the same, as outside a callback: a refused channel
 *   information (-1) always; a stream start of a disabled channel, of one
 *   without a plug-in or a usable address, with an empty sub-stream text
 *   (server type 3), or of a stream already started or connected, when no
 *   other change of that channel is under way or waiting. Elsewhere the
 *   call waits and answers the change's own result. Callback 6 and the
 *   0x1053 message of a channel-information change and the 0x100 of a
 *   disconnect reach the host in their order, while that thread holds the
 *   connection lock: the host may call back in on that thread, and a change
 *   it asks for there is made at once, unless changes asked for before it
 *   still wait: then it follows them and is answered 0. A channel's changes
 *   are made in the order asked, always.
 * - A second- or third-stream record that a report names carries its
 *   channel's entry points: a call with it acts on the channel and answers
 *   as the same call with the channel's own record (the id says which
 *   stream). */

/* Module slot wrappers: one per slot of NvsModule, called with the plug-in's
 * table and the slot's own arguments. A NULL table or an empty slot answers
 * 0 (an empty slot counts as success). DisConnect is called a second time
 * when the first call answers non-zero. The thread is marked as inside a
 * slot call for the duration: it never waits for a connection lock (see
 * feedbay_module.h). */
QX_API int feedbay_module_SetTime(NvsModule *m, void *h, int year, int month, int day, int hour,
       int minute, int second);
QX_API int feedbay_module_SetTimeZone(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetVideoPara(NvsModule *m, void *h, void *rec);
QX_API int feedbay_module_SetFrameRate(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetIFrameRate(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetBitRate(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetVideoSize(NvsModule *m, void *h, void *value);
QX_API int feedbay_module_SetVideoProfile(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetAideoEnType(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetStreamType(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetVideoQuality(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetEncodeType(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetAudioSample(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetVencType(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetInputNorm(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetColorToGray(NvsModule *m, void *h, int v);
QX_API int feedbay_module_SetVideoCovArea(NvsModule *m, void *h, void *rec);
QX_API int feedbay_module_SetOsdDisplay(NvsModule *m, void *h, void *rec);
QX_API int feedbay_module_SetOsdColor(NvsModule *m, void *h, void *rec);
QX_API int feedbay_module_SetOsdTitle(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdTime(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdChannnelTitlePara(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdChannnelTitleEnable(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdTimePara(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdTimeEnable(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdLogPara(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdLogEnable(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdTextPara(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetOsdTextEnable(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetInportEnable(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetInputAlarmMode(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetAlarmVideoLostEnanle(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetMotionAlarmEnable(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetMotionAlarmThreshold(NvsModule *m, void *h, void *v);
QX_API int feedbay_module_SetMotionAlarmArea(NvsModule *m, void *h, void *rec);
QX_API int feedbay_module_SetAttribute(NvsModule *m, void *h, int id, void *value);
QX_API int feedbay_module_ForceIFrame(NvsModule *m, void *h);
QX_API int feedbay_module_PtzContorl(NvsModule *m, void *h, int iFormat, int iValue, int iComNum,
       void *ptProtocolData);
QX_API int feedbay_module_Talk(NvsModule *m, void *h, TIpChan *chan, int start);
QX_API int feedbay_module_SendTalkData(NvsModule *m, void *h, void *data, int length);
QX_API void *feedbay_module_Connect(NvsModule *m, TNVSITEM *item, TIpChan *chan);
QX_API int feedbay_module_DisConnect(NvsModule *m, void *h, TIpChan *chan);
QX_API int feedbay_module_DoCmd(NvsModule *m, void *h, int cmd, void *arg);
QX_API int feedbay_module_GetAttribute(NvsModule *m, void *h, int id, void *value);
QX_API int feedbay_module_SetMoudAttribute(NvsModule *m, NvsModule *self, int type, void *rec);
QX_API int feedbay_module_SerchNvs(NvsModule *m, int type);
QX_API int feedbay_module_StopSerchNvs(NvsModule *m, int type);
QX_API int feedbay_module_ChangeIp(NvsModule *m, void *rec);
QX_API void feedbay_module_Uninit(NvsModule *m);
QX_API int feedbay_module_GetDebug(NvsModule *m, void *a, int b);
QX_API int feedbay_module_GetNetCost(NvsModule *m);
QX_API int feedbay_module_SetEncrypt(NvsModule *m, void *h, void *rec);
QX_API int feedbay_module_SetNetCardConfig(NvsModule *m, void *rec);

/* The Init entry last found in a plug-in, and the line markers of the debug
 * dump. */
QX_API extern NvsModuleInit LibInit;
QX_API extern uint64_t g_u64FeedbayLine[16];

/* The set-attribute entry point of every channel record, also callable
 * directly. Ids are CHN_ATTR_* of feedbay_module.h; 0x100000 added
 * addresses the second stream. Answers 1 for most ids whatever the plug-in
 * did; 2 when an activation (CHN_ATTR_ACTIVATE) failed; the VCA settings,
 * the video size, CHN_ATTR_CHANNEL_INFO, the directory servers and
 * CHN_ATTR_SUB_STREAM answer their own result (0 done, -1 refused, or the
 * store's or plug-in's answer). -1 for a NULL channel.
 * A stream password (CHN_ATTR_STREAM_PASSWORD) longer than 45 bytes
 * answers -1. CHN_ATTR_VIDEO_SIZE + 0x100000 sets bit 31 of the size word in the
 * caller's record itself; the bit stays set after the call. */
QX_API int feedbay_SetSetAttribute(int id, void *value, TIpChan *chan);

/* Setters the host may call directly: each behaves as its attribute id and
 * answers the handler's own result (the plug-in's answer, or -1 when the
 * channel is not linked or connected as the id needs). */
QX_API int inner_SetIpcEnLaser(TIpChan *chan, void *value);             /* 0x6000 */
QX_API int inner_SetIpcEnWL(TIpChan *chan, void *value);                /* 0x6001 */
QX_API int inner_SetIpcC2BWLC(TIpChan *chan, void *value);              /* 0x6004 */
QX_API int inner_SetIpcInfraredLampPara(TIpChan *chan, void *value);    /* 0x6005 */
QX_API int inner_SetIpcInfraredLampControl(TIpChan *chan, void *value); /* 0x6006 */
QX_API int inner_SetIpcEnVoiceTime(TIpChan *chan, void *value);         /* 0x6007 */
QX_API int inner_SetIpcFillLight_Mode(TIpChan *chan, void *value);      /* 0x6009 */
QX_API int inner_SetIpcVideoHDPara_Mode(TIpChan *chan, void *value);    /* 0x6010 */
QX_API int inner_SetGetDataPara(TIpChan *chan, void *value);            /* 0x100C */
/* Camera activation: the record (TIpChanInfor, then the MAC text) goes as
 * command 0x1011 to the plug-in at list position m_iServerType (0 to 9),
 * with no connection handle; the channel keeps its own plug-in. The
 * plug-in's answer, or -1. */
QX_API int inner_Active_Ipc(TIpChan *chan, void *record);

/* Function-parameter cache of the logic channels 0 to 14. The record is
 * {int32, function type, sub-type, value text}; the second argument is not
 * read. */
QX_API int SetIpChnFuncAsData(int chn, int unused, void *record);
QX_API int GetIpChnFuncAsData(int chn, int unused, void *record);
QX_API int InitChnFunc(int chn);
QX_API int IpChnFuncAsInit(void);

QX_END_DECLS

#endif
