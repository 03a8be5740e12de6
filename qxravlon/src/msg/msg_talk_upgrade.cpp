// Device messages: talk replies and the talk coder list, the firmware
// upgrade exchange (the device pulls the file chunk by chunk), a stream
// connection the device could not serve, and the device-state value.
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/qxr_devcmd.h"
#include "device/device.h"
#include "msg/msg_common.h"
#include "msg/msg_device.h"
#include "net/qx_connection.h"
#include "qx_string.h"

namespace qxravlon {

namespace qxrmsg {

namespace {

// Advances the talk and the firmware upgrade as the device's replies come in, with the state of
// both kept in the NvsItem. An accepted talk goes from state 1 to 2, an error in either state
// takes it back to 0, and a reply that does not fit the state is dropped. In an upgrade the
// device's acceptance is answered with the file length, its requests with chunks, and the finish
// or error message closes the exchange. The channels see progress from 1 to 99, then 100 or 255.
constexpr int kProgressFirst = 1;
// Ceiling while chunks are still being sent; 100 is kept for the device's own finish message. The
// failure value 255 lies outside the percentages and cannot be taken for one.
constexpr int kProgressLast = 99;
constexpr int kProgressDone = 100;
constexpr int kProgressFailed = 255;
constexpr int kDeviceStateCode = 0x57;
constexpr int kMaxByteValue = 255;

NvsItem *Item(void *item) { return static_cast<NvsItem *>(item); }

// A talk reply goes to the channel that owns the talk; one that comes after
// the talk was stopped (no owner any more) to the device's channels.
int TalkReport(NvsItem *nvs, int code) {
  if (nvs->m_pCmdChan) return nvs_ReportOwner(nvs, NVS_EVENT_TALK, code, 0);
  int r = 0;
  // The results are combined by OR, so 0 comes back only if every report returned 0.
  for (int w = 0; w < nvs->m_iChannelNum; ++w) r |= ReportChnMsg(nvs, w, NVS_EVENT_TALK, code, 0);
  return r;
}

// The talk ends on the device's side: the session is given up so that the
// owner (and any other channel) may start again.
void TalkGone(NvsItem *nvs) {
  // Callers report before they call this: once m_pCmdChan is null, TalkReport can no longer find
  // the owner and would tell all channels instead.
  nvs->m_iTalkState = 0;
  nvs->m_iTalkPending = 0;
  nvs->m_pCmdChan = nullptr;
  nvs->m_iTalkEnc = -1;
  nvs->m_iTalkSample = -1;
}

int Progress(NvsItem *nvs, int value) {
  int r = 0;
  for (int w = 0; w < nvs->m_iChannelNum; ++w) r |= ReportChnMsg(nvs, w, NVS_EVENT_UPGRADE, MSG_UPGRADE_PROGRESS, value);
  return r;
}

int UpgradeOk(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *item, int kind) {
  // The timeout is renewed ahead of the checks, so a message that CheckCall rejects renews it too,
  // provided item is set.
  if (item) Item(item)->m_iUpgradeTimeout = NVS_UPGRADE_SECONDS;
  int r = CheckCall(name, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  r = _inner_CmdSendUpgrateLength(nvs, kind);
  if (r != QXR_OK) return r;
  // For this kind channel 0 alone hears of the start; the web upgrade tells every channel. Neither
  // is told when sending the length failed.
  if (kind == NVS_UPGRADE_PRO) return ReportChnMsg(nvs, 0, NVS_EVENT_UPGRADE, MSG_UPGRADE_PROGRESS, kProgressFirst);
  return Progress(nvs, kProgressFirst);
}

int UpgradeChunk(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *item, int repeat) {
  int r = CheckCall(name, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const unsigned index = static_cast<unsigned>(ArgInt(argv, argc, 0));
  r = _inner_CmdSendUpgrateData(nvs, index, repeat);
  if (r != QXR_OK) return r;
  const unsigned total = static_cast<unsigned>(nvs_UpgradeTotal());
  unsigned progress = kProgressLast;
  // Dividing by total + 1 keeps the last chunk below 100: with 50 chunks, index 0 gives 100 / 51 =
  // 1 and index 49 gives 5000 / 51 = 98. With 200 chunks index 0 would give 0 and is raised to 1.
  // An index at or past the total, or a negative one turned large by the cast, reports 99.
  if (index < total) {
    progress = (index + 1) * 100u / (total + 1);
    if (progress < kProgressFirst) progress = kProgressFirst;
  }
  return Progress(nvs, static_cast<int>(progress));
}

int UpgradeEnd(const char *name, ppf_frame *frame, const char *text, char **argv, int argc, void *item, int value) {
  // Cleared ahead of the checks, so the flag drops even if CheckCall rejects the message. The
  // final progress value is reported before nvs_UpgradeEnd is called.
  if (item) Item(item)->m_iUpgradeFlag = 0;
  int r = CheckCall(name, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  QXR_LOGI("%s %d ", name, __LINE__);
  Progress(nvs, value);
  nvs_UpgradeEnd(nvs);
  return QXR_ERR;
}

}  // namespace

// Returns QXR_ERR on every path, so the return value does not tell whether the talk was connected;
// m_iTalkState does.
int _cmd_TalkBeginOk_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (CheckCall(__func__, frame, text, argv, argc, item) != QXR_OK) return QXR_ERR;
  NvsItem *nvs = Item(item);
  if (nvs->m_iTalkState != 1) return QXR_ERR;
  nvs->m_iTalkState = 2;
  TalkReport(nvs, MSG_TALK_CONNECTED);
  return QXR_ERR;
}

int _cmd_TalkBeginError_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (CheckCall(__func__, frame, text, argv, argc, item) != QXR_OK) return QXR_ERR;
  NvsItem *nvs = Item(item);
  if (nvs->m_iTalkState != 1) return QXR_ERR;
  TalkReport(nvs, MSG_TALK_ERROR);
  TalkGone(nvs);
  return QXR_ERR;
}

int _cmd_TalkEnd_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (CheckCall(__func__, frame, text, argv, argc, item) != QXR_OK) return QXR_ERR;
  NvsItem *nvs = Item(item);
  if (nvs->m_iTalkState != 0) return QXR_ERR;
  TalkReport(nvs, MSG_TALK_CLOSED);
  return QXR_ERR;
}

int _cmd_TalkError_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  if (CheckCall(__func__, frame, text, argv, argc, item) != QXR_OK) return QXR_ERR;
  NvsItem *nvs = Item(item);
  if (nvs->m_iTalkState != 2) return QXR_ERR;
  TalkReport(nvs, MSG_TALK_ERROR);
  TalkGone(nvs);
  return QXR_ERR;
}

// Word 2 is the count and the coders start at word 3, each as type and sample rate: "7:16000"
// gives 7 and 16000, a plain "7" gives rate 0. Places past the new count keep their old contents,
// so readers must go by m_iTalkCoderNum.
int _cmd_TalkCoderList_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  int count = ArgInt(argv, argc, 2);
  if (count > NVS_TALK_CODERS - 1) count = NVS_TALK_CODERS;
  // Only the coders the message holds are taken.
  if (count > argc - 3) count = argc - 3;
  if (count < 0) count = 0;
  nvs->m_iTalkCoderNum = count;
  for (int i = 0; i < count; ++i) {
    const char *word = argv[3 + i];
    const char *colon = std::strchr(word, ':');
    NvsTalkCoder c{qx_atoi(word), colon ? qx_atoi(colon + 1) : 0};
    QXR_LOGI("%s(%d): %d, iEncType=%d, iSample=%d\n", __func__, __LINE__, i, c.m_iEncType, c.m_iSample);
    nvs->m_stTalkCoder[i] = c;
  }
  return QXR_OK;
}

