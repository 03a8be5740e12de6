// RSA signatures (PKCS#1 v1.5, MD5 digest type), RSA-OAEP strings and key
// pair files.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qxsecu_internal.h"

using seckit::Ptr;
using seckit::ReadError;

namespace {

// Signs and verifies MD5 digests, encrypts and decrypts short strings with RSA-OAEP, and writes
// new key pairs. The operations on existing keys follow one path: check the arguments, read the
// key from its file, compare the buffer size with the key size, then run OpenSSL on a context from
// OpContext. That size check has to wait for the key, because the RSA block is as long as the key.
// Signing also loads the library's texts first, since the private key's passphrase is among them.
constexpr int kSignedDigest = 16;     // an MD5 digest
constexpr int kRsa1024Bytes = 128;    // the smallest output the calls take
constexpr int kKeyBits = 1024;
constexpr unsigned long kExponent = 65537;

// Printing also empties OpenSSL's error queue for this thread, so old errors do not show up in a
// later report. The return value lets callers end with "return Failed()".
int Failed() {
  ERR_print_errors_fp(stdout);
  return QXSEC_FAILED;
}

// An OpenSSL operation context on key with the given padding.
Ptr<EVP_PKEY_CTX> OpContext(EVP_PKEY *key, int (*init)(EVP_PKEY_CTX *), int padding) {
  // The init call must come before the padding, because OpenSSL refuses the padding setting on a
  // context with no operation chosen. A null result covers failure at any of the three steps, so
  // callers test just the pointer.
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) return nullptr;
  return ctx;
}

// Naming the digest type makes PKCS#1 v1.5 wrap the 16 bytes in an MD5 DigestInfo. The bytes are
// not hashed again, and signer and verifier must both set it to agree.
bool SetMd5(EVP_PKEY_CTX *ctx) { return EVP_PKEY_CTX_set_signature_md(ctx, EVP_md5()) > 0; }

}  // namespace

int qxsec_CalcSign_V0031(const unsigned char *digest, int digestLength, const char *privateKeyPath,
                         unsigned char *out, int outSize) {
  // The signature covers the first 16 bytes of digest; a larger digestLength is accepted but the
  // rest is ignored.
  if (digest == nullptr || digestLength < kSignedDigest || privateKeyPath == nullptr || out == nullptr ||
      outSize <= kRsa1024Bytes)
    return QXSEC_BAD_ARGUMENT;
  qxsecu::Texts texts;
  int r = qxsecu::LoadTexts(&texts);
  if (r != QXSEC_OK) return r;
  Ptr<EVP_PKEY> key = seckit::ReadPrivateKeyFile(privateKeyPath, texts.Get(qxsecu::kSignPassphrase), nullptr);
  if (!key) return Failed();
  int size = seckit::KeyBytes(key.get());
  // The buffer must be at least one byte larger than the signature. A 2048-bit key signs into 256
  // bytes, so outSize must be 257 or more, and the memset below leaves a zero after the signature.
  if (outSize <= size) return QXSEC_KEY_TOO_LARGE;
  Ptr<EVP_PKEY_CTX> ctx = OpContext(key.get(), EVP_PKEY_sign_init, RSA_PKCS1_PADDING);
  size_t len = static_cast<size_t>(size);
  std::memset(out, 0, static_cast<size_t>(outSize));
  if (!ctx || !SetMd5(ctx.get()) || EVP_PKEY_sign(ctx.get(), out, &len, digest, kSignedDigest) <= 0)
    return Failed();
  return QXSEC_OK;
}

int qxsec_VerifySign_V0031(const unsigned char *signature, int signatureLength, const char *publicKeyPath,
                           const unsigned char *digest, int digestLength) {
  // signatureLength is the size of the buffer, not of the signature: for a 1024-bit key 128 is
  // refused and 129 passes. Just the first KeyBytes bytes are verified.
  if (signature == nullptr || signatureLength <= kRsa1024Bytes || publicKeyPath == nullptr ||
      digest == nullptr || digestLength < kSignedDigest)
    return QXSEC_BAD_ARGUMENT;
  Ptr<EVP_PKEY> key = seckit::ReadPublicKeyFile(publicKeyPath, nullptr);
  if (!key) return Failed();
  int size = seckit::KeyBytes(key.get());
  if (signatureLength < size) return QXSEC_FAILED;
  Ptr<EVP_PKEY_CTX> ctx = OpContext(key.get(), EVP_PKEY_verify_init, RSA_PKCS1_PADDING);
  if (!ctx || !SetMd5(ctx.get())) return Failed();
  // The result is 1 for a match, 0 for a mismatch and negative for an error, so it must be
  // compared with 1. The queue is cleared because a plain mismatch also leaves errors there.
  int ok = EVP_PKEY_verify(ctx.get(), signature, static_cast<size_t>(size), digest, kSignedDigest);
  ERR_clear_error();
  return ok == 1 ? QXSEC_OK : QXSEC_FAILED;
}

