/* Module interface between the IP-channel manager (libfeedbay) and every
 * protocol plug-in. A plug-in exports `Init` only; the manager reaches it
 * through the NvsModule table that `Init` returns, and the plug-in reaches
 * the manager through the three callbacks it was given.
 *
 * Records that cross the boundary have fixed sizes on the 32-bit target;
 * pointer fields are real pointers, so on a 64-bit build only the records
 * that hold pointers (NvsModule) grow. */
#ifndef FEEDBAY_MODULE_H
#define FEEDBAY_MODULE_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* The manager's channel record; a plug-in keeps the pointer, passes it back
 * in reports and reads only its first word, the channel number (mapped:
 * host channels 10000 to 10999 read 0 to 999), and the host's own number at
 * TIPCHAN_OFF_HOSTCHANNO, after the head's entry points and alarm objects
 * (feedbay.h, TIpChanHead; 160 on the 32-bit target). */
typedef struct TIpChan TIpChan;
#define TIPCHAN_OFF_HOSTCHANNO (40 * sizeof(void *))
typedef struct NvsModule NvsModule;
typedef struct SearchRecord SearchRecord;
typedef struct TNVSITEM TNVSITEM;

/* Module types (NvsModule.m_iModuleType) and server types (TNVSITEM.m_iType). */
#define NVS_MODULE_PRIVATE 0
#define NVS_MODULE_ONVIF 1
#define NVS_MODULE_PUSH 2
#define NVS_SERVER_TYPE_VIA_ONVIF 3 /* server type 3 is served by list position 1 */

/* Device count the manager always passes to a plug-in's Init. */
#define NVS_INIT_DEVICE_COUNT 13

/* Event kinds of cbEvent. */
#define NVS_EVENT_CONNECT 0
#define NVS_EVENT_PARAM 1
#define NVS_EVENT_ALARM 2
#define NVS_EVENT_TALK 3
#define NVS_EVENT_SERIAL 4
#define NVS_EVENT_UPGRADE 5
#define NVS_EVENT_TO_HOST 6
#define NVS_EVENT_BRACKET 0xFF /* brackets of a full report; no effect */

/* Message ids: one 32-bit space shared by channel attributes and plug-in
 * reports. 0x100000 added addresses a channel's second stream. */
#define MSG_STREAM2_OFFSET 0x100000
#define MSG_STREAM3_OFFSET 0x200000
#define MSG_CONNECT_SUCCESS 0x300 /* connected */
#define MSG_CONNECT_ING 0x301     /* connection lost */
#define MSG_CONNECT_ERROR 0x302   /* lost after unbinding */
#define MSG_VIDEO_HEADER 0x303    /* value: int[4] {width, height, encoder, fps} */
/* Bit-rate admission question; value: the stream's cost in the unit of the
 * GetNetCost slot (kilobytes per second). The manager answers 1 to refuse. */
#define MSG_BITRATE_ADMIT 0x304
#define MSG_HEART_EXEMPT 0x308   /* the channel is not watched for data */
#define MSG_LOGON_FAILED 0x309   /* value: the failure reason */
#define MSG_DATA_CLOSED 0x30a    /* value: the close cause */
#define MSG_PACK_FAILED 0x30b
#define MSG_DATA_CONNECTING 0x30c
#define MSG_TALK_CONNECTED 0x600
#define MSG_TALK_ERROR 0x601
#define MSG_TALK_CLOSED 0x602
#define MSG_MAX_FRAME_RATE 0x30e  /* value: the camera's highest frame rate */
#define MSG_TALK_AENC_LIST 0x604  /* value: {codec, rate} pairs, -1 ends */
#define MSG_UPGRADE_PROGRESS 0x1007

/* Channel attribute ids: the set-attribute entry point of a channel record
 * (feedbay.h) takes these, and the plug-ins report under the same numbers.
 * `v`: an integer carried in the pointer; `rec`: a pointer to a caller-owned
 * record. 0x100000 added addresses the second stream; the encoder ids then
 * reach the plug-in with bit 31 of the value set (CHN_ATTR_STREAM2_BIT). */
