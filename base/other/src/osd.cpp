// OSD geometry: text positions, per-mille and pixel forms of the OSD items,
// the motion grid, mask rectangles, font zoom and CIF points.
#define QX_SRC "src/osd"

#include <cstdio>
#include <cstring>

#include "other_internal.h"
#include "other_osd.h"
#include "qx_assert.h"

namespace {

// Converts overlay positions and areas between the GUI's per-mille values and the device's pixels,
// and between codes, grids and sizes kept in constant tables. In the OSD item and mask converters,
// direction 0 goes from GUI to device and another value goes back, with permillage_shitf doing the
// scaling. A position is either a real point or a preset code; on the device side a y of -1 marks
// the code, which then sits in x and must not be scaled. The functions keep no state between
// calls.
constexpr int kNormNtsc = 1;
constexpr int kRowsNtsc = 16;
constexpr int kRowsPal = 18;
constexpr int kOsdColumns = 22;
// The low three bits of a position give the row; bit 3 chooses the left or right side.
constexpr int kPosRowMask = 7;
constexpr int kDevPosMark = -1;  // device y: x holds a position code

// Per mille to pixels, rounded to the nearest pixel.
int ToPixels(long long value, long long size) { return static_cast<int>((size * 10 * value / 1000 + 5) / 10); }
// Pixels to per mille; 0 for an empty picture side.
int ToPermille(long long value, long long size) { return size == 0 ? 0 : static_cast<int>(value * 1000 / size); }

// Bounded, always terminated copy between the two forms' texts.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
  static_assert(N == M, "both forms hold the same text");
  // The precision stops the read after N - 1 characters, so a source without a terminator is not
  // overrun.
  std::snprintf(dst, N, "%.*s", static_cast<int>(N - 1), src);
}

// Position or coordinates, GUI to device (direction 0) and back.
void PosToDev(int w, int h, int pos, int gx, int gy, int32_t *dx, int32_t *dy) {
  // A preset code passes through unscaled in x. An explicit point must not end up at device y -1,
  // or PosToGui would read its x as a code.
  if (pos != OSD_POS_EXPLICIT) {
    *dx = pos;
    *dy = kDevPosMark;
    return;
  }
  int x = gx, y = gy;
  permillage_shitf(0, w, h, &x, &y);
  *dx = x;
  *dy = y;
}

void PosToGui(int w, int h, int dx, int dy, int32_t *pos, int32_t *gx, int32_t *gy) {
  if (dy == kDevPosMark) {
    *pos = dx;
    *gx = 0;
    *gy = 0;
    return;
  }
  int x = dx, y = dy;
  permillage_shitf(1, w, h, &x, &y);
  *pos = OSD_POS_EXPLICIT;
  *gx = x;
  *gy = y;
}

struct Zoom {
  int code, x, y;
};
// Looked up by exact code: 9 gives 8 by 6, while an unlisted code such as 1 gets the 4 by 4
// default.
constexpr Zoom kZoom[] = {{0, 1, 1},  {2, 2, 2},  {3, 4, 2},  {4, 4, 4},   {5, 4, 2},
                          {6, 2, 2},  {8, 4, 2},  {9, 8, 6},  {10, 8, 8},  {11, 8, 8},
                          {12, 12, 8}, {40, 12, 4}, {512, 6, 4}};
constexpr int kZoomDefault = 4;

struct SizeIndex {
  int x, y, index;
};
// Pairs not listed, such as 4 by 4 or 8 by 8, get index 3.
constexpr SizeIndex kSizeIndex[] = {{2, 2, 1}, {4, 2, 2}, {6, 4, 4}, {8, 6, 5}, {12, 4, 6}, {12, 8, 7}};
constexpr int kSizeIndexDefault = 3;

// CIF mapping of a size code: x and y to CIF as num / den each.
struct CifScale {
  int code;
  int xNum, xDen, yNum, yDen;
};
// The fractions bring a picture down or up to 352 by 288. Code 9 takes x = 1280 to 1280 * 11 / 40
// = 352 and y = 720 to 720 * 2 / 5 = 288.
constexpr CifScale kCif[] = {{0, 2, 1, 2, 1},      {2, 1, 1, 1, 1},     {3, 1, 2, 1, 1},
                             {9, 11, 40, 2, 5},    {10, 11, 40, 3, 10}, {11, 11, 50, 6, 25},
                             {12, 11, 60, 4, 15},  {512, 11, 30, 1, 2}};
