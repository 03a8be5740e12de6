// Plug-in entry: the module table, the constant slots, the bandwidth in
// use and the run-time dump.
#define ONVIF_SRC "onvif_interface"
#include <stdio.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/onvif_connection.h"
#include "plugin/onvif_attr.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_events.h"
#include "plugin/onvif_ipchange.h"
#include "plugin/onvif_motion.h"
#include "plugin/onvif_ptz.h"
#include "plugin/onvif_report.h"
#include "plugin/onvif_search.h"
#include "plugin/onvif_settings.h"
#include "plugin/onvif_talk.h"
#include "plugkit/thread_start.h"
#include "qx_thread.h"
#include "qx_export.h"
#include "qx_timer.h"
#include "rtmsg.h"
#include "relaycast.h"

QX_BEGIN_DECLS
QX_API NvsModule *Init(int devices, cbEvent eventCb, cbData dataCb, cbSearch searchCb);
QX_END_DECLS

namespace onvif {

namespace {

NvsModule g_tModule;
std::mutex g_initLock;

#define LOG_START() ONVIF_LOG(ONVIF_LOG_INFO, "start!\n")

int nvs_SetColorToGray(void *h, int) {
  LOG_START();
  TVChan *c = static_cast<TVChan *>(h);
  if (!c) return -1;
  return ConnectState(c) == 2 ? 0 : -1;
}
int nvs_SetVideoCovArea(void *, void *) {
  LOG_START();
  return -1;
}
int nvs_LogZero(void *, void *) {
  LOG_START();
  return 0;
}
int nvs_LogMinus(void *, void *) {
  LOG_START();
  return -1;
}
int nvs_SetInportEnable(void *h, void *v) {
  LOG_START();
  TVChan *c = static_cast<TVChan *>(h);
  if (!c) return -1;
  TNvsCtrl *nvs = c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr;
  GuardHold hold(&c->m_tLock);
  if (nvs && nvs->m_iNvsType != 1) c->m_tVideoParam.m_iAlarmInputEnable = static_cast<int>(reinterpret_cast<intptr_t>(v));
  return 0;
}
int nvs_SetAlarmVideoLostEnanle(void *h, void *) { return h ? 0 : -1; }
int nvs_SetMoudAttribute(NvsModule *, int, void *) {
  LOG_START();
  return 0;
}
void nvs_UnInit(void) {
  LOG_START();
  std::lock_guard<std::mutex> lock(g_initLock);
  if (g_iOnvifInited) OnvifStopLoops();
}
int nvs_GetDebug(void *, int) { return 0; }
int nvs_SetEncrypt(void *, void *) {
  LOG_START();
  return 0;
}

// The plug-in's own loops count themselves, so UnInit can wait until none
// of them touches a record any more, and then join them.
struct LoopCount {
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
  std::vector<pthread_t> threads;
};
LoopCount &g_loops = *new LoopCount;

struct LoopStart {
  void *(*body)(void *);
  void *arg;
};

void *CountedLoop(void *p) {
  LoopStart start = *static_cast<LoopStart *>(p);
  delete static_cast<LoopStart *>(p);
  start.body(start.arg);
  std::lock_guard<std::mutex> hold(g_loops.lock);
  if (--g_loops.running == 0) g_loops.idle.notify_all();
  return nullptr;
}

bool StartLoop(void *(*body)(void *), void *arg, size_t stackSize = 0) {
  std::lock_guard<std::mutex> hold(g_loops.lock);
  auto *start = new LoopStart{body, arg};
  pthread_t id;
  if (plugkit::StartThread(CountedLoop, start, stackSize, &id) != 0) {
    delete start;
    return false;
  }
  ++g_loops.running;
  // Threads that have ended are joined here, so short jobs (an Unsubscribe,
  // a search) leave no stack behind until UnInit.
  auto &held = g_loops.threads;
  held.erase(std::remove_if(held.begin(), held.end(), [](pthread_t t) { return pthread_tryjoin_np(t, nullptr) == 0; }),
             held.end());
  held.push_back(id);
  return true;
}

// Jobs handed to the shared pool (a device's state pass, a refresh) count
// as loops too, so UnInit also waits until none of them is in the plug-in.
bool StartPoolJob(void *(*body)(void *), void *arg) {
  std::lock_guard<std::mutex> hold(g_loops.lock);
  auto *start = new LoopStart{body, arg};
  pthread_t id;
  if (CreateThreadInPool(&id, CountedLoop, start) != 0) {
    delete start;
    return false;
  }
  ++g_loops.running;
  return true;
}

}  // namespace

size_t OnvifLoopThreadsHeld() {
  std::lock_guard<std::mutex> hold(g_loops.lock);
  return g_loops.threads.size();
}

// Ends the loops and joins them; a loop blocked in a camera request leaves
// within that request's time-out. One still running after 30 s is left
// detached rather than blocking UnInit for good.
void OnvifStopLoops() {
  g_iOnvifInited.store(0, std::memory_order_release);
  OnvifSearchClose();
  OnvifDataWake();
  OnvifStateWake();
  OnvifHeartWake();
  ForceIQueueWake();
  OnvifSearchWake();
  std::vector<pthread_t> threads;
  bool idle;
  {
    std::unique_lock<std::mutex> hold(g_loops.lock);
    idle = g_loops.idle.wait_for(hold, std::chrono::seconds(30), [] { return g_loops.running == 0; });
    if (!idle) ONVIF_LOG(ONVIF_LOG_ERROR, "%d plug-in threads still running after 30 s\n", g_loops.running);
    threads.swap(g_loops.threads);
  }
  // Every loop has left its body: the joins only wait for the threads' ends.
  for (pthread_t t : threads)
    if (idle ? pthread_join(t, nullptr) != 0 : pthread_tryjoin_np(t, nullptr) != 0) pthread_detach(t);
}

namespace {

void *DebugSwitchTimer(void *) {
  DebugSwitchPoll();
  return nullptr;
}

// The worker threads in their order; false at the first that does not start.
bool StartThreads() {
  // The connection layer (two read workers, then the epoll thread) starts
  // once per process, also when tests drive it without Init.
  for (int i = 0; i < 2; ++i) ONVIF_LOG(ONVIF_LOG_INFO, "phtread_EpoolConnect %d !\n", i);
  if (OnvifConnectionLayerStart() != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "DataThread create failed!\n");
    return false;
  }
  for (intptr_t i = 0; i < 2; ++i) {
    ONVIF_LOG(ONVIF_LOG_INFO, "TaskOnvifDataProcess %d !\n", static_cast<int>(i));
    if (!StartLoop(TaskOnvifDataProcess, reinterpret_cast<void *>(i))) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "DataThread create failed!\n");
      return false;
    }
  }
  if (ForceIQueueInit() != 0 || !StartLoop(TaskOnvifForeceIProcess, nullptr) ||
      !StartLoop(TaskOnvifStateProcess, nullptr)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "DataThread create failed!\n");
    return false;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "TaskOnvifHeartProcess %d !\n", 0);
  if (!StartLoop(TaskOnvifHeartProcess, nullptr)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "tHeartThead create failed!\n");
    return false;
  }
  return true;
}

}  // namespace

