// Seetong cameras: their broadcast search (device list with TCP ports) and
// their own TCP session for the warning-light and human-detection settings.
#ifndef ONVIF_VENDOR_SEETONG_H
#define ONVIF_VENDOR_SEETONG_H

#include <stddef.h>

namespace onvif {

#define SEETONG_SEARCH_PORT 3001
#define SEETONG_EXCHANGE_SECONDS 5
#define SEETONG_MAX_SEARCH_RECORDS 129
#define SEETONG_MAX_DEVICES 130
#define SEETONG_DEFAULT_PORT 8091
#define SEETONG_MAX_TEXT 65536 /* longest text a message header may announce */

/* ---- discovery ---- */
int SeeTong_Init(void);
/* One search round; the request length. */
int SeeTong_Search(void);
int SeeTong_SendSearch(void);
int SeeTong_IsSeeTongDevice(const char *ip);
int SeeTong_SetConnectEnable(int mask);
int SeeTong_GetConnectEnable(void);
/* The search target address text ("255.255.255.255"). */
void SeeTong_SetSearchTarget(const char *ip);

/* Internal, reached by the session and by tests. */
int inner_Search(char *buf, int size);
void inner_SearchRes(const char *buf, int len, const char *host, const char *ifname, void *arg);
int inner_GetDevicePort(const char *ip);
/* Adds or updates the device-list entry of `ip`; 0, or -1 when full. */
int inner_AddDevice(const char *ip, int port);
/* Tests: empties the device list and the search list. */
void SeeTong_ResetForTest(void);

/* ---- session ---- */
typedef struct SeetongLightCfg {
  int m_iLightMode;  /* 1, 2 or 3 */
  int m_iLightCtrl;  /* 0 or 1 */
  int m_iLightVal;   /* brightness */
} SeetongLightCfg;

typedef struct SeetongHumanCfg {
  int m_iHumanDetEnable;
  int m_iShowAlarmCount;
  int m_iLightAlarmEnable;
  int m_iAudioAlarmEnable;
} SeetongHumanCfg;

#define SEETONG_CB_CAPABILITY 0 /* data: the bit set itself */
#define SEETONG_CB_LIGHT 1      /* data: SeetongLightCfg * */
#define SEETONG_CB_HUMAN 2      /* data: SeetongHumanCfg * */
#define SEETONG_CAP_LIGHT_MODE 0x1
#define SEETONG_CAP_HUMAN_FORM 0x2
#define SEETONG_CAP_LIGHT_AUDIO_ALARM 0x4

/* Runs on the "seetong_loop" thread. */
typedef int (*SeetongParamCb)(int type, void *user, void *data);

typedef struct SeetongParam SeetongParam;

SeetongParam *Seetong_Connection(const char *ip, int port, const char *user, const char *password,
                                 SeetongParamCb callback, void *userPtr);
/* Ends the session; the memory goes back on the loop thread once no
 * callback of the session runs. No callback starts after this returns. */
int Seetong_DisConnection(SeetongParam *session);
/* The session whose callback runs on this thread, or null: a callback under
 * way when its session was ended has taken what it reports before. */
SeetongParam *Seetong_Calling(void);
int Seetong_GetLightConfig(SeetongParam *session);
int Seetong_GetHumanDetectionConfig(SeetongParam *session);
int Seetong_SetLightConfig(SeetongParam *session, SeetongLightCfg *cfg);
int Seetong_SetHumanDetectionConfig(SeetongParam *session, SeetongHumanCfg *cfg);
int Seetong_SetDefParam(SeetongParam *session);

/* Settings (texts copied; null keeps the value): the camera's default
 * password ("907318"), the recorder's factory-default password ("": no
 * substitution) and the cipher's key constant ("kq27wm304851pxzd", 16
 * characters). */
void Seetong_SetDefaultPassword(const char *password);
void Seetong_SetFactoryPassword(const char *password);
int Seetong_SetKeyConstant(const char *key);

/* Length of a session second in milliseconds (1000; tests shorten it):
 * the 10-second heartbeat tick and the 15-second read time-out. */
void Seetong_SetSecondMs(int ms);

/* Internal, visible for tests. */
/* The 128-character cipher key of a random key text (129 bytes written). */
void inner_GetKey(const char *rand, char key[129]);
/* Enciphers `len` bytes of XML into base64 text; its length or -1. */
int inner_Encipher(const char *rand, const char *xml, int len, char *out, int outSize);
/* Deciphers base64 text into XML; its length or -1. */
int inner_GetRealXml(const char *rand, const char *text, int len, char *out, int outSize);
void inner_MakeRandStr(char out[33]);
/* Sessions alive (not yet freed). */
int Seetong_LiveSessions(void);
/* Tests and the fuzz harness: `len` bytes as they came from a camera, read
 * by the session's receive path on a session of its own (key text `rand`)
 * whose answers are thrown away; 1 when they made the session reconnect,
 * 0 when not, -1 when no session could be made. */
int inner_SeetongFeed(const char *rand, const char *data, int len, SeetongParamCb cb, void *user);

}  // namespace onvif

#endif
