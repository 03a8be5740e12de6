// MD5 of files and buffers (the library's own MD5) and SHA-256.
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "qx_md5core.h"
#include "qxsecu_internal.h"

namespace {

constexpr int kModeRaw = 0;
constexpr size_t kPiece = 1024;
constexpr int kPiecesPerPause = 1025;  // a pause about once per MiB
constexpr useconds_t kPauseUs = 10000;

// One object makes one digest: the constructor starts it, Feed may be called repeatedly, and Store
// finishes it, after which it takes no more data.
struct Md5 {
  uint32_t state[4];
  uint64_t bits;
  unsigned char buffer[64];
  Md5() { qx::Md5Start(state, &bits, buffer); }
  void Feed(const void *data, size_t n) { qx::Md5Feed(state, &bits, buffer, data, n); }
};

// Checks the output size for the mode and clears out.
bool PrepareOut(int mode, void *out, int outSize) {
  if (out == nullptr || outSize <= (mode == kModeRaw ? 16 : 32)) return false;
  // All outSize bytes are cleared before any hashing, so a later failure leaves zeros, and input
  // that overlaps out would be lost.
  std::memset(out, 0, static_cast<size_t>(outSize));
  return true;
}

void Store(Md5 &md5, int mode, void *out) {
  unsigned char digest[16];
  qx::Md5Finish(md5.state, &md5.bits, md5.buffer, digest);
  if (mode == kModeRaw)
    std::memcpy(out, digest, sizeof digest);
  else
    qx::Md5Hex(digest, static_cast<char *>(out));
}

}  // namespace

int qxsec_GetFileHash_V0011(const char *path, int mode, void *out, int outSize) {
  if (path == nullptr || !PrepareOut(mode, out, outSize)) return QXSEC_BAD_ARGUMENT;
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return QXSEC_FAILED;
  Md5 md5;
  unsigned char piece[kPiece];
  size_t n;
  int pieces = 0;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
    md5.Feed(piece, n);
    // 1025 pieces of 1024 bytes are 1049600 bytes, so a 2 MiB file (2048 pieces) pauses once.
    if (++pieces % kPiecesPerPause == 0) usleep(kPauseUs);
  }
  // fread returns 0 at the end and on an error alike; without this test the digest of a half-read
  // file would be stored as a result. An empty file skips the loop and gets the MD5 of no data.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return QXSEC_FAILED;
  Store(md5, mode, out);
  return QXSEC_OK;
}

int qxsec_GetBuffHash_V0011(const void *data, int length, int mode, void *out, int outSize) {
  if (data == nullptr || length <= 0 || !PrepareOut(mode, out, outSize)) return QXSEC_BAD_ARGUMENT;
  Md5 md5;
  md5.Feed(data, static_cast<size_t>(length));
  Store(md5, mode, out);
  return QXSEC_OK;
}

int qxsec_Sha256(const void *data, int length, unsigned char *out, int outSize) {
  if (data == nullptr || length <= 0 || out == nullptr || outSize < QXSEC_SHA256_SIZE)
    return QXSEC_BAD_ARGUMENT;
  std::memset(out, 0, static_cast<size_t>(outSize));
  // The length pointer is null because SHA-256 always yields 32 bytes; with outSize 64 the last 32
  // stay zero.
  if (EVP_Digest(data, static_cast<size_t>(length), out, nullptr, EVP_sha256(), nullptr) != 1) {
    ERR_print_errors_fp(stdout);
    return QXSEC_SYSTEM;
  }
  return QXSEC_OK;
}
