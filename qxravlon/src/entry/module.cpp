// The plug-in's entry: Init builds the pools, the parser, the hooks, the
// raw socket and the worker threads and returns the module table;
// Module_Uninit stops the threads, closes the connections and frees what
// Init built, so Init may run again.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/module_state.h"
#include "base/qxr_clock.h"
#include "base/qxr_log.h"
#include "cmd/builders.h"
#include "cmd/qxr_devcmd.h"
#include "cmd/qxr_picture.h"
#include "cmd/qxr_settings.h"
#include "device/device.h"
#include "device/param.h"
#include "dir/ddns.h"
#include "entry/module.h"
#include "lan/lan.h"
#include "msg/msg.h"
#include "net/qx_connection.h"
#include "net/qx_raw.h"
#include "net/qx_udp.h"
#include "plugkit/worker_thread.h"
#include "qx_path.h"
#include "session/session.h"
#include "thread_info.h"

namespace qxravlon {

namespace {

// Brings the plug-in up and down around one process-wide Module object and reports on it while it
// runs. Init goes from pools to parser frame, hooks and raw socket, then clears and fills
// gQxNvsModule, sets the running flag and starts four threads. Module_Uninit clears the flag
// first, joins the threads and then takes the parts down. The status text and the cost sum read
// the pools and give 0 while the flag is down. The table of thread records has its own lock, so
// threads can enter and leave it at any time.
constexpr int kThreadTable = 150;
// Init adds one to the count it is given, so the largest accepted value, 255, makes 256 device
// slots.
constexpr int kMaxDevices = 255;

struct ThreadRecord {
  int pid, tid, ppid;
  char name[64];
};

// threadLock guards threads and threadCount together. The running flag is atomic because it is
// read without that lock. The raw socket belongs to this object from Init until Module_Uninit
// destroys it.
struct Module {
  std::atomic<int> running{0};
  std::mutex threadLock;
  ThreadRecord threads[kThreadTable];
  int threadCount = 0;
  plugkit::WorkerThread worker, heart, state, directory;
  QxRaw *raw = nullptr;
};

Module &M() {
  static Module *m = new Module;  // read by threads until the process ends
  return *m;
}

int ChangeIpSlot(void *rec) { return NvsChangeIp(rec); }

// The slots whose functions exist; the others stay empty (the manager then
// answers 0 without calling).
void FillSlots(NvsModule &t) {
  t.module_SetTime = nvs_SlotSetTime;
  t.module_SetTimeZone = nvs_SlotSetTimeZone;
  t.module_ForceIFrame = nvs_SlotForceIFrame;
  t.module_Connect = nvs_Connect;
  t.module_DisConnect = nvs_DisConnect;
  t.module_Uninit = Module_Uninit;
  t.module_GetDebug = Module_GetDebug;
  t.module_GetNetCost = Module_GetNetCost;
  t.module_SetMoudAttribute = Module_Set;
  t.module_SerchNvs = nvs_SearchNvs;
  t.module_StopSerchNvs = nvs_SearchStop;
  t.module_ChangeIp = ChangeIpSlot;
  nvs_FillSettingSlots(&t);
  nvs_FillDeviceSlots(&t);
}

// Appends to the status text; false once a piece does not fit.
bool Append(char *out, int size, int *used, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool Append(char *out, int size, int *used, const char *fmt, ...) {
  // Room includes the terminating null. With size 10 and used 7 the room is 3: a piece of two
  // characters fits, one of three is dropped and the text ends again at offset 7. That keeps used
  // below size for the next call.
  const int room = size - *used;
  if (room <= 1) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(out + *used, static_cast<size_t>(room), fmt, ap);
  va_end(ap);
  if (n < 0 || n >= room) {
    out[*used] = '\0';  // a piece that does not fit is left out whole
    return false;
  }
  *used += n;
  return true;
}

// Prints three entries to a row and a blank line after the last. Seven values give rows of 3, 3
// and 1, because the last entry ends its row whatever its position.
bool Legend(char *out, int size, int *used, const int *values, int count, const char *(*name)(int)) {
  for (int i = 0; i < count; ++i) {
    const char *sep = i % 3 == 2 || i == count - 1 ? "\n" : " ";
    if (!Append(out, size, used, "%2d=%-30s%s", values[i], name(values[i]), sep)) return false;
  }
  return Append(out, size, used, "\n");
}

// Carried through the channel walk. It takes over the buffer and fill level that Module_GetDebug
// has reached, and full stays set once a piece did not fit.
struct StatusWalk {
  char *out;
  int size;
  int used;
  int row;
  int lastChan;
  bool full;
};

// Visitor for videochannel_foreach that writes one line per video channel. It returns 1 once the
// text is full, and the check on entry keeps later rows out even if it is called again.
int StatusRow(VideoChannel *vc, TIpChan *chan, void *arg) {
  auto *w = static_cast<StatusWalk *>(arg);
  if (w->full) return 1;
  static const char *const kStream[] = {"MAIN", "SUB", "PIC", "VOD"};
  NvsItem *nvs = vc->m_pNvs;
  // The number comes from the first 32-bit word of the TIpChan record, so a change to that record
  // must keep it in front.
  const int id = *reinterpret_cast<const int32_t *>(chan);
  // A blank line separates rows with different numbers. The row test keeps it from appearing above
  // the first row.
  if (w->lastChan != id && w->row > 0 && !Append(w->out, w->size, &w->used, "\n")) w->full = true;
  w->lastChan = id;
  VideoGroupParam *g = videoparam_group(videoparam_find(vc), vc->m_iStreamType);
  const qx_connection *cc = nvs ? nvs->m_CmdConnect : nullptr;
  const qx_connection *dc = vc->m_Connect;
  char counters[128] = "";
  int cu = 0;
  // Taking each counter modulo 10000 keeps it at four digits, so 12345 prints as 2345. Ten of them
  // with nine commas take 49 characters and fit the buffer.
  for (int k = 0; k < 10; ++k)
    cu += std::snprintf(counters + cu, sizeof counters - static_cast<size_t>(cu), "%s%.4u", k ? "," : "",
                        static_cast<unsigned>(vc->m_iStats[k]) % 10000u);
  if (!w->full &&
      !Append(w->out, w->size, &w->used,
              "%d\t%d\t%d\t%s\t%d\t%d\t%d,%d,%d\t%d,%d,%d\t%d,%d\t%.2d %5d*%-5d\t%.4u,%s\t%d\t%d\t%s:%d\n", w->row, id,
              nvs ? nvs->m_NVSInfo.m_serChan : -1,
              vc->m_iStreamType >= 0 && vc->m_iStreamType <= 3 ? kStream[vc->m_iStreamType] : "?",
              dc ? dc->socket.load() : -1, cc ? cc->socket.load() : -1, nvs ? nvs->m_iLogonState : 0,
              nvs ? nvs->m_iLogonFailReason : 0, nvs ? nvs->m_iDisReason : 0, vc->m_iDataState, vc->m_iState,
              vc->m_iDisReason, nvs ? nvs->m_iHeartCount : 0, vc->m_iNoDataSecs, g ? g->m_iVencType : 0,
              g ? g->m_VideoHeader.m_iWidth : 0, g ? g->m_VideoHeader.m_iHeight : 0,
              static_cast<unsigned>(vc->m_iFrameCount) % 10000u, counters, cc && cc->localPort > 0 ? cc->localPort : 0,
              dc && dc->localPort > 0 ? dc->localPort : 0, nvs ? nvs->m_NVSInfo.m_serIP : "",
              nvs ? nvs->m_NVSInfo.m_iPort : 0))
    w->full = true;
  ++w->row;
  return w->full ? 1 : 0;
}

void StopThreads() {
  Module &m = M();
  m.worker.Stop();
  m.heart.Stop();
  m.state.Stop();
  m.directory.Stop();
}

}  // namespace

// Reads 1 from the moment Init has cleared the table until Module_Uninit begins.
int nvs_IsRunning(void) { return M().running.load(); }

void nvs_WakeDirectory(void) { qxr_DirectoryWake(); }

void *nvs_RawHandle(void) { return M().raw; }

// Must run on the thread it records, since the ids are those of the caller. When all 150 places
// are taken the thread goes unrecorded, without an error.
void thread_record_add(const char *name) {
  Module &m = M();
  std::lock_guard<std::mutex> g(m.threadLock);
  if (m.threadCount >= kThreadTable) return;
  ThreadRecord &r = m.threads[m.threadCount++];
  r.pid = getpid();
  r.tid = static_cast<int>(syscall(SYS_gettid));
  r.ppid = getppid();
  std::snprintf(r.name, sizeof r.name, "%s", name ? name : "");
}

void thread_record_remove(void) {
  Module &m = M();
  const int tid = static_cast<int>(syscall(SYS_gettid));
  std::lock_guard<std::mutex> g(m.threadLock);
  for (int i = 0; i < m.threadCount; ++i) {
    if (m.threads[i].tid != tid) continue;
    // The last record fills the gap, so the order is not kept. Removing index 1 of 4 moves record
    // 3 there and leaves a count of 3.
    m.threads[i] = m.threads[--m.threadCount];
    return;
  }
}

int thread_record_count(void) {
  std::lock_guard<std::mutex> g(M().threadLock);
  return M().threadCount;
}

int nvs_RawMsgRecv(const unsigned char *payload, int len, const unsigned char *, void *) {
  if (!payload || len <= 0) return 0;
  const void *text = payload;
  const size_t n = static_cast<size_t>(len);
  // Change-IP and search answers need their sender, which a raw frame
  // does not give: both parsers drop them.
  const char *msg = static_cast<const char *>(text);
  // memmem stays within len bytes, so the frame needs no terminating null. XCHGIP is looked for
  // first and also matches XCHGIPV6.
  if (memmem(text, n, "XCHGIP", 6)) {
    cbkUdpChangeIpRecv(msg, len, nullptr, 0, 0, -1, nullptr);
  } else if (memmem(text, n, "NVSS", 4)) {
    cbkUdpSerchRecv(msg, len, nullptr, 0, 0, -1, nullptr);
  }
  return 0;
}

extern "C" QX_API NvsModule *Init(int n, cbEvent event, cbData data, cbSearch search) {
  Module &m = M();
  // A second call while running hands back the same table and leaves its callbacks as they were.
  if (m.running.load()) {
    QXR_LOGI("%s %d already running", __func__, __LINE__);
    return &gQxNvsModule;
  }
  if (n < 1 || n > kMaxDevices) {
    QXR_LOGE("device count %d", n);
    return nullptr;
  }
  // The sizes follow from n: for 4 devices this passes 6 and 15, makes 15 video channels and sets
  // 5 device slots.
  qx_connections_init(n + 2, 3 * (n + 1));
  videochannel_poolinit(3 * (n + 1));
  gQxNvsModule.m_iNum = n + 1;
  QXR_LOGI("%s%d gQxNvsModule.m_iNum=%d", __func__, __LINE__, gQxNvsModule.m_iNum);
  nvs_PoolInit(gQxNvsModule.m_iNum);
  nvs_NetCardModeReset();

  QXR_LOGI("%s %d ppf_Init Begin !!!!!!!!!!!!!!!!!!", __func__, __LINE__);
  ppf_frame *frame = ppf_Init();
  if (!frame) return nullptr;
  QXR_LOGI("%s %d ppf_Init End !!!!!!!!!!!!!!!!!!", __func__, __LINE__);
  QXR_LOGI("%s %d nvs_CmdRegister Begin !!!!!!!!!!!!!!!!!!", __func__, __LINE__);
  if (nvs_CmdRegister(frame) != 0) {
    // The frame has not been handed to nvs_SetParserFrame yet, so it must be ended here. After
    // that call Module_Uninit finds it through nvs_ParserFrame.
    ppf_End(frame);
    return nullptr;
  }
  QXR_LOGI("%s %d nvs_CmdRegister End !!!!!!!!!!!!!!!!!!", __func__, __LINE__);
  nvs_SetParserFrame(frame);
  // A null event callback makes this return -1 and ends Init.
  int ret = nvs_ProtocalParse_Init(event, nvs_PPF_Process, nvs_ResetSession);
  if (ret != 0) {
    QXR_LOGE("%s,%d,iRet = %d", __func__, __LINE__, ret);
    return nullptr;
  }
  int err = 0;
  m.raw = qxraw_Create(QXRAW_ETHERTYPE, &err);
  if (!m.raw) return nullptr;  // no right to open raw packet sockets
  qxraw_SetEvent(1, nvs_RawMsgRecv, m.raw);

  NvsModule &t = gQxNvsModule;
  // The memset below wipes the whole table, including the slot count that nvs_GetNvsNum reads, so
  // the count is saved and put back. Slots and callbacks have to be filled in after it.
  const int num = t.m_iNum;
  std::memset(&t, 0, sizeof t);
  t.m_iModuleType = NVS_MODULE_PRIVATE;
  t.m_iNum = num;
  // Set before the threads start, so that a thread asking nvs_IsRunning at once already gets 1.
  m.running.store(1);
  std::snprintf(t.m_cModuleName, sizeof t.m_cModuleName, "%.127s", "Qorvex");
  QXR_LOGI("%s %d nvs_SetNetCardConfig START!!!!!!!!!!!!!!!!!!", __func__, __LINE__);
  FillSlots(t);
  QXR_LOGI("%s %d nvs_SetNetCardConfig End!!!!!!!!!!!!!!!!!!", __func__, __LINE__);
  t.m_cbData = data;
  t.m_cbEvent = event;
  t.m_cbSearch = search;

  qxr_SearchInit(&gQxNvsModule, search);
  qxr_DirectoryInit();

  qxr_DozeStart();
  if (!m.worker.Start("TskNvsCmdData", TskNvsCmdDataProess)) {
    QXR_LOGI("pthread_create TskEventCmdOpt error\n");
    return nullptr;
  }
  if (!m.heart.Start("TskNvsHeart", TskNvsHeartProess)) {
    QXR_LOGI("pthread_create TskHeartBeart error\n");
    return nullptr;
  }
  if (!m.state.Start("TskNvsStat", TskNvsStatProess)) {
    QXR_LOGI("pthread_create TskRetry error\n");
    return nullptr;
  }
  if (!m.directory.Start("TskNvsDDNS", TskNvsDDNSProess)) {
    QXR_LOGI("pthread_create TskNvsDDNSProess error\n");
    return nullptr;
  }
  struct stat st {};
  // The mode depends on whether the path exists; its content is not read.
  nvs_SetDvrMode(stat(qx::RootPath("/dvrfile/dvr_dvr").c_str(), &st) == 0);
  return &gQxNvsModule;
}

void Module_Uninit(void) {
  Module &m = M();
  // From here a new call of Module_GetDebug or Module_GetNetCost returns 0 before it reaches the
  // pools.
  m.running.store(0);
  // Threads first: once they are joined none of them holds a record. Their
  // pauses end at once.
  qxr_DozeStop();
  StopThreads();
  for (int i = 0; i < nvs_GetNvsNum(); ++i) {
    NvsItem *nvs = nvs_PoolSlot(i);
    if (!nvs) continue;
    nvs_WorkLock(nvs);
    // Runs under the item's work lock, and for all slots before the pool and the connections they
    // use are taken down.
    NvsLogOff(nvs);  // closes and gives back its connections
    nvs_WorkUnlock(nvs);
  }
  nvs_PoolDestroy();
  qx_connections_stop();
  if (m.raw) qxraw_Destroy(m.raw);
  m.raw = nullptr;
  qxr_SearchClose();
  qxr_ChangeClose();
  qxr_DirectoryClose();
  ppf_frame *frame = nvs_ParserFrame();
  // The shared pointer is cleared before the frame is ended, so nvs_ParserFrame does not hand out
  // an ended frame.
  nvs_SetParserFrame(nullptr);
  if (frame) ppf_End(frame);
}

int Module_GetDebug(void *out, int size) {
  // The sign of size tells what out is: negative means an open FILE for the last-command dump,
  // positive a text buffer of that many bytes.
  if (size < 0) {
    nvs_DumpLastCmd(static_cast<FILE *>(out));
    return 0;
  }
  char *text = static_cast<char *>(out);
  if (!text || size == 0 || !nvs_IsRunning()) return 0;
  text[0] = '\0';
  text[size - 1] = '\0';
  int used = 0;
  // The counts passed to Legend below are written by hand and must match the lengths of these
  // lists.
  static const int kStates[] = {0, 1, 2, 3, 4, 5};
  static const int kFails[] = {1, 2, 3, 4, 5, 6, 7, 9, 10};
  static const int kDis[] = {0, 1, 2, 3, 4, 5, 7};
  if (!Legend(text, size, &used, kStates, 6, nvs_LogonStateName)) return 0;
  if (!Legend(text, size, &used, kFails, 9, nvs_FailReasonName)) return 0;
  if (!Legend(text, size, &used, kDis, 7, nvs_DisReasonName)) return 0;
  if (!Append(text, size, &used, "%s\n", "-------------------------------Tcp Client---------------------------------"))
    return 0;
  if (!Append(text, size, &used, "idx\tchn\tchnn\tstream\tsock\tcsock\tN,F,D\tV,F,D\theart\tEN width*height\t"
                                 "PUSH,FRMI,FRMP PFRM,DCFL,SIZE,INVD,DCOV,REST,XFRM,FMNO\tcport\tdport\tip:port\n"))
    return 0;
  StatusWalk w{text, size, used, 0, -1, false};
  videochannel_foreach(StatusRow, &w);
  return 0;
}

int Module_GetNetCost(void) {
  if (!nvs_IsRunning()) return 0;
  long long sum = 0;
  // Relaxed loads are enough, since each counter is read on its own and nothing else depends on
  // its order.
  for (int i = 0; i < nvs_GetNvsNum(); ++i)
    if (NvsItem *nvs = nvs_PoolSlot(i)) sum += __atomic_load_n(&nvs->m_iNetCost, __ATOMIC_RELAXED);
  // Summed in 64 bits and capped: two costs of 1500000000 add up to 3000000000 and return
  // 2147483647.
  return sum > 0x7fffffff ? 0x7fffffff : static_cast<int>(sum);
}

}  // namespace qxravlon
