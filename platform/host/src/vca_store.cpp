// The host's VCA configuration store: entries by (kind, logic, scene, rule),
// every call recorded, answers programmable per call name.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "qxhost_test.h"
#include "qxhost_vca.h"

namespace {

// Stands in for a rule configuration service with an in-memory map. A typical call writes itself
// to the call record, looks up the answer programmed for its name through qxhost_vca_answer, and
// then stores or fetches bytes only if that answer allows it. Setters and getters meet through the
// kind text and three numbers of the key, so both sides must build the same key. The qxhost_vca_
// functions reach the same state directly, and one mutex guards the maps and the channel arrays.
constexpr int kChannels = 64;
using Key = std::tuple<std::string, int, int, int>;

struct Store {
  std::mutex lock;
  int enable[kChannels] = {};
  // A value other than 0 makes vca_GetChannelEnable return it in place of the enable state.
  int enableResult[kChannels] = {};
  std::map<std::string, int> answers;
  std::map<Key, std::vector<unsigned char>> entries;
};

// Built on first use and not deleted, so threads still running at exit never meet a destroyed map.
Store &S() {
  static Store *s = new Store;
  return *s;
}

// Takes the lock itself, as put and get do; the mutex is not recursive, so none of them may be
// called with it held. A name with no programmed answer yields 0, which the setters take as
// success.
int answer(const char *call) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().answers.find(call);
  return it == S().answers.end() ? 0 : it->second;
}

// Copies the bytes instead of reading through an int pointer, as the record may not be aligned. A
// non-null p must have 4 readable bytes; null gives 0.
int first_word(const void *p) {
  int32_t w = 0;
  if (p != nullptr) std::memcpy(&w, p, sizeof w);
  return w;
}

// Replaces the whole entry, whatever its former size. Null data stores size zero bytes; otherwise
// data must have that many readable. The copy is made before locking, so the lock covers only the
// map update.
void put(const std::string &kind, int logic, int scene, int rule, const void *data, size_t size) {
  std::vector<unsigned char> bytes(size, 0);
  if (data != nullptr) std::memcpy(bytes.data(), data, size);
  std::lock_guard<std::mutex> g(S().lock);
  S().entries[Key(kind, logic, scene, rule)] = std::move(bytes);
}

// Copies a stored entry out; false when there is none.
bool get(const std::string &kind, int logic, int scene, int rule, void *out, size_t size) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().entries.find(Key(kind, logic, scene, rule));
  if (it == S().entries.end()) return false;
  // The smaller size wins: if the stored entry is shorter than size, the rest of out keeps what it
  // had.
  if (out != nullptr) std::memcpy(out, it->second.data(), std::min(size, it->second.size()));
  return true;
}

// A setter stores only what the store accepts.
bool accepted(int r) { return r == 0 || r == 1; }

// The rule kinds and the bytes of their body.
struct Kind {
  // Serves both as the kind in the key and as the middle of the call name: "Park" gives
  // "vca_SetParkParameter".
  const char *name;
  // set_kind reads this many bytes from the caller's record and get_kind may write as many, so the
  // caller's buffer must be that large.
  size_t body;
};
constexpr Kind kTripwire{"Tripwire", 136}, kDBTripwire{"DBTripwire", 196},
    kPerimeter{"Perimeter", 124}, kOabLoi{"OabLoi", 108}, kPark{"Park", 108}, kRun{"Run", 116},
    kOsc{"Osc", 316}, kAlert{"Alert", 324}, kCDD{"CDD", 168}, kSvd{"Svd", 116}, kAad{"Aad", 60},
    kAvd{"Avd", 96};

// Records first, so a refused call shows up too, then looks up the answer under the same composed
// name. Answer 1 stores the record and returns 1; answer -1 leaves the old entry in place. flag
// and variant are only recorded, and a variant below 0 is left out of the text.
int set_kind(const Kind &k, int logic, int scene, int rule, const void *rec, int flag, int variant) {
  const std::string call = std::string("vca_Set") + k.name + "Parameter";
  if (variant >= 0)
    qxhost_record(call.c_str(), "%d %d %d %d %d w0=%d", logic, scene, rule, flag, variant,
                  first_word(rec));
  else
    qxhost_record(call.c_str(), "%d %d %d %d w0=%d", logic, scene, rule, flag, first_word(rec));
  int r = answer(call.c_str());
  if (accepted(r) && rec != nullptr) put(k.name, logic, scene, rule, rec, k.body);
  return r;
}

