// Video-size codes, the size list, decode weights, portrait and wide
// formats, frame-rate bits and encoder-type switches. Every table of these
// codes lives here.
#include <algorithm>
#include <cstdint>

#include "other.h"
#include "other_internal.h"

namespace {

// Translates between numeric video-size codes, pixel dimensions, list positions and decode
// weights, and does the same for frame-rate bits and encoder types. Nearly everything is a search
// through constant tables, so no call order matters and nothing is modified between calls. Sizes
// outside the tables can travel as custom codes that pack width and height into the number itself.
// The portrait and wide classification feeds ChangeLobbyVoRect, which fits a picture into a
// display rectangle.
struct SizeRow {
  int code;
  int palW, palH;
  int ntscW, ntscH;  // 0: same as PAL
};

// Codes without a row, such as 0x4, fall back to the default size. A zero NTSC width marks a size
// that ignores the norm.
constexpr SizeRow kSizes[] = {
    {0x0, 176, 144, 176, 112},      {0x1, 352, 144, 352, 128},    {0x2, 352, 288, 352, 240},
    {0x3, 704, 288, 704, 240},      {0x6, 320, 240, 0, 0},        {0x7, 640, 480, 0, 0},
    {0x8, 640, 240, 0, 0},          {0x9, 1280, 720, 0, 0},       {0xA, 1280, 960, 0, 0},
    {0xB, 1600, 1200, 0, 0},        {0xC, 1920, 1080, 0, 0},      {0xD, 2048, 1536, 0, 0},
    {0x200, 960, 576, 960, 480},    {0x210, 2560, 1440, 0, 0},    {0x220, 2592, 1520, 0, 0},
    {0x230, 1920, 1200, 0, 0},      {0x240, 2688, 1520, 0, 0},    {0x300, 2448, 2048, 0, 0},
    {0x400, 2560, 1920, 0, 0},      {0x410, 2592, 1944, 0, 0},    {0x420, 2592, 2048, 0, 0},
    {0x430, 2528, 2128, 0, 0},      {0x500, 2560, 2048, 0, 0},    {0x600, 2752, 2208, 0, 0},
    {0x610, 3008, 2008, 0, 0},      {0x620, 3408, 2008, 0, 0},    {0x700, 3392, 2008, 0, 0},
    {0x800, 3840, 2160, 0, 0},      {0x810, 3264, 2448, 0, 0},    {0x820, 3296, 2472, 0, 0},
    {0x830, 4096, 2160, 0, 0},      {0x100009, 720, 1280, 0, 0},  {0x10000A, 960, 1280, 0, 0},
    {0x10000C, 1080, 1920, 0, 0},   {0x10000D, 1536, 2048, 0, 0}, {0x100210, 1440, 2560, 0, 0},
    {0x100220, 1520, 2592, 0, 0},   {0x100230, 1200, 1920, 0, 0},
};
constexpr int kDefaultW = 704, kDefaultPalH = 576, kDefaultNtscH = 480;

// From the largest size down; a code's index is its position.
constexpr int kSizeList[VIDEOSIZE_LIST_COUNT + 1] = {
    0x830, 0x800, 0x820, 0x810, 0x700, 0x620, 0x610, 0x600, 0x500, 0x430, 0x420, 0x410,
    0x400, 0x300, 0x240, 0x220, 0x210, 0xD,   0x10000D, 0x230, 0x100230, 0xC, 0x10000C, 0xB,
    0xA,   0x10000A, 0x9, 0x100009, 0x200, 0x4, 0x3,   0x2,   0x1,   0x0,   -1};

// The -1 ends the search loop, so it must stay last.
constexpr int kAcceptedCodes[] = {
    0,     1,     2,     3,     4,     5,     6,     7,     8,     9,     10,    11,
    12,    13,    0x100, 0x200, 0x230, 0x210, 0x220, 0x240, 0x300, 0x400, 0x410, 0x420,
    0x430, 0x500, 0x600, 0x610, 0x620, 0x700, 0x800, 0x810, 0x820, 0x830, 0x100009,
    0x10000A, 0x10000C, 0x10000D, 0x100210, 0x100220, 0x100230, 0x100400, 0x100410, 0x100800, -1};
static_assert(sizeof kAcceptedCodes / sizeof kAcceptedCodes[0] == 45, "44 codes and the end mark");

// Sizes that WidthHeight2VideoSize takes as they are, and the playback map
// adds on top of its own exact pairs.
struct PairCode {
  int w, h, code;
};
constexpr PairCode kExactLarge[] = {
    {1920, 1200, 0x230}, {1200, 1920, 0x100230}, {2560, 1440, 0x210}, {2560, 1920, 0x400},
    {2592, 1520, 0x220}, {2592, 2048, 0x420},    {2592, 1944, 0x410}, {2688, 1520, 0x240},
    {2528, 2128, 0x430}, {2752, 2208, 0x600},    {3008, 2008, 0x610}, {3408, 2008, 0x620},
    {3392, 2008, 0x700}, {4096, 2160, 0x830},    {3296, 2472, 0x820}, {3264, 2448, 0x810},
    {3840, 2160, 0x800}};
// Heights and widths of 1088 map to the same codes as 1080, so 1920 by 1088 also gives 12.
constexpr PairCode kPlayback[] = {
    {176, 144, 0},    {352, 144, 1},    {352, 288, 2},     {720, 288, 3},      {720, 576, 4},
    {320, 240, 6},    {640, 480, 7},    {640, 240, 8},     {1280, 720, 9},     {1280, 960, 10},
    {1600, 1200, 11}, {1920, 1080, 12}, {1920, 1088, 12},  {2048, 1536, 13},   {960, 576, 0x200},
    {720, 1280, 0x100009}, {960, 1280, 0x10000A}, {1080, 1920, 0x10000C}, {1088, 1920, 0x10000C},
    {1536, 2048, 0x10000D}, {1440, 2560, 0x100210}, {1520, 2592, 0x100220}};

// Decode weight per pixel count, ascending; 100 is a D1 picture.
struct WeightPoint {
  int weight;
  int pixels;
};
// Neighbouring points with equal weight form a plateau, so the PAL and NTSC forms of a size cost
// the same: 176 by 112 and 176 by 144 both weigh 7.
constexpr WeightPoint g_VideoWeightCnf[] = {
    {0, 0},          {7, 19712},      {7, 25344},      {13, 45056},     {13, 50688},
    {25, 76800},     {25, 101376},    {50, 153600},    {50, 207360},    {100, 307200},
    {100, 414720},   {130, 460800},   {130, 552960},   {250, 921600},   {313, 1228800},
    {475, 1920000},  {500, 2073600},  {500, 2088960},  {560, 2304000},  {750, 3145728},
    {950, 3686400},  {950, 3939840},  {1250, 4976640}, {1250, 5379584}, {1500, 6040064},
    {1500, 6843264}, {2000, 7990272}, {2000, 8847360}, {2650, 12288000}};
constexpr int kWeightCount = sizeof g_VideoWeightCnf / sizeof g_VideoWeightCnf[0];
static_assert(kWeightCount == 29, "29 weight points");

constexpr int kWeightByIndex[] = {7,   13,  25,  50,  100, 50,   25,   100, 50,  250, 313, 475, 500,
                                  130, 750, 950, 1250, 1500, 2000, 250, 313, 500, 750, 950, 560};

constexpr int kPortraitCodes[] = {0x100009, 0x10000A, 0x10000C, 0x10000D,
                                  0x100210, 0x100220, 0x100230};
// Only width and height are compared for these, so the code field stays 0.
constexpr PairCode kPortraitSizes[] = {{720, 1280, 0},  {960, 1280, 0},  {1080, 1920, 0},
                                       {1536, 2048, 0}, {1440, 2560, 0}, {1520, 2592, 0},
                                       {1200, 1920, 0}, {1728, 3072, 0}};

struct RateBit {
  int rate, bit;
};
// The bits do not follow the order of the rates: 12, 18 and 24 sit above 60. Code that needs
// sorted rates has to sort them itself.
constexpr RateBit kFrameRates[] = {{1, 0x1},    {5, 0x2},    {10, 0x4},   {15, 0x8},
                                   {20, 0x10},  {25, 0x20},  {30, 0x40},  {50, 0x80},
                                   {60, 0x100}, {12, 0x200}, {18, 0x400}, {24, 0x800}};
constexpr int kFrameRateCount = sizeof kFrameRates / sizeof kFrameRates[0];

struct CodeMap {
  int from, to;
};
// The first matching row wins, and `otherwise` answers for every value not listed.
struct CodeSwitch {
  const CodeMap *rows;
  int count;
  int otherwise;
  int Map(int v) const {
    for (int i = 0; i < count; ++i)
      if (rows[i].from == v) return rows[i].to;
    return otherwise;
  }
};
// The first two tables undo each other for their listed values, but the GUI pair does not: 3 maps
// to 1 in kGuiEncode, while kEncodeGui produces 3 from 41. 99 passes through all four unchanged.
constexpr CodeMap kVencType[] = {{41, 1}, {31, 2}, {23, 3}, {99, 99}};
constexpr CodeMap kVencTypeEx[] = {{1, 41}, {2, 31}, {3, 23}, {99, 99}};
constexpr CodeMap kGuiEncode[] = {{3, 1}, {23, 3}, {2, 2}, {99, 99}};
constexpr CodeMap kEncodeGui[] = {{31, 2}, {41, 3}, {23, 23}, {99, 99}};
constexpr CodeSwitch kSwitchVenc{kVencType, 4, 0};
constexpr CodeSwitch kSwitchVencEx{kVencTypeEx, 4, 21};
constexpr CodeSwitch kSwitchGuiEncode{kGuiEncode, 4, 0};
constexpr CodeSwitch kSwitchEncodeGui{kEncodeGui, 4, 1};

// Other is kept apart from Pal because an unrecognised norm changes the result for sizes that
// depend on it.
enum class Norm { Pal, Ntsc, Other };
Norm NormOf(int norm) {
  switch (norm) {
    case 0:
    case 0x10:
    case 0x40:
    case 0x50:
      return Norm::Pal;
    case 1:
    case 0x11:
      return Norm::Ntsc;
    default:
      return Norm::Other;
  }
}

// A custom code holds the width in its low 15 bits and the height in the next 15, so each can
// reach 32767. A height of 600 is stored as 600 << 15.
bool IsCustom(int code) { return (static_cast<uint32_t>(code) & VIDEOSIZE_CUSTOM) != 0; }
int CustomW(int code) { return static_cast<int>(static_cast<uint32_t>(code) & 0x7FFF); }
int CustomH(int code) { return static_cast<int>((static_cast<uint32_t>(code) >> 15) & 0x7FFF); }

// Returns 2 for pictures wider than 16:9, 1 for those at least 4:3 upright, else 0. 1920 by 1080
// is exactly 16:9 and gives 0. The two tests cannot both hold for positive sizes, so the order
// matters only for negative input. The 64-bit parameters keep the products from overflowing.
int LobbyByRatio(int64_t w, int64_t h, bool wideFirst) {
  bool wide = w * 9 > h * 16;
  bool tall = h * 3 >= w * 4;
  if (wideFirst) return wide ? 2 : tall ? 1 : 0;
  return tall ? 1 : wide ? 2 : 0;
}

}  // namespace

