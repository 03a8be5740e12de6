// Channel records: creation, destruction, connecting and disconnecting, the
// stream records of a channel's second and third stream, replacement of the
// channel information and the load query.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "feedbay_internal.h"
#include "other_osd.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_datacenter.h"
#include "qxhost_vca.h"

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

// Copies at most `max` characters of a text that lives in a field of
// `srcSize` bytes (it need not be terminated there) and terminates it.
void copy_text(char *dst, size_t dstSize, const char *src, size_t srcSize, size_t max) {
  size_t n = strnlen(src, srcSize);
  if (n > max) n = max;
  if (n > dstSize - 1) n = dstSize - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

template <size_t D, size_t S>
void copy_field(char (&dst)[D], const char (&src)[S], size_t max) {
  copy_text(dst, D, src, S, max);
}

// Copies when the texts differ; true when it did.
template <size_t D, size_t S>
bool update_field(char (&dst)[D], const char (&src)[S], size_t max) {
  char tmp[D];
  copy_text(tmp, D, src, S, max);
  if (std::strncmp(tmp, dst, D) == 0) return false;
  std::memcpy(dst, tmp, D);
  return true;
}

// Drops a stream record as a disconnect does: unlinked, disconnected from
// its plug-in, its link let go (it is freed with its last reference), then
// the host told. The connection lock held.
void drop_stream_record(TIpChan *main, qx::Shared<TIpChan *> *slot, int id) {
  TIpChan *stream;
  {
    ChanLock lock(main);
    stream = inner_StreamUnlink(main, slot);
  }
  if (stream == nullptr) return;
  inner_Disconnect(stream);
  inner_StreamUnref(stream);
  inner_CallHost(main, IPCHAN_DISCONNECTED, id, nullptr);
}

NvsModule *module_of_type(int type) {
  int pos = type == NVS_SERVER_TYPE_VIA_ONVIF ? 1 : type;
  if (pos < 0 || pos >= FEEDBAY_MAX_MODULES) return nullptr;
  return gIpChanMan.m_pModule[pos];
}

void clear_connection_state(TIpChan *chan) {
  chan->m_cReport1006[0].store('\0');
  chan->m_cReport54[0].store('\0');
  inner_TalkEnd(chan);
  inner_ClearAlarmState(chan, true);
  chan->m_iLostAudio.store(0);
  chan->m_iAudioFails = 0;
  chan->m_iMirrorEnable.store(1);
  chan->m_iPicMirrorEnable.store(1);
}

void clear_statistics(TIpChan *chan) {
  qx::FillEach(chan->m_iKbitsHist, 0, 5);
  qx::FillEach(chan->m_iFramesHist, 0, 5);
}

// A new stream record of `main` for stream 1 or 2, built with main's
// connection lock and field lock held from what a stream record needs: main's identity, entry points and
// callback, its connection settings, the package-hub objects stream records
// share, and the words the intake weighs a stream's first reports against
// (stream figures, VCA switch, no-video mark). What a connection, the
// preview, talk, alarms or the statistics own starts afresh, as in a new
// record.
TIpChan *new_stream_record(TIpChan *main, int stream) {
  auto *s = static_cast<TIpChan *>(feedbay_alloc(sizeof(TIpChan)));
  if (s == nullptr) return nullptr;
  s->m_iChanNo = main->m_iChanNo;
  s->m_pSetAttribute = main->m_pSetAttribute;
  s->m_pGetAttribute = main->m_pGetAttribute;
  s->m_pDoCmd = main->m_pDoCmd;
  s->m_pGetLoad = main->m_pGetLoad;
  s->m_pCallback.store(main->m_pCallback.load());
  s->m_iHostChanNo = main->m_iHostChanNo;
  s->m_iLogicNo = main->m_iLogicNo;
  s->m_iSlot = main->m_iSlot;
  s->m_pModule.store(main->m_pModule.load());
  pthread_mutex_init(&s->m_tMutex, nullptr);
  inner_SetInfor(s, inner_InforOf(main));
  s->m_FeedbayMsg = main->m_FeedbayMsg;
  char text[sizeof s->m_cSubStream];
  qx::LoadEach(text, main->m_cSubStream, sizeof text);
  qx::StoreEach(s->m_cSubStream, text, sizeof text);
  s->m_iAudioSample = main->m_iAudioSample;

  std::memcpy(s->m_pDataCenter, main->m_pDataCenter, sizeof s->m_pDataCenter);
  s->m_pMirrorCenter = main->m_pMirrorCenter;
  s->m_pPicMirrorCenter = main->m_pPicMirrorCenter;
  s->m_iMirrorEnable.store(main->m_iMirrorEnable.load());
  s->m_iPicMirrorEnable.store(main->m_iPicMirrorEnable.load());
  s->m_pPreviewFifo = main->m_pPreviewFifo;
  s->m_pTalkFifo = main->m_pTalkFifo;
  s->m_pParentChan = main;
  s->m_iSubStreamFlag = stream;

  for (auto w : {&TIpChan::m_iVencType, &TIpChan::m_iWidth, &TIpChan::m_iHeight, &TIpChan::m_iFrameRate,
                 &TIpChan::m_iIFrameRate, &TIpChan::m_iBitRate, &TIpChan::m_iVideoQuality,
                 &TIpChan::m_iVideoSize, &TIpChan::m_iVideoStd, &TIpChan::m_iVcaEnable, &TIpChan::m_iNoVideo})
    (s->*w).store((main->*w).load());
  s->m_iInputNorm = main->m_iInputNorm;
  s->m_iDisplayEnable.store(1);
  s->m_iAudioHandle.store(-1);
  s->m_iRefs.store(1);  // its link
  main->m_iStreamsAlive.add(1);
  return s;
}

// A change handed to another thread: the channel may have been destroyed
// before it is made.
bool destroyed(const TIpChan *main) { return main->m_iDestroyed.load(std::memory_order_acquire) != 0; }

// Whether FeedbayInforToTNVSITEM would refuse the information (its server
// type alone decides).
bool infor_refused(const TIpChanInfor *infor) {
  const int type = infor->m_iServerType;
  if (type < 0 || (type >= gIpChanMan.m_iModuleNum && type != NVS_SERVER_TYPE_VIA_ONVIF)) return true;
  return type != NVS_SERVER_TYPE_VIA_ONVIF && gIpChanMan.m_pModule[type] == nullptr;
}

void release_hub_objects(TIpChan *chan) {
  for (void *&c : chan->m_pDataCenter) {
    if (c != nullptr) datacenter_Destroy(c);
    c = nullptr;
  }
  if (chan->m_pMirrorCenter != nullptr) datacenter_Destroy(chan->m_pMirrorCenter);
  if (chan->m_pPicMirrorCenter != nullptr) datacenter_Destroy(chan->m_pPicMirrorCenter);
  chan->m_pMirrorCenter = chan->m_pPicMirrorCenter = nullptr;
  if (chan->m_pPreviewFifo != nullptr) datacenter_DestroyFifo(chan->m_pPreviewFifo);
  if (chan->m_pTalkFifo != nullptr) datacenter_DestroyFifo(chan->m_pTalkFifo);
  chan->m_pPreviewFifo = chan->m_pTalkFifo = nullptr;
}

bool loopback_or_unspecified(const TNVSITEM &item) {
  if (item.m_iCoonectMod == 0)
    return std::strcmp(item.m_serIP, "0.0.0.0") == 0 || std::strcmp(item.m_serIP, "127.0.0.1") == 0;
  if (item.m_iCoonectMod == 3)
    return std::strcmp(item.m_serIP, "::") == 0 || std::strcmp(item.m_serIP, "::1") == 0;
  return false;
}

}  // namespace

