// Picture settings through the Imaging 2.0 service, and key-frame requests.
#define ONVIF_SRC "onvif_imaging"
#include <string.h>

#include "plugin/onvif_report.h"
#include "soapImagingBindingProxy.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Plug-in ranges of brightness, saturation and contrast.
const float kLumLow = 64, kLumHigh = 192, kFullLow = 0, kFullHigh = 255;

// Borrowed pointers into the GetOptions answer that GetRanges filled, so a Ranges must not outlive
// that response or its context. A null member means the camera announced no range for that
// setting.
struct Ranges {
  const tt__FloatRange *lum = nullptr, *sat = nullptr, *con = nullptr;
};

// Camera value to the plug-in's scale; a setting whose range the camera
// does not announce keeps the stored value.
void ReadValue(const float *value, const tt__FloatRange *range, float low, float high, int *field) {
  // Every input is an optional element and may be null. A range whose Min equals its Max has no
  // width to scale from, so it is skipped as well and the stored value stays.
  if (!value || !range || range->Min >= range->Max) return;
  float f = ExchangeValue(*value, range->Min, range->Max, low, high);
  // Converting a float outside the range of int is undefined, and NaN fails both comparisons, so
  // such results leave the field alone. The cast drops the fraction: 127.6 is stored as 127.
  if (f > -1e6f && f < 1e6f) *field = static_cast<int>(f);
}

// Plug-in value to the camera's range, kept inside it; false when the
// camera announces no usable range.
bool WriteValue(int request, const tt__FloatRange *range, float low, float high, float *out) {
  // Unlike ReadValue this accepts Min equal to Max: with both at 5, the clamp below turns any
  // lower or higher result into 5.
  if (!range || range->Min > range->Max) return false;
  // The request is not checked against low and high here. The clamp that follows is what keeps a
  // request beyond the plug-in's scale inside the camera's range.
  float f = ExchangeValue(static_cast<float>(request), low, high, range->Min, range->Max);
  *out = f < range->Min ? range->Min : (f > range->Max ? range->Max : f);
  return true;
}

// Video source token of a channel, or null.
const char *SourceToken(TNvsCtrl *d, int chan) {
  // The channel number is the row in the device's source table, and an empty row counts as no
  // source. The result points into that table and is not a copy.
  const OnvifVideoSources *list = d->m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  if (!list || chan < 0 || chan >= ONVIF_MAX_CHAN || !list->token[chan][0]) return nullptr;
  return list->token[chan];
}

// Answers -1 only when the call itself fails. An answer without ImagingOptions gives 0 and leaves
// the pointers null, so ReadValue and WriteValue then treat each setting as having no range.
int GetRanges(ImagingBindingProxy &proxy, const char *addr, const char *token, _timg__GetOptionsResponse *resp,
              Ranges *r) {
  _timg__GetOptions req;
  req.VideoSourceToken = token;
  if (proxy.GetOptions(addr, nullptr, &req, *resp) != SOAP_OK) return -1;
  if (resp->ImagingOptions) {
    r->lum = resp->ImagingOptions->Brightness;
    r->sat = resp->ImagingOptions->ColorSaturation;
    r->con = resp->ImagingOptions->Contrast;
  }
  return 0;
}

}  // namespace

