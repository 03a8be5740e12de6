// Media profiles bound to stream slots, video sources, service addresses of
// media and PTZ, stream URIs (Media and Media 2).
#define ONVIF_SRC "onvif_media"
#include <string.h>

#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// ServiceAddr compares these with strcmp, so they must match the camera's namespace text to the
// character.
const char kNsMedia2[] = "http://www.onvif.org/ver20/media/wsdl";
const char kNsPtz2[] = "http://www.onvif.org/ver20/ptz/wsdl";

// Gives the address of the first listed service with this namespace, or null when the list is
// absent or has no match. The loop is bounded by the table size as well as by the count, so a
// larger count cannot lead past the array. The result points into the device's table.
const char *ServiceAddr(TNvsCtrl *d, const char *ns) {
  OnvifServices *svc = d->m_tOnvifCfg.m_ptServices;
  if (!svc) return nullptr;
  for (int i = 0; i < svc->__sizeService && i < ONVIF_MAX_SERVICES; ++i)
    if (strcmp(svc->Service[i].Namespace, ns) == 0) return svc->Service[i].XAddr;
  return nullptr;
}

// Inverse of the slot numbering in PickSlot: with 16 channels, slot 2 is channel 2 of stream 0,
// and slot 18 is channel 2 of stream 1.
TVChan *SlotChannel(TNvsCtrl *d, int slot) {
  return ChanSlot(d, slot < ONVIF_MAX_CHAN ? 0 : 1, slot % ONVIF_MAX_CHAN);
}

// The logon fills a slot's stream object from its profile holding the
// device's row, so it only tries the object's lock: an object held
// elsewhere (a bind, a disconnect) is left as it is, and reads its settings
// again before it connects.
class TriedHold {
 public:
  // GuardTryLock gives 0 when the lock was taken. Both a null object and a busy one end up as
  // null, so users need only test get().
  explicit TriedHold(TVChan *c) : c_(c && GuardTryLock(&c->m_tLock) == 0 ? c : nullptr) {}
  ~TriedHold() {
    if (c_) GuardUnlock(&c_->m_tLock);
  }
  // A copy would release the same lock a second time.
  TriedHold(const TriedHold &) = delete;
  TriedHold &operator=(const TriedHold &) = delete;
  TVChan *get() const { return c_; }

 private:
  TVChan *c_;
};

// Copies a Media profile into its slot. The slot is written whether or not the stream object could
// be locked; only the encoder updates of the object depend on the lock, which is held until the
// function returns. A part missing from the profile leaves the slot's earlier value in place.
void ProfileUpdate(OnvifProfile *slot, const tt__Profile *p, TVChan *object) {
  TriedHold held(object);
  TVChan *chan = held.get();
  CopyText(slot->token, p->token);
  CopyText(slot->Name, p->Name);
  if (p->VideoSourceConfiguration) {
    CopyText(slot->VideoSourceConfigurationToken, p->VideoSourceConfiguration->token);
    CopyText(slot->VideoSourceToken, p->VideoSourceConfiguration->SourceToken);
  }
  if (p->VideoEncoderConfiguration) {
    const tt__VideoEncoderConfiguration *v = p->VideoEncoderConfiguration;
    CopyText(slot->VideoEncoderConfigurationToken, v->token);
    if (v->Resolution) {
      slot->Resolution.Width = v->Resolution->Width;
      slot->Resolution.Height = v->Resolution->Height;
    }
    CopyText(slot->Encoding, v->Encoding);
    if (chan) VideoEncoderConfigurationUpdate(v, chan);
  }
  if (p->AudioEncoderConfiguration) {
    CopyText(slot->AudioEncoderConfigurationToken, p->AudioEncoderConfiguration->token);
    if (chan) AudioEncoderConfigurationUpdate(p->AudioEncoderConfiguration, chan);
  }
  if (p->PTZConfiguration) {
    CopyText(slot->PTZConfigurationToken, p->PTZConfiguration->token);
    // The timeout is optional in the answer, so the slot keeps its earlier one when the camera
    // sends none.
    if (p->PTZConfiguration->DefaultPTZTimeout) slot->DefaultPTZTimeout = *p->PTZConfiguration->DefaultPTZTimeout;
  }
  if (p->VideoAnalyticsConfiguration)
    CopyText(slot->VideoAnalyticsConfigurationToken, p->VideoAnalyticsConfiguration->token);
  if (p->MetadataConfiguration) CopyText(slot->MetadataConfigurationToken, p->MetadataConfiguration->token);
}

