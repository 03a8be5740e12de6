// The talk session engine: OPTIONS, DESCRIBE with the back-channel
// requirement, SETUP of the back-channel track, PLAY, keep-alive and
// TEARDOWN, one request per answer, all on the RTSP library's loop.
#include "talk_session.h"

#include <netinet/in.h>
#include <string.h>
#include <strings.h>

#include <new>

#define VX_LOG(level, ...) rtsp_log(level, __func__, __LINE__, __VA_ARGS__)

namespace voxlane {

// Length of a tick in milliseconds. ArmTick reads it each time, so a change counts from the next
// tick armed. Command delays are counted in these ticks, not in seconds.
std::atomic<int> g_tickMs{1000};
// Sessions allocated by rtsp_talk_start that Destroy has not yet deleted.
std::atomic<int> g_liveSessions{0};

namespace {

// Sent in the Require header of DESCRIBE and PLAY when the back-channel is wanted, and of the
// back-channel's own SETUP.
const char kBackChannelTag[] = "www.onvif.org/ver20/backchannel";
const char kFirstAgent[] = "RTSP CLIENT/1.0";
const char kAgent[] = "RTSP CLIENT/1.0.0";
// OnDescribe allocates by the length the camera states, so this limit also bounds that buffer, at
// 16385 bytes with its closing NUL.
constexpr int kDescribeMax = 16384;
constexpr int kReadHigh = 0x300000;
constexpr int kWriteHigh = 0x40000;
// OPTIONS, DESCRIBE, SETUP, PLAY and GET_PARAMETER: the mask of a camera
// that does not list its methods.
constexpr uint32_t kDefaultMethods = (1u << RTSP_METHOD_OPTIONS) | (1u << RTSP_METHOD_DESCRIBE) |
                                     (1u << RTSP_METHOD_SETUP) | (1u << RTSP_METHOD_PLAY) |
                                     (1u << RTSP_METHOD_GET_PARAMETER);
// 310 is 256 + 32 + 16 + 4 + 2, five bits for five methods, so the build stops if the library's
// method numbers move to other bits.
static_assert(kDefaultMethods == 310, "the default method mask");
const uint8_t kPunch[4] = {0xCE, 0xFA, 0xED, 0xFE};

std::mutex g_portLock;
// Counts port pairs, not ports, and is guarded by g_portLock because sessions share it.
int g_portCounter = 0;

// Holds a session reference for a callback's duration.
class Ref {
 public:
  explicit Ref(rtsp_session *s) : s_(s) { rtsp_session_incref(s_); }
  ~Ref() { rtsp_session_decref(s_); }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;