#define CHN_ATTR_STREAM2_BIT 0x80000000u
#define CHN_ATTR_VIDEO_SIZE 0x0      /* rec: three-stream video record, size word at byte 4 */
#define CHN_ATTR_INPUT_NORM 0x1
#define CHN_ATTR_FRAME_RATE 0x2
#define CHN_ATTR_IFRAME_RATE 0x3
#define CHN_ATTR_VIDEO_QUALITY 0x4
#define CHN_ATTR_VENC_TYPE 0x5
#define CHN_ATTR_ENCODE_TYPE 0x6
#define CHN_ATTR_BIT_RATE 0x7
#define CHN_ATTR_STREAM_TYPE 0x8
#define CHN_ATTR_AUDIO_ENC_TYPE 0x9
#define CHN_ATTR_VIDEO_PROFILE 0xD
#define CHN_ATTR_AUDIO_SAMPLE 0xE
#define CHN_ATTR_MAX_VIDEO_SIZE 0xB       /* reported: largest size code */
#define CHN_ATTR_AUDIO_SAMPLE_LIST 0xF    /* reported: int list */
#define CHN_ATTR_VIDEO_SIZE_LIST 0x10     /* reported: size list text */
#define CHN_ATTR_AUDIO_ENC_LIST 0x11      /* reported: int[16], -1 ends */
#define CHN_ATTR_VENC_LIST 0x20           /* reported: int list */
#define CHN_ATTR_FRAME_RATE_LIST 0x21     /* reported */
#define CHN_ATTR_FUNC_ABILITY 0x1010      /* reported: one function-ability record */
#define CHN_ATTR_CHN_REFRESH 0x17         /* reported: the channel refresh record */
#define CHN_ATTR_VENDOR_LIGHT 0x9030      /* reported: int[3] light settings */
#define CHN_ATTR_VENDOR_HUMAN 0x9031      /* reported: int[4] human-detection settings */
#define CHN_ATTR_VDEC_STANDARD 0x12  /* plug-in attribute behind CHN_ATTR_VDEC_STANDARD_SET */
#define CHN_ATTR_PARAM_13 0x13       /* plug-in attribute behind CHN_ATTR_PARAM_13_SET */
#define CHN_ATTR_VDEC_STANDARD_SET 0x14
#define CHN_ATTR_PARAM_13_SET 0x16
#define CHN_ATTR_PARAM_40 0x40       /* 0x40 to 0x42, 0x49, 0x142, 0x203, 0x230: plug-in features */
#define CHN_ATTR_PARAM_41 0x41
#define CHN_ATTR_PARAM_42 0x42
#define CHN_ATTR_AUTO_REBOOT 0x43
#define CHN_ATTR_PARAM_49 0x49
#define CHN_ATTR_VIDEO_PARA 0x50     /* rec {hue, bright, contrast, saturation} */
#define CHN_ATTR_COLOR_TO_GRAY 0x51
#define CHN_ATTR_SENSOR_SPIN 0x53
#define CHN_ATTR_ENCODER_RECORD 0x56
#define CHN_ATTR_AUTO_TEST 0x5A      /* forwarded as a plug-in command */
#define CHN_ATTR_IGNORED_60 0x60
#define CHN_ATTR_PARAM_80 0x80
#define CHN_ATTR_PASSWORD_RECOVER 0x88
#define CHN_ATTR_OSD_TITLE_ENABLE 0x100
#define CHN_ATTR_OSD_TITLE_PARA 0x101
#define CHN_ATTR_OSD_TITLE_POS 0x102 /* rec: three int32 words */
#define CHN_ATTR_OSD_TITLE 0x103
#define CHN_ATTR_OSD_TITLE_COLOR 0x104
#define CHN_ATTR_OSD_TIME_ENABLE 0x110
#define CHN_ATTR_OSD_TIME_PARA 0x111
#define CHN_ATTR_OSD_TIME_POS 0x112  /* rec: three int32 words */
#define CHN_ATTR_OSD_TIME 0x113
#define CHN_ATTR_OSD_TIME_COLOR 0x114
#define CHN_ATTR_OSD_TEXT_ENABLE 0x120
#define CHN_ATTR_OSD_TEXT_PARA 0x121
#define CHN_ATTR_OSD_TEXT_COLOR 0x124
#define CHN_ATTR_OSD_LOGO_PARA 0x131
#define CHN_ATTR_COVER_AREA 0x141    /* rec */
#define CHN_ATTR_PARAM_142 0x142
#define CHN_ATTR_STREAM_PASSWORD 0x150 /* rec: zero-terminated text, at most 45 bytes */
#define CHN_ATTR_VDEC_PASSWORD 0x151   /* rec: zero-terminated text; kept by the manager */
#define CHN_ATTR_MOTION_ENABLE 0x200
#define CHN_ATTR_MOTION_THRESHOLD 0x201
#define CHN_ATTR_MOTION_AREA 0x202   /* rec: 18 x 22 byte grid */
#define CHN_ATTR_PARAM_203 0x203
#define CHN_ATTR_MD_CAR_ENABLE 0x205
#define CHN_ATTR_VLOST_ENABLE 0x210
#define CHN_ATTR_VLOST_INTERVAL 0x211 /* polls before video loss is told */
#define CHN_ATTR_ALARM_IN_ENABLE 0x220
#define CHN_ATTR_PARAM_230 0x230
#define CHN_ATTR_ALARM_IN_STATE 0x222     /* reported alarm states */
#define CHN_ATTR_MOTION_STATE 0x223
#define CHN_ATTR_VLOST_STATE 0x224
#define CHN_ATTR_COVER_STATE 0x231
#define CHN_ATTR_VCA_241 0x241
#define CHN_ATTR_VCA_242 0x242
#define CHN_ATTR_ALARM_WORD_258 0x258 /* rec: first int32 kept */
#define CHN_ATTR_ALARM_WORD_259 0x259
#define CHN_ATTR_VCA_SUSPEND 0x368   /* forwarded as a plug-in command */
#define CHN_ATTR_PIC_ALARM 0x390     /* rec {rule, VCA type, state} */
#define CHN_ATTR_IGNORED_400 0x400
#define CHN_ATTR_3D_POS 0x401
#define CHN_ATTR_SMART_CHANNEL 0x701
#define CHN_ATTR_SMART_PERIMETER 0x702
#define CHN_ATTR_SMART_TRIPWIRE 0x703
#define CHN_ATTR_SMART_ALARM_LINK 0x706
#define CHN_ATTR_SMART_SCHEDULE 0x709
#define CHN_ATTR_SMART_EVENT_ENABLE 0x70A
#define CHN_ATTR_SMART_SCENE_TIME 0x70B
#define CHN_ATTR_SMART_TEMPLATE 0x70C
#define CHN_ATTR_SMART_LINE_DRAW 0x70D
#define CHN_ATTR_CHANNEL_INFO_SET 0xFFF /* rec: TIpChanInfor (qx_chaninfo.h) */
#define CHN_ATTR_CHANNEL_INFO 0x1000    /* rec: TIpChanInfor */
#define CHN_ATTR_DDNS 0x1001            /* rec: TIpChanInitPara (feedbay.h) */
#define CHN_ATTR_PREVIEW_PREFER 0x1008
#define CHN_ATTR_GET_DATA_PARA 0x100C   /* forwarded as a plug-in command */
#define CHN_ATTR_ACTIVATE 0x1011        /* rec: TIpChanInfor then the MAC text; also a plug-in command */
#define CHN_ATTR_SUB_STREAM 0x1053      /* rec: TIpChanInfor carrying address, proxy, password */
#define CHN_ATTR_VIDEO_ABSTRACT 0x1054
#define CHN_ATTR_DDNS3 0x1057
#define CHN_ATTR_PARAM_1071 0x1071
#define CHN_ATTR_INSTANT_BRIGHTNESS 0x5001
#define CHN_ATTR_GUARD_VOLUME 0x5100
#define CHN_ATTR_PLAY_AUDIO 0x5107
#define CHN_ATTR_ALARM_LINK 0x5200      /* rec: at least nine int32 words */
#define CHN_ATTR_LASER 0x6000
#define CHN_ATTR_WHITE_LIGHT 0x6001
#define CHN_ATTR_ALERT_TEMPLATE_ENABLE 0x6002
#define CHN_ATTR_C2B_WLC 0x6004
#define CHN_ATTR_IR_LAMP_PARA 0x6005
#define CHN_ATTR_IR_LAMP_CONTROL 0x6006
#define CHN_ATTR_VOICE_TIME 0x6007
#define CHN_ATTR_FILL_LIGHT_MODE 0x6009
#define CHN_ATTR_VIDEO_HD_MODE 0x6010
#define CHN_ATTR_ONVIF_PARAM 0x9001     /* rec: int32 option mask; to list position 1 */
#define CHN_ATTR_ACTIVATION_STATE 0x9010
#define CHN_ATTR_CORRIDOR_SIZE 0x9011   /* plug-in attribute: CorridorSize record */
#define CHN_ATTR_DZ_PARAM 0x9022
#define CHN_ATTR_DZ_PARAM_QUERY 0x9023

