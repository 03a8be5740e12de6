// RTSP client of a channel object: OPTIONS, DESCRIBE, SETUP, keep-open
// datagrams, PLAY, keep-alive and TEARDOWN over the channel's connections.
#define ONVIF_SRC "rtsp_client"
#include "plugin/rtsp_client.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin/onvif_core.h"
#include "plugin/onvif_report.h"

namespace onvif {

namespace {

const int kLineWaitPolls = 500;  // 5 s of 10 ms
const int kBodyWaitPolls = 300;  // 3 s without progress
const int kPollUs = 10000;

TVChan *Chan(void *owner) { return static_cast<TVChan *>(owner); }

TNvsCtrl *Device(TVChan *chan) {
  return chan && chan->m_ptItem ? chan->m_ptItem->m_ptNvsItem : nullptr;
}

// A disconnect of the device is under way: waits for answers give up.
bool Abandoned(TVChan *chan) {
  TNvsCtrl *d = Device(chan);
  return d && __atomic_load_n(&d->m_iDisconnecting, __ATOMIC_ACQUIRE) > 0;
}

// A connect step ended by a 4xx answer: the server refuses the source.
void NoteRefusal(TVChan *chan, int code) {
  if (code >= 400 && code < 500) chan->m_iRefusedStatus = code;
}

// Schedules "Authorization: ..." for a request when a challenge is held.
void ScheduleAuth(TVChan *chan, const char *method, const char *uri) {
  TRtspClient *c = &chan->m_tRtspClient;
  if (c->m_tAuth.i_algorithm == RTSP_AUTH_NONE) return;
  char user[sizeof(TNVSITEM::m_strUserName)] = "", password[sizeof(TNVSITEM::m_strUserPsw)] = "";
  if (TNvsCtrl *d = Device(chan)) NvsCredentialsCopy(d, user, sizeof(user), password, sizeof(password));
  char *value = http_auth_FormatAuthorizationHeader(&c->m_tAuth, method, uri, user, password);
  OPENSSL_cleanse(password, sizeof(password));
  if (!value) return;
  std::string line = std::string("Authorization: ") + value;
  if (line.size() > 1022 + 15) line.resize(1022 + 15);
  RtspAddHeaderField(c, line.c_str());
  memset(value, 0, strlen(value));
  free(value);
  std::fill(line.begin(), line.end(), '\0');
}

void ScheduleAgent(TVChan *chan) {
  TRtspSession *s = chan->m_tRtspClient.p_private;
  if (s && s->p_user_agent) RtspAddHeaderField(&chan->m_tRtspClient, s->p_user_agent);
}

// One request that reads its answer; one authenticated repeat after a 401
// that brought the first challenge.
int Exchange(TVChan *chan, const char *method, const char *url, const char *extra1, const char *extra2,
             int (*request)(TRtspClient *, const char *)) {
  TRtspClient *c = &chan->m_tRtspClient;
  bool hadChallenge = c->m_tAuth.i_algorithm != RTSP_AUTH_NONE;
  if (extra1) RtspAddHeaderField(c, extra1);
  ScheduleAuth(chan, method, url);
  ScheduleAgent(chan);
  if (extra2) RtspAddHeaderField(c, extra2);
  int code = request(c, url);
  if (code == 401 && !hadChallenge && c->m_tAuth.i_algorithm != RTSP_AUTH_NONE) {
    if (extra1) RtspAddHeaderField(c, extra1);
    ScheduleAuth(chan, method, url);
    ScheduleAgent(chan);
    if (extra2) RtspAddHeaderField(c, extra2);
    code = request(c, url);
  }
  return code;
}

// Value of a Transport parameter up to the next ';' (or the end).
bool TransportParam(const char *transport, const char *name, std::string *out) {
  if (!transport) return false;
  size_t nl = strlen(name);
  for (const char *p = transport; (p = strstr(p, name)) != nullptr; p += nl) {
    if (p != transport && p[-1] != ';' && p[-1] != ' ' && p[-1] != ':') continue;
    const char *v = p + nl;
    const char *end = strchr(v, ';');
    *out = end ? std::string(v, static_cast<size_t>(end - v)) : std::string(v);
    while (!out->empty() && (out->back() == ' ' || out->back() == '\r')) out->pop_back();
    return true;
  }
  return false;
}

bool TwoInts(const std::string &v, int *a, int *b) {
  return sscanf(v.c_str(), "%d-%d", a, b) == 2;
}

void AddAEncList(TVChan *chan, int enc) {
  int *list = chan->m_tVideoParam.m_iAEncList;
  for (int i = 0; i < 16; ++i)
    if (list[i] == enc) return;
  for (int i = 0; i < 16; ++i) {
    if (list[i] == -1 || list[i] == 0) {
      list[i] = enc;
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_LIST, list);
      return;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Kind of a description's stream as SETUP tells it: 'v' video, 'a' audio,
// 0 any other (or no media line).
char StreamKind(const SdpStream *s) {
  if (!s || !s->media) return 0;
  if (strstr(s->media, "video")) return 'v';
  if (strstr(s->media, "audio")) return 'a';
  return 0;
}

// The streams of a description that a session uses: the first video and
// the first audio stream (index, -1 when none). The client has one
// interleaved channel pair and one UDP port pair per kind, so a further
// stream of a kind would land on the first one's; it is counted and left
// out.
struct UsedStreams {
  int video = -1, audio = -1;
  int moreVideo = 0, moreAudio = 0;
};

UsedStreams ChooseStreams(const SdpDescription *d) {
  UsedStreams u;
  for (int i = 0; d && i < d->stream_count; ++i) {
    char kind = StreamKind(d->streams[i]);
    if (kind == 'v') {
      if (u.video < 0) u.video = i;
      else ++u.moreVideo;
    } else if (kind == 'a') {
      if (u.audio < 0) u.audio = i;
      else ++u.moreAudio;
    }
  }
  return u;
}

// Whether stream i is a video or audio stream that the session leaves out.
bool LeftOut(const UsedStreams &u, const SdpDescription *d, int i) {
  char kind = StreamKind(d->streams[i]);
  return kind && i != (kind == 'v' ? u.video : u.audio);
}

const int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Bounded "%d %[^/]/%d/%d" reading of an rtpmap value.
int ParseRtpmap(const char *rtpmap, int *pt, std::string *name, int *rate, int *channels) {
  if (!rtpmap) return 0;
  const char *p = rtpmap;
  char *end;
  long v = strtol(p, &end, 10);
  if (end == p) return 0;
  *pt = static_cast<int>(v);
  p = end;
  while (*p == ' ') ++p;
  const char *slash = strchr(p, '/');
  size_t n = slash ? static_cast<size_t>(slash - p) : strcspn(p, " \r\n");
  if (n == 0) return 1;
  *name = std::string(p, n > 63 ? 63 : n);
  if (!slash) return 2;
  long r = strtol(slash + 1, &end, 10);
  if (end == slash + 1) return 2;
  *rate = static_cast<int>(r);
  if (*end != '/') return 3;
  const char *cp = end + 1;
  long ch = strtol(cp, &end, 10);
  if (end == cp) return 3;
  *channels = static_cast<int>(ch);
  return 4;
}

}  // namespace

int RtspConnect(void *owner, const char *host, int port) {
  TVChan *chan = Chan(owner);
  if (!chan || !chan->m_tRtspConnect.Connect) return -1;
  int rc = chan->m_tRtspConnect.Connect(&chan->m_tRtspConnect, host, port);
  if (rc == ONVIF_CONN_NO_DESCRIPTORS) chan->m_iRefusedStatus = ONVIF_STATUS_NO_SOCKETS;
  return rc;
}

namespace {

// A stream's connection taken for its orderly end, whose wait for the camera
// comes once the thread holds no lock.
struct Ending {
  TVChan *chan;
  int socket;
};
// This thread's, while it holds locks: at most one a stream, since a stream
// does not connect again before its end is over.
thread_local std::vector<Ending> t_endings;

// The waits of every connection this thread ended while it held locks, all
// at once; then the next state pass may connect the streams again (at its
// usual pace: a source that refuses is not asked again any sooner).
void FinishEndings(void *) {
  std::vector<Ending> batch;
  batch.swap(t_endings);
  std::vector<int> sockets;
  for (const Ending &e : batch) sockets.push_back(e.socket);
  ConnectionFinishCloses(sockets.data(), static_cast<int>(sockets.size()));
  for (const Ending &e : batch) __atomic_sub_fetch(&e.chan->m_iClosing, 1, __ATOMIC_RELEASE);
}

}  // namespace

// The heartbeat, the data threads, the state pass and a removal drop streams
// holding the device's row and the stream's lock, which the key-frame
// thread, the Notify listener, the data threads and slots need: the wait for
// a camera that keeps its end open after TEARDOWN comes after them.
int RtspDisconnect(void *owner) {
  TVChan *chan = Chan(owner);
  if (!chan || !chan->m_tRtspConnect.Close) return -1;
  const int socket = ConnectionDetachForClose(&chan->m_tRtspConnect);
  if (socket < 0) return 0;
  __atomic_add_fetch(&chan->m_iClosing, 1, __ATOMIC_ACQ_REL);
  const bool first = t_endings.empty();
  t_endings.push_back(Ending{chan, socket});
  if (first) AfterGuards(FinishEndings, nullptr);
  return 0;
}

int RtspRead(void *owner, void *buffer, int length) {
  TVChan *chan = Chan(owner);
  if (!chan || !chan->m_tRtspConnect.RecvBuffer) return -1;
  return chan->m_tRtspConnect.RecvBuffer(&chan->m_tRtspConnect, buffer, length);
}

int RtspWrite(void *owner, const char *data, int length) {
  TVChan *chan = Chan(owner);
  if (!chan || !chan->m_tRtspConnect.SendBuffer) return -1;
  return chan->m_tRtspConnect.SendBuffer(&chan->m_tRtspConnect, data, length);
}

int RtspReadLine(void *owner, char *out) {
  TVChan *chan = Chan(owner);
  if (!chan || !out || !chan->m_pcRtspBuf) return -1;
  OnvifConnect *conn = &chan->m_tRtspConnect;
  // Waits for a whole line: a line split across TCP segments is completed
  // by the next segment, not taken as the end of the answer.
  for (int polls = 0;; ++polls) {
    int result = 0;
    bool closed = false;
    {
      GuardHold hold(&conn->m_tLock);
      cbuf *ring = conn->m_ptRing;
      if (!ring) return -1;
      int held = cbuf_used(ring);
      if (held > 0) {
        int n = held < RTSP_LINE_MAX ? held : RTSP_LINE_MAX;
        cbuf_peek(ring, chan->m_pcRtspBuf, n);
        char *buf = chan->m_pcRtspBuf;
        for (int i = 0; i + 1 < n; ++i) {
          if (buf[i] == '\r' && buf[i + 1] == '\n') {
            memcpy(out, buf, static_cast<size_t>(i));
            out[i] = 0;
            cbuf_skip(ring, i + 2);
            result = i + 1;
            break;
          }
        }
        if (!result && n >= RTSP_LINE_MAX) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "answer line longer than %d bytes\n", RTSP_LINE_MAX - 1);
          return -1;
        }
      }
      closed = conn->m_iError != 0 || conn->m_iSocket < 0;
    }
    if (result) {
      ConnectionRecvResume(conn);
      return result;
    }
    if (closed || Abandoned(chan) || polls >= kLineWaitPolls) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "warnning:read rtsp fifo time out!\n");
      return -1;
    }
    usleep(kPollUs);
  }
}