int _cmd_ProupGradeOk_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return UpgradeOk(__func__, frame, text, argv, argc, item, NVS_UPGRADE_PRO);
}

int _cmd_WebUpgradeOk_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return UpgradeOk(__func__, frame, text, argv, argc, item, NVS_UPGRADE_WEB);
}

// Sends chunk 0 without reporting progress; the value 1 already went out when the upgrade was
// accepted.
int _cmd_UpgradeFirst_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  return _inner_CmdSendUpgrateData(Item(item), 0, 0);
}

int _cmd_UpgradeNext_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return UpgradeChunk(__func__, frame, text, argv, argc, item, 0);
}

int _cmd_UpgradeRepeat_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return UpgradeChunk(__func__, frame, text, argv, argc, item, 1);
}

int _cmd_UpgradeFinish_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return UpgradeEnd(__func__, frame, text, argv, argc, item, kProgressDone);
}

int _cmd_UpgradeError_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  return UpgradeEnd(__func__, frame, text, argv, argc, item, kProgressFailed);
}

int _cmd_ConnectFailed_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int n = nvs->m_iChannelNum;
  const int wire = ArgInt(argv, argc, 0);
  if (n <= 0 || wire < 0 || wire >= 2 * n) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  VideoChannel *vc = videochannel_search(nvs, wire % n, inner_GetVideoStreamType(wire, n));
  if (!vc) {
    QXR_LOGE("iChannelNo=%d,iStreamType=%d,pVideoChan=%p", wire, inner_GetVideoStreamType(wire, n),
             static_cast<void *>(vc));
    return QXR_ERR_OBJECT;
  }
  if (vc->m_Connect && vc->m_Connect->connection_close) vc->m_Connect->connection_close(vc->m_Connect);
  const int reason = ArgInt(argv, argc, 1);
  // The state is set before the report because the report carries vc->m_iState. Reasons above 4
  // report the state as it stands, and a reason of 0 or less closes the stream without any report
  // from here.
  if (reason == 1 || reason == 2) videochannel_setstate(vc, NVS_CLOSE_LOGGED_ON);
  if (reason == 3 || reason == 4) videochannel_setstate(vc, NVS_CLOSE_LOGGED_OFF);
  if (reason > 0) ReportChnMsg(nvs, wire, NVS_EVENT_CONNECT, MSG_DATA_CLOSED, vc->m_iState);
  // The engine's close of the stream does not report the loss again.
  vc->m_iNoReport = 1;
  return QXR_OK;
}

int _cmd_DeviceState_Handle(ppf_frame *frame, const char *text, char **argv, int argc, void *item) {
  int r = CheckCall(__func__, frame, text, argv, argc, item);
  if (r != QXR_OK) return r;
  NvsItem *nvs = Item(item);
  const int wire = ArgInt(argv, argc, 0);
  if (wire < 0 || wire >= 2 * nvs->m_iChannelNum) {
    QXR_LOGE("iChannelNo=%d,not support", wire);
    return QXR_ERR_STATE;
  }
  // Only messages whose word 1 is 0 are passed on. The value in word 2 is then held to 0 to 255:
  // 300 becomes 255 and -4 becomes 0.
  if (ArgInt(argv, argc, 1) != 0) return QXR_ERR;
  int value = ArgInt(argv, argc, 2);
  value = value < 0 ? 0 : (value > kMaxByteValue ? kMaxByteValue : value);
  return ReportChnParam(nvs, wire, kDeviceStateCode, value);
}

}  // namespace qxrmsg

}  // namespace qxravlon
