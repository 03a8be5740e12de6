// Name lookup with a time-out: getaddrinfo runs on a pooled thread, and the
// caller waits on the record until the answer is there or time runs out.
// The record belongs to both; whichever lets go second frees it.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qorvex_log.h"
#include "qx_dvrmem.h"
#include "qx_net.h"
#include "qx_thread.h"
#include "qxtime.h"

namespace {

// Call this only when neither side can reach the record any more and the lock is released.
// m_pResult is null unless the lookup succeeded.
void FreeRecord(TIpByNameRecord *r) {
  if (r->m_pResult != nullptr) freeaddrinfo(r->m_pResult);
  pthread_cond_destroy(&r->m_tDone);
  pthread_mutex_destroy(&r->m_tLock);
  dvrFree(r);
}

// One side lets go; the record is freed when the other already has.
void LetGo(TIpByNameRecord *r) {
  pthread_mutex_lock(&r->m_tLock);
  if (r->m_iHandOver) {
    // The mutex lies inside the record, so it has to be unlocked before FreeRecord destroys it.
    pthread_mutex_unlock(&r->m_tLock);
    FreeRecord(r);
    return;
  }
  r->m_iHandOver = 1;
  pthread_mutex_unlock(&r->m_tLock);
}

void *_Thr_GetIpTask(void *arg) {
  TIpByNameRecord *r = static_cast<TIpByNameRecord *>(arg);
  struct addrinfo *result = nullptr;
  int rc = getaddrinfo(r->m_cHost, nullptr, &r->m_tHints, &result);
  if (rc != 0) {
    QORVEX_LOG(QX_LOG_ERROR, "%s(%d)>>>>>>>>>> getaddrinfo faild \n", __func__, __LINE__);
    result = nullptr;
  } else {
    QORVEX_LOG(QX_LOG_INFO, "%s(%d)>>>>>>>>>> getaddrinfo success\n", __func__, __LINE__);
  }
  // Result and status change under one lock, so a caller that sees QX_LOOKUP_FOUND also sees the
  // finished address list.
  pthread_mutex_lock(&r->m_tLock);
  r->m_pResult = result;
  r->m_iStatus = rc == 0 ? QX_LOOKUP_FOUND : QX_LOOKUP_FAILED;
  pthread_cond_broadcast(&r->m_tDone);
  pthread_mutex_unlock(&r->m_tLock);
  // From here on the record may be gone; if the caller gave up earlier, this call frees it
  // together with the late answer.
  LetGo(r);
  return nullptr;
}

}  // namespace

