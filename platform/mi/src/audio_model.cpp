// Audio state of the model and its controls.
#include "audio_model.h"

#include <algorithm>
#include <cmath>

namespace mim {

// Keeps the state of all modelled audio devices in one process-wide object and implements the
// controls that tests use on it. The control functions work under the object's lock and signal
// `changed` where a waiting caller may now be able to go on. Fill produces input samples from a
// list, a callback or a tone, while Drain works out from elapsed time how much queued output has
// been played. Drain, Fill and QueueCap take no lock themselves, so the caller must hold it.
Audio &Audio::Get() {
  static Audio *a = new Audio;  // used by detached threads until exit
  return *a;
}

int Audio::QueueCap(const AoDev &d) const {
  // Without an explicit cap, 1024 samples per frame give 4096. The lower bound of 1 keeps the cap
  // above zero while no frame size is set.
  return d.queueCap > 0 ? d.queueCap : 4 * static_cast<int>(std::max(d.attr.ptNumPerFrm, 1u));
}

// No timer empties the queue: it is brought up to date on demand, so call this before relying on
// `queued` or changing `drain`.
void Audio::Drain(AoDev &d) {
  Clock::time_point now = Clock::now();
  if (d.drain) {
    if (virtualClock) {
      d.queued = 0;
    } else {
      double seconds = std::chrono::duration<double>(now - d.lastDrain).count();
      // At 48000 Hz, 10 ms take off 480 samples. Fractions are kept, so frequent short calls don't
      // lose time to rounding.
      d.queued = std::max(0.0, d.queued - seconds * d.attr.sampleRate);
    }
  }
  // Moves on even while the drain is stopped, so that the stopped time isn't counted as playing
  // time later.
  d.lastDrain = now;
}

// A non-empty sample list wins over the callback, and the tone is used when neither is set. False
// means the source has ended and `pcm` holds no full block.
bool Audio::Fill(AiDev &d, int channel, int16_t *pcm, int samples) {
  if (!d.samples.empty()) {
    size_t &at = d.samplesAt[channel];
    // Only full blocks are given: 1000 samples read 480 at a time yield two blocks, and the last
    // 40 are not delivered.
    if (d.samples.size() - at < static_cast<size_t>(samples)) {
      d.ended = true;
      return false;
    }
    std::copy(d.samples.begin() + static_cast<long>(at),
              d.samples.begin() + static_cast<long>(at) + samples, pcm);
    at += static_cast<size_t>(samples);
    return true;
  }
  if (d.source != nullptr) {
    int got = d.source(d.user, pcm, samples, channel);
    if (got < samples) {
      d.ended = true;
      return false;
    }
    return true;
  }
  for (int i = 0; i < samples; ++i) {
    // The position carries over between calls, so the wave has no jump at block borders. At 8000
    // Hz a 1000 Hz tone reaches its peak at position 2. The lower bound avoids dividing by a rate
    // of 0.
    double t = static_cast<double>(d.tonePos[channel]++) / std::max(d.attr.sampleRate, 1);
    pcm[i] = static_cast<int16_t>(d.toneAmp * std::sin(2 * M_PI * d.toneHz * t));
  }
  return true;
}

void Audio::Reset() {
  std::lock_guard<std::mutex> g(lock);
  virtualClock = false;
  for (auto &d : ai) d = AiDev();
  for (auto &d : ao) d = AoDev();
  changed.notify_all();  // stalled callers leave
}

void AudioReset() { Audio::Get().Reset(); }

}  // namespace mim

using mim::Audio;

namespace {

// Serves both device arrays; an index out of range gives null, which the controls answer by doing
// nothing or by returning -1 or 0.
template <typename Dev>
Dev *Find(Dev *devs, int dev) {
  return dev >= 0 && dev < mim::kAudioDevs ? &devs[dev] : nullptr;
}

uint32_t Mask(const mim::AiDev &d) {
  uint32_t m = 0;
  for (int c = 0; c < mim::kAudioChns; ++c)
    if (d.chn[c].enabled) m |= 1u << c;
  return m;
}

}  // namespace

extern "C" {

void mimodel_audio_clock(int virtualClock) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  a.virtualClock = virtualClock != 0;
  a.changed.notify_all();
}

