// The full parameter report of a stream to one manager channel: every value
// the plug-in keeps about the channel, in one burst bracketed by the report
// markers (event 0xff, messages 0 and 1) and ending with the connected
// report. This is how a channel that joins, or a stream that starts, learns
// the settings without asking.
#include <cstdio>
#include <cstring>

#include "other_osd.h"
#include "qxr_engine.h"
#include "qxr_ids.h"
#include "qxr_log.h"

namespace qxravlon {

namespace {

constexpr int kBracketBegin = 0, kBracketEnd = 1;
constexpr int kEventTemplate = 6;   // event kind and code of the template value
constexpr uint32_t kWhiteLightReported = 0x80000000u;
constexpr int kPasswordBytes = 64;  // the stream password goes out as at most 63 bytes and a NUL
constexpr int kTemplates = 8;
// The record after the white-light word: no device message fills it.
const int32_t kRecord380[16] = {};
// The device word after the cloud-support word: no device message fills it.
constexpr int kWord18 = 0;


// Reports go to the one target channel.
struct Target {
  TIpChan *chan;
  void Send(int kind, int code, intptr_t value) const { nvs_ReportEvent(chan, nullptr, 0, kind, code, value); }
  void Param(int code, intptr_t value) const { Send(NVS_EVENT_PARAM, code, value); }
  void Alarm(int code, intptr_t value) const { Send(NVS_EVENT_ALARM, code, value); }
  template <typename T>
  void Ptr(int code, T *record) const {
    Param(code, reinterpret_cast<intptr_t>(record));
  }
};

}  // namespace

void SendAllParamToAll(TIpChan *target, VideoChannel *vc, int flag) {
  if (!vc || vc->m_iIpChanNum <= 0) {
    QXR_LOGE("pVideoChan->m_iIpChanNum = %d.", vc ? vc->m_iIpChanNum : -1);
    return;
  }
  NvsItem *nvs = vc->m_pNvs;
  if (!nvs) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return;
  }
  QXR_LOGI("%s(%d): pVideoChan:%p, m_iIpChanNum = %d, m_iStreamType=%d", __func__, __LINE__, static_cast<void *>(vc),
           vc->m_iIpChanNum, vc->m_iStreamType);
  if (vc->m_iStreamType == NVS_STREAM_THIRD) return;
  VideoParam *p = videoparam_find(vc);
  // Checked before the begin marker: a report is always closed.
  if (!p) {
    QXR_LOGE("ipcerr\n");
    return;
  }
  const Target t{target};
  t.Send(NVS_EVENT_BRACKET, kBracketBegin, 0);
  VideoGroupParam *s = videoparam_group(p, vc->m_iStreamType);  // NULL for playback
  VideoGroupParam &main = p->m_stMainParam;
  VideoGroupParam &sub = p->m_stSubParam;
  // Queued at stream start: the overlays' picture positions follow the
  // stream's size, known only now.
  if (flag == 1) {
    XyToPos(vc, p->m_OsdTime.m_iDevPosX, p->m_OsdTime.m_iDevPosY, &p->m_OsdTime.m_iLeft, &p->m_OsdTime.m_iTop);
    XyToPos(vc, p->m_OsdChanTitle.m_iDevPosX, p->m_OsdChanTitle.m_iDevPosY, &p->m_OsdChanTitle.m_iLeft,
            &p->m_OsdChanTitle.m_iTop);
  }
  if (p->m_iAudioSample == 0 || p->m_iAudioSampleList[0] == 0) {
    p->m_iAudioSample = 8000;
    p->m_iAudioSampleList[0] = 8000;
    p->m_iAudioSampleList[1] = 32000;
    p->m_iAudioSampleList[2] = 48000;
    p->m_iAudioSampleList[3] = -1;
    p->m_iAudioSampleListCnt = 3;
  }
  t.Param(QXR_MSG_SESSION_RESET, 1);
  t.Ptr(0x1088, nvs->m_cConnectMac);
  t.Ptr(0x1087, nvs->m_cDevModel);
  if (s) {
    t.Send(NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, reinterpret_cast<intptr_t>(&s->m_VideoHeader));
    t.Ptr(0x10, &s->m_stVideoSize);
    t.Ptr(0, &s->m_stVideoSize);
    t.Param(1, s->m_iVideoMode);
    t.Param(0x21, s->m_iFrameRateMask);
    t.Param(2, s->m_iFrameRate);
    t.Param(3, s->m_iIFrameRate);
    t.Param(4, s->m_iVideoQuality);
    t.Param(5, s->m_iVencType);
    t.Param(6, s->m_iEncodeType);
    t.Ptr(0x20, s->m_iVideoEncodeList);
  }
  t.Param(0x53, p->m_iSensorFlipMirror);
  t.Param(0xb, nvs->m_stDevInfo.m_iMaxVideoSize);
  t.Param(0xe, p->m_iAudioSample);
  t.Ptr(0xf, &p->m_iAudioSampleListCnt);
  if (s) {
    t.Param(0xd, s->m_iVencProfile);
    t.Param(8, s->m_iEncStreamType);
    t.Param(7, static_cast<intptr_t>(s->m_iBitRate) * 8);
  }
  t.Param(9, p->m_iAudioCoder);
  t.Param(0x603, p->m_iFirstAudioCoder);
  QXR_LOGI("%s : %d  m_iAudioCoderListCnt = %d", __func__, __LINE__, p->m_iAudioCoderListCnt);
  t.Ptr(0x11, &p->m_iAudioCoderListCnt);
  t.Ptr(0x50, &p->m_iHue);
  t.Ptr(0x56, p->m_stDayNight);
  t.Param(0x110, p->m_iOsdTimeEable);
  t.Ptr(0x111, &p->m_OsdTime);
  t.Param(0x100, p->m_iOsdChanTitleEable);
  t.Ptr(0x101, &p->m_OsdChanTitle);
  t.Param(0x1070, nvs->m_iNvsType);
  int32_t counts[2] = {nvs->m_iChannelNum, nvs->m_iAlarmOutNum};
  t.Ptr(0x1082, counts);
  t.Param(0x39c, 0);
  t.Param(0x120, p->m_iOsdTextEable);
  if (p->m_OsdText[0].m_iTop == -1) p->m_OsdText[0].m_iTop = 0;
  for (OsdText &text : p->m_OsdText) t.Ptr(0x121, &text);
  for (int k = 0; k < 4; ++k) {
    const CoverRect &r = main.m_stVideoCover[k];
    int32_t area[18] = {k, r.m_usLeft, r.m_usTop, r.m_usRight - r.m_usLeft, r.m_usBottom - r.m_usTop};
    t.Ptr(0x141, area);
  }
  ChnMdAreaShift(0, p->m_iMotionArea, &p->m_cMotionAreaCell[0][0]);
  t.Send(NVS_EVENT_ALARM, 0x202, reinterpret_cast<intptr_t>(&p->m_cMotionAreaCell[0][0]));
  t.Alarm(0x201, p->m_iMotionThreshold);
  t.Alarm(0x200, p->m_iMotionDetectEnable);
  t.Alarm(0x223, p->m_iMotionAlarmState);
  t.Alarm(0x226, p->m_iMotionCarAlarmState);
  if (static_cast<uint32_t>(p->m_iWhiteLightState) & kWhiteLightReported) t.Alarm(0x203, p->m_iWhiteLightState);
  t.Alarm(0x224, p->m_iVideoLostState);
  t.Alarm(0x210, p->m_iAlarmVideoLostEnable);
  t.Alarm(0x220, p->m_iAlarmInputEnable);
  t.Alarm(0x221, p->m_iAlarmInType == 0 ? 1 : 0);
  t.Alarm(0x222, p->m_iAlarmInportState);
  t.Alarm(0x230, p->m_iAlarmVideoCoverEnable);
  t.Alarm(0x231, p->m_iVideoCoverState);
  t.Ptr(0x1006, nvs->m_cVersion);
  t.Param(0x49, p->m_iVideoEncrypt);
  // The stored password may fill its field: it goes out as a text that ends.
  char password[kPasswordBytes];
  std::memcpy(password, p->m_cEncryptPsw, sizeof password - 1);
  password[sizeof password - 1] = '\0';
  t.Ptr(0x54, password);
  t.Param(0x5201, nvs->m_stDevInfo.m_iAlarmLinkEnable22);
  t.Param(0x5202, nvs->m_stDevInfo.m_iAlarmLinkAudioEnable);
  t.Param(0x5203, nvs->m_stDevInfo.m_iAlarmLinkEnable18);
  for (int k = 0; k < 4; ++k) {
    int32_t font[2] = {k, p->m_iFontSize[k]};
    t.Ptr(0x142, font);
  }
  for (RoiArea &roi : main.m_stRoi) t.Ptr(0x40, &roi);
  int32_t volume[2] = {3, p->m_iVolumeOut[0]};
  if (p->m_iVolumeOut[0] == 0 && p->m_iVolumeOut[1] != 0) {
    volume[0] = 4;
    volume[1] = p->m_iVolumeOut[1];
  }
  QXR_LOGI("%s %d type=%d volume=%d", __func__, __LINE__, volume[0], volume[1]);
  t.Ptr(0x41, volume);
  t.Send(kEventTemplate, kEventTemplate, p->m_iComEnable12010);
  // The template rows go to the slot's channel, like every other row.
  t.Param(0x3500, main.m_iCurTemplate);
  t.Param(0x3502, main.m_iTemplateMap);
  if (main.m_iCurTemplate >= 0 && main.m_iCurTemplate < kTemplates) {
    CamTemplate &c = main.m_stCamTemplate[main.m_iCurTemplate];
    t.Ptr(0x3004, c.m_stShutter);
    t.Ptr(0x3005, c.m_stGain);
    t.Ptr(0x3008, c.m_stNoise);
    t.Ptr(0x300c, c.m_stBrightCtrl);
    t.Param(0x3027, c.m_iBrightness);
    t.Param(0x3028, c.m_iContrast);
    t.Param(0x3029, c.m_iSaturation);
    t.Param(0x302a, c.m_iChroma);
    t.Ptr(0x3001, c.m_stWideDynamic);
    t.Ptr(0x3016, c.m_stDayNightMode);
    t.Ptr(0x300d, &c.m_stWhiteBalance);
    t.Ptr(0x3006, c.m_stImageStyle);
    t.Ptr(0x3013, c.m_stSceneMode);
    t.Param(0x3017, c.m_iSmartIR);
  }
  for (auto &area : p->m_stPDVideoCover) t.Ptr(0x143, area);
  Inner_Ablity_SetC2BByPM(nvs, vc->m_iChan);
  t.Param(0x55, p->m_iC2GFunList);
  t.Ptr(0x380, kRecord380);
  t.Ptr(0x5100, p->m_iWord5100);
  t.Param(0x6000, nvs->m_stDevInfo.m_iIpcLaserEnable);
  t.Param(0x6001, nvs->m_stDevInfo.m_iIpcWLEnable);
  t.Param(0x6009, p->m_iFillLightMode);
  t.Param(0x6010, p->m_sVideoHDParaMode);
  t.Param(0x42, p->m_iComEnable1010);
  t.Param(0x1081, nvs->m_iIpcSupportClould);
  t.Param(0x18, kWord18);
  t.Param(0x810, p->m_iSmdEncEn);
  t.Param(0x811, p->m_iSmdImageEn);
  t.Ptr(0x812, p->m_stSmdAlarmArea);
  t.Param(0x813, p->m_iSmdSceneEn);
  t.Param(0x6006, p->m_iComEnable14006);
  t.Param(0x6005, p->m_iInfraredLampPara);
  t.Ptr(0x6004, p->m_stWhiteLightCtrl);
  // These two go to every channel of the stream, not only to the target.
  if (gQxNvsModule.m_cbEvent) {
    nvs_ReportEvent(nullptr, vc->m_IpChan, vc->m_iIpChanNum, NVS_EVENT_PARAM, 0x6007, nvs->m_stDevInfo.m_iIpcVoiceTime);
    nvs_ReportEvent(nullptr, vc->m_IpChan, vc->m_iIpChanNum, NVS_EVENT_PARAM, 0x6008,
                    nvs->m_stDevInfo.m_iIpcSalorCalender);
  }
  for (auto &dome : p->m_stDomePtz) t.Ptr(0x815, dome);
  FuncAbCallBack(target, vc);
  Vca_SendAllParamToAll(target, vc);
  SAlert_SendAllParamToAll(target, vc);
  t.Param(0x6002, p->m_iComEnableE002);
  if (main.m_iFeatureValid == 1) {
    t.Param(0x80, main.m_iFeatureAbility);
    t.Ptr(0x81, p->m_stFeatureModule);
  }
  t.Ptr(0x604, nvs->m_stTalkCoder);
  t.Ptr(MSG_STREAM2_OFFSET + 0, &sub.m_stVideoSize);
  t.Param(MSG_STREAM2_OFFSET + 2, sub.m_iFrameRate);
  t.Param(MSG_STREAM2_OFFSET + 0x21, sub.m_iFrameRateMask);
  QXR_LOGI("%s,%d,pNvs=%p,m_iConnectChn=%d,pstVidParam=%p,m_iEncodeMode=%d", __func__, __LINE__,
           static_cast<void *>(nvs), vc->m_iConnectChn, static_cast<void *>(p), sub.m_iEncodeType);
  t.Param(MSG_STREAM2_OFFSET + 6, sub.m_iEncodeType);
  t.Param(MSG_STREAM2_OFFSET + 7, static_cast<intptr_t>(sub.m_iBitRate) * 8);
  t.Param(MSG_STREAM2_OFFSET + 4, sub.m_iVideoQuality);
  t.Param(MSG_STREAM2_OFFSET + 8, sub.m_iEncStreamType);
  t.Param(MSG_STREAM2_OFFSET + 3, sub.m_iIFrameRate);
  t.Ptr(MSG_STREAM2_OFFSET + 0x10, &sub.m_stVideoSize);
  t.Param(MSG_STREAM2_OFFSET + 0x49, p->m_iVideoEncrypt);
  t.Ptr(MSG_STREAM2_OFFSET + 0x54, password);
  t.Param(MSG_STREAM2_OFFSET + 0xd, sub.m_iVencProfile);
  t.Ptr(MSG_STREAM2_OFFSET + 0x20, sub.m_iVideoEncodeList);
  if (sub.m_iFeatureValid == 1) t.Param(MSG_STREAM2_OFFSET + 0x80, sub.m_iFeatureAbility);
  t.Param(0x9002, nvs->m_stDevInfo.m_iDhcp);
  t.Param(0x1302, p->m_stCap.m_iCap1302);
  ReportChanMsg(nullptr, vc, MSG_CONNECT_SUCCESS);
  vc->m_iState = 0;
  vc->m_iFlag = 0;
  t.Send(NVS_EVENT_BRACKET, kBracketEnd, 0);
}

}  // namespace qxravlon
