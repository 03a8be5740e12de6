// Frame-rate lists, video mode and picture messages. The video mode
// switches the 30 fps bit of a stream's frame-rate list until the device
// has sent a list of its own.
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg_common.h"
#include "msg/msg_encoding.h"
#include "other.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Caps the channels filled by one plain video-mode reply; the range form is bounded by its range
// and the channel count instead.
constexpr int kMaxGroupChannels = 32;
constexpr int kMaxPictureChannels = 16;
constexpr int kMaxRates = 11;
// A bit of m_iFrameRateMask, which RateList also fills through FrameRate2Binary, so the two must
// agree on the layout.
constexpr int k30FpsBit = 0x40;
constexpr int kRateBits = 12;
constexpr int kEncoders = 16;
constexpr int kCodeMode = 1;
// The main stream's code. Reports about the second stream add MSG_STREAM2_OFFSET to it, as they do
// for the mode and the highest rate.
constexpr int kCodeRateList = 0x21;
constexpr int kCodeMaxRate = 0x30e;
constexpr int kCodePicture = 0x50;
constexpr int kStreamTypes = 4;

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// Pass 0 selects the main group and any other pass the sub group. A null record gives a null
// group, so a lookup can be handed straight in.
VideoGroupParam *Group(VideoParam *p, int pass) {
  if (!p) return nullptr;
  return pass == 0 ? &p->m_stMainParam : &p->m_stSubParam;
}

// Main-stream wires come first, then sub-stream ones: with 8 channels, 0 to 7 are main, 8 to 15
// are sub and 16 is refused. Passing this test also means the channel count is not zero, which the
// later `%` relies on.
bool LiveWire(const NvsItem *nvs, int w) { return nvs->m_iChannelNum > 0 && w >= 0 && w < 2 * nvs->m_iChannelNum; }

// The highest frame rate whose bit is set (0 for none).
int HighestRate(int mask) {
  // Each set bit is decoded and the rates compared, so the result does not depend on higher bits
  // meaning higher rates.
  int best = 0;
  for (int b = 0; b < kRateBits; ++b) {
    if (!(mask & (1 << b))) continue;
    const int rate = Binary2FrameRate(1 << b);
    if (rate > best) best = rate;
  }
  return best;
}

// Stores the mode, then clears the 30 fps bit for mode 0 and sets it for any other: a mask of 0x7f
// becomes 0x3f in mode 0. The group must not be null.
void StoreMode(NvsItem *nvs, VideoGroupParam *g, int mode) {
  g->m_iVideoMode = mode;
  if (nvs->m_stDevInfo.m_cFrameRateListValid == 1) return;  // the device's own list stands
  if (mode == 0)
    g->m_iFrameRateMask &= ~k30FpsBit;
  else
    g->m_iFrameRateMask |= k30FpsBit;
}

void LogBeyond(const char *name, int line, int c, const NvsItem *nvs) {
  QXR_LOGI("%s(%d) iChnNo %d m_iChannelNum %d m_iRealVidChnNum %d ", name, line, c, nvs->m_iChannelNum,
           nvs->m_iRealVidChnNum);
}

// Takes a wire, a count and that many rates from argument 2 on, and replaces the stream's mask
// with them. Wire and count are checked before anything is changed.
int RateList(void *item, char **argv, int argc, bool confirm) {
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  const int n = ArgInt(argv, argc, 1);
  if (!LiveWire(nvs, w)) {
    QXR_LOGE("iChannelNo=%d,not support", w);
    return QXR_ERR_STATE;
  }
  if (n < 0 || n > kMaxRates) {
    QXR_LOGE("iListNum=%d,error", n);
    return QXR_ERR_SEND;
  }
  int mask = 0;
  // Rates are combined with OR, so a repeated rate changes nothing and a count of 0 gives an empty
  // mask.
  for (int i = 0; i < n; ++i) mask |= FrameRate2Binary(ArgInt(argv, argc, 2 + i));
  // Only a reply marks the list as the device's own. The flag belongs to the whole device, so from
  // then on StoreMode leaves the masks of all its channels alone.
  if (!confirm) nvs->m_stDevInfo.m_cFrameRateListValid = 1;
  const int pass = w < nvs->m_iChannelNum ? 0 : 1;
  if (VideoGroupParam *g = Group(ChannelRecord(nvs, w % nvs->m_iChannelNum), pass)) g->m_iFrameRateMask = mask;
  if (!confirm) return QXR_OK;
  // The mask is reported from the local value, so the report goes out even when the channel has no
  // record.
  int r = ReportChnParam(nvs, w, pass == 0 ? kCodeRateList : kCodeRateList + MSG_STREAM2_OFFSET, mask);
  QXR_LOGI("line is %d func is %s iStreamType is %d iRet = %d \n", __LINE__, __func__, pass, r);
  return r;
}

