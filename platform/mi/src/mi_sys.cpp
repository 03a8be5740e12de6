// System module of the model: binds, PTS, memory, port buffers and blits.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "model.h"

using mim::Fmt;
using mim::Model;
using mim::PortText;

namespace {

// Serves the calls that cut across modules: port binds, timestamps, MMA blocks with their
// mappings, and the buffers that carry frames in and out of ports. A buffer call allocates a
// block, records it in m.bufs under a new handle and describes it to the caller; a put or an
// inject takes the handle back and frees the block. Frames going out are copied from a queue or
// display port by GiveOut, and frames coming in are rebuilt by FrameOf and passed to m.Arrive. The
// state belongs to the Model and is changed under m.lock.
constexpr int kSys = MI_MOD_SYS;
using Lock = std::lock_guard<std::recursive_mutex>;

// A true result also means the pointer is not null, so callers may read it afterwards. Each module
// has its own device and channel range and unlisted modules are refused; portId is not looked at
// here.
bool ValidPort(const MiChnPort *p) {
  if (p == nullptr || p->devId < 0 || p->chnId < 0) return false;
  switch (p->modId) {
    case MI_MOD_VDEC: return p->devId == 0 && p->chnId < mim::kVdecChns;
    case MI_MOD_DIVP: return p->devId == 0 && p->chnId < mim::kDivpChns;
    case MI_MOD_VDISP: return p->devId == 0 && p->chnId < 16;
    case MI_MOD_DISP: return (p->devId == 0 && p->chnId < mim::kLayerPorts) ||
                             (p->devId == 1 && p->chnId < 16);
    case MI_MOD_AI: return p->devId < 8 && p->chnId < 16;  // audio input frames
    default: return false;
  }
}

// Bytes of a frame buffer of the format: plane sizes and strides. Lines
// are padded to whole multiples of 16 pixels, as the hardware lays them out.
bool Layout(int format, int w, int h, uint32_t *plane0, uint32_t *plane1, int *stride) {
  // The limit keeps the sizes within 32 bits: 8192 x 8192 at 4 bytes a pixel is 268435456 bytes.
  // On false the outputs are not written.
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
  int bpp = mim::BytesPerPixel(format);
  if (bpp == 0) return false;
  // Rounds up to a multiple of 16: 1921 becomes 1936 and 1920 stays 1920. The chroma plane takes
  // (h + 1) / 2 lines of that many bytes, so 1080 lines need 540 and 5 lines need 3.
  int w16 = (w + 15) & ~15;
  *stride = w16 * bpp;
  *plane0 = static_cast<uint32_t>(*stride) * static_cast<uint32_t>(h);
  *plane1 = format == MI_PIXFMT_YUV420SP ? static_cast<uint32_t>(w16) * ((h + 1) / 2) : 0;
  return true;
}

// Hands out a frame as an output buffer of `port`: a copy in MMA memory.
void GiveOut(Model &m, const MiChnPort &port, const mim::FramePtr &f, MiBufInfo *info,
             MiBufHandle *handle) {
  // The record keeps the frame pointer beside the copied pixels, so that FrameOf can give the
  // origin and sequence number back if the buffer is later injected into another port.
  mim::Buf b;
  b.port = port;
  b.frame = f;
  b.size = static_cast<uint32_t>(f->pixels.size());
  b.phy[0] = m.Alloc(b.size);
  b.phy[1] = b.phy[0] + f->planeOffset[1];
  std::memcpy(m.Host(b.phy[0], b.size), f->pixels.data(), b.size);
  MiBufInfo &i = b.info;
  i = MiBufInfo{};
  i.pts = f->pts;
  i.pixelFormat = f->format;
  i.width = f->width;
  i.height = f->height;
  i.stride[0] = f->stride[0];
  i.stride[1] = f->stride[1];
  i.phyAddr[0] = b.phy[0];
  // A second plane offset of 0 means a single-plane frame; its second address is reported as 0 and
  // null instead of repeating the first.
  i.phyAddr[1] = f->planeOffset[1] ? b.phy[1] : 0;
  i.virAddr[0] = m.Host(b.phy[0], 0);
  i.virAddr[1] = f->planeOffset[1] ? m.Host(b.phy[1], 0) : nullptr;
  i.origin = f->origin;
  i.seq = f->seq;
  *info = i;
  *handle = m.nextBuf++;
  // From here the handle owns the block at phy[0], until ChnOutputPortPutBuf or ChnPortInjectBuf
  // frees it.
  m.bufs[*handle] = b;
}

}  // namespace

