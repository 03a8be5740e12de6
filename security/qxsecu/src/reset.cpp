// Password-reset strings and codes.
//
// Clear reset string, 45 characters: "1" (format), the time (8 hex digits,
// seconds since the epoch), the first 8 bytes of MD5(serial) (16 hex), a
// random nonce (16 hex) and a check (the first 2 bytes of MD5 of the 41
// characters before it, 4 hex). The _V0000 cipher keeps the format
// character and runs a four-round Feistel network over the 44 hex digits
// after it, each round adding HMAC-SHA256(reset key, round, half) digit by
// digit mod 16. The code is 8 base32 characters of HMAC-SHA256(reset key,
// "code:" + clear string). The device keeps the latest string it made; a
// code is good for that string within 24 hours, once.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "qx_md5core.h"
#include "qxsecu_internal.h"

namespace qxsecu {
namespace {

constexpr size_t kLen = QXSEC_RESET_STRING_LEN;
constexpr char kFormat = '1';
constexpr size_t kTimeAt = 1, kTimeDigits = 8;
constexpr size_t kSerialAt = 9, kSerialDigits = 16;
constexpr size_t kNonceAt = 25, kNonceDigits = 16;
constexpr size_t kCheckAt = 41, kCheckDigits = 4;
constexpr size_t kHalf = 22;  // hex digits per Feistel half
constexpr int kRounds = 4;
constexpr int64_t kCodeLifetime = 24 * 3600;
constexpr const char kHex[] = "0123456789abcdef";
constexpr const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

Clock g_clock = nullptr;

// The latest string made on this device.
struct Issued {
  bool valid = false;
  char clear[kLen + 1] = {};
};
std::mutex g_mutex;
Issued g_issued;

int64_t Now() { return g_clock ? g_clock() : static_cast<int64_t>(std::time(nullptr)); }

void PutHex(char *at, const unsigned char *bytes, size_t digits) {
  for (size_t i = 0; i < digits; ++i) at[i] = kHex[(bytes[i / 2] >> (i % 2 ? 0 : 4)) & 15];
}

int HexValue(char c) {
  const char *p = c ? std::strchr(kHex, c) : nullptr;
  return p ? static_cast<int>(p - kHex) : -1;
}

void SerialDigits(const char *serial, char *at) {
  unsigned char d[16];
  qx::Md5Digest(serial, std::strlen(serial), d);
  PutHex(at, d, kSerialDigits);
}

void CheckDigits(const char *text, char *at) {
  unsigned char d[16];
  qx::Md5Digest(text, kCheckAt, d);
  PutHex(at, d, kCheckDigits);
}

// A well-formed clear string: format, hex digits, check.
bool WellFormed(const char *clear) {
  if (std::strlen(clear) != kLen || clear[0] != kFormat) return false;
  for (size_t i = 1; i < kLen; ++i)
    if (HexValue(clear[i]) < 0) return false;
  char check[kCheckDigits];
  CheckDigits(clear, check);
  return std::memcmp(check, clear + kCheckAt, kCheckDigits) == 0;
}

bool Hmac(const char *key, const void *data, size_t n, unsigned char out[32]) {
  unsigned int len = 0;
  return HMAC(EVP_sha256(), key, static_cast<int>(std::strlen(key)), static_cast<const unsigned char *>(data),
              n, out, &len) != nullptr &&
         len == 32;
}

// Runs the Feistel network over the 44 digits after the format character.
bool Feistel(const char *key, const char *in, char *out, bool encrypt) {
  int left[kHalf], right[kHalf];
  for (size_t i = 0; i < kHalf; ++i) {
    left[i] = HexValue(in[1 + i]);
    right[i] = HexValue(in[1 + kHalf + i]);
    if (left[i] < 0 || right[i] < 0) return false;
  }
  for (int step = 0; step < kRounds; ++step) {
    int round = encrypt ? step : kRounds - 1 - step;
    // Encrypting: (L, R) -> (R, L + F(R)); decrypting undoes it.
    int *keep = encrypt ? right : left;
    int *change = encrypt ? left : right;
    char msg[1 + kHalf];
    msg[0] = static_cast<char>('0' + round);
    for (size_t i = 0; i < kHalf; ++i) msg[1 + i] = kHex[keep[i]];
    unsigned char f[32];
    if (!Hmac(key, msg, sizeof msg, f)) return false;
    for (size_t i = 0; i < kHalf; ++i) {
      int fi = (f[i / 2] >> (i % 2 ? 0 : 4)) & 15;
      change[i] = (change[i] + (encrypt ? fi : 16 - fi)) & 15;
    }
    for (size_t i = 0; i < kHalf; ++i) std::swap(left[i], right[i]);
  }
  out[0] = in[0];
  for (size_t i = 0; i < kHalf; ++i) {
    out[1 + i] = kHex[left[i]];
    out[1 + kHalf + i] = kHex[right[i]];
  }
  out[kLen] = '\0';
  return true;
}

// Makes a new clear string for serial.
bool MakeClear(const char *serial, char clear[kLen + 1]) {
  unsigned char nonce[kNonceDigits / 2];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  uint32_t t = static_cast<uint32_t>(Now());
  unsigned char tb[4] = {static_cast<unsigned char>(t >> 24), static_cast<unsigned char>(t >> 16),
                         static_cast<unsigned char>(t >> 8), static_cast<unsigned char>(t)};
  clear[0] = kFormat;
  PutHex(clear + kTimeAt, tb, kTimeDigits);
  SerialDigits(serial, clear + kSerialAt);
  PutHex(clear + kNonceAt, nonce, kNonceDigits);
  CheckDigits(clear, clear + kCheckAt);
  clear[kLen] = '\0';
  return true;
}

// Keeps a string handed out as the latest one.
void Remember(const char clear[kLen + 1]) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::memcpy(g_issued.clear, clear, sizeof g_issued.clear);
  g_issued.valid = true;
}

int64_t MadeAt(const char *clear) {
  uint32_t t = 0;
  for (size_t i = 0; i < kTimeDigits; ++i) t = t << 4 | static_cast<uint32_t>(HexValue(clear[kTimeAt + i]));
  return t;
}

}  // namespace

