// On-screen display messages (channel name, date and time, logo, text
// lines, colours, fonts) and the conversion of OSD positions between a
// stream's picture and the device's position words. Both streams of a
// channel share the overlay settings of its main-stream record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/qxr_text.h"
#include "base/results.h"
#include "cmd/qxr_picture.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg_common.h"
#include "other.h"
#include "other_text.h"
#include "qx_string.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

// A model number with this bit set is turned away by GridModel before the list is searched, and
// Convert leaves it out of its log.
constexpr int kGridBit = 0x100;
const int kGridModels[] = {0x10, 0x11, 0x20, 0x30, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x50, 0x51,
                           0x52, 0x53, 0x5A, 0x60, 0x62, 0x64, 0x70, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// Decides whether a position is expressed as one grid index instead of an x and y. Bits above the
// low 16 are dropped before the search, so 0x10010 matches the entry 0x10.
bool GridModel(int pm) {
  if (pm & kGridBit) return false;
  const int low = pm & 0xffff;
  for (int m : kGridModels)
    if (m == low) return true;
  return false;
}

// Width and height of a stream group's size code (slot `slot` of `size`),
// in the video mode of `mode`.
void SizeOf(const VideoGroupParam &mode, const VideoGroupParam &size, int slot, int *w, int *h) {
  *w = *h = 0;
  // The zeros stored beforehand stand if the lookup fills in nothing, and StreamConvert reads a
  // zero as an unknown size.
  VideoSize2WidthHeight(mode.m_iVideoMode, size.m_stVideoSize.m_stSlot[slot].m_iVideoSize, w, h);
}

// A coordinate times a ratio, truncated toward zero and held to an int.
int Scaled(int v, double ratio) {
  const double p = v * ratio;
  // The product is held before the cast because turning an out-of-range double into an int is
  // undefined behaviour.
  if (p >= 2147483647.0) return INT32_MAX;
  if (p <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(p);
}

// The conversion itself once the sizes are known. The positions and sizes
// may be a device's (a custom size of a few lines, a header's negative
// height): the index and the products are worked out wide, then held.
void Convert(int pm, int W, int H, int Wr, int Hr, int x, int y, int *out1, int *out2, bool toStream) {
  // Both quotients are divisors in the grid branch, and a height of less than 8 lines makes the
  // second one zero. A y of -1 marks a pair whose x may already be a grid index, so the pair is
  // passed on untouched.
  if (Hr / 2 == 0 || Hr / 8 == 0 || y == -1) {
    *out1 = x;
    *out2 = y;
    return;
  }
  if (!(pm & kGridBit)) QXR_LOGI("nvs_SupportPos PM=%d", pm);
  // The grid has eight rows to a column, and the same formula serves both directions. With Hr =
  // 576, the point (300, 100) gives 8 * (300 / 288) + 100 / 72 = 9; the -1 in out2 tells readers
  // that out1 is an index.
  if (GridModel(pm)) {
    *out2 = -1;
    *out1 = qxrmsg::HoldInt32(8 * (static_cast<long long>(x) / (Hr / 2)) + static_cast<long long>(y) / (Hr / 8));
    return;
  }
  // Negative heights other than -1 are not scaled either; the pair goes back as it came.
  if (y < 0) {
    *out1 = x;
    *out2 = y;
    return;
  }
  // The ratio turns round with the direction. For W = 352 and Wr = 704, x = 101 becomes 50 toward
  // the stream, and 50 becomes 100 on the way back, so a round trip can lose a pixel to
  // truncation.
  const double rx = toStream ? static_cast<double>(W) / Wr : static_cast<double>(Wr) / W;
  const double ry = toStream ? static_cast<double>(H) / Hr : static_cast<double>(Hr) / H;
  *out1 = Scaled(x, rx);
  *out2 = Scaled(y, ry);
}

// The sizes of a stream of `chn` (its own slot) and of its reference (the
// main stream's size in `refSlot`, or the stream itself without a main
// stream), then the conversion; nothing is written while a size is unknown.
void StreamConvert(NvsItem *item, VideoParam *p, int chn, int stream, int refSlot, int x, int y, int *out1, int *out2,
                   bool toStream) {
  // Streams past the sub stream have no group here, so the conversion ends with both outputs as
  // the caller left them.
  VideoGroupParam *g = stream <= NVS_STREAM_SUB ? videoparam_group(p, stream) : nullptr;
  if (!g) {
    QXR_LOGI("ipcerr, %s,%d\n", __func__, __LINE__);
    return;
  }
  int W, H, Wr, Hr;
  SizeOf(*g, *g, stream, &W, &H);
  // Without a main stream the stream is its own reference, which makes both ratios 1 and leaves
  // coordinates unscaled on models without a grid.
  if (videochannel_search(item, chn, NVS_STREAM_MAIN)) {
    SizeOf(p->m_stMainParam, p->m_stMainParam, refSlot, &Wr, &Hr);
  } else {
    Wr = W;
    Hr = H;
  }
  // When the size code yields nothing for the reference, the width and height stored in this
  // stream's group stand in; _Header_Handle fills them from the stream header.
  if (Wr == 0 || Hr == 0) {
    Wr = g->m_iWidth;
    Hr = g->m_iHeight;
  }
  // This also keeps a zero out of the ratio's divisor. Outputs stay unwritten, so callers must set
  // them to something sensible beforehand.
  if (W == 0 || H == 0 || Wr == 0 || Hr == 0) return;
  Convert(item->m_iProductModle, W, H, Wr, Hr, x, y, out1, out2, toStream);
}

}  // namespace

// Converts for a wire number, which names channel and stream together. The reference is the main
// stream's size in slot 0, and toStream picks the direction.
void _inner_XyToPos(NvsItem *item, int wire, int x, int y, int *out1, int *out2, int toStream) {
  if (!out1 || !out2) {
    QXR_LOGI("%s %d NULL pointer..\n", __func__, __LINE__);
    return;
  }
  // With no device to supply sizes the coordinates are returned unchanged, unlike the unknown-size
  // case, where the outputs are not written.
  if (!item || wire < 0) {
    *out1 = x;
    *out2 = y;
    return;
  }
  const qxrmsg::Wire w = qxrmsg::SplitWire(item, wire);
  StreamConvert(item, qxrmsg::ChannelRecord(item, w.channel), w.channel, w.stream, 0, x, y, out1, out2, toStream != 0);
}

// Converts toward the stream for an open channel object. It differs from _inner_XyToPos in its
// reference, which is the main record's size in the slot of this channel's own stream type.
void XyToPos(VideoChannel *vc, int x, int y, int *out1, int *out2) {
  if (!out1 || !out2) return;
  NvsItem *item = vc ? vc->m_pNvs : nullptr;
  if (!item) {
    *out1 = x;
    *out2 = y;
    return;
  }
  const int chn = nvs_WireToChannel(vc->m_iChan, item->m_iChannelNum);
  StreamConvert(item, videoparam_find(vc), chn, vc->m_iStreamType, vc->m_iStreamType, x, y, out1, out2, true);
}

namespace qxrmsg {

namespace {

constexpr int kNameBytes = 256;
constexpr int kNameLimit = 65;  // a confirmed name is cut to fit this
// Bounds the channels that one name reply or one colour reply can fill.
constexpr int kMaxNameChannels = 32;
constexpr int kLineBytes = 512;
// The two parts of a long line add up to 127 + 384 = 511 bytes, which with the terminator fills
// kLineBytes exactly. Change the three together.
constexpr int kLineFirst = 127;
constexpr int kLineSecond = 384;
constexpr int kFontKinds = 5;
constexpr int kMultiFirstLine = 2, kMultiLastLine = 5;
enum { kCodeNameEnable = 0x100, kCodeName = 0x101, kCodeNameText = 0x103, kCodeTimeEnable = 0x110 };
enum { kCodeTextEnable = 0x120, kCodeText = 0x121, kCodeLogoEnable = 0x130, kCodeLogo = 0x131, kCodeFont = 0x142 };

// WORDOVERLAY: 0 wire, the first text line's place, 4 its text.
constexpr auto kWordOverlayMap = MapOf<OsdText>({
    QXR_FIELD(OsdText, m_iLeft, 1),
    QXR_FIELD(OsdText, m_iTop, 2),
});
// MULTIWORDOVERLAY: 0 wire, 1 line (2 to 5), 2 colour, 5 and 6 the place,
// 7 and 8 the two parts of the text.
constexpr auto kMultiOverlayMap = MapOf<OsdText>({
    QXR_FIELD(OsdText, m_iLeft, 5),
    QXR_FIELD(OsdText, m_iTop, 6),
});

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }
int N(const NvsItem *item) { return item->m_iChannelNum; }

// A device text into a zeroed buffer of `size` bytes: at most `take` bytes,
// converted from GB2312 when the device writes it, within the buffer.
void DeviceText(const NvsItem *item, const char *word, char *buf, int size, int take) {
  // Clearing the whole buffer keeps stale stack bytes from following the text, and leaves an empty
  // string when the device sent no word.
  std::memset(buf, 0, static_cast<size_t>(size));
  if (word) std::snprintf(buf, static_cast<size_t>(size), "%.*s", take, word);
  qx_TextGB2312ToUtf8(Charset(item), buf, size - 1);
  buf[size - 1] = '\0';
}

// Accepts main-stream wires only: sub-stream wires start at the channel count and are refused, as
// is any wire while the count is zero.
bool MainWire(const NvsItem *item, int wire) { return N(item) > 0 && wire >= 0 && wire < N(item); }

// Stores channel names found at every second argument, starting at `first`: with first = 1,
// channel 3 reads argument 7. A missing name leaves the stored one alone, and nothing is reported.
int NameReply(NvsItem *item, char **argv, int argc, int first) {
  for (int c = 0; c < N(item) && c < kMaxNameChannels; ++c) {
    const char *word = Arg(argv, argc, 2 * c + first);
    if (!word) continue;
    char buf[kNameBytes];
    DeviceText(item, word, buf, sizeof buf, kNameBytes - 1);
    if (VideoParam *p = ChannelRecord(item, c))
      std::snprintf(p->m_OsdChanTitle.m_strText, sizeof p->m_OsdChanTitle.m_strText, "%s", buf);
  }
  return QXR_OK;
}

}  // namespace

// Stores one overlay colour in the channel's record, and reports it when `report` is 1. Kinds are
// 1 for the channel name, 2 for the time and 4 for the first text line; others are accepted
// without effect. A missing record gives a different error code for each kind.
int _inner_OsdColorParam(int kind, int wireColour, int wire, NvsItem *item, int report) {
  if (!item || wire < 0) {
    QXR_LOGE("NULL == _ptNvs");
    return QXR_ERR_ARG;
  }
  const int colour = static_cast<int>(BGR2RGB(static_cast<uint32_t>(wireColour)));
  VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel);
  switch (kind) {
    case 1:
      if (!p) return QXR_ERR_STATE;
      p->m_OsdChanTitle.m_iColor = colour;
      if (report == 1) ReportChnParam(item, wire, kCodeName, RecordOf(p->m_OsdChanTitle));
      return QXR_OK;
    case 2:
      if (!p) return QXR_ERR_OBJECT;
      p->m_OsdTime.m_iColor = colour;
      if (report == 1) ReportChnParam(item, wire, QXR_MSG_OSD_TIME, RecordOf(p->m_OsdTime));
      return QXR_OK;
    case 4:
      if (!p) return QXR_ERR_SEND;
      p->m_OsdText[0].m_iColor = colour;
      // The record carries its own line index, so a receiver can tell which text line the report
      // is about.
      p->m_OsdText[0].m_iLayNo = 0;
      if (report == 1) ReportChnParam(item, wire, kCodeText, RecordOf(p->m_OsdText[0]));
      return QXR_OK;
    default:
      return QXR_OK;
  }
}