int RtspInit(TVChan *chan) {
  if (!chan) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  AuthStateFree(&c->m_tAuth);
  memset(c, 0, sizeof(*c));
  c->p_userdata = chan;
  c->pf_connect = RtspConnect;
  c->pf_disconnect = RtspDisconnect;
  c->pf_read = RtspRead;
  c->pf_read_line = RtspReadLine;
  c->pf_write = RtspWrite;
  c->pf_teardown = [](void *owner) { return RtspSendTeardown(Chan(owner)); };
  c->m_iARtpChan = 2;
  c->m_iARtcpChan = 3;
  c->m_iVRtpChan = 0;
  c->m_iVRtcpChan = 1;
  AuthStateReset(&c->m_tAuth);
  free(chan->m_pcRtspBuf);
  chan->m_pcRtspBuf = static_cast<char *>(calloc(1, RTSP_LINE_MAX));
  if (!chan->m_pcRtspBuf) return -1;
  if (chan->m_iConnectType == 1 || chan->m_iConnectType == 2) {
    InitConnection(&chan->m_tARtpConnect, ONVIF_CONN_UDP, chan->m_iARtpPort, chan);
    InitConnection(&chan->m_tVRtpConnect, ONVIF_CONN_UDP, chan->m_iVRtpPort, chan);
  }
  InitConnection(&chan->m_tRtspConnect, ONVIF_CONN_TCP, 0, chan);
  return 0;
}

