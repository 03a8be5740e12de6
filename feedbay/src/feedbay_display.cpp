// Display binding of a channel's preview: up to 16 host displays per
// channel, their rectangles scaled from the 1920 x 1080 reference space to
// the stream, zoom, the choice of the stream shown, the decoder check and the
// snapshot. Each runs in the host's thread; bind, unbind, zoom, the stream
// choice and the snapshot hold the record's mutex (the callers take it for
// bind), which the preview worker holds while it feeds the displays. Key-frame
// requests and the no-video notice made meanwhile go out once it is let go.
#include <cstdlib>
#include <cstring>

#include "feedbay_internal.h"
#include "other.h"
#include "other_osd.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_vca.h"

// With logging off the macro yields -1 and never evaluates its arguments, so nothing with a needed
// side effect may be passed to it.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

int g_iIpSnapLocal = 0;

namespace {

constexpr int kRefWidth = 1920, kRefHeight = 1080;
constexpr int kSnapHold = 120;  // seconds a snapshot message blocks a newer one
// Channels whose host number reaches this value skip the analysis override in
// inner_CmdChangePreviewStream.
constexpr int kFirstHostChannel = 10000;

int ld(const qx::Shared<int32_t> &w) { return w.load(); }

// Live bindings are packed in slots 0 to m_iTVoNum - 1. The index is good only while the record
// mutex is held, since an unbind moves entries.
int find_bin(const TIpChan *c, const TVo *vo) {
  for (int i = 0; i < c->m_iTVoNum.load() && i < FEEDBAY_MAX_DISPLAYS; ++i)
    if (c->m_tVoBin[i].m_pVo == vo) return i;
  return -1;
}

// The product is taken in 64 bits so it cannot overflow before the division, which then cuts
// towards zero: 100 on a 352 wide stream gives 35200 / 1920 = 18.
int scale(int v, int size, int ref) {
  return static_cast<int>(static_cast<long long>(v) * size / ref);
}

// Snapshot kinds a display can take a local picture of.
bool snap_kind(int kind) { return kind == 0 || kind == 1 || kind == 3 || kind == 21; }

// The host hands the channel record back as the request's owner.
int snap_done(void *owner, void *reserved, void *result) {
  return feedbay_SnapShotBack(static_cast<TIpChan *>(owner), reserved, result);
}

}  // namespace

// The output is zeroed first, so an unknown stream size or a missing input leaves an all-zero
// rectangle. On a 704 x 576 stream, a left of 960 becomes 352 and a height of 540 becomes 288.
void inner_ScaleDisplayRect(TIpChan *chan, QxVoRect *out, const FeedbayRect *in) {
  LOGI("c->m_iVideoSize = %d", ld(chan->m_iVideoSize));
  std::memset(out, 0, sizeof *out);
  const int w = ld(chan->m_iWidth), h = ld(chan->m_iHeight);
  if (w == 0 || h == 0 || in == nullptr) return;
  out->m_iTop = scale(in->m_iTop, h, kRefHeight);
  out->m_iHeight = scale(in->m_iHeight, h, kRefHeight);
  out->m_iLeft = scale(in->m_iLeft, w, kRefWidth);
  out->m_iWidth = scale(in->m_iWidth, w, kRefWidth);
}

