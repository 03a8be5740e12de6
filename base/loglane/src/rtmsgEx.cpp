// Run-time print channels: created here, written and read by libqorvex.
#define QX_SRC "src/rtmsgEx"
#include <cstring>
#include <mutex>

#include "qx_assert.h"
#include "qx_dvrmem.h"
#include "qx_log.h"
#include "rt_print.h"
#include "rtmsg.h"

namespace {
// Sets up a channel in a free slot and registers the given name with the dump function of that
// same slot. The caller gets back a number from 1 up, or a negative code on failure. The two flag
// functions only forward to the qx_rtchannel calls.
std::mutex g_channelLock;  // find and insert a slot as one step

int (*const kDumps[RT_CHANNELS])(char *, int) = {get_msg0, get_msg1, get_msg2, get_msg3,
                                                 get_msg4, get_msg5, get_msg6, get_msg7};
}  // namespace

int RtMsgEx_Reg(const char *_strName, int wrapFlag) {
  QX_CHECK(_strName != NULL, -1);
  int slot;
  {
    std::lock_guard<std::mutex> g(g_channelLock);
    slot = find_empty_pointer();
    if (slot < 0) {
      if (qx_GetLogmanEnable())
        qx_printftomem(nullptr, "rtmsg", QX_LOG_ERROR, "Error. -[%s:%d]-find_empty_pointer",
                       __func__, __LINE__);
      return -10;
    }
    auto *ch = static_cast<RtMsgExChannel *>(dvrMalloc(sizeof(RtMsgExChannel), QX_SRC, __LINE__));
    if (ch == nullptr) {
      if (qx_GetLogmanEnable())
        qx_printftomem(nullptr, "rtmsg", QX_LOG_ERROR, "Error. -[%s:%d]-malloc", __func__,
                       __LINE__);
      return -11;
    }
    std::memset(ch, 0, sizeof *ch);
    pthread_mutex_init(&ch->m_tMutex, nullptr);
    if (wrapFlag) RtMsgEx_sFlag(ch, RTMSGEX_FLAG_WRAP, 1);
    // Done last, when the channel is zeroed and its mutex and wrap flag are set, so the slot never
    // points to a half-built channel.
    insert_global_pointer(slot, ch);
  }
  // Slot 2 goes with get_msg2 and returns 3.
  RtMsg_Reg(_strName, kDumps[slot]);
  return slot + 1;
}

int RtMsgEx_gFlag(RtMsgExChannel *channel, int bit) { return qx_rtchannel_flag(channel, bit); }

void RtMsgEx_sFlag(RtMsgExChannel *channel, int bit, int on) { qx_rtchannel_set_flag(channel, bit, on); }
