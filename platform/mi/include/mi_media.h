/* Our own software model of the SoC's media interface (system, decoder,
 * scaler, display, HDMI, 2-D graphics). Record layouts are ours; the call
 * names are those the media library uses. Every call returns 0 or an error
 * code of the MI_ERR_* family. */
#ifndef MI_MEDIA_H
#define MI_MEDIA_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* Error codes: 0xA0 | module | level | reason. */
#define MI_SUCCESS 0
#define MI_ERR_CODE(mod, reason) ((int)(0xA0002000u | ((unsigned)(mod) << 16) | (reason)))
#define MI_REASON_INVALID_DEV 0x01
#define MI_REASON_INVALID_CHN 0x02
#define MI_REASON_ILLEGAL_PARAM 0x03
#define MI_REASON_EXIST 0x04
#define MI_REASON_UNEXIST 0x05
#define MI_REASON_NULL_PTR 0x06
#define MI_REASON_NOT_CONFIG 0x07
#define MI_REASON_NOT_SUPPORT 0x08
#define MI_REASON_NOT_PERM 0x09
#define MI_REASON_NOMEM 0x0C
#define MI_REASON_NOBUF 0x0D
#define MI_REASON_BUF_EMPTY 0x0E
#define MI_REASON_BUF_FULL 0x0F
#define MI_REASON_NOT_READY 0x10
#define MI_REASON_BUSY 0x12
#define MI_REASON_TIMEOUT 0x13
/* The decoder's answer while its stream buffer is full. */
#define MI_ERR_VDEC_BUF_FULL ((int)0xA008200Fu)

typedef enum {
  MI_MOD_SYS = 0,
  MI_MOD_AI = 4,
  MI_MOD_AO = 5,
  MI_MOD_VDEC = 8,
  MI_MOD_DIVP = 12,
  MI_MOD_GFX = 13,
  MI_MOD_VDISP = 14,
  MI_MOD_DISP = 15,
  MI_MOD_HDMI = 16
} MiModId;

/* A channel port. Display input ports: device 0, channel = input port of
 * layer 0, or 16 for the picture-in-picture layer's port 0. */
typedef struct MiChnPort {
  int modId;
  int devId;
  int chnId;
  int portId;
} MiChnPort;

typedef enum { MI_LINK_FRAME = 0, MI_LINK_REALTIME = 1 } MiLinkType;

typedef enum {
  MI_PIXFMT_ARGB8888 = 0,
  MI_PIXFMT_ARGB1555 = 10,
  MI_PIXFMT_YUV420SP = 11 /* two planes: luma, then interleaved chroma */
} MiPixelFormat;

typedef struct MiRect {
  int x;
  int y;
  int width;
  int height;
} MiRect;

/* ---- SYS ---- */
typedef struct MiSysVersion {
  char text[64];
} MiSysVersion;

/* A frame buffer as the model hands it out or takes it in. */
typedef struct MiBufInfo {
  uint64_t pts;
  int pixelFormat;
  int width;
  int height;
  int stride[2];   /* bytes per line of each plane */
  uint64_t phyAddr[2];
  void *virAddr[2];
  int origin;      /* decoder channel that produced it, -1 for injected */
  uint32_t seq;    /* frame number at its origin */
} MiBufInfo;

typedef struct MiBufConf {
  int pixelFormat;
  int width;
  int height;
  uint64_t pts;
} MiBufConf;

typedef uint64_t MiBufHandle;

typedef struct MiPrivPoolCfg {
  int cfgType;   /* 2: per-device pool */
  int create;
  int modId;
  int devId;
  uint32_t heapSize;
} MiPrivPoolCfg;

QX_API int MI_SYS_Init(void);
QX_API int MI_SYS_GetVersion(MiSysVersion *version);
QX_API int MI_SYS_GetCurPts(uint64_t *pts);
QX_API int MI_SYS_InitPtsBase(uint64_t base);
QX_API int MI_SYS_SyncPts(uint64_t pts);
QX_API int MI_SYS_BindChnPort2(const MiChnPort *src, const MiChnPort *dst, uint32_t srcRate,
                               uint32_t dstRate, int linkType, uint32_t linkParam);
QX_API int MI_SYS_UnBindChnPort(const MiChnPort *src, const MiChnPort *dst);
QX_API int MI_SYS_SetChnOutputPortDepth(const MiChnPort *port, uint32_t userDepth,
                                        uint32_t totalDepth);
QX_API int MI_SYS_MMA_Alloc(const char *heapName, uint32_t size, uint64_t *phyAddr);
QX_API int MI_SYS_MMA_Free(uint64_t phyAddr);
QX_API int MI_SYS_Mmap(uint64_t phyAddr, uint32_t size, void **virAddr, int cached);
QX_API int MI_SYS_Munmap(void *virAddr, uint32_t size);
QX_API int MI_SYS_ChnOutputPortGetBuf(const MiChnPort *port, MiBufInfo *info, MiBufHandle *handle);
QX_API int MI_SYS_ChnOutputPortPutBuf(MiBufHandle handle);
/* timeoutMs < 0 waits for ever. */
QX_API int MI_SYS_ChnInputPortGetBuf(const MiChnPort *port, const MiBufConf *conf, MiBufInfo *info,
                                     MiBufHandle *handle, int timeoutMs);
