/* GUI transport: byte pipes and status blocks that the host application and
 * the GUI process share through System V shared memory and semaphores.
 *
 * Both processes attach the same segments, so the layout below is an
 * interface between processes: every field is a fixed little-endian 32-bit
 * word (no pointers), and the records have the same bytes in a 64-bit
 * process and on the 32-bit target.
 *
 * Keys: ftok("guibmp/main/alarmSetting_1.bmp", id) relative to the working
 * directory, id 'a' main segment, 'b' its semaphores, 'c' extra segment,
 * 'd' its semaphores. Segments and semaphore sets are created with mode 0660
 * (owner and group; the group is a setting, GuiTxSetGroup). A process that
 * attaches an existing segment checks its size and magic and refuses one that
 * is not a GUI transport segment.
 *
 * Handles: 0..7 server ends and 8..15 client ends of the main segment's
 * pipes; 16..23 and 24..31 the same in the extra segment. Time-outs are in
 * seconds of the uptime clock (Reg_UK_get_uptime); GUITX_WAIT_FOREVER waits
 * without limit. No call takes a lock; one handle must not be used from two
 * threads at once. */
#ifndef PANELBUS_H
#define PANELBUS_H

#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define GUITX_MAGIC 0x0132691aU
#define GUITX_SHM_SIZE 38360
#define GUITX_EXSHM_SIZE 33416
#define GUITX_KEY_PATH "guibmp/main/alarmSetting_1.bmp"
#define GUITX_PIPES 8      /* pipes per segment */
#define GUITX_ENDS 16      /* descriptors (and rings, and semaphores) per segment */
#define GUITX_RING_DATA 2048
#define GUITX_WAIT_FOREVER 0x7FFFF000

/* Ring and end states. */
#define GUITX_STATE_OPEN 1
#define GUITX_STATE_CLOSED 2        /* not yet connected, or closed */
#define GUITX_STATE_RESET 3         /* this side asked for a reset */
#define GUITX_STATE_RESET_PEER (-3) /* the other side asked for one */

/* One end of a pipe. The ring fields are indices into the segment's rings
 * (not addresses: the segment sits at different addresses in the two
 * processes). Server end i writes ring 8 + i and reads ring i; client end
 * 8 + i writes ring i and reads ring 8 + i. A client end stores only its
 * open flag and its rings. */
typedef struct GuiTxSlot {
  int32_t m_iOpen;      /* 1 open, 0 closed */
  int32_t m_iKey;
  int32_t m_iId;        /* the server end's */
  int32_t m_iWriters;   /* writers in progress; a reset waits while positive */
  uint32_t m_u32WriteRing;
  uint32_t m_u32ReadRing;
} GuiTxSlot;

/* A linear ring: the writer appends at the write offset until 2048; once the
 * reader has consumed all 2048 bytes it sets both offsets to 0. */
typedef struct GuiTxRing {
  int32_t m_iRcvState;
  int32_t m_iSndState;
  int32_t m_iReadOff;
  int32_t m_iWriteOff;
  unsigned char m_data[GUITX_RING_DATA];
} GuiTxRing;

#define GUITX_VIDEO_STA_SIZE 128
#define GUITX_ALARM_STA_SIZE 136
#define GUITX_SYS_STATUS_SIZE 4168
#define GUITX_PRIVATE_SIZE 512

/* Words of the GUI system status block (byte offsets; the two last are not
 * aligned, so read and write them byte-wise or with memcpy). */
#define GUITX_SYS_WORD12 12
#define GUITX_SYS_COPY_CANCEL 1523 /* 32-bit: 256 cancel the running copy, 0 none */
#define GUITX_SYS_PIPE_BITMAP 1563 /* 16-bit: bit h when main handle h was opened */

typedef struct GuiTxShm {
  uint32_t m_u32Magic;
  uint32_t m_u32Zero;
  GuiTxSlot m_tSlot[GUITX_ENDS];
  GuiTxRing m_tRing[GUITX_ENDS];
  /* Main segment only: */
  unsigned char m_dvrVideoSta[GUITX_VIDEO_STA_SIZE];
  unsigned char m_dvrAlarmSta[GUITX_ALARM_STA_SIZE];
  unsigned char m_guiSysStatus[GUITX_SYS_STATUS_SIZE];
  unsigned char m_guiPrivate[GUITX_PRIVATE_SIZE];
} GuiTxShm;

#define GUITX_OFF_SLOTS 8
#define GUITX_OFF_RINGS 392
#define GUITX_OFF_VIDEO_STA 33416
#define GUITX_OFF_ALARM_STA 33544
#define GUITX_OFF_SYS_STATUS 33680
#define GUITX_OFF_PRIVATE 37848

