// Audio capture, encoding, decoding and playback of the media library, run
// against the media interface model's audio input and output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_test_util.h"
#include "mi_model_audio.h"
#include "qx_alone.h"
#include "qx_codec_util.h"
#include "qx_test.h"
#include "qx_tone.h"

namespace {

using std::chrono::milliseconds;
constexpr int kAoDev = 3;  // the board's output device

// What the host callback received.
struct Host {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> seqs;
  std::atomic<int> delayMs{0};
  std::atomic<bool> block{false};
  std::atomic<bool> inside{false};
  std::atomic<int> failSeq{-1};
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return frames.size();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    frames.clear();
    seqs.clear();
    delayMs = 0;
    block = false;
    failSeq = -1;
  }
};
Host g_host;

int OnFrame(int chn, const AudioStreamFrame *f) {
  EXPECT_EQ(chn, 0);
  g_host.inside = true;
  {
    std::unique_lock<std::mutex> g(g_host.lock);
    g_host.cv.wait(g, [] { return !g_host.block.load(); });
    g_host.frames.emplace_back(f->pData, f->pData + f->u32Len);
    g_host.seqs.push_back(f->u32Seq);
  }
  g_host.inside = false;
  if (g_host.delayMs > 0) std::this_thread::sleep_for(milliseconds(g_host.delayMs.load()));
  return static_cast<int>(f->u32Seq) == g_host.failSeq ? -1 : 0;
}

AencParam Param(int type, int rate) {
  AencParam p;
  std::memset(&p, 0, sizeof p);
  p.m_s32AudioType = type;
  p.m_s32AudioSample = rate;
  p.m_cbkAStream = OnFrame;
  return p;
}

std::string Status() {
  std::vector<char> buf(65536);
  qxmedia_GetDebugInfo(buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Waits until `n` frames arrived and no more come for a while.
void WaitFrames(size_t n) {
  ASSERT_TRUE(qxtest::WaitFor([n] { return g_host.Count() >= n; }, milliseconds(30000)))
      << g_host.Count() << " frames";
  size_t last = 0;
  while (g_host.Count() != last) {
    last = g_host.Count();
    std::this_thread::sleep_for(milliseconds(100));
  }
}

// A counter of the decoder's status line (column of the head line).
int AdecCounter(const std::string &name) {
  std::string text = Status();
  size_t head = text.find("adecChn\t");
  if (head == std::string::npos) return -1;
  size_t row = text.find('\n', head) + 1;
  std::vector<std::string> names, values;
  auto split = [](const std::string &line, std::vector<std::string> &out) {
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      out.push_back(line.substr(at, tab - at));
    out.push_back(line.substr(at));
  };
  split(text.substr(head, row - 1 - head), names);
  split(text.substr(row, text.find('\n', row) - row), values);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    if (names[i] == name) return std::stoi(values[i]);
  return -1;
}

MimodelAo Ao() {
  MimodelAo s;
  mimodel_ao_state(kAoDev, &s);
  return s;
}

std::vector<int16_t> Played() {
  std::vector<int16_t> v(static_cast<size_t>(mimodel_ao_recorded(kAoDev)));
  v.resize(static_cast<size_t>(mimodel_ao_take(kAoDev, v.data(), static_cast<int>(v.size()))));
  return v;
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host.Reset();
    mimodel_audio_clock(1);
    ASSERT_EQ(qxmedia_VbInit(), 0);
    ASSERT_EQ(qxmedia_Init(), 0);
  }
  void TearDown() override { mt::StopAll(); }
  // The input holds its tone until Go(), so no sample passes before the
  // binds are in place.
  void Feed(int hz, int seconds) {
    mimodel_ai_pause(0, 1);
    auto pcm = qxtest::Sine(hz, 8000, 8000 * seconds);
    mimodel_ai_samples(0, pcm.data(), static_cast<int>(pcm.size()));
  }
  void Go() { mimodel_ai_pause(0, 0); }
};

TEST(AudioSetUp, RatesAndFrameSizes) {
  struct {
    int type, rate, check, frame;
  } rows[] = {{22, 16000, -1, 0}, {22, 32000, 0, 0},  {22, 48000, 0, 0},   {1, 44100, -1, 484},
              {2, 16000, 0, 324}, {1, 48000, 0, 484}, {3, 8000, 0, 168},   {3, 32000, 0, 248},
              {1, 8000, 0, 324},  {99, 8000, 0, 168}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " at " + std::to_string(r.rate));
    EXPECT_EQ(media_checkSampleRate(r.type, r.rate), r.check);
    EXPECT_EQ(qxmedia_GetFrameSize(r.rate, r.type), r.frame);
  }
  struct {
    int converter, in, out;
  } conv[] = {{1, 44100, 8000}, {1, 16000, 16000}, {3, 8000, 48000}, {3, 32000, 32000},
              {2, 44100, 48000}, {7, 12345, 12345}};
  for (const auto &c : conv) EXPECT_EQ(Acodec_CheckSampleRate(c.converter, c.in), c.out);
}

