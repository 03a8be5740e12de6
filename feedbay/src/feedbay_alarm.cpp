// Alarm objects: the host's alarm framework polls them from its own thread
// while the plug-ins' threads write the latches they answer from (shared
// words of the record); the motion latch is read and cleared in one
// exchange.
#include <cstring>
#include <initializer_list>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost_vca.h"

// Gives each channel its set of alarm objects, each carrying the state function chosen from its
// type. A poll goes through that pointer to the channel record, where the functions read latches
// that other code writes. Video loss is worked out anew from the record and from no-data counters
// shared by slot, then debounced across polls. Objects exist from inner_CreateAlarms until
// inner_FreeAlarms, and lookups by id hand out the stored pointers, so the host must stop using
// them before they are freed.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

namespace {

// Video-loss debounce: one counter per channel-table slot.
int32_t g_iVLostDebounce[FEEDBAY_MAX_CHANNELS];

}  // namespace

// The slot is used as given, without the clamp of slot_index, so the caller must pass one inside
// the table.
void inner_AlarmSlotFresh(int slot) { __atomic_store_n(&g_iVLostDebounce[slot], 0, __ATOMIC_RELAXED); }

namespace {

int ld(const int32_t &w) { return __atomic_load_n(&w, __ATOMIC_RELAXED); }

int state_zero(TAlarm *) { return 0; }

int state_alarm_in(TAlarm *o) { return o && o->m_pChan ? o->m_pChan->m_iAlarmIn.load() : 0; }

int state_motion(TAlarm *o) {
  if (o == nullptr || o->m_pChan == nullptr) return 0;
  // A poll consumes the motion: the next one answers 0 until the latch is written again. A
  // separate load and store could wipe out a motion that arrived between them.
  return o->m_pChan->m_iMotion.exchange(0);
}

int state_vehicle(TAlarm *o) { return o && o->m_pChan ? o->m_pChan->m_iVehicleMotion.load() : 0; }

int state_cover(TAlarm *o) {
  if (o == nullptr || o->m_pChan == nullptr) return 0;
  TIpChan *c = o->m_pChan;
  if (inner_ChanEnabled(c) == 0 || c->m_iSata.load() != 2) return 0;
  return c->m_iVideoCover.load();
}

int slot_index(const TIpChan *c) {
  int s = c->m_iSlot;
  // Out-of-range slots share the first or last entry instead of indexing outside the tables.
  return s < 0 ? 0 : (s >= FEEDBAY_MAX_CHANNELS ? FEEDBAY_MAX_CHANNELS - 1 : s);
}

// The loss code before debouncing; 0 when video is there.
int video_loss_code(TAlarm *o) {
  TIpChan *c = o->m_pChan;
  if (inner_ChanEnabled(c) == 0) return 0;
  // Cleared first so that only the no-data code 0x41 leaves a detail behind; the other codes
  // answer with 0 here.
  __atomic_store_n(&o->m_iDetail, 0, __ATOMIC_RELAXED);
  const int live = __atomic_load_n(&g_iIpChanLive, __ATOMIC_RELAXED);
  // The threshold grows with the live channels but has a floor of 120: 10 live channels give 120,
  // 30 give 150.
  const int threshold = 5 * live > 120 ? 5 * live : 120;
  const int slot = slot_index(c);
  for (int stream = 0; stream < 2; ++stream) {
    if (__atomic_load_n(&g_iNoData[slot][stream], __ATOMIC_RELAXED) >= threshold) {
      int64_t since = __atomic_load_n(&g_llNoDataSince[slot][stream], __ATOMIC_RELAXED);
      __atomic_store_n(&o->m_iDetail, static_cast<int32_t>(since), __ATOMIC_RELAXED);
      return 0x41;
    }
  }
  // Tested after the no-data counters, so a channel in state 2 can still report 0x41. Below, a
  // command failure takes precedence over the video-loss flag, and 0x31 covers what remains.
  if (c->m_iSata.load() == 2) return 0;
  if (c->m_iCmdFailReason.load() == 1) return 0x21;
  if (c->m_iVideoLoss.load() == 1) return 0x11;
  return 0x31;
}

int state_video_loss(TAlarm *o) {
  if (o == nullptr || o->m_pChan == nullptr) return 0;
  int32_t &counter = g_iVLostDebounce[slot_index(o->m_pChan)];
  const int code = video_loss_code(o);
  if (code == 0) {
    __atomic_store_n(&counter, 0, __ATOMIC_RELAXED);
    return 0;
  }
  const int limit = __atomic_load_n(&g_iVLostCnt, __ATOMIC_RELAXED);
  int n = ld(counter);
  // Counts consecutive polls with a loss, whatever their code. With a limit of 3, two polls answer
  // 0 and the third gives the code. The count stops at the limit, so a long loss can't overflow
  // it, and a limit of 0 reports at once.
  if (n < limit) n = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
  return n >= limit ? code : 0;
}

// Column of the smart-alarm state table that a rule's event type reads; -1
// for the types that answer 0, -2 for the pair of columns 9 and 17.
int rule_column(int type) {
  switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 10: case 16: case 18:
    case 20: case 22: case 28: case 30:
      return type;
    // From here the column differs from the type: type 15 reads column 14, while type 14 reads 13.
    case 14: return 13;
    case 15: return 14;
    case 9: case 17: return -2;
    default: return -1;
  }
}

