// Receive side of the media path: the data threads drain what the
// connections of each streaming object received (datagram FIFOs in UDP and
// multicast mode, the RTSP connection's ring in interleaved mode) into the
// object's media path, whose finished frames go to the manager.
#define ONVIF_SRC "onvif_data_process"
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"
#include "plugin/rtsp_client.h"

namespace onvif {

namespace {

constexpr int kUdpPassDatagrams = 512;  // per fifo and pass

std::atomic<cbData> g_dataCb{nullptr};
OnvifWake &g_dataWake = *new OnvifWake;

// Whether an object of the device is streaming: a hint for the data
// threads' pace only, so an object busy under its lock counts as streaming
// rather than waiting for it.
bool Streaming(TNvsCtrl *nvs) {
  for (int c = 0; c < ONVIF_MAX_CHAN; ++c)
    for (int s = 0; s < 2; ++s) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (!ch) continue;
      if (GuardTryLock(&ch->m_tLock) != 0) return true;
      bool on = ch->m_iConnectStat == 2;
      GuardUnlock(&ch->m_tLock);
      if (on) return true;
    }
  return false;
}

TVChan *Owner(void *owner) { return static_cast<TVChan *>(owner); }

TNvsCtrl *Dev(TVChan *c) { return c && c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr; }

// The media path changed the object's format record in place; a changed
// audio encoding is also remembered for the next start.
void HookReport(void *owner, int event, int message, void *value) {
  TVChan *chan = Owner(owner);
  if (event == NVS_EVENT_PARAM && message == CHN_ATTR_AUDIO_ENC_TYPE) chan->m_iReportedAEnc = chan->m_tMedia.m_iReportedAEnc;
  SendParamToIpChan(chan, event, message, value);
}

// The data thread holds the stream's row and lock: the frame goes to the
// manager once it has let go of them.
int HookDeliver(void *owner, void *package, int length, int frameType) {
  TVChan *chan = Owner(owner);
  if (chan->m_iIpChanNum > 0) SetLastFrameTime(chan, static_cast<int>(OnvifUptime()));
  return SendFrameToIpChan(chan, g_dataCb.load(), package, length, frameType, chan->m_tMedia.m_ptPack);
}

void CleanFifo(data_buffer *fifo) {
  if (fifo && data_buffer_clean(fifo) != 0) ONVIF_LOG(ONVIF_LOG_TRACE, "data_buffer_clean ERROR!\n");
}

void HookClean(void *owner) {
  TVChan *chan = Owner(owner);
  CleanFifo(chan->m_tRtspConnect.m_ptRecvFifo);
  CleanFifo(chan->m_tVRtpConnect.m_ptRecvFifo);
  CleanFifo(chan->m_tARtpConnect.m_ptRecvFifo);
}

const MediaHooks kHooks = {HookReport, HookDeliver, HookClean};

// What the session learnt of its streams, for the media path: each format
// parameter line goes to the depacketiser of its stream.
void TakeSdp(TVChan *chan, OnvifMedia *m) {
  SdpDescription *d = chan->m_tRtspClient.p_sdp;
  m->m_tH26x.fmtp[0] = 0;
  if (!d) return;
  bool video = false, audio = false;
  for (int i = 0; i < d->stream_count; ++i) {
    SdpStream *s = d->streams[i];
    if (!s || !s->media) continue;
    if (!video && strstr(s->media, "video")) {
      video = true;
      // A dynamic type whose name the selection did not know stands for the
      // encoder the selection chose.
      int pt = -1;
      const char *sp = strchr(s->media, ' ');
      for (int k = 0; sp && k < 2; ++k) sp = strchr(sp + 1, ' ');
      if (sp) pt = atoi(sp + 1);
      if (m->m_iH264Pt < 0 && m->m_iH265Pt < 0 && pt >= 96 && pt <= 127) {
        if (m->m_ptVideoParam->m_iVencType == ONVIF_VENC_H265) m->m_iH265Pt = pt;
        else if (m->m_ptVideoParam->m_iVencType == ONVIF_VENC_H264) m->m_iH264Pt = pt;
      }
      // The parameter sets serve whichever of H.264 and H.265 the stream
      // turns out to carry.
      if (s->fmtp) MediaFindDepacketiser("H264")->parseFmtp(m, s->fmtp);
    } else if (!audio && strstr(s->media, "audio")) {
      audio = true;
      if (m->m_ptVideoParam->m_iAEnc != ONVIF_AENC_AAC || !s->fmtp) continue;
      MediaAudioDepacketiser(m, ONVIF_AENC_AAC)->parseFmtp(m, s->fmtp);
    }
  }
}

}  // namespace

void OnvifSetDataCb(cbData cb) { g_dataCb = cb; }

void OnvifDataWake(void) { g_dataWake.Signal(); }

void OnvifMediaInit(TVChan *chan) {
  if (!chan) return;
  MediaInit(&chan->m_tMedia, &kHooks, chan, &chan->m_tVideoParam);
  chan->m_tMedia.m_pcUri = chan->m_acLogUri;
}

