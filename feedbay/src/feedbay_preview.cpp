// Channel workers and the live preview path: worker k serves the channels
// in table slots k, k + 4, k + 8 and k + 12. For a connected channel with a
// display or a byte ring it keeps the preview fifo bound to the stream shown,
// takes packages at the pace of the frame rate, decrypts encrypted frames
// through the host, feeds the decoder, plays the audio and copies it to the
// rings.
//
// A worker holds the channel's mutex (try-lock) for all it does with the
// channel; the display commands change bindings and decoder under the same
// mutex. Nothing is called out under it: the host's no-video and alive
// callbacks and the key-frame requests go out once the worker lets go of the
// channel, and the host's decryption runs on a copy of the frame with the
// mutex let go for it. Every size a package declares is checked against the
// package's own byte count when it is taken.
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "other.h"
#include "other_osd.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_datacenter.h"
#include "qxhost_vca.h"

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

constexpr int kHead = DATACENTER_PACK_HEAD;
// Sits between the package head and the payload. u32FrameSize counts these 32 bytes, which is why
// decrypt takes them off for the payload length.
constexpr int kFrameHead = 32;
constexpr int kCryptWindow = 64;     // bytes callback 5 decrypts
constexpr int kPlainBelow = 68;      // frames shorter than this are never encrypted
constexpr int kKeepAliveEvery = 500;
// Failed try-locks a worker counts before it speaks up: eleven raise the counter, the twelfth
// sends the alive notice and starts again at 0. A lock won on any of its channels also resets the
// count.
constexpr int kBusyLimit = 11;
constexpr int kAudioGiveUp = 210;    // refused audio sends before the rest is dropped
// Compared with >, so counting from 0 six refusals leave the frame pending and the seventh gives
// its video up.
constexpr int kRefusalLimit = 5;     // refused video sends before the frame is dropped
constexpr int kPushFetchLevel = 10;
constexpr int kAacType = 22;
constexpr int kAdtsHeader = 7;
constexpr int kStreamTypeVideoOnly = 1;
constexpr int kStreamTypeAudioOnly = 2;
constexpr int kFirstHostChannel = 10000;

// Bits of m_iStages. The package is released once the first three are all set (1 + 2 + 4 = 7);
// kStageThinned only remembers that the thinning choice was already made for this package.
enum Stage { kStageVideo = 1, kStageAudio = 2, kStageRing = 4, kStageThinned = 8 };
// kPending keeps the package for another try on a later pass; kDone also covers work that did not
// apply; kDropped comes from the video stage alone and discards the whole package, sound included.
enum Result { kPending, kDone, kDropped };
// What the decryption gate lets through.
enum Gate { kGateDecode, kGateSkip, kGateDrop };

// Book-keeping of one worker, in plain fields without a lock, so an entry may be used by one
// thread at a time. Without noticed, a lastNotice of 0 could pass for a real time and hold back
// the first notice.
struct Worker {
  int passes;
  int busy;
  int lastNotice;
  bool noticed;
};
Worker g_worker[FEEDBAY_DEVICE_THREADS];
int g_iHold = 0;

int ld(const qx::Shared<int32_t> &w) { return w.load(); }
void st(qx::Shared<int32_t> &w, int v) { w.store(v); }

// Fifo levels of the fetch pacing.
struct Levels {
  // Counts of waiting packages: start must be reached before the first fetch, below low the pace
  // slows, from middle up to high it quickens, and from high on the clock no longer holds fetching
  // back. middle must stay below high, or the quicker pace is never chosen.
  int start, low, middle, high;
};
Levels levels_of(const TIpChan *c) {
  return ld(c->m_iPreviewPrefer) == 1 ? Levels{10, 7, 13, 16} : Levels{8, 4, 7, 10};
}

int stream_type(const TIpChan *c) { return ld(c->m_iParam[inner_ParamIndex(CHN_ATTR_STREAM_TYPE)]); }

const unsigned char *payload_of(const void *package) {
  return static_cast<const unsigned char *>(package) + kHead + kFrameHead;
}

void release(void *&package) {
  if (package != nullptr) datacenter_PackageRelease(package);
  package = nullptr;
}

// Gives up the package in hand with its decrypted copy and wipes the progress made on it, so that
// no stage bit or offset outlives the package it belongs to. Does no harm when nothing is in hand.
void drop_package(TIpChan *c) {
  release(c->m_pPack);
  release(c->m_pPackCopy);
  c->m_iStages = 0;
  c->m_iAudioResume = 0;
  c->m_iRingOffset = 0;
  c->m_iRing2Done = 0;
}

// The second stream shows the preview when it is chosen and connected.
bool sub_preview(const TIpChan *c) {
  const TIpChan *s = c->m_pSIpChan.load();
  return s != nullptr && ld(s->m_iSata) == 2 && ld(c->m_iPreviewStream) == 1;
}

