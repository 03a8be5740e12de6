/* A run-time print channel: the record libloglane's registry creates
 * (RtMsgEx_Reg) and libqorvex's printer writes, with its flag bits; kept
 * here so that neither library includes the other's headers. */
#ifndef QX_RTCHANNEL_H
#define QX_RTCHANNEL_H

#include <pthread.h>
#include <stddef.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* A 64 KiB text ring inside one zeroed 0x20020-byte
 * allocation. */
#define RTMSGEX_TEXT_USED 65536
#define RTMSGEX_FLAG_WRAPPED 0 /* bit 0: the ring has wrapped */
#define RTMSGEX_FLAG_WRAP 1    /* bit 1: wrapping is allowed */
typedef struct RtMsgExChannel {
  pthread_mutex_t m_tMutex;
  int m_iFlag;
  int m_iPos;
  char m_strText[131072];
} RtMsgExChannel;
QX_ASSERT_SIZE32(RtMsgExChannel, 0x20020);

/* Flag bit 0 or 1 of a channel; 0 for NULL or any other bit. */
static inline int qx_rtchannel_flag(const RtMsgExChannel *channel, int bit) {
  if (channel == NULL || (bit != 0 && bit != 1)) return 0;
  return (channel->m_iFlag >> bit) & 1;
}

/* Sets or clears flag bit 0 or 1; nothing for NULL or any other bit. */
static inline void qx_rtchannel_set_flag(RtMsgExChannel *channel, int bit, int on) {
  if (channel == NULL || (bit != 0 && bit != 1)) return;
  if (on)
    channel->m_iFlag |= 1 << bit;
  else
    channel->m_iFlag &= ~(1 << bit);
}

QX_END_DECLS

#endif
