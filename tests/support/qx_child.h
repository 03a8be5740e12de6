// Test processes of their own: a body runs in a forked child and reports a
// failure text (empty on success); gates order steps between processes.
// Children are forked from the single-threaded test process, so each starts
// the libraries' threads afresh.
#ifndef QX_TEST_CHILD_PROC_H
#define QX_TEST_CHILD_PROC_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace qxtest {

// Failure text of a check in a child body.
std::string Failure(int line, const char *what, const std::string &detail = "");

#define CHILD_REQUIRE(cond)                                             \
  do {                                                                  \
    if (!(cond)) return ::qxtest::Failure(__LINE__, #cond);             \
  } while (0)
#define CHILD_REQUIRE_EQ(a, b)                                          \
  do {                                                                  \
    auto va_ = (a);                                                     \
    auto vb_ = (b);                                                     \
    if (!(va_ == vb_))                                                  \
      return ::qxtest::Failure(__LINE__, #a " == " #b,                  \
                               std::to_string(va_) + " vs " + std::to_string(vb_)); \
  } while (0)

class Child {
 public:
  Child() = default;
  explicit Child(const std::function<std::string()> &body);
  ~Child();
  Child(Child &&other) noexcept;
  Child &operator=(Child &&other) noexcept;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // Waits at most `seconds` (then kills it); "" when the body succeeded,
  // else its failure text or how it ended.
  std::string Finish(int seconds = 30);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// A one-way signal between processes (a pipe made before the fork).
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate &) = delete;
  Gate &operator=(const Gate &) = delete;
  void Open(char value = 1);
  // The value sent, or -1 when nothing came within `millis`.
  int Wait(int millis = 10000);

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace qxtest

#endif
