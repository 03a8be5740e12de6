// Day/night switching, its mode list, white-light control and state, sensor
// flip and mirror, and regions of interest of a channel.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg_capability.h"
#include "msg/msg_common.h"
#include "qx_string.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Day/night answers for devices with more channels than this are accepted and ignored, while flip
// and mirror answers are applied to the first 32 channels.
constexpr int kMaxDayNightChannels = 32;
constexpr int kDayNightWords = 7;
constexpr int kRegions = 8;
// This limit and the next are inclusive: control types run from 0 to 3 and light levels from 0 to
// 10.
constexpr int kLightModes = 3;
constexpr int kLightLevels = 10;
// Marks a white-light state as received from the device: a reported 0 is stored as 0x80000000 and
// so differs from a plain 0.
constexpr uint32_t kReportedBit = 0x80000000u;
enum { kCodeDayNight = 0x56, kCodeLightCtrl = 0x6004, kCodeLightState = 0x203, kCodeFlip = 0x53, kCodeRoi = 0x40 };

// ------------------------------------------------------------ field maps
using DayNight = int32_t[kDayNightWords];
// COLORPARA confirmation: 0 wire, the six day/night words, 8 the
// sensitivity (stored one less, never below 0).
constexpr int kSensitivityWord = 6;
// The numbers are message field, byte offset and size. Field 7 is not taken, and field 8 lands at
// byte 24, the seventh word.
constexpr auto kDayNightMap = MapOf<DayNight>({
    MakeField(1, 0, 4),  MakeField(2, 4, 4),  MakeField(3, 8, 4), MakeField(4, 12, 4),
    MakeField(5, 16, 4), MakeField(6, 20, 4), MakeField(8, 4 * kSensitivityWord, 4),
});

// White-light control: 0 wire, then mode, time range and the two values.
using LightCtrl = int32_t[4];
constexpr auto kLightCtrlMap =
    MapOf<LightCtrl>({MakeField(1, 0, 4), MakeField(2, 4, 4), MakeField(3, 8, 4), MakeField(4, 12, 4)});

// VIDEOROI: 0 wire, 1 region number (0 to 7), its seven values.
constexpr auto kRoiMap = MapOf<RoiArea>({
    QXR_FIELD(RoiArea, m_iRoiNo, 1),      QXR_FIELD(RoiArea, m_iRoiPara[0], 2), QXR_FIELD(RoiArea, m_iRoiPara[1], 3),
    QXR_FIELD(RoiArea, m_iRoiPara[2], 4), QXR_FIELD(RoiArea, m_iRoiPara[3], 5), QXR_FIELD(RoiArea, m_iRoiPara[4], 6),
    QXR_FIELD(RoiArea, m_iRoiPara[5], 7), QXR_FIELD(RoiArea, m_iRoiPara[6], 8),
});

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }
int N(const NvsItem *item) { return item->m_iChannelNum; }

// The five blocks of a day/night reply for `count` channels from `first`,
// starting at argv[at].
void DayNightBlocks(NvsItem *item, char **argv, int argc, int at, int first, int count) {
  // The ranges are packed two channels to a word, so their block has half as many words, rounded
  // up. For 3 channels h is 2, and the blocks start at words 0, 3, 5, 8 and 11 after `at`, 14
  // words in all.
  const int h = (count + 1) / 2;
  // Channels past the device's count are dropped, but the block positions still use the full
  // `count`, because that is how the message was laid out.
  for (int k = 0; k < count && first + k < N(item); ++k) {
    VideoParam *p = ChannelRecord(item, first + k);
    if (!p) continue;
    const uint32_t ranges = static_cast<uint32_t>(ArgInt(argv, argc, at + count + k / 2));
    // The even channel of a pair has the upper 16 bits, the odd one the lower. From 0x12345678 the
    // even channel gets 0x12 and 0x34, the odd one 0x56 and 0x78. Parity counts from the first
    // channel of the reply, not from channel 0.
    const int shift = (k % 2 == 0) ? 16 : 0;
    p->m_stDayNight[0] = ArgInt(argv, argc, at + k);
    p->m_stDayNight[1] = static_cast<int>((ranges >> (shift + 8)) & 0xffu);
    p->m_stDayNight[2] = static_cast<int>((ranges >> shift) & 0xffu);
    p->m_stDayNight[3] = ArgInt(argv, argc, at + count + h + k);
    p->m_stDayNight[4] = ArgInt(argv, argc, at + 2 * count + h + k);
    p->m_stDayNight[5] = ArgInt(argv, argc, at + 3 * count + h + k);
  }
}

