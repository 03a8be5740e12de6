// The full parameter report of a stream to one manager channel: every value
// the plug-in keeps about the channel, in one burst bracketed by the report
// markers (event 0xff, messages 0 and 1) and ending with the connected
// report. This is how a channel that joins, or a stream that starts, learns
// the settings without asking.
#include <cstdio>
#include <cstring>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "cmd/qxr_picture.h"
#include "device/alarm_ids.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg_capability.h"
#include "other_osd.h"
#include "report/report.h"
#include "session/session.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

// The begin marker goes out only after the last early return of SendAllParamToAll, and nothing
// returns between it and the end marker, so a begin always gets its end. Keep it that way when
// adding checks.
constexpr int kBracketBegin = 0, kBracketEnd = 1;
constexpr int kEventTemplate = 6;   // event kind and code of the template value
// Top bit of the white-light word. SendAllParamToAll reports the word only when this bit is set,
// and sends it whole, with the bit still in it.
constexpr uint32_t kWhiteLightReported = 0x80000000u;
constexpr int kPasswordBytes = 64;  // the stream password goes out as at most 63 bytes and a NUL
// Bounds the index into main.m_stCamTemplate, so it must not exceed the length of that table.
constexpr int kTemplates = 8;
// The record after the white-light word: no device message fills it.
const int32_t kEmptyRecord[16] = {};
// The device word after the cloud-support word: no device message fills it.
constexpr int kAbilityWord = 0;

// Reports go to the one target channel, as bound to the stream.
struct Target {
  // Both pointers are borrowed: a Target lives on the stack for the length of one report and frees
  // nothing. Send drops the result of nvs_ReportChan, so one failed row does not stop the rows
  // after it.
  VideoChannel *vc;
  TIpChan *chan;
  void Send(int kind, int code, ReportValue value) const { nvs_ReportChan(vc, chan, kind, code, value); }
  void Param(int code, ReportValue value) const { Send(NVS_EVENT_PARAM, code, value); }
  void Alarm(int code, ReportValue value) const { Send(NVS_EVENT_ALARM, code, value); }
  // T is deduced from a reference, so an array argument keeps its full type: counts arrives as
  // int32_t[2], not as a pointer. Passing a pointer here would make the pointer itself the record.
  template <typename T>
  void Ptr(int code, const T &record) const {
    Param(code, RecordOf(record));
  }
};

}  // namespace

