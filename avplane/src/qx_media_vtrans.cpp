// Decoder clipping (at the scaler with the decoder's number) and frame
// transfer: decoded frame to a host picture buffer, host picture to a
// display channel, frames between chains and between display channels.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media_internal.h"

namespace {

// Rows in the clip table. media_GetLogChnClipRect accepts twice as many numbers and folds the
// upper half onto the lower.
constexpr int kClipRects = 64;
// Crop values for pictures beyond this limit are scaled down to it, in ClipSide and in
// qxmedia_VdecStartClip_Abs.
constexpr int kMaxSide = 1920;
// media_VdecGetStreamData sleeps 10 ms after every failed try, so an idle decoder costs its caller
// about 50 ms before the error comes back.
constexpr int kGetTries = 5;
constexpr int kGetRetryUs = 10000;
// A display channel that gives no buffer within this time is taken as stuck:
// the host's thread is not held for ever.
constexpr int kVoBufWaitMs = 1000;
// qxmedia_CopyVpssFrame holds a decoder frame during this wait.
constexpr int kCopyBufWaitMs = 100;

// Four values per row, zero at start. Rows are handed out by pointer, so a write through one is
// seen by everyone holding the same row.
int g_clipRect[kClipRects][4];

MediaChnPort DecPort(int chn) { return MediaChnPort{MEDIA_MOD_VDEC, 0, chn, 0}; }
MediaChnPort DispPort(int layer, int chn) { return MediaChnPort{MEDIA_MOD_DISP, layer, chn, 0}; }

// SoC port of a registry port that buffers are taken from or put into: a
// display port names its layer as the device.
MiChnPort BufPort(const MediaChnPort &p) { return ToMi(p); }

// The last port of a decoder's chain (the decoder itself when unbound), as
// the SoC port its frames are taken from.
int ChainEnd(int vdecChn, MiChnPort *end, const char *func, int line) {
  // Follows the binds downstream from the decoder: the leading 1 in the seek picks that direction,
  // and ChainStart uses 0 to go upstream. The caller's name and line are passed in so the log
  // shows who asked.
  MediaChnPort dec = DecPort(vdecChn), last;
  MediaSeekPara seek{1, 1, 0xFF};
  int r = media_Sys_GetSeekChn(&dec, &last, &seek);
  if (r != 0)
    MEDIA_ERR("[%s@%d] media_Sys_GetSeekChn vdec[%d] error[%#x]", func, line, vdecChn,
              static_cast<unsigned>(r));
  *end = BufPort(last);
  return r;
}

// The first port of a display channel's chain (the port itself when unfed).
int ChainStart(int layer, int voChn, MediaChnPort *start) {
  // Gives a registry port; callers turn it into a SoC port with BufPort before asking for buffers.
  MediaChnPort disp = DispPort(layer, voChn);
  MediaSeekPara seek{0, 1, 0xFF};
  return media_Sys_GetSeekChn(&disp, start, &seek);
}

// One crop dimension in thousandths: the picture's (start, size), widened
// by 16 when the size ends just past a 16-pixel step, then brought within
// 1920. Signed arithmetic: a start below 16 widens to 0, never wraps.
void ClipSide(int64_t thousStart, int64_t thousSize, int64_t pic, int64_t *start, int64_t *size) {
  // The products are made in 64 bits, so large inputs do not overflow before the division. pic
  // must be above 0, which media_VdecStartClipSide checks first.
  int64_t s = thousStart * pic / 1000, n = thousSize * pic / 1000;
  // For a picture side of 1280 with start 100 and size 333, s is 128 and n is 426. The remainder
  // of 426 by 16 is 10, so n grows to 442 and s moves back to 112. A size within 16 of the whole
  // side is not widened, which keeps it from outgrowing the picture.
  if (n % 16 > 8 && n < pic - 16) {
    n += 16;
    s = std::max<int64_t>(s - 16, 0);
  }
  if (n <= kMaxSide) {
    n &= ~1LL;
  } else {
    // Start and size shrink by the same factor. For a side of 3840 with start 250 and size 750, s
    // is 960 and n is 2880, which become 480 and 1440.
    s = s * kMaxSide / pic;
    n = (n * kMaxSide / pic) & ~1LL;
  }
  *start = s;
  *size = n;
}

// Logs under the name and line of its caller. A negative result means that no decoder belongs to
// the logical channel, and callers must stop there.
int DecOfLogChn(int logChn, const char *func, int line) {
  int vdec = media_GetLogChnToVdecChn(logChn);
  if (vdec < 0) MEDIA_ERR("%s(%d): error _s32LogChn:%d", func, line, logChn);
  return vdec;
}

}  // namespace

