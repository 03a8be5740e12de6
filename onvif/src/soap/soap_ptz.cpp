// Pan, tilt and zoom, focus, presets, preset tours and auxiliary commands
// through the PTZ 2.0 and Imaging 2.0 services.
#define ONVIF_SRC "onvif_ptz"
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "plugin/onvif_ptz.h"
#include "soapImagingBindingProxy.h"
#include "soapPTZBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Sent with each continuous move as the time after which the camera stops by itself.
// onvif_ContinuousMove pulls it into the camera's own time-out range when that range is usable.
const LONG64 kMoveTimeout = 5000;  // ms
// Finish gives this back for a failed SOAP call, while -1 mostly means that the request could not
// be prepared.
const int kRefused = ONVIF_PTZ_REFUSED;

// Address, profile token and context of one PTZ request.
struct PtzCall {
  // Borrowed from the channel lookup; nothing here frees it.
  TNvsCtrl *device = nullptr;
  std::string addr;
  std::string profile;
  // Index into the cached profile tables. Resolve sets it only after ProfileToken has checked its
  // range, so LoadOptions can index with it directly.
  int slot = -1;
};

// Looks up the cached token in the table that matches the media service version, with no fallback
// to the other table. An out-of-range slot, a missing table and an empty token all give null, so
// callers have one case to test.
const char *ProfileToken(TNvsCtrl *d, int slot) {
  if (slot < 0 || slot >= ONVIF_MAX_SLOTS) return nullptr;
  const char *t = nullptr;
  if (d->m_iMediaVer == 2) {
    if (d->m_tOnvifCfg.m_ptProfiles2) t = d->m_tOnvifCfg.m_ptProfiles2->Profiles[slot].token;
  } else if (d->m_tOnvifCfg.m_ptProfiles) {
    t = d->m_tOnvifCfg.m_ptProfiles->Profiles[slot].token;
  }
  return t && t[0] ? t : nullptr;
}

// False when the device, the PTZ address or the profile is missing.
bool Resolve(TVChan *channel, bool mainSlot, PtzCall *out) {
  // The output is written only after all checks have passed, so a failed call leaves it at its
  // defaults.
  TNvsCtrl *d = inner_ChanDevice(channel);
  if (!d) return false;
  const char *addr = GetpcEndPoint_ptzxddr(d);
  // Presets, tours and auxiliary commands pass true and use the channel number itself as the slot.
  // Continuous move and stop pass false and use the slot chosen by inner_ChanSlot; those two must
  // agree, or a stop would go to another profile than the move.
  int slot = mainSlot ? channel->m_iChan : inner_ChanSlot(channel);
  const char *token = ProfileToken(d, slot);
  if (!addr || !addr[0] || !token) return false;
  out->device = d;
  char now[ONVIF_ADDR_LEN];
  // The address is worked out again for each request, and the cached one stays unchanged.
  LinkLocalAddrNow(addr, now, sizeof(now));
  out->addr = now;
  out->profile = token;
  out->slot = slot;
  return true;
}

// Maps a host speed onto the camera's range; a result outside it is mapped
// again from the narrower host range, then kept inside the range.
float MapSpeed(int speed, float hostMax, const OnvifRange &r) {
  // The sign of the speed carries the direction, so the host range runs from -hostMax to hostMax.
  // If ExchangeValue scales linearly, a zoom speed of 30 with hostMax 7 on a -1 to 1 range gives
  // about 4.29, which is outside, and the second pass gives 30/63, about 0.48.
  float f = ExchangeValue(static_cast<float>(speed), -hostMax, hostMax, r.Min, r.Max);
  if (f < r.Min || f > r.Max) f = ExchangeValue(static_cast<float>(speed), -63, 63, r.Min, r.Max);
  // Last guard for speeds beyond 63 in either direction; it relies on Min not being above Max.
  return f < r.Min ? r.Min : (f > r.Max ? r.Max : f);
}

// Zero at both ends marks a range that was never filled in. A camera that really reports 0 to 0 is
// treated the same way.
bool Unset(const OnvifRange &r) { return r.Min == 0 && r.Max == 0; }

