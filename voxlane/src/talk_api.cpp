// The talk record: references on the session, the caller's callbacks and
// the four calls of the library.
#include <string.h>

#include "talk_session.h"
#include "voxlane.h"

#define VX_LOG(level, ...) rtsp_log(level, __func__, __LINE__, __VA_ARGS__)

namespace {

using namespace voxlane;

// A reference on the record's session; refused once closing. The session's
// own callbacks may come before talk_start has attached it (the exchange
// can reach PLAY first): for them the start reference is enough.
bool TakeRef(RtspNvsTalk *t, bool attached = true) {
  pthread_mutex_lock(&t->refLock);
  bool ok = !t->closing && (attached ? t->session != nullptr : t->refCount > 0);
  if (ok) ++t->refCount;
  pthread_mutex_unlock(&t->refLock);
  return ok;
}

// Drops one; the last one detaches the session and lets it go.
void DropRef(RtspNvsTalk *t) {
  rtsp_session *gone = nullptr;
  pthread_mutex_lock(&t->refLock);
  if (t->refCount > 0 && --t->refCount == 0) {
    gone = t->session;
    t->session = nullptr;
  }
  pthread_mutex_unlock(&t->refLock);
  if (gone) {
    rtsp_session_delay_free(gone);
    rtsp_session_decref(gone);  // the record's own hold
    VX_LOG(RTSP_LOG_INFO, "rtsp_session was freed!\n");
  } else {
    VX_LOG(RTSP_LOG_DEBUG, "rtsp_session was still referenced!\n");
  }
}

void OnPlay(rtsp_session *s) {
  RtspNvsTalk *t = s->talk;  // under the session's callback lock
  if (!t || !TakeRef(t, false)) return;
  pthread_mutex_lock(&t->cbLock);
  if (t->userData && t->onPlay) t->onPlay(t->userData);
  pthread_mutex_unlock(&t->cbLock);
  std::vector<TalkAbility> list;
  if (rtsp_client_session_get_audio_out_ability(s, &list) > 0) {
    pthread_mutex_lock(&t->cbLock);
    if (t->userData && t->onAbility) t->onAbility(t->userData, list.data(), static_cast<int>(list.size()));
    pthread_mutex_unlock(&t->cbLock);
  }
  DropRef(t);
}

void OnError(rtsp_session *s) {
  RtspNvsTalk *t = s->talk;
  if (!t) return;
  pthread_mutex_lock(&t->refLock);
  bool first = !t->closing;
  t->closing = 1;
  pthread_mutex_unlock(&t->refLock);
  if (!first) return;
  pthread_mutex_lock(&t->cbLock);
  if (t->userData && t->onError) t->onError(t->userData);
  t->userData = nullptr;
  pthread_mutex_unlock(&t->cbLock);
  DropRef(t);
}

const SessionCallbacks kCallbacks = {OnPlay, OnError};

}  // namespace

extern "C" {

int rtsp_nvs_talk_struct_init(RtspNvsTalk *talk, talk_play_cb onPlay, talk_ability_cb onAbility,
                              talk_error_cb onError, void *userData) {
  if (!talk) return -1;
  if (!talk->inited) {
    memset(talk, 0, sizeof(*talk));
    pthread_mutex_init(&talk->refLock, nullptr);
    pthread_mutex_init(&talk->cbLock, rtsp_attr_recursive);
  }
  talk->inited = 1;
  int rc = 0;
  pthread_mutex_lock(&talk->cbLock);
  pthread_mutex_lock(&talk->refLock);
  if (talk->session) {
    rc = -1;
  } else {
    talk->onPlay = onPlay;
    talk->onAbility = onAbility;
    talk->onError = onError;
    talk->userData = userData;
    talk->refCount = 0;
    talk->closing = 0;
  }
  pthread_mutex_unlock(&talk->refLock);
  pthread_mutex_unlock(&talk->cbLock);
  return rc;
}

int talk_start(RtspNvsTalk *talk, const char *url, int netMode, const char *user, const char *password) {
  if (!talk) {
    VX_LOG(RTSP_LOG_ERROR, "nvs is NULL\n");
    return -1;
  }
  if (!talk->inited) return -1;
  pthread_mutex_lock(&talk->refLock);
  int rc = 0;
  if (talk->session) {
    VX_LOG(RTSP_LOG_ERROR, talk->closing ? "talk is being disconnected\n" : "talk is connected\n");
    rc = -1;
  } else if (talk->closing) {
    rc = -1;  // set the record up again first
  } else {
    talk->refCount = 1;  // the start reference, before any callback can come
  }
  pthread_mutex_unlock(&talk->refLock);
  if (rc) return rc;
  char shortUrl[512];
  rtsp_strlcpy(shortUrl, url ? url : "", sizeof(shortUrl));
  rtsp_session *s = rtsp_talk_start(url ? shortUrl : nullptr, netMode, user, password, &kCallbacks, talk);
  if (!s) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_talk_start\n");
    pthread_mutex_lock(&talk->refLock);
    talk->refCount = 0;
    pthread_mutex_unlock(&talk->refLock);
    return -1;
  }
  // Held by the record until its last reference goes: the loop cannot
  // free the session under a talk_send.
  rtsp_session_incref(s);
  pthread_mutex_lock(&talk->refLock);
  bool failed = talk->closing;  // the session failed before it was attached
  if (!failed) talk->session = s;
  pthread_mutex_unlock(&talk->refLock);
  if (failed) {
    rtsp_session_delay_free(s);
    rtsp_session_decref(s);
  }
  return 0;
}

int talk_send(RtspNvsTalk *talk, const void *data, int length, int encoder, int sampleRate) {
  if (!talk) {
    VX_LOG(RTSP_LOG_ERROR, "nvs is NULL\n");
    return -1;
  }
  if (!talk->inited || !TakeRef(talk)) return -1;
  rtsp_talk_data_process(talk->session, encoder, sampleRate, data, length);
  DropRef(talk);
  return 0;
}

int talk_end(RtspNvsTalk *talk) {
  if (!talk) {
    VX_LOG(RTSP_LOG_ERROR, "nvs is NULL\n");
    return -1;
  }
  if (!talk->inited) return -1;
  pthread_mutex_lock(&talk->cbLock);
  talk->userData = nullptr;
  pthread_mutex_unlock(&talk->cbLock);
  pthread_mutex_lock(&talk->refLock);
  bool first = !talk->closing && talk->session;
  rtsp_session *s = talk->session;
  if (first) talk->closing = 1;
  pthread_mutex_unlock(&talk->refLock);
  if (!first) return 0;
  // The start reference keeps the session for the TEARDOWN.
  rtsp_talk_stop(s);
  DropRef(talk);
  return 0;
}

}  // extern "C"