TEST(AudioSetUp, StartUpNeedsTheCodecPlugInAndRetries) {
  QX_TEST_ALONE();  // the audio side, once set up, stays set up
  ASSERT_EQ(media_SetAudioCodecPath(nullptr), 0);  // "./lib/libqxacodec.so"
  ASSERT_EQ(qxmedia_VbInit(), 0);
  EXPECT_EQ(qxmedia_Init(), -1);
  EXPECT_EQ(media_StartAoChn(0, 0, 0), -1);  // nothing of the audio side is set up
  qxtest::MakeDirs(qxtest::WorkDir() + "/lib");
  ASSERT_EQ(symlink(QX_ACODEC_PATH, (qxtest::WorkDir() + "/lib/libqxacodec.so").c_str()), 0);
  EXPECT_EQ(qxmedia_Init(), 0);
  // The output device's private pool: per-device type, AO module, device 3.
  auto log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_SYS_ConfigPrivateMMAPool(2 1 5 3 131072)"), 0);
  EXPECT_EQ(media_StartAoChn(0, 0, 0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
}

struct CaptureCase {
  const char *name;
  int type, rate;
  size_t frameBytes;  // 0: variable (AAC)
  size_t minFrames;
  const char *resample;  // status text of the encode cache
  const char *decode;    // command turning in.bin into out.pcm at the encoder rate
  size_t head;           // bytes to strip from each frame before the tool
};

TEST_F(Audio, CaptureEncodesTheToneAtTheCaptureRateAndResampled) {
  const CaptureCase cases[] = {
      {"g711a at the capture rate", 1, 8000, 324, 50, "resampEnable:0", "ffmpeg -v error -y -f alaw -ar 8000 -ac 1 -i in.bin -f s16le out.pcm", 4},
      {"g711u resampled to 16 kHz", 2, 16000, 324, 95, "resampEnable:1  inSamp:8000  outSamp:16000  inNum:160  outNum:320", "ffmpeg -v error -y -f mulaw -ar 16000 -ac 1 -i in.bin -f s16le out.pcm", 4},
      {"adpcm at the capture rate", 3, 8000, 168, 50, "resampEnable:0", "sox -t ima -r 8000 -c 1 in.bin -t s16 out.pcm", 8},
      {"aac resampled to 48 kHz", 22, 48000, 0, 85, "resampEnable:1  inSamp:8000  outSamp:48000  inNum:170  outNum:1024", "ffmpeg -v error -y -f aac -i in.bin -f s16le -ac 1 out.pcm", 0},
  };
  for (const CaptureCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_host.Reset();
    Feed(1000, 2);
    ASSERT_EQ(media_StartAIChn(0, 0), 0);
    AencParam p = Param(c.type, c.rate);
    ASSERT_EQ(qxmedia_StartAenc(0, &p), 0);
    EXPECT_TRUE(Has(Status(), c.resample)) << Status();
    Go();
    WaitFrames(c.minFrames);
    EXPECT_EQ(qxmedia_StopAenc(0), 0);
    EXPECT_EQ(media_StopAIChn(0), 0);

    std::vector<uint8_t> stream;
    for (size_t i = 0; i < g_host.frames.size(); ++i) {
      EXPECT_EQ(g_host.seqs[i], i);
      const auto &f = g_host.frames[i];
      if (c.frameBytes != 0) {
        EXPECT_EQ(f.size(), c.frameBytes);
      }
      stream.insert(stream.end(), f.begin() + static_cast<long>(c.head), f.end());
    }
    ASSERT_TRUE(qxtest::WriteBytes("in.bin", stream.data(), stream.size()));
    int st = 0;
    qxtest::Run(c.decode, &st);
    ASSERT_EQ(st, 0);
    auto pcm = qxtest::ReadPcm("out.pcm");
    EXPECT_NEAR(qxtest::ToneHz(pcm, c.rate, pcm.size() / 10), 1000, 10);
  }
}

TEST_F(Audio, SlowOrFailingHostNeverStallsCaptureAndKeepsTheSequence) {
  g_host.delayMs = 40;
  g_host.failSeq = 1;
  Feed(1000, 2);  // 50 capture frames
  ASSERT_EQ(media_StartAIChn(0, 0), 0);
  AencParam p = Param(1, 8000);
  ASSERT_EQ(qxmedia_StartAenc(0, &p), 0);
  Go();
  // Capture takes every frame while the host is still busy with the first.
  ASSERT_TRUE(qxtest::WaitFor([] {
    MimodelAi s;
    mimodel_ai_state(0, &s);
    return s.framesOut >= 50;
  }));
  EXPECT_LT(g_host.Count(), 25u);
  g_host.delayMs = 0;
  WaitFrames(50);
  for (size_t i = 0; i < g_host.seqs.size(); ++i) EXPECT_EQ(g_host.seqs[i], i);
  EXPECT_TRUE(Has(Status(), "0\tg711a\t8000\t320\t49\t1\t324\n")) << Status();
  EXPECT_EQ(qxmedia_StopAenc(0), 0);
  EXPECT_EQ(media_StopAIChn(0), 0);
}

TEST_F(Audio, CaptureRefusals) {
  EXPECT_EQ(media_StartAIChn(1, 8000), -1);  // one input row: channel 0 only
  EXPECT_EQ(qxmedia_StopAenc(0), -1);        // never started
  AencParam p = Param(1, 8000);
  EXPECT_EQ(qxmedia_StartAenc(0, &p), -1);  // no capture on the channel
  AencParam aac16 = Param(22, 16000);
  ASSERT_EQ(media_StartAIChn(0, 8000), 0);
  EXPECT_EQ(media_StartAIChn(0, 8000), 0);  // already running: nothing changes
  EXPECT_EQ(qxmedia_StartAenc(0, &aac16), -1);
  AencParam bad = Param(7, 8000);
  EXPECT_EQ(qxmedia_StartAenc(0, &bad), -1);
  ASSERT_EQ(qxmedia_StartAenc(0, &p), 0);
  EXPECT_EQ(qxmedia_StartAenc(0, &p), 0);
  EXPECT_EQ(mimodel_log_count("MI_AI_Enable"), 1);
  EXPECT_EQ(media_StopAIChn(0), -1);  // still feeds its encoder
  EXPECT_EQ(qxmedia_StopAenc(0), 0);
  EXPECT_EQ(media_StopAIChn(0), 0);
  EXPECT_EQ(mimodel_log_count("MI_AI_Disable"), 1);
}

TEST_F(Audio, FailedFrameReadsDoNotSpin) {
  mimodel_fault("MI_AI_GetFrame", 0, 0x5A5A, 1000000);
  ASSERT_EQ(media_StartAIChn(0, 8000), 0);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_LT(mimodel_log_count("MI_AI_GetFrame"), 100);  // a busy loop makes thousands
  EXPECT_EQ(media_StopAIChn(0), 0);
}

TEST_F(Audio, LateThreadsKeepWhatTheyUseUntilTheyStop) {
  // A capture thread stuck in the SoC call: the channel stays.
  mimodel_ai_stall(0, 1);
  ASSERT_EQ(media_StartAIChn(0, 8000), 0);
  ASSERT_TRUE(qxtest::WaitFor([] {
    MimodelAi s;
    mimodel_ai_state(0, &s);
    return s.waiting == 1;
  }));
  EXPECT_EQ(media_StopAIChn(0), -1);
  EXPECT_TRUE(Has(Status(), "createNum:1"));
  mimodel_ai_stall(0, 0);
  EXPECT_EQ(media_StopAIChn(0), 0);
  EXPECT_TRUE(Has(Status(), "createNum:0"));

  // A recombine thread stuck in the host's callback: the encoder stays.
  Feed(1000, 1);
  g_host.block = true;
  ASSERT_EQ(media_StartAIChn(0, 8000), 0);
  AencParam p = Param(1, 8000);
  ASSERT_EQ(qxmedia_StartAenc(0, &p), 0);
  Go();
  ASSERT_TRUE(qxtest::WaitFor([] { return g_host.inside.load(); }));
  EXPECT_EQ(qxmedia_StopAenc(0), -1);
  EXPECT_TRUE(Has(Status(), "bind0: ModId-aenc"));
  {
    std::lock_guard<std::mutex> g(g_host.lock);
    g_host.block = false;
  }
  g_host.cv.notify_all();
  EXPECT_EQ(qxmedia_StopAenc(0), 0);
  EXPECT_EQ(media_StopAIChn(0), 0);
}

// Encoded frames of a tone, as the plug-in makes them.
std::vector<std::vector<uint8_t>> Encoded(int type, int law, int rate, int hz, int seconds) {
  int pt = type == QX_ACODEC_AAC ? 1024 : (rate >= 32000 ? 480 : 320);
  qxtest::Codec c(type, law, rate, pt);
  return c.Encode(qxtest::Sine(hz, rate, rate * seconds));
}

TEST_F(Audio, DecodedFramesPlayWithResamplingMuteCountdownAndVolume) {
  struct {
    int type, rate, codec, law;
    bool resample;
  } cases[] = {{1, 8000, QX_ACODEC_G711, 0, true},
               {2, 48000, QX_ACODEC_G711, 1, false},
               {3, 16000, QX_ACODEC_ADPCM, 0, true},
               {22, 48000, QX_ACODEC_AAC, 0, false}};
  ASSERT_EQ(media_StartAoChn(0, 0, 0), 0);
  EXPECT_EQ(media_GetAoDevSample(0), 48000);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.rate));
    Played();  // drop what an earlier case left
    ASSERT_EQ(media_CreateAdec(c.type, c.rate), 0);
    mimodel_log_clear();
    ASSERT_EQ(media_AdecBindAo(0, 0, 0), 0);
    uint32_t before = Ao().framesSent;
    EXPECT_EQ(mimodel_log_find("MI_AO_EnableReSmp", 0) >= 0, c.resample);
    EXPECT_EQ(Ao().resample, c.resample ? 1 : 0);
    auto frames = Encoded(c.codec, c.law, c.rate, 1000, 1);
    // One push per frame, all at once: AAC frames differ in length and still
    // each is decoded whole.
    for (const auto &f : frames)
      ASSERT_EQ(media_AdecSendStream(0, f.data(), static_cast<int>(f.size())), 0);
    ASSERT_TRUE(qxtest::WaitFor([&] { return Ao().framesSent >= before + 16; })) << Ao().framesSent;
    auto played = Played();
    ASSERT_GE(played.size(), 8u * 2048);
    // The five frames after the bind are muted; the sixth has the sound
    // (a device frame is 2048 samples, a resampled one within a sample of it).
    const size_t perFrame = 2048;
    bool silent = true;
    for (size_t i = 0; i < 5 * (perFrame - 4); ++i) silent = silent && played[i] == 0;
    EXPECT_TRUE(silent);
    int loud = 0;
    for (size_t i = 5 * (perFrame + 4); i < 6 * (perFrame - 4); ++i)
      loud = std::max(loud, std::abs(static_cast<int>(played[i])));
    EXPECT_GT(loud, 1000);
    EXPECT_NEAR(qxtest::ToneHz(played, 48000, 6 * perFrame), 1000, 10);
    // Volume 200 came back with the sixth frame: 200 / 5 - 28 dB.
    EXPECT_GE(mt::Find(mt::Log(), "MI_AO_SetVolume(3 12)"), 0);
    EXPECT_EQ(AdecCounter("decErr"), 0);
    // Playing 16 frames does not mean every push is decoded yet (a slow
    // machine or qemu): wait for the count, then check it.
    qxtest::WaitFor([&] { return AdecCounter("decCnt") >= static_cast<int>(frames.size()); });
    EXPECT_EQ(AdecCounter("decCnt"), static_cast<int>(frames.size()));
    EXPECT_EQ(media_DestoryAdec(0), -1);  // still bound
    EXPECT_EQ(media_StopAoChn(0, 0), -1);
    ASSERT_EQ(media_AdecUnBindAo(0, 0, 0), 0);
    EXPECT_EQ(Ao().resample, 0);
    ASSERT_EQ(media_DestoryAdec(0), 0);
  }
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
}

