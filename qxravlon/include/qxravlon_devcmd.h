/* Records the host hands to the private-protocol plug-in for its device
 * commands (record query, playback, backup sessions, audio samples,
 * passwords, daylight saving) and the record-file entries of a query
 * answer. Offsets are those of the 32-bit target. */
#ifndef QXRAVLON_DEVCMD_H
#define QXRAVLON_DEVCMD_H

#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

struct NvsItem;
struct VideoChannel;

/* Daylight-saving record of command 0xf00f6 (words 3 to 7 are read). */
typedef struct NvsDstRecord {
  int32_t m_iReserved[3];
  int32_t m_iEnable;
  int32_t m_iTimeZone;
  int32_t m_iStartRule;  /* month - 1, week (0-3, 4 last), weekday, hour: one byte each */
  int32_t m_iEndRule;
  int32_t m_iExtra;
} NvsDstRecord;

/* Play-audio record of attribute 0x5107. */
typedef struct NvsPlayAudio {
  int32_t m_iAudioID;
  int32_t m_iType;  /* 1: the custom sample list */
  int32_t m_iReserved[2];
  char m_cName[64];  /* from byte 16 */
  int32_t m_iValue;  /* at byte 80 */
} NvsPlayAudio;

/* Password record of attribute 0x9010: three texts of up to 32 bytes. */
typedef struct NvsPasswordRecord {
  char m_cText[3][32];
} NvsPasswordRecord;

/* Password-recovery record of attribute 0x88. */
typedef struct NvsRecoverRecord {
  int32_t m_iReserved;
  int32_t m_iKind;
  char m_cContact[64];  /* from byte 8 */
} NvsRecoverRecord;

/* Record-query callbacks: the entries (query id, entries, count, total) */
/* and the end (0, query id, 0x100ca). */
typedef int (*NvsRecEntriesCb)(intptr_t queryId, intptr_t entries, intptr_t count, intptr_t total);
typedef int (*NvsRecEndCb)(intptr_t zero, intptr_t queryId, intptr_t code);
#define NVS_REC_QUERY_END 0x100ca

/* Record-query request of command 0x2010. */
typedef struct NvsRecQuery {
  int32_t m_iReserved0[2];
  int32_t m_iQueryId;  /* 8 */
  int32_t m_iReserved1[3];
  int32_t m_iChannel;  /* 24: used by query kind 3 */
  uint8_t m_cReserved2[133];
  uint8_t m_cByte161;
  uint8_t m_cByte162;
  uint8_t m_cReserved3[13];
  int64_t m_llValue;     /* 176 */
  int32_t m_iBeginTime;  /* 184, seconds */
  int32_t m_iEndTime;    /* 188 */
  char m_cText1[64];     /* 192 */
  char m_cText2[64];     /* 256 */
  int32_t m_iWord320;
  uint32_t m_uiPageSize;  /* 324 */
  int32_t m_iReserved4[4];
  NvsRecEntriesCb m_pfEntries;  /* 344 */
  NvsRecEndCb m_pfEnd;          /* 348 */
  int32_t m_iReserved5;
  int32_t m_iQueryKind;  /* 356 */
  int32_t m_iValid;      /* 360: must be 1 */
} NvsRecQuery;
#define NVS_QUERY_KIND_CHANNEL 3

/* One recorded file of a query answer (200 bytes). */
typedef struct RecFileInfo {
  int32_t m_iChannel;
  int32_t m_iZero;
  int32_t m_iDevRecType;
  uint8_t m_cOne;
  uint8_t m_cReserved[35];
  int32_t m_iRecType;  /* 48: 3, 7 or 5 */
  char m_cFileName[32];
  uint8_t m_cReserved2[32];
  int32_t m_iFileSize;   /* 116 */
  int32_t m_iBeginTime;  /* 120 */
  int32_t m_iEndTime;    /* 124 */
  uint8_t m_cReserved3[72];
} RecFileInfo;

/* Playback commands. */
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

typedef int (*NvsVodDataCb)(int wireChan, int vodId, const void *data, int len, struct VideoChannel *vc);
typedef int (*NvsVodMsgCb)(int wireChan, int vodId, int msgType);

/* The 160 parameter bytes of a playback request. */
typedef struct NvsVodParam {
  char m_cText[64];  /* ends in "TM:...:<channel>" */
  int32_t m_iValueA;  /* 64 */
  int32_t m_iReserved0;
  int32_t m_iValueB;  /* 72 */
  int32_t m_iValueC;  /* 76 */
  int32_t m_iReserved1;
  int32_t m_iValueD;  /* 84 */
  char m_cTextE[64];  /* 88 */
  NvsVodDataCb m_pfData;  /* 152 */
  NvsVodMsgCb m_pfMsg;    /* 156 */
} NvsVodParam;

typedef struct NvsVodRequest {
  int32_t m_iVodId;
  NvsVodParam m_stParam;  /* other commands: words 0-2 carry the arguments */
  int32_t m_iCommand;
} NvsVodRequest;

/* Backup control record of attributes 0x2100-0x2104. */
typedef struct NvsBackupCtrl {
  struct NvsItem *m_pNvs;
  void *m_pArg;  /* TNVSITEM, NvsRecQuery, NvsVodRequest or int * (state) */
  /* Set by the logon: a record reused by another session no longer matches. */
  uint32_t m_uiGeneration;
} NvsBackupCtrl;

QX_ASSERT_SIZE32(NvsPlayAudio, 84);
QX_ASSERT_SIZE32(RecFileInfo, 200);
QX_ASSERT_SIZE32(NvsVodParam, 160);
QX_ASSERT_SIZE32(NvsBackupCtrl, 12);

QX_END_DECLS

#endif
