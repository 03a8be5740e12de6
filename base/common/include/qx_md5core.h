/* MD5 (RFC 1321) core shared by the libraries that carry an MD5 of their own:
 * compiled into each one and never exported, so their public MD5 names stay
 * apart. The state is kept as three fields so each library can keep its own
 * context record. */
#ifndef QX_MD5CORE_H
#define QX_MD5CORE_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

namespace qx {

void Md5Start(uint32_t state[4], uint64_t *bits, unsigned char buffer[64]);
void Md5Feed(uint32_t state[4], uint64_t *bits, unsigned char buffer[64], const void *data,
             size_t length);
/* Writes the digest; the caller clears its context. */
void Md5Finish(uint32_t state[4], uint64_t *bits, unsigned char buffer[64], unsigned char digest[16]);
/* One call over a buffer. */
void Md5Digest(const void *data, size_t length, unsigned char digest[16]);
/* 32 lower-case hex digits and a NUL. */
void Md5Hex(const unsigned char digest[16], char text[33]);

}  // namespace qx
#endif

#endif
