// Device messages about the device as a system: the automatic reboot time,
// dome PTZ settings, the image-template bookkeeping, the daylight-saving
// switch, the "DZ" parameter lists, the FTP update acknowledgement and the
// answer to a query for recordings stored on the device.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/qxr_devcmd.h"
#include "device/device.h"
#include "device/outbox.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "msg/msg_device.h"
#include "qx_dvrmem.h"
#include "qx_string.h"
#include "qxtime.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Turns device messages, already split into words, into stored settings and reports to the
// channels. Handlers check their arguments, read words by position, then write into the NvsItem or
// its channel records, send a number or record on, or do both. A wire number below twice the
// channel count names channel and stream together, the channel being the remainder. The recordings
// answer goes another way: it takes the callbacks that an open query left in the NvsItem, queues
// them through the outbox and clears them, which closes the query.
constexpr int kDomeTypes = 9;
constexpr int kTemplateNames = 10;
constexpr int kDzMaxParams = 57;
constexpr int kDzText = 1440;
constexpr int kRecFields = 6;
constexpr int kCodeDomePtz = 0x815;
constexpr int kCodeTemplateMap = 0x3502;
constexpr int kCodeTemplateNames = 0x3503;
constexpr int kCodeDaylight = 0x105c;
constexpr int kCodeDzAck = 0x9022;
constexpr int kCodeDzQuery = 0x9023;
constexpr int kCodeFtpUpdate = 0x5000;
constexpr int kEventFtpUpdate = 9;

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// Working copy of one stored dome record. Four integers of 4 bytes and 64 bytes of text make 80;
// the handlers memcpy whole records to and from the stored slots, so the sizes must stay equal.
struct DomePtzParam {
  int32_t m_iType, m_iAutoEnable, m_iPARA1, m_iPARA2;
  char m_cPARA3[64];
};
static_assert(sizeof(DomePtzParam) == sizeof(VideoParam::m_stDomePtz[0]), "dome records are 80 bytes");

struct DzParamAck {
  int32_t m_iZero;
  int32_t m_iField2;
  int32_t m_iParaNum;
  int32_t m_iSessionId;
  uint8_t m_cZero[16384];
  char m_cParam[kDzText];
};
static_assert(sizeof(DzParamAck) == 17840, "DZ acknowledgement is 17,840 bytes");

struct DzParamQuery {
  int32_t m_iChannelNo;
  int32_t m_iSessionId;
  char m_cParam[kDzText];
};
static_assert(sizeof(DzParamQuery) == 1448, "DZ query reply is 1448 bytes");

// ------------------------------------------------------------ field maps
// DOMEPTZ: 0 wire, then the record (type 1 to the dome types).
constexpr auto kDomeMap = MapOf<DomePtzParam>({
    QXR_FIELD(DomePtzParam, m_iType, 1),  QXR_FIELD(DomePtzParam, m_iAutoEnable, 2),
    QXR_FIELD(DomePtzParam, m_iPARA1, 3), QXR_FIELD(DomePtzParam, m_iPARA2, 4),
});
// DZ parameter acknowledgement: 1 is the wire number it is reported on;
// the parameters follow the count.
constexpr auto kDzAckMap = MapOf<DzParamAck>({
    QXR_FIELD(DzParamAck, m_iSessionId, 0),
    QXR_FIELD(DzParamAck, m_iField2, 2),
    QXR_FIELD(DzParamAck, m_iParaNum, 3),
});
// DZ query reply: 2 the first parameter, 3 the count, the parameters after.
constexpr auto kDzQueryMap = MapOf<DzParamQuery>({
    QXR_FIELD(DzParamQuery, m_iSessionId, 0),
    QXR_FIELD(DzParamQuery, m_iChannelNo, 1),
});

// Appends "\t<word>" while there is room; the text stays terminated.
void AppendField(char *text, const char *word) {
  size_t used = strnlen(text, kDzText);
  // The tab and the terminator need two bytes, so at 1439 characters nothing is added. A word that
  // fits only in part is cut: at 1430 characters the tab and eight characters of the word still go
  // in.
  if (used + 1 >= kDzText) return;
  std::snprintf(text + used, kDzText - used, "\t%s", word);
}

// Names are matched by prefix and with case: "indoor2" gives 1, "Indoor" gives -1. No prefix here
// begins another, so order does not matter yet; an added "in" would have to stand after "indoor"
// to leave it reachable.
const struct {
  const char *prefix;
  int code;
} kTemplateCodes[] = {{"outdoor", 0}, {"indoor", 1},     {"its", 2},        {"wdr", 3}, {"motion", 4},
                      {"bright", 5},  {"colorful", 6},   {"customized", 7}, {"run", 8}, {"dark", 9}};

