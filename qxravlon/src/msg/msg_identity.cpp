// Device messages: device identity, system, template and record-query messages.
// Each row binds a keyword path (after "INNER\t") to its handler.

#include <cstring>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_device.h"
#include "qx_string.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Language numbers 0 to 62 take one bit apiece in a 64-bit list. 63 is left out because
// kWebTypeBit occupies that bit of the same word.
constexpr int kMaxLanguage = 62;
constexpr uint64_t kWebTypeBit = 1ULL << 63;
// ZortaByte turns this value into 0xff, while m_iPara1 and m_iPara2 of an entry keep it as it
// came.
constexpr int kNotApplicable = 524287;
// The entry count sent by the device is cut to this limit before m_stEntry is indexed with it.
constexpr int kZortaEntries = 16;
// Reported as it is for a main stream; for a sub stream MSG_STREAM2_OFFSET is added to it.
constexpr int kCode80 = 0x80;
// Wait before the next logon attempt when the channel records could not be made. It is divided by
// qxr_TimeScale() where it is used.
constexpr int kNoRecordsRetryMs = 60000;

// A device's count of inputs, outputs or channels as stored: 0 to what a
// record set holds.
int BoundCount(int v) { return v < 0 ? 0 : v > VIDEOPARAM_MAX_COUNT ? VIDEOPARAM_MAX_COUNT : v; }

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// Copies at most size - 1 characters of an argument (empty when missing).
void CopyArg(char *dst, size_t size, const char *src) {
  // The whole buffer is cleared first, so no tail of a longer earlier text stays behind the new
  // one and a missing argument leaves an empty string.
  std::memset(dst, 0, size);
  if (src) qx_strncpy(dst, static_cast<unsigned>(size), src, static_cast<unsigned>(size - 1));
}

// The record of a live stream's wire number, or NULL.
VideoGroupParam *GroupOfWire(NvsItem *nvs, int wire) {
  // Wire numbers 0 to n - 1 are the main streams and n to 2n - 1 the sub streams of the same
  // channels. With n = 4, wire 6 is channel 2, sub stream. The n <= 0 test must come before the
  // remainder, which would otherwise divide by zero.
  const int n = nvs->m_iChannelNum;
  if (n <= 0 || wire < 0 || wire >= 2 * n) return nullptr;
  const int chn = wire % n;
  // The pointer is tested as well as the count, because _gDeviceAbstract_handle sets
  // m_iRealVidChnNum even while there are no records. The real count can also be lower than n, so
  // a valid wire may have no record.
  if (!nvs->m_pstVidParam || chn >= nvs->m_iRealVidChnNum) return nullptr;
  return videoparam_group(&nvs->m_pstVidParam[chn], wire < n ? NVS_STREAM_MAIN : NVS_STREAM_SUB);
}

// Checks the wire number alone. A wire that passes can still get NULL from GroupOfWire, so callers
// test both.
bool LiveWire(const NvsItem *nvs, int wire) { return nvs->m_iChannelNum > 0 && wire >= 0 && wire < 2 * nvs->m_iChannelNum; }

uint8_t ZortaByte(int value) { return value == kNotApplicable ? 0xff : static_cast<uint8_t>(value); }

}  // namespace

int _gNvsType_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  Item(item)->m_iNvsType = ArgInt(argv, argc, 0);
  return QXR_OK;
}

