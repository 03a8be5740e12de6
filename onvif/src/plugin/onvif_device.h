// Device management, service addresses, discovery and media operations of
// device control.
#ifndef ONVIF_DEVICE_H
#define ONVIF_DEVICE_H

#include <time.h>

#include "plugin/onvif_types.h"

namespace onvif {

/* ---- addresses and capability bits (no SOAP) ---- */
int SetEndPoint(TNvsCtrl *device, int port, char *buffer, int size);
int inner_ChangeEndpointIp(TNvsCtrl *device, int port, const char *address, char *out);
int inner_ChangeRtspUri(TNvsCtrl *device, const char *uriIn, char *uriOut);
int onvif_NvsFunc(TNvsCtrl *device, int bit, int state);
int onvif_VChanFunc(TVChan *channel, int bit, int state);
int onvif_SetDefaultFunctions(TVChan *channel);
int onvif_SetH265Enable(int mask);
int inner_FormatMac(char *text);
/* Hardware model and MAC from one scope item: 1 when the item gave it. */
int inner_ScopeHardware(const char *item, char *out, int size);
int inner_ScopeMac(const char *item, char *out, int size);
/* "CST-8", "CST+5", "CST-5:30" for a zone in hours east of UTC. */
void inner_TimeZoneText(int zone, long secondsWest, char *out, int size);
/* The device service address to use: cached, else built; link-local
 * hosts get the configured interface. 0, or -1 without an address. */
int inner_DeviceAddress(TNvsCtrl *device, char *out, int size);

/* ---- device management (SOAP) ---- */
int onvif_GetDeviceTime(TNvsCtrl *device);
int onvif_GetCapabilities(TNvsCtrl *device);
int onvif_GetEventProperties(TNvsCtrl *device);
int onvif_GetServices(TNvsCtrl *device);
int onvif_GetDeviceInfo(TNvsCtrl *device);
int onvif_GetScopes(TNvsCtrl *device);
int onvif_GetNetworkInterfaces(TNvsCtrl *device);
int onvif_SetSystemDateAndTime(TVChan *channel, const struct tm *time, int zone);
/* The same with the zone as POSIX TZ text; NULL keeps the camera's zone. */
int onvif_SetSystemDateAndTimeTz(TVChan *channel, const struct tm *time, const char *tz);
int onvif_SystemReboot(TVChan *channel);
/* GetDeviceInformation without credentials; the manufacturer into `out`. */
int inner_ProbeManufacturer(const char *address, char *out, int size);

/* ---- media (SOAP) ---- */
/* Result of onvif_GetProfiles when the camera offers no media service, or
 * every one it offers refused the request: trying again cannot help. */
#define ONVIF_NO_MEDIA (-2)
int onvif_GetVideoSources(TNvsCtrl *device);
int onvif_GetProfiles(TNvsCtrl *device);
int onvif_GetProfiles2(TNvsCtrl *device);
/* The cached media and PTZ service addresses as the logon wrote them. Only
 * the logon rewrites the caches (under the row's lock, while no stream of
 * the device runs): an exchange adapts a copy to the link-local interface
 * configured now (LinkLocalUrlChangeNetCard). */
const char *GetpcEndPoint_mediaxddr(TNvsCtrl *device);
const char *GetpcEndPoint_ptzxddr(TNvsCtrl *device);
int onvif_GetStreamUri(TVChan *channel);
int VideoSourceUpdate(const char *sourceToken, OnvifVideoSources *list);

/* The device record a channel object belongs to. */
TNvsCtrl *inner_ChanDevice(TVChan *channel);
/* Stream slot of a channel object (channel + 16 x stream), or -1 above 31. */
int inner_ChanSlot(const TVChan *channel);

/* What the media requests of one stream need of its device: the service
 * address, the stream's profile and encoder tokens and the credentials,
 * copied. The logon fills them and the last disconnect empties them under
 * the device row's lock: a copy made under it lets the exchanges run
 * without holding it. */
struct MediaSlot {
  TNvsCtrl *device = nullptr;
  int slot = -1;
  bool v2 = false;
  char addr[ONVIF_ADDR_LEN] = "";
  char profile[ONVIF_TOKEN_LEN] = "";
  char venc[ONVIF_TOKEN_LEN] = "";
  char aenc[ONVIF_TOKEN_LEN] = "";
  char user[sizeof(TNVSITEM::m_strUserName)] = "";
  char password[sizeof(TNVSITEM::m_strUserPsw)] = "";
  int digest = 0;
  long clockOffset = 0;
  MediaSlot() = default;
  MediaSlot(const MediaSlot &) = delete;
  MediaSlot &operator=(const MediaSlot &) = delete;
  ~MediaSlot();  // wipes the password
};
/* Copies a stream's slot; false when the device, the media address or the
 * slot is missing. */
bool ResolveMediaSlot(TVChan *channel, MediaSlot *out);

/* ---- video encoder (SOAP) ---- */
/* Frame rates from a text of numbers: 0 when one was read (100 values,
 * unread ones 0), else -1. */
int FrameRateStr2Int(const char *text, int *values);
int CompareResolution(int a, int b, int norm);
int GetVideoQualityRange(TVChan *channel, int *max, int *min);
/* A stream's offered sizes, read from its encoder options: rebuilds its
 * size list and norms and raises the device's largest size (m_iMaxVideoSize,
 * shared by the device's streams, each under its own lock) to the largest of
 * them; the device's size is only ever replaced by a larger one. */
class SizeCollector {
 public:
  SizeCollector(TVChan *chan, TNvsCtrl *dev);
  void Add(int width, int height);
  void Finish();

 private:
  TVideoParam *v_;
  TNvsCtrl *dev_;
  int count_ = 0;
  int norms_ = 0;
  int best_ = -1;
};
int onvif_GetVideoEncoderConfiguration(TVChan *channel);
int onvif_GetVideoEncoderConfigurationOptions(TVChan *channel);
/* The same two reads from a slot resolved beforehand. */
int inner_GetVideoEncoderConfiguration(TVChan *channel, const MediaSlot &slot);
int inner_GetVideoEncoderConfigurationOptions(TVChan *channel, const MediaSlot &slot);
int onvif_AVParamCheck(TVChan *channel);
int V20_GetVideoEncoding_Profile(TVChan *channel, const char *encoding, int *profile);
/* Change requests: every field that is not to change holds -1. */
int onvif_SetVideoEncoderConfiguration(TVChan *channel, const TVideoParam *req);
int onvif_SetVideoEncoderConfiguration_v2(TVChan *channel, const TVideoParam *req);

/* ---- audio encoder (SOAP) ---- */
int onvif_GetAudioEncoderConfiguration(TVChan *channel);
int onvif_GetAudioEncoderConfigurationOptions(TVChan *channel);
int onvif_GetAudioDecoderConfigurationOptions(TVChan *channel);
int onvif_SetAudioEncoderConfiguration(TVChan *channel, const TVideoParam *req);
int onvif_trt20_SetAudioEncoderConfiguration(TVChan *channel, const TVideoParam *req);

/* ---- imaging and key frames (SOAP) ---- */
int onvif_GetImagingSettings(TVChan *channel);
/* `picture`: hue, brightness, contrast, saturation on 0..255. */
int onvif_SetImagingSettings(TVChan *channel, const int *picture, int irCutMode);
/* A key frame asked of the profile of a slot resolved beforehand. */
int onvif_SetSynchronizationPoint(const MediaSlot &slot);

}  // namespace onvif

#endif
