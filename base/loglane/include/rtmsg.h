/* Run-time message registry. RtMsg_Init mounts a small memory file system as
 * the message directory (normally "/mnt/rtmsg"), where the registry keeps one
 * text file per registered module (rewritten every few seconds from the
 * module's dump function), the levelled "log", the "cfg" file
 * ("interval level-limit line-limit") and the thread register "threads". It
 * also creates the run-time print channels of libqorvex and runs the
 * run-time printer, which serves requests written to "rtmsg_RunTimeProc". */
#ifndef RTMSG_H
#define RTMSG_H

#include <pthread.h>
#include <stdio.h>
#include "qx_export.h"
#include "qx_rtchannel.h"

QX_BEGIN_DECLS

#define RTMSG_DIR_MAX 255
#define RTMSG_NAME_MAX 20
#define RTMSG_MODULES_MAX 63
#define RTMSG_BUFFER_SIZE 65536
#define RTMSG_KEYWORD_MAX 19

/* Fills `buffer` (of `size` bytes) with a terminated text. */
typedef int (*RtMsgDumpFunc)(char *buffer, int size);
/* Writes its lines with RtMsg_PutLine. */
typedef void (*RtMsgLineFunc)(void);
/* Prints into `output` for the argument text of a print request. */
typedef void (*RtMsgPrintFunc)(FILE *output, const char *argument);

/* RtMsgExChannel, a run-time print channel, is in qx_rtchannel.h. */

/* One entry of the printer registry. */
typedef struct RtmsgPrintInfo {
  char m_strKeyWord[RTMSG_KEYWORD_MAX + 1];
  RtMsgPrintFunc m_pPrintFunc;
} RtmsgPrintInfo;
QX_ASSERT_SIZE32(RtmsgPrintInfo, 24);

QX_API int RtMsg_Init(const char *directory, int sizeMiB);
QX_API void RtMsg_UnInit(void);
QX_API int RtMsg_Reg(const char *name, RtMsgDumpFunc dump);
QX_API int RtMsg_RegV2(const char *name, RtMsgLineFunc lines);
QX_API int RtMsg_PutLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
QX_API int RtMsg_FlushProcMsg(void);
/* level 0..5; 0 written, -1 refused. */
QX_API int RtMsg_WriteLog(unsigned int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
QX_API void *RtMsg_WriteProcMsgTask(void *arg);

/* Channel number 1..8; -1 null name, -10 no free slot, -11 no memory. */
QX_API int RtMsgEx_Reg(const char *name, int wrapFlag);
QX_API int RtMsgEx_gFlag(RtMsgExChannel *channel, int bit);
QX_API void RtMsgEx_sFlag(RtMsgExChannel *channel, int bit, int on);

QX_API int rtmsg_RunTimePrinterRegister(const char *keyword, RtMsgPrintFunc print);
QX_API int rtmsg_InitRunTimePrinter(void);
QX_API void *pthread_rtmsgRunTimePrinter(void *arg);
QX_API void codecoverage_debug(void);
QX_API extern void *g_pRtmsgPrintInfoList;

/* Helpers of the registry. */
/* Opens `name` in the message directory for writing (created or emptied). */
QX_API FILE *inner_openMsgFile(const char *name);
/* Splits `text` at blanks into at most `maxFields` fields of `fieldSize`
 * bytes each; returns the number of fields (text beyond the last is
 * ignored). */
QX_API int inner_SplitStringToArray(const char *text, char *fields, int maxFields, int fieldSize);
/* Reads "cfg" again: 0 when it parsed, -1 when it was repaired. */
QX_API int inner_AnalyCfgFile(void);
/* Adds a module; exactly one of the functions is set. 0 or -1. */
QX_API int inner_CreateNewModuInfo(const char *name, RtMsgDumpFunc dump, RtMsgLineFunc lines);

QX_END_DECLS

#endif