namespace qxsecu {

int OaepEncryptFile(const unsigned char *in, size_t length, const char *publicKeyPath, unsigned char *out,
                    int outSize) {
  ReadError why;
  Ptr<EVP_PKEY> key = seckit::ReadPublicKeyFile(publicKeyPath, &why);
  // A missing key file gets its own code, while a file that is there but gives no key is reported
  // through Failed.
  if (!key) return why == ReadError::kNoFile ? QXSEC_NO_KEY_FILE : Failed();
  int size = seckit::KeyBytes(key.get());
  if (outSize <= size) return QXSEC_KEY_TOO_LARGE;
  Ptr<EVP_PKEY_CTX> ctx = OpContext(key.get(), EVP_PKEY_encrypt_init, RSA_PKCS1_OAEP_PADDING);
  size_t len = static_cast<size_t>(size);
  std::memset(out, 0, static_cast<size_t>(outSize));
  // OAEP takes up part of the block: with its default SHA-1 a 128-byte key carries at most 128 - 2
  // * 20 - 2 = 86 bytes, and a longer input fails here. The padding is random, so equal inputs
  // give different outputs.
  if (!ctx || EVP_PKEY_encrypt(ctx.get(), out, &len, in, length) <= 0) return Failed();
  return QXSEC_OK;
}

int OaepDecryptFile(const unsigned char *in, int inLength, const char *privateKeyPath, const char *passphrase,
                    unsigned char *out, int outSize, size_t *written) {
  *written = 0;
  ReadError why;
  Ptr<EVP_PKEY> key = seckit::ReadPrivateKeyFile(privateKeyPath, passphrase, &why);
  if (!key) return why == ReadError::kNoFile ? QXSEC_NO_KEY_FILE : Failed();
  int size = seckit::KeyBytes(key.get());
  if (inLength < size) return QXSEC_BAD_ARGUMENT;
  Ptr<EVP_PKEY_CTX> ctx = OpContext(key.get(), EVP_PKEY_decrypt_init, RSA_PKCS1_OAEP_PADDING);
  // OpenSSL wants room for a full key-sized block even when the text is short, so decryption goes
  // to this buffer and the caller's out may be smaller.
  std::vector<unsigned char> clear(static_cast<size_t>(size));
  size_t len = clear.size();
  std::memset(out, 0, static_cast<size_t>(outSize));
  if (!ctx || EVP_PKEY_decrypt(ctx.get(), clear.data(), &len, in, static_cast<size_t>(size)) <= 0)
    return Failed();
  *written = std::min(len, static_cast<size_t>(outSize));
  std::memcpy(out, clear.data(), *written);
  OPENSSL_cleanse(clear.data(), clear.size());
  return QXSEC_OK;
}

}  // namespace qxsecu

int qxsec_ASymEncFunc_V0021(const unsigned char *in, int length, const char *publicKeyPath,
                            unsigned char *out, int outSize) {
  // A longer input is refused whole: cutting it would lose data and say 0.
  if (in == nullptr || length <= 0 || length > QXSEC_OAEP_MAX_INPUT || publicKeyPath == nullptr ||
      out == nullptr || outSize <= kRsa1024Bytes)
    return QXSEC_BAD_ARGUMENT;
  return qxsecu::OaepEncryptFile(in, static_cast<size_t>(length), publicKeyPath, out, outSize);
}

int qxsec_ASymDecFunc_V0021(const unsigned char *in, int inLength, const char *privateKeyPath,
                            const char *passphrase, unsigned char *out, int outSize) {
  if (in == nullptr || inLength <= kRsa1024Bytes || privateKeyPath == nullptr || out == nullptr ||
      outSize <= 0)
    return QXSEC_BAD_ARGUMENT;
  // OaepDecryptFile clears no more than the capped size it is given, and nothing if the key cannot
  // be read. Clearing here covers the whole buffer in both cases.
  std::memset(out, 0, static_cast<size_t>(outSize));
  size_t written;
  return qxsecu::OaepDecryptFile(in, inLength, privateKeyPath, passphrase, out,
                                 std::min(outSize, QXSEC_OAEP_MAX_INPUT), &written);
}

int qxsec_GenRsaKeyFile_V0012(const char *privateKeyPath, const char *publicKeyPath) {
  if (privateKeyPath == nullptr || publicKeyPath == nullptr) return QXSEC_BAD_ARGUMENT;
  Ptr<EVP_PKEY> key = seckit::GenerateRsa(kKeyBits, kExponent);
  if (!key) {
    ERR_print_errors_fp(stdout);
    return QXSEC_SYSTEM;
  }
  // The public file is written only once the private one has succeeded. Failure of either gives
  // the same code, unlike a failed key generation above.
  if (seckit::WritePrivateKeyFile(privateKeyPath, key.get(), nullptr) != 0 ||
      seckit::WritePublicKeyFile(publicKeyPath, key.get()) != 0)
    return QXSEC_NO_KEY_FILE;
  return QXSEC_OK;
}