// The caller must hold the record mutex, as nothing here takes it. A missing display, a full table
// and a display that is already bound all give -1 and leave the table as it was.
int BindVOToChan(TIpChan *c, const TVoBindRequest *req) {
  LOGI("%s(%d) IpChn Bind Vo start. chn:%d vonum:%d ", __func__, __LINE__, c->m_iLogicNo,
       c->m_iTVoNum.load());
  int r = -1;
  TVo *vo = req != nullptr ? req->m_pVo : nullptr;
  if (vo == nullptr || c->m_iTVoNum.load() >= FEEDBAY_MAX_DISPLAYS) {
    LOGI("%s(%d) IpChn Bind Vo end. chn:%d vonum:%d ", __func__, __LINE__, c->m_iLogicNo,
         c->m_iTVoNum.load());
    return -1;
  }
  if (find_bin(c, vo) >= 0) return -1;

  // The new entry goes into the slot just past the live ones and is filled before the count takes
  // it in.
  TVoBin &b = c->m_tVoBin[c->m_iTVoNum.load()];
  std::memset(&b, 0, sizeof b);
  b.m_pVo = vo;
  if (req->m_pRect != nullptr) {
    inner_ScaleDisplayRect(c, &b.m_tRect, req->m_pRect);
    // The pointer aims into the slot itself and stays NULL when no rectangle was given. Whoever
    // moves an entry to another slot has to set it again.
    b.m_ptRect = &b.m_tRect;
  }
  c->m_iTVoNum.add(1);
  inner_PreviewWake();

  TIpChan *s = c->m_pSIpChan.load();
  // The second stream counts as shown only when it is both chosen and connected; otherwise the
  // decoder is set up from the main record's figures.
  const bool subShown = s != nullptr && ld(s->m_iSata) == 2 && ld(c->m_iPreviewStream) == 1;
  // Only the first display of a connected channel sets up the decoder. Later ones share it and
  // just have their area applied.
  if (c->m_iTVoNum.load() == 1 && ld(c->m_iSata) == 2) {
    const TIpChan *src = subShown ? s : c;
    TVdecPara p{ld(src->m_iVencType), 0, ld(src->m_iHeight), ld(src->m_iWidth), ld(src->m_iFrameRate)};
    TVdecChan *dec = c->m_pVDecChan.load();
    // A decoder left from an earlier binding is kept when encoder, height and width all match. A
    // different frame rate alone does not replace it.
    if (dec != nullptr && dec->m_tPara.m_iVencType == p.m_iVencType &&
        dec->m_tPara.m_iHeight == p.m_iHeight && dec->m_tPara.m_iWidth == p.m_iWidth) {
      inner_ApplyArea(c, vo, p.m_iWidth, p.m_iHeight);
    } else {
      inner_FreeVdecChan(c);
      dec = inner_CreateVdecChan(c, &p, c->m_iLogicNo);
    }
    if (dec == nullptr) {
      LOGE("%s(%d):media_CreateVdecChannel  error! ", __func__, __LINE__);
      // This branch runs only while the count is 1, so slot 0 is the entry just added. Clearing it
      // and the count takes the binding back completely.
      std::memset(&c->m_tVoBin[0], 0, sizeof c->m_tVoBin[0]);
      c->m_iVDecState.store(-1);
      c->m_iTVoNum.store(0);
      LOGI("%s(%d) IpChn Bind Vo end. chn:%d vonum:%d ", __func__, __LINE__, c->m_iLogicNo, 0);
      return -1;
    }
    c->m_iVDecState.store(0);
    // A decoder can start only at a key frame, so the chosen stream is asked for one instead of
    // leaving the display empty until the next regular one.
    if (ld(c->m_iPreviewStream) == 1) {
      if (s != nullptr) inner_ForceIFrame(s);
    } else {
      inner_ForceIFrame(c);
    }
  } else if (TVdecChan *dec = c->m_pVDecChan.load()) {
    // The area follows the size the decoder was created with, not the record's current width and
    // height, which may have changed since.
    inner_ApplyArea(c, vo, dec->m_tPara.m_iWidth, dec->m_tPara.m_iHeight);
  }

  TVdecChan *dec = c->m_pVDecChan.load();
  if (dec != nullptr) {
    LOGI("%s(%d):pIpChan->m_pVDecChan!=NULL", __func__, __LINE__);
    inner_VoStatus(vo, TVO_STATUS_NO_VIDEO);
    r = 0;
    if (vo->Bind(vo, 1, dec->m_iHandle, b.m_ptRect) != 0) {
      LOGE("%s(%d): Vdec Bind Vo error!", __func__, __LINE__);
      std::memset(&c->m_tVoBin[c->m_iTVoNum.load() - 1], 0, sizeof(TVoBin));
      if (c->m_iTVoNum.sub(1) == 0) {
        inner_FreeVdecChan(c);
        c->m_iVDecState.store(0);
        r = -1;
      }
    }
    if (r == 0) {
      vo->SetFrameRate(vo, ld(c->m_iFrameRate));
      vo->ShowStatus(vo, TVO_STATUS_SHOWING);
    }
  } else {
    LOGI("%s(%d):pIpChan->m_pVDecChan==NULL, will going to osd NoVideo!", __func__, __LINE__);
    vo->ShowStatus(vo, TVO_STATUS_NO_VIDEO);
    vo->ShowStatus(vo, TVO_STATUS_SHOWING);
    // Having no decoder is not a failure: the display stays in the table and the bind answers 0.
    r = 0;
    // The host is told only for a channel that is configured but not connected, and only when the
    // display's own state word is 0.
    if (ld(c->m_iSata) != 2 && inner_Configured(c) &&
        __atomic_load_n(&vo->m_sState, __ATOMIC_RELAXED) == 0)
      inner_TellNoVideo(c);
  }
  LOGI("%s(%d) IpChn Bind Vo end. chn:%d vonum:%d ", __func__, __LINE__, c->m_iLogicNo,
       c->m_iTVoNum.load());
  return r;
}

