/* OSD geometry and channel numbering of libother.
 *
 * OSD items travel in two forms: the GUI's, with a position code (0..254:
 * bits 0..2 a row of 8, bit 3 the right-hand side) or 255 and coordinates in
 * per mille of the picture; and the device's, in pixels, where a y of -1
 * means that x holds a position code. Direction 0 converts GUI to device,
 * any other direction device to GUI.
 *
 * Channel sets: the GUI layout is 32 words with channel ch at bit ch / 32 of
 * word ch % 32; the network bit set is 13 words with channel ch at bit
 * ch % 32 of word ch / 32; the network flag form is one word per channel,
 * bit 0 set when chosen; the recorder list is an array of channel numbers
 * with a count. N below is the host's channel count Cfg_gChannelNumber(). */
#ifndef OTHER_OSD_H
#define OTHER_OSD_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define OSD_POS_EXPLICIT 255  /* GUI position: the item has coordinates */
#define OSD_NAME_TEXT 64      /* characters of a channel-name text */
#define OSD_TEXT_TEXT 255     /* characters of a free text */
#define MD_GRID_ROWS 18
#define MD_GRID_COLS 22
#define GUI_CHANNEL_WORDS 32
#define NET_CHANNEL_WORDS 13
#define DVR_LIST_CLEARED 13   /* entries a list converter always clears */

/* ---- OSD records (host records; the fields the conversions carry) ---- */

typedef struct TOsdNameGui {
  char m_cText[OSD_NAME_TEXT + 1];
  int32_t m_iPos;
  int32_t m_iX; /* per mille */
  int32_t m_iY;
  int32_t m_iItem;
} TOsdNameGui;

typedef struct TOsdNameDev {
  int32_t m_iX; /* pixels; with m_iY -1 a position code */
  int32_t m_iY;
  int32_t m_iItem;
  char m_strText[OSD_NAME_TEXT + 1];
} TOsdNameDev;

typedef struct TOsdTimeGui {
  int32_t m_iPos;
  int32_t m_iX;
  int32_t m_iY;
  int32_t m_iItem[4];
} TOsdTimeGui;

typedef struct TOsdTimeDev {
  int32_t m_iX;
  int32_t m_iY;
  int32_t m_iItem[3];
  int32_t m_iKeep[2]; /* not touched by the conversion */
  int32_t m_iItem3;
} TOsdTimeDev;

typedef struct TOsdLogoGui {
  int32_t m_iItem;
  int32_t m_iPos;
  int32_t m_iX;
  int32_t m_iY;
} TOsdLogoGui;

typedef struct TOsdLogoDev {
  int32_t m_iItem;
  int32_t m_iX;
  int32_t m_iY;
} TOsdLogoDev;

typedef struct TOsdTextGui {
  int16_t m_sX; /* per mille */
  int16_t m_sY;
  uint16_t m_usPos; /* always 255 */
  char m_cText[OSD_TEXT_TEXT + 1];
  int32_t m_iItem[2];
} TOsdTextGui;

typedef struct TOsdTextDev {
  int32_t m_iX;
  int32_t m_iY;
  int32_t m_iItem0;
  char m_cText[OSD_TEXT_TEXT + 1];
  int32_t m_iItem1;
} TOsdTextDev;

/* Privacy mask: corners in per mille, and the device's pixel rectangle. */
typedef struct TCoverAreaGui {
  uint16_t m_usX1, m_usY1, m_usX2, m_usY2;
} TCoverAreaGui;

typedef struct TCoverAreaDev {
  int32_t m_iX, m_iY, m_iWidth, m_iHeight;
} TCoverAreaDev;

/* A point on a picture. */
typedef struct TOsdPoint {
  int32_t m_iX, m_iY;
} TOsdPoint;

/* Alarm link of the web side. */
typedef struct TAlarmLink {
  int32_t m_iAlarmType;
  int32_t m_iSceneNO;
  int32_t m_iRuleNO;
  int32_t m_iVcaType;
} TAlarmLink;
QX_ASSERT_SIZE32(TAlarmLink, 16);

/* ---- OSD geometry ---- */

/* Pixel position of an OSD text of textLength characters at a position code
 * (norm 1 NTSC: 16 rows, else 18). Does nothing when x or y is NULL. */
QX_API void OsdPosToXY(int videoWidth, int videoHeight, int position, int textLength, int *x, int *y,
                       int norm);
/* Direction non-zero: pixels to per mille (0 for a zero width or height);
 * 0: per mille to pixels, rounded. A NULL pointer is skipped. Returns the
 * last value written (0 when none). */
QX_API int permillage_shitf(int direction, int width, int height, int *x, int *y);