/* Ids the host only reads (the channel's get-attribute entry point). */
#define CHN_ATTR_VIDEO_DIM 0xA           /* int32[2]: width, height */
#define CHN_ATTR_VDEC_FAILED 0x12        /* reading: -1 when the decoder could not be made */
#define CHN_ATTR_ABILITY 0x18
#define CHN_ATTR_ENCODER_FIGURES 0x57    /* asks the plug-in; the value is not used */
#define CHN_ATTR_STATE_61 0x61
#define CHN_ATTR_MODULE_TYPE 0x65
#define CHN_ATTR_CONFIGURED 0x89         /* 1 configured, 0 an empty slot */
#define CHN_ATTR_ZORTA_MODULE 0x81
#define CHN_ATTR_PARAM_55 0x55
#define CHN_ATTR_WATERMARK 0x144         /* 264 bytes */
#define CHN_ATTR_FACE_ALARM_STATE 0x236  /* the host's alarm query record */
#define CHN_ATTR_SMD_ALARM 0x3C8
#define CHN_ATTR_USER_VIDEO_DC 0x502
#define CHN_ATTR_USER_PIC_DC 0x503
#define CHN_ATTR_TALK_STATE 0x603        /* 0 idle, 2 asked for, 1 talking */
#define CHN_ATTR_TALK_AENC_LIST 0x604    /* pairs of int32; the answer is their count */
#define CHN_ATTR_SMT_ENC 0x810
#define CHN_ATTR_SMT_IMAGE 0x811
#define CHN_ATTR_SMT_ALARM 0x812
#define CHN_ATTR_SMT_SCENE 0x813
#define CHN_ATTR_DOME_PTZ 0x815
#define CHN_ATTR_SERVER_TYPE 0x850
#define CHN_ATTR_AUDIO_BLOCK 0x1003
#define CHN_ATTR_IPC_MAC 0x1004
#define CHN_ATTR_AUDIO_TYPE 0x1005
#define CHN_ATTR_VERSION 0x1006          /* text, at most 63 characters */
#define CHN_ATTR_UPGRADE 0x1007          /* progress; 0xFF failed or timed out */
#define CHN_ATTR_FAIL_REASON 0x1009
#define CHN_ATTR_FUNC_PARAM 0x1010
#define CHN_ATTR_SEARCH_LEFT 0x1051      /* seconds left of the LAN search, -1 none */
#define CHN_ATTR_SEARCH_TYPE 0x1052
#define CHN_ATTR_IPC_BASE 0x1080
#define CHN_ATTR_IPC_CLOUD 0x1081
#define CHN_ATTR_IPC_ATTR 0x1082
#define CHN_ATTR_DIG_CHN_INFO 0x1083
#define CHN_ATTR_FACTORY_ID 0x1084
#define CHN_ATTR_BAR_CODE 0x1085
#define CHN_ATTR_IPC_DEVMOEL 0x1087      /* model text */
#define MSG_IPC_DEVMAC 0x1088            /* MAC text */
#define CHN_ATTR_ENABLE 0x1200
#define CHN_ATTR_GUARD_LINK 0x5101       /* 0x5101 sound, 0x5102 laser, 0x5103 white light */
#define CHN_ATTR_GUARD_LINK_LASER 0x5102
#define CHN_ATTR_GUARD_LINK_WL 0x5103
#define CHN_ATTR_AUDIO_CNT 0x5104
#define CHN_ATTR_ALERT_WHITE_CNT 0x5105
#define CHN_ATTR_AUDIO_INFO 0x5106
#define CHN_ATTR_PACK_COUNT 0x5300       /* word 0: 0 main, 1 second, 2 third stream */
#define CHN_ATTR_ALARM_OBJECT 0x9000     /* TAlarmRequest (feedbay.h) */
#define CHN_ATTR_PARAM_6003 0x6003           /* six int32 words */
#define CHN_ATTR_PARAM_9002 0x9002
#define CHN_ATTR_DZ_ASK 0x9FFFE          /* asks the plug-in for 0x9030 and 0x9031 */
#define CHN_ATTR_DZ_COPY 0x9FFFF         /* a pointer: 0x9030's 3 words, then 0x9031's 4 */
#define CHN_ATTR_ITS_PARAM0 0x4000       /* 0x4000 to 0x4005 from the traffic-camera block */
/* Plug-in attribute asked for by the reading of CHN_ATTR_ALARM_IN_ENABLE. */
#define NVS_ATTR_ALARM_IN_ENABLE 0x250