TVdecPara para_of(const TIpChan *src) {
  TVdecPara p;
  p.m_iVencType = ld(src->m_iVencType);
  p.m_iReserved = 0;
  p.m_iHeight = ld(src->m_iHeight);
  p.m_iWidth = ld(src->m_iWidth);
  p.m_iFrameRate = ld(src->m_iFrameRate);
  return p;
}

// The frame rate is not compared: for a new rate alone inner_RePreview keeps the decoder and only
// tells the displays.
bool same_picture(const TVdecChan *d, const TVdecPara &p) {
  return d->m_tPara.m_iVencType == p.m_iVencType && d->m_tPara.m_iHeight == p.m_iHeight &&
         d->m_tPara.m_iWidth == p.m_iWidth;
}

// The window rectangle, fitted to a portrait or wide picture (kind 1, 2).
void set_rect(TVo *vo, int kind, int w, int h) {
  if (kind > 0) {
    TVoRect in, out;
    static_assert(sizeof in == sizeof vo->m_VoRect, "rectangles share a layout");
    std::memcpy(&in, &vo->m_VoRect, sizeof in);
    std::memset(&out, 0, sizeof out);
    ChangeLobbyVoRect(&in, &out, kind, w, h);
    QxVoRect r;
    std::memcpy(&r, &out, sizeof r);
    vo->SetRect(vo, &r);
  } else {
    vo->SetRect(vo, &vo->m_VoRect);
  }
}

void bin_frame_rates(TIpChan *c, int fps) {
  for (int i = 0; i < c->m_iTVoNum.load(); ++i) {
    TVo *vo = c->m_tVoBin[i].m_pVo;
    if (vo != nullptr) vo->SetFrameRate(vo, fps);
  }
}

bool worker_preview_needed(const TIpChan *c) {
  return c->m_iTVoNum.load() > 0 || c->m_iRingUsers > 0 || c->m_pVDecChan.load() != nullptr ||
         c->m_iPreviewBound != 0 || c->m_pPack != nullptr;
}

// ---------------------------------------------------------------- stages

void crypt_wait(TIpChan *c) {
  if (ld(c->m_iCryptWait) == 0)
    for (int i = 0; i < c->m_iTVoNum.load(); ++i)
      inner_VoStatus(c->m_tVoBin[i].m_pVo, TVO_STATUS_NO_VIDEO);
  st(c->m_iCryptWait, 1);
}

// Decrypts an encrypted package in hand into a copy. Without the host's
// decryption callback nothing is decoded; while an encrypted frame could not
// be decrypted, frames up to the next I-frame are dropped.
Gate decrypt(TIpChan *c, const FrameHeader &h) {
  auto cb = inner_Cb<FeedbayStreamCrypt>(gIpChanMan.m_pCbCrypt);
  if (cb == nullptr) {
    LOGI("%s  gIpChanMan.ChnStreamCryptCallBack==NULL\n", __func__);
    return kGateSkip;
  }
  const int type = h.u8FrameType;
  // An I-frame (type 0) lifts the wait ahead of the test below, so it gets its own chance at
  // decryption; should that fail, crypt_wait sets the flag again.
  if (type == 0) st(c->m_iCryptWait, 0);
  if (ld(c->m_iCryptWait) != 0) return kGateDrop;
  // A 2 in the low two bits means encrypted. take_package sets bit 0 on short frames, which turns
  // 2 into 3, and such frames pass here as plain.
  if ((h.u16Crypt & 3) != 2) return kGateDecode;
  char pwd[sizeof c->m_FeedbayMsg.m_strVdecPsw];
  {
    // Copied out under the field lock, because the callbacks below run without the channel's mutex
    // and need a password that stays put.
    FieldLock f(c);
    std::memcpy(pwd, c->m_FeedbayMsg.m_strVdecPsw, sizeof pwd);
  }
  pwd[sizeof pwd - 1] = '\0';
  const int pwdLen = static_cast<int>(strnlen(pwd, sizeof pwd));
  if (pwdLen == 0) {
    crypt_wait(c);
    return kGateDrop;
  }
  // The copy holds the frame and its trailer, and never less than the
  // window callback 5 decrypts.
  const long long bytes = inner_PackageBytes(c->m_pPack);
  // Eight trailer bytes are added, then the size is raised to at least 32 + 64 = 96: a frame of 70
  // bytes wants 78 and gets 96, one of 1000 gets 1008.
  long long want = static_cast<long long>(h.u32FrameSize) + 8;
  const int size = static_cast<int>(want < kFrameHead + kCryptWindow ? kFrameHead + kCryptWindow : want);
  void *copy = datacenter_CreatePackageSignlocat(size, __LINE__, "PreviewVideoPacket");
  if (copy == nullptr) return kGateDrop;
  datacenter_PackageRefer(copy);
  std::memcpy(static_cast<unsigned char *>(copy) + kHead,
              static_cast<const unsigned char *>(c->m_pPack) + kHead,
              static_cast<size_t>(want < bytes ? want : bytes));
  unsigned char *p = static_cast<unsigned char *>(copy) + kHead + kFrameHead;
  auto cb2 = inner_Cb<FeedbayStreamCrypt>(g_pCbCrypt2);
  {
    // The copy is the worker's alone: the host decrypts it with the
    // channel's mutex let go, so it may call any entry point back.
    ChanUnlocked out(c);
    // Only an I-frame with a 2 in bits 6 and 7 goes whole to the second callback: 0x82 has a 2
    // there and a 2 in its low bits, and a frame size of 1000 then passes 968 bytes. In other
    // cases, or without that callback, the first 64 bytes are decrypted.
    if (type == 0 && ((h.u16Crypt >> 6) & 3) == 2 && cb2 != nullptr)
      cb2(p, static_cast<int>(h.u32FrameSize) - kFrameHead, h.u32FrameNo, pwd, pwdLen);
    else
      cb(p, kCryptWindow, h.u32FrameNo, pwd, pwdLen);
  }
  std::memset(pwd, 0, sizeof pwd);
  LOGI("%s %d 0x%x 0x%x 0x%x 0x%x", __func__, __LINE__, p[0], p[1], p[2], p[3]);
  // A decrypted payload has to begin with the start code 00 00 00 01. Other bytes count as a
  // failed decryption, as a wrong password would give, and the frame does not reach the decoder.
  if (!(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)) {
    release(copy);
    crypt_wait(c);
    return kGateDrop;
  }
  // Kept until the package goes, so a frame the decoder refuses is sent again without a second
  // decryption.
  c->m_pPackCopy = copy;
  return kGateDecode;
}

