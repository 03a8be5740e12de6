// Display channels: window placement, the eight control codes, the display
// clock, device disable, the picture-in-picture layer and electronic zoom.
#define QX_SRC "src/qx_media_vio"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "media_internal.h"
#include "qx_assert.h"

namespace {

// media_DisableVo walks channels 0 to 15 of a layer before it takes the layer itself down, so a
// layer with more channels would keep some ports enabled.
constexpr int kVoChns = 16;  // channels of one layer
// qxmedia_SetVoChnCtrl refuses pause, resume and step on this layer, and media_DisableVo may turn
// it off together with the device it is recorded for.
constexpr int kPipLayer = 1;
constexpr int kZoomScaler = 0;  // scaler channel that carries a zoomed picture
// Caps width and height alike, for the scaler's output and for the decoder size asked for in zoom
// mode.
constexpr int kZoomMax = 1920;

// The values index the rows table in CtrlCall, so both must keep the same order. The range tests
// in qxmedia_SetVoChnCtrl also rely on kEnable and kClear being the ends and on kPause, kResume
// and kStep being neighbours.
enum Ctrl {
  kEnable = 0,
  kDisable = 1,
  kPause = 2,
  kResume = 3,
  kStep = 4,
  kHide = 5,
  kShow = 6,
  kClear = 7
};

// Notes of failed window changes: a ring of five.
constexpr int kNotes = 5;
// Static storage starts zeroed, and the reader takes a slot whose first byte is zero as unused. A
// note longer than 127 characters is cut by snprintf, and then loses its closing newline.
char g_rectNotes[kNotes][128];
// Slot of the next note, kept within 0 to 4.
int g_rectNoteNext = 0;
// Held by both the writer and the reader of the notes, so a reader does not see a half-written
// line.
pthread_mutex_t g_notesLock = PTHREAD_MUTEX_INITIALIZER;

// Shared by every channel; two callers never get the same value.
std::atomic<uint64_t> g_voClock{0};
// Device of the picture-in-picture layer, or -1 for none. Set when the layer has started, reset
// when it is unbound, and compared in media_DisableVo.
std::atomic<int> g_pipBindDev{-1};

// Holds the mutex for the life of the object, so an early return from the scope also unlocks it.
struct PLock {
  explicit PLock(pthread_mutex_t *m) : mu(m) { pthread_mutex_lock(mu); }
  ~PLock() { pthread_mutex_unlock(mu); }
  pthread_mutex_t *mu;
};

MediaChnPort DecPort(int chn) { return MediaChnPort{MEDIA_MOD_VDEC, 0, chn, 0}; }
// A display port carries its layer in the device field, so the same channel number on two layers
// gives two different ports.
MediaChnPort DispPort(int layer, int chn) { return MediaChnPort{MEDIA_MOD_DISP, layer, chn, 0}; }

// Integer division cuts toward zero: 103 becomes 100 and -6 becomes -4. Masking with ~3 would turn
// -6 into -8, so the two are not interchangeable for windows that start left of or above the
// screen.
int TowardZero4(int v) { return v / 4 * 4; }

// Records the rectangle as the caller gave it, before SetVoChnRect rounds it, together with the
// error code. The time text is made before the lock is taken, which keeps the locked part down to
// filling one slot.
void AddRectNote(int voDev, int voChn, int layer, const int rect[4], int result) {
  char when[40];
  qx_time_text(when, sizeof when);
  PLock g(&g_notesLock);
  int i = g_rectNoteNext % kNotes;
  std::snprintf(g_rectNotes[i], sizeof g_rectNotes[i],
                "InDev:%d,InChn:%d,Layer:%d,Chn:%d,LTWH:(%d,%d,%d,%d),Ret:%#X,Time:%s\n", voDev,
                voChn, layer, voChn, rect[0], rect[1], rect[2], rect[3],
                static_cast<unsigned>(result), when);
  // After slot 4 the index returns to 0, so the sixth note replaces the first.
  g_rectNoteNext = (i + 1) % kNotes;
}

// Takes the name of the calling function so that the failure line names the public operation. The
// attributes in pa may be used only when the result is 0.
int ReadWindow(int layer, int voChn, MiDispPortAttr *pa, const char *func) {
  int r = MI_DISP_GetInputPortAttr(layer, voChn, pa);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DISP_GetInputPortAttr(VoLayer%d VoChn%d) with failed 0x%x", func,
              __LINE__, layer, voChn, static_cast<unsigned>(r));
  return r;
}