// Clears the values in place, so row pointers given out earlier stay valid and now read zeros.
void media_ClearClipRects() { std::memset(g_clipRect, 0, sizeof g_clipRect); }

extern "C" {

// Numbers 0 to 63 and 64 to 127 share the same 64 rows: 70 gives row 6. Other numbers give null,
// so callers must test the result.
int *media_GetLogChnClipRect(int n) {
  if (n >= 0 && n < kClipRects) return g_clipRect[n];
  if (n >= kClipRects && n < 2 * kClipRects) return g_clipRect[n - kClipRects];
  MEDIA_ERR("%s(%d): wrong s32ClipLogChn %d", __func__, __LINE__, n);
  return nullptr;
}

// The rectangle is in thousandths of the picture, in the order left, top, width, height, so the
// same clip fits a stream of any resolution.
int media_VdecStartClipSide(int logChn, const int rect[4]) {
  if (rect == nullptr) {
    MEDIA_ERR("%s(%d): _ptRect NULL s32Ret =%d", __func__, __LINE__, -1);
    return -1;
  }
  int vdec = DecOfLogChn(logChn, __func__, __LINE__);
  if (vdec < 0) return -1;
  MiVdecChnAttr a{};
  int r = MI_VDEC_GetChnAttr(vdec, &a);
  if (r != 0) MEDIA_ERR("%s(%d): MI_VDEC_GetChnAttr fail! s32Ret =%d", __func__, __LINE__, r);
  // The attributes start zeroed, so a failed read normally ends here as well. The test also keeps
  // a zero side out of the division in ClipSide.
  if (a.width <= 0 || a.height <= 0) return r != 0 ? r : -1;  // no picture to cut
  int64_t x, y, w, h;
  // Each axis is handled alone: left and width against the picture's width, top and height against
  // its height.
  ClipSide(rect[0], rect[2], a.width, &x, &w);
  ClipSide(rect[1], rect[3], a.height, &y, &h);
  MEDIA_INFO("%s(%d): DivpChn: %d, crop X: %d, Y: %d, W: %d, H: %d", __func__, __LINE__, vdec,
             static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
  MediaChnPort sc{MEDIA_MOD_DIVP, 0, vdec, 0};
  // ClipSide makes only the sizes even, so the start values are rounded down here: 481 becomes
  // 480.
  int crop[6] = {1, 1, static_cast<int>(x) & ~1, static_cast<int>(y) & ~1, static_cast<int>(w),
                 static_cast<int>(h)};
  return media_PortSetCrop(&sc, crop, 0, 0);
}

// Passes a null crop to the same scaler channel that media_VdecStartClipSide cropped.
int media_VdecStopClipSide(int logChn) {
  int vdec = DecOfLogChn(logChn, __func__, __LINE__);
  if (vdec < 0) return -1;
  MediaChnPort sc{MEDIA_MOD_DIVP, 0, vdec, 0};
  int r = media_PortSetCrop(&sc, nullptr, 0, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d): media_PortSetCrop divpchn[%d] error[%#x]", __func__, __LINE__, vdec,
              static_cast<unsigned>(r));
  return r;
}

// Like media_VdecStartClipSide, but in pixels of the source picture and written straight to the
// scaler's attributes. Mode 0 is the only one accepted.
int qxmedia_VdecStartClip_Abs(int logChn, int mode, const int rect[4]) {
  if (mode != 0 || rect == nullptr) return -1;
  int vdec = media_GetLogChnToVdecChn(logChn);
  if (vdec < 0) {
    MEDIA_ERR("%s(%d):_s32LogChn:%d", __func__, __LINE__, logChn);
    return -1;
  }
  MEDIA_INFO("%s(%d): VdecChn: %d, X: %d, Y: %d, W: %d, H: %d", __func__, __LINE__, vdec, rect[0],
             rect[1], rect[2], rect[3]);
  MiVdecChnAttr a{};
  int r = MI_VDEC_GetChnAttr(vdec, &a);
  if (r != 0) MEDIA_ERR("%s(%d): MI_VDEC_GetChnAttr fail! s32Ret =%d", __func__, __LINE__, r);
  MiDivpChnAttr d{};
  r = MI_DIVP_GetChnAttr(vdec, &d);
  if (r != 0) MEDIA_ERR("%s(%d): MI_DIVP_GetChnAttr fail! s32Ret =%d", __func__, __LINE__, r);
  // The start goes down to an even pixel, and the size goes up to the next multiple of 4 even when
  // it is one already: both 640 and 641 become 644. The sum is made in 64 bits, so adding 4 cannot
  // overflow.
  int64_t x = rect[0] & ~1, y = rect[1] & ~1;
  int64_t w = (static_cast<int64_t>(rect[2]) + 4) & ~3LL, h = (static_cast<int64_t>(rect[3]) + 4) & ~3LL;
  // A window as large as the picture keeps to the picture: the widening
  // by 4 never pushes the start below 0.
  if (a.width > 0 && w > a.width) w = a.width & ~3;
  if (a.height > 0 && h > a.height) h = a.height & ~3;
  // A window that runs over the edge is moved back instead of cut. In a 1920 wide picture, x 1600
  // with width 320 becomes width 324, which would end at 1924, so x moves to 1596.
  if (x + w > a.width) x = std::max<int64_t>((a.width - w) & ~1LL, 0);
  if (y + h > a.height) y = std::max<int64_t>((a.height - h) & ~1LL, 0);
  // From source pixels to the 1920 limit, for each axis that exceeds it: in a 3840 wide picture, x
  // 1000 and width 1004 become 500 and 502. This comes after the edge checks, which work in source
  // pixels.
  if (a.width > kMaxSide) {
    x = (kMaxSide * x / a.width) & ~1LL;
    w = (kMaxSide * w / a.width) & ~1LL;
  }
  if (a.height > kMaxSide) {
    y = (kMaxSide * y / a.height) & ~1LL;
    h = (kMaxSide * h / a.height) & ~1LL;
  }
  // Only the crop is replaced; the other attributes go back as they were read.
  d.crop = MiRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                  static_cast<int>(h)};
  r = MI_DIVP_SetChnAttr(vdec, &d);
  if (r != 0) MEDIA_ERR("%s(%d): MI_DIVP_SetChnAttr fail! s32Ret =%d", __func__, __LINE__, r);
  return r;
}

// Scales a whole frame into the host's buffer and then describes the result in dst->frame. That
// description is written only after the blit has succeeded, so a failed call leaves the old one.
int qxmedia_VideoOpt(const void *frame, const uint16_t size[2], coach *dst) {
  if (frame == nullptr || size == nullptr || dst == nullptr) {
    MEDIA_ERR("%s(%d)Input err", __func__, __LINE__);
    return -1;
  }
  const auto &f = *static_cast<const MiBufInfo *>(frame);
  // Lines in the host buffer are padded to 16 pixels, so a width of 1918 takes 1920.
  int w = size[0], h = size[1], w16 = (w + 15) & ~15;
  // Two layouts are handled: YUV420SP with one byte per luma pixel and a chroma plane half as
  // large, and everything else as a single plane of two bytes per pixel.
  int bpp = f.pixelFormat == MI_PIXFMT_YUV420SP ? 1 : 2;
  // For 704x576 in YUV420SP, luma takes 405504 bytes and the whole picture 608256; in a two-byte
  // format it needs 811008.
  uint64_t lumaBytes = static_cast<uint64_t>(w16) * bpp * h;
  uint64_t need = f.pixelFormat == MI_PIXFMT_YUV420SP ? lumaBytes + lumaBytes / 2 : lumaBytes;
  // This test must stay ahead of the blit, which gets only addresses and strides and is not told
  // how large the host's block is.
  if (w <= 0 || h <= 0 || need > dst->buf.uBlkSize) {
    MEDIA_ERR("%s(%d):MI_SYS_BufBlitPa failed iRet=0x%x", __func__, __LINE__, 0xFFFFFFFFu);
    return -1;  // the picture does not fit the host's buffer
  }
  // Starts as a copy of the frame's description, so the format and other fields carry over, and
  // then gets the host's size, strides and addresses.
  MiBufInfo to = f;
  to.width = w;
  to.height = h;
  to.stride[0] = w16 * bpp;
  to.stride[1] = f.pixelFormat == MI_PIXFMT_YUV420SP ? w16 : 0;
  to.phyAddr[0] = dst->buf.uPhyaddr;
  // Chroma begins directly after the padded luma lines. Single-plane formats get a zero address
  // here, which also makes the virtual address below null.
  to.phyAddr[1] = f.pixelFormat == MI_PIXFMT_YUV420SP ? dst->buf.uPhyaddr + lumaBytes : 0;
  to.virAddr[0] = dst->buf.uVirAddr;
  to.virAddr[1] = to.phyAddr[1] ? static_cast<uint8_t *>(dst->buf.uVirAddr) + lumaBytes : nullptr;
  MiRect dr{0, 0, w, h}, sr{0, 0, f.width, f.height};
  int r = MI_SYS_BufBlitPa(&to, &dr, &f, &sr);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_SYS_BufBlitPa failed iRet=0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MediaFrameDesc &d = dst->frame;
  d.pts = f.pts;
  d.pixelFormat = f.pixelFormat;
  d.phyAddr[0] = to.phyAddr[0];
  d.phyAddr[1] = to.phyAddr[1];
  d.virAddr[0] = to.virAddr[0];
  d.virAddr[1] = to.virAddr[1];
  d.width = static_cast<uint16_t>(w);
  d.height = static_cast<uint16_t>(h);
  d.stride = static_cast<uint32_t>(to.stride[0]);
  return 0;
}

// Takes one frame from the end of the decoder's chain and copies it to the host at the asked size.
// With a null dst the frame is taken and given straight back.
int media_VdecGetStreamData(int vdecChn, coach *dst, int width, int height) {
  MiChnPort port;
  int r = ChainEnd(vdecChn, &port, __func__, __LINE__);
  if (r != 0) return r;
  MiBufInfo frame;
  MiBufHandle handle = 0;
  // The get does not wait for a frame, so a decoder between two frames is asked again after a
  // short sleep. r holds the last result when the tries run out.
  for (int cnt = 0; cnt < kGetTries; ++cnt) {
    r = MI_SYS_ChnOutputPortGetBuf(&port, &frame, &handle);
    if (r == 0) break;
    MEDIA_ERR("[%s@%d] MI_SYS_ChnOutputPortGetBuf failed iRet=0x%x cnt[%d]", __func__, __LINE__,
              static_cast<unsigned>(r), cnt);
    usleep(kGetRetryUs);
  }
  if (r != 0) {
    MEDIA_INFO("%s(%d) dec[%d] ret[%#x]", __func__, __LINE__, vdecChn, static_cast<unsigned>(r));
    return r;
  }
  if (dst != nullptr) {
    uint16_t size[2] = {static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
    r = qxmedia_VideoOpt(&frame, size, dst);
    if (r == 0)
      MEDIA_INFO("[%s@%d] MI_SYS_ChnOutputPortGetBuf dec[%d] bufType[%d] wh[%u, %u, %u] "
                 "pTCoach[%p] pTmp[%p] pts[%llu] success",
                 __func__, __LINE__, vdecChn, frame.pixelFormat, width, height, dst->frame.stride,
                 static_cast<void *>(dst), dst->buf.uVirAddr,
                 static_cast<unsigned long long>(frame.pts));
  }
  // From the successful get on, the frame is on loan and goes back here whether or not the copy
  // worked.
  int pr = MI_SYS_ChnOutputPortPutBuf(handle);
  if (pr != 0) {
    MEDIA_ERR("[%s@%d] MI_SYS_ChnOutputPortPutBuf failed iRet=0x%x", __func__, __LINE__,
              static_cast<unsigned>(pr));
    // The log hook may be unset, so it is tested before the call.
    if (RtMsg_WriteLog) RtMsg_WriteLog(3, "%s %d: ReleaseImage return ERROR(%x)\n", __func__,
                                       __LINE__, static_cast<unsigned>(pr));
    // An error from the copy has priority; a failed return of the buffer is reported only when the
    // copy itself went well.
    if (r == 0) r = pr;
  }
  MEDIA_INFO("%s(%d) dec[%d] ret[%#x]", __func__, __LINE__, vdecChn, static_cast<unsigned>(r));
  return r;
}

// Draws a host picture into a buffer of the first port in the display channel's chain, so scalers
// in between still process it. The host must have filled in the frame's width, height and stride,
// as well as the physical address.
int media_VpssSendStreamData(int voDev, int voChn, const coach *src) {
  if (src == nullptr) {
    MEDIA_ERR("%s(%d): param is NULL!!", __func__, __LINE__);
    return -1;
  }
  int layer = media_VoLayerOf(voDev);
  MediaChnPort start;
  int r = ChainStart(layer, voChn, &start);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] media_Sys_GetSeekChn vo[%d, %d] error[%#x]", __func__, __LINE__, voDev,
              voChn, static_cast<unsigned>(r));
    return r;
  }
  MiDispPortAttr pa;
  r = MI_DISP_GetInputPortAttr(layer, voChn, &pa);
  if (r != 0) {
    MEDIA_ERR("%s@%d: MI_DISP_GetInputPortAttr err! voChn[%d] ret[0x%x]\n", __func__, __LINE__,
              voChn, static_cast<unsigned>(r));
    return r;
  }
  // The buffer is asked for at window size, and the blit stretches the host picture to fill it.
  int w = pa.dispWin.width, h = pa.dispWin.height;
  if (w <= 0 || h <= 0) {
    MEDIA_ERR("%s(%d):MI_SYS_BufConf_t invalid param :%d %d!!", __func__, __LINE__, w, h);
    return -1;
  }
  MiChnPort port = BufPort(start);
  MiBufConf conf{MI_PIXFMT_ARGB1555, w, h, src->frame.pts};
  MiBufInfo buf;
  MiBufHandle handle = 0;
  // From here on the buffer is held and has to go back by MI_SYS_ChnInputPortPutBuf: with 1 as the
  // last argument to drop it, with 0 to have it shown.
  r = MI_SYS_ChnInputPortGetBuf(&port, &conf, &buf, &handle, kVoBufWaitMs);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] MI_SYS_ChnInputPortGetBuf error[%#x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MiGfxSurface from{src->buf.uPhyaddr, MI_PIXFMT_ARGB1555, src->frame.width, src->frame.height,
                    static_cast<int>(src->frame.stride)};
  MiGfxSurface to{buf.phyAddr[0], MI_PIXFMT_ARGB1555, w, h, buf.stride[0]};
  MiRect fr{0, 0, from.width, from.height}, tr{0, 0, w, h};
  uint16_t fence = 0;
  r = MI_GFX_BitBlit(&from, &fr, &to, &tr, &fence);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_SYS_BufBlitPa error[%#x]", __func__, __LINE__, static_cast<unsigned>(r));
    MI_SYS_ChnInputPortPutBuf(handle, &buf, 1);  // nothing half-drawn is shown
    return r;
  }
  // The blit only queues work and returns a fence. Handing the buffer over before the fence is
  // reached could show an unfinished picture.
  MI_GFX_WaitAllDone(0, fence);
  r = MI_SYS_ChnInputPortPutBuf(handle, &buf, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_SYS_ChnInputPortPutBuf failed s32Ret: 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

// Moves a decoded frame to the display chain by handing over its buffer, without copying pixels.
int media_VdecGetDataSend2Vpss(int voDev, int voChn, int vdecChn) {
  MEDIA_INFO("%s(%d):media_VdecGetDataSend2Vpss dec[%d] vo[%d, %d]!", __func__, __LINE__, vdecChn,
             voDev, voChn);
  MediaChnPort start;
  MiChnPort from;
  int r = ChainEnd(vdecChn, &from, __func__, __LINE__);
  if (r != 0) return r;
  MiBufInfo frame;
  MiBufHandle handle = 0;
  // One try only, without the retries of media_VdecGetStreamData. The frame is taken before the
  // display side is looked up, so a failed lookup has to reach the return of the buffer at the
  // end.
  r = MI_SYS_ChnOutputPortGetBuf(&from, &frame, &handle);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] MI_SYS_ChnOutputPortGetBuf error[%#x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  r = ChainStart(media_VoLayerOf(voDev), voChn, &start);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] media_Sys_GetSeekChn vdec[%d] error[%#x]", __func__, __LINE__, vdecChn,
              static_cast<unsigned>(r));
  } else {
    MiChnPort to = BufPort(start);
    // On success the handle belongs to the target port and must not be put back, hence the direct
    // return. On failure the frame is still held here.
    r = MI_SYS_ChnPortInjectBuf(handle, &to);
    if (r == 0) return 0;  // the port has the frame now
    MEDIA_ERR("[%s@%d] MI_SYS_ChnPortInjectBuf error[%#x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    if (RtMsg_WriteLog) RtMsg_WriteLog(3, "%s %d: MI_SYS_ChnPortInjectBuf return ERROR(%x)\n",
                                       __func__, __LINE__, static_cast<unsigned>(r));
  }
  if (MI_SYS_ChnOutputPortPutBuf(handle) != 0) {
    MEDIA_ERR("[%s@%d] MI_SYS_ChnOutputPortGetBuf error", __func__, __LINE__);
    if (RtMsg_WriteLog) RtMsg_WriteLog(3, "%s %d: MI_SYS_ChnOutputPortPutBuf return ERROR\n",
                                       __func__, __LINE__);
  }
  return r;
}