// The Media 2 counterpart of ProfileUpdate, with the same locking. The token is stored even when
// the profile carries no configurations. The encoding goes only to the stream object, through
// VideoEncoderConfigurationUpdate2, and not into the slot.
void ProfileUpdate2(OnvifProfile2 *slot, const tr2__MediaProfile *p, TVChan *object) {
  TriedHold held(object);
  TVChan *chan = held.get();
  CopyText(slot->token, p->token);
  const tr2__ConfigurationSet *c = p->Configurations;
  if (!c) return;
  if (c->VideoSource) CopyText(slot->VideoSourceConfigurationToken, c->VideoSource->token);
  if (c->VideoEncoder) {
    CopyText(slot->VideoEncoderConfigurationToken, c->VideoEncoder->token);
    if (c->VideoEncoder->Resolution) {
      slot->Resolution.Width = c->VideoEncoder->Resolution->Width;
      slot->Resolution.Height = c->VideoEncoder->Resolution->Height;
    }
    if (chan) VideoEncoderConfigurationUpdate2(c->VideoEncoder, chan);
  }
  if (c->AudioEncoder) {
    CopyText(slot->AudioEncoderConfigurationToken, c->AudioEncoder->token);
    if (chan) AudioEncoderConfigurationUpdate2(c->AudioEncoder, chan);
  }
  if (c->PTZ) {
    CopyText(slot->PTZConfigurationToken, c->PTZ->token);
    if (c->PTZ->DefaultPTZTimeout) slot->DefaultPTZTimeout = *c->PTZ->DefaultPTZTimeout;
  }
  if (c->Analytics) CopyText(slot->AnalyticsConfigurationToken, c->Analytics->token);
}

// The camera answered a request with a refusal (a fault, or an HTTP error
// other than 401): asking again will not change it.
bool Refused(struct soap *s) { return s->error == SOAP_FAULT || (s->status >= 400 && s->status != 401); }

// ProfileUpdate stores the token in every case, so a Media slot is taken by any profile with a
// token, even one without an encoder. MatchProfiles1 relies on this to keep a main stream's place.
bool Free1(const OnvifProfile &p) { return p.token[0] == 0; }
// A Media 2 slot counts as taken only once it holds a picture size: 1920 by 1080 takes it, while a
// slot with no size stored stays open to the next profile.
bool Free2(const OnvifProfile2 &p) { return p.Resolution.Width < 1 || p.Resolution.Height < 1; }

// Main stream slot i while free, else sub stream slot 16 + i, else none.
template <class Slot, class FreeFn>
int PickSlot(Slot *slots, int chan, FreeFn isFree) {
  // The order in which profiles are offered decides their stream. For source 2 the first profile
  // gets slot 2, the second slot 18, and a third gets -1, which the callers skip. Both tables need
  // ONVIF_MAX_CHAN + chan as a valid index.
  if (isFree(slots[chan])) return chan;
  if (isFree(slots[ONVIF_MAX_CHAN + chan])) return ONVIF_MAX_CHAN + chan;
  ONVIF_LOG(ONVIF_LOG_ERROR, ": warnning[%d] MAINSTREAM SUBSTREAM is full!\n", chan);
  return -1;
}

// A Media profile whose video encoding Media itself defines (H.265 cameras
// leave their encoder out or name an encoding of their own).
bool Media1Encoding(const tt__Profile *p) {
  // The comparison is exact and case-sensitive, and a profile without an encoder fails it too.
  const tt__VideoEncoderConfiguration *v = p->VideoEncoderConfiguration;
  return v && (v->Encoding == "H264" || v->Encoding == "JPEG" || v->Encoding == "MPEG4");
}

