// RTSP client connections on the client loop: requests out, answers and
// interleaved frames in, per-connection timers.
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "relaycast_internal.h"
#include "rtsp_msg.h"

using relaycast::OnLoopThread;

namespace {

// Runs RTSP client connections on one shared libevent loop. A caller fills a connect
// configuration, and connecting resolves the host, creates a bufferevent and starts the connect;
// from then on the loop thread cuts the input into responses, server requests and interleaved
// frames and hands them to the user's callbacks. Requests and raw writes may come from other
// threads, so the connection's mutex guards the queue of unanswered requests, the session, the
// credentials and the socket pointer. The reference count and the body cursor belong to the loop
// thread alone. Closing drops the socket but keeps the object, which is destroyed only after the
// user frees it and the last running dispatch has returned.
constexpr size_t kDefaultReadHigh = 1024 * 1024;
constexpr size_t kDefaultWriteHigh = 256 * 1024;
constexpr size_t kMaxUrl = 2048;

// Texts that go into a request line or header must not break it.
bool CleanText(const char *s, size_t max) {
  // A null text passes, because optional header fields are left null when unset.
  if (!s) return true;
  // Looking at no more than max + 1 bytes is enough to tell a text that fits from one that is too
  // long: with max 3, "abcd" gives n = 4 and is refused, whatever follows it.
  size_t n = strnlen(s, max + 1);
  if (n > max) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] == '\r' || s[i] == '\n') return false;
  return true;
}

}  // namespace

// Settings collected before a connect. The callbacks, context and watermarks are copied into the
// connection, which keeps no pointer to this object, so it can be reused or freed after the
// connect call. A high watermark of 0 selects the default.
struct rtsp_client_connect_cfg {
  std::string url;
  rtsp_client_cb cb{};
  void *ctx = nullptr;
  size_t readLow = 0, readHigh = 0, writeLow = 0, writeHigh = 0;
  void (*createFn)(rtsp_connection *, void *) = nullptr;
};

// One pending one-shot timer. It sits in its connection's timer list until it fires or the
// connection is destroyed, and whichever comes first frees both the event and the record. It holds
// no reference on the connection.
struct TimerRec {
  rtsp_connection *conn;
  event *ev;
  void (*fn)(void *);
  void *arg;
};

// mu is not recursive, so connection callbacks and timer functions are run with it released; they
// may call functions here that lock it again. closed means the socket is gone, freed means the
// user gave up the object, and bound going false only silences the callbacks. readHigh and
// writeHigh are fixed before the connect starts and are read without a lock later.
struct rtsp_connection {
  std::mutex mu;
  int refs = 1;  // the user's, plus one per running dispatch; loop thread only
  bool freed = false, closed = false, bound = true, connected = false;
  rtsp_client_cb cb{};
  void *ctx = nullptr;
  bufferevent *bev = nullptr;
  size_t readHigh = kDefaultReadHigh, writeHigh = kDefaultWriteHigh;
  sockaddr_storage peer{}, local{};
  socklen_t peerLen = 0, localLen = 0;
  int cseq = 0;
  struct Pending {
    int cseq;
    int method;
    std::string url;
    bool withAuth;
  };
  // Requests sent but not yet answered, oldest first. A request is queued under the same lock as
  // its bytes, so this order is also the order on the wire.
  std::deque<Pending> pending;
  std::string sessionId;
  int sessionTimeout = 0;
  relaycast::Auth auth;
  int authRetries = 0;  // credentials refused in a row under fresh nonces
  std::vector<TimerRec *> timers;
  // Body of the answer or frame being delivered (loop thread only).
  const uint8_t *body = nullptr;
  // Bytes of the body that rtsp_get_body has not handed out yet; reset to 0 when the callback
  // returns.
  int bodyLeft = 0;
};

