// Module-wide state every layer reads: the module table, the pool size, the
// mode, the parser frame, the session hooks, the running flag and the
// plug-in's thread table. The module entry (entry/) fills and owns it.
#ifndef QXR_MODULE_STATE_H
#define QXR_MODULE_STATE_H

#include "feedbay_module.h"
#include "qxravlon.h"

struct NvsItem;

namespace qxravlon {

// The plug-in's module table (callbacks in m_cbEvent etc.); m_iNum is the
// size of the device pool.
extern NvsModule gQxNvsModule;
int nvs_GetNvsNum(void);
// 1 in single-device ("DVR") mode.
int nvs_IsDvrMode(void);
void nvs_SetDvrMode(int on);
// The plug-in's parser frame, run by the dispatcher.
ppf_frame *nvs_ParserFrame(void);
void nvs_SetParserFrame(ppf_frame *frame);

// Keeps the event-callback copy and the two session hooks: the logon
// finished step (called as hook(device, 0, 0)) and the session reset. 0, or
// -1 for a NULL argument.
typedef int (*NvsLogonHook)(NvsItem *nvs, int a, int b);
typedef int (*NvsResetHook)(NvsItem *nvs);
int nvs_ProtocalParse_Init(cbEvent event, NvsLogonHook logonFinished, NvsResetHook resetSession);
NvsLogonHook nvs_LogonHook(void);
NvsResetHook nvs_ResetHook(void);

// 1 from the moment Init has filled the table until Module_Uninit.
int nvs_IsRunning(void);
// Wakes the directory thread (a device addressed by name is looked up).
void nvs_WakeDirectory(void);
// The plug-in's own thread table (150 entries, diagnostics).
void thread_record_add(const char *name);
void thread_record_remove(void);
int thread_record_count(void);
// The raw-Ethernet handle opened by Init (NULL without CAP_NET_RAW).
void *nvs_RawHandle(void);

}  // namespace qxravlon

#endif
