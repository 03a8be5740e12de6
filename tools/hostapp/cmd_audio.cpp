// "audio": the media library's audio side on the media model. capture: a WAV
// file through the model's input into an encoded file; play: an encoded file
// through the decoder into a WAV file of what the output played; loop: a WAV
// file from the input straight to the output.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostapp.h"
#include "mi_model_audio.h"
#include "qx_media_audio.h"

namespace {

// WAV input is resampled to this rate before it is queued, and StartAI is opened with the same
// number, so the two must change together.
constexpr int kInputRate = 8000;   // the board's input device
// Nothing here converts played samples to this rate. It goes into the header of the output WAV, so
// it has to match what the model's output really records.
constexpr int kOutputRate = 48000; // the board's output device
constexpr int kOutputDev = 3;

// ---- WAV files (16-bit PCM) ----

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Appends to *out without clearing it. An empty file still gives true, with no bytes added.
bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// The first channel of a 16-bit PCM WAV file.
bool ReadWav(const std::string &path, std::vector<int16_t> *pcm, int *rate) {
  std::vector<uint8_t> b;
  // Twelve bytes cover the RIFF tag, its size and the WAVE tag, so the length test has to come
  // before both compares.
  if (!ReadFile(path, &b) || b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return false;
  int channels = 0, bits = 0;
  // Walks the chunks after the 12-byte header. Each has a 4-byte tag and a 4-byte length, and the
  // loop condition keeps those eight bytes inside the buffer.
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len = Le32(&b[at + 4]);
    size_t body = at + 8;
    // A length that runs past the end of the file is cut to what is there, so a truncated
    // recording still yields its samples and the reads below stay in bounds.
    if (len > b.size() - body) len = static_cast<uint32_t>(b.size() - body);
    // The last field read is at offset 14 and two bytes long, hence the minimum of 16.
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && len >= 16) {
      if (Le16(&b[body]) != 1) return false;  // PCM only
      channels = Le16(&b[body + 2]);
      *rate = static_cast<int>(Le32(&b[body + 4]));
      bits = Le16(&b[body + 14]);
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      // A data chunk that comes before fmt finds channels still 0 and is refused, which also keeps
      // the division below from dividing by zero.
      if (channels < 1 || bits != 16) return false;
      // A frame is one sample for every channel. In stereo, 4002 bytes give 4002 / 4 = 1000
      // frames; the two spare bytes are dropped and the first channel is read at every fourth
      // byte.
      size_t frames = len / (2u * static_cast<unsigned>(channels));
      pcm->resize(frames);
      for (size_t i = 0; i < frames; ++i)
        (*pcm)[i] = static_cast<int16_t>(Le16(&b[body + 2 * i * static_cast<size_t>(channels)]));
      // ToRate divides by this value, so zero is refused, as is a rate too large for an int, which
      // the cast turns negative.
      return *rate > 0;
    }
    // Chunks are padded to an even length: one of 5 bytes is followed by a pad byte, so the next
    // starts at body + 6.
    at = body + len + (len & 1);
  }
  return false;
}

