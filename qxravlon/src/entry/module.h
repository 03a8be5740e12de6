// The module entry: Init fills the module table, starts the threads and
// the LAN, raw and directory parts; Module_Uninit undoes it.
#ifndef QXR_MODULE_H
#define QXR_MODULE_H

#include "feedbay_module.h"

namespace qxravlon {

// C linkage: the entry keeps its global name.
extern "C" QX_API NvsModule *Init(int deviceCount, cbEvent event, cbData data, cbSearch search);
void Module_Uninit(void);
int Module_GetDebug(void *out, int size);
int Module_GetNetCost(void);
int nvs_RawMsgRecv(const unsigned char *payload, int len, const unsigned char *sourceMac, void *context);

}  // namespace qxravlon

#endif
