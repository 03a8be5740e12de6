// Audio, volume and JPEG size messages. Audio values belong to the
// channel: a sub-stream wire number addresses the main one's record.
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg_common.h"
#include "msg/msg_encoding.h"
#include "qx_dvrmem.h"
#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

constexpr int kMaxGroupChannels = 32;
// Caps what StoreList keeps. The list arrays need room for 16 entries, since the -1 end mark can
// land at index 15.
constexpr int kListMax = 15;
constexpr int kMaxClips = 100;
constexpr int kClipFields = 5;
constexpr int kClipName = 63;
constexpr int kVolumeTypes = 5;
constexpr int kVolumeMain = 3;
constexpr int kVolumeAlt = 4;
constexpr int kCodeCoder = 9;
constexpr int kCodeFirstCoder = 0x603;
constexpr int kCodeSample = 0xe;
constexpr int kCodeClipCount = 0x5104;
constexpr int kCodeVolumeOut = 0x5100;
constexpr int kCodeVolume = 0x41;
constexpr int kCodeJpegSize = 0x4001;

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// A wire number below N (m_iChannelNum) is a main stream, and N to 2N - 1 is the sub-stream of
// channel w - N. With 4 channels, 0..7 pass and 8 fails. The test for a positive channel count
// also protects the callers that take w % m_iChannelNum afterwards.
bool LiveWire(const NvsItem *nvs, int w) { return nvs->m_iChannelNum > 0 && w >= 0 && w < 2 * nvs->m_iChannelNum; }

// The record of the channel a live wire number names; NULL for another
// number or a channel without record.
VideoParam *WireRecord(NvsItem *nvs, int w) {
  // With 4 channels, wire 6 gives 6 % 4 = channel 2. The range check has to come first, because
  // the modulo would divide by zero on a device with no channels.
  return LiveWire(nvs, w) ? ChannelRecord(nvs, w % nvs->m_iChannelNum) : nullptr;
}

// The channels of a wire range "start:stop" of the sample-rate messages,
// sub-stream numbers taken as their channel; false when an end lies
// outside 0 .. 2N - 1.
bool WireRange(const NvsItem *nvs, const char *arg, int *start, int *stop) {
  const int n = nvs->m_iChannelNum;
  const char *colon = arg ? std::strchr(arg, ':') : nullptr;
  *start = qx_atoi(arg);
  *stop = colon ? qx_atoi(colon + 1) : 0;
  // Both ends are checked as wire numbers before either is folded. With 4 channels "5:7" becomes
  // 1..3, while a mixed "2:5" becomes start 2, stop 1, and the callers' loops then do nothing.
  if (!LiveWire(nvs, *start) || !LiveWire(nvs, *stop)) return false;
  if (*start >= n) *start -= n;
  if (*stop >= n) *stop -= n;
  return true;
}

// Stores a list of at most 15 entries and its end mark.
int StoreList(int32_t *list, char **argv, int argc, int at, int n) {
  // The count from the message is only an upper limit. For n = 20 the entries 0..14 are filled,
  // list[15] becomes -1 and 15 is returned; for n = 0 or a negative n only list[0] = -1 is written
  // and 0 is returned.
  int i = 0;
  for (; i < n && i < kListMax; ++i) list[i] = ArgInt(argv, argc, at + i);
  list[i] = -1;
  return i;
}

// The device's camera record is created by the first JPEG size message and reused after that. If
// the allocation fails the pointer stays NULL, so the next message tries again.
ITSCamParam *CamParam(NvsItem *nvs) {
  if (!nvs->m_ptITSCamParam) {
    nvs->m_ptITSCamParam = static_cast<ITSCamParam *>(dvrMalloc(sizeof(ITSCamParam), __FILE__, __LINE__));
    if (!nvs->m_ptITSCamParam) {
      QXR_LOGE("ptNvs->m_ptITSCamParam = %p", static_cast<void *>(nvs->m_ptITSCamParam));
      return nullptr;
    }
    // Runs only on a freshly allocated record, so later messages do not reset the sizes already
    // stored.
    ITSCamParam_Init(nvs->m_ptITSCamParam);
  }
  return nvs->m_ptITSCamParam;
}

// Common body of the two JPEG size handlers; confirm only decides whether the stored pair is
// reported. The record belongs to the device, so argument 0 is not read and the report goes out on
// wire number 0. When no record can be had, the message is dropped with QXR_OK.
int JpegSize(void *item, char **argv, int argc, bool confirm) {
  NvsItem *nvs = Item(item);
  ITSCamParam *cam = CamParam(nvs);
  if (!cam) return QXR_OK;
  cam->m_iJpegSize[0] = ArgInt(argv, argc, 1);
  cam->m_iJpegSize[1] = ArgInt(argv, argc, 2);
  if (!confirm) return QXR_OK;
  return ReportChnParam(nvs, 0, kCodeJpegSize, RecordOf(cam->m_iJpegSize));
}