int TemplateCode(const char *name) {
  if (!name) return -1;
  for (const auto &t : kTemplateCodes)
    if (std::strncmp(name, t.prefix, std::strlen(t.prefix)) == 0) return t.code;
  return -1;
}

// A device's 64-bit time less the local offset, kept to its low 32 bits.
// Taken modulo 2^64: the low bits are those of the whole difference, and a
// time at either end of the range does not overflow on the way.
int32_t LocalTime32(const char *word, int64_t offset) {
  // 1700003600 with an offset of 3600 gives 1700000000; a difference of 4294967301 (2^32 + 5)
  // comes out as 5.
  return static_cast<int32_t>(static_cast<uint64_t>(qx_atoll(word)) - static_cast<uint64_t>(offset));
}

// Accepts only types 1 to 9. Callers index m_stDomePtz with type - 1, so they must stop on
// QXR_ERR; out is overwritten even then, and its text is left empty.
int DomeRecord(char **argv, int argc, DomePtzParam *out) {
  std::memset(out, 0, sizeof *out);
  ParseFields(MsgArgs{argv, argc, 0}, kDomeMap, out);
  return out->m_iType >= 1 && out->m_iType <= kDomeTypes ? QXR_OK : QXR_ERR;
}

// Serves both template-map handlers: with ack the stream type comes from the wire number, without
// it the main stream is used. The completed path returns QXR_ERR as well, so that code does not
// mean that nothing was stored or reported.
int TemplateMap(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *item, bool ack) {
  int r = CheckCall(name, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  for (int i = 0; i <= 4; ++i) {
    if (!Arg(argv, argc, i)) {
      QXR_LOGE("i = %d", i);
      return QXR_ERR_OBJECT;
    }
  }
  NvsItem *nvs = Item(item);
  const int n = nvs->m_iChannelNum;
  const int wire = ArgInt(argv, argc, 0);
  // With 4 channels the valid wires are 0 to 7, and 6 means channel 2. A channel count of 0
  // refuses every wire, which also keeps wire % n below from dividing by zero.
  if (wire < 0 || wire >= 2 * n) {
    QXR_LOGE("iChnNo=%d,2*pThis->m_iChannelNum=%d", wire, 2 * n);
    return QXR_ERR_OBJECT;
  }
  VideoParam *p = ChannelRecord(nvs, wire % n);
  VideoGroupParam *g = p ? videoparam_group(p, ack ? inner_GetVideoStreamType(wire, n) : NVS_STREAM_MAIN) : nullptr;
  if (!g) {
    QXR_LOGE("NULL == piCurrentTemp");
    return -6;
  }
  g->m_iTemplateMap = ArgInt(argv, argc, 4);
  ReportChnParam(nvs, wire, kCodeTemplateMap, g->m_iTemplateMap);
  return QXR_ERR;
}

int AutoReboot(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *item, const char *kind) {
  int r = CheckCall(name, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  nvs->m_stDevInfo.m_stAutoReboot.m_iWeekday = ArgInt(argv, argc, 0);
  nvs->m_stDevInfo.m_stAutoReboot.m_iTime = ArgInt(argv, argc, 1);
  QXR_LOGI("%s GetIpcAutoReboot line : %d function : %s iWeekday : %d m_iTime :%d\n", kind, __LINE__, name,
           nvs->m_stDevInfo.m_stAutoReboot.m_iWeekday, nvs->m_stDevInfo.m_stAutoReboot.m_iTime);
  return QXR_OK;
}

}  // namespace

int _gIpcAutoReboot_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return AutoReboot(__func__, frame, text, argv, argc, item, "LOGON");
}

int _sIpcAutoReboot_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return AutoReboot(__func__, frame, text, argv, argc, item, "SET");
}

