// Shared parts of the key and certificate calls.
#ifndef QXPEM_INTERNAL_H
#define QXPEM_INTERNAL_H

#include <openssl/x509.h>

#include "qxencrypt.h"
#include "seckit.h"

namespace qxpem {

using seckit::Ptr;

// Prints " <time> <source function:line> message" to standard output.
void PrintError(const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
#define PEM_ERROR(...) qxpem::PrintError(__func__, __LINE__, __VA_ARGS__)

// Each read prints its own failure.
Ptr<EVP_PKEY> ReadKey(const char *path, const char *passphrase);
Ptr<X509> ReadCert(const char *path);
Ptr<X509_REQ> ReadRequest(const char *path);
Ptr<EVP_PKEY> KeyFromMemory(const char *pem, int length);
Ptr<X509> CertFromMemory(const char *pem, int length);

// Writes what write() puts into a memory BIO to path (mode 0644); 1, or -1
// after a line naming `what`.
template <typename Write>
int WritePem(const char *path, Write write, const char *what) {
  Ptr<BIO> out(BIO_new(BIO_s_mem()));
  if (!out || write(out.get()) != 1 || seckit::WriteBioFile(path, out.get(), 0644) != 0) {
    PEM_ERROR("%s failed ! %s", what, path ? path : "(null)");
    return -1;
  }
  return 1;
}

// Copies a PEM text from a memory BIO into buffer, whole lines of at most
// 128 characters while they fit. Bytes copied.
int CopyLines(BIO *text, char *buffer, int size);

}  // namespace qxpem

#endif
