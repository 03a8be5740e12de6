// Frame assembly: video and audio grow in evbuffers; when the next frame
// starts, the pending one becomes one package of the host's hub.
#include <event2/buffer.h>
#include <string.h>
#include <time.h>

#include "media/media_stream.h"
#include "util/onvif_helpers.h"

// Gathers one frame's video and audio bytes and hands them to the owner's deliver hook as a single
// host package. MediaWriteVideo fills an evbuffer, SendPreviousFrame has CombineAVToFream copy
// header, optional SEI, video, audio blocks and trailer into the package, and SendFreamToIpChan
// checks and delivers it. State lives in OnvifMedia, and FreeBuffers ends a frame by freeing both
// buffers and releasing the package. A failed write marks the frame broken, and m_iWaitIFrame then
// holds frames back until one of type 0 arrives.
#define ONVIF_SRC "media_frame.cpp"

extern "C" {
// Weak symbols resolve to null when the host does not define them, so each one is tested before it
// is called.
void *datacenter_CreatePackageSignlocat(int length, int line, const char *tag) __attribute__((weak));
void *datacenter_CreatePackage(int length) __attribute__((weak));
int datacenter_PackageRefer(void *package) __attribute__((weak));
void allocator_free(void *package) __attribute__((weak));
}

namespace onvif {

namespace {

void *HostCreate(int length, int line, const char *function) {
  if (datacenter_CreatePackageSignlocat) return datacenter_CreatePackageSignlocat(length, line, function);
  if (datacenter_CreatePackage) return datacenter_CreatePackage(length);
  return nullptr;
}
int HostRefer(void *package) { return datacenter_PackageRefer ? datacenter_PackageRefer(package) : -1; }
void HostRelease(void *package) {
  if (allocator_free) allocator_free(package);
}

const MediaPackOps kHostPack = {HostCreate, HostRefer, HostRelease};

inline void Put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

void Report(OnvifMedia *m, int event, int message, void *value) {
  if (m->m_ptHooks && m->m_ptHooks->report) m->m_ptHooks->report(m->m_pOwner, event, message, value);
}

// Works in any state of the frame: null pointers are skipped and freed ones set to null, so a
// second call frees nothing twice. The package goes back through m_ptPack, which also created it.
void FreeBuffers(OnvifMedia *m) {
  if (m->m_pVideoBuf) evbuffer_free(m->m_pVideoBuf);
  if (m->m_pAudioBuf) evbuffer_free(m->m_pAudioBuf);
  m->m_pVideoBuf = nullptr;
  m->m_pAudioBuf = nullptr;
  m->m_iVideoLen = 0;
  m->m_iAudioLen = 0;
  m->m_iSeiLen = 0;
  m->m_tJpeg.picture = 0;
  if (m->m_pFramePack) m->m_ptPack->release(m->m_pFramePack);
  m->m_pFramePack = nullptr;
  m->m_iFramePackPos = 0;
}

// Escapes `in` into `out` (emulation prevention); answers the length, or -1
// when more than `size` bytes would be needed.
int Escape(const uint8_t *in, int length, uint8_t *out, int size) {
  int o = 0, zeros = 0;
  for (int i = 0; i < length; ++i) {
    // Counts zeros in a row; a byte of 3 or less after two of them gets a 3 in front, so 00 00 01
    // becomes 00 00 03 01. The count restarts after the insert, so 00 00 00 00 becomes 00 00 03 00
    // 00.
    if (zeros >= 2 && in[i] <= 3) {
      if (o >= size) return -1;
      out[o++] = 3;
      zeros = 0;
    }
    if (o >= size) return -1;
    out[o++] = in[i];
    zeros = in[i] == 0 ? zeros + 1 : 0;
  }
  return o;
}

// Bytes per audio block (head included) by encoder and sample rate.
int AudioBlockLen(int enc, int rate) {
  // The result includes the 4-byte block head, so callers subtract 4 for the data. Outside DVI4,
  // 16000 Hz gives 16000 / 100 + 4 = 164 and 8000 Hz gives 84; 32000 Hz is set apart because the
  // formula would give 324.
  if (enc == ONVIF_AENC_DVI4) return rate > 8099 ? 248 : 168;
  if (rate == 32000) return 484;
  if (rate > 8099) return rate / 100 + 4;
  return 84;
}

}  // namespace

const MediaPackOps *MediaHostPackOps(void) { return &kHostPack; }

void MediaInit(OnvifMedia *m, const MediaHooks *hooks, void *owner, MediaParam *param) {
  // Clears pointers without freeing what they hold, so call it only on an object with no open
  // buffers or package; MediaReset is the call for one in use.
  memset(m, 0, sizeof(*m));
  m->m_ptVideoParam = param;
  m->m_ptHooks = hooks;
  m->m_pOwner = owner;
  m->m_ptPack = &kHostPack;
  m->m_iH264Pt = -1;
  m->m_iH265Pt = -1;
  m->m_iAudioPt = -1;
  m->m_iReportedAEnc = -1;
  m->m_tAac.sizeLength = 13;
  m->m_tAac.indexLength = 3;
  m->m_tAac.indexDeltaLength = 3;
  m->m_tAac.object = 2;
  m->m_tAac.channels = 2;
  m->m_uiFrameNo = 1;
  m->m_pcUri = "";
}

void MediaParamInit(MediaParam *param) {
  memset(param, 0, sizeof(*param));
  for (int &e : param->m_iAEncList) e = -1;
}

void MediaReset(OnvifMedia *m) {
  FreeBuffers(m);
  m->m_uiFrameNo = 1;
  m->m_uiLastTimeStamp = 0;
  m->m_uiFrameRtpTime = 0;
  m->m_bHaveFrameRtp = 0;
  m->m_uiMediaFlags &= ~MEDIA_FLAG_ASSEMBLY;
  m->m_iFreamLostCount = 0;
  m->m_iAudioPktCount = 0;
  m->m_iWaitIFrame = 0;
  m->m_iExtraAudioLen = 0;
  m->m_bHaveVSeq = 0;
  m->m_bSkipFrame = 0;
  m->m_bHaveRtpTime = 0;
  m->m_tJpeg.picture = 0;
  m->m_uiVSsrc = 0;
  m->m_uiASsrc = 0;
  m->m_ptAudioDepack = nullptr;
}

// Keeps *count equal to the buffer's real length: after a failed or short add it is set to what
// the buffer holds before -1 is returned.
int WriteDataToEvbuffer(struct evbuffer *buffer, const void *data, int length, int *count) {
  if (!buffer || !data || !count || length < 1) return -1;
  if (*count + length > MAX_ONVIF_BIG_FRAME_SIZE) return -1;
  int ret = evbuffer_add(buffer, data, static_cast<size_t>(length));
  int real = static_cast<int>(evbuffer_get_length(buffer));
  if (ret != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "evbuffer_add error iret = %d!\n", ret);
    *count = real;
    return -1;
  }
  if (real != *count + length) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "evbuffer_get_length error iEvBufferLen = %d _piPos+_iLen = %d!\n", real,
              *count + length);
    *count = real;
    return -1;
  }
  *count = real;
  return 0;
}

