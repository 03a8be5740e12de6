// Encoder parameter messages: frame rate, I-frame interval, bit rate,
// quality, encode type, stream type, encoder type and profile of each
// stream. Replies (PARAGET) store; confirmations (PARASET) store and report;
// a bit rate asks the manager again whether the stream may be admitted.
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/msg_common.h"
#include "msg/msg_encoding.h"
#include "other.h"
#include "qx_string.h"
#include "session/session.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Upper limit on the channels that one group reply covers per stream; it also fixes where the
// sub-stream values begin.
constexpr int kMaxGroupChannels = 32;
// Main-stream rate that _gFrameRate_Handle stores when the reply gives 0 or no value.
constexpr int kDefaultMainRate = 25;
constexpr int kDefaultSubRate = 15;

using Field = int32_t VideoGroupParam::*;

// Handlers receive the device as void*, and this cast relies on CheckCall having refused a null
// one.
NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// Pass 0 selects the main stream's parameters and any other pass the sub stream's. The pointer
// leads into the device record, so writes through it take effect there; null means the device
// holds no record for the channel.
VideoGroupParam *Group(NvsItem *nvs, int chn, int pass) {
  VideoParam *p = ChannelRecord(nvs, chn);
  if (!p) return nullptr;
  return pass == 0 ? &p->m_stMainParam : &p->m_stSubParam;
}

// A device with 4 channels gives 4, one with 40 gives 32, and a count of 0 or less gives 0, which
// leaves the group loops with nothing to do.
int PerGroup(const NvsItem *nvs) {
  const int n = nvs->m_iChannelNum;
  return n <= 0 ? 0 : (n < kMaxGroupChannels ? n : kMaxGroupChannels);
}

// The manager is asked again about the stream's (new) bit rate.
void Readmit(NvsItem *nvs, int chn, int stream) {
  // A channel and stream with no VideoChannel have nothing to admit and are passed over silently.
  VideoChannel *vc = videochannel_search(nvs, chn, stream);
  if (vc) nvs_AskAdmission(vc, 0);
}

// N' values for the main streams, then N' for the sub streams.
int GroupReply(void *item, char **argv, int argc, Field field, const char *name, bool log, bool readmit) {
  NvsItem *nvs = Item(item);
  const int per = PerGroup(nvs);
  // The position runs on through both passes. With four channels and eight words, words 0..3 go to
  // the main streams and 4..7 to the sub streams. A shorter message ends the loops early and
  // leaves the remaining records as they were.
  int p = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < per && p < argc; ++c) {
      const int v = ArgInt(argv, argc, p++);
      // A channel without a record still uses up its word, so the values after it stay aligned
      // with their channels.
      if (VideoGroupParam *g = Group(nvs, c, pass)) g->*field = v;
      if (log) QXR_LOGI("line is %d function is %s j = %d i = %d iTmpValue = %d\n", __LINE__, name, pass, c, v);
      // The request follows the store, so the record already holds the new value when admission is
      // asked for.
      if (readmit) Readmit(nvs, c, pass);
    }
  }
  return QXR_OK;
}

// "first:last", then one value per channel for the main streams, then the
// same for the sub streams.
int RangeReply(void *item, char **argv, int argc, Field field, const char *name, bool log, bool readmit) {
  // Without this return an empty message would go on to parse a range word that does not exist.
  if (argc == 0) return QXR_OK;
  NvsItem *nvs = Item(item);
  const Range range = ParseRange(Arg(argv, argc, 0), nvs->m_iChannelNum);
  // Word 0 is the range, and one position serves both passes. For "0:3" on a four-channel device,
  // words 1..4 are main values and 5..8 sub values.
  int p = 1;
  for (int pass = 0; pass < 2; ++pass) {
    // RangePass advances p past the words it consumes, so the second pass begins where the first
    // stopped. Negative channels consume words without reaching the lambda.
    RangePass(range, nvs->m_iChannelNum, argc, &p, [&](int c, int at) {
      const int v = ArgInt(argv, argc, at);
      if (VideoGroupParam *g = Group(nvs, c, pass)) g->*field = v;
      if (log) QXR_LOGI("line is %d function is %s j = %d i = %d iTmpValue = %d\n", __LINE__, name, pass, c, v);
      if (readmit) Readmit(nvs, c, pass);
    });
  }
  return QXR_OK;
}