// Takes four arguments from `first` on: kind, x, y and enable. It stores the overlay's converted
// place beside the device's own, then reports when `report` is 1. The kinds are 1 time, 2 channel
// name, 3 logo and 4 first text line, which is not the numbering of _inner_OsdColorParam.
int _inner_OsdDisplayParam(int first, char **argv, int argc, int channel, NvsItem *item, int report) {
  if (!item || !argv || channel < 0) {
    QXR_LOGE("_ptNvs=%p,_iChn=%d", static_cast<void *>(item), channel);
    return QXR_ERR_ARG;
  }
  const int kind = ArgInt(argv, argc, first), posX = ArgInt(argv, argc, first + 1);
  // The device sends Y one more than it is.
  const int posY = HoldInt32(ArgInt(argv, argc, first + 2) - 1LL), enable = ArgInt(argv, argc, first + 3);
  // Zero is what gets stored when the stream's size is unknown, because the conversion then writes
  // nothing.
  int x = 0, y = 0;
  _inner_XyToPos(item, channel, posX, posY, &x, &y, 1);
  VideoParam *p = ChannelRecord(item, channel);
  // Keeps both forms of the position: the converted one in left and top, the device's words in
  // devX and devY.
  auto place = [&](int32_t &left, int32_t &top, int32_t &devX, int32_t &devY) {
    left = x;
    top = y;
    devX = posX;
    devY = posY;
  };
  switch (kind) {
    case 1:
      if (!p) return QXR_ERR_OBJECT;
      place(p->m_OsdTime.m_iLeft, p->m_OsdTime.m_iTop, p->m_OsdTime.m_iDevPosX, p->m_OsdTime.m_iDevPosY);
      // The place and the flag are both stored before the first report, so the two reports
      // describe the same new state.
      p->m_iOsdTimeEable = enable;
      if (report == 1) {
        ReportChnParam(item, channel, kCodeTimeEnable, enable);
        ReportChnParam(item, channel, QXR_MSG_OSD_TIME, RecordOf(p->m_OsdTime));
      }
      return QXR_OK;
    case 2:
      if (!p) return QXR_ERR_STATE;
      place(p->m_OsdChanTitle.m_iLeft, p->m_OsdChanTitle.m_iTop, p->m_OsdChanTitle.m_iDevPosX,
            p->m_OsdChanTitle.m_iDevPosY);
      p->m_iOsdChanTitleEable = enable;
      if (report == 1) {
        ReportChnParam(item, channel, kCodeNameEnable, enable);
        ReportChnParam(item, channel, kCodeName, RecordOf(p->m_OsdChanTitle));
      }
      return QXR_OK;
    case 3:
      if (!p) return QXR_ERR_STATE;
      // The enable flag is held twice, inside the logo record that the report carries and in the
      // channel's m_iOsdLogoEable. Update both together.
      p->m_OsdLogo.m_iEnable = enable;
      place(p->m_OsdLogo.m_iLeft, p->m_OsdLogo.m_iTop, p->m_OsdLogo.m_iDevPosX, p->m_OsdLogo.m_iDevPosY);
      p->m_iOsdLogoEable = enable;
      if (report == 1) {
        ReportChnParam(item, channel, kCodeLogoEnable, enable);
        ReportChnParam(item, channel, kCodeLogo, RecordOf(p->m_OsdLogo));
      }
      return QXR_OK;
    case 4:
      if (!p) return QXR_ERR_SEND;
      // A grid model, or a device Y of 0 that became -1, leaves y at -1 here. The text's top is
      // stored as 0 in that case, while m_iDevPosY still keeps posY.
      if (y == -1) y = 0;
      place(p->m_OsdText[0].m_iLeft, p->m_OsdText[0].m_iTop, p->m_OsdText[0].m_iDevPosX, p->m_OsdText[0].m_iDevPosY);
      p->m_iOsdTextEable = enable;
      if (report == 1) {
        ReportChnParam(item, channel, kCodeTextEnable, enable);
        ReportChnParam(item, channel, kCodeText, RecordOf(p->m_OsdText[0]));
      }
      return QXR_OK;
    default:
      return QXR_OK;
  }
}