// 5 becomes 4, while 0 and negative values become 0.
int Sensitivity(int v) { return v > 0 ? v - 1 : 0; }

// White-light control words 0..4 checked; -1 when a value is out of range.
bool LightValuesOk(char **argv, int argc) {
  // Only the type in field 1 and the first light value in field 3 are checked; the time range and
  // the second value pass as they are. The result is false when either is out of range.
  const int type = ArgInt(argv, argc, 1), level = ArgInt(argv, argc, 3);
  return type >= 0 && type <= kLightModes && level >= 0 && level <= kLightLevels;
}

void StoreLight(VideoParam *p, char **argv, int argc) {
  ParseFields(MsgArgs{argv, argc, 0}, kLightCtrlMap, &p->m_stWhiteLightCtrl);
}

// Flip (bit 0) or mirror (bit 1) of one channel from a device value.
void FlipMirror(VideoParam *p, int value, bool mirror) {
  // The other setting's bit is kept and this one replaced. With flip on (1), a mirror value of 1
  // gives 3; a flip value of 0 then gives 2.
  if (mirror)
    p->m_iSensorFlipMirror = (p->m_iSensorFlipMirror & 1) | static_cast<int>(static_cast<uint32_t>(value) << 1);
  else
    p->m_iSensorFlipMirror = (p->m_iSensorFlipMirror & 2) | value;
}

int FlipMirrorReply(NvsItem *item, char **argv, int argc, bool mirror) {
  for (int c = 0; c < N(item) && c < kMaxDayNightChannels; ++c) {
    VideoParam *p = ChannelRecord(item, c);
    if (!p) {
      QXR_LOGI(" %s %d not find videoparam pstVidParam = %p\n", __func__, __LINE__, static_cast<void *>(p));
      continue;
    }
    // Word c of the reply belongs to channel c, so a channel without a record is skipped and the
    // later ones keep their places.
    FlipMirror(p, ArgInt(argv, argc, c), mirror);
  }
  return QXR_OK;
}

int FlipMirrorConfirm(NvsItem *item, char **argv, int argc, bool mirror) {
  const int wire = ArgInt(argv, argc, 0);
  VideoParam *p = WireInRange(item, wire) ? ChannelRecord(item, SplitWire(item, wire).channel) : nullptr;
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  FlipMirror(p, ArgInt(argv, argc, 1), mirror);
  // Flip and mirror share one code, so the combined word is reported: confirming a mirror value of
  // 1 while flip is on reports 3.
  return ReportChnParam(item, wire, kCodeFlip, p->m_iSensorFlipMirror);
}

// Handles both the answer and the confirmation of one region. `confirm` decides whether a bad wire
// is an error and whether the result of the report is returned.
int Roi(NvsItem *item, char **argv, int argc, bool confirm) {
  const int wire = ArgInt(argv, argc, 0);
  RoiArea parsed{};
  ParseFields(MsgArgs{argv, argc, 0}, kRoiMap, &parsed);
  // The region number indexes m_stRoi below, so it is checked before anything is stored, for
  // answers and confirmations alike.
  const int n = parsed.m_iRoiNo;
  if (n < 0 || n >= kRegions) {
    QXR_LOGI("%s %d iChnNo = %d iIndex = %d \n", __func__, __LINE__, wire, n);
    return QXR_ERR;
  }
  if (!WireInRange(item, wire)) return confirm ? QXR_ERR : QXR_OK;
  const Wire w = SplitWire(item, wire);
  VideoParam *p = ChannelRecord(item, w.channel);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  // Regions are kept per stream, so the same region number on the main and the sub stream of a
  // channel are separate records.
  RoiArea &roi = (w.stream == 0 ? p->m_stMainParam : p->m_stSubParam).m_stRoi[n];
  roi = parsed;
  const ReportValue rec = RecordOf(roi);
  if (w.stream == 0) {
    // A main stream region is reported for an answer too, though the result then does not count. A
    // sub stream region is reported only when confirmed.
    const int r = ReportChnParam(item, wire, kCodeRoi, rec);
    return confirm ? r : QXR_OK;
  }
  return confirm ? ReportChnParam(item, wire, MSG_STREAM2_OFFSET + kCodeRoi, rec) : QXR_OK;
}

}  // namespace