// A missing range leaves the old values, so an unfilled entry still counts as Unset and
// LoadOptions can give it a default.
void StoreRange(const tt__FloatRange *in, OnvifRange *out) {
  if (in) {
    out->Min = in->Min;
    out->Max = in->Max;
  }
}

// Only the first space the camera lists is kept. An empty list or a null entry changes nothing.
void Store2D(const std::vector<tt__Space2DDescription *> &in, OnvifSpace *out) {
  if (in.empty() || !in[0]) return;
  CopyText(out->URI, in[0]->URI);
  StoreRange(in[0]->XRange, &out->XRange);
  StoreRange(in[0]->YRange, &out->YRange);
}

// Same rule as Store2D for a single axis; YRange is left alone.
void Store1D(const std::vector<tt__Space1DDescription *> &in, OnvifSpace *out) {
  if (in.empty() || !in[0]) return;
  CopyText(out->URI, in[0]->URI);
  StoreRange(in[0]->XRange, &out->XRange);
}

// The camera's velocity ranges and time-out range, asked once per logon.
void LoadOptions(PtzCall &call, PTZBindingProxy &proxy, struct soap *soap) {
  OnvifPtzOptions *o = call.device->m_tOnvifCfg.m_ptPtzOptions;
  // The continuous pan range doubles as the "already asked" mark. The defaults at the end of this
  // function fill it even when the request fails, so a failure is not retried until the options
  // are cleared.
  if (!o || !Unset(o->Space[PTZ_CONT_PANTILT].XRange)) return;
  char token[ONVIF_TOKEN_LEN] = "";
  const OnvifProfiles *p1 = call.device->m_tOnvifCfg.m_ptProfiles;
  const OnvifProfiles2 *p2 = call.device->m_tOnvifCfg.m_ptProfiles2;
  if (call.device->m_iMediaVer == 2 && p2)
    StrlCpy(token, p2->Profiles[call.slot].PTZConfigurationToken, sizeof(token));
  else if (p1)
    StrlCpy(token, p1->Profiles[call.slot].PTZConfigurationToken, sizeof(token));
  long timeout = 0;
  // Reached when the cached profile has no PTZ configuration token. This call opens its own SOAP
  // context and takes the token of the camera's first configuration; the buffer stays empty if
  // there is none, and the options request is then skipped.
  if (!token[0]) onvif_PTZGetConfigurations(call.device, token, &timeout);
  // A result of 0 means the request may go out. The call is repeated before each request in this
  // code, even when the context is reused.
  if (token[0] && onvif_VarifyPwd(soap, call.device) == 0) {
    _tptz__GetConfigurationOptions req;
    req.ConfigurationToken = token;
    _tptz__GetConfigurationOptionsResponse resp;
    if (proxy.GetConfigurationOptions(call.addr.c_str(), nullptr, &req, resp) != SOAP_OK ||
        !resp.PTZConfigurationOptions) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "tptz20__GetConfigurationOptions error!\n");
    } else {
      // The response belongs to the gSOAP context, so the ranges are copied into the device's
      // options rather than kept as pointers.
      const tt__PTZConfigurationOptions *opt = resp.PTZConfigurationOptions;
      if (const tt__PTZSpaces *s = opt->Spaces) {
        Store2D(s->AbsolutePanTiltPositionSpace, &o->Space[PTZ_ABS_PANTILT]);
        Store1D(s->AbsoluteZoomPositionSpace, &o->Space[PTZ_ABS_ZOOM]);
        Store2D(s->RelativePanTiltTranslationSpace, &o->Space[PTZ_REL_PANTILT]);
        Store1D(s->RelativeZoomTranslationSpace, &o->Space[PTZ_REL_ZOOM]);
        Store2D(s->ContinuousPanTiltVelocitySpace, &o->Space[PTZ_CONT_PANTILT]);
        Store1D(s->ContinuousZoomVelocitySpace, &o->Space[PTZ_CONT_ZOOM]);
        Store1D(s->PanTiltSpeedSpace, &o->Space[PTZ_SPEED_PANTILT]);
        Store1D(s->ZoomSpeedSpace, &o->Space[PTZ_SPEED_ZOOM]);
      }
      if (opt->PTZTimeout) {
        o->PTZTimeout.Min = static_cast<long>(opt->PTZTimeout->Min);
        o->PTZTimeout.Max = static_cast<long>(opt->PTZTimeout->Max);
      }
      ONVIF_LOG(ONVIF_LOG_INFO, "tmp20->PTZTimeout->Min = %ld tmp20->PTZTimeout->Max = %ld", o->PTZTimeout.Min,
                o->PTZTimeout.Max);
    }
  }
  const OnvifRange unit = {-1, 1};
  // Whatever the camera left out falls back to -1 to 1, so MapSpeed has a real range to work with.
  // Pan, tilt and zoom are checked one by one, and a partial answer keeps the parts it did supply.
  if (Unset(o->Space[PTZ_CONT_PANTILT].XRange)) o->Space[PTZ_CONT_PANTILT].XRange = unit;
  if (Unset(o->Space[PTZ_CONT_PANTILT].YRange)) o->Space[PTZ_CONT_PANTILT].YRange = unit;
  if (Unset(o->Space[PTZ_CONT_ZOOM].XRange)) o->Space[PTZ_CONT_ZOOM].XRange = unit;
}

