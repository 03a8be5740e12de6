// A small network of the test's own: this process in a network namespace
// with "eth0" (10.9.0.1/24), the other end of a veth pair, also "eth0"
// (10.9.0.2/24), in the namespace of a peer process. Names resolve through
// a hosts file of the test's (a private mount namespace). Nothing leaves
// the namespaces.
#ifndef NET_LAB_H
#define NET_LAB_H

#include <string>

namespace netlab {

constexpr const char *kOurIp = "10.9.0.1";
constexpr const char *kPeerIp = "10.9.0.2";
constexpr const char *kNobodyIp = "10.9.0.77";

// Whether the namespaces exist; the reason otherwise.
bool Ready(std::string *why);
// A fresh veth pair with both ends up and addressed (drops what the last
// case changed: routes, MACs, extra links).
bool Reset();
// Waits until the link is up for sending, here or at the peer: the kernel
// sends on a link only once it has seen its carrier (link watch, up to a
// second later), and drops what is sent before.
bool WaitUp(bool atPeer, const std::string &name);
// Runs a shell command in the peer's namespace; its output.
std::string Peer(const std::string &command, int *status = nullptr);
// Runs a shell command here; its output.
std::string Here(const std::string &command, int *status = nullptr);
// MAC of an interface as "aa:bb:cc:dd:ee:ff", here or at the peer.
std::string OurMac(const std::string &name = "eth0");
std::string PeerMac(const std::string &name = "eth0");

}  // namespace netlab

#endif
