#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "qx_alone.h"
#include "qx_system.h"
#include "qx_test.h"
#include "qxmem.h"

namespace {

std::string ReadAll(FILE *f) {
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

class PopenTest : public ::testing::Test {
 protected:
  void SetUp() override { QxMem_Init(); }
};

TEST_F(PopenTest, ReadsAndWritesLikePopen) {
  FILE *r = qx_popen("echo hello; echo world", "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ReadAll(r), "hello\nworld\n");
  EXPECT_EQ(qx_pclose(r), 0);

  FILE *w = qx_popen("cat > written.txt", "w");
  ASSERT_NE(w, nullptr);
  std::fputs("to the child\n", w);
  EXPECT_EQ(qx_pclose(w), 0);
  EXPECT_EQ(qxtest::ReadFile("written.txt"), "to the child\n");

  FILE *e = qx_popen("exit 4", "r");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(qx_pclose(e), 4 << 8);
}

TEST_F(PopenTest, BadModeAndForeignStream) {
  errno = 0;
  EXPECT_EQ(qx_popen("true", "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(qx_popen(nullptr, "r"), nullptr);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  errno = 0;
  EXPECT_EQ(qx_pclose(f), -1);
  EXPECT_EQ(errno, EINVAL);
  std::fclose(f);
}

// The writer's end of one stream must not stay open in another child, or
// the first command never sees the end of its input.
TEST_F(PopenTest, ChildrenDoNotHoldOtherStreams) {
  FILE *w = qx_popen("cat > first.txt", "w");
  ASSERT_NE(w, nullptr);
  FILE *r = qx_popen("sleep 2; echo done", "r");
  ASSERT_NE(r, nullptr);
  std::fputs("data\n", w);
  EXPECT_EQ(qx_pclose(w), 0);  // returns while the second child still runs
  EXPECT_EQ(qxtest::ReadFile("first.txt"), "data\n");
  EXPECT_EQ(ReadAll(r), "done\n");
  EXPECT_EQ(qx_pclose(r), 0);
}

TEST(QxSystemUninitialised, RefusesEveryCall) {
  QX_TEST_ALONE();  // never initialised in this process
  EXPECT_EQ(QxSystem("true"), -1);
  EXPECT_EQ(QxPipeOpen("true", "r"), nullptr);
  EXPECT_EQ(QxPipeClose(stdin), -1);
}

// Without the key file there is no runner; a leftover segment of this user
// that others may open is replaced by an owner-only one, and a segment of
// another user is never used.
TEST(QxSystemInitTest, KeyFileAndLeftoverSegments) {
  QX_TEST_ALONE();  // the helper is forked before any thread of the process exists
  QxMem_Init();
  EXPECT_EQ(QxSystemInit(), -1);  // no "TODO" here
  ASSERT_TRUE(qxtest::WriteFile("TODO", ""));
  key_t key = ftok("TODO", 'a');
  ASSERT_NE(key, -1);

  int foreign = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(foreign, 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(foreign, IPC_STAT, &ds), 0);
  ds.shm_perm.uid = 65534;
  ASSERT_EQ(shmctl(foreign, IPC_SET, &ds), 0);
  EXPECT_EQ(QxSystemInit(), -1);
  shmctl(foreign, IPC_RMID, nullptr);

  int open = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(open, 0);
  int pid = QxSystemInit();
  ASSERT_GT(pid, 0);
  EXPECT_LT(shmctl(open, IPC_STAT, &ds), 0);  // the leftover is gone
  EXPECT_EQ(QxSystem("exit 3"), 768);

  // A second call ends the runner.
  EXPECT_EQ(QxSystemInit(), -1);
  EXPECT_EQ(QxSystem("true"), -1);
  EXPECT_LT(shmget(key, 0, 0), 0);
}

}  // namespace
