// The inter-process bridges: GUI transport throughput and round trip against
// a socketpair between the same two processes, and CGI requests per second
// through both roles (two processes whose hubs share the data centres).
// The GUI segments live in an IPC namespace of the benchmark's own (root).
//   ./build/bin/bench_bridges
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "cgi_hook.h"
#include "cgishim.h"
#include "panelbus.h"
#include "qxhost_datacenter.h"
#include "qxmem.h"

namespace {

// Measures two inter-process links by running the far side in a forked child. For the GUI
// transport and its socketpair baseline, a peer object forks a child that drains or echoes, the
// benchmark loop drives the parent's end, and the destructor closes that end so the child leaves
// and can be reaped. The CGI part forks one application process that lasts until exit and counts
// answers under a shared lock. Channels and hub links are created before each fork, so both
// processes share them.
constexpr int kKey = 0x42454e43;  // "BENC"
constexpr int kBlock = 64 * 1024;
constexpr int kPing = 64;

// Process-wide preparation, run by the first call of setup(). The forked peers leave through
// _exit, which skips static destructors, so the directory is removed by the parent alone.
struct Setup {
  bool ipc = false;
  std::string base;
  Setup() {
    QxMem_Init();
    // A write to a peer that has gone then returns an error the loops can report, instead of
    // killing the process. Children inherit the setting.
    signal(SIGPIPE, SIG_IGN);
    // Has to come before the first fork and the first IPC key, because children inherit the
    // namespace they are born in. It needs privilege; on failure GuiPair::Start refuses to run.
    ipc = unshare(CLONE_NEWIPC) == 0;
    char tmpl[] = "/tmp/qxbench.XXXXXX";
    base = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  ~Setup() {
    // Steps out first, since EnterFreshDir leaves the process inside a subdirectory of base.
    if (chdir("/") == 0) std::system(("rm -rf '" + base + "'").c_str());
  }
};
Setup &setup() {
  static Setup s;
  return s;
}

// A fresh directory, hence fresh keys, for each transport set-up; polling
// mode takes the semaphore key away first.
bool EnterFreshDir(bool polling) {
  static int n = 0;
  std::string dir = setup().base + "/gui" + std::to_string(++n);
  if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0) return false;
  if (polling) {
    mkdir("guibmp", 0755);
    mkdir("guibmp/main", 0755);
    if (FILE *f = std::fopen(GUITX_KEY_PATH, "w")) std::fclose(f);
    // ftok reads the inode of an existing file, so the directories and the key file are made
    // first. Taking the key here, before GuiTxInit runs, is what selects polling.
    semget(ftok(GUITX_KEY_PATH, 'b'), 1, IPC_CREAT | 0600);
  }
  return true;
}

// A peer process at the other end of one pipe: it either drains what it is
// sent, or echoes pings.
enum class Peer { kSink, kEcho };

// One GUI channel with a child at its far end. pid stays -1 when Start fails early, and the
// destructor then has no child to wait for.
struct GuiPair {
  int server = -1;
  pid_t pid = -1;
  bool Start(bool polling, Peer peer) {
    if (!setup().ipc || !EnterFreshDir(polling) || GuiTxInit() != 0) return false;
    server = GuiTxOpen(kKey, 0);
    // Empties the stdio buffers so the child does not inherit a copy of pending output.
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      int h = GuiTxConnect(kKey, 0);
      std::vector<char> buf(kBlock);
      for (;;) {
        // An echo peer asks for one ping at a time; asking for a whole block could leave it
        // waiting for bytes the parent sends only after the echo.
        int want = peer == Peer::kSink ? kBlock : kPing;
        int got = GuiTxRcv(h, buf.data(), want, GUITX_WAIT_FOREVER);
        if (got <= 0) _exit(0);
        if (peer == Peer::kEcho && GuiTxSend(h, buf.data(), got, GUITX_WAIT_FOREVER) != got) _exit(0);
      }
    }
    // Keeps the child's start-up out of the timed loop.
    GuiTxWaitConnector(server, 5);
    return server >= 0;
  }
  ~GuiPair() {
    if (pid > 0) {
      // Close before waiting: the child sits in an endless receive and leaves once that returns
      // zero or less.
      GuiTxClose(server);
      waitpid(pid, nullptr, 0);
    }
    GuiTxUninit();
  }
};

