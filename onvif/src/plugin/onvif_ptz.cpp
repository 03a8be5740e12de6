// The PTZ slot: movement, focus, auxiliary and preset codes to the camera,
// a one-second repeat filter, and the preset-tour editor the recorder's
// menu drives with reserved preset numbers.
#define ONVIF_SRC "onvif_ptz"
#include "plugin/onvif_ptz.h"

#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>

#include "plugin/onvif_device.h"
#include "plugin/onvif_report.h"

namespace onvif {

namespace {

// Reserved preset numbers of the tour editor.
const int kSelectRoute = 80;   // with code 25: the next preset is the tour number
const int kCommit = 83;        // with code 28: the next preset is the dwell time
const int kAddPoints = 84;     // with code 28: presets called from now on are points
const int kStartTour = 86;     // with code 28
const int kEndOrStop = 96;     // ends adding points, else stops the tour
const int kStartTour2 = 97;    // with code 25
const int kPointSpeed = 50;
const uint32_t kRepeatMs = 1000;

// One editor serves the whole process, so its state is shared by all channels and touched only
// under lock. The selected route outlives a commit: it stays until another selection or a reset.
struct TourEditor {
  std::mutex lock;
  int lastPreset = 0;
  int routePending = 0;
  int route = 0;  // 1..8, 0 none
  int adding = 0;
  // Index of the last point added, not a count: after three points it is 2, and the dwell loop
  // runs from 0 to 2.
  int pointNum = 0;
  int commitPending = 0;
  TPtzTour table[ONVIF_PTZ_TOURS];
};

TourEditor &Editor() {
  static TourEditor e;
  return e;
}

// Runs one camera operation and folds its result: 0 stays 0, any other result becomes
// ONVIF_PTZ_REFUSED, and a code without a case gives -1. Callers must not hold the editor's lock,
// as the operation may wait for the camera.
int Dispatch(TVChan *c, TPtzCmd *r) {
  int rc;
  const char *what;
  switch (r->m_iPtzCode) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case PTZ_ZOOM_IN: case PTZ_ZOOM_OUT:
      rc = onvif_ContinuousMove(c, r);
      what = "onvif_ContinuousMove";
      break;
    case PTZ_STOP: case PTZ_STOP2:
      rc = onvif_PtzStop(c);
      what = "onvif_PtzStop";
      break;
    case PTZ_FOCUS_NEAR: case PTZ_FOCUS_FAR:
      rc = onvif_ImageMove(c, r);
      what = "onvif_ImageMove";
      break;
    case PTZ_FOCUS_STOP:
      rc = onvif_ImageStop(c);
      what = "onvif_ImageStop";
      break;
    case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case PTZ_AUX_ASS_ON: case PTZ_AUX_ASS_OFF:
      rc = onvif_SendAuxiliaryCommand(c, r);
      what = "onvif_SendAuxiliaryCommand";
      break;
    case PTZ_GOTO_PRESET:
      // A preset command with zero m_iSpeedX counts as done without asking the camera.
      if (r->m_iSpeedX == 0) return 0;
      rc = onvif_GotoPreset(c, r);
      what = "onvif_GotoPreset";
      break;
    case PTZ_SET_PRESET:
      if (r->m_iSpeedX == 0) return 0;
      rc = onvif_SetPreset(c, r);
      what = "onvif_SetPreset";
      break;
    default:
      return -1;
  }
  if (rc == 0) return 0;
  ONVIF_LOG(ONVIF_LOG_ERROR, "%s error!\n", what);
  return ONVIF_PTZ_REFUSED;
}

}  // namespace

