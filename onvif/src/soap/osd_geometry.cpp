// OSD conversions that need no SOAP bindings: corners, colours, formats.
#define ONVIF_SRC "onvif_osd"
#include <string.h>

#include "soap/onvif_osd.h"
#include "util/onvif_helpers.h"

namespace onvif {

namespace {

// Converts OSD settings between the recorder's form and ONVIF's: pixel positions to corner names,
// packed RGB to YCbCr and back, and date patterns to numeric codes and text. The functions share
// no state and write to the caller's buffers. The order and separator stored by
// DateAndTimeConvertToInt are the pair that onvif_SetOsdTimeConvert takes, and OsdDateFormatText
// turns its codes into patterns.
int Clamp255(float f) {
  int v = static_cast<int>(f);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

int OsdFourPositon(int kind, const TVideoParam *v, char *out, int size) {
  static const char *const kCorners[] = {"UpperLeft", "UpperRight", "LowerLeft", "LowerRight"};
  if (!v || !out || size < 32) return -1;
  int left, top;
  if (kind == ONVIF_OSD_TITLE) {
    left = v->m_OsdChanTitle.m_iLeft;
    top = v->m_OsdChanTitle.m_iTop;
  } else if (kind == ONVIF_OSD_STAMP) {
    left = v->m_OsdTime.m_iLeft;
    top = v->m_OsdTime.m_iTop;
  } else if (kind >= ONVIF_OSD_TEXT0 && kind < ONVIF_OSD_TEXT0 + ONVIF_TEXT_LAYERS) {
    left = v->m_OsdText[kind - ONVIF_OSD_TEXT0].m_iLeft;
    top = v->m_OsdText[kind - ONVIF_OSD_TEXT0].m_iTop;
  } else {
    return -1;
  }
  // The buffer is read before it is written, so the caller must pass a terminated string shorter
  // than 32 characters. A position equal to the width or height is still accepted.
  if (left < 0 || left > v->m_iWidth || top < 0 || top > v->m_iHeight || strnlen(out, 32) >= 32) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "OSD position %d,%d outside %dx%d\n", left, top, v->m_iWidth, v->m_iHeight);
    return -1;
  }
  // On 1920x1080, left 960 and top 539 give index 1, "UpperRight".
  bool right = left >= v->m_iWidth / 2, upper = top < v->m_iHeight / 2;
  StrlCpy(out, kCorners[(upper ? 0 : 2) + (right ? 1 : 0)], static_cast<size_t>(size));
  return 0;
}

void ColorPrivate2Onvif(int rgb, float *ycbcr) {
  if (!ycbcr) return;
  double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // White (255,255,255) gives a Y of about 235 and black gives 16.
  ycbcr[0] = static_cast<float>(0.257 * r + 0.504 * g + 0.098 * b + 16);
  ycbcr[1] = static_cast<float>(-0.148 * r - 0.291 * g + 0.439 * b + 128);
  ycbcr[2] = static_cast<float>(0.439 * r - 0.368 * g - 0.071 * b + 128);
}

void ColorOnvif2Private(const float *ycbcr, int *rgb) {
  if (!ycbcr || !rgb) return;
  float y = 1.164f * (ycbcr[0] - 16), cb = ycbcr[1] - 128, cr = ycbcr[2] - 128;
  // Clamping keeps each channel within its own byte when packed; truncation makes white come back
  // as 254.
  int r = Clamp255(y + 1.596f * cr), g = Clamp255(y - 0.392f * cb - 0.813f * cr), b = Clamp255(y + 2.017f * cb);
  *rgb = r << 16 | g << 8 | b;
}

int DateAndTimeConvertToInt(const char *date, const char *time, TOsdTime *stamp) {
  if (!date || !stamp || strlen(date) < 10) return -1;
  const char *dd = strstr(date, "dd");
  if (!dd) return -1;
  int order;
  switch (dd - date) {
    case 0: order = 2; break;
    case 3: order = 1; break;
    case 8: order = 0; break;
    default: return -1;
  }
  int sep = strchr(date, '/') ? '/' : strchr(date, '-') ? '-' : strchr(date, ' ') ? ' ' : -1;
  if (sep < 0) return -1;
  if (time && strcmp(time, "hh:mm:ss tt") == 0) order |= 0x200;
  stamp->m_iFormate = order;
  stamp->m_iSeparator = sep;
  return 0;
}

int onvif_SetOsdTimeConvert(int formate, int separator) {
  // The mask drops the 12-hour flag 0x200.
  int order = formate & 0xFF;
  if (order == 0 && separator == '/') return 11;
  if (order == 0 && separator == '-') return 1;
  if (order == 1 && separator == '/') return 12;
  if (order == 2 && separator == '/') return 13;
  return -1;
}

const char *OsdDateFormatText(int code) {
  switch (code) {
    case 1: return "yyyy-MM-dd";
    case 11: return "yyyy/MM/dd";
    case 12: return "MM/dd/yyyy";
    case 13: return "dd/MM/yyyy";
    default: return nullptr;
  }
}

}  // namespace onvif
