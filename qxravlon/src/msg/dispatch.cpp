// Text-command reception: a command frame from a device is cut into its
// messages, each kept as the last command and run through the parser.
#include <cstring>
#include <mutex>

#include "base/module_state.h"
#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "msg/msg.h"
#include "net/qx_connection.h"
#include "session/session.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"
#include "wire/qxr_secrets.h"

namespace qxravlon {

namespace {

std::mutex g_lastLock;
char g_lastCmd[QXR_MSG_BUF];

void KeepLast(const char *msg) {
  std::lock_guard<std::mutex> g(g_lastLock);
  qxr_MaskSecretsTo(msg, g_lastCmd, sizeof g_lastCmd);
}

// The text after its first TAB, or NULL when it holds none.
const char *AfterField(const char *text) {
  const char *tab = std::strchr(text, '\t');
  return tab ? tab + 1 : nullptr;
}

}  // namespace

void nvs_GetLastCmd(char *out, int size) {
  if (!out || size <= 0) return;
  std::lock_guard<std::mutex> g(g_lastLock);
  std::snprintf(out, static_cast<size_t>(size), "%s", g_lastCmd);
}

int AnalyzeCmd(qx_connection *conn, const char *text, int room, int len) {
  if (!conn || !text) return QXR_OK;
  if (conn->type == QXCONN_DIRECTORY) {
    // Directory replies (device lists) may be long: the device cap does not
    // apply to them.
    QxrFrameParsers &p = qxr_FrameParsers();
    if (len > 0 && p.directoryText) p.directoryText(conn, text, len < room ? len : room);
    return QXR_OK;
  }
  if (len >= QXR_RECV_TEXT_MAX + 1 || len < 0) return QXR_OK;
  NvsItem *nvs = nullptr;
  VideoChannel *chan = nullptr;
  if (conn->type == QXCONN_COMMAND) {
    nvs = conn->owner;
    if (nvs) nvs->m_iHeartCount = 0;
  } else if (conn->type == QXCONN_DATA) {
    chan = conn->channel;
    if (chan) {
      chan->m_iNoDataSecs = 0;
      nvs = chan->m_pNvs;
    }
  } else {
    return QXR_OK;
  }
  if (len <= 0 || !nvs) return QXR_OK;
  char buf[QXR_RECV_TEXT_MAX + 1] = {};
  int n = len < room ? len : room;
  if (n > QXR_RECV_TEXT_MAX) n = QXR_RECV_TEXT_MAX;
  if (n > 0) std::memcpy(buf, text, static_cast<size_t>(n));
  const char *rest = AfterField(buf);
  if (!rest) return QXR_OK;
  if (std::strncmp(rest, "HTTP\t", 5) != 0) {
    rest = AfterField(rest);
    if (!rest) return QXR_OK;
  }
  return DispatchCmdText(nvs, chan, rest, static_cast<int>(std::strlen(rest)));
}

int DispatchCmdText(NvsItem *nvs, VideoChannel *, const char *text, int len) {
  if (!nvs || !text || len > QXR_MSG_BUF - 1) return QXR_OK;
  const char *p = text;
  const char *end = text + strnlen(text, static_cast<size_t>(len));
  char msg[QXR_MSG_BUF];
  for (;;) {
    if (end - p < QXR_MSG_MIN_LEN) return QXR_OK;
    const char *stop = static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), QXR_MSG_END, QXR_MSG_END_LEN));
    if (!stop) return QXR_OK;  // an unterminated rest is dropped
    size_t n = static_cast<size_t>(stop - p);
    std::memcpy(msg, p, n);
    msg[n] = '\0';
    if (std::memchr(msg, '\t', n)) {
      msg[n] = '\t';
      msg[n + 1] = '\0';
    }
    p = stop + QXR_MSG_END_LEN;
    KeepLast(msg);
    if (qxr_TraceOn()) qxr_Trace("<-", nvs->m_cConnectIp, msg);
    if (ppf_RunCommand(nvs_ParserFrame(), msg, nvs) == QXR_CONNECTION_LOST) return QXR_CONNECTION_LOST;
  }
}

}  // namespace qxravlon
