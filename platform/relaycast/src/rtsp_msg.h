// Parsing of what an RTSP server sends, and the client's authentication.
#ifndef RELAYCAST_RTSP_MSG_H
#define RELAYCAST_RTSP_MSG_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "relaycast.h"

namespace relaycast {

// Largest header block accepted, whatever the read watermark.
constexpr size_t kMaxHead = 64 * 1024;

// Offset just past the blank line ending the header block of `p`, or 0
// while it has not arrived.
size_t FindHeadEnd(const char *p, size_t n);

// One message head from the server: an answer ("RTSP/1.0 200 OK") or a
// request of its own ("GET_PARAMETER url RTSP/1.0").
struct Message {
  bool isResponse = false;
  int status = 0;
  std::string reason;
  std::string requestMethod;
  int cseq = -1;
  long contentLength = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string *Find(const char *name) const;
  std::vector<const std::string *> FindAll(const char *name) const;
};

// false on a malformed head (bad start line, header line without ':',
// bad Content-Length or CSeq).
bool ParseHead(const char *p, size_t n, Message *out);

// "RTP/AVP/TCP;unicast;interleaved=0-1" and friends; only the first
// entry of the list is read. false when it is malformed.
bool ParseTransport(const std::string &value, rtsp_transport *t);
uint32_t ParsePublic(const std::string &value);
// Session id (1 to 255 visible characters) and timeout (0 when not given);
// false when malformed.
bool ParseSession(const std::string &value, std::string *id, int *timeout);
int MethodFromName(const std::string &name);

// Challenges of the server and the answer for the next request.
struct Challenge {
  std::string scheme;  // lower case
  std::string realm, nonce, opaque, algorithm, qop;
  bool stale = false;
};
std::vector<Challenge> ParseChallenges(const std::vector<const std::string *> &values);

class Auth {
 public:
  void SetChallenges(std::vector<Challenge> ch);
  void SetCredentials(const std::string &user, const std::string &password);
  void Clear();
  bool HaveCredentials() const { return haveCreds_; }
  // True when the last challenges asked for a fresh nonce (stale).
  bool Stale() const;
  // True when a Digest challenge brings a nonce other than the one last used.
  bool NewNonce() const;
  // "Authorization: ...\r\n", or "" when nothing usable is offered.
  std::string Header(const char *method, const std::string &uri, const void *body, size_t bodyLength);

 private:
  std::vector<Challenge> challenges_;
  std::string user_, password_;
  bool haveCreds_ = false;
  std::string lastNonce_;
  uint32_t nc_ = 0;
};

// Writes a password-free copy of a URL: "rtsp://user:pw@host/x" loses
// "user:pw@".
std::string StripUserInfo(const std::string &url);

}  // namespace relaycast

#endif
