// On-screen displays of a camera (Media and Media 2 share the OSD records):
// reading them into the channel's title, stamp and text lines, the
// position, colour and date-format conversions, and the changes.
#define ONVIF_SRC "onvif_osd"
#include "soap/onvif_osd.h"

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "feedbay_module.h"
#include "plugin/onvif_report.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soap/soap_internal.h"

namespace onvif {

namespace {

// Corner names as they stand in a position's Type. HasCoordinates needs the full name, while
// SetOsdPosType also accepts the beginning of one.
const char *const kCorners[] = {"UpperLeft", "UpperRight", "LowerLeft", "LowerRight"};

// Left and top of an OSD kind's record, or null.
bool KindPos(const TVideoParam *v, int kind, int *left, int *top) {
  if (kind == ONVIF_OSD_TITLE) {
    *left = v->m_OsdChanTitle.m_iLeft;
    *top = v->m_OsdChanTitle.m_iTop;
  } else if (kind == ONVIF_OSD_STAMP) {
    *left = v->m_OsdTime.m_iLeft;
    *top = v->m_OsdTime.m_iTop;
  } else if (kind >= ONVIF_OSD_TEXT0 && kind < ONVIF_OSD_TEXT0 + ONVIF_TEXT_LAYERS) {
    *left = v->m_OsdText[kind - ONVIF_OSD_TEXT0].m_iLeft;
    *top = v->m_OsdText[kind - ONVIF_OSD_TEXT0].m_iTop;
  } else {
    // The outputs are left untouched for an unknown kind, which is why callers set them to 0
    // beforehand.
    return false;
  }
  return true;
}

// Counterpart of KindPos, used by ReadBack to restore a place. An unknown kind changes nothing.
void SetKindPos(TVideoParam *v, int kind, int left, int top) {
  if (kind == ONVIF_OSD_TITLE) {
    v->m_OsdChanTitle.m_iLeft = left;
    v->m_OsdChanTitle.m_iTop = top;
  } else if (kind == ONVIF_OSD_STAMP) {
    v->m_OsdTime.m_iLeft = left;
    v->m_OsdTime.m_iTop = top;
  } else if (kind >= ONVIF_OSD_TEXT0 && kind < ONVIF_OSD_TEXT0 + ONVIF_TEXT_LAYERS) {
    v->m_OsdText[kind - ONVIF_OSD_TEXT0].m_iLeft = left;
    v->m_OsdText[kind - ONVIF_OSD_TEXT0].m_iTop = top;
  }
}

// Coordinates under a corner name say nothing about the place.
bool HasCoordinates(const tt__OSDPosConfiguration *pos) {
  if (!pos || !pos->Pos) return false;
  for (const char *c : kCorners)
    if (pos->Type == c) return false;
  // A position with a Pos and a Type that is empty, "Custom" or some other word counts as having
  // coordinates.
  return true;
}

// ONVIF coordinates run from -1 to 1 with y pointing up, while pixels count from the top left.
// That is why the y range is given as 1 to -1. Without a position the result is 0, 0.
void PosToPixels(const tt__OSDPosConfiguration *pos, const TVideoParam *v, int *left, int *top) {
  if (!pos || !pos->Pos) {
    *left = *top = 0;
    return;
  }
  *left = static_cast<int>(ExchangeValue(pos->Pos->x, -1, 1, 0, static_cast<float>(v->m_iWidth)));
  *top = static_cast<int>(ExchangeValue(pos->Pos->y, 1, -1, 0, static_cast<float>(v->m_iHeight)));
}

bool IsText(const tt__OSDConfiguration *o) { return o && o->Type == tt__OSDType__Text && o->TextString; }

// Without a colour from the camera *rgb keeps its value, so the record's colour survives a read.
void ReadColor(const tt__OSDTextConfiguration *t, int *rgb) {
  if (t && t->FontColor && t->FontColor->Color) {
    const tt__Color *c = t->FontColor->Color;
    float xyz[3] = {c->X, c->Y, c->Z};
    ColorOnvif2Private(xyz, rgb);
  }
}

// The caller must have checked IsText, because TextString is used without a test. A format that
// cannot be converted turns the stamp off and leaves its place and colour as they were.
void ReadStamp(const tt__OSDConfiguration *o, TVideoParam *v) {
  const tt__OSDTextConfiguration *t = o->TextString;
  if (DateAndTimeConvertToInt(t->DateFormat ? t->DateFormat->c_str() : nullptr,
                              t->TimeFormat ? t->TimeFormat->c_str() : nullptr, &v->m_OsdTime) != 0) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "DateAndTimeConvertToInt  Error !\n");
    v->m_iOsdTimeEnable = 0;
    return;
  }
  v->m_iOsdTimeEnable = 1;
  PosToPixels(o->Position, v, &v->m_OsdTime.m_iLeft, &v->m_OsdTime.m_iTop);
  ReadColor(t, &v->m_OsdTime.m_iColor);
}

// A token that would not fit with its terminator, 64 characters or more, is replaced as a whole. A
// cut token would name no OSD on the camera. FindTarget skips such long tokens for the same
// reason.
void StoreToken(char (&dst)[64], const std::string &token, const char *placeholder) {
  if (token.empty() || token.size() >= sizeof(dst))
    StrlCpy(dst, placeholder, sizeof(dst));
  else
    StrlCpy(dst, token.c_str(), sizeof(dst));
}

