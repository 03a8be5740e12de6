// Motion, privacy-mask, schedule and region builders. The motion switch and
// threshold compare with what the device last confirmed and send nothing
// for an equal value; the privacy-mask builder keeps the stream's four
// rectangles and always sends the whole set.
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_motion.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "other_osd.h"

namespace qxravlon {

using qxrcmd::CmdText;

namespace {

// nvs_SetVideoCovArea checks the caller's index against this before indexing m_stVideoCover, so it
// must not exceed that array's length. The loop that writes the message takes its size from the
// array instead.
constexpr int kCoverAreas = 4;
constexpr int kRoiWords = 8;
constexpr int kSmdListMax = 127;  // characters of the SMD point list
constexpr int kCallScene = 1;

// Both pointers are dereferenced at once, so call this after the handle and its device have been
// checked.
int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

// The text is logged after Send, and __func__ expands here, so the log names this helper and not
// the builder that called it.
int SendLogged(NvsItem *nvs, CmdText &t) {
  int r = t.Send(nvs);
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, t.text());
  return r;
}

// One value after the channel; nothing is compared.
int PlainValue(VideoChannel *vc, int v, const char *path) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  CmdText t(nvs, path);
  t.Int(DeviceChn(vc, nvs)).Int(v);
  int r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf = %s\n", __func__, __LINE__, t.text());
  return r;
}

// The four schedule setters share this body. The device is checked before the text, so a null text
// on an unusable handle returns the handle's code. A null text gives QXR_ERR_STATE, a refused one
// QXR_ERR_ARG.
int Schedule(VideoChannel *vc, const char *text, const char *path) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  if (!text) {
    QXR_LOGE("param error");
    return QXR_ERR_STATE;
  }
  // The text goes out as one field of a TAB-separated command, so a TAB inside it would become an
  // extra field. Checking before the command is built keeps such a text from being sent.
  if (!nvs_ScheduleTextOk(text)) {
    QXR_LOGE("schedule text refused");
    return QXR_ERR_ARG;
  }
  CmdText t(nvs, path);
  t.Int(DeviceChn(vc, nvs)).Text(text);
  return SendLogged(nvs, t);
}

}  // namespace

// Accepts a non-empty string of bytes 0x20 to 0x7e. TAB (0x09), LF (0x0a), DEL (0x7f) and the
// bytes of multi-byte UTF-8 characters are refused, and so is an empty string.
int nvs_ScheduleTextOk(const char *text) {
  if (!text || !*text) return 0;
  // Reading through unsigned char gives the range test the same meaning whether plain char is
  // signed or not: byte 0xe4 is 228 and fails the upper bound.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p < 0x20 || *p > 0x7e) return 0;
  return 1;
}

// The cached value is compared but not written here. A repeated call therefore sends again until
// m_iMotionDetectEnable is changed elsewhere.
int nvs_SetMotionAlarmEnable(VideoChannel *vc, int on) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("piMotionDetectEnable:%p", static_cast<void *>(p));
    return QXR_ERR_STATE;
  }
  // The values are compared as they stand, without reducing them to 0 or 1: with 1 cached, a
  // request for 2 still goes out as 2.
  if (p->m_iMotionDetectEnable == on) {
    QXR_LOGE("*piMotionDetectEnable = %d _iEnable = %d ", p->m_iMotionDetectEnable, on);
    return QXR_OK;
  }
  CmdText t(nvs, "PROXY\tPARASET\tMOTION_DETECTION");
  t.Int(DeviceChn(vc, nvs)).Int(on);
  return t.Send(nvs);
}

