// Picture join: still pictures decoded on a JPEG decoder channel and copied
// side by side into one display buffer; the 2-D fill and copy it uses.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "media_internal.h"

namespace {

// Decodes still pictures one by one on a decoder channel and has the 2-D engine scale each into
// its tile of a black display buffer, which is then shown. One mutex is held for a whole join, so
// two joins cannot take each other's frames. The display input is sized before its buffer is
// requested, and a buffer once taken is handed back on each path, shown or dropped. Decoded frames
// are likewise given back after their copy. The exported fill and copy work on their own and take
// no lock.
constexpr int kSendWaitMs = 500;
// Twenty rounds of 15 ms: a picture has roughly 300 ms to come out of the decoder.
constexpr int kRounds = 20;
constexpr int kRoundSleepUs = 15000;
constexpr int kDispBufWaitMs = 200;
// ARGB1555 takes two bytes a pixel, so 128 pixels make a stride of 256 bytes.
constexpr int kCoachW = 128, kCoachH = 16, kCoachStride = 256;

pthread_mutex_t g_joinLock = PTHREAD_MUTEX_INITIALIZER;
// Each picture goes to the decoder with a PTS of its own, so a frame left
// over from an earlier picture is never taken for the current one.
std::atomic<uint32_t> g_pictureTag{1};

struct PLock {
  explicit PLock(pthread_mutex_t *m) : mu(m) { pthread_mutex_lock(mu); }
  ~PLock() { pthread_mutex_unlock(mu); }
  pthread_mutex_t *mu;
};

// Uses plane 0 only and declares it ARGB1555, so the buffers passed in must be of that format.
MiGfxSurface Surface(const MiBufInfo &f) {
  return MiGfxSurface{f.phyAddr[0], MI_PIXFMT_ARGB1555, f.width, f.height, f.stride[0]};
}

int Blit(const MiGfxSurface &src, const MiRect &srcRect, const MiGfxSurface &dst,
         const MiRect &dstRect) {
  uint16_t fence = 0;
  int r = MI_GFX_BitBlit(&src, &srcRect, &dst, &dstRect, &fence);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_GFX_BitBlit error: 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  // The engine works on after BitBlit returns. Without this wait the caller could give the frame
  // back to the decoder, or show the display buffer, while the copy is still running.
  MI_GFX_WaitAllDone(0, fence);
  MEDIA_INFO("%s(%d): MI_GFX_BitBlit success", __func__, __LINE__);
  return 0;
}

// Lobby class of a picture size: 1 portrait, 2 very wide, 0 normal. A size
// of nothing is normal: it has no shape to fit.
int LobbyClass(int w, int h) {
  static const int portrait[][2] = {{720, 1280},  {960, 1280},  {1080, 1920}, {1536, 2048},
                                    {1440, 2560}, {1520, 2592}, {1200, 1920}, {1728, 3072}};
  if (w <= 0 || h <= 0) return 0;
  for (const auto &p : portrait)
    if (p[0] == w && p[1] == h) return 1;
  // The products are 64-bit so that large sizes cannot overflow. 720x1280 gives 3840 against 2880
  // and is portrait. 1920x1080 gives 17280 on both sides of the next test, so exactly 16:9 stays
  // normal, while 2560x1080 gives 23040 against 17280 and is very wide.
  if (3LL * h >= 4LL * w) return 1;
  if (9LL * w > 16LL * h) return 2;
  return 0;
}

// Decodes one picture: its own frame from the decoder's output, or a failure
// of the send (the join ends) or of the wait (the picture is skipped).
enum class Decoded { kFrame, kSendFailed, kNoFrame };

// On kFrame the caller owns the frame and must give it back through handle; on the other two
// outcomes nothing is held and result carries the error code.
Decoded DecodePicture(int vdecChn, const MediaJoinPic &pic, MiBufInfo *frame, MiBufHandle *handle,
                      int *result) {
  MiChnPort out{MI_MOD_VDEC, 0, vdecChn, 0};
  // The tag travels through the decoder as the PTS and is how the frame is recognised below.
  uint32_t tag = g_pictureTag.fetch_add(1);
  MiVdecStream s{};
  s.data = pic.pData;
  s.length = static_cast<uint32_t>(pic.u32Len);
  s.pts = tag;
  s.endOfFrame = 1;
  int r = MI_VDEC_SendStream(vdecChn, &s, kSendWaitMs);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_VDEC_SendStream chn %d, error: 0x%x\n", __func__, __LINE__, vdecChn,
              static_cast<unsigned>(r));
    *result = r;
    return Decoded::kSendFailed;
  }
  for (int round = 0; round < kRounds; ++round) {
    // The sleep comes before the first try as well, since the picture has only just been sent.
    usleep(kRoundSleepUs);
    // Older frames still queued are given back until this picture's comes.
    while ((r = MI_SYS_ChnOutputPortGetBuf(&out, frame, handle)) == 0) {
      if (frame->pts == tag) return Decoded::kFrame;
      // A stale frame must go back to the port, or it would keep one of the decoder's output
      // buffers occupied.
      MI_SYS_ChnOutputPortPutBuf(*handle);
    }
  }
  *result = r;
  return Decoded::kNoFrame;
}

