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

Ptr<EVP_PKEY> ReadKey(const char *path, const char *passphrase) {
  Ptr<BIO> in = OpenFile(path);
  if (!in) return nullptr;
  Ptr<EVP_PKEY> key = seckit::ReadPrivateKey(in.get(), passphrase);
  if (!key) PEM_ERROR("PEM_read_bio_PrivateKey failed !");
  return key;
}

Ptr<X509> ReadCert(const char *path) {
  Ptr<BIO> in = OpenFile(path);
  if (!in) return nullptr;
  Ptr<X509> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  if (!cert) PEM_ERROR("PEM_read_bio_X509 failed !");
  return cert;
}

Ptr<X509_REQ> ReadRequest(const char *path) {
  Ptr<BIO> in = OpenFile(path);
  if (!in) return nullptr;
  Ptr<X509_REQ> req(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
  if (!req) PEM_ERROR("PEM_read_bio_X509_REQ failed !");
  return req;
}

int CopyLines(BIO *text, char *buffer, int size) {
  char line[kLineMax + 1];
  int copied = 0;
  int n;
  while ((n = BIO_gets(text, line, sizeof line)) > 0) {
    if (copied + n > size) break;
    std::memcpy(buffer + copied, line, static_cast<size_t>(n));
    copied += n;
  }
  OPENSSL_cleanse(line, sizeof line);
  return copied;
}

}  // namespace qxpem
