// The manager's threads and the channel table they walk.
//
// The table is changed only from the host's thread, but the threads read it
// concurrently: a thread takes a hold on a record under the table lock and
// drops it when done, and a record leaves the table only once no hold is
// left. The threads are joined on shut-down, so after inner_StopThreads none
// of them can touch a record and a later start never leaves two sets.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qx_thread.h"
#include "qxhost.h"
#include "thread_info.h"

namespace {

pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_tableCond = PTHREAD_COND_INITIALIZER;  // a hold was dropped
TIpChan *g_pIpChan[FEEDBAY_MAX_CHANNELS];
int g_iHolds[FEEDBAY_MAX_CHANNELS];  // threads holding the record of a slot

pthread_mutex_t g_listLock = PTHREAD_MUTEX_INITIALIZER;  // g_cFeedbayThreads

// Stop signal for the threads' pauses.
pthread_mutex_t g_stopLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_stopCond;
pthread_once_t g_stopOnce = PTHREAD_ONCE_INIT;

// Work for a thread that sleeps while it has none, under g_stopLock.
struct Wakeup {
  pthread_cond_t cond;
  bool pending;
};
Wakeup g_comWake;   // a serial-data record was written
Wakeup g_talkWake;  // a talk was asked for

constexpr int kMaxThreads = 8;
// A worker's sleep after a pass without packages, and its longest wait while
// no channel has anything to show.
constexpr long kWorkerPassUs = 4166;
constexpr long kWorkerIdleUs = 1000000;
// Preview work that came while the workers waited; under g_stopLock.
unsigned g_previewWakes = 0;
// Connection changes handed to the clock's thread; under g_stopLock.
unsigned g_connWakes = 0;
// The talk sender polls its fifos this often; talk audio comes in packages
// of tens of milliseconds.
constexpr long kTalkPassUs = 2000;
pthread_t g_threads[kMaxThreads];
int g_threadCount = 0;

void init_stop_cond() {
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&g_stopCond, &a);
  pthread_cond_init(&g_comWake.cond, &a);
  pthread_cond_init(&g_talkWake.cond, &a);
  pthread_condattr_destroy(&a);
}

bool running() { return __atomic_load_n(&gIpChanMan.m_iRunFlag, __ATOMIC_ACQUIRE) == 1; }

unsigned preview_wakes() {
  pthread_mutex_lock(&g_stopLock);
  const unsigned n = g_previewWakes;
  pthread_mutex_unlock(&g_stopLock);
  return n;
}

// Waits up to `us` while the manager runs; with `seen`, also ends at a wake
// counted in `counter` after that count. True when such a wake came.
bool wait_stop_cond(long us, const unsigned *seen, const unsigned *counter = &g_previewWakes) {
  pthread_once(&g_stopOnce, init_stop_cond);
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += us / 1000000;
  until.tv_nsec += (us % 1000000) * 1000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_nsec -= 1000000000;
    ++until.tv_sec;
  }
  pthread_mutex_lock(&g_stopLock);
  while (running() && (seen == nullptr || *counter == *seen)) {
    if (pthread_cond_timedwait(&g_stopCond, &g_stopLock, &until) == ETIMEDOUT) break;
  }
  const bool woken = seen != nullptr && *counter != *seen;
  pthread_mutex_unlock(&g_stopLock);
  return woken;
}

void wake(Wakeup *w) {
  pthread_once(&g_stopOnce, init_stop_cond);
  pthread_mutex_lock(&g_stopLock);
  w->pending = true;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&g_stopLock);
}

// Sleeps until woken or the manager stops. A wake that came after the
// caller last looked for work is never lost: it left `pending` set.
void wait_for_work(Wakeup *w) {
  pthread_mutex_lock(&g_stopLock);
  while (running() && !w->pending) pthread_cond_wait(&w->cond, &g_stopLock);
  w->pending = false;
  pthread_mutex_unlock(&g_stopLock);
}

// One line "pid\tppid\ttid\tname\n" into the thread list text.
void note_thread(const char *name) {
  pthread_mutex_lock(&g_listLock);
  size_t used = strnlen(g_cFeedbayThreads, sizeof g_cFeedbayThreads);
  if (used < sizeof g_cFeedbayThreads - 1)
    std::snprintf(g_cFeedbayThreads + used, sizeof g_cFeedbayThreads - used, "%d\t%d\t%lu\t%s\n",
                  static_cast<int>(getpid()), static_cast<int>(getppid()),
                  static_cast<unsigned long>(syscall(SYS_gettid)), name);
  pthread_mutex_unlock(&g_listLock);
}

