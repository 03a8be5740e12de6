// Channel attribute setting: one table row per known id says where the value
// goes (a module slot, the plug-in's attribute slot, a plug-in command, or a
// handler of the manager's own) and what state the channel must be in. Ids
// without a row go to the plug-in's attribute slot unchanged.
#include <cstdio>
#include <cstring>

#include "feedbay_internal.h"
#include "qx_log.h"

// The arguments are evaluated only while qx_GetLogmanEnable() answers non-zero, so they must not
// carry side effects the code relies on. With logging off the whole expression is just -1.
#define LOGI(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_INFO, __VA_ARGS__) : -1)
#define LOGE(...) \
  (qx_GetLogmanEnable() ? qx_printftomem(nullptr, FEEDBAY_LOG, QX_LOG_ERROR, __VA_ARGS__) : -1)

namespace {

// Tested by guard_passes before the handler runs. A handler behind kNone can therefore be entered
// with a null module or handle and in whatever state the channel is.
enum Guard : uint8_t {
  kNone,       // the handler checks what it needs
  kLinked,     // plug-in table and handle
  kConnected,  // linked and state 2
  kActive,     // linked and state 1 or 2
};

// Bits of Row::flags. kNeedValue is tested in run_row ahead of the guard. kStreamBit matters only
// to int_slot and attr; the other handlers ignore it, so setting it on a ptr_slot or cmd row
// changes nothing.
enum Flag : uint8_t {
  kNeedValue = 1,  // a NULL value is refused
  kStreamBit = 2,  // the second stream sets bit 31 of the value
};

// Declared ahead because the two types refer to each other: Call points at its Row, and Row holds
// a Handler that takes a Call.
struct Row;
// The guard and the handler use the plug-in and handle held for the call
// (SlotLink): a disconnect waits for the call before it lets the plug-in go
// of the handle.
struct Call {
  TIpChan *chan;
  void *value;
  // With the second-stream offset already taken off, so handlers compare it directly with the
  // CHN_ATTR ids.
  int id;       // the working id
  bool second;  // the id carried the second-stream offset
  const Row *row;
  // Taken from the SlotLink, or from the channel itself when the link holds nothing. It may be
  // null, which only the guarded rows rule out before their handler runs.
  NvsModule *module;
  void *handle;
};
using Handler = int (*)(const Call &);

// Filled by position in kRows, so a new or moved field means touching each row there.
struct Row {
  int id;
  Guard guard;
  uint8_t flags;
  Handler run;
  // The real signature is lost here and has to be restored before the call. The row's handler
  // decides which one: int_slot calls it as IntSlot, ptr_slot as PtrSlot. The compiler cannot
  // notice a row that pairs a function with the wrong handler.
  void (*slot)();    // module slot wrapper for the slot rows
  // The handler gives it its meaning: attr sends it as the attribute id, cmd as the command id,
  // and the two OSD handlers put it in their record. Slot rows leave it 0.
  int fwdId;         // attribute or command id, OSD kind
  const char *name;  // for log lines
};

using IntSlot = int (*)(NvsModule *, void *, int);
using PtrSlot = int (*)(NvsModule *, void *, void *);

// Integer settings travel inside the pointer itself, so nothing is dereferenced and a NULL value
// simply reads as 0. Only the low 32 bits survive.
int as_int(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }
// An int passed here is sign-extended to pointer width: 0x80000019 becomes 0xFFFFFFFF80000019 on a
// 64-bit platform, and as_int turns that back into the same int.
void *as_ptr(intptr_t v) { return reinterpret_cast<void *>(v); }
int state(const TIpChan *c) { return c->m_iSata.load(); }

// The value with bit 31 set for the second stream, where the row asks.
int stream_value(const Call &k) {
  // Done in unsigned arithmetic because bit 31 is the sign bit of an int. A frame rate of 25
  // (0x19) goes out as 0x80000019 for the second stream and as 0x19 for the first.
  uint32_t v = static_cast<uint32_t>(as_int(k.value));
  if (k.second && (k.row->flags & kStreamBit)) v |= CHN_ATTR_STREAM2_BIT;
  return static_cast<int>(v);
}

int int_slot(const Call &k) {
  return reinterpret_cast<IntSlot>(k.row->slot)(k.module, k.handle, stream_value(k));
}

// The pointer goes on as the caller gave it, NULL included, because no ptr_slot row sets
// kNeedValue.
int ptr_slot(const Call &k) {
  return reinterpret_cast<PtrSlot>(k.row->slot)(k.module, k.handle, k.value);
}

// The id sent may differ from the id looked up: CHN_ATTR_VDEC_STANDARD_SET goes out as
// CHN_ATTR_VDEC_STANDARD. A row with kStreamBit has its value squeezed through an int, so the flag
// suits integer settings only; a real pointer would lose its upper half on a 64-bit platform.
int attr(const Call &k) {
  void *v = (k.row->flags & kStreamBit) ? as_ptr(stream_value(k)) : k.value;
  return feedbay_module_SetAttribute(k.module, k.handle, k.row->fwdId, v);
}

int cmd(const Call &k) {
  return feedbay_module_DoCmd(k.module, k.handle, k.row->fwdId, k.value);
}

// OSD position: the caller's first three words, then the OSD kind.
int osd_display(const Call &k) {
  // The OSD position rows carry no kNeedValue flag, so NULL has to be caught before the copy.
  if (k.value == nullptr) return -1;
  int32_t rec[4];
  // The caller must supply at least 12 readable bytes. The kind goes into a local fourth word, so
  // the caller's record is neither read further nor changed.
  std::memcpy(rec, k.value, 12);
  rec[3] = k.row->fwdId;
  return feedbay_module_SetOsdDisplay(k.module, k.handle, rec);
}

// The colour is the value itself, not a pointer to it, so NULL means colour 0. Kinds are numbered
// differently from osd_display: the title is 1 and the time 2 here, but 2 and 1 there. The name is
// logged without a check, so each osd_color row needs one.
int osd_color(const Call &k) {
  LOGI("%s  \n", k.row->name);
  int32_t rec[2] = {k.row->fwdId, as_int(k.value)};
  return feedbay_module_SetOsdColor(k.module, k.handle, rec);
}

int motion_enable(const Call &k) {
  // The intake stores the camera's answer from a plug-in thread.
  k.chan->m_iMDAlarmEnable.store(as_int(k.value));
  // The same test as kConnected, made here because the wish must be stored first. With that guard
  // on the row, a channel that is not connected would lose the setting; now it is kept although
  // the call answers -1.
  if (k.module == nullptr || k.handle == nullptr || state(k.chan) != 2) return -1;
  return feedbay_module_SetMotionAlarmEnable(k.module, k.handle, k.value);
}

// Plug-in 1 (the ONVIF plug-in) takes an option mask for all its channels.
int onvif_param(const Call &k) {
  LOGI("%s, %d,  _pValue = %p\n", "inner_SetOnvifParam", __LINE__, k.value);
  // The count is checked before the entry is read, so with a single plug-in loaded the request is
  // refused. The channel's own module and handle play no part.
  NvsModule *m = gIpChanMan.m_iModuleNum > 1 ? gIpChanMan.m_pModule[1] : nullptr;
  if (k.value == nullptr || m == nullptr || m->module_DoCmd == nullptr) return -1;
  // The handle is null because the command addresses the plug-in as a whole, not one of its
  // connections.
  int r = feedbay_module_DoCmd(m, nullptr, CHN_ATTR_ONVIF_PARAM, k.value);
  LOGI("%s, %d, iRet = %d _iCid = %#x _pArg = %p\n", "inner_SetOnvifParam", __LINE__, r,
       CHN_ATTR_ONVIF_PARAM, k.value);
  return r;
}

// These ids need a row even though nothing happens: without one, feedbay_SetSetAttribute would
// pass them on to the plug-in.
int nothing(const Call &) { return 0; }

// Stream decryption password, kept for the next connection; never logged.
int vdec_password(const Call &k) {
  if (k.value == nullptr) return -1;
  const char *text = static_cast<const char *>(k.value);
  TIpChan *c = k.chan;
  FieldLock f(c);  // the preview decrypts with it
  // Cleared first so that a shorter password leaves no tail of the longer one before it. The two
  // copies have different limits: of a 30-character text, m_FeedbayInfor takes the first 20 bytes
  // and m_FeedbayMsg all 30.
  std::memset(c->m_FeedbayInfor.m_strVdecPsw, 0, sizeof c->m_FeedbayInfor.m_strVdecPsw);
  std::memcpy(c->m_FeedbayInfor.m_strVdecPsw, text, strnlen(text, 20));
  std::memset(c->m_FeedbayMsg.m_strVdecPsw, 0, sizeof c->m_FeedbayMsg.m_strVdecPsw);
  std::memcpy(c->m_FeedbayMsg.m_strVdecPsw, text, strnlen(text, 40));
  return 0;
}

// One interval for the whole process, not per channel: the last caller wins, whichever channel it
// named. The relaxed store keeps the word whole but orders nothing else around it.
int vlost_interval(const Call &k) {
  __atomic_store_n(&g_iVLostCnt, as_int(k.value), __ATOMIC_RELAXED);
  LOGI("%s %d g_iVLostCnt=%d", "inner_SetAlarmVideoLostTimeInternel", __LINE__, as_int(k.value));
  return 0;
}

int alarm_word(const Call &k) {
  if (k.value == nullptr) return -1;
  int32_t w;
  // Copied bytewise, so the caller's word need not be aligned. The line below picks the target by
  // id, and any id other than CHN_ATTR_ALARM_WORD_258 lands in m_iAlarm259; a third row using this
  // handler would need its own case.
  std::memcpy(&w, k.value, sizeof w);
  (k.id == CHN_ATTR_ALARM_WORD_258 ? k.chan->m_iAlarm258 : k.chan->m_iAlarm259).store(w);
  return 0;
}

int preview_prefer(const Call &k) {
  k.chan->m_iPreviewPrefer.store(as_int(k.value));
  // Each new preference also resets the mate, even when the preference itself has not changed.
  k.chan->m_iPreviewPreferMate.store(0);
  LOGI("%s, %d, m_iPreviewPrefer = %d", "inner_SetPreviewPrefer", __LINE__, as_int(k.value));
  return 0;
}

int video_abstract(const Call &k) {
  // Checked before the store, so a refused value such as 2 leaves the earlier setting in place.
  // NULL reads as 0 and is accepted.
  const int v = as_int(k.value);
  if (v != 0 && v != 1) {
    LOGE("Error. -[%s:%d]-pIpChan=%p,iEn=%d", "inner_SetVideoAbstractEn", __LINE__,
         static_cast<void *>(k.chan), v);
    return -1;
  }
  k.chan->m_iVideoAbstract.store(v);
  return 0;
}

int word_1071(const Call &k) {
  k.chan->m_iWord1071.store(as_int(k.value));
  LOGI("%s %d PVOID_2_INT32(_pValue) is %d", __func__, __LINE__, as_int(k.value));
  return 0;
}

// Gives the wrappers of both signatures one type so that they fit Row::slot.
#define SLOT(fn) reinterpret_cast<void (*)()>(&fn)

// Ids handled by inner_VcaSetting or inner_StreamSetting never get this far when they come through
// feedbay_SetSetAttribute. Each id may appear once, since find_row stops at the first match. A
// name turns on the log lines of run_row; leave it null to keep a setting out of them.
const Row kRows[] = {
    // Encoder and stream values.
    {CHN_ATTR_INPUT_NORM, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetInputNorm), 0, "inner_SetInputNorm"},
    {CHN_ATTR_FRAME_RATE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetFrameRate), 0, nullptr},
    {CHN_ATTR_IFRAME_RATE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetIFrameRate), 0, nullptr},
    {CHN_ATTR_VIDEO_QUALITY, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetVideoQuality), 0, nullptr},
    {CHN_ATTR_VENC_TYPE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetVencType), 0, nullptr},
    {CHN_ATTR_ENCODE_TYPE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetEncodeType), 0, nullptr},
    {CHN_ATTR_BIT_RATE, kLinked, kStreamBit, int_slot, SLOT(feedbay_module_SetBitRate), 0, nullptr},
    {CHN_ATTR_STREAM_TYPE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetStreamType), 0, nullptr},
    {CHN_ATTR_AUDIO_ENC_TYPE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetAideoEnType), 0, nullptr},
    {CHN_ATTR_VIDEO_PROFILE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetVideoProfile), 0, nullptr},
    {CHN_ATTR_AUDIO_SAMPLE, kConnected, kStreamBit, int_slot, SLOT(feedbay_module_SetAudioSample), 0, nullptr},
    {CHN_ATTR_VDEC_STANDARD_SET, kConnected, 0, attr, nullptr, CHN_ATTR_VDEC_STANDARD, nullptr},
    {CHN_ATTR_PARAM_13_SET, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_13, nullptr},
    {CHN_ATTR_VIDEO_PARA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetVideoPara), 0, "inner_SetVideoPara"},
    {CHN_ATTR_COLOR_TO_GRAY, kConnected, 0, int_slot, SLOT(feedbay_module_SetColorToGray), 0, "inner_SetColorToGray"},
    {CHN_ATTR_ENCODER_RECORD, kConnected, 0, attr, nullptr, CHN_ATTR_ENCODER_RECORD, nullptr},
    {CHN_ATTR_PARAM_80, kConnected, kStreamBit, attr, nullptr, CHN_ATTR_PARAM_80, nullptr},
    // OSD, privacy cover and alarm settings.
    {CHN_ATTR_OSD_TITLE_ENABLE, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdChannnelTitleEnable), 0, nullptr},
    {CHN_ATTR_OSD_TITLE_PARA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdChannnelTitlePara), 0, nullptr},
    {CHN_ATTR_OSD_TITLE_POS, kConnected, 0, osd_display, nullptr, 2, nullptr},
    {CHN_ATTR_OSD_TITLE, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdTitle), 0, nullptr},
    {CHN_ATTR_OSD_TITLE_COLOR, kConnected, 0, osd_color, nullptr, 1, "inner_SetOsdChannnelTitleColor"},
    {CHN_ATTR_OSD_TIME_ENABLE, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdTimeEnable), 0, nullptr},
    {CHN_ATTR_OSD_TIME_PARA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdTimePara), 0, nullptr},
    {CHN_ATTR_OSD_TIME_POS, kConnected, 0, osd_display, nullptr, 1, nullptr},
    {CHN_ATTR_OSD_TIME, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdTime), 0, nullptr},
    {CHN_ATTR_OSD_TIME_COLOR, kConnected, 0, osd_color, nullptr, 2, "inner_SetOsdChannnelTimeColor"},
    {CHN_ATTR_OSD_TEXT_ENABLE, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdTextEnable), 0, nullptr},
    {CHN_ATTR_OSD_TEXT_PARA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdTextPara), 0, nullptr},
    {CHN_ATTR_OSD_TEXT_COLOR, kConnected, 0, osd_color, nullptr, 4, "inner_SetOsdChannnelTextColor"},
    {CHN_ATTR_OSD_LOGO_PARA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetOsdLogPara), 0, nullptr},
    {CHN_ATTR_COVER_AREA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetVideoCovArea), 0, nullptr},
    {CHN_ATTR_MOTION_ENABLE, kNone, 0, motion_enable, nullptr, 0, nullptr},
    {CHN_ATTR_MOTION_THRESHOLD, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetMotionAlarmThreshold), 0, nullptr},
    {CHN_ATTR_MOTION_AREA, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetMotionAlarmArea), 0, nullptr},
    {CHN_ATTR_VLOST_ENABLE, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetAlarmVideoLostEnanle), 0, nullptr},
    {CHN_ATTR_ALARM_IN_ENABLE, kConnected, 0, ptr_slot, SLOT(feedbay_module_SetInportEnable), 0, nullptr},
    // Camera features through the plug-in's attribute slot, under their own id.
    {CHN_ATTR_PARAM_40, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_40, nullptr},
    {CHN_ATTR_PARAM_41, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_41, nullptr},
    {CHN_ATTR_PARAM_42, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_42, nullptr},
    {CHN_ATTR_AUTO_REBOOT, kConnected, 0, attr, nullptr, CHN_ATTR_AUTO_REBOOT, "inner_SetIpcAutoReboot"},
    {CHN_ATTR_PARAM_49, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_49, nullptr},
    {CHN_ATTR_SENSOR_SPIN, kConnected, 0, attr, nullptr, CHN_ATTR_SENSOR_SPIN, "inner_SetSensorSpin"},
    {CHN_ATTR_PASSWORD_RECOVER, kConnected, 0, attr, nullptr, CHN_ATTR_PASSWORD_RECOVER, "channel_SetIpcPasswordRecover"},
    {CHN_ATTR_PARAM_142, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_142, nullptr},
    {CHN_ATTR_PARAM_203, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_203, nullptr},
    {CHN_ATTR_MD_CAR_ENABLE, kActive, kNeedValue, attr, nullptr, CHN_ATTR_MD_CAR_ENABLE, "inner_SetIpcMDCarEnable"},
    {CHN_ATTR_PARAM_230, kConnected, 0, attr, nullptr, CHN_ATTR_PARAM_230, nullptr},
    {CHN_ATTR_3D_POS, kActive, kNeedValue, attr, nullptr, CHN_ATTR_3D_POS, "inner_SetIPC3DPos"},
    {CHN_ATTR_INSTANT_BRIGHTNESS, kConnected, kNeedValue, attr, nullptr, CHN_ATTR_INSTANT_BRIGHTNESS, "Channel_SetCameraFrthwithBrightness"},
    {CHN_ATTR_GUARD_VOLUME, kActive, kNeedValue, attr, nullptr, CHN_ATTR_GUARD_VOLUME, "inner_SetIpcGuardVolPara"},
    {CHN_ATTR_PLAY_AUDIO, kActive, kNeedValue, attr, nullptr, CHN_ATTR_PLAY_AUDIO, "inner_SetPlayAudio"},
    {CHN_ATTR_LASER, kConnected, 0, attr, nullptr, CHN_ATTR_LASER, "inner_SetIpcEnLaser"},
    {CHN_ATTR_WHITE_LIGHT, kConnected, 0, attr, nullptr, CHN_ATTR_WHITE_LIGHT, "inner_SetIpcEnWL"},
    {CHN_ATTR_C2B_WLC, kLinked, 0, attr, nullptr, CHN_ATTR_C2B_WLC, "inner_SetIpcC2BWLC"},
    {CHN_ATTR_IR_LAMP_PARA, kConnected, 0, attr, nullptr, CHN_ATTR_IR_LAMP_PARA, "inner_SetIpcInfraredLampPara"},
    {CHN_ATTR_IR_LAMP_CONTROL, kConnected, 0, attr, nullptr, CHN_ATTR_IR_LAMP_CONTROL, "inner_SetIpcInfraredLampControl"},
    {CHN_ATTR_VOICE_TIME, kConnected, 0, attr, nullptr, CHN_ATTR_VOICE_TIME, "inner_SetIpcEnVoiceTime"},
    {CHN_ATTR_FILL_LIGHT_MODE, kConnected, 0, attr, nullptr, CHN_ATTR_FILL_LIGHT_MODE, "inner_SetIpcFillLight_Mode"},
    {CHN_ATTR_VIDEO_HD_MODE, kConnected, 0, attr, nullptr, CHN_ATTR_VIDEO_HD_MODE, "inner_SetIpcVideoHDPara_Mode"},
    {CHN_ATTR_SMART_CHANNEL, kConnected, kNeedValue, attr, nullptr, CHN_ATTR_SMART_CHANNEL, "smart-alert channel"},
    {CHN_ATTR_SMART_PERIMETER, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_PERIMETER, nullptr},
    {CHN_ATTR_SMART_TRIPWIRE, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_TRIPWIRE, nullptr},
    {CHN_ATTR_SMART_ALARM_LINK, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_ALARM_LINK, nullptr},
    {CHN_ATTR_SMART_SCHEDULE, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_SCHEDULE, nullptr},
    {CHN_ATTR_SMART_EVENT_ENABLE, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_EVENT_ENABLE, nullptr},
    {CHN_ATTR_SMART_SCENE_TIME, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_SCENE_TIME, nullptr},
    {CHN_ATTR_SMART_TEMPLATE, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_TEMPLATE, nullptr},
    {CHN_ATTR_SMART_LINE_DRAW, kConnected, 0, attr, nullptr, CHN_ATTR_SMART_LINE_DRAW, nullptr},
    {CHN_ATTR_ACTIVATION_STATE, kLinked, 0, attr, nullptr, CHN_ATTR_ACTIVATION_STATE, nullptr},
    {CHN_ATTR_DZ_PARAM, kConnected, 0, attr, nullptr, CHN_ATTR_DZ_PARAM, "inner_SetDZParam"},
    {CHN_ATTR_DZ_PARAM_QUERY, kConnected, 0, attr, nullptr, CHN_ATTR_DZ_PARAM_QUERY, "inner_SetDZParamQuery"},
    // Plug-in commands.
    {CHN_ATTR_AUTO_TEST, kActive, 0, cmd, nullptr, CHN_ATTR_AUTO_TEST, nullptr},
    {CHN_ATTR_VCA_SUSPEND, kConnected, 0, cmd, nullptr, CHN_ATTR_VCA_SUSPEND, nullptr},
    {CHN_ATTR_GET_DATA_PARA, kConnected, 0, cmd, nullptr, CHN_ATTR_GET_DATA_PARA, "inner_SetGetDataPara"},
    {CHN_ATTR_ONVIF_PARAM, kNone, 0, onvif_param, nullptr, 0, nullptr},
    // Kept by the manager.
    {CHN_ATTR_IGNORED_60, kNone, 0, nothing, nullptr, 0, nullptr},
    {CHN_ATTR_IGNORED_400, kNone, 0, nothing, nullptr, 0, nullptr},
    {CHN_ATTR_VDEC_PASSWORD, kNone, 0, vdec_password, nullptr, 0, nullptr},
    {CHN_ATTR_VLOST_INTERVAL, kNone, 0, vlost_interval, nullptr, 0, nullptr},
    {CHN_ATTR_ALARM_WORD_258, kNone, 0, alarm_word, nullptr, 0, nullptr},
    {CHN_ATTR_ALARM_WORD_259, kNone, 0, alarm_word, nullptr, 0, nullptr},
    {CHN_ATTR_PREVIEW_PREFER, kNone, 0, preview_prefer, nullptr, 0, nullptr},
    {CHN_ATTR_VIDEO_ABSTRACT, kNone, 0, video_abstract, nullptr, 0, nullptr},
    {CHN_ATTR_PARAM_1071, kNone, 0, word_1071, nullptr, 0, nullptr},
};