// Replaces the stored record as a whole, its text included: word 6 supplies the text for type 5,
// and for other types it becomes empty. A channel without a record is passed over and still gives
// QXR_OK.
int _gDomePTZ_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  DomePtzParam rec;
  if (DomeRecord(argv, argc, &rec) != QXR_OK) return QXR_ERR;
  if (argc > 6 && rec.m_iType == 5) std::snprintf(rec.m_cPARA3, sizeof rec.m_cPARA3, "%s", argv[6]);
  const int chn = SplitWire(nvs, ArgInt(argv, argc, 0)).channel;
  if (VideoParam *p = ChannelRecord(nvs, chn)) std::memcpy(p->m_stDomePtz[rec.m_iType - 1], &rec, sizeof rec);
  QXR_LOGI("%s %d _argc = %d iChn = %d m_iType = %d m_iAutoEnable = %d m_iPARA1 = %d m_iPARA2 = %d, m_cPARA3 = %s\n",
           __func__, __LINE__, argc, chn, rec.m_iType, rec.m_iAutoEnable, rec.m_iPARA1, rec.m_iPARA2, rec.m_cPARA3);
  return QXR_OK;
}

int _sDomePTZ_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int wire = ArgInt(argv, argc, 0);
  const Wire w = SplitWire(nvs, wire);
  VideoParam *p = w.ok ? ChannelRecord(nvs, w.channel) : nullptr;
  if (!p) {
    QXR_LOGE("pstDomesPtz NULL\n");
    return QXR_ERR_OBJECT;
  }
  DomePtzParam fresh;
  if (DomeRecord(argv, argc, &fresh) != QXR_OK) {
    QXR_LOGE("iType ERROR\n");
    return QXR_ERR_STATE;
  }
  DomePtzParam rec;
  // The text is not read from this message, so the stored slot is loaded first and only its
  // integers are replaced. Copying fresh over the slot would blank the text that _gDomePTZ_handle
  // saved for type 5.
  std::memcpy(&rec, p->m_stDomePtz[fresh.m_iType - 1], sizeof rec);  // its text stays
  rec.m_iType = fresh.m_iType;
  rec.m_iAutoEnable = fresh.m_iAutoEnable;
  rec.m_iPARA1 = fresh.m_iPARA1;
  rec.m_iPARA2 = fresh.m_iPARA2;
  std::memcpy(p->m_stDomePtz[rec.m_iType - 1], &rec, sizeof rec);
  QXR_LOGI("%s %d _argc = %d iChn = %d m_iType = %d m_iAutoEnable = %d m_iPARA1 = %d m_iPARA2 = %d\n", __func__,
           __LINE__, argc, w.channel, rec.m_iType, rec.m_iAutoEnable, rec.m_iPARA1, rec.m_iPARA2);
  return ReportChnParam(nvs, wire, kCodeDomePtz, RecordOf(rec));
}

int _gCurrenttemplate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : _inner_AnalyseCurrentTempMsg(Item(item), argv, argc);
}

int _sCurrenttemplate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  return r != QXR_OK ? r : _inner_AnalyseCurrentTempMsg(Item(item), argv, argc);
}

int _gTemPlateMap_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return TemplateMap(__func__, frame, text, argv, argc, item, false);
}

int _sTemPlateMap_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return TemplateMap(__func__, frame, text, argv, argc, item, true);
}

// Turns template names into ten codes and reports them. With start == 2 a wire number and a count
// precede the names; otherwise every word is a name and the report goes to wire 0. The words 3, 2,
// "indoor", "night" give 1, then nine times -1, on wire 3.
int inner_gTemPlateName_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item, int start) {
  if (!frame || !text || !item || !argv || !Item(item)->m_pstVidParam) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  int wire = 0, count = argc, first = 0;
  if (start == 2) {
    wire = ArgInt(argv, argc, 0);
    count = ArgInt(argv, argc, 1);
    first = 2;
  }
  // The cap keeps writes inside codes. A count below 1 skips the loop and leaves -1 in all ten
  // places.
  if (count > kTemplateNames) count = kTemplateNames;
  int32_t codes[kTemplateNames];
  for (int32_t &c : codes) c = -1;
  for (int i = 0; i < count; ++i) {
    codes[i] = TemplateCode(Arg(argv, argc, first + i));  // a missing name is unknown
    QXR_LOGI("%s %d iTemPlateName[%d] = %d\n", __func__, __LINE__, i, codes[i]);
  }
  ReportChnParam(Item(item), wire, kCodeTemplateNames, RecordOf(codes));
  return QXR_ERR;
}

int _gTemPlateName_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return inner_gTemPlateName_Handle(frame, text, argv, argc, item, 0);
}

int _gTemPlateNameEx_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return inner_gTemPlateName_Handle(frame, text, argv, argc, item, 2);
}