// The baseline, with the same two peer roles over a plain stream socket.
struct SocketPair {
  int fd = -1;
  pid_t pid = -1;
  bool Start(Peer peer) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    pid = fork();
    if (pid == 0) {
      // The child must drop its copy of the parent's end. While it held one, the parent's close
      // would not produce end of file and waitpid would block.
      close(sv[0]);
      std::vector<char> buf(kBlock);
      for (;;) {
        ssize_t got = read(sv[1], buf.data(), peer == Peer::kSink ? kBlock : kPing);
        if (got <= 0) _exit(0);
        if (peer == Peer::kEcho && write(sv[1], buf.data(), static_cast<size_t>(got)) != got) _exit(0);
      }
    }
    close(sv[1]);
    fd = sv[0];
    return true;
  }
  ~SocketPair() {
    if (pid > 0) {
      close(fd);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A stream socket may take part of a block: if 40000 of 65536 bytes go out, the loop continues
// with the remaining 25536.
bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Gathers one whole ping even if it arrives in pieces; end of file counts as failure.
bool ReadAll(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void BM_GuiThroughput(benchmark::State &state) {
  GuiPair pair;
  if (!pair.Start(state.range(0) != 0, Peer::kSink)) return state.SkipWithError("no IPC namespace (root)");
  std::vector<char> block(kBlock, 'g');
  for (auto _ : state) {
    if (GuiTxSend(pair.server, block.data(), kBlock, GUITX_WAIT_FOREVER) != kBlock) state.SkipWithError("send");
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  state.SetLabel(state.range(0) ? "polling" : "semaphores");
}
// Wall time is used because much of the work happens in the peer process, which this thread's CPU
// time does not include.
BENCHMARK(BM_GuiThroughput)->Arg(0)->Arg(1)->UseRealTime();

void BM_SocketpairThroughput(benchmark::State &state) {
  SocketPair pair;
  if (!pair.Start(Peer::kSink)) return state.SkipWithError("socketpair");
  std::vector<char> block(kBlock, 's');
  for (auto _ : state) {
    if (!WriteAll(pair.fd, block.data(), kBlock)) state.SkipWithError("write");
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_SocketpairThroughput)->UseRealTime();

void BM_GuiRoundTrip(benchmark::State &state) {
  GuiPair pair;
  if (!pair.Start(state.range(0) != 0, Peer::kEcho)) return state.SkipWithError("no IPC namespace (root)");
  char ping[kPing] = {1};
  for (auto _ : state) {
    if (GuiTxSend(pair.server, ping, kPing, GUITX_WAIT_FOREVER) != kPing ||
        GuiTxRcv(pair.server, ping, kPing, GUITX_WAIT_FOREVER) != kPing)
      state.SkipWithError("ping");
  }
  state.SetLabel(state.range(0) ? "polling" : "semaphores");
}
BENCHMARK(BM_GuiRoundTrip)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SocketpairRoundTrip(benchmark::State &state) {
  SocketPair pair;
  if (!pair.Start(Peer::kEcho)) return state.SkipWithError("socketpair");
  char ping[kPing] = {1};
  for (auto _ : state) {
    if (!WriteAll(pair.fd, ping, kPing) || !ReadAll(pair.fd, ping, kPing)) state.SkipWithError("ping");
  }
}
BENCHMARK(BM_SocketpairRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- CGI: this process is the web side, a forked child the application ----

std::mutex g_lock;
std::condition_variable g_answered;
// Guarded by g_lock and never reset, so each run counts from the value it finds.
long g_answers = 0;

int CountAnswer(int, int, const char *, int length) {
  std::lock_guard<std::mutex> g(g_lock);
  ++g_answers;
  g_answered.notify_all();
  return length;
}

int Echo(int, CgiHookCtx *ctx) {
  const CgiRequestRecord *r = ctx->m_ptRecord;
  // An empty body is answered with length 1. The context is freed afterwards because the response
  // is built from its record.
  int rc = cgi_shim_response(ctx->m_ptRecord, cgi_shim_record_body(r), r->m_iBodyLen > 0 ? r->m_iBodyLen : 1);
  cgi_hook_free_cb_args("bench", ctx);
  return rc;
}

bool StartCgi() {
  // -1 means not tried, 0 failed, 1 running. The bridge is started once and kept for later runs.
  static int started = -1;
  if (started >= 0) return started == 1;
  static const int centres[] = {CGI_SHIM_REQUEST_CENTRE, CGI_SHIM_RESPONSE_CENTRE};
  int sv[2], ready[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe(ready) != 0) return (started = 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    qxhost_datacenter_span(sv[1], centres, 2);
    cgi_hook_set_cb("bench", nullptr, "/cgi/echo", Echo, 0);
    cgi_shim_init(CGI_SHIM_ROLE_APP, nullptr);
    // Waits up to about 5 s (5000 times 1 ms) for a fifo on the request centre, so that requests
    // find a reader, then tells the parent to go on.
    for (int i = 0; i < 5000; ++i) {
      void *c = datacenter_Get(CGI_SHIM_REQUEST_CENTRE);
      if (c != nullptr && qxhost_datacenter_fifos(c) > 0) break;
      usleep(1000);
    }
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(1);
    for (;;) pause();
  }
  qxhost_datacenter_span(sv[0], centres, 2);
  cgi_shim_init(CGI_SHIM_ROLE_WEB, CountAnswer);
  char one;
  started = read(ready[0], &one, 1) == 1 ? 1 : 0;
  // Static because the exit handler is a lambda without captures and cannot reach a local
  // variable.
  static pid_t app = pid;
  std::atexit([] {
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
  });
  return started == 1;
}

// Requests in flight at once: 1 measures the round trip, more the rate.
void BM_CgiRequests(benchmark::State &state) {
  if (!StartCgi()) return state.SkipWithError("bridge did not start");
  const int window = static_cast<int>(state.range(0));
  const std::string line = "a\tb\t1\thttp://h/cgi/echo\t1\t32\t" + std::string(32, 'q') + "\n";
  long sent = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Starting from the present total makes sent - g_answers the number in flight, whatever
    // earlier runs added.
    sent = g_answers;
  }
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(g_lock);
    // With a window of 8 a request goes out while at most 7 are unanswered.
    g_answered.wait(g, [&] { return sent - g_answers < window; });
    // CountAnswer needs this lock, so it is not held across the request.
    g.unlock();
    if (cgi_shim_request(7, static_cast<int>(sent), line.c_str(), "admin") != 0) state.SkipWithError("request");
    ++sent;
  }
  std::unique_lock<std::mutex> g(g_lock);
  // Waits for the last answers, which would otherwise be counted in the next run.
  g_answered.wait(g, [&] { return g_answers == sent; });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CgiRequests)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
