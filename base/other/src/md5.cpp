// MD5 (RFC 1321): one call, hex text, files, two resumable slots, and the
// digest-to-base64 wrapper.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "other_internal.h"
#include "other_codec.h"
#include "qx_dvrmem.h"
#include "qx_md5.h"
#include "qxhost_vfs.h"

static_assert(sizeof(QX_MD5_CTX) == 88, "MD5 context is 88 bytes");

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr const char *kPoolPath = "src/md5";  // accounting pool of libother's blocks
constexpr int kFileChunk = 1024;
constexpr int kReadsPerPause = 1025;  // about once per MiB
constexpr useconds_t kPauseUs = 10000;

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t tmp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + x[g], kShift[i / 16][i % 4]);
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

QX_MD5_CTX g_slots[2];
QX_MD5_CTX *Slot(int slot) { return slot == 0 || slot == 1 ? &g_slots[slot] : nullptr; }

void Digest(const void *in, unsigned length, unsigned char digest[16]) {
  QX_MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, in, length);
  MD5Final(digest, &ctx);
}

}  // namespace

void MD5Init(QX_MD5_CTX *context) {
  if (context == nullptr) return;
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(QX_MD5_CTX *context, const void *data, unsigned int length) {
  if (context == nullptr || data == nullptr || length == 0) return;
  const unsigned char *in = static_cast<const unsigned char *>(data);
  unsigned index = (context->count[0] >> 3) & 0x3F;
  uint32_t bitsLow = static_cast<uint32_t>(length) << 3;
  context->count[0] += bitsLow;
  if (context->count[0] < bitsLow) ++context->count[1];
  context->count[1] += static_cast<uint32_t>(length) >> 29;
  unsigned partLen = 64 - index;
  unsigned i = 0;
  if (length >= partLen) {
    std::memcpy(&context->buffer[index], in, partLen);
    Transform(context->state, context->buffer);
    for (i = partLen; i + 63 < length; i += 64) Transform(context->state, &in[i]);
    index = 0;
  }
  std::memcpy(&context->buffer[index], &in[i], length - i);
}

void MD5Final(unsigned char digest[16], QX_MD5_CTX *context) {
  if (digest == nullptr || context == nullptr) return;
  unsigned char bits[8];
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(context->count[i / 4] >> (8 * (i % 4)));
  static const unsigned char kPadding[64] = {0x80};
  unsigned index = (context->count[0] >> 3) & 0x3f;
  unsigned padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLen);
  MD5Update(context, bits, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (8 * (i % 4)));
  std::memset(context, 0, sizeof *context);
}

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

int Md5_GetInfo(int slot, void *record88) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || record88 == nullptr) return -1;
  std::memcpy(record88, ctx, sizeof *ctx);
  return 0;
}

int Md5_SetInfo(int slot, const void *record88) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || record88 == nullptr) return -1;
  std::memcpy(ctx, record88, sizeof *ctx);
  return 0;
}

int Md5BigFileFinal(int slot, unsigned char digest[16]) {
  QX_MD5_CTX *ctx = Slot(slot);
  if (ctx == nullptr || digest == nullptr) return -1;
  MD5Final(digest, ctx);
  return 0;
}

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
  if (b == nullptr || bLength < 1) bLength = 0;
  if (aLength + bLength > kMaxInput || outSize < kTextLength + 1) return -1;
  unsigned char joined[kMaxInput];
  if (aLength > 0) std::memcpy(joined, a, static_cast<size_t>(aLength));
  if (bLength > 0) std::memcpy(joined + aLength, b, static_cast<size_t>(bLength));
  unsigned char d[16];
  Digest(joined, static_cast<unsigned>(aLength + bLength), d);
  return other::Base64Encode(d, 16, out, static_cast<size_t>(outSize));
}
