// A channel of the ONVIF plug-in built once and put back after each input
// as a fresh one is. Building it per input maps a 600 KiB receive ring per
// input (and unmaps it again), which under ASan costs far more than the
// input itself. Take() copies the channel and its ring after set-up; Back()
// first lets the library free what an input left behind (queued blocks,
// half-read blocks), then restores those bytes. A fresh ring's contents are
// unset, so only its positions are restored.
#ifndef QX_ONVIF_CHANNEL_FIXTURE_H
#define QX_ONVIF_CHANNEL_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/onvif_core.h"

class ChannelSnapshot {
 public:
  void Take(const onvif::TVChan &chan) {
    memcpy(static_cast<void *>(&chan_), &chan, sizeof(chan_));
    ring_ = *chan.m_tRtspConnect.m_ptRing;
  }
  // The caller has released what the library releases for the channel
  // (media buffers, session description, RTSP session).
  void Back(onvif::TVChan *chan) const {
    using onvif::OnvifConnect;
    using onvif::TVChan;
    for (OnvifConnect TVChan::*m : {&TVChan::m_tRtspConnect, &TVChan::m_tVRtpConnect, &TVChan::m_tARtpConnect,
                                    &TVChan::m_tVRtcpConnect, &TVChan::m_tARtcpConnect}) {
      OnvifConnect *c = &(chan->*m);
      const OnvifConnect &then = chan_.*m;
      const bool kept = then.m_tLock.inited && !then.m_iReleased;
      if (kept && (c->m_iReleased || c->m_ptSendFifo != then.m_ptSendFifo || c->m_ptRing != then.m_ptRing)) {
        fprintf(stderr, "a connection of the set-up was released or built again: cannot put it back\n");
        abort();
      }
      if (!c->m_tLock.inited || c->m_iReleased) continue;
      // A connection the input brought up goes away; the set-up's own stay.
      if (!kept) {
        onvif::UnInitConnection(c);
        continue;
      }
      onvif::ConnectionForget(c);
      if (c->m_ptRecvEntry) onvif::data_entry_free(c->m_ptRecvEntry);
      if (c->m_ptSendEntry) onvif::data_entry_free(c->m_ptSendEntry);
      onvif::data_buffer_clean(c->m_ptRecvFifo);
      onvif::data_buffer_clean(c->m_ptSendFifo);
    }
    memcpy(static_cast<void *>(chan), &chan_, sizeof(chan_));
    *chan->m_tRtspConnect.m_ptRing = ring_;
  }

 private:
  onvif::TVChan chan_;
  onvif::cbuf ring_;
};

#endif
