// Setting slots of the module table: stream encoder, audio encoder,
// picture and clock. Each slot checks the host's value, sends one change to
// the camera and, once the camera took it, reads the configuration back so
// that the manager learns the value the camera really keeps.
#define ONVIF_SRC "onvif_settings"
#include "plugin/onvif_settings.h"

#include <string.h>
#include <time.h>

#include "feedbay_module.h"
#include "plugin/onvif_core.h"
#include "plugin/onvif_device.h"
#include "plugin/onvif_report.h"
#include "soap/onvif_osd.h"
#include "qx_daylight.h"
#include "qxtime.h"
#include "util/onvif_helpers.h"

namespace onvif {

namespace {

bool Streaming(const TVChan *c) { return c && c->m_iConnectStat == 2; }

TNvsCtrl *Device(TVChan *c) { return c && c->m_ptItem ? c->m_ptItem->m_ptNvsItem : nullptr; }

// A device the plug-in reached through a plain RTSP address has no settings.
bool NoSettings(TVChan *c) {
  TNvsCtrl *d = Device(c);
  return !d || d->m_iNvsType == 1;
}

// Bit 31 of a value addresses the sub stream of the same camera channel;
// null when that stream does not exist.
TVChan *Target(TVChan *chan, int *value) {
  if (!(static_cast<unsigned>(*value) & CHN_ATTR_STREAM2_BIT)) return chan;
  *value = static_cast<int>(static_cast<unsigned>(*value) & ~CHN_ATTR_STREAM2_BIT);
  ONVIF_LOG(ONVIF_LOG_INFO, "*_iPara = %x\n", *value);
  TVChan *sub = GetSubVChannel(chan);
  return sub && sub != chan ? sub : nullptr;
}

// Slots run on the manager's threads while the channel's own threads read
// and write the same parameters: each works under the lock of the stream it
// changes, as the refresh job does (the data thread only tries it, so only
// that stream's video waits for a slow answer). A value for the sub stream
// is checked against the main stream under the main stream's lock, which is
// let go of before the sub stream's is taken: the main stream keeps
// streaming while the camera answers for the sub stream. A slot called from
// inside a report waits for the locks as anywhere else: no report goes out
// while a thread of the plug-in holds one.
class ChannelHold {
 public:
  explicit ChannelHold(TVChan *chan) : main_(chan), mainHeld_(chan != nullptr) {
    if (main_) GuardLock(&main_->m_tLock);
  }
  // A stream is held (false for no stream: the slot is refused).
  bool held() const { return mainHeld_; }
  ~ChannelHold() {
    // A bit rate the slot changed counts in the bandwidth sum from now on.
    if (sub_) {
      NoteNetCost(sub_);
      GuardUnlock(&sub_->m_tLock);
    }
    if (mainHeld_) {
      NoteNetCost(main_);
      GuardUnlock(&main_->m_tLock);
    }
  }
  ChannelHold(const ChannelHold &) = delete;
  ChannelHold &operator=(const ChannelHold &) = delete;

  // The stream a value addresses, held instead of the main stream.
  TVChan *Target(int *value) {
    TVChan *t = onvif::Target(main_, value);
    if (t && t != main_ && !sub_) {
      if (mainHeld_) {
        GuardUnlock(&main_->m_tLock);
        mainHeld_ = false;
      }
      GuardLock(&t->m_tLock);
      sub_ = t;
    }
    return t;
  }

