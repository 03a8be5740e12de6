// Video encoder configuration of a channel's profile: reading it and its
// options into the stream parameters, and changing it (Media and Media 2).
#define ONVIF_SRC "onvif_encoder"
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/onvif_discovery.h"
#include "plugin/onvif_report.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Shortest GOV length shown for a Media 1 stream. The read raises smaller values to it, and the
// Media 1 setter allows for that when it compares.
const int kMinIFrame = 10;
// Marks an unused entry of m_iVideoEncodeList; it lies outside the encoding codes 0 to 3.
const int kFreeEncoding = 100;
// Limit on listed size codes. Finish writes its -1 behind the last code, so the list needs room
// for 32 entries.
const int kMaxSizeCodes = 31;

// Camera encoder type of a change request's code (0 H.264, 1 JPEG,
// 2 MPEG-4, 3 H.265).
int VencOfIndex(int index) {
  static const int k[] = {ONVIF_VENC_H264, ONVIF_VENC_MJPEG, ONVIF_VENC_MPEG4, ONVIF_VENC_H265};
  return index >= 0 && index < 4 ? k[index] : -1;
}

// Cuts off the fraction: 24.9 gives 24. NaN fails both comparisons and, like values beyond the int
// range, gives 0, because converting those to int is undefined.
int Trunc(float f) {
  if (!(f > -2e9f && f < 2e9f)) return 0;
  return static_cast<int>(f);
}

void StoreHeaderSize(TVideoParam *v, int w, int h) {
  v->m_VideoDim.m_iWidth = w;
  v->m_VideoDim.m_iHeight = h;
}

// Stores a size read from the camera. A code of -1 asks the converter to find the code for the
// size; if there is none, the old m_iVideoSize stays. Width and height are replaced only by
// positive values.
void ResolutionUpdate(TVideoParam *v, int w, int h) {
  int code = -1, size[2] = {w, h};
  if (inner_VideoSizeConvert(&code, size, &v->m_iInputNorm) == 0 && code >= 0) v->m_iVideoSize = code;
  if (w > 0 && h > 0) {
    v->m_iWidth = w;
    v->m_iHeight = h;
  }
  StoreHeaderSize(v, w, h);
}

int QualityRange(const MediaSlot &m, int *max, int *min);

// Quality on the 6..14 scale from the camera's range.
void QualityUpdate(TVChan *chan, float quality, const MediaSlot *m) {
  // With a slot at hand its range is asked for directly; without one GetVideoQualityRange resolves
  // the slot from the channel first. Either way this costs another request to the camera.
  TVideoParam *v = &chan->m_tVideoParam;
  int max = 0, min = 0;
  if ((m ? QualityRange(*m, &max, &min) : GetVideoQualityRange(chan, &max, &min)) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoQualityRange error!\n");
    return;
  }
  // The scale runs backwards: the camera's minimum is paired with 14 and its maximum with 6.
  // RequestedQuality passes the same pairs the other way round, so both must change together.
  int q = Trunc(ExchangeValue(quality, static_cast<float>(min), static_cast<float>(max), 14, 6));
  // A result off the scale keeps the earlier quality, or sets 10 when there was none.
  if (q >= 6 && q <= 14)
    v->m_iVideoQuality = q;
  else if (v->m_iVideoQuality == 0)
    v->m_iVideoQuality = 10;
}

// Media 1 GetVideoEncoderConfiguration by the slot's token.
int GetConfig1(struct soap *s, const MediaSlot &m, const char *addr, tt__VideoEncoderConfiguration **out) {
  MediaBindingProxy proxy(s);
  _trt__GetVideoEncoderConfiguration req;
  req.ConfigurationToken = m.venc;
  // Allocated on the caller's context and not on the stack, because the configuration handed out
  // points into it. It stays valid as long as that context does.
  _trt__GetVideoEncoderConfigurationResponse *resp = soap_new__trt__GetVideoEncoderConfigurationResponse(s);
  if (!resp || proxy.GetVideoEncoderConfiguration(addr, nullptr, &req, *resp) != SOAP_OK) return -1;
  *out = resp->Configuration;
  // Success does not promise a configuration: the pointer may still be null, and callers check it.
  return 0;
}

int GetOptions1(struct soap *s, const MediaSlot &m, tt__VideoEncoderConfigurationOptions **out) {
  MediaBindingProxy proxy(s);
  // The request takes pointers to strings, so these copies must live until the call returns.
  std::string venc = m.venc, profile = m.profile;
  _trt__GetVideoEncoderConfigurationOptions req;
  req.ConfigurationToken = &venc;
  req.ProfileToken = &profile;
  _trt__GetVideoEncoderConfigurationOptionsResponse *resp =
      soap_new__trt__GetVideoEncoderConfigurationOptionsResponse(s);
  if (!resp || proxy.GetVideoEncoderConfigurationOptions(m.addr, nullptr, &req, *resp) != SOAP_OK) return -1;
  *out = resp->Options;
  return 0;
}

// Media 2 form of GetOptions1. It hands out the response's own vector, which lives on the context,
// so a caller may also fill gaps in the options before using them.
int GetOptions2(struct soap *s, const MediaSlot &m, std::vector<tt__VideoEncoder2ConfigurationOptions *> **out) {
  Media2BindingProxy proxy(s);
  std::string venc = m.venc, profile = m.profile;
  tr2__GetConfiguration req;
  req.ConfigurationToken = &venc;
  req.ProfileToken = &profile;
  _tr2__GetVideoEncoderConfigurationOptionsResponse *resp =
      soap_new__tr2__GetVideoEncoderConfigurationOptionsResponse(s);
  if (!resp || proxy.GetVideoEncoderConfigurationOptions(m.addr, nullptr, &req, *resp) != SOAP_OK) return -1;
  *out = &resp->Options;
  return 0;
}

