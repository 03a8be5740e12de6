// Audio input of the model: frames of the configured size at the configured
// rate from the device's source, on real time or the virtual clock.
#include "audio_check.h"

using mim::Audio;
using mim::Fmt;
using mim::Model;

namespace {

// Serves the audio input calls on the shared Audio state: a device is configured, then enabled,
// then its channels are enabled, after which frames are got and given back. Each call asks
// TakeFault first, does its checks and work under a.lock, and logs the result once that lock is
// released. The checks form a chain on r, so the first error wins and the later steps are skipped.
// Threads waiting for a frame sleep on a.changed, which disabling a device or channel notifies.
constexpr int kAi = MI_MOD_AI;
using Lock = std::unique_lock<std::mutex>;

// 0 or the error for a device out of range or not enabled.
int CheckDev(Audio &a, int dev) {
  if (dev < 0 || dev >= mim::kAudioDevs) return MIM_ERR(kAi, MI_REASON_INVALID_DEV);
  if (!a.ai[dev].enabled) return MIM_ERR(kAi, MI_REASON_NOT_READY);
  return 0;
}

// The channel bound is the configured chnCnt[0], not kAudioChns: with chnCnt[0] = 2, channels 0
// and 1 pass and 2 is refused. CheckDev goes first so that the array is indexed only by a device
// in range.
int CheckChn(Audio &a, int dev, int chn) {
  int r = CheckDev(a, dev);
  if (r == 0 && (chn < 0 || chn >= static_cast<int>(a.ai[dev].attr.chnCnt[0])))
    r = MIM_ERR(kAi, MI_REASON_INVALID_CHN);
  return r;
}

int Log(const char *name, const std::string &args, int r) {
  return Model::Get().Result(name, args, -1, r);
}

}  // namespace

extern "C" {

int MI_AI_SetPubAttr(int dev, const MiAudioPubAttr *attr) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_SetPubAttr", dev);
  {
    Lock g(a.lock);
    if (r == 0 && (dev < 0 || dev >= mim::kAudioDevs)) r = MIM_ERR(kAi, MI_REASON_INVALID_DEV);
    if (r == 0) r = mim::CheckAttr(kAi, attr);
    // MI_AI_GetFrame takes its buffer size and timing from the attributes, so they can't be
    // changed while the device is enabled.
    if (r == 0 && a.ai[dev].enabled) r = MIM_ERR(kAi, MI_REASON_NOT_PERM);
    if (r == 0) {
      a.ai[dev].attr = *attr;
      a.ai[dev].attrSet = true;
    }
  }
  return Log("MI_AI_SetPubAttr", mim::AttrText(dev, attr), r);
}

int MI_AI_Enable(int dev) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_Enable", dev);
  {
    Lock g(a.lock);
    if (r == 0 && (dev < 0 || dev >= mim::kAudioDevs)) r = MIM_ERR(kAi, MI_REASON_INVALID_DEV);
    if (r == 0 && !a.ai[dev].attrSet) r = MIM_ERR(kAi, MI_REASON_NOT_CONFIG);
    if (r == 0) a.ai[dev].enabled = true;
  }
  return Log("MI_AI_Enable", Fmt("%d", dev), r);
}

int MI_AI_Disable(int dev) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_Disable", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckDev(a, dev);
    if (r == 0) {
      a.ai[dev].enabled = false;
      for (auto &c : a.ai[dev].chn) c.enabled = false;
      // A thread waiting in MI_AI_GetFrame wakes, finds the device off and returns NOT_READY.
      a.changed.notify_all();
    }
  }
  return Log("MI_AI_Disable", Fmt("%d", dev), r);
}

int MI_AI_EnableChn(int dev, int chn) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_EnableChn", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0) {
      mim::AiChn &c = a.ai[dev].chn[chn];
      c.enabled = true;
      // Frame times count from this moment, so enabling a channel again restarts its timestamps
      // and sequence numbers at 0.
      c.start = mim::Clock::now();
      c.frames = 0;
    }
  }
  return Log("MI_AI_EnableChn", Fmt("%d %d", dev, chn), r);
}

int MI_AI_DisableChn(int dev, int chn) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_DisableChn", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0) {
      a.ai[dev].chn[chn].enabled = false;
      a.changed.notify_all();
    }
  }
  return Log("MI_AI_DisableChn", Fmt("%d %d", dev, chn), r);
}

