// Reports and frames to the manager through its callbacks.
#define ONVIF_SRC "onvif_report"
#include "plugin/onvif_report.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "plugkit/report_gate.h"
#include "vendor/seetong.h"

namespace onvif {

extern std::mutex g_onvifBindListLock;

namespace {

std::atomic<OnvifEventCb> g_eventCb{nullptr};

// A manager channel as bound to an object: the channel and its binding.
struct Binding {
  TIpChan *chan;
  unsigned id;
};

// A call into the manager made while the thread held a guard: sent once it
// holds none.
struct Pending {
  enum Kind { kReport, kFrame, kTask } kind = kReport;
  TVChan *chan = nullptr;
  std::vector<Binding> bound;  // bound when it was made
  // report
  OnvifEventCb eventCb = nullptr;
  int event = 0, msgId = 0;
  void *value = nullptr;              // an integer in the pointer
  std::vector<unsigned char> record;  // or a copy of the record it pointed to
  bool boundOnly = false;
  const void *session = nullptr;      // the Seetong session it is about
  // frame
  cbData dataCb = nullptr;
  void *package = nullptr;
  int length = 0, frameType = 0;
  const MediaPackOps *ops = nullptr;
  // task
  void (*fn)(void *) = nullptr;
  void *arg = nullptr;
};

thread_local std::vector<Pending> t_pending;
// The stream whose lock a question may let go of (QuestionScope).
thread_local TVChan *t_questionChan = nullptr;

void SendPending();
// Every guard's last release on a thread sends what the thread kept.
[[maybe_unused]] const bool g_releaseHooked = (GuardSetReleaseHook(SendPending), true);

// {codec, rate} pairs the manager reads of a talk format list at most.
constexpr size_t kTalkPairsRead = 40;

// Questions: reports whose answer the caller acts on.
bool Question(int msgId) { return msgId == MSG_BITRATE_ADMIT; }

// Bytes of the record a report's value points to; 0 when the value is an
// integer. Sizes are those the manager reads.
size_t RecordSize(int msgId, const void *value) {
  if (!value) return 0;
  switch (msgId % MSG_STREAM2_OFFSET) {
    case MSG_VIDEO_HEADER: return sizeof(MediaVideoDim);
    case CHN_ATTR_VIDEO_SIZE_LIST: return sizeof(TVideoParam::m_iVideoList);
    case CHN_ATTR_AUDIO_ENC_LIST: return sizeof(MediaParam::m_iAEncList);
    case CHN_ATTR_AUDIO_SAMPLE_LIST: return sizeof(TVideoParam::m_iAudioSampleList);
    case CHN_ATTR_VENC_LIST: return sizeof(TVideoParam::m_iVideoEncodeList);
    case CHN_ATTR_VIDEO_PARA: return 4 * sizeof(int);
    case CHN_ATTR_OSD_TITLE_PARA: return sizeof(TOsdTitle);
    case CHN_ATTR_OSD_TIME_PARA: return sizeof(TOsdTime);
    case CHN_ATTR_OSD_TEXT_PARA: return sizeof(TOsdText);
    case CHN_ATTR_COVER_AREA: return 17 * sizeof(int);
    case CHN_ATTR_MOTION_AREA: return sizeof(TVideoParam::m_ucMotionArea);
    case CHN_ATTR_FUNC_ABILITY: return sizeof(FuncAbilityMsg);
    case CHN_ATTR_CHN_REFRESH: return sizeof(ChnRefreshRecord);
    case CHN_ATTR_VENDOR_LIGHT: return 3 * sizeof(int);
    case CHN_ATTR_VENDOR_HUMAN: return 4 * sizeof(int);
    case MSG_TALK_AENC_LIST: {
      // {codec, rate} pairs up to the one that starts with -1, at most as
      // many as the manager reads
      const int *pairs = static_cast<const int *>(value);
      size_t n = 0;
      while (n < kTalkPairsRead && pairs[2 * n] != -1) ++n;
      if (n < kTalkPairsRead) ++n;
      return n * 2 * sizeof(int);
    }
    default: return 0;
  }
}

// The channels bound to the object and their bindings, under the bind-list
// lock, into list and ids (room for ONVIF_MAX_BOUND); answers their count.
int CopyBindings(TVChan *chan, TIpChan **list, unsigned *ids) {
  std::lock_guard<std::mutex> lock(g_onvifBindListLock);
  int count = chan->m_iIpChanNum;
  if (count < 0) count = 0;
  if (count > ONVIF_MAX_BOUND) count = ONVIF_MAX_BOUND;
  memcpy(list, chan->m_ptIpChan, sizeof(TIpChan *) * static_cast<size_t>(count));
  memcpy(ids, chan->m_uBinding, sizeof(unsigned) * static_cast<size_t>(count));
  return count;
}

// The channels bound to the object now that are still bound by a binding of
// `bound` (those bound when a call was kept for later), into list, in the
// order of `bound`; answers their count. A channel unbound since then and
// bound again, to another camera perhaps, is not among them.
int StillBound(TVChan *chan, TIpChan **list, const std::vector<Binding> &bound) {
  TIpChan *now[ONVIF_MAX_BOUND];
  unsigned ids[ONVIF_MAX_BOUND];
  const int count = CopyBindings(chan, now, ids);
  int kept = 0;
  for (const Binding &b : bound)
    for (int i = 0; i < count; ++i)
      if (now[i] == b.chan && ids[i] == b.id) {
        list[kept++] = b.chan;
        break;
      }
  return kept;
}

// A report a Seetong session's callback makes is about the camera the
// session was made for: it goes out while the session is still its device's.
// One ended meanwhile (the device let go of, perhaps taken by another camera
// and bound again) reaches nobody. Asked once the bound channels are copied:
// a binding seen there was made after the session it replaced was ended.
bool StillTheDevicesSession(TVChan *chan, const void *session) {
  if (!session) return true;
  TNvsCtrl *nvs = chan->m_ptItem ? chan->m_ptItem->m_ptNvsItem : nullptr;
  if (!nvs) return false;
  pthread_mutex_lock(&nvs->m_tSeetongLock);
  const bool current = nvs->m_pSeetong == session;
  pthread_mutex_unlock(&nvs->m_tSeetongLock);
  return current;
}

// The report to the channels bound now (of those in `bound` when the report
// was kept for later), through the stream's gate. With none bound it goes
// with a count of 0 and the object as the list's one element, unless it was
// meant for bound channels only. `session`: the Seetong session the report
// is about, or null.
int DeliverReport(TVChan *chan, OnvifEventCb cb, int event, int msgId, void *value, bool boundOnly,
                  const std::vector<Binding> *bound, const void *session = nullptr) {
  plugkit::ReportGate::Pass pass(ChanGate(chan));
  TIpChan *list[ONVIF_MAX_BOUND];
  const int count = bound ? StillBound(chan, list, *bound) : CopyBoundList(chan, list);
  if (!StillTheDevicesSession(chan, session)) return 0;
  if (count == 0) {
    if (boundOnly || (bound && !bound->empty())) return 0;  // its channels are gone
    list[0] = reinterpret_cast<TIpChan *>(chan);
  }
  return cb(list, count, event, msgId, value);
}

void Run(Pending &p) {
  switch (p.kind) {
    case Pending::kReport:
      DeliverReport(p.chan, p.eventCb, p.event, p.msgId, p.record.empty() ? p.value : p.record.data(), p.boundOnly,
                    &p.bound, p.session);
      break;
    case Pending::kFrame: {
      {
        plugkit::ReportGate::Pass pass(ChanGate(p.chan));
        TIpChan *list[ONVIF_MAX_BOUND];
        const int count = StillBound(p.chan, list, p.bound);
        if (count > 0) p.dataCb(list, count, p.package, p.length, static_cast<int16_t>(p.frameType));
      }
      p.ops->release(p.package);
      break;
    }
    case Pending::kTask: p.fn(p.arg); break;
  }
}

// Sends what this thread kept, oldest first. What the calls make while the
// thread holds guards again is kept anew and sent when they are let go.
void SendPending() {
  if (t_pending.empty()) return;
  std::vector<Pending> batch;
  batch.swap(t_pending);
  for (Pending &p : batch) Run(p);
}

std::vector<Binding> BoundNow(TVChan *chan) {
  TIpChan *list[ONVIF_MAX_BOUND];
  unsigned ids[ONVIF_MAX_BOUND];
  const int count = CopyBindings(chan, list, ids);
  std::vector<Binding> bound(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bound[static_cast<size_t>(i)] = Binding{list[i], ids[i]};
  return bound;
}

// The gates, made on first use and kept for the process (the objects are
// never freed either).
plugkit::ReportGate *NewGate() {
  static std::mutex lock;
  static std::deque<plugkit::ReportGate> &gates = *new std::deque<plugkit::ReportGate>;
  std::lock_guard<std::mutex> hold(lock);
  gates.emplace_back();
  return &gates.back();
}

// A report, with no guard held, or kept for later. `boundOnly`: nothing goes
// out when no channel is bound. `session`: the Seetong session whose callback
// makes the report, or null.
int Send(TVChan *chan, int eventType, int msgId, void *param, bool boundOnly, const void *session = nullptr) {
  OnvifEventCb cb = g_eventCb.load();
  if (!chan || !cb) return -1;
  if (msgId == 0x101 || msgId == 0x121) {
    if (!param) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "_pParam ==NULL\n");
      return -1;
    }
    TruncationString(static_cast<char *>(param) + 12);
  }
  if (GuardsHeld() == 0) return DeliverReport(chan, cb, eventType, msgId, param, boundOnly, nullptr, session);
  if (Question(msgId)) {
    if (t_questionChan != chan || GuardsHeld() != 1) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "question 0x%x asked holding a lock: refused\n", static_cast<unsigned>(msgId));
      return 1;
    }
    const unsigned resets = chan->m_uResets;
    GuardUnlock(&chan->m_tLock);  // what was kept goes first
    const int answer = DeliverReport(chan, cb, eventType, msgId, param, boundOnly, nullptr);
    GuardLock(&chan->m_tLock);
    if (chan->m_uResets != resets) {
      ONVIF_LOG(ONVIF_LOG_INFO, "channel %d stream %d reset during question 0x%x: refused\n", chan->m_iChan,
                chan->m_iStream, static_cast<unsigned>(msgId));
      return 1;
    }
    return answer;
  }
  Pending p;
  p.kind = Pending::kReport;
  p.chan = chan;
  p.bound = BoundNow(chan);
  if (boundOnly && p.bound.empty()) return 0;
  p.eventCb = cb;
  p.event = eventType;
  p.msgId = msgId;
  p.boundOnly = boundOnly;
  p.session = session;
  const size_t size = RecordSize(msgId, param);
  if (size > 0) {
    const unsigned char *from = static_cast<const unsigned char *>(param);
    p.record.assign(from, from + size);
  } else {
    p.value = param;
  }
  t_pending.push_back(std::move(p));
  return 0;
}

}  // namespace

