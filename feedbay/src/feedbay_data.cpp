// Frame intake: every package a plug-in delivers goes into the data centres
// of the channels bound to its stream and to the host's data callback, with
// per-second statistics. Packages of a picture stream may be composite
// snapshots answering the channel's snapshot request.
//
// Nothing on the frame path allocates or locks; every size a package
// declares is checked against the package's own byte count before it is
// used.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_datacenter.h"

// Takes a package from a plug-in, checks its header once per bound channel, and hands it to that
// channel's data centre, optional mirror centre and the host's package callback. The channel's
// sub-stream flag picks the route: picture packages may end as the answer to a pending snapshot,
// while main and second streams also feed the rate counters and clear the no-data counter. A
// snapshot answer arrives either inside a picture package or through feedbay_SnapShotBack, and
// both take the waiting message out of m_pSnapMsg by an atomic exchange before
// ChannelReportSnapMsg passes it to the host. The package must stay referenced during the walk,
// since the parsed snapshot holds pointers into it.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

int g_iIpSnapMediaCall = 0;
int g_iIpSnapBackErr1 = 0;
int g_iIpSnapInvalid = 0;
// Set back to 0 once a snapshot message has been reported, whichever of the two answer paths did
// it.
int g_iSnapBusy = 0;

namespace {

constexpr int kHead = DATACENTER_PACK_HEAD;  // package data starts here
// The package's byte count includes these 32 bytes but not the kHead bytes before them, so payload
// room is the count minus 32.
constexpr int kFrameHead = 32;
constexpr int kSnapAudioNum = 4;  // audio-block count that marks a composite snapshot
constexpr int kSnapAttrType = 6;

// Copied rather than read through a cast pointer, because offsets in a snapshot depend on picture
// lengths and need not be aligned: a 1001-byte picture leaves the next field at an odd address.
int32_t rd32(const unsigned char *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t rd16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

long long byte_count(const void *package) { return inner_PackageBytes(package); }

// The frame header of a package, or false when the package is too short to
// hold one or declares more bytes than it holds.
bool frame_header(const void *package, FrameHeader *h, bool picture) {
  // Signed 64-bit arithmetic keeps the sums below from wrapping, however large the declared 32-bit
  // lengths are.
  long long bytes = byte_count(package);
  if (bytes < kFrameHead) return false;
  std::memcpy(h, static_cast<const unsigned char *>(package) + kHead, sizeof *h);
  if (h->u32FrameSize > bytes) return false;
  if (picture) return true;  // the audio fields of a snapshot are a marker
  // Header, video and all audio blocks must fit together. With 1000 bytes held, 900 of video and 2
  // audio blocks of 40 need 32 + 900 + 80 = 1012, so the package is refused.
  long long content = kFrameHead + static_cast<long long>(h->u32VideoLen) +
                      static_cast<long long>(h->u16AudioNum) * h->u16AudioLen;
  return content <= bytes;
}

void push_package(void *package, void *centre) {
  if (centre != nullptr) datacenter_PushPackage(package, centre);
}

void call_package_cb(TIpChan *c, int stream, void *package) {
  auto cb = inner_Cb<int (*)(int, int, void *)>(g_pCbPackage);
  if (cb != nullptr) cb(c->m_iChanNo, stream, package);
}

// Counts of the current second; a full second goes into the five-entry
// history that the rate query reads.
void count_frame(TIpChan *c, long long bytes) {
  const long long now = time(nullptr);
  // 128 bytes are 1024 bits, so a 12800-byte package adds 100 kbits; the remainder below 128 bytes
  // is dropped per package. The package is counted before the second is compared, so the first one
  // of a new second is added to the counters of the second just ended.
  const int kbits = c->m_iKbitsNow.add(static_cast<int32_t>(bytes / 128));
  const int frames = c->m_iFramesNow.add(1);
  const long long diff = now - c->m_llStatSecond.load();
  // History is written only when the clock moved by exactly one second. After a longer gap the old
  // partial counts are discarded by the reset below, and the same reset sets the starting second
  // on a first package.
  if (diff == 1) {
    const int idx = c->m_iHistIdx.load();
    c->m_iKbitsHist[idx].store(kbits);
    c->m_iFramesHist[idx].store(frames);
    c->m_iHistIdx.store((idx + 1) % 5);
  }
  if (diff != 0) {
    c->m_iKbitsNow.store(0);
    c->m_iFramesNow.store(0);
    c->m_llStatSecond.store(now);
  }
}

// A composite snapshot that answers the record's request: true when it was
// taken (and so goes no further).
bool take_snapshot(TIpChan *c, void *package) {
  SnapInfo info;
  // The parser fills just the pictures it finds, yet the log line at the end reads picture 0 even
  // when the count is 0, so the record must start zeroed.
  std::memset(&info, 0, sizeof info);
  if (feedbay_AnalyComSnap(package, &info) != 0) return false;
  int32_t attr[3] = {0, 0, 0};
  // A snapshot without an addition header leaves a null pointer here, which the attribute search
  // refuses; the package then continues as an ordinary picture package.
  if (feedbay_AnalyAddAttr(info.m_pAddHeader, info.m_iAddLen, attr, sizeof attr, kSnapAttrType) != 0)
    return false;
  // The id is compared on the picture stream's own record, whereas the waiting message belongs to
  // its parent channel.
  if (attr[0] != c->m_iSnapId.load()) return false;
  TIpChan *main = c->m_pParentChan;
  if (main != nullptr) {
    // The exchange makes this thread the sole owner of the message, so the other answer path
    // cannot report or free it too. If the snapshot holds no picture, the message is put back to
    // keep waiting.
    void *msg = main->m_pSnapMsg.exchange(nullptr);
    if (msg != nullptr && info.m_iPicNum > 0) {
      ChannelReportSnapMsg(main, msg, info.m_pPic[0].m_pData, info.m_pPic[0].m_iDataLen);
      __atomic_store_n(&g_iSnapBusy, 0, __ATOMIC_RELAXED);
    } else if (msg != nullptr) {
      main->m_pSnapMsg.store(msg);
    }
  }
  LOGI("%s %d stSnapinfo.m_pPic[0].m_pPicInfo.m_iDataLen = %d", __func__, __LINE__,
       info.m_pPic[0].m_iDataLen);
  return true;
}

}  // namespace

long long inner_PackageBytes(const void *package) {
  // The first four bytes of a package hold its data byte count. Reading them as unsigned keeps
  // counts of 2^31 and above positive.
  uint32_t n;
  std::memcpy(&n, package, 4);
  return n;
}

// Applies the strict check including audio lengths, so it suits audio and video packages, not
// composite snapshots, whose audio fields are a marker.
bool inner_FrameHeaderOf(const void *package, FrameHeader *h) { return frame_header(package, h, false); }

int feedbay_dataevent(TIpChan **chans, int count, void *package, int length, int frameType) {
  if (package == nullptr) return 0;
  InReport inside(chans, count);
  // This reference keeps the package alive through the pushes and host callbacks; the release must
  // stay after the walk.
  datacenter_PackageRefer(package);
  int r = feedbay_dataevent_do(chans, count, package, length, frameType);
  datacenter_PackageRelease(package);
  return r;
}

// Takes no reference itself, so the caller must hold one. The length argument is tested only for
// zero; the real bounds come from the package's own count.
int feedbay_dataevent_do(TIpChan **chans, int count, void *package, int length, int) {
  if (length == 0 || count <= 0 || chans == nullptr || package == nullptr) return 0;
  const long long bytes = byte_count(package);
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    const bool picture = c->m_iSubStreamFlag == 2;
    FrameHeader h;
    if (!frame_header(package, &h, picture)) {
      LOGE("%s(%d): channel %d: package of %lld bytes declares more, dropped\n", __func__, __LINE__,
           c->m_iChanNo, bytes);
      return 0;
    }
    if (picture) {
      LOGI("%s %d PICSTREAM COM!!!ON picdatacenter:%p", __func__, __LINE__, c->m_pDataCenter[2]);
      // A taken snapshot ends the whole walk, so channels later in the list do not get this
      // package either.
      if (h.u16AudioNum == kSnapAudioNum && take_snapshot(c, package)) return 0;
      c->m_iPackCount.add(1);
      push_package(package, c->m_pDataCenter[2]);
      if (c->m_iPicMirrorEnable.load()) push_package(package, c->m_pPicMirrorCenter);
      call_package_cb(c, 2, package);
      continue;
    }
    const int stream = c->m_iSubStreamFlag == 1 ? 1 : 0;
    // Packages without audio leave the last known block size in place.
    if (h.u16AudioLen != 0) c->m_iAudioBlockSize.store(h.u16AudioLen);
    count_frame(c, bytes);
    c->m_iPackCount.add(1);
    push_package(package, c->m_pDataCenter[stream]);
    if (stream == 0 && c->m_iMirrorEnable.load()) push_package(package, c->m_pMirrorCenter);
    call_package_cb(c, stream, package);
    // The slot indexes a global table, so a channel whose slot is out of range must skip the
    // reset.
    const int slot = c->m_iSlot;
    if (slot >= 0 && slot < FEEDBAY_MAX_CHANNELS)
      __atomic_store_n(&g_iNoData[slot][stream], 0, __ATOMIC_RELAXED);
  }
  return 0;
}