namespace {

// Runs on the loop thread when the last reference goes. Timers that have not fired are dropped
// without calling their functions, and no error callback is made.
void Destroy(rtsp_connection *c) {
  for (TimerRec *t : c->timers) {
    event_free(t->ev);
    delete t;
  }
  c->timers.clear();
  if (c->bev) bufferevent_free(c->bev);
  c->bev = nullptr;
  c->auth.Clear();
  delete c;
}

// The caller must not touch the connection afterwards, since this may have deleted it.
void Release(rtsp_connection *c) {
  if (--c->refs == 0) Destroy(c);
}

// The callbacks while they may still run; false once unbound or freed.
bool Callbacks(rtsp_connection *c, rtsp_client_cb *cb, void **ctx) {
  // The callbacks are copied out so that the caller can invoke them after the lock is released.
  // Dispatch code asks again before each callback, because the one before may have unbound or
  // freed the connection.
  std::lock_guard<std::mutex> lock(c->mu);
  if (c->freed || !c->bound) return false;
  *cb = c->cb;
  *ctx = c->ctx;
  return true;
}

// Loop thread: closes the socket and reports `reason` (0: no report).
void Close(rtsp_connection *c, int reason) {
  bufferevent *bev;
  {
    // Setting closed and taking bev under one lock makes the close happen once and stops senders
    // on other threads from using the socket pointer. Requests still waiting are discarded without
    // a response callback.
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->closed) return;
    c->closed = true;
    bev = c->bev;
    c->bev = nullptr;
    c->pending.clear();
  }
  // Freed outside mu; BEV_OPT_CLOSE_ON_FREE closes the descriptor here too.
  if (bev) bufferevent_free(bev);
  RC_LOG(RTSP_LOG_TRACE, "connection closed (%d)\n", reason);
  rtsp_client_cb cb;
  void *ctx;
  // A connection that the user has freed or unbound still loses its socket above, but gets no
  // report.
  if (reason && Callbacks(c, &cb, &ctx) && cb.error) cb.error(ctx, c, reason);
}

void ServerRequest(rtsp_connection *c, const relaycast::Message &m) {
  // Requests of the server itself are not served by this client.
  char answer[96];
  // The fixed text and a CSeq of ten digits come to 50 bytes, so the 96-byte buffer is never cut
  // short and n is the true length. A request without a usable CSeq is answered with 0.
  int n = snprintf(answer, sizeof(answer), "RTSP/1.0 501 Not Implemented\r\nCSeq: %d\r\n\r\n", m.cseq < 0 ? 0 : m.cseq);
  std::lock_guard<std::mutex> lock(c->mu);
  if (c->bev) bufferevent_write(c->bev, answer, static_cast<size_t>(n));
}

