// Reports of the plug-in to the manager: every report goes through
// SendParamToIpChan with the channels bound to the reporting stream.
#ifndef ONVIF_REPORT_H
#define ONVIF_REPORT_H

#include <stdint.h>

#include "plugin/onvif_types.h"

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
int SendParamToIpChan(TVChan *chan, int eventType, int msgId, void *param);

/* Marks this thread as inside a call to the manager (a report or a
 * picture) for the call's length: a manager that answers by calling a slot
 * back does so on this thread, under the locks the call was made with. */
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall &) = delete;
  HostCall &operator=(const HostCall &) = delete;
};
/* Takes a stream object's lock for a slot. Called back from inside a call
 * to the manager, the thread may hold another stream's lock already (its
 * sub stream's, another device's): the lock is then only tried, and a busy
 * stream refuses the slot, so no stream's lock is awaited out of the order
 * main, then sub. False when not taken. The same for a row's lock, which the
 * logon holds across its exchanges. */
bool SlotLock(Guard *lock);
inline bool SlotLock(TVChan *chan) { return chan && SlotLock(&chan->m_tLock); }
/* SlotLock for a scope. */
class SlotHold {
 public:
  explicit SlotHold(Guard *lock) : lock_(lock), held_(SlotLock(lock)) {}
  explicit SlotHold(TVChan *chan) : SlotHold(chan ? &chan->m_tLock : nullptr) {}
  ~SlotHold() {
    if (held_) GuardUnlock(lock_);
  }
  bool held() const { return held_; }
  SlotHold(const SlotHold &) = delete;
  SlotHold &operator=(const SlotHold &) = delete;

 private:
  Guard *lock_;
  bool held_;
};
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