void SetClock(Clock clock) { g_clock = clock; }

int ResetCode(const char *clearString, char code[9]) {
  if (clearString == nullptr || !WellFormed(clearString)) return QXSEC_FAILED;
  Texts texts;
  int r = LoadTexts(&texts);
  if (r != QXSEC_OK) return r;
  std::string msg = std::string("code:") + clearString;
  unsigned char mac[32];
  if (!Hmac(texts.Get(kResetKey), msg.data(), msg.size(), mac)) return QXSEC_FAILED;
  uint64_t bits = 0;
  for (int i = 0; i < 5; ++i) bits = bits << 8 | mac[i];
  for (int i = 0; i < QXSEC_RESET_CODE_LEN; ++i) code[i] = kBase32[(bits >> (35 - 5 * i)) & 31];
  code[QXSEC_RESET_CODE_LEN] = '\0';
  OPENSSL_cleanse(mac, sizeof mac);
  return QXSEC_OK;
}

}  // namespace qxsecu

using namespace qxsecu;

int qxsec_GetRstPswEncStr_V0000(const char *serial, char *out, int outSize) {
  if (serial == nullptr || serial[0] == '\0' || out == nullptr || outSize < static_cast<int>(kLen) + 1)
    return QXSEC_BAD_ARGUMENT;
  Texts texts;
  int r = LoadTexts(&texts);
  if (r != QXSEC_OK) return r;
  char clear[kLen + 1];
  if (!MakeClear(serial, clear) || !Feistel(texts.Get(kResetKey), clear, out, true)) return QXSEC_FAILED;
  Remember(clear);
  return QXSEC_OK;
}

int qxsec_GetRstPswDecStr_V0000(const char *in, char *out, int outSize) {
  if (in == nullptr || out == nullptr || outSize < static_cast<int>(kLen) + 1) return QXSEC_BAD_ARGUMENT;
  if (strnlen(in, kLen + 1) != kLen || in[0] != kFormat) return QXSEC_FAILED;
  Texts texts;
  int r = LoadTexts(&texts);
  if (r != QXSEC_OK) return r;
  char clear[kLen + 1];
  if (!Feistel(texts.Get(kResetKey), in, clear, false) || !WellFormed(clear)) return QXSEC_FAILED;
  std::memcpy(out, clear, sizeof clear);
  return QXSEC_OK;
}