/* Corridor video size: a size word with bits 31 and 30 set. */
typedef struct CorridorSize {
  int32_t m_iLogicChn;
  int32_t m_iStreamType;      /* 0 main, 1 second, 2 third */
  uint32_t m_uiCorVideosize;  /* bits 31 and 30 still set */
} CorridorSize;

/* Video content analysis (VCA): the same ids name the camera's reports and
 * the host's settings. Reports 0x350 to 0x3ff, 0x450 to 0x4ff and 0x700 to
 * 0x7ff (but MSG_ALERT_ALARM) go to the manager's VCA intake. */
#define MSG_VCA_ENABLE 0x350
#define MSG_VCA_ADVANCED 0x352
#define MSG_VCA_COLOUR 0x353
#define MSG_VCA_SCENE 0x354
#define MSG_VCA_CRUISE_TYPE 0x355
#define MSG_VCA_SCENE_TIME 0x356
#define MSG_VCA_RULE 0x357
#define MSG_VCA_TRIPWIRE 0x358
#define MSG_VCA_DB_TRIPWIRE 0x359
#define MSG_VCA_PERIMETER 0x35a
#define MSG_VCA_OAB_LOI 0x35b
#define MSG_VCA_PARK 0x35c
#define MSG_VCA_RUN 0x35d
#define MSG_VCA_OSC 0x35e
#define MSG_VCA_OSC1 0x35f
#define MSG_VCA_AVD 0x361
#define MSG_VCA_CDD 0x364
#define MSG_VCA_SVD 0x365
#define MSG_VCA_AAD 0x366
#define MSG_VCA_LIST 0x36a
#define MSG_VCA_ALERT 0x36b
#define MSG_VCA_ALERT_TEMPLATE 0x397
#define MSG_VCA_ALERT_LINK 0x39b
#define MSG_VCA_TEMPLATE_NAME 0x39c
#define MSG_VCA_CURRENT_SCENE 0x39e
#define MSG_ALERT_ALARM 0x704       /* alarm report, not VCA configuration */

