/* Decoder channels, display objects, audio output and display snapshots of
 * the host, as the manager's live preview uses them.
 *
 * The manager reads the objects' leading fields and calls their operations;
 * everything else belongs to the host. Each object keeps what it was asked
 * (bound decoder, rectangle, frame rate, status code, frames taken) for the
 * inspection calls below, and the calls that change state are recorded
 * ("media_CreateVdecChannel: ...", "vo_bind: ...", "QxAO_Start: ...";
 * qxhost_test.h). Frames and audio sends are counted, not recorded.
 *
 * A program that has real media (the host program on the SoC model) hands
 * the work on through a backend; without one the objects only keep state. */
#ifndef QXHOST_DISPLAY_H
#define QXHOST_DISPLAY_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* A rectangle: left, top, width, height. */
typedef struct QxVoRect {
  int32_t m_iLeft;
  int32_t m_iTop;
  int32_t m_iWidth;
  int32_t m_iHeight;
} QxVoRect;
QX_ASSERT_SIZE32(QxVoRect, 16);

/* ---- decoder channels ---- */

/* What a decoder channel is made for. Encoder index as the manager keeps it:
 * 0 H.264, 1 MJPEG, 2 MPEG-4, 3 H.265. */
typedef struct TVdecPara {
  int32_t m_iVencType;
  int32_t m_iReserved; /* 0 */
  int32_t m_iHeight;
  int32_t m_iWidth;
  int32_t m_iFrameRate;
} TVdecPara;
QX_ASSERT_SIZE32(TVdecPara, 20);

typedef struct TVdecChan TVdecChan;
struct TVdecChan {
  int32_t m_iHandle;  /* what a display's bind operation receives */
  TVdecPara m_tPara;  /* as created */
  /* One frame (flag 0); 0 when the decoder took it. */
  int (*SendFrame)(TVdecChan *dec, const void *data, int length, uint32_t timeStamp, int flag);
  /* Non-zero while the decoder has pictures to show. */
  int (*GetStatus)(TVdecChan *dec);
};

/* A decoder channel, or NULL when the host has none to give. */
QX_API TVdecChan *media_CreateVdecChannel(const TVdecPara *para, int reserved, int logicNo);
/* 0, or -1 for an object the host did not make. */
QX_API int media_FreeVdecChannel(TVdecChan *dec, int logicNo);

/* ---- display objects ---- */

#define TVO_STATUS_UNBOUND 5
#define TVO_STATUS_SHOWING 6
#define TVO_STATUS_NO_VIDEO 7

/* A display window. m_sState 0: free to show a channel's status; the host
 * sets it while it uses the window otherwise (busy). The six operations
 * keep this order. */
typedef struct TVo TVo;
struct TVo {
  int32_t m_iKind;     /* 0, 1, 3 and 21 allow a local snapshot */
  int32_t m_iDev;      /* copied into snapshot requests */
  QxVoRect m_VoRect;   /* the window on the screen */
  int16_t m_sState;
  int16_t m_sReserved;
  /* Shows decoder `decoder` (mode 1); crop: part of the picture, or NULL
   * for all of it. 0 when done. */
  int (*Bind)(TVo *vo, int mode, int decoder, const QxVoRect *crop);
  int (*UnBind)(TVo *vo);
  int (*Zoom)(TVo *vo, const QxVoRect *rect);
  int (*SetRect)(TVo *vo, const QxVoRect *rect);
  int (*SetFrameRate)(TVo *vo, int fps);
  int (*ShowStatus)(TVo *vo, int code); /* TVO_STATUS_* */
};

/* ---- audio output ---- */

/* An output for one channel's audio: a handle (0 and up), or -1. */
QX_API int QxAO_Start(int device, int reserved, int mode, int logicNo, int encoderType, int points,
                      int sampleRate);
QX_API int QxAO_Stop(int handle);
/* One frame; `end` is the end of the package the frame lies in, which the
 * output never reads past. 0 when taken. */
QX_API int QxAO_SendStream_Safe(int handle, const void *data, int length, int flag, const void *end);

/* ---- display snapshot ---- */

/* Called once the picture is taken: result points to a QxVoSnapResult, or is
 * NULL when the snapshot failed. */
