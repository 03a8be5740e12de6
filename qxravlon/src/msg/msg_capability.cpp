// Capability messages: the device lists what it can do in many small
// "FUNCASSEMBLE" messages (wire number, group, function, value). They are
// kept in the channel's parameter record (device-wide ones in the device
// record) and reach the manager only as capability records (0x1010) in the
// full report of a stream that connects.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "msg/msg_capability.h"
#include "msg/msg_common.h"
#include "qx_string.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Function groups.
enum {
  // These numbers are matched against argument 1 of a message and are used again, through
  // AbilitySink, as m_iGroup of the records sent out.
  kGroupC2B = 1,
  kGroupSphere = 8,
  kGroupVca = 9,
  kGroupNet = 10,
  kGroupIpcCon = 11,
  kGroupAVideo = 12,
  kGroupAlarm = 15,
  kGroupSystem = 16,
  kGroupRec = 20,
  kGroupOnvif = 21,
  kGroupMutex = 23,
  kGroupSAlert = 24,
};

constexpr int kC2BListMax = 31;   // characters of a light-function list
constexpr int kC2BListItems = 8;  // numbers taken from it
constexpr int kListBits = 24;     // list numbers 0..23 fit above the mode byte
constexpr int kOsdFontReport = 127;

// The position in the array selects the word in m_iAVideoWord: function 9 lives in word 2.
// GroupAVideo writes and AVideo reads through this table, so an added function also needs the loop
// bounds raised.
const int kAVideoFuncs[10] = {1, 3, 9, 115, 120, 143, 154, 11, 147, 159};
const int kAlarmFuncs[4] = {0, 10, 11, 8};
// Used only for reporting. GroupSphere makes the same assignment by hand (function 3 to word 2,
// function 4 to word 3), so the two must be changed together.
const int kSphereFuncs[4] = {0, 1, 3, 4};

struct IndexRow {
  int function;
  int index;
};
// Maps a function to its word. Index 6 serves both 107 and 134, and index 10 both 5 and 176,
// without a clash: 134 and 5 are stored in the device record, 107 and 176 in the channel's.
const IndexRow kSysIndex[] = {{5, 10},  {11, 3},  {12, 4},  {13, 1},  {14, 2},   {17, 5},  {107, 6},
                              {125, 7}, {129, 8}, {131, 11}, {134, 6}, {169, 9}, {176, 10}};
// Functions stored once for the device. Each needs a row in kSysIndex, because the parser uses the
// index without testing for -1.
const int kSysDeviceFuncs[] = {5, 13, 14, 125, 129, 131, 134, 169};
const int kSysBitFuncs[] = {11, 12, 17};
const IndexRow kVcaIndex[] = {{0, 0},   {1, 1},   {5, 2},   {7, 3},   {9, 4},    {10, 5},   {15, 6},
                              {18, 7},  {19, 8},  {20, 9},  {21, 10}, {22, 11},  {25, 12},  {36, 13},
                              {37, 14}, {38, 15}, {53, 16}, {100, 17}, {137, 18}, {152, 27}};
// Yes/no functions, kept as bit number = function, so a new one must stay below 31. None of them
// has a row in kVcaIndex.
const int kVcaBitFuncs[] = {2, 3, 4, 6, 8, 11, 12, 13, 14};
constexpr int kSysBit8 = 0x100;
constexpr int kVcaFlagBit9 = 0x200;
constexpr int kVcaFunc9Default = 0x200;
constexpr int kVcaFunc7Default = 8;
constexpr int kVcaFunc7Model = 2;

template <size_t N>
int IndexOf(const IndexRow (&table)[N], int function) {
  for (const IndexRow &r : table)
    if (r.function == function) return r.index;
  return -1;
}
template <size_t N>
bool Listed(const int (&table)[N], int function) {
  for (int f : table)
    if (f == function) return true;
  return false;
}

// Only the low 16 bits take part in the table lookup: 0x20094 is treated as 0x94. InModelRange, in
// contrast, is given the whole number.
int Pm16(const NvsItem *item) { return static_cast<int>(static_cast<uint32_t>(item->m_iProductModle) & 0xffffu); }

// The record of the channel a wire number names, when held.
VideoParam *ChannelOfWire(NvsItem *item, int wire) { return ChannelRecord(item, SplitWire(item, wire).channel); }

void ChannelRangeLog(const NvsItem *item, int chn) {
  QXR_LOGI("%s(%d) _iChn %d m_iChannelNum %d m_iRealVidChnNum %d ", __func__, __LINE__, chn, item->m_iChannelNum,
           item->m_iRealVidChnNum);
}

