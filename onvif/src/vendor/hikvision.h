// Hikvision cameras on the LAN: their multicast search, activation (first
// password), IPv4 change, and ONVIF enabling over their HTTP interface.
#ifndef ONVIF_VENDOR_HIKVISION_H
#define ONVIF_VENDOR_HIKVISION_H

#include "feedbay_module.h"

namespace onvif {

struct TNvsCtrl;

#define HK_PORT 37020
#define HK_EXCHANGE_SECONDS 5
#define HK_MAX_SEARCH_RECORDS 129
#define HK_MAX_PASSWORD 16 /* one AES block carries the new password */

/* The manager's activation record: the channel information whose user name
 * and password are the new account, then the camera's MAC text. */
typedef struct HkActivateRecord {
  unsigned char m_stIpChnMsg[520]; /* the manager's TIpChanInfor */
  char m_strMac[40];
} HkActivateRecord;

/* The manager's IP-change record. */
typedef struct HkIpChangeRecord {
  char m_strMac[40];
  char m_strIP[40];
  char m_strSubMask[40];
  char m_strGateWay[40];
  char m_strDNS[40];
  char m_strUsr[40];
  char m_strPwd[40];
} HkIpChangeRecord;

int hk_Init(void);
int hk_Probe(void);
int hk_SendSearch(void);
int hk_activate(void *vchan, const HkActivateRecord *record);
int hk_ChangeIp(const HkIpChangeRecord *record);
int hk_assert_bylock(const char *mac);
int hk_SetConnectEnable(int mask);
int hk_GetConnectEnable(void);

/* ONVIF enabling before a logon: 0 when the recorder's user was added as
 * the camera's ONVIF administrator, HK_ONVIF_READY when the camera already
 * has an ONVIF "admin" user (nothing to do), -1 on failure. 0 too while the
 * protocol is switched off. */
#define HK_ONVIF_READY 1
int hk_Onvif(struct TNvsCtrl *device);
/* File name of the transfer library bound at run time ("libcurl.so"). */
void hk_SetCurlLibrary(const char *name);

/* The multicast group text ("239.255.255.250"). */
void hk_SetGroup(const char *group);

/* Tests: empties the MAC list. */
void hk_ResetForTest(void);
/* Tests and the fuzz harness: one search reply from `host` on `ifname`, as
 * the multicast exchange hands it over. */
void inner_HkSearchReply(const char *buf, int len, const char *host, const char *ifname);

}  // namespace onvif

#endif
