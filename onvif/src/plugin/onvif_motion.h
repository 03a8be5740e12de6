// Motion detection of a channel object: the analytics-service reads and
// writes, the grid conversions and the motion slots.
#ifndef ONVIF_MOTION_H
#define ONVIF_MOTION_H

#include <vector>

#include "plugin/onvif_types.h"

class tt__Config;
class tt__ItemList;

namespace onvif {

/* The camera's cell layout; zero until parsed. */
typedef struct TMotionAreaAnalyse {
  int m_iRows;
  int m_iColumns;
} TMotionAreaAnalyse;

int onvif_GetMotionAnalytics(TVChan *channel);
int onvif_GetAnalyticsModules(TVChan *channel, TMotionAreaAnalyse *layout);
int onvif_GetRules(TVChan *channel, TMotionAreaAnalyse *layout);
int onvif_ModifyAnalyticsModules(TVChan *channel);
/* `grid`: 18 x 22 bytes, set to what the camera holds afterwards. -1 and
 * nothing sent when the grid cannot be encoded for the camera's layout. */
int onvif_ModifyRules(TVChan *channel, unsigned char *grid);
int CellLayoutParse(const char *text, TMotionAreaAnalyse *layout);
int MotionGridToHost(int cols, int rows, int hostCols, int hostRows, const unsigned char *camera,
                     unsigned char *host);
int MotionGridToCamera(int hostCols, int hostRows, int cols, int rows, const unsigned char *host,
                       unsigned char *camera);
const char *SimpleItemGetValueByName(const tt__ItemList *items, const char *name);

/* Module slots. */
int nvs_SetMotionAlarmEnable(void *chan, void *on);
int nvs_SetMotionAlarmThreshold(void *chan, void *threshold);
int nvs_SetMotionAlarmArea(void *chan, void *grid);
/* Manager threshold 0..255 to camera sensitivity 0..100. */
int MotionThresholdToSensitivity(int threshold);

const tt__Config *AnalyticsModuleFindByType(const std::vector<tt__Config *> *list, const char *type);

}  // namespace onvif

#endif
