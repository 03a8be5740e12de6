// SHA-1 of FIPS 180-1.
#include "sha1.h"

#include <cstring>

namespace {
// Callers pass 1, 5 and 30. The count must stay between 1 and 31, because 0 or 32 would shift a
// 32-bit word by its full width, which C++ leaves undefined.
inline uint32_t rotl(int bits, uint32_t word) { return (word << bits) | (word >> (32 - bits)); }
}  // namespace

// Has to run before the first SHA1Input, and again before a context is used for another message.
// Message_Block is not cleared: with the index at 0 its bytes are overwritten before they are
// read.
int SHA1Reset(SHA1Context *context) {
  if (context == nullptr) return shaNull;
  context->Length_Low = 0;
  context->Length_High = 0;
  context->Message_Block_Index = 0;
  context->Intermediate_Hash[0] = 0x67452301u;
  context->Intermediate_Hash[1] = 0xEFCDAB89u;
  context->Intermediate_Hash[2] = 0x98BADCFEu;
  context->Intermediate_Hash[3] = 0x10325476u;
  context->Intermediate_Hash[4] = 0xC3D2E1F0u;
  context->Computed = 0;
  context->Corrupted = 0;
  return shaSuccess;
}

// The first call pads and finishes the hash; Computed then lets later calls return the same digest
// without padding a second time.
int SHA1Result(SHA1Context *context, uint8_t digest[SHA1HashSize]) {
  if (context == nullptr || digest == nullptr) return shaNull;
  if (context->Corrupted) return context->Corrupted;
  if (!context->Computed) {
    SHA1PadMessage(context);
    // The digest lives on in Intermediate_Hash, so the message bytes and the length can go.
    std::memset(context->Message_Block, 0, sizeof context->Message_Block);
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Computed = 1;
  }
  // Bytes come out highest first. For i = 5 the word is 5 >> 2 = 1 and the shift is 8 * (3 - 1) =
  // 16, the second-highest byte of word 1.
  for (int i = 0; i < SHA1HashSize; ++i)
    digest[i] = static_cast<uint8_t>(context->Intermediate_Hash[i >> 2] >> (8 * (3 - (i & 3))));
  return shaSuccess;
}

// May be called repeatedly with pieces of any size. A zero length succeeds before any other check,
// even with null pointers or after the digest was taken.
int SHA1Input(SHA1Context *context, const uint8_t *bytes, unsigned int length) {
  if (length == 0) return shaSuccess;
  if (context == nullptr || bytes == nullptr) return shaNull;
  // Padding is already mixed into the hash here, so more input cannot be added. The error stays in
  // Corrupted and makes SHA1Result fail until SHA1Reset.
  if (context->Computed) {
    context->Corrupted = shaStateError;
    return shaStateError;
  }
  if (context->Corrupted) return context->Corrupted;
  while (length > 0) {
    // Between 1 and 64, since a full block is processed at once and the index returns to 0. An
    // input of 100 bytes to an empty context is taken as 64 and then 36.
    unsigned int room = 64u - static_cast<unsigned int>(context->Message_Block_Index);
    unsigned int n = length < room ? length : room;
    // The length in bits is 64 bits wide; passing 2^64 - 1 corrupts.
    uint64_t bits = (uint64_t{context->Length_High} << 32) | context->Length_Low;
    uint64_t add = uint64_t{n} * 8u;
    // Compared by subtraction before adding, because the sum itself could wrap and look small.
    if (bits > UINT64_MAX - add) {
      context->Corrupted = 1;
      break;
    }
    bits += add;
    context->Length_Low = static_cast<uint32_t>(bits);
    context->Length_High = static_cast<uint32_t>(bits >> 32);
    std::memcpy(context->Message_Block + context->Message_Block_Index, bytes, n);
    context->Message_Block_Index = static_cast<int_least16_t>(context->Message_Block_Index + n);
    bytes += n;
    length -= n;
    if (context->Message_Block_Index == 64) SHA1ProcessMessageBlock(context);
  }
  return context->Corrupted;
}

void SHA1ProcessMessageBlock(SHA1Context *context) {
  if (context == nullptr) return;
  static const uint32_t K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  uint32_t W[80];
  for (int t = 0; t < 16; ++t) {
    const uint8_t *b = &context->Message_Block[t * 4];
    // Builds big-endian words on any host. Widening each byte first keeps a top byte of 0x80 or
    // more from being shifted into the sign bit of an int.
    W[t] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  for (int t = 16; t < 80; ++t) W[t] = rotl(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);
  uint32_t A = context->Intermediate_Hash[0], B = context->Intermediate_Hash[1],
           C = context->Intermediate_Hash[2], D = context->Intermediate_Hash[3],
           E = context->Intermediate_Hash[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20)
      f = (B & C) | ((~B) & D);
    else if (t < 40)
      f = B ^ C ^ D;
    else if (t < 60)
      f = (B & C) | (B & D) | (C & D);
    else
      f = B ^ C ^ D;
    // Each constant serves 20 rounds: t = 59 gives K[2], t = 60 gives K[3].
    uint32_t temp = rotl(5, A) + f + E + W[t] + K[t / 20];
    E = D;
    D = C;
    C = rotl(30, B);
    B = A;
    A = temp;
  }
  // The block's result is added to the earlier state, modulo 2^32, which chains each block to
  // those before it.
  context->Intermediate_Hash[0] += A;
  context->Intermediate_Hash[1] += B;
  context->Intermediate_Hash[2] += C;
  context->Intermediate_Hash[3] += D;
  context->Intermediate_Hash[4] += E;
  context->Message_Block_Index = 0;
}

void SHA1PadMessage(SHA1Context *context) {
  if (context == nullptr) return;
  // 0x80, zeros, then the 64-bit length; a second block when it does not fit.
  if (context->Message_Block_Index > 55) {
    // With index 56 the marker would take the first length byte, so this block is filled and
    // processed, and the length goes into the next one. Index 55 still fits in one block.
    context->Message_Block[context->Message_Block_Index++] = 0x80;
    while (context->Message_Block_Index < 64)
      context->Message_Block[context->Message_Block_Index++] = 0;
    // Also sets the index back to 0, so the loop below fills bytes 0 to 55 of a fresh block.
    SHA1ProcessMessageBlock(context);
    while (context->Message_Block_Index < 56)
      context->Message_Block[context->Message_Block_Index++] = 0;
  } else {
    context->Message_Block[context->Message_Block_Index++] = 0x80;
    while (context->Message_Block_Index < 56)
      context->Message_Block[context->Message_Block_Index++] = 0;
  }
  // The bit count is stored highest byte first. A 3-byte message has 24 bits, so byte 63 becomes
  // 24 and bytes 56 to 62 become 0.
  for (int i = 0; i < 4; ++i) {
    context->Message_Block[56 + i] = static_cast<uint8_t>(context->Length_High >> (24 - 8 * i));
    context->Message_Block[60 + i] = static_cast<uint8_t>(context->Length_Low >> (24 - 8 * i));
  }
  SHA1ProcessMessageBlock(context);
}
