// Reports of the plug-in to the manager: every report goes through
// SendParamToIpChan with the channels bound to the reporting stream, every
// frame through SendFrameToIpChan.
#ifndef ONVIF_REPORT_H
#define ONVIF_REPORT_H

#include <stdint.h>

#include "feedbay_module.h"
#include "plugin/onvif_types.h"

namespace plugkit {
class ReportGate;
}

namespace onvif {

typedef int (*OnvifEventCb)(struct TIpChan **chans, int count, int kind, int msgId, void *msg);
/* The manager's event callback (set by Init; tests set it directly). */
void OnvifSetEventCb(OnvifEventCb cb);
OnvifEventCb OnvifGetEventCb(void);

/* The manager channels bound to the object, copied under the bind lock
 * into list (room for ONVIF_MAX_BOUND); answers their count. */
int CopyBoundList(TVChan *chan, struct TIpChan **list);
/* Manager channels bound to the object, read under the bound list's lock
 * (the object's own lock is not needed). */
int BoundCount(TVChan *chan);
/* Whether the manager channel is bound to the object. */
bool IsBound(TVChan *chan, struct TIpChan *ipChan);

/* Every call into the manager about a stream (report or frame) passes the
 * stream's gate: it enters before it copies the bound channels and leaves
 * once the manager's callback has returned, so that a disconnect, which
 * unbinds and then drains the gate, knows no call of another thread still
 * names the channel it unbound. Made on first use; never freed. */
plugkit::ReportGate &ChanGate(TVChan *chan);

/* A call into the manager never goes out while the thread holds a guard of
 * the plug-in (a stream, a row, a connection): the manager answers by
 * calling the host, which may call any slot back, on this thread or another,
 * and slots wait for those guards. A report or frame made meanwhile is
 * copied, with the channels bound at that moment, and goes out once the
 * thread has let go of its last guard (each to those of the channels still
 * bound by the same binding), in the order made. */
int SendParamToIpChan(TVChan *chan, int eventType, int msgId, void *param);
/* A finished frame (a package of the host's hub) to the stream's bound
 * channels through the data callback; answers the number of channels bound.
 * One kept for later holds a reference on the package until it has gone. */
int SendFrameToIpChan(TVChan *chan, cbData cb, void *package, int length, int frameType, const MediaPackOps *ops);
/* Runs fn(arg) with no guard held: at once, or in turn with the reports
 * kept for later, once the thread lets go of its last guard. */
void AfterGuards(void (*fn)(void *), void *arg);

/* A question to the manager whose answer the caller needs (the bit-rate
 * admission) cannot wait until the caller's guards are let go. While this
 * is in scope on a thread that holds the stream's lock and no other guard,
 * such a question about the stream lets go of the lock, asks, and takes the
 * lock again; a stream reset meanwhile (perhaps bound to another camera by
 * now) turns the answer into a refusal. Asked holding anything else, the
 * question is refused. */
class QuestionScope {
 public:
  explicit QuestionScope(TVChan *chan);
  ~QuestionScope();
  QuestionScope(const QuestionScope &) = delete;
  QuestionScope &operator=(const QuestionScope &) = delete;

 private:
  TVChan *prev_;
};

/* To every object of the device with channels bound, each through its gate. */
int SendParamToAllChan(TNvsCtrl *nvs, int eventType, int msgId, void *param);
/* Integer values travel in the pointer argument. */
#define ONVIF_VAL(v) reinterpret_cast<void *>(static_cast<intptr_t>(v))
int TruncationString(char *text);

/* Capability record of message 0x1010. */
typedef struct FuncAbilityMsg {
  int channel;
  int ifunc_atype;
  int ifunc_btype;
  char cparam[32];
} FuncAbilityMsg;

/* The 20-byte refresh record of message 0x17. */
typedef struct ChnRefreshRecord {
  uint32_t m_u32VideoSize;
  uint8_t m_u8FrameRate;
  uint8_t m_iIFrameRate;
  uint8_t m_u8VideoQuality;
  uint8_t m_u8Reserved;
  uint32_t m_u32EncodeType;
  uint32_t m_u32BitRate;
  uint8_t m_u8MediaType;
  uint8_t m_u8Reserved2[3];
} ChnRefreshRecord;

int SendCapToAllChan(TNvsCtrl *nvs, FuncAbilityMsg *record);
int onvif_SendCapbility(TVChan *chan);
int SendAllParamToIpChan(TVChan *chan, int mode);
int CheckVideoParamDefaults(TVChan *chan);
/* The refresh record of a stream's parameters, fields cut to their width. */
void FillRefreshRecord(const TVideoParam *v, ChnRefreshRecord *r);
/* Pool job: re-reads the encoder of a stream and its sub stream and reports
 * both records (0x17, 0x100017); clears m_iRefreshPid at the end. */
void *onvif_chn_refresh_thread(void *chan);
/* The sub-stream object of the same camera channel, or NULL. */
TVChan *GetSubVChannel(TVChan *chan);
/* Parameter callback of a Seetong session: 0 capability bits (in the
 * pointer), 1 light record (3 ints), 2 human-detection record (4 ints). */
int SetSeeTongParamCbk(int dataType, TNvsCtrl *nvs, void *data);

}  // namespace onvif

#endif