// Fills both outputs for any code and returns 0 in every case, even for null pointers, so the
// result cannot be used to detect an unknown code.
int VideoSize2WidthHeight(int norm, int code, int *width, int *height) {
  if (width == nullptr || height == nullptr) return 0;
  const Norm n = NormOf(norm);
  if (IsCustom(code)) {
    *width = CustomW(code);
    *height = CustomH(code);
    return 0;
  }
  *width = kDefaultW;
  *height = n == Norm::Ntsc ? kDefaultNtscH : kDefaultPalH;
  for (const SizeRow &r : kSizes) {
    if (r.code != code) continue;
    const bool normDependent = r.ntscW != 0;
    // Code 0x2 is 352 by 288 for PAL and 352 by 240 for NTSC, but with an unrecognised norm it
    // stays at the default 704 by 576.
    if (normDependent && n == Norm::Other) break;  // default size
    if (normDependent && n == Norm::Ntsc) {
      *width = r.ntscW;
      *height = r.ntscH;
    } else {
      *width = r.palW;
      *height = r.palH;
    }
    break;
  }
  return 0;
}

// Chooses a rough code from the ranges first, then lets an exact table match replace it. 2560 by
// 1440 starts as 12 and ends as 0x210, while 352 by 288 has no exact entry and stays 9.
int WidthHeight2VideoSize(int norm, int width, int height) {
  int code;
  if (width >= 1920) {
    if (height >= 540 && height <= 1079)
      code = (norm & 1) ? 0x200 : 3;
    else if (height >= 1080)
      code = 12;
    else
      code = 9;
  } else {
    code = (width == 704 || width == 720) ? 4 : 9;
  }
  for (const PairCode &p : kExactLarge)
    if (p.w == width && p.h == height) return p.code;
  return code;
}