std::atomic<int> g_iOnvifInited{0};

bool OnvifStartLoop(void *(*body)(void *), void *arg, size_t stackSize) { return StartLoop(body, arg, stackSize); }
bool OnvifStartPoolJob(void *(*body)(void *), void *arg) { return StartPoolJob(body, arg); }
int g_iOnvifNotify = 0;

void InitRtmsg(void) { RtMsg_Reg("onvif", GetRtMsgDebugInfo); }

NvsModule *OnvifModule(void) { return g_iOnvifInited ? &g_tModule : nullptr; }

void NoteNetCost(TVChan *chan) {
  if (!chan) return;
  // The rate is the camera's word: a negative one costs nothing.
  const int rate = chan->m_tVideoParam.m_iBitRate;
  const int cost = chan->m_iConnectStat == 2 && chan->m_iIpChanNum > 0 && rate > 0 ? rate / 8 : 0;
  __atomic_store_n(&chan->m_iNetCost, cost, __ATOMIC_RELAXED);
}

int nvs_GetNetCost(void) {
  if (!g_iOnvifInited) return 0;
  // A leaf lock, held briefly and never across a call into the manager.
  pthread_mutex_lock(&g_tNvsItemCtrl.mutex);
  // Summed wide: cameras may announce any rate on each of their streams.
  long long sum = 0;
  int rows = NvsTableRows();
  for (int i = 0; i < rows; ++i) {
    TNvsItemCtrl *row = GetNvsItemCtrl(i);
    if (!row || row->m_iLogonState != ONVIF_LOGON_DONE || !row->m_ptNvsItem) continue;
    TNvsCtrl *nvs = row->m_ptNvsItem;
    if (nvs->m_iNvsType == 1) {
      sum += 192;
      continue;
    }
    // The objects' notes, never their state: the objects' own threads
    // change their state under their locks, which they hold across camera
    // exchanges, and the admission asks for the sum before a connect.
    for (int s = 0; s < 2; ++s)
      for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
        TVChan *ch = ChanSlot(nvs, s, c);
        if (ch) sum += __atomic_load_n(&ch->m_iNetCost, __ATOMIC_RELAXED);
      }
  }
  pthread_mutex_unlock(&g_tNvsItemCtrl.mutex);
  const int cost = sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
  ONVIF_LOG(ONVIF_LOG_INFO, "nvs iCost %d\n", cost);
  return cost;
}