static uint32_t PackCapacity(void *package) {
  uint32_t v;
  memcpy(&v, package, 4);
  return v;
}

int WriteDataToDcPackage(void **package, const void *data, int length, int *position) {
  if (!package || !data || !position || !plugkit::PackageWrite(*package, *position, data, length)) return -1;
  *position += length;
  return 0;
}

// Copies without draining, so the same buffer can be read again at another offset. *position moves
// only after a full copy, which keeps it at the end of the bytes written so far.
int WriteEvbufferToDcPackage(void **package, int length, int *position, struct evbuffer *buffer,
                             int offset) {
  if (!package || !*package || !position || !buffer || length < 0 || offset < 0 || *position < 0)
    return -1;
  // The 64-bit sum cannot wrap, so a large length is refused here before it reaches the copy.
  // Positions count from byte 8, behind the package's own head.
  if (static_cast<uint64_t>(*position) + static_cast<uint64_t>(length) > PackCapacity(*package))
    return -1;
  if (length == 0) return 0;
  struct evbuffer_ptr pos;
  if (evbuffer_ptr_set(buffer, &pos, static_cast<size_t>(offset), EVBUFFER_PTR_SET) != 0) return -1;
  ev_ssize_t got = evbuffer_copyout_from(buffer, &pos, static_cast<uint8_t *>(*package) + 8 + *position,
                                         static_cast<size_t>(length));
  if (got != length) {
    // Never hand the host bytes that were not written: the frame fails.
    ONVIF_LOG(ONVIF_LOG_ERROR, "evbuffer_copyout_from  error copysize = %d  targetsize = %d\n",
              static_cast<int>(got), length);
    return -1;
  }
  *position += length;
  return 0;
}

