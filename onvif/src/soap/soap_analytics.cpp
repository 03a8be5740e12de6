// Motion detection through the analytics service: the cell-motion module's
// sensitivity and the cell-motion rule's active cells, converted between
// the camera's cell layout and the recorder's 22 x 18 grid by geometry.
#define ONVIF_SRC "onvif_analytics"
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "feedbay_module.h"
#include "plugin/onvif_motion.h"
#include "plugin/onvif_report.h"
#include "soapAnalyticsEngineBindingProxy.h"
#include "soapRuleEngineBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Reads and writes a camera's motion detection settings through its analytics service. A read
// takes sensitivity and cell layout from the first analytics module, then decodes the rule's
// active cells and maps them onto the recorder's grid in the channel. A write fetches the current
// module or rules, changes one value, sends them back and reports the result. The layout must be
// parsed before onvif_GetRules can size its grid. The camera calls return 0 on success, 99 when a
// request fails and -1 for other failures.
const int kMaxCorners = 128;  // corner points per axis: grids up to 127 cells
const char kCellEngine[] = "tt:CellMotionEngine";
const int kCellsText = 512;

// Holds what one request needs. The address and token are the call's own copies, while device is
// only borrowed from the channel.
struct Call {
  TNvsCtrl *device = nullptr;
  char addr[ONVIF_ADDR_LEN] = "";
  std::string token;
};

// Analytics address and the analytics configuration of the channel's
// profile; false when either is missing.
bool Resolve(TVChan *channel, Call *out) {
  TNvsCtrl *d = inner_ChanDevice(channel);
  const OnvifCapabilities *caps = d ? d->m_tOnvifCfg.m_ptCapabilities : nullptr;
  int slot = channel ? inner_ChanSlot(channel) : -1;
  if (!caps || !caps->AnalyticsXAddr[0] || slot < 0 || slot >= ONVIF_MAX_SLOTS) return false;
  const char *token = nullptr;
  // Media 2 profiles are used only when the device runs version 2 and has such a list; otherwise
  // the Media 1 list is tried.
  if (d->m_iMediaVer == 2 && d->m_tOnvifCfg.m_ptProfiles2)
    token = d->m_tOnvifCfg.m_ptProfiles2->Profiles[slot].AnalyticsConfigurationToken;
  else if (d->m_tOnvifCfg.m_ptProfiles)
    token = d->m_tOnvifCfg.m_ptProfiles->Profiles[slot].VideoAnalyticsConfigurationToken;
  out->device = d;
  LinkLocalAddrNow(caps->AnalyticsXAddr, out->addr, sizeof(out->addr));
  out->token = token ? token : "";
  return true;
}

// The camera's analytics modules: 0, -1 without credentials, 99 refused.
int GetModules(const Call &call, AnalyticsEngineBindingProxy &proxy, _tan__GetAnalyticsModulesResponse *resp) {
  // Signs the proxy's context and sends one request, so a caller that sends another on the same
  // context signs again first.
  if (onvif_VarifyPwd(proxy.soap, call.device) != 0) return -1;
  _tan__GetAnalyticsModules req;
  req.ConfigurationToken = call.token;
  return proxy.GetAnalyticsModules(call.addr, nullptr, &req, *resp) == SOAP_OK ? 0 : 99;
}

// The XML of a DOM element as text: names, attributes and texts.
void DomXml(const struct soap_dom_element *e, std::string *out) {
  // An element without a name yields nothing, and its children are skipped with it. Text is copied
  // without escaping, which is enough for the word search in CellLayoutParse but does not make
  // valid XML for sending.
  if (!e || !e->name) return;
  *out += "<";
  *out += e->name;
  for (const struct soap_dom_attribute *a = e->atts; a; a = a->next)
    if (a->name) *out += std::string(" ") + a->name + "=\"" + (a->text ? a->text : "") + "\"";
  *out += ">";
  if (e->text) *out += e->text;
  for (const struct soap_dom_element *c = e->elts; c; c = c->next) DomXml(c, out);
  *out += "</";
  *out += e->name;
  *out += ">";
}

