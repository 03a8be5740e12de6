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

// Copies a PEM text from a memory BIO into buffer, whole lines of at most
// 128 characters while they fit. Bytes copied.
int CopyLines(BIO *text, char *buffer, int size);

}  // namespace qxpem

#endif
