// VCA settings: the host's VCA store is written first; when the camera runs
// the channel's VCA, the complete stored entry is then read back and sent to
// the camera, so the camera always gets the store's view.
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"
#include "qxhost_vca.h"

// Takes one VCA setting by its id, writes it to the host's store and passes it on to the channel's
// camera or the host's callback. inner_VcaSetting first searches the kKinds table, whose rows
// rule_kind interprets, and otherwise picks a handler written for that id. The handlers share the
// channel's m_iVcaEnable, whose value decides for many settings whether the camera is written
// after the store. Whatever goes to the camera passes through forward.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
// With logging switched off the arguments are not evaluated and the result is -1, so a log
// argument must not carry a side effect the code relies on.
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

constexpr int kTemplateA = 31, kTemplateB = 10;  // fixed arguments of the template enable

// Switch-like settings travel as a number inside the pointer itself, not as an address: such a
// value must not be dereferenced, and null simply means 0.
int as_int(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
void *as_ptr(intptr_t v) { return reinterpret_cast<void *>(v); }
int vca(const TIpChan *c) { return c->m_iVcaEnable.load(); }
void set_vca(TIpChan *c, int v) { c->m_iVcaEnable.store(v); }

// Records are raw bytes that need not be aligned for int32_t, hence memcpy instead of a cast. The
// caller must guarantee four readable bytes at the offset.
int32_t word_at(const void *rec, int offset) {
  int32_t w;
  std::memcpy(&w, static_cast<const char *>(rec) + offset, sizeof w);
  return w;
}

// To the camera, when the channel has a plug-in and a connection.
void forward(TIpChan *c, int id, void *value) {
  SlotLink link(c);
  // Without a link the value is dropped silently, and the result of the call is not passed on, so
  // a handler cannot tell from here whether the camera took the setting.
  if (link) feedbay_module_SetAttribute(link.module, link.handle, id, value);
}

// The host asked to be told of this change.
void tell_host(TIpChan *c) {
  auto cb = inner_Cb<int (*)(int, int, void *)>(g_pCbVca);
  if (cb == nullptr) return;
  // The host gets a zeroed buffer, not the changed setting; its answer is ignored.
  char scratch[1024] = {};
  cb(c->m_iLogicNo, 9, scratch);
}

// Rule record of id 0x357: scene, rule, enable, 17 parameter bytes (packed).
struct RuleRecord {
  // A byte array keeps the record at 4 + 4 + 4 + 17 = 29 bytes; a struct with int members would
  // normally be padded to 32.
  unsigned char b[29];
  RuleRecord(int scene, int rule, int enable, const void *params) {
    std::memcpy(b, &scene, 4);
    std::memcpy(b + 4, &rule, 4);
    std::memcpy(b + 8, &enable, 4);
    // Null stands for all-zero parameters; any other pointer must have 17 readable bytes.
    if (params != nullptr)
      std::memcpy(b + 12, params, 17);
    else
      std::memset(b + 12, 0, 17);
  }
};

// Cruise word (0x355) and cruise record (0x356) to the camera.
void send_cruise(TIpChan *c) {
  int cruise = vca_GetCruiseType(c->m_iLogicNo);
  // Whatever else the store answers becomes 1, so the camera is sent 1, 2 or 3.
  if (cruise != 2 && cruise != 3) cruise = 1;
  forward(c, MSG_VCA_CRUISE_TYPE, &cruise);
  int32_t rec[6] = {1, 0, 0, cruise, 0, 0};
  forward(c, MSG_VCA_SCENE_TIME, rec);
}

// What happens to the flag word of the copy sent to the camera: overwritten with the rule's stored
// enable, overwritten with 1, or left alone because it lies beyond the bytes that are sent.
enum FlagMode { kRuleEnable, kOne, kNotInCopy };
using KindSet = int (*)(int, int, int, const void *, int);
using KindGet = int (*)(int, int, int, void *, int);

// These adapters bring setters with an extra last argument into the KindSet shape. That argument
// tells the two OSC rows apart when storing; both read back through the same getter.
int osc0_set(int l, int s, int r, const void *rec, int f) { return vca_SetOscParameter(l, s, r, rec, f, 0); }
int osc1_set(int l, int s, int r, const void *rec, int f) { return vca_SetOscParameter(l, s, r, rec, f, 1); }
int avd_set(int l, int s, int r, const void *rec, int f) { return vca_SetAvdParameter(l, s, r, rec, f, 0); }

struct RuleKind {
  int id;
  int bytes;  // forwarded; the scene, rule and flag words sit at bytes - 12 ...
  int scene;  // offsets in the caller's record
  FlagMode flag;
  bool tellHost;  // a store answer of 1 goes to the host and ends the call
  KindSet set;
  KindGet get;
};

// One row per rule setting that shares the store, read back, send sequence. No size may exceed the
// 336-byte buffer in rule_kind. In the two kNotInCopy rows the flag follows the forwarded part: 68
// bytes are sent for AAD, with scene at 60, rule at 64 and flag at 68, so the caller's record must
// hold 72.
const RuleKind kKinds[] = {
    {MSG_VCA_TRIPWIRE, 148, 136, kRuleEnable, true, vca_SetTripwireParameter, vca_GetTripwireParameter},
    {MSG_VCA_DB_TRIPWIRE, 208, 196, kRuleEnable, false, vca_SetDBTripwireParameter, vca_GetDBTripwireParameter},
    {MSG_VCA_PERIMETER, 136, 124, kRuleEnable, true, vca_SetPerimeterParameter, vca_GetPerimeterParameter},
    {MSG_VCA_OAB_LOI, 120, 108, kRuleEnable, false, vca_SetOabLoiParameter, vca_GetOabLoiParameter},
    {MSG_VCA_PARK, 120, 108, kRuleEnable, false, vca_SetParkParameter, vca_GetParkParameter},
    {MSG_VCA_RUN, 128, 116, kRuleEnable, false, vca_SetRunParameter, vca_GetRunParameter},
    {MSG_VCA_OSC, 328, 316, kRuleEnable, true, osc0_set, vca_GetOscParameter},
    {MSG_VCA_OSC1, 328, 316, kRuleEnable, true, osc1_set, vca_GetOscParameter},
    {MSG_VCA_ALERT, 336, 324, kRuleEnable, false, vca_SetAlertParameter, vca_GetAlertParameter},
    {MSG_VCA_CDD, 180, 168, kOne, false, vca_SetCDDParameter, vca_GetCDDParameter},
    {MSG_VCA_SVD, 128, 116, kOne, false, vca_SetSvdParameter, vca_GetSvdParameter},
    {MSG_VCA_AAD, 68, 60, kNotInCopy, false, vca_SetAadParameter, vca_GetAadParameter},
    {MSG_VCA_AVD, 104, 96, kNotInCopy, true, avd_set, vca_GetAvdParameter},
};

int rule_kind(TIpChan *c, const RuleKind &k, void *value) {
  if (value == nullptr) return -1;
  const int logic = c->m_iLogicNo;
  // For a tripwire the scene is read at 136, the rule at 140 and the flag at 144, which ends the
  // 148-byte record.
  const int scene = word_at(value, k.scene), rule = word_at(value, k.scene + 4);
  const int flag = word_at(value, k.scene + 8);
  // With the switch at 1, storing AVD rule 8 first enables rule 0 of the same scene with zeroed
  // parameters.
  if (k.id == MSG_VCA_AVD && vca(c) == 1 && rule == 8) {
    const unsigned char zeros[17] = {};
    vca_SetRuleParameter(logic, scene, 0, zeros, 1);
  }
  const int r = k.set(logic, scene, rule, value, flag);
  // In these rows an answer of 1 ends the call before the camera is considered; in the other rows
  // it is returned below without telling the host.
  if (r == 1 && k.tellHost) {
    tell_host(c);
    return 1;
  }
  if (r != 0) return r;
  // Stored but not sent. An alert goes on to the camera in every switch state except 1, the other
  // kinds only in state 2.
  if (k.id == MSG_VCA_ALERT ? vca(c) == 1 : vca(c) != 2) return 0;
  if (k.id == MSG_VCA_AVD) {
    // Starts at -1 so that a query which leaves it unset does not count as "no flag". Only an
    // explicit 0 sends the camera a disabled rule 0 of scene 0 ahead of the AVD record.
    int any = -1;
    vca_GetAnyFlag(logic, 0, &any);
    if (any == 0) {
      RuleRecord off(0, 0, 0, nullptr);
      forward(c, MSG_VCA_RULE, off.b);
    }
  }
  unsigned char local[336];
  // The stored entry is read over a copy of the caller's record, so bytes the getter leaves
  // untouched keep the caller's values and none are sent uninitialised.
  std::memcpy(local, value, static_cast<size_t>(k.bytes));
  int enable = 0;
  if (k.flag == kRuleEnable) vca_GetRuleParameter(logic, scene, rule, nullptr, &enable);
  k.get(logic, scene, rule, local, 1);
  // Must follow the read-back, which could otherwise overwrite the flag. For kNotInCopy the write
  // is skipped: offset scene + 8 equals the forwarded size there, so it would never be sent.
  if (k.flag != kNotInCopy) {
    const int32_t f = k.flag == kOne ? 1 : enable;
    std::memcpy(local + k.scene + 8, &f, 4);
  }
  forward(c, k.id, local);
  return 1;
}

int rule(TIpChan *c, void *value) {
  if (value == nullptr) return -1;
  RuleRecord rec(0, 0, 0, nullptr);
  std::memcpy(rec.b, value, sizeof rec.b);
  const int scene = word_at(rec.b, 0), ruleNo = word_at(rec.b, 4), enable = word_at(rec.b, 8);
  const int r = vca_SetRuleParameter(c->m_iLogicNo, scene, ruleNo, rec.b + 12, enable);
  // Unlike in rule_kind, an answer of 1 does not end the call: the host is told and the record may
  // still go to the camera. Only -1 stops here.
  if (r == 1) tell_host(c);
  if (r == -1) return -1;
  // Outside state 2 the store's own answer is the result, so the caller can see a 1 even though
  // nothing was forwarded.
  if (vca(c) != 2) return r;
  forward(c, MSG_VCA_RULE, rec.b);
  return 1;
}

// Scene record: scene, flags, a 32-byte block at 8, a 12-byte block at 39.
int scene(TIpChan *c, void *value) {
  if (value == nullptr) return -1;
  const int logic = c->m_iLogicNo;
  const auto *rec = static_cast<const unsigned char *>(value);
  const int sceneNo = word_at(rec, 0);
  const uint32_t flags = static_cast<uint32_t>(word_at(rec, 4));
  unsigned char block[32], data[12];
  std::memcpy(block, rec + 8, sizeof block);
  // The last block ends at 39 + 12, so the caller's record must have at least 51 readable bytes.
  std::memcpy(data, rec + 39, sizeof data);
  int any = -1;
  vca_GetAnyFlag(logic, 0, &any);
  // This has to run before the new flags are stored below, because it compares them with the old
  // ones.
  if (any == 0 && vca(c) == 2) {
    int storedFlags = 0;
    vca_GetSceneAny(logic, sceneNo, block, &storedFlags);
    const uint32_t stored = static_cast<uint32_t>(storedFlags);
    // Only a bit going from set to clear counts. With stored flags 0x11 and new flags 0x10, bit 0
    // was switched off and bit 4 stays on, so offBit0 alone is true.
    const bool offBit0 = (stored & 1u) && !(flags & 1u);
    const bool offBit4 = (stored & 0x10u) && !(flags & 0x10u);
    if (offBit0 || offBit4) {
      for (int r = 0; r <= 10; ++r) {
        unsigned char params[17] = {};
        int enable = 0;
        vca_GetRuleParameter(logic, sceneNo, r, params, &enable);
        // Only rules the store holds as enabled are sent, with their stored parameters and enable
        // 0. The store keeps them enabled; just the camera is told to stop them.
        if (enable != 1) continue;
        RuleRecord off(sceneNo, r, 0, params);
        forward(c, MSG_VCA_RULE, off.b);
      }
    }
  }
  const int r = vca_SetSceneAny(logic, sceneNo, block, static_cast<int>(flags), 1, data, 12, 0);
  if (r != 0) return r;
  // Checked here because the steps below also write the store; without a connection or in state 1
  // they are left out and the result is 0.
  if (vca(c) == 1 || c->m_pModule.load() == nullptr || c->m_pMchan.load() == nullptr) return 0;
  forward(c, MSG_VCA_SCENE, value);
  if (sceneNo == 0) {
    // Storing scene 0 also clears the template enable. It is read back before sending, so the
    // camera is given the stored value, and the cruise settings follow.
    if (vca_SetAlertTemplateEnable(logic, kTemplateA, kTemplateB, 0) == 0) {
      int enable = 0;
      vca_GetAlertTemplateEnable(logic, kTemplateA, kTemplateB, &enable);
      forward(c, CHN_ATTR_ALERT_TEMPLATE_ENABLE, as_ptr(enable));
    }
    send_cruise(c);
  }
  return 1;
}

// The channel's VCA switch.
int vca_switch(TIpChan *c, void *value) {
  const int v = as_int(value);
  const int number = c->m_iHostChanNo;
  auto fail = [&]() {
    LOGE("%s(%d):failure", "inner_SetVcaEnable", __LINE__);
    return -1;
  };
  // States 1 and 2 need a loaded plug-in, a connection, m_iSata at 2 and an enabled channel.
  // Switching to 0 skips this test and so works on a disconnected channel.
  if (v == 1 || v == 2) {
    NvsModule *m = c->m_pModule.load();
    void *h = c->m_pMchan.load();
    const int state = c->m_iSata.load(), enable = inner_ChanEnabled(c);
    if (m == nullptr || h == nullptr || state != 2 || enable == 0) {
      LOGE("pIpChan->m_pModule=%p, pIpChan->m_pMchan=%p, pIpChan->m_iSata=%d, "
           "pIpChan->m_FeedbayMsg.m_iEnable=%d",
           static_cast<void *>(m), h, state, enable);
      return fail();
    }
  }
  if (number >= 10000 && number <= 10999) return fail();
  const bool local = number == 11000;  // neither the store nor the camera
  if (!local) {
    int enable = vca(c);
    // The cached state is refreshed from the store first, so the comparison below is made with
    // what the store holds. If the store refuses, the cache stays as it was.
    int r = vca_GetChannelEnable(c->m_iLogicNo, &enable);
    if (r != 0) return r;
    set_vca(c, enable);
  }
  if (v == vca(c)) {
    LOGI("%s(%d), same state has setted again", "inner_SetVcaEnable", __LINE__);
    return 0;
  }
  // A request for 1 leaves 0 in the cached state and writes neither store nor camera.
  if (v == 1) {
    set_vca(c, 0);
    return 0;
  }
  if (!local && (v == 0 || v == 2)) {
    if (vca_IfCapEnable(c->m_iLogicNo, 0, 0) == 1) tell_host(c);
    inner_ForceIFrame(c);
    vca_SetChannelEnable(c->m_iLogicNo, v);
    // The camera knows only on and off: state 2 is sent as 1 and state 0 as 0, as a number in the
    // pointer. The cruise settings follow only when switching to 2.
    forward(c, MSG_VCA_ENABLE, as_ptr(v == 2 ? 1 : 0));
    if (v == 2 && vca_GetAnyCruiseType(c->m_iLogicNo, nullptr) == 1) send_cruise(c);
  }
  set_vca(c, v);
  LOGI("%s(%d):success", "inner_SetVcaEnable", __LINE__);
  return 0;
}

// Advanced parameters (72 bytes) or colours (56 bytes), then their word.
int parameters(TIpChan *c, int id, void *value) {
  if (value == nullptr) return -1;
  const int bytes = id == MSG_VCA_ADVANCED ? 72 : 56;
  unsigned char copy[72];
  std::memcpy(copy, value, static_cast<size_t>(bytes));
  // The word follows the block directly, at 72 or 56, so the caller's record must hold 76 or 60
  // bytes.
  const int word = word_at(value, bytes);
  const int r = id == MSG_VCA_ADVANCED ? vca_SetAdvancedParameter(c->m_iLogicNo, word, copy)
                                       : vca_SetParameterandColour(c->m_iLogicNo, word, copy);
  if (r != 0) return r;
  if (vca(c) != 2) return 0;
  // The caller's own record is sent here, trailing word included, not a read-back.
  forward(c, id, value);
  return 1;
}

// Alert template (0x397) or alert link (0x39B): nine words, scene, rule.
int alert_link(TIpChan *c, int id, void *value) {
  if (value == nullptr) return -1;
  int32_t rec[11];
  std::memcpy(rec, value, sizeof rec);
  const int sceneNo = rec[9], ruleNo = rec[10];
  if (id == MSG_VCA_ALERT_LINK)
    LOGI("%s %d set iSence %d Rule %d  m_iTemplateNO = %d m_iType = %d m_iAlarmLevel = %d "
         "m_iSecond = %d  m_iLinkType = %d m_iParam1 = %d m_iParam2 = %d",
         __func__, __LINE__, sceneNo, ruleNo, rec[0], rec[1], rec[3], rec[4], rec[5], rec[6], rec[7]);
  const int r = id == MSG_VCA_ALERT_TEMPLATE ? vca_SetAlertTemplate(c->m_iLogicNo, sceneNo, ruleNo, rec)
                                             : vca_SetAlertLinkParameter(c->m_iLogicNo, sceneNo, ruleNo, rec);
  if (r != 0) return r;
  // The record is refilled from the store before it is sent. No switch state is checked, so these
  // two settings go to the camera whenever there is a link.
  vca_GetAlertLinkParameter(c->m_iLogicNo, sceneNo, ruleNo, rec);
  forward(c, id, rec);
  return 1;
}

// Alarm state from the picture stream: {rule, VCA type, state}.
int pic_alarm(TIpChan *c, void *value) {
  if (value == nullptr) {
    LOGE("%s,%d,_ptChn=%p,_ptArg=%p", __func__, __LINE__, static_cast<void *>(c), value);
    return -1;
  }
  int32_t rec[3];
  std::memcpy(rec, value, sizeof rec);
  // Converting to unsigned lets one upper limit also catch negatives: a rule of -1 becomes
  // 4294967295 and fails the test against 98. Both values index the state arrays directly.
  const uint32_t ruleId = static_cast<uint32_t>(rec[0]), type = static_cast<uint32_t>(rec[1]);
  if (type > 13 || ruleId > 98) {
    LOGE("%s,%d,m_iRuleID=%d,m_iVcaType=%d", __func__, __LINE__, rec[0], rec[1]);
    return -1;
  }
  c->m_iSmartState[type][ruleId].store(rec[2]);
  // The state is replaced by each report, while the counter grows only for positive ones, so an
  // alarm ending does not count.
  if (rec[2] > 0) c->m_iSmartCount[type][ruleId].add(1);
  LOGI("%s,%d,m_iRuleID=%d,m_iVcaType=%d,m_iStat=%d", __func__, __LINE__, rec[0], rec[1], rec[2]);
  return 0;
}

int alarm_link(TIpChan *c, void *value) {
  if (value != nullptr) {
    int32_t w[9];
    std::memcpy(w, value, sizeof w);
    LOGI("%s : %d iChannel = %d m_iType = %d iRulesNo  = %d iEventType = %d  m_iLinkType = %d "
         "Enable = %d iParam2 = %d m_iParam3 = %d  m_iSceneNO  = %d \n",
         __func__, __LINE__, c->m_iLogicNo, w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]);
  }
  // Null skips only the log; it is still passed on.
  forward(c, CHN_ATTR_ALARM_LINK, value);
  return 0;
}

