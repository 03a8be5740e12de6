// IP change of a camera found by the search: its current interfaces,
// gateway and DNS are read, the new ones written, and the camera rebooted
// when it asks for it. Credentials come with the request only.
#define ONVIF_SRC "onvif_netcfg"
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "plugin/onvif_discovery.h"
#include "plugin/onvif_ipchange.h"
#include "soapDeviceBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// One camera session in UsernameToken or, when the camera refuses that,
// HTTP-digest mode.
class NetSession {
 public:
  // The user and password pointers are borrowed, so the request they come from must outlive the
  // session. The address is copied, so the caller's buffer may be reused.
  NetSession(const char *user, const char *pwd, const std::string &addr)
      : user_(user), pwd_(pwd), addr_(addr), proxy_(c_.get()) {}
  // Must be checked before any other use, because Prepare and Failure work on the context without
  // testing it.
  bool ok() const { return static_cast<bool>(c_); }
  struct soap *soap() const { return c_.get(); }
  const char *addr() const { return addr_.c_str(); }
  DeviceBindingProxy &proxy() { return proxy_; }
  // Credentials for the next call; false when they cannot be attached.
  bool Prepare() { return digest_ || onvif_AddUsernameToken(c_.get(), user_, pwd_) == 0; }
  // Once digest is attached, Prepare adds no further token and returns true at once. When
  // attaching fails the session stays in token mode.
  bool SwitchToDigest() {
    digest_ = onvif_AttachHttpDigest(c_.get(), user_, pwd_) == 0;
    return digest_;
  }
  // -1 refused credentials, -2 unreachable, -3 other.
  int Failure() const {
    // The HTTP status is tested before the soap error, so a 401 is reported as refused credentials
    // whatever error code goes with it.
    if (c_.get()->status == 401) return -1;
    if (c_.get()->error == SOAP_TCP_ERROR) return -2;
    return -3;
  }
  // After refused credentials or a lost connection the following calls would fail as well, so
  // callers stop. On -3 they can go on with the remaining settings.
  bool Fatal() const { return Failure() != -3; }

 private:
  // Declared before proxy_, which is built from this context; members are initialised in
  // declaration order.
  SoapCtx c_;
  const char *user_, *pwd_;
  std::string addr_;
  DeviceBindingProxy proxy_;
  bool digest_ = false;
};

int PrefixOfMask(const char *mask) {
  struct in_addr a;
  if (inet_pton(AF_INET, mask, &a) != 1) return 0;
  uint32_t v = ntohl(a.s_addr);
  int n = 0;
  while (n < 32 && (v & (0x80000000u >> n))) ++n;
  return (n < 32 && (v << n) != 0) ? 32 : n;
}

// Null, unparsable text, multicast such as ff02::1 and the unspecified address :: are refused. A
// link-local address such as fe80::1 passes.
bool Ipv6Unicast(const char *text) {
  struct in6_addr a;
  return text && inet_pton(AF_INET6, text, &a) == 1 && !IN6_IS_ADDR_MULTICAST(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a);
}

// An empty uuid is refused before the lookup. The uuid itself must not be null.
bool Found(const char *uuid, NvsLookInfo *out) {
  return uuid[0] && inner_FindLookInfoByUuid(g_tNvsLookList, uuid, out) == 0;
}

// First request of a session, and the one that settles its authentication mode for the calls that
// follow. The pointers inside resp belong to the session's soap context, so the session must
// outlive their use.
int GetInterfaces(NetSession &s, _tds__GetNetworkInterfacesResponse *resp) {
  _tds__GetNetworkInterfaces req;
  if (!s.Prepare()) return -1;
  // A failure of whatever kind leads to the digest attempt, not just a 401. An unreachable camera
  // is therefore tried twice before -2 is returned.
  if (s.proxy().GetNetworkInterfaces(s.addr(), nullptr, &req, *resp) == SOAP_OK) return 0;
  // A camera that refuses the token may take HTTP digest.
  if (!s.SwitchToDigest()) return -1;
  if (s.proxy().GetNetworkInterfaces(s.addr(), nullptr, &req, *resp) == SOAP_OK) return 0;
  ONVIF_LOG(ONVIF_LOG_ERROR, " soap_call___tds__GetNetworkInterfaces is error tSoap.error:%d tSoap.status:%d!\n",
            s.soap()->error, s.soap()->status);
  return s.Failure();
}

}  // namespace