int GetRtMsgDebugInfo(char *buffer, int size) {
  if (!buffer || size < 1) return -1;
  std::string out = "------------------------------onvif info------------------------------\n";
  out += "nvs\tip\t\tport\tchn\tstream\tstate\theart\tfifo\n";
  // The dump takes no lock, so it never waits: a row is held across a
  // logon's exchanges and a stream across its connect's, and the message
  // task must go on. It reads the words their writers keep atomic (a row's
  // logon state and device, a stream's state, transport and last frame) and
  // the device's address as its writers publish it.
  const int rows = NvsTableRows();
  for (int i = 0; i < rows; ++i) {
    TNvsItemCtrl *row = GetNvsItemCtrl(i);
    if (!row || RowLogonState(row) != ONVIF_LOGON_DONE) continue;
    TNvsCtrl *nvs = __atomic_load_n(&row->m_ptNvsItem, __ATOMIC_ACQUIRE);
    if (!nvs) continue;
    char ip[sizeof(TNvsCtrl::m_cShownIp)];
    const int port = NvsShownAddress(nvs, ip);
    int last = -1;
    for (int s = 0; s < 2; ++s)
      for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
        // The slot is the object's channel and stream, set when it was made.
        TVChan *ch = ChanSlot(nvs, s, c);
        if (!ch) continue;
        const int state = ConnectState(ch);
        if (state != 1 && state != 2) continue;
        int fifo = -1;
        if (state == 2) fifo = ConnectType(ch) == 2 ? last : 0;
        last = fifo;
        char line[160];
        snprintf(line, sizeof(line), "%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n", i, ip, port, c, s, state, LastFrameTime(ch),
                 fifo);
        out += line;
      }
  }
  out += "----------------------------------------------------------------------\n\n";
  StrlCpy(buffer, out.c_str(), static_cast<size_t>(size));
  buffer[size - 1] = 0;
  return 0;
}

static void *ModuleConnect(TNVSITEM *item, TIpChan *ipChan);

// The module table, every slot in the manager's order. An empty slot is
// one this plug-in has no handler for; the manager answers 0 for it
// without calling anything.
static void FillModuleTable(NvsModule *t, int devices, cbEvent eventCb, cbData dataCb, cbSearch searchCb) {
  memset(t, 0, sizeof(*t));
  t->m_iModuleType = NVS_MODULE_ONVIF;
  StrlCpy(t->m_cModuleName, "ONVIF", sizeof(t->m_cModuleName));
  t->m_iNum = 2 * devices;  // a row per stream of each device
  // Camera settings: each reaches the camera (plugin/onvif_settings.cpp).
  t->module_SetTime = nvs_SetTime;              // 0
  t->module_SetTimeZone = nvs_SetTimeZone;      // 1
  t->module_SetVideoPara = nvs_SetVideoPara;    // 2
  t->module_SetFrameRate = nvs_SetFrameRate;    // 3
  t->module_SetIFrameRate = nvs_SetIFrameRate;  // 4
  t->module_SetBitRate = nvs_SetBitRate;        // 5
  t->module_SetVideoSize = nvs_SetVideoSize;    // 6
  t->module_SetVideoProfile = nvs_SetVideoProfile;  // 7
  t->module_SetAideoEnType = nvs_SetAudioEnType;    // 8
  t->module_SetStreamType = nvs_SetStreamType;      // 9
  t->module_SetVideoQuality = nvs_SetVideoQuality;  // 10
  t->module_SetEncodeType = nvs_SetEncodeType;      // 11
  t->module_SetAudioSample = nvs_SetAudioSample;    // 12
  t->module_SetVencType = nvs_SetVencType;          // 13
  t->module_SetInputNorm = nvs_SetInputNorm;        // 14
  t->module_SetColorToGray = nvs_SetColorToGray;  // 15
  t->module_SetVideoCovArea = nvs_SetVideoCovArea;  // 16
  // On-screen display: the camera's own overlays.
  t->module_SetOsdDisplay = nvs_SetOsdDisplay;  // 17
  t->module_SetOsdColor = nvs_SetOsdColor;      // 18
  t->module_SetOsdTitle = nvs_SetOsdTitle;      // 19
  t->module_SetOsdTime = nvs_SetOsdTime;        // 20
  t->module_SetOsdChannnelTitlePara = nullptr;  // 21
  t->module_SetOsdChannnelTitleEnable = nullptr;  // 22
  t->module_SetOsdTimePara = nvs_LogZero;       // 23
  t->module_SetOsdTimeEnable = nvs_LogZero;     // 24
  t->module_SetOsdLogPara = nvs_LogMinus;       // 25
  t->module_SetOsdLogEnable = nvs_LogMinus;     // 26
  t->module_SetOsdTextPara = nvs_SetOsdTextCfg;  // 27
  t->module_SetOsdTextEnable = nvs_LogZero;     // 28
  t->module_SetInportEnable = nvs_SetInportEnable;  // 29
  t->module_SetInputAlarmMode = nvs_LogMinus;   // 30
  t->module_SetAlarmVideoLostEnanle = nvs_SetAlarmVideoLostEnanle;  // 31
  t->module_SetMotionAlarmEnable = nvs_SetMotionAlarmEnable;        // 32
  t->module_SetMotionAlarmThreshold = nvs_SetMotionAlarmThreshold;  // 33
  t->module_SetMotionAlarmArea = nvs_SetMotionAlarmArea;            // 34
  t->module_SetAttribute = nvs_SetAttribute;    // 35
  t->module_ForceIFrame = nvs_ForceIFrame;      // 36
  t->module_PtzContorl = nvs_PtzContorl;        // 37
  t->module_Talk = nvs_Talk;                    // 38
  t->module_SendTalkData = nvs_TalkingSend;     // 39
  t->module_Connect = ModuleConnect;            // 40
  t->module_DisConnect = nvs_DisConnect;        // 41
  t->module_DoCmd = nvs_DoCmd;                  // 42
  t->module_GetAttribute = nvs_GetAttribute;    // 43
  t->module_SetMoudAttribute = nvs_SetMoudAttribute;  // 44
  t->module_SerchNvs = nvs_SearchNvs;           // 45
  t->module_StopSerchNvs = nvs_SearchStop;      // 46
  t->module_ChangeIp = nullptr;                 // 47: IP changes come as plug-in commands
  t->module_Uninit = nvs_UnInit;                // 48
  t->module_GetDebug = nvs_GetDebug;            // 49
  t->module_GetNetCost = nvs_GetNetCost;        // 50
  t->module_SetEncrypt = nvs_SetEncrypt;        // 51
  t->module_SetNetCardConfig = nullptr;         // 52: the recorder's own interfaces are not ours
  t->m_cbEvent = eventCb;
  t->m_cbData = dataCb;
  t->m_cbSearch = searchCb;
}

