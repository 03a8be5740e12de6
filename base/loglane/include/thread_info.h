/* Thread registry: one record per kernel thread id, in a red-black tree of
 * the host. Every long-running thread body calls ThrInfo_DoRecord first and
 * ThrInfo_Clear last. */
#ifndef THREAD_INFO_H
#define THREAD_INFO_H

#include <stdio.h>
#include <time.h>
#include "qx_export.h"
#include "qx_threadrecord.h"
#include "qxhost_rbtree.h"

QX_BEGIN_DECLS

#define THRINFO_NAME_SIZE 32
#define THRINFO_SAVE_BUFFER 32768
#define THRINFO_MAX_BANNERS 201

typedef struct ThrInfo {
  struct rb_node node;
  int threadId;
  char name[THRINFO_NAME_SIZE];
  time_t startTime;
  int line;
  void *argument;
} ThrInfo;

/* ThrInfo_DoRecord and ThrInfo_Clear: qx_threadrecord.h. */
QX_API int ThrInfo_GetDebugInfo(char *buffer, int size);
QX_API int ThrInfo_Save(const char *path);
QX_API int ThrInfo_SearchForTest(long threadId, int *comparisons);

/* The thread register file ("threads" in the run-time message directory),
 * NULL while the registry is not set up, and the count of banners in it. */
QX_API extern FILE *fpThreadFile;
QX_API extern int g_iProcThreadNum;

QX_END_DECLS

#endif