 private:
  rtsp_session *s_;
};

// Reached when the last reference is gone, or straight from rtsp_talk_start when the session never
// got a connection going. The session owns the connection and the sockets; the send buffer merely
// points at them and does not close them.
void Destroy(rtsp_session *s) {
  if (s->conn) rtsp_connection_free(s->conn);
  s->conn = nullptr;
  for (TrackState &t : s->tracks) {
    if (t.rtp) udpskt_close(t.rtp);
    if (t.rtcp) udpskt_close(t.rtcp);
    t.rtp = t.rtcp = nullptr;
  }
  SendBufferFree(s);
  if (s->rtp) rtp_ctx_free(s->rtp);
  s->rtp = nullptr;
  delete s;
  --g_liveSessions;
}

void DestroyJob(void *arg) { Destroy(static_cast<rtsp_session *>(arg)); }

void RequestHeader(rtsp_session *s, rtsp_request_header *h, const char *agent) {
  rtsp_request_header_init(h, s->conn);
  h->user_agent = agent;
}

// `requested` has one bit per track: the back-channel is track 2, so its bit is 4.
bool Wants(const rtsp_session *s, int track) { return (s->requested & (1 << track)) != 0; }

int Send(rtsp_session *s, int method, const char *url, rtsp_request_header *h) {
  int rc = rtsp_client_send_request(s->conn, method, url, h, nullptr, 0);
  if (rc != 0) VX_LOG(RTSP_LOG_ERROR, "rtsp_client_send_request %s\n", rtsp_get_method_string(method));
  return rc;
}

void Heartbeat(rtsp_session *s, void *);

int ScheduleHeartbeat(rtsp_session *s) {
  int t = rtsp_get_session_timeout(s->conn);
  // A timeout outside 1 to 60 is taken as 60. The heartbeat is queued at three quarters of it,
  // before the camera would give up: 60 gives 45 ticks, 30 gives 30 - 7 = 23. This equals seconds
  // only while a tick lasts 1000 ms.
  if (t < 1 || t > 60) t = 60;
  return rtsp_session_add_timer_cmd(s, t - t / 4, Heartbeat, nullptr);
}

void Heartbeat(rtsp_session *s, void *) {
  // Takes the first method the camera supports, in the order GET_PARAMETER, SET_PARAMETER,
  // OPTIONS. A 501 answer clears the method's bit in ProcessResponse, so the next heartbeat moves
  // on to another one.
  int method = 0;
  if (s->methodMask & (1u << RTSP_METHOD_GET_PARAMETER))
    method = RTSP_METHOD_GET_PARAMETER;
  else if (s->methodMask & (1u << RTSP_METHOD_SET_PARAMETER))
    method = RTSP_METHOD_SET_PARAMETER;
  else if (s->methodMask & (1u << RTSP_METHOD_OPTIONS))
    method = RTSP_METHOD_OPTIONS;
  {
    std::lock_guard<std::mutex> lock(s->lock);
    // Returning here also skips the scheduling below, which ends the chain of heartbeats for a
    // released session.
    if (s->released) return;
  }
  if (!method) {
    VX_LOG(RTSP_LOG_ERROR, "can not find heartbeat method\n");
  } else {
    rtsp_request_header h;
    RequestHeader(s, &h, kAgent);
    Send(s, method, s->url, &h);
  }
  if (ScheduleHeartbeat(s) != 0) VX_LOG(RTSP_LOG_ERROR, "rtsp_session_add_timer_cmd\n");
}

void RaiseError(rtsp_session *s) {
  // The lock is recursive, so onError may itself end the session, which takes cbLock again to
  // clear `talk`. Once `talk` is null the owner hears nothing more.
  std::lock_guard<std::recursive_mutex> lock(s->cbLock);
  if (s->talk && s->cbs.onError) s->cbs.onError(s);
}

// Runs the taken commands in the order they were added.
void RunCommands(rtsp_session *s, std::list<rtsp_session::Command> &taken) {
  // New commands are pushed at the front of the list and TimerCb keeps that order, so walking it
  // backwards runs the oldest first.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) it->fn(s, it->arg);
}

void TimerCb(void *arg);

bool Released(rtsp_session *s) {
  std::lock_guard<std::mutex> lock(s->lock);
  return s->released;
}

// Arms the next tick; the pending tick holds a session reference, so the
// session cannot be freed (and a freed one never touched) while it waits.
int ArmTick(rtsp_session *s) {
  // Taken before the timer is added, because the tick may fire on the loop thread before
  // rtsp_add_timer2 returns here. If arming fails, no tick will drop the reference, so it is
  // dropped at once.
  rtsp_session_incref(s);
  int rc = rtsp_add_timer2(s->conn, g_tickMs.load(), TimerCb, s);
  if (rc != 0) rtsp_session_decref(s);
  return rc;
}

void TimerCb(void *arg) {
  rtsp_session *s = static_cast<rtsp_session *>(arg);
  // The reference the tick was armed with is dropped on the way out.
  std::unique_ptr<rtsp_session, void (*)(rtsp_session *)> held(s, rtsp_session_decref);
  // A released session's timer stops here: the last tick lets it go.
  if (Released(s)) return;
  std::list<rtsp_session::Command> taken;
  // When no further tick can be armed, the owner is told and everything queued runs now, whatever
  // ticks it has left, as nothing would run it later. A waiting DestroyCmd still releases the
  // session this way.
  if (ArmTick(s) != 0) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_add_timer2\n");
    RaiseError(s);
    std::lock_guard<std::mutex> lock(s->cmdLock);
    taken.swap(s->commands);
  } else {
    std::lock_guard<std::mutex> lock(s->cmdLock);
    for (auto it = s->commands.begin(); it != s->commands.end();) {
      // A command queued with n ticks runs on the nth tick: 2 is lowered to 1 on the first and
      // taken on the second. Both 0 and 1 run on the next tick.
      if (it->ticks-- <= 1) {
        // The successor is fetched first, because after the splice `it` belongs to `taken` and
        // stepping it would leave the command list.
        auto next = std::next(it);
        taken.splice(taken.end(), s->commands, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Runs with cmdLock released: Heartbeat queues its successor through rtsp_session_add_timer_cmd,
  // which takes the same non-recursive lock and would deadlock.
  RunCommands(s, taken);
}

// Binds a client UDP pair for a track's SETUP.
bool SetupUdp(rtsp_session *s, int track, rtsp_request_header *h) {
  TrackState &t = s->tracks[track];
  // A pair the track already has is used again, so its ports stay the same and no sockets are
  // lost.
  if (!t.rtp && !OpenClientPorts(s, &t)) return false;
  h->lower_transport = RTSP_LOWER_TRANSPORT_UDP;
  h->client_port[0] = t.clientPort[0];
  h->client_port[1] = t.clientPort[1];
  return true;
}

// Sends the next request of the exchange; RTSP_CB_DISCONNECT when the
// session cannot go on.
int NextRequest(rtsp_session *s) {
  // The step is worked out from what the session already holds: no method mask means OPTIONS, no
  // description means DESCRIBE, then one SETUP for each wanted track, then PLAY. Each call sends
  // at most one request, and the answer to it leads back here.
  rtsp_request_header h;
  if (s->methodMask == 0) {
    RequestHeader(s, &h, kAgent);
    if (Send(s, RTSP_METHOD_OPTIONS, s->url, &h) != 0)
      VX_LOG(RTSP_LOG_ERROR, "rtsp_client_send_request RTSP_METHOD_OPTIONS\n");
    return RTSP_CB_OK;
  }
  bool back = Wants(s, kTrackBackChannel);
  if (!s->description) {
    RequestHeader(s, &h, kAgent);
    h.accept = "application/sdp";
    if (back) h.require = kBackChannelTag;
    if (Send(s, RTSP_METHOD_DESCRIBE, s->url, &h) != 0)
      VX_LOG(RTSP_LOG_ERROR, "rtsp_client_send_request RTSP_METHOD_DESCRIBE\n");
    return RTSP_CB_OK;
  }
  for (int i = 0; i < kTrackCount; ++i) {
    if (!s->selected[i] || !Wants(s, i) || s->setupState[i] == kSetupDone) continue;
    // One SETUP is outstanding at a time. OnSetup relies on this to find the track an answer
    // belongs to.
    if (s->setupState[i] == kSetupSent) return RTSP_CB_OK;
    RequestHeader(s, &h, kAgent);
    if (i == kTrackBackChannel) h.require = kBackChannelTag;
    if (s->transport == kTransportTcp) {
      h.lower_transport = RTSP_LOWER_TRANSPORT_TCP;
      // Each track asks for its own channel pair, RTP on the even one and RTCP on the odd one; the
      // back-channel, track 2, asks for 4 and 5.
      h.interleaved[0] = 2 * i;
      h.interleaved[1] = 2 * i + 1;
    } else if (!SetupUdp(s, i, &h)) {
      return RTSP_CB_DISCONNECT;
    }
    // A media without a control attribute is set up with the session's own URL.
    const std::string &control = s->selected[i]->control;
    if (Send(s, RTSP_METHOD_SETUP, control.empty() ? s->url : control.c_str(), &h) != 0) {
      VX_LOG(RTSP_LOG_ERROR, "rtsp_client_send_request RTSP_METHOD_SETUP\n");
      return RTSP_CB_DISCONNECT;
    }
    s->setupState[i] = kSetupSent;
    return RTSP_CB_OK;
  }
  // An OPTIONS heartbeat's answer also ends up here through ActOn2xx, and must not send PLAY again
  // while the session is playing.
  if (s->state.load() == kStatePlaying) return RTSP_CB_OK;
  if (s->transport == kTransportUdp) {
    // Opens the way through NATs and firewalls in front of the recorder.
    iovec iov{const_cast<uint8_t *>(kPunch), sizeof(kPunch)};
    // OnSetup has connected these sockets to the server's ports, so no destination is given here.
    // A track without sockets is skipped.
    for (TrackState &t : s->tracks)
      if (t.rtp)
        for (int k = 0; k < 4; ++k) udpskt_writev(t.rtp, &iov, 1);
  }
  RequestHeader(s, &h, kAgent);
  if (back) h.require = kBackChannelTag;
  if (Send(s, RTSP_METHOD_PLAY, s->url, &h) != 0) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_client_send_request RTSP_METHOD_PLAY\n");
    return RTSP_CB_DISCONNECT;
  }
  return RTSP_CB_OK;
}

int OnDescribe(rtsp_session *s, rtsp_connection *conn, const rtsp_response *rsp) {
  int len = rsp->body_length;
  if (len < 1 || len > kDescribeMax) {
    VX_LOG(RTSP_LOG_ERROR, "too large body or Content-Length is negtive?, can't recive\n");
    return RTSP_CB_DISCONNECT;
  }
  std::vector<char> body(static_cast<size_t>(len) + 1, '\0');
  if (rtsp_get_body(conn, body.data(), len) != 0) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_get_body\n");
    return RTSP_CB_DISCONNECT;
  }
  // Relative control values are joined to this base: the answer's Content-Base if it has one,
  // otherwise the answer's URL.
  const char *base = rsp->header && rsp->header->content_base ? rsp->header->content_base : rsp->url;
  std::unique_ptr<SdpSession> sdp = SdpParse(base, body.data(), static_cast<size_t>(len));
  if (!sdp) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_sdp_parse\n");
    return RTSP_CB_DISCONNECT;
  }
  const SdpMedia *sel[kTrackCount];
  SdpSelectTracks(*sdp, sel);
  bool any = false;
  // One wanted track is enough to go on. With the mask set by rtsp_talk_start that means the
  // camera has to offer a back-channel.
  for (int i = 0; i < kTrackCount; ++i) any = any || (sel[i] && Wants(s, i));
  if (!any) {
    VX_LOG(RTSP_LOG_ERROR, "None of the requested resources exist\n");
    return RTSP_CB_DISCONNECT;
  }
  for (int i = 0; i < kTrackCount; ++i) {
    // These point at media held through unique_ptr inside the description. Moving the description
    // into the session below moves its owner, not the media, so the pointers stay valid.
    s->selected[i] = sel[i];
    s->setupState[i] = kSetupNone;
  }
  std::vector<TalkAbility> abilities;
  if (Wants(s, kTrackBackChannel) && sel[kTrackBackChannel]) abilities = SdpAbilities(*sel[kTrackBackChannel]);
  {
    // The sender reads the back-channel's formats under the send lock.
    std::lock_guard<std::mutex> lock(s->sendLock);
    s->description = std::move(sdp);
  }
  std::lock_guard<std::mutex> lock(s->abilityLock);
  s->abilities.swap(abilities);
  return RTSP_CB_OK;
}

int OnSetup(rtsp_session *s, rtsp_connection *conn, const rtsp_response *rsp) {
  if (!rsp->header) {
    VX_LOG(RTSP_LOG_ERROR, "rsp->header is null\n");
    return RTSP_CB_DISCONNECT;
  }
  const rtsp_transport *tr = rsp->header->transport;
  if (!tr) {
    VX_LOG(RTSP_LOG_ERROR, "rsp->header->transport is null\n");
    return RTSP_CB_DISCONNECT;
  }
  // Answers are matched by state rather than by URL: the track waiting in kSetupSent is the one
  // meant, as NextRequest never has two waiting.
  int track = -1;
  for (int i = 0; i < kTrackCount && track < 0; ++i)
    if (s->setupState[i] == kSetupSent) track = i;
  if (track < 0) {
    VX_LOG(RTSP_LOG_WARN, "track\n");
    return NextRequest(s);
  }
  TrackState &t = s->tracks[track];
  switch (tr->lower_transport) {
    case RTSP_LOWER_TRANSPORT_TCP:
      // The transport in the answer wins over the one asked for, and later packets are sent
      // accordingly.
      s->transport = kTransportTcp;
      // Channels left out of the answer are negative here and fall back to the requested ones. For
      // track 2 with only channel 6 given, RTCP becomes 7.
      t.interleaved[0] = tr->interleaved[0] >= 0 ? tr->interleaved[0] : 2 * track;
      t.interleaved[1] = tr->interleaved[1] >= 0 ? tr->interleaved[1] : t.interleaved[0] + 1;
      break;
    case RTSP_LOWER_TRANSPORT_UDP: {
      s->transport = kTransportUdp;
      t.serverPort[0] = tr->server_port[0];
      t.serverPort[1] = tr->server_port[1];
      sockaddr_storage peer{};
      socklen_t len = sizeof(peer);
      bool ok = t.rtp && t.rtcp && t.serverPort[0] > 0 && rtsp_get_peer_addr(conn, &peer, &len) == 0;
      if (ok) {
        const sockaddr *a = reinterpret_cast<const sockaddr *>(&peer);
        // A server that names just its RTP port is taken to have RTCP on the next one: 5000 alone
        // gives 5001.
        int rtcpPort = t.serverPort[1] > 0 ? t.serverPort[1] : t.serverPort[0] + 1;
        // udpskt_connect1 reports success with a nonzero value, unlike rtsp_get_peer_addr above,
        // where 0 is success. Both sockets must connect or the session is dropped.
        ok = udpskt_connect1(t.rtp, a, len, t.serverPort[0]) != 0 && udpskt_connect1(t.rtcp, a, len, rtcpPort) != 0;
      }
      if (!ok) {
        VX_LOG(RTSP_LOG_ERROR, "udpskt_connect1\n");
        return RTSP_CB_DISCONNECT;
      }
      break;
    }
    case RTSP_LOWER_TRANSPORT_UDP_MULTICAST:
      VX_LOG(RTSP_LOG_ERROR, "lower_transport RTSP_LOWER_TRANSPORT_UDP_MULTICAST is unsupport\n");
      return RTSP_CB_DISCONNECT;
    default:
      VX_LOG(RTSP_LOG_ERROR, "lower_transport is unknown\n");
      return RTSP_CB_DISCONNECT;
  }
  s->setupState[track] = kSetupDone;
  return NextRequest(s);
}

int ActOn2xx(rtsp_session *s, rtsp_connection *conn, const rtsp_response *rsp) {
  switch (rsp->method) {
    case RTSP_METHOD_OPTIONS:
      s->methodMask = rsp->header && rsp->header->public_methods ? rsp->header->public_mask : 0;
      // A mask of 0 would make NextRequest send OPTIONS again after each answer, so a missing or
      // empty method list is replaced by the default.
      if (s->methodMask == 0) s->methodMask = kDefaultMethods;
      return NextRequest(s);
    case RTSP_METHOD_DESCRIBE: {
      int rc = OnDescribe(s, conn, rsp);
      return rc == RTSP_CB_OK ? NextRequest(s) : rc;
    }
    case RTSP_METHOD_SETUP:
      return OnSetup(s, conn, rsp);
    case RTSP_METHOD_PLAY: {
      // The flag keeps a further PLAY answer from starting a second chain of heartbeats beside the
      // first, since Heartbeat queues its own successor.
      if (!s->keepAlive) {
        if (ScheduleHeartbeat(s) != 0) {
          VX_LOG(RTSP_LOG_ERROR, "rtsp_session_add_timer_cmd_heartbeat\n");
          return RTSP_CB_DISCONNECT;
        }
        s->keepAlive = true;
      }
      std::lock_guard<std::recursive_mutex> lock(s->cbLock);
      if (s->talk && s->cbs.onPlay) s->cbs.onPlay(s);
      return RTSP_CB_OK;
    }
    case RTSP_METHOD_GET_PARAMETER:
    case RTSP_METHOD_SET_PARAMETER:
      return RTSP_CB_OK;
    case RTSP_METHOD_TEARDOWN:
      // The session outlives this call, because Response holds a reference until it returns.
      rtsp_session_free(s);
      return RTSP_CB_DISCONNECT;
    default:
      return RTSP_CB_DISCONNECT;
  }
}

int ProcessResponse(rtsp_session *s, rtsp_connection *conn, const rtsp_response *rsp) {
  const char *method = rtsp_get_method_string(rsp->method);
  const char *status = rtsp_get_reason_text(rsp->status);
  int code = rsp->status;
  VX_LOG(RTSP_LOG_DEBUG, "method %s  status %d\n", method, code);
  // Counts refusals in a row: an answer with another status makes the next 401 count as a first
  // one again.
  if (code != 401) s->authRefusals = 0;
  if (code >= 200 && code < 300) {
    if (code != 200) VX_LOG(RTSP_LOG_WARN, "don't understood, it succeeded\n");
    return ActOn2xx(s, conn, rsp);
  }
  if (code >= 100 && code < 200) {
    VX_LOG(RTSP_LOG_WARN, "don't understood, continue? ignore response\n");
    return NextRequest(s);
  }
  if (code == 401) {
    // Credentials refused twice for one request: asking again would loop.
    if (s->authMethod == rsp->method && s->authRefusals >= 1) {
      VX_LOG(RTSP_LOG_ERROR, "%s %s refused the credentials again, disconnect\n", method, rsp->url);
      return RTSP_CB_DISCONNECT;
    }
    // A first 401 to DESCRIBE notes the method and makes the count 1; a second one straight after
    // meets both conditions above and disconnects.
    s->authMethod = rsp->method;
    ++s->authRefusals;
    rtsp_client_set_user_info(conn, s->user, s->password, 401);
    return NextRequest(s);
  }
  VX_LOG(RTSP_LOG_INFO, "request : %s [%s]\n", method, rsp->url);
  VX_LOG(RTSP_LOG_INFO, "response: %d [%s]\n", code, rsp->reason);
  const rtsp_response_header *hd = rsp->header;
  if (code == 405 || (code >= 451 && code <= 460)) {
    VX_LOG(RTSP_LOG_ERROR, "%s %s got rsp status code %s, disconnect\n", method, rsp->url, status);
    if ((code == 405 || code == 455) && hd && hd->allow) VX_LOG(RTSP_LOG_ERROR, "Allow: %s\n", hd->allow);
    return RTSP_CB_DISCONNECT;
  }
  if (code == 461) {
    VX_LOG(RTSP_LOG_ERROR, "%s %s got rsp status code %s, check transport field, disconnect\n", method, rsp->url,
           status);
    return RTSP_CB_DISCONNECT;
  }
  if (code == 462) {
    VX_LOG(RTSP_LOG_ERROR,
           "%s %s got rsp status code %s, an invalid destination parameter in the transport field? check it, "
           "disconnect\n",
           method, rsp->url, status);
    return RTSP_CB_DISCONNECT;
  }
  if (code == 501) {
    VX_LOG(RTSP_LOG_WARN, "%s %s got rsp status code %s\n", method, rsp->url, status);
    // Forgets the method so that Heartbeat no longer picks it. The range check keeps the shift
    // within the methods the library numbers.
    if (rsp->method > 0 && rsp->method <= RTSP_METHOD_MAX) s->methodMask &= ~(1u << rsp->method);
    // An optional request refused: the exchange itself goes on only when
    // the refused request was not one of its steps.
    if (rsp->method == RTSP_METHOD_GET_PARAMETER || rsp->method == RTSP_METHOD_SET_PARAMETER) return RTSP_CB_OK;
    return NextRequest(s);
  }
  if (code == 551) {
    VX_LOG(RTSP_LOG_ERROR, "%s %s got rsp status code %s, disconnect\n", method, rsp->url, status);
    VX_LOG(RTSP_LOG_ERROR, "Unsupported: %s\n", hd && hd->unsupported ? hd->unsupported : "");
    return RTSP_CB_DISCONNECT;
  }
  if (code >= 300 && code < 400) {
    VX_LOG(RTSP_LOG_ERROR, "unknown, redirects are not supported, disconnect\n");
    return RTSP_CB_DISCONNECT;
  }
  VX_LOG(RTSP_LOG_ERROR, "unknown, disconnect\n");
  return RTSP_CB_DISCONNECT;
}

// ---- callbacks given to the RTSP library ----

int CheckRequest(void *ctx, int method) {
  rtsp_session *s = static_cast<rtsp_session *>(ctx);
  int st = s->state.load();
  // Refuses requests that do not fit the state: nothing can be played, paused or recorded before a
  // SETUP, and playing and recording exclude each other. 400 stands for a refusal, 200 for
  // consent.
  bool refused = (st == kStateInit && (method == RTSP_METHOD_PLAY || method == RTSP_METHOD_PAUSE ||
                                       method == RTSP_METHOD_RECORD)) ||
                 (st == kStateReady && method == RTSP_METHOD_PAUSE) ||
                 (st == kStatePlaying && method == RTSP_METHOD_RECORD) ||
                 (st == kStateRecording && method == RTSP_METHOD_PLAY);
  return refused ? 400 : 200;
}

void ResponseStatus(void *ctx, int method, int status) {
  rtsp_session *s = static_cast<rtsp_session *>(ctx);
  // A redirect puts the session back to its initial state. Other answers outside 2xx leave the
  // state as it was.
  if (status >= 300 && status < 400) {
    s->state = kStateInit;
    return;
  }
  if (status < 200 || status >= 300) return;
  switch (method) {
    case RTSP_METHOD_SETUP:
      // Only the first SETUP moves the state, so a later one cannot take a playing session back to
      // ready.
      if (s->state.load() == kStateInit) s->state = kStateReady;
      break;
    case RTSP_METHOD_PAUSE:
      s->state = kStateReady;
      break;
    case RTSP_METHOD_PLAY:
      s->state = kStatePlaying;
      break;
    case RTSP_METHOD_TEARDOWN:
      s->state = kStateInit;
      break;
    case RTSP_METHOD_RECORD:
      s->state = kStateRecording;
      break;
    default:
      break;
  }
}

int ConnectFinish(void *ctx, rtsp_connection *conn) {
  rtsp_session *s = static_cast<rtsp_session *>(ctx);
  // Keeps the session alive while the request is sent, even if its owner releases it meanwhile
  // from another thread.
  Ref ref(s);
  rtsp_request_header h;
  rtsp_request_header_init(&h, conn);
  h.user_agent = kFirstAgent;
  if (rtsp_client_send_request(conn, RTSP_METHOD_OPTIONS, s->url, &h, nullptr, 0) != 0)
    VX_LOG(RTSP_LOG_ERROR, "rtsp_client_send_request\n");
  return RTSP_CB_OK;
}

int Response(void *ctx, rtsp_connection *conn, const rtsp_response *rsp) {
  rtsp_session *s = static_cast<rtsp_session *>(ctx);
  Ref ref(s);
  return ProcessResponse(s, conn, rsp);
}

// Frames the camera sends on the RTSP connection (its RTCP) are dropped.
int Interleaved(void *, rtsp_connection *, int, const uint8_t *, int) { return RTSP_CB_OK; }

void Error(void *ctx, rtsp_connection *, int reason) {
  rtsp_session *s = static_cast<rtsp_session *>(ctx);
  Ref ref(s);
  VX_LOG(RTSP_LOG_WARN, "connection ended (%d)\n", reason);
  RaiseError(s);
}

// Stores the connection early, so that code running on the loop finds s->conn set from the first
// callback on.
void Created(rtsp_connection *conn, void *ctx) { static_cast<rtsp_session *>(ctx)->conn = conn; }

void DestroyCmd(rtsp_session *s, void *) { rtsp_session_free(s); }

}  // namespace

int rtsp_client_get_udp_port() {
  std::lock_guard<std::mutex> lock(g_portLock);
  // The port is even and leaves the odd one above it for RTCP. Counter 0 gives 30000 and 9999
  // gives 49998, after which the count starts over at 0.
  int port = 2 * (g_portCounter + 15000);
  g_portCounter = g_portCounter >= 9999 ? 0 : g_portCounter + 1;
  return port;
}

void rtsp_client_set_udp_counter(int counter) {
  std::lock_guard<std::mutex> lock(g_portLock);
  // The next port handed out follows from this value: 100 gives 2 * (100 + 15000) = 30200.
  g_portCounter = counter;
}

void rtsp_session_incref(rtsp_session *s) {
  std::lock_guard<std::mutex> lock(s->lock);
  ++s->refs;
}

void rtsp_session_decref(rtsp_session *s) {
  {
    // The guard sits in its own block because the mutex is part of the session and must be
    // unlocked before the session is deleted.
    std::lock_guard<std::mutex> lock(s->lock);
    if (--s->refs > 0) return;
  }
  // Freed on the loop, once the callback it may be running has returned.
  if (rtsp_loop_add_timer(0, DestroyJob, s) != 0) Destroy(s);
}

void rtsp_session_free(rtsp_session *s) {
  s->state = kStateInit;
  if (s->conn) rtsp_connection_unbind(s->conn);
  {
    std::lock_guard<std::recursive_mutex> lock(s->cbLock);
    // Cleared under cbLock, so this waits for a callback running on another thread, and none
    // starts afterwards.
    s->talk = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(s->lock);
    // A TEARDOWN answer and a queued DestroyCmd can both lead here. The flag lets the first call
    // alone drop the reference, since a second drop would take one that a callback or the pending
    // tick still holds.
    if (s->released) return;
    s->released = true;
  }
  rtsp_session_decref(s);
}

void rtsp_session_delay_free(rtsp_session *s) {
  {
    std::lock_guard<std::recursive_mutex> lock(s->cbLock);
    s->talk = nullptr;
  }
  // Two ticks leave time for the answer to a TEARDOWN. If it comes first, ActOn2xx releases the
  // session, and the next tick stops before it would run DestroyCmd.
  if (rtsp_session_add_timer_cmd(s, 2, DestroyCmd, nullptr) != 0) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_session_add_timer_cmd\n");
    rtsp_session_free(s);
  }
}

