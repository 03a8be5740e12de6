// Internal parts of libqxsecu shared by its source files (and its tests).
#ifndef QXSECU_INTERNAL_H
#define QXSECU_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "qxsecu.h"
#include "seckit.h"

namespace qxsecu {

// ---- the library's four texts ----
enum TextId { kResetKey = 0, kResetPassphrase = 1, kAesKey = 2, kSignPassphrase = 3, kTextCount };
constexpr size_t kTextMax = 32;
constexpr size_t kAesKeyMax = 16;
constexpr const char *kSettingsPath = "/dvrfile/qxsecu.conf";

// The texts, cleared when they go out of scope.
struct Texts {
  char value[kTextCount][kTextMax + 1] = {};
  ~Texts();
  const char *Get(TextId id) const { return value[id]; }
};
// Fills texts from the settings file or the defaults. QXSEC_OK, or
// QXSEC_SYSTEM when the file is refused (a line says why, never a value).
int LoadTexts(Texts *texts);

// ---- ciphers ----
// AES-128-CBC, zero IV, no padding, a trailing partial block zero-filled.
bool AesCbcZeroIv(const unsigned char key16[16], const unsigned char *in, size_t length,
                  unsigned char *out, bool encrypt);
// RSA-OAEP of in under a public key file into the cleared out with a NUL.
int OaepEncryptFile(const unsigned char *in, size_t length, const char *publicKeyPath,
                    unsigned char *out, int outSize);
// Deciphers the first key-size bytes of in (inLength bytes available).
// *written gets the clear length; out gets at most outSize bytes.
int OaepDecryptFile(const unsigned char *in, int inLength, const char *privateKeyPath,
                    const char *passphrase, unsigned char *out, int outSize, size_t *written);

// ---- reset strings ----
// Clock of the reset strings (seconds since the epoch); NULL: the system's.
using Clock = int64_t (*)();
void SetClock(Clock clock);
// The 8-character code the service issues for a clear reset string, and a
// NUL. QXSEC_OK, QXSEC_SYSTEM, QXSEC_FAILED.
int ResetCode(const char *clearString, char code[9]);

}  // namespace qxsecu

#endif