// Fills rec only on answer 0. A missing entry then turns the result into -1, so a get before the
// first set fails.
int get_kind(const Kind &k, int logic, int scene, int rule, void *rec, int x) {
  const std::string call = std::string("vca_Get") + k.name + "Parameter";
  qxhost_record(call.c_str(), "%d %d %d %d", logic, scene, rule, x);
  int r = answer(call.c_str());
  if (r == 0 && !get(k.name, logic, scene, rule, rec, k.body)) r = -1;
  return r;
}

}  // namespace

// Follows the per-channel result from qxhost_vca_set_enable, not qxhost_vca_answer. On failure
// *enable is left alone.
int vca_GetChannelEnable(int logic, int *enable) {
  qxhost_record("vca_GetChannelEnable", "%d", logic);
  if (enable == nullptr || logic < 0 || logic >= kChannels) return -1;
  std::lock_guard<std::mutex> g(S().lock);
  if (S().enableResult[logic] != 0) return S().enableResult[logic];
  *enable = S().enable[logic];
  return 0;
}

int vca_SetChannelEnable(int logic, int enable) {
  qxhost_record("vca_SetChannelEnable", "%d %d", logic, enable);
  int r = answer("vca_SetChannelEnable");
  // An out-of-range channel is not stored but still returns the programmed answer. The lock is
  // taken only now because answer() has released it.
  if (r == 0 && logic >= 0 && logic < kChannels) {
    std::lock_guard<std::mutex> g(S().lock);
    S().enable[logic] = enable;
  }
  return r;
}

int vca_IfCapEnable(int logic, int a, int b) {
  qxhost_record("vca_IfCapEnable", "%d %d %d", logic, a, b);
  return answer("vca_IfCapEnable");
}

int SetVcaFeedbay(int logic, void *chan) {
  qxhost_record("SetVcaFeedbay", "%d %p", logic, chan);
  return 0;
}

int vca_GetChanRuleEventType(int logic, int stream, int rule) {
  qxhost_record("vca_GetChanRuleEventType", "%d %d %d", logic, stream, rule);
  return answer("vca_GetChanRuleEventType");
}

int vca_SetAnyFlag(int logic, int which, int value) {
  qxhost_record("vca_SetAnyFlag", "%d %d %d", logic, which, value);
  int r = answer("vca_SetAnyFlag");
  // The flag number sits in the scene slot of the key and the rule slot is 0; vca_GetAnyFlag must
  // use the same layout.
  if (r == 0) put("anyflag", logic, which, 0, &value, sizeof value);
  return r;
}

// A flag that was never set reads as 0 with success, unlike the rule kinds, where a missing entry
// is -1. A nonzero answer leaves *flag alone.
int vca_GetAnyFlag(int logic, int which, int *flag) {
  qxhost_record("vca_GetAnyFlag", "%d %d", logic, which);
  int r = answer("vca_GetAnyFlag");
  if (r == 0 && flag != nullptr && !get("anyflag", logic, which, 0, flag, sizeof *flag)) *flag = 0;
  return r;
}

int vca_SetAnyCruiseType(int logic, int type) {
  qxhost_record("vca_SetAnyCruiseType", "%d %d", logic, type);
  return answer("vca_SetAnyCruiseType");
}

// The programmed answer is both the type written out and the return value; vca_SetAnyCruiseType
// has no effect on it.
int vca_GetAnyCruiseType(int logic, int *type) {
  qxhost_record("vca_GetAnyCruiseType", "%d", logic);
  int r = answer("vca_GetAnyCruiseType");
  if (type != nullptr) *type = r;
  return r;
}

int vca_GetCruiseType(int logic) {
  qxhost_record("vca_GetCruiseType", "%d", logic);
  return answer("vca_GetCruiseType");
}

