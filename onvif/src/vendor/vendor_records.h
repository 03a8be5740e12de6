// The manager's records of a camera activation and an IP change, as the
// command slot hands them to every vendor protocol.
#ifndef ONVIF_VENDOR_RECORDS_H
#define ONVIF_VENDOR_RECORDS_H

namespace onvif {

/* The channel information whose user name and password are the new
 * account, then the camera's MAC text. */
typedef struct VendorActivateRecord {
  unsigned char m_stIpChnMsg[520]; /* the manager's TIpChanInfor */
  char m_strMac[40];
} VendorActivateRecord;

typedef struct VendorIpChangeRecord {
  char m_strMac[40];
  char m_strIP[40];
  char m_strSubMask[40];
  char m_strGateWay[40];
  char m_strDNS[40];
  char m_strUsr[40];
  char m_strPwd[40];
} VendorIpChangeRecord;

}  // namespace onvif

#endif
