// Passes of the manager's periodic threads: the one-second clock (search
// countdown, no-data restart, orphaned second streams), the talk sender, the
// serial-data forwarder and the no-video watcher. The threads reach records
// only through the table's holds.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "other_osd.h"
#include "qx_log.h"
#include "qxhost.h"
#include "qxhost_datacenter.h"

#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

int32_t g_iNoData[FEEDBAY_MAX_CHANNELS][2];
int64_t g_llNoDataSince[FEEDBAY_MAX_CHANNELS][2];
int32_t g_iVLostCnt = 40;

namespace {

int g_iNoVideoLatch[FEEDBAY_MAX_CHANNELS];
constexpr int kTalkBudget = 5;  // packages per pass over all channels

// What the plug-in made of a talk start (the record's talk wait word): a
// start it took is ended at the plug-in too when the manager gives up on it.
constexpr int kTalkNotTaken = 0;  // refused (or none asked)
constexpr int kTalkAsking = 1;    // its Talk slot has not answered yet
constexpr int kTalkTaken = 2;

}  // namespace

void inner_TimerSlotFresh(int slot) {
  for (int stream = 0; stream < 2; ++stream) {
    __atomic_store_n(&g_iNoData[slot][stream], 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_llNoDataSince[slot][stream], 0, __ATOMIC_RELAXED);
  }
  g_iNoVideoLatch[slot] = 0;
}

namespace {

// Adds one second to a no-data counter; true when it reaches a multiple of
// the limit (the counter then stays at the limit).
bool count_no_data(int slot, int stream, int limit) {
  int32_t &n = g_iNoData[slot][stream];
  int v = __atomic_add_fetch(&n, 1, __ATOMIC_RELAXED);
  if (v == 1) __atomic_store_n(&g_llNoDataSince[slot][stream], time(nullptr), __ATOMIC_RELAXED);
  if (v < limit || v % limit != 0) return false;
  __atomic_store_n(&n, limit, __ATOMIC_RELAXED);
  return true;
}

// A channel whose connection another thread is changing is left for the
// next second: the clock's pass never waits for a channel.
void no_data_check(int slot, int limit) {
  Held h(slot);
  TIpChan *c = h.c;
  if (c == nullptr || c->m_iHeartExempt.load() == 1 || !inner_ConnTry(c)) return;
  if (inner_ChanEnabled(c) == 0 || inner_ServerType(c) == NVS_MODULE_PUSH) {
    __atomic_store_n(&g_iNoData[slot][0], 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_iNoData[slot][1], 0, __ATOMIC_RELAXED);
  } else {
    if (count_no_data(slot, 0, limit)) {
      const bool sub = c->m_pSIpChan.load() != nullptr;
      if (sub) LOGI("%s, %d, appchan", "IpcHeartbeatsCheck", __LINE__);
      inner_StopVenc(c);
      inner_StartVenc(c, 1);
      if (sub) inner_StartSubStream(c);
    }
    if (c->m_pSIpChan.load() != nullptr && count_no_data(slot, 1, limit)) inner_StartSubStream(c);
  }
  inner_ConnLeave(c);
}

// A second stream whose main stream lost its connection goes away.
void orphan_check(int slot) {
  Held h(slot);
  TIpChan *c = h.c;
  if (c == nullptr || !inner_ConnTry(c)) return;
  TIpChan *s = c->m_pSIpChan.load();
  if (c->m_iSata.load() != 2 && s != nullptr && s->m_iSata.load() == 2) inner_DropClone(c, &c->m_pSIpChan, 1);
  inner_ConnLeave(c);
}

long long now_ms() { return inner_NowMs(); }

bool running() { return __atomic_load_n(&gIpChanMan.m_iRunFlag, __ATOMIC_ACQUIRE) == 1; }

}  // namespace

void inner_ConnService(void) {
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS; ++slot) {
    Held h(slot);
    // Letting go makes the changes; a busy lock's holder makes them itself.
    if (h.c != nullptr && inner_ConnPending(h.c) && inner_ConnTry(h.c)) inner_ConnLeave(h.c);
  }
}