// Writes mono 16-bit samples. The header goes out first with its final sizes, so the file is never
// rewound; the closing flush decides the result.
bool WriteWav(const std::string &path, const std::vector<int16_t> &pcm, int rate) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  auto u32 = [f](uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto u16 = [f](uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  // Counts the bytes after this field: 4 for WAVE, 24 for the fmt chunk and 8 for the data header,
  // plus the samples. 100 samples give 200 data bytes and 236 here.
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  // Bytes per second: one channel of two bytes, so 48000 Hz gives 96000. The next two values,
  // bytes per frame and bits per sample, must agree with it.
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  for (int16_t s : pcm) u16(static_cast<uint16_t>(s));
  return std::fclose(f) == 0;
}

// ---- the library and the model, looked up at run time ----

struct Api {
  // These signatures are written by hand and the lookup goes by name alone, so each must match the
  // library's own declaration.
  int (*VbInit)();
  int (*Init)();
  int (*StartAI)(int, int);
  int (*StopAI)(int);
  int (*StartAenc)(int, const AencParam *);
  int (*StopAenc)(int);
  int (*CreateAdec)(int, int);
  int (*DestroyAdec)(int);
  int (*AdecSend)(int, const uint8_t *, int);
  int (*StartAo)(int, int, int);
  int (*StopAo)(int, int);
  int (*AdecBindAo)(int, int, int);
  int (*AdecUnBindAo)(int, int, int);
  int (*AiBindAo)(int, int, int);
  int (*AiUnBindAo)(int, int, int);
  int (*DebugInfo)(char *, int);
  void *(*ResamplerInit)(uint32_t, uint32_t, uint32_t, int, int *);
  int (*ResampleInt)(void *, uint32_t, const int16_t *, uint32_t *, int16_t *, uint32_t *);
  void (*ResamplerDestroy)(void *);
  // From here on the entries are the model's controls, which Load searches for in the whole
  // process and not in the media library.
  void (*Clock)(int);
  void (*Samples)(int, const int16_t *, int);
  void (*Pause)(int, int);
  int (*AiState)(int, MimodelAi *);
  int (*AoTake)(int, int16_t *, int);
  int (*AoRecorded)(int);
};

using hostapp::Sym;

// The chain stops at the first name that is not found and leaves the later pointers unset, so the
// table may be used only after a true result.
bool Load(Api *a) {
  void *lib = hostapp::LoadMediaLibrary();
  if (lib == nullptr) return false;
  return Sym(lib, "qxmedia_VbInit", &a->VbInit) &&
         Sym(lib, "qxmedia_Init", &a->Init) && Sym(lib, "media_StartAIChn", &a->StartAI) &&
         Sym(lib, "media_StopAIChn", &a->StopAI) && Sym(lib, "qxmedia_StartAenc", &a->StartAenc) &&
         Sym(lib, "qxmedia_StopAenc", &a->StopAenc) && Sym(lib, "media_CreateAdec", &a->CreateAdec) &&
         Sym(lib, "media_DestoryAdec", &a->DestroyAdec) &&
         Sym(lib, "media_AdecSendStream", &a->AdecSend) && Sym(lib, "media_StartAoChn", &a->StartAo) &&
         Sym(lib, "media_StopAoChn", &a->StopAo) && Sym(lib, "media_AdecBindAo", &a->AdecBindAo) &&
         Sym(lib, "media_AdecUnBindAo", &a->AdecUnBindAo) && Sym(lib, "media_AiBindAo", &a->AiBindAo) &&
         Sym(lib, "media_AiUnBindAo", &a->AiUnBindAo) && Sym(lib, "qxmedia_GetDebugInfo", &a->DebugInfo) &&
         Sym(lib, "speex_resampler_init", &a->ResamplerInit) &&
         Sym(lib, "speex_resampler_process_int", &a->ResampleInt) &&
         Sym(lib, "speex_resampler_destroy", &a->ResamplerDestroy) &&
         Sym(RTLD_DEFAULT, "mimodel_audio_clock", &a->Clock) &&
         Sym(RTLD_DEFAULT, "mimodel_ai_samples", &a->Samples) &&
         Sym(RTLD_DEFAULT, "mimodel_ai_pause", &a->Pause) &&
         Sym(RTLD_DEFAULT, "mimodel_ai_state", &a->AiState) &&
         Sym(RTLD_DEFAULT, "mimodel_ao_take", &a->AoTake) &&
         Sym(RTLD_DEFAULT, "mimodel_ao_recorded", &a->AoRecorded);
}

struct TypeName {
  const char *name;
  int code;
};
// Gives --type its words. AudioCmd marks an unknown word with -1, so a code added here must not be
// negative.
const TypeName kTypes[] = {{"g711a", MEDIA_AUDIO_G711A}, {"g711u", MEDIA_AUDIO_G711U},
                           {"adpcm", MEDIA_AUDIO_ADPCM}, {"aac", MEDIA_AUDIO_AAC}};

// The input at the device's rate, resampled by the library's own speexdsp.
std::vector<int16_t> ToRate(const Api &a, const std::vector<int16_t> &in, int from, int to) {
  if (from == to || in.empty()) return in;
  int err = 0;
  void *st = a.ResamplerInit(1, static_cast<uint32_t>(from), static_cast<uint32_t>(to), 10, &err);
  // An empty result stands for a resampler that could not be created.
  if (st == nullptr) return {};
  // Room for the scaled length plus a margin of 64: 44100 samples from 44100 to 8000 Hz get 8064
  // places.
  std::vector<int16_t> out(in.size() * static_cast<size_t>(to) / static_cast<size_t>(from) + 64);
  // Both lengths go in as what is available and come back as what was used, so outLen then holds
  // the number of samples really produced.
  uint32_t inLen = static_cast<uint32_t>(in.size()), outLen = static_cast<uint32_t>(out.size());
  a.ResampleInt(st, 0, in.data(), &inLen, out.data(), &outLen);
  a.ResamplerDestroy(st);
  out.resize(outLen);
  return out;
}

// Shared between the encoder's callback and AudioCmd. The counters are changed under the lock, and
// the file must stay open for as long as the encoder can call OnFrame.
struct Sink {
  std::mutex lock;
  FILE *file = nullptr;
  int frames = 0;
  size_t bytes = 0;
};
Sink g_sink;

// Writes the frames back to back with no lengths between them; SplitFrames later finds the borders
// again from type and rate. The counters move only after a complete write.
int OnFrame(int, const AudioStreamFrame *f) {
  std::lock_guard<std::mutex> g(g_sink.lock);
  if (std::fwrite(f->pData, 1, f->u32Len, g_sink.file) != f->u32Len) return -1;
  ++g_sink.frames;
  g_sink.bytes += f->u32Len;
  return 0;
}

// Waits until `value` stops changing for a while (the work has drained).
template <typename F>
void Settle(F value, int quietMs, int limitMs) {
  // Samples the value every 10 ms and restarts the quiet period at each change. With quietMs 400
  // and the last change at 1000 ms, it returns just after 1400 ms. Reaching limitMs also returns,
  // and the caller is not told which of the two happened.
  auto start = std::chrono::steady_clock::now();
  auto last = value();
  auto since = start;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto now = std::chrono::steady_clock::now();
    auto v = value();
    if (v != last) {
      last = v;
      since = now;
    }
    if (now - since > std::chrono::milliseconds(quietMs) ||
        now - start > std::chrono::milliseconds(limitMs))
      return;
  }
}