// The camera's presets; false when it refuses.
bool GetPresets(PtzCall &call, PTZBindingProxy &proxy, struct soap *soap, _tptz__GetPresetsResponse *resp) {
  // A failed password step also gives false, and callers report both cases as kRefused. The
  // presets hang off the caller's SOAP context, so they must not be used after it ends.
  if (onvif_VarifyPwd(soap, call.device) != 0) return false;
  _tptz__GetPresets req;
  req.ProfileToken = call.profile;
  if (proxy.GetPresets(call.addr.c_str(), nullptr, &req, *resp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "tptz20__GetPresets error!\n");
    return false;
  }
  return true;
}

// Reads the number from the preset's name or from its token; a missing string gives -1.
int PresetNum(const tt__PTZPreset *p, bool byName) {
  const std::string *t = byName ? p->Name : p->token;
  return t ? GetPresetNumByToken(t->c_str()) : -1;
}

// Any gSOAP error ends up as kRefused, including a lost connection, not only a fault sent by the
// camera.
int Finish(int rc, const char *what) {
  if (rc == SOAP_OK) return 0;
  ONVIF_LOG(ONVIF_LOG_ERROR, "%s error!\n", what);
  return kRefused;
}

}  // namespace

// Takes the first run of digits wherever it stands: "Preset12" gives 12, "P3_7" gives 3, and
// "Home" gives -1. A minus sign is skipped like any other character, so "-5" gives 5.
int GetPresetNumByToken(const char *token) {
  if (!token) return -1;
  const char *p = token;
  // The cast matters because isdigit is undefined for negative values, which a plain char can hold
  // in non-ASCII tokens.
  if (!isdigit(static_cast<unsigned char>(*p))) {
    while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return -1;
  }
  long n = strtol(p, nullptr, 10);
  // Keeps the value within int before the casts below; with a 64-bit long, 4294967296 becomes -1.
  if (n < 0 || n > 0x7fffffff) n = -1;
  ONVIF_LOG(ONVIF_LOG_TRACE, "presetnum_:%d", static_cast<int>(n));
  return static_cast<int>(n);
}

// Turns unsigned speeds into signed ones by multiplying each axis by -1, 0 or 1. Code 8 with x 40
// and y 30 gives -40 and -30, and z becomes 0.
int PtzDirectionAdjust(int code, int *x, int *y, int *z) {
  if (!x || !y || !z) return -1;
  int sx = 0, sy = 0, sz = 0;
  switch (code) {
    case 1: sy = 1; break;
    case 2: sy = -1; break;
    case 3: sx = -1; break;
    case 4: sx = 1; break;
    case 5: sx = 1; sy = 1; break;
    case 6: sx = -1; sy = 1; break;
    case 7: sx = 1; sy = -1; break;
    case 8: sx = -1; sy = -1; break;
    case 10: sz = 1; break;
    case 11: sz = -1; break;
    case 13: sx = 1; sy = 1; sz = -1; break;
    case 14: sx = 1; sy = 1; sz = 1; break;
    // An unlisted code leaves all signs at 0, so all three speeds become 0 while the function
    // still returns 0.
    default: break;
  }
  *x *= sx;
  *y *= sy;
  *z *= sz;
  return 0;
}

