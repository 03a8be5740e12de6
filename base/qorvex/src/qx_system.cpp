// Shell-command runner: a helper process forked at start-up runs the
// commands that the host hands it through a shared segment of 52 slots.
#include "qx_system.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qx_detached.h"
#include "qx_dvrmem.h"
#include "qx_log.h"
#include "qx_path.h"
#include "qorvex_internal.h"

namespace {

constexpr int kPipePending = 0, kPipeRunning = 1, kPipeFailed = -1, kPipeAbandoned = -2;
// The helper never blocks its scan, so it takes a request within
// milliseconds; these limits only end waits on a helper that is gone or hung.
double g_takeLimit = 10.0;
double g_fifoOpenLimit = 10.0;

template <typename T> T load(T &w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
template <typename T> void store(T &w, T v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }
template <typename T> bool cas(T &w, T expected, T desired) {
  return __atomic_compare_exchange_n(&w, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

struct Runner {
  std::mutex claimLock;
  int shmId = -1;
  QxSystemSlot *slots = nullptr;
  pid_t helper = -1;
  std::atomic<bool> helperGone{false};
  // Doorbell: a byte sent after a request wakes the helper, which
  // otherwise sleeps; the helper holds the other end.
  std::atomic<int> bell{-1};
};

Runner g_runner;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string fifo_path(int n) {
  char name[64];
  std::snprintf(name, sizeof name, QXSYSTEM_FIFO_FORMAT, n);
  return qx::RootPath(name);
}

void log_line(const char *format, const char *text, int value) {
  if (!qx_GetLogmanEnable()) return;
  if (text != nullptr)
    qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, format, text);
  else
    qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, format, value);
}

// ---------------------------------------------------------------- helper side

pid_t g_host = -1;
int g_fifoCounter = 1;

void free_slot_from_helper(QxSystemSlot &s) {
  store(s.pipeState, kPipePending);
  store(s.reader, intptr_t{0});
  store(s.done, 0);
  store(s.request, 0);
  store(s.busy, 0);
}

void *QxSystem_RunSlot(void *p) {
  auto &s = *static_cast<QxSystemSlot *>(p);
  __atomic_store_n(&s.status, system(s.command), __ATOMIC_RELAXED);
  store(s.done, 1);
  return nullptr;
}

// Opens the FIFO for writing without blocking the helper: a caller that
// never opens its end makes the set-up fail after a time limit instead of
// stopping every later command.
int open_fifo_writer(QxSystemSlot &s, const std::string &path) {
  double end = now_seconds() + g_fifoOpenLimit;
  for (;;) {
    if (load(s.pipeState) == kPipeAbandoned) return -1;
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    if (now_seconds() > end) return -1;
    usleep(200);
  }
}

void *QxPipe_CopyThread(void *p) {
  auto &s = *static_cast<QxSystemSlot *>(p);
  std::string path = fifo_path(s.fifoNo);
  int fd = open_fifo_writer(s, path);
  FILE *output = fd >= 0 ? qx_popen(s.command, "re") : nullptr;
  if (output == nullptr || !cas(s.pipeState, kPipePending, kPipeRunning)) {
    if (output != nullptr) qx_pclose(output);
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    // Whoever settles the set-up state first owns the slot afterwards.
    if (cas(s.pipeState, kPipePending, kPipeFailed)) return nullptr;
    free_slot_from_helper(s);
    return nullptr;
  }
  double end = now_seconds() + g_fifoOpenLimit;
  while (load(s.reader) == -1 && now_seconds() < end) usleep(100);
  char buf[4096];
  int in = fileno(output);
  for (;;) {
    if (load(s.reader) == 0) break;
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bool ok = true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;  // the reader has gone
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  qx_pclose(output);
  ::close(fd);
  while (load(s.reader) != 0) usleep(1000);
  free_slot_from_helper(s);
  return nullptr;
}

bool start_detached(void *(*body)(void *), void *arg) {
  return qx_start_detached(body, arg) == 0;
}

void setup_pipe(QxSystemSlot &s) {
  int n = g_fifoCounter++;
  if (g_fifoCounter >= 0x10000000) g_fifoCounter = 1;
  std::string path = fifo_path(n);
  ::unlink(path.c_str());
  // Owner-only: whoever can open the FIFO reads the command's output.
  if (::mkfifo(path.c_str(), 0600) != 0) {
    store(s.done, -1);
    return;
  }
  s.fifoNo = n;
  store(s.pipeState, kPipePending);
  if (!start_detached(QxPipe_CopyThread, &s)) {
    ::unlink(path.c_str());
    store(s.done, -1);
    return;
  }
  store(s.done, n);
}

// A request written without a ring is still taken after this long.
constexpr int kUnrungScanMs = 1000;

// Empties the doorbell; false once every writer has closed it.
bool drain_bell(int bell) {
  char buf[64];
  for (;;) {
    ssize_t n = ::read(bell, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0;  // EAGAIN: empty; 0: no writer left
  }
}

[[noreturn]] void helper_main(QxSystemSlot *slots, int bell) {
  // The helper ends with the host instead of polling a dead segment.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_host) _exit(0);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR1, SIG_IGN);
  signal(SIGUSR2, SIG_IGN);
  for (;;) {
    // Drained before the scan: a request posted after the scan rings again.
    if (bell >= 0 && !drain_bell(bell)) {
      ::close(bell);  // the runner was ended: no more rings
      bell = -1;
    }
    for (int i = 0; i < QXSYSTEM_SLOTS; ++i) {
      QxSystemSlot &s = slots[i];
      if (load(s.busy) == 0 || load(s.request) == 0) continue;
      int mode = s.mode;
      if (mode != 0 && mode != 1) {
        store(s.busy, 0);
        continue;
      }
      if (!cas(s.request, 1, 0)) continue;  // the caller withdrew it
      if (mode == 0) {
        if (!start_detached(QxSystem_RunSlot, &s)) {
          __atomic_store_n(&s.status, -1, __ATOMIC_RELAXED);
          store(s.done, 1);
        }
      } else {
        setup_pipe(s);
      }
    }
    if (bell >= 0) {
      pollfd p{bell, POLLIN, 0};
      poll(&p, 1, kUnrungScanMs);
    } else {
      usleep(kUnrungScanMs * 1000);
    }
  }
}

// ---------------------------------------------------------------- host side

void ring_helper() {
  int fd = g_runner.bell.load();
  if (fd < 0) return;
  const char b = 1;
  // A full buffer already holds a ring: the helper is due to scan anyway. A
  // helper that is gone must not raise SIGPIPE here.
  while (::send(fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

bool helper_alive() {
  Runner &r = g_runner;
  if (r.helperGone.load()) return false;
  int st;
  pid_t w = waitpid(r.helper, &st, WNOHANG);
  bool alive = w == 0 || (w < 0 && errno == ECHILD && (kill(r.helper, 0) == 0 || errno == EPERM));
  if (!alive) r.helperGone.store(true);
  return alive;
}

void clear_slot(QxSystemSlot &s) {
  store(s.reader, intptr_t{0});
  store(s.done, 0);
  store(s.request, 0);
  store(s.pipeState, kPipePending);
  store(s.busy, 0);
}

QxSystemSlot *QxSystem_AllocSlot() {
  Runner &r = g_runner;
  std::lock_guard<std::mutex> g(r.claimLock);
  if (r.slots == nullptr) return nullptr;
  for (int i = 0; i < QXSYSTEM_SLOTS; ++i) {
    QxSystemSlot &s = r.slots[i];
    if (load(s.busy) == 0) {
      s.mode = 0;
      s.status = 0;
      s.fifoNo = 0;
      store(s.reader, intptr_t{0});
      store(s.done, 0);
      store(s.request, 0);
      store(s.pipeState, kPipePending);
      store(s.busy, 1);
      return &s;
    }
  }
  return nullptr;
}

// Waits until the helper has answered the request (done != 0). false when
// the helper is gone or never took the request; the slot is then free again.
bool wait_done(QxSystemSlot &s) {
  double start = now_seconds();
  for (unsigned i = 1;; ++i) {
    if (load(s.done) != 0) return true;
    usleep(100);
    if (i % 500 != 0) continue;
    bool alive = helper_alive();
    if (load(s.request) == 1) {
      // Withdraw a request that no helper takes; if the helper takes it at
      // this moment, go on waiting for its answer.
      if ((!alive || now_seconds() - start > g_takeLimit) && cas(s.request, 1, 0)) {
        clear_slot(s);
        return false;
      }
    } else if (!alive) {
      clear_slot(s);
      return false;
    }
  }
}

}  // namespace

void qxsystem_set_limits(double takeSeconds, double fifoOpenSeconds) {
  g_takeLimit = takeSeconds;
  g_fifoOpenLimit = fifoOpenSeconds;
}

QxSystemSlot *qxsystem_slots(void) { return g_runner.slots; }

static void QxSystem_FreeShm(void) {
  Runner &r = g_runner;
  std::lock_guard<std::mutex> g(r.claimLock);
  if (r.slots != nullptr) shmdt(r.slots);
  if (r.shmId >= 0) shmctl(r.shmId, IPC_RMID, nullptr);
  r.slots = nullptr;
  r.shmId = -1;
  int bell = r.bell.exchange(-1);
  if (bell >= 0) ::close(bell);
}

int QxSystemInit(void) {
  Runner &r = g_runner;
  if (r.slots != nullptr) {
    QxSystem_FreeShm();
    return -1;
  }
  key_t key = ftok("TODO", 'a');
  if (key == -1) return -1;
  size_t size = sizeof(QxSystemSlot) * QXSYSTEM_SLOTS;
  // Owner-only: anyone who can write a slot has the helper run a command
  // with the host's rights.
  int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0 && errno == EEXIST) {
    // A segment left by an earlier run of this user is replaced by a new
    // one (whoever attached the old one cannot reach the new); a segment
    // that someone else made is never used.
    int old = shmget(key, 0, 0);
    struct shmid_ds ds;
    if (old >= 0 && shmctl(old, IPC_STAT, &ds) == 0 && ds.shm_perm.uid == geteuid() &&
        ds.shm_perm.cuid == geteuid()) {
      shmctl(old, IPC_RMID, nullptr);
      id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
    } else if (qx_GetLogmanEnable()) {
      qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR,
                     "Error. -[%s:%d]-command segment belongs to another user", __func__, __LINE__);
    }
  }
  if (id < 0) return -1;
  void *mem = shmat(id, nullptr, 0);
  if (mem == reinterpret_cast<void *>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return -1;
  }
  std::memset(mem, 0, size);
  // Only the host and the helper (which inherits the attachment) use the
  // segment: mark it for removal now, so it goes away with them, also when
  // the host dies.
  shmctl(id, IPC_RMID, nullptr);
  {
    std::lock_guard<std::mutex> g(r.claimLock);
    r.shmId = id;
    r.slots = static_cast<QxSystemSlot *>(mem);
    r.helperGone.store(false);
  }
  g_host = getpid();
  int bell[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, bell) != 0)
    bell[0] = bell[1] = -1;  // the helper scans on its own
  pid_t pid = fork();
  if (pid < 0) {
    if (bell[0] >= 0) ::close(bell[0]);
    if (bell[1] >= 0) ::close(bell[1]);
    QxSystem_FreeShm();
    return -1;
  }
  if (pid == 0) {
    if (bell[1] >= 0) ::close(bell[1]);
    helper_main(static_cast<QxSystemSlot *>(mem), bell[0]);
  }
  if (bell[0] >= 0) ::close(bell[0]);
  r.bell.store(bell[1]);
  r.helper = pid;
  return pid;
}

void QxSystemUninit(void) { QxSystem_FreeShm(); }

int QxSystem(const char *command) {
  if (command == nullptr || g_runner.slots == nullptr) return -1;
  if (std::strlen(command) >= QXSYSTEM_CMD_MAX) return -1;
  log_line("do qxsystem(\"%s\")\n", command, 0);
  QxSystemSlot *s = QxSystem_AllocSlot();
  if (s == nullptr) return -1;
  std::memcpy(s->command, command, std::strlen(command) + 1);
  s->mode = 0;
  store(s->done, 0);
  store(s->request, 1);
  ring_helper();
  if (!wait_done(*s)) {
    if (qx_GetLogmanEnable())
      qx_printftomem(nullptr, "libqorvex", QX_LOG_ERROR,
                     "Error. -[%s:%d]-command helper does not answer", __func__, __LINE__);
    return -1;
  }
  int status = __atomic_load_n(&s->status, __ATOMIC_RELAXED);
  clear_slot(*s);
  log_line("ret value is = %d", nullptr, status);
  return status;
}

FILE *QxPipeOpen(const char *command, const char *mode) {
  if (command == nullptr || mode == nullptr || mode[0] != 'r' || g_runner.slots == nullptr)
    return nullptr;
  if (std::strlen(command) >= QXSYSTEM_CMD_MAX) return nullptr;
  QxSystemSlot *s = QxSystem_AllocSlot();
  if (s == nullptr) return nullptr;
  std::memcpy(s->command, command, std::strlen(command) + 1);
  s->mode = 1;
  store(s->reader, intptr_t{-1});
  store(s->done, 0);
  store(s->pipeState, kPipePending);
  store(s->request, 1);
  ring_helper();
  if (!wait_done(*s)) return nullptr;
  int n = load(s->done);
  if (n < 0) {
    clear_slot(*s);
    return nullptr;
  }
  std::string path = fifo_path(n);
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, "libqorvex", QX_LOG_INFO, "[%s:%d]-file=%s cmd=%s\n", __func__,
                   __LINE__, path.c_str(), command);
  // Opened without blocking, so a helper that never opens its end cannot
  // hold this caller; the helper's open then finds this reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  double end = now_seconds() + g_fifoOpenLimit + 10.0;
  int state = kPipePending;
  if (fd >= 0) {
    for (unsigned i = 1; (state = load(s->pipeState)) == kPipePending; ++i) {
      usleep(100);
      if (i % 500 == 0 && (!helper_alive() || now_seconds() > end)) break;
    }
  }
  if (state != kPipeRunning) {
    if (fd >= 0) ::close(fd);
    if (state == kPipePending && cas(s->pipeState, kPipePending, kPipeAbandoned)) {
      if (g_runner.helperGone.load()) clear_slot(*s);
      return nullptr;  // the helper cleans up and frees the slot
    }
    if (load(s->pipeState) == kPipeRunning) {
      store(s->reader, intptr_t{0});  // its copy thread ends and frees the slot
    } else {
      clear_slot(*s);
    }
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE *stream = fdopen(fd, mode);
  if (stream == nullptr) {
    ::close(fd);
    store(s->reader, intptr_t{0});
    ::unlink(path.c_str());
    return nullptr;
  }
  store(s->reader, reinterpret_cast<intptr_t>(stream));
  return stream;
}

int QxPipeClose(FILE *stream) {
  Runner &r = g_runner;
  if (stream == nullptr || r.slots == nullptr) return -1;
  int found = 0;
  for (int i = 0; i < QXSYSTEM_SLOTS; ++i) {
    QxSystemSlot &s = r.slots[i];
    if (load(s.busy) == 0 || load(s.reader) != reinterpret_cast<intptr_t>(stream)) continue;
    if (found++ == 0) std::fclose(stream);
    std::string path = fifo_path(load(s.done));
    store(s.reader, intptr_t{0});
    ::unlink(path.c_str());
  }
  return found ? 0 : -1;
}

// ------------------------------------------------------------------ qx_popen

namespace {

struct PopenRecord {
  FILE *stream;
  int fd;  // the caller's end
  pid_t child;
  PopenRecord *next;
};

std::mutex g_popenLock;
PopenRecord *g_popenList = nullptr;

}  // namespace

FILE *qx_popen(const char *command, const char *mode) {
  if (command == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  bool reading = mode[0] == 'r';
  auto *rec = static_cast<PopenRecord *>(dvrMalloc(sizeof(PopenRecord), __FILE__, __LINE__));
  if (rec == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    dvrFree(rec);
    return nullptr;
  }
  int mine = reading ? fds[0] : fds[1];
  int theirs = reading ? fds[1] : fds[0];
  int target = reading ? STDOUT_FILENO : STDIN_FILENO;
  FILE *stream = fdopen(mine, mode);
  if (stream == nullptr) {
    ::close(fds[0]);
    ::close(fds[1]);
    dvrFree(rec);
    return nullptr;
  }
  pid_t pid;
  {
    // Held across vfork so a child never misses a stream being added.
    std::lock_guard<std::mutex> g(g_popenLock);
    pid = vfork();
    if (pid == 0) {
      ::close(mine);
      if (theirs != target) {
        dup2(theirs, target);  // the copy does not keep close-on-exec
        ::close(theirs);
      } else {
        fcntl(theirs, F_SETFD, 0);
      }
      for (PopenRecord *p = g_popenList; p != nullptr; p = p->next) ::close(p->fd);
      execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ::close(theirs);
  if (pid < 0) {
    std::fclose(stream);
    dvrFree(rec);
    return nullptr;
  }
  rec->stream = stream;
  rec->fd = mine;
  rec->child = pid;
  std::lock_guard<std::mutex> g(g_popenLock);
  rec->next = g_popenList;
  g_popenList = rec;
  return stream;
}

int qx_pclose(FILE *stream) {
  PopenRecord *rec = nullptr;
  {
    std::lock_guard<std::mutex> g(g_popenLock);
    for (PopenRecord **link = &g_popenList; *link != nullptr; link = &(*link)->next) {
      if ((*link)->stream == stream) {
        rec = *link;
        *link = rec->next;
        break;
      }
    }
  }
  if (rec == nullptr) {
    errno = EINVAL;
    return -1;
  }
  pid_t child = rec->child;
  std::fclose(stream);
  dvrFree(rec);
  int status;
  pid_t w;
  do {
    w = waitpid(child, &status, 0);
  } while (w < 0 && errno == EINTR);
  return w < 0 ? -1 : status;
}