int WriteEvbufferToData(void *target, int length, struct evbuffer *buffer, int offset) {
  if (!target || !buffer || length < 0 || offset < 0) return -1;
  struct evbuffer_ptr pos;
  if (evbuffer_ptr_set(buffer, &pos, static_cast<size_t>(offset), EVBUFFER_PTR_SET) != 0) return -1;
  ev_ssize_t got = evbuffer_copyout_from(buffer, &pos, target, static_cast<size_t>(length));
  return got == length ? 0 : -1;
}

int MediaOpenVideo(OnvifMedia *m) {
  if (m->m_pVideoBuf) return 0;
  m->m_pVideoBuf = evbuffer_new();
  if (!m->m_pVideoBuf) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: evbuffer_new error!==========\n");
    return -1;
  }
  m->m_iVideoLen = 0;
  m->m_iSeiLen = 0;
  m->m_uiMediaFlags &= ~MEDIA_FLAG_ASSEMBLY;
  m->m_iFreamLostCount = 0;
  return 0;
}

int MediaWriteVideo(OnvifMedia *m, const void *data, int length) {
  // An empty write counts as success; passed on, WriteDataToEvbuffer would refuse it and the whole
  // frame would be marked broken.
  if (length <= 0) return 0;
  if (MediaOpenVideo(m) != 0 ||
      WriteDataToEvbuffer(m->m_pVideoBuf, data, length, &m->m_iVideoLen) != 0) {
    // A frame with a hole is never delivered.
    m->m_uiMediaFlags |= MEDIA_FLAG_BROKEN;
    return -1;
  }
  return 0;
}

// Writes a start code, a SEI header, type 0xF0, size 0x10, 16 payload bytes and the closing 0x80.
// Encoders other than H.264 and H.265 get length 0 and success, so the caller adds nothing.
int inner_MakeSeiFrame(OnvifMedia *m, uint8_t *buffer, int capacity, int *length) {
  if (!m || !buffer || !length) return -1;
  int venc = m->m_ptVideoParam->m_iVencType;
  if (venc != ONVIF_VENC_H264 && venc != ONVIF_VENC_H265) {
    *length = 0;
    return 0;
  }
  uint8_t raw[19];
  uint8_t *p = raw;
  *p++ = 0xF0;
  *p++ = 0x10;
  memcpy(p, "QXST", 4);
  Put16(p + 4, 1);
  Put16(p + 6, 8);
  Put16(p + 8, 0xFED3);
  Put16(p + 10, 4);
  // The byte before this is 00, so a time whose low byte is 0 and whose next byte is 3 or less
  // needs an escape, which Escape inserts below.
  Put32(p + 12, static_cast<uint32_t>(time(nullptr) + GetTimeZoneMtoff()));
  p[16] = 0x80;
  int head;
  uint8_t *out = buffer;
  if (capacity < 6 + 128) return -1;
  memcpy(out, "\x00\x00\x00\x01", 4);
  int n;
  if (venc == ONVIF_VENC_H264) {
    out[4] = 0x06;
    out[5] = 0xF0;
    out[6] = 0x10;
    head = 7;
    n = Escape(raw + 2, 17, out + head, 128);
  } else {
    out[4] = 0x4E;
    out[5] = 0x01;
    head = 6;
    n = Escape(raw, 19, out + head, 128);
  }
  if (n < 0) return -1;
  *length = head + n;
  // From here m_iVideoLen counts bytes that are not in the evbuffer, so nothing more may be
  // appended to this frame: WriteDataToEvbuffer would see the lengths disagree.
  m->m_iVideoLen += *length;
  return 0;
}