// Averages the five history entries without a lock. The divisor is always 5, so a history of 25,
// 25, 25, 0, 0 frames gives 15 until the empty entries are filled.
void inner_GetStreamRate(TIpChan *chan, int *fps, int *kbps) {
  long long f = 0, k = 0;
  for (int i = 0; i < 5; ++i) {
    f += chan->m_iFramesHist[i].load();
    k += chan->m_iKbitsHist[i].load();
  }
  if (fps != nullptr) *fps = static_cast<int>(f / 5);
  if (kbps != nullptr) *kbps = static_cast<int>(k / 5);
}

// Walks the payload by offset: picture count at 4, first picture record at 8. A record starts with
// its header size H and has its data length D at offset 16; the data follows the header. With H =
// 28 and D = 1000, the data starts at 36 and the next record at 1036. Results point into the
// package and are valid only while it is held. On a negative return, info may be partly filled.
int feedbay_AnalyComSnap(const void *package, SnapInfo *info) {
  if (package == nullptr || info == nullptr) {
    LOGE("Error. -[%s:%d]-PARA NULL", __func__, __LINE__);
    return -1;
  }
  const long long bytes = byte_count(package);
  if (bytes < kFrameHead + 8) {
    LOGE("Error. -[%s:%d]-pJpgData data error", __func__, __LINE__);
    return -2;
  }
  FrameHeader h;
  const auto *base = static_cast<const unsigned char *>(package) + kHead;
  std::memcpy(&h, base, sizeof h);
  const unsigned char *p = base + kFrameHead;  // payload
  const long long F = h.u32FrameSize;
  // Offsets are tested against both the declared frame size F and this bound. F may legally equal
  // the full byte count, which is 32 more than the payload holds, so F alone would allow reads
  // past the end.
  const long long end = bytes - kFrameHead;  // the package's data, from the payload
  info->m_iPicNum = rd32(p + 4);
  info->m_pAddHeader = nullptr;
  info->m_iAddLen = 0;
  LOGI("%s %d _ptOutInfo->m_iPicNum is %d", __func__, __LINE__, info->m_iPicNum);
  if (info->m_iPicNum > 8 || info->m_iPicNum < 0) {
    LOGE("Error. -[%s:%d]- ptInfo %p  PicNum = %d", __func__, __LINE__, static_cast<void *>(info),
         info->m_iPicNum);
    return -2;
  }
  long long pos = 8;
  for (int i = 0; i < info->m_iPicNum; ++i) {
    // D ends 20 bytes into the record, so that many must be present before either length is read.
    if (pos + 20 > end) {
      LOGE("Error. -[%s:%d]-pJpgData data error[%p, %d, %d, %p]", __func__, __LINE__, p + pos,
           static_cast<int>(pos), static_cast<int>(end), p + end);
      return -3;
    }
    const int32_t H = rd32(p + pos);
    if (H < 0 || pos + H > F) {
      LOGE("Error. -[%s:%d]-pJpgData data error", __func__, __LINE__);
      return -2;
    }
    const int32_t D = rd32(p + pos + 16);
    if (pos + H > end || (D >= 0 && pos + H + D > end)) {
      LOGE("Error. -[%s:%d]-pJpgData data error[%p, %d, %d, %p]", __func__, __LINE__, p + pos,
           static_cast<int>(pos), static_cast<int>(end), p + end);
      return -3;
    }
    SnapPic &pic = info->m_pPic[i];
    std::memset(pic.m_cPicInfo, 0, sizeof pic.m_cPicInfo);
    // A record near the end of the package may have fewer than 28 bytes left; the rest of the info
    // stays zero.
    const long long info_len = end - pos < 28 ? end - pos : 28;
    std::memcpy(pic.m_cPicInfo, p + pos, static_cast<size_t>(info_len));
    pos += H;
    if (D < 0 || pos + D > F) {
      LOGE("Error. -[%s:%d]-iFrameSize not enough", __func__, __LINE__);
      return -4;
    }
    pic.m_pData = p + pos;
    pic.m_iDataLen = D;
    pos += D;
  }
  // The addition header is optional: with fewer than 12 bytes of frame left the parse still
  // succeeds, with a null header and length 0.
  if (pos + 12 <= F) {
    if (pos + 12 > end) {
      LOGE("Error. -[%s:%d]-TAdditionHeader err addlen %d iLen %d iFrameSize %d ", __func__,
           __LINE__, 0, static_cast<int>(pos), static_cast<int>(F));
      return -5;
    }
    const int32_t magic = rd32(p + pos);
    const int32_t total = rd32(p + pos + 8);
    if (magic != 0xabcd || total < 0 || pos + total > F || pos + total > end) {
      LOGE("Error. -[%s:%d]-TAdditionHeader err addlen %d iLen %d iFrameSize %d ", __func__,
           __LINE__, total, static_cast<int>(pos), static_cast<int>(F));
      return -5;
    }
    info->m_pAddHeader = p + pos;
    info->m_iAddLen = total;
  }
  return 0;
}

