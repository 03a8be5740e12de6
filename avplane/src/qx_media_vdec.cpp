// Decoder channels: creation, the status machine, sending, repeat frames,
// the logical map and the decode frame-rate limit; and the decoder-to-display
// binding with the cascade scaler pool.
#define QX_SRC "src/qx_media_vdec"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media_internal.h"
#include "qx_assert.h"

namespace {

constexpr int kChns = MEDIA_VDEC_CHNS;  // 0..15 video, 16 and 17 JPEG
// One row more than there are channels. Id 18 passes the row checks and its failures are counted,
// but its status stays Init and the kChns checks refuse it, so no SoC channel is driven through
// it.
constexpr int kRows = 19;
// Returned by media_VdecDestroy when the SoC refuses to destroy the channel. Like the start code
// error below it is positive, so a test for a negative result alone would miss it.
constexpr int kErrBusy = 30002;
constexpr int kErrStartCode = 30004;

// These values serve twice: as the stored status of a channel and as the operation code given to
// cbkmediaVdecOperate. They also index kStatusNames, so the two lists must keep the same order and
// length.
enum Status { kInit = 0, kCreate = 1, kBind = 2, kUbind = 3, kDestroy = 4 };
const char *const kStatusNames[] = {"Init", "Create", "Bind", "Ubind", "Destroy"};

// count is the number of failed operations since the last one that succeeded; last is the most
// recent result, which is 0 after a success. AfterOp maintains both.
struct ErrRec {
  int count;
  int last;
};

// Per-channel tables; every table has a row for each id the status machine
// accepts, so no id that passes the range check indexes past a table.
int g_inUse[kRows];
// Picture size of the channel as a percentage of 414720 pixels, set at creation and cleared on
// destroy. media_VdecDebugText adds these up for its Ability line.
int g_sizeFigure[kRows];
// Static storage starts as zeros, which is kInit, so a channel counts as not created until a
// create succeeds.
int g_status[kRows];
// 1 while the channel has been started. It lets the start and stop functions be called repeatedly
// without reaching the SoC a second time.
int g_recv[kRows];
ErrRec g_err[kRows];
VdecCreatePara g_crePara[kRows];
// Arguments of the latest bind or unbind request: decoder, display device, display channel. The
// row is passed straight on as the bind[3] of media_VdecBindVo and media_VdecUnBindVo, so it must
// stay filled until the operation returns.
int g_bindPara[kRows][10];
int g_destroyPara[kRows][10];
// The request being created. The status machine passes on just an id and a target, so
// media_CreateVdec leaves the parameters here for media_VdecCreate. There is one such slot and no
// lock on it, so creates must run one at a time.
VdecCreatePara g_pending;
// Logical channel 0..64 to decoder channel, with -1 for no decoder after media_InitDec.
int g_logMap[65];
// Creation is refused until media_InitDec has run. The tables start as zeros, and a zero in
// g_inUse means taken, so without that call no slot would be found free.
bool g_decInit = false;

// Cascade scaler pool: records 1 to 5 are used; [3] is the in-use flag.
int g_cascade[7][4];
// g_poolLock covers the scaler flags together with starting and stopping the scalers; g_lookLock
// covers bind lookups. Neither is taken while the other is held, so their order cannot deadlock.
pthread_mutex_t g_poolLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_lookLock = PTHREAD_MUTEX_INITIALIZER;

// Holds the mutex for the life of the object, so every early return in the locked functions
// unlocks it.
struct PLock {
  explicit PLock(pthread_mutex_t *m) : mu(m) { pthread_mutex_lock(mu); }
  ~PLock() { pthread_mutex_unlock(mu); }
  pthread_mutex_t *mu;
};

MediaChnPort DecPort(int chn) { return MediaChnPort{MEDIA_MOD_VDEC, 0, chn, 0}; }
MediaChnPort DivpPort(int chn) { return MediaChnPort{MEDIA_MOD_DIVP, 0, chn, 0}; }
// For a display port the layer travels in the device field; media_PortSetCrop relies on that when
// it passes s32DevId as the layer.
MediaChnPort DispPort(int layer, int chn) { return MediaChnPort{MEDIA_MOD_DISP, layer, chn, 0}; }
// The SoC's layer and port of a registry display port.
int SocLayer(int layer) { return layer; }

// Accepts 00 00 01 at the start, or at offset 1 for the four-byte form; in that form the first
// byte is not looked at. Buffers of three bytes or less pass unchecked, because d[3] does not
// exist there.
bool StartCodeOk(const uint8_t *d, int len) {
  if (len <= 3) return true;
  return (d[0] == 0 && d[1] == 0 && d[2] == 1) || (d[1] == 0 && d[2] == 0 && d[3] == 1);
}

// Returns 0 if the data may be sent. Otherwise returns -1 and puts the reason in *result: the
// SoC's error if the attributes cannot be read, or kErrStartCode. On success *result is left
// untouched.
int CheckStartCode(int chn, const uint8_t *data, int length, int *result) {
  MiVdecChnAttr a;
  int r = MI_VDEC_GetChnAttr(chn, &a);
  if (r != 0) {
    MEDIA_ERR("%s(%d) HI_MPI_VDEC_GetChnAttr(chn%d) error", __func__, __LINE__, chn);
    *result = r;
    return -1;
  }
  // Only H.264 and H.265 data carries start codes, so JPEG data passes without a look.
  if ((a.codec == MI_CODEC_H264 || a.codec == MI_CODEC_H265) && !StartCodeOk(data, length)) {
    *result = kErrStartCode;
    return -1;
  }
  return 0;
}

// SoC channel attributes and creation.
int vdec_chn_create(int chn, const VdecCreatePara &p) {
  // Sizes below 32, zero and negative ones included, are raised to 32 before the limit is checked.
  int w = std::max(p.width, 32), h = std::max(p.height, 32);
  // The limit itself is refused: 3840 x 2160 is exactly 8294400 and fails, while 3840 x 2144
  // passes. The product is taken in 64 bits so that large inputs cannot overflow past the check.
  if (static_cast<int64_t>(w) * h >= 8294400) {
    MEDIA_ERR("%s(%d): SSR621_DEVICE vdec resolution is err, W: %d, H: %d", __func__, __LINE__,
              w, h);
    MEDIA_ERR("%s(%d): vdec_chn_cfgAttr err!", __func__, __LINE__);
    return -1;
  }
  MiVdecChnAttr a{};
  if (p.type == 0 || p.type == 2 || p.type == 3) {
    // Types 0 and 2 both become H.264; type 2 has no decoder of its own, and media_VdecCreate logs
    // that.
    a.codec = p.type == 3 ? MI_CODEC_H265 : MI_CODEC_H264;
    a.refFrames = 2;
    if (p.mode == 0) {
      a.videoMode = MI_VIDEO_FRAME;
    } else if (p.mode == 1) {
      a.videoMode = MI_VIDEO_STREAM;
    } else {
      MEDIA_ERR("%s(%d): mod %d not support!", __func__, __LINE__, p.mode);
      return -1;
    }
    a.extra = 2;
    a.priority = 0;
    // Rounds both sides up to a multiple of 16, so 1920 x 1080 becomes 1920 x 1088. The buffer
    // size below is worked out from the rounded area.
    a.width = (w + 15) & ~15;
    a.height = (h + 15) & ~15;
    int64_t area = static_cast<int64_t>(a.width) * a.height;
    int64_t buf = area * 3 / 2;
    // The stream buffer is one and a half bytes per pixel, kept between 512 KiB and a cap of 1
    // MiB, or 2 MiB above 0x1FE000 pixels. 352 x 288 gives 152064 and is raised to 524288; 960 x
    // 544 gives 783360 and stays; 1920 x 1088 is exactly 0x1FE000 pixels, gives 3133440 and is cut
    // to 1048576.
    if (buf <= 0x7FFFF)
      buf = 0x80000;
    else
      buf = std::min<int64_t>(buf, area <= 0x1FE000 ? 0x100000 : 0x200000);
    a.bufSize = static_cast<uint32_t>(buf);
  } else if (p.type == 4 && p.mode == 0) {
    a.codec = MI_CODEC_JPEG;
    a.width = w;
    a.height = h;
    a.bufSize = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(w) * h * 2, 0x200000));
    a.videoMode = MI_VIDEO_FRAME;
    a.extra = 1;
  } else {
    MEDIA_ERR("%s(%d): type %d not support!", __func__, __LINE__, p.type);
    return -1;
  }
  int r = MI_VDEC_CreateChn(chn, &a);
  if (r != 0) {
    // A channel the SoC did not create cannot be used: the failure is returned.
    MEDIA_ERR("%s(%d): MI_VDEC_CreateChn %d err! ret[0x%x]", __func__, __LINE__, chn,
              static_cast<unsigned>(r));
    return r;
  }
  // The output port starts at the size the SoC reports for the channel, not the requested one.
  // Binding to a display later sets a size that suits the window.
  MiVdecChnAttr got;
  r = MI_VDEC_GetChnAttr(chn, &got);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_VDEC_GetChnAttr %d err! ret[0x%x]", __func__, __LINE__, chn,
              static_cast<unsigned>(r));
    return r;
  }
  MiVdecOutputAttr out{got.width, got.height};
  r = MI_VDEC_SetOutputPortAttr(chn, &out);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_VDEC_SetOutputPortAttr %d err! ret[0x%x]", __func__, __LINE__, chn,
              static_cast<unsigned>(r));
  return r;
}