// Common body of the two volume-out handlers. A sub-stream number writes the main channel's
// record, but the report carries the number the message came with.
int VolumeOut(void *item, char **argv, int argc, bool confirm) {
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  if (!LiveWire(nvs, w)) {
    QXR_LOGE("iChannelNo=%d,not support", w);
    return QXR_ERR_STATE;
  }
  // The pair is kept in a local so that the report can be sent from it even when the channel has
  // no record to store it in.
  int32_t pair[2] = {ArgInt(argv, argc, 1), ArgInt(argv, argc, 2)};
  if (VideoParam *p = WireRecord(nvs, w)) std::memcpy(p->m_iVolumeOut, pair, sizeof pair);
  if (!confirm) return QXR_OK;
  return ReportChnParam(nvs, w, kCodeVolumeOut, RecordOf(pair));
}

// Stores the volume of the message's type; the volume of type 4 when the
// message named it, else that of type 3.
void StoreVolume(VideoParam *p, char **argv, int argc, int32_t report[2]) {
  // A type outside 0..4 stores nothing, yet the report pair is still filled from the record. For
  // example, type 1 with volume 50 writes slot 1 and returns {3, value of slot 3}; type 4 with
  // volume 50 returns {4, 50}. The caller must have checked p for NULL.
  const int type = ArgInt(argv, argc, 1);
  const int volume = ArgInt(argv, argc, 2);
  if (type >= 0 && type < kVolumeTypes) p->m_iVolumeCtrl[type] = volume;
  QXR_LOGI("%s %d Type=%d Volume=%d", __func__, __LINE__, type, volume);
  report[0] = type == kVolumeAlt ? kVolumeAlt : kVolumeMain;
  report[1] = p->m_iVolumeCtrl[report[0]];
}

}  // namespace

// Takes one coder per channel with no wire number in front: argument c belongs to channel c.
// Argument 0 is therefore channel 0's coder and also the first coder that is copied into each
// record. At most 32 channels are visited.
int _gAudioCoder_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int first = ArgInt(argv, argc, 0);
  for (int c = 0; c < kMaxGroupChannels && c < nvs->m_iChannelNum; ++c) {
    VideoParam *p = ChannelRecord(nvs, c);
    // Skipping a channel does not shift the others, because the argument is picked by channel
    // number here, unlike in _gAudioCoderEX_Handle.
    if (!p) continue;
    p->m_iAudioCoder = ArgInt(argv, argc, c);
    p->m_iFirstAudioCoder = first;
  }
  return QXR_OK;
}

int _gAudioCoderEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  if (!nvs->m_pstVidParam) {
    QXR_LOGE("NULL == ptVidParam");
    return QXR_ERR_STATE;
  }
  VideoParam *zero = ChannelRecord(nvs, 0);
  // Read once before the loop, so every record in the range gets the same first coder, even if the
  // loop changes channel 0's own coder. It is 0 when channel 0 has no record.
  const int first = zero ? zero->m_iFirstAudioCoder : 0;
  const Range range = ParseRange(Arg(argv, argc, 0), nvs->m_iChannelNum);
  // Counts the values used, not the channels passed. For range 0..3 with no record on channel 1,
  // arguments 1, 2 and 3 go to channels 0, 2 and 3.
  int p = 1;
  for (int c = FirstStored(range); c <= range.last && c < nvs->m_iChannelNum; ++c) {
    VideoParam *rec = ChannelRecord(nvs, c);
    if (!rec) continue;  // only a channel with a record takes a value
    rec->m_iAudioCoder = ArgInt(argv, argc, p++);
    rec->m_iFirstAudioCoder = first;
  }
  return QXR_OK;
}

// Argument 0 is the wire number, 1 the announced count, and the coders start at argument 2. The
// list stored here decides which coders _sAudioCoder_Handle accepts for the channel.
int _gAudioCoderList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  if (!LiveWire(nvs, w)) {
    QXR_LOGE("iChannelNo = %d ", w);
    return QXR_ERR_STATE;
  }
  if (VideoParam *p = WireRecord(nvs, w))
    p->m_iAudioCoderListCnt = StoreList(p->m_iAudioCoderList, argv, argc, 2, ArgInt(argv, argc, 1));
  return QXR_OK;
}

