// The slots that carry what has no slot of its own: channel attributes set
// and read by id, and the command slot (reboot, activation and IP change of
// found cameras, vendor switches, time zone, refresh, version).
#ifndef ONVIF_ATTR_H
#define ONVIF_ATTR_H

namespace onvif {

/* Command ids as the manager passes them on (its channel commands of the
 * same numbers). */
#define NVS_CMD_REBOOT 0xF000A
#define NVS_CMD_CHANGE_IP 0xF000F /* VendorIpChangeRecord (TIpChangeV4) */
#define NVS_CMD_REBOOT2 0xF0010
#define NVS_CMD_DEFAULTS 0xF0013
#define NVS_CMD_REFRESH 0xF00F2
#define NVS_CMD_CHANGE_IPV6 0xF00F3 /* TIpChangeV6 */
#define NVS_CMD_LINK_LOCAL_NAME 0xF00F4 /* text: interface of IPv6 link-local addresses */
#define NVS_CMD_TIME_ZONE 0xF00F6

int nvs_SetAttribute(void *h, int id, void *value);
int nvs_GetAttribute(void *h, int id, void *answer);
/* `h` may be null for the commands that concern no channel. */
int nvs_DoCmd(void *h, int cmd, void *arg);

}  // namespace onvif

#endif
