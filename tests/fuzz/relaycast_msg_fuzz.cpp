// What an RTSP server sends to librelaycast's client: message heads one
// after another as the connection reads them, with the header values the
// client reads (session, transport, public methods, challenges) and the
// authorisation it builds from the challenges.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "rtsp_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  size_t readHigh = 256u + in.U16();
  std::vector<uint8_t> bytes = in.Rest();
  std::string buf(bytes.begin(), bytes.end());
  relaycast::Auth auth;
  auth.SetCredentials("admin", "secret");
  size_t at = 0;
  while (at < buf.size()) {
    size_t len = buf.size() - at;
    size_t limit = std::min(len, std::min(readHigh, relaycast::kMaxHead));
    // The connection reads from one contiguous copy of `limit` bytes.
    std::vector<char> view(buf.begin() + static_cast<long>(at), buf.begin() + static_cast<long>(at + limit));
    size_t headLen = relaycast::FindHeadEnd(view.data(), limit);
    if (headLen == 0) break;
    relaycast::Message m;
    if (!relaycast::ParseHead(view.data(), headLen, &m)) break;
    size_t total = headLen + static_cast<size_t>(m.contentLength);
    if (total > readHigh || len < total) break;
    if (const std::string *s = m.Find("Session")) {
      std::string id;
      int timeout = 0;
      relaycast::ParseSession(*s, &id, &timeout);
    }
    if (const std::string *t = m.Find("Transport")) {
      rtsp_transport tr;
      memset(&tr, 0, sizeof tr);
      relaycast::ParseTransport(*t, &tr);
    }
    if (const std::string *p = m.Find("Public")) relaycast::ParsePublic(*p);
    if (!m.isResponse) relaycast::MethodFromName(m.requestMethod);
    auth.SetChallenges(relaycast::ParseChallenges(m.FindAll("WWW-Authenticate")));
    auth.Stale();
    auth.NewNonce();
    auth.Header("DESCRIBE", "rtsp://127.0.0.2/cam", buf.data() + at + headLen, total - headLen);
    at += total;
  }
  return 0;
}