int inner_NoDataLimit(void) {
  int live = __atomic_load_n(&g_iIpChanLive, __ATOMIC_RELAXED);
  int base = 5 * live > 120 ? 5 * live : 120;
  return base + __atomic_load_n(&g_iVLostCnt, __ATOMIC_RELAXED) + 10;
}

void inner_TimerPass(void) {
  inner_ConnService();
  auto gate = inner_Cb<int (*)(void)>(g_pCbTimerGate);
  if (gate != nullptr && gate() != 0) return;
  inner_SearchTick();
  if (!running()) return;
  const int limit = inner_NoDataLimit();
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS && running(); ++slot) no_data_check(slot, limit);
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS && running(); ++slot) orphan_check(slot);
}

// Talk -----------------------------------------------------------------------

// The talk state, the fifo's binding and the centre change together under
// the record mutex: a talk ended from a plug-in's thread while a start is
// under way leaves neither a bound fifo nor a centre behind.
int inner_TalkStart(TIpChan *chan, void *arg) {
  SlotLink link(chan);
  LOGI("inner_IpchnStartTalk %p %p %d", static_cast<void *>(link.module), link.handle, chan->m_iTalkState.load());
  if (!link || arg == nullptr) return -1;
  void *centre;
  std::memcpy(&centre, arg, sizeof centre);
  long long deadline;
  {
    ChanLock lock(chan);
    if (chan->m_iTalkState.load() != 0) return -1;
    // 2: asked for, until the camera confirms or the deadline passes.
    deadline = now_ms() + FEEDBAY_TALK_CONFIRM_MS;
    chan->m_llTalkDeadline.store(deadline);
    chan->m_iTalkWait.store(kTalkAsking);
    datacenter_BindFifo(chan->m_pTalkFifo, centre);
    chan->m_pTalkCenter.store(centre);
    chan->m_iTalkState.store(2, std::memory_order_release);
  }
  inner_TalkWake();
  const int rc = feedbay_module_Talk(link.module, link.handle, chan, 1);
  {
    // The deadline names this start: another one begins only after this
    // one ended, later.
    ChanLock lock(chan);
    if (chan->m_iTalkState.load() != 0 && chan->m_llTalkDeadline.load() == deadline)
      chan->m_iTalkWait.store(rc == 0 ? kTalkTaken : kTalkNotTaken);
  }
  return rc;
}

int inner_TalkStop(TIpChan *chan) {
  SlotLink link(chan);
  if (!link) return -1;
  {
    ChanLock lock(chan);
    if (chan->m_iTalkState.load() == 0) return -1;
    inner_TalkEnd(chan);
  }
  return feedbay_module_Talk(link.module, link.handle, chan, 0);
}

void inner_TalkEnd(TIpChan *chan) {
  ChanLock lock(inner_MainOf(chan));
  chan->m_iTalkState.store(0, std::memory_order_release);
  if (chan->m_pTalkFifo == nullptr) return;
  // The centre is the host's: once the talk ended it is not touched again.
  void *centre = chan->m_pTalkCenter.exchange(nullptr);
  if (centre != nullptr) datacenter_UnBindFifo(chan->m_pTalkFifo, centre);
  datacenter_ClearFifo(chan->m_pTalkFifo);
}

namespace {

// A start the camera has not confirmed by its deadline is dropped. One the
// plug-in took is ended there first, as a stop ends it (the plug-in's talk
// would live on, and keep its device from talking, until its stream
// dropped), with no record lock held; the start is dropped once that is
// done, unless it ended meanwhile. Until then a new start is refused as
// while the start was waiting, and after it the device is free.
void talk_give_up(TIpChan *c) {
  long long deadline;
  int wait;
  {
    ChanLock lock(c);
    if (c->m_iTalkState.load() != 2) return;
    deadline = c->m_llTalkDeadline.load();
    wait = c->m_iTalkWait.load();
  }
  if (wait == kTalkAsking) return;  // the next pass, once the plug-in answered
  LOGI("%s(%d): channel %d: talk not confirmed, dropped", __func__, __LINE__, c->m_iChanNo);
  if (wait == kTalkTaken) {
    SlotLink link(c);
    if (link) feedbay_module_Talk(link.module, link.handle, c, 0);
  }
  ChanLock lock(c);
  if (c->m_iTalkState.load() != 0 && c->m_llTalkDeadline.load() == deadline) inner_TalkEnd(c);
}

}  // namespace

