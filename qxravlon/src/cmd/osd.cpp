// On-screen display builders and slots, the date format, the font size and
// the common-enable setter. OSD texts go to a device that writes GB2312
// converted, within the field widths it reads; a text holding TAB, CR or LF
// is refused (it would shift the fields).
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/qxr_text.h"
#include "base/results.h"
#include "cmd/cmd_text.h"
#include "cmd/qxr_motion.h"
#include "cmd/qxr_picture.h"
#include "device/device.h"
#include "device/param.h"
#include "other_text.h"
#include "qx_string.h"

namespace qxravlon {

using qxrcmd::CmdText;
using qxrcmd::ToDevice;

namespace {

constexpr int kTextBuf = 256;
constexpr int kTitleShort = 33;
constexpr int kTitleLong = 65;
constexpr int kLineBuf = 512;
constexpr int kLineMax = 127;
constexpr int kLogoType = 3;
constexpr int kLineModes = 4;
// Items that nvs_SetCommonEnable addresses to the whole device. Of the two, kOsdRows reaches
// 0xb00a, through attribute 0x6008.
constexpr int kAllChannelsItem1 = 0x100b, kAllChannelsItem2 = 0xb00a;

int DeviceChn(const VideoChannel *vc, const NvsItem *nvs) { return nvs_WireToChannel(vc->m_iChan, nvs->m_iChannelNum); }

// Common entry test of the OSD builders. The device is checked before the argument, so a null
// argument on an unusable device reports the device's code. On failure the result is null and the
// code is in why.
NvsItem *OsdReady(VideoChannel *vc, const void *arg, int *why) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  NvsItem *nvs = qxrcmd::Usable(vc, why, QXR_ERR_STATE);
  if (nvs && !arg) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  return nvs;
}

int SendLogged(NvsItem *nvs, CmdText &t) {
  QXR_LOGI("line : %d function : %s cbuf : %s\n", __LINE__, __func__, t.text());
  return t.Send(nvs);
}

int AsInt(void *v) { return static_cast<int>(reinterpret_cast<intptr_t>(v)); }

}  // namespace

// The caller gives x and y, while the command carries a position and a line, so both are converted
// before the text is built.
int _inner_nvs_SetOsdType(VideoChannel *vc, int x, int y, int type, int display) {
  QXR_LOGI("%s   _iOSDType:%d  \n", __func__, type);
  int why = 0;
  // This builder has no record to check, so the handle is passed a second time to satisfy the
  // argument test.
  NvsItem *nvs = OsdReady(vc, vc, &why);
  if (!nvs) return why;
  int pos = 0, line = 0;
  _inner_XyToPos(nvs, vc->m_iChan, x, y, &pos, &line, 0);
  CmdText t(nvs, "PROXY\tPARASET\tOSD_DISPLAY");
  t.Int(DeviceChn(vc, nvs)).Int(type).Int(pos).Int(line + 1).Int(display);
  return SendLogged(nvs, t);
}

int _inner_nvs_SetOSDTypeColor(VideoChannel *vc, int type, int colour) {
  int why = 0;
  NvsItem *nvs = OsdReady(vc, vc, &why);
  if (!nvs) return why;
  CmdText t(nvs, "PROXY\tPARASET\tOSD_COLOR");
  t.Int(DeviceChn(vc, nvs)).Int(type).Int(static_cast<int>(RGB2BGR(static_cast<uint32_t>(colour))));
  return SendLogged(nvs, t);
}

// The same title is sent in two widths, the short one first and the long one last, with a fixed -1
// between them. Both are converted from the original, so the long one does not depend on the short
// one's cut.
int _inner_nvs_SetOsdChannnelTitleText(VideoChannel *vc, const char *title) {
  int why = 0;
  NvsItem *nvs = OsdReady(vc, title, &why);
  if (!nvs) return why;
  char shortTitle[kTextBuf], longTitle[kTextBuf];
  ToDevice(nvs, title, shortTitle, sizeof shortTitle, kTitleShort);
  ToDevice(nvs, title, longTitle, sizeof longTitle, kTitleLong);
  CmdText t(nvs, "PROXY\tPARASET\tOSDTEXT");
  t.Int(DeviceChn(vc, nvs)).Text(shortTitle).Int(-1).Text(longTitle);
  return SendLogged(nvs, t);
}