constexpr CifScale kCifDefault = {-1, 1, 2, 1, 2};

const CifScale &CifOf(int code) {
  for (const auto &c : kCif)
    if (c.code == code) return c;
  // Unlisted codes are halved on both axes.
  return kCifDefault;
}

int ComputePos(int code, const TOsdPoint *point, TOsdPoint *out, bool toCif) {
  QX_CHECK(point != nullptr, -1);
  QX_CHECK(out != nullptr, -1);
  // Here x is a preset code, not a coordinate, so the point is copied unscaled.
  if (point->m_iY == -1) {
    *out = *point;
    return 0;
  }
  const CifScale &s = CifOf(code);
  // Both values are read before out is written, so out may be the same point; the wider type keeps
  // the products from overflowing.
  long long x = point->m_iX, y = point->m_iY;
  if (toCif) {
    out->m_iX = static_cast<int32_t>(s.xNum * x / s.xDen);
    out->m_iY = static_cast<int32_t>(s.yNum * y / s.yDen);
  } else {
    // Numerator and denominator change places. Both directions cut fractions off, so a round trip
    // can drift: with code 9, x = 100 becomes 27 and comes back as 98.
    out->m_iX = static_cast<int32_t>(s.xDen * x / s.xNum);
    out->m_iY = static_cast<int32_t>(s.yDen * y / s.yNum);
  }
  return 0;
}

}  // namespace

void OsdPosToXY(int videoWidth, int videoHeight, int position, int textLength, int *x, int *y, int norm) {
  if (x == nullptr || y == nullptr) return;
  // The y set at the end is an odd multiple of height / rows, so neighbouring rows lie two steps
  // apart. Row 3 of a 1080-line picture at 18 rows gives 1080 * 7 / 18 = 420.
  const long long rows = norm == kNormNtsc ? kRowsNtsc : kRowsPal;
  const long long cell = videoWidth / kOsdColumns;
  OTHER_LOG(QX_LOG_INFO, "OSD=_iLen= %d\n", textLength);
  OTHER_LOG(QX_LOG_INFO, "OSD===pChnparam->m_stViParam.m_s32ViNorm = %d ", norm);
  OTHER_LOG(QX_LOG_INFO, "OSD=== videoWidth=%d , videoHeight=%d", videoWidth, videoHeight);
  if ((position & 8) == 0) {
    *x = static_cast<int>(cell + 1);
    OTHER_LOG(QX_LOG_INFO, "OSD==0-7=_iX==%d", *x);
  } else {
    // Counts back from column 20 by the columns the text covers. For width 1920 a cell is 87, so a
    // length of 440 covers 440 / 88 = 5 columns and x is 1309 + 22 = 1331. Adding 1 to the cell
    // also avoids dividing by zero for widths under 22, and a very long text is held at 0.
    long long v = videoWidth * (20 - textLength / (cell + 1)) / kOsdColumns + (cell + 1) / 4;
    *x = v < 0 ? 0 : static_cast<int>(v);
    OTHER_LOG(QX_LOG_INFO, "OSD==8-15=_iX==%d", *x);
  }
  *y = static_cast<int>(videoHeight * (2LL * (position & kPosRowMask) + 1) / rows);
  OTHER_LOG(QX_LOG_INFO, "OSD=_iY==%d", *y);
}

// Converts x and y in place, and either may be null; the result is the last value converted, or 0
// if there was none. Pixels are rounded but per mille is cut off, so at width 1920 a value of 333
// becomes 639 and returns as 332.
int permillage_shitf(int direction, int width, int height, int *x, int *y) {
  int last = 0;
  if (x != nullptr) {
    *x = direction ? ToPermille(*x, width) : ToPixels(*x, width);
    last = *x;
  }
  if (y != nullptr) {
    *y = direction ? ToPermille(*y, height) : ToPixels(*y, height);
    last = *y;
  }
  return last;
}

