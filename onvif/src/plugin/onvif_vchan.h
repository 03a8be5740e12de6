// The channel-stream object of the plug-in: one per camera channel and
// stream of a device, bound to up to 256 manager channels. Included by
// onvif_types.h; the groups of the media path and the settings live here
// so that every part of the plug-in shares one layout.
#ifndef ONVIF_VCHAN_H
#define ONVIF_VCHAN_H

#include <stdint.h>

#include "media/media_stream.h"
#include "net/onvif_connection.h"
#include "rtsp/rtsp.h"
#include "voxlane.h"

struct TIpChan;
struct evbuffer;

namespace plugkit {
class ReportGate;
}

namespace onvif {

#define ONVIF_MAX_BOUND 256
#define ONVIF_TEXT_LAYERS 5
#define ONVIF_COVER_AREAS 4
#define ONVIF_MOTION_ROWS 18
#define ONVIF_MOTION_COLS 22
#define ONVIF_TALK_CODECS 40

typedef struct TOsdTitle {
  int m_iLeft;
  int m_iTop;
  int m_iColor;
  char m_strText[256];
} TOsdTitle;

typedef struct TOsdTime {
  int m_iLeft;
  int m_iTop;
  int m_iColor;
  int m_iFormate;   /* date order (0 y-m-d, 1 m-d-y, 2 d-m-y); 0x200 12-hour clock */
  int m_iSeparator; /* date separator: '/', '-' or ' ' */
} TOsdTime;

typedef struct TOsdText {
  int m_iLeft;
  int m_iTop;
  int m_iColor;
  char m_strText[512];
  int m_iLayNo;
  int m_iReserved[3];
} TOsdText;

typedef MediaVideoDim TVideoDim;

/* The stream's format (norm, frame rate, size, video and audio encoding,
 * 21 H.264, 23 H.265, 31 MPEG-4, 41 MJPEG, 99 other; audio 1 A-law,
 * 2 mu-law, 3 DVI4, 22 AAC, 255 unknown) is the media path's record, which
 * the media object works on in place; the settings follow it. */
typedef struct TVideoParam : MediaParam {
  int m_iHue;
  int m_iLum;
  int m_iContrast;
  int m_iSaturation;
  int m_iMediaType;
  int m_iIFrameRate;
  int m_iBitRate; /* kbit/s */
  int m_iColorGray;
  int m_iEncodeType;
  int m_iAudioSampleList[16];
  int m_iVideoList[32];
  int m_iVideoEncodeList[16];
  int m_iFrameRateList;
  int m_iMaxFrameRate;
  int m_iVideoQuality;
  int m_iVideoProfile;
  int16_t m_sCoverArea[ONVIF_COVER_AREAS][4]; /* left, top, right, bottom */
  int m_iAlarmInputEnable;
  int m_iAlarmVideoLostEnable;
  int m_iAlarmVideoCoverEnable;
  int m_iMotionDetectEnable;
  int m_iAlarmInportState; /* 0x222 */
  int m_iAlarmTamperState; /* 0x224 */
  int m_iAlarmAnalyticsState; /* 0x231 */
  int m_iAlarmMotionState; /* 0x223 */
  int m_iMotionSensitivity; /* 0..100 */
  unsigned char m_ucMotionArea[ONVIF_MOTION_ROWS][ONVIF_MOTION_COLS];
  int m_iOsdTitleEnable;
  TOsdTitle m_OsdChanTitle;
  char m_OsdTitleToken[64];
  int m_iOsdTimeEnable;
  TOsdTime m_OsdTime;
  TOsdText m_OsdText[ONVIF_TEXT_LAYERS];
  char m_OsdTextToken[ONVIF_TEXT_LAYERS][64];
  /* How the camera places and colours OSDs: 0x01 custom positions, 0x02
   * corner names, 0x10 with coordinates, 0x20 without, 0x100 font colour. */
  int m_cOsdType;
} TVideoParam;

typedef struct TEventManager {
  int m_iEventThread; /* number of the object's event run (0: none); a reset ends it */
  int m_iPullMessagesSpt;
  int m_iBaseNotifySpt;
  int m_iSubScribeFlag;
  int m_iRenewFail;
  char m_cEventAddr[384];
  int m_iLastRenew;
  char m_cConsumerAddr[384]; /* the Notify address this recorder gave the camera */
  int m_iEmptyPulls;         /* pulls in a row that brought no message */
  int m_iMotionTrue;         /* motion TRUE messages since the last FALSE */
  long m_lTamperTrue;        /* uptime of the last tamper TRUE */
} TEventManager;

/* Media flag of a channel object: a setting change asks the heartbeat for a
 * reconnect. */
#define ONVIF_MEDIA_RECONNECT 0x20

typedef struct TVChan {
  int m_iChan;
  int m_iStream; /* 0 main, 1 sub */
  TVideoParam m_tVideoParam;
  struct TIpChan *m_ptIpChan[ONVIF_MAX_BOUND];
  /* The binding of each entry above, unique in the process: a call kept for
   * later reaches a channel only while it is still bound by the same
   * binding, not again after an unbind (the object may carry another
   * camera by then, or the manager a new record at the same address). */
  unsigned m_uBinding[ONVIF_MAX_BOUND];
  int m_iIpChanNum;
  int m_iUnBind;
  int m_iParamPending;
  int m_iConnectType; /* 0 TCP-interleaved, 1 UDP, 2 multicast */
  char m_pcRtspUri[512];
  TRtspClient m_tRtspClient;
  OnvifConnect m_tRtspConnect;
  OnvifConnect m_tVRtpConnect;
  OnvifConnect m_tVRtcpConnect;
  OnvifConnect m_tARtpConnect;
  OnvifConnect m_tARtcpConnect;
  int m_iARtpPort;
  int m_iARtcpPort;
  int m_iVRtpPort;
  int m_iVRtcpPort;
  char m_cMulticastIp[64];
  /* 0 idle, 1 needs (re)connect, 2 streaming: written under the stream lock
   * (SetConnectState), read without it by the key-frame slot (ConnectState) */
  int m_iConnectStat;
  /* kB/s the stream counts in the bandwidth sum: noted under the object's
   * lock (NoteNetCost), read without it (nvs_GetNetCost) */
  int m_iNetCost;
  int m_iLastFrameTime;
  int m_iVRtcpTime;
  int m_iARtcpTime;
  int m_iHeartCount;
  int m_iMediaFlag; /* ONVIF_MEDIA_RECONNECT */
  OnvifMedia m_tMedia; /* RTP checks and frame assembly of the stream */
  char m_acLogUri[256]; /* m_pcRtspUri with credentials masked, for logs */
  uint32_t m_uiRtcpSsrc; /* our own source id in receiver reports */
  TEventManager m_tEventManager;
  struct TNvsItemCtrl *m_ptItem;
  Guard m_tLock; /* the stream lock: every field of the object under it, the
                  * main stream's before the sub stream's (onvif_types.h) */
  char *m_pcRtspBuf;
  int m_iCapbility;
  int m_iCapbility2;
  int m_iTrackMask; /* 2 video set up, 4 audio set up */
  int m_iRefusedStatus; /* RTSP status (4xx) that refused the last connect, ONVIF_STATUS_NO_SOCKETS, or 0 */
  int m_iRefusals;      /* connects refused with 401 or 403 since the last one that succeeded */
  long m_lRetryAt;      /* uptime before which a refused source is not tried */
  int m_iRefreshPid;
  int m_iH264Pt;
  int m_iH265Pt;
  int m_iAudioPt;
  int m_iReportedAEnc;
  int m_iAacLatm;
  int m_iTalkCodecNum;
  int m_iTalkCodec[ONVIF_TALK_CODECS][2]; /* {codec, sample rate} */
  int m_iTalkEnc;
  int m_iTalkSample;
  unsigned char m_ucTalkBuf[1024];
  int m_italklen;
  RtspNvsTalk m_tRtspTalk; /* the talk client's record */
  int m_iPtzLastCode;      /* repeat filter of the PTZ slot */
  uint32_t m_uiPtzLastMs;
  /* The calls into the manager about this stream (ChanGate, onvif_report.h);
   * set once, never freed. */
  plugkit::ReportGate *m_ptGate;
  /* Resets so far (under the stream lock): one that let go of the lock for a
   * while sees whether the stream was reset, perhaps for another camera. */
  unsigned m_uResets;
  /* Ends of the stream's RTSP connection still waiting for the camera to
   * close, which they do once their thread holds no lock: the stream does
   * not connect again before they are over (StreamClosing). */
  int m_iClosing;
} TVChan;

inline int ConnectState(const TVChan *chan) { return __atomic_load_n(&chan->m_iConnectStat, __ATOMIC_ACQUIRE); }
inline void SetConnectState(TVChan *chan, int state) {
  __atomic_store_n(&chan->m_iConnectStat, state, __ATOMIC_RELEASE);
}
inline int StreamClosing(const TVChan *chan) { return __atomic_load_n(&chan->m_iClosing, __ATOMIC_ACQUIRE); }
/* The transport and the last frame's uptime (s, -1 none) are written under
 * the stream's lock and read under it, or without it by the status dump. */
inline int ConnectType(const TVChan *chan) { return __atomic_load_n(&chan->m_iConnectType, __ATOMIC_RELAXED); }
inline void SetConnectType(TVChan *chan, int type) { __atomic_store_n(&chan->m_iConnectType, type, __ATOMIC_RELAXED); }
inline int LastFrameTime(const TVChan *chan) { return __atomic_load_n(&chan->m_iLastFrameTime, __ATOMIC_RELAXED); }
inline void SetLastFrameTime(TVChan *chan, int uptime) {
  __atomic_store_n(&chan->m_iLastFrameTime, uptime, __ATOMIC_RELAXED);
}

}  // namespace onvif

#endif