// Channel worker k serves slots k, k + 4, k + 8 and k + 12 and skips a
// record that another thread holds locked. A pass with a package goes on at
// once, an idle one sleeps a frame's slice; while nothing is shown at all
// the worker waits until a display or ring is attached (or a second passes,
// which the keep-alive counts as the passes it stands for).
void *TskFeedbayProess(void *arg) {
  int k = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  ThrInfo_DoRecord("TskFeedbayProess", __LINE__, arg);
  char name[32];
  std::snprintf(name, sizeof name, "TskFeedbayProess%d", k);
  note_thread(name);
  inner_PreviewReset(k);
  int weight = 1;
  while (running()) {
    if (inner_PreviewHeld()) {
      inner_Pause(kWorkerPassUs);
      continue;
    }
    const unsigned wakes = preview_wakes();  // a wake during the pass is not lost
    const int next = inner_PreviewPass(k, weight);
    weight = 1;
    if (next == FEEDBAY_PASS_IDLE) {
      inner_Pause(kWorkerPassUs);
    } else if (next == FEEDBAY_PASS_NOTHING) {
      if (!wait_stop_cond(kWorkerIdleUs, &wakes)) weight = kWorkerIdleUs / kWorkerPassUs;
    }
  }
  ThrInfo_Clear();
  return nullptr;
}

long long mono_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

unsigned conn_wakes() {
  pthread_mutex_lock(&g_stopLock);
  const unsigned n = g_connWakes;
  pthread_mutex_unlock(&g_stopLock);
  return n;
}

// One-second clock of the manager: search countdown, restart of channels
// that deliver no data, and cleanup of orphaned second streams. Between its
// passes it makes the connection changes handed to it.
void *TskIpSerchTimer(void *arg) {
  ThrInfo_DoRecord("TskIpSerchTimer", __LINE__, arg);
  note_thread("TskIpSerchTimer");
  while (running()) {
    const long long next = mono_ms() + 1000;
    for (long long now = mono_ms(); running() && now < next; now = mono_ms()) {
      const unsigned seen = conn_wakes();
      if (wait_stop_cond(static_cast<long>(next - now) * 1000, &seen, &g_connWakes)) inner_ConnService();
    }
    if (running()) inner_TimerPass();
  }
  ThrInfo_Clear();
  return nullptr;
}

void *TskFeedbayTalk(void *arg) {
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, "%s, %d", "TskFeedbayTalk", __LINE__);
  ThrInfo_DoRecord("TskFeedbayTalk", __LINE__, arg);
  while (running()) {
    if (inner_TalkPass() > 0)
      inner_Pause(kTalkPassUs);
    else
      wait_for_work(&g_talkWake);  // nobody talks: sleep until a talk is asked for
  }
  ThrInfo_Clear();
  return nullptr;
}

void *TaskSendComDataToApp(void *arg) {
  ThrInfo_DoRecord("TaskSendComDataToApp", __LINE__, arg);
  while (running()) {
    // Records are handed on as they come; an empty ring is waited on.
    if (inner_ComPass() == 0) wait_for_work(&g_comWake);
  }
  ThrInfo_Clear();
  return nullptr;
}

// The no-video watcher does not register with the thread registry.
void *TskNoVideoWatch(void *) {
  while (running()) {
    inner_NoVideoPass();
    inner_Pause(1000000);
  }
  return nullptr;
}

int start(void *(*body)(void *), void *arg) {
  if (g_threadCount >= kMaxThreads) return -1;
  pthread_t t;
  if (__pthread_create(&t, nullptr, body, arg) != 0) return -1;
  g_threads[g_threadCount++] = t;
  return 0;
}

void log_error(const char *text) {
  if (qx_GetLogmanEnable()) qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, "%s", text);
}

}  // namespace

void inner_Pause(long us) { wait_stop_cond(us, nullptr); }

void inner_PreviewWake(void) {
  pthread_once(&g_stopOnce, init_stop_cond);
  pthread_mutex_lock(&g_stopLock);
  ++g_previewWakes;
  pthread_cond_broadcast(&g_stopCond);
  pthread_mutex_unlock(&g_stopLock);
}

void inner_ComWake(void) { wake(&g_comWake); }

void inner_ConnWake(void) {
  pthread_once(&g_stopOnce, init_stop_cond);
  pthread_mutex_lock(&g_stopLock);
  ++g_connWakes;
  pthread_cond_broadcast(&g_stopCond);
  pthread_mutex_unlock(&g_stopLock);
}

void inner_TalkWake(void) { wake(&g_talkWake); }

int inner_StartThreads(void) {
  pthread_once(&g_stopOnce, init_stop_cond);
  if (start(TskIpSerchTimer, nullptr) != 0) {
    log_error("pthread_create TskIpSerchTimer error\n");
    return -1;
  }
  for (intptr_t k = 0; k < FEEDBAY_DEVICE_THREADS; ++k) {
    if (start(TskFeedbayProess, reinterpret_cast<void *>(k)) != 0) {
      log_error("pthread_create TskFeedbayProess error\n");
      return -1;
    }
  }
  if (start(TskFeedbayTalk, nullptr) != 0) {
    log_error("pthread_create TskFeedbayTalk error\n");
    return -1;
  }
  g_ptComDataRingBuf = ringbuf_Create(FEEDBAY_COM_RING_SIZE, 1);
  if (g_ptComDataRingBuf == nullptr) return -1;
  if (qx_GetLogmanEnable())
    qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, "%s,%d, TaskSendComDataToApp ptComDataRingBuf:%p",
                   __func__, __LINE__, g_ptComDataRingBuf);
  if (start(TaskSendComDataToApp, nullptr) != 0) return -1;
  if (start(TskNoVideoWatch, nullptr) != 0) return -1;
  return 0;
}

