// MD5 (RFC 1321): one call, hex text, files, two resumable slots, and the
// digest-to-base64 wrapper.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "other_internal.h"
#include "other_codec.h"
#include "qx_dvrmem.h"
#include "qx_md5.h"
#include "qx_md5core.h"
#include "qxhost_vfs.h"

// Hashes memory, files and data arriving in pieces with MD5, leaving the arithmetic to the core in
// the qx namespace. MD5Init, MD5Update and MD5Final drive that core over a context and convert its
// two-word bit count on the way in and out. The slot functions do the same on two process-wide
// contexts, in the order init, updates, final. No lock guards the slots, so callers must not use
// one slot from two threads at once.
static_assert(sizeof(QX_MD5_CTX) == 88, "MD5 context is 88 bytes");

namespace {

constexpr const char *kPoolPath = "src/md5";  // accounting pool of libother's blocks
constexpr int kFileChunk = 1024;
constexpr int kReadsPerPause = 1025;  // about once per MiB
constexpr useconds_t kPauseUs = 10000;

// The context keeps its bit count as two words, low word first.
uint64_t Bits(const QX_MD5_CTX *c) { return static_cast<uint64_t>(c->count[1]) << 32 | c->count[0]; }
void SetBits(QX_MD5_CTX *c, uint64_t bits) {
  c->count[0] = static_cast<uint32_t>(bits);
  c->count[1] = static_cast<uint32_t>(bits >> 32);
}

// Slot 0 is also the one MD5BigFile feeds, so a separate hash running at the same time belongs in
// slot 1.
QX_MD5_CTX g_slots[2];
QX_MD5_CTX *Slot(int slot) { return slot == 0 || slot == 1 ? &g_slots[slot] : nullptr; }

void Digest(const void *in, unsigned length, unsigned char digest[16]) { qx::Md5Digest(in, length, digest); }

}  // namespace

void MD5Init(QX_MD5_CTX *context) {
  if (context == nullptr) return;
  uint64_t bits;
  qx::Md5Start(context->state, &bits, context->buffer);
  SetBits(context, bits);
}

void MD5Update(QX_MD5_CTX *context, const void *data, unsigned int length) {
  if (context == nullptr || data == nullptr || length == 0) return;
  uint64_t bits = Bits(context);
  qx::Md5Feed(context->state, &bits, context->buffer, data, length);
  SetBits(context, bits);
}

void MD5Final(unsigned char digest[16], QX_MD5_CTX *context) {
  if (digest == nullptr || context == nullptr) return;
  uint64_t bits = Bits(context);
  qx::Md5Finish(context->state, &bits, context->buffer, digest);
  // Wipes the hash state too. Zeros are not MD5's starting values, so the context needs MD5Init
  // before it is used again.
  std::memset(context, 0, sizeof *context);
}

// The block is not yet a started hash: run MD5Init on it first, and hand it back through
// ReleaseMd5Ctx.
QX_MD5_CTX *GetMd5Ctx(void) {
  void *p = dvrMalloc(sizeof(QX_MD5_CTX), kPoolPath, __LINE__);
  if (p == nullptr) OTHER_LOG(QX_LOG_ERROR, "%s:%d malloc error.", __func__, __LINE__);
  return static_cast<QX_MD5_CTX *>(p);
}

void ReleaseMd5Ctx(QX_MD5_CTX *context) {
  if (context) dvrFree(context);
}

int MD5_Encrypt(unsigned char *out, int outSize, const void *in, int length) {
  if (out == nullptr) return -1;
  // Empty input is refused here, although MD5_OutPutStr accepts it and gives the digest of no
  // bytes.
  if (outSize < 16 || in == nullptr || length < 1) {
    if (outSize >= 1) out[0] = 0;
    return -1;
  }
  Digest(in, static_cast<unsigned>(length), out);
  return 16;
}

int MD5_OutPutStr(char *text, int size, const void *in, int length) {
  if (text == nullptr || size < 32 || length < 0 || (in == nullptr && length > 0)) return -1;
  unsigned char d[16];
  Digest(in, static_cast<unsigned>(length), d);
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
  return 0;
}

int Md5BigFileInit(int slot) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr) return -1;
  MD5Init(ctx);
  return 0;
}

int Md5BigFileUpdate(int slot, const void *data, int length) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || data == nullptr || length <= 0) return -1;
  MD5Update(ctx, data, static_cast<unsigned>(length));
  return 0;
}

// The copy holds the state, the bit count and any partial 64-byte block, so a hash can stop after,
// say, 100 bytes and go on later from Md5_SetInfo. The caller's record must have room for 88
// bytes.
int Md5_GetInfo(int slot, void *record88) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || record88 == nullptr) return -1;
  std::memcpy(record88, ctx, sizeof *ctx);
  return 0;
}

int Md5_SetInfo(int slot, const void *record88) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || record88 == nullptr) return -1;
  // Replaces whatever the slot held, so no Md5BigFileInit is needed first. The record's words are
  // in host byte order.
  std::memcpy(ctx, record88, sizeof *ctx);
  return 0;
}

int Md5BigFileFinal(int slot, unsigned char digest[16]) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || digest == nullptr) return -1;
  MD5Final(digest, ctx);
  return 0;
}

// Only appends the file to slot 0: call Md5BigFileInit(0) before and Md5BigFileFinal(0) after.
// Several files in a row hash as one joined stream, and a null path adds nothing and counts as
// success.
int MD5BigFile(const char *path) {
  if (path == nullptr) return 0;
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  unsigned char buf[kFileChunk];
  int reads = 0;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    MD5Update(&g_slots[0], buf, static_cast<unsigned>(n));
    if (++reads % kReadsPerPause == 0) usleep(kPauseUs);
  }
  std::fclose(f);
  return 0;
}

int MD5File(const char *path, unsigned char digest[16]) {
  if (path == nullptr || digest == nullptr) return -1;
  void *f = vfs_fopen(0, path, "rb");
  if (f == nullptr) return -1;
  // A context of its own, so this neither disturbs nor depends on the two slots.
  QX_MD5_CTX ctx;
  MD5Init(&ctx);
  unsigned char buf[kFileChunk];
  int reads = 0;
  int n;
  while ((n = vfs_fread(buf, 1, kFileChunk, f)) > 0) {
    MD5Update(&ctx, buf, static_cast<unsigned>(n));
    if (++reads % kReadsPerPause == 0) usleep(kPauseUs);
  }
  vfs_fclose(f);
  MD5Final(digest, &ctx);
  return 0;
}

int EncryptStrToMd5ToBase64(const char *a, int aLength, const char *b, int bLength, char *out,
                            int outSize) {
  constexpr int kMaxInput = 127;
  constexpr int kTextLength = 24;
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  if (aLength < 0 || (a == nullptr && aLength > 0)) return -1;
  // A missing second part counts as empty, whereas a negative first length is an error.
  if (b == nullptr || bLength < 1) bLength = 0;
  // The two parts share the 127 bytes of joined: 100 and 27 pass, 100 and 28 do not. A 16-byte
  // digest gives 24 base64 characters, and the terminator makes 25.
  if (aLength + bLength > kMaxInput || outSize < kTextLength + 1) return -1;
  unsigned char joined[kMaxInput];
  if (aLength > 0) std::memcpy(joined, a, static_cast<size_t>(aLength));
  if (bLength > 0) std::memcpy(joined + aLength, b, static_cast<size_t>(bLength));
  unsigned char d[16];
  Digest(joined, static_cast<unsigned>(aLength + bLength), d);
  return other::Base64Encode(d, 16, out, static_cast<size_t>(outSize));
}