#undef SLOT

const Row *find_row(int id) {
  for (const Row &r : kRows)
    if (r.id == id) return &r;
  // Null is an ordinary answer: feedbay_SetSetAttribute then uses the plug-in's attribute slot,
  // while direct relies on never getting it.
  return nullptr;
}

bool guard_passes(const Row &r, const Call &k) {
  if (r.guard == kNone) return true;
  if (k.module == nullptr || k.handle == nullptr) return false;
  // Read once, so both comparisons for kActive judge the same state even if another thread changes
  // it meanwhile.
  const int s = state(k.chan);
  if (r.guard == kConnected) return s == 2;
  if (r.guard == kActive) return s == 1 || s == 2;
  // Left for kLinked: with plug-in and handle present, any state will do.
  return true;
}

// A row's handler behind its guard; -1 when refused.
int run_row(const Row &r, TIpChan *chan, void *value, int id, bool second) {
  // osd_color writes its own line, so its rows are left out here to avoid logging the call twice.
  if (r.name != nullptr && r.run != osd_color)
    LOGI("%s: %d _pIpChan = %p _pValue = %p", r.name, __LINE__, static_cast<void *>(chan), value);
  if ((r.flags & kNeedValue) && value == nullptr) {
    LOGE("Error. -[%s:%d]-err para", r.name ? r.name : "feedbay_SetSetAttribute", __LINE__);
    return -1;
  }
  // Must live until the handler has returned, as it is what keeps a disconnect from taking the
  // handle away during the call.
  SlotLink link(chan);
  // When the link holds nothing, the channel's own plug-in is still filled in, so the refusal
  // below can log it. The guard tests the handle separately.
  Call k{chan, value, id, second, &r, link ? link.module : chan->m_pModule.load(), link.handle};
  if (!guard_passes(r, k)) {
    if (r.name != nullptr)
      LOGE("Error. -[%s:%d]-err ipchan state %p %p %d", r.name, __LINE__, static_cast<void *>(k.module),
           k.handle, state(chan));
    return -1;
  }
  return r.run(k);
}

