// Device messages: user and logon messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_user_LogonFailed_Handle)
QXR_MSG_UNBUILT(_user_LogonFinished_Handle)
QXR_MSG_UNBUILT(_user_Activation_Handle)
QXR_MSG_UNBUILT(_user_PassWd_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"USER\tLOGONFAILED", 0, _user_LogonFailed_Handle},
    {"LOGON\tFINISHED", 0, _user_LogonFinished_Handle},
    {"USER\tACTIVATION", 0, _user_Activation_Handle},
    {"USER\tMODIFYPWD", 0, _user_PassWd_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgUser = {"user", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
