/* CGI request bridge: web requests from the recorder's web side (role 0) to
 * the host application's URL handlers (role 1) and their answers back,
 * carried as framed packages through the host's data centres 0x200000
 * (requests) and 0x200001 (responses). One process plays one role.
 *
 * The request record travels whole inside packages between two processes,
 * so it has fixed 32-bit fields only and the same bytes in a 64-bit process
 * and on the 32-bit target. */
#ifndef CGISHIM_H
#define CGISHIM_H

#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define CGI_SHIM_ROLE_WEB 0
#define CGI_SHIM_ROLE_APP 1
#define CGI_SHIM_REQUEST_CENTRE 0x200000
#define CGI_SHIM_RESPONSE_CENTRE 0x200001

#define CGI_SHIM_LINE_MAX 4095   /* characters of a request line that count */
#define CGI_SHIM_URL_MAX 255     /* characters of the url field */
#define CGI_SHIM_PASSWORD_DEFAULT "5938"
#define CGI_SHIM_MAX_UPLOAD_DEFAULT (32 * 1024 * 1024)
#define CGI_SHIM_RESPONSE_LINE 1440 /* a response longer than this is cut */
#define CGI_SHIM_CACHE_AGE_LIMIT 10 /* ageing ticks (about a second each) */

typedef struct CgiRequestRecord {
  char m_cUser[64];        /* the requesting user */
  char m_cHost[64];        /* host part of the url */
  char m_cUrl[1025];       /* url field of the request line */
  char m_cInnerUrl[1025];  /* scheme//user:password@host/path */
  char m_cPath[1026];      /* "/" and the path: the handler look-up key */
  int32_t m_iErrCode;      /* result of the last step */
  int32_t m_iMethod;       /* 0: no body is sent */
  int32_t m_iSocket;       /* the web side's connection */
  int32_t m_iSession;      /* field 3 of the request line, echoed */
  int32_t m_iSessionArg;   /* the web side's argument, back to its write function */
  uint32_t m_u32Body;      /* body address on the 32-bit target; a token elsewhere */
  int32_t m_iBodyLen;      /* bytes of body (a chunked upload: gathered so far) */
  int32_t m_iTimeout;      /* age of a cache entry in ticks */
  int32_t m_iCache;        /* 1: one piece of a chunked upload */
  int32_t m_iTotal;        /* total body length of a chunked upload */
  int32_t m_iChunkLen;     /* this piece's length */
  int32_t m_iCount;        /* number of pieces */
  int32_t m_iIndex;        /* this piece's index, from 0 */
} CgiRequestRecord;

#ifdef __cplusplus
static_assert(sizeof(CgiRequestRecord) == 3256, "CgiRequestRecord is 3256 bytes");
#else
_Static_assert(sizeof(CgiRequestRecord) == 3256, "CgiRequestRecord is 3256 bytes");
#endif

/* The record that a URL handler receives is followed, in the same block, by
 * its body and a NUL: this gives the body in any process. */
static inline const char *cgi_shim_record_body(const CgiRequestRecord *record) {
  return (const char *)(record + 1);
}

/* Package layout (the data of one hub package, little-endian): the head
 * marker, a zero word, the entry count n, the total length 12 n + 29 + the
 * payloads, n entries, the payloads in entry order, a NUL and the tail
 * marker. */
#define CGI_SHIM_IOV_HEAD "-=HEAD=-"
#define CGI_SHIM_IOV_TAIL "-=TAIL=-"
#define CGI_SHIM_IOV_REQUEST 1
#define CGI_SHIM_IOV_REQUEST_BODY 2
#define CGI_SHIM_IOV_RESPONSE 3
#define CGI_SHIM_IOV_RESPONSE_BODY 4

typedef struct CgiShimIov {
  uint32_t m_u32Type;
  uint32_t m_u32Length;
  uint32_t m_u32Pointer; /* the writer's token: non-zero; readers use the payload's place */
} CgiShimIov;

/* Results of cgi_shim_request for the pieces of a chunked upload. */
#define CGI_SHIM_ERR_PIECE_NUMBERS (-464)   /* negative numbers, or total above the maximum upload */
#define CGI_SHIM_ERR_PIECE_INDEX (-469)     /* index not below count */
#define CGI_SHIM_ERR_PIECE_LENGTH (-474)    /* piece longer than the total */
#define CGI_SHIM_ERR_NO_FIRST_PIECE (-502)  /* a later piece without piece 0 */
#define CGI_SHIM_ERR_RECORD_MEMORY (-509)
#define CGI_SHIM_ERR_BODY_MEMORY (-518)
#define CGI_SHIM_ERR_TOTAL_CHANGED (-542)
#define CGI_SHIM_ERR_COUNT_CHANGED (-548)
#define CGI_SHIM_ERR_PIECE_ORDER (-554)     /* not the next piece */
#define CGI_SHIM_ERR_PIECE_OVERFLOW (-560)  /* more bytes than the total */

/* The web side's write function: (socket, session argument, line, length
 * without the NUL); its result is kept as the record's errcode. */
typedef int (*CgiShimWriteFn)(int socket, int session, const char *line, int length);

/* Sets the bridge up for this process's role (first call only; 0 the web
 * side, 1 the application side): its fifo, chunk cache and polling thread.
 * The web side creates both data centres, the application side finds them.
 * Always 0. */
QX_API int cgi_shim_init(int role, CgiShimWriteFn write);

/* Web side: one request line
 *   field1 \t field2 \t session \t url \t method \t length \t body
 * followed by "\n" (a whole request) or by "\t" total \t count \t index (a
 * piece of a chunked upload). 0 (sent, or the piece kept), the send result,
 * -1 for a NULL argument, a malformed line or a bridge not set up, or a
 * CGI_SHIM_ERR_ code. */
QX_API int cgi_shim_request(int socket, int session, const char *line, const char *user);

/* Application side: answers the request of `record` with `length` bytes of
 * body (any bytes; length above 0). 0, or -1. */
QX_API int cgi_shim_response(CgiRequestRecord *record, const char *body, int length);

/* Debug text, written only while the file "/tmp/tty.cgishim" (under the root
 * prefix) exists as a regular file of this process's user; at most 4096
 * characters a call. Request bodies are never written, only their lengths. */
QX_API void cgi_shim_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Settings: the bridge password put into internal URLs (four digits,
 * default "5938"), and the largest chunked upload accepted (bytes, default
 * 32 MiB). 0, or -1 for a value refused. */
QX_API int cgi_shim_set_password(const char *password);
QX_API int cgi_shim_set_max_upload(int bytes);

QX_END_DECLS

#endif