int _inner_nvs_SetOsdWordoverlay(VideoChannel *vc, int a, int b, const char *text) {
  int why = 0;
  NvsItem *nvs = OsdReady(vc, text, &why);
  if (!nvs) return why;
  char buf[kLineBuf];
  const int converted = ToDevice(nvs, text, buf, sizeof buf, kLineBuf - 1);
  // A failed conversion returns a negative number and is sent as length 0, while a longer result
  // is capped: 300 goes out as 127.
  const int len = converted < 0 ? 0 : (converted > kLineMax ? kLineMax : converted);
  CmdText t(nvs, "PROXY\tPARASET\tWORDOVERLAY");
  // The channel goes out as the handle holds it, without the DeviceChn translation that the title
  // and colour builders use.
  t.Int(vc->m_iChan).Int(a).Int(b).Int(len).Text(buf);
  return SendLogged(nvs, t);
}

int _inner_nvs_SetOsdMultiWordoverlay(VideoChannel *vc, const NvsOsdTextRec *rec) {
  int why = 0;
  NvsItem *nvs = OsdReady(vc, rec, &why);
  if (!nvs) return why;
  // The record's text may fill its array with no terminator. The precision limits the read to the
  // array, and the extra byte leaves room for the terminator.
  char text[sizeof rec->m_cText + 1];
  std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof rec->m_cText), rec->m_cText);
  char buf[kLineBuf];
  ToDevice(nvs, text, buf, sizeof buf, kLineBuf - 1);
  // Cuts the converted text to 127 bytes. A shorter text is not affected, as its own terminator
  // comes first.
  buf[kLineMax] = '\0';
  CmdText t(nvs, "PROXY\tPARASET\tMULTIWORDOVERLAY");
  // The mode is raised by one for the message, so modes 1 to 4, which nvs_SetOsdTextCfg lets
  // through, go out as 2 to 5.
  t.Int(vc->m_iChan).Int(rec->m_iMode + 1).Int(static_cast<int>(RGB2BGR(static_cast<uint32_t>(rec->m_iColor))));
  t.Int(0).Int(rec->m_iFurther).Int(rec->m_iWord0).Int(rec->m_iWord1).Text(buf);
  return SendLogged(nvs, t);
}

int nvs_SetDateFormat(VideoChannel *vc, int packed, const char *separator) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  if (!separator) return QXR_ERR_ARG;
  CmdText t(nvs, "PROXY\tPARASET\tDATEFORMAT");
  // The packed number is split around the separator: its low byte goes before it and the rest
  // after it. 0x0102 sends 2, the separator, then 1, and the channel comes last.
  t.Int(static_cast<int>(static_cast<uint32_t>(packed) & 0xffu)).Text(separator).Int(packed >> 8).Int(vc->m_iChan);
  int r = t.Send(nvs);
  QXR_LOGI(" %s,%d cbuf =%s\n", __func__, __LINE__, t.text());
  return r;
}

int nvs_SetOsdDisplay(VideoChannel *vc, const int32_t *rec) {
  if (!vc || !rec) {
    QXR_LOGE("_pChan:%p _pOsdDspCnf:%p", static_cast<void *>(vc), static_cast<const void *>(rec));
    return QXR_ERR_ARG;
  }
  QXR_LOGI("%s   OSDType:%d  \n", __func__, rec[3]);
  QXR_LOGI("%s   x:%d  \n", __func__, rec[1]);
  QXR_LOGI("%s   y:%d  \n", __func__, rec[2]);
  QXR_LOGI("%s  iEnable:%d  \n", __func__, rec[0]);
  // The record holds enable, x, y and type in that order, while the builder takes the enable value
  // last.
  return _inner_nvs_SetOsdType(vc, rec[1], rec[2], rec[3], rec[0]);
}