// Matches an answer to its request, updates session and authentication state under the lock, then
// builds the user's view of it and calls back unlocked. The pointers in the response refer to m,
// msg and locals of this method, so they hold only until the callback returns.
void DeliverResponse(rtsp_connection *c, const relaycast::Message &m, const std::string &msg, size_t headLen) {
  rtsp_connection::Pending req;
  bool authRefused = false;
  rtsp_transport transport;
  bool haveTransport = false;
  rtsp_response_header h{};
  h.cseq = m.cseq;
  h.content_length = static_cast<int>(m.contentLength);
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // Answers are matched by CSeq, so they may arrive out of order. If none matches, the oldest
    // waiting request is taken instead: with 4 and 5 pending, an answer numbered 9 counts as the
    // answer to 4.
    auto it = std::find_if(c->pending.begin(), c->pending.end(),
                           [&](const rtsp_connection::Pending &p) { return p.cseq == m.cseq; });
    if (it == c->pending.end()) {
      if (c->pending.empty()) {
        RC_LOG(RTSP_LOG_WARN, "answer with CSeq %d to no request, dropped\n", m.cseq);
        return;
      }
      RC_LOG(RTSP_LOG_WARN, "answer with CSeq %d taken for CSeq %d\n", m.cseq, c->pending.front().cseq);
      it = c->pending.begin();
    }
    req = *it;
    c->pending.erase(it);
    if (const std::string *s = m.Find("Session")) {
      std::string id;
      int timeout = 0;
      // A malformed header leaves the previous session id and timeout in force.
      if (relaycast::ParseSession(*s, &id, &timeout)) {
        c->sessionId = id;
        c->sessionTimeout = timeout;
      } else {
        RC_LOG(RTSP_LOG_WARN, "malformed Session header ignored\n");
      }
    }
    if (m.status == 401) {
      // The new challenges are stored before the response callback runs, so a request sent from
      // inside that callback is already built against them.
      c->auth.SetChallenges(relaycast::ParseChallenges(m.FindAll("WWW-Authenticate")));
      // Credentials refused under the same nonce, or twice in a row: sending
      // them again would only repeat the refusal. A stale nonce is retried.
      if (req.withAuth && !c->auth.Stale())
        authRefused = !c->auth.NewNonce() || ++c->authRetries > 1;
    } else {
      // Any other status ends the run of refusals. Without this reset, two refusals far apart
      // would count as two in a row and close the connection.
      c->authRetries = 0;
    }
  }
  h.session = nullptr;
  // A separate copy, so that h.session stays valid without holding mu during the callback.
  std::string sid;
  if (const std::string *s = m.Find("Session")) {
    int t = 0;
    if (relaycast::ParseSession(*s, &sid, &t)) {
      h.session = sid.c_str();
      h.session_timeout = t;
    }
  }
  auto text = [&](const char *name) -> const char * {
    const std::string *v = m.Find(name);
    return v ? v->c_str() : nullptr;
  };
  h.content_type = text("Content-Type");
  h.content_base = text("Content-Base");
  // Content-Location stands in as the base only when Content-Base is absent.
  if (!h.content_base) h.content_base = text("Content-Location");
  h.public_methods = text("Public");
  if (h.public_methods) h.public_mask = relaycast::ParsePublic(h.public_methods);
  h.allow = text("Allow");
  h.unsupported = text("Unsupported");
  h.location = text("Location");
  h.range = text("Range");
  h.rtp_info = text("RTP-Info");
  h.server = text("Server");
  if (const std::string *t = m.Find("Transport")) {
    if (relaycast::ParseTransport(*t, &transport)) {
      haveTransport = true;
    } else {
      RC_LOG(RTSP_LOG_WARN, "malformed Transport header\n");
    }
  }
  h.transport = haveTransport ? &transport : nullptr;
  rtsp_response rsp{};
  rsp.method = req.method;
  rsp.url = req.url.c_str();
  rsp.status = m.status;
  rsp.reason = m.reason.c_str();
  rsp.header = &h;
  // The body starts right behind the head inside msg, which owns the bytes for the whole delivery.
  rsp.body = msg.data() + headLen;
  rsp.body_length = static_cast<int>(m.contentLength);
  RC_LOG(RTSP_LOG_DEBUG, "%s %s: %d\n", rtsp_get_method_string(req.method), req.url.c_str(), m.status);

  rtsp_client_cb cb;
  void *ctx;
  int rc = RTSP_CB_OK;
  if (Callbacks(c, &cb, &ctx) && cb.response_status) cb.response_status(ctx, req.method, m.status);
  // closed can be read without the lock here because only Close sets it, and Close runs on this
  // same thread. The check is needed because the status callback before it may have changed the
  // connection's state.
  if (!c->closed && Callbacks(c, &cb, &ctx) && cb.response) {
    // Opens the body to rtsp_get_body for the length of the callback; clearing it afterwards makes
    // later reads fail instead of following a pointer into a freed message.
    c->body = reinterpret_cast<const uint8_t *>(rsp.body);
    c->bodyLeft = rsp.body_length;
    rc = cb.response(ctx, c, &rsp);
    c->body = nullptr;
    c->bodyLeft = 0;
  }
  // The user's wish to disconnect goes first. A refused login closes the connection only after the
  // callback has seen the 401 response.
  if (rc == RTSP_CB_DISCONNECT) {
    Close(c, RTSP_ERR_DISCONNECT);
  } else if (authRefused) {
    RC_LOG(RTSP_LOG_ERROR, "credentials refused for %s\n", rtsp_get_method_string(req.method));
    Close(c, RTSP_ERR_AUTH);
  }
}

// Hands over one frame without its four-byte prefix. With no interleaved callback set, the frame
// is dropped, having already been taken out of the input.
void DeliverFrame(rtsp_connection *c, int channel, const std::vector<uint8_t> &frame) {
  rtsp_client_cb cb;
  void *ctx;
  if (!Callbacks(c, &cb, &ctx) || !cb.interleaved) return;
  c->body = frame.data();
  c->bodyLeft = static_cast<int>(frame.size());
  int rc = cb.interleaved(ctx, c, channel, frame.data(), static_cast<int>(frame.size()));
  c->body = nullptr;
  c->bodyLeft = 0;
  if (rc == RTSP_CB_DISCONNECT) Close(c, RTSP_ERR_DISCONNECT);
}

