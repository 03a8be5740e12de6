// Codec pieces shared by libother's sources.
#ifndef OTHER_CODEC_H
#define OTHER_CODEC_H

#include <cstddef>

namespace other {

// base64 of `length` bytes with "=" padding and a NUL; needs
// 4 * ceil(length / 3) + 1 bytes. Returns the text length, or -1.
int Base64Encode(const unsigned char *in, size_t length, char *out, size_t outSize);

}  // namespace other

#endif
