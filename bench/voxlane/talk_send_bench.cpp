// The talk send path: G.711 buffers of 40 ms through talk_send to a local
// back-channel server, over interleaved TCP and over UDP. Figures: packets
// per second of one talk session, and CPU time per second of audio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "relaycast.h"
#include "voxlane.h"

namespace {

// Offers one audio track, payload type 8 (G.711 A-law at 8000 Hz), with the control name "back".
const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=t\r\nt=0 0\r\n"
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:back\r\na=sendonly\r\n";

// A back-channel camera that answers the talk session and drains its RTP.
class Server {
 public:
  Server() {
    lsock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    bind(lsock_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lsock_, 4);
    socklen_t len = sizeof a;
    getsockname(lsock_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    // The address still holds the TCP port just read back; zero lets the kernel pick a separate
    // port for UDP.
    a.sin_port = 0;
    bind(udp_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(udp_, reinterpret_cast<sockaddr *>(&a), &len);
    udpPort_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
    // A socket shut down gives 0 from every recv: the drain ends there (the
    // talk session's RTP is never empty).
    drain_ = std::thread([this] {
      char b[2048];
      while (recv(udp_, b, sizeof b, 0) > 0) {
      }
    });
  }
  ~Server() {
    // Shutting down the listening socket wakes the accept in Run, which returns on the error;
    // without that the join below could wait forever.
    shutdown(lsock_, SHUT_RDWR);
    close(lsock_);
    shutdown(udp_, SHUT_RDWR);
    thread_.join();
    drain_.join();
    close(udp_);
  }
  std::string Url() const { return "rtsp://127.0.0.2:" + std::to_string(port_) + "/talk"; }

 private:
  // Serves one connection until the peer closes. Over interleaved TCP, audio frames and text
  // requests share the stream, so the buffer is always read from its front and unfinished input
  // stays there for the next recv.
  void Serve(int s) {
    std::string buf;
    char chunk[65536];
    for (;;) {
      while (!buf.empty() && buf[0] == '$' && buf.size() >= 4) {
        // An interleaved frame is '$', a channel byte and a big-endian length: 0x01 0x4C is 332,
        // so 336 bytes are dropped.
        size_t n = 4 + (static_cast<uint8_t>(buf[2]) << 8 | static_cast<uint8_t>(buf[3]));
        if (buf.size() < n) break;
        buf.erase(0, n);
      }
      // A partial audio frame must wait for more bytes; searching it for a blank line could match
      // inside the audio. On an empty buffer buf[0] is a NUL, so the search runs and finds
      // nothing.
      size_t end = buf[0] == '$' ? std::string::npos : buf.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
        continue;
      }
      std::string req = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t c = req.find("CSeq:");
      // Skips the six characters of "CSeq: ". If this is the last header, no line end is found and
      // the huge count makes substr stop at the end of the request.
      std::string cseq = c == std::string::npos ? "0" : req.substr(c + 6, req.find("\r\n", c) - c - 6);
      std::string out = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nSession: 1;timeout=60\r\n";
      if (req.compare(0, 8, "DESCRIBE") == 0) {
        out += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(strlen(kSdp)) + "\r\n\r\n" + kSdp;
      } else if (req.compare(0, 5, "SETUP") == 0) {
        size_t t = req.find("Transport: ");
        std::string tr = req.substr(t + 11, req.find("\r\n", t) - t - 11);
        // client_port marks a UDP request, which needs the server's ports in the answer. An
        // interleaved transport is echoed unchanged.
        if (tr.find("client_port") != std::string::npos)
          tr += ";server_port=" + std::to_string(udpPort_) + "-" + std::to_string(udpPort_ + 1);
        out += "Transport: " + tr + "\r\n\r\n";
      } else {
        out += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
      }
      send(s, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }
  void Run() {
    for (;;) {
      int s = accept(lsock_, nullptr, nullptr);
      if (s < 0) return;
      std::thread([this, s] {
        Serve(s);
        close(s);
      }).detach();
    }
  }
  int lsock_, udp_;
  int port_, udpPort_;
  std::thread thread_, drain_;
};

std::atomic<int> g_played{0};
void Played(void *) { ++g_played; }

// Counts all threads of the process, so the server's receiving work is part of the CPU figure.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void BM_TalkSend(benchmark::State &state) {
  static Server server;
  rtsp_client_start(1);
  RtspNvsTalk talk{};
  // The counter outlives a run, and the function runs several times; an old count would end the
  // wait below at once.
  g_played = 0;
  rtsp_nvs_talk_struct_init(&talk, Played, nullptr, nullptr, &talk);
  if (talk_start(&talk, server.Url().c_str(), static_cast<int>(state.range(0)), "", "") != 0) {
    state.SkipWithError("talk_start");
    return;
  }
  // Waits up to 500 times 10 ms, 5 seconds, for the Played callback before any audio is sent.
  for (int i = 0; i < 500 && g_played == 0; ++i) usleep(10000);
  if (g_played == 0) {
    state.SkipWithError("no PLAY answer");
    talk_end(&talk);
    return;
  }
  uint8_t audio[320];
  memset(audio, 0xD5, sizeof audio);
  double cpu0 = CpuSeconds();
  // Buffers go out back to back, without waiting 40 ms between them, so this measures the send
  // path and not real-time pacing.
  for (auto _ : state) talk_send(&talk, audio, sizeof audio, 5, 8000);
  double cpu = CpuSeconds() - cpu0;
  // 320 bytes at 8000 a second are 0.04 s. For example, 1000 sends are 40 s of audio, and 0.02 s
  // of CPU time gives 0.5 ms per audio second.
  double audioSeconds = static_cast<double>(state.iterations()) * 0.04;
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_audio_s"] = cpu * 1000 / audioSeconds;
  talk_end(&talk);
  usleep(100000);
}
BENCHMARK(BM_TalkSend)->Arg(0)->Arg(1)->ArgName("udp")->UseRealTime();

}  // namespace
