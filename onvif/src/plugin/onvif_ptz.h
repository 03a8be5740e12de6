// PTZ control of a channel object: the SOAP operations and the module
// slot with its preset-tour editor.
#ifndef ONVIF_PTZ_H
#define ONVIF_PTZ_H

#include <stdint.h>

#include "plugin/onvif_types.h"

namespace onvif {

/* The plug-in's answer for a PTZ request the camera refused. */
#define ONVIF_PTZ_REFUSED 99
#define ONVIF_PTZ_TOURS 8
#define ONVIF_PTZ_TOUR_POINTS 31

/* PTZ command record of the manager. */
typedef struct TPtzCmd {
  int m_iPtzCode;
  int m_iFormat;
  int m_iPreset;
  int m_iSpeedX;
  int m_iSpeedY;
} TPtzCmd;

/* One preset tour: the first word names the channel the table is meant
 * for (tour 1), then enabled flag, point count and the points
 * {preset, speed, stay seconds}. */
typedef struct TPtzTour {
  int m_iChan;
  int m_iEnable;
  int m_iPointNum;
  int m_iPoint[ONVIF_PTZ_TOUR_POINTS][3];
  int m_iReserved[2];
} TPtzTour;

/* PTZ command codes. */
enum {
  PTZ_UP = 1, PTZ_DOWN = 2, PTZ_LEFT = 3, PTZ_RIGHT = 4, PTZ_STOP = 9, PTZ_ZOOM_IN = 10, PTZ_ZOOM_OUT = 11,
  PTZ_STOP2 = 12, PTZ_FOCUS_NEAR = 13, PTZ_FOCUS_FAR = 14, PTZ_FOCUS_STOP = 15, PTZ_AUX_FIRST = 17,
  PTZ_AUX_LAST = 24, PTZ_GOTO_PRESET = 25, PTZ_SET_PRESET = 28, PTZ_AUX_ASS_ON = 29, PTZ_AUX_ASS_OFF = 30,
  PTZ_INVALID = 31
};

int GetPresetNumByToken(const char *token);
int PtzDirectionAdjust(int code, int *x, int *y, int *z);
int onvif_PTZGetConfigurations(TNvsCtrl *device, char *tokenOut, long *timeoutOut);
int onvif_ContinuousMove(TVChan *channel, const TPtzCmd *cmd);
int onvif_PtzStop(TVChan *channel);
int onvif_ImageMove(TVChan *channel, const TPtzCmd *cmd);
int onvif_ImageStop(TVChan *channel);
int onvif_SetPreset(TVChan *channel, const TPtzCmd *cmd);
/* -1 also when the camera has no preset of that number: nothing moved. */
int onvif_GotoPreset(TVChan *channel, const TPtzCmd *cmd);
int onvif_RemovePreset(TVChan *channel, const TPtzCmd *cmd);
int onvif_SetPtzPresetTours(TVChan *channel, const TPtzTour *tours);
int onvif_PtzPresetToursOperate(TVChan *channel, int tour, int operation);
int onvif_SendAuxiliaryCommand(TVChan *channel, const TPtzCmd *cmd);

/* Module slot. */
int nvs_PtzContorl(void *chan, int format, int reserved, int comNum, void *record);
/* Clears the process-wide tour editor (tests). */
void PtzTourEditorReset(void);
/* Millisecond clock of the repeat filter (32 bits, wraps). */
uint32_t GetTickMs(void);
/* The clock of the repeat filter (GetTickMs unless a test sets its own;
 * null puts GetTickMs back). */
void PtzRepeatClockSet(uint32_t (*clock)(void));

static_assert(sizeof(TPtzTour) == 392, "a preset-tour record is 392 bytes");

}  // namespace onvif

#endif
