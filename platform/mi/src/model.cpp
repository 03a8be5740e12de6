// Core of the media interface model: call log, fault injection, bind graph
// and frame flow, memory, the decoder worker and the HDMI event thread.
#include "model.h"

#include "audio_model.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>

#include <jpeglib.h>

namespace mim {

namespace {
constexpr size_t kMaxLog = 200000;  // keeps a long run bounded
}

// Formats into a 256-byte buffer, and vsnprintf cuts longer text at 255 characters. Text of
// unbounded length is therefore joined as a string, the way Result adds its args, and not passed
// through here.
std::string Fmt(const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string PortText(const MiChnPort *p) {
  if (p == nullptr) return "null";
  return Fmt("[%d,%d,%d,%d]", p->modId, p->devId, p->chnId, p->portId);
}

// For MI_PIXFMT_YUV420SP this is the size of a luma sample; CropScale passes 2 itself for the
// chroma plane. An unknown format gives 0, which BlitPlane refuses.
int BytesPerPixel(int format) {
  switch (format) {
    case MI_PIXFMT_ARGB8888: return 4;
    case MI_PIXFMT_ARGB1555: return 2;
    case MI_PIXFMT_YUV420SP: return 1;
    default: return 0;
  }
}

// A YUV frame is one buffer: the luma plane, then interleaved chroma of half that size. At 1920 x
// 1080, luma takes 2073600 bytes, chroma starts at offset 2073600 and the total is 3110400. Chroma
// is filled with 128, which means no colour. In other formats the fill value goes into each byte,
// alpha included.
FramePtr MakeFrame(int width, int height, int format, uint8_t luma) {
  auto f = std::make_shared<Frame>();
  f->width = width;
  f->height = height;
  f->format = format;
  if (format == MI_PIXFMT_YUV420SP) {
    f->stride[0] = f->stride[1] = width;
    size_t lumaBytes = static_cast<size_t>(width) * height;
    f->planeOffset[1] = lumaBytes;
    f->pixels.assign(lumaBytes + lumaBytes / 2, 128);
    std::fill(f->pixels.begin(), f->pixels.begin() + static_cast<long>(lumaBytes), luma);
  } else {
    int bpp = BytesPerPixel(format);
    f->stride[0] = width * bpp;
    f->pixels.assign(static_cast<size_t>(width) * height * bpp, luma);
  }
  return f;
}

// Intersects the rectangle with a w x h plane: {-10, 0, 100, 50} becomes {0, 0, 90, 50}. An empty
// result is all zeros, so callers need to test only the width.
static MiRect Clip(MiRect r, int w, int h) {
  int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int x1 = std::min(r.x + r.width, w), y1 = std::min(r.y + r.height, h);
  if (x1 <= x0 || y1 <= y0) return MiRect{0, 0, 0, 0};
  return MiRect{x0, y0, x1 - x0, y1 - y0};
}

bool BlitPlane(uint8_t *dst, int dstStride, int dstW, int dstH, MiRect dr, const uint8_t *src,
               int srcStride, int srcW, int srcH, MiRect sr, int bpp) {
  // Samples map through the rectangles as given; clipping either side only
  // drops the pixels that fall outside, it never changes the scale.
  MiRect d = Clip(dr, dstW, dstH);
  // A clipped destination that is not empty implies that dr has positive width and height, so the
  // divisions by them below cannot be by zero.
  if (d.width == 0 || sr.width <= 0 || sr.height <= 0 || bpp <= 0) return false;
  if (Clip(sr, srcW, srcH).width == 0) return false;
  bool any = false;
  for (int y = d.y; y < d.y + d.height; ++y) {
    // The row is measured from dr and not from the clipped d. With 1080 source rows going to 540,
    // the second destination row reads source row 2. The product is taken in 64 bits so that large
    // rectangles do not overflow.
    int64_t sy = sr.y + static_cast<int64_t>(y - dr.y) * sr.height / dr.height;
    if (sy < 0 || sy >= srcH) continue;
    uint8_t *drow = dst + static_cast<size_t>(y) * dstStride;
    const uint8_t *srow = src + static_cast<size_t>(sy) * srcStride;
    // With equal widths the column mapping is a plain shift, so the row can be copied whole. That
    // needs the full span to lie inside the source; otherwise the loop below skips the columns
    // that fall outside.
    int64_t sx0 = sr.x + (d.x - dr.x);
    if (dr.width == sr.width && sx0 >= 0 && sx0 + d.width <= srcW) {  // same width: one copy
      std::memcpy(drow + static_cast<size_t>(d.x) * bpp, srow + static_cast<size_t>(sx0) * bpp,
                  static_cast<size_t>(d.width) * bpp);
      any = true;
      continue;
    }
    for (int x = d.x; x < d.x + d.width; ++x) {
      int64_t sx = sr.x + static_cast<int64_t>(x - dr.x) * sr.width / dr.width;
      if (sx < 0 || sx >= srcW) continue;
      std::memcpy(drow + static_cast<size_t>(x) * bpp, srow + static_cast<size_t>(sx) * bpp, bpp);
      any = true;
    }
  }
  return any;
}

FramePtr CropScale(const Frame &in, const MiRect &crop, int outW, int outH) {
  MiRect c = crop.width > 0 && crop.height > 0 ? Clip(crop, in.width, in.height)
                                               : MiRect{0, 0, in.width, in.height};
  // A crop that lies wholly outside the frame falls back to the whole frame, the same as no crop.
  if (c.width == 0) c = MiRect{0, 0, in.width, in.height};
  // If either output dimension is missing, both come from the crop, so the result is cut but not
  // scaled.
  if (outW <= 0 || outH <= 0) {
    outW = c.width;
    outH = c.height;
  }
  // The cast away from const is allowed because MakeFrame created the object non-const and nobody
  // else holds it yet. Once returned, a frame is shared and must not change.
  auto out = std::const_pointer_cast<Frame>(MakeFrame(outW, outH, in.format, 0));
  out->pts = in.pts;
  out->origin = in.origin;
  out->seq = in.seq;
  int bpp = BytesPerPixel(in.format);
  BlitPlane(out->pixels.data(), out->stride[0], outW, outH, MiRect{0, 0, outW, outH},
            in.pixels.data(), in.stride[0], in.width, in.height, c, bpp);
  if (in.format == MI_PIXFMT_YUV420SP) {  // chroma: pairs of bytes, half height
    // Chroma is counted in pairs of bytes, so positions and sizes are halved both ways: a crop of
    // {100, 50, 640, 360} becomes {50, 25, 320, 180}. The strides stay in bytes.
    MiRect cc{c.x / 2, c.y / 2, c.width / 2, c.height / 2};
    BlitPlane(out->pixels.data() + out->planeOffset[1], out->stride[1], outW / 2, outH / 2,
              MiRect{0, 0, outW / 2, outH / 2}, in.pixels.data() + in.planeOffset[1],
              in.stride[1], in.width / 2, in.height / 2, cc, 2);
  }
  return out;
}

namespace {
// The library's manager must stay the first member, because JpegFail casts the pointer to it back
// to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg requires error_exit not to return, so a fatal error jumps back to the setjmp in
// DecodeJpeg.
void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}
// Replaces the default handler, which would print warnings to stderr.
void JpegQuiet(j_common_ptr, int) {}
// Keeps the top five bits of each colour and sets the alpha bit: the RGB bytes 255, 128, 0 give
// 0xFE00.
uint16_t Argb1555(const uint8_t *rgb) {
  return static_cast<uint16_t>(0x8000 | ((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
}
}  // namespace

// Decodes the whole picture to RGB at its own size first, then picks the nearest sample for each
// output pixel. Null comes back for bad arguments, a header that cannot be read, an oversized
// picture or a fatal decoding error.
FramePtr DecodeJpeg(const uint8_t *data, size_t length, int width, int height) {
  if (data == nullptr || length < 4 || width <= 0 || height <= 0) return nullptr;
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  std::vector<uint8_t> rgb;  // declared before the jump point: no leak on a bad picture
  // Control comes back here with a non-zero value when JpegFail jumps. The jump point has to be
  // set before the first libjpeg call that can fail.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  // The size limit is checked before any pixels are allocated and caps the RGB buffer at 8192 x
  // 8192 x 3, about 201 million bytes.
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width > 8192 ||
      info.image_height > 8192) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  // Must come after jpeg_read_header, which sets the default colour space, and before
  // jpeg_start_decompress. The three bytes per pixel used below depend on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  int pw = static_cast<int>(info.output_width), ph = static_cast<int>(info.output_height);
  rgb.resize(static_cast<size_t>(pw) * ph * 3);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
  // on each pass.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb.data() + static_cast<size_t>(info.output_scanline) * pw * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  auto f = std::const_pointer_cast<Frame>(MakeFrame(width, height, MI_PIXFMT_ARGB1555, 0));
  for (int y = 0; y < height; ++y) {
    // Nearest row above: with 720 picture rows and 360 output rows, row 100 reads row 200. Columns
    // are chosen the same way.
    const uint8_t *srow = rgb.data() + static_cast<size_t>(y * ph / height) * pw * 3;
    uint8_t *drow = f->pixels.data() + static_cast<size_t>(y) * f->stride[0];
    for (int x = 0; x < width; ++x) {
      uint16_t v = Argb1555(srow + static_cast<size_t>(x * pw / width) * 3);
      std::memcpy(drow + 2 * x, &v, 2);
    }
  }
  return f;
}

std::vector<uint8_t> DefaultEdid() {
  std::vector<uint8_t> e(128, 0);
  const uint8_t head[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(e.data(), head, 8);
  e[8] = 0x45;  // maker id "QXM"
  e[9] = 0x0D;
  e[18] = 1;
  e[19] = 3;
  e[24] = 0x02;  // first detailed timing is preferred
  // 148.5 MHz, 1920 + 280 x 1080 + 45
  const uint8_t dtd[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                           0x2C, 0x45, 0x00, 0x50, 0x1D, 0x74, 0x00, 0x00, 0x1E};
  std::memcpy(&e[54], dtd, 18);
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += e[i];
  // The last byte brings the sum of all 128 to a multiple of 256: if the others end in 0xF0, it is
  // 0x10. It is computed last, so a changed field above keeps the block valid.
  e[127] = static_cast<uint8_t>(256 - (sum & 0xFF));
  return e;
}

Model::Model() { edid = DefaultEdid(); }

Model &Model::Get() {
  static Model *m = new Model;  // used by detached threads until exit
  return *m;
}

// Taking the lock here works even when the caller already holds it, because the mutex is
// recursive. At the limit the oldest 100000 entries go, so an index obtained earlier then points
// to a different entry.
void Model::Log(const std::string &entry) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (log.size() >= kMaxLog) log.erase(log.begin(), log.begin() + kMaxLog / 2);
  log.push_back(entry);
}

// Logs the call and hands the result back, so a caller can log and return in one statement. The
// entry starts with the name and an opening bracket, which is what mimodel_log_count and
// mimodel_log_find match on.
int Model::Result(const char *name, const std::string &args, int, int result) {
  Log(Fmt("%s(", name) + args + Fmt(") = %#x", static_cast<unsigned>(result)));
  return result;
}

// The oldest fault that matches wins, and a negative id in the fault matches any id. Each hit uses
// up one count: a fault added with count 2 fails two matching calls, and the third gets 0 unless
// another fault matches.
int Model::TakeFault(const char *name, int id) {
  std::lock_guard<std::recursive_mutex> g(lock);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->name != name || (it->id >= 0 && it->id != id)) continue;
    // Read before the erase below, which makes the iterator invalid.
    int code = it->code;
    if (--it->count <= 0) faults.erase(it);
    return code;
  }
  return 0;
}

Port *Model::DispPort(int chn) {
  if (chn >= 0 && chn < 16) return &layer[0].ports[chn];
  if (chn == 16) return &layer[1].ports[0];
  return nullptr;
}

Port *Model::DispPortOf(const MiChnPort &p) {
  if (p.modId != MI_MOD_DISP) return nullptr;
  if (p.devId == 0) return DispPort(p.chnId);
  if (p.devId == 1 && p.chnId >= 0 && p.chnId < 16) return &layer[1].ports[p.chnId];
  return nullptr;
}

// Without a zoom window the port shares the incoming frame and nothing is copied.
FramePtr Model::Zoomed(const Port &p, const FramePtr &frame) {
  if (p.zoom.width <= 0 || p.zoom.height <= 0) return frame;
  return CropScale(*frame, p.zoom, frame->width, frame->height);
}

// Takes a frame one step along the graph. Decoder and DIVP channels pass it on through Deliver,
// which calls back here, so one call carries a frame from its source to the display ports. A
// channel or port that is not running drops it.
void Model::Arrive(const MiChnPort &at, const FramePtr &frame) {
  if (at.modId == MI_MOD_VDEC) {
    // A frame put into a decoder's input leaves it as if decoded.
    Deliver(MiChnPort{MI_MOD_VDEC, 0, at.chnId, 0}, frame);
  } else if (at.modId == MI_MOD_DIVP && at.chnId >= 0 && at.chnId < kDivpChns) {
    Divp &d = divp[at.chnId];
    if (!d.created || !d.started) return;
    FramePtr out = CropScale(*frame, d.attr.crop, d.out.width, d.out.height);
    ++d.framesOut;
    // Keeps the newest userDepth frames and drops the oldest. This is separate from the binds: the
    // frame is delivered below in either case.
    if (d.userDepth > 0) {
      d.outQueue.push_back(out);
      while (d.outQueue.size() > static_cast<size_t>(d.userDepth)) d.outQueue.pop_front();
    }
    Deliver(MiChnPort{MI_MOD_DIVP, 0, at.chnId, 0}, out);
  } else if (Port *p = DispPortOf(at)) {
    if (!p->enabled) return;
    // A paused port drops frames and keeps its picture, except that each step credit lets one new
    // frame through.
    if (p->paused) {
      if (p->stepCredit <= 0) return;
      --p->stepCredit;
    }
    p->frame = Zoomed(*p, frame);  // the port keeps showing it until the next one
    ++p->shown;
  }
}

// The map is keyed by destination, so a destination has one source while a source can feed many.
// The output port number is not compared. Destinations are collected first, so the map is not
// being walked while Arrive recurses. No lock is taken here; the worker calls in with it held.
void Model::Deliver(const MiChnPort &from, const FramePtr &frame) {
  std::vector<MiChnPort> dsts;
  for (const auto &b : binds)
    if (b.second.modId == from.modId && b.second.devId == from.devId &&
        b.second.chnId == from.chnId)
      dsts.push_back(MiChnPort{std::get<0>(b.first), std::get<1>(b.first), std::get<2>(b.first), 0});
  for (const auto &d : dsts) Arrive(d, frame);
}

uint8_t *Model::Host(uint64_t phy, uint64_t length) {
  // upper_bound finds the first block that starts after phy, so the block before it is the only
  // one that can contain the address.
  auto it = blocks.upper_bound(phy);
  if (it == blocks.begin()) return nullptr;
  --it;
  Block &b = it->second;
  uint64_t off = phy - b.phy;
  // Compares with the bytes left after the offset, so a huge length cannot wrap round. In a block
  // of 8192 bytes, offset 4096 with length 4096 fits and length 4097 gives null.
  if (off > b.bytes.size() || length > b.bytes.size() - off) return nullptr;
  return b.bytes.data() + off;
}

uint64_t Model::Alloc(uint32_t size) {
  uint64_t phy = nextPhy;
  // Addresses advance in steps of 4096 while the block keeps its exact size: 5000 bytes move the
  // next address on by 8192, but Host refuses the padding. Freed addresses are not handed out
  // again.
  nextPhy += (static_cast<uint64_t>(size) + 4095) & ~4095ull;
  blocks[phy] = Block{phy, std::vector<uint8_t>(size, 0), 0};
  return phy;
}

void Model::Free(uint64_t phy) { blocks.erase(phy); }

// Runs with the lock held. Channels are scanned from 0, so a lower channel with packets waiting
// goes first. It stops after one packet so that the worker can wake waiters between packets. A bad
// picture also returns true, because its packet has been used up.
bool Model::DecodeOne() {
  for (int c = 0; c < kVdecChns; ++c) {
    Vdec &v = vdec[c];
    if (!v.created || !v.started || v.held || v.queue.empty()) continue;
    Packet pk = std::move(v.queue.front());
    v.queue.pop_front();
    v.queuedBytes -= static_cast<uint32_t>(pk.data.size());
    // An output size that has been set overrides the channel's own size, for width and height
    // separately.
    int w = v.out.width > 0 ? v.out.width : v.attr.width;
    int h = v.out.height > 0 ? v.out.height : v.attr.height;
    std::shared_ptr<Frame> f;
    if (v.attr.codec == MI_CODEC_JPEG) {
      // Pictures are decoded for real; one that is no JPEG yields nothing.
      f = std::const_pointer_cast<Frame>(DecodeJpeg(pk.data.data(), pk.data.size(), w, h));
      if (!f) {
        ++v.badPictures;
        return true;
      }
    } else {
      // Other codecs are not decoded: the last byte of the packet becomes the brightness of the
      // whole frame. A packet ending in 0x50 gives luma 80, which a test can read back as
      // frameLuma on the port.
      uint8_t luma = pk.data.empty() ? 0 : pk.data.back();
      f = std::const_pointer_cast<Frame>(MakeFrame(w, h, MI_PIXFMT_YUV420SP, luma));
    }
    // CropScale copies these three fields, so a frame shown on a port can still be traced to its
    // decoder channel and packet. The sequence starts at 1.
    f->pts = pk.pts;
    f->origin = c;
    f->seq = ++v.decoded;
    if (pk.repeat) {
      v.repeatData = pk.data;
      v.repeatPts = pk.pts;
      v.repeatMode = true;
    }
    if (v.userDepth > 0) {
      v.outQueue.push_back(f);
      while (v.outQueue.size() > static_cast<size_t>(v.userDepth)) v.outQueue.pop_front();
    }
    Deliver(MiChnPort{MI_MOD_VDEC, 0, c, 0}, f);
    return true;
  }
  return false;
}

// The running flag is tested and set without taking the lock, so the caller has to hold it to
// avoid starting two workers.
void Model::StartWorker() {
  if (workerRunning) return;
  workerRunning = true;
  std::thread([this] {
    std::unique_lock<std::recursive_mutex> g(lock);
    for (;;) {
      // The wait releases the lock. A wake-up may have nothing to do with packets, so the loop
      // goes back to DecodeOne to find out. The notify also follows such wake-ups, so other
      // waiters must test their own condition again.
      if (!DecodeOne()) changed.wait(g);
      changed.notify_all();  // room in a buffer, or idle
    }
  }).detach();
}

// Needs the lock held by the caller, as mimodel_hdmi_hotplug does. Events stay queued until
// hdmiInit is set, then go out one at a time in order.
void Model::StartHdmiThread() {
  if (hdmiThread) return;
  hdmiThread = true;
  std::thread([this] {
    std::unique_lock<std::recursive_mutex> g(lock);
    for (;;) {
      while (hdmiEvents.empty() || !hdmiInit) changed.wait(g);
      int ev = hdmiEvents.front();
      hdmiEvents.pop_front();
      // Copied under the lock, because Reset may replace hdmiCb while the callback runs unlocked.
      MiHdmiInitParam cb = hdmiCb;
      // Covers the time when the event has left the queue but its callback has not returned;
      // mimodel_hdmi_wait_events relies on it.
      hdmiBusy = true;
      g.unlock();  // the callback calls back into the model
      if (cb.onEvent) cb.onEvent(0, ev, nullptr, cb.user);
      g.lock();
      hdmiBusy = false;
      ++hdmiDelivered;
      changed.notify_all();
    }
  }).detach();
}

// The thread flags are left alone because the detached threads live on; clearing them would start
// second ones. The address counter also carries on, so block addresses from before a reset do not
// come back.
void Model::Reset() {
  std::lock_guard<std::recursive_mutex> g(lock);
  log.clear();
  faults.clear();
  binds.clear();
  blocks.clear();
  maps.clear();
  bufs.clear();
  for (auto &v : vdec) v = Vdec();
  for (auto &d : divp) d = Divp();
  for (auto &d : disp) d = Disp();
  for (auto &l : layer) l = Layer();
  hdmiInit = hdmiOpen = hdmiStarted = false;
  hdmiCb = MiHdmiInitParam{};
  hdmiAttr = MiHdmiAttr{};
  hdmiEvents.clear();
  edid = DefaultEdid();
  edidValid = true;
  sink = MiHdmiSinkInfo{1, 1, 1};
  inbufBlocked = false;
  sysInit = false;
  // Emptied queues and the lifted input block may be what a waiter is waiting for.
  changed.notify_all();
}

}  // namespace mim

