/* SHA-1 (FIPS 180-1) in the streaming form: reset, input any number of
 * times, then read the 20-byte digest. */
#ifndef QX_SHA1_H
#define QX_SHA1_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define SHA1HashSize 20

enum {
  shaSuccess = 0,
  shaNull = 1,          /* null pointer argument */
  shaInputTooLong = 2,  /* kept for the code table; overflow sets 1 */
  shaStateError = 3     /* input after the digest was computed */
};

typedef struct SHA1Context {
  uint32_t Intermediate_Hash[SHA1HashSize / 4];
  uint32_t Length_Low;  /* message length in bits */
  uint32_t Length_High;
  int_least16_t Message_Block_Index;
  uint8_t Message_Block[64];
  int Computed;
  int Corrupted;
} SHA1Context;

QX_API int SHA1Reset(SHA1Context *context);
QX_API int SHA1Input(SHA1Context *context, const uint8_t *bytes, unsigned int length);
QX_API int SHA1Result(SHA1Context *context, uint8_t digest[SHA1HashSize]);
QX_API void SHA1ProcessMessageBlock(SHA1Context *context);
QX_API void SHA1PadMessage(SHA1Context *context);

QX_END_DECLS

#endif