TEST_F(Audio, VolumeMapsToDecibelsAndWaitsForTheCountdown) {
  ASSERT_EQ(media_StartAoChn(0, 0, 0), 0);  // starts muted: the countdown runs
  mimodel_log_clear();
  EXPECT_EQ(media_SetAoChnVolume(0, 0, 150), 0);
  EXPECT_EQ(mimodel_log_count("MI_AO_SetVolume"), 0);  // only stored
  EXPECT_TRUE(Has(Status(), "\tmono\t150\t5\t"));
  // Bind, feed: the countdown ends and 150 is applied (150 / 5 - 28 = 2 dB).
  ASSERT_EQ(media_CreateAdec(1, 8000), 0);
  ASSERT_EQ(media_AdecBindAo(0, 0, 0), 0);
  for (const auto &f : Encoded(QX_ACODEC_G711, 0, 8000, 1000, 1))
    media_AdecSendStream(0, f.data(), static_cast<int>(f.size()));
  ASSERT_TRUE(qxtest::WaitFor([] { return mimodel_log_find("MI_AO_SetVolume", 0) >= 0; }));
  auto log = mt::Log();
  EXPECT_GE(mt::Find(log, "MI_AO_SetVolume(3 2)"), 0);
  struct {
    int volume;
    const char *call;
  } map[] = {{255, "MI_AO_SetVolume(3 23)"}, {0, "MI_AO_SetMute(3 1)"}, {100, "MI_AO_SetVolume(3 -8)"},
             {1, "MI_AO_SetVolume(3 -28)"}, {400, "MI_AO_SetVolume(3 23)"}};
  for (const auto &m : map) {
    mimodel_log_clear();
    EXPECT_EQ(media_SetAoChnVolume(0, 0, m.volume), 0);
    EXPECT_GE(mt::Find(mt::Log(), m.call), 0) << m.volume;
  }
  EXPECT_EQ(Ao().mute, 0);
  EXPECT_EQ(Ao().volumeDb, 23);
  EXPECT_EQ(media_SetAoChnVolume(5, 0, 10), -1);
  ASSERT_EQ(media_AdecUnBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_DestoryAdec(0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
}

TEST_F(Audio, LoopbackPlaysTheInputAndTheTaskTakesOneSource) {
  Feed(1000, 2);
  ASSERT_EQ(media_StartAIChn(0, 8000), 0);
  ASSERT_EQ(media_StartAoChn(0, 0, 0), 0);
  ASSERT_EQ(media_AiBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_AiBindAo(0, 0, 0), 0);  // bound already: nothing changes
  Go();
  EXPECT_TRUE(Has(Status(), "bind0: ModId-ao DevId-3 ChnId-0 PortId-0"));
  ASSERT_TRUE(qxtest::WaitFor([] { return Ao().framesSent >= 30; }));
  auto played = Played();
  EXPECT_NEAR(qxtest::ToneHz(played, 48000, 6 * 2046), 1000, 10);
  ASSERT_EQ(media_CreateAdec(1, 8000), 0);
  EXPECT_EQ(media_AdecBindAo(0, 0, 0), -1);  // the task plays loopback
  EXPECT_EQ(media_StopAoChn(0, 0), -1);
  EXPECT_EQ(media_StopAIChn(0), -1);
  ASSERT_EQ(media_AiUnBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_AdecBindAo(0, 0, 0), 0);  // free again
  EXPECT_EQ(media_AdecUnBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_DestoryAdec(0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
  EXPECT_EQ(media_StopAIChn(0), 0);
}

TEST_F(Audio, OutputRefusals) {
  EXPECT_EQ(media_GetAoDevSample(0), 48000);  // no object
  EXPECT_EQ(media_StopAoChn(0, 0), -1);
  EXPECT_EQ(media_DestoryAdec(0), -1);
  EXPECT_EQ(media_AdecSendStream(0, reinterpret_cast<const uint8_t *>("x"), 1), -1);
  ASSERT_EQ(media_StartAoChn(0, 0, 0), 0);
  EXPECT_EQ(media_StartAoChn(0, 0, 0), -1);
  EXPECT_EQ(media_StartAoChn(1, 0, 0), -1);
  EXPECT_EQ(media_CreateAdec(22, 16000), -1);
  EXPECT_EQ(media_CreateAdec(9, 8000), -1);
  ASSERT_EQ(media_CreateAdec(1, 8000), 0);
  EXPECT_EQ(media_CreateAdec(1, 8000), -1);
  EXPECT_EQ(media_AdecBindAo(0, 1, 0), -1);  // no such decoder
  // Bound and never fed: the playback task waits for its pre-fill and still
  // stops when asked.
  ASSERT_EQ(media_AdecBindAo(0, 0, 0), 0);
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(media_AdecUnBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_DestoryAdec(0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
  // A SoC failure at start leaves nothing behind.
  mimodel_fault("MI_AO_Enable", -1, 0x77, 1);
  EXPECT_EQ(media_StartAoChn(0, 0, 0), 0x77);
  EXPECT_EQ(media_StartAoChn(0, 0, 0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
}

TEST_F(Audio, StatusTextCarriesTheAudioBlockCutAtTheEnd) {
  ASSERT_EQ(media_StartAoChn(0, 0, 0), 0);
  ASSERT_EQ(media_CreateAdec(2, 8000), 0);
  ASSERT_EQ(media_AdecBindAo(0, 0, 0), 0);
  std::string full = Status();
  for (const char *part : {"aiGlobalInfo:[bDevEnable:0 aiChnMaxNum:1 createNum:0", "aencInfo",
                           "0\tg711u\t8000\t1\t0\t0\t0\t", "ao\t3\t0\t0\n", "logDev:0 logChn:0",
                           "3\t1\t1\tmono\t200\t5\t1\t8000\t48000\t341\t2048\t1\t682\t200",
                           "buildInfo"})
    EXPECT_TRUE(Has(full, part)) << part << "\n" << full;
  size_t cut = full.find("aoInfo") + 3;
  std::vector<char> buf(cut + 64, 'X');
  qxmedia_GetDebugInfo(buf.data(), static_cast<int>(cut));
  EXPECT_EQ(std::string(buf.data()), full.substr(0, cut - 1));
  for (size_t i = cut; i < buf.size(); ++i) ASSERT_EQ(buf[i], 'X') << i;
  EXPECT_EQ(media_AdecUnBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_DestoryAdec(0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
}

// Every thread of the pipeline at once: capture, resample and recombine
// feed the host, the host pushes what it got into the decoder, decode and
// playback play it, and the host reads the status text meanwhile.
TEST_F(Audio, WholePipelineCapturesEncodesDecodesAndPlays) {
  Feed(1000, 3);
  ASSERT_EQ(media_StartAIChn(0, 8000), 0);
  ASSERT_EQ(media_StartAoChn(0, 0, 0), 0);
  ASSERT_EQ(media_CreateAdec(2, 16000), 0);
  ASSERT_EQ(media_AdecBindAo(0, 0, 0), 0);
  AencParam p = Param(2, 16000);
  ASSERT_EQ(qxmedia_StartAenc(0, &p), 0);
  Go();
  size_t pushed = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pushed < 140 && std::chrono::steady_clock::now() < deadline) {
    std::vector<std::vector<uint8_t>> batch;
    {
      std::lock_guard<std::mutex> g(g_host.lock);
      batch.assign(g_host.frames.begin() + static_cast<long>(pushed), g_host.frames.end());
    }
    for (const auto &f : batch) media_AdecSendStream(0, f.data(), static_cast<int>(f.size()));
    pushed += batch.size();
    Status();
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_GE(pushed, 140u);
  ASSERT_TRUE(qxtest::WaitFor([] { return Ao().framesSent >= 60; })) << Ao().framesSent;
  auto played = Played();
  EXPECT_NEAR(qxtest::ToneHz(played, 48000, 6 * 2048), 1000, 10);
  EXPECT_EQ(qxmedia_StopAenc(0), 0);
  EXPECT_EQ(media_AdecUnBindAo(0, 0, 0), 0);
  EXPECT_EQ(media_DestoryAdec(0), 0);
  EXPECT_EQ(media_StopAoChn(0, 0), 0);
  EXPECT_EQ(media_StopAIChn(0), 0);
}

}  // namespace
