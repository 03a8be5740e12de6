// Shared internals of the audio side: board configuration, codec table,
// module states, the objects of capture, encoding, decoding and playback.
#ifndef AVPLANE_AUDIO_INTERNAL_H
#define AVPLANE_AUDIO_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "media_internal.h"
#include "mi_audio.h"
#include "qx_acodec.h"
#include "qx_media_audio.h"
#include "ringbuf.h"

using avring::RingBuf;

// Thread registry of libloglane, resolved when the host has it loaded.
extern "C" int ThrInfo_DoRecord(const char *name, int line, void *argument) __attribute__((weak));
extern "C" int ThrInfo_Clear(void) __attribute__((weak));
// A weak function that nothing defines has a null address, so the test makes this a no-op in a
// host without the registry instead of a call to address zero.
inline void AudioThreadRecord(const char *name, int line, void *arg) {
  if (ThrInfo_DoRecord) ThrInfo_DoRecord(name, line, arg);
}
// The decode and playback threads call this themselves, after their loop and before they store
// kTaskStopped.
inline void AudioThreadClear() {
  if (ThrInfo_Clear) ThrInfo_Clear();
}

// Thread states of the audio pipeline.
constexpr int kTaskRunning = 1;
// The thread loops in audio_playback.cpp run while the state equals kTaskRunning, so this value,
// like any other, ends them; the thread then stores kTaskStopped itself.
constexpr int kTaskStopAsked = 2;
// Initial state of a task, and the one media_aoCreateTsk demands before it starts a thread.
constexpr int kTaskStopped = 5;

// Bind module ids.
constexpr int kBindAenc = 30;
constexpr int kBindAo = 5;

constexpr int kEncodedBytes = 12288;  // output buffer of an encoder
constexpr int kResampOutSamples = 6144;
// Sizes the per-channel buffer and ring arrays of RecombCtx and ResampCtx, so a larger chnCnt
// would index past their ends.
constexpr int kMaxPcmChannels = 2;

struct AudioDevCfg {
  int devId, chnCnt, optCnt, workMode, soundMode, acodecType, sampleRate;
};

// Entry points of one codec family. media_CreateAdec copies the table into the decoder object, and
// the playback code tests a pointer for null before it calls through it.
struct AudioCodecPair {
  AudioCoderOpenFn openEncoder;
  AudioCoderCloseFn closeEncoder;
  AudioFrameEncodeFn frameEncode;
  AudioCoderOpenFn openDecoder;
  AudioCoderCloseFn closeDecoder;
  AudioFrameDecodeFn frameDecode;
};

// Pairs in table order: plug-in type 1 (G.711), 0 (ADPCM), 3 (AAC).
struct AudioCodecOps {
  // The position is not the plug-in type: AAC has type 3 but sits at index 2, so media_CreateAdec
  // looks a pair up with media_audioPair instead of indexing by type.
  AudioCodecPair pair[3];
};

// There is room for one input and one output device, so aiCnt and aoCnt must not exceed 1.
struct AudioUsecaseCfg {
  int setUp;
  int aiCnt;
  AudioDevCfg ai[1];
  int aoCnt;
  AudioDevCfg ao[1];
  AudioCodecOps codec;
  void *library;
  int (*encoderInit)(AudioEncoderRec *);
  int (*decoderInit)(AudioDecoderRec *);
};

struct AiDevAttr {
  int index, chnCnt, devId, chnId, optCnt, sampleRate, workMode, soundMode, acodecType;
};

// The mutex makes this type non-copyable. Tasks point at the entry in g_aoMod.devs, so volume and
// mute state belong to the device and outlive an output object.
struct AoDevAttr {
  int chnCnt, optCnt, devId, sampleRate, workMode, soundMode, acodecType;
  int volume;
  int muteSta;  // -1 volume applied, 0 apply now, n > 0 after n more frames
  // Guards volume and muteSta. It stays held across the codec call, so that the hardware level and
  // these fields change together.
  std::mutex lock;
};

