// Audio capture and encoding: an AI channel's capture thread hands each PCM
// frame to its binds; an encoder bind has an encode cache (rings, an optional
// speexdsp resample thread and a recombine thread that encodes and calls the
// host).
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <speex/speex_resampler.h>

#include "audio_internal.h"

namespace {

constexpr int kFailSleepUs = 10000;  // after a failed frame read
// Wait of a cache thread when no channel's ring holds a full block. 5 ms is shorter than the
// shortest capture frame (480 samples at 48000 Hz last 10 ms), so a polling thread keeps up with
// the input.
constexpr int kWaitDataUs = 5000;

// Four mutexes serve all channels, so channels 1 and 5 share one. Starting and stopping a channel
// and its encoder take the same lock, which keeps those calls from overlapping. Check InRange
// first: a negative number would give a negative index.
std::mutex &ChnLock(int chn) { return g_aiMod.chnLock[chn % 4]; }

bool InRange(int chn) { return chn >= 0 && chn < g_aiMod.aiChnMaxNum; }

// Samples per captured frame: 480 at 48000 Hz is 10 ms and at 32000 Hz 15 ms, while 320 at 8000 Hz
// is 40 ms and at 16000 Hz 20 ms.
int CapturePt(int rate) { return rate == 32000 || rate == 48000 ? 480 : 320; }

// Compares the four ids and ignores used and target, so an unbind can match with a key whose
// target is NULL.
bool SameKey(const AudioBind &b, const AudioBind &k) {
  return b.modId == k.modId && b.devId == k.devId && b.chnId == k.chnId && b.portId == k.portId;
}

// ---- encode cache ----

void media_aiResampProc(void *arg);
void media_aiRecombProc(void *arg);

void FreeRings(RingBuf **rings, int n) {
  for (int c = 0; c < n; ++c) {
    avring::ringbuf_Destroy(rings[c]);
    rings[c] = nullptr;
  }
}

// Tears down a resample context whose thread has stopped.
void ResampFree(ResampCtx &rs) {
  // A failed set-up also comes through here, possibly before the resampler exists, hence the test.
  if (rs.resampler != nullptr) speex_resampler_destroy(static_cast<SpeexResamplerState *>(rs.resampler));
  rs.resampler = nullptr;
  AudioBufFree(rs.inBuf, __LINE__);
  rs.inBuf = nullptr;
  for (auto &b : rs.outBuf) {
    AudioBufFree(b, __LINE__);
    b = nullptr;
  }
  FreeRings(rs.ring, kMaxPcmChannels);
  rs.resampEnable = 0;
  rs.lenErr = rs.getVbErr = rs.sendErr = rs.writeErr = rs.optErr = 0;
}

// Drops the pointer to the encoder without closing it: the encoder belongs to qxmedia_StartAenc
// and qxmedia_StopAenc. As with ResampFree, the thread must have stopped.
void RecombFree(RecombCtx &rc) {
  for (auto &b : rc.outBuf) {
    AudioBufFree(b, __LINE__);
    b = nullptr;
  }
  FreeRings(rc.ring, kMaxPcmChannels);
  rc.recomb = 0;
  rc.aenc = nullptr;
  rc.getVbErr = rc.sendErr = rc.optErr = 0;
}

// With equal rates it returns success without rings or a thread and leaves resampEnable at 0,
// which makes media_aiCacheFrame write straight into the recombine rings. Otherwise it builds the
// buffers, rings and resampler and starts the thread, undoing everything on a failure.
int media_aiResampInit(AiChnObj *obj, AencChnObj *aenc) {
  ResampCtx &rs = obj->rs;
  int inRate = obj->outSamp, outRate = aenc->param.m_s32AudioSample;
  MEDIA_INFO("%s(%d): inSamplerate[%d] outSamplerate[%d]", __func__, __LINE__, inRate, outRate);
  rs.resampEnable = 0;
  if (inRate == outRate) return 0;
  int channels = obj->dev.soundMode == MI_AUDIO_SOUND_STEREO ? 2 : 1;
  // Input samples that give about one encoder frame. From 16000 to 8000 Hz with ptNum 320 this is
  // 16000 * 320 / 8000 = 640. The division truncates: 16000 to 48000 Hz with 1024 gives 341,
  // slightly under a frame, which is harmless because the recombine ring joins the pieces again.
  rs.inNum = inRate * aenc->ptNum / outRate;
  rs.outNum = aenc->ptNum;
  // One input buffer is enough for both channels because the thread resamples them one after the
  // other. Samples are 16 bits, hence the factor 2.
  rs.inBuf = static_cast<int16_t *>(AudioBuf(rs.inNum * 2, __LINE__));
  bool ok = rs.inBuf != nullptr;
  for (int c = 0; c < channels && ok; ++c) {
    rs.outBuf[c] = static_cast<int16_t *>(AudioBuf(kResampOutSamples * 2, __LINE__));
    ok = rs.outBuf[c] != nullptr;
    if (!ok) break;
    rs.ring[c] = avring::ringbuf_Create(avring::kAudioRingBytes, 1);
    if (rs.ring[c] == nullptr) {
      MEDIA_ERR("%s(%d): ringbuf_Create err!\n", __func__, __LINE__);
      ok = false;
    }
  }
  if (!ok) {
    MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
    ResampFree(rs);
    return -1;
  }
  int err = 0;
  // Quality 10 is the highest speexdsp offers. One resampler handles both channels and keeps a
  // separate filter history for each, selected by the channel index passed when processing.
  SpeexResamplerState *st = speex_resampler_init(static_cast<spx_uint32_t>(channels),
                                                 static_cast<spx_uint32_t>(inRate),
                                                 static_cast<spx_uint32_t>(outRate), 10, &err);
  if (st == nullptr) {
    MEDIA_ERR("%s(%d): speex_resampler_init err! ret[%d]", __func__, __LINE__, err);
    ResampFree(rs);
    return -1;
  }
  MEDIA_INFO("%s(%d): chnCnt[%d] inSamplerate[%d] outSamplerate[%d] ret[%d] pHandle[%p]", __func__,
             __LINE__, channels, inRate, outRate, err, static_cast<void *>(st));
  rs.resampler = st;
  rs.aencChn = aenc->aencChn;
  rs.inSamp = inRate;
  rs.outSamp = outRate;
  rs.chnCnt = channels;
  rs.blockLen = static_cast<uint32_t>(rs.inNum);
  rs.outCap = kResampOutSamples;
  rs.lenErr = rs.getVbErr = rs.sendErr = rs.writeErr = rs.optErr = 0;
  // Must be set before the thread starts, because its loop tests the state and would end at once.
  // If the start fails it goes back to stopped, so that nobody waits for a thread that never ran.
  rs.state = kTaskRunning;
  if (media_startThread(media_aiResampProc, obj) != 0) {
    MEDIA_ERR("%s(%d): media_aiSendFramProc create err!", __func__, __LINE__);
    rs.state = kTaskStopped;
    ResampFree(rs);
    return -1;
  }
  // Switches media_aiCacheFrame to the resampler's rings, so it is set last, when the rings and
  // the thread behind them are ready.
  rs.resampEnable = 1;
  return 0;
}

// Builds the last stage before the host: per channel a ring of PCM at the encoder's rate and a
// buffer for encoded bytes, then the thread that joins them into encoder frames. The encoder must
// already be open, since the thread reads it from aenc.
int media_aiRecombInit(AiChnObj *obj, AencChnObj *aenc) {
  RecombCtx &rc = obj->rc;
  rc.recomb = 0;
  int channels = obj->dev.soundMode == MI_AUDIO_SOUND_STEREO ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    rc.outBuf[c] = static_cast<uint8_t *>(AudioBuf(kEncodedBytes, __LINE__));
    if (rc.outBuf[c] == nullptr) {
      MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
      RecombFree(rc);
      return -1;
    }
    rc.ring[c] = avring::ringbuf_Create(avring::kAudioRingBytes, 1);
    if (rc.ring[c] == nullptr) {
      MEDIA_ERR("%s(%d): ringbuf_Create err!\n", __func__, __LINE__);
      RecombFree(rc);
      return -1;
    }
  }
  rc.aenc = aenc;
  rc.ptNum = aenc->ptNum;
  rc.chnCnt = channels;
  rc.outCap = kResampOutSamples;
  rc.getVbErr = rc.sendErr = rc.optErr = 0;
  rc.state = kTaskRunning;
  if (media_startThread(media_aiRecombProc, obj) != 0) {
    MEDIA_ERR("%s(%d): media_aiSendFramProc create err!", __func__, __LINE__);
    rc.state = kTaskStopped;
    RecombFree(rc);
    return -1;
  }
  rc.recomb = 1;
  return 0;
}

