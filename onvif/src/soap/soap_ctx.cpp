// SOAP context of one operation: settings, credentials (WS-Security
// UsernameToken digest or HTTP digest through libcurl), the connection
// guard and the classification of faults.
#define ONVIF_SRC "soap_ctx"
#include <curl/curl.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>

#include <new>
#include <string>

#include "curlapi.h"
#include "plugkit/base64.h"
#include "plugin/onvif_discovery.h"
#include "soap/soap_internal.h"
// The one namespace table of the bindings (all generated maps are equal).
#include "DeviceBinding.nsmap"

namespace onvif {

// Countdown for a simulated allocation failure, shared by SoapZalloc and the header allocations
// below. With 3, two counted allocations succeed and the third brings it to 0 and fails; at 0 the
// check is off again, so one setting gives one failure.
int g_iSoapAllocFailAt = 0;
void (*g_pfnSoapInitHook)(struct soap *) = nullptr;
// Read at each connect to set the deadline of that exchange, so a new value takes effect from the
// next connect and leaves a running exchange alone.
std::atomic<int> g_iSoapExchangeSeconds{10};

namespace {

const char kGuardId[] = "ONVIF-CONN-GUARD";
const char kPasswordDigest[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";

// Connection guard plug-in: every connect fails while the core suspends
// connections or the device is being disconnected, and an exchange ends at
// its deadline or as soon as such a disconnect starts, however the camera
// answers (gSOAP's own limits are per receive: a camera sending a byte now
// and then would hold the exchange, and the device's locks, for ever). In
// HTTP-digest mode it also keeps a copy of the request body, so libcurl can
// send it again after the digest challenge.
struct GuardData {
  // The callbacks that were in place before the guard; each hook ends by calling its saved one.
  // fopen and frecv are saved when the plug-in registers, the other two only once the libcurl
  // transport is present.
  SOAP_SOCKET (*fopen)(struct soap *, const char *, const char *, int) = nullptr;
  int (*fconnect)(struct soap *, const char *, const char *, int) = nullptr;
  int (*fprepareinitrecv)(struct soap *) = nullptr;
  size_t (*frecv)(struct soap *, char *, size_t) = nullptr;
  // Stops a second hooking, which would save the guard's own functions as the originals and make
  // them call themselves without end.
  bool curlHooked = false;
  // Borrowed, not freed by the guard. While it is null a disconnect cannot end the exchange, but
  // the deadline and the suspend check still work.
  TNvsCtrl *device = nullptr;
  long long deadline = 0;  // ms of the monotonic clock; 0 before a connect
  std::string body;
};

// Null when the guard is not registered on this context, so each caller tests the result.
GuardData *Guard_(struct soap *soap) {
  return static_cast<GuardData *>(soap_lookup_plugin(soap, kGuardId));
}

// The monotonic clock keeps deadlines right when the system time is set during an exchange.
long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The count is changed by other threads, hence the atomic load.
bool Abandoned(const GuardData *g) {
  return g->device && __atomic_load_n(&g->device->m_iDisconnecting, __ATOMIC_ACQUIRE) > 0;
}

// The deadline of an exchange runs from its connect.
bool MayConnect(GuardData *g) {
  // A missing guard also refuses the connect. The deadline is set only when the connect may go on:
  // at 50000 ms with a limit of 10 s it becomes 60000, and a reconnect in the same context starts
  // a new period.
  if (g_iConnectSuspend > 0 || !g || Abandoned(g)) return false;
  g->deadline = NowMs() + 1000LL * g_iSoapExchangeSeconds.load();
  return true;
}

// Refusal is reported as SOAP_TCP_ERROR, the same error as a failed connect, so callers need no
// separate case for a suspended or disconnecting device.
SOAP_SOCKET inner_ConnGuardOpen(struct soap *soap, const char *endpoint, const char *host, int port) {
  GuardData *g = Guard_(soap);
  if (!MayConnect(g) || !g->fopen) {
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
  }
  return g->fopen(soap, endpoint, host, port);
}

// The counterpart of inner_ConnGuardOpen for the libcurl transport, which connects through
// fconnect and not fopen. It applies the same checks and starts the same deadline.
int inner_ConnGuardConnect(struct soap *soap, const char *endpoint, const char *host, int port) {
  GuardData *g = Guard_(soap);
  if (!MayConnect(g) || !g->fconnect) return soap->error = SOAP_TCP_ERROR;
  return g->fconnect(soap, endpoint, host, port);
}

// Waits for answer bytes in short steps, so that the deadline and a
// disconnect are seen while the camera is silent or slow.
size_t inner_ConnGuardRecv(struct soap *soap, char *buf, size_t len) {
  GuardData *g = Guard_(soap);
  if (!g || !g->frecv) return 0;
  auto *cd = static_cast<struct soap_curl_data *>(soap_lookup_plugin(soap, SOAP_CURL_ID));
  // While the libcurl transport is active the wait is skipped, since the transfer is then watched
  // by inner_CurlProgress and libcurl's own time-out. Without a deadline or a valid socket there
  // is nothing to wait for either.
  if (g->deadline && soap_valid_socket(soap->socket) && !(cd && cd->active)) {
    for (;;) {
      if (Abandoned(g)) {
        // The 0 ends the receive, and errnum tells why. ECANCELED marks an exchange our side gave
        // up, so that the clock read in soap_device.cpp does not blame the camera for an
        // unreadable answer.
        soap->errnum = ECANCELED;
        return 0;
      }
      long long left = g->deadline - NowMs();
      if (left <= 0) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "no whole answer within %d s\n", g_iSoapExchangeSeconds.load());
        // ETIMEDOUT is what Unreachable in soap_device.cpp looks for, so a camera that trickles
        // bytes past the deadline counts as unreachable.
        soap->errnum = ETIMEDOUT;
        return 0;
      }
      pollfd p{soap->socket, POLLIN, 0};
      // Each step lasts at most 100 ms, which bounds how late a disconnect is noticed. With 40 ms
      // left the step is 40 ms, so the deadline is not overrun by a full step.
      int rc = poll(&p, 1, left < 100 ? static_cast<int>(left) : 100);
      // A step that timed out or was interrupted by a signal goes round again. Data, a closed
      // connection or a real poll error leaves the loop, and the saved receive function then
      // reports what happened.
      if (rc > 0 || (rc < 0 && errno != EINTR)) break;
    }
  }
  return g->frecv(soap, buf, len);
}

// libcurl's progress hook: a disconnect of the device ends the transfer
// (its deadline is libcurl's own time-out).
int inner_CurlProgress(void *soap, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero result makes libcurl abort the transfer.
  GuardData *g = Guard_(static_cast<struct soap *>(soap));
  return g && Abandoned(g) ? 1 : 0;
}

// Copies the request that the libcurl transport buffered (its blocks are
// linked newest first).
void SaveCurlBody(struct soap *soap, GuardData *g) {
  // Cleared first, so that a request without buffered blocks cannot be resent with the body of an
  // earlier one.
  g->body.clear();
  auto *cd = static_cast<struct soap_curl_data *>(soap_lookup_plugin(soap, SOAP_CURL_ID));
  if (!cd || !cd->lst) return;
  std::string parts;
  // Each block's bytes follow directly after its header, hence b + 1. Inserting at the front
  // restores the sending order: blocks met as C, B, A give "C", then "BC", then "ABC".
  for (const struct soap_bhead *b = cd->lst->head; b; b = b->next)
    parts.insert(0, reinterpret_cast<const char *>(b + 1), b->size);
  g->body.swap(parts);
}

int inner_ConnGuardPrepareRecv(struct soap *soap) {
  GuardData *g = Guard_(soap);
  if (!g) return soap->error = SOAP_PLUGIN_ERROR;
  // The copy must be made before the transport's own step runs, because libcurl may ask for a
  // rewind from then on and inner_CurlSeekImpl needs the body.
  SaveCurlBody(soap, g);
  return g->fprepareinitrecv ? g->fprepareinitrecv(soap) : SOAP_OK;
}

// Does nothing until the libcurl plug-in is registered, and nothing again after the first success,
// so RegisterGuard can call it each time.
void HookCurl(struct soap *soap, GuardData *g) {
  if (g->curlHooked || !soap_lookup_plugin(soap, SOAP_CURL_ID)) return;
  g->fconnect = soap->fconnect;
  soap->fconnect = inner_ConnGuardConnect;
  g->fprepareinitrecv = soap->fprepareinitrecv;
  soap->fprepareinitrecv = inner_ConnGuardPrepareRecv;
  g->curlHooked = true;
}

void inner_ConnGuardDelete(struct soap *, struct soap_plugin *p) {
  delete static_cast<GuardData *>(p->data);
  p->data = nullptr;
}

// Allocation comes first: when it fails, no callback of the context has been changed. After that
// the existing callbacks are saved before they are replaced, and the context owns the GuardData
// through fdelete.
int inner_ConnGuardPlugin(struct soap *soap, struct soap_plugin *p, void *) {
  GuardData *g = new (std::nothrow) GuardData;
  if (!g) return SOAP_EOM;
  p->id = kGuardId;
  p->data = g;
  p->fcopy = nullptr;
  p->fdelete = inner_ConnGuardDelete;
  g->fopen = soap->fopen;
  soap->fopen = inner_ConnGuardOpen;
  g->frecv = soap->frecv;
  soap->frecv = inner_ConnGuardRecv;
  HookCurl(soap, g);
  return SOAP_OK;
}

int RegisterGuard(struct soap *soap, TNvsCtrl *device) {
  GuardData *g = Guard_(soap);
  if (!g) {
    if (soap_register_plugin_arg(soap, inner_ConnGuardPlugin, nullptr) != SOAP_OK) return -1;
    g = Guard_(soap);
    if (!g) return -1;
  }
  // Repeated on each call because the libcurl transport may have been added after the guard was
  // registered.
  HookCurl(soap, g);
  // A null device keeps the one set earlier, so onvif_AttachHttpDigest can call this without
  // knowing the device.
  if (device) g->device = device;
  return 0;
}

size_t inner_CurlSeekImpl(struct soap *soap) {
  GuardData *g = Guard_(soap);
  auto *cd = static_cast<struct soap_curl_data *>(soap_lookup_plugin(soap, SOAP_CURL_ID));
  // Without a saved body there is nothing to replay, and libcurl is told that seeking is not
  // possible.
  if (!g || !cd || g->body.empty()) return CURL_SEEKFUNC_CANTSEEK;
  // Put the saved request back as the transport's read data.
  if (cd->lst) soap_end_block(soap, cd->lst);
  cd->lst = soap_alloc_block(soap);
  if (!cd->lst) return CURL_SEEKFUNC_FAIL;
  // soap_alloc_block puts the new list at the head of soap->blist, so stepping to next right after
  // it unlinks exactly this list. Any other block allocation in between would make this line drop
  // the wrong one.
  soap->blist = soap->blist->next;  // keep it out of the engine's own list
  char *dst = static_cast<char *>(soap_push_block(soap, cd->lst, g->body.size()));
  if (!dst) return CURL_SEEKFUNC_FAIL;
  memcpy(dst, g->body.data(), g->body.size());
  // Forgets the old read position, so reading starts at the new block.
  cd->blk = cd->ptr = nullptr;
  return CURL_SEEKFUNC_OK;
}

}  // namespace

