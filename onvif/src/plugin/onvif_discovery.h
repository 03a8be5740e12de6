// WS-Discovery results, the discovery list and local interfaces.
#ifndef ONVIF_DISCOVERY_H
#define ONVIF_DISCOVERY_H

#include <netinet/in.h>
#include <stdint.h>

#include "media/video_size.h"
#include "plugin/onvif_types.h"

struct soap;

namespace onvif {

/* One discovery-list element (344 bytes). */
typedef struct NvsLookInfo {
  char m_cIp[40];
  char m_cIpv6[40];
  int m_iPort;
  char m_cUUID[128];
  char m_cManufacturer[32];
  char m_Hardware[64];
  char m_cMac[32];
  int m_iUpTime;
} NvsLookInfo;

extern adt_dlist *g_tNvsLookList;

typedef struct LocalIpRecord {
  char m_cIp[40];
  int m_iIfId;
  char m_cIfName[40];
  unsigned char m_tAddr[16];
} LocalIpRecord;

typedef struct LocalNetIf {
  char m_cIp[40];
  int m_iIndex;
  char m_cIfName[40];
  uint32_t m_uAddr;
} LocalNetIf;

int onvif_FindLookInfoByIp(adt_dlist *list, const char *ip, NvsLookInfo *out);
/* Exact match of a list UUID (the endpoint's last part followed by "0"). */
int inner_FindLookInfoByUuid(adt_dlist *list, const char *uuid, NvsLookInfo *out);
int onvif_GetLocalNetInterface(LocalNetIf *records, int count);
int onvif_GetLocalIpEx(LocalIpRecord *records, int count);
int GetIp_linux(char (*texts)[40]);
int LocalIfCacheRefresh(char (*texts)[40]);
int LocalIfCacheCount(void);

int onvif_Probe(void);
int ProbeGetDeviceInfo(void);
int inner_SendProbe(const char *localIp, struct soap *soap);
int inner_RecvProbeMatches(struct soap *soap, const char *ifName);
/* Header reader hook of the probe context: unknown header elements are
 * accepted even when marked mustUnderstand. */
int soap_recv_header_search(struct soap *soap, const char *tag);

/* One ProbeMatch as received (the SOAP layer fills it). */
struct ProbeMatchInfo {
  const char *endpoint;  /* may be null */
  const char *scopes;    /* may be null */
  const char *xaddrs;
};
int ProcessProbeMatch(const ProbeMatchInfo &match, const char *ifName);

}  // namespace onvif

#endif
