/*
 * Opens PEM sources, parses keys, certificates and requests from them, and copies PEM text out
 * line by line. A reader gets a BIO, either from OpenFile or over the caller's memory, and hands
 * it with a parse function to ReadWith, which puts the raw object in a Ptr. Failures come back as
 * a null Ptr, so callers test only the result.
 */
#include <openssl/pem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pem_internal.h"

namespace qxpem {
namespace {
constexpr const char *kSource = "/code/qxencrypt/qxpem";
constexpr int kLineMax = 128;

Ptr<BIO> OpenFile(const char *path) {
  Ptr<BIO> in(path ? BIO_new_file(path, "rb") : nullptr);
  if (!in) PrintError(__func__, __LINE__, "BIO_new_file failed ! %s", path ? path : "(null)");
  return in;
}
}  // namespace

void PrintError(const char *func, int line, const char *format, ...) {
  std::printf(" %s <%s %s:%d> ", __TIME__, kSource, func, line);
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

namespace {

// A PEM object from in; one line names the failing reader.
template <typename T, typename Read>
Ptr<T> ReadWith(BIO *in, Read read, const char *what) {
  // For a path, OpenFile has already printed why there is no BIO.
  if (in == nullptr) return nullptr;
  Ptr<T> obj(read(in));
  if (!obj) PrintError("ReadPem", __LINE__, "%s failed !", what);
  return obj;
}

// release() passes ownership to the Ptr that ReadWith builds; without it the key would be freed on
// return.
EVP_PKEY *KeyReader(BIO *in, const char *passphrase) { return seckit::ReadPrivateKey(in, passphrase).release(); }
X509 *CertReader(BIO *in) { return PEM_read_bio_X509(in, nullptr, nullptr, nullptr); }
constexpr const char *kKeyReader = "PEM_read_bio_PrivateKey";
constexpr const char *kCertReader = "PEM_read_bio_X509";

}  // namespace

Ptr<EVP_PKEY> ReadKey(const char *path, const char *passphrase) {
  return ReadWith<EVP_PKEY>(OpenFile(path).get(), [&](BIO *in) { return KeyReader(in, passphrase); }, kKeyReader);
}

Ptr<X509> ReadCert(const char *path) { return ReadWith<X509>(OpenFile(path).get(), CertReader, kCertReader); }

Ptr<X509_REQ> ReadRequest(const char *path) {
  auto read = [](BIO *in) { return PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr); };
  return ReadWith<X509_REQ>(OpenFile(path).get(), read, "PEM_read_bio_X509_REQ");
}

Ptr<EVP_PKEY> KeyFromMemory(const char *pem, int length) {
  Ptr<BIO> in(BIO_new_mem_buf(pem, length));
  return ReadWith<EVP_PKEY>(in.get(), [](BIO *b) { return KeyReader(b, nullptr); }, kKeyReader);
}

Ptr<X509> CertFromMemory(const char *pem, int length) {
  Ptr<BIO> in(BIO_new_mem_buf(pem, length));
  return ReadWith<X509>(in.get(), CertReader, kCertReader);
}

int CopyLines(BIO *text, char *buffer, int size) {
  char line[kLineMax + 1];
  int copied = 0;
  int n;
  while ((n = BIO_gets(text, line, sizeof line)) > 0) {
    // A line that does not fit ends the copy, and no NUL is added: with size 100, a 28-byte header
    // line and one 65-byte line give 93.
    if (copied + n > size) break;
    std::memcpy(buffer + copied, line, static_cast<size_t>(n));
    copied += n;
  }
  // qxpem_get_privatekey sends clear key text through here, so the stack copy is wiped.
  OPENSSL_cleanse(line, sizeof line);
  return copied;
}

}  // namespace qxpem