void ReadTitle(const tt__OSDConfiguration *o, TVideoParam *v) {
  const tt__OSDTextConfiguration *t = o->TextString;
  const char *text = t->PlainText ? t->PlainText->c_str() : "";
  StoreToken(v->m_OsdTitleToken, o->token, "OsdToken_Title");
  // The title counts as enabled exactly when it has text; this reader uses no separate flag from
  // the camera.
  v->m_iOsdTitleEnable = text[0] ? 1 : 0;
  if (!text[0]) ONVIF_LOG(ONVIF_LOG_ERROR, "ChannelName_len is <= 0.");
  // A longer name from the camera is cut to the size of the record's field.
  StrlCpy(v->m_OsdChanTitle.m_strText, text, sizeof(v->m_OsdChanTitle.m_strText));
  // Only logged; PosToPixels then places the title at 0, 0.
  if (!o->Position || !o->Position->Pos) ONVIF_LOG(ONVIF_LOG_ERROR, "ChannelName_position is == NULL");
  PosToPixels(o->Position, v, &v->m_OsdChanTitle.m_iLeft, &v->m_OsdChanTitle.m_iTop);
  ReadColor(t, &v->m_OsdChanTitle.m_iColor);
}

// k must lie within the text layers, which the callers ensure. The placeholder token carries the
// index, for example OsdToken_Text2, so that lines without a usable token stay distinct.
void ReadLine(const tt__OSDConfiguration *o, TVideoParam *v, int k) {
  const tt__OSDTextConfiguration *t = o->TextString;
  char holder[32];
  snprintf(holder, sizeof(holder), "OsdToken_Text%d", k);
  StoreToken(v->m_OsdTextToken[k], o->token, holder);
  StrlCpy(v->m_OsdText[k].m_strText, t->PlainText ? t->PlainText->c_str() : "", sizeof(v->m_OsdText[k].m_strText));
  PosToPixels(o->Position, v, &v->m_OsdText[k].m_iLeft, &v->m_OsdText[k].m_iTop);
  ReadColor(t, &v->m_OsdText[k].m_iColor);
}

// kNoMark means the camera says nothing, which differs from an explicit "false" and sends the
// reading to OsdNoextended.
enum Mark { kNoMark = -1, kOrdinary = 0, kTitle = 1 };

// The channel-name mark in the first element of the text configuration's
// extension ("<tt:ChannelName>true</tt:ChannelName>" on the title).
Mark ChannelNameMark(const tt__OSDTextConfiguration *t) {
  if (!t->Extension || t->Extension->__any.empty()) return kNoMark;
  const soap_dom_element &e = t->Extension->__any[0];
  // Searched as a substring because the element name carries a namespace prefix.
  if (!e.name || !strstr(e.name, "ChannelName")) return kNoMark;
  const char *text = e.text ? e.text : "";
  // A substring search accepts blanks or line breaks around the value. Text with neither word
  // counts as no mark.
  if (strstr(text, "true")) return kTitle;
  if (strstr(text, "false")) return kOrdinary;
  return kNoMark;
}

bool HasTextType(const tt__OSDConfiguration *o) { return IsText(o) && !o->TextString->Type.empty(); }

// Cameras that mark the title in the text configuration's extension. -1,
// with nothing read, when a text OSD carries no mark.
int OsdExtended(const std::vector<tt__OSDConfiguration *> &osds, TVideoParam *v) {
  if (osds.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "it`s not support OSD !\n\n");
    return -1;
  }
  // A pass of its own, before anything is stored. OsdNoextended can then start from an untouched
  // record when one text OSD has no mark.
  for (const tt__OSDConfiguration *o : osds) {
    if (HasTextType(o) && ChannelNameMark(o->TextString) == kNoMark) {
      ONVIF_LOG(ONVIF_LOG_INFO, "it`s not support Extended !\n\n");
      return -1;
    }
  }
  bool title = false, stamp = false;
  int lines = 0;
  for (const tt__OSDConfiguration *o : osds) {
    // Done ahead of the text test, so the position of an image OSD also adds to the known position
    // types.
    if (o && o->Position) SetOsdPosType(o->Position, v);
    if (!HasTextType(o)) continue;
    const tt__OSDTextConfiguration *t = o->TextString;
    SetOsdColorType(t, v);
    // The mark decides before the type does, so a marked title does not use up a text line.
    if (ChannelNameMark(t) == kTitle) {
      ReadTitle(o, v);
      title = true;
    } else if (t->Type == "Plain") {
      // Further plain texts are ignored once the layers are full, and the count stops at the last
      // layer, so the clearing loop below starts at the right place.
      if (lines < ONVIF_TEXT_LAYERS) ReadLine(o, v, lines++);
    } else if (t->Type == "DateAndTime") {
      ReadStamp(o, v);
      stamp = true;
    }
  }
  // What the answer did not contain is cleared, otherwise values from an earlier read would remain
  // in the record.
  if (!title) {
    v->m_iOsdTitleEnable = 0;
    v->m_OsdChanTitle.m_strText[0] = 0;
  }
  if (!stamp) v->m_iOsdTimeEnable = 0;
  for (int k = lines; k < ONVIF_TEXT_LAYERS; ++k) v->m_OsdText[k].m_strText[0] = 0;
  return 0;
}

// Cameras without the channel-name mark: the first plain text is the
// title, the next five the text lines.
int OsdNoextended(const std::vector<tt__OSDConfiguration *> &osds, TVideoParam *v) {
  if (osds.empty()) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "It`s not support OSD !");
    // With no OSD at all the record is emptied before the failure is returned, so an earlier title
    // or text does not linger.
    v->m_iOsdTitleEnable = 0;
    v->m_OsdChanTitle.m_strText[0] = 0;
    for (TOsdText &t : v->m_OsdText) t.m_strText[0] = 0;
    v->m_iOsdTimeEnable = 0;
    return -1;
  }
  int plain = 0;
  for (const tt__OSDConfiguration *o : osds) {
    if (!IsText(o)) continue;
    if (o->Position) SetOsdPosType(o->Position, v);
    SetOsdColorType(o->TextString, v);
    const tt__OSDTextConfiguration *t = o->TextString;
    if (t->Type == "Plain") {
      // plain counts the plain texts seen so far: 0 is the title and 3, for example, fills
      // m_OsdText[2].
      if (plain == 0)
        ReadTitle(o, v);
      else if (plain <= ONVIF_TEXT_LAYERS)
        ReadLine(o, v, plain - 1);
      else
        break;  // a sixth line has no place
      ++plain;
    } else if (t->Type == "DateAndTime") {
      ReadStamp(o, v);
    } else {
      ONVIF_LOG(ONVIF_LOG_ERROR, "pGetOSDsResponse->OSDs->TextString->Type  is unknown\n");
    }
  }
  return 0;
}