// Copies the current picture of one display channel to another by CPU. The source is found
// upstream through the bind records, with at most one scaler between the display and the decoder.
int qxmedia_CopyVpssFrame(int fromDev, int fromChn, int toDev, int toChn) {
  MEDIA_INFO("%s(%d):_iFromDev:%d _iFromChan:%d _iToDev:%d _iToChan:%d", __func__, __LINE__,
             fromDev, fromChn, toDev, toChn);
  MediaChnPort src = DispPort(media_VoLayerOf(fromDev), fromChn), feeder;
  int r = kamp_GetDivpRecord(&feeder, &src);
  if (r != 0) {
    MEDIA_ERR("%s(%d):kamp_GetDivpRecord erro=0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  if (feeder.enModId == MEDIA_MOD_DIVP) {
    // The scaler port is copied first because feeder is overwritten by the next lookup, which asks
    // who feeds that scaler.
    MediaChnPort sc = feeder;
    if (kamp_GetDivpRecord(&feeder, &sc) != 0 || feeder.enModId != MEDIA_MOD_VDEC) {
      MEDIA_ERR("%s(%d):kamp_GetDivpRecord enModId=%d erro=0x%x", __func__, __LINE__,
                feeder.enModId, 0xFFFFFFFFu);
      return -1;
    }
  }
  if (feeder.enModId != MEDIA_MOD_VDEC) {
    MEDIA_ERR("%s(%d):kamp_GetDivpRecord wrong modeid :%d", __func__, __LINE__, feeder.enModId);
    return -1;
  }
  // The frame comes from the decoder's own output, so a crop or zoom applied in the scaler does
  // not show in the copy.
  MiChnPort decOut{MI_MOD_VDEC, 0, feeder.s32ChnId, 0};
  MiBufInfo frame;
  MiBufHandle fh = 0;
  // After this succeeds, no path returns early: each branch below only sets r, so the frame is
  // given back once at the end.
  r = MI_SYS_ChnOutputPortGetBuf(&decOut, &frame, &fh);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_SYS_ChnOutputPortGetBuf(). erro=0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MEDIA_INFO("%s(%d): VDEC W: %d, H: %d, size: %d", __func__, __LINE__, frame.width, frame.height,
             frame.stride[0] * frame.height * 3 / 2);
  int toLayer = media_VoLayerOf(toDev);
  MiDispPortAttr pa;
  r = MI_DISP_GetInputPortAttr(toLayer, toChn, &pa);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_GetInputPortAttr(). erro=0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  } else if (pa.dispWin.width < frame.width || pa.dispWin.height < frame.height) {
    // The window must be at least as large as the frame in both directions: a 1920x1080 frame is
    // refused for a 960x540 window.
    MEDIA_ERR("%s(%d):DISP do not support scale down", __func__, __LINE__);
    r = -1;
  } else if (frame.pixelFormat != MI_PIXFMT_YUV420SP || frame.width <= 0 || frame.height <= 0) {
    MEDIA_ERR("%s(%d):MI_SYS_BufConf_t invalid param :%d %d!!", __func__, __LINE__, frame.width,
              frame.height);
    r = -1;
  } else {
    // The port is switched to the frame's size and its attributes are read again, so the buffer
    // request below uses the size the port now holds.
    media_ChangeVoSrcSize(toLayer, toChn, pa, frame.width, frame.height);
    MI_DISP_GetInputPortAttr(toLayer, toChn, &pa);
    MEDIA_INFO("%s(%d): MI_DISP_GetInputPortAttr srcW: %d, srcH: %d, dispW: %d, dispH: %d",
               __func__, __LINE__, pa.srcWidth, pa.srcHeight, pa.dispWin.width, pa.dispWin.height);
    MiChnPort to{MI_MOD_DISP, toLayer, toChn, 0};
    MiBufConf conf{MI_PIXFMT_YUV420SP, pa.srcWidth, pa.srcHeight, frame.pts};
    MiBufInfo buf;
    MiBufHandle bh = 0;
    r = MI_SYS_ChnInputPortGetBuf(&to, &conf, &buf, &bh, kCopyBufWaitMs);
    if (r != 0) {
      MEDIA_ERR("%s(%d):MI_SYS_ChnInputPortGetBuf(). erro=0x%x", __func__, __LINE__,
                static_cast<unsigned>(r));
    } else {
      MEDIA_INFO("%s(%d): DISP W: %d, H: %d, size: %d", __func__, __LINE__, buf.width, buf.height,
                 buf.stride[0] * buf.height * 3 / 2);
      // Luma lines, then half as many interleaved chroma lines, each at its
      // buffer's own stride.
      size_t line = static_cast<size_t>(std::min(buf.width, frame.width));
      for (int p = 0; p < 2; ++p) {
        // A buffer of 1080 lines gets 1080 luma lines and 540 chroma lines.
        int rows = p == 0 ? buf.height : buf.height / 2;
        auto *d = static_cast<uint8_t *>(buf.virAddr[p]);
        const auto *s = static_cast<const uint8_t *>(frame.virAddr[p]);
        for (int y = 0; y < rows; ++y)
          std::memcpy(d + static_cast<size_t>(y) * buf.stride[p],
                      s + static_cast<size_t>(y) * frame.stride[p], line);
      }
      r = MI_SYS_ChnInputPortPutBuf(bh, &buf, 0);
      if (r != 0)
        MEDIA_ERR("%s(%d):MI_SYS_ChnInputPortPutBuf(). erro=0x%x", __func__, __LINE__,
                  static_cast<unsigned>(r));
    }
  }
  // The result of this release is not looked at; r tells how the copy went.
  MI_SYS_ChnOutputPortPutBuf(fh);
  return r;
}

// The queue holds 5 buffers and the user's share is kept below that: a depth of 3 stays 3, while 5
// or 8 becomes 4.
int qxmedia_VpssSetDepth(int divpChn, int port, int depth) {
  MiChnPort p{MI_MOD_DIVP, 0, divpChn, port};
  uint32_t user = depth >= 5 ? 4u : static_cast<uint32_t>(depth);
  int r = MI_SYS_SetChnOutputPortDepth(&p, user, 5);
  if (r != 0) MEDIA_ERR("%s %d failed with 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
  return r;
}

}  // extern "C"
