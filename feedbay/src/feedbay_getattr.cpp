// Channel attribute reading (the entry point m_pGetAttribute): a few ids
// answer before the connection gate, the plug-in query family asks the
// channel's plug-in, the rest answer from what the event and data intake
// cached in the record or compute from it.
//
// Cached words are the record's shared words, read one at a time without
// any lock; the channel information is copied under its field lock, a
// stream record is followed through a reference. Only the decoder state
// (0x12) and the stream figures (0x58) take the record mutex, which no
// thread holds while it calls out; no getter waits for the connection lock.
// A plug-in is called with the handle held for the call (SlotLink).
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "other.h"
#include "other_osd.h"
#include "qx_log.h"

// Answers one attribute id per call by passing it down a chain of stages until one of them takes
// it. feedbay_GetSetAttribute first tries the ids that work without a connection, then requires a
// plug-in handle, then splits off the ITS range and folds second-stream ids onto the first-stream
// ones. cached_or_computed asks the plug-in or reads the channel record. Results go out through
// the untyped value buffer, which for several ids also carries the question. The return code is
// mostly 0 for done, -1 for refused and 2 for an unknown id, but some ids return a count, a state
// or the plug-in's own result.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

constexpr int kNoRecord = -1;
// Stands in m_iUpgrade between the upgrade command and the first progress report; the host is
// shown 0 meanwhile.
constexpr int kUpgradeAsked = 0x1FF;
// Goes to the host only: upgrade_progress sets the record's own word to 0 when a wait has run out.
constexpr int kUpgradeFailed = 0xFF;
constexpr int kUpgradeDone = 100;
constexpr int kUpgradeAskWait = 119;  // s without a report after the command
constexpr int kUpgradeStall = 300;    // s without a new progress report
// Byte offsets of the host's smart-alarm query record (0x236).
constexpr size_t kFaceResult1 = 7136, kFaceResult2 = 7140, kFaceResult3 = 7156;
// The upper half is the column of m_iSmartState that face_alarm reads for this key: 0x62 is 98,
// and 0x3E in the next constant is 62.
constexpr int kFaceKeyRule98 = 0x620004;
constexpr int kFaceKeyRule62 = 0x3E0004;
constexpr int kLastHostChannel = 9999;

int ld(const qx::Shared<int32_t> &w) { return w.load(); }
void *handle(const TIpChan *c) { return c->m_pMchan.load(); }
int state(const TIpChan *c) { return ld(c->m_iSata); }
// States 1 and 2 are enough for plug-in queries and the guard and light values; the stream
// figures, the version text and the ITS block demand state 2.
bool active(const TIpChan *c) { return state(c) == 2 || state(c) == 1; }

// The host's buffer has no known type or alignment, so values pass through memcpy instead of a
// cast pointer.
void put(void *value, int32_t v) { std::memcpy(value, &v, sizeof v); }
void put_at(void *value, size_t offset, int32_t v) {
  std::memcpy(static_cast<unsigned char *>(value) + offset, &v, sizeof v);
}
int32_t word(const void *value, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const unsigned char *>(value) + 4 * i, sizeof v);
  return v;
}
// Copies n words of a record the intake writes word by word.
void put_words(void *value, const qx::Shared<int32_t> *src, int n) {
  qx::LoadEach(value, src, static_cast<size_t>(n));
}
int param(const TIpChan *c, int id) { return ld(c->m_iParam[inner_ParamIndex(id)]); }

// ---------------------------------------------------------------- plug-in queries

struct Query {
  int id;
  // Queries are matched by the id without its stream offset. With 0 here the plug-in gets the
  // offset id and can tell the streams apart; with a number here both streams send the same id.
  int pluginId;      // 0: the id as received
  // The entry point has already tested the handle, but it can be gone by the time SlotLink takes
  // it. Rows with false go on to the plug-in with whatever link.handle then holds.
  bool handleTest;   // the member tests the handle once more
  const char *name;
};