// Frame-rate bits of a Media 1 range maximum.
int FrameRateBits1(int max) {
  // Bit k stands for 5*k frames per second up to 30; bits 7 to 10 stand for 50, 60, 12 and 18. A
  // maximum of 25 gives bits 0 to 5 (63); a maximum of 12 gives bits 0 to 2 plus bit 9 (519).
  int bits = 0;
  for (int k = 0; k <= max / 5 && k <= 12; ++k) {
    if (k <= 6) bits |= 1 << k;
    if (k == 10) bits |= 1 << 7;
    if (k == 12) bits |= 1 << 8;
  }
  if (max == 12) bits |= 1 << 9;
  if (max == 18) bits |= 1 << 10;
  return bits;
}

// Asks the camera for its quality range on a context of its own. Returns -1 when the request could
// not be prepared and 99 when it failed. It also returns 0 when the camera names no range, leaving
// max and min untouched, so callers set them to 0 beforehand.
int QualityRange(const MediaSlot &m, int *max, int *min) {
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  if (m.v2) {
    std::vector<tt__VideoEncoder2ConfigurationOptions *> *opts = nullptr;
    if (GetOptions2(c.get(), m, &opts) != 0) return 99;
    // Only the first entry is consulted, whatever encoding it describes.
    if (!opts->empty() && (*opts)[0] && (*opts)[0]->QualityRange) {
      *max = Trunc((*opts)[0]->QualityRange->Max);
      *min = Trunc((*opts)[0]->QualityRange->Min);
    }
    return 0;
  }
  tt__VideoEncoderConfigurationOptions *opts = nullptr;
  if (GetOptions1(c.get(), m, &opts) != 0) return 99;
  if (opts && opts->QualityRange) {
    *max = opts->QualityRange->Max;
    *min = opts->QualityRange->Min;
  }
  return 0;
}

}  // namespace

// OPENSSL_cleanse and not memset, since a compiler may drop a memset on an object that is about to
// disappear.
MediaSlot::~MediaSlot() { OPENSSL_cleanse(password, sizeof(password)); }

// Copies what a request needs (address, tokens, credentials, clock offset) out of the device, so
// the request code works from the slot alone. Returns false without a device, a media address, a
// slot number or a loaded profile table; the slot may then be half filled. An empty encoder token
// is not refused here, so callers that need one test m.venc[0].
bool ResolveMediaSlot(TVChan *channel, MediaSlot *out) {
  TNvsCtrl *d = inner_ChanDevice(channel);
  if (!d || !out) return false;
  out->device = d;
  const char *addr = GetpcEndPoint_mediaxddr(d);
  out->slot = inner_ChanSlot(channel);
  // This flag decides which profile table is read below and which service the request functions
  // talk to.
  out->v2 = d->m_iMediaVer == 2;
  if (!addr || !addr[0] || out->slot < 0) return false;
  LinkLocalAddrNow(addr, out->addr, sizeof(out->addr));
  const char *profile, *venc, *aenc;
  if (out->v2) {
    const OnvifProfiles2 *t = d->m_tOnvifCfg.m_ptProfiles2;
    if (!t) return false;
    const OnvifProfile2 &p = t->Profiles[out->slot];
    profile = p.token;
    venc = p.VideoEncoderConfigurationToken;
    aenc = p.AudioEncoderConfigurationToken;
  } else {
    const OnvifProfiles *t = d->m_tOnvifCfg.m_ptProfiles;
    if (!t) return false;
    const OnvifProfile &p = t->Profiles[out->slot];
    profile = p.token;
    venc = p.VideoEncoderConfigurationToken;
    aenc = p.AudioEncoderConfigurationToken;
  }
  StrlCpy(out->profile, profile, sizeof(out->profile));
  StrlCpy(out->venc, venc, sizeof(out->venc));
  StrlCpy(out->aenc, aenc, sizeof(out->aenc));
  NvsCredentialsCopy(d, out->user, sizeof(out->user), out->password, sizeof(out->password));
  out->digest = NvsDigest(d);
  out->clockOffset = NvsClockOffset(d);
  return true;
}

// Sends a number in place of the pointer argument, so the receiver must not dereference it;
// ReportStreamPtr passes a real pointer. Both shift the message id for stream 1, which is how the
// receiver tells the two streams apart.
void ReportStreamValue(TVChan *channel, int msgId, intptr_t value) {
  if (channel->m_iStream == 1) msgId += MSG_STREAM2_OFFSET;
  SendParamToIpChan(channel, NVS_EVENT_PARAM, msgId, reinterpret_cast<void *>(value));
}

void ReportStreamPtr(TVChan *channel, int msgId, void *value) {
  if (channel->m_iStream == 1) msgId += MSG_STREAM2_OFFSET;
  SendParamToIpChan(channel, NVS_EVENT_PARAM, msgId, value);
}

// Reads the numbers out of a rate list, cutting fractions: "5 12.5 30" gives 5, 12, 30. Anything
// that is not a digit separates numbers. The caller must supply room for 100 ints; unused places
// are 0. Returns -1 when there is no number at all.
int FrameRateStr2Int(const char *text, int *values) {
  if (!text || !values) return -1;
  memset(values, 0, 100 * sizeof(int));
  int n = 0;
  const char *p = text;
  while (*p && n < 100) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    char *end = nullptr;
    double d = strtod(p, &end);
    if (end == p) {
      ++p;
      continue;
    }
    // Out-of-range numbers count as very large rates.
    values[n++] = d < 1e6 ? static_cast<int>(d) : 1000000;
    p = end;
  }
  return n > 0 ? 0 : -1;
}

// Returns whichever code has the larger picture area. A code that does not convert loses to the
// other, so -1 can serve as "nothing yet"; on a tie b wins. 1920x1080 (2073600) beats 1280x720
// (921600).
int CompareResolution(int a, int b, int norm) {
  int sa[2] = {0, 0}, sb[2] = {0, 0};
  // Copies, so the converter cannot alter the caller's norm or carry one from the first size to
  // the second.
  int na = norm, nb = norm;
  bool okA = a >= 0 && inner_VideoSizeConvert(&a, sa, &na) == 0;
  bool okB = b >= 0 && inner_VideoSizeConvert(&b, sb, &nb) == 0;
  if (!okA) return b;
  if (!okB) return a;
  // Widened before multiplying, so large dimensions do not overflow int.
  long long areaA = static_cast<long long>(sa[0]) * sa[1], areaB = static_cast<long long>(sb[0]) * sb[1];
  return areaA > areaB ? a : b;
}

