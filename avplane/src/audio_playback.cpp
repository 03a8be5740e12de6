// Audio decoding and playback: one decoder with its ring and decode thread;
// one output object with a playback task per output device, SoC resampling
// from the source rate, and a mute-then-restore volume countdown.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio_internal.h"

namespace {

// Largest chunk the decode thread takes in one read, and so also the largest AAC push accepted. It
// fits the two-byte length head.
constexpr int kDecodeIn = 4096;
// Capacity offered to the decoder on each call. G.711 gives two bytes of PCM per payload byte, so
// a full 4096-byte chunk yields at most 8192.
constexpr int kDecodeOut = 8192;
// Longest wait for one output channel to take a frame; a thread asked to stop may first have to
// sit this out.
constexpr int kSendTimeoutMs = 200;
constexpr int kMuteFrames = 5;

// Samples per channel in one device frame: 512 at 8000 Hz last 64 ms, 2048 at 48000 Hz about 43
// ms. Unlisted rates get 1024, which is also 64 ms at 16000 Hz.
int DevicePt(int rate) {
  switch (rate) {
    case 8000: return 512;
    case 32000: return 1152;
    case 48000: return 2048;
    default: return 1024;
  }
}

// Drops the pointer from the list without freeing the object, and leaves the list as it is when
// the pointer is absent. Callers hold the list's lock.
template <typename T>
void RemoveFrom(std::vector<T *> &list, T *obj) {
  list.erase(std::remove(list.begin(), list.end(), obj), list.end());
}

// The lock covers the search, not the use of the result: a caller must not run against a
// concurrent media_DestoryAdec of the same id.
AdecChnObj *media_adecGetObj(int id) {
  if (!g_adecMod.setUp) return nullptr;
  std::lock_guard<std::mutex> g(g_adecMod.listLock);
  for (AdecChnObj *o : g_adecMod.list)
    if (o->adecChn == id) return o;
  return nullptr;
}

// Both numbers must match. As with the decoder lookup, the pointer stays valid only until
// media_StopAoChn frees the object.
AoChnObj *media_aoGetObj(int dev, int chn) {
  if (!g_aoMod.setUp) return nullptr;
  std::lock_guard<std::mutex> g(g_aoMod.listLock);
  for (AoChnObj *o : g_aoMod.list)
    if (o->logDev == dev && o->logChn == chn) return o;
  return nullptr;
}

// ---- volume ----

int media_aoUpdateVolume(AoDevAttr *dev) {
  // Called by the playback thread before each send. It counts a mute down, and on the call after
  // the count reaches 0 it restores the stored volume.
  std::lock_guard<std::mutex> g(dev->lock);
  if (dev->muteSta == 0) {
    int r = Acodec_ConfigDaVolume(dev->acodecType, 0, dev->devId, dev->volume);
    if (r != 0)
      MEDIA_INFO("%s(%d): Acodec_ConfigDaVolume err! acodecType[%d] s32DevId[%d] volume[%d]",
                 __func__, __LINE__, dev->acodecType, dev->devId, dev->volume);
    // Set even when the codec refused the volume, so a failure is logged once instead of being
    // retried with each frame.
    dev->muteSta = -1;
    MEDIA_INFO("%s(%d): AoDev[%d] Volume[%d]", __func__, __LINE__, dev->devId, dev->volume);
  } else if (dev->muteSta > 0) {
    --dev->muteSta;
  }
  return 0;
}

// ---- decode thread ----

void media_adecSendStreamProc(void *arg) {
  auto *o = static_cast<AdecChnObj *>(arg);
  if (o->codec.frameDecode == nullptr) {
    MEDIA_ERR("%s(%d): frameDecode null!", __func__, __LINE__);
    // The thread is detached and cannot be joined, so its state is the sole sign of its end. The
    // early exits must store it too, or teardown would wait on a thread that is gone.
    o->state.store(kTaskStopped);
    return;
  }
  auto *in = static_cast<uint8_t *>(AudioBuf(kDecodeIn, __LINE__));
  auto *out = static_cast<uint8_t *>(AudioBuf(kDecodeOut, __LINE__));
  if (in == nullptr || out == nullptr) {
    MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
    AudioBufFree(in, __LINE__);
    AudioBufFree(out, __LINE__);
    o->state.store(kTaskStopped);
    return;
  }
  AudioThreadRecord("media_adecSendStreamProc", __LINE__, arg);
  const bool aac = o->type == MEDIA_AUDIO_AAC;
  // G.711 holds one sample per byte and ADPCM two, so 320 payload bytes must give 640 and 1280
  // bytes of 16-bit PCM. The check below counts a mismatch in lenErr and still passes the PCM on.
  const bool g711 = o->type == MEDIA_AUDIO_G711A || o->type == MEDIA_AUDIO_G711U;
  // Kept across passes because a head may arrive before the rest of its push. By then it is out of
  // the ring and must not be read a second time.
  int pending = 0, clears = o->clears.load();  // AAC: length of the push being read
  while (o->state.load() == kTaskRunning) {
    // Read afresh on each pass, since media_AdecSendStream changes it with the host's push length
    // and a first bind sets it to 0.
    int len = o->pushLen.load();
    if (aac) {
      // AAC pushes differ in length: each carries its own, so a push is
      // read whole however the host's pushes and the reads interleave.
      if (clears != o->clears.load()) {
        // The clear took the payload of the head already read. Keeping the old length would make
        // the thread take the next push's head for audio.
        clears = o->clears.load();
        pending = 0;
      }
      if (pending == 0 && avring::ringbuf_DataSize(o->ring) >= 2) {
        uint8_t head[2];
        avring::ringbuf_Read(2, head, o->ring);
        // Low byte first, as media_AdecSendStream writes it: 0x2C 0x01 gives 44 + 256 = 300.
        pending = head[0] | (head[1] << 8);
        if (pending < 1 || pending > kDecodeIn) {  // lost its place: start afresh
          ++o->readErr;
          avring::ringbuf_Clear(o->ring);
          pending = 0;
        }
      }
      // Still 0 when no head has arrived, which the next test treats as nothing to do.
      len = pending;
    }
    // Waits for the whole chunk, so a decoder is not handed part of one. The upper bound also
    // keeps the read inside the input buffer. The short sleep lets the loop notice a stop soon.
    if (len < 1 || len > kDecodeIn || avring::ringbuf_DataSize(o->ring) < len) {
      usleep(1000);
      continue;
    }
    // Reset before the read, so that the next pass looks for a new head whether or not this read
    // succeeds.
    pending = 0;
    int got = avring::ringbuf_Read(len, in, o->ring);
    if (got != len) {
      MEDIA_ERR("%s(%d): ringbuf_Read err! readLen[%d] inLen[%d]", __func__, __LINE__, got, len);
      ++o->readErr;
      continue;
    }
    const uint8_t *p = in;
    int remaining = len;
    // The decoder moves p and lowers remaining as it consumes input. AAC gets up to three calls
    // per push, the other formats one. The test against len ends the loop if the decoder reports
    // more left than it was given.
    for (int call = 0; call < (aac ? 3 : 1) && remaining > 0 && remaining <= len; ++call) {
      // outLen goes in as the buffer's capacity and comes back as the bytes produced, so it must
      // be set again for each call.
      int outLen = kDecodeOut, aux = 0;
      int r = o->codec.frameDecode(o->decoder, &p, &remaining, out, &outLen, &aux);
      // Not an error: the decoder took input without completing a frame. An AAC push goes on with
      // what remains of it.
      if (r == QX_ACODEC_NO_OUTPUT) continue;
      if (r != 0 || outLen <= 0) {
        MEDIA_ERR("%s(%d): frameDecode err! outLen[%d] ret[0x%x]", __func__, __LINE__, outLen,
                  static_cast<unsigned>(r));
        ++o->decErr;
        if (aac) {  // the pushes may have lost their boundaries: start afresh
          avring::ringbuf_Clear(o->ring);
          pending = 0;
        }
        break;
      }
      ++o->decCnt;
      // The PCM a whole frame must give, from the chunk's length.
      if ((g711 && outLen != 2 * (len - QX_ACODEC_G711_HEAD)) ||
          (o->type == MEDIA_AUDIO_ADPCM && outLen != 4 * (len - QX_ACODEC_ADPCM_HEAD)))
        ++o->lenErr;
      // Held through the write so that an unbind waits for it to finish; after that the task and
      // its ring can be taken down. With no bind the PCM is dropped, and decoding goes on.
      std::lock_guard<std::mutex> g(o->lock);
      if (o->bind.used) {
        auto *task = static_cast<AoDevTask *>(o->bind.target);
        int w = avring::ringbuf_Write(outLen, out, task->ring);
        // PCM that the ring did not take is counted and dropped, not tried again.
        if (w < 1) {
          MEDIA_ERR("%s(%d): media_sendFrame err! ret[0x%x]", __func__, __LINE__,
                    static_cast<unsigned>(w));
          ++o->sendErr;
        }
      }
    }
    // Input left after the three calls, or after a decode error, is given up, because the next
    // pass starts at a new push.
    if (aac && remaining > 0 && remaining <= len) {
      MEDIA_ERR("%s(%d): lost audio len %d", __func__, __LINE__, remaining);
      ++o->lostCnt;
    }
  }
  AudioThreadClear();
  AudioBufFree(in, __LINE__);
  AudioBufFree(out, __LINE__);
  // Must be the last access to the object: once it is stored, media_DestoryAdec goes on to free
  // the ring, the decoder and the object.
  o->state.store(kTaskStopped);
}

// ---- playback task ----

void media_aoSendFrameProc(void *arg) {
  auto *task = static_cast<AoDevTask *>(arg);
  AoDevAttr *dev = task->dev;
  int chnCnt = dev != nullptr ? std::max(dev->chnCnt, 1) : 1;
  // Size of a frame on the source side, two bytes per sample. With inPt 512 and one channel it is
  // 1024 bytes. media_aoCreateTsk settles inPt before it starts this thread.
  int frameBytes = task->inPt * 2 * chnCnt;
  if (dev == nullptr || frameBytes <= 0) {
    if (dev == nullptr)
      MEDIA_ERR("%s(%d): Input err!", __func__, __LINE__);
    else
      MEDIA_ERR("%s(%d): media_aoGetFrmSize err! sendLen[%d]", __func__, __LINE__, frameBytes);
    task->state.store(kTaskStopped);
    return;
  }
  auto *buf = static_cast<uint8_t *>(AudioBuf(frameBytes, __LINE__));
  if (buf == nullptr) {
    MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
    task->state.store(kTaskStopped);
    return;
  }
  AudioThreadRecord("media_aoSendFrameProc", __LINE__, arg);
  // Pre-fill a quarter second before the first frame; a stop ends the wait.
  while (task->state.load() == kTaskRunning && avring::ringbuf_DataSize(task->ring) < task->inSamp / 2)
    usleep(5000);
  while (task->state.load() == kTaskRunning) {
    // A short read is counted but the frame is still sent, so the zeroed tail plays as silence
    // instead of repeating the frame before.
    std::memset(buf, 0, static_cast<size_t>(frameBytes));
    if (avring::ringbuf_DataSize(task->ring) < frameBytes) {
      usleep(1000);
      continue;
    }
    int got = avring::ringbuf_Read(frameBytes, buf, task->ring);
    if (got != frameBytes) {
      MEDIA_ERR("%s(%d): ringbuf_Read err! readLen[%d] sendLen[%d]", __func__, __LINE__, got,
                frameBytes);
      ++task->readErr;
    }
    MiAudioFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.bitWidth = MI_AUDIO_BITWIDTH_16;
    frame.soundMode = dev->soundMode;
    // The frame borrows buf, which stays allocated until the loop has ended.
    frame.virAddr[0] = buf;
    frame.len[0] = static_cast<uint32_t>(frameBytes);
    // The same PCM goes to each channel of the device. A failure on one is counted and the next
    // still gets its frame.
    for (int c = 0; c < dev->optCnt; ++c) {
      // Runs once per channel, not per frame, so the mute is shorter with more channels. From 5,
      // one channel counts down over five frames and has its volume back before the sixth is sent;
      // with two channels it returns during the third frame.
      if (media_aoUpdateVolume(dev) != 0) MEDIA_ERR("%s(%d): media_aoUpdateVolume err!", __func__, __LINE__);
      int r = MI_AO_SendFrame(dev->devId, c, &frame, kSendTimeoutMs);
      if (r != 0) {
        MEDIA_ERR("%s(%d): MI_AO_SendFrame err! dev[%d] chn[%d] ret[0x%x]", __func__, __LINE__,
                  dev->devId, c, static_cast<unsigned>(r));
        ++task->sendErr;
      }
    }
  }
  AudioThreadClear();
  AudioBufFree(buf, __LINE__);
  // As in the decode thread, nothing may touch the task after this store, because the waiting side
  // may then free it with its ring.
  task->state.store(kTaskStopped);
}

// Carries on past a failing channel and returns the last error. The task's numbers fall back to
// the device's in either case.
int media_aoDisableReSmp(AoDevTask *task) {
  AoDevAttr *dev = task->dev;
  int result = 0;
  for (int c = 0; c < dev->optCnt; ++c) {
    int r = MI_AO_DisableReSmp(dev->devId, c);
    if (r != 0) {
      MEDIA_ERR("%s(%d): MI_AO_DisableReSmp err! aoDev[%d] aoChn[%d] ret[0x%x]", __func__,
                __LINE__, dev->devId, c, static_cast<unsigned>(r));
      result = r;
    }
  }
  task->resamEn = 0;
  task->inSamp = task->outSamp;
  task->inPt = task->outPt;
  return result;
}

// Needs outSamp and outPt from media_aoStart, as it divides by outSamp. It gives up at the first
// failing channel, and the task then keeps the device values media_aoDisableReSmp has just set.
int media_aoEnableReSmp(AoDevTask *task, int sourceRate) {
  AoDevAttr *dev = task->dev;
  MEDIA_INFO("%s(%d): outSampleRate[%d] inSampleRate[%d]", __func__, __LINE__, task->outSamp,
             sourceRate);
  for (int c = 0; c < dev->optCnt; ++c) {
    int r = MI_AO_EnableReSmp(dev->devId, c, sourceRate);
    if (r != 0) {
      MEDIA_ERR("%s(%d): MI_AO_EnableReSmp err! aoDev[%d] aoChn[%d] ret[0x%x]", __func__, __LINE__,
                dev->devId, c, static_cast<unsigned>(r));
      return r;
    }
  }
  // Also sets the pre-fill of the playback thread, inSamp / 2 bytes: at 16000 Hz that is 8000
  // bytes, or 4000 mono samples, a quarter second.
  task->inSamp = sourceRate;
  // Scales the frame so that it spans the same time on both sides: 16000 Hz into 48000 Hz gives
  // 16000 * 2048 / 48000 = 682 samples, rounded down. Multiplying first matters, since 16000 /
  // 48000 alone is 0 in integers.
  task->inPt = sourceRate * task->outPt / task->outSamp;
  task->resamEn = 1;
  return 0;
}

// Empties the rings of all the object's tasks, not just of the one being created or stopped.
int ClearTaskRings(AoChnObj *o) {
  for (int i = 0; i < o->taskCnt; ++i) avring::ringbuf_Clear(o->task[i].ring);
  return 0;
}

int media_aoCreateTsk(AoDevTask *task, AoChnObj *obj, int sourceRate) {
  int state = task->state.load();
  // A second thread on the same task would share its ring and tear frames apart, so the earlier
  // one must have ended.
  if (state != kTaskStopped) {
    MEDIA_ERR("%s(%d): sendStatus[%d] err!", __func__, __LINE__, state);
    return -1;
  }
  // Muted before the resampler and rings change, so the switch is not heard. The playback thread
  // brings the volume back after its countdown.
  if (media_aoSetMute(task->dev) != 0) MEDIA_ERR("%s(%d): media_aoSetMute err!", __func__, __LINE__);
  media_aoDisableReSmp(task);
  if (sourceRate != task->outSamp && media_aoEnableReSmp(task, sourceRate) != 0)
    MEDIA_ERR("%s(%d): media_aoEnableReSmp err!", __func__, __LINE__);
  if (ClearTaskRings(obj) != 0) {
    MEDIA_ERR("%s(%d): media_ClearAo err! aoDev[%d] aoChn[%d]", __func__, __LINE__, obj->logDev,
              obj->logChn);
    ++task->clrErr;
  }
  task->sendLen = task->inPt * 2 * std::max(task->dev->chnCnt, 1);
  task->timeOut = kSendTimeoutMs;
  // Set before the thread starts, because its loops end as soon as they see another state.
  task->state = kTaskRunning;
  if (media_startThread(media_aoSendFrameProc, task) != 0) {
    MEDIA_ERR("%s(%d): media_aoSendFrameProc create err!", __func__, __LINE__);
    // With no thread to store it, the state is put back here, so that a later start or stop does
    // not meet a task that seems to run.
    task->state = kTaskStopped;
    return -1;
  }
  return 0;
}

// The source must be unbound first, or it would go on writing into the ring being cleared. If the
// thread does not end, the task is left untouched and the error returned.
int media_aoDestoryTsk(AoDevTask *task, AoChnObj *obj) {
  int r = media_waitTaskStop(&task->state);
  if (r != 0) return r;
  // With the thread gone nothing counts muteSta down, so the device stays at volume 0 until
  // another task plays frames.
  media_aoSetMute(task->dev);
  if (ClearTaskRings(obj) != 0) ++task->clrErr;
  media_aoDisableReSmp(task);
  return 0;
}

// Undoes media_aoStart in reverse: a device's channels first, then the device. It returns at the
// first error, leaving what follows as it is.
int media_aoStop(AoChnObj *o) {
  for (int i = 0; i < o->taskCnt; ++i) {
    AoDevAttr *dev = o->task[i].dev;
    for (int c = 0; c < dev->optCnt; ++c) {
      int r = MI_AO_DisableChn(dev->devId, c);
      if (r != 0) {
        MEDIA_ERR("%s(%d): MI_AO_DisableChn err! dev[%d], chn[%d], ret[0x%x]", __func__, __LINE__,
                  dev->devId, c, static_cast<unsigned>(r));
        return r;
      }
    }
    int r = MI_AO_Disable(dev->devId);
    // One more attempt before the failure is reported.
    if (r != 0) r = MI_AO_Disable(dev->devId);
    if (r != 0) {
      MEDIA_ERR("%s(%d): MI_AO_Disable err! dev[%d] ret[0x%x]", __func__, __LINE__, dev->devId,
                static_cast<unsigned>(r));
      return r;
    }
  }
  return 0;
}

int media_aoStart(AoChnObj *o, int sampleRate) {
  for (int i = 0; i < o->taskCnt; ++i) {
    AoDevTask &task = o->task[i];
    AoDevAttr *dev = task.dev;
    {
      std::lock_guard<std::mutex> g(dev->lock);
      // Only stored here; the mute below keeps the output silent until a playback thread has
      // counted down and applies it.
      dev->volume = 200;
    }
    // A rate in the device configuration wins over the caller's, which counts only when that is 0.
    // The rate that Acodec_CheckSampleRate returns is the one used from here on.
    int rate = Acodec_CheckSampleRate(dev->acodecType,
                                      dev->sampleRate != 0 ? dev->sampleRate : sampleRate);
    int pt = DevicePt(rate);
    // Both sides start equal; media_aoCreateTsk changes the "in" numbers when a source has another
    // rate.
    task.inSamp = task.outSamp = rate;
    task.inPt = task.outPt = pt;
    MiAudioPubAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.sampleRate = rate;
    attr.bitWidth = MI_AUDIO_BITWIDTH_16;
    attr.workMode = dev->workMode;
    attr.soundMode = dev->soundMode;
    attr.frameNum = 0;
    attr.ptNumPerFrm = static_cast<uint32_t>(pt);
    attr.chnCnt[0] = attr.chnCnt[1] = static_cast<uint32_t>(dev->chnCnt);
    // The attributes go in before the device is enabled, and the device before its channels. An
    // error returns at once and leaves the undoing to media_StartAoChn, which calls media_aoStop.
    int r = MI_AO_SetPubAttr(dev->devId, &attr);
    if (r != 0) {
      MEDIA_ERR("%s(%d): MI_AO_SetPubAttr err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(r));
      return r;
    }
    r = MI_AO_Enable(dev->devId);
    if (r != 0) {
      MEDIA_ERR("%s(%d): MI_AO_Enable err! ret[0x%x]", __func__, __LINE__, static_cast<unsigned>(r));
      return r;
    }
    if (media_aoSetMute(dev) != 0) MEDIA_ERR("%s(%d): media_aoSetMute err!", __func__, __LINE__);
    for (int c = 0; c < dev->optCnt; ++c) {
      r = MI_AO_EnableChn(dev->devId, c);
      if (r != 0) {
        MEDIA_ERR("%s(%d): MI_AO_EnableChn err! dev[%d] chn[%d] ret[0x%x]", __func__, __LINE__,
                  dev->devId, c, static_cast<unsigned>(r));
        return r;
      }
    }
  }
  return 0;
}

// The playback threads must have ended and the object must not be in g_aoMod.list. The device
// attributes belong to the module and stay.
void FreeAoObj(AoChnObj *o) {
  for (int i = 0; i < o->taskCnt; ++i) {
    avring::ringbuf_Destroy(o->task[i].ring);
    o->task[i].ring = nullptr;
  }
  AudioDelete(o, __LINE__);
}

// Binds the decoder's slot to a task (under the decoder mutex).
int media_adecBind(AdecChnObj *o, const AudioBind &key, AoDevTask *task) {
  std::lock_guard<std::mutex> g(o->lock);
  // A first bind starts from an empty ring, so audio queued while nothing listened is not played
  // late. Raising clears makes the thread forget a half-read AAC push, and a pushLen of 0 makes it
  // wait for the next push.
  if (o->bindNum == 0) {
    avring::ringbuf_Clear(o->ring);
    ++o->clears;
    o->pushLen = 0;
  }
  // A decoder has one slot, so it feeds one task at a time. The caller has already started the
  // task and must stop it again when this fails.
  if (o->bind.used) {
    MEDIA_ERR("%s(%d): media_adecBind err!", __func__, __LINE__);
    return -1;
  }
  o->bind = key;
  // The key from TaskKey comes with used at 0 and no target, so both are filled in after the copy.
  o->bind.used = 1;
  o->bind.target = task;
  ++o->bindNum;
  MEDIA_INFO("%s(%d): chn[%d] bindNum[%d] eModId[%d] u32DevId[%d] u32ChnId[%d] u32PortId[%d]",
             __func__, __LINE__, o->adecChn, o->bindNum, key.modId, key.devId, key.chnId,
             key.portId);
  return 0;
}

// Compares the four ids and leaves the target out, so a fresh key from TaskKey finds an earlier
// bind.
bool AdecHasKey(AdecChnObj *o, const AudioBind &key) {
  std::lock_guard<std::mutex> g(o->lock);
  return o->bind.used && o->bind.modId == key.modId && o->bind.devId == key.devId &&
         o->bind.chnId == key.chnId && o->bind.portId == key.portId;
}

// The bind and unbind calls both build their key here. Were the two to differ, an unbind would no
// longer find its bind.
AudioBind TaskKey(const AoDevTask &task) {
  return AudioBind{0, kBindAo, task.dev->devId, 0, 0, nullptr};
}

}  // namespace

int media_aoSetMute(AoDevAttr *dev) {
  std::lock_guard<std::mutex> g(dev->lock);
  // Set before the codec call, so the countdown restores the volume even if muting failed.
  // dev->volume is left alone, as it holds the level to return to.
  dev->muteSta = kMuteFrames;
  int r = Acodec_ConfigDaVolume(dev->acodecType, 0, dev->devId, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d): Acodec_ConfigDaVolume err! acodecType[%d] aoDev[%d] ret[0x%x]", __func__,
              __LINE__, dev->acodecType, dev->devId, static_cast<unsigned>(r));
  return r;
}

