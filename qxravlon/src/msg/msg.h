// Device messages: the handler convention, the registry of every message
// path, reception and dispatch, and the analytics and smart-alert locators.
// Handlers run on the receive worker with the device's m_tWorkLock held and
// take no lock of their own; what they report goes out once it is let go.
#ifndef QXR_MSG_H
#define QXR_MSG_H

#include <cstdint>

#include "device/device.h"
#include "qxravlon.h"

namespace qxravlon {

// ------------------------------------------------------- message handlers
// A device-message handler: the words after the keyword path in argv (NULL
// from argc on), and the receiving device as `user` (an NvsItem).
typedef ppf_handler NvsMsgHandler;

// One registered message: its keyword path (without the leading "INNER\t"),
// the argument fields the message carries when whole (for the truncation
// sweep; 0 where no handler reads any yet) and its handler.
struct NvsMsgEntry {
  const char *path;
  int fields;
  NvsMsgHandler handler;
};
struct NvsMsgFamily {
  const char *name;
  const NvsMsgEntry *entries;
  int count;
};
// Every family of device messages, in registration order.
const NvsMsgFamily *nvs_MsgFamilies(int *count);
// Registers the end words and every device-message path; -1 for NULL.
int nvs_CmdRegister(ppf_frame *frame);

// Shared functions of the handler families.
void *inner_GetVcaAlarmLinkAddr(int channel, int sceneId, int rule, NvsItem *item, int linkType);
int inner_VcaAlarmLinkTypeIndex(int linkType);
// The part of a channel's analytics store a message addresses: kind
// VCA_ADDR_CHANNEL the IpcVcaParam, VCA_ADDR_SCENE the VcaScene of scene 0
// or 31, VCA_ADDR_RULE rule 0..10 of it; NULL for anything else.
#define VCA_ADDR_CHANNEL 0
#define VCA_ADDR_SCENE 1
#define VCA_ADDR_RULE 2
#define VCA_ANY_RULE 0x7fffffff
void *inner_GetVcaParamAddr(int wire, int sceneId, int rule, NvsItem *item, int kind);

int DispatchCmdText(NvsItem *nvs, VideoChannel *chan, const char *text, int len);

// The smart-alert locator: kind 0 the channel's SAlertAll, 1 the scene, 2
// the (scene, event type) record; NULL for anything out of range.
#define SALERT_ADDR_CHANNEL 0
#define SALERT_ADDR_SCENE 1
#define SALERT_ADDR_EVENT 2
void *inner_GetVcaSAlertParamAddr(int channel, NvsItem *item, int scene, int eventType, int kind);

}  // namespace qxravlon

#endif
