// RTSP 1.0 protocol engine of one client: session state, request text,
// answer parsing. Every byte goes through the client's callbacks.
#ifndef ONVIF_RTSP_H
#define ONVIF_RTSP_H

#include <stdint.h>

#include "rtsp/rtsp_auth.h"
#include "rtsp/sdpplin.h"

namespace onvif {

#define RTSP_MAX_LINES 256
#define RTSP_LINE_MAX 4096
#define RTSP_DEFAULT_PORT 554

typedef struct TRtspSession {
  int s;          /* result of the connect callback */
  char *p_host;
  int i_port;
  char *p_path;
  char *p_mrl;
  char *p_user_agent;
  char *server;
  int server_state; /* 3 connected, 4 closed */
  unsigned int cseq;
  int content_length;
  char *content_base;
  char *session;
  char *transport;
  char *answers[RTSP_MAX_LINES + 1];
  char *scheduled[RTSP_MAX_LINES + 1];
} TRtspSession;

typedef int (*RtspConnectCb)(void *owner, const char *host, int port);
typedef int (*RtspDisconnectCb)(void *owner);
typedef int (*RtspReadCb)(void *owner, void *buffer, int length);
/* Reads one answer line (without CR LF) into out (RTSP_LINE_MAX bytes):
 * the line's length + 1 (> 0), or a negative value on failure. */
typedef int (*RtspReadLineCb)(void *owner, char *out);
typedef int (*RtspWriteCb)(void *owner, const char *data, int length);

typedef struct TRtspClient {
  void *p_userdata; /* owner: the channel object */
  SdpDescription *p_sdp;
  int m_iVRtspStep;
  int m_iARtpChan;
  int m_iARtcpChan;
  int m_iVRtpChan;
  int m_iVRtcpChan;
  int get_parameter;
  int set_parameter;
  RtspAuth m_tAuth;
  RtspConnectCb pf_connect;
  RtspDisconnectCb pf_disconnect;
  RtspReadCb pf_read;
  RtspReadLineCb pf_read_line;
  RtspWriteCb pf_write;
  TRtspSession *p_private;
  uint32_t m_uiVSsrc;
  uint32_t m_uiASsrc;
  int i_options_seen; /* an OPTIONS answer was read (Public known) */
  int i_session_timeout; /* "timeout=" of the Session header, s; 0 unknown */
  /* Sends TEARDOWN for RtspClose (the client's own step). */
  int (*pf_teardown)(void *owner);
} TRtspClient;

int rtsp_connect(TRtspClient *client, const char *url, const char *userAgentLine);
int RtspAddHeaderField(TRtspClient *client, const char *line);
int RtspAddCseqSession(TRtspClient *client);
int RtspClearHeaderFields(TRtspClient *client);
int rtsp_send_request(TRtspClient *client, const char *method, const char *url);
int rtsp_request_options(TRtspClient *client, const char *url);
int rtsp_request_describe(TRtspClient *client, const char *url);
int rtsp_request_setup(TRtspClient *client, const char *url);
/* PLAY reads its answer too: a refused PLAY must not count as playing. */
int rtsp_request_play(TRtspClient *client, const char *url);
int rtsp_request_getparameter(TRtspClient *client, const char *url);
int rtsp_request_setparameter(TRtspClient *client, const char *url);
int rtsp_request_keepalive_options(TRtspClient *client, const char *url);
int rtsp_request_teardown(TRtspClient *client, const char *url);
int rtsp_get_answers(TRtspClient *client);
int RtspStatusCode(const char *line);
const char *RtspGetMrl(TRtspClient *client);
const char *RtspGetContentBase(TRtspClient *client);
int RtspClose(TRtspClient *client);
/* A copy of a URL with any "user:password@" replaced by "***@", for logs. */
void RtspMaskUrl(const char *url, char *out, int size);

}  // namespace onvif

#endif