// Only the first element item is turned into text. An empty result tells the callers that the
// module carries no readable layout.
std::string FirstElementText(const tt__Config *m) {
  std::string out;
  if (m && m->Parameters && !m->Parameters->ElementItem.empty()) DomXml(&m->Parameters->ElementItem[0].__any, &out);
  return out;
}

// Returns a pointer into the list, valid only as long as the item lives. A missing or empty list
// is logged, while a name that is not found returns null silently.
const char *SimpleValue(const tt__ItemList *items, const char *name) {
  if (!items || items->SimpleItem.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SimpleItemGetValueByName param err");
    return nullptr;
  }
  for (const _tt__ItemList_SimpleItem &i : items->SimpleItem)
    if (i.Name == name) return i.Value.c_str();
  return nullptr;
}

// Turns a sensitivity of 0 to 100 into a threshold on a reversed 255 to 0 scale. For example, 80
// gives 2.55 * 80 = 204, and 255 - 204 = 51. Values outside 0 to 100 are not clamped.
int Threshold(int sensitivity) { return 255 - static_cast<int>(0.5 + 2.55 * sensitivity); }

// Places the cell edges on a common scale of 0 to 10000, so that grids of different sizes can be
// compared. There is one more edge than there are cells: 22 cells begin 0, 454, 909 and end at
// 10000.
bool Corners(int cells, int *out) {
  if (cells < 1 || cells >= kMaxCorners) return false;
  for (int i = 0; i <= cells; ++i) out[i] = static_cast<int>(10000LL * i / cells);
  return true;
}

bool Overlap(const int *ax, const int *ay, int ar, int ac, const int *bx, const int *by, int br, int bc) {
  // The comparisons are strict, so cells that only share an edge do not overlap. Column 0 of an
  // 11-column grid spans 0 to 909 and overlaps columns 0 and 1 of a 22-column grid, but not column
  // 2, which starts at 909.
  return ax[ac] < bx[bc + 1] && bx[bc] < ax[ac + 1] && ay[ar] < by[br + 1] && by[br] < ay[ar + 1];
}

// Camera-to-host (`setOnlyWhenAllSet`) and host-to-camera conversions.
int Convert(int srcCols, int srcRows, int dstCols, int dstRows, const unsigned char *src, unsigned char *dst,
            bool toHost) {
  // Each destination cell is decided by the source cells it overlaps. Towards the host it is set
  // only if all of them are set; towards the camera one set cell is enough. With two overlapped
  // cells of which one is on, the host gets 0 and the camera gets 1.
  int sx[kMaxCorners], sy[kMaxCorners], dx[kMaxCorners], dy[kMaxCorners];
  if (!src || !dst || !Corners(srcCols, sx) || !Corners(srcRows, sy) || !Corners(dstCols, dx) ||
      !Corners(dstRows, dy)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "parameter is wrong!\n");
    return -1;
  }
  for (int r = 0; r < dstRows; ++r)
    for (int c = 0; c < dstCols; ++c) {
      // The result starts as the value that holds if no overlapped cell says otherwise. The first
      // cell that does flips it, and the outer loop's condition then ends the search.
      bool set = toHost;
      for (int i = 0; i < srcRows && set == toHost; ++i)
        for (int j = 0; j < srcCols; ++j) {
          const bool on = src[i * srcCols + j] != 0;
          if (on == toHost || !Overlap(dx, dy, r, c, sx, sy, i, j)) continue;
          set = !toHost;
          break;
        }
      dst[r * dstCols + c] = set ? 1 : 0;
    }
  return 0;
}

}  // namespace

// The returned module still belongs to the list's owner. Without a type the first entry is
// returned, and that entry may itself be null.
const tt__Config *AnalyticsModuleFindByType(const std::vector<tt__Config *> *list, const char *type) {
  if (!list || list->empty()) return nullptr;
  if (!type) return (*list)[0];
  // The local name keeps its colon, so a type given without a prefix can only match exactly.
  const char *local = strrchr(type, ':');
  for (const tt__Config *m : *list) {
    if (!m) continue;
    if (m->Type == type) return m;
    // The same local name in the namespace gSOAP could not give a prefix.
    const size_t at = m->Type.rfind(':');
    // The leading quote marks a type written as a quoted namespace followed by a colon and the
    // name. The last colon is used because the namespace can contain colons itself.
    if (local && at != std::string::npos && m->Type[0] == '"' && m->Type.compare(at, std::string::npos, local) == 0)
      return m;
  }
  return nullptr;
}