// One channel's OSD requests on its media service.
class OsdService {
 public:
  // Open must return 0 before the requests are used, because it sets the device, address, media
  // version and source token they rely on.
  explicit OsdService(TVChan *chan) : chan_(chan) {}
  // 0, 99 (no token) or -1 (no channel, sub stream, no address).
  int Open(bool readOnly) {
    dev_ = inner_ChanDevice(chan_);
    // Besides refusing sub streams, this keeps the channel number within the profile tables
    // indexed below.
    if (!dev_ || chan_->m_iStream != 0 || chan_->m_iChan < 0 || chan_->m_iChan >= ONVIF_MAX_CHAN) return -1;
    const char *cached = GetpcEndPoint_mediaxddr(dev_);
    LinkLocalAddrNow(cached, addr_, sizeof(addr_));
    if (!addr_[0]) {
      char ip[sizeof(TNvsCtrl::m_cShownIp)];
      NvsShownAddress(dev_, ip);  // the row is not held here
      ONVIF_LOG(ONVIF_LOG_ERROR, "NULL == pcEndPoint[ %s ]\n\n", ip);
      // onvif_GetOsdInfo passes -1 on to its caller, while Change turns every failure of Open into
      // 99.
      return readOnly ? -1 : 99;
    }
    // Chosen once here; it selects both the profile table for the token and the service for the
    // later requests.
    v2_ = dev_->m_iMediaVer == 2;
    const char *token = nullptr;
    if (v2_ && dev_->m_tOnvifCfg.m_ptProfiles2)
      token = dev_->m_tOnvifCfg.m_ptProfiles2->Profiles[chan_->m_iChan].VideoSourceConfigurationToken;
    else if (!v2_ && dev_->m_tOnvifCfg.m_ptProfiles)
      token = dev_->m_tOnvifCfg.m_ptProfiles->Profiles[chan_->m_iChan].VideoSourceConfigurationToken;
    // Also reached when the profile table is not there yet, as token is then still null.
    if (!token || !token[0]) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "strlen(GetOSDs.ConfigurationToken) < 1\n\n");
      return 99;
    }
    // Kept as a copy, so the requests do not depend on the profile table after this point.
    vsc_ = token;
    return ctx_ ? 0 : -1;
  }
  struct soap *soap() const { return ctx_.get(); }
  const std::string &vsc() const { return vsc_; }

  // The options stay in the memory of the soap context, so *out is valid as long as this service
  // object.
  int Options(tt__OSDConfigurationOptions **out) {
    if (!Credentials()) return -1;
    std::string tok = vsc_;
    if (v2_) {
      _tr2__GetOSDOptions req;
      _tr2__GetOSDOptionsResponse resp;
      req.ConfigurationToken = tok;
      int rc = Media2BindingProxy(soap()).GetOSDOptions(addr_, nullptr, &req, resp);
      *out = resp.OSDOptions;
      return rc;
    }
    _trt__GetOSDOptions req;
    _trt__GetOSDOptionsResponse resp;
    req.ConfigurationToken = tok;
    int rc = MediaBindingProxy(soap()).GetOSDOptions(addr_, nullptr, &req, resp);
    *out = resp.OSDOptions;
    return rc;
  }
  // The vector is copied out, but the OSD records it points to belong to the soap context. They
  // may be changed and sent back with Set while this object lives. A credentials failure returns
  // -1, which callers catch by testing against SOAP_OK.
  int Get(std::vector<tt__OSDConfiguration *> *out) {
    if (!Credentials()) return -1;
    // The token is an optional field in both requests and so a pointer. Allocated in the context,
    // it needs no release of its own.
    std::string *tok = soap_new_std__string(soap());
    if (!tok) return -1;
    *tok = vsc_;
    int rc;
    if (v2_) {
      _tr2__GetOSDs req;
      _tr2__GetOSDsResponse resp;
      req.ConfigurationToken = tok;
      rc = Media2BindingProxy(soap()).GetOSDs(addr_, nullptr, &req, resp);
      *out = resp.OSDs;
    } else {
      _trt__GetOSDs req;
      _trt__GetOSDsResponse resp;
      req.ConfigurationToken = tok;
      rc = MediaBindingProxy(soap()).GetOSDs(addr_, nullptr, &req, resp);
      *out = resp.OSDs;
    }
    return rc;
  }
  int Set(tt__OSDConfiguration *osd) {
    if (!Credentials()) return -1;
    if (v2_) {
      _tr2__SetOSD req;
      tr2__SetConfigurationResponse resp;
      req.OSD = osd;
      int rc = Media2BindingProxy(soap()).SetOSD(addr_, nullptr, &req, resp);
      // SOAP_NO_TAG means the reply lacked the element gSOAP expected. On Media 2 that still
      // counts as an accepted change; on Media it stays an error.
      return rc == SOAP_NO_TAG ? SOAP_OK : rc;
    }
    _trt__SetOSD req;
    _trt__SetOSDResponse resp;
    req.OSD = osd;
    return MediaBindingProxy(soap()).SetOSD(addr_, nullptr, &req, resp);
  }
  // The camera decides the token, and *token may come back empty even on success. Change handles
  // that case.
  int Create(tt__OSDConfiguration *osd, std::string *token) {
    if (!Credentials()) return -1;
    int rc;
    if (v2_) {
      _tr2__CreateOSD req;
      _tr2__CreateOSDResponse resp;
      req.OSD = osd;
      rc = Media2BindingProxy(soap()).CreateOSD(addr_, nullptr, &req, resp);
      *token = resp.OSDToken;
    } else {
      _trt__CreateOSD req;
      _trt__CreateOSDResponse resp;
      req.OSD = osd;
      rc = MediaBindingProxy(soap()).CreateOSD(addr_, nullptr, &req, resp);
      *token = resp.OSDToken;
    }
    return rc;
  }
  int Delete(const std::string &token) {
    if (!Credentials()) return -1;
    if (v2_) {
      _tr2__DeleteOSD req;
      tr2__SetConfigurationResponse resp;
      req.OSDToken = token;
      int rc = Media2BindingProxy(soap()).DeleteOSD(addr_, nullptr, &req, resp);
      // An unexpected reply element is accepted here as in Set.
      return rc == SOAP_NO_TAG ? SOAP_OK : rc;
    }
    _trt__DeleteOSD req;
    _trt__DeleteOSDResponse resp;
    req.OSDToken = token;
    return MediaBindingProxy(soap()).DeleteOSD(addr_, nullptr, &req, resp);
  }

 private:
  // Called at the start of each request, so that every message goes out with its own credentials.
  bool Credentials() { return onvif_VarifyPwd(soap(), dev_) == 0; }
  TVChan *chan_;
  TNvsCtrl *dev_ = nullptr;
  // Empty until Open has found the media address.
  char addr_[ONVIF_ADDR_LEN] = "";
  bool v2_ = false;
  std::string vsc_;
  // Owns the memory of the answers and of the OSDs built for sending, so these end with the
  // service object.
  SoapCtx ctx_;
};