// Searches the playback pairs first and the large sizes only if those gave nothing. A pair in
// neither table becomes a custom code, so unusual sizes are not forced to a near match.
int Play_WithHeightToVideoSize(int width, int height) {
  OTHER_LOG(QX_LOG_INFO, "_iWith = %d, _iHeight = %d", width, height);
  int ret = -1;
  for (const PairCode &p : kPlayback)
    if (p.w == width && p.h == height) ret = p.code;
  if (ret < 0)
    for (const PairCode &p : kExactLarge)
      if (p.w == width && p.h == height) ret = p.code;
  if (ret < 0) ret = VIDEOSIZE_CUSTOM_CODE(width, height);
  OTHER_LOG(QX_LOG_INFO, "%s %d, iRet = %d", __func__, __LINE__, ret);
  return ret;
}

// Unknown codes get the position just past the list, which ranks them below every listed size.
int VideoSizeIndex(int code) {
  for (int i = 0; i < VIDEOSIZE_LIST_COUNT; ++i)
    if (kSizeList[i] == code) return i;
  return VIDEOSIZE_LIST_COUNT;
}

// Positive when `a` is the larger size, because larger sizes have smaller positions: 0xC at 21
// against 0x9 at 26 gives 5.
int CmpVideoSize(int a, int b) { return VideoSizeIndex(b) - VideoSizeIndex(a); }