Result video_stage(TIpChan *c) {
  const FrameHeader &h = c->m_tPackHead;
  TVdecChan *dec = c->m_pVDecChan.load();
  if (dec == nullptr || ld(c->m_iDisplayEnable) == 0 || stream_type(c) == kStreamTypeAudioOnly) return kDone;
  if (c->m_pPackCopy == nullptr) {
    const Gate g = decrypt(c, h);
    // A skip ends only the video stage, so the package's audio still runs; a drop makes serve
    // discard the package with its sound.
    if (g == kGateSkip) return kDone;
    if (g == kGateDrop) return kDropped;
    // The decryption let go of the mutex: the decoder may have gone.
    dec = c->m_pVDecChan.load();
    if (dec == nullptr) return kDone;
  }
  if (h.u32VideoLen == 0) return kDone;
  const void *src = c->m_pPackCopy != nullptr ? c->m_pPackCopy : c->m_pPack;
  if (dec->SendFrame(dec, payload_of(src), static_cast<int>(h.u32VideoLen), h.u32TimeStamp, 0) == 0)
    return kDone;
  if (c->m_iRefusals > kRefusalLimit) {
    c->m_iRefusals = 0;
    return kDone;  // the frame's video is given up
  }
  ++c->m_iRefusals;
  return kPending;
}

// Skips the package's audio while the fifo backs up.
bool thin_audio(TIpChan *c) {
  if (ld(c->m_iPreviewPrefer) == 1) return false;
  const int n = datacenter_GetFifoPackNum(c->m_pPreviewFifo);
  // The longer the queue, the more packages lose their sound: one in 4 with 30 waiting, each of
  // them with 60. The counter starts at 0, so the first package seen with 15 or more waiting is
  // skipped at once; with every = 4 the next ones are 4 and 8.
  const int every = n >= 60 ? 1 : n >= 40 ? 2 : n >= 30 ? 4 : n >= 20 ? 8 : n >= 15 ? 16 : 0;
  if (every == 0) {
    c->m_iAudioThin = 0;
    return false;
  }
  if (c->m_iAudioThin++ % every != 0) return false;
  c->m_iLostAudio.add(1);
  return true;
}

void stop_audio_out(TIpChan *c) {
  const int handle = c->m_iAudioHandle.exchange(-1);
  if (handle >= 0) QxAO_Stop(handle);
  c->m_iAudioOutBlock = 0;
}

