// Device messages: session and stream-header messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_Version_Handle)
QXR_MSG_UNBUILT(_Charset_Handle)
QXR_MSG_UNBUILT(_Header_Handle)
QXR_MSG_UNBUILT(_ComRecv_Handle)
QXR_MSG_UNBUILT(_CmdID_Handle)
QXR_MSG_UNBUILT(_gHeart_Handle)
QXR_MSG_UNBUILT(_DhcpReply_handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"VERSION", 0, _Version_Handle},
    {"CHARSET", 0, _Charset_Handle},
    {"HEADER", 0, _Header_Handle},
    {"COMRECV", 0, _ComRecv_Handle},
    {"CMDID", 0, _CmdID_Handle},
    {"PARAGET\tHEART", 0, _gHeart_Handle},
    {"PARAGET\tDHCP", 0, _DhcpReply_handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgSession = {"session", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