// Takes the mutex itself, unlike the bind. Unbinding a display that is not in the table answers 0,
// so a repeated call does no harm. The decoder is left in place even when the last display goes;
// inner_CheckVdecDestroy reports that state.
int UnBindVOToChan(TIpChan *c, TVo *vo) {
  LOGI("%s(%d) stop ip preview,it means unbind.", __func__, __LINE__);
  ChanLock lock(c);
  if (vo == nullptr) return -1;
  const int i = find_bin(c, vo);
  if (i < 0) return 0;
  const int last = c->m_iTVoNum.load() - 1;
  // The last entry fills the gap so the live slots stay packed: removing A from A, B, C leaves C,
  // B. Slot order is therefore not binding order.
  if (i != last) {
    TVoBin &to = c->m_tVoBin[i];
    const TVoBin &from = c->m_tVoBin[last];
    to.m_pVo = from.m_pVo;
    to.m_tRect = from.m_tRect;
    // Copying the pointer as it stands would leave it aimed at the old slot, which is cleared just
    // below.
    to.m_ptRect = from.m_ptRect != nullptr ? &to.m_tRect : nullptr;
  }
  std::memset(&c->m_tVoBin[last], 0, sizeof(TVoBin));
  c->m_iTVoNum.sub(1);
  vo->UnBind(vo);
  vo->ShowStatus(vo, TVO_STATUS_NO_VIDEO);
  vo->ShowStatus(vo, TVO_STATUS_UNBOUND);
  return 0;
}

// The display must already be bound to this channel. While the stream size is unknown the scaled
// rectangle is all zeros, and it is handed to the display like that.
int inner_Zoom(TIpChan *c, const TVoBindRequest *req) {
  TVo *vo = req != nullptr ? req->m_pVo : nullptr;
  if (vo == nullptr || req->m_pRect == nullptr) return -1;
  ChanLock lock(c);  // the bindings move under it
  if (find_bin(c, vo) < 0) return -1;
  const FeedbayRect &in = *req->m_pRect;
  LOGI("pIpChan->m_iVideoSize = %d", ld(c->m_iVideoSize));
  LOGI("%s(%d): %d %d %d %d", __func__, __LINE__, in.m_iLeft, in.m_iTop, in.m_iWidth, in.m_iHeight);
  QxVoRect r;
  inner_ScaleDisplayRect(c, &r, &in);
  return vo->Zoom(vo, &r);
}