// Picks a free slot, creates and starts the SoC channel, and returns its id. The parameters come
// from g_pending, not from the argument. The status and g_crePara row are filled by the caller,
// cbkmediaVdecOperate.
int media_VdecCreate(int target) {
  (void)target;
  if (!g_decInit) {
    MEDIA_ERR("%s(%d): vdec mod not init!", __func__, __LINE__);
    return -1;
  }
  const VdecCreatePara &p = g_pending;
  if (p.type == 1) {
    MEDIA_ERR("%s(%d): type %d not support!", __func__, __LINE__, p.type);
    return -1;
  }
  int chn = -1;
  // Video takes the first free id of 0..15, JPEG takes 16 and then 17. A type outside these groups
  // leaves chn at -1 and ends in the same error as a full table.
  if (p.type == 0 || p.type == 2 || p.type == 3) {
    for (int i = 0; i < 16 && chn < 0; ++i)
      if (g_inUse[i] < 0) chn = i;
  } else if (p.type == 4) {
    if (g_inUse[16] < 0)
      chn = 16;
    else if (g_inUse[17] < 0)
      chn = 17;
  }
  if (p.type == 2) MEDIA_INFO("%s(%d): type%d not support, use h264", __func__, __LINE__, p.type);
  MEDIA_INFO("%s(%d): s32DecChn= CHECK_USEFUL_VDECCHN = %d", __func__, __LINE__, chn);
  if (chn < 0) {
    MEDIA_ERR("%s(%d): CHECK_USEFUL_VDECCHN err!", __func__, __LINE__);
    return -1;
  }
  // Must be cleared before the start below: a flag left at 1 would make media_VdecStartRecvStream
  // return 0 without starting the new channel.
  g_recv[chn] = 0;
  int r = vdec_chn_create(chn, p);
  if (r != 0) {
    MEDIA_ERR("%s(%d): func_chn_create err! s32Ret[0x%x]", __func__, __LINE__,
              static_cast<unsigned>(r));
    return -1;
  }
  MiVdecChnAttr a{};
  MI_VDEC_GetChnAttr(chn, &a);
  MEDIA_INFO("%s(%d): CreateVdecChn(chn:%d [w: %d h: %d]) success!", __func__, __LINE__, chn,
             a.width, a.height);
  // Uses the requested size, before any clamping or rounding. 1920 x 1080 is 2073600 pixels and
  // gives 500; 704 x 576 is 405504 and gives 97, as the division truncates.
  g_sizeFigure[chn] = static_cast<int>(static_cast<int64_t>(p.width) * p.height * 100 / 414720);
  // A logical channel outside 0..64 is no error: the decoder is created without a mapping.
  if (p.logChn >= 0 && p.logChn <= 64) g_logMap[p.logChn] = chn;
  MEDIA_INFO("%s(%d): s32LogChn = %d, s32DecChn = %d", __func__, __LINE__, p.logChn, chn);
  r = media_VdecStartRecvStream(chn);
  if (r != 0) {
    MEDIA_ERR("%s(%d): media_VdecStartRecvStream failed 0x%x!", __func__, __LINE__,
              static_cast<unsigned>(r));
    // Undo what was done so far. g_inUse has not been written yet, so the slot stays free for the
    // next create.
    MI_VDEC_StopChn(chn);
    MI_VDEC_DestroyChn(chn);
    g_sizeFigure[chn] = 0;
    if (p.logChn >= 0 && p.logChn <= 64) g_logMap[p.logChn] = -1;
    return -1;
  }
  // Display mode and output depth are not essential to the create: a failure here is logged and
  // the channel is still handed out.
  r = MI_VDEC_SetDisplayMode(chn, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d): MI_VDEC_SetDisplayMode %d err! ret[0x%x]", __func__, __LINE__, chn,
              static_cast<unsigned>(r));
  r = media_SetVdecOutPutDepth(chn, 2, 4);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_SetVdecOutPutDepth(). erro=0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  // The slot is claimed last, after the steps that can make the create fail.
  g_inUse[chn] = chn;
  return chn;
}

// Stops the channel, then destroys it, and frees the slot only if the SoC agreed. On kErrBusy the
// slot and its size figure are kept, so the id cannot be given to a new decoder while the old
// channel still exists. A later try goes straight to the destroy, since the stop has already
// cleared g_recv.
int media_VdecDestroy(int id) {
  if (id < 0 || id >= kChns) {
    qx_assert_fail(QX_SRC, __LINE__, __func__, "CHECK_VDEC_CHN(s32ID)==qx_success");
    return -1;
  }
  int r = media_VdecStopRecvStream(id);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_VdecStopRecvStream(%d) failed 0x%x!", __func__, __LINE__, id,
              static_cast<unsigned>(r));
  r = MI_VDEC_DestroyChn(id);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_VDEC_DestroyChn(%d) failed 0x%x!", __func__, __LINE__, id,
              static_cast<unsigned>(r));
    return kErrBusy;
  }
  MEDIA_INFO("%s(%d):MI_VDEC_DestroyChn(%d) success 0x%x!", __func__, __LINE__, id, 0u);
  g_sizeFigure[id] = 0;
  MEDIA_INFO("%s(%d): media_DestoryVdec g_s32VDecChn[%d] = -1 vdecnum = %d", __func__, __LINE__,
             id, static_cast<int>(MediaGetChipInfo(14)));
  g_inUse[id] = -1;
  return 0;
}

// Carries out one operation without looking at the status; media_StmChangeStatus must have checked
// it. Create returns the new channel id, the other operations return 0 or an error.
int cbkmediaVdecOperate(int id, int op) {
  switch (op) {
    case kCreate: {
      int chn = media_VdecCreate(op);
      if (chn >= 0) {
        // The status is written here rather than in AfterOp because the id is known only once the
        // create has succeeded. Copying g_pending also replaces the row's send counters.
        g_crePara[chn] = g_pending;
        g_status[chn] = kCreate;
      }
      return chn;
    }
    case kBind:
    case kUbind:
      if (id < 0 || id >= kChns) {
        MEDIA_ERR("%s(%d): error!\n", __func__, __LINE__);
        return -1;
      }
      // The row filled by media_VdecBindOutput or media_VdecUnBindOutput supplies the display; id
      // has just been checked, so the index is in range.
      return op == kBind ? media_VdecBindVo(id, g_bindPara[id]) : media_VdecUnBindVo(id, g_bindPara[id]);
    case kDestroy:
      return media_VdecDestroy(g_destroyPara[id][0]);
    default:
      MEDIA_ERR("%s(%d) error _u32OperType = %d\n", __func__, __LINE__, op);
      return -1;
  }
}

// Runs one operation of the status machine. An operation that its current
// status does not allow is refused: a decoder still bound to a display is
// not destroyed under its binds.
int media_StmChangeStatus(int id, const int *allowed, int nAllowed, int target) {
  // 5 is not a Status value, so an id outside the table matches no allowed list and is refused. A
  // create passes -1 as its id and depends on the next line to replace this.
  int cur = (id < 0 || id >= kRows) ? 5 : g_status[id];
  if (target == kCreate) cur = kInit;  // create always checks as from Init
  MEDIA_INFO("%s(%d) CompareStatus  m_pCurStatus[%d] = %d nexStatus = %d", __func__, __LINE__, id,
             cur, target);
  // A refusal and a failed operation both return -1; the log is what tells them apart. The status
  // itself is changed by AfterOp, not here.
  bool ok = std::find(allowed, allowed + nAllowed, cur) != allowed + nAllowed;
  if (!ok) {
    MEDIA_ERR("media_StmChangeStatus nexStatus is error, _u32Id = %d , nexStatus = %d\n", id,
              target);
    return -1;
  }
  int r = cbkmediaVdecOperate(id, target);
  if (r == -1) MEDIA_ERR("%s(%d) m_pStatusFunc failed\n", __func__, __LINE__);
  return r;
}

// Table updates after bind, unbind and destroy.
int AfterOp(int id, int target, int r) {
  if (id < 0 || id >= kRows) return r;
  if (r == 0) {
    g_status[id] = target;
    g_err[id].count = 0;
  } else {
    MEDIA_ERR("%s(%d) media_StmChangeStatus failed ret = %d\n", __func__, __LINE__, r);
    ++g_err[id].count;
  }
  g_err[id].last = r;
  return r;
}