int inner_MapLogicNo(int n) {
  if (n >= 10000 && n <= 10999) return n - 10000;
  if (n == 11000) return 2;
  return n;
}

void inner_CallHost(TIpChan *chan, int kind, int id, void *value) {
  if (chan == nullptr) return;
  if (IpChanCallback cb = inner_ChanCallback(chan)) cb(kind, id, value, chan);
}

TIpChan *CreateChannel(TIpChanPara *para) {
  if (para == nullptr || __atomic_load_n(&gIpChanMan.m_iRunFlag, __ATOMIC_ACQUIRE) != 1) return nullptr;
  const TIpChanInfor &in = para->m_tInfor;
  int type = in.m_iServerType;
  if (!(type == NVS_SERVER_TYPE_VIA_ONVIF || (type >= 0 && type < gIpChanMan.m_iModuleNum))) {
    LOGE("%s(%d): server type %d outside the plug-in list (%d entries)\n", __func__, __LINE__, type,
         gIpChanMan.m_iModuleNum);
    return nullptr;
  }
  if (type != NVS_SERVER_TYPE_VIA_ONVIF && module_of_type(type) == nullptr) {
    LOGE("%s(%d): plug-in %d is not loaded\n", __func__, __LINE__, type);
    return nullptr;
  }
  auto *chan = static_cast<TIpChan *>(feedbay_alloc(sizeof(TIpChan)));
  if (chan == nullptr) {
    LOGE("HHHHHHHHHHHHHHHH");
    return nullptr;
  }
  LOGI("%s, %d, c = %p", __func__, __LINE__, static_cast<void *>(chan));
  for (auto w : {&TIpChan::m_iVencType, &TIpChan::m_iFrameRate, &TIpChan::m_iIFrameRate, &TIpChan::m_iBitRate,
                 &TIpChan::m_iVideoQuality, &TIpChan::m_iNoVideo, &TIpChan::m_iAudioHandle})
    (chan->*w).store(-1);
  chan->m_iInputNorm = -1;
  chan->m_iMirrorEnable.store(1);
  chan->m_iPicMirrorEnable.store(1);
  chan->m_iDisplayEnable.store(1);
  // Recursive: a worker's pass and a display command share it, and a
  // deferred callout may come back to the same record.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&chan->m_tMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  pthread_mutex_init(&chan->m_tFieldMutex, nullptr);
  inner_ConnInit(chan);

  chan->m_iAudioSample = para->m_iAudioSample;
  TNVSITEM &item = chan->m_FeedbayMsg;
  item.m_iType = type;
  item.m_serNetmode = in.m_iNetMode;
  item.m_iCoonectMod = in.m_iConnectMode;
  item.m_iPort = in.m_iPort;
  item.m_serStream = in.m_iStream;
  item.m_serChan = para->m_iDevChannel;
  item.m_iMultPort = in.m_iMultPort;
  copy_field(item.m_serMultIP, in.m_strMultIp, 39);
  if (in.m_iConnectMode != 0) copy_field(item.m_serName, in.m_strIp, 39);
  copy_field(item.m_serIP, in.m_strIp, 39);
  copy_field(item.m_serProxy, in.m_strProxy, 39);
  copy_field(item.m_strUserName, in.m_strUserName, 40);
  copy_field(item.m_strUserPsw, in.m_strUserPsw, 40);
  copy_field(item.m_strVdecPsw, in.m_strVdecPsw, 40);
  copy_field(item.m_strRtspUrl, in.m_strRtspUrl, 255);

  chan->m_pModule.store(module_of_type(type));
  // Three fixed fields (address, proxy, password), each zero-padded.
  char sub[sizeof chan->m_cSubStream];
  std::memcpy(sub, para->m_strSubStream, sizeof sub);
  sub[sizeof sub - 1] = '\0';
  qx::StoreEach(chan->m_cSubStream, sub, sizeof sub);

  TIpChanInfor info;
  std::memset(&info, 0, sizeof info);
  info.m_iEnable = in.m_iEnable;
  info.m_iServerType = type;
  info.m_iStream = in.m_iStream;
  info.m_iChannel = para->m_iDevChannel;
  info.m_iNetMode = in.m_iNetMode;
  info.m_iConnectMode = in.m_iConnectMode;
  info.m_iPort = in.m_iPort;
  copy_field(info.m_strIp, in.m_strIp, 39);
  copy_field(info.m_strProxy, in.m_strProxy, 39);
  copy_field(info.m_strUserName, in.m_strUserName, 20);
  copy_field(info.m_strUserPsw, in.m_strUserPsw, 20);
  copy_field(info.m_strVdecPsw, in.m_strVdecPsw, 20);
  inner_SetInfor(chan, info);

  const int n = para->m_iChanNo;
  chan->m_iHostChanNo = n;
  chan->m_iLogicNo = inner_MapLogicNo(n);
  chan->m_iChanNo = chan->m_iLogicNo;

  chan->m_pPreviewFifo = datacenter_MakeFifo(5, 100);
  chan->m_pTalkFifo = datacenter_MakeFifo(2, 50);
  chan->m_pDataCenter[0] = datacenter_Create(n);
  chan->m_pDataCenter[1] = datacenter_Create(n + 0x20000);
  chan->m_pDataCenter[2] = datacenter_Create(n + 0xa0000);
  chan->m_pMirrorCenter = datacenter_Create(n + 0x10000);
  chan->m_pPicMirrorCenter = datacenter_Create(n + 0xb0000);
  bool hubOk = chan->m_pPreviewFifo && chan->m_pTalkFifo && chan->m_pDataCenter[0] &&
               chan->m_pDataCenter[1] && chan->m_pDataCenter[2] && chan->m_pMirrorCenter &&
               chan->m_pPicMirrorCenter;

  chan->m_pSetAttribute = feedbay_SetSetAttribute;
  chan->m_pGetAttribute = feedbay_GetSetAttribute;
  chan->m_pDoCmd = feedbay_DoCmd;
  chan->m_pGetLoad = inner_GetChnLoad;

  if (!hubOk || inner_ChanInsert(chan) < 0) {
    LOGE("%s(%d): %s\n", __func__, __LINE__, hubOk ? "no free channel slot" : "package hub refused");
    inner_ReleaseChannel(chan);
    return nullptr;
  }

  if (n < 10000) {
    inner_CreateAlarms(chan);
    SetVcaFeedbay(chan->m_iLogicNo, chan);
  }
  if (n < 10000 && info.m_iEnable == 1)
    inner_ConnRun(chan, [chan] { return destroyed(chan) ? -1 : inner_StartVenc(chan, 0); }, 0);
  __atomic_add_fetch(&g_iIpChanLive, 1, __ATOMIC_RELAXED);
  return chan;
}

