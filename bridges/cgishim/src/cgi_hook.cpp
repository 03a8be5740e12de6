// URL handler registry and the counted allocations of the bridge.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cgi_hook.h"
#include "cgishim_internal.h"

namespace {

// Keeps the process-wide list of URL handlers and hands out zeroed blocks whose running count goes
// to the debug text. A registration appends a node under the registry's lock, then calls the host
// function stored by cgi_hook_init, if there is one. A lookup walks the same list under that lock.
// Nodes are not removed, so a node returned by a lookup stays valid after the lock is released.
struct Registry {
  std::mutex lock;
  CgiHookNode *head = nullptr;
  CgiHookNode *tail = nullptr;
  CgiHookRegFn plain = nullptr;
  CgiHookChunkRegFn chunk = nullptr;
  bool initialised = false;
};
Registry &registry() {
  static Registry *r = new Registry;  // nodes live as long as the process
  return *r;
}
// Atomic because allocation and release change it without taking the registry's lock.
std::atomic<int> g_live{0};

void PrintCount(const char *tag, const char *what, void *block, int count) {
  cgi_shim_printf("%s->%s\nmemaddr= %p\nmemcnt = %d\n\n", tag != nullptr ? tag : "", what, block, count);
}

// Appends a node; false for bad arguments or no memory.
bool Register(const char *owner, const char *url, CgiHookHandler handler, int extra) {
  if (extra != 0 || url == nullptr || handler == nullptr) return false;
  size_t urlLen = std::strlen(url);
  const char *who = owner != nullptr ? owner : "";
  // Both lengths are checked before the copies below, which have no bound of their own.
  if (urlLen > CGI_HOOK_URL_MAX || std::strlen(who) > CGI_HOOK_OWNER_MAX) return false;
  auto *node = new (std::nothrow) CgiHookNode();
  if (node == nullptr) return false;
  std::memcpy(node->m_cUrl, url, urlLen + 1);
  std::strcpy(node->m_cOwner, who);
  node->m_iUrlLen = static_cast<int>(urlLen);
  node->m_pHandler = handler;
  node->m_iExtra = extra;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  node->m_pPrev = r.tail;
  if (r.tail != nullptr)
    r.tail->m_pNext = node;
  else
    r.head = node;
  r.tail = node;
  return true;
}

}  // namespace

int cgi_hook_init(CgiHookRegFn plain, CgiHookChunkRegFn chunk) {
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // The first call wins: functions passed by a later call are ignored, and it still returns 0.
  if (!r.initialised) {
    r.initialised = true;
    r.plain = plain;
    r.chunk = chunk;
  }
  return 0;
}

int cgi_hook_set_cb(const char *owner, void *argument, const char *url, CgiHookHandler handler, int extra) {
  if (!Register(owner, url, handler, extra)) return -1;
  // The pointer is copied out and called after the lock is released, so a host function that
  // itself registers or looks up a handler does not deadlock on this non-recursive mutex. The node
  // stays listed whatever the host function returns.
  CgiHookRegFn plain;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    plain = r.plain;
  }
  return plain != nullptr ? plain(argument, url, handler, nullptr) : 0;
}

int cgi_hook_set_chunkcb(const char *owner, void *argument, const char *url, int a, int b, int c,
                         CgiHookHandler handler, int extra) {
  if (!Register(owner, url, handler, extra)) return -1;
  CgiHookChunkRegFn chunk;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    chunk = r.chunk;
  }
  return chunk != nullptr ? chunk(argument, url, a, b, c, handler, nullptr) : 0;
}

CgiHookNode *cgi_hook_find_cb(const char *path) {
  if (path == nullptr) return nullptr;
  Registry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  CgiHookNode *best = nullptr;
  // An exact match ends the walk; otherwise the longest listed url that begins the path wins. With
  // /a and /a/b listed, /a/b/c gives /a/b. Equal urls resolve to the earlier registration, and an
  // empty url matches as the last resort.
  for (CgiHookNode *n = r.head; n != nullptr; n = n->m_pNext) {
    if (std::strcmp(n->m_cUrl, path) == 0) return n;
    if (std::strncmp(n->m_cUrl, path, static_cast<size_t>(n->m_iUrlLen)) == 0 &&
        (best == nullptr || n->m_iUrlLen > best->m_iUrlLen))
      best = n;
  }
  return best;
}

void *cgi_hook_alloc_do(const char *tag, int size) {
  if (size < 0) return nullptr;
  // Size 0 still asks for one byte, so a null result means failure and not an empty block.
  void *block = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
  if (block == nullptr) return nullptr;
  PrintCount(tag, "cgi_hook_alloc_do", block, ++g_live);
  return block;
}

void cgi_hook_free_do(const char *tag, void *block) {
  if (block == nullptr) return;
  int live = g_live.load();
  // The decrement is retried until no other thread has changed the count in between, and it stops
  // at 0 instead of going negative.
  while (live > 0 && !g_live.compare_exchange_weak(live, live - 1)) {
  }
  PrintCount(tag, "cgi_hook_free_do", block, live > 0 ? live - 1 : 0);
  std::free(block);
}

void *cgi_hook_alloc_cb_args(const char *tag, void *argument) {
  if (argument == nullptr) return nullptr;
  auto *args = static_cast<CgiHookArgs *>(cgi_hook_alloc_do(tag, sizeof(CgiHookArgs)));
  if (args != nullptr) args->m_pArgument = argument;
  return args;
}

void cgi_hook_free_cb_args(const char *tag, void *block) { cgi_hook_free_do(tag, block); }