// Stores the device's counts and MAC text, then creates the channel records if there are none yet.
// Later descriptions update the counts but never replace the record array.
int _gDeviceAbstract_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int count = ArgInt(argv, argc, 0);
  // The stored count never passes what a record set can hold: every wire
  // number and product of the channel count stays far inside an int. A
  // first description beyond it cannot be taken; a later one is capped.
  const bool tooMany = count > VIDEOPARAM_MAX_COUNT;
  // A count of 0 or less falls back to NVS_DEFAULT_CHANNELS, so the channel count is not left at 0
  // by an empty field.
  nvs->m_iChannelNum = count > 0 ? BoundCount(count) : NVS_DEFAULT_CHANNELS;
  nvs->m_iAlarmInNum = BoundCount(ArgInt(argv, argc, 1));
  nvs->m_iAlarmOutNum = BoundCount(ArgInt(argv, argc, 2));
  nvs->m_iDigitalChanNum = BoundCount(ArgInt(argv, argc, 8));
  // Cleared before field 3 is looked at, so a description without a MAC leaves the text empty
  // instead of keeping the old one.
  std::memset(nvs->m_cConnectMac, 0, sizeof nvs->m_cConnectMac);
  // The records the device already holds stay: its real channel count
  // never passes them.
  const int held = nvs->m_pstVidParam ? nvs->m_pstVidParam[0].m_iCacheCount : 0;
  // With records present this is the smaller of the two counts: 8 held and 16 described gives 8, 8
  // held and 4 described gives 4. Without records it simply follows the channel count until the
  // array is made below.
  nvs->m_iRealVidChnNum = nvs->m_pstVidParam && nvs->m_iChannelNum > held ? held : nvs->m_iChannelNum;
  nvs->m_stIpcAttr.m_usChannelNum = static_cast<uint16_t>(nvs->m_iChannelNum);
  QXR_LOGI("%s %d m_iChannelNum = %d", __func__, __LINE__, nvs->m_iChannelNum);
  QXR_LOGI("%s %d  m_iRealVidChnNum %d qx_atoi(_argv[0] %d  ", __func__, __LINE__, nvs->m_iRealVidChnNum, count);
  if (const char *mac = Arg(argv, argc, 3)) {
    qx_strncpy(nvs->m_cConnectMac, sizeof nvs->m_cConnectMac, mac, sizeof nvs->m_cConnectMac - 1);
    QXR_LOGI("%s %d ptNvs->m_cConnectMac = %s, _argv[3] = %s", __func__, __LINE__, nvs->m_cConnectMac, mac);
  }
  // Existing records are kept because only a first description allocates them. A backup session
  // also stops here, with its counts stored but no array created.
  if (nvs->m_pstVidParam || nvs->m_iBackupSession) return QXR_OK;
  // Preset because videoparam_creat is not called when the count is too large, and the log line
  // below still needs a reason.
  int error = VIDEOPARAM_BAD_COUNT;
  VideoParam *array = tooMany ? nullptr : videoparam_creat(nvs->m_iChannelNum, &error);
  if (array) {
    nvs->m_pstVidParam = array;
    nvs->m_iRealVidChnNum = nvs->m_iChannelNum;
    // Sets every bit except bit 12, which keeps the value the new record came with.
    for (int c = 0; c < nvs->m_iChannelNum; ++c) array[c].m_stCap.m_iOnvifBits |= ~(1 << 12);
    // Reported only after the array and both counts are in place, so whoever handles the report
    // finds them filled in.
    ReportNvsParam(nvs, QXR_MSG_SESSION_RESET, 1);
    return QXR_OK;
  }
  // The description cannot be taken: the session ends (the worker resets it
  // once, with what is left of this answer) and the device is tried again
  // only after a while, with a reason the host can show.
  QXR_LOGI("%s %d no records for %d channels (error %d)", __func__, __LINE__, count, error);
  // The reason is stored before the command is sent, so it is already there when the failed logon
  // is dealt with.
  nvs->m_iLogonFailReason = CONNECT_ERR_LACK_PERFORMANCE;
  _inner_SendCmdToNvs(nvs, MSG_LOGON_FAILED, CONNECT_ERR_LACK_PERFORMANCE);
  // With a time scale of 1 the next try is 60000 ms from now; with 10 it is 6000 ms.
  nvs->m_iLogonNextRetry = qxr_UptimeMs() + kNoRecordsRetryMs / qxr_TimeScale();
  QXR_LOGI("%s %d ptNvs->m_iChannelNum %d,m_iLogonFailReason=%d,m_iLogonNextRetry=%lld", __func__, __LINE__,
           nvs->m_iChannelNum, nvs->m_iLogonFailReason, static_cast<long long>(nvs->m_iLogonNextRetry));
  return QXR_CONNECTION_LOST;
}