// Returns 1 for ids 0..18, the rows of the tables. It has to pass before a request is written to
// g_bindPara, since the status machine checks the id only afterwards.
int RowOk(int id) {
  if (id < 0 || id > 18) {
    MEDIA_ERR("%s(%d) row id %d out of range\n", __func__, __LINE__, id);
    return 0;
  }
  return 1;
}

}  // namespace

// Clears the error count and last result of each row; the status and the send counters are
// separate and stay.
void media_InitVdecErrors() { std::memset(g_err, 0, sizeof g_err); }

// Marks the scalers as free without stopping any and without taking g_poolLock. Call it before the
// first scaler is allocated: a running one would otherwise be handed out again.
void media_InitCascade() { std::memset(g_cascade, 0, sizeof g_cascade); }

// Writes one line per channel that has left Init, destroyed ones included, and then the sum of the
// size figures. The length returned is the one snprintf wanted, so a value of size or more means
// the text was cut.
int media_VdecDebugText(char *buf, int size) {
  int len = std::snprintf(buf, static_cast<size_t>(size), "%s",
                          "\n--------------------VdecInfo--------------------\nVdecID\tStatus\t"
                          "VdecSize\tType\tErrCnt\tErrCode\tSendFrm\t\tSendErr\t\t\n");
  int sum = 0;
  // len can grow past size when a line is cut. Testing len < size before each write keeps size -
  // len from going negative and turning into a huge size_t.
  for (int i = 0; i < kChns && len < size; ++i) {
    if (g_status[i] == kInit) continue;
    // The type shown is the one requested, so a type 2 channel reads MPEG4 although it was created
    // as H.264.
    const VdecCreatePara &p = g_crePara[i];
    const char *codec = p.type == 0   ? "H264"
                        : p.type == 1 ? "MJPEG"
                        : p.type == 2 ? "MPEG4"
                        : p.type == 3 ? "H265"
                        : p.type == 4 ? "JPEG"
                        : p.type == 99 ? "SVAC"
                                       : "unknow";
    len += std::snprintf(buf + len, static_cast<size_t>(size - len),
                         "%d\t%s\t%d%s%d\t%s\t%d\t%d\t%llu\t\t%llu\n", i,
                         kStatusNames[g_status[i]], p.width, " * ", p.height, codec,
                         g_err[i].count, g_err[i].last,
                         static_cast<unsigned long long>(p.sendCount),
                         static_cast<unsigned long long>(p.sendFail));
  }
  for (int i = 0; i < kChns; ++i) sum += g_sizeFigure[i];
  if (len < size)
    len += std::snprintf(buf + len, static_cast<size_t>(size - len), "\n\t\tAbility\n%s\t%d\n",
                         "DecVSize:", sum);
  return len;
}

// Display device 21 is on layer 1; the others are on layer 0. Bind and unbind must both use this
// mapping, or an unbind would look for its feeder on the wrong layer.
int media_VoLayerOf(int voDev) { return voDev == 21 ? 1 : 0; }

extern "C" {

// The tables are reset on every call, not just the first: slots become free and logical channels
// unmapped. The SoC channels and g_status are not touched, so destroy the decoders before calling
// it again.
int media_InitDec(void) {
  if (!g_decInit) g_decInit = true;
  for (int i = 0; i < kRows; ++i) {
    g_inUse[i] = -1;
    g_sizeFigure[i] = 0;
  }
  for (int &m : g_logMap) m = -1;
  media_ClearClipRects();
  return 0;
}

// attr is {type, mode, height, width}, with the height before the width: {3, 0, 1080, 1920} asks
// for H.265 in frame mode at 1920 x 1080. Returns the decoder channel id, or -1 on any failure.
int media_CreateVdec(const int attr[4], int reserved, int logChn) {
  if (attr == nullptr) {
    MEDIA_ERR("%s(%d) param error!", __func__, __LINE__);
    return -1;
  }
  // Start from a fresh value, so nothing of the previous request, its send counters included,
  // reaches the new channel's row.
  g_pending = VdecCreatePara{};
  g_pending.type = attr[0];
  g_pending.mode = attr[1];
  g_pending.height = attr[2];
  g_pending.width = attr[3];
  g_pending.reserved = reserved;
  g_pending.logChn = logChn;
  MEDIA_INFO("%s(%d): _s32LogChn[%d] will be exec!ggggg", __func__, __LINE__, logChn);
  static const int allowed[] = {kInit, kDestroy};
  // There is no id yet, so -1 is passed; the status machine treats a create as coming from Init.
  int r = media_StmChangeStatus(-1, allowed, 2, kCreate);
  if (r < 0) MEDIA_ERR("media_CreateVdec[%d] media_StmChangeStatus failed ret = %d\n", __LINE__, r);
  return r < 0 ? -1 : r;
}

// Bind is also allowed from Bind, so a decoder can be bound again without an unbind between.
// media_VdecBindVo then detaches whatever feeds the target display.
int media_VdecBindOutput(int vdecChn, int voDev, int voChn) {
  if (!RowOk(vdecChn)) return -1;
  std::memset(g_bindPara[vdecChn], 0, sizeof g_bindPara[vdecChn]);
  g_bindPara[vdecChn][0] = vdecChn;
  g_bindPara[vdecChn][1] = voDev;
  g_bindPara[vdecChn][2] = voChn;
  static const int allowed[] = {kCreate, kUbind, kBind};
  return AfterOp(vdecChn, kBind, media_StmChangeStatus(vdecChn, allowed, 3, kBind));
}

// Pass the display the decoder was bound to. The link is looked up from the display's side, so
// another display's number would cut that display's feed instead. A repeated unbind is allowed by
// the status check.
int media_VdecUnBindOutput(int vdecChn, int voDev, int voChn) {
  if (!RowOk(vdecChn)) return -1;
  std::memset(g_bindPara[vdecChn], 0, sizeof g_bindPara[vdecChn]);
  g_bindPara[vdecChn][0] = vdecChn;
  g_bindPara[vdecChn][1] = voDev;
  g_bindPara[vdecChn][2] = voChn;
  static const int allowed[] = {kBind, kUbind};
  return AfterOp(vdecChn, kUbind, media_StmChangeStatus(vdecChn, allowed, 2, kUbind));
}

// Destroys a created or unbound decoder. If it is still bound, the unbind uses the display kept in
// g_bindPara by the last bind. Should that unbind fail, the status stays Bind, which is not in the
// allowed list, so the destroy is refused and the channel survives.
int media_DestoryVdec(int vdecChn, int arg) {
  if (vdecChn < 0 || vdecChn >= kChns) {
    qx_assert_fail(QX_SRC, __LINE__, __func__, "CHECK_VDEC_CHN(_s32ID)==qx_success");
    return -1;
  }
  std::memset(g_destroyPara[vdecChn], 0, sizeof g_destroyPara[vdecChn]);
  g_destroyPara[vdecChn][0] = vdecChn;
  g_destroyPara[vdecChn][1] = arg;
  // A decoder still bound is unbound first, so no bind outlives its channel.
  if (g_status[vdecChn] == kBind) {
    static const int bound[] = {kBind};
    AfterOp(vdecChn, kUbind, media_StmChangeStatus(vdecChn, bound, 1, kUbind));
  }
  static const int allowed[] = {kCreate, kUbind};
  return AfterOp(vdecChn, kDestroy, media_StmChangeStatus(vdecChn, allowed, 2, kDestroy));
}

// Sends one complete frame. Returns 0, -1 for bad arguments, kErrStartCode, or the SoC's own
// error. sendCount counts attempts, failed ones included, and sendFail counts the failed ones
// among them.
int media_VdecSendStream(int vdecChn, const uint8_t *data, int length, uint32_t pts, int wait) {
  if (vdecChn < 0 || vdecChn >= kChns) {
    // Id 18 has a row but no channel, so its failures can still be counted; ids outside the table
    // have nowhere to count.
    if (vdecChn >= 0 && vdecChn < kRows) ++g_crePara[vdecChn].sendFail;
    return -1;
  }
  VdecCreatePara &p = g_crePara[vdecChn];
  ++p.sendCount;
  if (data == nullptr || length <= 0) {
    ++p.sendFail;
    return -1;
  }
  int result = 0;
  if (CheckStartCode(vdecChn, data, length, &result) != 0) {
    if (result == kErrStartCode)
      MEDIA_ERR("%s(%d) media_VdecCheckStartCode(chn%d) error", __func__, __LINE__, vdecChn);
    ++p.sendFail;
    return result;
  }
  MiVdecStream s{};
  s.data = data;
  s.length = static_cast<uint32_t>(length);
  // 0xFFFFFFFE is -2 in 32 bits and must stay -2 in 64 bits, so it becomes 0xFFFFFFFFFFFFFFFE.
  // Plain widening would give 4294967294, an ordinary time. Other values are widened unchanged.
  s.pts = pts == 0xFFFFFFFEu ? static_cast<uint64_t>(-2) : static_cast<uint64_t>(pts);
  s.endOfFrame = 1;
  // wait 0 sends with a wait of 0, wait 1 with -1, and any other value with 20.
  int waitMs = wait == 0 ? 0 : wait == 1 ? -1 : 20;
  int r = MI_VDEC_SendStream(vdecChn, &s, waitMs);
  // A full buffer gets one more chance after 50 ms for the decoder to drain it. The caller is
  // blocked for that time, and a second refusal is returned as the error.
  if (r == MI_ERR_VDEC_BUF_FULL) {
    usleep(50000);
    r = MI_VDEC_SendStream(vdecChn, &s, waitMs);
  }
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_VDEC_SendStream (VdecChn=%d[%d]) failed 0x%x!", __func__, __LINE__,
              vdecChn, 0, static_cast<unsigned>(r));
    ++p.sendFail;
  }
  return r;
}

