// Common enables (numbered switches and values of the device or of a
// channel, the count of channels without video, the answers to session
// requests of the host), the digital watermark and the stream encryption.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/qxr_settings.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg_common.h"
#include "qx_md5.h"
#include "qx_string.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Message ids, matched against the first argument of a common-enable message. An id that has a
// stored value needs a case in ValueOf, and one that is confirmed with a parameter report also
// needs a row in kConfirmCodes.
enum EnableId {
  kEnable1010 = 0x1010,
  kFillLight = 0x1018,
  kHdParaMode = 0x1019,
  kMotionEnable = 0x5000,
  kCoverEnable = 0x5001,
  kCalendar = 0xb00a,
  kVoiceTime = 0xb00b,
  kEnableE002 = 0xe002,
  kEnable12010 = 0x12010,
  kNoVideoCount = 0x12012,
  kLaser = 0x14000,
  kWhiteLight = 0x14002,
  kInfraredCtrl = 0x14006,
};
constexpr int kSessionAnswer = NVS_ENABLE_SESSION_TYPE;
// Bit 12, 0x1000. NoVideoCount ORs in the complement, 0xffffefff, so every other bit becomes 1 and
// this one keeps its value.
constexpr int kOnvifKeepBit = 1 << 12;
constexpr int kCodeWaterMark = 0x144;
constexpr int kCodeEncryptPsw = 0x54;
constexpr int kCodeEncryptEnable = 0x49;
constexpr int kEveryChannel = 255;
// Four words of at most 255 characters make 1020, which fits the 2048-byte join buffer with its
// NUL.
constexpr int kWaterWords = 4;
constexpr int kWaterWordMax = 255;
constexpr int kWaterText = 2048;

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// Reports of a confirmation: on wire 0, or on the channel for 0xe002.
struct ConfirmRow {
  int id;
  int code;
};
// Each id listed here must have a case in ValueOf, because _sCommonEnable_Handle writes through
// the returned pointer without a null test.
const ConfirmRow kConfirmCodes[] = {{kFillLight, 0x6009}, {kHdParaMode, 0x6010}, {kCalendar, 0x6008},
                                    {kVoiceTime, 0x6007}, {kEnableE002, 0x6002}, {kLaser, 0x6000},
                                    {kWhiteLight, 0x6001}, {kInfraredCtrl, 0x6006}};

// The value word of an id: in the channel's record or the device's.
int32_t *ValueOf(NvsItem *item, VideoParam *p, int id) {
  // Words taken from d are shared by the whole device, so the channel in the message does not
  // change where they are stored.
  NvsDeviceInfo &d = item->m_stDevInfo;
  switch (id) {
    case kEnable1010: return &p->m_iComEnable1010;
    case kFillLight: return &p->m_iFillLightMode;
    case kHdParaMode: return &p->m_sVideoHDParaMode;
    case kMotionEnable: return &p->m_iMotionDetectEnable;
    case kCoverEnable: return &p->m_iAlarmVideoCoverEnable;
    case kCalendar: return &d.m_iIpcSalorCalender;
    case kVoiceTime: return &d.m_iIpcVoiceTime;
    case kEnableE002: return &p->m_iComEnableE002;
    case kEnable12010: return &p->m_iComEnable12010;
    case kLaser: return &d.m_iIpcLaserEnable;
    case kWhiteLight: return &d.m_iIpcWLEnable;
    case kInfraredCtrl: return &p->m_iInfraredLampCtrl;
    default: return nullptr;
  }
}

