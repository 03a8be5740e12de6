// The video-size table: size codes of the manager and their pictures.
#include "media/video_size.h"

namespace onvif {

namespace {

// Converts both ways between a picture size and the single integer code that stands for it. One
// call serves both directions, and the sign of the incoming code picks which. Sizes found in the
// table take its code, and others are packed into the code itself, so only decoding can meet an
// unknown value. The norm separates rows that share a code.
struct SizeRow {
  int width, height, code, norm;
};
// Order matters, as both searches stop at the first fitting row: code 12 decodes to 1920x1080,
// while 1920x1088 also encodes to 12 and so comes back with 1080 lines.
const SizeRow kSizes[52] = {
    {176, 144, 0, 0},        {176, 120, 0, 1},        {352, 144, 1, 0},        {352, 120, 1, 1},
    {352, 288, 2, 0},        {352, 240, 2, 1},        {704, 288, 3, 0},        {704, 240, 3, 1},
    {704, 576, 4, 0},        {704, 480, 4, 1},        {720, 288, 5, 0},        {720, 240, 5, 1},
    {320, 240, 6, -1},       {640, 480, 7, -1},       {640, 240, 8, -1},       {1280, 720, 9, -1},
    {720, 1280, 0x100009, -1}, {1280, 960, 10, -1},   {960, 1280, 0x10000A, -1}, {1600, 1200, 11, -1},
    {1920, 1080, 12, -1},    {1080, 1920, 0x10000C, -1}, {1920, 1088, 12, -1}, {2048, 1536, 13, -1},
    {1536, 2048, 0x10000D, -1}, {960, 540, 0x100, -1}, {960, 576, 0x200, 0},    {960, 480, 0x200, 1},
    {2560, 1440, 0x210, -1}, {1440, 2560, 0x100210, -1}, {2592, 1520, 0x220, -1}, {1520, 2592, 0x100220, -1},
    {1920, 1200, 0x230, -1}, {1200, 1920, 0x100230, -1}, {2688, 1520, 0x240, -1}, {2488, 2048, 0x300, -1},
    {2560, 1920, 0x400, -1}, {1920, 2560, 0x100400, -1}, {2592, 1944, 0x410, -1}, {1944, 2592, 0x100410, -1},
    {2592, 2048, 0x420, -1}, {2528, 2128, 0x430, -1}, {2560, 2048, 0x500, -1}, {2752, 2208, 0x600, -1},
    {3008, 2008, 0x610, -1}, {3408, 2008, 0x620, -1}, {3392, 2008, 0x700, -1}, {3840, 2160, 0x800, -1},
    {2160, 3840, 0x100800, -1}, {3264, 2448, 0x810, -1}, {3296, 2472, 0x820, -1}, {4096, 2160, 0x830, -1},
};

// Bit 30 marks a custom code, bits 0 to 14 hold the width and bits 15 to 29 the height, so 640x360
// gives 0x40B40280.
int CustomCode(int w, int h) { return 0x40000000 | (w & 0x7fff) | ((h & 0x7fff) << 15); }

}  // namespace

int inner_VideoSizeConvert(int *code, int *size, int *norm) {
  if (!code || !size || !norm) return -1;
  if (*code >= 0) {
    int c = *code;
    if (c & 0x40000000) {
      size[0] = c & 0x7fff;
      size[1] = (c >> 15) & 0x7fff;
      if (size[0] == 640 && size[1] == 368) size[1] = 360;
      return 0;
    }
    for (const SizeRow &r : kSizes) {
      if (r.code != c) continue;
      // Code 4 with norm -1 takes 704x576 and sets the norm to 0; with norm 1 that row is passed
      // over and 704x480 fits.
      if (*norm == -1) {
        *norm = r.norm;
      } else if (r.norm != -1 && r.norm != *norm) {
        continue;
      }
      size[0] = r.width;
      size[1] = r.height;
      return 0;
    }
    return -1;
  }
  int w = size[0], h = size[1];
  for (const SizeRow &r : kSizes) {
    if (r.width == w && r.height == h) {
      *code = r.code;
      if (r.norm != -1) *norm = r.norm;
      return 0;
    }
  }
  // 368 is 360 rounded up to whole 16-line macroblocks, so both heights share one code.
  if (w == 640 && h == 368) {
    *code = CustomCode(640, 360);
  } else if (w == 720 && (h == 576 || h == 480)) {
    *code = CustomCode(w, h);
    *norm = h == 576 ? 0 : 1;
  } else {
    *code = CustomCode(w, h);
  }
  return 0;
}

}  // namespace onvif
