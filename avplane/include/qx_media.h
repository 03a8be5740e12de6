/* libavplane: the recorder's decode and display layer over the SoC media
 * interface. Only the host application calls it. Results: 0 success, -1 a
 * bad argument or refused call, otherwise the SoC's error code. */
#ifndef QX_MEDIA_H
#define QX_MEDIA_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* ---- core ---- */
typedef struct MediaMmaBuf {
  int reserved[2];
  uint32_t uBlkSize;
  uint64_t uPhyaddr;
  void *uVirAddr; /* NULL when not mapped */
} MediaMmaBuf;

/* Frame description of a picture buffer. */
typedef struct MediaFrameDesc {
  uint64_t pts;
  int pixelFormat;
  uint64_t phyAddr[2];
  void *virAddr[2];
  uint16_t width;
  uint16_t height;
  uint32_t stride;
} MediaFrameDesc;

typedef struct coach {
  MediaMmaBuf buf;
  MediaFrameDesc frame;
} coach;

/* Display-information record given to the host's callback by value. */
typedef struct MediaDispInfo {
  int event; /* 0 a display is connected and described, 1 HDMI unplugged */
  int width;
  int height;
  int rate;
  int reserved[2];
} MediaDispInfo;
typedef void (*MediaDispCallback)(MediaDispInfo info);

typedef struct MediaMemOps {
  void *(*alloc)(unsigned int size);
  void (*free)(void *block);
} MediaMemOps;

#define MEDIA_INFO_AICONF 2
typedef struct MediaAiConf {
  int8_t s8NormAiCnt;
  int8_t s8MicAiCnt;
  int8_t s8NormAiChnCnt;
  int8_t s8MicAiChnCnt;
  int8_t normList[8];
  int8_t micList[8];
} MediaAiConf;

QX_ASSERT_SIZE32(MediaDispInfo, 24);
QX_ASSERT_SIZE32(MediaAiConf, 20);

QX_API int qxmedia_VbInit(void);
QX_API int qxmedia_Init(void);
QX_API int qxmedia_UnInit(void);
QX_API int qxmedia_CreatePool(int width, int height, MediaMmaBuf *buf);
QX_API int qxmedia_DestoryPool(MediaMmaBuf *buf);
QX_API coach *media_initCoach(int width, int height, void **virt, void **info);
QX_API int media_DestoryCoach(coach **pp);
QX_API int qxmedia_RegCallBack(int type, MediaDispCallback callback);
QX_API int qxmedia_RegMemOps(const MediaMemOps *ops);
QX_API int MediaInitChipInfo(void);
QX_API int MediaSetChipInfo(int slot, intptr_t value);
QX_API intptr_t MediaGetChipInfo(int slot);
QX_API int MediaGetVoHdNum(int device);
/* Returns the status text's length (it may exceed size; the text is cut). */
QX_API int qxmedia_GetDebugInfo(char *buf, int size);
QX_API int svp_com_printf(int type, int module, int level, const char *format, ...);

/* ---- bind registry ---- */
#define MEDIA_MOD_VDEC 0x8008
#define MEDIA_MOD_DIVP 0x800C
#define MEDIA_MOD_VDISP 0x800E
#define MEDIA_MOD_DISP 0x800F
#define MEDIA_CHN_TAB 64

typedef struct MediaChnPort {
  int enModId;
  int s32DevId;
  int s32ChnId;
  int s32PortId;
} MediaChnPort;

typedef struct MediaBaseChn MediaBaseChn;

typedef struct MediaSeekPara {
  int orientation; /* 0 towards the source, 1 towards the destination */
  int mode;        /* 0 stop at a module id, 1 stop after a number of hops */
  int value;       /* module id or hops; 0xFF with mode 1: end of the chain */
} MediaSeekPara;

QX_ASSERT_SIZE32(MediaChnPort, 16);
QX_ASSERT_SIZE32(MediaSeekPara, 12);

