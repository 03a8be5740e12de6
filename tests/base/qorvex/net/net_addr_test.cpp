// Address texts and checks, MAC texts, checksum, random ports and the
// interface names of the host's network configuration; no network needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "net_internal.h"
#include "qx_net.h"
#include "qxhost_sys.h"

namespace {

TEST(NetAddress, IPv4Checks) {
  struct {
    const char *text;
    int result;
  } const cases[] = {
      {"192.168.1.1", 1},   {"1.0.0.0", 1},       {"255.255.255.255", 1}, {"239.1.1.1", 2},
      {"224.0.0.1", 2},     {"240.0.0.1", 1},     {"0.0.0.0", 3},         {"192.168.1.300", -1},
      {"1.2.3", -1},        {"1.2.3.4.5", -1},    {"0.1.2.3", -1},        {"-1.2.3.4", -1},
      {"1.-2.3.4", -1},     {"1.2.3.4x", -1},     {"1.2.3.4 ", -1},       {" 1.2.3.4", -1},
      {"1..3.4", -1},       {"+1.2.3.4", -1},     {"", -1},               {"010.1.1.1", 1},
      {"1.2.3.4294967297", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(c.result, IsValidIP(c.text)) << c.text;
  EXPECT_EQ(-1, IsValidIP(nullptr));

  struct {
    const char *text;
    int v6, gw, type;
  } const six[] = {
      {"2001:db8::1", 0, 0, 1}, {"fe80::1", -3, 0, 1},  {"::1", -4, -3, 1},   {"::", -5, -4, 1},
      {"ff02::1", -2, -2, 1},   {"febf::1", -3, 0, 1},  {"fec0::1", 0, 0, 1}, {"1.2.3.4", -1, -1, 0},
      {"2001:db8::g", -1, -1, -1}, {"", -1, 255, -1},
  };
  // The three checks keep separate codes: the gateway check accepts link-local fe80::1, which the
  // address check refuses with -3, and answers 255 for an empty text. febf::1 is still within
  // fe80::/10, while fec0::1 is past its end and no longer counts as link-local.
  for (const auto &c : six) {
    EXPECT_EQ(c.v6, IsValidIPv6(c.text)) << c.text;
    EXPECT_EQ(c.gw, IsValidIpv6Gw(c.text)) << c.text;
    EXPECT_EQ(c.type, detect_ip_type(c.text)) << c.text;
  }
  EXPECT_EQ(-1, IsValidIPv6(nullptr));
  EXPECT_EQ(-1, IsValidIpv6Gw(nullptr));
  EXPECT_EQ(-2, detect_ip_type(nullptr));
}

TEST(NetAddress, Conversions) {
  char text[QX_IPV4_TEXT_SIZE] = "x";
  EXPECT_STREQ("192.168.1.1", IPAddressU32ToChar(0xC0A80101u, text));
  EXPECT_STREQ("255.255.255.255", IPAddressU32ToChar(0xFFFFFFFFu, text));
  EXPECT_STREQ("", IPAddressU32ToChar(0, text));

  EXPECT_EQ(0xC0A80101u, ipstring2u32("192.168.1.1"));
  EXPECT_EQ(0x0A000000u, ipstring2u32("10"));  // missing parts count as 0
  EXPECT_EQ(0u, ipstring2u32(nullptr));

  struct {
    const char *in, *out;
    int result;
  } const cases[] = {{"192.168.001.010", "192.168.1.10", 1}, {"1.2.3.4", "1.2.3.4", 1},
                     {"01.02.03.04", "1.2.3.4", 1},          {"1.2.x.4", "1.2.x.4", 0},
                     {"1.2.3", "1.2.3", 0},                  {"1.2.3.4.5", "1.2.3.4.5", 0},
                     {"1.2.3.", "1.2.3.", 0}};
  for (const auto &c : cases) {
    char buf[32];
    // ChangeIpAddr edits its argument in place, so each literal needs a writable copy; a refused
    // text must come back unchanged.
    std::strcpy(buf, c.in);
    EXPECT_EQ(c.result, ChangeIpAddr(buf)) << c.in;
    EXPECT_STREQ(c.out, buf);
  }
  // A value that would print longer than its field (here cut to 32 bits, a
  // negative number) is left alone: the caller's buffer holds no more.
  char big[] = "1.2.3.2147483648";
  EXPECT_EQ(0, ChangeIpAddr(big));
  EXPECT_STREQ("1.2.3.2147483648", big);
}

TEST(NetAddress, MacTexts) {
  char mac[32] = "11:22:33:44:55:66";
  ReverseMAC(mac, sizeof mac);
  EXPECT_STREQ("66:55:44:33:22:11", mac);
  ReverseMAC(mac, 17);  // not shorter than size: unchanged
  EXPECT_STREQ("66:55:44:33:22:11", mac);
  // Reversal needs exactly five colons; texts with four, none or six stay as they are.
  char five[32] = "11:22:33:44:55";
  ReverseMAC(five, sizeof five);
  EXPECT_STREQ("11:22:33:44:55", five);
  char none[32] = "112233445566";
  ReverseMAC(none, sizeof none);
  EXPECT_STREQ("112233445566", none);
  char seven[32] = "1:2:3:4:5:6:7";
  ReverseMAC(seven, sizeof seven);
  EXPECT_STREQ("1:2:3:4:5:6:7", seven);

  char text[32] = "aa:bb:cc:dd:ee:ffxyz";
  // Case changes within the first 17 characters, the MAC itself, so the xyz behind it stays.
  ConverseMAC(text);
  EXPECT_STREQ("AA:BB:CC:DD:EE:FFxyz", text);
  ConverseLowMAC(text);
  EXPECT_STREQ("aa:bb:cc:dd:ee:ffxyz", text);

  // Octets reversed: {0x66, ..., 0x00} is 00:11:22:33:44:66.
  const unsigned char good[6] = {0x66, 0x44, 0x33, 0x22, 0x11, 0x00};
  const unsigned char oddSecond[6] = {0x66, 0x44, 0x33, 0x22, 0x01, 0x00};  // 00:01:..: a unicast MAC
  const unsigned char group[6] = {0x66, 0x44, 0x33, 0x22, 0x00, 0x01};      // 01:00:..: multicast
  const unsigned char zero[6] = {};
  // The group bit is bit 0 of the MAC's first octet, stored at index 5 here, so an odd value at
  // index 4 passes and one at index 5 fails.
  EXPECT_EQ(0, Check_Mac_Rationality(good));
  EXPECT_EQ(0, Check_Mac_Rationality(oddSecond));
  EXPECT_EQ(-1, Check_Mac_Rationality(group));
  EXPECT_EQ(-1, Check_Mac_Rationality(zero));
  EXPECT_EQ(-1, Check_Mac_Rationality(nullptr));
}

TEST(NetAddress, InternetChecksum) {
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2, complement 220d.
  const unsigned char data[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  unsigned short sum = cal_chksum(data, sizeof data);
  // The words add up to 2ddf0, and the carry 2 added back gives ddf2. The bytes are compared in
  // memory order, so the test holds on hosts of either byte order.
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&sum);
  EXPECT_EQ(0x22, b[0]);
  EXPECT_EQ(0x0d, b[1]);
  // An odd length sums as if padded with a zero byte, and a block followed
  // by its checksum sums to zero.
  const unsigned char odd[9] = {0x45, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x40, 0x00, 0x7f};
  const unsigned short c = cal_chksum(odd, 9);
  // The zeroed buffer supplies the padding byte at index 9. The checksum goes to offset 10, on an
  // even boundary, because the sum runs over 16-bit words.
  unsigned char check[12] = {};
  std::memcpy(check, odd, 9);
  EXPECT_EQ(c, cal_chksum(check, 10));
  std::memcpy(check + 10, &c, 2);
  EXPECT_EQ(0, cal_chksum(check, 12));
}

TEST(NetAddress, RandomPortsStayInRangeAndLeaveRandAlone) {
  // Seed 42 is set twice, so the std::rand() after the loop must repeat the first value unless
  // GetRandomPort touched the generator.
  std::srand(42);
  const int first = std::rand();
  std::srand(42);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    int p = GetRandomPort(40000);
    ASSERT_GE(p, 40000);
    ASSERT_LE(p, 65535);
    seen.insert(p);
  }
  // The range holds 25536 ports, so 2000 even draws give about 1920 different ones.
  EXPECT_GT(seen.size(), 1000u);  // two calls in one second differ
  EXPECT_EQ(first, std::rand());  // the process's rand() was not reseeded
  EXPECT_EQ(65535, GetRandomPort(65535));
  EXPECT_EQ(65535, GetRandomPort(70000));
  int low = GetRandomPort(-5);
  EXPECT_GE(low, 0);
}

TEST(NetAddress, InterfaceNamesFromTheHostConfiguration) {
  qxhost_sys_reset();
  TNetConfig *c = Cfg_gNetConfig(0);
  struct {
    int bonding, second, index;
    const char *arp, *delay;
  } const cases[] = {
      {0, 0, 0, "eth0", "eth-1"}, {0, 0, 1, "eth1", "eth0"},   {0, 0, 5, "eth5", "eth4"},
      {0, 1, 3, "eth3", "eth2"},  {0, 1, 4, "bond1", "eth3"},  {0, 1, 5, "bond1", "bond1"},
      {1, 0, 0, "bond0", "bond0"}, {1, 0, 4, "eth4", "bond0"}, {1, 0, 5, "eth5", "eth4"},
      {1, 1, 4, "bond1", "bond0"}, {1, 1, 5, "bond1", "bond1"},
  };
  // Indexes 0 to 3 fall under bond0 when m_iBonding is set, those from 4 under bond1 when
  // m_iSecondBond is set; the rest are eth plus the index. The delay name counts from 1 and equals
  // the ARP name of index - 1: with only the second bond, index 4 gives eth3 and 5 gives bond1.
  for (const auto &k : cases) {
    c->m_iBonding = k.bonding;
    c->m_iSecondBond = k.second;
    EXPECT_EQ(k.arp, qxnet::ArpInterfaceName(k.index)) << k.bonding << k.second << k.index;
    EXPECT_EQ(k.delay, qxnet::DelayInterfaceName(k.index)) << k.bonding << k.second << k.index;
  }
  qxhost_sys_reset();
}

TEST(NetAddress, Ipv6AddressInUse) {
  qxhost_sys_reset();
  const TIpv6Address list[] = {{"2001:db8::20", 64, 1}, {"2001:db8::1", 48, 2}, {"2001:db8::10", 56, 1},
                               {"fe80::1", 64, 1}};
  // 2001:db8::1 would sort first of all four but has method 2, so the pick is ::10 with its own
  // prefix 56.
  qxhost_set_ipv6_addresses("eth0", list, 4, 1);
  char addr[QX_IP_TEXT_SIZE] = "";
  int prefix = 0;
  ASSERT_EQ(0, NetDevice_GetIpv6AddressUsed(addr, &prefix, "eth0"));
  EXPECT_STREQ("2001:db8::10", addr);  // sorts first among method 1
  EXPECT_EQ(56, prefix);
  EXPECT_EQ(0, NetDevice_GetIpv6AddressUsed(addr, nullptr, "eth0"));
  qxhost_set_ipv6_addresses("eth0", list, 4, 3);
  EXPECT_EQ(-1, NetDevice_GetIpv6AddressUsed(addr, &prefix, "eth0"));
  EXPECT_EQ(-1, NetDevice_GetIpv6AddressUsed(addr, &prefix, "eth1"));
  EXPECT_EQ(-1, NetDevice_GetIpv6AddressUsed(addr, &prefix, nullptr));
  EXPECT_EQ(-1, NetDevice_GetIpv6AddressUsed(nullptr, &prefix, "eth0"));
  qxhost_sys_reset();
}

}  // namespace
