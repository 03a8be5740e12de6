// Audio state of the media interface model: input devices that deliver PCM
// from a source at their rate, output devices that play a queue at theirs
// and record what they played. It lives in libmi_common; libmi_ai and
// libmi_ao put their calls on it.
#ifndef MI_AUDIO_MODEL_H
#define MI_AUDIO_MODEL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "mi_model_audio.h"
#include "model.h"

namespace mim {

constexpr int kAudioDevs = 8;
constexpr int kAudioChns = 16;
constexpr int kAiBufs = 4;  // frames a channel can hand out at once

using Clock = std::chrono::steady_clock;

struct AiChn {
  bool enabled = false;
  Clock::time_point start;  // real time: frame k is due k frame periods after it
  uint64_t frames = 0;      // delivered since then
  std::vector<int16_t> bufs[kAiBufs][2];
  int next = 0;
  int held = 0;
};

struct AiDev {
  bool attrSet = false, enabled = false, paused = false, stalled = false, ended = false;
  MiAudioPubAttr attr{};
  AiChn chn[kAudioChns];
  MimodelPcmSource source = nullptr;
  void *user = nullptr;
  std::vector<int16_t> samples;  // played once when set
  size_t samplesAt[2] = {0, 0};
  int toneHz = 0, toneAmp = 0;
  uint64_t tonePos[2] = {0, 0};
  uint32_t framesOut = 0;
  int waiting = 0;
};

struct AoChn {
  bool enabled = false, resample = false;
  int srcRate = 0;
  double phase = 0;   // position of the next output sample in source samples
  int16_t last = 0;   // last source sample of the previous frame
};

struct AoDev {
  bool attrSet = false, enabled = false, drain = true;
  MiAudioPubAttr attr{};
  AoChn chn[kAudioChns];
  int mute = 0, volumeDb = 0;
  int queueCap = 0;   // 0: four device frames
  double queued = 0;  // samples waiting to be played
  Clock::time_point lastDrain;
  std::deque<int16_t> record;
  uint32_t framesSent = 0, muteChanges = 0;
  uint64_t played = 0;
};

class MIM_API Audio {
 public:
  static Audio &Get();
  std::mutex lock;
  std::condition_variable changed;
  bool virtualClock = false;
  AiDev ai[kAudioDevs];
  AoDev ao[kAudioDevs];

  // Plays what the elapsed time allows (the caller holds the lock).
  void Drain(AoDev &d);
  int QueueCap(const AoDev &d) const;
  // Fills one channel buffer from the device's source; false at its end.
  bool Fill(AiDev &d, int channel, int16_t *pcm, int samples);
  void Reset();

 private:
  Audio() = default;
};

MIM_API void AudioReset();

}  // namespace mim

#endif