int vca_SetVideoAtt(int logic, int videoSize, int videoStd) {
  qxhost_record("vca_SetVideoAtt", "%d %d %d", logic, videoSize, videoStd);
  return answer("vca_SetVideoAtt");
}

int vca_SetNvsParamAllow(int logic, int value) {
  qxhost_record("vca_SetNvsParamAllow", "%d %d", logic, value);
  return answer("vca_SetNvsParamAllow");
}

// Packs one 48-byte entry: block in bytes 0 to 31, flags in 32 to 35 and up to 12 bytes of data
// from 36. With length 20 only the first 12 are kept; with length 5 the last 7 stay zero. A
// non-null block must have 32 readable bytes.
int vca_SetSceneAny(int logic, int scene, const void *block, int flags, int a, const void *data,
                    int length, int b) {
  qxhost_record("vca_SetSceneAny", "%d %d %d %d %d %d", logic, scene, flags, a, length, b);
  int r = answer("vca_SetSceneAny");
  if (r == 0) {
    unsigned char e[48] = {};
    if (block != nullptr) std::memcpy(e, block, 32);
    std::memcpy(e + 32, &flags, 4);
    if (data != nullptr && length > 0) std::memcpy(e + 36, data, length < 12 ? length : 12);
    put("scene", logic, scene, 0, e, sizeof e);
  }
  return r;
}

// Unpacks the layout of vca_SetSceneAny but hands back only block and flags; the data bytes can be
// read through qxhost_vca_entry. A nonzero answer is returned as it is, and -1 also stands for a
// scene that was never set.
int vca_GetSceneAny(int logic, int scene, void *block, int *flags) {
  qxhost_record("vca_GetSceneAny", "%d %d", logic, scene);
  unsigned char e[48];
  int r = answer("vca_GetSceneAny");
  if (r != 0 || !get("scene", logic, scene, 0, e, sizeof e)) return r != 0 ? r : -1;
  if (block != nullptr) std::memcpy(block, e, 32);
  if (flags != nullptr) std::memcpy(flags, e + 32, 4);
  return 0;
}

int vca_ChangeSceneAny(int logic, int scene) {
  qxhost_record("vca_ChangeSceneAny", "%d %d", logic, scene);
  return answer("vca_ChangeSceneAny");
}

int vca_SetCurrentSceneNO(int logic, int scene) {
  qxhost_record("vca_SetCurrentSceneNO", "%d %d", logic, scene);
  return answer("vca_SetCurrentSceneNO");
}

int vca_SetSceneTimeSeg(int logic, int a, int b, int c, const void *words) {
  qxhost_record("vca_SetSceneTimeSeg", "%d %d %d %d w0=%d", logic, a, b, c, first_word(words));
  return answer("vca_SetSceneTimeSeg");
}

int vca_SetList(int logic, int a, int b) {
  qxhost_record("vca_SetList", "%d %d %d", logic, a, b);
  return answer("vca_SetList");
}

int vca_SetAdvancedParameter(int logic, int word, const void *body) {
  qxhost_record("vca_SetAdvancedParameter", "%d %d w0=%d", logic, word, first_word(body));
  return answer("vca_SetAdvancedParameter");
}

int vca_SetParameterandColour(int logic, int word, const void *body) {
  qxhost_record("vca_SetParameterandColour", "%d %d w0=%d", logic, word, first_word(body));
  return answer("vca_SetParameterandColour");
}

int vca_SetRuleParameter(int logic, int scene, int rule, const void *params, int enable) {
  qxhost_record("vca_SetRuleParameter", "%d %d %d %d", logic, scene, rule, enable);
  int r = answer("vca_SetRuleParameter");
  // Wider than accepted(): each answer but -1 stores, so with 5 programmed the rule is kept and 5
  // is returned.
  if (r != -1) {
    unsigned char e[21] = {};
    if (params != nullptr) std::memcpy(e, params, 17);
    // The entry is 17 bytes of params and then 4 of enable. Offset 17 is not aligned for an int,
    // hence the memcpy here and in the getter.
    std::memcpy(e + 17, &enable, 4);
    put("rule", logic, scene, rule, e, sizeof e);
  }
  return r;
}