void inner_ReleaseChannel(TIpChan *chan) {
  if (chan == nullptr) return;
  inner_DropDecoder(chan);
  inner_DropPreview(chan);
  // A snapshot whose picture never came: its message is ours to free.
  void *msg = chan->m_pSnapMsg.exchange(nullptr);
  if (msg != nullptr) qxmem_GlobalFree(msg);
  release_hub_objects(chan);
  inner_FreeAlarms(chan);
  feedbay_free(chan->m_pITSParam.exchange(nullptr));
  inner_ConnDestroy(chan);
  pthread_mutex_destroy(&chan->m_tFieldMutex);
  pthread_mutex_destroy(&chan->m_tMutex);
  feedbay_free(chan);
}

int DestroyChannel(TIpChan *chan) {
  if (inner_ChanSlotOf(chan) < 0) {
    LOGE("%s(%d): %p is not a live channel\n", __func__, __LINE__, static_cast<void *>(chan));
    return -1;
  }
  // Out of the table first: once no manager thread holds it, none can reach it.
  inner_ChanRemove(chan);
  {
    // The host's thread, outside any callback: it may wait. Changes handed
    // over meanwhile find the channel destroyed and do nothing.
    ConnHold hold(chan);
    chan->m_iDestroyed.store(1, std::memory_order_release);
    inner_StopVenc(chan);
  }
  // A stream record a thread still holds a reference on (it follows it for
  // a moment) goes first: it reaches back to this record as it is freed.
  for (int round = 0; chan->m_iStreamsAlive.load(std::memory_order_acquire) != 0; ++round)
    usleep(round < 100 ? 100 : 1000);
  if (__atomic_load_n(&g_iIpChanLive, __ATOMIC_RELAXED) > 0)
    __atomic_sub_fetch(&g_iIpChanLive, 1, __ATOMIC_RELAXED);
  inner_ReleaseChannel(chan);
  return 0;
}

