// Attribute queries answered from what the device's messages keep in the
// parameter and device records, and the session request: one value asked
// from the device under a session number, answered into one of eight
// slots while the requester waits on a timed condition.
#include <pthread.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_settings.h"
#include "device/device.h"
#include "device/outbox.h"
#include "device/param.h"
#include "qx_string.h"

namespace qxravlon {

namespace {

constexpr int kDomeRecords = 9;
constexpr int kDomeRecordBytes = 80;
// Sizes copied whole into the caller's `out`. The query passes no buffer size, so the caller must
// provide at least this much for the id it asks.
constexpr int kFeatureModuleBytes = 196;
constexpr int kSmdAreaBytes = 292;
constexpr int kAudioClipRecord = 84;
constexpr int kTimerRecordSize = 16;
constexpr int kRebootWeekdayKind = 5;
constexpr int kRebootTimeKind = 0x83;
constexpr int kAutoRebootAttr = 0x18;
// Ids of the plug-in's own that the manager's list does not name.
constexpr int kSmartAlertAttr = 0x70e;    // pointer to the smart-alert settings
constexpr int kSolarCalendarAttr = 0x6008;
constexpr int kVcaParamAttr = 0x9020;     // pointer to the analytics parameters

// One lock and condition for the session blocks of all devices: answers
// are rare and each waiter checks its own slot.
struct SessionSync {
  // Guards the slots, the session counter and the list of supported types of each device.
  pthread_mutex_t lock;
  pthread_cond_t cond;
  SessionSync() {
    pthread_mutex_init(&lock, nullptr);
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // The deadline in nvs_ComEnable_WaitReply is taken from the same clock; the two must match. A
    // change of the wall clock then neither shortens nor stretches a wait.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &a);
    pthread_condattr_destroy(&a);
  }
};
SessionSync &Sync() {
  static SessionSync *s = new SessionSync;  // used by threads until the process ends
  return *s;
}

// The mutex is not recursive. The functions ending in Locked expect a Guard in the caller, while
// the nvs_ComEnable_ functions take their own and must not be called with one held.
struct Guard {
  Guard() { pthread_mutex_lock(&Sync().lock); }
  ~Guard() { pthread_mutex_unlock(&Sync().lock); }
};

// Session -1 marks a free slot, and a value below zero means not answered yet.
void ClearSlot(ComEnableSlot &s) { s = ComEnableSlot{-1, 0, -1, 0}; }

// Index of the slot of `sessionId`, the lock held.
int FindLocked(int sessionId, const NvsItem *block) {
  // Asked for -1, this returns the first free slot, so a caller looking for a real session must
  // keep negative numbers out.
  for (int i = 0; i < NVS_COMENABLE_SLOTS; ++i)
    if (block->m_stComEnable[i].m_iSessionId == sessionId) return i;
  return -1;
}

// Takes the slot away even if its requester still waits; that one no longer finds its session and
// runs into its timeout.
int FreeOldestLocked(NvsItem *block) {
  int oldest = -1;
  // With <= a tie goes to the higher index: filing times 40, 12, 12 free slot 2. A cleared slot
  // has time 0 and so counts as older than one filed later.
  for (int i = 0; i < NVS_COMENABLE_SLOTS; ++i)
    if (oldest < 0 || block->m_stComEnable[i].m_iReserved <= block->m_stComEnable[oldest].m_iReserved) oldest = i;
  if (oldest >= 0) ClearSlot(block->m_stComEnable[oldest]);
  return oldest;
}

int CheckLocked(int sessionId, const NvsItem *block, int type) {
  int i = FindLocked(sessionId, block);
  if (i < 0) return -1;
  const ComEnableSlot &s = block->m_stComEnable[i];
  // An answer of another type or with a negative value does not count, and the requester goes on
  // waiting.
  return s.m_iEnableID == type && s.m_iEnableValue >= 0 ? i : -1;
}

bool TypeSupported(const NvsItem *nvs, int type) {
  // Zero marks an unused entry, so type 0 is never supported.
  for (int t : nvs->m_iComEnableTypes)
    if (t != 0 && t == type) return true;
  return false;
}

template <typename T>
void CopyOut(void *out, const T &src) {
  std::memcpy(out, &src, sizeof src);
}

void CopyText(void *out, const char *text, size_t max) {
  char *o = static_cast<char *>(out);
  // The copy may fill max characters and a terminator, so the caller's buffer needs max + 1 bytes:
  // 40 for the MAC, 32 for the factory id.
  qx_strncpy(o, static_cast<int>(max + 1), text, static_cast<int>(max));
}

}  // namespace

int nvs_ComEnable_Init(NvsItem *block) {
  if (!block) return -1;
  Guard g;
  std::memset(block->m_iComEnableTypes, 0, sizeof block->m_iComEnableTypes);
  // Makes the first number that nvs_ComEnable_NewSessionId hands out 0.
  block->m_iComEnableSession = -1;
  for (ComEnableSlot &s : block->m_stComEnable) ClearSlot(s);
  return -1;
}

int nvs_ComEnable_FindSlot(int sessionId, NvsItem *block) {
  if (!block) return -1;
  Guard g;
  return FindLocked(sessionId, block);
}

int nvs_ComEnable_ClearSlot(ComEnableSlot *slot) {
  if (!slot) return -1;
  Guard g;
  ClearSlot(*slot);
  return 0;
}

int nvs_ComEnable_FreeOldest(NvsItem *block) {
  if (!block) return -1;
  Guard g;
  return FreeOldestLocked(block);
}

int nvs_ComEnable_NewSessionId(NvsItem *block) {
  if (!block) return -1;
  Guard g;
  block->m_iComEnableSession = block->m_iComEnableSession < 0 ? 0 : block->m_iComEnableSession + 1;
  // Wraps one step before the counter could overflow. Numbers run from 0 to INT32_MAX - 1 and
  // never become -1, which would look like a free slot.
  if (block->m_iComEnableSession == INT32_MAX) block->m_iComEnableSession = 0;
  return block->m_iComEnableSession;
}

int nvs_ComEnable_AddCmd2CtrlBuf(int sessionId, NvsItem *block) {
  if (!block) return -1;
  Guard g;
  int idx = FindLocked(-1, block);
  if (idx < 0) {
    QXR_LOGI("%s %d iIdx = %d find nothing", __func__, __LINE__, idx);
    // With all slots taken the oldest request gives way, so a new one is not refused because
    // earlier ones were never answered.
    idx = FreeOldestLocked(block);
    if (idx < 0) {
      QXR_LOGI("%s %d iIdx = %d free nothing", __func__, __LINE__, idx);
      return -1;
    }
  }
  QXR_LOGI("%s %d iIdx = %d", __func__, __LINE__, idx);
  ComEnableSlot &s = block->m_stComEnable[idx];
  ClearSlot(s);
  s.m_iSessionId = sessionId;
  s.m_iReserved = static_cast<int32_t>(qxr_UptimeSec());  // filing time: the oldest is reused first
  QXR_LOGI("%s %d iRet = %d", __func__, __LINE__, 0);
  return 0;
}

int nvs_ComEnable_CheckReply(int sessionId, NvsItem *block, int type) {
  if (!block) return -1;
  Guard g;
  return CheckLocked(sessionId, block, type);
}

int nvs_ComEnable_WaitReply(int sessionId, NvsItem *block, int type) {
  if (!block) return -1;
  const int ms = NVS_SESSION_WAIT_MS / qxr_TimeScale();
  // The deadline is absolute and set once, so wake-ups meant for other sessions do not prolong the
  // wait.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += ms / 1000;
  end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Carries into the seconds: 700000000 ns plus 500 ms gives 1200000000, kept as 200000000 and one
  // second more. pthread_cond_timedwait refuses 1000000000 or above with EINVAL, which the loop
  // below does not take for a timeout, so it would spin.
  if (end.tv_nsec >= 1000000000L) {
    end.tv_nsec -= 1000000000L;
    ++end.tv_sec;
  }
  Guard g;
  for (;;) {
    // Looked at before the first wait, because the answer may have come since the request was sent
    // and its broadcast would be missed.
    int idx = CheckLocked(sessionId, block, type);
    if (idx >= 0) return idx;
    // The wait releases the lock, which lets nvs_ComEnable_Answer write the slot. After a timeout
    // the slot is checked once more, as the answer may have arrived while the lock was being taken
    // back.
    if (pthread_cond_timedwait(&Sync().cond, &Sync().lock, &end) == ETIMEDOUT)
      return CheckLocked(sessionId, block, type);
  }
}

int nvs_ComEnable_Answer(NvsItem *block, int sessionId, int type, int value) {
  if (!block) return -1;
  Guard g;
  // Noted even when no slot matches the session: this entry is what makes TypeSupported accept the
  // type for later requests.
  if (type == NVS_ENABLE_SESSION_TYPE) block->m_iComEnableTypes[0] = NVS_ENABLE_SESSION_TYPE;
  int idx = FindLocked(sessionId, block);
  // Without the sign test, session -1 would match a free slot and write an answer into it.
  if (idx < 0 || sessionId < 0) return -1;
  block->m_stComEnable[idx].m_iEnableID = type;
  block->m_stComEnable[idx].m_iEnableValue = value;
  // Waiters of all devices share the condition, so a single signal could wake the wrong one and
  // leave the right one asleep.
  pthread_cond_broadcast(&Sync().cond);
  return idx;
}

namespace {

// Files a session request of `type` in a slot of the device and sends it,
// the device's work lock held: 0, or the refusal of
// nvs_GetCommonEnableWithSession (a request that did not go out leaves no
// slot behind).
int FileAndSend(VideoChannel *vc, NvsItem *nvs, int type, int *session) {
  {
    // Held for this test only: the calls below take the same lock themselves.
    Guard g;
    if (!TypeSupported(nvs, type)) return -1;
  }
  *session = nvs_ComEnable_NewSessionId(nvs);
  if (*session < 0) {
    QXR_LOGI("%s %d iSessionId = %d error", __func__, __LINE__, *session);
    return -2;
  }
  // Filed before sending, so that the answer finds its slot however soon it comes.
  if (nvs_ComEnable_AddCmd2CtrlBuf(*session, nvs) != 0) {
    QXR_LOGI("%s %d iRet = %d add cmd buf error", __func__, __LINE__, -4);
    return -4;
  }
  int r = QXR_OK;
  if (NvsItem *d = qxrcmd::Usable(vc, &r, QXR_ERR_OBJECT)) {
    qxrcmd::CmdText t(d, "PROXY\tCMD\tGETCOMMONENABLE");
    t.Int(*session).Int(vc->m_iChan).Int(type);
    r = t.Send(d);
  }
  // Covers both a device that Usable refused, which leaves its code in r, and a failed send.
  if (r != QXR_OK) {
    QXR_LOGI("%s %d iRet = %d send request error", __func__, __LINE__, r);
    Guard g;
    // Searched by session because nvs_ComEnable_AddCmd2CtrlBuf does not tell which slot it used.
    int idx = FindLocked(*session, nvs);
    if (idx >= 0) ClearSlot(nvs->m_stComEnable[idx]);
    return -3;
  }
  return 0;
}

}  // namespace

// Returns 0 with the value in *out. Otherwise -1 stands for a null argument, no device or an
// unsupported type, -2 to -4 for a failure to file or send, -5 for no answer in time, and
// NVS_SESSION_NO_WAIT for a thread that may not wait. Once the arguments pass, *out is 0 on each
// failure.
int nvs_GetCommonEnableWithSession(VideoChannel *vc, int *out, int type) {
  if (!vc || !out) {
    QXR_LOGI("%s %d param error == null", __func__, __LINE__);
    return -1;
  }
  *out = 0;
  // Filed and sent under the work lock of the device the stream belongs to:
  // the record cannot be bound to another device in between. The wait does
  // not hold it (the answer's handler runs under it).
  NvsItem *nvs = videochannel_lockowner(vc);
  // From here until the wait the work lock is held, and each way out has to release it.
  if (!nvs) return -1;
  // Only the receive worker reads the answer: on its thread (inside a
  // report or frame it hands on), or on one that holds the device's
  // reception back, the wait would only stall it and end empty.
  if (!nvs_MayAwaitDevice(nvs)) {
    nvs_WorkUnlock(nvs);
    return NVS_SESSION_NO_WAIT;
  }
  int session = -1;
  const int r = FileAndSend(vc, nvs, type, &session);
  nvs_WorkUnlock(nvs);
  if (r != 0) return r;
  int idx = nvs_ComEnable_WaitReply(session, nvs, type);
  QXR_LOGI("%s %d iIdx = %d ", __func__, __LINE__, idx);
  // The slot stays filed after a timeout. A late answer still lands in it, and FreeOldestLocked
  // reclaims it when no slot is free.
  if (idx < 0) return -5;
  Guard g;
  *out = nvs->m_stComEnable[idx].m_iEnableValue;
  QXR_LOGI("%s %d pRsp->m_iEnableValue=%d", __func__, __LINE__, *out);
  // Frees the slot as soon as the value is read; otherwise answered requests would fill the slots
  // and push out waiting ones.
  ClearSlot(nvs->m_stComEnable[idx]);
  return 0;
}

int nvs_GetDome_PtzParam(VideoParam *p, void *out) {
  if (!p || !out) return -1;
  int32_t type = 0;
  // `out` is also input: its first word names the record, 1 to 9, before 80 bytes overwrite it.
  // Type 3 reads index 2.
  std::memcpy(&type, out, sizeof type);
  if (type < 1 || type > kDomeRecords) return -1;
  static_assert(sizeof p->m_stDomePtz[0] == kDomeRecordBytes, "dome records are 80 bytes");
  std::memcpy(out, p->m_stDomePtz[type - 1], kDomeRecordBytes);
  const int32_t *w = p->m_stDomePtz[type - 1];
  QXR_LOGI("%s %d m_iType = %d m_iAutoEnable = %d m_iPARA1 = %d m_iPARA2 = %d \n", __func__, __LINE__, w[0], w[1],
           w[2], w[3]);
  return 0;
}

uint32_t nvs_GetTickMs(void) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Computed in 64 bits and then cut to 32, so the count wraps about every 49.7 days and only
  // unsigned differences make sense. It follows the wall clock and can jump when that is set.
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

// Some ids read a selector from `out` before writing the answer there. The result is 0 even where
// a selector does not match or the id is unknown, with `out` left as it was; -4 means an id out of
// range.
int nvs_GetAttribute(VideoChannel *vc, int id, void *out) {
  if (!vc || !out) return -1;
  NvsItem *d = vc->m_pNvs;
  VideoParam *p = videoparam_find(vc);
  if (!d || !p) return -1;
  if (id >= NVS_ATTR_LIMIT || id < 0) {
    QXR_LOGE("iCmd=%d", id);
    return -4;
  }
  bool sub = id >= NVS_ATTR_SUB;
  const int base = sub ? id - NVS_ATTR_SUB : id;
  // Only three ids have a sub-stream row; the others answer as the main.
  if (base != CHN_ATTR_VENC_TYPE && base != CHN_ATTR_VIDEO_DIM && base != CHN_ATTR_PARAM_80) sub = false;
  const VideoGroupParam &g = sub ? p->m_stSubParam : p->m_stMainParam;
  int32_t *o = static_cast<int32_t *>(out);
  switch (base) {
    case CHN_ATTR_VENC_TYPE:
      *o = g.m_iVencType;
      break;
    case CHN_ATTR_VIDEO_DIM:
      o[0] = g.m_iWidth;
      o[1] = g.m_iHeight;
      break;
    case kAutoRebootAttr: {
      struct Timer {
        int32_t *target;
        int32_t size;
        int32_t kind;
      };
      Timer t;
      // `out` holds a request here, and the answer goes through its target pointer. Another size
      // or kind writes nothing and still ends in 0.
      std::memcpy(&t, out, sizeof t);
      if (!t.target) return -1;
      if (t.size != kTimerRecordSize) break;
      if (t.kind == kRebootWeekdayKind) *t.target = d->m_stDevInfo.m_stAutoReboot.m_iWeekday;
      if (t.kind == kRebootTimeKind) *t.target = d->m_stDevInfo.m_stAutoReboot.m_iTime;
      break;
    }
    case CHN_ATTR_AUTO_REBOOT:
      o[0] = d->m_stDevInfo.m_stAutoReboot.m_iWeekday;
      o[1] = d->m_stDevInfo.m_stAutoReboot.m_iTime;
      QXR_LOGI("%s: %d  iWeekday : %d m_iTime : %d \n ", __func__, __LINE__, o[0], o[1]);
      break;
    case CHN_ATTR_PARAM_80:
      *o = g.m_iFeatureAbility;
      break;
    case CHN_ATTR_ZORTA_MODULE: {
      // Byte 1 picks the module and must be read before the copy overwrites it.
      const uint8_t module = static_cast<const uint8_t *>(out)[1];
      if (module == 1 || module == 2) std::memcpy(out, &p->m_stFeatureModule[module - 1], kFeatureModuleBytes);
      break;
    }
    case CHN_ATTR_MOTION_ENABLE:
      *o = p->m_iMotionDetectEnable;
      break;
    case CHN_ATTR_MD_CAR_ENABLE:
      *o = p->m_iMotionCarDetectEnable;
      break;
    case CHN_ATTR_VCA_SUSPEND: {
      uint16_t status;
      // The two status bytes are taken as one number in host order: 1 and 0 give 1 on a
      // little-endian host.
      std::memcpy(&status, d->m_stDevInfo.m_cVcaSuspend, sizeof status);
      *o = status;
      break;
    }
    case NVS_ATTR_SESSION_ENABLE:
      // SlotGetAttribute answers this id itself, outside the work lock, so this case serves direct
      // calls. Failures other than NO_WAIT end in 0 with *o set to 0.
      if (nvs_GetCommonEnableWithSession(vc, o, NVS_ENABLE_SESSION_TYPE) == NVS_SESSION_NO_WAIT) return -1;
      break;
    // Hands out the address of the live settings, not a copy: `out` must have room for a pointer,
    // which is good only as long as the parameter record.
    case kSmartAlertAttr:
      *static_cast<void **>(out) = &p->m_stSAlert;
      break;
    case CHN_ATTR_SMT_ENC:
      *o = p->m_iSmdEncEn;
      break;
    case CHN_ATTR_SMT_IMAGE:
      *o = p->m_iSmdImageEn;
      break;
    case CHN_ATTR_SMT_ALARM:
      std::memcpy(out, p->m_stSmdAlarmArea, kSmdAreaBytes);
      break;
    case CHN_ATTR_SMT_SCENE:
      *o = p->m_iSmdSceneEn;
      break;
    case CHN_ATTR_DOME_PTZ:
      return nvs_GetDome_PtzParam(p, out);
    case CHN_ATTR_IPC_MAC:
    case MSG_IPC_DEVMAC:
      CopyText(out, d->m_cConnectMac, 39);
      break;
    case CHN_ATTR_IPC_BASE:
      CopyOut(out, d->m_stIpcAttr);
      break;
    case CHN_ATTR_IPC_CLOUD:
      *o = d->m_iIpcSupportClould;
      break;
    case CHN_ATTR_IPC_ATTR:
      o[0] = d->m_iChannelNum;
      o[1] = d->m_iAlarmOutNum;
      break;
    case CHN_ATTR_DIG_CHN_INFO:
      // Seven bytes: six characters and the terminator.
      std::memcpy(out, "QORVEX", 7);
      break;
    case CHN_ATTR_FACTORY_ID:
      CopyText(out, d->m_cDevVer, 31);
      break;
    case CHN_ATTR_BAR_CODE:
      CopyText(out, d->m_cBarCode, 63);
      break;
    case CHN_ATTR_IPC_DEVMOEL:
      CopyText(out, d->m_cDevModel, 63);
      QXR_LOGI("%s %d MSG_IPC_DEVMOEL = %s\n", __func__, __LINE__, d->m_cDevModel);
      break;
    case CHN_ATTR_AUDIO_CNT:
      CopyOut(out, p->m_stAudioSampleCount);
      break;
    case CHN_ATTR_ALERT_WHITE_CNT:
      CopyOut(out, p->m_stFlashNum);
      break;
    case CHN_ATTR_AUDIO_INFO: {
      int32_t index = o[0];
      // A nonzero second word counts the index from behind the built-in clips. The range is tested
      // after this shift, so it covers both groups.
      if (o[1] != 0) index += NVS_AUDIO_BUILTIN_CLIPS;
      if (index < 0 || index >= NVS_AUDIO_CLIPS) break;
      std::memcpy(out, &p->m_stAudioInfo[index], kAudioClipRecord);
      break;
    }
    case CHN_ATTR_C2B_WLC:
      CopyOut(out, p->m_stWhiteLightCtrl);
      break;
    case CHN_ATTR_IR_LAMP_PARA:
      *o = p->m_iInfraredLampCtrl;
      break;
    case CHN_ATTR_VOICE_TIME:
      *o = d->m_stDevInfo.m_iIpcVoiceTime;
      break;
    case kSolarCalendarAttr:
      *o = d->m_stDevInfo.m_iIpcSalorCalender;
      break;
    case CHN_ATTR_FILL_LIGHT_MODE:
      *o = p->m_iFillLightMode;
      break;
    case CHN_ATTR_VIDEO_HD_MODE:
      *o = p->m_sVideoHDParaMode;
      break;
    case CHN_ATTR_PARAM_9002:
      *o = d->m_stDevInfo.m_iDhcp;
      break;
    case kVcaParamAttr:
      *static_cast<void **>(out) = &p->m_stIpcVcaParm;
      break;
    default:
      break;  // unknown ids leave `out` as it is
  }
  return 0;
}

}  // namespace qxravlon
