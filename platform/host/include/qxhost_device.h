/* The host's configuration directory, factory test state and the identity
 * and link getters behind the QR pictures, with setters for tests and the
 * host program. */
#ifndef QXHOST_DEVICE_H
#define QXHOST_DEVICE_H

#include "qx_export.h"

QX_BEGIN_DECLS

#define QXHOST_APP_URL_SIZE 129
#define QXHOST_CLOUD_ALI 2

/* What the VCA function query fills; the system reads the cloud type. */
typedef struct QxVcaFuncAssemble {
  int m_iCloudType;
  int m_iReserved[63];
} QxVcaFuncAssemble;

/* Configuration directory, ending in "/". */
QX_API const char *Cfg_gConfigPath(void);
QX_API int qx_cmd_gAutoTestState(void);
/* Fills buffer (QXHOST_APP_URL_SIZE bytes) with the mobile-app link; -1 when
 * the host has none. */
QX_API int qx_cmd_GetP2pAppUrl(int type, char *buffer);
QX_API int qx_cmd_GetIpcVcaFuncAssmble(int functions, int a, int b, QxVcaFuncAssemble *record);
/* Cloud identity into buffer (*length bytes on entry, text length on
 * return); 0, or -1. */
QX_API int alicloud_GetP2pId(char *buffer, int *length);
/* Device identity into buffer (64 bytes); 0. */
QX_API int Cfg_gDeviceId(char *buffer);

/* ---- setters ---- */
QX_API void qxhost_set_config_path(const char *path);
QX_API void qxhost_set_auto_test_state(int state);
/* NULL: the link query fails. */
QX_API void qxhost_set_app_url(const char *url);
QX_API void qxhost_set_cloud(int type, const char *cloudId);
QX_API void qxhost_set_device_id(const char *id);

QX_END_DECLS

#endif
