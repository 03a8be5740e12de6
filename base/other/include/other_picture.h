/* QR-code pictures for the GUI (the mobile-app link, the device's cloud
 * identity, a password-reset text) and small picture-file helpers of
 * libother. The QR encoder (libqrencode's API) is loaded at run time. */
#ifndef OTHER_PICTURE_H
#define OTHER_PICTURE_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* libqrencode's code record: width x width module bytes, bit 0 dark. */
typedef struct QxQrCode {
  int version;
  int width;
  unsigned char *data;
} QxQrCode;

#define QR_MODULE_PIXELS 4
#define QR_LIBRARY_DEFAULT "./lib/liburl.so"
#define QR_MARKER_FILE "/config/dvr/config_urls.ini"
#define QR_APP_BMP "/dvrfile/app.bmp"
#define QR_ID_BMP "/dvrfile/id.bmp"
#define QR_PASSWD_BMP "/dvrfile/passwd.bmp"
#define QR_APP_LINK "/usr/sbin/dvr/res/common/app.jpg"
#define QR_ID_LINK "/usr/sbin/dvr/res/common/p2p.jpg"
#define PICTRANSCODE_DEFAULT "/usr/sbin/dvr/pictranscode"
#define PICTRANSCODE_LOG "/dvrfile/picstran.log"
#define READFILE_MAX (10 * 1024 * 1024)

/* Settings: where the QR encoder library and the picture re-encoding tool
 * are (absolute paths for the tool; NULL restores the default). 0, or -1
 * for a tool path that is not absolute or a path too long. */
QX_API int OTHER_SetQrLibraryPath(const char *path);
QX_API int OTHER_SetPicTranscodePath(const char *path);

/* Removes the old pictures, then loads the encoder when its library and the
 * marker file exist; 0, or -1. */
QX_API int CreatUrl(void);
/* The text's QR as an 8-bit bitmap at path; nothing without an encoder. 0. */
QX_API int CreatUrlBmp(const char *text, const char *path);
/* Writes the code as a bitmap, 4 x 4 pixels a module: 8-bit with a
 * two-colour palette, or 16-bit (sixteenBit non-zero). */
QX_API void SaveMagnifyQRcodeBitmap(const QxQrCode *code, const char *path, int sixteenBit);
/* 0xFF 0xD8 then the magnified code as raw 24-bit rows, bottom-up. */
QX_API void SaveMagnifyQRcodeJpgmap(const QxQrCode *code, const char *path);
/* The app-link and identity pictures with their links; 0. */
QX_API int CreateP2pUrlPicture(void);
/* The password-reset picture, readable by its owner only; 0, or -1 when no
 * encoder can be loaded. */
QX_API int CreatePswQRPicture(const char *text);

/* 1 baseline JPEG, 2 any other frame type, -1 on failure. */
QX_API int GetJpegSizeAndProgressive(const unsigned char *data, int length, int *width, int *height,
                                     int *components);
/* 0, or -1. */
QX_API int GetPngSize(const unsigned char *data, int length, int *width, int *height);
/* The whole file in a dvrMalloc block (free with dvrFree); 0, -2 NULL
 * argument, -3 size outside 1..10 MiB or no such file, -4 no memory, -5
 * short read. */
QX_API int ReadFile2Mem(const char *path, unsigned char **buffer, int *length);
/* Creates or truncates the file (mode 0644) and writes the data; 0, -2 bad
 * argument, -3 open failure, -4 short write. */
QX_API int WriteMem2File(const char *path, const unsigned char *data, int length);
/* A PNG or progressive JPEG is re-encoded by the outside tool, a baseline
 * JPEG copied; 1 when the destination is ready, else 0. */
QX_API int JpgTransForAdd(const char *source, const char *destination);
/* 0 when the destination exists after re-encoding, else -1. */
QX_API int JpgTrans(const char *source, const char *destination);
QX_API int RmJpgTrans(const char *path);
/* Hundredths of a degree between Celsius (1) and Fahrenheit (2). */
QX_API void Tmp_Conversion(int *unit, int target, int *value);
/* A 24-bit BMP as top-down blue, green, red, 255 pixels into `pixels`
 * (capacity *width x *height x 4 bytes); the real size comes back through
 * the pointers. 0, or -1 (also when it is larger than the capacity). */
QX_API int LoadBmp(const char *path, int *width, int *height, unsigned char *pixels);

QX_END_DECLS

#endif