using mim::Model;

extern "C" {

void mimodel_reset(void) {
  Model::Get().Reset();
  mim::AudioReset();
}

// A null name counts all entries. The bracket must follow the name directly, so "Send" does not
// count an entry for "SendFrame(".
int mimodel_log_count(const char *name) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  if (name == nullptr) return static_cast<int>(m.log.size());
  size_t n = std::strlen(name);
  int count = 0;
  for (const auto &e : m.log)
    if (e.compare(0, n, name) == 0 && e.size() > n && e[n] == '(') ++count;
  return count;
}

int mimodel_log_text(int index, char *buf, int size) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  if (index < 0 || static_cast<size_t>(index) >= m.log.size() || buf == nullptr || size <= 0)
    return -1;
  // Text that does not fit is cut to size - 1 characters and terminated, and the call still
  // returns 0.
  std::snprintf(buf, static_cast<size_t>(size), "%s", m.log[static_cast<size_t>(index)].c_str());
  return 0;
}

// A negative start means the beginning. To step through all matches, pass the last index found
// plus one.
int mimodel_log_find(const char *name, int from) {
  if (name == nullptr) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  size_t n = std::strlen(name);
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < m.log.size(); ++i)
    if (m.log[i].compare(0, n, name) == 0 && m.log[i].size() > n && m.log[i][n] == '(')
      return static_cast<int>(i);
  return -1;
}