// EMFILE is the limit of this process, ENFILE that of the whole system. Both come with
// SOAP_TCP_ERROR, so callers must test this before they conclude that the camera is unreachable.
int inner_NoDescriptors(struct soap *soap) {
  return soap && soap->error == SOAP_TCP_ERROR && (soap->errnum == EMFILE || soap->errnum == ENFILE);
}

int inner_RegisterConnGuard(struct soap *soap, TNvsCtrl *device) {
  return soap ? RegisterGuard(soap, device) : -1;
}

int inner_CurlSeek(void *soap, curl_off_t offset, int origin) {
  // Only a rewind to the start is served, which is what resending the request after a digest
  // challenge needs.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<int>(inner_CurlSeekImpl(static_cast<struct soap *>(soap)));
}

// The memory belongs to the context and goes with soap_end; callers must not free it. Zeroing
// matters for the security structures built from it, whose unset members have to be null.
void *SoapZalloc(struct soap *soap, size_t size) {
  if (g_iSoapAllocFailAt > 0 && --g_iSoapAllocFailAt == 0) return nullptr;
  void *p = soap_malloc(soap, size);
  if (p) memset(p, 0, size);
  return p;
}

static char *SoapStrdup(struct soap *soap, const char *text) {
  size_t n = strlen(text) + 1;
  char *p = static_cast<char *>(SoapZalloc(soap, n));
  if (p) memcpy(p, text, n);
  return p;
}