// An output for the package's audio, started or restarted as its encoder
// and block size need; false when none can be had.
bool audio_out(TIpChan *c, int type, int block) {
  // Another encoder forces a new output; another block size does so only if it is not 0 and the
  // audio is not AAC, whose frames vary in length.
  if (c->m_iAudioHandle.load() >= 0 &&
      (type != c->m_iAudioOutType || (block != c->m_iAudioOutBlock && block != 0 && type != kAacType)))
    stop_audio_out(c);
  if (c->m_iAudioHandle.load() < 0) {
    const int points = AudioFramLenToAoPoiNum(type, block);
    if (points <= 0) return false;
    const int rate = type == kAacType && c->m_iAudioSample == 8000 ? 32000 : c->m_iAudioSample;
    st(c->m_iAudioHandle,
       QxAO_Start(c->m_iAudioDevice, 0, 1, c->m_iLogicNo, type, points, rate));
    c->m_iAudioOutType = type;
    c->m_iAudioOutBlock = block;
  }
  return c->m_iAudioHandle.load() >= 0;
}

// ADTS frames of AAC audio: a frame is taken only when its length covers its
// own header and fits in what is left; anything else moves on one byte.
void send_adts(TIpChan *c, const unsigned char *p, int n, const void *end) {
  int i = 0;
  while (n - i >= kAdtsHeader) {
    if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) {
      // The 13-bit length is spread over three bytes: with the low bits of p[i + 3] at 0, p[i + 4]
      // = 0x20 and p[i + 5] = 0x60 it is 256 + 3 = 259, header included. A length of 0 must not
      // pass the next test, or i would stand still for ever.
      const int len = ((p[i + 3] & 3) << 11) | (p[i + 4] << 3) | (p[i + 5] >> 5);
      if (len >= kAdtsHeader && len <= n - i) {
        QxAO_SendStream_Safe(c->m_iAudioHandle.load(), p + i, len, 0, end);
        i += len;
        continue;
      }
    }
    ++i;
  }
}

Result audio_stage(TIpChan *c) {
  const FrameHeader &h = c->m_tPackHead;
  // A pending stage is entered again on later passes; the bit lets the thinning choice, and its
  // counter, run once per package.
  if (!(c->m_iStages & kStageThinned)) {
    c->m_iStages |= kStageThinned;
    if (thin_audio(c)) return kDone;
  }
  if (ld(c->m_iDisplayEnable) == 0 || c->m_iAudioPreview != 1 ||
      stream_type(c) == kStreamTypeVideoOnly || h.u16AudioNum == 0)
    return kDone;
  const int type = h.u8AudioType, block = h.u16AudioLen;
  if (!audio_out(c, type, block)) return kDone;
  const unsigned char *audio = payload_of(c->m_pPack) + h.u32VideoLen;
  const void *end = static_cast<const unsigned char *>(c->m_pPack) + kHead + inner_PackageBytes(c->m_pPack);
  if (type == kAacType) {
    send_adts(c, audio, block, end);
    return kDone;
  }
  for (int b = c->m_iAudioResume; b < h.u16AudioNum; ++b) {
    const unsigned char *data = audio + static_cast<size_t>(b) * block;
    if (QxAO_SendStream_Safe(c->m_iAudioHandle.load(), data, block, 0, end) == 0) {
      c->m_iAudioFails = 0;
      continue;
    }
    // After 210 refusals in a row the rest of the package's sound is given up. The count stays
    // there until a send succeeds, so later packages give up at their first refusal and do not
    // hold back the video behind them.
    if (c->m_iAudioFails >= kAudioGiveUp) return kDone;
    ++c->m_iAudioFails;
    c->m_iAudioResume = b;
    return kPending;
  }
  return kDone;
}

Result ring_stage(TIpChan *c) {
  const FrameHeader &h = c->m_tPackHead;
  void *first = c->m_pRing[0], *second = c->m_pRing[1];
  if (stream_type(c) == kStreamTypeVideoOnly || first == nullptr || second == nullptr) return kDone;
  const int bytes = h.u16AudioNum * h.u16AudioLen;
  if (bytes == 0) return kDone;
  const unsigned char *audio = payload_of(c->m_pPack) + h.u32VideoLen;
  // A partial write is carried over: of 640 bytes with 400 taken, the next pass offers the last
  // 240. Until the ring has them all the package stays in hand and no new one is fetched.
  if (c->m_iRingOffset < bytes) {
    const int r = ringbuf_Write(bytes - c->m_iRingOffset, audio + c->m_iRingOffset, first);
    if (r > 0) c->m_iRingOffset += r;
    if (c->m_iRingOffset < bytes) return kPending;
  }
  if (!(c->m_iStages & kStageAudio)) return kPending;  // the second ring follows the audio
  // The result is not looked at, so the second ring cannot hold up the package.
  if (!c->m_iRing2Done) ringbuf_Write(bytes, audio, second);
  c->m_iRing2Done = 1;
  return kDone;
}

// ---------------------------------------------------------------- fetch