// Reads the port's attributes, replaces the window and source size, and writes the whole set back,
// so the other fields keep their values. If media_VochnResize fails the new window is already in
// force, and the caller still gets the error.
int SetVoChnRect(int voChn, int layer, const int rect[4]) {
  MiDispPortAttr pa;
  int r = ReadWindow(layer, voChn, &pa, __func__);
  if (r != 0) return r;
  MEDIA_INFO("%s(%d): layer: %d, chn: %d, X: %d, Y: %d, W: %d, H: %d", __func__, __LINE__, layer,
             voChn, rect[0], rect[1], rect[2], rect[3]);
  // All four values go to a multiple of 4: a request of (101, 50, 643, 362) becomes (100, 48, 640,
  // 360).
  pa.dispWin = MiRect{TowardZero4(rect[0]), TowardZero4(rect[1]), TowardZero4(rect[2]),
                      TowardZero4(rect[3])};
  // The source size follows the rounded window rather than the request, so the port takes pictures
  // of exactly the window's size.
  pa.srcWidth = pa.dispWin.width;
  pa.srcHeight = pa.dispWin.height;
  r = MI_DISP_SetInputPortAttr(layer, voChn, &pa);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_SetInputPortAttr(VoLayer%d VoChn%d) with failed 0x%x", __func__,
              __LINE__, layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  // Runs only once the port has accepted the new window, since it works on the same layer and
  // channel.
  r = media_VochnResize(layer, voChn);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_VochnResize(VoLayer%d VoChn%d) with failed 0x%x", __func__, __LINE__,
              layer, voChn, static_cast<unsigned>(r));
  return r;
}

// One SoC call of a control code, with its failure line.
int CtrlCall(int code, int layer, int chn) {
  // Every format must take the same five arguments in the same order: function, line, layer,
  // channel and result. One shared MEDIA_ERR call prints them all.
  struct Row {
    const char *fmt;
    int (*call)(int, int);
  };
  // Row order is the order of Ctrl. The clear call needs a third argument, fixed at 1 here, so a
  // small lambda gives it the two-argument shape of the others.
  static const Row rows[] = {
      {"%s(%d):MI_DISP_EnableInputPort(VoLayer%d VoChn%d) with failed 0x%x",
       MI_DISP_EnableInputPort},
      {"%s(%d):MI_DISP_DisableInputPort(VoLayer%d VoChn%d) with failed 0x%x",
       MI_DISP_DisableInputPort},
      {"%s(%d):MI_DISP_PauseInputPort(VoLayer%d VoChn%d) with failed 0x%x", MI_DISP_PauseInputPort},
      {"%s(%d):MI_DISP_ResumeInputPort(VoLayer%d VoChn%d) with failed 0x%x",
       MI_DISP_ResumeInputPort},
      {"%s(%d):MI_DISP_StepInputPort(VoLayer%d VoChn%d) with failed 0x%x", MI_DISP_StepInputPort},
      {"%s(%d):MI_DISP_HideInputPort(VoLayer%d VoChn%d) with failed 0x%x", MI_DISP_HideInputPort},
      {"%s(%d):MI_DISP_ShowInputPort(VoLayer%d VoChn%d) with failed 0x%x", MI_DISP_ShowInputPort},
      {"%s(%d):MI_DISP_ClearInputPortBuffer(VoLayer%d VoChn%d) with failed 0x%x",
       [](int l, int c) { return MI_DISP_ClearInputPortBuffer(l, c, 1); }},
  };
  // The code is used as an index without a test; qxmedia_SetVoChnCtrl lets through only 0 to 7.
  const Row &row = rows[code];
  int r = row.call(layer, chn);
  if (r != 0) {
    MEDIA_ERR(row.fmt, __func__, __LINE__, layer, chn, static_cast<unsigned>(r));
    return r;
  }
  // Enabling a port has a second step, the sync mode, which media_ChangeVoSrcSize also sets after
  // it re-enables a port. If this step fails, its error is returned although the port is already
  // enabled.
  if (code == kEnable) {
    r = MI_DISP_SetInputPortSyncMode(layer, chn, 2);
    if (r != 0)
      MEDIA_ERR("%s(%d):MI_DISP_SetInputPortSyncMode(VoLayer%d VoChn%d) with failed 0x%x",
                __func__, __LINE__, layer, chn, static_cast<unsigned>(r));
  }
  return r;
}