void inner_SetInfor(TIpChan *c, const TIpChanInfor &in) {
  std::memcpy(reinterpret_cast<char *>(&c->m_FeedbayInfor) + sizeof(int32_t),
              reinterpret_cast<const char *>(&in) + sizeof(int32_t), kInforTail);
  __atomic_store_n(&c->m_FeedbayInfor.m_iEnable, in.m_iEnable, __ATOMIC_RELAXED);
  c->m_iConfigured.store(IsIpChanConfiged(&in) == 0 ? 1 : 0);
  c->m_iServerType.store(in.m_iServerType);
  char ip[sizeof c->m_cAddress];
  copy_field(ip, in.m_strIp, sizeof ip - 1);
  std::memset(ip + std::strlen(ip), 0, sizeof ip - std::strlen(ip));
  qx::StoreEach(c->m_cAddress, ip, sizeof ip);
}

// The connection lock is held by the caller of each of these.

bool inner_StartRefused(const NvsModule *module, const void *handle, int enabled, const TNVSITEM &item) {
  return module == nullptr || handle != nullptr || enabled != 1 ||
         (item.m_iType != NVS_MODULE_PUSH && loopback_or_unspecified(item));
}

int inner_StartVenc(TIpChan *chan, int restart) {
  if (chan == nullptr) return -1;
  NvsModule *module = chan->m_pModule.load();
  // What Connect gets: a copy of the connection record, taken under its lock
  // (the decryption password may change meanwhile).
  TNVSITEM item;
  {
    FieldLock f(chan);
    item = chan->m_FeedbayMsg;
  }
  if (inner_StartRefused(module, chan->m_pMchan.load(), inner_ChanEnabled(chan), item)) {
    std::memset(&item, 0, sizeof item);
    return -1;
  }
  if (chan->m_iSubStreamFlag == 0 && restart == 0 && chan->m_iDisplayEnable.load() != 0) {
    // Bound displays show "no video" until the first picture.
    ChanLock lock(chan);
    for (int i = 0; i < chan->m_iTVoNum.load(); ++i)
      inner_VoStatus(chan->m_tVoBin[i].m_pVo, TVO_STATUS_NO_VIDEO);
    inner_TellNoVideo(chan);
  }
  chan->m_iSata.store(1);
  chan->m_iCmdFailReason.store(0);
  chan->m_iTalkAbility = 0;
  void *handle = feedbay_module_Connect(module, &item, chan);
  chan->m_pMchan.store(handle);
  LOGI("%s(%d):Ipchn=%d  pIpChan->m_pMchan:%p,IP: %s,Proxy:%s", __func__, __LINE__, chan->m_iLogicNo,
       handle, item.m_serIP, item.m_serProxy);
  std::memset(&item, 0, sizeof item);  // its passwords do not linger on the stack
  if (handle == nullptr) {
    chan->m_iConnectFail.store(1);
    chan->m_iSata.store(3);
    return -1;
  }
  return 0;
}

