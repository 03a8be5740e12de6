// The frame package every protocol plug-in hands the manager: a package of
// the host's hub whose data holds one frame in the system's layout, a
// 32-byte header (magic 0x02000000), the video, the audio blocks and an
// 8-byte trailer ("FEOF", then the frame's total length as two
// little-endian halves, the high half first). Writers build headers and
// trailers here, readers check them here, and both fill packages here, so
// the layout is written down once.
#ifndef PLUGKIT_FRAME_PACKAGE_H
#define PLUGKIT_FRAME_PACKAGE_H

#include <cstdint>

#include "feedbay_module.h"

namespace plugkit {

constexpr uint32_t kFrameMagic = FRAME_MAGIC;
constexpr int kFrameHeadLen = 32;
constexpr int kFrameTrailerLen = 8;
// Bytes before a package's data: the byte count (word 0), then the frame
// type at bytes 6-7.
constexpr int kPackageHead = 8;

// The header's fields (little-endian on the wire).
struct FrameHead {
  uint32_t frameSize = 0;  // header + video + audio blocks; not the trailer
  uint8_t frameType = 0;   // 0 I-frame, 1 other
  uint32_t frameNo = 0;
  uint32_t timeStamp = 0;  // ms
  uint32_t videoLen = 0;
  uint16_t audioNum = 0;
  uint16_t audioLen = 0;
  uint8_t audioType = 0;
};

// Writes the 32 header bytes (magic included) at out.
void WriteFrameHead(void *out, const FrameHead &h);
// Reads the header at p (32 readable bytes); false when the magic is not
// there.
bool ReadFrameHead(const void *p, FrameHead *h);
// Offset of the first header magic among offsets 0 .. len - 33 (a header
// must fit whole behind it), or -1.
int FindFrameHead(const void *data, int len);

// What a header says of its frame: its type (0 or 1, or another type byte
// as it stands) when the sizes hold, else one of these.
enum FrameCheck {
  kFrameNoHead = -1,        // no magic where a header must be
  kFrameTooLarge = -4,      // frame size above the limit
  kVideoTooLarge = -5,      // video length above the limit
  kFrameSizeMismatch = -6,  // frame size differs from 32 + video + audio blocks
};
int CheckFrameHead(const FrameHead &h, uint32_t limit);

// Writes the trailer of a frame of `frameSize` bytes (header to the last
// audio block) at out.
void WriteFrameTrailer(void *out, uint32_t frameSize);
// True when the 8 bytes at p begin with "FEOF".
bool IsFrameTrailer(const void *p);
// The total frame length a trailer gives (trailer included): low half +
// high half x 65536, or the low half alone when the high half is 0xFFFF.
uint32_t FrameTrailerTotal(const void *p);

// Packages of the host's hub. Create returns a package of `capacity` data
// bytes on which the caller holds one reference, word 0 set to the
// capacity; a failed creation is tried once more. NULL when both fail.
void *PackageCreate(int capacity, int line, const char *tag);
// Copies n bytes to data offset `pos`; false without writing when they
// would pass the capacity (word 0).
bool PackageWrite(void *package, int pos, const void *data, int n);
// Sets word 0 to the bytes written and bytes 6-7 to the frame type.
void PackageFinish(void *package, int bytes, int frameType);
// The package's data and its byte count (word 0).
unsigned char *PackageData(void *package);
int PackageBytes(const void *package);
// Drops the caller's reference (nothing for NULL).
void PackageRelease(void *package);

// One frame package being filled, released when it goes out of scope
// unless handed on.
class FramePackage {
 public:
  FramePackage() = default;
  ~FramePackage() { Release(); }
  FramePackage(const FramePackage &) = delete;
  FramePackage &operator=(const FramePackage &) = delete;

  bool Create(int capacity, int line, const char *tag);
  // Appends behind the bytes written; false without writing when they do
  // not fit.
  bool Append(const void *data, int n);
  void Finish(int frameType) { PackageFinish(package_, used_, frameType); }
  void Release();
  void *package() const { return package_; }
  int used() const { return used_; }

 private:
  void *package_ = nullptr;
  int used_ = 0;
};

}  // namespace plugkit

#endif
