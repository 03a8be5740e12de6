// The epoll thread that watches every connection and the two workers that
// do the TCP reads and queued sends.
#define ONVIF_SRC "onvif_epoll"
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/onvif_connection.h"
#include "plugkit/thread_start.h"

namespace onvif {

int OnvifTcpRecvWork(OnvifConnect *conn);
int OnvifSendWork(OnvifConnect *conn);

namespace {

std::atomic<int> g_epollFd{-1};
// The layer's threads run until the process ends and are never joined: a
// starter waits until each has written its banner (which reads the message
// registry's thread file), so the banner comes before anything the host does
// after Init, the registry's shutdown included.
std::atomic<int> g_bannered{0};
std::mutex g_bannerLock;
std::condition_variable g_bannerDone;

void BannerWritten() {
  std::lock_guard<std::mutex> g(g_bannerLock);
  g_bannered.fetch_add(1);
  g_bannerDone.notify_all();
}

void WaitForBanners(int count) {
  std::unique_lock<std::mutex> g(g_bannerLock);
  g_bannerDone.wait(g, [count] { return g_bannered.load() >= count; });
}
std::atomic<OnvifRecvNotify> g_notify{nullptr};

pthread_mutex_t g_workMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_workCond = PTHREAD_COND_INITIALIZER;
std::deque<ConnectTask> *g_tasks = nullptr;
// Connections a worker is serving now (under g_workMutex).
std::vector<std::pair<OnvifConnect *, pthread_t>> g_working;
pthread_cond_t g_workDone = PTHREAD_COND_INITIALIZER;

// Registered connections, and the one the epoll thread is dispatching: an
// event fetched before a connection was released is not dispatched after.
// The epoll thread runs until the process ends: never destroyed at exit.
std::mutex &g_liveLock = *new std::mutex;
std::condition_variable &g_liveCond = *new std::condition_variable;
std::unordered_set<OnvifConnect *> &g_live = *new std::unordered_set<OnvifConnect *>;
OnvifConnect *g_dispatching = nullptr;

uint32_t WantedMask(OnvifConnect *conn) {
  bool sendPending = conn->m_ptSendEntry || (conn->m_ptSendFifo && buffer_empty(conn->m_ptSendFifo) == 1);
  uint32_t m = sendPending ? static_cast<uint32_t>(EPOLLOUT) : 0u;
  if (conn->m_iType == ONVIF_CONN_TCP) {
    // One-shot: a worker re-arms after it has read, so a connection is read
    // by one worker at a time and a full ring simply stops the reads.
    if (!conn->m_iRecvStalled) m |= EPOLLIN | EPOLLRDHUP;
    m |= EPOLLONESHOT;
  } else {
    m |= EPOLLIN;
  }
  return m;
}

void *TskOnvifEpoll(void *) {
  ThreadBanner("TskOnvifEpoll", __LINE__, __FILE__);
  BannerWritten();
  static epoll_event events[200];
  while (g_epollFd.load() != -1) {
    int n = epoll_wait(g_epollFd.load(), events, 200, -1);
    if (n <= 0) {
      usleep(10000);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      OnvifConnect *conn = static_cast<OnvifConnect *>(events[i].data.ptr);
      {
        std::lock_guard<std::mutex> live(g_liveLock);
        if (!conn || !g_live.count(conn)) continue;
        g_dispatching = conn;
      }
      uint32_t ev = events[i].events;
      bool readable = ev & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP);
      if (readable && conn->RecvEpool) conn->RecvEpool(conn);
      if (ev & EPOLLOUT) {
        if (conn->m_iType == ONVIF_CONN_TCP) {
          ConnectTask t{conn, 1};
          TaskListPush(&t);
        } else {
          OnvifSendWork(conn);
        }
      } else {
        GuardHold hold(&conn->m_tLock);
        conn->print_sign++;
        conn->epoll_sign = static_cast<int>(ev);
      }
      {
        std::lock_guard<std::mutex> live(g_liveLock);
        g_dispatching = nullptr;
      }
      g_liveCond.notify_all();
    }
  }
  return nullptr;
}

}  // namespace

void OnvifSetRecvNotify(OnvifRecvNotify fn) { g_notify = fn; }

void OnvifConnNotify(OnvifConnect *conn) {
  OnvifRecvNotify fn = g_notify.load();
  if (fn) fn(conn);
}

int EpollAdd(OnvifConnect *conn, int mode) {
  if (!conn || conn->m_iSocket < 0 || g_epollFd.load() < 0) return -1;
  (void)mode;  // the mask follows the connection's type and state
  epoll_event ev{};
  ev.events = WantedMask(conn);
  ev.data.ptr = conn;
  int op = EPOLL_CTL_ADD;
  if (epoll_ctl(g_epollFd.load(), op, conn->m_iSocket, &ev) != 0) {
    if (errno != EEXIST || epoll_ctl(g_epollFd.load(), EPOLL_CTL_MOD, conn->m_iSocket, &ev) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "epoll_ctl add %d errno %d\n", conn->m_iSocket, errno);
      return -1;
    }
  }
  conn->m_uiEpollMask = ev.events;
  std::lock_guard<std::mutex> live(g_liveLock);
  g_live.insert(conn);
  return 0;
}