// Returns 0 for text that is no address, 1 for a unicast address, 2 for multicast and 3 for a
// contiguous mask or 0.0.0.0. Callers rely on the exact value: addresses need 1, masks need 3.
int inner_CheckIpv4Text(const char *text) {
  if (!text) return 0;
  unsigned v[4];
  int used = 0;
  char tail = 0;
  // The trailing %c must find nothing. In 1.2.3.1234 the last number stops after 123, the 4 is
  // then read as a character, the count becomes 5 and the text is refused.
  if (sscanf(text, "%3u.%3u.%3u.%3u%n%c", &v[0], &v[1], &v[2], &v[3], &used, &tail) != 4) return 0;
  // Four matched numbers guarantee a dot, so strrchr cannot return null here. The last part must
  // be digits alone, since %u would also take a sign or leading blanks.
  const char *last = strrchr(text, '.') + 1;
  if (!*last || strspn(last, "0123456789") != strlen(last)) return 0;
  for (unsigned x : v)
    if (x > 255) return 0;
  if (v[0] >= 224 && v[0] <= 239) return 2;
  uint32_t u = (v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
  if (u == 0 || (u | (u - 1)) == 0xffffffffu) return 3;
  return 1;
}

// Returns 0, -1 for bad input or refused credentials, -2 when the camera cannot be reached and -3
// for other failures. The request is checked in full before any traffic, and the three reads come
// before the first write. The interface goes last because every call is sent to the camera's old
// address.
int onvif_ChangeIp(const TIpChangeV4 *req) {
  if (!req) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "_pParam  == NULL\n");
    return -1;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "uuid %s ip %s mask %s gw %s dns %s user %s\n", req->m_strMac, req->m_strIP,
            req->m_strSubMask, req->m_strGateWay, req->m_strDNS, req->m_strUsr);
  // Despite its name this field is the uuid that finds the camera in the search list.
  if (!req->m_strMac[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "UUID Error\n");
    return -1;
  }
  // Addresses must be unicast; a mask must be one (the checker calls
  // every contiguous value a mask, so 255.255.255.0 is no host address).
  const int ip = inner_CheckIpv4Text(req->m_strIP), gw = inner_CheckIpv4Text(req->m_strGateWay),
            dns = inner_CheckIpv4Text(req->m_strDNS);
  if (ip != 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "IP Error\n");
    return -1;
  }
  const int prefix = inner_CheckIpv4Text(req->m_strSubMask) == 3 ? PrefixOfMask(req->m_strSubMask) : 0;
  if (prefix <= 0 || prefix >= 32) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SubMask Error\n");
    return -1;
  }
  if (gw != 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GateWay Error\n");
    return -1;
  }
  if (dns != 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "DNS Error\n");
    return -1;
  }
  NvsLookInfo cam;
  // The address and port to talk to come from the search result, not from the request, which holds
  // the new address.
  if (!Found(req->m_strMac, &cam)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "camera %s is not in the search list\n", req->m_strMac);
    return -1;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "Current_Ip = %s\n", cam.m_cIp);
  ONVIF_LOG(ONVIF_LOG_INFO, "Current_Port = %d\n", cam.m_iPort);
  char addr[128];
  snprintf(addr, sizeof(addr), "http://%s:%d/onvif/device_service", cam.m_cIp, cam.m_iPort);
  NetSession s(req->m_strUsr, req->m_strPwd, addr);
  if (!s.ok()) return -1;
  _tds__GetNetworkInterfacesResponse ifs;
  // Any failure ends the change here, as the interface token from this answer is needed for the
  // final write.
  int rc = GetInterfaces(s, &ifs);
  if (rc != 0) return rc;
  _tds__GetNetworkDefaultGateway greq;
  _tds__GetNetworkDefaultGatewayResponse gresp;
  if (!s.Prepare()) return -1;
  if (s.proxy().GetNetworkDefaultGateway(s.addr(), nullptr, &greq, gresp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetNetworkDefaultGateway is error!\n");
    return s.Failure();
  }
  _tds__GetDNS dreq;
  _tds__GetDNSResponse dresp;
  if (!s.Prepare()) return -1;
  // Last of the reads; a return up to this point leaves the camera's settings as they were.
  if (s.proxy().GetDNS(s.addr(), nullptr, &dreq, dresp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetDNS is error!\n");
    return s.Failure();
  }
  bool failed = false;
  {
    _tds__SetDNS set;
    set.FromDHCP = false;
    // The search domains the camera reported are sent back with the new server, so that the write
    // does not carry an empty list.
    if (dresp.DNSInformation) set.SearchDomain = dresp.DNSInformation->SearchDomain;
    tt__IPAddress a;
    a.Type = tt__IPType__IPv4;
    // The request holds pointers to these locals, so text and a must stay alive until SetDNS has
    // returned.
    std::string text = req->m_strDNS;
    a.IPv4Address = &text;
    set.DNSManual.push_back(&a);
    _tds__SetDNSResponse done;
    if (!s.Prepare()) return -1;
    if (s.proxy().SetDNS(s.addr(), nullptr, &set, done) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "SetDNS is error!\n");
      if (s.Fatal()) return s.Failure();
      // A refusal that is not fatal is remembered, and the gateway and address are still
      // attempted. The final result is then -3.
      failed = true;
    }
  }
  const tt__NetworkGateway *cur = gresp.NetworkGateway;
  // Written only when the first IPv4 gateway the camera reported differs from the requested one,
  // compared as text. With none reported the step is skipped.
  if (cur && !cur->IPv4Address.empty() && cur->IPv4Address[0] != req->m_strGateWay) {
    _tds__SetNetworkDefaultGateway set;
    set.IPv4Address.push_back(req->m_strGateWay);
    _tds__SetNetworkDefaultGatewayResponse done;
    if (!s.Prepare()) return -1;
    if (s.proxy().SetNetworkDefaultGateway(s.addr(), nullptr, &set, done) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "SetNetworkDefaultGateway is error!\n");
      if (s.Fatal()) return s.Failure();
      failed = true;
    }
  }
  // The first interface is the one that is changed, and its token names it in the request.
  if (ifs.NetworkInterfaces.empty() || !ifs.NetworkInterfaces[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in NewNetworkInterfacesCnf error\n");
    return -1;
  }
  // Optional fields of the set structures are pointers, so the flags need variables that live
  // until the call returns.
  bool yes = true, no = false;
  tt__PrefixedIPv4Address manual;
  manual.Address = req->m_strIP;
  manual.PrefixLength = prefix;
  tt__IPv4NetworkInterfaceSetConfiguration v4;
  v4.Enabled = &yes;
  v4.DHCP = &no;
  v4.Manual.push_back(&manual);
  tt__NetworkInterfaceSetConfiguration cfg;
  cfg.Enabled = &yes;
  cfg.IPv4 = &v4;
  _tds__SetNetworkInterfaces set;
  set.InterfaceToken = ifs.NetworkInterfaces[0]->token;
  set.NetworkInterface = &cfg;
  _tds__SetNetworkInterfacesResponse done;
  if (!s.Prepare()) return -1;
  if (s.proxy().SetNetworkInterfaces(s.addr(), nullptr, &set, done) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SetNetworkInterfaces is error!\n");
    if (s.Fatal()) return s.Failure();
    return -3;
  }
  // The new address may take effect only after a restart. A reboot that cannot be requested gives
  // -3, even though the settings were accepted.
  if (done.RebootNeeded) {
    ONVIF_LOG(ONVIF_LOG_INFO, "RebootNeeded == xsd__boolean__true_\n");
    _tds__SystemReboot r;
    _tds__SystemRebootResponse rr;
    if (!s.Prepare() || s.proxy().SystemReboot(s.addr(), nullptr, &r, rr) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "SystemReboot is error!\n");
      return -3;
    }
  }
  const int result = failed ? -3 : 0;
  ONVIF_LOG(ONVIF_LOG_INFO, "iRet %d\n", result);
  return result;
}