int vca_GetRuleParameter(int logic, int scene, int rule, void *params, int *enable) {
  qxhost_record("vca_GetRuleParameter", "%d %d %d", logic, scene, rule);
  unsigned char e[21];
  int r = answer("vca_GetRuleParameter");
  if (r != 0 || !get("rule", logic, scene, rule, e, sizeof e)) return r != 0 ? r : -1;
  if (params != nullptr) std::memcpy(params, e, 17);
  if (enable != nullptr) std::memcpy(enable, e + 17, 4);
  return 0;
}

// Defines the setter and getter of one kind. These setters pass variant -1, so their record has no
// variant number; Osc and Avd take one from the caller and are written out below.
#define QXHOST_VCA_KIND(Name, kind)                                                           \
  int vca_Set##Name##Parameter(int logic, int scene, int rule, const void *rec, int flag) {    \
    return set_kind(kind, logic, scene, rule, rec, flag, -1);                                  \
  }                                                                                            \
  int vca_Get##Name##Parameter(int logic, int scene, int rule, void *rec, int x) {             \
    return get_kind(kind, logic, scene, rule, rec, x);                                         \
  }
QXHOST_VCA_KIND(Tripwire, kTripwire)
QXHOST_VCA_KIND(DBTripwire, kDBTripwire)
QXHOST_VCA_KIND(Perimeter, kPerimeter)
QXHOST_VCA_KIND(OabLoi, kOabLoi)
QXHOST_VCA_KIND(Park, kPark)
QXHOST_VCA_KIND(Run, kRun)
QXHOST_VCA_KIND(Alert, kAlert)
QXHOST_VCA_KIND(CDD, kCDD)
QXHOST_VCA_KIND(Svd, kSvd)
QXHOST_VCA_KIND(Aad, kAad)
#undef QXHOST_VCA_KIND

int vca_SetOscParameter(int logic, int scene, int rule, const void *rec, int flag, int variant) {
  return set_kind(kOsc, logic, scene, rule, rec, flag, variant);
}
int vca_GetOscParameter(int logic, int scene, int rule, void *rec, int x) {
  return get_kind(kOsc, logic, scene, rule, rec, x);
}
int vca_SetAvdParameter(int logic, int scene, int rule, const void *rec, int flag, int variant) {
  return set_kind(kAvd, logic, scene, rule, rec, flag, variant);
}
int vca_GetAvdParameter(int logic, int scene, int rule, void *rec, int x) {
  return get_kind(kAvd, logic, scene, rule, rec, x);
}

// Writes the same "alertlink" entry as vca_SetAlertLinkParameter, so the later of the two calls
// wins and vca_GetAlertLinkParameter returns its bytes. part must have 36 readable bytes.
int vca_SetAlertTemplate(int logic, int scene, int rule, const void *part) {
  qxhost_record("vca_SetAlertTemplate", "%d %d %d w0=%d", logic, scene, rule, first_word(part));
  int r = answer("vca_SetAlertTemplate");
  if (r == 0 && part != nullptr) put("alertlink", logic, scene, rule, part, 36);
  return r;
}

int vca_SetAlertLinkParameter(int logic, int scene, int rule, const void *part) {
  qxhost_record("vca_SetAlertLinkParameter", "%d %d %d w0=%d", logic, scene, rule, first_word(part));
  int r = answer("vca_SetAlertLinkParameter");
  if (r == 0 && part != nullptr) put("alertlink", logic, scene, rule, part, 36);
  return r;
}

int vca_GetAlertLinkParameter(int logic, int scene, int rule, void *rec) {
  qxhost_record("vca_GetAlertLinkParameter", "%d %d %d", logic, scene, rule);
  int r = answer("vca_GetAlertLinkParameter");
  if (r == 0 && !get("alertlink", logic, scene, rule, rec, 36)) r = -1;
  return r;
}