// Gathers the sizes a camera offers into the channel's list. Call Add for each size, then Finish
// once; until Finish has run the list has no end mark.
SizeCollector::SizeCollector(TVChan *chan, TNvsCtrl *dev) : v_(&chan->m_tVideoParam), dev_(dev) {}

// Sizes without a code are ignored and repeated codes are listed once. When the list is full,
// further sizes are not listed but still compete for the largest.
void SizeCollector::Add(int w, int h) {
  int code = -1, size[2] = {w, h}, norm = -1;
  if (inner_VideoSizeConvert(&code, size, &norm) != 0 || code < 0) return;
  // A norm still at -1 says nothing, and OR-ing it in would set every bit.
  if (norm >= 0) norms_ |= norm;
  bool known = false;
  for (int i = 0; i < count_; ++i) known = known || v_->m_iVideoList[i] == code;
  if (!known && count_ < kMaxSizeCodes) v_->m_iVideoList[count_++] = code;
  best_ = CompareResolution(best_, code, v_->m_iInputNorm);
}

void SizeCollector::Finish() {
  v_->m_iVideoList[count_] = -1;
  if (dev_ && best_ >= 0) {
    // Each stream's option read raises it under its own lock only: a read
    // that began before another stream's larger size was noted must not
    // put its smaller one back.
    int seen = __atomic_load_n(&dev_->m_iMaxVideoSize, __ATOMIC_RELAXED);
    for (;;) {
      // When another stream changes the value first, the exchange fails and loads the new value
      // into seen, and the comparison is made again. If that stream stored 1920x1080 while this
      // one holds 1280x720, the second pass finds nothing larger and leaves it.
      const int larger = CompareResolution(seen, best_, v_->m_iInputNorm);
      if (larger == seen ||
          __atomic_compare_exchange_n(&dev_->m_iMaxVideoSize, &seen, larger, false, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED))
        break;
    }
  }
  // Comes last because the comparisons in Add and above still use the norm from before this read.
  v_->m_iInputNorm = norms_;
}

// Same results as QualityRange, for callers that have only the channel. Set max and min first: a
// return of 0 does not mean they were written.
int GetVideoQualityRange(TVChan *channel, int *max, int *min) {
  MediaSlot m;
  if (!max || !min || !ResolveMediaSlot(channel, &m)) return -1;
  return QualityRange(m, max, min);
}

// Copies a Media 1 configuration into the stream parameters. Parts the camera left out keep their
// old values. m may be null; it only saves resolving the slot again for the quality range, which
// is fetched from the camera during this call.
void VideoEncoderConfigurationUpdate(const tt__VideoEncoderConfiguration *cfg, TVChan *chan, const MediaSlot *m) {
  if (!cfg || !chan) return;
  TVideoParam *v = &chan->m_tVideoParam;
  if (cfg->Resolution) ResolutionUpdate(v, cfg->Resolution->Width, cfg->Resolution->Height);
  if (cfg->RateControl) {
    int fps = cfg->RateControl->FrameRateLimit;
    // A camera that reports no usable rate is taken as running at 25.
    if (fps < 1) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "warnning FrameRateLimit %d is not support!\n", fps);
      fps = 25;
    }
    v->m_iFrameRate = v->m_VideoDim.m_iFrameRate = fps;
    v->m_iBitRate = cfg->RateControl->BitrateLimit;
  }
  if (cfg->Encoding == "H264") {
    v->m_iVencType = v->m_VideoDim.m_iType = ONVIF_VENC_H264;
  } else if (cfg->Encoding == "JPEG") {
    ONVIF_LOG(ONVIF_LOG_ERROR, ": mjpeg is not support!\n");
    v->m_iVencType = v->m_VideoDim.m_iType = ONVIF_VENC_MJPEG;
  } else if (cfg->Encoding == "H265") {
    // Outside Media's own values, but what H.265 cameras send.
    v->m_iVencType = v->m_VideoDim.m_iType = ONVIF_VENC_H265;
  } else {
    ONVIF_LOG(ONVIF_LOG_ERROR, ": encoding %s is not support!\n", cfg->Encoding.c_str());
  }
  if (cfg->H264) {
    int gov = cfg->H264->GovLength;
    // Lengths of 10 or less are stored as 10, so a camera running with 1 shows 10.
    if (gov <= kMinIFrame) {
      ONVIF_LOG(ONVIF_LOG_INFO, "GOV len [%d] is too small, change it to MIN_IFRAMERATE! ", gov);
      gov = kMinIFrame;
    }
    v->m_iIFrameRate = gov;
    static const int kProfile[] = {0, 1, 2, 2};  // Extended counts as High
    // The enumeration runs Baseline, Main, Extended, High. A value outside it leaves the stored
    // profile alone.
    int p = static_cast<int>(cfg->H264->H264Profile);
    if (p >= 0 && p < 4) v->m_iVideoProfile = kProfile[p];
  }
  QualityUpdate(chan, cfg->Quality, m);
}