// Answers true when a main stream's profile has no encoding that Media
// defines: Media 2 describes such a stream.
bool MatchProfiles1(TNvsCtrl *d, const std::vector<tt__Profile *> &profiles) {
  OnvifProfiles *table = d->m_tOnvifCfg.m_ptProfiles;
  OnvifVideoSources *src = d->m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  if (!table || !src) return false;
  bool foreignMain = false;
  // Without a list of sources, the profiles supply it: each one goes to channel 0, and its source
  // token is added to the list. The count is tested once, before the loop, so the entries added on
  // the way do not change the path.
  if (src->__sizeVideoSources <= 0) {
    for (const tt__Profile *p : profiles) {
      if (!p || !p->VideoEncoderConfiguration) continue;
      int slot = PickSlot(table->Profiles, 0, Free1);
      if (slot < 0) continue;
      ProfileUpdate(&table->Profiles[slot], p, SlotChannel(d, slot));
      // Only a main slot raises the flag. A sub stream with such an encoding does not send the
      // caller to Media 2.
      if (slot < ONVIF_MAX_CHAN && !Media1Encoding(p)) foreignMain = true;
      if (p->VideoSourceConfiguration &&
          VideoSourceUpdate(p->VideoSourceConfiguration->SourceToken.c_str(), src) != 0)
        ONVIF_LOG(ONVIF_LOG_ERROR, "error.");
    }
    return foreignMain;
  }
  for (int i = 0; i < src->__sizeVideoSources && i < ONVIF_MAX_CHAN; ++i) {
    bool first = true;
    for (const tt__Profile *p : profiles) {
      if (!p || !p->VideoSourceConfiguration) continue;
      const tt__VideoSourceConfiguration *vsc = p->VideoSourceConfiguration;
      if (vsc->token.empty() || vsc->SourceToken.empty()) continue;
      // A source may be named by its own token or by the token of the video source configuration;
      // either one ties the profile to channel i.
      if (vsc->SourceToken != src->token[i] && vsc->token != src->token[i]) continue;
      // The source's first profile is its main stream: without an encoder
      // it keeps its place, so the next profile never stands in for it.
      const bool main = first;
      first = false;
      // The first matching profile goes on even without an encoder; later ones need one. Such a
      // main profile also fails Media1Encoding, so it sets foreignMain when it lands in a main
      // slot.
      if (!p->VideoEncoderConfiguration && !main) continue;
      int slot = PickSlot(table->Profiles, i, Free1);
      if (slot < 0) continue;
      ProfileUpdate(&table->Profiles[slot], p, SlotChannel(d, slot));
      if (slot < ONVIF_MAX_CHAN && !Media1Encoding(p)) {
        ONVIF_LOG(ONVIF_LOG_INFO, "main stream of source %d has no encoding of Media\n", i);
        foreignMain = true;
      }
    }
  }
  return foreignMain;
}

// Spreads Media 2 profiles over the slots like MatchProfiles1, but holds no place for a profile
// without an encoder: the first usable profile of a source takes its main slot.
void MatchProfiles2(TNvsCtrl *d, const std::vector<tr2__MediaProfile *> &profiles) {
  OnvifProfiles2 *table = d->m_tOnvifCfg.m_ptProfiles2;
  OnvifVideoSources *src = d->m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  if (!table || !src) return;
  // The tests run from the outside in, so the loops below may use Configurations and VideoEncoder
  // without checking them again. VideoSource is not covered and is tested separately.
  auto usable = [](const tr2__MediaProfile *p) {
    return p && p->Configurations && p->Configurations->VideoEncoder &&
           !p->Configurations->VideoEncoder->Encoding.empty();
  };
  if (src->__sizeVideoSources <= 0) {
    for (const tr2__MediaProfile *p : profiles) {
      if (!usable(p)) continue;
      int slot = PickSlot(table->Profiles, 0, Free2);
      if (slot < 0) continue;
      ProfileUpdate2(&table->Profiles[slot], p, SlotChannel(d, slot));
      if (p->Configurations->VideoSource &&
          VideoSourceUpdate(p->Configurations->VideoSource->SourceToken.c_str(), src) != 0)
        ONVIF_LOG(ONVIF_LOG_ERROR, "error.");
    }
    return;
  }
  for (int i = 0; i < src->__sizeVideoSources && i < ONVIF_MAX_CHAN; ++i) {
    for (const tr2__MediaProfile *p : profiles) {
      if (!usable(p) || !p->Configurations->VideoSource) continue;
      // Only the source token is compared here, not the configuration's own token as in
      // MatchProfiles1.
      if (p->Configurations->VideoSource->SourceToken != src->token[i]) continue;
      int slot = PickSlot(table->Profiles, i, Free2);
      if (slot >= 0) ProfileUpdate2(&table->Profiles[slot], p, SlotChannel(d, slot));
    }
  }
}