// Confirms a coder change. The channel takes the coder only if it is in the list that
// _gAudioCoderList_Handle stored; a coder outside the list leaves m_iAudioCoder alone, sends no
// coder report and still returns QXR_OK.
int _sAudioCoder_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  const int type = ArgInt(argv, argc, 1);
  // The wire number is checked before anything is stored or reported.
  if (!LiveWire(nvs, w)) {
    QXR_LOGE("iChannelNo = %d", w);
    return QXR_ERR_STATE;
  }
  const int c = w % nvs->m_iChannelNum;
  if (!nvs->m_pstVidParam) {
    QXR_LOGE("NULL==ptVidParam,iChannelNo=%d", w);
    return QXR_ERR_SEND;
  }
  VideoParam *p = ChannelRecord(nvs, c);
  if (!p) {
    QXR_LOGI("%s(%d) iChnNo %d m_iChannelNum %d m_iRealVidChnNum %d ", __func__, __LINE__, c, nvs->m_iChannelNum,
             nvs->m_iRealVidChnNum);
    return QXR_ERR_SEND;
  }
  // Only wire 0 and its sub-stream N reach this. The first coder is stored and reported before the
  // list is searched, so it changes even when the type is not listed. _gAudioCoderEX_Handle later
  // copies it from this record to other channels.
  if (c == 0) {
    p->m_iFirstAudioCoder = type;
    ReportChnParam(nvs, w, kCodeFirstCoder, type);
  }
  // Limits the search to the 15 entries a list can hold, whatever count the record carries.
  const int count = p->m_iAudioCoderListCnt < kListMax ? p->m_iAudioCoderListCnt : kListMax;
  for (int i = 0; i < count; ++i) {
    if (p->m_iAudioCoderList[i] != type) continue;
    p->m_iAudioCoder = type;
    ReportChnParam(nvs, w, kCodeCoder, type);
    break;
  }
  return QXR_OK;
}

int _gAudioSample_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  int start = 0, stop = 0;
  // A range with an end outside the wire numbers is dropped without an error to the caller.
  if (!WireRange(nvs, Arg(argv, argc, 0), &start, &stop)) return QXR_OK;
  int p = 1;
  for (int c = start; c <= stop && c < nvs->m_iChannelNum; ++c) {
    VideoParam *rec = ChannelRecord(nvs, c);
    // The argument index moves on only when a record takes the value, so the message must not
    // carry a value for a channel without record.
    if (rec) rec->m_iAudioSample = ArgInt(argv, argc, p++);
  }
  return QXR_OK;
}

// One rate applies to the whole range. Each channel is reported on its own, with or without a
// record, and under its main-stream number: with 4 channels, "4:5" reports on 0 and 1.
int _sAudioSample_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  int start = 0, stop = 0;
  if (!WireRange(nvs, Arg(argv, argc, 0), &start, &stop)) return QXR_OK;
  const int rate = ArgInt(argv, argc, 1);
  for (int c = start; c <= stop && c < nvs->m_iChannelNum; ++c) {
    if (VideoParam *rec = ChannelRecord(nvs, c)) rec->m_iAudioSample = rate;
    QXR_LOGI("%s %d i = %d  iAudioSample = %d ", __func__, __LINE__, c, rate);
    ReportChnParam(nvs, c, kCodeSample, rate);
  }
  return QXR_OK;
}

int _gAudioSampleList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  const Range range = ParseRange(Arg(argv, argc, 0), nvs->m_iChannelNum);
  const int n = ArgInt(argv, argc, 1);
  for (int c = FirstStored(range); c <= range.last && c < nvs->m_iChannelNum; ++c) {
    VideoParam *rec = ChannelRecord(nvs, c);
    // Each channel in the range gets its own copy of the same list, read again from argument 2.
    if (rec) rec->m_iAudioSampleListCnt = StoreList(rec->m_iAudioSampleList, argv, argc, 2, n);
  }
  return QXR_OK;
}

int _gAudioSampleCount_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  // 0 wire, then the total, sample, custom and spoken clip counts.
  using Counts = int32_t[4];
  static constexpr auto kCountsMap =
      MapOf<Counts>({MakeField(1, 0, 4), MakeField(2, 4, 4), MakeField(3, 8, 4), MakeField(4, 12, 4)});
  Counts counts = {};
  ParseFields(MsgArgs{argv, argc, 0}, kCountsMap, &counts);
  // Nothing is stored or reported unless the total and the sample count are both at most 100 and
  // the samples do not exceed the total. Total 80 with 30 samples passes; total 30 with 80 samples
  // is refused.
  if (counts[0] > kMaxClips || counts[1] > kMaxClips || counts[0] < counts[1]) {
    QXR_LOGI("%s %d m_iTotalNum = %d m_iSampleNum =  %d m_iCustomNum = %d m_iTtsNum = %d ", __func__, __LINE__,
             counts[0], counts[1], counts[2], counts[3]);
    return QXR_ERR;
  }
  QXR_LOGI("%s %d iChannelNo = %d iSampleNum = %d iSampleNum = %d ", __func__, __LINE__, w, counts[1], counts[2]);
  if (VideoParam *p = WireRecord(nvs, w)) std::memcpy(p->m_stAudioSampleCount, counts, sizeof counts);
  return ReportChnParam(nvs, w, kCodeClipCount, RecordOf(counts));
}