// Media 2 counterpart. Here the rate is a float, the bit-rate mode is read too, and the GOV length
// is taken as it comes. An unknown encoding ends the update early: size, rate and mode are already
// stored, while type, profile, GOV length and quality keep their old values.
void VideoEncoderConfigurationUpdate2(const tt__VideoEncoder2Configuration *cfg, TVChan *chan, const MediaSlot *m) {
  if (!cfg || !chan) return;
  TVideoParam *v = &chan->m_tVideoParam;
  if (cfg->Resolution) ResolutionUpdate(v, cfg->Resolution->Width, cfg->Resolution->Height);
  if (cfg->RateControl) {
    float fps = cfg->RateControl->FrameRateLimit;
    int rate = Trunc(fps);
    // Written as "not greater than 0" so that NaN is caught too. 12.5 is stored as 12; 0.5 would
    // truncate to 0 and so becomes 25.
    if (!(fps > 0) || rate < 1) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "warnning FrameRateLimit %f is not support!\n", static_cast<double>(fps));
      rate = 25;
    }
    v->m_iFrameRate = v->m_VideoDim.m_iFrameRate = rate;
    v->m_iBitRate = cfg->RateControl->BitrateLimit;
    // 0 is constant and 1 variable bit rate; the Media 2 setter uses the same coding.
    if (cfg->RateControl->ConstantBitRate) v->m_iEncodeType = *cfg->RateControl->ConstantBitRate ? 0 : 1;
  }
  int type = Str2VencType(cfg->Encoding.c_str());
  if (type < 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "encoding %s is not support\n", cfg->Encoding.c_str());
    return;
  }
  v->m_iVencType = v->m_VideoDim.m_iType = type;
  if (cfg->Profile) {
    int p = str2profile(cfg->Profile->c_str());
    v->m_iVideoProfile = p < 0 ? 0 : p;
  }
  if (cfg->GovLength) v->m_iIFrameRate = *cfg->GovLength;
  QualityUpdate(chan, cfg->Quality, m);
}

int onvif_GetVideoEncoderConfiguration(TVChan *channel) {
  MediaSlot m;
  return ResolveMediaSlot(channel, &m) ? inner_GetVideoEncoderConfiguration(channel, m) : -1;
}

// Reads the configuration for a slot that is already resolved. Returns 0 when the answer was
// processed and -1 otherwise. For Media 2, 0 is also returned when no configuration in the answer
// carries the slot's token, and the parameters are then unchanged.
int inner_GetVideoEncoderConfiguration(TVChan *channel, const MediaSlot &m) {
  if (!m.venc[0]) return -1;
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  if (!m.v2) {
    tt__VideoEncoderConfiguration *cfg = nullptr;
    if (GetConfig1(c.get(), m, m.addr, &cfg) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoEncoderConfiguration error!\n");
      return -1;
    }
    if (!cfg) return -1;
    VideoEncoderConfigurationUpdate(cfg, channel, &m);
    return 0;
  }
  Media2BindingProxy proxy(c.get());
  std::string venc = m.venc, profile = m.profile;
  tr2__GetConfiguration req;
  req.ConfigurationToken = &venc;
  req.ProfileToken = &profile;
  _tr2__GetVideoEncoderConfigurationsResponse resp;
  if (proxy.GetVideoEncoderConfigurations(m.addr, nullptr, &req, resp) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoEncoderConfigurations error!\n");
    return -1;
  }
  for (const tt__VideoEncoder2Configuration *cfg : resp.Configurations) {
    // An entry that is null or has no token makes the whole read fail, even if an earlier entry
    // was already applied.
    if (!cfg || cfg->token.empty()) return -1;
    // Only the configuration asked for: a camera may answer with others.
    if (cfg->token == venc) VideoEncoderConfigurationUpdate2(cfg, channel, &m);
  }
  return 0;
}

// Fills the encoding, size and rate lists from Media 1 options. List position equals the code
// here: 0 for H.264, 1 for JPEG. Sizes and rates come from the H.264 part alone, so without it
// only the encoding entries from 1 up are reset.
int VideoEncoderConfigurationOptionsUpdate(const tt__VideoEncoderConfigurationOptions *opts, TVChan *chan) {
  if (!opts || !chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  for (int i = 1; i < 16; ++i) v->m_iVideoEncodeList[i] = kFreeEncoding;
  if (!opts->H264) return 0;
  v->m_iVideoEncodeList[0] = 0;
  if (opts->JPEG) v->m_iVideoEncodeList[1] = 1;
  SizeCollector sizes(chan, inner_ChanDevice(chan));
  for (const tt__VideoResolution *r : opts->H264->ResolutionsAvailable)
    if (r) sizes.Add(r->Width, r->Height);
  sizes.Finish();
  if (!opts->H264->FrameRateRange) return 0;
  int max = opts->H264->FrameRateRange->Max;
  v->m_iMaxFrameRate = max;
  // The new bits are added to those already in the list, whereas the Media 2 path replaces the
  // list.
  v->m_iFrameRateList |= FrameRateBits1(max);
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE_LIST, ONVIF_VAL(v->m_iFrameRateList));
  return 0;
}

// Takes sizes and frame rates from the option of one encoding; index is that option's place in the
// camera's list. Missing or unreadable rates leave the stored maximum and rate bits as they were.
int OptionUpdate2(const tt__VideoEncoder2ConfigurationOptions *opt, TVChan *chan, int index) {
  if (!opt || !chan) return 0;
  TVideoParam *v = &chan->m_tVideoParam;
  static const char *const kNames[] = {"H264", "JPEG", "MPEG4", "H265"};
  for (int k = 0; k < 4; ++k)
    if (opt->Encoding == kNames[k] && index >= 0 && index < 16) v->m_iVideoEncodeList[index] = k;
  SizeCollector sizes(chan, inner_ChanDevice(chan));
  for (const tt__VideoResolution2 *r : opt->ResolutionsAvailable)
    if (r) sizes.Add(r->Width, r->Height);
  sizes.Finish();
  int rates[100];
  if (!opt->FrameRatesSupported || FrameRateStr2Int(opt->FrameRatesSupported->c_str(), rates) != 0) return 0;
  int max = 0, bits = 0;
  // This walks all 100 places; the unused zeros change nothing. One rate above 159 discards the
  // whole list, and rates from 99 to 159 do not count towards the maximum.
  for (int r : rates) {
    if (r > 159) return 0;
    if (r < 99 && r > max) max = r;
    if (r == 50) bits |= 1 << 7;
    if (r == 60) bits |= 1 << 8;
    if (r == 12) bits |= 1 << 9;
    if (r == 18) bits |= 1 << 10;
  }
  v->m_iMaxFrameRate = max;
  // The steps of 5 stop at 30, since higher rates have their own bits. "25 50" gives a maximum of
  // 50, bits 0 to 6 and bit 7, together 255; "1 5 10 15 20 25" gives 63.
  for (int k = 0; k <= (max < 30 ? max : 30) / 5; ++k) bits |= 1 << k;
  v->m_iFrameRateList = bits;
  SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_FRAME_RATE_LIST, ONVIF_VAL(bits));
  return 0;
}

