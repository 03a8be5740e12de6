/* Run-time print channels: up to eight text rings in memory (created by
 * libloglane's RtMsgEx_Reg), each dumped into a file of the run-time message
 * directory. Printing is on while the directory "./rt_debug" exists;
 * "./rt_debug/mode.txt" selects the global channel's lines by keyword and may
 * mirror them to a terminal ("/dev/pts/N:keywords"). */
#ifndef RT_PRINT_H
#define RT_PRINT_H

#include "qx_export.h"
#include "qx_rtchannel.h"

QX_BEGIN_DECLS

#define RT_CHANNELS 8
#define RT_LINE_MAX 4095
#define RT_KEYWORD_SIZE 128

QX_API extern int g_iRtPrintEn;
QX_API extern int g_iRtGlobalfd;

QX_API int rt_printf(int channel, const char *format, ...) __attribute__((format(printf, 2, 3)));
QX_API int Rt_PrintfNoGlobalfd(const char *keyword, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
QX_API int rt_JudgePrintEn(void);
QX_API int get_msg(RtMsgExChannel *channel, char *buffer, int size);
QX_API int get_msg0(char *buffer, int size);
QX_API int get_msg1(char *buffer, int size);
QX_API int get_msg2(char *buffer, int size);
QX_API int get_msg3(char *buffer, int size);
QX_API int get_msg4(char *buffer, int size);
QX_API int get_msg5(char *buffer, int size);
QX_API int get_msg6(char *buffer, int size);
QX_API int get_msg7(char *buffer, int size);
QX_API int find_empty_pointer(void);
QX_API int insert_global_pointer(int slot, RtMsgExChannel *channel);

QX_END_DECLS

#endif
