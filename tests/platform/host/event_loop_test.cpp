// The host's event loop: callbacks per socket, edge-triggered, removal.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qxhost_loop.h"
#include "qxhost_test.h"

namespace {

// Atomic because the loop calls back from another thread while the test polls these fields.
struct Seen {
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> fd{-1};
};

void Callback(int fd, int events, void *arg) {
  Seen *s = static_cast<Seen *>(arg);
  // Stored ahead of the counters, so a test that has seen a count rise can rely on the descriptor.
  s->fd = fd;
  if (events & QXLOOP_READ) {
    char buf[64];
    // Reads until the non-blocking socket has no more: with edge triggering, bytes left behind
    // would raise no new event.
    while (read(fd, buf, sizeof buf) > 0) {
    }
    ++s->reads;
  }
  if (events & QXLOOP_WRITE) ++s->writes;
}

// Returns as soon as the count is reached and gives up after about 30 seconds (15000 sleeps of 2
// ms).
bool WaitFor(const std::atomic<int> &v, int at_least) {
  for (int i = 0; i < 15000 && v.load() < at_least; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return v.load() >= at_least;
}

TEST(HostLoop, CallsBackWhileRegistered) {
  void *loop = nullptr;
  ASSERT_EQ(0, QxLoop_Create(&loop, 6));
  ASSERT_NE(nullptr, loop);
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
  Seen seen, other;
  ASSERT_EQ(0, QxLoop_SetFd(loop, sv[0], QXLOOP_READ | QXLOOP_WRITE, Callback, &seen, 0));
  EXPECT_TRUE(WaitFor(seen.writes, 1)) << "a fresh socket is writable";
  ASSERT_EQ(1, write(sv[1], "x", 1));
  EXPECT_TRUE(WaitFor(seen.reads, 1));
  EXPECT_EQ(sv[0], seen.fd.load());

  // Registering again replaces the callback's argument.
  ASSERT_EQ(0, QxLoop_SetFd(loop, sv[0], QXLOOP_READ, Callback, &other, 0));
  ASSERT_EQ(1, write(sv[1], "y", 1));
  EXPECT_TRUE(WaitFor(other.reads, 1));
  // Taken after "y" has reached the new argument; from here on the old one must not change.
  int before = seen.reads.load();

  EXPECT_EQ(0, QxLoop_DelFd(loop, sv[0]));
  EXPECT_EQ(-1, QxLoop_DelFd(loop, sv[0]));
  int reads = other.reads.load();
  ASSERT_EQ(1, write(sv[1], "z", 1));
  // Absence can only be shown by waiting: a callback still registered would have time to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reads, other.reads.load()) << "no callback after removal";
  EXPECT_EQ(before, seen.reads.load());
  EXPECT_EQ(-1, QxLoop_SetFd(loop, -1, QXLOOP_READ, Callback, &seen, 0));
  EXPECT_EQ(-1, QxLoop_SetFd(nullptr, sv[0], QXLOOP_READ, Callback, &seen, 0));
  EXPECT_EQ(-1, QxLoop_Create(nullptr, 6));
  // A lower bound: of the four calls made here two were refused, and the check holds whether or
  // not those are counted.
  EXPECT_LE(2, qxhost_calls("QxLoop_SetFd"));
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