/* Traffic-camera (ITS) parameter reports: 0x4000 to 0x4ffe go to the ITS
 * intake; the manager keeps the first six. */
#define MSG_ITS_FIRST 0x4000
#define MSG_ITS_LAST 0x4ffe
#define MSG_ITS_PARAM0 0x4000       /* 40 bytes */
#define MSG_ITS_PARAM1 0x4001       /* 8 bytes */
#define MSG_ITS_TABLE 0x4002        /* int32 a, b, c, then a 16-byte entry at 12a + 3b + c */
#define MSG_ITS_PARAM3 0x4003       /* two int32 words */
#define MSG_ITS_TEXT 0x4004         /* int32 then a 256-byte text */
#define MSG_ITS_TEXTS 0x4005        /* int32, a 64-byte and a 32-byte text */

/* Further report and message ids the manager handles or sends on. */
#define MSG_CMD_FAIL_REASON 0x30f     /* value: the command connection's failure reason after a logon failure;
                                         passed on from the private plug-in: its parameters-allowed flag */
#define MSG_SMART_ALARM_TO_HOST 0x3c0 /* the smart-alarm record, to the host */
#define MSG_ALARM_NOTICE_TO_HOST 0x3c1
#define MSG_SERIAL_DATA 0x500         /* NvsComData (feedbay.h) */
#define MSG_AUDIO_ENCODER 0x603       /* reported: the audio encoder word kept with the talk state */
#define MSG_ALARM_IN_OBJECT 0x1050    /* to the host: {level, alarm-input alarm object} */
#define MSG_DEVICE_TYPE 0x1070        /* reported: fisheye mark */
#define MSG_TO_HOST_100B 0x100b       /* kind-10 reports, to the host */
#define MSG_TO_HOST_F000C 0xf000c     /* the one kind-7 report, to the host as kind 2 */
#define CHN_ATTR_PARAM_54 0x54        /* reported: 64 bytes */
#define CHN_ATTR_ALARM_IN_LEVEL 0x221
#define CHN_ATTR_VEHICLE_MOTION_STATE 0x226
#define CHN_ATTR_SMART_ALARM 0x240    /* reported: the 344-byte smart-alarm record */
#define CHN_ATTR_ALARM_NOTICE 0x261
#define CHN_ATTR_DZ_REPORT 0x105c     /* reported; to the host as CHN_ATTR_DZ_TO_HOST */
#define CHN_ATTR_PARAM_5201 0x5201
#define CHN_ATTR_PARAM_5202 0x5202
#define CHN_ATTR_DZ_TO_HOST 0x9021
#define CHN_ATTR_BACKUP_FIRST 0x2100 /* 0x2100 to 0x2104: backup-channel settings, manager-level */
#define CHN_ATTR_BACKUP_LAST 0x2104
#define MSG_CONNECT_80 0x80          /* connection reports the manager only forwards */
#define MSG_CONNECT_81 0x81
#define MSG_CONNECT_30D 0x30d
#define MSG_VIDEO_HEADER_TO_HOST 0x1002 /* MSG_VIDEO_HEADER as the host gets it */
#define MSG_PACK_FAILED_NOTICE 0xf0019  /* MSG_PACK_FAILED as the host's event callback gets it */

/* Plug-in command of a camera activation (DoCmd, handle NULL). */
#define NVS_CMD_ACTIVATE 0x1011

/* Channel commands are numbered apart from the message ids; the same stream
 * offsets address the second and third stream. Forwarded to a plug-in. */
#define NVS_CMD_PUSH_DATA 0xF0009 /* argument: {data pointer, length} */
#define NVS_CMD_BATCH_START 0x306 /* null handle; the host's IPCHAN_CMD_BATCH_START */
#define NVS_CMD_BATCH_STOP 0x307
#define NVS_CMD_CHANGE_MAC 0xF0019 /* the host's IPCHAN_CMD_CHANGE_MAC; a null handle is passed on */
#define NVS_CMD_F001A 0xF001A     /* the host's IPCHAN_CMD_F0015 */
#define NVS_CMD_VERSION 0xF0201   /* char *: the plug-in's version text */