// Stores nothing; only the first 4 bytes of part show up in the call record.
int vca_SetAlertTemplateName(int logic, int scene, int rule, const void *part) {
  qxhost_record("vca_SetAlertTemplateName", "%d %d %d w0=%d", logic, scene, rule, first_word(part));
  return answer("vca_SetAlertTemplateName");
}

int vca_SetAlertTemplateEnable(int logic, int a, int b, int value) {
  qxhost_record("vca_SetAlertTemplateEnable", "%d %d %d %d", logic, a, b, value);
  int r = answer("vca_SetAlertTemplateEnable");
  if (r == 0) put("templateenable", logic, a, b, &value, sizeof value);
  return r;
}

// An enable that was never set reads as 0 with success, as in vca_GetAnyFlag.
int vca_GetAlertTemplateEnable(int logic, int a, int b, int *value) {
  qxhost_record("vca_GetAlertTemplateEnable", "%d %d %d", logic, a, b);
  int r = answer("vca_GetAlertTemplateEnable");
  if (r == 0 && value != nullptr && !get("templateenable", logic, a, b, value, sizeof *value))
    *value = 0;
  return r;
}

namespace {
// Bit n answers for link type n. At the start bits 0 to 23 are set, so type 23 gives 1 and type 24
// gives 0.
std::atomic<unsigned> g_salertLinks{0xffffffu};
}  // namespace

// The range check must come before the shift, because shifting a 32-bit value by a negative count
// or by 32 and more is undefined.
int vca_SAlert_CheckLinkType(int linkType) {
  return linkType >= 0 && linkType < 32 && (g_salertLinks.load() & (1u << linkType)) ? 1 : 0;
}

void qxhost_vca_salert_links(unsigned mask) { g_salertLinks.store(mask); }

int SysNotify(int kind, int id, int value) {
  qxhost_record("SysNotify", "%d 0x%x %d", kind, static_cast<unsigned>(id), value);
  return 0;
}

int qx_cmd_queryDZParamSndToClient(int logic, int value, void *data) {
  qxhost_record("qx_cmd_queryDZParamSndToClient", "%d %d %p", logic, value, data);
  return 0;
}

void qxhost_vca_set_enable(int logic, int enable, int result) {
  if (logic < 0 || logic >= kChannels) return;
  std::lock_guard<std::mutex> g(S().lock);
  S().enable[logic] = enable;
  S().enableResult[logic] = result;
}

// call must be the full function name, such as "vca_GetParkParameter". The answer holds for all
// channels until it is replaced or qxhost_vca_reset clears it.
void qxhost_vca_answer(const char *call, int result) {
  if (call == nullptr) return;
  std::lock_guard<std::mutex> g(S().lock);
  S().answers[call] = result;
}

// Reads an entry without touching the answers or the call record. The result is the byte count,
// capped at size: for a 36-byte entry, size 100 gives 36 and size 4 gives 4. A null out gives the
// count alone, and -1 means no entry.
int qxhost_vca_entry(const char *kind, int logic, int scene, int rule, void *out, int size) {
  if (kind == nullptr || size < 0) return -1;
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().entries.find(Key(kind, logic, scene, rule));
  if (it == S().entries.end()) return -1;
  size_t n = std::min(static_cast<size_t>(size), it->second.size());
  if (out != nullptr) std::memcpy(out, it->second.data(), n);
  return static_cast<int>(n);
}

// Lets a getter find data with no setter call before it. kind must be the text used in the key,
// such as "Park" or "alertlink", and a non-null data must have size readable bytes.
void qxhost_vca_put(const char *kind, int logic, int scene, int rule, const void *data, int size) {
  if (kind == nullptr || size < 0) return;
  put(kind, logic, scene, rule, data, static_cast<size_t>(size));
}

// Clears the answers, entries and channel arrays together under one lock. The link mask lives
// outside the store and keeps its value until qxhost_vca_salert_links sets it.
void qxhost_vca_reset(void) {
  std::lock_guard<std::mutex> g(S().lock);
  S().answers.clear();
  S().entries.clear();
  std::memset(S().enable, 0, sizeof S().enable);
  std::memset(S().enableResult, 0, sizeof S().enableResult);
}