void inner_StopThreads(void) {
  pthread_once(&g_stopOnce, init_stop_cond);
  pthread_mutex_lock(&g_stopLock);
  __atomic_store_n(&gIpChanMan.m_iRunFlag, 0, __ATOMIC_RELEASE);
  pthread_cond_broadcast(&g_stopCond);
  pthread_cond_broadcast(&g_comWake.cond);
  pthread_cond_broadcast(&g_talkWake.cond);
  pthread_mutex_unlock(&g_stopLock);
  for (int i = 0; i < g_threadCount; ++i) pthread_join(g_threads[i], nullptr);
  g_threadCount = 0;
  if (g_ptComDataRingBuf != nullptr) {
    ringbuf_Destroy(g_ptComDataRingBuf);
    g_ptComDataRingBuf = nullptr;
  }
}

int inner_ThreadCount(void) { return g_threadCount; }

void inner_ThreadListClear(void) {
  pthread_mutex_lock(&g_listLock);
  std::memset(g_cFeedbayThreads, 0, sizeof g_cFeedbayThreads);
  pthread_mutex_unlock(&g_listLock);
}

int inner_ThreadListCopy(char *buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  pthread_mutex_lock(&g_listLock);
  int n = std::snprintf(buf, static_cast<size_t>(size), "%s", g_cFeedbayThreads);
  pthread_mutex_unlock(&g_listLock);
  return n;
}

TIpChan *inner_ChanGet(int slot) {
  if (slot < 0 || slot >= FEEDBAY_MAX_CHANNELS) return nullptr;
  pthread_mutex_lock(&g_tableLock);
  TIpChan *chan = g_pIpChan[slot];
  if (chan != nullptr) ++g_iHolds[slot];
  pthread_mutex_unlock(&g_tableLock);
  return chan;
}

void inner_ChanPut(TIpChan *chan) {
  if (chan == nullptr) return;
  pthread_mutex_lock(&g_tableLock);
  // The slot cannot change while the record is held.
  if (--g_iHolds[chan->m_iSlot] == 0) pthread_cond_broadcast(&g_tableCond);
  pthread_mutex_unlock(&g_tableLock);
}

int inner_ChanSlotOf(TIpChan *chan) {
  if (chan == nullptr) return -1;
  pthread_mutex_lock(&g_tableLock);
  int slot = -1;
  for (int i = 0; i < FEEDBAY_MAX_CHANNELS; ++i)
    if (g_pIpChan[i] == chan) slot = i;
  pthread_mutex_unlock(&g_tableLock);
  return slot;
}

int inner_ChanInsert(TIpChan *chan) {
  pthread_mutex_lock(&g_tableLock);
  int slot = -1;
  int limit = gIpChanMan.m_iMaxChanNum > 0 && gIpChanMan.m_iMaxChanNum < FEEDBAY_MAX_CHANNELS
                  ? gIpChanMan.m_iMaxChanNum
                  : FEEDBAY_MAX_CHANNELS;
  for (int i = 0; i < limit && slot < 0; ++i)
    if (g_pIpChan[i] == nullptr) slot = i;
  if (slot >= 0) {
    // A slot freed by a destroy is taken again: nothing of the channel that
    // had it (its seconds without data, say) counts for this one. No thread
    // holds a free slot, and the table lock orders these before the holds.
    inner_TimerSlotFresh(slot);
    inner_AlarmSlotFresh(slot);
    chan->m_iSlot = slot;
    g_pIpChan[slot] = chan;
  }
  pthread_mutex_unlock(&g_tableLock);
  return slot;
}

void inner_ChanRemove(TIpChan *chan) {
  pthread_mutex_lock(&g_tableLock);
  for (int i = 0; i < FEEDBAY_MAX_CHANNELS; ++i) {
    if (g_pIpChan[i] != chan) continue;
    g_pIpChan[i] = nullptr;
    while (g_iHolds[i] > 0) pthread_cond_wait(&g_tableCond, &g_tableLock);
  }
  pthread_mutex_unlock(&g_tableLock);
}

int inner_ChanCount(void) {
  pthread_mutex_lock(&g_tableLock);
  int n = 0;
  for (TIpChan *c : g_pIpChan) n += c != nullptr;
  pthread_mutex_unlock(&g_tableLock);
  return n;
}