// A live-stream wire number (0 .. 2N - 1): its channel and pass.
struct Live {
  int chn;
  int pass;
  bool ok;
};
// With four channels, wire 2 is channel 2 of pass 0 and wire 5 is channel 1 of pass 1; wire 8 is
// refused. Callers must test ok, because a refused wire carries channel 0 and pass 0, which look
// like a valid target.
Live LiveWire(const NvsItem *nvs, int w) {
  const int n = nvs->m_iChannelNum;
  // The count is tested first, so the modulo below never divides by 0.
  if (n <= 0 || w < 0 || w >= 2 * n) return Live{0, 0, false};
  return Live{w % n, w < n ? 0 : 1, true};
}

// Sub-stream reports use the main code shifted by a fixed offset, so a listener can tell the two
// streams apart by code alone.
int Code(int mainCode, int pass) { return pass == 0 ? mainCode : mainCode + MSG_STREAM2_OFFSET; }

// Chooses whether Confirm logs a wire number it refuses; the returned error is a separate
// parameter.
enum Refusal { kQuiet, kLogged };

// The common confirmation: store, report the value as received.
int Confirm(void *item, char **argv, int argc, Field field, int mainCode, Refusal refusal, int refused) {
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  // A message with only the wire number yields 0 here, and that 0 is stored and reported like a
  // value that was sent.
  const int v = ArgInt(argv, argc, 1);
  const Live l = LiveWire(nvs, w);
  if (!l.ok) {
    if (refusal == kLogged) QXR_LOGE("iChannelNo = %d ", w);
    return refused;
  }
  // A missing record does not stop the report, which carries the received value. ConfirmStored
  // differs here: it returns an error without reporting.
  if (VideoGroupParam *g = Group(nvs, l.chn, l.pass)) g->*field = v;
  return ReportChnParam(nvs, w, Code(mainCode, l.pass), v);
}

// Frame rate and stream type: the record must be there, the stored value
// is reported.
int ConfirmStored(void *item, char **argv, int argc, Field field, int mainCode, int missing) {
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  const Live l = LiveWire(nvs, w);
  if (!l.ok) return QXR_ERR;
  VideoGroupParam *g = Group(nvs, l.chn, l.pass);
  // The error for a missing record is the caller's choice: frame rate passes QXR_ERR_OBJECT, while
  // I-frame interval and stream type pass QXR_ERR.
  if (!g) {
    QXR_LOGE("not find videoparam\n");
    return missing;
  }
  g->*field = ArgInt(argv, argc, 1);
  QXR_LOGI("line is %d function is %s iChnNo = %d *iTmpValue = %d iStreamType = %d\n", __LINE__, __func__, w,
           g->*field, l.pass);
  // The report carries the wire number as received, not the split channel, and its result becomes
  // the handler's result.
  return ReportChnParam(nvs, w, Code(mainCode, l.pass), g->*field);
}

}  // namespace

// Generates a handler that runs the common checks before body is evaluated, so the helpers may use
// item and argv without testing them. Because body expands inside the new function, a __func__ in
// it gives the handler's own name to the log. The body must be a single expression of int value,
// as it lands in a return statement.
#define QXR_ENCODER_HANDLER(name, body)                                              \
  int name(ppf_frame *frame, const char *text, char **argv, int argc, void *item) { \
    int r = CheckCall(#name, frame, text, argv, argc, item);                         \
    if (r != QXR_OK) return r;                                                       \
    return body;                                                                     \
  }

int _gFrameRate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int per = PerGroup(nvs);
  // A missing or zero rate takes the stream's default; all channels are set.
  int p = 0;
  // This loop does not stop at argc as GroupReply does, because channels beyond the end of the
  // message must still receive a default.
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < per; ++c) {
      // With four channels and the words 30 0 25 25 10, the main rates become 30, 25, 25, 25 and
      // the sub rates 10, 15, 15, 15.
      int v = p < argc ? ArgInt(argv, argc, p) : 0;
      ++p;
      if (v == 0) v = pass == 0 ? kDefaultMainRate : kDefaultSubRate;
      if (VideoGroupParam *g = Group(nvs, c, pass)) g->m_iFrameRate = v;
      QXR_LOGI("line is %d function is %s j = %d i = %d iTmpValue = %d\n", __LINE__, __func__, pass, c, v);
    }
  }
  return QXR_OK;
}