// Segments start at offset 12, each with a 16-bit type, a 16-bit length and its data. A 12-byte
// first segment covers offsets 12 to 27, so the next starts at 28. The caller's buffer is zeroed
// first, then filled with the shorter of the two sizes, so a short segment leaves zeros behind it.
int feedbay_AnalyAddAttr(const void *header, int length, void *out, int outSize, int type) {
  if (header == nullptr || out == nullptr || length < 12) {
    LOGE("Error. -[%s:%d]-PARA NULL", __func__, __LINE__);
    return -1;
  }
  const auto *h = static_cast<const unsigned char *>(header);
  const int32_t total = rd32(h + 8);
  if (length < total) {
    LOGE("Error. -[%s:%d]-TAdditionHeader err addlen %d iLen %d ", __func__, __LINE__, total, length);
    return -2;
  }
  const int32_t segments = rd32(h + 4);
  long long pos = 12;
  for (int i = 0; i < segments; ++i) {
    if (length <= pos + 4) return -1;
    const uint16_t sType = rd16(h + pos);
    const uint16_t L = rd16(h + pos + 2);
    if (pos + 4 + L > length) {
      LOGE("Error. -[%s:%d]-size err", __func__, __LINE__);
      return -6;
    }
    if (sType == type) {
      LOGI("%s %d pstSegHeader->m_sType = %d", __func__, __LINE__, sType);
      if (type != kSnapAttrType || outSize < 0) return -1;
      std::memset(out, 0, static_cast<size_t>(outSize));
      std::memcpy(out, h + pos + 4, static_cast<size_t>(outSize < L ? outSize : L));
      return 0;
    }
    pos += 4 + L;
  }
  return -1;
}

