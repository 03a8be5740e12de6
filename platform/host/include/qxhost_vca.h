/* The host's VCA configuration store and notices, as far as the manager
 * calls them. Every call is recorded with its integer arguments ("name:
 * logic ..."; a record argument by its first int32 word). The store keeps
 * what the setters give it, by (kind, logic, scene, rule), and the getters
 * answer from it; every call answers 0 unless a test programs another
 * answer with qxhost_vca_answer. */
#ifndef QXHOST_VCA_H
#define QXHOST_VCA_H

#include "qx_export.h"

QX_BEGIN_DECLS

/* Channel switch: 0 off, 1 the camera's VCA output is not used, 2 VCA runs
 * on the camera. vca_GetChannelEnable answers -1 on failure. */
QX_API int vca_GetChannelEnable(int logic, int *enable);
QX_API int vca_SetChannelEnable(int logic, int enable);
/* 1: the host wants to be told of a change (callback 513). */
QX_API int vca_IfCapEnable(int logic, int a, int b);
/* Which record of the manager serves a logic channel. */
QX_API int SetVcaFeedbay(int logic, void *chan);
/* Event type of a rule, as the alarm objects read it. */
QX_API int vca_GetChanRuleEventType(int logic, int stream, int rule);

QX_API int vca_SetAnyFlag(int logic, int which, int value);
QX_API int vca_GetAnyFlag(int logic, int which, int *flag);
QX_API int vca_SetAnyCruiseType(int logic, int type);
/* The cruise type in use (1: cruise types are in use), also written through
 * type when it is not NULL. */
QX_API int vca_GetAnyCruiseType(int logic, int *type);
QX_API int vca_GetCruiseType(int logic);
QX_API int vca_SetVideoAtt(int logic, int videoSize, int videoStd);
QX_API int vca_SetNvsParamAllow(int logic, int value);

/* Scenes: a 32-byte block, flags, and a block of `length` (12) bytes. */
QX_API int vca_SetSceneAny(int logic, int scene, const void *block, int flags, int a,
                           const void *data, int length, int b);
QX_API int vca_GetSceneAny(int logic, int scene, void *block, int *flags);
QX_API int vca_ChangeSceneAny(int logic, int scene);
QX_API int vca_SetCurrentSceneNO(int logic, int scene);
QX_API int vca_SetSceneTimeSeg(int logic, int a, int b, int c, const void *words);
QX_API int vca_SetList(int logic, int a, int b);
QX_API int vca_SetAdvancedParameter(int logic, int word, const void *body);   /* 72 bytes */
QX_API int vca_SetParameterandColour(int logic, int word, const void *body);  /* 56 bytes */

/* Rules: 17 parameter bytes and an enable. 0 stored, 1 stored and the host
 * must be told, -1 failure. params may be NULL for the getter. */
QX_API int vca_SetRuleParameter(int logic, int scene, int rule, const void *params, int enable);
QX_API int vca_GetRuleParameter(int logic, int scene, int rule, void *params, int *enable);

/* Rule kinds: the setter stores the kind's body (the record before its
 * scene, rule and flag words); the getter fills it back. */
QX_API int vca_SetTripwireParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetTripwireParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetDBTripwireParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetDBTripwireParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetPerimeterParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetPerimeterParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetOabLoiParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetOabLoiParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetParkParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetParkParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetRunParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetRunParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetOscParameter(int logic, int scene, int rule, const void *rec, int flag, int variant);
QX_API int vca_GetOscParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetAlertParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetAlertParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetCDDParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetCDDParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetSvdParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetSvdParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetAadParameter(int logic, int scene, int rule, const void *rec, int flag);
QX_API int vca_GetAadParameter(int logic, int scene, int rule, void *rec, int x);
QX_API int vca_SetAvdParameter(int logic, int scene, int rule, const void *rec, int flag, int variant);
QX_API int vca_GetAvdParameter(int logic, int scene, int rule, void *rec, int x);

/* Alert templates and links: a 36-byte part; the getter fills it. */
QX_API int vca_SetAlertTemplate(int logic, int scene, int rule, const void *part);
QX_API int vca_SetAlertLinkParameter(int logic, int scene, int rule, const void *part);
QX_API int vca_GetAlertLinkParameter(int logic, int scene, int rule, void *rec);
QX_API int vca_SetAlertTemplateName(int logic, int scene, int rule, const void *part);
QX_API int vca_SetAlertTemplateEnable(int logic, int a, int b, int value);
QX_API int vca_GetAlertTemplateEnable(int logic, int a, int b, int *value);

/* Smart alert: 1 when alarm-link entries of the link type (0 to 23) are
 * reported to the host, 0 when they are left out. Not recorded (the full
 * report asks it hundreds of times); every type is admitted until a test
 * sets a mask. */
QX_API int vca_SAlert_CheckLinkType(int linkType);
/* Bit t of `mask` admits link type t. */
QX_API void qxhost_vca_salert_links(unsigned mask);

/* System notice (kind, id, value). */
QX_API int SysNotify(int kind, int id, int value);
/* Query of the camera's zoom parameters for a client. */
QX_API int qx_cmd_queryDZParamSndToClient(int logic, int value, void *data);

/* For tests and the host program. */
/* The VCA-enable word that vca_GetChannelEnable answers for a channel (0 at
 * start), and its result. */
QX_API void qxhost_vca_set_enable(int logic, int enable, int result);
/* From now on every call of `call` (e.g. "vca_SetTripwireParameter")
 * answers `result`; a setter stores only while its answer is 0 or 1. */
QX_API void qxhost_vca_answer(const char *call, int result);
/* Copies a stored entry ("rule": 17 parameter bytes then the enable;
 * "scene": block, flags, data; "anyflag"; "templateenable"; "alertlink"; a
 * rule kind by its call name without "vca_Set"/"Parameter", e.g. "Tripwire")
 * into out; the bytes copied, or -1 when there is none. */
QX_API int qxhost_vca_entry(const char *kind, int logic, int scene, int rule, void *out, int size);
QX_API void qxhost_vca_put(const char *kind, int logic, int scene, int rule, const void *data,
                           int size);
/* Empties the store and forgets every programmed answer. */
QX_API void qxhost_vca_reset(void);

QX_END_DECLS

#endif