const Query kQueries[] = {
    {CHN_ATTR_ABILITY, CHN_ATTR_ABILITY, true, "inner_GetIpcAbilityAssemble"},
    {CHN_ATTR_AUTO_REBOOT, CHN_ATTR_AUTO_REBOOT, true, "inner_GetIpcAutoRebootTime"},
    {CHN_ATTR_PARAM_80, 0, false, "inner_GetIpcZortaType"},
    {CHN_ATTR_ZORTA_MODULE, CHN_ATTR_ZORTA_MODULE, false, "inner_GetIpcZortaMoudle"},
    {CHN_ATTR_MD_CAR_ENABLE, CHN_ATTR_MD_CAR_ENABLE, false, "inner_GetIpcMDCarEnable"},
    {CHN_ATTR_ALARM_IN_ENABLE, NVS_ATTR_ALARM_IN_ENABLE, true, "inner_GetIpcAlmInEnable"},
    {CHN_ATTR_VCA_SUSPEND, CHN_ATTR_VCA_SUSPEND, true, "inner_GetIpcSuspendVca"},
    {CHN_ATTR_SMD_ALARM, CHN_ATTR_SMD_ALARM, true, "inner_GetIpcSmdAlarmPara"},
    {CHN_ATTR_SMT_ENC, CHN_ATTR_SMT_ENC, true, "inner_GetSmt_Enc"},
    {CHN_ATTR_SMT_IMAGE, CHN_ATTR_SMT_IMAGE, true, "inner_GetSmt_Image"},
    {CHN_ATTR_SMT_ALARM, CHN_ATTR_SMT_ALARM, true, "inner_GetSmt_Alarm"},
    {CHN_ATTR_SMT_SCENE, CHN_ATTR_SMT_SCENE, true, "inner_GetSmt_Scene"},
    {CHN_ATTR_DOME_PTZ, CHN_ATTR_DOME_PTZ, true, "inner_GetDomePtz"},
    {CHN_ATTR_IPC_MAC, CHN_ATTR_IPC_MAC, true, "inner_Get_IpcMAC"},
    {CHN_ATTR_IPC_BASE, CHN_ATTR_IPC_BASE, true, "inner_GetIpcBaseMsg"},
    {CHN_ATTR_IPC_CLOUD, CHN_ATTR_IPC_CLOUD, true, "inner_GetIpcClouldSupport"},
    {CHN_ATTR_IPC_ATTR, CHN_ATTR_IPC_ATTR, true, "inner_GetIpcAttr"},
    {CHN_ATTR_DIG_CHN_INFO, CHN_ATTR_DIG_CHN_INFO, true, "inner_GetDigChnInfoMsg"},
    {CHN_ATTR_FACTORY_ID, CHN_ATTR_FACTORY_ID, true, "inner_Get_FactoryID"},
    {CHN_ATTR_BAR_CODE, CHN_ATTR_BAR_CODE, true, "inner_Get_BarCode"},
    {CHN_ATTR_IPC_DEVMOEL, CHN_ATTR_IPC_DEVMOEL, true, "inner_Get_IpcModel"},
    {MSG_IPC_DEVMAC, MSG_IPC_DEVMAC, true, "inner_Get_IpcDevMAC"},
    {CHN_ATTR_AUDIO_CNT, CHN_ATTR_AUDIO_CNT, true, "inner_GetIpcAudioCnt"},
    {CHN_ATTR_ALERT_WHITE_CNT, CHN_ATTR_ALERT_WHITE_CNT, true, "inner_GetIpcAlertWhiteCnt"},
    {CHN_ATTR_AUDIO_INFO, CHN_ATTR_AUDIO_INFO, true, "inner_GetIpcAudioInfo"},
    {CHN_ATTR_C2B_WLC, CHN_ATTR_C2B_WLC, true, "inner_GetIpcC2BWL"},
    {CHN_ATTR_IR_LAMP_PARA, CHN_ATTR_IR_LAMP_PARA, true, "inner_GetIpcEnInfrareLamp"},
    {CHN_ATTR_IR_LAMP_CONTROL, CHN_ATTR_IR_LAMP_CONTROL, true, "inner_GetIpcEnInfrareLampControl"},
};

const Query *find_query(int id) {
  for (const Query &q : kQueries)
    if (q.id == id) return &q;
  return nullptr;
}