// A light-function list "a,b,c": one bit per number (0..23; others are not
// functions and are dropped).
int C2BMask(const char *text) {
  // strtok_r writes into its input, so the list is copied first; text beyond 31 characters is cut.
  // "0,2,5" gives 1 + 4 + 32 = 37.
  char list[kC2BListMax + 1];
  std::snprintf(list, sizeof list, "%s", text);
  int mask = 0, taken = 0;
  char *save = nullptr;
  // Only the first eight numbers count, including ones that are then dropped for being out of
  // range.
  for (char *tok = strtok_r(list, ",", &save); tok && taken < kC2BListItems; tok = strtok_r(nullptr, ",", &save)) {
    ++taken;
    const int n = qx_atoi(tok);
    if (n >= 0 && n < kListBits) mask |= 1 << n;
  }
  QXR_LOGI("%s : %d  iC2b = %d ", __func__, __LINE__, mask);
  return mask;
}

void GroupC2B(NvsItem *item, int wire, int function, const char *value) {
  if (!value) {
    QXR_LOGE("NULL == _cPara");
    return;
  }
  if (!item->m_pstVidParam) {
    QXR_LOGE("NULL == pstNvs->m_pstVidParam");
    return;
  }
  // The function number becomes the mode in the low byte (0 gives 1, 1 gives 2) and the list sits
  // above it. Function 0 with "0,1,2,3,5" has mask 0x2F and yields 0x2F01, the same form as the
  // words in kC2BByModel.
  if (function == 0 || function == 1) {
    VideoParam *p = ChannelOfWire(item, wire);
    if (!p) return;
    // Notes that the device sent its own list, so that C2BByModel does not replace it with the
    // model's word.
    p->m_iC2GListSet = 1;
    // A bit word: list number 23 is its top bit.
    p->m_iC2GFunList =
        static_cast<int>((function == 0 ? 1u : 2u) + static_cast<uint32_t>(C2BMask(value)) * 256u);
  } else if (function == 108) {
    if (VideoParam *p = ChannelRecord(item, wire)) p->m_stCap.m_iC2BValue[2] = qx_atoi(value);
  }
}

void GroupSphere(NvsItem *item, int wire, int function, const char *value) {
  if (!item->m_pstVidParam) {
    QXR_LOGE("NULL == pstVidParam");
    return;
  }
  const int v = qx_atoi(value);
  if (function == 0 || function == 1 || function == 3) {
    VideoParam *p = ChannelRecord(item, wire);
    if (!p) return;
    p->m_stCap.m_iDomeWord[function == 3 ? 2 : function] = v;
    QXR_LOGI(" %s : %d  sphere %d _iChn %d   iTmp :%d ", __func__, __LINE__, function, wire, v);
    return;
  }
  if (function != 4) return;
  VideoParam *p = ChannelOfWire(item, wire);
  if (!p) return;
  p->m_stCap.m_iDomeWord[3] = v;
  // Only the value 2 goes on to the templates, and then on all channels of the device, not just
  // the one the message named.
  if (v != 2) return;
  // A dome that switches day and night itself: every template follows the
  // channel's colour-to-grey mode.
  for (int c = 0; c < item->m_iChannelNum; ++c) {
    VideoParam *q = ChannelRecord(item, c);
    if (!q) continue;
    int color = q->m_stDayNight[0];
    // Modes 5 and 6 are written into the templates as 0; the channel's own m_stDayNight keeps its
    // value.
    if (color == 5 || color == 6) color = 0;
    QXR_LOGI("%s,%d,_iChn=%d,iColor=%d", __func__, __LINE__, c, color);
    for (VideoGroupParam *g : {&q->m_stMainParam, &q->m_stSubParam})
      for (CamTemplate &t : g->m_stCamTemplate) t.m_stDayNightMode[0] = color;
  }
}

void GroupAVideo(NvsItem *item, int wire, int function, const char *value) {
  if (!value) {
    QXR_LOGE("NULL == pstNvs, _ichn=%d", wire);
    return;
  }
  if (!item->m_pstVidParam) {
    QXR_LOGE("NULL == pstVidParam, _iChn=%d", wire);
    return;
  }
  VideoParam *p = ChannelRecord(item, wire);
  if (!p) {
    ChannelRangeLog(item, wire);
    return;
  }
  // Function 10 carries a text list instead of a number, so it is stored as a string, cut to the
  // size of the array, and never reaches the word table.
  if (function == 10) {
    std::snprintf(p->m_stCap.m_cOsdFontList, sizeof p->m_stCap.m_cOsdFontList, "%s", value);
    QXR_LOGI("%s,%d,_iChn = %d,OSDFontList=%s", __func__, __LINE__, wire, p->m_stCap.m_cOsdFontList);
    return;
  }
  for (int i = 0; i < 10; ++i)
    if (kAVideoFuncs[i] == function) p->m_stCap.m_iAVideoWord[i] = qx_atoi(value);
}