/* Plug-in attributes the manager passes on as they come. */
#define NVS_ATTR_TALK_ENCODER 0x605  /* value: the talk audio encoder */
#define NVS_ATTR_TALK_SAMPLE 0x606   /* value: the talk sample rate */
#define NVS_ATTR_VENDOR_DEFAULTS 0x9032 /* vendor light and detection settings to defaults */

/* Frame package: a package of the host's hub whose first word holds its
 * byte count and whose data, from byte 8, starts with this header; then the
 * video (u32VideoLen bytes), u16AudioNum audio blocks of u16AudioLen bytes
 * and the 8-byte trailer "FEOF". u32FrameSize counts all but the trailer.
 * A picture stream's package with u16AudioNum 4 is a composite snapshot. */
typedef struct FrameHeader {
  uint32_t u32Magic;  /* FRAME_MAGIC */
  uint32_t u32FrameSize;
  uint8_t u8FrameType; /* 0 I-frame, 1 other */
  uint8_t u8Reserved0[3];
  uint32_t u32FrameNo;
  uint32_t u32TimeStamp; /* ms */
  uint32_t u32VideoLen;
  uint16_t u16AudioNum;
  uint16_t u16AudioLen;
  uint8_t u8AudioType;
  uint8_t u8Reserved1;
  /* Bits 0-1 equal to 2: the payload is encrypted; bits 6-7 equal to 2 on
   * an I-frame: the second encryption kind (the whole payload). */
  uint16_t u16Crypt;
} FrameHeader;
QX_ASSERT_SIZE32(FrameHeader, 32);
#define FRAME_MAGIC 0x02000000u

/* Value of a serial-data report (event kind 4, message 0x500). At most 87
 * data bytes are taken. */
typedef struct NvsComData {
  void *m_pData;
  int32_t m_iLength;
  int32_t m_iComId; /* serial port */
} NvsComData;

/* Callbacks handed to Init. A report's channel list names the manager
 * channels bound to the reporting stream; `msg` is a value or a pointer to a
 * record valid only during the call. */
typedef int (*cbEvent)(TIpChan **chans, int count, int kind, int msgId, void *msg);
/* The package is a package of the host's hub on which the caller holds a
 * reference for the call; the manager takes its own for what it keeps. */
typedef int (*cbData)(TIpChan **chans, int count, void *package, int length, int frameType);
/* A null record: the plug-in has finished its search. */
typedef int (*cbSearch)(const NvsModule *module, const SearchRecord *record);

/* Plug-in entry point, exported by name. Returns the plug-in's table (valid
 * for the life of the process) or NULL when it cannot start. */
typedef NvsModule *(*NvsModuleInit)(int deviceCount, cbEvent event, cbData data,
                                    cbSearch search);

/* The module table. `h` is the connection handle that Connect returned;
 * `rec` a caller-owned record valid only during the call. A slot left NULL
 * counts as success: the manager treats it as answering 0.
 *
 * DisConnect: when the first call answers non-zero the manager calls it once
 * more with the same handle, so a failed DisConnect must leave the handle
 * valid.
 *
 * The calls between manager and plug-in keep one rule: a thread never waits
 * for a lock while it holds one that a thread calling into it may need.
 * - The manager calls no slot while it holds a channel's record mutex or
 *   field lock. It holds a channel's connection lock across Connect and
 *   DisConnect (and across its other connection changes), but no thread
 *   inside a report, a frame or a slot ever waits for that lock.
 * - A plug-in calls cbEvent and cbData (a report, a frame) holding no lock
 *   that any of its slots waits for. The manager answers by calling the
 *   host, and the host may call any entry point from inside: any slot may
 *   come back on the reporting thread, DisConnect included, or on another
 *   thread meanwhile.
 * - Host code that the host handed a plug-in (a gate hook, a playback or
 *   record-query callback) is called as a report is: with no lock held that
 *   a slot waits for, after DisConnect(h, chan) returns never about chan,
 *   and through a slot wrapper of the manager's (feedbay_module_DoCmd with a
 *   table whose DoCmd slot makes the call), which marks the thread as inside
 *   a call, so that a connection change the host asks for there is made
 *   after it rather than waited for.
 * - A slot may be called from any thread, a plug-in's own from inside one of
 *   its reports included. It takes its locks as it does anywhere else and
 *   answers as it would outside a report: never -1, an empty text or a
 *   skipped setting because a lock was busy. ForceIFrame never waits for a
 *   camera: it queues the request.
 * - A report about a Connect that answers NULL (a refusal) reaches the
 *   manager before that Connect returns, or not at all: with no handle there
 *   is no DisConnect to wait for it, and the host may free chan at once.
 * - After DisConnect(h, chan) returns, no report and no frame names chan: it
 *   waits for those in flight on other threads (one of its own thread, if a
 *   plug-in ever gets there, ends after it returns). The manager itself
 *   never connects or disconnects from inside a report or a frame: a change
 *   the host asks for there is made once the report has returned.
 * - The manager calls no slot with a handle whose DisConnect has begun, and
 *   calls DisConnect with no slot call of that handle in flight but ones of
 *   its own thread. */