// Text from the host: at most `max` bytes of whole UTF-8 characters.
bool TextFits(const char *text, size_t max) {
  // Looks at no more than max + 1 bytes. With max as the field size less one, a text without
  // terminator is recognised without reading past the field.
  size_t n = strnlen(text, max + 1);
  if (n > max) return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    // The length follows from the lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE4 gives 3 and 0xF0
    // gives 4. A continuation byte such as 0x80 cannot start a character and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Catches a character cut off at the end, for example 0xE4 with a single byte after it.
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    if (c < 0x20 && c != '\t') return false;  // no control characters on screen
    i += len;
  }
  return true;
}

// Null when either allocation fails. The memory belongs to the soap context and is not freed here.
tt__OSDColor *NewColor(struct soap *s, int rgb) {
  tt__OSDColor *c = soap_new_tt__OSDColor(s);
  if (!c) return nullptr;
  c->Color = soap_new_tt__Color(s);
  if (!c->Color) return nullptr;
  float xyz[3];
  ColorPrivate2Onvif(rgb, xyz);
  c->Color->X = xyz[0];
  c->Color->Y = xyz[1];
  c->Color->Z = xyz[2];
  return c;
}

// Moves a found OSD to the record's place: 0, 99 outside the picture in
// coordinates, -1 when the camera's position cannot express it.
int UpdatePosition(struct soap *s, tt__OSDConfiguration *o, const TVideoParam *v, int kind) {
  // Nothing to move on an OSD without a position, which counts as success.
  if (!o->Position) return 0;
  int left = 0, top = 0;
  KindPos(v, kind, &left, &top);
  // Coordinates are used only when every position seen so far had them: 0x11 qualifies, while 0x31
  // also records one without and goes on to the corner names.
  if ((v->m_cOsdType & 0xF0) == 0x10 && o->Position->Pos) {
    // The picture size divides below, so an unknown size ends the change.
    if (v->m_iWidth < 1 || v->m_iHeight < 1) return 99;
    // Left 480 in a width of 1920 gives 2 * 480 / 1920 - 1 = -0.5. Top 270 in a height of 1080
    // gives 1 - 0.5 = 0.5, above the centre. A left equal to the width gives 1 and is still
    // accepted.
    float x = 2.0f * static_cast<float>(left) / static_cast<float>(v->m_iWidth) - 1;
    float y = 1 - 2.0f * static_cast<float>(top) / static_cast<float>(v->m_iHeight);
    if (x < -1 || x > 1 || y < -1 || y > 1) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "OSD->Position range is illegal !![%s]\n\n", o->token.c_str());
      return 99;
    }
    o->Position->Pos->x = x;
    o->Position->Pos->y = y;
    return 0;
  }
  // A corner name is written only when the camera has shown that it uses them and this OSD has a
  // type to replace.
  if (o->Position->Type.empty() || !(v->m_cOsdType & 0x02)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "Error in here.\n");
    return -1;
  }
  char corner[32] = "";
  if (OsdFourPositon(kind, v, corner, sizeof(corner)) != 0) return -1;
  o->Position->Type = corner;
  (void)s;
  return 0;
}

// One value for each public setter at the end of the file. It decides which OSD is looked for,
// which fields are sent and what is reported.
enum class Op { TitleText, TextLine, TitleDisplay, StampDisplay, StampFormat, StampColor, TitleColor };

// With fallback, an unknown format or one left at 0, 0 becomes yyyy/MM/dd, so the stamp can still
// be created. Without it null is returned and NewOsd fails, because the caller asked for that very
// format.
const char *StampDateFormat(const TVideoParam *v, bool fallback) {
  const char *f = OsdDateFormatText(onvif_SetOsdTimeConvert(v->m_OsdTime.m_iFormate, v->m_OsdTime.m_iSeparator));
  if (!f && fallback) f = "yyyy/MM/dd";
  if (fallback && v->m_OsdTime.m_iFormate == 0 && v->m_OsdTime.m_iSeparator == 0) f = "yyyy/MM/dd";
  return f;
}

