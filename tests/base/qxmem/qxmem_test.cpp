/*
 * Drives the memory pools through their public calls and checks three things: the returned block,
 * the error word and the pool's line in the statistics text. Reading the error word clears it, so
 * a check has to come after the call it concerns and before another failure replaces the code.
 * Handles are never given back, which is why tests that need an untouched or a full table run
 * alone. The strings and arrays that take their memory from a pool are tested at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qx_alone.h"
#include "qxmem.h"

namespace {

// Counting allocation pair, to see what the pool asks of its allocator.
std::atomic<unsigned> g_lastAsk{0};
// Never reset, so tests compare the difference across a call and not the value itself.
std::atomic<int> g_frees{0};
// Records the size the pool asks for, which includes its own head and trailer, not the size the
// test asked for.
void *CountingAlloc(unsigned int n) {
  g_lastAsk = n;
  return std::malloc(n);
}
void CountingFree(void *p) {
  ++g_frees;
  std::free(p);
}
const QxMemFuncs kCounting{CountingAlloc, CountingFree};

// The pool table lives for the whole process, so each test opens pools of
// its own and reads their lines from the statistics text.
std::string PoolLine(int handle) {
  // A pool line is 81 characters long, so even 256 of them take 20736 bytes and fit.
  std::vector<char> buf(64 * 1024);
  QxMem_Rtmsg(buf.data(), static_cast<int>(buf.size()));
  char tag[16];
  // Handle 7 gives "[007]:", the form in which each line begins.
  std::snprintf(tag, sizeof tag, "[%03d]:", handle);
  std::string text(buf.data());
  size_t at = text.find(tag);
  // An empty result makes the callers' searches fail, so an absent pool shows up as a failed
  // expectation.
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

class QxMemTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, QxMem_Init());
    QxMem_Error();  // start with a clear error word
  }
};

TEST(QxMemNoInit, OpenBeforeInitFailsWithCode1) {
  QX_TEST_ALONE();  // the table, once created, stays
  EXPECT_LT(QxMem_Open("x", nullptr, 0), 0);
  EXPECT_EQ(QXMEM_ERR_NOT_INIT, QxMem_Error());
  // Without a table, allocating reports a bad handle, not the missing init that opening reports.
  EXPECT_EQ(nullptr, QxMem_Alloc(0, 4));
  EXPECT_EQ(QXMEM_ERR_HANDLE, QxMem_Error());
}

TEST_F(QxMemTest, BlockLayoutRoundingAndAccounting) {
  int h = QxMem_Open("layout", &kCounting, 0);
  ASSERT_GE(h, 0);
  void *p = QxMem_Alloc(h, 5);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(20u, g_lastAsk.load());  // 8 rounded + 12
  // The head takes the 8 bytes before the data and the trailer the 4 bytes after the rounded
  // length, which makes up the 12 bytes of overhead.
  const auto *head = reinterpret_cast<const QxMemBlockHead *>(static_cast<char *>(p) - 8);
  EXPECT_EQ(QXMEM_MAGIC_LIVE, head->magic);
  EXPECT_EQ(h, head->handle);
  EXPECT_EQ(8u, head->length);
  uint32_t trailer;
  std::memcpy(&trailer, static_cast<char *>(p) + 8, 4);
  EXPECT_EQ(QXMEM_TRAILER, trailer);
  // The columns are bytes used, limit, live blocks and errors. A limit of 0 at opening shows as
  // 536870911.
  EXPECT_NE(std::string::npos, PoolLine(h).find("8         /536870911     1       /0"));

  void *zero = QxMem_Alloc(h, 0);  // a 0-byte block is valid
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ(0, QxMem_Free(zero));
  EXPECT_EQ(0, QxMem_Free(p));
  EXPECT_NE(std::string::npos, PoolLine(h).find("0         /536870911     0       /0"));
}

TEST_F(QxMemTest, LimitIsInclusiveAndErrorIsClearedOnRead) {
  int h = QxMem_Open("limited", nullptr, 16);
  ASSERT_GE(h, 0);
  void *a = QxMem_Alloc(h, 16);
  ASSERT_NE(nullptr, a);
  // The first block fills the pool to exactly 16, which is allowed. One more byte exceeds the
  // limit.
  EXPECT_EQ(nullptr, QxMem_Alloc(h, 1));
  EXPECT_EQ(QXMEM_ERR_LIMIT, QxMem_Error());
  EXPECT_EQ(0, QxMem_Error());
  QxMem_Free(a);
}

TEST_F(QxMemTest, HugeLengthsNeverWrap) {
  int h = QxMem_Open("huge", nullptr, 0xFFFFFFFFu);
  ASSERT_GE(h, 0);
  // Rounding this length up to a multiple of 4 in 32 bits would give 0. The next one is already a
  // multiple, but adding the 12 bytes of overhead would give 0.
  EXPECT_EQ(nullptr, QxMem_Alloc(h, 0xFFFFFFFFu));
  EXPECT_EQ(nullptr, QxMem_Alloc(h, 0xFFFFFFF4u));
  // 0x10000 * 0x10001 is 0x100010000, which cut to 32 bits would pass as a modest 0x10000.
  EXPECT_EQ(nullptr, QxMem_Calloc(h, 0x10000, 0x10001));  // product above 32 bits
  EXPECT_EQ(QXMEM_ERR_LIMIT, QxMem_Error());
}

TEST_F(QxMemTest, DamagedTrailerIsCountedAndBlockStillFreed) {
  int h = QxMem_Open("damaged", &kCounting, 0);
  ASSERT_GE(h, 0);
  auto *p = static_cast<char *>(QxMem_Alloc(h, 8));
  ASSERT_NE(nullptr, p);
  int freesBefore = g_frees;
  // The length 8 needs no rounding, so the trailer starts right here. After a 5-byte request,
  // offsets 5 to 7 would be padding.
  p[8] = 0x55;  // one past the data: the trailer
  EXPECT_EQ(0, QxMem_Free(p));
  EXPECT_EQ(freesBefore + 1, g_frees.load());
  EXPECT_NE(std::string::npos, PoolLine(h).find("0       /1"));
}

TEST_F(QxMemTest, BadPointersAreRejectedNotFollowed) {
  int h = QxMem_Open("bad", nullptr, 0);
  ASSERT_GE(h, 0);
  // A block that is not live: a stale header after free and a foreign one.
  alignas(8) unsigned char fake[32] = {};
  // The pointer is 8 past the start, so the zeroed bytes at the front are read as its head and
  // fail the magic check.
  EXPECT_EQ(-1, QxMem_Free(fake + 8));
  EXPECT_EQ(QXMEM_ERR_MAGIC, QxMem_Error());
  // The magic is now right, so the check of the handle is the one that has to refuse 300.
  QxMemBlockHead head{QXMEM_MAGIC_LIVE, 300, 4};
  std::memcpy(fake, &head, sizeof head);
  EXPECT_EQ(-1, QxMem_Free(fake + 8));
  EXPECT_EQ(QXMEM_ERR_HANDLE, QxMem_Error());
  // Realloc checks the old block as free does, and returns null without touching it.
  EXPECT_EQ(nullptr, QxMem_Realloc(h, fake + 8, 64));
  EXPECT_EQ(QXMEM_ERR_HANDLE, QxMem_Error());
  EXPECT_EQ(0, QxMem_Free(nullptr));
}

TEST_F(QxMemTest, ReallocKeepsShrinksAndMoves) {
  int h = QxMem_Open("realloc", nullptr, 0);
  ASSERT_GE(h, 0);
  auto *p = static_cast<char *>(QxMem_Realloc(h, nullptr, 12));
  ASSERT_NE(nullptr, p);
  std::memcpy(p, "hello world", 12);
  EXPECT_EQ(p, QxMem_Realloc(h, p, 4));  // smaller: same block, same count
  EXPECT_NE(std::string::npos, PoolLine(h).find("12        /"));
  // The earlier shrink to 4 left the recorded length at 12, so the whole text is carried over, not
  // just its first 4 bytes.
  auto *q = static_cast<char *>(QxMem_Realloc(h, p, 100));
  ASSERT_NE(nullptr, q);
  EXPECT_STREQ("hello world", q);
  // The old 12 bytes are no longer counted; otherwise the line would show 112.
  EXPECT_NE(std::string::npos, PoolLine(h).find("100       /"));
  // Null is the normal result here, not a sign of failure.
  EXPECT_EQ(nullptr, QxMem_Realloc(h, q, 0));  // frees
  EXPECT_NE(std::string::npos, PoolLine(h).find("0         /"));
}

TEST_F(QxMemTest, CopyDupAndCalloc) {
  int h = QxMem_Open("copy", nullptr, 0);
  char dst[4] = {};
  // The count may equal the capacity. No terminator is added, hence memcmp and not a string
  // comparison.
  EXPECT_EQ(dst, QxMem_Copy(dst, 4, "abcd", 4));
  EXPECT_EQ(0, std::memcmp(dst, "abcd", 4));
  // Too small a target is refused outright; nothing is cut to fit.
  EXPECT_EQ(nullptr, QxMem_Copy(dst, 3, "abcd", 4));
  EXPECT_EQ(QXMEM_ERR_COPY, QxMem_Error());
  char *d = QxMem_Dup(h, "text");
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ("text", d);
  QxMem_Free(d);
  EXPECT_EQ(nullptr, QxMem_Dup(h, nullptr));
  EXPECT_EQ(QXMEM_ERR_MAGIC, QxMem_Error());
  auto *z = static_cast<unsigned char *>(QxMem_Calloc(h, 3, 5));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(0, z[i]);
  QxMem_Free(z);
}

// Fills the table (a handle is never given back), so it runs alone.
TEST_F(QxMemTest, TableFullAndDefaultNames) {
  QX_TEST_ALONE();
  int first = QxMem_Open(nullptr, nullptr, 0);
  ASSERT_GE(first, 0);
  char name[16];
  std::snprintf(name, sizeof name, "MemHnd%03d", first);
  EXPECT_NE(std::string::npos, PoolLine(first).find(name));
  EXPECT_NE(std::string::npos, PoolLine(first).find("/536870911"));
  int opened = 1;
  while (QxMem_Open("a-name-longer-than-thirty-two-characters-is-cut", nullptr, 0) >= 0) ++opened;
  // Handles are given out without gaps, so those from the first one to the end of the table add up
  // to this count.
  EXPECT_EQ(QXMEM_POOL_COUNT - first, opened);
  EXPECT_EQ(QXMEM_ERR_NO_HANDLE, QxMem_Error());
  EXPECT_EQ(0, QxMem_Error());
  // The name is cut to 32 characters and fills its column, so the 0 of the bytes used follows with
  // no space between.
  EXPECT_NE(std::string::npos,
            PoolLine(255).find("a-name-longer-than-thirty-two-ch" "0"));
}

TEST_F(QxMemTest, StatisticsTextFormatAndTruncation) {
  int h = QxMem_Open("stats", nullptr, 100);
  void *p = QxMem_Alloc(h, 10);
  std::vector<char> buf(64 * 1024);
  QxMem_Rtmsg(buf.data(), static_cast<int>(buf.size()));
  std::string text(buf.data());
  EXPECT_EQ(0u, text.find("[.ID]:Name                            MemUsed/Limit            "
                          "AllocCnt/Errors  \n"));
  char line[128];
  // The 10 bytes requested are counted as 12, after rounding up to a multiple of 4.
  std::snprintf(line, sizeof line, "[%03d]:%-32s%-10d/%-14d%-8d/%-8d\n", h, "stats", 12, 100, 1, 0);
  EXPECT_NE(std::string::npos, text.find(line));
  EXPECT_NE(std::string::npos, text.find("Total memsize : "));
  char small[40];
  QxMem_Rtmsg(small, sizeof small);
  EXPECT_EQ(39u, std::strlen(small));
  QxMem_Free(p);
}

TEST_F(QxMemTest, ConcurrentAllocFreeKeepsCountsExact) {
  int h = QxMem_Open("threads", nullptr, 0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([h] {
      // Sizes run from 0 to 63. After 8000 pairs over four threads both counts must be back at 0;
      // a single lost update would leave a remainder.
      for (int i = 0; i < 2000; ++i) QxMem_Free(QxMem_Alloc(h, static_cast<unsigned>(i % 64)));
    });
  for (auto &t : ts) t.join();
  EXPECT_NE(std::string::npos, PoolLine(h).find("0         /536870911     0       /0"));
}

TEST_F(QxMemTest, Strings) {
  int h = QxMem_Open("strings", nullptr, 0);
  QxString *s = QxString_Create(h, "abcdefghij", 8);
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("abcdefg", s->text);  // last byte forced to NUL
  EXPECT_EQ(nullptr, QxString_Create(h, nullptr, 8));
  EXPECT_EQ(nullptr, QxString_Create(h, "x", 0));

  char buf[8];
  QxString dst;
  ASSERT_EQ(0, QxString_Init(&dst, buf, sizeof buf));
  std::strcpy(buf, "abcdefg");
  QxString src;
  char sbuf[16] = "0123456789";
  QxString_Init(&src, sbuf, sizeof sbuf);
  EXPECT_EQ(-1, QxString_Cat(&dst, &src, 10));  // already full
  std::strcpy(buf, "abc");
  // Of the 8 bytes, "abc" takes 3 and the terminator 1, which leaves room for 4 of the 10
  // requested.
  EXPECT_EQ(0, QxString_Cat(&dst, &src, 10));
  EXPECT_STREQ("abc0123", buf);  // four bytes at most

  // The count includes the terminator: 8 gives seven characters and a NUL.
  EXPECT_EQ(0, QxString_Copy(&dst, &src, 8));
  EXPECT_STREQ("0123456", buf);
  EXPECT_EQ(-1, QxString_Copy(&dst, &src, 9));  // count above capacity
  EXPECT_EQ(-1, QxString_Copy(&dst, &src, 0));
  EXPECT_EQ(0, QxString_Destroy(s));
  EXPECT_EQ(-1, QxString_Destroy(nullptr));
  EXPECT_EQ(-1, QxString_Init(&dst, buf, 0));
}

TEST_F(QxMemTest, Arrays) {
  int h = QxMem_Open("arrays", nullptr, 0);
  QxArray *a = QxArray_Create(h, 4, 2, 3, 4);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, a->data);
  auto *base = static_cast<char *>(a->data);
  // For 3 rows of 4 elements of 4 bytes the offset is (i * 4 + j) * 4, so (1, 3) lies at 28 and
  // (2, 3) at 44.
  struct Case {
    int count, i, j;
    long offset;
  } cases[] = {
      {2, 1, 9, 28},   // index past the size is clamped to (1, 3)
      {1, 2, 0, 32},   // missing index counts as 0: (2, 0)
      {2, -5, 1, 4},   // negative index becomes 0
      {2, 7, 7, 44},   // both clamped: the last element
  };
  for (const auto &c : cases) {
    auto *item = static_cast<char *>(c.count == 1 ? QxArray_GetItem(a, 1, c.i)
                                                  : QxArray_GetItem(a, 2, c.i, c.j));
    EXPECT_EQ(c.offset, item - base) << c.i << "," << c.j;
  }
  // More indices than dimensions, or none, give null; only the values of indices are clamped.
  EXPECT_EQ(nullptr, QxArray_GetItem(a, 3, 0, 0, 0));
  EXPECT_EQ(nullptr, QxArray_GetItem(a, 0));
  EXPECT_EQ(nullptr, QxArray_Create(h, 4, 7, 1, 1, 1, 1, 1, 1, 1));

  QxArray rec;
  // Element size times the dimensions: 4 * 3 * 4 = 48 bytes.
  EXPECT_EQ(48, _QxArray_GetSize(&rec, 4, 2, 3, 4));
  EXPECT_EQ(0, _QxArray_GetSize(&rec, 0, 2, 3, 4));
  int storage[6];
  EXPECT_EQ(0, QxArray_Init(&rec, storage, 4, 2, 2, 3));
  // In 2 rows of 3, element (1, 2) is number 1 * 3 + 2 = 5, the last of the caller's six ints.
  EXPECT_EQ(reinterpret_cast<char *>(&storage[5]), QxArray_GetItem(&rec, 2, 1, 2));
  EXPECT_EQ(0, QxArray_Destroy(a));
  EXPECT_EQ(-1, QxArray_Destroy(nullptr));
}

}  // namespace