void OnvifSetEventCb(OnvifEventCb cb) { g_eventCb = cb; }
OnvifEventCb OnvifGetEventCb(void) { return g_eventCb.load(); }

// Bind and unbind change a bound list under this lock too, so a report made
// without the channel lock sees a whole list.
std::mutex g_onvifBindListLock;

plugkit::ReportGate &ChanGate(TVChan *chan) {
  plugkit::ReportGate *gate = __atomic_load_n(&chan->m_ptGate, __ATOMIC_ACQUIRE);
  if (gate) return *gate;
  plugkit::ReportGate *made = NewGate();
  if (__atomic_compare_exchange_n(&chan->m_ptGate, &gate, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return *made;
  return *gate;  // another thread's came first; ours stays unused
}

QuestionScope::QuestionScope(TVChan *chan) : prev_(t_questionChan) { t_questionChan = chan; }
QuestionScope::~QuestionScope() { t_questionChan = prev_; }

int TruncationString(char *text) {
  if (!text) return 0;
  size_t len = strnlen(text, 2047);
  size_t i = 0;
  while (i < len) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    if (c >= 0x80) {
      n = 0;
      while (n < 8 && (c & (0x80 >> n))) ++n;
      if (n < 2) n = 1;  // a stray continuation byte counts alone
    }
    if (i + n > len) break;
    i += n;
  }
  size_t full = strlen(text);
  memset(text + i, 0, full - i);
  return static_cast<int>(i);
}

int CopyBoundList(TVChan *chan, TIpChan **list) {
  std::lock_guard<std::mutex> lock(g_onvifBindListLock);
  int count = chan->m_iIpChanNum;
  if (count < 0) count = 0;
  if (count > ONVIF_MAX_BOUND) count = ONVIF_MAX_BOUND;
  memcpy(list, chan->m_ptIpChan, sizeof(TIpChan *) * static_cast<size_t>(count));
  return count;
}

int BoundCount(TVChan *chan) {
  std::lock_guard<std::mutex> lock(g_onvifBindListLock);
  return chan->m_iIpChanNum;
}

bool IsBound(TVChan *chan, TIpChan *ipChan) {
  std::lock_guard<std::mutex> lock(g_onvifBindListLock);
  for (int i = 0; i < chan->m_iIpChanNum && i < ONVIF_MAX_BOUND; ++i)
    if (chan->m_ptIpChan[i] == ipChan) return true;
  return false;
}

int SendParamToIpChan(TVChan *chan, int eventType, int msgId, void *param) {
  return Send(chan, eventType, msgId, param, false);
}

int SendFrameToIpChan(TVChan *chan, cbData cb, void *package, int length, int frameType, const MediaPackOps *ops) {
  if (!chan || !package) return 0;
  if (GuardsHeld() == 0) {
    plugkit::ReportGate::Pass pass(ChanGate(chan));
    TIpChan *list[ONVIF_MAX_BOUND];
    const int count = CopyBoundList(chan, list);
    if (count > 0 && cb) cb(list, count, package, length, static_cast<int16_t>(frameType));
    return count;
  }
  Pending p;
  p.kind = Pending::kFrame;
  p.chan = chan;
  p.bound = BoundNow(chan);
  const int count = static_cast<int>(p.bound.size());
  if (count == 0 || !cb || !ops) return count;
  ops->refer(package);
  p.dataCb = cb;
  p.package = package;
  p.length = length;
  p.frameType = frameType;
  p.ops = ops;
  t_pending.push_back(std::move(p));
  return count;
}

void AfterGuards(void (*fn)(void *), void *arg) {
  if (GuardsHeld() == 0) {
    fn(arg);
    return;
  }
  Pending p;
  p.kind = Pending::kTask;
  p.fn = fn;
  p.arg = arg;
  t_pending.push_back(std::move(p));
}

namespace {

int SendToDevice(TNvsCtrl *nvs, int eventType, int msgId, void *param, const void *session) {
  if (!nvs) return -1;
  int rc = 0;
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (ch && BoundCount(ch) > 0) rc = Send(ch, eventType, msgId, param, true, session);
    }
  return rc;
}

}  // namespace

