// The analytics and smart-alert sections of the full report. The full
// report itself (SendAllParamToAll) is declared in session/session.h, where
// the receive worker that runs it sees it.
#ifndef QXR_REPORT_H
#define QXR_REPORT_H

#include "device/device.h"

namespace qxravlon {

// The analytics and smart-alert sections of the full report: every value
// of the channel's stores, to `target` alone (every channel of the stream
// for NULL). -2 to -5 for a missing stream, channel, device or record.
int Vca_SendAllParamToAll(TIpChan *target, VideoChannel *vc);
int SAlert_SendAllParamToAll(TIpChan *target, VideoChannel *vc);

}  // namespace qxravlon

#endif
