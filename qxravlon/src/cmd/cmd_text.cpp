/*
 * Assembles one device command in a fixed buffer and sends it whole or not at all. The constructor
 * writes prefix and path, the field methods add to them through Append, and Send puts the
 * terminator on. The first refusal stays in status_: later pieces are then ignored and Send
 * returns that code without sending, so callers can chain fields and check once. Present and
 * Usable are the checks a caller makes before building a text.
 */
#include "cmd/cmd_text.h"

#include <cstdio>
#include <cstring>

#include "base/qxr_log.h"
#include "base/results.h"
#include "device/device.h"
#include "qx_string.h"
#include "wire/qxr_frames.h"
#include "base/qxr_ids.h"

namespace qxravlon {

namespace qxrcmd {

int ToDevice(const NvsItem *nvs, const char *text, char *buf, int bufSize, int size) {
  // The zero fill terminates buf, as at most bufSize - 1 bytes are copied over it; bufSize must be
  // at least 1.
  std::memset(buf, 0, static_cast<size_t>(bufSize));
  std::memcpy(buf, text, strnlen(text, static_cast<size_t>(bufSize) - 1));
  if (nvs->m_iCharset != NVS_CHARSET_GB2312) return -1;
  return qx_TextUtf8ToGB2312(1, buf, size < bufSize ? size : bufSize);
}

bool TextFieldOk(const char *text) { return text && std::strpbrk(text, "\t\r\n") == nullptr; }

CmdText::CmdText(const NvsItem *nvs, const char *path, int cap)
    : cap_(cap > 0 && cap < kTextBufMax ? static_cast<size_t>(cap) : sizeof buf_) {
  buf_[0] = '\0';
  Append(nvs->m_cCmdPrefix, std::strlen(nvs->m_cCmdPrefix));
  Append("\t", 1);
  Append(path, std::strlen(path));
}

// A piece goes in whole or leaves the text unchanged. With a cap of 1024 the fields can reach 1020
// characters, since 1020 + 3 is still below 1024.
bool CmdText::Append(const char *piece, size_t n) {
  if (status_ != QXR_OK) return false;
  // Room is kept for the terminator and the NUL.
  if (len_ + n + QXR_MSG_END_LEN >= cap_) {
    status_ = QXR_ERR_OBJECT;
    return false;
  }
  std::memcpy(buf_ + len_, piece, n);
  len_ += n;
  buf_[len_] = '\0';
  return true;
}

CmdText &CmdText::Int(int v) {
  char field[16];
  int n = std::snprintf(field, sizeof field, "\t%d", v);
  Append(field, static_cast<size_t>(n));
  return *this;
}

CmdText &CmdText::Int64(long long v) {
  char field[24];
  int n = std::snprintf(field, sizeof field, "\t%lld", v);
  Append(field, static_cast<size_t>(n));
  return *this;
}

CmdText &CmdText::Pair(int a, int b) {
  char field[32];
  int n = std::snprintf(field, sizeof field, "\t%d:%d", a, b);
  Append(field, static_cast<size_t>(n));
  return *this;
}

CmdText &CmdText::Raw(const char *piece) {
  Append(piece, std::strlen(piece));
  return *this;
}

CmdText &CmdText::Text(const char *text) {
  if (status_ != QXR_OK) return *this;
  if (!TextFieldOk(text)) {
    QXR_LOGE("text field refused (TAB, CR or LF)");
    status_ = QXR_ERR_ARG;
    return *this;
  }
  // If the TAB fits but the text does not, the second Append sets the refusal, so the half-built
  // field is not sent.
  Append("\t", 1);
  Append(text, std::strlen(text));
  return *this;
}

int CmdText::Send(NvsItem *nvs) {
  if (status_ != QXR_OK) {
    if (status_ == QXR_ERR_OBJECT) QXR_LOGE("text longer than %zu bytes refused", cap_ - 1);
    return status_;
  }
  // Copies the three newlines and their NUL; the room Append kept back makes this fit.
  std::memcpy(buf_ + len_, QXR_MSG_END, QXR_MSG_END_LEN + 1);
  int r = _inner_SendCmd(nvs->m_CmdConnect, buf_, static_cast<int>(len_ + QXR_MSG_END_LEN));
  buf_[len_] = '\0';  // text() stays the fields, for the logs
  return r;
}

NvsItem *Present(VideoChannel *vc) {
  NvsItem *nvs = vc ? vc->m_pNvs : nullptr;
  if (!nvs || !nvs->m_CmdConnect) {
    QXR_LOGE("pChan:%p pNvs:%p", static_cast<void *>(vc), static_cast<void *>(nvs));
    return nullptr;
  }
  return nvs;
}

NvsItem *Usable(VideoChannel *vc, int *why, int offline) {
  NvsItem *nvs = Present(vc);
  if (!nvs) {
    *why = QXR_ERR_ARG;
    return nullptr;
  }
  if (nvs->m_iLogonState != LOGON_SUCCESS) {
    QXR_LOGE("LogonState:%d", nvs->m_iLogonState);
    *why = offline;
    return nullptr;
  }
  return nvs;
}

}  // namespace qxrcmd

}  // namespace qxravlon
