// AES (FIPS-197) with lookup tables built once, and the counter pad.
#include <pthread.h>

#include <cstring>

#include "qx_md5.h"

namespace {

// Provides block encryption and decryption with 128, 192 or 256-bit keys, and a pad that is XORed
// over a buffer. BuildTables fills the shared tables under pthread_once, and nothing changes them
// afterwards. set_key must run before aes_encrypt or aes_decrypt: it expands the key into e_key
// and a copy in reversed round order, d_key. Both then run the same helpers over a local 16-byte
// state. aes_crypt chains expand_key, set_key and aes_encrypt and keeps nothing between calls.
unsigned char pow_tab[256];
unsigned char log_tab[256];
unsigned char sbx_tab[256];
unsigned char isb_tab[256];
uint32_t rco_tab[10];
pthread_once_t g_tabOnce = PTHREAD_ONCE_INIT;

constexpr int kAesBlock = 16;
constexpr int kPadKeyLength = 16;

// Multiplies in GF(2^8) by adding logarithms modulo 255: log 2 is 25 and log 3 is 1, so Mul(2, 3)
// reads pow_tab[26], which is 6. Zero has no logarithm, hence the separate case.
unsigned char Mul(unsigned char a, unsigned char b) {
  return a && b ? pow_tab[(log_tab[a] + log_tab[b]) % 255] : 0;
}

void BuildTables() {
  // Powers of the generator 3 and their logarithms in GF(2^8).
  unsigned char x = 1;
  for (int i = 0; i < 256; ++i) {
    pow_tab[i] = x;
    log_tab[x] = static_cast<unsigned char>(i);
    x = static_cast<unsigned char>(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  // The powers repeat after 255 steps, so the last pass met x = 1 again and stored 255 as its
  // logarithm; this restores 0.
  log_tab[1] = 0;
  for (int i = 0; i < 256; ++i) {
    // The inverse of i is 3 to the power 255 - log i. For i = 1 that reads pow_tab[255], so the
    // table needs its 256th entry.
    unsigned char inv = i ? pow_tab[255 - log_tab[i]] : 0;
    unsigned char s = inv;
    // XORs in the inverse rotated left by 1 to 4 bits. Input 0 has no inverse and uses 0, so it
    // maps to 0x63.
    for (int k = 1; k < 5; ++k)
      s = static_cast<unsigned char>(s ^ ((inv << k) | (inv >> (8 - k))));
    s ^= 0x63;
    sbx_tab[i] = s;
    isb_tab[s] = static_cast<unsigned char>(i);
  }
  unsigned char r = 1;
  for (int i = 0; i < 10; ++i) {
    rco_tab[i] = r;
    r = static_cast<unsigned char>((r << 1) ^ ((r & 0x80) ? 0x1B : 0));
  }
}

uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(sbx_tab[w & 0xFF]) | static_cast<uint32_t>(sbx_tab[(w >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(sbx_tab[(w >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(sbx_tab[w >> 24]) << 24;
}

int Rounds(const QxAesKey *k) { return static_cast<int>(k->k_len) + 6; }

// State as 16 bytes, column-major as in FIPS-197; round keys as little-endian
// words (byte 0 of a column in the low byte).
void AddRoundKey(unsigned char s[16], const uint32_t *w) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) s[4 * c + r] ^= static_cast<unsigned char>(w[c] >> (8 * r));
}

void ShiftRows(unsigned char s[16], bool inverse) {
  unsigned char t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      // Row r moves left by r columns, or right for the inverse, where + 4 keeps the index from
      // going negative. Forward, c = 3 and r = 1 reads column 0.
      int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      t[4 * c + r] = s[4 * from + r];
    }
  std::memcpy(s, t, 16);
}

void MixColumns(unsigned char s[16], bool inverse) {
  static const unsigned char kFwd[4] = {2, 3, 1, 1};
  static const unsigned char kInv[4] = {14, 11, 13, 9};
  const unsigned char *m = inverse ? kInv : kFwd;
  for (int c = 0; c < 4; ++c) {
    unsigned char col[4];
    // The results overwrite s while later rows still need the old column.
    std::memcpy(col, s + 4 * c, 4);
    for (int r = 0; r < 4; ++r)
      s[4 * c + r] = static_cast<unsigned char>(Mul(m[0], col[r]) ^ Mul(m[1], col[(r + 1) % 4]) ^
                                                Mul(m[2], col[(r + 2) % 4]) ^ Mul(m[3], col[(r + 3) % 4]));
  }
}

}  // namespace

void gen_tabs(void) { pthread_once(&g_tabOnce, BuildTables); }

int set_key(QxAesKey *record, const unsigned char *key, int bits) {
  if (record == nullptr || key == nullptr) return -1;
  const int nk = (bits + 31) / 32;
  if (nk != 4 && nk != 6 && nk != 8) return -1;
  gen_tabs();
  record->k_len = static_cast<uint32_t>(nk);
  // 44, 52 or 60 words; the largest exactly fills e_key.
  const int words = 4 * (nk + 6 + 1);
  uint32_t *w = record->e_key;
  for (int i = 0; i < nk; ++i)
    w[i] = static_cast<uint32_t>(key[4 * i]) | static_cast<uint32_t>(key[4 * i + 1]) << 8 |
           static_cast<uint32_t>(key[4 * i + 2]) << 16 | static_cast<uint32_t>(key[4 * i + 3]) << 24;
  for (int i = nk; i < words; ++i) {
    uint32_t t = w[i - 1];
    // The shifts rotate the word by one byte, byte 0 being the low one, and the constant enters
    // that low byte. With nk = 4 the table index ends at 43 / 4 - 1 = 9, the last entry of
    // rco_tab.
    if (i % nk == 0)
      t = SubWord((t >> 8) | (t << 24)) ^ rco_tab[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    w[i] = w[i - nk] ^ t;
  }
  // Decryption walks the same round keys from the last round back.
  const int rounds = nk + 6;
  // The words themselves stay unchanged, with no inverse MixColumns applied, so aes_decrypt must
  // add the round key before it unmixes the columns.
  for (int r = 0; r <= rounds; ++r)
    std::memcpy(&record->d_key[4 * r], &w[4 * (rounds - r)], 4 * sizeof(uint32_t));
  return 0;
}

void aes_encrypt(const QxAesKey *record, const unsigned char in[16], unsigned char out[16]) {
  if (record == nullptr || in == nullptr || out == nullptr) return;
  gen_tabs();
  unsigned char s[16];
  // Working on a copy lets in and out be the same buffer.
  std::memcpy(s, in, 16);
  const int rounds = Rounds(record);
  AddRoundKey(s, record->e_key);
  for (int r = 1; r <= rounds; ++r) {
    for (unsigned char &b : s) b = sbx_tab[b];
    ShiftRows(s, false);
    if (r != rounds) MixColumns(s, false);
    AddRoundKey(s, record->e_key + 4 * r);
  }
  std::memcpy(out, s, 16);
}

void aes_decrypt(const QxAesKey *record, const unsigned char in[16], unsigned char out[16]) {
  if (record == nullptr || in == nullptr || out == nullptr) return;
  gen_tabs();
  unsigned char s[16];
  std::memcpy(s, in, 16);
  const int rounds = Rounds(record);
  AddRoundKey(s, record->d_key);
  for (int r = 1; r <= rounds; ++r) {
    ShiftRows(s, true);
    for (unsigned char &b : s) b = isb_tab[b];
    AddRoundKey(s, record->d_key + 4 * r);
    if (r != rounds) MixColumns(s, true);
  }
  std::memcpy(out, s, 16);
}

int expand_key(const unsigned char *key, int length, unsigned char out[17]) {
  if (key == nullptr || out == nullptr) return 0;
  if (length > kPadKeyLength) return -1;
  if (length < 0) length = 0;
  // Filling first leaves 0xFF behind a short key: the bytes 1, 2, 3 are followed by thirteen 0xFF.
  std::memset(out, 0xFF, kPadKeyLength);
  std::memcpy(out, key, static_cast<size_t>(length));
  out[kPadKeyLength] = 0;
  return 0;
}

int aes_crypt(unsigned char *buffer, int length, uint32_t counter, const unsigned char *key,
              int keyLength) {
  if (buffer == nullptr) return 0;
  if (key == nullptr || keyLength > kPadKeyLength) return -1;
  unsigned char k[kPadKeyLength + 1];
  expand_key(key, keyLength, k);
  QxAesKey schedule;
  set_key(&schedule, k, 128);
  unsigned char block[kAesBlock] = {0};
  for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(counter >> (8 * i));
  unsigned char pad[kAesBlock];
  aes_encrypt(&schedule, block, pad);
  // One pad block serves the whole buffer, so byte 16 meets the same pad byte as byte 0.
  for (int i = 0; i < length; ++i) buffer[i] ^= pad[i % kAesBlock];
  return 0;
}
