// Picture settings through the Imaging 2.0 service, and key-frame requests.
#define ONVIF_SRC "onvif_imaging"
#include <string.h>

#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soap_internal.h"

extern "C" {

// Asks a device for a synchronization point on the channel's stream profile, so that a decoder can
// pick up from a fresh key frame. The channel leads to the device and a slot, the slot picks the
// cached profile token, and the device's media version picks the binding. A missing piece on that
// path or a SOAP error gives -1.
int onvif_SetSynchronizationPoint(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  if (!device) return -1;
  if (device->m_iNvsType == 1) return 0;  // plain RTSP address: nothing to ask
  if (device->m_iNvsType != 0) return -1;
  const char *addr = GetpcEndPoint_mediaxddr(device);
  if (!addr || !addr[0]) return -1;
  int slot = inner_ChanSlot(channel);
  if (slot < 0) return -1;
  SoapCtx c;
  // The null test comes first, so the password step never gets an empty context.
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  int rc;
  if (device->m_iMediaVer == 2) {
    const OnvifProfiles2 *table = device->m_tOnvifCfg.m_ptProfiles2;
    if (!table || !table->Profiles[slot].token[0]) return -1;
    Media2BindingProxy proxy(c.get());
    _tr2__SetSynchronizationPoint req;
    req.ProfileToken = table->Profiles[slot].token;
    _tr2__SetSynchronizationPointResponse resp;
    rc = proxy.SetSynchronizationPoint(addr, nullptr, &req, resp);
  } else {
    const OnvifProfiles *table = device->m_tOnvifCfg.m_ptProfiles;
    if (!table || !table->Profiles[slot].token[0]) return -1;
    MediaBindingProxy proxy(c.get());
    _trt__SetSynchronizationPoint req;
    req.ProfileToken = table->Profiles[slot].token;
    _trt__SetSynchronizationPointResponse resp;
    rc = proxy.SetSynchronizationPoint(addr, nullptr, &req, resp);
  }
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SetSynchronizationPoint error %d\n", rc);
    return -1;
  }
  return 0;
}

}  // extern "C"