// Media 2 profiles of the device into its slots: 0, 401 or -1. *refused
// (when given) tells whether the camera has no such service or refused the
// request, as against a failure to reach it.
int ReadProfiles2(TNvsCtrl *device, bool *refused) {
  // Stands in for the caller's flag when refused is null, so the code below can write through one
  // reference.
  bool dummy;
  bool &no = refused ? *refused : dummy;
  no = true;
  char addr[ONVIF_ADDR_LEN];
  // The address lookup depends on m_iMediaVer, so a caller that wants the Media 2 service sets the
  // version to 2 first.
  LinkLocalAddrNow(GetpcEndPoint_mediaxddr(device), addr, sizeof(addr));
  if (!addr[0]) return -1;
  // An address exists, so a failure from here on counts as not reaching the camera until an answer
  // shows otherwise.
  no = false;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  Media2BindingProxy proxy(c.get());
  _tr2__GetProfiles req;
  // Media 2 returns configurations only for the types asked for. Without this, ProfileUpdate2
  // would have no encoder or source to read.
  req.Type.push_back("All");
  _tr2__GetProfilesResponse resp;
  if (proxy.GetProfiles(addr, nullptr, &req, resp) != SOAP_OK) {
    no = Refused(c.get());
    return inner_SoapResult(c.get(), device);
  }
  // Set on any successful answer, even an empty list. onvif_GetProfiles puts the version back to 1
  // when this function then answers -1.
  device->m_iMediaVer = 2;
  // An empty list is treated like a refusal, since the camera did answer and has nothing to offer
  // through this service.
  if (resp.Profiles.empty()) {
    no = true;
    return -1;
  }
  MatchProfiles2(device, resp.Profiles);
  return 0;
}

// The same for Media (the device's media version is 1); *media2 tells
// whether a main stream needs Media 2 to be described.
int ReadProfiles1(TNvsCtrl *device, bool *refused, bool *media2) {
  *refused = true;
  *media2 = false;
  char addr[ONVIF_ADDR_LEN];
  // With the version at 1 this resolves to the media address from the capabilities, which is why
  // onvif_GetProfiles resets the version before calling.
  LinkLocalAddrNow(GetpcEndPoint_mediaxddr(device), addr, sizeof(addr));
  if (!addr[0]) return -1;
  *refused = false;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  MediaBindingProxy proxy(c.get());
  _trt__GetProfiles req;
  _trt__GetProfilesResponse resp;
  if (proxy.GetProfiles(addr, nullptr, &req, resp) != SOAP_OK) {
    *refused = Refused(c.get());
    return inner_SoapResult(c.get(), device);
  }
  *media2 = MatchProfiles1(device, resp.Profiles);
  return 0;
}

}  // namespace

// Adds a source token to the list unless it is already there; both cases answer 0. A token too
// long for a row is rejected rather than cut, because a shortened one would no longer match the
// camera's.
int VideoSourceUpdate(const char *sourceToken, OnvifVideoSources *list) {
  if (!sourceToken || !sourceToken[0] || strlen(sourceToken) >= ONVIF_TOKEN_LEN || !list ||
      list->__sizeVideoSources >= ONVIF_MAX_CHAN)
    return -1;
  for (int i = 0; i < list->__sizeVideoSources; ++i) {
    if (strcmp(list->token[i], sourceToken) == 0) {
      ONVIF_LOG(ONVIF_LOG_INFO, "VideoSourcetoken same");
      return 0;
    }
  }
  StrlCpy(list->token[list->__sizeVideoSources++], sourceToken, ONVIF_TOKEN_LEN);
  return 0;
}

// Chooses by media version: the service list for 2, otherwise the capabilities. The result may be
// null or empty and points into the device's tables, so the requests copy it through
// LinkLocalAddrNow into a buffer of their own.
const char *GetpcEndPoint_mediaxddr(TNvsCtrl *device) {
  if (!device) return nullptr;
  if (device->m_iMediaVer == 2) return ServiceAddr(device, kNsMedia2);
  const OnvifCapabilities *caps = device->m_tOnvifCfg.m_ptCapabilities;
  return caps ? caps->MediaXAddr : nullptr;
}

