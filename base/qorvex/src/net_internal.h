// Shared pieces of libqorvex's network helpers.
#ifndef NET_INTERNAL_H
#define NET_INTERNAL_H

#include <unistd.h>

#include <chrono>
#include <string>

namespace qxnet {

// A file descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Interface names by index from the host's network configuration: the ARP
// probe counts from 0, the delay check from 1.
std::string ArpInterfaceName(int index);
std::string DelayInterfaceName(int index);

// Milliseconds left until `deadline` (0 once it has passed).
using Clock = std::chrono::steady_clock;
int MillisLeft(Clock::time_point deadline);

}  // namespace qxnet

// For tests: how many ARP watches (CheckIp, CheckMac) have sent their
// request and are listening now.
int qxnet_arp_listening(void);

#endif
