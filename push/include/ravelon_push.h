/* Push-mode plug-in (libqxravlon_push): what a host needs to feed a push
 * channel. The host hands stream data to the channel with the channel
 * command NVS_CMD_PUSH_DATA and a PushData record; each push normally
 * carries one whole frame of the system's frame layout:
 *
 *   [8-byte prefix "NVS\0....", optional, skipped]
 *   32-byte frame header: u32 magic 0x02000000, u32 frame length (header and
 *     payload, without the trailer), u8 frame type at byte 8 (0 key frame),
 *     u32 sequence at byte 12, ...
 *   payload
 *   8-byte trailer: "FEOF", u16 high half, u16 low half of the total pushed
 *     for the frame (prefixes excluded, trailer included), little-endian; a
 *     high half of 0xffff means the total is the low half alone.
 *
 * A frame may also be pushed in pieces; the piece that ends with the trailer
 * completes it. */
#ifndef RAVELON_PUSH_H
#define RAVELON_PUSH_H

#include <stdint.h>
#include "feedbay_module.h"
#include "qx_export.h"

QX_BEGIN_DECLS

/* Argument of NVS_CMD_PUSH_DATA, owned by the caller for the call. */
typedef struct PushData {
  const void *m_pData;
  int32_t m_iLength;
} PushData;
QX_ASSERT_SIZE32(PushData, 8);

#define PUSH_FRAME_MAGIC FRAME_MAGIC
#define PUSH_FRAME_HEADER 32
#define PUSH_TRAILER 8
#define PUSH_PREFIX 8
#define PUSH_MAX_FRAME (2 * 1024 * 1024) /* bytes a slot assembles at most */
#define PUSH_SLOTS 32
/* The host channel whose P-frames may skip sequence numbers. */
#define PUSH_UNCHECKED_CHANNEL 10000

/* Results of a push. */
#define PUSH_OK 0
#define PUSH_ERR_NO_CHANNEL (-1)  /* no channel on the slot, or a NULL argument */
#define PUSH_ERR_SHORT (-4)       /* a prefix longer than the push */
#define PUSH_ERR_RESYNC (-5)      /* refused until a key frame starts */
#define PUSH_ERR_TOTAL (-6)       /* the trailer's total differs from what was pushed */
#define PUSH_ERR_FRAME (-9)       /* bad header, header sizes, or sequence */
#define PUSH_ERR_TOO_LONG (-10)   /* the frame exceeds PUSH_MAX_FRAME */

QX_END_DECLS

#endif