int RtspUnInit(TVChan *chan) {
  if (!chan) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  sdpplin_release(c->p_sdp);
  c->p_sdp = nullptr;
  AuthStateFree(&c->m_tAuth);
  UnInitConnection(&chan->m_tARtpConnect);
  UnInitConnection(&chan->m_tVRtpConnect);
  UnInitConnection(&chan->m_tARtcpConnect);
  UnInitConnection(&chan->m_tVRtcpConnect);
  UnInitConnection(&chan->m_tRtspConnect);
  free(chan->m_pcRtspBuf);
  chan->m_pcRtspBuf = nullptr;
  chan->m_iTrackMask = 0;
  return 0;
}

int RtspSendOptions(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_private) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  RtspClearHeaderFields(c);
  c->p_private->cseq = 1;
  RtspAddHeaderField(c, "CSeq: 1");
  int code = Exchange(chan, "OPTIONS", chan->m_pcRtspUri, nullptr, nullptr, rtsp_request_options);
  if (code != 200) {
    NoteRefusal(chan, code);
    ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_request_options error! status %d\n", code);
    return -1;
  }
  return 0;
}

int RtspSendDescribe(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_private || !chan->m_pcRtspBuf) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  memset(chan->m_pcRtspBuf, 0, RTSP_LINE_MAX);
  int code = Exchange(chan, "DESCRIBE", chan->m_pcRtspUri, nullptr, "Accept: application/sdp", rtsp_request_describe);
  if (code != 200) {
    NoteRefusal(chan, code);
    ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_request_describe error! status %d\n", code);
    return -1;
  }
  // The body may be as long as the receive ring holds; it is read whole.
  int want = c->p_private->content_length;
  if (want > ONVIF_RING_SIZE) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "description of %d bytes is too large\n", want);
    return -1;
  }
  std::string body;
  if (want > 0) {
    body.reserve(static_cast<size_t>(want));
    OnvifConnect *conn = &chan->m_tRtspConnect;
    int idle = 0;
    while (static_cast<int>(body.size()) < want) {
      int got = 0;
      bool closed = false;
      {
        GuardHold hold(&conn->m_tLock);
        if (!conn->m_ptRing) return -1;
        int held = cbuf_used(conn->m_ptRing);
        int take = want - static_cast<int>(body.size());
        if (take > held) take = held;
        if (take > 0) {
          size_t at = body.size();
          body.resize(at + static_cast<size_t>(take));
          got = cbuf_read(conn->m_ptRing, &body[at], take);
          body.resize(at + static_cast<size_t>(got));
        }
        closed = conn->m_iError != 0 || conn->m_iSocket < 0;
      }
      if (got > 0) {
        ConnectionRecvResume(conn);
        idle = 0;
        continue;
      }
      if (closed || Abandoned(chan) || ++idle > kBodyWaitPolls) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "warnning:read rtsp fifo time out!\n");
        return -1;
      }
      usleep(kPollUs);
    }
  }
  sdpplin_release(c->p_sdp);
  c->p_sdp = sdpplin_parse(body.c_str());
  if (!c->p_sdp) return -1;
  // A description without a video or audio stream offers nothing to set
  // up or play.
  bool usable = false;
  for (int i = 0; i < c->p_sdp->stream_count && !usable; ++i) {
    const SdpStream *s = c->p_sdp->streams[i];
    usable = s && s->media && (strstr(s->media, "video") || strstr(s->media, "audio"));
  }
  if (!usable) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "the description has no video or audio stream\n");
    return -1;
  }
  RtspSelectMedia(chan);
  return 0;
}

