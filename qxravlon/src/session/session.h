// Logon, sessions, channel connections and the worker threads: what keeps a
// device logged on and its streams connected.
#ifndef QXR_SESSION_H
#define QXR_SESSION_H

#include <atomic>
#include <cstdio>

#include "device/device.h"
#include "feedbay_module.h"

namespace qxravlon {

// Sends the logon text: the credentials as digests (with the device's key
// once it handed one out); -2 without device or command connection.
int inner_SendLogon(NvsItem *nvs);

// ---------------------------------------------------- logon and sessions
// Tears the session down; the device waits for a new logon.
int nvs_ResetSession(NvsItem *nvs);
// The logon completion (event 0): logged on, the session texts sent.
int nvs_PPF_Process(NvsItem *nvs, int event, int unused);
// 0 when the stream's numbers fit the device, else -1.
int nvs_ChkChnNo(VideoChannel *vc, int streamType, int channel);
// 1 when plain-text credentials may be sent (marker file set by the
// installer); otherwise a logon always carries digests.
int nvs_PlainLogonAllowed(void);

// The worker threads.
void TskNvsStatProess(const std::atomic<bool> &stop);
void TskNvsHeartProess(const std::atomic<bool> &stop);
void TskNvsCmdDataProess(const std::atomic<bool> &stop);

// --------------------------------------------------- channel connections
void *nvs_Connect(TNVSITEM *item, TIpChan *chan);
int nvs_DisConnect(void *handle, TIpChan *chan);
int AddLinkToChan(VideoChannel *vc, TIpChan *chan);
// Withdraws and closes the stream and gives the record back; inside the
// receive worker's extraction or stream walk it is only marked.
int VideoChannel_DisConnect(VideoChannel *vc);
// Releases the streams of a device that were marked while the worker was
// inside them.
void nvs_ReleasePendingStreams(NvsItem *nvs);
int nvs_ConnectVideo(VideoChannel *vc, int streamType);
int nvs_DisConnectVideo(VideoChannel *vc);
void nvs_CloseVideoChannel(VideoChannel *vc);
// The worker is inside a device's connections (releases are deferred).
void nvs_SetWorkerInside(int inside);
int nvs_WorkerInside(void);

// Kernel thread id of the receive worker (0 while it does not run).
int nvs_WorkerThreadId(void);
void nvs_DumpLastCmd(FILE *f);

// ------------------------------------------ what the session calls above it
// The builders it sends at logon and on its timers (cmd/).
// Key-frame request: at most one text per stream every 2 s, later ones
// counted and sent by the heartbeat thread.
int nvs_ForceIFrame_inner(VideoChannel *vc);
int nvs_SetTime(VideoChannel *vc, int year, int month, int day, int hour, int minute, int second);
int nvs_SetTimeZone(VideoChannel *vc, int zone);
int nvs_SetIpcSalorCalender(VideoChannel *vc, int enable);
int nvs_GetCommonParaWithSession(NvsItem *nvs, VideoChannel *vc, int typeId, int x);
// A playback session's next step once its data connection is up (cmd/).
int nvs_VodControlProc(VideoChannel *vc);
// Starts or stops the talk `owner` owns (cmd/).
int nvs_Talk(VideoChannel *vc, TIpChan *owner, int start);
// Drops the frame being assembled (media/).
int inner_ResetFrameAssembly(VideoChannel *vc);
// Copies the last dispatched message (secrets masked) into out (msg/).
void nvs_GetLastCmd(char *out, int size);
// The full parameter report of a stream to one manager channel (report/).
void SendAllParamToAll(TIpChan *target, VideoChannel *vc, int flag);

}  // namespace qxravlon

#endif
