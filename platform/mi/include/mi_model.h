/* Controls and state queries of the media interface model, for tests and the
 * host program. Not part of the SoC's interface. */
#ifndef MI_MODEL_H
#define MI_MODEL_H

#include <stdint.h>
#include "mi_media.h"

QX_BEGIN_DECLS

/* Drops every channel, bind, buffer, fault and log entry. */
QX_API void mimodel_reset(void);

/* Call log: one entry per MI call, "NAME(args) = result". */
QX_API int mimodel_log_count(const char *name);              /* NULL: all */
QX_API int mimodel_log_text(int index, char *buf, int size); /* -1 when absent */
/* Index of the first entry at or after `from` whose call is `name`, or -1. */
QX_API int mimodel_log_find(const char *name, int from);
QX_API void mimodel_log_clear(void);

/* The next `count` calls of `name` (for channel/device `id`, -1 any) answer
 * `code` without doing anything. */
QX_API void mimodel_fault(const char *name, int id, int code, int count);

/* Decoding: a held channel keeps its stream data queued (the buffer fills). */
QX_API void mimodel_vdec_hold(int chn, int hold);
/* Waits until every started, unheld decoder has emptied its queue. */
QX_API int mimodel_wait_idle(int timeoutMs);

typedef struct MimodelVdec {
  int created, started, codec, width, height, outWidth, outHeight;
  uint32_t bufSize, queuedBytes;
  int queuedFrames;
  uint32_t framesDecoded, repeatKept;
  int userDepth, totalDepth;
} MimodelVdec;
QX_API int mimodel_vdec_state(int chn, MimodelVdec *state);

typedef struct MimodelDivp {
  int created, started, maxWidth, maxHeight;
  MiRect crop;
  int outWidth, outHeight;
  uint32_t framesOut;
} MimodelDivp;
QX_API int mimodel_divp_state(int chn, MimodelDivp *state);

typedef struct MimodelPort {
  int enabled, paused, hidden, syncMode;
  MiDispPortAttr attr;
  MiRect zoom;
  uint32_t framesShown;
  int steps, clears;
  /* the last shown frame */
  int hasFrame, frameWidth, frameHeight, frameOrigin;
  uint32_t frameSeq;
  uint64_t framePts;
  uint8_t frameLuma; /* top-left luma sample */
} MimodelPort;
/* Layer 0 ports 0..15; layer 1 (picture in picture) ports 0..15, of which
 * port 0 is what binds name as display channel 16 of device 0. Buffers and
 * injections may also name layer 1's ports as device 1, channel 0..15.
 * A port shows the zoom window of each frame, brought back to the frame's
 * size. */
QX_API int mimodel_port_state(int layer, int port, MimodelPort *state);

/* The frame a port shows as 8-bit RGB triples, row by row (ARGB1555 and
 * two-plane YUV frames converted): size must hold width x height x 3 bytes;
 * rgb NULL only reports the size. -1 when the port shows nothing. */
QX_API int mimodel_port_rgb(int layer, int port, uint8_t *rgb, int size, int *width, int *height);
/* Output depth of a decoder or scaler port. */
QX_API int mimodel_port_depth(const MiChnPort *port, int *user, int *total);

typedef struct MimodelDisp {
  int enabled, intfMask, timing;
  int layerBound[2], layerEnabled[2];
  MiDispLayerAttr layer[2];
  MiDispCsc hdmiCsc, vgaCsc;
} MimodelDisp;
QX_API int mimodel_disp_state(int dev, MimodelDisp *state);

/* Who feeds `dst` (0) or -1. */
QX_API int mimodel_bind_source(const MiChnPort *dst, MiChnPort *src);
QX_API int mimodel_bind_count(void);

/* HDMI sink: EDID bytes and whether the read reports them valid, sink kind,
 * and hot-plug events delivered on the model's HDMI thread. */
QX_API void mimodel_hdmi_set_edid(const uint8_t *bytes, uint32_t length, int valid);
QX_API void mimodel_hdmi_set_sink(int connected, int hdmiSupported, int ycbcr444);
QX_API int mimodel_hdmi_hotplug(int event);
QX_API int mimodel_hdmi_wait_events(int timeoutMs); /* 0 when all delivered */
typedef struct MimodelHdmi {
  int initialised, opened, started;
  MiHdmiAttr attr;
  MiHdmiDrvCurrent current;
  uint32_t eventsDelivered;
} MimodelHdmi;
QX_API int mimodel_hdmi_state(MimodelHdmi *state);

/* Memory: blocks alive and mapped. */
QX_API int mimodel_mma_blocks(void);
QX_API int mimodel_mma_maps(void);
QX_API void *mimodel_mma_host(uint64_t phyAddr); /* host address of a physical one */

/* Input buffers: while blocked, GetBuf on any port waits as long as asked
 * (for ever too, until unblocked) and then fails with a time-out. Buffer
 * strides are whole multiples of 16 pixels. */
QX_API void mimodel_inbuf_block(int block);

QX_END_DECLS

#endif