// Wraps about every 49.7 days, so compare two readings only by unsigned subtraction.
uint32_t GetTickMs(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

namespace {
std::atomic<uint32_t (*)(void)> g_repeatClock{GetTickMs};
}  // namespace

void PtzRepeatClockSet(uint32_t (*clock)(void)) { g_repeatClock.store(clock ? clock : GetTickMs); }

// The last code and time of the repeat filter live in each channel and are not cleared here.
void PtzTourEditorReset(void) {
  TourEditor &e = Editor();
  std::lock_guard<std::mutex> hold(e.lock);
  e.lastPreset = e.routePending = e.route = e.adding = e.pointNum = e.commitPending = 0;
  memset(e.table, 0, sizeof(e.table));
}

// Takes a command through the repeat filter, then the editor's states, and passes on to Dispatch
// what neither consumed. Answers 0 for a dropped or consumed command, -1 for one it cannot take,
// otherwise Dispatch's result.
int nvs_PtzContorl(void *h, int format, int reserved, int comNum, void *record) {
  TVChan *c = static_cast<TVChan *>(h);
  TNvsCtrl *d = inner_ChanDevice(c);
  if (!c || !d || d->m_iNvsType == 1) return -1;
  TPtzCmd *r = static_cast<TPtzCmd *>(record);
  // Written under the channel's lock, read atomically.
  const int state = ConnectState(c);
  if (state != 2 || !r || r->m_iPtzCode == PTZ_INVALID) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "NULL pChan=%p,iFormat=%d,ComNum=%d,ptProtocolData=%p\n", h, format, comNum, record);
    return -1;
  }
  (void)reserved;
  ONVIF_LOG(ONVIF_LOG_INFO, "##########ptProtocolData->m_iPtzCode %d\n", r->m_iPtzCode);
  ONVIF_LOG(ONVIF_LOG_INFO, "##########ptProtocolData->m_iSpeedX %d\n", r->m_iSpeedX);
  ONVIF_LOG(ONVIF_LOG_INFO, "##########ptProtocolData->m_iSpeedY %d\n", r->m_iSpeedY);
  ONVIF_LOG(ONVIF_LOG_INFO, "##########ptProtocolData->m_iPreset %d(%x)\n", r->m_iPreset, r->m_iPreset);
  TourEditor &e = Editor();
  std::unique_lock<std::mutex> hold(e.lock);
  const uint32_t now = g_repeatClock.load()();
  // Unsigned subtraction holds across the wrap: last 4294967000 and now 200 give 496 ms, a repeat.
  // Exactly 1000 ms still counts as one. Speeds are not compared, but one above 31 bypasses the
  // filter, and so does a pending commit, whose dwell value may equal the preset just sent. A
  // dropped repeat leaves the stored time alone, so a held key gets through again after a second.
  if (r->m_iPtzCode == c->m_iPtzLastCode && now - c->m_uiPtzLastMs <= kRepeatMs && r->m_iPreset == e.lastPreset &&
      r->m_iSpeedX <= 31 && r->m_iSpeedY <= 31 && !e.commitPending) {
    ONVIF_LOG(ONVIF_LOG_TRACE, "return!!!\n");
    return 0;
  }
  c->m_iPtzLastCode = r->m_iPtzCode;
  c->m_uiPtzLastMs = now;
  e.lastPreset = r->m_iPreset;
  const int code = r->m_iPtzCode, preset = r->m_iPreset;
  if (code == PTZ_GOTO_PRESET && preset == kSelectRoute && !e.routePending) {
    ONVIF_LOG(ONVIF_LOG_INFO, "0x50 == ptProtocolData->m_iPreset\n");
    e.routePending = 1;
    return 0;
  }
  // The command after the selection is consumed whatever its code. Preset 3 selects table[2]; 0 or
  // 9 selects no tour, which turns the route-dependent steps off.
  if (e.routePending) {
    e.route = preset >= 1 && preset <= ONVIF_PTZ_TOURS ? preset : 0;
    ONVIF_LOG(ONVIF_LOG_INFO, "iPtzCruiseRoute = %d\n", e.route);
    e.routePending = 0;
    return 0;
  }
  // Without a selected tour these two numbers are ordinary presets and can reach the camera.
  if (e.route) {
    if (code == PTZ_SET_PRESET && preset == kAddPoints) {
      e.adding = 1;
      e.table[0].m_iChan = c->m_iChan;
      ONVIF_LOG(ONVIF_LOG_INFO, "ptVChan->m_iChan = %d\n", c->m_iChan);
      return 0;
    }
    if (code == PTZ_SET_PRESET && preset == kCommit) {
      e.commitPending = 1;
      return 0;
    }
  }
  // While adding, preset 96 ends the list instead of stopping a tour. Movement codes fall through,
  // so the camera can still be steered between points.
  if (e.adding) {
    if (preset == kEndOrStop) {
      e.adding = 0;
      ONVIF_LOG(ONVIF_LOG_INFO, "iSetPtzCruiseRoutePointStart = 0\n");
      return 0;
    }
    if (code == PTZ_GOTO_PRESET) {
      if (e.route) {
        TPtzTour &t = e.table[e.route - 1];
        // A full tour ignores further points but still answers 0. On an empty tour preset 5 fills
        // point 0 with {5, 50}, leaving pointNum 0 and m_iPointNum 1.
        if (t.m_iPointNum < ONVIF_PTZ_TOUR_POINTS) {
          t.m_iEnable = 1;
          t.m_iPoint[t.m_iPointNum][0] = preset;
          t.m_iPoint[t.m_iPointNum][1] = kPointSpeed;
          e.pointNum = t.m_iPointNum++;
          ONVIF_LOG(ONVIF_LOG_INFO, "iPointNum = %d\n", e.pointNum);
        }
      }
      return 0;
    }
  }
  // With no tour selected, the command falls through to the camera as a plain preset.
  if ((code == PTZ_SET_PRESET && preset == kStartTour) ||
      (!e.adding && code == PTZ_GOTO_PRESET && preset == kStartTour2)) {
    if (e.route) {
      ONVIF_LOG(ONVIF_LOG_INFO, "onvif_PtzPresetToursOperate start!\n");
      const int tour = e.route;
      // The tour number is copied first, and the lock released so that a slow camera does not hold
      // up other channels.
      hold.unlock();
      onvif_PtzPresetToursOperate(c, tour, 0);
      return 0;
    }
  } else if (!e.adding && preset == kEndOrStop && e.route) {
    ONVIF_LOG(ONVIF_LOG_INFO, "onvif_PtzPresetToursOperate stop!\n");
    const int tour = e.route;
    hold.unlock();
    onvif_PtzPresetToursOperate(c, tour, 1);
    return 0;
  }
  if (e.commitPending) {
    // A new selection made after the commit can leave route at 0, hence the guarded index.
    TPtzTour &t = e.table[e.route > 0 ? e.route - 1 : 0];
    if (e.route && t.m_iEnable)
      for (int i = 0; i <= e.pointNum && i < ONVIF_PTZ_TOUR_POINTS; ++i) t.m_iPoint[i][2] = preset;
    // One commit per edit: the table waits for the last tour, but the
    // camera's PTZ keeps working meanwhile.
    e.commitPending = 0;
    // Commits for tours 1 to 7 only store the dwell time; the one for tour 8 sends all eight tours
    // together.
    if (e.route != ONVIF_PTZ_TOURS) {
      ONVIF_LOG(ONVIF_LOG_INFO, "iPtzCruiseRoute < GUI_PTZ_MAX_ROUTE_PER_CHN\n");
      return 0;
    }
    ONVIF_LOG(ONVIF_LOG_INFO, "onvif_SetPtzCruiseRoute\n");
    TPtzTour table[ONVIF_PTZ_TOURS];
    // Copied and emptied under the lock, so points keyed in during the exchange start a fresh
    // table. A failed send is only logged, and the edits are no longer held here.
    memcpy(table, e.table, sizeof(table));
    memset(e.table, 0, sizeof(e.table));
    hold.unlock();
    if (onvif_SetPtzPresetTours(c, table) != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_SetPtzPresetTours error!\n");
    return 0;
  }
  hold.unlock();
  ONVIF_LOG(ONVIF_LOG_TRACE, "Get out of preset tours seting!\n");
  return Dispatch(c, r);
}

}  // namespace onvif
