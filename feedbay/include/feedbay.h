/* Host channel API of the IP-channel manager (libfeedbay): start-up and
 * shut-down, host callbacks, channel creation and destruction, and the
 * per-channel entry points that every channel record carries. */
#ifndef FEEDBAY_H
#define FEEDBAY_H

#include <stddef.h>
#include <stdint.h>
#include "feedbay_module.h"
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

/* The host's channel information. Texts are zero-terminated within their
 * width. */
typedef struct TIpChanInfor {
  int32_t m_iEnable;      /* 1: the channel is to be connected */
  int32_t m_iServerType;  /* plug-in position in the list; 3 = position 1 */
  char m_cReserved0[40];
  char m_strIp[40];       /* device address */
  char m_strProxy[40];
  int32_t m_iStream;      /* 0 main, 1 second, 2 third */
  int32_t m_iChannel;     /* device channel */
  int32_t m_iNetMode;     /* 2 multicast */
  int32_t m_iConnectMode; /* 0 by address, 3 by IPv6 address, others by name */
  int32_t m_iPort;
  char m_strUserName[21];
  char m_strUserPsw[21];
  char m_strVdecPsw[21];  /* stream decryption password */
  char m_cReserved1;
  int32_t m_iManagerWord;
  char m_strMultIp[40];
  int32_t m_iMultPort;
  char m_strRtspUrl[256];
  char m_cReserved2[4];
} TIpChanInfor;
QX_ASSERT_SIZE32(TIpChanInfor, 520);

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

#define IPCHAN_CONNECTED 0x101
#define IPCHAN_DISCONNECTED 0x100
#define IPCHAN_MESSAGE 1

/* The start of every channel record (16,704 bytes on the 32-bit target).
 * The host calls the entry points and writes m_pCallback after creation;
 * events for a record without it are dropped. */
typedef struct TIpChanHead {
  int32_t m_iChanNo; /* the logic channel number */
  IpChanSetAttr m_pSetAttribute;
  IpChanGetAttr m_pGetAttribute;
  IpChanDoCmd m_pDoCmd;
  IpChanGetLoad m_pGetLoad;
  IpChanCallback m_pCallback;
} TIpChanHead;

#define TIPCHAN_SIZE32 16704
#define TIPCHAN_OFF_CHANNO offsetof(TIpChanHead, m_iChanNo)             /* 0 */
#define TIPCHAN_OFF_SETATTR offsetof(TIpChanHead, m_pSetAttribute)      /* 4 */
#define TIPCHAN_OFF_GETATTR offsetof(TIpChanHead, m_pGetAttribute)      /* 8 */
#define TIPCHAN_OFF_DOCMD offsetof(TIpChanHead, m_pDoCmd)               /* 12 */
#define TIPCHAN_OFF_GETLOAD offsetof(TIpChanHead, m_pGetLoad)           /* 16 */
#define TIPCHAN_OFF_CALLBACK offsetof(TIpChanHead, m_pCallback)         /* 20 */
#define TIPCHAN_HEAD(chan) ((TIpChanHead *)(void *)(chan))

/* Host callback ids of SetCallBack. Init clears 4, 5 and 257, so the host
 * registers after Init. */
#define FEEDBAY_CB_ALARMER_REGISTER 4 /* (logic, 0x100, alarm-input object) */
#define FEEDBAY_CB_STREAM_CRYPT 5
#define FEEDBAY_CB_CONFIGURED 6       /* (logic, 1 configured / 0) */
#define FEEDBAY_CB_WORKER_ALIVE 7
#define FEEDBAY_CB_EVENT_MSG 8
#define FEEDBAY_CB_NO_VIDEO 9         /* (logic, 1 no video / 0 video again) */
#define FEEDBAY_CB_KEEPALIVE 15
#define FEEDBAY_CB_STREAM_CRYPT2 16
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
/* Frame interval in ms of a channel's stream (1: second stream). */
QX_API int GetFrameInterval(TIpChan *chan, int stream);
/* A new channel record, or NULL (no free slot, no memory, or a server type
 * outside the loaded list). An enabled channel is connected at once. */
QX_API TIpChan *CreateChannel(TIpChanPara *para);
/* Disconnects the channel and releases its record and slot once none of the
 * manager's threads can reach it. 0, or -1 for a record that is not live.
 * Call it from the host's thread, never from inside a manager callback. */
QX_API int DestroyChannel(TIpChan *chan);

QX_END_DECLS

#endif