QX_API MediaBaseChn *media_GetModBaseChn(const MediaChnPort *port);
QX_API int media_Sys_InitBaseChn(MediaBaseChn *rec);
QX_API int media_Sys_AttachChn(MediaChnPort *table, int chnId, int *count, const MediaChnPort *peer);
QX_API int media_Sys_DetachChn(MediaChnPort *table, int chnId, int *count, const MediaChnPort *peer);
QX_API int media_Sys_SaveBindInfo(const MediaChnPort *src, const MediaChnPort *dst);
QX_API int media_Sys_ClearBindInfo(const MediaChnPort *src, const MediaChnPort *dst);
QX_API int media_Sys_Bind(const MediaChnPort *src, const MediaChnPort *dst, int bindType);
QX_API int media_Sys_UnBind(const MediaChnPort *src, const MediaChnPort *dst, int bindType);
QX_API int media_Sys_GetBindbyDest(const MediaChnPort *dst, MediaChnPort *src);
QX_API int media_Sys_GetBindbySrc(const MediaChnPort *src, MediaChnPort *dst);
QX_API int media_Sys_GetSeekChn(const MediaChnPort *start, MediaChnPort *found,
                                const MediaSeekPara *seek);

/* ---- decoder channels ---- */
#define MEDIA_VDEC_CHNS 18
typedef struct VdecCreatePara {
  int type; /* 0 H.264, 3 H.265, 2 taken as H.264, 4 JPEG */
  int mode; /* 0 whole frames per send, 1 byte stream */
  int height;
  int width;
  int reserved;
  int logChn;
  uint64_t sendCount;
  uint64_t sendFail;
} VdecCreatePara;

typedef struct VdecRptStream {
  const uint8_t *data;
  int length;
  int reserved;
  uint32_t pts;
} VdecRptStream;

QX_ASSERT_SIZE32(VdecCreatePara, 40);
QX_ASSERT_SIZE32(VdecRptStream, 16);

/* attr = {type, mode, height, width}; returns the decoder channel or -1. */
QX_API int media_CreateVdec(const int attr[4], int reserved, int logChn);
QX_API int media_VdecBindOutput(int vdecChn, int voDev, int voChn);
QX_API int media_VdecUnBindOutput(int vdecChn, int voDev, int voChn);
QX_API int media_DestoryVdec(int vdecChn, int arg);
/* wait: 0 none, 1 for ever, other values 20 ms. */
QX_API int media_VdecSendStream(int vdecChn, const uint8_t *data, int length, uint32_t pts,
                                int wait);
QX_API int media_VdecStartRecvStream(int vdecChn);
QX_API int media_VdecStopRecvStream(int vdecChn);
QX_API int media_SetLogChnToVdecChn(int logChn, int vdecChn);
QX_API int media_GetLogChnToVdecChn(int logChn);
QX_API int qxmedia_GetMaxDecFrmRateByVideoSize(int width, int height);
QX_API int qxmedia_VdecEnableRptFrame(int vdecChn, const VdecRptStream *s);
QX_API int qxmedia_VdecDisableRptFrame(int vdecChn);
QX_API int qxmedia_VdecPushRptFrame(int vdecChn);
QX_API int qxmedia_VdecBindBackInput(int vdecChn, int voDev, int voChn);
QX_API int qxmedia_VdecUnBindBackInput(int vdecChn, int voDev, int voChn);
QX_API int media_SetVdecOutPutDepth(int vdecChn, int user, int total);
QX_API VdecCreatePara *media_GetGlobeVdecCrePara(int id);
QX_API int media_InitDec(void);

/* ---- decoder-to-display binding and scalers ---- */
QX_API int media_VdecBindVo(int vdecChn, const int bind[3]);
QX_API int media_VdecUnBindVo(int vdecChn, const int bind[3]);
QX_API int media_CheckVdecCapAndProcess(const MediaChnPort *dec, int layer, int voChn,
                                        MediaChnPort *feeder);