QX_API int MI_SYS_ChnInputPortPutBuf(MiBufHandle handle, const MiBufInfo *info, int drop);
QX_API int MI_SYS_ChnPortInjectBuf(MiBufHandle handle, const MiChnPort *port);
/* Copies a rectangle between two frames given by physical addresses. */
QX_API int MI_SYS_BufBlitPa(const MiBufInfo *dst, const MiRect *dstRect, const MiBufInfo *src,
                            const MiRect *srcRect);
QX_API int MI_SYS_ConfigPrivateMMAPool(const MiPrivPoolCfg *cfg);

/* ---- VDEC ---- */
typedef enum { MI_CODEC_H264 = 0, MI_CODEC_H265 = 1, MI_CODEC_JPEG = 2 } MiCodec;
typedef enum { MI_VIDEO_STREAM = 0, MI_VIDEO_FRAME = 1 } MiVideoMode;

typedef struct MiVdecChnAttr {
  int codec;
  int width;
  int height;
  uint32_t bufSize;   /* stream buffer bytes */
  int videoMode;
  int refFrames;
  int priority;
  int extra;          /* decoder-specific setting */
} MiVdecChnAttr;

typedef struct MiVdecStream {
  const uint8_t *data;
  uint32_t length;
  uint64_t pts;
  int endOfFrame;
  int repeat;         /* keep this frame for MI_VDEC_DecRepeatFrame */
} MiVdecStream;

typedef struct MiVdecOutputAttr {
  int width;
  int height;
} MiVdecOutputAttr;

QX_API int MI_VDEC_CreateChn(int chn, const MiVdecChnAttr *attr);
QX_API int MI_VDEC_GetChnAttr(int chn, MiVdecChnAttr *attr);
QX_API int MI_VDEC_SetOutputPortAttr(int chn, const MiVdecOutputAttr *attr);
QX_API int MI_VDEC_GetOutputPortAttr(int chn, MiVdecOutputAttr *attr);
QX_API int MI_VDEC_StartChn(int chn);
QX_API int MI_VDEC_StopChn(int chn);
QX_API int MI_VDEC_SetDisplayMode(int chn, int mode);
/* waitMs: 0 no wait, < 0 for ever. */
QX_API int MI_VDEC_SendStream(int chn, const MiVdecStream *stream, int waitMs);
/* stop 0: show the kept frame once more; 1: leave repeat mode. */
QX_API int MI_VDEC_DecRepeatFrame(int chn, int stop);
QX_API int MI_VDEC_DestroyChn(int chn);

/* ---- DIVP ---- */
typedef struct MiDivpChnAttr {
  int maxWidth;
  int maxHeight;
  MiRect crop;        /* width 0: whole picture */
  int mirror;
  int flip;
  int rotate;
  int diMode;
  int tnrLevel;
} MiDivpChnAttr;

typedef struct MiDivpOutputAttr {
  int width;
  int height;
  int pixelFormat;
  int compress;
} MiDivpOutputAttr;

QX_API int MI_DIVP_CreateChn(int chn, const MiDivpChnAttr *attr);
QX_API int MI_DIVP_StartChn(int chn);
QX_API int MI_DIVP_GetChnAttr(int chn, MiDivpChnAttr *attr);
QX_API int MI_DIVP_SetChnAttr(int chn, const MiDivpChnAttr *attr);
QX_API int MI_DIVP_GetOutputPortAttr(int chn, MiDivpOutputAttr *attr);
QX_API int MI_DIVP_SetOutputPortAttr(int chn, const MiDivpOutputAttr *attr);
QX_API int MI_DIVP_StopChn(int chn);
QX_API int MI_DIVP_DestroyChn(int chn);

/* ---- DISP ---- */
#define MI_DISP_INTF_VGA 2
#define MI_DISP_INTF_HDMI 5

typedef struct MiDispPubAttr {
  uint32_t bgColor;
  int intf;
  int timing;
} MiDispPubAttr;

typedef struct MiDispLayerAttr {
  MiRect dispWin;
  int width;
  int height;
  int pixelFormat;
} MiDispLayerAttr;

typedef struct MiDispPortAttr {
  MiRect dispWin;   /* window in the layer */
  int srcWidth;     /* size of the pictures the port takes */
  int srcHeight;
} MiDispPortAttr;

typedef struct MiDispCsc {
  int matrix;
  int luma;
  int contrast;
  int hue;
  int saturation;
  int sharpness;
  int gain;
} MiDispCsc;