// A new OSD of a kind; `colour` -1 for none.
tt__OSDConfiguration *NewOsd(OsdService &svc, const TVideoParam *v, int kind, int typeBits, const char *text,
                             int colour, const char *proposedToken, bool formatKind) {
  // All parts come from the soap context, so an early null return leaves nothing to release.
  struct soap *s = svc.soap();
  tt__OSDConfiguration *o = soap_new_tt__OSDConfiguration(s);
  if (!o) return nullptr;
  o->token = proposedToken ? proposedToken : "";
  o->VideoSourceConfigurationToken = soap_new_tt__OSDReference(s);
  o->TextString = soap_new_tt__OSDTextConfiguration(s);
  if (!o->VideoSourceConfigurationToken || !o->TextString) return nullptr;
  o->VideoSourceConfigurationToken->__item = svc.vsc();
  o->Type = tt__OSDType__Text;
  // typeBits is separate from the record's own bits, which lets Change repeat the creation with
  // another kind of position.
  BuildOsdPos(kind, s, v, o, typeBits);
  if (kind == ONVIF_OSD_STAMP) {
    o->TextString->Type = "DateAndTime";
    o->TextString->DateFormat = soap_new_std__string(s);
    o->TextString->TimeFormat = soap_new_std__string(s);
    if (!o->TextString->DateFormat || !o->TextString->TimeFormat) return nullptr;
    const char *date = StampDateFormat(v, !formatKind);
    if (!date) return nullptr;
    *o->TextString->DateFormat = date;
    *o->TextString->TimeFormat = (formatKind && (v->m_OsdTime.m_iFormate & 0x200)) ? "hh:mm:ss tt" : "HH:mm:ss";
  } else {
    o->TextString->Type = "Plain";
    // An empty text is sent as one blank. Change puts the same blank into the record, so that both
    // sides agree.
    o->TextString->PlainText = soap_new_std__string(s);
    if (!o->TextString->PlainText) return nullptr;
    *o->TextString->PlainText = text && text[0] ? text : " ";
  }
  // 0 is a valid colour and is sent; only a negative value leaves the colour out.
  if (colour >= 0) o->TextString->FontColor = NewColor(s, colour);
  return o;
}

// Works on the working copy as well as on the channel's record. Text lines have no flag and give
// null, which callers test before use.
int *EnableOf(TVideoParam *v, Op op) {
  switch (op) {
    case Op::TitleText:
    case Op::TitleDisplay:
    case Op::TitleColor:
      return &v->m_iOsdTitleEnable;
    case Op::StampDisplay:
    case Op::StampFormat:
    case Op::StampColor:
      return &v->m_iOsdTimeEnable;
    case Op::TextLine:
      return nullptr;
  }
  return nullptr;
}

// Sends from the channel's record, so the changed values must be stored there first.
void Report(TVChan *chan, Op op) {
  TVideoParam *v = &chan->m_tVideoParam;
  switch (op) {
    case Op::TitleText:
    case Op::TitleColor:
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TITLE_PARA, &v->m_OsdChanTitle);
      break;
    case Op::TitleDisplay:
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TITLE_PARA, &v->m_OsdChanTitle);
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TITLE_ENABLE, ONVIF_VAL(v->m_iOsdTitleEnable));
      break;
    case Op::StampDisplay:
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TIME_PARA, &v->m_OsdTime);
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TIME_ENABLE, ONVIF_VAL(v->m_iOsdTimeEnable));
      break;
    case Op::StampFormat:
    case Op::StampColor:
      SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TIME_PARA, &v->m_OsdTime);
      break;
    case Op::TextLine:
      // Every layer is sent, not just the changed one, each labelled with its index so that the
      // receiver can tell them apart.
      for (int i = 0; i < ONVIF_TEXT_LAYERS; ++i) {
        v->m_OsdText[i].m_iLayNo = i;
        SendParamToIpChan(chan, NVS_EVENT_PARAM, CHN_ATTR_OSD_TEXT_PARA, &v->m_OsdText[i]);
      }
      break;
  }
}

// Finds the target among the text OSDs of the answer, or null.
tt__OSDConfiguration *FindTarget(const std::vector<tt__OSDConfiguration *> &osds, const TVideoParam *v, Op op,
                                 int line) {
  for (tt__OSDConfiguration *o : osds) {
    if (!IsText(o) || o->TextString->Type.empty()) continue;
    const std::string &type = o->TextString->Type;
    bool stamp = op == Op::StampDisplay || op == Op::StampFormat || op == Op::StampColor;
    if (stamp) {
      // The first date and time OSD is taken, without regard to its token.
      if (type == "DateAndTime") return o;
      continue;
    }
    // A token this long was stored as a placeholder and could not match, so it is passed over.
    if (type != "Plain" || o->token.empty() || o->token.size() >= 64) continue;
    // The tokens are those in v. Change passes its copy of the request, so the host's record must
    // carry the tokens from an earlier read.
    const char *want = op == Op::TextLine ? v->m_OsdTextToken[line] : v->m_OsdTitleToken;
    if (o->token == want) return o;
  }
  return nullptr;
}

// Cameras answer OK and keep a value of their own (a text cut or left, a
// format or colour they cannot show, an OSD they will not remove): the
// changed OSD is read back into the record as the list reader reads it. A
// place given by a corner name keeps the record's pixels. False when the
// list cannot be read: the record keeps what was sent.
// The colour conversion loses a step: a colour the camera holds as it was
// sent reads back as the sent colour's round trip, and stays as sent.
void KeepSentColor(int sent, int *read) {
  float ycbcr[3];
  ColorPrivate2Onvif(sent, ycbcr);
  int trip = sent;
  ColorOnvif2Private(ycbcr, &trip);
  // Equality means the camera kept the colour. Without this step the host would get back a
  // slightly different colour from the one it set.
  if (trip == *read) *read = sent;
}

