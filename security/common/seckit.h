// OpenSSL helpers shared by libqxencrypt and libqxsecu.
#ifndef QX_SECKIT_H
#define QX_SECKIT_H

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/types.h>

#include <memory>
#include <string>

namespace seckit {

struct Free {
  void operator()(BIO *p) const { BIO_free_all(p); }
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
  void operator()(BIGNUM *p) const { BN_free(p); }
  void operator()(X509 *p) const { X509_free(p); }
  void operator()(X509_REQ *p) const { X509_REQ_free(p); }
  void operator()(X509_NAME *p) const { X509_NAME_free(p); }
  void operator()(PKCS7 *p) const { PKCS7_free(p); }
  void operator()(ASN1_OCTET_STRING *p) const { ASN1_OCTET_STRING_free(p); }
  void operator()(BASIC_CONSTRAINTS *p) const { BASIC_CONSTRAINTS_free(p); }
  void operator()(GENERAL_NAMES *p) const { GENERAL_NAMES_free(p); }
  void operator()(GENERAL_NAME *p) const { GENERAL_NAME_free(p); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Free>;

// Why a key could not be read.
enum class ReadError { kNone, kNoFile, kBadContent };

// Reads a private key (traditional or PKCS#8 PEM). An encrypted key needs
// passphrase: with NULL the read fails at once instead of asking on a
// terminal.
Ptr<EVP_PKEY> ReadPrivateKey(BIO *in, const char *passphrase);
Ptr<EVP_PKEY> ReadPrivateKeyFile(const char *path, const char *passphrase, ReadError *error);
// Reads an RSA public key, PKCS#1 or SubjectPublicKeyInfo PEM.
Ptr<EVP_PKEY> ReadPublicKeyFile(const char *path, ReadError *error);

// A new RSA key; NULL when OpenSSL refuses the size or exponent.
Ptr<EVP_PKEY> GenerateRsa(int bits, unsigned long exponent);

// Writes the key as traditional RSA private-key PEM (DES-EDE3-CBC under
// passphrase when it is not NULL) to a file created owner-only before any
// byte goes in, replacing path only when whole. 0 or -1.
int WritePrivateKeyFile(const char *path, EVP_PKEY *key, const char *passphrase);
// SubjectPublicKeyInfo PEM. 0 or -1.
int WritePublicKeyFile(const char *path, EVP_PKEY *key);
// Writes what a memory BIO holds to path with mode. 0 or -1.
int WriteBioFile(const char *path, BIO *bio, mode_t mode);

// Size in bytes of an RSA result under key.
int KeyBytes(EVP_PKEY *key);

}  // namespace seckit

#endif