extern "C" {

int media_CreateAdec(int type, int sampleRate) {
  if (media_checkSampleRate(type, sampleRate) != 0) {
    MEDIA_ERR("%s(%d): media_checkSampleRate err! _iAoSampleRate[%d]", __func__, __LINE__,
              sampleRate);
    return -1;
  }
  if (!g_adecMod.setUp) {
    MEDIA_ERR("%s(%d): adec mod not init!", __func__, __LINE__);
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(g_adecMod.listLock);
    // Claimed under the lock before anything is built, so two calls at once cannot both go on. The
    // slow steps after it then run without the lock.
    if (g_adecMod.slot != -1) {
      MEDIA_ERR("%s(%d): get vdecChn err!", __func__, __LINE__);
      return -1;
    }
    g_adecMod.slot = 0;
  }
  // Gives the slot back; each failure after the claim must call it, or no decoder could be created
  // again.
  auto release = [] {
    std::lock_guard<std::mutex> g(g_adecMod.listLock);
    g_adecMod.slot = -1;
  };
  auto *o = AudioNew<AdecChnObj>(__LINE__);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
    release();
    return -1;
  }
  o->adecChn = 0;
  o->type = type;
  o->sampR = sampleRate;
  const AudioCodecPair *pair = media_audioPair(g_adecMod.codec, type);
  int format = 0, law = 0;
  int r = -1;
  if (pair == nullptr || media_audioFormat(type, &format, &law) != 0) {
    MEDIA_ERR("%s(%d):audio dec type %d is not support!", __func__, __LINE__, type);
  } else {
    o->codec = *pair;
    AudioCoderOpenParam open{1, format, law, 0, 0, 0, 0, 0};
    if (type == MEDIA_AUDIO_AAC) {
      open.sampleRate = sampleRate;
      open.bitRate = 96000;
      open.flag = 1;
    }
    r = o->codec.openDecoder ? o->codec.openDecoder(&open, &o->decoder) : -1;
    // A success code without a decoder handle counts as a failure too.
    if (r != 0 || o->decoder == nullptr) {
      MEDIA_ERR("%s(%d): openDecoder err! ret[0x%x] pDecoder[%p]\n", __func__, __LINE__,
                static_cast<unsigned>(r), o->decoder);
      o->decoder = nullptr;
      r = -1;
    }
  }
  if (r != 0) {
    MEDIA_ERR("%s(%d): media_adecCreateChn err!", __func__, __LINE__);
    AudioDelete(o, __LINE__);
    release();
    return -1;
  }
  o->ring = avring::ringbuf_Create(avring::kAudioRingBytes, 1);
  if (o->ring == nullptr) {
    MEDIA_ERR("%s(%d): ringbuf_Create err!\n", __func__, __LINE__);
  } else {
    // Set before the thread starts, for its loop leaves at once on another state.
    o->state = kTaskRunning;
    if (media_startThread(media_adecSendStreamProc, o) != 0) {
      MEDIA_ERR("%s(%d): media_adecSendStreamProc create err!", __func__, __LINE__);
      o->state = kTaskStopped;
    }
  }
  // One clean-up for a missing ring and for a thread that did not start. In both cases no thread
  // uses the object, so it can be freed without waiting.
  if (o->ring == nullptr || o->state.load() != kTaskRunning) {
    int c = o->codec.closeDecoder ? o->codec.closeDecoder(o->decoder) : 0;
    if (c != 0)
      MEDIA_ERR("%s(%d): closeDecoder err! vdecChn[%d] ret[0x%x]", __func__, __LINE__, 0,
                static_cast<unsigned>(c));
    if (o->ring != nullptr && avring::ringbuf_Destroy(o->ring) != 0)
      MEDIA_ERR("%s(%d): ringbuf_Destroy err!", __func__, __LINE__);
    AudioDelete(o, __LINE__);
    release();
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(g_adecMod.listLock);
    // Listed last, so that a lookup finds a decoder complete with its ring and thread.
    g_adecMod.list.push_back(o);
  }
  MEDIA_INFO("%s(%d): _s32Type[%d] _iAoSampleRate[%d] vdecChn[%d]", __func__, __LINE__, type,
             sampleRate, 0);
  // The return value is the decoder's id, and with a single slot that is 0; failures give -1.
  return 0;
}

