// AES-128-CBC strings with a zero IV and no padding, and the video
// scrambling built on the same cipher.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qx_md5core.h"
#include "qxsecu_internal.h"

namespace {

// Runs AES-128-CBC over caller buffers and derives a short keystream from the same cipher to
// scramble video. The string calls come in two kinds, with the caller's key or with the library's
// own from LoadTexts, and both reach AesCbcZeroIv through SymStr. The video call uses AesCbcZeroIv
// directly, one block at a time, and XORs the result into the data in place.
constexpr size_t kBlock = 16;
constexpr size_t kVideoSpan = 262144;    // bytes of a buffer that are scrambled
constexpr size_t kVideoBlock = 256;      // each block has its head scrambled
constexpr size_t kKeystream = 64;

// out has no size argument: it must hold length rounded up to a multiple of 16, so 20 bytes of
// input write 32.
int SymStr(const unsigned char *in, int length, const unsigned char *key16, unsigned char *out,
           bool encrypt) {
  if (in == nullptr || length <= 0 || key16 == nullptr || out == nullptr) return QXSEC_BAD_ARGUMENT;
  if (!qxsecu::AesCbcZeroIv(key16, in, static_cast<size_t>(length), out, encrypt)) {
    ERR_print_errors_fp(stdout);
    return QXSEC_SYSTEM;
  }
  return QXSEC_OK;
}

int LibraryKeyStr(const unsigned char *in, int length, unsigned char *out, bool encrypt) {
  // Tested before the texts are loaded, so a bad call does not touch the settings file.
  if (in == nullptr || length <= 0 || out == nullptr) return QXSEC_BAD_ARGUMENT;
  qxsecu::Texts texts;
  int r = qxsecu::LoadTexts(&texts);
  if (r != QXSEC_OK) return r;
  unsigned char key[kBlock] = {};
  // A text shorter than 16 characters leaves zeros at the end of the key: 10 characters are
  // followed by 6 zero bytes.
  std::memcpy(key, texts.Get(qxsecu::kAesKey), strnlen(texts.Get(qxsecu::kAesKey), kBlock));
  r = SymStr(in, length, key, out, encrypt);
  OPENSSL_cleanse(key, sizeof key);
  return r;
}

}  // namespace

namespace qxsecu {

bool AesCbcZeroIv(const unsigned char key16[16], const unsigned char *in, size_t length,
                  unsigned char *out, bool encrypt) {
  seckit::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  unsigned char iv[kBlock] = {};
  // With padding off, each update puts out its full blocks at once, so no final call is needed.
  // Decryption would otherwise hold back the last block.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key16, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return false;
  // Rounds down to full blocks: 20 gives 16, and the 4 bytes left go through the zero-filled tail.
  // The context carries the CBC chain from the first update to the second.
  size_t whole = length / kBlock * kBlock;
  int n = 0;
  if (whole > 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(whole)) != 1) return false;
  if (whole < length) {
    unsigned char tail[kBlock] = {};
    std::memcpy(tail, in + whole, length - whole);
    if (EVP_CipherUpdate(ctx.get(), out + whole, &n, tail, static_cast<int>(kBlock)) != 1) return false;
  }
  return true;
}

}  // namespace qxsecu

int qxsec_SymEncStr_V0020(const unsigned char *in, int length, const unsigned char *key16,
                          unsigned char *out) {
  return SymStr(in, length, key16, out, true);
}

int qxsec_SymDecStr_V0020(const unsigned char *in, int length, const unsigned char *key16,
                          unsigned char *out) {
  return SymStr(in, length, key16, out, false);
}

int qxsec_SymEncStr_V0030(const unsigned char *in, int length, unsigned char *out) {
  return LibraryKeyStr(in, length, out, true);
}

int qxsec_SymDecStr_V0030(const unsigned char *in, int length, unsigned char *out) {
  return LibraryKeyStr(in, length, out, false);
}

// Scrambling is an XOR, so a second call with the same seed and key restores the data. The
// keystream is complete before data is touched, so a failure leaves it unchanged.
int qxsec_VideoEncrypt_V2308(unsigned char *data, int length, unsigned int seed, const unsigned char *key,
                             int keyLength) {
  if (data == nullptr || length <= 0 || key == nullptr || keyLength <= 0) return QXSEC_BAD_ARGUMENT;
  unsigned char h[kBlock];
  qx::Md5Digest(&seed, sizeof seed, h);
  // A shorter key is zero-filled, never read past its length.
  unsigned char k[kBlock] = {};
  std::memcpy(k, key, std::min(static_cast<size_t>(keyLength), kBlock));
  // Counts up to the first zero byte, so the rotation below moves the key's characters and not the
  // zero fill.
  size_t n = strnlen(reinterpret_cast<const char *>(k), kBlock);
  unsigned char stream[kKeystream];
  for (size_t q = 0; q < kKeystream / kBlock; ++q) {
    if (!qxsecu::AesCbcZeroIv(k, h, kBlock, stream + q * kBlock, true)) {
      OPENSSL_cleanse(k, sizeof k);
      return QXSEC_FAILED;
    }
    // Gives the next block another key: with 16 characters the key turns left by 4 each time. With
    // fewer than 4, n / 4 is 0 and it stays the same.
    std::rotate(k, k + n / 4, k + n);
  }
  OPENSSL_cleanse(k, sizeof k);
  size_t span = std::min(static_cast<size_t>(length), kVideoSpan);
  for (size_t off = 0; off < span; off += kVideoBlock) {
    // For a length of 530 the heads are bytes 0-63, 256-319 and 512-529, the last cut to 18. Each
    // head restarts at the beginning of the stream.
    size_t head = std::min(kKeystream, span - off);
    for (size_t i = 0; i < head; ++i) data[off + i] ^= stream[i];
  }
  OPENSSL_cleanse(stream, sizeof stream);
  return QXSEC_OK;
}