// In the handlers below, the two flags of GroupReply and RangeReply are log, then readmit. Only
// the two bit-rate replies set readmit. The number given to Confirm or ConfirmStored is the
// main-stream report code, which Code shifts for the sub stream.
QXR_ENCODER_HANDLER(_gFrameRate_Ex_Handle,
                    RangeReply(item, argv, argc, &VideoGroupParam::m_iFrameRate, __func__, true, false))
QXR_ENCODER_HANDLER(_sFrameRate_Handle, ConfirmStored(item, argv, argc, &VideoGroupParam::m_iFrameRate, 2,
                                                      QXR_ERR_OBJECT))
QXR_ENCODER_HANDLER(_gIFrameRate_Handle,
                    GroupReply(item, argv, argc, &VideoGroupParam::m_iIFrameRate, __func__, true, false))
QXR_ENCODER_HANDLER(_gIFrameRate_Ex_Handle,
                    RangeReply(item, argv, argc, &VideoGroupParam::m_iIFrameRate, __func__, true, false))
QXR_ENCODER_HANDLER(_sIFrameRate_Handle,
                    ConfirmStored(item, argv, argc, &VideoGroupParam::m_iIFrameRate, 3, QXR_ERR))
QXR_ENCODER_HANDLER(_gBitrate_Handle, GroupReply(item, argv, argc, &VideoGroupParam::m_iBitRate, __func__, false, true))
QXR_ENCODER_HANDLER(_gBitrateEX_Handle,
                    RangeReply(item, argv, argc, &VideoGroupParam::m_iBitRate, __func__, false, true))
QXR_ENCODER_HANDLER(_gVideoQuality_Handle,
                    GroupReply(item, argv, argc, &VideoGroupParam::m_iVideoQuality, __func__, false, false))
QXR_ENCODER_HANDLER(_gVideoQualityEX_Handle,
                    RangeReply(item, argv, argc, &VideoGroupParam::m_iVideoQuality, __func__, false, false))
QXR_ENCODER_HANDLER(_sVideoQuality_Handle,
                    Confirm(item, argv, argc, &VideoGroupParam::m_iVideoQuality, 4, kLogged, QXR_ERR_STATE))
QXR_ENCODER_HANDLER(_gEncodeType_Handle,
                    GroupReply(item, argv, argc, &VideoGroupParam::m_iEncodeType, __func__, false, false))
QXR_ENCODER_HANDLER(_gEncodeTypeEX_Handle,
                    RangeReply(item, argv, argc, &VideoGroupParam::m_iEncodeType, __func__, false, false))
QXR_ENCODER_HANDLER(_sEncodeType_Handle,
                    Confirm(item, argv, argc, &VideoGroupParam::m_iEncodeType, 6, kLogged, QXR_ERR_STATE))
QXR_ENCODER_HANDLER(_gStreamType_Handle,
                    GroupReply(item, argv, argc, &VideoGroupParam::m_iEncStreamType, __func__, true, false))
QXR_ENCODER_HANDLER(_gStreamType_Ex_Handle,
                    RangeReply(item, argv, argc, &VideoGroupParam::m_iEncStreamType, __func__, true, false))
QXR_ENCODER_HANDLER(_sStreamType_Handle,
                    ConfirmStored(item, argv, argc, &VideoGroupParam::m_iEncStreamType, 8, QXR_ERR))
QXR_ENCODER_HANDLER(_sVencProfile_Handle,
                    Confirm(item, argv, argc, &VideoGroupParam::m_iVencProfile, 0xd, kLogged, QXR_ERR_STATE))

