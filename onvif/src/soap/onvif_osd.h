// On-screen displays of ONVIF cameras: reading, changes, and the position,
// colour and date-format conversions both directions use.
#ifndef ONVIF_OSD_H
#define ONVIF_OSD_H

#include "plugin/onvif_types.h"

struct soap;
class tt__OSDPosConfiguration;
class tt__OSDTextConfiguration;
class tt__OSDConfiguration;

namespace onvif {

/* OSD kinds of the position operations: 3 + k is text line k. */
#define ONVIF_OSD_TITLE 1
#define ONVIF_OSD_STAMP 2
#define ONVIF_OSD_TEXT0 3

/* 0; 99 a request failed or no usable OSD; -1 bad channel, sub stream or
 * no media address. */
int onvif_GetOsdInfo(TVChan *channel);

/* Changes: `request` is the channel's parameters with the OSD fields
 * changed. 0 once the camera took it: the record is then the channel's, with
 * the changed OSD as the camera has it read back (what was sent when that
 * read fails), and is reported; 99 a failed or impossible request; -1 a
 * position the camera cannot express or a text that does not fit. */
int onvif_SetOsdTitle(TVChan *channel, const TVideoParam *request);
int onvif_SetOsdTextCfg(TVChan *channel, const TVideoParam *request, int line);
int onvif_SetOsdDisplay_Title(TVChan *channel, const TVideoParam *request);
int onvif_SetOsdDisplay_DateTime(TVChan *channel, const TVideoParam *request);
int onvif_SetOsdTime(TVChan *channel, const TVideoParam *request);
int onvif_SetOsdColor_DateTime(TVChan *channel, const TVideoParam *request);
int onvif_SetOsdColor_Title(TVChan *channel, const TVideoParam *request);

/* Type bits of m_cOsdType from an answered position and text. */
void SetOsdPosType(const tt__OSDPosConfiguration *pos, TVideoParam *v);
void SetOsdColorType(const tt__OSDTextConfiguration *text, TVideoParam *v);
void BuildOsdPos(int kind, struct soap *s, const TVideoParam *v, tt__OSDConfiguration *osd, int typeBits);

/* Corner name of a kind's record; -1 outside the picture or a short or
 * used buffer (at least 32 bytes, empty). */
int OsdFourPositon(int kind, const TVideoParam *v, char *out, int size);
/* 0xRRGGBB to Y, Cb, Cr (studio range) and back. */
void ColorPrivate2Onvif(int rgb, float *ycbcr);
void ColorOnvif2Private(const float *ycbcr, int *rgb);
/* Date and time format texts to the stamp's order, clock and separator. */
int DateAndTimeConvertToInt(const char *date, const char *time, TOsdTime *stamp);
/* Order and separator to a date format code (1, 11, 12, 13), or -1. */
int onvif_SetOsdTimeConvert(int formate, int separator);
/* The text of a date format code, or null. */
const char *OsdDateFormatText(int code);

}  // namespace onvif

#endif
