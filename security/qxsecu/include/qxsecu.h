/* libqxsecu: security operations under versioned names. The format an
 * operation produces never changes under its name.
 *
 * Weak formats kept for the devices and stored data that use them: the
 * _V0020/_V0030 strings are AES-128-CBC with an all-zero IV and no padding
 * (equal blocks give equal ciphertexts), _V0012/_V0031 use RSA-1024 keys and
 * MD5 digests, _V2308 scrambles video rather than protecting it. Use them
 * only where a peer or stored data needs that format.
 *
 * The library's four texts (reset-cipher key, reset private-key pass phrase,
 * the _V0030 AES key, the _V0031 signing-key pass phrase) are settings read
 * from "/dvrfile/qxsecu.conf" (under QX_ROOTDIR when set), lines
 * "reset_key=", "reset_passphrase=", "aes_key=", "sign_passphrase=", each at
 * most 32 characters (the AES key at most 16, zero-filled). The file must be
 * owner-only: one that the group or others may read or write is refused and
 * the operations that need a text return QXSEC_SYSTEM. Without the file, or
 * for a line it lacks, the library's defaults hold. */
#ifndef QXSECU_H
#define QXSECU_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* Results. */
enum {
  QXSEC_OK = 0,
  QXSEC_NO_MATCH = -1,       /* check operations */
  QXSEC_BAD_ARGUMENT = -2,   /* NULL, a length not positive, a buffer too small */
  QXSEC_SYSTEM = -3,         /* OpenSSL, the system or the settings failed */
  QXSEC_FAILED = -4,         /* hash, cipher, signature or key content */
  QXSEC_NO_KEY_FILE = -5,    /* a key file does not exist or cannot be read */
  QXSEC_BAD_CODE_LENGTH = -6, /* a reset code is not 8 characters */
  QXSEC_KEY_TOO_LARGE = -7   /* the output buffer is not larger than the RSA result */
};

/* Sizes callers need. */
#define QXSEC_MD5_RAW_OUT 17      /* outSize for mode 0: above 16 */
#define QXSEC_MD5_HEX_OUT 33      /* outSize for other modes: above 32 */
#define QXSEC_SHA256_SIZE 32
#define QXSEC_RSA1024_OUT 129     /* a 1024-bit RSA result and a NUL */
#define QXSEC_OAEP_MAX_INPUT 80   /* _V0021 enciphers at most this many bytes */
#define QXSEC_RESET_STRING_LEN 45 /* clear and _V0000 reset strings */
#define QXSEC_RESET_CODE_LEN 8
/* Output of the _V0020/_V0030 strings: length rounded up to 16. */
#define QXSEC_SYM_OUT_SIZE(length) ((((length) + 15) / 16) * 16)

/* ---- digests ---- */

/* MD5 of a file (read in 1024-byte pieces, 10 ms pause after every 1025) or
 * a buffer. Mode 0: 16 raw bytes (outSize > 16); other modes: 32 lower-case
 * hex digits and a NUL (outSize > 32). out is cleared first. 0, -2 or -4
 * (also for a file that cannot be opened). */
QX_API int qxsec_GetFileHash_V0011(const char *path, int mode, void *out, int outSize);
QX_API int qxsec_GetBuffHash_V0011(const void *data, int length, int mode, void *out, int outSize);
/* SHA-256 into out (outSize >= 32; the rest cleared). 0, -2 or -3. */
QX_API int qxsec_Sha256(const void *data, int length, unsigned char *out, int outSize);

/* ---- symmetric strings: AES-128-CBC, zero IV, no padding ----
 * A trailing partial block is enciphered as a whole zero-filled block: out
 * must hold QXSEC_SYM_OUT_SIZE(length) bytes. 0, -2 or -3. */
QX_API int qxsec_SymEncStr_V0020(const unsigned char *in, int length, const unsigned char *key16,
                                 unsigned char *out);
QX_API int qxsec_SymDecStr_V0020(const unsigned char *in, int length, const unsigned char *key16,
                                 unsigned char *out);
/* The same with the library's AES key. */
QX_API int qxsec_SymEncStr_V0030(const unsigned char *in, int length, unsigned char *out);
QX_API int qxsec_SymDecStr_V0030(const unsigned char *in, int length, unsigned char *out);

/* ---- signatures: RSA PKCS#1 v1.5, MD5 digest type ---- */

/* Signs the first 16 digest bytes with the private key (read with the
 * library's signing pass phrase); out is cleared and gets the signature and
 * a NUL (129 bytes for a 1024-bit key). 0, -2 (digest under 16 bytes,
 * outSize not above 128), -7 (outSize not above the key's result size) or
 * -4. */