#ifdef __cplusplus
static_assert(sizeof(GuiTxSlot) == 24, "GuiTxSlot is 24 bytes");
static_assert(sizeof(GuiTxRing) == 2064, "GuiTxRing is 2064 bytes");
static_assert(sizeof(GuiTxShm) == GUITX_SHM_SIZE, "GuiTxShm is 38360 bytes");
#else
_Static_assert(sizeof(GuiTxSlot) == 24, "GuiTxSlot is 24 bytes");
_Static_assert(sizeof(GuiTxRing) == 2064, "GuiTxRing is 2064 bytes");
_Static_assert(sizeof(GuiTxShm) == GUITX_SHM_SIZE, "GuiTxShm is 38360 bytes");
#endif

/* Status blocks in the main segment; NULL until GuiTxInit has attached it
 * (and again after GuiTxUninit). */
QX_API extern void *g_ptDvrVideoStaForGui;
QX_API extern void *g_ptDvrAlarmStaForGui;
QX_API extern void *g_ptGuiSysStatus;
QX_API extern void *g_pGuiPrivateData;
/* Storage for the host's own blocks; the library never sets them. */
QX_API extern void *g_ptChnStatusMem;
QX_API extern void *g_ptChnNoVideoSta;
QX_API extern void *g_ptChnWiFiSta;
QX_API extern void *g_pVcaAlmStatus;
QX_API extern void *g_pAlarmStatusForPlat;
QX_API extern void *g_ptPreTargetMsg;
QX_API extern void *g_ptChnFaceDiscernSta;
QX_API extern void *g_pVcaAlmStatusV2;
QX_API extern void *g_pAlarmStatusMem;
QX_API extern void *g_ptChnAuthorityMem;
QX_API extern void *g_pVideoStatusMem;
QX_API extern void *g_ptLifeWaveData;
QX_API extern void *g_ptChnNoVideoStaCause;

/* Attaches the main segment, or creates it (cleared, with a set of 16
 * semaphores) when it does not exist; sets the four status pointers. 0, or
 * -1 when no key, no segment, no attachment can be had or the segment found
 * is not ours. Without a semaphore set the pipes work by polling. */
QX_API int GuiTxInit(void);
/* The same for the extra segment (handles 16..31; no status blocks). */
QX_API int GuiTxExInit(void);
/* Detach and mark the segment for removal: the result of shmctl(IPC_RMID),
 * or -1 when it was not attached. Semaphore sets stay. */
QX_API int GuiTxUninit(void);
QX_API int GuiTxExUninit(void);

/* Group given to segments and semaphore sets this process creates from now
 * on; -1 (the default) keeps the creating process's group. */
QX_API void GuiTxSetGroup(int gid);

/* Server end of a pipe: 0..7 (highest free descriptor first), or -1 when the
 * segment is missing, a server end with this key and id is open, or all
 * eight are taken. GuiTxExOpen: the same in the extra segment, 16..23. */
QX_API int GuiTxOpen(int key, int id);
QX_API int GuiTxExOpen(int key, int id);
/* Client end of the open server end with this key and id: id 0..7 in the
 * main segment (handle 8..15), 8..15 pipe id - 8 of the extra segment
 * (24..31). -1 when there is none or its client end is already open
 * (GuiTxReConnect takes it over and clears the rings). */
QX_API int GuiTxConnect(int key, int id);
QX_API int GuiTxReConnect(int key, int id);

/* Bytes written (fewer when the time-out passes or the peer closes), 0 when
 * the peer's reset was not answered in time, -1 for a bad handle, buffer or
 * pipe state. Data is announced on the semaphores when both ends of a main
 * pipe were opened with the set present, and always in the extra segment;
 * otherwise the reader polls. */
QX_API int GuiTxSend(int handle, const void *buffer, int length, int timeout);
/* Bytes read (fewer when the time-out passes or the peer closes), 0 after
 * this end's own reset, -1 for a bad handle, buffer or pipe state; a receive
 * that finds the peer's reset answers it and goes on only with
 * GUITX_WAIT_FOREVER, else -1. */
QX_API int GuiTxRcv(int handle, void *buffer, int length, int timeout);
/* Marks this end closed; a peer waiting on the pipe ends its transfer. 0, or
 * -1 for a bad or closed handle. */
QX_API int GuiTxClose(int handle);
/* Waits until a client has connected to this server end, or the time-out. */
QX_API void GuiTxWaitConnector(int handle, int timeout);
/* Waits until a server end with this key and id is open (ids as for
 * GuiTxConnect), or the time-out. */
QX_API void GuiTxWaitServerStart(int key, int id, int timeout);
/* Asks the peer for a reset of the pipe's rings: this end's next send waits
 * until the peer answers it (by its next send or receive). 0, or -1 for a
 * bad or closed handle. */
QX_API int GuiTxReset(int handle);

/* Attaches another existing segment; NULL when it cannot. */
QX_API void *GuiGetShmAddr(int key, int size);

/* Uptime in seconds used for every time-out; NULL restores sysinfo(). */
typedef int (*GuiTxUptimeFn)(void);
QX_API void Reg_UK_get_uptime(GuiTxUptimeFn function);

QX_END_DECLS

#endif
