/* Network helpers of libqorvex: IPv4 address-conflict probe by ARP, the
 * MAC-clash watch, an ICMP delay check bound to an interface, name lookup
 * with a time-out on a pooled thread, the default gateway from the kernel's
 * routing table, link state, and small address conversions and checks.
 *
 * Interface names follow the host's network configuration (Cfg_gNetConfig):
 * without bonding an interface index n is "eth<n>" (counted from 0 for the
 * ARP probe and from 1 for the delay check); with bonding the first four
 * ports are "bond0", and the further ones "bond1" when the second bond is
 * on. */
#ifndef QX_NET_H
#define QX_NET_H

#include <netdb.h>
#include <pthread.h>
#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define QX_ARP_MACS 8        /* answering hosts whose MAC text is kept */
#define QX_MAC_TEXT_SIZE 32  /* one MAC text slot */
#define QX_IPV4_TEXT_SIZE 16
#define QX_IP_TEXT_SIZE 64   /* IPv4 or IPv6 text */
#define QX_HOST_NAME_MAX 128
#define QX_DNS_TIMEOUT 6     /* seconds, GetIPbyDNSV2 */

/* ---- address conflict and delay ---- */

/* Probes whether another host answers ARP for `ip` on the interface (one
 * duplicate-address request, sender address 0.0.0.0), for max(timeout, 1)
 * seconds or until replyLimit replies were counted (replyLimit < 1: the
 * whole time-out). Replies from a MAC already kept are not counted again.
 * 0 no answer, 1 one answer, 2 more answers than requests sent, -1 for a bad
 * argument or a socket or interface failure (also an interface that is down,
 * loopback or without ARP). The MAC texts of up to 8 answering hosts go to
 * macTexts when given. */
QX_API int CheckIp(int interfaceIndex, const char *ip, char (*macTexts)[QX_MAC_TEXT_SIZE],
                   int timeoutSeconds, int replyLimit);
/* Looks for another host using this interface's MAC: sends one ARP request
 * for ipText, then, while listening is on (IfIRecvArp), watches the ARP
 * packets for max(timeout, 1) seconds. 1 when a host with our MAC and
 * another address was seen (its address in peerIpOut, 16 bytes), 0 when
 * none, -1 for a bad argument or a socket or interface failure, -2 when
 * listening is off (the request is still sent). */
QX_API int CheckMac(const char *ipText, const char *interfaceName, char *peerIpOut, int timeoutSeconds);
/* Listening of CheckMac on (non-zero) or off (0, the start state). */
QX_API void IfIRecvArp(int flag);
/* `count` ICMP echo rounds to ip from the interface (counted from 1). Each
 * reply adds one to *repliesOut and the milliseconds since the start to
 * *totalMsOut (each when given). A round waits for its reply up to 1 s, then
 * on stray packets up to 2, 3 and 4 s more. 0 when every round got its
 * reply, -1 otherwise. */
QX_API int CheckNetDelay(int interfaceIndex, const char *ip, int *totalMsOut, int *repliesOut, int count,
                         int timeoutSeconds);

/* ---- name resolution ---- */

#define QX_LOOKUP_RUNNING 255
#define QX_LOOKUP_FOUND 0
#define QX_LOOKUP_FAILED (-1)

/* A lookup shared by the caller and the lookup job; the second of the two
 * to let go frees it. Read m_iStatus and m_pResult under m_tLock. */
typedef struct TIpByNameRecord {
  char m_cHost[QX_HOST_NAME_MAX + 1];
  struct addrinfo m_tHints;  /* any family, stream sockets */
  struct addrinfo *m_pResult;
  int m_iStatus;             /* QX_LOOKUP_* */
  int m_iHandOver;           /* 1 once one side has let go */
  pthread_mutex_t m_tLock;
  pthread_cond_t m_tDone;    /* signalled when the status is set */
} TIpByNameRecord;

/* Resolves host (at most 128 characters) on a pooled thread and waits for
 * its answer up to timeoutSeconds. 0 when resolved in time, -1 otherwise
 * (also for a NULL host or recordOut or a time-out below 1). *recordOut is
 * the record (NULL only when none could be made); release it with
 * FreeIpByNameRecord, also after -1. */