int inner_StopVenc(TIpChan *chan) {
  NvsModule *module = chan != nullptr ? chan->m_pModule.load() : nullptr;
  if (module == nullptr) {
    LOGE("%s   ERROR 0\n", __func__);
    return -1;
  }
  TIpChan *sub = chan->m_pSIpChan.load();
  if (chan->m_pMchan.load() == nullptr && sub != nullptr && sub->m_pMchan.load() == nullptr) {
    LOGE("%s   ERROR 1\n", __func__);
    chan->m_iSata.store(0);
    drop_stream_record(chan, &chan->m_pSIpChan, 1);
    drop_stream_record(chan, &chan->m_pPicIpChan, 2);
    return 0;
  }
  LOGI("%s(%d):NULL!=pIpChan->m_pModule && NULL!=pIpChan->m_pMchan", __func__, __LINE__);
  if (module->m_iModuleType != NVS_MODULE_PUSH) {
    InitChnFunc(chan->m_iLogicNo);
    vca_SetNvsParamAllow(chan->m_iLogicNo, 0);
  }
  inner_CallHost(chan, IPCHAN_DISCONNECTED, 0, nullptr);
  inner_Disconnect(chan);
  chan->m_iSata.store(0);

  clear_connection_state(chan);

  drop_stream_record(chan, &chan->m_pSIpChan, 1);
  drop_stream_record(chan, &chan->m_pPicIpChan, 2);
  ChanLock lock(chan);
  // A main record's m_iSubStreamFlag is 0 already (it is fixed).
  chan->m_iPreviewStream.store(0);
  chan->m_iWidth.store(0);
  chan->m_iHeight.store(0);
  if (chan->m_pPreviewFifo != nullptr) datacenter_ClearFifo(chan->m_pPreviewFifo);
  inner_DropDecoder(chan);
  inner_OffLineDisplays(chan);
  return 0;
}

