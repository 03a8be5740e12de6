/*
 * Reads, generates and writes RSA keys as PEM through OpenSSL. The file readers open their input
 * through OpenRead and tell a file that did not open from content that did not parse. The writers
 * first build the whole PEM text in a memory BIO, and only then does WriteBioFile hand it to
 * qx::WriteFileReplace with the file mode, so a failed encoding leaves the target path alone.
 * Objects held in Ptr are freed on early returns.
 */
#include "seckit.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstring>

#include "qx_filewrite.h"

namespace seckit {
namespace {

// Hands OpenSSL the caller's pass phrase; without one an encrypted key is
// refused instead of prompting on a terminal (a daemon would hang there).
int PassPhrase(char *buf, int size, int /*rwflag*/, void *u) {
  if (u == nullptr) return -1;
  const char *pass = static_cast<const char *>(u);
  size_t n = std::strlen(pass);
  // A phrase longer than OpenSSL's buffer is refused, because a shortened one would be a different
  // phrase. The bytes go in without a NUL; the returned length marks their end.
  if (n > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, pass, n);
  return static_cast<int>(n);
}

Ptr<BIO> OpenRead(const char *path, ReadError *error) {
  Ptr<BIO> in(path ? BIO_new_file(path, "rb") : nullptr);
  if (!in && error) *error = ReadError::kNoFile;
  return in;
}

}  // namespace

Ptr<EVP_PKEY> ReadPrivateKey(BIO *in, const char *passphrase) {
  // The phrase travels as the callback's opaque argument. Dropping const is harmless because
  // PassPhrase only reads it.
  return Ptr<EVP_PKEY>(
      PEM_read_bio_PrivateKey(in, nullptr, PassPhrase, const_cast<char *>(passphrase)));
}

Ptr<EVP_PKEY> ReadPrivateKeyFile(const char *path, const char *passphrase, ReadError *error) {
  if (error) *error = ReadError::kNone;
  Ptr<BIO> in = OpenRead(path, error);
  if (!in) return nullptr;
  Ptr<EVP_PKEY> key = ReadPrivateKey(in.get(), passphrase);
  if (!key && error) *error = ReadError::kBadContent;
  return key;
}

Ptr<EVP_PKEY> ReadPublicKeyFile(const char *path, ReadError *error) {
  if (error) *error = ReadError::kNone;
  Ptr<BIO> in = OpenRead(path, error);
  if (!in) return nullptr;
  // No structure named: the decoder takes PKCS#1 and SubjectPublicKeyInfo.
  EVP_PKEY *key = nullptr;
  // The context keeps the address of key and fills it during OSSL_DECODER_from_bio, so key must
  // stay in scope until the decoding is done.
  OSSL_DECODER_CTX *dctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA",
                                                         EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (dctx == nullptr || OSSL_DECODER_from_bio(dctx, in.get()) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(dctx);
  if (key == nullptr && error) *error = ReadError::kBadContent;
  return Ptr<EVP_PKEY>(key);
}

Ptr<EVP_PKEY> GenerateRsa(int bits, unsigned long exponent) {
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Ptr<BIGNUM> e(BN_new());
  if (!ctx || !e || BN_set_word(e.get(), exponent) != 1) return nullptr;
  EVP_PKEY *key = nullptr;
  // The order matters: size and exponent can only be set on a context already initialised for key
  // generation. The set1 call copies the exponent, so e stays owned here.
  if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0)
    return nullptr;
  return Ptr<EVP_PKEY>(key);
}

int WritePrivateKeyFile(const char *path, EVP_PKEY *key, const char *passphrase) {
  Ptr<BIO> bio(BIO_new(BIO_s_secmem()));
  if (!bio || key == nullptr) return -1;
  const EVP_CIPHER *cipher = passphrase ? EVP_des_ede3_cbc() : nullptr;
  unsigned char *kstr = reinterpret_cast<unsigned char *>(const_cast<char *>(passphrase));
  int klen = passphrase ? static_cast<int>(std::strlen(passphrase)) : 0;
  if (PEM_write_bio_PrivateKey_traditional(bio.get(), key, cipher, kstr, klen, nullptr, nullptr) != 1)
    return -1;
  // The key bytes stay in the secure-memory BIO, which clears them on free.
  return WriteBioFile(path, bio.get(), 0600);
}

int WritePublicKeyFile(const char *path, EVP_PKEY *key) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || key == nullptr || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return -1;
  return WriteBioFile(path, bio.get(), 0644);
}

int WriteBioFile(const char *path, BIO *bio, mode_t mode) {
  char *data = nullptr;
  // The pointer is lent by the BIO, which must live until the write returns. An empty BIO gives -1
  // before the path is touched.
  long n = BIO_get_mem_data(bio, &data);
  if (n <= 0 || data == nullptr) return -1;
  return qx::WriteFileReplace(path, data, static_cast<size_t>(n), mode);
}

// For a 2048-bit RSA key this is 256.
int KeyBytes(EVP_PKEY *key) { return key ? EVP_PKEY_get_size(key) : 0; }

}  // namespace seckit