int media_DestoryAdec(int id) {
  AdecChnObj *o = media_adecGetObj(id);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_adecGetObj err! chn[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(id));
    return -1;
  }
  {
    // A bound decoder writes into its task's ring: the caller unbinds first.
    std::lock_guard<std::mutex> g(o->lock);
    if (o->bindNum > 0) {
      MEDIA_ERR("%s(%d): err! bindNum[%d]\n", __func__, __LINE__, o->bindNum);
      return -1;
    }
  }
  // When the thread does not end, ring, decoder and object are all kept, because it still uses
  // them.
  if (media_waitTaskStop(&o->state) != 0) {
    MEDIA_ERR("%s(%d): media_waitTaskStop err!", __func__, __LINE__);
    return -1;
  }
  if (avring::ringbuf_Destroy(o->ring) != 0) MEDIA_ERR("%s(%d): ringbuf_Destroy err!", __func__, __LINE__);
  o->ring = nullptr;
  int r = o->codec.closeDecoder ? o->codec.closeDecoder(o->decoder) : 0;
  if (r != 0) {
    MEDIA_ERR("%s(%d): closeDecoder err! vdecChn[%d] ret[0x%x]", __func__, __LINE__, id,
              static_cast<unsigned>(r));
    return r;
  }
  {
    std::lock_guard<std::mutex> g(g_adecMod.listLock);
    if (std::find(g_adecMod.list.begin(), g_adecMod.list.end(), o) == g_adecMod.list.end())
      MEDIA_ERR("%s(%d): media_adecDelObj err!\n", __func__, __LINE__);
    // Taken off the list before the delete below, so that a lookup cannot return a freed object.
    RemoveFrom(g_adecMod.list, o);
    g_adecMod.slot = -1;
  }
  AudioDelete(o, __LINE__);
  MEDIA_INFO("%s(%d): _s32ID[%d] ret[0x%x]", __func__, __LINE__, id, static_cast<unsigned>(r));
  return r;
}

