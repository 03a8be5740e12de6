// Parameter records: one array per device, one record per channel. Arrays
// freed at logoff wait 60 s in a cache, so a device that comes back with
// the same channel count gets its block again (cleared and defaulted).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "device/device.h"
#include "device/param.h"
#include "qx_dvrmem.h"

namespace qxravlon {

namespace {

// One lock for creation, the cache and the record count of all devices.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Counts the records handed out, checked against the budget in videoparam_creat. Blocks waiting in
// the cache are not in it: videoparam_free subtracts them before they are reused.
int gVideoParamNum = 0;
VideoParam *g_cache = nullptr;   // first arrays of the cached blocks
VideoParam *g_shared = nullptr;  // the array of DVR mode

// Expects a record that Prepare has just zeroed. Fields not named here keep 0, so a default other
// than 0 has to be added here.
void SetDefaults(VideoParam *vp) {
  for (VideoGroupParam *g : {&vp->m_stMainParam, &vp->m_stSubParam}) {
    g->m_iVencType = 21;
    g->m_iFrameRateMask = 0x3f;
    g->m_iVideoEncodeList[0] = 0;
    for (int i = 1; i < 16; ++i) g->m_iVideoEncodeList[i] = 100;
  }
  vp->m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize = 4;
  vp->m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoSize = 4;
  vp->m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize = 4;
  // The count covers the first three entries; the -1 after them lies outside it.
  vp->m_iAudioCoderListCnt = 3;
  vp->m_iAudioCoderList[0] = 1;
  vp->m_iAudioCoderList[1] = 2;
  vp->m_iAudioCoderList[2] = 3;
  vp->m_iAudioCoderList[3] = -1;
  vp->m_OsdChanTitle.m_iTop = -1;
  vp->m_OsdTime.m_iTop = -1;
  vp->m_OsdText[0].m_iTop = -1;
  for (int i = 0; i < NVS_TEXT_OSDS; ++i) vp->m_OsdText[i].m_iLayNo = i;
  vp->m_iWord5100[0] = -1;
  vp->m_stCap.m_iCapWord = 3;
  vp->m_stCap.m_iOnvifFlag = 1;
  vp->m_stCap.m_iOnvifPoint = 0;
  IpcVcaParam &vca = vp->m_stIpcVcaParm;
  for (int s = 0; s < VCA_SCENES; ++s) {
    for (int r = 0; r < VCA_RULES; ++r) {
      vca.m_stScene[s].m_stRule[r].m_iRuleID = r;
      vca.m_stScene[s].m_stRule[r].m_eEventType = VCA_EVENT_NONE;
    }
  }
  vca.m_stScene[0].m_iSceneNo = VCA_SCENE_ID_MAIN;
  vca.m_stScene[1].m_iSceneNo = VCA_SCENE_ID_SECOND;
  vca.m_iAnyCruiseType = 1;
  vp->m_iVcaEnable = 1;
}

// The memset also wipes the cache links and the expiry time, so a block must be out of the cache
// list before it comes here. The count must be at least 1, because the first record is written
// without a test.
void Prepare(VideoParam *array, int count) {
  std::memset(static_cast<void *>(array), 0, sizeof(VideoParam) * static_cast<size_t>(count));
  // Set after the memset, which would erase it. TakeCached later compares this value to find a
  // block of the right size.
  array[0].m_iCacheCount = count;
  for (int i = 0; i < count; ++i) SetDefaults(&array[i]);
}

// Callers hold g_lock. A block without a predecessor is the head of the list, so g_cache itself
// moves on to the next one.
void Unlink(VideoParam *a) {
  if (a->m_ptCachePrev)
    a->m_ptCachePrev->m_ptCacheNext = a->m_ptCacheNext;
  else
    g_cache = a->m_ptCacheNext;
  if (a->m_ptCacheNext) a->m_ptCacheNext->m_ptCachePrev = a->m_ptCachePrev;
  a->m_ptCacheNext = a->m_ptCachePrev = nullptr;
}

// Only an exact match will do: a cached block of 8 records is not used for a request of 4.
VideoParam *TakeCached(int count) {
  for (VideoParam *a = g_cache; a; a = a->m_ptCacheNext) {
    if (a->m_iCacheCount == count) {
      Unlink(a);
      return a;
    }
  }
  return nullptr;
}

// No timer drives this. Expired blocks are freed when the next videoparam_creat or videoparam_free
// gets this far, so a block can stay longer than its 60 s.
void CollectExpired() {
  int64_t now = qxr_UptimeSec();
  for (VideoParam *a = g_cache; a;) {
    // Read before dvrFree, since the link lives inside the block being freed.
    VideoParam *next = a->m_ptCacheNext;
    if (a->m_llCacheExpiry <= now) {
      Unlink(a);
      dvrFree(a);
    }
    a = next;
  }
}

// Linking the head block a second time would make it its own successor, and a walk of the list
// would not end.
bool InCache(const VideoParam *array) {
  for (VideoParam *a = g_cache; a; a = a->m_ptCacheNext)
    if (a == array) return true;
  return false;
}

}  // namespace

// Frees the cached blocks whatever their expiry. The record count stays as it is, because these
// blocks left it when they were returned.
void videoparam_cacheinit() {
  pthread_mutex_lock(&g_lock);
  while (VideoParam *a = g_cache) {
    Unlink(a);
    dvrFree(a);
  }
  pthread_mutex_unlock(&g_lock);
}

// The error pointer may be null; the codes then go to a local. A null result comes with one of the
// codes set below.
VideoParam *videoparam_creat(int count, int *error) {
  int dummy;
  int &err = error ? *error : dummy;
  err = VIDEOPARAM_OK;
  if (count < 1 || count > VIDEOPARAM_MAX_COUNT) {
    QXR_LOGE("ipcerr, _iNum = %d\n", count);
    err = VIDEOPARAM_BAD_COUNT;
    return nullptr;
  }
  pthread_mutex_lock(&g_lock);
  // Four records per device slot. With 100 slots the budget is 400, so at 398 records in use a
  // request for 4 is refused (402) and one for 2 passes.
  const int budget = 4 * nvs_GetNvsNum();
  if (gVideoParamNum + count > budget) {
    QXR_LOGI("%s,%d, _iNum = %d, gVideoParamNum = %d MAX_VIDEOPARAM_NUM %d \n", __func__, __LINE__, count,
             gVideoParamNum, budget);
    pthread_mutex_unlock(&g_lock);
    err = VIDEOPARAM_OVER_BUDGET;
    return nullptr;
  }
  // In DVR mode a repeated request with the same count gets the one existing array, reset to
  // defaults, and the record count is not raised. Another count is refused.
  if (nvs_IsDvrMode() && g_shared) {
    VideoParam *shared = nullptr;
    if (count == gVideoParamNum) {
      shared = g_shared;
      Prepare(shared, count);
    } else {
      err = VIDEOPARAM_SHARED_BUSY;
    }
    pthread_mutex_unlock(&g_lock);
    return shared;
  }
  VideoParam *array = TakeCached(count);
  if (!array) {
    array = static_cast<VideoParam *>(
        dvrMalloc(static_cast<unsigned>(sizeof(VideoParam) * static_cast<size_t>(count)), __FILE__, __LINE__));
    if (!array) {
      QXR_LOGE("ipcerr, _iNum = %d\n", count);
      pthread_mutex_unlock(&g_lock);
      err = VIDEOPARAM_NO_MEMORY;
      return nullptr;
    }
  }
  // Runs after TakeCached, so a block of the right size that has just expired is reused instead of
  // being freed and allocated again.
  CollectExpired();
  gVideoParamNum += count;
  QXR_LOGI("ipcinfo, %s,%d, malloc _iNum = %d, pstTmp = %p  gVideoParamNum %d \n", __func__, __LINE__, count,
           static_cast<void *>(array), gVideoParamNum);
  // A block from the cache holds the last device's values: clear it.
  Prepare(array, count);
  if (nvs_IsDvrMode()) g_shared = array;
  pthread_mutex_unlock(&g_lock);
  return array;
}

// Parks the array in the cache instead of freeing it; the shared array of DVR mode stays in use
// and in the count.
int videoparam_free(VideoParam *array, int count) {
  if (!array) return -1;
  pthread_mutex_lock(&g_lock);
  if (nvs_IsDvrMode() && array == g_shared) {
    pthread_mutex_unlock(&g_lock);
    return 0;
  }
  QXR_LOGI("%s,%d, free _pstVideoParam = %p m_stIpcVcaParm %p gVideoParamNum %d _iNum %d \n", __func__, __LINE__,
           static_cast<void *>(array), static_cast<void *>(&array->m_stIpcVcaParm), gVideoParamNum, count);
  CollectExpired();
  if (!InCache(array)) {
    array->m_llCacheExpiry = qxr_UptimeSec() + VIDEOPARAM_CACHE_SECONDS;
    array->m_ptCachePrev = nullptr;
    array->m_ptCacheNext = g_cache;
    if (g_cache) g_cache->m_ptCachePrev = array;
    g_cache = array;
  }
  // Held at 0 from below: with 10 records counted, returning 16 gives 0, not -6.
  gVideoParamNum = gVideoParamNum - count > 0 ? gVideoParamNum - count : 0;
  pthread_mutex_unlock(&g_lock);
  return 0;
}

// Replaces one device's share of the count without touching its array. With 20 counted, a change
// from 16 to 4 gives 8. The budget is not tested here.
void videoparam_num_modify(int oldCount, int newCount) {
  pthread_mutex_lock(&g_lock);
  int v = gVideoParamNum - oldCount + newCount;
  gVideoParamNum = v > 0 ? v : 0;
  QXR_LOGI("%s(%d)_iChannelNum %d _iRealVidChnNum %d gVideoParamNum %d ", __func__, __LINE__, newCount, oldCount,
           gVideoParamNum);
  pthread_mutex_unlock(&g_lock);
}

int videoparam_cachecount(void) {
  pthread_mutex_lock(&g_lock);
  int n = 0;
  for (VideoParam *a = g_cache; a; a = a->m_ptCacheNext) ++n;
  pthread_mutex_unlock(&g_lock);
  return n;
}

int videoparam_count(void) {
  pthread_mutex_lock(&g_lock);
  int n = gVideoParamNum;
  pthread_mutex_unlock(&g_lock);
  return n;
}

// The pointer leads into the device's own array, so it is valid only as long as that array is. A
// channel number outside 0 to m_iRealVidChnNum - 1 gives null without a log line.
VideoParam *videoparam_find(VideoChannel *vc) {
  if (!vc) {
    QXR_LOGE("ipcerr\n");
    return nullptr;
  }
  NvsItem *nvs = vc->m_pNvs;
  if (!nvs || !nvs->m_pstVidParam || vc->m_iConnectChn < 0 || vc->m_iConnectChn >= nvs->m_iRealVidChnNum)
    return nullptr;
  return &nvs->m_pstVidParam[vc->m_iConnectChn];
}

VideoParam *videoparam_find_ex(int chn, NvsItem *nvs) {
  if (!nvs || !nvs->m_pstVidParam || chn < 0 || chn >= nvs->m_iRealVidChnNum) {
    QXR_LOGE("ipcerr\n");
    return nullptr;
  }
  return &nvs->m_pstVidParam[chn];
}

// videoparam_group accepts a null record, so a failed search needs no test in between; a missing
// group or a rate not above 0 gives 0.
int32_t videoparam_admit_rate(VideoChannel *vc) {
  VideoGroupParam *g = vc ? videoparam_group(videoparam_find(vc), vc->m_iStreamType) : nullptr;
  return g && g->m_iBitRate > 0 ? g->m_iBitRate : 0;
}

// Multiplies in 64 bits and then clamps to the pointer size. Where intptr_t has 32 bits, 300000000
// becomes 2400000000 and is cut to 2147483647; with 64 bits no int32_t input reaches a limit.
intptr_t videoparam_report_rate(int32_t rate) {
  const long long v = static_cast<long long>(rate) * 8;
  if (v > INTPTR_MAX) return INTPTR_MAX;
  if (v < INTPTR_MIN) return INTPTR_MIN;
  return static_cast<intptr_t>(v);
}

VideoGroupParam *videoparam_group(VideoParam *vp, int streamType) {
  if (!vp) return nullptr;
  if (streamType == NVS_STREAM_MAIN) return &vp->m_stMainParam;
  if (streamType == NVS_STREAM_SUB) return &vp->m_stSubParam;
  return nullptr;
}

int ITSCamParam_Init(ITSCamParam *p) {
  if (!p) return -1;
  std::memset(p, 0, sizeof *p);
  p->m_iWords4003[0] = 9;
  p->m_iWords4003[1] = 16;
  p->m_iWord4004 = 1;
  std::snprintf(p->m_cText4004, sizeof p->m_cText4004, "%s", "00001");
  p->m_iWord4005 = 1;
  std::snprintf(p->m_cText4005a, sizeof p->m_cText4005a, "%s", "00001");
  std::snprintf(p->m_cText4005b, sizeof p->m_cText4005b, "%s", "00001");
  return 0;
}

}  // namespace qxravlon