// Turns the frame's RTP time into milliseconds and updates the time base, so it is to be called
// once per frame. With a 90000 clock, a first time of 900000 gives 10000 and a step of 3600 ticks
// adds 40.
uint32_t MediaFrameTime(OnvifMedia *m) {
  const uint32_t clk = m->m_iVRtspStep > 0 ? static_cast<uint32_t>(m->m_iVRtspStep) : 90000u;
  const uint32_t r = m->m_uiFrameRtpTime;
  const uint32_t p = m->m_uiLastTimeStamp;
  uint32_t t;
  // The signed difference survives the 32-bit wrap: from 0xFFFFFF00 to 0x00000100 it is 512.
  int32_t d = static_cast<int32_t>(r - m->m_uiLastFrameRtp);
  if (!m->m_bHaveFrameRtp) {
    m->m_uiTimeBase = static_cast<uint32_t>(static_cast<uint64_t>(r) * 1000u / clk);
    m->m_ullRtpSinceBase = 0;
    t = m->m_uiTimeBase;
  } else if (d < 0 || static_cast<uint32_t>(d) > 10u * clk) {
    // The camera restarted its clock: continue from the last stamp.
    m->m_uiTimeBase = p + 40;
    m->m_ullRtpSinceBase = 0;
    t = m->m_uiTimeBase;
  } else {
    // Ticks are summed and divided as a whole so that rounding does not build up: three steps of
    // 3003 give 9009 * 1000 / 90000 = 100 ms, where rounding each one would give 99.
    m->m_ullRtpSinceBase += static_cast<uint32_t>(d);
    t = m->m_uiTimeBase + static_cast<uint32_t>(m->m_ullRtpSinceBase * 1000u / clk);
  }
  m->m_uiLastFrameRtp = r;
  m->m_bHaveFrameRtp = 1;
  // Once there is a previous stamp, a step below 10 ms or backward becomes 40. The base is not
  // moved, so later frames return to the RTP clock.
  if (p != 0 && static_cast<int32_t>(t - p) < 10) t = p + 40;
  return t;
}

// Needs m_uiLastTimeStamp already set for this frame. It uses up a frame number per call, so a
// frame refused afterwards leaves a gap in the numbers.
int FillFrameHeader(OnvifMedia *m, FrameHeader *h) {
  if (!m || !h) return -1;
  memset(h, 0, sizeof(*h));
  h->u32Magic = plugkit::kFrameMagic;
  h->u8FrameType = static_cast<uint8_t>(m->m_iFrameType == 0 ? 0 : 1);
  h->u32FrameNo = m->m_uiFrameNo++;
  h->u32TimeStamp = m->m_uiLastTimeStamp;
  h->u32VideoLen = static_cast<uint32_t>(m->m_iVideoLen);
  const int enc = m->m_ptVideoParam->m_iAEnc;
  h->u8AudioType = static_cast<uint8_t>(enc & 0xff);
  const int pending = m->m_pAudioBuf ? m->m_iAudioLen : 0;
  if (enc == ONVIF_AENC_AAC) {
    if (pending > 0xffff) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: %d audio bytes in one frame, dropped==========\n",
                pending);
    } else if (pending > 0) {
      h->u16AudioNum = 1;
      h->u16AudioLen = static_cast<uint16_t>(pending);
    }
  } else if (pending > 0) {
    int len = AudioBlockLen(enc, m->m_ptVideoParam->m_iAudioSample);
    h->u16AudioLen = static_cast<uint16_t>(len);
    // With 500 pending bytes at 8000 Hz the block is 84 long with 80 of data: 6 blocks, 480 bytes
    // used, 20 left for the next frame.
    int num = pending / (len - 4);
    h->u16AudioNum = static_cast<uint16_t>(num > 0xffff ? 0xffff : num);
    if (h->u16AudioNum == 0) h->u16AudioLen = 0;
  }
  h->u32FrameSize = ONVIF_FRAME_HEAD + h->u32VideoLen +
                    static_cast<uint32_t>(h->u16AudioNum) * h->u16AudioLen;
  return 0;
}

