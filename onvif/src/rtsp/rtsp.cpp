// RTSP protocol engine: requests, answers, CSeq and Session.
#define ONVIF_SRC "rtsp"
#include "rtsp/rtsp.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "plugkit/resolve.h"
#include "util/onvif_helpers.h"

namespace onvif {

namespace {

// Stops at the first NULL, so a list must stay without gaps: a pointer behind a hole would never
// be freed. Each slot is cleared, which leaves the list empty and ready for reuse.
void FreeLines(char **lines) {
  for (int i = 0; i < RTSP_MAX_LINES && lines[i]; ++i) {
    free(lines[i]);
    lines[i] = nullptr;
  }
}

int CountLines(char *const *lines) {
  int n = 0;
  while (n < RTSP_MAX_LINES && lines[n]) ++n;
  return n;
}

// Header name match, case-insensitive (RFC 2326 4.2); returns the value
// after the colon and any blanks, or NULL.
const char *Header(const char *line, const char *name) {
  // The colon test directly after the name keeps a longer header from matching: "Session" does not
  // accept "Session-Id: 5". Reading line[n] is in bounds because the first n characters have just
  // matched.
  size_t n = strlen(name);
  if (strncasecmp(line, name, n) != 0 || line[n] != ':') return nullptr;
  const char *v = line + n + 1;
  while (*v == ' ' || *v == '\t') ++v;
  return v;
}

// The old value is freed before the copy is made, so v must not point into the field being
// replaced. A NULL v just clears the field.
void SetStr(char **field, const char *v) {
  free(*field);
  *field = v ? strdup(v) : nullptr;
}

}  // namespace

void RtspMaskUrl(const char *url, char *out, int size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!url) return;
  std::string u(url);
  size_t scheme = u.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = u.find_first_of("/?", start);
  size_t at = u.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= start && (end == std::string::npos || at < end))
    u = u.substr(0, start) + "***" + u.substr(at);
  StrlCpy(out, u.c_str(), static_cast<size_t>(size));
}

// Returns 0 for a line that is not a valid status line, so callers can use 0 as "no status".
// "RTSP/1.0 200 OK" gives 200.
int RtspStatusCode(const char *line) {
  if (!line || strlen(line) > 510) return 0;
  if (strncmp(line, "RTSP/1.0", 8) != 0) return 0;
  const char *p = line + 8;
  if (*p != ' ') return 0;
  while (*p == ' ') ++p;
  int code = 0, digits = 0;
  // Up to four digits are read although three are wanted, so that "2000" counts as four and is
  // rejected instead of passing as 200.
  while (*p >= '0' && *p <= '9' && digits < 4) {
    code = code * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits != 3) return 0;
  if (*p != 0 && *p != ' ') return 0;  // the reason phrase may be empty
  return code;
}

// Queues a copy of the line, without line end, for the next request. The terminator goes to slot n
// + 1, so the array needs RTSP_MAX_LINES + 1 slots.
int RtspAddHeaderField(TRtspClient *client, const char *line) {
  if (!client || !client->p_private || !line) return -1;
  TRtspSession *s = client->p_private;
  int n = CountLines(s->scheduled);
  if (n >= RTSP_MAX_LINES) return -1;
  s->scheduled[n] = strdup(line);
  s->scheduled[n + 1] = nullptr;
  return s->scheduled[n] ? 0 : -1;
}

// A new session has nothing queued, so this must be called before the first request. After an
// answered request rtsp_get_answers calls it for the next one, and a second call would then queue
// the same fields twice.
int RtspAddCseqSession(TRtspClient *client) {
  if (!client || !client->p_private) return -1;
  TRtspSession *s = client->p_private;
  char line[600];
  snprintf(line, sizeof(line), "CSeq: %u", s->cseq);
  RtspAddHeaderField(client, line);
  if (s->session) {
    snprintf(line, sizeof(line), "Session: %s", s->session);
    RtspAddHeaderField(client, line);
  }
  return 0;
}

int RtspClearHeaderFields(TRtspClient *client) {
  if (!client || !client->p_private) return -1;
  FreeLines(client->p_private->scheduled);
  return 0;
}

