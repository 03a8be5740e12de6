// Dispatch of a received text command to its handler, extraction included:
// a command frame lands in a connection's receive ring, the extractor takes
// it out, the routing fields are stripped, the text is cut into messages and
// each runs through the command tree (every device message registered) to
// its handler. Time per received frame, in microseconds.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "bench_pools.h"
#include "base/module_state.h"
#include "msg/msg.h"
#include "net/qx_connection.h"
#include "qxmem.h"
#include "wire/qxr_frames.h"

namespace {

struct Setup {
  NvsItem *device = nullptr;
  qx_connection *conn = nullptr;
};

Setup &Get() {
  static Setup s;
  static std::once_flag once;
  std::call_once(once, [] {
    BenchSetUpPools();
    ppf_frame *frame = ppf_Init();
    nvs_CmdRegister(frame);
    nvs_SetParserFrame(frame);
    s.device = get_nvsItem();
    s.device->m_iChannelNum = 4;
    s.conn = qx_get_connection(QXCONN_POOL_COMMAND, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
    qx_init_connection(s.conn, 0, 0, QXCONN_COMMAND, -1, s.device, nullptr, nullptr);
  });
  return s;
}

std::string Frame(const std::string &text) {
  std::string f;
  qxr_BuildCmdFrame(text.data(), static_cast<int>(text.size()), &f);
  return f;
}

void Run(benchmark::State &state, const std::string &text) {
  Setup &s = Get();
  const std::string frame = Frame(text);
  for (auto _ : state) {
    rngbuf_Put(s.conn->m_RcvRngBuf, frame.data(), static_cast<int>(frame.size()));
    benchmark::DoNotOptimize(AnalyzeRecvBuf(s.conn, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_OneMessage(benchmark::State &state) {
  Run(state, "192.168.1.20\tPROXY\tINNER\tPARASET\tBITRATE\t1\t1024\n\n\n");
}
BENCHMARK(BM_OneMessage)->Unit(benchmark::kMicrosecond);

void BM_FourMessages(benchmark::State &state) {
  Run(state,
      "192.168.1.20\tPROXY\tINNER\tPARASET\tBITRATE\t1\t1024\n\n\n"
      "INNER\tPARAGET\tFRAMERATE\t0\t25\n\n\n"
      "INNER\tALARM\tMOTIONDETECT\t0\t1\n\n\n"
      "INNER\tPARAGET\tVCA\tRULEEVENT0\t0\t0\t1\t1\t0\t2\t10:10\t100:100\n\n\n");
}
BENCHMARK(BM_FourMessages)->Unit(benchmark::kMicrosecond);

void BM_LongMessage(benchmark::State &state) {
  std::string text = "192.168.1.20\tPROXY\tINNER\tPARAGET\tCOLORPARA";
  for (int i = 0; i < 100; ++i) text += "\t" + std::to_string(i * 3);
  Run(state, text + "\n\n\n");
}
BENCHMARK(BM_LongMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
