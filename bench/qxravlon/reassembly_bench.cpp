// Frame reassembly on a stream's data connection: the pieces of a run of
// frames (the sizes of a 4 Mbit/s stream, 1400-byte pieces) go through the
// data path into frame packages handed to the manager's data callback,
// against a plain memcpy of the same pieces into one buffer. Bytes per
// second; the two should be close (one copy a piece).
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_pools.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "plugkit/frame_package.h"
#include "qxmem.h"
#include "session/session.h"
#include "wire/qxr_frames.h"

namespace {

constexpr int kPiece = 1400;

struct Setup {
  VideoChannel *vc = nullptr;
  qx_connection *conn = nullptr;
  std::vector<std::string> pieces;
  size_t bytes = 0;
  int32_t host[16] = {};
};

int OnData(TIpChan **, int, void *, int, int) { return 0; }

std::string Frame(uint32_t no, bool key, int video) {
  plugkit::FrameHead h;
  h.frameSize = static_cast<uint32_t>(plugkit::kFrameHeadLen + video);
  h.frameType = key ? 0 : 1;
  h.frameNo = no;
  h.videoLen = static_cast<uint32_t>(video);
  std::string f(h.frameSize + plugkit::kFrameTrailerLen, '\x5a');
  plugkit::WriteFrameHead(&f[0], h);
  plugkit::WriteFrameTrailer(&f[h.frameSize], h.frameSize);
  return f;
}

Setup &Get() {
  static Setup s;
  static std::once_flag once;
  std::call_once(once, [] {
    BenchSetUpPools();
    gQxNvsModule.m_cbData = OnData;
    NvsItem *nvs = get_nvsItem();
    nvs->m_iUsed = 1;
    nvs->m_iChannelNum = 1;
    s.vc = videochannel_get(nvs);
    s.vc->m_iStreamType = 0;
    s.vc->m_IpChan[0] = reinterpret_cast<TIpChan *>(s.host);
    s.vc->m_iIpChanNum = 1;
    nvs_SetChnNo(s.vc, 0, 0);
    s.conn = qx_get_connection(QXCONN_POOL_DATA, QXCONN_SEND_RING, QXCONN_DATA_RECV_RING);
    qx_init_connection(s.conn, 0, 0, QXCONN_DATA, -1, nvs, s.vc, nullptr);
    inner_ResetFrameAssembly(s.vc);
    s.vc->m_iDataState = NVS_DATA_STREAMING;
    // 25 frames a second of 4 Mbit/s: an I-frame four times a P-frame.
    for (uint32_t no = 1; no <= 50; ++no) {
      const bool key = no % 25 == 1;
      std::string f = Frame(no, key, key ? 71000 : 17800);
      for (size_t at = 0; at < f.size(); at += kPiece) {
        size_t n = std::min<size_t>(kPiece, f.size() - at);
        if (f.size() - at - n < static_cast<size_t>(plugkit::kFrameTrailerLen) && at + n < f.size())
          n = f.size() - at - plugkit::kFrameTrailerLen;  // the trailer stays whole in the last piece
        s.pieces.push_back(f.substr(at, n));
        s.bytes += n;
      }
    }
  });
  return s;
}

void BM_Reassembly(benchmark::State &state) {
  Setup &s = Get();
  for (auto _ : state) {
    s.vc->m_iLastFrameNo = 0;
    for (const std::string &p : s.pieces)
      AnalyzeData(s.conn, reinterpret_cast<const unsigned char *>(p.data()), static_cast<int>(p.size()),
                  static_cast<int>(p.size()));
  }
  if (s.vc->m_iFrameCount == 0) state.SkipWithError("no frame delivered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_Reassembly);

void BM_MemcpyOfThePieces(benchmark::State &state) {
  Setup &s = Get();
  std::vector<char> out(80000);
  for (auto _ : state) {
    size_t at = 0;
    for (const std::string &p : s.pieces) {
      if (at + p.size() > out.size()) at = 0;
      std::memcpy(out.data() + at, p.data(), p.size());
      at += p.size();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_MemcpyOfThePieces);

}  // namespace