// Both refusals come before the plug-in is called: -2 for a null value, -3 for a channel with no
// plug-in, no handle where the row asks for one, or a state other than 1 and 2. Otherwise the
// plug-in's own result is returned unchanged.
int plugin_query(const Query &q, int received, void *value, TIpChan *c) {
  LOGI("%s %d ", q.name, __LINE__);
  if (value == nullptr) {
    LOGE("Error. -[%s:%d]-err para", q.name, __LINE__);
    return -2;
  }
  SlotLink link(c);
  NvsModule *m = c->m_pModule.load();
  if (m == nullptr || (q.handleTest && !link) || !active(c)) {
    LOGE("Error. -[%s:%d]-err ipchan state", q.name, __LINE__);
    return -3;
  }
  const int id = q.pluginId != 0 ? q.pluginId : received;
  const int r = feedbay_module_GetAttribute(m, link.handle, id, value);
  LOGI("%s %d _pValue = %p ", q.name, __LINE__, value);
  // These lines only log. They run whatever r is, so after a failed query the logged value may be
  // what the host had in its buffer.
  switch (q.id) {
    case CHN_ATTR_ABILITY: LOGI("%s %d iRet = %d ", q.name, __LINE__, r); break;
    case CHN_ATTR_ZORTA_MODULE: LOGI("%s,%d,_iChn=%d,iRet=%d", q.name, __LINE__, c->m_iLogicNo, r); break;
    case CHN_ATTR_SMD_ALARM: LOGI("%s %d _pValue = %d ", q.name, __LINE__, word(value, 0)); break;
    case CHN_ATTR_IPC_DEVMOEL:
      LOGI("%s %d model = %.64s\n", q.name, __LINE__, static_cast<const char *>(value));
      break;
    case MSG_IPC_DEVMAC:
      LOGI("%s %d m_cConnectMac =  %.64s\n", q.name, __LINE__, static_cast<const char *>(value));
      break;
    default: break;
  }
  return r;
}

// Ids answered by the plug-in whose own failure does not show.
int short_query(int id, void *value, TIpChan *c) {
  if (value == nullptr || !active(c)) return -1;
  SlotLink link(c);
  // The result is dropped: a failed query still returns 0, with value as the plug-in left it.
  feedbay_module_GetAttribute(c->m_pModule.load(), link.handle, id, value);
  if (id != CHN_ATTR_VOICE_TIME)
    LOGI("%s %d 08748 _pValue = %p _pValue = %d", __func__, __LINE__, value, word(value, 0));
  return 0;
}

// ---------------------------------------------------------------- computed ids

int decoder_failed(TIpChan *c, void *value) {
  // Answers 0 unless four conditions hold together: state 2, the channel enabled, no decoder
  // attached, and a decoder state of -1. The record mutex is held across the four reads.
  put(value, 0);
  ChanLock lock(c);
  if (state(c) == 2 && inner_ChanEnabled(c) == 1 && c->m_pVDecChan.load() == nullptr &&
      ld(c->m_iVDecState) == -1)
    put(value, -1);
  return 0;
}

int encoder_figures(TIpChan *chan, void *value, bool second) {
  if (value == nullptr) {
    LOGE("Error. -[%s:%d]-Err para \n", "inner_GetRealEncoderPara", __LINE__);
    return -1;
  }
  // Held to the end of the function because the second-stream record is unlinked under this mutex;
  // without it c could go away between the load and the reads.
  ChanLock lock(chan);
  TIpChan *c = second ? chan->m_pSIpChan.load() : chan;
  if (c == nullptr) {
    LOGE("Error. -[%s:%d]-Err para \n", "inner_GetRealEncoderPara", __LINE__);
    return -1;
  }
  // Written in full whenever the function returns 0. A channel that is not in state 2 thus gives
  // 0, 0 and IPCHAN_RATE_NONE, and the host's three words never stay stale.
  int32_t out[3] = {0, 0, IPCHAN_RATE_NONE};
  if (state(c) == 2) {
    int fps = 0, kbps = 0;
    inner_GetStreamRate(c, &fps, &kbps);
    out[0] = fps;
    out[1] = kbps;
    out[2] = ld(c->m_iVideoSize);
  } else {
    LOGI("%s(%d)pIpChan->m_iSata %d\n", "inner_GetRealEncoderPara", __LINE__, state(c));
  }
  std::memcpy(value, out, sizeof out);
  return 0;
}