// Lists each encoding the camera offers at its position in the answer. Sizes and rates are taken
// only from options matching the stream's present m_iVencType, so the configuration should have
// been read before the options.
int VideoEncoderConfigurationOptionsUpdate2(const std::vector<tt__VideoEncoder2ConfigurationOptions *> *opts,
                                            TVChan *chan) {
  if (!opts || !chan) return -1;
  TVideoParam *v = &chan->m_tVideoParam;
  for (int i = 1; i < 16; ++i) v->m_iVideoEncodeList[i] = kFreeEncoding;
  for (size_t i = 0; i < opts->size(); ++i) {
    const tt__VideoEncoder2ConfigurationOptions *o = (*opts)[i];
    if (!o) continue;
    int idx = Str2EncodingIndex(o->Encoding.c_str());
    if (i < 16 && idx >= 0) v->m_iVideoEncodeList[i] = idx;
    if (Str2VencType(o->Encoding.c_str()) == v->m_iVencType) OptionUpdate2(o, chan, static_cast<int>(i));
  }
  return 0;
}

int onvif_GetVideoEncoderConfigurationOptions(TVChan *channel) {
  MediaSlot m;
  return ResolveMediaSlot(channel, &m) ? inner_GetVideoEncoderConfigurationOptions(channel, m) : -1;
}

// Returns 99 when the options request itself failed and -1 when it could not be prepared, so a
// caller can tell the two apart.
int inner_GetVideoEncoderConfigurationOptions(TVChan *channel, const MediaSlot &m) {
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  if (!m.v2) {
    tt__VideoEncoderConfigurationOptions *opts = nullptr;
    if (GetOptions1(c.get(), m, &opts) != 0) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoEncoderConfigurationOptions error!\n");
      return 99;
    }
    return VideoEncoderConfigurationOptionsUpdate(opts, channel);
  }
  std::vector<tt__VideoEncoder2ConfigurationOptions *> *opts = nullptr;
  if (GetOptions2(c.get(), m, &opts) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "tr2 GetVideoEncoderConfigurationOptions error!\n");
    return 99;
  }
  // Without any rate list OptionUpdate2 would leave the maximum and the rate bits unset, so the
  // first option gets a usual set, which yields a maximum of 25.
  if (!opts->empty() && (*opts)[0] && !(*opts)[0]->FrameRatesSupported) {
    // The option holds only a pointer, so the string comes from the context and lives as long as
    // the options do.
    std::string *rates = soap_new_std__string(c.get());
    if (rates) {
      *rates = "1 5 10 15 20 25";
      (*opts)[0]->FrameRatesSupported = rates;
    }
  }
  return VideoEncoderConfigurationOptionsUpdate2(opts, channel);
}

// Lowers the stored rate to the camera's maximum, for example 30 to 25. It changes only the local
// value and sends nothing to the camera.
int onvif_AVParamCheck(TVChan *channel) {
  if (!channel) return -1;
  TVideoParam *v = &channel->m_tVideoParam;
  // An unknown maximum (options never read) lowers nothing.
  if (v->m_iMaxFrameRate > 0 && v->m_iFrameRate > v->m_iMaxFrameRate) {
    ONVIF_LOG(ONVIF_LOG_INFO, "frame rate %d above the maximum %d\n", v->m_iFrameRate, v->m_iMaxFrameRate);
    v->m_iFrameRate = v->m_iMaxFrameRate;
  }
  return 0;
}

// Replaces profile 0 when the camera lacks Baseline for this encoding. Main is preferred to High:
// "Main High" gives 1, "High" gives 2, and a list with Baseline keeps 0. The value in *profile is
// input as well: anything but 0 on entry is left alone. Returns 99 when the options request
// failed.
int V20_GetVideoEncoding_Profile(TVChan *channel, const char *encoding, int *profile) {
  MediaSlot m;
  if (!encoding || !profile || !ResolveMediaSlot(channel, &m)) return -1;
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  std::vector<tt__VideoEncoder2ConfigurationOptions *> *opts = nullptr;
  if (GetOptions2(c.get(), m, &opts) != 0) return 99;
  for (const tt__VideoEncoder2ConfigurationOptions *o : *opts) {
    if (*profile != 0) break;
    // Compares only the beginning of the name, so longer encoding names that start with the
    // requested one match too.
    if (!o || o->Encoding.compare(0, strlen(encoding), encoding) != 0 || !o->ProfilesSupported) continue;
    const std::string &list = *o->ProfilesSupported;
    if (list.find("Baseline") != std::string::npos) break;
    if (list.find("Main") != std::string::npos)
      *profile = 1;
    else if (list.find("High") != std::string::npos)
      *profile = 2;
  }
  return 0;
}