// Copies the sizes between two codes, starting at `to`, the larger end. From 0x9 to 0xC spans
// positions 21 to 26 and yields six codes. A tight `max` drops the smaller ones, and reversed ends
// yield just `to`.
int GetVideoList(int from, int to, int *out, int max) {
  if (out == nullptr) return 1;
  auto index = [](int code) {
    int i = VideoSizeIndex(code);
    // An unknown code is treated as the largest size, so the copy never starts or ends outside the
    // list.
    return i == VIDEOSIZE_LIST_COUNT ? 0 : i;
  };
  const int first = index(to);
  int count = index(from) - first + 1;
  if (count < 1) count = 1;
  if (count > max) count = max;
  if (count < 1) return 0;
  std::copy(kSizeList + first, kSizeList + first + count, out);
  return count;
}

int IsInVideoList(int code) {
  // All bits set would also pass the custom test below, so this value must be refused first.
  if (static_cast<uint32_t>(code) == 0xFFFFFFFFu) return -1;
  if (IsCustom(code)) return 0;
  for (int i = 0; kAcceptedCodes[i] != -1; ++i)
    if (kAcceptedCodes[i] == code) return 0;
  return -1;
}

int VideoSize2Weight(int pixels, ...) {
  if (pixels < 0) {
    OTHER_LOG(QX_LOG_ERROR, "%s : %d _s32Size = %d error !!!", __func__, __LINE__, pixels);
    return 0;
  }
  for (int i = 0; i + 1 < kWeightCount; ++i) {
    const WeightPoint &a = g_VideoWeightCnf[i];
    const WeightPoint &b = g_VideoWeightCnf[i + 1];
    // Interpolates between two points: 691200 pixels lies 0.375 of the way from 552960 to 921600,
    // giving 130 + 45 = 175. The lower bound is exclusive, so 0 pixels matches no interval and
    // gets 0 from the final formula.
    if (pixels > a.pixels && pixels <= b.pixels) {
      float part = static_cast<float>(pixels - a.pixels) / static_cast<float>(b.pixels - a.pixels) *
                   static_cast<float>(b.weight - a.weight);
      return a.weight + static_cast<int>(part);
    }
  }
  const WeightPoint &top = g_VideoWeightCnf[kWeightCount - 1];
  // Above the last point the weight grows in proportion, so twice 12288000 pixels weighs 5300.
  return static_cast<int>(static_cast<double>(pixels) / top.pixels * top.weight);
}