QX_API int GetIpByNameAsync(const char *host, int timeoutSeconds, TIpByNameRecord **recordOut);
/* The caller lets go of its record. */
QX_API void FreeIpByNameRecord(TIpByNameRecord *record);
/* Resolves with a 6-second time-out: the first IPv4 address as text into
 * ipOut (64 bytes), else the first IPv6 one; *familyOut 0 IPv4, 1 IPv6
 * (when given). 0, or -1 for a NULL or empty host, a NULL ipOut, a failed
 * lookup or no address. */
QX_API int GetIPbyDNSV2(const char *host, char *ipOut, int *familyOut);

/* ---- routing and link ---- */

/* IPv4 default gateway of the interface from a netlink route dump into
 * gatewayOut (16 bytes): 0 once the dump was read (gatewayOut unchanged
 * without a default route there), -1 when netlink fails. */
QX_API int get_gateway(char *gatewayOut, const char *interfaceName);
/* Link of "eth<n>" (n at most 8): 0 up, 1 down, 2 undetermined; -1 for n
 * out of range; below 0 when no socket can be opened. */
QX_API int DetectEth0(int n);
/* The device-private ioctl (command 10) on "eth0": the ioctl's result. */
QX_API int DetectEth0Ex(void);

/* ---- addresses ---- */

/* IPv4 address and netmask of the interface as text (16 bytes each, each
 * only when given); 0, or -1 when a query fails or no socket. */
QX_API int get_local_address(char *ipOut, char *maskOut, const char *interfaceName);
/* The six MAC bytes of the interface and a NUL (7 bytes); 0 or -1. */
QX_API int GetNetInterFaceMac(unsigned char *macOut, const char *interfaceName);
/* Of the host's IPv6 addresses of the interface with the current assignment
 * method, the text that sorts first into addrOut (64 bytes) and its prefix
 * length into *prefixOut (when given). 0, or -1 when none matches or an
 * argument is NULL. */
QX_API int NetDevice_GetIpv6AddressUsed(char *addrOut, int *prefixOut, const char *interfaceName);
/* Dotted text of a host-order address (16 bytes); 0 gives "". Returns text. */
QX_API char *IPAddressU32ToChar(uint32_t address, char *text);
/* Host-order value of "a.b.c.d" (missing parts 0); 0 for NULL. */
QX_API uint32_t ipstring2u32(const char *text);
/* Rewrites four dot-separated fields that each begin with a digit as
 * "%d.%d.%d.%d" in place (leading zeros go): 1, else 0 and unchanged. */
QX_API int ChangeIpAddr(char *text);
/* Exactly four decimal fields, digits only: 2 multicast (224-239), 1 other
 * unicast (first 1-255, the rest 0-255), 3 for 0.0.0.0, -1 otherwise. */
QX_API int IsValidIP(const char *text);
/* 0 valid; -1 not IPv6 or NULL; -2 multicast; -3 link-local; -4 loopback;
 * -5 unspecified. */
QX_API int IsValidIPv6(const char *text);
/* For a gateway, link-local allowed: 0 valid; -1 not IPv6 or NULL; 255
 * empty; -2 multicast; -3 loopback; -4 unspecified. */
QX_API int IsValidIpv6Gw(const char *text);
/* 0 IPv4, 1 IPv6, -1 neither, -2 NULL. */
QX_API int detect_ip_type(const char *text);
/* The six ":"-separated fields in reverse order, in place; unchanged when
 * there are not six fields of up to 15 characters or the text is not
 * shorter than size. */
QX_API void ReverseMAC(char *text, int size);
/* Upper-case / lower-case the first 17 characters in place. */
QX_API void ConverseMAC(char *text);
QX_API void ConverseLowMAC(char *text);
/* 0 for a usable MAC given with its octets in reverse order; -1 for NULL,
 * all zeros or a group address. */
QX_API int Check_Mac_Rationality(const unsigned char *mac);
/* Internet checksum (RFC 1071) of length bytes, ready to store as is. */
QX_API unsigned short cal_chksum(const void *data, int length);
/* A random port in [minimum, 65535] from a generator of its own. */
QX_API int GetRandomPort(int minimum);

QX_END_DECLS

#endif
