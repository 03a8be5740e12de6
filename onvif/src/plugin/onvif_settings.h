// Setting slots of the module table (stream encoder, audio, picture,
// clock) and the OSD slots. A slot answers 0 only when the camera took the
// change or the source has no settings; a value with bit 31 set addresses
// the sub stream.
#ifndef ONVIF_SETTINGS_H
#define ONVIF_SETTINGS_H

#include "plugin/onvif_types.h"

namespace onvif {

int nvs_SetFrameRate(void *h, int v);
int nvs_SetIFrameRate(void *h, int v);
int nvs_SetBitRate(void *h, int v);
int nvs_SetVideoSize(void *h, void *value);
int nvs_SetVideoProfile(void *h, int v);
int nvs_SetVideoQuality(void *h, int v);
int nvs_SetEncodeType(void *h, int v);
int nvs_SetVencType(void *h, int v);
int nvs_SetInputNorm(void *h, int v);
int nvs_SetAudioSample(void *h, int v);
int nvs_SetAudioEnType(void *h, int v);
int nvs_SetStreamType(void *h, int v);
/* rec: {hue, brightness, contrast, saturation} on 0..255. */
int nvs_SetVideoPara(void *h, void *rec);
int nvs_CameraParaToDefault(void *h);
int nvs_SetTime(void *h, int year, int month, int day, int hour, int minute, int second);
int nvs_SetTimeZone(void *h, int zone);
/* POSIX TZ text of a zone code (88..114 whole hours, or 10000 + signed
 * hhmm) with the recorder's daylight rule; -1 for a zone without a text. */
int onvif_ZoneTzText(int zone, char *out, int size);

/* OSD records of the manager. Types: display 1 time, 2 title, 4 first text
 * line; colour 1 title, 2 time, 4 first text line. */
typedef struct TOsdDisplayRecord {
  int m_iEnable;
  int m_iLeft;
  int m_iTop;
  int m_iType;
} TOsdDisplayRecord;
typedef struct TOsdColorRecord {
  int m_iType;
  int m_iColor; /* 0xRRGGBB */
} TOsdColorRecord;
int nvs_SetOsdDisplay(void *h, void *rec);
int nvs_SetOsdColor(void *h, void *rec);
/* A terminated text of at most 255 bytes. */
int nvs_SetOsdTitle(void *h, void *text);
/* Bits 16..23: date format code 1, 11, 12 or 13 (bit 24 ignored). */
int nvs_SetOsdTime(void *h, void *value);
/* The 540-byte text layer record, m_iLayNo 0..4. */
int nvs_SetOsdTextCfg(void *h, void *rec);

}  // namespace onvif

#endif
