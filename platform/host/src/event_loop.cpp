// The host's event loop: an epoll thread that calls back per socket.
#include <sys/epoll.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "qxhost_loop.h"
#include "qxhost_test.h"

namespace {

struct Registration {
  int fd;
  QxLoopCallback callback;
  void *arg;
};

// Events carry a registration id, not the fd, so an event fetched for a
// socket that was removed (and whose number may already be reused) is
// dropped instead of reaching the new owner.
struct Loop {
  int epfd = -1;
  std::mutex lock;
  std::unordered_map<uint64_t, Registration> byId;
  std::unordered_map<int, uint64_t> idOfFd;
  uint64_t nextId = 1;
};

void Run(Loop *loop) {
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(loop->epfd, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      Registration reg{};
      {
        std::lock_guard<std::mutex> g(loop->lock);
        // epoll_event is packed on x86-64: copy the id out instead of
        // binding find()'s reference to a misaligned member.
        const uint64_t id = events[i].data.u64;
        auto it = loop->byId.find(id);
        if (it == loop->byId.end()) continue;
        reg = it->second;
      }
      uint32_t e = events[i].events;
      int bits = 0;
      if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) bits |= QXLOOP_READ;
      if (e & EPOLLOUT) bits |= QXLOOP_WRITE;
      if (bits && reg.callback) reg.callback(reg.fd, bits, reg.arg);
    }
  }
}

}  // namespace

int QxLoop_Create(void **handle, int threads) {
  qxhost_record("QxLoop_Create", "threads=%d", threads);
  if (handle == nullptr) return -1;
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return -1;
  Loop *loop = new Loop;  // lives for the process, as the host's loop does
  loop->epfd = fd;
  std::thread(Run, loop).detach();
  *handle = loop;
  return 0;
}

int QxLoop_SetFd(void *handle, int fd, int events, QxLoopCallback callback, void *arg, int flags) {
  qxhost_record("QxLoop_SetFd", "fd=%d events=%d flags=%d", fd, events, flags);
  Loop *loop = static_cast<Loop *>(handle);
  if (loop == nullptr || fd < 0 || callback == nullptr) return -1;
  epoll_event ev{};
  ev.events = EPOLLET | EPOLLRDHUP;
  if (events & QXLOOP_READ) ev.events |= EPOLLIN;
  if (events & QXLOOP_WRITE) ev.events |= EPOLLOUT;
  std::lock_guard<std::mutex> g(loop->lock);
  auto old = loop->idOfFd.find(fd);
  if (old != loop->idOfFd.end()) {
    loop->byId.erase(old->second);
    loop->idOfFd.erase(old);
    epoll_ctl(loop->epfd, EPOLL_CTL_DEL, fd, nullptr);
  }
  uint64_t id = loop->nextId++;
  ev.data.u64 = id;
  if (epoll_ctl(loop->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return -1;
  loop->byId[id] = Registration{fd, callback, arg};
  loop->idOfFd[fd] = id;
  return 0;
}

int QxLoop_DelFd(void *handle, int fd) {
  qxhost_record("QxLoop_DelFd", "fd=%d", fd);
  Loop *loop = static_cast<Loop *>(handle);
  if (loop == nullptr) return -1;
  std::lock_guard<std::mutex> g(loop->lock);
  auto it = loop->idOfFd.find(fd);
  if (it == loop->idOfFd.end()) return -1;
  loop->byId.erase(it->second);
  loop->idOfFd.erase(it);
  epoll_ctl(loop->epfd, EPOLL_CTL_DEL, fd, nullptr);
  return 0;
}