int SendParamToAllChan(TNvsCtrl *nvs, int eventType, int msgId, void *param) {
  return SendToDevice(nvs, eventType, msgId, param, nullptr);
}

}  // namespace onvif

// ---- full parameter and capability reports ----

#include <stdio.h>

#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"

namespace onvif {

static_assert(sizeof(FuncAbilityMsg) == 44, "FuncAbilityMsg is 44 bytes");
static_assert(sizeof(ChnRefreshRecord) == 20, "refresh record is 20 bytes");

TVChan *GetSubVChannel(TVChan *chan) {
  if (!chan || !chan->m_ptItem || !chan->m_ptItem->m_ptNvsItem) return nullptr;
  if (chan->m_iChan < 0 || chan->m_iChan >= ONVIF_MAX_CHAN) return nullptr;
  return ChanSlot(chan->m_ptItem->m_ptNvsItem, 1, chan->m_iChan);
}

static TNvsCtrl *ChanDevice(TVChan *chan) {
  return chan && chan->m_ptItem ? chan->m_ptItem->m_ptNvsItem : nullptr;
}

static int SendCapsToDevice(TNvsCtrl *nvs, FuncAbilityMsg *record, const void *session) {
  if (!nvs || !record) return -1;
  int rc = 0;
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < ONVIF_MAX_CHAN; ++c) {
      TVChan *ch = ChanSlot(nvs, s, c);
      if (!ch || BoundCount(ch) <= 0) continue;
      record->channel = ch->m_iChan;
      rc = Send(ch, NVS_EVENT_PARAM, CHN_ATTR_FUNC_ABILITY, record, true, session);
    }
  return rc;
}