// Takes every whole message out of the input; false once the connection is
// closed or freed.
void Process(rtsp_connection *c, bufferevent *bev) {
  evbuffer *in = bufferevent_get_input(bev);
  for (;;) {
    {
      // Checked before every message, since a callback for the previous one may have closed the
      // connection and released the buffer that `in` points to.
      std::lock_guard<std::mutex> lock(c->mu);
      if (c->closed || c->freed) return;
    }
    size_t len = evbuffer_get_length(in);
    if (len == 0) return;
    unsigned char first;
    evbuffer_copyout(in, &first, 1);
    // Stray line ends between messages are skipped one byte at a time.
    if (first == '\r' || first == '\n') {
      evbuffer_drain(in, 1);
      continue;
    }
    if (first == '$') {
      unsigned char head[4];
      if (len < 4) return;
      evbuffer_copyout(in, head, 4);
      // Interleaved prefix: '$', the channel, then the length with the high byte first. Bytes 0x05
      // 0xDC give 5 * 256 + 220 = 1500, so 1504 bytes must be buffered before the frame is taken.
      size_t n = (static_cast<size_t>(head[2]) << 8) | head[3];
      // The bufferevent stops reading at the high watermark, so a larger frame could never become
      // complete and waiting for it would stall the connection for good.
      if (4 + n > c->readHigh) {
        RC_LOG(RTSP_LOG_ERROR, "interleaved frame of %zu bytes above the read watermark\n", n);
        Close(c, RTSP_ERR_WATERMARK);
        return;
      }
      if (len < 4 + n) return;
      std::vector<uint8_t> frame(n);
      evbuffer_drain(in, 4);
      if (n) evbuffer_remove(in, frame.data(), n);
      DeliverFrame(c, head[1], frame);
      continue;
    }
    // Only this many bytes are made contiguous and searched, so a server that never ends its head
    // cannot make the search grow without limit.
    size_t limit = std::min(len, std::min(c->readHigh, relaycast::kMaxHead));
    const char *p = reinterpret_cast<const char *>(evbuffer_pullup(in, static_cast<ssize_t>(limit)));
    if (!p) {
      Close(c, RTSP_ERR_IO);
      return;
    }
    size_t headLen = relaycast::FindHeadEnd(p, limit);
    if (headLen == 0) {
      // The cap is reached and there is still no end of head, so more input cannot help. Below the
      // cap the head is merely incomplete and the next read tries again.
      if (limit >= std::min(c->readHigh, relaycast::kMaxHead)) {
        RC_LOG(RTSP_LOG_ERROR, "message head above %zu bytes\n", limit);
        Close(c, RTSP_ERR_PROTOCOL);
      }
      return;
    }
    relaycast::Message m;
    if (!relaycast::ParseHead(p, headLen, &m)) {
      RC_LOG(RTSP_LOG_ERROR, "malformed message from the server\n");
      Close(c, RTSP_ERR_PROTOCOL);
      return;
    }
    size_t total = headLen + static_cast<size_t>(m.contentLength);
    if (total > c->readHigh) {
      RC_LOG(RTSP_LOG_ERROR, "message of %zu bytes above the read watermark\n", total);
      Close(c, RTSP_ERR_WATERMARK);
      return;
    }
    // Nothing has been drained yet, so the head is simply parsed again when more of the body has
    // arrived.
    if (len < total) return;
    // The message is copied out of the input because a callback may close the connection, which
    // frees the bufferevent and its buffers while the body is still in use.
    std::string msg(total, '\0');
    evbuffer_remove(in, &msg[0], total);
    if (m.isResponse)
      DeliverResponse(c, m, msg, headLen);
    else
      ServerRequest(c, m);
  }
}

void ReadCb(bufferevent *bev, void *arg) {
  rtsp_connection *c = static_cast<rtsp_connection *>(arg);
  // Keeps the connection alive if a callback frees it: the count goes from 1 to 2 here, the free
  // brings it back to 1, and the Release below destroys it.
  ++c->refs;
  Process(c, bev);
  Release(c);
}

void EventCb(bufferevent *bev, short what, void *arg) {
  rtsp_connection *c = static_cast<rtsp_connection *>(arg);
  ++c->refs;
  if (what & BEV_EVENT_CONNECTED) {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      c->connected = true;
      c->localLen = sizeof(c->local);
      // The local address is known only once the socket is connected. A length of 0 marks it as
      // unavailable for rtsp_get_local_addr.
      if (getsockname(bufferevent_getfd(bev), reinterpret_cast<sockaddr *>(&c->local), &c->localLen) != 0)
        c->localLen = 0;
    }
    rtsp_client_cb cb;
    void *ctx;
    if (Callbacks(c, &cb, &ctx) && cb.connected && cb.connected(ctx, c) == RTSP_CB_DISCONNECT)
      Close(c, RTSP_ERR_DISCONNECT);
  } else if (what & BEV_EVENT_EOF) {
    // Messages that arrived just before the server closed are still delivered, and only then is
    // the end reported.
    Process(c, bev);
    Close(c, RTSP_ERR_CLOSED);
  } else if (what & BEV_EVENT_ERROR) {
    bool wasConnected;
    {
      std::lock_guard<std::mutex> lock(c->mu);
      wasConnected = c->connected;
    }
    // The same error event covers a failed connect and a later socket failure; the connected flag
    // tells the two apart.
    Close(c, wasConnected ? RTSP_ERR_IO : RTSP_ERR_CONNECT);
  }
  Release(c);
}