int SoapInit(struct soap *soap) {
  if (!soap) return -1;
  // soap_init1 resets the whole context, so it has to precede the settings below.
  soap_init1(soap, SOAP_C_UTFSTRING);
  soap_set_namespaces(soap, namespaces);
  // Seconds for a single receive or send; the length of the whole exchange is limited by the
  // connection guard.
  soap->recv_timeout = 5;
  soap->send_timeout = 5;
  soap->connect_timeout = 5;
  soap->accept_timeout = 5;
  // A send on a connection the peer has closed then returns an error and raises no SIGPIPE, which
  // would end the process.
  soap->socket_flags = MSG_NOSIGNAL;
  // Lingering with a time of 0 makes close reset the connection, so no socket stays behind in
  // TIME_WAIT.
  soap->connect_flags = SO_LINGER;
  soap->linger_time = 0;
  // A silent dead peer is dropped after about 4 s: 2 s idle, then one probe that gets 2 s.
  soap->tcp_keep_alive = 1;
  soap->tcp_keep_idle = 2;
  soap->tcp_keep_intvl = 2;
  soap->tcp_keep_cnt = 1;
  // Runs last, so the hook can override any of the settings above.
  if (g_pfnSoapInitHook) g_pfnSoapInitHook(soap);
  return 0;
}