int _sBitrate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  const int v = ArgInt(argv, argc, 1);
  const Live l = LiveWire(nvs, w);
  if (!l.ok) {
    QXR_LOGE("iChannelNo = %d ", w);
    return QXR_ERR_STATE;
  }
  // The rate is stored as received, while the report below carries the value converted by
  // videoparam_report_rate.
  if (VideoGroupParam *g = Group(nvs, l.chn, l.pass)) g->m_iBitRate = v;
  r = ReportChnParam(nvs, w, Code(7, l.pass), videoparam_report_rate(v));
  VideoChannel *vc = videochannel_search(nvs, l.chn, l.pass);
  // By this point the value has been stored and reported, so this error means only that no stream
  // was found to ask admission for.
  if (!vc) {
    QXR_LOGE("NULL == pVideoChan");
    return QXR_ERR_SEND;
  }
  nvs_AskAdmission(vc, 0);
  // The report's result is returned; the admission request does not affect it.
  return r;
}

int _sVencType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int w = ArgInt(argv, argc, 0);
  const Live l = LiveWire(nvs, w);
  if (!l.ok) {
    QXR_LOGE("iChannelNo = %d", w);
    return QXR_ERR_STATE;
  }
  // A missing type leaves the record alone, since reading it as 0 would store a type the device
  // never sent. The wire number is checked first, so a bad one still fails.
  if (argc < 2) return QXR_OK;
  // The device's number is translated once, and the translated code is both stored and reported.
  const int code = GetVencTypeEx(ArgInt(argv, argc, 1));
  QXR_LOGI("%s %d iChannelNo = %d iVencType = %d", __func__, __LINE__, w, code);
  if (VideoGroupParam *g = Group(nvs, l.chn, l.pass)) g->m_iVencType = code;
  ReportChnParam(nvs, w, Code(5, l.pass), code);
  return QXR_OK;
}

int _gVencType_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  for (int k = 0; k < argc; ++k) {
    // The word's position is itself the wire number. With four channels, word 5 belongs to channel
    // 1, stream 1.
    const Wire wire = SplitWire(nvs, k);
    const int code = GetVencTypeEx(ArgInt(argv, argc, k));
    QXR_LOGI("%s %d iChannelNo = %d iVencType = %d", __func__, __LINE__, k, code);
    const int pass = wire.stream == NVS_STREAM_SUB ? 1 : 0;
    if (wire.stream == NVS_STREAM_MAIN || wire.stream == NVS_STREAM_SUB || wire.stream == NVS_THIRD_STREAM_INDEX_SIZE) {
      if (VideoGroupParam *g = Group(nvs, wire.channel, pass)) g->m_iVencType = code;
    }
    ReportChnParam(nvs, k, Code(5, pass), code);
  }
  return QXR_OK;
}

int _gVencProfile_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  // An empty reply returns QXR_OK here. Past this line word 0 exists and CheckCall has shown it is
  // not null, which strchr requires.
  if (r != QXR_OK || argc == 0) return r;
  NvsItem *nvs = Item(item);
  const char *range = Arg(argv, argc, 0);
  const char *colon = std::strchr(range, ':');
  const int start = qx_atoi(range);
  // A range without a colon ends at wire 0, so it covers a single wire when it starts at 0 and
  // none otherwise.
  const int stop = colon ? qx_atoi(colon + 1) : 0;
  const int n = nvs->m_iChannelNum;
  // These are wire numbers up to 2N - 1, not channels, so "0:7" covers both streams of four
  // channels. An end out of range rejects the whole reply instead of being clamped as in
  // ParseRange, and a channel count of 0 rejects every range.
  if (start < 0 || start >= 2 * n || stop < 0 || stop >= 2 * n) {
    QXR_LOGI("%s %d iStart = %d iStop = %d", __func__, __LINE__, start, stop);
    return QXR_ERR;
  }
  int p = 1;
  for (int w = start; w <= stop && p < argc; ++w) {
    const int v = ArgInt(argv, argc, p++);
    QXR_LOGI("%s %d iChannelNo = %d iVideoProfile = %d", __func__, __LINE__, w, v);
    // Both ends were checked above, so the wire is always valid here and ok needs no test.
    const Live l = LiveWire(nvs, w);
    if (VideoGroupParam *g = Group(nvs, l.chn, l.pass)) g->m_iVencProfile = v;
    ReportChnParam(nvs, w, Code(0xd, l.pass), v);
  }
  return QXR_OK;
}

}  // namespace qxrmsg

}  // namespace qxravlon