// Fewer channels with video: the real channel count shrinks (never below
// 1, never above the records the device holds); the records stay.
void NoVideoCount(NvsItem *item, int v) {
  const int n = item->m_iChannelNum;
  // Past this test v lies between 1 and n - 1, so n - v is at least 1 before it is capped by the
  // record count.
  if (v <= 0 || v >= n || !item->m_pstVidParam) return;
  // The reset report with 0 comes before the count changes and the one with 1 after it, so the two
  // enclose the whole update.
  ReportNvsParam(item, QXR_MSG_SESSION_RESET, 0);
  // With 16 channels and 4 without video the count is 12; if only 8 records are held, it drops to
  // 8.
  int count = n - v;
  if (count > item->m_pstVidParam[0].m_iCacheCount) count = item->m_pstVidParam[0].m_iCacheCount;
  // This call takes the old count as well as the new one, so it must run before the member is
  // overwritten.
  videoparam_num_modify(item->m_iRealVidChnNum, count);
  item->m_iRealVidChnNum = count;
  for (int c = 0; c < n; ++c) {
    if (c < count) {
      int32_t &bits = item->m_pstVidParam[c].m_stCap.m_iOnvifBits;
      bits = static_cast<int32_t>(static_cast<uint32_t>(bits) | ~static_cast<uint32_t>(kOnvifKeepBit));
    } else {
      QXR_LOGI("%s(%d) iChnNo %d m_iChannelNum %d m_iRealVidChnNum %d ", __func__, __LINE__, c, n, count);
    }
  }
  ReportNvsParam(item, QXR_MSG_SESSION_RESET, 1);
}

// The record of the channel a common-enable message names (wire
// 0x7fffffff counts as 0); NULL with a log when there is none.
VideoParam *EnableRecord(NvsItem *item, char **argv, int argc, int *wire) {
  *wire = ArgInt(argv, argc, 1);
  if (*wire == NVS_ALL_CHANNELS) *wire = 0;
  // The record comes from the split channel, while the caller gets the unsplit wire for its range
  // tests and reports.
  const Wire w = SplitWire(item, *wire);
  VideoParam *p = w.ok ? ChannelRecord(item, w.channel) : nullptr;
  if (!p) QXR_LOGE("not find videoparam\n");
  return p;
}

}  // namespace

// Stores what the device reports: argument 0 is the id, 1 the wire, 2 the value. The channel
// record is looked up first, so even a device-wide id fails when the wire leads to no record.
int _gCommonEnable_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = Item(user);
  const int id = ArgInt(argv, argc, 0);
  const int value = ArgInt(argv, argc, 2);
  int wire = 0;
  VideoParam *p = EnableRecord(item, argv, argc, &wire);
  if (!p) return QXR_ERR;
  QXR_LOGI("%s,%d, PARAGET, iChnNo = %d, iEnableID = %d\n", __func__, __LINE__, wire, id);
  switch (id) {
    // These two are accepted but not stored here; _sCommonEnable_Handle stores them and raises the
    // channel alarm report.
    case kMotionEnable:
    case kCoverEnable:
      return QXR_OK;
    case kEnable12010:
      if (WireInRange(item, wire)) p->m_iComEnable12010 = value;
      return QXR_OK;
    case kNoVideoCount:
      NoVideoCount(item, value);
      QXR_LOGI("%s,%d, PARAGET, iChnNo = %d, m_iNvsType = %d\n", __func__, __LINE__, wire, item->m_iNvsType);
      return QXR_OK;
    case kSessionAnswer: {
      // Set before the session argument is tested, so the last id changes even when the answer is
      // then refused.
      item->m_iComEnableLastId = id;
      if (!Arg(argv, argc, 3)) return QXR_ERR;
      const int idx = nvs_ComEnable_Answer(item, ArgInt(argv, argc, 3), id, value);
      if (idx < 0) {
        QXR_LOGI("%s %d cann't find this session", __func__, __LINE__);
        return QXR_ERR;
      }
      QXR_LOGI("%s %d iIdx : %d, m_iEnableID : %d  ,m_iEnableValue : %d", __func__, __LINE__, idx, id, value);
      return QXR_OK;
    }
    default:
      break;
  }
  int32_t *field = ValueOf(item, p, id);
  // An id without a value word is ignored and still counts as handled.
  if (!field) return QXR_OK;
  *field = value;
  QXR_LOGI("%s %d enable 0x%x = %d", __func__, __LINE__, id, value);
  if (id == kInfraredCtrl) p->m_iInfraredCtrlSpt = 1;
  // Of the ids stored here, only the laser is also reported onwards at once.
  if (id == kLaser) ReportChnParam(item, 0, 0x6000, value);
  return QXR_OK;
}