extern "C" {

int MI_SYS_Init(void) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_Init", -1);
  if (r == 0) m.sysInit = true;
  return m.Result("MI_SYS_Init", "", -1, r);
}

int MI_SYS_GetVersion(MiSysVersion *v) {
  Model &m = Model::Get();
  int r = m.TakeFault("MI_SYS_GetVersion", -1);
  if (r == 0 && v == nullptr) r = MIM_ERR(kSys, MI_REASON_NULL_PTR);
  if (r == 0) std::snprintf(v->text, sizeof v->text, "mimodel-1.0");
  return m.Result("MI_SYS_GetVersion", "", -1, r);
}

int MI_SYS_GetCurPts(uint64_t *pts) {
  Model &m = Model::Get();
  int r = m.TakeFault("MI_SYS_GetCurPts", -1);
  if (r == 0 && pts == nullptr) r = MIM_ERR(kSys, MI_REASON_NULL_PTR);
  if (r == 0) {
    // The result is ptsBase plus the steady clock in microseconds, so a base of 1000 moves each
    // reading up by 1000, and changes of the wall clock have no effect.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    Lock g(m.lock);
    *pts = m.ptsBase + static_cast<uint64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  }
  return m.Result("MI_SYS_GetCurPts", "", -1, r);
}

int MI_SYS_InitPtsBase(uint64_t base) {
  Model &m = Model::Get();
  int r = m.TakeFault("MI_SYS_InitPtsBase", -1);
  if (r == 0) {
    Lock g(m.lock);
    m.ptsBase = base;
  }
  return m.Result("MI_SYS_InitPtsBase", Fmt("%#llx", static_cast<unsigned long long>(base)), -1, r);
}

// Changes no clock: the value goes only into the argument text.
int MI_SYS_SyncPts(uint64_t pts) {
  Model &m = Model::Get();
  int r = m.TakeFault("MI_SYS_SyncPts", -1);
  return m.Result("MI_SYS_SyncPts", Fmt("%#llx", static_cast<unsigned long long>(pts)), -1, r);
}

int MI_SYS_BindChnPort2(const MiChnPort *src, const MiChnPort *dst, uint32_t srcRate,
                        uint32_t dstRate, int linkType, uint32_t linkParam) {
  Model &m = Model::Get();
  Lock g(m.lock);
  // TakeFault runs before the arguments are checked, so a null port has to be turned into channel
  // -1 here.
  int r = m.TakeFault("MI_SYS_BindChnPort2", dst ? dst->chnId : -1);
  if (r == 0 && (!ValidPort(src) || !ValidPort(dst) || linkType != MI_LINK_FRAME))
    r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  if (r == 0 && src->modId == dst->modId) r = MIM_ERR(kSys, MI_REASON_NOT_SUPPORT);
  // Binds are keyed by destination: an input has one source, while one source may feed several
  // inputs. Binding a taken destination again fails even with the same source.
  if (r == 0 && m.binds.count(Model::Key(*dst))) r = MIM_ERR(kSys, MI_REASON_EXIST);
  // Only the source port is stored; the rates and link parameter appear in the argument text
  // alone.
  if (r == 0) m.binds[Model::Key(*dst)] = *src;
  return m.Result("MI_SYS_BindChnPort2",
                  PortText(src) + "->" + PortText(dst) +
                      Fmt(" %u %u %d %u", srcRate, dstRate, linkType, linkParam),
                  -1, r);
}

int MI_SYS_UnBindChnPort(const MiChnPort *src, const MiChnPort *dst) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_UnBindChnPort", dst ? dst->chnId : -1);
  if (r == 0 && (!ValidPort(src) || !ValidPort(dst))) r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) {
    auto it = m.binds.find(Model::Key(*dst));
    // Both ends must match. Naming the right destination with another source gives UNEXIST and
    // leaves the bind standing.
    if (it == m.binds.end() || Model::Key(it->second) != Model::Key(*src))
      r = MIM_ERR(kSys, MI_REASON_UNEXIST);
    else
      m.binds.erase(it);
  }
  return m.Result("MI_SYS_UnBindChnPort", PortText(src) + "->" + PortText(dst), -1, r);
}