void mimodel_ai_source(int dev, MimodelPcmSource source, void *user) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ai, dev)) {
    // Fill looks at the list first, so samples left here would hide the new callback.
    d->samples.clear();
    d->source = source;
    d->user = user;
    d->ended = false;
    a.changed.notify_all();
  }
}

void mimodel_ai_samples(int dev, const int16_t *pcm, int samples) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ai, dev)) {
    d->source = nullptr;
    d->samples.assign(pcm, pcm + (pcm != nullptr && samples > 0 ? samples : 0));
    // Each channel reads the list at its own position, so both must go back to the start.
    d->samplesAt[0] = d->samplesAt[1] = 0;
    d->ended = false;
    a.changed.notify_all();
  }
}

void mimodel_ai_tone(int dev, int hz, int amplitude) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ai, dev)) {
    d->samples.clear();
    d->source = nullptr;
    d->toneHz = hz;
    d->toneAmp = amplitude;
    d->ended = false;
    a.changed.notify_all();
  }
}

void mimodel_ai_pause(int dev, int pause) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ai, dev)) {
    d->paused = pause != 0;
    if (!d->paused) {  // real time resumes from now
      for (auto &c : d->chn) {
        c.start = mim::Clock::now();
        c.frames = 0;
      }
    }
    a.changed.notify_all();
  }
}

void mimodel_ai_stall(int dev, int stall) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ai, dev)) {
    d->stalled = stall != 0;
    a.changed.notify_all();
  }
}

int mimodel_ai_state(int dev, MimodelAi *s) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  auto *d = Find(a.ai, dev);
  if (d == nullptr || s == nullptr) return -1;
  *s = MimodelAi{};
  s->enabled = d->enabled;
  s->attr = d->attr;
  s->chnEnabled = Mask(*d);
  s->framesOut = d->framesOut;
  for (const auto &c : d->chn) s->held += c.held;
  s->waiting = d->waiting;
  return 0;
}

void mimodel_ao_queue(int dev, int samples) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ao, dev)) d->queueCap = samples;
  a.changed.notify_all();
}

void mimodel_ao_drain(int dev, int run) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  if (auto *d = Find(a.ao, dev)) {
    // Settles the time up to now under the old setting; otherwise time played just before a stop
    // would be lost.
    a.Drain(*d);
    d->drain = run != 0;
  }
  a.changed.notify_all();
}

int mimodel_ao_state(int dev, MimodelAo *s) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  auto *d = Find(a.ao, dev);
  if (d == nullptr || s == nullptr) return -1;
  // Brings the queue up to date first, so the reported length is that of this moment.
  a.Drain(*d);
  *s = MimodelAo{};
  s->enabled = d->enabled;
  s->attr = d->attr;
  for (int c = 0; c < mim::kAudioChns; ++c)
    if (d->chn[c].enabled) s->chnEnabled |= 1u << c;
  s->mute = d->mute;
  s->volumeDb = d->volumeDb;
  s->resample = d->chn[0].resample;
  s->resampleRate = d->chn[0].srcRate;
  // Rounded up so that a part of a sample still counts: 0.3 reports 1, and 0 means the queue is
  // empty.
  s->queued = static_cast<int>(std::ceil(d->queued));
  s->framesSent = d->framesSent;
  s->muteChanges = d->muteChanges;
  s->samplesPlayed = d->played;
  return 0;
}

int mimodel_ao_take(int dev, int16_t *pcm, int max) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  auto *d = Find(a.ao, dev);
  if (d == nullptr || pcm == nullptr || max <= 0) return 0;
  // With 1000 samples recorded and max 300, the oldest 300 are copied and removed, leaving 700 for
  // later calls.
  int n = static_cast<int>(std::min<size_t>(d->record.size(), static_cast<size_t>(max)));
  std::copy(d->record.begin(), d->record.begin() + n, pcm);
  d->record.erase(d->record.begin(), d->record.begin() + n);
  return n;
}

int mimodel_ao_recorded(int dev) {
  Audio &a = Audio::Get();
  std::lock_guard<std::mutex> g(a.lock);
  auto *d = Find(a.ao, dev);
  return d ? static_cast<int>(d->record.size()) : 0;
}

}  // extern "C"
