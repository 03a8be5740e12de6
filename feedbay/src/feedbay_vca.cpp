// VCA reports: a camera's analysis configuration goes into the host's VCA
// store for every bound record that takes the camera's VCA, and on to the
// host when the store accepted it. Each report is copied with its own size
// before any word of it is read.
#include <cstring>
#include <mutex>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost_vca.h"

// The arguments are evaluated only while logging is enabled, so an argument must not have a side
// effect that the code relies on.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)

namespace {

// This is the largest size report_size returns, 84 words, so w[83] is the last word a store call
// may read. The copy into Report checks no bound: a bigger size there needs a bigger value here.
constexpr int kMaxReport = 336;

// An aligned private copy of one report. The words past the report's own size stay zero, because
// the array is cleared before the copy.
struct Report {
  int id;
  int32_t w[kMaxReport / 4];
  const void *body() const { return w; }
};

int ld(const qx::Shared<int32_t> &w) { return w.load(); }
// For ids whose number travels in the pointer argument itself; such a pointer is never
// dereferenced here.
int as_int(void *msg) { return static_cast<int>(reinterpret_cast<intptr_t>(msg)); }

// The bytes of every traffic-camera block: the intake writes them from the
// plug-ins' threads while the host's getters read them.
std::mutex g_itsLock;

// Bytes of each record report; 0 for the ids whose value is the value itself
// or that have no row.
int report_size(int id) {
  // Each size must reach the last byte that store reads for that id. MSG_VCA_TRIPWIRE has 148
  // bytes, which are 37 words, and store reads up to w[36].
  switch (id) {
    case MSG_VCA_ADVANCED: return 76;
    case MSG_VCA_COLOUR: return 60;
    // Not a multiple of four: 8 bytes of leading words, 31 of name and 12 of data make 51.
    case MSG_VCA_SCENE: return 51;
    case MSG_VCA_SCENE_TIME: return 24;
    case MSG_VCA_RULE: return 29;
    case MSG_VCA_TRIPWIRE: return 148;
    case MSG_VCA_DB_TRIPWIRE: return 208;
    case MSG_VCA_PERIMETER: return 136;
    case MSG_VCA_OAB_LOI: case MSG_VCA_PARK: return 120;
    case MSG_VCA_RUN: case MSG_VCA_SVD: return 128;
    case MSG_VCA_OSC: case MSG_VCA_OSC1: return 328;
    case MSG_VCA_AVD: return 112;
    case MSG_VCA_CDD: return 180;
    case MSG_VCA_AAD: return 72;
    case MSG_VCA_LIST: return 8;
    case MSG_VCA_ALERT: return 336;
    case MSG_VCA_ALERT_TEMPLATE: case MSG_VCA_ALERT_LINK: return 44;
    case MSG_VCA_TEMPLATE_NAME: return 20;
    // With 0 nothing is copied and a null message is accepted, since the argument may be a plain
    // number.
    default: return 0;
  }
}

// The report's scene switches the record's current scene; the host hears of
// the scene when the store's any-flag is clear.
void scene_notice(TIpChan *c, int scene, int stored) {
  // The scene is switched whatever the store answered; only the notice to the host depends on that
  // answer.
  vca_ChangeSceneAny(c->m_iLogicNo, scene);
  // Starts at a value other than 0, so a query that leaves it unwritten sends no notice.
  int flag = -1;
  vca_GetAnyFlag(c->m_iLogicNo, 0, &flag);
  if (flag == 0 && stored == 0 && inner_ChanCallback(c) != nullptr) {
    int32_t s = scene;
    inner_CallHost(c, IPCHAN_MESSAGE, MSG_VCA_SCENE, &s);
  }
}

// One detector of a diagnosis record: the lowest of bits 0..last of word 1
// picks it, bit 16 is its new enable; word 3 and the detector's two words
// come from the report. false when no detector is named.
bool pick_detector(const int32_t *report, int32_t *stored, int last) {
  // Example: a mask of 0x10004 names detector 2 and enables it, so bit 2 of stored word 1 is set
  // and words 9 and 10 are taken over. The highest words touched are 22 for a last of 8 and 14 for
  // a last of 4, which the callers' arrays of 24 and 15 words must hold.
  const uint32_t mask = static_cast<uint32_t>(report[1]);
  for (int i = 0; i <= last; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    // Only this detector's enable bit is cleared; the bits of the others keep what the store had.
    uint32_t w1 = static_cast<uint32_t>(stored[1]) & ~(1u << i);
    if (mask & (1u << 16)) w1 |= 1u << i;
    stored[1] = static_cast<int32_t>(w1);
    stored[3] = report[3];
    stored[2 * i + 5] = report[2 * i + 5];
    stored[2 * i + 6] = report[2 * i + 6];
    return true;
  }
  // The stored record is unchanged here, and the callers then skip the store call and answer 0.
  return false;
}

// Store call of one record; the store's answer.
int store(TIpChan *c, const Report &r, void *msg) {
  const int logic = c->m_iLogicNo;
  const int32_t *w = r.w;
  // In the records that carry a parameter block, the words behind the block say where it belongs:
  // for a tripwire w[34] is the scene, and w[35] and w[36] go along as separate arguments.
  switch (r.id) {
    case MSG_VCA_ENABLE: return vca_SetChannelEnable(logic, as_int(msg));
    case MSG_VCA_ADVANCED: return vca_SetAdvancedParameter(logic, w[18], w);
    case MSG_VCA_COLOUR: return vca_SetParameterandColour(logic, w[14], w);
    case MSG_VCA_SCENE: {
      char name[32] = {};
      // At most 31 bytes go into a zeroed array of 32, so the name is terminated even when the
      // report fills its field.
      std::memcpy(name, reinterpret_cast<const char *>(w) + 8, 31);
      unsigned char data[12];
      std::memcpy(data, reinterpret_cast<const char *>(w) + 39, 12);
      return vca_SetSceneAny(logic, w[0], name, w[1], 0, data, 12, 0);
    }
    case MSG_VCA_CRUISE_TYPE: return vca_SetAnyCruiseType(logic, as_int(msg));
    case MSG_VCA_SCENE_TIME: {
      // This answer is the one returned. The follow-up calls below only log their failures.
      int ret = vca_SetSceneTimeSeg(logic, w[3], w[4], w[5], w);
      int type = 0;
      vca_GetAnyCruiseType(logic, &type);
      LOGI("%s %d iType = %d m_iLogicNo = %d vca_GetAnyCruiseType ", __func__, __LINE__, type, logic);
      if (w[1] == 31 && w[0] == 1 && type == 2) {
        char name[32] = {};
        int flag = 0;
        unsigned char zeros[12] = {};
        // The name of scene 0 is read first so that the call below writes it back unchanged.
        vca_GetSceneAny(logic, 0, name, &flag);
        int r2 = vca_SetSceneAny(logic, 0, name, 0, 1, zeros, 12, 0);
        if (r2 != 0)
          LOGI("%s %d iRet = %d m_iLogicNo = %d vca_SetSceneAny FAILED!!!! ", __func__, __LINE__, r2, logic);
      } else if (w[1] == 0 && w[0] == 1 && type == 1) {
        int r2 = vca_SetAlertTemplateEnable(logic, 31, 10, 0);
        if (r2 != 0)
          LOGI("%s %d iRet = %d m_iLogicNo = %d vca_SetAlertTemplateEnable FAILED!!!! ", __func__,
               __LINE__, r2, logic);
      }
      return ret;
    }
    case MSG_VCA_RULE: {
      unsigned char params[17];
      // The 17 bytes start right behind the three leading words, at byte 12, and end at 29, the
      // size of the report.
      std::memcpy(params, reinterpret_cast<const char *>(w) + 12, 17);
      LOGI("%s(%d) iEnable %d %s iRul %d pIpCh->m_iVcaEnable %d iScene = %d  ", __func__, __LINE__,
           w[2], "", w[1], ld(c->m_iVcaEnable), w[0]);
      return vca_SetRuleParameter(logic, w[0], w[1], params, w[2]);
    }
    case MSG_VCA_TRIPWIRE: {
      int ret = vca_SetTripwireParameter(logic, w[34], w[35], w, w[36]);
      scene_notice(c, w[34], ret);
      return ret;
    }
    case MSG_VCA_DB_TRIPWIRE: return vca_SetDBTripwireParameter(logic, w[49], w[50], w, w[51]);
    case MSG_VCA_PERIMETER: {
      int ret = vca_SetPerimeterParameter(logic, w[31], w[32], w, w[33]);
      scene_notice(c, w[31], ret);
      return ret;
    }
    case MSG_VCA_OAB_LOI: return vca_SetOabLoiParameter(logic, w[27], w[28], w, w[29]);
    case MSG_VCA_PARK: return vca_SetParkParameter(logic, w[27], w[28], w, w[29]);
    case MSG_VCA_RUN: return vca_SetRunParameter(logic, w[29], w[30], w, w[31]);
    case MSG_VCA_OSC:
    case MSG_VCA_OSC1: {
      // Both ids share one layout and differ only in the last argument.
      int ret = vca_SetOscParameter(logic, w[79], w[80], w, w[81], r.id == MSG_VCA_OSC1 ? 1 : 0);
      scene_notice(c, w[79], ret);
      return ret;
    }
    case MSG_VCA_AVD: {
      // With w[27] at 0 the report replaces the whole record; otherwise it changes one detector,
      // so the stored record is read, patched by pick_detector and written back.
      if (w[27] == 0) {
        int ret = vca_SetAvdParameter(logic, w[24], 8, w, w[26], 0);
        scene_notice(c, w[24], ret);
        return ret;
      }
      int32_t stored[24] = {};
      vca_GetAvdParameter(logic, w[24], w[25], stored, w[26]);
      if (!pick_detector(w, stored, 8)) return 0;
      return vca_SetAvdParameter(logic, w[24], w[25], stored, w[26], 1);
    }
    case MSG_VCA_CDD: return vca_SetCDDParameter(logic, w[42], w[43], w, w[44]);
    case MSG_VCA_SVD: return vca_SetSvdParameter(logic, w[29], w[30], w, w[31]);
    case MSG_VCA_AAD: {
      // 15 words are exactly enough for detectors 0 to 4, the last of which uses words 13 and 14.
      // This record is always patched, never replaced whole.
      int32_t stored[15] = {};
      vca_GetAadParameter(logic, w[15], w[16], stored, 1);
      if (!pick_detector(w, stored, 4)) return 0;
      return vca_SetAadParameter(logic, w[15], w[16], stored, w[17]);
    }
    case MSG_VCA_ALERT: return vca_SetAlertParameter(logic, w[81], w[82], w, w[83]);
    case MSG_VCA_ALERT_TEMPLATE:
      LOGI("%s %d %d iScene = %d iRuleID = %d m_iTemplateNO = %d m_iType = %d m_iSet = %d ", __func__,
           __LINE__, logic, w[9], w[10], w[0], w[1], w[2]);
      return vca_SetAlertTemplate(logic, w[9], w[10], w);
    case MSG_VCA_ALERT_LINK:
      LOGI("%s %d %d %d %d %d %d %d %d %d %d %d %d", __func__, __LINE__, logic, w[9], w[10], w[0], w[1],
           w[2], w[3], w[4], w[5], w[6], w[7]);
      return vca_SetAlertLinkParameter(logic, w[9], w[10], w);
    case MSG_VCA_TEMPLATE_NAME:
      LOGI("%s %d iScene = %d iRuleID = %d m_iTemplateNO = %d m_iAletName = %d m_iSetEnable = %d ",
           __func__, __LINE__, w[3], w[4], w[0], w[1], w[2]);
      return vca_SetAlertTemplateName(logic, w[3], w[4], w);
    default:
      return 0;
  }
}

}  // namespace

