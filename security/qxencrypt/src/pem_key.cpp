// RSA private keys: generation, reading back, public half, and the checks
// of a certificate against a key.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <climits>
#include <cstdint>
#include <ctime>

#include "pem_internal.h"

using qxpem::Ptr;

namespace {

// A validity time as seconds since the epoch, held to the 32-bit clock.
// Counted on the calendar, not through timegm: with a 32-bit time_t a date
// past 2038 would come back as -1.
bool EpochSeconds(const ASN1_TIME *t, int32_t *out) {
  struct tm tm {};
  // A null time is refused here because ASN1_TIME_to_tm would take it as the current time.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  // Month 0 and day 1 of year 70 make 1 January 1970; tm_mday has to be set because days count
  // from 1.
  struct tm epoch {};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  int days = 0, secs = 0;
  if (OPENSSL_gmtime_diff(&days, &secs, &epoch, &tm) != 1) return false;
  // Widened before multiplying, since days * 86400 can pass the int range. 19 January 2038
  // 03:14:08 gives 24855 * 86400 + 11648 = 2147483648, which the next line lowers to 2147483647.
  int64_t s = static_cast<int64_t>(days) * 86400 + secs;
  if (s > INT32_MAX) s = INT32_MAX;
  if (s < INT32_MIN) s = INT32_MIN;
  *out = static_cast<int32_t>(s);
  return true;
}

// bn starts null so that OpenSSL allocates the number, and the returned Ptr owns it. A key without
// the named parameter gives null.
Ptr<BIGNUM> RsaParam(EVP_PKEY *key, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
  return Ptr<BIGNUM>(bn);
}

}  // namespace

int qxpem_create_pem(const char *path, const char *passphrase, int exponent, int bits) {
  // Refusing exponents up to 2 also keeps the cast to unsigned long below from turning a negative
  // value into a huge one.
  if (bits <= 0 || exponent <= 2) {
    PEM_ERROR("_e = %d _bits = %d !", exponent, bits);
    return -1;
  }
  if (path == nullptr) {
    PEM_ERROR("path is NULL !");
    return -1;
  }
  Ptr<EVP_PKEY> key = seckit::GenerateRsa(bits, static_cast<unsigned long>(exponent));
  if (!key) {
    PEM_ERROR("RSA_generate_key_ex failed !");
    return -1;
  }
  if (seckit::WritePrivateKeyFile(path, key.get(), passphrase) != 0) {
    PEM_ERROR("PEM_write_bio_RSAPrivateKey failed ! %s", path);
    return -1;
  }
  return 1;
}

// The key is read without a pass phrase, rewritten as traditional PEM and copied by whole lines,
// so the result is a byte count and buffer gets no NUL.
int qxpem_get_privatekey(const char *path, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    PEM_ERROR("buffer[%p] size[%d] err", static_cast<void *>(buffer), size);
    return -1;
  }
  Ptr<EVP_PKEY> key = qxpem::ReadKey(path, nullptr);
  if (!key) return -1;
  // The null cipher below writes the private key in the clear, so its text goes to OpenSSL's
  // secure heap where one is set up.
  Ptr<BIO> text(BIO_new(BIO_s_secmem()));
  if (!text || PEM_write_bio_PrivateKey_traditional(text.get(), key.get(), nullptr, nullptr, 0,
                                                    nullptr, nullptr) != 1) {
    PEM_ERROR("PEM_write_bio_PrivateKey failed !");
    return -1;
  }
  return qxpem::CopyLines(text.get(), buffer, size);
}

int qxpem_get_cert(const char *path, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    PEM_ERROR("buffer[%p] size[%d] err", static_cast<void *>(buffer), size);
    return -1;
  }
  Ptr<X509> cert = qxpem::ReadCert(path);
  if (!cert) return -1;
  Ptr<BIO> text(BIO_new(BIO_s_mem()));
  if (!text || PEM_write_bio_X509(text.get(), cert.get()) != 1) {
    PEM_ERROR("PEM_write_bio_X509 failed !");
    return -1;
  }
  return qxpem::CopyLines(text.get(), buffer, size);
}

int qxpem_get_pubkey(const char *keyPath, const char *passphrase, const char *outPath) {
  Ptr<EVP_PKEY> key = qxpem::ReadKey(keyPath, passphrase);
  if (!key) return -1;
  // RSA-PSS keys have an id of their own and are refused here too.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    PEM_ERROR("EVP_PKEY_get1_RSA failed !");
    return -1;
  }
  if (outPath == nullptr || seckit::WritePublicKeyFile(outPath, key.get()) != 0) {
    PEM_ERROR("PEM_write_bio_RSA_PUBKEY failed ! %s", outPath ? outPath : "(null)");
    return -1;
  }
  return 1;
}

int qxpem_get_cert_expire(const char *pem, int pemLength, int32_t *notBefore, int32_t *notAfter) {
  if (pem == nullptr || pemLength <= 0 || notBefore == nullptr || notAfter == nullptr) {
    PEM_ERROR("argument err");
    return -1;
  }
  Ptr<X509> cert = qxpem::CertFromMemory(pem, pemLength);
  if (!cert) return -1;
  // notBefore is stored before notAfter is converted, so a failure can leave it written; both
  // values count only when the result is 0.
  if (!EpochSeconds(X509_get0_notBefore(cert.get()), notBefore) ||
      !EpochSeconds(X509_get0_notAfter(cert.get()), notAfter)) {
    PEM_ERROR("ASN1_TIME_to_tm failed !");
    return -1;
  }
  return 0;
}

// Compares the modulus, then the public exponent, of the two keys. Only 0 means a match: a
// difference returns BN_cmp's -1 or 1, and failures return -1 as well.
int qxpem_match_pk_cert(const char *certPem, int certLength, const char *keyPem, int keyLength) {
  if (certPem == nullptr || certLength <= 0 || keyPem == nullptr || keyLength <= 0) {
    PEM_ERROR("argument err");
    return -1;
  }
  Ptr<X509> cert = qxpem::CertFromMemory(certPem, certLength);
  if (!cert) return -1;
  Ptr<EVP_PKEY> key = qxpem::KeyFromMemory(keyPem, keyLength);
  if (!key) return -1;
  // Borrowed from cert, so it is not put in a Ptr and is valid only while cert lives.
  EVP_PKEY *certKey = X509_get0_pubkey(cert.get());
  Ptr<BIGNUM> cn = RsaParam(certKey, OSSL_PKEY_PARAM_RSA_N), ce = RsaParam(certKey, OSSL_PKEY_PARAM_RSA_E);
  Ptr<BIGNUM> kn = RsaParam(key.get(), OSSL_PKEY_PARAM_RSA_N), ke = RsaParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!cn || !ce || !kn || !ke) {
    PEM_ERROR("not an RSA key !");
    return -1;
  }
  int r = BN_cmp(cn.get(), kn.get());
  if (r != 0) {
    PEM_ERROR("BN_cmp n =%d", r);
    return r;
  }
  r = BN_cmp(ce.get(), ke.get());
  if (r != 0) PEM_ERROR("BN_cmp e =%d", r);
  return r;
}