void mimodel_log_clear(void) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  m.log.clear();
}

void mimodel_fault(const char *name, int id, int code, int count) {
  if (name == nullptr || count <= 0) return;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  m.faults.push_back(mim::Fault{name, id, code, count});
}

// Packets on a held channel stay queued. Releasing it has to notify, or the worker could sleep on
// with work waiting.
void mimodel_vdec_hold(int chn, int hold) {
  if (chn < 0 || chn >= mim::kVdecChns) return;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  m.vdec[chn].held = hold != 0;
  m.changed.notify_all();
}

// Held and stopped channels do not count as busy. The worker keeps the lock from taking a packet
// to delivering its frame, so an empty queue seen here means the frame has already reached its
// bound ports.
int mimodel_wait_idle(int timeoutMs) {
  Model &m = Model::Get();
  std::unique_lock<std::recursive_mutex> g(m.lock);
  auto busy = [&m] {
    for (const auto &v : m.vdec)
      if (v.created && v.started && !v.held && !v.queue.empty()) return true;
    return false;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (busy()) {
    // The deadline is fixed, so repeated wake-ups do not extend the wait. The state is tested once
    // more on timeout, so work that finishes right at the deadline counts as success.
    if (m.changed.wait_until(g, end) == std::cv_status::timeout && busy()) return -1;
  }
  return 0;
}

// For a valid channel the struct is filled even when -1 says the channel is not created.
int mimodel_vdec_state(int chn, MimodelVdec *s) {
  if (chn < 0 || chn >= mim::kVdecChns || s == nullptr) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  const mim::Vdec &v = m.vdec[chn];
  *s = MimodelVdec{};
  s->created = v.created;
  s->started = v.started;
  s->codec = v.attr.codec;
  s->width = v.attr.width;
  s->height = v.attr.height;
  s->outWidth = v.out.width;
  s->outHeight = v.out.height;
  s->bufSize = v.attr.bufSize;
  s->queuedBytes = v.queuedBytes;
  s->queuedFrames = static_cast<int>(v.queue.size());
  s->framesDecoded = v.decoded;
  s->repeatKept = v.repeatMode ? 1 : 0;
  s->userDepth = v.userDepth;
  s->totalDepth = v.totalDepth;
  return v.created ? 0 : -1;
}

int mimodel_divp_state(int chn, MimodelDivp *s) {
  if (chn < 0 || chn >= mim::kDivpChns || s == nullptr) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  const mim::Divp &d = m.divp[chn];
  *s = MimodelDivp{};
  s->created = d.created;
  s->started = d.started;
  s->maxWidth = d.attr.maxWidth;
  s->maxHeight = d.attr.maxHeight;
  s->crop = d.attr.crop;
  s->outWidth = d.out.width;
  s->outHeight = d.out.height;
  s->framesOut = d.framesOut;
  return d.created ? 0 : -1;
}

// Takes a layer and a port index, not a bind channel: what binds address as channel 16 is layer 1,
// port 0 here.
int mimodel_port_state(int layer, int port, MimodelPort *s) {
  if (layer < 0 || layer >= mim::kLayers || port < 0 || port >= mim::kLayerPorts || !s) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  const mim::Port &p = m.layer[layer].ports[port];
  *s = MimodelPort{};
  s->enabled = p.enabled;
  s->paused = p.paused;
  s->hidden = p.hidden;
  s->syncMode = p.syncMode;
  s->attr = p.attr;
  s->zoom = p.zoom;
  s->framesShown = p.shown;
  s->steps = p.steps;
  s->clears = p.clears;
  if (p.frame) {
    s->hasFrame = 1;
    s->frameWidth = p.frame->width;
    s->frameHeight = p.frame->height;
    s->frameOrigin = p.frame->origin;
    s->frameSeq = p.frame->seq;
    s->framePts = p.frame->pts;
    // For YUV this is the top left luma sample; for other formats it is just the first byte of the
    // first pixel.
    s->frameLuma = p.frame->pixels.empty() ? 0 : p.frame->pixels[0];
  }
  return 0;
}

// Call it with a null buffer to learn the size, then again with room for width x height x 3 bytes.
// A buffer that is too small gives -1, but width and height are still set.
int mimodel_port_rgb(int layer, int port, uint8_t *rgb, int size, int *width, int *height) {
  if (layer < 0 || layer >= mim::kLayers || port < 0 || port >= mim::kLayerPorts) return -1;
  Model &m = Model::Get();
  mim::FramePtr f;
  {
    std::lock_guard<std::recursive_mutex> g(m.lock);
    // Holding the pointer is enough: a delivered frame does not change, so the slow conversion
    // runs without the lock while the port moves on.
    f = m.layer[layer].ports[port].frame;
  }
  if (!f) return -1;
  if (width) *width = f->width;
  if (height) *height = f->height;
  if (rgb == nullptr) return 0;
  if (size < f->width * f->height * 3) return -1;
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < f->height; ++y) {
    for (int x = 0; x < f->width; ++x) {
      uint8_t *o = rgb + (static_cast<size_t>(y) * f->width + x) * 3;
      if (f->format == MI_PIXFMT_ARGB1555) {
        uint16_t v;
        std::memcpy(&v, &f->pixels[static_cast<size_t>(y) * f->stride[0] + 2 * x], 2);
        int r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
        // The top bits are repeated at the bottom to fill the 8-bit range: 31 becomes 255 and 16
        // becomes 132, where a plain shift would stop at 248.
        o[0] = static_cast<uint8_t>(r5 << 3 | r5 >> 2);
        o[1] = static_cast<uint8_t>(g5 << 3 | g5 >> 2);
        o[2] = static_cast<uint8_t>(b5 << 3 | b5 >> 2);
      } else if (f->format == MI_PIXFMT_YUV420SP) {
        int luma = f->pixels[static_cast<size_t>(y) * f->stride[0] + x];
        // Four pixels share one chroma pair. The pixel at x 5, y 3 reads chroma row 1, bytes 4 and
        // 5.
        const uint8_t *c = &f->pixels[f->planeOffset[1] + static_cast<size_t>(y / 2) * f->stride[1] +
                                      (x & ~1)];
        int u = c[0] - 128, v = c[1] - 128;
        // Colour factors are in thousandths to stay in integers: luma 100 with a second chroma
        // byte of 178 gives red 100 + 70 = 170. Two chroma bytes of 128 give plain grey.
        o[0] = clamp(luma + (1402 * v) / 1000);
        o[1] = clamp(luma - (344 * u + 714 * v) / 1000);
        o[2] = clamp(luma + (1772 * u) / 1000);
      } else {
        const uint8_t *px = &f->pixels[static_cast<size_t>(y) * f->stride[0] + 4 * x];
        // The bytes lie in memory as blue, green, red, alpha, so the order is reversed and alpha
        // is dropped.
        o[0] = px[2];
        o[1] = px[1];
        o[2] = px[0];
      }
    }
  }
  return 0;
}

