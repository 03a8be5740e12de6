// Internal state and functions of the IP-channel manager.
#ifndef FEEDBAY_INTERNAL_H
#define FEEDBAY_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "feedbay.h"
#include "feedbay_module.h"

#define FEEDBAY_LOG "feedbay"
#define FEEDBAY_LIST_BUFFER 3400
#define FEEDBAY_DEVICE_THREADS 4 /* channel workers */
#define FEEDBAY_COM_RING_SIZE 102400

// The channel record. Its first members are the published TIpChanHead; the
// whole record is padded to the size the host expects of it.
struct TIpChan {
  union {
    struct {
      // Published head (feedbay.h).
      int32_t m_iChanNo;
      IpChanSetAttr m_pSetAttribute;
      IpChanGetAttr m_pGetAttribute;
      IpChanDoCmd m_pDoCmd;
      IpChanGetLoad m_pGetLoad;
      IpChanCallback m_pCallback;

      // Identity and connection.
      int32_t m_iLogicNo;
      int32_t m_iHostChanNo;  // unmapped host channel number
      int32_t m_iSlot;
      NvsModule *m_pModule;
      void *m_pMchan;
      int32_t m_iSata;  // 0 idle, 1 connecting, 2 connected, 3 failed
      int32_t m_iConnectFail;
      int32_t m_iCmdFailReason;
      int32_t m_iDataFailReason;
      int32_t m_iHeartExempt;
      pthread_mutex_t m_tMutex;
      TIpChanInfor m_FeedbayInfor;
      TNVSITEM m_FeedbayMsg;
      char m_cSubStream[256];
      int32_t m_iAudioSample;

      // Package-hub objects; stream records share the main record's.
      void *m_pDataCenter[3];  // main, second, picture stream
      void *m_pMirrorCenter;
      void *m_pPicMirrorCenter;
      int32_t m_iMirrorEnable;
      int32_t m_iPicMirrorEnable;
      void *m_pPreviewFifo;
      void *m_pTalkFifo;
      void *m_pTalkCenter;
      int32_t m_iTalkState;  // 0 off, 2 start requested, 1 talking
      int32_t m_iTalkWait;
      int32_t m_iTalkAbility;
      int32_t m_iPackCount;

      // Streams.
      TIpChan *m_pSIpChan;
      TIpChan *m_pPicIpChan;
      TIpChan *m_pParentChan;
      int32_t m_iSubStreamFlag;  // 0 main, 1 second, 2 third
      int32_t m_iPreviewStream;
      int32_t m_iSubStreamRequest;

      // Preview and display.
      void *m_pVDecChan;
      int32_t m_iVDecState;
      void *m_pTVo[16];
      int32_t m_iTVoNum;
      int32_t m_iDisplayEnable;
      int32_t m_iNoVideo;
      int32_t m_iAudioHandle;

      // Stream parameters reported by the plug-in.
      int32_t m_iVencType;
      int32_t m_iWidth;
      int32_t m_iHeight;
      int32_t m_iFrameRate;
      int32_t m_iIFrameRate;
      int32_t m_iBitRate;
      int32_t m_iVideoQuality;
      int32_t m_iInputNorm;
      int32_t m_iVideoSize;
      char m_cReport1006[64];
      char m_cReport54[64];
    };
    char m_cRecord[TIPCHAN_SIZE32];
  };
};
QX_ASSERT_SIZE32(TIpChan, TIPCHAN_SIZE32);
static_assert(offsetof(TIpChan, m_iChanNo) == TIPCHAN_OFF_CHANNO, "published head");
static_assert(offsetof(TIpChan, m_pSetAttribute) == TIPCHAN_OFF_SETATTR, "published head");
static_assert(offsetof(TIpChan, m_pGetAttribute) == TIPCHAN_OFF_GETATTR, "published head");
static_assert(offsetof(TIpChan, m_pDoCmd) == TIPCHAN_OFF_DOCMD, "published head");
static_assert(offsetof(TIpChan, m_pGetLoad) == TIPCHAN_OFF_GETLOAD, "published head");
static_assert(offsetof(TIpChan, m_pCallback) == TIPCHAN_OFF_CALLBACK, "published head");

