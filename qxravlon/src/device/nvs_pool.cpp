// Device records: a fixed pool of m_iNum records, reused through a
// last-in-first-out free list and never given back while the plug-in runs.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "device/device.h"
#include "device/param.h"
#include "net/qx_connection.h"
#include "qx_dvrmem.h"
#include "qxravlon_devcmd.h"

namespace qxravlon {

namespace {

// The index table is read without the pool's lock by every thread that
// walks the devices: a record is published with a release store only once
// it is whole (its words set, its mutexes initialised), and read with an
// acquire load. The table itself is sized before any thread runs.
struct DevicePool {
  std::unique_ptr<std::atomic<NvsItem *>[]> slots;
  size_t count = 0;
  NvsItem *freeHead = nullptr;    // g_ptFreeNvs
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

DevicePool &P() {
  static DevicePool *pool = new DevicePool;  // read by worker threads until exit
  return *pool;
}

// The words a new record starts with; a record from the free list gets them
// again instead of keeping the last device's channel count and talk table.
void FreshWords(NvsItem *c) {
  c->m_iCharset = NVS_CHARSET_GB2312;
  c->m_iChannelNum = NVS_DEFAULT_CHANNELS;
  c->m_iEquipType = 1;
  c->m_iRealVidChnNum = NVS_DEFAULT_CHANNELS;
  c->m_iTalkCoderNum = 0;
  for (NvsTalkCoder &t : c->m_stTalkCoder) t = NvsTalkCoder{-1, -1};
}

void FreshRecord(NvsItem *c, int index) {
  std::memset(c, 0, sizeof *c);
  FreshWords(c);
  c->m_iIndex = index;
  // Recursive: the host's own callbacks made with the lock held (playback
  // data, record queries) may come back into the plug-in on their thread.
  // Reports to the manager wait until the lock is let go.
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&c->m_tWorkLock, &a);
  pthread_mutexattr_destroy(&a);
  pthread_mutex_init(&c->m_tLogoffLock, nullptr);
  nvs_ComEnable_Init(c);
}

void CloseConnection(qx_connection **conn, int pool) {
  if (!*conn) return;
  if ((*conn)->connection_close) (*conn)->connection_close(*conn);
  qx_free_connection(*conn, pool);
  *conn = nullptr;
}

}  // namespace

int nvs_PoolInit(int num) {
  DevicePool &p = P();
  pthread_mutex_lock(&p.mutex);
  p.count = static_cast<size_t>(num > 0 ? num : 0);
  p.slots.reset(new std::atomic<NvsItem *>[p.count]);
  for (size_t i = 0; i < p.count; ++i) p.slots[i].store(nullptr, std::memory_order_relaxed);
  p.freeHead = nullptr;
  pthread_mutex_unlock(&p.mutex);
  return 0;
}

NvsItem *nvs_PoolSlot(int i) {
  DevicePool &p = P();
  return i >= 0 && static_cast<size_t>(i) < p.count ? p.slots[static_cast<size_t>(i)].load(std::memory_order_acquire)
                                                   : nullptr;
}

pthread_mutex_t *nvs_PoolMutex(void) { return &P().mutex; }

NvsItem *get_nvsItem(void) {
  QXR_LOGI("%s,%d,%s:start\n", __FILE__, __LINE__, __func__);
  DevicePool &p = P();
  pthread_mutex_lock(&p.mutex);
  const int num = static_cast<int>(p.count);
  int i = 0;
  if (nvs_IsDvrMode()) {
    // One device only: a second session never takes the record in use.
    if (num == 0 || p.slots[0].load(std::memory_order_relaxed)) {
      pthread_mutex_unlock(&p.mutex);
      return nullptr;
    }
  } else {
    while (i < num && p.slots[static_cast<size_t>(i)].load(std::memory_order_relaxed)) ++i;
  }
  NvsItem *c = p.freeHead;
  if (c) {
    if (nvs_IsDvrMode()) {
      c->m_iIndex = 0;
    } else if (c->m_iIndex < 0 || c->m_iIndex >= num ||
               p.slots[static_cast<size_t>(c->m_iIndex)].load(std::memory_order_relaxed)) {
      // Its old slot is taken (it last served in single-device mode).
      if (i >= num) {
        pthread_mutex_unlock(&p.mutex);
        return nullptr;
      }
      c->m_iIndex = i;
    }
    p.freeHead = c->m_ptNextFree;
    c->m_ptNextFree = nullptr;
    c->m_iInFreeList = 0;
    FreshWords(c);
  } else {
    if (i >= num) {
      pthread_mutex_unlock(&p.mutex);
      return nullptr;
    }
    c = static_cast<NvsItem *>(dvrMalloc(sizeof(NvsItem), __FILE__, __LINE__));
    if (!c) {
      pthread_mutex_unlock(&p.mutex);
      return nullptr;
    }
    FreshRecord(c, i);
  }
  c->m_iHeartTime = -1;
  c->m_iPasswdErrTimseStat = 0;
  c->m_iFailReported = 0;
  c->m_stDevInfo.m_stAutoReboot.m_iWeekday = -1;
  QXR_LOGI("%s, %d, c = %p, c->m_iIndex = %d", __func__, __LINE__, static_cast<void *>(c), c->m_iIndex);
  // Published last: a thread that finds it in its slot sees it whole.
  p.slots[static_cast<size_t>(c->m_iIndex)].store(c, std::memory_order_release);
  pthread_mutex_unlock(&p.mutex);
  return c;
}

int nvs_IsValidItem(const NvsItem *item) {
  if (!item) return 0;
  DevicePool &p = P();
  pthread_mutex_lock(&p.mutex);
  int found = 0;
  for (size_t i = 0; i < p.count; ++i)
    if (p.slots[i].load(std::memory_order_relaxed) == item) found = 1;
  pthread_mutex_unlock(&p.mutex);
  return found;
}

void nvs_ResetDeviceState(NvsItem *nvs) {
  if (!nvs) return;
  nvs->m_iNvsType = 0;
  nvs->m_iIpcSupportClould = 0;
  nvs->m_iBackupSession = 0;
  nvs->m_iPasswdErrTimseStat = 0;
  nvs->m_iFailReported = 0;
  for (AlarmLinkParam &a : nvs->m_stAlarmLinkCache) a.m_iChannel = -1;
  std::memset(&nvs->m_stIpcAttr, 0, sizeof nvs->m_stIpcAttr);
  nvs->m_iComEnableLastId = 0;
  nvs_ComEnable_Init(nvs);
  nvs->m_iRemoteQueryId = 0;
  nvs->m_iRemoteQueryChan = 0;
  nvs->m_pfRecQuery4 = nullptr;
  nvs->m_pfRecQuery3 = nullptr;
  nvs_DeviceCmdsReset(nvs);
}

int qx_printnvs(const TNVSITEM *rec) {
  if (!rec) return 0;
  QXR_LOGI("nvs %s:%d user=%s chan=%d stream=%d mode=%d name=%s proxy=%s", rec->m_serIP, rec->m_iPort,
           rec->m_strUserName, rec->m_serChan, rec->m_serStream, rec->m_iCoonectMod, rec->m_serName,
           rec->m_serProxy);
  return 0;
}

int NvsLogOff(NvsItem *nvs) {
  QXR_LOGI("%s,%d,%s:start\n", __FILE__, __LINE__, __func__);
  if (!nvs) return 0;
  pthread_mutex_lock(&nvs->m_tLogoffLock);
  inner_NvsLogOff(nvs);
  CloseConnection(&nvs->m_CmdConnect, QXCONN_POOL_COMMAND);
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) {
    if (vc->m_iStreamType == NVS_STREAM_PLAYBACK) nvs_VodMsgCallback(vc, NVS_VOD_MSG_CLOSED);
    CloseConnection(&vc->m_Connect, QXCONN_POOL_DATA);
    videochannel_resetframe(vc);
  }
  nvs->m_iUsed = 0;
  nvs_NoteNetCost(nvs);
  nvs->m_iPasswdErrTimseStat = 0;
  nvs->m_iFailReported = 0;
  nvs->m_iProductModle = 0;
  nvs->m_iLogoffFlag = 0;
  nvs->m_iLogonState = NOT_LOGON;
  ITSCamParam_Init(nvs->m_ptITSCamParam);
  nvs_ResetDeviceState(nvs);

