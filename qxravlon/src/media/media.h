// The media path: data frames into frame packages for the manager, and
// pictures.
#ifndef QXR_MEDIA_H
#define QXR_MEDIA_H

#include "device/device.h"

namespace qxravlon {

#define NVS_MAX_PIECE 0x200000       // a data piece above this is refused
#define NVS_BIG_PIECE 0x100000       // a data piece above this is logged
#define NVS_MAX_FRAME 0x200000       // frame and video size limit of a header
#define NVS_PIC_MAX_PIECES 1440      // a picture ends after this many pieces
void ReportChanData(VideoChannel *vc, void *pkg, int len, int frameType);
int nvs_ReportPicHeader(VideoChannel *vc, const void *header);

// A playback piece to the session's data callback (a copy, once the work
// lock is let go); its non-zero answer ends the session then (cmd/). 0.
int nvs_VodData(VideoChannel *vc, const void *data, int len);

}  // namespace qxravlon

#endif