int RtspSelectMedia(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_sdp) return -1;
  SdpDescription *d = chan->m_tRtspClient.p_sdp;
  TVideoParam *vp = &chan->m_tVideoParam;
  // The codecs are those of the streams that SETUP sets up.
  const UsedStreams used = ChooseStreams(d);
  for (int i = 0; i < d->stream_count; ++i) {
    SdpStream *s = d->streams[i];
    if (!s || !s->media || LeftOut(used, d, i)) continue;
    char type[32] = {0}, proto[32] = {0};
    int port = 0, pt = -1;
    sscanf(s->media, "%31s%d%31s%d", type, &port, proto, &pt);
    int rpt = 0, rate = 0, ch = 0;
    std::string name;
    const int fields = ParseRtpmap(s->rtpmap, &rpt, &name, &rate, &ch);
    const char *encoding = fields >= 2 ? name.c_str() : nullptr;
    if (strstr(s->media, "audio")) {
      if (s->rtpmap) vp->m_iAudioSample = fields >= 3 ? rate : 0;
      chan->m_iAudioPt = pt;
      const MediaDepacketiser *d = MediaDescribedAudio(pt, encoding);
      if (pt < 96 && d && d->described) {
        const int enc = d->codec;
        if (vp->m_iAEnc != enc) {
          vp->m_iAEnc = enc;
          AddAEncList(chan, enc);
          SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_TYPE, ONVIF_VAL(enc));
        }
        chan->m_iReportedAEnc = enc;
      } else if (pt >= 1 && pt <= 95) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "warnning:audio type [%d] is not supported!\n", pt);
      } else if (pt >= 96) {
        vp->m_iAEnc = ONVIF_AENC_UNKNOWN;
        if (!encoding) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "the sdp data error, does not define the payload type\n");
        } else if (!d) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "audio encode type err: rtpmap == %s\n", s->rtpmap);
        } else {
          vp->m_iAEnc = d->codec;
          if (d->codec == ONVIF_AENC_AAC) chan->m_iAacLatm = d->parsePacket == MediaAacLatmPacket ? 1 : 0;
        }
      }
      if (vp->m_iAEnc == ONVIF_AENC_AAC && vp->m_iAudioSample == 0 && s->fmtp) {
        const char *cfg = strstr(s->fmtp, "config=");
        if (cfg) {
          cfg += 7;
          int index = -1;
          if (chan->m_iAacLatm) {
            if (strlen(cfg) >= 6) index = HexDigit(cfg[5]);
          } else {
            int v = 0, k = 0;
            for (; k < 4 && HexDigit(cfg[k]) >= 0; ++k) v = v * 16 + HexDigit(cfg[k]);
            if (k == 4) {
              index = (v >> 7) & 0xF;
              ONVIF_LOG(ONVIF_LOG_INFO, "aac object %d index %d channels %d\n", v >> 11, index, (v >> 3) & 0xF);
            }
          }
          if (index >= 0 && index <= 12) vp->m_iAudioSample = kAacRates[index];
        }
      }
      if (vp->m_iAudioSample == 0) vp->m_iAudioSample = vp->m_iAEnc == ONVIF_AENC_AAC ? 48000 : 8000;
    } else if (strstr(s->media, "video")) {
      // A camera that does not say sends H.264.
      const MediaDepacketiser *d = MediaDescribedVideo(pt, encoding);
      vp->m_iVencType = d ? d->codec : ONVIF_VENC_H264;
      if (vp->m_iVencType == ONVIF_VENC_MJPEG) ONVIF_LOG(ONVIF_LOG_INFO, "warnning: JPEG stream\n");
      ONVIF_LOG(ONVIF_LOG_INFO, "==========ptVChan->m_tVideoParam.m_iVencType==========%d \n", vp->m_iVencType);
      if (fields >= 3 && d) {
        if (d->codec == ONVIF_VENC_H264) chan->m_iH264Pt = rpt;
        else if (d->codec == ONVIF_VENC_H265) chan->m_iH265Pt = rpt;
      }
    } else {
      ONVIF_LOG(ONVIF_LOG_ERROR, "warnning:media type [%s] is unregnized!\n", type);
    }
  }
  return 0;
}

