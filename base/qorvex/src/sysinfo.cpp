// CPU, memory and flash use from /proc and statfs.
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qorvex_log.h"
#include "qx_daylight.h"
#include "qx_path.h"
#include "qx_sysinfo.h"
#include "sysinfo_internal.h"

// Written by CalCPUDataTimer and returned by GetCpuInfo; 0 until the first measurement.
double g_dCpuUsage = 0;
TCpuInfo g_stCpuInfo = {};

namespace {

constexpr int kMemLines = 5;
constexpr int kCpuDataCounters = 7;
constexpr int kIdleCounters = 8;
constexpr int kCpuIntervalMs = 1000;
constexpr size_t kStatHead = 512;  // the "cpu" line is the first one

std::atomic<void (*)(int)> g_sleepHook{nullptr};

// Previous reading of GetCpuIdle.
struct IdleHistory {
  // The -1 in second matches no uptime, so the first GetCpuIdle call takes a reading.
  unsigned long long idle = 0, total = 0, busy = 0;
  long long second = -1;
} g_idle;

FILE *OpenProc(const char *path) { return std::fopen(qx::RootPath(path).c_str(), "r"); }

// One line, cut to the buffer; the rest of a longer line is passed over.
bool ReadLine(FILE *f, char *buf, int size) {
  if (std::fgets(buf, size, f) == nullptr) return false;
  // No newline means the line was cut. Reading on to its end keeps one call equal to one line,
  // which GetMemInfoV2 needs because it goes by line position.
  if (std::strchr(buf, '\n') == nullptr) {
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

// The first bytes of "/proc/stat"; false when it cannot be opened or gives
// fewer than 5 bytes.
bool ReadStatHead(char *buf, size_t size, bool *opened) {
  FILE *f = OpenProc("/proc/stat");
  *opened = f != nullptr;
  if (f == nullptr) return false;
  // One byte is held back for the terminator that sscanf relies on.
  size_t n = std::fread(buf, 1, size - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  return n >= 5;
}

double Percent(unsigned long long part, unsigned long long whole) {
  // A zero whole, such as two equal readings, gives 0 instead of a division by zero.
  return whole == 0 ? 0.0 : static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

unsigned long long Total(const uint64_t *s) {
  unsigned long long t = 0;
  for (int i = 0; i < QX_CPU_COUNTERS; ++i) t += s[i];
  return t;
}

}  // namespace

void sysinfo_set_sleep_hook(void (*hook)(int)) { g_sleepHook.store(hook); }

void sysinfo_sleep(int milliseconds) {
  if (auto hook = g_sleepHook.load()) hook(milliseconds);
  else usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

// Values are taken by line position, so the order of /proc/meminfo matters: total, free,
// available, buffers, cached. Returns the used share in percent, or -1.0 if the file cannot be
// opened or the total is 0.
double GetMemInfoV2(TMemInfo *record) {
  FILE *f = OpenProc("/proc/meminfo");
  if (f == nullptr) {
    std::perror("fopen");
    return -1.0;
  }
  unsigned long v[kMemLines] = {};
  char line[256];
  for (int i = 0; i < kMemLines && ReadLine(f, line, sizeof line); ++i) {
    // "<name>: <value> kB"; the name and unit are not kept.
    std::sscanf(line, "%*s %lu", &v[i]);
  }
  std::fclose(f);
  // The third line, v[2], is read only to reach the two after it and is not stored.
  if (record != nullptr) {
    *record = TMemInfo{static_cast<uint32_t>(v[0]), 0, static_cast<uint32_t>(v[1]), 0,
                       static_cast<uint32_t>(v[3]), static_cast<uint32_t>(v[4])};
  }
  if (v[0] == 0) return -1.0;
  // Buffers and cache count as used: with a total of 1000 and 250 free the result is 75.
  return Percent(v[0] - v[1], v[0]);
}

double GetMemInfo(uint32_t *totalOut, uint32_t *freeOut) {
  // Zeroed first, so the outputs are 0 when the file cannot be opened.
  TMemInfo m{};
  double used = GetMemInfoV2(&m);
  if (totalOut) *totalOut = m.m_uTotal;
  if (freeOut) *freeOut = m.m_uFree;
  return used;
}

// The caller's array must hold 7 values. It is left untouched when -1 is returned.
int GetCpuData(unsigned long *counters) {
  if (counters == nullptr) return -1;
  char head[kStatHead];
  bool opened;
  if (!ReadStatHead(head, sizeof head, &opened)) {
    std::perror(opened ? "fread" : "fopen");
    return -1;
  }
  unsigned long c[kCpuDataCounters] = {};
  std::sscanf(head, "cpu %lu %lu %lu %lu %lu %lu %lu", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]);
  std::memcpy(counters, c, sizeof c);
  return 0;
}

// Blocks for the interval between two readings, then stores the percentage for GetCpuInfo.
int CalCPUDataTimer(void) {
  unsigned long a[kCpuDataCounters] = {}, b[kCpuDataCounters] = {};
  GetCpuData(a);
  sysinfo_sleep(kCpuIntervalMs);
  int ret = GetCpuData(b);
  // The counters only grow from boot, so the differences give the load of the interval. User, nice
  // and system count as busy: 30 busy and 70 idle ticks give 30 percent. The other three counters
  // enter neither side.
  const unsigned long long busy = (b[0] - a[0]) + (b[1] - a[1]) + (b[2] - a[2]);
  const unsigned long long idle = b[3] - a[3];
  g_dCpuUsage = Percent(busy, busy + idle);
  return ret;
}

double GetCpuInfo(void) { return g_dCpuUsage; }

double GetFlashInfo(void) {
  struct statfs st;
  if (statfs(qx::RootPath("/").c_str(), &st) != 0 || st.f_bsize == 0 || st.f_blocks == 0) return -1.0;
  // f_bavail leaves out blocks reserved for root, so these count as used. With 1000 blocks and 400
  // available the result is 60.
  return Percent(st.f_blocks - st.f_bavail, st.f_blocks);
}

// The CPU figure is the last stored one, while memory and flash are measured now and may be -1.0.
void GetSystemInfo(double *cpuOut, double *memOut, double *flashOut) {
  if (cpuOut) *cpuOut = GetCpuInfo();
  if (memOut) *memOut = GetMemInfo(nullptr, nullptr);
  if (flashOut) *flashOut = GetFlashInfo();
}

// Takes one reading per uptime second. A repeated call in the same second returns 0 and leaves the
// output alone; a good reading returns the number of parsed columns.
int GetCpuIdle(unsigned int *idleOut) {
  const long long second = get_uptime();
  if (second == g_idle.second) return 0;
  FILE *f = OpenProc("/proc/stat");
  if (f == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-open /proc/stat error. errno=%d\n", __func__, __LINE__, errno);
    return 0;
  }
  char line[kStatHead];
  bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  int n = -1;
  unsigned long long c[kIdleCounters] = {};
  if (got && line[0] == 'c')
    n = std::sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &c[0], &c[1], &c[2], &c[3], &c[4],
                    &c[5], &c[6], &c[7]);
  if (n <= 0) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-iRet=%d errno=%d\n", __func__, __LINE__, n, errno);
    return -1;
  }
  g_idle.second = second;
  // Idle is the fourth column, so with fewer there is nothing to compute.
  if (n <= 3) return n;
  unsigned long long total = 0;
  for (unsigned long long v : c) total += v;
  const unsigned long long idle = c[3];
  // 64-bit: a first reading carries every idle tick since boot.
  const unsigned long long span = total != g_idle.total ? total - g_idle.total : 1;
  // If idle went from 100 to 180 and the total from 200 to 300, this is 80 * 100 / 100 = 80. A
  // first reading is compared with zeros and so gives the average since boot.
  unsigned long long percent = (idle - g_idle.idle) * 100 / span;
  // Holds the result in range when idle moved but the total did not, where the span is set to 1.
  if (percent > 100) percent = 100;
  if (idleOut) *idleOut = static_cast<unsigned int>(percent);
  g_idle.idle = idle;
  g_idle.total = total;
  g_idle.busy = total - idle - c[4];
  return n;
}

int GetProcRss(int pid, uint32_t *record) {
  if (record == nullptr) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *f = OpenProc(path);
  if (f == nullptr) {
    QORVEX_LOG(QX_LOG_ERROR, "[%s:%d]-fopen error. errno=%d\n", __func__, __LINE__, errno);
    return -1;
  }
  char line[256];
  while (ReadLine(f, line, sizeof line)) {
    unsigned int kb;
    if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%u", &kb) == 1) {
      // Adds to the field, so the use of several processes can be summed in one record; the caller
      // must zero it first. A process without a VmRSS line adds nothing and still returns 0.
      record[QX_RECORD_RSS_FIELD] += kb;
      break;
    }
  }
  std::fclose(f);
  return 0;
}

// Codes 9 to 13 are tab, newline, vertical tab, form feed and carriage return. The result points
// into the caller's text, so it lives only as long as that text.
char *skip_whitespace(const char *text) {
  if (text == nullptr) return nullptr;
  while (*text == ' ' || (*text >= 9 && *text <= 13)) ++text;
  return const_cast<char *>(text);
}

int _GetCpuStats(uint64_t *sample) {
  if (sample == nullptr) return -1;
  char head[kStatHead];
  bool opened;
  if (!ReadStatHead(head, sizeof head, &opened)) {
    std::perror(opened ? "fread" : "fopen");
    return 0;
  }
  // The kernel's order: user nice system idle iowait irq softirq steal guest
  // guest_nice.
  unsigned long long k[QX_CPU_COUNTERS] = {};
  std::sscanf(head, "cpu  %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &k[0], &k[1], &k[2], &k[3],
              &k[4], &k[5], &k[6], &k[7], &k[8], &k[9]);
  // Stored through the index constants, so the order of the sample array need not follow the
  // kernel's columns.
  sample[QX_CPU_USER] = k[0];
  sample[QX_CPU_NICE] = k[1];
  sample[QX_CPU_SYSTEM] = k[2];
  sample[QX_CPU_IDLE] = k[3];
  sample[QX_CPU_IOWAIT] = k[4];
  sample[QX_CPU_IRQ] = k[5];
  sample[QX_CPU_SOFTIRQ] = k[6];
  sample[QX_CPU_STEAL] = k[7];
  sample[QX_CPU_GUEST] = k[8];
  sample[QX_CPU_GUEST_NICE] = k[9];
  return 0;
}

void GetCpuTimer(void) {
  if (!g_stCpuInfo.m_iSwitch) return;
  // Fills the slot that m_iToggle does not name, then flips it, so the toggle names the newest
  // sample and the other slot keeps the previous one.
  _GetCpuStats(g_stCpuInfo.m_ullSample[g_stCpuInfo.m_iToggle == 0 ? 1 : 0]);
  g_stCpuInfo.m_iToggle = !g_stCpuInfo.m_iToggle;
}

int SwitchCpuTimer(int on) {
  // Old samples would otherwise be compared with new ones across the time the timer was off.
  std::memset(g_stCpuInfo.m_ullSample, 0, sizeof g_stCpuInfo.m_ullSample);
  g_stCpuInfo.m_iToggle = 0;
  g_stCpuInfo.m_iSwitch = on;
  return 0;
}

int GetCpuTimerSwitchState(void) { return g_stCpuInfo.m_iSwitch; }

int GetCpuInfoNew(double *idleOut, double *iowaitOut) {
  const uint64_t *a = g_stCpuInfo.m_ullSample[0], *b = g_stCpuInfo.m_ullSample[1];
  const unsigned long long ta = Total(a), tb = Total(b);
  if (ta == tb) return -1;
  // The totals grow, so the larger one marks the newer sample and the toggle is not needed. Equal
  // totals, as right after SwitchCpuTimer, return -1 above.
  const uint64_t *newer = tb > ta ? b : a, *older = tb > ta ? a : b;
  const unsigned long long span = (tb > ta ? tb - ta : ta - tb);
  // With 150 more idle ticks in a span of 200 this gives 75.
  if (idleOut) *idleOut = Percent(newer[QX_CPU_IDLE] - older[QX_CPU_IDLE], span);
  if (iowaitOut) *iowaitOut = Percent(newer[QX_CPU_IOWAIT] - older[QX_CPU_IOWAIT], span);
  return 0;
}

// Also puts second back to -1, so the next GetCpuIdle reads again even within the same second.
void sysinfo_reset_idle(void) { g_idle = IdleHistory{}; }