// Opens a handler, runs the common check and leaves `item` ready for the body. The function stays
// open until QXR_LIGHT_END, so the two must be used in pairs.
#define QXR_LIGHT_HANDLER(name)                                                          \
  int name(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {      \
    int r = CheckCall(#name, frame, text, argv, argc, user);                             \
    if (r != QXR_OK) return r;                                                           \
    NvsItem *item = Item(user);
#define QXR_LIGHT_END }

QXR_LIGHT_HANDLER(_gColorPara_Handle)
  if (N(item) > kMaxDayNightChannels) return QXR_OK;
  if (!item->m_pstVidParam) {
    QXR_LOGE("NULL == pstVidParam");
    return QXR_ERR_SEND;
  }
  // This answer has no range field: the blocks start at word 0 and cover all channels.
  DayNightBlocks(item, argv, argc, 0, 0, N(item));
  return QXR_OK;
QXR_LIGHT_END

int _gColorParaEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  NvsItem *item = Item(user);
  // These cases return QXR_OK before CheckCall can refuse them. The null test on the item has to
  // come first, since N reads from it.
  if (!item || !Arg(argv, argc, 0) || N(item) > kMaxDayNightChannels) return QXR_OK;
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  if (N(item) <= 0) return QXR_OK;
  const Range range = ParseClampedRange(argv[0], N(item));
  const int last = range.last < 0 ? 0 : range.last;  // a negative last counts as channel 0
  // A range of 4 to 7 gives 4 channels. A last channel below the first gives 0 or less, and
  // nothing is stored.
  const int count = last - range.first + 1;
  // Field 0 holds the range, so the blocks begin at word 1.
  if (count > 0) DayNightBlocks(item, argv, argc, 1, range.first, count);
  return QXR_OK;
}

int _gColorParaBYTYPE_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  NvsItem *item = Item(user);
  if (!item || !Arg(argv, argc, 0) || N(item) > kMaxDayNightChannels) return QXR_OK;
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  const int wire = ArgInt(argv, argc, 0);
  // Stored one less, a 0 as well.
  if (VideoParam *p = SplitWire(item, wire).ok ? ChannelRecord(item, SplitWire(item, wire).channel) : nullptr)
    p->m_stDayNight[6] = HoldInt32(ArgInt(argv, argc, 8) - 1LL);
  return QXR_OK;
}

QXR_LIGHT_HANDLER(_gColorParaList_Handle)
  const int wire = ArgInt(argv, argc, 0);
  const uint32_t list = static_cast<uint32_t>(ArgInt(argv, argc, 1));
  VideoParam *p = SplitWire(item, wire).ok ? ChannelRecord(item, SplitWire(item, wire).channel) : nullptr;
  if (!p) return QXR_OK;
  // Marks that the device sent a list, even when the list turns out to be empty and m_iC2GFunList
  // stays 0.
  p->m_iC2GListSet = 1;
  p->m_iC2GFunList = 0;
  // Bits 0 to 6 of the list move to bits 9 to 15, and bits 8 and 0 are always added. A list of 3
  // gives 0x600 + 0x100 + 1 = 0x701.
  if (list & 0x7fu) p->m_iC2GFunList = static_cast<int>(((list << 9) & 0xffffu) | 0x100u | 1u);
  return QXR_OK;
QXR_LIGHT_END

QXR_LIGHT_HANDLER(_sColorPara_Handle)
  const int wire = ArgInt(argv, argc, 0);
  DayNight v = {};
  // Parsed before the wire is checked so that the error line below can show the values.
  ParseFields(MsgArgs{argv, argc, 0}, kDayNightMap, &v);
  v[kSensitivityWord] = Sensitivity(v[kSensitivityWord]);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo = %d iColorGray = %d iDayRange = %d iNightRange = %d iTimeRange = %diColorDelay = %d "
             "iGrayDelay = %d iSensitivity = %d",
             wire, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    return QXR_ERR_STATE;
  }
  if (!item->m_pstVidParam) {
    QXR_LOGE("pstVidParam = NULL");
    return QXR_ERR_STATE;
  }
  VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel);
  if (!p) {
    QXR_LOGI("%s(%d) _iChn %d m_iChannelNum %d m_iRealVidChnNum %d ", __func__, __LINE__, wire, N(item),
             item->m_iRealVidChnNum);
    return QXR_ERR_SEND;
  }
  // Replaces all seven words at once, the sensitivity included, whereas the block answers leave
  // the sensitivity word alone.
  std::memcpy(p->m_stDayNight, v, sizeof v);
  return ReportChnParam(item, wire, kCodeDayNight, RecordOf(p->m_stDayNight));
QXR_LIGHT_END