void OnvifMediaReset(TVChan *chan) {
  if (!chan) return;
  MediaReset(&chan->m_tMedia);
}

void OnvifMediaStart(TVChan *chan) {
  if (!chan) return;
  OnvifMedia *m = &chan->m_tMedia;
  if (!m->m_ptHooks) OnvifMediaInit(chan);
  MediaReset(m);
  TNvsCtrl *nvs = Dev(chan);
  m->m_iDevType = nvs && nvs->m_iNvsType == 1 ? 1 : 0;
  m->m_iStream = chan->m_iStream;
  m->m_iH264Pt = chan->m_iH264Pt;
  m->m_iH265Pt = chan->m_iH265Pt;
  m->m_iAudioPt = chan->m_iAudioPt;
  m->m_iReportedAEnc = chan->m_iReportedAEnc > 0 ? chan->m_iReportedAEnc : -1;
  m->m_iLastAudioSample = 0;
  m->m_tAac.latm = chan->m_iAacLatm;
  m->m_iVRtspStep = chan->m_tRtspClient.m_iVRtspStep > 0 ? chan->m_tRtspClient.m_iVRtspStep : 90000;
  m->m_iFpsCount = m->m_iFpsSum = 0;
  TakeSdp(chan, m);
  MaskedUri(chan->m_pcRtspUri, chan->m_acLogUri, sizeof(chan->m_acLogUri));
  m->m_pcUri = chan->m_acLogUri;
  // Our own source id in receiver reports, never the camera's.
  uint32_t ssrc = 0;
  if (getrandom(&ssrc, sizeof(ssrc), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(ssrc)))
    ssrc = static_cast<uint32_t>(rand());
  chan->m_uiRtcpSsrc = ssrc ? ssrc : 1;
  chan->m_iVRtcpTime = chan->m_iARtcpTime = 0;
  chan->m_iHeartCount = 0;
}

int AnalyseUdpData(TVChan *chan) {
  if (!chan) return -1;
  OnvifConnect *rtsp = &chan->m_tRtspConnect;
  {
    GuardHold hold(&rtsp->m_tLock);
    if (rtsp->m_iState != 2 || rtsp->m_iError != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: stat or error==========\n");
      return -1;
    }
  }
  OnvifMedia *m = &chan->m_tMedia;
  bool any = false;
  // The FIFOs lock themselves; datagrams are taken out one by one and used
  // outside any lock, so the receiving thread never waits for the manager.
  // Their records live as long as the object's channel lock is held.
  // A pass takes at most a bounded number of datagrams: a peer that sends
  // without pause must not keep the object's lock (and a stop) waiting.
  if (data_buffer *fifo = chan->m_tARtpConnect.m_ptRecvFifo) {
    int budget = kUdpPassDatagrams;
    while (budget-- > 0) {
      data_entry *e = data_get_tail(fifo);
      if (!e) break;
      any = true;
      if (e->length > ONVIF_RTP_MAX_DATAGRAM)
        ONVIF_LOG(ONVIF_LOG_ERROR, "audio datagram of %d bytes, limit %d\n", e->length, ONVIF_RTP_MAX_DATAGRAM);
      else if (AnalyseARtpData(m, e->bytes, e->length) != 0)
        ONVIF_LOG(ONVIF_LOG_TRACE, "audio datagram of %d bytes not taken\n", e->length);
      data_entry_free(e);
    }
  }
  if (data_buffer *fifo = chan->m_tVRtpConnect.m_ptRecvFifo) {
    int budget = kUdpPassDatagrams;
    while (budget-- > 0) {
      data_entry *e = data_get_tail(fifo);
      if (!e) break;
      any = true;
      int rc = 0;
      if (e->length > ONVIF_RTP_MAX_DATAGRAM) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "video datagram of %d bytes, limit %d\n", e->length, ONVIF_RTP_MAX_DATAGRAM);
      } else {
        rc = AnalyseVRtpData(m, e->bytes, e->length);
        if (rc != 0) ONVIF_LOG(ONVIF_LOG_TRACE, "video datagram of %d bytes not taken (%d)\n", e->length, rc);
      }
      data_entry_free(e);
      // Past 99 failures the stream starts over (its FIFOs are emptied).
      if (rc != 0 && MediaCountFailure(m)) break;
    }
  }
  CleanFifo(chan->m_tVRtcpConnect.m_ptRecvFifo);
  CleanFifo(chan->m_tARtcpConnect.m_ptRecvFifo);
  return any ? 0 : 100;
}

