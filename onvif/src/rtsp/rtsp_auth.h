// Authentication state of one RTSP client: the camera's challenge and the
// builder of the Authorization value (Basic, Digest MD5, MD5-sess, SHA-256).
#ifndef RTSP_AUTH_H
#define RTSP_AUTH_H

namespace onvif {

#define RTSP_AUTH_NONE 0
#define RTSP_AUTH_BASIC 1
#define RTSP_AUTH_DIGEST 2

typedef struct RtspAuth {
  int i_algorithm; /* scheme */
  char *psz_realm;
  char *psz_domain;
  char *psz_nonce;
  char *psz_opaque;
  char *psz_stale;
  char *psz_algorithm;
  char *psz_qop;
  int i_nonce;
  char *psz_cnonce;
  char *psz_HA1;
  char *psz_result;
  int i_basic_offered; /* a Basic challenge was seen */
} RtspAuth;

void AuthStateReset(RtspAuth *state);
void AuthStateFree(RtspAuth *state);
void http_auth_ParseWwwAuthenticateHeader(RtspAuth *state, const char *value);
/* A new string for "Authorization: %s", or NULL when no value may be sent:
 * Basic only after a Basic challenge, Digest only with a usable nonce and a
 * known algorithm. */
char *http_auth_FormatAuthorizationHeader(RtspAuth *state, const char *method, const char *uri,
                                          const char *user, const char *password);
char *AuthDigest(RtspAuth *state, const char *method, const char *uri, const char *user,
                 const char *password);
char *AuthDigest2(RtspAuth *state, const char *method, const char *uri, const char *user,
                  const char *password);
int FormatAlloc(char **out, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Hex digests (lower case) of a text: 0 or -1. */
int AuthMd5Hex(const char *text, char out[33]);
int AuthSha256Hex(const char *text, char out[65]);

}  // namespace onvif

#endif
