/* The host's text conversion between GB2312 and UTF-8. */
#ifndef QXHOST_TEXT_H
#define QXHOST_TEXT_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* Converts the terminated text `src` into dst, writing at most dstSize bytes
 * with the terminator; a character that does not fit or has no counterpart
 * ends the text there. Returns the bytes written without the terminator, or
 * -1 for bad arguments (dst then empty when it has room). */
QX_API int GB2312ToUTF8(const char *src, char *dst, int dstSize);
QX_API int UTF8ToGB2312(const char *src, char *dst, int dstSize);

QX_END_DECLS

#endif