int inner_TalkPass(void) {
  int budget = kTalkBudget;
  int talking = 0;
  const long long now = now_ms();
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS; ++slot) {
    Held h(slot);
    TIpChan *c = h.c;
    if (c == nullptr) continue;
    const int state = c->m_iTalkState.load(std::memory_order_acquire);
    if (state == 0) continue;
    ++talking;
    if (state == 2) {
      if (now >= c->m_llTalkDeadline.load()) talk_give_up(c);
      continue;
    }
    SlotLink link(c);
    while (link && budget > 0) {
      void *pkg = datacenter_GetPackFromFifo(c->m_pTalkFifo);
      if (pkg == nullptr) break;
      --budget;
      uint32_t bytes;
      std::memcpy(&bytes, pkg, sizeof bytes);
      feedbay_module_SendTalkData(link.module, link.handle, static_cast<char *>(pkg) + DATACENTER_PACK_HEAD,
                                  static_cast<int>(bytes));
      datacenter_PackageRelease(pkg);
    }
  }
  return talking;
}

// Serial data ----------------------------------------------------------------

int inner_ComPass(void) {
  void *ring = g_ptComDataRingBuf;
  if (ring == nullptr || ringbuf_DataSize(ring) < static_cast<int>(sizeof(ComDataRecord))) return 0;
  ComDataRecord r;
  if (ringbuf_Read(sizeof r, &r, ring) != static_cast<int>(sizeof r)) return 0;
  r.m_cData[sizeof r.m_cData - 1] = '\0';
  LOGI("%s,%d, TaskSendComDataToApp ptComDataRingBuf:%p, iSize:%d,chn:%d, comId:%d, length:%d, buf:%s",
       __func__, __LINE__, ring, static_cast<int>(sizeof r), r.m_iChn, r.m_iComId, r.m_iLength,
       r.m_cData);
  auto cb = inner_Cb<int (*)(int, int, int, char *)>(gIpChanMan.m_pCbSerial);
  if (cb != nullptr) cb(r.m_iChn, r.m_iComId, r.m_iLength, r.m_cData);
  return 1;
}

// No video -------------------------------------------------------------------

void inner_NoVideoPass(void) {
  for (int slot = 0; slot < FEEDBAY_MAX_CHANNELS; ++slot) {
    Held h(slot);
    TIpChan *c = h.c;
    if (c == nullptr) continue;
    ChanTry lock(c);
    if (!lock.held()) continue;
    int &latch = g_iNoVideoLatch[slot];
    const int display = c->m_iDisplayEnable.load();
    if (display == 0 && latch == 0) {
      for (int i = 0; i < c->m_iTVoNum.load() && i < 16; ++i) inner_ShowNoVideo(c, i);
      latch = 1;
    } else if (display == 1 && latch == 1) {
      latch = 0;
      if (c->m_iSata.load() != 2 && inner_Configured(c)) {
        for (int i = 0; i < c->m_iTVoNum.load() && i < 16 && c->m_iNoVideo.load() != 1; ++i) {
          c->m_iNoVideo.store(1);
          const int logic = c->m_iLogicNo;
          inner_Defer([logic] {
            auto cb = inner_Cb<int (*)(int, int)>(g_pCbNoVideo);
            if (cb != nullptr) cb(logic, 1);
          });
        }
      }
    }
  }
}

// A display whose decoder still shows pictures keeps them.
void inner_ShowNoVideo(TIpChan *c, int display) {
  TVdecChan *dec = c->m_pVDecChan.load();
  if (dec != nullptr && dec->GetStatus(dec) != 0) return;
  inner_VoStatus(c->m_tVoBin[display].m_pVo, TVO_STATUS_NO_VIDEO);
}

