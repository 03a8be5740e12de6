/* libqxencrypt: AES, base64, MD5, RSA keys, certificate requests,
 * certificates and certs-only PKCS#7 bundles over OpenSSL.
 *
 * Key, request and certificate functions print one message to standard
 * output on failure (never a pass phrase or key) and return -1. No function
 * keeps state between calls. */
#ifndef QXENCRYPT_H
#define QXENCRYPT_H

#include <stddef.h>
#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

/* ---- AES ---- */

/* An AES key schedule, made for one direction. */
typedef struct qx_aes_key qx_aes_key;

enum {
  QX_AES_ECB_DECRYPT = 0, /* one 16-byte block */
  QX_AES_ECB_ENCRYPT = 1,
  QX_AES_CBC_DECRYPT = 2, /* length bytes; iv (16 bytes) updated */
  QX_AES_CBC_ENCRYPT = 3,
  QX_AES_CFB_DECRYPT = 4, /* CFB-128, length bytes; iv and *num updated */
  QX_AES_CFB_ENCRYPT = 5
};

/* A schedule for the raw key of `bits` bits (128, 192 or 256), for
 * encryption when `encrypt` is non-zero, else for decryption. CFB uses the
 * encryption schedule both ways. NULL for another size. */
QX_API qx_aes_key *qx_AES_encrypt_setkey(const unsigned char *key, int bits, int encrypt);
/* 0, or -1 for an unknown type or a NULL argument. CBC with a length that is
 * not a multiple of 16 enciphers the tail as a zero-filled block, so out then
 * holds the length rounded up to 16. */
QX_API int qx_AES_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                          const qx_aes_key *key, unsigned char *iv, int *num, int type);
/* Frees the schedule (nothing for NULL). */
QX_API void qx_AES_encrypt_destroy(qx_aes_key *key);

/* ---- base64 (RFC 4648 alphabet, "=" padding) ---- */

/* 4 * ceil(n / 3). */
QX_API int qx_base64_encode_size(int n);
/* Characters written, four per group of three bytes; stops before a group
 * that does not fit outSize; writes no NUL. */
QX_API int qx_base64_encode(const unsigned char *data, int length, char *out, int outSize);
/* n * 3 / 4. */
QX_API int qx_base64_decode_size(int n);
/* Bytes written, one group of four characters at a time while a whole group
 * remains and three more bytes fit; a group ending in "=" ends the output.
 * Characters outside the alphabet decode as 0 bits (not detected: check
 * outside input before). */
QX_API int qx_base64_decode(const char *text, int length, unsigned char *out, int outSize);

/* ---- MD5 (RFC 1321) ---- */

/* 88 bytes: state words, bit count, block buffer. */
typedef struct QxMd5Context {
  uint32_t state[4];
  uint64_t count;
  unsigned char buffer[64];
} QxMd5Context;
QX_ASSERT_SIZE32(QxMd5Context, 88);

QX_API void qx_MD5Init(QxMd5Context *context);
QX_API void qx_MD5Update(QxMd5Context *context, const void *data, unsigned int length);
/* Writes the digest and clears the context. */
QX_API void qx_MD5Final(unsigned char digest[16], QxMd5Context *context);
/* Finishes the context into 32 lower-case hex digits and a NUL in buffer
 * (33 bytes), or in a new block the caller frees when buffer is NULL; NULL
 * when that allocation fails. */
QX_API char *qx_MD5End(QxMd5Context *context, char *buffer);
/* Hex digest of a buffer, as qx_MD5End. */
QX_API char *qx_MD5Data(const void *data, unsigned int length, char *buffer);
/* The 16 raw digest bytes. */
QX_API void qx_MD5(const void *data, unsigned int length, unsigned char digest[16]);
/* Hex digest of a file, as qx_MD5End; NULL when it cannot be read. */
QX_API char *qx_MD5File(const char *path, char *buffer);

/* ---- keys and certificates (PEM files) ---- */

/* 215 bytes, NUL-terminated texts; an empty text is left out of a name. */
typedef struct PemSubjectAttr {
  char commonName[65];
  char countryName[17];
  char stateOrProvinceName[17];
  char localityName[17];
  char organizationName[17];
  char organizationalUnitName[17];
  char emailAddress[65];
} PemSubjectAttr;
QX_ASSERT_SIZE32(PemSubjectAttr, 215);

