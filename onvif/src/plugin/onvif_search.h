// LAN search of the plug-in: the search slots, the search threads and the
// delivery of found devices to the manager.
#ifndef ONVIF_SEARCH_H
#define ONVIF_SEARCH_H

#include "feedbay_module.h"

namespace onvif {

int nvs_SearchNvs(int searchType);
int nvs_SearchStop(int searchType);
/* Hands one found device to the manager's search callback in a zeroed
 * buffer of the manager's size. */
int InnerSerchProcess(void *module, SearchRecord *record);

void *TaskOnvifSearchProcess(void *);
void *TaskHKSearchProcess(void *);
void *TaskDHSearchProcess(void *);
void *TaskSeeTongSearchProcess(void *);

/* Tests: whether the search threads run; how many of them still run. */
int OnvifSearchThreadsStarted(void);
int OnvifSearchLoopsRunning(void);
/* Starts the four search loops (ONVIF and the vendor protocols) that are
   not running; false when one cannot start. */
bool OnvifSearchStart(void);

}  // namespace onvif

#endif
