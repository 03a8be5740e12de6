// Records of the plug-in core that device control reads and writes. Only the
// fields used so far are declared; the core completes the records.
#ifndef ONVIF_TYPES_H
#define ONVIF_TYPES_H

#include <pthread.h>
#include <stdint.h>

#include "onvif_helpers.h"

extern "C" {

#define ONVIF_MAX_CHAN 16
#define ONVIF_MAX_SLOTS 32
#define ONVIF_MAX_SERVICES 16
#define ONVIF_TOKEN_LEN 64
#define ONVIF_ADDR_LEN 384

/* Connection record of a device (the fields used here). */
typedef struct TNVSITEM {
  char m_serIP[40];
  int m_iPort;
  char m_strUserName[41];
  char m_strUserPsw[41];
  int m_serNetmode;   /* 0 TCP, 1 UDP, 2 multicast */
  int m_iCoonectMod;  /* 1: reached by domain name */
  char m_strRtspUrl[256]; /* the domain text in domain mode */
} TNVSITEM;

/* ---- ONVIF configuration cache of a device ---- */

typedef struct OnvifDevInfo {
  char Manufacturer[64];
  char Model[64];
  char FirmwareVersion[64];
  char SerialNumber[64];
  char HardwareId[64];
} OnvifDevInfo;

typedef struct OnvifVersion {
  int Major;
  int Minor;
} OnvifVersion;

typedef struct OnvifCapabilities {
  char AnalyticsXAddr[ONVIF_ADDR_LEN];
  char DeviceXAddr[ONVIF_ADDR_LEN];
  OnvifVersion DeviceVersion; /* first supported version of the device entry */
  char EventsXAddr[ONVIF_ADDR_LEN];
  int WSSubscriptionPolicySupport;
  int WSPullPointSupport;
  char ImagingXAddr[ONVIF_ADDR_LEN];
  char MediaXAddr[ONVIF_ADDR_LEN];
  char PTZXAddr[ONVIF_ADDR_LEN];
} OnvifCapabilities;

typedef struct OnvifService {
  char Namespace[128];
  char XAddr[ONVIF_ADDR_LEN];
  OnvifVersion Version;
} OnvifService;

typedef struct OnvifServices {
  int __sizeService;
  OnvifService Service[ONVIF_MAX_SERVICES];
} OnvifServices;

typedef struct OnvifVideoSources {
  int __sizeVideoSources;
  char token[ONVIF_MAX_CHAN][ONVIF_TOKEN_LEN];
} OnvifVideoSources;

typedef struct OnvifResolution {
  int Width;
  int Height;
} OnvifResolution;

/* Media profile bound to a stream slot. */
typedef struct OnvifProfile {
  char Name[ONVIF_TOKEN_LEN];
  char token[ONVIF_TOKEN_LEN];
  char VideoSourceConfigurationToken[ONVIF_TOKEN_LEN];
  char VideoSourceToken[ONVIF_TOKEN_LEN];
  char VideoEncoderConfigurationToken[ONVIF_TOKEN_LEN];
  OnvifResolution Resolution;
  char Encoding[16];
  char AudioEncoderConfigurationToken[ONVIF_TOKEN_LEN];
  char PTZConfigurationToken[ONVIF_TOKEN_LEN];
  int64_t DefaultPTZTimeout; /* ms */
  char VideoAnalyticsConfigurationToken[ONVIF_TOKEN_LEN];
  char MetadataConfigurationToken[ONVIF_TOKEN_LEN];
} OnvifProfile;

typedef struct OnvifProfiles {
  int __sizeProfiles;
  OnvifProfile Profiles[ONVIF_MAX_SLOTS];
} OnvifProfiles;

/* Media 2 profile: its token and configuration references. */
typedef struct OnvifProfile2 {
  char token[ONVIF_TOKEN_LEN];
  char VideoSourceConfigurationToken[ONVIF_TOKEN_LEN];
  char VideoEncoderConfigurationToken[ONVIF_TOKEN_LEN];
  OnvifResolution Resolution;
  char AudioEncoderConfigurationToken[ONVIF_TOKEN_LEN];
  char PTZConfigurationToken[ONVIF_TOKEN_LEN];
  int64_t DefaultPTZTimeout; /* ms */
  char AnalyticsConfigurationToken[ONVIF_TOKEN_LEN];
} OnvifProfile2;

typedef struct OnvifProfiles2 {
  int __sizeProfiles;
  OnvifProfile2 Profiles[ONVIF_MAX_SLOTS];
} OnvifProfiles2;

typedef struct OnvifRange {
  float Min;
  float Max;
} OnvifRange;

typedef struct OnvifSpace {
  char URI[256];
  OnvifRange XRange;
  OnvifRange YRange; /* pan-tilt spaces only */
} OnvifSpace;

enum {
  PTZ_ABS_PANTILT,
  PTZ_ABS_ZOOM,
  PTZ_REL_PANTILT,
  PTZ_REL_ZOOM,
  PTZ_CONT_PANTILT,
  PTZ_CONT_ZOOM,
  PTZ_SPEED_PANTILT,
  PTZ_SPEED_ZOOM,
  PTZ_SPACE_LISTS
};

typedef struct OnvifPtzOptions {
  int __sizeSpace[PTZ_SPACE_LISTS];
  OnvifSpace Space[PTZ_SPACE_LISTS];
  struct {
    long Min;
    long Max;
  } PTZTimeout;
} OnvifPtzOptions;

typedef struct OnvifCfg {
  OnvifDevInfo *m_ptDevInfo;
  OnvifCapabilities *m_ptCapabilities;
  OnvifServices *m_ptServices;
  OnvifVideoSources *m_ptrt__GetVideoSourcesResponse;
  OnvifProfiles *m_ptProfiles;
  OnvifProfiles2 *m_ptProfiles2;
  OnvifPtzOptions *m_ptPtzOptions;
  char cMac[32];
  char cHardware[64];
} OnvifCfg;

int ProfilesInit(OnvifCfg *cfg);
int Ptz20CfgOptionsInit(OnvifCfg *cfg);
int OnvifCfgReset(OnvifCfg *cfg);
int Ptz20CfgOptionsReset(OnvifCfg *cfg);
/* Frees what ProfilesInit allocated (device records are normally kept for
 * the process; tests and shut-down release them). */
void OnvifCfgRelease(OnvifCfg *cfg);

/* ---- device, row and channel ---- */

struct TVChan;
struct TNvsItemCtrl;

typedef struct TNvsCtrl {
  TNVSITEM m_tNvsInfo;
  char m_pcConnectIp[40];
  int m_iNvsType;      /* 0 ONVIF device, 1 plain RTSP address */
  int m_iChanNum;      /* camera channels, 1..16 */
  long m_lNvsTime;     /* recorder clock minus camera clock, s */
  struct TVChan *m_ptMainChan[ONVIF_MAX_CHAN];
  struct TVChan *m_ptSubChan[ONVIF_MAX_CHAN];
  int m_iItemIndex;
  OnvifCfg m_tOnvifCfg;
  char m_cFirmware[32];
  int m_iMediaVer;     /* 1 Media, 2 Media 2 */
  int m_iCapbility;
  int m_iDigest;       /* 1 HTTP digest, else UsernameToken */
} TNvsCtrl;

typedef struct TNvsItemCtrl {
  TNvsCtrl *m_ptNvsItem;
  int m_iLogonState; /* 4 refused credentials, 5 account locked */
  Guard m_tLock;
} TNvsItemCtrl;

typedef struct TVChan {
  int m_iChan;
  int m_iStream; /* 0 main, 1 sub */
  TNvsItemCtrl *m_ptItem;
  int m_iConnectStat; /* 2 logged on */
  int m_iCapbility;
  Guard m_tLock;
  char m_pcRtspUri[512];
} TVChan;

/* The item-control table with its mutex. */
typedef struct NvsItemTable {
  TNvsItemCtrl *rows;
  int count;
  pthread_mutex_t mutex;
} NvsItemTable;

extern NvsItemTable g_tNvsItemCtrl;
extern int g_iConnectSuspend;
extern int g_iOnvifH265;
TNvsItemCtrl *GetNvsItemCtrl(int index);

void LinkLocalUrlAddNetCard(const char *addr, int length, char *out, int size);
void LinkLocalUrlChangeNetCard(const char *addr, int length, char *out, int size);

/* Vendor search switches consulted by the discovery. */
int hk_GetConnectEnable(void);
int dh_GetConnectEnable(void);
int hk_SetConnectEnable(int mask);
int dh_SetConnectEnable(int mask);

/* ---- search ---- */

/* Found-device record handed to the manager's search callback (948 bytes). */
typedef struct SearchRecord {
  char m_cMac[32];
  char m_cNetMask[40];
  char m_cGateway[40];
  char m_cDns[40];
  char m_cUUID[40];
  char m_strServerType[32];
  char m_cIp[40];
  char m_cText264[40];
  int32_t m_iPort;
  int32_t m_iEnable308;
  char m_cName[32];
  int32_t m_iValues344[3];
  char m_cTexts356[4][40];
  int32_t m_iValues516[3];
  char m_cLinkLocalIPv6[64];
  char m_cIpv6[64];
  int32_t m_iValue656;
  char m_cText660[64];
  char m_cText724[64];
  char m_strDevModel[64];
  char m_strBarcode[32];
  char m_strEthName[64];
} SearchRecord;

typedef struct SearchCtx {
  SearchRecord m_tRecord;
  int (*InnerSerchProcess)(void *arg, SearchRecord *record);
  void *m_pArg;
} SearchCtx;

extern SearchCtx g_tSearchCtx;
}

static_assert(sizeof(SearchRecord) == 948, "SearchRecord is 948 bytes");

#endif
