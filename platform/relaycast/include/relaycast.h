/* librelaycast: RTSP/RTP client library with its own event loop. This header
 * holds the set-up, logging and utility calls; the users hand it their log
 * hooks and start its client loop once per process. */
#ifndef RELAYCAST_H
#define RELAYCAST_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(RELAYCAST_BUILDING)
#define RELAYCAST_API __attribute__((visibility("default")))
#else
#define RELAYCAST_API
#endif

/* Log levels of rtsp_log. */
#define RTSP_LOG_ERROR 1
#define RTSP_LOG_WARN 2
#define RTSP_LOG_TRACE 3
#define RTSP_LOG_INFO 4
#define RTSP_LOG_DEBUG 5
#define RTSP_LOG_VERBOSE 6

/* The user's writer: `code` is what the level query gave for the level;
 * prefix and suffix frame the message (either may be NULL). */
typedef int (*rtsp_log_fn)(int code, const char *prefix, const char *suffix, const char *format,
                           va_list args);
/* The user's level query: 0 with *code set when the level is to be written,
 * non-zero when it is switched off. */
typedef int (*rtsp_log_level_fn)(int level, int *code);

/* Registers the hooks (NULL, NULL unregisters). 0, or -1 when only one of
 * the two is given. */
RELAYCAST_API int rtsp_log_reg(rtsp_log_fn logger, rtsp_log_level_fn levelQuery);
RELAYCAST_API void rtsp_log(int level, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Starts the client loop with `threads` loop threads (1 to 8; the first one
 * runs every connection, the others are kept for timers of their own). A
 * second start with the loop running answers 0 and changes nothing. 0, or
 * -1 when the loop cannot be created or the count is out of range. */
RELAYCAST_API int rtsp_client_start(int threads);
/* 1 while the client loop runs. */
RELAYCAST_API int rtsp_client_running(void);

/* One-shot timer on the loop: fn(arg) runs on the loop thread after `ms`
 * milliseconds. 0, or -1 when the loop is not running or on no memory. */
RELAYCAST_API int rtsp_loop_add_timer(int ms, void (*fn)(void *arg), void *arg);

/* Utilities. */
RELAYCAST_API int rtsp_atoi(const char *text);
RELAYCAST_API size_t rtsp_strlcpy(char *dst, const char *src, size_t size);
/* A recursive mutex attribute, initialised once. */
RELAYCAST_API extern pthread_mutexattr_t *rtsp_attr_recursive;

/* ---- RTSP client connections (RFC 2326) ----
 * Every callback runs on the loop thread. The request, writer, timer and
 * credential calls may be made from any thread. */

/* Methods; bit n of a method mask stands for method n. */
#define RTSP_METHOD_OPTIONS 1
#define RTSP_METHOD_DESCRIBE 2
#define RTSP_METHOD_ANNOUNCE 3
#define RTSP_METHOD_SETUP 4
#define RTSP_METHOD_PLAY 5
#define RTSP_METHOD_PAUSE 6
#define RTSP_METHOD_TEARDOWN 7
#define RTSP_METHOD_GET_PARAMETER 8
#define RTSP_METHOD_SET_PARAMETER 9
#define RTSP_METHOD_RECORD 10
#define RTSP_METHOD_REDIRECT 11
#define RTSP_METHOD_MAX 11

/* Answers of the callbacks that return an int. */
#define RTSP_CB_OK 0
#define RTSP_CB_DISCONNECT (-1)

/* Reasons given to the error callback. */
#define RTSP_ERR_CONNECT (-1)    /* the TCP connection could not be made */
#define RTSP_ERR_CLOSED (-2)     /* the server closed the connection */
#define RTSP_ERR_IO (-3)         /* read or write error */
#define RTSP_ERR_PROTOCOL (-4)   /* malformed message from the server */
#define RTSP_ERR_WATERMARK (-5)  /* a message larger than the read watermark */
#define RTSP_ERR_DISCONNECT (-6) /* a callback answered RTSP_CB_DISCONNECT */
#define RTSP_ERR_AUTH (-7)       /* the credentials sent were refused again */

/* Lower transport of a Transport header. */
#define RTSP_LOWER_TRANSPORT_UNKNOWN 0
#define RTSP_LOWER_TRANSPORT_UDP 1
#define RTSP_LOWER_TRANSPORT_TCP 2
#define RTSP_LOWER_TRANSPORT_UDP_MULTICAST 3

typedef struct rtsp_connection rtsp_connection;
typedef struct rtsp_client_connect_cfg rtsp_client_connect_cfg;

/* One transport entry (the first of a Transport header). Pairs
 * hold -1 where absent. */
typedef struct rtsp_transport {
  int lower_transport;
  int interleaved[2];
  int client_port[2];
  int server_port[2];
  int ttl;            /* -1 when absent */
  int has_ssrc;
  uint32_t ssrc;
  char destination[64];
  char source[64];
} rtsp_transport;

/* Headers of an answer; texts are NULL when absent and valid during the
 * response callback only. */
typedef struct rtsp_response_header {
  int cseq;                /* -1 when absent */
  int content_length;      /* 0 when absent */
  const char *content_type;
  const char *content_base; /* Content-Base, else Content-Location */
  const char *session;      /* the session id without parameters */
  int session_timeout;      /* seconds; 0 when not given */
  const char *public_methods;
  uint32_t public_mask;     /* bit n for method n */
  const char *allow;
  const char *unsupported;
  const char *location;
  const char *range;
  const char *rtp_info;
  const char *server;
  const rtsp_transport *transport; /* NULL without a Transport header */
} rtsp_response_header;

typedef struct rtsp_response {
  int method;          /* method of the request answered */
  const char *url;     /* its URL */
  int status;
  const char *reason;  /* "" when the status line has none */
  const rtsp_response_header *header;
  const char *body;    /* Content-Length bytes (not NUL-terminated) */
  int body_length;
} rtsp_response;

typedef struct rtsp_client_cb {
  /* Asked before a request is sent: 200 lets it go, 400 refuses it. */
  int (*request_check)(void *ctx, int method);
  /* Every answer, before the response callback. */
  void (*response_status)(void *ctx, int method, int status);
  /* The TCP connection is up. */
  int (*connected)(void *ctx, rtsp_connection *conn);
  /* An answer; its body may also be read with rtsp_get_body. */
  int (*response)(void *ctx, rtsp_connection *conn, const rtsp_response *rsp);
  /* An interleaved frame ("$", channel, length); its bytes are `data` and
   * may also be read with rtsp_get_body. */
  int (*interleaved)(void *ctx, rtsp_connection *conn, int channel, const uint8_t *data, int length);
  /* The connection is closed (reason RTSP_ERR_*); no callback follows. */
  void (*error)(void *ctx, rtsp_connection *conn, int reason);
} rtsp_client_cb;

/* Extra header fields of a request; NULL fields are left out. Texts must
 * not hold CR or LF. */
typedef struct rtsp_request_header {
  const char *user_agent;
  const char *accept;
  const char *require;
  const char *session; /* NULL: the session id of the last answer, if any */
  const char *range;
  const char *content_type;
  const char *parameter; /* any further "Name: value" line */
  /* Transport of a SETUP, used when lower_transport is not UNKNOWN:
   * RTP/AVP/TCP with `interleaved`, RTP/AVP with `client_port`. */
  int lower_transport;
  int interleaved[2];
  int client_port[2];
} rtsp_request_header;

RELAYCAST_API rtsp_client_connect_cfg *rtsp_client_connect_cfg_new(void);
/* "rtsp://host[:port][/path]", host may be "[v6]"; the port defaults to 554.
 * 0, or -1 for a URL that cannot be used. */
RELAYCAST_API int rtsp_client_connect_cfg_set_url(rtsp_client_connect_cfg *cfg, const char *url);
/* The callbacks are copied; `ctx` is their first argument. */
RELAYCAST_API int rtsp_client_connect_cfg_set_cb(rtsp_client_connect_cfg *cfg, const rtsp_client_cb *cb,
                                                 void *ctx);
/* Bytes one incoming message may take (high; 0: 1 MiB); a larger one closes
 * the connection. Low is the least read before parsing. */
RELAYCAST_API int rtsp_client_connect_cfg_set_read_watermark(rtsp_client_connect_cfg *cfg, size_t low,
                                                             size_t high);
/* Bytes that may wait unsent (high; 0: 256 KiB); a write that would go
 * above fails whole. */
RELAYCAST_API int rtsp_client_connect_cfg_set_write_watermark(rtsp_client_connect_cfg *cfg, size_t low,
                                                              size_t high);
/* Called with the new connection before any other callback. */
RELAYCAST_API int rtsp_client_connect_cfg_set_create_fn(rtsp_client_connect_cfg *cfg,
                                                        void (*fn)(rtsp_connection *conn, void *ctx));
/* Starts connecting; the connection, or NULL (loop not running, no URL, no
 * memory, address not resolvable). */
RELAYCAST_API rtsp_connection *rtsp_client_connect(const rtsp_client_connect_cfg *cfg);
RELAYCAST_API void rtsp_client_connect_cfg_free(rtsp_client_connect_cfg *cfg);

RELAYCAST_API void *rtsp_get_ctx(rtsp_connection *conn);
/* Addresses of the TCP connection; 0, or -1 while it is not connected. */
RELAYCAST_API int rtsp_get_local_addr(rtsp_connection *conn, struct sockaddr_storage *addr, socklen_t *len);
RELAYCAST_API int rtsp_get_peer_addr(rtsp_connection *conn, struct sockaddr_storage *addr, socklen_t *len);

RELAYCAST_API int rtsp_request_header_init(rtsp_request_header *header, rtsp_connection *conn);
/* Queues a request; 0, or -1 (closed connection, refused by the request
 * check, bad argument, above the write watermark). */
RELAYCAST_API int rtsp_client_send_request(rtsp_connection *conn, int method, const char *url,
                                           const rtsp_request_header *header, const void *body,
                                           int body_length);
/* Credentials that answer the server's challenges of status `status` (401)
 * on the following requests: Digest (MD5, SHA-256, -sess) when offered,
 * Basic only when Basic is offered; never sent before a challenge. NULL
 * user clears them. 0 or -1. */
RELAYCAST_API int rtsp_client_set_user_info(rtsp_connection *conn, const char *user, const char *password,
                                            int status);
RELAYCAST_API const char *rtsp_get_method_string(int method);
RELAYCAST_API const char *rtsp_get_reason_text(int status);
/* During the response or interleaved callback: copies the next `length`
 * bytes of the body or frame; 0, or -1 (fewer left, nothing copied). */
RELAYCAST_API int rtsp_get_body(rtsp_connection *conn, void *buffer, int length);
/* Timeout of the "Session" header of the last answer (s); 0 when none. */
RELAYCAST_API int rtsp_get_session_timeout(rtsp_connection *conn);
/* Queues the bytes as one piece; the byte count, or -1 (closed, above the
 * write watermark: nothing queued). */
RELAYCAST_API int rtsp_writev(rtsp_connection *conn, const struct iovec *iov, int count);
/* One-shot timer of the connection: fn(arg) on the loop thread after `ms`;
 * dropped when the connection is freed. 0, or -1. */
RELAYCAST_API int rtsp_add_timer2(rtsp_connection *conn, int ms, void (*fn)(void *arg), void *arg);
/* No callback starts after this (timers stay). */
RELAYCAST_API void rtsp_connection_unbind(rtsp_connection *conn);
/* Closes and releases the connection, its pending requests and timers;
 * no callback follows. Safe inside a callback. */
RELAYCAST_API void rtsp_connection_free(rtsp_connection *conn);

/* ---- UDP sockets (IPv4 and IPv6) ---- */
typedef struct udpskt udpskt;
/* A socket bound to `addr` (its port; the IPv6 wildcard is dual-stack);
 * `flags` must be 0; `rcvbuf` sets SO_RCVBUF when above 0. NULL on failure. */
RELAYCAST_API udpskt *udpskt_open1(const struct sockaddr *addr, socklen_t len, int flags, int rcvbuf);
/* Connects to `addr` with `port`; non-zero on success. */
RELAYCAST_API int udpskt_connect1(udpskt *s, const struct sockaddr *addr, socklen_t len, int port);
/* Sends one datagram of the pieces; bytes sent or -1. */
RELAYCAST_API int udpskt_writev(udpskt *s, const struct iovec *iov, int count);
/* One datagram into `buf`, waiting up to `timeout_ms` (0: not at all); its
 * length (cut to `len`), or -1 when none came. */
RELAYCAST_API int udpskt_recv(udpskt *s, void *buf, int len, int timeout_ms);
RELAYCAST_API void udpskt_close(udpskt *s);

/* ---- RTP packets (RFC 3550) of audio encoders ---- */
/* Audio encoder ids (the talk path maps its own codec ids onto 4, 5, 6
 * and 8). AAC goes out as "MPEG4-GENERIC" in AAC-hbr mode (RFC 3640:
 * sizeLength 13, indexLength 3, indexDeltaLength 3), its clock the sample
 * rate; its data is one raw AU or a run of ADTS frames, whose headers are
 * taken off. */
#define RTP_AUDIO_ENC_G726_16 1
#define RTP_AUDIO_ENC_G726_24 2
#define RTP_AUDIO_ENC_G726_40 3
#define RTP_AUDIO_ENC_AAC 4
#define RTP_AUDIO_ENC_PCMA 5
#define RTP_AUDIO_ENC_PCMU 6
#define RTP_AUDIO_ENC_G722 7
#define RTP_AUDIO_ENC_G726_32 8

/* Writer flags: copy the piece (it is reused after the call); last piece of
 * the packet. */
#define RTP_PIECE_COPY 1
#define RTP_PIECE_LAST 2

typedef struct rtp_ctx rtp_ctx;
typedef struct rtp_ctx_config {
  int encoder;
  /* Asked once for the first sequence number; 0 picks a random one. */
  uint16_t (*get_u16)(void *buffer);
  /* Called per piece of a packet; below 0 stops the packing. */
  int (*writer)(const void *piece, int length, int flags, void *buffer);
  int max_payload; /* payload bytes per packet; 0: 1400 */
} rtp_ctx_config;

/* 16 bytes on the 32-bit target. */
typedef struct rtp_audio_cap {
  int encoder;
  const char *name;
  int clock_rate; /* -1: any */
  int channels;   /* -1: any */
} rtp_audio_cap;

/* `buffer` is handed to the writer and the hook. NULL for an unknown
 * encoder or no writer. */
RELAYCAST_API rtp_ctx *rtp_ctx_new(const rtp_ctx_config *config, void *buffer);
/* 0, or -1 outside 0..127. */
RELAYCAST_API int rtp_set_pt(rtp_ctx *ctx, int pt);
/* Packs the audio into packets of at most max_payload bytes; 0, or -1 when
 * the writer failed or the arguments are bad. AAC: one AU per packet (a
 * larger one in fragments); -1, with nothing sent, for a broken ADTS frame,
 * one of several raw data blocks or an AU above 8191 bytes. */
RELAYCAST_API int rtp_pack_data(rtp_ctx *ctx, const void *data, int length);
/* Non-zero when the encoder is known, with its payload type and name. */
RELAYCAST_API int rtp_get_pt_info(int encoder, int *pt, const char **name);
/* The count of entries in *list (free with rtp_cap_free), or -1. */
RELAYCAST_API int rtp_get_audio_encode_pkg_cap(rtp_audio_cap **list);
RELAYCAST_API void rtp_cap_free(rtp_audio_cap *list);
RELAYCAST_API void rtp_ctx_free(rtp_ctx *ctx);

#ifdef __cplusplus
}
#endif

#endif
