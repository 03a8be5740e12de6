// AES over OpenSSL's key schedule and block-mode calls. Those calls are
// deprecated in OpenSSL 3 but are the only ones that take a caller-held
// schedule, iv and CFB position as this interface does; allowed here alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <new>

#include "qxencrypt.h"

struct qx_aes_key {
  AES_KEY schedule;
};

qx_aes_key *qx_AES_encrypt_setkey(const unsigned char *key, int bits, int encrypt) {
  if (key == nullptr || (bits != 128 && bits != 192 && bits != 256)) return nullptr;
  qx_aes_key *k = new (std::nothrow) qx_aes_key;
  if (k == nullptr) return nullptr;
  int r = encrypt ? AES_set_encrypt_key(key, bits, &k->schedule)
                  : AES_set_decrypt_key(key, bits, &k->schedule);
  if (r != 0) {
    // Goes through the destroy function so that key material already written to the schedule is
    // wiped too.
    qx_AES_encrypt_destroy(k);
    return nullptr;
  }
  return k;
}

int qx_AES_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                   const qx_aes_key *key, unsigned char *iv, int *num, int type) {
  if (in == nullptr || out == nullptr || key == nullptr) return -1;
  switch (type) {
    case QX_AES_ECB_DECRYPT:
    case QX_AES_ECB_ENCRYPT:
      // One block is read and written whatever length says; iv and num are ignored.
      AES_ecb_encrypt(in, out, &key->schedule, type == QX_AES_ECB_ENCRYPT ? AES_ENCRYPT : AES_DECRYPT);
      return 0;
    case QX_AES_CBC_DECRYPT:
    case QX_AES_CBC_ENCRYPT:
      if (iv == nullptr) return -1;
      // OpenSSL leaves the last cipher block in iv, so a following call continues the chain.
      // Encrypting 20 bytes writes 32, and out must have room for them.
      AES_cbc_encrypt(in, out, length, &key->schedule, iv,
                      type == QX_AES_CBC_ENCRYPT ? AES_ENCRYPT : AES_DECRYPT);
      return 0;
    case QX_AES_CFB_DECRYPT:
    case QX_AES_CFB_ENCRYPT:
      // *num is the position within the current 16-byte keystream block and indexes iv, hence the
      // range check. Start a stream with 0; after 20 bytes it is 4, and the next call resumes
      // there.
      if (iv == nullptr || num == nullptr || *num < 0 || *num > 15) return -1;
      AES_cfb128_encrypt(in, out, length, &key->schedule, iv, num,
                         type == QX_AES_CFB_ENCRYPT ? AES_ENCRYPT : AES_DECRYPT);
      return 0;
    default:
      return -1;
  }
}

void qx_AES_encrypt_destroy(qx_aes_key *key) {
  if (key == nullptr) return;
  // A plain memset just before delete could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(key, sizeof *key);
  delete key;
}