// Stops both cache threads; frees the cache only when both have stopped,
// so a thread that is late never runs on freed rings or a freed encoder.
int media_aiCacheDestroy(AiChnObj *obj) {
  // Both waits run before either result is tested, so a late recombine thread does not keep the
  // resample thread from being stopped. The caller holds obj->lock meanwhile, which is fine
  // because neither cache thread takes it.
  int r1 = media_waitTaskStop(&obj->rc.state);
  int r2 = media_waitTaskStop(&obj->rs.state);
  // The resample thread writes into the recombine rings, so even those may be freed only when both
  // threads have ended.
  if (r1 != 0 || r2 != 0) return -1;
  RecombFree(obj->rc);
  ResampFree(obj->rs);
  return 0;
}

// The resample thread starts before the recombine rings exist. It touches them only after input
// has arrived, and none can arrive yet: media_aiBind holds obj->lock during this call and the
// capture thread needs that lock to write.
int media_aiCacheCreate(AiChnObj *obj, AencChnObj *aenc) {
  int r = media_aiResampInit(obj, aenc);
  if (r != 0) {
    MEDIA_ERR("%s(%d): media_aiResampInit err! ret[%d]", __func__, __LINE__, r);
    return -1;
  }
  r = media_aiRecombInit(obj, aenc);
  if (r != 0) {
    MEDIA_ERR("%s(%d): media_aiRecombInit err! ret[%d]", __func__, __LINE__, r);
    // The resample thread may already be running here. If it does not stop in time its context is
    // left allocated, because the thread still uses it.
    if (media_waitTaskStop(&obj->rs.state) == 0) ResampFree(obj->rs);
    return -1;
  }
  return 0;
}

// ---- threads ----