int _sTime_isDaylight_Enable_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  const int value = ArgInt(argv, argc, 0);
  // Each channel is told, but the result of the last report alone is returned; with no channels it
  // stays QXR_ERR.
  int r = QXR_ERR;
  for (int c = 0; c < nvs->m_iChannelNum; ++c) {
    QXR_LOGI("_sTime_isDaylight_Enable_handle chn %d", c);
    r = ReportChnParam(nvs, c, kCodeDaylight, value);
  }
  return r;
}

// Needs at least 7 words, none of them null, and reports nothing otherwise. The report text is the
// count and then the parameters: a count of 3 with a, b and c gives "3\ta\tb\tc".
int _sDZParam_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !item || !argv || argc < 7) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) {
      QXR_LOGI("%s : %d  param error !!", __func__, __LINE__);
      return QXR_ERR;
    }
    QXR_LOGI("%s  _argv[%d] : %s", __func__, i, argv[i]);
  }
  std::vector<uint8_t> block(sizeof(DzParamAck), 0);
  DzParamAck *ack = reinterpret_cast<DzParamAck *>(block.data());
  ParseFields(MsgArgs{argv, argc, 0}, kDzAckMap, ack);
  const int count = ack->m_iParaNum;
  if (count < 0 || count > kDzMaxParams) return QXR_ERR;
  QXR_LOGI("%s  iParaNum = %d", __func__, count);
  std::snprintf(ack->m_cParam, kDzText, "%d", count);
  // The count is the device's claim, so argc bounds the loop too: a count of 5 in a message of 7
  // words reads words 4 to 6. Words past the count are ignored.
  for (int i = 4; i < 4 + count && i < argc; ++i) AppendField(ack->m_cParam, argv[i]);
  return ReportChnParam(Item(item), ArgInt(argv, argc, 1), kCodeDzAck, RecordOf(*ack));
}

// Here the text is the first parameter, the count, then the list: the words 5, 0, p, 2, a, b make
// session 5, channel 0 and "p\t2\ta\tb". A count of 0 is refused, while _sDZParam_Handle accepts
// it.
int _sDZParam_Query_Handle(ppf_frame *, const char *, char **argv, int argc, void *item) {
  if (!argv || !item || argc < 3) {
    QXR_LOGE("para error");
    return QXR_ERR_OBJECT;
  }
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) {
      QXR_LOGI("%s : %d  param error !!", __func__, __LINE__);
      return QXR_ERR;
    }
  }
  DzParamQuery q;
  std::memset(&q, 0, sizeof q);
  ParseFields(MsgArgs{argv, argc, 0}, kDzQueryMap, &q);
  const int count = ArgInt(argv, argc, 3);
  QXR_LOGI("%s : %d iSessionId : %d, iChannelNo : %d, iParaNum : %d", __func__, __LINE__, q.m_iSessionId,
           q.m_iChannelNo, count);
  if (count < 1 || count > kDzMaxParams) return QXR_ERR;
  std::snprintf(q.m_cParam, kDzText, "%s", argv[2]);
  AppendField(q.m_cParam, Arg(argv, argc, 3) ? argv[3] : "");
  for (int i = 4; i < 4 + count && i < argc; ++i) AppendField(q.m_cParam, argv[i]);
  return ReportChnParam(Item(item), q.m_iChannelNo, kCodeDzQuery, RecordOf(q));
}

// Rates the file by its last extension. "a.1.bin" gives 1; "a.BIN" and "a.img" give 2, as the
// comparison is exact; a name without a dot gives 0. In that last case QXR_ERR is returned, yet
// the 0 is still reported to the main streams.
int _sFtpUpdate_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  // Without its file name the message is read as a name without extension.
  const char *name = Arg(argv, argc, 1);
  const char *dot = name ? std::strrchr(name, '.') : nullptr;
  int32_t result = 0;
  int ret = QXR_ERR;
  if (dot) {
    result = std::strcmp(dot, ".bin") == 0 ? 1 : 2;
    ret = QXR_OK;
  }
  for (VideoChannel *vc = nvs->m_ptVideoChan; vc; vc = vc->m_ptNext)
    if (vc->m_iStreamType == NVS_STREAM_MAIN)
      ReportChnMsg(nvs, vc->m_iChan, kEventFtpUpdate, kCodeFtpUpdate, RecordOf(result));
  return ret;
}