// Reads the camera's picture settings into the channel's m_tVideoParam. It answers -1 while the
// request cannot be prepared (no capabilities, address, token, context or credentials). From the
// GetOptions call on it answers 0 even on failure, and the stored values stand.
int onvif_GetImagingSettings(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  const OnvifCapabilities *caps = device ? device->m_tOnvifCfg.m_ptCapabilities : nullptr;
  if (!caps) return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(caps->ImagingXAddr, addr, sizeof(addr));
  const char *token = SourceToken(device, channel->m_iChan);
  if (!addr[0] || !token) return -1;
  // Declared before the proxy and the responses so that it is destroyed after them: they work on
  // this context and on memory it manages.
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  ImagingBindingProxy proxy(c.get());
  _timg__GetOptionsResponse options;
  Ranges r;
  if (GetRanges(proxy, addr, token, &options, &r) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__GetOptions error!\n");
    return 0;
  }
  _timg__GetImagingSettings req;
  req.VideoSourceToken = token;
  _timg__GetImagingSettingsResponse resp;
  TVideoParam *v = &channel->m_tVideoParam;
  // Credentials go with one call: attached again for the next.
  if (onvif_VarifyPwd(c.get(), device) != 0) return 0;
  if (proxy.GetImagingSettings(addr, nullptr, &req, resp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__GetImagingSettings error!\n");
  } else if (const tt__ImagingSettings20 *s = resp.ImagingSettings) {
    ReadValue(s->Brightness, r.lum, kLumLow, kLumHigh, &v->m_iLum);
    ReadValue(s->ColorSaturation, r.sat, kFullLow, kFullHigh, &v->m_iSaturation);
    ReadValue(s->Contrast, r.con, kFullLow, kFullHigh, &v->m_iContrast);
    // The sharpness value is not used. Its presence alone sets the hue to the fixed 128.
    if (s->Sharpness) v->m_iHue = 128;  // the service has no hue
    if (s->IrCutFilter) {
      // ON is stored as 1, OFF as 2 and AUTO as 0. A mode outside these is logged and leaves
      // m_iColorGray as it was.
      switch (*s->IrCutFilter) {
        case tt__IrCutFilterMode__ON:
          v->m_iColorGray = 1;
          break;
        case tt__IrCutFilterMode__OFF:
          v->m_iColorGray = 2;
          break;
        case tt__IrCutFilterMode__AUTO:
          v->m_iColorGray = 0;
          break;
        default:
          ONVIF_LOG(ONVIF_LOG_ERROR, "m_iColorGray is %d\n", static_cast<int>(*s->IrCutFilter));
      }
    }
  }
  ONVIF_LOG(ONVIF_LOG_INFO, ": m_iLum %d, m_iSaturation %d,m_iContrast %d, m_iHue %d\n", v->m_iLum, v->m_iSaturation,
            v->m_iContrast, v->m_iHue);
  return 0;
}

// Writes picture settings to the camera, then reports and stores the result. The order in picture
// is hue, brightness, contrast, saturation, which differs from the order in which they are handled
// below. It answers 0 once the camera has accepted the change, whatever becomes of the read-back.
int onvif_SetImagingSettings(TVChan *channel, const int *picture, int irCutMode) {
  (void)irCutMode;  // -1 from every caller: the IR-cut filter stays as it is
  TNvsCtrl *device = inner_ChanDevice(channel);
  const OnvifCapabilities *caps = device ? device->m_tOnvifCfg.m_ptCapabilities : nullptr;
  if (!caps || !picture || channel->m_iChan > 15) return -1;
  const char *token = SourceToken(device, channel->m_iChan);
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(caps->ImagingXAddr, addr, sizeof(addr));
  if (!token || !addr[0]) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  ImagingBindingProxy proxy(c.get());
  _timg__GetOptionsResponse options;
  Ranges r;
  if (GetRanges(proxy, addr, token, &options, &r) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__GetOptions error!\n");
    return -1;
  }
  // The current settings are read first because the same structure is sent back: only three fields
  // are changed in it, and the others return with the camera's own values.
  _timg__GetImagingSettings get;
  get.VideoSourceToken = token;
  _timg__GetImagingSettingsResponse cur;
  if (onvif_VarifyPwd(c.get(), device) != 0) return -1;
  if (proxy.GetImagingSettings(addr, nullptr, &get, cur) != SOAP_OK || !cur.ImagingSettings) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__GetImagingSettings error!\n");
    return -1;
  }
  // The values are overwritten in place, inside the answer. A field the camera did not report
  // stays null, and a null pointer is left out of the request, so only settings the camera itself
  // listed are sent.
  tt__ImagingSettings20 *s = cur.ImagingSettings;
  // A setting without a usable range is left as the camera has it.
  if (s->Brightness && !WriteValue(picture[1], r.lum, kLumLow, kLumHigh, s->Brightness)) s->Brightness = nullptr;
  if (s->ColorSaturation && !WriteValue(picture[3], r.sat, kFullLow, kFullHigh, s->ColorSaturation))
    s->ColorSaturation = nullptr;
  if (s->Contrast && !WriteValue(picture[2], r.con, kFullLow, kFullHigh, s->Contrast)) s->Contrast = nullptr;
  if (onvif_VarifyPwd(c.get(), device) != 0) return -1;
  bool persist = true;
  _timg__SetImagingSettings set;
  set.VideoSourceToken = token;
  set.ImagingSettings = s;
  // The optional element is passed by pointer, so persist has to live until the call below has
  // returned.
  set.ForcePersistence = &persist;
  _timg__SetImagingSettingsResponse done;
  if (proxy.SetImagingSettings(addr, nullptr, &set, done) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__SetImagingSettings error!\n");
    return -1;
  }
  // The report tells what the camera has: its settings read back (a value
  // left out or adjusted by the camera is its own), else what was sent.
  // The service has no hue: the recorder's is kept.
  TVideoParam *v = &channel->m_tVideoParam;
  // These start from the stored values, so a setting that ReadValue skips is reported and stored
  // unchanged.
  int lum = v->m_iLum, con = v->m_iContrast, sat = v->m_iSaturation;
  _timg__GetImagingSettingsResponse after;
  const tt__ImagingSettings20 *now = s;
  if (onvif_VarifyPwd(c.get(), device) == 0 && proxy.GetImagingSettings(addr, nullptr, &get, after) == SOAP_OK &&
      after.ImagingSettings)
    now = after.ImagingSettings;
  else
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__GetImagingSettings after the change failed: the values sent are kept\n");
  ReadValue(now->Brightness, r.lum, kLumLow, kLumHigh, &lum);
  ReadValue(now->Contrast, r.con, kFullLow, kFullHigh, &con);
  ReadValue(now->ColorSaturation, r.sat, kFullLow, kFullHigh, &sat);
  // Same order as picture, with the requested hue first because the camera gives none back.
  int reported[4] = {picture[0], lum, con, sat};
  SendParamToIpChan(channel, NVS_EVENT_PARAM, CHN_ATTR_VIDEO_PARA, reported);
  // The channel's fields change only here, after the camera accepted the settings; each earlier
  // failure returns with them untouched.
  v->m_iHue = picture[0];
  v->m_iLum = lum;
  v->m_iContrast = con;
  v->m_iSaturation = sat;
  return 0;
}

// Asks the camera for a key frame on the slot's profile. Everything comes from the MediaSlot,
// credentials included, so its device, address and profile token must be filled in beforehand, and
// v2 must name the service they belong to.
int onvif_SetSynchronizationPoint(const MediaSlot &m) {
  if (!m.device || !m.addr[0] || !m.profile[0]) return -1;
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  // The two services have separate proxy and request types, so each branch builds its own and only
  // the result code leaves it. That code is logged, while the caller just sees -1.
  int rc;
  if (m.v2) {
    Media2BindingProxy proxy(c.get());
    _tr2__SetSynchronizationPoint req;
    req.ProfileToken = m.profile;
    _tr2__SetSynchronizationPointResponse resp;
    rc = proxy.SetSynchronizationPoint(m.addr, nullptr, &req, resp);
  } else {
    MediaBindingProxy proxy(c.get());
    _trt__SetSynchronizationPoint req;
    req.ProfileToken = m.profile;
    _trt__SetSynchronizationPointResponse resp;
    rc = proxy.SetSynchronizationPoint(m.addr, nullptr, &req, resp);
  }
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SetSynchronizationPoint error %d\n", rc);
    return -1;
  }
  return 0;
}

}  // namespace onvif
