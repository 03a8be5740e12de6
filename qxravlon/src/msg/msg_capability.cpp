// Device messages: capability messages.
// Each row binds a keyword path (after "INNER\t") to its handler; a
// handler that is not built yet logs and answers -1.

#include "msg_common.h"

namespace qxrmsg {

QXR_MSG_UNBUILT(_gFuncAssemble_Handle)

namespace {

const NvsMsgEntry kEntries[] = {
    {"PARAGET\tFUNCASSEMBLE", 0, _gFuncAssemble_Handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgCapability = {"capability", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};