int _gProductModel_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  nvs->m_iProductModle = ArgInt(argv, argc, 0);
  // The product model is held twice, in the device item and in its attribute block; both must
  // change together.
  nvs->m_stIpcAttr.m_iProductModel = nvs->m_iProductModle;
  QXR_LOGI("%s %d m_iProductModle = %d", __func__, __LINE__, nvs->m_iProductModle);
  return QXR_OK;
}

int _gFactoryID_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  char *id = nvs->m_stDevInfo.m_cFactoryID;
  std::memset(id, 0, sizeof nvs->m_stDevInfo.m_cFactoryID);
  // The id is field 0, but it is taken only when field 3 is present too. A shorter message leaves
  // the id empty, since it was cleared just above.
  if (Arg(argv, argc, 3)) CopyArg(id, sizeof nvs->m_stDevInfo.m_cFactoryID, Arg(argv, argc, 0));
  return QXR_OK;
}

int _gBarCode_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  CopyArg(nvs->m_cBarCode, sizeof nvs->m_cBarCode, Arg(argv, argc, 0));  // empty without a field
  return QXR_OK;
}

int _gDevmodel_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  // A message without the field leaves the stored model name alone, unlike the bar code handler,
  // which empties its text.
  if (const char *name = Arg(argv, argc, 0)) {
    QXR_LOGI("%s %d DevName: %s", __func__, __LINE__, name);
    CopyArg(nvs->m_cDevModel, sizeof nvs->m_cDevModel, name);
  }
  return QXR_ERR;
}

int _gIpc_SystemType_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  // Field 0 is not read, and only the low byte of field 1 is kept.
  nvs->m_stIpcAttr.m_cOemStat = static_cast<uint8_t>(ArgInt(argv, argc, 1));
  QXR_LOGI("%s %d m_cOemStat = %d", __func__, __LINE__, nvs->m_stIpcAttr.m_cOemStat);
  return QXR_OK;
}

// Builds one 64-bit word from the web type and the language numbers and stores it in m_lLangList.
// The word is rebuilt from zero each time, so languages of an earlier answer do not linger.
int _gIpc_BaseAttr_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  NvsIpcAttr &a = nvs->m_stIpcAttr;
  uint64_t langs = ArgInt(argv, argc, 2) == 1 ? kWebTypeBit : 0;
  // The stored version text changes only when field 3 is present.
  if (const char *ver = Arg(argv, argc, 3)) CopyArg(a.m_cDZVer, sizeof a.m_cDZVer, ver);
  // A count below 0 or above 62 makes the loop below read no language at all; the web type bit is
  // still stored.
  const int count = ArgInt(argv, argc, 4);
  // The language numbers are read only from the words the message has.
  for (int i = 0; count >= 0 && count <= kMaxLanguage && i < count; ++i) {
    const char *word = Arg(argv, argc, 5 + i);
    if (!word) break;
    const int lang = qx_atoi(word);
    // Numbers outside 0 to 62 are skipped: 63 would set the web type bit and a shift by 64 or more
    // is undefined. The languages 0, 2 and 5 give 1 + 4 + 32 = 37.
    if (lang >= 0 && lang <= kMaxLanguage) langs |= 1ULL << lang;
  }
  // With the web type bit set the stored signed value is negative, so test it by bits and not by
  // its sign.
  a.m_lLangList = static_cast<int64_t>(langs);
  nvs->m_iIpcSupportClould = 1;
  QXR_LOGI("%s %d iChannel = %d iWebType = %d m_cDZVer = %s iLanNum = %d m_lLangList = %lld m_iIpcSupportClould = %d",
           __func__, __LINE__, ArgInt(argv, argc, 1), ArgInt(argv, argc, 2), a.m_cDZVer, count,
           static_cast<long long>(a.m_lLangList), nvs->m_iIpcSupportClould);
  return QXR_OK;
}

