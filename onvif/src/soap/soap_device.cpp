// Device management: clock offset, capabilities and service addresses,
// device information, scopes, network interfaces, clock setting, reboot.
#define ONVIF_SRC "onvif_device"
#include <errno.h>
#include <openssl/crypto.h>
#include <string.h>
#include <strings.h>

#include "soapDeviceBindingProxy.h"
#include "soapEventBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// onvif_GetServices compares these with the announced namespaces character by character. The two
// media entries differ only in ver10 and ver20, and that difference decides m_iMediaVer.
const char kNsEvents[] = "http://www.onvif.org/ver10/events/wsdl";
const char kNsImaging[] = "http://www.onvif.org/ver20/imaging/wsdl";
const char kNsPtz[] = "http://www.onvif.org/ver20/ptz/wsdl";
const char kNsMedia[] = "http://www.onvif.org/ver10/media/wsdl";
const char kNsMedia2[] = "http://www.onvif.org/ver20/media/wsdl";

// Recorder clock minus camera clock, from an answer's UTC date and time.
long ClockOffset(const tt__SystemDateTime *sdt) {
  // An answer lacking any of these parts gives 0, which means no correction. The time zone must be
  // present although the calculation uses only the UTC fields.
  if (!sdt || !sdt->UTCDateTime || !sdt->UTCDateTime->Date || !sdt->UTCDateTime->Time ||
      !sdt->TimeZone || sdt->TimeZone->TZ.empty())
    return 0;
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  t.tm_year = sdt->UTCDateTime->Date->Year - 1900;
  t.tm_mon = sdt->UTCDateTime->Date->Month - 1;
  t.tm_mday = sdt->UTCDateTime->Date->Day;
  t.tm_hour = sdt->UTCDateTime->Time->Hour;
  t.tm_min = sdt->UTCDateTime->Time->Minute;
  t.tm_sec = sdt->UTCDateTime->Time->Second;
  t.tm_isdst = 0;
  // timegm reads the fields as UTC; mktime would shift them by the recorder's own time zone.
  time_t cam = timegm(&t);
  // Recorder at 12:00:30 and camera at 12:00:00 give 30, which BuildUsernameToken later subtracts
  // from the recorder's clock.
  return static_cast<long>(time(nullptr) - cam);
}

// The errnum test catches the connection guard's deadline, which ends the receive without a TCP
// error. Callers check inner_NoDescriptors first, since that case also carries SOAP_TCP_ERROR.
bool Unreachable(struct soap *s) { return s->error == SOAP_TCP_ERROR || s->errnum == ETIMEDOUT; }

// The camera answered, but nothing that can be read (a 200 whose body is no
// SOAP answer comes out as error 200, a status line that is no HTTP as a
// status without one). A SOAP fault or a failure status the camera sent is
// an answer; so is an exchange our side gave up or could not build.
bool Unreadable(struct soap *s) {
  // These are conditions of our side: a disconnect, no memory, or a plug-in that failed.
  if (s->errnum == ECANCELED || s->error == SOAP_EOM || s->error == SOAP_PLUGIN_ERROR) return false;
  if (s->error == SOAP_CLI_FAULT || s->error == SOAP_SVR_FAULT || s->error == SOAP_FAULT) return false;
  // Status 503 with error 503 is a plain refusal and counts as an answer. Status 200 with error
  // 200 is unreadable, and so is status 404 with a parse error, because error and status differ.
  return !(s->status >= 300 && s->status < 600 && s->error == s->status);
}

// Rewrites one announced address into a cache slot; the slot keeps its
// value when the address cannot be rewritten.
bool StoreAddr(TNvsCtrl *d, const std::string &announced, char (&slot)[ONVIF_ADDR_LEN]) {
  char out[ONVIF_ADDR_LEN];
  // The result goes to a local buffer first, so a failed rewrite cannot spoil the slot.
  if (inner_ChangeEndpointIp(d, d->m_tNvsInfo.m_iPort, announced.c_str(), out) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "inner_ChangeEndpointIp error XAddr = %s", announced.c_str());
    return false;
  }
  StrlCpy(slot, out, ONVIF_ADDR_LEN);
  return true;
}

