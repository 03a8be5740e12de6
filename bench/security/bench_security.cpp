// Throughput of the video scrambling and of file hashing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qxencrypt.h"
#include "qxsecu.h"

namespace {

const unsigned char kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

std::vector<unsigned char> Frame(size_t n) {
  std::vector<unsigned char> v(n);
  std::mt19937 g(1);
  for (auto &b : v) b = static_cast<unsigned char>(g());
  return v;
}

// One call per frame of the given size (only the first 256 KiB of a frame
// is touched, in 64 of every 256 bytes).
void VideoScramble(benchmark::State &state) {
  std::vector<unsigned char> frame = Frame(static_cast<size_t>(state.range(0)));
  unsigned seed = 0;
  for (auto _ : state) {
    int r = qxsec_VideoEncrypt_V2308(frame.data(), static_cast<int>(frame.size()), ++seed, kKey, 16);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(VideoScramble)->Arg(4096)->Arg(65536)->Arg(262144)->Arg(1 << 20);

// A 64 MiB file in the page cache.
class FileFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State &) override {
    if (!path_.empty()) return;
    char tmpl[] = "/tmp/qxbench_hash.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return;
    std::vector<unsigned char> chunk = Frame(1 << 20);
    for (int i = 0; i < kMiB; ++i)
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
    close(fd);
    path_ = tmpl;
  }
  ~FileFixture() override {
    if (!path_.empty()) unlink(path_.c_str());
  }

 protected:
  static constexpr int kMiB = 64;
  std::string path_;
};

// The versioned file hash: 1 KiB reads with a 10 ms pause about every MiB,
// so that it never holds the processor.
BENCHMARK_DEFINE_F(FileFixture, FileHashPaced)(benchmark::State &state) {
  char hex[QXSEC_MD5_HEX_OUT];
  for (auto _ : state) benchmark::DoNotOptimize(qxsec_GetFileHash_V0011(path_.c_str(), 1, hex, sizeof hex));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB * (1 << 20));
}
BENCHMARK_REGISTER_F(FileFixture, FileHashPaced)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same MD5 without pauses, 256-byte reads.
BENCHMARK_DEFINE_F(FileFixture, FileHashMd5File)(benchmark::State &state) {
  char hex[33];
  for (auto _ : state) benchmark::DoNotOptimize(qx_MD5File(path_.c_str(), hex));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB * (1 << 20));
}
BENCHMARK_REGISTER_F(FileFixture, FileHashMd5File)->Unit(benchmark::kMillisecond)->UseRealTime();

void BufferSha256(benchmark::State &state) {
  std::vector<unsigned char> data = Frame(1 << 20);
  unsigned char out[32];
  for (auto _ : state) benchmark::DoNotOptimize(qxsec_Sha256(data.data(), static_cast<int>(data.size()), out, 32));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BufferSha256);

}  // namespace
