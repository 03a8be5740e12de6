/* libqxcurl: downloads a URL into a local file, resuming where an earlier
 * attempt stopped, and uploads a local file to a URL, in runs with a time
 * limit. Lengths and state can be polled from other threads while a run is
 * going on. */
#ifndef QXCURL_H
#define QXCURL_H

#include "qx_export.h"

QX_BEGIN_DECLS

typedef struct QxCurlHandle QxCurlHandle;

/* Run results. */
#define QXCURL_FINISHED 0
#define QXCURL_FAILED 1
#define QXCURL_TIMEDOUT 2
#define QXCURL_NO_CONNECTION 3

/* States. */
#define QXCURL_STATE_NEW 0
#define QXCURL_STATE_FAILED 1
#define QXCURL_STATE_RUNNING 2 /* also after a run that timed out */
#define QXCURL_STATE_DONE 3

/* Time limits of the length probe made while a download is created. */
#define QXCURL_PROBE_CONNECT_SECONDS 10
#define QXCURL_PROBE_TOTAL_SECONDS 20

QX_API int QxCurl_Init(void);
QX_API void QxCurl_Deinit(void);
/* The local file is opened for appending, so a partial file is continued.
 * userPassword is "user:password" or NULL; authMask is libcurl's HTTP
 * authentication mask (Basic is dropped from a mask with other methods over
 * plain http). NULL on failure. */
QX_API QxCurlHandle *QxCurl_CreateDownLoadFile(const char *url, const char *localPath,
                                               const char *userPassword, long authMask);
/* One run of at most timeoutSeconds (0: no limit): a result above. */
QX_API int QxCurl_DownLoadProc(QxCurlHandle *handle, int timeoutSeconds);
/* Total length announced by the server (-1 unknown), low 32 bits. */
QX_API unsigned int QxCurl_GetDownLoadFileLen(QxCurlHandle *handle);
/* Bytes in the local file, low 32 bits. */
QX_API unsigned int QxCurl_GetDownLoadSaveFileLen(QxCurlHandle *handle);
QX_API QxCurlHandle *QxCurl_CreateUpLoadFile(const char *url, const char *localPath,
                                             const char *userPassword);
/* One run; every run sends the file from its beginning. */
QX_API int QxCurl_UpLoadProc(QxCurlHandle *handle, int timeoutSeconds);
QX_API unsigned int QxCurl_GetUpLoadFileLen(QxCurlHandle *handle);
QX_API unsigned int QxCurl_GetUpLoadSaveFileLen(QxCurlHandle *handle);
QX_API int QxCurl_GetState(QxCurlHandle *handle);
/* Not while another thread runs the same handle. */
QX_API void QxCurl_Destroy(QxCurlHandle *handle);

QX_END_DECLS

#endif
