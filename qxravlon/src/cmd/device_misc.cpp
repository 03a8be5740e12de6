// Device commands and setters without a topic of their own: snapshot,
// 3-D positioning, scene call, sensor correction, heat map, alarm output,
// automatic test, watermark, dome PTZ, automatic reboot and the
// data-request parameters.
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmd_text.h"
#include "qx_connection.h"
#include "qx_md5.h"
#include "qxr_log.h"
#include "qxr_picture.h"

using qxrcmd::CmdText;

namespace {

constexpr int kSnapshotKind = 80;
constexpr int kWaterFields = 4;
constexpr int kWaterField = 255;
constexpr int kWaterBase64 = 2048;

int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

int SendLogged(NvsItem *nvs, CmdText &t, const char *name) {
  int r = t.Send(nvs);
  QXR_LOGI("%s %d cBuf = %s", name, __LINE__, t.text());
  return r;
}

// The common checks: handle, device and connection (-2), logged on
// (`offline`), record when asked for (-2).
NvsItem *Ready(VideoChannel *vc, const void *rec, bool needRec, int offline, int *why) {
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
  if (!nvs || !nvs->m_CmdConnect || !rec || nvs->m_iLogonState != LOGON_SUCCESS) return QXR_ERR;
  CmdText t(nvs, "PROXY\tCMD\t3DPOSITION");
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
  if (!nvs->m_CmdConnect || nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("ptNvs=%p,m_iLogonState=%d", static_cast<void *>(nvs), nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  const auto *bytes = static_cast<const unsigned char *>(rec);
  int32_t word1;
  std::memcpy(&word1, bytes + 4, 4);
  const char *text = reinterpret_cast<const char *>(bytes + 8);
  const size_t len = strnlen(text, kWaterBase64);
  std::vector<char> b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = 0;
  base64_encode(b64.data(), &n, text, static_cast<int>(len));
  CmdText t(nvs, "PROXY\tPARASET\tDIGITALWATERMARK");
  t.Int(DeviceChn(vc, nvs)).Int(word1);
  for (int i = 0; i < kWaterFields; ++i) {
    char field[kWaterField + 1] = {};
    if (i * kWaterField < n) std::snprintf(field, sizeof field, "%.*s", kWaterField, b64.data() + i * kWaterField);
    t.Text(field);
  }
  int r = t.Send(nvs);
  QXR_LOGI("%s:%d  cBuf : %s", __func__, __LINE__, t.text());
  return r;
}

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
  t.Int(rec[0]).Int(rec[1]);
  return SendLogged(nvs, t, __func__);
}

int nvs_SetGetDataPara(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = Ready(vc, rec, true, QXR_ERR_OBJECT, &why);
  if (!nvs) return why;
  CmdText t(nvs, "IP\tPARASET\tGETDATAPARA");
  t.Int(rec[0]).Int(rec[1]).Int(rec[2]);
  return SendLogged(nvs, t, __func__);
}

namespace {

template <int (*F)(VideoChannel *, const int32_t *)>
int Rec(VideoChannel *vc, void *value) {
  return F(vc, static_cast<const int32_t *>(value));
}
template <int (*F)(VideoChannel *, int)>
int Val(VideoChannel *vc, void *value) {
  return F(vc, static_cast<int>(reinterpret_cast<intptr_t>(value)));
}
int AutoTest(VideoChannel *vc, void *) { return nvs_SetAutoTest(vc); }
int WaterMark(VideoChannel *vc, void *value) { return nvs_SetChannelWaterMarker(vc, value); }

const NvsAttrRow kAttrRows[] = {
    {0x401, Rec<nvs_Set3DPos>},          {0x395, Val<nvs_SetEnHeatMapReal>}, {0x245, Rec<nvs_SetAlarmOutPortStat>},
    {0x144, WaterMark},                  {0x815, Rec<nvs_SetDomePtz>},       {0x43, Rec<nvs_SetIpcAutoReboot>},
};
const NvsAttrRow kCmdRows[] = {
    {4, Val<nvs_SendSnapShot>},      {0x303, Rec<nvs_SetIpcCallAnyScene>}, {0x320, Val<nvs_SetIpcAsenorCorrect>},
    {0x5a, AutoTest},                {0x100c, Rec<nvs_SetGetDataPara>},
};

}  // namespace

const NvsAttrRow *nvs_MiscAttributes(int *count) {
  if (count) *count = static_cast<int>(sizeof kAttrRows / sizeof kAttrRows[0]);
  return kAttrRows;
}

const NvsAttrRow *nvs_MiscCommands(int *count) {
  if (count) *count = static_cast<int>(sizeof kCmdRows / sizeof kCmdRows[0]);
  return kCmdRows;
}