bool ReadBack(OsdService &svc, TVideoParam *np, Op op, int line, int kind) {
  // Saved first, because the readers below overwrite the record with the camera's colours. For
  // changes other than a text line the index is 0, which is valid.
  const int titleColor = np->m_OsdChanTitle.m_iColor, stampColor = np->m_OsdTime.m_iColor;
  const int lineColor = np->m_OsdText[line].m_iColor;
  std::vector<tt__OSDConfiguration *> osds;
  int rc = svc.Get(&osds);
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetOSDs after the change failed (%d): the values sent are kept\n", rc);
    return false;
  }
  // Null after a successful removal, and the branches below then switch the OSD off or empty the
  // line.
  const tt__OSDConfiguration *o = FindTarget(osds, np, op, line);
  // The place is kept aside as well, since a reader replaces it with 0, 0 when there is no
  // position.
  int left = 0, top = 0;
  KindPos(np, kind, &left, &top);
  if (kind == ONVIF_OSD_TITLE) {
    if (o)
      ReadTitle(o, np);
    else
      np->m_iOsdTitleEnable = 0;
  } else if (kind == ONVIF_OSD_STAMP) {
    if (o)
      ReadStamp(o, np);
    else
      np->m_iOsdTimeEnable = 0;
  } else if (o) {
    ReadLine(o, np, line);
  } else {
    np->m_OsdText[line].m_strText[0] = 0;
  }
  if (o && !HasCoordinates(o->Position)) SetKindPos(np, kind, left, top);
  // Applied to all three for simplicity of use: a colour that was not read back still equals the
  // saved one and does not change.
  KeepSentColor(titleColor, &np->m_OsdChanTitle.m_iColor);
  KeepSentColor(stampColor, &np->m_OsdTime.m_iColor);
  KeepSentColor(lineColor, &np->m_OsdText[line].m_iColor);
  return true;
}