bool NameHas(const char *name, const char *word) {
  if (!name) return false;
  // Only the part after the last colon is searched, so a namespace prefix cannot cause a match:
  // "tns1:MotionAlarm" is tested as "MotionAlarm".
  const char *colon = strrchr(name, ':');
  return strcasestr(colon ? colon + 1 : name, word) != nullptr;
}

// Siblings are followed by the loop and children by recursion. The limit of 32 levels bounds the
// stack use, however deeply the camera nests its answer.
void WalkTopics(const soap_dom_element *e, TNvsCtrl *d, int depth) {
  for (; e && depth < 32; e = e->next) {
    // A motion topic switches on function 14, a tamper topic function 15. Absent topics switch
    // nothing off.
    if (NameHas(e->name, "CellMotionDetector") || NameHas(e->name, "MotionAlarm"))
      onvif_NvsFunc(d, 14, 1);
    if (NameHas(e->name, "TamperDetector")) onvif_NvsFunc(d, 15, 1);
    WalkTopics(e->elts, d, depth + 1);
  }
}

void SetServices(TNvsCtrl *d, OnvifService *entry, const tds__Service *svc) {
  CopyText(entry->Namespace, svc->Namespace);
  // Unlike the capability slots, an entry here may have held another service before, so the old
  // address must go before the rewrite is tried. If that fails, the entry stays with an empty
  // address.
  entry->XAddr[0] = 0;
  if (!StoreAddr(d, svc->XAddr, entry->XAddr))
    ONVIF_LOG(ONVIF_LOG_ERROR, "inner_ChangeEndpointIp error Service->XAddr = %s", svc->XAddr.c_str());
  // The version is optional in the answer; 0.0 stands for none.
  entry->Version.Major = svc->Version ? svc->Version->Major : 0;
  entry->Version.Minor = svc->Version ? svc->Version->Minor : 0;
}

}  // namespace

// The clock is first read without credentials, because a token can only carry the right Created
// time once the offset is known. Returns 0 with the offset stored, a code for missing descriptors,
// an unreachable camera or an unreadable answer, 401 for refused credentials, or -1.
int onvif_GetDeviceTime(TNvsCtrl *device) {
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  SoapCtx c;
  // Only the guard is registered here, since onvif_VarifyPwd, which normally does it, would add
  // credentials as well.
  if (!c || inner_RegisterConnGuard(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetSystemDateAndTime req;
  _tds__GetSystemDateAndTimeResponse resp;
  if (proxy.GetSystemDateAndTime(addr, nullptr, &req, resp) != SOAP_OK) {
    // Must precede the Unreachable test, which is true for this case too and would put our own
    // shortage down to the camera.
    if (inner_NoDescriptors(c.get())) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "no socket: errnum=%d\n", c.get()->errnum);
      return ONVIF_NO_DESCRIPTORS;
    }
    if (Unreachable(c.get())) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "iRet=%d tSoap.errnum=%d errno=%d\n", c.get()->error, c.get()->errnum, errno);
      return ONVIF_UNREACHABLE;
    }
    // Anything else is asked again with credentials: some cameras close or
    // spoil a clock read that carries none.
    if (Unreadable(c.get()))
      ONVIF_LOG(ONVIF_LOG_ERROR, "unreadable answer without credentials: error %d\n", c.get()->error);
    // The token is built with whatever offset is stored so far, as the camera's clock is still
    // unknown at this point.
    if (onvif_VarifyPwd(c.get(), device) != 0) return -1;
    if (proxy.GetSystemDateAndTime(addr, nullptr, &req, resp) != SOAP_OK) {
      if (inner_NoDescriptors(c.get())) return ONVIF_NO_DESCRIPTORS;
      // Nothing readable with credentials either (or no answer at all this
      // time): the logon has nothing to go on.
      if (Unreadable(c.get())) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "unreadable answer: error %d\n", c.get()->error);
        return ONVIF_UNREADABLE;
      }
      // The camera did answer, so the fault decides between refused credentials (401) and any
      // other failure (-1).
      return inner_SoapResult(c.get(), device);
    }
  }
  if (!resp.SystemDateAndTime) return -1;
  // From here on onvif_VarifyPwd builds its tokens with the new offset.
  SetNvsClockOffset(device, ClockOffset(resp.SystemDateAndTime));
  return 0;
}