int MI_SYS_SetChnOutputPortDepth(const MiChnPort *port, uint32_t user, uint32_t total) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_SetChnOutputPortDepth", port ? port->chnId : -1);
  // The depths must satisfy user <= total <= 16. A valid port of a module other than the decoder
  // or scaler passes and nothing is stored for it.
  if (r == 0 && (!ValidPort(port) || user > total || total > 16))
    r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  if (r == 0 && port->modId == MI_MOD_VDEC) {
    mim::Vdec &v = m.vdec[port->chnId];
    if (!v.created) {
      r = MIM_ERR(MI_MOD_VDEC, MI_REASON_UNEXIST);
    } else {
      // Lowering the depth takes effect at once, dropping the oldest frames: with 5 queued and a
      // user depth of 2, the first 3 go, and a depth of 0 empties the queue.
      v.userDepth = static_cast<int>(user);
      v.totalDepth = static_cast<int>(total);
      while (v.outQueue.size() > user) v.outQueue.pop_front();
    }
  } else if (r == 0 && port->modId == MI_MOD_DIVP) {
    mim::Divp &d = m.divp[port->chnId];
    // The scaler keeps frames on port 0 alone, so another port number fails like a channel that
    // was not created.
    if (!d.created || port->portId != 0) {
      r = MIM_ERR(MI_MOD_DIVP, MI_REASON_UNEXIST);
    } else {
      d.userDepth = static_cast<int>(user);
      d.totalDepth = static_cast<int>(total);
      while (d.outQueue.size() > user) d.outQueue.pop_front();
    }
  }
  return m.Result("MI_SYS_SetChnOutputPortDepth", PortText(port) + Fmt(" %u %u", user, total), -1,
                  r);
}

int MI_SYS_MMA_Alloc(const char *heap, uint32_t size, uint64_t *phy) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_MMA_Alloc", -1);
  if (r == 0 && (phy == nullptr || size == 0)) r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  // Exactly 256 MiB is still accepted. The heap name plays no part in the allocation.
  if (r == 0 && size > 256u * 1024 * 1024) r = MIM_ERR(kSys, MI_REASON_NOMEM);
  if (r == 0) *phy = m.Alloc(size);
  return m.Result("MI_SYS_MMA_Alloc", Fmt("%s %u", heap ? heap : "null", size), -1, r);
}

int MI_SYS_MMA_Free(uint64_t phy) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_MMA_Free", -1);
  if (r == 0) {
    // The lookup needs the exact start address of a block; an address inside one gives UNEXIST.
    auto it = m.blocks.find(phy);
    if (it == m.blocks.end())
      r = MIM_ERR(kSys, MI_REASON_UNEXIST);
    else if (it->second.maps > 0)
      r = MIM_ERR(kSys, MI_REASON_BUSY);  // still mapped
    else
      m.Free(phy);
  }
  return m.Result("MI_SYS_MMA_Free", Fmt("%#llx", static_cast<unsigned long long>(phy)), -1, r);
}

int MI_SYS_Mmap(uint64_t phy, uint32_t size, void **vir, int cached) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_Mmap", -1);
  uint8_t *host = nullptr;
  if (r == 0 && (vir == nullptr || size == 0)) r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  if (r == 0 && (host = m.Host(phy, size)) == nullptr) r = MIM_ERR(kSys, MI_REASON_UNEXIST);
  // Mappings are keyed by host address, so the same start cannot be mapped twice, even with
  // another size. Different offsets of one block can be mapped side by side, each adding to its
  // count.
  if (r == 0 && m.maps.count(host)) r = MIM_ERR(kSys, MI_REASON_EXIST);
  if (r == 0) {
    *vir = host;
    m.maps[host] = {phy, size};
    // upper_bound finds the first block that starts after phy, and one step back is the block
    // holding it: with blocks at 0x1000 and 0x3000, address 0x1800 leads to the first. The step
    // back relies on Host having accepted the address above.
    auto it = --m.blocks.upper_bound(phy);
    ++it->second.maps;
  }
  return m.Result("MI_SYS_Mmap",
                  Fmt("%#llx %u %d", static_cast<unsigned long long>(phy), size, cached), -1, r);
}

