// A peer process and an RTSP client connection that records what its
// callbacks saw, for the library's tests.
#ifndef RELAYCAST_TEST_CLIENT_FIXTURE_H
#define RELAYCAST_TEST_CLIENT_FIXTURE_H

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qx_peer.h"
#include "relaycast.h"

namespace rctest {

using Peer = qxtest::PeerScript;

inline bool GstAvailable() { return qxtest::GstRtspAvailable(); }

struct Answer {
  int method = 0;
  int status = 0;
  std::string reason;
  std::string body;
  std::string session;
  int sessionTimeout = 0;
  std::string contentBase;
  uint32_t publicMask = 0;
  bool hasTransport = false;
  rtsp_transport transport{};
};

struct Frame {
  int channel;
  std::string data;
};

class Client {
 public:
  explicit Client(size_t readHigh = 0, size_t writeHigh = 0);
  ~Client();
  bool Connect(const std::string &url);
  bool WaitConnected();
  // Sends and waits for the answer; its status, or -1 (not sent, no answer).
  int Request(int method, const std::string &url, const rtsp_request_header *h = nullptr);
  bool WaitError();
  void Free();

  Answer LastAnswer();
  size_t Answers();
  std::vector<Frame> Frames();
  size_t FrameBytes();

  rtsp_connection *conn = nullptr;
  std::atomic<int> errorReason{0};
  std::atomic<int> callbacksAfterFree{0};
  std::atomic<bool> freed{false};
  std::atomic<int> statusSeen{0};
  // Refuse every method with 400 when set.
  std::atomic<bool> refuseAll{false};
  // Free the connection from inside the next response callback, once the
  // gate is open (the test may still be using the connection until then).
  std::atomic<bool> freeInResponse{false};
  std::atomic<bool> freeGate{true};

 private:
  static int Check(void *ctx, int method);
  static void Status(void *ctx, int method, int status);
  static int Connected(void *ctx, rtsp_connection *conn);
  static int Response(void *ctx, rtsp_connection *conn, const rtsp_response *rsp);
  static int Interleaved(void *ctx, rtsp_connection *conn, int channel, const uint8_t *data, int length);
  static void Error(void *ctx, rtsp_connection *conn, int reason);
  void Touch();

  size_t readHigh_, writeHigh_;
  std::mutex mu_;
  std::vector<Answer> answers_;
  std::vector<Frame> frames_;
  size_t frameBytes_ = 0;
  std::atomic<bool> connected_{false};
};

// Starts the client loop once per process.
void StartLoop();
// Returns once everything the loop was running has finished.
void DrainLoop();

}  // namespace rctest

#endif