struct NvsModule {
  int32_t m_iModuleType;
  char m_cModuleName[128];
  int32_t m_iNum;
  /* 0 */ int (*module_SetTime)(void *h, int year, int month, int day, int hour, int minute,
                                int second);
  /* 1 */ int (*module_SetTimeZone)(void *h, int zone);
  /* 2 */ int (*module_SetVideoPara)(void *h, void *rec); /* {hue, bright, contrast, sat} */
  /* 3 */ int (*module_SetFrameRate)(void *h, int v);
  /* 4 */ int (*module_SetIFrameRate)(void *h, int v);
  /* 5 */ int (*module_SetBitRate)(void *h, int v);
  /* 6: server type 0 gets a pointer to the 408-byte three-stream video
   * record, every other type the size code (bit 31: second stream). */
  /* 6 */ int (*module_SetVideoSize)(void *h, void *value);
  /* 7 */ int (*module_SetVideoProfile)(void *h, int v);
  /* 8 */ int (*module_SetAideoEnType)(void *h, int v);
  /* 9 */ int (*module_SetStreamType)(void *h, int v);
  /* 10 */ int (*module_SetVideoQuality)(void *h, int v);
  /* 11 */ int (*module_SetEncodeType)(void *h, int v);
  /* 12 */ int (*module_SetAudioSample)(void *h, int v);
  /* 13 */ int (*module_SetVencType)(void *h, int v);
  /* 14 */ int (*module_SetInputNorm)(void *h, int v);
  /* 15 */ int (*module_SetColorToGray)(void *h, int v);
  /* 16 */ int (*module_SetVideoCovArea)(void *h, void *rec);
  /* 17: rec {w0, w1, w2, kind: 1 time, 2 title} */
  /* 17 */ int (*module_SetOsdDisplay)(void *h, void *rec);
  /* 18: rec {kind: 1 title, 2 time, 4 text; colour} (another numbering) */
  /* 18 */ int (*module_SetOsdColor)(void *h, void *rec);
  /* 19 */ int (*module_SetOsdTitle)(void *h, void *v);
  /* 20 */ int (*module_SetOsdTime)(void *h, void *v);
  /* 21 */ int (*module_SetOsdChannnelTitlePara)(void *h, void *v);
  /* 22 */ int (*module_SetOsdChannnelTitleEnable)(void *h, void *v);
  /* 23 */ int (*module_SetOsdTimePara)(void *h, void *v);
  /* 24 */ int (*module_SetOsdTimeEnable)(void *h, void *v);
  /* 25 */ int (*module_SetOsdLogPara)(void *h, void *v);
  /* 26 */ int (*module_SetOsdLogEnable)(void *h, void *v);
  /* 27 */ int (*module_SetOsdTextPara)(void *h, void *v);
  /* 28 */ int (*module_SetOsdTextEnable)(void *h, void *v);
  /* 29 */ int (*module_SetInportEnable)(void *h, void *v);
  /* 30 */ int (*module_SetInputAlarmMode)(void *h, void *v);
  /* 31 */ int (*module_SetAlarmVideoLostEnanle)(void *h, void *v);
  /* 32 */ int (*module_SetMotionAlarmEnable)(void *h, void *v);
  /* 33 */ int (*module_SetMotionAlarmThreshold)(void *h, void *v);
  /* 34 */ int (*module_SetMotionAlarmArea)(void *h, void *rec); /* 18 x 22 byte grid */
  /* 35: h is NULL for module-level settings; value or record pointer */
  /* 35 */ int (*module_SetAttribute)(void *h, int id, void *value);
  /* 36 */ int (*module_ForceIFrame)(void *h);
  /* 37 */ int (*module_PtzContorl)(void *h, int iFormat, int iValue, int iComNum,
                                    void *ptProtocolData);
  /* 38 */ int (*module_Talk)(void *h, TIpChan *chan, int start);
  /* 39 */ int (*module_SendTalkData)(void *h, void *data, int length);
  /* 40 */ void *(*module_Connect)(TNVSITEM *item, TIpChan *chan);
  /* 41 */ int (*module_DisConnect)(void *h, TIpChan *chan);
  /* 42 */ int (*module_DoCmd)(void *h, int cmd, void *arg);
  /* 43 */ int (*module_GetAttribute)(void *h, int id, void *value);
  /* 44 */ int (*module_SetMoudAttribute)(NvsModule *self, int type, void *rec);
  /* 45 */ int (*module_SerchNvs)(int type); /* seconds, or <= 0 for none */
  /* 46 */ int (*module_StopSerchNvs)(int type);
  /* 47 */ int (*module_ChangeIp)(void *rec);
  /* 48 */ void (*module_Uninit)(void);
  /* 49 */ int (*module_GetDebug)(void *a, int b);
  /* 50 */ int (*module_GetNetCost)(void);
  /* 51 */ int (*module_SetEncrypt)(void *h, void *rec);
  /* 52 */ int (*module_SetNetCardConfig)(void *rec);
  cbEvent m_cbEvent;
  cbData m_cbData;
  cbSearch m_cbSearch;
};
QX_ASSERT_SIZE32(NvsModule, 360);