 private:
  TVChan *main_;
  bool mainHeld_;
  TVChan *sub_ = nullptr;
};

// A change record: every field -1, meaning leave as it is.
void EmptyRequest(TVideoParam *req) { memset(req, 0xFF, sizeof(*req)); }

// One encoder field: where it sits in the record and its report id.
struct EncoderField {
  const char *name;
  int TVideoParam::*field;
  int report;
  bool audio;
  // The host's value checked and brought into range; false refuses it.
  bool (*check)(const TVChan *target, int *value);
};

bool Positive(const TVChan *, int *v) { return *v > 0; }
bool NotNegative(const TVChan *, int *v) { return *v >= 0; }
bool FrameRate(const TVChan *t, int *v) {
  if (*v < 1) return false;
  int max = t->m_tVideoParam.m_iMaxFrameRate;
  if (max > 0 && *v > max) *v = max;  // the camera's options cap it
  return true;
}
bool Quality(const TVChan *, int *v) { return *v >= 6 && *v <= 14; }
bool Profile(const TVChan *, int *v) { return *v >= 0 && *v <= 2; }
bool VencType(const TVChan *, int *v) { return *v >= 0 && *v <= 3; }
bool RateMode(const TVChan *, int *v) { return *v == 0 || *v == 1; }
bool Norm(const TVChan *, int *v) { return *v == 0 || *v == 1; }
bool AudioType(const TVChan *, int *v) { return *v == 1 || *v == 2 || *v == 3 || *v == 22 || (*v >= 36 && *v <= 39); }
bool Sample(const TVChan *, int *v) { return *v > 0 && *v <= 192000; }

const EncoderField kFrameRate = {"FrameRate", &TVideoParam::m_iFrameRate, CHN_ATTR_FRAME_RATE, false, FrameRate};
const EncoderField kIFrame = {"IFrameRate", &TVideoParam::m_iIFrameRate, CHN_ATTR_IFRAME_RATE, false, Positive};
const EncoderField kBitRate = {"BitRate", &TVideoParam::m_iBitRate, CHN_ATTR_BIT_RATE, false, Positive};
const EncoderField kSize = {"VideoSize", &TVideoParam::m_iVideoSize, CHN_ATTR_VIDEO_SIZE, false, NotNegative};
const EncoderField kProfile = {"VideoProfile", &TVideoParam::m_iVideoProfile, CHN_ATTR_VIDEO_PROFILE, false, Profile};
const EncoderField kQuality = {"VideoQuality", &TVideoParam::m_iVideoQuality, CHN_ATTR_VIDEO_QUALITY, false, Quality};
const EncoderField kEncodeType = {"EncodeType", &TVideoParam::m_iEncodeType, CHN_ATTR_ENCODE_TYPE, false, RateMode};
const EncoderField kVencType = {"VencType", &TVideoParam::m_iVencType, CHN_ATTR_VENC_TYPE, false, VencType};
const EncoderField kNorm = {"InputNorm", &TVideoParam::m_iInputNorm, CHN_ATTR_INPUT_NORM, false, Norm};
const EncoderField kAudioSample = {"AudioSample", &TVideoParam::m_iAudioSample, CHN_ATTR_AUDIO_SAMPLE, true, Sample};
const EncoderField kAudioType = {"AudioEnType", &TVideoParam::m_iAEnc, CHN_ATTR_AUDIO_ENC_TYPE, true, AudioType};

// The report for a read-back value that differs from what the setter
// stored from the request: the manager ends with the camera's value.
void ReportReadBack(TVChan *target, const EncoderField &f, int before) {
  int now = target->m_tVideoParam.*(f.field);
  if (now == before) return;
  ONVIF_LOG(ONVIF_LOG_INFO, "%s: the camera keeps %d, not %d\n", f.name, now, before);
  SendParamToIpChan(target, NVS_EVENT_PARAM, (target->m_iStream == 1 ? MSG_STREAM2_OFFSET : 0) + f.report,
                    ONVIF_VAL(now));
}

int SetEncoderHeld(ChannelHold &hold, TVChan *chan, int value, const EncoderField &f, bool sendForUrlSource) {
  ONVIF_LOG(ONVIF_LOG_INFO, "nvs_Set%s %p value %d\n", f.name, static_cast<void *>(chan), value);
  if (!Streaming(chan)) return -1;
  TVChan *target = hold.Target(&value);
  if (!target) return -1;
  if (!f.check(target, &value)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "nvs_Set%s: value %d refused\n", f.name, value);
    return -1;
  }
  if (!sendForUrlSource && NoSettings(target)) return 0;
  TVideoParam req;
  EmptyRequest(&req);
  req.*(f.field) = value;
  int rc;
  {
    // A new bit rate is the manager's to admit first: its question lets go
    // of the stream while it is out.
    QuestionScope question(target);
    rc = f.audio ? onvif_SetAudioEncoderConfiguration(target, &req) : onvif_SetVideoEncoderConfiguration(target, &req);
  }
  if (rc != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "%s error!\n",
              f.audio ? "onvif_SetAudioEncoderConfiguration" : "onvif_SetVideoEncoderConfiguration");
    return -1;
  }
  int stored = target->m_tVideoParam.*(f.field);
  if (f.audio) {
    if (onvif_GetAudioEncoderConfiguration(target) == 0) ReportReadBack(target, f, stored);
  } else if (onvif_GetVideoEncoderConfiguration(target) == 0) {
    ReportReadBack(target, f, stored);
  }
  return 0;
}

int SetEncoder(void *h, int value, const EncoderField &f, bool sendForUrlSource = false) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  return SetEncoderHeld(hold, chan, value, f, sendForUrlSource);
}

