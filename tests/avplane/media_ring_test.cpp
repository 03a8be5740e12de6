// The media library's byte ring, and its exported names beside the host's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "media_internal.h"
#include "qxhost.h"
#include "ringbuf.h"

namespace {

using avring::RingBuf;

struct Ring {
  explicit Ring(int cap, int overwrite = 1)
      : r((MppMem_Init("ring_test"), avring::ringbuf_Create(cap, overwrite))) {}
  ~Ring() { avring::ringbuf_Destroy(r); }
  RingBuf *r;
};

std::vector<uint8_t> Bytes(int n, int from = 0) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<uint8_t>(from));
  return v;
}

std::vector<uint8_t> ReadAll(RingBuf *r) {
  std::vector<uint8_t> out(64);
  int n = avring::ringbuf_Read(64, out.data(), r);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

TEST(MediaRing, ArgumentsAndEmptyRing) {
  Ring g(16);
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(avring::ringbuf_Write(4, nullptr, g.r), -1);
  EXPECT_EQ(avring::ringbuf_Write(4, b, nullptr), -1);
  EXPECT_EQ(avring::ringbuf_Write(0, b, g.r), 0);
  EXPECT_EQ(avring::ringbuf_Write(-3, b, g.r), -3);
  EXPECT_EQ(avring::ringbuf_DataSize(g.r), 0);
  EXPECT_EQ(avring::ringbuf_Read(4, nullptr, g.r), -1);
  EXPECT_EQ(avring::ringbuf_Destroy(nullptr), -1);
  EXPECT_EQ(avring::ringbuf_DataSize(nullptr), 0);
  EXPECT_EQ(avring::ringbuf_Clear(nullptr), 0);
  EXPECT_EQ(avring::ringbuf_Create(0, 1), nullptr);
  // Reading an empty ring gives 0 and sets both positions back to 0.
  avring::ringbuf_SetPositionsForTest(g.r, 7, 7);
  EXPECT_EQ(avring::ringbuf_Read(4, b, g.r), 0);
  uint32_t rd, wr;
  avring::ringbuf_Positions(g.r, &rd, &wr);
  EXPECT_EQ(rd, 0u);
  EXPECT_EQ(wr, 0u);
}

// Writes, then what a read of everything gives back.
struct OverwriteCase {
  const char *name;
  std::vector<int> writes;  // lengths, bytes numbered on from the last write
  std::vector<uint8_t> expected;
};

TEST(MediaRing, OverwriteKeepsTheNewestBytes) {
  const OverwriteCase cases[] = {
      {"exact fit drops nothing", {16}, Bytes(16)},
      {"one more drops the oldest", {16, 1}, Bytes(16, 1)},
      {"more than the capacity keeps its tail", {40}, Bytes(16, 24)},
      {"wrapping reads in order", {10, 10}, Bytes(16, 4)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Ring g(16);
    int next = 0;
    for (int n : c.writes) {
      auto b = Bytes(n, next);
      EXPECT_EQ(avring::ringbuf_Write(n, b.data(), g.r), 16);  // the capacity, not the count
      next += n;
    }
    EXPECT_LE(avring::ringbuf_DataSize(g.r), 16);
    EXPECT_EQ(ReadAll(g.r), c.expected);
  }
}

TEST(MediaRing, ShortReadsAndWrapAround) {
  Ring g(16);
  auto a = Bytes(12);
  avring::ringbuf_Write(12, a.data(), g.r);
  uint8_t out[32];
  EXPECT_EQ(avring::ringbuf_Read(8, out, g.r), 8);
  auto b = Bytes(10, 12);  // wraps past the end of the data area
  avring::ringbuf_Write(10, b.data(), g.r);
  EXPECT_EQ(avring::ringbuf_Read(32, out, g.r), 14);  // only what is there
  EXPECT_EQ(std::vector<uint8_t>(out, out + 14), Bytes(14, 8));
}

TEST(MediaRing, PositionsStaySmallAndOrderHolds) {
  Ring g(1000);
  avring::ringbuf_SetPositionsForTest(g.r, 0x20000000u - 10, 0x20000000u);
  uint32_t rd, wr;
  auto b = Bytes(5);
  avring::ringbuf_Write(5, b.data(), g.r);
  avring::ringbuf_Positions(g.r, &rd, &wr);
  EXPECT_LT(wr, 2000u);
  EXPECT_EQ(wr - rd, 15u);
  EXPECT_EQ(rd % 1000, (0x20000000u - 10) % 1000);  // same place in the data area
  uint8_t out[15];
  // The ten bytes before were never written in this test; the new five
  // come last, in order.
  EXPECT_EQ(avring::ringbuf_Read(15, out, g.r), 15);
  EXPECT_EQ(std::vector<uint8_t>(out + 10, out + 15), b);
}

TEST(MediaRing, WriterWaitsForTheReaderWithoutOverwrite) {
  Ring g(16, 0);
  auto a = Bytes(12);
  avring::ringbuf_Write(12, a.data(), g.r);
  std::atomic<bool> done{false};
  auto b = Bytes(20, 12);
  std::thread w([&] {
    avring::ringbuf_Write(20, b.data(), g.r);
    done = true;
  });
  std::vector<uint8_t> got;
  uint8_t out[8];
  while (got.size() < 32) {
    int n = avring::ringbuf_Read(8, out, g.r);
    got.insert(got.end(), out, out + std::max(n, 0));
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  w.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(got, Bytes(32));  // nothing dropped
}

// The shared library exports its ring under the host's names; the host's
// ring still answers those names for the rest of the process.
TEST(MediaRing, ExportedNamesLeaveTheHostRingAlone) {
  void *lib = dlopen(QX_AVPLANE_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<void *(*)(int, int)>(dlsym(lib, "ringbuf_Create"));
  auto write = reinterpret_cast<int (*)(int, const void *, void *)>(dlsym(lib, "ringbuf_Write"));
  auto destroy = reinterpret_cast<int (*)(void *)>(dlsym(lib, "ringbuf_Destroy"));
  ASSERT_TRUE(create && write && destroy);
  // The library's allocator starts with the library, as the host starts it.
  auto setPath = reinterpret_cast<int (*)(const char *)>(dlsym(lib, "media_SetAudioCodecPath"));
  auto init = reinterpret_cast<int (*)()>(dlsym(lib, "qxmedia_Init"));
  ASSERT_TRUE(setPath && init);
  setPath(QX_ACODEC_PATH);
  ASSERT_EQ(init(), 0);
  void *media = create(64, 1);
  uint8_t b[100] = {};
  EXPECT_EQ(write(100, b, media), 64);  // overwrite ring: the capacity
  destroy(media);
  void *host = ringbuf_Create(64, 0);  // the process's own (host) ring
  EXPECT_EQ(ringbuf_Write(100, b, host), 0);  // the host's ring: a record fits whole or not at all
  EXPECT_EQ(ringbuf_Write(10, b, host), 10);
  ringbuf_Destroy(host);
}

}  // namespace