// A channel's picture values, from their first argument on.
constexpr auto kPictureMap = MapOf<VideoParam>({
    QXR_FIELD(VideoParam, m_iLum, 0),
    QXR_FIELD(VideoParam, m_iContrast, 1),
    QXR_FIELD(VideoParam, m_iSaturation, 2),
    QXR_FIELD(VideoParam, m_iHue, 3),
});

// The negative base shifts the map onto the message: with at = 8, m_iLum is read from argument 8
// and m_iHue from argument 11. A null record is skipped.
void StorePicture(VideoParam *p, char **argv, int argc, int at) {
  if (p) ParseFields(MsgArgs{argv, argc, -at}, kPictureMap, p);
}

}  // namespace

int _gFrameRateList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : RateList(item, argv, argc, false);
}

int _sFrameRateList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : RateList(item, argv, argc, true);
}

int _gVideoMode_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCallRecords(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  // Channels beyond the end of the list take the first mode: with two arguments and four channels,
  // channels 2 and 3 use argument 0.
  const int fallback = ArgInt(argv, argc, 0);
  const int n = nvs->m_iChannelNum;
  // All main groups are stored and reported before any sub group.
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < kMaxGroupChannels && c < n; ++c) {
      VideoParam *p = ChannelRecord(nvs, c);
      if (!p) {
        LogBeyond(__func__, __LINE__, c, nvs);
        continue;
      }
      const int mode = c < argc ? ArgInt(argv, argc, c) : fallback;
      StoreMode(nvs, Group(p, pass), mode);
      // Both passes report under the channel's main wire number; the code's offset alone tells the
      // streams apart.
      ReportChnParam(nvs, c, pass == 0 ? kCodeMode : kCodeMode + MSG_STREAM2_OFFSET, mode);
      QXR_LOGI("line is %d func is %s j is %d", __LINE__, __func__, pass);
    }
  }
  return QXR_OK;
}

int _gVideoModeEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCallRecords(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  if (argc == 0) return QXR_OK;
  // Argument 0 names the channels and the modes start at argument 1, one for each channel;
  // RangeArgAt picks the one for channel c. Both streams get the same mode, and nothing is
  // reported.
  const Range range = ParseRange(Arg(argv, argc, 0), nvs->m_iChannelNum);
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = FirstStored(range); c <= range.last && c < nvs->m_iChannelNum; ++c) {
      VideoParam *p = ChannelRecord(nvs, c);
      if (!p) {
        LogBeyond(__func__, __LINE__, c, nvs);
        continue;
      }
      StoreMode(nvs, Group(p, pass), ArgInt(argv, argc, RangeArgAt(range, c, 1, 1, argc)));
    }
  }
  return QXR_OK;
}

// With one argument the mode applies to both streams of every channel; with more, argument 1 is
// the wire of a single channel.
int _sVideoMode_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCallRecords(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  if (argc < 1) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  const int mode = ArgInt(argv, argc, 0);
  const int n = nvs->m_iChannelNum;
  if (argc == 1) {  // the whole device
    // One running maximum for each stream, kept across channels: if channel 0 reaches 25 and
    // channel 1 only 15, channel 1 is reported with 25.
    int maxRate[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      for (int c = 0; c < n; ++c) {
        VideoParam *p = ChannelRecord(nvs, c);
        if (!p) {
          LogBeyond(__func__, __LINE__, c, nvs);
          continue;
        }
        // The highest rates before this message changes the lists.
        const int mainHigh = HighestRate(p->m_stMainParam.m_iFrameRateMask);
        const int subHigh = HighestRate(p->m_stSubParam.m_iFrameRateMask);
        if (pass == 0 && mainHigh > maxRate[0]) maxRate[0] = mainHigh;
        if (pass == 1 && subHigh > maxRate[1]) maxRate[1] = subHigh;
        VideoGroupParam *g = Group(p, pass);
        // The mask must be updated before the report below, which sends the new list, while the
        // highest rate was taken from the old one.
        StoreMode(nvs, g, mode);
        // Sub streams are reported under their own wire: with 8 channels, channel 3 becomes wire
        // 11.
        const int wire = pass == 0 ? c : n + c;
        const int offset = pass == 0 ? 0 : MSG_STREAM2_OFFSET;
        r = ReportChnParam(nvs, wire, kCodeRateList + offset, g->m_iFrameRateMask);
        ReportChnParam(nvs, wire, kCodeMaxRate + offset, maxRate[pass]);
        QXR_LOGI("line is %d func is %s j is %d iFrameRateList %d iRet = %d\n", __LINE__, __func__, pass,
                 g->m_iFrameRateMask, r);
      }
    }
    // The device-wide mode is announced once, after the reports for the channels' lists.
    r = ReportNvsParam(nvs, kCodeMode, mode);
    QXR_LOGI("line is %d func is %s iInputNorm %d iRet = %d\n", __LINE__, __func__, mode, r);
    return QXR_OK;
  }
  const int w = ArgInt(argv, argc, 1);
  if (!LiveWire(nvs, w)) {
    QXR_LOGE("iChannelNo = %d ", w);
    return QXR_OK;
  }
  const int c = w % n;
  VideoParam *p = ChannelRecord(nvs, c);
  if (!p) {
    LogBeyond(__func__, __LINE__, c, nvs);
    return QXR_ERR_SEND;
  }
  // Read before StoreMode, which may add or remove the 30 fps bit, so it is the highest rate of
  // the old list.
  const int high = HighestRate(p->m_stMainParam.m_iFrameRateMask);
  StoreMode(nvs, &p->m_stMainParam, mode);
  ReportChnParam(nvs, 0, kCodeRateList, p->m_stMainParam.m_iFrameRateMask);
  ReportChnParam(nvs, 0, kCodeMaxRate, high);
  QXR_LOGI("line is %d func is %s j is %d", __LINE__, __func__, 0);
  // Stream types are tried in order and the loop ends at the first one without a channel object.
  // Of those found, only channels with a positive m_iIpChanNum are told of the mode.
  for (int type = 0; type < kStreamTypes; ++type) {
    VideoChannel *vc = videochannel_search(nvs, c, type);
    if (!vc) break;
    if (vc->m_iIpChanNum > 0) nvs_ReportChan(vc, nullptr, NVS_EVENT_PARAM, kCodeMode, mode);
  }
  return QXR_OK;
}