// Picture values as the host sends them: a value of 1..255 is taken; 0 is
// taken while the stored value is near 0; anything else keeps the stored
// value, which must itself be set.
bool PictureValue(int *value, int stored) {
  unsigned u = static_cast<unsigned>(*value);
  if (u >= 1 && u <= 255) return true;
  if (u == 0 && stored >= -25 && stored <= 25) return true;
  *value = stored;
  return stored != 0;
}

}  // namespace

int nvs_SetFrameRate(void *h, int v) { return SetEncoder(h, v, kFrameRate); }
int nvs_SetIFrameRate(void *h, int v) { return SetEncoder(h, v, kIFrame); }
int nvs_SetBitRate(void *h, int v) { return SetEncoder(h, v, kBitRate); }
int nvs_SetVideoProfile(void *h, int v) { return SetEncoder(h, v, kProfile); }
int nvs_SetVideoQuality(void *h, int v) { return SetEncoder(h, v, kQuality); }
int nvs_SetEncodeType(void *h, int v) { return SetEncoder(h, v, kEncodeType); }
int nvs_SetVencType(void *h, int v) { return SetEncoder(h, v, kVencType, true); }
int nvs_SetInputNorm(void *h, int v) { return SetEncoder(h, v, kNorm); }
int nvs_SetAudioSample(void *h, int v) { return SetEncoder(h, v, kAudioSample); }
int nvs_SetAudioEnType(void *h, int v) { return SetEncoder(h, v, kAudioType); }

int nvs_SetVideoSize(void *h, void *value) {
  TVChan *chan = static_cast<TVChan *>(h);
  if (!chan) return -1;
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  if (NoSettings(chan)) return -1;
  int code = static_cast<int>(reinterpret_cast<intptr_t>(value));
  if (SetEncoderHeld(hold, chan, code, kSize, false) != 0) return -1;
  int v = code;
  TVChan *target = hold.Target(&v);
  if (target && onvif_GetVideoEncoderConfigurationOptions(target) != 0)
    ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_GetVideoEncoderConfigurationOptions error!\n");
  return 0;
}

int nvs_SetStreamType(void *h, int v) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  if (!Streaming(chan)) return -1;
  return hold.Target(&v) ? 0 : -1;
}

int nvs_SetVideoPara(void *h, void *rec) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  const int *in = static_cast<const int *>(rec);
  if (!chan || !in) return -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "nvs_SetVideoPara hue %d brightness %d contrast %d saturation %d\n", in[0], in[1], in[2],
            in[3]);
  if (!Streaming(chan)) return -1;
  if (NoSettings(chan)) return 0;
  int picture[4] = {in[0], in[1], in[2], in[3]};
  const TVideoParam &v = chan->m_tVideoParam;
  // Checked in the order brightness, contrast, saturation, hue.
  const struct {
    int index;
    int stored;
  } order[] = {{1, v.m_iLum}, {2, v.m_iContrast}, {3, v.m_iSaturation}, {0, v.m_iHue}};
  for (const auto &o : order)
    if (!PictureValue(&picture[o.index], o.stored)) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "VideoPara not available!!\n");
      return -1;
    }
  if (onvif_SetImagingSettings(chan, picture, -1) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_SetImagingSettings error!\n");
    return -1;
  }
  return 0;
}

int nvs_CameraParaToDefault(void *h) {
  int mid[4] = {128, 128, 128, 128};
  int rc = nvs_SetVideoPara(h, mid);
  ONVIF_LOG(ONVIF_LOG_INFO, "end! iRet = %d\n", rc);
  return 0;
}

int nvs_SetTime(void *h, int year, int month, int day, int hour, int minute, int second) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  if (!Streaming(chan)) return -1;
  if (NoSettings(chan)) return 0;
  struct tm check {};
  check.tm_year = year - 1900;
  check.tm_mon = month - 1;
  check.tm_mday = day;
  check.tm_isdst = -1;
  // mktime folds 31 February into March: such a date is refused.
  if (year < 1970 || LocalMakeTime(&check) == static_cast<time_t>(-1) || check.tm_mon != month - 1 ||
      check.tm_mday != day || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "nvs_SetTime: %d-%d-%d %d:%d:%d refused\n", year, month, day, hour, minute, second);
    return -1;
  }
  // Zone 255 leaves the camera's zone as it is.
  return inner_SetTime(chan, year, month, day, hour, minute, second, 255) == 0 ? 0 : -1;
}

