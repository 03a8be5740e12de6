// The common form of every outgoing setting or command: the device's
// command prefix, the keyword path, TAB-separated fields, "\n\n\n", in one
// buffer, sent on the device's command connection. A host text that holds
// TAB, CR or LF would shift fields or start another command on the device:
// it is refused, never sent. A text that does not fit the buffer is refused
// whole, never cut (a cut text loses its terminator).
#ifndef QXR_CMD_TEXT_H
#define QXR_CMD_TEXT_H

#include <cstddef>

#include "base/results.h"
#include "device/device.h"

namespace qxravlon {

namespace qxrcmd {

constexpr int kTextBuf = 1024;
constexpr int kTextBufMax = 1440;  // the corridor-zoom text's buffer
constexpr unsigned kStream2Bit = 0x80000000u;  // bit 31 of a value: the second stream

// The value without its second-stream bit.
inline int Plain(int v) { return static_cast<int>(static_cast<unsigned>(v) & ~kStream2Bit); }
inline bool Second(int v) { return (static_cast<unsigned>(v) & kStream2Bit) != 0; }

// A host text for the device: at most bufSize - 1 bytes into buf, converted
// to GB2312 (within `size` bytes) when the device writes it. The
// conversion's result, or -1 when nothing was converted.
int ToDevice(const NvsItem *nvs, const char *text, char *buf, int bufSize, int size);

// 1 when a host text may go into a field: no TAB, CR or LF.
bool TextFieldOk(const char *text);

class CmdText {
 public:
  // "<prefix>\t<path>" of the device, in a buffer of `cap` bytes (at most
  // kTextBufMax).
  CmdText(const NvsItem *nvs, const char *path, int cap = kTextBuf);
  CmdText &Int(int v);
  CmdText &Int64(long long v);
  // A host text as one field; refused when it holds TAB, CR or LF.
  CmdText &Text(const char *text);
  // Two numbers joined by a colon in one field ("17:17").
  CmdText &Pair(int a, int b);
  // Our own text as it stands (separators included); never host text.
  CmdText &Raw(const char *piece);
  // QXR_OK, QXR_ERR_ARG for a refused text, QXR_ERR_OBJECT when the text
  // (with its terminator) would not fit.
  int Status() const { return status_; }
  // Adds the terminator and sends on the device's command connection;
  // the refusal when the text is not whole.
  int Send(NvsItem *nvs);
  const char *text() const { return buf_; }

 private:
  bool Append(const char *piece, size_t n);
  char buf_[kTextBufMax];
  size_t cap_;
  size_t len_ = 0;
  int status_ = QXR_OK;
};

// The device of a handle that may be sent to, else NULL with the refusal in
// *why: QXR_ERR_ARG without handle, device or command connection;
// `offline` when the device is not logged on.
NvsItem *Usable(VideoChannel *vc, int *why, int offline);
// Only the first check of Usable: handle, device and command connection.
NvsItem *Present(VideoChannel *vc);

// Runs a slot body under the work lock of the device the stream belongs
// to, so that the state thread cannot give the command connection back (and
// hand it to another device) while the text goes out, nor the stream record
// be released and taken again, by another device or the same one. What the
// body reports goes out after the lock is let go. `refused` without handle
// or device (a released stream has none).
template <typename F>
int Locked(void *h, F body, int refused = QXR_ERR_ARG) {
  VideoChannel *vc = static_cast<VideoChannel *>(h);
  NvsItem *nvs = videochannel_lockowner(vc);
  if (!nvs) return refused;
  int ret = body(vc);
  nvs_NoteNetCost(nvs);
  nvs_WorkUnlock(nvs);
  return ret;
}

}  // namespace qxrcmd

}  // namespace qxravlon

#endif