// Reading changes the state here. A finished or timed-out upgrade is reported once, as 100 or 255,
// and the word then falls back to 0, so a second caller asking right after the first sees 0.
int upgrade_progress(TIpChan *c, void *value) {
  int p = ld(c->m_iUpgrade);
  const int stamp = ld(c->m_iUpgradeTime);
  if (p == 0) {
    put(value, 0);
    LOGI("22 %s %d iTmp %d StaHeartbeat %d UpgrateSta %d", __func__, __LINE__, 0, stamp, p);
    return 0;
  }
  const int now = fb_get_uptime();
  // Captures p by reference: clearing it makes the completion test further down fail and lets the
  // final store write 0.
  auto expire = [&] {
    put(value, kUpgradeFailed);
    p = 0;
    c->m_iUpgradeTime.store(now);
  };
  if (p == kUpgradeAsked) {
    // The wait runs out at 120 s, not at 119: with a stamp of 1000 the host reads 0 up to 1119 and
    // 255 at 1120.
    if (now - stamp > kUpgradeAskWait)
      expire();
    else
      put(value, 0);
    LOGI("33 %s %d iTmp %d StaHeartbeat %d UpgrateSta %d", __func__, __LINE__, now, stamp, p);
  } else {
    // The stamp is what counts, not the percentage. With 40 stored at 1000, the host reads 40 up
    // to 1299 and 255 from 1300; a stored 100 that nobody has read by then also goes out as 255.
    if (now - stamp >= kUpgradeStall)
      expire();
    else
      put(value, p);
    LOGI("11 %s %d iTmp %d StaHeartbeat %d UpgrateSta %d", __func__, __LINE__, now, stamp, p);
  }
  if (p == kUpgradeDone) {
    // The host has read the completion once.
    p = 0;
    c->m_iUpgradeTime.store(now);
  }
  c->m_iUpgrade.store(p);
  return 0;
}

int fail_reason(TIpChan *c, void *value) {
  int r;
  // Without a connection the command link's reason wins over the data link's, and 5 stands in when
  // neither is positive: 0 and 3 give 3, 0 and 0 give 5. With a connection a non-zero decoder
  // state (7) hides a pending crypt wait (10), and 0 means no reason.
  if (state(c) != 2) {
    r = ld(c->m_iCmdFailReason);
    if (r <= 0) r = ld(c->m_iDataFailReason);
    if (r <= 0) r = 5;
  } else {
    r = ld(c->m_iVDecState) != 0 ? 7 : ld(c->m_iCryptWait) != 0 ? 10 : 0;
  }
  put(value, r);
  return 0;
}

// State of the last smart alarm as the host's alarm query asks it.
int face_alarm(TIpChan *c, void *value) {
  if (value == nullptr) {
    LOGE("Error. -[%s:%d]-err para", "inner_GetVcaFaceAlarmForIpcStat", __LINE__);
    return -2;
  }
  if (c->m_pModule.load() == nullptr || !active(c)) {
    LOGE("Error. -[%s:%d]-err ipchan state", "inner_GetVcaFaceAlarmForIpcStat", __LINE__);
    return -3;
  }
  const int32_t key = word(value, 0);
  const qx::Shared<int32_t> *f = c->m_iFaceAlarm;
  // The question names the alarm that came in last, so the answer is taken from its copied words.
  // Which further words must agree, or are filled in, depends on the lower half of the key.
  if (key == ld(f[3])) {
    if ((key & 0xffff) == 0x14) {
      // The key alone is not enough for this kind: words 2 and 3 of the query must also equal
      // those of the stored alarm, or the answer is 0.
      const bool same = word(value, 2) == ld(f[10]) && word(value, 3) == ld(f[11]);
      return same ? ld(f[0]) : 0;
    }
    if ((key & 0xffff) == 4) {
      put_at(value, kFaceResult1, ld(f[5]));
      put_at(value, kFaceResult2, ld(f[85]));
      return ld(f[0]);
    }
    return 0;
  }
  // Reached when some other alarm came in last. Two keys can still be answered then, from the
  // state kept per rule; the range test on the rule protects the array index.
  if (key != kFaceKeyRule98 && key != kFaceKeyRule62) return 0;
  const int rule = word(value, 2);
  if (rule < 0 || rule > 13) return 0;
  if (key == kFaceKeyRule98) {
    put_at(value, kFaceResult3, rule);
    return ld(c->m_iSmartState[rule][98]);
  }
  // One word packs three results: a cell of 0x00050301 returns 1, puts 3 at kFaceResult2 and 5 at
  // kFaceResult1.
  const int cell = ld(c->m_iSmartState[rule][62]);
  put_at(value, kFaceResult2, (cell >> 8) & 0xff);
  put_at(value, kFaceResult1, (cell >> 16) & 0xff);
  return cell & 0xff;
}

int guard_link(TIpChan *c, int id, void *value) {
  if (value == nullptr || !active(c)) return -1;
  // The host passes the rule in the upper half of the word that later receives the answer. The
  // mask keeps it between 0 and 65535, so the upper bound is the one test needed before indexing.
  const int rule = (static_cast<uint32_t>(word(value, 0)) >> 16) & 0xffff;
  if (rule >= FEEDBAY_GUARD_RULES) return -1;
  const int32_t *g = c->m_iGuardLink[rule];
  // The distance between the ids picks the column, so GUARD_LINK reads g[1] and the laser and
  // white-light ids must keep their places after it.
  const int link = g[1 + (id - CHN_ATTR_GUARD_LINK)];
  // Rule 2 with g[0] = 3 and a link of 1 gives 0x00020301.
  put(value, (rule << 16) | (g[0] << 8) | link);
  LOGI("%s: %d  iRulesNo = %d ,iEventType = %d iGuardSound = %d", __func__, __LINE__, rule, g[0], link);
  return 0;
}

