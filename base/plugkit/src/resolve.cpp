/*
 * Asks the system resolver for both address families and returns the first entry that converts to
 * numeric text.
 */
#include "plugkit/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace plugkit {

int ResolveHost(const char *host, char *out, size_t outSize) {
  if (!host || !out || outSize == 0) return EAI_NONAME;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0) return rc;
  // Doubles as the loop's "nothing found yet" mark; setting it to 0 ends the search.
  rc = EAI_NONAME;
  for (addrinfo *p = res; p && rc != 0; p = p->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void *a = nullptr;
    if (p->ai_family == AF_INET) a = &reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr;
    else if (p->ai_family == AF_INET6) a = &reinterpret_cast<sockaddr_in6 *>(p->ai_addr)->sin6_addr;
    if (a && inet_ntop(p->ai_family, a, text, sizeof(text))) {
      size_t n = std::strlen(text);
      if (n >= outSize) n = outSize - 1;
      std::memcpy(out, text, n);
      out[n] = '\0';
      rc = 0;
    }
  }
  // Reached only after a successful lookup, when there is a list to free.
  freeaddrinfo(res);
  return rc;
}

}  // namespace plugkit