int state_vca_rule(TAlarm *o) {
  if (o == nullptr || o->m_pChan == nullptr || o->m_iRule < 0 || o->m_iRule > 13) return 0;
  TIpChan *c = o->m_pChan;
  if (c->m_iSata.load() == 0 || c->m_iVcaEnable.load() != 2) return 0;
  // The type is asked for on each poll, so the column follows a rule whose event type changes.
  const int col = rule_column(vca_GetChanRuleEventType(c->m_iLogicNo, 0, o->m_iRule));
  const qx::Shared<int32_t> *row = c->m_iSmartState[o->m_iRule];
  if (col == -1) return 0;
  if (col == -2) {
    int a = row[9].load(), b = row[17].load();
    return a > b ? a : b;
  }
  return row[col].load();
}

TAlarmStateFn state_of(int type) {
  switch (type) {
    case TALARM_ALARM_IN: return state_alarm_in;
    case TALARM_MOTION: return state_motion;
    case TALARM_VIDEO_LOSS: return state_video_loss;
    case TALARM_VCA_RULE: return state_vca_rule;
    case TALARM_VIDEO_COVER: return state_cover;
    case TALARM_VEHICLE_MOTION: return state_vehicle;
    default: return state_zero;
  }
}


}  // namespace

TAlarm *feedbay_NewAlarm(int type, TIpChan *chan) {
  auto *o = static_cast<TAlarm *>(feedbay_alloc(sizeof(TAlarm)));
  if (o == nullptr) return nullptr;
  o->m_iType = type;
  // Unknown types get state_zero, so the pointer is never null.
  o->m_pGetState = state_of(type);
  if (type == TALARM_VCA_RULE) o->m_pGetInfo = feedbay_GetAlertAlmInfo;
  if (type == TALARM_ALARM_IN) o->m_pSetAlarm = feedbay_SetPortAlarm;
  o->m_pChan = chan;
  LOGI("ptThis->m_iType = %d", type);
  return o;
}