int package_count(TIpChan *c, void *value) {
  if (value == nullptr) {
    LOGE("Error. -[%s:%d]-err para", "inner_GetDebugCnt", __LINE__);
    return -2;
  }
  const int sel = word(value, 0);
  // Holds the selected stream's record while its counter is read. Selector 0 means the channel
  // itself; a selector without a record gives the host -1 with a return code of 0.
  StreamHold s(c, sel);
  const TIpChan *rec = sel == 0 ? c : s.p;
  put(value, rec != nullptr ? ld(rec->m_iPackCount) : kNoRecord);
  return 0;
}

int its_attribute(int id, void *value, TIpChan *c) {
  unsigned char b[FEEDBAY_ITS_BLOCK];
  // The block is copied out first and then cut up, so the parts of one answer come from one copy.
  // This path needs state 2; state 1 is refused.
  if (c->m_pModule.load() == nullptr || value == nullptr || state(c) != 2 || !inner_ItsCopy(c, b)) return -1;
  auto *out = static_cast<unsigned char *>(value);
  switch (id) {
    case MSG_ITS_PARAM0: {
      std::memcpy(out, b, 8);
      // At most 31 characters are taken from the 32-byte field, which leaves room for the
      // terminator written at out + 8 + n.
      const size_t n = strnlen(reinterpret_cast<const char *>(b + 8), 31);
      std::memcpy(out + 8, b + 8, n);
      out[8 + n] = '\0';
      return 0;
    }
    case MSG_ITS_PARAM1: std::memcpy(out, b + 40, 8); return 0;
    case MSG_ITS_TABLE: {
      // The host puts the row and column in words 1 and 2 and gets the 16-byte cell behind them,
      // at offset 12. Row 1, column 2 is cell 5, at 48 + 80 = 128; the twelve cells end at 240,
      // where the next part begins.
      const int row = word(value, 1), col = word(value, 2);
      if (row < 0 || row > 3 || col < 0 || col > 2) return -1;
      std::memcpy(out + 12, b + 48 + 16 * (3 * row + col), 16);
      return 0;
    }
    case MSG_ITS_PARAM3: std::memcpy(out, b + 240, 8); return 0;
    case MSG_ITS_TEXT: std::memcpy(out, b + 248, 260); return 0;
    case MSG_ITS_TEXTS: std::memcpy(out, b + 508, 100); return 0;
    // An id inside the ITS range that has no case returns 0 and leaves value alone.
    default: return 0;
  }
}

// ---------------------------------------------------------------- stages

// Ids that need no connection; -1 when the id is not one of them.
int indep_attribute(int id, void *value, TIpChan *c) {
  // -1 tells the entry point to try the next stage, not that the request failed.
  if (id != CHN_ATTR_CONFIGURED || c == nullptr) return -1;
  int flag = -1;
  // With a null value or a host channel above 9999 nothing is written, yet the id counts as
  // answered and 0 is returned.
  if (value != nullptr && c->m_iHostChanNo <= kLastHostChannel) {
    flag = inner_Configured(c) ? 1 : 0;
    put(value, flag);
  }
  LOGI("%s %d iFlag IS 0 is + :%d \n", "feedbay_GetIndepConAttribute", __LINE__, flag);
  return 0;
}

int pub_attribute(int id, void *value) {
  if (value == nullptr) return -1;
  if (id == CHN_ATTR_SEARCH_LEFT) {
    put(value, __atomic_load_n(&gIpChanMan.m_iLiveTime, __ATOMIC_RELAXED));
    return 0;
  }
  if (id == CHN_ATTR_SEARCH_TYPE) {
    // The live time and the type are read under one lock so that they belong together; a negative
    // live time hides the type and gives -1.
    pthread_mutex_lock(&gIpChanMan.m_tSearchMutex);
    const int type = gIpChanMan.m_iLiveTime >= 0 ? gIpChanMan.m_iSearchType : -1;
    pthread_mutex_unlock(&gIpChanMan.m_tSearchMutex);
    put(value, type);
    return 0;
  }
  return -1;
}

