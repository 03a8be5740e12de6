// Device messages: talk, upgrade, connection and device-state replies.
// Each row binds a keyword path (after "INNER\t") to its handler.

#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_device.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Rows are keyed by the whole tab-separated path, so one handler can serve several of them. The
// FIRST, NEXT, REPEAT, FINISH and ERROR replies of PROUPGRADE and WEBUPGRADE share handlers, and
// only their OK replies go to separate ones. A change to a shared upgrade handler therefore
// affects both kinds of upgrade.
const NvsMsgEntry kEntries[] = {
    {"PARAGET\tTALKCODER_LIST", 12, _cmd_TalkCoderList_Handle},
    {"CMD\tTALK\tBEGIN\tOK", 0, _cmd_TalkBeginOk_Handle},
    {"CMD\tTALK\tEND\tOK", 0, _cmd_TalkEnd_Handle},
    {"CMD\tTALK\tBEGIN\tERROR", 0, _cmd_TalkBeginError_Handle},
    {"CMD\tTALK\tERROR", 0, _cmd_TalkError_Handle},
    {"CMD\tCONNECTFAILED", 2, _cmd_ConnectFailed_Handle},
    {"CMD\tPROUPGRADE\tOK", 0, _cmd_ProupGradeOk_Handle},
    {"CMD\tPROUPGRADE\tFIRST", 0, _cmd_UpgradeFirst_Handle},
    {"CMD\tWEBUPGRADE\tFIRST", 0, _cmd_UpgradeFirst_Handle},
    {"CMD\tPROUPGRADE\tNEXT", 1, _cmd_UpgradeNext_Handle},
    {"CMD\tWEBUPGRADE\tNEXT", 1, _cmd_UpgradeNext_Handle},
    {"CMD\tPROUPGRADE\tREPEAT", 1, _cmd_UpgradeRepeat_Handle},
    {"CMD\tWEBUPGRADE\tREPEAT", 1, _cmd_UpgradeRepeat_Handle},
    {"CMD\tPROUPGRADE\tFINISH", 0, _cmd_UpgradeFinish_Handle},
    {"CMD\tWEBUPGRADE\tFINISH", 0, _cmd_UpgradeFinish_Handle},
    {"CMD\tPROUPGRADE\tERROR", 0, _cmd_UpgradeError_Handle},
    {"CMD\tWEBUPGRADE\tERROR", 0, _cmd_UpgradeError_Handle},
    {"CMD\tWEBUPGRADE\tOK", 0, _cmd_WebUpgradeOk_Handle},
    {"CMD\tDEVICESTATE", 3, _cmd_DeviceState_Handle},
};

}  // namespace
}  // namespace qxrmsg

// The row count comes from the array size, so a new row needs no second edit. The extern
// declaration in msg_common.h gives this const object external linkage.
const NvsMsgFamily kMsgCommand = {"command", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
