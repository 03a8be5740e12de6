// Secrets in message texts: logon and logoff credentials, password changes,
// stream passwords, the recovery contact and the logon key a device offers.
// Every trace, log line and diagnostic copy of a text goes through this.
#ifndef QXR_SECRETS_H
#define QXR_SECRETS_H

#include <string>

namespace qxravlon {

// The text with every secret field replaced by "******" (the field's line
// feeds kept, so the message ends stay visible).
std::string qxr_MaskSecrets(const char *text);
// The same into a buffer of `size` bytes (cut to fit, always terminated).
void qxr_MaskSecretsTo(const char *text, char *out, int size);

}  // namespace qxravlon

#endif
