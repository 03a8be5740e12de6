// The multicast exchange: what goes out on which interface, what comes back
// to the callback, the time it lasts and the shutdown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vendor/multicast.h"
#include "vendor_netns.h"

using namespace onvif;

namespace {

using Clock = std::chrono::steady_clock;

// What the callback received in one exchange. The vectors run in parallel: index i is the same
// datagram in all four. The flag starts true and a single unterminated buffer clears it for good.
struct Got {
  std::vector<std::string> data;
  std::vector<std::string> hosts;
  std::vector<std::string> ifnames;
  std::vector<int> lens;
  bool terminated = true;
};

void Collect(const char *buf, int len, const char *host, const char *ifname, void *arg) {
  auto *g = static_cast<Got *>(arg);
  g->data.emplace_back(buf, static_cast<size_t>(len));
  g->hosts.emplace_back(host);
  g->ifnames.emplace_back(ifname);
  g->lens.push_back(len);
  // Reads one byte past the payload, so the exchange must hand over a buffer with room for a zero
  // behind the data, even for the largest datagram.
  if (buf[len] != 0) g->terminated = false;
}

// A host on the cameras' side: joins the group on vc0, counts the requests
// and answers each with `reply` to the group (or to the sender's port).
class Responder {
 public:
  Responder(const char *group, int port, std::string reply, bool toSender)
      : reply_(std::move(reply)), toSender_(toSender), group_(group), port_(port) {
    // A socket stays in the network namespace it was created in, so only Open has to run on the
    // cameras' side; the loop thread can run anywhere. It starts after Open because it uses both
    // descriptors.
    vendortest::InPeerNs([this] { Open(); });
    thread_ = std::thread([this] { Loop(); });
  }
  ~Responder() {
    // The order matters: the loop sees the flag after at most one receive time-out of 100 ms, and
    // the sockets are closed only once no thread uses them.
    stop_ = true;
    thread_.join();
    close(fd_);
    close(out_);
  }
  int requests() const { return requests_; }

 private:
  void Open() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, group_.c_str(), &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ip_mreq m{};
    inet_pton(AF_INET, group_.c_str(), &m.imr_multiaddr);
    inet_pton(AF_INET, "10.78.0.2", &m.imr_interface);
    setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m));
    out_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, "10.78.0.2", &src.sin_addr);
    bind(out_, reinterpret_cast<sockaddr *>(&src), sizeof(src));
    setsockopt(out_, IPPROTO_IP, IP_MULTICAST_IF, &src.sin_addr, sizeof(src.sin_addr));
    int off = 0;
    // Keeps a reply sent to the group from being looped back to the receiving socket on this same
    // host.
    setsockopt(out_, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof(off));
    setsockopt(out_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void Loop() {
    std::vector<char> buf(65536);
    while (!stop_) {
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n <= 0) continue;
      char host[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, host, sizeof(host));
      if (strcmp(host, "10.78.0.1") != 0) continue;  // only the recorder's requests
      // Counted before the reply goes out, so a test that has the answer also sees the request
      // counted.
      ++requests_;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      if (toSender_) {
        // The sender's address and port are taken over as received, already in network byte order.
        to = from;
      } else {
        to.sin_port = htons(static_cast<uint16_t>(port_));
        inet_pton(AF_INET, group_.c_str(), &to.sin_addr);
      }
      sendto(out_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    }
  }
  std::string reply_;
  bool toSender_;
  std::string group_;
  int port_;
  int fd_ = -1, out_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class Multicast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vendortest::MakeNamespaces()) GTEST_SKIP() << "no network namespace here";
    // One "second" of the exchange lasts 200 ms here, so a time-out of 2 means 400 ms. The lower
    // bounds of 390 ms in the tests leave 10 ms for rounding.
    MulticastSetSecondMs(200);
  }
};

TEST_F(Multicast, RepliesToTheGroupAndToTheSendingPortReachTheCallback) {
  for (bool toSender : {false, true}) {
    SCOPED_TRACE(toSender ? "to the sending port" : "to the group");
    Responder peer("239.255.255.250", 37020, "<answer/>", toSender);
    Got got;
    const char req[] = "<request/>";
    MulticastRequest r{req, static_cast<int>(strlen(req)), "239.255.255.250", 37020, 2, &got, Collect};
    ASSERT_EQ(0, MulticastInteraction(&r));
    // One interface of the family (lo's 127.0.0.1 is left out): one request.
    EXPECT_EQ(1, peer.requests());
    std::vector<std::string> answers;
    // The callback may also see datagrams from other hosts, so only those from the camera's
    // address are counted and checked.
    for (size_t i = 0; i < got.data.size(); ++i)
      if (got.hosts[i] == "10.78.0.2") {
        answers.push_back(got.data[i]);
        EXPECT_EQ("vr0", got.ifnames[i]);
      }
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("<answer/>", answers[0]);
    EXPECT_TRUE(got.terminated);
  }
}