void ConnectionForget(OnvifConnect *conn) {
  if (!conn) return;
  {
    std::unique_lock<std::mutex> live(g_liveLock);
    g_live.erase(conn);
    g_liveCond.wait(live, [conn] { return g_dispatching != conn; });
  }
  pthread_mutex_lock(&g_workMutex);
  if (g_tasks)
    g_tasks->erase(std::remove_if(g_tasks->begin(), g_tasks->end(),
                                  [conn](const ConnectTask &t) { return t.conn == conn; }),
                   g_tasks->end());
  const pthread_t self = pthread_self();
  auto busy = [conn, self] {
    for (auto &w : g_working)
      if (w.first == conn && !pthread_equal(w.second, self)) return true;
    return false;
  };
  while (busy()) pthread_cond_wait(&g_workDone, &g_workMutex);
  pthread_mutex_unlock(&g_workMutex);
}

int EpollDel(OnvifConnect *conn) {
  if (!conn || conn->m_iSocket < 0 || g_epollFd.load() < 0) return -1;
  epoll_event ev{};
  epoll_ctl(g_epollFd.load(), EPOLL_CTL_DEL, conn->m_iSocket, &ev);
  conn->m_uiEpollMask = 0;
  return 0;
}

// Re-arms (or widens) the interest of a registered connection; lock held.
int OnvifConnRearmLocked(OnvifConnect *conn) {
  if (conn->m_iSocket < 0 || conn->m_iState != 2 || g_epollFd.load() < 0) return -1;
  // A UDP socket joins the set only once it was connected.
  if (conn->m_iType == ONVIF_CONN_UDP && conn->m_uiEpollMask == 0) return 0;
  epoll_event ev{};
  ev.events = WantedMask(conn);
  ev.data.ptr = conn;
  if (epoll_ctl(g_epollFd.load(), EPOLL_CTL_MOD, conn->m_iSocket, &ev) != 0) return -1;
  conn->m_uiEpollMask = ev.events;
  return 0;
}

int TaskListCreate(void) {
  pthread_mutex_lock(&g_workMutex);
  if (!g_tasks) g_tasks = new (std::nothrow) std::deque<ConnectTask>();
  int rc = g_tasks ? 0 : -1;
  pthread_mutex_unlock(&g_workMutex);
  return rc;
}

int TaskListPush(const ConnectTask *task) {
  if (!task) return -1;
  pthread_mutex_lock(&g_workMutex);
  if (!g_tasks) {
    pthread_mutex_unlock(&g_workMutex);
    return -1;
  }
  g_tasks->push_back(*task);
  pthread_cond_signal(&g_workCond);
  pthread_mutex_unlock(&g_workMutex);
  return 0;
}

int TaskListPop(ConnectTask *out) {
  if (!out) return -1;
  pthread_mutex_lock(&g_workMutex);
  int rc = -1;
  if (g_tasks && !g_tasks->empty()) {
    *out = g_tasks->front();
    g_tasks->pop_front();
    rc = 0;
  }
  pthread_mutex_unlock(&g_workMutex);
  return rc;
}

void *phtread_EpoolConnect(void *) {
  ThreadBanner("phtread_EpoolConnect", __LINE__, __FILE__);
  BannerWritten();
  for (;;) {
    pthread_mutex_lock(&g_workMutex);
    while (!g_tasks || g_tasks->empty()) pthread_cond_wait(&g_workCond, &g_workMutex);
    ConnectTask t = g_tasks->front();
    g_tasks->pop_front();
    if (t.conn) g_working.emplace_back(t.conn, pthread_self());
    pthread_mutex_unlock(&g_workMutex);
    if (!t.conn) continue;
    if (t.kind == 0) OnvifTcpRecvWork(t.conn);
    else if (t.kind == 1) OnvifSendWork(t.conn);
    else ONVIF_LOG(ONVIF_LOG_ERROR, " unkown tsk %d\n", t.kind);
    pthread_mutex_lock(&g_workMutex);
    for (auto it = g_working.begin(); it != g_working.end(); ++it)
      if (it->first == t.conn && pthread_equal(it->second, pthread_self())) {
        g_working.erase(it);
        break;
      }
    pthread_cond_broadcast(&g_workDone);
    pthread_mutex_unlock(&g_workMutex);
  }
  return nullptr;
}

int OnvifEpollStart(void) {
  static std::mutex once;
  std::lock_guard<std::mutex> lock(once);
  if (g_epollFd.load() >= 0) return 0;
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return -1;
  g_epollFd = fd;
  const int before = g_bannered.load();
  int rc = plugkit::StartThread(TskOnvifEpoll, nullptr);
  if (rc != 0) {
    g_epollFd = -1;
    close(fd);
    return rc;
  }
  WaitForBanners(before + 1);
  return 0;
}

int OnvifConnectionLayerStart(void) {
  static std::mutex once;
  static int started = 0;
  std::lock_guard<std::mutex> lock(once);
  if (started) return 0;
  if (TaskListCreate() != 0) return -1;
  const int before = g_bannered.load();
  for (int i = 0; i < 2; ++i) {
    if (plugkit::StartThread(phtread_EpoolConnect, nullptr) != 0) return -1;
    WaitForBanners(before + i + 1);
  }
  if (OnvifEpollStart() != 0) return -1;
  started = 1;
  return 0;
}

}  // namespace onvif