// Zoom mode: the decoder at its full picture, through scaler 0 when the
// window is smaller than the picture.
int media_EnterPlayBackEzoom(int vdecChn, int voDev, int voChn) {
  MEDIA_INFO("%s(%d): VdecChn%d VoDev%d VoChn%d", __func__, __LINE__, vdecChn, voDev, voChn);
  int layer = media_VoLayerOf(voDev);
  MiDispLayerAttr la;
  int r = media_GetVoLayAttr(layer, &la);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_GetVoLayerAttr s32VoLayer:%d,_s32VoChn:%d fail(0x%x)", __func__,
              __LINE__, layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  int pw = 0, ph = 0;
  r = media_GetVdecSourceSize(vdecChn, &pw, &ph);
  if (r != 0 || pw <= 0 || ph <= 0) {
    MEDIA_ERR("%s(%d): media_GetVdecSourceSize error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    MEDIA_ERR("%s(%d): u32VdecPicW: %d, u32VdecPicH: %d ", __func__, __LINE__, pw, ph);
    return r != 0 ? r : -1;  // a picture of no size is no success
  }
  MiDispPortAttr pa;
  r = media_GetVoInputPortAttr(layer, voChn, &pa);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_GetDispSize_s32VoLayer: %d,_s32VoChn: %d fail(0x%x)", __func__,
              __LINE__, layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  MediaChnPort dec = DecPort(vdecChn), disp = DispPort(layer, voChn);
  const MiRect &w = pa.dispWin;
  // One side of the window smaller than the picture is enough to choose the scaler: a 1920x1080
  // picture in a 960x540 window goes through it, while in a 1920x1080 window the decoder feeds the
  // display directly.
  if (w.width < pw || w.height < ph) {
    // The scaler's output is the window rounded up, to 16 in width and to 2 in height: 950x541
    // becomes 960x542. From 1920 on, the side is held at 1920.
    int ow = w.width >= kZoomMax ? kZoomMax : (w.width + 15) & ~15;
    int oh = w.height >= kZoomMax ? kZoomMax : (w.height + 1) & ~1;
    // Each side is capped by itself, so a 2560x1440 picture asks the decoder for 1920x1440. The
    // zoom functions therefore keep a separate ratio for each axis.
    int dw = pw < kZoomMax ? pw : kZoomMax, dh = ph < kZoomMax ? ph : kZoomMax;
    // On a layer larger than 1920x1080 in both directions the decoder's width is halved, 1920 to
    // 960. media_SetEzoom_byDivp tests the same condition for its horizontal ratio.
    if (la.dispWin.width > 1920 && la.dispWin.height > 1080) dw /= 2;
    // The scaler has to be running before its crop, its output size and its binds are set below.
    r = media_StartDivp(kZoomScaler, kZoomMax, kZoomMax);
    if (r != 0) {
      MEDIA_ERR("%s(%d) media_CreatDivpEZoomStart fail, s32Ret: 0x%x", __func__, __LINE__,
                static_cast<unsigned>(r));
      return r;
    }
    MediaChnPort sc{MEDIA_MOD_DIVP, 0, kZoomScaler, 0};
    // A null crop is also what media_VdecStopClipSide passes to end clipping; here it makes the
    // zoom start from the whole picture.
    media_PortSetCrop(&sc, nullptr, 0, 0);
    media_DivpSetOutputSize(kZoomScaler, ow, oh);
    // The port's source size must equal what the scaler delivers. It is changed only when it
    // differs, because the change switches the port off and on again.
    if (pa.srcWidth != ow || pa.srcHeight != oh) media_ChangeVoSrcSize(layer, voChn, pa, ow, oh);
    if (media_SetVdecOutPutSize(vdecChn, dw, dh) != 0)
      MEDIA_ERR("%s(%d) media_SetVdecOutPutSize fail", __func__, __LINE__);
    // The chain is built from the decoder toward the display. If the second bind fails, the first
    // is undone, so the decoder is not left feeding a scaler that leads nowhere.
    r = media_Sys_Bind(&dec, &sc, 0);
    if (r == 0) {
      r = media_Sys_Bind(&sc, &disp, 0);
      if (r != 0) {
        MEDIA_ERR("%s(%d):media_Sys_Bind(VDEC:%d, VoLayer:%d VoChn:%d) error=0x%x.", __func__,
                  __LINE__, vdecChn, layer, voChn, static_cast<unsigned>(r));
        media_Sys_UnBind(&dec, &sc, 0);
      }
    }
    return r;
  }
  if (media_SetVdecOutPutSize(vdecChn, pw, ph) != 0)
    MEDIA_ERR("%s(%d) media_SetVdecOutPutSize fail", __func__, __LINE__);
  // Without a scaler the display must accept the decoder's full picture, so its source size
  // becomes the picture size.
  if (pa.srcWidth != pw || pa.srcHeight != ph) media_ChangeVoSrcSize(layer, voChn, pa, pw, ph);
  r = media_Sys_Bind(&dec, &disp, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_Sys_Bind(VDEC:%d, VoLayer:%d VoChn:%d) error=0x%x.", __func__,
              __LINE__, vdecChn, layer, voChn, static_cast<unsigned>(r));
  return r;
}

// Zoom through the display's zoom window: the decoder feeds the channel.
int media_SetEzoom_byVo(int layer, int voDev, int voChn, const MediaChnPort &dec,
                        const int zoom[4]) {
  MEDIA_INFO("%s(%d):VoDev=%d VoChn=%d ClipRect[L=%d T=%d W=%d H=%d]", __func__, __LINE__, voDev,
             voChn, zoom[0], zoom[1], zoom[2], zoom[3]);
  int pw = 0, ph = 0;
  int r = media_GetVdecSourceSize(dec.s32ChnId, &pw, &ph);
  if (r != 0 || pw <= 0 || ph <= 0) {
    MEDIA_ERR("%s(%d):media_GetVdecSourceSize error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r != 0 ? r : -1;
  }
  // The zoom rectangle is given in pixels of the source picture, but the display sees the
  // decoder's output, which may have another size. Both sizes are needed to convert it.
  MiVdecOutputAttr o;
  r = MI_VDEC_GetOutputPortAttr(dec.s32ChnId, &o);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_VDEC_GetOutputPortAttr error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  // With a 3840 wide picture decoded to 1920 the ratio is 0.5, so a zoom with left 400 and width
  // 800 becomes left 200 and width 400. Fractions are cut toward zero.
  float rx = static_cast<float>(o.width) / static_cast<float>(pw);
  float ry = static_cast<float>(o.height) / static_cast<float>(ph);
  MiRect win{static_cast<int>(static_cast<float>(zoom[0]) * rx),
             static_cast<int>(static_cast<float>(zoom[1]) * ry),
             static_cast<int>(static_cast<float>(zoom[2]) * rx),
             static_cast<int>(static_cast<float>(zoom[3]) * ry)};
  r = MI_DISP_SetZoomInWindow(layer, voChn, &win);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DISP_SetZoomInWindow error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

// Zoom through the crop of the scaler that feeds the channel.
int media_SetEzoom_byDivp(int layer, int voDev, int voChn, const MediaChnPort &sc,
                          const int zoom[4]) {
  MEDIA_INFO("%s(%d):VoDev=%d VoChn=%d ClipRect[L=%d T=%d W=%d H=%d]", __func__, __LINE__, voDev,
             voChn, zoom[0], zoom[1], zoom[2], zoom[3]);
  // The full channel attributes are read first, so that writing them back below changes nothing
  // but the crop.
  MiDivpChnAttr attr;
  MediaChnPort dec;
  int r = MI_DIVP_GetChnAttr(sc.s32ChnId, &attr);
  // The record lookup goes upstream: given the scaler, it yields the port that feeds it, whose
  // channel is the decoder to ask for sizes. If only the lookup fails, r is still 0 and -1 is
  // returned instead.
  if (r != 0 || kamp_GetDivpRecord(&dec, &sc) != 0) {
    MEDIA_ERR("%s(%d):kamp_GetDivpRecord error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r != 0 ? r : -1));
    return r != 0 ? r : -1;
  }
  int pw = 0, ph = 0;
  // Without a usable picture size the crop stays as it is and the call reports success, whereas
  // media_SetEzoom_byVo returns an error in this case.
  if (media_GetVdecSourceSize(dec.s32ChnId, &pw, &ph) != 0 || pw <= 0 || ph <= 0) return 0;
  MiVdecOutputAttr o;
  r = MI_VDEC_GetOutputPortAttr(dec.s32ChnId, &o);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_VDEC_GetOutputPortAttr error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  MEDIA_INFO("%s(%d):u32VdecPicW:%d u32VdecPicH:%d u32VdecOutW:%d u32VdecOutH:%d ", __func__,
             __LINE__, pw, ph, o.width, o.height);
  MiDispLayerAttr la;
  r = media_GetVoLayAttr(layer, &la);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_GetVoLayerAttr s32VoLayer:%d fail(0x%x)", __func__, __LINE__, layer,
              static_cast<unsigned>(r));
    return r;
  }
  float rx = static_cast<float>(o.width) / static_cast<float>(pw);
  float ry = static_cast<float>(o.height) / static_cast<float>(ph);
  if (la.dispWin.width > 1920 && la.dispWin.height > 1080) rx /= 2;
  // Everything is rounded down, the width to 16 and the rest to 2. At a ratio of 0.5, a left of
  // 334 gives 167 and then 166, and a width of 1000 gives 500 and then 496.
  int x = static_cast<int>(static_cast<float>(zoom[0]) * rx) & ~1;
  int y = static_cast<int>(static_cast<float>(zoom[1]) * ry) & ~1;
  int w = static_cast<int>(static_cast<float>(zoom[2]) * rx) & ~15;
  int h = static_cast<int>(static_cast<float>(zoom[3]) * ry) & ~1;
  // Lower limits come after the rounding, so a tiny or zero zoom does not end as an empty crop:
  // width 100 at ratio 0.5 gives 50, then 48, then 64.
  if (w < 64) w = 64;
  if (h < 4) h = 4;
  MEDIA_INFO("%s(%d):zoom[x=%d y=%d w=%d h=%d]", __func__, __LINE__, x, y, w, h);
  attr.crop = MiRect{x, y, w, h};
  r = MI_DIVP_SetChnAttr(sc.s32ChnId, &attr);
  if (r != 0)
    MEDIA_ERR("%s(%d) MI_DIVP_SetChnAttr fail(0x%x)", __func__, __LINE__, static_cast<unsigned>(r));
  return r;
}

}  // namespace

// Changes the source size of a port with the port switched off, then enables it and sets the sync
// mode again. All four calls run whatever the earlier ones return. The results are or-ed, so 0
// means that all succeeded, while another value may mix several codes. The caller's pa receives
// the new size too.
int media_ChangeVoSrcSize(int layer, int chn, MiDispPortAttr &pa, int w, int h) {
  int r = MI_DISP_DisableInputPort(layer, chn);
  pa.srcWidth = w;
  pa.srcHeight = h;
  r |= MI_DISP_SetInputPortAttr(layer, chn, &pa);
  r |= MI_DISP_EnableInputPort(layer, chn);
  r |= MI_DISP_SetInputPortSyncMode(layer, chn, 2);
  return r;
}

// Returns early when the size is already right, which spares the port an off and on cycle; r is 0
// in that case.
int media_SetVoSrcSize(int layer, int chn, int w, int h) {
  MiDispPortAttr pa;
  int r = MI_DISP_GetInputPortAttr(layer, chn, &pa);
  if (r != 0 || (pa.srcWidth == w && pa.srcHeight == h)) return r;
  return media_ChangeVoSrcSize(layer, chn, pa, w, h);
}

// Joins the used slots in slot order, not by age: after six failures the newest note, in slot 0,
// comes first. A size of 0 or less leaves the buffer untouched.
int media_VoRectNotesText(char *buf, int size) {
  PLock g(&g_notesLock);
  int len = 0;
  if (size > 0) buf[0] = '\0';
  // snprintf reports the length a note would need, so when the last one is cut, len reaches or
  // passes size. That ends the loop, and the returned length is then larger than the text stored.
  for (int i = 0; i < kNotes && len < size; ++i)
    if (g_rectNotes[i][0] != '\0')
      len += std::snprintf(buf + len, static_cast<size_t>(size - len), "%s", g_rectNotes[i]);
  return len;
}

extern "C" {

// Each failure from SetVoChnRect leaves a note that media_VoRectNotesText can show later. A null
// rectangle is turned away earlier, without a note.
int qxmedia_SetVoChnRect(int voDev, int voChn, const int rect[4]) {
  if (rect == nullptr) return -1;
  int layer = media_VoLayerOf(voDev);
  int r = SetVoChnRect(voChn, layer, rect);
  if (r != 0) AddRectNote(voDev, voChn, layer, rect, r);
  return r;
}

int qxmedia_GetVoChnRect(int voDev, int voChn, int rect[4]) {
  if (rect == nullptr) {
    MEDIA_ERR("%s(%d): Input err", __func__, __LINE__);
    return -1;
  }
  MiDispPortAttr pa;
  int r = ReadWindow(media_VoLayerOf(voDev), voChn, &pa, __func__);
  if (r != 0) return r;
  // Vertical position first: the order the host has always read.
  rect[0] = pa.dispWin.y;
  // qxmedia_SetVoChnRect takes the horizontal position first, so the result cannot be passed back
  // unchanged: a window at x 100, y 40 is read as {40, 100, width, height}.
  rect[1] = pa.dispWin.x;
  rect[2] = pa.dispWin.width;
  rect[3] = pa.dispWin.height;
  return 0;
}

int qxmedia_SetVoChnCtrl(int voDev, int voChn, int code) {
  int layer = media_VoLayerOf(voDev);
  MEDIA_INFO("%s(%d) start _eCtrl: %d _s32VoDev: %d, s32VoLayer: %d, s32VoChn: %d", __func__,
             __LINE__, code, voDev, layer, voChn);
  int r = -1;
  // Codes 2 to 4 are refused on the picture-in-picture layer, while enable, disable, hide, show
  // and clear still pass. A refused or unknown code gives -1 without any SoC call.
  if (code >= kEnable && code <= kClear &&
      !(layer == kPipLayer && code >= kPause && code <= kStep))
    r = CtrlCall(code, layer, voChn);
  MEDIA_INFO("%s(%d) end", __func__, __LINE__);
  return r;
}

// The value is a counter shared by all channels, not the time of a shown frame. It starts at 0 and
// grows by 1 with each successful call; device and channel are only logged.
int qxmedia_GetVochnPts(int voDev, int voChn, uint64_t *pts) {
  if (pts == nullptr) {
    MEDIA_ERR("%s(%d): Input err", __func__, __LINE__);
    return -1;
  }
  MEDIA_ERR("%s(%d), _s32VoDev:%d _s32VoChn%d ", __func__, __LINE__, voDev, voChn);
  *pts = g_voClock.fetch_add(1);
  return 0;
}

// Goes from the inside out: input ports, then the layer's bind to its device, then the layer. The
// first port that fails to close ends the call with the layer still enabled.
int media_DisableVo(int voDev) {
  if (!media_ValidVoDev(voDev)) {
    qx_assert_fail(QX_SRC, __LINE__, __func__, "CHECK_VODEV(_s32VoDev) == qx_success");
    return -1;
  }
  int layer = media_VoLayerOf(voDev);
  for (int chn = 0; chn < kVoChns; ++chn) {
    int r = MI_DISP_DisableInputPort(layer, chn);
    if (r != 0) {
      MEDIA_ERR("%s(%d):HI_MPI_VO_DisableChn failed 0x%x!(%d)", __func__, __LINE__,
                static_cast<unsigned>(r), chn);
      return r;
    }
  }
  // A failed unbind is logged but does not stop the shutdown; r is overwritten by the layer's own
  // result.
  int r = MI_DISP_UnBindVideoLayer(layer, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DISP_UnBindVideoLayer failed 0x%x!", __func__, __LINE__,
              static_cast<unsigned>(r));
  r = MI_DISP_DisableVideoLayer(layer);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_DisableVideoLayer(VoDev%d) failed 0x%x!", __func__, __LINE__,
              voDev, static_cast<unsigned>(r));
    return r;
  }
  // The picture-in-picture layer goes down too when it is recorded for this device. Its result is
  // not passed on.
  if (MediaGetChipInfo(8) > 16 && g_pipBindDev == voDev) MI_DISP_DisableVideoLayer(kPipLayer);
  return 0;
}

