// Audio side of the library: the one-time set-up of the four modules, the
// thread helpers of the pipeline and the audio status text.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "audio_internal.h"
#include "qx_detached.h"

// Holds the state of the four audio modules and fills it from one use-case configuration.
// media_audio_init fetches that configuration and sets up input, encoder, decoder and output in
// this order, each behind its own setUp flag, so later calls leave finished modules alone. Threads
// are started detached, so they cannot be joined: stopping one means a handshake over an atomic
// state that the thread itself must set to stopped. The status query lets the four modules append
// their text, one after another, to the caller's buffer.
AiModule g_aiMod;
AencModule g_aencMod;
AdecModule g_adecMod;
AoModule g_aoMod;

// A size of zero or less gives null, which also keeps a negative value from turning into a huge
// size_t. Buffers from here go back through AudioBufFree.
void *AudioBuf(int bytes, int line) {
  return bytes > 0 ? MppMem_Calloc(1, static_cast<size_t>(bytes), "src/qx_media_audio", line)
                   : nullptr;
}

void AudioBufFree(void *buf, int line) { MppMem_Free(buf, "src/qx_media_audio", line); }

void StatusText::Add(const char *format, ...) {
  if (full_ || size_ <= 0) return;
  va_list ap;
  va_start(ap, format);
  // vsnprintf returns the length the whole text would have had, not what it stored. With size_ 16
  // and len_ 10 there is room for 6 bytes; a 6-character text keeps only 5 beside the terminator,
  // so len_ becomes 15 and later calls add nothing.
  int n = std::vsnprintf(buf_ + len_, static_cast<size_t>(size_ - len_), format, ap);
  va_end(ap);
  if (n < 0) return;
  if (n >= size_ - len_) {  // cut at the buffer's end
    len_ = size_ - 1;
    full_ = true;
  } else {
    len_ += n;
  }
}

// A state other than running or stop-asked means the thread is not there;
// a thread that was asked before and has not finished is waited for again,
// so nothing it uses is freed under it.
int media_waitTaskStop(std::atomic<int> *state) {
  int expected = kTaskRunning;
  // On failure the exchange puts the actual state into expected, so the second test can tell a
  // stop already asked for from a thread that is gone.
  if (!state->compare_exchange_strong(expected, kTaskStopAsked) && expected != kTaskStopAsked)
    return 0;
  // Twenty sleeps of 10 ms give the thread about 200 ms. On -1 it may still be running, so the
  // caller must keep everything it uses; the state stays stop-asked and the call can be repeated.
  for (int i = 0; i < 20; ++i) {
    usleep(10000);
    if (state->load() == kTaskStopped) return 0;
  }
  MEDIA_ERR("%s(%d): stop task time out!", __func__, __LINE__);
  return -1;
}

uint64_t media_GetRelTimeMs() {
  auto now = []() -> uint64_t {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  };
  // The first call fixes the base, so times count from then: with a base of 5000 ms, a reading of
  // 5250 returns 250.
  static const uint64_t base = now();
  uint64_t t = now();
  return t >= base ? t - base : 0;
}

namespace {

struct ThreadStart {
  void (*fn)(void *);
  void *arg;
};

void *ThreadMain(void *p) {
  ThreadStart s = *static_cast<ThreadStart *>(p);
  // The start block is copied and freed before fn runs, since fn may run for as long as the thread
  // lives.
  delete static_cast<ThreadStart *>(p);
  s.fn(s.arg);
  return nullptr;
}

int media_aiInit(const AudioUsecaseCfg *cfg) {
  if (cfg == nullptr) {
    MEDIA_ERR("%s(%d): Input err!", __func__, __LINE__);
    return -1;
  }
  // Clearing first keeps a repeated set-up from listing the devices twice.
  g_aiMod.devs.clear();
  for (int i = 0; i < cfg->aiCnt; ++i) {
    const AudioDevCfg &row = cfg->ai[i];
    g_aiMod.devs.push_back(AiDevAttr{i, row.chnCnt, row.devId, i, row.optCnt, row.sampleRate,
                                     row.workMode, row.soundMode, row.acodecType});
  }
  g_aiMod.aiChnMaxNum = cfg->aiCnt;
  g_aiMod.setUp = 1;
  return 0;
}

int media_aoInit(const AudioUsecaseCfg *cfg) {
  if (cfg == nullptr || cfg->aoCnt > 1) {
    MEDIA_ERR("%s(%d): Input err!", __func__, __LINE__);
    return -1;
  }
  for (int i = 0; i < cfg->aoCnt; ++i) {
    const AudioDevCfg &row = cfg->ao[i];
    AoDevAttr &d = g_aoMod.devs[i];
    d.chnCnt = row.chnCnt;
    d.optCnt = row.optCnt;
    d.devId = row.devId;
    d.sampleRate = row.sampleRate;
    d.workMode = row.workMode;
    d.soundMode = row.soundMode;
    d.acodecType = row.acodecType;
    d.volume = 200;
    d.muteSta = -1;
  }
  g_aoMod.devCnt = cfg->aoCnt;
  g_aoMod.setUp = 1;
  return 0;
}

}  // namespace

int media_startThread(void (*fn)(void *), void *arg) {
  // The block lives on the heap because the caller may return before the thread reads it.
  // ThreadMain frees it; only a failed start frees it here.
  auto *s = new (std::nothrow) ThreadStart{fn, arg};
  if (s == nullptr) return -1;
  if (qx_start_detached(ThreadMain, s) != 0) {
    delete s;
    return -1;
  }
  return 0;
}

int media_audio_init() {
  AudioUsecaseCfg *cfg = nullptr;
  int r = usecase_cfg_audio(&cfg);
  if (r != 0) {
    MEDIA_ERR("%s(%d): usecase_cfg_audio err!", __func__, __LINE__);
    return r;
  }
  if (!g_aiMod.setUp && media_aiInit(cfg) != 0) {
    MEDIA_ERR("%s(%d): media_aiInit err!", __func__, __LINE__);
    return -1;
  }
  if (!g_aencMod.setUp) {
    g_aencMod.codec = cfg->codec;
    g_aencMod.setUp = 1;
  }
  if (!g_adecMod.setUp) {
    g_adecMod.codec = cfg->codec;
    g_adecMod.slot = -1;
    g_adecMod.setUp = 1;
  }
  // If this step fails, the three modules before it stay set up, and the next call has only the
  // output left to do.
  if (!g_aoMod.setUp && media_aoInit(cfg) != 0) {
    MEDIA_ERR("%s(%d): media_aoInit err!", __func__, __LINE__);
    return -1;
  }
  return 0;
}

int media_audioGetDebugInfo(char *buf, int size) {
  if (buf == nullptr || size < 1) return 0;
  buf[0] = '\0';
  int len = 0;
  int (*const sections[])(char *, int) = {media_aiStatusText, media_aencStatusText,
                                          media_adecStatusText, media_aoStatusText};
  for (auto section : sections) {
    // One byte is kept for the terminator: with size 100 the loop ends once len reaches 99.
    if (len >= size - 1) break;
    len += section(buf + len, size - len);
  }
  return len;
}

extern "C" {

int media_SetAudioAlgParam(void) { return 0; }
int qxmedia_ClearAenc(void) { return 0; }
int media_GetAoChnBufState(void) { return 0; }
int media_GetAoChnBufNum(void) { return 0; }
int qxmedia_AoInit(void) { return 0; }

}  // extern "C"