QX_API void ChnNameOsdShift(int direction, int width, int height, TOsdNameGui *gui, TOsdNameDev *dev);
QX_API void ChnTimeOsdShift(int direction, int width, int height, TOsdTimeGui *gui, TOsdTimeDev *dev);
QX_API void ChnLogoOsdShift(int direction, int width, int height, TOsdLogoGui *gui, TOsdLogoDev *dev);
/* Always explicit coordinates: the GUI position becomes 255. */
QX_API void ChnTextOsdShift(int direction, int width, int height, TOsdTextGui *gui, TOsdTextDev *dev);
QX_API void ChnVideoCoverAreaShift(int direction, int width, int height, TCoverAreaGui *gui,
                                   TCoverAreaDev *dev);

/* Motion grid of 18 rows x 22 columns: rows[r] holds column c at bit
 * 21 - c; cells are 396 bytes row after row. Direction non-zero packs the
 * cells (any non-zero cell counts as set), 0 unpacks into 0/1 cells. */
QX_API void ChnMdAreaShift(int direction, int *rows, unsigned char *cells);

/* Scales a mask rectangle {x, y, width, height} in place by picture class:
 * 0 all x4; 1 x and width x2, y and height x4; 2 all x2; 3 y and height x2;
 * others unchanged. */
QX_API void countMaskRect(int pictureClass, uint16_t rect[4]);
/* OSD font zoom of a size code; nothing when a pointer is NULL. */
QX_API void osd_GetZoomTime(int code, int *zoomX, int *zoomY);
/* Font size index of a zoom pair (3 for an unknown pair). */
QX_API int osd_CountSizeIndex(int zoomX, int zoomY);
/* value x 2 for class 2 or 6, else value. */
QX_API int CIFx2(int value, int pictureClass);
/* A point between the picture of a size code and CIF (352 x 288); a y of -1
 * is copied unchanged. 0, or -1 for a NULL pointer. */
QX_API int channel_ComputeCifPos(int code, const TOsdPoint *point, TOsdPoint *out);
QX_API int channel_ComputeSetPos(int code, const TOsdPoint *point, TOsdPoint *out);

/* ---- channel sets ---- */

/* GUI set (32 words) to a recorder list. Sets the count to 0, clears the
 * list's first 13 entries and appends channel w + 32 g for each group
 * g < ceil(N / 32) and word w whose bit g is set. `list` must hold
 * max(13, 32 x ceil(N / 32)) entries; no more are written. */
QX_API void GuiChannels2DvrChannels(const uint32_t *guiSet, int *count, int *list);
/* Flag words (N of them) to a recorder list: each channel below N whose
 * flag has bit 0 set. `list` must hold max(13, N) entries; no more are
 * written. */
QX_API void NetChannels2DvrChannels(const uint32_t *flags, int *count, int *list);
/* Recorder list to the 13-word network set / the 32-word GUI set, cleared
 * first. A channel listed twice sets its bit once; a channel outside the set
 * (below 0, or from 416 / 1024 up) is ignored. */
QX_API void DvrChannels2NetChannels(int count, const int *list, uint32_t *netSet);
QX_API void DvrChannels2GuiChannels(int count, const int *list, uint32_t *guiSet);
/* Bits 0..12 of bitSet[0] to a recorder list of the channels below
 * min(N, 13); `list` must hold 13 entries. */
QX_API void GetChnNOfromBitChn(const uint32_t *bitSet, int *list, int *count);
/* Set bits among bits 0..n-1 of words 0..n-1; 0 for NULL. */
QX_API int GetChnNumFromChannellist(const uint32_t *words, int n);
/* Channel-list text into text (size bytes): "count" when count is non-zero
 * or no bit is set (with base, below 1), else "a,b,c" of the channels
 * base + 32 i + b of the set bits of the 32 words that are below 14. The
 * count of what the text says goes to countOut when given. 0, or -1 for a
 * NULL words or text, a negative count or a text that does not fit. */
QX_API int GenerateChannellist(int count, int base, const uint32_t *bitWords, char *text, int size,
                               int *countOut);
/* Kind of a channel number by block of N: 0, 3, 1, 2, 6; the number within
 * its block goes to *number. Beyond 5 N: kind 0, number unchanged. 0 for a
 * NULL number. */
QX_API int ChannelToType(int channel, int *number);

/* The host's channel information (qx_chaninfo.h). 0 when configured: enabled,
 * server type other than 6, address other than "0.0.0.0"; -1 otherwise. */
struct TIpChanInfor;
QX_API int IsIpChanConfiged(const struct TIpChanInfor *info);

/* ---- others ---- */

/* Samples per audio-output frame of an encoder type (low byte 1..39) and a
 * frame length; -1 when unknown. */
QX_API int AudioFramLenToAoPoiNum(int encoderType, int frameLength);
/* Maps an analytics alarm link (type 4, analytics type 9 or 17, rule above
 * 0) to the web's form in place: type 20, analytics type 0 for rule 1 else
 * 1, rule 0. */
QX_API void AlarmLinkNvr2Web(TAlarmLink *record);

QX_END_DECLS

#endif
