// A peer process of tests/peers (fake servers and cameras in Python), and
// whether GStreamer's RTSP server can be used.
#ifndef QX_TEST_PEER_H
#define QX_TEST_PEER_H

#include <sys/types.h>

#include <string>

namespace qxtest {

class PeerScript {
 public:
  // Starts tests/peers/`script` with /usr/bin/python3; its arguments are
  // `before`, the port file it writes once it listens, then `after`
  // ("{log}" becomes the path of the peer's request log).
  PeerScript(const std::string &script, const std::string &before, const std::string &after);
  ~PeerScript();
  PeerScript(const PeerScript &) = delete;
  PeerScript &operator=(const PeerScript &) = delete;
  int port() const { return port_; }
  bool ok() const { return port_ > 0; }
  std::string log() const;
  const std::string &logPath() const { return log_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

// True when GStreamer's RTSP server with x264enc and x265enc can be used;
// the reason otherwise.
bool GstRtspAvailable(std::string *why = nullptr);

// `text` as a JSON string, quotes included (for a peer's configuration).
std::string JsonString(const std::string &text);

}  // namespace qxtest

#endif