int onvif_GetEventProperties(TNvsCtrl *device) {
  const OnvifCapabilities *caps = device ? device->m_tOnvifCfg.m_ptCapabilities : nullptr;
  // Needs the event address in the cache, so onvif_GetCapabilities has to store it before it calls
  // this.
  if (!caps || !caps->EventsXAddr[0]) return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(caps->EventsXAddr, addr, sizeof(addr));
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  EventBindingProxy proxy(c.get());
  _tev__GetEventProperties req;
  _tev__GetEventPropertiesResponse resp;
  int rc = proxy.GetEventProperties(addr, nullptr, &req, resp);
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "error ret[%d] ep[%s]!\n", rc, addr);
    // Hands back the gSOAP error code and not 401, so callers can only test it against 0.
    return rc;
  }
  for (const auto &s : resp.TopicNamespaceLocation) ONVIF_LOG(ONVIF_LOG_INFO, "TopicNamespaceLocation %s", s.c_str());
  for (const auto &s : resp.wsnt__TopicExpressionDialect) ONVIF_LOG(ONVIF_LOG_INFO, "TopicExpressionDialect %s", s.c_str());
  for (const auto &s : resp.MessageContentFilterDialect) ONVIF_LOG(ONVIF_LOG_INFO, "MessageContentFilterDialect %s", s.c_str());
  // The topic tree has no fixed schema and arrives as generic DOM elements, hence the walk by
  // name. A missing topic set is still a success.
  if (resp.wstop__TopicSet)
    for (const auto &e : resp.wstop__TopicSet->__any) WalkTopics(&e, device, 0);
  return 0;
}

int onvif_GetCapabilities(TNvsCtrl *device) {
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  OnvifCapabilities *cache = device->m_tOnvifCfg.m_ptCapabilities;
  // The cache is allocated elsewhere; this function only fills it.
  if (!cache) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetCapabilities req;
  req.Category.push_back(tt__CapabilityCategory__All);
  _tds__GetCapabilitiesResponse resp;
  // On failure nothing in the cache has been touched yet, so earlier addresses stay usable.
  if (proxy.GetCapabilities(addr, nullptr, &req, resp) != SOAP_OK) return inner_SoapResult(c.get(), device);
  const tt__Capabilities *caps = resp.Capabilities;
  if (!caps) return -1;
  // A failed rewrite drops only its own entry.
  if (caps->Media) StoreAddr(device, caps->Media->XAddr, cache->MediaXAddr);
  if (caps->Device) {
    StoreAddr(device, caps->Device->XAddr, cache->DeviceXAddr);
    if (caps->Device->System) {
      int major = 0, minor = 0;
      // Major and minor are raised independently of each other, and the pair goes only to the log;
      // the cached version below does not depend on it.
      for (const tt__OnvifVersion *v : caps->Device->System->SupportedVersions) {
        if (!v) continue;
        if (v->Major > major) major = v->Major;
        if (v->Minor > minor) minor = v->Minor;
      }
      ONVIF_LOG(ONVIF_LOG_INFO, "SupportedVersions %d.%d", major, minor);
      cache->DeviceVersion.Major = 2;
      cache->DeviceVersion.Minor = 0;
      if (caps->Device->System->FirmwareUpgrade) onvif_NvsFunc(device, 9, 1);
    }
    // The connector count is optional, so the pointer is tested before its value. Function 16 is
    // switched on only for at least one input.
    if (caps->Device->IO && caps->Device->IO->InputConnectors && *caps->Device->IO->InputConnectors > 0)
      onvif_NvsFunc(device, 16, 1);
  }
  if (caps->Events) {
    // Has to be stored before onvif_GetEventProperties below, which reads the address back from
    // the cache.
    StoreAddr(device, caps->Events->XAddr, cache->EventsXAddr);
    cache->WSSubscriptionPolicySupport = caps->Events->WSSubscriptionPolicySupport;
    cache->WSPullPointSupport = caps->Events->WSPullPointSupport;
    ONVIF_LOG(ONVIF_LOG_INFO, "WSSubscriptionPolicySupport %d WSPullPointSupport %d",
              cache->WSSubscriptionPolicySupport, cache->WSPullPointSupport);
    // When the topics can be read, WalkTopics alone decides about motion. When the query fails but
    // the camera offers a way to deliver events, function 14 is switched on anyway, so motion is
    // not lost because of one failed query.
    if (onvif_GetEventProperties(device) != 0 &&
        (cache->WSSubscriptionPolicySupport || cache->WSPullPointSupport))
      onvif_NvsFunc(device, 14, 1);
  }
  if (caps->Imaging) StoreAddr(device, caps->Imaging->XAddr, cache->ImagingXAddr);
  // Function 18 depends on the rewrite as well: an announced PTZ service without a usable address
  // does not switch it on.
  if (caps->PTZ && StoreAddr(device, caps->PTZ->XAddr, cache->PTZXAddr)) onvif_NvsFunc(device, 18, 1);
  if (caps->Analytics) StoreAddr(device, caps->Analytics->XAddr, cache->AnalyticsXAddr);
  return 0;
}

