/* URL handler registry of the CGI request bridge: the host's modules
 * register a handler per URL path; the bridge's application side calls the
 * one that matches a request's path.
 *
 * Matching: a handler whose url equals the path wins; otherwise the one with
 * the longest url that is a prefix of the path, compared byte by byte (the
 * first registered on a tie). The comparison does not stop at a "/": a
 * handler of "/cgi/net" also gets "/cgi/netx" and "/cgi/net/../admin". A
 * handler that decides access by path must check the path it is given, not
 * assume the url it registered. */
#ifndef CGI_HOOK_H
#define CGI_HOOK_H

#include <stdint.h>

#include "cgishim.h"
#include "qx_export.h"

QX_BEGIN_DECLS

#define CGI_HOOK_URL_MAX 254
#define CGI_HOOK_OWNER_MAX 255
#define CGI_HOOK_CTX_MAGIC 0x013489f6U

/* What a handler receives: the record is a copy the bridge frees when the
 * handler returns; the context block itself belongs to the handler, which
 * frees it with cgi_hook_free_cb_args. */
typedef struct CgiHookCtx {
  uint32_t m_u32Magic;             /* CGI_HOOK_CTX_MAGIC */
  int32_t m_iExtra;                /* the registration's extra word */
  CgiRequestRecord *m_ptRecord;
} CgiHookCtx;
QX_ASSERT_SIZE32(CgiHookCtx, 12);

/* Called with 0 and the context; it answers with cgi_shim_response before it
 * returns, and its result becomes the request's errcode. */
typedef int (*CgiHookHandler)(int reserved, CgiHookCtx *context);

typedef struct CgiHookNode {
  struct CgiHookNode *m_pNext;
  struct CgiHookNode *m_pPrev;
  char m_cUrl[256];
  char m_cOwner[256];
  int m_iUrlLen;
  CgiHookHandler m_pHandler;
  int m_iExtra; /* always 0 */
} CgiHookNode;

/* A block of cgi_hook_alloc_cb_args: the argument is its second word. */
typedef struct CgiHookArgs {
  uint32_t m_u32Zero;
  void *m_pArgument;
  void *m_pSpare;
} CgiHookArgs;
QX_ASSERT_SIZE32(CgiHookArgs, 12);

/* The host's callbacks that mirror each registration. */
typedef int (*CgiHookRegFn)(void *argument, const char *url, CgiHookHandler handler, void *reserved);
typedef int (*CgiHookChunkRegFn)(void *argument, const char *url, int a, int b, int c,
                                 CgiHookHandler handler, void *reserved);

/* Stores the two callbacks (first call only). 0. */
QX_API int cgi_hook_init(CgiHookRegFn plain, CgiHookChunkRegFn chunk);
/* Registers handler for url (at most 254 characters; owner at most 255):
 * -1 for a non-zero extra, a NULL url or handler, a name too long, or no
 * memory; else the plain callback's result (argument, url, handler, NULL),
 * or 0 without one. */
QX_API int cgi_hook_set_cb(const char *owner, void *argument, const char *url, CgiHookHandler handler,
                           int extra);
/* The same for a handler of chunked uploads, announced to the chunk
 * callback with a, b and c passed through. */
QX_API int cgi_hook_set_chunkcb(const char *owner, void *argument, const char *url, int a, int b, int c,
                                CgiHookHandler handler, int extra);
/* The handler registered for path (see above), or NULL. */
QX_API CgiHookNode *cgi_hook_find_cb(const char *path);

/* Counted allocations: a zeroed block (NULL for a negative size or no
 * memory), and its release (nothing for NULL). The live count shows in the
 * bridge's debug text. */
QX_API void *cgi_hook_alloc_do(const char *tag, int size);
QX_API void cgi_hook_free_do(const char *tag, void *block);
/* A CgiHookArgs block holding argument; NULL for a NULL argument. */
QX_API void *cgi_hook_alloc_cb_args(const char *tag, void *argument);
QX_API void cgi_hook_free_cb_args(const char *tag, void *block);

QX_END_DECLS

#endif