// The manager record.
struct IpChanMan {
  NvsModule *m_pModule[FEEDBAY_MAX_MODULES];
  char m_cLibName[FEEDBAY_MAX_MODULES][256];
  void *m_pLibHandle[FEEDBAY_MAX_MODULES];
  int32_t m_iModuleNum;  // entries of the list; -1 when it was refused
  int32_t m_iMaxChanNum;
  volatile int32_t m_iRunFlag;
  // Search state.
  void *m_pSearchCallback;
  int32_t m_iSearchLeft;
  int32_t m_iSearchType;
  int32_t m_iSearchModuleType;
  int32_t m_iLiveTime;
  int32_t m_iMaxBitRate;
  pthread_mutex_t m_tSearchMutex;
  // Host callbacks 4, 5 and 257.
  void *m_pCbAlarmer;
  void *m_pCbCrypt;
  void *m_pCbSerial;
};

// Directory-server pair from the configuration.
struct DdnsPair {
  char m_cAddr[2][64];
  int32_t m_iPort[2];
  char m_cAccount[2][16];
  char m_cPassword[2][16];
};

extern IpChanMan gIpChanMan;
extern int g_iIpChanleMemHnd;
extern int g_iIpChanLive;
extern NvsModuleInit LibInit;
extern uint64_t g_u64FeedbayLine[16];
extern char g_cFeedbayThreads[1024];
extern void *g_ptComDataRingBuf;
// Host callbacks kept apart from the manager record.
extern void *g_pCbConfigured, *g_pCbWorkerAlive, *g_pCbEventMsg, *g_pCbNoVideo,
    *g_pCbKeepAlive, *g_pCbCrypt2, *g_pCbVca, *g_pCbPackage, *g_pCbTimerGate;

void *feedbay_alloc(unsigned int size);  // zeroed, from the manager's pool
void feedbay_free(void *block);

// Module slot wrappers: NULL table or slot answers 0.
int feedbay_module_SetTime(NvsModule *m, void *h, int year, int month, int day, int hour,
                           int minute, int second);
