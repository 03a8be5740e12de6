// The manager's channel record on the 32-bit target: its size and the
// published offsets of its head.
#include "feedbay_internal.h"

static_assert(sizeof(TIpChan) == 16704, "TIpChan is 16,704 bytes");
static_assert(offsetof(TIpChan, m_iChanNo) == 0, "word 0 is the channel number");
static_assert(TIPCHAN_OFF_SETATTR == 4 && TIPCHAN_OFF_GETATTR == 8 && TIPCHAN_OFF_DOCMD == 12 &&
                  TIPCHAN_OFF_GETLOAD == 16 && TIPCHAN_OFF_CALLBACK == 20,
              "published offsets");
// Words of 64 bits stay single accesses on the 32-bit target.
static_assert(offsetof(TIpChan, m_llStatSecond) % 8 == 0 && offsetof(TIpChan, m_llTalkDeadline) % 8 == 0,
              "64-bit shared words on 8-byte boundaries");