void ChnNameOsdShift(int direction, int width, int height, TOsdNameGui *gui, TOsdNameDev *dev) {
  QX_CHECK_VOID(gui != nullptr);
  QX_CHECK_VOID(dev != nullptr);
  if (direction == 0) {
    PosToDev(width, height, gui->m_iPos, gui->m_iX, gui->m_iY, &dev->m_iX, &dev->m_iY);
    dev->m_iItem = gui->m_iItem;
    CopyText(dev->m_strText, gui->m_cText);
  } else {
    PosToGui(width, height, dev->m_iX, dev->m_iY, &gui->m_iPos, &gui->m_iX, &gui->m_iY);
    gui->m_iItem = dev->m_iItem;
    CopyText(gui->m_cText, dev->m_strText);
  }
}

void ChnTimeOsdShift(int direction, int width, int height, TOsdTimeGui *gui, TOsdTimeDev *dev) {
  QX_CHECK_VOID(gui != nullptr);
  QX_CHECK_VOID(dev != nullptr);
  if (direction == 0) {
    PosToDev(width, height, gui->m_iPos, gui->m_iX, gui->m_iY, &dev->m_iX, &dev->m_iY);
    // The copy is as long as the device's array; the GUI's entry 3 has a separate field on the
    // device side and is moved by itself, here and on the way back.
    std::memcpy(dev->m_iItem, gui->m_iItem, sizeof dev->m_iItem);
    dev->m_iItem3 = gui->m_iItem[3];
  } else {
    PosToGui(width, height, dev->m_iX, dev->m_iY, &gui->m_iPos, &gui->m_iX, &gui->m_iY);
    std::memcpy(gui->m_iItem, dev->m_iItem, sizeof dev->m_iItem);
    gui->m_iItem[3] = dev->m_iItem3;
  }
}

void ChnLogoOsdShift(int direction, int width, int height, TOsdLogoGui *gui, TOsdLogoDev *dev) {
  QX_CHECK_VOID(gui != nullptr);
  QX_CHECK_VOID(dev != nullptr);
  if (direction == 0) {
    PosToDev(width, height, gui->m_iPos, gui->m_iX, gui->m_iY, &dev->m_iX, &dev->m_iY);
    dev->m_iItem = gui->m_iItem;
  } else {
    PosToGui(width, height, dev->m_iX, dev->m_iY, &gui->m_iPos, &gui->m_iX, &gui->m_iY);
    gui->m_iItem = dev->m_iItem;
  }
}

void ChnTextOsdShift(int direction, int width, int height, TOsdTextGui *gui, TOsdTextDev *dev) {
  QX_CHECK_VOID(gui != nullptr);
  QX_CHECK_VOID(dev != nullptr);
  if (direction == 0) {
    // There is no preset code in this item, so the point is scaled without a look at m_usPos.
    int x = gui->m_sX, y = gui->m_sY;
    permillage_shitf(0, width, height, &x, &y);
    dev->m_iX = x;
    dev->m_iY = y;
    dev->m_iItem0 = gui->m_iItem[0];
    dev->m_iItem1 = gui->m_iItem[1];
    CopyText(dev->m_cText, gui->m_cText);
  } else {
    int x = dev->m_iX, y = dev->m_iY;
    permillage_shitf(1, width, height, &x, &y);
    gui->m_sX = static_cast<int16_t>(x);
    gui->m_sY = static_cast<int16_t>(y);
    gui->m_iItem[0] = dev->m_iItem0;
    gui->m_iItem[1] = dev->m_iItem1;
    CopyText(gui->m_cText, dev->m_cText);
  }
  // Runs for both directions, so the GUI record is changed even when it is the source.
  gui->m_usPos = OSD_POS_EXPLICIT;
}

