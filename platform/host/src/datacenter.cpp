// Package hub of the host: one lock guards centres and fifos; package
// reference counts are atomic so packages cross threads without it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "datacenter_span.h"
#include "qxhost_datacenter.h"
#include "qxhost_test.h"

namespace {

// Fans packages out from numbered centres to the bounded fifos bound to them. A package starts
// with no references; a push gives each bound fifo one, taking a package out hands that reference
// to the taker, and the release that brings the count to zero or below frees the memory. Centre
// and fifo handles are plain pointers, looked up in the hub's sets before use. Functions that take
// the hub lock must not be called while it is held, since std::mutex is not recursive; the package
// reference functions take no lock and so can run inside it.
constexpr uint32_t kPackLive = 0x50414b31u;  // "PAK1"
constexpr uint32_t kPackDead = 0x44454144u;

struct PackHead {
  uint32_t magic;
  std::atomic<int> refs;
  int length;
  int line;
  const char *tag;
};
// Rounded up to a multiple of 16 so the package bytes keep the alignment of the calloc block: a
// 24-byte head gives (24 + 15) & ~15 = 32.
constexpr size_t kHeadSize = (sizeof(PackHead) + 15) & ~static_cast<size_t>(15);

struct Fifo;
struct Centre {
  int number;
  // Create calls not yet matched by a Destroy; lookups by number add nothing.
  int refs;
  std::vector<Fifo *> fifos;
};
struct Fifo {
  int priority;
  size_t capacity;
  std::deque<void *> packages;
  std::vector<Centre *> centres;
};

struct Hub {
  std::mutex lock;
  // Holds the same centres as the set below, keyed by number instead of address, so both must
  // change together.
  std::map<int, Centre *> byNumber;
  std::set<Centre *> centres;  // checked without reading a stale handle
  std::set<Fifo *> fifos;
};
Hub &hub() {
  static Hub *h = new Hub;  // used from any thread until exit
  return *h;
}
std::atomic<int> g_packages{0};

// Steps back from the package pointer to the head stored in front of it. Anything without the live
// magic gives nullptr, which the callers turn into -1.
PackHead *head_of(void *package) {
  if (package == nullptr) return nullptr;
  auto *h = reinterpret_cast<PackHead *>(static_cast<unsigned char *>(package) - kHeadSize);
  return h->magic == kPackLive ? h : nullptr;
}

bool live_centre(Hub &h, void *centre) {
  return centre != nullptr && h.centres.count(static_cast<Centre *>(centre)) != 0;
}
Fifo *live_fifo(Hub &h, void *fifo) {
  auto *f = static_cast<Fifo *>(fifo);
  return (f != nullptr && h.fifos.count(f) != 0) ? f : nullptr;
}

void release_all(Fifo *f) {
  for (void *p : f->packages) datacenter_PackageRelease(p);
  f->packages.clear();
}

// Cuts the link on both sides, because each side keeps raw pointers to the other: a deleted fifo
// left in c->fifos would be touched by the next push. Needs the hub lock, and changes nothing if
// the two are not bound.
void unbind(Fifo *f, Centre *c) {
  f->centres.erase(std::remove(f->centres.begin(), f->centres.end(), c), f->centres.end());
  c->fifos.erase(std::remove(c->fifos.begin(), c->fifos.end(), f), c->fifos.end());
}

void *create_package(int length, int line, const char *tag) {
  if (length < 0 || length > 0x7fffffff - 64) return nullptr;
  size_t bytes = kHeadSize + DATACENTER_PACK_HEAD + static_cast<size_t>(length);
  void *mem = std::calloc(1, bytes);
  if (mem == nullptr) return nullptr;
  auto *h = new (mem) PackHead;
  h->magic = kPackLive;
  // Nobody owns the package yet. Pushed into two fifos it has 2 references; never pushed, a single
  // release takes 0 to -1 and still frees it.
  h->refs.store(0);
  h->length = length;
  h->line = line;
  h->tag = tag;
  // The package opens with its payload length, not counting the package head; calloc has left the
  // other bytes zero.
  uint32_t word0 = static_cast<uint32_t>(length);
  unsigned char *data = static_cast<unsigned char *>(mem) + kHeadSize;
  std::memcpy(data, &word0, sizeof word0);
  ++g_packages;
  return data;
}

}  // namespace

// An existing number yields the same centre with one more reference, so every Create needs its own
// Destroy. Just a new centre is recorded and reported to the span.
void *datacenter_Create(int number) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = h.byNumber.find(number);
  if (it != h.byNumber.end()) {
    ++it->second->refs;
    return it->second;
  }
  auto *c = new Centre{number, 1, {}};
  h.byNumber[number] = c;
  h.centres.insert(c);
  qxhost_record("datacenter_Create", "%d", number);
  qxhost_span_created(number);
  return c;
}

void *datacenter_Get(int number) {
  qxhost_record("datacenter_Get", "%d", number);
  return qxhost_datacenter_find(number);
}

// Returns 0 both while references remain and when the centre goes. After two Creates the first
// call takes refs from 2 to 1 and the second deletes. The fifos survive with the packages they
// hold.
int datacenter_Destroy(void *centre) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  if (!live_centre(h, centre)) return -1;
  auto *c = static_cast<Centre *>(centre);
  qxhost_record("datacenter_Destroy", "%d", c->number);
  if (--c->refs > 0) return 0;
  // Walks a copy, because unbind erases from c->fifos during the loop.
  for (Fifo *f : std::vector<Fifo *>(c->fifos)) unbind(f, c);
  h.byNumber.erase(c->number);
  h.centres.erase(c);
  delete c;
  return 0;
}