// The token buffer must hold at least ONVIF_TOKEN_LEN bytes, since that length is used for the
// copy. The time-out pointer may be null.
int onvif_PTZGetConfigurations(TNvsCtrl *device, char *tokenOut, long *timeoutOut) {
  const char *cached = device ? GetpcEndPoint_ptzxddr(device) : nullptr;
  if (!cached || !cached[0] || !tokenOut) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "error.");
    return -1;
  }
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(cached, addr, sizeof(addr));
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__GetConfigurations req;
  _tptz__GetConfigurationsResponse resp;
  if (proxy.GetConfigurations(addr, nullptr, &req, resp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "error.");
    return -1;
  }
  // Having no configuration counts as success and leaves both outputs untouched. Callers must
  // therefore clear the buffer first and test it afterwards, as LoadOptions does.
  if (resp.PTZConfiguration.empty() || !resp.PTZConfiguration[0]) {
    ONVIF_LOG(ONVIF_LOG_INFO, "no PTZ configuration");
    return 0;
  }
  const tt__PTZConfiguration *cfg = resp.PTZConfiguration[0];
  StrlCpy(tokenOut, cfg->token.c_str(), ONVIF_TOKEN_LEN);
  if (cfg->DefaultPTZTimeout && timeoutOut) *timeoutOut = static_cast<long>(*cfg->DefaultPTZTimeout);
  return 0;
}

int onvif_ContinuousMove(TVChan *channel, const TPtzCmd *cmd) {
  PtzCall call;
  if (!cmd || !Resolve(channel, false, &call)) return -1;
  // Zoom has no speed of its own in the command and borrows the X speed.
  int x = cmd->m_iSpeedX, y = cmd->m_iSpeedY, z = cmd->m_iSpeedX;
  PtzDirectionAdjust(cmd->m_iPtzCode, &x, &y, &z);
  SoapCtx c;
  if (!c) return -1;
  PTZBindingProxy proxy(c.get());
  // Must run before the ranges are read below, because it fills them on first use.
  LoadOptions(call, proxy, c.get());
  const OnvifPtzOptions *o = call.device->m_tOnvifCfg.m_ptPtzOptions;
  if (!o) return -1;
  const int code = cmd->m_iPtzCode;
  // Codes 13 and 14 count as zoom only. PtzDirectionAdjust gives them pan and tilt signs too, but
  // those two axes are sent as 0.
  const bool panTilt = code >= 1 && code <= 8, zoom = code == 10 || code == 11 || code == 13 || code == 14;
  tt__Vector2D pt;
  pt.x = panTilt ? MapSpeed(x, 64, o->Space[PTZ_CONT_PANTILT].XRange) : 0;
  pt.y = panTilt ? MapSpeed(y, 64, o->Space[PTZ_CONT_PANTILT].YRange) : 0;
  // A still axis is pinned to exactly 0 after mapping, since a range not centred on zero, such as
  // 0 to 1, need not map 0 to 0. Code 1, for example, moves only in tilt and must not drift in
  // pan.
  if (panTilt && x == 0) pt.x = 0;
  if (panTilt && y == 0) pt.y = 0;
  tt__Vector1D zv;
  // Zoom speeds are scaled from -7 to 7, not from the 64 used for pan and tilt.
  zv.x = zoom && z != 0 ? MapSpeed(z, 7, o->Space[PTZ_CONT_ZOOM].XRange) : 0;
  ONVIF_LOG(ONVIF_LOG_INFO, "###########PTZ20 x:%.9G  y:%.9G  z:%.9G\n", static_cast<double>(pt.x),
            static_cast<double>(pt.y), static_cast<double>(zv.x));
  tt__PTZSpeed speed;
  // The request holds pointers to these locals, so they must stay in scope until the call returns.
  speed.PanTilt = &pt;
  speed.Zoom = &zv;
  LONG64 timeout = kMoveTimeout;
  const long lo = o->PTZTimeout.Min, hi = o->PTZTimeout.Max;
  // A negative or reversed range is ignored and 5000 ms stays. Otherwise the value is clamped: a
  // range of 1000 to 3000 gives 3000, and 10000 to 60000 gives 10000.
  if (lo >= 0 && hi >= lo) {
    if (lo > timeout) timeout = lo;
    if (hi < timeout) timeout = hi;
  }
  _tptz__ContinuousMove req;
  req.ProfileToken = call.profile;
  req.Velocity = &speed;
  req.Timeout = &timeout;
  _tptz__ContinuousMoveResponse resp;
  if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  return Finish(proxy.ContinuousMove(call.addr.c_str(), nullptr, &req, resp), "tptz20__ContinuousMove");
}