int feedbay_module_SetTimeZone(NvsModule *m, void *h, int v);
int feedbay_module_SetVideoPara(NvsModule *m, void *h, void *rec);
int feedbay_module_SetFrameRate(NvsModule *m, void *h, int v);
int feedbay_module_SetIFrameRate(NvsModule *m, void *h, int v);
int feedbay_module_SetBitRate(NvsModule *m, void *h, int v);
int feedbay_module_SetVideoSize(NvsModule *m, void *h, void *value);
int feedbay_module_SetVideoProfile(NvsModule *m, void *h, int v);
int feedbay_module_SetAideoEnType(NvsModule *m, void *h, int v);
int feedbay_module_SetStreamType(NvsModule *m, void *h, int v);
int feedbay_module_SetVideoQuality(NvsModule *m, void *h, int v);
int feedbay_module_SetEncodeType(NvsModule *m, void *h, int v);
int feedbay_module_SetAudioSample(NvsModule *m, void *h, int v);
int feedbay_module_SetVencType(NvsModule *m, void *h, int v);
int feedbay_module_SetInputNorm(NvsModule *m, void *h, int v);
int feedbay_module_SetColorToGray(NvsModule *m, void *h, int v);
int feedbay_module_SetVideoCovArea(NvsModule *m, void *h, void *rec);
int feedbay_module_SetOsdDisplay(NvsModule *m, void *h, void *rec);
int feedbay_module_SetOsdColor(NvsModule *m, void *h, void *rec);
int feedbay_module_SetOsdTitle(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdTime(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdChannnelTitlePara(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdChannnelTitleEnable(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdTimePara(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdTimeEnable(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdLogPara(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdLogEnable(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdTextPara(NvsModule *m, void *h, void *v);
int feedbay_module_SetOsdTextEnable(NvsModule *m, void *h, void *v);
int feedbay_module_SetInportEnable(NvsModule *m, void *h, void *v);
int feedbay_module_SetInputAlarmMode(NvsModule *m, void *h, void *v);
int feedbay_module_SetAlarmVideoLostEnanle(NvsModule *m, void *h, void *v);
int feedbay_module_SetMotionAlarmEnable(NvsModule *m, void *h, void *v);
int feedbay_module_SetMotionAlarmThreshold(NvsModule *m, void *h, void *v);
int feedbay_module_SetMotionAlarmArea(NvsModule *m, void *h, void *rec);
int feedbay_module_SetAttribute(NvsModule *m, void *h, int id, void *value);
int feedbay_module_ForceIFrame(NvsModule *m, void *h);
int feedbay_module_PtzContorl(NvsModule *m, void *h, int iFormat, int iValue, int iComNum,
                              void *ptProtocolData);
int feedbay_module_Talk(NvsModule *m, void *h, TIpChan *chan, int start);
int feedbay_module_SendTalkData(NvsModule *m, void *h, void *data, int length);
void *feedbay_module_Connect(NvsModule *m, TNVSITEM *item, TIpChan *chan);
int feedbay_module_DisConnect(NvsModule *m, void *h, TIpChan *chan);
int feedbay_module_DoCmd(NvsModule *m, void *h, int cmd, void *arg);
int feedbay_module_GetAttribute(NvsModule *m, void *h, int id, void *value);
int feedbay_module_SetMoudAttribute(NvsModule *m, NvsModule *self, int type, void *rec);
int feedbay_module_SerchNvs(NvsModule *m, int type);
int feedbay_module_StopSerchNvs(NvsModule *m, int type);
int feedbay_module_ChangeIp(NvsModule *m, void *rec);
void feedbay_module_Uninit(NvsModule *m);
int feedbay_module_GetDebug(NvsModule *m, void *a, int b);
int feedbay_module_GetNetCost(NvsModule *m);
int feedbay_module_SetEncrypt(NvsModule *m, void *h, void *rec);
int feedbay_module_SetNetCardConfig(NvsModule *m, void *rec);

// Loader.
int inner_SetModule(int type, const DdnsPair *pair);
int feedbay_CbkEventMsg(int a, int b, int c, int d);

// Callbacks handed to the plug-ins.
int inchannel_enevt_default(TIpChan **chans, int count, int kind, int msgId, void *msg);
int inchannel_enevt_qxravlon(TIpChan **chans, int count, int kind, int msgId, void *msg);
int inchannel_enevt(TIpChan **chans, int count, int kind, int msgId, void *msg, int flag);
int feedbay_dataevent(TIpChan **chans, int count, void *package, int length, int frameType);
int feedbay_serchevent(const NvsModule *module, const SearchRecord *record);

// Per-channel entry points.
int feedbay_SetSetAttribute(int id, void *value, TIpChan *chan);
int feedbay_GetSetAttribute(int id, void *value, TIpChan *chan);
int feedbay_DoCmd(int cmd, void *arg, TIpChan *chan);
int inner_GetChnLoad(int type, TIpChan *chan);

// Channel records.
int inner_StartVenc(TIpChan *chan, int restart);
int inner_StopVenc(TIpChan *chan);
TIpChan *inner_GetStreamClone(TIpChan *chan, int stream);
int inner_StartSubStream(TIpChan *chan);
int inner_SetFeedbayInfor(TIpChan *chan, const TIpChanInfor *infor);
int FeedbayInforToTNVSITEM(const TIpChanInfor *infor, TNVSITEM *item, int *changed);
int inner_ResetSubRtsprul(TIpChan *chan);
int inner_ForceIFrame(TIpChan *chan);
int inner_SumNetCost(void);
int inner_MapLogicNo(int hostChanNo);
int inner_IsConfigured(const TIpChanInfor *infor);  // 0 configured, -1 not
void inner_CallHost(TIpChan *chan, int kind, int id, void *value);
void inner_ReleaseChannel(TIpChan *chan);  // frees a record no thread can reach

// Channel table: the manager's threads reach records only through these.
// inner_ChanGet takes a hold on the live record of a slot (NULL for a free
// or destroyed slot); inner_ChanPut drops it.
TIpChan *inner_ChanGet(int slot);
void inner_ChanPut(TIpChan *chan);
int inner_ChanSlotOf(TIpChan *chan);  // slot of a live main record, or -1
int inner_ChanInsert(TIpChan *chan);  // -1 when no slot is free
// Removes the record from the table and waits until no thread holds it.
void inner_ChanRemove(TIpChan *chan);
int inner_ChanCount(void);

// Threads.
int inner_StartThreads(void);  // -1 with the log line of the failed start
void inner_StopThreads(void);  // clears the run flag and joins them
int inner_ThreadCount(void);
// The thread list text, under its lock.
void inner_ThreadListClear(void);
int inner_ThreadListCopy(char *buf, int size);
// Sleeps up to `us` microseconds; returns early when the manager stops.
void inner_Pause(long us);

// Function-parameter cache.
int SetIpChnFuncAsData(int chn, int unused, void *record);
int GetIpChnFuncAsData(int chn, int unused, void *record);
int InitChnFunc(int chn);
int IpChnFuncAsInit(void);

#endif
