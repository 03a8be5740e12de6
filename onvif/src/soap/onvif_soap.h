// The SOAP layer of device control: context set-up, credentials and the
// result rule. Declared without the generated bindings so that code and
// tests outside the SOAP files stay cheap to compile.
#ifndef ONVIF_SOAP_H
#define ONVIF_SOAP_H

#include <stddef.h>

#include <atomic>

#include "plugin/onvif_types.h"

struct soap;
struct _wsse__Security;

namespace onvif {

int SoapInit(struct soap *soap);
int SoapListenInit(struct soap *soap);
int SoapUnInit(struct soap *soap);
/* A context on the heap (a context is too large for small thread stacks),
 * initialised by SoapInit; SoapFree runs SoapUnInit and frees it. */
struct soap *SoapNew(void);
void SoapFree(struct soap *soap);

/* Result of a device call when the camera did not answer (the SOAP
 * layer's TCP error). */
#define ONVIF_UNREACHABLE 28
/* Results of the clock read and the stream address besides: the camera
 * answered bytes that cannot be read (no HTTP, a cut or broken body, no
 * SOAP envelope; for the clock read, with credentials too), or the call's
 * socket could not be made because descriptors ran out. */
#define ONVIF_UNREADABLE (-3)
#define ONVIF_NO_DESCRIPTORS (-24)
/* Whether a failed call's socket could not be made for lack of descriptors. */
int inner_NoDescriptors(struct soap *soap);

/* Signs a context's requests with the device's credentials (copied under
 * its row's lock), as WS-Security or HTTP digest; its exchanges give up
 * once a disconnect of the device starts. */
int onvif_VarifyPwd(struct soap *soap, TNvsCtrl *device);
/* The same with credentials copied earlier (NvsCredentialsCopy). */
int inner_VarifyPwdWith(struct soap *soap, TNvsCtrl *device, const char *user, const char *pwd, int digest,
                        long offset);
int onvif_AddUsernameToken(struct soap *soap, const char *user, const char *password);
/* Switches a context to HTTP digest through libcurl with these credentials
 * (removes any WS-Security element); 0, or -1 when it cannot be set up. */
int onvif_AttachHttpDigest(struct soap *soap, const char *user, const char *password);

const char *inner_GetSoapFualtReason(struct soap *soap);
const char *inner_GetSoapFualtCode(struct soap *soap);
int inner_SoapFaultCheck(struct soap *soap, TNvsCtrl *device);
/* The result rule after a failed call: 401 or -1. */
int inner_SoapResult(struct soap *soap, TNvsCtrl *device);
int inner_RowLogonState(TNvsCtrl *device);
void inner_SetRowLogonState(TNvsCtrl *device, int state);

/* Registers the connection guard on a context (also without credentials).
 * With a device, the context's exchanges give up as soon as a disconnect of
 * that device is under way. Every exchange ends within
 * g_iSoapExchangeSeconds of its connect, however slowly the camera answers. */
int inner_RegisterConnGuard(struct soap *soap, TNvsCtrl *device);
/* Seconds one exchange (connect, request and whole answer) may take; a
 * setting, which tests change while exchanges of other threads run. */
extern std::atomic<int> g_iSoapExchangeSeconds;

void *SoapZalloc(struct soap *soap, size_t size);
struct _wsse__Security *wsse_AddSecurity(struct soap *soap);
void wsse_ClearSecurity(struct soap *soap);
void wsse_CalcDigest(struct soap *soap, const char *created, const unsigned char *nonce,
                     int nonceLength, const char *password, unsigned char *digest);

/* Tests: make the n-th next SoapZalloc fail (0 = none). */
extern int g_iSoapAllocFailAt;
/* Tests and fuzz harnesses: called with every context SoapInit sets up,
 * before any plug-in is registered (e.g. to put a transport of their own in
 * place of the network). */
extern void (*g_pfnSoapInitHook)(struct soap *soap);

}  // namespace onvif

#endif