TIpChan *inner_GetStreamClone(TIpChan *chan, int stream) {
  if (chan == nullptr || inner_ChanEnabled(chan) != 1 || (stream != 1 && stream != 2)) return nullptr;
  qx::Shared<TIpChan *> &slot = stream == 1 ? chan->m_pSIpChan : chan->m_pPicIpChan;
  TIpChan *s = slot.load();
  if (s == nullptr) {
    {
      FieldLock f(chan);
      s = new_stream_record(chan, stream);
      if (s == nullptr) return nullptr;
      s->m_FeedbayMsg.m_serStream = stream;
    }
    ChanLock lock(chan);  // linked whole for the followers under the record mutex
    slot.store(s);
  } else {
    FieldLock f(chan);
    inner_SetInfor(s, inner_InforOf(chan));
    s->m_FeedbayMsg.m_serStream = stream;
  }
  return s;
}

int inner_StartSubStream(TIpChan *chan) {
  TIpChan *s = inner_GetStreamClone(chan, 1);
  const int state = s ? s->m_iSata.load() : 0;
  if (s == nullptr || (state != 0 && state != 3)) return -1;
  chan->m_iSubStreamRequest = 0;
  return inner_StartVenc(s, 0);
}

int FeedbayInforToTNVSITEM(const TIpChanInfor *infor, TNVSITEM *item, int *changed) {
  if (infor == nullptr || item == nullptr || changed == nullptr) return -1;
  *changed = 0;
  const int type = infor->m_iServerType;
  if (type < 0 || (type >= gIpChanMan.m_iModuleNum && type != NVS_SERVER_TYPE_VIA_ONVIF)) {
    LOGE("%s  ptParam->m_iServerType :%d   gIpChanMan.m_iModuleNum:%d\n", __func__, type,
         gIpChanMan.m_iModuleNum);
    return -1;
  }
  if (type != NVS_SERVER_TYPE_VIA_ONVIF && gIpChanMan.m_pModule[type] == nullptr) {
    LOGE("%s   ERROR 0\n", __func__);
    return -1;
  }
  if (infor->m_iEnable == 0) *changed = 2;
  auto word = [&](int32_t &dst, int32_t src, const char *name) {
    if (dst == src) return;
    dst = src;
    *changed = 1;
    LOGI("%s  %s \n", __func__, name);
  };
  word(item->m_iType, type, "m_iType");
  word(item->m_serNetmode, infor->m_iNetMode, "m_serNetmode");
  word(item->m_iCoonectMod, infor->m_iConnectMode, "m_iCoonectMod");
  word(item->m_iPort, infor->m_iPort, "m_iPort");
  word(item->m_serStream, infor->m_iStream, "m_serStream");
  word(item->m_serChan, infor->m_iChannel, "m_serChan");

  auto text = [&](bool differs, const char *name) {
    if (!differs) return;
    *changed = 1;
    LOGI("%s  %s \n", __func__, name);
  };
  if (type == 1 || type == NVS_SERVER_TYPE_VIA_ONVIF) {
    text(update_field(item->m_serIP, infor->m_strIp, 39), "m_serIP");
    text(update_field(item->m_strRtspUrl, infor->m_strRtspUrl, 255), "m_strRtspUrl");
  } else if (type == 0) {
    if (infor->m_iConnectMode == 0 || infor->m_iConnectMode == 3) {
      text(update_field(item->m_serIP, infor->m_strIp, 39), "m_serIP");
      item->m_serName[0] = '\0';
    } else {
      text(update_field(item->m_serName, infor->m_strIp, 39), "m_serName");
    }
  }
  text(update_field(item->m_serProxy, infor->m_strProxy, 40), "m_serProxy");
  text(update_field(item->m_strUserName, infor->m_strUserName, 40), "m_strUserName");
  text(update_field(item->m_strUserPsw, infor->m_strUserPsw, 40), "m_strUserPsw");
  update_field(item->m_strVdecPsw, infor->m_strVdecPsw, 40);
  if (infor->m_iNetMode == 2) {
    word(item->m_iMultPort, infor->m_iMultPort, "m_iMultPort");
    text(update_field(item->m_serMultIP, infor->m_strMultIp, 39), "m_serMultIP");
  }
  return 0;
}

