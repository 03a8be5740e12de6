// New network settings for a camera found by the search, then its reboot.
#ifndef ONVIF_IPCHANGE_H
#define ONVIF_IPCHANGE_H

#include "plugin/onvif_types.h"

namespace onvif {

typedef struct TIpChangeV4 {
  char m_strMac[40]; /* the camera's UUID text from the search */
  char m_strIP[40];
  char m_strSubMask[40];
  char m_strGateWay[40];
  char m_strDNS[40];
  char m_strUsr[40];
  char m_strPwd[40];
} TIpChangeV4;

typedef struct TIpChangeV6 {
  char m_strMac[40];
  char m_strIP[64];
  int m_iPrefixLen;
  char m_strGateWay[64];
  char m_strDNS[64];
  char m_strUsr[40];
  char m_strPwd[40];
} TIpChangeV6;

/* 0 done; -1 bad request, unknown camera or refused credentials; -2 the
 * camera could not be reached; -3 a write or the reboot failed. */
int onvif_ChangeIp(const TIpChangeV4 *req);
int onvif_ChangeIpV6(const TIpChangeV6 *req);
/* 0 not a dotted IPv4 text, 2 multicast, 3 a contiguous mask, 1 other. */
int inner_CheckIpv4Text(const char *text);
/* Module slot 47: an IPv4 change record. */
int nvs_ChangeIp(void *rec);

static_assert(sizeof(TIpChangeV4) == 280, "IPv4 change record");
static_assert(sizeof(TIpChangeV6) == 316, "IPv6 change record");

}  // namespace onvif

#endif