int mimodel_port_depth(const MiChnPort *port, int *user, int *total) {
  if (port == nullptr || user == nullptr || total == nullptr || port->chnId < 0) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  if (port->modId == MI_MOD_VDEC && port->chnId < mim::kVdecChns) {
    *user = m.vdec[port->chnId].userDepth;
    *total = m.vdec[port->chnId].totalDepth;
    return 0;
  }
  if (port->modId == MI_MOD_DIVP && port->chnId < mim::kDivpChns) {
    *user = m.divp[port->chnId].userDepth;
    *total = m.divp[port->chnId].totalDepth;
    return 0;
  }
  return -1;
}

int mimodel_disp_state(int dev, MimodelDisp *s) {
  if (dev < 0 || dev >= mim::kDispDevs || s == nullptr) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  *s = MimodelDisp{};
  s->enabled = m.disp[dev].enabled;
  s->intfMask = m.disp[dev].intfMask;
  s->timing = m.disp[dev].timing;
  s->hdmiCsc = m.disp[dev].hdmiCsc;
  s->vgaCsc = m.disp[dev].vgaCsc;
  for (int l = 0; l < mim::kLayers; ++l) {
    // Enable state and attributes are reported for both layers, whichever device they belong to;
    // this flag tells which ones are bound to dev.
    s->layerBound[l] = m.layer[l].boundDev == dev;
    s->layerEnabled[l] = m.layer[l].enabled;
    s->layer[l] = m.layer[l].attr;
  }
  return 0;
}