namespace {

// Which requested fields the camera took (applied or already equal).
struct Accepted {
  bool frameRate = false, type = false, iframe = false, bitRate = false, mode = false, size = false,
       quality = false, profile = false;
  // Pixel size behind the requested size code, filled in by ApplySizeAndQuality; StoreAccepted
  // ignores the size unless both are positive.
  int width = 0, height = 0;
};

// Stores and reports what the camera accepted.
void StoreAccepted(TVChan *chan, const TVideoParam *req, const Accepted &a, bool v2) {
  // Called only after the camera has taken the Set, so the stored values never run ahead of it.
  // Rate and size also resend the video header, which carries copies of both.
  TVideoParam *v = &chan->m_tVideoParam;
  if (a.frameRate && req->m_iFrameRate > 0) {
    v->m_iFrameRate = v->m_VideoDim.m_iFrameRate = req->m_iFrameRate;
    ReportStreamValue(chan, CHN_ATTR_FRAME_RATE, v->m_iFrameRate);
    SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, &v->m_VideoDim);
  }
  if (a.type && req->m_iVencType >= 0) {
    // The camera's own type code, the one every read stores.
    v->m_iVencType = v->m_VideoDim.m_iType = VencOfIndex(req->m_iVencType);
    ReportStreamValue(chan, CHN_ATTR_VENC_TYPE, v->m_iVencType);
  }
  if (a.iframe && req->m_iIFrameRate > 0) {
    v->m_iIFrameRate = req->m_iIFrameRate;
    ReportStreamValue(chan, CHN_ATTR_IFRAME_RATE, v->m_iIFrameRate);
  }
  if (a.bitRate && req->m_iBitRate > 0) {
    v->m_iBitRate = req->m_iBitRate;
    ReportStreamValue(chan, CHN_ATTR_BIT_RATE, v->m_iBitRate);
  }
  // Only the Media 2 setter writes a bit-rate mode to the camera, so a Media 1 change must not
  // store one.
  if (v2 && a.mode && req->m_iEncodeType >= 0) {
    v->m_iEncodeType = req->m_iEncodeType;
    ReportStreamValue(chan, CHN_ATTR_ENCODE_TYPE, v->m_iEncodeType);
  }
  if (a.size && req->m_iVideoSize >= 0 && a.width > 0 && a.height > 0) {
    v->m_iVideoSize = req->m_iVideoSize;
    v->m_iWidth = a.width;
    v->m_iHeight = a.height;
    StoreHeaderSize(v, a.width, a.height);
    ReportStreamValue(chan, CHN_ATTR_VIDEO_SIZE, v->m_iVideoSize);
    SendParamToIpChan(chan, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER, &v->m_VideoDim);
  }
  if (a.quality && req->m_iVideoQuality >= 0) {
    v->m_iVideoQuality = req->m_iVideoQuality;
    ReportStreamValue(chan, CHN_ATTR_VIDEO_QUALITY, v->m_iVideoQuality);
  }
  if (a.profile && req->m_iVideoProfile >= 0) {
    v->m_iVideoProfile = req->m_iVideoProfile;
    ReportStreamValue(chan, CHN_ATTR_VIDEO_PROFILE, v->m_iVideoProfile);
  }
}

// Size of a requested code; false when it does not convert.
bool RequestedSize(const TVideoParam *v, int code, int *w, int *h) {
  int size[2] = {0, 0};
  // Only 0 and 1 are passed on as a norm; any other stored value, such as a combination built by
  // SizeCollector, goes in as -1.
  int norm = v->m_iInputNorm == 0 || v->m_iInputNorm == 1 ? v->m_iInputNorm : -1;
  if (inner_VideoSizeConvert(&code, size, &norm) != 0) return false;
  *w = size[0];
  *h = size[1];
  return true;
}

// Camera quality for a request on the 6..14 scale.
bool RequestedQuality(TVChan *chan, int request, float *out) {
  // Turns the backwards scale round again: 6 asks for the camera's maximum and 14 for its minimum,
  // cut to a whole number. This sends its own request to the camera.
  int max = 0, min = 0;
  if (GetVideoQualityRange(chan, &max, &min) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoQualityRange error!\n");
    return false;
  }
  *out = static_cast<float>(Trunc(ExchangeValue(static_cast<float>(request), 6, 14, static_cast<float>(max),
                                                static_cast<float>(min))));
  return true;
}

// Puts a requested size and quality into a Media 1 or Media 2
// configuration; false when a value cannot be converted.
template <typename Config, typename Resolution>
bool ApplySizeAndQuality(struct soap *s, TVChan *channel, const TVideoParam *req, Config *cfg,
                         Resolution *(*newResolution)(struct soap *, int), Accepted *a, bool *changed) {
  // A negative field means it was not requested. A failed conversion returns false, and both
  // setters then drop the entire change before anything is sent.
  if (req->m_iVideoSize >= 0) {
    if (!RequestedSize(&channel->m_tVideoParam, req->m_iVideoSize, &a->width, &a->height)) return false;
    // The -1 asks gSOAP for a single object and not an array; it has to be spelled out because a
    // call through a function pointer has no default arguments.
    if (!cfg->Resolution) cfg->Resolution = newResolution(s, -1);
    if (!cfg->Resolution) return false;
    if (cfg->Resolution->Width != a->width || cfg->Resolution->Height != a->height) {
      cfg->Resolution->Width = a->width;
      cfg->Resolution->Height = a->height;
      *changed = true;
    }
    // Also set when the camera already has this size, so the stored values are brought into line
    // if another field causes a Set.
    a->size = true;
  }
  if (req->m_iVideoQuality >= 0) {
    float q;
    if (!RequestedQuality(channel, req->m_iVideoQuality, &q)) return false;
    // Only whole numbers are compared, since the request was truncated: a camera at 4.7 counts as
    // equal to 4 and is not changed.
    if (Trunc(q) != Trunc(cfg->Quality)) {
      ONVIF_LOG(ONVIF_LOG_INFO, "Quality:%f\n", static_cast<double>(q));
      cfg->Quality = q;
      *changed = true;
    }
    a->quality = true;
  }
  return true;
}

// Tells the manager about a requested mode that differs from the stream's.
void ReportModeRequest(TVChan *chan, const TVideoParam *req) {
  // The value sent is the stream's present mode, not the requested one. With Media 2 an accepted
  // change is reported later by StoreAccepted.
  if (req->m_iEncodeType >= 0 && req->m_iEncodeType != chan->m_tVideoParam.m_iEncodeType)
    ReportStreamValue(chan, CHN_ATTR_ENCODE_TYPE, chan->m_tVideoParam.m_iEncodeType);
}

// The first name must start the manufacturer string, the second may stand anywhere in it; both are
// case-sensitive. Without device information the answer is false.
bool IsAxisOrSamsung(const TNvsCtrl *d) {
  const OnvifDevInfo *info = d->m_tOnvifCfg.m_ptDevInfo;
  if (!info) return false;
  return strncmp(info->Manufacturer, "AXIS", 4) == 0 || strstr(info->Manufacturer, "Samsung") != nullptr;
}

}  // namespace