  QXR_LOGI("%s, %d, %s:start\n", __FILE__, __LINE__, "free_nvsItem");
  DevicePool &p = P();
  pthread_mutex_lock(&p.mutex);
  while (VideoChannel *vc = nvs->m_ptVideoChan) {
    videochannel_resetframe(vc);
    videochannel_removefromlist(nvs, vc);
  }
  videoparam_free(nvs->m_pstVidParam, nvs->m_iRealVidChnNum);
  nvs->m_pstVidParam = nullptr;
  nvs->m_iRealVidChnNum = NVS_DEFAULT_CHANNELS;
  nvs->m_NVSInfo.m_iType = -1;
  std::memset(&nvs->m_stDevInfo, 0, sizeof nvs->m_stDevInfo);
  std::memset(nvs->m_cDevModel, 0, sizeof nvs->m_cDevModel);
  std::memset(nvs->m_cConnectMac, 0, sizeof nvs->m_cConnectMac);
  // A record enters the free list once, however often it is logged off.
  if (!nvs->m_iInFreeList) {
    nvs->m_ptNextFree = p.freeHead;
    p.freeHead = nvs;
    nvs->m_iInFreeList = 1;
  }
  if (nvs->m_iIndex >= 0 && static_cast<size_t>(nvs->m_iIndex) < p.count &&
      p.slots[static_cast<size_t>(nvs->m_iIndex)].load(std::memory_order_relaxed) == nvs)
    p.slots[static_cast<size_t>(nvs->m_iIndex)].store(nullptr, std::memory_order_release);
  pthread_mutex_unlock(&p.mutex);
  pthread_mutex_unlock(&nvs->m_tLogoffLock);
  return 0;
}