const char *SimpleItemGetValueByName(const tt__ItemList *items, const char *name) { return SimpleValue(items, name); }

int CellLayoutParse(const char *text, TMotionAreaAnalyse *layout) {
  if (!text || !layout) return -1;
  // Finds the first place of the word and reads the next run of digits, so Columns="22" gives 22.
  // If the word or a digit is missing, the field keeps its old value, which is why callers start
  // from 0 and check ranges. Reading stops once the value reaches 100000, so it cannot exceed
  // 999999 or overflow.
  auto read = [text](const char *word, int *field) {
    const char *p = strstr(text, word);
    if (!p) return;
    p += strlen(word);
    while (*p && (*p < '0' || *p > '9')) ++p;
    if (!*p) return;
    long v = 0;
    while (*p >= '0' && *p <= '9' && v < 100000) v = v * 10 + (*p++ - '0');
    *field = static_cast<int>(v);
  };
  read("Columns", &layout->m_iColumns);
  read("Rows", &layout->m_iRows);
  return 0;
}

int MotionGridToHost(int cols, int rows, int hostCols, int hostRows, const unsigned char *camera,
                     unsigned char *host) {
  return Convert(cols, rows, hostCols, hostRows, camera, host, true);
}

int MotionGridToCamera(int hostCols, int hostRows, int cols, int rows, const unsigned char *host,
                       unsigned char *camera) {
  // The host side has a fixed size, because the grid passed in is the recorder's own.
  if (hostCols != ONVIF_MOTION_COLS || hostRows != ONVIF_MOTION_ROWS) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "parameter is wrong!\n");
    return -1;
  }
  // A camera size of 0 stands for the recorder's size on that axis.
  return Convert(hostCols, hostRows, cols ? cols : ONVIF_MOTION_COLS, rows ? rows : ONVIF_MOTION_ROWS, host, camera,
                 false);
}

