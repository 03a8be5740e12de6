// Records of the plug-in core that device control reads and writes. Only the
// fields used so far are declared; the core completes the records.
#ifndef ONVIF_TYPES_H
#define ONVIF_TYPES_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "feedbay_module.h"  /* TNVSITEM, SearchRecord: the manager's records */
#include "util/onvif_helpers.h"

namespace onvif {

#define ONVIF_MAX_CHAN 16
#define ONVIF_MAX_SLOTS 32
#define ONVIF_MAX_SERVICES 16
#define ONVIF_TOKEN_LEN 64
#define ONVIF_ADDR_LEN 384

/* Connection record of a device: the manager's 624-byte record, copied
 * whole into the device record. */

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
  int m_iItemIndex;    /* its row, set when the record is made */
  OnvifCfg m_tOnvifCfg;
  char m_cFirmware[32];
  int m_iMediaVer;     /* 1 Media, 2 Media 2 */
  int m_iCapbility;
  int m_iDigest;       /* 1 HTTP digest, else UsernameToken */
  /* plug-in core */
  int m_iConnectPort;
  int m_iMaxVideoSize;  /* largest video-size code of the encoder options */
  long m_lStateJob;     /* non-zero while a state job for the device runs */
  int m_iStateRest;     /* state passes to sit out before the next job (row lock, as m_lStateJob) */
  int m_iDisconnecting; /* disconnects under way: the device's exchanges give up */
  int m_iCapbility2;
  struct {
    pthread_mutex_t m_tMutex;
    int m_iRef;
    int m_iClosing;
    int m_iOpened;
    struct TVChan *m_ptOwner;
  } m_tTalkGuard;
  pthread_mutex_t m_tSeetongLock;
  int m_iLastTryToConnect;
  void *m_pSeetong;
  /* m_pcConnectIp and m_iConnectPort as their writers (under the row's lock)
   * publish them for the readers that do not hold the row (the status dump,
   * a stream's logs and its event consumer address): every byte and the port
   * are stored and loaded atomically (NvsPublishAddress, NvsShownAddress). */
  char m_cShownIp[40];
  int m_iShownPort;
} TNvsCtrl;

/* The clock offset and the authentication mode are set by whichever stream
 * object sets the camera's clock, under that object's lock, and read by
 * every SOAP request of the device's other threads. */
inline long NvsClockOffset(const TNvsCtrl *d) { return __atomic_load_n(&d->m_lNvsTime, __ATOMIC_RELAXED); }
inline void SetNvsClockOffset(TNvsCtrl *d, long v) { __atomic_store_n(&d->m_lNvsTime, v, __ATOMIC_RELAXED); }
inline int NvsDigest(const TNvsCtrl *d) { return __atomic_load_n(&d->m_iDigest, __ATOMIC_RELAXED); }
inline void SetNvsDigest(TNvsCtrl *d, int v) { __atomic_store_n(&d->m_iDigest, v, __ATOMIC_RELAXED); }
/* After a write of the device's address or port, under the row's lock. */
inline void NvsPublishAddress(TNvsCtrl *d) {
  char ip[sizeof(d->m_cShownIp)] = "";
  StrlCpy(ip, d->m_pcConnectIp, sizeof(ip));
  for (size_t i = 0; i < sizeof(ip); ++i) __atomic_store_n(&d->m_cShownIp[i], ip[i], __ATOMIC_RELAXED);
  __atomic_store_n(&d->m_iShownPort, d->m_iConnectPort, __ATOMIC_RELAXED);
}
/* The published address into `ip` (terminated); answers the port. */
inline int NvsShownAddress(const TNvsCtrl *d, char (&ip)[sizeof(TNvsCtrl::m_cShownIp)]) {
  for (size_t i = 0; i < sizeof(ip); ++i) ip[i] = __atomic_load_n(&d->m_cShownIp[i], __ATOMIC_RELAXED);
  ip[sizeof(ip) - 1] = 0;
  return __atomic_load_n(&d->m_iShownPort, __ATOMIC_RELAXED);
}

/* Row logon states (TNvsItemCtrl.m_iLogonState). The last three end the
 * logon; a camera without a usable media service ends it as refused
 * credentials do. */
enum {
  ONVIF_LOGON_IDLE = 0,
  ONVIF_LOGON_WANTED = 1,
  ONVIF_LOGON_DONE = 2,
  ONVIF_LOGON_NO_MEDIA = 3,
  ONVIF_LOGON_REFUSED = 4,
  ONVIF_LOGON_LOCKED = 5
};