void media_aiResampProc(void *arg) {
  auto *obj = static_cast<AiChnObj *>(arg);
  ResampCtx &rs = obj->rs;
  RecombCtx &rc = obj->rc;
  AudioThreadRecord("media_aiResampProc", __LINE__, arg);
  auto *st = static_cast<SpeexResamplerState *>(rs.resampler);
  const int blockBytes = rs.inNum * 2;
  spx_uint32_t outLen[kMaxPcmChannels] = {};
  while (rs.state.load() == kTaskRunning) {
    int ok = 0;
    for (int c = 0; c < rs.chnCnt; ++c) {
      if (avring::ringbuf_DataSize(rs.ring[c]) < blockBytes) continue;
      if (avring::ringbuf_Read(blockBytes, rs.inBuf, rs.ring[c]) != blockBytes) {
        ++rs.lenErr;
        continue;
      }
      spx_uint32_t inLen = rs.blockLen;
      // speexdsp uses both lengths in two directions: room or samples offered on entry, samples
      // produced or consumed on return. They are therefore set again before each call. The counts
      // are samples of one channel, not bytes.
      outLen[c] = static_cast<spx_uint32_t>(rs.outCap);
      int r = speex_resampler_process_int(st, static_cast<spx_uint32_t>(c), rs.inBuf, &inLen,
                                          rs.outBuf[c], &outLen[c]);
      if (r != RESAMPLER_ERR_SUCCESS) {
        MEDIA_ERR("%s(%d): speex_resampler_process_int err! ret[%d]", __func__, __LINE__, r);
        continue;
      }
      ++ok;
    }
    if (ok == 0) {
      usleep(kWaitDataUs);
      continue;
    }
    // For example, if channel 0 had a full block and channel 1 did not, the block already read
    // from channel 0 is discarded and optErr counts it.
    if (ok < rs.chnCnt) {  // the channels no longer line up: drop this block
      ++rs.optErr;
      continue;
    }
    for (int c = 0; c < rs.chnCnt; ++c) {
      // The length is converted from samples to bytes. A block that produced no samples is not
      // counted as a write error, hence the second condition below.
      int w = avring::ringbuf_Write(static_cast<int>(outLen[c]) * 2, rs.outBuf[c], rc.ring[c]);
      if (w < 1 && outLen[c] > 0) {
        MEDIA_ERR("%s(%d): ringbuf_Write err! ret[%d]", __func__, __LINE__, w);
        ++rs.writeErr;
      }
    }
  }
  // The thread record is cleared before the state changes. Once the state reads stopped,
  // media_aiCacheDestroy may free what this thread used, so the store has to be its last access.
  AudioThreadClear();
  rs.state.store(kTaskStopped);
}