int CombinUrl(char *out, int outSize, const char *base, const char *control) {
  if (!out || !base || !control || outSize <= 0) return -1;
  std::string b(base);
  size_t q = b.find('?');
  size_t semi = b.find(';');
  size_t at = std::string::npos;
  if (semi != std::string::npos && (q == std::string::npos || semi < q)) at = semi;
  else if (q != std::string::npos) at = q;
  std::string r = at == std::string::npos ? b + "/" + control : b.substr(0, at) + "/" + control + b.substr(at);
  StrlCpy(out, r.c_str(), static_cast<size_t>(outSize));
  return 0;
}

int RtspStreamUrl(TVChan *chan, const SdpStream *stream, char *out, int outSize) {
  if (!chan || !stream || !out || outSize <= 0) return -1;
  out[0] = 0;
  const char *control = stream->control;
  TRtspClient *c = &chan->m_tRtspClient;
  std::string r;
  const char *mrl = RtspGetMrl(c);
  const char *base = RtspGetContentBase(c);
  if (!control) {
    // RFC 2326 C.1.1: a stream without control is set up at the aggregate
    // URL: the Content-Base of the DESCRIBE answer, else the request URL
    // (the MRL, which DESCRIBE was sent to).
    if (base && *base) r = base;
    else if (mrl && *mrl) r = mrl;
    else r = chan->m_pcRtspUri;
  } else if (strncmp(control, "rtsp://", 7) == 0) {
    r = control;
    if (r.size() > 255) r.resize(255);
  } else if (c->p_sdp && c->p_sdp->control) {
    if (strcmp(c->p_sdp->control, "*") == 0) {
      std::string b;
      if (base && strlen(base) > 6) {
        b = base;
        if (!b.empty() && b.back() == '/') b.pop_back();
      } else {
        b = mrl ? mrl : "";
      }
      r = b + "/" + control;
    } else {
      r = std::string(c->p_sdp->control) + "/" + control;
    }
  } else if (base) {
    std::string b(base);
    if (b.empty() || b.back() == '/' || control[0] == '/') r = b + control;
    else r = b + "/" + control;
  } else {
    char tmp[1024];
    if (CombinUrl(tmp, sizeof(tmp), mrl ? mrl : "", control) != 0) return -1;
    r = tmp;
  }
  StrlCpy(out, r.c_str(), static_cast<size_t>(outSize));
  return 0;
}