// Drops the user's reference on the loop thread when the free was called from another thread.
void FreeJob(evutil_socket_t, short, void *arg) { Release(static_cast<rtsp_connection *>(arg)); }

void TimerCb(evutil_socket_t, short, void *arg) {
  TimerRec *t = static_cast<TimerRec *>(arg);
  rtsp_connection *c = t->conn;
  bool freed;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // Taken off the list first, so that Destroy cannot free this record a second time if the
    // function frees the connection.
    c->timers.erase(std::remove(c->timers.begin(), c->timers.end(), t), c->timers.end());
    freed = c->freed;
  }
  event_free(t->ev);
  void (*fn)(void *) = t->fn;
  void *fnArg = t->arg;
  delete t;
  // A timer due between the free call and FreeJob is swallowed. A connection that is only closed
  // or unbound still gets its timers.
  if (freed) return;
  ++c->refs;
  fn(fnArg);
  Release(c);
}

// rtsp://[user@]host[:port][/path]; host may be [v6].
bool SplitUrl(const std::string &url, std::string *host, std::string *port) {
  // The scheme is compared without regard to case. On success, host has lost its brackets and port
  // is a decimal number from 1 to 65535, 554 if the URL names none.
  if (strncasecmp(url.c_str(), "rtsp://", 7) != 0) return false;
  std::string rest = relaycast::StripUserInfo(url).substr(7);
  std::string hostport = rest.substr(0, rest.find_first_of("/?"));
  *port = "554";
  if (!hostport.empty() && hostport[0] == '[') {
    // For "[::1]:8554" the bracket closes at index 4, which gives the host "::1" and the tail
    // ":8554". Anything but a colon after the bracket is refused.
    size_t close = hostport.find(']');
    if (close == std::string::npos) return false;
    *host = hostport.substr(1, close - 1);
    std::string tail = hostport.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return false;
      *port = tail.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails: "fe80::1" splits into "fe80" and ":1", and the colon
    // is not a digit.
    size_t colon = hostport.find(':');
    *host = hostport.substr(0, colon);
    if (colon != std::string::npos) *port = hostport.substr(colon + 1);
  }
  // At most five characters, so atoi below cannot overflow.
  if (host->empty() || port->empty() || port->size() > 5) return false;
  for (char ch : *port)
    if (ch < '0' || ch > '9') return false;
  int p = atoi(port->c_str());
  return p >= 1 && p <= 65535;
}

}  // namespace