// Returns the listening socket, or -1 when the bind fails. The context is initialised in both
// cases and still needs SoapUnInit.
int SoapListenInit(struct soap *soap) {
  if (!soap) return -1;
  char texts[32][40];
  LocalIfCacheRefresh(texts);
  soap_init1(soap, SOAP_C_UTFSTRING);
  soap_set_namespaces(soap, namespaces);
  soap->recv_timeout = 5;
  soap->send_timeout = 5;
  soap->accept_timeout = 5;
  soap->socket_flags = MSG_NOSIGNAL;
  // Lets the port be bound again at once after a restart, while old connections are still in
  // TIME_WAIT.
  soap->bind_flags = SO_REUSEADDR;
  soap->accept_flags = SO_LINGER;
  soap->linger_time = 0;
  soap->tcp_keep_alive = 1;
  soap->tcp_keep_idle = 2;
  soap->tcp_keep_intvl = 2;
  soap->tcp_keep_cnt = 1;
  // The null host listens on all interfaces, with a backlog of 100 connections.
  SOAP_SOCKET s = soap_bind(soap, nullptr, 8082, 100);
  return soap_valid_socket(s) ? static_cast<int>(s) : -1;
}

int SoapUnInit(struct soap *soap) {
  ONVIF_LOG(ONVIF_LOG_TRACE, "start!");
  if (!soap) return 99;
  auto *cd = static_cast<struct soap_curl_data *>(soap_lookup_plugin(soap, SOAP_CURL_ID));
  // own is 0 for a handle made by onvif_AttachHttpDigest, which the transport does not free. It
  // has to be released here, before soap_done removes the plug-in data that holds the pointer.
  if (cd && cd->curl && !cd->own) {
    curl_easy_cleanup(cd->curl);
    cd->curl = nullptr;
  }
  // The order counts: C++ objects first, then the remaining context memory, then soap_done, which
  // detaches the plug-ins and so runs inner_ConnGuardDelete.
  soap_destroy(soap);
  soap_end(soap);
  soap_done(soap);
  return 0;
}

// The context lies in pool memory, so it must be released with SoapFree and not with gSOAP's own
// soap_free.
struct soap *SoapNew(void) {
  void *mem = PoolMalloc(sizeof(struct soap));
  if (!mem) return nullptr;
  memset(mem, 0, sizeof(struct soap));
  struct soap *soap = static_cast<struct soap *>(mem);
  SoapInit(soap);
  return soap;
}

