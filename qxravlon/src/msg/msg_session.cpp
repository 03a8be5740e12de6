// Device messages: session and stream-header messages.
// Each row binds a keyword path (after "INNER\t") to its handler.

#include <cstddef>
#include <cstring>

#include "base/qxr_ids.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "device/param.h"
#include "msg/field_map.h"
#include "msg/msg.h"
#include "msg/msg_common.h"
#include "qx_string.h"
#include "wire/qxr_frames.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

constexpr int kTenthLimit = 255;
constexpr int kDefaultVenc = 21;
constexpr int kDhcpFactor = 256;

// A serial-data record with the bytes it points at behind it (a message
// is at most QXR_MSG_BUF bytes, so are its fields).
struct ComReport {
  NvsComData head;
  char bytes[QXR_MSG_BUF];
};

// HEADER: 0 wire, then the stream header (an encoder type of 0 stands for
// the default); 8 the audio sample rate.
constexpr auto kHeaderMap = MapOf<VideoHeaderInfo>({
    QXR_FIELD(VideoHeaderInfo, m_iFrameRate, 1),
    QXR_FIELD(VideoHeaderInfo, m_iWidth, 2),
    QXR_FIELD(VideoHeaderInfo, m_iHeight, 3),
    QXR_FIELD(VideoHeaderInfo, m_iVencType, 4),
});

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// The parameter record of a device channel when the device holds one.
VideoParam *Record(NvsItem *nvs, int chn) {
  if (!nvs->m_pstVidParam || chn < 0 || chn >= nvs->m_iRealVidChnNum) return nullptr;
  return &nvs->m_pstVidParam[chn];
}

}  // namespace

int _Version_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  const char *v = Arg(argv, argc, 0);
  if (!v) {
    QXR_LOGE("Version NULL\n");
    return QXR_ERR_STATE;
  }
  NvsItem *nvs = Item(item);
  qx_strncpy(nvs->m_cVersion, sizeof nvs->m_cVersion, v, sizeof nvs->m_cVersion - 1);
  std::memcpy(nvs->m_cDevVer, nvs->m_cVersion, sizeof nvs->m_cDevVer);
  QXR_LOGI("%s %d m_cDevVer = %s", __func__, __LINE__, nvs->m_cDevVer);
  return QXR_OK;
}

int _Charset_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  const char *name = Arg(argv, argc, 0);
  if (!name) return QXR_ERR_STATE;
  Item(item)->m_iCharset = std::strcmp(name, "GB2312") == 0 ? NVS_CHARSET_GB2312 : NVS_CHARSET_UTF8;
  return QXR_OK;
}

int _CmdID_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  Item(item)->m_iCmdId = ArgInt(argv, argc, 0);
  return QXR_OK;
}

int _gHeart_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  nvs->m_iHeartTime = ArgInt(argv, argc, 0);
  QXR_LOGI("line is %d function is %s ipThis->m_iHeartTime = %d\n", __LINE__, __func__, nvs->m_iHeartTime);
  return QXR_OK;
}

int _Header_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int wire = ArgInt(argv, argc, 0);
  const int n = nvs->m_iChannelNum;
  const bool live = n > 0 && wire >= 0 && wire < 2 * n;
  if (live && ArgInt(argv, argc, 9) > kTenthLimit) {
    QXR_LOGE("");
    return QXR_OK;
  }
  if (!live) return QXR_ERR;
  const int stream = wire < n ? NVS_STREAM_MAIN : NVS_STREAM_SUB;
  const int chn = wire % n;
  VideoChannel *vc = videochannel_search(nvs, chn, stream);
  if (!vc) {
    QXR_LOGE("ipcerr\n");
    return QXR_ERR;
  }
  VideoParam *p = Record(nvs, chn);
  if (p) {
    VideoGroupParam *g = videoparam_group(p, stream);
    // Parsed aside: the stored header never holds the encoder type 0.
    VideoHeaderInfo h{};
    ParseFields(MsgArgs{argv, argc, 0}, kHeaderMap, &h);
    if (h.m_iVencType == 0) h.m_iVencType = kDefaultVenc;
    g->m_VideoHeader = h;
    g->m_iHeight = h.m_iHeight;
    g->m_iWidth = h.m_iWidth;
    g->m_iVencType = h.m_iVencType;
    g->m_iFrameRate = h.m_iFrameRate;
    g->m_stStreamPara = h;
  }
  int result = QXR_ERR;
  if (vc->m_iIpChanNum > 0) {
    result = p ? ReportChnMsg(nvs, wire, NVS_EVENT_CONNECT, MSG_VIDEO_HEADER,
                              RecordOf(videoparam_group(p, stream)->m_VideoHeader))
               : QXR_ERR;
    const int rate = ArgInt(argv, argc, 8);
    if (p) p->m_iAudioSample = rate;
    QXR_LOGI("%s %d iChannnel = %d m_iAudioSample = %d \n", __func__, __LINE__, chn, rate);
    ReportChnParam(nvs, wire, 0xe, rate);
  }
  if (vc->m_iReportStage == 0) vc->m_iReportStage = 1;
  nvs_ForceIFrame(vc);
  return result;
}

