// Cipher pieces the vendor protocols share, and their settings file.
#ifndef ONVIF_VENDOR_CRYPTO_H
#define ONVIF_VENDOR_CRYPTO_H

#include <openssl/evp.h>
#include <stddef.h>

#include <string>

namespace onvif {
namespace vendor {

std::string Base64(const unsigned char *data, size_t len);

// AES over whole blocks, no padding (`cipher` gives mode and key size;
// `iv` null for ECB). False when `len` is not a block multiple or OpenSSL
// fails.
bool AesEncrypt(const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv,
                const unsigned char *in, int len, unsigned char *out);

// Value of `name` in the owner-only settings file "/dvrfile/onvif_vendor.conf"
// (under QX_ROOTDIR; lines "name=value", "#" comments), else `fallback`.
// False when the file exists but is refused (not owner-only, not a regular
// file, too large); a line says why, never a value.
bool Setting(const char *name, const char *fallback, std::string *value);

}  // namespace vendor
}  // namespace onvif

#endif