QX_API int kamp_CascadeVpssGrpAlloc(void);
QX_API int kamp_CascadeDivpChnFree(int ch);
QX_API int kamp_VdecBindDivp(int vdecChn, int divpChn);
QX_API int kamp_VoBindVpss(const MediaChnPort *src, const MediaChnPort *dst);
QX_API int kamp_GetDivpRecord(MediaChnPort *found, const MediaChnPort *dst);
QX_API int media_StartDivp(int ch, int maxW, int maxH);
QX_API int media_StopDivp(int ch);
QX_API int media_SetDivpSize(int ch, int cropW, int cropH, int outW, int outH);
QX_API int media_GetDivpOutSize(int ch, int *w, int *h);
QX_API int media_DivpSetOutputSize(int ch, int w, int h);
QX_API int media_GetVdecSourceSize(int vdecChn, int *w, int *h);
QX_API int media_SetVdecOutPutSize(int vdecChn, int w, int h);
QX_API int media_GetVdecOutPutSize(int vdecChn, int *w, int *h);
/* attr: the SoC's input-port record (MiDispPortAttr) and layer record. */
QX_API int media_GetVoInputPortAttr(int layer, int chn, void *attr);
QX_API int media_GetVoLayAttr(int layer, void *attr);
QX_API int media_VochnResize(int layer, int voChn);
QX_API int media_PortSetOutputSize(const MediaChnPort *port, int w, int h);
/* crop = {enable, absolute, x, y, w, h} */
QX_API int media_PortSetCrop(const MediaChnPort *port, const int crop[6], int srcW, int srcH);

/* ---- display devices and HDMI ---- */
QX_API int qxmedia_VoInit(int voDev, int sizeCode, int outputType);
QX_API int qxmedia_VoDevSize(int voDev, int sizeCode, int outputType);
QX_API int qxmedia_HdmiInit(int sizeCode);
QX_API int GetHdmiCapability(int *cap);
QX_API int media_HdmiEventProc(int hdmi, int event, void *param, void *user);
/* rec: VGA {luma, contrast, hue, saturation, one more}; HDMI the first four. */
QX_API int qxmedia_SetVoCSC(int intf, const int *rec);
QX_API int SetHdmiVoDiff(int code);
/* Preferred timing of an EDID: out = {width, height, rate}; 0, -1 or -2. */
QX_API int media_GetVideoInfo(int out[3], const uint8_t *edid, int length);

/* ---- display channels, zoom and picture-in-picture ----
 * Host display device 21 is the picture-in-picture layer (1); every other
 * device layer 0. Each layer has channels 0 to 15. */
#define MEDIA_VO_CTRL_ENABLE 0
#define MEDIA_VO_CTRL_DISABLE 1
#define MEDIA_VO_CTRL_PAUSE 2
#define MEDIA_VO_CTRL_RESUME 3
#define MEDIA_VO_CTRL_STEP 4
#define MEDIA_VO_CTRL_HIDE 5
#define MEDIA_VO_CTRL_SHOW 6
#define MEDIA_VO_CTRL_CLEAR 7

/* rect = {x, y, w, h}, each rounded toward zero to a multiple of 4; the
 * channel's source size becomes w x h. A failure is noted in the status
 * text (the last five). */
QX_API int qxmedia_SetVoChnRect(int voDev, int voChn, const int rect[4]);
/* rect receives {y, x, w, h}: the vertical position FIRST, the opposite
 * order from qxmedia_SetVoChnRect. Hosts rely on this order. */
QX_API int qxmedia_GetVoChnRect(int voDev, int voChn, int rect[4]);
/* code: MEDIA_VO_CTRL_*; pause, resume and step are refused (-1) on the
 * picture-in-picture layer. */
