// Audio output of the model: a queue played at the device rate, resampling
// per channel, mute and volume, and a record of what was played.
#include <cmath>

#include "audio_check.h"

using mim::Audio;
using mim::Fmt;
using mim::Model;

namespace {

// Takes PCM frames for the output devices, converts them to the device rate where a channel asks
// for it, and admits them to a queue that time empties. A device must be configured and then
// enabled before its channel, mute, volume and resampling calls work. Sending a frame runs through
// Convert, then waits for room with repeated calls to Drain, and at last adds to the queue count
// and the record. The state is shared under a.lock, while TakeFault and the logging run outside
// it.
constexpr int kAo = MI_MOD_AO;
// 1 << 25 is 33554432 samples; beyond that the oldest ones are dropped first.
constexpr size_t kRecordMax = size_t{1} << 25;  // samples kept for the test
using Lock = std::unique_lock<std::mutex>;

int CheckDev(Audio &a, int dev) {
  if (dev < 0 || dev >= mim::kAudioDevs) return MIM_ERR(kAo, MI_REASON_INVALID_DEV);
  if (!a.ao[dev].enabled) return MIM_ERR(kAo, MI_REASON_NOT_READY);
  return 0;
}

int CheckChn(Audio &a, int dev, int chn) {
  int r = CheckDev(a, dev);
  if (r == 0 && (chn < 0 || chn >= static_cast<int>(a.ao[dev].attr.chnCnt[0])))
    r = MIM_ERR(kAo, MI_REASON_INVALID_CHN);
  return r;
}

int Log(const char *name, const std::string &args, int r) {
  return Model::Get().Result(name, args, -1, r);
}

// The samples the device plays for one frame of the channel: the frame
// itself, or resampled from the channel's source rate (linear).
void Convert(mim::AoChn &c, int deviceRate, const int16_t *in, int n, std::vector<int16_t> &out) {
  out.clear();
  // Without a rate change the samples pass through untouched, and phase and last stay as they are.
  if (!c.resample || c.srcRate == deviceRate || c.srcRate <= 0) {
    out.assign(in, in + n);
    return;
  }
  // Source samples to advance for each output sample: 8000 Hz into a 16000 Hz device gives 0.5,
  // and 48000 Hz into 16000 Hz gives 3.
  double step = static_cast<double>(c.srcRate) / deviceRate;
  double p = c.phase;
  // Each output needs the sample after p as well, so the loop stops before the last one. With step
  // 0.5 and n = 160, a first frame starting at 0 gives 318 samples and leaves p at 159.
  for (; p < n - 1; p += step) {
    int i = static_cast<int>(std::floor(p));
    double f = p - i;
    // A position from -1 up to 0 lies between the previous frame's last sample and in[0], which
    // keeps the signal continuous across frames.
    double x0 = i < 0 ? c.last : in[i];
    double x1 = in[i + 1];
    out.push_back(static_cast<int16_t>(std::lround(x0 + (x1 - x0) * f)));
  }
  // The position is carried over relative to the next frame: 159 - 160 = -1, so that the next 160
  // samples run from -1 to 158.5 and give 320.
  c.phase = p - n;
  c.last = in[n - 1];
}

}  // namespace

extern "C" {

int MI_AO_SetPubAttr(int dev, const MiAudioPubAttr *attr) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_SetPubAttr", dev);
  {
    Lock g(a.lock);
    if (r == 0 && (dev < 0 || dev >= mim::kAudioDevs)) r = MIM_ERR(kAo, MI_REASON_INVALID_DEV);
    if (r == 0) r = mim::CheckAttr(kAo, attr);
    if (r == 0 && a.ao[dev].enabled) r = MIM_ERR(kAo, MI_REASON_NOT_PERM);
    if (r == 0) {
      a.ao[dev].attr = *attr;
      a.ao[dev].attrSet = true;
    }
  }
  return Log("MI_AO_SetPubAttr", mim::AttrText(dev, attr), r);
}

int MI_AO_GetPubAttr(int dev, MiAudioPubAttr *attr) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_GetPubAttr", dev);
  {
    Lock g(a.lock);
    if (r == 0 && (dev < 0 || dev >= mim::kAudioDevs)) r = MIM_ERR(kAo, MI_REASON_INVALID_DEV);
    if (r == 0 && attr == nullptr) r = MIM_ERR(kAo, MI_REASON_NULL_PTR);
    // Reading the attributes back needs a configured device, not an enabled one.
    if (r == 0 && !a.ao[dev].attrSet) r = MIM_ERR(kAo, MI_REASON_NOT_CONFIG);
    if (r == 0) *attr = a.ao[dev].attr;
  }
  return Log("MI_AO_GetPubAttr", Fmt("%d", dev), r);
}

int MI_AO_Enable(int dev) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_Enable", dev);
  {
    Lock g(a.lock);
    if (r == 0 && (dev < 0 || dev >= mim::kAudioDevs)) r = MIM_ERR(kAo, MI_REASON_INVALID_DEV);
    if (r == 0 && !a.ao[dev].attrSet) r = MIM_ERR(kAo, MI_REASON_NOT_CONFIG);
    if (r == 0) {
      mim::AoDev &d = a.ao[dev];
      d.enabled = true;
      d.queued = 0;
      // Playing time counts from here, so the time the device spent disabled doesn't drain the new
      // queue.
      d.lastDrain = mim::Clock::now();
    }
  }
  return Log("MI_AO_Enable", Fmt("%d", dev), r);
}

