// Upkeep of a streaming object's event subscription: one thread per object
// with an alarm enabled (one of the plug-in's loops, which UnInit waits for),
// a pull point it renews and pulls, or a Notify subscription served by the
// listener on port 8082.
#define ONVIF_SRC "onvif_event_process"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>

#include "feedbay_module.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_events.h"
#include "plugin/onvif_report.h"

namespace onvif {

namespace {

const int kRenewFailLimit = 3;
const int kNotifyRenewEvery = 50;  // s
const size_t kEventStack = 1 << 20;
std::atomic<int> g_listenStarted{0};

bool AnyEnable(const TVideoParam *v) {
  return v->m_iAlarmInputEnable || v->m_iAlarmVideoLostEnable || v->m_iAlarmVideoCoverEnable ||
         v->m_iMotionDetectEnable;
}

void LogEnables(TVChan *c) {
  const TVideoParam *v = &c->m_tVideoParam;
  ONVIF_LOG(ONVIF_LOG_INFO, "%p [%d][%d][%d][%d][%d]", static_cast<void *>(c), v->m_iAlarmInputEnable,
            v->m_iAlarmVideoLostEnable, v->m_iAlarmVideoCoverEnable, v->m_iMotionDetectEnable,
            c->m_tEventManager.m_iSubScribeFlag);
}

void Subscribed(TVChan *c) {
  ONVIF_LOG(ONVIF_LOG_INFO, "%p ptVChan->m_tEventManager.m_iSubScribeFlag = QX_TRUE", static_cast<void *>(c));
  c->m_tEventManager.m_iSubScribeFlag = 1;
  c->m_tEventManager.m_iRenewFail = 0;
  if (c->m_iConnectStat == 2) inner_AlarmStatesClear(c);
}

// An object's event thread and the number of its run.
struct EventRun {
  TVChan *chan;
  int run;
};

// Run numbers, never 0 (no run).
int NextEventRun() {
  static std::atomic<unsigned> runs{0};
  unsigned n;
  do n = ++runs;
  while (n == 0);
  return static_cast<int>(n);
}

// One of the plug-in's loops: UnInit waits for it, so no run outlives it.
int StartEventThread(TVChan *c, int run) {
  EventRun *r = new (std::nothrow) EventRun{c, run};
  if (!r) return -1;
  if (OnvifStartLoop(ChannelEventHandle, r, kEventStack)) return 0;
  delete r;
  return -1;
}

// The Notify step of a camera without a pull point: -1 ends the run. Each
// exchange lets the object's lock go; an object reset meanwhile starts no
// further one.
int NotifyStep(TVChan *c, int run) {
  TEventManager *em = &c->m_tEventManager;
  const long now = OnvifUptime();
  if (em->m_iLastRenew != 0 && now - em->m_iLastRenew <= kNotifyRenewEvery) return 0;
  em->m_iLastRenew = static_cast<int>(now);
  if (em->m_iSubScribeFlag == 1) {
    int rc = onvif_Renew(c);
    ONVIF_LOG(ONVIF_LOG_INFO, "Notify onvif_Renew iRet:%d", rc);
    if (!EventRunHolds(c, run)) return -1;
    if (rc == 0) {
      em->m_iRenewFail = 0;
      return 0;
    }
    if (++em->m_iRenewFail < kRenewFailLimit) return 0;
    ONVIF_LOG(ONVIF_LOG_INFO, "%p ptVChan->m_tEventManager.m_iSubScribeFlag = QX_FALSE", static_cast<void *>(c));
    em->m_iSubScribeFlag = 0;
  }
  if (em->m_iBaseNotifySpt < 2) ++em->m_iBaseNotifySpt;
  int rc = onvif_Subscription(c);
  ONVIF_LOG(ONVIF_LOG_INFO, "Notify Subscription iRet:%d", rc);
  if (!EventRunHolds(c, run)) return -1;
  if (rc == 0) {
    Subscribed(c);
    return 0;
  }
  if (em->m_iBaseNotifySpt == 1) {
    em->m_iBaseNotifySpt = -1;
    return 100;
  }
  em->m_iLastRenew = 0;
  return 0;
}

}  // namespace

void inner_AlarmStatesClear(TVChan *c) {
  TVideoParam *v = &c->m_tVideoParam;
  v->m_iAlarmMotionState = v->m_iAlarmInportState = v->m_iAlarmTamperState = v->m_iAlarmAnalyticsState = 0;
  c->m_tEventManager.m_iMotionTrue = 0;
  SendParamToIpChan(c, NVS_EVENT_ALARM, CHN_ATTR_MOTION_STATE, ONVIF_VAL(0));
  SendParamToIpChan(c, NVS_EVENT_ALARM, CHN_ATTR_ALARM_IN_STATE, ONVIF_VAL(0));
  SendParamToIpChan(c, NVS_EVENT_ALARM, CHN_ATTR_VLOST_STATE, ONVIF_VAL(0));
  SendParamToIpChan(c, NVS_EVENT_ALARM, CHN_ATTR_COVER_STATE, ONVIF_VAL(0));
}

void inner_EventUnsubscribe(TVChan *c) {
  TEventManager *em = &c->m_tEventManager;
  if (em->m_iSubScribeFlag == 1 && em->m_cEventAddr[0])
    ONVIF_LOG(ONVIF_LOG_INFO, "disconnect UnSubscription iRet:%d", onvif_UnSubscription(c));
  em->m_iSubScribeFlag = 0;
  em->m_cEventAddr[0] = 0;
  em->m_cConsumerAddr[0] = 0;
}

void inner_EventStateClear(TVChan *c) {
  TEventManager *em = &c->m_tEventManager;
  em->m_iPullMessagesSpt = 0;
  em->m_iBaseNotifySpt = 0;
  em->m_iSubScribeFlag = 0;
  em->m_iLastRenew = 0;
  em->m_iRenewFail = 0;
  em->m_iEmptyPulls = 0;
  em->m_cEventAddr[0] = 0;
  em->m_cConsumerAddr[0] = 0;
  em->m_iEventThread = 0;
}

int ChannelEventProcess(TVChan *chan) {
  if (!chan) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "NULL == ptVChan");
    return -1;
  }
  if (chan->m_iConnectStat != 2) return -1;
  const TVideoParam *v = &chan->m_tVideoParam;
  TEventManager *em = &chan->m_tEventManager;
  if (!AnyEnable(v)) {
    if (em->m_iEventThread || em->m_iSubScribeFlag) {
      ONVIF_LOG(ONVIF_LOG_INFO,
                "iAlarmEnable %d, m_iAlarmInputEnable %d, m_iAlarmVideoLostEnable %d, m_iAlarmVideoCoverEnable %d, "
                "m_iMotionDetectEnable %d\n",
                0, v->m_iAlarmInputEnable, v->m_iAlarmVideoLostEnable, v->m_iAlarmVideoCoverEnable,
                v->m_iMotionDetectEnable);
    }
    // A running thread ends the subscription itself at its next step.
    if (!em->m_iEventThread) {
      if (em->m_iSubScribeFlag) {
        em->m_iSubScribeFlag = 0;
        ONVIF_LOG(ONVIF_LOG_INFO, "alarm UnSubscription iRet:%d", onvif_UnSubscription(chan));
      }
      inner_EventStateClear(chan);
    }
    return 0;
  }
  if (em->m_iEventThread) return 0;
  for (int i = 0; i < 5; ++i) {
    const int run = NextEventRun();
    em->m_iEventThread = run;
    if (StartEventThread(chan, run) == 0) break;
    ONVIF_LOG(ONVIF_LOG_ERROR, "ThreadCreate error");
    em->m_iEventThread = 0;
  }
  return 0;
}

