// Dahua cameras on the LAN: their search (a binary broadcast and DHIP JSON
// datagrams to 239.255.255.251), activation (first account, wrapped in
// AES-256 under the camera's RSA key) and IPv4 change (MD5 proof).
#ifndef ONVIF_VENDOR_DAHUA_H
#define ONVIF_VENDOR_DAHUA_H

#include "feedbay_module.h"
#include "vendor/vendor_records.h"

namespace onvif {

#define DH_GROUP "239.255.255.251"
#define DH_PORT 37810
#define DH_PORT2 37820
#define DH_BINARY_PORT 5050
#define DH_EXCHANGE_SECONDS 5
#define DH_IPCHANGE_SECONDS 3
#define DH_MAX_SEARCH_RECORDS 129
#define DH_HEADER_SIZE 32
#define DH_MAC_LEN 17
/* Longest plaintexts one activation step carries. */
#define DH_ACCOUNT_PLAIN_MAX 79
#define DH_ACCESS_PLAIN_MAX 127

int dh_Init(void);
int dh_Probe(void);
int dh_SendSearch(void);
int dh_activate(void *vchan, const VendorActivateRecord *record);
int dh_ChangeIp(const VendorIpChangeRecord *record);
int dh_assert_bylock(const char *mac);
int dh_SetConnectEnable(int mask);
int dh_GetConnectEnable(void);

/* The broadcast target of the binary search ("255.255.255.255"). */
void dh_SetBroadcast(const char *ip);

/* Request builders: the datagram into `out` (`size` bytes), its length, or
 * -1 when it does not fit or an inserted value is refused. Visible for
 * tests. */
int dh_MakeBinarySearchReq(unsigned char *out, int size);
int dh_MakeSearchReq(unsigned char *out, int size);

/* Tests: empties the MAC list. */
void dh_ResetForTest(void);
/* Tests and the fuzz harness: one search reply (DHIP or an answer to the
 * binary broadcast) from `host` on `ifname`, as the exchange hands it over. */
void inner_DhSearchReply(const char *buf, int len, const char *host, const char *ifname);
/* The fuzz harness: one reply to an exchange of the camera at 10.78.0.2
 * (MAC a0:bd:1d:11:22:33) read as encryption information (and its key
 * built) and as an address-change answer; 1 when a key was built, 0 when
 * the reply was taken, -1 when not. */
int inner_DhSessionReply(const char *buf, int len, const char *host);

}  // namespace onvif

#endif
