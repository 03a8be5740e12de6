// Tests that need a process no other test has used: what a library does
// before its first Init, or tables, threads and switches it keeps for the
// life of the process (no close, no stop). CTest runs every test alone; a
// whole test program runs them one after another in one process.
#ifndef QX_TEST_ALONE_H
#define QX_TEST_ALONE_H

namespace qxtest {

// True when this process runs just the current test. Otherwise runs the
// current test again, alone, in a fresh process of this program (its output
// goes to ours), records a failure when that run fails, and returns false.
bool AloneOrRunAgain();

}  // namespace qxtest

// First statement of such a test (after its fixture's SetUp).
#define QX_TEST_ALONE()                             \
  do {                                              \
    if (!::qxtest::AloneOrRunAgain()) return;       \
  } while (0)

#endif