// Each exchange lets the object's lock go; an object reset meanwhile starts
// no further one.
int ChannelPullMessagesProcess(TVChan *c, int run) {
  TEventManager *em = &c->m_tEventManager;
  if (em->m_iSubScribeFlag != 1) {
    if (em->m_iPullMessagesSpt >= 0 && em->m_iPullMessagesSpt < 2) ++em->m_iPullMessagesSpt;
    int rc = onvif_CreatePullPointSubscription(c);
    ONVIF_LOG(ONVIF_LOG_INFO, "onvif_CreatePullPointSubscription iRet = %d", rc);
    if (!EventRunHolds(c, run)) return -1;
    ONVIF_LOG(ONVIF_LOG_INFO, "onvif_CreatePullPointSubscription m_iPullMessagesSpt = %d", em->m_iPullMessagesSpt);
    if (rc != 0) {
      if (em->m_iPullMessagesSpt == 1) {
        em->m_iPullMessagesSpt = -1;
        ONVIF_LOG(ONVIF_LOG_INFO, "\n\n^^^^^^^^^^^^^^^^^^^^^m_iPullMessagesSpt = %d^^^^^^^^^^^^^^^^^\n\n",
                  em->m_iPullMessagesSpt);
        return 100;
      }
      return 0;
    }
    Subscribed(c);
    em->m_iLastRenew = static_cast<int>(OnvifUptime());
  }
  int rc = onvif_Renew(c);
  ONVIF_LOG(ONVIF_LOG_INFO, "PullMessages Renew iRet = %d", rc);
  if (!EventRunHolds(c, run)) return -1;
  if (rc == 0) {
    em->m_iLastRenew = static_cast<int>(OnvifUptime());
    em->m_iRenewFail = 0;
  } else if (++em->m_iRenewFail >= kRenewFailLimit) {
    ONVIF_LOG(ONVIF_LOG_INFO, "%p ptVChan->m_tEventManager.m_iSubScribeFlag = QX_FALSE", static_cast<void *>(c));
    em->m_iSubScribeFlag = 0;
    em->m_iLastRenew = 0;
    return 0;
  }
  onvif_PullMessages(c);
  return EventRunHolds(c, run) ? rc : -1;
}