int onvif_GetServices(TNvsCtrl *device) {
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  OnvifServices *cache = device->m_tOnvifCfg.m_ptServices;
  if (!cache) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "calloc error ");
    return -1;
  }
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetServices req;
  // Only namespace, address and version are used, so the capabilities are left out of the answer.
  req.IncludeCapability = false;
  _tds__GetServicesResponse resp;
  if (proxy.GetServices(addr, nullptr, &req, resp) != SOAP_OK) return inner_SoapResult(c.get(), device);
  // A list that fits the cache is kept whole. A longer one is cut to the five namespaces above, so
  // that vendor services listed early cannot push out the ones the program needs.
  bool all = resp.Service.size() <= ONVIF_MAX_SERVICES;
  int n = 0;
  for (const tds__Service *svc : resp.Service) {
    // The limit is checked again because a long list may repeat a known namespace. Null entries
    // take up no place.
    if (!svc || n >= ONVIF_MAX_SERVICES) continue;
    const std::string &ns = svc->Namespace;
    if (!all && ns != kNsEvents && ns != kNsImaging && ns != kNsPtz && ns != kNsMedia && ns != kNsMedia2)
      continue;
    SetServices(device, &cache->Service[n++], svc);
  }
  // Set after the loop to the number of entries filled, so leftovers of a longer earlier list lie
  // beyond the count.
  cache->__sizeService = n;
  // Media 2 when the switch asks for it, and always for a camera that has
  // no Media service at all (neither among its capabilities nor here).
  const OnvifCapabilities *caps = device->m_tOnvifCfg.m_ptCapabilities;
  // Uses the address that onvif_GetCapabilities cached, so that call should come first; without it
  // only the list received here can show a Media service.
  bool media1 = caps && caps->MediaXAddr[0];
  bool media2 = false;
  for (int i = 0; i < n; ++i) {
    media1 = media1 || strcmp(cache->Service[i].Namespace, kNsMedia) == 0;
    media2 = media2 || strcmp(cache->Service[i].Namespace, kNsMedia2) == 0;
  }
  // With both services the result is 2 when g_iOnvifH265 is 1 and 1 otherwise. With Media 2 alone
  // it is 2 whatever the switch says, and without Media 2 it is 1.
  device->m_iMediaVer = media2 && (g_iOnvifH265 == 1 || !media1) ? 2 : 1;
  if (device->m_iMediaVer == 2) ONVIF_LOG(ONVIF_LOG_INFO, "media2 service: m_iMediaVer 2");
  return 0;
}

int onvif_GetDeviceInfo(TNvsCtrl *device) {
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  OnvifDevInfo *info = device->m_tOnvifCfg.m_ptDevInfo;
  if (!info) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetDeviceInformation req;
  _tds__GetDeviceInformationResponse resp;
  if (proxy.GetDeviceInformation(addr, nullptr, &req, resp) != SOAP_OK) return inner_SoapResult(c.get(), device);
  // An empty field leaves the cached text alone, so a camera that omits a value does not erase one
  // learned earlier.
  if (!resp.Manufacturer.empty()) CopyText(info->Manufacturer, resp.Manufacturer);
  if (!resp.Model.empty()) CopyText(info->Model, resp.Model);
  if (!resp.FirmwareVersion.empty()) {
    CopyText(info->FirmwareVersion, resp.FirmwareVersion);
    // The firmware text is kept in the device as well as in the information cache; both have to
    // change together.
    CopyText(device->m_cFirmware, resp.FirmwareVersion);
  }
  if (!resp.SerialNumber.empty()) CopyText(info->SerialNumber, resp.SerialNumber);
  if (!resp.HardwareId.empty()) CopyText(info->HardwareId, resp.HardwareId);
  return 0;
}

