// Parameter slots of the push plug-in: a push channel has no device, so a
// setting is answered by reporting the value back, which the manager records
// as the device's answer. The remaining slots accept and do nothing.
#include <cstdint>
#include <cstring>

#include "other.h"
#include "ravelon_push_internal.h"

namespace {

// Clears the sign bit, so the callback gets a non-negative number: 25 stays 25, while -1 goes out
// as 0x7fffffff. The number travels in the pointer itself and must not be dereferenced.
void *Value(int v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v & 0x7fffffff)); }

// Logs "ravelonpush <slot>" and echoes the value as parameter `msg`.
int Echo(const char *name, void *handle, int msg, int value) {
  PUSH_LOGI("ravelonpush %s", name);
  // A handle is accepted only if it is the address of one of the slots, so a stale or foreign
  // pointer ends in -1 without being read.
  PushSlot *s = push_Slot(handle);
  if (s == nullptr || push_State().table.m_cbEvent == nullptr) return -1;
  // push_Bound takes and drops the slot's lock before the report starts, so the callback may
  // re-enter the plug-in. If the channel is disconnected or replaced in between, the binding count
  // no longer matches and the setter returns -1.
  return push_Report(push_Bound(s), NVS_EVENT_PARAM, msg, Value(value)) == 0 ? 0 : -1;
}

// The literal is the parameter number the manager sees in the report. __func__ is expanded here,
// so the log names the setter and not Echo.
int push_SetInputNorm(void *h, int v) { return Echo(__func__, h, 1, v); }
int push_SetFrameRate(void *h, int v) { return Echo(__func__, h, 2, v); }
int push_SetIFrameRate(void *h, int v) { return Echo(__func__, h, 3, v); }
int push_SetVideoQuality(void *h, int v) { return Echo(__func__, h, 4, v); }
int push_SetEncodeType(void *h, int v) { return Echo(__func__, h, 6, v); }
int push_SetBitRate(void *h, int v) { return Echo(__func__, h, 7, v); }
int push_SetVideoProfile(void *h, int v) { return Echo(__func__, h, 13, v); }
int push_SetAudioSample(void *h, int v) { return Echo(__func__, h, 14, v); }

int push_SetVencType(void *h, int v) {
  PUSH_LOGI("ravelonpush %s", __func__);
  PushSlot *s = push_Slot(h);
  if (s == nullptr || push_State().table.m_cbEvent == nullptr) return -1;
  // Stored before the reports, so a size change made from inside either callback already sees the
  // new type. The raw value is kept, while the echo below is masked by Value. It stays stored if
  // the report fails, until DisConnect or Init puts back -1.
  s->vencType.store(v);
  // The second report only while the first one left the channel bound.
  const PushBinding b = push_Bound(s);
  if (push_Report(b, NVS_EVENT_CONNECT, MSG_CONNECT_SUCCESS, nullptr) != 0) return -1;
  push_Report(b, NVS_EVENT_PARAM, 5, Value(v));
  return 0;
}

// There is no encoder to ask, so the request is answered at once with parameter 21 and a null
// value.
int push_ForceIFrame(void *h) {
  PushSlot *s = push_Slot(h);
  if (s == nullptr || push_State().table.m_cbEvent == nullptr) return -1;
  return push_Report(push_Bound(s), NVS_EVENT_PARAM, 21, nullptr) == 0 ? 0 : -1;
}

struct SizeOverride {
  int code, width, height;
};
// Entries here win over what VideoSize2WidthHeight gives. Codes 9 and 0x100009 hold the same size
// with the sides swapped: 1280x720 and 720x1280.
constexpr SizeOverride kSizes[] = {
    {3, 720, 288},       {5, 720, 288},       {4, 720, 576},         {6, 320, 240},
    {7, 640, 480},       {8, 640, 240},       {9, 1280, 720},        {10, 1280, 960},
    {11, 1600, 1200},    {12, 1920, 1080},    {512, 960, 576},       {1024, 2560, 1920},
    {0x100009, 720, 1280}, {0x10000c, 1080, 1920}, {0x100230, 1200, 1920},
};

int push_SetVideoSize(void *h, void *value) {
  // The size code is the pointer's own value, not something it points to.
  int code = static_cast<int>(reinterpret_cast<intptr_t>(value)) & 0x7fffffff;
  PUSH_LOGI("ravelonpush push_SetVideoSize _iVideoSize=%d", code);
  PushSlot *s = push_Slot(h);
  if (s == nullptr || push_State().table.m_cbEvent == nullptr) return -1;
  // These values stand for a code that neither the conversion nor the table sets.
  int width = 720, height = 576;
  VideoSize2WidthHeight(0, code, &width, &height);
  // Must run after the conversion for the table to take precedence. The codes are distinct, so at
  // most one entry matches.
  for (const SizeOverride &o : kSizes)
    if (o.code == code) {
      width = o.width;
      height = o.height;
    }
  const PushBinding b = push_Bound(s);
  if (push_Report(b, NVS_EVENT_PARAM, 0, reinterpret_cast<void *>(static_cast<intptr_t>(code))) != 0) return -1;
  // Built after the first report, so a type set from inside that callback is picked up; it is -1
  // if none was set since the connect. The array is on the stack, so the receiver must copy it
  // before returning.
  int header[4] = {width, height, s->vencType.load(), 25};
  push_Report(b, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, header);
  return 0;
}

