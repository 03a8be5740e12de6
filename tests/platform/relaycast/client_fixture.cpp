#include "client_fixture.h"

#include <stdlib.h>

#include <chrono>

#include "qx_test.h"

namespace rctest {

using std::chrono::milliseconds;

void StartLoop() { rtsp_client_start(1); }

Client::Client(size_t readHigh, size_t writeHigh) : readHigh_(readHigh), writeHigh_(writeHigh) {}

Client::~Client() { Free(); }

void Client::Touch() {
  if (freed) ++callbacksAfterFree;
}

int Client::Check(void *ctx, int) {
  Client *c = static_cast<Client *>(ctx);
  c->Touch();
  return c->refuseAll ? 400 : 200;
}

void Client::Status(void *ctx, int, int) {
  Client *c = static_cast<Client *>(ctx);
  c->Touch();
  ++c->statusSeen;
}

int Client::Connected(void *ctx, rtsp_connection *) {
  Client *c = static_cast<Client *>(ctx);
  c->Touch();
  c->connected_ = true;
  return RTSP_CB_OK;
}

int Client::Response(void *ctx, rtsp_connection *conn, const rtsp_response *rsp) {
  Client *c = static_cast<Client *>(ctx);
  c->Touch();
  Answer a;
  a.method = rsp->method;
  a.status = rsp->status;
  a.reason = rsp->reason;
  if (rsp->body_length > 0) {
    // The body through rtsp_get_body must equal the one handed over.
    std::string body(static_cast<size_t>(rsp->body_length), '\0');
    if (rtsp_get_body(conn, &body[0], rsp->body_length) == 0 && body == std::string(rsp->body, rsp->body_length))
      a.body = body;
  }
  const rtsp_response_header *h = rsp->header;
  if (h->session) a.session = h->session;
  a.sessionTimeout = h->session_timeout;
  if (h->content_base) a.contentBase = h->content_base;
  a.publicMask = h->public_mask;
  if (h->transport) {
    a.hasTransport = true;
    a.transport = *h->transport;
  }
  {
    std::lock_guard<std::mutex> lock(c->mu_);
    c->answers_.push_back(a);
  }
  if (c->freeInResponse) {
    qxtest::WaitFor([&] { return c->freeGate.load(); }, milliseconds(10000));
    c->freed = true;
    rtsp_connection_free(conn);
    // The connection is gone: nothing of it may be touched from here on.
  }
  return RTSP_CB_OK;
}

int Client::Interleaved(void *ctx, rtsp_connection *conn, int channel, const uint8_t *data, int length) {
  Client *c = static_cast<Client *>(ctx);
  c->Touch();
  // Read it back in pieces of up to 100 bytes, as a user short of memory does.
  std::string got;
  char piece[100];
  int left = length;
  while (left > 0) {
    int n = left < 100 ? left : 100;
    if (rtsp_get_body(conn, piece, n) != 0) break;
    got.append(piece, static_cast<size_t>(n));
    left -= n;
  }
  bool same = got == std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
  char extra;
  bool overrun = rtsp_get_body(conn, &extra, 1) == 0;
  std::lock_guard<std::mutex> lock(c->mu_);
  c->frameBytes_ += static_cast<size_t>(length);
  if (c->frames_.size() < 16) c->frames_.push_back({channel, same && !overrun ? got : std::string("MISMATCH")});
  return RTSP_CB_OK;
}

void Client::Error(void *ctx, rtsp_connection *, int reason) {
  Client *c = static_cast<Client *>(ctx);
  c->Touch();
  c->errorReason = reason;
}

bool Client::Connect(const std::string &url) {
  StartLoop();
  rtsp_client_connect_cfg *cfg = rtsp_client_connect_cfg_new();
  if (!cfg) return false;
  rtsp_client_cb cb{Check, Status, Connected, Response, Interleaved, Error};
  bool ok = rtsp_client_connect_cfg_set_url(cfg, url.c_str()) == 0 &&
            rtsp_client_connect_cfg_set_cb(cfg, &cb, this) == 0 &&
            rtsp_client_connect_cfg_set_read_watermark(cfg, 0, readHigh_) == 0 &&
            rtsp_client_connect_cfg_set_write_watermark(cfg, 0, writeHigh_) == 0;
  if (ok) conn = rtsp_client_connect(cfg);
  rtsp_client_connect_cfg_free(cfg);
  return ok && conn != nullptr;
}

bool Client::WaitConnected() {
  return qxtest::WaitFor([&] { return connected_.load() || errorReason != 0; }, milliseconds(10000)) &&
         connected_;
}

int Client::Request(int method, const std::string &url, const rtsp_request_header *h) {
  size_t before = Answers();
  rtsp_request_header def;
  if (!h) {
    rtsp_request_header_init(&def, conn);
    def.user_agent = "relaycast-test";
    h = &def;
  }
  if (rtsp_client_send_request(conn, method, url.c_str(), h, nullptr, 0) != 0) return -1;
  if (!qxtest::WaitFor([&] { return Answers() > before || errorReason != 0; }, milliseconds(15000))) return -1;
  if (Answers() == before) return -1;
  return LastAnswer().status;
}

bool Client::WaitError() {
  return qxtest::WaitFor([&] { return errorReason != 0; }, milliseconds(10000));
}

void Client::Free() {
  if (conn && !freed) {
    freed = true;
    rtsp_connection_free(conn);
  }
  conn = nullptr;
  DrainLoop();
}

void DrainLoop() {
  // A callback that began before the free ends before this timer runs.
  std::atomic<bool> ran{false};
  if (rtsp_loop_add_timer(0, [](void *a) { static_cast<std::atomic<bool> *>(a)->store(true); }, &ran) == 0)
    qxtest::WaitFor([&] { return ran.load(); }, milliseconds(10000));
}

Answer Client::LastAnswer() {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_.empty() ? Answer() : answers_.back();
}

size_t Client::Answers() {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_.size();
}

std::vector<Frame> Client::Frames() {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

size_t Client::FrameBytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return frameBytes_;
}

}  // namespace rctest