int media_AdecSendStream(int id, const uint8_t *data, int length) {
  AdecChnObj *o = media_adecGetObj(id);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_adecGetObj err! chn[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(id));
    return -1;
  }
  // G.711 and ADPCM data lie in the ring without boundaries, so the host should keep to one push
  // length. lenChg counts the changes, including the first push after a bind, when the length goes
  // from 0 to, say, 320.
  if (length != o->pushLen.load()) {
    o->pushLen = length;
    if (o->type != MEDIA_AUDIO_AAC) ++o->lenChg;
  }
  // Stays 0 for the formats without a head, so they pass the test before the payload write.
  int w = 0;
  if (o->type == MEDIA_AUDIO_AAC) {
    // Each AAC push goes in with its length (it can never be decoded whole
    // above 4096 bytes, so such a push is refused).
    if (data == nullptr || length < 1 || length > kDecodeIn) {
      MEDIA_ERR("%s(%d): aac push of %d bytes refused", __func__, __LINE__, length);
      ++o->wrtErr;
      return -1;
    }
    // Low byte first: a push of 300 bytes gets the head 44, 1.
    uint8_t head[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    w = avring::ringbuf_Write(2, head, o->ring);
  }
  // Head and payload are two separate writes, so pushes to one decoder must come one after
  // another; a push in between would break the boundaries. The payload is skipped when the head
  // failed.
  if (w >= 0) w = avring::ringbuf_Write(length, data, o->ring);
  if (w < 0) {
    MEDIA_ERR("%s(%d): ringbuf_Write err! ret[0x%x]", __func__, __LINE__, static_cast<unsigned>(w));
    ++o->wrtErr;
    return w;
  }
  ++o->strCnt;
  return 0;
}