// Despite its name the call blocks, for up to timeoutSeconds, and returns 0 only if the answer
// came in time. On -1 `*recordOut` may still hold a record, after a time-out for example, so the
// caller must pass any non-null record to FreeIpByNameRecord.
int GetIpByNameAsync(const char *host, int timeoutSeconds, TIpByNameRecord **recordOut) {
  if (recordOut == nullptr) return -1;
  *recordOut = nullptr;
  // A longer name would be cut and resolve as another one.
  if (host == nullptr || timeoutSeconds <= 0 || strnlen(host, QX_HOST_NAME_MAX + 1) > QX_HOST_NAME_MAX)
    return -1;
  TIpByNameRecord *r = static_cast<TIpByNameRecord *>(dvrMalloc(sizeof *r, __FILE__, __LINE__));
  if (r == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "%s %d, error NULL \n", __func__, __LINE__);
    return -1;
  }
  std::memset(r, 0, sizeof *r);
  std::snprintf(r->m_cHost, sizeof r->m_cHost, "%s", host);
  r->m_tHints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  r->m_tHints.ai_socktype = SOCK_STREAM;
  r->m_iStatus = QX_LOOKUP_RUNNING;
  pthread_mutex_init(&r->m_tLock, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The wait must use the same clock as `until` below. A monotonic one keeps changes of the system
  // time from shortening or stretching the time-out.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&r->m_tDone, &attr);
  pthread_condattr_destroy(&attr);
  *recordOut = r;

  int64_t started = 0;
  qxt_get_uptime(&started);
  pthread_t job;
  if (CreateThreadInPool(&job, _Thr_GetIpTask, r) != 0) {
    r->m_iHandOver = 1;  // no job: the caller is the only holder
    // With the status no longer RUNNING, the wait loop below is skipped and the call fails at
    // once.
    r->m_iStatus = QX_LOOKUP_FAILED;
  }
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeoutSeconds;
  pthread_mutex_lock(&r->m_tLock);
  int waited = 0;
  // Looping on the status covers spurious wake-ups as well as an answer that arrived before the
  // wait began.
  while (r->m_iStatus == QX_LOOKUP_RUNNING && waited != ETIMEDOUT)
    waited = pthread_cond_timedwait(&r->m_tDone, &r->m_tLock, &until);
  // Read under the lock after the wait, so an answer that lands right at the deadline still
  // counts. A status still RUNNING ends as -1 while the job carries on with its own share of the
  // record.
  const int status = r->m_iStatus;
  pthread_mutex_unlock(&r->m_tLock);
  int64_t now = 0;
  qxt_get_uptime(&now);
  const int ret = status == QX_LOOKUP_FOUND ? 0 : -1;
  QORVEX_LOG(QX_LOG_INFO, "%s %d, iRet = %d, timeNew = %lld, timeStart = %lld _iTimeOut = %d\n", __func__,
             __LINE__, ret, static_cast<long long>(now), static_cast<long long>(started), timeoutSeconds);
  return ret;
}

void FreeIpByNameRecord(TIpByNameRecord *record) {
  if (record != nullptr) LetGo(record);
}

// Prefers the first IPv4 address and falls back to the first IPv6 one; familyOut, if given, gets 0
// or 1 to match. ipOut needs QX_IP_TEXT_SIZE bytes and is written only on success.
int GetIPbyDNSV2(const char *host, char *ipOut, int *familyOut) {
  if (host == nullptr || host[0] == '\0' || ipOut == nullptr) return -1;
  TIpByNameRecord *r = nullptr;
  if (GetIpByNameAsync(host, QX_DNS_TIMEOUT, &r) != 0) {
    QORVEX_LOG(QX_LOG_ERROR, "%s(%d)>>>>>>>>>> GetIpByNameAsync faild \n", __func__, __LINE__);
    // The record can be non-null even though the lookup failed; letting go here leaves a job that
    // is still running to free it.
    FreeIpByNameRecord(r);
    return -1;
  }
  const struct addrinfo *v4 = nullptr, *v6 = nullptr;
  // No lock is needed: the lookup has reported success, and the job does not change the list after
  // that.
  for (const struct addrinfo *a = r->m_pResult; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && v4 == nullptr) v4 = a;
    if (a->ai_family == AF_INET6 && v6 == nullptr) v6 = a;
  }
  int ret = -1;
  char text[QX_IP_TEXT_SIZE] = "";
  if (v4 != nullptr &&
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(v4->ai_addr)->sin_addr, text, sizeof text)) {
    QORVEX_LOG(QX_LOG_INFO, "%s(%d):cIPv4=%s\n", __func__, __LINE__, text);
    if (familyOut) *familyOut = 0;
    ret = 0;
  } else if (v6 != nullptr && inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(v6->ai_addr)->sin6_addr,
                                        text, sizeof text)) {
    QORVEX_LOG(QX_LOG_INFO, "%s(%d):cIPv6=%s\n", __func__, __LINE__, text);
    if (familyOut) *familyOut = 1;
    ret = 0;
  }
  // Copy before letting go, since v4 and v6 point into the list that is freed with the record.
  if (ret == 0) std::snprintf(ipOut, QX_IP_TEXT_SIZE, "%s", text);
  FreeIpByNameRecord(r);
  return ret;
}
