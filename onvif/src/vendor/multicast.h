// One-shot datagram exchange per network interface: a request goes to a
// multicast group or the broadcast address on every interface, and every
// datagram that comes back within the exchange time goes to a callback.
#ifndef ONVIF_VENDOR_MULTICAST_H
#define ONVIF_VENDOR_MULTICAST_H

#include <stddef.h>

namespace onvif {

/* The largest UDP payload plus a terminator. */
#define MULTICAST_BUF_SIZE 65536
#define MULTICAST_MAX_PAYLOAD 65535

/* `buf` is NUL-terminated after `len` bytes. `host` is the sender's address
 * as numeric text, `ifname` the arrival interface ("" when unknown). */
typedef void (*MulticastReplyCb)(const char *buf, int len, const char *host, const char *ifname, void *arg);

typedef struct MulticastRequest {
  const char *buf;  /* request datagram; null for MulticastInteraction2 */
  int len;
  const char *ip;   /* numeric target address text */
  int port;
  int timeout;      /* seconds */
  void *arg;        /* handed to every reply callback */
  MulticastReplyCb reply;
} MulticastRequest;

/* Next (target, request) pair: 0 and the four outputs set, or non-zero when
 * there are no more targets. `ip` holds `ipSize` bytes. */
typedef int (*MulticastNextTarget)(char *ip, size_t ipSize, int *port, const char **buf, int *len, void *genArg);

int MulticastInteraction(MulticastRequest *req);
int MulticastInteraction2(MulticastRequest *req, MulticastNextTarget next, void *genArg);
/* Ends every exchange running in any thread. */
void MulticastShutdown(void);

/* Length of an exchange second in milliseconds (1000; tests shorten it). */
void MulticastSetSecondMs(int ms);
int MulticastGetSecondMs(void);

/* Internal helpers, visible for tests. */
int numberip2struct(const char *ip, int port, void *addr, unsigned *addrLen);
typedef void (*MulticastIfFn)(const void *sockaddr, const char *ifname, void *arg);
int ForEachInterface(MulticastIfFn fn, void *arg);

}  // namespace onvif

#endif
