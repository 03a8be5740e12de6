// The network helpers against a real peer: the peer's kernel answers ARP
// and ICMP, arping sends it extra answers, ip changes links and routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "net_internal.h"
#include "net_lab.h"
#include "qx_net.h"
#include "qx_test.h"
#include "qxhost_sys.h"

namespace {

using Clock = std::chrono::steady_clock;

class Net : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!netlab::Ready(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(netlab::Reset());
    qxhost_sys_reset();
  }
  void TearDown() override {
    IfIRecvArp(0);
    qxhost_sys_reset();
  }
};

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Runs CheckIp on a thread and, once its request is out, has the peer send
// `extra` (a command run in the peer's namespace, in the background). A probe
// that reaches its reply limit ends at once, so the long listening time only
// lets a slow machine start the peer's command; a probe that cannot reach it
// listens for `seconds`.
int ProbeWithExtra(char (*macs)[QX_MAC_TEXT_SIZE], int replyLimit, const std::string &extra, int seconds = 20) {
  std::atomic<int> result{-9};
  std::thread probe([&] { result = CheckIp(0, netlab::kPeerIp, macs, seconds, replyLimit); });
  EXPECT_TRUE(qxtest::WaitFor([] { return qxnet_arp_listening() == 1; })) << extra;
  netlab::Peer(extra + " >/dev/null 2>&1 &");
  probe.join();
  return result;
}

TEST_F(Net, ArpProbeFindsTheHolderOfAnAddress) {
  char macs[QX_ARP_MACS][QX_MAC_TEXT_SIZE] = {};
  EXPECT_EQ(1, CheckIp(0, netlab::kPeerIp, macs, 2, 1));
  EXPECT_EQ(Upper(netlab::PeerMac()), macs[0]);
  EXPECT_STREQ("", macs[1]);

  const auto start = Clock::now();
  EXPECT_EQ(0, CheckIp(0, netlab::kNobodyIp, macs, 1, 1));  // nobody answers: the whole second
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));

  EXPECT_EQ(-1, CheckIp(0, nullptr, macs, 1, 1));
  EXPECT_EQ(-1, CheckIp(-1, netlab::kPeerIp, macs, 1, 1));
  EXPECT_EQ(-1, CheckIp(1, netlab::kPeerIp, macs, 1, 1));  // no eth1
  EXPECT_EQ(-1, CheckIp(0, "", macs, 1, 1));
  netlab::Here("ip link set eth0 down");
  EXPECT_EQ(-1, CheckIp(0, netlab::kPeerIp, macs, 1, 1));  // an interface that is down
}

TEST_F(Net, ArpProbeCountsExtraAnswersByMac) {
  // The peer's kernel answers our request and arping answers once more
  // from the same MAC: a repeat while the texts are kept, a second answer
  // when they are not.
  const std::string again = "arping -q -A -c 1 -I eth0 10.9.0.2";
  char macs[QX_ARP_MACS][QX_MAC_TEXT_SIZE] = {};
  EXPECT_EQ(1, ProbeWithExtra(macs, 2, again, 3));
  EXPECT_STREQ("", macs[1]);
  EXPECT_EQ(2, ProbeWithExtra(nullptr, 2, again));

  // A second host (its own MAC) answering for the same address; the
  // peer's kernel itself answers on eth0 only.
  netlab::Peer("ip link add mv0 link eth0 type macvlan mode bridge && ip link set mv0 up && "
               "sysctl -qw net.ipv4.conf.mv0.arp_ignore=1");
  ASSERT_TRUE(netlab::WaitUp(true, "mv0"));
  std::memset(macs, 0, sizeof macs);
  EXPECT_EQ(2, ProbeWithExtra(macs, 2, "arping -q -A -c 1 -I mv0 -s 10.9.0.2 10.9.0.2"));
  EXPECT_EQ(Upper(netlab::PeerMac()), macs[0]);
  EXPECT_EQ(Upper(netlab::PeerMac("mv0")), macs[1]);
}

