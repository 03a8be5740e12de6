// Device records and stream channels: what the plug-in keeps of each device
// and of each stream a manager channel uses, their pools, the wire numbers
// of streams, and the reporters to the manager. Handlers run on the receive
// worker with the device's m_tWorkLock held.
#ifndef QXR_DEVICE_H
#define QXR_DEVICE_H

#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/results.h"
#include "feedbay_module.h"

// The two records the public device-command header names stay global types;
// everything else of the plug-in lives in namespace qxravlon.
struct NvsItem;
struct VideoChannel;

namespace plugkit {
class ReportGate;
}

namespace qxravlon {

struct qx_connection;
struct VideoParam;
struct ITSCamParam;

// ----------------------------------------------------------- device states
enum NvsLogonState {
  NOT_LOGON = 0,
  LOGON_RETRY = 1,
  LOGON_SUCCESS = 2,
  LOGON_FAIL = 3,
  LOGON_ING = 4,
  LOGON_DENY = 5,
};
#define NVS_LOGON_STATE_COUNT 6

enum NvsLogonFailReason {
  CONNECTFAIL_ERRUSERPW = 1,
  CONNECTFAIL_IPSHIELD = 2,
  CONNECTFAIL_LOCKED = 3,
  CONNECTFAIL_MAXCONNECT = 4,
  CONNECTFAIL_NETERROR = 5,
  CONNECTFAIL_MAXBITRATE = 6,
  CONNECT_ERR_LACK_PERFORMANCE = 7,
  CONNECT_ERR_ENCODETYPE = 9,
  CONNECT_ERR_ENCRYPT = 10,
  CONNECT_ERR_NO_CHANNEL = 11,  // the device has no channel of this number
  CONNECT_ERR_NO_ROOM = 12,     // every device record of the plug-in is in use
};

enum NvsDisReason {
  DIS_REASON_NO_ERR = 0,
  DIS_REASON_CONNECT_ERR = 1,
  DIS_REASON_LOGON_FAILD = 2,
  DIS_REASON_HREATBEAT_TIMEOUT = 3,
  DIS_REASON_DATA_ANALYZE_ERR = 4,
  DIS_REASON_NO_STREAM = 5,
  DIS_REASON_BITRATE_OVERLOAD = 7,
};

// Names of the tables above, for the status text ("" for a value without one).
const char *nvs_LogonStateName(int state);
const char *nvs_FailReasonName(int reason);
const char *nvs_DisReasonName(int reason);

// Credential encoding word of the connection record (m_NVSInfo.m_iUseKey).
enum NvsUseKey { NVS_KEY_NONE = 0, NVS_KEY_USE = 1, NVS_KEY_REFUSED = 2 };

// Text encoding of a device (m_iCharset).
enum NvsCharset { NVS_CHARSET_GB2312 = 1, NVS_CHARSET_UTF8 = 2 };

// Stream types of a stream channel.
enum NvsStreamType {
  NVS_STREAM_MAIN = 0,
  NVS_STREAM_SUB = 1,
  NVS_STREAM_THIRD = 2,
  NVS_STREAM_PLAYBACK = 3,
};
#define NVS_STREAM_NONE 0x7fffffff  // a search that matches nothing
#define NVS_ALL_CHANNELS 0x7fffffff  // wire number of a message for every channel

// Data-connection states of a stream channel (m_iDataState).
enum NvsDataState {
  NVS_DATA_CLOSED = 1,
  NVS_DATA_STREAMING = 2,
  NVS_DATA_ANNOUNCED = 4,
  NVS_DATA_REJECTED = 5,
};

// Close causes of a stream channel (m_iState), reported with 0x30a / 0x30c.
enum NvsCloseCause {
  NVS_CLOSE_NONE = 0,
  NVS_CLOSE_LOGGED_ON = 4,
  NVS_CLOSE_LOGGED_OFF = 5,
  NVS_CLOSE_NOT_WANTED = 6,
  NVS_CLOSE_NO_CONNECTION = 7,
};

#define NVS_DEFAULT_CHANNELS 16  // m_iChannelNum and m_iRealVidChnNum until reported
#define NVS_MAX_LINKS 13         // manager channels of one stream
#define NVS_ALARM_LINKS 100
#define NVS_TALK_CODERS 40
#define NVS_COMENABLE_SLOTS 8
#define NVS_VIDEO_SIZES 32

// ------------------------------------------------------------ wire numbers
// A stream of a device is named on the wire by one number, N being the
// device's m_iChannelNum and c the channel: main c, sub N + c, third 4N + c,
// playback 3N + c (250 while N <= 64). The size messages name the third
// stream 8N + c instead.
#define NVS_THIRD_STREAM_INDEX 4
#define NVS_THIRD_STREAM_INDEX_SIZE 8
#define NVS_PLAYBACK_WIRE 250

// The wire number of (stream type, channel); -1 for a negative argument or
// a stream type above 3.
int nvs_WireChannel(int channelNum, int streamType, int chn);
// The same in the numbering of the size messages (third stream 8N + c).
int nvs_WireChannelSize(int channelNum, int streamType, int chn);
// Stream index of a wire number: wire / N (N taken as 255 when 0), with the
// index 4 given as NVS_STREAM_THIRD; other indexes (8 among them) unchanged.
int inner_GetVideoStreamType(int wire, int channelNum);
// Channel of a wire number: wire mod N, 0 while N is 0.
int nvs_WireToChannel(int wire, int channelNum);

}  // namespace qxravlon