extern "C" {

rtsp_client_connect_cfg *rtsp_client_connect_cfg_new(void) { return new (std::nothrow) rtsp_client_connect_cfg; }

int rtsp_client_connect_cfg_set_url(rtsp_client_connect_cfg *cfg, const char *url) {
  std::string host, port;
  // The URL is split here only to validate it, so that a bad one fails at once; the connect call
  // splits it again. On failure the previous URL stays.
  if (!cfg || !url || !CleanText(url, kMaxUrl) || !SplitUrl(url, &host, &port)) return -1;
  cfg->url = url;
  return 0;
}

int rtsp_client_connect_cfg_set_cb(rtsp_client_connect_cfg *cfg, const rtsp_client_cb *cb, void *ctx) {
  if (!cfg || !cb) return -1;
  cfg->cb = *cb;
  cfg->ctx = ctx;
  return 0;
}

int rtsp_client_connect_cfg_set_read_watermark(rtsp_client_connect_cfg *cfg, size_t low, size_t high) {
  // low is compared only with an explicit high, because 0 stands for the default.
  if (!cfg || (high && low > high)) return -1;
  cfg->readLow = low;
  cfg->readHigh = high;
  return 0;
}

int rtsp_client_connect_cfg_set_write_watermark(rtsp_client_connect_cfg *cfg, size_t low, size_t high) {
  if (!cfg || (high && low > high)) return -1;
  cfg->writeLow = low;
  cfg->writeHigh = high;
  return 0;
}

int rtsp_client_connect_cfg_set_create_fn(rtsp_client_connect_cfg *cfg, void (*fn)(rtsp_connection *, void *)) {
  if (!cfg) return -1;
  cfg->createFn = fn;
  return 0;
}

void rtsp_client_connect_cfg_free(rtsp_client_connect_cfg *cfg) { delete cfg; }

// Returns before the connection is up: success or failure of the connect itself arrives through
// the callbacks on the loop thread. Null means that no connection object exists and no callback
// will come.
rtsp_connection *rtsp_client_connect(const rtsp_client_connect_cfg *cfg) {
  if (!cfg || cfg->url.empty()) return nullptr;
  event_base *base = relaycast::LoopBase();
  if (!base) {
    RC_LOG(RTSP_LOG_ERROR, "client loop not running\n");
    return nullptr;
  }
  std::string host, port;
  if (!SplitUrl(cfg->url, &host, &port)) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *res = nullptr;
  // This lookup blocks the calling thread. Both IPv4 and IPv6 are accepted, and the first address
  // returned is the one used.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    RC_LOG(RTSP_LOG_ERROR, "cannot resolve %s\n", host.c_str());
    return nullptr;
  }
  rtsp_connection *c = new (std::nothrow) rtsp_connection;
  if (!c) {
    freeaddrinfo(res);
    return nullptr;
  }
  memcpy(&c->peer, res->ai_addr, std::min<size_t>(res->ai_addrlen, sizeof(c->peer)));
  c->peerLen = static_cast<socklen_t>(std::min<size_t>(res->ai_addrlen, sizeof(c->peer)));
  freeaddrinfo(res);
  c->cb = cfg->cb;
  c->ctx = cfg->ctx;
  if (cfg->readHigh) c->readHigh = cfg->readHigh;
  if (cfg->writeHigh) c->writeHigh = cfg->writeHigh;
  // The options let other threads write to the bufferevent, and make libevent run callbacks later
  // from the loop and without holding its own lock. That way a callback can take mu while a sender
  // holding mu waits for the bufferevent's lock.
  c->bev = bufferevent_socket_new(base, -1,
                                  BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE | BEV_OPT_DEFER_CALLBACKS |
                                      BEV_OPT_UNLOCK_CALLBACKS);
  if (!c->bev) {
    delete c;
    return nullptr;
  }
  bufferevent_setcb(c->bev, ReadCb, nullptr, EventCb, c);
  bufferevent_setwatermark(c->bev, EV_READ, cfg->readLow, c->readHigh);
  bufferevent_enable(c->bev, EV_READ | EV_WRITE);
  // Called on the connecting thread before the connect starts and with mu free, so the user can
  // store the pointer before any socket event is delivered.
  if (cfg->createFn) cfg->createFn(c, cfg->ctx);
  // A failure here is reported through the error callback as well.
  std::lock_guard<std::mutex> lock(c->mu);
  if (bufferevent_socket_connect(c->bev, reinterpret_cast<sockaddr *>(&c->peer), static_cast<int>(c->peerLen)) != 0)
    RC_LOG(RTSP_LOG_ERROR, "connect to %s failed\n", host.c_str());
  return c;
}

void *rtsp_get_ctx(rtsp_connection *conn) {
  if (!conn) return nullptr;
  std::lock_guard<std::mutex> lock(conn->mu);
  return conn->ctx;
}

int rtsp_get_local_addr(rtsp_connection *conn, struct sockaddr_storage *addr, socklen_t *len) {
  if (!conn || !addr || !len) return -1;
  std::lock_guard<std::mutex> lock(conn->mu);
  // Fails until the connect has completed; afterwards the stored address stays available even when
  // the socket is closed.
  if (!conn->connected || conn->localLen == 0) return -1;
  *addr = conn->local;
  *len = conn->localLen;
  return 0;
}

int rtsp_get_peer_addr(rtsp_connection *conn, struct sockaddr_storage *addr, socklen_t *len) {
  if (!conn || !addr || !len) return -1;
  std::lock_guard<std::mutex> lock(conn->mu);
  if (!conn->connected) return -1;
  *addr = conn->peer;
  *len = conn->peerLen;
  return 0;
}

int rtsp_request_header_init(rtsp_request_header *header, rtsp_connection *conn) {
  (void)conn;
  if (!header) return -1;
  memset(header, 0, sizeof(*header));
  header->lower_transport = RTSP_LOWER_TRANSPORT_UNKNOWN;
  // 0 is a valid channel, so -1 marks an unset one. The sender refuses a TCP transport whose
  // channels were left like this.
  header->interleaved[0] = header->interleaved[1] = -1;
  header->client_port[0] = header->client_port[1] = -1;
  return 0;
}

