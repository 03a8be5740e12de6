// "net": the network helpers on one interface: link state, addresses,
// gateway, and on request the delay to a host and an address-conflict check.
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostapp.h"
#include "qx_net.h"

namespace {

// Index n of an "eth<n>" name, -1 for other names.
int EthIndex(const std::string &name) {
  // Stays -1 unless a number from 0 to 8 follows the prefix: "eth3" gives 3, "eth12" and "wlan0"
  // give -1.
  long long n = -1;
  if (name.compare(0, 3, "eth") != 0 || !hostapp::NumberIn(name.substr(3), 0, 8, &n)) return -1;
  return static_cast<int>(n);
}

int Net(const std::vector<std::string> &args) {
  std::string iface = "eth0", ping, check;
  int count = 4;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    if (args[i] == "--iface" && more) iface = args[++i];
    else if (args[i] == "--ping" && more) ping = args[++i];
    else if (args[i] == "--count" && more) {
      // Uses i + 1 and steps afterwards, because args[i] is passed in the same call and the order
      // in which arguments are evaluated is not fixed.
      if (!hostapp::ParseNumber("net", args[i], args[i + 1], 1, 1000, &count)) return 2;
      ++i;
    } else if (args[i] == "--check" && more) check = args[++i];
    else {
      std::fprintf(stderr, "net: unknown argument %s\n", args[i].c_str());
      return 2;
    }
  }
  const int eth = EthIndex(iface);
  // Other interface names are still accepted for the address lines; only the probes need the
  // index.
  if ((!ping.empty() || !check.empty()) && eth < 0) {
    std::fprintf(stderr, "net: --ping and --check need an eth<n> interface (n 0 to 8)\n");
    return 2;
  }
  for (const std::string *ip : {&ping, &check})
    if (!ip->empty() && !hostapp::IsIpv4(*ip)) {
      std::fprintf(stderr, "net: %s is not a dotted IPv4 address\n", ip->c_str());
      return 2;
    }
  // Without the interface every line below would read "none".
  if (iface.size() >= IF_NAMESIZE || if_nametoindex(iface.c_str()) == 0) {
    std::fprintf(stderr, "net: no interface %s\n", iface.c_str());
    return 1;
  }
  static const char *const kLink[] = {"up", "down", "undetermined"};
  std::printf("interface  %s\n", iface.c_str());
  if (eth >= 0) {
    const int link = DetectEth0(eth);
    // The result serves as an array index, so it is checked against the table's range first.
    std::printf("link       %s\n", link >= 0 && link <= 2 ? kLink[link] : "no socket");
  }
  char ip[QX_IPV4_TEXT_SIZE] = "", mask[QX_IPV4_TEXT_SIZE] = "", gw[QX_IPV4_TEXT_SIZE] = "";
  if (get_local_address(ip, mask, iface.c_str()) == 0) std::printf("address    %s/%s\n", ip, mask);
  else std::printf("address    none\n");
  unsigned char mac[7];
  if (GetNetInterFaceMac(mac, iface.c_str()) == 0)
    std::printf("mac        %02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // Success with an empty text means there is no gateway, which is reported apart from a failed
  // query.
  if (get_gateway(gw, iface.c_str()) == 0) std::printf("gateway    %s\n", gw[0] ? gw : "none");
  else std::printf("gateway    netlink failed\n");

  int ret = 0;
  if (!ping.empty()) {
    int ms = 0, replies = 0;
    // This helper is given the index plus one, so eth0 goes in as 1, while DetectEth0 and CheckIp
    // get the plain index.
    const int r = CheckNetDelay(eth + 1, ping.c_str(), &ms, &replies, count, 1);
    std::printf("delay      %s: %d of %d replies, %d ms in all%s\n", ping.c_str(), replies, count, ms,
                r == 0 ? "" : " (no answer)");
    // Collects failures without returning, so the conflict check still runs after a host that did
    // not answer.
    ret |= r != 0;
  }
  if (!check.empty()) {
    // Zeroed, so that the first unused row has an empty text and ends the loop that prints the
    // addresses.
    char macs[QX_ARP_MACS][QX_MAC_TEXT_SIZE] = {};
    const int r = CheckIp(eth, check.c_str(), macs, 1, QX_ARP_MACS);
    static const char *const kConflict[] = {"free", "in use", "in use by several hosts"};
    std::printf("conflict   %s: %s", check.c_str(), r >= 0 && r <= 2 ? kConflict[r] : "probe failed");
    for (int i = 0; i < QX_ARP_MACS && macs[i][0]; ++i) std::printf("%s%s", i ? ", " : " by ", macs[i]);
    std::printf("\n");
    // An address in use is a valid answer and leaves the exit code alone; only a failed probe sets
    // it.
    ret |= r < 0;
  }
  return ret;
}

}  // namespace

QXHOSTAPP_COMMAND(net, "net",
                  "[--iface ethN] [--ping IP [--count N]] [--check IP]  link, addresses, gateway, "
                  "delay and address-conflict check",
                  Net);