// Works in three passes over the records: refresh their VCA words from the store, store the
// report, then tell the host. The first record must exist and have a host callback, or the whole
// call is refused.
int feedbay_VCA_Enevt(TIpChan **chans, int count, int kind, int id, void *msg) {
  if (count <= 0 || chans == nullptr || chans[0] == nullptr || inner_ChanCallback(chans[0]) == nullptr)
    return -1;
  LOGI("%s, %d, iEventID = %d, iMsgID = 0x%0x", __func__, __LINE__, kind, static_cast<unsigned>(id));
  bool refreshed = false;
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    // Such a record ends the call unless an earlier one was refreshed; after that it only goes
    // without a refresh.
    if (c->m_iHostChanNo > 9999) {
      if (!refreshed) return -1;
      continue;
    }
    int enable = ld(c->m_iVcaEnable);
    // An answer of 0 updates the record's word, -1 ends the call, and any other answer leaves the
    // word as it was.
    int r = vca_GetChannelEnable(c->m_iLogicNo, &enable);
    if (r == -1) return -1;
    if (r == 0) c->m_iVcaEnable.store(enable);
    refreshed = true;
  }
  // Other event kinds serve only to refresh the VCA words above.
  if (kind != NVS_EVENT_PARAM) return 0;

  Report r;
  r.id = id;
  std::memset(r.w, 0, sizeof r.w);
  const int size = report_size(id);
  if (size > 0) {
    if (msg == nullptr) {
      LOGI("%s, %d, no record for 0x%x", __func__, __LINE__, static_cast<unsigned>(id));
      return -1;
    }
    std::memcpy(r.w, msg, static_cast<size_t>(size));
  }

  // Each store call overwrites this, so the last one made decides whether the host is told. It
  // stays 0 when every record was skipped.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr) continue;
    // These reach the store whatever the record's VCA word says.
    if (id == MSG_VCA_LIST) {
      vca_SetAnyFlag(c->m_iLogicNo, 1, 1);
      kept = vca_SetList(c->m_iLogicNo, r.w[0], r.w[1]);
      continue;
    }
    if (id == MSG_VCA_CURRENT_SCENE) {
      LOGI("%s %d iScene = %d ", __func__, __LINE__, as_int(msg));
      kept = vca_SetCurrentSceneNO(c->m_iLogicNo, as_int(msg));
      continue;
    }
    // A record whose word is 1 is passed over here and again in the host loop below.
    if (ld(c->m_iVcaEnable) != 1) kept = store(c, r, msg);
    // Flag 0 is the one scene_notice queries, and it tells the host of a scene only while that
    // flag reads 0.
    if (id == MSG_VCA_SCENE && c->m_iSubStreamFlag == 0) vca_SetAnyFlag(c->m_iLogicNo, 0, 1);
  }
  // These two ids end here with -1 even after a successful store, so the host loop never sees
  // them.
  if (id == MSG_VCA_CRUISE_TYPE || id == MSG_VCA_SCENE_TIME) return -1;
  if (kept != 0) return kept;
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr || ld(c->m_iVcaEnable) == 1 || inner_ChanCallback(c) == nullptr) continue;
    // A second stream's report reaches the host under a shifted id, which tells it apart from the
    // main stream's.
    const int out = c->m_iSubStreamFlag == 1 ? id + MSG_STREAM2_OFFSET : id;
    inner_CallHost(c, IPCHAN_MESSAGE, out, msg);
  }
  return kept;
}

