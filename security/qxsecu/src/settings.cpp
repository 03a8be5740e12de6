// The library's four texts: settings from an owner-only file, with the
// library's defaults where the file is absent or leaves one out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qx_path.h"
#include "qxsecu_internal.h"

namespace qxsecu {
namespace {

// Fills a Texts object with the built-in defaults, then lets a settings file replace them one by
// one. LoadTexts drives this: it unmasks the defaults, opens and checks the file, reads it whole
// and hands it to Parse. An absent file leaves the defaults and counts as success, while any other
// trouble goes through Refuse and fails the load. Buffers that held values are wiped after
// parsing.
constexpr size_t kFileMax = 4096;
// Parse uses a name's position here as its index into Texts::value, so the order must match the
// constants kResetKey, kResetPassphrase, kAesKey and kSignPassphrase.
constexpr const char *kNames[kTextCount] = {"reset_key", "reset_passphrase", "aes_key",
                                            "sign_passphrase"};

// The defaults are kept masked so they do not stand in the binary as text.
constexpr unsigned char Mask(size_t i) { return static_cast<unsigned char>(0xA5 ^ (i * 29)); }
template <size_t N>
struct Masked {
  unsigned char bytes[N];
};
// N counts the terminating zero, which is masked too. For "A" the bytes become 0x41 ^ 0xA5 = 0xE4
// and 0x00 ^ 0xB8 = 0xB8.
template <size_t N>
constexpr Masked<N> Hide(const char (&text)[N]) {
  Masked<N> m{};
  for (size_t i = 0; i < N; ++i) m.bytes[i] = static_cast<unsigned char>(text[i]) ^ Mask(i);
  return m;
}
// XOR with the same mask undoes Hide, and the terminator comes back with the text.
template <size_t N>
void Reveal(const Masked<N> &m, char *out) {
  static_assert(N <= kTextMax + 1, "a text holds at most 32 characters");
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<char>(m.bytes[i] ^ Mask(i));
}

constexpr auto kDefaultResetKey = Hide("QxRst#Svc-7d41c9e2");
constexpr auto kDefaultResetPassphrase = Hide("QxRstPem!5b08f3");
constexpr auto kDefaultAesKey = Hide("Qx3pxoP8898Ehx53");
constexpr auto kDefaultSignPassphrase = Hide("QxSignPem!a63e17");
static_assert(sizeof kDefaultAesKey.bytes == kAesKeyMax + 1, "the AES key has 16 characters");

void Defaults(Texts *t) {
  Reveal(kDefaultResetKey, t->value[kResetKey]);
  Reveal(kDefaultResetPassphrase, t->value[kResetPassphrase]);
  Reveal(kDefaultAesKey, t->value[kAesKey]);
  Reveal(kDefaultSignPassphrase, t->value[kSignPassphrase]);
}

int Refuse(const std::string &path, const char *why) {
  std::printf("qxsecu: settings file %s refused: %s\n", path.c_str(), why);
  std::fflush(stdout);
  return QXSEC_SYSTEM;
}

// Applies "name=value" lines; the value is never printed.
int Parse(const std::string &path, std::string &text, Texts *t) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may contain more of them. Spaces are not trimmed:
    // one before the name makes it unknown.
    size_t eq = line.find('=');
    int id = -1;
    for (int i = 0; eq != std::string::npos && i < kTextCount; ++i)
      if (line.compare(0, eq, kNames[i]) == 0 && std::strlen(kNames[i]) == eq) id = i;
    // For "aes_key=abc" eq is 7 and the length 11, so len is 11 - 7 - 1 = 3. An empty value is
    // accepted.
    size_t len = eq == std::string::npos ? 0 : line.size() - eq - 1;
    size_t max = id == kAesKey ? kAesKeyMax : kTextMax;
    bool ok = id >= 0 && len <= max;
    if (ok) {
      // Without this, a value shorter than the default would keep the default's tail. If a name
      // occurs twice, the later line wins.
      std::memset(t->value[id], 0, sizeof t->value[id]);
      std::memcpy(t->value[id], line.data() + eq + 1, len);
    }
    OPENSSL_cleanse(&line[0], line.size());
    if (!ok) {
      char why[64];
      std::snprintf(why, sizeof why, "line %d is not a known name with a short enough value", lineNo);
      return Refuse(path, why);
    }
  }
  return QXSEC_OK;
}

}  // namespace

// Wipes the values on every return path of a function holding a local Texts; whoever copies a
// value out must wipe that copy.
Texts::~Texts() { OPENSSL_cleanse(value, sizeof value); }

int LoadTexts(Texts *texts) {
  Defaults(texts);
  std::string path = qx::RootPath(kSettingsPath);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Only a missing file means defaults. A symbolic link, refused by O_NOFOLLOW, or a file without
  // read permission is an error, so a setting is not silently ignored.
  if (fd < 0) return errno == ENOENT ? QXSEC_OK : Refuse(path, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Refuse(path, "not a regular file");
  }
  // Mode 0600 passes; 0640 leaves 040 after the mask and is refused.
  if ((st.st_mode & 077) != 0) {
    close(fd);
    return Refuse(path, "group or others have rights on it");
  }
  if (static_cast<size_t>(st.st_size) > kFileMax) {
    close(fd);
    return Refuse(path, "too large");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = read(fd, &text[0], text.size());
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) return Refuse(path, "cannot be read");
  int r = Parse(path, text, texts);
  OPENSSL_cleanse(&text[0], text.size());
  return r;
}

}  // namespace qxsecu