// Word 0 is the total, word 1 the number shown, and from word 2 on come six words per recording.
// An answer without recordings still runs the callbacks, the first with address 0 and count 0.
int _gRecRemoteQuery_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !argv || !item) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  // Answers count only while a query is open.
  if (!nvs->m_pfRecQuery4 && !nvs->m_pfRecQuery3) {
    QXR_LOGE("no query open");
    return QXR_ERR;
  }
  const int total = ArgInt(argv, argc, 0);
  int shown = ArgInt(argv, argc, 1);
  QXR_LOGI("%s %d iTotal = %d iShow = %d, _argc=%d", __func__, __LINE__, total, shown, argc);
  // Never more entries than the message holds.
  const int present = argc > 2 ? (argc - 2) / kRecFields : 0;
  if (shown < 0) shown = 0;
  // With 15 words, (15 - 2) / 6 = 2 whole entries are present, so a claimed 5 becomes 2. This
  // bound keeps the direct argv[f] in the loop inside the array.
  if (shown > present) shown = present;
  int queryId = nvs->m_iRemoteQueryId;
  // Kept until the host's callbacks have them (they go out once the work
  // lock is let go).
  std::shared_ptr<RecFileInfo> kept;
  RecFileInfo *entries = nullptr;
  if (shown > 0) {
    entries = static_cast<RecFileInfo *>(
        dvrMalloc(sizeof(RecFileInfo) * static_cast<size_t>(shown), "src/nvs_protocal_parse", __LINE__));
    if (!entries) return QXR_ERR_OBJECT;
    // From here on every way out releases the block through dvrFree, the counterpart of dvrMalloc;
    // the default delete would not match it.
    kept.reset(entries, [](RecFileInfo *p) { dvrFree(p); });
    std::memset(entries, 0, sizeof(RecFileInfo) * static_cast<size_t>(shown));
    int64_t offset = 0;
    // Without an offset the times stay as the device sent them, apart from the cut to 32 bits.
    if (qxt_get_time_diff(&offset) != 0) offset = 0;
    for (int i = 0; i < shown; ++i) {
      const int f = 2 + kRecFields * i;
      RecFileInfo &e = entries[i];
      std::snprintf(e.m_cFileName, sizeof e.m_cFileName, "%s", argv[f] ? argv[f] : "");
      e.m_iDevRecType = ArgInt(argv, argc, f + 2);
      e.m_iRecType = e.m_iDevRecType == 1 ? 3 : (e.m_iDevRecType == 3 ? 7 : 5);
      e.m_iFileSize = static_cast<int32_t>(qx_atoll(Arg(argv, argc, f + 3)));
      e.m_iBeginTime = LocalTime32(Arg(argv, argc, f + 4), offset);
      e.m_iEndTime = LocalTime32(Arg(argv, argc, f + 5), offset);
      // The channel is the one the query was made for; the one in the message, word f + 1, appears
      // only in the log.
      e.m_iChannel = nvs->m_iRemoteQueryChan;
      e.m_cOne = 1;
      QXR_LOGI("%s %d i = %d: file = %s,ch = %d, rectype = %d, filesize = %d, begintime = %d, endtime = %d", __func__,
               __LINE__, i, e.m_cFileName, ArgInt(argv, argc, f + 1), e.m_iDevRecType, e.m_iFileSize, e.m_iBeginTime,
               e.m_iEndTime);
    }
  }
  // Two entries fill words 2 to 13, and the id is then read from word 15. Without that word the
  // stored m_iRemoteQueryId is used.
  if (const char *id = Arg(argv, argc, kRecFields * shown + 3)) queryId = qx_atoi(id);
  QXR_LOGI("%s %d m_iRemoteQueryId=%d, iQueryId = %d", __func__, __LINE__, nvs->m_iRemoteQueryId, queryId);
  // The entries, then the end, to the callbacks of the query, with no lock
  // of the plug-in held: the host may call any slot from inside.
  const NvsRecQueryCb4 onEntries = nvs->m_pfRecQuery4;
  // Both pointers are copied because the members are cleared below, and the queued call may run
  // after that; reading them from nvs at that time would find null.
  const NvsRecQueryCb3 onEnd = nvs->m_pfRecQuery3;
  nvs_OutboxHostCall(nvs, [onEntries, onEnd, queryId, kept, shown, total] {
    if (onEntries) onEntries(queryId, reinterpret_cast<intptr_t>(kept.get()), shown, total);
    if (onEnd) onEnd(0, queryId, NVS_REC_QUERY_END);
    return 0;
  });
  // The query has ended: later answers have nowhere to go.
  nvs->m_pfRecQuery4 = nullptr;
  nvs->m_pfRecQuery3 = nullptr;
  return QXR_OK;
}

}  // namespace qxrmsg

}  // namespace qxravlon