// --------------------------------------------------------- stream channel
// One stream of one device that a manager channel uses or a playback
// opened. Its address is the handle the Connect slot returns.
struct VideoChannel {
  int32_t m_iInUse;
  int32_t m_iChan;  // wire number
  TIpChan *m_IpChan[NVS_MAX_LINKS];
  int32_t m_iIpChanNum;
  int32_t m_iNotWanted;  // the manager refused the stream's bit rate
  TIpChan *m_pReportTo[NVS_MAX_LINKS];
  int32_t m_iReportFlag[NVS_MAX_LINKS];
  int32_t m_iReportPending;
  qxravlon::qx_connection *m_Connect;
  int32_t m_iTickCount;
  int32_t m_iDataState;
  int32_t m_iInCallback;  // frames with the manager (atomic)
  int32_t m_iCloseRequest;
  void *m_pVideoPack;  // package being assembled
  void *m_pPicPack;
  int32_t m_iPicPieces, m_iPicLen;
  int32_t m_iWaitHeader;
  int32_t m_iFrameLen;
  int32_t m_iDropFrame;
  int32_t m_iFrameCheck;
  int32_t m_iLastFrameNo;
  int32_t m_iForceICount;
  int64_t m_llLastForceI;
  int32_t m_iStats[10];
  NvsItem *m_pNvs;
  int32_t m_iReportStage;
  int32_t m_iNoReport;
  int32_t m_iState;  // last close cause
  VideoChannel *m_ptPoolNext;
  int32_t m_iStreamType;
  int32_t m_iConnectChn;
  VideoChannel *m_ptNext;    // next of the device's list
  VideoChannel **m_pptPrev;  // the link that points here
  int32_t m_iDisReason;
  int32_t m_iDataReConCnt;
  int32_t m_iFrameCount;
  int32_t m_iRetryTick;
  int32_t m_iBackoff;
  int32_t m_iResyncBytes;
  int32_t m_iNoDataSecs;  // seconds without a frame of the stream
  // Released while the receive worker was inside its extraction or its walk
  // of the device's streams: the worker releases it when it is done.
  int32_t m_iReleasePending;
  int32_t m_iFlag;
  struct {
    int32_t m_iVodId;
    int32_t m_iCommand;
    int32_t m_iStarted;
    alignas(void *) uint8_t m_cRequest[152 + 2 * sizeof(void *)];  // the request's parameters
    int32_t m_iSeek[3];
    int32_t m_iSpeed;
    int32_t m_iSpeed2;
  } m_stPlayback;
};

