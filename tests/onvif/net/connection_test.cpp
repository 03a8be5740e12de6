// Connections of the channel objects against loopback peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/onvif_connection.h"
#include "qx_test.h"
#include "rtsp_peer.h"

using namespace onvif;

namespace {

// A TCP listener on 127.0.0.2 that hands its accepted socket to `serve`.
struct Listener {
  int fd = -1;
  int port = 0;
  std::thread th;
  explicit Listener(std::function<void(int)> serve) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(fd, 4);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this, serve] {
      int c = accept(fd, nullptr, nullptr);
      if (c >= 0) {
        serve(c);
        close(c);
      }
    });
  }
  ~Listener() {
    shutdown(fd, SHUT_RDWR);
    close(fd);
    th.join();
  }
};

unsigned char Pattern(size_t i) { return static_cast<unsigned char>((i * 131u + (i >> 13)) & 0xff); }

}  // namespace

TEST(Connection, AddressHelpers) {
  char out[64];
  EXPECT_EQ(DnsIpToIp("127.0.0.2", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "127.0.0.2");
  EXPECT_EQ(DnsIpToIp("::1", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "::1");
  EXPECT_EQ(DnsIpToIp("no-such-host.invalid", out, sizeof(out)), -1);
  EXPECT_STREQ(out, "no-such-host.invalid");
  EXPECT_EQ(CheckPort(0), -2);
  EXPECT_EQ(CheckPort(65536), -2);
  Listener busy([](int) {});
  EXPECT_EQ(CheckPort(busy.port), -3);
}

// Descriptors above FD_SETSIZE: the connect wait must still work.
TEST(Connection, ConnectWithHighDescriptors) {
  rtsptest::StartLayer();
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < 1300) GTEST_SKIP() << "descriptor limit too low";
  rl.rlim_cur = 1300;
  setrlimit(RLIMIT_NOFILE, &rl);
  std::vector<int> fds;
  while (fds.empty() || fds.back() < 1100) fds.push_back(open("/dev/null", O_RDONLY));
  Listener l([](int c) {
    char b[4];
    recv(c, b, sizeof(b), 0);
  });
  OnvifConnect conn{};
  ASSERT_EQ(InitConnection(&conn, ONVIF_CONN_TCP, 0, nullptr), 0);
  EXPECT_EQ(conn.Connect(&conn, "127.0.0.2", l.port), 0);
  EXPECT_GT(conn.m_iSocket, 1023);
  EXPECT_EQ(conn.Connect(&conn, "127.0.0.2", l.port), -1);  // already open
  EXPECT_EQ(conn.SendBuffer(&conn, "ping", 4), 4);
  conn.Close(&conn);
  UnInitConnection(&conn);
  EXPECT_EQ(UnInitConnection(&conn), 0);
  for (int fd : fds) close(fd);
}

// More than the ring holds: reading pauses while the ring is full and
// resumes as the consumer takes bytes; every byte arrives once, in order.
TEST(Connection, FullRingLosesNothing) {
  rtsptest::StartLayer();
  const size_t total = 3 * 1024 * 1024;
  Listener l([&](int c) {
    std::vector<unsigned char> buf(total);
    for (size_t i = 0; i < total; ++i) buf[i] = Pattern(i);
    size_t sent = 0;
    while (sent < total) {
      ssize_t n = send(c, buf.data() + sent, total - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });
  OnvifConnect conn{};
  ASSERT_EQ(InitConnection(&conn, ONVIF_CONN_TCP, 0, nullptr), 0);
  ASSERT_EQ(conn.Connect(&conn, "127.0.0.2", l.port), 0);
  // let the ring fill up before anything is consumed
  ASSERT_TRUE(qxtest::WaitFor([&] {
    GuardHold h(&conn.m_tLock);
    return cbuf_write_room(conn.m_ptRing) == 0;
  }));
  size_t got = 0;
  bool same = true;
  std::vector<unsigned char> chunk(50000);
  ASSERT_TRUE(qxtest::WaitFor(
      [&] {
        int n;
        {
          GuardHold h(&conn.m_tLock);
          n = cbuf_read(conn.m_ptRing, chunk.data(), static_cast<int>(chunk.size()));
        }
        ConnectionRecvResume(&conn);
        for (int i = 0; i < n; ++i) same = same && chunk[static_cast<size_t>(i)] == Pattern(got + static_cast<size_t>(i));
        got += static_cast<size_t>(n);
        return got >= total;
      },
      std::chrono::milliseconds(20000)));
  EXPECT_EQ(got, total);
  EXPECT_TRUE(same);
  conn.Close(&conn);
  UnInitConnection(&conn);
}

// A block the socket takes only in part is finished from the send queue.
TEST(Connection, PartialSendCompletes) {
  rtsptest::StartLayer();
  const size_t total = 601000;
  std::atomic<size_t> received{0};
  std::atomic<bool> ordered{true};
  Listener l([&](int c) {
    usleep(300000);  // let the send buffers fill first
    std::vector<unsigned char> buf(65536);
    size_t at = 0;
    for (;;) {
      ssize_t n = recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[static_cast<size_t>(i)] != Pattern(at + static_cast<size_t>(i))) ordered = false;
      at += static_cast<size_t>(n);
      received = at;
      if (at >= total) break;
    }
  });
  OnvifConnect conn{};
  ASSERT_EQ(InitConnection(&conn, ONVIF_CONN_TCP, 0, nullptr), 0);
  ASSERT_EQ(conn.Connect(&conn, "127.0.0.2", l.port), 0);
  // the first block is more than the socket takes at once; the second goes
  // behind the queued rest of the first
  std::vector<unsigned char> data(total);
  for (size_t i = 0; i < total; ++i) data[i] = Pattern(i);
  const int first = 600000;
  EXPECT_EQ(conn.SendBuffer(&conn, data.data(), first), first);
  EXPECT_EQ(conn.SendBuffer(&conn, data.data() + first, static_cast<int>(total) - first), static_cast<int>(total) - first);
  EXPECT_TRUE(qxtest::WaitFor([&] { return received.load() >= total; }, std::chrono::milliseconds(20000)));
  EXPECT_TRUE(ordered);
  conn.Close(&conn);
  UnInitConnection(&conn);
}

TEST(Connection, UdpReceiveAndLimit) {
  rtsptest::StartLayer();
  OnvifConnect conn{};
  ASSERT_EQ(InitConnection(&conn, ONVIF_CONN_UDP, 0, nullptr), 0);
  ASSERT_EQ(conn.m_Bind(&conn, "127.0.0.2"), 0);
  ASSERT_GT(conn.m_iLPort, 0);
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
  bind(peer, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(peer, reinterpret_cast<sockaddr *>(&a), &len);
  ASSERT_EQ(conn.Connect(&conn, "127.0.0.2", ntohs(a.sin_port)), 0);
  EXPECT_EQ(conn.m_iState, 2);
  EXPECT_NE(conn.m_uiEpollMask, 0u);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // the connected socket took the route's source address, 127.0.0.1
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(conn.m_iLPort));
  std::vector<char> dgram(60000, 'x');
  for (int i = 0; i < 12; ++i) {  // 720,000 bytes against a 614,400-byte limit
    sendto(peer, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    int want = i + 1;
    ASSERT_TRUE(qxtest::WaitFor([&] {
      GuardHold h(&conn.m_tLock);  // the epoll thread counts under it
      return conn.m_iRecvPackets >= want;
    }));
  }
  int blocks = 0;
  while (data_entry *e = data_get_tail(conn.m_ptRecvFifo)) {
    EXPECT_EQ(e->length, 60000);
    data_entry_free(e);
    ++blocks;
  }
  EXPECT_EQ(blocks, 10);
  // the connection answers the peer it was connected to
  EXPECT_EQ(conn.SendBuffer(&conn, "abcd", 4), 4);
  char back[8] = {0};
  EXPECT_EQ(recv(peer, back, sizeof(back), 0), 4);
  close(peer);
  conn.Close(&conn);
  UnInitConnection(&conn);
}
