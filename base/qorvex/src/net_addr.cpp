// Address texts and checks, MAC texts, the Internet checksum's neighbour
// helpers and random ports.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "qorvex_log.h"
#include "qx_net.h"
#include "qx_string.h"

namespace {

// Converts, classifies and rewrites address texts, and picks random ports. The functions work
// separately on the caller's buffers; the only state they share is the random generator, which has
// its own lock. IPv4 classification relies on a strict parser here, while the IPv6 checks rely on
// inet_pton. Results are small integer codes whose meaning differs from one check to the next, so
// callers must not mix them up.
constexpr int kFields = 4;
constexpr int kFieldText = 16;   // one field of ChangeIpAddr
constexpr int kMacFields = 6;
constexpr int kMacFieldMax = 15;
constexpr int kMacTextLen = 17;  // "xx:xx:xx:xx:xx:xx"
constexpr int kPortMax = 65535;

// Exactly four dot-separated decimal fields, digits only, each at most 255.
bool ParseDotted(const char *text, int out[kFields]) {
  const char *p = text;
  for (int i = 0; i < kFields; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    int v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      v = v * 10 + (*p++ - '0');
      // Tested after every digit, so a long run of digits is refused before the integer can
      // overflow.
      if (v > 255) return false;
    }
    out[i] = v;
  }
  return *p == '\0';
}

std::mutex g_portLock;
std::mt19937 &PortGenerator() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

}  // namespace

char *IPAddressU32ToChar(uint32_t address, char *text) {
  if (text == nullptr) return nullptr;
  if (address == 0) {
    text[0] = '\0';
    return text;
  }
  std::snprintf(text, QX_IPV4_TEXT_SIZE, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

uint32_t ipstring2u32(const char *text) {
  if (text == nullptr) return 0;
  int f[kFields] = {};
  // Fields that are not matched keep their zero, so "10.1" gives 0x0A010000.
  std::sscanf(text, "%d.%d.%d.%d", &f[0], &f[1], &f[2], &f[3]);
  return static_cast<uint32_t>(f[0]) << 24 | static_cast<uint32_t>(f[1]) << 16 |
         static_cast<uint32_t>(f[2]) << 8 | static_cast<uint32_t>(f[3]);
}

int ChangeIpAddr(char *text) {
  if (text == nullptr) return 0;
  char fields[kFields][kFieldText];
  std::memset(fields, 0, sizeof fields);
  if (SplitString(text, ".", fields, kFieldText, kFields) != kFields) return 0;
  long long v[kFields];
  for (int i = 0; i < kFields; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(fields[i][0]))) return 0;
    v[i] = qx_atoi(fields[i]);
  }
  char out[4 * 12];
  int n = std::snprintf(out, sizeof out, "%lld.%lld.%lld.%lld", v[0], v[1], v[2], v[3]);
  // Never longer than what the caller's buffer held.
  if (n < 0 || static_cast<size_t>(n) > std::strlen(text)) return 0;
  std::memcpy(text, out, static_cast<size_t>(n) + 1);
  return 1;
}

int IsValidIP(const char *text) {
  int f[kFields];
  if (text == nullptr || !ParseDotted(text, f)) return -1;
  if (f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 0) return 3;
  if (f[0] >= 224 && f[0] <= 239) return 2;
  if (f[0] >= 1) return 1;
  return -1;
}

int IsValidIPv6(const char *text) {
  int ret = 0;
  struct in6_addr a;
  if (text == nullptr || inet_pton(AF_INET6, text, &a) != 1) ret = -1;
  else if (IN6_IS_ADDR_MULTICAST(&a)) ret = -2;
  else if (IN6_IS_ADDR_LINKLOCAL(&a)) ret = -3;
  else if (IN6_IS_ADDR_LOOPBACK(&a)) ret = -4;
  else if (IN6_IS_ADDR_UNSPECIFIED(&a)) ret = -5;
  QORVEX_LOG(QX_LOG_INFO, "%s %d iRet = %d", __func__, __LINE__, ret);
  return ret;
}