void GroupAlarm(NvsItem *item, int wire, int function, const char *value) {
  VideoParam *p = ChannelOfWire(item, wire);
  if (!p) {
    ChannelRangeLog(item, SplitWire(item, wire).channel);
    return;
  }
  VideoCapability &cap = p->m_stCap;
  const int v = qx_atoi(value);
  for (int i = 0; i < 4; ++i)
    if (kAlarmFuncs[i] == function) cap.m_iAlarmWord[i] = v;
  // Function 11 is stored twice: in its alarm word for the alarm report, and here, where Onvif
  // reads it for ability 15. GroupOnvif can reset this copy with function 16.
  if (function == 11) cap.m_iAlarmShared = v;
  // Functions 1 to 4 can only switch a bit on; a later message with 0 is logged and leaves the bit
  // set.
  if (function >= 1 && function <= 4) {
    if (v == 1)
      cap.m_iAlarmBits |= 1 << function;
    else
      QXR_LOGI("%s,%d,qx_atoi(_cPara)=%d", __func__, __LINE__, v);
  }
  if (function == 125) cap.m_iMotionAlarmWord = v;
}

// Works the other way round from the other groups: only a value of 0 has an effect, and it takes
// an ability away. Other values and functions outside 1..20 are just logged.
void GroupOnvif(NvsItem *item, int wire, int function, const char *value) {
  VideoParam *p = value ? ChannelOfWire(item, wire) : nullptr;
  if (!p) return;
  const int v = qx_atoi(value);
  if (v != 0 || function < 1 || function > 20) {
    QXR_LOGI("%s,%d,qx_atoi(_cPara)=%d", __func__, __LINE__, v);
    return;
  }
  // Functions count from 1 here but bits from 0, so function 12 clears bit 11, which Onvif reports
  // as ability 11.
  p->m_stCap.m_iOnvifBits &= ~(1 << (function - 1));
  if (function == 16) p->m_stCap.m_iAlarmShared = 0;
  QXR_LOGI("%s,%d,qx_atoi(_cPara)=%d,_iFuncB= %d", __func__, __LINE__, v, function);
}

void GroupMutex(NvsItem *item, int wire, int function, const char *value) {
  VideoParam *p = ChannelOfWire(item, wire);
  if (!p) return;
  const int v = qx_atoi(value);
  // Function 3 keeps its number and can be overwritten with 0, while functions 1 and 4 are bits
  // that are set by a 1 and not cleared by anything else.
  if (function == 3) {
    p->m_stCap.m_iMutexWord = v;
  } else if ((function == 1 || function == 4) && v == 1) {
    p->m_stCap.m_iMutexBits |= 1 << function;
  }
}

void GroupRec(NvsItem *item, int wire, int function, const char *value) {
  if (!item->m_pstVidParam) return;
  if (!value) {
    ChannelRangeLog(item, wire);
    return;
  }
  if (function != 109) return;
  const int v = qx_atoi(value);
  // The all-channels number is handled before any wire lookup and writes straight into the record
  // array, so m_iRealVidChnNum must not exceed the records held there.
  if (wire == NVS_ALL_CHANNELS) {
    for (int c = 0; c < item->m_iRealVidChnNum; ++c) item->m_pstVidParam[c].m_stCap.m_iRecWord = v;
  } else if (VideoParam *p = ChannelOfWire(item, wire)) {
    p->m_stCap.m_iRecWord = v;
  }
  QXR_LOGI("%s %d iTmp = %d", __func__, __LINE__, v);
}

// Reports one capability record on the host channel (or the stream's).
struct AbilitySink {
  TIpChan *host;
  VideoChannel *vc;
  int group;
  void Text(int function, const char *value) const {
    // Zeroed first, because the whole record is reported and the text normally fills only part of
    // m_cValue.
    NvsAbility a{};
    a.m_iGroup = group;
    a.m_iAbility = function;
    std::snprintf(a.m_cValue, sizeof a.m_cValue, "%s", value);
    nvs_ReportChan(vc, host, NVS_EVENT_PARAM, QXR_PARAM_ABILITY, RecordOf(a));
  }
  void Value(int function, int value) const {
    // Enough for any 32-bit number: -2147483648 takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Text(function, text);
  }
  void Positive(int function, int value) const {
    // A zero or negative value sends nothing, so an ability that is missing and one that was
    // announced as 0 look the same to the receiver.
    if (value > 0) Value(function, value);
  }
};

// The parameter record of a stream channel with the checks every reporter
// makes; NULL with the result in *why.
VideoParam *ReporterRecord(VideoChannel *vc, int *why) {
  // *why is written only when NULL is returned; the callers read it in that case alone.
  if (!vc) {
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  if (!vc->m_pNvs) {
    QXR_LOGE("NULL == ptNvs");
    *why = QXR_ERR_OBJECT;
    return nullptr;
  }
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("NULL == pstVidParam");
    *why = QXR_ERR_STATE;
  }
  return p;
}

bool AnyPdCover(const VideoParam *p) {
  for (const auto &area : p->m_stPDVideoCover)
    if (area[0] > 0) return true;
  return false;
}

bool InModelRange(int pm) { return pm >= 0x1000 && pm <= 0x30ff; }

}  // namespace