// A channel already started returns 0 at once. The flag is set only after the SoC has accepted the
// start, so a failed start can simply be tried again. The bind lookup serves the log and does not
// change the result.
int media_VdecStartRecvStream(int vdecChn) {
  if (vdecChn < 0 || vdecChn >= kChns) return -1;
  MEDIA_INFO("%s(%d):MI_VDEC_StartChn ID[%d] ", __func__, __LINE__, vdecChn);
  if (g_recv[vdecChn]) return 0;
  int r = MI_VDEC_StartChn(vdecChn);
  if (r != 0) {
    MEDIA_ERR("%s(%d):MI_VDEC_StartChn %d failed for 0x%x", __func__, __LINE__, vdecChn,
              static_cast<unsigned>(r));
    return r;
  }
  MediaChnPort dec = DecPort(vdecChn), next;
  if (media_Sys_GetBindbySrc(&dec, &next) == 0 && next.enModId == MEDIA_MOD_DIVP)
    MEDIA_INFO("[%s@%d] media_Sys_GetBindbySrc divpchn[%d]", __func__, __LINE__, next.s32ChnId);
  g_recv[vdecChn] = 1;
  MEDIA_INFO("%s(%d):MI_VDEC_StartChn ID[%d] end", __func__, __LINE__, vdecChn);
  return 0;
}

// Once the id is valid this returns 0: a failed SoC stop is logged and the flag is cleared anyway,
// so media_VdecDestroy can go on to destroy the channel.
int media_VdecStopRecvStream(int vdecChn) {
  if (vdecChn < 0 || vdecChn >= kChns) return -1;
  if (!g_recv[vdecChn]) return 0;
  int r = MI_VDEC_StopChn(vdecChn);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_VDEC_StopChn %d failed for 0x%x", __func__, __LINE__, vdecChn,
              static_cast<unsigned>(r));
  MediaChnPort dec = DecPort(vdecChn), next;
  if (media_Sys_GetBindbySrc(&dec, &next) == 0 && next.enModId == MEDIA_MOD_DIVP)
    MEDIA_INFO("[%s@%d] media_Sys_GetBindbySrc divpchn[%d]", __func__, __LINE__, next.s32ChnId);
  g_recv[vdecChn] = 0;
  MEDIA_INFO("%s(%d):MI_VDEC_StopChn ID[%d] end", __func__, __LINE__, vdecChn);
  return 0;
}

// Stores vdecChn as given, without a range check, so -1 can be used to clear a mapping.
int media_SetLogChnToVdecChn(int logChn, int vdecChn) {
  MEDIA_INFO("%s(%d): Logchn=%d, VdecChn=%d", __func__, __LINE__, logChn, vdecChn);
  if (logChn < 0 || logChn > 64) return -1;
  g_logMap[logChn] = vdecChn;
  return 0;
}

// -1 stands both for a logical channel outside 0..64 and for one that has no decoder.
int media_GetLogChnToVdecChn(int logChn) {
  if (logChn < 0 || logChn > 64) return -1;
  return g_logMap[logChn];
}

// Interpolates the frame rate from a table of {rate, area}, or returns 0 for a size that is not
// positive. The rows must stay sorted by area, since the loop takes the first band that contains
// the size.
int qxmedia_GetMaxDecFrmRateByVideoSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    MEDIA_ERR("%s(%d) Invalid Param _s32Width[%d], _s32Height[%d]", __func__, __LINE__, width,
              height);
    return 0;
  }
  static const int table[29][2] = {
      {0, 0},          {150, 19712},    {150, 25344},    {150, 45056},    {150, 50688},
      {150, 76800},    {150, 101376},   {150, 153600},   {150, 207360},   {150, 307200},
      {150, 414720},   {130, 460800},   {130, 552960},   {130, 921600},   {120, 1228800},
      {100, 1920000},  {95, 2073600},   {95, 2088960},   {92, 2304000},   {90, 3145728},
      {85, 3686400},   {80, 3939840},   {65, 4976640},   {60, 5379584},   {51, 6040064},
      {50, 6451200},   {40, 6843264},   {30, 7990272},   {30, 8290560}};
  int64_t area = static_cast<int64_t>(width) * height;
  int rate = 0;
  if (area > 8290560) {
    rate = static_cast<int>(static_cast<float>(area) / 8290560.0f * 30.0f);
  } else {
    // 28 bands from 29 rows, as row i + 1 is read too. A band excludes its lower end and includes
    // its upper one, so an area on a border falls in exactly one band.
    for (int i = 0; i < 28; ++i) {
      int a0 = table[i][1], a1 = table[i + 1][1], f0 = table[i][0], f1 = table[i + 1][0];
      if (area > a0 && area <= a1) {
        MEDIA_INFO("[%s@%d] s32SizeStrt = %d, s32SizeEnd = %d, s32FrameStrt = %d, "
                   "s32FrameEnd = %d !",
                   __func__, __LINE__, a0, a1, f0, f1);
        // 1280 x 1024 is 1310720 pixels, between 1228800 at 120 and 1920000 at 100. The part is
        // 81920 / 691200 x 20 = 2.37, cut to 2, so the rate is 118. In the first band f0 - f1 is
        // negative and the rate climbs from 0 towards 150.
        float part = static_cast<float>(area - a0) / static_cast<float>(a1 - a0) *
                     static_cast<float>(f0 - f1);
        rate = f0 - static_cast<int>(part);
        break;
      }
    }
  }
  MEDIA_INFO("[%s@%d] End s32FrmRate = %d", __func__, __LINE__, rate);
  return rate;
}

// Sets the user and total depth of the decoder's output queue. The functions here use 2 and 4 for
// a decoder in normal use, 0 and 4 for repeat frames, and 1 and 1 after
// qxmedia_VdecUnBindBackInput. Both values are cast to unsigned, so they must not be negative.
int media_SetVdecOutPutDepth(int vdecChn, int user, int total) {
  MiChnPort p{MI_MOD_VDEC, 0, vdecChn, 0};
  int r = MI_SYS_SetChnOutputPortDepth(&p, static_cast<uint32_t>(user),
                                       static_cast<uint32_t>(total));
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_SYS_SetChnOutputPortDepth(). erro=0x%x", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

// Returns the live row, not a copy: writes through the pointer change the table, and a later
// create of the same channel overwrites it. The storage is static and must not be freed. Null for
// ids outside 0..18.
VdecCreatePara *media_GetGlobeVdecCrePara(int id) {
  if (id < 0 || id > 18) {
    MEDIA_ERR("%s(%d) error! _u32Id = %d\n", __func__, __LINE__, id);
    return nullptr;
  }
  return &g_crePara[id];
}

// Sends the given frame marked as a repeat frame. Unlike media_VdecSendStream it leaves the send
// counters alone, does not retry on a full buffer and turns a SoC send error into -1; an error of
// the start code check is returned as it is.
int qxmedia_VdecEnableRptFrame(int vdecChn, const VdecRptStream *s) {
  if (vdecChn < 0 || vdecChn > 17 || s == nullptr) {
    MEDIA_ERR("[%s@%d] invalid param ID[%d] error", __func__, __LINE__, vdecChn);
    return -1;
  }
  MEDIA_INFO("[%s@%d] qxmedia_VdecEnableRptFrame ID[%d] stream[%p] length[%d] pts[%u]", __func__,
             __LINE__, vdecChn, static_cast<const void *>(s->data), s->length, s->pts);
  // The depth is changed before the stream is checked, so it stays at 0 and 4 even when the call
  // then fails. qxmedia_VdecDisableRptFrame sets it back to 2 and 4.
  int r = media_SetVdecOutPutDepth(vdecChn, 0, 4);
  if (s->data == nullptr || s->length < 1) {
    MEDIA_ERR("[%s@%d] stream param error ID[%d] length[%d]", __func__, __LINE__, vdecChn,
              s->length);
    return -1;
  }
  int result = 0;
  if (CheckStartCode(vdecChn, s->data, s->length, &result) != 0) {
    MEDIA_ERR("[%s@%d] media_VdecCheckStartCode(chn%d) error", __func__, __LINE__, vdecChn);
    return result;
  }
  MiVdecStream st{};
  st.data = s->data;
  st.length = static_cast<uint32_t>(s->length);
  st.pts = s->pts;
  st.endOfFrame = 1;
  st.repeat = 1;
  r = MI_VDEC_SendStream(vdecChn, &st, 20);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] MI_VDEC_SendStream ID[%d] error[%#x]", __func__, __LINE__, vdecChn,
              static_cast<unsigned>(r));
    r = -1;
  }
  MEDIA_INFO("[%s@%d] ID[%d] ret[%#x]", __func__, __LINE__, vdecChn, static_cast<unsigned>(r));
  return r;
}