void GiveBack(MiBufHandle handle) {
  int r = MI_SYS_ChnOutputPortPutBuf(handle);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_SYS_ChnOutputPortPutBuf error: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
}

// A display buffer of w x h for the channel, filled black.
int TakeDisplayBuffer(int layer, int voChn, int w, int h, MiBufInfo *buf, MiBufHandle *handle) {
  if (w <= 0 || h <= 0) {
    MEDIA_ERR("%s(%d):MI_SYS_BufConf_t invalid param :%d %d!!", __func__, __LINE__, w, h);
    return -1;
  }
  MiChnPort port{MI_MOD_DISP, layer, voChn, 0};
  MiBufConf conf{MI_PIXFMT_ARGB1555, w, h, 0};
  // From here on the caller owns the buffer and has to end with PutDisplayBuffer.
  int r = MI_SYS_ChnInputPortGetBuf(&port, &conf, buf, handle, kDispBufWaitMs);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_SYS_ChnInputPortGetBuf error: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  r = media_FillColor(buf);
  if (r != 0)
    MEDIA_ERR("%s(%d): media_FillColor error: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
  // A failed fill is only logged: the buffer is already held, and an error here would make the
  // callers return without handing it back.
  return 0;
}

// Copies a decoded picture into `rect` of the composed frame. The part of
// the rectangle outside the frame is cut off (with the matching part of the
// picture), so nothing is written past the display buffer; a rectangle that
// starts beyond the frame copies nothing.
int BlitTile(const MiBufInfo &pic, const MiBufInfo &disp, const MiRect &rect) {
  MiRect dst = rect;
  // The right and bottom edges are limited to the frame; a negative origin is not cut but makes
  // the whole tile be left out.
  int right = std::min(dst.x + dst.width, disp.width);
  int bottom = std::min(dst.y + dst.height, disp.height);
  if (dst.x < 0 || dst.y < 0 || right <= dst.x || bottom <= dst.y || rect.width <= 0 ||
      rect.height <= 0)
    return 0;
  MiRect src{0, 0, pic.width, pic.height};
  if (right < dst.x + dst.width) {
    // The source is cut in the same proportion, so the scale stays the same. A 1920 wide picture
    // in a 640 wide tile at x 960 of a 1280 frame shows 320 pixels: 1920 * 320 / 640 = 960 source
    // columns.
    src.width = static_cast<int>(static_cast<int64_t>(pic.width) * (right - dst.x) / rect.width);
    dst.width = right - dst.x;
  }
  if (bottom < dst.y + dst.height) {
    src.height =
        static_cast<int>(static_cast<int64_t>(pic.height) * (bottom - dst.y) / rect.height);
    dst.height = bottom - dst.y;
  }
  // The division rounds down, so a thin strip can end up with no source pixels at all.
  if (src.width <= 0 || src.height <= 0) return 0;
  MEDIA_INFO("%s(%d): media_Bitblit X: %d, Y: %d, W: %d, H: %d", __func__, __LINE__, dst.x, dst.y,
             dst.width, dst.height);
  int r = Blit(Surface(pic), src, Surface(disp), dst);
  if (r != 0)
    MEDIA_ERR("%s(%d): media_Bitblit error: 0x%x\n", __func__, __LINE__, static_cast<unsigned>(r));
  return r;
}

// The tile {0, 0, tw, th}, fitted when the pictures are of a lobby class.
MiRect TileRect(const MediaJoinInfo &info, int tw, int th) {
  // out starts as the whole tile, which is what remains in use if the fitting fails.
  int tile[4] = {0, 0, tw, th}, out[4] = {0, 0, tw, th};
  int lobby = LobbyClass(info.u32VideoW, info.u32VideoH);
  if (lobby != 0) {
    MEDIA_INFO("%s(%d): Come in Lobby Model !\n", __func__, __LINE__);
    if (media_ChangeLobbyRect(tile, out, lobby, info.u32VideoW, info.u32VideoH) != 0)
      MEDIA_ERR("%s(%d): media_ChangeLobbyRect error: 0x%x\n", __func__, __LINE__, 0xFFFFFFFFu);
  }
  return MiRect{out[0], out[1], out[2], out[3]};
}

void PutDisplayBuffer(MiBufHandle handle, const MiBufInfo &buf, bool show) {
  MEDIA_INFO("%s(%d): disp w: %d, s: %d", __func__, __LINE__, buf.width, buf.stride[0]);
  // The last argument is the drop flag: 1 returns the buffer without displaying it.
  int r = MI_SYS_ChnInputPortPutBuf(handle, &buf, show ? 0 : 1);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_SYS_ChnInputPortPutBuf error: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
}

// The upper limit keeps the joins from reading past the end of astPicInfo.
bool CountOk(const MediaJoinInfo *info) {
  if (info->m_iPicCnt > MEDIA_JOIN_MAX_PICS) {
    MEDIA_ERR("%s:%d _pstJoinInfo->m_iPicCnt：%d above %d", __func__, __LINE__, info->m_iPicCnt,
              MEDIA_JOIN_MAX_PICS);
    return false;
  }
  return info->m_iPicCnt > 0;
}

}  // namespace