int MI_SYS_Munmap(void *vir, uint32_t size) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_Munmap", -1);
  if (r == 0) {
    auto it = m.maps.find(vir);
    // The size must equal the mapped one; part of a mapping cannot be released.
    if (it == m.maps.end() || it->second.second != size) {
      r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
    } else {
      auto b = m.blocks.upper_bound(it->second.first);
      // Steps back to the block that holds the address, as in Mmap, then lowers its count.
      // MMA_Free refuses the block until the count is 0 again.
      if (b != m.blocks.begin()) --(--b)->second.maps;
      m.maps.erase(it);
    }
  }
  return m.Result("MI_SYS_Munmap", Fmt("%u", size), -1, r);
}

// Decoder and scaler ports hand out their kept frames, oldest first; a
// display port hands out a copy of the frame it shows.
int MI_SYS_ChnOutputPortGetBuf(const MiChnPort *port, MiBufInfo *info, MiBufHandle *handle) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_ChnOutputPortGetBuf", port ? port->chnId : -1);
  if (r == 0 && (!ValidPort(port) || port->modId == MI_MOD_VDISP || !info || !handle))
    r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  mim::FramePtr f;
  if (r == 0) {
    std::deque<mim::FramePtr> *queue = nullptr;
    if (port->modId == MI_MOD_VDEC) queue = &m.vdec[port->chnId].outQueue;
    if (port->modId == MI_MOD_DIVP) queue = &m.divp[port->chnId].outQueue;
    // A queued frame is removed when taken, so the next call gets the following one. The display
    // branch leaves its frame in place, and repeated calls may copy the same one. There is no
    // waiting: without a frame the call ends with BUF_EMPTY.
    if (queue != nullptr && !queue->empty()) {
      f = queue->front();
      queue->pop_front();
    } else if (mim::Port *p = m.DispPortOf(*port)) {
      f = p->frame;
    }
    if (!f) r = MIM_ERR(kSys, MI_REASON_BUF_EMPTY);
  }
  if (r == 0) GiveOut(m, *port, f, info, handle);
  return m.Result("MI_SYS_ChnOutputPortGetBuf", PortText(port), -1, r);
}

int MI_SYS_ChnOutputPortPutBuf(MiBufHandle handle) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_ChnOutputPortPutBuf", -1);
  auto it = m.bufs.find(handle);
  // Handles from ChnInputPortGetBuf are refused here, and so is a handle already returned, since
  // its record is gone.
  if (r == 0 && (it == m.bufs.end() || it->second.input)) r = MIM_ERR(kSys, MI_REASON_UNEXIST);
  if (r == 0) {
    // Both planes lie in one block, so freeing the first address releases them together.
    m.Free(it->second.phy[0]);
    m.bufs.erase(it);
  }
  return m.Result("MI_SYS_ChnOutputPortPutBuf", Fmt("%llu", static_cast<unsigned long long>(handle)),
                  -1, r);
}

