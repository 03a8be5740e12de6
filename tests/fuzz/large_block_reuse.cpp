// Linked into harnesses whose parsers take a large block from the host's
// global allocator per exchange (a SOAP context is over 100 KiB): under
// ASan every such block is mapped, faulted in and unmapped again, which
// costs more than the exchange. Freed large blocks are kept instead and
// handed out again, poisoned while kept, so a use after free is still
// reported; a freed block waits behind kWait others before it comes back,
// a small quarantine of its own. The harness links with
// --wrap=qxmem_GlobalAlloc --wrap=qxmem_GlobalFree.
#include <stddef.h>

#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "qx_asan.h"

extern "C" void *__real_qxmem_GlobalAlloc(unsigned int size);
extern "C" void __real_qxmem_GlobalFree(void *block);

namespace {

constexpr unsigned kLarge = 16 * 1024;
constexpr size_t kWait = 8;

struct Blocks {
  std::mutex lock;
  std::unordered_map<void *, unsigned> live;       // large blocks handed out
  std::map<unsigned, std::deque<void *>> kept;     // freed ones by size, oldest first
};

Blocks &blocks() {
  static Blocks *b = new Blocks;
  return *b;
}

}  // namespace

extern "C" void *__wrap_qxmem_GlobalAlloc(unsigned int size) {
  if (size < kLarge) return __real_qxmem_GlobalAlloc(size);
  Blocks &b = blocks();
  std::lock_guard<std::mutex> hold(b.lock);
  void *p = nullptr;
  std::deque<void *> &same = b.kept[size];
  if (same.size() > kWait) {
    p = same.front();
    same.pop_front();
    QX_UNPOISON(p, size);
  } else {
    p = __real_qxmem_GlobalAlloc(size);
  }
  if (p) b.live[p] = size;
  return p;
}

extern "C" void __wrap_qxmem_GlobalFree(void *block) {
  if (!block) return;
  Blocks &b = blocks();
  std::lock_guard<std::mutex> hold(b.lock);
  auto it = b.live.find(block);
  if (it == b.live.end()) {
    __real_qxmem_GlobalFree(block);
    return;
  }
  unsigned size = it->second;
  b.live.erase(it);
  QX_POISON(block, size);
  b.kept[size].push_back(block);
}
