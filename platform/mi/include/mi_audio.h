/* Audio input (AI) and output (AO) of our SoC media interface model. Record
 * layouts are ours; the call names are those the media library uses. */
#ifndef MI_AUDIO_H
#define MI_AUDIO_H

#include <stdint.h>
#include "mi_media.h"

QX_BEGIN_DECLS

#define MI_AUDIO_BITWIDTH_16 0
#define MI_AUDIO_SOUND_MONO 0
#define MI_AUDIO_SOUND_STEREO 1

typedef struct MiAudioPubAttr {
  int sampleRate;       /* Hz */
  int bitWidth;         /* MI_AUDIO_BITWIDTH_16 */
  int workMode;
  int soundMode;        /* mono or stereo */
  uint32_t frameNum;    /* frames the device buffers */
  uint32_t ptNumPerFrm; /* samples per frame and channel */
  uint32_t chnCnt[2];
  int reserved[4];
} MiAudioPubAttr;

/* One frame of 16-bit PCM, one buffer per channel. */
typedef struct MiAudioFrame {
  int bitWidth;
  int soundMode;
  void *virAddr[2];
  uint32_t len[2]; /* bytes of each channel's buffer */
  uint64_t pts;    /* microseconds */
  uint32_t seq;
} MiAudioFrame;

/* ---- AI ---- */
QX_API int MI_AI_SetPubAttr(int dev, const MiAudioPubAttr *attr);
QX_API int MI_AI_Enable(int dev);
QX_API int MI_AI_Disable(int dev);
QX_API int MI_AI_EnableChn(int dev, int chn);
QX_API int MI_AI_DisableChn(int dev, int chn);
/* Waits up to timeoutMs (< 0: for ever) for the next frame; the frame's
 * buffers stay valid until MI_AI_ReleaseFrame. */
QX_API int MI_AI_GetFrame(int dev, int chn, MiAudioFrame *frame, void *aecFrame, int timeoutMs);
QX_API int MI_AI_ReleaseFrame(int dev, int chn, MiAudioFrame *frame, void *aecFrame);

/* ---- AO ---- */
QX_API int MI_AO_SetPubAttr(int dev, const MiAudioPubAttr *attr);
QX_API int MI_AO_GetPubAttr(int dev, MiAudioPubAttr *attr);
QX_API int MI_AO_Enable(int dev);
QX_API int MI_AO_Disable(int dev);
QX_API int MI_AO_EnableChn(int dev, int chn);
QX_API int MI_AO_DisableChn(int dev, int chn);
/* Queues a frame for playing; waits up to timeoutMs while the queue is full. */
QX_API int MI_AO_SendFrame(int dev, int chn, const MiAudioFrame *frame, int timeoutMs);
QX_API int MI_AO_SetMute(int dev, int mute);
QX_API int MI_AO_SetVolume(int dev, int volumeDb); /* -60..30 dB */
/* Frames sent to the channel are at srcRate and played at the device rate. */
QX_API int MI_AO_EnableReSmp(int dev, int chn, int srcRate);
QX_API int MI_AO_DisableReSmp(int dev, int chn);

QX_END_DECLS

#endif
