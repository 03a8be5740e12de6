// MD5 (RFC 1321) under the library's own names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qx_md5core.h"
#include "qxencrypt.h"

namespace {
constexpr size_t kFilePiece = 256;
}

void qx_MD5Init(QxMd5Context *context) {
  if (context) qx::Md5Start(context->state, &context->count, context->buffer);
}

void qx_MD5Update(QxMd5Context *context, const void *data, unsigned int length) {
  if (context) qx::Md5Feed(context->state, &context->count, context->buffer, data, length);
}

void qx_MD5Final(unsigned char digest[16], QxMd5Context *context) {
  if (context == nullptr) return;
  if (digest) qx::Md5Finish(context->state, &context->count, context->buffer, digest);
  // Runs even without a digest buffer, so the context must go through qx_MD5Init before it is used
  // again.
  std::memset(context, 0, sizeof *context);
}

char *qx_MD5End(QxMd5Context *context, char *buffer) {
  if (context == nullptr) return nullptr;
  // A failed allocation does not return at once: qx_MD5Final below still has to clear the context,
  // and the NULL is returned at the end.
  if (buffer == nullptr) buffer = static_cast<char *>(std::malloc(33));
  unsigned char digest[16];
  qx_MD5Final(digest, context);
  if (buffer) qx::Md5Hex(digest, buffer);
  return buffer;
}

char *qx_MD5Data(const void *data, unsigned int length, char *buffer) {
  QxMd5Context ctx;
  qx_MD5Init(&ctx);
  qx_MD5Update(&ctx, data, length);
  return qx_MD5End(&ctx, buffer);
}

void qx_MD5(const void *data, unsigned int length, unsigned char digest[16]) {
  if (digest) qx::Md5Digest(data, length, digest);
}

char *qx_MD5File(const char *path, char *buffer) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return nullptr;
  QxMd5Context ctx;
  qx_MD5Init(&ctx);
  unsigned char piece[kFilePiece];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) qx_MD5Update(&ctx, piece, static_cast<unsigned>(n));
  // fread gives 0 both at the end and on an error. Without this test a read that broke off would
  // yield the digest of only part of the file; it must come before fclose, which ends the stream's
  // life.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return nullptr;
  // An empty file never enters the loop and gets the MD5 of empty input.
  return qx_MD5End(&ctx, buffer);
}