// PTZ follows the media version too. At version 2 there is no fallback to the capabilities: the
// result is null when the camera lists no PTZ service of that namespace.
const char *GetpcEndPoint_ptzxddr(TNvsCtrl *device) {
  if (!device) return nullptr;
  if (device->m_iMediaVer == 2) return ServiceAddr(device, kNsPtz2);
  const OnvifCapabilities *caps = device->m_tOnvifCfg.m_ptCapabilities;
  return caps ? caps->PTZXAddr : nullptr;
}

// Fills the device's source tokens and channel count. It always asks the Media address of the
// capabilities, whatever m_iMediaVer says. Until a valid answer is in, neither the list nor the
// count is changed.
int onvif_GetVideoSources(TNvsCtrl *device) {
  if (!device) return -1;
  OnvifCapabilities *caps = device->m_tOnvifCfg.m_ptCapabilities;
  OnvifVideoSources *list = device->m_tOnvifCfg.m_ptrt__GetVideoSourcesResponse;
  if (!caps || !caps->MediaXAddr[0] || !list) return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(caps->MediaXAddr, addr, sizeof(addr));
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  MediaBindingProxy proxy(c.get());
  _trt__GetVideoSources req;
  _trt__GetVideoSourcesResponse resp;
  if (proxy.GetVideoSources(addr, nullptr, &req, resp) != SOAP_OK) return inner_SoapResult(c.get(), device);
  // The count becomes both the channel number and the bound for rows in list->token, so zero or
  // more than ONVIF_MAX_CHAN is turned down before anything is stored.
  size_t n = resp.VideoSources.size();
  if (n < 1 || n > ONVIF_MAX_CHAN) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "video sources %zu", n);
    return -1;
  }
  device->m_iChanNum = static_cast<int>(n);
  // The position in the answer is the channel number. An entry without a token is therefore not
  // closed up: its row keeps what it held, and later sources keep their numbers.
  for (size_t i = 0; i < n; ++i)
    if (resp.VideoSources[i] && !resp.VideoSources[i]->token.empty())
      CopyText(list->token[i], resp.VideoSources[i]->token);
  list->__sizeVideoSources = static_cast<int>(n);
  return 0;
}

int onvif_GetProfiles2(TNvsCtrl *device) { return ReadProfiles2(device, nullptr); }

// Reads the profiles through the service that can describe them and leaves m_iMediaVer at the one
// chosen. Version 2 is tried first if already set, then Media, then Media 2 if the camera lists it
// and it was not tried yet. The answer is 0, 401, ONVIF_NO_MEDIA when both services are ruled out,
// or -1.
int onvif_GetProfiles(TNvsCtrl *device) {
  if (!device) return -1;
  // Both refusal flags start as true, so a service that is never tried counts as one the camera
  // does not have.
  bool tried2 = false, refused2 = true, refused1 = true, needs2 = false;
  if (device->m_iMediaVer == 2) {
    tried2 = true;
    if (ReadProfiles2(device, &refused2) == 0) return 0;
    // Must come before ReadProfiles1, whose address lookup would otherwise still return the Media
    // 2 service.
    device->m_iMediaVer = 1;
  }
  int rc = ReadProfiles1(device, &refused1, &needs2);
  // Rejected credentials go straight back to the caller, without a try at Media 2.
  if (rc == 401) return rc;
  // Media's answer is final unless a main stream needs Media 2, Media 2 was not tried before, and
  // the camera lists it.
  if (rc == 0 && !(needs2 && !tried2 && ServiceAddr(device, kNsMedia2))) return 0;
  // Media cannot give the profiles, or cannot describe a main stream (an
  // H.265 one): Media 2 serves when the camera has it.
  if (rc == 0) {
    device->m_iMediaVer = 2;
    // Failure here is no error. Media 2 fills its own table, so the slots that Media filled are
    // still there and version 1 goes on using them.
    if (ReadProfiles2(device, nullptr) != 0) device->m_iMediaVer = 1;
    return 0;
  }
  if (!tried2 && ServiceAddr(device, kNsMedia2)) {
    device->m_iMediaVer = 2;
    rc = ReadProfiles2(device, &refused2);
    if (rc == 0 || rc == 401) return rc;
    device->m_iMediaVer = 1;
  }
  // Both must have refused. If Media answered with a fault but Media 2 could not be reached, the
  // result is -1, so the caller can tell a passing failure from a camera without profiles.
  if (refused1 && refused2) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "no media service gives profiles\n");
    return ONVIF_NO_MEDIA;
  }
  return -1;
}

