/* The host's configuration getters and services that the base libraries'
 * network, time-zone and system helpers call: channel count, network
 * configuration and IPv6 addresses, the daylight-saving block and its store,
 * the operation log, recording pause and restart, disks, swap settings and
 * the upgrade pause. Every call is recorded (qxhost_test.h); the setters at
 * the end let a test or the host program decide the answers. */
#ifndef QXHOST_SYS_H
#define QXHOST_SYS_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

/* Channels of one kind on the recorder (16 unless set). */
QX_API int Cfg_gChannelNumber(void);

/* ---- network ---- */

#define QXHOST_NET_CARDS 8

/* The recorder's network configuration, as far as the system reads it. */
typedef struct TNetConfig {
  int32_t m_iBonding;    /* 1: the first four ports are bonded as bond0 */
  int32_t m_iSecondBond; /* 1: the further ports are bonded as bond1 */
  uint8_t m_ucMac[QXHOST_NET_CARDS][6]; /* each card's MAC, octets in reverse order */
} TNetConfig;

typedef struct TMediaDevice {
  int32_t m_iNetCardNum; /* network cards of the recorder */
} TMediaDevice;

/* index 0 is the recorder's own record; any other index gives NULL. The
 * records are the host's and live as long as the process. */
QX_API TNetConfig *Cfg_gNetConfig(int index);
QX_API TMediaDevice *Cfg_gMediaDevice(int index);

/* One IPv6 address of an interface and how it was assigned. */
typedef struct TIpv6Address {
  char m_cAddr[64];
  int32_t m_iPrefix; /* prefix length */
  int32_t m_iMethod; /* assignment method, compared with NetGetCurIpv6Method */
} TIpv6Address;

/* Copies up to `max` addresses of the interface into list; the count. */
QX_API int NetDevice_GetIpv6AddressList(const char *interfaceName, TIpv6Address *list, int max);
/* The interface's current assignment method. */
QX_API int NetGetCurIpv6Method(const char *interfaceName);

/* ---- time zone and daylight saving ---- */

/* The host's daylight-saving block. A rule word packs bits 31-24 month - 1,
 * 23-16 week - 1 (week 1..5, 5 = last), 15-8 weekday (0 = Sunday), 7-0
 * hour. */
typedef struct TDaylightConfig {
  int32_t m_iDstEnable;
  int32_t m_iZone; /* zone code, 10000 + signed hhmm */
  uint32_t m_uStart;
  uint32_t m_uEnd;
  int32_t m_iDstMinutes;
} TDaylightConfig;
QX_ASSERT_SIZE32(TDaylightConfig, 20);

QX_API extern TDaylightConfig g_TDaylightConfig;
/* Stores the block in the configuration; 0. */
QX_API int Cfg_sDaylightSaving(const TDaylightConfig *block);
/* The user logged on at the host, or NULL. */
QX_API const char *UKCmd_GetUser(void);
/* One entry of the operation log. */
QX_API int log_Write(int source, int type, int mask, int event, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
/* Pauses and restarts the recording of every channel. */
QX_API int rec_PauseAllFile(void);
QX_API int rec_RestartAllFile(void);
/* The Persian-calendar switch: 1 on, 0 off. */
QX_API int Cfg_GetCalenderEnable(void);

/* ---- disks, swap and upgrades ---- */

#define QXHOST_DISKS 24
#define QXHOST_MNTPATH_OK 1001 /* disk_GetSataMntPath: path given */
#define QXHOST_MNTPATH_SIZE 128

/* Disks present (kind is the host's disk class; 1 = local disks). */
QX_API int disk_GetDiskNum(int kind);
/* State of a disk: 0 absent, 1 unformatted, 2 error, 3 and above usable. */
QX_API int disk_GetState(int disk);
/* Writes the disk's mount path (QXHOST_MNTPATH_SIZE bytes) and answers
 * QXHOST_MNTPATH_OK, or -1. */
QX_API int disk_GetSataMntPath(int disk, int kind, char *path);
/* Swap file size and the used-swap level (MiB) that needs care on stop. */
QX_API int cfg_gSwapMaxsize(void);
QX_API int cfg_gSwapHighLv(void);
/* 0 pauses upgrades of the channels, 1 lets them run again. */
QX_API int qx_cmd_UpgradeSetChnStat(int state);

/* ---- answers of this host layer, for tests and the host program ---- */

/* Back to the start values: 16 channels, no bonding, one network card, no
 * IPv6 addresses, zone 10000 without daylight saving, no user, calendar off,
 * no disks, swap size 512, high level 64. */
QX_API void qxhost_sys_reset(void);
QX_API void qxhost_set_channel_number(int n);
/* Replaces the interface's IPv6 list (n entries) and current method. */
QX_API void qxhost_set_ipv6_addresses(const char *interfaceName, const TIpv6Address *list, int n,
                                      int method);
QX_API void qxhost_set_user(const char *user);
QX_API void qxhost_set_calendar(int on);
/* state 0 removes the disk; mountPath NULL makes its path query fail. */
QX_API void qxhost_set_disk(int disk, int state, const char *mountPath);
QX_API void qxhost_set_swap(int maxSize, int highLevel);

QX_END_DECLS

#endif