// Unlike IsValidIPv6, this accepts a link-local address, which is a usual form for an IPv6
// gateway, and reports empty text as 255. Codes -3 and -4 here mean loopback and unspecified, not
// link-local and loopback.
int IsValidIpv6Gw(const char *text) {
  int ret = 0;
  struct in6_addr a;
  if (text == nullptr) ret = -1;
  else if (text[0] == '\0') ret = 255;
  else if (inet_pton(AF_INET6, text, &a) != 1) ret = -1;
  else if (IN6_IS_ADDR_MULTICAST(&a)) ret = -2;
  else if (IN6_IS_ADDR_LOOPBACK(&a)) ret = -3;
  else if (IN6_IS_ADDR_UNSPECIFIED(&a)) ret = -4;
  QORVEX_LOG(QX_LOG_INFO, "%s %d ##### iRet = [%d] \n", __func__, __LINE__, ret);
  return ret;
}

// Returns 0 for IPv4, 1 for IPv6, -1 for neither and -2 for null. The buffer has the IPv6 size, so
// it holds either result.
int detect_ip_type(const char *text) {
  if (text == nullptr) return -2;
  unsigned char buf[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, text, buf) == 1) return 0;
  if (inet_pton(AF_INET6, text, buf) == 1) return 1;
  return -1;
}

void ReverseMAC(char *text, int size) {
  if (text == nullptr || std::strchr(text, ':') == nullptr) return;
  // The size must count the terminator. Reversing keeps the length, so a text that fits before
  // also fits after.
  if (size <= 0 || std::strlen(text) >= static_cast<size_t>(size)) return;
  char f[kMacFields][kMacFieldMax + 1];
  // Set by %n only once all six fields have matched; the test on it then refuses text left over
  // after the sixth, such as a seventh field.
  int end = -1;
  if (std::sscanf(text, "%15[^:]:%15[^:]:%15[^:]:%15[^:]:%15[^:]:%15[^:]%n", f[0], f[1], f[2], f[3], f[4],
                  f[5], &end) != kMacFields ||
      end < 0 || text[end] != '\0')
    return;
  std::snprintf(text, static_cast<size_t>(size), "%s:%s:%s:%s:%s:%s", f[5], f[4], f[3], f[2], f[1], f[0]);
}

void ConverseMAC(char *text) {
  for (int i = 0; text != nullptr && i < kMacTextLen && text[i]; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

void ConverseLowMAC(char *text) {
  for (int i = 0; text != nullptr && i < kMacTextLen && text[i]; ++i)
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

int Check_Mac_Rationality(const unsigned char *mac) {
  if (mac == nullptr) return -1;
  // Stored with its octets reversed: mac[5] is the first octet on the wire.
  QORVEX_LOG(QX_LOG_INFO, "Autotest mac %2x:%2x:%2x:%2x:%2x:%2x", mac[5], mac[4], mac[3], mac[2], mac[1],
             mac[0]);
  bool zero = true;
  for (int i = 0; i < 6; ++i) zero = zero && mac[i] == 0;
  // The lowest bit of the first wire octet marks a group address, which cannot belong to a single
  // interface: 0x01 is refused, 0x02 is accepted.
  if (zero || (mac[5] & 0x01)) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d address is illegality ", __func__, __LINE__);
    return -1;
  }
  return 0;
}

// Both ends of the range can be drawn, so a minimum of 65535 or more gives 65535. Nothing checks
// that the port is free.
int GetRandomPort(int minimum) {
  if (minimum < 0) minimum = 0;
  if (minimum > kPortMax) minimum = kPortMax;
  std::uniform_int_distribution<int> port(minimum, kPortMax);
  // Drawing a number changes the shared generator's state, so calls take turns.
  std::lock_guard<std::mutex> g(g_portLock);
  return port(PortGenerator());
}