int MI_AI_GetFrame(int dev, int chn, MiAudioFrame *frame, void *, int timeoutMs) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_GetFrame", dev);
  if (r == 0) {
    Lock g(a.lock);
    r = CheckChn(a, dev, chn);
    if (r == 0 && frame == nullptr) r = MIM_ERR(kAi, MI_REASON_NULL_PTR);
    // A bad dev has already set r, so the loop won't run; device 0 merely gives the reference
    // something valid to name.
    mim::AiDev &d = a.ai[dev < 0 || dev >= mim::kAudioDevs ? 0 : dev];
    auto deadline = timeoutMs < 0 ? mim::Clock::time_point::max()
                                  : mim::Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool counted = r == 0;
    if (counted) ++d.waiting;
    while (r == 0) {
      mim::AiChn &c = d.chn[chn];
      // Checked on every turn, because each wait below releases the lock and the device or channel
      // may be disabled meanwhile.
      if (!d.enabled || !c.enabled) {
        r = MIM_ERR(kAi, MI_REASON_NOT_READY);
        break;
      }
      // A stall ignores the caller's time-out: the thread stays here until a notification finds
      // the flag cleared or the device off.
      if (d.stalled) {
        a.changed.wait(g);
        continue;
      }
      if (d.paused || d.ended) {
        if (a.changed.wait_until(g, deadline) == std::cv_status::timeout)
          r = MIM_ERR(kAi, MI_REASON_TIMEOUT);
        continue;
      }
      if (c.held >= mim::kAiBufs) {
        r = MIM_ERR(kAi, MI_REASON_NOBUF);
        break;
      }
      int pt = static_cast<int>(d.attr.ptNumPerFrm);
      if (!a.virtualClock) {
        // The due time comes from the frame count rather than from the previous frame, so rounding
        // doesn't add up. With 160 samples at 8000 Hz, frame 3 is due 60000 microseconds after
        // start. A reader that falls behind gets the overdue frames without waiting.
        auto due = c.start + std::chrono::microseconds(static_cast<int64_t>(
                                 c.frames * static_cast<uint64_t>(pt) * 1000000 /
                                 static_cast<uint64_t>(d.attr.sampleRate)));
        if (mim::Clock::now() < due) {
          // The wait ends at the earlier of the two times. Only when the deadline is the earlier
          // one is this a time-out; otherwise the frame has become due and the loop goes on to
          // deliver it.
          if (a.changed.wait_until(g, std::min(due, deadline)) == std::cv_status::timeout &&
              due > deadline)
            r = MIM_ERR(kAi, MI_REASON_TIMEOUT);
          continue;
        }
      }
      int channels = d.attr.soundMode == MI_AUDIO_SOUND_STEREO ? 2 : 1;
      bool ok = true;
      for (int k = 0; k < channels && ok; ++k) {
        auto &buf = c.bufs[c.next][k];
        buf.resize(static_cast<size_t>(pt));
        ok = a.Fill(d, k, buf.data(), pt);
      }
      if (!ok) continue;  // the source has ended: wait out the time-out
      *frame = MiAudioFrame{};
      frame->bitWidth = MI_AUDIO_BITWIDTH_16;
      frame->soundMode = d.attr.soundMode;
      for (int k = 0; k < channels; ++k) {
        frame->virAddr[k] = c.bufs[c.next][k].data();
        frame->len[k] = static_cast<uint32_t>(pt * 2);
      }
      frame->pts = c.frames * static_cast<uint64_t>(pt) * 1000000 /
                   static_cast<uint64_t>(d.attr.sampleRate);
      frame->seq = static_cast<uint32_t>(c.frames);
      ++c.frames;
      ++c.held;
      // The buffers are used in a ring: after slots 0 to 3 are handed out, slot 0 comes next. The
      // frame's pointers lead straight into these buffers.
      c.next = (c.next + 1) % mim::kAiBufs;
      ++d.framesOut;
      break;
    }
    if (counted) --d.waiting;
  }
  return Log("MI_AI_GetFrame", Fmt("%d %d", dev, chn), r);
}

int MI_AI_ReleaseFrame(int dev, int chn, MiAudioFrame *frame, void *) {
  Audio &a = Audio::Get();
  int r = Model::Get().TakeFault("MI_AI_ReleaseFrame", dev);
  {
    Lock g(a.lock);
    if (r == 0) r = CheckChn(a, dev, chn);
    if (r == 0 && frame == nullptr) r = MIM_ERR(kAi, MI_REASON_NULL_PTR);
    // Only a count of held frames is kept, not which ones, so a caller must release them in the
    // order it got them.
    if (r == 0 && a.ai[dev].chn[chn].held == 0) r = MIM_ERR(kAi, MI_REASON_ILLEGAL_PARAM);
    if (r == 0) --a.ai[dev].chn[chn].held;
  }
  return Log("MI_AI_ReleaseFrame", Fmt("%d %d", dev, chn), r);
}

}  // extern "C"