int SendCapToAllChan(TNvsCtrl *nvs, FuncAbilityMsg *record) { return SendCapsToDevice(nvs, record, nullptr); }

namespace {

// The object's capability bits with its device's; the caller holds the
// object's lock.
int CapabilityBits(TVChan *chan, TNvsCtrl *nvs) {
  if (nvs->m_iNvsType == 0) onvif_SetDefaultFunctions(chan);
  ONVIF_LOG(ONVIF_LOG_INFO, " cap = [%x] [%x]\n", chan->m_iCapbility, nvs->m_iCapbility);
  return chan->m_iCapbility | nvs->m_iCapbility;
}

int SendCapabilityBits(TVChan *chan, int bits) {
  int rc = 0;
  for (int i = 0; i <= 20; ++i) {
    FuncAbilityMsg m{};
    m.channel = chan->m_iChan;
    m.ifunc_atype = 21;
    m.ifunc_btype = i;
    bool on = (bits >> i) & 1;
    snprintf(m.cparam, sizeof(m.cparam), "%d", on ? 1 : 0);
    ONVIF_LOG(ONVIF_LOG_TRACE, " %s %d\n", on ? "enable" : "disable", i);
    rc = SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_FUNC_ABILITY, &m);
  }
  return rc;
}

}  // namespace

