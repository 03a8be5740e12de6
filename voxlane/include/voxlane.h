/* libvoxlane: talk audio to a camera's RTSP audio back-channel.
 * The caller owns one RtspNvsTalk per talk channel and drives it with the
 * four calls below; the session runs on the outside RTSP library's event
 * loop, which also runs the three callbacks. */
#ifndef VOXLANE_H
#define VOXLANE_H

#include <pthread.h>

#include "qx_export.h"

QX_BEGIN_DECLS

/* One audio format the back-channel accepts. */
typedef struct TalkAbility {
  int m_iEncoder;     /* the RTSP library's audio encoder id */
  int m_iClockRate;   /* clock (sample) rate of the description */
  int m_iChannels;
  int m_iPayloadType;
} TalkAbility;
QX_ASSERT_SIZE32(TalkAbility, 16);

typedef void (*talk_play_cb)(void *userData);
/* The list is valid during the call only. */
typedef void (*talk_ability_cb)(void *userData, const TalkAbility *list, int count);
typedef void (*talk_error_cb)(void *userData);

struct rtsp_session;

typedef struct RtspNvsTalk {
  int inited;
  pthread_mutex_t cbLock; /* recursive: guards userData and the callbacks */
  void *userData;
  talk_play_cb onPlay;
  talk_ability_cb onAbility;
  talk_error_cb onError; /* at most once per session */
  pthread_mutex_t refLock; /* guards the three fields below */
  int refCount;
  struct rtsp_session *session;
  int closing;
} RtspNvsTalk;
QX_ASSERT_SIZE32(RtspNvsTalk, 80);

/* Sets the record up (before every talk_start). 0, or -1 for NULL or while
 * the previous session is still attached (nothing changed then). */
QX_API int rtsp_nvs_talk_struct_init(RtspNvsTalk *talk, talk_play_cb onPlay, talk_ability_cb onAbility,
                                     talk_error_cb onError, void *userData);
/* Opens the back-channel session to `url`: netMode 0 interleaved TCP, 1
 * UDP. 0 once connecting (the outcome comes through onPlay or onError),
 * -1 on refusal. */
QX_API int talk_start(RtspNvsTalk *talk, const char *url, int netMode, const char *user,
                      const char *password);
/* Hands one buffer of encoded audio to the session. 0, or -1 for NULL or
 * once the session is closing; audio before PLAY is dropped. */
QX_API int talk_send(RtspNvsTalk *talk, const void *data, int length, int encoder, int sampleRate);
/* Ends the talk: no callback after it, TEARDOWN, session freed soon. */
QX_API int talk_end(RtspNvsTalk *talk);

QX_END_DECLS

#endif