// Traffic-camera reports ---------------------------------------------------

bool inner_ItsCopy(const TIpChan *c, unsigned char *out) {
  // On false the output is left untouched. On true a full FEEDBAY_ITS_BLOCK bytes are written, so
  // the caller's buffer must hold that many.
  const unsigned char *block = c->m_pITSParam.load();
  if (block == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_itsLock);
  std::memcpy(out, block, FEEDBAY_ITS_BLOCK);
  return true;
}

int ITS_CamParam_Init(void *block) {
  if (block == nullptr) return 0;
  auto *b = static_cast<unsigned char *>(block);
  std::memset(b, 0, FEEDBAY_ITS_BLOCK);
  const int32_t words[] = {9, 16, 1};
  std::memcpy(b + 240, words, 12);  // 240: {9, 16}; 248: 1
  // The field runs from 252 to 507. Writing at most 255 bytes after the memset keeps its last byte
  // zero, and the two shorter texts below leave their terminators the same way.
  std::strncpy(reinterpret_cast<char *>(b + 252), "00001", 255);
  const int32_t one = 1;
  std::memcpy(b + 508, &one, 4);
  std::strncpy(reinterpret_cast<char *>(b + 512), "00001", 63);
  std::strncpy(reinterpret_cast<char *>(b + 576), "00001", 31);
  return 0;
}