int onvif_SendCapbility(TVChan *chan) {
  TNvsCtrl *nvs = ChanDevice(chan);
  if (!chan || !nvs) return -1;
  return SendCapabilityBits(chan, CapabilityBits(chan, nvs));
}

int CheckVideoParamDefaults(TVChan *chan) {
  if (!chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  if (v->m_iVideoSize < 0) v->m_iVideoSize = -1;
  if (v->m_iFrameRate <= 0) v->m_iFrameRate = 15;
  if (v->m_iEncodeType > 1) v->m_iEncodeType = 0;
  if (v->m_iBitRate <= 0) v->m_iBitRate = 128;
  if (v->m_iMediaType > 3) v->m_iMediaType = 3;
  if (v->m_iIFrameRate < 0) v->m_iIFrameRate = 100;
  if (v->m_iFrameRateList <= 0) v->m_iFrameRateList = 15;
  return 0;
}

int SendAllParamToIpChan(TVChan *chan, int mode) {
  (void)mode;
  if (!chan) return -1;
  TNvsCtrl *nvs = ChanDevice(chan);
  bool onvifDevice = nvs && nvs->m_iNvsType == 0;
  TVideoParam *v = &chan->m_tVideoParam;
  onvif_VChanFunc(chan, 17, 1);
  onvif_VChanFunc(chan, 13, 1);
  if (v->m_VideoDim.m_iWidth >= 1 && v->m_VideoDim.m_iHeight >= 1) SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, &v->m_VideoDim);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_SIZE_LIST, v->m_iVideoList);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE_LIST, ONVIF_VAL(v->m_iFrameRateList));
  if (onvifDevice) SendParamToIpChan(chan, NVS_EVENT_PARAM, MSG_MAX_FRAME_RATE, ONVIF_VAL(v->m_iMaxFrameRate));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_MAX_VIDEO_SIZE,
                    ONVIF_VAL(nvs ? __atomic_load_n(&nvs->m_iMaxVideoSize, __ATOMIC_RELAXED) : 0));
  if (v->m_iVideoSize > 0) SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_SIZE, ONVIF_VAL(v->m_iVideoSize));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_INPUT_NORM, ONVIF_VAL(v->m_iInputNorm));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE, ONVIF_VAL(v->m_iFrameRate));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_IFRAME_RATE, ONVIF_VAL(v->m_iIFrameRate));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_QUALITY, ONVIF_VAL(v->m_iVideoQuality));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_PROFILE, ONVIF_VAL(v->m_iVideoProfile));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VENC_TYPE, ONVIF_VAL(v->m_iVencType));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_ENCODE_TYPE, ONVIF_VAL(v->m_iEncodeType));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_BIT_RATE, ONVIF_VAL(v->m_iBitRate));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_STREAM_TYPE, ONVIF_VAL(v->m_iMediaType));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_TYPE, ONVIF_VAL(v->m_iAEnc));
  if (v->m_iAEncList[0] > 0) SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_ENC_LIST, v->m_iAEncList);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_SAMPLE, ONVIF_VAL(v->m_iAudioSample));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_SAMPLE_LIST, v->m_iAudioSampleList);
  // The manager reads {codec, rate} pairs, not the count before them; a
  // list never read would tell it of 40 codecs and replace the formats the
  // talk's own session learned.
  if (chan->m_iTalkCodecNum > 0) SendParamToIpChan(chan, NVS_EVENT_PARAM, MSG_TALK_AENC_LIST, chan->m_iTalkCodec);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VENC_LIST, v->m_iVideoEncodeList);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_AUDIO_SAMPLE, ONVIF_VAL(v->m_iAudioSample));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_PARA, &v->m_iHue);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_COLOR_TO_GRAY, ONVIF_VAL(v->m_iColorGray));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TIME_ENABLE, ONVIF_VAL(v->m_iOsdTimeEnable));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TIME_PARA, &v->m_OsdTime);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TITLE_ENABLE, ONVIF_VAL(v->m_iOsdTitleEnable));
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TITLE_PARA, &v->m_OsdChanTitle);
  for (TOsdText &t : v->m_OsdText)
    if (t.m_iTop == -1) t.m_iTop = 0;
  {
    // Without the row's lock: the copy its writers publish.
    char ip[sizeof(TNvsCtrl::m_cShownIp)] = "";
    if (nvs) NvsShownAddress(nvs, ip);
    ONVIF_LOG(ONVIF_LOG_INFO, "ConnectIp === %s\n", ip);
  }
  for (int i = 0; i < ONVIF_TEXT_LAYERS; ++i) {
    v->m_OsdText[i].m_iLayNo = i;
    SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TEXT_PARA, &v->m_OsdText[i]);
  }
  for (int i = 0; i < ONVIF_COVER_AREAS; ++i) {
    int area[17] = {0};
    area[0] = i;
    area[1] = v->m_sCoverArea[i][0];
    area[2] = v->m_sCoverArea[i][1];
    area[3] = v->m_sCoverArea[i][2] - v->m_sCoverArea[i][0];
    area[4] = v->m_sCoverArea[i][3] - v->m_sCoverArea[i][1];
    SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_COVER_AREA, area);
  }
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_MOTION_AREA, v->m_ucMotionArea);
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_MOTION_THRESHOLD, ONVIF_VAL(v->m_iMotionSensitivity));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_MOTION_ENABLE, ONVIF_VAL(v->m_iMotionDetectEnable));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_MOTION_STATE, ONVIF_VAL(v->m_iAlarmMotionState));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_VLOST_STATE, ONVIF_VAL(v->m_iAlarmTamperState));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_VLOST_ENABLE, ONVIF_VAL(v->m_iAlarmVideoLostEnable));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_ALARM_IN_ENABLE, ONVIF_VAL(v->m_iAlarmInputEnable));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_ALARM_IN_STATE, ONVIF_VAL(v->m_iAlarmInportState));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_PARAM_230, ONVIF_VAL(v->m_iAlarmVideoCoverEnable));
  SendParamToIpChan(chan, NVS_EVENT_ALARM, CHN_ATTR_COVER_STATE, ONVIF_VAL(v->m_iAlarmAnalyticsState));
  onvif_SendCapbility(chan);
  TVChan *sub = GetSubVChannel(chan);
  if (sub && sub != chan) {
    // The sub stream's part is copied under its lock (taken after the main
    // stream's, the order everywhere). Like every report made here, it goes
    // out once the caller has let go of the main stream.
    TVideoParam copy;
    int subBits = -1;
    {
      GuardHold hold(&sub->m_tLock);
      CheckVideoParamDefaults(sub);
      copy = sub->m_tVideoParam;
      if (nvs) subBits = CapabilityBits(sub, nvs);
    }
    TVideoParam *s = &copy;
    const int o = MSG_STREAM2_OFFSET;
    if (s->m_iVideoSize > 0) SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_VIDEO_SIZE, ONVIF_VAL(s->m_iVideoSize));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_VENC_LIST, s->m_iVideoEncodeList);
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_VENC_TYPE, ONVIF_VAL(s->m_iVencType));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_FRAME_RATE, ONVIF_VAL(s->m_iFrameRate));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_ENCODE_TYPE, ONVIF_VAL(s->m_iEncodeType));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_BIT_RATE, ONVIF_VAL(s->m_iBitRate));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_VIDEO_QUALITY, ONVIF_VAL(s->m_iVideoQuality));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_STREAM_TYPE, ONVIF_VAL(s->m_iMediaType));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_IFRAME_RATE, ONVIF_VAL(s->m_iIFrameRate));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_VIDEO_PROFILE, ONVIF_VAL(s->m_iVideoProfile));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_AUDIO_ENC_TYPE, ONVIF_VAL(s->m_iAEnc));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_AUDIO_SAMPLE, ONVIF_VAL(s->m_iAudioSample));
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_VIDEO_SIZE_LIST, s->m_iVideoList);
    SendParamToIpChan(chan, NVS_EVENT_PARAM, o + CHN_ATTR_FRAME_RATE_LIST, ONVIF_VAL(s->m_iFrameRateList));
    if (onvifDevice) SendParamToIpChan(chan, NVS_EVENT_PARAM, o + MSG_MAX_FRAME_RATE, ONVIF_VAL(s->m_iMaxFrameRate));
    if (subBits >= 0) SendCapabilityBits(sub, subBits);
  }
  if (chan->m_iIpChanNum > 0) SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, ONVIF_VAL(0));
  return 0;
}