extern "C" {

int qx_meida_JoinPic(MediaJoinInfo *info) {
  if (info == nullptr) {
    MEDIA_ERR("%s:%d NULL == _pstJoinInfo", __func__, __LINE__);
    return -1;
  }
  if (info->m_iPicCnt <= 0) {
    MEDIA_ERR("%s:%d _pstJoinInfo->m_iPicCnt：%d", __func__, __LINE__, info->m_iPicCnt);
    return -1;
  }
  // No lock is taken here: both joins take g_joinLock themselves, and it is not recursive.
  return info->m_iPicCnt > 1 ? qx_meida_JoinMultiPic(info) : qx_meida_JoinOnePic(info);
}

// The picture is decoded before a display buffer is requested, so a failed decode has no display
// buffer to hand back.
int qx_meida_JoinOnePic(MediaJoinInfo *info) {
  if (info == nullptr || !CountOk(info)) {
    MEDIA_ERR("%s(%d): Input err\n", __func__, __LINE__);
    return -1;
  }
  PLock g(&g_joinLock);
  // Width is rounded down to a multiple of 4 and height to a multiple of 2: 1283x721 becomes
  // 1280x720.
  int fw = info->u32FinWidth / 4 * 4, fh = info->u32FinHeight / 2 * 2;
  int layer = media_VoLayerOf(info->s32VoDev);
  MEDIA_INFO("%s(%d): s32VdecChn:%d u32FinWidth = %d,u32FinHeight = %d", __func__, __LINE__,
             info->s32VdecChn, fw, fh);
  int r = media_SetVoSrcSize(layer, info->s32VoChn, fw, fh);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_DISP_SetInputPortAttr s32VoLayer: %d, s32VoChn: %d, error: 0x%x\n",
              __func__, __LINE__, layer, info->s32VoChn, static_cast<unsigned>(r));
    return r;
  }
  const MediaJoinPic &pic = info->astPicInfo[0];
  MEDIA_INFO("%s(%d): s32VdecChn: %d, u32Len: %d", __func__, __LINE__, info->s32VdecChn,
             pic.u32Len);
  MiBufInfo frame;
  MiBufHandle fh1 = 0;
  Decoded d = DecodePicture(info->s32VdecChn, pic, &frame, &fh1, &r);
  if (d != Decoded::kFrame) {
    if (d == Decoded::kNoFrame)
      MEDIA_ERR("%s(%d): MI_SYS_ChnOutputPortGetBuf chn: %d, error: 0x%x\n", __func__, __LINE__,
                info->s32VdecChn, static_cast<unsigned>(r));
    return r;
  }
  MEDIA_INFO("%s(%d): DIVP OUT weight:%d height:%d stride:%d", __func__, __LINE__, frame.width,
             frame.height, frame.stride[0]);
  MiBufInfo disp;
  MiBufHandle dh = 0;
  r = TakeDisplayBuffer(layer, info->s32VoChn, fw, fh, &disp, &dh);
  if (r == 0) {
    r = BlitTile(frame, disp, TileRect(*info, fw, fh));
    // The buffer is shown even if the copy failed; r still carries that error to the caller.
    PutDisplayBuffer(dh, disp, true);
  }
  // The decoded frame goes back whether or not a display buffer was available, and a failure here
  // does not replace r.
  int pr = MI_SYS_ChnOutputPortPutBuf(fh1);
  if (pr != 0)
    MEDIA_ERR("%s %d MI_SYS_ChnOutputPortPutBuf error: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(pr));
  return r;
}