void inner_CreateAlarms(TIpChan *chan) {
  // The position here is the index in m_pAlarm, so the order must agree with the FEEDBAY_ALARM_
  // constants used for lookups.
  static const int kFirst[] = {TALARM_MOTION, TALARM_VEHICLE_MOTION, TALARM_VIDEO_LOSS,
                               TALARM_ALARM_IN, TALARM_VIDEO_COVER};
  for (int i = 0; i < 5; ++i) chan->m_pAlarm[i] = feedbay_NewAlarm(kFirst[i], chan);
  for (int stream = 0; stream < 2; ++stream)
    for (int rule = 0; rule < 14; ++rule) {
      TAlarm *o = feedbay_NewAlarm(TALARM_VCA_RULE, chan);
      if (o != nullptr) {
        o->m_iStream = stream;
        o->m_iRule = rule;
      }
      // A failed allocation is stored as null, which feedbay_GetTAlarmInstance answers with -1.
      chan->m_pAlarm[FEEDBAY_ALARM_VCA(stream, rule)] = o;
    }
  chan->m_pAlarm[FEEDBAY_ALARM_NONE] = feedbay_NewAlarm(TALARM_NONE, chan);
  auto reg = inner_Cb<int (*)(int, int, void *)>(gIpChanMan.m_pCbAlarmer);
  TAlarm *input = chan->m_pAlarm[FEEDBAY_ALARM_INPUT];
  if (reg != nullptr && input != nullptr) reg(chan->m_iLogicNo, TALARM_ALARM_IN, input);
}

void inner_FreeAlarms(TIpChan *chan) {
  for (TAlarm *&o : chan->m_pAlarm) {
    if (o != nullptr) feedbay_free(o);
    // Nulling the entry makes a second call harmless.
    o = nullptr;
  }
}

void inner_ClearAlarmState(TIpChan *c, bool vehicle) {
  for (qx::Shared<int32_t> *w : {&c->m_iAlarmIn, &c->m_iMotion, &c->m_iVideoCover}) w->store(0);
  if (vehicle) c->m_iVehicleMotion.store(0);
  for (auto &row : c->m_iSmartState) qx::FillEach(row, 0, 99);
  for (auto &row : c->m_iSmartCount) qx::FillEach(row, 0, 99);
}

void *inner_AlarmInObject(TIpChan *chan) {
  return chan != nullptr ? chan->m_pAlarm[FEEDBAY_ALARM_INPUT] : nullptr;
}

int feedbay_GetTAlarmInstance(void *request, TIpChan *chan) {
  if (request == nullptr || chan == nullptr) return -1;
  auto *req = static_cast<TAlarmRequest *>(request);
  const int32_t id = req->m_iId;
  TAlarm *o = nullptr;
  if (id == FEEDBAY_ALARM_ID_COVER) {
    o = chan->m_pAlarm[FEEDBAY_ALARM_COVER];
  } else if (id >= FEEDBAY_ALARM_ID_VCA) {
    // Low bytes 01 00 05 mean stream 1, rule 5. A stream or rule out of range falls back to 0, but
    // a nonzero middle byte is refused.
    int stream = (id >> 16) & 0xff, middle = (id >> 8) & 0xff, rule = id & 0xff;
    if (middle != 0) return -1;
    if (stream >= 2) stream = 0;
    if (rule >= 14) rule = 0;
    o = chan->m_pAlarm[FEEDBAY_ALARM_VCA(stream, rule)];
  }
  if (o == nullptr) return -1;
  req->m_pAlarm = o;
  return 0;
}

void *feedbay_GetAlertAlmInfo(TAlarm *obj) {
  LOGI(" %s : %d ", __func__, __LINE__);
  if (obj == nullptr || obj->m_pChan == nullptr) return nullptr;
  return obj->m_pChan->m_iAlertAlarm;  // the host reads the 24-byte block
}

int feedbay_SetPortAlarm(int what, void *value, TAlarm *obj) {
  LOGI("%s\n", "feedbay_SetPortAlarm");
  if (what != 0 && what != 1) return 0;
  TIpChan *c = obj != nullptr ? obj->m_pChan : nullptr;
  if (c == nullptr) return -1;
  // The link must outlive the plug-in call: while it counts as a user of the handle,
  // inner_Disconnect on another thread waits before disconnecting.
  SlotLink link(c);
  if (!link || c->m_iSata.load() != 2) return -1;
  return what == 0 ? feedbay_module_SetInportEnable(link.module, link.handle, value)
                   : feedbay_module_SetInputAlarmMode(link.module, link.handle, value);
}