namespace qxravlon {

// Indexes of VideoChannel.m_iStats.
enum NvsFrameStat {
  NVS_STAT_WAIT_DROPS = 0,
  NVS_STAT_PACK_FAILS,
  NVS_STAT_TRAILER_LEN,
  NVS_STAT_TRAILER_FRAME,
  NVS_STAT_OVERFLOWS,
  NVS_STAT_RESYNCS,
  NVS_STAT_HEADER_ERRORS,
  NVS_STAT_FRAME_GAPS,
  NVS_STAT_IFRAMES,
  NVS_STAT_PFRAMES,
};

// ----------------------------------------------------------------- device
typedef struct NvsTalkCoder {
  int32_t m_iEncType, m_iSample;
} NvsTalkCoder;

typedef struct AlarmLinkParam {  // channel -1: empty
  int32_t m_iChannel, m_iKind, m_iLinkType, m_iPara1, m_iPara2, m_iPara3;
} AlarmLinkParam;

typedef struct ComEnableSlot {
  int32_t m_iSessionId, m_iEnableID, m_iEnableValue, m_iReserved;
} ComEnableSlot;

// The device's IPC-attribute block (120 bytes on the target).
typedef struct NvsIpcAttr {
  int32_t m_iProductModel;
  int32_t m_iReserved0;
  int64_t m_lLangList;
  uint8_t m_cOemStat;
  uint8_t m_cReserved1;
  uint16_t m_usChannelNum;
  uint8_t m_cReserved2[80];
  char m_cDZVer[16]; /* at 100: the host reads the block by offset */
  uint8_t m_cReserved3[4];
} NvsIpcAttr;
static_assert(sizeof(NvsIpcAttr) == 120, "IPC-attribute block is 120 bytes");

// Record-query callbacks of the host (four and three values; a value may
// be a record pointer).
typedef int (*NvsRecQueryCb4)(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
typedef int (*NvsRecQueryCb3)(intptr_t a, intptr_t b, intptr_t c);

// What the device says about itself; cleared at logoff and session reset.
typedef struct NvsDeviceInfo {
  struct {
    int32_t m_iWeekday, m_iTime;  // m_iWeekday -1: not reported yet
  } m_stAutoReboot;
  char m_cFactoryID[32];
  char m_cDevName[64];
  int32_t m_iComNum[2];
  int32_t m_iMaxVideoSize;
  uint8_t m_cFrameRateListValid;
  int32_t m_iDhcp;  // wired flag * 256 + Wi-Fi flag
  int32_t m_iIpcLaserEnable, m_iIpcWLEnable, m_iIpcVoiceTime, m_iIpcSalorCalender;
  int32_t m_iAlarmLinkEnable18, m_iAlarmLinkEnable22, m_iAlarmLinkAudioEnable;
  uint8_t m_cVcaSuspend[2];
  int32_t m_iSysWord[12], m_iSysBits, m_iVcaDevFlag[2];
} NvsDeviceInfo;

}  // namespace qxravlon

struct NvsItem {
  TNVSITEM m_NVSInfo;  // copy of the manager's record; m_cLogonKey, m_iUseKey inside
  int32_t m_iAddrResolved;
  char m_cConnectIp[64];
  char m_cConnectMac[40];
  char m_cDevModel[64];
  int32_t m_iConnectPort;
  int32_t m_iUsed;
  int32_t m_iLogoffFlag;
  int32_t m_iUpgradeFlag;
  int32_t m_iUpgradeTimeout;
  int32_t m_iNoChannel;
  int64_t m_iLogonNextRetry;  // monotonic ms (qxr_UptimeMs); 0: now
  uint32_t m_ChanMap;
  char m_cVersion[64];
  char m_cDevVer[64];
  int32_t m_iProductModle;
  int32_t m_iNvsType;
  int32_t m_iHeartTime;  // -1: none announced
  int32_t m_iChannelNum;
  int32_t m_iAlarmInNum, m_iAlarmOutNum;
  char m_cCmdPrefix[128];
  qxravlon::qx_connection *m_CmdConnect;
  int32_t m_iHeartCount;
  int32_t m_iHeartTimeout;
  int32_t m_iWaitCount;
  int32_t m_iUrgent;  // > 0: served first by the state thread (nvs_SetUrgent, nvs_IsUrgent)
  int32_t m_iNetCost;  // bit rate its streams use, as last noted (nvs_NoteNetCost)
  int32_t m_iLogonState;
  int32_t m_iTalkPending;  // 1 from a talk start until its stop (sent again at logon)
  int32_t m_iTalkEnc, m_iTalkSample;
  int32_t m_iTalkState;  // the device's side: 0 none, 1 asked for, 2 talking
  TIpChan *m_pCmdChan;   // owner of the talk session and of a running upgrade
  int32_t m_iTalkCoderNum;  // 0 in a new record
  qxravlon::NvsTalkCoder m_stTalkCoder[NVS_TALK_CODERS];  // all -1 in a new record
  int32_t m_iIndex;
  int32_t m_iBusy;  // frames of its streams with the manager (atomic)
  void *m_pOutbox;  // its outbox once it has one (device/outbox.cpp; atomic)
  pthread_mutex_t m_tWorkLock;
  pthread_mutex_t m_tLogoffLock;
  int32_t m_iCharset;
  int32_t m_iDigitalChanNum;
  NvsItem *m_ptNextFree;
  int32_t m_iInFreeList;  // 1 while on the free list
  int32_t m_iEquipType;
  int32_t m_iPasswdErrTimseStat;
  int32_t m_iFailReported;
  int32_t m_iLogonFailReason;
  qxravlon::ITSCamParam *m_ptITSCamParam;
  int32_t m_iVideoCovFlag;
  VideoChannel *m_ptVideoChan;
  int32_t m_iVideoChanNum;
  int32_t m_iRealVidChnNum;
  int32_t m_iIpcSupportClould;
  qxravlon::NvsIpcAttr m_stIpcAttr;
  char m_cBarCode[64];
  qxravlon::VideoParam *m_pstVidParam;
  qxravlon::NvsDeviceInfo m_stDevInfo;
  qxravlon::AlarmLinkParam m_stAlarmLinkCache[NVS_ALARM_LINKS];
  int32_t m_iDisReason;
  int32_t m_iReConCnt;
  // Handler-kept words of the device.
  int32_t m_iCmdId;  // the connection id data connections present
  int32_t m_iBackupSession;
  uint32_t m_uiSessionGen;  // counts logoffs and reuses: a stale backup record is refused
  // Session control: common-enable requests and the remote record query.
  int32_t m_iComEnableLastId;
  qxravlon::ComEnableSlot m_stComEnable[NVS_COMENABLE_SLOTS];
  int32_t m_iComEnableTypes[5];  // enable types the device answers session requests for
  int32_t m_iComEnableSession;   // last session number taken (-1: none yet)
  int32_t m_iRemoteQueryId;
  int32_t m_iRemoteQueryChan;
  qxravlon::NvsRecQueryCb4 m_pfRecQuery4;
  qxravlon::NvsRecQueryCb3 m_pfRecQuery3;
};

namespace qxravlon {

// ---------------------------------------------------------- device records
// The state thread looks for urgent devices without their work locks: the
// flag is read and written atomically (a hint; the work is done locked).
inline void nvs_SetUrgent(NvsItem *nvs, int urgent) { __atomic_store_n(&nvs->m_iUrgent, urgent, __ATOMIC_RELAXED); }
inline bool nvs_IsUrgent(const NvsItem *nvs) { return __atomic_load_n(&nvs->m_iUrgent, __ATOMIC_RELAXED) > 0; }
// Notes the bit rate the device's wanted main and sub streams use, for
// Module_GetNetCost (work lock held). The manager asks for the sum while a
// plug-in thread holds some device's work lock: it reads these notes, never
// another device's streams, so no thread waits for a second work lock.
void nvs_NoteNetCost(NvsItem *nvs);

int nvs_PoolInit(int num);  // the pool's index table of num slots
NvsItem *get_nvsItem(void);
int NvsLogOff(NvsItem *nvs);
int nvs_IsValidItem(const NvsItem *p);
void nvs_ResetDeviceState(NvsItem *nvs);
int qx_printnvs(const TNVSITEM *rec);
// Frees every record (in use or on the free list) after their connections
// were given back; the plug-in's unload.
void nvs_PoolDestroy(void);
// The record in slot i of the index table, or NULL (for walkers).
NvsItem *nvs_PoolSlot(int i);
pthread_mutex_t *nvs_PoolMutex(void);

// ----------------------------------------------------------- stream channels
int videochannel_poolinit(int count);
VideoChannel *videochannel_get(NvsItem *nvs);
// The device a stream record is bound to, with its work lock taken; NULL
// (nothing locked) for a free record or one that was released meanwhile,
// even when the same device took it again for another stream. Under that
// lock the record stays the device's: releases run under it. Every caller
// from outside (a handle of the manager) goes through this; the plug-in's
// threads reach records through their device.
NvsItem *videochannel_lockowner(VideoChannel *vc);
// The same for one use of the record (videochannel_generation): NULL once
// the pool has taken it back since.
NvsItem *videochannel_lockowner_at(VideoChannel *vc, uint32_t generation);
// The record's use count: the pool moves it on (under its lock) when it
// hands the record out and when it takes it back.
uint32_t videochannel_generation(const VideoChannel *vc);
// Every call into the manager that names channels bound to the record
// passes its gate; a DisConnect drains it once the channel is unbound.
// NULL for anything that is not a record of the pool.
plugkit::ReportGate *videochannel_gate(const VideoChannel *vc);
// Counts the channels let go of by the record (moved on under the work
// lock): a report whose channels were copied before checks them again.
uint32_t videochannel_unbinds(const VideoChannel *vc);
void videochannel_unbound(VideoChannel *vc);
// Each link slot's binding (work lock): slot k was just given a channel;
// slot k's channel was let go and the later ones moved down. A channel
// DisConnect let go of and one bound later at the same address are two
// bindings: what was made for the first never names the second.
void videochannel_linked(VideoChannel *vc, int k);
void videochannel_unlinked(VideoChannel *vc, int k);
// Whether `chan` is bound to the record, and in which binding.
bool videochannel_linkof(const VideoChannel *vc, const TIpChan *chan, uint32_t *binding);
// The admission question a stream waits for (work lock held): a new one
// replaces any earlier, whose answer then counts for nothing; `starting`
// marks the stream's first data, whose start waits for the answer.
uint32_t videochannel_ask(VideoChannel *vc, int starting);
// True (and the question done) when `ticket` is the question awaited;
// *starting then tells whether the stream's start waited for it.
bool videochannel_answered(VideoChannel *vc, uint32_t ticket, int *starting);
// A stream whose start waits for the manager's admission answer.
int videochannel_starting(const VideoChannel *vc);
// Forgets the question awaited (the stream was reset).
void videochannel_forget(VideoChannel *vc);
// Tests: called by videochannel_lockowner between reading the owner and
// taking its work lock.
void videochannel_SetOwnerHookForTest(void (*hook)(VideoChannel *vc));
int videochannel_addtolist(NvsItem *nvs, VideoChannel *vc);
int videochannel_removefromlist(NvsItem *nvs, VideoChannel *vc);
VideoChannel *videochannel_search(NvsItem *nvs, int chn, int streamType);
VideoChannel *videochannel_search_vod(NvsItem *nvs, int vodId, int streamType);
void videochannel_setstate(VideoChannel *vc, int state);
void videochannel_setflag(VideoChannel *vc, int flag);
typedef int (*VideoChannelVisit)(VideoChannel *vc, TIpChan *ipChan, void *arg);
int videochannel_foreach(VideoChannelVisit fn, void *arg);
int nvs_SetChnNo(VideoChannel *vc, int streamType, int chn);
// Drops the frame being assembled and waits for the next frame header.
void videochannel_resetframe(VideoChannel *vc);
// Pool figures (free, total) for diagnostics and tests.
int videochannel_freenum(void);
int videochannel_total(void);

// --------------------------------------------------------- parameter records
// Why videoparam_creat gave no array.
enum VideoParamError {
  VIDEOPARAM_OK = 0,
  VIDEOPARAM_BAD_COUNT = -1,    // count outside 1..512
  VIDEOPARAM_OVER_BUDGET = -2,  // all devices together would exceed 4 x m_iNum
  VIDEOPARAM_NO_MEMORY = -3,
  VIDEOPARAM_SHARED_BUSY = -4,  // DVR mode: the shared array has another count
};
#define VIDEOPARAM_MAX_COUNT 512
#define VIDEOPARAM_CACHE_SECONDS 60

// An array of `count` records with their defaults, or NULL with the reason
// in *error (may be NULL).
VideoParam *videoparam_creat(int count, int *error);
int videoparam_free(VideoParam *array, int count);
VideoParam *videoparam_find(VideoChannel *vc);
VideoParam *videoparam_find_ex(int chn, NvsItem *nvs);
// The bit rate the channel's stream asks the manager to admit: the device's
// word, where a negative rate would lower the sum it is weighed against.
int32_t videoparam_admit_rate(VideoChannel *vc);
// A device bit rate as reports carry it: times 8, held within the report
// word of a 32-bit target.
intptr_t videoparam_report_rate(int32_t rate);
void videoparam_num_modify(int oldCount, int newCount);
int videoparam_count(void);       // gVideoParamNum
int videoparam_cachecount(void);  // arrays waiting in the cache
int ITSCamParam_Init(ITSCamParam *p);

// ------------------------------------------------------------- work locks
// A device's work lock (recursive). A thread that holds one never calls the
// manager or the host: what it reports, the frames it hands on and the
// host's playback and record-query callbacks wait in the device's outbox,
// in the order they were made, and go out once the thread has let go of its
// last work lock, sent by it (what the outbox held when it took over, the
// rest left to the receive worker) or by the thread already sending that
// outbox; the host's gate hook is asked by the receive worker with the
// device's lock let go. The manager's and the host's callbacks may thus
// call any slot back.
void nvs_WorkLock(NvsItem *nvs);
bool nvs_WorkTryLock(NvsItem *nvs);
bool nvs_WorkTimedLock(NvsItem *nvs, const timespec *until);
void nvs_WorkUnlock(NvsItem *nvs);
// Drops what waits in every outbox (the plug-in's unload).
void nvs_OutboxDropAll(void);

// --------------------------------------------------------------- reporters
// A report's value: a number, or a record the manager reads during the call
// only. A report made under a work lock goes out later with a copy of its
// record, so a record is always given with its extent.
struct ReportValue {
  template <typename I, typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value, int>::type = 0>
  ReportValue(I v) : word(static_cast<intptr_t>(v)) {}
  ReportValue(const void *record, size_t bytes)
      : word(reinterpret_cast<intptr_t>(record)), rec(record), size(bytes) {}
  template <typename T>
  ReportValue(T *) = delete;  // a record goes with its extent: RecordOf, RecordSpan
  // The record holds a pointer (at byte `pointerAt`) to its own byte
  // `pointeeAt`: a copy's pointer is set to the copy's byte.
  ReportValue &InnerPointer(size_t at, size_t to) {
    inner = true;
    pointerAt = at;
    pointeeAt = to;
    return *this;
  }
  intptr_t word = 0;
  const void *rec = nullptr;
  size_t size = 0;
  bool inner = false;
  size_t pointerAt = 0, pointeeAt = 0;
};
template <typename T>
ReportValue RecordOf(const T &record) {
  static_assert(!std::is_pointer<T>::value, "the record, not a pointer to it");
  return ReportValue(&record, sizeof record);
}
// The fields from `first` to the end of `last` (a count and the list behind it).
template <typename A, typename B>
ReportValue RecordSpan(const A &first, const B &last) {
  const char *from = reinterpret_cast<const char *>(&first);
  return ReportValue(&first, static_cast<size_t>(reinterpret_cast<const char *>(&last + 1) - from));
}

// Reports go through the module table's cbEvent. This one names the given
// channels as they are, bound to no record (a channel being refused): it
// goes out at once, by a thread that holds no work lock (else it is
// dropped), so that it reaches the manager before the call that refuses
// the channel returns.
int nvs_ReportEvent(TIpChan *single, TIpChan **list, int count, int kind, int code, ReportValue value);
// To the channels bound to a stream record, or to `single` of them.
int nvs_ReportChan(VideoChannel *vc, TIpChan *single, int kind, int code, ReportValue value);
// The event-callback copy ReportIpChanMsg calls (kept by nvs_ProtocalParse_Init);
// a report to a channel bound to no record, sent as nvs_ReportEvent's.
void nvs_SetEventCopy(cbEvent event);
int ReportIpChanMsg(TIpChan *chan, int kind, int code, ReportValue value);
// To the talk or upgrade owner of a device (m_pCmdChan), as bound to its
// stream record.
int nvs_ReportOwner(NvsItem *nvs, int kind, int code, ReportValue value);
int ReportChnMsg(NvsItem *nvs, int wireChn, int kind, int code, ReportValue value);
int ReportChnParam(NvsItem *nvs, int wireChn, int code, ReportValue value);
int ReportChnAlarm(NvsItem *nvs, int wireChn, int code, ReportValue value);
int ReportNvsParam(NvsItem *nvs, int code, ReportValue value);
int _inner_SendCmdToNvs(NvsItem *nvs, int code, ReportValue value);
void ReportChanMsg(void *ignored, VideoChannel *chan, int code);
void SendChanMsgToAll(NvsItem *nvs, int wireChn);
// A frame package to the stream's channels; the caller keeps its reference.
void nvs_ReportFrame(VideoChannel *vc, void *package, int len, int frameType);
// Asks the manager whether it admits the stream's bit rate; its answer sets
// m_iNotWanted once it is in (at once on a thread without work lock).
// `starting`: the stream's first data; its start waits for the answer.
void nvs_AskAdmission(VideoChannel *vc, int starting);
// A starting stream got its admission answer (work lock held; media/).
void nvs_StreamAdmitted(VideoChannel *vc);

// Host hook of the full report and of the command frames: the host
// registers {id, user word, function}; a non-zero answer holds the report
// (or the frames) back for a later pass. The hook is host code: it is
// called with no lock of the plug-in held (session/worker.cpp), as the
// plug-in calls the host (nvs_CallHost, device/outbox.h).
typedef int (*NvsHostHook)(TIpChan *hostChannel, void *user);
void nvs_SetHostHook(int id, void *user, NvsHostHook fn);
bool nvs_HostHookSet(void);
int nvs_CallHostHook(TIpChan *hostChannel);

// The device's multi-part privacy-mask flag (the host's thread writes it,
// the receive worker reads it).
void nvs_SetVideoCovFlag(NvsItem *item, int on);
int nvs_VideoCovFlag(const NvsItem *item);

// ------------------------------------- what releasing a device record ends
// Sends the logoff text of the device on its command connection (the user
// name in the encoding of the logon); after a logon that succeeded the next
// logon starts without key (session/).
int inner_NvsLogOff(NvsItem *nvs);
// What a device's logoff ends: its talk, its upgrade, its record query (cmd/).
void nvs_DeviceCmdsReset(NvsItem *nvs);
// Clears the device's common-enable session slots (cmd/).
int nvs_ComEnable_Init(NvsItem *block);
// Tells a playback session its stream ended (cmd/): the session's last
// call, once the work lock is let go.
void nvs_VodMsgCallback(VideoChannel *vc, int msgType);

}  // namespace qxravlon

#endif