// Gives -1 when a decoder is left without displays and 0 otherwise. No lock is taken and the two
// words are read one after the other, so the answer may be outdated once the caller has it.
int inner_CheckVdecDestroy(TIpChan *c) {
  const int n = c->m_iTVoNum.load();
  void *dec = c->m_pVDecChan.load();
  LOGI("%s : pIpChan->m_iTVoNum = %d, m_pVDecChan = %p\n", __func__, n, dec);
  return n == 0 && dec != nullptr ? -1 : 0;
}

int inner_CmdChangePreviewStream(TIpChan *c, int stream) {
  ChanLock lock(c);
  int chnType;
  {
    // The field lock is taken inside the record mutex and held just for this one read.
    FieldLock f(c);
    chnType = c->m_FeedbayInfor.m_iChnType;
  }
  if (chnType == 1) {
    LOGI("%s, %d, m_iChnType=%d", __func__, __LINE__, chnType);
    return 0;
  }
  if (c->m_pSIpChan.load() == nullptr) return -1;
  int want = stream;
  // Enabled analysis overrides the request: stream 1 asked for with enable at 1 becomes stream 0.
  // The stored flag is refreshed only when the query answers 0.
  if (c->m_iHostChanNo < kFirstHostChannel) {
    int enable = ld(c->m_iVcaEnable);
    if (vca_GetChannelEnable(c->m_iLogicNo, &enable) == 0)
      c->m_iVcaEnable.store(enable);
    if (enable == 1) {
      LOGI("%s, %d, m_iLogicNo = %d, m_iVcaEnable = %d", __func__, __LINE__, c->m_iLogicNo, enable);
      want = 0;
    }
  }
  if (ld(c->m_iPreviewStream) == want) return 0;
  // Both records get the choice before the change counter is raised. The release order lets a
  // reader that acquires the new count see the new stream too.
  c->m_iPreviewStream.store(want);
  c->m_pSIpChan.load()->m_iPreviewStream.store(want);
  c->m_iStreamChange.add(1, std::memory_order_release);
  inner_PreviewWake();
  return 0;
}