/* Lock order of the plug-in: a lock is awaited only with locks of the
 * kinds before it held.
 *  1. Stream locks (TVChan::m_tLock): a device's main stream before its sub
 *     stream (the bind, the main stream's pass and report).
 *  2. The binds' row claim (GetNvsItem), then row locks
 *     (TNvsItemCtrl::m_tLock): the logon holds its row across its
 *     exchanges, and runs only before any stream of the device connects;
 *     the other holders hold it briefly. A thread that holds a row only
 *     tries a stream's lock; a stream's lock is held while a row is awaited
 *     only where that row is held briefly (a URL source's first connect,
 *     the copy of the device's credentials for an exchange of a stream that
 *     connects, streams or is being disconnected: NvsCredentialsCopy).
 *  3. Leaf locks, held briefly and never across another wait: the table
 *     mutex, the bound-list lock, the talk guard's mutex, the talk format
 *     and batch locks, the key-frame queue's lock.
 * The worker threads (state, heartbeat, data, Notify listener) only try
 * stream and row locks and skip what is busy; slots wait for them. A camera
 * is waited for under a row only by the logon, and under a stream's lock only
 * by that stream's own exchanges; the end of a dropped stream's connection
 * waits for its camera once the thread holds no lock (RtspDisconnect).
 * No call into the manager (a report, a frame) is made holding any of
 * these: the manager answers by calling the host, which may call any slot
 * back, on the reporting thread or another, and a slot waits for these
 * locks. What a thread reports while it holds guards goes out once it has
 * let go of the last (onvif_report.h); a disconnect unbinds, lets go of
 * every lock and then waits for the calls of other threads still under way
 * about the stream (its gate). Only the talk's end waits for a call into
 * the manager (the talk library's callback lock), with none of these held.
 * What an exchange needs of its device is copied under the row's lock
 * (ResolveMediaSlot) and the row let go of before a stream's lock is taken. */
typedef struct TNvsItemCtrl {
  TNvsCtrl *m_ptNvsItem; /* the row's device record, made once and kept for good */
  int m_iLogonState; /* ONVIF_LOGON_* */
  Guard m_tLock;     /* the row lock (see the lock order above) */
  /* plug-in core: counters and flags guarded by the table lock */
  TNVSITEM *m_ptNvsInfo; /* latest connection record of the row; NULL when free or released */
  int m_iChanMap;        /* manager channels bound to any stream of the device */
  int m_iNeedLogon;
  int m_iIsUse;
} TNvsItemCtrl;

/* The logon state is written under the table lock and read under it, or
 * without it by the status dump. */
inline int RowLogonState(const TNvsItemCtrl *row) { return __atomic_load_n(&row->m_iLogonState, __ATOMIC_RELAXED); }
inline void SetRowLogonState(TNvsItemCtrl *row, int state) {
  __atomic_store_n(&row->m_iLogonState, state, __ATOMIC_RELAXED);
}

}  // namespace onvif

#include "plugin/onvif_vchan.h"

namespace onvif {

/* The item-control table with its mutex. */
typedef struct NvsItemTable {
  TNvsItemCtrl *rows;
  int count;
  pthread_mutex_t mutex;
} NvsItemTable;

/* A device's channel object of a stream (0 main, 1 sub): set once by
 * nvs_Connect while the plug-in's threads walk the device, so published
 * and read atomically. */
inline TVChan *ChanSlot(TNvsCtrl *nvs, int stream, int chan) {
  return __atomic_load_n(stream == 0 ? &nvs->m_ptMainChan[chan] : &nvs->m_ptSubChan[chan], __ATOMIC_ACQUIRE);
}

extern NvsItemTable g_tNvsItemCtrl;
/* Passes of the state thread left suspended: DisConnect sets it while the
 * manager's thread holds the device, the state thread counts it down. */
extern std::atomic<int> g_iConnectSuspend;
/* The host's Media 2 switch: set by a command while logons read it. */
extern std::atomic<int> g_iOnvifH265;
TNvsItemCtrl *GetNvsItemCtrl(int index);
/* Copies a device's user and password under the lock of the row that owns
 * the device: a bind that reuses the row writes them there while threads of
 * the streams it held may still run. A device of no row (the discovery's
 * probe) is read as it is. The caller wipes the password copy
 * (OPENSSL_cleanse) once done with it. */
void NvsCredentialsCopy(TNvsCtrl *device, char *user, size_t userSize, char *password, size_t passwordSize);

void LinkLocalUrlAddNetCard(const char *addr, int length, char *out, int size);
void LinkLocalUrlChangeNetCard(const char *addr, int length, char *out, int size);
/* A cached service address brought to the link-local interface's current
 * name; written only when that name changed, since other threads read it. */
void LinkLocalAddrFollowNetCard(char *addr, int size);
/* A cached service address for one exchange: the copy in `out` names the
 * link-local interface configured now (only the logon rewrites the cache). */
void LinkLocalAddrNow(const char *cached, char *out, int size);

/* Vendor search switches consulted by the discovery. */
int hk_GetConnectEnable(void);
int dh_GetConnectEnable(void);
int hk_SetConnectEnable(int mask);
int dh_SetConnectEnable(int mask);

/* ---- search ---- */


typedef struct SearchCtx {
  SearchRecord m_tRecord;
  int (*InnerSerchProcess)(void *arg, SearchRecord *record);
  void *m_pArg;
} SearchCtx;

extern SearchCtx g_tSearchCtx;

static_assert(sizeof(SearchRecord) == 948, "SearchRecord is 948 bytes");

}  // namespace onvif

#endif