TEST_F(Net, ArpProbeSkipsTheRecordersOwnCards) {
  // With two cards, an answer from the other card's MAC is ours, not a
  // conflict; with one card it counts.
  unsigned int m[6];
  ASSERT_EQ(6, std::sscanf(netlab::PeerMac().c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]));
  TNetConfig *net = Cfg_gNetConfig(0);
  for (int b = 0; b < 6; ++b) net->m_ucMac[1][b] = static_cast<uint8_t>(m[5 - b]);  // stored reversed
  Cfg_gMediaDevice(0)->m_iNetCardNum = 2;
  EXPECT_EQ(0, CheckIp(0, netlab::kPeerIp, nullptr, 1, 1));
  Cfg_gMediaDevice(0)->m_iNetCardNum = 1;
  EXPECT_EQ(1, CheckIp(0, netlab::kPeerIp, nullptr, 1, 1));
}

TEST_F(Net, MacClashWatchFindsTheHostWithOurMac) {
  char peer[QX_IPV4_TEXT_SIZE] = "x";
  EXPECT_EQ(-2, CheckMac(netlab::kPeerIp, "eth0", peer, 1));  // not listening
  IfIRecvArp(1);
  EXPECT_EQ(0, CheckMac(netlab::kPeerIp, "eth0", peer, 1));   // the peer has a MAC of its own
  EXPECT_STREQ("", peer);

  netlab::Peer("ip link set eth0 address " + netlab::OurMac());
  EXPECT_EQ(1, CheckMac(netlab::kPeerIp, "eth0", peer, 2));
  EXPECT_STREQ(netlab::kPeerIp, peer);

  EXPECT_EQ(-1, CheckMac(nullptr, "eth0", peer, 1));
  EXPECT_EQ(-1, CheckMac(netlab::kPeerIp, "eth7", peer, 1));
  EXPECT_EQ(-1, CheckMac(netlab::kPeerIp, "eth0", nullptr, 1));
}

TEST_F(Net, DelayProbeMeasuresThePeer) {
  int ms = 0, replies = 0;
  EXPECT_EQ(0, CheckNetDelay(1, netlab::kPeerIp, &ms, &replies, 7, 1));  // any count of rounds
  EXPECT_EQ(7, replies);
  EXPECT_GE(ms, 0);
  EXPECT_EQ(0, CheckNetDelay(1, netlab::kPeerIp, nullptr, nullptr, 1, 1));

  netlab::Peer("ip link set eth0 down");
  replies = 0;
  EXPECT_EQ(-1, CheckNetDelay(1, netlab::kPeerIp, &ms, &replies, 2, 1));
  EXPECT_EQ(0, replies);
  EXPECT_EQ(-1, CheckNetDelay(1, "10.9.0.300", &ms, &replies, 1, 1));
  EXPECT_EQ(-1, CheckNetDelay(5, netlab::kPeerIp, &ms, &replies, 1, 1));  // no eth4
}

TEST_F(Net, GatewayFromTheRoutingTable) {
  char gw[QX_IPV4_TEXT_SIZE] = "unchanged";
  EXPECT_EQ(0, get_gateway(gw, "eth0"));
  EXPECT_STREQ("unchanged", gw);

  netlab::Here("ip route add default via 10.9.0.2 dev eth0 && ip link add eth1 type veth peer name eth1p && ip link set eth1p up && "
               "ip addr add 10.8.0.1/24 dev eth1 && ip link set eth1 up && "
               "ip route add default via 10.8.0.9 dev eth1 metric 50");
  EXPECT_EQ(0, get_gateway(gw, "eth0"));
  EXPECT_STREQ("10.9.0.2", gw);
  EXPECT_EQ(0, get_gateway(gw, "eth1"));
  EXPECT_STREQ("10.8.0.9", gw);
  std::strcpy(gw, "unchanged");
  EXPECT_EQ(0, get_gateway(gw, "lo"));
  EXPECT_STREQ("unchanged", gw);
  EXPECT_EQ(-1, get_gateway(nullptr, "eth0"));
}