void SoapFree(struct soap *soap) {
  if (!soap) return;
  SoapUnInit(soap);
  PoolFree(soap);
}

// Creates only what is missing, so a second call returns the same structure. Header and security
// element belong to the context; null means an allocation failed.
struct _wsse__Security *wsse_AddSecurity(struct soap *soap) {
  if (!soap) return nullptr;
  if (!soap->header) {
    if (g_iSoapAllocFailAt > 0 && --g_iSoapAllocFailAt == 0) return nullptr;
    soap->header = soap_new_SOAP_ENV__Header(soap);
    if (!soap->header) return nullptr;
  }
  if (!soap->header->wsse__Security) {
    auto *sec = static_cast<_wsse__Security *>(SoapZalloc(soap, sizeof(_wsse__Security)));
    if (!sec) return nullptr;
    soap->header->wsse__Security = sec;
  }
  return soap->header->wsse__Security;
}

void wsse_ClearSecurity(struct soap *soap) {
  // Only unlinks the element; its memory stays with the context until soap_end.
  if (soap && soap->header) soap->header->wsse__Security = nullptr;
}

void wsse_CalcDigest(struct soap *, const char *created, const unsigned char *nonce,
                     int nonceLength, const char *password, unsigned char *digest) {
  if (!created || !nonce || nonceLength < 0 || !password || !digest) return;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx) return;
  unsigned int len = 0;
  // The order of nonce, created and password is fixed by the UsernameToken profile, and the nonce
  // goes in as raw bytes, not as its base64 text. The digest buffer must hold the 20 bytes of
  // SHA-1.
  if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, nonce, static_cast<size_t>(nonceLength)) != 1 ||
      EVP_DigestUpdate(ctx, created, strlen(created)) != 1 ||
      EVP_DigestUpdate(ctx, password, strlen(password)) != 1 ||
      EVP_DigestFinal_ex(ctx, digest, &len) != 1)
    memset(digest, 0, 20);
  EVP_MD_CTX_free(ctx);
}

// One UsernameToken for `user`/`password`, Created from the clock minus
// `offset` seconds. 0, or -1 when the token cannot be built.
static int BuildUsernameToken(struct soap *soap, const char *user, const char *password, long offset) {
  // A fresh header per request: answers leave header blocks behind.
  if (g_iSoapAllocFailAt > 0 && --g_iSoapAllocFailAt == 0) return -1;
  soap->header = soap_new_SOAP_ENV__Header(soap);
  if (!soap->header) return -1;
  _wsse__Security *sec = wsse_AddSecurity(soap);
  if (!sec) return -1;
  auto *tok = static_cast<_wsse__UsernameToken *>(SoapZalloc(soap, sizeof(_wsse__UsernameToken)));
  auto *pwd = static_cast<_wsse__Password *>(SoapZalloc(soap, sizeof(_wsse__Password)));
  auto *nonce = static_cast<wsse__EncodedString *>(SoapZalloc(soap, sizeof(wsse__EncodedString)));
  if (!tok || !pwd || !nonce) return -1;
  // The offset is recorder minus camera, so subtracting it gives the camera's own time: recorder
  // at 1000 and offset 60 give 940. A camera may refuse a token whose Created is too far from its
  // clock.
  time_t when = time(nullptr) - offset;
  struct tm t;
  gmtime_r(&when, &t);
  char created[32];
  strftime(created, sizeof(created), "%Y-%m-%dT%H:%M:%SZ", &t);
  ONVIF_LOG(ONVIF_LOG_INFO, "iTime %d, ptNvs->m_lNvsTime %ld, pcTime  %s", static_cast<int>(when),
            offset, created);
  unsigned char raw[16];
  // A new nonce for each token; a short read counts as failure, so no partly random nonce is used.
  if (getrandom(raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw))) return -1;
  char nonceText[32];
  if (plugkit::Base64Encode(raw, 16, nonceText, sizeof(nonceText)) < 0) return -1;
  unsigned char back[24];
  // The digest is taken over the bytes as the camera will decode them from the text. 16 bytes
  // become 24 characters, and anything but 16 coming back stops the token.
  int n = plugkit::Base64Decode(nonceText, strlen(nonceText), back, sizeof(back));
  if (n != 16) return -1;
  unsigned char digest[20];
  wsse_CalcDigest(soap, created, back, n, password, digest);
  char digestText[32];
  if (plugkit::Base64Encode(digest, 20, digestText, sizeof(digestText)) < 0) return -1;
  tok->Username = SoapStrdup(soap, user);
  tok->wsu__Created = SoapStrdup(soap, created);
  nonce->__item = SoapStrdup(soap, nonceText);
  pwd->__item = SoapStrdup(soap, digestText);
  pwd->Type = SoapStrdup(soap, kPasswordDigest);
  if (!tok->Username || !tok->wsu__Created || !nonce->__item || !pwd->__item || !pwd->Type) return -1;
  tok->Nonce = nonce;
  tok->Password = pwd;
  // The token is linked only when complete, so each earlier return leaves the security element
  // without one.
  sec->UsernameToken = tok;
  return 0;
}