int SetSeeTongParamCbk(int dataType, TNvsCtrl *nvs, void *data) {
  ONVIF_LOG(ONVIF_LOG_INFO, "start!_iDataType[%d]\n", dataType);
  if (!nvs) return -1;
  // From a session's callback: what it reports goes only where that session
  // is still the device's. (Called from elsewhere: no session to check.)
  const void *session = Seetong_Calling();
  switch (dataType) {
    case 0: {  // capability bits travel in the pointer itself
      int value = static_cast<int>(reinterpret_cast<intptr_t>(data));
      FuncAbilityMsg m{};
      m.ifunc_atype = 1;
      m.ifunc_btype = 104;
      snprintf(m.cparam, sizeof(m.cparam), "%d", value);
      ONVIF_LOG(ONVIF_LOG_INFO, "start!ifunc_atype[%d] ifunc_btype[%d] cparam[%d]\n", m.ifunc_atype, m.ifunc_btype,
                value);
      int rc = SendCapsToDevice(nvs, &m, session);
      if (value != 0) {
        FuncAbilityMsg on{};
        on.ifunc_atype = 21;
        on.ifunc_btype = 115;
        snprintf(on.cparam, sizeof(on.cparam), "1");
        rc = SendCapsToDevice(nvs, &on, session);
      }
      return rc;
    }
    case 1: {
      if (!data) return -1;
      int light[3];
      memcpy(light, data, sizeof(light));
      return SendToDevice(nvs, NVS_EVENT_PARAM, CHN_ATTR_VENDOR_LIGHT, light, session);
    }
    case 2: {
      if (!data) return -1;
      int human[4];
      memcpy(human, data, sizeof(human));
      return SendToDevice(nvs, NVS_EVENT_PARAM, CHN_ATTR_VENDOR_HUMAN, human, session);
    }
    default:
      return -1;
  }
}