// The timer, the RTSP library's loop, the connection layer, the worker
// loops and the search loops, started by Init. Called with g_initLock held;
// false when a part did not start.
static bool StartRunning() {
  static bool timerAdded = false;
  if (!timerAdded) {
    static const timer_item kDebugTimer = {50, DebugSwitchTimer, nullptr};
    int rc = add_timer(&kDebugTimer);
    if (rc == -2) rc = init_timer(&kDebugTimer);
    timerAdded = rc == 0;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "rtsp_log_reg!!\n");
  if (rtsp_log_reg(RtspcLog, RtspcLogLevel) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_log_reg error!!\n");
  if (rtsp_client_start(3) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "rtsp_client_start error!!\n");
    return false;
  }
  if (!StartThreads()) return false;
  if (!OnvifSearchStart()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SearchThread create failed!\n");
    return false;
  }
  return true;
}

// Slot 40.
static void *ModuleConnect(TNVSITEM *item, TIpChan *ipChan) {
  if (!g_iOnvifInited) return nullptr;
  return nvs_Connect(item, ipChan);
}

}  // namespace onvif

using namespace onvif;

NvsModule *Init(int devices, cbEvent eventCb, cbData dataCb, cbSearch searchCb) {
  std::lock_guard<std::mutex> lock(g_initLock);
  // A built plug-in answers with its table; nothing is built twice.
  if (g_iOnvifInited) return &g_tModule;
  DebugSwitchPoll();
  SetLinkLocalNetCardName("eth0");
  ONVIF_LOG(ONVIF_LOG_INFO, "_iNvsNum:%d, MAX_CHANNEL_NUM[%d]\n", devices, 256);
  if (devices < 1 || 2 * devices > ONVIF_MAX_ROWS) return nullptr;
  NvsTableInit(2 * devices);
  FillModuleTable(&g_tModule, devices, eventCb, dataCb, searchCb);
  OnvifSetEventCb(reinterpret_cast<OnvifEventCb>(eventCb));
  OnvifSetDataCb(dataCb);
  g_tSearchCtx.m_pArg = &g_tModule;
  static bool rtmsgDone = false;
  if (!rtmsgDone) {
    InitRtmsg();
    rtmsgDone = true;
  }
  // Cameras without a pull point post their events to our listener.
  g_iOnvifNotify = access("onvifnotify", F_OK) == 0 ? 1 : 0;
  g_iOnvifInited = 1;
  // Every loop runs from here on; a part that does not start fails Init,
  // after what did start has ended.
  if (!StartRunning() || (g_iOnvifNotify == 1 && OnvifNotifyListenStart() != 0)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "ThreadCreate error");
    OnvifStopLoops();
    return nullptr;
  }
  return &g_tModule;
}