int rtsp_session_add_timer_cmd(rtsp_session *s, int ticks, void (*fn)(rtsp_session *, void *), void *arg) {
  std::lock_guard<std::mutex> lock(s->cmdLock);
  try {
    // Added at the front, which RunCommands counts on. Running out of memory is turned into -1, so
    // no exception passes into the library's callbacks.
    s->commands.push_front({ticks, fn, arg});
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return 0;
}

int rtsp_client_session_get_audio_out_ability(rtsp_session *s, std::vector<TalkAbility> *copy) {
  std::lock_guard<std::mutex> lock(s->abilityLock);
  // The list is empty both before a DESCRIBE answer has been read and when no back-channel format
  // can be encoded. Either way the result is -1 and *copy is left alone.
  if (s->abilities.empty()) return -1;
  *copy = s->abilities;
  return static_cast<int>(copy->size());
}

rtsp_session *rtsp_talk_start(const char *url, int netMode, const char *user, const char *password,
                              const SessionCallbacks *cbs, RtspNvsTalk *talk) {
  if (!url) {
    VX_LOG(RTSP_LOG_ERROR, "url is NULL\n");
    return nullptr;
  }
  if (netMode < 0 || netMode >= 2) {
    VX_LOG(RTSP_LOG_ERROR, "unsupported net mode\n");
    return nullptr;
  }
  if (!cbs) {
    VX_LOG(RTSP_LOG_ERROR, "cb is NULL\n");
    return nullptr;
  }
  if (!talk) {
    VX_LOG(RTSP_LOG_ERROR, "ctx is NULL\n");
    return nullptr;
  }
  rtsp_session *s = new (std::nothrow) rtsp_session;
  if (!s) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_session_new\n");
    return nullptr;
  }
  ++g_liveSessions;
  rtsp_strlcpy(s->url, url, sizeof(s->url));
  rtsp_strlcpy(s->user, user ? user : "", sizeof(s->user));
  rtsp_strlcpy(s->password, password ? password : "", sizeof(s->password));
  // Mode 0 asks for interleaved TCP and mode 1 for UDP; the camera's SETUP answer may still change
  // this.
  s->transport = netMode == 0 ? kTransportTcp : kTransportUdp;
  s->talk = talk;
  s->cbs = *cbs;
  // Only the back-channel is requested, so video and other tracks are never set up even when the
  // camera offers them.
  s->requested = 1 << kTrackBackChannel;

  static const rtsp_client_cb kCallbacks = {CheckRequest, ResponseStatus, ConnectFinish, Response, Interleaved, Error};
  rtsp_client_connect_cfg *cfg = rtsp_client_connect_cfg_new();
  bool ok = cfg && rtsp_client_connect_cfg_set_url(cfg, s->url) == 0 &&
            rtsp_client_connect_cfg_set_cb(cfg, &kCallbacks, s) == 0 &&
            rtsp_client_connect_cfg_set_read_watermark(cfg, 0, kReadHigh) == 0 &&
            rtsp_client_connect_cfg_set_write_watermark(cfg, 0, kWriteHigh) == 0 &&
            rtsp_client_connect_cfg_set_create_fn(cfg, Created) == 0;
  if (!ok) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_client_connect_cfg\n");
    rtsp_client_connect_cfg_free(cfg);
    // Nothing else knows the session yet, so it is destroyed directly instead of through its
    // reference count.
    Destroy(s);
    return nullptr;
  }
  rtsp_connection *conn = rtsp_client_connect(cfg);
  rtsp_client_connect_cfg_free(cfg);
  if (!conn) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_client_connect\n");
    Destroy(s);
    return nullptr;
  }
  // s->conn was set by Created before the connect began: the loop thread may
  // already be answering through it, so it is not written again here.
  if (ArmTick(s) != 0) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_add_timer2\n");
    // The connection is live by now and callbacks may hold references on the loop thread, so the
    // session is let go through rtsp_session_free and not destroyed directly.
    s->talk = nullptr;
    rtsp_connection_unbind(conn);
    rtsp_session_free(s);
    return nullptr;
  }
  return s;
}

int rtsp_talk_stop(rtsp_session *s) {
  // Returns as soon as TEARDOWN is sent and does not free the session; ActOn2xx does that when a
  // 2xx answer arrives. After -1 no such answer is on its way.
  if (!s || !s->conn) return -1;
  rtsp_request_header h;
  RequestHeader(s, &h, kAgent);
  if (rtsp_client_send_request(s->conn, RTSP_METHOD_TEARDOWN, s->url, &h, nullptr, 0) != 0) {
    VX_LOG(RTSP_LOG_ERROR, "rtsp_client_session_send_teardown\n");
    return -1;
  }
  return 0;
}

}  // namespace voxlane