// Takes over the message: it is freed here on invalid input, otherwise handed to the host with a
// success or failure event. Callers must not use it afterwards.
int ChannelReportSnapMsg(TIpChan *chan, void *message, const void *data, int length) {
  if (chan == nullptr || message == nullptr || data == nullptr || length < 1) {
    LOGE("%s %d Snap input error,sz=%d", __func__, __LINE__, length);
    __atomic_add_fetch(&g_iIpSnapInvalid, 1, __ATOMIC_RELAXED);
    if (message != nullptr) qxmem_GlobalFree(message);
    return -1;
  }
  void *pkg = datacenter_CreatePackage(length);
  if (pkg == nullptr) {
    LOGE("%s %d Snap failed %d", __func__, __LINE__, length);
    inner_CallHost(chan, IPCHAN_SNAP_FAILED, 0, message);
    return -1;
  }
  LOGI("%s %d Snap ok chn %d %d", __func__, __LINE__, chan->m_iLogicNo, length);
  // Nothing here releases this reference; the package pointer travels to the host inside the
  // message.
  datacenter_PackageRefer(pkg);
  std::memcpy(static_cast<unsigned char *>(pkg) + kHead, data, static_cast<size_t>(length));
  auto *m = static_cast<unsigned char *>(message);
  int32_t len32 = length;
  std::memcpy(m + FEEDBAY_SNAPMSG_LEN_AT, &len32, 4);
  std::memcpy(m + FEEDBAY_SNAPMSG_PACK_AT, &pkg, sizeof pkg);
  inner_CallHost(chan, IPCHAN_SNAP_OK, 0, message);
  return 0;
}