QX_API int qxmedia_SetVoChnCtrl(int voDev, int voChn, int code);
/* The display clock, shared by every channel: each call returns the next
 * value; no two calls, from any threads, get the same one. */
QX_API int qxmedia_GetVochnPts(int voDev, int voChn, uint64_t *pts);
QX_API int media_DisableVo(int voDev);
QX_API int qxmedia_EnablePipLevelEx(int voDev, int unused, int pipDev, int sizeCode);
QX_API int qxmedia_DisablePipLevel(int voDev);
/* Host device the picture-in-picture layer was enabled for, -1 when off. */
QX_API int qxmedia_GetPipBindDev(void);
/* Shows the decoder at its full picture in the channel (through scaler 0
 * when the window is smaller); the channel must not be fed already. */
QX_API int qxmedia_EnterEzoom(int vdecChn, int voDev, int voChn, int pbFlag);
/* Undoes what feeds the channel (and the scaler between, with its input). */
QX_API int qxmedia_ExitEzoom(int vdecChn, int voDev, int voChn);
/* zoom = {left, top, width, height} in the decoder's picture pixels. */
QX_API int media_SetEzoom(int voDev, int voChn, const int zoom[4]);

/* ---- picture join and 2-D fill ---- */
#define MEDIA_JOIN_MAX_PICS 16 /* pictures one join takes; more are refused */

typedef struct MediaJoinPic {
  const uint8_t *pData; /* one JPEG picture */
  int u32Len;
  int reserved[3];
  int u32SubWidth; /* of the first entry: the tile size of every picture */
  int u32SubHeight;
} MediaJoinPic;

typedef struct MediaJoinInfo {
  int s32VdecChn; /* a JPEG decoder channel */
  int u32VideoW;  /* the pictures' source size, for the lobby fit */
  int u32VideoH;
  int s32VoDev;
  int s32VoChn;
  int u32FinWidth; /* size of the composed frame */
  int u32FinHeight;
  int m_iPicCnt; /* 1 to MEDIA_JOIN_MAX_PICS; only that many entries are read */
  int reserved[2];
  MediaJoinPic astPicInfo[MEDIA_JOIN_MAX_PICS];
} MediaJoinInfo;

QX_ASSERT_SIZE32(MediaJoinPic, 28);
QX_ASSERT_SIZE32(MediaJoinInfo, 40 + 28 * MEDIA_JOIN_MAX_PICS);

/* Composes the pictures side by side (tile i at x = i x tile width; tiles
 * past the frame's right edge are cut or left out) into the channel's
 * frame and shows it. A failed send ends the join without showing it. */
QX_API int qx_meida_JoinPic(MediaJoinInfo *info);
QX_API int qx_meida_JoinOnePic(MediaJoinInfo *info);
QX_API int qx_meida_JoinMultiPic(MediaJoinInfo *info);
/* Fits a picture of videoW x videoH into tile {x, y, w, h} (lobby 1
 * portrait, 2 very wide); out = the tile otherwise. */
QX_API int media_ChangeLobbyRect(const int tile[4], int out[4], int lobby, int videoW, int videoH);
/* src, dst: the SoC's buffer information of a 16-bit frame (MiBufInfo);
 * the whole source is copied, scaled, into rect {x, y, w, h} of dst. */
QX_API int media_Bitblit(const void *src, const void *dst, const int rect[4]);
/* Fills the whole frame (MiBufInfo) from the colour coach. */
QX_API int media_FillColor(const void *dst);

/* ---- decoder clipping and frame transfer ---- */
/* rect {x, y, w, h} in thousandths of the picture; cut at the scaler with
 * the decoder's number. */
