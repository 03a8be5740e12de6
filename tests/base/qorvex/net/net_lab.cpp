/*
 * Builds a two-host network inside one machine and lets tests drive both sides. The setup hook has
 * to run before threads start, because unshare moves only the calling thread and later threads
 * inherit its namespaces. It mounts the name files, forks the child that holds the peer's
 * namespace, and leaves the outcome in g_ready and g_why, which Ready reports. Reset refuses to
 * run unless that succeeded, then lays the veth pair anew with shell commands sent through Here
 * and Peer.
 */
#include "net_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qx_test.h"
#include "qxmem.h"

namespace netlab {
namespace {

std::string g_why = "not set up";
bool g_ready = false;
pid_t g_peer = -1;

// Our own hosts and resolver files over the machine's, in a private mount
// namespace. The resolver asks an address nobody holds, so a name that is
// not in the hosts file takes a while and then fails.
bool PrivateNameFiles() {
  // Making the whole tree private first keeps the two bind mounts below from spreading to the
  // machine's own mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string hosts = qxtest::WorkDir() + "/hosts", resolv = qxtest::WorkDir() + "/resolv.conf";
  qxtest::WriteFile(hosts,
                    "127.0.0.1 localhost\n"
                    "10.9.0.2 peer.test\n"
                    "10.9.0.5 dual.test\n"
                    "fd00::5 dual.test\n"
                    "fd00::6 six.test\n");
  qxtest::WriteFile(resolv, "nameserver 10.9.0.77\noptions timeout:3 attempts:1\n");
  return mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
         mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// A process whose only job is to hold the peer's network namespace; it ends
// with us.
bool StartPeer() {
  int ready[2];
  if (pipe(ready) != 0) return false;
  g_peer = fork();
  if (g_peer == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Unsharing after the fork moves the child alone. The parent waits for this byte, so no
    // command tries to enter the namespace before it exists.
    char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking.
  close(ready[1]);
  char ok = 0;
  bool done = g_peer > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  return done;
}

}  // namespace

bool Ready(std::string *why) {
  if (why) *why = g_why;
  return g_ready;
}

std::string Here(const std::string &command, int *status) { return qxtest::Run(command + " 2>&1", status); }

std::string Peer(const std::string &command, int *status) {
  // The command is wrapped in single quotes, so it must not contain one itself.
  return qxtest::Run("nsenter -t " + std::to_string(g_peer) + " -n sh -c '" + command + "' 2>&1", status);
}

// "link/ether aa:bb:..." of `ip -o link` (sysfs shows another namespace).
std::string EtherOf(const std::string &ipLink) {
  const std::string key = "link/ether ";
  size_t at = ipLink.find(key);
  return at == std::string::npos ? "" : ipLink.substr(at + key.size(), 17);
}

std::string OurMac(const std::string &name) { return EtherOf(Here("ip -o link show dev " + name)); }

std::string PeerMac(const std::string &name) { return EtherOf(Peer("ip -o link show dev " + name)); }

bool Reset() {
  if (!g_ready) return false;
  int st = 0;
  // Deleting one end of a veth pair removes the other too, so the peer's old eth0 goes along. A
  // missing link is no error, since the status comes from the && chain alone.
  Here("ip link del eth0 >/dev/null 2>&1; ip link del eth1 >/dev/null 2>&1; "
       "ip link add eth0 type veth peer name eth0 netns " + std::to_string(g_peer) +
           " && ip addr add 10.9.0.1/24 dev eth0 && ip link set eth0 up",
       &st);
  if (st != 0) return false;
  Peer("ip addr add 10.9.0.2/24 dev eth0 && ip link set eth0 up", &st);
  if (st != 0) return false;
  return WaitUp(false, "eth0") && WaitUp(true, "eth0");
}

bool WaitUp(bool atPeer, const std::string &name) { return qxtest::WaitLinksUp(name, atPeer ? g_peer : 0); }

}  // namespace netlab

extern "C" void qx_test_before_threads(void) {
  QxMem_Init();
  using namespace netlab;
  if (geteuid() != 0) {
    g_why = "needs root for network namespaces";
    return;
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    g_why = std::string("unshare: ") + std::strerror(errno);
    return;
  }
  if (!PrivateNameFiles()) {
    g_why = "could not put the test's hosts file in place";
    return;
  }
  int st = 0;
  qxtest::Run("ip link set lo up && sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1", &st);
  if (st != 0 || !StartPeer()) {
    g_why = "could not set up the namespaces (iproute2)";
    return;
  }
  Peer("ip link set lo up && sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1", &st);
  g_ready = st == 0;
  if (!g_ready) g_why = "could not set up the peer's namespace (nsenter)";
}