void take_package(TIpChan *c) {
  void *p = datacenter_GetPackFromFifo(c->m_pPreviewFifo);
  if (p == nullptr) return;
  FrameHeader h;
  // The stages find video and audio by the header's lengths without checking them again, so a
  // package that fails here must not become the one in hand.
  if (!inner_FrameHeaderOf(p, &h)) {
    LOGE("%s(%d): channel %d: package of %lld bytes declares more, dropped\n", __func__, __LINE__,
         c->m_iLogicNo, inner_PackageBytes(p));
    datacenter_PackageRelease(p);
    return;
  }
  if (h.u32FrameSize < kPlainBelow) h.u16Crypt |= 1;
  c->m_pPack = p;
  c->m_tPackHead = h;
  c->m_iStages = 0;
  c->m_iAudioResume = 0;
  c->m_iRingOffset = 0;
  c->m_iRing2Done = 0;
}

void fetch(TIpChan *c) {
  const Levels lv = levels_of(c);
  const int n = datacenter_GetFifoPackNum(c->m_pPreviewFifo);
  const long long now = inner_NowMs();
  if (!c->m_iFetchStarted) {
    if (n < lv.start) return;
    c->m_iFetchStarted = 1;
    c->m_llNextFetch = now;
  }
  if (inner_ServerType(c) == NVS_MODULE_PUSH) {
    if (n >= kPushFetchLevel) take_package(c);
    return;
  }
  if (now < c->m_llNextFetch) return;
  long long interval = inner_FrameInterval(c, c->m_iBoundStream);
  // With levels 8, 4, 7, 10 and an interval of 40 ms, 3 waiting packages give 60 ms, 5 give 40 and
  // 8 give 30. From 10 on the due time does not move, so each following pass fetches again until
  // the queue is shorter. The interval is added to the old due time, not to now, so a late pass
  // does not slow the average pace.
  if (n < lv.low) interval = interval * 3 / 2;
  if (n < lv.high) {
    if (n >= lv.middle) interval = interval * 3 / 4;
    c->m_llNextFetch += interval;
  }
  take_package(c);
}

// ---------------------------------------------------------------- channel

void bind_fifo(TIpChan *c) {
  // Bound before the I-frame is asked for, since a frame arriving earlier would miss the fifo.
  datacenter_BindFifo(c->m_pPreviewFifo, c->m_pDataCenter[c->m_iBoundStream]);
  inner_ForceIFrame(c->m_iBoundStream == 1 ? c->m_pSIpChan.load() : c);
  c->m_iPreviewBound = 1;
}

void unbind_fifo(TIpChan *c) {
  inner_FreeVdecChan(c);
  st(c->m_iVDecState, 0);
  // Unbound before it is cleared, or new packages could arrive in between. Resetting
  // m_iFetchStarted below makes the next binding fill up to the start level again.
  datacenter_UnBindFifo(c->m_pPreviewFifo, c->m_pDataCenter[c->m_iBoundStream]);
  datacenter_ClearFifo(c->m_pPreviewFifo);
  drop_package(c);
  c->m_iPreviewBound = 0;
  c->m_iFetchStarted = 0;
}

void switch_stream(TIpChan *c) {
  const bool want = sub_preview(c);
  // m_iBoundStream follows only a switch that answered 0, so a failed one is tried again on the
  // next visit.
  if (want && c->m_iBoundStream == 0) {
    LOGI("%s %d haping no %d switch sub stream", __func__, __LINE__, c->m_iLogicNo);
    if (inner_SwitchPreviewStream(c, 0, 1) == 0) c->m_iBoundStream = 1;
  } else if (!want && c->m_iBoundStream == 1) {
    LOGI("%s %d huaping,no %d switch main stream", __func__, __LINE__, c->m_iLogicNo);
    if (inner_SwitchPreviewStream(c, 1, 0) == 0) c->m_iBoundStream = 0;
  }
}