int qxsec_GetRstPswEncStr_V0001(const char *serial, const char *publicKeyPath, unsigned char *out,
                                int outSize) {
  if (serial == nullptr || serial[0] == '\0' || publicKeyPath == nullptr || out == nullptr || outSize <= 128)
    return QXSEC_BAD_ARGUMENT;
  char clear[kLen + 1];
  if (!MakeClear(serial, clear)) return QXSEC_FAILED;
  int r = OaepEncryptFile(reinterpret_cast<const unsigned char *>(clear), kLen, publicKeyPath, out, outSize);
  if (r == QXSEC_OK) Remember(clear);
  return r;
}

int qxsec_GetRstPswDecStr_V0001(const unsigned char *in, const char *privateKeyPath, char *out,
                                int outSize) {
  if (in == nullptr || privateKeyPath == nullptr || out == nullptr || outSize <= static_cast<int>(kLen))
    return QXSEC_BAD_ARGUMENT;
  Texts texts;
  int r = LoadTexts(&texts);
  if (r != QXSEC_OK) return r;
  // One byte more than a reset string, so a longer clear text is seen.
  unsigned char clear[kLen + 2] = {};
  size_t n = 0;
  // The caller's buffer holds one RSA result: as many bytes as the key.
  r = OaepDecryptFile(in, INT32_MAX, privateKeyPath, texts.Get(kResetPassphrase), clear, kLen + 1, &n);
  if (r != QXSEC_OK) return r;
  std::memset(out, 0, static_cast<size_t>(outSize));
  if (n != kLen || !WellFormed(reinterpret_cast<char *>(clear))) return QXSEC_FAILED;
  std::memcpy(out, clear, kLen);
  return QXSEC_OK;
}

int qxsec_CheckRstPswSafeCode(const char *serial, const char *code) {
  if (serial == nullptr || code == nullptr) return QXSEC_BAD_ARGUMENT;
  if (std::strlen(code) != QXSEC_RESET_CODE_LEN) return QXSEC_BAD_CODE_LENGTH;
  char clear[kLen + 1];
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_issued.valid) return QXSEC_NO_MATCH;
    std::memcpy(clear, g_issued.clear, sizeof clear);
  }
  char serialDigits[kSerialDigits];
  SerialDigits(serial, serialDigits);
  int64_t age = Now() - MadeAt(clear);
  if (std::memcmp(serialDigits, clear + kSerialAt, kSerialDigits) != 0 || age < 0 || age > kCodeLifetime)
    return QXSEC_NO_MATCH;
  char want[QXSEC_RESET_CODE_LEN + 1];
  int r = ResetCode(clear, want);
  if (r != QXSEC_OK) return r;
  for (int i = 0; i < QXSEC_RESET_CODE_LEN; ++i)
    if (std::toupper(static_cast<unsigned char>(code[i])) != want[i]) return QXSEC_NO_MATCH;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Only the string the code was made for is forgotten.
  if (!g_issued.valid || std::memcmp(g_issued.clear, clear, sizeof clear) != 0) return QXSEC_NO_MATCH;
  OPENSSL_cleanse(&g_issued, sizeof g_issued);
  return QXSEC_OK;
}

int qxsec_CheckSNByRstPswClearStr(const char *clearString, const char *serial) {
  if (clearString == nullptr || serial == nullptr || strnlen(clearString, kLen + 1) != kLen)
    return QXSEC_BAD_ARGUMENT;
  if (!WellFormed(clearString)) return QXSEC_FAILED;
  char serialDigits[kSerialDigits];
  SerialDigits(serial, serialDigits);
  return std::memcmp(serialDigits, clearString + kSerialAt, kSerialDigits) == 0 ? QXSEC_OK : QXSEC_NO_MATCH;
}