// The layer comes from voDev, while pipDev is what gets recorded as its device. A failed unbind is
// logged and the start goes on.
int qxmedia_EnablePipLevelEx(int voDev, int unused, int pipDev, int sizeCode) {
  (void)unused;
  int layer = media_VoLayerOf(voDev);
  int r = MI_DISP_UnBindVideoLayer(layer, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DISP_UnBindVideoLayer(PIP VoDev%d) with failed 0x%x", __func__,
              __LINE__, voDev, static_cast<unsigned>(r));
  int w = 0, h = 0;
  r = media_GetVoWH(sizeCode, &w, &h);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_GetVoWH with failed 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  // The window keeps the size as looked up; the pair after it is rounded down to even numbers.
  MiDispLayerAttr la{{0, 0, w, h}, w & ~1, h & ~1, 0};
  r = media_StartVoVideoLayer(layer, la);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_StartVoVideoLayer(PIP) with failed 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  // Written last, so a failed start leaves the earlier record in place.
  g_pipBindDev = pipDev;
  return 0;
}

int qxmedia_DisablePipLevel(int voDev) {
  int layer = media_VoLayerOf(voDev);
  int r = MI_DISP_DisableVideoLayer(layer);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_DisableVideoLayer(PIP) with failed 0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  r = MI_DISP_UnBindVideoLayer(layer, 0);
  // The layer may be bound to device 0 or device 1, so the second is tried when the first refuses.
  // Only when both fail does the call return an error, that of the second attempt.
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_DISP_UnBindVideoLayer(PIP, VODEV0) with failed 0x%x", __func__,
              __LINE__, static_cast<unsigned>(r));
    r = MI_DISP_UnBindVideoLayer(layer, 1);
    if (r != 0) {
      MEDIA_ERR("%s(%d):MI_DISP_UnBindVideoLayer(PIP, VODEV1) with failed 0x%x", __func__,
                __LINE__, static_cast<unsigned>(r));
      return r;
    }
  }
  g_pipBindDev = -1;
  return 0;
}