// One channel of a worker's pass, its mutex held. false: the channel was idle.
bool serve(TIpChan *c) {
  if (ld(c->m_iSata) != 2) {
    inner_DropDecoder(c);
    if (!c->m_iOffLineShown) {
      inner_OffLineDisplays(c);
      c->m_iOffLineShown = 1;
    }
    c->m_iFetchStarted = 0;
    return false;
  }
  int shown = ld(c->m_iNoVideo);
  // Only the thread whose swap succeeds sends the 0 that ends the no-video state, so the host
  // hears it once. The lambda carries the channel number and not c, so it does not depend on the
  // channel still being there when it runs.
  if (shown != 0 && c->m_iNoVideo.cas(shown, 0)) {
    const int logic = c->m_iLogicNo;
    inner_Defer([logic] {
      auto cb = inner_Cb<int (*)(int, int)>(g_pCbNoVideo);
      if (cb != nullptr) cb(logic, 0);
    });
  }
  c->m_iOffLineShown = 0;
  if (c->m_iChanNo < kFirstHostChannel) {
    int enable = 0;
    if (vca_GetChannelEnable(c->m_iLogicNo, &enable) == 0) st(c->m_iVcaEnable, enable);
  }
  for (auto &mark : c->m_iChanged) mark.store(-1);
  if (c->m_pPreviewFifo == nullptr || c->m_pDataCenter[0] == nullptr) return false;

  const bool users = c->m_iTVoNum.load() > 0 || c->m_iRingUsers > 0;
  if (!c->m_iPreviewBound && users) bind_fifo(c);
  if (c->m_iPreviewBound && !users) unbind_fifo(c);
  if (!users && c->m_pVDecChan.load() != nullptr) {
    // Bound and unbound again before a visit bound the fifo.
    inner_FreeVdecChan(c);
    st(c->m_iVDecState, 0);
  }
  if (c->m_iPreviewBound) switch_stream(c);
  if (!c->m_iPreviewBound) return false;

  // Acquire: the stream figures the intake stored before it counted.
  if (c->m_iStreamChange.load(std::memory_order_acquire) > 0) {
    // One change is settled per visit. The count goes down only if inner_RePreview succeeded or
    // there is no display to decode for; after a failure it stays up and the next visit tries
    // again.
    if (c->m_iTVoNum.load() == 0 || inner_RePreview(c) == 0)
      c->m_iStreamChange.sub(1);
  }
  if (c->m_iFrameRateReports.load(std::memory_order_acquire) > 0) {
    LOGI("%s(%d):_iFramRate:%d", __func__, __LINE__, ld(c->m_iFrameRate));
    if (c->m_pVDecChan.load() != nullptr) bin_frame_rates(c, ld(c->m_iFrameRate));
    c->m_iFrameRateReports.sub(1);
  }
  if (c->m_pPack == nullptr) fetch(c);
  if (c->m_pPack == nullptr) return false;

  // Sound waits for the video stage, so it does not run ahead of a picture the decoder still
  // refuses.
  if (!(c->m_iStages & kStageVideo)) {
    Result r = video_stage(c);
    if (r == kDropped) {
      drop_package(c);
      return true;
    }
    if (r == kDone) c->m_iStages |= kStageVideo;
  }
  if (c->m_iStages & kStageVideo) {
    // Audio goes before the rings because ring_stage looks at kStageAudio; the other way round the
    // second ring would be served a pass later.
    if (!(c->m_iStages & kStageAudio) && audio_stage(c) == kDone) c->m_iStages |= kStageAudio;
    if (!(c->m_iStages & kStageRing) && ring_stage(c) == kDone) c->m_iStages |= kStageRing;
  }
  if ((c->m_iStages & (kStageVideo | kStageAudio | kStageRing)) ==
      (kStageVideo | kStageAudio | kStageRing))
    drop_package(c);
  return true;
}

}  // namespace

// ------------------------------------------------------------ shared steps

void inner_VoStatus(TVo *vo, int code) {
  if (vo != nullptr && __atomic_load_n(&vo->m_sState, __ATOMIC_RELAXED) == 0) vo->ShowStatus(vo, code);
}

void inner_TellNoVideo(TIpChan *c) {
  // m_iNoVideo limits this to one callback per outage: it stays 1 until serve finds the channel
  // connected and swaps it back.
  if (ld(c->m_iDisplayEnable) == 0 || ld(c->m_iNoVideo) == 1) return;
  st(c->m_iNoVideo, 1);
  const int logic = c->m_iLogicNo;
  inner_Defer([logic] {
    auto cb = inner_Cb<int (*)(int, int)>(g_pCbNoVideo);
    if (cb != nullptr) cb(logic, 1);
  });
}

void inner_FreeVdecChan(TIpChan *c) {
  if (c == nullptr || c->m_pVDecChan.load() == nullptr) return;
  // exchange empties the field before the decoder is freed, so a thread that loads the pointer
  // meanwhile gets null and not a decoder on its way out.
  media_FreeVdecChannel(c->m_pVDecChan.exchange(nullptr), c->m_iLogicNo);
}

void inner_DropDecoder(TIpChan *c) {
  if (c->m_pVDecChan.load() == nullptr) return;
  LOGI("%s, %d, m_iWidth = %d, m_iHeight = %d", __func__, __LINE__, ld(c->m_iWidth), ld(c->m_iHeight));
  // Each display is unbound before the decoder goes, so none stays attached to a freed one.
  for (int i = 0; i < c->m_iTVoNum.load(); ++i) {
    TVo *vo = c->m_tVoBin[i].m_pVo;
    if (vo == nullptr) continue;
    inner_VoStatus(vo, TVO_STATUS_NO_VIDEO);
    vo->UnBind(vo);
  }
  inner_FreeVdecChan(c);
  st(c->m_iVDecState, 0);
}