int inner_ResetSubRtsprul(TIpChan *chan) {
  if (chan == nullptr || chan->m_cSubStream[0].load() == '\0') return -1;
  TIpChan *s = chan->m_pSIpChan.load();
  if (inner_ServerType(chan) != NVS_SERVER_TYPE_VIA_ONVIF || s == nullptr) return 0;
  char text[sizeof chan->m_cSubStream];
  qx::LoadEach(text, chan->m_cSubStream, sizeof text);
  FieldLock f(chan);
  TNVSITEM &item = s->m_FeedbayMsg;
  inner_SubStreamPart(text, 0, item.m_serIP, sizeof item.m_serIP);
  inner_SubStreamPart(text, 1, item.m_serProxy, sizeof item.m_serProxy);
  inner_SubStreamPart(text, 2, item.m_strVdecPsw, sizeof item.m_strVdecPsw);
  return 0;
}

// The sub-stream text holds three fixed fields: address at 0 (39 bytes),
// proxy at 39 (39 bytes), stream decryption password at 78 (20 bytes); a
// field shorter than its width is zero-padded, so a short address never
// moves the parts after it.
void inner_SubStreamPart(const char *text, int part, char *out, size_t outSize) {
  static const size_t kFrom[3] = {0, 39, 78}, kWidth[3] = {39, 39, 20};
  if (out == nullptr || outSize == 0) return;
  out[0] = '\0';
  if (text == nullptr || part < 0 || part > 2) return;
  copy_text(out, outSize, text + kFrom[part], kWidth[part], kWidth[part]);
}

namespace {

// The log line of a replacement: the result, the old enable word and change
// mark, the old and the new address and the user (never a password).
void log_infor(TIpChan *chan, const TIpChanInfor *infor, const char *oldIp, int r, int oldEnable, int c) {
  char newIp[40], user[21];
  copy_field(newIp, infor->m_strIp, 39);
  copy_field(user, infor->m_strUserName, 20);
  LOGI("%s(%d): chn %d ret %d enable %d changed %d ip %s -> %s user %s\n", "inner_SetFeedbayInfor", __LINE__,
       chan->m_iLogicNo, r, oldEnable, c, oldIp, newIp, user);
}

// The replacement itself, the connection lock held.
int set_infor(TIpChan *chan, const TIpChanInfor *infor) {
  if (TIpChan *sub = chan->m_pSIpChan.load()) {
    int c2 = 0;
    feedbay_setcmd_fail(sub, 0);
    feedbay_setdata_fail(sub, 0);
    {
      FieldLock f(chan);
      FeedbayInforToTNVSITEM(infor, &sub->m_FeedbayMsg, &c2);
    }
    inner_ResetSubRtsprul(chan);
  }
  char oldIp[40];
  int oldType, r, c = 0;
  const int oldEnable = inner_ChanEnabled(chan);
  bool unspecified;
  {
    FieldLock f(chan);
    copy_field(oldIp, chan->m_FeedbayMsg.m_serIP, 39);
    oldType = chan->m_FeedbayInfor.m_iServerType;
    r = FeedbayInforToTNVSITEM(infor, &chan->m_FeedbayMsg, &c);
    unspecified = std::strcmp(chan->m_FeedbayMsg.m_serIP, "0.0.0.0") == 0;
  }
  log_infor(chan, infor, oldIp, r, oldEnable, c);
  if (r != 0) return -1;
  chan->m_iHeartExempt.store(0);
  const bool restart = oldEnable == 1 && c >= 1;
  if (c == 1) {
    feedbay_setcmd_fail(chan, 0);
    feedbay_setdata_fail(chan, 0);
  }
  if (oldType == NVS_SERVER_TYPE_VIA_ONVIF && unspecified) {
    TIpChanInfor copy = *infor;
    copy.m_strIp[0] = copy.m_strProxy[0] = copy.m_strVdecPsw[0] = '\0';
    inner_CallHost(chan, IPCHAN_MESSAGE, CHN_ATTR_SUB_STREAM, &copy);
  }
  {
    FieldLock f(chan);
    inner_SetInfor(chan, *infor);
  }
  if (restart) inner_StopVenc(chan);
  if (chan->m_iChanNo < 10000) {
    const bool configured = inner_Configured(chan);
    auto cb = inner_Cb<int (*)(int, int)>(g_pCbConfigured);
    if (cb != nullptr) cb(chan->m_iLogicNo, configured ? 1 : 0);
    if (!configured) chan->m_iNoVideo.store(0);
  }
  int type;
  {
    FieldLock f(chan);
    type = chan->m_FeedbayMsg.m_iType;
  }
  LOGI("%s, %d, pIpChan->m_FeedbayInfor.m_iType = %d", "inner_SetFeedbayInfor", __LINE__, type);
  chan->m_pModule.store(module_of_type(type));
  if (inner_ChanEnabled(chan) == 1) {
    LOGI("pIpChan->m_FeedbayMsg.m_iEnable = %d ", inner_ChanEnabled(chan));
    inner_StartVenc(chan, 0);
  } else {
    clear_statistics(chan);
    inner_ClearAlarmState(chan, true);
    ChanLock lock(chan);
    inner_OffLineDisplays(chan);
  }
  return 0;
}

}  // namespace

