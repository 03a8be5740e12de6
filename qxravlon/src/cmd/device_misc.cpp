// Device commands and setters without a topic of their own: snapshot,
// 3-D positioning, scene call, sensor correction, heat map, alarm output,
// automatic test, analytics scene, watermark, corridor zoom, dome PTZ,
// helmet rule, automatic reboot, the data-request parameters and the two
// words only recorded (network-card mode, batch action).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_motion.h"
#include "cmd/qxr_picture.h"
#include "cmd/qxr_vca.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "qx_md5.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

using qxrcmd::CmdText;

namespace {

constexpr int kSnapshotKind = 80;
constexpr int kWaterFields = 4;
constexpr int kWaterField = 255;
constexpr int kWaterBase64 = 2048;
constexpr int kSceneName = 32;
constexpr int kEquipNoScene = 1;  // equipment type without analytics scenes
constexpr int kDzTextOff = 16400;
constexpr int kDzBuf = 1440, kDzQueryBuf = 256;
constexpr int kHelmetPoints = 8;
constexpr int kHelmetEvent = 30;  // helmet detection
constexpr int kBatchOn = 5;

// One word for the whole process, not per device: the batch setters ignore their handle. Atomic,
// so a setter and a reader on different threads need no lock.
std::atomic<int> g_netCardMode{0};
std::atomic<int> g_batchAction{0};

// Reads a 32-bit word at a byte offset, so word 3 is Word(rec, 12). The memcpy allows for a record
// without int alignment; `rec` must be non-null and reach past the word.
int Word(const void *rec, int off) {
  int32_t v;
  std::memcpy(&v, static_cast<const char *>(rec) + off, sizeof v);
  return v;
}

int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

// `name` is handed in because __func__ in here would log this helper instead of the setter. The
// result of Send goes back unchanged.
int SendLogged(NvsItem *nvs, CmdText &t, const char *name) {
  int r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf = %s", name, __LINE__, t.text());
  return r;
}

// The common checks: handle, device and connection (-2), logged on
// (`offline`), record when asked for (-2).
NvsItem *Ready(VideoChannel *vc, const void *rec, bool needRec, int offline, int *why) {
  // The device is checked before the record, so a null record on a device that is not logged on
  // answers `offline`, not the argument code. After a null return the callers pass *why straight
  // on.
  NvsItem *nvs = qxrcmd::Usable(vc, why, offline);
  if (nvs && needRec && !rec) {
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  return nvs;
}

}  // namespace

int nvs_SendSnapShot(VideoChannel *vc, int value) {
  int why = 0;
  NvsItem *nvs = Ready(vc, nullptr, false, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tSNAPSHOT");
  t.Int(DeviceChn(vc, nvs)).Int(kSnapshotKind).Int(value);
  return SendLogged(nvs, t, __func__);
}

int nvs_Set3DPos(VideoChannel *vc, const int32_t *rec) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  // Does its own checks instead of calling Ready: each refusal here gives the same QXR_ERR.
  if (!nvs || !nvs->m_CmdConnect || !rec || nvs->m_iLogonState != LOGON_SUCCESS) return QXR_ERR;
  CmdText t(nvs, "PROXY\tCMD\t3DPOSITION");
  // The channel goes out as m_iChan itself, not mapped through DeviceChn. Five words of the record
  // follow: one alone, then two pairs.
  t.Int(vc->m_iChan).Int(rec[0]).Pair(rec[1], rec[2]).Pair(rec[3], rec[4]);
  int r = t.Send(nvs);
  QXR_LOGI(" %s : %d iChan : %d  3Dpos %s  ", __func__, __LINE__, vc->m_iChan, t.text());
  return r;
}

int nvs_SetIpcCallAnyScene(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tCALLANYSCENE");
  t.Int(DeviceChn(vc, nvs)).Int(rec[0]).Int(rec[1]);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetIpcAsenorCorrect(VideoChannel *vc, int value) {
  int why = 0;
  NvsItem *nvs = Ready(vc, nullptr, false, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  // Two 16-bit numbers travel in one value: 0x00020005 is sent as 2 and 5. The shift is done
  // unsigned so that a set top bit is not smeared over the upper half; -1 gives 65535 and 65535.
  const uint32_t u = static_cast<uint32_t>(value);
  CmdText t(nvs, "PROXY\tCMD\tASENSORCORRECT");
  t.Int(DeviceChn(vc, nvs)).Int(static_cast<int>(u >> 16)).Int(static_cast<int>(u & 0xffffu));
  return SendLogged(nvs, t, __func__);
}

int nvs_SetEnHeatMapReal(VideoChannel *vc, int value) {
  int why = 0;
  NvsItem *nvs = Ready(vc, nullptr, false, QXR_ERR_STATE, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tHEATMAP\tREALTIME");
  t.Int(DeviceChn(vc, nvs)).Int(value);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetAlarmOutPortStat(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  // Ports count from 0: with two outputs, 0 and 1 pass and 2 is refused, and a device with none
  // refuses every port. The state has only a lower bound. Word 0 of the record is not read, and no
  // channel is sent.
  if (rec[1] < 0 || rec[1] >= nvs->m_iAlarmOutNum || rec[2] < 0) {
    QXR_LOGE("m_iPortNo:%d m_iStat = %d PortSum = %d ", rec[1], rec[2], nvs->m_iAlarmOutNum);
    return QXR_ERR_STATE;
  }
  CmdText t(nvs, "PROXY\tCMD\tOUTPORT");
  t.Int(rec[1]).Int(rec[2]);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetAutoTest(VideoChannel *vc) {
  int why = 0;
  NvsItem *nvs = Ready(vc, nullptr, false, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  return _inner_SendCmd(nvs->m_CmdConnect, "", 0);
}

// The watermark record: word 1 at bytes 4-7, the text from byte 8.
int nvs_SetChannelWaterMarker(VideoChannel *vc, const void *rec) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !rec) {
    QXR_LOGE("pChan=%p", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  // A missing connection answers QXR_ERR_OBJECT here, while Ready reports it as an argument error.
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  const auto *bytes = static_cast<const unsigned char *>(rec);
  int32_t word1;
  std::memcpy(&word1, bytes + 4, 4);
  const char *text = reinterpret_cast<const char *>(bytes + 8);
  // The bound keeps a text without terminator from being read further than 2048 bytes.
  const size_t len = strnlen(text, kWaterBase64);
  // Base64 writes four characters for each three bytes begun, plus one byte for the terminator: 10
  // bytes of text need 4 * 4 + 1 = 17. An empty text still gets its one zero byte.
  std::vector<char> b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = 0;
  base64_encode(b64.data(), &n, text, static_cast<int>(len));
  CmdText t(nvs, "PROXY\tPARASET\tDIGITALWATERMARK");
  t.Int(DeviceChn(vc, nvs)).Int(word1);
  // All four fields are added even when empty, so the command keeps its number of fields. With n =
  // 300 the first takes 255 characters, the second 45 and the last two stay empty.
  for (int i = 0; i < kWaterFields; ++i) {
    char field[kWaterField + 1] = {};
    // The test against n also keeps the pointer inside the buffer: for n = 300 the third field
    // would start at 510, past its end.
    if (i * kWaterField < n) std::snprintf(field, sizeof field, "%.*s", kWaterField, b64.data() + i * kWaterField);
    t.Text(field);
  }
  int r = t.Send(nvs);
  QXR_LOGI("%s:%d  cBuf : %s", __func__, __LINE__, t.text());
  return r;
}

// The scene record: word 0, word 1, the name from byte 8.
int nvs_SetAnyScene(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  // Checked after Ready, so QXR_ERR_STATE tells a device of the wrong type from one that is not
  // logged on (QXR_ERR_OBJECT).
  if (nvs->m_iEquipType == kEquipNoScene) {
    QXR_LOGE("pNvs->m_iEquipType:%d", nvs->m_iEquipType);
    return QXR_ERR_STATE;
  }
  char name[kSceneName];
  qxrcmd::ToDevice(nvs, static_cast<const char *>(rec) + 8, name, kSceneName, kSceneName);
  CmdText t(nvs, "PROXY\tPARASET\tANYSCENE");
  // In the command the name stands between the two words, although in the record it follows both.
  t.Int(DeviceChn(vc, nvs)).Int(Word(rec, 0)).Text(name).Int(Word(rec, 4));
  return SendLogged(nvs, t, __func__);
}

namespace {

// The corridor-zoom checks: record (-2), device (-2), logon (-3), then the
// channel's parameter record, without which nothing is sent.
NvsItem *DzReady(VideoChannel *vc, const void *rec, int *why) {
  // Tested ahead of Ready so that a null record is logged and answers QXR_ERR_ARG whatever the
  // state of the device.
  if (!rec) {
    QXR_LOGE("_pArg:%p ", rec);
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, why);
  // A missing parameter record sets *why to QXR_OK and still returns null, so the setter reports
  // success without sending. Callers must therefore test the pointer and not *why.
  if (nvs && !videoparam_find_ex(DeviceChn(vc, nvs), nvs)) {
    QXR_LOGE("not find videoparam\n");
    *why = QXR_OK;
    return nullptr;
  }
  return nvs;
}

int SendDz(NvsItem *nvs, CmdText &t, const char *name) {
  int r = t.Send(nvs);
  QXR_LOGI("%s : %d  cBuf : %s", name, __LINE__, t.text());
  return r;
}

}  // namespace

// The corridor-zoom record: word 1, word 3, the text at byte 16400.
int nvs_SetDZParam(VideoChannel *vc, const void *rec) {
  int why = 0;
  NvsItem *nvs = DzReady(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tDZPARAM", kDzBuf);
  // Word 3 goes first, ahead of the channel. The text is passed from the record in place and
  // without a length, so the record has to reach beyond byte 16400.
  t.Int(Word(rec, 12)).Int(DeviceChn(vc, nvs)).Int(Word(rec, 4)).Text(static_cast<const char *>(rec) + kDzTextOff);
  return SendDz(nvs, t, __func__);
}

int nvs_SetDZParamQuery(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = DzReady(vc, rec, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tCMD\tQUERYDZPARAM", kDzQueryBuf);
  t.Int(rec[0]).Int(DeviceChn(vc, nvs)).Int(rec[1]);
  return SendDz(nvs, t, __func__);
}

// The helmet rule record: twelve bytes, word 3, the point count and up to
// eight points from byte 16, the scene (word 21) and the rule (word 22).
int nvs_SetHelmet(VideoChannel *vc, const void *rec) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !rec || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan=%p", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  // A device that is not logged on and one of the type without scenes share one code here;
  // nvs_SetAnyScene keeps them apart.
  if (nvs->m_iLogonState != LOGON_SUCCESS || nvs->m_iEquipType == kEquipNoScene) {
    QXR_LOGE("m_iLogonState=%d,m_iEquipType=%d", nvs->m_iLogonState, nvs->m_iEquipType);
    return QXR_ERR_OBJECT;
  }
  const auto *bytes = static_cast<const unsigned char *>(rec);
  const int chn = DeviceChn(vc, nvs), scene = Word(rec, 84), rule = Word(rec, 88);
  CmdText t(nvs, "PROXY\tPARASET\tVCA\tHELMET");
  t.Int(chn).Int(scene).Int(rule);
  // The bytes go out in record order except that byte 7 precedes byte 6. The fields carry no
  // names, only positions, so the list must keep this order.
  for (int i : {0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11}) t.Int(bytes[i]);
  const int count = Word(rec, 16);
  t.Int(Word(rec, 12)).Int(count);
  // Point i lies at byte 20 + 8 * i, so the eighth ends at byte 84, where the scene word begins;
  // reading on would take the scene and the rule for coordinates. A count of zero or less adds no
  // point.
  for (int i = 0; i < count && i < kHelmetPoints; ++i) t.Pair(Word(rec, 20 + 8 * i), Word(rec, 24 + 8 * i));
  // Runs before the rule's own command is sent, with the same channel, rule and scene. Its result
  // is dropped; the caller gets that of the helmet command.
  nvs_SetIpcVcaScheduleAndLink(nvs, chn, rule, kHelmetEvent, scene);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetNetCardConfig(void *value) {
  const int v = static_cast<int>(reinterpret_cast<intptr_t>(value));
  // The pointer itself carries the number and is not dereferenced. Anything but 0 or 1 leaves the
  // earlier mode in place and still answers QXR_OK.
  if (v == 0 || v == 1) g_netCardMode.store(v);
  return QXR_OK;
}
int nvs_NetCardMode(void) { return g_netCardMode.load(); }
void nvs_NetCardModeReset(void) { g_netCardMode.store(0); }

int nvs_BatchActionStart(VideoChannel *, int kind) {
  // Kinds 1 to 3 share the one word, so a stop of kind 3 also ends a start of kind 1. Other kinds
  // change nothing and answer QXR_OK.
  if (kind >= 1 && kind <= 3) g_batchAction.store(kBatchOn);
  return QXR_OK;
}
int nvs_BatchActionStop(VideoChannel *, int kind) {
  if (kind >= 1 && kind <= 3) g_batchAction.store(0);
  return QXR_OK;
}
int nvs_BatchActionWord(void) { return g_batchAction.load(); }

int nvs_SetDomePtz(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tDOMEPTZ");
  t.Int(DeviceChn(vc, nvs)).Int(rec[0]).Int(rec[1]).Int(rec[2]).Int(rec[3]);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetIpcAutoReboot(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_STATE, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tAUTOREBOOT");
  // No channel is sent: only the two words of the record go out.
  t.Int(rec[0]).Int(rec[1]);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetGetDataPara(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  // This command starts with IP where the setters above use PROXY, and it carries no channel.
  CmdText t(nvs, "IP\tPARASET\tGETDATAPARA");
  t.Int(rec[0]).Int(rec[1]).Int(rec[2]);
  return SendLogged(nvs, t, __func__);
}

namespace {

// Adapters from the typed setters to the signature of the table rows. Nothing checks what `value`
// points to, so a row's adapter must match what callers pass for its id: here a pointer to 32-bit
// words.
template <int (*F)(VideoChannel *, const int32_t *)>
int Rec(VideoChannel *vc, void *value) {
  return F(vc, static_cast<const int32_t *>(value));
}
// For setters that take a number: the pointer is the number, so null is the valid value 0.
template <int (*F)(VideoChannel *, int)>
int Val(VideoChannel *vc, void *value) {
  return F(vc, static_cast<int>(reinterpret_cast<intptr_t>(value)));
}
int AutoTest(VideoChannel *vc, void *) { return nvs_SetAutoTest(vc); }
template <int (*F)(VideoChannel *, const void *)>
int Raw(VideoChannel *vc, void *value) {
  return F(vc, value);
}

// nvs_SetAttribute searches its own table, then the motion, analytics, picture and OSD rows, and
// these last. The first match wins, so an id added here has no effect if an earlier table holds
// it.
const NvsAttrRow kAttrRows[] = {
    {0x401, Rec<nvs_Set3DPos>},          {0x395, Val<nvs_SetEnHeatMapReal>}, {0x245, Rec<nvs_SetAlarmOutPortStat>},
    {0x144, Raw<nvs_SetChannelWaterMarker>}, {0x815, Rec<nvs_SetDomePtz>},   {0x43, Rec<nvs_SetIpcAutoReboot>},
    {0x354, Raw<nvs_SetAnyScene>},       {0x9022, Raw<nvs_SetDZParam>},      {0x9023, Rec<nvs_SetDZParamQuery>},
    {0x39f, Raw<nvs_SetHelmet>},
};
// nvs_DoCmd reaches these rows only with a handle, and only for ids that kHandleCommands does not
// hold.
const NvsAttrRow kCmdRows[] = {
    {4, Val<nvs_SendSnapShot>},      {0x303, Rec<nvs_SetIpcCallAnyScene>}, {0x320, Val<nvs_SetIpcAsenorCorrect>},
    {0x5a, AutoTest},                {0x100c, Rec<nvs_SetGetDataPara>},
};

}  // namespace

// The table has no end row, so a caller needs `count` to know where to stop. The rows are static
// and stay valid.
const NvsAttrRow *nvs_MiscAttributes(int *count) {
  if (count) *count = static_cast<int>(sizeof kAttrRows / sizeof kAttrRows[0]);
  return kAttrRows;
}

const NvsAttrRow *nvs_MiscCommands(int *count) {
  if (count) *count = static_cast<int>(sizeof kCmdRows / sizeof kCmdRows[0]);
  return kCmdRows;
}

}  // namespace qxravlon