int onvif_GetScopes(TNvsCtrl *device) {
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetScopes req;
  _tds__GetScopesResponse resp;
  if (proxy.GetScopes(addr, nullptr, &req, resp) != SOAP_OK) return inner_SoapResult(c.get(), device);
  // An empty list counts as failure, whereas a list without hardware or MAC entries still returns
  // 0 and leaves those fields as they were.
  if (resp.Scopes.empty()) return -1;
  OnvifCfg &cfg = device->m_tOnvifCfg;
  // Hardware and MAC stand in separate scopes in no fixed order, so each gets its own pass, which
  // stops at the first scope that yields a value.
  for (const tt__Scope *s : resp.Scopes)
    if (s && inner_ScopeHardware(s->ScopeItem.c_str(), cfg.cHardware, sizeof(cfg.cHardware))) break;
  for (const tt__Scope *s : resp.Scopes)
    if (s && inner_ScopeMac(s->ScopeItem.c_str(), cfg.cMac, sizeof(cfg.cMac))) break;
  return 0;
}

int onvif_GetNetworkInterfaces(TNvsCtrl *device) {
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetNetworkInterfaces req;
  _tds__GetNetworkInterfacesResponse resp;
  if (proxy.GetNetworkInterfaces(addr, nullptr, &req, resp) != SOAP_OK) return inner_SoapResult(c.get(), device);
  for (const tt__NetworkInterface *ni : resp.NetworkInterfaces) {
    // The first interface that reports a hardware address wins; entries without one are skipped.
    if (!ni || !ni->Info || ni->Info->HwAddress.empty()) continue;
    char mac[32];
    // The address is reworked in a local copy, since both helpers change the text in place and
    // cMac should receive only the finished form.
    StrlCpy(mac, ni->Info->HwAddress.c_str(), sizeof(mac));
    inner_FormatMac(mac);
    ReverseMAC(mac, sizeof(mac));
    StrlCpy(device->m_tOnvifCfg.cMac, mac, sizeof(device->m_tOnvifCfg.cMac));
    break;
  }
  // Also reached when no interface had an address; cMac then keeps its value.
  return 0;
}

int onvif_SetSystemDateAndTime(TVChan *channel, const struct tm *when, int zone) {
  char tz[32] = "";
  // A zone above 254 means no change of zone: the text stays empty, null is passed on, and the
  // camera's present time zone is sent back to it.
  if (zone <= 254) inner_TimeZoneText(zone, GetTimeZone(), tz, sizeof(tz));
  return onvif_SetSystemDateAndTimeTz(channel, when, tz[0] ? tz : nullptr);
}

