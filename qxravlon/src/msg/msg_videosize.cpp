// Video size messages: the current size of each stream, the sizes each
// stream accepts and the device's largest size. The size messages name
// the third stream 8N + c. One size record layout (VideoSizeInfo: main,
// sub, third) serves the parameter record, these reports and the setter.
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg_common.h"
#include "msg/msg_encoding.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

constexpr int kMaxGroupChannels = 32;
constexpr int kSizeGroups = 9;  // stream numbers 0 .. 8 of the current-size reply
constexpr int kListMax = NVS_VIDEO_SIZES - 1;  // codes of a list; the end mark follows
constexpr int kCodeSubList = MSG_STREAM2_OFFSET + 0x22;

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// Main, sub or third stream of a wire number of the size messages; -1 for
// any other number (N = 0 accepts none).
int SizeStream(const NvsItem *nvs, int w) {
  const int n = nvs->m_iChannelNum;
  if (n <= 0 || w < 0) return -1;
  if (w < n) return NVS_STREAM_MAIN;
  if (w < 2 * n) return NVS_STREAM_SUB;
  if (w >= NVS_THIRD_STREAM_INDEX_SIZE * n && w < (NVS_THIRD_STREAM_INDEX_SIZE + 1) * n) return NVS_STREAM_THIRD;
  return -1;
}

// The slot a stream's size lives in: main slot 0, sub slot 1 of the sub
// record, third slot 2 of the main record.
VideoSizeSlot *SizeSlot(VideoParam *p, int stream) {
  if (!p) return nullptr;
  switch (stream) {
    case NVS_STREAM_MAIN:
      return &p->m_stMainParam.m_stVideoSize.m_stSlot[0];
    case NVS_STREAM_SUB:
      return &p->m_stSubParam.m_stVideoSize.m_stSlot[1];
    case NVS_STREAM_THIRD:
      return &p->m_stMainParam.m_stVideoSize.m_stSlot[2];
    default:
      return nullptr;
  }
}

// Stores the list of the message (count at 1, codes from 2) into `slot`.
void StoreList(VideoSizeSlot *slot, char **argv, int argc, int n) {
  if (!slot) return;
  int i = 0;
  for (; i < n && i < kListMax; ++i) slot->m_iVideoList[i] = ArgInt(argv, argc, 2 + i);
  slot->m_iVideoList[i] = -1;
}

}  // namespace

int _gVideoSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int n = nvs->m_iChannelNum;
  const int per = n < kMaxGroupChannels ? (n > 0 ? n : 0) : kMaxGroupChannels;
  int result = QXR_ERR;
  int p = 0;
  for (int g = 0; g < kSizeGroups; ++g) {
    if (g != 0 && g != 1 && g != NVS_THIRD_STREAM_INDEX_SIZE) {
      p += per;
      continue;
    }
    int c = 0;
    for (; c < per && p + c < argc; ++c) {
      const int code = ArgInt(argv, argc, p + c);
      VideoParam *rec = ChannelRecord(nvs, c);
      QXR_LOGI("%s %d|iVideoSize=%d,j=%d,i=%d", __func__, __LINE__, code, g, c);
      if (g == 1) {
        if (rec) rec->m_stSubParam.m_stVideoSize.m_stSlot[1].m_iVideoSize = code;
        continue;  // stored, not reported
      }
      VideoSizeInfo report{};
      const int slot = g == 0 ? 0 : 2;
      report.m_stSlot[slot].m_iVideoSize = code;
      report.m_stSlot[slot].m_iThirdStream = g == 0 ? 0 : 1;
      if (rec) rec->m_stMainParam.m_stVideoSize.m_stSlot[slot].m_iVideoSize = code;
      result = ReportChnParam(nvs, c, 0, RecordOf(report));
    }
    p += c;
  }
  return result;
}