#define NVS_MODULE_SLOTS 53

/* Device connection record handed to Connect and copied whole by the
 * plug-ins. Texts are zero-terminated within their width. */
struct TNVSITEM {
  int32_t m_iType;         /* server type */
  char m_serName[40];      /* name, when the connect mode is neither 0 nor 3 */
  char m_serIP[40];        /* device address */
  char m_serProxy[40];
  int32_t m_serNetmode;    /* 0 TCP, 1 UDP, 2 multicast */
  int32_t m_iCoonectMod;   /* 0 by address, 3 by IPv6 address, others by name */
  int32_t m_iPort;
  int32_t m_serChan;
  int32_t m_serStream;     /* 0 main, 1 second, 2 third */
  char m_strUserName[41];
  char m_strUserPsw[41];
  char m_strVdecPsw[41];   /* stream decryption password */
  char m_cReserved[40];    /* zero */
  /* Used only in the private plug-in's copy: the logon key the device
   * handed out (8 bytes, not a text) and how credentials are encoded (0
   * digest, 1 digest with the key, 2 the device refused a logon). */
  char m_cLogonKey[9];
  int32_t m_iUseKey;
  int32_t m_iLogonType;    /* 0 recorder, 1 decoder */
  int32_t m_iMultPort;
  char m_serMultIP[40];
  char m_strRtspUrl[256];
};
QX_ASSERT_SIZE32(TNVSITEM, 624);

/* Found-device record of a LAN search (little-endian). Every text is cut to
 * its width less one; bytes a plug-in does not fill are 0. */
struct SearchRecord {
  char m_cMac[32];
  char m_cMask[40];
  char m_cGateWay[40];
  char m_cAddr2[40];
  char m_cUUID[40];
  char m_strServerType[32]; /* server kind label, e.g. "NVT" */
  char m_cIp[40];
  char m_cText264[40];
  int32_t m_iPort;
  int32_t m_iChanNum;
  char m_cName[32];         /* device name or manufacturer, or "***" */
  int32_t m_iValue344[3];
  char m_cText356[4][40];
  int32_t m_iValue516[2];
  int32_t m_iActivation;    /* 0 not activated, 1 activated, 2 unknown */
  char m_cText528[64];
  char m_cIpv6[64];
  int32_t m_iValue656;
  char m_cText660[64];
  char m_cText724[64];
  char m_strDevModel[64];
  char m_strBarcode[32];
  char m_strEthName[64];    /* interface the reply came in on */
};
QX_ASSERT_SIZE32(SearchRecord, 948);

/* The copy of a found device that the host's search callback receives. */
typedef struct SearchReport {
  char m_cMac[32];
  char m_cMask[40];
  char m_cGateWay[40];
  char m_cAddr2[40];
  int32_t m_iModuleType;    /* of the reporting plug-in */
  char m_cIp[40];
  int32_t m_iPort;
  int32_t m_iChanNum;
  char m_cUUID[40];
  char m_strServerType[32];
  char m_cText264[40];
  char m_cName[32];
  int32_t m_iValue344[3];
  char m_cText356[4][40];
  int32_t m_iValue516[2];
  int32_t m_iActivation;
  char m_cText528[64];
  char m_cIpv6[64];
  int32_t m_iValue656;
  char m_cText660[64];
  char m_cText724[64];
  char m_strDevModel[64];
  char m_strBarcode[32];
  char m_strEthName[64];
} SearchReport;
QX_ASSERT_SIZE32(SearchReport, 952);

/* Directory-server record handed to plug-in 0's SetMoudAttribute with
 * types 1 and 2 (servers 1 and 2) and 3 (the third record). */
typedef struct DdnsServerRecord {
  char m_cAddr[64];         /* at most 63 characters */
  char m_cResolved[64];     /* room the plug-in uses for the resolved address */
  int32_t m_iPort;
  char m_cAccount[16];
  char m_cPassword[16];
} DdnsServerRecord;
QX_ASSERT_SIZE32(DdnsServerRecord, 164);

QX_END_DECLS

#endif