// Sorts a system function by where it is kept: a device bit, a device word, a channel word or, for
// function 8, a channel bit. A message for all channels can only fill the device-wide places, and
// that is why it skips the check for a channel record.
int _inner_FuncAb_System_Analyse(NvsItem *item, int wire, int function, const char *value) {
  if (!item) {
    QXR_LOGE("NULL == pstNvs");
    return QXR_ERR_ARG;
  }
  const bool all = wire == NVS_ALL_CHANNELS;
  const int chn = SplitWire(item, wire).channel;
  if (!all) {
    if (!item->m_pstVidParam) {
      QXR_LOGE("NULL == pstVidParam");
      return QXR_ERR_OBJECT;
    }
    if (!ChannelOfWire(item, wire)) {
      ChannelRangeLog(item, chn);
      return QXR_ERR;
    }
  }
  if (!value) {
    QXR_LOGI("%s(%d) _cPara is NULL ", __func__, __LINE__);
    return QXR_ERR;
  }
  const int v = qx_atoi(value);
  NvsDeviceInfo &dev = item->m_stDevInfo;
  // Only a value of 1 is accepted. Any other returns an error and does not clear a bit set
  // earlier.
  if (Listed(kSysBitFuncs, function)) {
    if (v != 1) {
      QXR_LOGI("%s,%d,qx_atoi(_cPara)=%d", __func__, __LINE__, v);
      return QXR_ERR;
    }
    dev.m_iSysBits |= 1 << function;
    return QXR_OK;
  }
  // May be -1, but it is used only for functions of kSysDeviceFuncs and for 107 and 176, all of
  // which have a row in the table.
  const int index = IndexOf(kSysIndex, function);
  if (Listed(kSysDeviceFuncs, function)) {
    dev.m_iSysWord[index] = v;
    QXR_LOGI("%s %d _iChn = %d _iFuncB = %d iTmp = %d \n", __func__, __LINE__, chn, function, v);
    return QXR_OK;
  }
  if (function == 107 || function == 176) {
    if (all) return QXR_OK;
    // Needs no NULL check: a message for a single channel got past the record check at the top,
    // and one for all channels has just returned.
    VideoParam *p = ChannelOfWire(item, wire);
    p->m_stCap.m_iSysWord[index] = v;
    QXR_LOGI("%s,%d, _iChn = %d iOrder[%d][1]=%d tmp = %d pstNvs->m_iChannelNum=%d", __func__, __LINE__, chn, function,
             index, v, item->m_iChannelNum);
    return QXR_OK;
  }
  // Besides setting its own bit, function 8 clears bit 9 in the first VCA list word of the
  // channel. It needs a single channel, so the all-channels number is refused.
  if (function == 8) {
    if (v != 1) {
      QXR_LOGI("%s,%d,qx_atoi(_cPara)=%d", __func__, __LINE__, v);
      return QXR_ERR;
    }
    VideoParam *p = all ? nullptr : ChannelOfWire(item, wire);
    if (!p) {
      QXR_LOGI("%s,%d,pstNvs->m_pstVidParam=null,chn=%d", __func__, __LINE__, chn);
      return QXR_ERR;
    }
    p->m_stCap.m_iSysBits |= kSysBit8;
    auto *vca = static_cast<IpcVcaParam *>(inner_GetVcaParamAddr(chn, 0, 0, item, VCA_ADDR_CHANNEL));
    if (!vca) return QXR_ERR;
    vca->m_iVcaList[0] = static_cast<int>(static_cast<uint32_t>(vca->m_iVcaList[0]) & ~static_cast<uint32_t>(kVcaFlagBit9));
    return QXR_OK;
  }
  return QXR_OK;
}

// Stores a VCA function either as a bit or as a word of the channel's capability record, folding a
// sub-stream number onto its channel. A function in neither table is passed over with QXR_OK.
int _inner_FuncAb_Vca_Analyse(NvsItem *item, int wire, int function, const char *value) {
  if (!item) {
    QXR_LOGE("NULL == pstNvs");
    return QXR_ERR_ARG;
  }
  if (!item->m_pstVidParam) {
    QXR_LOGE("NULL == pstVidParam");
    return QXR_ERR_OBJECT;
  }
  const int chn = SplitWire(item, wire).channel;
  VideoParam *p = ChannelOfWire(item, wire);
  if (!p || !value) {
    ChannelRangeLog(item, chn);
    return QXR_ERR;
  }
  VideoCapability &cap = p->m_stCap;
  const int v = qx_atoi(value);
  if (Listed(kVcaBitFuncs, function)) {
    if (v != 1) {
      QXR_LOGI("%s,%d,qx_atoi(_cPara)=%d", __func__, __LINE__, v);
      return QXR_ERR;
    }
    cap.m_iVcaBits |= 1 << function;
    // Functions 2 and 3 are also noted for the whole device; these flags are only raised here,
    // never lowered.
    if (function == 2) item->m_stDevInfo.m_iVcaDevFlag[0] = 1;
    if (function == 3) item->m_stDevInfo.m_iVcaDevFlag[1] = 1;
    return QXR_OK;
  }
  if (function == 23 || function == 24) {
    QXR_LOGI("%s,%d,iOrder[%d][1]=%d", __func__, __LINE__, function, -1);
    return QXR_ERR;
  }
  const int index = IndexOf(kVcaIndex, function);
  if (index < 0) return QXR_OK;
  cap.m_iVcaWord[index] = v;
  // Remembers that function 7 was received at all, so that the VCA reporter can tell an announced
  // 0 from silence and adds its default only in the second case.
  if (function == 7) cap.m_iVcaFlag = 1;
  // A count of messages: it stops at the top of its word.
  if (function >= 36 && function <= 38 && v == 1 && cap.m_iSmartCfgFlag < INT32_MAX) ++cap.m_iSmartCfgFlag;
  QXR_LOGI("%s %d _iChn = %d _iFuncB = %d iTmp = %d m_iSmartCfgFlag = %d ", __func__, __LINE__, chn, function, v,
           cap.m_iSmartCfgFlag);
  return QXR_OK;
}