// Handles confirmations: the value is stored first and then reported, and the result of that
// report is returned. Ids outside the two alarm switches and the table give QXR_ERR, even 0x1010
// and 0x12010, which ValueOf knows.
int _sCommonEnable_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *user) {
  int r = CheckCall(__func__, frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = Item(user);
  const int id = ArgInt(argv, argc, 0);
  int wire = 0;
  VideoParam *p = EnableRecord(item, argv, argc, &wire);
  if (!p) return QXR_ERR;
  const int value = ArgInt(argv, argc, 2);
  if (id == kMotionEnable || id == kCoverEnable) {
    if (!WireInRange(item, wire)) return QXR_ERR;
    *ValueOf(item, p, id) = value;
    return ReportChnAlarm(item, wire, id == kMotionEnable ? 0x200 : 0x230, value);
  }
  for (const ConfirmRow &row : kConfirmCodes) {
    if (row.id != id) continue;
    // Tested before the write, so a message without a value leaves the stored one alone. The laser
    // must also carry its wire word.
    if (!Arg(argv, argc, 2) || (id == kLaser && !Arg(argv, argc, 1))) return QXR_ERR;
    *ValueOf(item, p, id) = value;
    QXR_LOGI("%s %d enable 0x%x = %d", __func__, __LINE__, id, value);
    const int on = id == kEnableE002 ? SplitWire(item, wire).channel : 0;
    return ReportChnParam(item, on, row.code, value);
  }
  return QXR_ERR;
}

// The watermark record (0x144).
struct WaterMarkParam {
  int32_t m_iChn;
  int32_t m_iWaterEnable;
  char m_cMakerStr[256];
};
static_assert(sizeof(WaterMarkParam) == 264, "the watermark record is 264 bytes");

// The base64 text is decoded into a buffer sized from the text and then
// cut to the record's field, never decoded into the field itself.
int _sformatWaterMarkerParam(char **words, int count, WaterMarkParam *rec) {
  // Only the channel and enable words are required. Without text, or when decoding fails,
  // m_cMakerStr is left as the caller set it and the result is still QXR_OK.
  if (!words || !rec || count < 2 || !words[0] || !words[1]) return QXR_ERR;
  rec->m_iChn = qx_atoi(words[0]);
  rec->m_iWaterEnable = qx_atoi(words[1]);
  char b64[kWaterText] = {};
  size_t used = 0;
  // The text may arrive split over several arguments; joining stops at the first missing or empty
  // one, and later words are dropped.
  for (int i = 0; i < kWaterWords && 2 + i < count; ++i) {
    const char *w = words[2 + i];
    if (!w || !*w) break;
    used += static_cast<size_t>(std::snprintf(b64 + used, sizeof b64 - used, "%.*s", kWaterWordMax, w));
  }
  QXR_LOGI("%s : %d  cWaterMask base64:%s", __func__, __LINE__, b64);
  // Four base64 characters give three bytes. For 1020 characters this is 765 + 4 = 769 bytes; the
  // extra 4 cover an incomplete last group.
  std::vector<char> decoded(used / 4 * 3 + 4, '\0');
  int n = 0;
  if (used && base64_decode_s(decoded.data(), static_cast<int>(decoded.size()), &n, b64, static_cast<int>(used)) > 0)
    std::snprintf(rec->m_cMakerStr, sizeof rec->m_cMakerStr, "%.*s", n, decoded.data());
  QXR_LOGI("%s : %d  cWaterMask :%s", __func__, __LINE__, rec->m_cMakerStr);
  return QXR_OK;
}

namespace {

// `first` is the index of the channel word. With 1, argv[1] is the channel, argv[2] the enable and
// argv[3] to argv[6] the text; with 0 all move down by one.
int WaterMark(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *user, int first) {
  if (!frame || !text || !user || !argv) {
    QXR_LOGE("%s param error", name);
    return QXR_ERR_ARG;
  }
  // Zeroed so that a message without usable text reports an empty string.
  WaterMarkParam rec{};
  if (first)
    QXR_LOGI("%s : %d  _argv[0] : %s  _argv[1]: %s  _argv[2]:%s  _argv[3]:%s", name, __LINE__, Arg(argv, argc, 0),
             Arg(argv, argc, 1), Arg(argv, argc, 2), Arg(argv, argc, 3));
  if (_sformatWaterMarkerParam(argv + first, argc - first, &rec) != QXR_OK) return QXR_ERR;
  // The report itself goes out on channel 0; the channel named in the message travels inside the
  // record. Nothing is stored in the item.
  return ReportChnParam(Item(user), 0, kCodeWaterMark, RecordOf(rec));
}

// The stream password: at most 63 bytes and a NUL are kept.
void StorePassword(VideoParam *p, int enable, const char *word) {
  // Clearing the whole field first means that switching encryption off, or setting a shorter
  // password, leaves no bytes of the old one.
  std::memset(p->m_cEncryptPsw, 0, sizeof p->m_cEncryptPsw);
  if (enable != 0 && word) std::snprintf(p->m_cEncryptPsw, sizeof p->m_cEncryptPsw, "%s", word);
  p->m_iEncryptEnable = enable;
}

// Shared by both encryption handlers: each stores the password and switch, but only a confirmation
// reports them. For all channels, a confirmation returns the last enable report's result, or
// QXR_ERR if no channel had a record.
int Encrypt(ppf_frame *frame, const char *text, char **argv, int argc, void *user, bool confirm) {
  int r = CheckCall(confirm ? "_sVideoEncrypt_Handle" : "_gVideoEncrypt_Handle", frame, text, argv, argc, user);
  if (r != QXR_OK) return r;
  NvsItem *item = Item(user);
  const int channel = ArgInt(argv, argc, 0), enable = ArgInt(argv, argc, 1);
  const char *psw = Arg(argv, argc, 2);
  const int n = item->m_iChannelNum;
  // Must be tested before the modulo below: with 16 channels, 255 % 16 would select channel 15
  // alone.
  if (channel == kEveryChannel) {
    int last = QXR_ERR;
    for (int c = 0; c < n; ++c) {
      VideoParam *p = ChannelRecord(item, c);
      if (!p) {
        QXR_LOGI(" %s %d not find videoparam pstVidParam = %p\n", __func__, __LINE__, static_cast<void *>(p));
        continue;
      }
      // The password and switch are the same for all channels, so this stops at the first record
      // found, before any channel has been changed.
      if (enable != 0 && !psw) return confirm ? last : QXR_OK;
      StorePassword(p, enable, psw);
      if (confirm) {
        ReportChnParam(item, c, kCodeEncryptPsw, RecordOf(p->m_cEncryptPsw));
        last = ReportChnParam(item, c, kCodeEncryptEnable, enable);
      }
    }
    return confirm ? last : QXR_OK;
  }
  // Keeps the modulo below from dividing by zero.
  if (n <= 0) return confirm ? QXR_ERR : QXR_OK;
  // Higher numbers wrap around: with 16 channels, 18 becomes 2. A negative number keeps its sign
  // in C++ and is turned away by the next test.
  const int c = channel % n;
  if (c < 0) return confirm ? QXR_ERR : QXR_OK;
  VideoParam *p = ChannelRecord(item, c);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  if (enable != 0 && !psw) return QXR_ERR;
  StorePassword(p, enable, psw);
  if (!confirm) return QXR_OK;
  // The password is reported before the switch, in the same order as in the all-channels loop.
  ReportChnParam(item, c, kCodeEncryptPsw, RecordOf(p->m_cEncryptPsw));
  return ReportChnParam(item, c, kCodeEncryptEnable, enable);
}

}  // namespace

int _gDigitalWaterMask_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return WaterMark(__func__, frame, text, argv, argc, item, 1);
}
int _sDigitalWaterMask_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return WaterMark(__func__, frame, text, argv, argc, item, 0);
}
int _gVideoEncrypt_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return Encrypt(frame, text, argv, argc, item, false);
}
int _sVideoEncrypt_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return Encrypt(frame, text, argv, argc, item, true);
}

}  // namespace qxrmsg

}  // namespace qxravlon
