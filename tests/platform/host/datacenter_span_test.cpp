// The package hub's look-up of a centre by number, and centres shared by the
// hubs of two processes (each side a forked child; the socket is made
// before the fork).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qx_child.h"
#include "qxhost_datacenter.h"
#include "qxhost_test.h"

namespace {

using qxtest::Child;
using qxtest::Gate;

constexpr int kRequests = 0x200000;
constexpr int kAnswers = 0x200001;
constexpr int kLocal = 0x200002;

TEST(PackageHubGet, FindsExistingCentresWithoutAReference) {
  EXPECT_EQ(datacenter_Get(0x7777), nullptr);
  void *c = datacenter_Create(0x7777);
  EXPECT_EQ(datacenter_Get(0x7777), c);
  // The count covers the miss and the hit above; it is read before the third look-up.
  EXPECT_EQ(qxhost_calls("datacenter_Get"), 2);
  EXPECT_EQ(datacenter_Destroy(c), 0);  // the only reference: gone
  EXPECT_EQ(datacenter_Get(0x7777), nullptr);
}

// A package of `size` payload bytes with a pattern and a frame type.
void *MakePackage(int size, int seed) {
  // A new package carries no reference yet, so the one taken here belongs to the caller, who must
  // release it after pushing.
  void *p = datacenter_CreatePackage(size);
  datacenter_PackageRefer(p);
  auto *b = static_cast<unsigned char *>(p);
  uint16_t type = static_cast<uint16_t>(seed);
  // The type sits in bytes 6 and 7 of the head, clear of word 0, which creation has set to the
  // size.
  std::memcpy(b + 6, &type, 2);
  // Values wrap at 256: with seed 2, payload byte 40 is 282 and is stored as 26.
  for (int i = 0; i < size; ++i) b[DATACENTER_PACK_HEAD + i] = static_cast<unsigned char>(i * 7 + seed);
  return p;
}

// Gives an empty string for a match and otherwise the first difference, so a child can pass the
// text on as its verdict. The null case covers a wait that ran out.
std::string CheckPackage(void *p, int size, int seed) {
  if (p == nullptr) return "no package";
  auto *b = static_cast<unsigned char *>(p);
  uint32_t word0;
  uint16_t type;
  std::memcpy(&word0, b, 4);
  std::memcpy(&type, b + 6, 2);
  if (word0 != static_cast<uint32_t>(size) || type != seed) return "head " + std::to_string(word0);
  for (int i = 0; i < size; ++i)
    if (b[DATACENTER_PACK_HEAD + i] != static_cast<unsigned char>(i * 7 + seed)) return "byte " + std::to_string(i);
  return "";
}

// Polls with a millisecond's sleep between tries, for at least five seconds in all, and gives null
// when nothing came. The reference the fifo held passes to the caller, who releases it.
void *WaitPackage(void *fifo) {
  for (int i = 0; i < 5000; ++i) {
    if (void *p = datacenter_GetPackFromFifo(fifo)) return p;
    usleep(1000);
  }
  return nullptr;
}

TEST(PackageHubSpan, SharedCentresCarryPackagesBothWays) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Gate bound, sent;
  const int shared[] = {kRequests, kAnswers};
  Child web([&]() -> std::string {
    close(fds[1]);
    void *requests = datacenter_Create(kRequests);  // before the span: announced by it
    CHILD_REQUIRE_EQ(qxhost_datacenter_span(fds[0], shared, 2), 0);
    CHILD_REQUIRE_EQ(qxhost_datacenter_span(fds[0], shared, 2), -1);  // one peer
    void *answers = datacenter_Create(kAnswers);
    void *local = datacenter_Create(kLocal);
    void *fifo = datacenter_MakeFifo(3, 16);
    CHILD_REQUIRE_EQ(datacenter_BindFifo(fifo, answers), 0);
    // A second fifo on this side's own requests centre, there to catch anything that comes back.
    void *own = datacenter_MakeFifo(3, 16);
    CHILD_REQUIRE_EQ(datacenter_BindFifo(own, requests), 0);
    // A package pushed before the peer has bound its fifo would find no fifo there, so the pushes
    // wait for the gate.
    CHILD_REQUIRE(bound.Wait() == 1);
    // The unshared package goes first, so a leak of its centre would show at the peer by the time
    // the requests are in. 3 << 20 is 3145728 bytes, more than a socket buffer usually holds, so
    // that one has to cross in pieces.
    for (auto [centre, size, seed] : {std::tuple{local, 100, 9}, {requests, 10, 1}, {requests, 3 << 20, 2}}) {
      void *p = MakePackage(size, seed);
      CHILD_REQUIRE_EQ(datacenter_PushPackage(p, centre), 0);
      datacenter_PackageRelease(p);
    }
    sent.Open();
    void *answer = WaitPackage(fifo);
    std::string bad = CheckPackage(answer, 5000, 3);
    if (!bad.empty()) return "answer: " + bad;
    datacenter_PackageRelease(answer);
    // The peer received the requests before it answered; had it sent them
    // back, they would be here beside our own two.
    usleep(20000);
    CHILD_REQUIRE_EQ(datacenter_GetFifoPackNum(own), 2);
    datacenter_DestroyFifo(own);
    return "";
  });
  Child app([&]() -> std::string {
    close(fds[0]);
    CHILD_REQUIRE_EQ(qxhost_datacenter_span(fds[1], shared, 2), 0);
    void *requests = nullptr;
    // This side creates no centre: both must appear through the span. The loop ends early once
    // both are known.
    for (int i = 0; i < 5000 && (requests == nullptr || datacenter_Get(kAnswers) == nullptr); ++i) {
      requests = datacenter_Get(kRequests);
      usleep(1000);
    }
    CHILD_REQUIRE(requests != nullptr && datacenter_Get(kAnswers) != nullptr);
    void *fifo = datacenter_MakeFifo(3, 16);
    CHILD_REQUIRE_EQ(datacenter_BindFifo(fifo, requests), 0);
    bound.Open();
    CHILD_REQUIRE(sent.Wait() == 1);
    for (auto [size, seed] : {std::pair{10, 1}, {3 << 20, 2}}) {
      void *p = WaitPackage(fifo);
      std::string bad = CheckPackage(p, size, seed);
      if (!bad.empty()) return "request: " + bad;
      datacenter_PackageRelease(p);
    }
    CHILD_REQUIRE(datacenter_Get(kLocal) == nullptr);  // not shared
    // Both requests have been taken out, so a package left here would be a duplicate.
    CHILD_REQUIRE_EQ(datacenter_GetFifoPackNum(fifo), 0);
    void *p = MakePackage(5000, 3);
    CHILD_REQUIRE_EQ(datacenter_PushPackage(p, datacenter_Get(kAnswers)), 0);
    datacenter_PackageRelease(p);
    return "";
  });
  // The parent drops its copies too: a stream reports its end only when all descriptors of the
  // other side are closed.
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(web.Finish(), "");
  EXPECT_EQ(app.Finish(), "");
}

}  // namespace