// Cuts the PCM stream into pieces of exactly ptNum samples, whatever sizes arrived, then encodes
// them and calls the host. G.711 at 8000 Hz takes 320 samples, 640 bytes, at a time; AAC takes
// 1024 samples, 2048 bytes.
void media_aiRecombProc(void *arg) {
  auto *obj = static_cast<AiChnObj *>(arg);
  RecombCtx &rc = obj->rc;
  const int frameBytes = rc.ptNum * 2;
  uint8_t *pcm[kMaxPcmChannels] = {};
  for (auto &p : pcm) {
    p = static_cast<uint8_t *>(AudioBuf(frameBytes, __LINE__));
    if (p == nullptr) {
      MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
      for (auto &q : pcm) AudioBufFree(q, __LINE__);
      // A thread that gives up early must still report itself stopped, or the tear-down would wait
      // for it in vain.
      rc.state.store(kTaskStopped);
      return;
    }
  }
  AudioThreadRecord("media_aiRecombProc", __LINE__, arg);
  // Each encoder bind starts a new thread, so numbering restarts at 0. A number is used up by each
  // frame offered to the host, even a refused one, but not by a frame that was skipped before the
  // call.
  uint32_t seq = 0;
  // The pointer stays valid for the life of the thread: qxmedia_StopAenc keeps the encoder while
  // its bind exists, and the bind goes only after this thread has stopped.
  AencChnObj *aenc = rc.aenc;
  while (rc.state.load() == kTaskRunning) {
    int have = 0;
    for (int c = 0; c < rc.chnCnt; ++c)
      if (avring::ringbuf_DataSize(rc.ring[c]) >= frameBytes &&
          avring::ringbuf_Read(frameBytes, pcm[c], rc.ring[c]) == frameBytes)
        ++have;
    if (have == 0) {
      usleep(kWaitDataUs);
      continue;
    }
    // As in the resample thread, a block read from one channel without its partner is dropped
    // rather than encoded alone.
    if (have < rc.chnCnt) {
      ++rc.optErr;
      MEDIA_ERR("%s(%d): err! optCnt[%d] chnNum[%d]", __func__, __LINE__, have, rc.chnCnt);
      continue;
    }
    int encoded = 0;
    bool good = aenc->encoder != nullptr && aenc->codec.frameEncode != nullptr;
    for (int c = 0; c < rc.chnCnt && good; ++c) {
      // Both counts are passed by address, so they are set afresh for each channel. Only the size
      // from channel 0 is kept, and only that channel's buffer goes to the host.
      int pcmBytes = frameBytes, outBytes = 0;
      int r = aenc->codec.frameEncode(aenc->encoder, pcm[c], &pcmBytes, rc.outBuf[c], &outBytes);
      if (r != 0) {
        MEDIA_ERR("%s(%d): frameEncode err! ret[0x%x]", __func__, __LINE__,
                  static_cast<unsigned>(r));
        good = false;
      } else if (c == 0) {
        encoded = outBytes;
      }
    }
    // A frame the encoder failed on, or one that gave no bytes yet (an AAC
    // encoder filling its look-ahead), is not handed to the host.
    if (!good || encoded <= 0 || encoded > kEncodedBytes) continue;
    AudioStreamCallback cb = aenc->param.m_cbkAStream;
    if (cb == nullptr) continue;
    AudioStreamFrame frame{rc.outBuf[0], static_cast<uint32_t>(encoded), media_GetRelTimeMs(), seq,
                           0};
    ++seq;
    // The host's code runs on this thread, so a slow callback delays encoding while PCM gathers in
    // the ring. It must not stop this encoder from inside the call, as the stop waits for this
    // same thread. A nonzero result is counted in cbkErr and the frame is not offered again.
    int r = cb(aenc->aencChn, &frame);
    if (r == 0) {
      ++aenc->cbkNum;
    } else {
      MEDIA_ERR("%s(%d): m_cbkAStream err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(r));
      ++aenc->cbkErr;
    }
    aenc->cbkLen = encoded;
  }
  AudioThreadClear();
  for (auto &p : pcm) AudioBufFree(p, __LINE__);
  rc.state.store(kTaskStopped);
}

// Hands one frame to the encode cache: to the resampler's rings, else to
// the recombine rings.
int media_aiCacheFrame(AiChnObj *obj, const MiAudioFrame &frame) {
  // The frame's own sound mode decides how many channels are written, and len[0] serves as the
  // byte length of each. The caller holds obj->lock, so the rings cannot be freed during the
  // writes.
  int channels = frame.soundMode == MI_AUDIO_SOUND_STEREO ? 2 : 1;
  int len = static_cast<int>(frame.len[0]);
  for (int c = 0; c < channels; ++c) {
    RingBuf *ring = nullptr;
    if (obj->rs.resampEnable == 1)
      ring = obj->rs.ring[c];
    else if (obj->rc.recomb == 1)
      ring = obj->rc.ring[c];
    if (ring == nullptr) {
      MEDIA_ERR("%s(%d): do not need cache!", __func__, __LINE__);
      return -1;
    }
    // ringbuf_Write returns the ring's capacity on success, not the number of bytes stored, so the
    // test is for a value below 1 and not for a short count.
    int w = avring::ringbuf_Write(len, frame.virAddr[c], ring);
    if (w < 1) {
      MEDIA_ERR("%s(%d): ringbuf_Write err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(w));
      return -1;
    }
  }
  return 0;
}

void media_aiGetFrameProc(void *arg) {
  auto *obj = static_cast<AiChnObj *>(arg);
  // Waits one frame time: 320 samples at 8000 Hz give 320 * 1000 / 8000 = 40 ms, and 480 at 48000
  // Hz give 10 ms. An unset rate falls back to 40 ms and avoids a division by zero. The timeout
  // also limits how long a stop request can go unnoticed.
  int timeout = obj->outSamp > 0 ? obj->outPt * 1000 / obj->outSamp : 40;
  MEDIA_INFO("%s(%d): .................................timeOut[%d]ms\n", __func__, __LINE__,
             timeout);
  AudioThreadRecord("media_aiGetFrameProc", __LINE__, arg);
  while (obj->runStat.load() == kTaskRunning) {
    MiAudioFrame frame;
    std::memset(&frame, 0, sizeof frame);
    if (MI_AI_GetFrame(obj->dev.devId, obj->dev.chnId, &frame, nullptr, timeout) != 0) {
      usleep(kFailSleepUs);  // a device that fails at once is not polled in a busy loop
      continue;
    }
    ++obj->getCnt;
    {
      // Held while the frame is handed out, so an unbind cannot free a cache in the middle of a
      // write. The blocking read above is outside the lock, so bind and unbind do not have to wait
      // for the next frame.
      std::lock_guard<std::mutex> g(obj->lock);
      for (const AudioBind &b : obj->bind) {
        if (!b.used) continue;
        if (b.modId == kBindAenc) {
          int r = media_aiCacheFrame(obj, frame);
          if (r != 0)
            MEDIA_ERR("%s(%d): media_aiCacheFrame err! ret[0x%x]", __func__, __LINE__,
                      static_cast<unsigned>(r));
        } else if (b.modId == kBindAo) {
          auto *task = static_cast<AoDevTask *>(b.target);
          // An output bind gets the first channel's samples only, without resampling, straight
          // into the output task's ring.
          int w = avring::ringbuf_Write(static_cast<int>(frame.len[0]), frame.virAddr[0],
                                        task->ring);
          if (w < 1) {
            MEDIA_ERR("%s(%d): ringbuf_Write err!", __func__, __LINE__);
            MEDIA_ERR("%s(%d): media_sendFrame err! ret[0x%x]", __func__, __LINE__,
                      static_cast<unsigned>(w));
          }
        }
      }
    }
    // Released after all binds have been served, because the ring writes read from the frame's
    // memory. It is released even when a write failed; otherwise the device would run short of
    // buffers.
    int r = MI_AI_ReleaseFrame(obj->dev.devId, obj->dev.chnId, &frame, nullptr);
    if (r != 0)
      MEDIA_ERR("%s(%d): MI_AI_ReleaseFrame err! dev[%d] chn[%d] ret[0x%x]", __func__, __LINE__,
                obj->dev.devId, obj->dev.chnId, static_cast<unsigned>(r));
  }
  AudioThreadClear();
  // Must stay the last use of obj: media_StopAIChn deletes it after seeing the stopped state.
  obj->runStat.store(kTaskStopped);
}

// ---- list helpers ----

template <typename T>
void RemoveFrom(std::vector<T *> &list, T *obj) {
  // Removes the pointer without deleting the object. The caller holds the list's lock; an object
  // that is not in the list changes nothing.
  list.erase(std::remove(list.begin(), list.end(), obj), list.end());
}

// Configures the capture device from the first entry of the device table, whichever channel is
// being started. The caller holds listLock and calls this only while the device is off, so rate
// and frame size are fixed until the last channel stops.
int media_aiStartDev(int rate, int pt) {
  const AiDevAttr &d = g_aiMod.devs[0];
  MiAudioPubAttr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.sampleRate = rate;
  attr.bitWidth = MI_AUDIO_BITWIDTH_16;
  attr.workMode = d.workMode;
  attr.soundMode = d.soundMode;
  attr.frameNum = 16;
  attr.ptNumPerFrm = static_cast<uint32_t>(pt);
  attr.chnCnt[0] = attr.chnCnt[1] = static_cast<uint32_t>(d.chnCnt);
  int r = MI_AI_SetPubAttr(d.devId, &attr);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_AI_SetPubAttr err! aiDev[%d] ret[0x%x]", __func__, __LINE__, d.devId,
              static_cast<unsigned>(r));
    return r;
  }
  r = MI_AI_Enable(d.devId);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_AI_Enable err! aiDev[%d] ret[0x%x]", __func__, __LINE__, d.devId,
              static_cast<unsigned>(r));
  return r;
}

}  // namespace

