// Debug stream, global allocator and the call record of the host layer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <deque>

#include "qxhost.h"
#include "qxhost_test.h"

// Gives out heap blocks and keeps an in-memory list of call texts. Callers append through
// qxhost_record from any thread; the other qxhost_ functions count, copy out or clear the entries
// under the same lock.
FILE *fpDebugFile = nullptr;

// A zero size becomes one byte, because malloc(0) may return null, which would look like a
// failure.
void *qxmem_GlobalAlloc(unsigned int size) { return std::malloc(size ? size : 1); }
void qxmem_GlobalFree(void *block) { std::free(block); }

namespace {
struct CallRecord {
  std::mutex lock;
  std::deque<std::string> entries;  // the oldest goes in O(1) once full
};
CallRecord &calls() {
  static CallRecord *r = new CallRecord;  // lives until exit, used from any thread
  return *r;
}
constexpr size_t kMaxEntries = 100000;  // keeps a long-running host bounded
}  // namespace

// Argument text is cut to 511 characters. Once the list is full, the oldest entry goes, so indexes
// for qxhost_call_text shift down by one.
void qxhost_record(const char *name, const char *format, ...) {
  if (name == nullptr) return;
  char args[512] = "";
  if (format) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(args, sizeof args, format, ap);
    va_end(ap);
  }
  CallRecord &r = calls();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.entries.size() >= kMaxEntries) r.entries.pop_front();
  r.entries.push_back(std::string(name) + ": " + args);
}

// Null counts all entries. The colon check makes a name match whole: "ab" counts "ab: 1" but not
// "abc: 1".
int qxhost_calls(const char *name) {
  CallRecord &r = calls();
  std::lock_guard<std::mutex> g(r.lock);
  if (name == nullptr) return static_cast<int>(r.entries.size());
  size_t n = std::strlen(name);
  int count = 0;
  for (const auto &e : r.entries)
    if (e.compare(0, n, name) == 0 && e.size() > n && e[n] == ':') ++count;
  return count;
}

int qxhost_call_text(int index, char *buf, int size) {
  CallRecord &r = calls();
  std::lock_guard<std::mutex> g(r.lock);
  if (index < 0 || static_cast<size_t>(index) >= r.entries.size() || buf == nullptr || size <= 0)
    return -1;
  std::snprintf(buf, static_cast<size_t>(size), "%s", r.entries[static_cast<size_t>(index)].c_str());
  return 0;
}

void qxhost_calls_reset(void) {
  CallRecord &r = calls();
  std::lock_guard<std::mutex> g(r.lock);
  r.entries.clear();
}