QX_API int MI_DISP_SetPubAttr(int dev, const MiDispPubAttr *attr);
QX_API int MI_DISP_Enable(int dev);
QX_API int MI_DISP_Disable(int dev);
QX_API int MI_DISP_BindVideoLayer(int layer, int dev);
QX_API int MI_DISP_UnBindVideoLayer(int layer, int dev);
QX_API int MI_DISP_SetVideoLayerAttr(int layer, const MiDispLayerAttr *attr);
QX_API int MI_DISP_GetVideoLayerAttr(int layer, MiDispLayerAttr *attr);
QX_API int MI_DISP_EnableVideoLayer(int layer);
QX_API int MI_DISP_DisableVideoLayer(int layer);
QX_API int MI_DISP_GetInputPortAttr(int layer, int port, MiDispPortAttr *attr);
QX_API int MI_DISP_SetInputPortAttr(int layer, int port, const MiDispPortAttr *attr);
QX_API int MI_DISP_EnableInputPort(int layer, int port);
QX_API int MI_DISP_DisableInputPort(int layer, int port);
QX_API int MI_DISP_SetInputPortSyncMode(int layer, int port, int mode);
QX_API int MI_DISP_PauseInputPort(int layer, int port);
QX_API int MI_DISP_ResumeInputPort(int layer, int port);
QX_API int MI_DISP_StepInputPort(int layer, int port);
QX_API int MI_DISP_ShowInputPort(int layer, int port);
QX_API int MI_DISP_HideInputPort(int layer, int port);
QX_API int MI_DISP_ClearInputPortBuffer(int layer, int port, int clearAll);
QX_API int MI_DISP_SetZoomInWindow(int layer, int port, const MiRect *win);
QX_API int MI_DISP_GetHdmiParam(int dev, MiDispCsc *param);
QX_API int MI_DISP_SetHdmiParam(int dev, const MiDispCsc *param);
QX_API int MI_DISP_GetVgaParam(int dev, MiDispCsc *param);
QX_API int MI_DISP_SetVgaParam(int dev, const MiDispCsc *param);

/* ---- HDMI ---- */
#define MI_HDMI_EVENT_PLUG 0
#define MI_HDMI_EVENT_UNPLUG 1
#define MI_HDMI_EDID_MAX 512

typedef int (*MiHdmiEventFn)(int hdmi, int event, void *param, void *user);

typedef struct MiHdmiInitParam {
  MiHdmiEventFn onEvent;
  void *user;
} MiHdmiInitParam;

typedef struct MiHdmiAttr {
  int connected;
  int videoEnable;
  int timing;
  int outputMode;   /* 0 HDMI, 2 DVI */
  int colorType;    /* 0 RGB, 2 YCbCr 4:4:4 */
  int deepColor;
  int audioEnable;
  int audioMultiChannel;
  int audioRate;    /* sample-rate code */
  int audioBits;
  int audioCoding;
  int aviInfoFrame;
  int audioInfoFrame;
  int spdInfoFrame;
} MiHdmiAttr;

typedef struct MiHdmiEdid {
  int valid;
  uint32_t length;
  uint8_t bytes[MI_HDMI_EDID_MAX];
} MiHdmiEdid;

typedef struct MiHdmiSinkInfo {
  int connected;
  int hdmiSupported;  /* 0: DVI sink */
  int ycbcr444;
} MiHdmiSinkInfo;

typedef struct MiHdmiDrvCurrent {
  uint8_t value[11];
} MiHdmiDrvCurrent;

QX_API int MI_HDMI_Init(const MiHdmiInitParam *param);
QX_API int MI_HDMI_DeInit(void);
QX_API int MI_HDMI_Open(int hdmi);
QX_API int MI_HDMI_GetAttr(int hdmi, MiHdmiAttr *attr);
QX_API int MI_HDMI_SetAttr(int hdmi, const MiHdmiAttr *attr);
QX_API int MI_HDMI_Start(int hdmi);
QX_API int MI_HDMI_Stop(int hdmi);
QX_API int MI_HDMI_ForceGetEdid(int hdmi, MiHdmiEdid *edid);
QX_API int MI_HDMI_GetSinkInfo(int hdmi, MiHdmiSinkInfo *info);
QX_API int MI_HDMI_SetAnalogDrvCurrent(int hdmi, const MiHdmiDrvCurrent *current);

/* ---- GFX ---- */
typedef struct MiGfxSurface {
  uint64_t phyAddr;
  int pixelFormat;   /* any MI_PIXFMT_*; a two-plane surface has its chroma
                      * plane right after the luma lines, same stride */
  int width;
  int height;
  int stride;        /* bytes per line */
} MiGfxSurface;

/* Copies (and scales, nearest pixel) srcRect of src into dstRect of dst;
 * both rectangles are clipped to their surfaces. */
QX_API int MI_GFX_BitBlit(const MiGfxSurface *src, const MiRect *srcRect, const MiGfxSurface *dst,
                          const MiRect *dstRect, uint16_t *fence);
QX_API int MI_GFX_WaitAllDone(int waitAll, uint16_t fence);

QX_END_DECLS

#endif