// Looks up by module, device and channel, so the port number in dst does not matter. With no bind,
// src is left as it was.
int mimodel_bind_source(const MiChnPort *dst, MiChnPort *src) {
  if (dst == nullptr || src == nullptr) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  auto it = m.binds.find(Model::Key(*dst));
  if (it == m.binds.end()) return -1;
  *src = it->second;
  return 0;
}

int mimodel_bind_count(void) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  return static_cast<int>(m.binds.size());
}

void mimodel_hdmi_set_edid(const uint8_t *bytes, uint32_t length, int valid) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  // Null bytes leave an empty EDID, and longer data is cut to MI_HDMI_EDID_MAX.
  m.edid.assign(bytes, bytes + (bytes ? std::min<uint32_t>(length, MI_HDMI_EDID_MAX) : 0));
  m.edidValid = valid != 0;
}

void mimodel_hdmi_set_sink(int connected, int hdmiSupported, int ycbcr444) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  m.sink = MiHdmiSinkInfo{connected, hdmiSupported, ycbcr444};
}

// Any event other than MI_HDMI_EVENT_PLUG marks the sink as disconnected. Sink and queue change
// under one lock, so the callback for the event runs after the sink has been updated.
int mimodel_hdmi_hotplug(int event) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  m.sink.connected = event == MI_HDMI_EVENT_PLUG;
  m.hdmiEvents.push_back(event);
  m.StartHdmiThread();
  m.changed.notify_all();
  return 0;
}

