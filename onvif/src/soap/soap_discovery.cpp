// WS-Discovery: one Probe per local interface, ProbeMatches for 5 s.
#define ONVIF_SRC "onvif_discovery"
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <string>
#include <vector>

#include "plugin/onvif_discovery.h"
#include "soapwsddProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Small table: keeps the Probe within one Ethernet-sized datagram.
const struct Namespace kDiscoveryNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"dn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

// Builds a random (version 4) UUID URN for the Probe's MessageID. An empty string means the kernel
// did not give all 16 bytes; inner_SendProbe checks for it and gives up before sending.
std::string NewMessageId() {
  unsigned char b[16];
  if (getrandom(b, sizeof(b), 0) != 16) return std::string();
  // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
  // 0xa7 becomes 0x47, 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char text[64];
  snprintf(text, sizeof(text),
           "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

char *Dup(struct soap *s, const std::string &text) { return soap_strdup(s, text.c_str()); }

}  // namespace

// Header elements the bindings do not know: accepted even when marked
// mustUnderstand, so one vendor extension does not lose the whole answer.
int soap_recv_header_search(struct soap *soap, const char *tag) {
  if (soap->mustUnderstand) ONVIF_LOG(ONVIF_LOG_INFO, "_pSoap->error = SOAP_MUSTUNDERSTAND! %s", tag ? tag : "");
  return SOAP_OK;
}

// Sends one Probe on a context the caller has already bound. Returns the gSOAP result, or -1 when
// an argument or part of the message is missing; onvif_Probe treats anything but SOAP_OK as a dead
// interface. The header and its strings belong to the context and go with its next soap_end.
int inner_SendProbe(const char *localIp, struct soap *soap) {
  if (!soap || !localIp) return -1;
  wsddProxy proxy(soap);
  soap_set_namespaces(soap, kDiscoveryNamespaces);
  // gSOAP reads positive timeouts as seconds and negative ones as microseconds, hence the sign
  // change for the receive timeout below.
  soap->send_timeout = 3;
  soap->connect_timeout = 3;
  soap->recv_timeout = -10000;  // 10 ms
  soap->connect_flags = SO_BROADCAST;
  soap->bind_flags = SO_REUSEADDR;
  soap->header = soap_new_SOAP_ENV__Header(soap);
  std::string id = NewMessageId();
  if (!soap->header || id.empty()) return -1;
  soap->header->wsa__MessageID = Dup(soap, id);
  soap->header->wsa__To = Dup(soap, "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  soap->header->wsa__Action = Dup(soap, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe");
  wsdd__ProbeType probe;
  probe.Types = Dup(soap, "dn:NetworkVideoTransmitter");
  auto *scopes = static_cast<wsdd__ScopesType *>(SoapZalloc(soap, sizeof(wsdd__ScopesType)));
  if (!scopes) return -1;
  scopes->__item = Dup(soap, "");
  probe.Scopes = scopes;
  // The multicast group must be of the same address family as the local interface; the port is
  // 3702 for both.
  const char *to = IsIpv6(localIp) ? "soap.udp://[FF02::C]:3702" : "soap.udp://239.255.255.250:3702";
  int rc = proxy.send_Probe(to, nullptr, &probe);
  ONVIF_LOG(ONVIF_LOG_INFO, "send probe from %s to %s: %d errno %d", localIp, to, rc, errno);
  return rc;
}

// Takes every answer queued on this socket and returns once a receive fails, so one call lasts at
// least one receive timeout. -1 means the socket went quiet, -2 another error; the context stays
// usable for the next round either way.
int inner_RecvProbeMatches(struct soap *soap, const char *ifName) {
  if (!soap) return -1;
  wsddProxy proxy(soap);
  soap_set_namespaces(soap, kDiscoveryNamespaces);
  soap->recv_timeout = -10000;
  soap->fignore = soap_recv_header_search;
  for (;;) {
    struct __wsdd__ProbeMatches matches;
    int rc = proxy.recv_ProbeMatches(matches);
    if (rc != SOAP_OK) {
      // Silence is the normal way out of the loop, so end of input, no system error and "would
      // block" all count as a timeout.
      bool timeout = soap->error == SOAP_EOF || soap->errnum == 0 || soap->errnum == EAGAIN ||
                     soap->errnum == EWOULDBLOCK;
      soap_destroy(soap);
      soap_end(soap);
      return timeout ? -1 : -2;
    }
    const wsdd__ProbeMatchesType *m = matches.wsdd__ProbeMatches;
    for (int i = 0; m && i < m->__sizeProbeMatch; ++i) {
      const wsdd__ProbeMatchType &pm = m->ProbeMatch[i];
      // Without a service address there is nothing to connect to, so the match is dropped.
      if (!pm.XAddrs) continue;
      ProbeMatchInfo info;
      info.endpoint = pm.wsa__EndpointReference.Address;
      info.scopes = pm.Scopes ? pm.Scopes->__item : nullptr;
      info.xaddrs = pm.XAddrs;
      // The strings in info point into the context's memory, so this has to run before the
      // soap_destroy and soap_end below.
      ProcessProbeMatch(info, ifName);
    }
    soap_destroy(soap);
    soap_end(soap);
  }
}

int onvif_Probe(void) {
  // The array holds one entry more than the 32 allowed, so a count of 33 shows there are too many
  // interfaces.
  LocalNetIf ifs[33];
  int count = onvif_GetLocalNetInterface(ifs, 33);
  if (count <= 0) return -1;
  if (count > 32) {
    ONVIF_LOG(ONVIF_LOG_ERROR, " too many ip or netcard  %d\n", count);
    return -1;
  }
  std::vector<struct soap *> ctx(static_cast<size_t>(count), nullptr);
  // Per interface: 0 not started, 1 Probe sent and listening, 2 bind or send failed. A failed
  // interface is not tried again.
  std::vector<int> state(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    ctx[static_cast<size_t>(i)] = static_cast<struct soap *>(PoolMalloc(sizeof(struct soap)));
    if (!ctx[static_cast<size_t>(i)]) {
      for (struct soap *s : ctx) PoolFree(s);
      return -1;
    }
  }
  long start = OnvifUptime();
  // The first round sets up each interface and sends its Probe; later rounds only listen. The time
  // is checked between rounds, so the last one may run a little past the limit.
  while (OnvifUptime() - start < 5) {
    // Each round waits on the sockets whose Probe went out; with none (only
    // loopback, or every bind or send failed) there is nothing to wait for.
    bool waited = false;
    for (int i = count - 1; i >= 0; --i) {
      LocalNetIf &r = ifs[i];
      struct soap *s = ctx[static_cast<size_t>(i)];
      // Loopback stays in state 0: its context is never initialised, and the cleanup relies on
      // that.
      if (strcmp(r.m_cIp, "127.0.0.1") == 0) continue;
      if (state[static_cast<size_t>(i)] == 0) {
        SoapInit(s);
        soap_set_mode(s, SOAP_IO_UDP);
        // Answers to a multicast arrive in a burst and must queue here while the loop is waiting
        // on the other interfaces.
        s->rcvbuf = 256 * 1024;
        if (IsIpv4(r.m_cIp)) {
          // Makes the multicast leave by this interface and not by the default route; IPv4 names
          // the interface by address, IPv6 by index.
          auto *addr = static_cast<struct in_addr *>(soap_malloc(s, sizeof(struct in_addr)));
          if (addr) {
            inet_pton(AF_INET, r.m_cIp, addr);
            s->ipv4_multicast_if = reinterpret_cast<char *>(addr);
          }
        } else {
          s->ipv6_multicast_if = static_cast<unsigned int>(r.m_iIndex);
        }
        // Bound first: the Probe leaves from this socket and the unicast
        // ProbeMatches come back to it.
        bool ok = soap_valid_socket(soap_bind(s, nullptr, 0, 100)) && inner_SendProbe(r.m_cIp, s) == SOAP_OK;
        state[static_cast<size_t>(i)] = ok ? 1 : 2;
      }
      if (state[static_cast<size_t>(i)] == 1) {
        inner_RecvProbeMatches(s, r.m_cIfName);
        waited = true;
      }
    }
    if (!waited) {
      ONVIF_LOG(ONVIF_LOG_INFO, "no probe went out\n");
      break;
    }
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "Timeout : will GetDevInfo");
  ProbeGetDeviceInfo();
  for (int i = 0; i < count; ++i) {
    struct soap *s = ctx[static_cast<size_t>(i)];
    // Only contexts that went through SoapInit may be torn down; the memory itself is returned for
    // all of them.
    if (state[static_cast<size_t>(i)] != 0) SoapUnInit(s);
    PoolFree(s);
  }
  return 0;
}

}  // namespace onvif
