// Depacketisation speed: a packet set of a 4 Mbit/s, 25 fps stream (key
// frame every 25 frames) as an H.264 or H.265 payloader sends it at
// 1400-byte packets, taken into frame packages; against memcpy of the same
// packet bytes. Target: at least 25 % of memcpy.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "media/media_stream.h"

using namespace onvif;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a synthetic two-second packet set in memory and times how fast the depacketiser turns it
// into frame packages. The hooks are reduced to malloc, free and a delivery that keeps nothing, so
// little but the depacketiser is measured. Record makes the packets once, Depack replays them
// through a freshly initialised stream in each iteration, and a plain copy of the same bytes gives
// the limit to compare with.
void *Create(int length, int, const char *) {
  uint8_t *p = static_cast<uint8_t *>(malloc(8 + static_cast<size_t>(length)));
  uint32_t w = static_cast<uint32_t>(length);
  memcpy(p, &w, 4);
  return p;
}
// Keeps no count: the first Release frees the package, which is enough because Deliver holds on to
// nothing.
int Refer(void *) { return 1; }
void Release(void *p) { free(p); }
int Deliver(void *, void *, int, int) { return 1; }
const MediaPackOps kOps = {Create, Refer, Release};
const MediaHooks kHooks = {nullptr, Deliver, nullptr};

// Writes the fixed 12-byte RTP header, with sequence number and timestamp in big-endian order and
// the marker as the top bit of the second byte: type 96 with marker gives 0xe0.
Bytes Rtp(int pt, uint16_t seq, uint32_t ts, bool marker, const uint8_t *p, size_t n) {
  Bytes b(12 + n);
  const uint8_t h[12] = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
                         static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                         static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 1, 2, 3, 4};
  memcpy(b.data(), h, 12);
  if (n) memcpy(b.data() + 12, p, n);
  return b;
}

// Two seconds of video as RTP packets.
std::vector<Bytes> Record(bool hevc) {
  std::vector<Bytes> out;
  uint16_t seq = 1;
  uint32_t ts = 1000;
  const int pt = hevc ? 98 : 96;
  // A fragment carries 2 bytes of its own header in H.264 and 3 in H.265, which leaves 1386 or
  // 1385 bytes of video per packet.
  const size_t mtu = 1400, head = hevc ? 3 : 2;
  Bytes body;
  // 3600 ticks of the 90 kHz clock are 40 ms, one frame at 25 fps.
  for (int f = 0; f < 50; ++f, ts += 3600) {
    const bool key = f % 25 == 0;
    if (key) {
      static const uint8_t h264[] = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10};
      static const uint8_t h265[] = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x00};
      // Goes out ahead of the key frame with the same timestamp and no marker, so it belongs to
      // the same picture.
      out.push_back(Rtp(pt, seq++, ts, false, hevc ? h265 : h264, 10));
    }
    // A key frame of 60000 bytes makes 44 packets, a frame of 17000 makes 13, with either codec.
    body.assign(key ? 60000 : 17000, 0);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 131 + f);
    for (size_t pos = 0; pos < body.size();) {
      size_t n = std::min(mtu - 12 - head, body.size() - pos);
      Bytes pl;
      const int type = key ? (hevc ? 19 : 5) : 1;
      // Start bit on the first fragment, end bit on the last; the low bits added below hold the
      // type of the NAL unit being split.
      const uint8_t se = static_cast<uint8_t>((pos == 0 ? 0x80 : 0) | (pos + n == body.size() ? 0x40 : 0));
      if (hevc) pl = {0x62, 0x01, static_cast<uint8_t>(se | type)};
      else pl = {0x7c, static_cast<uint8_t>(se | type)};
      pl.insert(pl.end(), body.begin() + static_cast<long>(pos), body.begin() + static_cast<long>(pos + n));
      pos += n;
      // pos has already moved past this fragment, so the marker is set on the last packet of the
      // frame.
      out.push_back(Rtp(pt, seq++, ts, pos == body.size(), pl.data(), pl.size()));
    }
  }
  out.push_back(Rtp(pt, seq++, ts, true, reinterpret_cast<const uint8_t *>(hevc ? "\x02\x01\x00" : "\x41\x00"), 2));
  return out;
}

int64_t Total(const std::vector<Bytes> &pk) {
  int64_t n = 0;
  for (const Bytes &p : pk) n += static_cast<int64_t>(p.size());
  return n;
}

void Depack(benchmark::State &state, bool hevc) {
  const std::vector<Bytes> pk = Record(hevc);
  OnvifMedia *m = new OnvifMedia;
  MediaParam param;
  uint64_t frames = 0;
  for (auto _ : state) {
    // The packet set starts again at sequence 1 and timestamp 1000 in each iteration, so the
    // stream state has to start afresh too. This set-up is part of the measured time.
    MediaParamInit(&param);
    MediaInit(m, &kHooks, nullptr, &param);
    m->m_ptPack = &kOps;
    m->m_iH264Pt = 96;
    m->m_iH265Pt = 98;
    m->m_iVRtspStep = 90000;
    // Parameter sets in the form an SDP fmtp line carries them, since no RTSP session runs here to
    // supply them.
    strcpy(m->m_tH26x.fmtp, hevc ? "sprop-vps=QAEMAf//;sprop-sps=QgEB;sprop-pps=RAHA"
                                  : "sprop-parameter-sets=Z0LAHtkBQfsBEAAAAwAQAAADA8jxYuSA,aMuDyyA=");
    for (const Bytes &p : pk) AnalyseVRtpData(m, p.data(), static_cast<int>(p.size()));
    frames += m->m_ullFrames;
    MediaReset(m);
  }
  delete m;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Total(pk));
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

void BM_DepackH264FuA1400(benchmark::State &state) { Depack(state, false); }
void BM_DepackH265Fu1400(benchmark::State &state) { Depack(state, true); }

// The limit: copying the same packet bytes once.
void BM_MemcpySameBytes(benchmark::State &state) {
  // The H.264 set serves for both codecs: the H.265 one has as many packets, with one byte more
  // per fragment.
  const std::vector<Bytes> pk = Record(false);
  Bytes out(static_cast<size_t>(Total(pk)));
  for (auto _ : state) {
    size_t pos = 0;
    for (const Bytes &p : pk) {
      memcpy(out.data() + pos, p.data(), p.size());
      pos += p.size();
    }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as used, so the copies are not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Total(pk));
}

BENCHMARK(BM_DepackH264FuA1400);
BENCHMARK(BM_DepackH265Fu1400);
BENCHMARK(BM_MemcpySameBytes);

}  // namespace
