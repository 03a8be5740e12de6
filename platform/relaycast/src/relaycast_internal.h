// Shared between the library's sources: the client loop and log shortcuts.
#ifndef RELAYCAST_INTERNAL_H
#define RELAYCAST_INTERNAL_H

#include <event2/event.h>

#include "relaycast.h"

namespace relaycast {

// The client loop's base, or nullptr while it is not running.
event_base *LoopBase();
// True on the loop thread.
bool OnLoopThread();

}  // namespace relaycast

#define RC_LOG(level, ...) rtsp_log(level, __func__, __LINE__, __VA_ARGS__)

#endif
