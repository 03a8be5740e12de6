/* The host's side of the media library: the display-information callback it
 * registers and the memory hooks it offers. Each call is recorded
 * ("media_display: event w h rate") and the last one kept. */
#ifndef QXHOST_MEDIA_H
#define QXHOST_MEDIA_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* Same layout as the media library's display-information record. */
typedef struct QxHostDispInfo {
  int event;
  int width;
  int height;
  int rate;
  int reserved[2];
} QxHostDispInfo;

QX_API void qxhost_media_display(QxHostDispInfo info);
/* Copies the last display information; -1 when none arrived yet. */
QX_API int qxhost_media_last_display(QxHostDispInfo *info);
QX_API int qxhost_media_display_count(void);

QX_API void *qxhost_media_alloc(unsigned int size);
QX_API void qxhost_media_free(void *block);

QX_END_DECLS

#endif
