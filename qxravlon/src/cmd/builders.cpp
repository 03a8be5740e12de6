// Outgoing commands in the builders' common form: the device's command
// prefix, the keyword path, TAB-separated decimal fields, "\n\n\n", sent on
// the device's command connection. These are the ones the session road
// needs: the key-frame request with its 2-second limiter, and the texts of
// the logon completion (time zone, calendar switch, local time, parameter
// requests).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "cmd/builders.h"
#include "cmd/cmd_text.h"
#include "device/device.h"
#include "net/qx_connection.h"
#include "plugkit/byte_reader.h"
#include "session/session.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace {

constexpr int kTextBuf = 1024;
constexpr int kPlainSendBuf = 1440;
constexpr int kForceIFrameSeconds = 2;
constexpr int kCalendarItem = 0xb00a;
constexpr int kAllChannels = 0x7fffffff;
constexpr int kCalendarOff = 2;
constexpr int kMinParamType = 1000;

// Formats the fields behind "<prefix>\t<path>" and the terminator, and
// sends the text; -3 when it does not fit the buffer.
int SendText(NvsItem *nvs, const char *path, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int SendText(NvsItem *nvs, const char *path, const char *fmt, ...) {
  char buf[kTextBuf];
  int len = std::snprintf(buf, sizeof buf, "%s\t%s", nvs->m_cCmdPrefix, path);
  if (len < 0 || len >= kTextBuf) return QXR_ERR_OBJECT;
  va_list ap;
  va_start(ap, fmt);
  int more = std::vsnprintf(buf + len, sizeof buf - static_cast<size_t>(len), fmt, ap);
  va_end(ap);
  if (more < 0 || len + more >= kTextBuf) return QXR_ERR_OBJECT;
  len += more;
  more = std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%s", QXR_MSG_END);
  if (more < 0 || len + more >= kTextBuf) return QXR_ERR_OBJECT;
  return _inner_SendCmd(nvs->m_CmdConnect, buf, len + more);
}

// The device of a handle that may be sent to, or a refusal code: -2
// without handle, device or command connection; `offline` when it is not
// logged on.
NvsItem *Usable(VideoChannel *vc, int *why, int offline) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan=%p", static_cast<void *>(vc));
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("pNvs->m_iLogonState=%d", nvs->m_iLogonState);
    *why = offline;
    return nullptr;
  }
  return nvs;
}

}  // namespace

int nvs_SendCmd(qx_connection *conn, const char *text, int len) {
  if (!conn || !text || len < 0) {
    QXR_LOGE("senderr\n");
    return -1;
  }
  if (len + QXR_HEAD_LEN >= kPlainSendBuf) {
    QXR_LOGE("_u32SendLength = %d", len + QXR_HEAD_LEN);
    return -2;
  }
  unsigned char buf[kPlainSendBuf] = {};
  plugkit::StoreU32le(buf, QXR_CMD_MAGIC);
  plugkit::StoreU16le(buf + QXR_CMD_LEN_OFFSET, static_cast<uint16_t>(QXR_HEAD_LEN + len));
  plugkit::StoreU16le(buf + QXR_CMD_TEXTLEN_OFFSET, static_cast<uint16_t>(len));
  if (len) std::memcpy(buf + QXR_HEAD_LEN, text, static_cast<size_t>(len));
  if (!conn->connection_send) {
    QXR_LOGE("senderr\n");
    return -3;
  }
  return conn->connection_send(conn, buf, QXR_HEAD_LEN + len) < 0 ? -4 : 0;
}

int nvs_ForceIFrame_inner(VideoChannel *vc) {
  int why = 0;
  NvsItem *nvs = Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why;
  const int n = nvs->m_iChannelNum;
  QXR_LOGI("line : %d function : %s cnt: %d,%d cbuf : %s\n", __LINE__, __func__, vc->m_iForceICount,
           nvs->m_iLogonState, nvs->m_cCmdPrefix);
  int ret = SendText(nvs, "PROXY\tCMD\tFORCE_IFRAME", "\t%d", vc->m_iChan);
  // A main stream also asks for the sub stream of its channel.
  if (vc->m_iChan >= 0 && vc->m_iChan < n) ret = SendText(nvs, "PROXY\tCMD\tFORCE_IFRAME", "\t%d", vc->m_iChan + n);
  vc->m_llLastForceI = qxr_UptimeSec();
  vc->m_iForceICount = 0;
  return ret;
}

int nvs_ForceIFrame(VideoChannel *vc) {
  if (!vc) {
    QXR_LOGE("_pChan:%p ", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  int why = 0;
  NvsItem *nvs = Usable(vc, &why, QXR_ERR_STATE);
  if (!nvs) return why == QXR_ERR_ARG ? QXR_ERR_OBJECT : why;
  const int64_t now = qxr_UptimeSec();
  if (vc->m_llLastForceI != 0 && now - vc->m_llLastForceI < kForceIFrameSeconds) {
    ++vc->m_iForceICount;  // the heartbeat thread sends it later
    return QXR_OK;
  }
  nvs_ForceIFrame_inner(vc);
  return QXR_OK;
}

int nvs_SetTime(VideoChannel *vc, int year, int month, int day, int hour, int minute, int second) {
  int why = 0;
  NvsItem *nvs = Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  return SendText(nvs, "PROXY\tCMD\tSETUPLOCALTIME", "\t%d\t%d\t%d\t%d\t%d\t%d", year, month, day, hour, minute,
                  second);
}

int nvs_SetTimeZone(VideoChannel *vc, int zone) {
  int why = 0;
  NvsItem *nvs = Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  return SendText(nvs, "PROXY\tPARASET\tTIME\tTIMEZONE", "\t%d", zone);
}

int nvs_SetIpcSalorCalender(VideoChannel *vc, int enable) {
  int why = 0;
  NvsItem *nvs = Usable(vc, &why, QXR_ERR_OBJECT);
  if (!nvs) return why;
  const int value = enable == 0 ? kCalendarOff : enable;
  QXR_LOGI("%s %d  cBuf = COMMONENABLE %d %d %d ", __func__, __LINE__, kCalendarItem, kAllChannels, value);
  return SendText(nvs, "PROXY\tPARASET\tCOMMONENABLE", "\t%d\t%d\t%d", kCalendarItem, kAllChannels, value);
}

int nvs_GetCommonParaWithSession(NvsItem *nvs, VideoChannel *vc, int typeId, int x) {
  if (!vc || !nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan=%p", static_cast<void *>(vc));
    return QXR_ERR_ARG;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("pNvs->m_iLogonState=%d", nvs->m_iLogonState);
    return QXR_ERR_OBJECT;
  }
  if (typeId < kMinParamType) {
    QXR_LOGE("_iTypeId=%d", typeId);
    return QXR_ERR_STATE;
  }
  return SendText(nvs, "PROXY\tCMD\tGETPARAM", "\t%d\t%d\t%d", typeId, 0, x);
}

int nvs_SlotSetTime(void *h, int year, int month, int day, int hour, int minute, int second) {
  return qxrcmd::Locked(h, [&](VideoChannel *vc) { return nvs_SetTime(vc, year, month, day, hour, minute, second); });
}

int nvs_SlotSetTimeZone(void *h, int zone) {
  return qxrcmd::Locked(h, [&](VideoChannel *vc) { return nvs_SetTimeZone(vc, zone); });
}

int nvs_SlotForceIFrame(void *h) {
  return qxrcmd::Locked(h, [](VideoChannel *vc) { return nvs_ForceIFrame(vc); });
}

}  // namespace qxravlon