int onvif_GetAnalyticsModules(TVChan *channel, TMotionAreaAnalyse *layout) {
  Call call;
  if (!layout || !Resolve(channel, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  // The proxy works on c's context, which also holds the objects the answer points to, so c must
  // outlive both.
  AnalyticsEngineBindingProxy proxy(c.get());
  _tan__GetAnalyticsModulesResponse resp;
  int rc = GetModules(call, proxy, &resp);
  if (rc != 0) return rc;
  const tt__Config *m = resp.AnalyticsModule.empty() ? nullptr : resp.AnalyticsModule[0];
  const std::string layoutText = FirstElementText(m);
  const char *sens = m ? SimpleValue(m->Parameters, "Sensitivity") : nullptr;
  // Both values must be present before anything is stored, so an incomplete module leaves the
  // channel's sensitivity as it was.
  if (layoutText.empty() || !sens) return -1;
  channel->m_tVideoParam.m_iMotionSensitivity = Threshold(atoi(sens));
  return CellLayoutParse(layoutText.c_str(), layout);
}

int onvif_GetRules(TVChan *channel, TMotionAreaAnalyse *layout) {
  Call call;
  if (!layout || !Resolve(channel, &call)) return -1;
  // The limits are checked before the sizes are multiplied. A zero size passes here and gives an
  // empty grid, which is refused before conversion.
  if (layout->m_iRows < 0 || layout->m_iColumns < 0 || layout->m_iRows >= kMaxCorners ||
      layout->m_iColumns >= kMaxCorners)
    return -1;
  std::vector<unsigned char> grid(static_cast<size_t>(layout->m_iRows * layout->m_iColumns), 0);
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  RuleEngineBindingProxy proxy(c.get());
  _tan__GetRules req;
  req.ConfigurationToken = call.token;
  _tan__GetRulesResponse resp;
  if (proxy.GetRules(call.addr, nullptr, &req, resp) != SOAP_OK) return 99;
  if (resp.Rule.empty()) return -1;
  // An unusable first rule ends the read as a success and leaves the channel's motion settings
  // unchanged.
  if (!resp.Rule[0] || !resp.Rule[0]->Parameters || resp.Rule[0]->Type.empty()) return 0;
  for (const tt__Config *r : resp.Rule) {
    if (!r) continue;
    std::string type = r->Type;
    // Lower case makes the search for "motion" independent of the camera's spelling. Only the
    // first matching rule is used; with no match the grid stays clear, and motion detection is
    // stored as off.
    for (char &ch : type) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (type.find("motion") == std::string::npos) continue;
    const char *cells = r->Parameters ? SimpleValue(r->Parameters, "ActiveCells") : nullptr;
    if (cells && !grid.empty())
      CellBitsDecode(cells, static_cast<int>(strlen(cells)), grid.data(), static_cast<int>(grid.size()));
    break;
  }
  TVideoParam *v = &channel->m_tVideoParam;
  bool any = false;
  // The flag follows the camera's cells, not the converted grid. One active camera cell enables
  // detection even if no host cell is fully covered by active cells.
  for (unsigned char b : grid) any = any || b;
  v->m_iMotionDetectEnable = any ? 1 : 0;
  ONVIF_LOG(ONVIF_LOG_INFO, "%p ptVChan->m_tVideoParam.m_iMotionDetectEnable = %s!\n", static_cast<void *>(channel),
            any ? "QX_TRUE" : "QX_FALSE");
  if (grid.empty() ||
      MotionGridToHost(layout->m_iColumns, layout->m_iRows, ONVIF_MOTION_COLS, ONVIF_MOTION_ROWS, grid.data(),
                       &v->m_ucMotionArea[0][0]) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "motion grid %dx%d err\n", layout->m_iColumns, layout->m_iRows);
    return -1;
  }
  return 0;
}

int onvif_GetMotionAnalytics(TVChan *channel) {
  TMotionAreaAnalyse layout = {0, 0};
  // The layout read comes first because it fills the size that onvif_GetRules needs. A 99 from
  // either step becomes -1 here.
  if (onvif_GetAnalyticsModules(channel, &layout) != 0) return -1;
  return onvif_GetRules(channel, &layout) == 0 ? 0 : -1;
}

int onvif_ModifyAnalyticsModules(TVChan *channel) {
  Call call;
  if (!Resolve(channel, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  AnalyticsEngineBindingProxy proxy(c.get());
  _tan__GetAnalyticsModulesResponse resp;
  int rc = GetModules(call, proxy, &resp);
  if (rc != 0) return rc;
  // The lookup returns const, but the module belongs to this function's own answer and is edited
  // below before being sent back.
  tt__Config *m = const_cast<tt__Config *>(AnalyticsModuleFindByType(&resp.AnalyticsModule, kCellEngine));
  if (!m) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "can't search SearchAnalyticsModules CellMotionEngine\n");
    return 99;
  }
  tt__ItemList *p = m->Parameters;
  // A module without a layout or a first simple value is not sent, and the call ends as a success
  // with nothing changed.
  if (!p || p->ElementItem.empty() || FirstElementText(m).empty() || p->SimpleItem.empty() ||
      p->SimpleItem[0].Value.empty())
    return 0;
  // On entry the field must hold the sensitivity on the camera's scale, as it is sent unchanged.
  // After success the threshold replaces it: 80 is sent and 51 is stored.
  const int value = channel->m_tVideoParam.m_iMotionSensitivity;
  p->SimpleItem[0].Value = std::to_string(value);
  p->ElementItem.resize(1);
  _tan__ModifyAnalyticsModules mod;
  mod.ConfigurationToken = call.token;
  mod.AnalyticsModule.push_back(m);
  _tan__ModifyAnalyticsModulesResponse done;
  if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  if (proxy.ModifyAnalyticsModules(call.addr, nullptr, &mod, done) != SOAP_OK) return 99;
  channel->m_tVideoParam.m_iMotionSensitivity = Threshold(value);
  SendParamToIpChan(channel, NVS_EVENT_ALARM, CHN_ATTR_MOTION_THRESHOLD,
                    ONVIF_VAL(channel->m_tVideoParam.m_iMotionSensitivity));
  return 0;
}

int onvif_ModifyRules(TVChan *channel, unsigned char *grid) {
  Call call;
  // The grid is both input and output, ONVIF_MOTION_ROWS * ONVIF_MOTION_COLS bytes: it brings the
  // wanted area and leaves with the area read back.
  if (!grid || !Resolve(channel, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  AnalyticsEngineBindingProxy proxy(c.get());
  _tan__GetAnalyticsModulesResponse resp;
  int rc = GetModules(call, proxy, &resp);
  if (rc != 0) return rc;
  const tt__Config *m = AnalyticsModuleFindByType(&resp.AnalyticsModule, kCellEngine);
  if (!m) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SearchAnalyticsModules CellMotionEngine error!\n");
    return -1;
  }
  TMotionAreaAnalyse layout = {0, 0};
  const std::string layoutText = FirstElementText(m);
  if (!layoutText.empty()) {
    CellLayoutParse(layoutText.c_str(), &layout);
    // Corners refuses sizes outside 1 to 127, so such a layout is rejected before a buffer is
    // sized from it.
    if (layout.m_iRows < 1 || layout.m_iColumns < 1 || layout.m_iRows >= kMaxCorners ||
        layout.m_iColumns >= kMaxCorners)
      return -1;
    std::vector<unsigned char> cam(static_cast<size_t>(layout.m_iRows * layout.m_iColumns), 0);
    RuleEngineBindingProxy rules(c.get());
    _tan__GetRules rreq;
    rreq.ConfigurationToken = call.token;
    _tan__GetRulesResponse rresp;
    if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
    if (rules.GetRules(call.addr, nullptr, &rreq, rresp) != SOAP_OK) return 99;
    _tt__ItemList_SimpleItem *item = nullptr;
    for (size_t i = 0; i < rresp.Rule.size() && !item; ++i) {
      tt__Config *r = rresp.Rule[i];
      // Matching part of the type makes the namespace prefix irrelevant. The search goes on past a
      // detector rule that has no ActiveCells item.
      if (!r || r->Type.find("CellMotionDetector") == std::string::npos || !r->Parameters) continue;
      for (size_t j = 0; j < r->Parameters->SimpleItem.size(); ++j)
        if (r->Parameters->SimpleItem[j].Name.find("ActiveCells") != std::string::npos) {
          item = &r->Parameters->SimpleItem[j];
          ONVIF_LOG(ONVIF_LOG_INFO, "flag[%d] i[%d] j[%d]!\n", 1, static_cast<int>(i), static_cast<int>(j));
          break;
        }
    }
    if (item) {
      if (MotionGridToCamera(ONVIF_MOTION_COLS, ONVIF_MOTION_ROWS, layout.m_iColumns, layout.m_iRows, grid,
                             cam.data()) != 0)
        return -1;
      char text[kCellsText + 1];
      // An empty or cut ActiveCells would clear the camera's motion area.
      if (CellBitsEncode(cam.data(), static_cast<int>(cam.size()), text, sizeof(text)) <= 0) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "motion grid %dx%d cannot be encoded\n", layout.m_iColumns, layout.m_iRows);
        return -1;
      }
      item->Value = text;
      _tan__ModifyRules mod;
      mod.ConfigurationToken = call.token;
      // The vector copies pointers, so it includes the rule edited through item, and the other
      // rules go back as they were read.
      mod.Rule = rresp.Rule;
      _tan__ModifyRulesResponse done;
      if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
      if (rules.ModifyRules(call.addr, nullptr, &mod, done) != SOAP_OK) return 99;
      SendParamToIpChan(channel, NVS_EVENT_ALARM, CHN_ATTR_MOTION_AREA, grid);
    }
  }
  // The area is read back because the camera's cells may be coarser. On an 11 x 9 camera one
  // wanted host cell sets a camera cell covering 2 x 2 host cells, so four cells come back set.
  if (onvif_GetRules(channel, &layout) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetRules error!\n");
    return -1;
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "onvif_GetRules seccuess!\n");
  memcpy(grid, channel->m_tVideoParam.m_ucMotionArea, ONVIF_MOTION_ROWS * ONVIF_MOTION_COLS);
  SendParamToIpChan(channel, NVS_EVENT_ALARM, CHN_ATTR_MOTION_AREA, grid);
  return 0;
}

}  // namespace onvif
