// The checks every command's arguments go through: whole numbers with their
// range, seconds, number lists, addresses, and the camera password.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostapp.h"

namespace hostapp {

// Turns command-line text into checked values, answering false for text that doesn't fit. Integers
// pass from the strict parse here through the range check in NumberIn, which ParseNumber and
// ParseNumbers share; those two add the message on stderr, as ParseSeconds does for fractions. The
// number parsers write their result only on success, so a caller's default survives bad input. The
// camera password starts from the environment and is replaced when the option is taken.
bool ParseInt(const std::string &text, long long *out, int base) {
  // strtoll would skip blanks and take a sign after them.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  // strtoll leaves errno alone on success, so a stale ERANGE would otherwise reject a good number.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, base);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

bool NumberIn(const std::string &text, long long min, long long max, long long *out, int base) {
  long long v = 0;
  if (!ParseInt(text, &v, base) || v < min || v > max) return false;
  *out = v;
  return true;
}

// With base 0 the prefix picks the base: "0x10" gives 16, and "010" is octal and gives 8.
bool ParseNumber(const char *command, const std::string &name, const std::string &text, long long min,
                 long long max, long long *out, int base) {
  if (NumberIn(text, min, max, out, base)) return true;
  std::fprintf(stderr, "%s: %s wants a whole number from %lld to %lld%s, not \"%s\"\n", command, name.c_str(), min,
               max, base == 0 ? " (0x for hex)" : "", text.c_str());
  return false;
}

bool ParseSeconds(const char *command, const std::string &name, const std::string &text, double min, double max,
                  double *out) {
  bool ok = !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
  if (ok) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which isfinite turns away; text without digits leaves
    // `end` at its first character and fails too.
    ok = errno != ERANGE && *end == '\0' && std::isfinite(v) && v >= min && v <= max;
    if (ok) *out = v;
  }
  if (!ok)
    std::fprintf(stderr, "%s: %s wants seconds from %g to %g, not \"%s\"\n", command, name.c_str(), min, max,
                 text.c_str());
  return ok;
}

// The range must lie within int, since the values are narrowed when stored.
bool ParseNumbers(const char *command, const std::string &name, const std::string &text, char sep, size_t count,
                  long long min, long long max, int *out) {
  std::vector<std::string> fields;
  // Empty fields are kept, so "1,2," splits into "1", "2" and "" and fails for a count of 2 as
  // well as 3.
  for (size_t at = 0;;) {
    const size_t next = text.find(sep, at);
    fields.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  // Values gather here first, so a bad last field leaves `out` untouched.
  std::vector<long long> values(count, 0);
  bool ok = fields.size() == count;
  for (size_t i = 0; ok && i < count; ++i) ok = NumberIn(fields[i], min, max, &values[i]);
  if (ok) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int>(values[i]);
    return true;
  }
  std::string form;
  for (size_t i = 0; i < count; ++i) form += (i ? std::string(1, sep) : std::string()) + "N";
  std::fprintf(stderr, "%s: %s wants %s, each a whole number from %lld to %lld, not \"%s\"\n", command,
               name.c_str(), form.c_str(), min, max, text.c_str());
  return false;
}

bool IsIpv4(const std::string &text) {
  unsigned a, b, c, d;
  char end;
  // The trailing %c makes the count 5 when anything follows the fourth number.
  if (text.size() > 15 || std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &end) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  char again[16];
  std::snprintf(again, sizeof again, "%u.%u.%u.%u", a, b, c, d);
  return text == again;
}

bool IsMac(const std::string &text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < 17; ++i) {
    char ch = text[i];
    // Indexes 2, 5, 8, 11 and 14 hold separators; ':' and '-' may be mixed.
    if (i % 3 == 2 ? ch != ':' && ch != '-' : !std::isxdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

CameraPassword::CameraPassword() {
  const char *env = std::getenv("QX_CAMERA_PASSWORD");
  value_ = env ? env : "";
}

// On success `i` rests on the value, so the caller's loop must still step past it; a final
// "--password" without a value is refused.
bool CameraPassword::TakeOption(const std::vector<std::string> &args, size_t &i) {
  if (args[i] != "--password" || i + 1 >= args.size()) return false;
  value_ = args[++i];
  return true;
}

void PasswordInAddress(const char *command) {
  std::fprintf(stderr,
               "%s: the address carries a password, which the process list would show: give it in "
               "QX_CAMERA_PASSWORD or --password\n",
               command);
}

}  // namespace hostapp