int onvif_ZoneTzText(int zone, char *out, int size) {
  if (!out || size < 1) return -1;
  if (zone >= 88 && zone <= 114) zone *= 100;  // whole-hour codes
  if (zone < 8800 || zone > 11400) return -1;
  qxt_tzset rec{};
  time_GetDaylightConfig(&rec);  // the recorder's own daylight rule
  rec.m_iZone = zone;
  if (qxt_tzset_to_tzstr(&rec, out, size) != 0) return -1;
  // A zone the table does not know comes back as plain GMT.
  if (zone != 10000 && strncmp(out, "GMT-00:00", 9) == 0) return -1;
  return 0;
}

int nvs_SetTimeZone(void *h, int zone) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  if (!Streaming(chan)) return -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "iTimeZone: %d!\n", zone);
  char tz[128];
  if (onvif_ZoneTzText(zone, tz, sizeof(tz)) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "zone %d has no zone text\n", zone);
    return -1;
  }
  if (NoSettings(chan)) return 0;
  if (onvif_SetSystemDateAndTimeTz(chan, nullptr, tz) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "onvif_SetSystemDateAndTime error!\n");
    return -1;
  }
  return 0;
}

// ---- on-screen display ----
// The OSD slots hand the OSD operations a copy of the channel's parameters
// with the change; the operation makes it the channel's only once the
// camera took it.

namespace {

bool OsdReady(TVChan *chan) { return Streaming(chan) && !NoSettings(chan); }

// A position inside the stream's picture (unknown sizes are not checked).
bool InPicture(const TVideoParam &v, int left, int top) {
  if (left < 0 || top < 0) return false;
  return (v.m_iWidth < 1 || left <= v.m_iWidth) && (v.m_iHeight < 1 || top <= v.m_iHeight);
}

// Date format codes of the time slot: order and separator of the stamp.
bool DateCode(int code, int *order, int *separator) {
  switch (code) {
    case 1: *order = 0; *separator = '-'; return true;
    case 11: *order = 0; *separator = '/'; return true;
    case 12: *order = 1; *separator = '/'; return true;
    case 13: *order = 2; *separator = '/'; return true;
    default: return false;
  }
}

}  // namespace

int nvs_SetOsdDisplay(void *h, void *rec) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  const TOsdDisplayRecord *r = static_cast<const TOsdDisplayRecord *>(rec);
  if (!chan || !r) return -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "start! m_iEnable=%d m_iTop=%d m_iLeft=%d m_iType=%d\n", r->m_iEnable, r->m_iTop,
            r->m_iLeft, r->m_iType);
  if (!OsdReady(chan)) return -1;
  TVideoParam np = chan->m_tVideoParam;
  if (!InPicture(np, r->m_iLeft, r->m_iTop)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "OSD position %d,%d outside the picture\n", r->m_iLeft, r->m_iTop);
    return -1;
  }
  int enable = r->m_iEnable ? 1 : 0;
  int rc;
  switch (r->m_iType) {
    case 1:
      if (np.m_iOsdTimeEnable == enable && np.m_OsdTime.m_iLeft == r->m_iLeft && np.m_OsdTime.m_iTop == r->m_iTop)
        return 0;
      np.m_iOsdTimeEnable = enable;
      np.m_OsdTime.m_iLeft = r->m_iLeft;
      np.m_OsdTime.m_iTop = r->m_iTop;
      rc = onvif_SetOsdDisplay_DateTime(chan, &np);
      break;
    case 2:
      if (np.m_iOsdTitleEnable == enable && np.m_OsdChanTitle.m_iLeft == r->m_iLeft &&
          np.m_OsdChanTitle.m_iTop == r->m_iTop)
        return 0;
      np.m_iOsdTitleEnable = enable;
      np.m_OsdChanTitle.m_iLeft = r->m_iLeft;
      np.m_OsdChanTitle.m_iTop = r->m_iTop;
      rc = onvif_SetOsdDisplay_Title(chan, &np);
      break;
    case 4:
      // The first text line moves with its next text change.
      chan->m_tVideoParam.m_OsdText[0].m_iLeft = r->m_iLeft;
      chan->m_tVideoParam.m_OsdText[0].m_iTop = r->m_iTop;
      return 0;
    default:
      return -1;
  }
  if (rc != 0) ONVIF_LOG(ONVIF_LOG_ERROR, " Error!\n");
  return rc == 0 ? 0 : -1;
}