/* Subject alternative names: type is the X.509 general-name number
 * (1 e-mail, 2 DNS, 6 URI, 7 IP address, 8 registered id). */
typedef struct PemSanNode {
  int type;
  const char *value;
  struct PemSanNode *next;
} PemSanNode;

/* PEM files for a bundle, each holding one or more certificates. */
typedef struct PemCertFileNode {
  int reserved; /* not read */
  const char *path;
  struct PemCertFileNode *next;
} PemCertFileNode;

/* Generates an RSA key of `bits` bits with public exponent `exponent`
 * (bits > 0, exponent > 2) and writes it as a traditional RSA private-key
 * PEM, DES-EDE3-CBC encrypted under passphrase when it is not NULL. The file
 * is created owner-only (0600) before any byte is written and replaces path
 * only when whole. 1 or -1. */
QX_API int qxpem_create_pem(const char *path, const char *passphrase, int exponent, int bits);
/* The clear PEM text of an unencrypted private key, copied whole lines at a
 * time (lines of at most 128 characters) while they fit; no NUL. Bytes
 * copied, or -1 (also for an encrypted key: no pass phrase is asked for). */
QX_API int qxpem_get_privatekey(const char *path, char *buffer, int size);
/* The same for the first certificate of a PEM file. */
QX_API int qxpem_get_cert(const char *path, char *buffer, int size);
/* Writes the public key of the private key at keyPath (read with
 * passphrase; NULL for a clear key) as SubjectPublicKeyInfo PEM. 1 or -1. */
QX_API int qxpem_get_pubkey(const char *keyPath, const char *passphrase, const char *outPath);
/* Validity of a PEM certificate in memory, in seconds since the epoch (UTC);
 * a time past the 32-bit clock is 0x7FFFFFFF. 0 or -1. */
QX_API int qxpem_get_cert_expire(const char *pem, int pemLength, int32_t *notBefore,
                                 int32_t *notAfter);
/* 0 when the certificate's RSA modulus and exponent equal the key's; the
 * non-zero comparison result when they differ; -1 when either does not
 * parse. */
QX_API int qxpem_match_pk_cert(const char *certPem, int certLength, const char *keyPem,
                               int keyLength);
/* A PKCS#10 request (version 0) for the key at keyPath, subject from
 * `subject` (NULL: empty), signed with SHA-256. 1 or -1. */
QX_API int qxpem_create_certreq(const char *keyPath, const char *passphrase,
                                const PemSubjectAttr *subject, const char *outPath);
/* Fills the seven fields from a request's subject. 0 or -1. */
QX_API int qxpem_get_certreq_subject(const char *requestPath, PemSubjectAttr *subject);
/* Fills subject and issuer (either may be NULL) from a certificate. 0 or -1. */
QX_API int qxpem_get_certificate_subject_issuer(const char *certPath, PemSubjectAttr *subject,
                                                PemSubjectAttr *issuer);
/* A self-signed X.509 v3 CA certificate (CA:TRUE, critical), valid from now
 * for `days` days, with a subject key identifier and the names of sanList,
 * signed with SHA-256. 1 or -1. */
QX_API int qxpem_create_signcert(const char *keyPath, const char *passphrase,
                                 const PemSubjectAttr *subject, int days,
                                 const PemSanNode *sanList, const char *outPath);
/* An X.509 v3 certificate (CA:FALSE, critical) for a request whose own
 * signature verifies, issued by the CA certificate and signed with SHA-256
 * by the CA key (read with passphrase). 1 or -1. */
QX_API int qxpem_sign_certreq(const char *requestPath, const char *caCertPath,
                              const char *caKeyPath, const char *passphrase, int days,
                              const PemSanNode *sanList, const char *outPath);
/* A certs-only PKCS#7 signed-data bundle of every certificate of every file
 * in the list, in order, as PEM. 1 or -1. */
QX_API int qxpem_create_pkcs7(const PemCertFileNode *fileList, const char *outPath);

QX_END_DECLS

#endif