static void CloseIfOpen(OnvifConnect *c) {
  if (c->m_tLock.inited && !c->m_iReleased && c->Close) c->Close(c);
}

// Binds an even RTP port P and P + 1 for RTCP (RFC 3550 11), retrying while
// the pair is not free.
static int BindClientPair(TVChan *chan, OnvifConnect *rtp, OnvifConnect *rtcp, const char *peer) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    rtp->m_iLPort = 0;
    if (rtp->m_Bind(rtp, peer) != 0) return -1;
    int p = rtp->m_iLPort;
    if (p & 1) {
      rtp->Close(rtp);
      rtp->m_iLPort = p + 1 <= 65534 ? p + 1 : p - 1;
      if (rtp->m_Bind(rtp, peer) != 0) continue;
      p = rtp->m_iLPort;
    }
    UnInitConnection(rtcp);
    InitConnection(rtcp, ONVIF_CONN_UDP, p + 1, chan);
    if (rtcp->m_Bind(rtcp, peer) == 0) return 0;
    rtp->Close(rtp);
  }
  return -1;
}

// A track whose sockets did not open: an audio track is left out (as one
// the camera refuses is) and the session goes on; without its video the
// session is not set up at all, or it would count as streaming and show
// nothing until the silent-stream drop, whatever other track it had.
static bool LeaveOutForSockets(TVChan *chan, bool video) {
  if (video) chan->m_iRefusedStatus = ONVIF_STATUS_NO_SOCKETS;
  return !video;
}