void inner_OffLineDisplays(TIpChan *c) {
  const bool configured = inner_Configured(c);
  for (int i = 0; i < c->m_iTVoNum.load(); ++i) {
    TVo *vo = c->m_tVoBin[i].m_pVo;
    if (vo == nullptr) continue;
    // Displays of a configured channel are only marked, not unbound, here. The host notice sits
    // inside the loop but goes out once, and not at all without a display.
    if (configured) {
      inner_VoStatus(vo, TVO_STATUS_NO_VIDEO);
      inner_TellNoVideo(c);
    } else {
      vo->UnBind(vo);
      inner_VoStatus(vo, TVO_STATUS_NO_VIDEO);
    }
  }
}

void inner_ApplyArea(TIpChan *c, TVo *vo, int w, int h) {
  set_rect(vo, sub_preview(c) ? 0 : IsLobbyByWH(w, h), w, h);
}

int inner_ChangeDisplayArea(TIpChan *src, TVoBin *bin) {
  TVo *vo = bin->m_pVo;
  const int w = ld(src->m_iWidth), h = ld(src->m_iHeight);
  LOGI("%s, %d, pThis->m_iWidth = %d, pThis->m_iHeight = %d, pTVo->m_VoRect.m_iWidth = %d, "
       "pTVo->m_VoRect.m_iHeight = %d",
       __func__, __LINE__, w, h, vo->m_VoRect.m_iWidth, vo->m_VoRect.m_iHeight);
  const int kind = w > 0 && h > 0 && src->m_iSubStreamFlag == 0 ? IsLobbyByWH(w, h) : 0;
  set_rect(vo, kind, w, h);
  return 0;
}

TVdecChan *inner_CreateVdecChan(TIpChan *c, const TVdecPara *para, int logicNo) {
  TVdecChan *dec = media_CreateVdecChannel(para, 0, logicNo);
  if (dec == nullptr) return nullptr;
  // Overwrites the field without freeing what it held: the caller must have dropped the old
  // decoder first, as inner_RePreview does.
  c->m_pVDecChan.store(dec);
  for (int i = 0; i < c->m_iTVoNum.load(); ++i)
    if (c->m_tVoBin[i].m_pVo != nullptr)
      inner_ApplyArea(c, c->m_tVoBin[i].m_pVo, para->m_iWidth, para->m_iHeight);
  return dec;
}

int inner_RePreview(TIpChan *c) {
  TIpChan *s = c->m_pSIpChan.load();
  const bool subLive = s != nullptr && ld(s->m_iSata) == 2;
  const int choice = ld(c->m_iPreviewStream);
  const TVdecPara p = para_of(subLive && choice == 1 ? s : c);
  bool rebind = false;
  TVdecChan *dec = c->m_pVDecChan.load();
  if (dec == nullptr) {
    dec = inner_CreateVdecChan(c, &p, c->m_iLogicNo);
    if (dec == nullptr) {
      st(c->m_iVDecState, -1);
      return -1;
    }
    st(c->m_iVDecState, 0);
    rebind = true;
  } else {
    LOGI("%s(%d):NULL!=pIpChan->m_pVDecChan[%d %d %d %d][%d %d %d %d]", __func__, __LINE__,
         dec->m_tPara.m_iVencType, dec->m_tPara.m_iHeight, dec->m_tPara.m_iWidth,
         dec->m_tPara.m_iFrameRate, p.m_iVencType, p.m_iHeight, p.m_iWidth, p.m_iFrameRate);
    const bool choiceMoved =
        c->m_iDecoderChoice != choice && (choice == 0 || (choice == 1 && subLive));
    if (!same_picture(dec, p) || choiceMoved) {
      inner_DropDecoder(c);
      dec = inner_CreateVdecChan(c, &p, c->m_iLogicNo);
      if (dec == nullptr) st(c->m_iVDecState, -1);
      rebind = true;
    } else {
      bin_frame_rates(c, ld(c->m_iFrameRate));
    }
  }
  LOGI("%s(%d):iflag=%d", __func__, __LINE__, rebind ? 1 : 0);
  // After a failed creation the displays stay unbound and -1 goes back, which keeps serve's change
  // count up for another try.
  if (rebind && dec != nullptr) {
    for (int i = 0; i < c->m_iTVoNum.load(); ++i) {
      TVoBin &b = c->m_tVoBin[i];
      if (b.m_pVo == nullptr) continue;
      TIpChan *src = s != nullptr && choice == 1 ? s : c;
      LOGI("%s(%d):iflag=%d pIpChanTmp=%p pIpChanTmp=%d", __func__, __LINE__, 1,
           static_cast<void *>(src), src->m_iSubStreamFlag);
      inner_ChangeDisplayArea(src, &b);
      inner_VoStatus(b.m_pVo, TVO_STATUS_NO_VIDEO);
      b.m_pVo->Bind(b.m_pVo, 1, dec->m_iHandle, b.m_ptRect);
      inner_VoStatus(b.m_pVo, TVO_STATUS_SHOWING);
      b.m_pVo->SetFrameRate(b.m_pVo, ld(c->m_iFrameRate));
      if (src == c || ld(src->m_iSata) == 2) inner_ForceIFrame(src);
    }
  }
  c->m_iDecoderChoice = choice;
  const int r = dec == nullptr ? -1 : 0;
  LOGI("%s(%d):iRet=%d", __func__, __LINE__, r);
  return r;
}