int onvif_PtzStop(TVChan *channel) {
  PtzCall call;
  // Uses the same slot choice as onvif_ContinuousMove, so the stop reaches the profile that was
  // set moving.
  if (!Resolve(channel, false, &call)) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  PTZBindingProxy proxy(c.get());
  // The stop fields are optional and passed by pointer. Setting both ends pan, tilt and zoom in
  // one request, whichever of them is running.
  bool yes = true;
  _tptz__Stop req;
  req.ProfileToken = call.profile;
  req.PanTilt = &yes;
  req.Zoom = &yes;
  _tptz__StopResponse resp;
  return Finish(proxy.Stop(call.addr.c_str(), nullptr, &req, resp), "tptz20__Stop");
}

int onvif_ImageMove(TVChan *channel, const TPtzCmd *cmd) {
  TNvsCtrl *d = inner_ChanDevice(channel);
  const OnvifCapabilities *caps = d ? d->m_tOnvifCfg.m_ptCapabilities : nullptr;
  const OnvifVideoSources *src = d ? d->m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse : nullptr;
  // Focus goes through the imaging service, so it needs that service's address and a video source
  // token instead of the PTZ address and profile that Resolve supplies.
  if (!cmd || !caps || !caps->ImagingXAddr[0] || !src || channel->m_iChan >= ONVIF_MAX_CHAN ||
      !src->token[channel->m_iChan][0])
    return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(caps->ImagingXAddr, addr, sizeof(addr));
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), d) != 0) return -1;
  ImagingBindingProxy proxy(c.get());
  _timg__GetMoveOptions oreq;
  oreq.VideoSourceToken = src->token[channel->m_iChan];
  _timg__GetMoveOptionsResponse oresp;
  if (proxy.GetMoveOptions(addr, nullptr, &oreq, oresp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__GetMoveOptions error!\n");
    return kRefused;
  }
  // Used when the camera answers but gives no continuous speed range. A failed options request
  // ends the move instead.
  OnvifRange r = {-1, 1};
  if (oresp.MoveOptions && oresp.MoveOptions->Continuous && oresp.MoveOptions->Continuous->Speed) {
    r.Min = oresp.MoveOptions->Continuous->Speed->Min;
    r.Max = oresp.MoveOptions->Continuous->Speed->Max;
    // A range that starts above zero holds only magnitudes, so it is mirrored to make room for the
    // opposite direction: 1 to 8 becomes -8 to 8.
    if (r.Min > 0) r.Min = -r.Max;
  }
  // Only z matters for focus, and its size comes from the X speed. Codes 10 and 14 make it
  // positive, 11 and 13 negative, and other codes give a focus speed of 0.
  int x = cmd->m_iSpeedX, y = 0, z = cmd->m_iSpeedX;
  PtzDirectionAdjust(cmd->m_iPtzCode, &x, &y, &z);
  tt__ContinuousFocus cf;
  // Focus speeds are scaled from -10 to 10. Zero skips the mapping for the same reason as in
  // onvif_ContinuousMove.
  cf.Speed = z == 0 ? 0 : MapSpeed(z, 10, r);
  tt__FocusMove fm;
  fm.Continuous = &cf;
  _timg__Move req;
  req.VideoSourceToken = src->token[channel->m_iChan];
  req.Focus = &fm;
  _timg__MoveResponse resp;
  if (onvif_VarifyPwd(c.get(), d) != 0) return -1;
  return Finish(proxy.Move(addr, nullptr, &req, resp), "timg20__Move");
}