int onvif_AttachHttpDigest(struct soap *soap, const char *user, const char *password) {
  if (!soap || !user || !password) return -1;
  auto *cd = static_cast<struct soap_curl_data *>(soap_lookup_plugin(soap, SOAP_CURL_ID));
  // An existing handle is kept with the credentials it was given before; user and password are not
  // applied to it again.
  if (cd && cd->curl) return RegisterGuard(soap, nullptr);
  // The request should carry one kind of credentials, so a token from an earlier attempt is
  // dropped.
  wsse_ClearSecurity(soap);
  CURL *curl = curl_easy_init();
  if (!curl) return -1;
  // libcurl copies both strings, so callers may wipe their password buffer as soon as this
  // function returns.
  curl_easy_setopt(curl, CURLOPT_USERNAME, user);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password);
  // Digest only: a Basic challenge must never get the password in clear.
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, inner_CurlSeek);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, static_cast<void *>(soap));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, inner_CurlProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void *>(soap));
  // libcurl calls the progress hook only when this option is off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (cd) {
    // the transport is there without a handle: give it this one
    cd->curl = curl;
    // Marks the handle as not owned by the transport, so that SoapUnInit releases it.
    cd->own = 0;
  } else if (soap_register_plugin_arg(soap, soap_curl, curl) != SOAP_OK) {
    // The transport did not take the handle, so it is still ours to free.
    curl_easy_cleanup(curl);
    return -1;
  }
  // Must come after the transport is in place, since HookCurl wraps the callbacks the transport
  // has installed.
  return RegisterGuard(soap, nullptr);
}

int inner_VarifyPwdWith(struct soap *soap, TNvsCtrl *device, const char *user, const char *pwd, int digest,
                        long offset) {
  ONVIF_LOG(ONVIF_LOG_INFO, "m_iDigest %d", digest);
  // Mode 1 uses HTTP digest, any other value the token. The second RegisterGuard is needed because
  // onvif_AttachHttpDigest registers without a device, and a disconnect would then go unseen.
  if (digest == 1) return onvif_AttachHttpDigest(soap, user, pwd) == 0 ? RegisterGuard(soap, device) : -1;
  if (RegisterGuard(soap, device) != 0) return -1;
  // An empty user name or password means a request without credentials, which counts as success.
  if (!user[0] || !pwd[0]) {
    wsse_ClearSecurity(soap);
    return 0;
  }
  if (BuildUsernameToken(soap, user, pwd, offset) != 0) {
    // Never let the request go out without its credentials.
    wsse_ClearSecurity(soap);
    ONVIF_LOG(ONVIF_LOG_ERROR, "cannot build the security header");
    return -1;
  }
  return 0;
}

int onvif_VarifyPwd(struct soap *soap, TNvsCtrl *device) {
  if (!soap || !device) return -1;
  char user[sizeof(TNVSITEM::m_strUserName)], pwd[sizeof(TNVSITEM::m_strUserPsw)];
  NvsCredentialsCopy(device, user, sizeof(user), pwd, sizeof(pwd));
  const int rc = inner_VarifyPwdWith(soap, device, user, pwd, NvsDigest(device), NvsClockOffset(device));
  // Runs on success and failure alike, because the result is kept in rc first. Unlike a plain
  // memset it is not optimised away.
  OPENSSL_cleanse(pwd, sizeof(pwd));
  return rc;
}