// Opens a handler, runs the common argument check and declares `item`. The body follows the macro
// call and QXR_OSD_END supplies the closing brace, so `r` and `item` are already taken names
// inside it.
#define QXR_OSD_HANDLER(name)                                                            \
  int name(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {      \
    int r = CheckCall(#name, frame, text, argv, argc, user);                             \
    if (r != QXR_OK) return r;                                                           \
    NvsItem *item = Item(user);
#define QXR_OSD_END }

// The three name replies share NameReply and differ only in where the first name sits: argument 0
// here and in the 64 form, argument 1 in the Ex form.
QXR_OSD_HANDLER(_gOsdText_Handle) return NameReply(item, argv, argc, 0);
QXR_OSD_END
QXR_OSD_HANDLER(_gOsdText64_Handle) return NameReply(item, argv, argc, 0);
QXR_OSD_END
QXR_OSD_HANDLER(_gOsdText64_Ex_Handle) return NameReply(item, argv, argc, 1);
QXR_OSD_END

QXR_OSD_HANDLER(_sOsdText_Handle)
  const int wire = ArgInt(argv, argc, 0);
  // Argument 1 must be present even when the text is then taken from argument 3, which has
  // precedence.
  if (!WireInRange(item, wire) || !Arg(argv, argc, 1)) return QXR_ERR;
  const char *word = Arg(argv, argc, 3) ? Arg(argv, argc, 3) : Arg(argv, argc, 1);
  char buf[kNameBytes];
  DeviceText(item, word, buf, sizeof buf, kNameBytes - 1);
  // The cut comes after the conversion because the limit applies to UTF-8 bytes, and a GB2312
  // character of two bytes usually grows to three.
  CutUtf8(buf, kNameLimit);
  if (VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel))
    std::snprintf(p->m_OsdChanTitle.m_strText, sizeof p->m_OsdChanTitle.m_strText, "%s", buf);
  // The report sends the local text, so it goes out even if the channel has no record to store it
  // in.
  return ReportChnParam(item, wire, kCodeNameText, RecordOf(buf));
QXR_OSD_END

QXR_OSD_HANDLER(_gOsd_Display_Handle)
  if (N(item) <= 0) return QXR_OK;
  // A sub-stream wire folds onto its channel: with 8 channels, wire 9 gives channel 1. The count
  // is checked first to avoid dividing by zero, and the remainder of a negative wire stays
  // negative, hence the test below.
  const int channel = ArgInt(argv, argc, 0) % N(item);
  if (channel < 0) return QXR_OK;
  // One reply can carry several overlays. With argc = 9 there are two groups, at arguments 1 and
  // 5; an incomplete last group is ignored.
  for (int g = 0; g < (argc - 1) / 4; ++g) _inner_OsdDisplayParam(1 + 4 * g, argv, argc, channel, item, 0);
  return QXR_OK;
QXR_OSD_END

QXR_OSD_HANDLER(_sOsd_Display_Handle)
  if (N(item) <= 0) return QXR_OK;
  const int channel = ArgInt(argv, argc, 0) % N(item);
  if (channel < 0) return QXR_OK;
  return _inner_OsdDisplayParam(1, argv, argc, channel, item, 1);
QXR_OSD_END

QXR_OSD_HANDLER(_gOsd_Color_Handle)
  const int kind = ArgInt(argv, argc, 0);
  // The result for each channel is dropped, so one without a record does not stop the rest.
  for (int c = 0; c < N(item) && c < kMaxNameChannels; ++c)
    _inner_OsdColorParam(kind, ArgInt(argv, argc, c + 1), c, item, 0);
  return QXR_OK;
QXR_OSD_END

QXR_OSD_HANDLER(_sOsd_Color_Handle)
  const int wire = ArgInt(argv, argc, 0);
  // An out-of-range wire is ignored and still answered with QXR_OK. The report keeps the wire as
  // received, though the colour is stored in the record both streams share.
  if (WireInRange(item, wire)) _inner_OsdColorParam(ArgInt(argv, argc, 1), ArgInt(argv, argc, 2), wire, item, 1);
  return QXR_OK;
QXR_OSD_END

QXR_OSD_HANDLER(_gOsd_FontSize_Handle)
  const int kind = ArgInt(argv, argc, 0);
  // Kinds 1 to 5 index m_iFontSize[0] to [4], so this test also guards the array.
  if (kind < 1 || kind > kFontKinds) return QXR_OK;
  for (int c = 0; c < N(item); ++c)
    if (VideoParam *p = ChannelRecord(item, c)) p->m_iFontSize[kind - 1] = ArgInt(argv, argc, c + 1);
  return QXR_OK;
QXR_OSD_END

int _gOsd_FontSizeEx_Handle(ppf_frame *, const char *, char **, int, void *) { return QXR_OK; }

QXR_OSD_HANDLER(_sOsd_FontSize_Handle)
  const int wire = ArgInt(argv, argc, 0), kind = ArgInt(argv, argc, 1);
  VideoParam *p = MainWire(item, wire) ? ChannelRecord(item, wire) : nullptr;
  if (!p || kind < 1 || kind > kFontKinds) return QXR_ERR;
  p->m_iFontSize[kind - 1] = ArgInt(argv, argc, 2);
  // The report carries the zero-based kind and the size: kind 3 with size 16 is sent as {2, 16}.
  int32_t rec[2] = {kind - 1, p->m_iFontSize[kind - 1]};
  return ReportChnParam(item, wire, kCodeFont, RecordOf(rec));
QXR_OSD_END

namespace {

// Stores the place and text of the first line. Bad arguments are an error in a confirmation but
// are passed over with QXR_OK in a reply; a missing record is an error in both.
int WordOverlay(NvsItem *item, char **argv, int argc, bool confirm) {
  const int wire = ArgInt(argv, argc, 0);
  if (!MainWire(item, wire) || !Arg(argv, argc, 4)) {
    if (confirm && MainWire(item, wire)) QXR_LOGI("line is %d function is %s _argv is NULL \n", __LINE__, __func__);
    return confirm ? QXR_ERR : QXR_OK;
  }
  VideoParam *p = ChannelRecord(item, wire);
  if (p) ParseFields(MsgArgs{argv, argc, 0}, kWordOverlayMap, &p->m_OsdText[0]);
  char buf[kLineBytes];
  DeviceText(item, Arg(argv, argc, 4), buf, sizeof buf, kLineFirst);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  std::snprintf(p->m_OsdText[0].m_strText, sizeof p->m_OsdText[0].m_strText, "%s", buf);
  p->m_OsdText[0].m_iLayNo = 0;
  return confirm ? ReportChnParam(item, wire, kCodeText, RecordOf(p->m_OsdText[0])) : QXR_OK;
}

int MultiWordOverlay(NvsItem *item, char **argv, int argc, bool confirm) {
  const int wire = ArgInt(argv, argc, 0), line = ArgInt(argv, argc, 1);
  const int colour = static_cast<int>(BGR2RGB(static_cast<uint32_t>(ArgInt(argv, argc, 2))));
  if (line < kMultiFirstLine || line > kMultiLastLine || !MainWire(item, wire)) return confirm ? QXR_ERR : QXR_OK;
  VideoParam *p = ChannelRecord(item, wire);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  OsdText &t = p->m_OsdText[line - 1];
  t.m_iLayNo = line - 1;
  t.m_iColor = colour;
  ParseFields(MsgArgs{argv, argc, 0}, kMultiOverlayMap, &t);
  char joined[kLineBytes] = {};
  const char *a = Arg(argv, argc, 7), *b = Arg(argv, argc, 8);
  // The parts are joined before DeviceText converts them, so a character split between them is
  // whole again. Without the first part the second is ignored and the line becomes empty.
  if (a) std::snprintf(joined, sizeof joined, "%.*s%.*s", kLineFirst, a, b ? kLineSecond : 0, b ? b : "");
  char buf[kLineBytes];
  DeviceText(item, joined, buf, sizeof buf, kLineBytes - 1);
  std::snprintf(t.m_strText, sizeof t.m_strText, "%s", buf);
  return confirm ? ReportChnParam(item, wire, kCodeText, RecordOf(t)) : QXR_OK;
}

int DateFormat(NvsItem *item, char **argv, int argc, bool confirm) {
  const int format = ArgInt(argv, argc, 0);
  const char *sep = Arg(argv, argc, 1);
  // Going through unsigned char keeps a separator byte of 0x80 or more from turning negative; a
  // missing separator is stored as 0.
  const int separator = sep ? static_cast<unsigned char>(sep[0]) : 0;
  const int exFormat = ArgInt(argv, argc, 2), wire = ArgInt(argv, argc, 3);
  // The wire comes last in this message, as argument 3, and must split cleanly before its channel
  // is looked up.
  VideoParam *p = SplitWire(item, wire).ok ? ChannelRecord(item, SplitWire(item, wire).channel) : nullptr;
  if (p) {
    p->m_OsdTime.m_iFormate = format;
    p->m_OsdTime.m_iSeparator = separator;
    p->m_OsdTime.m_iExFormat = exFormat;
  }
  QXR_LOGI(confirm ? "%s %d ssss iExFormat===%d" : "%s %d iExFormat===%d", __func__, __LINE__, exFormat);
  if (!p) {
    QXR_LOGE("NULL == ptOsdTime");
    return QXR_ERR_SEND;
  }
  // The report is for the device rather than a channel and carries 0, not the format. It goes out
  // for replies and confirmations alike; `confirm` changes only the log text here.
  ReportNvsParam(item, QXR_MSG_OSD_TIME, 0);
  return QXR_OK;
}

}  // namespace

QXR_OSD_HANDLER(_gWordOverlay_Handle) return WordOverlay(item, argv, argc, false);
QXR_OSD_END
QXR_OSD_HANDLER(_sWordOverlay_Handle) return WordOverlay(item, argv, argc, true);
QXR_OSD_END
QXR_OSD_HANDLER(_gMultiWordOverlay_Handle) return MultiWordOverlay(item, argv, argc, false);
QXR_OSD_END
QXR_OSD_HANDLER(_sMultiWordOverlay_Handle) return MultiWordOverlay(item, argv, argc, true);
QXR_OSD_END
QXR_OSD_HANDLER(_gDateFormat_Handle) return DateFormat(item, argv, argc, false);
QXR_OSD_END
QXR_OSD_HANDLER(_sDateFormat_Handle) return DateFormat(item, argv, argc, true);
QXR_OSD_END

#undef QXR_OSD_HANDLER
#undef QXR_OSD_END

}  // namespace qxrmsg

}  // namespace qxravlon