// ---- parameter refresh ----

void FillRefreshRecord(const TVideoParam *v, ChnRefreshRecord *r) {
  memset(r, 0, sizeof(*r));
  r->m_u32VideoSize = static_cast<uint32_t>(v->m_iVideoSize);
  r->m_u8FrameRate = static_cast<uint8_t>(v->m_iFrameRate);
  r->m_iIFrameRate = static_cast<uint8_t>(v->m_iIFrameRate);
  r->m_u8VideoQuality = static_cast<uint8_t>(v->m_iVideoQuality);
  r->m_u32EncodeType = static_cast<uint32_t>(v->m_iEncodeType);
  r->m_u32BitRate = static_cast<uint32_t>(v->m_iBitRate);
  r->m_u8MediaType = static_cast<uint8_t>(v->m_iMediaType);
}

void *onvif_chn_refresh_thread(void *arg) {
  TVChan *chan = static_cast<TVChan *>(arg);
  ONVIF_LOG(ONVIF_LOG_INFO, "start! _ptChan=%p\n", arg);
  if (!chan) {
    OnvifLog(ONVIF_LOG_ERROR, "Error in %s %d %s error\n", "src/" ONVIF_SRC, __LINE__, __func__);
    return nullptr;
  }
  TVChan *cur = chan;
  for (int pass = 0; pass < 2; ++pass) {
    ChnRefreshRecord r;
    {
      // The logon fills the device's service addresses and the last
      // disconnect empties them under the row's lock: the pass copies what
      // its exchanges need under it and lets go of it before it takes the
      // object's lock. The data threads and the heartbeat skip a row they
      // cannot lock, so the row is never held while the object's lock is
      // awaited (a settings change may hold it across a slow answer) nor
      // across an exchange. The record goes to the manager with neither held,
      // through the stream's gate: a disconnect returns only once it is out.
      MediaSlot slot;
      bool resolved;
      {
        GuardHold row(&cur->m_ptItem->m_tLock);
        resolved = ResolveMediaSlot(cur, &slot);
      }
      GuardHold hold(&cur->m_tLock);
      int rc = resolved ? inner_GetVideoEncoderConfiguration(cur, slot) : -1;
      if (rc != 0) {
        OnvifLog(ONVIF_LOG_ERROR, "Error in %s %d %s error iRet=%d\n", "src/" ONVIF_SRC, __LINE__, __func__, rc);
        break;
      }
      if (inner_GetVideoEncoderConfigurationOptions(cur, slot) != 0)
        ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetVideoEncoderConfigurationOptions error!\n");
      onvif_AVParamCheck(cur);
      NoteNetCost(cur);
      FillRefreshRecord(&cur->m_tVideoParam, &r);
    }
    ONVIF_LOG(ONVIF_LOG_INFO, "stream %d: size %u fps %u iframe %u quality %u mode %u bitrate %u media %u\n", pass,
              r.m_u32VideoSize, r.m_u8FrameRate, r.m_iIFrameRate, r.m_u8VideoQuality, r.m_u32EncodeType,
              r.m_u32BitRate, r.m_u8MediaType);
    SendParamToIpChan(chan, NVS_EVENT_PARAM, pass == 0 ? CHN_ATTR_CHN_REFRESH : MSG_STREAM2_OFFSET + CHN_ATTR_CHN_REFRESH, &r);
    if (pass == 0) {
      cur = GetSubVChannel(chan);
      if (!cur || cur == chan) {
        OnvifLog(ONVIF_LOG_ERROR, "Error in %s %d %s error\n", "src/" ONVIF_SRC, __LINE__, __func__);
        break;
      }
    }
  }
  __atomic_store_n(&chan->m_iRefreshPid, 0, __ATOMIC_RELEASE);  // Refresh reads it on another thread
  return nullptr;
}

}  // namespace onvif