// Entry point for one capability message: it checks the wire number, then hands function and value
// to the group's parser. The parsers' results are dropped, so an unknown group or a refused value
// still returns QXR_OK and only a bad argument block or wire number is an error.
int _gFuncAssemble_Handle(ppf_frame *, const char *, char **argv, int argc, void *user) {
  NvsItem *item = static_cast<NvsItem *>(user);
  if (!item || !argv) {
    QXR_LOGE("NULL = ptNvs");
    return QXR_ERR_ARG;
  }
  const int wire = ArgInt(argv, argc, 0);
  // The all-channels number has to be let through separately, as it is not a wire number; each
  // group then decides what to do with it.
  if (wire != NVS_ALL_CHANNELS && !WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_OBJECT;
  }
  const int group = ArgInt(argv, argc, 1);
  const int function = ArgInt(argv, argc, 2);
  const char *value = Arg(argv, argc, 3);
  QXR_LOGI("%s %d iChannelNo = %d iFuncA = %d iFuncB = %d  \n", __func__, __LINE__, wire, group, function);
  switch (group) {
    case kGroupC2B:
      GroupC2B(item, wire, function, value);
      break;
    case kGroupSphere:
      GroupSphere(item, wire, function, value);
      break;
    case kGroupVca:
      _inner_FuncAb_Vca_Analyse(item, wire, function, value);
      break;
    case kGroupNet:
      if (value && function == 105)
        if (VideoParam *p = ChannelOfWire(item, wire)) p->m_stCap.m_iNetWord = qx_atoi(value);
      break;
    case kGroupIpcCon:
      if (VideoParam *p = value ? ChannelOfWire(item, wire) : nullptr) {
        // Any function of this group sets the flag, but only function 100 brings the word. Once
        // the flag is set, _FuncAbCallBack_C2BWhiteInfraredLight works out ability 103 from that
        // word.
        p->m_stCap.m_iIpcConFlag = 1;
        if (function == 100) p->m_stCap.m_iIpcConWord = qx_atoi(value);
      }
      break;
    case kGroupAVideo:
      GroupAVideo(item, wire, function, value);
      break;
    case kGroupAlarm:
      GroupAlarm(item, wire, function, value);
      break;
    case kGroupSystem:
      _inner_FuncAb_System_Analyse(item, wire, function, value);
      break;
    case kGroupRec:
      GroupRec(item, wire, function, value);
      break;
    case kGroupOnvif:
      GroupOnvif(item, wire, function, value);
      break;
    case kGroupMutex:
      GroupMutex(item, wire, function, value);
      break;
    case kGroupSAlert:
      if (VideoParam *p = value ? ChannelOfWire(item, wire) : nullptr)
        if (function >= 0 && function <= 2) p->m_stCap.m_iSAlertWord[function] = qx_atoi(value);
      break;
    default:
      break;
  }
  return QXR_OK;
}