TEST_F(Net, LinkStateFollowsTheLink) {
  EXPECT_EQ(0, DetectEth0(0));
  netlab::Peer("ip link set eth0 down");  // no carrier on our end
  EXPECT_EQ(1, DetectEth0(0));
  netlab::Peer("ip link set eth0 up");
  EXPECT_EQ(0, DetectEth0(0));
  netlab::Here("ip link set eth0 down");
  EXPECT_EQ(1, DetectEth0(0));
  netlab::Here("ip link set eth0 up");
  EXPECT_TRUE(qxtest::WaitFor([] { return DetectEth0(0) == 0; }));

  EXPECT_EQ(2, DetectEth0(3));  // no such interface: neither ethtool nor the PHY answers
  EXPECT_EQ(-1, DetectEth0(9));
  EXPECT_EQ(-1, DetectEth0(-1));
  EXPECT_EQ(-1, DetectEth0Ex());  // a veth has no private link command
}

TEST_F(Net, InterfaceAddressesAndMac) {
  char ip[QX_IPV4_TEXT_SIZE] = "", mask[QX_IPV4_TEXT_SIZE] = "";
  EXPECT_EQ(0, get_local_address(ip, mask, "eth0"));
  EXPECT_STREQ(netlab::kOurIp, ip);
  EXPECT_STREQ("255.255.255.0", mask);
  std::strcpy(ip, "kept");
  EXPECT_EQ(0, get_local_address(nullptr, mask, "eth0"));
  EXPECT_EQ(-1, get_local_address(ip, mask, "eth5"));
  EXPECT_EQ(-1, get_local_address(ip, nullptr, "an-interface-name-too-long"));

  unsigned char mac[7];
  std::memset(mac, 0xAA, sizeof mac);
  ASSERT_EQ(0, GetNetInterFaceMac(mac, "eth0"));
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  EXPECT_EQ(netlab::OurMac(), text);
  EXPECT_EQ(0, mac[6]);
  EXPECT_EQ(-1, GetNetInterFaceMac(mac, "eth5"));
}

TEST_F(Net, NamesResolveThroughTheHostsFile) {
  struct {
    const char *host, *ip;
    int family;
  } const cases[] = {{"dual.test", "10.9.0.5", 0},  // both kinds: the IPv4 one
                     {"six.test", "fd00::6", 1},
                     {"peer.test", "10.9.0.2", 0},
                     {"10.1.2.3", "10.1.2.3", 0}};
  for (const auto &c : cases) {
    char ip[QX_IP_TEXT_SIZE] = "";
    int family = -1;
    EXPECT_EQ(0, GetIPbyDNSV2(c.host, ip, &family)) << c.host;
    EXPECT_STREQ(c.ip, ip);
    EXPECT_EQ(c.family, family) << c.host;
  }
  char ip[QX_IP_TEXT_SIZE];
  EXPECT_EQ(-1, GetIPbyDNSV2("", ip, nullptr));
  EXPECT_EQ(-1, GetIPbyDNSV2(nullptr, ip, nullptr));
  EXPECT_EQ(-1, GetIPbyDNSV2("peer.test", nullptr, nullptr));

  // The answer is taken as soon as it is there.
  TIpByNameRecord *r = nullptr;
  const auto start = Clock::now();
  ASSERT_EQ(0, GetIpByNameAsync("peer.test", 5, &r));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));  // the time-out is 5 s
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(QX_LOOKUP_FOUND, r->m_iStatus);
  ASSERT_NE(nullptr, r->m_pResult);
  FreeIpByNameRecord(r);

  EXPECT_EQ(-1, GetIpByNameAsync("peer.test", 0, &r));
  EXPECT_EQ(nullptr, r);
  EXPECT_EQ(-1, GetIpByNameAsync(std::string(129, 'a').c_str(), 5, &r));
  EXPECT_EQ(-1, GetIpByNameAsync(nullptr, 5, &r));
}

TEST_F(Net, SlowLookupTimesOutAndTheJobFreesTheRecord) {
  // Names outside the hosts file go to a resolver nobody answers.
  TIpByNameRecord *r = nullptr;
  const auto start = Clock::now();
  EXPECT_EQ(-1, GetIpByNameAsync("slow.test", 1, &r));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(2900));
  ASSERT_NE(nullptr, r);
  FreeIpByNameRecord(r);  // the job, still asking, frees it when done
}

}  // namespace