int RtspSendSetup(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_private) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  if (!c->p_sdp) return -1;
  // The media come from where the RTSP session is: the peer of the RTSP
  // connection, whatever address or name the device was configured with.
  char peer[64];
  {
    GuardHold hold(&chan->m_tRtspConnect.m_tLock);
    StrlCpy(peer, chan->m_tRtspConnect.m_pcRAddr, sizeof(peer));
  }
  sockaddr_in6 local;
  ConnectionGetLocalAddr(&chan->m_tRtspConnect, &local);
  bool first = true;
  bool noSockets = false;  // a track was left out: its sockets did not open
  // One SETUP for the first video and one for the first audio stream; the
  // others would share their channels or ports.
  const UsedStreams used = ChooseStreams(c->p_sdp);
  if (used.moreVideo > 0 || used.moreAudio > 0)
    ONVIF_LOG(ONVIF_LOG_INFO, "only the first video and audio stream are set up: %d video and %d audio skipped\n",
              used.moreVideo, used.moreAudio);
  for (int i = 0; i < c->p_sdp->stream_count; ++i) {
    SdpStream *s = c->p_sdp->streams[i];
    if (!s || !s->media) continue;
    bool video = strstr(s->media, "video") != nullptr;
    bool audio = !video && strstr(s->media, "audio") != nullptr;
    if (!video && !audio) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "warnnind stream id[%s] is unsupport!\n", s->media);
      continue;
    }
    if (LeftOut(used, c->p_sdp, i)) continue;
    OnvifConnect *rtp = video ? &chan->m_tVRtpConnect : &chan->m_tARtpConnect;
    OnvifConnect *rtcp = video ? &chan->m_tVRtcpConnect : &chan->m_tARtcpConnect;
    char transport[256];
    switch (chan->m_iConnectType) {
      case 1:
        // A track without its RTP and RTCP sockets is not set up: the
        // camera would stream to ports nobody reads.
        if (BindClientPair(chan, rtp, rtcp, peer) != 0) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "%s udp bind error!\n", video ? "video" : "audio");
          CloseIfOpen(rtp);
          CloseIfOpen(rtcp);
          if (!LeaveOutForSockets(chan, video)) return -1;
          noSockets = true;
          continue;
        }
        snprintf(transport, sizeof(transport), "Transport: RTP/AVP;unicast;client_port=%d-%d", rtp->m_iLPort,
                 rtp->m_iLPort + 1);
        break;
      case 2:
        snprintf(transport, sizeof(transport), "Transport: RTP/AVP;multicast;destination=%s;port=%d-%d;ttl=64",
                 chan->m_cMulticastIp, video ? chan->m_iVRtpPort : chan->m_iARtpPort,
                 video ? chan->m_iVRtcpPort : chan->m_iARtcpPort);
        break;
      case 0:
        snprintf(transport, sizeof(transport), "Transport: RTP/AVP/TCP;unicast;interleaved=%s",
                 video ? "0-1" : "2-3");
        break;
      default:
        ONVIF_LOG(ONVIF_LOG_ERROR, "warnning: m_iConnectType is not support!\n");
        return -1;
    }
    char url[1024];
    if (RtspStreamUrl(chan, s, url, sizeof(url)) != 0 || !url[0]) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "%s stream has no SETUP URL\n", video ? "video" : "audio");
      return -1;
    }
    int code = Exchange(chan, "SETUP", url, transport, nullptr, rtsp_request_setup);
    if (code != 200) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: rtsp_request_setup error! status %d==========\n", code);
      if (first) {
        NoteRefusal(chan, code);
        return -1;
      }
      continue;
    }
    const char *tr = c->p_private->transport;
    std::string v;
    int a = 0, b = 0;
    if (TransportParam(tr, "interleaved=", &v) && TwoInts(v, &a, &b)) {
      if (video) {
        c->m_iVRtpChan = a;
        c->m_iVRtcpChan = b;
      } else {
        c->m_iARtpChan = a;
        c->m_iARtcpChan = b;
      }
    }
    if (TransportParam(tr, "ssrc=", &v)) {
      unsigned int ssrc = 0;
      if (sscanf(v.c_str(), "%x", &ssrc) == 1) {
        if (video) c->m_uiVSsrc = ssrc;
        else c->m_uiASsrc = ssrc;
      } else {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in sscanf can't get cBuf!!!\n");
      }
    }
    if (chan->m_iConnectType == 1) {
      std::string src = peer;
      if (TransportParam(tr, "source=", &v) && (IsIpv4(v.c_str()) || IsIpv6(v.c_str()))) src = v;
      if (TransportParam(tr, "server_port=", &v) && TwoInts(v, &a, &b)) {
        bool rtpOk = rtp->Connect(rtp, src.c_str(), a) == 0;
        bool rtcpOk = !rtcp->Connect || rtcp->Connect(rtcp, src.c_str(), b) == 0;
        if (!rtpOk || !rtcpOk) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "%s connect error\n", rtpOk ? "rtcp" : "rtp");
          CloseIfOpen(rtp);
          CloseIfOpen(rtcp);
          if (!LeaveOutForSockets(chan, video)) return -1;
          noSockets = true;
          continue;
        }
      }
    } else if (chan->m_iConnectType == 2) {
      std::string group = chan->m_cMulticastIp;
      if (TransportParam(tr, "destination=", &v) && is_valid_multi(v.c_str()) > 0) {
        if (v != group)
          ONVIF_LOG(ONVIF_LOG_INFO, "warning serverMulticastIp = %s clientMulticastIp = %s\n", v.c_str(),
                    group.c_str());
        group = v;
      }
      int rtpPort = video ? chan->m_iVRtpPort : chan->m_iARtpPort;
      int rtcpPort = video ? chan->m_iVRtcpPort : chan->m_iARtcpPort;
      if (TransportParam(tr, "port=", &v) && TwoInts(v, &a, &b)) {
        if (a > 0) rtpPort = a;
        if (b > 0) rtcpPort = b;
      }
      const sockaddr *ifa = reinterpret_cast<const sockaddr *>(&local);
      rtp->m_iLPort = rtpPort;
      if (rtp->m_Bind(rtp, group.c_str()) != 0 || rtp->Connect(rtp, group.c_str(), rtpPort) != 0 ||
          rtp->JoinMulticast(rtp, ifa) != 0)
        ONVIF_LOG(ONVIF_LOG_ERROR, "%s: join multicast error!\n", video ? "video" : "audio");
      UnInitConnection(rtcp);
      InitConnection(rtcp, ONVIF_CONN_UDP, rtcpPort, chan);
      if (rtcp->m_Bind(rtcp, group.c_str()) != 0 || rtcp->Connect(rtcp, group.c_str(), rtcpPort) != 0 ||
          rtcp->JoinMulticast(rtcp, ifa) != 0)
        ONVIF_LOG(ONVIF_LOG_ERROR, "%s: rtcp join multicast error!\n", video ? "video" : "audio");
    }
    first = false;
    chan->m_iTrackMask |= video ? 2 : 4;
    if (video && s->rtpmap) {
      const char *slash = strchr(s->rtpmap, '/');
      c->m_iVRtspStep = slash ? atoi(slash + 1) : 0;
      if (strstr(s->rtpmap, "H264")) chan->m_tVideoParam.m_iVencType = 21;
    }
  }
  if (first) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "no stream was set up\n");
    if (noSockets) chan->m_iRefusedStatus = ONVIF_STATUS_NO_SOCKETS;
    return -1;
  }
  return 0;
}