namespace {

// Product-model table of the light-function list word (from..to: word).
struct PmRow {
  int from, to, word;
};
// The rows run from 0x10 to 0x100 without gaps or overlaps, so each model in that span meets
// exactly one row; keep this when splitting a range. The words have the form GroupC2B builds:
// 0x8C02 is mode 2 with the numbers 2, 3 and 7 (4 + 8 + 128 = 0x8C).
const PmRow kC2BByModel[] = {
    {0x10, 0x11, 0x2F01}, {0x12, 0x1F, 0x8C02}, {0x20, 0x20, 0x2F01}, {0x21, 0x45, 0x8C02}, {0x46, 0x46, 0x2E01},
    {0x47, 0x4F, 0x8C02}, {0x50, 0x50, 0x2F01}, {0x51, 0x52, 0x2E01}, {0x53, 0x53, 0x0F01}, {0x54, 0x54, 0x2F01},
    {0x55, 0x55, 0x8C02}, {0x56, 0x56, 0x2C01}, {0x57, 0x57, 0x2F01}, {0x58, 0x58, 0x8C02}, {0x59, 0x59, 0x1F01},
    {0x5A, 0x5A, 0x8C02}, {0x5B, 0x5B, 0x2F01}, {0x5C, 0x5C, 0x1F01}, {0x5D, 0x5D, 0x8C02}, {0x5E, 0x5E, 0x2F01},
    {0x5F, 0x5F, 0x8C02}, {0x60, 0x60, 0x2F01}, {0x61, 0x61, 0x8C02}, {0x62, 0x62, 0x2F01}, {0x63, 0x63, 0x8C02},
    {0x64, 0x64, 0x2F01}, {0x65, 0x6F, 0x8C02}, {0x70, 0x70, 0x2F01}, {0x71, 0x7F, 0x8C02}, {0x80, 0x80, 0x1F01},
    {0x81, 0x81, 0x6F01}, {0x82, 0x83, 0x5F01}, {0x84, 0x84, 0x6F01}, {0x85, 0x85, 0x5F01}, {0x86, 0x86, 0x6F01},
    {0x87, 0x88, 0x8C02}, {0x89, 0x89, 0x4F01}, {0x8A, 0x8F, 0x2F01}, {0x90, 0x90, 0x4F01}, {0x91, 0x91, 0x2F01},
    {0x92, 0x92, 0x6F01}, {0x93, 0x93, 0x5F01}, {0x94, 0x94, 0x8C02}, {0x95, 0x95, 0x2F01}, {0x96, 0x97, 0x5F01},
    {0x98, 0x98, 0x6F01}, {0x99, 0x9B, 0x8C02}, {0x9C, 0x9D, 0x2F01}, {0x9E, 0xA0, 0x8C02}, {0xA1, 0xA2, 0x2F01},
    {0xA3, 0xB0, 0},      {0xB1, 0xB1, 0x8C02}, {0xB2, 0xB7, 0},      {0xB8, 0xDF, 0x8C02}, {0xE0, 0xE0, 0x6F01},
    {0xE1, 0xE8, 0x2F01}, {0xE9, 0xFF, 0x8C02}, {0x100, 0x100, 0},
};
// On this model the table word replaces even a list that the device sent itself.
constexpr int kPmOwnListOverride = 0x94;

}  // namespace

int C2BByModel(NvsItem *item, int wire) {
  if (!item || !item->m_pstVidParam) {
    QXR_LOGE("param error!");
    return QXR_ERR_ARG;
  }
  VideoParam *p = ChannelOfWire(item, wire);
  if (!p) {
    QXR_LOGI("%s(%d) iChnNo %d m_iChannelNum %d m_iRealVidChnNum %d ", __func__, __LINE__, wire, item->m_iChannelNum,
             item->m_iRealVidChnNum);
    return QXR_ERR_SEND;
  }
  const int pm = Pm16(item);
  QXR_LOGI("%s   PM : %X ", __func__, pm);
  // For a model outside the table the stored word is left as it is, so a list sent by the device
  // still counts.
  if (pm < 0x10 || pm > 0x100) return QXR_ERR_STATE;
  if (p->m_iC2GListSet > 0 && pm != kPmOwnListOverride) return QXR_OK;
  for (const PmRow &r : kC2BByModel) {
    if (pm < r.from || pm > r.to) continue;
    p->m_iC2GFunList = r.word;
    break;
  }
  QXR_LOGI("C2G_FunList  = %X  ", p->m_iC2GFunList);
  return QXR_OK;
}

int _FuncAbCallBack_C2BWhiteInfraredLight(TIpChan *host, VideoChannel *vc) {
  int why = 0;
  VideoParam *p = ReporterRecord(vc, &why);
  if (!p) return why;
  const VideoCapability &cap = p->m_stCap;
  const AbilitySink s{host, vc, kGroupC2B};
  s.Positive(102, cap.m_iC2BValue[0]);
  int v103 = cap.m_iC2BValue[1];
  // The device's connection word takes precedence over the stored value once its flag is set. One
  // of the bits 4, 9 or 10 is enough: 0x10 gives 1, while 0x20 gives 0 and ability 103 is not
  // sent.
  if (cap.m_iIpcConFlag == 1) v103 = (cap.m_iIpcConWord & 0x610) ? 1 : 0;
  s.Positive(103, v103);
  s.Positive(108, cap.m_iC2BValue[2]);
  return QXR_OK;
}

int _FuncAbCallBack_System(TIpChan *host, VideoChannel *vc) {
  int why = 0;
  VideoParam *p = ReporterRecord(vc, &why);
  if (!p) return why;
  const NvsDeviceInfo &dev = vc->m_pNvs->m_stDevInfo;
  const AbilitySink s{host, vc, kGroupSystem};
  // Walking the function numbers instead of the tables sends the records in rising order. Numbers
  // without a bit or a table row are skipped.
  for (int f = 0; f <= 183; ++f) {
    // Function 8 is the one system bit that belongs to the channel, so it is answered before the
    // device bits are looked at.
    if (f == 8) {
      if (p->m_stCap.m_iSysBits & kSysBit8) s.Value(f, 1);
      continue;
    }
    if (Listed(kSysBitFuncs, f)) {
      if (dev.m_iSysBits & (1 << f)) s.Value(f, 1);
      continue;
    }
    const int index = IndexOf(kSysIndex, f);
    if (index < 0) continue;
    if (Listed(kSysDeviceFuncs, f))
      s.Positive(f, dev.m_iSysWord[index]);
    else
      s.Positive(f, p->m_stCap.m_iSysWord[index]);
  }
  return QXR_OK;
}

