// Module-level state of the plug-in shared by the engine and the handlers.
#include <atomic>

#include "base/module_state.h"
#include "device/device.h"

namespace qxravlon {

// Holds the module table and a few atomic words through which the entry code and other threads
// pass the parser frame, the hooks and the DVR mode. Init sets them while it builds the module,
// and readers take them without a lock. The name functions turn state and reason codes into text
// for the status report.
NvsModule gQxNvsModule = {};

namespace {
std::atomic<int> g_dvrMode{0};
// Held but not owned: storing a new pointer does not end the old frame, so whoever replaces it
// must do that.
std::atomic<ppf_frame *> g_frame{nullptr};
std::atomic<NvsLogonHook> g_logonHook{nullptr};
std::atomic<NvsResetHook> g_resetHook{nullptr};
}  // namespace

int nvs_GetNvsNum(void) { return gQxNvsModule.m_iNum; }

int nvs_IsDvrMode(void) { return g_dvrMode.load(); }
// Any non-zero value is stored as 1, so setting 5 reads back as 1.
void nvs_SetDvrMode(int on) { g_dvrMode.store(on ? 1 : 0); }

ppf_frame *nvs_ParserFrame(void) { return g_frame.load(); }
void nvs_SetParserFrame(ppf_frame *frame) { g_frame.store(frame); }

NvsLogonHook nvs_LogonHook(void) { return g_logonHook.load(); }
NvsResetHook nvs_ResetHook(void) { return g_resetHook.load(); }

int nvs_ProtocalParse_Init(cbEvent event, NvsLogonHook logonFinished, NvsResetHook resetSession) {
  // All three are checked before anything is stored, so a refused call leaves the earlier
  // callbacks in place.
  if (!event || !logonFinished || !resetSession) return -1;
  nvs_SetEventCopy(event);
  g_logonHook.store(logonFinished);
  g_resetHook.store(resetSession);
  return 0;
}

const char *nvs_LogonStateName(int state) {
  // Indexed by the state value, so the order must follow the state numbers: 0 gives NOT_LOGON and
  // 5 LOGON_DENY. A value out of range gives an empty text, not null, which keeps it printable
  // with %s.
  static const char *const kNames[NVS_LOGON_STATE_COUNT] = {"NOT_LOGON",   "LOGON_RETRY", "LOGON_SUCCESS",
                                                            "LOGON_FAIL",  "LOGON_ING",   "LOGON_DENY"};
  return state >= 0 && state < NVS_LOGON_STATE_COUNT ? kNames[state] : "";
}

const char *nvs_FailReasonName(int reason) {
  switch (reason) {
    case CONNECTFAIL_ERRUSERPW: return "CONNECTFAIL_ERRUSERPW";
    case CONNECTFAIL_IPSHIELD: return "CONNECTFAIL_IPSHIELD";
    case CONNECTFAIL_LOCKED: return "CONNECTFAIL_LOCKED";
    case CONNECTFAIL_MAXCONNECT: return "CONNECTFAIL_MAXCONNECT";
    case CONNECTFAIL_NETERROR: return "CONNECTFAIL_NETERROR";
    case CONNECTFAIL_MAXBITRATE: return "CONNECTFAIL_MAXBITRATE";
    case CONNECT_ERR_LACK_PERFORMANCE: return "CONNECT_ERR_LACK_PERFORMANCE";
    case CONNECT_ERR_ENCODETYPE: return "CONNECT_ERR_ENCODETYPE";
    case CONNECT_ERR_ENCRYPT: return "CONNECT_ERR_ENCRYPT";
    case CONNECT_ERR_NO_CHANNEL: return "CONNECT_ERR_NO_CHANNEL";
    case CONNECT_ERR_NO_ROOM: return "CONNECT_ERR_NO_ROOM";
    // Unknown codes also give an empty text, so callers can print the result directly.
    default: return "";
  }
}

const char *nvs_DisReasonName(int reason) {
  switch (reason) {
    case DIS_REASON_NO_ERR: return "DIS_REASON_NO_ERR";
    case DIS_REASON_CONNECT_ERR: return "DIS_REASON_CONNECT_ERR";
    case DIS_REASON_LOGON_FAILD: return "DIS_REASON_LOGON_FAILD";
    case DIS_REASON_HREATBEAT_TIMEOUT: return "DIS_REASON_HREATBEAT_TIMEOUT";
    case DIS_REASON_DATA_ANALYZE_ERR: return "DIS_REASON_DATA_ANALYZE_ERR";
    case DIS_REASON_NO_STREAM: return "DIS_REASON_NO_STREAM";
    case DIS_REASON_BITRATE_OVERLOAD: return "DIS_REASON_BITRATE_OVERLOAD";
    default: return "";
  }
}

}  // namespace qxravlon
