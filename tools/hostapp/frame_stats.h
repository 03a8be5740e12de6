// What the host learns from the frame packages the manager hands it: the
// frame header, the codec of the video units, and per-stream counts (frames,
// bytes, rates over the last window, frames lost).
#ifndef QXHOSTAPP_FRAME_STATS_H
#define QXHOSTAPP_FRAME_STATS_H

#include <cstddef>
#include <cstdint>

namespace hostapp {

enum class Codec { kUnknown, kH264, kH265, kMjpeg };
const char *CodecName(Codec codec);
// Encoder code of the manager's video header record (21, 23, 41).
Codec CodecOfEncoder(int code);
// The codec of a frame's video: H.264 or H.265 once a parameter set shows
// it, MJPEG for a JPEG image; kUnknown when the units do not tell (a frame
// without parameter sets says nothing for sure).
Codec CodecOfVideo(const unsigned char *video, size_t length);

struct FrameInfo {
  uint32_t bytes = 0;  // the package's byte count: header, video, audio, trailer
  int type = 0;        // 0 I-frame, 1 other
  uint32_t frameNo = 0;
  uint32_t timeStamp = 0;  // ms
  uint32_t videoLen = 0;
  Codec codec = Codec::kUnknown;
};

// Reads a package as the manager hands it to the host: its byte count, then
// the frame. False when it is too short for a frame header, the magic is
// wrong, or the header declares more than the package holds.
bool ReadFramePackage(const void *package, FrameInfo *out);

// Counts of one stream. Not locked: its owner serialises Add and Take.
class StreamCounter {
 public:
  // `frameMs`: nominal frame interval for counting frames lost by their time
  // stamps; 0 counts losses by frame number only.
  explicit StreamCounter(unsigned frameMs = 0) : frameMs_(frameMs) {}

  void Add(const FrameInfo &f, double now);
  void AddBad() { ++bad_; }

  struct Figures {
    uint64_t frames = 0, bytes = 0;
    uint64_t lostByNumber = 0;  // gaps in the frame numbers
    uint64_t lostByTime = 0;    // frame intervals missing between time stamps
    uint64_t bad = 0;           // packages that failed the checks
    double fps = 0, kbps = 0;   // over the window since the previous Take
    double first = -1;          // `now` of the first frame, -1 before it
    Codec codec = Codec::kUnknown;
  };
  // The figures; the rates cover the time since the previous Take.
  Figures Take(double now);

 private:
  unsigned frameMs_;
  uint64_t frames_ = 0, bytes_ = 0, lostNo_ = 0, lostTime_ = 0, bad_ = 0;
  uint64_t windowFrames_ = 0, windowBytes_ = 0;
  double windowStart_ = -1, first_ = -1;
  bool seen_ = false;
  uint32_t lastNo_ = 0, lastStamp_ = 0;
  Codec codec_ = Codec::kUnknown;
};

}  // namespace hostapp

#endif