int onvif_ImageStop(TVChan *channel) {
  TNvsCtrl *d = inner_ChanDevice(channel);
  const OnvifCapabilities *caps = d ? d->m_tOnvifCfg.m_ptCapabilities : nullptr;
  const OnvifVideoSources *src = d ? d->m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse : nullptr;
  if (!caps || !caps->ImagingXAddr[0] || !src || channel->m_iChan >= ONVIF_MAX_CHAN ||
      !src->token[channel->m_iChan][0])
    return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), d) != 0) return -1;
  ImagingBindingProxy proxy(c.get());
  _timg__Stop req;
  req.VideoSourceToken = src->token[channel->m_iChan];
  _timg__StopResponse resp;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(caps->ImagingXAddr, addr, sizeof(addr));
  // A failed stop is only logged and the function still returns 0, unlike onvif_PtzStop, which
  // reports it.
  if (proxy.Stop(addr, nullptr, &req, resp) != SOAP_OK) ONVIF_LOG(ONVIF_LOG_ERROR, "timg20__Stop error!\n");
  return 0;
}

int onvif_SetPreset(TVChan *channel, const TPtzCmd *cmd) {
  PtzCall call;
  if (!cmd || !Resolve(channel, true, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__GetPresetsResponse presets;
  // The list is fetched first because cameras choose their own token format, and the host knows a
  // preset only by number.
  if (!GetPresets(call, proxy, c.get(), &presets)) return kRefused;
  const int want = cmd->m_iPreset;
  for (const tt__PTZPreset *p : presets.Preset) {
    // The first token containing the wanted number is reused, which overwrites that preset in
    // place. For preset 3, a camera token "Preset3" matches and is sent back exactly as the camera
    // wrote it.
    if (!p || !p->token || GetPresetNumByToken(p->token->c_str()) != want) continue;
    _tptz__SetPreset req;
    req.ProfileToken = call.profile;
    std::string token = *p->token;
    req.PresetToken = &token;
    _tptz__SetPresetResponse resp;
    if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
    return Finish(proxy.SetPreset(call.addr.c_str(), nullptr, &req, resp), "tptz20__SetPreset");
  }
  // No existing preset carries this number, so the bare number is tried as the new token.
  std::string number = std::to_string(want);
  _tptz__SetPreset req;
  req.ProfileToken = call.profile;
  req.PresetToken = &number;
  _tptz__SetPresetResponse resp;
  // The first of up to two attempts; its failure is not logged, because the second one decides the
  // result.
  if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  if (proxy.SetPreset(call.addr.c_str(), nullptr, &req, resp) == SOAP_OK) return 0;
  // Cameras that make their own tokens take the number as a name.
  req.PresetToken = nullptr;
  req.PresetName = &number;
  // A fresh response keeps anything left by the failed attempt out of the second one.
  _tptz__SetPresetResponse resp2;
  if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  return Finish(proxy.SetPreset(call.addr.c_str(), nullptr, &req, resp2), "tptz20__SetPreset");
}

int onvif_GotoPreset(TVChan *channel, const TPtzCmd *cmd) {
  PtzCall call;
  if (!cmd || !Resolve(channel, true, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__GetPresetsResponse presets;
  if (!GetPresets(call, proxy, c.get(), &presets)) return kRefused;
  // All tokens are tried before any name, so a token match wins even if it stands later in the
  // list. The name pass finds presets that onvif_SetPreset could store only under a name.
  for (bool byName : {false, true})
    for (const tt__PTZPreset *p : presets.Preset) {
      if (!p || !p->token) continue;
      int n = PresetNum(p, byName);
      // Numbers above 1000 keep their last three digits: 1005 is treated as 5, while 1000 itself
      // stays 1000.
      if (n > 1000) n %= 1000;
      if (n != cmd->m_iPreset) continue;
      _tptz__GotoPreset req;
      req.ProfileToken = call.profile;
      // The camera is addressed by token even when the match came from the name.
      req.PresetToken = *p->token;
      _tptz__GotoPresetResponse resp;
      if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
      return Finish(proxy.GotoPreset(call.addr.c_str(), nullptr, &req, resp), "tptz20__GotoPreset");
    }
  // Nothing moved: the caller must not take it as done.
  ONVIF_LOG(ONVIF_LOG_ERROR, "no preset %d\n", cmd->m_iPreset);
  return -1;
}

int onvif_RemovePreset(TVChan *channel, const TPtzCmd *cmd) {
  PtzCall call;
  if (!cmd || !Resolve(channel, true, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__GetPresetsResponse presets;
  if (!GetPresets(call, proxy, c.get(), &presets)) return kRefused;
  for (const tt__PTZPreset *p : presets.Preset) {
    // Matches on the token alone, without the name pass or the reduction by 1000 used in
    // onvif_GotoPreset. If nothing matches, no removal is sent and the result is -1.
    if (!p || !p->token || GetPresetNumByToken(p->token->c_str()) != cmd->m_iPreset) continue;
    _tptz__RemovePreset req;
    req.ProfileToken = call.profile;
    req.PresetToken = *p->token;
    _tptz__RemovePresetResponse resp;
    if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
    return Finish(proxy.RemovePreset(call.addr.c_str(), nullptr, &req, resp), "tptz20__RemovePreset");
  }
  return -1;
}

// The caller must supply at least ONVIF_PTZ_TOURS records, because they are indexed up to that
// many. Tours are paired by position: record 0 goes to the first tour the camera lists, record 1
// to the second.
int onvif_SetPtzPresetTours(TVChan *channel, const TPtzTour *tours) {
  PtzCall call;
  if (!tours) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "QX_ERROR!\n");
    return -1;
  }
  if (!Resolve(channel, true, &call)) return -1;
  SoapCtx c;
  if (!c) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__GetPresetsResponse presets;
  if (!GetPresets(call, proxy, c.get(), &presets)) return kRefused;
  _tptz__GetPresetToursResponse list;
  // An empty answer is asked for again, up to nine times in all, while a failed request ends the
  // function at once. If the list stays empty, nothing is modified and the result is 0.
  for (int attempt = 0; attempt < 9 && list.PresetTour.empty(); ++attempt) {
    _tptz__GetPresetTours req;
    req.ProfileToken = call.profile;
    list.PresetTour.clear();
    if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
    if (proxy.GetPresetTours(call.addr.c_str(), nullptr, &req, list) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "tptz20__GetPresetTours error!\n");
      return kRefused;
    }
  }
  // Camera tours beyond the host's limit are left as they are.
  const size_t n = list.PresetTour.size() < ONVIF_PTZ_TOURS ? list.PresetTour.size() : ONVIF_PTZ_TOURS;
  for (size_t t = 0; t < n; ++t) {
    tt__PresetTour *tour = list.PresetTour[t];
    if (!tour) continue;
    const TPtzTour &rec = tours[t];
    // Clamps the host's point count to the table size, so the loop below stays inside m_iPoint; a
    // negative count becomes 0.
    const int spots = rec.m_iPointNum < 0 ? 0 : (rec.m_iPointNum > ONVIF_PTZ_TOUR_POINTS ? ONVIF_PTZ_TOUR_POINTS
                                                                                       : rec.m_iPointNum);
    // These vectors get their full size up front because the tour stores addresses of their
    // elements. Growing them inside the loop could move the elements and leave those pointers
    // dangling.
    std::vector<tt__PTZPresetTourSpot> spot(static_cast<size_t>(spots));
    std::vector<tt__PTZPresetTourPresetDetail> detail(static_cast<size_t>(spots));
    std::vector<LONG64> stay(static_cast<size_t>(spots));
    // The host's points replace the spots read from the camera; the rest of the tour goes back as
    // it was received.
    tour->TourSpot.clear();
    for (int i = 0; i < spots; ++i) {
      // This is a zero-based position in the camera's preset list, not the number inside a token
      // as in onvif_GotoPreset.
      const int preset = rec.m_iPoint[i][0];
      // Scaled by 1000 for the stay time, so 15 becomes 15000. The cast comes before the
      // multiplication so that it is done in 64 bits.
      stay[i] = static_cast<LONG64>(rec.m_iPoint[i][2]) * 1000;
      spot[i].StayTime = &stay[i];
      if (preset >= 0 && static_cast<size_t>(preset) < presets.Preset.size() && presets.Preset[preset] &&
          presets.Preset[preset]->token) {
        // gSOAP uses this tag to decide which union member to write, so it must agree with the
        // member set on the next line.
        detail[i].__union_PTZPresetTourPresetDetail = SOAP_UNION__tt__union_PTZPresetTourPresetDetail_PresetToken;
        detail[i].union_PTZPresetTourPresetDetail.PresetToken = presets.Preset[preset]->token;
        spot[i].PresetDetail = &detail[i];
      } else {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Over the preset limit!\n");
      }
      // A point with no usable preset is still added, with a stay time but no preset detail.
      tour->TourSpot.push_back(&spot[i]);
    }
    _tptz__ModifyPresetTour req;
    req.ProfileToken = call.profile;
    req.PresetTour = tour;
    _tptz__ModifyPresetTourResponse resp;
    if (onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
    if (proxy.ModifyPresetTour(call.addr.c_str(), nullptr, &req, resp) != SOAP_OK) {
      // The tour outlives the vectors, so its pointers into them are dropped before returning.
      // Tours already modified in earlier rounds stay modified.
      tour->TourSpot.clear();
      ONVIF_LOG(ONVIF_LOG_ERROR, "soap_call___tptz20__ModifyPresetTour error!\n");
      return kRefused;
    }
    tour->TourSpot.clear();  // the spots live on this stack frame
  }
  return 0;
}

int onvif_PtzPresetToursOperate(TVChan *channel, int tour, int operation) {
  PtzCall call;
  if (!Resolve(channel, true, &call)) return -1;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__OperatePresetTour req;
  req.ProfileToken = call.profile;
  // The tour number is sent as plain decimal text, without looking up the camera's own tour
  // tokens.
  req.PresetTourToken = std::to_string(tour);
  // Only 1 means stop; any other value starts the tour.
  req.Operation = operation == 1 ? tt__PTZPresetTourOperation__Stop : tt__PTZPresetTourOperation__Start;
  _tptz__OperatePresetTourResponse resp;
  return Finish(proxy.OperatePresetTour(call.addr.c_str(), nullptr, &req, resp), "tptz20__OperatePresetTour");
}

int onvif_SendAuxiliaryCommand(TVChan *channel, const TPtzCmd *cmd) {
  PtzCall call;
  if (!cmd || !Resolve(channel, true, &call)) return -1;
  const OnvifDevInfo *info = call.device->m_tOnvifCfg.m_ptDevInfo;
  // Cameras with this exact manufacturer string use their own command words. Missing device
  // information selects the general ones.
  const bool ipnc = info && strcmp(info->Manufacturer, "ONVIF-IPNC") == 0;
  const char *text = nullptr;
  switch (cmd->m_iPtzCode) {
    // Null here means "nothing to send", which later returns 0 without a request. An unknown code
    // returns -1 instead.
    case 17: text = ipnc ? "Diaphragm|Large" : nullptr; break;
    case 18: text = ipnc ? "Diaphragm|Small" : nullptr; break;
    case 19: text = ipnc ? "Wiper|On" : "tt:Wiper|On"; break;
    case 20: text = ipnc ? "Wiper|Off" : "tt:Wiper|Off"; break;
    case 21: text = ipnc ? "Lamp|On" : "LightOn"; break;
    case 22: text = ipnc ? "Lamp|OFF" : "LightOff"; break;
    case 23: text = "ScanOn"; break;
    case 24: text = "ScanOff"; break;
    case 29: text = "AssOn"; break;
    case 30: text = "AssOff"; break;
    default: return -1;
  }
  if (!text) return 0;  // the iris is driven only on cameras that know these words
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), call.device) != 0) return -1;
  PTZBindingProxy proxy(c.get());
  _tptz__SendAuxiliaryCommand req;
  req.ProfileToken = call.profile;
  // The general words and the manufacturer's own ones travel in the same field, so only the chosen
  // text differs.
  req.AuxiliaryData = text;
  _tptz__SendAuxiliaryCommandResponse resp;
  return Finish(proxy.SendAuxiliaryCommand(call.addr.c_str(), nullptr, &req, resp), "tptz20__SendAuxiliaryCommand");
}

}  // namespace onvif