int _gVideoSizeEX_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  const Range range = ParseRange(Arg(argv, argc, 0), nvs->m_iChannelNum);
  int p = 1;
  for (int pass = 0; pass < 2; ++pass) {
    RangePass(range, nvs->m_iChannelNum, argc, &p, [&](int c, int at) {
      VideoParam *rec = ChannelRecord(nvs, c);
      if (rec) rec->m_stMainParam.m_stVideoSize.m_stSlot[pass].m_iVideoSize = ArgInt(argv, argc, at);
    });
  }
  return QXR_OK;
}

int _sVideoSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  const int stream = SizeStream(nvs, w);
  if (stream < 0) {
    QXR_LOGE("iChannelNo = %d", w);
    return QXR_ERR_STATE;
  }
  const int code = ArgInt(argv, argc, 1);
  const int c = w % nvs->m_iChannelNum;
  VideoSizeInfo report{};
  VideoSizeSlot *stored = SizeSlot(ChannelRecord(nvs, c), stream);
  if (stored) stored->m_iVideoSize = code;
  QXR_LOGI("%s %d   iVideoSize :%d  %p ", __func__, __LINE__, code, static_cast<const void *>(&code));
  switch (stream) {
    case NVS_STREAM_MAIN:
      report.m_stSlot[0].m_iVideoSize = code;
      return ReportChnParam(nvs, w, 0, RecordOf(report));
    case NVS_STREAM_SUB:
      report.m_stSlot[1].m_iVideoSize = code;
      return ReportChnParam(nvs, w, MSG_STREAM2_OFFSET, RecordOf(report));
    default:
      // To the host channels of the channel's main stream.
      report.m_stSlot[2].m_iThirdStream = 1;
      report.m_stSlot[2].m_iVideoSize = code;
      return ReportChnParam(nvs, c, 0, RecordOf(report));
  }
}

namespace {

// The wire number and count of a size-list message and the slot they
// name; QXR_ERR_STATE for a wire number that names no stream.
int ListSlot(NvsItem *nvs, char **argv, int argc, const char *name, int *w, int *n, int *stream) {
  *w = ArgInt(argv, argc, 0);
  *n = ArgInt(argv, argc, 1);
  QXR_LOGI("line is %d func is %s iChannelNo is %d iNum is %d \n", __LINE__, name, *w, *n);
  *stream = SizeStream(nvs, *w);
  if (*stream < 0) {
    QXR_LOGE("iChannelNo = %d", *w);
    return QXR_ERR_STATE;
  }
  return QXR_OK;
}

}  // namespace

int _gVideoSizeList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  int w = 0, n = 0, stream = 0;
  r = ListSlot(nvs, argv, argc, __func__, &w, &n, &stream);
  if (r != QXR_OK) return r;
  StoreList(SizeSlot(ChannelRecord(nvs, w % nvs->m_iChannelNum), stream), argv, argc, n);
  return QXR_OK;
}

int _sVideoSizeList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCallRecords(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  int w = 0, n = 0, stream = 0;
  r = ListSlot(nvs, argv, argc, __func__, &w, &n, &stream);
  if (r != QXR_OK) return r;
  const int c = w % nvs->m_iChannelNum;
  VideoSizeSlot *slot = SizeSlot(ChannelRecord(nvs, c), stream);
  if (!slot) {
    QXR_LOGI("%s(%d) iChnNo %d m_iChannelNum %d m_iRealVidChnNum %d ", __func__, __LINE__, c, nvs->m_iChannelNum,
             nvs->m_iRealVidChnNum);
    return QXR_ERR_SEND;
  }
  StoreList(slot, argv, argc, n);
  // The list of the stream the message names, to that stream's channels.
  const int code = stream == NVS_STREAM_SUB ? kCodeSubList : 0x22;
  return ReportChnParam(nvs, w, code, RecordOf(slot->m_iVideoList));
}

int _sgMaxVideoSize_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  Item(item)->m_stDevInfo.m_iMaxVideoSize = ArgInt(argv, argc, 0);
  return QXR_OK;
}

}  // namespace qxrmsg

}  // namespace qxravlon