int media_AdecClear(int id) {
  AdecChnObj *o = media_adecGetObj(id);
  if (o == nullptr) return -1;
  int r = avring::ringbuf_Clear(o->ring);
  // Tells the decode thread that the payload of a head it has already read is gone. PCM already in
  // the playback ring stays there; media_ClearAo drops that.
  ++o->clears;
  return r;
}

int media_StartAoChn(int aoDev, int aoChn, int sampleRate) {
  if (!g_aoMod.setUp) {
    MEDIA_ERR("%s(%d): ao mod not init!", __func__, __LINE__);
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(g_aoMod.listLock);
    for (AoChnObj *o : g_aoMod.list)
      if (o->logDev == aoDev && o->logChn == aoChn) {
        MEDIA_ERR("%s(%d): chn %d has created!\n", __func__, __LINE__, aoChn);
        return -1;
      }
    // One output object at a time, whatever its numbers, for the tasks share the devices of the
    // module.
    if (g_aoMod.createNum > 0) {
      MEDIA_ERR("%s(%d): createNum[%d] can not create!\n", __func__, __LINE__, g_aoMod.createNum);
      return -1;
    }
    ++g_aoMod.createNum;  // the object's place, taken back on failure
  }
  auto *o = AudioNew<AoChnObj>(__LINE__);
  int r = o != nullptr ? 0 : -1;
  if (o == nullptr) MEDIA_ERR("%s(%d): qxcalloc err!\n", __func__, __LINE__);
  if (o != nullptr) {
    o->logDev = aoDev;
    o->logChn = aoChn;
    // One task per configured device, each with its own ring and, once a source is bound, its own
    // thread.
    o->taskCnt = g_aoMod.devCnt;
    for (int i = 0; i < o->taskCnt && r == 0; ++i) {
      AoDevTask &t = o->task[i];
      t.dev = &g_aoMod.devs[i];
      t.bindNum = 0;
      t.state = kTaskStopped;
      t.ring = avring::ringbuf_Create(avring::kAudioRingBytes, 1);
      if (t.ring == nullptr) {
        MEDIA_ERR("%s(%d): ringbuf_Create err!\n", __func__, __LINE__);
        r = -1;
      }
    }
    if (r == 0) {
      r = media_aoStart(o, sampleRate);
      if (r != 0) {
        MEDIA_ERR("%s(%d): media_aoStart err! ret[0x%x]\n", __func__, __LINE__,
                  static_cast<unsigned>(r));
        // Takes down whatever the failed start had enabled. Its own result is ignored, so that the
        // caller gets the first error.
        media_aoStop(o);
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(g_aoMod.listLock);
    // Listed once it is fully started; until then lookups do not see it, and createNum alone keeps
    // a second start out.
    if (r == 0)
      g_aoMod.list.push_back(o);
    else
      --g_aoMod.createNum;
  }
  if (r != 0 && o != nullptr) FreeAoObj(o);
  MEDIA_INFO("%s(%d): AoDev[%d] AoChn[%d] sample[%d] ret[0x%x]", __func__, __LINE__, aoDev, aoChn,
             sampleRate, static_cast<unsigned>(r));
  return r;
}

int media_StopAoChn(int aoDev, int aoChn) {
  AoChnObj *o = media_aoGetObj(aoDev, aoChn);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err! chn[%d]\n", __func__, __LINE__, aoChn);
    return -1;
  }
  for (int i = 0; i < o->taskCnt; ++i) {
    AoDevTask &t = o->task[i];
    // A bound source holds a pointer to this task and writes into its ring, so it must be unbound
    // before anything is freed.
    if (t.bindNum > 0) {
      MEDIA_ERR("%s(%d): err! bindNum[%d]\n", __func__, __LINE__, t.bindNum);
      return -1;
    }
    if (media_waitTaskStop(&t.state) != 0) {
      MEDIA_ERR("%s(%d): media_waitTaskStop err!", __func__, __LINE__);
      return -1;  // the thread still reads the ring: keep everything
    }
  }
  // A failure here is logged and returned, but the object is still removed and freed, so the
  // caller must not stop it again.
  int r = media_aoStop(o);
  if (r != 0) MEDIA_ERR("%s(%d): media_aoStop err! ret[0x%x]\n", __func__, __LINE__, static_cast<unsigned>(r));
  {
    std::lock_guard<std::mutex> g(g_aoMod.listLock);
    if (std::find(g_aoMod.list.begin(), g_aoMod.list.end(), o) == g_aoMod.list.end())
      MEDIA_ERR("%s(%d): media_aoDelObj err!", __func__, __LINE__);
    RemoveFrom(g_aoMod.list, o);
    if (g_aoMod.createNum > 0) --g_aoMod.createNum;
  }
  FreeAoObj(o);
  MEDIA_INFO("%s(%d): AoDev[%d] AoChn[%d] ret[0x%x]", __func__, __LINE__, aoDev, aoChn,
             static_cast<unsigned>(r));
  return r;
}

int media_SetAoChnVolume(int aoDev, int aoChn, int volume) {
  AoChnObj *o = media_aoGetObj(aoDev, aoChn);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err! chn[%d]\n", __func__, __LINE__, aoChn);
    return -1;
  }
  int r = 0;
  for (int i = 0; i < o->taskCnt && r == 0; ++i) {
    AoDevAttr *dev = o->task[i].dev;
    std::lock_guard<std::mutex> g(dev->lock);
    // At -1 no mute is running and the codec can take the level now. During a mute it is just
    // stored, and the countdown applies it; setting it at once would end the mute early.
    if (dev->muteSta < 0) {
      r = Acodec_ConfigDaVolume(dev->acodecType, 0, dev->devId, volume);
      if (r != 0) {
        MEDIA_ERR("%s(%d): Acodec_ConfigDaVolume err! AoDev[%d %d] acodecType[%d] volume[%d] "
                  "ret[0x%x]\n",
                  __func__, __LINE__, aoDev, dev->devId, dev->acodecType, volume,
                  static_cast<unsigned>(r));
        break;
      }
    }
    // Reached after the codec accepted the level or while muted. A refused level leaves the old
    // one in place.
    dev->volume = volume;
  }
  MEDIA_INFO("%s(%d): AoDev[%d] AoChn[%d] Volume[%d] ret[0x%x]", __func__, __LINE__, aoDev, aoChn,
             volume, static_cast<unsigned>(r));
  return r;
}

