/* Video-size codes and display geometry of libother.
 *
 * A picture size travels through the system as one 32-bit code: bit 30 set
 * marks a custom size (width in bits 0..14, height in bits 15..29), otherwise
 * the code is one of the listed sizes, bit 20 marking a portrait variant.
 * Norm: 0 PAL (0x10, 0x40, 0x50 too), 1 NTSC (0x11 too); any other norm uses
 * the default size for the norm-dependent codes. */
#ifndef OTHER_H
#define OTHER_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define VIDEOSIZE_CUSTOM 0x40000000
#define VIDEOSIZE_PORTRAIT 0x100000
#define VIDEOSIZE_CUSTOM_CODE(w, h) (VIDEOSIZE_CUSTOM | ((w)&0x7FFF) | (((h)&0x7FFF) << 15))
#define VIDEOSIZE_LIST_COUNT 34 /* index of a code not in the size list */

/* Display rectangle. */
typedef struct TVoRect {
  int m_iX;
  int m_iY;
  int m_iWidth;
  int m_iHeight;
} TVoRect;
QX_ASSERT_SIZE32(TVoRect, 16);

/* Width and height of a code (custom, listed, else the default 704 x 576 /
 * 704 x 480); writes nothing when a pointer is NULL. Always 0. */
QX_API int VideoSize2WidthHeight(int norm, int code, int *width, int *height);
/* Classifies a camera size (D1 widths give 4, unknown sizes 9/3/512/12). */
QX_API int WidthHeight2VideoSize(int norm, int width, int height);
/* Exact size to code, else a custom code. */
QX_API int Play_WithHeightToVideoSize(int width, int height);
/* Position in the size list (0 = largest), 34 when not listed. */
QX_API int VideoSizeIndex(int code);
/* index(b) - index(a): positive when a is the larger size. */
QX_API int CmpVideoSize(int a, int b);
/* Copies the size-list codes from `to` down to `from` into out (at most max);
 * returns the count, 1 for a NULL out. */
QX_API int GetVideoList(int from, int to, int *out, int max);
/* 0 for an accepted or custom code, -1 otherwise. */
QX_API int IsInVideoList(int code);
/* Decode weight of a pixel count (100 = D1); further arguments are ignored. */
QX_API int VideoSize2Weight(int pixels, ...);
QX_API int VideoDimToSize(int width, int height, int frameRate);
/* Weight by table index 0..24; 0 for another index. */
QX_API int GetVideoSizeByIndex(int index);
/* 1 portrait, 2 wide, 0 otherwise. */
QX_API int IsLobbyByWH(int width, int height);
QX_API int IsLobbyBySize(int code);
/* Fits a display rectangle to a portrait (lobby 1) or wide (lobby 2) video. */
QX_API void ChangeLobbyVoRect(const TVoRect *source, TVoRect *destination, int lobby,
                              int videoWidth, int videoHeight);

/* Frame rates and their mask bits (1 -> 0x1 ... 24 -> 0x800); 0 when unknown. */
QX_API int FrameRate2Binary(int rate);
QX_API int Binary2FrameRate(int bit);
/* The rates of the mask's bits 0..11, highest first, into out (12 ints);
 * returns the count. */
QX_API int OTHER_GetFrameRateList(int mask, int *out);

/* Encoder-type code switches. */
QX_API int GetVencType(int code);
QX_API int GetVencTypeEx(int index);
QX_API int GuiVideoEncodeTypeSwitch(int code);
QX_API int VideoEncodeType2GuiSwitch(int code);

QX_END_DECLS

#endif