// The four ids form the key by which a bind is found again; target is what the source feeds, an
// AoDevTask for kBindAo, and is not owned by the slot.
struct AudioBind {
  int used;
  int modId, devId, chnId, portId;
  void *target;
};

// Objects of the library allocator with constructors and destructors.
template <typename T>
T *AudioNew(int line) {
  // Zeroed bytes alone would not do: the objects hold mutexes, atomics and defaults such as
  // kTaskStopped (5), which the constructor sets.
  void *p = MppMem_Calloc(1, sizeof(T), "src/qx_media_audio", line);
  return p ? new (p) T() : nullptr;
}
// Memory from MppMem_Calloc cannot go to delete, so the destructor is run by hand before the block
// is returned.
template <typename T>
void AudioDelete(T *obj, int line) {
  if (obj == nullptr) return;
  obj->~T();
  MppMem_Free(obj, "src/qx_media_audio", line);
}
void *AudioBuf(int bytes, int line);
void AudioBufFree(void *buf, int line);

using Counter = std::atomic<int>;

struct AencChnObj {
  int aencChn = 0;
  AencParam param{};
  int ptNum = 0;
  void *encoder = nullptr;
  AudioCodecPair codec{};
  Counter cbkNum{0}, cbkLen{0}, cbkErr{0};
};

struct RecombCtx {
  int recomb = 0;
  int chnCnt = 0;
  int ptNum = 0;
  std::atomic<int> state{kTaskStopped};
  int outCap = 0;
  uint8_t *outBuf[kMaxPcmChannels] = {};
  RingBuf *ring[kMaxPcmChannels] = {};
  Counter getVbErr{0}, sendErr{0}, optErr{0};
  AencChnObj *aenc = nullptr;
};

struct ResampCtx {
  int resampEnable = 0;
  int chnCnt = 0;
  int aencChn = 0;
  int inSamp = 0, outSamp = 0, inNum = 0, outNum = 0;
  void *resampler = nullptr;
  std::atomic<int> state{kTaskStopped};
  uint32_t blockLen = 0;
  int16_t *inBuf = nullptr;
  int outCap = 0;
  int16_t *outBuf[kMaxPcmChannels] = {};
  RingBuf *ring[kMaxPcmChannels] = {};
  Counter lenErr{0}, getVbErr{0}, sendErr{0}, writeErr{0}, optErr{0};
};

struct AlgSlot {
  const char *type;
  int enable, sensitivity, threshold;
};

struct AiChnObj {
  int logChn = 0;
  std::atomic<int> runStat{kTaskStopped};
  int bindNum = 0;
  AudioBind bind[2] = {};
  AiDevAttr dev{};
  // outSamp is the rate media_AiBindAo hands to the playback task as its source rate.
  int inPt = 0, outPt = 0, inSamp = 0, outSamp = 0;
  RecombCtx rc;
  ResampCtx rs;
  AlgSlot alg[3] = {{"lost", 0, 0, 0}, {"abnormal", 0, 0, 0}, {"readDb", 0, 0, 0}};
  std::mutex lock;  // bind slots; held while the capture thread hands out a frame
  Counter getCnt{0};
};

// The "in" numbers describe the PCM taken from the ring, the "out" numbers the device. They are
// equal unless the SoC resamples between them.
struct AoDevTask {
  int bindNum = 0;
  int resamEn = 0;
  int outSamp = 0, outPt = 0, inSamp = 0, inPt = 0;
  AoDevAttr *dev = nullptr;
  // Created with the output object and destroyed by FreeAoObj. The bound source writes it and the
  // playback thread reads it.
  RingBuf *ring = nullptr;
  std::atomic<int> state{kTaskStopped};
  // A copy for the status text; media_aoSendFrameProc works out its frame size for itself.
  int sendLen = 0;
  int timeOut = 0;
  Counter readErr{0}, sendErr{0}, noBuf{0}, clrErr{0};
};

struct AoChnObj {
  int logDev = 0, logChn = 0;
  int taskCnt = 0;
  // taskCnt is taken from g_aoMod.devCnt, which therefore must not exceed this array.
  AoDevTask task[1];
};

