// Talk through the camera's ONVIF audio back-channel: one talking channel
// per device, G.711 gathered into 320-byte sends, AAC sent as it comes.
#include "plugin/onvif_talk.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "util/onvif_helpers.h"

namespace onvif {

#define ONVIF_SRC "plugin/onvif_talk.cpp"

namespace {

TNvsCtrl *Dev(TVChan *c) { return c && c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr; }

struct CodecPair {
  int own;
  int lib;
};
const CodecPair kAudioCodecs[] = {{ONVIF_TALK_G711A, RTP_AUDIO_ENC_PCMA},
                                  {ONVIF_TALK_G711U, RTP_AUDIO_ENC_PCMU},
                                  {ONVIF_TALK_AAC, RTP_AUDIO_ENC_AAC},
                                  {ONVIF_TALK_G726, RTP_AUDIO_ENC_G726_32}};
const CodecPair kVideoCodecs[] = {{21, 0}, {23, 2}, {41, 3}};

template <size_t N>
int Map(const CodecPair (&table)[N], int from, bool toLib, int *out) {
  for (const CodecPair &p : table) {
    if ((toLib ? p.own : p.lib) == from) {
      if (out) *out = toLib ? p.lib : p.own;
      return 0;
    }
  }
  return -1;
}

// One leaf lock for every channel's talk format: the pair is written on the
// RTSP loop or by the attribute slot and read by the sending thread.
std::mutex g_talkFormatLock;
// The G.711 batch of a channel: filled by the sending thread, sent out
// whole by the stop (a leaf lock: talk_send only queues or writes).
std::mutex g_talkBatchLock;

// Sends what is gathered of the batch; true when nothing is left or it
// went out.
bool FlushBatch(TVChan *chan, int lib, int rate) {
  int n = chan->m_italklen;
  chan->m_italklen = 0;
  return n <= 0 || talk_send(&chan->m_tRtspTalk, chan->m_ucTalkBuf, n, lib, rate) == 0;
}

// The rest of a G.711 batch goes to the camera before the stop's TEARDOWN.
void FlushBeforeStop(TVChan *chan) {
  int enc, rate, lib;
  TalkFormatGet(chan, &enc, &rate);
  std::lock_guard<std::mutex> hold(g_talkBatchLock);
  if (chan->m_italklen <= 0) return;
  if (enc == ONVIF_TALK_AAC || encoder_type_transform_qx2rtp(ONVIF_CODEC_AUDIO, enc, &lib) != 0) {
    chan->m_italklen = 0;
    return;
  }
  if (!FlushBatch(chan, lib, rate)) ONVIF_LOG(ONVIF_LOG_ERROR, "the rest of the talk batch was not sent\n");
}

// Where a talk goes: the stream's address and connect mode, and the
// device's credentials.
struct TalkTarget {
  char uri[sizeof(TVChan::m_pcRtspUri)] = "";
  int mode = 0;
  char user[sizeof(TNVSITEM::m_strUserName)] = "";
  char password[sizeof(TNVSITEM::m_strUserPsw)] = "";
  ~TalkTarget() { OPENSSL_cleanse(password, sizeof(password)); }
  // False without an address to talk to.
  bool Take(TVChan *chan) {
    {
      GuardHold hold(&chan->m_tLock);
      StrlCpy(uri, chan->m_pcRtspUri, sizeof(uri));
      // A multicast stream still talks over its own unicast session: TCP.
      mode = chan->m_iConnectType == 1 ? 1 : 0;
    }
    NvsCredentialsCopy(chan->m_ptItem->m_ptNvsItem, user, sizeof(user), password, sizeof(password));
    return uri[0] != 0;
  }
};

}  // namespace

void TalkFormatSet(TVChan *chan, const int *enc, const int *sample) {
  std::lock_guard<std::mutex> hold(g_talkFormatLock);
  if (enc) chan->m_iTalkEnc = *enc;
  if (sample) chan->m_iTalkSample = *sample;
}

void TalkFormatGet(TVChan *chan, int *enc, int *sample) {
  std::lock_guard<std::mutex> hold(g_talkFormatLock);
  *enc = chan->m_iTalkEnc;
  *sample = chan->m_iTalkSample;
}

int encoder_type_transform_qx2rtp(int kind, int own, int *out) {
  return kind == ONVIF_CODEC_AUDIO ? Map(kAudioCodecs, own, true, out) : Map(kVideoCodecs, own, true, out);
}

int encoder_type_transform_rtp2qx(int kind, int lib, int *out) {
  return kind == ONVIF_CODEC_AUDIO ? Map(kAudioCodecs, lib, false, out) : Map(kVideoCodecs, lib, false, out);
}

void TalkGuardInit(TalkGuard *g) {
  pthread_mutex_init(&g->m_tMutex, nullptr);
  g->m_iRef = g->m_iClosing = g->m_iOpened = 0;
  g->m_ptOwner = nullptr;
}

int TalkGuardAcquire(TalkGuard *g, TVChan *chan) {
  pthread_mutex_lock(&g->m_tMutex);
  int rc = -1;
  if (!g->m_ptOwner) {
    g->m_ptOwner = chan;
    g->m_iClosing = g->m_iOpened = 0;
    g->m_iRef = 1;
    rc = 0;
  }
  pthread_mutex_unlock(&g->m_tMutex);
  return rc;
}

int nvs_talk_resource_incref(TalkGuard *g) {
  pthread_mutex_lock(&g->m_tMutex);
  int rc = -1;
  if (g->m_ptOwner && !g->m_iClosing) {
    ++g->m_iRef;
    rc = 0;
  }
  pthread_mutex_unlock(&g->m_tMutex);
  return rc;
}

void TalkGuardSetOpened(TalkGuard *g) {
  pthread_mutex_lock(&g->m_tMutex);
  if (g->m_ptOwner) g->m_iOpened = 1;
  pthread_mutex_unlock(&g->m_tMutex);
}

namespace {

// Drops one user of the device's talk; the last one ends the talk and lets
// the device go. Answers the owner whose opened talk it ended, which is owed
// the closed report, or null.
TVChan *DropUser(TalkGuard *g) {
  TVChan *owner = nullptr;
  int opened = 0;
  pthread_mutex_lock(&g->m_tMutex);
  if (g->m_iRef > 0 && --g->m_iRef == 0) {
    owner = g->m_ptOwner;
    opened = g->m_iOpened;
  }
  pthread_mutex_unlock(&g->m_tMutex);
  if (!owner) return nullptr;
  if (opened) {
    FlushBeforeStop(owner);
    talk_end(&owner->m_tRtspTalk);
  }
  // The device has a talk until its end is done: a new one sets the
  // record up again, which the end still reads.
  pthread_mutex_lock(&g->m_tMutex);
  g->m_ptOwner = nullptr;
  pthread_mutex_unlock(&g->m_tMutex);
  return opened ? owner : nullptr;
}

void ReportClosed(TVChan *owner) {
  SendParamToIpChan(owner, NVS_EVENT_TALK, MSG_TALK_CLOSED, ONVIF_VAL(0));
  ONVIF_LOG(ONVIF_LOG_INFO, "talk is closed!\n");
}

// Marks the device's talk closing; true when this call did (the caller then
// drops the user the talk itself holds).
bool MarkClosing(TalkGuard *g, TVChan *chan) {
  pthread_mutex_lock(&g->m_tMutex);
  bool drop = g->m_ptOwner && !g->m_iClosing && (!chan || g->m_ptOwner == chan);
  if (drop) g->m_iClosing = 1;
  pthread_mutex_unlock(&g->m_tMutex);
  return drop;
}

}  // namespace

void nvs_talk_resource_decref(TalkGuard *g) {
  if (TVChan *owner = DropUser(g)) ReportClosed(owner);
}

namespace {

void DropTalk(void *g) { nvs_talk_resource_decref(static_cast<TalkGuard *>(g)); }

// The end of a talk the talk library gave up on. The device's talk is let go
// of before the error is reported: a start asked from inside the report, or
// just after it on another thread, finds the device free. The closed report
// (of a talk that was opened) follows the error's.
void EndOnError(void *p) {
  TVChan *chan = static_cast<TVChan *>(p);
  TNvsCtrl *nvs = Dev(chan);
  TVChan *closed = nvs && MarkClosing(&nvs->m_tTalkGuard, nullptr) ? DropUser(&nvs->m_tTalkGuard) : nullptr;
  SendParamToIpChan(chan, NVS_EVENT_TALK, MSG_TALK_ERROR, ONVIF_VAL(0));
  if (closed) ReportClosed(closed);
  ONVIF_LOG(ONVIF_LOG_INFO, "talk is closed!\n");
}

}  // namespace

// The talk's end waits for a talk callback under way (the talk library
// holds its callback lock across it, and the callback reports), so it runs
// with no guard held: a disconnect or a dropped stream releases the talk
// under the stream's lock, and the end follows once that is let go.
void TalkGuardRelease(TalkGuard *g, TVChan *chan) {
  if (MarkClosing(g, chan)) AfterGuards(DropTalk, g);
}

void nvs_talk_connect_finsh_cb(void *chan) {
  ONVIF_LOG(ONVIF_LOG_INFO, "nvs_talk_connect_finsh_cb\n");
  SendParamToIpChan(static_cast<TVChan *>(chan), NVS_EVENT_TALK, MSG_TALK_CONNECTED, ONVIF_VAL(0));
}

void nvs_talk_param_cb(void *p, const TalkAbility *list, int count) {
  TVChan *chan = static_cast<TVChan *>(p);
  if (!chan || !list || count < 1) return;
  int(*pairs)[2] = static_cast<int(*)[2]>(calloc(static_cast<size_t>(count) + 1, sizeof(int[2])));
  if (!pairs) return;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    int own;
    if (encoder_type_transform_rtp2qx(ONVIF_CODEC_AUDIO, list[i].m_iEncoder, &own) != 0) continue;
    ONVIF_LOG(ONVIF_LOG_INFO, "get talk enc %d samp %d\n", own, list[i].m_iClockRate);
    pairs[n][0] = own;
    pairs[n][1] = list[i].m_iClockRate;
    ++n;
  }
  pairs[n][0] = pairs[n][1] = -1;
  // Until the recorder chooses, talk in the first format the camera takes.
  if (n > 0) {
    std::lock_guard<std::mutex> hold(g_talkFormatLock);
    if (chan->m_iTalkEnc < 1) {
      chan->m_iTalkEnc = pairs[0][0];
      chan->m_iTalkSample = pairs[0][1];
    }
  }
  SendParamToIpChan(chan, NVS_EVENT_PARAM, MSG_TALK_AENC_LIST, pairs);
  free(pairs);
}