int CombineAVToFream(OnvifMedia *m) {
  if (!m || !m->m_pVideoBuf) return -1;
  // Later frames may refer to the broken one, so delivery resumes only with a type 0 frame.
  if (m->m_uiMediaFlags & MEDIA_FLAG_BROKEN) {
    m->m_iWaitIFrame = 1;
    return -1;
  }
  const int venc = m->m_ptVideoParam->m_iVencType;
  if (venc == ONVIF_VENC_MJPEG) {
    // Every picture ends with its EOI marker.
    uint8_t tail[2] = {0, 0};
    if (m->m_iVideoLen < 2 || WriteEvbufferToData(tail, 2, m->m_pVideoBuf, m->m_iVideoLen - 2) != 0 ||
        tail[0] != 0xFF || tail[1] != 0xD9) {
      if (MediaWriteVideo(m, "\xFF\xD9", 2) != 0) return -1;
    }
  }
  uint8_t sei[160];
  int seiLen = 0;
  if (m->m_iFrameType == 0 || (m->m_iSendFrameCount + 1) % 5 == 0) {
    if (inner_MakeSeiFrame(m, sei, sizeof(sei), &seiLen) != 0) return -1;
  }
  m->m_iSeiLen = seiLen;

  const uint32_t t = MediaFrameTime(m);
  const uint32_t p = m->m_uiLastTimeStamp;
  if (m->m_iDevType == 1) {
    // After 100 samples the average replaces the stored rate only if it is more than 2 off, so
    // jitter does not cause reports.
    if (m->m_iFpsCount > 99) {
      int avg = m->m_iFpsSum / m->m_iFpsCount;
      int cur = m->m_ptVideoParam->m_iFrameRate;
      if (avg - cur > 2 || cur - avg > 2) {
        m->m_ptVideoParam->m_iFrameRate = avg;
        m->m_ptVideoParam->m_VideoDim.m_iFrameRate = avg;
        // The rate travels in the pointer itself, so the hook must read it as an integer and not
        // follow it.
        Report(m, NVS_EVENT_PARAM, m->m_iStream ? MSG_STREAM2_OFFSET + CHN_ATTR_FRAME_RATE : CHN_ATTR_FRAME_RATE, reinterpret_cast<void *>(static_cast<intptr_t>(avg)));
        Report(m, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, &m->m_ptVideoParam->m_VideoDim);
        ONVIF_LOG(ONVIF_LOG_INFO, "m_iIFrameRate want changed to %d\n", avg);
      }
      m->m_iFpsCount = 0;
      m->m_iFpsSum = 0;
    } else if (p != 0 && m->m_iVRtspStep > 0) {
      uint32_t dt = t - p;
      // A 90000 clock and 40 ms give 90000 / 40 / 90 = 25; results outside 1 to 30 are left out of
      // the average.
      int sample = dt == 0 ? 0 : static_cast<int>((static_cast<uint32_t>(m->m_iVRtspStep) / dt) / 90);
      if (sample >= 1 && sample <= 30) {
        m->m_iFpsSum += sample;
        ++m->m_iFpsCount;
      }
    }
  }
  m->m_uiLastTimeStamp = t;

  FrameHeader h;
  FillFrameHeader(m, &h);
  if (h.u32FrameSize > MAX_ONVIF_BIG_FRAME_SIZE) {
    ONVIF_LOG(ONVIF_LOG_ERROR,
              "==========warnning: FrameHeader->u32FrameSize is more than MAX_ONVIF_BIG_FRAME_SIZE!==========\n");
    return -1;
  }
  if (m->m_iWaitIFrame == 1) {
    if (h.u8FrameType != 0) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "==========warnning: waiting next I Frame==========\n");
      return -1;
    }
    m->m_iWaitIFrame = 0;
  }
  if (!m->m_pFramePack) {
    m->m_pFramePack = m->m_ptPack->create(static_cast<int>(h.u32FrameSize) + ONVIF_FRAME_TRAILER,
                                          __LINE__, __func__);
    if (!m->m_pFramePack) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "==========warnning: datacenter_CreatePackageSign = NULL!==========\n");
      m->m_iWaitIFrame = 1;
      return -1;
    }
    m->m_ptPack->refer(m->m_pFramePack);
  }
  m->m_iFramePackPos = 0;

  plugkit::FrameHead fh;
  fh.frameSize = h.u32FrameSize;
  fh.frameType = h.u8FrameType;
  fh.frameNo = h.u32FrameNo;
  fh.timeStamp = h.u32TimeStamp;
  fh.videoLen = h.u32VideoLen;
  fh.audioNum = h.u16AudioNum;
  fh.audioLen = h.u16AudioLen;
  fh.audioType = h.u8AudioType;
  uint8_t head[ONVIF_FRAME_HEAD];
  plugkit::WriteFrameHead(head, fh);

  void **pk = &m->m_pFramePack;
  int *pos = &m->m_iFramePackPos;
  bool ok = WriteDataToDcPackage(pk, head, sizeof(head), pos) == 0;
  if (ok && seiLen > 0) ok = WriteDataToDcPackage(pk, sei, seiLen, pos) == 0;
  // The SEI was not put in the evbuffer, so its length is taken off again.
  if (ok) ok = WriteEvbufferToDcPackage(pk, m->m_iVideoLen - seiLen, pos, m->m_pVideoBuf, 0) == 0;

  if (ok && h.u16AudioNum > 0) {
    if (h.u8AudioType == ONVIF_AENC_AAC) {
      ok = WriteEvbufferToDcPackage(pk, h.u16AudioLen, pos, m->m_pAudioBuf, 0) == 0;
    } else {
      const int data = h.u16AudioLen - 4;
      uint8_t bh[4] = {0x00, 0x01, 0, 0};
      // The head holds half the data size, low byte first: 80 data bytes give 00 01 28 00.
      Put16(bh + 2, static_cast<uint32_t>(data / 2));
      int off = 0;
      for (int i = 0; ok && i < h.u16AudioNum; ++i, off += data) {
        ok = WriteDataToDcPackage(pk, bh, 4, pos) == 0 &&
             WriteEvbufferToDcPackage(pk, data, pos, m->m_pAudioBuf, off) == 0;
      }
    }
  }
  if (ok && h.u8AudioType != ONVIF_AENC_AAC && m->m_pAudioBuf) {
    // The tail that does not fill a block starts the next frame's audio.
    const int used = h.u16AudioNum > 0 ? h.u16AudioNum * (h.u16AudioLen - 4) : 0;
    int rest = m->m_iAudioLen - used;
    if (rest > static_cast<int>(sizeof(m->m_acExtraAudio))) rest = 0;
    if (rest > 0 && WriteEvbufferToData(m->m_acExtraAudio, rest, m->m_pAudioBuf, used) == 0) {
      ONVIF_LOG(ONVIF_LOG_TRACE, "==========  extra audio data save!==========\n");
      m->m_iExtraAudioLen = rest;
    }
  }
  uint8_t trailer[ONVIF_FRAME_TRAILER];
  plugkit::WriteFrameTrailer(trailer, h.u32FrameSize);
  if (ok) ok = WriteDataToDcPackage(pk, trailer, sizeof(trailer), pos) == 0;
  if (!ok) {
    m->m_iWaitIFrame = 1;
    return -1;
  }
  plugkit::PackageFinish(m->m_pFramePack, *pos, h.u8FrameType);
  return 0;
}

