// Audio encoder configuration of a channel's profile, its options, the talk
// codecs the camera decodes, and audio encoder changes (Media and Media 2).
#define ONVIF_SRC "onvif_audio"
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "plugin/onvif_report.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Reads a channel's audio encoder settings, their options and the camera's talk codecs, and sends
// encoder changes, over Media or Media 2. A request resolves the channel's media slot, signs a
// SOAP context, calls the camera through a generated proxy and stores the answer in the channel. A
// change first reads the current configuration, edits only the requested fields, and is stored and
// reported once the camera has accepted it. Rates are stored in Hz but sent in kHz. The camera
// calls return 0 on success, 99 when a request fails and -1 for other failures.
const int kListLen = 16;

// ONVIF gives audio rates in kHz; some cameras give Hz. Values of 1000 and
// above are taken as Hz, which also keeps a camera's number from
// overflowing; 0 for no rate.
int RateHz(int rate) {
  if (rate <= 0) return 0;
  // 8 becomes 8000 and 44100 stays. The largest value multiplied is 999, giving 999000.
  return rate >= 1000 ? rate : rate * 1000;
}

// Sorted distinct rates of the offered lists: the 15 smallest and the
// largest when there are more than 16. The rest of the list is -1.
void StoreRateList(TVideoParam *v, std::vector<int> rates) {
  // Sorting must come first, since unique removes only neighbouring duplicates.
  std::sort(rates.begin(), rates.end());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  if (rates.size() > static_cast<size_t>(kListLen)) {
    // The largest rate is saved before the resize cuts it off.
    int largest = rates.back();
    rates.resize(kListLen - 1);
    rates.push_back(largest);
  }
  for (int i = 0; i < kListLen; ++i) v->m_iAudioSampleList[i] = i < static_cast<int>(rates.size()) ? rates[i] : -1;
}

void AddRates(const tt__IntItems *list, std::vector<int> *rates) {
  if (!list) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SampleRateList null error!\n");
    return;
  }
  // At most 16 entries of one list are read, which bounds the work a long answer can cause.
  size_t n = std::min(list->Items.size(), static_cast<size_t>(kListLen));
  for (size_t i = 0; i < n; ++i) {
    int hz = RateHz(list->Items[i]);
    if (hz > 0) rates->push_back(hz);
  }
}

void StoreTalkList(TVChan *chan, const std::vector<std::pair<int, int>> &pairs) {
  // A count of 0 means the list has not been filled yet, so an empty result would leave it open
  // for the next read.
  if (chan->m_iTalkCodecNum != 0) return;  // read once per channel object
  int n = 0;
  for (const auto &p : pairs) {
    if (n >= ONVIF_TALK_CODECS) break;
    chan->m_iTalkCodec[n][0] = p.first;
    chan->m_iTalkCodec[n][1] = p.second;
    ++n;
  }
  // A list that is not full ends with a pair of -1; a full one has no end mark and relies on the
  // count.
  if (n < ONVIF_TALK_CODECS) chan->m_iTalkCodec[n][0] = chan->m_iTalkCodec[n][1] = -1;
  chan->m_iTalkCodecNum = n;
}

void AddTalkRates(const tt__IntItems *list, int type, std::vector<std::pair<int, int>> *pairs) {
  if (!list) return;
  // Each rate becomes its own pair with the same type, so AAC at 8 and 16 gives (AAC, 8000) and
  // (AAC, 16000). Once the list is full, further rates are dropped.
  for (int r : list->Items)
    if (r > 0 && pairs->size() < static_cast<size_t>(ONVIF_TALK_CODECS)) pairs->emplace_back(type, RateHz(r));
}

}  // namespace

int Audio2qx1(int encoding) {
  switch (encoding) {
    case tt__AudioEncoding__G711:
      // This encoding value does not tell A-law from mu-law, so G.711 is stored as A-law.
      return ONVIF_AENC_ALAW;
    case tt__AudioEncoding__G726:
      return ONVIF_AENC_G726;
    case tt__AudioEncoding__AAC:
      return ONVIF_AENC_AAC;
    default:
      return -1;
  }
}