void nvs_talk_error_cb(void *p) { AfterGuards(EndOnError, p); }

int nvs_Talk(void *h, TIpChan *ipChan, int flag) {
  TVChan *chan = static_cast<TVChan *>(h);
  ONVIF_LOG(ONVIF_LOG_INFO, "start! _pChan=%p _pIpChan=%p _iFlag=%d\n", h, static_cast<void *>(ipChan), flag);
  TNvsCtrl *nvs = Dev(chan);
  if (!chan || !nvs) return -1;
  TalkGuard *g = &nvs->m_tTalkGuard;
  if (flag != 1) {
    pthread_mutex_lock(&g->m_tMutex);
    bool other = g->m_ptOwner != chan;
    pthread_mutex_unlock(&g->m_tMutex);
    if (other) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in talk channel is different!\n");
    TalkGuardRelease(g, nullptr);
    return 0;
  }
  if (TalkGuardAcquire(g, chan) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in talk is alive!\n");
    return -1;
  }
  if (nvs_talk_resource_incref(g) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in nvs_talk_resource_incref\n");
    return -1;
  }
  // Every reconnect rewrites the stream's address (and empties it when the
  // camera does not give one) under the stream's lock, a reused row the
  // credentials under the row's: the talk starts from copies.
  TalkTarget to;
  if (!to.Take(chan) || rtsp_nvs_talk_struct_init(&chan->m_tRtspTalk, nvs_talk_connect_finsh_cb, nvs_talk_param_cb,
                                                  nvs_talk_error_cb, chan) != 0 ||
      talk_start(&chan->m_tRtspTalk, to.uri, to.mode, to.user, to.password) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in rtsp_nvs_talk_struct_init or talk_start\n");
    TalkGuardRelease(g, chan);
    nvs_talk_resource_decref(g);
    return -1;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "talk is start!\n");
  {
    std::lock_guard<std::mutex> hold(g_talkBatchLock);
    chan->m_italklen = 0;
  }
  TalkGuardSetOpened(g);
  nvs_talk_resource_decref(g);
  return 0;
}