std::vector<int16_t> TakePlayed(const Api &a) {
  std::vector<int16_t> out;
  // The output gives no end signal here, so playback counts as finished once the recorded count
  // has stood still for 400 ms, or after ten minutes.
  Settle([&a] { return a.AoRecorded(kOutputDev); }, 400, 600000);
  out.resize(static_cast<size_t>(a.AoRecorded(kOutputDev)));
  // The buffer is first sized by the recorded count, then trimmed to the number AoTake says it
  // delivered.
  out.resize(static_cast<size_t>(a.AoTake(kOutputDev, out.data(), static_cast<int>(out.size()))));
  return out;
}

// Encoded frames of a file: fixed-size frames, or ADTS frames for AAC.
std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t> &data, int type, int rate) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at < data.size()) {
    size_t len = 0;
    if (type == MEDIA_AUDIO_AAC) {
      // An ADTS header is at least 7 bytes and begins with 0xFF; anything else ends the split,
      // keeping the frames found so far.
      if (data.size() - at < 7 || data[at] != 0xFF) break;
      // The 13-bit length is spread over three bytes and includes the header. Bytes 0x50, 0x2E,
      // 0x7F give 0 + 368 + 3 = 371.
      len = (static_cast<size_t>(data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5);
    } else {
      // Type and rate must be those the file was captured with, as nothing in the data tells them.
      // 1000 bytes of g711a at 8000 Hz make three frames of 324, and the last 28 bytes are
      // dropped.
      len = rate == 8000 || rate == 16000 ? (type == MEDIA_AUDIO_ADPCM ? 168 : 324)
                                          : (type == MEDIA_AUDIO_ADPCM ? 248 : 484);
    }
    // Also stops on a zero length, which would otherwise keep the loop at the same place forever.
    if (len < 7 || len > data.size() - at) break;
    frames.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len));
    at += len;
  }
  return frames;
}

int Usage() {
  std::fprintf(stderr,
               "usage: audio capture [--type T] [--rate HZ] [--realtime] IN.wav OUT\n"
               "       audio play [--type T] [--rate HZ] [--realtime] IN OUT.wav\n"
               "       audio loop [--realtime] IN.wav OUT.wav\n"
               "types: g711a g711u adpcm aac\n");
  return 2;
}

