/*
 * Checks that an allocation is charged to a memory pool chosen by the caller's source path. The
 * path is compared with a table of patterns, built-in rows first, then those added with dvrRegMem,
 * and a path that matches no row falls to the general pool. Usage is read back by pool name from
 * the text of QxMem_Rtmsg. Rows and the memory library last as long as the process, so the cases
 * that fill the table or need the library down run alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx_alone.h"
#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qx_test.h"
#include "qxmem.h"
#include "qorvex_internal.h"

namespace {

std::string Stats() {
  std::vector<char> buf(64 * 1024);
  QxMem_Rtmsg(buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

// The statistics line of the pool with this name, or "".
std::string PoolLine(const std::string &name) {
  std::string text = Stats();
  size_t at = text.find(":" + name + " ");
  if (at == std::string::npos) return "";
  // For a pool on the first line rfind gives npos, and adding 1 wraps it to 0, the start of the
  // text.
  size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

TEST(DvrMem, NothingBeforeTheMemoryLibraryIsUp) {
  QX_TEST_ALONE();  // the memory library, once up, stays up
  EXPECT_EQ(nullptr, dvrMalloc(16, "feedbay/src/x.cpp", 1));
  EXPECT_EQ(-1, dvrGetMemHd("feedbay/src/x.cpp"));
}

class DvrMemTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QxMem_Init()); }
};

// zetamod is registered first though it sorts last and stands later in the mixed path, so only the
// order of registration can explain the match.
TEST_F(DvrMemTest, PathSelectsPoolByFirstMatchingRow) {
  ASSERT_EQ(0, dvrRegMem("zetamod", 0));
  ASSERT_EQ(0, dvrRegMem("alphamod", 0));
  int zeta = dvrGetMemHd("lib/zetamod/a.c");
  int alpha = dvrGetMemHd("lib/alphamod/a.c");
  ASSERT_GE(zeta, 0);
  ASSERT_GE(alpha, 0);
  EXPECT_NE(zeta, alpha);
  // A path holding both picks the row that was registered first.
  EXPECT_EQ(zeta, dvrGetMemHd("lib/alphamod/zetamod.c"));
  // Built-in rows come before registered ones, and a file word before its
  // library's directory.
  EXPECT_EQ(dvrGetMemHd("src/thread_info"), dvrGetMemHd("base/loglane/src/thread_info.cpp"));
  EXPECT_NE(dvrGetMemHd("base/loglane/src/thread_info.cpp"), dvrGetMemHd("base/loglane/src/x.cpp"));
  EXPECT_EQ(-1, dvrGetMemHd(nullptr));
}

TEST_F(DvrMemTest, UnmatchedPathsShareTheGeneralPool) {
  void *a = dvrMalloc(10, "nowhere/a.c", 1);
  void *b = dvrCalloc(2, 3, "elsewhere/b.c", 2);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // Requests are counted in multiples of 4: 10 becomes 12 and 2 * 3 = 6 becomes 8, 20 in all. The
  // padding to ten columns keeps the later search for 0 from matching 20.
  EXPECT_NE(std::string::npos, PoolLine("generalDvr").find("20        /"));
  EXPECT_EQ(0, dvrFree(a));
  EXPECT_EQ(0, dvrFree(b));
  EXPECT_NE(std::string::npos, PoolLine("generalDvr").find("0         /"));
}

TEST_F(DvrMemTest, BuiltinPatternsAreDistinctAndNonEmpty) {
  for (int i = 0; i < DVRMEM_BUILTIN_ROWS; ++i) {
    const char *p = dvrmem_builtin_pattern(i);
    ASSERT_NE(nullptr, p);
    EXPECT_NE('\0', p[0]);
    // No earlier row may swallow this module's paths.
    for (int j = 0; j < i; ++j)
      EXPECT_EQ(nullptr, std::strstr(p, dvrmem_builtin_pattern(j))) << p;
  }
  EXPECT_EQ(nullptr, dvrmem_builtin_pattern(DVRMEM_BUILTIN_ROWS));
}

TEST_F(DvrMemTest, RowLimitRefusesAndLogsTheLibraryError) {
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/dvrfile/logman"), "dbgprint=1\n"));
  ASSERT_TRUE(qxtest::WriteFile(qxtest::RootPath("/tmp/tty.logman"), ""));
  logman_init();
  ASSERT_EQ(0, dvrRegMem("smallmod", 1000));
  void *a = dvrMalloc(600, "x/smallmod/a.c", 10);
  ASSERT_NE(nullptr, a);
  // 600 bytes are already in use, and another 600 would pass the limit of 1000.
  EXPECT_EQ(nullptr, dvrMalloc(600, "x/smallmod/a.c", 11));
  // The logger's own thread writes the line, so it may appear only after dvrMalloc has returned.
  ASSERT_TRUE(qxtest::WaitFor([] {
    return qxtest::ReadFile(qxtest::RootPath("/tmp/tty.logman"))
               .find("fname:x/smallmod/a.c, line=11, err code = 4") != std::string::npos;
  }));
  dvrFree(a);
}

// Rows are never removed: this fills the table for the rest of the process.
TEST_F(DvrMemTest, RegistrationStopsAtTheGeneralRow) {
  QX_TEST_ALONE();
  int added = 0;
  while (dvrRegMem(("pattern" + std::to_string(added)).c_str(), 0) == 0) ++added;
  // Only the rows between the built-in ones and the general row can be filled, so the count holds
  // only if nothing was registered earlier in the process.
  EXPECT_EQ(DVRMEM_GENERAL_ROW - DVRMEM_BUILTIN_ROWS, added);
  EXPECT_EQ(-1, dvrRegMem("one-more", 0));
  EXPECT_EQ(-1, dvrRegMem(nullptr, 0));
}

TEST_F(DvrMemTest, ReallocStrdupAndFree) {
  auto *s = dvrStrdup("hello", "a/strmod/x.c", 1);
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("hello", s);
  auto *t = static_cast<char *>(dvrRealloc(s, 64, "a/strmod/x.c", 2));
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("hello", t);
  EXPECT_EQ(0, dvrFree(t));
  EXPECT_EQ(nullptr, dvrStrdup(nullptr, "a/strmod/x.c", 3));
  EXPECT_EQ(0, dvrFree(nullptr));
}

TEST_F(DvrMemTest, FreeingAnEmptyBlockDoesNotDamageItsTrailer) {
  ASSERT_EQ(0, dvrRegMem("emptymod", 0));
  void *p = dvrMalloc(0, "emptymod.c", 1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0, dvrFree(p));
  std::string line = PoolLine("emptymod");
  EXPECT_NE(std::string::npos, line.find("0       /0")) << line;
}

TEST_F(DvrMemTest, FreeOfAForeignPointerFailsWithoutWritingIt) {
  alignas(8) unsigned char block[16] = {};
  block[8] = 0x5a;
  // Eight zero bytes of the array stand before this pointer, so a look at what precedes it stays
  // inside the array.
  EXPECT_EQ(-1, dvrFree(block + 8));
  EXPECT_EQ(0x5a, block[8]);
}

TEST_F(DvrMemTest, LibcPairAndRecordSwitch) {
  void *p = dvrMalloc_libc(10);
  ASSERT_NE(nullptr, p);
  dvrFree_libc(p);
  EXPECT_EQ(0, debug_memrecord_enable());
}

}  // namespace
