// Helpers of the security tests: bytes as hex and files, and the openssl
// command line.
#ifndef SEC_TEST_UTIL_H
#define SEC_TEST_UTIL_H

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qx_test.h"

namespace sectest {

using Bytes = std::vector<unsigned char>;

inline std::string Hex(const unsigned char *p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The high four bits come first, so the byte 0x3a gives "3a".
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes &v) { return Hex(v.data(), v.size()); }

inline Bytes Random(size_t n, unsigned seed) {
  // The standard fixes this generator's sequence, so one seed gives the same bytes on each run;
  // each byte is the low eight bits of one output.
  std::mt19937 g(seed);
  Bytes v(n);
  for (auto &b : v) b = static_cast<unsigned char>(g());
  return v;
}

inline bool WriteBytes(const std::string &path, const Bytes &v) {
  // Built from iterators, the string keeps zero bytes instead of ending at the first.
  return qxtest::WriteFile(path, std::string(v.begin(), v.end()));
}
inline Bytes ReadBytes(const std::string &path) {
  std::string s = qxtest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs a command with its error output; status 0 when it exited with 0.
inline std::string Sh(const std::string &command, int *status = nullptr) {
  int st = 0;
  // The parentheses make the redirection cover a whole list: "a; b" runs as "(a; b) 2>&1", not
  // just b's errors.
  std::string out = qxtest::Run("(" + command + ") 2>&1", &st);
  if (status) *status = st;
  return out;
}

inline int FileMode(const std::string &path) {
  struct stat st;
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100600 gives
  // 0600. A failed stat gives -1.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace sectest

#endif