int nvs_SetOsdColor(VideoChannel *vc, const int32_t *rec) {
  if (!rec) return QXR_ERR;
  return _inner_nvs_SetOSDTypeColor(vc, rec[0], rec[1]);
}

// The title is cut in the caller's own buffer, so it must be writable; a string literal must not
// be passed.
int nvs_SetOsdTitle(VideoChannel *vc, char *title) {
  if (!vc || !title) {
    QXR_LOGE("_pChan:%p _cTitle :%p", static_cast<void *>(vc), static_cast<void *>(title));
    return QXR_ERR_ARG;
  }
  CutUtf8(title, kTitleLong);
  return _inner_nvs_SetOsdChannnelTitleText(vc, title);
}

// The format sits in the upper 16 bits and the separator in the lower: 0x0001002d is format 1 with
// '-' (0x2d), and nvs_SetDateFormat then sends 1, "-", 0.
int nvs_SetOsdTime(VideoChannel *vc, int packed) {
  if (!vc) return QXR_ERR;
  VideoParam *p = videoparam_find(vc);
  if (!p) {
    QXR_LOGI("ipcerr, %s,%d\n", __func__, __LINE__);
    return QXR_ERR;
  }
  const uint32_t held = (static_cast<uint32_t>(p->m_OsdTime.m_iFormate) << 16) |
                        static_cast<uint32_t>(p->m_OsdTime.m_iSeparator);
  // An unchanged format is answered here, before nvs_SetDateFormat looks at the device, so it
  // succeeds even while logged off.
  if (held == static_cast<uint32_t>(packed)) return QXR_OK;
  const char separator[2] = {static_cast<char>(packed & 0xff), '\0'};
  return nvs_SetDateFormat(vc, static_cast<int>(static_cast<uint32_t>(packed) >> 16), separator);
}

int nvs_SetOsdLogCfg(VideoChannel *vc, const int32_t *rec) {
  if (!vc || !rec) {
    QXR_LOGE("_pChan:%p _pOsdText %p ", static_cast<void *>(vc), static_cast<const void *>(rec));
    return QXR_ERR_ARG;
  }
  QXR_LOGI("%s, _pOsdText->m_iDsp = %d", __func__, rec[0]);
  // The builder's result is dropped: once both pointers are present the caller gets QXR_OK,
  // whatever happened to the send.
  _inner_nvs_SetOsdType(vc, rec[1], rec[2], kLogoType, rec[0]);
  return QXR_OK;
}

int nvs_SetOsdTextCfg(VideoChannel *vc, const NvsOsdTextRec *rec) {
  if (!vc || !rec) {
    QXR_LOGE("pChan:%p _pOsdText:%p", static_cast<void *>(vc), static_cast<const void *>(rec));
    return QXR_ERR_ARG;
  }
  // Mode 0 uses the single-line command and modes 1 to 4 the multi-line one. With another mode
  // nothing is sent, and the answer is still QXR_OK.
  if (rec->m_iMode == 0) {
    char text[sizeof rec->m_cText + 1];
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof rec->m_cText), rec->m_cText);
    _inner_nvs_SetOsdWordoverlay(vc, rec->m_iWord0, rec->m_iWord1, text);
  } else if (rec->m_iMode >= 1 && rec->m_iMode <= kLineModes) {
    _inner_nvs_SetOsdMultiWordoverlay(vc, rec);
  }
  return QXR_OK;
}

