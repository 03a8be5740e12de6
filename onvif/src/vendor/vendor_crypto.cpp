// Base64, block AES and the settings file of the vendor protocols.
#define ONVIF_SRC "vendor/crypto"
#include "vendor/vendor_crypto.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_path.h"
#include "util/onvif_helpers.h"

namespace onvif {
namespace vendor {
namespace {
constexpr const char *kSettingsPath = "/dvrfile/onvif_vendor.conf";
constexpr off_t kSettingsMax = 4096;
}  // namespace

std::string Base64(const unsigned char *data, size_t len) {
  // Room for the terminator that EVP_EncodeBlock writes; the resize drops it. 5 bytes need 4 * 2 +
  // 1 = 9 and give 8 characters.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), data, static_cast<int>(len));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Padding is off, so the output is exactly as long as the input, which must be a multiple of 16.
// The caller pads and provides len bytes at out.
bool AesEncrypt(const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *iv,
                const unsigned char *in, int len, unsigned char *out) {
  if (len < 0 || len % 16 != 0) return false;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0, m = 0;
  bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out, &n, in, len) == 1 && EVP_EncryptFinal_ex(ctx, out + n, &m) == 1 &&
            n + m == len;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool Setting(const char *name, const char *fallback, std::string *value) {
  *value = fallback;
  std::string path = qx::RootPath(kSettingsPath);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file is normal and leaves the fallback in place. Any other failure returns false,
    // also with the fallback in *value.
    if (errno == ENOENT) return true;
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in settings file %s refused: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  const char *why = nullptr;
  // Checks the opened descriptor, so the file examined is the one read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "not a regular file";
  else if ((st.st_mode & 077) != 0)
    why = "group or others have rights on it";
  else if (st.st_size > kSettingsMax)
    why = "too large";
  std::string text;
  if (!why) {
    text.resize(static_cast<size_t>(st.st_size));
    if (read(fd, &text[0], text.size()) != static_cast<ssize_t>(text.size())) why = "cannot be read";
  }
  close(fd);
  if (why) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in settings file %s refused: %s\n", path.c_str(), why);
    return false;
  }
  size_t nameLen = strlen(name);
  // The scan does not stop at a match, so the last line with the name wins. For port, the line
  // port=80 has len 7 and nameLen 4, giving the 2 characters 80.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t len = end - pos;
    if (len > 0 && text[end - 1] == '\r') --len;
    if (len > nameLen && text.compare(pos, nameLen, name) == 0 && text[pos + nameLen] == '=')
      value->assign(text, pos + nameLen + 1, len - nameLen - 1);
    pos = end + 1;
  }
  // Wiped because the text holds the values of all settings, not just the one asked for.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  return true;
}

}  // namespace vendor
}  // namespace onvif
