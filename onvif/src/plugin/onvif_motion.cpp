// Motion slots: the switch, the threshold and the area of a channel object.
// Each works under the object's lock: the state and event threads use the
// same values.
#define ONVIF_SRC "onvif_motion"
#include "plugin/onvif_motion.h"

#include <string.h>

#include "feedbay_module.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_report.h"
#include "util/onvif_helpers.h"

namespace onvif {

namespace {

// Device record of an object that can take motion settings.
TNvsCtrl *Camera(TVChan *c) {
  TNvsCtrl *d = inner_ChanDevice(c);
  // Type 1 is what GetNvsItem gives a row reached by a stream URL rather than a camera address, so
  // such objects are turned away like those without a device.
  return d && d->m_iNvsType != 1 ? d : nullptr;
}

}  // namespace

// The scale is inverted and rounded to the nearest step: 0 gives 100, 128 gives 100 - 50 = 50, and
// 255 gives 0. Nothing is clamped, so 300 would give -18.
int MotionThresholdToSensitivity(int t) { return 100 - static_cast<int>(t / 2.55 + 0.5); }

int nvs_SetMotionAlarmEnable(void *h, void *value) {
  TVChan *c = static_cast<TVChan *>(h);
  if (!c) return -1;
  // An object that takes no motion settings counts as success here, while the threshold and area
  // slots return -1 for it.
  if (!Camera(c)) return 0;
  GuardHold hold(&c->m_tLock);
  const int on = static_cast<int>(reinterpret_cast<intptr_t>(value));
  TVideoParam *v = &c->m_tVideoParam;
  // Switching on only stores the flag; the threshold and area slots test it before they write to
  // the camera.
  if (on != v->m_iMotionDetectEnable) {
    ONVIF_LOG(ONVIF_LOG_INFO, "%p ptVChan->m_tVideoParam.m_iMotionDetectEnable = %d!\n", h, on);
    v->m_iMotionDetectEnable = on;
    if (!on) {
      memset(v->m_ucMotionArea, 0, sizeof(v->m_ucMotionArea));
      v->m_iMotionSensitivity = 0;
      unsigned char grid[ONVIF_MOTION_ROWS * ONVIF_MOTION_COLS] = {0};
      if (onvif_ModifyAnalyticsModules(c) != 0 || onvif_ModifyRules(c, grid) != 0) return -1;
      v->m_iMotionDetectEnable = 0;  // the read-back must not switch it on again
    }
  }
  ONVIF_LOG(ONVIF_LOG_INFO, "%p ptVChan->m_tVideoParam.m_iMotionDetectEnable %d\n", h, v->m_iMotionDetectEnable);
  return 0;
}

int nvs_SetMotionAlarmThreshold(void *h, void *value) {
  TVChan *c = static_cast<TVChan *>(h);
  if (!c || !Camera(c)) return -1;
  GuardHold hold(&c->m_tLock);
  const int t = static_cast<int>(reinterpret_cast<intptr_t>(value));
  ONVIF_LOG(ONVIF_LOG_INFO, " _iThreshold = %d!\n", t);
  TVideoParam *v = &c->m_tVideoParam;
  // The camera is written only while detection is on; otherwise the stored sensitivity is zeroed
  // and 0 is passed on as the threshold.
  if (v->m_iMotionDetectEnable) {
    v->m_iMotionSensitivity = MotionThresholdToSensitivity(t);
    return onvif_ModifyAnalyticsModules(c) == 0 ? 0 : -1;
  }
  v->m_iMotionSensitivity = 0;
  SendParamToIpChan(c, NVS_EVENT_ALARM, CHN_ATTR_MOTION_THRESHOLD, ONVIF_VAL(0));
  return 0;
}

int nvs_SetMotionAlarmArea(void *h, void *rec) {
  TVChan *c = static_cast<TVChan *>(h);
  if (!c || !Camera(c) || !rec) return -1;
  GuardHold hold(&c->m_tLock);
  TVideoParam *v = &c->m_tVideoParam;
  if (v->m_iMotionDetectEnable) {
    unsigned char grid[ONVIF_MOTION_ROWS * ONVIF_MOTION_COLS];
    // onvif_ModifyRules overwrites its grid with what the camera holds, so it gets a copy and the
    // caller's record, at least 18 x 22 = 396 bytes, stays unchanged.
    memcpy(grid, rec, sizeof(grid));
    return onvif_ModifyRules(c, grid) == 0 ? 0 : -1;
  }
  memset(v->m_ucMotionArea, 0, sizeof(v->m_ucMotionArea));
  SendParamToIpChan(c, NVS_EVENT_ALARM, CHN_ATTR_MOTION_AREA, v->m_ucMotionArea);
  return 0;
}

}  // namespace onvif