// Answers 48000 whenever the real rate cannot be had, so callers get a usable rate and no error
// code. The object is looked up as channel 0 of the device.
int media_GetAoDevSample(int aoDev) {
  if (!g_aoMod.setUp) return 48000;
  AoChnObj *o = media_aoGetObj(aoDev, 0);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err! dev[%d]\n", __func__, __LINE__, aoDev);
    return 48000;
  }
  if (o->taskCnt < 1) {
    MEDIA_ERR("%s(%d): ao param null! dev[%d]\n", __func__, __LINE__, aoDev);
    return 48000;
  }
  MiAudioPubAttr attr;
  // Asks the device itself, since the rate in use may differ from the one passed to
  // media_StartAoChn. The first task stands for the rest.
  int r = MI_AO_GetPubAttr(o->task[0].dev->devId, &attr);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_AO_GetPubAttr err! dev[%d] ret[0x%x]", __func__, __LINE__, aoDev,
              static_cast<unsigned>(r));
    return 48000;
  }
  return attr.sampleRate;
}

int media_ClearAo(int aoDev, int aoChn) {
  AoChnObj *o = media_aoGetObj(aoDev, aoChn);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err!\n", __func__, __LINE__);
    return -1;
  }
  // Drops PCM not yet sent; a running task goes on and waits for its ring to fill again.
  return ClearTaskRings(o);
}