int ConnectionSendInvalidData(OnvifConnect *conn) {
  if (!conn || conn->m_iReleased || !conn->m_tLock.inited || conn->m_iLPort == 0 || conn->m_iRPort == 0 ||
      !conn->SendBuffer)
    return -1;
  static const unsigned char kData[4] = {0xCE, 0xFA, 0xED, 0xFE};
  int n = conn->SendBuffer(conn, kData, sizeof(kData));
  if (n < 4) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "error UDP SendBuffer iSendLen = %d sizeof(cData) = %zd\n", n, sizeof(kData));
    return -1;
  }
  return 0;
}

int RtspSendInvalidData(TVChan *chan) {
  if (!chan || (chan->m_iConnectType != 1 && chan->m_iConnectType != 2)) return 0;
  for (int pass = 0; pass < 4; ++pass) {
    ConnectionSendInvalidData(&chan->m_tARtpConnect);
    ConnectionSendInvalidData(&chan->m_tVRtpConnect);
    ConnectionSendInvalidData(&chan->m_tARtcpConnect);
    ConnectionSendInvalidData(&chan->m_tVRtcpConnect);
  }
  return 0;
}

int RtspSendPlay(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_private) return -1;
  const char *mrl = RtspGetMrl(&chan->m_tRtspClient);
  // The answer is read: a camera that refuses PLAY is not streaming.
  int code = Exchange(chan, "PLAY", mrl, nullptr, "Range: npt=0.000-", rtsp_request_play);
  if (code != 200) {
    NoteRefusal(chan, code);
    ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_request_play error! status %d\n", code);
    return -1;
  }
  return 0;
}

int RtspSendParameter(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_private) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  const char *mrl = RtspGetMrl(c);
  if (chan->m_iConnectType != 0) {
    // Nothing else reads the ring in UDP and multicast mode: drop the
    // answers of earlier keep-alives so that it never fills.
    OnvifConnect *conn = &chan->m_tRtspConnect;
    {
      GuardHold hold(&conn->m_tLock);
      if (conn->m_ptRing) cbuf_skip(conn->m_ptRing, cbuf_used(conn->m_ptRing));
    }
    ConnectionRecvResume(conn);
  }
  int sent = 0;
  if (c->get_parameter) {
    ScheduleAuth(chan, "GET_PARAMETER", mrl);
    ScheduleAgent(chan);
    if (rtsp_request_getparameter(c, mrl) != 200) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_request_getparameter error!\n");
      return -1;
    }
    ++sent;
  }
  if (c->set_parameter) {
    ScheduleAuth(chan, "SET_PARAMETER", mrl);
    ScheduleAgent(chan);
    if (rtsp_request_setparameter(c, mrl) != 200) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_request_setparameter error!\n");
      return -1;
    }
    ++sent;
  }
  if (!sent) {
    // A camera that names neither method still needs a keep-alive, or its
    // session times out: OPTIONS serves.
    ScheduleAuth(chan, "OPTIONS", mrl);
    ScheduleAgent(chan);
    if (rtsp_request_keepalive_options(c, mrl) != 200) return -1;
  }
  return 0;
}

int RtspSendTeardown(TVChan *chan) {
  if (!chan || !chan->m_tRtspClient.p_private) return -1;
  TRtspClient *c = &chan->m_tRtspClient;
  const char *mrl = RtspGetMrl(c);
  ScheduleAuth(chan, "TEARDOWN", mrl);
  ScheduleAgent(chan);
  rtsp_request_teardown(c, mrl);
  return 0;
}

}  // namespace onvif
