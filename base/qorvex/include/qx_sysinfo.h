/* System information and swap control of libqorvex: CPU, memory and flash
 * use from the kernel's /proc files and statfs, held as plain numbers for the
 * host's status pages, and a swap file on one of the recorder's disks
 * started and stopped through the outside script "/dvr/swap_ctrl.sh".
 *
 * The host calls these from one thread; the samples and the swap disk are
 * not locked. */
#ifndef QX_SYSINFO_H
#define QX_SYSINFO_H

#include <stdint.h>

#include "qx_export.h"

QX_BEGIN_DECLS

#define QX_SWAP_SCRIPT "/dvr/swap_ctrl.sh"
#define QX_SWAP_FILE_MARK "swapfile.dat" /* the script's swap file name */
#define QX_SWAP_DISKS 24
#define QX_CLOUD_AGENT "aliyun.bin"      /* stopped before a heavy swap is switched off */

/* Counters of one "cpu" line sample, in this order. */
enum {
  QX_CPU_USER,
  QX_CPU_NICE,
  QX_CPU_SYSTEM,
  QX_CPU_IDLE,
  QX_CPU_IOWAIT,
  QX_CPU_STEAL,
  QX_CPU_IRQ,
  QX_CPU_SOFTIRQ,
  QX_CPU_GUEST,
  QX_CPU_GUEST_NICE,
  QX_CPU_COUNTERS
};

/* Two samples for GetCpuInfoNew, taken by GetCpuTimer while switched on. */
typedef struct TCpuInfo {
  uint64_t m_ullSample[2][QX_CPU_COUNTERS];
  int32_t m_iToggle; /* 0: the next reading goes to sample 1, else to sample 0 */
  int32_t m_iSwitch; /* sampling on */
} TCpuInfo;

/* Memory in kB: total, 0, free, 0, and the fourth and fifth lines of
 * "/proc/meminfo" (buffers and cached). */
typedef struct TMemInfo {
  uint32_t m_uTotal;
  uint32_t m_uZero0;
  uint32_t m_uFree;
  uint32_t m_uZero1;
  uint32_t m_uLine4;
  uint32_t m_uLine5;
} TMemInfo;
QX_ASSERT_SIZE32(TMemInfo, 24);

/* GetProcRss adds to this 32-bit field of the caller's record. */
#define QX_RECORD_RSS_FIELD 7

QX_API extern double g_dCpuUsage; /* last CalCPUDataTimer result, percent */
QX_API extern TCpuInfo g_stCpuInfo;

/* Used memory in percent from the first five lines of "/proc/meminfo"
 * (record filled when given); -1.0 when the file cannot be read. */
QX_API double GetMemInfoV2(TMemInfo *record);
QX_API double GetMemInfo(uint32_t *totalOut, uint32_t *freeOut);
/* user, nice, system, idle, iowait, irq, softirq of the "cpu" line into
 * counters[7]; 0, or -1 for NULL or an unreadable file. */
QX_API int GetCpuData(unsigned long *counters);
/* Two readings a second apart; g_dCpuUsage = busy share in percent. The
 * second reading's result. */
QX_API int CalCPUDataTimer(void);
QX_API double GetCpuInfo(void);
/* Use of the root file system in percent; -1.0 when statfs fails. */
QX_API double GetFlashInfo(void);
QX_API void GetSystemInfo(double *cpuOut, double *memOut, double *flashOut);
/* Idle percent since the previous reading into *idleOut. The number of
 * counters read; 0 within the same uptime second as the previous call or
 * when "/proc/stat" cannot be opened; -1 when its line cannot be read. */
QX_API int GetCpuIdle(unsigned int *idleOut);
/* Adds the VmRSS (kB) of "/proc/<pid>/status" to
 * record[QX_RECORD_RSS_FIELD]; 0, or -1 for NULL or no such file. */
QX_API int GetProcRss(int pid, uint32_t *record);
/* The first character that is not a blank or a control character 9-13. */
QX_API char *skip_whitespace(const char *text);
/* The ten counters of the "cpu" line into sample (QX_CPU_* order); -1 for
 * NULL, else 0 (also when the file cannot be read). */
QX_API int _GetCpuStats(uint64_t *sample);
/* While sampling is on: a reading into the sample the toggle names. */
QX_API void GetCpuTimer(void);
/* Clears both samples and the toggle and switches sampling; 0. */
QX_API int SwitchCpuTimer(int on);
QX_API int GetCpuTimerSwitchState(void);
/* Idle and iowait percent between the two samples; -1 when their totals
 * are equal, else 0. */
QX_API int GetCpuInfoNew(double *idleOut, double *iowaitOut);

/* Starts the swap file on a disk (a negative disk: the first usable one).
 * 0; -2 already running; -3 no usable disk or mount path; -4 the script
 * failed. */
QX_API int swapmem_Start(int disk);
/* The swap state from "/proc/swaps": running 1 with size and used (kB) when
 * its first entry is the swap file, else 0, 0, 0. 0; -1 when the file cannot
 * be opened; -2 when the entry does not give four fields. */
QX_API int swapmem_Check(int *runningOut, int *sizeOut, int *usedOut);
/* Stops the swap file running on `disk`. 0; -1 for a disk outside 0..23;
 * -2 when the swap does not run on it; -3 when the script failed. */
QX_API int swapmem_Stop(int disk);

QX_END_DECLS

#endif