int inner_SetFeedbayInfor(TIpChan *chan, const TIpChanInfor *infor) {
  if (chan == nullptr || infor == nullptr) return -1;
  // A refusal is known at once; a change handed over (inner_ConnRun) is made
  // later by the thread that holds the connection lock, or the clock's.
  TIpChan *main = inner_MainOf(chan);
  if (infor_refused(infor)) {
    int c = 0;
    TNVSITEM scratch{};
    const int r = FeedbayInforToTNVSITEM(infor, &scratch, &c);  // its log line
    char oldIp[40];
    {
      FieldLock f(main);
      copy_field(oldIp, main->m_FeedbayMsg.m_serIP, 39);
    }
    log_infor(main, infor, oldIp, r, inner_ChanEnabled(main), c);
    return r;
  }
  const TIpChanInfor copy = *infor;
  return inner_ConnRun(main, [main, copy] { return destroyed(main) ? 0 : set_infor(main, &copy); }, 0);
}

int inner_ForceIFrame(TIpChan *chan) {
  if (chan == nullptr) return -1;
  // Called for by the preview under the record mutex: made once it is let go.
  if (inner_HoldsChanLock()) {
    TIpChan *ref = chan;
    if (chan->m_iSubStreamFlag != 0) chan->m_iRefs.add(1);
    inner_Defer([ref] {
      inner_ForceIFrame(ref);
      inner_StreamUnref(ref);
    });
    return 0;
  }
  SlotLink link(chan);
  if (!link) return -1;
  feedbay_module_ForceIFrame(link.module, link.handle);
  return 0;
}

long long inner_SumNetCostWide(void) {
  long long sum = 0;
  for (int i = 0; i < gIpChanMan.m_iModuleNum && i < FEEDBAY_MAX_MODULES; ++i)
    if (gIpChanMan.m_pModule[i] != nullptr) sum += feedbay_module_GetNetCost(gIpChanMan.m_pModule[i]);
  return sum;
}

int inner_SumNetCost(void) {
  long long sum = inner_SumNetCostWide();
  if (sum > INT_MAX) return INT_MAX;
  if (sum < INT_MIN) return INT_MIN;
  return static_cast<int>(sum);
}

int inner_GetChnLoad(int type, TIpChan *chan) {
  chan = inner_EntryChan(chan);
  switch (type) {
    case 0: return 100;
    case 2: {
      long long v = static_cast<long long>(inner_SumNetCost()) * 8192;
      return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    }
    case 3: {
      if (chan == nullptr || inner_ChanEnabled(chan) != 1) return 0;
      if (chan->m_iSata.load() != 2) return 25;
      uint32_t code = static_cast<uint32_t>(chan->m_iVideoSize.load());
      if (code & (1u << 30)) return 800;
      if (code == 0x400) code = 0x10;
      long long w = code & 0x7fff, h = (code >> 15) & 0x7fff;
      return static_cast<int>(w * h * 100 / 414720);
    }
    default: return 0;
  }
}