int SendFreamToIpChan(OnvifMedia *m) {
  if (!m) return -1;
  if (m->m_pFramePack) {
    const int venc = m->m_ptVideoParam->m_iVencType;
    const uint8_t *raw = static_cast<const uint8_t *>(m->m_pFramePack);
    bool valid = true;
    // SEI or video starts right after the 8-byte package head and the frame head, so a start code
    // must stand there; MJPEG has none and is exempt.
    if (venc == ONVIF_VENC_H264 || venc == ONVIF_VENC_H265 || venc == ONVIF_VENC_RAW)
      valid = memcmp(raw + 8 + ONVIF_FRAME_HEAD, "\x00\x00\x00\x01", 4) == 0;
    int length = static_cast<int>(PackCapacity(m->m_pFramePack));
    int type = raw[6] | raw[7] << 8;
    if (!valid) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "invalid frame %s", m->m_pcUri);
      ++m->m_ullDropped;
    } else if (m->m_ptHooks && m->m_ptHooks->deliver &&
               m->m_ptHooks->deliver(m->m_pOwner, m->m_pFramePack, length, type) > 0) {
      m->m_lLastFrameTime = OnvifUptime();
      ++m->m_ullFrames;
      m->m_ullBytes += static_cast<uint64_t>(length);
    } else {
      ONVIF_LOG(ONVIF_LOG_TRACE, "============warnning ptVChan m_pcRtspUri %s\n", m->m_pcUri);
    }
  }
  FreeBuffers(m);
  m->m_uiMediaFlags &= ~MEDIA_FLAG_ASSEMBLY;
  m->m_iFreamLostCount = 0;
  m->m_iAudioPktCount = 0;
  return 0;
}