int _FuncAbCallBack_Vca(TIpChan *host, VideoChannel *vc) {
  int why = 0;
  VideoParam *p = ReporterRecord(vc, &why);
  if (!p) return why;
  const VideoCapability &cap = p->m_stCap;
  const AbilitySink s{host, vc, kGroupVca};
  const bool listFlag = p->m_iVcaListSum > 0;
  for (int f = 0; f <= 152; ++f) {
    int v = 0;
    const int index = IndexOf(kVcaIndex, f);
    if (index >= 0) v = cap.m_iVcaWord[index];
    if (Listed(kVcaBitFuncs, f)) v = (cap.m_iVcaBits & (1 << f)) ? 1 : 0;
    // When the channel has a VCA list but the device announced nothing positive for 9 or 10, a
    // default is sent instead of leaving the ability out.
    if ((f == 9 || f == 10) && listFlag && v <= 0) v = kVcaFunc9Default;
    if (f == 7) {
      // The order matters: the default 8 applies only if function 7 was never received, and a VCA
      // product model then overrides whatever value is there with 2.
      if (cap.m_iVcaFlag == 0 && v == 0) v = kVcaFunc7Default;
      if (_vca_IsVcaProductModel(vc->m_pNvs->m_iProductModle)) v = kVcaFunc7Model;
    }
    s.Positive(f, v);
  }
  return QXR_OK;
}

namespace {

void AVideo(const AbilitySink &s, const VideoParam *p) {
  const VideoCapability &cap = p->m_stCap;
  for (int f = 0; f <= 159; ++f) {
    if (f == 6) {
      if (cap.m_iCapWord & (1 << 6)) s.Text(6, "1");
      continue;
    }
    if (f == 10) {
      char fonts[kOsdFontReport + 1];
      std::snprintf(fonts, sizeof fonts, "%.*s", kOsdFontReport, cap.m_cOsdFontList);
      QXR_LOGI("%s,%d,%d .c_OSDFontList =%s", __func__, __LINE__, f, fonts);
      // Sent even when the list is empty, unlike the numeric functions below, which are left out
      // unless positive.
      s.Text(10, fonts);
      continue;
    }
    for (int i = 0; i < 10; ++i) {
      if (kAVideoFuncs[i] != f || cap.m_iAVideoWord[i] <= 0) continue;
      s.Value(f, cap.m_iAVideoWord[i]);
      // A positive function 9 also announces ability 12 of the ONVIF group, independently of what
      // Onvif sends for its own bit 12.
      if (f == 9) AbilitySink{s.host, s.vc, kGroupOnvif}.Text(12, "1");
    }
  }
}

void Alarm(const AbilitySink &s, VideoParam *p) {
  VideoCapability &cap = p->m_stCap;
  for (int f = 0; f <= 125; ++f) {
    // Writes to the record while reporting: bit 9 of the first alarm word raises m_iOnvifPoint,
    // which Onvif reads for ability 18. Alarm therefore has to run before Onvif.
    if (f == 0 && (cap.m_iAlarmWord[0] & 0x200)) cap.m_iOnvifPoint = 1;
    for (int i = 0; i < 4; ++i)
      if (kAlarmFuncs[i] == f) s.Positive(f, cap.m_iAlarmWord[i]);
    if (f == 125) s.Positive(f, cap.m_iMotionAlarmWord);
  }
}

// ONVIF abilities are numbered from 0 like the manager's and the ONVIF
// plug-in's keys: ability a is bit a of the ONVIF word.
void Onvif(const AbilitySink &s, VideoChannel *vc, VideoParam *p) {
  VideoCapability &cap = p->m_stCap;
  const NvsItem *item = vc->m_pNvs;
  const int pm = item->m_iProductModle;
  // The loop runs to 116 but the word has only 32 bits; without the a < 32 test the shift would be
  // undefined for higher abilities, which simply read as off.
  auto bit = [&](int a) { return a < 32 && (static_cast<uint32_t>(cap.m_iOnvifBits) >> a) & 1u; };
  bool pdSent = false;
  for (int a = 0; a <= 116; ++a) {
    // The stored bit is the starting answer; the cases below replace it where the ability follows
    // from other parts of the record.
    bool on = bit(a);
    switch (a) {
      case 0:
        on = AnyPdCover(p);
        // Ability 0 suppresses ability 1 in the next round, so the two must be visited in this
        // order.
        pdSent = on;
        // Raised here for use by case 18 later in the same loop. No code in this reporter lowers
        // it, so it also holds for later reports.
        if (on && !InModelRange(pm)) cap.m_iOnvifPoint = 1;
        break;
      case 1:
        on = !pdSent && bit(a);
        break;
      case 2:
        on = (static_cast<uint32_t>(p->m_iWhiteLightState) & 0x80000000u) != 0;
        break;
      case 3:
        // The low two bits of the list word are its mode: 0x2F01 turns on ability 3 and 0x8C02
        // ability 4. The word must be final by now, which CapabilityBlock ensures by calling
        // C2BByModel first.
        on = (p->m_iC2GFunList & 3) == 1;
        break;
      case 4:
        on = (p->m_iC2GFunList & 3) == 2;
        break;
      case 6:
        on = p->m_iWord5100[0] != -1;
        break;
      case 12:
        QXR_LOGI("%s %d  FUNCB_ONVIF_POINT iTmp = %d i = %d ", __func__, __LINE__, on ? 1 : 0, a);
        break;
      case 14:
        // Abilities 14 and 26 exclude each other: 14 is sent while no VCA function from 36 to 38
        // has arrived with a 1, and 26 from the first one on.
        on = cap.m_iSmartCfgFlag <= 0;
        break;
      case 15:
        on = cap.m_iAlarmShared == 1;
        break;
      case 18:
        // Three ways to qualify: the mark set by Alarm or case 0, model 0x2003 with any number of
        // channels, or a single-channel device from the model range.
        on = cap.m_iOnvifPoint != 0 || pm == 0x2003 || (item->m_iChannelNum == 1 && InModelRange(pm));
        break;
      case 19:
        // VCA models answer with the stored bit, all others with the channel's m_iSmdEncEn
        // setting.
        on = _vca_IsVcaProductModel(pm) ? bit(a) : p->m_iSmdEncEn != 0;
        break;
      case 22:
        on = p->m_stMainParam.m_iFeatureValid == 1;
        break;
      case 26:
        on = cap.m_iSmartCfgFlag > 0;
        break;
      default:
        break;
    }
    if (on) s.Text(a, "1");
  }
}

void Mutex(const AbilitySink &s, const VideoParam *p) {
  const VideoCapability &cap = p->m_stCap;
  if (cap.m_iMutexBits & (1 << 1)) s.Text(1, "1");
  // Only the fact is reported, not the number: a stored 5 goes out as "1".
  if (cap.m_iMutexWord > 0) s.Text(3, "1");
  if (cap.m_iMutexBits & (1 << 4)) s.Text(4, "1");
}

void Sphere(const AbilitySink &s, const VideoParam *p) {
  for (int i = 0; i < 4; ++i) s.Positive(kSphereFuncs[i], p->m_stCap.m_iDomeWord[i]);
}

void SAlert(const AbilitySink &s, const VideoParam *p) {
  for (int i = 0; i < 3; ++i) s.Positive(i, p->m_stCap.m_iSAlertWord[i]);
}

void Rec(const AbilitySink &s, const VideoParam *p) {
  QXR_LOGI("%s %d iTmp = %d", __func__, __LINE__, p->m_stCap.m_iRecWord);
  s.Positive(109, p->m_stCap.m_iRecWord);
}

}  // namespace