// Reads the configuration, edits the requested fields, sends it back and stores the result once
// accepted. Negative fields are not requested; for GOV length and bit rate 0 counts as not
// requested too. Returns 0 on success, 99 when the Set failed, and -1 for everything else,
// including a refused bit rate.
int onvif_SetVideoEncoderConfiguration_v2(TVChan *channel, const TVideoParam *req) {
  MediaSlot m;
  if (!req || !ResolveMediaSlot(channel, &m) || !m.venc[0]) return -1;
  TVideoParam *v = &channel->m_tVideoParam;
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  struct soap *s = c.get();
  Media2BindingProxy proxy(s);
  std::string venc = m.venc, profileToken = m.profile;
  tr2__GetConfiguration get;
  get.ConfigurationToken = &venc;
  _tr2__GetVideoEncoderConfigurationsResponse cur;
  if (proxy.GetVideoEncoderConfigurations(m.addr, nullptr, &get, cur) != SOAP_OK || cur.Configurations.empty() ||
      !cur.Configurations[0]) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoEncoderConfiguration error!\n");
    return -1;
  }
  // Edited in place and sent back whole, so fields nobody asked to change return to the camera as
  // it gave them.
  tt__VideoEncoder2Configuration *cfg = cur.Configurations[0];
  // A camera may answer with a different configuration; writing that one back would change another
  // stream.
  if (cfg->token != venc) return -1;
  bool changed = false;
  Accepted a;
  // Adds a missing rate control, seeded with the stored rates so that setting one field does not
  // send zero for the other. It returns null when allocation fails, which is why it doubles as a
  // condition below.
  auto rateControl = [&]() {
    if (!cfg->RateControl) {
      cfg->RateControl = soap_new_tt__VideoRateControl2(s);
      if (cfg->RateControl) {
        cfg->RateControl->FrameRateLimit = static_cast<float>(v->m_iFrameRate);
        cfg->RateControl->BitrateLimit = v->m_iBitRate;
      }
    }
    return cfg->RateControl;
  };
  if (req->m_iFrameRate >= 0 && rateControl()) {
    if (cfg->RateControl->FrameRateLimit != static_cast<float>(req->m_iFrameRate)) {
      cfg->RateControl->FrameRateLimit = static_cast<float>(req->m_iFrameRate);
      changed = true;
    }
    a.frameRate = true;
  }
  if (req->m_iVencType >= 0) {
    const char *name = EncodingIndex2Str(req->m_iVencType);
    // A code without a name leaves the encoding and its flag alone; the other fields still go out.
    if (name) {
      if (cfg->Encoding != name) {
        cfg->Encoding = name;
        changed = true;
      }
      a.type = true;
    }
  }
  // Works on a copy, because Baseline may have to be swapped for a profile the camera supports. If
  // that lookup fails the copy stays 0.
  int profile = req->m_iVideoProfile;
  if (req->m_iVencType == 0 && profile == 0 &&
      V20_GetVideoEncoding_Profile(channel, "H264", &profile) == 99)
    ONVIF_LOG(ONVIF_LOG_ERROR, "V20_GetVideoEncoding_Profile error!\n");
  if (req->m_iIFrameRate > 0) {
    if (!cfg->GovLength || *cfg->GovLength != req->m_iIFrameRate) {
      if (!cfg->GovLength) cfg->GovLength = soap_new_int(s);
      if (cfg->GovLength) {
        *cfg->GovLength = req->m_iIFrameRate;
        changed = true;
      }
    }
    a.iframe = cfg->GovLength != nullptr;
  }
  // A bit rate the manager refuses stays as it is; the rest goes out, and
  // the answer tells the setting was refused.
  bool refused = false;
  if (req->m_iBitRate > 0) {
    // The manager is asked about the difference, not the total: going from 2048 to 4096 asks for
    // 256, going from 2048 to 1024 asks for -128.
    int ask = (req->m_iBitRate - v->m_iBitRate) / 8;
    if (SendParamToIpChan(channel, NVS_EVENT_CONNECT, MSG_BITRATE_ADMIT, ONVIF_VAL(ask)) == 0 && rateControl()) {
      if (cfg->RateControl->BitrateLimit != req->m_iBitRate) {
        cfg->RateControl->BitrateLimit = req->m_iBitRate;
        changed = true;
      }
      a.bitRate = true;
    } else {
      ONVIF_LOG(ONVIF_LOG_INFO, "bit rate %d not admitted\n", req->m_iBitRate);
      refused = true;
    }
  }
  if (req->m_iEncodeType >= 0 && rateControl()) {
    bool cbr = req->m_iEncodeType == 0;
    if (!cfg->RateControl->ConstantBitRate) {
      cfg->RateControl->ConstantBitRate = soap_new_bool(s);
      // A new flag starts as the opposite of what is wanted, so the comparison below sees a
      // difference and marks the configuration as changed.
      if (cfg->RateControl->ConstantBitRate) *cfg->RateControl->ConstantBitRate = !cbr;
    }
    if (cfg->RateControl->ConstantBitRate) {
      if (*cfg->RateControl->ConstantBitRate != cbr) {
        *cfg->RateControl->ConstantBitRate = cbr;
        changed = true;
      }
      a.mode = true;
    }
  }
  if (!ApplySizeAndQuality(s, channel, req, cfg, soap_new_tt__VideoResolution2, &a, &changed)) return -1;
  if (profile >= 0) {
    const char *name = profile2str(profile);
    if (name) {
      if (!cfg->Profile) cfg->Profile = soap_new_std__string(s);
      if (cfg->Profile) {
        *cfg->Profile = name;
        changed = true;  // the camera's list decides; always sent
        a.profile = true;
      }
    }
  }
  ReportModeRequest(channel, req);
  // Nothing to send means the camera already holds the requested values, so nothing is stored or
  // reported either.
  if (!changed) return refused ? -1 : 0;
  // The Set is a second request on the same context, so the preparation made before the read is
  // repeated.
  if (inner_SlotVarifyPwd(s, m) != 0) return -1;
  _tr2__SetVideoEncoderConfiguration set;
  set.Configuration = cfg;
  tr2__SetConfigurationResponse done;
  int rc = proxy.SetVideoEncoderConfiguration(m.addr, nullptr, &set, done);
  // An empty answer body is an acceptance.
  if (rc != SOAP_OK && rc != SOAP_NO_TAG) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "soap_call___trt__SetVideoEncoderConfiguration error!\n");
    return 99;
  }
  // Stores the profile actually sent: a request for 0 that was swapped for Main is recorded as 1.
  TVideoParam accepted = *req;
  accepted.m_iVideoProfile = profile;
  StoreAccepted(channel, &accepted, a, true);
  // Even when the bit rate was refused, the other fields have been applied and stored by now.
  return refused ? -1 : 0;
}