// Same order and return codes as onvif_ChangeIp, but the DNS server, gateway and address are
// compared with what the camera reported, and values that already match are not written.
int onvif_ChangeIpV6(const TIpChangeV6 *req) {
  if (!req) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "_pParam  == NULL\n");
    return -1;
  }
  if (!req->m_strMac[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "UUID Error\n");
    return -1;
  }
  if (!Ipv6Unicast(req->m_strIP)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "IP Error\n");
    return -1;
  }
  if (!Ipv6Unicast(req->m_strGateWay)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GateWay Error\n");
    return -1;
  }
  if (!Ipv6Unicast(req->m_strDNS)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "DNS Error\n");
    return -1;
  }
  if (req->m_iPrefixLen <= 0 || req->m_iPrefixLen > 128) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SubMask Error\n");
    return -1;
  }
  NvsLookInfo cam;
  struct in6_addr a6;
  // The record must also hold an IPv6 address that parses. The parsed form in a6 is not used
  // further; the text goes into the URL.
  if (!Found(req->m_strMac, &cam) || inet_pton(AF_INET6, cam.m_cIpv6, &a6) != 1) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " ptIpParam->m_strMac = %s  error!\n", req->m_strMac);
    return -1;
  }
  char addr[128];
  snprintf(addr, sizeof(addr), "http://[%s]:%d/onvif/device_service", cam.m_cIpv6, cam.m_iPort);
  NetSession s(req->m_strUsr, req->m_strPwd, addr);
  if (!s.ok()) return -1;
  _tds__GetNetworkInterfacesResponse ifs;
  int rc = GetInterfaces(s, &ifs);
  // Here -3 is tolerated. With no interface list the address step is skipped, while DNS and
  // gateway are still handled.
  if (rc == -1 || rc == -2) return rc;
  _tds__GetNetworkDefaultGateway greq;
  _tds__GetNetworkDefaultGatewayResponse gresp;
  if (!s.Prepare()) return -1;
  // A failure that is not fatal is accepted. A gateway missing from the answer counts as different
  // below, so the write is sent.
  if (s.proxy().GetNetworkDefaultGateway(s.addr(), nullptr, &greq, gresp) != SOAP_OK && s.Fatal())
    return s.Failure();
  _tds__GetDNS dreq;
  _tds__GetDNSResponse dresp;
  if (!s.Prepare()) return -1;
  if (s.proxy().GetDNS(s.addr(), nullptr, &dreq, dresp) != SOAP_OK && s.Fatal()) return s.Failure();
  bool dnsChanged = false, failed = false;
  const tt__DNSInformation *di = dresp.DNSInformation;
  // Only the first manual server is compared, and as text. Another spelling of the same address,
  // such as 2001:db8:0::1 for 2001:db8::1, counts as different and costs one extra write.
  const bool dnsSame = di && !di->DNSManual.empty() && di->DNSManual[0] && di->DNSManual[0]->IPv6Address &&
                       *di->DNSManual[0]->IPv6Address == req->m_strDNS;
  if (!dnsSame) {
    _tds__SetDNS set;
    set.FromDHCP = false;
    if (di) set.SearchDomain = di->SearchDomain;
    tt__IPAddress a;
    a.Type = tt__IPType__IPv6;
    std::string text = std::string(req->m_strDNS).substr(0, 63);
    a.IPv6Address = &text;
    set.DNSManual.push_back(&a);
    _tds__SetDNSResponse done;
    if (!s.Prepare()) return -1;
    if (s.proxy().SetDNS(s.addr(), nullptr, &set, done) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "SetDNS ipv6 is error!\n");
      if (s.Fatal()) return s.Failure();
      failed = true;
    } else {
      ONVIF_LOG(ONVIF_LOG_INFO, "change DNS is ok!\n");
      dnsChanged = true;
    }
  }
  const tt__NetworkGateway *gw = gresp.NetworkGateway;
  if (!gw || gw->IPv6Address.empty() || gw->IPv6Address[0] != req->m_strGateWay) {
    _tds__SetNetworkDefaultGateway set;
    set.IPv6Address.push_back(req->m_strGateWay);
    _tds__SetNetworkDefaultGatewayResponse done;
    if (!s.Prepare()) return -1;
    if (s.proxy().SetNetworkDefaultGateway(s.addr(), nullptr, &set, done) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "SetNetworkDefaultGateway ipv6 is error!\n");
      if (s.Fatal()) return s.Failure();
      failed = true;
    }
  }
  // Each of these is null when the camera reported no interface, no IPv6 configuration or no
  // manual address, which the condition below relies on.
  const tt__NetworkInterface *ni = ifs.NetworkInterfaces.empty() ? nullptr : ifs.NetworkInterfaces[0];
  const tt__IPv6Configuration *cfg6 = ni && ni->IPv6 ? ni->IPv6->Config : nullptr;
  const tt__PrefixedIPv6Address *cur = cfg6 && !cfg6->Manual.empty() ? cfg6->Manual[0] : nullptr;
  int result;
  // Needs an interface with an IPv6 configuration whose first manual entry differs in address or
  // prefix. A missing manual entry counts as different.
  if (ni && cfg6 && !(cur && cur->Address == req->m_strIP && cur->PrefixLength == req->m_iPrefixLen)) {
    bool yes = true;
    enum tt__IPv6DHCPConfiguration off = tt__IPv6DHCPConfiguration__Off;
    tt__PrefixedIPv6Address manual;
    manual.Address = req->m_strIP;
    manual.PrefixLength = req->m_iPrefixLen;
    tt__IPv6NetworkInterfaceSetConfiguration v6;
    v6.Enabled = &yes;
    v6.DHCP = &off;
    v6.Manual.push_back(&manual);
    tt__NetworkInterfaceSetConfiguration nc;
    nc.Enabled = &yes;
    nc.IPv6 = &v6;
    _tds__SetNetworkInterfaces set;
    set.InterfaceToken = ni->token;
    set.NetworkInterface = &nc;
    _tds__SetNetworkInterfacesResponse done;
    if (!s.Prepare()) return -1;
    if (s.proxy().SetNetworkInterfaces(s.addr(), nullptr, &set, done) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "SetNetworkInterfaces ipv6 is error!\n");
      return s.Failure();
    }
    if (done.RebootNeeded) {
      _tds__SystemReboot r;
      _tds__SystemRebootResponse rr;
      if (!s.Prepare() || s.proxy().SystemReboot(s.addr(), nullptr, &r, rr) != SOAP_OK) return -3;
    }
    result = 0;
  } else {
    // No address was written, so the result depends on the DNS step: 0 when a new server was
    // accepted, -1 otherwise.
    result = dnsChanged ? 0 : -1;
  }
  // A refused DNS or gateway write is a failure here as on IPv4.
  if (failed) result = -3;
  ONVIF_LOG(ONVIF_LOG_INFO, " iRet===%d\n", result);
  return result;
}

// Untyped entry: rec must point to a TIpChangeV4. Null is passed on and answered with -1.
int nvs_ChangeIp(void *rec) { return onvif_ChangeIp(static_cast<const TIpChangeV4 *>(rec)); }

}  // namespace onvif
