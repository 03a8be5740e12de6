/*
 * Tests a byte ring whose writes go in whole or not at all, while reads take what is there up to
 * the size asked for. The first test follows exact byte counts, the second has four writers and
 * one reader share a ring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "qxhost.h"

namespace {

TEST(HostRing, AllOrNothingWritesAndWrapAround) {
  void *r = ringbuf_Create(10, 1);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(6, ringbuf_Write(6, "abcdef", r));
  EXPECT_EQ(0, ringbuf_Write(5, "ghijk", r));  // does not fit: nothing stored
  EXPECT_EQ(6, ringbuf_DataSize(r));
  char out[16] = {};
  EXPECT_EQ(4, ringbuf_Read(4, out, r));
  EXPECT_STREQ("abcd", out);
  // Two bytes remain from the first write, so these 8 fill the capacity of 10 exactly.
  EXPECT_EQ(8, ringbuf_Write(8, "ghijklmn", r));  // wraps
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(10, ringbuf_Read(16, out, r));
  EXPECT_STREQ("efghijklmn", out);
  EXPECT_EQ(0, ringbuf_Read(4, out, r));
  EXPECT_EQ(-1, ringbuf_Write(1, nullptr, r));
  EXPECT_EQ(-1, ringbuf_Read(1, nullptr, r));
  EXPECT_EQ(0, ringbuf_DataSize(nullptr));
  EXPECT_EQ(nullptr, ringbuf_Create(0, 1));
  ringbuf_Destroy(r);
}

TEST(HostRing, RecordsStayWholeWithSeveralWriters) {
  constexpr int kRecord = 1024;
  // 8292 bytes hold eight records with 100 to spare, so records come to straddle the end.
  void *r = ringbuf_Create(kRecord * 8 + 100, 1);  // not a multiple of the record
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      std::vector<char> rec(kRecord, static_cast<char>('A' + w));
      for (int i = 0; i < 2000; ++i)
        if (ringbuf_Write(kRecord, rec.data(), r) == kRecord) ++accepted;
    });
  int read = 0;
  std::vector<char> rec(kRecord);
  std::thread reader([&] {
    while (!stop || ringbuf_DataSize(r) > 0) {
      // A read may come up short, so the reader waits for a whole record; as the sole reader, it
      // can't lose it again before reading.
      if (ringbuf_DataSize(r) < kRecord) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_EQ(kRecord, ringbuf_Read(kRecord, rec.data(), r));
      // Each writer fills its records with one letter, so a mixed record means two writes ran into
      // each other.
      for (int i = 1; i < kRecord; ++i) ASSERT_EQ(rec[0], rec[i]);
      ++read;
    }
  });
  for (auto &t : writers) t.join();
  // Set only after the writers are joined, so the reader drains what is left before it ends and
  // the totals can match.
  stop = true;
  reader.join();
  EXPECT_EQ(accepted.load(), read);
  ringbuf_Destroy(r);
}

}  // namespace
