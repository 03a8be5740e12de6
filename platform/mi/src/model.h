// Shared state of the media interface model. It lives in libmi_common; the
// per-module libraries (libmi_sys, libmi_vdec, ...) put their calls on it.
#ifndef MI_MODEL_CORE_H
#define MI_MODEL_CORE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mi_media.h"
#include "mi_model.h"

#define MIM_API __attribute__((visibility("default")))

namespace mim {

constexpr int kVdecChns = 32;
constexpr int kDivpChns = 16;
constexpr int kDispDevs = 2;
constexpr int kLayers = 2;
constexpr int kLayerPorts = 17;

struct Frame {
  int width = 0, height = 0, format = MI_PIXFMT_YUV420SP;
  uint64_t pts = 0;
  int origin = -1;
  uint32_t seq = 0;
  int stride[2] = {0, 0};
  size_t planeOffset[2] = {0, 0};
  std::vector<uint8_t> pixels;
};
using FramePtr = std::shared_ptr<const Frame>;

// A frame of the given size and format, every luma sample `luma`.
MIM_API FramePtr MakeFrame(int width, int height, int format, uint8_t luma);
// A JPEG picture decoded and scaled (nearest sample) to width x height, as
// 16-bit ARGB1555; null when the data is no picture.
MIM_API FramePtr DecodeJpeg(const uint8_t *data, size_t length, int width, int height);
// Crop (clipped to the frame; width 0 = whole) then scale, nearest sample.
MIM_API FramePtr CropScale(const Frame &in, const MiRect &crop, int outW, int outH);
// Copies srcRect of one plane into dstRect of another (nearest sample when
// sizes differ). Rectangles are clipped to their planes; false when nothing
// of them is left.
MIM_API bool BlitPlane(uint8_t *dst, int dstStride, int dstW, int dstH, MiRect dstRect,
                       const uint8_t *src, int srcStride, int srcW, int srcH, MiRect srcRect,
                       int bytesPerPixel);
MIM_API int BytesPerPixel(int format);

struct Packet {
  std::vector<uint8_t> data;
  uint64_t pts;
  bool repeat;
};

struct Vdec {
  bool created = false, started = false, held = false;
  MiVdecChnAttr attr{};
  MiVdecOutputAttr out{};
  int displayMode = 0;
  std::deque<Packet> queue;
  uint32_t queuedBytes = 0;
  uint32_t decoded = 0;
  std::vector<uint8_t> repeatData;
  uint64_t repeatPts = 0;
  bool repeatMode = false;
  uint32_t badPictures = 0;  // JPEG sends that decoded to nothing
  int userDepth = 0, totalDepth = 0;
  std::deque<FramePtr> outQueue;
};

struct Divp {
  bool created = false, started = false;
  MiDivpChnAttr attr{};
  MiDivpOutputAttr out{};
  uint32_t framesOut = 0;
  int userDepth = 0, totalDepth = 0;
  std::deque<FramePtr> outQueue;  // frames kept for ChnOutputPortGetBuf
};

struct Port {
  bool enabled = false, paused = false, hidden = false;
  int syncMode = 0, steps = 0, clears = 0, stepCredit = 0;
  MiDispPortAttr attr{};
  MiRect zoom{};
  uint32_t shown = 0;
  FramePtr frame;
};

struct Disp {
  bool enabled = false;
  int intfMask = 0, timing = 0;
  MiDispCsc hdmiCsc{}, vgaCsc{};
};

struct Layer {
  int boundDev = -1;
  bool enabled = false;
  MiDispLayerAttr attr{};
  Port ports[kLayerPorts];
};

struct Block {
  uint64_t phy;
  std::vector<uint8_t> bytes;
  int maps = 0;
};

struct Buf {  // a buffer handed out by GetBuf
  uint64_t phy[2] = {0, 0};
  uint32_t size = 0;
  MiChnPort port{};
  bool input = false;
  FramePtr frame;  // output buffers: the frame it holds
  MiBufInfo info{};
};

struct Fault {
  std::string name;
  int id, code, count;
};

class MIM_API Model {
 public:
  static Model &Get();

  std::recursive_mutex lock;
  std::condition_variable_any changed;  // queues, holds, hot-plug events

  // call log and faults
  void Log(const std::string &entry);
  int Result(const char *name, const std::string &args, int id, int result);
  int TakeFault(const char *name, int id);  // 0 or the injected code
  std::vector<std::string> log;
  std::vector<Fault> faults;

  // binds
  std::map<std::tuple<int, int, int>, MiChnPort> binds;  // dst -> src
  static std::tuple<int, int, int> Key(const MiChnPort &p) {
    return std::make_tuple(p.modId, p.devId, p.chnId);
  }
  void Deliver(const MiChnPort &from, const FramePtr &frame);  // along the binds
  void Arrive(const MiChnPort &at, const FramePtr &frame);     // into one port
  Port *DispPort(int chn);  // bind channel of display device 0 -> port
  // A display port: device 0 channels 0..15 (layer 0) and 16 (layer 1 port
  // 0, where binds land), or device 1 channels 0..15 (layer 1).
  Port *DispPortOf(const MiChnPort &p);
  // The frame a port shows: its zoom window cut out and brought back to the
  // frame's size.
  static FramePtr Zoomed(const Port &p, const FramePtr &frame);

  // memory
  uint64_t nextPhy = 0x40000000ull;
  std::map<uint64_t, Block> blocks;
  std::map<void *, std::pair<uint64_t, uint32_t>> maps;
  uint8_t *Host(uint64_t phy, uint64_t length);  // null unless inside one block
  uint64_t Alloc(uint32_t size);
  void Free(uint64_t phy);
  std::map<uint64_t, Buf> bufs;
  uint64_t nextBuf = 1;
  bool inbufBlocked = false;

  // modules
  Vdec vdec[kVdecChns];
  Divp divp[kDivpChns];
  Disp disp[kDispDevs];
  Layer layer[kLayers];
  void StartWorker();
  bool workerRunning = false;
  bool DecodeOne();  // decodes one queued packet; false when none is ready

  // HDMI
  bool hdmiInit = false, hdmiOpen = false, hdmiStarted = false;
  MiHdmiInitParam hdmiCb{};
  MiHdmiAttr hdmiAttr{};
  MiHdmiDrvCurrent hdmiCurrent{};
  std::vector<uint8_t> edid;
  bool edidValid = true;
  MiHdmiSinkInfo sink{1, 1, 1};
  std::deque<int> hdmiEvents;
  uint32_t hdmiDelivered = 0;
  bool hdmiThread = false;
  bool hdmiBusy = false;
  void StartHdmiThread();

  uint64_t ptsBase = 0;
  bool sysInit = false;

  void Reset();

 private:
  Model();
};

// Small text helpers for log entries.
MIM_API std::string PortText(const MiChnPort *p);
MIM_API std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Built-in EDID of the model's default monitor: 1920 x 1080 at 60 Hz.
MIM_API std::vector<uint8_t> DefaultEdid();

}  // namespace mim

#define MIM_ERR(mod, reason) MI_ERR_CODE(mod, reason)

#endif