int inner_SwitchPreviewStream(TIpChan *c, int from, int to) {
  if (c == nullptr || from < 0 || from > 1 || to < 0 || to > 1) return -1;
  // serve looks at this count right after switch_stream, so inner_RePreview runs before a package
  // of the new stream is fetched.
  c->m_iStreamChange.add(1, std::memory_order_release);
  // Unbind, clear, drop, then bind: frames of the old stream left in the fifo or in hand would
  // otherwise go to a decoder meant for the new one.
  datacenter_UnBindFifo(c->m_pPreviewFifo, c->m_pDataCenter[from]);
  datacenter_ClearFifo(c->m_pPreviewFifo);
  drop_package(c);
  const int r = datacenter_BindFifo(c->m_pPreviewFifo, c->m_pDataCenter[to]);
  inner_ForceIFrame(to == 1 ? c->m_pSIpChan.load() : c);
  return r;
}

void inner_DropPreview(TIpChan *c) {
  drop_package(c);
  stop_audio_out(c);
}

void inner_AliveNotice(int k) {
  if (k < 0 || k >= FEEDBAY_DEVICE_THREADS) return;
  auto cb = inner_Cb<int (*)(int)>(g_pCbWorkerAlive);
  if (cb == nullptr) return;
  Worker &w = g_worker[k];
  const int now = fb_get_uptime();
  // With the last notice at 100, a call at 105 is held back and one at 106 goes out. A clock that
  // went backwards passes too, or notices could stay away until it caught up.
  if (w.noticed && now - w.lastNotice <= 5 && now >= w.lastNotice) return;
  w.noticed = true;
  w.lastNotice = now;
  cb(k * 0x10000 + 0x300);
}

bool inner_PreviewServe(TIpChan *c) { return serve(c); }

// Release here pairs with acquire in inner_PreviewHeld: a thread that sees the new value also sees
// what was written before it was set.
void inner_PreviewHold(int hold) { __atomic_store_n(&g_iHold, hold, __ATOMIC_RELEASE); }
bool inner_PreviewHeld(void) { return __atomic_load_n(&g_iHold, __ATOMIC_ACQUIRE) != 0; }

void inner_PreviewReset(int k) {
  if (k >= 0 && k < FEEDBAY_DEVICE_THREADS) g_worker[k] = Worker{};
}

int inner_PreviewPass(int k, int weight) {
  Worker &w = g_worker[k];
  w.passes += weight;
  // With a weight of 1 the callback comes on pass 501, as the test is >. The count restarts even
  // when no callback is set.
  if (w.passes > kKeepAliveEvery) {
    auto cb = inner_Cb<int (*)(int, int)>(g_pCbKeepAlive);
    if (cb != nullptr) cb(50, k);
    w.passes = 0;
  }
  bool work = false, needed = false;
  for (int slot = k; slot < FEEDBAY_MAX_CHANNELS; slot += FEEDBAY_DEVICE_THREADS) {
    TIpChan *c = inner_ChanGet(slot);
    if (c == nullptr) continue;
    {
      ChanTry lock(c);
      if (!lock.held()) {
        // A channel held elsewhere cannot be examined, so it counts as needed and the worker does
        // not report that it has nothing to do.
        needed = true;
        if (w.busy < kBusyLimit) {
          ++w.busy;
        } else {
          w.busy = 0;
          inner_AliveNotice(k);
        }
      } else {
        w.busy = 0;
        // Deferred because the mutex is held here; after a failed try-lock, as above, the notice
        // can go out directly.
        inner_Defer([k] { inner_AliveNotice(k); });
        if (serve(c)) work = true;
        if (worker_preview_needed(c)) needed = true;
      }
    }
    // Placed after the lock's scope, so the mutex is let go before the channel is given back. Busy
    // channels pass here too, which keeps each successful inner_ChanGet paired.
    inner_ChanPut(c);
  }
  return work ? FEEDBAY_PASS_WORK : needed ? FEEDBAY_PASS_IDLE : FEEDBAY_PASS_NOTHING;
}