int _gIpcZortaAbility_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  const int wire = ArgInt(argv, argc, 0);
  if (!LiveWire(nvs, wire)) {
    QXR_LOGE("iChnNo=%d", wire);
    return QXR_ERR_OBJECT;
  }
  // A valid wire without a record is not an error: the value is dropped and the message still
  // counts as handled.
  if (VideoGroupParam *g = GroupOfWire(nvs, wire)) {
    g->m_iFeatureAbility = ArgInt(argv, argc, 1);
    // Set by this answer only; the confirmation in _sIpcZortaEnable_Handle changes the ability
    // value but not this mark.
    g->m_iFeatureValid = 1;
  }
  return QXR_OK;
}

int _gIpcZortaMoudle_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_OBJECT;
  }
  NvsItem *nvs = Item(item);
  if (!nvs->m_pstVidParam) {
    QXR_LOGE("NULL == ptNvs->m_pstVidParam");
    return QXR_ERR_STATE;
  }
  const int module = ArgInt(argv, argc, 1);
  // The module number is used as index module - 1 below, so anything but 1 or 2 has to be refused
  // here.
  if (module != 1 && module != 2) {
    QXR_LOGE("iZorta=%d", module);
    return QXR_ERR_ARG;
  }
  const int n = nvs->m_iChannelNum;
  // The remainder folds a sub stream's wire number onto its channel: with n = 4, wire 6 gives 2.
  // When n is 0 the -1 avoids the division and fails the next test.
  const int chn = n > 0 ? ArgInt(argv, argc, 0) % n : -1;
  if (chn < 0 || chn >= nvs->m_iRealVidChnNum) {
    QXR_LOGI("%s(%d) iChnNo %d m_iChannelNum %d ptNvs->m_iRealVidChnNum %d ", __func__, __LINE__, chn, n,
             nvs->m_iRealVidChnNum);
    return QXR_ERR_SEND;
  }
  ZortaModule &m = nvs->m_pstVidParam[chn].m_stFeatureModule[module - 1];
  // Field size and count are stored in single bytes, so both are cut to 8 bits before use and the
  // loop agrees with what is stored.
  const int fields = ArgInt(argv, argc, 3) & 0xff;
  int count = ArgInt(argv, argc, 2) & 0xff;
  if (count > kZortaEntries) count = kZortaEntries;
  m.m_cModule = static_cast<uint8_t>(module);
  m.m_cFields = static_cast<uint8_t>(fields);
  m.m_cCount = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    // Entries start at field 4 and lie `fields` words apart, as the device states. With 6 fields,
    // entry 2 starts at 4 + 6 * 2 = 16.
    const int at = 4 + fields * i;
    ZortaEntry &e = m.m_stEntry[i];
    e.m_cPara0 = ZortaByte(ArgInt(argv, argc, at));
    e.m_iPara1 = ArgInt(argv, argc, at + 1);
    e.m_iPara2 = ArgInt(argv, argc, at + 2);
    e.m_cPara3 = ZortaByte(ArgInt(argv, argc, at + 3));
    e.m_cPara4 = ZortaByte(ArgInt(argv, argc, at + 4));
    e.m_cPara5 = ZortaByte(ArgInt(argv, argc, at + 5));
  }
  return QXR_OK;
}

int _sIpcZortaEnable_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  const int wire = ArgInt(argv, argc, 0), value = ArgInt(argv, argc, 1);
  if (!LiveWire(nvs, wire)) {
    QXR_LOGE("iChnNo=%d", wire);
    return QXR_ERR_OBJECT;
  }
  // The value is stored only when the wire has a record, but it is reported below either way.
  if (VideoGroupParam *g = GroupOfWire(nvs, wire)) g->m_iFeatureAbility = value;
  const int code = wire < nvs->m_iChannelNum ? kCode80 : MSG_STREAM2_OFFSET + kCode80;
  int ret = ReportChnParam(nvs, wire, code, value);
  if (ret != 0) QXR_LOGI("%s,%d,iChnNo=%d,iMsgID=%d,error!!!", __func__, __LINE__, wire, code);
  return ret;
}

