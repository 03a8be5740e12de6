// Backup copy against cp, and a loopback download through libqxcurl against
// the curl command. Files live in a temporary directory on the disk that
// holds /tmp.
//   ./build/bin/bench_periphery
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qx_file.h"
#include "qxcurl.h"
#include "qxmem.h"

namespace {

// Shared by the source file, the server's body and each benchmark's byte count: 64u << 20 is
// 67,108,864 bytes. With one size everywhere, the four rates can be compared directly.
constexpr size_t kFileBytes = 64u << 20;

struct Setup {
  std::string dir;
  Setup() {
    QxMem_Init();
    QxCurl_Init();
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qxbench.XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::vector<char> data(kFileBytes);
    // Takes bits 13 to 20 of the product: i = 1 gives 2654435761 >> 13 = 324027, whose low byte is
    // 187. The bytes are the same in each run and repeat after 2 MiB.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
    FILE *f = std::fopen((dir + "/src.bin").c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  ~Setup() { std::system(("rm -rf '" + dir + "'").c_str()); }
};
Setup &setup() {
  // Built on the first call. The benchmarks ask for their paths before their loops, so writing the
  // source file is not timed.
  static Setup s;
  return s;
}

void BM_CopyFile(benchmark::State &state) {
  std::string src = setup().dir + "/src.bin", dst = setup().dir + "/copy.bin";
  for (auto _ : state) {
    if (copy_file(src.c_str(), dst.c_str(), nullptr, -1, 1) != 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpCommand(benchmark::State &state) {
  // The sync makes the timing include writing the copy to disk. Through && a failed cp also gives
  // a non-zero status.
  std::string cmd = "cp '" + setup().dir + "/src.bin' '" + setup().dir + "/cp.bin' && sync '" + setup().dir +
                    "/cp.bin'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
// The work happens in child processes, which this process's CPU time leaves out; only wall time
// shows it.
BENCHMARK(BM_CpCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// A minimal HTTP/1.0 server on loopback that answers every request with the
// same body (HEAD: headers only).
class Server {
 public:
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back for url(). The thread starts last because Serve uses the listening socket and the filled
  // body.
  Server() : body_(kFileBytes, 'x') {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
    // Serve has no way out of its loop, so a join would hang. Detaching requires that the object
    // outlive the thread.
    thread_.detach();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/data.bin"; }

 private:
  void Serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char req[4096];
      ssize_t n = recv(c, req, sizeof req, 0);
      bool head = n >= 4 && std::memcmp(req, "HEAD", 4) == 0;
      // A HEAD request gets the full length too, which is what a client probing the size needs.
      std::string hdr = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
      send(c, hdr.data(), hdr.size(), MSG_NOSIGNAL);
      // send may take only part of the rest, so the offset moves by what it took. MSG_NOSIGNAL
      // turns a client that hung up into an error result instead of a SIGPIPE that would end the
      // benchmark.
      for (size_t at = 0; !head && at < body_.size();) {
        ssize_t w = send(c, body_.data() + at, body_.size() - at, MSG_NOSIGNAL);
        if (w <= 0) break;
        at += static_cast<size_t>(w);
      }
      close(c);
    }
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};
Server &server() {
  // Never deleted: the detached thread may still be using the socket and body while the process
  // exits.
  static Server *s = new Server;
  return *s;
}

void BM_QxCurlDownload(benchmark::State &state) {
  std::string out = setup().dir + "/dl.bin";
  server();  // started before the clock runs
  for (auto _ : state) {
    std::remove(out.c_str());
    QxCurlHandle *h = QxCurl_CreateDownLoadFile(server().url().c_str(), out.c_str(), nullptr, 0);
    if (h == nullptr || QxCurl_DownLoadProc(h, 0) != QXCURL_FINISHED) state.SkipWithError("download failed");
    QxCurl_Destroy(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_QxCurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommand(benchmark::State &state) {
  std::string out = setup().dir + "/curl.bin";
  server();
  // The wrapper probes the length first: the command does the same.
  std::string cmd = "curl -sfI -o /dev/null '" + server().url() + "' && curl -sf -o '" + out + "' '" +
                    server().url() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