int push_SetVdecStandard(void *h, const void *record) {
  PUSH_LOGI("ravelonpush push_SetVdecStandard");
  PushSlot *s = push_Slot(h);
  if (s == nullptr || record == nullptr || push_State().table.m_cbEvent == nullptr) return -1;
  // The caller must supply 16 readable bytes; memcpy puts no alignment demand on them. The
  // callback gets this local copy, valid only during the report.
  int32_t copy[4];  // two {int, int} pairs
  std::memcpy(copy, record, sizeof copy);
  return push_Report(push_Bound(s), NVS_EVENT_PARAM, 18, copy) == 0 ? 0 : -1;
}

// The id decides how value is read: for 14 it is the number itself, for 18 a pointer to the
// record. Other ids are refused with -1, whatever the handle.
int push_SetAttribute(void *h, int id, void *value) {
  if (id == 14) return push_SetAudioSample(h, static_cast<int>(reinterpret_cast<intptr_t>(value)));
  if (id == 18) return push_SetVdecStandard(h, value);
  PUSH_LOGI("%s, %d, 以后加接口都要加在这里!!!", __func__, __LINE__);
  return -1;
}

// Talk is refused, although push_SendTalkData below returns 0 for data.
int push_Talk(void *, TIpChan *, int) { return -1; }
int push_GetDebug(void *, int) { return 0; }

// Accepted and ignored.
int push_settime(void *, int, int, int, int, int, int) { return 0; }
int push_IntNop(void *, int) { return 0; }
int push_PtrNop(void *, void *) { return 0; }
int push_PtzContorl(void *, int, int, int, void *) { return 0; }
int push_SendTalkData(void *, void *, int) { return 0; }
int push_GetAttribute(void *, int, void *) { return 0; }
int push_SetMoudAttribute(NvsModule *, int, void *) { return 0; }
int push_SearchNvs(int) { return 0; }
int push_StopSearchNvs(int) { return 0; }
int push_GetNetCost(void) { return 0; }

}  // namespace

// Init zeroes the table before this call, so an entry set neither here nor in Init stays null.
void push_FillSetters(NvsModule *t) {
  t->module_SetTime = push_settime;
  t->module_SetTimeZone = push_IntNop;        // push_settimeZone
  t->module_SetVideoPara = push_PtrNop;
  t->module_SetFrameRate = push_SetFrameRate;
  t->module_SetIFrameRate = push_SetIFrameRate;
  t->module_SetBitRate = push_SetBitRate;
  t->module_SetVideoSize = push_SetVideoSize;
  t->module_SetVideoProfile = push_SetVideoProfile;
  t->module_SetAideoEnType = push_IntNop;
  t->module_SetStreamType = push_IntNop;
  t->module_SetVideoQuality = push_SetVideoQuality;
  t->module_SetEncodeType = push_SetEncodeType;
  t->module_SetAudioSample = push_SetAudioSample;
  t->module_SetVencType = push_SetVencType;
  t->module_SetInputNorm = push_SetInputNorm;
  t->module_SetColorToGray = push_IntNop;
  t->module_SetVideoCovArea = push_PtrNop;
  t->module_SetOsdDisplay = push_PtrNop;
  t->module_SetOsdColor = push_PtrNop;
  t->module_SetOsdTitle = push_PtrNop;
  t->module_SetOsdTime = push_PtrNop;
  t->module_SetOsdChannnelTitlePara = push_PtrNop;
  t->module_SetOsdChannnelTitleEnable = push_PtrNop;
  t->module_SetOsdTimePara = push_PtrNop;
  t->module_SetOsdTimeEnable = push_PtrNop;
  t->module_SetOsdLogPara = push_PtrNop;
  t->module_SetOsdLogEnable = push_PtrNop;
  t->module_SetOsdTextPara = push_PtrNop;
  t->module_SetOsdTextEnable = push_PtrNop;
  t->module_SetInportEnable = push_PtrNop;
  t->module_SetInputAlarmMode = push_PtrNop;
  t->module_SetAlarmVideoLostEnanle = push_PtrNop;
  t->module_SetMotionAlarmEnable = push_PtrNop;
  t->module_SetMotionAlarmThreshold = push_PtrNop;
  t->module_SetMotionAlarmArea = push_PtrNop;
  // The only route to push_SetVdecStandard, which has no entry of its own here.
  t->module_SetAttribute = push_SetAttribute;
  t->module_ForceIFrame = push_ForceIFrame;
  t->module_PtzContorl = push_PtzContorl;
  t->module_Talk = push_Talk;
  t->module_SendTalkData = push_SendTalkData;
  t->module_GetAttribute = push_GetAttribute;
  t->module_SetMoudAttribute = push_SetMoudAttribute;
  t->module_SerchNvs = push_SearchNvs;
  t->module_StopSerchNvs = push_StopSearchNvs;
  t->module_GetDebug = push_GetDebug;
  t->module_GetNetCost = push_GetNetCost;
  t->module_SetEncrypt = push_PtrNop;
}