// A missing parameter cache gives QXR_ERR_OBJECT here but QXR_ERR_STATE in
// nvs_SetMotionAlarmEnable, so a caller that tells the codes apart must know which setter it used.
int nvs_SetMotionAlarmThreshold(VideoChannel *vc, int threshold) {
  QXR_LOGI("%s  _iThreshold :%d  pChan :%p\n", __func__, threshold, static_cast<void *>(vc));
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  // Present leaves the logon test to this function, which is what lets an equal threshold succeed
  // while the device is logged off.
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs) return QXR_ERR_ARG;
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("ipcerr pFrameRate : %p\n", static_cast<void *>(p));
    return QXR_ERR_OBJECT;
  }
  // An unchanged threshold is answered before the logon state is looked at.
  if (p->m_iMotionThreshold == threshold) return QXR_OK;
  if (nvs->m_iLogonState != LOGON_SUCCESS) return QXR_ERR_STATE;
  CmdText t(nvs, "PROXY\tPARASET\tTHRESHOLD");
  t.Int(DeviceChn(vc, nvs)).Int(threshold);
  return SendLogged(nvs, t);
}

// The grid must hold NVS_MD_ROWS times NVS_MD_COLS bytes, one per cell in row order, because the
// whole block is copied whatever it contains.
int nvs_SetMotionAlarmArea(VideoChannel *vc, const uint8_t *grid) {
  if (!vc || !grid) {
    QXR_LOGE("_pMChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = qxrcmd::Present(vc);
  if (!nvs) return QXR_ERR_OBJECT;
  if (nvs->m_iLogonState != LOGON_SUCCESS) return QXR_ERR_STATE;
  uint8_t cells[NVS_MD_ROWS][NVS_MD_COLS];
  // ChnMdAreaShift gets a local copy, so the caller's const grid cannot be altered by it.
  std::memcpy(cells, grid, sizeof cells);
  int rows[NVS_MD_ROWS];
  // The array rows is uninitialised up to here. This call has to fill one word for each grid row
  // before the loop below reads them.
  ChnMdAreaShift(1, rows, &cells[0][0]);
  CmdText t(nvs, "PROXY\tPARASET\tMOTION_DETECTION_AREA");
  t.Int(DeviceChn(vc, nvs));
  for (int r : rows) {
    char field[16];
    // Rows are bit patterns, so they are printed unsigned: a word with all 32 bits set goes out as
    // 4294967295, not -1. Ten digits and the terminator fit in the 16 bytes.
    std::snprintf(field, sizeof field, "%u", static_cast<unsigned>(r));
    t.Text(field);
  }
  return t.Send(nvs);
}

// Changes one rectangle in the stream's cached set, then builds the message from that set, so the
// other three go out with the values they already had. The record is both input and output,
// because an empty rectangle is cleared in it.
int nvs_SetVideoCovArea(VideoChannel *vc, NvsCoverArea *area) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!area || !nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return QXR_ERR_ARG;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) return QXR_ERR_OBJECT;
  // Only the four rectangles of the stream exist: another index is refused.
  if (area->m_iAreaCnt < 0 || area->m_iAreaCnt >= kCoverAreas) {
    QXR_LOGE("area index %d refused", area->m_iAreaCnt);
    return QXR_ERR_ARG;
  }
  // A rectangle without width or height is cleared completely, also in the caller's record: left
  // 10, top 20, width 0, height 50 becomes four zeros, and the message carries 0 0 0 0 for it.
  if (area->m_iWidth == 0 || area->m_iHeight == 0) area->m_iLeft = area->m_iTop = area->m_iWidth = area->m_iHeight = 0;
  VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType);
  if (!g) {
    QXR_LOGE("pstCov:%p", static_cast<void *>(g));
    return QXR_ERR_STATE;
  }
  CoverRect &rect = g->m_stVideoCover[area->m_iAreaCnt];
  rect.m_usLeft = static_cast<uint16_t>(area->m_iLeft);
  rect.m_usTop = static_cast<uint16_t>(area->m_iTop);
  // The cache holds edges, not sizes: left 100 and width 50 are stored as right 150. The fields
  // have 16 bits, so left plus width, and top plus height, must stay within 0 to 65535.
  rect.m_usRight = static_cast<uint16_t>(area->m_iLeft + area->m_iWidth);
  rect.m_usBottom = static_cast<uint16_t>(area->m_iTop + area->m_iHeight);
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOCOV");
  t.Int(DeviceChn(vc, nvs));
  for (const CoverRect &r : g->m_stVideoCover) t.Int(r.m_usLeft).Int(r.m_usTop).Int(r.m_usRight).Int(r.m_usBottom);
  // The flag is 1 while more rectangles of the same batch are to follow. With m_iAreaSum 3,
  // indexes 0 and 1 set it to 1 and index 2 sets it to 0. A sum of 0 or less leaves the flag as it
  // was.
  if (area->m_iAreaSum > 0) nvs_SetVideoCovFlag(nvs, area->m_iAreaCnt < area->m_iAreaSum - 1 ? 1 : 0);
  QXR_LOGI("%s %d ptNvs = %p   ptNvs->m_iVideoCovFlag  =%d m_iAreaSum = %d m_iAreaCnt = %d ", __func__, __LINE__,
           static_cast<void *>(nvs), nvs_VideoCovFlag(nvs), area->m_iAreaSum, area->m_iAreaCnt);
  return t.Send(nvs);
}