// Asks for the stream address of the channel's slot and stores the rewritten form in the stream
// object. An answer without an address gives 0 and leaves the stored one as it was. A failed call
// gives ONVIF_NO_DESCRIPTORS or -1, as inner_NoDescriptors tells.
int onvif_GetStreamUri(TVChan *channel) {
  TNvsCtrl *device = inner_ChanDevice(channel);
  if (!device) return -1;
  const char *cached = GetpcEndPoint_mediaxddr(device);
  if (!cached || !cached[0]) return -1;
  char addr[ONVIF_ADDR_LEN];
  LinkLocalAddrNow(cached, addr, sizeof(addr));
  // Channel 2 of stream 1 gives 2 + 16 * 1 = 18, the numbering PickSlot used when the profiles
  // were stored. The bounds test must precede any use of the slot as an index.
  int slot = channel->m_iChan + ONVIF_MAX_CHAN * channel->m_iStream;
  if (slot < 0 || slot >= ONVIF_MAX_SLOTS) return -1;
  int mode = device->m_tNvsInfo.m_serNetmode;
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), device) != 0) return -1;
  std::string uri;
  if (device->m_iMediaVer == 2) {
    OnvifProfiles2 *table = device->m_tOnvifCfg.m_ptProfiles2;
    if (!table) return -1;
    Media2BindingProxy proxy(c.get());
    _tr2__GetStreamUri req;
    // Mode 0 asks for RTSP, 2 for multicast and any other value for unicast. The Media branch
    // below expresses the same choice as a transport and a stream type, so mode 1 becomes UDP with
    // RTP_Unicast there.
    req.Protocol = mode == 0 ? "RTSP" : (mode == 2 ? "RtspMulticast" : "RtspUnicast");
    req.ProfileToken = table->Profiles[slot].token;
    _tr2__GetStreamUriResponse resp;
    if (proxy.GetStreamUri(addr, nullptr, &req, resp) != SOAP_OK)
      return inner_NoDescriptors(c.get()) ? ONVIF_NO_DESCRIPTORS : -1;
    uri = resp.Uri;
  } else {
    OnvifProfiles *table = device->m_tOnvifCfg.m_ptProfiles;
    if (!table) return -1;
    MediaBindingProxy proxy(c.get());
    // The request holds pointers to transport and setup, so both must stay in scope until
    // GetStreamUri has returned.
    tt__Transport transport;
    transport.Protocol = mode == 0 ? tt__TransportProtocol__RTSP : tt__TransportProtocol__UDP;
    tt__StreamSetup setup;
    setup.Stream = mode == 2 ? tt__StreamType__RTP_Multicast : tt__StreamType__RTP_Unicast;
    setup.Transport = &transport;
    _trt__GetStreamUri req;
    req.StreamSetup = &setup;
    req.ProfileToken = table->Profiles[slot].token;
    _trt__GetStreamUriResponse resp;
    if (proxy.GetStreamUri(addr, nullptr, &req, resp) != SOAP_OK)
      return inner_NoDescriptors(c.get()) ? ONVIF_NO_DESCRIPTORS : -1;
    if (!resp.MediaUri) return 0;
    uri = resp.MediaUri->Uri;
  }
  if (uri.empty()) return 0;
  // The address goes to the object that stands for the slot; the channel passed in is used only
  // when the slot has none.
  TVChan *target = SlotChannel(device, slot);
  if (!target) target = channel;
  // inner_ChangeRtspUri is not told the size of out. Cutting the input to 384 characters leaves
  // 127 of the 512 bytes, besides the terminator, for what the rewriting adds.
  if (uri.size() > 384) uri.resize(384);
  char out[512];
  if (inner_ChangeRtspUri(device, uri.c_str(), out) != 0) {
    // No usable unrewritten address may stay behind.
    memset(target->m_pcRtspUri, 0, sizeof(target->m_pcRtspUri));
    return -1;
  }
  StrlCpy(target->m_pcRtspUri, out, sizeof(target->m_pcRtspUri));
  target->m_pcRtspUri[sizeof(target->m_pcRtspUri) - 1] = 0;
  return 0;
}

}  // namespace onvif