int MI_AO_Disable(int dev) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_Disable", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckDev(a, dev);
    if (r == 0) {
      mim::AoDev &d = a.ao[dev];
      d.enabled = false;
      d.queued = 0;
      // This clears the resampling set-up too, so after a new enable the channels have to be set
      // up again. The device attributes remain.
      for (auto &c : d.chn) c = mim::AoChn();
      // Wakes a sender waiting for room, which then returns NOT_READY.
      a.changed.notify_all();
    }
  }
  return Log("MI_AO_Disable", Fmt("%d", dev), r);
}

int MI_AO_EnableChn(int dev, int chn) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_EnableChn", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0) a.ao[dev].chn[chn].enabled = true;
  }
  return Log("MI_AO_EnableChn", Fmt("%d %d", dev, chn), r);
}

int MI_AO_DisableChn(int dev, int chn) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_DisableChn", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0) a.ao[dev].chn[chn] = mim::AoChn();
  }
  return Log("MI_AO_DisableChn", Fmt("%d %d", dev, chn), r);
}

int MI_AO_SendFrame(int dev, int chn, const MiAudioFrame *frame, int timeoutMs) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_SendFrame", dev);
  if (r == 0) {
    Lock g(a.lock);
    r = CheckChn(a, dev, chn);
    if (r == 0 && (frame == nullptr || frame->virAddr[0] == nullptr))
      r = MIM_ERR(kAo, MI_REASON_NULL_PTR);
    // The length is in bytes of 16-bit samples, so it must be even; the limit of 65536 bytes is
    // 32768 samples.
    if (r == 0 && (frame->len[0] == 0 || frame->len[0] % 2 != 0 || frame->len[0] > 65536))
      r = MIM_ERR(kAo, MI_REASON_ILLEGAL_PARAM);
    if (r == 0) {
      mim::AoDev &d = a.ao[dev];
      // One buffer for each thread: the wait below releases the lock, and another sender's Convert
      // must not overwrite samples that are still waiting here.
      static thread_local std::vector<int16_t> out;
      Convert(d.chn[chn], d.attr.sampleRate, static_cast<const int16_t *>(frame->virAddr[0]),
              static_cast<int>(frame->len[0] / 2), out);
      auto deadline = timeoutMs < 0 ? mim::Clock::time_point::max()
                                    : mim::Clock::now() + std::chrono::milliseconds(timeoutMs);
      int m = static_cast<int>(out.size());
      for (;;) {
        a.Drain(d);
        if (!d.enabled) {
          r = MIM_ERR(kAo, MI_REASON_NOT_READY);
          break;
        }
        // An almost empty queue takes a frame of any size; otherwise one larger than the capacity
        // could never get in. The count is fractional, so less than half a sample is treated as
        // empty.
        if (d.queued < 0.5 || d.queued + m <= a.QueueCap(d)) break;
        // Tested after the look for room, so a time-out of 0 still makes one attempt.
        if (mim::Clock::now() >= deadline) {
          r = MIM_ERR(kAo, MI_REASON_BUF_FULL);
          break;
        }
        // Real time empties the queue without a notification: look again soon.
        a.changed.wait_until(g, std::min(deadline, mim::Clock::now() + std::chrono::milliseconds(5)));
      }
      if (r == 0) {
        d.queued += m;
        // Samples are recorded when they are accepted, with the mute state of that moment; a later
        // mute doesn't alter them.
        for (int16_t s : out) d.record.push_back(d.mute ? 0 : s);
        while (d.record.size() > kRecordMax) d.record.pop_front();
        d.played += static_cast<uint64_t>(m);
        ++d.framesSent;
      }
    }
  }
  return Log("MI_AO_SendFrame", Fmt("%d %d %u", dev, chn, frame ? frame->len[0] : 0u), r);
}

int MI_AO_SetMute(int dev, int mute) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_SetMute", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckDev(a, dev);
    if (r == 0) {
      // Reduced to 0 or 1 so that only real changes count: going from 0 to 5 and then to 1 adds
      // one to muteChanges.
      int m = mute != 0;
      if (a.ao[dev].mute != m) ++a.ao[dev].muteChanges;
      a.ao[dev].mute = m;
    }
  }
  return Log("MI_AO_SetMute", Fmt("%d %d", dev, mute), r);
}

int MI_AO_SetVolume(int dev, int volumeDb) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_SetVolume", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckDev(a, dev);
    // Both ends are allowed: -60 and 30 pass, 31 is refused and the earlier volume stays.
    if (r == 0 && (volumeDb < -60 || volumeDb > 30)) r = MIM_ERR(kAo, MI_REASON_ILLEGAL_PARAM);
    if (r == 0) a.ao[dev].volumeDb = volumeDb;
  }
  return Log("MI_AO_SetVolume", Fmt("%d %d", dev, volumeDb), r);
}

int MI_AO_EnableReSmp(int dev, int chn, int srcRate) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_EnableReSmp", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0 && !mim::ValidRate(srcRate)) r = MIM_ERR(kAo, MI_REASON_ILLEGAL_PARAM);
    if (r == 0) {
      mim::AoChn &c = a.ao[dev].chn[chn];
      c.resample = true;
      c.srcRate = srcRate;
      // The new stream starts at its own first sample; a phase left from before could blend in a
      // sample of the old one.
      c.phase = 0;
      c.last = 0;
    }
  }
  return Log("MI_AO_EnableReSmp", Fmt("%d %d %d", dev, chn, srcRate), r);
}

int MI_AO_DisableReSmp(int dev, int chn) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AO_DisableReSmp", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0) {
      a.ao[dev].chn[chn].resample = false;
      a.ao[dev].chn[chn].srcRate = 0;
    }
  }
  return Log("MI_AO_DisableReSmp", Fmt("%d %d", dev, chn), r);
}

}  // extern "C"
