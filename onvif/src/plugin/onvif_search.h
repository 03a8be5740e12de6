// LAN search of the plug-in: the search slots, the search threads and the
// delivery of found devices to the manager; the command slot's vendor
// commands (activation, IP change, vendor switches).
#ifndef ONVIF_SEARCH_H
#define ONVIF_SEARCH_H

#include "feedbay_module.h"

namespace onvif {

#define NVS_CMD_VENDOR_SWITCH 0x9001 /* int: bit 1 Hikvision and Dahua, bit 2 Seetong, also H.265 */
#define NVS_CMD_CHANGE_IP 0xF000F    /* HkIpChangeRecord */

int nvs_SearchNvs(int searchType);
int nvs_SearchStop(int searchType);
/* Hands one found device to the manager's search callback in a zeroed
 * buffer of the manager's size. */
int InnerSerchProcess(void *module, SearchRecord *record);
/* Vendor commands of the command slot; -1 for any other id. */
int nvs_VendorCmd(void *chan, int cmd, void *arg);

void *TaskOnvifSearchProcess(void *);
void *TaskHKSearchProcess(void *);

/* Tests: whether the search threads run. */
int OnvifSearchThreadsStarted(void);

}  // namespace onvif

#endif