int user_dc(TIpChan *c, void *value, int id) {
  if (c == nullptr) {
    LOGE("Error. -[%s:%d]-PARA ERR chn:%p value:%p", "inner_GetUserDc", __LINE__,
         static_cast<void *>(c), value);
    return -1;
  }
  if (value == nullptr) return -1;
  // value receives the pointer itself, so it needs room for a pointer, not for an int.
  void *dc = c->m_pUserDc[id == CHN_ATTR_USER_VIDEO_DC ? 0 : 1];
  std::memcpy(value, &dc, sizeof dc);
  return 0;
}

// Ids of the value switch below.
const int kValueIds[] = {
    CHN_ATTR_VENC_TYPE, CHN_ATTR_AUDIO_ENC_TYPE, CHN_ATTR_VIDEO_DIM, CHN_ATTR_AUDIO_SAMPLE,
    CHN_ATTR_PARAM_42, CHN_ATTR_PARAM_55, CHN_ATTR_STATE_61, CHN_ATTR_MOTION_ENABLE,
    CHN_ATTR_ALARM_WORD_258, CHN_ATTR_ALARM_WORD_259, CHN_ATTR_TALK_STATE, CHN_ATTR_SERVER_TYPE,
    CHN_ATTR_AUDIO_BLOCK, CHN_ATTR_AUDIO_TYPE, CHN_ATTR_SUB_STREAM, CHN_ATTR_ENABLE,
    CHN_ATTR_INSTANT_BRIGHTNESS, CHN_ATTR_ALERT_TEMPLATE_ENABLE, CHN_ATTR_PARAM_6003,
    CHN_ATTR_PARAM_9002, CHN_ATTR_DZ_COPY, CHN_ATTR_VDEC_FAILED, CHN_ATTR_MODULE_TYPE,
    CHN_ATTR_WATERMARK, CHN_ATTR_TALK_AENC_LIST, CHN_ATTR_CHANNEL_INFO, CHN_ATTR_VERSION,
    CHN_ATTR_UPGRADE, CHN_ATTR_FAIL_REASON, CHN_ATTR_FUNC_PARAM, CHN_ATTR_GUARD_VOLUME,
    CHN_ATTR_GUARD_LINK, CHN_ATTR_GUARD_LINK_LASER, CHN_ATTR_GUARD_LINK_WL, CHN_ATTR_LASER,
    CHN_ATTR_WHITE_LIGHT, CHN_ATTR_USER_VIDEO_DC, CHN_ATTR_USER_PIC_DC,
};

