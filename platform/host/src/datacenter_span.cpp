// Centres shared with the hub of another process over a stream socket.
// Each message is a 16-byte head {magic, kind, centre number, length} and,
// for a package, the package's bytes from its head on. The receiving side
// makes a package of its own from them and delivers it to its local fifos;
// nothing received is sent back, so the two hubs never echo.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "datacenter_span.h"
#include "qxhost_datacenter.h"
#include "qxhost_test.h"

namespace {

constexpr uint32_t kMagic = 0x51584842u;  // "QXHB"
constexpr uint32_t kKindCreate = 1;
constexpr uint32_t kKindPackage = 2;
constexpr uint32_t kMaxPackage = 256u << 20;

struct MessageHead {
  uint32_t magic;
  uint32_t kind;
  int32_t number;
  uint32_t length;
};

struct Span {
  int fd;
  std::set<int> numbers;
  std::mutex sendLock;  // keeps each message whole on the stream
};
std::atomic<Span *> g_span{nullptr};
thread_local bool t_fromPeer = false;  // the reader is delivering: send nothing back

bool SendAll(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Span *Shared(int number) {
  Span *s = g_span.load();
  return (s != nullptr && !t_fromPeer && s->numbers.count(number) != 0) ? s : nullptr;
}

void Send(Span *s, uint32_t kind, int number, const void *data, size_t size) {
  MessageHead head = {kMagic, kind, number, static_cast<uint32_t>(size)};
  std::lock_guard<std::mutex> g(s->sendLock);
  if (SendAll(s->fd, &head, sizeof head) && size > 0) SendAll(s->fd, data, size);
}

void Reader(Span *s) {
  t_fromPeer = true;
  MessageHead head;
  while (ReadAll(s->fd, &head, sizeof head)) {
    if (head.magic != kMagic || s->numbers.count(head.number) == 0) break;
    if (head.kind == kKindCreate) {
      if (qxhost_datacenter_find(head.number) == nullptr) datacenter_Create(head.number);
      continue;
    }
    if (head.kind != kKindPackage || head.length < DATACENTER_PACK_HEAD || head.length > kMaxPackage) break;
    void *package = datacenter_CreatePackage(static_cast<int>(head.length - DATACENTER_PACK_HEAD));
    if (package == nullptr) break;
    datacenter_PackageRefer(package);
    bool whole = ReadAll(s->fd, package, head.length);
    if (whole) {
      void *centre = qxhost_datacenter_find(head.number);
      if (centre == nullptr) centre = datacenter_Create(head.number);
      datacenter_PushPackage(package, centre);
    }
    datacenter_PackageRelease(package);
    if (!whole) break;
  }
  qxhost_record("datacenter_span", "peer gone");
}

}  // namespace

void qxhost_span_created(int number) {
  if (Span *s = Shared(number)) Send(s, kKindCreate, number, nullptr, 0);
}

void qxhost_span_pushed(int number, const void *package, size_t bytes) {
  if (Span *s = Shared(number)) Send(s, kKindPackage, number, package, bytes);
}

int qxhost_datacenter_span(int fd, const int *numbers, int count) {
  if (fd < 0 || numbers == nullptr || count <= 0) return -1;
  auto *s = new Span;
  s->fd = fd;
  s->numbers.insert(numbers, numbers + count);
  Span *none = nullptr;
  if (!g_span.compare_exchange_strong(none, s)) {
    delete s;
    return -1;
  }
  qxhost_record("datacenter_span", "%d numbers", count);
  for (int number : s->numbers)
    if (qxhost_datacenter_find(number) != nullptr) Send(s, kKindCreate, number, nullptr, 0);
  std::thread(Reader, s).detach();
  return 0;
}