int MI_SYS_ChnInputPortGetBuf(const MiChnPort *port, const MiBufConf *conf, MiBufInfo *info,
                              MiBufHandle *handle, int timeoutMs) {
  Model &m = Model::Get();
  // A unique_lock is needed because the wait below must release the mutex. The wait undoes one
  // level of the recursive lock, so a caller already holding m.lock would keep other threads out
  // while it sleeps.
  std::unique_lock<std::recursive_mutex> g(m.lock);
  int r = m.TakeFault("MI_SYS_ChnInputPortGetBuf", port ? port->chnId : -1);
  uint32_t p0 = 0, p1 = 0;
  int stride = 0;
  // Layout stands last so that conf is known not to be null; it also fills the plane sizes and
  // stride used below.
  if (r == 0 && (!ValidPort(port) || !conf || !info || !handle ||
                 !Layout(conf->pixelFormat, conf->width, conf->height, &p0, &p1, &stride)))
    r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  if (r == 0 && m.inbufBlocked) {
    // No free buffer: wait as long as asked (a wait for ever ends when the
    // test frees the port).
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Other events signal m.changed too, so each wake-up tests the flag again. The deadline is
    // fixed before the loop and early wake-ups do not lengthen the wait; a negative timeout
    // ignores it.
    while (m.inbufBlocked) {
      if (timeoutMs < 0)
        m.changed.wait(g);
      else if (m.changed.wait_until(g, end) == std::cv_status::timeout)
        break;
    }
    // The flag decides, not the timeout: a port freed just as the time ran out still yields a
    // buffer.
    if (m.inbufBlocked) r = MIM_ERR(kSys, MI_REASON_TIMEOUT);
  }
  if (r == 0) {
    mim::Buf b;
    // This mark separates the two put calls, each of which refuses the other's handles.
    b.input = true;
    b.port = *port;
    b.size = p0 + p1;
    b.phy[0] = m.Alloc(b.size);
    // The chroma plane starts right after the luma plane in the same block, so one Free covers
    // both.
    b.phy[1] = p1 ? b.phy[0] + p0 : 0;
    MiBufInfo &i = b.info;
    i = MiBufInfo{};
    i.pts = conf->pts;
    i.pixelFormat = conf->pixelFormat;
    i.width = conf->width;
    i.height = conf->height;
    i.stride[0] = stride;
    // Chroma has one 2-byte pair for every 2 pixels, so its line is as long as the padded width:
    // 1918 pixels give 1920 bytes.
    i.stride[1] = p1 ? (conf->width + 15) & ~15 : 0;
    i.phyAddr[0] = b.phy[0];
    i.phyAddr[1] = b.phy[1];
    i.virAddr[0] = m.Host(b.phy[0], 0);
    i.virAddr[1] = p1 ? m.Host(b.phy[1], 0) : nullptr;
    i.origin = -1;
    *info = i;
    *handle = m.nextBuf++;
    m.bufs[*handle] = b;
  }
  return m.Result("MI_SYS_ChnInputPortGetBuf",
                  PortText(port) + (conf ? Fmt(" %dx%d fmt %d", conf->width, conf->height,
                                               conf->pixelFormat)
                                         : std::string(" null")) +
                      Fmt(" %d", timeoutMs),
                  -1, r);
}

// The frame held in a buffer's memory, line by line at the buffer's strides.
static mim::FramePtr FrameOf(Model &m, const mim::Buf &b) {
  const MiBufInfo &i = b.info;
  // The cast lets the new frame be filled in while nobody else holds it; after the return it is
  // shared as read-only.
  auto f = std::const_pointer_cast<mim::Frame>(mim::MakeFrame(i.width, i.height, i.pixelFormat, 0));
  int planes = i.pixelFormat == MI_PIXFMT_YUV420SP ? 2 : 1;
  for (int p = 0; p < planes; ++p) {
    int rows = p == 0 ? i.height : i.height / 2;
    // The frame and the buffer may have different strides. Copying the smaller of the two keeps
    // each line within both, and the line starts are worked out separately for each side.
    size_t line = static_cast<size_t>(std::min(f->stride[p], i.stride[p]));
    const uint8_t *src = m.Host(i.phyAddr[p], static_cast<uint64_t>(i.stride[p]) * rows);
    if (src == nullptr) break;
    for (int y = 0; y < rows; ++y)
      std::memcpy(&f->pixels[f->planeOffset[p] + static_cast<size_t>(y) * f->stride[p]],
                  src + static_cast<size_t>(y) * i.stride[p], line);
  }
  f->pts = i.pts;
  // A buffer that came from an output port still knows its frame and passes on its origin and
  // sequence number; one filled by the caller has none and gets -1 and 0.
  f->origin = b.frame ? b.frame->origin : -1;
  f->seq = b.frame ? b.frame->seq : 0;
  return f;
}

int MI_SYS_ChnInputPortPutBuf(MiBufHandle handle, const MiBufInfo *info, int drop) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_ChnInputPortPutBuf", -1);
  auto it = m.bufs.find(handle);
  if (r == 0 && (it == m.bufs.end() || !it->second.input)) r = MIM_ERR(kSys, MI_REASON_UNEXIST);
  if (r == 0) {
    mim::Buf b = it->second;
    // Only the timestamp is taken from the caller's info. Size, strides and addresses come from
    // the record made by ChnInputPortGetBuf, so changes to them have no effect.
    if (info) b.info.pts = info->pts;
    // FrameOf copies the pixels out, which is why the block can be freed right after. With drop
    // set, the buffer is released and no frame arrives.
    if (!drop) m.Arrive(b.port, FrameOf(m, b));
    m.Free(b.phy[0]);
    m.bufs.erase(it);
  }
  return m.Result("MI_SYS_ChnInputPortPutBuf",
                  Fmt("%llu drop %d", static_cast<unsigned long long>(handle), drop), -1, r);
}