// Sends two commands, first a scene call for the area and then the area itself. The words must
// cover a whole PDCoverArea, since that many bytes are copied.
int nvs_SetPDVideoCovArea(VideoChannel *vc, const int32_t *words) {
  if (!vc || !words) {
    QXR_LOGE("_ptChan=%p,_ptArea=%p", static_cast<void *>(vc), static_cast<const void *>(words));
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = vc->m_pNvs;
  if (!nvs) return QXR_ERR_ARG;
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  PDCoverArea area;
  std::memcpy(&area, words, sizeof area);
  const int chn = DeviceChn(vc, nvs);
  CmdText call(nvs, "PROXY\tCMD\tCALLANYSCENE");
  call.Int(chn).Int(kCallScene).Int(area.m_iAreaNo);
  // The result of the scene call is dropped: the area is sent even when this fails, and the caller
  // learns the result of the second command.
  call.Send(nvs);
  CmdText t(nvs, "PROXY\tPARASET\tPDVIDEOCOV");
  t.Int(chn).Int(area.m_iAreaNo).Int(area.m_iParam1).Int(area.m_iParam2).Int(area.m_iPointNum);
  // The second bound keeps the loop inside m_stPoint when the record claims more points than the
  // array has. A zero or negative count adds no pair.
  for (int i = 0; i < area.m_iPointNum && i < QXR_PD_POINTS; ++i) t.Pair(area.m_stPoint[i].m_iX, area.m_stPoint[i].m_iY);
  return t.Send(nvs);
}

int nvs_SetMDCarEnable(VideoChannel *vc, const int32_t *words) {
  if (!words) {
    QXR_LOGE("enable:%p ", static_cast<const void *>(words));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  // The cache only has to exist. Its contents are not compared, so equal values are sent again.
  if (!videoparam_find(vc)) {
    QXR_LOGE("piMotionDetectCarEnable:%p", static_cast<void *>(nullptr));
    return QXR_ERR_STATE;
  }
  CmdText t(nvs, "PROXY\tPARASET\tMOTION_DETECTION_CAR");
  t.Int(DeviceChn(vc, nvs)).Int(words[0]).Int(words[1]);
  int r = t.Send(nvs);
  QXR_LOGI("%s : %d  cBuf : %s", __func__, __LINE__, t.text());
  return r;
}

int nvs_SetRoiCnf(VideoChannel *vc, const int32_t *words) {
  if (!vc || !words) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tVIDEOROI");
  t.Int(DeviceChn(vc, nvs));
  for (int i = 0; i < kRoiWords; ++i) t.Int(words[i]);
  return SendLogged(nvs, t);
}

// These three differ in the command name alone. The value is passed on without a range check.
int nvs_SetSmt_Enc(VideoChannel *vc, int v) { return PlainValue(vc, v, "PROXY\tPARASET\tSMD_ENCODE"); }
int nvs_SetSmt_Image(VideoChannel *vc, int v) { return PlainValue(vc, v, "PROXY\tPARASET\tSMD_IMAGE"); }
int nvs_SetSmt_Scene(VideoChannel *vc, int v) { return PlainValue(vc, v, "PROXY\tPARASET\tSMD_SCENE"); }

// Sends the rectangle, the area number and the point count, followed by the points of the first
// polygon as one text field. A null handle gives QXR_ERR and null words give QXR_ERR_ARG, so the
// two tests are kept apart.
int nvs_SetSmt_Alarm(VideoChannel *vc, const int32_t *words) {
  QXR_LOGI("%s %d", __func__, __LINE__);
  if (!vc) return QXR_ERR;
  if (!words) return QXR_ERR_ARG;
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  SmdAlarmArea area;
  std::memcpy(&area, words, sizeof area);
  const SmdPolygon &poly = area.m_Polygon[0];
  QXR_LOGI("%s %d pstRect->m_Polygon[0].m_iPointNum = %d\n", __func__, __LINE__, poly.m_iPointNum);
  char list[kSmdListMax + 1] = "";
  size_t len = 0;
  for (int i = 0; i < poly.m_iPointNum && i < QXR_SMD_POINTS; ++i) {
    char point[32];
    // The comma is written before a point, except the first, so no trailing comma is left: (10,20)
    // and (30,40) become "10:20,30:40".
    int n = std::snprintf(point, sizeof point, "%s%d:%d", i ? "," : "", poly.m_stPoint[i].m_iX, poly.m_stPoint[i].m_iY);
    // A point is added whole or not at all. With 120 characters in the list, a 9-character point
    // would make 129, over the limit of 127, so the loop ends and no coordinate is cut in half.
    if (n < 0 || len + static_cast<size_t>(n) > kSmdListMax) break;
    // The extra byte copies the terminator, so the list is a valid string after each round and
    // also when the loop breaks off.
    std::memcpy(list + len, point, static_cast<size_t>(n) + 1);
    len += static_cast<size_t>(n);
  }
  QXR_LOGI("%s %d cParatmp = %s\n", __func__, __LINE__, list);
  CmdText t(nvs, "PROXY\tPARASET\tSMD_ALARM_AREA");
  t.Int(DeviceChn(vc, nvs));
  t.Int(static_cast<int>(area.m_ui32Left)).Int(static_cast<int>(area.m_ui32Top)).Int(static_cast<int>(area.m_ui32Right));
  t.Int(static_cast<int>(area.m_ui32Bottom)).Int(static_cast<int>(area.m_ui32AreaNum)).Int(poly.m_iPointNum).Text(list);
  int r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf = %s\n", __func__, __LINE__, t.text());
  return r;
}

int nvs_SetMdSegment(VideoChannel *vc, const char *text) { return Schedule(vc, text, "PROXY\tPARASET\tMOTIONDETECT_SCHEDULE"); }
int nvs_SetVlSegment(VideoChannel *vc, const char *text) { return Schedule(vc, text, "PROXY\tPARASET\tVIDEOLOST_SCHEDULE"); }
int nvs_SetPortSegment(VideoChannel *vc, const char *text) { return Schedule(vc, text, "PROXY\tPARASET\tPORTALARM_SCHEDULE"); }
int nvs_SetOdSegment(VideoChannel *vc, const char *text) { return Schedule(vc, text, "PROXY\tPARASET\tVIDEOCOVER_SCHEDULE"); }

// Sequentially consistent atomics let other threads read the flag while a cover is being sent. Go
// through this pair and not the plain field; neither function accepts a null item.
void nvs_SetVideoCovFlag(NvsItem *item, int on) { __atomic_store_n(&item->m_iVideoCovFlag, on, __ATOMIC_SEQ_CST); }
int nvs_VideoCovFlag(const NvsItem *item) { return __atomic_load_n(&item->m_iVideoCovFlag, __ATOMIC_SEQ_CST); }

namespace {

// The value travels in the pointer itself and is not pointed to. Going through intptr_t is needed
// because a direct cast from a 64-bit pointer to int does not compile.
int AsInt(void *value) { return static_cast<int>(reinterpret_cast<intptr_t>(value)); }
const int32_t *Words(void *value) { return static_cast<const int32_t *>(value); }

// These adapters give setters with different argument types the single signature that the table
// stores. The setter is a template argument, so a row needs nothing but a function pointer.
template <int (*F)(VideoChannel *, int)>
int ByValue(VideoChannel *vc, void *value) {
  return F(vc, AsInt(value));
}
template <int (*F)(VideoChannel *, const int32_t *)>
int ByWords(VideoChannel *vc, void *value) {
  return F(vc, Words(value));
}
template <int (*F)(VideoChannel *, const char *)>
int ByText(VideoChannel *vc, void *value) {
  return F(vc, static_cast<const char *>(value));
}

// An adapter accepts just the setters of its own signature, so a wrong pairing fails to compile.
// What a caller passes under an id is not checked: a ByValue row reads the pointer as a number,
// the others follow it.
const NvsAttrRow kRows[] = {
    {NVS_ATTR_ROI, ByWords<nvs_SetRoiCnf>},
    {NVS_ATTR_PD_COVER, ByWords<nvs_SetPDVideoCovArea>},
    {NVS_ATTR_MD_SCHEDULE, ByText<nvs_SetMdSegment>},
    {NVS_ATTR_MD_CAR, ByWords<nvs_SetMDCarEnable>},
    {NVS_ATTR_VL_SCHEDULE, ByText<nvs_SetVlSegment>},
    {NVS_ATTR_PORT_SCHEDULE, ByText<nvs_SetPortSegment>},
    {NVS_ATTR_OD_SCHEDULE, ByText<nvs_SetOdSegment>},
    {NVS_ATTR_SMD_ENCODE, ByValue<nvs_SetSmt_Enc>},
    {NVS_ATTR_SMD_IMAGE, ByValue<nvs_SetSmt_Image>},
    {NVS_ATTR_SMD_AREA, ByWords<nvs_SetSmt_Alarm>},
    {NVS_ATTR_SMD_SCENE, ByValue<nvs_SetSmt_Scene>},
};

// The record is cast to a mutable type because the setter may clear it in place.
int SlotCover(void *h, void *rec) {
  return qxrcmd::Locked(h, [rec](VideoChannel *vc) { return nvs_SetVideoCovArea(vc, static_cast<NvsCoverArea *>(rec)); });
}
int SlotMotionEnable(void *h, void *v) {
  return qxrcmd::Locked(h, [v](VideoChannel *vc) { return nvs_SetMotionAlarmEnable(vc, AsInt(v)); });
}
int SlotThreshold(void *h, void *v) {
  return qxrcmd::Locked(h, [v](VideoChannel *vc) { return nvs_SetMotionAlarmThreshold(vc, AsInt(v)); });
}
int SlotGrid(void *h, void *rec) {
  return qxrcmd::Locked(h, [rec](VideoChannel *vc) { return nvs_SetMotionAlarmArea(vc, static_cast<const uint8_t *>(rec)); });
}

}  // namespace

// The table has no end marker, so the count is needed to walk it. It is static storage that the
// caller must not free.
const NvsAttrRow *nvs_MotionAttributes(int *count) {
  if (count) *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

void nvs_FillMotionSlots(NvsModule *t) {
  t->module_SetVideoCovArea = SlotCover;
  t->module_SetMotionAlarmEnable = SlotMotionEnable;
  t->module_SetMotionAlarmThreshold = SlotThreshold;
  t->module_SetMotionAlarmArea = SlotGrid;
}

}  // namespace qxravlon