TEST_F(Multicast, BroadcastReachesEveryIpv4InterfaceAndLargeRepliesArriveWhole) {
  // 65535 bytes of IPv4 packet less 20 of IP header and 8 of UDP header leave 65507.
  std::string big(65507, 'x');  // the largest IPv4 UDP payload
  Responder peer("255.255.255.255", 37021, big, true);
  Got got;
  const char req[] = "hello";
  MulticastRequest r{req, 5, "255.255.255.255", 37021, 2, &got, Collect};
  ASSERT_EQ(0, MulticastInteraction(&r));
  EXPECT_EQ(1, peer.requests());
  bool whole = false;
  // The content is compared as well as the length, so a reply of the right size with damaged bytes
  // does not pass.
  for (size_t i = 0; i < got.data.size(); ++i)
    if (got.hosts[i] == "10.78.0.2" && got.lens[i] == 65507) whole = got.data[i] == big;
  EXPECT_TRUE(whole);
  EXPECT_TRUE(got.terminated);
}

TEST_F(Multicast, ShutdownEndsARunningExchangeAndTheNextRunsItsTime) {
  MulticastShutdown();  // a byte left from before must not end the next one
  // A time-out of 10 would last 10 x 200 ms = 2 s. The stop comes after 300 ms, so the bounds of
  // 250 and 1500 ms tell a stopped exchange from one that ended at once or ran its full time. The
  // null callback shows that none is needed.
  MulticastRequest r{"x", 1, "239.255.255.250", 37022, 10, nullptr, nullptr};
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MulticastShutdown();
  });
  auto t0 = Clock::now();
  EXPECT_EQ(0, MulticastInteraction(&r));
  auto took = Clock::now() - t0;
  stopper.join();
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(1500));  // 10 "seconds" would be 2 s

  // The shutdown has been used up by the first exchange. If it were still pending, this one would
  // end well before its 400 ms.
  r.timeout = 2;
  t0 = Clock::now();
  EXPECT_EQ(0, MulticastInteraction(&r));
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(390));
}

// Reports the end of the targets at the first call, so that nothing is sent.
int NoTargets(char *, size_t, int *, const char **, int *, void *) { return 1; }

struct Targets {
  int next = 0;
  std::vector<std::pair<std::string, int>> list;
};
// Hands out one target per call: 0 means that the outputs are filled, 1 that the list is at its
// end. The probe text is a literal, so the pointer stays valid after the return, and 5 is its
// length without the terminator.
int FromList(char *ip, size_t size, int *port, const char **buf, int *len, void *arg) {
  auto *t = static_cast<Targets *>(arg);
  if (t->next >= static_cast<int>(t->list.size())) return 1;
  auto &e = t->list[static_cast<size_t>(t->next++)];
  snprintf(ip, size, "%s", e.first.c_str());
  *port = e.second;
  *buf = "probe";
  *len = 5;
  return 0;
}

TEST_F(Multicast, SeveralTargetsInOneExchangeAndBadTargets) {
  // A target that is not a numeric address: refused, or skipped among many.
  MulticastRequest bad{"x", 1, "camera.local", 37020, 1, nullptr, nullptr};
  EXPECT_EQ(-1, MulticastInteraction(&bad));

  MulticastRequest none{nullptr, 0, nullptr, 0, 2, nullptr, nullptr};
  auto t0 = Clock::now();
  EXPECT_EQ(0, MulticastInteraction2(&none, NoTargets, nullptr));
  // Even with nothing to send, the exchange listens for its full time.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(390));

  Responder a("239.255.255.251", 37810, "A", false);
  Responder b("255.255.255.255", 5050, "B", true);
  Targets t;
  // The unusable address comes first, so the two good ones are reached only if it is skipped and
  // does not end the round.
  t.list = {{"not-an-address", 1}, {"239.255.255.251", 37810}, {"255.255.255.255", 5050}};
  Got got;
  // Address, port and data stay empty because FromList supplies them for each target; the time-out
  // and the callback still come from this record.
  MulticastRequest many{nullptr, 0, nullptr, 0, 2, &got, Collect};
  EXPECT_EQ(0, MulticastInteraction2(&many, FromList, &t));
  EXPECT_EQ(1, a.requests());
  EXPECT_EQ(1, b.requests());
  int fromPeer = 0;
  for (size_t i = 0; i < got.data.size(); ++i)
    if (got.hosts[i] == "10.78.0.2") ++fromPeer;
  // One answer from each responder: A through the group, B to the sending port.
  EXPECT_EQ(2, fromPeer);
}

}  // namespace