int nvs_SetOsdColor(void *h, void *rec) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  const TOsdColorRecord *r = static_cast<const TOsdColorRecord *>(rec);
  if (!chan || !r) return -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "start! m_iColor=0x%x m_iType=%d\n", r->m_iColor, r->m_iType);
  if (NoSettings(chan) || !Streaming(chan)) return -1;
  TVideoParam np = chan->m_tVideoParam;
  int colour = r->m_iColor & 0xFFFFFF;
  int rc;
  switch (r->m_iType) {
    case 1:
      if (np.m_OsdChanTitle.m_iColor == colour) return -1;  // an unchanged colour is no change
      np.m_OsdChanTitle.m_iColor = colour;
      rc = onvif_SetOsdColor_Title(chan, &np);
      break;
    case 2:
      if (np.m_OsdTime.m_iColor == colour) return -1;
      np.m_OsdTime.m_iColor = colour;
      rc = onvif_SetOsdColor_DateTime(chan, &np);
      break;
    case 4:
      if (np.m_OsdText[0].m_iColor == colour) return -1;
      chan->m_tVideoParam.m_OsdText[0].m_iColor = colour;  // sent with the next text change
      return 0;
    default:
      return -1;
  }
  if (rc != 0) ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s error\n", __func__);
  return rc == 0 ? 0 : -1;
}

int nvs_SetOsdTitle(void *h, void *text) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  const char *t = static_cast<const char *>(text);
  if (!Streaming(chan) || !t) return -1;
  ONVIF_LOG(ONVIF_LOG_INFO, "nvs_SetOsdTitle, The New_String is = %s|\n", t);
  TVideoParam np = chan->m_tVideoParam;
  size_t n = strnlen(t, sizeof(np.m_OsdChanTitle.m_strText));
  if (n >= sizeof(np.m_OsdChanTitle.m_strText)) return -1;  // refused whole, never cut
  if (strcmp(t, np.m_OsdChanTitle.m_strText) == 0) return 0;
  if (NoSettings(chan)) return Device(chan) ? -1 : 0;
  memcpy(np.m_OsdChanTitle.m_strText, t, n + 1);
  if (onvif_SetOsdTitle(chan, &np) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error!\n");
    return -1;
  }
  return 0;
}

int nvs_SetOsdTime(void *h, void *value) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  if (!Streaming(chan)) return -1;
  int code = static_cast<int>(reinterpret_cast<intptr_t>(value)) & ~(1 << 24);
  ONVIF_LOG(ONVIF_LOG_INFO, "start! _cTime=0x%x\n", code);
  int order, separator;
  if (!DateCode((code >> 16) & 0xFF, &order, &separator)) return -1;
  TVideoParam np = chan->m_tVideoParam;
  int formate = (np.m_OsdTime.m_iFormate & 0x200) | order;
  if (np.m_OsdTime.m_iFormate == formate && np.m_OsdTime.m_iSeparator == separator) return 0;
  if (NoSettings(chan)) return 0;
  np.m_OsdTime.m_iFormate = formate;
  np.m_OsdTime.m_iSeparator = separator;
  if (onvif_SetOsdTime(chan, &np) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error!\n");
    return -1;
  }
  return 0;
}

int nvs_SetOsdTextCfg(void *h, void *rec) {
  TVChan *chan = static_cast<TVChan *>(h);
  ChannelHold hold(chan);
  if (!hold.held()) return -1;
  const TOsdText *r = static_cast<const TOsdText *>(rec);
  if (!Streaming(chan) || !r) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in NULL == ptVChan Or ConnectStat != LOGON_SUCCESS!!\n");
    return -1;
  }
  if (r->m_iLayNo < 0 || r->m_iLayNo >= ONVIF_TEXT_LAYERS) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "_pOsdText->m_iLayNo = %d is Error !!\n", r->m_iLayNo);
    return -1;
  }
  TVideoParam np = chan->m_tVideoParam;
  TOsdText &layer = np.m_OsdText[r->m_iLayNo];
  if (strnlen(r->m_strText, sizeof(r->m_strText)) >= sizeof(r->m_strText) ||
      !InPicture(np, r->m_iLeft, r->m_iTop))
    return -1;
  if (strcmp(layer.m_strText, r->m_strText) == 0 && layer.m_iLeft == r->m_iLeft && layer.m_iTop == r->m_iTop &&
      layer.m_iColor == r->m_iColor)
    return 0;
  if (NoSettings(chan)) return 0;
  layer = *r;
  if (onvif_SetOsdTextCfg(chan, &np, r->m_iLayNo) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error!\n");
    return -1;
  }
  return 0;
}

}  // namespace onvif