QXR_LIGHT_HANDLER(_gColorToGaryWhiteLight_Handle)
  if (!item->m_pstVidParam) {
    QXR_LOGE("NULL == pstVidParam");
    return QXR_ERR_STATE;
  }
  const int wire = ArgInt(argv, argc, 0);
  VideoParam *p = SplitWire(item, wire).ok ? ChannelRecord(item, SplitWire(item, wire).channel) : nullptr;
  // Set before the values are checked: the answer itself shows that the channel has this control,
  // even if its values are then refused.
  if (p) p->m_iWhiteLightCtrlSpt = 1;
  if (!LightValuesOk(argv, argc)) return QXR_ERR;
  if (p) {
    StoreLight(p, argv, argc);
    QXR_LOGI("%s %d iChannelNo = %d m_iContrlType = %d m_iTimeRange = %d m_iLightValue = %d m_iLightValue2 = %d\n",
             __func__, __LINE__, wire, p->m_stWhiteLightCtrl[0], p->m_stWhiteLightCtrl[1], p->m_stWhiteLightCtrl[2],
             p->m_stWhiteLightCtrl[3]);
  }
  NvsAbility a{};
  a.m_iGroup = 1;
  a.m_iAbility = 102;
  std::snprintf(a.m_cValue, sizeof a.m_cValue, "%d", 1);
  // Sent even when the wire has no record; the result is not used.
  ReportChnParam(item, wire, QXR_PARAM_ABILITY, RecordOf(a));
  return QXR_OK;
QXR_LIGHT_END

int _sColorToGaryWhiteLight_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  if (!frame || !text || !user || !argv) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *item = Item(user);
  if (!LightValuesOk(argv, argc)) return QXR_ERR;
  const int wire = ArgInt(argv, argc, 0);
  if (VideoParam *p = SplitWire(item, wire).ok ? ChannelRecord(item, SplitWire(item, wire).channel) : nullptr)
    StoreLight(p, argv, argc);
  // The report is built from its own copy, so it goes out even when the channel has no record to
  // store into.
  LightCtrl copy = {};
  ParseFields(MsgArgs{argv, argc, 0}, kLightCtrlMap, &copy);
  return ReportChnParam(item, wire, kCodeLightCtrl, RecordOf(copy));
}

namespace {

int WhiteLight(NvsItem *item, char **argv, int argc, bool confirm) {
  const int wire = ArgInt(argv, argc, 0);
  if (!WireInRange(item, wire)) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  // Combined as unsigned because the top bit is the sign bit of an int. A device value of 1
  // becomes 0x80000001, which is negative when read as an int.
  const int state = static_cast<int>(static_cast<uint32_t>(ArgInt(argv, argc, 1)) | kReportedBit);
  if (VideoParam *p = ChannelRecord(item, SplitWire(item, wire).channel)) p->m_iWhiteLightState = state;
  // The state goes out as an alarm rather than a parameter, and only for a confirmation; an answer
  // just updates the record.
  return confirm ? ReportChnAlarm(item, wire, kCodeLightState, state) : QXR_OK;
}

}  // namespace

QXR_LIGHT_HANDLER(_gWhiteLight_Handle) return WhiteLight(item, argv, argc, false);
QXR_LIGHT_END
QXR_LIGHT_HANDLER(_sWhiteLight_Handle) return WhiteLight(item, argv, argc, true);
QXR_LIGHT_END
QXR_LIGHT_HANDLER(_gSensorFlip_Handle) return FlipMirrorReply(item, argv, argc, false);
QXR_LIGHT_END
QXR_LIGHT_HANDLER(_gSensorMirror_Handle) return FlipMirrorReply(item, argv, argc, true);
QXR_LIGHT_END
int _gSensorFlipEx_Handle(ppf_frame *, const char *, char **, int, void *) { return QXR_OK; }
// Like the flip variant above, this accepts the message and leaves the stored flip and mirror bits
// unchanged.
int _gSensorMirrorEx_Handle(ppf_frame *, const char *, char **, int, void *) { return QXR_OK; }
QXR_LIGHT_HANDLER(_sSensorFlip_Handle) return FlipMirrorConfirm(item, argv, argc, false);
QXR_LIGHT_END
QXR_LIGHT_HANDLER(_sSensorMirror_Handle) return FlipMirrorConfirm(item, argv, argc, true);
QXR_LIGHT_END
QXR_LIGHT_HANDLER(_gVideoroi_Handle) return Roi(item, argv, argc, false);
QXR_LIGHT_END
QXR_LIGHT_HANDLER(_sVideoroi_Handle) return Roi(item, argv, argc, true);
QXR_LIGHT_END

#undef QXR_LIGHT_HANDLER
#undef QXR_LIGHT_END

}  // namespace qxrmsg

}  // namespace qxravlon