// Tries up to five times and returns 0 on the first success, otherwise the last error. It sleeps
// after every failed try, the fifth included, so a full failure takes at least 150 ms with a 30 ms
// pause and 500 ms with a 100 ms pause.
static int RepeatCall(int vdecChn, int stop, int sleepMs) {
  int r = -1;
  for (int cnt = 0; cnt < 5; ++cnt) {
    r = MI_VDEC_DecRepeatFrame(vdecChn, stop);
    if (r == 0) break;
    MEDIA_ERR(stop ? "[%s@%d] MI_VDEC_DecRepeatFrame ID[%d] error[%#x] cnt[%d]"
                   : "[%s@%d] MI_VDEC_DecRepeatFrame ID[%d] error[%#x] TryCnt[%d]",
              __func__, __LINE__, vdecChn, static_cast<unsigned>(r), cnt);
    usleep(static_cast<useconds_t>(sleepMs) * 1000);
  }
  return r;
}

// Restores the normal queue depth first and then asks the SoC to stop repeating. The returned
// value is that of the stop request; the depth change does not affect it.
int qxmedia_VdecDisableRptFrame(int vdecChn) {
  MEDIA_INFO("[%s@%d] qxmedia_VdecDisableRptFrame ID[%d] start", __func__, __LINE__, vdecChn);
  if (vdecChn < 0 || vdecChn > 17) return -1;
  media_SetVdecOutPutDepth(vdecChn, 2, 4);
  int r = RepeatCall(vdecChn, 1, 30);
  MEDIA_INFO("[%s@%d] qxmedia_VdecDisableRptFrame ID[%d] end ret[%d]", __func__, __LINE__,
             vdecChn, r);
  return r;
}

int qxmedia_VdecPushRptFrame(int vdecChn) {
  MEDIA_INFO("[%s@%d] qxmedia_VdecPushRptFrame ID[%d] start", __func__, __LINE__, vdecChn);
  if (vdecChn < 0 || vdecChn > 17) return -1;
  // The last try's result is returned: a frame that was never shown is a failure.
  int r = RepeatCall(vdecChn, 0, 100);
  MEDIA_INFO("[%s@%d] qxmedia_VdecPushRptFrame ID[%d] end ret[%#x]", __func__, __LINE__, vdecChn,
             static_cast<unsigned>(r));
  return r;
}

// Connects a decoder to a display that may already have a scaler in front. In that case the
// decoder goes into the scaler's input and the scaler's link to the display is kept; otherwise the
// decoder feeds the display directly. A negative device or channel means no display, and the call
// returns 0 without doing anything.
int qxmedia_VdecBindBackInput(int vdecChn, int voDev, int voChn) {
  if (voDev < 0 || voChn < 0) return 0;
  MediaChnPort disp = DispPort(media_VoLayerOf(voDev), voChn), feeder, target = disp;
  int r = media_Sys_GetBindbyDest(&disp, &feeder);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_Sys_GetBindbyDest failed s32Ret=0x%x!", __func__, __LINE__,
              static_cast<unsigned>(r));
  else if (feeder.enModId == MEDIA_MOD_DIVP)
    target = feeder;
  MediaChnPort dec = DecPort(vdecChn);
  r = media_Sys_Bind(&dec, &target, 0);
  if (r != 0)
    MEDIA_ERR("%s(%d):media_Sys_Bind failed s32Ret=0x%x!", __func__, __LINE__,
              static_cast<unsigned>(r));
  return media_SetVdecOutPutDepth(vdecChn, 2, 4);
}

// Counterpart of qxmedia_VdecBindBackInput, working back from the display. With a scaler in
// between, only the scaler's input is cut; its link to the display stays, so the next bind back
// finds the scaler again. vdecChn is used just for the queue depth.
int qxmedia_VdecUnBindBackInput(int vdecChn, int voDev, int voChn) {
  if (voDev < 0 || voChn < 0) return 0;
  MediaChnPort disp = DispPort(media_VoLayerOf(voDev), voChn), feeder;
  if (media_Sys_GetBindbyDest(&disp, &feeder) == 0) {
    if (feeder.enModId == MEDIA_MOD_DIVP) {
      MediaChnPort in;
      if (media_Sys_GetBindbyDest(&feeder, &in) == 0) media_Sys_UnBind(&in, &feeder, 0);
    } else {
      media_Sys_UnBind(&feeder, &disp, 0);
    }
  }
  media_SetVdecOutPutDepth(vdecChn, 1, 1);
  return 0;
}

// ---- scalers ----

int media_StartDivp(int ch, int maxW, int maxH) {
  MiDivpChnAttr a{};
  // Rounds up to an even size, so 1919 becomes 1920 and the maximum does not fall below what was
  // asked for.
  a.maxWidth = (maxW + 1) & ~1;
  a.maxHeight = (maxH + 1) & ~1;
  int r = MI_DIVP_CreateChn(ch, &a);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DIVP_CreateChn %d failed 0x%x", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
  r = MI_DIVP_StartChn(ch);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DIVP_StartChn %d failed 0x%x", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
  return r;
}

// The stop comes before the destroy, and a failed stop does not prevent the destroy. The value
// returned is that of the destroy.
int media_StopDivp(int ch) {
  int r = MI_DIVP_StopChn(ch);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DIVP_StopChn %d failed 0x%x", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
  r = MI_DIVP_DestroyChn(ch);
  if (r != 0)
    MEDIA_ERR("%s(%d):MI_DIVP_DestroyChn %d failed 0x%x", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
  return r;
}

// Sets the scaler's input crop, starting at the top left corner, and its output size. The
// attributes are read first so that the ones not changed here, such as the maximum size, keep
// their values.
int media_SetDivpSize(int ch, int cropW, int cropH, int outW, int outH) {
  MiDivpChnAttr a;
  int r = MI_DIVP_GetChnAttr(ch, &a);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_DIVP_GetChnAttr s32CascadeDivpChn:%d fail(0x%x)", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
    return r;
  }
  a.crop = MiRect{0, 0, cropW & ~1, cropH & ~1};
  r = MI_DIVP_SetChnAttr(ch, &a);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_DIVP_SetChnAttr fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  // The output width goes down to a multiple of 16 and the height to an even number: 500 x 283
  // becomes 496 x 282. Callers that need the real size should read it back with
  // media_GetDivpOutSize.
  MiDivpOutputAttr o{outW & ~15, outH & ~1, MI_PIXFMT_YUV420SP, 0};
  r = MI_DIVP_SetOutputPortAttr(ch, &o);
  if (r != 0)
    MEDIA_ERR("%s(%d) MI_DIVP_SetChnAttr fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

// *w and *h are written only on success, so give them a start value if the result is not checked.
int media_GetDivpOutSize(int ch, int *w, int *h) {
  if (w == nullptr || h == nullptr) {
    MEDIA_ERR("%s(%d): Input err!", __func__, __LINE__);
    return -1;
  }
  MiDivpOutputAttr o;
  int r = MI_DIVP_GetOutputPortAttr(ch, &o);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_DIVP_SetChnAttr fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  *w = o.width;
  *h = o.height;
  return 0;
}

// Changes the size alone: the output attributes are read first so that the pixel format and
// compression stay. Limits and rounding are up to the caller, as media_VochnResize does.
int media_DivpSetOutputSize(int ch, int w, int h) {
  MEDIA_INFO("%s(%d) media_DivpSetOutputSize divpchn[%d] wh[%u, %u]", __func__, __LINE__, ch,
             static_cast<unsigned>(w), static_cast<unsigned>(h));
  MiDivpOutputAttr o;
  int r = MI_DIVP_GetOutputPortAttr(ch, &o);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_DIVP_GetOutputPortAttr DivpChn[%d] fail[0x%x]", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
    return r;
  }
  o.width = w;
  o.height = h;
  r = MI_DIVP_SetOutputPortAttr(ch, &o);
  if (r != 0)
    MEDIA_ERR("%s(%d) MI_DIVP_SetOutputPortAttr DivpChn[%d] fail[0x%x]", __func__, __LINE__, ch,
              static_cast<unsigned>(r));
  return r;
}

// Returns a started scaler whose channel id equals its record number, 1 to 5, or -1 if none is
// free or the start fails. The lock is held through the start, so two threads cannot take the same
// record. The caller gives the scaler back with kamp_CascadeDivpChnFree.
int kamp_CascadeVpssGrpAlloc(void) {
  PLock g(&g_poolLock);
  for (int n = 1; n <= 5; ++n) {
    if (g_cascade[n][3]) continue;
    g_cascade[n][3] = 1;
    if (media_StartDivp(n, 1920, 1920) != 0) {
      media_StopDivp(n);  // a half-started scaler is not left behind
      g_cascade[n][3] = 0;
      return -1;
    }
    return n;
  }
  return -1;
}

// Takes the pool ids 1 to 5 only. Unbind the scaler's input and output first; this function does
// not look at binds.
int kamp_CascadeDivpChnFree(int ch) {
  if (ch < 1 || ch > 5) {
    MEDIA_ERR("%s(%d)kamp_CascadeVpssGrpFree s32VpssGrp num err\n", __func__, __LINE__);
    return -1;
  }
  PLock g(&g_poolLock);
  // The flag is cleared before the scaler is stopped, but the lock is held until the stop is done,
  // so the id cannot be allocated again in between.
  g_cascade[ch][3] = 0;
  media_StopDivp(ch);
  MEDIA_INFO("%s(%d)kamp_CascadeVpssGrpFree _s32VpssGrp %d success\n", __func__, __LINE__, ch);
  return 0;
}

int kamp_VdecBindDivp(int vdecChn, int divpChn) {
  MediaChnPort s = DecPort(vdecChn), d = DivpPort(divpChn);
  int r = media_Sys_Bind(&s, &d, 0);
  if (r == 0)
    MEDIA_INFO("%s(%d): media_Sys_Bind(SrcVdec chn = %d, DestDivp grp = %d) success!", __func__,
               __LINE__, vdecChn, divpChn);
  else
    MEDIA_ERR("%s(%d): media_Sys_Bind failed 0x%x!", __func__, __LINE__, static_cast<unsigned>(r));
  return r;
}

// Binds any source to any destination and reduces a SoC error to -1; the original code is kept in
// the log only.
int kamp_VoBindVpss(const MediaChnPort *src, const MediaChnPort *dst) {
  if (src == nullptr || dst == nullptr) {
    MEDIA_ERR("%s(%d): Input err!", __func__, __LINE__);
    return -1;
  }
  int r = media_Sys_Bind(src, dst, 0);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_Sys_Bind([S:%d,%d,%d][D:%d,%d,%d]) failure! s32Ret=0x%x", __func__,
              __LINE__, src->enModId, src->s32DevId, src->s32ChnId, dst->enModId, dst->s32DevId,
              dst->s32ChnId, static_cast<unsigned>(r));
    return -1;
  }
  MEDIA_INFO("%s(%d):media_Sys_Bind([S:%d,%d,%d][D:%d,%d,%d]) success! s32Ret=0x%x", __func__,
             __LINE__, src->enModId, src->s32DevId, src->s32ChnId, dst->enModId, dst->s32DevId,
             dst->s32ChnId, static_cast<unsigned>(r));
  return 0;
}