// An injected buffer passes to the port: the caller no longer holds it.
int MI_SYS_ChnPortInjectBuf(MiBufHandle handle, const MiChnPort *port) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_ChnPortInjectBuf", port ? port->chnId : -1);
  auto it = m.bufs.find(handle);
  // Input and output handles are both accepted, so a frame taken from a decoder port can be handed
  // on to a display port.
  if (r == 0 && (!ValidPort(port) || it == m.bufs.end())) r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  if (r == 0) {
    mim::Buf b = it->second;
    // The frame goes to the port named in this call, not to the one the buffer came from, and is
    // copied before its block is freed.
    m.Arrive(*port, FrameOf(m, b));
    m.Free(b.phy[0]);
    m.bufs.erase(it);
  }
  return m.Result("MI_SYS_ChnPortInjectBuf", PortText(port), -1, r);
}

int MI_SYS_BufBlitPa(const MiBufInfo *dst, const MiRect *dstRect, const MiBufInfo *src,
                     const MiRect *srcRect) {
  Model &m = Model::Get();
  Lock g(m.lock);
  int r = m.TakeFault("MI_SYS_BufBlitPa", -1);
  // Both sides must have the same pixel format, since the blit moves pixels without converting
  // them.
  if (r == 0 && (!dst || !src || !dstRect || !srcRect || dst->pixelFormat != src->pixelFormat ||
                 mim::BytesPerPixel(dst->pixelFormat) == 0))
    r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  int planes = r == 0 && dst->pixelFormat == MI_PIXFMT_YUV420SP ? 2 : 1;
  for (int p = 0; r == 0 && p < planes; ++p) {
    int bpp = p == 0 ? mim::BytesPerPixel(dst->pixelFormat) : 2;
    // The chroma pass halves sizes and rectangles and moves 2-byte pairs: a luma x of 100 becomes
    // pair 50, which is byte 100 of the line. An x of 101 also gives pair 50.
    int div = p == 0 ? 1 : 2;
    int dw = dst->width / div, dh = dst->height / div, sw = src->width / div, sh = src->height / div;
    uint8_t *d = m.Host(dst->phyAddr[p], static_cast<uint64_t>(dst->stride[p]) * dh);
    uint8_t *s = m.Host(src->phyAddr[p], static_cast<uint64_t>(src->stride[p]) * sh);
    if (!d || !s || dst->stride[p] < dw * bpp || src->stride[p] < sw * bpp) {
      r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
      break;
    }
    MiRect dr{dstRect->x / div, dstRect->y / div, dstRect->width / div, dstRect->height / div};
    MiRect sr{srcRect->x / div, srcRect->y / div, srcRect->width / div, srcRect->height / div};
    if (!mim::BlitPlane(d, dst->stride[p], dw, dh, dr, s, src->stride[p], sw, sh, sr, bpp))
      r = MIM_ERR(kSys, MI_REASON_ILLEGAL_PARAM);
  }
  return m.Result("MI_SYS_BufBlitPa",
                  dstRect && srcRect
                      ? Fmt("[%d,%d,%d,%d]<-[%d,%d,%d,%d]", dstRect->x, dstRect->y, dstRect->width,
                            dstRect->height, srcRect->x, srcRect->y, srcRect->width,
                            srcRect->height)
                      : std::string("null"),
                  -1, r);
}

int MI_SYS_ConfigPrivateMMAPool(const MiPrivPoolCfg *cfg) {
  Model &m = Model::Get();
  int r = m.TakeFault("MI_SYS_ConfigPrivateMMAPool", cfg ? cfg->devId : -1);
  // Only the pointer is checked; the pool settings go into the argument text and no memory is set
  // aside.
  if (r == 0 && cfg == nullptr) r = MIM_ERR(kSys, MI_REASON_NULL_PTR);
  return m.Result("MI_SYS_ConfigPrivateMMAPool",
                  cfg ? Fmt("%d %d %d %d %u", cfg->cfgType, cfg->create, cfg->modId, cfg->devId,
                            cfg->heapSize)
                      : std::string("null"),
                  -1, r);
}

}  // extern "C"