int AnalyseTcpData(TVChan *chan) {
  if (!chan) return -1;
  OnvifConnect *conn = &chan->m_tRtspConnect;
  cbuf *ring;
  {
    GuardHold hold(&conn->m_tLock);
    if (conn->m_iState != 2 || conn->m_iError != 0 || !conn->m_ptRing) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: stat %d or error %d==========\n", conn->m_iState,
                conn->m_iError);
      return -1;
    }
    ring = conn->m_ptRing;
  }
  const TRtspClient &c = chan->m_tRtspClient;
  const MediaChannels chans = {c.m_iVRtpChan, c.m_iVRtcpChan, c.m_iARtpChan, c.m_iARtcpChan};
  // One interleaved frame at most (head and 16-bit length) for a frame that
  // wraps the ring's end.
  static thread_local uint8_t wrapped[4 + 65535];
  OnvifMedia *m = &chan->m_tMedia;
  // The bytes between the read and the write position are the consumer's:
  // the receiving worker only writes into free room, and every other reader
  // of this ring runs under the same channel lock. So frames are parsed in
  // place, without the connection lock.
  // A pass takes at most the bytes held when it began: a peer that streams
  // without pause must not keep the object's lock (and a stop) waiting.
  int budget = -1;
  for (;;) {
    int from, held;
    {
      GuardHold hold(&conn->m_tLock);
      from = ring->pFromBuf;
      held = cbuf_used(ring);
    }
    if (budget < 0) budget = held;
    if (held > budget) held = budget;
    if (held <= 0) break;
    int run = ring->size - from;
    if (run > held) run = held;
    int failed = 0;
    int took = AnalyseInterleaved(m, &chans, ring->buffer + from, run, &failed);
    if (!failed && took < run && run < held) {
      // The frame at `took` goes on at the start of the area.
      int n = held - took;
      if (n > static_cast<int>(sizeof(wrapped))) n = static_cast<int>(sizeof(wrapped));
      int first = run - took;  // below one frame: a whole frame would have been taken
      if (first < n) {
        memcpy(wrapped, ring->buffer + from + took, static_cast<size_t>(first));
        memcpy(wrapped + first, ring->buffer, static_cast<size_t>(n - first));
        took += AnalyseInterleaved(m, &chans, wrapped, n, &failed);
      }
    }
    if (took > 0) {
      {
        GuardHold hold(&conn->m_tLock);
        cbuf_skip(ring, took);
      }
      ConnectionRecvResume(conn);
      budget -= took;
    }
    if (failed || took <= 0) break;
    if (took < run && run == held) break;  // a partial frame waits for more bytes
  }
  return 0;
}

int ChannelDataProcess(TVChan *chan) {
  // A device being stopped is left to its stop.
  TNvsCtrl *dev = Dev(chan);
  if (dev && __atomic_load_n(&dev->m_iDisconnecting, __ATOMIC_ACQUIRE) > 0) return 100;
  // The state is the state thread's too: read under the object's lock.
  if (!chan || GuardTryLock(&chan->m_tLock) != 0) return 100;
  int result = 100;
  if (chan->m_iConnectStat == 2 && chan->m_iIpChanNum > 0) {
    switch (chan->m_iConnectType) {
      case 1:
      case 2:
        result = AnalyseUdpData(chan);
        break;
      case 0:
        result = AnalyseTcpData(chan);
        if (result != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "========warnning start!\n");
        break;
      default:
        ONVIF_LOG(ONVIF_LOG_ERROR, "warning: ConnectType is illegle!\n");
        result = -1;
        break;
    }
    if (result < 0) {
      // Dropped while still held, so that no other job slips in between;
      // the state thread connects it again.
      inner_DisConnectVChannel(chan);
      SetConnectState(chan, 1);
      OnvifStateWake();
    }
  }
  GuardUnlock(&chan->m_tLock);
  return result;
}

int OnvifDataProcess(TNvsCtrl *nvs) {
  if (!nvs) return 100;
  TNvsItemCtrl *row = GetNvsItemCtrl(nvs->m_iItemIndex);
  int chanMap = 0;
  if (row) {
    pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
    chanMap = row->m_iChanMap;
    pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  }
  if (chanMap <= 0) return 100;
  int result = 100;
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (!ch) continue;
      int rc = ChannelDataProcess(ch);
      if (rc != 100) result = rc;
    }
  return result;
}

void *TaskOnvifDataProcess(void *arg) {
  ThreadBanner("TaskOnvifDataProcess", __LINE__, __FILE__);
  const int parity = static_cast<int>(reinterpret_cast<intptr_t>(arg)) & 1;
  while (g_iOnvifInited) {
    const unsigned seen = g_dataWake.Seen();
    bool streaming = false;
    int rows = NvsTableRows();
    for (int i = parity; i < rows; i += 2) {
      TNvsItemCtrl *row = GetNvsItemCtrl(i);
      if (!row || GuardTryLock(&row->m_tLock) != 0) {
        streaming = true;  // not looked at: come back soon
        continue;
      }
      int state;
      pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
      state = row->m_iLogonState;
      pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
      if (row->m_ptNvsItem && state == ONVIF_LOGON_DONE) {
        OnvifDataProcess(row->m_ptNvsItem);
        streaming = streaming || Streaming(row->m_ptNvsItem);
      }
      GuardUnlock(&row->m_tLock);
    }
    // With nothing streaming there is nothing to poll for until a stream
    // starts.
    if (streaming)
      usleep(10000);
    else
      g_dataWake.Wait(seen, 1000);
  }
  return nullptr;
}

}  // namespace onvif