// The switch of ids answered from the record, after the connection gate.
int cached_or_computed(int id, bool second, int received, void *value, TIpChan *c) {
  // Both forms of the id are needed: id finds the row, while received still has the stream offset
  // for rows that pass it on.
  if (const Query *q = find_query(id)) return plugin_query(*q, received, value, c);
  switch (id) {
    case CHN_ATTR_VOICE_TIME:
    case CHN_ATTR_FILL_LIGHT_MODE:
    case CHN_ATTR_VIDEO_HD_MODE: return short_query(id, value, c);
    case CHN_ATTR_ENCODER_FIGURES: {
      SlotLink link(c);
      NvsModule *m = c->m_pModule.load();
      if (m == nullptr || state(c) != 2) return -1;
      // Goes out as a set call without data although the host is reading. value is not touched,
      // and the plug-in's result is returned.
      return feedbay_module_SetAttribute(m, link.handle, CHN_ATTR_ENCODER_FIGURES, nullptr);
    }
    case CHN_ATTR_DZ_ASK: {
      // One hold covers both calls, so they go out on the same handle. The first result is dropped
      // and the second one is returned; value stays as it was.
      SlotLink link(c);
      NvsModule *m = c->m_pModule.load();
      feedbay_module_GetAttribute(m, link.handle, CHN_ATTR_VENDOR_LIGHT, nullptr);
      return feedbay_module_GetAttribute(m, link.handle, CHN_ATTR_VENDOR_HUMAN, nullptr);
    }
    case IPCHAN_ATTR_RATE: return encoder_figures(c, value, second);
    default: break;
  }
  // These two must stand before the null test below, because they answer a null value with -2
  // themselves.
  if (id == CHN_ATTR_FACE_ALARM_STATE) return face_alarm(c, value);
  if (id == CHN_ATTR_PACK_COUNT) return package_count(c, value);
  // Every other id writes through the value.
  if (value == nullptr) {
    for (int known : kValueIds)
      if (known == id) return -1;
    return 2;
  }
  switch (id) {
    case CHN_ATTR_VENC_TYPE:
      put(value, GetVencTypeEx(second ? ld(c->m_isVencType) : ld(c->m_iVencType)));
      return 0;
    case CHN_ATTR_AUDIO_ENC_TYPE: put(value, param(c, CHN_ATTR_AUDIO_ENC_TYPE)); return 0;
    case CHN_ATTR_VIDEO_DIM:
      put(value, second ? ld(c->m_iSubWidth) : ld(c->m_iWidth));
      put_at(value, 4, second ? ld(c->m_iSubHeight) : ld(c->m_iHeight));
      return 0;
    case CHN_ATTR_AUDIO_SAMPLE:
    case CHN_ATTR_PARAM_42:
    case CHN_ATTR_PARAM_55:
    case CHN_ATTR_ALERT_TEMPLATE_ENABLE:
    case CHN_ATTR_PARAM_9002: put(value, param(c, id)); return 0;
    case CHN_ATTR_STATE_61: put(value, ld(c->m_iAttr61)); return 0;
    case CHN_ATTR_MOTION_ENABLE: put(value, ld(c->m_iMDAlarmEnable)); return 0;
    case CHN_ATTR_ALARM_WORD_258: put(value, ld(c->m_iAlarm258)); return 0;
    case CHN_ATTR_ALARM_WORD_259: put(value, ld(c->m_iAlarm259)); return 0;
    case CHN_ATTR_TALK_STATE: put(value, ld(c->m_iTalkState)); return 0;
    case CHN_ATTR_SERVER_TYPE: put(value, inner_ServerType(c)); return 0;
    case CHN_ATTR_AUDIO_BLOCK: put(value, ld(c->m_iAudioBlockSize)); return 0;
    case CHN_ATTR_AUDIO_TYPE:
      put(value, ld(c->m_iAudioEnc));
      LOGI("feedbay_GetSetAttribute TYPE=%d", ld(c->m_iAudioEnc));
      return 0;
    case CHN_ATTR_SUB_STREAM: {
      char text[sizeof c->m_cSubStream];
      // A local copy comes first: the shared words can change at any moment, and a length measured
      // on them might not fit the bytes copied afterwards. The host's buffer needs up to 256
      // bytes.
      qx::LoadEach(text, c->m_cSubStream, sizeof text);
      auto *out = static_cast<char *>(value);
      const size_t n = strnlen(text, 255);
      std::memcpy(out, text, n);
      out[n] = '\0';
      return 0;
    }
    case CHN_ATTR_ENABLE: {
      // The second stream's record is held while its flag is read; a channel without one reports
      // 0, the same as disabled.
      StreamHold s(c, second ? 1 : 0);
      const TIpChan *r = second ? s.p : c;
      put(value, r != nullptr ? inner_ChanEnabled(r) : 0);
      return 0;
    }
    case CHN_ATTR_INSTANT_BRIGHTNESS:
      put_words(value, c->m_iReport5001, 6);
      LOGI("bright= %d %d %s\n", word(value, 2), __LINE__, "inner_GetForthWithBright");
      return 0;
    case CHN_ATTR_PARAM_6003: put_words(value, c->m_iReport6003, 6); return 0;
    case CHN_ATTR_DZ_COPY: {
      // The host gets an address inside the record, so it is good only as long as the record
      // lives, and the words can change while they are read.
      void *copies = c->m_iReport9030;  // the host reads the seven words through it
      std::memcpy(value, &copies, sizeof copies);
      return 0;
    }
    case CHN_ATTR_VDEC_FAILED: return decoder_failed(c, value);
    case CHN_ATTR_MODULE_TYPE: {
      // Written before the test, so a channel without a plug-in returns -1 and still leaves a
      // defined 0 in value.
      put(value, 0);
      const NvsModule *m = c->m_pModule.load();
      if (m == nullptr) return -1;
      put(value, m->m_iModuleType);
      return 0;
    }
    case CHN_ATTR_WATERMARK:
      // Word 0 names the channel the watermark belongs to. On a mismatch value keeps its old
      // content and the result is still 0.
      if (ld(c->m_iWatermark[0]) == c->m_iChanNo) put_words(value, c->m_iWatermark, 66);
      return 0;
    case CHN_ATTR_TALK_AENC_LIST: {
      // Acquire: the list the intake wrote before it stored the count.
      const int n = c->m_iTalkEncNum.load(std::memory_order_acquire);
      if (n <= 0 || n > 40) return 0;
      // Entries are pairs of words: a count of 3 copies six words and returns 3. The return code
      // is the count here, and 0 means there is no list.
      put_words(value, &c->m_iTalkEncList[0][0], 2 * n);
      return n;
    }
    case CHN_ATTR_CHANNEL_INFO: {
      TIpChanInfor info;
      {
        // The inner block ends the lock before the host's buffer is written.
        FieldLock f(c);
        info = inner_InforOf(c);
      }
      std::memcpy(value, &info, sizeof info);
      return 0;
    }
    case CHN_ATTR_VERSION: {
      if (c->m_pModule.load() == nullptr) return -1;
      // Not being connected is no error here: the result is 0 and value stays unwritten, so the
      // host must preset it.
      if (state(c) != 2) return 0;
      char text[sizeof c->m_cReport1006];
      qx::LoadEach(text, c->m_cReport1006, sizeof text);
      const size_t n = strnlen(text, sizeof text - 1);
      auto *out = static_cast<char *>(value);
      std::memcpy(out, text, n);
      out[n] = '\0';
      return 0;
    }
    case CHN_ATTR_UPGRADE: return upgrade_progress(c, value);
    case CHN_ATTR_FAIL_REASON: return fail_reason(c, value);
    // value is the record itself: the cache reads the function type at byte 4 and the sub-type at
    // byte 8, then writes the text from byte 12.
    case CHN_ATTR_FUNC_PARAM: return GetIpChnFuncAsData(c->m_iLogicNo, second ? 1 : 0, value);
    case CHN_ATTR_GUARD_VOLUME:
      if (!active(c)) return -1;
      put_words(value, c->m_iReport5100, 2);
      LOGI("%s: %d  m_iType = %d ,m_iVolume = %d 4444444 ", "inner_GetIpcGuardVolPara", __LINE__,
           word(value, 0), word(value, 1));
      return 0;
    case CHN_ATTR_GUARD_LINK:
    case CHN_ATTR_GUARD_LINK_LASER:
    case CHN_ATTR_GUARD_LINK_WL: return guard_link(c, id, value);
    case CHN_ATTR_LASER:
    case CHN_ATTR_WHITE_LIGHT:
      if (!active(c)) return -1;
      put(value, param(c, id));
      if (id == CHN_ATTR_WHITE_LIGHT) LOGI("%s: %d  m_iEnValue= %d", "inner_GetIpcEnIpcWL", __LINE__, param(c, id));
      return 0;
    // Reached only with the second-stream offset on the id; the plain ids are answered before the
    // connection gate. Both forms give the same pointer.
    case CHN_ATTR_USER_VIDEO_DC:
    case CHN_ATTR_USER_PIC_DC: return user_dc(c, value, id);
    default: return 2;
  }
}

}  // namespace