int media_AiBindAo(int aiChn, int aoDev, int aoBindChn) {
  int r = 0;
  AoChnObj *o = media_aoGetObj(aoDev, aoBindChn);
  AiChnObj *ai = media_aiGetObj(aiChn);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err! dev[%d] chn[%d]\n", __func__, __LINE__, aoDev, aoBindChn);
    r = -1;
  } else if (ai == nullptr) {
    MEDIA_ERR("%s(%d): media_aiGetObj err! chn[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(aiChn));
    MEDIA_ERR("%s(%d): media_aiGetSampRate err!", __func__, __LINE__);
    r = -1;
  }
  // The test of r comes first, because o may be null when a lookup failed.
  for (int i = 0; r == 0 && i < o->taskCnt; ++i) {
    AoDevTask &t = o->task[i];
    AudioBind key = TaskKey(t);
    // Binding the same pair again changes nothing and still returns 0.
    if (media_aiQueryBind(aiChn, &key) == 1) continue;
    // The task comes before the bind: its ring is cleared and its rate set before the source
    // begins to write.
    if (media_aoCreateTsk(&t, o, ai->outSamp) != 0) {
      MEDIA_ERR("%s(%d): media_aoCreateTsk err!", __func__, __LINE__);
      r = -1;
    } else if (media_aiBind(aiChn, &key, &t) != 0) {
      MEDIA_ERR("%s(%d): media_aiBind err!", __func__, __LINE__);
      media_aoDestoryTsk(&t, o);  // no source: the task does not keep running
      r = -1;
    } else {
      // While this is above 0, media_StopAoChn refuses to free the task.
      ++t.bindNum;
    }
  }
  MEDIA_INFO("%s(%d): _s32AiChn[%d] _s32AoDev[%d] _s32AoBindChn[%d] ret[0x%x]", __func__, __LINE__,
             aiChn, aoDev, aoBindChn, static_cast<unsigned>(r));
  return r;
}

int media_AiUnBindAo(int aiChn, int aoDev, int aoBindChn) {
  AoChnObj *o = media_aoGetObj(aoDev, aoBindChn);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err! dev[%d] chn[%d]\n", __func__, __LINE__, aoDev, aoBindChn);
    return -1;
  }
  int r = 0;
  for (int i = 0; i < o->taskCnt; ++i) {
    AoDevTask &t = o->task[i];
    AudioBind key = TaskKey(t);
    // A task this channel does not feed is passed over and does not count as an error.
    if (media_aiQueryBind(aiChn, &key) != 1) continue;
    // Unbound before the task is stopped, so that the source no longer writes when the ring is
    // cleared. If it fails, the task is left running with its bind.
    if (media_aiUnBind(aiChn, &key) != 0) {
      MEDIA_ERR("%s(%d): media_aiUnBind err!", __func__, __LINE__);
      r = -1;
      continue;
    }
    if (t.bindNum > 0) --t.bindNum;
    int d = media_aoDestoryTsk(&t, o);
    if (d != 0) {
      MEDIA_ERR("%s(%d): media_aoDestoryTsk err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(d));
      r = -1;
    }
  }
  return r;
}