// For the exported setters at the end. It skips inner_EntryChan and the two setting groups, and
// returns the handler's own result.
int direct(int id, TIpChan *chan, void *value) {
  if (chan == nullptr) {
    LOGE("%s, %d, NULL == _pIpChan", __func__, __LINE__);
    return -1;
  }
  // The row is dereferenced unchecked, so the id passed in must have one in kRows; removing such a
  // row breaks its setter. The false means these setters never mark the second stream.
  return run_row(*find_row(id), chan, value, id, false);
}

}  // namespace

int feedbay_SetSetAttribute(int iMsgID, void *value, TIpChan *chan) {
  chan = inner_EntryChan(chan);
  if (chan == nullptr) return -1;
  // An id of MSG_STREAM2_OFFSET + 5 becomes id 5 with the second stream chosen; anything below the
  // offset means the first stream.
  const bool second = iMsgID >= MSG_STREAM2_OFFSET;
  const int n = second ? iMsgID - MSG_STREAM2_OFFSET : iMsgID;
  LOGI("%s, %d, iMsgID = 0x%x, _pValue = %p", __func__, __LINE__, static_cast<unsigned>(n), value);

  bool own = false;
  // An answer of -2 means "not my id" and hands the setting on: first the VCA group, then the
  // stream group, then the table, and last the plug-in. Only the stream group and the table learn
  // which stream was meant.
  int r = inner_VcaSetting(chan, n, value, &own);
  if (r == -2) r = inner_StreamSetting(chan, n, value, second, &own);
  if (r == -2) {
    const Row *row = find_row(n);
    if (row != nullptr)
      r = run_row(*row, chan, value, n, second);
    else {
      // No guard applies to an id without a row, so it goes on whatever the channel's state. The
      // id sent has lost its stream offset and the second-stream mark is not passed along. The
      // link is held so that the handle stays usable during the call.
      SlotLink link(chan);
      r = feedbay_module_SetAttribute(chan->m_pModule.load(), link.handle, n, value);
    }
  }
  // With own set, the handler's answer reaches the host as it is. Otherwise the host gets 2 for a
  // failed activation and 1 for everything else, so a frame rate refused with -1 still ends as 1.
  if (own) return r;
  // Every failure of an activation is one (a camera that did not answer
  // too): only the plug-in's 0 is done.
  r = n == CHN_ATTR_ACTIVATE && r < 0 ? 2 : 1;
  LOGI("%s(%d),iRet=%d", __func__, __LINE__, r);
  return r;
}