int qxmedia_GetPipBindDev(void) { return g_pipBindDev; }

// The flag is only logged; both of its values take the same path.
int qxmedia_EnterEzoom(int vdecChn, int voDev, int voChn, int pbFlag) {
  MEDIA_INFO("%s(%d):VdecChn%d VoDev%d VoChn%d PbFlag:%d", __func__, __LINE__, vdecChn, voDev,
             voChn, pbFlag);
  return media_EnterPlayBackEzoom(vdecChn, voDev, voChn);
}

// Takes the zoom chain apart from the display upward, following the bind records instead of
// trusting the decoder number, which is only range-checked and logged.
int qxmedia_ExitEzoom(int vdecChn, int voDev, int voChn) {
  if (vdecChn < 0) return -1;
  MEDIA_INFO("%s(%d): VdecChn%d VoDev%d VoChn%d", __func__, __LINE__, vdecChn, voDev, voChn);
  MediaChnPort disp = DispPort(media_VoLayerOf(voDev), voChn), feeder;
  int r = kamp_GetDivpRecord(&feeder, &disp);
  if (r != 0) {
    MEDIA_ERR("%s(%d): kamp_GetDivpRecord error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  r = media_Sys_UnBind(&feeder, &disp, 0);
  if (r != 0) {
    MEDIA_ERR("%s(%d): media_Sys_UnBind error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  // A decoder that feeds the channel directly needs nothing more: the single bind is already gone.
  if (feeder.enModId != MEDIA_MOD_DIVP) return 0;
  // The scaler's input goes before the scaler itself, so no bind is left
  // on a destroyed channel; a cascade scaler goes back to its pool.
  MediaChnPort in;
  // A failure here is kept for the return value, but the scaler is still released below.
  int first = kamp_GetDivpRecord(&in, &feeder);
  if (first != 0) {
    MEDIA_ERR("%s(%d): kamp_GetDivpRecord error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(first));
  } else if ((first = media_Sys_UnBind(&in, &feeder, 0)) != 0) {
    MEDIA_ERR("%s(%d): media_Sys_UnBind error s32Ret=%x", __func__, __LINE__,
              static_cast<unsigned>(first));
  }
  // Channels 1 to 5 belong to the cascade pool; others, such as the zoom scaler 0, are stopped.
  if (feeder.s32ChnId >= 1 && feeder.s32ChnId <= 5)
    kamp_CascadeDivpChnFree(feeder.s32ChnId);
  else
    media_StopDivp(feeder.s32ChnId);
  return first;
}

// Chooses the method by what feeds the channel, so a chain must be bound first, as
// qxmedia_EnterEzoom does. With no feeder recorded the call returns -1.
int media_SetEzoom(int voDev, int voChn, const int zoom[4]) {
  int layer = media_VoLayerOf(voDev);
  MediaChnPort disp = DispPort(layer, voChn), feeder;
  if (kamp_GetDivpRecord(&feeder, &disp) != 0) {
    MEDIA_INFO("%s(%d):kamp_GetDivpRecord error s32Ret=%x", __func__, __LINE__, 0xFFFFFFFFu);
    return -1;
  }
  if (zoom == nullptr) {
    MEDIA_ERR("%s(%d): Input err", __func__, __LINE__);
    return -1;
  }
  if (feeder.enModId == MEDIA_MOD_DIVP) return media_SetEzoom_byDivp(layer, voDev, voChn, feeder, zoom);
  if (feeder.enModId == MEDIA_MOD_VDEC) return media_SetEzoom_byVo(layer, voDev, voChn, feeder, zoom);
  // Any other kind of feeder is left alone, and the call counts as a success.
  return 0;
}

}  // extern "C"