int media_AdecBindAo(int aoDev, int adecId, int aoBindChn) {
  int r = 0;
  AoChnObj *o = media_aoGetObj(aoDev, aoBindChn);
  AdecChnObj *dec = media_adecGetObj(adecId);
  if (o == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj err! dev[%d] chn[%d]\n", __func__, __LINE__, aoDev, aoBindChn);
    r = -1;
  } else if (dec == nullptr) {
    MEDIA_ERR("%s(%d): media_adecGetObj err! chn[%d]", __func__, __LINE__, adecId);
    MEDIA_ERR("%s(%d): media_adecGetSampRate err!", __func__, __LINE__);
    r = -1;
  }
  for (int i = 0; r == 0 && i < o->taskCnt; ++i) {
    AoDevTask &t = o->task[i];
    AudioBind key = TaskKey(t);
    if (AdecHasKey(dec, key)) continue;
    // The source rate is the one given to media_CreateAdec, so resampling is switched on when the
    // device runs at another.
    if (media_aoCreateTsk(&t, o, dec->sampR) != 0) {
      MEDIA_ERR("%s(%d): media_aoCreateTsk err!", __func__, __LINE__);
      r = -1;
    } else if (media_adecBind(dec, key, &t) != 0) {
      media_aoDestoryTsk(&t, o);  // no source: the task does not keep running
      r = -1;
    } else {
      ++t.bindNum;
    }
  }
  MEDIA_INFO("%s(%d): _s32AoDev[%d] _s32AdecID[%d] _s32AoBindChn[%d] ret[0x%x]", __func__, __LINE__,
             aoDev, adecId, aoBindChn, static_cast<unsigned>(r));
  return r;
}

int media_AdecUnBindAo(int aoDev, int adecId, int aoBindChn) {
  AoChnObj *o = media_aoGetObj(aoDev, aoBindChn);
  AdecChnObj *dec = media_adecGetObj(adecId);
  if (o == nullptr || dec == nullptr) {
    MEDIA_ERR("%s(%d): media_aoGetObj or media_adecGetObj err! dev[%d] chn[%d]", __func__, __LINE__,
              aoDev, adecId);
    return -1;
  }
  int r = 0;
  for (int i = 0; i < o->taskCnt; ++i) {
    AoDevTask &t = o->task[i];
    AudioBind key = TaskKey(t);
    {
      // Waits for a PCM write in progress, because the decode thread holds this lock while it
      // writes into the task's ring.
      std::lock_guard<std::mutex> g(dec->lock);
      // Another target, or no bind at all, is passed over without an error.
      if (!dec->bind.used || dec->bind.target != &t) continue;
      if (dec->bind.modId != key.modId || dec->bind.devId != key.devId) {
        MEDIA_ERR("%s(%d): media_adecUnBind err!", __func__, __LINE__);
        return -1;
      }
      dec->bind = AudioBind{};
      if (dec->bindNum > 0) --dec->bindNum;
    }
    // The decoder's lock is released by now, so decoding goes on, its PCM dropped, while the
    // playback thread is waited for.
    if (t.bindNum > 0) --t.bindNum;
    if (media_aoDestoryTsk(&t, o) != 0) {
      MEDIA_ERR("%s(%d): media_aoDestoryTsk err!", __func__, __LINE__);
      r = -1;
    }
  }
  return r;
}

}  // extern "C"

// ---- status text ----

int media_adecStatusText(char *buf, int size) {
  StatusText t(buf, size);
  if (!g_adecMod.setUp) return 0;
  // The list lock is taken before the object's lock. media_DestoryAdec drops the object's lock
  // before it takes the list's, so the two are not nested the other way round; new code must keep
  // to this.
  std::lock_guard<std::mutex> g(g_adecMod.listLock);
  t.Add("\n----------------------------adecInfo----------------------------\n");
  for (AdecChnObj *o : g_adecMod.list) {
    std::lock_guard<std::mutex> og(o->lock);
    t.Add("adecChn\ttype\tsampR\tbindNum\tlenChg\tpushLen\tstrCnt\twrtErr\treadErr\tdecErr\tdecCnt"
          "\tlenErr\tsendErr\tlostCnt\n");
    t.Add("%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", o->adecChn,
          media_audioTypeName(o->type), o->sampR, o->bindNum, o->lenChg.load(), o->pushLen.load(),
          o->strCnt.load(), o->wrtErr.load(), o->readErr.load(), o->decErr.load(),
          o->decCnt.load(), o->lenErr.load(), o->sendErr.load(), o->lostCnt.load());
    t.Add("\nmodId\tdevId\tchnId\tportId\n");
    if (o->bind.used)
      t.Add("%s\t%d\t%d\t%d\n", o->bind.modId == kBindAo ? "ao" : "unknow", o->bind.devId,
            o->bind.chnId, o->bind.portId);
  }
  return t.Length();
}

int media_aoStatusText(char *buf, int size) {
  StatusText t(buf, size);
  if (!g_aoMod.setUp) return 0;
  std::lock_guard<std::mutex> g(g_aoMod.listLock);
  t.Add("\n----------------------------aoInfo----------------------------\n");
  for (AoChnObj *o : g_aoMod.list) {
    t.Add("logDev:%d logChn:%d\n", o->logDev, o->logChn);
    t.Add("\naoDev\tchnCnt\toptCnt\tsoundM\tvolume\tmuteSta\tresamEn\tinSamp\toutSamp\tinPt\toutPt"
          "\tbindNum\tsendLen\ttimeOut\treadErr\tsendErr\tnoBuf\tclrErr\n");
    for (int i = 0; i < o->taskCnt; ++i) {
      const AoDevTask &k = o->task[i];
      AoDevAttr *d = k.dev;
      int volume, muteSta;
      {
        // Both values are copied under one lock so that they belong together, and the formatting
        // is done after it so as not to hold up the playback thread.
        std::lock_guard<std::mutex> dg(d->lock);
        volume = d->volume;
        muteSta = d->muteSta;
      }
      const char *sound = d->soundMode == 0 ? "mono" : d->soundMode == 1 ? "stereo" : "unknow";
      t.Add("%d\t%d\t%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", d->devId,
            d->chnCnt, d->optCnt, sound, volume, muteSta, k.resamEn, k.inSamp, k.outSamp, k.inPt,
            k.outPt, k.bindNum, k.sendLen, k.timeOut, k.readErr.load(), k.sendErr.load(),
            k.noBuf.load(), k.clrErr.load());
    }
  }
  return t.Length();
}