// Reads the camera's settings first, because the set request carries zone and time together and
// whatever the caller leaves out must be sent back unchanged. A null when keeps the camera's time,
// a null tz its zone. Returns 0, 401 for a refused or locked logon, or -1.
int onvif_SetSystemDateAndTimeTz(TVChan *channel, const struct tm *when, const char *tz) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  char addr[ONVIF_ADDR_LEN];
  if (!device || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) return -1;
  int result = -1;
  {
    // The inner block ends the life of this context before onvif_GetDeviceTime opens its own at
    // the end, so two connections are not held at once.
    SoapCtx c;
    if (!c) return -1;
    struct soap *s = c.get();
    DeviceBindingProxy proxy(s);
    _tds__GetSystemDateAndTime getReq;
    _tds__GetSystemDateAndTimeResponse getResp;
    // Credentials are attached anew for each attempt, here and below, because a token should not
    // be sent twice and the previous answer may have replaced the header. -1 marks a request that
    // was not sent for lack of credentials.
    int rc = onvif_VarifyPwd(s, device) == 0 ? proxy.GetSystemDateAndTime(addr, nullptr, &getReq, getResp) : -1;
    if (rc != SOAP_OK)
      rc = onvif_VarifyPwd(s, device) == 0 ? proxy.GetSystemDateAndTime(addr, nullptr, &getReq, getResp) : -1;
    if (rc != SOAP_OK || !getResp.SystemDateAndTime) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "soap_call___tds__GetSystemDateAndTime error[%d]\n", rc);
    } else {
      tt__SystemDateTime *now = getResp.SystemDateAndTime;
      _tds__SetSystemDateAndTime req;
      req.DateTimeType = tt__SetDateTimeType__Manual;
      req.DaylightSavings = false;
      // Both pointers are shared with the answer and owned by the context, so nothing is copied
      // and nothing may be used after the block ends.
      req.TimeZone = now->TimeZone;
      req.UTCDateTime = now->UTCDateTime;
      // Must happen before the date fields are overwritten below, since now->UTCDateTime is the
      // same object as req.UTCDateTime. It also gives the token of the set request a Created time
      // that fits the camera's clock.
      SetNvsClockOffset(device, ClockOffset(now));
      if (tz) {
        // A zone that already matches is sent back as received. Otherwise a new object is made, so
        // the camera's answer keeps its own.
        if (!req.TimeZone || req.TimeZone->TZ != tz) {
          req.TimeZone = soap_new_tt__TimeZone(s);
          if (req.TimeZone) req.TimeZone->TZ = tz;
          ONVIF_LOG(ONVIF_LOG_INFO, "cTimeZone = %s", tz);
        }
      }
      if (when) {
        // The camera may have left out the date, the time or both; the missing parts are created
        // in the context before they are filled.
        if (!req.UTCDateTime) req.UTCDateTime = soap_new_tt__DateTime(s);
        if (req.UTCDateTime && !req.UTCDateTime->Date) req.UTCDateTime->Date = soap_new_tt__Date(s);
        if (req.UTCDateTime && !req.UTCDateTime->Time) req.UTCDateTime->Time = soap_new_tt__Time(s);
        if (req.UTCDateTime && req.UTCDateTime->Date && req.UTCDateTime->Time) {
          // The reverse of the conversion in ClockOffset: 124 becomes 2024 and month 2 becomes 3.
          // The fields go out as UTC, so when has to be in UTC.
          req.UTCDateTime->Date->Year = when->tm_year + 1900;
          req.UTCDateTime->Date->Month = when->tm_mon + 1;
          req.UTCDateTime->Date->Day = when->tm_mday;
          req.UTCDateTime->Time->Hour = when->tm_hour;
          req.UTCDateTime->Time->Minute = when->tm_min;
          req.UTCDateTime->Time->Second = when->tm_sec;
        }
        ONVIF_LOG(ONVIF_LOG_INFO, "%s year %d, mon %d, day %d, hour %d, mim %d, sec %d\n", __func__,
                  when->tm_year + 1900, when->tm_mon + 1, when->tm_mday, when->tm_hour, when->tm_min,
                  when->tm_sec);
      }
      _tds__SetSystemDateAndTimeResponse resp;
      rc = onvif_VarifyPwd(s, device) == 0 ? proxy.SetSystemDateAndTime(addr, nullptr, &req, resp) : -1;
      // Remembered because only a success on the first attempt resets the offset below.
      bool first = rc == SOAP_OK;
      if (rc != SOAP_OK)
        rc = onvif_VarifyPwd(s, device) == 0 ? proxy.SetSystemDateAndTime(addr, nullptr, &req, resp) : -1;
      if (rc == SOAP_OK) {
        // The camera is taken to run with the recorder now; the clock read at the end of the
        // function replaces this 0 with a measured value if it succeeds.
        if (first) SetNvsClockOffset(device, 0);
        result = 0;
      } else if (rc > 0 && [&] {
                   // Looked at only for a positive rc, when the request went out. With -1 nothing
                   // was sent, so the context holds no fault for this attempt.
                   const char *r = inner_GetSoapFualtReason(s);
                   return r && strcasestr(r, "lock");
                 }()) {
        inner_SetRowLogonState(device, ONVIF_LOGON_LOCKED);
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s %d %s locked iRet = %d tSoap.status = %d\n", __FILE__,
                  __LINE__, __func__, rc, s->status);
        // A locked account ends the attempts here: the HTTP digest fallback in the next branch is
        // not tried, as it would be one more logon.
        result = 401;
      } else {
        // Skipped when digest is already in use, and when rc is -1, since then the camera has
        // refused nothing.
        if (NvsDigest(device) != 1 && rc > 0) {
          // The camera refuses the token: try once more with HTTP digest.
          s->header = nullptr;
          char user[sizeof(TNVSITEM::m_strUserName)], pwd[sizeof(TNVSITEM::m_strUserPsw)];
          NvsCredentialsCopy(device, user, sizeof(user), pwd, sizeof(pwd));
          const bool attached = onvif_AttachHttpDigest(s, user, pwd) == 0;
          // libcurl holds its own copy by now, so the local password is wiped before the request
          // goes out.
          OPENSSL_cleanse(pwd, sizeof(pwd));
          if (attached) {
            rc = proxy.SetSystemDateAndTime(addr, nullptr, &req, resp);
            // Status 200 counts as success even when gSOAP reports an error, since it shows that
            // the camera accepted the digest logon.
            const int digest = (rc == SOAP_OK || s->status == 200) ? 1 : 0;
            // Stored in the device, so later calls of onvif_VarifyPwd choose HTTP digest at once
            // and need no refused token first.
            SetNvsDigest(device, digest);
            if (digest == 1) result = 0;
          }
        }
        // rc and status now belong to the last attempt, which is the digest one if it was made.
        if (result != 0) {
          if (s->status == 400 || s->status == 401) {
            inner_SoapFaultCheck(s, device);
            int st = inner_RowLogonState(device);
            if (st == ONVIF_LOGON_REFUSED || st == ONVIF_LOGON_LOCKED) {
              ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s %d %s lock or username/password wrong iRet = %d tSoap.status = %d\n",
                        __FILE__, __LINE__, __func__, rc, s->status);
              result = 401;
            } else if (s->status == 401) {
              // A bare 401 whose fault names no reason is still a refusal, so the row is marked
              // here; inner_SoapFaultCheck found nothing to match.
              inner_SetRowLogonState(device, ONVIF_LOGON_REFUSED);
              result = 401;
            }
          }
        }
      }
    }
  }
  // Runs after failures too, because the camera may have changed its clock although its answer was
  // lost. The outcome does not alter the result.
  onvif_GetDeviceTime(device);
  return result;
}