int inner_SlotVarifyPwd(struct soap *soap, const MediaSlot &m) {
  if (!soap || !m.device) return -1;
  // Takes credentials, mode and offset from the slot and not from the device's present settings,
  // so they match each other even if the device is changed meanwhile.
  return inner_VarifyPwdWith(soap, m.device, m.user, m.password, m.digest, m.clockOffset);
}

int onvif_AddUsernameToken(struct soap *soap, const char *user, const char *password) {
  if (!soap || !user || !password) return -1;
  if (RegisterGuard(soap, nullptr) != 0) return -1;
  if (!user[0] || !password[0]) return 0;
  // No device is known here, so Created is the recorder's own time, with an offset of 0.
  if (BuildUsernameToken(soap, user, password, 0) != 0) {
    wsse_ClearSecurity(soap);
    return -1;
  }
  return 0;
}

const char *inner_GetSoapFualtReason(struct soap *soap) {
  const char *r = nullptr;
  if (soap && soap->fault) {
    // A SOAP 1.2 fault carries its text in Reason, a 1.1 fault in faultstring. The result points
    // into the context's memory, may be null, and must not be used after the context is cleaned
    // up.
    if (soap->fault->SOAP_ENV__Reason) r = soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text;
    if (!r) r = soap->fault->faultstring;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "fualt reason :%s!\n", r ? r : "");
  return r;
}

const char *inner_GetSoapFualtCode(struct soap *soap) {
  const char *c = nullptr;
  // Only the first subcode level is read, so a SOAP 1.1 fault, which has no Code element, gives
  // null.
  if (soap && soap->fault && soap->fault->SOAP_ENV__Code &&
      soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode)
    c = soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value;
  ONVIF_LOG(ONVIF_LOG_INFO, "fualt code :%s!\n", c ? c : "");
  return c;
}

static bool HasNoCase(const char *text, const char *word) { return text && strcasestr(text, word); }

int inner_RowLogonState(TNvsCtrl *device) {
  if (!device) return 0;
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  // The row is looked up and read under the same lock, so it cannot change hands in between. A
  // missing row gives 0, as a null device does.
  TNvsItemCtrl *row = GetNvsItemCtrl(device->m_iItemIndex);
  int st = row ? row->m_iLogonState : 0;
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  return st;
}

void inner_SetRowLogonState(TNvsCtrl *device, int state) {
  if (!device) return;
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  TNvsItemCtrl *row = GetNvsItemCtrl(device->m_iItemIndex);
  if (row) SetRowLogonState(row, state);
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
}

int inner_SoapFaultCheck(struct soap *soap, TNvsCtrl *device) {
  if (!soap || !device) return -1;
  const char *reason = inner_GetSoapFualtReason(soap);
  const char *code = inner_GetSoapFualtCode(soap);
  // The lock test comes first because such a fault can also say "not authorized": with code
  // NotAuthorized and reason "Account locked" the state becomes LOCKED. When nothing matches, the
  // row keeps its state.
  if (HasNoCase(reason, "lock"))
    inner_SetRowLogonState(device, ONVIF_LOGON_LOCKED);
  else if (HasNoCase(code, "NotAuthorized") || HasNoCase(reason, "author"))
    inner_SetRowLogonState(device, ONVIF_LOGON_REFUSED);
  return 0;
}

int inner_SoapResult(struct soap *soap, TNvsCtrl *device) {
  if (!soap) return -1;
  // Some cameras report refused credentials with status 400, so both codes are looked at. A 400
  // with a NotAuthorized fault gives 401, a 400 with another fault gives -1 unless the row already
  // stands at refused or locked, and a 401 gives 401 whatever its fault says.
  if (soap->status == 400 || soap->status == 401) {
    inner_SoapFaultCheck(soap, device);
    int st = inner_RowLogonState(device);
    if (st == ONVIF_LOGON_REFUSED || st == ONVIF_LOGON_LOCKED) return 401;
    if (soap->status == 401) return 401;
  }
  return -1;
}

}  // namespace onvif