void *datacenter_MakeFifo(int priority, int capacity) {
  // At least 1, because a push into a full fifo takes front(), which needs a package to be there.
  if (capacity <= 0) return nullptr;
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  auto *f = new Fifo{priority, static_cast<size_t>(capacity), {}, {}};
  h.fifos.insert(f);
  qxhost_record("datacenter_MakeFifo", "%d %d", priority, capacity);
  return f;
}

int datacenter_DestroyFifo(void *fifo) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  Fifo *f = live_fifo(h, fifo);
  if (f == nullptr) return -1;
  for (Centre *c : std::vector<Centre *>(f->centres)) unbind(f, c);
  release_all(f);
  h.fifos.erase(f);
  delete f;
  return 0;
}

namespace {
std::atomic<QxHostBindHook> g_bindHook{nullptr};
std::atomic<void *> g_bindHookArg{nullptr};
}  // namespace

void qxhost_datacenter_on_bind(QxHostBindHook fn, void *arg) {
  // The argument goes in first, so a bind that sees the new function does not pair it with the
  // argument from before.
  g_bindHookArg = arg;
  g_bindHook = fn;
}

int datacenter_BindFifo(void *fifo, void *centre) {
  // Runs before the lock is taken, so the hook can itself call into the hub. The handles it gets
  // have not been checked yet.
  if (QxHostBindHook fn = g_bindHook.load()) fn(fifo, centre, g_bindHookArg.load());
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  Fifo *f = live_fifo(h, fifo);
  if (f == nullptr || !live_centre(h, centre)) return -1;
  auto *c = static_cast<Centre *>(centre);
  // Binding the same pair again succeeds without a second link; with one, each push would queue
  // the package twice in this fifo.
  if (std::find(f->centres.begin(), f->centres.end(), c) == f->centres.end()) {
    f->centres.push_back(c);
    c->fifos.push_back(f);
  }
  return 0;
}

int datacenter_UnBindFifo(void *fifo, void *centre) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  Fifo *f = live_fifo(h, fifo);
  if (f == nullptr || !live_centre(h, centre)) return -1;
  unbind(f, static_cast<Centre *>(centre));
  return 0;
}

int datacenter_ClearFifo(void *fifo) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  Fifo *f = live_fifo(h, fifo);
  if (f == nullptr) return -1;
  release_all(f);
  return 0;
}

// An unknown fifo counts as 0, the same as an empty one.
int datacenter_GetFifoPackNum(void *fifo) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  Fifo *f = live_fifo(h, fifo);
  return f == nullptr ? 0 : static_cast<int>(f->packages.size());
}

void *datacenter_GetPackFromFifo(void *fifo) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  Fifo *f = live_fifo(h, fifo);
  if (f == nullptr || f->packages.empty()) return nullptr;
  void *p = f->packages.front();
  f->packages.pop_front();
  return p;  // the fifo's reference passes to the caller
}

int datacenter_PushPackage(void *package, void *centre) {
  PackHead *ph = head_of(package);
  if (ph == nullptr) return -1;
  int number;
  {
    Hub &h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    if (!live_centre(h, centre)) return -1;
    number = static_cast<Centre *>(centre)->number;
    for (Fifo *f : static_cast<Centre *>(centre)->fifos) {
      // A full fifo gives up its oldest package: with capacity 3, A B C becomes B C D when D is
      // pushed.
      if (f->packages.size() >= f->capacity) {
        datacenter_PackageRelease(f->packages.front());
        f->packages.pop_front();
      }
      datacenter_PackageRefer(package);
      f->packages.push_back(package);
    }
  }
  // Called after the hub lock is dropped, so a slow socket write does not hold up other hub calls.
  qxhost_span_pushed(number, package, DATACENTER_PACK_HEAD + ph->length);
  return 0;
}

void *datacenter_CreatePackage(int length) { return create_package(length, 0, nullptr); }

void *datacenter_CreatePackageSignlocat(int length, int line, const char *tag) {
  return create_package(length, line, tag);
}

int datacenter_PackageRefer(void *package) {
  PackHead *h = head_of(package);
  if (h == nullptr) return -1;
  return ++h->refs;
}

int datacenter_PackageRelease(void *package) {
  PackHead *h = head_of(package);
  if (h == nullptr) return -1;
  // One atomic step, so of two threads releasing the last two references just one sees 0 and
  // frees.
  int left = --h->refs;
  if (left <= 0) {
    h->magic = kPackDead;
    // The head was built by placement new in calloc memory, so it is destroyed by hand and goes to
    // free, not delete.
    h->~PackHead();
    std::free(h);
    --g_packages;
    return 0;
  }
  return left;
}

// Drops one reference like any release; the memory stays while others are held.
void allocator_free(void *package) { datacenter_PackageRelease(package); }

void *qxhost_datacenter_find(int number) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = h.byNumber.find(number);
  return it == h.byNumber.end() ? nullptr : it->second;
}

int qxhost_datacenter_count(void) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  return static_cast<int>(h.byNumber.size());
}

int qxhost_fifo_count(void) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  return static_cast<int>(h.fifos.size());
}

int qxhost_package_count(void) { return g_packages.load(); }

int qxhost_datacenter_fifos(void *centre) {
  Hub &h = hub();
  std::lock_guard<std::mutex> g(h.lock);
  if (!live_centre(h, centre)) return -1;
  return static_cast<int>(static_cast<Centre *>(centre)->fifos.size());
}
