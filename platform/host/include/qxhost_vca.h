/* The host's VCA configuration store and notices, as far as the manager
 * calls them. Every call is recorded ("vca_SetAnyFlag: logic which value");
 * answers are 0 unless a test programs another. */
#ifndef QXHOST_VCA_H
#define QXHOST_VCA_H

#include "qx_export.h"

QX_BEGIN_DECLS

QX_API int vca_GetChannelEnable(int logic, int *enable);
QX_API int vca_SetAnyFlag(int logic, int which, int value);
QX_API int vca_SetVideoAtt(int logic, int videoSize, int videoStd);
QX_API int vca_SetAlertTemplateEnable(int logic, int a, int b, int value);
QX_API int vca_SetNvsParamAllow(int logic, int value);

/* System notice (kind, id, value). */
QX_API int SysNotify(int kind, int id, int value);
/* Query of the camera's zoom parameters for a client. */
QX_API int qx_cmd_queryDZParamSndToClient(int logic, int value, void *data);

/* For tests and the host program: the VCA-enable word that
 * vca_GetChannelEnable answers for a channel (0 at start), and its result. */
QX_API void qxhost_vca_set_enable(int logic, int enable, int result);

QX_END_DECLS

#endif