// Closes the pending frame and opens a fresh video buffer for the next one. Both paths leave the
// same empty state; a failed combine adds to m_ullDropped, while the sent count grows even if the
// hook refuses the package.
int SendPreviousFrame(OnvifMedia *m) {
  if (!m) return -1;
  if (CombineAVToFream(m) == 0) {
    SendFreamToIpChan(m);
    ++m->m_iSendFrameCount;
  } else {
    ONVIF_LOG(ONVIF_LOG_TRACE, "==========warnning: CombineAVToFream error!==========\n");
    ++m->m_ullDropped;
    FreeBuffers(m);
    m->m_uiMediaFlags &= ~MEDIA_FLAG_ASSEMBLY;
    m->m_iFreamLostCount = 0;
    m->m_iAudioPktCount = 0;
  }
  return MediaOpenVideo(m);
}

// Unlike a failed frame, this also ends the wait for a type 0 frame and any open fragment, so the
// next frame may be of either type.
void MediaDropPending(OnvifMedia *m) {
  FreeBuffers(m);
  m->m_uiMediaFlags &= ~MEDIA_FLAG_ASSEMBLY;
  m->m_iFreamLostCount = 0;
  m->m_iAudioPktCount = 0;
  m->m_iWaitIFrame = 0;
  m->m_tJpeg.picture = 0;
  m->m_bFuActive = 0;
}

void ChannelDataError(OnvifMedia *m) {
  if (!m) return;
  ONVIF_LOG(ONVIF_LOG_TRACE, "start!\n");
  MediaDropPending(m);
  if (m->m_ptHooks && m->m_ptHooks->clean) m->m_ptHooks->clean(m->m_pOwner);
}

}  // namespace onvif