void nvs_PoolDestroy(void) {
  nvs_OutboxDropAll();  // what still waited names records about to go
  DevicePool &p = P();
  pthread_mutex_lock(&p.mutex);
  std::vector<NvsItem *> all;
  for (size_t i = 0; i < p.count; ++i) {
    if (NvsItem *s = p.slots[i].load(std::memory_order_relaxed)) all.push_back(s);
    p.slots[i].store(nullptr, std::memory_order_relaxed);
  }
  for (NvsItem *c = p.freeHead; c; c = c->m_ptNextFree)
    if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
  p.freeHead = nullptr;
  pthread_mutex_unlock(&p.mutex);
  for (NvsItem *c : all) {
    videoparam_free(c->m_pstVidParam, c->m_iRealVidChnNum);
    dvrFree(c->m_ptITSCamParam);
    pthread_mutex_destroy(&c->m_tWorkLock);
    pthread_mutex_destroy(&c->m_tLogoffLock);
    dvrFree(c);
  }
}

void nvs_NoteNetCost(NvsItem *nvs) {
  if (!nvs) return;
  long long sum = 0;
  if (nvs->m_iUsed == 1) {
    for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext) {
      if (vc->m_iDataState != NVS_DATA_STREAMING || vc->m_iIpChanNum <= 0 || vc->m_iNotWanted) continue;
      if (vc->m_iStreamType != NVS_STREAM_MAIN && vc->m_iStreamType != NVS_STREAM_SUB) continue;
      VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType);
      if (g && g->m_iBitRate > 0) sum += g->m_iBitRate;  // the device's word: a negative rate costs nothing
    }
  }
  const int32_t cost = sum > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(sum);
  __atomic_store_n(&nvs->m_iNetCost, cost, __ATOMIC_RELAXED);
}

}  // namespace qxravlon