// Walks the channel's parameter store and the device record and sends one row per value, in a
// fixed order. A stream with no linked channel, no device or no store gets nothing but a log line.
// Not purely a reader: it fills in default audio rates, overlay positions and a text position in
// the store on the way. A flag of 1 asks for the overlay positions to be worked out first.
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
  // A third stream gets no report at all, not even the markers, and nothing is logged as an error.
  if (vc->m_iStreamType == NVS_STREAM_THIRD) return;
  VideoParam *p = videoparam_find(vc);
  // Checked before the begin marker: a report is always closed.
  if (!p) {
    QXR_LOGE("ipcerr\n");
    return;
  }
  const Target t{vc, target};
  t.Send(NVS_EVENT_BRACKET, kBracketBegin, 0);
  VideoGroupParam *s = videoparam_group(p, vc->m_iStreamType);  // NULL for playback
  // Both groups are taken whatever the stream's own type is. Covers, ROI areas and camera
  // templates below come from the main group even when the report is for another stream.
  VideoGroupParam &main = p->m_stMainParam;
  VideoGroupParam &sub = p->m_stSubParam;
  // Queued at stream start: the overlays' picture positions follow the
  // stream's size, known only now.
  if (flag == 1) {
    // The results are written into the store itself, so this has to run before the time and title
    // overlay records are sent further down, which carry m_iLeft and m_iTop.
    XyToPos(vc, p->m_OsdTime.m_iDevPosX, p->m_OsdTime.m_iDevPosY, &p->m_OsdTime.m_iLeft, &p->m_OsdTime.m_iTop);
    XyToPos(vc, p->m_OsdChanTitle.m_iDevPosX, p->m_OsdChanTitle.m_iDevPosY, &p->m_OsdChanTitle.m_iLeft,
            &p->m_OsdChanTitle.m_iTop);
  }
  // Either value being zero replaces the whole set, so the current rate and the list agree: 8000
  // is current, the list holds 8000, 32000 and 48000, and the count of 3 leaves out the closing
  // -1. The count and the list are both sent below, so this must come first.
  if (p->m_iAudioSample == 0 || p->m_iAudioSampleList[0] == 0) {
    p->m_iAudioSample = 8000;
    p->m_iAudioSampleList[0] = 8000;
    p->m_iAudioSampleList[1] = 32000;
    p->m_iAudioSampleList[2] = 48000;
    p->m_iAudioSampleList[3] = -1;
    p->m_iAudioSampleListCnt = 3;
  }
  t.Param(QXR_MSG_SESSION_RESET, 1);
  t.Ptr(MSG_IPC_DEVMAC, nvs->m_cConnectMac);
  t.Ptr(CHN_ATTR_IPC_DEVMOEL, nvs->m_cDevModel);
  // Playback has no group of its own, so these rows and the second guarded block below are skipped
  // for it. The rest of the report still goes out.
  if (s) {
    t.Send(NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, RecordOf(s->m_VideoHeader));
    // The same size record is sent under both the list code and the current-size code. The second
    // stream's rows near the end do likewise.
    t.Ptr(CHN_ATTR_VIDEO_SIZE_LIST, s->m_stVideoSize);
    t.Ptr(CHN_ATTR_VIDEO_SIZE, s->m_stVideoSize);
    t.Param(CHN_ATTR_INPUT_NORM, s->m_iVideoMode);
    t.Param(CHN_ATTR_FRAME_RATE_LIST, s->m_iFrameRateMask);
    t.Param(CHN_ATTR_FRAME_RATE, s->m_iFrameRate);
    t.Param(CHN_ATTR_IFRAME_RATE, s->m_iIFrameRate);
    t.Param(CHN_ATTR_VIDEO_QUALITY, s->m_iVideoQuality);
    t.Param(CHN_ATTR_VENC_TYPE, s->m_iVencType);
    t.Param(CHN_ATTR_ENCODE_TYPE, s->m_iEncodeType);
    t.Ptr(CHN_ATTR_VENC_LIST, s->m_iVideoEncodeList);
  }
  t.Param(CHN_ATTR_SENSOR_SPIN, p->m_iSensorFlipMirror);
  t.Param(CHN_ATTR_MAX_VIDEO_SIZE, nvs->m_stDevInfo.m_iMaxVideoSize);
  t.Param(CHN_ATTR_AUDIO_SAMPLE, p->m_iAudioSample);
  t.Param(CHN_ATTR_AUDIO_SAMPLE_LIST, RecordSpan(p->m_iAudioSampleListCnt, p->m_iAudioSampleList));
  if (s) {
    t.Param(CHN_ATTR_VIDEO_PROFILE, s->m_iVencProfile);
    t.Param(CHN_ATTR_STREAM_TYPE, s->m_iEncStreamType);
    // The stored rate passes through videoparam_report_rate before it is sent. The second stream's
    // rate below gets the same treatment, so a change to one needs the other.
    t.Param(CHN_ATTR_BIT_RATE, videoparam_report_rate(s->m_iBitRate));
  }
  t.Param(CHN_ATTR_AUDIO_ENC_TYPE, p->m_iAudioCoder);
  t.Param(MSG_AUDIO_ENCODER, p->m_iFirstAudioCoder);
  QXR_LOGI("%s : %d  m_iAudioCoderListCnt = %d", __func__, __LINE__, p->m_iAudioCoderListCnt);
  t.Param(CHN_ATTR_AUDIO_ENC_LIST, RecordSpan(p->m_iAudioCoderListCnt, p->m_iAudioCoderList));
  t.Param(CHN_ATTR_VIDEO_PARA, RecordSpan(p->m_iHue, p->m_iSaturation));
  t.Ptr(CHN_ATTR_ENCODER_RECORD, p->m_stDayNight);
  t.Param(CHN_ATTR_OSD_TIME_ENABLE, p->m_iOsdTimeEable);
  t.Ptr(QXR_MSG_OSD_TIME, p->m_OsdTime);
  t.Param(CHN_ATTR_OSD_TITLE_ENABLE, p->m_iOsdChanTitleEable);
  t.Ptr(CHN_ATTR_OSD_TITLE_PARA, p->m_OsdChanTitle);
  t.Param(MSG_DEVICE_TYPE, nvs->m_iNvsType);
  int32_t counts[2] = {nvs->m_iChannelNum, nvs->m_iAlarmOutNum};
  t.Ptr(CHN_ATTR_IPC_ATTR, counts);
  // Only a zero goes out here. The template names follow later under this same code, sent by
  // Templates in the analytics section.
  t.Param(QXR_PARAM_VCA_TEMPLATE_NAME, 0);
  t.Param(CHN_ATTR_OSD_TEXT_ENABLE, p->m_iOsdTextEable);
  // Only the first text is corrected, and the correction stays in the store. It must precede the
  // loop, which sends the records as stored.
  if (p->m_OsdText[0].m_iTop == -1) p->m_OsdText[0].m_iTop = 0;
  for (OsdText &text : p->m_OsdText) t.Ptr(CHN_ATTR_OSD_TEXT_PARA, text);
  for (int k = 0; k < 4; ++k) {
    const CoverRect &r = main.m_stVideoCover[k];
    // Stored corners become a position and a size. For k = 0, left 100, top 50, right 300 and
    // bottom 150 the row starts 0, 100, 50, 200, 100, and the other 13 words are zero.
    int32_t area[18] = {k, r.m_usLeft, r.m_usTop, r.m_usRight - r.m_usLeft, r.m_usBottom - r.m_usTop};
    t.Ptr(QXR_PARAM_COVER_MAIN, area);
  }
  ChnMdAreaShift(0, p->m_iMotionArea, &p->m_cMotionAreaCell[0][0]);
  t.Send(NVS_EVENT_ALARM, QXR_ALARM_MOTION_GRID, RecordOf(p->m_cMotionAreaCell));
  t.Alarm(QXR_ALARM_MOTION_THRESHOLD, p->m_iMotionThreshold);
  t.Alarm(QXR_ALARM_MOTION_ENABLE, p->m_iMotionDetectEnable);
  t.Alarm(QXR_ALARM_MOTION_STATE, p->m_iMotionAlarmState);
  t.Alarm(QXR_ALARM_MOTION_CAR_STATE, p->m_iMotionCarAlarmState);
  // The cast makes the test unsigned, so the top bit is checked as a plain bit although the stored
  // word may be negative.
  if (static_cast<uint32_t>(p->m_iWhiteLightState) & kWhiteLightReported) t.Alarm(CHN_ATTR_PARAM_203, p->m_iWhiteLightState);
  t.Alarm(QXR_ALARM_LOST_STATE, p->m_iVideoLostState);
  t.Alarm(QXR_ALARM_LOST_ENABLE, p->m_iAlarmVideoLostEnable);
  t.Alarm(QXR_ALARM_INPORT_ENABLE, p->m_iAlarmInputEnable);
  // The level is the reverse of a zero test on the stored type: type 0 is reported as 1, any other
  // type as 0.
  t.Alarm(QXR_ALARM_INPORT_LEVEL, p->m_iAlarmInType == 0 ? 1 : 0);
  t.Alarm(QXR_ALARM_INPORT_STATE, p->m_iAlarmInportState);
  t.Alarm(QXR_ALARM_COVER_ENABLE, p->m_iAlarmVideoCoverEnable);
  t.Alarm(QXR_ALARM_COVER_STATE, p->m_iVideoCoverState);
  t.Ptr(CHN_ATTR_VERSION, nvs->m_cVersion);
  t.Param(CHN_ATTR_PARAM_49, p->m_iVideoEncrypt);
  // The stored password may fill its field: it goes out as a text that ends.
  char password[kPasswordBytes];
  // Copies at most 63 bytes and leaves the last one for the NUL set next. The buffer is sent
  // twice, here and again in the second stream's rows, so it must stay alive and unchanged until
  // then.
  std::memcpy(password, p->m_cEncryptPsw, sizeof password - 1);
  password[sizeof password - 1] = '\0';
  t.Ptr(CHN_ATTR_PARAM_54, password);
  t.Param(QXR_PARAM_LINK_ENABLE22, nvs->m_stDevInfo.m_iAlarmLinkEnable22);
  t.Param(QXR_PARAM_LINK_AUDIO, nvs->m_stDevInfo.m_iAlarmLinkAudioEnable);
  t.Param(QXR_PARAM_LINK_ENABLE18, nvs->m_stDevInfo.m_iAlarmLinkEnable18);
  for (int k = 0; k < 4; ++k) {
    int32_t font[2] = {k, p->m_iFontSize[k]};
    t.Ptr(CHN_ATTR_PARAM_142, font);
  }
  for (RoiArea &roi : main.m_stRoi) t.Ptr(CHN_ATTR_PARAM_40, roi);
  // The first word tells which output the volume belongs to: 3 for entry 0, 4 for entry 1. Entry 1
  // is used only when entry 0 is zero and entry 1 is not: volumes 0 and 70 give 4, 70, volumes 50
  // and 70 give 3, 50, and two zeros give 3, 0.
  int32_t volume[2] = {3, p->m_iVolumeOut[0]};
  if (p->m_iVolumeOut[0] == 0 && p->m_iVolumeOut[1] != 0) {
    volume[0] = 4;
    volume[1] = p->m_iVolumeOut[1];
  }
  QXR_LOGI("%s %d type=%d volume=%d", __func__, __LINE__, volume[0], volume[1]);
  t.Ptr(CHN_ATTR_PARAM_41, volume);
  t.Send(kEventTemplate, kEventTemplate, p->m_iComEnable12010);
  // The template rows go to the slot's channel, like every other row.
  t.Param(QXR_PARAM_TEMPLATE_CURRENT, main.m_iCurTemplate);
  t.Param(QXR_PARAM_TEMPLATE_MAP, main.m_iTemplateMap);
  // Guards the table index. With a current template of -1 or 8 the number and the map have already
  // gone out, but no camera rows follow.
  if (main.m_iCurTemplate >= 0 && main.m_iCurTemplate < kTemplates) {
    CamTemplate &c = main.m_stCamTemplate[main.m_iCurTemplate];
    t.Ptr(QXR_CAM_SHUTTER, c.m_stShutter);
    t.Ptr(QXR_CAM_GAIN, c.m_stGain);
    t.Ptr(QXR_CAM_NOISE, c.m_stNoise);
    t.Ptr(QXR_CAM_BRIGHT_CTRL, c.m_stBrightCtrl);
    t.Param(QXR_CAM_BRIGHTNESS, c.m_iBrightness);
    t.Param(QXR_CAM_CONTRAST, c.m_iContrast);
    t.Param(QXR_CAM_SATURATION, c.m_iSaturation);
    t.Param(QXR_CAM_CHROMA, c.m_iChroma);
    t.Ptr(QXR_CAM_WIDE_DYNAMIC, c.m_stWideDynamic);
    t.Ptr(QXR_CAM_DAY_NIGHT, c.m_stDayNightMode);
    t.Ptr(QXR_CAM_WHITE_BALANCE, c.m_stWhiteBalance);
    t.Ptr(QXR_CAM_IMAGE_STYLE, c.m_stImageStyle);
    t.Ptr(QXR_CAM_SCENE_MODE, c.m_stSceneMode);
    t.Param(QXR_CAM_SMART_IR, c.m_iSmartIR);
  }
  for (auto &area : p->m_stPDVideoCover) t.Ptr(QXR_PARAM_PD_COVER, area);
  Inner_Ablity_SetC2BByPM(nvs, vc->m_iChan);
  t.Param(QXR_PARAM_C2B_LIST, p->m_iC2GFunList);
  t.Ptr(QXR_PARAM_RECORD_380, kEmptyRecord);
  t.Ptr(CHN_ATTR_GUARD_VOLUME, p->m_iWord5100);
  t.Param(CHN_ATTR_LASER, nvs->m_stDevInfo.m_iIpcLaserEnable);
  t.Param(CHN_ATTR_WHITE_LIGHT, nvs->m_stDevInfo.m_iIpcWLEnable);
  t.Param(CHN_ATTR_FILL_LIGHT_MODE, p->m_iFillLightMode);
  t.Param(CHN_ATTR_VIDEO_HD_MODE, p->m_sVideoHDParaMode);
  t.Param(CHN_ATTR_PARAM_42, p->m_iComEnable1010);
  t.Param(CHN_ATTR_IPC_CLOUD, nvs->m_iIpcSupportClould);
  t.Param(CHN_ATTR_ABILITY, kAbilityWord);
  t.Param(QXR_PARAM_SMD_ENCODE, p->m_iSmdEncEn);
  t.Param(QXR_PARAM_SMD_IMAGE, p->m_iSmdImageEn);
  t.Ptr(QXR_PARAM_SMD_AREA, p->m_stSmdAlarmArea);
  t.Param(QXR_PARAM_SMD_SCENE, p->m_iSmdSceneEn);
  t.Param(CHN_ATTR_IR_LAMP_CONTROL, p->m_iComEnable14006);
  t.Param(CHN_ATTR_IR_LAMP_PARA, p->m_iInfraredLampPara);
  t.Ptr(CHN_ATTR_C2B_WLC, p->m_stWhiteLightCtrl);
  // These two go to every channel of the stream, not only to the target.
  if (gQxNvsModule.m_cbEvent) {
    nvs_ReportChan(vc, nullptr, NVS_EVENT_PARAM, CHN_ATTR_VOICE_TIME, nvs->m_stDevInfo.m_iIpcVoiceTime);
    nvs_ReportChan(vc, nullptr, NVS_EVENT_PARAM, QXR_PARAM_SOLAR_CALENDAR, nvs->m_stDevInfo.m_iIpcSalorCalender);
  }
  for (auto &dome : p->m_stDomePtz) t.Ptr(CHN_ATTR_DOME_PTZ, dome);
  // The ability, analytics and smart-alert sections run inside the bracket. Their results are
  // ignored: a section that fails leaves its rows out and the report still closes.
  FuncAbCallBack(target, vc);
  Vca_SendAllParamToAll(target, vc);
  SAlert_SendAllParamToAll(target, vc);
  t.Param(CHN_ATTR_ALERT_TEMPLATE_ENABLE, p->m_iComEnableE002);
  // The ability word and the module record go out together, and only for a flag of exactly 1.
  if (main.m_iFeatureValid == 1) {
    t.Param(CHN_ATTR_PARAM_80, main.m_iFeatureAbility);
    t.Ptr(CHN_ATTR_ZORTA_MODULE, p->m_stFeatureModule);
  }
  t.Ptr(MSG_TALK_AENC_LIST, nvs->m_stTalkCoder);
  // From here the second stream's values use the main codes plus MSG_STREAM2_OFFSET, so the host
  // can tell them from the rows above. They are sent whatever stream the report is for.
  t.Ptr(MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_SIZE, sub.m_stVideoSize);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_FRAME_RATE, sub.m_iFrameRate);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_FRAME_RATE_LIST, sub.m_iFrameRateMask);
  QXR_LOGI("%s,%d,pNvs=%p,m_iConnectChn=%d,pstVidParam=%p,m_iEncodeMode=%d", __func__, __LINE__,
           static_cast<void *>(nvs), vc->m_iConnectChn, static_cast<void *>(p), sub.m_iEncodeType);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_ENCODE_TYPE, sub.m_iEncodeType);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_BIT_RATE, videoparam_report_rate(sub.m_iBitRate));
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_QUALITY, sub.m_iVideoQuality);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_STREAM_TYPE, sub.m_iEncStreamType);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_IFRAME_RATE, sub.m_iIFrameRate);
  t.Ptr(MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_SIZE_LIST, sub.m_stVideoSize);
  // Encryption and password are kept once per channel, not per stream group, so the second stream
  // repeats the values already sent above.
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_PARAM_49, p->m_iVideoEncrypt);
  t.Ptr(MSG_STREAM2_OFFSET + CHN_ATTR_PARAM_54, password);
  t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_VIDEO_PROFILE, sub.m_iVencProfile);
  t.Ptr(MSG_STREAM2_OFFSET + CHN_ATTR_VENC_LIST, sub.m_iVideoEncodeList);
  if (sub.m_iFeatureValid == 1) t.Param(MSG_STREAM2_OFFSET + CHN_ATTR_PARAM_80, sub.m_iFeatureAbility);
  t.Param(CHN_ATTR_PARAM_9002, nvs->m_stDevInfo.m_iDhcp);
  t.Param(QXR_PARAM_CAP_1302, p->m_stCap.m_iCap1302);
  // The connected report comes after every value, so a host that acts on it already has the
  // settings.
  ReportChanMsg(nullptr, vc, MSG_CONNECT_SUCCESS);
  // m_iState carries the close reason that nvs_CloseVideoChannel stores before its own reports. It
  // is cleared once the stream has been announced as connected.
  vc->m_iState = 0;
  vc->m_iFlag = 0;
  t.Send(NVS_EVENT_BRACKET, kBracketEnd, 0);
}

}  // namespace qxravlon
