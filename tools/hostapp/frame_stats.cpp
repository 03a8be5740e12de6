#include "frame_stats.h"

#include <cstring>

#include "feedbay_module.h"

namespace hostapp {

namespace {
constexpr size_t kPackHead = 8;  // the package's data starts after its byte count
constexpr size_t kFrameHead = sizeof(FrameHeader);
constexpr size_t kTrailer = 8;
}  // namespace

const char *CodecName(Codec codec) {
  switch (codec) {
    case Codec::kH264: return "H.264";
    case Codec::kH265: return "H.265";
    case Codec::kMjpeg: return "MJPEG";
    default: return "-";
  }
}

Codec CodecOfEncoder(int code) {
  switch (code) {
    case 21: return Codec::kH264;
    case 23: return Codec::kH265;
    case 41: return Codec::kMjpeg;
    default: return Codec::kUnknown;
  }
}

Codec CodecOfVideo(const unsigned char *v, size_t n) {
  if (v == nullptr) return Codec::kUnknown;
  if (n >= 2 && v[0] == 0xFF && v[1] == 0xD8) return Codec::kMjpeg;
  // Walk the units behind each start code. Only parameter sets decide: an
  // H.265 VPS (40 01) or SPS (42 01) cannot be an H.264 unit that an encoder
  // sends, an H.264 SPS (type 7) is of no valid H.265 type.
  for (size_t i = 0; i + 4 < n; ++i) {
    if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1) continue;
    const unsigned char b0 = v[i + 3], b1 = v[i + 4];
    if ((b0 == 0x40 || b0 == 0x42) && b1 == 0x01) return Codec::kH265;
    if ((b0 & 0x80) == 0 && (b0 & 0x1F) == 7) return Codec::kH264;
    i += 2;
  }
  return Codec::kUnknown;
}

bool ReadFramePackage(const void *package, FrameInfo *out) {
  if (package == nullptr || out == nullptr) return false;
  const auto *p = static_cast<const unsigned char *>(package);
  uint32_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  if (bytes < kFrameHead) return false;
  FrameHeader h;
  std::memcpy(&h, p + kPackHead, sizeof h);
  if (h.u32Magic != FRAME_MAGIC) return false;
  // Every size in 64 bits: no declared length can wrap into a fit.
  const uint64_t content = kFrameHead + static_cast<uint64_t>(h.u32VideoLen) +
                           static_cast<uint64_t>(h.u16AudioNum) * h.u16AudioLen;
  if (h.u32FrameSize < content || static_cast<uint64_t>(h.u32FrameSize) + kTrailer > bytes) return false;
  out->bytes = bytes;
  out->type = h.u8FrameType == 0 ? 0 : 1;
  out->frameNo = h.u32FrameNo;
  out->timeStamp = h.u32TimeStamp;
  out->videoLen = h.u32VideoLen;
  out->codec = CodecOfVideo(p + kPackHead + kFrameHead, h.u32VideoLen);
  return true;
}

void StreamCounter::Add(const FrameInfo &f, double now) {
  if (windowStart_ < 0) windowStart_ = now;
  if (first_ < 0) first_ = now;
  ++frames_;
  bytes_ += f.bytes;
  ++windowFrames_;
  windowBytes_ += f.bytes;
  if (f.codec != Codec::kUnknown) codec_ = f.codec;
  if (seen_) {
    // Forward gaps only: a restarted stream numbers from 1 again and its
    // clock jumps, which is no loss.
    const uint32_t step = f.frameNo - lastNo_;
    const bool forward = step >= 1 && step < (1u << 16);
    if (forward) lostNo_ += step - 1;
    const uint32_t dt = f.timeStamp - lastStamp_;
    if (forward && frameMs_ > 0 && dt < 60000u) {
      const uint32_t intervals = (dt + frameMs_ / 2) / frameMs_;
      if (intervals > 1) lostTime_ += intervals - 1;
    }
  }
  seen_ = true;
  lastNo_ = f.frameNo;
  lastStamp_ = f.timeStamp;
}

StreamCounter::Figures StreamCounter::Take(double now) {
  Figures fig;
  fig.frames = frames_;
  fig.bytes = bytes_;
  fig.lostByNumber = lostNo_;
  fig.lostByTime = lostTime_;
  fig.bad = bad_;
  fig.first = first_;
  fig.codec = codec_;
  const double span = windowStart_ < 0 ? 0 : now - windowStart_;
  if (span > 0) {
    fig.fps = static_cast<double>(windowFrames_) / span;
    fig.kbps = static_cast<double>(windowBytes_) * 8.0 / 1000.0 / span;
  }
  windowFrames_ = windowBytes_ = 0;
  windowStart_ = now;
  return fig;
}

}  // namespace hostapp