// Takes the display buffer first, since each tile is copied in as soon as it is decoded. Only a
// failed set-up or a failed send is reported; pictures without a frame leave their tile black and
// the join still returns 0.
int qx_meida_JoinMultiPic(MediaJoinInfo *info) {
  if (info == nullptr || !CountOk(info)) {
    MEDIA_ERR("%s(%d): Input err\n", __func__, __LINE__);
    return -1;
  }
  PLock g(&g_joinLock);
  int layer = media_VoLayerOf(info->s32VoDev);
  int fw = info->u32FinWidth / 4 * 4, fh = info->u32FinHeight / 2 * 2;
  // The first picture's size sets the tile for all; the sizes of the others are only logged.
  int tw = info->astPicInfo[0].u32SubWidth / 4 * 4, th = info->astPicInfo[0].u32SubHeight / 2 * 2;
  MEDIA_INFO("%s(%d): s32VdecChn: %d, s32VoLayer: %d, s32VoChn: %d", __func__, __LINE__,
             info->s32VdecChn, layer, info->s32VoChn);
  MEDIA_INFO("%s(%d): u32VideoW: %d, u32VideoH: %d, u32FinWidth: %d, u32FinHeight: %d, "
             "u32SubWidth: %d, u32SubHeight: %d",
             __func__, __LINE__, info->u32VideoW, info->u32VideoH, fw, fh, tw, th);
  // The frame is no wider than its tiles: two of 320 in a final width of 1280 give 640, while
  // three of 640 are limited to 1280. The 64-bit product cannot overflow.
  int frameW = static_cast<int>(std::min<int64_t>(fw, static_cast<int64_t>(tw) * info->m_iPicCnt));
  int r = media_SetVoSrcSize(layer, info->s32VoChn, frameW, fh);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_DISP_SetInputPortAttr s32VoLayer: %d, s32VoChn: %d, error: 0x%x\n",
              __func__, __LINE__, layer, info->s32VoChn, static_cast<unsigned>(r));
    return r;
  }
  MiBufInfo disp;
  MiBufHandle dh = 0;
  r = TakeDisplayBuffer(layer, info->s32VoChn, frameW, fh, &disp, &dh);
  if (r != 0) return r;
  // The fit depends on the video size in info and not on the single picture, so it is worked out
  // once.
  MiRect fitted = TileRect(*info, tw, th);
  for (int i = 0; i < info->m_iPicCnt; ++i) {
    const MediaJoinPic &pic = info->astPicInfo[i];
    MEDIA_INFO("%s(%d): i: %d, width: %d, height: %d, u32Len: %d", __func__, __LINE__, i,
               pic.u32SubWidth, pic.u32SubHeight, pic.u32Len);
    MiRect rect = fitted;
    // The step is the full tile width, not the fitted one, so a narrowed picture stays centred in
    // its own column.
    rect.x += i * tw;
    // Skipped before decoding: with tiles of 640 in a 1280 frame, the third would start at 1280
    // and nothing of it would be seen.
    if (rect.x >= frameW) {
      MEDIA_INFO("%s(%d): tile %d starts at %d, beyond the frame's %d: skipped", __func__,
                 __LINE__, i, rect.x, frameW);
      continue;
    }
    MiBufInfo frame;
    MiBufHandle fhd = 0;
    int dr = 0;
    Decoded d = DecodePicture(info->s32VdecChn, pic, &frame, &fhd, &dr);
    if (d == Decoded::kSendFailed) {
      // The half-built frame is not shown.
      PutDisplayBuffer(dh, disp, false);
      return dr;
    }
    if (d == Decoded::kNoFrame) {
      MEDIA_ERR("%s(%d): MI_SYS_ChnOutputPortGetBuf chn %d  error: 0x%x", __func__, __LINE__,
                info->s32VdecChn, static_cast<unsigned>(dr));
      continue;
    }
    BlitTile(frame, disp, rect);
    GiveBack(fhd);
  }
  PutDisplayBuffer(dh, disp, true);
  MEDIA_INFO("%s(%d): success\n", __func__, __LINE__);
  return 0;
}