int AudioCmd(const std::vector<std::string> &args) {
  if (args.empty()) return Usage();
  std::string mode = args[0], in, out;
  int type = MEDIA_AUDIO_G711A, rate = 0;
  bool realtime = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &o = args[i];
    // An option given last, without its value, fails this test and falls through to the "--"
    // branch, which prints the usage.
    bool more = i + 1 < args.size();
    if (o == "--type" && more) {
      type = -1;
      for (const auto &t : kTypes)
        if (args[i + 1] == t.name) type = t.code;
      ++i;
      if (type < 0) return Usage();
    } else if (o == "--rate" && more) {
      if (!hostapp::ParseNumber("audio", o, args[++i], 1, 192000, &rate)) return 2;
    } else if (o == "--realtime") {
      realtime = true;
    } else if (o.compare(0, 2, "--") == 0) {
      return Usage();
    } else if (in.empty()) {
      in = o;
    } else if (out.empty()) {
      out = o;
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty() || (mode != "capture" && mode != "play" && mode != "loop"))
    return Usage();
  // Zero can only mean that --rate was not given, since the parser accepts 1 and up. Choosing the
  // default after the loop lets --type and --rate come in either order.
  if (rate == 0) rate = type == MEDIA_AUDIO_AAC ? 48000 : 8000;

  if (hostapp::StartBase() != 0) return 1;
  Api a{};
  if (!Load(&a)) return 1;
  a.Clock(realtime ? 0 : 1);
  if (a.VbInit() != 0 || a.Init() != 0) {
    std::fprintf(stderr, "media start-up failed\n");
    return 1;
  }
  std::vector<int16_t> input;
  if (mode == "capture" || mode == "loop") {
    int wavRate = 0;
    if (!ReadWav(in, &input, &wavRate)) {
      std::fprintf(stderr, "%s: not a 16-bit PCM WAV file\n", in.c_str());
      return 1;
    }
    input = ToRate(a, input, wavRate, kInputRate);
    a.Pause(0, 1);  // nothing flows before the binds are in place
    a.Samples(0, input.data(), static_cast<int>(input.size()));
    if (a.StartAI(0, kInputRate) != 0) return 1;
  }
  int rc = 0;
  if (mode == "capture") {
    // Opened before the encoder starts because OnFrame writes to it without checking for null.
    g_sink.file = std::fopen(out.c_str(), "wb");
    if (g_sink.file == nullptr) return 1;
    AencParam p;
    std::memset(&p, 0, sizeof p);
    p.m_s32AudioType = type;
    p.m_s32AudioSample = rate;
    p.m_cbkAStream = OnFrame;
    if (a.StartAenc(0, &p) != 0) {
      std::fprintf(stderr, "encoder %d at %d Hz refused\n", type, rate);
      return 1;
    }
    a.Pause(0, 0);
    // The sum changes while either the input still hands out frames or the encoder still delivers
    // them, so the wait ends only when both are still for 500 ms, or after an hour.
    Settle([&a] {
      MimodelAi s;
      a.AiState(0, &s);
      std::lock_guard<std::mutex> g(g_sink.lock);
      return s.framesOut + static_cast<uint32_t>(g_sink.frames);
    }, 500, 3600000);
    // The single | runs both stops even when one fails, and rc ends up nonzero if either did. The
    // file is closed only after the encoder has stopped.
    rc = a.StopAenc(0) | a.StopAI(0);
    std::fclose(g_sink.file);
    std::printf("captured %zu samples at %d Hz into %d frames, %zu bytes\n", input.size(),
                kInputRate, g_sink.frames, g_sink.bytes);
  } else if (mode == "play") {
    std::vector<uint8_t> data;
    if (!ReadFile(in, &data)) return 1;
    auto frames = SplitFrames(data, type, rate);
    if (a.StartAo(0, 0, 0) != 0 || a.CreateAdec(type, rate) != 0 || a.AdecBindAo(0, 0, 0) != 0) {
      std::fprintf(stderr, "decoder %d at %d Hz refused\n", type, rate);
      return 1;
    }
    // The decoder is already bound to the output at this point, so the frames have somewhere to go
    // as they are decoded.
    for (const auto &f : frames) a.AdecSend(0, f.data(), static_cast<int>(f.size()));
    auto played = TakePlayed(a);
    rc = a.AdecUnBindAo(0, 0, 0) | a.DestroyAdec(0) | a.StopAo(0, 0);
    if (!WriteWav(out, played, kOutputRate)) return 1;
    std::printf("played %zu frames: %zu samples at %d Hz\n", frames.size(), played.size(),
                kOutputRate);
  } else {
    if (a.StartAo(0, 0, 0) != 0 || a.AiBindAo(0, 0, 0) != 0) return 1;
    // The input has been held since before StartAI; releasing it only after the bind lets the
    // first samples reach the output too.
    a.Pause(0, 0);
    auto played = TakePlayed(a);
    rc = a.AiUnBindAo(0, 0, 0) | a.StopAo(0, 0) | a.StopAI(0);
    if (!WriteWav(out, played, kOutputRate)) return 1;
    std::printf("looped %zu samples at %d Hz: %zu samples played at %d Hz\n", input.size(),
                kInputRate, played.size(), kOutputRate);
  }
  std::vector<char> text(16384);
  a.DebugInfo(text.data(), static_cast<int>(text.size()));
  // The match starts at the newline before the section name, so the section begins on its own line
  // below the heading. Without a match only the heading is printed.
  const char *audio = std::strstr(text.data(), "\naiGlobalInfo");
  std::printf("== audio status%s", audio ? audio : "\n");
  return rc == 0 ? 0 : 1;
}

}  // namespace

QXHOSTAPP_COMMAND(audio, "audio",
                  "capture|play|loop [--type g711a|g711u|adpcm|aac] [--rate HZ] [--realtime] IN OUT"
                  "  WAV -> input -> encoded file, encoded file -> decoder -> WAV, or WAV -> input"
                  " -> output -> WAV",
                  AudioCmd);