int feedbay_SnapShotBack(TIpChan *chan, void *, void *result) {
  int calls = __atomic_add_fetch(&g_iIpSnapMediaCall, 1, __ATOMIC_RELAXED);
  LOGI("%s   chan:%d    start\n", __func__, chan ? chan->m_iChanNo : -1);
  if (chan == nullptr || result == nullptr) {
    int errs = __atomic_add_fetch(&g_iIpSnapBackErr1, 1, __ATOMIC_RELAXED);
    LOGE("%s %d g_iIpSnapMediaCall=%d, g_iIpSnapBackErr1=%d", __func__, __LINE__, calls, errs);
    if (chan != nullptr) {
      void *msg = chan->m_pSnapMsg.exchange(nullptr);
      if (msg != nullptr) qxmem_GlobalFree(msg);
    }
    return -1;
  }
  // The result is read as pointer-sized words, with the picture's address in word 3 and its length
  // in word 4.
  const auto *w = static_cast<const intptr_t *>(result);
  void *msg = chan->m_pSnapMsg.exchange(nullptr);
  LOGI("%s %d pIpChan = %p, chan:%d, m_pSnapMsg = %p", __func__, __LINE__, static_cast<void *>(chan),
       chan->m_iChanNo, msg);
  // If no request was waiting, msg is null and the report is refused, counted as invalid and
  // answered with -1.
  int r = ChannelReportSnapMsg(chan, msg, reinterpret_cast<const void *>(w[3]), static_cast<int>(w[4]));
  __atomic_store_n(&g_iSnapBusy, 0, __ATOMIC_RELAXED);
  LOGI("%s   chan:%d    end\n", __func__, chan->m_iChanNo);
  return r;
}