// Shrinks a tile to the video's shape and centres it. out begins as a copy of tile and stays so
// when no case applies, for instance a portrait video in a tile that is itself higher than wide.
int media_ChangeLobbyRect(const int tile[4], int out[4], int lobby, int videoW, int videoH) {
  MEDIA_INFO("%s(%d): _s32Lobby=%d, video[%d %d]", __func__, __LINE__, lobby, videoW, videoH);
  if (tile == nullptr || out == nullptr) {
    MEDIA_ERR("%s(%d): param err\n", __func__, __LINE__);
    return -1;
  }
  for (int i = 0; i < 4; ++i) out[i] = tile[i];
  if (lobby == 1 && tile[2] >= tile[3] && videoH > 0) {
    // Portrait keeps the height: a 640x480 tile with 720x1280 video gets width 480 * 720 / 1280 =
    // 270 and moves right by (640 - 270) / 2 = 185.
    out[2] = static_cast<int>(static_cast<float>(tile[3]) * static_cast<float>(videoW) /
                              static_cast<float>(videoH));
    out[0] = tile[0] + ((tile[2] - out[2]) >> 1);
  } else if (lobby == 2 && tile[2] < 2 * tile[3] && videoW > 1000) {
    // Very wide keeps the width: a 640x480 tile with 2560x1080 video gets height 640 * 1080 / 2560
    // = 270 and moves down by 105.
    out[3] = static_cast<int>(static_cast<float>(tile[2]) * static_cast<float>(videoH) /
                              static_cast<float>(videoW));
    out[1] = tile[1] + ((tile[3] - out[3]) >> 1);
  }
  return 0;
}

// Scales the whole source into rect, given as x, y, width and height. Unlike BlitTile it cuts
// nothing off, so the caller must keep rect inside the destination. Both pointers have to be
// MiBufInfo.
int media_Bitblit(const void *src, const void *dst, const int rect[4]) {
  if (src == nullptr || dst == nullptr || rect == nullptr) return -1;
  const auto &s = *static_cast<const MiBufInfo *>(src);
  const auto &d = *static_cast<const MiBufInfo *>(dst);
  MEDIA_INFO("%s(%d): src phyAddr: %lld, W: %d, H: %d, S: %d", __func__, __LINE__,
             static_cast<long long>(s.phyAddr[0]), s.width, s.height, s.stride[0]);
  MEDIA_INFO("%s(%d): dst phyAddr: %lld, W: %d, H: %d, S: %d", __func__, __LINE__,
             static_cast<long long>(d.phyAddr[0]), d.width, d.height, d.stride[0]);
  MEDIA_INFO("%s(%d): pos X: %d, Y: %d, W: %d, H: %d", __func__, __LINE__, rect[0], rect[1],
             rect[2], rect[3]);
  return Blit(Surface(s), MiRect{0, 0, s.width, s.height}, Surface(d),
              MiRect{rect[0], rect[1], rect[2], rect[3]});
}

// Fills by stretching the small colour surface of media_ColorCoach over the whole buffer, whatever
// its size; dst has to point to a MiBufInfo.
int media_FillColor(const void *dst) {
  if (dst == nullptr) {
    MEDIA_ERR("%s(%d): param error\n", __func__, __LINE__);
    return -1;
  }
  const coach *c = media_ColorCoach();
  MiGfxSurface src{c->buf.uPhyaddr, MI_PIXFMT_ARGB1555, kCoachW, kCoachH, kCoachStride};
  MiRect srcRect{0, 0, kCoachW, kCoachH};
  const auto &d = *static_cast<const MiBufInfo *>(dst);
  MiRect dstRect{0, 0, d.width, d.height};
  MiGfxSurface ds = Surface(d);
  uint16_t fence = 0;
  int r = MI_GFX_BitBlit(&src, &srcRect, &ds, &dstRect, &fence);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_GFX_BitBlit error: 0x%x", __func__, __LINE__, static_cast<unsigned>(r));
  return r;
}

}  // extern "C"
