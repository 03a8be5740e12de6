// Name resolution of camera addresses: a host name to the numeric text of
// its first IPv4 or IPv6 address.
#ifndef PLUGKIT_RESOLVE_H
#define PLUGKIT_RESOLVE_H

#include <cstddef>

namespace plugkit {

// Writes the numeric address of `host` into out (cut to outSize - 1
// characters). 0, the resolver's EAI_* error, or EAI_NONAME when the
// answer holds no IPv4 or IPv6 address.
int ResolveHost(const char *host, char *out, size_t outSize);

}  // namespace plugkit

#endif
