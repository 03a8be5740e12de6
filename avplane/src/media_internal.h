// Shared internals of libavplane.
#ifndef MEDIA_INTERNAL_H
#define MEDIA_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "mi_media.h"
#include "qx_log.h"
#include "qx_media.h"

#define MEDIA_LOG(level, ...)                                           \
  do {                                                                  \
    if (qx_GetLogmanEnable()) qx_printftomem(nullptr, "", level, __VA_ARGS__); \
  } while (0)
#define MEDIA_ERR(...) MEDIA_LOG(QX_LOG_ERROR, __VA_ARGS__)
#define MEDIA_INFO(...) MEDIA_LOG(QX_LOG_INFO, __VA_ARGS__)

// Run-time message log of libloglane, resolved when the host has it loaded.
extern "C" int RtMsg_WriteLog(int level, const char *format, ...) __attribute__((weak));

// Allocator over the base library's pools, one pool per source file.
int MppMem_Init(const char *name);
void *MppMem_Malloc(size_t size, const char *file, int line);
void *MppMem_Calloc(size_t count, size_t size, const char *file, int line);
void MppMem_Free(void *ptr, const char *file, int line);
void MppMem_ResetForTest();
// Requests made of the allocator so far (benchmarks check steady states).
uint64_t MppMem_AllocCount();

// Start-up pieces of the other sources.
void media_InitBindRecords();
void media_InitCascade();
void media_InitVdecErrors();
int media_audio_init();
int media_audioGetDebugInfo(char *buf, int size);
// Status text sections.
int media_VdecDebugText(char *buf, int size);
int media_VoDebugText(char *buf, int size);
// Display layer of a host display device (21: layer 1, others 0).
int media_VoLayerOf(int voDev);
bool media_ValidVoDev(int voDev);
// Width and height of a display-size code; 0 or -1 for a refused code.
int media_GetVoWH(int sizeCode, int *w, int *h);
// Binds a video layer to display device 0, sets it and enables it.
int media_StartVoVideoLayer(int layer, const MiDispLayerAttr &attr);
// A display port takes pictures of w x h: disable, set, enable, sync mode
// 2; the OR of the four results.
int media_ChangeVoSrcSize(int layer, int chn, MiDispPortAttr &attr, int w, int h);
// The same, only when the port's source size is not w x h already.
int media_SetVoSrcSize(int layer, int chn, int w, int h);
// Notes of failed window changes, for the status text.
int media_VoRectNotesText(char *buf, int size);
// The library's colour coach (opaque black), source of every fill.
const coach *media_ColorCoach();
// Clip rectangles of the logical channels, cleared at decoder start-up.
void media_ClearClipRects();
// Port of the registry (module id with 0x8000) as the SoC names it.

extern "C" MediaDispCallback g_pMediaCbk;

inline MiChnPort ToMi(const MediaChnPort &p) {
  return MiChnPort{p.enModId & ~0x8000, p.s32DevId, p.s32ChnId, p.s32PortId};
}

#endif
