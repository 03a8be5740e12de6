/*
 * Lays out and checks frames byte by byte, and fills packages within the count held in their word
 * 0. That word is the capacity while Append() writes through PackageWrite(), and PackageFinish()
 * then turns it into the bytes used. Finishing therefore comes last: later writes are checked
 * against the finished count.
 */
#include "plugkit/frame_package.h"

#include <cstring>

#include "plugkit/byte_reader.h"

namespace plugkit {

void WriteFrameHead(void *out, const FrameHead &h) {
  uint8_t *b = static_cast<uint8_t *>(out);
  // Zeroes the bytes no field covers: 9-11 and 29-31.
  std::memset(b, 0, kFrameHeadLen);
  StoreU32le(b, kFrameMagic);
  StoreU32le(b + 4, h.frameSize);
  b[8] = h.frameType;
  StoreU32le(b + 12, h.frameNo);
  StoreU32le(b + 16, h.timeStamp);
  StoreU32le(b + 20, h.videoLen);
  StoreU16le(b + 24, h.audioNum);
  StoreU16le(b + 26, h.audioLen);
  b[28] = h.audioType;
}

bool ReadFrameHead(const void *p, FrameHead *h) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  if (LoadU32le(b) != kFrameMagic) return false;
  h->frameSize = LoadU32le(b + 4);
  h->frameType = b[8];
  h->frameNo = LoadU32le(b + 12);
  h->timeStamp = LoadU32le(b + 16);
  h->videoLen = LoadU32le(b + 20);
  h->audioNum = LoadU16le(b + 24);
  h->audioLen = LoadU16le(b + 26);
  h->audioType = b[28];
  return true;
}

int FindFrameHead(const void *data, int len) {
  const uint8_t *b = static_cast<const uint8_t *>(data);
  const int last = len - (kFrameHeadLen + 1);  // a whole header must follow
  // The magic's bytes are 00 00 00 02: find the 02, then look behind it.
  for (int i = 0; b && i <= last;) {
    // The window ends at last + 3, so a hit gives a start between i and last, and the three bytes
    // before it lie inside the data.
    const void *hit = std::memchr(b + i + 3, 0x02, static_cast<size_t>(last - i + 1));
    if (!hit) return -1;
    int at = static_cast<int>(static_cast<const uint8_t *>(hit) - b) - 3;
    if (b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0) return at;
    // Resumes one past the rejected start, so the next search begins just behind this 02.
    i = at + 1;
  }
  return -1;
}

int CheckFrameHead(const FrameHead &h, uint32_t limit) {
  if (h.frameSize > limit) return kFrameTooLarge;
  if (h.videoLen > limit) return kVideoTooLarge;
  // Summed in 64 bits so large audio fields cannot wrap round to a matching size. Video of 1000
  // with 2 blocks of 160 needs frameSize 32 + 1000 + 320 = 1352.
  uint64_t content = static_cast<uint64_t>(kFrameHeadLen) + h.videoLen +
                     static_cast<uint64_t>(h.audioNum) * h.audioLen;
  if (content != h.frameSize) return kFrameSizeMismatch;
  return h.frameType;
}

void WriteFrameTrailer(void *out, uint32_t frameSize) {
  uint8_t *b = static_cast<uint8_t *>(out);
  // A frameSize of 70000 gives 70008, stored as halves 1 and 4472; FrameTrailerTotal() rebuilds
  // 4472 + 65536.
  uint32_t total = frameSize + kFrameTrailerLen;
  std::memcpy(b, "FEOF", 4);
  StoreU16le(b + 4, static_cast<uint16_t>(total >> 16));
  StoreU16le(b + 6, static_cast<uint16_t>(total & 0xffff));
}

bool IsFrameTrailer(const void *p) { return std::memcmp(p, "FEOF", 4) == 0; }

uint32_t FrameTrailerTotal(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  uint32_t high = LoadU16le(b + 4), low = LoadU16le(b + 6);
  return high == 0xffff ? low : low + high * 65536u;
}

bool PackageWrite(void *package, int pos, const void *data, int n) {
  if (!package || pos < 0 || n < 0) return false;
  // Widened so that pos + n cannot overflow an int and pass the check.
  int64_t end = static_cast<int64_t>(pos) + n;
  if (end > PackageBytes(package)) return false;
  if (n) std::memcpy(PackageData(package) + pos, data, static_cast<size_t>(n));
  return true;
}

void PackageFinish(void *package, int bytes, int frameType) {
  if (!package) return;
  uint8_t *b = static_cast<uint8_t *>(package);
  StoreU32le(b, static_cast<uint32_t>(bytes));
  StoreU16le(b + 6, static_cast<uint16_t>(frameType));
}

unsigned char *PackageData(void *package) { return static_cast<unsigned char *>(package) + kPackageHead; }

int PackageBytes(const void *package) { return static_cast<int>(LoadU32le(package)); }

bool FramePackage::Append(const void *data, int n) {
  // used_ moves only after a successful write, so a refused block leaves no gap and a smaller one
  // may still follow.
  if (!PackageWrite(package_, used_, data, n)) return false;
  used_ += n;
  return true;
}

}  // namespace plugkit