// Sends the size twice, to the channel and to the channel plus the device's channel count: for
// channel 2 of an 8-channel device, first 2 and then 10. The second result is the one returned.
int nvs_SetOsdFontSize(VideoChannel *vc, const int32_t *rec) {
  int why = 0;
  NvsItem *nvs = OsdReady(vc, rec, &why);
  if (!nvs) return why;
  const int chn = DeviceChn(vc, nvs);
  CmdText first(nvs, "PROXY\tPARASET\tOSD_FONTSIZE");
  first.Int(chn).Int(rec[0] + 1).Int(rec[1]);
  SendLogged(nvs, first);
  CmdText second(nvs, "PROXY\tPARASET\tOSD_FONTSIZE");
  second.Int(chn + nvs->m_iChannelNum).Int(rec[0] + 1).Int(rec[1]);
  return SendLogged(nvs, second);
}

int nvs_SetCommonEnable(VideoChannel *vc, int value, int item) {
  int why = 0;
  NvsItem *nvs = qxrcmd::Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  const int chn = item == kAllChannelsItem1 || item == kAllChannelsItem2 ? NVS_ALL_CHANNELS : DeviceChn(vc, nvs);
  CmdText t(nvs, "PROXY\tPARASET\tCOMMONENABLE");
  // The item comes before the channel here, the reverse of the other builders in which the channel
  // leads.
  t.Int(item).Int(chn).Int(value);
  int r = t.Send(nvs);
  QXR_LOGI("%s %d  cBuf = %s ", __func__, __LINE__, t.text());
  return r;
}

namespace {

// R carries the record's constness, so nvs_SetOsdTitle gets a writable string while the record
// setters get const data.
template <typename R, int (*F)(VideoChannel *, R *)>
int Slot(void *h, void *v) {
  return qxrcmd::Locked(h, [v](VideoChannel *vc) { return F(vc, static_cast<R *>(v)); });
}
int SlotOsdTime(void *h, void *v) {
  const int packed = AsInt(v);
  return qxrcmd::Locked(h, [packed](VideoChannel *vc) { return nvs_SetOsdTime(vc, packed); });
}
// SlotFails gives a slot without a builder a definite refusal, and SlotNothing accepts the call
// without sending. Either way the slot holds a callable function.
int SlotFails(void *, void *) { return QXR_ERR; }
int SlotNothing(void *, void *) { return QXR_OK; }

// The item number is a template argument, so each row gets its own function and needs no extra
// column for it.
template <int Item>
int Enable(VideoChannel *vc, void *value) {
  return nvs_SetCommonEnable(vc, AsInt(value), Item);
}
int FontSize(VideoChannel *vc, void *value) { return nvs_SetOsdFontSize(vc, static_cast<const int32_t *>(value)); }

const NvsAttrRow kOsdRows[] = {
    {0x142, FontSize},           {0x42, Enable<0x1010>},      {0x6000, Enable<0x14000>}, {0x6001, Enable<0x14002>},
    {0x6002, Enable<0xe002>},    {0x6006, Enable<0x14006>},   {0x6007, Enable<0xb00b>},  {0x6008, Enable<0xb00a>},
    {0x6009, Enable<0x1018>},    {0x6010, Enable<0x1019>},
};

}  // namespace

const NvsAttrRow *nvs_OsdAttributes(int *count) {
  if (count) *count = static_cast<int>(sizeof kOsdRows / sizeof kOsdRows[0]);
  return kOsdRows;
}

void nvs_FillOsdSlots(NvsModule *t) {
  t->module_SetOsdDisplay = Slot<const int32_t, nvs_SetOsdDisplay>;
  t->module_SetOsdColor = Slot<const int32_t, nvs_SetOsdColor>;
  t->module_SetOsdTitle = Slot<char, nvs_SetOsdTitle>;
  t->module_SetOsdTime = SlotOsdTime;
  t->module_SetOsdTimePara = SlotFails;
  t->module_SetOsdTimeEnable = SlotFails;
  t->module_SetOsdLogPara = Slot<const int32_t, nvs_SetOsdLogCfg>;
  t->module_SetOsdLogEnable = SlotNothing;
  t->module_SetOsdTextPara = Slot<const NvsOsdTextRec, nvs_SetOsdTextCfg>;
  t->module_SetOsdTextEnable = SlotFails;
}

}  // namespace qxravlon