// Builds the complete request in memory and queues it in one step. The return value tells only
// whether it was queued; the answer comes through the response callback.
int rtsp_client_send_request(rtsp_connection *conn, int method, const char *url, const rtsp_request_header *header,
                             const void *body, int body_length) {
  if (!conn || method < 1 || method > RTSP_METHOD_MAX || !url || !*url || body_length < 0 ||
      (body_length > 0 && !body))
    return -1;
  // A space would end the URL early in the request line.
  if (!CleanText(url, kMaxUrl) || strchr(url, ' ')) return -1;
  if (header && (!CleanText(header->user_agent, 512) || !CleanText(header->accept, 512) ||
                 !CleanText(header->require, 512) || !CleanText(header->session, 512) ||
                 !CleanText(header->range, 512) || !CleanText(header->content_type, 512) ||
                 !CleanText(header->parameter, 2048)))
    return -1;
  rtsp_client_cb cb;
  void *ctx;
  // Asked before mu is taken, so the check may itself call functions that lock the connection. Any
  // result but 200 refuses the request.
  if (Callbacks(conn, &cb, &ctx) && cb.request_check && cb.request_check(ctx, method) != 200) {
    RC_LOG(RTSP_LOG_WARN, "%s refused in this state\n", rtsp_get_method_string(method));
    return -1;
  }
  // User info in the URL is not sent; the same stripped target goes into the request line, the
  // authentication header and the pending entry.
  std::string target = relaycast::StripUserInfo(url);
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->closed || conn->freed || !conn->bev) return -1;
  // Only a candidate: conn->cseq advances after the request is queued, so a failed call uses up no
  // number.
  int cseq = conn->cseq + 1;
  std::string req = std::string(rtsp_get_method_string(method)) + " " + target + " RTSP/1.0\r\nCSeq: " +
                    std::to_string(cseq) + "\r\n";
  std::string auth = conn->auth.Header(rtsp_get_method_string(method), target, body, static_cast<size_t>(body_length));
  req += auth;
  if (header && header->user_agent) req += std::string("User-Agent: ") + header->user_agent + "\r\n";
  // A session given by the caller wins over the one learned from the server.
  const char *session = header && header->session ? header->session : nullptr;
  if (!session && !conn->sessionId.empty()) session = conn->sessionId.c_str();
  if (session) req += std::string("Session: ") + session + "\r\n";
  if (header) {
    if (header->accept) req += std::string("Accept: ") + header->accept + "\r\n";
    if (header->require) req += std::string("Require: ") + header->require + "\r\n";
    if (header->range) req += std::string("Range: ") + header->range + "\r\n";
    if (header->lower_transport == RTSP_LOWER_TRANSPORT_TCP) {
      if (header->interleaved[0] < 0 || header->interleaved[0] > 255 || header->interleaved[1] < 0 ||
          header->interleaved[1] > 255)
        return -1;
      req += "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(header->interleaved[0]) + "-" +
             std::to_string(header->interleaved[1]) + "\r\n";
    } else if (header->lower_transport == RTSP_LOWER_TRANSPORT_UDP) {
      if (header->client_port[0] < 1 || header->client_port[0] > 65535 || header->client_port[1] < 1 ||
          header->client_port[1] > 65535)
        return -1;
      req += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(header->client_port[0]) + "-" +
             std::to_string(header->client_port[1]) + "\r\n";
    } else if (header->lower_transport != RTSP_LOWER_TRANSPORT_UNKNOWN) {
      return -1;
    }
    // parameter is a whole header line supplied by the caller; only the line end is added here.
    if (header->parameter) req += std::string(header->parameter) + "\r\n";
  }
  if (body_length > 0) {
    if (header && header->content_type) req += std::string("Content-Type: ") + header->content_type + "\r\n";
    req += "Content-Length: " + std::to_string(body_length) + "\r\n";
  }
  req += "\r\n";
  evbuffer *out = bufferevent_get_output(conn->bev);
  // Counts what is already queued. With the default mark of 262144 bytes, 262000 waiting plus a
  // 200-byte request makes 262200, and the request is refused whole.
  if (evbuffer_get_length(out) + req.size() + static_cast<size_t>(body_length) > conn->writeHigh) {
    RC_LOG(RTSP_LOG_ERROR, "request above the write watermark\n");
    return -1;
  }
  // Head and body are joined in a buffer of their own first, so that running out of memory halfway
  // never leaves part of a request in the stream.
  evbuffer *tmp = evbuffer_new();
  if (!tmp) return -1;
  int rc = evbuffer_add(tmp, req.data(), req.size());
  if (rc == 0 && body_length > 0) rc = evbuffer_add(tmp, body, static_cast<size_t>(body_length));
  if (rc == 0) rc = bufferevent_write_buffer(conn->bev, tmp);
  evbuffer_free(tmp);
  if (rc != 0) return -1;
  conn->cseq = cseq;
  // mu is still held, so even an immediate answer cannot be looked up before its entry exists.
  // withAuth records whether a later 401 refuses credentials or merely asks for them.
  conn->pending.push_back({cseq, method, target, !auth.empty()});
  return 0;
}

