// The state thread: brings every device from waiting to logged on and every
// stream of a logged-on device from closed to streaming, and resets what
// stops working. One tick is a pass over the device pool and a 50 ms pause;
// the waits are counted in ticks (20 about 1 s, 200 about 10 s).
#include <cstring>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "device/device.h"
#include "device/param.h"
#include "net/qx_connection.h"
#include "session/session.h"

namespace qxravlon {

namespace {

// The waits below are counted in ticks of this length, to which the time of each pass adds.
constexpr int kTickMs = 50;
constexpr int kIdleMs = 2000;  // no device in use
constexpr int kAttemptTicks = 20;       // a logon or admission attempt every second
constexpr int kGiveUpTicks = 200;       // a step that takes longer is reset
// At 50 ms a tick, 12000 ticks come to about 600 s, or ten minutes.
constexpr int kBackoffGiveUpTicks = 12000;  // the wait after password errors
constexpr int kPasswdErrWait = 2;
constexpr int kConnectModeAddress = 0;
constexpr int kConnectModeAddress6 = 3;

int g_rotation = 0;

bool Unset(const char *proxy) {
  return proxy[0] == '\0' || std::strcmp(proxy, "NOPROXY") == 0 || std::strcmp(proxy, "0.0.0.0") == 0;
}

// The source field may lack a terminator, so strnlen stops at srcWidth. With size 8 and a
// 10-character source, 7 characters and the zero are stored. size must be at least 1, or size - 1
// wraps.
void CopyText(char *dst, size_t size, const char *src, size_t srcWidth) {
  size_t n = strnlen(src, srcWidth);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// One connect-and-logon attempt.
void Attempt(NvsItem *nvs) {
  TNVSITEM &rec = nvs->m_NVSInfo;
  // The device's own address stands in for a missing proxy and stays in the record. The copy has
  // the width of m_serProxy, so m_serIP must not be narrower.
  if (Unset(rec.m_serProxy)) std::memcpy(rec.m_serProxy, rec.m_serIP, sizeof rec.m_serProxy);
  CopyText(nvs->m_cConnectIp, sizeof nvs->m_cConnectIp, rec.m_serProxy, sizeof rec.m_serProxy);
  CopyText(nvs->m_cCmdPrefix, sizeof nvs->m_cCmdPrefix, rec.m_serIP, sizeof rec.m_serIP);
  nvs->m_iConnectPort = rec.m_iPort;
  for (int c = 0; c < nvs->m_iChannelNum && c < nvs->m_iRealVidChnNum && nvs->m_pstVidParam; ++c) {
    VideoParam &vp = nvs->m_pstVidParam[c];
    vp.m_stMainParam.m_stVideoSize.m_stSlot[0].m_iVideoSize = -1;
    vp.m_stMainParam.m_stVideoSize.m_stSlot[2].m_iVideoSize = -1;
    vp.m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize = -1;
  }
  int ret = -1;
  if (!nvs->m_CmdConnect) {
    qx_connection *c = qx_get_connection(QXCONN_POOL_COMMAND, QXCONN_SEND_RING, QXCONN_CMD_RECV_RING);
    if (c) {
      qx_init_connection(c, 0, 0, QXCONN_COMMAND, -1, nvs, nullptr, nullptr);
      nvs->m_CmdConnect = c;
    } else {
      QXR_LOGE("NULL == c");
    }
  }
  if (nvs->m_CmdConnect) {
    // A nonzero result leaves the state and the wait count alone and keeps m_CmdConnect, so a
    // further attempt uses the same connection.
    ret = nvs->m_CmdConnect->connection_connect(nvs->m_CmdConnect, nvs->m_cConnectIp, nvs->m_iConnectPort + 1);
    if (ret != 0) return;  // in progress or failed: still waiting
    ret = inner_SendLogon(nvs);
  }
  if (rec.m_iUseKey != NVS_KEY_NONE) {
    ++nvs->m_iReConCnt;
    QXR_LOGI("%s %d iRet = %d ReConCnt = %d", __func__, __LINE__, ret, nvs->m_iReConCnt);
  }
  // Reached also when no connection could be had or the logon was not sent; ServeLogonWait then
  // resets the session after its limit. The count restarts so that this wait gets its full length.
  nvs->m_iLogonState = LOGON_ING;
  nvs->m_iWaitCount = 0;
  nvs_SetUrgent(nvs, 0);
}

// Attempts fall on counts 20, 40 and so on to 200, ten in all if no connect succeeds, and 201
// resets. Modes other than the two tested here attempt only once m_iAddrResolved is 1, but the
// count runs on, so an unresolved address ends in a reset too.
void ServeLogonRetry(NvsItem *nvs) {
  ++nvs->m_iWaitCount;
  const int mode = nvs->m_NVSInfo.m_iCoonectMod;
  if (nvs->m_iWaitCount % kAttemptTicks == 0 &&
      (mode == kConnectModeAddress || mode == kConnectModeAddress6 || nvs->m_iAddrResolved == 1))
    Attempt(nvs);
  if (nvs->m_iWaitCount > kGiveUpTicks && nvs->m_iLogonState != LOGON_ING) {
    QXR_LOGI("%s(%d)>>>>>>>>>>iRet %d  pNvs->m_iWaitCount %d <<<<<<<<<<<<<<<<<<<\n", __func__, __LINE__, 0,
             nvs->m_iWaitCount);
    nvs_ResetSession(nvs);
    nvs->m_iWaitCount = 0;
    nvs->m_NVSInfo.m_iUseKey = NVS_KEY_NONE;
    nvs_SetUrgent(nvs, 0);
  }
}

// Waits without sending a logon. It serves LOGON_ING and, after password errors, LOGON_RETRY,
// where the longer limit keeps new logons away from the device. The old count is compared, so the
// call that finds 201 is the first to reset at the shorter limit.
void ServeLogonWait(NvsItem *nvs) {
  if (nvs->m_iWaitCount % 100 == 0)
    QXR_LOGI("%s %d ip=%s:m_iPasswdErrTimseStat=%d, m_iLogonFailReason=%d, m_iWaitCount=%d,", __func__, __LINE__,
             nvs->m_cConnectIp, nvs->m_iPasswdErrTimseStat, nvs->m_iLogonFailReason, nvs->m_iWaitCount);
  const int before = nvs->m_iWaitCount++;
  const int limit = nvs->m_iPasswdErrTimseStat == kPasswdErrWait ? kBackoffGiveUpTicks : kGiveUpTicks;
  if (before > limit) {
    nvs_ResetSession(nvs);
    nvs->m_iWaitCount = 0;
    nvs->m_NVSInfo.m_iUseKey = NVS_KEY_NONE;
    // Clearing the password state lets ServeDevice send LOGON_RETRY to ServeLogonRetry again; left
    // at 2, it would lead into the long wait once more.
    if (nvs->m_iPasswdErrTimseStat == kPasswdErrWait) nvs->m_iPasswdErrTimseStat = 0;
  }
}

// The reason is stored after the close, so the caller's value stands whatever
// nvs_CloseVideoChannel writes.
void CloseWith(VideoChannel *vc, int reason) {
  nvs_CloseVideoChannel(vc);
  vc->m_iDisReason = reason;
  vc->m_iTickCount = 0;
}

// A connect-and-announce attempt of a closed stream; true when it went out.
bool StreamAttempt(NvsItem *nvs, VideoChannel *vc) {
  if (!vc->m_pNvs) {
    QXR_LOGE("NULL == pNvs");
    return false;
  }
  if (!vc->m_Connect) {
    qx_connection *c = qx_get_connection(QXCONN_POOL_DATA, QXCONN_SEND_RING, QXCONN_DATA_RECV_RING);
    if (!c) {
      QXR_LOGE("NULL == c");
      return false;
    }
    qx_init_connection(c, 0, 0, QXCONN_DATA, -1, nullptr, vc, nullptr);
    vc->m_Connect = c;
  }
  // The connection is kept on failure, and the tick count runs on toward the limit in ServeStream.
  if (vc->m_Connect->connection_connect(vc->m_Connect, nvs->m_cConnectIp, nvs->m_iConnectPort + 1) != 0) return false;
  int ret = nvs_ConnectVideo(vc, vc->m_iStreamType);
  if (ret != 0) return false;
  ++vc->m_iDataReConCnt;
  QXR_LOGI("%s %d iRet = %d ReConCnt = %d stream = %d", __func__, __LINE__, ret, vc->m_iDataReConCnt,
           vc->m_iStreamType);
  vc->m_iDataState = NVS_DATA_ANNOUNCED;
  vc->m_iTickCount = 0;
  nvs_SetUrgent(nvs, 0);
  return true;
}

void ServeStream(NvsItem *nvs, VideoChannel *vc) {
  // Nothing in this function leaves NVS_DATA_REJECTED, so the failure below is not reported again
  // at the next tick.
  if (vc->m_iDataState == NVS_DATA_REJECTED) return;
  if (nvs_ChkChnNo(vc, vc->m_iStreamType, vc->m_iConnectChn) != 0) {
    if (vc->m_iIpChanNum > 0) nvs_ReportChan(vc, nullptr, NVS_EVENT_CONNECT, MSG_LOGON_FAILED, CONNECT_ERR_NO_CHANNEL);
    nvs_CloseVideoChannel(vc);
    vc->m_iDisReason = DIS_REASON_NO_STREAM;
    vc->m_iDataState = NVS_DATA_REJECTED;
    return;
  }
  switch (vc->m_iDataState) {
    case NVS_DATA_CLOSED: {
      // Stays true for a stream with m_iNotWanted at 1: it makes no attempt, yet asks for
      // admission and runs into the same limit.
      bool failed = true;
      if (vc->m_iNotWanted != 1) {
        // During the backoff no admission is asked for and m_iTickCount stands still. With
        // m_iBackoff at 3, two ticks return here and the third attempts.
        if (++vc->m_iRetryTick < vc->m_iBackoff) return;
        vc->m_iRetryTick = 0;
        failed = !StreamAttempt(nvs, vc);
      }
      // StreamAttempt sets the count to 0 on success, so a stream just announced asks at once;
      // otherwise the request goes out at 0, 20, 40 and so on.
      if (vc->m_iTickCount % kAttemptTicks == 0) nvs_AskAdmission(vc, 0);
      if (vc->m_iTickCount++ > kGiveUpTicks && failed) {
        CloseWith(vc, DIS_REASON_CONNECT_ERR);
        nvs_SetUrgent(nvs, 0);
      }
      return;
    }
    case NVS_DATA_ANNOUNCED:
      if (vc->m_iTickCount++ > kGiveUpTicks) CloseWith(vc, DIS_REASON_NO_STREAM);
      return;
    case NVS_DATA_STREAMING:
      if (vc->m_iReportStage != 1 && vc->m_iReportStage != 2) {
        // Data came, but the device's stream header never did.
        if (vc->m_iTickCount++ > kGiveUpTicks) CloseWith(vc, 6);
      } else if (vc->m_iCloseRequest) {
        CloseWith(vc, DIS_REASON_HREATBEAT_TIMEOUT);
        vc->m_iCloseRequest = 0;
        vc->m_iNoDataSecs = 0;
        return;
      }
      // The state is read again because the CloseWith above may have changed it. While
      // m_iNotWanted stays 1, the closed stream asks for admission but does not connect.
      if (vc->m_iDataState == NVS_DATA_STREAMING && vc->m_iNotWanted == 1) {
        nvs_DisConnectVideo(vc);
        vc->m_iDisReason = DIS_REASON_BITRATE_OVERLOAD;
        if (vc->m_Connect && vc->m_Connect->connection_close) vc->m_Connect->connection_close(vc->m_Connect);
        vc->m_iDataState = NVS_DATA_CLOSED;
        vc->m_iReportStage = 0;
        ReportChanMsg(nullptr, vc, MSG_DATA_CONNECTING);
      }
      return;
    default:
      return;
  }
}

void ServeDevice(NvsItem *nvs) {
  switch (nvs->m_iLogonState) {
    case LOGON_RETRY:
      if (nvs->m_iPasswdErrTimseStat != kPasswdErrWait) {
        ServeLogonRetry(nvs);
        return;
      }
      ServeLogonWait(nvs);
      return;
    case LOGON_ING:
      ServeLogonWait(nvs);
      return;
    case LOGON_SUCCESS:
      // A heartbeat timeout goes before a logoff request, and either one ends the tick, so no
      // stream is served on a session being taken down.
      if (nvs->m_iHeartTimeout) {
        nvs_ResetSession(nvs);
        nvs->m_iDisReason = DIS_REASON_HREATBEAT_TIMEOUT;
        nvs->m_iHeartTimeout = 0;
        nvs->m_iHeartCount = 0;
        return;
      }
      if (nvs->m_iLogoffFlag) {
        NvsLogOff(nvs);
        return;
      }
      for (VideoChannel *vc = nvs->m_ptVideoChan, *next = nullptr; vc; vc = next) {
        next = vc->m_ptNext;
        ServeStream(nvs, vc);
      }
      return;
    default:
      return;
  }
}

// The device served in step i of a pass: the next urgent one from the
// rotation point, else the device at i.
NvsItem *Choose(int i, int num) {
  // Moving on before the search gives other urgent devices their turn. With num 4 and g_rotation
  // 1, slots 2, 3, 0, 1 are tried; a hit at 0 makes the next search start at 1. The hit takes the
  // step of slot i, and a device chosen twice in a pass counts two ticks.
  g_rotation = g_rotation + 1 >= num ? 0 : g_rotation + 1;
  for (int k = 0; k < num; ++k) {
    int idx = (g_rotation + k) % num;
    NvsItem *n = nvs_PoolSlot(idx);
    if (n && nvs_IsUrgent(n)) {
      g_rotation = idx;
      return n;
    }
  }
  return nvs_PoolSlot(i);
}

}  // namespace

void TskNvsStatProess(const std::atomic<bool> &stop) {
  thread_record_add("TskNvsStatProess");
  while (nvs_IsRunning() && !stop.load()) {
    const int64_t now = qxr_UptimeMs();
    const int num = nvs_GetNvsNum();
    bool any = false;
    for (int i = 0; i < num && !any; ++i) any = nvs_PoolSlot(i) != nullptr;
    for (int i = 0; i < num && any; ++i) {
      NvsItem *nvs = Choose(i, num);
      // A record locked by another thread is left for a later step or pass, and this one adds no
      // tick to its waits.
      if (!nvs || !nvs_WorkTryLock(nvs)) continue;
      // The pool may have handed the record to another device meanwhile:
      // serve only records in use.
      if (nvs_PoolSlot(nvs->m_iIndex) != nvs) {
        nvs_WorkUnlock(nvs);
        continue;
      }
      // Until this uptime the device is left out altogether: no logon step, no stream service and
      // no ticks.
      if (now < nvs->m_iLogonNextRetry) {
        nvs_WorkUnlock(nvs);
        continue;
      }
      nvs->m_iLogonNextRetry = 0;
      ServeDevice(nvs);
      nvs_NoteNetCost(nvs);
      nvs_WorkUnlock(nvs);
    }
    // Ticks count only while a device is in use; without one, the next
    // connect wakes the thread.
    qxr_Doze(any ? kTickMs : kIdleMs, QXR_WAKE_STATE);
  }
  QXR_LOGI("########################%s     EXIT#######################\n", __func__);
  thread_record_remove();
}

}  // namespace qxravlon