QX_API int media_VdecStartClipSide(int logChn, const int rect[4]);
QX_API int media_VdecStopClipSide(int logChn);
/* rect in picture pixels; mode must be 0. */
QX_API int qxmedia_VdecStartClip_Abs(int logChn, int mode, const int rect[4]);
/* Clip rectangle of logical channel n (0..63; 64..127 name n - 64). */
QX_API int *media_GetLogChnClipRect(int n);
/* The newest frame of the decoder's chain, scaled to width x height, into
 * dst's buffer; dst->frame then describes it (stride: bytes per line of the
 * first plane). */
QX_API int media_VdecGetStreamData(int vdecChn, coach *dst, int width, int height);
/* frame: the SoC's buffer information (MiBufInfo); size = {width, height}. */
QX_API int qxmedia_VideoOpt(const void *frame, const uint16_t size[2], coach *dst);
/* Shows a 16-bit host picture on a display channel, scaled to its window;
 * waits at most one second for a buffer of the channel. */
QX_API int media_VpssSendStreamData(int voDev, int voChn, const coach *src);
QX_API int media_VdecGetDataSend2Vpss(int voDev, int voChn, int vdecChn);
QX_API int qxmedia_CopyVpssFrame(int fromDev, int fromChn, int toDev, int toChn);
/* Scaler output depth: user = depth (4 from 5 on), total 5. */
QX_API int qxmedia_VpssSetDepth(int divpChn, int port, int depth);

/* ---- accepted entry points that do nothing ---- */
QX_API int vca_InitChnInfo(void);
QX_API int vca_SetAnalyseSize(void);
QX_API int vca_GetAnalyseWidth(void);
QX_API int vca_GetAnalyseHeight(void);
QX_API int vca_ipchn_run(void);
QX_API int vca_start_local_channel(void);
QX_API int vca_ChnStreamCrypt(void);
QX_API int vca_VdecSendStream(void);
QX_API int vca_SendAudioDataPackage(void);
QX_API int vca_ForceIFrame(void);
QX_API int vca_GetDataPackage(void);
QX_API int vca_GetWorkState(void);
QX_API int vca_StartProess(void);
QX_API int vca_StopProess(void);
QX_API int vca_StartIpVcaChn(void);
QX_API int vca_StopIpVcaChn(void);
QX_API int vca_StartLocalVcaChn(void);
QX_API int vca_StopLocalVcaChn(void);
QX_API int vca_CreateVdecChannel(void);
QX_API int vca_DestroyVdecChannel(void);
QX_API int vca_CreateVencChannel(void);
QX_API int vca_DestroyVencChannel(void);
QX_API int vca_SetQuality(void);
QX_API int vca_SetBitrate(void);
QX_API int vca_SetCVBRType(void);
QX_API int vca_SetIFrameRate(void);
QX_API int vca_SetFrameRate(void);
QX_API int vca_GetFifoPackNum(void);
QX_API int vca_ClearFifo(void);
QX_API int vca_ResetFifo(void);
QX_API int vca_StopIpVcaChn_StopThread(void);
QX_API int vca_StopIpVcaChn_ReleaseResrc(void);
QX_API intptr_t vca_set_draw_line_method(intptr_t method);
QX_API int media_VdecGetImage(void);
QX_API int qxmedia_VdecBindVpss(void);
QX_API int qxmedia_VdecUnBindVpss(void);
QX_API int qxmedia_VpssBindVo(void);
QX_API int qxmedia_VpssUnBindVo(void);
QX_API int qxmedia_VdecSendImageToVochn(void);
QX_API int qxmedia_InitUserDataFb(void);
QX_API int media_VdecClearStreamData(void);
QX_API int media_VdecReset(void);
QX_API int qxmedia_SetVoFrameRate(void);
QX_API int qxmedia_VodevIsSupDynSet(void);
QX_API int qxmedia_VoSetAttrStart(void);
QX_API int qxmedia_VoSetAttrEnd(void);
QX_API int qxmedia_SetVoBorder(void);
QX_API int qxmedia_QueryVoChnStat(void);
QX_API int qxmedia_Snap(void);

QX_END_DECLS

#endif