int _gComNum_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  nvs->m_stDevInfo.m_iComNum[0] = ArgInt(argv, argc, 0);
  nvs->m_stDevInfo.m_iComNum[1] = ArgInt(argv, argc, 1);
  return QXR_OK;
}

// Accepts the disk message without reading it or storing anything.
int _gDiskInfo_Handle(ppf_frame *, const char *, char **, int, void *) { return QXR_OK; }

namespace {

// The number in a row is the count of argument fields that belongs to the message. Both TIME DST
// rows share one handler, so an answer and a confirmation are treated alike. Handlers without a
// body above come from the included headers.
const NvsMsgEntry kEntries[] = {
    {"PARAGET\tCOMNUM", 2, _gComNum_Handle},
    {"PARAGET\tAUTOREBOOT", 2, _gIpcAutoReboot_Handle},
    {"PARAGET\tCURRENTTEMPLATE", 0, _gCurrenttemplate_Handle},
    {"PARAGET\tTEMPLATEMAP", 5, _gTemPlateMap_Handle},
    {"PARAGET\tTEMPLATENAME", 10, _gTemPlateName_Handle},
    {"PARAGET\tTEMPLATENAMEEX", 12, _gTemPlateNameEx_Handle},
    {"PARAGET\tZORTA", 2, _gIpcZortaAbility_Handle},
    {"PARAGET\tZORTAPARA", 10, _gIpcZortaMoudle_Handle},
    {"PARAGET\tNVSTYPE", 1, _gNvsType_handle},
    {"PARAGET\tDEVICEABSTRACT", 9, _gDeviceAbstract_handle},
    {"PARAGET\tPRODUCTMODEL", 1, _gProductModel_handle},
    {"PARAGET\tFACTORYID", 4, _gFactoryID_handle},
    {"PARAGET\tBARCODE", 1, _gBarCode_handle},
    {"PARAGET\tDISK\tINFO", 0, _gDiskInfo_Handle},
    {"PARAGET\tSYSTEMTYPE", 2, _gIpc_SystemType_handle},
    {"PARAGET\tIPCATTR", 8, _gIpc_BaseAttr_handle},
    {"PARAGET\tDOMEPTZ", 7, _gDomePTZ_handle},
    {"PARAGET\tDEVMODEL", 1, _gDevmodel_handle},
    {"PARASET\tFTPUPDATE", 2, _sFtpUpdate_Handle},
    {"PARASET\tAUTOREBOOT", 2, _sIpcAutoReboot_Handle},
    {"PARASET\tCURRENTTEMPLATE", 0, _sCurrenttemplate_Handle},
    {"PARASET\tTEMPLATEMAP", 5, _sTemPlateMap_Handle},
    {"PARASET\tZORTA", 2, _sIpcZortaEnable_Handle},
    {"PARASET\tDOMEPTZ", 5, _sDomePTZ_handle},
    {"PARAGET\tTIME\tDST", 1, _sTime_isDaylight_Enable_handle},
    {"PARASET\tTIME\tDST", 1, _sTime_isDaylight_Enable_handle},
    {"PARASET\tDZPARAM", 10, _sDZParam_Handle},
    {"CMD\tLOCALSTORE\tQUERYFILES", 15, _gRecRemoteQuery_handle},
    {"CMD\tQUERYDZPARAM", 6, _sDZParam_Query_Handle},
};

}  // namespace
}  // namespace qxrmsg

// The row count is computed from the array, so a row can be added or removed without another edit.
const NvsMsgFamily kMsgIdentity = {"identity", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
