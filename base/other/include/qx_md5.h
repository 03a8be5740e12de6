/* Digests and ciphers of libother: DES (ECB, own padding) with base64
 * wrappers, MD5, base64, CRC-32 and a table AES with a counter pad.
 *
 * DES and the AES counter pad serve compatibility with existing devices and
 * peers only: single DES in ECB mode and a 16-byte repeating pad do not
 * protect data. New protection belongs to the OpenSSL-based libraries. */
#ifndef QX_MD5_H
#define QX_MD5_H

#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

/* ---- DES, ECB mode, 8-byte key ----
 * Bits of every key, input and output byte are numbered from the least
 * significant bit: standard DES over bit-reversed bytes. */

/* Encrypts every full block; a final partial block of r bytes gets 7 - r
 * zero bytes and a last byte 8 - r. Returns the padded length, or -1 (the
 * first output byte then 0) for a NULL key or input, length < 1 or an output
 * smaller than the padded length. */
QX_API int DES_Encrypt(unsigned char *out, int outSize, const unsigned char *key,
                       const unsigned char *in, int length);
/* length: a positive multiple of 8. When the last plaintext byte p is at most
 * 7, the final block keeps 8 - p bytes (so data ending in 1..7 on a block
 * boundary loses bytes: never use this for new data). Returns the plaintext
 * length, or -1 with the first output byte 0. */
QX_API int DES_Decrypt(unsigned char *out, int outSize, const unsigned char *key,
                       const unsigned char *in, int length);
/* DES then base64 (cipher at most 128 bytes); the text and its NUL go to out.
 * Returns the text length, or -1 with an empty out. */
QX_API int EncryptSrcToDesToBase64(char *out, int outSize, const unsigned char *key,
                                   const unsigned char *in, int length);
/* base64 (fewer than 129 characters) then DES. Returns the plaintext length
 * (terminated when there is room), 0 with an empty out for a NULL or empty
 * input, -1 with an empty out on failure. */
QX_API int DecodeBase64toDesToSrc(char *out, int outSize, const unsigned char *key,
                                  const char *in, int length);
/* base64 of MD5(a followed by b); a + b at most 127 bytes; b may be NULL.
 * Returns 24, or -1 with an empty out. */
QX_API int EncryptStrToMd5ToBase64(const char *a, int aLength, const char *b, int bLength,
                                   char *out, int outSize);

/* ---- MD5 (RFC 1321) ---- */

/* 88 bytes: state, bit count (low word first), input buffer. */
typedef struct QX_MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];
  unsigned char buffer[64];
} QX_MD5_CTX;
QX_ASSERT_SIZE32(QX_MD5_CTX, 88);

QX_API void MD5Init(QX_MD5_CTX *context);
QX_API void MD5Update(QX_MD5_CTX *context, const void *data, unsigned int length);
/* Writes the digest and clears the context. */
QX_API void MD5Final(unsigned char digest[16], QX_MD5_CTX *context);
/* A context from the accounting pool; free it with ReleaseMd5Ctx. */
QX_API QX_MD5_CTX *GetMd5Ctx(void);
QX_API void ReleaseMd5Ctx(QX_MD5_CTX *context);
/* 16 digest bytes into out (outSize >= 16, length >= 1); -1 and an empty out
 * otherwise. */
QX_API int MD5_Encrypt(unsigned char *out, int outSize, const void *in, int length);
/* 32 lower-case hex digits and a NUL: size counts the digits, so text must
 * hold size + 1 >= 33 bytes. 0 or -1. */
QX_API int MD5_OutPutStr(char *text, int size, const void *in, int length);
/* Two resumable slots, 0 and 1, each for one caller at a time. */
QX_API int Md5BigFileInit(int slot);
QX_API int Md5BigFileUpdate(int slot, const void *data, int length);
QX_API int Md5_GetInfo(int slot, void *record88);
QX_API int Md5_SetInfo(int slot, const void *record88);
QX_API int Md5BigFileFinal(int slot, unsigned char digest[16]);
/* Feeds a whole file into slot 0 (the caller brackets it with Init/Final). */
QX_API int MD5BigFile(const char *path);
/* MD5 of a file read through the host's file layer. */
QX_API int MD5File(const char *path, unsigned char digest[16]);

