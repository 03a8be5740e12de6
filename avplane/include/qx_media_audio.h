/* libavplane's audio side: capture and encoding for the host, decoding and
 * playback, and loopback from input to output. Results: 0 success, -1 a bad
 * argument or refused call, otherwise the failing call's code.
 * Audio type codes: 1 G.711 A-law, 2 G.711 mu-law, 3 ADPCM, 22 AAC. */
#ifndef QX_MEDIA_AUDIO_H
#define QX_MEDIA_AUDIO_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define MEDIA_AUDIO_G711A 1
#define MEDIA_AUDIO_G711U 2
#define MEDIA_AUDIO_ADPCM 3
#define MEDIA_AUDIO_AAC 22

/* One encoded frame handed to the host; the bytes are valid during the call. */
typedef struct AudioStreamFrame {
  const uint8_t *pData;
  uint32_t u32Len;
  uint64_t u64TimeStamp; /* ms of the monotonic clock since the library's first stamp */
  uint32_t u32Seq;       /* 0 for the first frame after the encoder was bound */
  uint32_t u32Reserved;
} AudioStreamFrame;

/* 0 when the host took the frame. */
typedef int (*AudioStreamCallback)(int aencChn, const AudioStreamFrame *frame);

/* The host's encode parameters (copied whole at start). */
typedef struct AencParam {
  int reserved0;
  int m_s32AudioType;   /* audio type code */
  int reserved1[10];
  int m_s32AudioSample; /* encoder sample rate, Hz */
  AudioStreamCallback m_cbkAStream;
  int reserved2[18];
} AencParam;

QX_ASSERT_SIZE32(AudioStreamFrame, 24);
QX_ASSERT_SIZE32(AencParam, 128);

/* Path the codec plug-in is loaded from; NULL restores "./lib/libqxacodec.so".
 * Takes effect at the audio set-up of qxmedia_Init. */
QX_API int media_SetAudioCodecPath(const char *path);

/* Sample-rate rules and frame sizes. */
QX_API int media_checkSampleRate(int audioType, int sampleRate);
QX_API int Acodec_CheckSampleRate(int converterType, int sampleRate);
QX_API int qxmedia_GetFrameSize(int sampleRate, int audioType);

/* Capture and encoding. */
QX_API int media_StartAIChn(int chn, int sampleRate);
QX_API int media_StopAIChn(int chn);
QX_API int qxmedia_StartAenc(int chn, const AencParam *param);
QX_API int qxmedia_StopAenc(int chn);

/* Decoding (one decoder, id 0). */
QX_API int media_CreateAdec(int type, int sampleRate);
QX_API int media_DestoryAdec(int id);
QX_API int media_AdecSendStream(int id, const uint8_t *data, int length);
QX_API int media_AdecClear(int id);

/* Output and binds. */
QX_API int media_StartAoChn(int aoDev, int aoChn, int sampleRate);
QX_API int media_StopAoChn(int aoDev, int aoChn);
QX_API int media_SetAoChnVolume(int aoDev, int aoChn, int volume);
QX_API int media_GetAoDevSample(int aoDev);
QX_API int media_ClearAo(int aoDev, int aoChn);
QX_API int media_AiBindAo(int aiChn, int aoDev, int aoBindChn);
QX_API int media_AiUnBindAo(int aiChn, int aoDev, int aoBindChn);
QX_API int media_AdecBindAo(int aoDev, int adecId, int aoBindChn);
QX_API int media_AdecUnBindAo(int aoDev, int adecId, int aoBindChn);

/* Accepted, do nothing, return 0. */
QX_API int media_SetAudioAlgParam(void);
QX_API int qxmedia_ClearAenc(void);
QX_API int media_GetAoChnBufState(void);
QX_API int media_GetAoChnBufNum(void);
QX_API int qxmedia_AoInit(void);

QX_END_DECLS

#endif
