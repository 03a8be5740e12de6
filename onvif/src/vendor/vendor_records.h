// The manager's records of a camera activation and an IP change, as the
// command slot hands them to every vendor protocol.
#ifndef ONVIF_VENDOR_RECORDS_H
#define ONVIF_VENDOR_RECORDS_H

#include <string.h>

namespace onvif {

/* Results of an activation or an IP change through a vendor protocol. */
#define VENDOR_DONE 0
#define VENDOR_REFUSED -1   /* the camera refused, or the request was not sent */
#define VENDOR_NO_ANSWER -2 /* the camera did not answer in time */
/* The address changed; the protocol carries no DNS server, so the one asked
 * for was not set. */
#define VENDOR_DONE_NO_DNS 1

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

/* A text field holds a whole value only when it ends inside the field: a
 * longer one is refused, never cut. */
inline bool VendorTextFits(const char *field, size_t size) { return strnlen(field, size) < size; }

}  // namespace onvif

#endif