int rtsp_client_set_user_info(rtsp_connection *conn, const char *user, const char *password, int status) {
  if (!conn || status != 401) return -1;
  if (!CleanText(user, 255) || !CleanText(password, 255)) return -1;
  std::lock_guard<std::mutex> lock(conn->mu);
  // A null user removes the stored credentials; a null password counts as an empty one.
  if (!user) {
    conn->auth.Clear();
    return 0;
  }
  conn->auth.SetCredentials(user, password ? password : "");
  return 0;
}

int rtsp_get_body(rtsp_connection *conn, void *buffer, int length) {
  if (!conn || !buffer || length < 0 || !OnLoopThread()) return -1;
  // Each read moves the cursor on: after 10 bytes of a 30-byte body 20 are left, and a request for
  // 25 then fails without moving it. Outside a response or frame callback there is no body and the
  // call fails.
  if (!conn->body || length > conn->bodyLeft) return -1;
  memcpy(buffer, conn->body, static_cast<size_t>(length));
  conn->body += length;
  conn->bodyLeft -= length;
  return 0;
}

int rtsp_get_session_timeout(rtsp_connection *conn) {
  if (!conn) return 0;
  std::lock_guard<std::mutex> lock(conn->mu);
  // 0 until a response has carried a valid Session header.
  return conn->sessionTimeout;
}

// Queues the pieces as one run of bytes, all or nothing, so that frames and requests from
// different threads do not mix. Returns the total queued.
int rtsp_writev(rtsp_connection *conn, const struct iovec *iov, int count) {
  if (!conn || !iov || count <= 0 || count > 4096) return -1;
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (iov[i].iov_len && !iov[i].iov_base) return -1;
    total += iov[i].iov_len;
  }
  // The total is returned as an int and must fit in one.
  if (total > 0x7fffffff) return -1;
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->closed || conn->freed || !conn->bev) return -1;
  evbuffer *out = bufferevent_get_output(conn->bev);
  if (evbuffer_get_length(out) + total > conn->writeHigh) return -1;
  evbuffer *tmp = evbuffer_new();
  if (!tmp) return -1;
  int rc = 0;
  for (int i = 0; i < count && rc == 0; ++i)
    if (iov[i].iov_len) rc = evbuffer_add(tmp, iov[i].iov_base, iov[i].iov_len);
  if (rc == 0) rc = bufferevent_write_buffer(conn->bev, tmp);
  evbuffer_free(tmp);
  return rc == 0 ? static_cast<int>(total) : -1;
}

int rtsp_add_timer2(rtsp_connection *conn, int ms, void (*fn)(void *), void *arg) {
  if (!conn || !fn || ms < 0) return -1;
  event_base *base = relaycast::LoopBase();
  if (!base) return -1;
  TimerRec *t = new (std::nothrow) TimerRec{conn, nullptr, fn, arg};
  if (!t) return -1;
  // Held until the event is armed. A timer of 0 ms may fire on the loop thread at once, but
  // TimerCb then waits for this lock and finds the record already listed.
  std::lock_guard<std::mutex> lock(conn->mu);
  if (conn->freed) {
    delete t;
    return -1;
  }
  t->ev = evtimer_new(base, TimerCb, t);
  if (!t->ev) {
    delete t;
    return -1;
  }
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  conn->timers.push_back(t);
  if (evtimer_add(t->ev, &tv) != 0) {
    conn->timers.pop_back();
    event_free(t->ev);
    delete t;
    return -1;
  }
  return 0;
}

// Silences the connection callbacks but leaves the socket, the timers and the object itself in
// place; the connection must still be freed.
void rtsp_connection_unbind(rtsp_connection *conn) {
  if (!conn) return;
  std::lock_guard<std::mutex> lock(conn->mu);
  conn->bound = false;
}

void rtsp_connection_free(rtsp_connection *conn) {
  if (!conn) return;
  {
    std::lock_guard<std::mutex> lock(conn->mu);
    // A repeated call must not drop the user's single reference again.
    if (conn->freed) return;
    conn->freed = true;
    conn->bound = false;
  }
  // Inside a callback the running dispatch holds its own reference, so the object outlives this
  // call and goes when that dispatch ends.
  if (OnLoopThread()) {
    Release(conn);
    return;
  }
  // The socket and timers belong to the loop: let it drop them.
  event_base *base = relaycast::LoopBase();
  // A zero timeout runs FreeJob on the loop's next pass, which keeps the reference count on one
  // thread.
  timeval now{0, 0};
  if (!base || event_base_once(base, -1, EV_TIMEOUT, FreeJob, conn, &now) != 0)
    RC_LOG(RTSP_LOG_ERROR, "connection left behind: loop not running\n");
}

}  // extern "C"