int _gAudioInfo_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  VideoParam *p = w >= 0 ? videoparam_find_ex(nvs_WireToChannel(w, nvs->m_iChannelNum), nvs) : nullptr;
  if (!p) {
    QXR_LOGE("get audiopara err %p \n", static_cast<void *>(p));
    return QXR_ERR_STATE;
  }
  AudioInfoEntry entry{};
  // Clip k occupies arguments 5k - 4 to 5k: 1..5, then 6..10. The condition asks for the last of
  // the five, so a cut-off clip is not read: argc 11 gives two clips, argc 10 only one.
  for (int k = 1; k <= kMaxClips && kClipFields * k < argc; ++k) {
    const int at = kClipFields * k - (kClipFields - 1);
    entry.m_iIndex = ArgInt(argv, argc, at);
    entry.m_iType = ArgInt(argv, argc, at + 1);
    entry.m_iValue2 = ArgInt(argv, argc, at + 2);
    entry.m_iValue3 = ArgInt(argv, argc, at + 3);
    // The same entry is reused for each clip, so the name is cleared first; otherwise the tail of
    // a longer earlier name could be copied into the next slot.
    std::memset(entry.m_strName, 0, sizeof entry.m_strName);
    qx_strncpy(entry.m_strName, sizeof entry.m_strName, Arg(argv, argc, at + 4), kClipName);
    // Clips of type 0 are placed at their index, the others behind the built-in block. The sum is
    // made in 64 bits because an index near the top of int would overflow when the offset is
    // added.
    const long long pos = static_cast<long long>(entry.m_iIndex) + (entry.m_iType != 0 ? NVS_AUDIO_BUILTIN_CLIPS : 0);
    // Stops at the first index that falls outside the table; clips stored before it stay.
    if (entry.m_iIndex < 0 || pos < 0 || pos >= NVS_AUDIO_CLIPS) return QXR_ERR;
    p->m_stAudioInfo[pos] = entry;
  }
  return QXR_ERR;
}

int _gVolumeOut_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : VolumeOut(item, argv, argc, false);
}

int _sVolumeOut_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : VolumeOut(item, argv, argc, true);
}

int _gVolumectrl_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  // Unlike _sVolumectrl_Handle, which folds a sub-stream number onto its channel, this one passes
  // over such a number with QXR_OK and stores nothing.
  if (w < 0 || w >= nvs->m_iChannelNum) return QXR_OK;  // main-stream numbers only
  VideoParam *p = videoparam_find_ex(w, nvs);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  int32_t stored[2];
  StoreVolume(p, argv, argc, stored);
  // A type 4 volume of 0 ends in an error, but the 0 is already in the record by then.
  if (stored[0] == kVolumeAlt && stored[1] == 0) {
    QXR_LOGE("ipcerr\n");
    return QXR_ERR;
  }
  QXR_LOGI("%s %d Type=%d Volume=%d", __func__, __LINE__, stored[0], stored[1]);
  return QXR_OK;
}

int _sVolumectrl_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  if (!LiveWire(nvs, w)) return QXR_ERR;
  VideoParam *p = videoparam_find_ex(w % nvs->m_iChannelNum, nvs);
  if (!p) {
    QXR_LOGE("not find videoparam\n");
    return QXR_ERR;
  }
  int32_t report[2];
  StoreVolume(p, argv, argc, report);
  if (report[0] == kVolumeAlt && report[1] == 0) {
    QXR_LOGE("ipcerr\n");
    return QXR_ERR;
  }
  QXR_LOGI("%s %d Type=%d Volume=%d", __func__, __LINE__, report[0], report[1]);
  // The record was found by channel, while the report uses the wire number as received, so a
  // sub-stream message is answered on the sub-stream.
  return ReportChnParam(nvs, w, kCodeVolume, RecordOf(report));
}

int _gJpegSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : JpegSize(item, argv, argc, false);
}

int _sJpegSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : JpegSize(item, argv, argc, true);
}

}  // namespace qxrmsg

}  // namespace qxravlon
