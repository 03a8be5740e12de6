// The plug-in core: device table, channel objects, logon and connection
// state machine, and the module slots that serve them.
#ifndef ONVIF_CORE_H
#define ONVIF_CORE_H

#include <atomic>

#include "feedbay_module.h"
#include "plugin/onvif_types.h"

namespace onvif {

#define ONVIF_MAX_ROWS 128
/* Reasons of MSG_LOGON_FAILED: refused credentials, a locked account, no
 * answer, and nothing the recorder can play offered (no usable media
 * service). */
#define ONVIF_REASON_REFUSED 1
#define ONVIF_REASON_LOCKED 3
#define ONVIF_REASON_UNREACHABLE 5
#define ONVIF_REASON_NO_MEDIA 9
/* A connect that could not open its sockets (descriptors run out): the
 * status it is noted with, and its 0x309 reason, a value no plug-in gives
 * another meaning (10 is the private plug-in's refused encryption, 11 and
 * 12 its own). */
#define ONVIF_STATUS_NO_SOCKETS (-24)
#define ONVIF_REASON_NO_SOCKETS 13

extern int g_TNvsItemCtrl_num;
extern std::atomic<int> g_iOnvifInited;  /* the loops run while set */
extern int g_iOnvifNotify;   /* the marker file "onvifnotify" existed at Init */
/* Flags shared by the caller of nvs_Connect and the state thread. */
extern std::atomic<int> g_iConnecting;   /* nvs_Connect in progress */
extern std::atomic<int> g_iConnectWait;
/* Ends the state thread's wait before its next pass. */
void OnvifStateWake(void);
/* A stream started: the data threads, asleep while none streams, go on. */
void OnvifDataWake(void);

/* Prepares the rows and the table lock; `rows` rows are walked. */
void NvsTableInit(int rows);
int NvsTableRows(void);

void *nvs_Connect(TNVSITEM *item, TIpChan *ipChan);
int nvs_DisConnect(void *handle, TIpChan *ipChan);
int GetNvsItem(const TNVSITEM *item, TNvsItemCtrl **out);
int NvsIsUsed(const TNVSITEM *item, const TNVSITEM *rowInfo);
int BindVChannel(TVChan *chan, const TNVSITEM *item, TIpChan *ipChan);
int UnBindVChannel(TVChan *chan, TIpChan *ipChan);
void InitVChannel(TVChan *chan);
void ResetVChannel(TVChan *chan);
int FreeNvsItem(TNvsCtrl *nvs);
void ResetNvsItemAnalytics(TNvsCtrl *nvs);
/* The stream URL of an RTSP URL source, with "user:password@" and the
 * decryption part masked, for logs. */
void MaskedUri(const char *uri, char *out, int size);

/* Media path of an object: set up once (hooks to the manager), reset with
 * the object, and started with what a new session learnt. */
void OnvifMediaInit(TVChan *chan);
void OnvifMediaReset(TVChan *chan);
void OnvifMediaStart(TVChan *chan);
/* The manager's data callback (Init sets it; tests may). */
void OnvifSetDataCb(cbData cb);

/* receive and dispatch (data threads) */
int OnvifDataProcess(TNvsCtrl *nvs);
int ChannelDataProcess(TVChan *chan);
int AnalyseUdpData(TVChan *chan);
int AnalyseTcpData(TVChan *chan);
void *TaskOnvifDataProcess(void *parity);

/* heartbeat, keep-alive and forced key frames */
void *TaskOnvifHeartProcess(void *arg);
int ChannelHeartTask(TNvsCtrl *nvs);
int ChannelHeartProcess(TVChan *chan);
int SendRtcpReceiverReport(TVChan *chan, int track);
int nvs_ForceIFrame(void *chan);
int ForceIQueueInit(void);
void ForceIQueueWake(void);
void OnvifHeartWake(void);
/* Starts one of the plug-in's loops, counted so that UnInit waits for it;
 * a stackSize of 0 keeps the default. */
bool OnvifStartLoop(void *(*body)(void *), void *arg, size_t stackSize = 0);
/* Hands a job to the shared thread pool, counted the same way. */
bool OnvifStartPoolJob(void *(*body)(void *), void *arg);
// Loop threads started and not yet joined (ended ones are joined at the next start).
size_t OnvifLoopThreadsHeld();
/* Ends the loops and joins every thread they ran on (UnInit). */
void OnvifStopLoops();
/* Cuts a running search round short and wakes the search loops (UnInit). */
void OnvifSearchWake(void);
/* UnInit: no found device goes to the manager any more once this returns
 * (it waits for one under way on another thread); a search round under way
 * stops asking its devices. The next start of the search loops opens it. */
void OnvifSearchClose(void);
/* Whether the search was closed (a round under way then stops). */
bool OnvifSearchClosed(void);
/* Wakes the search loops to look at their requests and switches again. */
void OnvifSearchKick(void);
int ForceIQueuePush(TVChan *chan);
TVChan *ForceIQueuePop(void);
/* Sends the key-frame request of a stream that still streams, and of its
 * sub stream, from what each needs of the device copied at that moment. */
int ForceIFrameDo(TVChan *chan);
void *TaskOnvifForeceIProcess(void *arg);
/* The camera request behind a forced key frame, from the stream's copied
 * slot (tests replace it). */
struct MediaSlot;
typedef int (*ForceIFrameFn)(TVChan *chan, const MediaSlot &slot);
void ForceIFrameSetRequest(ForceIFrameFn fn);

/* logon and connection state machine */
void *TaskOnvifStateProcess(void *arg);
int StartChnStateTask(TNvsItemCtrl *row);
void *Onvif_ChnState_Thread(void *row);
int NvsLogon(TNvsCtrl *nvs);
int NvsLogoff(TNvsCtrl *nvs);
int ChannelStateProcess(TVChan *chan);
int SetVChannelParam(TVChan *chan);
int inner_ConnectVChannel(TVChan *chan);
int RtspConnectVideo(TVChan *chan);
int inner_DisConnectVChannel(TVChan *chan);
int DisConnectVChannel(TVChan *chan);
int RtspDisConnectVideo(TVChan *chan);
int inner_SetTime(TVChan *chan, int year, int month, int day, int hour, int minute, int second, int zone);
void OnvifAddrUpdate(TNvsCtrl *nvs);
/* Seetong session of a device (its light and human-detection settings). */
int inner_IsSeetong(TNvsCtrl *nvs);
int inner_SeetongShouldTry(TNvsCtrl *nvs);
int inner_CreateSeetongConn(TNvsCtrl *nvs);
int inner_DestroySeetongConn(TNvsCtrl *nvs);

/* module entry */
NvsModule *OnvifModule(void);
int nvs_GetNetCost(void);
/* Notes what the object's stream counts in nvs_GetNetCost (the object's
 * lock held): wherever its state, bindings or bit rate may have changed. */
void NoteNetCost(TVChan *chan);
int GetRtMsgDebugInfo(char *buffer, int size);

}  // namespace onvif

/* The plug-in's one export. */
extern "C" NvsModule *Init(int devices, cbEvent eventCb, cbData dataCb, cbSearch searchCb);

#endif