void *ChannelEventHandle(void *arg) {
  const std::unique_ptr<EventRun> own(static_cast<EventRun *>(arg));
  TVChan *c = own->chan;
  const int run = own->run;
  ThreadBanner("ChannelEventHandle", __LINE__, __FILE__);
  // The run ends with the plug-in too (UnInit, streams still bound): it
  // ends its subscription and leaves, and UnInit waits for that.
  while (g_iOnvifInited) {
    if (g_iConnectSuspend > 0) {
      ONVIF_LOG(ONVIF_LOG_INFO, "%s, %d, g_iConnectSuspend = %d", __func__, __LINE__, g_iConnectSuspend.load());
      sleep(1);
      continue;
    }
    GuardLock(&c->m_tLock);
    LogEnables(c);
    TEventManager *em = &c->m_tEventManager;
    int rc;
    if (em->m_iEventThread != run) {
      // Reset since (and perhaps connected again, with a run of its own).
      GuardUnlock(&c->m_tLock);
      break;
    }
    if (AnyEnable(&c->m_tVideoParam)) {
      if (c->m_iConnectStat != 2) {
        GuardUnlock(&c->m_tLock);
        break;
      }
      if (em->m_iPullMessagesSpt == -1 && em->m_iBaseNotifySpt != -1 && g_iOnvifNotify == 1)
        rc = NotifyStep(c, run);
      else
        rc = ChannelPullMessagesProcess(c, run);
    } else {
      if (em->m_iSubScribeFlag == 1) {
        em->m_iSubScribeFlag = 0;
        int u = onvif_UnSubscription(c);
        ONVIF_LOG(ONVIF_LOG_INFO, "alarm UnSubscription iRet:%d", u);
        if (u == 0 && c->m_iConnectStat == 2) inner_AlarmStatesClear(c);
      }
      ONVIF_LOG(ONVIF_LOG_INFO, "reset all flag!\n");
      LogEnables(c);
      rc = -1;
    }
    GuardUnlock(&c->m_tLock);
    if (rc == -1) break;
    if (rc == 0) sleep(1);
  }
  GuardLock(&c->m_tLock);
  // The stream stopped with the subscription alive (a dropped or reset
  // stream): the camera would keep it until it expires. A run started since
  // keeps what it made.
  const int now = c->m_tEventManager.m_iEventThread;
  if (now == run || now == 0) {
    ONVIF_LOG(ONVIF_LOG_INFO, "reset all flag!\n");
    ONVIF_LOG(ONVIF_LOG_INFO, " %p ptVChan->m_tEventManager.m_iSubScribeFlag = QX_FALSE", static_cast<void *>(c));
    inner_EventUnsubscribe(c);
    inner_EventStateClear(c);
  }
  GuardUnlock(&c->m_tLock);
  ONVIF_LOG(ONVIF_LOG_INFO, "===========%s %d %s exit!===========\n", __FILE__, __LINE__, __func__);
  return nullptr;
}

int SetListenKeepAlive(int s) {
  int on = 1, idle = 2, intvl = 2, cnt = 1;
  int rc = setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  rc |= setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  rc |= setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof(intvl));
  rc |= setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof(cnt));
  return rc == 0 ? 0 : -1;
}

void *TaskOnvifListenProcess(void *) {
  ThreadBanner("TaskOnvifListenProcess", __LINE__, __FILE__);
  inner_NotifyListenRun(SetListenKeepAlive);
  g_listenStarted = 0;
  return nullptr;
}

int OnvifNotifyListenStart(void) {
  int expected = 0;
  if (!g_listenStarted.compare_exchange_strong(expected, 1)) return 0;
  // One of the loops UnInit ends and joins: a listener left running past it
  // would still hold its exchange context as the process ends.
  if (!OnvifStartLoop(TaskOnvifListenProcess, nullptr)) {
    g_listenStarted = 0;
    return -1;
  }
  return 0;
}

int OnvifNotifyListenRunning(void) { return g_listenStarted.load(); }

}  // namespace onvif