// p_private is set early and stays set when a later step fails, so RtspClose has to be called
// after a failed connect as well to free the session.
int rtsp_connect(TRtspClient *client, const char *url, const char *userAgentLine) {
  if (!client || !url) return -1;
  TRtspSession *s = static_cast<TRtspSession *>(calloc(1, sizeof(TRtspSession)));
  if (!s) return -1;
  client->p_private = s;
  char proto[16], cred[128], host[256], path[512];
  int port = 0;
  UrlSplit(proto, sizeof(proto), cred, sizeof(cred), host, sizeof(host), &port, path, sizeof(path), url);
  memset(cred, 0, sizeof(cred));  // credentials in the URL are not used
  // Covers a URL that yields no port too, since port starts at 0.
  if (port <= 0 || port >= 65536) port = RTSP_DEFAULT_PORT;
  s->i_port = port;
  s->p_mrl = strdup(url);
  s->p_user_agent = userAgentLine ? strdup(userAgentLine) : nullptr;
  char numeric[64];
  if (is_valid_multi(host) != 0) {
    StrlCpy(numeric, host, sizeof(numeric));
  } else {
    int rc = plugkit::ResolveHost(host, numeric, sizeof(numeric));
    if (rc != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "resolving %s: error %d : %s\n", host, rc, gai_strerror(rc));
      return -1;
    }
  }
  s->p_host = strdup(numeric);
  if (path[0]) s->p_path = strdup(path);
  if (!client->pf_connect) return -1;
  s->s = client->pf_connect(client->p_userdata, s->p_host, s->i_port);
  if (s->s < 0) return -1;
  // Only a session with an open connection reaches state 3; RtspClose relies on this to decide
  // whether there is something to tear down and disconnect.
  s->server_state = 3;
  return 0;
}

int rtsp_send_request(TRtspClient *client, const char *method, const char *url) {
  if (!client || !client->p_private || !method) return -1;
  TRtspSession *s = client->p_private;
  std::string u;
  // Without a URL the request line names just the resolved host and the port, with no path.
  if (url) u = url;
  else u = std::string("rtsp://") + (s->p_host ? s->p_host : "") + ":" + std::to_string(s->i_port);
  std::string text = std::string(method) + " " + u + " RTSP/1.0\r\n";
  std::string traced = text;
  for (int i = 0; i < RTSP_MAX_LINES && s->scheduled[i]; ++i) {
    text += s->scheduled[i];
    text += "\r\n";
    if (strncasecmp(s->scheduled[i], "Authorization:", 14) != 0) {
      traced += s->scheduled[i];
      traced += "\r\n";
    }
  }
  text += "\r\n";
  if (text.size() > 4095) text.resize(4095);
  char masked[600];
  RtspMaskUrl(u.c_str(), masked, sizeof(masked));
  ONVIF_LOG(ONVIF_LOG_TRACE, "send %s %s\n", method, masked);
  (void)traced;
  int rc = client->pf_write ? client->pf_write(client->p_userdata, text.data(), static_cast<int>(text.size())) : -1;
  std::fill(text.begin(), text.end(), '\0');
  // The queued fields serve one request and are dropped even if the write failed, so a retry has
  // to queue them again.
  FreeLines(s->scheduled);
  return rc;
}

// Reads the header part of one answer and returns its status, or 0 if reading fails or no status
// was found. A body stays unread on the connection; content_length tells the caller its size.
int rtsp_get_answers(TRtspClient *client) {
  if (!client || !client->p_private || !client->pf_read_line) return 0;
  TRtspSession *s = client->p_private;
  char *line = static_cast<char *>(malloc(RTSP_LINE_MAX));
  if (!line) return 0;
  line[0] = 0;
  int rc = client->pf_read_line(client->p_userdata, line);
  if (rc < 0) {
    free(line);
    return 0;
  }
  if (rc == 0) line[0] = 0;
  int code = RtspStatusCode(line);
  FreeLines(s->answers);
  int n = 0;
  unsigned int sent = s->cseq;
  for (;;) {
    line[0] = 0;
    rc = client->pf_read_line(client->p_userdata, line);
    if (rc < 0) {
      free(line);
      return 0;
    }
    // The blank line that ends the header is stored as well. The first line read is not part of
    // this list.
    if (n < RTSP_MAX_LINES) {
      s->answers[n] = strdup(line);
      s->answers[++n] = nullptr;
    }
    if (line[0] == 0) break;
    if (n >= RTSP_MAX_LINES) break;
    const char *v;
    // If the first line was no status line, a later one containing "RTSP/1.0" may still supply the
    // code, even with other characters in front of it.
    if (code == 0 && strstr(line, "RTSP/1.0")) {
      code = RtspStatusCode(strstr(line, "RTSP/1.0"));
    } else if ((v = Header(line, "CSeq"))) {
      unsigned int c = static_cast<unsigned int>(strtoul(v, nullptr, 10));
      // The server's number wins: sent 3, answered 7, and the increment below makes the next
      // request 8.
      if (c != sent) s->cseq = c;
    } else if ((v = Header(line, "Server"))) {
      std::string w(v);
      w = w.substr(0, w.find(' '));
      SetStr(&s->server, w.c_str());
    } else if ((v = Header(line, "Session"))) {
      std::string id(v);
      // "1234;timeout=60" splits into the id "1234" and ";timeout=60", from which the timeout
      // becomes 60. Without the parameter the earlier timeout stays.
      size_t semi = id.find(';');
      std::string params = semi == std::string::npos ? "" : id.substr(semi);
      id = id.substr(0, semi);
      while (!id.empty() && id.back() == ' ') id.pop_back();
      if (!s->session || strncmp(id.c_str(), s->session, strlen(s->session)) != 0) SetStr(&s->session, id.c_str());
      size_t t = params.find("timeout=");
      if (t != std::string::npos) client->i_session_timeout = atoi(params.c_str() + t + 8);
    } else if ((v = Header(line, "Transport"))) {
      // Unlike the other fields, this keeps the whole line including the header name.
      SetStr(&s->transport, line);
    } else if ((v = Header(line, "Public"))) {
      if (strstr(v, "GET_PARAMETER")) client->get_parameter = 1;
      if (strstr(v, "SET_PARAMETER")) client->set_parameter = 1;
      client->i_options_seen = 1;
    } else if ((v = Header(line, "Content-Length"))) {
      long cl = strtol(v, nullptr, 10);
      s->content_length = cl < 0 ? 0 : (cl > 0x7fffffff ? 0x7fffffff : static_cast<int>(cl));
    } else if ((v = Header(line, "Content-Base"))) {
      SetStr(&s->content_base, v);
    } else if ((v = Header(line, "WWW-Authenticate"))) {
      http_auth_ParseWwwAuthenticateHeader(&client->m_tAuth, v);
    }
  }
  free(line);
  s->cseq++;
  RtspAddCseqSession(client);
  return code;
}

