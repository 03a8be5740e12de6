// Named numbers of the private protocol's wire and of the reports the
// engine makes (the manager's id space; see feedbay_module.h for the shared
// ones).
#ifndef QXR_IDS_H
#define QXR_IDS_H

#include "feedbay_module.h"

namespace qxravlon {

// Frame heads (little-endian first words).
#define QXR_CMD_MAGIC 0xF5EAF5F1u
#define QXR_DATA_MAGIC 0xF9EAF5F1u
#define QXR_DIR_MAGIC 0x000000E1u
#define QXR_HEAD_LEN 20
#define QXR_DIR_PACKET_LEN 176
#define QXR_CMD_LEN_OFFSET 6        // u16 total length of a command frame
#define QXR_CMD_TEXTLEN_OFFSET 18   // u16 text length (sent only)
#define QXR_DATA_LEN_OFFSET 14      // u16 total length of a data frame
#define QXR_DIR_LEN_OFFSET 4        // u32 total length of a directory packet
#define QXR_CMD_MAX_FRAME 2999      // a command frame sent: 20 + text
#define QXR_DATA_MAX_FRAME 1023     // a data frame sent: 20 + payload
#define QXR_WRAP_COPY_LIMIT 1499    // wrapped frames up to this are copied on the stack

// Message texts.
#define QXR_MSG_END "\n\n\n"
#define QXR_MSG_END_LEN 3
#define QXR_RECV_TEXT_MAX 2047     // text taken from a device's command frame
#define QXR_MSG_BUF 2056           // one message and the last-command buffer
#define QXR_MSG_MIN_LEN 11         // a rest shorter than this holds no message

// Reports of the engine (event kind, message id).
#define QXR_MSG_HEART_EXEMPT MSG_HEART_EXEMPT  // 0x308
#define QXR_MSG_LOGON_FAILED MSG_LOGON_FAILED  // 0x309
#define QXR_MSG_DATA_CLOSED MSG_DATA_CLOSED    // 0x30a
#define QXR_MSG_PACK_FAILED MSG_PACK_FAILED    // 0x30b
#define QXR_MSG_DATA_CONNECTING MSG_DATA_CONNECTING  // 0x30c
#define QXR_MSG_SESSION_RESET 0x30f  // kind 1, value 0, per linked stream at a reset
#define QXR_MSG_OSD_TIME 0x111       // kind 1, value: the time-OSD record
#define QXR_PARAM_ABILITY 0x1010     // kind 1, value: a capability record (NvsAbility)
#define QXR_PARAM_C2B_LIST 0x55      // kind 1, value: the light-function list word

// Parameter reports the manager's list does not name (kind 1).
#define QXR_PARAM_TEMPLATE_CURRENT 0x3500  // the current camera template's number
#define QXR_PARAM_TEMPLATE_MAP 0x3502      // the templates' schedule word
#define QXR_PARAM_RECORD_380 0x380         // a 16-word record no device message fills
#define QXR_PARAM_SOLAR_CALENDAR 0x6008
#define QXR_PARAM_CAP_1302 0x1302

// One camera template's entries (kind 1), in the numbering of the camera
// attributes.
#define QXR_CAM_WIDE_DYNAMIC 0x3001
#define QXR_CAM_SHUTTER 0x3004
#define QXR_CAM_GAIN 0x3005
#define QXR_CAM_IMAGE_STYLE 0x3006
#define QXR_CAM_NOISE 0x3008
#define QXR_CAM_BRIGHT_CTRL 0x300c
#define QXR_CAM_WHITE_BALANCE 0x300d
#define QXR_CAM_SCENE_MODE 0x3013
#define QXR_CAM_DAY_NIGHT 0x3016
#define QXR_CAM_SMART_IR 0x3017
#define QXR_CAM_BRIGHTNESS 0x3027
#define QXR_CAM_CONTRAST 0x3028
#define QXR_CAM_SATURATION 0x3029
#define QXR_CAM_CHROMA 0x302a

}  // namespace qxravlon

#endif