// Common path of all setters: check the request, read the camera's OSDs, find the target, then
// set, delete or create it, read the result back, store it and report it. Work is done on a copy,
// so the channel's record stays as it was on failure, apart from an enable flag corrected after a
// failed removal or creation. Returns 0, 99, or -1 for an unfit text or a position that cannot be
// expressed.
int Change(TVChan *chan, const TVideoParam *request, Op op, int line) {
  if (!chan || !request) return 99;
  // Must come first, as line indexes the text fields and tokens from here on.
  if (op == Op::TextLine && (line < 0 || line >= ONVIF_TEXT_LAYERS)) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "TextNum = %d is Error !!\n", line);
    return 99;
  }
  TVideoParam np = *request;
  // Host texts must fit whole; a text is never cut inside a character.
  if ((op == Op::TitleText || op == Op::TitleDisplay || op == Op::TitleColor) &&
      !TextFits(np.m_OsdChanTitle.m_strText, sizeof(np.m_OsdChanTitle.m_strText) - 1))
    return -1;
  if (op == Op::TextLine && !TextFits(np.m_OsdText[line].m_strText, sizeof(np.m_OsdText[line].m_strText) - 1))
    return -1;
  OsdService svc(chan);
  if (svc.Open(false) != 0) return 99;
  struct soap *s = svc.soap();
  std::vector<tt__OSDConfiguration *> osds;
  int rc = svc.Get(&osds);
  if (rc != SOAP_OK) {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetOSDs error %d\n", rc);
    // Other changes need the list to find their target, so they end here.
    if (op != Op::TitleText) return 99;
    osds.clear();  // the title is created as on a camera without OSDs
  }
  tt__OSDConfiguration *found = FindTarget(osds, &np, op, line);
  int *enable = EnableOf(&np, op);
  int kind = op == Op::TextLine ? ONVIF_OSD_TEXT0 + line
             : (op == Op::TitleText || op == Op::TitleDisplay || op == Op::TitleColor) ? ONVIF_OSD_TITLE
                                                                                         : ONVIF_OSD_STAMP;
  // At most one of these is set. None is set when a title or stamp is to be hidden but does not
  // exist; the last path then just reads back and reports.
  bool create = false, remove = false, send = false;
  if (found) {
    tt__OSDTextConfiguration *t = found->TextString;
    switch (op) {
      case Op::TitleText:
        if (!t->PlainText) t->PlainText = soap_new_std__string(s);
        if (!t->PlainText) return 99;
        *t->PlainText = np.m_OsdChanTitle.m_strText;
        send = true;
        break;
      case Op::TextLine:
        // An empty text means the line is to go, so its OSD is deleted.
        if (!np.m_OsdText[line].m_strText[0]) {
          remove = true;
          break;
        }
        // The position is settled before anything is sent; its code, -1 or 99, is returned as it
        // is.
        if ((rc = UpdatePosition(s, found, &np, kind)) != 0) return rc;
        // The colour is replaced only where the camera reported one.
        if (t->FontColor) t->FontColor = NewColor(s, np.m_OsdText[line].m_iColor);
        if (!t->PlainText) t->PlainText = soap_new_std__string(s);
        if (!t->PlainText) return 99;
        *t->PlainText = np.m_OsdText[line].m_strText;
        send = true;
        break;
      case Op::TitleDisplay:
      case Op::StampDisplay:
        // Switching off is done by deleting the OSD, and switching on again creates it anew.
        if (*enable != 1) {
          remove = true;
          break;
        }
        // The rest of the found OSD goes back as the camera sent it, with only the place changed.
        if ((rc = UpdatePosition(s, found, &np, kind)) != 0) return rc;
        send = true;
        break;
      case Op::StampFormat: {
        int code = onvif_SetOsdTimeConvert(np.m_OsdTime.m_iFormate, np.m_OsdTime.m_iSeparator);
        const char *date = OsdDateFormatText(code);
        // A format and separator without a matching text end the change before anything is sent.
        if (!date) {
          ONVIF_LOG(ONVIF_LOG_ERROR, "\n\n%s %d   onvif_SetOsdTimeConvert error !\n\n", __func__, __LINE__);
          return 99;
        }
        if (!t->DateFormat) t->DateFormat = soap_new_std__string(s);
        if (!t->TimeFormat) t->TimeFormat = soap_new_std__string(s);
        if (!t->DateFormat || !t->TimeFormat) return 99;
        *t->DateFormat = date;
        *t->TimeFormat = (np.m_OsdTime.m_iFormate & 0x200) ? "hh:mm:ss tt" : "HH:mm:ss";
        send = true;
        break;
      }
      case Op::StampColor:
      case Op::TitleColor:
        // A camera whose OSD carries no colour cannot take one.
        if (!t->FontColor) return 99;
        // The colour change also follows the enable flag, so on a disabled title or stamp it
        // removes the OSD.
        if (*enable != 1) {
          remove = true;
          break;
        }
        t->FontColor = NewColor(s, op == Op::StampColor ? np.m_OsdTime.m_iColor : np.m_OsdChanTitle.m_iColor);
        send = true;
        break;
    }
  } else {
    // A missing text line is created whatever its text, the title and stamp only when the request
    // enables them.
    create = op == Op::TextLine || (enable && *enable == 1);
  }
  if (send) {
    if (svc.Set(found) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "->soap_call___trt__SetOSD Error!\n\n");
      return 99;
    }
  } else if (remove) {
    // Uses the token the camera just reported.
    if (svc.Delete(found->token) != SOAP_OK) {
      ONVIF_LOG(ONVIF_LOG_ERROR, "DeleteOSD Error!\n");
      // The OSD is still on screen, so the channel's flag is set back to on even though the
      // request failed.
      if (enable) *EnableOf(&chan->m_tVideoParam, op) = 1;
      return 99;
    }
  } else if (create) {
    const char *text = nullptr;
    int colour = -1;
    // The bit is set once an OSD with a colour has been read. For the display switches a colour is
    // sent only then.
    bool withColour = (np.m_cOsdType & 0x100) != 0;
    const char *proposed = nullptr;
    switch (op) {
      case Op::TitleText:
        text = np.m_OsdChanTitle.m_strText;
        break;
      case Op::TitleDisplay:
        text = np.m_OsdChanTitle.m_strText;
        if (withColour) colour = np.m_OsdChanTitle.m_iColor;
        break;
      case Op::TitleColor:
        text = np.m_OsdChanTitle.m_strText;
        colour = np.m_OsdChanTitle.m_iColor;
        break;
      case Op::TextLine:
        text = np.m_OsdText[line].m_strText;
        colour = np.m_OsdText[line].m_iColor;
        break;
      case Op::StampDisplay:
        if (withColour) colour = np.m_OsdTime.m_iColor;
        // A suggested token; the one the camera returns is used afterwards.
        proposed = "osd_token_DateAndTime";
        break;
      case Op::StampFormat:
        proposed = "osd_token_DateAndTime";
        break;
      case Op::StampColor:
        colour = np.m_OsdTime.m_iColor;
        break;
    }
    if (op == Op::TitleText) proposed = "osd_token_title";
    std::string token;
    // Remembers whether the first attempt succeeded, which decides below whether the whole list is
    // read again.
    bool first = true;
    tt__OSDConfiguration *o = NewOsd(svc, &np, kind, np.m_cOsdType, text, colour, proposed, op == Op::StampFormat);
    if (!o) return 99;
    if (svc.Create(o, &token) != SOAP_OK) {
      // Once more with corner names only.
      first = false;
      // The mask drops the "Custom" and coordinate bits: 0x133 becomes 0x122, for which
      // BuildOsdPos writes a corner name and no coordinates.
      o = NewOsd(svc, &np, kind, np.m_cOsdType & 0xF22, text, colour, proposed, op == Op::StampFormat);
      if (!o || svc.Create(o, &token) != SOAP_OK) {
        ONVIF_LOG(ONVIF_LOG_ERROR, "Error in %s %d %s Error!\n", __FILE__, __LINE__, __func__);
        // Nothing was put on screen, so the channel's flag is cleared.
        if (enable) *EnableOf(&chan->m_tVideoParam, op) = 0;
        return 99;
      }
    }
    // Matches the blank NewOsd sent for an empty text. The size 2 covers the blank and its
    // terminator.
    if (op == Op::TextLine && !np.m_OsdText[line].m_strText[0]) StrlCpy(np.m_OsdText[line].m_strText, " ", 2);
    if ((op == Op::TitleText || op == Op::TitleDisplay || op == Op::TitleColor) && !np.m_OsdChanTitle.m_strText[0])
      StrlCpy(np.m_OsdChanTitle.m_strText, " ", 2);
    if (enable) *enable = 1;
    // known says whether ReadBack will be able to find the new OSD.
    bool reread = false, known = kind == ONVIF_OSD_STAMP;  // the stamp is found by its type
    if (kind != ONVIF_OSD_STAMP) {
      // Same limit as in StoreToken, so a stored token is whole and FindTarget can match it.
      if (!token.empty() && token.size() < 64) {
        StrlCpy(kind == ONVIF_OSD_TITLE ? np.m_OsdTitleToken : np.m_OsdTextToken[line], token.c_str(), 64);
        known = true;
      } else {
        // Without a usable token the OSD cannot be found by name, so the full read has to learn
        // about it.
        reread = first;
      }
    }
    if (known) ReadBack(svc, &np, op, line, kind);
    // Stored before the full read, which writes straight into the channel's record; afterwards it
    // would overwrite what was read.
    chan->m_tVideoParam = np;
    if (reread) onvif_GetOsdInfo(chan);
    ONVIF_LOG(ONVIF_LOG_INFO, "it's OK !--->>>%s\n", __func__);
    Report(chan, op);
    return 0;
  }
  // Reached after a set, a removal, or when there was nothing to do. After a removal this is where
  // the copy learns that the OSD is gone.
  ReadBack(svc, &np, op, line, kind);
  chan->m_tVideoParam = np;
  ONVIF_LOG(ONVIF_LOG_INFO, "it's OK !--->>>%s\n", __func__);
  Report(chan, op);
  return 0;
}

}  // namespace

