// Conventions every device-message handler follows: the common argument
// checks, arguments read by position (a position at or past argc reads as
// missing), wire numbers split without dividing by a channel count of 0.
#ifndef QXR_MSG_COMMON_H
#define QXR_MSG_COMMON_H

#include <cstdint>

#include "device/device.h"
#include "device/param.h"
#include "msg/msg.h"

namespace qxravlon {

namespace qxrmsg {

// Steps 1 and 2 of every handler: QXR_ERR_ARG (-2) for a NULL frame, text,
// device or argument vector, QXR_ERR_OBJECT (-3) for a NULL word below
// argc; 0 when the call is usable. Logs with the handler's name.
int CheckCall(const char *handler, ppf_frame *frame, const char *text, char **argv, int argc,
              const void *item);

// Argument i, or NULL when the message has no such argument.
inline const char *Arg(char **argv, int argc, int i) {
  return argv && i >= 0 && i < argc ? argv[i] : nullptr;
}
// Argument i as a number; a missing argument reads as 0.
int ArgInt(char **argv, int argc, int i);

// A value worked out in a wider type from device numbers, held to the
// 32-bit word a record keeps: what no sound device sends ends at INT32_MIN
// or INT32_MAX instead of overflowing.
inline int32_t HoldInt32(long long v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// A wire number split by the device's channel count N: channel = w mod N,
// stream index = w / N; N = 0 never divides (channel 0, stream as for 255
// channels). `ok` is false for a negative wire number.
struct Wire {
  int channel;
  int stream;
  bool ok;
};
Wire SplitWire(const NvsItem *item, int wire);

// The parameter record of device channel `chn` when the device holds one
// (0 <= chn < m_iRealVidChnNum), else NULL: a value for any other channel is
// not stored.
VideoParam *ChannelRecord(NvsItem *item, int chn);

// The common checks and, besides, the device's parameter records: -2
// ("param error") for a device that holds none.
int CheckCallRecords(const char *handler, ppf_frame *frame, const char *text, char **argv, int argc, void *item);

// A channel range argument "first:last" (a missing part reads 0) of the
// range replies: an end of N or more becomes N - 1; a negative end stays as
// sent, for the replies number their values from the first channel even when
// it is not there. Numbers too long for an int count by their sign (they
// saturate), never by their low bits. A count N of 0 or less gives an empty
// range (last < first).
struct Range {
  int first;
  int last;
};
Range ParseRange(const char *arg, int n);

// The same range held to the channels 0 .. N-1 at both ends: a first below 0
// starts at 0, a negative last leaves the range empty. For the day/night
// reply, which gives its first values to the first channel that exists.
Range ParseClampedRange(const char *arg, int n);

// The first channel of a range that can take a value: channels below 0
// store nothing. A handler starts there instead of counting up from a first
// that may be -2147483648.
inline int FirstStored(const Range &r) { return r.first < 0 ? 0 : r.first; }

// Argument position base + step * (c - first) of channel c, for the replies
// that place each channel's values by its distance from the first channel.
// Computed wide; a position outside the message becomes argc (reads missing).
int RangeArgAt(const Range &r, int c, int base, int step, int argc);

// Bit (c - first) mod 32 of a mask that numbers its bits from the range's
// first channel; the distance is computed wide (it passes an int when the
// first is far below 0). For a channel c >= first.
inline int RangeBit(const Range &r, int c) {
  return static_cast<int>((static_cast<long long>(c) - r.first) % 32);
}

// One pass of a range reply: channel c from first to last while c < n and
// the channel's `step` arguments remain, each taking them from *p (which
// then advances by step); `each` gets the channel and its first argument's
// position. The channels below 0 consume their arguments and store nothing:
// they are passed over in one step, so a first of -2147483648 costs no more
// than its arguments.
template <class Each>
void RangePass(const Range &r, int n, int argc, int *p, Each &&each, int step = 1) {
  long long c = r.first;
  if (c < 0) {
    const long long below = ((r.last < 0 ? r.last : -1) - c + 1) * step;
    const long long left = argc > *p ? argc - *p : 0;
    if (below > 0) *p += static_cast<int>(below < left ? below : left);
    c = 0;
  }
  for (; c <= r.last && c < n && *p <= argc - step; ++c, *p += step) each(static_cast<int>(c), *p);
}

// 1 when a wire number names the main or sub stream of one of the device's
// channels (0 <= wire < 2N); never with a channel count of 0.
bool WireInRange(const NvsItem *item, int wire);

// A point word "x:y" (y 0 without colon).
void ParsePoint(const char *word, int32_t *x, int32_t *y);

// 1 when the device writes GB2312 (its texts are converted), else 0.
inline int Charset(const NvsItem *item) { return item->m_iCharset == NVS_CHARSET_GB2312 ? 1 : 0; }

}  // namespace qxrmsg

// The families of device messages, each a table of its own file.
extern const NvsMsgFamily kMsgSession;
extern const NvsMsgFamily kMsgCapability;
extern const NvsMsgFamily kMsgEncoding;
extern const NvsMsgFamily kMsgImage;
extern const NvsMsgFamily kMsgAlarm;
extern const NvsMsgFamily kMsgAlarmNotify;
extern const NvsMsgFamily kMsgCommand;
extern const NvsMsgFamily kMsgUser;
extern const NvsMsgFamily kMsgVca;
extern const NvsMsgFamily kMsgAlert;
extern const NvsMsgFamily kMsgIdentity;

}  // namespace qxravlon

#endif