// Four values for each channel in a row, so channel 2 starts at argument 8. The values are stored
// without a report.
int _gVideoPara_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  for (int c = 0; c < kMaxPictureChannels && c < nvs->m_iChannelNum; ++c)
    StorePicture(ChannelRecord(nvs, c), argv, argc, 4 * c);
  return QXR_OK;
}

int _gVideoParaEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  const Range range = ParseRange(Arg(argv, argc, 0), nvs->m_iChannelNum);
  // Here the values start at argument 1, after the range, in groups of four.
  for (int c = FirstStored(range); c <= range.last && c < nvs->m_iChannelNum; ++c)
    StorePicture(ChannelRecord(nvs, c), argv, argc, RangeArgAt(range, c, 1, 4, argc));
  return QXR_OK;
}

int _sVideoPara_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  if (!LiveWire(nvs, w)) {
    QXR_LOGE("iChannelNo = %d iLum  = %d iContrast = %d iSaturation = %d  iHue = %d ", w, ArgInt(argv, argc, 1),
             ArgInt(argv, argc, 2), ArgInt(argv, argc, 3), ArgInt(argv, argc, 4));
    return QXR_ERR_STATE;
  }
  // Both streams share the channel's picture values: with 8 channels, wire 11 writes the record of
  // channel 3, and the report still names wire 11.
  const int c = w % nvs->m_iChannelNum;
  if (!nvs->m_pstVidParam) {
    QXR_LOGE("pstVidParam = NULL");
    return QXR_ERR_SEND;
  }
  VideoParam *p = ChannelRecord(nvs, c);
  if (!p) {
    LogBeyond(__func__, __LINE__, c, nvs);
    return QXR_ERR_SEND;
  }
  StorePicture(p, argv, argc, 1);
  // The two fields are the ends of a span inside VideoParam, so the report depends on the order in
  // which that struct declares its picture values.
  return ReportChnParam(nvs, w, kCodePicture, RecordSpan(p->m_iHue, p->m_iSaturation));
}

int _gVideoEncodeList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const Wire wire = SplitWire(nvs, ArgInt(argv, argc, 0));
  const int mask = ArgInt(argv, argc, 1);
  // A stream that matches neither test below keeps -1 and is ignored with QXR_OK.
  int pass = -1;
  // The third stream's index writes to the main group's list, the same one the main stream uses.
  if (wire.stream == NVS_STREAM_MAIN || wire.stream == NVS_THIRD_STREAM_INDEX_SIZE) pass = 0;
  if (wire.stream == NVS_STREAM_SUB) pass = 1;
  VideoGroupParam *g = wire.ok && pass >= 0 ? Group(ChannelRecord(nvs, wire.channel), pass) : nullptr;
  if (!g) return QXR_OK;
  // Packs the numbers of the set bits into consecutive slots: a mask of 0x15 stores 0, 2 and 4 in
  // slots 0 to 2.
  int j = 0;
  for (int i = 0; i < kEncoders; ++i)
    if (mask & (1 << i)) g->m_iVideoEncodeList[j++] = i;
  return QXR_OK;
}

}  // namespace qxrmsg

}  // namespace qxravlon