int VideoDimToSize(int width, int height, int frameRate) {
  int64_t pixels = static_cast<int64_t>(width) * height;
  // The product is formed in 64 bits and capped, since a wrapped negative count would be given
  // weight 0.
  if (pixels > INT32_MAX) pixels = INT32_MAX;
  int weight = VideoSize2Weight(static_cast<int>(pixels));
  // Rates up to 30 add nothing. 1920 by 1080 weighs 500, and at 60 frames it weighs 1000.
  if (frameRate >= 31) weight = static_cast<int>(weight * (static_cast<float>(frameRate) / 30.0f));
  return weight;
}

int GetVideoSizeByIndex(int index) {
  constexpr int n = sizeof kWeightByIndex / sizeof kWeightByIndex[0];
  int size = index >= 0 && index < n ? kWeightByIndex[index] : 0;
  OTHER_LOG(QX_LOG_INFO, "GetVideoSizeByIndex size = %d\n", size);
  return size;
}

int IsLobbyByWH(int width, int height) {
  for (const PairCode &p : kPortraitSizes)
    if (p.w == width && p.h == height) return 1;
  return LobbyByRatio(width, height, false);
}

// Custom codes are judged by ratio and can return 2. Listed codes return only 1 or 0, so a wide
// fixed size is not reported as wide.
int IsLobbyBySize(int code) {
  if (IsCustom(code)) return LobbyByRatio(CustomW(code), CustomH(code), true);
  for (int c : kPortraitCodes)
    if (c == code) return 1;
  return 0;
}

void ChangeLobbyVoRect(const TVoRect *source, TVoRect *destination, int lobby, int videoWidth,
                       int videoHeight) {
  OTHER_LOG(QX_LOG_INFO, "%s _iLobby=%d, video[%d %d]", __func__, lobby, videoWidth, videoHeight);
  if (source == nullptr || destination == nullptr) return;
  // Working on a copy lets source and destination be the same rectangle.
  const TVoRect s = *source;
  TVoRect d = s;
  if (videoWidth > 0 && videoHeight > 0) {
    // Keeps the height, narrows the width to the video's ratio and centres it. A 1080 by 1920
    // video in a 1920 by 1080 area becomes 607 wide, shifted right by 656.
    if (lobby == 1 && s.m_iWidth >= s.m_iHeight) {
      d.m_iWidth = static_cast<int>(s.m_iHeight * (static_cast<double>(videoWidth) / videoHeight));
      d.m_iX = s.m_iX + ((s.m_iWidth - d.m_iWidth) >> 1);
    } else if (lobby == 2 && s.m_iWidth < 2 * s.m_iHeight && videoWidth > 1000) {
      d.m_iHeight = static_cast<int>(s.m_iWidth * (static_cast<double>(videoHeight) / videoWidth));
      // Keeps a very wide picture at least 64 high, provided the area itself has 80 or more to
      // spare.
      if (s.m_iHeight >= 80 && d.m_iHeight < 64) d.m_iHeight = 64;
      d.m_iY = s.m_iY + ((s.m_iHeight - d.m_iHeight) >> 1);
    }
  }
  *destination = d;
}

int FrameRate2Binary(int rate) {
  for (const RateBit &r : kFrameRates)
    if (r.rate == rate) return r.bit;
  return 0;
}

int Binary2FrameRate(int bit) {
  for (const RateBit &r : kFrameRates)
    if (r.bit == bit) return r.rate;
  return 0;
}

// Expands a mask into rates, highest first: 0x221 gives 25, 12, 1. Bits without a table row are
// ignored, and `out` needs room for up to kFrameRateCount values.
int OTHER_GetFrameRateList(int mask, int *out) {
  if (out == nullptr) return 0;
  int rates[kFrameRateCount];
  int n = 0;
  for (const RateBit &r : kFrameRates)
    if (mask & r.bit) rates[n++] = r.rate;
  for (int i = 1; i < n; ++i)  // highest first
    for (int j = i; j > 0 && rates[j - 1] < rates[j]; --j) std::swap(rates[j - 1], rates[j]);
  std::copy(rates, rates + n, out);
  return n;
}

int GetVencType(int code) { return kSwitchVenc.Map(code); }
int GetVencTypeEx(int index) { return kSwitchVencEx.Map(index); }
int GuiVideoEncodeTypeSwitch(int code) { return kSwitchGuiEncode.Map(code); }
int VideoEncodeType2GuiSwitch(int code) { return kSwitchEncodeGui.Map(code); }