int _ComRecv_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  const char *data = Arg(argv, argc, 1);
  if (!data) return QXR_ERR;
  NvsItem *nvs = Item(item);
  // The length the message gives is twice its byte count; the manager
  // reads that many bytes, so it is bounded by the text really there.
  long long claimed = 2LL * ArgInt(argv, argc, 0);
  const long long real = static_cast<long long>(std::strlen(data));
  if (claimed < 0) claimed = 0;
  if (claimed > real) claimed = real;
  if (claimed > QXR_MSG_BUF - 1) claimed = QXR_MSG_BUF - 1;
  // The bytes travel behind their record: a report sent later carries a
  // copy of both, its pointer set to the copied bytes.
  ComReport rec;
  std::memcpy(rec.bytes, data, static_cast<size_t>(claimed));
  rec.bytes[claimed] = '\0';
  rec.head = NvsComData{rec.bytes, static_cast<int32_t>(claimed), ArgInt(argv, argc, 2)};
  ReportValue value(&rec, offsetof(ComReport, bytes) + static_cast<size_t>(claimed) + 1);
  value.InnerPointer(offsetof(NvsComData, m_pData), offsetof(ComReport, bytes));
  int result = QXR_ERR;
  for (int c = 0; c < nvs->m_iChannelNum; ++c) result = ReportChnMsg(nvs, c, NVS_EVENT_SERIAL, 0x500, value);
  return result;
}

int _DhcpReply_handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (!frame || !text || !argv || !item) {
    QXR_LOGE("param error\n");
    return QXR_ERR_ARG;
  }
  NvsItem *nvs = Item(item);
  const int dhcp = ArgInt(argv, argc, 0), wifi = ArgInt(argv, argc, 1);
  QXR_LOGI("%s %d idhcp:%d wifidhcp:%d", __func__, __LINE__, dhcp, wifi);
  static char kNone[] = "";
  int result;
  if (dhcp == 1 || wifi == 1) {
    result = ReportChnMsg(nvs, 0, NVS_EVENT_CONNECT, 0x305, RecordOf(nvs->m_cConnectMac));
    QXR_LOGI("%s,%d: mac:%s", __func__, __LINE__, nvs->m_cConnectMac);
    // The flags are the device's: the word wraps rather than overflows.
    nvs->m_stDevInfo.m_iDhcp =
        static_cast<int32_t>(static_cast<uint32_t>(dhcp) * kDhcpFactor + static_cast<uint32_t>(wifi));
  } else {
    result = ReportChnMsg(nvs, 0, NVS_EVENT_CONNECT, 0x305, RecordOf(kNone));
    QXR_LOGI("%s,%d: mac:0", __func__, __LINE__);
    nvs->m_stDevInfo.m_iDhcp = 0;
  }
  return result;
}

namespace {

const NvsMsgEntry kEntries[] = {
    {"VERSION", 1, _Version_Handle},
    {"CHARSET", 1, _Charset_Handle},
    {"HEADER", 10, _Header_Handle},
    {"COMRECV", 3, _ComRecv_Handle},
    {"CMDID", 1, _CmdID_Handle},
    {"PARAGET\tHEART", 1, _gHeart_Handle},
    {"PARAGET\tDHCP", 2, _DhcpReply_handle},
};

}  // namespace
}  // namespace qxrmsg

const NvsMsgFamily kMsgSession = {"session", qxrmsg::kEntries, sizeof qxrmsg::kEntries / sizeof qxrmsg::kEntries[0]};

}  // namespace qxravlon
