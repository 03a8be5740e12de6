// The manager's channel record on the 32-bit target: its size and the
// published offsets of its head.
#include "feedbay_internal.h"

static_assert(sizeof(TIpChan) == 16704, "TIpChan is 16,704 bytes");
static_assert(offsetof(TIpChan, m_iChanNo) == 0, "word 0 is the channel number");
static_assert(TIPCHAN_OFF_SETATTR == 4 && TIPCHAN_OFF_GETATTR == 8 && TIPCHAN_OFF_DOCMD == 12 &&
                  TIPCHAN_OFF_GETLOAD == 16 && TIPCHAN_OFF_CALLBACK == 20,
              "published offsets");