// Gives main-stream records a block on any event kind, but only a parameter event goes on to fill
// the blocks and call the host.
int feedbay_ITS_Enevt(TIpChan **chans, int count, int kind, int id, void *msg) {
  if (count <= 0 || chans == nullptr || chans[0] == nullptr || inner_ChanCallback(chans[0]) == nullptr)
    return -1;
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr || c->m_iSubStreamFlag != 0 || c->m_pITSParam.load() != nullptr) continue;
    auto *block = static_cast<unsigned char *>(feedbay_alloc(FEEDBAY_ITS_BLOCK));
    if (block == nullptr) return -1;
    // The defaults must be in place before the block is attached below, because other threads can
    // read it from then on.
    ITS_CamParam_Init(block);
    unsigned char *none = nullptr;
    // Two plug-ins may report at once: the first block stays.
    if (!c->m_pITSParam.cas(none, block)) feedbay_free(block);
  }
  if (kind != NVS_EVENT_PARAM) return 0;

  // An offset of -1 marks an id with no place in the block: nothing is copied, yet the host still
  // receives the message.
  int offset = -1, bytes = 0, from = 0;
  switch (id) {
    case MSG_ITS_PARAM0: offset = 0; bytes = 40; break;
    case MSG_ITS_PARAM1: offset = 40; bytes = 8; break;
    case MSG_ITS_TABLE: {
      if (msg == nullptr) return -1;
      int32_t abc[3];
      std::memcpy(abc, msg, sizeof abc);
      // Computed in 64 bits so that large words from the report cannot overflow before the range
      // check. Words 0, 2 and 1 give index 7 and offset 48 + 112 = 160; index 11 ends at byte 240,
      // where the next field starts.
      const long long index = 12LL * abc[0] + 3LL * abc[1] + abc[2];
      if (index < 0 || index > 11) {
        LOGI("%s, %d, table index %lld outside 0 to 11: refused", __func__, __LINE__, index);
        return -1;
      }
      offset = 48 + 16 * static_cast<int>(index);
      bytes = 16;
      // The three index words are skipped, so a table message must hold 12 + 16 = 28 bytes.
      from = 12;
      break;
    }
    case MSG_ITS_PARAM3: offset = 240; bytes = 8; break;
    case MSG_ITS_TEXT: offset = 248; bytes = 260; break;
    case MSG_ITS_TEXTS: offset = 508; bytes = 100; break;
    default: break;
  }
  // Null is refused only when bytes would be copied from it.
  if (offset >= 0 && msg == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    TIpChan *c = chans[i];
    if (c == nullptr || offset < 0) continue;
    unsigned char *block = c->m_pITSParam.load();
    // Second streams are given no block above, so they are normally passed over here.
    if (block == nullptr) continue;
    std::lock_guard<std::mutex> lock(g_itsLock);
    std::memcpy(block + offset, static_cast<const char *>(msg) + from, bytes);
  }
  // Second streams are told too, under the same id without an offset, and the host's answers do
  // not change the result.
  for (int i = 0; i < count; ++i)
    if (chans[i] != nullptr && inner_ChanCallback(chans[i]) != nullptr)
      inner_CallHost(chans[i], IPCHAN_MESSAGE, id, msg);
  return 0;
}