// Looks up by the host's channel number, not the device's. The list lock is released on return, so
// it does not keep the object alive; in the start and stop calls the channel lock does that. NULL
// means either no set-up or no such channel.
AiChnObj *media_aiGetObj(int chn) {
  if (!g_aiMod.setUp) {
    MEDIA_ERR("%s(%d): ai mod not init!", __func__, __LINE__);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_aiMod.listLock);
  for (AiChnObj *o : g_aiMod.list)
    if (o->logChn == chn) return o;
  return nullptr;
}

AencChnObj *media_aencGetObj(int chn) {
  if (!g_aencMod.setUp) {
    MEDIA_ERR("%s(%d): aenc mod not init!", __func__, __LINE__);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_aencMod.listLock);
  for (AencChnObj *o : g_aencMod.list)
    if (o->aencChn == chn) return o;
  return nullptr;
}

namespace {

// The channel a bind or unbind works on; NULL (logged) for a missing key or
// channel.
AiChnObj *BindChannel(const char *caller, int chn, const AudioBind *key) {
  if (key == nullptr) {
    MEDIA_ERR("%s(%d): Input err!", caller, __LINE__);
    return nullptr;
  }
  AiChnObj *obj = media_aiGetObj(chn);
  if (obj == nullptr)
    MEDIA_ERR("%s(%d): media_aiGetObj err! chn[0x%x]", caller, __LINE__,
              static_cast<unsigned>(chn));
  return obj;
}

}  // namespace

// Connects a channel to an encoder (target is an AencChnObj) or to an output (target is an
// AoDevTask). The target is stored, not owned, and must outlive the bind. Binding an existing key
// again returns 0 and leaves the first target in place.
int media_aiBind(int chn, const AudioBind *key, void *target) {
  AiChnObj *obj = BindChannel(__func__, chn, key);
  if (obj == nullptr) return -1;
  std::lock_guard<std::mutex> g(obj->lock);
  for (const AudioBind &b : obj->bind)
    if (b.used && SameKey(b, *key)) return 0;
  // A channel has two slots, for instance one encoder and one output; a third bind is refused.
  AudioBind *slot = !obj->bind[0].used ? &obj->bind[0] : !obj->bind[1].used ? &obj->bind[1] : nullptr;
  if (slot == nullptr) return -1;
  // An encoder needs its cache before the slot is filled in, since the capture thread writes to
  // the cache as soon as it sees the slot. A failure here leaves the slots as they were.
  if (key->modId == kBindAenc && media_aiCacheCreate(obj, static_cast<AencChnObj *>(target)) != 0) {
    MEDIA_ERR("%s(%d): media_aiCacheCreate err! chn[%d]", __func__, __LINE__, chn);
    return -1;
  }
  *slot = AudioBind{1, key->modId, key->devId, key->chnId, key->portId, target};
  ++obj->bindNum;
  MEDIA_INFO("%s(%d): chn[%d] bindNum[%d] ModId[%d] DevId[%d] ChnId[%d]", __func__, __LINE__, chn,
             obj->bindNum, key->modId, key->devId, key->chnId);
  return 0;
}

int media_aiUnBind(int chn, const AudioBind *key) {
  AiChnObj *obj = BindChannel(__func__, chn, key);
  if (obj == nullptr) return -1;
  std::lock_guard<std::mutex> g(obj->lock);
  for (AudioBind &b : obj->bind) {
    if (!b.used || !SameKey(b, *key)) continue;
    // If the cache threads are late, the slot and bindNum stay untouched. The bind then still
    // shows in media_aiQueryBind, and the unbind can be tried again.
    if (key->modId == kBindAenc && media_aiCacheDestroy(obj) != 0) {
      MEDIA_ERR("%s(%d): media_aiCacheDestroy err! chn[%d]", __func__, __LINE__, chn);
      return -1;
    }
    b = AudioBind{};
    --obj->bindNum;
    MEDIA_INFO("%s(%d): chn[%d] bindNum[%d] enModId[%d] s32DevId[%d] s32ChnId[%d]", __func__,
               __LINE__, chn, obj->bindNum, key->modId, key->devId, key->chnId);
    return 0;
  }
  return -1;
}

