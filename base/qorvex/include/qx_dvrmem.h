/* Memory accounting by module: the caller's source path picks a named pool
 * of libqxmem, so use, limits and leaks show per module. */
#ifndef QX_DVRMEM_H
#define QX_DVRMEM_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define DVRMEM_ROWS 256
#define DVRMEM_BUILTIN_ROWS 43
#define DVRMEM_GENERAL_ROW 255
#define DVRMEM_PATTERN_MAX 255

QX_API void *dvrMalloc(unsigned int size, const char *file, int line);
QX_API void *dvrCalloc(unsigned int count, unsigned int size, const char *file, int line);
QX_API void *dvrRealloc(void *block, unsigned int size, const char *file, int line);
QX_API char *dvrStrdup(const char *text, const char *file, int line);
QX_API int dvrFree(void *block);
QX_API int dvrRegMem(const char *pattern, unsigned int limit);
QX_API int dvrGetMemHd(const char *file);
QX_API void *dvrMalloc_libc(unsigned int size);
QX_API void dvrFree_libc(void *block);
QX_API int debug_memrecord_enable(void);

/* Convenience forms that pass the caller's source path and line. */
#define DVR_MALLOC(size) dvrMalloc((size), __FILE__, __LINE__)
#define DVR_CALLOC(count, size) dvrCalloc((count), (size), __FILE__, __LINE__)
#define DVR_REALLOC(block, size) dvrRealloc((block), (size), __FILE__, __LINE__)
#define DVR_STRDUP(text) dvrStrdup((text), __FILE__, __LINE__)

QX_END_DECLS

#endif