// Finds what feeds dst and stores it in *found. -1 covers every failed lookup and is logged as
// information, since a display with no feeder is normal before its first bind. The lock covers
// this one lookup, so the link may change before the caller acts on it.
int kamp_GetDivpRecord(MediaChnPort *found, const MediaChnPort *dst) {
  PLock g(&g_lookLock);
  int r = media_Sys_GetBindbyDest(dst, found);
  if (r != 0) {
    MEDIA_INFO("%s(%d):media_Sys_GetBindbyDest error! s32Ret=0x%x", __func__, __LINE__,
               static_cast<unsigned>(r));
    return -1;
  }
  return 0;
}

// Reads the size from the channel's attributes, not from its output port; media_GetVdecOutPutSize
// gives the latter. *w and *h are written only on success.
int media_GetVdecSourceSize(int vdecChn, int *w, int *h) {
  if (w == nullptr || h == nullptr) {
    MEDIA_ERR("%s(%d): param error\n", __func__, __LINE__);
    return -1;
  }
  MiVdecChnAttr a;
  int r = MI_VDEC_GetChnAttr(vdecChn, &a);
  if (r != 0) {
    MEDIA_ERR("%s(%d): MI_VDEC_GetChnAttr failed, s32Ret: 0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  *w = a.width;
  *h = a.height;
  MEDIA_INFO("%s(%d) MI_VDEC_GetChnAttr, W: %d, H: %d", __func__, __LINE__, *w, *h);
  return 0;
}

int media_SetVdecOutPutSize(int vdecChn, int w, int h) {
  MiVdecOutputAttr o{w, h};
  int r = MI_VDEC_SetOutputPortAttr(vdecChn, &o);
  if (r != 0)
    MEDIA_ERR("%s(%d) MI_VDEC_SetOutputPortAttr fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

int media_GetVdecOutPutSize(int vdecChn, int *w, int *h) {
  if (w == nullptr || h == nullptr) return -1;
  MiVdecOutputAttr o;
  int r = MI_VDEC_GetOutputPortAttr(vdecChn, &o);
  if (r != 0) {
    MEDIA_ERR("%s(%d) MI_VDEC_GetOutputPortAttr fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
    return r;
  }
  *w = o.width;
  *h = o.height;
  return 0;
}

// attr must point to a MiDispPortAttr; the void pointer is cast without a check.
int media_GetVoInputPortAttr(int layer, int chn, void *attr) {
  if (attr == nullptr) {
    MEDIA_ERR("%s(%d) NULL == _pststVoChnAttr", __func__, __LINE__);
    return -1;
  }
  int r = MI_DISP_GetInputPortAttr(SocLayer(layer), chn, static_cast<MiDispPortAttr *>(attr));
  if (r != 0)
    MEDIA_ERR("%s(%d) HI_MPI_VO_GetChnAttr(layer:%d, chn:%d) fail(0x%x)", __func__, __LINE__,
              layer, chn, static_cast<unsigned>(r));
  return r;
}

// attr must point to a MiDispLayerAttr, a different type from the one media_GetVoInputPortAttr
// expects.
int media_GetVoLayAttr(int layer, void *attr) {
  if (attr == nullptr) {
    MEDIA_ERR("%s(%d) NULL == pstLayerAttr", __func__, __LINE__);
    return -1;
  }
  int r = MI_DISP_GetVideoLayerAttr(layer, static_cast<MiDispLayerAttr *>(attr));
  if (r != 0)
    MEDIA_ERR("%s(%d) MI_DISP_GetVideoLayerAttr fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
  return r;
}

// The display port takes pictures of (w, h): disable, set, enable, sync mode.
static int SetPortSource(int layer, int chn, MiDispPortAttr &pa, int w, int h) {
  // A changed size goes through media_ChangeVoSrcSize. If the port already has this size, enabling
  // it and setting the sync mode is enough. The two results are ORed, so nonzero means that at
  // least one failed, not which error it was.
  if (pa.srcWidth != w || pa.srcHeight != h) return media_ChangeVoSrcSize(layer, chn, pa, w, h);
  return MI_DISP_EnableInputPort(layer, chn) | MI_DISP_SetInputPortSyncMode(layer, chn, 2);
}

// Decides whether the decoder can feed the window itself or needs a scaler behind it, sets the
// sizes on the way and returns the port to bind in *feeder. The final link to the display is left
// to the caller. The decoder is asked to shrink by at most 8 in each direction, and the scaler
// does the rest.
int media_CheckVdecCapAndProcess(const MediaChnPort *dec, int layer, int voChn,
                                 MediaChnPort *feeder) {
  int sw = 0, sh = 0;
  // Stays -1 if an argument is bad, because the condition below then ends before the size is read.
  int r = -1;
  if (dec == nullptr || feeder == nullptr || dec->enModId != MEDIA_MOD_VDEC ||
      (r = media_GetVdecSourceSize(dec->s32ChnId, &sw, &sh)) != 0) {
    MEDIA_ERR("%s(%d) unsupport module or get src module(mod:%d, chn:%d) size fail(0x%x)",
              __func__, __LINE__, dec ? dec->enModId : -1, dec ? dec->s32ChnId : -1,
              static_cast<unsigned>(r));
    return r;
  }
  // The source is rounded up to even and the window below is rounded down, so a window one pixel
  // wide or high becomes 0 and is refused further on.
  sw = (sw + 1) & ~1;
  sh = (sh + 1) & ~1;
  MiDispPortAttr pa;
  r = media_GetVoInputPortAttr(layer, voChn, &pa);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_GetDispSize_s32VoLayer:%d,_s32VoChn:%d fail(0x%x)", __func__,
              __LINE__, layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  int ww = pa.dispWin.width & ~1, wh = pa.dispWin.height & ~1;
  MiDispLayerAttr la;
  r = media_GetVoLayAttr(layer, &la);
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_GetVoLayerAttr s32VoLayer:%d,_s32VoChn:%d fail(0x%x)", __func__,
              __LINE__, layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  // Both sides must exceed 1920 x 1080. On such a layer half the window width counts for the
  // shrink limit: a 400 wide window counts as 200 and takes sources up to 1600 wide without a
  // scaler.
  bool big = la.dispWin.width > 1920 && la.dispWin.height > 1080;
  int wUse = big ? ww / 2 : ww;
  MEDIA_INFO("%s(%d)vdec chn:%d  src(%d, %d) vo chn:%d (%d, %d)", __func__, __LINE__,
             dec->s32ChnId, sw, sh, voChn, ww, wh);
  if (ww <= 0 || wh <= 0) return -1;  // a window of no size shows nothing
  // Both directions must be within the limit. The output is the smaller of source and window, so
  // the decoder shrinks but does not enlarge: 1920 x 1088 for a 960 x 540 window comes out as 960
  // x 540, while 352 x 288 stays 352 x 288.
  if (sw <= 8 * wUse && sh <= 8 * wh) {
    int ow = std::min(sw, ww) & ~1, oh = std::min(sh, wh) & ~1;
    r = media_SetVdecOutPutSize(dec->s32ChnId, ow, oh);
    if (r != 0) return r;
    *feeder = *dec;
    return SetPortSource(layer, voChn, pa, ow, oh);
  }
  // The decoder shrinks as far as it may, but not below the window. For 1920 x 1088 and a 200 x
  // 100 window, 8 x 200 = 1600 is less than 1920, so the decoder puts out 240 x 136 and the scaler
  // takes over from there.
  int ow = (std::max(sw / 8, wUse) + 1) & ~1, oh = (std::max(sh / 8, wh) + 1) & ~1;
  MEDIA_INFO("%s(%d) start CASCADE_VPSS VDEC chn:%d out (%d, %d)", __func__, __LINE__,
             dec->s32ChnId, ow, oh);
  r = media_SetVdecOutPutSize(dec->s32ChnId, ow, oh);
  if (r != 0) return r;
  int sc = kamp_CascadeVpssGrpAlloc();
  if (sc < 0) {
    MEDIA_ERR("%s(%d) kamp_CascadeVpssGrpAlloc fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(sc));
    return -1;
  }
  MEDIA_INFO("%s(%d) kamp_CascadeVpssGrpAlloc success CascadeDivpChn:%d", __func__, __LINE__, sc);
  int cropW = big ? ow / 2 : ow;
  r = media_SetDivpSize(sc, cropW, oh, wUse, wh);
  // From here on the scaler belongs to this call, so a failure must give it back or the pool of
  // five would run dry.
  if (r != 0) {
    MEDIA_ERR("%s(%d) media_SetDivpSize fail(0x%x)", __func__, __LINE__, static_cast<unsigned>(r));
    kamp_CascadeDivpChnFree(sc);
    return r;
  }
  r = kamp_VdecBindDivp(dec->s32ChnId, sc);
  if (r != 0) {
    MEDIA_ERR("%s(%d) kamp_VpssBindVpss fail(0x%x)", __func__, __LINE__, static_cast<unsigned>(r));
    kamp_CascadeDivpChnFree(sc);
    return r;
  }
  int dw = 0, dh = 0;
  r = media_GetDivpOutSize(sc, &dw, &dh);
  if (r != 0)
    MEDIA_ERR("%s(%d) media_GetDivpOutSize fail(0x%x)", __func__, __LINE__,
              static_cast<unsigned>(r));
  *feeder = DivpPort(sc);
  return SetPortSource(layer, voChn, pa, wUse, dh);
}

// Makes the decoder bind[0] feed the display given by bind[1] and bind[2]. It detaches the
// display's old feeder, returns a pool scaler that sat in between, lets
// media_CheckVdecCapAndProcess choose the new feeder and binds that. vdecChn itself is used for
// the log line only.
int media_VdecBindVo(int vdecChn, const int bind[3]) {
  if (bind == nullptr) {
    MEDIA_ERR("%s(%d): Input err", __func__, __LINE__);
    return -1;
  }
  int layer = media_VoLayerOf(bind[1]);
  MEDIA_INFO("%s(%d): VdecLogChn%d, VdecChn%d, VoDev%d, VoLogChn%d, VoLayer%d, VoChn%d", __func__,
             __LINE__, g_crePara[vdecChn >= 0 && vdecChn < kRows ? vdecChn : 0].logChn, bind[0],
             bind[1], bind[2], layer, bind[2]);
  MediaChnPort disp = DispPort(layer, bind[2]), old;
  if (kamp_GetDivpRecord(&old, &disp) == 0) {
    // A feeder with a module id below 3 is left as it is, without an unbind.
    if (old.enModId < 3) {
      MEDIA_INFO("%s(%d): not sys bind", __func__, __LINE__);
    } else {
      int r = media_Sys_UnBind(&old, &disp, 0);
      if (r != 0) {
        MEDIA_ERR("%s(%d):media_Sys_UnBind([S:%d,%d,%d][D:%d,%d,%d]) failure! s32Ret=0x%x",
                  __func__, __LINE__, old.enModId, old.s32DevId, old.s32ChnId, disp.enModId,
                  disp.s32DevId, disp.s32ChnId, static_cast<unsigned>(r));
        return r;
      }
      MEDIA_INFO("%s(%d):media_Sys_UnBind([S:%d,%d,%d][D:%d,%d,%d]) success! s32Ret=0x%x",
                 __func__, __LINE__, old.enModId, old.s32DevId, old.s32ChnId, disp.enModId,
                 disp.s32DevId, disp.s32ChnId, 0u);
      // Only ids 1 to 5 come from the pool; a scaler with another id belongs to someone else and
      // is left running. The display link is already cut at this point, so the scaler can be
      // stopped once its input is gone.
      if (old.enModId == MEDIA_MOD_DIVP && old.s32ChnId >= 1 && old.s32ChnId <= 5) {
        // The scaler's own input goes too, or the next bind of its decoder
        // into a new scaler would find it still fed.
        MediaChnPort in;
        if (kamp_GetDivpRecord(&in, &old) == 0) media_Sys_UnBind(&in, &old, 0);
        kamp_CascadeDivpChnFree(old.s32ChnId);
      }
    }
  }
  MediaChnPort dec = DecPort(bind[0]), feeder;
  int r = media_CheckVdecCapAndProcess(&dec, layer, bind[2], &feeder);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_CheckVdecCapAndProcess fail,", __func__, __LINE__);
    return r;
  }
  return kamp_VoBindVpss(&feeder, &disp);
}

// Takes the chain apart from the display backwards: the display link, then the scaler's input,
// then the scaler itself. The decoder is not looked up, so bind[1] and bind[2] alone decide which
// link is cut. A display with no feeder gives -1.
int media_VdecUnBindVo(int vdecChn, const int bind[3]) {
  if (bind == nullptr) {
    MEDIA_ERR("%s(%d): Input err", __func__, __LINE__);
    return -1;
  }
  MEDIA_INFO("%s(%d):VdecChn%d, VoDev%d, VoChn%d", __func__, __LINE__, bind[0], bind[1], bind[2]);
  if (vdecChn < 0 || vdecChn >= kChns) return -1;
  MediaChnPort disp = DispPort(media_VoLayerOf(bind[1]), bind[2]), feeder;
  int r = kamp_GetDivpRecord(&feeder, &disp);
  if (r != 0) {
    MEDIA_ERR("%s(%d):kamp_GetVpssRecode error!", __func__, __LINE__);
    return r;
  }
  r = media_Sys_UnBind(&feeder, &disp, 0);
  if (r != 0) {
    MEDIA_ERR("%s(%d):media_Sys_UnBind failed 0x%x!", __func__, __LINE__, static_cast<unsigned>(r));
    return r;
  }
  if (feeder.enModId == MEDIA_MOD_DIVP && feeder.s32ChnId >= 1 && feeder.s32ChnId <= 5) {
    MediaChnPort in;
    // A scaler without an input is logged but still freed, so it does not stay marked as in use.
    if (kamp_GetDivpRecord(&in, &feeder) != 0)
      MEDIA_ERR("%s(%d):kamp_GetDivpRecord error!", __func__, __LINE__);
    else
      media_Sys_UnBind(&in, &feeder, 0);
    if (kamp_CascadeDivpChnFree(feeder.s32ChnId) != 0)
      MEDIA_ERR("%s[%d]error s32DevId=%d,s32ChnId=%d\n", __func__, __LINE__, feeder.s32DevId,
                feeder.s32ChnId);
  }
  return 0;
}

// Fits the feeder's output to the display window after the window has changed. The size is read
// from the port, so the new window must be set there first. A display with no feeder needs nothing
// and returns 0.
int media_VochnResize(int layer, int voChn) {
  MiDispPortAttr pa;
  int r = MI_DISP_GetInputPortAttr(layer, voChn, &pa);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] MI_DISP_GetInputPortAttr(layer:%d, chn:%d) fail(0x%x)", __func__, __LINE__,
              layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  MediaChnPort disp = DispPort(layer, voChn), feeder;
  r = media_Sys_GetBindbyDest(&disp, &feeder);
  if (r != 0) {
    MEDIA_INFO("[%s@%d] media_Sys_GetBindbyDest(layer:%d, chn:%d) fail(0x%x) do not need resize",
               __func__, __LINE__, layer, voChn, static_cast<unsigned>(r));
    return 0;
  }
  int w = pa.dispWin.width, h = pa.dispWin.height;
  if (feeder.enModId == MEDIA_MOD_DIVP) {
    // Scaler output is held to 64..1920 by 4..1920 and made even: a 50 x 3 window gives 64 x 4,
    // and a height of 1081 gives 1080.
    r = media_DivpSetOutputSize(feeder.s32ChnId, std::clamp(w, 64, 1920) & ~1,
                                std::clamp(h, 4, 1920) & ~1);
    if (r != 0)
      MEDIA_ERR("[%s@%d] media_DivpSetOutputSize s32Divpchn[%d] error[%#x]", __func__, __LINE__,
                feeder.s32ChnId, static_cast<unsigned>(r));
  } else {
    r = media_PortSetOutputSize(&feeder, w, h);
    if (r != 0)
      MEDIA_ERR("[%s@%d] media_PortSetOutputSize vdecchn[%d] error[%#x]", __func__, __LINE__,
                feeder.s32ChnId, static_cast<unsigned>(r));
  }
  pa.srcWidth = w;
  pa.srcHeight = h;
  r = MI_DISP_SetInputPortAttr(layer, voChn, &pa);
  if (r != 0) {
    MEDIA_ERR("[%s@%d] MI_DISP_SetInputPortAttr(layer:%d, chn:%d) fail(0x%x)", __func__, __LINE__,
              layer, voChn, static_cast<unsigned>(r));
    return r;
  }
  return 0;
}

// Sets the output size of a decoder or scaler port; other modules get -1. The limits differ: a
// decoder is capped at its stream size, while a scaler is held to at least 64 x 4 with no upper
// limit here.
int media_PortSetOutputSize(const MediaChnPort *port, int w, int h) {
  if (port == nullptr) {
    MEDIA_ERR("[%s@%d] invalid param error", __func__, __LINE__);
    return -1;
  }
  if (port->enModId == MEDIA_MOD_VDEC) {
    MEDIA_INFO("[%s@%d] set vdec chn output size vdecchn[%d] wh[%u, %u]", __func__, __LINE__,
               port->s32ChnId, static_cast<unsigned>(w), static_cast<unsigned>(h));
    MiVdecChnAttr a;
    // Without the stream size there is no cap to apply, so this failure ends the call, while a
    // failed read of the old output attributes further down is only logged.
    int r = MI_VDEC_GetChnAttr(port->s32ChnId, &a);
    if (r != 0) {
      MEDIA_ERR("[%s@%d] MI_VDEC_GetChnAttr chn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
      return r;
    }
    MiVdecOutputAttr o{};
    r = MI_VDEC_GetOutputPortAttr(port->s32ChnId, &o);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_VDEC_GetOutputPortAttr chn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
    o.width = std::min(w, a.width);
    o.height = std::min(h, a.height);
    r = MI_VDEC_SetOutputPortAttr(port->s32ChnId, &o);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_VDEC_SetOutputPortAttr chn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
    return r;
  }
  if (port->enModId == MEDIA_MOD_DIVP) {
    MEDIA_INFO("[%s@%d] set divp chn output size divpchn[%d] wh[%u, %u]", __func__, __LINE__,
               port->s32ChnId, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // Zeroed so that the fields are defined even if the read below fails, which is logged without
    // ending the call. A pixel format of 0 is then replaced by YUV420SP.
    MiDivpOutputAttr o{};
    int r = MI_DIVP_GetOutputPortAttr(port->s32ChnId, &o);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_DIVP_GetOutputPortAttr DivpChn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
    o.width = std::max(w, 64);
    o.height = std::max(h, 4);
    o.compress = 0;
    if (o.pixelFormat == 0) o.pixelFormat = MI_PIXFMT_YUV420SP;
    r = MI_DIVP_SetOutputPortAttr(port->s32ChnId, &o);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_DIVP_SetOutputPortAttr DivpChn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
    return r;
  }
  MEDIA_ERR("[%s@%d] unsupport mod id[%#x] error", __func__, __LINE__,
            static_cast<unsigned>(port->enModId));
  return -1;
}

// crop is {enable, unit, x, y, width, height}. Unit 0 means thousandths of srcW and srcH, any
// other unit means pixels, and the source size matters for unit 0 alone. With a null crop or
// enable 0, a rectangle of zeros is passed on.
int media_PortSetCrop(const MediaChnPort *port, const int crop[6], int srcW, int srcH) {
  if (port == nullptr) {
    MEDIA_ERR("[%s@%d] invalid param error", __func__, __LINE__);
    return -1;
  }
  int64_t x = 0, y = 0, w = 0, h = 0;
  if (crop != nullptr && crop[0] != 0) {
    if (crop[1] == 0) {
      if (srcW == 0 || srcH == 0) {
        MEDIA_ERR("[%s@%d] size error, srcW: %d srcH: %d", __func__, __LINE__, srcW, srcH);
        return -1;
      }
      // x and y are kept as half offsets and doubled later, which makes the result even. For {1,
      // 0, 250, 250, 500, 500} on 1920 x 1080, x is 240, y is 135, w is 960 and h is 540; the
      // final rectangle is 960 x 540 at 480, 270. The 64-bit products avoid overflow.
      x = static_cast<int64_t>(crop[2]) * srcW / 2000;
      y = static_cast<int64_t>(crop[3]) * srcH / 2000;
      w = (static_cast<int64_t>(srcW) * crop[4] / 2000) * 2;
      h = (static_cast<int64_t>(crop[5]) * srcH / 2000) * 2;
    } else {
      x = crop[2] / 2;
      y = crop[3] / 2;
      w = crop[4] & ~1;
      h = crop[5] & ~1;
    }
    // The right and bottom edges are noted before the size is raised to its minimum of 64 x 4, so
    // a small crop grows to the left and upwards. In pixels, x 100 with width 30 ends at 130 and
    // becomes x 66 with width 64. x 10 with width 30 would start at -24 and is moved to 0.
    int64_t right = 2 * x + w, bottom = 2 * y + h;
    if (w < 64) w = 64;
    if (h < 4) h = 4;
    x = std::max<int64_t>(((right - w) / 2) * 2, 0);
    y = std::max<int64_t>(((bottom - h) / 2) * 2, 0);
  }
  MiRect rc{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
  if (port->enModId == MEDIA_MOD_DIVP) {
    MEDIA_INFO("[%s@%d] set divp crop size divpchn[%d] xywh[%d, %d, %u, %u]", __func__, __LINE__,
               port->s32ChnId, rc.x, rc.y, static_cast<unsigned>(rc.width),
               static_cast<unsigned>(rc.height));
    // Besides the crop, this resets mirror, flip, rotation, diMode and tnrLevel to 0 on each call.
    // A caller that needs one of them must set it again afterwards.
    MiDivpChnAttr a{};
    int r = MI_DIVP_GetChnAttr(port->s32ChnId, &a);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_DIVP_GetChnAttr DivpChn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
    a.crop = rc;
    a.mirror = a.flip = 0;
    a.rotate = a.diMode = a.tnrLevel = 0;
    r = MI_DIVP_SetChnAttr(port->s32ChnId, &a);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_DIVP_SetChnAttr DivpChn[%d] error[%#x]", __func__, __LINE__,
                port->s32ChnId, static_cast<unsigned>(r));
    return r;
  }
  // On a display port the crop becomes the zoom window of the layer in s32DevId and the port in
  // s32ChnId.
  if (port->enModId == MEDIA_MOD_DISP) {
    MEDIA_INFO("[%s@%d] set vo zoom in size vochn[%d, %d] xywh[%d, %d, %u, %u]", __func__,
               __LINE__, port->s32DevId, port->s32ChnId, rc.x, rc.y,
               static_cast<unsigned>(rc.width), static_cast<unsigned>(rc.height));
    int r = MI_DISP_SetZoomInWindow(port->s32DevId, port->s32ChnId, &rc);
    if (r != 0)
      MEDIA_ERR("[%s@%d] MI_DISP_SetZoomInWindow vochn[%d, %d] error[%#x]", __func__, __LINE__,
                port->s32DevId, port->s32ChnId, static_cast<unsigned>(r));
    return r;
  }
  MEDIA_ERR("[%s@%d] unsupport mod id[%#x] error", __func__, __LINE__,
            static_cast<unsigned>(port->enModId));
  return -1;
}

}  // extern "C"