void ChnVideoCoverAreaShift(int direction, int width, int height, TCoverAreaGui *gui, TCoverAreaDev *dev) {
  QX_CHECK_VOID(gui != nullptr);
  QX_CHECK_VOID(dev != nullptr);
  if (direction == 0) {
    int x1 = gui->m_usX1, y1 = gui->m_usY1, x2 = gui->m_usX2, y2 = gui->m_usY2;
    permillage_shitf(0, width, height, &x1, &y1);
    // Corners are scaled and then subtracted, so areas that share an edge still meet on the same
    // pixel. At width 1920, edges 333 and 667 become 639 and 1281, a width of 642; scaling the
    // difference of 334 would give 641.
    permillage_shitf(0, width, height, &x2, &y2);
    dev->m_iX = x1;
    dev->m_iY = y1;
    dev->m_iWidth = x2 - x1;
    dev->m_iHeight = y2 - y1;
  } else {
    int x1 = dev->m_iX, y1 = dev->m_iY;
    int x2 = dev->m_iX + dev->m_iWidth, y2 = dev->m_iY + dev->m_iHeight;
    permillage_shitf(1, width, height, &x1, &y1);
    permillage_shitf(1, width, height, &x2, &y2);
    gui->m_usX1 = static_cast<uint16_t>(x1);
    gui->m_usY1 = static_cast<uint16_t>(y1);
    gui->m_usX2 = static_cast<uint16_t>(x2);
    gui->m_usY2 = static_cast<uint16_t>(y2);
  }
}

void ChnMdAreaShift(int direction, int *rows, unsigned char *cells) {
  QX_CHECK_VOID(rows != nullptr);
  QX_CHECK_VOID(cells != nullptr);
  // Column 0 is the highest used bit of a row word and the last column is bit 0. A word has 32
  // bits, so MD_GRID_COLS may not exceed 32.
  constexpr int kTopBit = MD_GRID_COLS - 1;
  for (int r = 0; r < MD_GRID_ROWS; ++r) {
    unsigned char *row = cells + r * MD_GRID_COLS;
    // A nonzero direction packs cells into words and 0 unpacks them. Any nonzero cell sets its
    // bit, but unpacking writes only 0 or 1.
    if (direction != 0) {
      uint32_t word = 0;
      for (int c = 0; c < MD_GRID_COLS; ++c)
        if (row[c] != 0) word |= 1u << (kTopBit - c);
      rows[r] = static_cast<int>(word);
    } else {
      const uint32_t word = static_cast<uint32_t>(rows[r]);
      for (int c = 0; c < MD_GRID_COLS; ++c) row[c] = (word >> (kTopBit - c)) & 1u;
    }
  }
}

void countMaskRect(int pictureClass, uint16_t rect[4]) {
  QX_CHECK_VOID(rect != nullptr);
  // Factors of x, y, width and height per class; the others stay as they are.
  static constexpr int kFactors[4][4] = {{4, 4, 4, 4}, {2, 4, 2, 4}, {2, 2, 2, 2}, {1, 2, 1, 2}};
  if (pictureClass < 0 || pictureClass > 3) return;
  // Scales in place, so a second call would scale again. Class 1 turns 10, 20, 30, 40 into 20, 80,
  // 60, 160; products must stay below 65536 to fit the 16-bit fields.
  for (int i = 0; i < 4; ++i) rect[i] = static_cast<uint16_t>(rect[i] * kFactors[pictureClass][i]);
}

void osd_GetZoomTime(int code, int *zoomX, int *zoomY) {
  QX_CHECK_VOID(zoomX != nullptr);
  QX_CHECK_VOID(zoomY != nullptr);
  *zoomX = kZoomDefault;
  *zoomY = kZoomDefault;
  for (const auto &z : kZoom) {
    if (z.code == code) {
      *zoomX = z.x;
      *zoomY = z.y;
      return;
    }
  }
}

// Takes the factors osd_GetZoomTime gives: code 9 yields 8 by 6 and so index 5. A zoomX of 1 is
// index 0 whatever zoomY is.
int osd_CountSizeIndex(int zoomX, int zoomY) {
  if (zoomX == 1) return 0;
  for (const auto &s : kSizeIndex)
    if (s.x == zoomX && s.y == zoomY) return s.index;
  return kSizeIndexDefault;
}

int CIFx2(int value, int pictureClass) { return pictureClass == 2 || pictureClass == 6 ? value * 2 : value; }

int channel_ComputeCifPos(int code, const TOsdPoint *point, TOsdPoint *out) {
  return ComputePos(code, point, out, true);
}

// The way back from channel_ComputeCifPos: with code 9, x = 352 becomes 352 * 40 / 11 = 1280. Both
// calls need the same code to match.
int channel_ComputeSetPos(int code, const TOsdPoint *point, TOsdPoint *out) {
  return ComputePos(code, point, out, false);
}