QX_API int qxsec_CalcSign_V0031(const unsigned char *digest, int digestLength,
                                const char *privateKeyPath, unsigned char *out, int outSize);
/* 0 when the signature (its first key-size bytes) matches the first 16
 * digest bytes; -4 when not or the key cannot be read; -2 (signatureLength
 * not above 128, digestLength under 16). */
QX_API int qxsec_VerifySign_V0031(const unsigned char *signature, int signatureLength,
                                  const char *publicKeyPath, const unsigned char *digest,
                                  int digestLength);

/* ---- asymmetric strings: RSA-OAEP (SHA-1) ---- */

/* Enciphers length bytes, 1 to 80; out is cleared and gets the result and a
 * NUL (129 bytes for a 1024-bit key). 0, -2 (a longer input, or outSize not
 * above 128: out is left as it was), -5, -7 or -4. */
QX_API int qxsec_ASymEncFunc_V0021(const unsigned char *in, int length, const char *publicKeyPath,
                                   unsigned char *out, int outSize);
/* Deciphers the first key-size bytes of in (inLength must be above 128 and
 * above the key size) with the private key (read with passphrase; NULL for a
 * clear key); out is cleared and gets the deciphered bytes, at most
 * min(outSize, 80). 0, -2, -5 or -4. */
QX_API int qxsec_ASymDecFunc_V0021(const unsigned char *in, int inLength, const char *privateKeyPath,
                                   const char *passphrase, unsigned char *out, int outSize);
/* A 1024-bit RSA key pair, exponent 65537: the private key in the clear
 * (traditional PEM, file created owner-only), the public key as
 * SubjectPublicKeyInfo PEM. 0, -2, -3 or -5 (a file cannot be written). */
QX_API int qxsec_GenRsaKeyFile_V0012(const char *privateKeyPath, const char *publicKeyPath);

/* ---- video scrambling ---- */

/* Scrambles data in place; applying it twice restores the data. The key is
 * taken as up to 16 bytes of text (keyLength bytes, zero-filled to 16). In
 * each whole 256-byte block of the first 256 KiB the first 64 bytes are
 * XORed with a keystream made from MD5(seed) and the key; a trailing partial
 * block gets its first min(64, its length) bytes XORed. 0, -2 or -4. */
QX_API int qxsec_VideoEncrypt_V2308(unsigned char *data, int length, unsigned int seed,
                                    const unsigned char *key, int keyLength);

/* ---- password-reset strings ----
 * The device makes a 45-character reset string for its serial and the time;
 * the owner hands it to the maker's service, which reads it and issues an
 * 8-character code; the device accepts that code once, within 24 hours of the
 * latest string it made. */

/* The enciphered reset string, 45 characters and a NUL (outSize >= 46).
 * 0, -2, -3 or -4. */
QX_API int qxsec_GetRstPswEncStr_V0000(const char *serial, char *out, int outSize);
/* The clear reset string of an enciphered one (outSize >= 46). 0, -2, -3 or
 * -4 (not a reset string). */
QX_API int qxsec_GetRstPswDecStr_V0000(const char *in, char *out, int outSize);
/* The reset string RSA-OAEP enciphered under the public key; out cleared,
 * result and a NUL (129 bytes for a 1024-bit key). 0, -2 (outSize not above
 * 128), -5, -7 or -4. */
QX_API int qxsec_GetRstPswEncStr_V0001(const char *serial, const char *publicKeyPath,
                                       unsigned char *out, int outSize);
/* The clear reset string from the first key-size bytes of in, deciphered
 * with the private key and the library's reset pass phrase (outSize above
 * 45). 0, -2, -3, -5 or -4. */
QX_API int qxsec_GetRstPswDecStr_V0001(const unsigned char *in, const char *privateKeyPath, char *out,
                                       int outSize);
/* 0 when code (any case) is the one for the latest reset string made for
 * this serial, made at most 24 hours ago; the string is then forgotten, so
 * the code works once. -1 when not, -6 when code is not 8 characters, -2,
 * -3. */
QX_API int qxsec_CheckRstPswSafeCode(const char *serial, const char *code);
/* 0 when the clear reset string was made for serial, -1 when not, -2 (not
 * 45 characters), -4 (not a reset string). */
QX_API int qxsec_CheckSNByRstPswClearStr(const char *clearString, const char *serial);

QX_END_DECLS

#endif