struct AdecChnObj {
  int adecChn = 0;
  std::atomic<int> state{kTaskStopped};
  int bindNum = 0;
  AudioBind bind{};
  int type = 0;
  int sampR = 0;
  RingBuf *ring = nullptr;
  void *decoder = nullptr;
  AudioCodecPair codec{};
  // For G.711 and ADPCM this is the chunk size the decode thread reads, 0 meaning wait for a push.
  // AAC carries its lengths in the ring instead.
  std::atomic<int> pushLen{0};
  std::atomic<int> clears{0};  // AAC: the decode thread drops a half-read push
  Counter lenChg{0}, wrtErr{0}, readErr{0}, decErr{0}, decCnt{0}, lenErr{0}, sendErr{0},
      lostCnt{0}, strCnt{0};
  std::mutex lock;  // the bind slot
};

// Module states.
struct AiModule {
  int setUp = 0;
  int bDevEnable = 0;
  int aiChnMaxNum = 0;
  int createNum = 0;
  int inSampRate = 0, outSampRate = 0;
  std::vector<AiDevAttr> devs;
  std::vector<AiChnObj *> list;
  std::mutex listLock;
  std::mutex chnLock[4];  // start and stop of channel n take chnLock[n % 4]
};
struct AencModule {
  int setUp = 0;
  AudioCodecOps codec{};
  std::vector<AencChnObj *> list;
  std::mutex listLock;
};
struct AdecModule {
  int setUp = 0;
  AudioCodecOps codec{};
  // -1 when free, 0 when taken. It is claimed before the decoder is built, so it can be taken
  // while the list is still empty.
  int slot = -1;
  std::vector<AdecChnObj *> list;
  std::mutex listLock;
};
struct AoModule {
  int setUp = 0;
  int devCnt = 0;
  AoDevAttr devs[1];
  // Counts an object still being built as well, so it can be 1 while the list is empty.
  int createNum = 0;
  std::vector<AoChnObj *> list;
  std::mutex listLock;
};

extern AiModule g_aiMod;
extern AencModule g_aencMod;
extern AdecModule g_adecMod;
extern AoModule g_aoMod;

// Set-up and helpers (usecase_audio.cpp, qx_media_audio.cpp).
int usecase_cfg_audio(AudioUsecaseCfg **out);
const AudioCodecPair *media_audioPair(const AudioCodecOps &ops, int audioType);
int media_audioFormat(int audioType, int *format, int *law);
const char *media_audioTypeName(int audioType);
int Acodec_ConfigDaVolume(int acodecType, int unused, int devId, int volume);
int media_waitTaskStop(std::atomic<int> *state);
uint64_t media_GetRelTimeMs();
// Starts a detached thread running fn(arg); 0 or -1.
int media_startThread(void (*fn)(void *), void *arg);

// Capture (audio_capture.cpp).
AiChnObj *media_aiGetObj(int chn);
AencChnObj *media_aencGetObj(int chn);
int media_aiBind(int chn, const AudioBind *key, void *target);
int media_aiUnBind(int chn, const AudioBind *key);
int media_aiQueryBind(int chn, const AudioBind *key);
int media_aiStatusText(char *buf, int size);
int media_aencStatusText(char *buf, int size);

// Playback (audio_playback.cpp).
int media_aoSetMute(AoDevAttr *dev);
int media_adecStatusText(char *buf, int size);
int media_aoStatusText(char *buf, int size);

// A text appended in pieces that stops at the buffer's end.
class StatusText {
 public:
  // The early terminator leaves an empty string even when a status function returns before adding
  // text.
  StatusText(char *buf, int size) : buf_(buf), size_(size) {
    if (size_ > 0) buf_[0] = '\0';
  }
  void Add(const char *format, ...) __attribute__((format(printf, 2, 3)));
  bool Full() const { return full_; }
  int Length() const { return len_; }

 private:
  char *buf_;
  int size_;
  int len_ = 0;
  bool full_ = false;
};

#endif