int rtsp_send_audio(TVChan *chan, const TalkFrame *frame, int rate, const void *data, int length) {
  ONVIF_LOG(ONVIF_LOG_TRACE, "start! _pChan=%p code=%d samp %d  cnt %d  len %d  tlen %d\n",
            static_cast<void *>(chan), frame->m_ucCodec, rate, frame->m_usCount, frame->m_usLength, length);
  int lib;
  if (encoder_type_transform_qx2rtp(ONVIF_CODEC_AUDIO, frame->m_ucCodec, &lib) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in encoder_type_transform_qx2rtp\n");
    return -1;
  }
  const uint8_t *base = static_cast<const uint8_t *>(data);
  int offset = frame->m_iOffset >= 0 && frame->m_iOffset < length ? frame->m_iOffset : 0;
  const uint8_t *start = base + offset;
  int left = length - offset;
  int frameLen = frame->m_usLength;
  if (frame->m_ucCodec == ONVIF_TALK_AAC) {
    long bytes = static_cast<long>(frame->m_usCount) * frameLen;
    if (bytes <= 0 || bytes > left) return 0;
    if (talk_send(&chan->m_tRtspTalk, start, static_cast<int>(bytes), lib, rate) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "Error in talk_send\n");
      return -1;
    }
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_talkBatchLock);
  for (int i = 0; i < frame->m_usCount; ++i) {
    long at = static_cast<long>(i) * frameLen;
    if (frameLen <= ONVIF_TALK_FRAME_HEAD || at + frameLen > left) break;
    int payload = frameLen - ONVIF_TALK_FRAME_HEAD;
    const uint8_t *audio = start + at + ONVIF_TALK_FRAME_HEAD;
    // A frame that does not fit what is gathered goes out after it, never
    // dropped; one larger than the batch goes out by itself.
    if (chan->m_italklen + payload > static_cast<int>(sizeof(chan->m_ucTalkBuf))) {
      if (!FlushBatch(chan, lib, rate)) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in talk_send\n");
        return -1;
      }
      if (payload > static_cast<int>(sizeof(chan->m_ucTalkBuf))) {
        if (talk_send(&chan->m_tRtspTalk, audio, payload, lib, rate) != 0) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "Error in talk_send\n");
          return -1;
        }
        continue;
      }
    }
    memcpy(chan->m_ucTalkBuf + chan->m_italklen, audio, static_cast<size_t>(payload));
    chan->m_italklen += payload;
    ONVIF_LOG(ONVIF_LOG_TRACE, "m_italklen %d\n", chan->m_italklen);
    if (chan->m_italklen >= ONVIF_TALK_BATCH) {
      if (!FlushBatch(chan, lib, rate)) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in talk_send\n");
        return -1;
      }
    }
  }
  return 0;
}

int nvs_TalkingSend(void *h, void *data, int length) {
  TVChan *chan = static_cast<TVChan *>(h);
  ONVIF_LOG(ONVIF_LOG_TRACE, "start! _pChan=%p _iLen=%d\n", h, length);
  if (!chan || !data || length < 1 || length > 0xFFFF) return -1;
  TNvsItemCtrl *row = chan->m_ptItem;
  if (!row || !row->m_ptNvsItem) return -1;
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  int state = row->m_iLogonState;
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  if (state != 2) return -1;
  int enc, sample;
  TalkFormatGet(chan, &enc, &sample);
  TalkFrame f{0, 1, static_cast<uint16_t>(length), static_cast<uint8_t>(enc)};
  if (rtsp_send_audio(chan, &f, sample, data, length) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in rtsp_send_audio\n");
    return -1;
  }
  return 0;
}

}  // namespace onvif