static int RequestWithAnswer(TRtspClient *client, const char *method, const char *url) {
  if (!client || !client->p_private) return 0;
  // A Content-Length of an earlier answer must not leak into this one.
  client->p_private->content_length = 0;
  if (rtsp_send_request(client, method, url) < 0) return 0;
  return rtsp_get_answers(client);
}

int rtsp_request_options(TRtspClient *client, const char *url) { return RequestWithAnswer(client, "OPTIONS", url); }
int rtsp_request_describe(TRtspClient *client, const char *url) { return RequestWithAnswer(client, "DESCRIBE", url); }
int rtsp_request_setup(TRtspClient *client, const char *url) { return RequestWithAnswer(client, "SETUP", url); }
int rtsp_request_play(TRtspClient *client, const char *url) { return RequestWithAnswer(client, "PLAY", url); }

// Sends without reading, so 200 means only that the write succeeded. Any reply is left on the
// connection. The CSeq has to advance here because rtsp_get_answers does not run.
static int RequestNoAnswer(TRtspClient *client, const char *method, const char *url) {
  if (!client || !client->p_private) return 0;
  if (rtsp_send_request(client, method, url) < 0) return 0;
  client->p_private->cseq++;
  RtspAddCseqSession(client);
  return 200;
}

int rtsp_request_getparameter(TRtspClient *client, const char *url) {
  return RequestNoAnswer(client, "GET_PARAMETER", url);
}
int rtsp_request_setparameter(TRtspClient *client, const char *url) {
  return RequestNoAnswer(client, "SET_PARAMETER", url);
}
int rtsp_request_keepalive_options(TRtspClient *client, const char *url) {
  return RequestNoAnswer(client, "OPTIONS", url);
}

// Reports 200 whatever the write returned, and queues nothing for a further request.
int rtsp_request_teardown(TRtspClient *client, const char *url) {
  if (!client || !client->p_private) return 0;
  rtsp_send_request(client, "TEARDOWN", url);
  return 200;
}

// The string belongs to the session and is valid only until RtspClose.
const char *RtspGetMrl(TRtspClient *client) {
  return client && client->p_private ? client->p_private->p_mrl : nullptr;
}

const char *RtspGetContentBase(TRtspClient *client) {
  return client && client->p_private ? client->p_private->content_base : nullptr;
}

int RtspClose(TRtspClient *client) {
  if (!client || !client->p_private) return 0;
  TRtspSession *s = client->p_private;
  if (s->server_state == 3) {
    // Runs before the disconnect and before anything is freed, so the callback can still use the
    // connection and the session's URLs.
    if (s->p_mrl && client->p_userdata && client->pf_teardown) client->pf_teardown(client->p_userdata);
    if (client->pf_disconnect) client->pf_disconnect(client->p_userdata);
    s->server_state = 4;
  }
  free(s->p_path);
  free(s->p_host);
  free(s->p_mrl);
  free(s->session);
  free(s->transport);
  free(s->content_base);
  free(s->p_user_agent);
  free(s->server);
  FreeLines(s->answers);
  FreeLines(s->scheduled);
  free(s);
  // Turns a second RtspClose into a no-op and makes the request functions refuse the client until
  // the next rtsp_connect.
  client->p_private = nullptr;
  return 0;
}

}  // namespace onvif