int AudioEncoderConfigurationUpdate(const tt__AudioEncoderConfiguration *cfg, TVChan *chan) {
  if (!cfg || !chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  int type = Audio2qx1(cfg->Encoding);
  // An unknown encoding is only logged: the old type stays, the rate is still taken and the call
  // succeeds. The Media 2 variant instead stores -1 and fails.
  if (type < 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "warnning Encoding[%d] is not suppoirt!\n", static_cast<int>(cfg->Encoding));
  else
    v->m_iAEnc = type;
  // A missing or negative rate keeps the stored one.
  if (RateHz(cfg->SampleRate) > 0) v->m_iAudioSample = RateHz(cfg->SampleRate);
  return 0;
}

int AudioEncoderConfigurationUpdate2(const tt__AudioEncoder2Configuration *cfg, TVChan *chan) {
  if (!cfg || !chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  // An empty encoding name keeps the stored type. An unknown name sets it to -1 and returns before
  // the rate is looked at.
  if (!cfg->Encoding.empty()) {
    int type = Str2AudioType(cfg->Encoding.c_str());
    if (type < 0) {
      v->m_iAEnc = -1;
      return -1;
    }
    v->m_iAEnc = type;
  }
  if (RateHz(cfg->SampleRate) > 0) v->m_iAudioSample = RateHz(cfg->SampleRate);
  return 0;
}

int AudioEncoderConfigurationOptionsUpdate(const tt__AudioEncoderConfigurationOptions *opts, TVChan *chan) {
  if (!opts || !chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  // The same limit of 16 options applies to the rates and to the encodings below.
  size_t n = std::min(opts->Options.size(), static_cast<size_t>(kListLen));
  std::vector<int> rates;
  for (size_t i = 0; i < n; ++i)
    if (opts->Options[i]) AddRates(opts->Options[i]->SampleRateList, &rates);
  StoreRateList(v, rates);
  int count = 0;
  // Filling with -1 first marks the end of the list, as the entries are then packed from the
  // front.
  for (int &e : v->m_iAEncList) e = -1;
  for (size_t i = 0; i < n && count < kListLen; ++i) {
    if (!opts->Options[i]) continue;
    int type = Audio2qx1(opts->Options[i]->Encoding);
    if (type < 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "unkown %d au type ", static_cast<int>(opts->Options[i]->Encoding));
      continue;
    }
    v->m_iAEncList[count++] = type;
    // Options of AAC and G.711 therefore give AAC, A-law, mu-law and then -1. The count is checked
    // again because this option adds a second entry.
    if (type == ONVIF_AENC_ALAW && count < kListLen) v->m_iAEncList[count++] = ONVIF_AENC_ULAW;  // G.711 covers both laws
  }
  return 0;
}

int AudioEncoderConfigurationOptionsUpdate2(const std::vector<tt__AudioEncoder2ConfigurationOptions *> *opts,
                                            TVChan *chan) {
  if (!opts || !chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  std::vector<int> rates;
  int count = 0, seen = 0;
  for (int &e : v->m_iAEncList) e = -1;
  for (const tt__AudioEncoder2ConfigurationOptions *o : *opts) {
    if (!o || o->Encoding.empty()) continue;
    // Each option with a name counts towards the limit, including those whose type turns out to be
    // unknown.
    if (seen++ >= kListLen) break;
    AddRates(o->SampleRateList, &rates);
    int type = Str2AudioType(o->Encoding.c_str());
    // A type of 0 is skipped as well as a negative one, in line with the check below that takes 1
    // or more as a filled entry.
    if (type < 1) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "AUDIO_TYPE_ERROR = %d!\n", type);
      continue;
    }
    if (count < kListLen) v->m_iAEncList[count++] = type;
  }
  StoreRateList(v, rates);
  // Entries are packed from the front, so the first one alone tells whether there is anything to
  // report.
  if (v->m_iAEncList[0] >= 1) ReportStreamPtr(chan, CHN_ATTR_AUDIO_ENC_LIST, v->m_iAEncList);
  return 0;
}

int onvif_GetAudioEncoderConfiguration(TVChan *channel) {
  MediaSlot m;
  if (!ResolveMediaSlot(channel, &m)) return -1;
  // The request asks for one configuration by its token, so without a token there is nothing to
  // ask for.
  if (!m.aenc[0]) {
    if (m.v2)
      ONVIF_LOG(ONVIF_LOG_ERROR, "tGetAudioEncoderConfiguration20 error!\n");
    else
      ONVIF_LOG(ONVIF_LOG_ERROR, "GetAudioEncoderConfiguration error!\n");
    return -1;
  }
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  if (m.v2) {
    Media2BindingProxy proxy(c.get());
    std::string aenc = m.aenc;
    // The request holds a pointer to the string, not a copy, so aenc must live until the call has
    // returned.
    tr2__GetConfiguration req;
    req.ConfigurationToken = &aenc;
    _tr2__GetAudioEncoderConfigurationsResponse resp;
    if (proxy.GetAudioEncoderConfigurations(m.addr, nullptr, &req, resp) != SOAP_OK) return 99;
    // The request names one token, so only the first entry of the answer is used.
    if (resp.Configurations.empty() || !resp.Configurations[0]) return -1;
    return AudioEncoderConfigurationUpdate2(resp.Configurations[0], channel);
  }
  MediaBindingProxy proxy(c.get());
  _trt__GetAudioEncoderConfiguration req;
  req.ConfigurationToken = m.aenc;
  _trt__GetAudioEncoderConfigurationResponse resp;
  if (proxy.GetAudioEncoderConfiguration(m.addr, nullptr, &req, resp) != SOAP_OK) return 99;
  // A missing configuration in the answer is caught by the null check there and gives -1.
  return AudioEncoderConfigurationUpdate(resp.Configuration, channel);
}

int onvif_GetAudioEncoderConfigurationOptions(TVChan *channel) {
  MediaSlot m;
  if (!ResolveMediaSlot(channel, &m)) return -1;
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  std::string aenc = m.aenc, profile = m.profile;
  if (m.v2) {
    Media2BindingProxy proxy(c.get());
    tr2__GetConfiguration req;
    req.ConfigurationToken = &aenc;
    req.ProfileToken = &profile;
    _tr2__GetAudioEncoderConfigurationOptionsResponse resp;
    if (proxy.GetAudioEncoderConfigurationOptions(m.addr, nullptr, &req, resp) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "GetAudioEncoderConfigurationOptions error!\n");
      return 99;
    }
    return AudioEncoderConfigurationOptionsUpdate2(&resp.Options, channel);
  }
  MediaBindingProxy proxy(c.get());
  _trt__GetAudioEncoderConfigurationOptions req;
  req.ConfigurationToken = &aenc;
  req.ProfileToken = &profile;
  _trt__GetAudioEncoderConfigurationOptionsResponse resp;
  if (proxy.GetAudioEncoderConfigurationOptions(m.addr, nullptr, &req, resp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetAudioEncoderConfigurationOptions error!\n");
    return 99;
  }
  return AudioEncoderConfigurationOptionsUpdate(resp.Options, channel);
}

int onvif_GetAudioDecoderConfigurationOptions(TVChan *channel) {
  MediaSlot m;
  if (!ResolveMediaSlot(channel, &m)) return -1;
  std::vector<std::pair<int, int>> pairs;
  int rc = 0;
  {
    // The context lives only in this block. The pairs hold plain numbers, so nothing in them
    // refers to the answer once it is released.
    SoapCtx c;
    if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
    if (m.v2) {
      Media2BindingProxy proxy(c.get());
      // No token is set, so the question is not narrowed to this channel's profile.
      tr2__GetConfiguration req;
      _tr2__GetAudioDecoderConfigurationOptionsResponse resp;
      if (proxy.GetAudioDecoderConfigurationOptions(m.addr, nullptr, &req, resp) != SOAP_OK) {
        rc = 99;
      } else {
        for (const tt__AudioEncoder2ConfigurationOptions *o : resp.Options) {
          if (!o) continue;
          // Names are compared without regard to case. Any other codec gives -1 and is left out of
          // the talk list.
          int type = strcasecmp(o->Encoding.c_str(), "MP4A-LATM") == 0 ? ONVIF_AENC_AAC
                     : strcasecmp(o->Encoding.c_str(), "PCMA") == 0    ? ONVIF_AENC_ALAW
                     : strcasecmp(o->Encoding.c_str(), "PCMU") == 0    ? ONVIF_AENC_ULAW
                                                                       : -1;
          if (type > 0) AddTalkRates(o->SampleRateList, type, &pairs);
        }
      }
    } else {
      MediaBindingProxy proxy(c.get());
      _trt__GetAudioDecoderConfigurationOptions req;
      _trt__GetAudioDecoderConfigurationOptionsResponse resp;
      if (proxy.GetAudioDecoderConfigurationOptions(m.addr, nullptr, &req, resp) != SOAP_OK) {
        rc = 99;
      } else if (resp.Options) {
        // AAC rates are added before G.711 and so take the places first when the list is short.
        // Either part may be missing from the answer.
        if (resp.Options->AACDecOptions) AddTalkRates(resp.Options->AACDecOptions->SampleRateRange, ONVIF_AENC_AAC, &pairs);
        if (resp.Options->G711DecOptions) AddTalkRates(resp.Options->G711DecOptions->SampleRateRange, ONVIF_AENC_ALAW, &pairs);
      }
    }
  }
  if (rc != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "GetAudioDecoderConfigurationOptions error!\n");
  // A-law at 8000 Hz is the fallback both when no usable codec was offered and when the request
  // failed. In the second case the list is stored but 99 is still returned.
  if (pairs.empty()) pairs.emplace_back(ONVIF_AENC_ALAW, 8000);
  StoreTalkList(channel, pairs);
  return rc;
}

namespace {

// Cameras take the rate in kHz; requests come in either unit.
int RateKHz(int rate) { return rate > 999 ? rate / 1000 : rate; }

// Stores and reports what a change request set.
void StoreAudioChange(TVChan *channel, const TVideoParam *req) {
  TVideoParam *v = &channel->m_tVideoParam;
  // A negative type or a rate of 0 or less in the request means no change, so the stored value is
  // kept.
  if (req->m_iAEnc >= 0) v->m_iAEnc = req->m_iAEnc;
  // Stored and reported in Hz whatever unit the request used.
  if (req->m_iAudioSample > 0) v->m_iAudioSample = RateHz(req->m_iAudioSample);
  // Both values are reported even if only one was changed.
  ReportStreamValue(channel, CHN_ATTR_AUDIO_ENC_TYPE, v->m_iAEnc);
  ReportStreamValue(channel, CHN_ATTR_AUDIO_SAMPLE, v->m_iAudioSample);
}

}  // namespace

int onvif_trt20_SetAudioEncoderConfiguration(TVChan *channel, const TVideoParam *req) {
  MediaSlot m;
  if (!req || !ResolveMediaSlot(channel, &m)) return -1;
  // Both tokens are needed, because the read below names the configuration and the profile.
  if (!m.aenc[0] || !m.profile[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "token Error!\n");
    return -1;
  }
  // A type without a Media 2 name cannot be sent.
  const char *name = req->m_iAEnc >= 0 ? AudioType2Str(req->m_iAEnc) : nullptr;
  // This is checked before a context is made, so an unsupported type costs no request.
  if (req->m_iAEnc >= 0 && !name) {
    ONVIF_LOG(ONVIF_LOG_ERROR, ": warnning type is not support!\n");
    return -1;
  }
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  Media2BindingProxy proxy(c.get());
  std::string aenc = m.aenc, profile = m.profile;
  tr2__GetConfiguration get;
  get.ConfigurationToken = &aenc;
  get.ProfileToken = &profile;
  _tr2__GetAudioEncoderConfigurationsResponse cur;
  // The current configuration is fetched because the whole object is sent back. Fields the request
  // does not mention thus keep the camera's own values.
  if (proxy.GetAudioEncoderConfigurations(m.addr, nullptr, &get, cur) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetAudioEncoderConfiguration error!\n");
    return 99;
  }
  // The token is compared because a camera may answer with another configuration, and the change
  // would then be applied to the wrong one.
  if (cur.Configurations.empty() || !cur.Configurations[0] || cur.Configurations[0]->token != aenc) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error!\n");
    return -1;
  }
  tt__AudioEncoder2Configuration *cfg = cur.Configurations[0];
  if (name) cfg->Encoding = name;
  // A request for 44100 is sent as 44, while StoreAudioChange keeps 44100; a request for 8 is sent
  // as 8 and stored as 8000.
  if (req->m_iAudioSample > 0) cfg->SampleRate = RateKHz(req->m_iAudioSample);
  if (inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  _tr2__SetAudioEncoderConfiguration set;
  // The configuration still belongs to the first answer, so the context's memory must not be
  // released before this second call returns.
  set.Configuration = cfg;
  tr2__SetConfigurationResponse done;
  if (proxy.SetAudioEncoderConfiguration(m.addr, nullptr, &set, done) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SetAudioEncoderConfiguration error!\n");
    return 99;
  }
  StoreAudioChange(channel, req);
  // The sample list itself is not changed by this call; it is reported as it was last stored.
  ReportStreamPtr(channel, CHN_ATTR_AUDIO_SAMPLE_LIST, channel->m_tVideoParam.m_iAudioSampleList);
  return 0;
}

int onvif_SetAudioEncoderConfiguration(TVChan *channel, const TVideoParam *req) {
  TNvsCtrl *d = inner_ChanDevice(channel);
  if (!d || !req) return -1;
  // Version 2 devices are handed over before the slot is resolved, since the other function
  // resolves it itself.
  if (d->m_iMediaVer == 2) return onvif_trt20_SetAudioEncoderConfiguration(channel, req);
  MediaSlot m;
  if (!ResolveMediaSlot(channel, &m) || !m.aenc[0]) return -1;
  // This starting value is sent only if the request names a type; otherwise the camera's own
  // encoding stays.
  tt__AudioEncoding encoding = tt__AudioEncoding__G711;
  if (req->m_iAEnc >= 0) {
    int t = req->m_iAEnc;
    // Both laws are sent as G.711, because this service has a single value for them. The law asked
    // for is kept only in the channel.
    if (t == ONVIF_AENC_ALAW || t == ONVIF_AENC_ULAW) {
      encoding = tt__AudioEncoding__G711;
    } else if (t == ONVIF_AENC_AAC) {
      encoding = tt__AudioEncoding__AAC;
    } else if (t >= ONVIF_AENC_G726 && t <= ONVIF_AENC_G726_LAST) {
      // All codes from the first to the last G.726 value share one encoding, so the exact variant
      // is not sent.
      encoding = tt__AudioEncoding__G726;
    } else {
      if (t == ONVIF_AENC_DVI4)
        ONVIF_LOG(ONVIF_LOG_ERROR, ": warnning onvif is not support ADPCM!\n");
      else
        ONVIF_LOG(ONVIF_LOG_ERROR, ": warnning type is not support!\n");
      ONVIF_LOG(ONVIF_LOG_ERROR, "MatchAudioType error!\n");
      return -1;
    }
  }
  SoapCtx c;
  if (!c || onvif_VarifyPwd(c.get(), d) != 0) return -1;
  MediaBindingProxy proxy(c.get());
  _trt__GetAudioEncoderConfiguration get;
  get.ConfigurationToken = m.aenc;
  _trt__GetAudioEncoderConfigurationResponse cur;
  if (proxy.GetAudioEncoderConfiguration(m.addr, nullptr, &get, cur) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetAudioEncoderConfiguration error!\n");
    return 99;
  }
  tt__AudioEncoderConfiguration *cfg = cur.Configuration;
  // A successful answer can still lack the configuration, and there is then nothing to edit or
  // send back.
  if (!cfg) return -1;
  if (req->m_iAEnc >= 0) cfg->Encoding = encoding;
  if (req->m_iAudioSample > 0) cfg->SampleRate = RateKHz(req->m_iAudioSample);
  if (onvif_VarifyPwd(c.get(), d) != 0) return -1;
  _trt__SetAudioEncoderConfiguration set;
  set.Configuration = cfg;
  // Asks the camera to keep the change after a restart.
  set.ForcePersistence = true;
  _trt__SetAudioEncoderConfigurationResponse done;
  if (proxy.SetAudioEncoderConfiguration(m.addr, nullptr, &set, done) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "SetAudioEncoderConfiguration error!\n");
    return 99;
  }
  // Reached only once the camera has accepted the change, so a failed request leaves the stored
  // settings as they were.
  StoreAudioChange(channel, req);
  return 0;
}

}  // namespace onvif
