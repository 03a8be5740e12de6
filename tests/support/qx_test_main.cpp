// Gives each test process a private working directory and root prefix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qx_test.h"

namespace qxtest {
namespace {
std::string g_base, g_root, g_work;
}
const std::string &Root() { return g_root; }
const std::string &WorkDir() { return g_work; }
}  // namespace qxtest

// A test binary may provide this to start things that must exist before any
// thread (e.g. a helper process forked at start-up).
extern "C" void qx_test_before_threads(void) __attribute__((weak));

int main(int argc, char **argv) {
  char tmpl[] = "/tmp/qxtest.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  qxtest::g_base = tmpl;
  qxtest::g_root = qxtest::g_base + "/root";
  qxtest::g_work = qxtest::g_base + "/work";
  for (const char *d : {"", "/dvrfile", "/tmp", "/tmpfile", "/mnt", "/etc", "/dev", "/proc"})
    qxtest::MakeDirs(qxtest::g_root + d);
  qxtest::MakeDirs(qxtest::g_work);
  setenv("QX_ROOTDIR", qxtest::g_root.c_str(), 1);
  if (chdir(qxtest::g_work.c_str()) != 0) return 2;
  if (qx_test_before_threads) qx_test_before_threads();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (getenv("QX_KEEP_TMP") == nullptr) {
    if (chdir("/") == 0) qxtest::Run("rm -rf '" + qxtest::g_base + "'");
  }
  return rc;
}