// Adds what one position shows to the camera's type bits: 0x01 custom, 0x02 corner, 0x10 with
// coordinates, 0x20 without. A custom position with Pos adds 0x11, a plain "UpperLeft" adds 0x22.
// Bits are only added, so they build up over several OSDs.
void SetOsdPosType(const tt__OSDPosConfiguration *pos, TVideoParam *v) {
  if (!pos || !v) return;
  if (pos->Type == "Custom") v->m_cOsdType |= 0x01;
  // Compared over the length of the camera's text, so "Upper" also counts as a corner. The empty
  // type is excluded because a comparison of length 0 would match every name.
  for (const char *c : kCorners)
    if (!pos->Type.empty() && strncmp(pos->Type.c_str(), c, pos->Type.size()) == 0) {
      v->m_cOsdType |= 0x02;
      break;
    }
  v->m_cOsdType |= pos->Pos ? 0x10 : 0x20;
}

// Records that the camera sends colours, which Change consults before proposing one for a new OSD.
void SetOsdColorType(const tt__OSDTextConfiguration *text, TVideoParam *v) {
  if (text && v && text->FontColor && text->FontColor->Color) v->m_cOsdType |= 0x100;
}

void BuildOsdPos(int kind, struct soap *s, const TVideoParam *v, tt__OSDConfiguration *osd, int typeBits) {
  if (!s || !v || !osd) return;
  osd->Position = soap_new_tt__OSDPosConfiguration(s);
  if (!osd->Position) return;
  char corner[32] = "";
  // The low bits must be exactly 2. Once "Custom" has been seen as well, giving 3, the custom type
  // is preferred; it is also used when no corner can be found.
  if ((typeBits & 0x0F) == 2 && OsdFourPositon(kind, v, corner, sizeof(corner)) == 0)
    osd->Position->Type = corner;
  else
    osd->Position->Type = "Custom";
  // The camera has shown positions without coordinates alone, so none are added.
  if ((typeBits & 0xF0) == 0x20) return;
  osd->Position->Pos = soap_new_tt__Vector(s);
  if (!osd->Position->Pos) return;
  int left = 0, top = 0;
  // Left 960 and top 540 in 1920 by 1080 give 0, 0, the centre. The centre is also used when the
  // kind is unknown or the picture size is not known.
  if (kind > 0 && KindPos(v, kind, &left, &top) && v->m_iWidth > 0 && v->m_iHeight > 0) {
    osd->Position->Pos->x = 2.0f * static_cast<float>(left) / static_cast<float>(v->m_iWidth) - 1;
    osd->Position->Pos->y = 1 - 2.0f * static_cast<float>(top) / static_cast<float>(v->m_iHeight);
  } else {
    osd->Position->Pos->x = osd->Position->Pos->y = 0;
  }
}

// Reads the OSDs straight into the channel's record. Returns 0, -1 without a usable channel or
// address, and 99 when the token or the list is missing.
int onvif_GetOsdInfo(TVChan *channel) {
  if (!channel) return -1;
  OsdService svc(channel);
  int rc = svc.Open(true);
  if (rc != 0) return rc;
  TVideoParam *v = &channel->m_tVideoParam;
  tt__OSDConfigurationOptions *opts = nullptr;
  // Failing options are only logged, as the positions in the list add to the type bits too.
  if (svc.Options(&opts) == SOAP_OK && opts) {
    bool custom = false;
    for (const std::string &p : opts->PositionOption) custom = custom || p == "Custom";
    // The options alone give custom with coordinates or corner without; the OSDs read below may
    // add further bits.
    v->m_cOsdType |= custom ? 0x11 : 0x22;
  } else {
    ONVIF_LOG(ONVIF_LOG_ERROR, "GetOSDOptions error\n");
  }
  std::vector<tt__OSDConfiguration *> osds;
  if (svc.Get(&osds) != SOAP_OK) return 99;
  onvif_VChanFunc(channel, 13, 1);
  // The marked form is tried first because it stores no OSD when it does not apply. An empty list
  // fails there too, and the second reader then clears the record and gives 99.
  if (OsdExtended(osds, v) == 0) return 0;
  return OsdNoextended(osds, v) == 0 ? 0 : 99;
}

// Changes the text alone; place and colour of an existing title stay as the camera has them. The
// final 0 is no text line but keeps the index valid in ReadBack.
int onvif_SetOsdTitle(TVChan *c, const TVideoParam *p) { return Change(c, p, Op::TitleText, 0); }
// Lines count from 0. Text, place and colour are sent together, and an empty text removes an
// existing line.
int onvif_SetOsdTextCfg(TVChan *c, const TVideoParam *p, int line) { return Change(c, p, Op::TextLine, line); }
// Switches the title by m_iOsdTitleEnable in p: 1 moves or creates it, another value removes it.
int onvif_SetOsdDisplay_Title(TVChan *c, const TVideoParam *p) { return Change(c, p, Op::TitleDisplay, 0); }
int onvif_SetOsdDisplay_DateTime(TVChan *c, const TVideoParam *p) { return Change(c, p, Op::StampDisplay, 0); }
// Sends date and time format together. The 0x200 bit of the format selects the 12-hour clock.
int onvif_SetOsdTime(TVChan *c, const TVideoParam *p) { return Change(c, p, Op::StampFormat, 0); }
// Gives 99 when the existing stamp came without a colour.
int onvif_SetOsdColor_DateTime(TVChan *c, const TVideoParam *p) { return Change(c, p, Op::StampColor, 0); }
int onvif_SetOsdColor_Title(TVChan *c, const TVideoParam *p) { return Change(c, p, Op::TitleColor, 0); }

}  // namespace onvif