int feedbay_GetSetAttribute(int id, void *value, TIpChan *chan) {
  chan = inner_EntryChan(chan);
  // Zero from either of these stages ends the call; -1 sends the id on to the next one.
  if (indep_attribute(id, value, chan) == 0) return 0;
  if (pub_attribute(id, value) == 0) return 0;
  if (id == CHN_ATTR_ALARM_OBJECT) return feedbay_GetTAlarmInstance(value, chan);
  if (chan == nullptr) return -1;
  // Stands before the handle test, so the host can read these pointers while the channel has no
  // connection.
  if (id == CHN_ATTR_USER_VIDEO_DC || id == CHN_ATTR_USER_PIC_DC) return user_dc(chan, value, id);
  if (handle(chan) == nullptr) {
    // The third word of the figures gets the same mark that encoder_figures uses for a stream
    // without a connection; the first two words are not written here.
    if (id == IPCHAN_ATTR_RATE && value != nullptr) put_at(value, 8, IPCHAN_RATE_NONE);
    LOGI("%s(%d)pIpChan->m_pMchan %p\n", __func__, __LINE__, handle(chan));
    return -1;
  }
  // Tested on the id as received, before the stream offset is taken off.
  if (id >= MSG_ITS_FIRST && id <= MSG_ITS_LAST) return its_attribute(id, value, chan);
  if (id >= MSG_STREAM3_OFFSET) return 2;
  // Ids from MSG_STREAM2_OFFSET up to MSG_STREAM3_OFFSET mean the second stream. The offset is
  // removed so that one switch serves both, and second keeps the difference.
  const bool second = id >= MSG_STREAM2_OFFSET;
  return cached_or_computed(second ? id - MSG_STREAM2_OFFSET : id, second, id, value, chan);
}