int onvif_SystemReboot(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  char addr[ONVIF_ADDR_LEN];
  // Only a channel in connect state 2 may reboot its camera; any other state is rejected before a
  // request is built.
  if (!device || channel->m_iConnectStat != 2 || inner_DeviceAddress(device, addr, sizeof(addr)) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SystemReboot is error!\n");
    return -1;
  }
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__SystemReboot req;
  _tds__SystemRebootResponse resp;
  // Every failure gives -1, including refused credentials; unlike the queries above, the logon
  // state of the row is not updated.
  if (proxy.SystemReboot(addr, nullptr, &req, resp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SystemReboot is error!\n");
    return -1;
  }
  return 0;
}

// Asks for the manufacturer without credentials and without a device record, at the address
// exactly as given.
int inner_ProbeManufacturer(const char *address, char *out, int size) {
  if (!address || !out || size <= 0) return -1;
  // Emptied before anything can fail, so after -1 the caller finds an empty string.
  out[0] = 0;
  SoapCtx c;
  // With a null device there is no disconnect to watch for, but the connect suspension and the
  // exchange deadline still apply.
  if (!c || inner_RegisterConnGuard(c.get(), nullptr) != 0) return -1;
  DeviceBindingProxy proxy(c.get());
  _tds__GetDeviceInformation req;
  _tds__GetDeviceInformationResponse resp;
  if (proxy.GetDeviceInformation(address, nullptr, &req, resp) != SOAP_OK) return -1;
  StrlCpy(out, resp.Manufacturer.c_str(), static_cast<size_t>(size));
  return 0;
}

}  // namespace onvif