// Sends the complete capability report of one stream. The order carries meaning: the
// light-function word is settled first because it is reported next and read by Onvif, and Alarm
// comes before Onvif because it may set the point mark.
int CapabilityBlock(TIpChan *host, VideoChannel *vc) {
  if (!vc || vc->m_iIpChanNum <= 0) {
    QXR_LOGE("pVideoChan->m_iIpChanNum = %d.", vc ? vc->m_iIpChanNum : -1);
    return QXR_ERR_ARG;
  }
  NvsItem *item = vc->m_pNvs;
  if (!item) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(item));
    return QXR_ERR_OBJECT;
  }
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGE("NULL == pstVidParam");
    return QXR_ERR_STATE;
  }
  // The result is ignored on purpose of the report: for a model without a table row the word
  // already in the record is sent.
  C2BByModel(item, vc->m_iChan);
  nvs_ReportChan(vc, host, NVS_EVENT_PARAM, QXR_PARAM_C2B_LIST, p->m_iC2GFunList);
  _FuncAbCallBack_Vca(host, vc);
  AVideo({host, vc, kGroupAVideo}, p);
  Alarm({host, vc, kGroupAlarm}, p);
  Onvif({host, vc, kGroupOnvif}, vc, p);
  Mutex({host, vc, kGroupMutex}, p);
  Sphere({host, vc, kGroupSphere}, p);
  _FuncAbCallBack_System(host, vc);
  SAlert({host, vc, kGroupSAlert}, p);
  _FuncAbCallBack_C2BWhiteInfraredLight(host, vc);
  Rec({host, vc, kGroupRec}, p);
  return QXR_OK;
}

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tFUNCASSEMBLE", 4, _gFuncAssemble_Handle},
};

}  // namespace
}  // namespace qxrmsg

int FuncAbCallBack(TIpChan *host, VideoChannel *vc) { return qxrmsg::CapabilityBlock(host, vc); }
int Inner_Ablity_SetC2BByPM(NvsItem *item, int wire) { return qxrmsg::C2BByModel(item, wire); }

// The entry count is computed from the array, so a new message needs only another row in kEntries.
const NvsMsgFamily kMsgCapability = {"capability", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