/* ---- base64 (RFC 4648 alphabet, "=" padding) ---- */

/* out must hold 4 * ceil(length / 3) + 1 bytes; terminated; the text length
 * is stored through outLength and returned. 0 for a NULL pointer. */
QX_API int base64_encode(char *out, int *outLength, const void *in, int length);
/* Decodes the terminated text `in` (length is not read) with NO output limit:
 * only for texts whose decoded size is known to fit (3 bytes per 4
 * characters, plus a NUL). Data from the network or a device goes through
 * base64_decode_s. Returns the byte count, also stored through outLength. */
QX_API int base64_decode(void *out, int *outLength, const char *in, int length);
/* Bounded, strict form for outside input: reads at most inLength characters
 * (up to the NUL when inLength < 0), refuses a character outside the alphabet
 * and output that does not fit outSize with its NUL. Returns the byte count
 * (also through outLength when given), or -1 with an empty output. */
QX_API int base64_decode_s(void *out, int outSize, int *outLength, const char *in, int inLength);
/* Writes no NUL: the caller passes a zero-filled buffer of
 * 4 * ceil(strlen(text) / 3) + 1 bytes. Always 0. */
QX_API int EncodeBase64(char *out, const char *text);
/* A zero-filled 512-byte block from the accounting pool holding the decoded
 * bytes (at most 511, so it stays terminated), or NULL. Free with dvrFree. */
QX_API unsigned char *DecodeBase64(const char *text);
/* Place of a character in the alphabet followed by "=" (0..64), else 0. */
QX_API int FindInTable(char c);

/* ---- CRC-32 (IEEE 802.3, reflected, as zlib) ---- */

/* Builds the table; also done on first use. */
QX_API void CRC32(void);
/* The low `bits` bits of value in reverse order. */
QX_API uint32_t Reflect(uint32_t value, int bits);
QX_API uint32_t GetCRCCode(const void *data, int length);
QX_API uint32_t _getCRC(const void *data, int length);
/* Running value without the initial or final complement: start with
 * 0xFFFFFFFF and complement the end result. Returns 1. */
QX_API int GetCRCCodeEx(const void *data, int length, uint32_t *crc);

/* ---- AES (FIPS-197) ---- */

typedef struct QxAesKey {
  uint32_t k_len; /* key length in 32-bit words */
  uint32_t e_key[60];
  uint32_t d_key[60];
} QxAesKey;
QX_ASSERT_SIZE32(QxAesKey, 484);

/* Builds the lookup tables (also done on first use). */
QX_API void gen_tabs(void);
/* 128, 192 or 256 bits; 0, or -1 for another length or a NULL argument. */
QX_API int set_key(QxAesKey *record, const unsigned char *key, int bits);
QX_API void aes_encrypt(const QxAesKey *record, const unsigned char in[16], unsigned char out[16]);
QX_API void aes_decrypt(const QxAesKey *record, const unsigned char in[16], unsigned char out[16]);
/* Copies the key, fills it to 16 bytes with 0xFF and terminates it at byte
 * 16 (out holds 17 bytes); -1 for a key longer than 16 bytes. */
QX_API int expand_key(const unsigned char *key, int length, unsigned char out[17]);
/* XORs the buffer with the AES-128 encryption of the counter block (the
 * 32-bit counter little-endian, then zeros); applying it twice restores the
 * buffer. 0, or -1 for a NULL or over-long key. */
QX_API int aes_crypt(unsigned char *buffer, int length, uint32_t counter, const unsigned char *key,
                     int keyLength);

QX_END_DECLS

#endif