typedef int (*QxVoSnapCallback)(void *owner, void *reserved, void *result);
/* Fourteen words on the 32-bit target; the callback is pointer-sized. */
typedef struct QxVoSnapRequest {
  int32_t m_iMode;     /* 2 */
  int32_t m_iKind;     /* the display's kind and second word */
  int32_t m_iDev;
  int32_t m_iReserved3;
  int32_t m_iWidth;    /* of the picture shown */
  int32_t m_iHeight;
  int32_t m_iMsgWord;  /* the host snapshot message's word 112 */
  int32_t m_iReserved7[2];
  QxVoSnapCallback m_pCallback;
  int32_t m_iReserved10[4];
} QxVoSnapRequest;
QX_ASSERT_SIZE32(QxVoSnapRequest, 56);
typedef struct QxVoSnapResult {
  intptr_t m_iReserved[3];
  const void *m_pData;  /* the picture, valid during the callback */
  intptr_t m_iLength;
} QxVoSnapResult;
/* 0 when the request was taken; the callback comes later, with `owner`. */
QX_API int QxVo_Snapshot(TVo *vo, const QxVoSnapRequest *request, void *owner);

/* ---- the host's own side ---- */

/* Where a program with real media sends the work; user is passed back. */
typedef struct QxHostMediaBackend {
  void *user;
  int (*vdec_create)(void *user, const TVdecPara *para, int logicNo); /* handle, or -1 */
  void (*vdec_free)(void *user, int handle);
  int (*vdec_send)(void *user, int handle, const void *data, int length, uint32_t timeStamp);
  int (*vo_bind)(void *user, int vo, int handle, const QxVoRect *crop);
  int (*vo_unbind)(void *user, int vo, int handle);
  int (*vo_rect)(void *user, int vo, const QxVoRect *rect);
  int (*vo_zoom)(void *user, int vo, const QxVoRect *rect);
} QxHostMediaBackend;
/* NULL: no backend. Set it before any object is made. */
QX_API void qxhost_media_set_backend(const QxHostMediaBackend *backend);

/* A display window with id `vo` (also the backend's window number). */
QX_API TVo *qxhost_vo_create(int vo, int kind, const QxVoRect *rect);
/* Its snapshots still pending are dropped: they never complete. */
QX_API void qxhost_vo_destroy(TVo *vo);

typedef struct QxHostVoInfo {
  int vo;
  int decoder;        /* handle bound, -1 none */
  int hasCrop;
  QxVoRect crop;      /* of the last bind */
  int rectSet;        /* 1 once SetRect was called */
  QxVoRect rect;      /* last SetRect */
  QxVoRect zoom;      /* last Zoom */
  int frameRate;      /* last SetFrameRate, 0 none */
  int status;         /* last ShowStatus, 0 none */
  int binds, unbinds, statuses;
} QxHostVoInfo;
QX_API int qxhost_vo_info(const TVo *vo, QxHostVoInfo *out);
/* The next `count` binds of the window fail (-1: all of them). */
QX_API void qxhost_vo_refuse_bind(TVo *vo, int count);
/* What Zoom answers (0 at first). */
QX_API void qxhost_vo_zoom_answer(TVo *vo, int answer);

typedef struct QxHostVdecInfo {
  TVdecPara para;
  int logicNo;
  long long frames;   /* taken */
  long long bytes;
  long long refused;
  uint32_t lastTimeStamp;
} QxHostVdecInfo;
/* -1 for a handle of no live decoder. */
QX_API int qxhost_vdec_info(int handle, QxHostVdecInfo *out);
/* Copies the last frame taken (at most size bytes); its length, or -1. */
QX_API int qxhost_vdec_last_frame(int handle, void *buf, int size);
QX_API int qxhost_vdec_count(void);
/* The next `count` sends to the decoder are refused (-1: all of them). */
QX_API void qxhost_vdec_refuse(int handle, int count);
/* The next `count` media_CreateVdecChannel calls give NULL. */
QX_API void qxhost_vdec_fail_create(int count);
/* What GetStatus answers (0 at first). */
QX_API void qxhost_vdec_status(int handle, int status);

typedef struct QxHostAoInfo {
  int device, logicNo, encoderType, points, sampleRate;
  long long frames;   /* taken */
  long long bytes;
  long long refused;
} QxHostAoInfo;
/* -1 for a handle of no open output. */
QX_API int qxhost_ao_info(int handle, QxHostAoInfo *out);
/* The lengths of the first frames taken (at most max); their count. */
QX_API int qxhost_ao_lengths(int handle, int *out, int max);
QX_API int qxhost_ao_count(void);
/* The next `count` sends are refused (-1: all of them). */
QX_API void qxhost_ao_refuse(int handle, int count);

/* What the next QxVo_Snapshot answers (0 at first; kept until changed). */
QX_API void qxhost_snapshot_answer(int answer);
/* Finishes the oldest pending snapshot with a picture (data NULL: failed);
 * the callback's result, or -1 when none is pending. */
QX_API int qxhost_snapshot_complete(const void *data, int length);
/* The last request taken; -1 when none. */
QX_API int qxhost_snapshot_last(QxVoSnapRequest *out);

QX_END_DECLS

#endif