// Returns 1 for an existing bind. The 0 also covers a NULL key and an unknown channel, so it is no
// proof that the channel exists.
int media_aiQueryBind(int chn, const AudioBind *key) {
  if (key == nullptr) {
    MEDIA_ERR("%s(%d): param null!", __func__, __LINE__);
    return 0;
  }
  AiChnObj *obj = media_aiGetObj(chn);
  if (obj == nullptr) {
    MEDIA_ERR("%s(%d): media_aiGetObj err! chn[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(chn));
    return 0;
  }
  std::lock_guard<std::mutex> g(obj->lock);
  for (const AudioBind &b : obj->bind)
    if (b.used && SameKey(b, *key)) return 1;
  return 0;
}

extern "C" {

// Starts the shared device if needed, then the channel, then its capture thread, and lists the
// object last. Starting a channel that already runs returns 0 and ignores the new sample rate.
int media_StartAIChn(int chn, int sampleRate) {
  if (!g_aiMod.setUp) {
    MEDIA_ERR("%s(%d): ai mod not init!", __func__, __LINE__);
    return -1;
  }
  if (!InRange(chn)) {
    MEDIA_ERR("%s(%d): param err! _s32Chn[%d]", __func__, __LINE__, chn);
    return -1;
  }
  std::lock_guard<std::mutex> chnGuard(ChnLock(chn));
  if (media_aiGetObj(chn) != nullptr) {
    MEDIA_INFO("%s(%d): chn %d has created!\n", __func__, __LINE__, chn);
    return 0;
  }
  int r = 0;
  auto *obj = AudioNew<AiChnObj>(__LINE__);
  if (obj == nullptr) {
    MEDIA_ERR("%s(%d): qxcalloc err!", __func__, __LINE__);
    return -1;
  }
  obj->logChn = chn;
  obj->dev = g_aiMod.devs[static_cast<size_t>(chn)];
  // A nonzero rate in the device table wins over the caller's. The chosen rate then goes through
  // the converter's own rate check.
  int rate = Acodec_CheckSampleRate(obj->dev.acodecType,
                                    obj->dev.sampleRate != 0 ? obj->dev.sampleRate : sampleRate);
  int pt = CapturePt(rate);
  {
    std::lock_guard<std::mutex> g(g_aiMod.listLock);
    if (!g_aiMod.bDevEnable) {
      r = media_aiStartDev(rate, pt);
      if (r == 0) {
        g_aiMod.inSampRate = g_aiMod.outSampRate = rate;
        g_aiMod.bDevEnable = 1;
      } else {
        MEDIA_ERR("%s(%d): media_aiStartDev err! ret[0x%x]", __func__, __LINE__,
                  static_cast<unsigned>(r));
      }
    }
    // All channels share one device, so a later channel takes the rate already in use. If the
    // first channel started it at 16000 Hz, one asking for 8000 Hz also captures at 16000 Hz, and
    // the frame size is worked out again to match.
    rate = g_aiMod.outSampRate;
  }
  pt = CapturePt(rate);
  obj->inSamp = obj->outSamp = rate;
  obj->inPt = obj->outPt = pt;
  if (r == 0) {
    MiChnPort port{MI_MOD_AI, obj->dev.devId, obj->dev.chnId, 0};
    r = MI_SYS_SetChnOutputPortDepth(&port, 4, 10);
    if (r != 0)
      MEDIA_ERR("%s(%d): MI_SYS_SetChnOutputPortDepth err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(r));
    if (r == 0) {
      r = MI_AI_EnableChn(obj->dev.devId, obj->dev.chnId);
      if (r != 0)
        MEDIA_ERR("%s(%d): MI_AI_EnableChn err! ret[0x%x]", __func__, __LINE__,
                  static_cast<unsigned>(r));
    }
    if (r != 0)
      MEDIA_ERR("%s(%d): media_aiStartChn err! ret[0x%x]", __func__, __LINE__,
                static_cast<unsigned>(r));
  }
  if (r == 0) {
    // Set before the thread starts for the same reason as in the cache threads: the loop would
    // otherwise end on its first test.
    obj->runStat = kTaskRunning;
    if (media_startThread(media_aiGetFrameProc, obj) != 0) {
      MEDIA_ERR("%s(%d): pthread_create err!", __func__, __LINE__);
      MI_AI_DisableChn(obj->dev.devId, obj->dev.chnId);
      obj->runStat = kTaskStopped;
      r = -1;
    }
  }
  if (r == 0) {
    std::lock_guard<std::mutex> g(g_aiMod.listLock);
    // Listed only once the capture thread runs, so other calls cannot find a half-started channel.
    // createNum decides when the shared device may be switched off.
    g_aiMod.list.push_back(obj);
    ++g_aiMod.createNum;
  } else {
    AudioDelete(obj, __LINE__);
  }
  MEDIA_INFO("%s(%d): _s32Chn[%d] _s32AudioSample[%d] ret[0x%x]", __func__, __LINE__, chn,
             sampleRate, static_cast<unsigned>(r));
  return r;
}

int media_StopAIChn(int chn) {
  if (!InRange(chn)) {
    MEDIA_ERR("%s(%d): param err! _s32Chn[%d]", __func__, __LINE__, chn);
    return -1;
  }
  std::lock_guard<std::mutex> chnGuard(ChnLock(chn));
  AiChnObj *obj = media_aiGetObj(chn);
  if (obj == nullptr) {
    MEDIA_ERR("%s(%d): media_aiGetObj err! chn[%d]", __func__, __LINE__, chn);
    return -1;
  }
  {
    // A channel that still feeds an encoder or an output is not stopped:
    // its binds hold the encode cache and the output task's ring.
    std::lock_guard<std::mutex> g(obj->lock);
    if (obj->bindNum > 0) {
      MEDIA_ERR("%s(%d): err! bindNum[%d]\n", __func__, __LINE__, obj->bindNum);
      return -1;
    }
  }
  // obj->lock has been released by now. The capture thread takes it for each frame and could not
  // reach its loop test if it were still held. When the wait fails, the channel stays listed and
  // the stop can be repeated.
  if (media_waitTaskStop(&obj->runStat) != 0) {
    MEDIA_ERR("%s(%d): media_waitTaskStop err!", __func__, __LINE__);
    return -1;
  }
  // Comes after the thread has ended, since that thread reads frames from the channel. A failure
  // is logged and returned, but the tear-down goes on, so a nonzero result from here means the
  // channel is gone all the same.
  int r = MI_AI_DisableChn(obj->dev.devId, obj->dev.chnId);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_AI_DisableChn err! aiDev[%d] aiChn[%d] ret[0x%x]", __func__, __LINE__,
              obj->dev.devId, obj->dev.chnId, static_cast<unsigned>(r));
    MEDIA_ERR("%s(%d): media_aiStopChn err! ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
  }
  {
    std::lock_guard<std::mutex> g(g_aiMod.listLock);
    if (std::find(g_aiMod.list.begin(), g_aiMod.list.end(), obj) == g_aiMod.list.end())
      MEDIA_ERR("%s(%d): media_aiDelObj err!", __func__, __LINE__);
    RemoveFrom(g_aiMod.list, obj);
    if (g_aiMod.createNum > 0) --g_aiMod.createNum;
    // The last channel switches the device off, and the next start can then choose a new rate. obj
    // is out of the list but not yet deleted, so its device id is still readable.
    if (g_aiMod.createNum == 0 && g_aiMod.bDevEnable) {
      int d = MI_AI_Disable(obj->dev.devId);
      if (d != 0) MEDIA_ERR("%s(%d): HI_MPI_AI_Disable err!", __func__, __LINE__);
      g_aiMod.bDevEnable = 0;
    }
  }
  AudioDelete(obj, __LINE__);
  MEDIA_INFO("%s(%d): _s32Chn[%d] ret[0x%x]", __func__, __LINE__, chn, static_cast<unsigned>(r));
  return r;
}

// Needs a running capture channel of the same number. The encoder is opened first and then bound,
// because the bind starts the thread that uses it. A channel that already has an encoder returns 0
// and keeps its old parameters.
int qxmedia_StartAenc(int chn, const AencParam *param) {
  if (!g_aencMod.setUp) {
    MEDIA_ERR("%s(%d): aenc mod not init!", __func__, __LINE__);
    return -1;
  }
  if (!InRange(chn) || param == nullptr) {
    MEDIA_ERR("%s(%d): param err!", __func__, __LINE__);
    return -1;
  }
  if (media_checkSampleRate(param->m_s32AudioType, param->m_s32AudioSample) != 0) {
    MEDIA_ERR("%s(%d): media_checkSampleRate err! m_s32AudioSample[%d]", __func__, __LINE__,
              param->m_s32AudioSample);
    return -1;
  }
  // The same lock media_StopAIChn takes, so the capture channel cannot disappear between the
  // lookup and the bind.
  std::lock_guard<std::mutex> chnGuard(ChnLock(chn));
  if (media_aencGetObj(chn) != nullptr) {
    MEDIA_INFO("%s(%d): chn %d has created!\n", __func__, __LINE__, chn);
    return 0;
  }
  auto *aenc = AudioNew<AencChnObj>(__LINE__);
  if (aenc == nullptr) {
    MEDIA_ERR("%s(%d): qxcalloc err!\n", __func__, __LINE__);
    return -1;
  }
  int r = -1;
  aenc->aencChn = chn;
  aenc->param = *param;
  int rate = param->m_s32AudioSample;
  // Samples per encoder call. An AAC frame holds 1024 samples; the other types use the capture
  // frame sizes, so at equal rates one captured frame makes one encoded frame.
  aenc->ptNum = param->m_s32AudioType == MEDIA_AUDIO_AAC ? 1024
                : (rate == 32000 || rate == 48000)        ? 480
                                                          : 320;
  AiChnObj *ai = media_aiGetObj(chn);
  const AudioCodecPair *pair = media_audioPair(g_aencMod.codec, param->m_s32AudioType);
  if (ai == nullptr) {
    MEDIA_ERR("%s(%d): media_aiGetObj err! chn[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(chn));
    MEDIA_ERR("%s(%d): media_aiGetSoundMode err!", __func__, __LINE__);
  } else if (pair == nullptr) {
    MEDIA_ERR("%s(%d):audio enc type is not exist!", __func__, __LINE__);
  } else {
    aenc->codec = *pair;
    int format = 0, law = 0;
    media_audioFormat(param->m_s32AudioType, &format, &law);
    AudioCoderOpenParam open{1, format, law, aenc->ptNum, 0, 0, 0, 0};
    if (param->m_s32AudioType == MEDIA_AUDIO_AAC) {
      open.sampleRate = rate;
      open.bitRate = 96000;
      open.flag = 1;
    }
    // A codec without an open function counts as a failure, and so does one that reports success
    // but gives no encoder.
    int o = aenc->codec.openEncoder ? aenc->codec.openEncoder(&open, &aenc->encoder) : -1;
    if (o != 0 || aenc->encoder == nullptr) {
      MEDIA_ERR("%s(%d): openEncoder err! ret[0x%x] pEncoder[%p]\n", __func__, __LINE__,
                static_cast<unsigned>(o), aenc->encoder);
      MEDIA_ERR("%s(%d): aencCreateChn err!", __func__, __LINE__);
      aenc->encoder = nullptr;
    } else {
      AudioBind key{0, kBindAenc, 0, chn, 0, nullptr};
      // Frames can reach the host's callback before this function returns, since the cache threads
      // run from here on.
      r = media_aiBind(chn, &key, aenc);
      if (r != 0) {
        MEDIA_ERR("%s(%d): media_aiBind err! ret[0x%x]\n", __func__, __LINE__,
                  static_cast<unsigned>(r));
        int c = aenc->codec.closeEncoder ? aenc->codec.closeEncoder(aenc->encoder) : 0;
        if (c != 0)
          MEDIA_ERR("%s(%d): closeEncoder err! vdecChn[%d] ret[0x%x]", __func__, __LINE__, chn,
                    static_cast<unsigned>(c));
        r = -1;
      }
    }
  }
  if (r == 0) {
    std::lock_guard<std::mutex> g(g_aencMod.listLock);
    // Added after the bind succeeded, so an encoder found in the list has been opened and bound.
    // On the other path the object was never listed and can be deleted directly.
    g_aencMod.list.push_back(aenc);
    MEDIA_INFO("%s(%d): _s32Chn[%d] m_s32AudioType[%d] m_s32AudioSample[%d]", __func__, __LINE__,
               chn, param->m_s32AudioType, param->m_s32AudioSample);
  } else {
    AudioDelete(aenc, __LINE__);
  }
  MEDIA_INFO("%s(%d): _s32Chn[%d] ret[0x%x]", __func__, __LINE__, chn, static_cast<unsigned>(r));
  return r;
}

int qxmedia_StopAenc(int chn) {
  if (!InRange(chn)) {
    MEDIA_ERR("%s(%d): param err!", __func__, __LINE__);
    return -1;
  }
  std::lock_guard<std::mutex> chnGuard(ChnLock(chn));
  AencChnObj *aenc = media_aencGetObj(chn);
  if (aenc == nullptr) {
    MEDIA_ERR("%s(%d): media_aencGetObj err! chn[%d]\n", __func__, __LINE__, chn);
    return -1;
  }
  AudioBind key{0, kBindAenc, 0, chn, 0, nullptr};
  // Unbinding stops the recombine thread, which must happen before the encoder it uses is closed.
  // The key has to equal the one built in qxmedia_StartAenc.
  int r = media_aiUnBind(chn, &key);
  if (r != 0) {
    MEDIA_ERR("%s(%d): media_aiUnBind err! ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    // A cache thread that has not stopped still uses the encoder: keep it.
    if (media_aiQueryBind(chn, &key) == 1) return -1;
  }
  r = aenc->codec.closeEncoder ? aenc->codec.closeEncoder(aenc->encoder) : 0;
  // The object stays in the list when closing fails. A later stop finds no bind, passes the query
  // above and tries the close again.
  if (r != 0) {
    MEDIA_ERR("%s(%d): closeEncoder err! vdecChn[%d] ret[0x%x]", __func__, __LINE__, chn,
              static_cast<unsigned>(r));
    return r;
  }
  {
    std::lock_guard<std::mutex> g(g_aencMod.listLock);
    if (std::find(g_aencMod.list.begin(), g_aencMod.list.end(), aenc) == g_aencMod.list.end())
      MEDIA_ERR("%s(%d): media_aencDelObj err! _s32Chn[%d]", __func__, __LINE__, chn);
    RemoveFrom(g_aencMod.list, aenc);
  }
  AudioDelete(aenc, __LINE__);
  MEDIA_INFO("%s(%d): _s32Chn[%d] ret[0x%x]", __func__, __LINE__, chn, static_cast<unsigned>(r));
  return r;
}

}  // extern "C"

// ---- status text ----

int media_aiStatusText(char *buf, int size) {
  StatusText t(buf, size);
  if (!g_aiMod.setUp) return 0;
  // Lock order is the list first, then each channel. Code holding a channel's lock must not take
  // listLock, or the two could block each other.
  std::lock_guard<std::mutex> g(g_aiMod.listLock);
  t.Add("\naiGlobalInfo:[bDevEnable:%d aiChnMaxNum:%d createNum:%d inSampRate:%d outSampRate:%d]",
        g_aiMod.bDevEnable, g_aiMod.aiChnMaxNum, g_aiMod.createNum, g_aiMod.inSampRate,
        g_aiMod.outSampRate);
  t.Add("\n----------------------------aiInfo----------------------------\n"
        "logChn\tinSamp\toutSamp\tinPt\toutPt\tbindNum\trunStat\tgetCnt\n");
  for (AiChnObj *o : g_aiMod.list) {
    std::lock_guard<std::mutex> og(o->lock);
    // Channels without a bind are left out, so the createNum above can be higher than the number
    // of rows.
    if (o->bindNum < 1) continue;
    t.Add("%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", o->logChn, o->inSamp, o->outSamp, o->inPt, o->outPt,
          o->bindNum, o->runStat.load(), o->getCnt.load());
    for (int i = 0; i < 2; ++i) {
      const AudioBind &b = o->bind[i];
      if (!b.used) continue;
      const char *name = b.modId == kBindAenc ? "aenc" : b.modId == kBindAo ? "ao" : "unknow";
      t.Add("bind%d: ModId-%s DevId-%d ChnId-%d PortId-%d\n", i, name, b.devId, b.chnId,
            b.portId);
      if (b.modId == kBindAenc) {
        const ResampCtx &rs = o->rs;
        const RecombCtx &rc = o->rc;
        t.Add("[AiToAenc - resampEnable:%d  inSamp:%d  outSamp:%d  inNum:%d  outNum:%d  "
              "lenErr:%d  getVbErr:%d  sendErr:%d  writeErr:%d  optErr:%d  recomb:%d  "
              "getVbErr:%d  sendErr:%d  optErr:%d]\n",
              rs.resampEnable, rs.inSamp, rs.outSamp, rs.inNum, rs.outNum, rs.lenErr.load(),
              rs.getVbErr.load(), rs.sendErr.load(), rs.writeErr.load(), rs.optErr.load(),
              rc.recomb, rc.getVbErr.load(), rc.sendErr.load(), rc.optErr.load());
      }
    }
    t.Add("algInfo:");
    for (const AlgSlot &a : o->alg)
      t.Add("[type:%s enable:%d sensitivity:%d threshold:%d]", a.type, a.enable, a.sensitivity,
            a.threshold);
    t.Add("\n\n");
  }
  return t.Length();
}

// Lists each encoder with its callback counters. They are atomic because the recombine threads
// update them without taking listLock, so the values in one row may come from slightly different
// moments.
int media_aencStatusText(char *buf, int size) {
  StatusText t(buf, size);
  if (!g_aencMod.setUp) return 0;
  std::lock_guard<std::mutex> g(g_aencMod.listLock);
  t.Add("\n----------------------------aencInfo----------------------------\n"
        "aencChn\ttype\tsample\tptNum\tcbkNum\tcbkErr\tcbkLen\n");
  for (AencChnObj *o : g_aencMod.list)
    t.Add("%d\t%s\t%d\t%d\t%d\t%d\t%d\n", o->aencChn, media_audioTypeName(o->param.m_s32AudioType),
          o->param.m_s32AudioSample, o->ptNum, o->cbkNum.load(), o->cbkErr.load(),
          o->cbkLen.load());
  return t.Length();
}