// Media 1 form of the same read, edit and send sequence, and the entry point for both: devices
// with media version 2 are passed on to the other setter. Return values mean the same, but no bit
// rate is put to the manager for admission here.
int onvif_SetVideoEncoderConfiguration(TVChan *channel, const TVideoParam *req) {
  TNvsCtrl *d = inner_ChanDevice(channel);
  if (!d || !req) return -1;
  if (d->m_iMediaVer == 2) return onvif_SetVideoEncoderConfiguration_v2(channel, req);
  // The slot's copy: its address names the link-local interface set now,
  // while the cache keeps the logon's.
  MediaSlot m;
  if (!ResolveMediaSlot(channel, &m) || !m.venc[0]) return -1;
  TVideoParam *v = &channel->m_tVideoParam;
  SoapCtx c;
  if (!c || inner_SlotVarifyPwd(c.get(), m) != 0) return -1;
  struct soap *s = c.get();
  tt__VideoEncoderConfiguration *cfg = nullptr;
  if (GetConfig1(s, m, m.addr, &cfg) != 0 || !cfg) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetVideoEncoderConfiguration error!\n");
    return -1;
  }
  if (cfg->token != m.venc) return -1;
  bool changed = false;
  Accepted a;
  // Same purpose as in the Media 2 setter. An interval of 1 means every frame is encoded, so the
  // limit set here is the real rate.
  auto rateControl = [&]() {
    if (!cfg->RateControl) {
      cfg->RateControl = soap_new_tt__VideoRateControl(s);
      if (cfg->RateControl) {
        cfg->RateControl->FrameRateLimit = v->m_iFrameRate;
        cfg->RateControl->EncodingInterval = 1;
        cfg->RateControl->BitrateLimit = v->m_iBitRate;
      }
    }
    return cfg->RateControl;
  };
  if (req->m_iFrameRate >= 0 && rateControl()) {
    if (cfg->RateControl->FrameRateLimit != req->m_iFrameRate) {
      cfg->RateControl->FrameRateLimit = req->m_iFrameRate;
      changed = true;
    }
    a.frameRate = true;
  }
  if (req->m_iVencType >= 0) {
    // Codes 0 and 1 are applied. Code 3 is passed over: the encoding stays and the other fields
    // still go out. Any other code rejects the whole request.
    if (req->m_iVencType == 0 || req->m_iVencType == 1) {
      const char *want = req->m_iVencType == 0 ? "H264" : "JPEG";
      if (cfg->Encoding != want) {
        cfg->Encoding = want;
        changed = true;
      }
      a.type = true;
    } else if (req->m_iVencType != 3) {
      ONVIF_LOG(ONVIF_LOG_ERROR, ": warnning video encode type is not support!Type is %d\n", req->m_iVencType);
      return -1;
    }
  }
  // Tested after the encoding was edited, so a request that also switches to JPEG skips the GOV
  // length.
  if (req->m_iIFrameRate > 0 && cfg->Encoding == "H264" && cfg->H264) {
    int cur = cfg->H264->GovLength;
    // The read shows a short GOV as 10: a request of 10 keeps it.
    bool keep = req->m_iIFrameRate == kMinIFrame && cur < kMinIFrame;
    if (!keep && cur != req->m_iIFrameRate) {
      cfg->H264->GovLength = req->m_iIFrameRate;
      changed = true;
    }
    a.iframe = true;
  }
  if (req->m_iBitRate > 0 && rateControl()) {
    if (cfg->RateControl->BitrateLimit != req->m_iBitRate) {
      cfg->RateControl->BitrateLimit = req->m_iBitRate;
      changed = true;
    }
    a.bitRate = true;
  }
  if (!ApplySizeAndQuality(s, channel, req, cfg, soap_new_tt__VideoResolution, &a, &changed)) return -1;
  if (req->m_iVideoProfile >= 0 && req->m_iVideoProfile <= 2 && cfg->H264) {
    // Requests can name only these three. A camera on Extended reads as 2, so a request for 2
    // moves it to High.
    static const tt__H264Profile kStd[] = {tt__H264Profile__Baseline, tt__H264Profile__Main, tt__H264Profile__High};
    if (cfg->H264->H264Profile != kStd[req->m_iVideoProfile]) {
      cfg->H264->H264Profile = kStd[req->m_iVideoProfile];
      changed = true;
    }
    a.profile = true;
  }
  // This service is never sent a mode, so the report tells the manager that the present one still
  // applies.
  ReportModeRequest(channel, req);
  if (!changed) return 0;
  if (inner_SlotVarifyPwd(s, m) != 0) return -1;
  MediaBindingProxy proxy(s);
  _trt__SetVideoEncoderConfiguration set;
  set.Configuration = cfg;
  // Asks the camera to keep the settings across a restart.
  set.ForcePersistence = true;
  _trt__SetVideoEncoderConfigurationResponse done;
  if (proxy.SetVideoEncoderConfiguration(m.addr, nullptr, &set, done) != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "soap_call___trt__SetVideoEncoderConfiguration error!\n");
    return 99;
  }
  StoreAccepted(channel, req, a, false);
  // Reached only after an accepted Set, so a failed change does not request a reconnect.
  if (a.size && req->m_iVideoSize >= 0 && IsAxisOrSamsung(d)) channel->m_iMediaFlag |= ONVIF_MEDIA_RECONNECT;
  return 0;
}

}  // namespace onvif