// Unlike feedbay_SetSetAttribute, this and the setters below report failure directly: -1 comes
// back for a null channel or when the row's guard refuses, otherwise the plug-in wrapper's result.
int inner_SetIpcEnLaser(TIpChan *chan, void *value) { return direct(CHN_ATTR_LASER, chan, value); }
int inner_SetIpcEnWL(TIpChan *chan, void *value) { return direct(CHN_ATTR_WHITE_LIGHT, chan, value); }
// Its row asks for kLinked only, so this one is accepted before the channel reaches state 2,
// provided plug-in and handle exist.
int inner_SetIpcC2BWLC(TIpChan *chan, void *value) { return direct(CHN_ATTR_C2B_WLC, chan, value); }
// The row has no kNeedValue flag, so a NULL value is not stopped here but goes on to the plug-in
// wrapper.
int inner_SetIpcInfraredLampPara(TIpChan *chan, void *value) {
  return direct(CHN_ATTR_IR_LAMP_PARA, chan, value);
}
int inner_SetIpcInfraredLampControl(TIpChan *chan, void *value) {
  return direct(CHN_ATTR_IR_LAMP_CONTROL, chan, value);
}
int inner_SetIpcEnVoiceTime(TIpChan *chan, void *value) { return direct(CHN_ATTR_VOICE_TIME, chan, value); }
int inner_SetIpcFillLight_Mode(TIpChan *chan, void *value) {
  return direct(CHN_ATTR_FILL_LIGHT_MODE, chan, value);
}
int inner_SetIpcVideoHDPara_Mode(TIpChan *chan, void *value) {
  return direct(CHN_ATTR_VIDEO_HD_MODE, chan, value);
}
// The only one of these setters that goes out as a plug-in command, through cmd, instead of as an
// attribute.
int inner_SetGetDataPara(TIpChan *chan, void *value) {
  return direct(CHN_ATTR_GET_DATA_PARA, chan, value);
}
