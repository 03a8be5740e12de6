// Talk over the camera's RTSP audio back-channel: the per-device guard,
// the Talk and SendTalkData slots and the codec ids of the talk library.
#ifndef ONVIF_TALK_H
#define ONVIF_TALK_H

#include <stdint.h>

#include "plugin/onvif_types.h"
#include "plugin/onvif_vchan.h"
#include "relaycast.h"
#include "voxlane.h"

namespace onvif {

typedef decltype(TNvsCtrl::m_tTalkGuard) TalkGuard;

/* Own audio codec ids of the talk path. */
#define ONVIF_TALK_G711A 1
#define ONVIF_TALK_G711U 2
#define ONVIF_TALK_AAC 22
#define ONVIF_TALK_G726 35
/* The per-frame header that precedes G.711 and ADPCM talk audio. */
#define ONVIF_TALK_FRAME_HEAD 4
/* Bytes gathered before a G.711 send. */
#define ONVIF_TALK_BATCH 320

/* Kinds of the codec tables. */
#define ONVIF_CODEC_VIDEO 0
#define ONVIF_CODEC_AUDIO 1

/* Frames of one talk package. */
typedef struct TalkFrame {
  int m_iOffset;        /* start of the first frame in the data */
  uint16_t m_usCount;   /* frames */
  uint16_t m_usLength;  /* bytes per frame */
  uint8_t m_ucCodec;    /* own audio codec id */
} TalkFrame;

void TalkGuardInit(TalkGuard *g);
int TalkGuardAcquire(TalkGuard *g, TVChan *chan);
void TalkGuardRelease(TalkGuard *g, TVChan *chan);
void TalkGuardSetOpened(TalkGuard *g);
int nvs_talk_resource_incref(TalkGuard *g);
void nvs_talk_resource_decref(TalkGuard *g);

int encoder_type_transform_qx2rtp(int kind, int own, int *out);
int encoder_type_transform_rtp2qx(int kind, int lib, int *out);

/* Slot 38 (flag 1 start, else stop) and slot 39. */
int nvs_Talk(void *chan, TIpChan *ipChan, int flag);
int nvs_TalkingSend(void *chan, void *data, int length);
int rtsp_send_audio(TVChan *chan, const TalkFrame *frame, int rate, const void *data, int length);

/* The talk format of a channel: the recorder's choice (attribute slot), or
   the camera's first (PLAY answer, on the RTSP loop), read by the sender. */
void TalkFormatSet(TVChan *chan, const int *enc, const int *sample);
void TalkFormatGet(TVChan *chan, int *enc, int *sample);

void nvs_talk_connect_finsh_cb(void *chan);
void nvs_talk_param_cb(void *chan, const TalkAbility *list, int count);
void nvs_talk_error_cb(void *chan);

}  // namespace onvif

#endif