// Waits for the queue to empty and the running callback to return. Events held back because HDMI
// is not initialised make it time out with -1, and so does a call from inside the callback, which
// would be waiting for itself.
int mimodel_hdmi_wait_events(int timeoutMs) {
  Model &m = Model::Get();
  std::unique_lock<std::recursive_mutex> g(m.lock);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!m.hdmiEvents.empty() || m.hdmiBusy) {
    if (m.changed.wait_until(g, end) == std::cv_status::timeout &&
        (!m.hdmiEvents.empty() || m.hdmiBusy))
      return -1;
  }
  return 0;
}

int mimodel_hdmi_state(MimodelHdmi *s) {
  if (s == nullptr) return -1;
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  *s = MimodelHdmi{};
  s->initialised = m.hdmiInit;
  s->opened = m.hdmiOpen;
  s->started = m.hdmiStarted;
  s->attr = m.hdmiAttr;
  s->current = m.hdmiCurrent;
  s->eventsDelivered = m.hdmiDelivered;
  return 0;
}

int mimodel_mma_blocks(void) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  return static_cast<int>(m.blocks.size());
}

int mimodel_mma_maps(void) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  return static_cast<int>(m.maps.size());
}

// Length 0 asks only whether the address belongs to a block. The pointer holds until that block is
// freed or the model is reset.
void *mimodel_mma_host(uint64_t phyAddr) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  return m.Host(phyAddr, 0);
}

void mimodel_inbuf_block(int block) {
  Model &m = Model::Get();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  m.inbufBlocked = block != 0;
  m.changed.notify_all();
}

}  // extern "C"