int template_enable(TIpChan *c, void *value) {
  LOGI("%s: %d _pIpChan = %p _pValue = %p", __func__, __LINE__, static_cast<void *>(c), value);
  // Tested before the store is touched, so a disconnected channel keeps its stored enable.
  if (c->m_pModule.load() == nullptr || c->m_pMchan.load() == nullptr || c->m_iSata.load() != 2) return -1;
  int r = vca_SetAlertTemplateEnable(c->m_iLogicNo, kTemplateA, kTemplateB, as_int(value));
  if (r != 0) return r;
  int enable = 0;
  vca_GetAlertTemplateEnable(c->m_iLogicNo, kTemplateA, kTemplateB, &enable);
  forward(c, CHN_ATTR_ALERT_TEMPLATE_ENABLE, as_ptr(enable));
  return 0;
}

}  // namespace

int inner_VcaSetting(TIpChan *c, int id, void *value, bool *own) {
  *own = true;
  // The table comes first; an id without a row falls through to the switch. *own stays true for
  // both groups and turns false for the attributes in the second switch and for unknown ids, which
  // give -2.
  for (const RuleKind &k : kKinds)
    if (k.id == id) return rule_kind(c, k, value);
  switch (id) {
    case MSG_VCA_RULE: return rule(c, value);
    case MSG_VCA_SCENE: return scene(c, value);
    case MSG_VCA_ENABLE: return vca_switch(c, value);
    case MSG_VCA_ADVANCED:
    case MSG_VCA_COLOUR: return parameters(c, id, value);
    case MSG_VCA_ALERT_TEMPLATE:
    case MSG_VCA_ALERT_LINK: return alert_link(c, id, value);
    case CHN_ATTR_VCA_241:
      // Neither of these two attributes touches the store. 241 is sent only in state 2, whereas
      // 242 is sent in every state but 1.
      if (vca(c) != 2) return 0;
      forward(c, id, value);
      return 1;
    case CHN_ATTR_VCA_242:
      if (vca(c) == 1) return 0;
      forward(c, id, value);
      return 1;
    default: break;
  }
  *own = false;
  switch (id) {
    case CHN_ATTR_PIC_ALARM: return pic_alarm(c, value);
    case CHN_ATTR_ALARM_LINK: return alarm_link(c, value);
    case CHN_ATTR_ALERT_TEMPLATE_ENABLE: return template_enable(c, value);
    default: return -2;
  }
}