// A 0 means the request was accepted, not that the picture exists. From then on the record holds
// the message; after any other answer it still belongs to the caller.
int inner_Snap(TIpChan *c, void *message) {
  if (message == nullptr) return -1;
  const int now = fb_get_uptime();
  LOGI("%s(%d):chan:%d", __func__, __LINE__, c->m_iLogicNo);
  // The camera takes the picture (a mode no attribute sets): its command
  // goes to the plug-in after the record mutex is let go.
  TIpChan *camera = nullptr;
  void *arg = nullptr;
  {
    ChanLock lock(c);
    // This and the following checks come before the message is stored, so a refusal by them
    // changes nothing in the record.
    if (c->m_pMchan.load() == nullptr || c->m_pModule.load() == nullptr) {
      LOGE("%s(%d):error  NULL==pIpChan->m_pMchan||NULL==pIpChan->m_pModule", __func__, __LINE__);
      return -1;
    }
    void *held = c->m_pSnapMsg.load();
    // A message stored at uptime 1000 blocks others up to 1119; at 1120 the difference is 120 and
    // the newer one replaces it.
    if (held != nullptr && now - c->m_iSnapTime < kSnapHold) {
      LOGE("%s(%d):error  NULL!=pIpChan->m_pSnapMsg!", __func__, __LINE__);
      return -1;
    }
    if (c->m_pVDecChan.load() == nullptr) {
      LOGE("%s(%d):error NULL==pIpChan->m_pVDecChan", __func__, __LINE__);
      return -1;
    }
    if (ld(c->m_iSata) != 2) {
      LOGE("%s(%d):error CONNECT_SUCCESS!=pIpChan->m_iSata", __func__, __LINE__);
      return -1;
    }
    LOGI("%s %d pIpChan->m_iSnapIpcNvr is %d", __func__, __LINE__, c->m_iSnapIpcNvr);
    // A message older than the hold is stale: its picture never came.
    held = c->m_pSnapMsg.exchange(message);
    if (held != nullptr) qxmem_GlobalFree(held);
    c->m_iSnapTime = now;

    // A refused request leaves the message with the host.
    auto refuse = [&](int r) {
      c->m_pSnapMsg.store(nullptr);
      return r;
    };
    if (c->m_iSnapIpcNvr != 0) {
      if (inner_ServerType(c) == 0) {
        TIpChan *pic = c->m_pPicIpChan.load();
        if (pic == nullptr) return refuse(-1);
        // The same number is stored in the picture record and sent as the command argument. It
        // travels as a pointer value and must never be dereferenced.
        const int id = std::rand();
        pic->m_iSnapId.store(id);
        LOGI("%s %d pIpChan %p m_s32SnapID = %d", __func__, __LINE__, static_cast<void *>(pic), id);
        arg = reinterpret_cast<void *>(static_cast<intptr_t>(id));
      }
      camera = c;
    } else {
      // Each failure below has to clear this flag again. After an accepted request it is still set
      // on return.
      __atomic_store_n(&g_iSnapBusy, 1, __ATOMIC_RELAXED);
      TVo *vo = nullptr;
      // The first display in slot order with a suitable kind takes the picture.
      for (int i = 0; i < c->m_iTVoNum.load() && vo == nullptr; ++i) {
        TVo *v = c->m_tVoBin[i].m_pVo;
        if (v != nullptr && snap_kind(v->m_iKind)) vo = v;
      }
      if (vo == nullptr) {
        LOGE("%s(%d):error NULL==pIpChan->pVo", __func__, __LINE__);
        __atomic_store_n(&g_iSnapBusy, 0, __ATOMIC_RELAXED);
        return refuse(-1);
      }
      TIpChan *s = c->m_pSIpChan.load();
      const TIpChan *src = s != nullptr && ld(s->m_iSata) == 2 && ld(c->m_iPreviewStream) == 1 ? s : c;
      QxVoSnapRequest req;
      std::memset(&req, 0, sizeof req);
      req.m_iMode = 2;
      req.m_iKind = vo->m_iKind;
      req.m_iDev = vo->m_iDev;
      req.m_iWidth = ld(src->m_iWidth);
      req.m_iHeight = ld(src->m_iHeight);
      // The message is untyped bytes, so the word is copied out rather than read through a cast
      // pointer that might be misaligned.
      std::memcpy(&req.m_iMsgWord, static_cast<const unsigned char *>(message) + FEEDBAY_SNAPMSG_WORD_AT,
                  sizeof req.m_iMsgWord);
      req.m_pCallback = snap_done;
      const int r = QxVo_Snapshot(vo, &req, c);
      if (r != 0) {
        __atomic_store_n(&g_iSnapBusy, 0, __ATOMIC_RELAXED);
        LOGE("%s(%d):QxVo_Snapshot() error.", __func__, __LINE__);
        return refuse(r);
      }
      __atomic_add_fetch(&g_iIpSnapLocal, 1, __ATOMIC_RELAXED);
      return 0;
    }
  }
  // Only the camera path gets here, as the local one returned under the lock. A link that cannot
  // be had counts as a failed command.
  SlotLink link(camera);
  const int r = link ? feedbay_module_DoCmd(link.module, link.handle, IPCHAN_CMD_SNAPSHOT, arg) : -1;
  if (r != 0) {
    LOGE("%s %d Snap CMD failed.", __func__, __LINE__);
    // The message is the host's again, unless the picture came meanwhile.
    void *mine = message;
    c->m_pSnapMsg.cas(mine, nullptr);
    return r;
  }
  return 0;
}
