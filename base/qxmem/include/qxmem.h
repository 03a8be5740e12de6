/* libqxmem: a fixed table of 256 named memory pools handing out guarded
 * blocks, with bounded strings, multi-dimensional arrays and a statistics
 * text. Failures return NULL or -1 and leave a code in the last-error word
 * (QxMem_Error). */
#ifndef QXMEM_H
#define QXMEM_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define QXMEM_POOL_COUNT 256
#define QXMEM_NAME_MAX 32
#define QXMEM_DEFAULT_LIMIT 0x1FFFFFFFu
#define QXMEM_MAGIC_LIVE 0xA987u
#define QXMEM_MAGIC_FREED 0x9876u
#define QXMEM_TRAILER 0x0000A987u

/* Last-error codes. */
#define QXMEM_ERR_NOT_INIT 1  /* QxMem_Init not called or failed */
#define QXMEM_ERR_NO_HANDLE 2 /* all 256 handles taken */
#define QXMEM_ERR_LIMIT 4     /* block would pass the pool's byte limit */
#define QXMEM_ERR_HANDLE 5    /* handle above 255 or pool not open */
#define QXMEM_ERR_MAGIC 6     /* header not live, or null text to QxMem_Dup */
#define QXMEM_ERR_COPY 7      /* source does not fit the destination */

typedef struct QxMemFuncs {
  void *(*alloc)(unsigned int size);
  void (*free)(void *block);
} QxMemFuncs;

/* Header in front of every block; the data follows, then the 32-bit trailer
 * QXMEM_TRAILER right after the rounded data. */
typedef struct QxMemBlockHead {
  uint16_t magic;
  uint16_t handle;
  uint32_t length; /* data length rounded up to a multiple of 4 */
} QxMemBlockHead;
QX_ASSERT_SIZE32(QxMemBlockHead, 8); /* callers get the data 8 bytes in */

QX_API int QxMem_Init(void);
QX_API int QxMem_Open(const char *name, const QxMemFuncs *functions, unsigned int limit);
QX_API void *QxMem_Alloc(int handle, unsigned int length);
QX_API void *QxMem_Calloc(int handle, unsigned int count, unsigned int size);
QX_API int QxMem_Free(void *pointer);
QX_API void *QxMem_Realloc(int handle, void *pointer, unsigned int length);
QX_API int QxMem_Error(void);
QX_API void *QxMem_Copy(void *destination, unsigned int destinationLength, const void *source,
                        unsigned int sourceLength);
QX_API char *QxMem_Dup(int handle, const char *text);
QX_API int QxMem_Rtmsg(char *buffer, int size);

typedef struct QxString {
  uint32_t capacity; /* bytes, terminator included */
  char *text;
} QxString;

QX_API QxString *QxString_Create(int handle, const char *text, unsigned int capacity);
QX_API int QxString_Init(QxString *record, char *buffer, unsigned int capacity);
QX_API int QxString_Destroy(QxString *record);
QX_API int QxString_Copy(QxString *destination, const QxString *source, unsigned int count);
QX_API int QxString_Cat(QxString *destination, const QxString *source, unsigned int count);

#define QXARRAY_MAX_DIMS 6
typedef struct QxArray {
  void *data;
  int32_t elementSize;
  int32_t count;
  int32_t sizes[QXARRAY_MAX_DIMS];
} QxArray;

QX_API int _QxArray_GetSize(QxArray *record, int elementSize, int count, ...);
QX_API QxArray *QxArray_Create(int handle, int elementSize, int count, ...);
QX_API int QxArray_Init(QxArray *record, void *data, int elementSize, int count, ...);
QX_API void *QxArray_GetItem(const QxArray *record, int count, ...);
QX_API int QxArray_Destroy(QxArray *record);

QX_END_DECLS

#endif
