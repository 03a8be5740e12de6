// Audio pipeline of the media library on the media model.
//   BM_CaptureEncode: capture, resample (when the rates differ), encode and
//     hand to the host, as fast as the pipeline goes (virtual clock, the
//     input held while the pipeline has seconds of audio to do); the
//     counter "rtf" is seconds of audio per second of wall time for one
//     channel, "cpu_rtf" the same per second of CPU; "lib_allocs" counts the
//     library allocator's requests once the pipeline runs (should be 0).
//   BM_PlaybackRealTime: a decoder playing G.711 at 8 kHz on the 48 kHz
//     output in real time; "cpu_pct" is the process's CPU (decode and
//     playback threads) as a share of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "media_internal.h"
#include "mi_model_audio.h"
#include "qx_codec_util.h"
#include "qx_media_audio.h"
#include "qx_tone.h"

namespace {

using Clock = std::chrono::steady_clock;
// What no healthy run comes near: a run past it ends with an error message.
constexpr auto kDeadline = std::chrono::seconds(60);

std::atomic<int> g_frames{0};
int OnFrame(int, const AudioStreamFrame *) {
  ++g_frames;
  return 0;
}

// Waits until done() holds or the deadline has passed; whether it holds.
template <typename Done>
bool WaitUntil(Clock::time_point deadline, Done done) {
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The recording fed to the input. On the virtual clock the input hands out
// its next frame at once: given all of it, the capture and the resampler run
// far ahead of a slower encoder (AAC on a loaded machine), whose 1 MiB ring
// (11 s at 48 kHz) then keeps only the newest audio, as the device does when
// its encoder falls that far behind. The source holds the input while more
// than kAheadSeconds wait between the input and the host: enough that the
// pipeline never runs dry, less than that ring keeps.
struct Feed {
  static constexpr double kAheadSeconds = 8;
  std::vector<int16_t> pcm;
  size_t at = 0;
  double frameSeconds = 0;  // audio in one encoded frame
  Clock::time_point deadline;
  std::atomic<bool> release{false};  // a run that failed: hold nothing
};

int FeedSource(void *user, int16_t *pcm, int samples, int channel) {
  auto *f = static_cast<Feed *>(user);
  const size_t n = static_cast<size_t>(samples);
  if (channel != 0) {  // a second channel gets the same samples
    if (f->at < n) return 0;
    std::memcpy(pcm, f->pcm.data() + f->at - n, n * sizeof *pcm);
    return samples;
  }
  if (f->at + n > f->pcm.size()) return 0;
  auto ahead = [f] { return f->at / 8000.0 - g_frames.load() * f->frameSeconds; };
  if (!WaitUntil(f->deadline, [&] { return ahead() <= Feed::kAheadSeconds || f->release.load(); }) ||
      f->release.load())
    return 0;
  std::memcpy(pcm, f->pcm.data() + f->at, n * sizeof *pcm);
  f->at += n;
  return samples;
}

// Stops the encoder, then the capture. A cache thread that has not stopped
// within the library's wait (a loaded machine) keeps the encoder's bind and
// the call fails; the thread stops by itself, and asked again the library
// finishes. Whether both stopped before the deadline.
bool StopCapture(Clock::time_point deadline) {
  return WaitUntil(deadline, [] { return qxmedia_StopAenc(0) == 0; }) &&
         WaitUntil(deadline, [] { return media_StopAIChn(0) == 0; });
}

bool StartOnce() {
  static const bool ok = [] {
    media_SetAudioCodecPath(QX_ACODEC_PATH);
    return qxmedia_VbInit() == 0 && qxmedia_Init() == 0;
  }();
  return ok;
}

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_CaptureEncode(benchmark::State &state) {
  if (!StartOnce()) {
    state.SkipWithError("media start-up failed");
    return;
  }
  const int type = static_cast<int>(state.range(0)), rate = static_cast<int>(state.range(1));
  const int seconds = 20;
  const int pt = type == MEDIA_AUDIO_AAC ? 1024 : (rate >= 32000 ? 480 : 320);
  const int expected = seconds * rate / pt - 4;
  Feed feed;
  feed.pcm = qxtest::Sine(1000, 8000, 8000 * seconds);
  feed.frameSeconds = static_cast<double>(pt) / rate;
  mimodel_audio_clock(1);
  double audio = 0, cpu = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g_frames = 0;
    feed.at = 0;
    feed.deadline = Clock::now() + kDeadline;
    feed.release = false;
    mimodel_ai_pause(0, 1);
    mimodel_ai_source(0, FeedSource, &feed);
    AencParam p;
    std::memset(&p, 0, sizeof p);
    p.m_s32AudioType = type;
    p.m_s32AudioSample = rate;
    p.m_cbkAStream = OnFrame;
    if (media_StartAIChn(0, 8000) != 0 || qxmedia_StartAenc(0, &p) != 0) {
      state.SkipWithError("capture or encoder did not start");
      feed.release = true;
      StopCapture(Clock::now() + kDeadline);
      break;
    }
    state.ResumeTiming();
    double c0 = CpuSeconds();
    mimodel_ai_pause(0, 0);
    if (!WaitUntil(feed.deadline, [] { return g_frames >= 4; })) {
      state.SkipWithError(("no frames in " + std::to_string(kDeadline.count()) + " s").c_str());
      feed.release = true;
      StopCapture(Clock::now() + kDeadline);
      break;
    }
    uint64_t a0 = MppMem_AllocCount();
    if (!WaitUntil(feed.deadline, [&] { return g_frames >= expected; })) {
      state.SkipWithError(("only " + std::to_string(g_frames.load()) + " of " + std::to_string(expected) +
                           " frames in " + std::to_string(kDeadline.count()) + " s")
                              .c_str());
      feed.release = true;
      StopCapture(Clock::now() + kDeadline);
      break;
    }
    allocs += MppMem_AllocCount() - a0;
    cpu += CpuSeconds() - c0;
    state.PauseTiming();
    if (!StopCapture(Clock::now() + kDeadline)) {
      state.SkipWithError("the encoder or the capture did not stop");
      break;
    }
    state.ResumeTiming();
    audio += seconds;
  }
  // The model lets go of the feed (its lock waits for a source call inside).
  feed.release = true;
  mimodel_ai_samples(0, nullptr, 0);
  state.counters["rtf"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["cpu_rtf"] = cpu > 0 ? audio / cpu : 0;
  state.counters["lib_allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_CaptureEncode)
    ->Args({MEDIA_AUDIO_G711A, 8000})
    ->Args({MEDIA_AUDIO_G711U, 16000})
    ->Args({MEDIA_AUDIO_ADPCM, 32000})
    ->Args({MEDIA_AUDIO_AAC, 48000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlaybackRealTime(benchmark::State &state) {
  if (!StartOnce()) {
    state.SkipWithError("media start-up failed");
    return;
  }
  qxtest::Codec codec(QX_ACODEC_G711, 0, 8000, 320, QX_ACODEC_PATH);
  auto frames = codec.Encode(qxtest::Sine(1000, 8000, 8000 * 3));
  mimodel_audio_clock(0);
  double cpu = 0, wall = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    media_StartAoChn(0, 0, 0);
    media_CreateAdec(MEDIA_AUDIO_G711A, 8000);
    media_AdecBindAo(0, 0, 0);
    for (const auto &f : frames) media_AdecSendStream(0, f.data(), static_cast<int>(f.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the pre-fill
    uint64_t a0 = MppMem_AllocCount();
    double c0 = CpuSeconds();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += CpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    allocs += MppMem_AllocCount() - a0;
    media_AdecUnBindAo(0, 0, 0);
    media_DestoryAdec(0);
    media_StopAoChn(0, 0);
    int16_t drop[4096];
    while (mimodel_ao_take(3, drop, 4096) > 0) {
    }
  }
  state.counters["cpu_pct"] = wall > 0 ? 100 * cpu / wall : 0;
  state.counters["lib_allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_PlaybackRealTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
