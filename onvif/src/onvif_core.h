// The plug-in core: device table, channel objects, logon and connection
// state machine, and the module slots that serve them.
#ifndef ONVIF_CORE_H
#define ONVIF_CORE_H

#include "feedbay_module.h"
#include "onvif_types.h"

extern "C" {

#define ONVIF_MAX_ROWS 128

extern int g_TNvsItemCtrl_num;
extern int g_iOnvifInited;
extern volatile int g_iConnecting;   /* nvs_Connect in progress */
extern volatile int g_iConnectWait;
extern volatile int g_iStateWake;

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

/* Media-path reset of an object (frame assembly); the media path replaces
 * this default. */
void OnvifMediaReset(TVChan *chan);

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

/* module entry (Init is the plug-in's one export) */
NvsModule *Init(int devices, cbEvent eventCb, cbData dataCb, cbSearch searchCb);
NvsModule *OnvifModule(void);
int nvs_GetNetCost(void);
int GetRtMsgDebugInfo(char *buffer, int size);
}

#endif
